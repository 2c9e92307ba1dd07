// The stand-in daemon and its control program against the test kit's Xvfb.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Each test has its own connection, log directory and daemon, but the X server is shared, so
// whatever a test leaves on it meets the next one. dpy_ stays null when SetUp() skips.
class Nocturne : public testing::Test {
  protected:
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "Xvfb could not be started";
        dpy_ = std::make_unique<XConnection>();
        options_.env["NOCTURNE_LOG"] = dir_.file("log");
        std::string bin = bin_path("nocturne");
        bin = bin.substr(0, bin.rfind('/'));
        // The directory of the built programs goes in front of PATH, so that the daemon finds a
        // program given by its bare name, such as ssfw_testdisplay in the -xrm lines below.
        options_.env["PATH"] = bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    }
    void TearDown() override {
        // TearDown() also runs after a skip in SetUp() and after tests that ended the daemon
        // themselves, hence both checks. A daemon left over would hold the shared display, and the
        // next test's daemon would refuse to start.
        if (daemon_.started() && daemon_.running()) {
            run({bin_path("nocturne-command"), "-exit"}, 15s, options_);
            daemon_.wait(10s);
        }
    }
    Display* dpy() { return dpy_->get(); }

    void start_daemon(std::vector<std::string> args) {
        args.insert(args.begin(), bin_path("nocturne"));
        daemon_ = Child(args, options_);
        ASSERT_TRUE(daemon_.wait_for_output("window 0x", 20s)) << daemon_.stderr_text();
        std::string out = daemon_.stdout_text();
        // "window 0x" has nine characters, so parsing begins at the first hex digit and stops at
        // the first character that is none: "window 0x400001" gives 0x400001.
        window_ = std::stoul(out.substr(out.find("window 0x") + 9), nullptr, 16);
    }
    RunResult command(const std::string& word) {
        return run({bin_path("nocturne-command"), word}, 20s, options_);
    }
    std::string log() { return read_file(dir_.file("log")); }

    std::optional<Window> vroot_of(Window w) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<Window> result;
        // Empty when the property is missing, since the type is then None. Xlib hands out format
        // 32 items as longs, even where a long has 64 bits, so the data is read as unsigned long.
        if (XGetWindowProperty(dpy(), w, XInternAtom(dpy(), "__SWM_VROOT", False), 0, 1, False,
                               XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
            type == XA_WINDOW && n == 1)
            result = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return result;
    }

    std::unique_ptr<XConnection> dpy_;
    // Members are destroyed in reverse order, so daemon_ goes before the directory that holds its
    // log.
    TempDir dir_{"nocturne"};
    ChildOptions options_;
    Child daemon_;
    Window window_ = 0;
};

TEST_F(Nocturne, LogsItsCommandLineAndOwnsTheVersionWindow) {
    // The resource line contains a tab and double quotes, so the expected log entry below covers
    // both escapes: the tab shows as \t and each quote as \".
    start_daemon({"-no-splash", "-timeout", "20", "-nice", "10", "-lock-mode", "-xrm",
                  "*programs:\tattraction -mode \"balls\" -root"});
    EXPECT_NE(log().find("]: argv \"" + bin_path("nocturne") +
                         "\" \"-no-splash\" \"-timeout\" \"20\" \"-nice\" \"10\" \"-lock-mode\" "
                         "\"-xrm\" \"*programs:\\tattraction -mode \\\"balls\\\" -root\"\n"),
              std::string::npos)
        << log();
    EXPECT_NE(daemon_.stderr_text().find("does not lock"), std::string::npos);

    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy(), window_, XInternAtom(dpy(), "_NOCTURNE_VERSION", False), 0,
                                 16, False, XA_STRING, &type, &format, &n, &after, &data),
              Success);
    EXPECT_EQ(type, XA_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), "1.0");
    XFree(data);
    // Before the first activation the window exists, so that it can be found and sent messages,
    // but it is not on the screen and is not marked as a virtual root.
    EXPECT_FALSE(is_viewable(dpy(), window_));
    EXPECT_FALSE(vroot_of(window_).has_value());

    // The daemon from above still runs, so a second one on the same display must give up with
    // status 1.
    RunResult second = run({bin_path("nocturne")}, 20s, options_);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("nocturne: already running on display"), std::string::npos);
    RunResult version = command("-version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "nocturne 1.0\n");
}

TEST_F(Nocturne, BadCommandLinesAreRefused) {
    // The timeouts are a word, two values with a field above 59, one with four fields and a
    // negative one; the last case is an option without its value. Each must give the usage text
    // and status 1.
    for (std::vector<std::string> args : {std::vector<std::string>{"-bogus"},
                                          {"-timeout", "soon"},
                                          {"-timeout", "1:99"},
                                          {"-timeout", "1:60:00"},
                                          {"-timeout", "1:2:3:4"},
                                          {"-timeout", "-5"},
                                          {"-nice"}}) {
        args.insert(args.begin(), bin_path("nocturne"));
        RunResult r = run(args, 20s, options_);
        EXPECT_EQ(r.exit_code, 1) << args[1];
        EXPECT_NE(r.err.find("usage: nocturne"), std::string::npos) << args[1];
    }
    // The control program rejects a missing or repeated command before it opens the display, so no
    // daemon is needed here.
    EXPECT_EQ(run({bin_path("nocturne-command")}, 20s, options_).exit_code, 1);
    EXPECT_EQ(run({bin_path("nocturne-command"), "-exit", "-exit"}, 20s, options_).exit_code, 1);
}

TEST_F(Nocturne, ExitEndsTheDaemonAndFailsWhenNoneRuns) {
    start_daemon({"-timeout", "0"});
    RunResult r = command("-exit");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The command returns once the window is gone, which can be before the process has ended, so
    // its exit status is waited for separately.
    EXPECT_EQ(daemon_.wait_exit(10s), std::optional<int>(0));
    r = command("-exit");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("nocturne-command: no screen saver is running on display"),
              std::string::npos);
    EXPECT_NE(log().find("nocturne-command["), std::string::npos);
    EXPECT_NE(log().find("exit (exit command)"), std::string::npos);
}

TEST_F(Nocturne, ActivationRunsARootProgramOnItsVirtualRoot) {
    if (access(bin_path("ssfw_testdisplay").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the framework's test display is not built";
    start_daemon({"-timeout", "0", "-xrm", "*programs:\tssfw_testdisplay -root"});
    Window root = DefaultRootWindow(dpy());
    // A black root gives the last check of this test a known pixel value to compare with.
    XSetWindowBackground(dpy(), root, BlackPixel(dpy(), 0));
    XClearWindow(dpy(), root);
    XSync(dpy(), False);
    ASSERT_EQ(command("-activate").exit_code, 0);
    // No polling is needed, as the command returns success only after it has seen the window
    // viewable.
    EXPECT_TRUE(is_viewable(dpy(), window_));
    // By the __SWM_VROOT convention the property holds the id of the window to draw on, here the
    // saver's window itself.
    EXPECT_EQ(vroot_of(window_), std::optional<Window>(window_));
    XWindowAttributes a{};
    XGetWindowAttributes(dpy(), window_, &a);
    EXPECT_EQ(a.width, DisplayWidth(dpy(), 0));
    EXPECT_EQ(a.height, DisplayHeight(dpy(), 0));
    char expected[64];
    // The blank after the id keeps a longer id that merely begins with the same digits from
    // matching.
    snprintf(expected, sizeof expected, "window 0x%lx ", window_);
    ASSERT_TRUE(daemon_.wait_for_output(expected, 20s))
        << daemon_.stdout_text() << daemon_.stderr_text();
    // The program draws in its own time after its start, so the pixel is polled. The mask drops
    // whatever the server keeps above the 24 colour bits.
    EXPECT_TRUE(poll_until(
        [&] {
            Image image = grab(dpy(), window_, 0, 0, 200, 200);
            return !image.empty() && (image.at(100, 100) & 0xffffff) == 0xff8000;
        },
        10s));
    EXPECT_NE(log().find("run \"ssfw_testdisplay -root\""), std::string::npos);

    ASSERT_EQ(command("-deactivate").exit_code, 0);
    EXPECT_FALSE(is_viewable(dpy(), window_));
    EXPECT_FALSE(vroot_of(window_).has_value());
    // The command waits for the window alone, so the end of the program may be logged a little
    // later.
    EXPECT_TRUE(poll_until([&] { return log().find("program stopped") != std::string::npos; }, 5s));
    // The real root was never drawn on.
    Image root_image = grab(dpy(), root, 0, 0, 200, 200);
    EXPECT_EQ(root_image.at(100, 100) & 0xffffff, 0u);
}

TEST_F(Nocturne, AGrabbingDisplayInsideTheSaverWindowShowsTheScreen) {
    if (access(bin_path("ssfw_testdisplay").c_str(), X_OK) != 0)
        GTEST_SKIP() << "the framework's test display is not built";
    // A root whose picture differs from pixel to pixel, kept as its background so that it comes
    // back whenever the saver's window is taken off the screen.
    Display* d = dpy();
    Window root = DefaultRootWindow(d);
    Pixmap tile = XCreatePixmap(d, root, 64, 64, static_cast<unsigned>(DefaultDepth(d, 0)));
    GC gc = XCreateGC(d, tile, 0, nullptr);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Red follows x and green follows y in steps of 4, so 63 * 4 = 252 still fits a byte.
            // The point (10, 5) gets 40 << 16 | 20 << 8 | 0x40 = 0x281440. The picture repeats
            // every 64 pixels.
            XSetForeground(d, gc, static_cast<unsigned long>((x * 4) << 16 | (y * 4) << 8 | 0x40));
            XDrawPoint(d, tile, gc, x, y);
        }
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, tile);
    XClearWindow(d, root);
    XSync(d, False);
    // Taken before the daemon starts, so it shows the bare root that the saver's window is
    // compared with.
    Image screen = grab(d, root, 0, 0, 256, 256);

    start_daemon({"-timeout", "0", "-xrm", "*programs:\tssfw_testdisplay -root -test-mode grab"});
    // The clock starts before the activation, so the measured time includes the whole wait before
    // the program's grab.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(command("-activate").exit_code, 0);
    ASSERT_TRUE(daemon_.wait_for_output("grabbed\n", 20s)) << daemon_.stderr_text();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms); // the saver's grab wait
    EXPECT_TRUE(is_viewable(d, window_));
    EXPECT_EQ(differing_pixels(screen, grab(d, window_, 0, 0, 256, 256)), 0u);
    ASSERT_EQ(command("-deactivate").exit_code, 0);
    // The server outlives this test, so the patterned background must not remain for later ones.
    XSetWindowBackground(d, root, BlackPixel(d, 0));
    XClearWindow(d, root);
    XFreePixmap(d, tile);
    XSync(d, False);
}

TEST_F(Nocturne, IdlenessActivatesAndInputDeactivates) {
    // The line goes through /bin/sh, and the program runs at the asked nice level.
    start_daemon({"-timeout", "0:01", "-nice", "7", "-xrm",
                  "*programs:\techo ran $((40 + 2)) at $(nice); exec sleep 60"});
    ASSERT_TRUE(poll_until([&] { return is_viewable(dpy(), window_); }, 15s)) << log();
    errno = 0;
    int base = getpriority(PRIO_PROCESS, 0);
    // Nice levels add up and stop at 19: started from level 0 the program reports 7, from level 15
    // it reports 19 rather than 22.
    std::string expected = "ran 42 at " + std::to_string(std::min(base + 7, 19)) + "\n";
    EXPECT_TRUE(daemon_.wait_for_output(expected, 10s)) << daemon_.stdout_text();
    EXPECT_NE(log().find("activate (timeout)"), std::string::npos);
    // Two different points make sure that the pointer really moves, even if it already stood on
    // one of them.
    xtest_move(dpy(), 10, 10);
    xtest_move(dpy(), 40, 30);
    EXPECT_TRUE(poll_until([&] { return !is_viewable(dpy(), window_); }, 10s)) << log();
    EXPECT_TRUE(poll_until([&] { return log().find("program stopped") != std::string::npos; }, 5s));
}

} // namespace
