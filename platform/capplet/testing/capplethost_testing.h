#pragma once
// Driving a capplethost started by a test: requests on its standard input, answers looked for
// only in what it printed after the request, so an earlier identical answer never counts.
#include <chrono>
#include <string>
#include <vector>

#include "testkit/poll.h"
#include "testkit/process.h"

namespace capplethost_testing {

struct Host {
    testkit::Child child;

    // Starts capplethost with the capplet's command line and waits until the page is in.
    bool start(const std::vector<std::string>& capplet, testkit::ChildOptions options = {}) {
        std::vector<std::string> argv{testkit::bin_path("capplethost")};
        argv.insert(argv.end(), capplet.begin(), capplet.end());
        options.pipe_stdin = true;
        child = testkit::Child(argv, options);
        return child.wait_for_output("embedded", std::chrono::seconds(30));
    }
    // Sends one request; true when `expect` shows up in the output that follows it.
    bool request(const std::string& line, const std::string& expect,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        const size_t mark = child.stdout_text().size();
        child.write_stdin(line + "\n");
        return appears_after(mark, expect, deadline);
    }
    bool appears_after(size_t mark, const std::string& expect,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        return testkit::poll_until(
            [&] { return child.stdout_text().find(expect, mark) != std::string::npos; }, deadline,
            std::chrono::milliseconds(20));
    }
    std::string out() const { return child.stdout_text() + child.stderr_text(); }
};

} // namespace capplethost_testing
