// dialknob as a program in panelhost under Xvfb: its menu items through the control channel,
// and a link raised and lowered with real clicks on its picture and menu.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <sys/stat.h>

#include "dial_rig.h"
#include "panelhost_testing.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace dial_rig;
using namespace testkit;

namespace {

struct DialknobPanel : ::testing::Test {
    // Members are destroyed in reverse order, so the panel goes before the modem's pty, the
    // private directories and the home that the programs in it use.
    std::unique_ptr<TempHome> home;
    std::unique_ptr<Places> places;
    ScriptedModem modem;
    Child panel;
    panelhost_testing::Geometry g;

    // A skip returns from here before home and places exist, so a skipped test changes neither the
    // environment nor the disk. Places has to be made before start(), because the dialer and the
    // pppd it starts find their directories through the environment.
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
        ASSERT_TRUE(modem.ok());
        home = std::make_unique<TempHome>();
        places = std::make_unique<Places>();
        mkdir((home->home() + "/.gnome").c_str(), 0755);
        write_file(
            home->home() + "/.gnome/dialknob",
            "[0,Account]\nname=Panel\n0,phone_number=5550101\nmodem_init=ATZ\nmodem_device=" +
                modem.device() + "\nlock_device=false\nspeed=38400\n");
    }
    void start(const char* orient) {
        ChildOptions o;
        o.pipe_stdin = true;
        o.env["HOME"] = home->home();
        panel = Child({bin_path("panelhost"), "--orient", orient, bin_path("dialknob")}, o);
        ASSERT_TRUE(panel.wait_for_output("embedded", 20s))
            << panel.stdout_text() << panel.stderr_text();
        // Being embedded is not enough: the clicks and screen grabs below need the final 48x48
        // place, so this waits until g holds it.
        ASSERT_TRUE(panelhost_testing::wait_for_geometry(
            panel, g, [](const auto& a) { return a.width == 48 && a.height == 48; }, 20s))
            << g.width << "x" << g.height;
    }
    bool request(const std::string& line, const std::string& expect) {
        return panelhost_testing::request(panel, line, expect);
    }
    // Reads the root window at the applet's place, so it shows what is really on the screen,
    // including anything that covers the applet.
    Image shot(Display* dpy) { return grab(dpy, DefaultRootWindow(dpy), g.x, g.y, 48, 48); }
    // The pop-up menu: a mapped override-redirect window that is not the panel.
    std::optional<Window> popup(Display* dpy) {
        std::optional<Window> found;
        // Polled because the menu appears some time after the click. When nothing fits within ten
        // seconds the result is empty, and the caller has to check it.
        poll_until(
            [&] {
                XErrorTrap trap(dpy); // a window listed may be gone when it is asked about
                for (Window w : mapped_toplevels(dpy)) {
                    XWindowAttributes at;
                    // The minimum size keeps small override-redirect windows from being taken for
                    // the menu. If several windows fit, the last one listed wins.
                    if (XGetWindowAttributes(dpy, w, &at) && at.override_redirect &&
                        at.width > 40 && at.height > 30)
                        found = w;
                }
                return found.has_value();
            },
            10s);
        return found;
    }
    // Clicks the picture, then item `index` of `count` in the menu that opens below it.
    void choose(Display* dpy, int index, int count) {
        xtest_click(dpy, g.x + 24, g.y + 24, 1);
        auto menu = popup(dpy);
        ASSERT_TRUE(menu) << panel.stderr_text();
        XWindowAttributes at;
        XGetWindowAttributes(dpy, *menu, &at);
        int mx = 0, my = 0;
        Window child;
        // A window's own attributes give its position relative to its parent, so the menu's corner
        // is translated to root coordinates, which the clicks use.
        XTranslateCoordinates(dpy, *menu, DefaultRootWindow(dpy), 0, 0, &mx, &my, &child);
        EXPECT_EQ(mx, g.x);
        EXPECT_EQ(my, g.y + 48); // below the applet on a panel at the top
        // Aims at the vertical middle of the item, taking all items as equally high. In a menu 60
        // pixels high with two items, item 0 is clicked at 60*1/4 = 15 and item 1 at 60*3/4 = 45.
        // The count must therefore match what the menu really shows.
        xtest_click(dpy, mx + at.width / 2, my + at.height * (2 * index + 1) / (2 * count), 1);
        ASSERT_TRUE(poll_until([&] { return !is_viewable(dpy, *menu); }, 10s));
    }
};

// Cuts one 48x48 frame out of a picture whose frames lie side by side: frame 35 starts at column
// 35*48 = 1680. A file that cannot be loaded gives an image of zeros, so the failure shows up in
// the later comparison. GNOME_DATADIR must be set.
Image picture_file(const char* name, int frame = 0) {
    auto full = load_png(std::string(getenv("GNOME_DATADIR")) + "/pixmaps/" + name);
    Image out;
    out.width = out.height = 48;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            out.pixels.push_back(full ? full->at(frame * 48 + x, y) : 0);
    return out;
}

} // namespace

TEST_F(DialknobPanel, MenuItemsThroughTheControlChannel) {
    start("up");
    ASSERT_TRUE(request("items", "end"));
    EXPECT_NE(
        panel.stdout_text().find("item\tabout\tAbout...\nitem\tproperties\tProperties...\nend\n"),
        std::string::npos)
        << panel.stdout_text();
    XConnection x11;
    ASSERT_TRUE(request("menu about", "invoked\tabout"));
    EXPECT_TRUE(wait_for_window(x11, "Dialknob Dialer Applet", 10s));
    ASSERT_TRUE(request("menu properties", "invoked\tproperties"));
    EXPECT_TRUE(wait_for_window(x11, "PPP Applet Properties", 10s));
    ASSERT_TRUE(request("remove", "exited 0")) << panel.stdout_text() << panel.stderr_text();
}

TEST_F(DialknobPanel, RaiseAndLowerWithClicks) {
    // Queued before start(), while no modem thread is running that could read the deque at the
    // same time.
    modem.dial_answers.push_back({{"\r\nCONNECT 38400\r\n"}});
    modem.start();
    start("down");
    XConnection x11;
    const Image filled = picture_file("dialknob-filled.png");
    const Image first = picture_file("dialknob-animation.png");
    // At rest the applet shows the first frame of its animation. The streamed message is evaluated
    // only on failure, so the idle screenshot is written only then.
    ASSERT_TRUE(poll_until([&] { return differing_pixels(shot(x11), first) == 0; }, 10s))
        << "see dialknob-idle.png: "
        << save_png(shot(x11), std::string(TEST_BUILD_DIR) + "/dialknob-idle.png");

    choose(x11, 0, 2); // Raise PPP Link
    ASSERT_TRUE(poll_until([&] { return !modem.dialled().empty(); }, 30s))
        << places->pppd_log() << panel.stderr_text();
    // The modem strips the four characters "ATDT" from the command, which leaves the account's
    // number.
    EXPECT_EQ(modem.dialled().front(), "5550101");
    ASSERT_TRUE(poll_until([&] { return differing_pixels(shot(x11), filled) == 0; }, 40s))
        << places->pppd_log() << panel.stderr_text();
    save_png(shot(x11), std::string(TEST_BUILD_DIR) + "/dialknob-connected.png");
    EXPECT_NE(places->pppd_log().find("link up"), std::string::npos);

    choose(x11, 1, 2); // Lower PPP Link
    ASSERT_TRUE(poll_until(
        [&] { return places->pppd_log().find("terminated") != std::string::npos; }, 20s));
    // The turn in progress ends at the last frame; one that had ended shows the first again.
    const Image last = picture_file("dialknob-animation.png", 35);
    EXPECT_TRUE(poll_until(
        [&] {
            // One grab serves both comparisons, so they judge the same moment of a moving picture.
            Image now = shot(x11);
            return differing_pixels(now, first) == 0 || differing_pixels(now, last) == 0;
        },
        10s));
    save_png(shot(x11), std::string(TEST_BUILD_DIR) + "/dialknob-lowered.png");
    ASSERT_TRUE(request("remove", "exited 0")) << panel.stdout_text() << panel.stderr_text();
}
