#pragma once
// Runs library code that keeps process-wide state, or that ends the process through DeadPipe, in
// a forked child; what the child reports comes back as text.
#include <functional>
#include <string>

// The child's report channel; DeadPipe and process_message of the test binary write to it.
extern int g_report_fd;
void Report(const std::string& text);

struct ChildResult {
    std::string report;   // everything written with Report
    int exit_code = -1;   // 42 after DeadPipe
};

// `body` runs in a child whose standard error goes into the report too when `stderr_too`.
ChildResult RunInChild(const std::function<void()>& body, bool stderr_too = false);
