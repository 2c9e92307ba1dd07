// An applet embedded in panelhost under Xvfb: the panel's requests arrive as signals, the menu
// items run through the control channel, and the applet leaves when asked.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <sys/wait.h>

#include "panelhost_testing.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Each test gets a home directory and a panel of its own, so saved settings do not carry over from
// one test to the next.
struct PanelhostTest : ::testing::Test {
    TempHome home;
    Child panel;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
    }
    // The applet's path comes last because the first argument without a dash is taken as the
    // program. Orientation is sent before size, so once "size 30" is seen the orientation has been
    // handled too.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{bin_path("panelhost"), "--size", "30"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(getenv("ECHO_APPLET"));
        ChildOptions o;
        o.pipe_stdin = true;
        o.env["HOME"] = home.home();
        panel = Child(argv, o);
        ASSERT_TRUE(panel.wait_for_output("embedded", 20s))
            << panel.stdout_text() << panel.stderr_text();
        ASSERT_TRUE(panel.wait_for_output("size 30", 10s)) << panel.stdout_text();
    }
    bool request(const std::string& line, const std::string& expect) {
        return panelhost_testing::request(panel, line, expect);
    }
    // Counts over the whole output so far, the panel's lines and the applet's together.
    int count(const std::string& text) {
        std::string out = panel.stdout_text();
        int n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    }
};

} // namespace

TEST_F(PanelhostTest, SendsOneOrientationAndOneSizeAtCreationThenOnRequest) {
    start({"--orient", "left"});
    // "left" is at position 2 in the panel's list. Counting exactly one guards against the
    // creation values being sent a second time.
    EXPECT_EQ(count("orient 2"), 1);
    EXPECT_EQ(count("size 30"), 1);
    ASSERT_TRUE(request("size 24", "size 24")) << panel.stdout_text();
    // The request uses the word, while the applet prints the number: "down" is 1.
    ASSERT_TRUE(request("orient down", "orient 1")) << panel.stdout_text();
    // The middle channel is 0x80 widened to 16 bits, 0x8080 or 32896. The space at the end belongs
    // to the expected text, as the pixmap name is empty.
    ASSERT_TRUE(request("back color #ff8000", "back 1 65535 32896 0 ")) << panel.stdout_text();
    ASSERT_TRUE(request("back none", "back 0 0 0 0 ")) << panel.stdout_text();
    EXPECT_TRUE(request("size 0", "error size is 1 to 1000"));
    EXPECT_TRUE(request("orient sideways", "error orientation"));
    EXPECT_TRUE(request("frobnicate", "error unknown request frobnicate"));
}

TEST_F(PanelhostTest, SaveReachesTheAppletWithItsConfigurationPath) {
    start({"--config-path", "/panel.d/default/Applet_3/"});
    ASSERT_TRUE(request("save", "saved")) << panel.stdout_text();
    EXPECT_NE(panel.stdout_text().find("save /panel.d/default/Applet_3/ /panel/"),
              std::string::npos);
    // The path names the file below .gnome, and the key "echo/saved" becomes the section and the
    // entry inside it.
    EXPECT_EQ(read_file(home.home() + "/.gnome/panel.d/default/Applet_3"), "[echo]\nsaved=yes\n\n");
}

TEST_F(PanelhostTest, MenuItemsAreListedAndInvokedByName) {
    start();
    ASSERT_TRUE(request("items", "end")) << panel.stdout_text();
    std::string out = panel.stdout_text();
    // Items come in the order they were registered, and "end" directly after them shows that there
    // are no others.
    EXPECT_NE(out.find("item\tone\tFirst item\nitem\tdrop\tDrop the first\nend"), std::string::npos)
        << out;
    ASSERT_TRUE(request("menu one", "invoked one")) << panel.stdout_text();
    // The panel passes on a name it does not know; the applet answers "unknown" and the panel
    // turns that into this error.
    EXPECT_TRUE(request("menu nothing", "error no item nothing"));
    // Choosing "drop" makes the applet unregister "one", which reaches the panel as an unitem
    // message.
    ASSERT_TRUE(request("menu drop", "unitem\tone")) << panel.stdout_text();
    // "invoked one" is in the output from before, so the proof that the item has gone is the new
    // error line.
    panel.write_stdin("menu one\n");
    EXPECT_TRUE(panel.wait_for_output("error no item one", 10s)) << panel.stdout_text();
}

TEST_F(PanelhostTest, RightClickShowsTheMenuRemoveEndsTheApplet) {
    start();
    panelhost_testing::Geometry g;
    // The socket takes the plug's size once the embedding has settled.
    EXPECT_TRUE(panelhost_testing::wait_for_geometry(
        panel, g, [](const auto& a) { return a.width == 60 && a.height == 30; }, 10s))
        << g.width << "x" << g.height;
    const int x = g.x, y = g.y, w = g.width, h = g.height;
    XConnection x11;
    // The geometry's origin is in root window coordinates, so it can be used for the click as it
    // stands. Half the width and height lead to the applet's centre, and button 3 asks for the
    // menu.
    xtest_click(x11, x + w / 2, y + h / 2, 3);
    ASSERT_TRUE(panel.wait_for_output("menu shown 2", 10s)) << panel.stdout_text();
    // An open menu holds the pointer and keyboard grabs, so it is closed before going on.
    xtest_key(x11, XK_Escape);

    ASSERT_TRUE(request("remove", "destroyed")) << panel.stdout_text();
    EXPECT_TRUE(panel.wait_for_output("main ended", 10s));
    // The exit status comes from the child watch and "removed" from the X server. They may arrive
    // in either order, so each is waited for by itself.
    EXPECT_TRUE(panel.wait_for_output("exited 0", 10s)) << panel.stdout_text();
    EXPECT_TRUE(panel.wait_for_output("removed", 10s));
}

// One case each for a size that is not a number, an unknown orientation, an unknown colour and a
// missing program. All four stop with status 2 before a display is opened or a program started.
TEST_F(PanelhostTest, BadCommandLinesAreRefused) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--size", "x", "true"},
                                               {"--orient", "north", "true"},
                                               {"--background", "nocolour", "true"},
                                               {}}) {
        std::vector<std::string> argv{bin_path("panelhost")};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = run(argv, 20s);
        EXPECT_EQ(r.exit_code, 2) << r.err;
    }
    // Also where there is no display.
    ChildOptions nodisplay;
    nodisplay.unset_env = {"DISPLAY"};
    for (const ChildOptions& o : {ChildOptions{}, nodisplay}) {
        auto r = run({bin_path("panelhost"), "--help"}, 20s, o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("stand-in for the desktop panel"), std::string::npos) << r.out;
    }
}

TEST_F(PanelhostTest, EndsWhenItsAppletCannotRunAndWhenItsRequestsEnd) {
    // Its requests stay open: only the applet's failure may end it.
    for (const std::vector<std::string>& applet :
         std::vector<std::vector<std::string>>{{"/nonexistent/applet"}, {"false"}}) {
        ChildOptions o;
        o.pipe_stdin = true;
        o.env["HOME"] = home.home();
        std::vector<std::string> argv{bin_path("panelhost")};
        argv.insert(argv.end(), applet.begin(), applet.end());
        Child p(argv, o);
        EXPECT_EQ(p.wait_exit(20s), 1) << applet[0] << "\n" << p.stdout_text() << p.stderr_text();
    }
    start();
    // Closing the input ends the main loop. The status is 0 because start() has already seen the
    // applet embedded.
    panel.close_stdin();
    EXPECT_EQ(panel.wait_exit(20s), 0) << panel.stdout_text() << panel.stderr_text();
}

TEST_F(PanelhostTest, AppletOptionsAndStandaloneStart) {
    auto bad = run({getenv("ECHO_APPLET"), "--bogus"}, 20s);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("--bogus"), std::string::npos) << bad.err;
    // Alone, with the id to start given on its command line: a window of its own.
    ChildOptions o;
    o.env["HOME"] = home.home();
    // Without these two variables the applet has neither a channel nor a socket to join, even if
    // the tests themselves run with them set.
    o.unset_env = {"PANELHOST_FD", "PANELHOST_SOCKET"};
    Child alone({getenv("ECHO_APPLET"), "--activate-goad-server=other_applet"}, o);
    ASSERT_TRUE(alone.wait_for_output("ready other_applet", 20s)) << alone.stderr_text();
    // With no panel to send a size, the applet still reports one, 48.
    EXPECT_TRUE(alone.wait_for_output("size 48", 10s));
    XConnection x11;
    EXPECT_TRUE(poll_until(
        [&] {
            for (Window w : mapped_toplevels(x11)) {
                Window root;
                int x, y;
                unsigned width, height, border, depth;
                // The label's fixed request identifies the window. XGetGeometry gives 0 for a
                // window that has gone since the list was made, and the polling allows for one not
                // yet mapped.
                if (XGetGeometry(x11, w, &root, &x, &y, &width, &height, &border, &depth) &&
                    width == 60 && height == 30)
                    return true;
            }
            return false;
        },
        10s));
}
