// BriskPager under wmhost on Xvfb: arguments, desks and labels, miniatures by pixel, clicks,
// scrolls, drags, balloons, and how it ends.
#include <gtest/gtest.h>
// gtest before the X headers: Xlib's None macro breaks gtest's templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"

using namespace std::chrono_literals;

namespace {

// Keeps the pager on the screen while desks change under wmhost, which unmaps other desks.
const std::string kSticky = "Style \"BriskPager\" Sticky\n";

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

Rect GeometryOf(Display* d, Window w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth)) return {};
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

std::string NameOf(Display* d, Window w, bool icon = false) {
    char* name = nullptr;
    const Status ok = icon ? XGetIconName(d, w, &name) : XFetchName(d, w, &name);
    std::string s = ok && name ? name : "";
    if (name) XFree(name);
    return s;
}

std::pair<int, int> RootOf(Display* d, Window w, int x, int y) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    return {rx, ry};
}

void Press(Display* d, unsigned int button, bool down) {
    XTestFakeButtonEvent(d, button, down, CurrentTime);
    XFlush(d);
}

class Pager : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(x_.get(), nullptr) << "no X server";
        // Miniatures come and go while the test looks at them.
        trap_ = std::make_unique<testkit::XErrorTrap>(x_);
    }
    void TearDown() override {
        // A failed drag must not leave a button down for the next test.
        for (unsigned int b : {1u, 2u, 3u})
            XTestFakeButtonEvent(x_, b, False, CurrentTime);
        XSync(x_, False);
        apps_.clear();
        host_.reset();
    }

    // Starts the pager with `args` and waits until it has asked for the window list and its
    // window and desk maps exist.
    bool Start(const std::vector<std::string>& args, const std::string& config = "",
               const std::string& name = "Brisk Pager",
               const std::vector<std::string>& wmhost_args = {}) {
        wmhost::Options o;
        o.config_text = kSticky + config;
        o.wmhost_args = wmhost_args;
        host_ = std::make_unique<wmhost::Host>(testkit::bin_path("BriskPager"), args, o);
        if (!host_->ok()) return false;
        if (!host_->expect("Send_WindowList", 10s)) return false;
        auto w = testkit::wait_for_window(x_, name, 10s);
        if (!w) return false;
        pager_ = *w;
        titles_.clear();
        maps_.clear();
        for (Window t : testkit::children_of(x_, pager_)) {
            const auto c = testkit::children_of(x_, t);
            if (c.empty()) continue; // a miniature being dragged
            titles_.push_back(t);
            maps_.push_back(c[0]);
        }
        XWMHints* h = XGetWMHints(x_, pager_);
        if (!h) return false;
        icon_ = (h->flags & IconWindowHint) ? h->icon_window : 0;
        XFree(h);
        // The pager has handled the window list once its own window has a view in the icon.
        return testkit::poll_until([&] { return !testkit::children_of(x_, icon_).empty(); }, 5s);
    }

    wmhost::TestApp& App(const std::string& name, const std::string& geometry) {
        apps_.push_back(std::make_unique<wmhost::TestApp>(
            std::vector<std::string>{"--name", name, "--geometry", geometry}));
        return *apps_.back();
    }

    // The children of desk map `i` other than its page highlight (which has no border).
    std::vector<Window> Miniatures(size_t i) {
        std::vector<Window> out;
        if (i >= maps_.size()) return out;
        for (Window c : testkit::children_of(x_, maps_[i])) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x_, c, &a) && a.border_width == 1) out.push_back(c);
        }
        return out;
    }

    Window Highlight(size_t i) {
        for (Window c : testkit::children_of(x_, maps_[i])) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x_, c, &a) && a.border_width == 0) return c;
        }
        return 0;
    }

    // The miniature in map `i` whose rectangle is `r`, polled until it shows up.
    bool HasMiniature(size_t i, const Rect& r) {
        return testkit::poll_until(
            [&] {
                for (Window c : Miniatures(i)) {
                    const Rect g = GeometryOf(x_, c);
                    if (g.x == r.x && g.y == r.y && g.w == r.w && g.h == r.h) return true;
                }
                return false;
            },
            5s);
    }

    std::optional<Window> MiniatureAt(size_t i, int x, int y) {
        for (Window c : Miniatures(i)) {
            const Rect g = GeometryOf(x_, c);
            if (x >= g.x && x < g.x + g.w + 2 && y >= g.y && y < g.y + g.h + 2) return c;
        }
        return std::nullopt;
    }

    pid_t ModulePid() {
        std::istringstream in(host_->request("modules"));
        int index = -1;
        pid_t pid = -1;
        in >> index >> pid;
        return pid;
    }

    testkit::XConnection x_;
    std::unique_ptr<testkit::XErrorTrap> trap_;
    std::unique_ptr<wmhost::Host> host_;
    std::vector<std::unique_ptr<wmhost::TestApp>> apps_;
    Window pager_ = 0, icon_ = 0;
    std::vector<Window> titles_, maps_;
};

// Screen 1280x1024 under wmhost's default 3x3 pages: VxMax 2560, VyMax 2048, scale 32.
constexpr int kW = 1280, kPageMap = (kW + 2 * kW) / 32; // 120 map pixels for three pages

TEST(PagerArguments, WrongCountsAreRefused) {
    const std::string pager = testkit::bin_path("BriskPager");
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    } cases[] = {
        {{pager, "1", "2", "3", "4"},
         "BriskPager Version 2.2.4 should only be executed by brisk!\n"},
        {{pager, "1", "2", "3", "4", "5"},
         "BriskPager Version 2.2.4 requires two arguments: BriskPager n m\n"
         "   where desktops n through m are displayed\n"
         "   if n and m are \"*\" the current desktop is displayed\n"},
        {{pager, "1", "2", "3", "4", "5", "0"},
         "BriskPager Version 2.2.4 requires two arguments: BriskPager n m\n"},
    };
    for (const auto& c : cases) {
        const auto r = testkit::run(c.argv, 5s);
        EXPECT_EQ(r.exit_code, 1) << c.argv.size();
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << c.argv.size();
    }
    const auto r = testkit::run({pager, "1", "2", "3", "4", "5", "0", "100000"}, 5s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot show 100001 desks"), std::string::npos) << r.err;
}

TEST_F(Pager, ReversedRangeShowsThreeDesksAndClicksNameThem) {
    ASSERT_TRUE(Start({"3", "1"})) << host_->log();
    ASSERT_EQ(titles_.size(), 3u);
    const Rect g = GeometryOf(x_, pager_);
    EXPECT_EQ(g.w, (kPageMap + 2) * 3 + 2);
    // A click on the label strip of the first map goes to desk 1.
    const auto [rx, ry] = RootOf(x_, titles_[0], 5, 2);
    testkit::xtest_click(x_, rx, ry, 1);
    EXPECT_TRUE(host_->expect("Desk 0 1", 5s)) << host_->log();
}

TEST_F(Pager, CurrentDeskOnlyFollowsAndRelabels) {
    ASSERT_TRUE(
        Start({"*", "*"}, "*BriskPagerLabel * Home\n*BriskPagerLabel 2 \"Second desk\"\n", "Home"))
        << host_->log();
    ASSERT_EQ(titles_.size(), 1u);
    EXPECT_TRUE(host_->command("Desk 0 2"));
    EXPECT_TRUE(testkit::poll_until([&] { return NameOf(x_, pager_) == "Second desk"; }, 5s))
        << NameOf(x_, pager_);
    EXPECT_TRUE(host_->command("Desk 0 1"));
    EXPECT_TRUE(testkit::poll_until([&] { return NameOf(x_, pager_) == "Desk 1"; }, 5s));
    EXPECT_TRUE(testkit::poll_until([&] { return NameOf(x_, pager_, true) == "Desk 1"; }, 5s));
}

TEST_F(Pager, MiniaturesByPixel) {
    ASSERT_TRUE(Start({"0", "1"}, "*BriskPagerHilight #00ff00\n")) << host_->log();
    auto& big = App("big", "640x512+320+256");
    auto& tiny = App("tiny", "1x1+1270+1000");
    ASSERT_TRUE(big.ok() && tiny.ok());
    // Map 122 wide (three pages of 40 and two grid lines), 98 high.
    const Rect map = GeometryOf(x_, maps_[0]);
    ASSERT_EQ(map.w, 122);
    // left = 320 * 120 / 3840 = 10, width = 962 * 120 / 3840 - 10 - 2 = 18; likewise down.
    const int top = 256 * (map.h - 2) / 3072;
    const int height = std::max((256 + 512 + 2) * (map.h - 2) / 3072 - top - 2, 1);
    EXPECT_TRUE(HasMiniature(0, {10, top, 18, height}));
    // Never less than one pixel.
    EXPECT_TRUE(HasMiniature(0, {1270 * 120 / 3840, 1000 * (map.h - 2) / 3072, 1, 1}));

    // Inside the border the miniature shows the window's colour, outside it the desk's white.
    testkit::Image image = testkit::grab(x_, maps_[0]);
    ASSERT_FALSE(image.empty());
    if (const char* keep = std::getenv("PAGER_TEST_SHOTS"))
        testkit::save_png(image, std::string(keep) + "/map.png");
    const uint32_t inside = image.at(10 + 1 + 9, top + 1 + height / 2);
    EXPECT_TRUE(inside == 0xc0c0c0 || inside == 0x000080) << std::hex << inside;
    EXPECT_EQ(image.at(10, top + 1 + height / 2), 0x000000u);      // border
    EXPECT_EQ(image.at(10 + 21, top + 1 + height / 2), 0x00ff00u); // current page
    EXPECT_EQ(image.at(50, top + 1 + height / 2), 0xffffffu);      // another page

    // The next page across moves everything one page (40 pixels and a grid line) left.
    EXPECT_TRUE(host_->command("GotoPage 1 0"));
    EXPECT_TRUE(HasMiniature(0, {10, top, 18, height})); // the desk does not move...
    const Window hl = Highlight(0);
    EXPECT_TRUE(testkit::poll_until([&] { return GeometryOf(x_, hl).x == 41; }, 5s))
        << GeometryOf(x_, hl).x; // ...its page highlight does
}

TEST_F(Pager, SizeAndPlaceFromTheConfiguration) {
    const int label = 15; // "fixed": ascent + descent + 2
    struct Case {
        std::vector<std::string> args;
        std::string config;
        Rect want;
    } cases[] = {
        {{"0", "3"},
         "*BriskPagerRows 2\n",
         {0, 0, (kPageMap + 2) * 2 + 1, (3072 / 32 + 2 + label + 1) * 2 - 2}},
        {{"0", "1"},
         "*BriskPagerGeometry -10+20\n",
         {-10 + 1280 - 245 - 2, 20, 245, 3072 / 32 + 2 + label + 1 - 2}},
        // Sizes are rounded to whole pages; a negative y counts from the bottom.
        {{"0", "1"}, "*BriskPagerGeometry 300x150+5-5\n", {5, -5 + 1024 - 149 - 2, 299, 149}},
        // Scale 0 is taken as 1.
        {{"0", "1"},
         "*BriskPagerDeskTopScale 0\n",
         {0, 0, (3840 + 2) * 2 + 1, 3072 + 2 + label + 1 - 2}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Start(c.args, c.config)) << c.config << host_->log();
        const Rect g = GeometryOf(x_, pager_);
        EXPECT_EQ(g.x, c.want.x) << c.config;
        EXPECT_EQ(g.y, c.want.y) << c.config;
        EXPECT_EQ(g.w, c.want.w) << c.config;
        EXPECT_EQ(g.h, c.want.h) << c.config;
        host_.reset();
    }
    // Started iconic, the pager leaves its window to the window manager's icon.
    ASSERT_TRUE(Start({"0", "1"}, "*BriskPagerStartIconic\n")) << host_->log();
    const auto w = host_->window(pager_);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->flags & FlagIconified);
    EXPECT_FALSE(testkit::is_viewable(x_, pager_));
}

TEST_F(Pager, IconWindowMapsTheCurrentDesk) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    auto& app = App("icon", "640x512+1600+256"); // second page across
    ASSERT_TRUE(app.ok());
    // wmhost shows no icons; put the icon window on the screen ourselves.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    XChangeWindowAttributes(x_, icon_, CWOverrideRedirect, &a);
    XMoveWindow(x_, icon_, 600, 600);
    XMapRaised(x_, icon_);
    XSync(x_, False);
    const Rect icon = GeometryOf(x_, icon_);
    // Icon 122 by 98 (whole pages): the window's view one grid pixel into the second page.
    EXPECT_EQ(icon.w, 122);
    const int left = 1 + 1600 * 120 / 3840;
    ASSERT_TRUE(testkit::poll_until(
        [&] {
            for (Window c : testkit::children_of(x_, icon_))
                if (GeometryOf(x_, c).x == left) return true;
            return false;
        },
        5s));
    // Dragging the view 20 pixels right moves the window half a page further on the desk.
    host_->clear();
    testkit::xtest_move(x_, 600 + 1 + left + 3, 600 + 1 + 10);
    Press(x_, 2, true);
    XTestFakeMotionEvent(x_, -1, 600 + 1 + left + 5, 600 + 1 + 10, CurrentTime);
    XTestFakeMotionEvent(x_, -1, 600 + 1 + left + 23, 600 + 1 + 10, CurrentTime);
    Press(x_, 2, false);
    EXPECT_TRUE(host_->expect("Raise", 5s, 0, app.window())) << host_->log();
    EXPECT_TRUE(testkit::poll_until(
        [&] { return host_->window(app.window())->x == 3840 * (left + 20 - 1) / 120; }, 5s))
        << host_->window(app.window())->x;

    // A click on the lower right page goes there.
    testkit::xtest_click(x_, 600 + 1 + icon.w - 3, 600 + 1 + icon.h - 3, 1);
    EXPECT_TRUE(host_->expect("GotoPage 2 2", 5s)) << host_->log();
    // The answer moves the filled page; the windows stay where they are on the desk.
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            const testkit::Image image = testkit::grab(x_, icon_);
            return !image.empty() && image.at(100, 80) == 0x000000u &&
                   image.at(20, 20) == 0xffffffu;
        },
        5s));
}

// The colour of a miniature's middle, polled until it is `want`.
bool MiddleIs(Display* d, Window view, uint32_t want) {
    return testkit::poll_until(
        [&] {
            const Rect g = GeometryOf(d, view);
            const testkit::Image image = testkit::grab(d, view);
            return !image.empty() && image.at(g.w / 2, g.h / 2) == want;
        },
        5s);
}

TEST_F(Pager, WindowAndDeskColoursAndTheFocus) {
    ASSERT_TRUE(Start({"0", "1"}, "*BriskPagerWindowColors black #ff00ff white #00ffff\n"
                                  "*BriskPagerDeskColor 1 #ffe0e0\n"))
        << host_->log();
    auto& first = App("first", "640x512+320+256");
    auto& second = App("second", "640x512+1600+256");
    ASSERT_TRUE(first.ok() && second.ok());
    std::optional<Window> a, b;
    ASSERT_TRUE(testkit::poll_until(
        [&] { return (a = MiniatureAt(0, 15, 12)) && (b = MiniatureAt(0, 60, 12)); }, 5s));
    EXPECT_TRUE(host_->command("Focus", first.window()));
    EXPECT_TRUE(MiddleIs(x_, *a, 0x00ffff));
    EXPECT_TRUE(MiddleIs(x_, *b, 0xff00ff));
    EXPECT_TRUE(host_->command("Focus", second.window()));
    EXPECT_TRUE(MiddleIs(x_, *a, 0xff00ff));
    EXPECT_TRUE(MiddleIs(x_, *b, 0x00ffff));
    // Desk 1's own colour, desk 0 the background's.
    EXPECT_EQ(testkit::grab(x_, maps_[1]).at(60, 60), 0xffe0e0u);
    EXPECT_EQ(testkit::grab(x_, maps_[0]).at(60, 60), 0xffffffu);
}

TEST_F(Pager, MiniIconsAndIconNameLabels) {
    ASSERT_TRUE(Start({"0", "1"},
                      "Style \"pictured\" MiniIcon square.xpm\n*BriskPagerMiniIcons\n"
                      "*BriskPagerSmallFont fixed\n",
                      // With an empty pixmap path the library never searches the icon path.
                      "Brisk Pager",
                      {"--icon-path", TEST_DATA_DIR, "--pixmap-path", TEST_DATA_DIR}))
        << host_->log();
    auto& pictured = App("pictured", "640x512+320+256");
    auto& named = App("named", "640x512+1600+256");
    ASSERT_TRUE(pictured.ok() && named.ok());
    std::optional<Window> p, n;
    ASSERT_TRUE(testkit::poll_until(
        [&] { return (p = MiniatureAt(0, 15, 12)) && (n = MiniatureAt(0, 60, 12)); }, 5s));
    // The 6 by 6 mini icon, centred: red frame, blue ring, the view's colour through the mask.
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            const Rect g = GeometryOf(x_, *p);
            const testkit::Image image = testkit::grab(x_, *p);
            const int ox = (g.w - 6) / 2, oy = (g.h - 6) / 2;
            return !image.empty() && image.at(ox, oy) == 0xff0000u &&
                   image.at(ox + 1, oy + 1) == 0x0000ffu && image.at(ox + 2, oy + 2) != 0xff0000u &&
                   image.at(ox + 2, oy + 2) != 0x0000ffu;
        },
        5s))
        << host_->log();
    // The other shows its icon name in the window's text colour (wmhost's black).
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            const testkit::Image image = testkit::grab(x_, *n);
            return !image.empty() && std::count(image.pixels.begin(), image.pixels.end(), 0u) > 3;
        },
        5s));
}

TEST_F(Pager, ResizedPagerLaysOutItsMapsAgain) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    XResizeWindow(x_, pager_, 400, 200);
    XSync(x_, False);
    // wmhost keeps the size hints: widths 5 + 6n, heights 16 + 3n.
    EXPECT_TRUE(
        testkit::poll_until([&] { return GeometryOf(x_, maps_[1]).w == (395 - 1) / 2; }, 5s))
        << GeometryOf(x_, maps_[1]).w;
    EXPECT_EQ(GeometryOf(x_, maps_[1]).h, 199 - 15 - 1 + 2);
    EXPECT_EQ(GeometryOf(x_, titles_[1]).x, (395 - 1) / 2 + 1 - 1);
}

TEST_F(Pager, WindowOnADeskOutsideTheRangeHasNoPagerView) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    auto& app = App("away", "200x200+100+100");
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(testkit::poll_until([&] { return Miniatures(0).size() == 2; }, 5s));
    EXPECT_TRUE(host_->command("MoveToDesk 0 5", app.window()));
    EXPECT_TRUE(testkit::poll_until([&] { return Miniatures(0).size() == 1; }, 5s));
    EXPECT_EQ(Miniatures(1).size(), 0u);
    // Its icon view stays, off the icon map.
    bool off = false;
    for (Window c : testkit::children_of(x_, icon_))
        off = off || GeometryOf(x_, c).x == -1000;
    EXPECT_TRUE(off);
}

TEST_F(Pager, FontNoneHasNoLabelStrip) {
    ASSERT_TRUE(Start({"0", "1"}, "*BriskPagerFont none\n")) << host_->log();
    const Rect map = GeometryOf(x_, maps_[0]);
    EXPECT_EQ(map.y, -1); // label height 0
    const Rect g = GeometryOf(x_, pager_);
    EXPECT_EQ(g.h, 3072 / 32 + 2 + 0 + 1 - 2);
}

TEST_F(Pager, ClickOnAnotherDeskGoesThroughAnUnusedDesk) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    // The middle of desk 1's second page across, first row.
    const Rect map = GeometryOf(x_, maps_[1]);
    const auto [rx, ry] = RootOf(x_, maps_[1], 60, 5);
    host_->clear();
    testkit::xtest_click(x_, rx, ry, 1);
    ASSERT_TRUE(host_->expect("Desk 0 1", 5s)) << host_->log();
    std::vector<std::string> texts;
    for (const auto& f : host_->frames())
        if (f.module == 0) texts.push_back(f.text);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], "Desk 0 10000\n");
    EXPECT_EQ(texts[texts.size() - 2], "GotoPage 1 0\n");
    EXPECT_EQ(texts[texts.size() - 1], "Desk 0 1\n");
    EXPECT_EQ(map.w, 122);
    // wmhost's answers move the page highlight to desk 1, second page.
    EXPECT_TRUE(testkit::poll_until([&] { return GeometryOf(x_, Highlight(1)).x == 41; }, 5s));
    EXPECT_EQ(GeometryOf(x_, Highlight(0)).x, -1000);
}

TEST_F(Pager, SecondScrollWaitsForThePage) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    const auto [rx, ry] = RootOf(x_, maps_[0], 50, 40);
    testkit::xtest_move(x_, rx, ry);
    XSync(x_, False);
    host_->clear();
    // Press and drag in one go: the drag's motion arrives before wmhost's answer to the first
    // Scroll.
    XTestFakeButtonEvent(x_, 3, True, CurrentTime);
    XTestFakeMotionEvent(x_, -1, rx + 10, ry + 10, CurrentTime);
    XTestFakeMotionEvent(x_, -1, rx + 20, ry + 20, CurrentTime);
    XFlush(x_);
    EXPECT_TRUE(host_->expect("Scroll * *", 5s)) << host_->log();
    EXPECT_TRUE(host_->expect_none("Scroll * *", 300ms));
    // Once the page has been answered, the next motion scrolls again.
    XTestFakeMotionEvent(x_, -1, rx + 5, ry + 5, CurrentTime);
    XFlush(x_);
    EXPECT_TRUE(host_->expect("Scroll * *", 5s)) << host_->log();
    Press(x_, 3, false);
}

class PagerDrag : public Pager {
  protected:
    // Starts the pager over one window and presses button 2 on its miniature.
    void SetUpDrag(const std::vector<std::string>& args = {"0", "1"},
                   const std::string& config = "") {
        ASSERT_TRUE(Start(args, config)) << host_->log();
        app_ = &App("drag", "320x256+320+256");
        ASSERT_TRUE(app_->ok());
        ASSERT_TRUE(MiniatureNear(10, 10));
        const auto [rx, ry] = RootOf(x_, maps_[0], 12, 10);
        start_x_ = rx;
        start_y_ = ry;
        testkit::xtest_move(x_, rx, ry);
        XSync(x_, False);
        host_->clear();
        Press(x_, 2, true);
    }
    bool MiniatureNear(int x, int y) {
        return testkit::poll_until([&] { return MiniatureAt(0, x, y).has_value(); }, 5s);
    }
    void MoveBy(int dx, int dy) {
        XTestFakeMotionEvent(x_, -1, start_x_ + dx, start_y_ + dy, CurrentTime);
        XFlush(x_);
    }
    wmhost::TestApp* app_ = nullptr;
    int start_x_ = 0, start_y_ = 0;
};

TEST_F(PagerDrag, SmallMoveOnlyRaises) {
    SetUpDrag();
    MoveBy(1, 1);
    MoveBy(2, 1);
    Press(x_, 2, false);
    EXPECT_TRUE(host_->expect("Raise", 5s, 0, app_->window())) << host_->log();
    EXPECT_TRUE(host_->expect_none("Move*", 300ms));
    const auto w = host_->window(app_->window());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->x, 320);
    EXPECT_EQ(w->y, 256);
}

TEST_F(PagerDrag, DropOnAnotherDeskMovesTheWindowThere) {
    SetUpDrag();
    MoveBy(5, 0);
    MoveBy(130, 0); // into desk 1's map, 123 pixels to the right
    Press(x_, 2, false);
    EXPECT_TRUE(host_->expect("MoveToDesk 0 1", 5s, 0, app_->window())) << host_->log();
    EXPECT_TRUE(host_->expect("Raise", 5s, 0, app_->window()));
    EXPECT_TRUE(testkit::poll_until([&] { return host_->window(app_->window())->desk == 1; }, 5s));
    EXPECT_TRUE(testkit::poll_until([&] { return Miniatures(1).size() == 1; }, 5s));
    // The miniature's corner went from 10, 8 in desk 0's map to 17, 8 in desk 1's.
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            const auto w = host_->window(app_->window());
            return w && w->x == 3840 * 17 / 120 && w->y == 3072 * 8 / 96;
        },
        5s))
        << host_->window(app_->window())->x << "," << host_->window(app_->window())->y;
}

// Three desks in two columns leave the grid's fourth cell empty: a miniature dropped there is
// not moved to a desk that does not exist, only put back and raised.
TEST_F(PagerDrag, DropOnTheEmptyCellOfTheGridKeepsTheWindowWhereItWas) {
    SetUpDrag({"0", "2"}, "*BriskPagerColumns 2\n");
    ASSERT_EQ(titles_.size(), 3u);
    const Rect right = GeometryOf(x_, titles_[1]), below = GeometryOf(x_, titles_[2]);
    ASSERT_GT(right.x, 0);
    ASSERT_GT(below.y, 0);
    const auto [tx, ty] = RootOf(x_, pager_, right.x + right.w / 2, below.y + below.h / 2);
    MoveBy(5, 5);
    XTestFakeMotionEvent(x_, -1, tx, ty, CurrentTime);
    XFlush(x_);
    Press(x_, 2, false);
    EXPECT_TRUE(host_->expect("Raise", 5s, 0, app_->window())) << host_->log();
    EXPECT_TRUE(host_->expect_none("MoveToDesk*", 300ms)) << host_->log();
    // Back in its own desk's map, where it started.
    EXPECT_TRUE(MiniatureNear(10, 10));
    const auto w = host_->window(app_->window());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->desk, 0);
    EXPECT_EQ(w->x, 320);
    EXPECT_EQ(w->y, 256);
    EXPECT_FALSE(host_->module_exit(0ms).has_value()) << host_->log();
}

TEST_F(PagerDrag, DragOutHandsTheWindowToTheWindowManager) {
    SetUpDrag();
    MoveBy(5, 5);
    MoveBy(600, 500);
    ASSERT_TRUE(host_->expect("Move *p *p", 5s, 0, app_->window())) << host_->log();
    EXPECT_TRUE(host_->expect("Raise", 5s, 0, app_->window()));
    EXPECT_TRUE(host_->expect("Move", 5s, 0, app_->window()));
    const auto frames = host_->frames();
    bool saw = false;
    for (const auto& f : frames)
        if (f.text.rfind("Move ", 0) == 0 && f.text != "Move") {
            int x = 0, y = 0;
            ASSERT_EQ(std::sscanf(f.text.c_str(), "Move %dp %dp", &x, &y), 2);
            EXPECT_EQ(x, start_x_ + 600);
            EXPECT_EQ(y, start_y_ + 500);
            saw = true;
        }
    EXPECT_TRUE(saw);
    Press(x_, 2, false);
}

TEST_F(Pager, BalloonShowsTheIconNameBelowTheMiniature) {
    ASSERT_TRUE(Start({"0", "1"}, "*BriskPagerBalloons\n*BriskPagerBalloonBack yellow\n"))
        << host_->log();
    // On the third page across, away from the screen's left edge.
    auto& app = App("balloon text", "640x512+2600+256");
    ASSERT_TRUE(app.ok());
    std::optional<Window> view;
    ASSERT_TRUE(
        testkit::poll_until([&] { return (view = MiniatureAt(0, 90, 10)).has_value(); }, 5s));
    const Rect v = GeometryOf(x_, *view);
    const auto [ox, oy] = RootOf(x_, *view, 0, 0);
    testkit::xtest_move(x_, 0, 1000);
    XSync(x_, False);
    testkit::xtest_move(x_, ox + 3, oy + 3);
    // The balloon is the only override-redirect window on the root.
    Window balloon = 0;
    ASSERT_TRUE(testkit::poll_until(
        [&] {
            for (Window c : testkit::mapped_toplevels(x_)) {
                XWindowAttributes a;
                if (XGetWindowAttributes(x_, c, &a) && a.override_redirect) balloon = c;
            }
            return balloon != 0;
        },
        5s));
    const Rect b = GeometryOf(x_, balloon);
    EXPECT_EQ(b.y, oy + v.h + 2); // the offset below the view
    EXPECT_EQ(b.x, ox + v.w / 2 - b.w / 2 - 1);
    testkit::xtest_move(x_, 0, 1000);
    EXPECT_TRUE(testkit::poll_until([&] { return !testkit::is_viewable(x_, balloon); }, 5s));
}

TEST_F(Pager, MiniaturesStackLikeFramesAfterTheWindowList) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    auto& low = App("low", "320x320+640+640");
    auto& high = App("high", "320x320+704+640");
    ASSERT_TRUE(low.ok() && high.ok());
    ASSERT_TRUE(testkit::poll_until([&] { return Miniatures(0).size() == 3; }, 5s));
    // A window known only by a client id whose frame is the top window, as under a manager
    // that reparents.
    std::vector<uint32_t> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = 0x5555;
    body[1] = high.window();
    body[2] = 99;
    body[3] = 960, body[4] = 960, body[5] = 320, body[6] = 320;
    body[8] = FlagNoIcon;
    host_->inject(PktConfigureWindow, body);
    ASSERT_TRUE(testkit::poll_until([&] { return Miniatures(0).size() == 4; }, 5s));
    const int framed_x = 960 * 120 / 3840, low_x = 640 * 120 / 3840;
    auto index_of = [&](int x) {
        const auto m = Miniatures(0);
        for (size_t i = 0; i < m.size(); ++i)
            if (GeometryOf(x_, m[i]).x == x) return static_cast<int>(i);
        return -1;
    };
    host_->inject(PktRaiseWindow, {static_cast<uint32_t>(low.window())});
    ASSERT_TRUE(testkit::poll_until([&] { return index_of(low_x) > index_of(framed_x); }, 5s));
    host_->inject(PktEndWindowList, {});
    // Bottom to top: the framed window's miniature ends above the low window's.
    EXPECT_TRUE(testkit::poll_until([&] { return index_of(framed_x) > index_of(low_x); }, 5s));
}

TEST_F(Pager, ShortAndWildPacketsAreSurvived) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    host_->inject(PktConfigureWindow, {0x4242, 0x4242}); // far shorter than a configure body
    host_->inject(PktIconName, {0x4242});                // no text at all
    host_->inject(PktMiniIcon, {0x4242, 0x4242, 1, 100000, 100000, 24, 0x1234, 0});
    host_->inject(PktNewPage, {0, 0, 0, 0xffffffffu, 0xffffffffu});
    host_->inject(PktNewDesk, {0x7fffffffu});
    host_->inject(PktConfigureWindow, {0x4243, 0x4243, 2, 0x80000000u, 0x7fffffffu, 0xffffffffu,
                                       0x7fffffffu, 0, 0, 0, 0});
    host_->inject(PktDestroyWindow, {0x4242});
    host_->inject(PktNewPage, {0, 0, 0, 2 * kW, 2048});
    host_->inject(PktNewDesk, {0});
    const auto [rx, ry] = RootOf(x_, titles_[1], 5, 2);
    testkit::xtest_click(x_, rx, ry, 1);
    EXPECT_TRUE(host_->expect("Desk 0 1", 5s)) << host_->log();
    EXPECT_FALSE(host_->module_exit(0ms).has_value()) << host_->log();
}

// Counts and sizes beyond what the pager's windows can hold are brought into range with a
// message, instead of overflowing on the way to the layout.
TEST_F(Pager, OversizedConfigurationNumbersAreKeptInRange) {
    struct Case {
        const char* config;
        const char* message;
    } cases[] = {
        {"*BriskPagerRows 2147483647\n",
         "BriskPager: Rows 2147483647 is out of range, using 32767"},
        {"*BriskPagerColumns 2147483647\n",
         "BriskPager: Columns 2147483647 is out of range, using 32767"},
        {"*BriskPagerRows 200000000\n", "BriskPager: Rows 200000000 is out of range, using 32767"},
        {"*BriskPagerGeometry 99999999x99999999\n",
         "BriskPager: Geometry width 99999999 is out of range, using 32767"},
        {"*BriskPagerBalloons\n*BriskPagerBalloonBorderWidth 99999999999\n"
         "*BriskPagerBalloonYOffset -99999999999\n",
         "BriskPager: BalloonYOffset -99999999999 is out of range, using -32768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_TRUE(Start({"0", "1"}, c.config)) << host_->log();
        const Rect g = GeometryOf(x_, pager_);
        EXPECT_GE(g.w, 1);
        EXPECT_LE(g.w, 32767);
        EXPECT_LE(g.h, 32767);
        // Still at work: a click on the second desk's strip, where it is on the screen.
        const auto [rx, ry] = RootOf(x_, titles_[1], 1, 1);
        if (rx < 1280 && ry < 1024) {
            testkit::xtest_click(x_, rx, ry, 1);
            EXPECT_TRUE(host_->expect("Desk 0 1", 5s)) << host_->log();
        }
        EXPECT_NE(host_->log().find(c.message), std::string::npos) << host_->log();
        EXPECT_FALSE(host_->module_exit(0ms).has_value()) << host_->log();
        host_.reset();
    }
}

// A virtual desktop of more pages than a desk map has pixels costs one line per pixel at most:
// the redraws after it take no noticeable time of the pager's own.
TEST_F(Pager, HugeVirtualDesktopDrawsAtMostALinePerPixel) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    const pid_t pid = ModulePid();
    ASSERT_GT(pid, 0);
    const long before = testkit::cpu_ticks(pid);
    host_->inject(PktNewPage, {0, 0, 0, 0x7fffffffu, 0x7fffffffu});
    host_->inject(PktNewDesk, {1});
    host_->inject(PktNewDesk, {0});
    const auto [rx, ry] = RootOf(x_, titles_[1], 1, 1);
    testkit::xtest_click(x_, rx, ry, 1);
    ASSERT_TRUE(host_->expect("Desk 0 1", 60s)) << host_->log();
    const long after = testkit::cpu_ticks(pid);
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, 100) << "clock ticks of pager time for three redraws";
    const Rect g = GeometryOf(x_, pager_);
    EXPECT_LE(g.w, 32767);
    EXPECT_FALSE(host_->module_exit(0ms).has_value()) << host_->log();
}

TEST_F(Pager, QuitSignalsEndItCleanly) {
    for (int sig : {SIGTERM, SIGQUIT, SIGINT, SIGHUP}) {
        ASSERT_TRUE(Start({"0", "1"})) << host_->log();
        const pid_t pid = ModulePid();
        ASSERT_GT(pid, 0);
        kill(pid, sig);
        EXPECT_EQ(host_->module_exit(5s), 0) << "signal " << sig << "\n" << host_->log();
        host_.reset();
    }
}

TEST_F(Pager, DeleteWindowEndsItCleanly) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    testkit::send_delete_window(x_, pager_);
    EXPECT_EQ(host_->module_exit(5s), 0) << host_->log();
}

TEST_F(Pager, IdleWithoutCpuAndGoneWithItsPipe) {
    ASSERT_TRUE(Start({"0", "1"})) << host_->log();
    const pid_t pid = ModulePid();
    auto cpu = [&] { return testkit::cpu_ticks(pid); };
    // Let start-up finish; then measure an interval with nothing happening.
    testkit::poll_until([] { return false; }, 300ms);
    const long long before = cpu();
    testkit::poll_until([] { return false; }, 3s);
    EXPECT_LE(cpu() - before, 2) << "clock ticks used while idle";
    host_->close_module();
    EXPECT_EQ(host_->module_exit(1s), 0) << host_->log();
}

} // namespace
