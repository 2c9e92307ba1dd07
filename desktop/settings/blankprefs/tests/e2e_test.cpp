// The blankprefs program itself: the session-start run (with and without a session manager),
// and the page in capplethost with Try, Revert, OK and Cancel, its preview children ending with
// it. The daemon stand-in logs what it was asked; xset is a logging stand-in (no DPMS here).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "capplethost_testing.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Children of a process, by their command names.
std::vector<std::pair<pid_t, std::string>> children_of_process(pid_t parent) {
    std::vector<std::pair<pid_t, std::string>> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* de = readdir(d)) {
        // Entries that are not processes, such as "self", convert to 0 and are skipped.
        pid_t pid = atoi(de->d_name);
        if (pid <= 0) continue;
        std::string stat = read_file("/proc/" + std::string(de->d_name) + "/stat");
        // The command name stands in parentheses and may contain some itself, so it runs from the
        // first '(' to the last ')'.
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        // Two characters past the ')' is the state letter, followed by the parent's id. Zombies
        // are left out: they have ended and merely wait to be reaped.
        if (sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent &&
            state != 'Z')
            out.emplace_back(pid, stat.substr(open + 1, close - open - 1));
    }
    closedir(d);
    return out;
}

// Waits for the page process under the host and for a preview child of it running `program`.
bool find_preview(pid_t host, const std::string& program, pid_t& page, pid_t& preview) {
    // `preview` is cleared so that an old id can't pass for a new one. `page` is kept, so the
    // caller must set it to 0 before the first call and may reuse it afterwards.
    preview = 0;
    return poll_until(
        [&] {
            for (auto& [pid, name] : children_of_process(host))
                if (name == "blankprefs") page = pid;
            // The preview is a child of the page, not of the host, so it can't be looked up until
            // the page is known.
            if (page)
                for (auto& [pid, name] : children_of_process(page))
                    if (name == program) preview = pid;
            return preview != 0;
        },
        20s);
}

// Processes of this name whose environment holds `marker` (so: started for this test).
std::vector<pid_t> processes_with(const std::string& name, const std::string& marker) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* de = readdir(d)) {
        pid_t pid = atoi(de->d_name);
        if (pid <= 0) continue;
        const std::string dir = "/proc/" + std::string(de->d_name);
        std::string comm = read_file(dir + "/comm");
        // The kernel ends comm with a newline, hence the one added to the name.
        if (comm != name + "\n") continue;
        // Holds the environment the process was started with, so a log path in a test's temporary
        // directory tells its daemon from others of the same name.
        std::string environ = read_file(dir + "/environ");
        if (environ.find(marker) != std::string::npos) out.push_back(pid);
    }
    closedir(d);
    return out;
}

// True once the process is gone or is a zombie. A preview that was stopped but not yet reaped
// therefore counts as ended.
bool ended(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat[close + 2] == 'Z';
}

struct Blankprefs : ::testing::Test {
    TempHome home;
    TempDir tools{"tools"};
    ChildOptions env;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        // Appends its arguments as one line per call, so a test can compare the whole log with the
        // expected calls.
        write_file(tools.file("xset"), "#!/bin/sh\necho \"$*\" >> \"$XSET_LOG\"\n");
        fs::permissions(tools.file("xset"), fs::perms::owner_all);
        std::string bin = bin_path("blankprefs");
        // The directory of the built programs, which also leads to the shared data next to it.
        bin = bin.substr(0, bin.rfind('/'));
        env.env["HOME"] = home.home();
        env.env["PATH"] =
            tools.path() + ":" + bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        env.env["NOCTURNE_LOG"] = tools.file("nocturne.log");
        env.env["XSET_LOG"] = tools.file("xset.log");
        env.env["GNOME_DATADIR"] = bin + "/../share";
        env.env["LANGUAGE"] = "C";
        // Keeps a desktop session around the test run from reaching the programs. The session
        // manager test puts its own SESSION_MANAGER back.
        env.unset_env = {"SESSION_MANAGER", "CAPPLETHOST_FD", "CAPPLETHOST_SOCKET", "ICEAUTHORITY"};
        fs::create_directories(home.home() + "/.gnome");
    }
    void TearDown() override {
        // A skipped SetUp leaves HOME unset in `env`; then nothing was started and nothing has to
        // be stopped.
        if (!env.env.count("HOME")) return;
        // A daemon logs its arguments first and later that it started or was refused. Once the
        // counts agree none is still starting up, so the exit request below can't come too early
        // for one.
        poll_until(
            [&] {
                return count(log(), "argv \"nocturne\"") ==
                       count(log(), "started on") + count(log(), "refused");
            },
            15s);
        run({bin_path("nocturne-command"), "-exit"}, 20s, env);
    }
    void store(const std::string& text) { write_file(home.home() + "/.gnome/Screensaver", text); }
    std::string stored() { return read_file(home.home() + "/.gnome/Screensaver"); }
    std::string log() { return read_file(tools.file("nocturne.log")); }
    std::string xset() { return read_file(tools.file("xset.log")); }
};

} // namespace

TEST_F(Blankprefs, SessionStartRestartsTheDaemonWithTheStoredCommand) {
    // The trailing '&' must vanish from the daemon's arguments, and the two minute values lie
    // outside the range the page would clamp them to.
    store("[Default]\ncommand=nocturne -timeout 3 -xrm \"*programs:\tattraction -root\" &\n"
          "dpms=true\nwaitmins=12000\ndpmsmins=0\n");
    auto r = run({bin_path("blankprefs"), "--init-session-settings"}, 30s, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(poll_until([&] { return count(log(), "started on") == 1; }, 15s)) << log();
    const std::string l = log();
    // The old daemon must be told to exit before the new one starts. If the exit line were
    // missing, find would return npos, the largest value, and the comparison would fail. The
    // closing quote keeps "nocturne" from matching "nocturne-command".
    EXPECT_LT(l.find("argv \"nocturne-command\" \"-exit\""), l.find("argv \"nocturne\""));
    // The log writes the tab as a backslash and a 't', hence the doubled backslash here, while the
    // stored command holds a real tab.
    EXPECT_NE(l.find("argv \"nocturne\" \"-timeout\" \"3\" \"-xrm\" \"*programs:\\tattraction "
                     "-root\"\n"),
              std::string::npos)
        << l;
    // The stored values as they are: 12000 and 0 minutes.
    EXPECT_TRUE(poll_until([&] { return xset() == "dpms 0 0 720000\n"; }, 10s)) << xset();

    // No daemon at all: neither the control program nor a daemon runs.
    store("[Default]\ncommand=NONE\n");
    // Stops the daemon of the first half, then removes the log, so any line found afterwards comes
    // from the second run.
    run({bin_path("nocturne-command"), "-exit"}, 20s, env);
    fs::remove(tools.file("nocturne.log"));
    r = run({bin_path("blankprefs"), "--init-session-settings"}, 30s, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(log(), "");
}

TEST_F(Blankprefs, TheRestartedDaemonKeepsNoneOfItsDescriptors) {
    store("[Default]\ncommand=nocturne -timeout 3\n");
    auto r = run({bin_path("blankprefs"), "--init-session-settings"}, 30s, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(poll_until([&] { return count(log(), "started on") == 1; }, 15s)) << log();
    std::vector<pid_t> daemons;
    // Exactly one process must match, since daemons[0] is inspected below.
    ASSERT_TRUE(poll_until(
        [&] {
            daemons = processes_with("nocturne", "NOCTURNE_LOG=" + tools.file("nocturne.log"));
            return daemons.size() == 1;
        },
        10s));
    // run_detached points the three standard descriptors at /dev/null. A daemon that kept one of
    // ours would hold the reader of our output open.
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        auto target = fs::read_symlink(
            "/proc/" + std::to_string(daemons[0]) + "/fd/" + std::to_string(fd), ec);
        EXPECT_EQ(target.string(), "/dev/null") << "descriptor " << fd << " " << ec.message();
    }
}

TEST_F(Blankprefs, UnderASessionManagerOnlyTheFirstRunRestoresTheSettings) {
    ChildOptions o = env;
    o.pipe_stdin = true;
    Child manager({bin_path("sessionmgr")}, o);
    ASSERT_TRUE(manager.wait_for_output("SESSION_MANAGER=", 10s)) << manager.stderr_text();
    // The variable's name can arrive before the rest of its line, so the newline is awaited before
    // the value is cut out.
    ASSERT_TRUE(
        poll_until([&] { return manager.stdout_text().find('\n') != std::string::npos; }, 5s));
    std::string out = manager.stdout_text();
    ChildOptions client = env;
    // 16 is the length of "SESSION_MANAGER=", and the value runs to the end of that line.
    client.env["SESSION_MANAGER"] = out.substr(16, out.find('\n') - 16);
    // Replaces the list taken from `env`, which would have removed SESSION_MANAGER again.
    client.unset_env = {"CAPPLETHOST_FD", "CAPPLETHOST_SOCKET", "ICEAUTHORITY",
                        "DESKTOP_AUTOSTART_ID"};

    auto r = run({bin_path("blankprefs"), "--init-session-settings"}, 30s, client);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The client's properties are checked after its connection has closed, when the manager has
    // printed them all.
    ASSERT_TRUE(manager.wait_for_output("closed\t", 15s)) << manager.stdout_text();
    out = manager.stdout_text();
    EXPECT_NE(out.find("\t_GSM_Priority\tCARD8\t20\n"), std::string::npos) << out;
    // Style 1 is RestartAnyway in the session protocol: the manager runs the command again in the
    // next session although this client has already exited.
    EXPECT_NE(out.find("\tRestartStyleHint\tCARD8\t1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\tRestartCommand\tLISTofARRAY8\t" + bin_path("blankprefs") +
                       "\t--init-session-settings\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(poll_until([&] { return count(log(), "started on") == 1; }, 15s)) << log();

    // A second run in the same session leaves the daemon alone and is never restarted.
    const size_t mark = manager.stdout_text().size();
    r = run({bin_path("blankprefs"), "--init-session-settings"}, 30s, client);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(poll_until([&] { return count(manager.stdout_text(), "closed\t") == 2; }, 15s));
    out = manager.stdout_text().substr(mark);
    EXPECT_NE(out.find("\tRestartStyleHint\tCARD8\t3\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("_GSM_Priority"), std::string::npos) << out;
    // Still the single start from the first run.
    EXPECT_EQ(count(log(), "argv \"nocturne\""), 1u) << log();
    manager.write_stdin("quit\n");
    EXPECT_EQ(manager.wait_exit(10s), 0);
}

TEST_F(Blankprefs, PageInTheControlPanel) {
    store("[Default]\nmode=Attraction\ncommand=NONE\n");
    capplethost_testing::Host host;
    ASSERT_TRUE(host.start({"blankprefs"}, env)) << host.out();
    pid_t page = 0, preview = 0;
    ASSERT_TRUE(find_preview(host.child.pid(), "attraction", page, preview)) << host.out();
    // Nothing has changed yet, so Try and Revert are off.
    EXPECT_TRUE(host.request("buttons", "buttons try=0 revert=0 ok=1 cancel=1 help=1"));

    // A click on the list's first row, "No Screensaver", is a change.
    int gx = 0, gy = 0, gw = 0, gh = 0;
    // The page may report a small size before it is laid out, so this asks again until it is at
    // least 300 by 200. rfind picks the latest answer, as the output keeps the earlier ones.
    ASSERT_TRUE(poll_until(
        [&] {
            if (!host.request("geometry", "geometry ")) return false;
            std::string out = host.child.stdout_text();
            return sscanf(out.c_str() + out.rfind("geometry "), "geometry %d %d %d %d", &gx, &gy,
                          &gw, &gh) == 4 &&
                   gw >= 300 && gh >= 200;
        },
        20s))
        << host.out();
    XConnection x;
    // Taken before the click, so that an earlier message can't be mistaken for its effect.
    const size_t mark = host.child.stdout_text().size();
    xtest_click(x, gx + 40, gy + 36);
    ASSERT_TRUE(host.appears_after(mark, "state-changed 1")) << host.out();
    EXPECT_TRUE(poll_until([&] { return ended(preview); }, 10s)) << "its preview ended";

    ASSERT_TRUE(host.request("try", "done try")) << host.out();
    EXPECT_EQ(xset(), "-dpms\n");
    EXPECT_EQ(count(log(), "argv \"nocturne\""), 0u) << "no display chosen: nothing started";
    // Try applies the choice without storing it, so the file is still exactly as the test wrote
    // it.
    EXPECT_EQ(stored(), "[Default]\nmode=Attraction\ncommand=NONE\n");

    ASSERT_TRUE(host.request("revert", "done revert")) << host.out();
    // A variable of its own, since the preview that comes back is a new process and the old one
    // has already been seen to end.
    pid_t again = 0;
    ASSERT_TRUE(find_preview(host.child.pid(), "attraction", page, again))
        << "the stored choice is back, with its preview";

    ASSERT_TRUE(host.request("ok", "exited 0", 30s)) << host.out();
    EXPECT_TRUE(poll_until([&] { return ended(again); }, 10s)) << "no preview outlives the page";
    // OK replaces the stored "NONE" with a full command built from the defaults: 20 minutes, and a
    // niceness of 20 - 10 = 10.
    EXPECT_NE(stored().find("mode=Attraction\n"), std::string::npos) << stored();
    EXPECT_NE(stored().find("command=nocturne -no-splash -timeout 20 -nice 10 -xrm \"*programs:\t"
                            "attraction -points 8 -root\"\n"),
              std::string::npos)
        << stored();
    // One start in the whole test, and it comes from OK: Try had no display to run.
    EXPECT_TRUE(poll_until([&] { return count(log(), "started on") == 1; }, 15s)) << log();
    EXPECT_EQ(host.child.wait_exit(10s), 0);
}

TEST_F(Blankprefs, CancelLeavesNoPreviewRunning) {
    // The stored mode is the name shown for the display, whereas the process is looked up by its
    // program, "glowblots".
    store("[Default]\nmode=Glow Blots\ncommand=NONE\n");
    capplethost_testing::Host host;
    ASSERT_TRUE(host.start({"blankprefs"}, env)) << host.out();
    pid_t page = 0, preview = 0;
    ASSERT_TRUE(find_preview(host.child.pid(), "glowblots", page, preview)) << host.out();
    // The page has exited by the time this returns, so a preview still alive afterwards would have
    // been left behind.
    ASSERT_TRUE(host.request("cancel", "exited 0", 30s)) << host.out();
    EXPECT_TRUE(poll_until([&] { return ended(preview); }, 10s));
    EXPECT_EQ(stored(), "[Default]\nmode=Glow Blots\ncommand=NONE\n") << "cancel stores nothing";
}

// An unknown option ends the program with status 1 and is named in the error text.
TEST_F(Blankprefs, CommandLine) {
    auto bad = run({bin_path("blankprefs"), "--bogus"}, 30s, env);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("--bogus"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("an initialization error occurred while starting 'blankprefs-capplet'"),
              std::string::npos)
        << bad.err;
    ChildOptions nodisplay = env;
    // Even the session-start run, which shows no page, fails with status 1 when it has no display.
    nodisplay.unset_env.push_back("DISPLAY");
    auto r = run({bin_path("blankprefs"), "--init-session-settings"}, 30s, nodisplay);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    auto help = run({bin_path("blankprefs"), "--help"}, 30s, env);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--init-session-settings"), std::string::npos) << help.out;
}
