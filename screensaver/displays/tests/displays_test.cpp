// Every display program end to end under Xvfb: in a settings-preview-sized window handed over
// by id, in a window of its own, its colours, and the OpenGL displays on both screens.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <map>
#include <memory>
#include <set>

#include "display_run.h"
#include "penetrate_trail.h"

using namespace testkit;
using namespace displays_test;

namespace {

// Starts display programs as child processes on a shared Xvfb and judges them from outside, by the
// pixels they show, their exit status and their error output. Tests commonly create a window, pass
// its id with -window-id, poll until the picture meets a condition, then stop the child, read its
// error output and destroy the window, in that order. Others let the program open a window of its
// own, find it by name and end it with the q key. The missile test needs no child: it calls the
// trail functions on a pixmap.
class Displays : public testing::Test {
  protected:
    // GoogleTest does not run the test body after a skip or a fatal failure in here, so the bodies
    // can use dpy() without checking it for null.
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "Xvfb could not be started";
        dpy_ = std::make_unique<XConnection>();
        ASSERT_NE(dpy_->get(), nullptr);
    }
    Display* dpy() { return dpy_->get(); }
    std::unique_ptr<XConnection> dpy_;
};

// The displays all run at once, one grid slot apiece, so the wait for one also gives the later
// ones time to start.
TEST_F(Displays, EveryDisplayAnimatesAPreviewWindow) {
    std::map<std::string, Window> windows;
    std::map<std::string, Child> children;
    for (const std::string& name : kDisplays) {
        windows[name] = fixture_window(dpy(), 200, 150);
        std::vector<std::string> args = quick_options(name);
        args.insert(args.end(), {"-window-id", hex(windows[name])});
        children.emplace(name, start_display(name, args));
    }
    for (const std::string& name : kDisplays) {
        EXPECT_TRUE(shows_animation(dpy(), windows[name], 40s)) << name;
        EXPECT_TRUE(children[name].running()) << name << ": " << children[name].stderr_text();
    }
    for (auto& [name, child] : children) {
        // The child is stopped before its window goes: a program still drawing into a destroyed
        // window would get X errors, and clean_report counts those as a failure.
        child.kill_and_wait();
        EXPECT_TRUE(clean_report(child.stderr_text())) << name << ": " << child.stderr_text();
    }
    for (auto& [name, w] : windows)
        XDestroyWindow(dpy(), w);
}

TEST_F(Displays, EveryDisplayInAWindowOfItsOwnQuitsOnQ) {
    // One at a time: the new windows all open at the same place.
    for (const std::string& name : kDisplays) {
        Child child = start_display(name, quick_options(name));
        std::optional<Window> w = wait_for_window(dpy(), name, 20s);
        ASSERT_TRUE(w) << name << ": " << child.stderr_text();
        XWindowAttributes a{};
        XGetWindowAttributes(dpy(), *w, &a);
        // Penetrate asks for a larger field than the usual 600x480.
        EXPECT_EQ(a.width, name == "penetrate" ? 800 : 600) << name;
        EXPECT_EQ(a.height, name == "penetrate" ? 500 : 480) << name;
        EXPECT_TRUE(shows_animation(dpy(), *w, 40s)) << name;
        // Quitting by key ends the program through its own exit path, so a leak checker that
        // reports at exit gets its turn before the error output is read.
        send_key(dpy(), *w, XK_q);
        // Penetrate and loopcurve answer events only between their longer pauses.
        EXPECT_EQ(child.wait_exit(20s), std::optional<int>(0)) << name;
        EXPECT_TRUE(clean_report(child.stderr_text())) << name << ": " << child.stderr_text();
    }
}

TEST_F(Displays, AttractionWithTwoColoursIsBlackAndWhite) {
    Window w = fixture_window(dpy(), 200, 150);
    Child child = start_display("attraction", {"-colors", "2", "-window-id", hex(w)});
    // The set grows over all the grabs. The first wait ends once two colours have appeared; the
    // ten grabs after it give a stray third colour the chance to show up, and the exact comparison
    // then fails on it.
    std::set<uint32_t> seen;
    EXPECT_TRUE(poll_until(
        [&] {
            Image image = grab(dpy(), w);
            for (uint32_t p : image.pixels)
                seen.insert(p & 0xffffff);
            return seen.size() >= 2;
        },
        20s));
    for (int i = 0; i < 10; i++)
        for (uint32_t p : grab(dpy(), w).pixels)
            seen.insert(p & 0xffffff);
    EXPECT_EQ(seen, (std::set<uint32_t>{0x000000, 0xffffff}));
    child.kill_and_wait();
    XDestroyWindow(dpy(), w);
}

TEST_F(Displays, AttractionRejectsAnUnknownMode) {
    RunResult r = run({bin_path("attraction"), "-mode", "circles"}, 20s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("attraction: mode must be balls, lines, tails, polygons, splines, or\n"
                         "\tfilled-splines, not \"circles\"\n"),
              std::string::npos)
        << r.err;
}

TEST_F(Displays, AttractionDrawsEveryMode) {
    for (const char* mode : {"lines", "polygons", "splines", "filled-splines", "tails"}) {
        Window w = fixture_window(dpy(), 200, 150);
        Child child = start_display("attraction", {"-mode", mode, "-window-id", hex(w)});
        EXPECT_TRUE(shows_animation(dpy(), w, 20s)) << mode;
        child.kill_and_wait();
        EXPECT_TRUE(clean_report(child.stderr_text())) << mode << ": " << child.stderr_text();
        XDestroyWindow(dpy(), w);
    }
}

// Lit colour: a good part of the picture in shades that are not grey.
bool shows_lit_colour(const Image& image) {
    size_t coloured = 0;
    for (uint32_t p : image.pixels) {
        uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        coloured += r != g || g != b;
    }
    // More than one pixel in fifty: for a 200x150 window that is over 600 of 30000. An empty grab
    // compares 0 > 0, which is false, so the polling goes on.
    return coloured > image.pixels.size() / 50;
}

TEST_F(Displays, OpenGLDisplaysShowLitColourAndNeedAGLVisual) {
    for (const char* name : {"superquadrics", "tetrafract"}) {
        Window w = fixture_window(dpy(), 200, 150);
        Child child = start_display(name, {"-window-id", hex(w)});
        EXPECT_TRUE(poll_until([&] { return shows_lit_colour(grab(dpy(), w)); }, 30s)) << name;
        child.kill_and_wait();
        EXPECT_TRUE(clean_report(child.stderr_text())) << name << ": " << child.stderr_text();
        XDestroyWindow(dpy(), w);

        // The 8-bit PseudoColor screen has no visual OpenGL can draw on.
        ChildOptions eight_bit;
        eight_bit.env = {{"DISPLAY", shared_xvfb().screen_name(1)}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
        RunResult r = run({bin_path(name)}, 30s, eight_bit);
        EXPECT_EQ(r.exit_code, 1) << name << ": " << r.err;
        EXPECT_NE(r.err.find(std::string(name) + ": couldn't create GL context for visual 0x"),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(Displays, OpenGLDisplaysFailCleanlyOnAPseudoColorOnlyServer) {
    // With the 8-bit screen as the server's only one, GLX has no visual at all to fall back to.
    Child server;
    const std::string display = start_private_server(server, {"640x480x8"});
    if (display.empty()) GTEST_SKIP() << "a second Xvfb could not be started";
    Display* eight = XOpenDisplay(display.c_str());
    ASSERT_NE(eight, nullptr);
    // The expected end of the message: the id of the server's default visual with the full stop
    // and line break, so that 0x21 cannot match the beginning of 0x210.
    char visual[32];
    snprintf(visual, sizeof visual, "0x%x.\n",
             static_cast<unsigned>(XVisualIDFromVisual(DefaultVisual(eight, 0))));
    XCloseDisplay(eight);
    ChildOptions options;
    options.env = {{"DISPLAY", display}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    for (const char* name : {"superquadrics", "tetrafract"})
        for (const std::vector<std::string>& where :
             {std::vector<std::string>{"-root"}, std::vector<std::string>{}}) {
            // The program's path goes in front of a copy because the loop's list is const. The
            // size in the failure message tells the two runs apart: 2 with -root, 1 without.
            std::vector<std::string> args = where;
            args.insert(args.begin(), bin_path(name));
            RunResult r = run(args, 30s, options);
            EXPECT_EQ(r.exit_code, 1) << name << " " << args.size() << ": " << r.err;
            EXPECT_NE(
                r.err.find(std::string(name) + ": couldn't create GL context for visual " + visual),
                std::string::npos)
                << r.err;
        }
}

TEST_F(Displays, PenetrateErasesADeadMissilesWholePath) {
    // Paths of every slope, flown part of the way or to the ground, then erased.
    struct Path {
        int start_x, start_y, end_x, end_y, steps;
    };
    // The second path goes 773 pixels across and 500 down, so it is flatter than a diagonal; the
    // third moves a single pixel sideways over the same 500; the sixth is exactly vertical. The
    // last number is how many times missile_fly is called.
    const Path paths[] = {{400, 0, 133, 500, 334},  {17, 0, 790, 500, 334},
                          {250, 0, 251, 500, 200},  {799, 0, 5, 500, 150},
                          {310, 87, 660, 500, 301}, {0, 0, 0, 500, 334},
                          {123, 40, 600, 500, 77}};
    const int width = 800, height = 500;
    // Unlike a window, a pixmap cannot be covered by another window, so what is read back is just
    // what was drawn. Both GCs are created from it and so match its depth.
    Pixmap pixmap = XCreatePixmap(dpy(), DefaultRootWindow(dpy()), width, height,
                                  static_cast<unsigned>(DefaultDepth(dpy(), 0)));
    GC draw = XCreateGC(dpy(), pixmap, 0, nullptr), erase = XCreateGC(dpy(), pixmap, 0, nullptr);
    XSetForeground(dpy(), draw, WhitePixel(dpy(), 0));
    XSetForeground(dpy(), erase, BlackPixel(dpy(), 0));
    // XGetImage waits for the server's reply, and requests on one connection are carried out in
    // order, so the drawing issued before it is done when the pixels are counted. No XSync is
    // needed.
    auto lit = [&] {
        XImage* image = XGetImage(dpy(), pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
        size_t n = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                n += XGetPixel(image, x, y) != BlackPixel(dpy(), 0);
        XDestroyImage(image);
        return n;
    };
    for (const Path& path : paths) {
        // A new pixmap's contents are undefined, so it must be filled before the first path too;
        // the later fills keep one path's leftover pixels out of the next count.
        XFillRectangle(dpy(), pixmap, erase, 0, 0, width, height);
        Missile m;
        m.alive = true;
        m.x = m.start_x = path.start_x;
        m.y = m.start_y = path.start_y;
        m.end_x = path.end_x;
        m.end_y = path.end_y;
        for (int i = 0; i < path.steps; i++)
            missile_fly(dpy(), pixmap, draw, m);
        // Without this check the erase would also pass if nothing had been drawn.
        EXPECT_GT(lit(), 0u) << path.start_x << "," << path.start_y;
        missile_erase_trail(dpy(), pixmap, erase, m);
        EXPECT_EQ(lit(), 0u) << "specks left on the path from " << path.start_x << ","
                             << path.start_y << " to " << path.end_x << "," << path.end_y;
    }
    XFreeGC(dpy(), draw);
    XFreeGC(dpy(), erase);
    XFreePixmap(dpy(), pixmap);
}

TEST_F(Displays, TwoDimensionalDisplaysRunOnThe8BitScreen) {
    XConnection eight(1);
    ASSERT_NE(eight.get(), nullptr);
    for (const char* name : {"attraction", "glowblots", "lightning", "penetrate"}) {
        Window w = fixture_window(eight, 200, 150, 1);
        // DISPLAY has to name the screen the window was created on: X answers with BadMatch when a
        // graphics context and a window belong to different screens.
        Child child = start_display(name, {"-window-id", hex(w)}, shared_xvfb().screen_name(1));
        EXPECT_TRUE(shows_animation(eight, w, 30s)) << name;
        child.kill_and_wait();
        EXPECT_TRUE(clean_report(child.stderr_text())) << name << ": " << child.stderr_text();
        XDestroyWindow(eight, w);
    }
}

TEST_F(Displays, GlowblotsWithAnUnknownColourFallsBackToRandom) {
    Window w = fixture_window(dpy(), 200, 150);
    Child child = start_display("glowblots", {"-color", "nosuchcolour", "-window-id", hex(w)});
    EXPECT_TRUE(child.wait_for_output(
        "glowblots: color nosuchcolour not found in database. Choosing to random...\n", 20s, true));
    EXPECT_TRUE(shows_animation(dpy(), w, 20s));
    child.kill_and_wait();
    XDestroyWindow(dpy(), w);
}

TEST_F(Displays, TileshiftOutlinesInItsColours) {
    // In turn: the defaults give one grey; an unknown foreground gives the same grey while a blue
    // background adds a second colour; a red foreground replaces the grey; -ibw 0 leaves nothing
    // but black, even with red set.
    struct Case {
        std::vector<std::string> args;
        std::set<uint32_t> colours; // besides the black picture beneath
    } cases[] = {
        {{}, {0xbebebe}},
        {{"-xrm", "tileshift.foreground: no-such-colour", "-xrm", "tileshift.background: blue"},
         {0xbebebe, 0x0000ff}},
        {{"-xrm", "tileshift.foreground: red"}, {0xff0000}},
        {{"-ibw", "0", "-xrm", "tileshift.foreground: red"}, {}},
    };
    for (const Case& c : cases) {
        Window w = fixture_window(dpy(), 200, 150);
        std::vector<std::string> args = c.args;
        // A long pause after the grid is drawn: no tile moves while the test looks.
        args.insert(args.end(), {"-delay", "0", "-delay2", "30000000", "-window-id", hex(w)});
        Child child = start_display("tileshift", args);
        std::set<uint32_t> seen;
        poll_until(
            [&] {
                // Emptied on every look, so that a single grab is compared and nothing lingers
                // from a half-drawn grid. The poll's own result is dropped because the comparison
                // after it prints the colours.
                seen.clear();
                for (uint32_t p : grab(dpy(), w).pixels)
                    if ((p & 0xffffff) != 0) seen.insert(p & 0xffffff);
                return seen == c.colours;
            },
            5s, 100ms);
        EXPECT_EQ(seen, c.colours) << (c.args.empty() ? "defaults" : c.args.back());
        child.kill_and_wait();
        XDestroyWindow(dpy(), w);
    }
}

TEST_F(Displays, LoopcurveWipesEachPicture) {
    struct Case {
        std::vector<std::string> args;
        // With -mono the limit is black plus one drawing colour.
        size_t max_colours;
    } cases[] = {{{}, 1000}, {{"-mono"}, 2}};
    for (const Case& c : cases) {
        // A picture's curves may lie almost wholly outside a small window (the pen distance is
        // random, up to 299 pixels): two layers, and a small visible part of a picture is enough.
        Window w = fixture_window(dpy(), 200, 150);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-delay", "1", "-layers", "2", "-window-id", hex(w)});
        Child child = start_display("loopcurve", args);
        size_t most = 0;
        EXPECT_TRUE(poll_until(
            [&] {
                Image image = grab(dpy(), w);
                // The highest count is kept in a variable because the picture is already wiped
                // when the limit is checked.
                most = std::max(most, count_colours(image));
                return lit_pixels(image) > image.pixels.size() / 200;
            },
            20s, 50ms));
        // The transition takes the picture away before the next one is drawn.
        EXPECT_TRUE(poll_until([&] { return lit_pixels(grab(dpy(), w)) == 0; }, 20s, 20ms));
        EXPECT_LE(most, c.max_colours);
        child.kill_and_wait();
        EXPECT_TRUE(clean_report(child.stderr_text())) << child.stderr_text();
        XDestroyWindow(dpy(), w);
    }
}

TEST_F(Displays, ShortWideWindowsAndOddSettings) {
    // Values at or past the ends of the useful range: negative delays, zero cycles, a grid size of
    // 500 in a 200x150 window, a window 2 pixels high. No particular picture is asked for, only
    // that the program opens its window, keeps running and quits on q with status 0 and no error
    // report.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int width, height;
    } cases[] = {
        {"glowblots", {"-delay", "-1", "-count", "300", "-degrees", "50"}, 600, 12},
        {"glowblots", {"-cycles", "0"}, 40, 40},
        {"penetrate", {"-bgrowth", "-3", "-lrate", "-1"}, 300, 2},
        {"attraction", {"-orbit", "-threshold", "0"}, 60, 40},
        {"loopcurve", {"-delay", "-1", "-layers", "2"}, 40, 30},
        {"tileshift", {"-grid-size", "500", "-delay2", "10000", "-delay", "0"}, 200, 150},
        {"tileshift", {"-grid-size", "0", "-increment", "0", "-ibw", "0", "-delay2", "0"}, 30, 20},
        {"tetrafract", {"-depth", "-20", "-speed", "0"}, 120, 90},
        {"superquadrics", {"-count", "3", "-cycles", "1"}, 120, 90},
        {"superquadrics", {"-wireframe", "-spinspeed", "-40"}, 200, 150},
        {"tetrafract", {"-wireframe", "-depth", "3"}, 200, 150},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(),
                    {"-geometry", std::to_string(c.width) + "x" + std::to_string(c.height)});
        Child child = start_display(c.name, args);
        std::optional<Window> w = wait_for_window(dpy(), c.name, 20s);
        ASSERT_TRUE(w) << c.name << ": " << child.stderr_text();
        // A few seconds of frames (or until the window shows something), then it must still
        // answer its quit key: no crash and no loop that stops the frames.
        Image first = grab(dpy(), *w);
        // Whether anything changed is not checked, since a setting such as -speed 0 may leave the
        // picture still.
        poll_until([&] { return differing_pixels(first, grab(dpy(), *w)) > 0; }, 3s, 100ms);
        EXPECT_TRUE(child.running()) << c.name << ": " << child.stderr_text();
        // A key that arrives while tileshift still grabs the screen is thrown away with the
        // grab's queued events, so the quit key is repeated until it is heard.
        std::optional<int> status;
        // Xlib's default error handler would end the whole test program on a BadWindow.
        XErrorTrap gone(dpy()); // the window may vanish between a wait and the next key
        poll_until(
            [&] {
                send_key(dpy(), *w, XK_q);
                // The wait paces the keys, about one a second, and leaves the exit status for the
                // check after the loop. A status still empty there means that 20 seconds of keys
                // did not end the program.
                return (status = child.wait_exit(1s)).has_value();
            },
            20s);
        EXPECT_EQ(status, std::optional<int>(0)) << c.name;
        EXPECT_TRUE(clean_report(child.stderr_text())) << c.name << ": " << child.stderr_text();
    }
}

} // namespace
