/*
 * Starts child processes for tests, feeds and signals them, and collects their exit status and
 * output. A Child sends its program's stdout and stderr to files in a scratch directory, so output
 * can be read at any time, even while the program runs, and a chatty program cannot block on a
 * full pipe. Once a wait has stored the status, later calls answer from it and no more signals are
 * sent. Destroying or overwriting a Child kills a program still running, then removes the files.
 */
#include "testkit/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/poll.h"

extern char** environ;

namespace testkit {

namespace {

std::string make_output_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/child-XXXXXX";
    // mkdtemp replaces the X's in place, so templ then holds the real name. The empty string on
    // failure stops the Child constructor before it forks.
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

} // namespace

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

long cpu_ticks(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold blanks; the numbered fields start after it.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(paren + 1));
    std::string field;
    long utime = 0, stime = 0;
    // The first field after the parenthesis is number 3, the state, so counting starts there; 14
    // and 15 are user and system time in clock ticks.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

std::string shell_quote(const std::string& text) {
    std::string q = "'";
    // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string bin_path(const std::string& name) {
    const char* dir = std::getenv("COLLECTION_BIN_DIR");
#ifdef COLLECTION_BIN_DIR_DEFAULT
    if (!dir) dir = COLLECTION_BIN_DIR_DEFAULT;
#endif
    return std::string(dir ? dir : ".") + "/" + name;
}

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options) {
    dir_ = make_output_dir();
    if (dir_.empty() || argv.empty()) return;
    int in_pipe[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the new program; otherwise it would hold its own
    // stdin open and never see end of file. The dup2 copy on descriptor 0 survives the exec.
    if (options.pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) return;

    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // Overridden variables are left out here and appended below, so no name appears twice.
        if (options.env.count(key)) continue;
        bool drop = false;
        for (const auto& u : options.unset_env) drop = drop || u == key;
        if (!drop) env_store.push_back(entry);
    }
    for (const auto& [k, v] : options.env) env_store.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into env_store, which must not change from here on.
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    const std::string out_path = dir_ + "/stdout", err_path = dir_ + "/stderr";

    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        if (options.new_session) setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        // Blocked and ignored signals survive an exec. Without this reset the program would
        // inherit, for example, the SIGPIPE that run() ignores.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
        int in = options.pipe_stdin ? in_pipe[0] : open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        execve(argp[0], argp.data(), envp.data());
        if (!std::strchr(argp[0], '/')) execvpe(argp[0], argp.data(), envp.data());
        // Descriptor 2 is already the stderr file, so the reason for a failed start shows up in
        // stderr_text(), along with exit code 127.
        dprintf(2, "exec %s: %s\n", argp[0], std::strerror(errno));
        _exit(127);
    }
    pid_ = pid;
    own_group_ = options.new_session;
    // Both sides set the group, so a signal sent right after the start reaches it.
    if (own_group_) setpgid(pid, pid);
    if (options.pipe_stdin) {
        close(in_pipe[0]);
        stdin_fd_ = in_pipe[1];
    }
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // Ends the child held so far and deletes its files before the fields are overwritten.
        reset();
        pid_ = other.pid_;
        own_group_ = other.own_group_;
        status_ = other.status_;
        stdin_fd_ = other.stdin_fd_;
        dir_ = std::move(other.dir_);
        // The source is emptied so that its destructor neither kills the process nor deletes the
        // directory.
        other.pid_ = -1;
        other.stdin_fd_ = -1;
        other.dir_.clear();
    }
    return *this;
}

Child::~Child() { reset(); }

void Child::reset() {
    if (pid_ > 0 && !status_) kill_and_wait();
    close_stdin();
    if (!dir_.empty()) {
        unlink((dir_ + "/stdout").c_str());
        unlink((dir_ + "/stderr").c_str());
        rmdir(dir_.c_str());
    }
    pid_ = -1;
}

// Returns the raw wait status. A child can be reaped only once, so the status is kept for later
// calls; ECHILD ends the polling early because no status can come any more.
std::optional<int> Child::wait(std::chrono::milliseconds deadline) {
    if (status_ || pid_ <= 0) return status_;
    poll_until(
        [&] {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) status_ = st;
            return status_.has_value() || (r < 0 && errno == ECHILD);
        },
        deadline, std::chrono::milliseconds(5));
    return status_;
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds deadline) {
    auto st = wait(deadline);
    if (!st) return std::nullopt;
    if (WIFEXITED(*st)) return WEXITSTATUS(*st);
    // Death by a signal gives the negated number, such as -9 for SIGKILL, which cannot clash with
    // exit codes 0 to 255.
    if (WIFSIGNALED(*st)) return -WTERMSIG(*st);
    return std::nullopt;
}

bool Child::running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }

void Child::signal(int sig) {
    // After reaping, the pid may belong to another process.
    if (pid_ <= 0 || status_) return;
    // A negative pid addresses the whole group, so the child's own children get the signal too.
    if (own_group_) ::kill(-pid_, sig);
    else ::kill(pid_, sig);
}

void Child::kill_and_wait() {
    if (pid_ <= 0 || status_) return;
    signal(SIGKILL);
    int st = 0;
    if (waitpid(pid_, &st, 0) == pid_) status_ = st;
}

bool Child::write_stdin(const std::string& text) {
    if (stdin_fd_ < 0) return false;
    size_t done = 0;
    // A pipe may take only part of the text at once. A closed reader gives false only while
    // SIGPIPE is ignored, as run() arranges; by default the signal ends the caller.
    while (done < text.size()) {
        ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Child::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

std::string Child::stdout_text() const { return read_file(dir_ + "/stdout"); }
std::string Child::stderr_text() const { return read_file(dir_ + "/stderr"); }

bool Child::wait_for_output(const std::string& text, std::chrono::milliseconds deadline,
                            bool from_stderr) const {
    return poll_until(
        [&] {
            return (from_stderr ? stderr_text() : stdout_text()).find(text) != std::string::npos;
        },
        deadline);
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
              const ChildOptions& options, const std::string& input) {
    ChildOptions opts = options;
    if (!input.empty()) opts.pipe_stdin = true;
    ::signal(SIGPIPE, SIG_IGN);
    Child child(argv, opts);
    RunResult result;
    if (!child.started()) return result;
    if (opts.pipe_stdin) {
        child.write_stdin(input);
        // Lets a program that reads to end of file finish.
        child.close_stdin();
    }
    auto code = child.wait_exit(deadline);
    if (!code) child.kill_and_wait();
    // -1000 marks a timeout, outside the range of exit codes and negated signals.
    result.exit_code = code ? *code : -1000;
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
}

} // namespace testkit
