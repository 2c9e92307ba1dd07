// The test rig's stand-ins: the virtual clock, its preload library and the host helper that
// answers timestamp requests in place of the kernel.
#include "netrig.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <testkit/poll.h>
#include <testkit/process.h>
#include <testkit/tempdir.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string probe() {
    return VCLOCK_PROBE;
}
std::string preload() {
    return VCLOCK_PRELOAD;
}

double offset_ms(vclock::State* s) {
    return double(vclock::offset_now_ns(s)) / 1e6;
}

TEST(VirtualClock, OffsetSlewAndStep) {
    testkit::TempDir dir("vclock");
    vclock::Params p;
    p.speed = 10;
    p.slew_ppm = 100000; // 100 ms per virtual second
    p.offset_ns = 2000000000;
    ASSERT_TRUE(vclock::create(dir.file("clock"), p));
    vclock::State* s = vclock::open(dir.file("clock"));
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(offset_ms(s), 2000, 1);
    // Virtual time runs ten times as fast as real time.
    int64_t v0 = vclock::now_ns(s), r0 = vclock::mono_ns();
    ASSERT_TRUE(testkit::poll_until([&] { return vclock::mono_ns() - r0 > 100000000; }, 1s));
    EXPECT_NEAR(double(vclock::now_ns(s) - v0) / double(vclock::mono_ns() - r0), 10.0, 0.5);

    int64_t old = -1;
    vclock::adjtime(s, 100000000, &old);
    EXPECT_EQ(old, 0);
    EXPECT_LT(offset_ms(s), 2050); // slewing, not stepping
    EXPECT_TRUE(testkit::poll_until([&] { return offset_ms(s) >= 2099.999; }, 2s));
    EXPECT_NEAR(offset_ms(s), 2100, 0.01); // and it stops at the amount asked for
    vclock::adjtime(s, -500000000, nullptr);
    vclock::adjtime(s, 0, &old);
    EXPECT_GT(old, -500000000);
    EXPECT_LT(old, -400000000);
    vclock::settime(s, vclock::base_ns(s) - 1500000000);
    EXPECT_NEAR(offset_ms(s), -1500, 1);
    EXPECT_EQ(s->sets, 1u);
}

TEST(VirtualClock, ClocksChangingSpeedTogetherKeepOneCommonTime) {
    testkit::TempDir dir("vclock");
    vclock::Params p;
    p.speed = 1;
    p.slew_ppm = 500;
    p.epoch_mono_ns = vclock::mono_ns();
    p.epoch_real_ns = vclock::real_ns();
    ASSERT_TRUE(vclock::create(dir.file("a"), p));
    p.offset_ns = 1500000000;
    ASSERT_TRUE(vclock::create(dir.file("b"), p));
    vclock::State* a = vclock::open(dir.file("a"));
    vclock::State* b = vclock::open(dir.file("b"));
    ASSERT_TRUE(a && b);
    vclock::adjtime(b, -1000000000, nullptr); // slewing for 2000 virtual seconds
    vclock::State before = vclock::snapshot(b);

    int64_t mono = vclock::mono_ns();
    int64_t base = vclock::base_ns(a);
    for (vclock::State* s : {a, b})
        vclock::set_speed(s, 100, mono, base);
    EXPECT_LT(std::llabs(vclock::base_ns(a) - vclock::base_ns(b)), 1000000);
    int64_t v0 = vclock::now_ns(a), r0 = vclock::mono_ns();
    ASSERT_TRUE(testkit::poll_until([&] { return vclock::mono_ns() - r0 > 100000000; }, 1s));
    EXPECT_NEAR(double(vclock::now_ns(a) - v0) / double(vclock::mono_ns() - r0), 100, 5);
    // Ten virtual seconds or more later, b's slew has gone on at its rate, as predicted.
    int64_t at, offset;
    vclock::sample(b, &at, &offset);
    EXPECT_GT(at - base, 9000000000);
    EXPECT_NEAR(double(offset), double(vclock::offset_at(before, at)), 1e3);
    EXPECT_LT(offset, 1500000000 - 4500000);
}

TEST(VirtualClock, PreloadedProgramsLiveOnTheirHostsClock) {
    testkit::TempDir dir("vclock");
    vclock::Params p;
    p.speed = 50;
    p.offset_ns = 3600LL * 1000000000;
    ASSERT_TRUE(vclock::create(dir.file("clock"), p));
    testkit::ChildOptions o;
    o.env["LD_PRELOAD"] = preload();
    o.env["HOROLOG_VCLOCK"] = dir.file("clock");
    o.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    // Even if the library were not loaded, the program could not touch the real clock (a user
    // other than root cannot anyway, and cannot drop capabilities either).
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv;
        if (geteuid() == 0) argv = {"setpriv", "--bounding-set=-sys_time", "--inh-caps=-sys_time"};
        argv.push_back(probe());
        argv.insert(argv.end(), args.begin(), args.end());
        return testkit::run(argv, 10s, o);
    };
    auto now = run({"now"});
    ASSERT_EQ(now.exit_code, 0) << now.err;
    timeval real;
    gettimeofday(&real, nullptr);
    long g = 0, t = 0, c = 0;
    ASSERT_EQ(sscanf(now.out.c_str(), "%ld %ld %ld", &g, &t, &c), 3);
    for (long v : {g, t, c})
        EXPECT_NEAR(double(v - real.tv_sec), 3600, 5);

    EXPECT_EQ(run({"set", "5"}).exit_code, 0);
    vclock::State* s = vclock::open(dir.file("clock"));
    EXPECT_NEAR(offset_ms(s), 3605000, 1000);
    EXPECT_EQ(s->sets, 1u);
    auto adj = run({"adjust", "250000"});
    EXPECT_EQ(adj.exit_code, 0);
    EXPECT_EQ(adj.out, "0\n");
    EXPECT_EQ(s->adjusts, 1u);

    auto sel = run({"select", "2000"}); // two virtual seconds at fifty times real speed
    ASSERT_EQ(sel.exit_code, 0);
    EXPECT_LT(std::stol(sel.out), 500);
}

TEST(HostHelper, AnswersTimestampRequestsFromTheVirtualClock) {
    horotest::NetRig rig(1.0, 500);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.9"));
    ASSERT_TRUE(rig.host("a", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("b", 2.0, {"lan:2"}));
    ASSERT_TRUE(rig.host("c", -0.75, {"lan:3"}));
    for (auto [addr, expect] : {std::pair{"10.77.9.2", 2000}, std::pair{"10.77.9.3", -750}}) {
        auto r = rig.script({"exec", "a", probe(), "measure", addr});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        int result = 0, delta = 0;
        ASSERT_EQ(sscanf(r.out.c_str(), "%d %d", &result, &delta), 2) << r.out;
        EXPECT_EQ(result, 1) << addr;           // a good measurement
        EXPECT_NEAR(delta, expect, 10) << addr; // the kernel's real-clock answer never came
    }
    // Each answer is logged with the clock's true offset when it stamped it.
    std::string log = rig.icmp_log("b");
    long long base = 0, offset = 0;
    unsigned seq = 0;
    char asker[32] = {};
    ASSERT_EQ(sscanf(log.c_str(), "%lld %lld %u %31s", &base, &offset, &seq, asker), 4) << log;
    EXPECT_NEAR(double(offset), 2e9, 1e6);
    EXPECT_STREQ(asker, "10.77.9.1");
    // Nobody at that address: no answer within the maximum wait.
    auto r = rig.script({"exec", "a", probe(), "measure", "10.77.9.77"});
    EXPECT_EQ(r.out.substr(0, r.out.find(' ')), std::to_string(0x7fffffff)) << r.out;
}

} // namespace

namespace {

// Numbers the control tool cannot take are refused before anything is sent or written.
TEST(ControlTool, RefusesNumbersItCannotTake) {
    testkit::TempDir dir("horologctl");
    const std::string clock = dir.file("clock");
    struct Case {
        std::vector<std::string> args;
        std::string complaint;
    } cases[] = {
        {{"send", "SETDATE", "notanumber"}, "the date in seconds since 1970"},
        {{"send", "SETDATE", "12abc"}, "the date in seconds since 1970"},
        {{"send", "SETDATE", ""}, "the date in seconds since 1970"},
        {{"send", "SETDATE", "-5"}, "the date in seconds since 1970"},
        {{"send", "SETDATE", "4294967296"}, "the date in seconds since 1970"},
        {{"send", "SETDATE", "99999999999999999999999"}, "the date in seconds since 1970"},
        {{"send", "--wait", "soon", "TRACEON"}, "the wait in seconds"},
        {{"send", "--wait", "nan", "TRACEON"}, "the wait in seconds"},
        {{"send", "--wait", "-1", "TRACEON"}, "the wait in seconds"},
        {{"inject", "ADJTIME", "m", "seq", "1", "0"}, "the sequence number"},
        {{"inject", "ADJTIME", "m", "65536", "1", "0"}, "the sequence number"},
        {{"inject", "ADJTIME", "m", "1", "x", "0"}, "the seconds"},
        {{"inject", "ADJTIME", "m", "1", "0", "2147483648"}, "the microseconds"},
        {{"inject", "LOOP", "m", "1", "128"}, "the hop count"},
        {{"inject", "LOOP", "m", "1", "many"}, "the hop count"},
        {{"clock-init", clock, "x", "1", "500", "0", "0"}, "the offset in seconds"},
        {{"clock-init", clock, "0", "0", "500", "0", "0"}, "the speed"},
        {{"clock-init", clock, "0", "1", "fast", "0", "0"}, "the slew rate in ppm"},
        {{"clock-init", clock, "0", "1", "500", "-1", "0"}, "the monotonic epoch"},
        {{"clock-init", clock, "0", "1", "500", "0", "1e9"}, "the real epoch"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{testkit::bin_path("horologctl")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testkit::run(argv, 10s);
        std::string shown = c.args[0] + " " + c.args[c.args.size() - 1];
        EXPECT_EQ(r.exit_code, 1) << shown;
        EXPECT_EQ(r.err.rfind("horologctl: " + c.complaint + " must be ", 0), 0u)
            << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_FALSE(std::filesystem::exists(clock));
}

} // namespace

namespace {

TEST(HostHelper, DelaysEachWayOfATimestampRequest) {
    // 5 ms each way: every round trip is longer than the 8 ms that end a measurement at once.
    horotest::NetRig rig(1.0, 500, 5, 0);
    if (!rig.ok()) GTEST_SKIP() << rig.error();
    ASSERT_TRUE(rig.net("lan", "10.77.9"));
    ASSERT_TRUE(rig.host("a", 0, {"lan:1"}));
    ASSERT_TRUE(rig.host("b", -0.25, {"lan:2"}));
    auto r = rig.script({"exec", "a", probe(), "measure", "10.77.9.2"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    int result = 0, delta = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "%d %d", &result, &delta), 2) << r.out;
    EXPECT_EQ(result, 1);
    EXPECT_NEAR(delta, -250, 3); // the legs are alike: the delay cancels out
    std::string log = rig.icmp_log("b");
    // Without the delay one answer would have done; with it, five at least were waited for.
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

} // namespace
