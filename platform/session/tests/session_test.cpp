// A session client over a real XSMP connection to sessionmgr: registration, properties, save,
// die; and programs without a manager.
#include <gtest/gtest.h>

#include <unistd.h>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Each test gets its own manager in a temporary home. Requests go in through the manager's stdin,
// answers are read from its stdout, and probes reach it through the address it printed at start.
struct SessionTest : ::testing::Test {
    TempHome home;
    Child manager;
    std::string address;
    void SetUp() override {
        ChildOptions o;
        o.pipe_stdin = true;
        o.env["HOME"] = home.home();
        o.unset_env = {"ICEAUTHORITY"};
        manager = Child({bin_path("sessionmgr")}, o);
        ASSERT_TRUE(manager.wait_for_output("SESSION_MANAGER=", 10s)) << manager.stderr_text();
        // The prefix can arrive before the rest of its line, and the cut below needs the newline
        // to find where the address ends.
        ASSERT_TRUE(
            poll_until([&] { return manager.stdout_text().find('\n') != std::string::npos; }, 5s));
        std::string out = manager.stdout_text();
        // "SESSION_MANAGER=" is 16 characters long and has to be the very first output, so the
        // address runs from index 16 up to the newline.
        address = out.substr(16, out.find('\n') - 16);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when there may be no manager to stop.
        if (!manager.started()) return;
        manager.write_stdin("quit\n");
        EXPECT_EQ(manager.wait_exit(10s), 0);
        // Its socket goes with it.
        for (size_t at = address.find(":/"); at != std::string::npos;
             at = address.find(":/", at + 1)) {
            // The address is a comma-separated list. In "local/h:/tmp/s,unix/h:/tmp/s" the first
            // ":/" is at 7 and the comma at 14, giving 6 characters, "/tmp/s". The last entry has
            // no comma, and the huge count that results is clamped to the end of the string.
            std::string socket = address.substr(at + 1, address.find(',', at) - at - 1);
            EXPECT_NE(access(socket.c_str(), F_OK), 0) << socket;
        }
    }
    // The client id the probe was given, once it says it.
    static std::string probe_id(Child& probe) {
        if (!probe.wait_for_output("id ", 10s)) return "(no id)";
        // Waits for the whole line, so that a half-written id is not returned.
        poll_until([&] { return probe.stdout_text().find('\n', probe.stdout_text().find("id ")) !=
                                std::string::npos; },
                   5s);
        std::string out = probe.stdout_text();
        size_t at = out.find("id ") + 3;
        return out.substr(at, out.find('\n', at) - at);
    }
    ChildOptions client_env() {
        ChildOptions o;
        o.env["HOME"] = home.home();
        o.env["SESSION_MANAGER"] = address;
        o.cwd = home.work();
        // Values inherited from the desktop running the tests would point the probe at another
        // authority file or hand it a startup id that is not its own.
        o.unset_env = {"ICEAUTHORITY", "DESKTOP_AUTOSTART_ID"};
        return o;
    }
};

} // namespace

TEST_F(SessionTest, ClientPropertiesSaveAndDie) {
    EXPECT_EQ(address.find("tcp/"), std::string::npos) << address; // local only
    Child probe({getenv("SESSION_PROBE")}, client_env());
    ASSERT_TRUE(manager.wait_for_output("registered\t", 10s))
        << manager.stdout_text() << probe.stderr_text();
    // No request has been sent yet: this save follows from registering alone.
    ASSERT_TRUE(probe.wait_for_output("save", 10s)) << probe.stdout_text(); // the first save
    ASSERT_TRUE(manager.wait_for_output("save-done\t", 10s));
    EXPECT_TRUE(manager.wait_for_output("save-done\t" + probe_id(probe) + "\t1\n", 10s))
        << manager.stdout_text();
    // Asked only after the save, because the probe sets its restart command inside the save
    // handler.
    manager.write_stdin("props all\n");
    ASSERT_TRUE(poll_until(
        [&] { return manager.stdout_text().find("\nend\n") != std::string::npos; }, 10s));
    std::string out = manager.stdout_text();
    // These mirror the probe's own calls: priority 20, and the immediate restart style, which XSMP
    // encodes as 2.
    for (const std::string& expected :
         std::vector<std::string>{"\tRestartCommand\tLISTofARRAY8\tsession_probe\t-g\t100x50+0+0\n",
                                  "\tRestartStyleHint\tCARD8\t2\n", "\t_GSM_Priority\tCARD8\t20\n",
                                  "\tCurrentDirectory\tARRAY8\t" + home.work() + "\n",
                                  "\tProgram\tARRAY8\tsession_probe\n"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << out;

    manager.write_stdin("die all\n");
    EXPECT_TRUE(probe.wait_for_output("die", 10s));
    EXPECT_EQ(probe.wait_exit(10s), 0);
    // The probe disconnects after its main loop ends, and the manager reports that here.
    EXPECT_TRUE(manager.wait_for_output("closed\t", 10s));
}

TEST_F(SessionTest, SaveIsDoneWellWhenEveryHandlerSucceeds) {
    const struct {
        const char* answers;
        // One failure decides the result in either order, so "10" and "01" both give "0"; with no
        // handlers the save counts as done well.
        const char* done;
    } cases[] = {{"1", "1"}, {"", "1"}, {"11", "1"}, {"0", "0"}, {"10", "0"}, {"01", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("handlers answer \"") + c.answers + "\"");
        Child probe({getenv("SESSION_PROBE"), "--answers", c.answers}, client_env());
        const std::string id = probe_id(probe);
        // All cases share one manager and its output accumulates, so the id is what ties a result
        // to this probe.
        EXPECT_TRUE(manager.wait_for_output("save-done\t" + id + "\t" + c.done + "\n", 10s))
            << manager.stdout_text();
        manager.write_stdin("die " + id + "\n");
        EXPECT_EQ(probe.wait_exit(10s), 0);
    }
}

TEST_F(SessionTest, NoMasterClientWithoutManagerOrWhenDisabled) {
    ChildOptions none = client_env();
    none.env.erase("SESSION_MANAGER");
    // Erasing drops only the fixture's override; a variable inherited from the test's environment
    // has to be unset as well.
    none.unset_env.push_back("SESSION_MANAGER");
    auto r = run({getenv("SESSION_PROBE")}, 10s, none);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "no manager\n");
    // The address is valid here, so only the switch can keep the probe from getting a client.
    r = run({getenv("SESSION_PROBE"), "--disable"}, 10s, client_env());
    EXPECT_EQ(r.exit_code, 3);
    // A manager that is gone: no session, and no hang.
    ChildOptions stale = client_env();
    stale.env["SESSION_MANAGER"] = "local/nowhere:/nonexistent/socket";
    r = run({getenv("SESSION_PROBE")}, 10s, stale);
    EXPECT_EQ(r.exit_code, 3) << r.err;
}

TEST_F(SessionTest, UnknownRequestsAndClients) {
    // Both requests go in one write: the first error must not stop the manager from reading the
    // next line.
    manager.write_stdin("save nobody\nfrobnicate\n");
    EXPECT_TRUE(manager.wait_for_output("error no client nobody", 10s));
    EXPECT_TRUE(manager.wait_for_output("error unknown request frobnicate", 10s));
}

TEST_F(SessionTest, ScriptedSessionAndItsBadRequests) {
    // Fields are separated by tabs. Only the first line is well formed; the "no client" error
    // comes from the reply, since the state line is already refused as a bad request.
    manager.write_stdin("member\tm1\t30\t2\tConnected\txterm\t-e\ttop\n"
                        "member\tshort\n"
                        "saved\tWork\n"
                        "state\tnobody\tStart\n"
                        "reply\tnobody\tX\tARRAY8\tv\n"
                        "members\n");
    EXPECT_TRUE(manager.wait_for_output("error bad request member\n", 10s));
    EXPECT_TRUE(manager.wait_for_output("error bad request saved\n", 10s));
    EXPECT_TRUE(manager.wait_for_output("error bad request state\n", 10s));
    EXPECT_TRUE(manager.wait_for_output("error no client nobody\n", 10s));
    // "end" directly after m1 shows that the refused short member was not listed behind it.
    EXPECT_TRUE(manager.wait_for_output("member\tm1\t30\t2\tConnected\txterm\t-e\ttop\nend\n", 10s))
        << manager.stdout_text();
}

// Needs no fixture, as each run exits by itself: 0 for help, 2 for an option without its value or
// a stray argument.
TEST(SessionManagerProgram, HelpAndArguments) {
    auto r = run({bin_path("sessionmgr"), "--help"}, 10s);
    EXPECT_EQ(r.exit_code, 0);
    for (const char* text : {"--vendor NAME", "_GSM_Command", "warn HANDLE"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    EXPECT_EQ(run({bin_path("sessionmgr"), "--vendor"}, 10s).exit_code, 2);
    EXPECT_EQ(run({bin_path("sessionmgr"), "extra"}, 10s).exit_code, 2);
}
