#pragma once
// Talking to a panelhost started by a test (a Child with piped standard input).
#include <cstdio>
#include <string>

#include "testkit/poll.h"
#include "testkit/process.h"

namespace panelhost_testing {

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline bool request(testkit::Child& panel, const std::string& line, const std::string& expect) {
    panel.write_stdin(line + "\n");
    return panel.wait_for_output(expect, std::chrono::seconds(10));
}

// Asks for the applet's geometry until `wanted` holds for the answer, within the deadline; only
// answers to each new request count, never an earlier one still in the output. `last` holds the
// last answer either way.
template <class Wanted>
bool wait_for_geometry(testkit::Child& panel, Geometry& last, Wanted wanted,
                       std::chrono::milliseconds deadline) {
    using namespace std::chrono_literals;
    return testkit::poll_until(
        [&] {
            const size_t mark = panel.stdout_text().size();
            panel.write_stdin("geometry\n");
            size_t at = std::string::npos;
            if (!testkit::poll_until(
                    [&] {
                        return (at = panel.stdout_text().find("geometry ", mark)) !=
                               std::string::npos;
                    },
                    5s))
                return false;
            const std::string out = panel.stdout_text();
            return std::sscanf(out.c_str() + at, "geometry %d %d %d %d", &last.x, &last.y,
                               &last.width, &last.height) == 4 &&
                   wanted(last);
        },
        deadline, 50ms);
}

} // namespace panelhost_testing
