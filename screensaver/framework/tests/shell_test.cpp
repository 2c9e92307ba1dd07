// The display shell end to end: the test display runs as a child of the test under the test
// kit's Xvfb, and the test looks at its windows, output and exit status.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cstdlib>
#include <cstdio>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Launches the test display with various options and checks it from outside, as a user or a window
// manager would meet it. start() runs the child, waits until it reports that it has drawn, and
// reads the window id and size from its output; the tests then send events to that window, grab
// its pixels or query its attributes over a connection of their own. This colour is what a drawn
// window is recognised by. Tests that draw on a root window paint it black again at the end,
// because all of them share one X server.
constexpr uint32_t kOrange = 0xff8000;

// Kept apart from the option list because the error line for an unknown option is printed between
// the two.
const std::string kUsageHead = "TestDisplay: from the Nocturne 1.0 distribution (21-Dec-2026.)\n"
                               "             http://nocturne.example.org/\n\n";
const std::string kUsageOptions = "Options include: -root, -window, -mono, -install, -noinstall, \n"
                                  "\t\t -visual <arg>, -window-id <arg>, -delay <arg>, \n"
                                  "\t\t -test-mode <arg>, -foreground <arg>, -verbose.\n";

// The connection is opened in SetUp and not as a plain member, since it can be made just after the
// server is known to run. After a skip dpy_ stays null, so dpy() is for test bodies and the
// helpers they call.
class Shell : public testing::Test {
  protected:
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "Xvfb could not be started";
        dpy_ = std::make_unique<XConnection>();
        ASSERT_NE(dpy_->get(), nullptr);
    }
    Display* dpy() { return dpy_->get(); }

    // Starts the test display and waits until it has drawn; returns its window.
    Window start(Child& child, std::vector<std::string> args, const std::string& until = "drawn\n",
                 const ChildOptions& options = {}) {
        args.insert(args.begin(), bin_path("ssfw_testdisplay"));
        // The child is assigned to the caller's object, so it goes on running after start()
        // returns and ends with the test's own variable.
        child = Child(args, options);
        EXPECT_TRUE(child.wait_for_output(until, 20s)) << child.stderr_text();
        std::string out = child.stdout_text();
        // Expects a line such as "window 0x400001 600x480". All three values must be read, or the
        // result is 0, which is no valid window id; tests check for that before using it. The size
        // goes to width_ and height_.
        size_t at = out.find("window 0x");
        unsigned long id = 0;
        if (at == std::string::npos ||
            sscanf(out.c_str() + at, "window 0x%lx %dx%d", &id, &width_, &height_) != 3)
            return 0;
        return static_cast<Window>(id);
    }

    // Makes a black window for the child to draw into and returns once it is viewable or 5 s have
    // passed. The caller destroys it.
    Window fixture_window(int width, int height, int screen = 0) {
        Window w = XCreateSimpleWindow(dpy(), RootWindow(dpy(), screen), 20, 20, width, height, 0,
                                       0, BlackPixel(dpy(), screen));
        XMapWindow(dpy(), w);
        XSync(dpy(), False);
        poll_until([&] { return is_viewable(dpy(), w); }, 5s);
        return w;
    }

    // Share of the window's pixels that have the colour.
    double share_of(Window w, uint32_t colour) {
        Image image = grab(dpy(), w);
        // A window that could not be grabbed counts as not drawn, which also avoids dividing by
        // zero.
        if (image.empty()) return 0;
        size_t n = 0;
        for (uint32_t p : image.pixels)
            n += (p & 0xffffff) == colour;
        return static_cast<double>(n) / image.pixels.size();
    }

    std::unique_ptr<XConnection> dpy_;
    // The size reported by the child that start() launched last.
    int width_ = 0, height_ = 0;
};

TEST_F(Shell, UsageTexts) {
    RunResult help = run({bin_path("ssfw_testdisplay"), "-help"}, 20s);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, kUsageHead + kUsageOptions);
    // The known option and its value come first, to show that "5" is taken as an argument and the
    // complaint names just "-bogus".
    RunResult bogus = run({bin_path("ssfw_testdisplay"), "-delay", "5", "-bogus"}, 20s);
    EXPECT_EQ(bogus.exit_code, 1);
    EXPECT_EQ(bogus.err, kUsageHead + "Unrecognised option: -bogus\n" + kUsageOptions);
}

TEST_F(Shell, QuitKeysAndDeleteMessageEndWithStatusZero) {
    struct Case {
        const char* name;
        unsigned long keysym;
        // Modifiers held during the key press. A capital Q is sent as the q key with Shift, the
        // way a keyboard does it.
        unsigned state;
        bool delete_message;
    } cases[] = {
        {"q", XK_q, 0, false},
        {"Q", XK_q, ShiftMask, false},
        {"Escape", XK_Escape, 0, false},
        {"Ctrl-C", XK_c, ControlMask, false},
        {"WM_DELETE_WINDOW", 0, 0, true},
    };
    // Each case ends its child, so each needs a new one.
    for (const Case& c : cases) {
        Child child;
        Window w = start(child, {});
        ASSERT_NE(w, 0u) << c.name;
        if (c.delete_message)
            send_delete_window(dpy(), w);
        else
            send_key(dpy(), w, c.keysym, c.state);
        // An empty optional is not equal to 0 either, so the check demands a real exit with status
        // 0.
        EXPECT_EQ(child.wait_exit(10s), std::optional<int>(0)) << c.name << child.stderr_text();
    }
}

TEST_F(Shell, ModifierKeysAreIgnoredOtherKeysAndButtonsRingTheBell) {
    Child child;
    Window w = start(child, {});
    ASSERT_NE(w, 0u);
    // Created before the first key is sent, so that no bell can be missed.
    BellWatcher bells(dpy());
    send_key(dpy(), w, XK_Shift_L);
    send_key(dpy(), w, XK_Control_R);
    send_key(dpy(), w, XK_a);
    ASSERT_TRUE(bells.wait_for(1, 5s));
    send_button(dpy(), w, 10, 10, 1);
    ASSERT_TRUE(bells.wait_for(2, 5s));
    // Another round trip through the display: still exactly two bells, and it still runs.
    send_key(dpy(), w, XK_Shift_R);
    send_key(dpy(), w, XK_b);
    ASSERT_TRUE(bells.wait_for(3, 5s));
    // One bell each for a, the button and b. Had one of the three modifier keys rung as well, its
    // bell would have come before the last one and the count would be higher.
    EXPECT_EQ(bells.count(), 3);
    EXPECT_TRUE(child.running());
}

TEST_F(Shell, UnknownClientMessagesAreReportedAndSurvived) {
    Child child;
    Window w = start(child, {});
    ASSERT_NE(w, 0u);
    // Sends the window a client message whose first data item is `first`; for WM_PROTOCOLS that
    // item names the protocol.
    auto send = [&](Atom type, long first) {
        XClientMessageEvent ev{};
        ev.type = ClientMessage;
        ev.window = w;
        ev.message_type = type;
        ev.format = 32;
        ev.data.l[0] = first;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events it selected.
        XSendEvent(dpy(), w, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
        XFlush(dpy());
    };
    send(XInternAtom(dpy(), "FROBNICATE", False), 0);
    send(XInternAtom(dpy(), "WM_PROTOCOLS", False),
         static_cast<long>(XInternAtom(dpy(), "WM_TAKE_FOCUS", False)));
    // Asking the server for the name of such an atom raises an X error, which would end a client
    // that does not handle it. The child must print (null) and go on.
    send(XInternAtom(dpy(), "WM_PROTOCOLS", False), 0x1ffffff0); // an atom that does not exist
    EXPECT_TRUE(child.wait_for_output(
        "ssfw_testdisplay: unknown ClientMessage FROBNICATE received!\n"
        "ssfw_testdisplay: unknown ClientMessage WM_PROTOCOLS[WM_TAKE_FOCUS] received!\n"
        "ssfw_testdisplay: unknown ClientMessage WM_PROTOCOLS[(null)] received!\n",
        10s, true))
        << child.stderr_text();
    EXPECT_TRUE(child.running());
}

TEST_F(Shell, NewWindowSizes) {
    // A geometry that gives just a position must leave the default size of 600x480 as it is.
    struct Case {
        std::vector<std::string> args;
        int width, height;
    } cases[] = {
        {{}, 600, 480},
        {{"-xrm", "*geometry: +30+40"}, 600, 480},
        {{"-geometry", "800x500"}, 800, 500},
    };
    for (const Case& c : cases) {
        Child child;
        Window w = start(child, c.args);
        ASSERT_NE(w, 0u);
        // The size is checked twice: as the child reported it and, below, as the server knows it.
        EXPECT_EQ(width_, c.width);
        EXPECT_EQ(height_, c.height);
        XWindowAttributes a{};
        XGetWindowAttributes(dpy(), w, &a);
        EXPECT_EQ(a.width, c.width);
        EXPECT_EQ(a.height, c.height);
        // Polled because the child's message can arrive before its drawing is visible.
        EXPECT_TRUE(poll_until([&] { return share_of(w, kOrange) > 0.9; }, 5s));
        // The window offers the delete protocol and carries the banner as its title.
        Atom* protocols = nullptr;
        int n = 0;
        ASSERT_TRUE(XGetWMProtocols(dpy(), w, &protocols, &n));
        ASSERT_EQ(n, 1);
        EXPECT_EQ(protocols[0], XInternAtom(dpy(), "WM_DELETE_WINDOW", False));
        // XGetWMProtocols allocates the list and leaves it to the caller to free, as XFetchName
        // does with the title.
        XFree(protocols);
        char* title = nullptr;
        XFetchName(dpy(), w, &title);
        ASSERT_NE(title, nullptr);
        EXPECT_STREQ(title, "TestDisplay: from the Nocturne 1.0 distribution (21-Dec-2026.)");
        XFree(title);
    }
}

TEST_F(Shell, NewWindowOnAnotherVisualOrWithItsOwnColormap) {
    Child child;
    Window w = start(child, {"-visual", "DirectColor"});
    ASSERT_NE(w, 0u);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy(), w, &a);
    EXPECT_EQ(a.visual->c_class, DirectColor);
    // A window on another visual cannot use the default colormap, since a colormap belongs to one
    // visual.
    EXPECT_NE(a.colormap, DefaultColormap(dpy(), 0));
    EXPECT_TRUE(poll_until([&] { return share_of(w, kOrange) > 0.9; }, 5s));
    child.kill_and_wait();

    ChildOptions on_screen_1;
    on_screen_1.env["DISPLAY"] = shared_xvfb().screen_name(1);
    XConnection second(1);
    for (bool install : {false, true}) {
        Child eight_bit;
        std::vector<std::string> args;
        if (install) args.push_back("-install");
        w = start(eight_bit, args, "drawn\n", on_screen_1);
        ASSERT_NE(w, 0u);
        // Asked through the connection to screen 1, because Visual pointers belong to one
        // connection and could not be compared with those of another.
        XGetWindowAttributes(second.get(), w, &a);
        EXPECT_EQ(a.visual, DefaultVisual(second.get(), 1));
        // The window has a colormap of its own exactly when -install was given.
        EXPECT_EQ(a.colormap != DefaultColormap(second.get(), 1), install);
    }
}

TEST_F(Shell, WindowIdInHexAndDecimalDrawsIntoThatWindowOnly) {
    Window fixture = fixture_window(300, 200);
    char hex[32], decimal[32];
    snprintf(hex, sizeof hex, "0x%lx", fixture);
    // The leading blank is deliberate: the option has to accept it.
    snprintf(decimal, sizeof decimal, " %lu", fixture);
    // The last case shows that a window id takes precedence over -root.
    for (std::vector<std::string> args : {std::vector<std::string>{"-window-id", hex},
                                          {"-window-id", decimal},
                                          {"-root", "-window-id", hex}}) {
        // The previous round left the window orange, which would satisfy the check before the new
        // child has drawn anything.
        XSetWindowBackground(dpy(), fixture, BlackPixel(dpy(), 0));
        XClearWindow(dpy(), fixture);
        XSync(dpy(), False);
        // Counted before the start, so that a window opened by mistake shows up as one more.
        size_t toplevels = mapped_toplevels(dpy(), 0).size();
        Child child;
        Window w = start(child, args);
        EXPECT_EQ(w, fixture) << args[0] << " " << args[1];
        EXPECT_EQ(width_, 300);
        EXPECT_TRUE(poll_until([&] { return share_of(fixture, kOrange) > 0.9; }, 5s));
        EXPECT_EQ(mapped_toplevels(dpy(), 0).size(), toplevels);
        child.kill_and_wait();
    }
    XDestroyWindow(dpy(), fixture);
    XSync(dpy(), False);
}

TEST_F(Shell, WindowIdThatIsNoNumberFallsBackToANewWindow) {
    Child child;
    Window w = start(child, {"-window-id", "12abc"});
    EXPECT_NE(w, 0u);
    EXPECT_EQ(width_, 600);
    EXPECT_NE(
        child.stderr_text().find("ssfw_testdisplay: windowID must be an integer, not 12abc.\n"),
        std::string::npos);
}

TEST_F(Shell, WindowIdOfNoWindowIsAnXErrorThatEndsTheProgram) {
    // The id names no window, so the server answers the first request for it with BadWindow. The
    // program has to report that and stop, not open a window of its own.
    RunResult r = run({bin_path("ssfw_testdisplay"), "-window-id", "0x1fffff0"}, 20s);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("X error in ssfw_testdisplay:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("BadWindow"), std::string::npos) << r.err;
}

TEST_F(Shell, ForeignWindowVisualWarnings) {
    Window fixture = fixture_window(100, 100);
    char hex[32];
    snprintf(hex, sizeof hex, "0x%lx", fixture);
    Child child;
    start(child, {"-window-id", hex, "-visual", "DirectColor"});
    unsigned default_visual = static_cast<unsigned>(XVisualIDFromVisual(DefaultVisual(dpy(), 0)));
    char expected[256];
    // The visual is quoted in lower case, the window id just as it was given.
    snprintf(expected, sizeof expected,
             "ssfw_testdisplay: ignoring `-visual directcolor' because of `-window-id %s'.\n"
             "ssfw_testdisplay: using window %s's visual 0x%x.\n",
             hex, hex, default_visual);
    // Compared as a whole, so any further warning would fail the test too.
    EXPECT_EQ(child.stderr_text(), expected);
    child.kill_and_wait();
    XDestroyWindow(dpy(), fixture);
    XSync(dpy(), False);

    // On the 8-bit screen the root's colormap has writable cells: -install cannot apply.
    Child root_child;
    ChildOptions on_screen_1;
    on_screen_1.env["DISPLAY"] = shared_xvfb().screen_name(1);
    start(root_child, {"-root", "-install", "-delay", "100000"}, "drawn\n", on_screen_1);
    XConnection second(1);
    snprintf(expected, sizeof expected,
             "ssfw_testdisplay: ignoring `-install' because of `-root'.\n"
             "ssfw_testdisplay: using root window's colormap 0x%x.\n",
             static_cast<unsigned>(DefaultColormap(second.get(), 1)));
    EXPECT_EQ(root_child.stderr_text(), expected);
    root_child.kill_and_wait();
    // The child painted the root of screen 1, so that root has to be cleaned over the connection
    // to that screen.
    XSetWindowBackground(second.get(), RootWindow(second.get(), 1), BlackPixel(second.get(), 1));
    XClearWindow(second.get(), RootWindow(second.get(), 1));
    XSync(second.get(), False);
}

TEST_F(Shell, RootDrawsOnTheVirtualRootOnly) {
    Display* d = dpy();
    Window root = DefaultRootWindow(d);
    Window vroot = XCreateSimpleWindow(d, root, 100, 100, 400, 300, 0, 0, BlackPixel(d, 0));
    Atom vroot_atom = XInternAtom(d, "__SWM_VROOT", False);
    // A virtual root is marked by this property, which holds the window's own id. Xlib takes
    // format 32 data as an array of long, which is the size of a Window.
    XChangeProperty(d, vroot, vroot_atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&vroot), 1);
    XMapWindow(d, vroot);
    // The root starts out black, so any drawing outside the virtual root can be seen.
    XSetWindowBackground(d, root, BlackPixel(d, 0));
    XClearWindow(d, root);
    XSync(d, False);
    ASSERT_TRUE(poll_until([&] { return is_viewable(d, vroot); }, 5s));
    {
        // The block ends this child's life before the virtual root it draws on is destroyed.
        Child child;
        Window w = start(child, {"-root"});
        EXPECT_EQ(w, vroot);
        EXPECT_TRUE(poll_until([&] { return share_of(vroot, kOrange) > 0.9; }, 5s));
        // The virtual root covers 100 to 500 across and 100 to 400 down, so an area starting at
        // (600, 500) lies clear of it and must still be plain black.
        Image outside = grab(d, root, 600, 500, 200, 200);
        EXPECT_EQ(count_colours(outside), 1u);
        EXPECT_EQ(outside.at(0, 0) & 0xffffff, 0u);
    }
    XDestroyWindow(d, vroot);
    XSync(d, False);
    {
        // Without a virtual root the real root is drawn on.
        Child child;
        // The marked window is gone, so the same option now has to choose the real root, and the
        // area that stayed black before turns orange.
        Window w = start(child, {"-root"});
        EXPECT_EQ(w, root);
        EXPECT_TRUE(poll_until(
            [&] { return (grab(d, root, 600, 500, 10, 10).at(5, 5) & 0xffffff) == kOrange; }, 5s));
    }
    XSetWindowBackground(d, root, BlackPixel(d, 0));
    XClearWindow(d, root);
    XSync(d, False);
}

} // namespace
