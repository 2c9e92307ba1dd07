// perfscroll as a panel applet in panelhost under Xvfb: started by its applet name, sized by the
// panel's size and orientation, its menu items run through the host's control channel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "panelhost_testing.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order, so the panel goes before the directory that holds its
// configuration and link. Without an X server SetUp skips and the test body does not run.
struct PerfscrollPanel : ::testing::Test {
    TempDir dir{"perfscroll"};
    Child panel;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
    }
    // The program runs as an applet because of its name alone.
    void start(const std::vector<std::string>& extra = {}, int size = 48) {
        // A link and not a copy: the same program, but called by a name that makes it an applet.
        std::string link = dir.file("perfscroll_applet");
        ASSERT_EQ(symlink(bin_path("perfscroll").c_str(), link.c_str()), 0);
        // $c is the tick count, so the value alternates between 0 and 1, the whole default range,
        // and soon leaves red pixels.
        write_file(dir.file("test.conf"), "identifier load\ncolor #ff0000\nequation $c % 2\n");
        mkdir(dir.file("help").c_str(), 0755);
        ChildOptions o;
        o.pipe_stdin = true;
        // Home, data directory and help browser all point into the temporary directory, so the
        // user's own files play no part. LANGUAGE fixes the menu labels and the help path's "C",
        // and without SESSION_MANAGER the applet does not join the session running the tests.
        o.env["HOME"] = dir.path();
        o.env["GNOME_DATADIR"] = dir.file("share");
        o.env["GNOME_HELP_BROWSER"] = dir.file("browser");
        o.env["LANGUAGE"] = "C";
        o.unset_env = {"SESSION_MANAGER"};
        std::vector<std::string> argv = {bin_path("panelhost"),
                                         "--size",
                                         std::to_string(size),
                                         link,
                                         "-f",
                                         dir.file("test.conf"),
                                         "-i",
                                         "0.3"};
        // Appended after the link, so they are the applet's options and not the host's.
        argv.insert(argv.end(), extra.begin(), extra.end());
        panel = Child(argv, o);
        ASSERT_TRUE(panel.wait_for_output("embedded", 20s))
            << panel.stdout_text() << panel.stderr_text();
    }
    bool request(const std::string& line, const std::string& expect) {
        return panelhost_testing::request(panel, line, expect);
    }
    // Resizing takes effect some time after the request, so this waits for the wanted size. On a
    // timeout it marks a failure and returns the last size seen.
    panelhost_testing::Geometry wait_size(int w, int h) {
        panelhost_testing::Geometry g;
        EXPECT_TRUE(panelhost_testing::wait_for_geometry(
            panel, g, [&](const auto& a) { return a.width == w && a.height == h; }, 20s))
            << g.width << "x" << g.height << "\n"
            << panel.stdout_text() << panel.stderr_text();
        return g;
    }
};

} // namespace

// The stand-in panel never shrinks its height, so the sizes only grow.
TEST_F(PerfscrollPanel, SizeAndOrientation) {
    start({}, 30);
    // Three times the panel size for the chart, then the separator and the slider.
    auto g = wait_size(3 * 30 + 2 + 10, 30);
    XConnection x;
    Image shot;
    // The trace needs a few ticks to appear, so the area is grabbed again until more than ten
    // pixels have its colour.
    EXPECT_TRUE(poll_until(
        [&] {
            shot = grab(x, DefaultRootWindow(x.get()), g.x, g.y, g.width, g.height);
            size_t red = 0;
            for (uint32_t p : shot.pixels)
                red += p == 0xff0000;
            return red > 10;
        },
        20s));
    save_png(shot, std::string(TEST_BUILD_DIR) + "/perfscroll-in-panel.png");
    ASSERT_TRUE(request("orient left", "ok"));
    wait_size(30, 30); // on a vertical panel the chart makes room for the slider
    ASSERT_TRUE(request("size 48", "ok"));
    wait_size(48, 48);
    ASSERT_TRUE(request("orient down", "ok"));
    wait_size(3 * 48 + 2 + 10, 48);
}

TEST_F(PerfscrollPanel, WithoutSlider) {
    start({"-S"});
    // Without the slider its 10 pixels and the 2 of the separator are gone, leaving 144.
    wait_size(3 * 48, 48);
    ASSERT_TRUE(request("orient right", "ok"));
    wait_size(48, 48);
}

TEST_F(PerfscrollPanel, MenuItems) {
    start();
    // Stands in for a browser: it writes its first argument to "browser.called" beside itself,
    // where the test reads it.
    write_file(dir.file("browser"), "#!/bin/sh\necho \"$1\" > \"$0.called\"\n");
    chmod(dir.file("browser").c_str(), 0755);
    // The page has to exist at this path, language directory included, for the address expected
    // below.
    std::string doc = dir.file("share") + "/gnome/help/perfscroll/C";
    ASSERT_EQ(system(("mkdir -p '" + doc + "'").c_str()), 0);
    write_file(doc + "/index.html", "<html></html>\n");

    // "end" closes the host's list, so the items are complete in the output before it is searched.
    ASSERT_TRUE(request("items", "end"));
    EXPECT_NE(
        panel.stdout_text().find("item\thelp\tHelp\nitem\tabout\tAbout\nitem\tparams\tParams...\n"),
        std::string::npos)
        << panel.stdout_text();
    XConnection x;
    ASSERT_TRUE(request("menu params", "invoked\tparams"));
    EXPECT_TRUE(wait_for_window(x, "Perfscroll Parameters", 10s));
    ASSERT_TRUE(request("menu help", "invoked\thelp"));
    // The script runs as a process of its own, and its file exists empty for a moment before the
    // text is in it, so the whole content is compared until it matches.
    EXPECT_TRUE(poll_until(
        [&] { return read_file(dir.file("browser.called")) == "file://" + doc + "/index.html\n"; },
        10s))
        << read_file(dir.file("browser.called"));
    // Removal must end the applet with status 0, even with the parameters window still open.
    ASSERT_TRUE(request("remove", "exited 0")) << panel.stdout_text() << panel.stderr_text();
}
