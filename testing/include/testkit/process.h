#pragma once
// Child processes for end-to-end tests: arguments, environment, captured output, deadlines.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testkit {

struct ChildOptions {
    std::map<std::string, std::string> env;   // added to (or replacing in) the test's environment
    std::vector<std::string> unset_env;       // removed from it
    std::string cwd;                          // empty: the test's own
    bool pipe_stdin = false;                  // otherwise /dev/null
    bool new_session = true;                  // own process group, so kill() reaches grandchildren
};

// A started program. Its stdout and stderr go to files, so a chatty child never blocks on a full
// pipe; the texts can be read at any time. The destructor kills what is still running.
class Child {
  public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The raw wait status once the child has ended within the deadline.
    std::optional<int> wait(std::chrono::milliseconds deadline);
    // The exit code (or -signal number when killed by a signal) within the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline);
    bool running();
    void signal(int sig);        // to the child's process group when it has one
    void kill_and_wait();
    bool write_stdin(const std::string& text);
    void close_stdin();
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Polls until `text` shows up on stdout (or stderr with from_stderr).
    bool wait_for_output(const std::string& text, std::chrono::milliseconds deadline,
                         bool from_stderr = false) const;

  private:
    void reset();
    pid_t pid_ = -1;
    bool own_group_ = false;
    std::optional<int> status_;
    int stdin_fd_ = -1;
    std::string dir_;            // holds the output files
};

struct RunResult {
    int exit_code = -1000;       // -1000: did not end within the deadline
    std::string out;
    std::string err;
};

// Runs a program to its end; a child that outlives the deadline is killed.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
              const ChildOptions& options = {}, const std::string& input = {});

// Reads a whole file; empty when missing.
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& content);

// User plus system CPU time of a running process, in clock ticks; -1 when it cannot be read.
long cpu_ticks(pid_t pid);

// `text` as one word for /bin/sh, for the few tests whose subject is a shell command line.
std::string shell_quote(const std::string& text);

// Absolute path of a built program: $COLLECTION_BIN_DIR/<name>.
std::string bin_path(const std::string& name);

} // namespace testkit
