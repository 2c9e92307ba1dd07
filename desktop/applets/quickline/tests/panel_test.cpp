// quickline in panelhost under Xvfb, typed at with real key events.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "panelhost_testing.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Runs quickline as a child of a real panelhost on a virtual display, with a temporary home for
// its settings. SetUp waits first for the embedding and then for the 148x48 geometry, because the
// tests compute click positions and screenshots from it. Control then goes two ways: X key and
// button events reach the applet's window, and request sends a line to the panel and waits for the
// expected answer. Results are read from marker files, window titles and the settings file.
struct QuicklinePanel : ::testing::Test {
    TempHome home;
    Child panel;
    int x = 0, y = 0, w = 0, h = 0;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        ChildOptions o;
        o.pipe_stdin = true;
        // Settings are read and written below the temporary home, so the user's own are neither
        // used nor changed.
        o.env["HOME"] = home.home();
        panel = Child({bin_path("panelhost"), "--size", "48", bin_path("quickline")}, o);
        ASSERT_TRUE(panel.wait_for_output("embedded", 20s))
            << panel.stdout_text() << panel.stderr_text();
        panelhost_testing::Geometry g;
        ASSERT_TRUE(panelhost_testing::wait_for_geometry(
            panel, g, [](const auto& a) { return a.width == 148 && a.height == 48; }, 20s))
            << g.width << "x" << g.height << "\n"
            << panel.stdout_text();
        // These are screen coordinates: the clicks and the grab from the root window use them
        // without conversion.
        x = g.x, y = g.y, w = g.width, h = g.height;
    }
    bool request(const std::string& line, const std::string& expect) {
        return panelhost_testing::request(panel, line, expect);
    }
};

} // namespace

TEST_F(QuicklinePanel, TypedCommandRunsAndUpBringsItBack) {
    XConnection x11;
    std::string marker = home.work() + "/marker";
    xtest_click(x11, x + 40, y + 12, 1); // the entry, at the top in the 48-pixel layout
    // Appending makes the second run visible: the file then holds two lines, where a plain > would
    // leave it looking the same.
    xtest_text(x11, "echo typed >>" + shell_quote(marker));
    xtest_key(x11, XK_Return);
    ASSERT_TRUE(poll_until([&] { return read_file(marker) == "typed\n"; }, 15s))
        << panel.stderr_text();
    // Return emptied the entry and left the focus there, so Up brings back the newest command
    // without another click.
    xtest_key(x11, XK_Up);
    xtest_key(x11, XK_Return);
    ASSERT_TRUE(poll_until([&] { return read_file(marker) == "typed\ntyped\n"; }, 15s))
        << read_file(marker);

    // The file is read only after the answer, when the applet has written it.
    ASSERT_TRUE(request("save", "saved")) << panel.stdout_text();
    std::string keys = read_file(home.home() + "/.gnome/quickline");
    EXPECT_NE(keys.find("history_49=echo typed >>" + shell_quote(marker) + "\n"), std::string::npos)
        << keys;
    EXPECT_NE(keys.find("history_48=\n"), std::string::npos); // run twice, kept once
    EXPECT_NE(keys.find("normal_size_y=48\n"), std::string::npos);

    Image shot = grab(x11, DefaultRootWindow(x11.get()), x, y, w, h);
    EXPECT_GT(count_colours(shot), 2u);
    save_png(shot, std::string(TEST_BUILD_DIR) + "/quickline-in-panel.png");
}

TEST_F(QuicklinePanel, MenuItemsThroughTheControlChannel) {
    ASSERT_TRUE(request("items", "end"));
    std::string out = panel.stdout_text();
    // Fields are separated by tabs: the word item, the name used by "menu", and the label. The
    // match also fixes the order.
    EXPECT_NE(
        out.find("item\tproperties\tProperties...\nitem\thelp\tHelp\nitem\tabout\tAbout...\n"),
        std::string::npos)
        << out;
    XConnection x11;
    ASSERT_TRUE(request("menu about", "invoked\tabout"));
    // The answer says that the callback was invoked; the window may be mapped later.
    EXPECT_TRUE(wait_for_window(x11, "Quickline Applet", 10s));
    ASSERT_TRUE(request("menu properties", "invoked\tproperties"));
    EXPECT_TRUE(wait_for_window(x11, "Quickline Properties", 10s));
    ASSERT_TRUE(request("size 24", "ok"));
    // Waiting for the exit makes sure the final save is done before the file is read.
    ASSERT_TRUE(request("remove", "exited 0")) << panel.stdout_text() << panel.stderr_text();
    // Leaving the panel saves the settings of the last layout.
    EXPECT_NE(read_file(home.home() + "/.gnome/quickline").find("normal_size_y=24\n"),
              std::string::npos);
}
