// The perfscroll window program on a real X server: the moving chart in the configured colours,
// the slider and a light, placement by geometry, the values list, the error box, and the restart
// command given to a real session manager.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include "program_fixture.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Starts the built program as a child process and judges it from outside: by the pixels of its
// window, its position, its standard error and its exit status. A typical test writes a
// configuration, starts the program, waits for the window by name, then sends clicks or keys and
// polls until the effect shows. Nearly every check on the window polls with a time limit, since
// the program and the X server work on their own time. The session test adds a second child, the
// manager, and reads what the program told it.
constexpr uint32_t red = 0xff0000, green = 0x00ff00;

// Holds the one running program of a test; each start replaces it. The name has an underscore
// because Xlib already has a type called Window, which the helpers here use.
struct Window_ : ProgramFixture {
    Child program;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
    }
    // The arguments are taken by value so that the program's path can be put in front of them. The
    // overload below runs with the fixture's options, which keep a session manager out of the
    // program's environment.
    void start(std::vector<std::string> args, ChildOptions o) {
        args.insert(args.begin(), bin_path("perfscroll"));
        program = Child(args, o);
    }
    void start(const std::vector<std::string>& args) { start(args, options()); }
};

// Counts over the full height and the columns from x0 up to but not including x1. A negative x1
// stands for the right edge.
size_t count(const Image& im, uint32_t colour, int x0 = 0, int x1 = -1) {
    size_t n = 0;
    if (x1 < 0) x1 = im.width;
    for (int y = 0; y < im.height; ++y)
        for (int x = x0; x < x1; ++x)
            n += im.at(x, y) == colour;
    return n;
}

// Translates the window's own corner into root coordinates. The x and y attributes of a window are
// relative to its parent, so they would not do if a window manager had put a frame around it.
std::pair<int, int> position(Display* dpy, Window w) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y};
}

} // namespace

TEST_F(Window_, ChartMovesInTheConfiguredColours) {
    // The file's slow interval loses against the command line's.
    std::string f = config("chart-interval 10\n"
                           "identifier saw\ncolor #ff0000\nequation $c % 2 * 0.8\n"
                           "identifier ok\nlights #ffff00, #00ff00\nequation 2\n");
    start({"-i", "0.25", "-f", f, "-g", "200x50+10+10"});
    XConnection x;
    auto w = wait_for_window(x, "Perfscroll Viewer", 20s);
    ASSERT_TRUE(w) << program.stderr_text();
    // The trace in the chart, the light's second colour filling its 9 by 9 square, and the
    // slider's pointer in the trace's colour.
    Image first;
    // Columns are split by place: the trace is counted without the last 12 and the pointer only in
    // the last 10, so the two columns between them, at the separator, count for neither. The light
    // has to show exactly 9 * 9 = 81 green pixels.
    ASSERT_TRUE(poll_until(
        [&] {
            first = grab(x, *w);
            return count(first, red, 0, first.width - 12) > 20 && count(first, green) == 81 &&
                   count(first, red, first.width - 10) > 0;
        },
        20s))
        << program.stderr_text() << count(first, green);
    EXPECT_EQ(first.height, 50);
    save_png(first, std::string(TEST_BUILD_DIR) + "/perfscroll-chart.png");
    Image later;
    // Each tick moves the chart by one pixel and adds a new piece of trace on the right, so the
    // red count grows while the chart fills. The margin of 10 asks for more than a single pixel of
    // change.
    EXPECT_TRUE(poll_until(
        [&] {
            later = grab(x, *w);
            return count(later, red, 0, later.width - 12) >
                   count(first, red, 0, first.width - 12) + 10;
        },
        20s));
    EXPECT_GT(differing_pixels(first, later), 0u);
}

TEST_F(Window_, GeometryPlacesTheWindow) {
    std::string f = config("identifier a\nequation 1\n");
    XConnection x;
    const int rw = DisplayWidth(x.get(), 0), rh = DisplayHeight(x.get(), 0);
    struct Case {
        const char* geometry;
        // The expected place of the corner. A negative x offset counts from the right edge and
        // leaves room for the chart and the 10 pixels of the slider: on a screen 1000 wide,
        // 300x60-0-0 gives 1000 - 300 - 10 = 690.
        int x, y;
    } cases[] = {{"300x60-0-0", rw - 300 - 10, rh - 60}, {"300x60+0-0", 0, rh - 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        start({"-f", f, "-g", c.geometry});
        auto w = wait_for_window(x, "Perfscroll Viewer", 20s);
        ASSERT_TRUE(w) << program.stderr_text();
        std::pair<int, int> at;
        EXPECT_TRUE(poll_until(
            [&] {
                at = position(x, *w);
                return at == std::make_pair(c.x, c.y);
            },
            10s))
            << at.first << "," << at.second;
        program.kill_and_wait();
        // The old window has to be gone first, or the next round could find it by the same name
        // and measure the wrong one.
        poll_until([&] { return !find_window(x, "Perfscroll Viewer"); }, 10s);
    }
}

TEST_F(Window_, ButtonOneOpensAndClosesTheValuesList) {
    std::string f = config("identifier CPU\ncolor #ff0000\nequation 1234.5\nmaximum 5000\n");
    start({"-f", f, "-g", "200x50+100+100", "-S"});
    XConnection x;
    auto w = wait_for_window(x, "Perfscroll Viewer", 20s);
    ASSERT_TRUE(w) << program.stderr_text();
    // A click goes to whatever is on the screen at that point, so the window must be viewable
    // before the pointer is used.
    ASSERT_TRUE(poll_until([&] { return is_viewable(x, *w); }, 10s));
    auto [wx, wy] = position(x, *w);
    xtest_click(x, wx + 100, wy + 20, 1);
    auto list = wait_for_window(x, "perfscroll_values", 10s);
    ASSERT_TRUE(list);
    EXPECT_TRUE(poll_until([&] { return is_viewable(x, *list); }, 10s));
    Image shot;
    // The row in the parameter's colour, once the list is drawn.
    EXPECT_TRUE(poll_until(
        [&] {
            shot = grab(x, *list);
            return count(shot, red) > 0;
        },
        10s));
    save_png(shot, std::string(TEST_BUILD_DIR) + "/perfscroll-values.png");
    // The list opened under the pointer; a click on the chart beside it closes it.
    xtest_click(x, wx + 20, wy + 40, 1);
    EXPECT_TRUE(poll_until([&] { return !find_window(x, "perfscroll_values"); }, 10s));
    EXPECT_TRUE(program.running());
}

TEST_F(Window_, ConfigurationErrorShowsABoxThenEnds) {
    std::string f = config("identifier a\ncolor nosuchcolour\n");
    start({"-f", f});
    XConnection x;
    // The box is the program's one mapped window.
    std::optional<Window> box;
    ASSERT_TRUE(poll_until(
        [&] {
            for (Window t : mapped_toplevels(x)) {
                // Xlib allocates both strings of the hint and the caller frees them. The name is
                // compared first, since it is gone after the XFree. Windows without a class hint
                // are passed over.
                XClassHint hint{};
                if (!XGetClassHint(x, t, &hint)) continue;
                bool ours = std::string(hint.res_name) == "perfscroll";
                XFree(hint.res_name);
                XFree(hint.res_class);
                if (ours) box = t;
            }
            return box.has_value();
        },
        20s))
        << program.stderr_text();
    EXPECT_TRUE(program.running()); // until the user has read it
    EXPECT_EQ(program.stderr_text(),
              "perfscroll: " + f + ", line 2: unrecognized color: nosuchcolour\n");
    // Closing the box is what ends the program, and it must still report the failure with status
    // 1.
    send_delete_window(x, *box);
    EXPECT_EQ(program.wait_exit(20s), 1);
}

TEST_F(Window_, AppletNameWithGtkTypeIsAWindow) {
    std::string f = config("identifier a\nequation 1\n");
    std::string link = dir.file("perfscroll_applet");
    ASSERT_EQ(symlink(bin_path("perfscroll").c_str(), link.c_str()), 0);
    // Built without start(), which would put the program's real path in front; here the name it is
    // called by has to be the link.
    program = Child({link, "-t", "gtk", "-f", f}, options());
    XConnection x;
    EXPECT_TRUE(wait_for_window(x, "Perfscroll Viewer", 20s)) << program.stderr_text();
}

TEST_F(Window_, RestartCommandForTheSessionManager) {
    if (access(bin_path("sessionmgr").c_str(), X_OK) != 0)
        GTEST_SKIP() << "sessionmgr is not built";
    ChildOptions mo;
    mo.pipe_stdin = true;
    mo.env["HOME"] = dir.path();
    mo.unset_env = {"ICEAUTHORITY"};
    Child manager({bin_path("sessionmgr")}, mo);
    ASSERT_TRUE(manager.wait_for_output("SESSION_MANAGER=", 10s)) << manager.stderr_text();
    // The first wait can succeed on a partly written line. Waiting for the newline makes sure that
    // the address is complete before it is cut out.
    ASSERT_TRUE(
        poll_until([&] { return manager.stdout_text().find('\n') != std::string::npos; }, 5s));
    std::string out = manager.stdout_text();
    // 16 is the length of "SESSION_MANAGER=", so this leaves the address alone, without the
    // newline.
    std::string address = out.substr(16, out.find('\n') - 16);

    std::string f = config("identifier a\nequation 1\n");
    ChildOptions o = options();
    // Replaces the fixture's list, which would remove SESSION_MANAGER. Like the manager, the
    // program now runs with this HOME and without ICEAUTHORITY, so both look for the authority
    // file in the same place.
    o.unset_env = {"ICEAUTHORITY", "DESKTOP_AUTOSTART_ID"};
    o.env["SESSION_MANAGER"] = address;
    start({"-f", f, "-g", "120x40+30+40"}, o);
    ASSERT_TRUE(manager.wait_for_output("save-done\t", 20s))
        << manager.stdout_text() << program.stderr_text();
    manager.write_stdin("props all\n");
    // The answer to "props all" covers several lines and is complete only at its "end" line. The
    // output is read again afterwards, as the earlier copy does not have it.
    ASSERT_TRUE(poll_until(
        [&] { return manager.stdout_text().find("\nend\n") != std::string::npos; }, 10s));
    out = manager.stdout_text();
    // The save worked: "save-done ID 1".
    const size_t done = out.find("save-done\t");
    const std::string done_line = out.substr(done, out.find('\n', done) - done);
    EXPECT_EQ(done_line.substr(done_line.rfind('\t')), "\t1") << done_line;
    // The window's real geometry (the slider and its separator make it wider than the chart).
    const std::string restart =
        "\tRestartCommand\tLISTofARRAY8\t" + bin_path("perfscroll") + "\t-g\t";
    size_t at = out.find(restart);
    ASSERT_NE(at, std::string::npos) << out;
    std::string rest = out.substr(at + restart.size(), out.find('\n', at) - at - restart.size());
    int w = 0, h = 0, gx = 0, gy = 0;
    char tail[256] = {};
    // All five conversions must succeed. The tail takes at most 255 characters, which leaves the
    // last byte of the buffer for the terminator. The width is read but not compared, since it
    // includes the slider and the separator.
    ASSERT_EQ(sscanf(rest.c_str(), "%dx%d+%d+%d\t%255[^\n]", &w, &h, &gx, &gy, tail), 5) << rest;
    EXPECT_EQ(h, 40);
    EXPECT_EQ(gx, 30);
    EXPECT_EQ(gy, 40);
    EXPECT_EQ(std::string(tail), "-f\t" + f);
    EXPECT_NE(out.find("\tCurrentDirectory\tARRAY8\t" + dir.path() + "\n"), std::string::npos)
        << out;
    manager.write_stdin("quit\n");
    manager.wait_exit(10s);
}

TEST_F(Window_, MenuBarExitAndClosingEndTheProgram) {
    std::string f = config("identifier a\nequation 1\n");
    XConnection x;
    start({"-f", f, "-M", "-g", "200x50+50+50"});
    auto w = wait_for_window(x, "Perfscroll Viewer", 20s);
    ASSERT_TRUE(w) << program.stderr_text();
    ASSERT_TRUE(poll_until([&] { return is_viewable(x, *w); }, 10s));
    XWindowAttributes a{};
    XGetWindowAttributes(x, *w, &a);
    auto [wx, wy] = position(x, *w);
    // Without a focus window the keys go to the window under the pointer. The point is measured
    // from the bottom because the menu bar takes up the top.
    xtest_move(x, wx + 100, wy + a.height - 10);
    EXPECT_TRUE(poll_until(
        [&] {
            xtest_key(x, 'x', false, true); // Ctrl+X: File, Exit
            return program.wait_exit(500ms).has_value();
        },
        20s));
    // The poll above only asks whether the program has ended; this asks for the status. If it
    // never ended the result is empty, which does not equal 0 either.
    EXPECT_EQ(program.wait_exit(1s), 0);

    start({"-f", f});
    w = wait_for_window(x, "Perfscroll Viewer", 20s);
    ASSERT_TRUE(w) << program.stderr_text();
    ASSERT_TRUE(poll_until([&] { return is_viewable(x, *w); }, 10s));
    send_delete_window(x, *w);
    EXPECT_EQ(program.wait_exit(20s), 0);
}

TEST_F(Window_, ButtonThreeMenuEndsWithExit) {
    std::string f = config("identifier a\nequation 1\n");
    start({"-f", f, "-g", "200x50+60+60"});
    XConnection x;
    auto w = wait_for_window(x, "Perfscroll Viewer", 20s);
    ASSERT_TRUE(w) << program.stderr_text();
    ASSERT_TRUE(poll_until([&] { return is_viewable(x, *w); }, 10s));
    auto [wx, wy] = position(x, *w);
    // The menu has no name to wait for, so its appearance is seen as one more mapped window than
    // before the click.
    const size_t before = mapped_toplevels(x).size();
    xtest_click(x, wx + 50, wy + 25, 3);
    // The menu is a window of its own: Help, About, Params, Exit. Up from nothing chosen
    // takes the last.
    ASSERT_TRUE(poll_until([&] { return mapped_toplevels(x).size() > before; }, 10s));
    EXPECT_TRUE(poll_until(
        [&] {
            // Both keys are sent again on each round until the program ends, because keys that
            // arrive before the menu has its grab are lost.
            xtest_key(x, XK_Up);
            xtest_key(x, XK_Return);
            return program.wait_exit(500ms).has_value();
        },
        20s));
    EXPECT_EQ(program.wait_exit(1s), 0);
}

TEST_F(Window_, ColoursOnTheEightBitScreen) {
    std::string f = config("identifier saw\ncolor #ff0000\nequation $c % 2 * 0.8\n");
    ChildOptions o = options();
    o.env["DISPLAY"] = shared_xvfb().screen_name(1);
    start({"-i", "0.2", "-f", f, "-g", "200x50+0+0", "-S"}, o);
    // The connection, the search for the window and the program's DISPLAY all have to name screen
    // 1, or the test would look at a screen where the program is not.
    XConnection x(1);
    auto w = wait_for_window(x, "Perfscroll Viewer", 20s, 1);
    ASSERT_TRUE(w) << program.stderr_text();
    Image shot;
    EXPECT_TRUE(poll_until(
        [&] {
            shot = grab(x, *w);
            return count(shot, red) > 20;
        },
        20s))
        << program.stderr_text();
}
