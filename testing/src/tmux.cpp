#include "testkit/tmux.h"

#include <array>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/poll.h"
#include "testkit/process.h"

namespace testkit {

namespace {

// The scratch files go where the tests' other scratch files go.
std::string scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

Tmux::Tmux(const std::string& command, int columns, int rows,
           const std::map<std::string, std::string>& env) {
    static int serial = 0;
    socket_ = "testkit-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    std::string env_args;
    for (const auto& [k, v] : env) env_args += " -e " + shell_quote(k + "=" + v);
    // remain-on-exit keeps the pane so that the exit status can be read afterwards; it is set in
    // the server's start-up file, since a program may end before a later set-option arrives.
    conf_ = scratch_dir() + "/" + socket_ + ".conf";
    {
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(conf_.c_str(), "w"), std::fclose);
        if (!f) return;
        // The pane runs the wrapper below through the default shell, which would otherwise be
        // the user's login shell: a csh, a fish or nologin (for a system account) cannot.
        std::fputs("set -g remain-on-exit on\nset -g status off\nset -g default-shell /bin/sh\n",
                   f.get());
    }
    // tmux does not always report a pane's exit status when the program ends quickly, so the
    // wrapper records it in a file of its own.
    status_file_ = scratch_dir() + "/" + socket_ + ".status";
    // The wrapper traps (not ignores) the terminal's interrupt keys, so that C-c reaches the
    // program with their default action and the wrapper still lives to write the status.
    std::string wrapped = "trap : INT QUIT; /bin/sh -c " + shell_quote(command) + "; echo $? > " +
                          shell_quote(status_file_);
    ok_ = tmux("-f " + shell_quote(conf_) + " new-session -d -x " + std::to_string(columns) +
               " -y " + std::to_string(rows) + env_args + " " + shell_quote(wrapped)) == 0;
}

Tmux::~Tmux() {
    tmux("kill-server");
    if (!conf_.empty()) std::remove(conf_.c_str());
    if (!status_file_.empty()) std::remove(status_file_.c_str());
}

int Tmux::tmux(const std::string& args, std::string* out) {
    std::string cmd = "tmux -L " + socket_ + " " + args + (out ? "" : " >/dev/null") + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) return -1;
    std::array<char, 4096> buf;
    size_t n;
    std::string text;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) text.append(buf.data(), n);
    if (out) *out = text;
    int st = pclose(p.release());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void Tmux::send_keys(const std::string& keys) { tmux("send-keys -t 0 " + keys); }

void Tmux::send_text(const std::string& text) {
    tmux("send-keys -t 0 -l " + shell_quote(text));
}

std::string Tmux::capture() {
    std::string out;
    tmux("capture-pane -p -t 0", &out);
    return out;
}

bool Tmux::wait_for_text(const std::string& text, std::chrono::milliseconds deadline) {
    return poll_until([&] { return capture().find(text) != std::string::npos; }, deadline,
                      std::chrono::milliseconds(50));
}

bool Tmux::pane_dead() {
    struct stat st;
    return ::stat(status_file_.c_str(), &st) == 0 && st.st_size > 0;
}

int Tmux::pane_status() {
    std::string text;
    if (std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(status_file_.c_str(), "r"), std::fclose);
        f) {
        char buf[32] = {};
        if (std::fgets(buf, sizeof buf, f.get())) text = buf;
    }
    return text.empty() ? -1 : std::atoi(text.c_str());
}

} // namespace testkit
