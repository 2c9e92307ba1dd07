/*
 * Runs the window manager as a child process for tests and drives it over a Unix socket, one text
 * line per request. The constructor settles the config, starts the child and connects; the query
 * and command methods then format a line, pass it to request() and parse the reply. request() sits
 * on send_line() and read_line(), which share the socket and a buffer of bytes read ahead, so a
 * reply belongs to a request purely by order. Two further helpers start an X client for tests and
 * run a module on chosen descriptors without the manager.
 */
#include "wmhost/testing.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "testkit/poll.h"
#include "testkit/xvfb.h"
#include "wmlib/wire.h"

namespace wmhost {

using namespace std::chrono_literals;

namespace {

std::string escape(const std::string& text) { return wmwire::EscapeText(text); }

// Turns one reply line into a Frame, or nothing when the four leading fields do not parse. That
// also drops error replies, which do not begin with a number.
std::optional<Frame> parse_frame(const std::string& line) {
    // SEQ MODULE 0xWINDOW P|R TEXT
    Frame f;
    char kind = 0;
    unsigned long long seq = 0;
    unsigned int window = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%llu %d %x %c %n", &seq, &f.module, &window, &kind, &consumed) < 4)
        return std::nullopt;
    f.seq = seq;
    f.window = window;
    f.performed = kind == 'P';
    // %n skipped the blank after the kind, and would skip leading blanks of the text too.
    size_t at = line.find(' ');
    // The text begins after the fourth blank, so three more are searched for after the first. In
    // "7 0 0x1a P Next" the blanks are at 1, 3, 8 and 10, and the text starts at 11. A line
    // without a fourth blank gives an empty text.
    for (int i = 0; i < 3 && at != std::string::npos; ++i) at = line.find(' ', at + 1);
    f.text = at == std::string::npos ? std::string() : unescape(line.substr(at + 1));
    return f;
}

} // namespace

std::string unescape(const std::string& text) { return wmwire::UnescapeText(text); }

// The steps depend on each other: the config file must exist and the X server must be up before
// the child starts, and the child must be listening before a connection can succeed.
Host::Host(const std::string& module_path, const std::vector<std::string>& module_args,
           const Options& options) {
    dir_ = std::make_unique<testkit::TempDir>("wmhost");
    socket_path_ = dir_->file("control");
    config_path_ = options.config_file;
    // Inline text wins over a named file. With neither given, an empty config is written, so the
    // child still gets a path of its own in the temporary directory.
    if (!options.config_text.empty() || config_path_.empty()) {
        config_path_ = dir_->file("config");
        testkit::write_file(config_path_, options.config_text);
    }
    if (options.x) testkit::shared_xvfb();
    std::vector<std::string> argv = {testkit::bin_path("wmhost"), "--control", socket_path_,
                                     "--config", config_path_};
    if (!options.x) argv.push_back("--no-x");
    if (!options.manage) argv.push_back("--no-manage");
    argv.insert(argv.end(), options.wmhost_args.begin(), options.wmhost_args.end());
    // What follows "--" is the module and its arguments, kept apart from the host's own options,
    // which is why options.wmhost_args goes in before it.
    if (!module_path.empty()) {
        argv.push_back("--");
        argv.push_back(module_path);
        argv.insert(argv.end(), module_args.begin(), module_args.end());
    }
    testkit::ChildOptions child_options;
    child_options.env = options.env;
    child_ = testkit::Child(argv, child_options);
    if (!child_.started()) return;
    testkit::poll_until(
        [&] {
            // A child that has already ended will not listen any more, so polling stops at once
            // instead of using up the ten seconds. socket_ is then not set by the poll.
            if (!child_.running()) return true;
            // A fresh socket is made for each attempt and closed after a failed one, since the
            // state of a socket after a failed connect is not something to rely on.
            const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path_.c_str());
            if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                socket_ = s;
                return true;
            }
            close(s);
            return false;
        },
        10s);
    connected_ = socket_ >= 0;
}

// Shuts down in steps: ask with "quit", give the reply two seconds, close the socket, give the
// process five seconds to end, then kill it.
Host::~Host() {
    if (connected_) {
        send_line("quit");
        read_line(2s);
    }
    if (socket_ >= 0) close(socket_);
    if (child_.started() && !child_.wait_exit(5s)) child_.kill_and_wait();
    // Commands wmhost started stay in its process group after it has gone; end them with it.
    if (child_.started()) ::kill(-child_.pid(), SIGKILL);
}

std::string Host::log() const {
    return "--- wmhost stdout ---\n" + child_.stdout_text() + "--- wmhost stderr ---\n" +
           child_.stderr_text();
}

// Adds the newline that ends a request and loops, because send may take only part of the data.
// False means no socket or a failed send.
bool Host::send_line(const std::string& line) {
    if (socket_ < 0) return false;
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
        // test process.
        const ssize_t n = send(socket_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Returns the next line without its newline, or nothing on timeout, end of file or a read error.
// The buffer is searched before the clock is checked, so a line that has already arrived is
// returned even with a deadline of zero.
std::optional<std::string> Host::read_line(std::chrono::milliseconds deadline) {
    // The end time is fixed once, so data that trickles in without a newline cannot extend the
    // wait.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            // Bytes after the newline stay in buffer_ for the next call, as one read can bring
            // several lines.
            buffer_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || socket_ < 0) return std::nullopt;
        pollfd p{socket_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time decides
        // whether to go on.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(socket_, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Sends one line and collects its reply. Failures come back as texts starting with "error", so
// callers that look for "ok" need no separate check.
std::string Host::request(const std::string& line) {
    if (!send_line(line)) return "error no connection";
    // Requests that wait answer after their own deadline; leave room for it.
    std::chrono::milliseconds wait = 10s;
    unsigned long ms = 0;
    if (std::sscanf(line.c_str(), "expect %lu", &ms) == 1 ||
        std::sscanf(line.c_str(), "expect-none %lu", &ms) == 1 ||
        std::sscanf(line.c_str(), "wait-exit %lu", &ms) == 1)
        wait += std::chrono::milliseconds(ms);
    // These requests answer with several lines closed by a line holding a single dot; the others
    // answer with one line.
    const bool list = line == "frames" || line.rfind("frames ", 0) == 0 || line == "windows" ||
                      line == "modules" || line == "help";
    std::string out;
    for (;;) {
        auto l = read_line(wait);
        // The wait applies to each line anew. If a list breaks off, the lines received so far are
        // returned.
        if (!l) return out.empty() ? "error no reply" : out;
        if (!list) return *l;
        if (*l == ".") return out;
        out += *l + "\n";
    }
}

// Builds a line such as "packet to=0 force 16 1 2" and returns the number from the "ok" reply, or
// -1 for any other reply. A negative module leaves out "to=", and an absent text is left out while
// an empty one is sent as "".
int Host::inject(unsigned long type, const std::vector<std::uint32_t>& words,
                 const std::optional<std::string>& text, int module, bool force) {
    std::ostringstream line;
    line << "packet";
    if (module >= 0) line << " to=" << module;
    if (force) line << " force";
    line << " " << type;
    for (auto w : words) line << " " << w;
    if (text) line << " \"" << escape(*text) << "\"";
    const std::string r = request(line.str());
    int n = -1;
    if (std::sscanf(r.c_str(), "ok %d", &n) != 1) return -1;
    return n;
}

std::optional<Frame> Host::expect(const std::string& pattern, std::chrono::milliseconds deadline,
                                  int module, std::optional<std::uint32_t> window) {
    std::ostringstream line;
    line << "expect " << deadline.count();
    if (module >= 0) line << " to=" << module;
    if (window) line << " window=" << *window;
    line << " " << pattern;
    const std::string r = request(line.str());
    // The prefix "ok " is three characters long; the rest has the same layout as a line of the
    // frame list.
    if (r.rfind("ok ", 0) != 0) return std::nullopt;
    return parse_frame(r.substr(3));
}

bool Host::expect_none(const std::string& pattern, std::chrono::milliseconds period, int module) {
    std::ostringstream line;
    line << "expect-none " << period.count();
    if (module >= 0) line << " to=" << module;
    line << " " << pattern;
    // The reply must be exactly "ok", so a lost connection or a missing reply counts as a failure
    // and not as silence from the module.
    return request(line.str()) == "ok";
}

std::vector<Frame> Host::frames() {
    std::vector<Frame> out;
    std::istringstream in(request("frames"));
    for (std::string l; std::getline(in, l);)
        if (auto f = parse_frame(l)) out.push_back(*f);
    return out;
}

void Host::clear() { request("clear"); }

// A window of 0 means no window and is left out of the request. True needs the exact reply "ok
// performed"; any other reply gives false.
bool Host::command(const std::string& text, std::uint32_t window) {
    std::ostringstream line;
    line << "command";
    if (window) line << " window=" << window;
    line << " " << escape(text);
    return request(line.str()) == "ok performed";
}

std::vector<ManagedWindow> Host::windows() {
    std::vector<ManagedWindow> out;
    std::istringstream in(request("windows"));
    for (std::string l; std::getline(in, l);) {
        ManagedWindow w;
        int consumed = 0;
        // %n is not counted in the result of sscanf, so 8 means that all the numeric fields were
        // read. The name is what follows them.
        if (std::sscanf(l.c_str(), "%x %d %d %d %d %d %x %u %n", &w.window, &w.desk, &w.x, &w.y,
                        &w.width, &w.height, &w.flags, &w.id, &consumed) < 8)
            continue;
        w.name = unescape(l.substr(static_cast<size_t>(consumed)));
        out.push_back(w);
    }
    return out;
}

// Asks for a new list on each call and compares the X window, not the host's record id held in
// ManagedWindow::id.
std::optional<ManagedWindow> Host::window(std::uint32_t id) {
    for (const auto& w : windows())
        if (w.window == id) return w;
    return std::nullopt;
}

// Fields are filled from left to right, and those after the first mismatch keep the defaults of
// HostState.
HostState Host::state() {
    HostState s;
    std::sscanf(request("state").c_str(), "ok desk=%d vx=%d vy=%d vxmax=%d vymax=%d focus=%x",
                &s.desk, &s.vx, &s.vy, &s.vx_max, &s.vy_max, &s.focus);
    return s;
}

// A failed request gives 0, which a caller cannot tell from a mask that is really 0.
unsigned long Host::mask(int module) {
    unsigned long m = 0;
    std::sscanf(request("mask " + std::to_string(module)).c_str(), "ok %lu", &m);
    return m;
}

int Host::start_module(const std::string& path, const std::vector<std::string>& args) {
    std::string line = "start " + path;
    for (const auto& a : args) line += " " + a;
    int n = -1;
    if (std::sscanf(request(line).c_str(), "ok %d", &n) != 1) return -1;
    return n;
}

void Host::close_module(int module) { request("close " + std::to_string(module)); }

// The deadline is sent to the host and also lengthens the wait in request(): 3000 ms here allows
// 13 s for the answer.
std::optional<int> Host::module_exit(std::chrono::milliseconds deadline, int module) {
    int code = 0;
    const std::string r =
        request("wait-exit " + std::to_string(deadline.count()) + " " + std::to_string(module));
    if (std::sscanf(r.c_str(), "ok %d", &code) != 1) return std::nullopt;
    return code;
}

// The client reports its window on standard output, and window_ is read from there. If nothing is
// printed within five seconds, window_ keeps its initial value.
TestApp::TestApp(const std::vector<std::string>& args) {
    testkit::shared_xvfb();
    std::vector<std::string> argv = {testkit::bin_path("xtestapp")};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--stdin");
    testkit::ChildOptions options;
    options.pipe_stdin = true;
    child_ = testkit::Child(argv, options);
    if (child_.started() && child_.wait_for_output("window 0x", 5s))
        std::sscanf(child_.stdout_text().c_str(), "window %x", &window_);
}

void TestApp::ask(const std::string& request) { child_.write_stdin(request + "\n"); }

bool TestApp::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
    return child_.wait_for_output(text, deadline);
}

// Starts a module directly, with its pipes on 1030 and 1031 or, with x_connection_high, with the
// descriptors below 1024 taken. Setup problems are reported in run.skipped, so the caller can tell
// them from a module failure.
HighDescriptorRun RunOnHighDescriptors(const std::string& module_path,
                                       const std::vector<std::string>& module_args,
                                       bool x_connection_high, std::chrono::milliseconds deadline) {
    HighDescriptorRun run;
    // Must exceed 1031, the highest descriptor used below; dup2 fails for a number at or above the
    // soft limit.
    constexpr rlim_t kNeeded = 1100;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        run.skipped = "the open-file limit cannot be read";
        return run;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kNeeded) {
        // The soft limit cannot be raised past the hard one, so this case is sorted out before
        // setrlimit.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kNeeded) {
            run.skipped = "the hard open-file limit is below 1100 descriptors";
            return run;
        }
        // Only this test process's own soft limit, which its children inherit.
        limit.rlim_cur = kNeeded;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            run.skipped = "the open-file limit cannot be raised to 1100";
            return run;
        }
    }
    testkit::shared_xvfb();
    int to_module[2], from_module[2];
    // Close-on-exec keeps the test's own ends out of the module. If it inherited the write end of
    // its own packet pipe, it would not see end of file when the test closes its end.
    if (pipe2(to_module, O_CLOEXEC) != 0) {
        run.skipped = "no pipe";
        return run;
    }
    if (pipe2(from_module, O_CLOEXEC) != 0) {
        close(to_module[0]);
        close(to_module[1]);
        run.skipped = "no pipe";
        return run;
    }
    // dup2 leaves the copies open across exec; the originals are close-on-exec.
    dup2(to_module[0], 1030);
    dup2(from_module[1], 1031);
    close(to_module[0]);
    close(from_module[1]);

    std::vector<std::string> argv;
    // With 0 to 2 open and 3 to 1023 taken, the next descriptor the module opens, such as its X
    // connection, is 1024 or higher. bash takes the word after the script as $0, so module_path
    // becomes the program that the last exec runs.
    if (x_connection_high) {
        // The shell moves the pipes down and fills every descriptor up to 1023.
        argv = {"/bin/bash",
                "-c",
                "exec 3<&1030 4>&1031 1030<&- 1031>&-; "
                "for ((i = 5; i < 1024; i++)); do eval \"exec $i</dev/null\"; done; "
                "exec \"$0\" \"$@\"",
                module_path,
                "4",
                "3"};
    } else {
        // The descriptor the module writes to comes first and the one it reads from second, as
        // with "4" and "3" above.
        argv = {module_path, "1031", "1030"};
    }
    argv.insert(argv.end(), {"/dev/null", "0", "0"});
    argv.insert(argv.end(), module_args.begin(), module_args.end());
    testkit::Child child(argv);
    close(1030);
    close(1031);
    // One packet with an empty body goes into the pipe, whose buffer holds it until the module
    // reads.
    const auto end = wmwire::EncodePacket(PktEndConfigInfo, {});
    [[maybe_unused]] ssize_t n = write(to_module[1], end.data(), end.size() * sizeof(BriskWord));
    // Both remaining pipe ends stay open until the module has ended. Closing them sooner would
    // show it end of file on its input and a broken pipe on its output.
    run.exit_code = child.wait_exit(deadline);
    if (!run.exit_code) child.kill_and_wait();
    run.err = child.stderr_text();
    close(to_module[1]);
    close(from_module[0]);
    return run;
}

} // namespace wmhost
