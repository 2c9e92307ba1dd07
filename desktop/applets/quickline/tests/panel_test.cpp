// quickline in panelhost under Xvfb, typed at with real key events.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

struct QuicklinePanel : ::testing::Test {
    TempHome home;
    Child panel;
    int x = 0, y = 0, w = 0, h = 0;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        ChildOptions o;
        o.pipe_stdin = true;
        o.env["HOME"] = home.home();
        panel = Child({bin_path("panelhost"), "--size", "48", bin_path("quickline")}, o);
        ASSERT_TRUE(panel.wait_for_output("embedded", 20s))
            << panel.stdout_text() << panel.stderr_text();
        ASSERT_TRUE(poll_until(
            [&] {
                size_t mark = panel.stdout_text().size();
                panel.write_stdin("geometry\n");
                size_t at = std::string::npos;
                // The answer to this request, not an earlier one.
                if (!poll_until(
                        [&] {
                            return (at = panel.stdout_text().find("geometry ", mark)) !=
                                   std::string::npos;
                        },
                        5s))
                    return false;
                std::string out = panel.stdout_text();
                return at != std::string::npos &&
                       sscanf(out.c_str() + at, "geometry %d %d %d %d", &x, &y, &w, &h) == 4 &&
                       w == 148 && h == 48;
            },
            20s, 50ms))
            << w << "x" << h << "\n"
            << panel.stdout_text();
    }
    bool request(const std::string& line, const std::string& expect) {
        panel.write_stdin(line + "\n");
        return panel.wait_for_output(expect, 10s);
    }
};

} // namespace

TEST_F(QuicklinePanel, TypedCommandRunsAndUpBringsItBack) {
    XConnection x11;
    std::string marker = home.work() + "/marker";
    xtest_click(x11, x + 40, y + 12, 1); // the entry, at the top in the 48-pixel layout
    xtest_text(x11, "echo typed >>" + marker);
    xtest_key(x11, XK_Return);
    ASSERT_TRUE(poll_until([&] { return read_file(marker) == "typed\n"; }, 15s))
        << panel.stderr_text();
    xtest_key(x11, XK_Up);
    xtest_key(x11, XK_Return);
    ASSERT_TRUE(poll_until([&] { return read_file(marker) == "typed\ntyped\n"; }, 15s))
        << read_file(marker);

    ASSERT_TRUE(request("save", "saved")) << panel.stdout_text();
    std::string keys = read_file(home.home() + "/.gnome/quickline");
    EXPECT_NE(keys.find("history_49=echo typed >>" + marker + "\n"), std::string::npos) << keys;
    EXPECT_NE(keys.find("history_48=\n"), std::string::npos); // run twice, kept once
    EXPECT_NE(keys.find("normal_size_y=48\n"), std::string::npos);

    Image shot = grab(x11, DefaultRootWindow(x11.get()), x, y, w, h);
    EXPECT_GT(count_colours(shot), 2u);
    save_png(shot, std::string(TEST_BUILD_DIR) + "/quickline-in-panel.png");
}

TEST_F(QuicklinePanel, MenuItemsThroughTheControlChannel) {
    ASSERT_TRUE(request("items", "end"));
    std::string out = panel.stdout_text();
    EXPECT_NE(
        out.find("item\tproperties\tProperties...\nitem\thelp\tHelp\nitem\tabout\tAbout...\n"),
        std::string::npos)
        << out;
    XConnection x11;
    ASSERT_TRUE(request("menu about", "invoked\tabout"));
    EXPECT_TRUE(wait_for_window(x11, "Quickline Applet", 10s));
    ASSERT_TRUE(request("menu properties", "invoked\tproperties"));
    EXPECT_TRUE(wait_for_window(x11, "Quickline Properties", 10s));
    ASSERT_TRUE(request("size 24", "ok"));
    ASSERT_TRUE(request("remove", "exited 0")) << panel.stdout_text() << panel.stderr_text();
    // Leaving the panel saves the settings of the last layout.
    EXPECT_NE(read_file(home.home() + "/.gnome/quickline").find("normal_size_y=24\n"),
              std::string::npos);
}
