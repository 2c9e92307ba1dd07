// A capplet embedded in capplethost under Xvfb: the buttons follow the page's changes and send
// their signals, OK and Cancel close the page, and a capplet also runs without a host.
#include <gtest/gtest.h>

#include "capplethost_testing.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Starts the program named by ECHO_CAPPLET inside capplethost before each test and judges both by
// the text they print. The capplet's own lines, such as "signal ok", arrive in the same output as
// the host's answers, so their order can be compared there. Requests match only text that follows
// them, while the direct searches look through the whole output. Without Xvfb the tests are
// skipped.
struct CapplethostTest : ::testing::Test {
    TempHome home;
    capplethost_testing::Host host;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        ChildOptions o;
        o.env["HOME"] = home.home();
        ASSERT_TRUE(host.start({getenv("ECHO_CAPPLET")}, o)) << host.out();
        // "embedded" comes from the host and "ready" from the capplet; requests start after both.
        ASSERT_TRUE(host.child.wait_for_output("ready", 20s)) << host.out();
    }
    // The answer is matched as a substring, so expect may stop early: "try=0 revert=1" leaves the
    // other three buttons unchecked.
    bool buttons(const std::string& expect) {
        return host.request("buttons", "buttons " + expect, 10s);
    }
};

} // namespace

TEST_F(CapplethostTest, TryAndRevertFollowTheChangesOkClosesThePage) {
    EXPECT_TRUE(buttons("try=0 revert=0 ok=1 cancel=1 help=1")) << host.out();
    // A refused press sends no signal, so the host answers by itself.
    EXPECT_TRUE(host.request("try", "error try is not available")) << host.out();
    EXPECT_TRUE(host.request("revert", "error revert is not available")) << host.out();

    // The echo capplet answers help with an undoable change.
    ASSERT_TRUE(host.request("help", "state-changed 1")) << host.out();
    // Looked up without waiting: the capplet has to print the signal before it reports the change.
    EXPECT_NE(host.child.stdout_text().find("signal help\n"), std::string::npos);
    EXPECT_TRUE(buttons("try=1 revert=1 ok=1 cancel=1 help=1")) << host.out();
    ASSERT_TRUE(host.request("try", "done try")) << host.out();
    EXPECT_NE(host.child.stdout_text().find("signal try\n"), std::string::npos);
    // Trying uses up Try but leaves the change revertible.
    EXPECT_TRUE(buttons("try=0 revert=1")) << host.out();
    ASSERT_TRUE(host.request("revert", "done revert")) << host.out();
    EXPECT_TRUE(buttons("try=0 revert=0")) << host.out();

    // A change that cannot be undone makes only Try available.
    ASSERT_TRUE(host.request("show", "state-changed 0")) << host.out();
    // Revert stays off because the revert above cleared it and this change did not set it again.
    EXPECT_TRUE(buttons("try=1 revert=0")) << host.out();
    ASSERT_TRUE(host.request("hide", "done page_hidden")) << host.out();

    // One request covers the whole chain: the signal, "done ok", "close", the destroyed page, the
    // end of its main loop and the exit.
    ASSERT_TRUE(host.request("ok", "exited 0")) << host.out();
    std::string out = host.child.stdout_text();
    // find() gives npos, the largest value, for missing text, so a missing "signal ok" fails here
    // and a missing "destroyed" fails the next comparison.
    EXPECT_LT(out.find("signal ok\n"), out.find("destroyed\n")) << out;
    EXPECT_LT(out.find("destroyed\n"), out.find("main ended\n")) << out;
    EXPECT_EQ(host.child.wait_exit(10s), 0);
}

TEST_F(CapplethostTest, CancelAndClosingTheWindowCancel) {
    ASSERT_TRUE(host.request("cancel", "exited 0")) << host.out();
    std::string out = host.child.stdout_text();
    EXPECT_LT(out.find("signal cancel\n"), out.find("destroyed\n")) << out;
    EXPECT_LT(out.find("destroyed\n"), out.find("main ended\n")) << out;
    // Its window must be gone before another host's is looked for under the same name.
    ASSERT_EQ(host.child.wait_exit(10s), 0);

    capplethost_testing::Host second;
    ASSERT_TRUE(second.start({getenv("ECHO_CAPPLET")})) << second.out();
    XConnection x;
    // The host builds this title from the base name of the capplet's path, so the program has to
    // be called echo_capplet.
    auto w = wait_for_window(x, "capplethost - echo_capplet", 10s);
    ASSERT_TRUE(w);
    // Reaches window_delete(), which presses Cancel as the request above did.
    send_delete_window(x, *w);
    EXPECT_TRUE(second.child.wait_for_output("signal cancel", 10s)) << second.out();
    EXPECT_TRUE(second.child.wait_for_output("exited 0", 10s)) << second.out();
}

TEST_F(CapplethostTest, RequestsAndCommandLines) {
    EXPECT_TRUE(host.request("frobnicate", "error unknown request frobnicate"));
    // Only the leading word is checked, since the numbers depend on the layout.
    EXPECT_TRUE(host.request("geometry", "geometry ")) << host.out();
    EXPECT_EQ(run({bin_path("capplethost")}, 20s).exit_code, 2);
    // An unknown option is refused even though a program name follows it.
    EXPECT_EQ(run({bin_path("capplethost"), "--bogus", "x"}, 20s).exit_code, 2);
    EXPECT_NE(run({bin_path("capplethost"), "--help"}, 20s)
                  .out.find("stand-in for the desktop's control panel"),
              std::string::npos);
    // Run directly, without the host: popt rejects the option and gnome_capplet_init() names it on
    // standard error.
    auto bad = run({getenv("ECHO_CAPPLET"), "--bogus"}, 20s);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("--bogus"), std::string::npos) << bad.err;
    auto session = run({getenv("ECHO_CAPPLET"), "--init-session-settings"}, 20s);
    EXPECT_EQ(session.exit_code, 0);
    // Compared in full, so a "ready" line from a page would make it fail.
    EXPECT_EQ(session.out, "session settings\n");
    // GTK's own options are GTK's.
    ChildOptions nodisplay;
    nodisplay.unset_env = {"DISPLAY"};
    // With DISPLAY unset the option is the sole way to the server. It has to be taken out by GTK
    // first, or popt would reject it as unknown.
    auto elsewhere = run({getenv("ECHO_CAPPLET"), "--display", shared_xvfb().display_name(),
                          "--init-session-settings"},
                         20s, nodisplay);
    EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
    // Applying the session settings shows no page but still opens the display, hence the failure.
    EXPECT_EQ(run({getenv("ECHO_CAPPLET"), "--init-session-settings"}, 20s, nodisplay).exit_code, 1)
        << "no display at all";
}

TEST_F(CapplethostTest, EndsWhenItsCappletCannotRunAndWhenItsRequestsEnd) {
    // The first path names no program at all; the second program starts and then ends with a
    // failure status.
    for (const char* capplet : {"/nonexistent/capplet", "false"}) {
        ChildOptions o;
        o.pipe_stdin = true; // its requests stay open: only the capplet's failure may end it
        Child c({bin_path("capplethost"), capplet}, o);
        auto status = c.wait_exit(20s);
        EXPECT_TRUE(status && *status != 0) << capplet << "\n" << c.stdout_text() << c.stderr_text();
    }
    host.child.close_stdin();
    // The host leaves its loop before it sends SIGTERM to the capplet, so that death by signal
    // does not count as a failure.
    EXPECT_EQ(host.child.wait_exit(20s), 0) << host.out();
}

TEST_F(CapplethostTest, WithoutAHostThePageHasAWindowAndButtonsOfItsOwn) {
    ChildOptions o;
    // Either variable missing is enough for a page of its own; both are removed in case the tests
    // themselves run under a host.
    o.unset_env = {"CAPPLETHOST_FD", "CAPPLETHOST_SOCKET"};
    Child alone({getenv("ECHO_CAPPLET")}, o);
    ASSERT_TRUE(alone.wait_for_output("ready", 20s)) << alone.stderr_text();
    XConnection x;
    // The page, with the row of buttons beneath it, in a mapped window of the program's name.
    Window w = 0;
    // Polled, because the window may be mapped and given its size some time after "ready".
    ASSERT_TRUE(poll_until(
        [&] {
            for (Window t : mapped_toplevels(x)) {
                char* name = nullptr;
                XWindowAttributes a;
                bool mine = XFetchName(x, t, &name) && name && std::string(name) == "echo_capplet";
                if (name) XFree(name);
                // The size test passes over a window of the right name that is too small for the
                // page and its buttons.
                if (mine && XGetWindowAttributes(x, t, &a) && a.width >= 200 && a.height > 100)
                    w = t;
            }
            return w != 0;
        },
        10s));
    send_delete_window(x, w);
    // One string for all three lines, so nothing may be printed between them.
    EXPECT_TRUE(alone.wait_for_output("signal cancel\ndestroyed\nmain ended\n", 10s))
        << alone.stdout_text() << alone.stderr_text();
    EXPECT_EQ(alone.wait_exit(10s), 0);
}
