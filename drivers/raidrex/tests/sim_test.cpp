// The by-hand stand-in, run as its own process: a drive killed and rebuilt through the
// user-command file, and its command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/process.h"

using namespace std::chrono_literals;

TEST(RaidrexSim, KillsAndRebuildsADrive) {
    auto r = testkit::run({testkit::bin_path("raidrexsim"), "--type", "3"}, 60s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Configuring RaidrexPG PCI RAID Controller"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Kill of Physical Drive 0:1 Succeeded"), std::string::npos);
    EXPECT_NE(r.out.find("Rebuild of Physical Drive 0:1 Initiated"), std::string::npos);
}

// A refused command line names what is wrong and what would be accepted.
TEST(RaidrexSim, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--type", "9"}, "unknown controller type '9' for --type (accepted: 1, 2 or 3)\n"},
        {{"--type", "12"}, "unknown controller type '12' for --type (accepted: 1, 2 or 3)\n"},
        {{"--type", ""}, "unknown controller type '' for --type (accepted: 1, 2 or 3)\n"},
        {{"--type"}, "--type needs a controller type: 1, 2 or 3\n"},
        {{"--frobnicate"}, "unknown argument '--frobnicate' (try --help)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {testkit::bin_path("raidrexsim")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testkit::run(argv, 20s);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.err, std::string("raidrexsim: ") + c.message);
        EXPECT_EQ(r.out, "");
    }
    auto help = testkit::run({testkit::bin_path("raidrexsim"), "--help"}, 20s);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: raidrexsim [--type 1|2|3]"), std::string::npos);
}
