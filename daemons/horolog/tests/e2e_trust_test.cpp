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
    EXPECT_NE(rig.trace("m").find("Tracing started"), std::string::npos);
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
    EXPECT_NE(rig.trace("a").find("Tracing started at"), std::string::npos);
    EXPECT_EQ(rig.ctl("a", {"send", "TEST"}).exit_code, 0);
    EXPECT_TRUE(testkit::poll_until(
        [&] { return rig.trace("a").find("election timer expired") != std::string::npos; },
        rig.real(600)));
    auto off = rig.ctl("a", {"send", "TRACEOFF"});
    EXPECT_EQ(off.out, "ACK from a\n") << off.err;
    EXPECT_NE(rig.trace("a").find("Tracing ended at"), std::string::npos);
}

} // namespace
