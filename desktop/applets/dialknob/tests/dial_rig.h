#pragma once
// The test rig for the dialer: a scripted modem on a real pty, the stand-in pppd, and private
// directories for pppd's pid files, lock files, the hand-over socket and the resolver file.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glib.h>

#include "testkit/mainloop.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace dial_rig {

using namespace std::chrono_literals;

// A Hayes modem on the master side of a pty, answered from a thread. Commands end with CR;
// "AT..." answers `init_reply`, "ATD..." the next of `dial_answers`, each sent in its chunks
// with a pause between them. After an answer containing CONNECT it is on line: the remote
// side then answers `remote` (wait for a text, send a text) in order, and a dropped DTR (the
// line's speed set to 0) hangs up.
class ScriptedModem {
  public:
    struct Answer {
        std::vector<std::string> chunks;
        std::chrono::milliseconds pause = 0ms;
    };
    struct Remote {
        std::string expect, send;
    };

    bool echo = true;
    std::string init_reply = "OK\r\n";
    std::deque<Answer> dial_answers;
    std::vector<Remote> remote;

    ScriptedModem() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        path_ = ptsname(master_);
        // Held open so that the master never sees a hang-up between the programs that use it.
        hold_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios t {};
        tcgetattr(hold_, &t);
        cfmakeraw(&t);
        cfsetospeed(&t, B115200);
        tcsetattr(hold_, TCSANOW, &t);
    }
    ~ScriptedModem() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (hold_ >= 0) close(hold_);
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return hold_ >= 0; }
    const std::string& device() const { return path_; }
    void start() {
        thread_ = std::thread([this] { run(); });
    }

    // Everything the dialer wrote.
    std::string received() {
        std::lock_guard<std::mutex> l(mutex_);
        return received_;
    }
    std::vector<std::string> dialled() {
        std::lock_guard<std::mutex> l(mutex_);
        return dialled_;
    }
    bool on_line() const { return on_line_; }
    int hangups() const { return hangups_; }
    // The remote end drops the call.
    void drop_carrier(const std::string& text = "\r\nNO CARRIER\r\n") {
        std::lock_guard<std::mutex> l(mutex_);
        pending_.push_back({text, std::chrono::steady_clock::now()});
        on_line_ = false;
    }

  private:
    void send_now(const std::string& s) { (void)!write(master_, s.data(), s.size()); }
    void queue(const Answer& a) {
        auto at = std::chrono::steady_clock::now();
        for (const auto& c : a.chunks) {
            pending_.push_back({c, at});
            at += a.pause;
        }
    }
    void command(const std::string& cmd) {
        if (cmd.rfind("ATD", 0) == 0 || cmd.rfind("atd", 0) == 0) {
            dialled_.push_back(cmd.substr(4));
            if (dial_answers.empty()) return;
            Answer a = dial_answers.front();
            dial_answers.pop_front();
            queue(a);
            for (const auto& c : a.chunks)
                if (c.find("CONNECT") != std::string::npos) on_line_ = true, step_ = 0;
        } else if (cmd.rfind("AT", 0) == 0 || cmd.empty()) {
            if (cmd.rfind("ATH", 0) == 0) ++hangups_;
            if (!cmd.empty() && !init_reply.empty()) queue({{init_reply}});
        }
    }
    void incoming(char c) {
        std::lock_guard<std::mutex> l(mutex_);
        received_.push_back(c);
        if (on_line_) {
            data_.push_back(c);
            if (step_ < remote.size() && data_.find(remote[step_].expect) != std::string::npos) {
                data_.clear();
                queue({{remote[step_].send}});
                ++step_;
            }
            return;
        }
        if (echo) send_now(std::string(1, c));
        if (c == '\r') {
            command(line_);
            line_.clear();
        } else if (c != '\n') {
            line_.push_back(c);
        }
    }
    void run() {
        while (!stop_) {
            struct pollfd p = {master_, POLLIN, 0};
            int r = poll(&p, 1, 10);
            if (r > 0 && (p.revents & POLLIN)) {
                char buffer[256];
                ssize_t n = read(master_, buffer, sizeof buffer);
                for (ssize_t i = 0; i < n; ++i)
                    incoming(buffer[i]);
            }
            struct termios t {};
            if (tcgetattr(master_, &t) == 0 && cfgetospeed(&t) == B0 && on_line_) {
                std::lock_guard<std::mutex> l(mutex_);
                on_line_ = false; // DTR dropped
                ++hangups_;
            }
            std::lock_guard<std::mutex> l(mutex_);
            auto now = std::chrono::steady_clock::now();
            while (!pending_.empty() && pending_.front().second <= now) {
                send_now(pending_.front().first);
                pending_.pop_front();
            }
        }
    }

    int master_ = -1, hold_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> on_line_{false};
    std::atomic<int> hangups_{0};
    std::mutex mutex_;
    std::string received_, line_, data_;
    std::vector<std::string> dialled_;
    size_t step_ = 0;
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> pending_;
};

// Private places for everything the dialer touches outside the process, set in the environment
// for the dialer and for the stand-in pppd it starts; restored afterwards.
class Places {
  public:
    testkit::TempDir dir{"dialknob"};
    Places() {
        for (const char* d : {"run", "lock", "sock"})
            mkdir(dir.file(d).c_str(), 0700);
        set("DIALKNOB_PPPD", getenv("DIALKNOB_TEST_PPPD") ? getenv("DIALKNOB_TEST_PPPD") : "");
        set("DIALKNOB_RUN_DIR", dir.file("run"));
        set("DIALKNOB_LOCK_DIR", dir.file("lock"));
        set("DIALKNOB_SOCKET_DIR", dir.file("sock"));
        set("DIALKNOB_RESOLV_CONF", dir.file("resolv.conf"));
        set("STANDIN_PPPD_LOG", dir.file("pppd.log"));
        const std::string bin = testkit::bin_path("");
        const char* path = getenv("PATH");
        set("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    }
    ~Places() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first)
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        const char* old = getenv(name.c_str());
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::string pppd_log() const { return testkit::read_file(dir.file("pppd.log")); }
    std::string resolv() const { return dir.file("resolv.conf"); }

  private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// Runs the main loop until the condition holds.
inline bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds deadline) {
    return testkit::run_main_loop_until(cond, deadline, 5ms);
}

} // namespace dial_rig
