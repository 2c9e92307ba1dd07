// The widget kit on a real X server: resources, bevels and derived colours, the registry, event
// delivery, buttons, the line editor, sliders and colour selectors. CTest runs this binary once
// for the 24-bit screen and once for the 8-bit PseudoColor screen (KIT_TEST_SCREEN).
#include <gtest/gtest.h>
// gtest before the X headers: Xlib's None macro breaks gtest's templates.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "widgets.h"

namespace {

// The screen number for this run, 0 when the variable is unset. Screen 1 is the one expected to be
// 8 bits deep.
int TestScreen() {
    const char* s = std::getenv("KIT_TEST_SCREEN");
    return s ? std::atoi(s) : 0;
}

// Death tests re-run this binary; the child reuses the parent's server through the environment.
std::string KitDisplayName() {
    if (const char* name = std::getenv("KIT_TEST_DISPLAY")) return name;
    testkit::Xvfb& server = testkit::shared_xvfb();
    if (!server.ok()) return {};
    const std::string name = server.screen_name(TestScreen());
    setenv("KIT_TEST_DISPLAY", name.c_str(), 1);
    return name;
}

// The database says blue on green with bevel 4; the command line overrides the background and
// the bevel width.
bool EnsureKit() {
    // The kit has one global state, so the display is opened once per process. A failure is
    // remembered too, and each later test then skips without trying again.
    static bool opened = [] {
        const std::string name = KitDisplayName();
        if (name.empty()) return false;
        Display* other = XOpenDisplay(name.c_str());
        if (!other) return false;
        const char* db = "kittest.background: #0000ff\nkittest.foreground: #00ff00\n"
                         "kittest.bevelwidth: 4\n";
        // Xlib takes the database from the root window of screen 0, even when the tests run on
        // another screen, and reads it when a connection is opened. The property must therefore be
        // in place before OpenKitDisplay runs.
        XChangeProperty(other, RootWindow(other, 0), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(db),
                        static_cast<int>(std::strlen(db)));
        XCloseDisplay(other);
        // The kit keeps the argument pointers after OpenKitDisplay returns, so the string and the
        // array need static storage.
        static std::string display_arg = name;
        static const char* args[] = {
            "kittest", "-display", display_arg.c_str(), "-bg", "#ff0000", "-bw", "5", nullptr};
        OpenKitDisplay(const_cast<char**>(args), 7);
        return Kit().display != nullptr;
    }();
    return opened;
}

// Hands every event the server has for us to the widgets.
void Pump() {
    // The sync makes the server finish all earlier requests, so the events they cause are queued
    // before the loop starts. DispatchNextEvent blocks on an empty queue, hence the XPending test.
    // At least one widget must be registered, since without one it takes nothing from the queue.
    XSync(Kit().display, False);
    while (XPending(Kit().display))
        DispatchNextEvent();
}

// Turns a pixel into 0xrrggbb by keeping the high byte of each 16-bit channel. On the PseudoColor
// screen a pixel is just a colormap index, so tests compare colours through this and not the
// pixels themselves.
uint32_t Rgb(unsigned long pixel) {
    XColor c{};
    c.pixel = pixel;
    XQueryColor(Kit().display, Kit().colormap, &c);
    return (uint32_t(c.red >> 8) << 16) | (uint32_t(c.green >> 8) << 8) | (c.blue >> 8);
}

// Reads one pixel back after all drawing has reached the server. The value for a failed grab has a
// nonzero top byte, so it can't equal any 24-bit colour.
uint32_t PixelAt(Window w, int x, int y) {
    XSync(Kit().display, False);
    testkit::Image image = testkit::grab(Kit().display, w, x, y, 1, 1);
    return image.empty() ? 0xdeadbeef : image.at(0, 0);
}

// Builds an event to be handed straight to DeliverKitEvent. The server takes no part, so the
// position may lie outside the widget, which the release and slider tests use.
XEvent ButtonEvent(WinBase& widget, int type, int x, int y) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.display = Kit().display;
    e.xbutton.window = widget.window;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = 1;
    return e;
}

class Kit_ : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!EnsureKit()) GTEST_SKIP() << "no X server for the widget kit";
    }
    // A mapped top-level for the widget under test.
    WinBase& Top(int w = 200, int h = 120) {
        // The reference stays good until the next call or the end of the test. Widgets declared in
        // a test body are destroyed before this member, so children go before their parent.
        top_ = std::make_unique<WinBase>(nullptr, w, h, 0, 0);
        top_->Map();
        // Takes the mapping and first exposure events out of the way, so they don't disturb what a
        // test draws or counts later.
        Pump();
        return *top_;
    }
    std::unique_ptr<WinBase> top_;
};

using KitResources_ = Kit_;

TEST_F(KitResources_, CommandLineBeatsTheDatabase) {
    Top(); // the first widget allocates the shared colours
    // Confirms that the run really is on the screen it was started for.
    EXPECT_EQ(DefaultDepth(Kit().display, Kit().screen), TestScreen() == 1 ? 8 : 24);
    const KitResources& r = Kit().resources;
    EXPECT_EQ(r.background, "#ff0000"); // -bg over the database's background
    EXPECT_EQ(r.foreground, "#00ff00"); // from the database
    EXPECT_EQ(r.bevelwidth, "5");       // -bw over the database's bevelwidth
    // Neither the database nor the command line names a font, so this is the built-in default.
    EXPECT_EQ(r.font, "fixed");
    EXPECT_EQ(Rgb(Kit().background), 0xff0000u);
    EXPECT_EQ(Rgb(Kit().foreground), 0x00ff00u);
}

// The database rows set by EnsureKit are for another application name, so the defaults show
// through. An unknown option is passed over, and its value is skipped as well because it has no
// dash.
TEST_F(KitResources_, OptionTable) {
    const char* args[] = {"kittest", "-geom", "10x10", "-font", "6x13", "-nosuch", "x", "-fg"};
    const KitResources r =
        LoadKitResources(Kit().display, "nosuchapp", const_cast<char**>(args), 8);
    EXPECT_EQ(r.geometry, "10x10");
    EXPECT_EQ(r.font, "6x13");
    EXPECT_EQ(r.foreground, "black"); // -fg without a value is ignored
    EXPECT_EQ(r.background, "#908090");
}

TEST_F(Kit_, TopLevelDrawsTheBevelWidthFromTheCommandLine) {
    WinBase& top = Top(60, 40);
    EXPECT_EQ(top.bevel_width, 5);
    top.Redraw(true);
    // Row 20 is halfway down the 40-pixel window, away from the corners where the light and dark
    // edges meet. The right bevel is counted inwards from column 59, the last of 60.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(PixelAt(top.window, i, 20), Rgb(top.hilite)) << i;
        EXPECT_EQ(PixelAt(top.window, 59 - i, 20), Rgb(top.shadow)) << i;
    }
    EXPECT_EQ(PixelAt(top.window, 5, 20), 0xff0000u);
    // Sunken swaps the two bevel colours, so the left edge turns from light to dark.
    top.SetSunken();
    top.Redraw(true);
    EXPECT_EQ(PixelAt(top.window, 0, 20), Rgb(top.shadow));
}

TEST_F(Kit_, ShadowAndHighlightColours) {
    // For #808080 the shadow is half, 0x40, and the highlight goes halfway to white: 0x80 + 0x7f /
    // 2 = 0xbf. Each channel is treated separately, so in #20c040 the shadow halves 20, c0 and 40
    // to 10, 60 and 20.
    struct Case {
        const char* background;
        uint32_t shadow, highlight;
    } cases[] = {
        {"#000000", 0x3f3f3f, 0x7f7f7f}, // shadow lighter than black: a quarter of white
        {"#ffffff", 0x7f7f7f, 0xbfbfbf}, // highlight of white: three quarters of white
        {"#808080", 0x404040, 0xbfbfbf},
        {"#20c040", 0x106020, 0x8fdf9f},
    };
    for (const auto& c : cases) {
        const long pixel = AllocNamedColor(c.background);
        // A failure is -1, which the casts below would turn into a meaningless pixel, so the test
        // stops here.
        ASSERT_GE(pixel, 0) << c.background;
        const uint32_t shadow = Rgb(ShadowColor(static_cast<unsigned long>(pixel)));
        const uint32_t highlight = Rgb(HighlightColor(static_cast<unsigned long>(pixel)));
        // The shifts pick red, green and blue in turn. One step of tolerance is needed because the
        // kit computes in 16 bits: 0x20 read as 0x2020 gives a highlight of 0x900f, thus 0x90
        // where the table has 0x8f.
        for (int shift : {16, 8, 0}) {
            EXPECT_NEAR(int((shadow >> shift) & 0xff), int((c.shadow >> shift) & 0xff), 1)
                << c.background;
            EXPECT_NEAR(int((highlight >> shift) & 0xff), int((c.highlight >> shift) & 0xff), 1)
                << c.background;
        }
    }
    EXPECT_EQ(AllocNamedColor("no such colour"), -1);
}

// Counts what the dispatcher hands it.
class Probe : public WinBase {
  public:
    using WinBase::WinBase;
    void Draw(XEvent* event) override {
        ++draws;
        WinBase::Draw(event);
    }
    void OnResize(int w, int h, XEvent* event) override {
        ++resizes;
        WinBase::OnResize(w, h, event);
    }
    int draws = 0, resizes = 0;
};

TEST_F(Kit_, OnlyTheLastExposureDrawsAndMovesAreNotResizes) {
    WinBase& top = Top();
    Probe probe(&top, 50, 30, 10, 10);
    probe.Map();
    Pump();
    // Clearing removes the bevel without causing an exposure, so the left edge shows the
    // background until something draws again.
    XClearWindow(Kit().display, probe.window);
    probe.draws = 0;
    XEvent e{};
    e.xexpose.type = Expose;
    e.xexpose.window = probe.window;
    // The count says how many exposures are still to follow. DeliverKitEvent passes on every one,
    // so the holding back happens in WinBase::Draw, and the test must look at the pixel, not at
    // the number of calls.
    e.xexpose.count = 2;
    DeliverKitEvent(e);
    EXPECT_EQ(PixelAt(probe.window, 0, 15), 0xff0000u) << "a non-final exposure drew";
    e.xexpose.count = 0;
    DeliverKitEvent(e);
    EXPECT_EQ(PixelAt(probe.window, 0, 15), Rgb(probe.hilite));

    // A move also produces a ConfigureNotify. The dispatcher compares its size with the widget's
    // own and calls OnResize just when they differ.
    XMoveWindow(Kit().display, probe.window, 30, 40);
    Pump();
    EXPECT_EQ(probe.resizes, 0);
    XResizeWindow(Kit().display, probe.window, 70, 30);
    Pump();
    EXPECT_EQ(probe.resizes, 1);
    // The base class has to store the new size, or the next move would be taken for a resize.
    EXPECT_EQ(probe.width, 70);
}

TEST_F(Kit_, ChildrenCopyTheirParentsLook) {
    WinBase& top = Top();
    // The look is copied when a child is constructed, so the background has to be set first.
    // Setting it also gives the parent GCs of its own, while a parent left plain hands the kit's
    // shared ones on.
    top.SetBackground("#0000ff");
    WinBase child(&top, 20, 20, 5, 5);
    EXPECT_EQ(Rgb(child.background), 0x0000ffu);
    EXPECT_EQ(child.bevel_width, 5);
    EXPECT_EQ(child.toplevel, &top);
    EXPECT_NE(child.hilite_gc, Kit().hilite_gc); // a copy of the parent's own GC
    WinBase plain(nullptr, 20, 20, 0, 0);
    WinBase plain_child(&plain, 10, 10, 0, 0);
    EXPECT_EQ(plain_child.hilite_gc, Kit().hilite_gc);
}

TEST_F(Kit_, CloseRequestRunsTheCallback) {
    WinBase& top = Top();
    WinBase child(&top, 20, 20, 5, 5);
    int closed = 0;
    // A call with some other widget adds nothing, so the count of 1 also proves that the addressed
    // child was passed.
    child.SetCloseCallback([&](WinBase* w) { closed += w == &child; });
    // Requests from two connections have no fixed order. This sync makes the child's window exist
    // on the server before the other client sends to it, and the sync on wm puts the message in
    // place before Pump looks for it.
    XSync(Kit().display, False);
    testkit::XConnection wm(XOpenDisplay(KitDisplayName().c_str()));
    testkit::send_delete_window(wm, child.window);
    XSync(wm, False);
    Pump();
    EXPECT_EQ(closed, 1);
}

using KitDeathTest = Kit_;

TEST_F(KitDeathTest, CloseRequestWithoutCallbackEnds) {
    // In this style the child starts the binary afresh and opens its own connection, instead of
    // sharing the parent's socket after a fork. The dispatch loop has no end of its own: the exit
    // with 0 comes from DeliverKitEvent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WinBase& top = Top();
            WinBase child(&top, 20, 20, 5, 5);
            XSync(Kit().display, False);
            // From another client, as the window manager would send it.
            testkit::XConnection wm(XOpenDisplay(KitDisplayName().c_str()));
            testkit::send_delete_window(wm, child.window);
            XSync(wm, False);
            for (;;)
                DispatchNextEvent();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(KitDeathTest, TheHundredAndFirstWindowIsTooMany) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The registry is first filled to exactly 100, counting whatever is already there, so the next
    // widget is the one that fails. Death tests match standard error alone, hence the redirection,
    // and exit(-1) reaches the parent as 255.
    EXPECT_EXIT(
        {
            dup2(2, 1); // the message goes to standard output
            std::vector<std::unique_ptr<WinBase>> widgets;
            const int room = 100 - KitWindowsInUse();
            for (int i = 0; i < room; ++i)
                widgets.push_back(std::make_unique<WinBase>(nullptr, 10, 10, 0, 0));
            std::fprintf(stderr, "full at %d\n", KitWindowsInUse());
            widgets.push_back(std::make_unique<WinBase>(nullptr, 10, 10, 0, 0));
        },
        ::testing::ExitedWithCode(255), "full at 100.*Too many windows");
}

TEST_F(Kit_, RegistryForgetsDestroyedWidgets) {
    const int before = KitWindowsInUse();
    {
        // A text widget takes two registry entries that lead to the same object. Both must be
        // released with it, or later lookups would return a dangling pointer.
        WinText text(nullptr, 50, 20, 0, 0, "x");
        EXPECT_EQ(KitWindowsInUse(), before + 2); // its window and the inner one
        EXPECT_EQ(FindKitWidget(text.inner), &text);
    }
    EXPECT_EQ(KitWindowsInUse(), before);
}

TEST_F(Kit_, HandlerTablesTakeOnlySelectableDescriptors) {
    // A result of 1 means refused and 0 means taken. Setting a bit for a negative descriptor or
    // one from FD_SETSIZE upwards would write outside the fd_set.
    EXPECT_EQ(AddWriteHandler(-1, [](int) {}), 1);
    EXPECT_EQ(AddWriteHandler(FD_SETSIZE, [](int) {}), 1);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Needed for the dispatch below: with no widget registered, DispatchNextEvent returns at once
    // and no handler is served.
    WinBase& top = Top();
    int served = 0;
    // The handler makes the X event that lets the wait return.
    ASSERT_EQ(AddReadHandler(pipe_fds[0],
                             [&](int d) {
                                 char c;
                                 served += read(d, &c, 1) == 1;
                                 // Asking for exposures makes the server send an Expose. The wait
                                 // ends on X events alone, so serving the pipe would not be enough
                                 // to bring DispatchNextEvent back.
                                 XClearArea(Kit().display, top.window, 0, 0, 1, 1, True);
                             }),
              0);
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    DispatchNextEvent();
    Pump();
    EXPECT_EQ(served, 1);
    // The write end stays open: a pipe at its end would be readable for ever.
}

// Buttons

struct ButtonCase {
    // The press is always at x = 10; just the release position varies. The callbacks field lists
    // the raised values the callback should receive, in order, and is empty when it should not
    // run.
    bool momentary;
    int release_x;
    std::vector<int> callbacks;
    bool raised_after;
};

TEST_F(Kit_, ButtonClicks) {
    const ButtonCase cases[] = {
        {false, 10, {0}, false},                        // a toggle stays pressed
        {false, -1, {}, true},                          // released outside: nothing happened
        {false, 91, {}, true},   {true, 10, {1}, true}, // momentary: always raised again
        {true, 200, {}, true},
    };
    WinBase& top = Top();
    // The button is 90 wide, so releases at -1, 91 and 200 fall outside and cancel the click.
    // Inside, the callback gets the state after the release: 0 for a toggle that stays down, 1 for
    // a momentary button that has come up again.
    for (const auto& c : cases) {
        WinButton button(&top, 90, 20, 5, 5, "Click");
        button.SetMomentary(c.momentary);
        std::vector<int> seen;
        button.SetCallback([&](int raised, WinButton*) { seen.push_back(raised); });
        XEvent press = ButtonEvent(button, ButtonPress, 10, 10);
        DeliverKitEvent(press);
        EXPECT_FALSE(button.raised);
        XEvent release = ButtonEvent(button, ButtonRelease, c.release_x, 10);
        DeliverKitEvent(release);
        EXPECT_EQ(seen, c.callbacks) << c.momentary << " " << c.release_x;
        EXPECT_EQ(button.raised, c.raised_after) << c.momentary << " " << c.release_x;
    }
}

TEST_F(Kit_, ToggleTwiceCallsBackWithZeroThenOne) {
    WinBase& top = Top();
    WinButton button(&top, 90, 20, 5, 5, "Toggle");
    button.Map();
    std::vector<int> seen;
    button.SetCallback([&](int raised, WinButton*) { seen.push_back(raised); });
    // These clicks go through the server to the inner window, whose registry entry leads back to
    // the button. The second click starts from the pressed state, so it ends raised and reports 1.
    for (int i = 0; i < 2; ++i)
        testkit::send_button(Kit().display, button.inner, 5, 5, 1);
    Pump();
    EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST_F(Kit_, RadioButtonIndicatorAndLabel) {
    WinBase& top = Top();
    WinRadioButton radio(&top, 80, 20, 5, 5, "On");
    radio.SetBevelWidth(2);
    radio.Map();
    Pump();
    EXPECT_EQ(radio.indicator_size, 10);
    XWindowAttributes a{};
    XGetWindowAttributes(Kit().display, radio.inner, &a);
    // The label's window starts to the right of the indicator and runs to the widget's edge: 14 +
    // 66 = 80.
    EXPECT_EQ(a.x, 14);
    EXPECT_EQ(a.width, 66);
    radio.Redraw(true);
    // c = (20 - 10) / 2 - 1 = 4: the indicator's top line is hilite while raised.
    EXPECT_EQ(PixelAt(radio.window, 5, 4), Rgb(radio.hilite));
    EXPECT_EQ(PixelAt(radio.window, 9, 10), Rgb(radio.shadow));
    radio.SetSunken();
    radio.Redraw(true);
    EXPECT_EQ(PixelAt(radio.window, 5, 4), Rgb(radio.shadow));
}

// The line editor

XEvent KeyEvent(WinBase& widget, KeySym sym, unsigned state = 0) {
    XEvent e{};
    e.xkey.type = KeyPress;
    e.xkey.display = Kit().display;
    e.xkey.window = widget.window;
    e.xkey.state = state;
    // An event carries a keycode, not a symbol, so the server's keymap is searched. The result is
    // 0 when no key has the symbol, which LineEditorKeys tests for before it builds the event.
    e.xkey.keycode = XKeysymToKeycode(Kit().display, sym);
    return e;
}

struct Key {
    KeySym sym;
    unsigned state = 0;
};

// For printable ASCII the keysym equals the character code, so a cast is enough. No Shift is set,
// so use characters their key gives unshifted; a capital would arrive in lower case.
std::vector<Key> Typed(const char* text) {
    std::vector<Key> keys;
    for (const char* p = text; *p; ++p)
        keys.push_back({static_cast<KeySym>(*p)});
    return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Kit_, LineEditorKeys) {
    const Key ctrl_a{XK_a, ControlMask}, ctrl_b{XK_b, ControlMask}, ctrl_d{XK_d, ControlMask},
        ctrl_e{XK_e, ControlMask}, ctrl_f{XK_f, ControlMask}, ctrl_k{XK_k, ControlMask};
    // The cursor is an index between characters. Typing abc and pressing Ctrl-B twice moves it
    // from 3 to 1, and x inserted there gives axbc with the cursor at 2. Delete removes the
    // character before the cursor, just as BackSpace does.
    struct Case {
        std::vector<Key> keys;
        const char* text;
        int cursor;
    } cases[] = {
        {Typed("3x3"), "3x3", 3},
        {Typed("abc") + std::vector<Key>{ctrl_b, ctrl_b} + Typed("x"), "axbc", 2},
        {Typed("abc") + std::vector<Key>{{XK_BackSpace}}, "ab", 2},
        {Typed("abc") + std::vector<Key>{ctrl_a, {XK_BackSpace}}, "abc", 0},
        {Typed("abc") + std::vector<Key>{ctrl_a, ctrl_d}, "bc", 0},
        {Typed("abc") + std::vector<Key>{ctrl_d}, "abc", 3}, // nothing under the cursor
        {Typed("abcd") + std::vector<Key>{ctrl_a, ctrl_f, ctrl_k}, "a", 1},
        {Typed("ab") + std::vector<Key>{ctrl_a, ctrl_e}, "ab", 2},
        {Typed("ab") + std::vector<Key>{ctrl_f}, "ab", 2},
        {Typed("ab") + std::vector<Key>{{XK_Delete}}, "a", 1},
        {std::vector<Key>{{XK_a, Mod1Mask}}, "", 0}, // high-bit bytes are not text
        {std::vector<Key>{{XK_Left}}, "[D", 2},      // escape dropped, the rest inserted
        {std::vector<Key>{{XK_F1}}, "[11~", 4},
        {std::vector<Key>{{XK_Home}}, "[H", 2},
        {std::vector<Key>{{XK_KP_Add}, {XK_KP_Subtract}, {XK_KP_Multiply}, {XK_KP_Divide}}, "+-*/",
         4},
        {Typed("ab") + std::vector<Key>{{XK_Return}}, "ab", 2},
    };
    WinBase& top = Top();
    for (const auto& c : cases) {
        WinInput input(&top, 100, 20, 5, 5, nullptr);
        int entered = 0;
        // Counts a call only if both the length and the text are right, so the Return case proves
        // the arguments as well as the call.
        input.SetEnterCallback(
            [&](int n, const char* t) { entered += n == 2 && !strcmp(t, "ab"); });
        std::string keys;
        for (const Key& k : c.keys) {
            if (XKeysymToKeycode(Kit().display, k.sym) == 0) GTEST_SKIP() << "keymap lacks a key";
            XEvent e = KeyEvent(input, k.sym, k.state);
            // Called directly, so neither the input focus nor the mapping of the window matters.
            input.OnKeyPress(&e);
            keys += XKeysymToString(k.sym) + std::string(" ");
        }
        EXPECT_STREQ(input.GetText(), c.text) << keys;
        EXPECT_EQ(input.cursor, c.cursor) << keys;
        EXPECT_EQ(input.length, static_cast<int>(std::strlen(c.text))) << keys;
        if (c.keys.back().sym == XK_Return) {
            EXPECT_EQ(entered, 1);
        }
    }
}

TEST_F(Kit_, InputGrowsAndScrollsToKeepTheCursorVisible) {
    WinBase& top = Top();
    WinInput input(&top, 40, 20, 5, 5, nullptr);
    input.SetBevelWidth(2);
    input.Map();
    const int b = input.bevel_width;
    // The letter keysyms are consecutive, so the remainder walks from a to z. In a 40-pixel field,
    // 150 of them overflow both the visible width and the initial buffer.
    for (int i = 0; i < 150; ++i) {
        XEvent e = KeyEvent(input, XK_a + i % 26);
        input.OnKeyPress(&e);
    }
    EXPECT_EQ(input.length, 150);
    // 150 characters and the terminating null need 151 bytes.
    EXPECT_GT(input.capacity, 151);
    // cw is the width of the text before the cursor and text_x is where the text starts, which
    // turns negative once it has scrolled left. Their sum is the cursor's place in the window: 40
    // - 2 - 4 = 34.
    const int cw = XTextWidth(input.font, input.GetText(), input.cursor);
    EXPECT_LT(input.text_x, 0);
    EXPECT_EQ(cw + input.text_x, input.width - b - 4); // the cursor at the right edge
    XEvent home = KeyEvent(input, XK_a, ControlMask);
    input.OnKeyPress(&home);
    EXPECT_EQ(input.text_x, b + 4);
    input.SetText("");
    EXPECT_STREQ(input.GetText(), "");
    EXPECT_EQ(input.cursor, 0);
}

// With text present, Ctrl-D at the end does nothing; in an empty field it ends the program with
// status 0. The exit with 3 is reached only if OnKeyPress returns, so the two outcomes can't be
// confused.
TEST_F(KitDeathTest, CtrlDInAnEmptyInputEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WinBase& top = Top();
            WinInput input(&top, 40, 20, 5, 5, nullptr);
            XEvent e = KeyEvent(input, XK_d, ControlMask);
            input.OnKeyPress(&e);
            std::fprintf(stderr, "still here\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Sliders and colour selectors

TEST_F(Kit_, SliderMapsThePointerOntoItsRange) {
    WinBase& top = Top();
    WinSlider slider(&top, 65, 20, 5, 5, 0, 100, 50);
    slider.SetBevelWidth(0);
    EXPECT_EQ(slider.GrooveStart(), 6);
    EXPECT_EQ(slider.GrooveEnd(), 58);
    // Positions beyond the groove are clamped to the ends of the range. At 32 the distance from 6
    // is 26, which would give 50; the expected 49.038 is 25.5 / 52 of the range, where 52 is 58 -
    // 6.
    struct Case {
        int x;
        float value;
    } cases[] = {{0, 0}, {6, 0}, {59, 100}, {64, 100}, {32, 49.038f}};
    std::vector<float> reported;
    slider.SetCallback([&](float v, WinSlider*) { reported.push_back(v); });
    for (const auto& c : cases) {
        XEvent press = ButtonEvent(slider, ButtonPress, c.x, 10);
        DeliverKitEvent(press);
        EXPECT_NEAR(slider.value, c.value, 0.01) << c.x;
    }
    // Every press reports, even one that leaves the value alone: x = 0 and x = 6 both give 0.
    EXPECT_EQ(reported.size(), std::size(cases));
    slider.Map();
    // Value 0 moves the knob to the left end, so that column 30 shows nothing but the groove.
    slider.SetValue(0);
    slider.Redraw(true);
    // The groove's upper line is shadow, its lower one hilite; the knob sits at the left end.
    EXPECT_EQ(PixelAt(slider.window, 30, 20 - 15), Rgb(slider.shadow));
    EXPECT_EQ(PixelAt(slider.window, 30, 20 - 11), Rgb(slider.hilite));
    EXPECT_EQ(PixelAt(slider.window, slider.KnobX(), 10), Rgb(slider.shadow));
}

TEST_F(Kit_, ColourSelectorGeometryAndSwatch) {
    WinBase& top = Top(200, 100);
    // Held by pointer so that it can be destroyed before the last Pump. Events still queued for
    // its windows must then find no widget and be dropped.
    auto selector = std::make_unique<WinColorSelector>(&top, 140, 70, 5, 5);
    selector->SetBevelWidth(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(selector->sliders[i]->width, 65);
        EXPECT_EQ(selector->sliders[i]->height, 20);
        EXPECT_EQ(selector->sliders[i]->x, 5);
        EXPECT_EQ(selector->sliders[i]->y, 5 + 25 * i);
        EXPECT_EQ(selector->sliders[i]->value, 32000);
    }
    EXPECT_EQ(selector->swatch->width, 50);
    EXPECT_EQ(selector->swatch->height, 50);
    EXPECT_EQ(selector->swatch->x, 80);
    EXPECT_EQ(selector->swatch->y, 10);

    int calls = 0;
    float last[3] = {};
    selector->SetCallback([&](float r, float g, float b) {
        ++calls;
        last[0] = r, last[1] = g, last[2] = b;
    });
    top.Map();
    selector->SetColor(65535, 0, 32768);
    // Setting a colour reports three times, so a callback can see intermediate mixtures; just the
    // last call is checked for the final values.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(last[0], 65535);
    EXPECT_EQ(last[2], 32768);
    EXPECT_EQ(selector->sliders[0]->value, 65535);
    // The swatch shows the high bytes: 65535, 0 and 32768 become ff, 00 and 80.
    EXPECT_EQ(PixelAt(selector->swatch->window, 25, 25), 0xff0080u);

    // Dragging the green slider to its right end changes the swatch at once.
    XEvent press = ButtonEvent(*selector->sliders[1], ButtonPress, 64, 10);
    DeliverKitEvent(press);
    EXPECT_EQ(last[1], 65535);
    EXPECT_EQ(PixelAt(selector->swatch->window, 25, 25), 0xffff80u);
    selector.reset();
    Pump();
}

TEST_F(KitDeathTest, FullColormapGivesTheSelectorAMapOfItsOwn) {
    if (DefaultVisual(Kit().display, Kit().screen)->c_class != PseudoColor)
        GTEST_SKIP() << "only a PseudoColor screen has writable cells to run out of";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The other client must stay connected, since its cells are freed when it leaves. The grabbed
    // point is the middle of the swatch as seen from the top-level: 5 + 80 + 25 = 110 across and 5
    // + 10 + 25 = 40 down.
    EXPECT_EXIT(
        {
            WinBase& top = Top(200, 100);
            // Another client takes every free cell of the default colormap.
            testkit::XConnection hog(XOpenDisplay(KitDisplayName().c_str()));
            const Colormap shared = DefaultColormap(hog.get(), DefaultScreen(hog.get()));
            unsigned long cell = 0;
            while (XAllocColorCells(hog, shared, False, nullptr, 0, &cell, 1)) {
            }
            XSync(hog, False);
            WinColorSelector selector(&top, 140, 70, 5, 5);
            selector.SetColor(65535, 0, 0);
            XWindowAttributes a{};
            XGetWindowAttributes(Kit().display, top.window, &a);
            XSync(Kit().display, False);
            const testkit::Image image = testkit::grab(Kit().display, top.window, 110, 40, 1, 1);
            std::fprintf(stderr, "own map %d, swatch %06x\n",
                         a.colormap == Kit().colormap && Kit().colormap != shared,
                         image.empty() ? 0u : image.at(0, 0));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Couldn't alloc r/w color cell. Trying new map\n.*own map 1, swatch ff0000");
}

} // namespace
