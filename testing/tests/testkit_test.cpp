/*
 * Exercises the test kit against real programs: shells, the small X client, an Xvfb server and
 * tmux. The X tests each open a connection and, where they need a window, call start_client, which
 * returns once the client has reported its first drawing or the waits have run out. From then on
 * they judge the client by its pixels, its printed lines and its exit status.
 */
#include <X11/keysym.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/tmux.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;

namespace {

const std::string client = std::getenv("TESTKIT_CLIENT") ? std::getenv("TESTKIT_CLIENT") : "";

struct StartedClient {
    Child child;
    Window window = 0;
};

StartedClient start_client(Display* dpy) {
    StartedClient c{Child({client}), 0};
    auto w = wait_for_window(dpy, "testkit-client", 10s);
    if (w) c.window = *w;
    // Finding the window does not mean it has been painted; waiting for this word keeps later
    // grabs and input from racing the first Expose.
    c.child.wait_for_output("exposed", 10s);
    return c;
}

} // namespace

TEST(Process, CapturesOutputAndExitCodes) {
    auto r = run({"/bin/sh", "-c", "echo out; echo err >&2; exit 7"}, 5s);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    auto input = run({"/bin/cat"}, 5s, {}, "through stdin");
    EXPECT_EQ(input.out, "through stdin");

    ChildOptions opts;
    opts.env["KIT_VALUE"] = "42";
    EXPECT_EQ(run({"/bin/sh", "-c", "echo $KIT_VALUE"}, 5s, opts).out, "42\n");
}

TEST(Process, DeadlinesAndSignals) {
    auto slow = run({"/bin/sleep", "30"}, 200ms);
    // A run cut off by its deadline reports -1000, which cannot be confused with an exit code or
    // with the negated signal number expected below.
    EXPECT_EQ(slow.exit_code, -1000);

    Child c({"/bin/sleep", "30"});
    ASSERT_TRUE(c.started());
    EXPECT_TRUE(c.running());
    c.signal(SIGTERM);
    EXPECT_EQ(c.wait_exit(5s), -SIGTERM);

    EXPECT_EQ(run({"/nonexistent/program"}, 5s).exit_code, 127);
}

TEST(Process, ShellQuotedTextReachesTheShellAsOneWord) {
    // The bar after %s exposes bad quoting: split into two words, the first text would print as
    // "/tmp/with|blank/f|", since printf repeats its format for each argument. The empty text must
    // still arrive as a word and print a lone bar.
    for (const std::string text :
         {"/tmp/with blank/f", "it's", "a;b|c&d", "$HOME `id` \"x\"", ""}) {
        auto r = run({"/bin/sh", "-c", "printf '%s|' " + shell_quote(text)}, 5s);
        EXPECT_EQ(r.out, text + "|") << text;
    }
}

TEST(TempDirs, HomeIsPrivateAndRestored) {
    std::string before = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::string made;
    {
        TempHome home;
        made = home.home();
        EXPECT_EQ(std::string(std::getenv("HOME")), made);
        EXPECT_TRUE(write_file(made + "/f", "x"));
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        EXPECT_EQ(std::string(cwd), home.work());
    }
    EXPECT_EQ(std::string(std::getenv("HOME") ? std::getenv("HOME") : ""), before);
    // The directory must be gone once the TempHome has left its scope, so stat has to fail.
    struct stat st;
    EXPECT_NE(stat(made.c_str(), &st), 0);
}

TEST(Poll, StopsAtConditionOrDeadline) {
    int n = 0;
    // The condition holds on the third call alone; polling on past it would make n 4 and the test
    // fail.
    EXPECT_TRUE(poll_until([&] { return ++n == 3; }, 5s, 1ms));
    EXPECT_FALSE(poll_until([] { return false; }, 50ms));
}

TEST(Xvfb, HasTrueColorAndPseudoColorScreens) {
    XConnection dpy;
    ASSERT_NE(dpy.get(), nullptr);
    ASSERT_EQ(ScreenCount(dpy.get()), 2);
    EXPECT_EQ(DefaultDepth(dpy.get(), 0), 24);
    EXPECT_EQ(DefaultVisual(dpy.get(), 0)->c_class, TrueColor);
    EXPECT_EQ(DefaultDepth(dpy.get(), 1), 8);
    EXPECT_EQ(DefaultVisual(dpy.get(), 1)->c_class, PseudoColor);
}

TEST(X, GrabsAndSavesAClientWindow) {
    XConnection dpy;
    auto c = start_client(dpy);
    ASSERT_NE(c.window, 0u);
    Image img = grab(dpy, c.window);
    ASSERT_EQ(img.width, 200);
    EXPECT_EQ(img.at(10, 10), 0xff0000u);
    EXPECT_EQ(img.at(150, 50), 0x0000ffu);
    EXPECT_EQ(count_colours(img), 2u);

    TempDir dir;
    ASSERT_TRUE(save_png(img, dir.file("shot.png")));
    auto back = load_png(dir.file("shot.png"));
    ASSERT_TRUE(back);
    EXPECT_EQ(differing_pixels(img, *back), 0u);
    Image black = img;
    // Neither red nor blue equals 0, so every pixel must count as different.
    std::fill(black.pixels.begin(), black.pixels.end(), 0);
    EXPECT_EQ(differing_pixels(img, black), img.pixels.size());
}

TEST(X, KeysBellAndDeleteReachTheClient) {
    XConnection dpy;
    {
        auto c = start_client(dpy);
        ASSERT_NE(c.window, 0u);
        // Set up before the click, so that the bell the client rings in answer cannot come too
        // early to be noticed.
        BellWatcher bell(dpy);
        send_button(dpy, c.window, 5, 5, 1);
        EXPECT_TRUE(bell.wait_for(1, 5s));
        send_key(dpy, c.window, XK_a);
        EXPECT_TRUE(c.child.wait_for_output("key a", 5s));
        send_key(dpy, c.window, XK_q);
        EXPECT_EQ(c.child.wait_exit(5s), 0);
    }
    {
        auto c = start_client(dpy);
        ASSERT_NE(c.window, 0u);
        send_delete_window(dpy, c.window);
        EXPECT_EQ(c.child.wait_exit(5s), 3);
    }
    {
        auto c = start_client(dpy);
        ASSERT_NE(c.window, 0u);
        // XTest input goes to whichever window has the focus, not to a named one, so the client is
        // focused first. The XSync makes sure the server has handled that request before the key
        // is sent.
        XSetInputFocus(dpy, c.window, RevertToParent, CurrentTime);
        XSync(dpy, False);
        xtest_text(dpy, "b");
        EXPECT_TRUE(c.child.wait_for_output("key b", 5s));
    }
}

TEST(Tmux, DrivesATerminalProgram) {
    Tmux t("read line; echo \"got:$line\"; exit 4", 40, 10);
    ASSERT_TRUE(t.ok());
    t.send_text("hello");
    t.send_keys("Enter");
    EXPECT_TRUE(t.wait_for_text("got:hello", 5s));
    EXPECT_TRUE(poll_until([&] { return t.pane_dead(); }, 5s));
    EXPECT_EQ(t.pane_status(), 4);
}

TEST(Tmux, InterruptKeyEndsTheProgramAndKeepsItsStatus) {
    Tmux t("echo ready; sleep 30", 40, 10);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for_text("ready", 5s));
    t.send_keys("C-c");
    EXPECT_TRUE(poll_until([&] { return t.pane_dead(); }, 5s));
    // Shells report death by a signal as 128 plus its number, here 130 for SIGINT.
    EXPECT_EQ(t.pane_status(), 128 + SIGINT);
}
