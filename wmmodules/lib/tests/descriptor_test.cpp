// Every module refuses descriptors that select() cannot take, with a message and status 1,
// instead of writing past its descriptor sets or waiting on a pipe it never sees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/process.h"
#include "wmhost/testing.h"

using namespace std::chrono_literals;

namespace {

struct ModuleCase {
    const char* program;
    std::vector<std::string> args;
};

TEST(Descriptors, AboveTheSelectLimitEndEveryModuleWithAMessage) {
    const ModuleCase modules[] = {
        {"BriskLantern", {}}, {"BriskPager", {"0", "1"}}, {"BriskIconBox", {}},
        {"BriskTaskBar", {}}, {"Marigold", {}},
    };
    for (const bool x_connection_high : {false, true}) {
        for (const auto& m : modules) {
            SCOPED_TRACE(std::string(m.program) +
                         (x_connection_high ? ", X connection high" : ", pipes high"));
            const auto run = wmhost::RunOnHighDescriptors(testkit::bin_path(m.program), m.args,
                                                          x_connection_high, 30s);
            if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
            ASSERT_TRUE(run.exit_code.has_value()) << "still running; " << run.err;
            EXPECT_EQ(*run.exit_code, 1) << run.err;
            EXPECT_NE(run.err.find("cannot be waited on"), std::string::npos) << run.err;
        }
    }
}

} // namespace
