// BriskTaskBar under wmhost on the test binary's Xvfb, with real client windows and real input.
#include <gtest/gtest.h> // before the X headers: Xlib's None breaks gtest

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"

namespace {

using namespace std::chrono_literals;
using taskbar_test::console;
using testkit::poll_until;

// What the bar's layout follows from, for the default font "fixed".
struct Metrics {
    int RowHeight = 0;
    int cw = 0; // width of one character
    int screen_w = 0, screen_h = 0;
    int StartWidth() const { return 5 * cw + 14; }                               // "Start", no icon
    int Goodies(bool mail = true) const { return 5 * cw + 4 + (mail ? 20 : 0); } // "XX:XX"
    int AreaX() const { return StartWidth() + 4; }
    int AreaW(bool mail = true) const { return screen_w - 8 - Goodies(mail) - StartWidth() - 18; }
    int Step(int n, int rows = 1, int limit = 180) const {
        const int w = rows == 1 ? AreaW() / n : AreaW() / (n / rows + 1);
        return std::max(32, std::min(w, limit));
    }
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

class TaskBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto& c = console();
        if (!c.safe)
            GTEST_SKIP() << "no private /dev/console (" << c.why
                         << ") and the real one is writable: the module is not started";
        testkit::shared_xvfb();
        dpy_ = std::make_unique<testkit::XConnection>();
        ASSERT_NE(dpy_->get(), nullptr);
        XFontStruct* f = XLoadQueryFont(*dpy_, "fixed");
        ASSERT_NE(f, nullptr);
        m_.RowHeight = f->ascent + f->descent + 8;
        m_.cw = XTextWidth(f, "X", 1);
        XFreeFont(*dpy_, f);
        m_.screen_w = DisplayWidth(dpy(), 0);
        m_.screen_h = DisplayHeight(dpy(), 0);
    }
    void TearDown() override {
        host_.reset();
        apps_.clear();
    }

    Display* dpy() { return dpy_->get(); }

    wmhost::Host& Start(const std::string& config, const std::vector<std::string>& args = {},
                        std::map<std::string, std::string> env = {}) {
        wmhost::Options o;
        o.config_text = config;
        o.env = std::move(env);
        host_ = std::make_unique<wmhost::Host>(testkit::bin_path("BriskTaskBar"), args, o);
        return *host_;
    }

    // Waits until the module asked for the window list and its bar is mapped.
    Window Bar() {
        EXPECT_TRUE(host_->ok()) << host_->log();
        EXPECT_TRUE(host_->expect("Send_WindowList", 10s)) << host_->log();
        Window bar = 0;
        poll_until(
            [&] {
                auto w = testkit::find_window(dpy(), "BriskTaskBar");
                if (w && testkit::is_viewable(dpy(), *w)) bar = *w;
                return bar != 0;
            },
            10s);
        EXPECT_NE(bar, 0u) << host_->log();
        return bar;
    }

    Rect Geometry(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy(), w, &a);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy(), w, DefaultRootWindow(dpy()), 0, 0, &rx, &ry, &child);
        return {rx, ry, a.width, a.height};
    }

    bool WaitForY(Window w, int y, std::chrono::milliseconds deadline = 5s) {
        return poll_until([&] { return Geometry(w).y == y; }, deadline);
    }

    wmhost::TestApp& App(const std::string& name, const std::string& geometry) {
        apps_.push_back(std::make_unique<wmhost::TestApp>(
            std::vector<std::string>{"--name", name, "--geometry", geometry}));
        EXPECT_TRUE(apps_.back()->ok());
        return *apps_.back();
    }

    // Windows wmhost lists, in its order, leaving out the bar.
    std::vector<std::uint32_t> Listed(Window bar) {
        std::vector<std::uint32_t> out;
        for (const auto& w : host_->windows())
            if (w.window != bar) out.push_back(w.window);
        return out;
    }

    // A window of the test's own making, added to the list and named, so that it gets a button.
    void AddNamedWindow(std::uint32_t w, const std::string& name) {
        std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
        body[0] = body[1] = w;
        host_->inject(PktAddWindow, body);
        host_->inject(PktWindowName, {w, w, 0}, name);
    }

    // A point well inside button i of n on the first row, in root coordinates (bar at 0, 0).
    std::pair<int, int> ButtonPoint(int i, int n) const {
        return {m_.AreaX() + i * m_.Step(n) + 10, m_.RowHeight / 2};
    }

    std::unique_ptr<testkit::XConnection> dpy_;
    std::unique_ptr<wmhost::Host> host_;
    std::vector<std::unique_ptr<wmhost::TestApp>> apps_;
    Metrics m_;
};

// ------------------------------------------------------------------------------------------
// Start-up and shutdown.

TEST_F(TaskBarTest, WrongArgumentCountsGiveTheVersionMessageAndStatusOne) {
    const std::string bin = testkit::bin_path("BriskTaskBar");
    const std::vector<std::vector<std::string>> argvs = {
        {bin},
        {bin, "3", "4", "cfg", "0"},                // five
        {bin, "3", "4", "cfg", "0", "0", "a", "b"}, // eight
    };
    const std::string message = "*BriskTaskBar Version 2.2.4 should only be executed by brisk!\n";
    // Without a private console the module may only run where it cannot open the real one;
    // then what it meant for the console comes to standard error as well.
    if (!console().redirected && access("/dev/console", W_OK) == 0)
        GTEST_SKIP() << "no private /dev/console (" << console().why
                     << ") and the real one is writable";
    for (const auto& argv : argvs) {
        SCOPED_TRACE(argv.size());
        const auto before = console().text().size();
        const auto r = testkit::run(argv, 5s);
        EXPECT_EQ(r.exit_code, 1);
        if (console().redirected) {
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(console().text().substr(before), message);
        } else {
            EXPECT_EQ(r.err, "*BriskTaskBar: cannot open console\n" + message + message);
        }
    }
}

TEST_F(TaskBarTest, SendsItsMaskAsksForConfigAndWindowsAndEndsOnADeadPipe) {
    // Seven arguments (one module argument) are accepted.
    auto& h = Start("", {"extra"});
    ASSERT_TRUE(h.ok()) << h.log();
    auto mask = h.expect("SET_MASK 9203684", 10s);
    ASSERT_TRUE(mask) << h.log();
    EXPECT_EQ(mask->text, "SET_MASK 9203684\n");
    EXPECT_EQ(mask->window, 0u);
    ASSERT_TRUE(h.expect("Send_ConfigInfo", 5s));
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    EXPECT_EQ(h.mask(), 0x8C6FE4u);
    const auto frames = h.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].text, "SET_MASK 9203684\n");
    EXPECT_EQ(frames[1].text, "Send_ConfigInfo");
    EXPECT_EQ(frames[2].text, "Send_WindowList");

    // Idle means asleep: no CPU time between events.
    const auto mods = h.request("modules");
    int index = 0, pid = 0;
    ASSERT_EQ(std::sscanf(mods.c_str(), "%d %d", &index, &pid), 2) << mods;
    auto cpu = [&] { return testkit::cpu_ticks(pid); };
    const long long before = cpu();
    usleep(1500 * 1000); // measuring idleness needs a stretch of time with nothing happening
    EXPECT_LE(cpu() - before, 2);

    const auto log_before = console().text().size();
    const auto start = std::chrono::steady_clock::now();
    h.close_module();
    EXPECT_EQ(h.module_exit(1s), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    if (console().redirected) {
        EXPECT_EQ(console().text().substr(log_before), "received SIGPIPE signal: exiting...\n");
    }
}

TEST_F(TaskBarTest, DeleteWindowMessageEndsWithStatusZero) {
    auto& h = Start("");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    testkit::send_delete_window(dpy(), bar);
    EXPECT_EQ(h.module_exit(5s), 0);
}

// ------------------------------------------------------------------------------------------
// The main path: buttons for windows, clicks, focus, rename and destroy.

TEST_F(TaskBarTest, ButtonsFollowWindowsClicksSendActionsAndFocusIsDrawn) {
    App("one", "200x100+100+200");
    auto& two = App("two", "200x100+350+200");
    App("three", "200x100+600+200");
    auto& h = Start("*BriskTaskBarBack gray60\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    auto listed = Listed(bar);
    ASSERT_EQ(listed.size(), 3u);

    // Button 1 of 3: the default first action, cut at commas, for that button's window.
    auto [x, y] = ButtonPoint(1, 3);
    testkit::xtest_click(dpy(), x, y, 1);
    auto f = h.expect("Iconify -1", 5s);
    ASSERT_TRUE(f) << h.log();
    EXPECT_EQ(f->window, listed[1]);
    auto raise = h.expect("?Raise", 2s);
    auto focus = h.expect("?Focus", 2s);
    ASSERT_TRUE(raise && focus);
    EXPECT_EQ(raise->text, " Raise");
    EXPECT_EQ(focus->text, " Focus");
    EXPECT_EQ(focus->window, listed[1]);

    // wmhost focused it and said so: the button is drawn focused (stippled), the others up.
    const int step = m_.Step(3);
    auto patch = [&](int i) {
        // The right end of a button, clear of its title and bevel.
        return testkit::grab(dpy(), bar, m_.AreaX() + i * step + step - 30, 6, 12,
                             m_.RowHeight - 12);
    };
    const uint32_t back = 0x999999;
    ASSERT_TRUE(poll_until([&] { return testkit::count_colours(patch(1)) == 2; }, 5s));
    const testkit::Image focused = patch(1);
    std::set<uint32_t> odd, even;
    const int x0 = m_.AreaX() + step + step - 30;
    for (int yy = 0; yy < focused.height; ++yy)
        for (int xx = 0; xx < focused.width; ++xx)
            ((x0 + xx + 6 + yy) % 2 ? odd : even).insert(focused.at(xx, yy));
    EXPECT_EQ(even, std::set<uint32_t>{back});
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_GT(*odd.begin() & 0xff, back & 0xff); // the lighter half of the stipple
    for (int i : {0, 2}) {
        const testkit::Image up = patch(i);
        EXPECT_EQ(testkit::count_colours(up), 1u);
        EXPECT_EQ(up.at(0, 0), back);
    }

    // A press on the focused button leaves it focused; mouse button 2 sends its own action.
    std::tie(x, y) = ButtonPoint(1, 3);
    testkit::xtest_click(dpy(), x, y, 2);
    auto f2 = h.expect("Iconify +1", 5s);
    ASSERT_TRUE(f2);
    EXPECT_EQ(f2->window, listed[1]);
    ASSERT_TRUE(h.expect("?Lower", 2s));

    // A rename redraws the button with the new title.
    const testkit::Image before = testkit::grab(dpy(), bar, m_.AreaX(), 0, step, m_.RowHeight);
    apps_[0]->ask("name first window renamed");
    EXPECT_TRUE(poll_until(
        [&] {
            return testkit::differing_pixels(
                       before, testkit::grab(dpy(), bar, m_.AreaX(), 0, step, m_.RowHeight)) > 20;
        },
        5s));

    // The middle window goes: the third window's button moves into its place.
    two.ask("quit");
    ASSERT_TRUE(poll_until([&] { return Listed(bar).size() == 2; }, 5s));
    h.clear();
    std::tie(x, y) = ButtonPoint(1, 2);
    ASSERT_TRUE(poll_until(
        [&] {
            testkit::xtest_click(dpy(), x, y, 3); // "Nop": harmless to repeat
            return h.expect("Nop", 300ms, -1, listed[2]).has_value();
        },
        5s));
    // Nothing is left where a third button would be.
    h.clear();
    std::tie(x, y) = ButtonPoint(2, 3);
    testkit::xtest_click(dpy(), m_.AreaX() + 2 * m_.Step(2) + 10, y, 3);
    EXPECT_TRUE(h.expect_none("Nop", 500ms));
}

TEST_F(TaskBarTest, SkipListTransientsAndIconNamesDecideWhatGetsAButton) {
    auto& h = Start("*BriskTaskBarUseSkipList\n*BriskTaskBarUseIconNames\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    auto add = [&](std::uint32_t w, std::uint32_t flags) {
        std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
        body[0] = body[1] = w;
        body[8] = flags;
        h.inject(PktAddWindow, body);
        h.inject(PktWindowName, {w, w, 0}, "win");
        h.inject(PktIconName, {w, w, 0}, "icon");
    };
    add(0x1fe00001, FlagNoIcon);
    add(0x1fe00002, FlagWindowListSkip);
    add(0x1fe00003, FlagTransient);
    add(0x1fe00004, 0);
    // Only 0x1fe00001 and 0x1fe00004 have buttons: 2 buttons.
    h.clear();
    auto [x, y] = ButtonPoint(1, 2);
    ASSERT_TRUE(poll_until(
        [&] {
            testkit::xtest_click(dpy(), x, y, 3);
            return h.expect("Nop", 300ms, -1, 0x1fe00004u).has_value();
        },
        5s))
        << h.log();
    std::tie(x, y) = ButtonPoint(2, 3);
    h.clear();
    testkit::xtest_click(dpy(), m_.AreaX() + 2 * m_.Step(2) + 10, y, 3);
    EXPECT_TRUE(h.expect_none("Nop", 500ms));
}

TEST_F(TaskBarTest, PacketsTooShortForTheirTypeAreIgnored) {
    auto& h = Start("");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    const std::uint32_t w = 0x1fe00300;
    h.inject(PktConfigureWindow, {w, w});
    h.inject(PktAddWindow, {});
    h.inject(PktMiniIcon, {w, w, 0});
    h.inject(PktWindowName, {w});
    h.inject(PktFocusChange, {});
    // Still alive, and none of that added a button.
    std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = body[1] = w + 1;
    h.inject(PktAddWindow, body);
    h.inject(PktWindowName, {w + 1, w + 1, 0}, "whole");
    const auto [x, y] = ButtonPoint(0, 1);
    ASSERT_TRUE(poll_until(
        [&] {
            testkit::xtest_click(dpy(), x, y, 3);
            return h.expect("Nop", 300ms, -1, w + 1).has_value();
        },
        5s))
        << h.log();
}

// A border width beyond any screen, for the bar's own window, leaves the bar on the screen and
// at least a pixel wide, instead of overflowing on the way to its new geometry.
TEST_F(TaskBarTest, HugeBorderWidthOfItsOwnWindowKeepsTheBarOnTheScreen) {
    testkit::XErrorTrap trap(dpy()); // a module that died takes its bar along
    // Unmanaged: the window manager's own configure packets (border 0) would undo the move.
    wmhost::Options o;
    o.manage = false;
    host_ = std::make_unique<wmhost::Host>(testkit::bin_path("BriskTaskBar"),
                                           std::vector<std::string>{}, o);
    auto& h = *host_;
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = body[1] = static_cast<std::uint32_t>(bar);
    body[10] = 0x7fffffffu;
    h.inject(PktConfigureWindow, body, std::nullopt, -1, true);
    const int half = (m_.screen_w - 1) / 2;
    EXPECT_TRUE(poll_until([&] { return Geometry(bar).x == half; }, 5s)) << h.log();
    EXPECT_GE(Geometry(bar).w, 1);
    body[10] = 3;
    h.inject(PktConfigureWindow, body, std::nullopt, -1, true);
    EXPECT_TRUE(
        poll_until([&] { return Geometry(bar).x == 3 && Geometry(bar).w == m_.screen_w - 6; }, 5s))
        << h.log();
    EXPECT_FALSE(h.module_exit(0ms).has_value()) << h.log();
}

TEST_F(TaskBarTest, HighlightFocusGivesTheFocusToTheWindowUnderThePointer) {
    App("left", "100x100+300+300");
    App("right", "100x100+500+300");
    auto& h = Start("*BriskTaskBarHighlightFocus\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    const auto listed = Listed(bar);
    ASSERT_EQ(listed.size(), 2u);
    for (int i : {1, 0}) {
        const auto [x, y] = ButtonPoint(i, 2);
        testkit::xtest_move(dpy(), x, y + 1);
        testkit::xtest_move(dpy(), x + 1, y);
        auto f = h.expect("Focus 0", 5s, -1, listed[static_cast<size_t>(i)]);
        EXPECT_TRUE(f) << i << "\n" << h.request("frames");
    }
    testkit::xtest_move(dpy(), 300, 600);
}

// ------------------------------------------------------------------------------------------
// Where the bar sits: geometry, auto-hide, auto-stick, rows.

TEST_F(TaskBarTest, GeometryAndAutoHidePutTheBarAtItsEdge) {
    struct Case {
        const char* config;
        bool bottom, hide;
    };
    const Case cases[] = {
        {"", false, false},
        {"*BriskTaskBarGeometry +0-0\n", true, false},
        {"*BriskTaskBarGeometry +10+30\n", false, false}, // only a negative y counts
        {"*BriskTaskBarAutoHide\n", false, true},
        {"*BriskTaskBarGeometry +0-0\n*BriskTaskBarAutoHide\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Start(c.config);
        const Window bar = Bar();
        ASSERT_NE(bar, 0u);
        const int h = m_.RowHeight;
        const int shown = c.bottom ? m_.screen_h - h : 0;
        // Hidden, two rows of pixels stay on the screen.
        const int hidden = c.bottom ? m_.screen_h - 2 : 2 - h;
        ASSERT_TRUE(WaitForY(bar, c.hide ? hidden : shown)) << Geometry(bar).y;
        EXPECT_EQ(Geometry(bar).x, 0);
        if (c.hide) {
            // The pointer on the visible rows brings it out; leaving hides it after a second.
            testkit::xtest_move(dpy(), 200, c.bottom ? m_.screen_h - 1 : 0);
            ASSERT_TRUE(WaitForY(bar, shown)) << Geometry(bar).y;
            testkit::xtest_move(dpy(), 200, m_.screen_h / 2);
            const auto left = std::chrono::steady_clock::now();
            ASSERT_TRUE(WaitForY(bar, hidden)) << Geometry(bar).y;
            EXPECT_GE(std::chrono::steady_clock::now() - left, 700ms);
        }
        host_.reset();
    }
}

TEST_F(TaskBarTest, AutoStickMovesAMovedBarToTheNearestEdge) {
    Start("*BriskTaskBarAutoStick\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    ASSERT_TRUE(WaitForY(bar, 0));
    XMoveWindow(dpy(), bar, 0, m_.screen_h / 2 + 100);
    XFlush(dpy());
    EXPECT_TRUE(WaitForY(bar, m_.screen_h - m_.RowHeight)) << Geometry(bar).y;
    XMoveWindow(dpy(), bar, 0, m_.screen_h / 2 - 100);
    XFlush(dpy());
    EXPECT_TRUE(WaitForY(bar, 0)) << Geometry(bar).y;
}

TEST_F(TaskBarTest, ATallerBarLaysButtonsOutInRows) {
    auto& h = Start("");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    const int n = 9;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
        body[0] = body[1] = 0x1fe00100 + i;
        h.inject(PktAddWindow, body);
        h.inject(PktWindowName, {0x1fe00100 + i, 0x1fe00100 + i, 0}, "w" + std::to_string(i));
    }
    // Two rows: the size hints let the height grow by a row and its gap.
    XResizeWindow(dpy(), bar, static_cast<unsigned>(Geometry(bar).w),
                  static_cast<unsigned>(2 * m_.RowHeight + 2));
    XFlush(dpy());
    ASSERT_TRUE(poll_until([&] { return Geometry(bar).h == 2 * m_.RowHeight + 2; }, 5s));
    const int step = m_.Step(n, 2);
    const int per_row = m_.AreaW() / step;
    ASSERT_LT(per_row, n) << m_.AreaW() << " " << step << " " << m_.screen_w << " " << m_.cw;
    // The first button of the second row.
    const int x = m_.AreaX() + 10, y = m_.RowHeight + 2 + m_.RowHeight / 2;
    ASSERT_TRUE(poll_until(
        [&] {
            testkit::xtest_click(dpy(), x, y, 3);
            return h.expect("Nop", 300ms, -1, 0x1fe00100u + per_row).has_value();
        },
        5s))
        << h.request("frames") << h.request("windows");
}

// ------------------------------------------------------------------------------------------
// Start button, clock, mail, tips, swallowing.

TEST_F(TaskBarTest, StartButtonSendsThePopupCommand) {
    App("only", "100x100+300+300");
    auto& h = Start("*BriskTaskBarStartMenu Apps\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    ASSERT_TRUE(WaitForY(bar, 0));
    testkit::xtest_click(dpy(), m_.StartWidth() / 2, m_.RowHeight / 2, 1);
    auto f = h.expect("Popup *", 5s);
    ASSERT_TRUE(f) << h.log();
    EXPECT_EQ(f->text, "Popup Apps 0 " + std::to_string(m_.RowHeight));
    // Its window is that of the list entry at the event handler's last located button: the
    // first window, or none when the pointer's way into the Start button came in the same batch.
    EXPECT_TRUE(f->window == 0 || f->window == Listed(bar).at(0)) << f->window;
    EXPECT_TRUE(h.expect_none("Iconify*", 300ms));
}

// Presses sent straight to the bar, with the server times a test needs.
void Press(Display* d, Window w, int x, int y, Time t) {
    XButtonEvent ev{};
    ev.type = ButtonPress;
    ev.display = d;
    ev.window = w;
    ev.root = DefaultRootWindow(d);
    ev.x = x;
    ev.y = y;
    ev.button = 1;
    ev.time = t;
    ev.same_screen = True;
    // The bar takes buttons through its grab, not its event mask: send to its creator.
    XSendEvent(d, w, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(d);
}

class MailTest : public TaskBarTest {
  protected:
    void SetUp() override {
        TaskBarTest::SetUp();
        if (IsSkipped()) return;
        box_ = dir_.file("mailbox");
    }
    // The pixel inside the envelope's frame: the icon's background.
    uint32_t IconBackground(Window bar) {
        const int x0 = Geometry(bar).w - m_.Goodies();
        const int ix = x0 + 5 * m_.cw + 4 + 3, iy = (m_.RowHeight - 9) / 2;
        return testkit::grab(dpy(), bar, ix + 1, iy + 1, 1, 1).at(0, 0);
    }
    testkit::TempDir dir_{"mail"};
    testkit::TempHome home_;
    std::string box_;
};

TEST_F(MailTest, NewMailRingsAndShowsTheNewIconUntilClicked) {
    ASSERT_TRUE(testkit::write_file(box_, "From someone\n\nhello\n"));
    const timespec t[2] = {{1000, 0}, {2000, 0}}; // written after it was last read
    ASSERT_EQ(utimensat(AT_FDCWD, box_.c_str(), t, 0), 0);
    testkit::BellWatcher bells(dpy());
    auto& h = Start("*BriskTaskBarBack gray60\n*BriskTaskBarMailbox " + box_ +
                    "\n*BriskTaskBarMailCommand Nop mail command\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    EXPECT_TRUE(bells.wait_for(1, 5s));
    ASSERT_TRUE(poll_until([&] { return IconBackground(bar) == 0xffffff; }, 5s));

    // Clicks on the envelope: only two within 249 ms of each other run the mail command.
    const int mx = Geometry(bar).w - 8, my = m_.RowHeight / 2;
    for (Time at : {100000, 100250, 100499, 100600})
        Press(dpy(), bar, mx, my, at);
    ASSERT_TRUE(h.expect("Nop mail command", 5s)) << h.log();
    ASSERT_TRUE(h.expect("Nop mail command", 2s));
    EXPECT_TRUE(h.expect_none("Nop mail command", 300ms));
    EXPECT_EQ(h.frames().back().window, 0u);

    // Seen: the next drawing (any packet) shows the plain envelope on the bar's background.
    h.inject(PktNewDesk, {0}, std::nullopt, -1, true);
    EXPECT_TRUE(poll_until([&] { return IconBackground(bar) == 0x999999; }, 5s));
}

TEST_F(MailTest, NoMailboxMeansNoIconAndTheClockAtTheEnd) {
    Start("*BriskTaskBarBack gray60\n*BriskTaskBarMailbox None\n*BriskTaskBarFore black\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    const int W = Geometry(bar).w;
    // The sunken box is just the clock: its shadow line starts at W - clock width.
    const int x0 = W - m_.Goodies(false);
    ASSERT_TRUE(poll_until(
        [&] {
            const testkit::Image row = testkit::grab(dpy(), bar, x0 - 1, 0, 3, 1);
            return row.at(0, 0) == 0x999999 && row.at(1, 0) != 0x999999;
        },
        5s));
    // Text pixels of the clock, nothing of an envelope after it.
    const testkit::Image box =
        testkit::grab(dpy(), bar, x0 + 2, 2, m_.Goodies(false) - 4, m_.RowHeight - 4);
    EXPECT_GT(testkit::count_colours(box), 1u);
}

TEST_F(TaskBarTest, TipsShowTheFullTitleOfATruncatedButtonAfterTheDelay) {
    App(std::string(80, 'L'), "100x100+300+300");
    App("short", "100x100+500+300");
    Start("*BriskTaskBarShowTips\n*BriskTaskBarMailbox None\n*BriskTaskBarTipsBack #ffff80\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    ASSERT_TRUE(WaitForY(bar, 0));
    // Tips come and go while the pointer moves: a window may be gone by the time it is
    // asked about, which is no error of the module's.
    auto listed_tips = [&] {
        std::vector<Window> out;
        for (Window w : testkit::mapped_toplevels(dpy())) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy(), w, &a) && a.override_redirect) out.push_back(w);
        }
        return out;
    };
    auto tips = [&] {
        testkit::XErrorTrap trap(dpy());
        return listed_tips();
    };
    // Step through a button so that motion events reach the bar.
    auto hover = [&](int i) {
        const auto [x, y] = ButtonPoint(i, 2);
        testkit::xtest_move(dpy(), x, y + 1);
        testkit::xtest_move(dpy(), x + 1, y);
    };
    auto one_tip = [&] {
        testkit::XErrorTrap trap(dpy());
        const auto t = listed_tips();
        const auto g = t.size() == 1 ? std::optional<Rect>(Geometry(t[0])) : std::nullopt;
        return trap.errors() ? std::nullopt : g;
    };
    hover(0);
    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(poll_until([&] { return one_tip().has_value(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - moved, 700ms);
    // A tip made before the module has had the window manager's word on its bar (the border
    // width, hence whether it sits at the top) may go above; made again it goes below the bar.
    std::optional<Rect> tip;
    ASSERT_TRUE(poll_until(
        [&] {
            if ((tip = one_tip()) && tip->y == m_.RowHeight) return true;
            hover(1);
            hover(0);
            poll_until([&] { return one_tip().has_value(); }, 3s);
            return false;
        },
        15s));
    const Rect g = *tip;
    EXPECT_EQ(g.x, m_.AreaX() + 3);
    EXPECT_EQ(g.w, 80 * m_.cw + 6 + 4);
    // A black frame around the yellow face (the shape's border band).
    const testkit::Image img = testkit::grab(dpy(), DefaultRootWindow(dpy()), g.x, g.y, 4, 4);
    EXPECT_EQ(img.at(0, 0), 0x000000u);
    EXPECT_EQ(img.at(2, 2), 0xffff80u);

    // A button whose title fits has no tip: the tip goes.
    hover(1);
    EXPECT_TRUE(poll_until([&] { return tips().empty(); }, 5s));
    const int sy = m_.RowHeight / 2;

    // The date over the clock, pulled in from the right edge of the screen.
    const int W = Geometry(bar).w;
    testkit::xtest_move(dpy(), W - m_.Goodies(false) + 6, sy + 1);
    testkit::xtest_move(dpy(), W - m_.Goodies(false) + 7, sy);
    std::optional<Rect> date;
    ASSERT_TRUE(poll_until([&] { return (date = one_tip()).has_value(); }, 5s));
    EXPECT_EQ(date->x + date->w, m_.screen_w - 5);
    testkit::xtest_move(dpy(), 300, 600);
    EXPECT_TRUE(poll_until([&] { return tips().empty(); }, 5s));
}

TEST_F(TaskBarTest, SwallowsItsClientAtTheRightEndAndTheClockMovesLeft) {
    // The quoted name is the program the shell runs and the window name awaited.
    testkit::TempDir bin("swallow");
    const std::string script = bin.file("swallowme");
    ASSERT_TRUE(testkit::write_file(script, "#!/bin/sh\nexec " + testkit::bin_path("xtestapp") +
                                                " --name swallowme \"$@\"\n"));
    chmod(script.c_str(), 0755);
    const auto log_before = console().text().size();
    auto& h = Start("*BriskTaskBarBack gray60\n*BriskTaskBarMailbox None\n"
                    "*BriskTaskBarSwallow \"swallowme\" --geometry 300x300+10+10\n",
                    {}, {{"PATH", bin.path() + ":" + getenv("PATH")}});
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    auto f = h.expect("Exec *swallowme*", 5s);
    ASSERT_TRUE(f) << h.log();
    EXPECT_EQ(f->text, "Exec  \"swallowme\" --geometry 300x300+10+10\n");
    EXPECT_EQ(f->window, 0u);

    std::optional<Window> client;
    ASSERT_TRUE(poll_until(
        [&] {
            client = testkit::find_window(dpy(), "swallowme");
            if (!client) return false;
            Window root, parent, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy(), *client, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            return parent == bar && testkit::is_viewable(dpy(), *client);
        },
        10s))
        << h.log();
    const int W = Geometry(bar).w;
    XWindowAttributes a{};
    ASSERT_TRUE(poll_until(
        [&] {
            XGetWindowAttributes(dpy(), *client, &a);
            return a.width == 80;
        },
        5s));
    EXPECT_EQ(a.x, W - 80);
    EXPECT_EQ(a.y, 5);
    EXPECT_EQ(a.height, m_.RowHeight - 10);

    // The sunken box now starts 82 pixels further left.
    const int x0 = W - m_.Goodies(false) - 82;
    EXPECT_TRUE(poll_until(
        [&] {
            const testkit::Image row = testkit::grab(dpy(), bar, x0 - 1, 0, 2, 1);
            return row.at(0, 0) == 0x999999 && row.at(1, 0) != 0x999999;
        },
        5s));
    // It has no button of its own.
    h.clear();
    const auto [bx, by] = ButtonPoint(0, 1);
    testkit::xtest_click(dpy(), bx, by, 3);
    EXPECT_TRUE(h.expect_none("Nop", 500ms));
    if (console().redirected) {
        const std::string log = console().text().substr(log_before);
        EXPECT_NE(log.find("Trying to: Exec  \"swallowme\" --geometry 300x300+10+10\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Looking for window: [swallowme]\n"), std::string::npos) << log;
        EXPECT_NE(log.find("-> Swallowed: swallowme\n"), std::string::npos) << log;
    }
    testkit::send_delete_window(dpy(), *client);
}

// A window that had a button and then takes the name a Swallow line waits for leaves with its
// button; every button left still acts on its own window.
TEST_F(TaskBarTest, WindowSwallowedAfterItGotAButtonTakesTheButtonAlong) {
    auto& a = App("first", "200x100+100+200");
    auto& later = App("second", "200x100+350+200");
    auto& b = App("third", "200x100+600+200");
    auto& h = Start("*BriskTaskBarMailbox None\n*BriskTaskBarSwallow \"taken-in\" :\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    const auto listed = Listed(bar);
    ASSERT_EQ(listed, (std::vector<std::uint32_t>{a.window(), later.window(), b.window()}));
    // Every window has its button: the third one answers a click with its action.
    auto click = [&](int i) {
        const auto [x, y] = ButtonPoint(i, 3);
        testkit::xtest_click(dpy(), x, y, 3);
    };
    ASSERT_TRUE(poll_until(
        [&] {
            click(2);
            return h.expect("Nop", 300ms, -1, b.window()).has_value();
        },
        10s))
        << h.log();

    later.ask("name taken-in");
    ASSERT_TRUE(poll_until(
        [&] {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy(), later.window(), &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            return parent == bar;
        },
        10s))
        << h.log();
    h.clear();
    click(0);
    EXPECT_TRUE(h.expect("Nop", 5s, -1, a.window())) << h.log();
    click(1);
    EXPECT_TRUE(h.expect("Nop", 5s, -1, b.window())) << h.log();
    // No third button is left to act on a window that is not there.
    click(2);
    EXPECT_TRUE(h.expect_none("Nop", 500ms)) << h.log();
    for (const auto& f : h.frames())
        EXPECT_NE(f.window, later.window()) << f.text;
}

// Buttons go to windows by identity, not by place in the window list: a listed window that has
// no name yet has no button, and buttons, pictures and the focused state still belong to their
// own windows before, while and after its name arrives and when it goes.
TEST_F(TaskBarTest, EveryButtonStandsForItsOwnWindowWhateverOrderNamesArriveIn) {
    testkit::TempDir dir("late");
    std::string xpm = "/* XPM */\nstatic char *red[] = {\n\"10 10 1 1\",\n\"r c #ff0000\",\n";
    for (int i = 0; i < 10; ++i)
        xpm += std::string("\"rrrrrrrrrr\"") + (i < 9 ? ",\n" : "\n");
    xpm += "};\n";
    ASSERT_TRUE(testkit::write_file(dir.file("red.xpm"), xpm));
    auto& h =
        Start("*BriskTaskBarBack gray60\n*BriskTaskBarMailbox None\nStyle \"third\" MiniIcon \"" +
              dir.file("red.xpm") + "\"\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    ASSERT_TRUE(WaitForY(bar, 0));
    // Listed first, named last.
    const std::uint32_t unnamed = 0x1fe00500;
    std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = body[1] = unnamed;
    h.inject(PktAddWindow, body);
    auto& second = App("second", "200x100+100+200");
    auto& third = App("third", "200x100+400+200");
    ASSERT_TRUE(poll_until([&] { return Listed(bar).size() == 2; }, 10s)) << h.log();

    // Mouse button 3 is "Nop": a click names the button's window and changes nothing.
    auto click = [&](int i, int n) {
        const auto [x, y] = ButtonPoint(i, n);
        testkit::xtest_click(dpy(), x, y, 3);
    };
    auto answers = [&](int i, int n, std::uint32_t window) {
        return poll_until(
            [&] {
                click(i, n);
                return h.expect("Nop", 300ms, -1, window).has_value();
            },
            5s);
    };
    EXPECT_TRUE(answers(0, 2, second.window())) << h.request("frames");
    EXPECT_TRUE(answers(1, 2, third.window())) << h.request("frames");

    // The picture of the third window is drawn on its button.
    auto red_at = [&](int i, int n) {
        const int px = m_.AreaX() + i * m_.Step(n) + 3, py = (m_.RowHeight - 10) / 2;
        return testkit::grab(dpy(), bar, px + 5, py + 5, 1, 1).at(0, 0) == 0xff0000u;
    };
    EXPECT_TRUE(poll_until([&] { return red_at(1, 2); }, 5s));
    EXPECT_FALSE(red_at(0, 2));

    // Focused (stippled: two colours at the right end, clear of the title) or not (one).
    auto colours = [&](int i, int n) {
        const int step = m_.Step(n);
        return testkit::count_colours(
            testkit::grab(dpy(), bar, m_.AreaX() + i * step + step - 30, 6, 12, m_.RowHeight - 12));
    };
    auto focused_is = [&](int focused, int n) {
        return poll_until(
            [&] {
                for (int i = 0; i < n; ++i)
                    if (colours(i, n) != (i == focused ? 2u : 1u)) return false;
                return true;
            },
            5s);
    };
    ASSERT_TRUE(h.command("Focus", second.window()));
    EXPECT_TRUE(focused_is(0, 2));

    // The name comes: its button goes first, as its window is listed first; the others move on
    // with their focus and pictures.
    h.inject(PktWindowName, {unnamed, unnamed, 0}, "first");
    EXPECT_TRUE(focused_is(1, 3));
    EXPECT_TRUE(poll_until([&] { return red_at(2, 3); }, 5s));
    // A press on the focused button keeps it focused.
    h.clear();
    click(1, 3);
    EXPECT_TRUE(h.expect("Nop", 5s, -1, second.window())) << h.request("frames");
    EXPECT_TRUE(focused_is(1, 3));
    EXPECT_TRUE(answers(0, 3, unnamed)) << h.request("frames");
    EXPECT_TRUE(answers(2, 3, third.window())) << h.request("frames");

    // The first window goes: its own button goes, the focused one stays focused.
    ASSERT_TRUE(h.command("Focus", third.window()));
    EXPECT_TRUE(focused_is(2, 3));
    h.inject(PktDestroyWindow, {unnamed});
    EXPECT_TRUE(focused_is(1, 2));
    h.clear();
    click(1, 2);
    EXPECT_TRUE(h.expect("Nop", 5s, -1, third.window())) << h.request("frames");
    EXPECT_TRUE(focused_is(1, 2));
    EXPECT_TRUE(answers(0, 2, second.window())) << h.request("frames");
    EXPECT_TRUE(red_at(1, 2));
}

// ------------------------------------------------------------------------------------------
// Pictures, X errors and the console.

TEST_F(TaskBarTest, MiniIconIsDrawnAtTheLeftOfItsButton) {
    testkit::TempDir dir("icon");
    std::string xpm = "/* XPM */\nstatic char *red[] = {\n\"10 10 1 1\",\n\"r c #ff0000\",\n";
    for (int i = 0; i < 10; ++i)
        xpm += std::string("\"rrrrrrrrrr\"") + (i < 9 ? ",\n" : "\n");
    xpm += "};\n";
    ASSERT_TRUE(testkit::write_file(dir.file("red.xpm"), xpm));
    App("pictured", "100x100+300+300");
    Start("*BriskTaskBarBack gray60\nStyle \"pictured\" MiniIcon \"" + dir.file("red.xpm") +
          "\"\n");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    // 3 pixels from the button's left edge, centred in its height.
    const int px = m_.AreaX() + 3, py = (m_.RowHeight - 10) / 2;
    ASSERT_TRUE(poll_until(
        [&] { return testkit::grab(dpy(), bar, px, py, 1, 1).at(0, 0) == 0xff0000u; }, 5s))
        << host_->log();
    EXPECT_EQ(testkit::grab(dpy(), bar, px + 9, py + 9, 1, 1).at(0, 0), 0xff0000u);
    EXPECT_NE(testkit::grab(dpy(), bar, px - 1, py + 5, 1, 1).at(0, 0), 0xff0000u);
    EXPECT_NE(testkit::grab(dpy(), bar, px + 10, py + 5, 1, 1).at(0, 0), 0xff0000u);
    EXPECT_NE(testkit::grab(dpy(), bar, px + 5, py - 1, 1, 1).at(0, 0), 0xff0000u);
}

// A mini icon size past anything X carries is brought within it; the title after the picture
// is still placed without overflowing, and the bar goes on.
TEST_F(TaskBarTest, WildMiniIconSizesAreKeptWithinWhatXCarries) {
    auto& h = Start("");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    const std::uint32_t w = 0x1fe00400;
    AddNamedWindow(w, "wild picture");
    // The pixmap does not exist either: X says so, and work goes on.
    h.inject(PktMiniIcon, {w, w, 0, 0x7fffffffu, 0x7fffffffu, 0xffffffffu, 0x1fe0beef, 0});
    const auto [x, y] = ButtonPoint(0, 1);
    ASSERT_TRUE(poll_until(
        [&] {
            testkit::xtest_click(dpy(), x, y, 3);
            return h.expect("Nop", 300ms, -1, w).has_value();
        },
        10s))
        << h.log();
    EXPECT_FALSE(h.module_exit(0ms).has_value()) << h.log();
}

TEST_F(TaskBarTest, XErrorsAreLoggedAndWorkGoesOn) {
    if (!console().redirected) GTEST_SKIP() << "no private console: " << console().why;
    auto& h = Start("");
    const Window bar = Bar();
    ASSERT_NE(bar, 0u);
    const std::uint32_t w = 0x1fe00200;
    AddNamedWindow(w, "broken picture");
    const auto before = console().text().size();
    // A picture whose pixmaps do not exist.
    h.inject(PktMiniIcon, {w, w, 0, 16, 16, 24, 0x1fe0dead, 0});
    ASSERT_TRUE(poll_until(
        [&] { return console().text().find("failed request", before) != std::string::npos; }, 5s));
    const std::string log = console().text().substr(before);
    EXPECT_EQ(log.rfind("*BriskTaskBar failed request: Bad", 0), 0u) << log;
    EXPECT_NE(log.find("Major opcode: 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("resource id: 0x1fe0dead\n"), std::string::npos) << log;
    const auto [x, y] = ButtonPoint(0, 1);
    testkit::xtest_click(dpy(), x, y, 3);
    EXPECT_TRUE(h.expect("Nop", 5s, -1, w));
}

TEST_F(TaskBarTest, WithoutAConsoleTheLogGoesToStandardError) {
    if (!console().redirected) GTEST_SKIP() << "no mount namespaces: " << console().why;
    // A read-only console: there, but it does not open for writing, not even for root.
    testkit::TempDir dir("noconsole");
    ASSERT_TRUE(testkit::write_file(dir.file("console"), ""));
    const auto r = testkit::run(
        {"unshare", "-m", "sh", "-c",
         "mount --bind \"$0\" /dev/console && mount -o remount,ro,bind /dev/console || exit 77;"
         " exec \"$1\"",
         dir.file("console"), testkit::bin_path("BriskTaskBar")},
        5s);
    if (r.exit_code == 77) GTEST_SKIP() << "cannot mount a read-only console: " << r.err;
    EXPECT_EQ(r.exit_code, 1);
    const std::string version = "*BriskTaskBar Version 2.2.4 should only be executed by brisk!\n";
    EXPECT_EQ(r.err, "*BriskTaskBar: cannot open console\n" + version + version);
}

} // namespace
