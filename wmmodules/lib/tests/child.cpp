/*
 * Runs a test body in a forked child and collects its reports through a pipe. The parent reads
 * until the pipe closes and only then waits, so a child with much to report cannot block on a full
 * pipe.
 */
#include "child.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wmlib/module.h"

int g_report_fd = -1;

void Report(const std::string& text) {
    if (g_report_fd < 0) return;
    const std::string line = text + "\n";
    [[maybe_unused]] ssize_t n = write(g_report_fd, line.data(), line.size());
}

[[noreturn]] void DeadPipe(int nonsense) {
    Report("DEAD " + std::to_string(nonsense));
    _exit(42);
}

void process_message(unsigned long type, BriskWord* body) {
    Report("MSG " + std::to_string(type) + " " + std::to_string(body[0]));
}

ChildResult RunInChild(const std::function<void()>& body, bool stderr_too) {
    int p[2];
    ChildResult result;
    if (pipe(p) != 0) return result;
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        g_report_fd = p[1];
        if (stderr_too) dup2(p[1], 2);
        body();
        _exit(0);
    }
    // While the parent held this end, read would never see the end of the stream.
    close(p[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(p[0], buffer, sizeof buffer)) > 0) result.report.append(buffer, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 11 gives -11.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}
