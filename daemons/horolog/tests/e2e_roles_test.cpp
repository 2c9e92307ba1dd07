// Roles changing hands: a new master after the old one dies, and a host on two nets that is
// slave on one and master on the other.
#include "netrig.h"

#include <gtest/gtest.h>
#include <testkit/poll.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool is_master(horotest::NetRig& rig, const std::string& h) {
    return rig.syslog(h).find("This machine is master") != std::string::npos;
}

TEST(Roles, SlavesElectANewMasterWhenTheirsFallsSilent) {
    horotest::NetRig rig(40, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("m", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("a", 0.5, {"lan:2"}));
    ASSERT_TRUE(rig.host("b", -0.5, {"lan:3"}));
    ASSERT_TRUE(rig.start("m", {"-M"}));
    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    ASSERT_TRUE(rig.start("a", {"-M", "-t"}));
    ASSERT_TRUE(rig.start("b", {"-M", "-t"}));
    ASSERT_TRUE(rig.wait_syslog("a", "slave to m", 600)) << rig.diagnostics();
    ASSERT_TRUE(rig.wait_syslog("b", "slave to m", 600)) << rig.diagnostics();

    ASSERT_TRUE(rig.stop("m"));
    // The first slave whose election timer (360 to 900 s) runs out stands and wins.
    ASSERT_TRUE(testkit::poll_until([&] { return is_master(rig, "a") || is_master(rig, "b"); },
                                    rig.real(1200)))
        << rig.diagnostics();
    std::string winner = is_master(rig, "a") ? "a" : "b";
    std::string other = winner == "a" ? "b" : "a";
    EXPECT_NE(rig.syslog(winner).find("This machine is a candidate time master"),
              std::string::npos);
    // A daemon's trace reaches its file only when it next waits for a message.
    EXPECT_TRUE(rig.wait_trace(winner, "election timer expired", 300)) << rig.trace(winner);
    EXPECT_TRUE(rig.wait_syslog(other, "slave to " + winner, 600)) << rig.diagnostics();
    EXPECT_FALSE(is_master(rig, other));
}

TEST(Roles, ALoneSlaveFollowsAMasterThatComesLater) {
    // Ten times real speed: a busy machine's delays then stay inside the master's retries.
    horotest::NetRig rig(10, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("m", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("s", 0.8, {"lan:2"}));
    // Alone, the host that may not be master finds none and serves no net.
    ASSERT_TRUE(rig.start("s", {"-t"}));
    ASSERT_TRUE(rig.wait_idle("s")) << rig.diagnostics();
    ASSERT_TRUE(rig.start("m", {"-M", "-t"}));
    ASSERT_TRUE(rig.wait_syslog("s", "slave to m", 300)) << rig.diagnostics();

    // The master's first pass comes 3 s after its announcement, long before the slave's
    // election timer (360 s at least) could make it look for a master again.
    ASSERT_TRUE(rig.wait_trace("s", "local correction of", 300))
        << rig.trace("s") << rig.diagnostics();
    std::string t = rig.trace("s");
    EXPECT_EQ(horotest::count_of(t, "slave ignored: SETTIME") +
                  horotest::count_of(t, "slave ignored: ADJTIME"),
              0u)
        << t;
    EXPECT_EQ(t.find("election timer expired"), std::string::npos);
    EXPECT_EQ(rig.syslog("m").find("no reply to time correction from s"), std::string::npos);
    EXPECT_TRUE(rig.wait_agree({"m", "s"}, 15, 300)) << rig.script({"clocks"}).out;
}

TEST(Roles, OfTwoCandidatesAtOnceOneWins) {
    horotest::NetRig rig(20, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("m", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("a", 0.2, {"lan:2"}));
    ASSERT_TRUE(rig.host("b", -0.2, {"lan:3"}));
    ASSERT_TRUE(rig.host("c", 0.1, {"lan:4"}));
    ASSERT_TRUE(rig.start("m", {"-M"}));
    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    for (const char* h : {"a", "b"})
        ASSERT_TRUE(rig.start(h, {"-M", "-t"}));
    ASSERT_TRUE(rig.start("c", {"-t"}));
    for (const char* h : {"a", "b", "c"})
        ASSERT_TRUE(rig.wait_syslog(h, "slave to m", 600)) << h << "\n" << rig.diagnostics();

    // The master goes; both slaves that may be master are told to stand at the same moment.
    ASSERT_TRUE(rig.stop("m"));
    std::thread other([&] { rig.ctl("b", {"send", "TEST"}); });
    EXPECT_EQ(rig.ctl("a", {"send", "TEST"}).exit_code, 0);
    other.join();
    for (const char* h : {"a", "b"})
        ASSERT_TRUE(rig.wait_syslog(h, "This machine is a candidate time master", 120))
            << h << "\n"
            << rig.diagnostics();

    // Candidates that hear each other refuse each other; the one whose election timer runs out
    // first stands again and wins.
    ASSERT_TRUE(testkit::poll_until([&] { return is_master(rig, "a") || is_master(rig, "b"); },
                                    rig.real(1200)))
        << rig.diagnostics();
    std::string winner = is_master(rig, "a") ? "a" : "b";
    std::string loser = winner == "a" ? "b" : "a";
    EXPECT_TRUE(rig.wait_syslog(loser, "slave to " + winner, 600)) << rig.diagnostics();
    EXPECT_TRUE(rig.wait_syslog("c", "slave to " + winner, 600)) << rig.diagnostics();
    EXPECT_FALSE(is_master(rig, loser));
    // The loser answered the winner's candidacy: REFUSE while a candidate itself, ACCEPT as a
    // slave.
    std::string lt;
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            lt = rig.trace(loser);
            return lt.find("acksend: to " + winner + ": REFUSE") != std::string::npos ||
                   lt.find("acksend: to " + winner + ": ACCEPT") != std::string::npos;
        },
        rig.real(300)))
        << lt;
    // The slave took the first candidate it heard and refused the other while that one stood.
    std::string ct, first, second;
    size_t accept = std::string::npos, refuse = std::string::npos,
           accept_second = std::string::npos;
    auto answered_both = [&] {
        ct = rig.trace("c");
        accept = std::min(ct.find("acksend: to a: ACCEPT"), ct.find("acksend: to b: ACCEPT"));
        if (accept == std::string::npos) return false;
        first = ct.substr(accept + 12, 1);
        second = first == "a" ? "b" : "a";
        refuse = ct.find("acksend: to " + second + ": REFUSE");
        accept_second = ct.find("acksend: to " + second + ": ACCEPT");
        return refuse != std::string::npos || accept_second != std::string::npos;
    };
    testkit::poll_until(answered_both, rig.real(300));
    ASSERT_NE(accept, std::string::npos) << ct;
    EXPECT_TRUE(refuse != std::string::npos || accept_second != std::string::npos) << ct;
    if (refuse != std::string::npos && accept_second != std::string::npos) {
        EXPECT_LT(refuse, accept_second) << ct;
    }
}

TEST(Roles, TwoMastersThatMeetLeaveOne) {
    horotest::NetRig rig(40, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    // One subnet on two separate LANs, each with a master of its own.
    ASSERT_TRUE(rig.net("left", "10.77.1"));
    ASSERT_TRUE(rig.net("right", "10.77.1"));
    ASSERT_TRUE(rig.host("p", 0, {"left:1"}));
    ASSERT_TRUE(rig.host("q", 0.3, {"right:2"}));
    ASSERT_TRUE(rig.start("p", {"-M", "-t"}));
    ASSERT_TRUE(rig.start("q", {"-M", "-t"}));
    ASSERT_TRUE(rig.wait_syslog("p", "This machine is master", 300)) << rig.diagnostics();
    ASSERT_TRUE(rig.wait_syslog("q", "This machine is master", 300)) << rig.diagnostics();

    // Joined, each hears the other's LOOP at its next pass; one tells the other to quit.
    ASSERT_TRUE(rig.script({"join", "q", "0", "left"}).exit_code == 0);
    auto slave_of = [&](const std::string& h, const std::string& m) {
        return rig.syslog(h).find("slave to " + m) != std::string::npos;
    };
    ASSERT_TRUE(testkit::poll_until([&] { return slave_of("p", "q") || slave_of("q", "p"); },
                                    rig.real(1200)))
        << rig.diagnostics();
    std::string slave = slave_of("p", "q") ? "p" : "q";
    std::string master = slave == "p" ? "q" : "p";
    EXPECT_TRUE(rig.wait_trace(master, "LOOP", 300)) << rig.trace(master);
    // Afterwards the clocks are kept together again.
    EXPECT_TRUE(rig.wait_agree({"p", "q"}, 15, 2400)) << rig.script({"clocks"}).out;
}

TEST(Roles, AHostOnTwoNetsIsSubmasterBetweenThem) {
    horotest::NetRig rig(20, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("upper", "10.77.1"));
    ASSERT_TRUE(rig.net("lower", "10.77.2"));
    ASSERT_TRUE(rig.host("m", 0, {"upper:1"}));
    ASSERT_TRUE(rig.host("s", 1.0, {"upper:2", "lower:1"}));
    ASSERT_TRUE(rig.host("c", -1.0, {"lower:2"}));
    ASSERT_TRUE(rig.start("m", {"-M"}));
    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    ASSERT_TRUE(rig.start("s", {"-M", "-t"}));
    ASSERT_TRUE(rig.wait_syslog("s", "submaster to m", 600)) << rig.diagnostics();
    EXPECT_FALSE(is_master(rig, "s"));
    ASSERT_TRUE(rig.start("c", {"-t"}));
    // c names its master once it is corrected: when m's next pass corrects s.
    ASSERT_TRUE(rig.wait_syslog("c", "slave to s", 600)) << rig.diagnostics();

    // A master's LOOP coming down from above is passed on with one hop less, until none is left.
    auto loop = [&](const char* seq, const char* hops) {
        return rig.ctl("m", {"inject", "--to", "10.77.1.2", "LOOP", "m", seq, hops}).exit_code;
    };
    auto heard = [&](const std::string& text) {
        return rig.trace("c").find(text) != std::string::npos;
    };
    EXPECT_EQ(loop("4242", "1"), 0);
    EXPECT_EQ(loop("4243", "0"), 0);
    EXPECT_EQ(loop("4244", "3"), 0);
    EXPECT_TRUE(testkit::poll_until([&] { return heard("LOOP 1 4244   #2"); }, rig.real(60)));
    EXPECT_TRUE(heard("LOOP 1 4242   #0"));
    EXPECT_FALSE(heard("LOOP 1 4243"));

    // Corrections flow down: m corrects s, and s passes them on to c.
    EXPECT_TRUE(rig.wait_agree({"m", "s", "c"}, 15, 2400))
        << rig.script({"clocks"}).out << rig.diagnostics();
    EXPECT_TRUE(rig.wait_trace("s", "Looking for loops", 300)) << rig.trace("s");
    EXPECT_TRUE(rig.wait_trace("s", "measured delta", 300)) << rig.trace("s"); // s measures c
}

TEST(Roles, ASecondDaemonOnAHostStopsAtOnce) {
    horotest::NetRig rig(20, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("m", 0, {"lan:1"}));
    ASSERT_TRUE(rig.start("m", {"-M"}));
    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    auto second = rig.run_daemon("m", {"-M"}, 20s);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.err, "horolog: time daemon already running\n");
    EXPECT_TRUE(rig.daemon_running("m"));

    // Start-up errors about the nets, each on a host of its own.
    ASSERT_TRUE(rig.host("x", 0, {"lan:9"}));
    auto none = rig.run_daemon("x", {"-n", "10.99.0"}, 20s);
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "horolog: warning: 10.99.0 unknown in /etc/networks\n"
                        "horolog: no network usable\n");
    auto unknown = rig.run_daemon("x", {"-n", "nosuchnet"}, 20s);
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "horolog: unknown net nosuchnet\n");
}

} // namespace
