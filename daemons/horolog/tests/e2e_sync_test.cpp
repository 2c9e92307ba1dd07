// Four hosts on one LAN with clocks apart: a master is elected, measures and corrects the others,
// steps the one that is far off, and after that all clocks agree. Date changes come only from the
// host itself.
#include "netrig.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <testkit/poll.h>

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> all{"m", "a", "b", "c"};

// The first measured delta of each host in a trace.
std::map<std::string, int> first_deltas(const std::string& trace) {
    std::map<std::string, int> d;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        int delta, trials;
        char addr[32], name[80];
        if (sscanf(line.c_str(), "measured delta %d, %d trials to %31s %79s", &delta, &trials, addr,
                   name) == 4)
            d.emplace(name, delta);
    }
    return d;
}

TEST(Synchronisation, MasterMeasuresCorrectsAndStepsItsSlaves) {
    // Ten times real speed: a millisecond of scheduling delay in a measurement is then 10 ms of
    // virtual time, still inside what the clocks must agree to.
    horotest::NetRig rig(10, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("m", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("a", 2.0, {"lan:2"}));
    ASSERT_TRUE(rig.host("b", -1.5, {"lan:3"}));
    ASSERT_TRUE(rig.host("c", 20.0, {"lan:4"}));
    // The slaves first, done looking for a master before it comes: then they answer its
    // announcement at once, and its first pass measures the clocks as they were started.
    for (const char* h : {"a", "b", "c"})
        ASSERT_TRUE(rig.start(h, {"-t"}));
    for (const char* h : {"a", "b", "c"})
        ASSERT_TRUE(rig.wait_idle(h)) << h << "\n" << rig.diagnostics();
    ASSERT_TRUE(rig.start("m", {"-M", "-t"}));

    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    for (const char* h : {"a", "b", "c"})
        ASSERT_TRUE(rig.wait_syslog(h, "slave to m", 600)) << h << "\n" << rig.diagnostics();
    for (const char* h : {"a", "b", "c"})
        EXPECT_EQ(rig.syslog(h).find("This machine is master"), std::string::npos) << h;

    ASSERT_TRUE(testkit::poll_until([&] { return first_deltas(rig.trace("m")).size() == 3; },
                                    rig.real(600)))
        << rig.trace("m");
    auto d = first_deltas(rig.trace("m"));
    EXPECT_NEAR(d["a"], 2000, 15);
    EXPECT_NEAR(d["b"], -1500, 15);
    EXPECT_NEAR(d["c"], 20000, 15);

    // The host 20 s ahead is stepped, between the two date-change records.
    ASSERT_TRUE(testkit::poll_until(
        [&] { return rig.wtmp("c").find("} date") != std::string::npos; }, rig.real(600)));
    std::string w = rig.wtmp("c");
    EXPECT_LT(w.find("| date"), w.find("} date")) << w;
    EXPECT_EQ(rig.wtmp("a"), ""); // 2 s is slewed, not stepped

    // Slewing 2 s at 5 % takes 40 virtual seconds; a few passes later all agree.
    bool agree = rig.wait_agree(all, 15, 2400);
    EXPECT_TRUE(agree) << rig.script({"clocks"}).out << rig.diagnostics();
    if (agree) {
        // And they stay together over the next correction passes.
        double worst = 0;
        testkit::poll_until(
            [&] {
                worst = std::max(worst, rig.spread_ms(all));
                return false;
            },
            rig.real(300), 100ms);
        EXPECT_LT(worst, 15) << rig.script({"clocks"}).out;
    }
    EXPECT_TRUE(rig.wait_trace("m", "local correction", 300)) << rig.trace("m");
}

TEST(Synchronisation, DateChangesAreTakenOnlyFromTheHostItself) {
    horotest::NetRig rig(20, 50000);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.1"));
    ASSERT_TRUE(rig.host("m", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("a", 0, {"lan:2"}));
    ASSERT_TRUE(rig.start("m", {"-M", "-t"}));
    ASSERT_TRUE(rig.wait_syslog("m", "This machine is master", 300)) << rig.diagnostics();
    ASSERT_TRUE(rig.start("a", {"-t"}));
    ASSERT_TRUE(rig.wait_syslog("a", "slave to m", 600)) << rig.diagnostics();

    // A correction that arrives twice (its acknowledgement was lost) is applied once.
    for (int i = 0; i < 2; i++) {
        auto adj =
            rig.ctl("m", {"inject", "--to", "10.77.1.2", "ADJTIME", "m", "31000", "0", "100000"});
        EXPECT_EQ(adj.out, "ACK from a\n") << adj.err;
    }
    // The trace reaches its file when the daemon next waits for a message.
    EXPECT_TRUE(rig.wait_trace("a", "local correction of 100 ms.", 300)) << rig.trace("a");
    std::string at = rig.trace("a");
    size_t first = at.find("local correction of 100 ms.");
    ASSERT_NE(first, std::string::npos) << at;
    EXPECT_EQ(at.find("local correction of 100 ms.", first + 1), std::string::npos);

    long target = long(rig.virtual_now_s("m")) + 3600;
    // From another host of the net: neither a date change nor switching the trace off.
    // (Such a host could otherwise set every clock of the network.)
    auto remote = rig.ctl(
        "a", {"send", "--to", "10.77.1.1", "--wait", "0.5", "SETDATE", std::to_string(target)});
    EXPECT_NE(remote.exit_code, 0) << remote.out;
    auto off = rig.ctl("a", {"send", "--to", "10.77.1.1", "--wait", "0.5", "TRACEOFF"});
    EXPECT_NE(off.exit_code, 0) << off.out;
    EXPECT_NEAR(rig.offset_ms("m"), 0, 1000);
    EXPECT_TRUE(rig.wait_trace("m", "readmsg: discard remote control SETDATE", 300))
        << rig.trace("m");
    EXPECT_TRUE(rig.wait_trace("m", "readmsg: discard remote control TRACEOFF", 300))
        << rig.trace("m");
    EXPECT_EQ(rig.trace("m").find("Tracing ended"), std::string::npos);

    // On the master itself: the whole network moves to the new date.
    target = long(rig.virtual_now_s("m")) + 3600;
    auto local = rig.ctl("m", {"send", "SETDATE", std::to_string(target)});
    EXPECT_EQ(local.exit_code, 0) << local.err;
    EXPECT_EQ(local.out, "DATEACK from m\n");
    EXPECT_TRUE(rig.wait_syslog("m", "date changed by m from", 60));
    EXPECT_GT(rig.offset_ms("m"), 3590e3);
    EXPECT_TRUE(testkit::poll_until(
        [&] { return std::abs(rig.offset_ms("a") - rig.offset_ms("m")) < 100; }, rig.real(600)))
        << rig.script({"clocks"}).out;
    EXPECT_NE(rig.wtmp("m").find("} date"), std::string::npos);

    // Asked on the slave, the change goes to the master, which applies it for everyone.
    target = long(rig.virtual_now_s("a")) - 1800;
    auto forwarded = rig.ctl("a", {"send", "SETDATE", std::to_string(target)});
    EXPECT_EQ(forwarded.out, "DATEACK from a\n") << forwarded.err;
    EXPECT_TRUE(rig.wait_syslog("a", "forwarding date change by a to", 60));
    EXPECT_TRUE(rig.wait_syslog("m", "date changed by a from", 60)) << rig.diagnostics();
    EXPECT_LT(rig.offset_ms("m"), 1900e3);

    // A slave's forwarded request that comes again is a repeat: answered and applied once.
    std::string now = std::to_string(long(rig.virtual_now_s("m")));
    for (const char* expect : {"DATEACK from m\n", "no answer\n"}) {
        auto req = rig.ctl(
            "a", {"inject", "--to", "10.77.1.1", "SETDATEREQ", "a", "555", now.c_str(), "0"});
        EXPECT_EQ(req.out, expect) << req.err;
    }

    // Asked through the slave, the master's name comes back.
    auto site = rig.ctl("a", {"send", "MSITE"});
    EXPECT_EQ(site.out, "ACK from m\n") << site.err;
}

} // namespace
