#include "testkit/tmux.h"

#include <array>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/poll.h"

namespace testkit {

namespace {

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

Tmux::Tmux(const std::string& command, int columns, int rows,
           const std::map<std::string, std::string>& env) {
    static int serial = 0;
    socket_ = "testkit-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    std::string env_args;
    for (const auto& [k, v] : env) env_args += " -e " + quote(k + "=" + v);
    // remain-on-exit keeps the pane so that the exit status can be read afterwards.
    ok_ = tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
               std::to_string(rows) + env_args + " " + quote(command)) == 0;
    if (ok_) tmux("set-option -g remain-on-exit on");
}

Tmux::~Tmux() { tmux("kill-server"); }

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

void Tmux::send_text(const std::string& text) { tmux("send-keys -t 0 -l " + quote(text)); }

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
    std::string out;
    // tmux marks the pane dead when the pty closes, and records the status only once it has
    // reaped the program; dead means both here.
    tmux("display-message -p -t 0 '#{pane_dead}:#{pane_dead_status}'", &out);
    return out.rfind("1:", 0) == 0 && out.size() > 3;
}

int Tmux::pane_status() {
    std::string out;
    tmux("display-message -p -t 0 '#{pane_dead_status}'", &out);
    return out.empty() || out[0] == '\n' ? -1 : std::atoi(out.c_str());
}

} // namespace testkit
