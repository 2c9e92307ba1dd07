// The by-hand stand-in, run as its own process: it loads the driver, starts two boards,
// carries text both ways over the cable and unloads.
#include <gtest/gtest.h>

#include <string>

#include "testkit/process.h"

using namespace std::chrono_literals;

TEST(IbravuraSim, ShowsTheTransfersAndThePortList) {
    auto r = testkit::run({testkit::bin_path("ibravurasim")}, 60s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("read < /dev/ttyE64: 'hello from the ISA board'"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("read < /dev/ttyE0: 'and hello back over PCI'"), std::string::npos);
    EXPECT_NE(r.out.find("BRAVURA: Lattice-AT found, board=0 io=2a0 mem=d0000 nrpanels=2 nrports=24"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n64: uart:SC26198 tx:23 rx:24 RTS|CTS|DTR|DCD|DSR"), std::string::npos);
    EXPECT_NE(r.out.find("Unloading Bravura Intelligent Multiport Serial Driver"), std::string::npos);

    auto help = testkit::run({testkit::bin_path("ibravurasim"), "--help"}, 20s);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: ibravurasim"), std::string::npos);
    auto bad = testkit::run({testkit::bin_path("ibravurasim"), "--frobnicate"}, 20s);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("unknown argument '--frobnicate'"), std::string::npos);
}
