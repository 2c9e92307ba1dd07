// Trusted hosts: a daemon given -F hosts suppresses a master that is not among them.
#include "netrig.h"

#include <gtest/gtest.h>
#include <testkit/poll.h>

using namespace std::chrono_literals;

namespace {

TEST(Trust, AnUntrustedMasterIsSuppressed) {
    horotest::NetRig rig(20, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("rogue", 30.0, {"lan:1"}));
    ASSERT_TRUE(rig.host("m", 0, {"lan:2"}));
    ASSERT_TRUE(rig.host("a", 0.2, {"lan:3"}));
    ASSERT_TRUE(rig.start("rogue", {"-M"}));
    ASSERT_TRUE(rig.wait_syslog("rogue", "This machine is master", 300)) << rig.diagnostics();

    // -F takes every following argument up to the next option.
    ASSERT_TRUE(rig.start("m", {"-F", "m", "a", "-t"}));
    ASSERT_TRUE(rig.wait_syslog("m", "suppressing false master rogue", 300)) << rig.diagnostics();
    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    // The trace reaches its file when the daemon next waits for a message: poll for it.
    EXPECT_TRUE(rig.wait_trace("m", "Tracing started", 300)) << rig.trace("m");
    // The rogue host trusts everyone: told to quit, it becomes a slave of the trusted master.
    EXPECT_TRUE(rig.wait_syslog("rogue", "slave to m", 600)) << rig.diagnostics();

    ASSERT_TRUE(rig.start("a"));
    EXPECT_TRUE(rig.wait_syslog("a", "slave to m", 600)) << rig.diagnostics();
    // The rogue clock, 30 s off, is the one that moves.
    EXPECT_TRUE(
        testkit::poll_until([&] { return std::abs(rig.offset_ms("rogue")) < 1000; }, rig.real(600)))
        << rig.script({"clocks"}).out;
    EXPECT_NEAR(rig.offset_ms("m"), 0, 100);

    // The operator's messages on a slave: trace on, and an election at once.
    auto on = rig.ctl("a", {"send", "TRACEON"});
    EXPECT_EQ(on.out, "ACK from a\n") << on.err;
    EXPECT_TRUE(rig.wait_trace("a", "Tracing started at", 300)) << rig.trace("a");
    EXPECT_EQ(rig.ctl("a", {"send", "TEST"}).exit_code, 0);
    EXPECT_TRUE(testkit::poll_until(
        [&] { return rig.trace("a").find("election timer expired") != std::string::npos; },
        rig.real(600)));
    auto off = rig.ctl("a", {"send", "TRACEOFF"});
    EXPECT_EQ(off.out, "ACK from a\n") << off.err;
    EXPECT_TRUE(rig.wait_trace("a", "Tracing ended at", 300)) << rig.trace("a");
}

TEST(Trust, ASlaveWithTrustedHostsTakesTimeOnlyFromThem) {
    horotest::NetRig rig(20, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("m", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("s", 0.5, {"lan:2"}));
    ASSERT_TRUE(rig.host("x", 0, {"lan:3"}));
    ASSERT_TRUE(rig.start("m", {"-M"}));
    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    // The trusted names are compared ignoring case; -F alone makes s one that may be master.
    ASSERT_TRUE(rig.start("s", {"-F", "M", "other", "-t"}));
    ASSERT_TRUE(rig.wait_syslog("s", "slave to m", 600)) << rig.diagnostics();
    EXPECT_TRUE(rig.wait_agree({"m", "s"}, 15, 1200))
        << rig.script({"clocks"}).out << rig.diagnostics();

    // Another host of the net tries to move s's clock: acknowledged, refused and told to quit.
    double before = rig.offset_ms("s");
    auto adj = rig.ctl("x", {"inject", "--to", "10.77.1.2", "ADJTIME", "x", "7001", "5", "0"});
    EXPECT_EQ(adj.out, "ACK from s\n") << adj.err;
    auto set = rig.ctl("x", {"inject", "--to", "10.77.1.2", "SETTIME", "x", "7002", "100", "0"});
    EXPECT_EQ(set.out, "ACK from s\n") << set.err;
    EXPECT_TRUE(rig.wait_syslog("s", "attempted time adjustment by x", 60)) << rig.diagnostics();
    EXPECT_TRUE(rig.wait_syslog("s", "attempted time setting by untrusted x to", 60))
        << rig.diagnostics();
    EXPECT_NE(rig.syslog("s").find("suppressing false master x"), std::string::npos);
    std::string t = rig.trace("s");
    EXPECT_EQ(t.find("local correction of 5000 ms"), std::string::npos) << t;
    EXPECT_NEAR(rig.offset_ms("s"), before, 100);
    EXPECT_EQ(rig.wtmp("s"), "");
    EXPECT_EQ(rig.syslog("s").find("This machine is master"), std::string::npos);
}

} // namespace
