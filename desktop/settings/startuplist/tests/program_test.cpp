// The startuplist program end to end: options, the three modes, and a session manager that is
// missing, of another vendor or goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <csignal>

#include "rig.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace rig;
using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Runs the real startuplist program as a child process and checks its exit code, its output, its
// windows and the commands that reach a session manager. Each test gets a home directory of its
// own and, where it calls start_manager, a manager of its own. The manager has to be started
// before the program, because its address goes into the child's environment at launch. Tests that
// check commands first take a mark in the manager's log and look at what came after it. home is
// declared before mgr, so the manager object is destroyed first.
struct ProgramTest : ::testing::Test {
    TempDir home{"startuplist-home"};
    std::unique_ptr<Manager> mgr;

    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
    }
    // A test that does not call this leaves mgr null, which env() treats as having no session
    // manager. ASSERT_TRUE returns from the function it stands in, so this one has to be void.
    void start_manager(const std::vector<std::string>& args = {}) {
        mgr = std::make_unique<Manager>(home.path(), args);
        ASSERT_TRUE(mgr->ok()) << mgr->child().stderr_text();
    }
    // The three variables are listed for removal so that the session the tests themselves run in
    // cannot leak into the child. With a manager, SESSION_MANAGER is both unset and set, so the
    // tests rely on the value in env winning.
    ChildOptions env() {
        ChildOptions o;
        o.env["HOME"] = home.path();
        o.unset_env = {"ICEAUTHORITY", "DESKTOP_AUTOSTART_ID", "SESSION_MANAGER"};
        if (mgr) o.env["SESSION_MANAGER"] = mgr->address();
        return o;
    }
    // The environment is built here, at launch, so a manager started later would be unknown to
    // this child.
    Child start(const std::vector<std::string>& args) {
        std::vector<std::string> argv{bin_path("startuplist")};
        argv.insert(argv.end(), args.begin(), args.end());
        return Child(argv, env());
    }
    // The handle the program registered with.
    std::string registered(size_t from) {
        std::string id;
        // Each try rereads the log from the mark, since the program registers some time after its
        // start. The prefix with its tab is 11 characters long, so "registered\tabc" gives "abc".
        // If nothing turns up in time the result is empty, which the caller has to check.
        settle([&] {
            for (const auto& l : mgr->since(from))
                if (l.rfind("registered\t", 0) == 0) id = l.substr(11);
            return !id.empty();
        });
        return id;
    }
    // Looks at what is logged at this moment, without waiting. A false result therefore tells
    // something only once the manager is idle or a later command has been seen. The match is on
    // the beginning, so "GetLastSession" also covers a line with arguments behind it.
    bool saw_command(size_t from, const std::string& word) {
        for (const auto& c : mgr->commands(from))
            if (c.rfind(word, 0) == 0) return true;
        return false;
    }
};

// Keyboard input goes to a window once it has the focus, as a window manager would give it.
void press_in(Display* dpy, Window w, unsigned long keysym) {
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    // XSync returns once the server has handled the focus change, so the key is sent with the
    // window already in focus.
    XSync(dpy, False);
    xtest_key(dpy, keysym);
}

// A shot of the window once it is drawn, kept beside the test's build files.
bool save_shot(Display* dpy, Window w, const std::string& name) {
    Image shot;
    return poll_until(
               [&] {
                   shot = grab(dpy, w);
                   // A window that is mapped but not yet painted has very few colours, so more
                   // than three counts as drawn.
                   return count_colours(shot) > 3;
               },
               10s) &&
           // The picture is for looking at; a build tree the tests cannot write keeps none.
           (save_png(shot, std::string(TEST_BUILD_DIR) + "/" + name) ||
            access(TEST_BUILD_DIR, W_OK) != 0);
}

// Picks windows by the instance name in WM_CLASS, because the display is shared and may hold
// others.
std::vector<Window> program_windows(Display* dpy) {
    XErrorTrap trap(dpy); // a window may go while it is looked at
    std::vector<Window> out;
    for (Window w : mapped_toplevels(dpy)) {
        XClassHint hint{};
        if (XGetClassHint(dpy, w, &hint)) {
            // Xlib allocates both strings for the caller, so the name is compared before they are
            // released.
            if (hint.res_name && std::string(hint.res_name) == "startuplist") out.push_back(w);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    return out;
}

} // namespace

TEST_F(ProgramTest, HelpAndBadOptions) {
    auto r = run({bin_path("startuplist"), "--help"}, 20s, env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* text : {"--init-session-settings", "Initialize session settings", "--warner",
                             "Only display warnings."})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    r = run({bin_path("startuplist"), "--version"}, 20s, env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The whole output is compared, so a new version number has to be changed here too.
    EXPECT_EQ(r.out, "startuplist 1.2.1\n");
    r = run({bin_path("startuplist"), "--frobnicate"}, 20s, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("--frobnicate"), std::string::npos) << r.err;
    // The options are read before any display is opened.
    ChildOptions nodisplay = env();
    nodisplay.unset_env.push_back("DISPLAY");
    for (const char* option : {"--help", "--version"}) {
        r = run({bin_path("startuplist"), option}, 20s, nodisplay);
        EXPECT_EQ(r.exit_code, 0) << option << "\n" << r.err;
        EXPECT_NE(r.out.find("startuplist"), std::string::npos) << option << "\n" << r.out;
    }
    // This mode does need a display, so with valid options the run gets past the parsing and fails
    // at opening one.
    r = run({bin_path("startuplist"), "--warner"}, 20s, nodisplay);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot open display"), std::string::npos) << r.err;
}

// Three cases must end alike: no address at all, an address where nothing listens, and a manager
// that answers but names another vendor.
TEST_F(ProgramTest, WithoutTheDesktopsSessionManagerItEnds) {
    auto r = run({bin_path("startuplist")}, 20s, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Could not connect to gnome-session."), std::string::npos) << r.err;
    ChildOptions stale = env();
    stale.env["SESSION_MANAGER"] = "local/nowhere:/nonexistent/socket";
    r = run({bin_path("startuplist")}, 20s, stale);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Could not connect to gnome-session."), std::string::npos) << r.err;
    start_manager({"--vendor", "SomeoneElse"});
    size_t from = mgr->mark();
    r = run({bin_path("startuplist"), "--warner"}, 20s, env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Could not connect to gnome-session."), std::string::npos) << r.err;
    EXPECT_TRUE(mgr->commands(from).empty()) << "nothing asked of another vendor's manager";
}

TEST_F(ProgramTest, WarnerOnlyShowsWarningsAndTakesPrecedence) {
    start_manager();
    // The fields after the handle are priority, restart style hint, state and the words of the
    // command.
    ASSERT_TRUE(mgr->ask({"member", "wp", "50", "0", "Connected", "flaky", "--now"}));
    ASSERT_TRUE(mgr->ask({"saved", "Default", "d", "50", "0", "Inactive", "x"}));
    size_t from = mgr->mark();
    Child p = start({"--init-session-settings", "--warner"});
    // Once the properties of wp are asked for, the program knows the client. The wait for idle
    // then gives a wrongly started chooser time to show itself in the log before its commands are
    // looked for.
    ASSERT_TRUE(mgr->wait_command(from, "ListProperties\twp")) << p.stderr_text();
    ASSERT_TRUE(mgr->wait_idle());
    EXPECT_FALSE(saw_command(from, "GetLastSession"));
    EXPECT_FALSE(saw_command(from, "ReadSession"));
    XConnection x;
    EXPECT_TRUE(program_windows(x).empty()) << "no window of its own";

    ASSERT_TRUE(mgr->ask({"warn", "wp", "1", "Did not answer the save."}));
    Window box = 0;
    ASSERT_TRUE(poll_until(
        [&] {
            auto w = program_windows(x);
            // There was no window before the warning, so the first one found is the box.
            box = w.empty() ? 0 : w[0];
            return box != 0;
        },
        20s))
        << p.stderr_text();
    // Waiting for the drawn picture also keeps the key press from coming before the box is
    // painted.
    ASSERT_TRUE(save_shot(x, box, "startuplist-warning.png"));
    // Return takes the default button, which keeps the program.
    press_in(x, box, XK_Return);
    ASSERT_TRUE(mgr->wait_command(from, "ClearClientWarning\twp")) << p.stderr_text();
    EXPECT_TRUE(poll_until([&] { return program_windows(x).empty(); }, 10s));
    EXPECT_FALSE(saw_command(from, "RemoveClient"));

    // Told to die by the manager, the program ends with 0; a lost connection gives 1, as the tests
    // that kill the manager show.
    mgr->say("die all");
    EXPECT_EQ(p.wait_exit(20s), 0) << p.stderr_text();
}

TEST_F(ProgramTest, WarnerEndsAtOnceWhenTheManagerGoesWithABoxOpen) {
    start_manager();
    ASSERT_TRUE(mgr->ask({"member", "wl", "50", "0", "Connected", "flaky"}));
    size_t from = mgr->mark();
    Child p = start({"--warner"});
    ASSERT_TRUE(mgr->wait_command(from, "ListProperties\twl")) << p.stderr_text();
    ASSERT_TRUE(mgr->ask({"warn", "wl", "0", "Did not answer the save."}));
    XConnection x;
    ASSERT_TRUE(poll_until([&] { return !program_windows(x).empty(); }, 20s)) << p.stderr_text();

    // SIGKILL leaves the manager no chance to say goodbye, so the program sees a broken connection
    // and not a request to die. The manager's end is awaited before the program's.
    mgr->child().signal(SIGKILL);
    mgr->child().wait_exit(10s);
    EXPECT_EQ(p.wait_exit(20s), 1) << "the open box must not keep it";
    EXPECT_NE(p.stderr_text().find("Lost the connection to gnome-session."), std::string::npos)
        << p.stderr_text();
}

TEST_F(ProgramTest, ChooserShowsTheLastSessionAndStartsItFromTheKeyboard) {
    start_manager();
    ASSERT_TRUE(mgr->ask({"saved", "Office", "o1", "10", "0", "Inactive", "mail"}));
    // Evening is saved second, so a chooser that merely took the first session would read Office
    // and fail below.
    ASSERT_TRUE(mgr->ask({"saved", "Evening", "e1", "10", "2", "Inactive", "tv", "--big"}));
    ASSERT_TRUE(mgr->ask({"last", "Evening"}));
    size_t from = mgr->mark();
    Child p = start({"--init-session-settings"});
    XConnection x;
    auto w = wait_for_window(x, "Session Chooser", 20s);
    ASSERT_TRUE(w.has_value()) << p.stderr_text();
    // Without any input the last session is read and shown.
    ASSERT_TRUE(mgr->wait_command(from, "ReadSession\tEvening")) << p.stderr_text();
    EXPECT_FALSE(saw_command(from, "ReadSession\tOffice"));
    ASSERT_TRUE(mgr->wait_idle());
    ASSERT_TRUE(save_shot(x, *w, "startuplist-chooser.png"));
    press_in(x, *w, XK_Return); // Start Session is the default
    ASSERT_TRUE(mgr->wait_command(from, "SetSessionName\tEvening")) << p.stderr_text();
    EXPECT_TRUE(settle([&] { return saw_command(from, "StartSession\tsession-"); }));
    // Its programs are now the running session's.
    size_t members = mgr->mark();
    ASSERT_TRUE(mgr->ask({"members"}));
    bool started = false;
    // Command and state must stand on the same line, or another connected member, such as the
    // program itself, could satisfy the check.
    for (const auto& l : mgr->since(members))
        started |=
            l.find("\ttv\t--big") != std::string::npos && l.find("Connected") != std::string::npos;
    EXPECT_TRUE(started) << ::testing::PrintToString(mgr->since(members));
    mgr->say("die all");
    EXPECT_EQ(p.wait_exit(20s), 0) << p.stderr_text();
}

TEST_F(ProgramTest, EditorShowsTheSessionAndEndsWhenTheManagerGoes) {
    start_manager();
    ASSERT_TRUE(mgr->ask({"member", "ed", "5", "2", "Connected", "xterm", "-T", "two words"}));
    size_t from = mgr->mark();
    Child p = start({});
    XConnection x;
    auto w = wait_for_window(x, "Session Properties", 20s);
    ASSERT_TRUE(w.has_value()) << p.stderr_text();
    // The mark was taken before the program started, so its registration lies behind it however
    // fast it came.
    std::string self = registered(from);
    ASSERT_FALSE(self.empty());
    ASSERT_TRUE(mgr->wait_command(from, "ListProperties\t" + self));
    ASSERT_TRUE(mgr->wait_idle());
    ASSERT_TRUE(save_shot(x, *w, "startuplist-editor.png"));

    mgr->child().signal(SIGKILL);
    mgr->child().wait_exit(10s);
    EXPECT_EQ(p.wait_exit(20s), 1) << "no hang";
    EXPECT_NE(p.stderr_text().find("Lost the connection to gnome-session."), std::string::npos)
        << p.stderr_text();
}
