// Hook-style displays run by the adapter, and the OpenGL context, as child processes under Xvfb.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Starts display programs as children, waits for marker text in their output or for their exit,
// and checks the values found in what they printed. run_hooks() collects that text for the adapter
// tests, while field() and gap_before() pick single numbers out of it, so the checks depend on the
// exact wording and spacing the child prints. The GL test also grabs window pixels, because a
// printed message does not show that anything was drawn. Each test is skipped when the shared X
// server is not up.
class Adapter : public testing::Test {
  protected:
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "Xvfb could not be started";
    }

    // Runs the hook test display until it has drawn `frames` frames; returns its output.
    std::string run_hooks(std::vector<std::string> args, int frames = 3) {
        args.insert(args.begin(), bin_path("ssfw_testhooks"));
        Child child(args);
        // The trailing space closes the number: "frame 3 " does not match "frame 30 ".
        std::string marker = "frame " + std::to_string(frames) + " ";
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a timeout
        // the caller still gets whatever was printed so far.
        EXPECT_TRUE(child.wait_for_output(marker, 30s)) << child.stderr_text();
        child.kill_and_wait();
        return child.stdout_text();
    }

    // Reads the integer after the first " name " in the output. The name needs a space on both
    // sides, and the offset skips the name and both spaces: in " count 9" that is 5 + 2 = 7, the
    // index of the 9. A missing field gives -9999.
    static int field(const std::string& out, const std::string& name) {
        size_t at = out.find(" " + name + " ");
        if (at == std::string::npos) return -9999;
        return std::atoi(out.c_str() + at + name.size() + 2);
    }

    // The gap before frame n, in seconds.
    static double gap_before(const std::string& out, int n) {
        std::string key = "frame " + std::to_string(n) + " gap ";
        size_t at = out.find(key);
        return at == std::string::npos ? -1 : std::atof(out.c_str() + at + key.size());
    }
};

TEST_F(Adapter, GeneratedOptionsInTheUsageText) {
    RunResult r = run({bin_path("ssfw_testhooks"), "-help"}, 20s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("Options include: -root, -window, -mono, -install, -noinstall, \n"
                         "\t\t -visual <arg>, -window-id <arg>, -speed <arg>, \n"
                         "\t\t -steps <arg>, -no-sparkle, -sparkle, -label <arg>, \n"
                         "\t\t -count <arg>, -delay <arg>, -ncolors <arg>, -wireframe, \n"
                         "\t\t -no-wireframe.\n"),
              std::string::npos)
        << r.err;
    // "size" is not in the defaults text, so there is no -size.
    EXPECT_EQ(run({bin_path("ssfw_testhooks"), "-size", "3"}, 20s).exit_code, 1);
}

TEST_F(Adapter, ContextAndVariablesFromResources) {
    std::string out = run_hooks({});
    EXPECT_NE(out.find("vars speed 2.50 steps 7 sparkle 1 label (none)"), std::string::npos) << out;
    EXPECT_EQ(field(out, "pause"), 20000);
    EXPECT_EQ(field(out, "count"), 5);
    EXPECT_EQ(field(out, "wireframe"), 0);
    // The lower bound matters for a missing field too: its -9999 would satisfy the upper bound
    // alone.
    EXPECT_GT(field(out, "npixels"), 2);
    EXPECT_LE(field(out, "npixels"), 16);

    out = run_hooks({"-speed", "4.25", "-steps", "3", "-no-sparkle", "-label", "hi", "-count", "9",
                     "-wireframe"});
    EXPECT_NE(out.find("vars speed 4.25 steps 3 sparkle 0 label hi"), std::string::npos) << out;
    EXPECT_EQ(field(out, "count"), 9);
    EXPECT_EQ(field(out, "wireframe"), 1);
}

TEST_F(Adapter, ColourCountsAreClampedAndMonoIsBlackAndWhite) {
    // A request for 0 colours must still end with 57 to 64 pixels, not with none.
    std::string out = run_hooks({"-ncolors", "0"});
    EXPECT_GT(field(out, "npixels"), 56);
    EXPECT_LE(field(out, "npixels"), 64);
    out = run_hooks({"-ncolors", "10000"}, 1);
    EXPECT_GT(field(out, "npixels"), 8000);
    EXPECT_LE(field(out, "npixels"), 8192);
    // Mono wins over the 50 colours asked for. 16777215 is 0xffffff, the white pixel.
    out = run_hooks({"-mono", "-ncolors", "50"});
    EXPECT_EQ(field(out, "npixels"), 2);
    EXPECT_NE(out.find("pixels 0 16777215 black 0 white 16777215"), std::string::npos) << out;
}

TEST_F(Adapter, PausesFollowTheDelayAndAHooksOneFrameChange) {
    std::string out = run_hooks({"-delay", "-5"}, 20);
    EXPECT_EQ(field(out, "pause"), 0);
    // The 15 ms limit lies below the default pause of 20000 microseconds, so falling back to the
    // default would fail here.
    for (int n = 1; n <= 20; n++)
        EXPECT_LT(gap_before(out, n), 0.015) << n;

    // Frame 3 must come at least a second late, and frame 4 must be back at the given delay of
    // 10000 microseconds, 0.01 s. Waiting for frame 5 makes sure both gaps have been printed.
    out = run_hooks({"-steps", "99", "-delay", "10000"}, 5);
    EXPECT_GE(gap_before(out, 3), 1.0);
    EXPECT_LT(gap_before(out, 4), 0.5);
    EXPECT_GE(gap_before(out, 4), 0.01);
}

TEST_F(Adapter, GlContextOnTheTrueColorScreenAndItsFailureOnTheEightBitOne) {
    ChildOptions software;
    // Makes Mesa render in software, so no graphics hardware is needed.
    software.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    Child child({bin_path("ssfw_testgl")}, software);
    ASSERT_TRUE(child.wait_for_output("gl context on visual", 30s)) << child.stderr_text();
    XConnection dpy;
    std::optional<Window> w = wait_for_window(dpy, "ssfw_testgl", 10s);
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(poll_until(
        [&] {
            Image image = grab(dpy, *w);
            return !image.empty() && (image.at(10, 10) & 0xffffff) == 0x00ff00 &&
                   count_colours(image) == 1;
        },
        10s));
    child.kill_and_wait();

    // A preview hands the display a window of its own, on the default visual.
    Window fixture = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy.get()), 0, 0, 160, 120, 0, 0,
                                         BlackPixel(dpy.get(), 0));
    XMapWindow(dpy, fixture);
    // The child uses a connection of its own, so the server must have handled the window's
    // creation before its id is passed on.
    XSync(dpy, False);
    char id[32];
    snprintf(id, sizeof id, "0x%lx", fixture);
    Child preview({bin_path("ssfw_testgl"), "-window-id", id}, software);
    ASSERT_TRUE(preview.wait_for_output("gl context on visual", 30s)) << preview.stderr_text();
    EXPECT_TRUE(poll_until(
        [&] {
            Image image = grab(dpy, fixture);
            return !image.empty() && count_colours(image) == 1 &&
                   (image.at(80, 60) & 0xffffff) == 0x00ff00;
        },
        10s));
    preview.kill_and_wait();
    XDestroyWindow(dpy, fixture);
    XSync(dpy, False);

    // Copies the software setting, so that this run differs from the first just in its screen.
    ChildOptions eight_bit = software;
    eight_bit.env["DISPLAY"] = shared_xvfb().screen_name(1);
    XConnection second(1);
    char expected[128];
    snprintf(expected, sizeof expected,
             "ssfw_testgl: couldn't create GL context for visual 0x%x.\n",
             static_cast<unsigned>(XVisualIDFromVisual(DefaultVisual(second.get(), 1))));
    RunResult r = run({bin_path("ssfw_testgl")}, 30s, eight_bit);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, expected);
}

} // namespace
