// BriskLantern under wmhost on a real X server: layout, pictures, pressing, folders, withdrawing,
// swallowing and the end on a dead pipe.
#include <gtest/gtest.h> // before any X header

#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"

using namespace std::chrono_literals;

namespace {

const std::string kData = TEST_DATA_DIR;

int Red(uint32_t p) {
    return (p >> 16) & 0xff;
}
int Green(uint32_t p) {
    return (p >> 8) & 0xff;
}

// A running bar under its own wmhost, and a connection of the test's own to look at it.
struct Bar {
    std::unique_ptr<wmhost::Host> host;
    testkit::XConnection x;
    Window bar = 0;

    explicit Bar(const std::string& config, const std::vector<std::string>& wmhost_args = {}) {
        wmhost::Options options;
        // Lines of the test come later, so a PixmapPath of its own wins.
        options.config_text = "PixmapPath " + kData + "\n" + config;
        options.wmhost_args = wmhost_args;
        host = std::make_unique<wmhost::Host>(testkit::bin_path("BriskLantern"),
                                              std::vector<std::string>{}, options);
    }

    // Managed windows named like the module, the bar first (it is mapped first).
    std::vector<wmhost::ManagedWindow> Windows() {
        std::vector<wmhost::ManagedWindow> out;
        for (const auto& w : host->windows())
            if (w.name == "BriskLantern") out.push_back(w);
        return out;
    }

    // True once the bar is mapped and its window list asked for.
    bool Ready() {
        if (!host->ok() || !host->expect("Send_WindowList", 10s)) return false;
        testkit::poll_until(
            [&] {
                const auto w = Windows();
                if (!w.empty()) bar = w.front().window;
                return bar != 0 && testkit::is_viewable(x, bar);
            },
            5s);
        return bar != 0;
    }

    std::optional<wmhost::ManagedWindow> Geometry(Window w) { return host->window(w); }

    // The bar's pixels once `condition` holds for them (the last grab otherwise).
    testkit::Image GrabWhen(Window w, const std::function<bool(const testkit::Image&)>& condition) {
        testkit::Image image;
        testkit::poll_until(
            [&] {
                image = testkit::grab(x, w);
                return !image.empty() && condition(image);
            },
            5s);
        return image;
    }

    pid_t ModulePid() {
        std::istringstream in(host->request("modules"));
        int index = -1;
        pid_t pid = 0;
        in >> index >> pid;
        return pid;
    }
};

void Press(Display* d, int x, int y, unsigned button = 1) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XFlush(d);
}

void Release(Display* d, unsigned button = 1) {
    XTestFakeButtonEvent(d, button, False, CurrentTime);
    XFlush(d);
}

std::vector<Window> Children(Display* d, Window w) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) out.assign(kids, kids + n);
    if (kids) XFree(kids);
    return out;
}

} // namespace

TEST(Startup, RefusesToRunOutsideTheWindowManager) {
    const auto r = testkit::run({testkit::bin_path("BriskLantern"), "3", "4"}, 5s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "BriskLantern Version 2.2.4 should only be executed by Skyloft!\n");
}

TEST(Startup, NoButtonsEndsQuietly) {
    Bar b("*BriskLanternRows 2\n");
    ASSERT_TRUE(b.host->ok()) << b.host->log();
    EXPECT_EQ(b.host->module_exit(5s), 0) << b.host->log();
    EXPECT_NE(b.host->log().find("BriskLantern: No Buttons defined. Quitting"), std::string::npos);
}

TEST(Layout, RowsColumnsAndRightEdgePlacement) {
    std::string config = "*BriskLanternRows 2\n*BriskLanternGeometry -0+0\n";
    for (int i = 0; i < 3; ++i)
        config += "*BriskLantern b" + std::to_string(i) + " red.xpm Nop\n";
    // Without icons, or waiting for a window, a button still keeps to its own cell.
    config += "*BriskLantern b3 , Nop\n*BriskLantern b4 red.xpm Swallow \"never\" true\n";
    Bar b(config);
    ASSERT_TRUE(b.Ready()) << b.host->log();
    const auto g = b.Geometry(b.bar);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 3 * 64);
    EXPECT_EQ(g->height, 2 * 64);
    EXPECT_EQ(g->x, 1280 - 3 * 64 - 2);
    EXPECT_EQ(g->y, 0);
    // Every button window sits in its own cell, the sixth cell stays empty.
    std::set<std::pair<int, int>> cells;
    for (Window c : Children(b.x, b.bar)) {
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(b.x, c, &a));
        cells.insert({a.x / 64, a.y / 64});
    }
    EXPECT_EQ(cells, (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}));
}

// Counts that would make the bar wider or higher than X carries give the largest bar X takes,
// and say so; counts beyond any int neither overflow nor end the module.
TEST(Layout, OversizedBarIsClampedToWhatXAccepts) {
    struct Case {
        const char* line;
        int width, height;
        const char* message;
    } cases[] = {
        {"*BriskLanternRows 1024\n", 64, 65535,
         "BriskLantern: bar height of 65536 pixels is more than X accepts, using 65535"},
        {"*BriskLanternColumns 1024\n", 65535, 64,
         "BriskLantern: bar width of 65536 pixels is more than X accepts, using 65535"},
        {"*BriskLanternRows 2000000000\n", 64, 65535,
         "BriskLantern: Rows 2000000000 is out of range, using 32767"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Bar b(std::string(c.line) + "*BriskLantern one red.xpm Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        XWindowAttributes a{};
        ASSERT_TRUE(XGetWindowAttributes(b.x, b.bar, &a));
        EXPECT_EQ(a.width, c.width);
        EXPECT_EQ(a.height, c.height);
        EXPECT_NE(b.host->log().find(c.message), std::string::npos) << b.host->log();
        b.host->close_module();
        EXPECT_EQ(b.host->module_exit(5s), 0) << b.host->log();
    }
}

// One cell of each texture: the colours run the way the type says, within the colour limit.
TEST(Pictures, GradientTexturesByPixels) {
    struct Case {
        int type;
        std::function<void(const testkit::Image&)> check;
    };
    auto column = [](const testkit::Image& im, int x) {
        std::vector<int> v;
        for (int y = 0; y < im.height; ++y)
            v.push_back(Red(im.at(x, y)));
        return v;
    };
    auto row = [](const testkit::Image& im, int y) {
        std::vector<int> v;
        for (int x = 0; x < im.width; ++x)
            v.push_back(Red(im.at(x, y)));
        return v;
    };
    auto rising = [](const std::vector<int>& v, size_t from, size_t to) {
        return std::is_sorted(v.begin() + from, v.begin() + to);
    };
    const Case cases[] = {
        {1,
         [&](const testkit::Image& im) {
             EXPECT_EQ(Red(im.at(0, 0)), 0);
             EXPECT_GT(Red(im.at(63, 63)), 0xc0);
             for (int i = 0; i < 64; i += 9) {
                 EXPECT_TRUE(rising(row(im, i), 0, 64)) << "row " << i;
                 EXPECT_TRUE(rising(column(im, i), 0, 64)) << "column " << i;
             }
         }},
        {2,
         [&](const testkit::Image& im) {
             EXPECT_EQ(row(im, 10), std::vector<int>(64, Red(im.at(0, 10))));
             EXPECT_TRUE(rising(column(im, 20), 0, 64));
             EXPECT_EQ(Red(im.at(5, 0)), 0);
         }},
        {3,
         [&](const testkit::Image& im) {
             const auto c = column(im, 20);
             EXPECT_TRUE(rising(c, 0, 33));
             EXPECT_EQ(c[32], *std::max_element(c.begin(), c.end()));
             EXPECT_TRUE(std::is_sorted(c.rbegin(), c.rbegin() + 31));
             EXPECT_EQ(c[63], c[0]);
         }},
        {4,
         [&](const testkit::Image& im) {
             EXPECT_EQ(column(im, 10), std::vector<int>(64, Red(im.at(10, 0))));
             EXPECT_TRUE(rising(row(im, 20), 0, 64));
         }},
        {5,
         [&](const testkit::Image& im) {
             const auto r = row(im, 20);
             EXPECT_TRUE(rising(r, 0, 33));
             EXPECT_EQ(r[32], *std::max_element(r.begin(), r.end()));
             EXPECT_EQ(r[63], r[0]);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("texture type " + std::to_string(c.type));
        Bar b("*BriskLanternTextureType " + std::to_string(c.type) +
              "\n*BriskLanternTextureColor #000000 #ff0000\n*BriskLanternNoBorder\n"
              "*BriskLantern one missing.xpm Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        const auto image = b.GrabWhen(
            b.bar, [](const testkit::Image& im) { return testkit::count_colours(im) > 1; });
        ASSERT_EQ(image.width, 64);
        EXPECT_LE(testkit::count_colours(image), 16u);
        EXPECT_GE(testkit::count_colours(image), 8u);
        c.check(image);
    }
}

TEST(Pictures, EqualColoursSolidAndBevel) {
    {
        Bar b("*BriskLanternTextureType 2\n*BriskLanternTextureColor #204060 #204060\n"
              "*BriskLanternNoBorder\n*BriskLantern one missing.xpm Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        const auto im = b.GrabWhen(b.bar, [](const auto& i) { return i.at(30, 30) == 0x204060; });
        EXPECT_EQ(testkit::count_colours(im), 1u);
    }
    {
        // A texture's bevel takes its hilite from the brighter end: the average plus half.
        Bar b("*BriskLanternTextureType 2\n*BriskLanternTextureColor #000000 #ff0000\n"
              "*BriskLantern one missing.xpm Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        const auto im = b.GrabWhen(b.bar, [](const auto& i) { return Red(i.at(10, 0)) > 0xc0; });
        EXPECT_NEAR(Red(im.at(10, 0)), 0xd4, 2);
        EXPECT_NEAR(Green(im.at(10, 0)), 0x55, 2);
        EXPECT_EQ(im.at(10, 63), 0x000000u);
    }
    {
        Bar b("*BriskLanternBgColor #123456\n*BriskLantern one missing.xpm Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        const auto im = b.GrabWhen(b.bar, [](const auto& i) { return i.at(30, 30) == 0x123456; });
        EXPECT_EQ(im.at(30, 30), 0x123456u);
        EXPECT_EQ(im.at(30, 0), 0xffffffu);  // hilite
        EXPECT_EQ(im.at(30, 63), 0x2b2b2bu); // grey17 shadow
        EXPECT_EQ(im.at(63, 30), 0x2b2b2bu);
    }
}

TEST(Pictures, ForceSizeCropsTheBackgroundPicture) {
    {
        Bar b("*BriskLanternTextureType 128\n*BriskLanternPixmap back100x80.xpm\n"
              "*BriskLanternForceSize\n*BriskLantern one missing.xpm Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        const auto g = b.Geometry(b.bar);
        EXPECT_EQ(g->width, 64);
        EXPECT_EQ(g->height, 64);
        const auto im = b.GrabWhen(b.bar, [](const auto& i) { return i.at(30, 30) == 0x00c000; });
        EXPECT_EQ(im.at(60, 30), 0x00c000u); // the corner only: no magenta left of the bevel
        EXPECT_EQ(im.at(30, 60), 0x00c000u);
    }
    {
        Bar b("*BriskLanternTextureType 128\n*BriskLanternPixmap back100x80.xpm\n"
              "*BriskLantern one missing.xpm Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        const auto g = b.Geometry(b.bar);
        EXPECT_EQ(g->width, 100);
        EXPECT_EQ(g->height, 80);
        const auto im = b.GrabWhen(b.bar, [](const auto& i) { return i.at(80, 30) == 0xc000c0; });
        EXPECT_EQ(im.at(80, 30), 0xc000c0u);
    }
    {
        // No picture named, or one that cannot be read: the solid background in a 64 by 64 cell.
        for (const char* line : {"", "*BriskLanternPixmap nothere.xpm\n"}) {
            Bar b(std::string("*BriskLanternTextureType 128\n") + line +
                  "*BriskLanternBgColor #345678\n*BriskLantern one missing.xpm Nop\n");
            ASSERT_TRUE(b.Ready()) << b.host->log();
            EXPECT_EQ(b.Geometry(b.bar)->width, 64);
            const auto im =
                b.GrabWhen(b.bar, [](const auto& i) { return i.at(30, 30) == 0x345678; });
            EXPECT_EQ(im.at(30, 30), 0x345678u);
            const bool warned = b.host->log().find("BriskLantern: No Button background pixmap "
                                                   "defined.Using default") != std::string::npos;
            EXPECT_EQ(warned, *line == '\0');
        }
    }
}

TEST(Pictures, BitmapOnTheIconPathWinsOverPicture) {
    const std::string icons = "IconPath " + kData + "/icons\n";
    const std::string pixmaps = "PixmapPath " + kData + "/pixmaps\n";
    {
        Bar b(icons + pixmaps + "*BriskLantern one both Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        // The bitmap's set bits in the shadow colour at the top-left corner.
        const auto im = b.GrabWhen(b.bar, [](const auto& i) { return i.at(3, 3) == 0x2b2b2b; });
        EXPECT_EQ(im.at(3, 3), 0x2b2b2bu);
        EXPECT_EQ(im.at(31, 31), 0x000000u); // the background, pixel 0 by default
    }
    {
        Bar b(pixmaps + "*BriskLantern one both Nop\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        const auto im = b.GrabWhen(b.bar, [](const auto& i) { return i.at(31, 31) == 0xffff00; });
        EXPECT_EQ(im.at(31, 31), 0xffff00u); // centred picture
        EXPECT_EQ(im.at(3, 3), 0x000000u);
    }
}

TEST(Pressing, ReleaseAfterLeavingAndComingBackStillSends) {
    Bar b("*BriskLantern one red.xpm Nop one\n*BriskLantern two green.xpm Nop two\n");
    ASSERT_TRUE(b.Ready()) << b.host->log();
    b.GrabWhen(b.bar, [](const auto& i) { return i.at(32, 32) == 0xff0000; });
    Press(b.x, 32, 32);
    XTestFakeMotionEvent(b.x, -1, 400, 400, CurrentTime);
    XTestFakeMotionEvent(b.x, -1, 30, 30, CurrentTime);
    Release(b.x);
    EXPECT_TRUE(b.host->expect("Nop one", 5s)) << b.host->log();

    // Released outside: nothing is sent.
    Press(b.x, 32, 96);
    XTestFakeMotionEvent(b.x, -1, 400, 400, CurrentTime);
    Release(b.x);
    EXPECT_TRUE(b.host->expect_none("Nop two", 500ms));
    // Pressed on one button, released on the other: nothing either.
    Press(b.x, 32, 96);
    XTestFakeMotionEvent(b.x, -1, 32, 32, CurrentTime);
    Release(b.x);
    EXPECT_TRUE(b.host->expect_none("Nop *", 500ms));
    // The pushed look shows while the button is held and goes with the release.
    const auto up = testkit::grab(b.x, b.bar);
    Press(b.x, 32, 96);
    const auto down =
        b.GrabWhen(b.bar, [&](const auto& i) { return testkit::differing_pixels(i, up) > 0; });
    EXPECT_GT(testkit::differing_pixels(down, up), 0u);
    Release(b.x);
    EXPECT_TRUE(b.host->expect("Nop two", 5s));
    const auto again =
        b.GrabWhen(b.bar, [&](const auto& i) { return testkit::differing_pixels(i, up) == 0; });
    EXPECT_EQ(testkit::differing_pixels(again, up), 0u);
}

TEST(Folders, OpenInReverseOrderSendAndCloseOnSecondPress) {
    for (const bool animate : {false, true}) {
        SCOPED_TRACE(animate ? "animated" : "plain");
        Bar b(std::string(animate ? "*BriskLanternAnimate\n" : "") +
              "*BriskLantern first red.xpm Nop first\n"
              "*BriskLantern Tools blue.xpm Folder\n"
              "*BriskLantern a red.xpm Nop a\n"
              "*BriskLantern b green.xpm Nop b\n"
              "*BriskLantern c blue.xpm Nop c\n"
              "*BriskLantern ~Folder\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        b.GrabWhen(b.bar, [](const auto& i) { return i.at(32, 96) == 0x0000ff; });
        auto folder = [&]() -> std::optional<wmhost::ManagedWindow> {
            for (const auto& w : b.Windows())
                if (w.window != b.bar) return w;
            return std::nullopt;
        };
        auto open_folder = [&] {
            std::optional<wmhost::ManagedWindow> f;
            testkit::poll_until(
                [&] {
                    f = folder();
                    // wmhost rounds the height to the bar's size increments (63).
                    return f && f->width == 192 && f->height >= 62;
                },
                5s);
            return f;
        };
        testkit::xtest_click(b.x, 32, 96);
        auto f = open_folder();
        ASSERT_TRUE(f) << b.host->log();
        // A vertical bar at the left edge opens its folder as a row to the right of the button.
        EXPECT_EQ(f->x, 65);
        EXPECT_EQ(f->y, 64);
        const auto im = b.GrabWhen(
            f->window, [](const auto& i) { return i.width == 192 && i.at(32, 32) == 0x0000ff; });
        EXPECT_EQ(im.at(32, 32), 0x0000ffu);  // c
        EXPECT_EQ(im.at(96, 32), 0x00ff00u);  // b
        EXPECT_EQ(im.at(160, 32), 0xff0000u); // a
        EXPECT_TRUE(b.host->expect_none("Folder*", 200ms));

        // A second press on the folder button closes it.
        testkit::xtest_click(b.x, 32, 96);
        EXPECT_TRUE(testkit::poll_until([&] { return !folder(); }, 5s));

        // A button in the folder sends its action and closes the folder.
        testkit::xtest_click(b.x, 32, 96);
        f = open_folder();
        ASSERT_TRUE(f);
        testkit::xtest_click(b.x, f->x + 96, f->y + 32);
        EXPECT_TRUE(b.host->expect("Nop b", 5s)) << b.host->log();
        EXPECT_TRUE(testkit::poll_until([&] { return !folder(); }, 5s));
        EXPECT_TRUE(b.host->expect_none("Nop a", 100ms));
    }
}

TEST(Withdrawing, ToTheNearestCornerAndBack) {
    for (const bool animate : {false, true}) {
        SCOPED_TRACE(animate ? "animated" : "plain");
        Bar b(std::string(animate ? "*BriskLanternAnimate\n*BriskLanternAnimateMain\n" : "") +
              "*BriskLanternColumns 3\n*BriskLanternGeometry +100+900\n"
              "*BriskLantern a red.xpm Nop a\n*BriskLantern b red.xpm Nop b\n"
              "*BriskLantern c red.xpm Nop c\n");
        ASSERT_TRUE(b.Ready()) << b.host->log();
        ASSERT_TRUE(testkit::poll_until([&] { return b.Geometry(b.bar)->x == 100; }, 5s));
        // Button 2 on the right half of a horizontal bar in the lower half of the screen.
        testkit::xtest_click(b.x, 100 + 150, 900 + 30, 2);
        std::optional<wmhost::ManagedWindow> g;
        EXPECT_TRUE(testkit::poll_until(
            [&] {
                g = b.Geometry(b.bar);
                return g && g->x == 1280 - 64 && g->y == 1024 - 64 && g->width <= 64;
            },
            5s))
            << g->x << "," << g->y << " " << g->width;
        testkit::xtest_click(b.x, 1280 - 30, 1024 - 30, 2);
        EXPECT_TRUE(testkit::poll_until(
            [&] {
                g = b.Geometry(b.bar);
                // wmhost rounds the width to the bar's own size increments.
                return g && g->x == 100 && g->y == 900 && g->width >= 190;
            },
            5s))
            << g->x << "," << g->y << " " << g->width;
        EXPECT_TRUE(b.host->expect_none("Nop *", 100ms));
    }
}

// The name packet makes the button wait for the window to be mapped, the map packet takes it in.
TEST(Swallowing, StatesFollowTheNameAndMapPackets) {
    wmhost::TestApp app({"--name", "gulp", "--no-map", "--resize-inc", "0x0"});
    ASSERT_TRUE(app.ok());
    Bar b("*BriskLantern - red.xpm Swallow \"gulp\" true\n*BriskLantern two green.xpm Nop\n");
    ASSERT_TRUE(b.Ready()) << b.host->log();
    EXPECT_TRUE(b.host->expect("Exec true", 2s));
    ASSERT_EQ(Children(b.x, b.bar).size(), 2u);
    // Another name leaves the button waiting.
    b.host->inject(PktWindowName, {app.window(), app.window(), 7}, "gulpx");
    b.host->inject(PktWindowName, {app.window(), app.window(), 7}, "gulp");
    EXPECT_TRUE(testkit::poll_until([&] { return Children(b.x, b.bar).size() == 1u; }, 5s));
    b.host->inject(PktWindowMapped, {app.window(), app.window(), 7});
    char parent[32];
    std::snprintf(parent, sizeof parent, "reparent 0x%lx", b.bar);
    EXPECT_TRUE(app.wait_for(parent, 5s)) << app.process().stdout_text();
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(b.x, app.window(), &a) && a.width == 48 && a.height == 48 &&
                   a.x == 8 && a.y == 8 && a.map_state == IsViewable;
        },
        5s));
    b.host->close_module();
    EXPECT_TRUE(app.wait_for("delete", 2s));
    EXPECT_EQ(b.host->module_exit(2s), 0);
}

// Started through the window manager, named before it is mapped, swallowed, asked to close when
// the pipe dies.
TEST(Swallowing, RealClientThroughWmhostClosesWithTheBar) {
    const std::string app = testkit::bin_path("xtestapp");
    Bar b("*BriskLanternRows 1\n*BriskLantern one red.xpm Nop one\n"
          "*BriskLantern clock green.xpm MaxSwallow \"swallowed\" " +
          app + " --name swallowed --geometry 300x200+500+500\n");
    ASSERT_TRUE(b.Ready()) << b.host->log();
    std::optional<Window> w;
    // A child listed a moment ago may be gone by the time its name is asked.
    std::optional<testkit::XErrorTrap> gone(std::in_place, b.x);
    ASSERT_TRUE(testkit::poll_until(
        [&] {
            for (Window c : Children(b.x, b.bar)) {
                char* name = nullptr;
                if (XFetchName(b.x, c, &name) && name) {
                    const bool hit = std::string(name) == "swallowed";
                    XFree(name);
                    if (hit) w = c;
                }
            }
            return w.has_value();
        },
        10s))
        << b.host->log();
    gone.reset();
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(b.x, *w, &a) && a.width == 55 && a.height == 57 &&
                   a.x == 64 + 4 && a.y == 3;
        },
        5s));
    const pid_t pid = b.ModulePid();
    ASSERT_GT(pid, 0);
    const auto before = std::chrono::steady_clock::now();
    b.host->close_module();
    EXPECT_EQ(b.host->module_exit(2s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(testkit::poll_until(
        [&] { return b.host->log().find("\ndelete\n") != std::string::npos; }, 2s))
        << b.host->log();
}

TEST(Idle, NoCpuBetweenEventsAndQuickEndOnClosedPipe) {
    Bar b("*BriskLantern one red.xpm Nop one\n");
    ASSERT_TRUE(b.Ready()) << b.host->log();
    b.GrabWhen(b.bar, [](const auto& i) { return i.at(32, 32) == 0xff0000; });
    const pid_t pid = b.ModulePid();
    ASSERT_GT(pid, 0);
    const long start = testkit::cpu_ticks(pid);
    // A measurement over a quiet period, not a wait for anything.
    std::this_thread::sleep_for(3s);
    EXPECT_LE(testkit::cpu_ticks(pid) - start, 2);
    const auto before = std::chrono::steady_clock::now();
    b.host->close_module();
    EXPECT_EQ(b.host->module_exit(2s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

// A swallowing button has no action of its own: clicks on the swallowed window are its
// client's, the bar sends nothing; and the client going away does not take the bar with it.
TEST(Swallowing, ClickOnSwallowedWindowAndClientThatQuits) {
    wmhost::TestApp app({"--name", "gulp2", "--no-map"});
    ASSERT_TRUE(app.ok());
    Bar b("*BriskLantern clock red.xpm Swallow \"gulp2\" true\n");
    ASSERT_TRUE(b.Ready()) << b.host->log();
    app.ask("map");
    char parent[32];
    std::snprintf(parent, sizeof parent, "reparent 0x%lx", b.bar);
    ASSERT_TRUE(app.wait_for(parent, 5s)) << b.host->log();
    ASSERT_TRUE(testkit::poll_until([&] { return testkit::is_viewable(b.x, app.window()); }, 5s));
    b.host->clear();
    testkit::xtest_click(b.x, 32, 32);
    EXPECT_TRUE(app.wait_for("button 1", 5s)) << b.host->log();
    EXPECT_TRUE(b.host->expect_none("*", 200ms));

    app.ask("quit");
    ASSERT_TRUE(app.process().wait_exit(5s));
    b.host->inject(PktNewDesk, {1});
    b.host->inject(PktEndWindowList, {});
    testkit::xtest_click(b.x, 32, 32);
    // Button 2 low on the one-button bar withdraws it to the bottom edge: the bar still answers.
    testkit::xtest_click(b.x, 32, 50, 2);
    ASSERT_TRUE(testkit::poll_until(
        [&] { return b.Geometry(b.bar) && b.Geometry(b.bar)->y == 1024 - 64; }, 5s))
        << b.host->log();
    b.host->close_module();
    EXPECT_EQ(b.host->module_exit(2s), 0) << b.host->log();
}
