#pragma once
// The session manager these tests talk to: sessionmgr in a private HOME, its log read line by
// line, requests written to it, and waits that keep this process's main loop running.
#include <gtest/gtest.h>
#include <glib.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/mainloop.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace rig {

using namespace std::chrono_literals;

inline void iterate() { testkit::dispatch_pending(); }

// Polls with the main loop running, so that answers are read and dispatched meanwhile.
inline bool settle(const std::function<bool()>& condition,
                   std::chrono::milliseconds deadline = std::chrono::milliseconds(15000)) {
    return testkit::run_main_loop_until(condition, deadline, std::chrono::milliseconds(2));
}

inline std::string tabs(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "\t" : "") + fields[i];
    return line;
}

class Manager {
  public:
    explicit Manager(const std::string& home, const std::vector<std::string>& args = {}) {
        testkit::ChildOptions o;
        o.pipe_stdin = true;
        o.env["HOME"] = home;
        o.unset_env = {"ICEAUTHORITY"};
        std::vector<std::string> argv{testkit::bin_path("sessionmgr")};
        argv.insert(argv.end(), args.begin(), args.end());
        child_ = testkit::Child(argv, o);
        if (!testkit::poll_until(
                [&] {
                    std::string out = child_.stdout_text();
                    return out.find('\n') != std::string::npos;
                },
                15s))
            return;
        std::string out = child_.stdout_text();
        if (out.rfind("SESSION_MANAGER=", 0) == 0) address_ = out.substr(16, out.find('\n') - 16);
    }
    ~Manager() {
        if (child_.running()) {
            child_.write_stdin("quit\n");
            child_.wait_exit(10s);
        }
    }
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    testkit::Child& child() { return child_; }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(child_.stdout_text());
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // Where the log stands now: later waits look only at what comes after.
    size_t mark() const { return lines().size(); }

    void request(const std::vector<std::string>& fields) {
        child_.write_stdin(tabs(fields) + "\n");
    }
    // The manager's own requests take blanks: "die all".
    void say(const std::string& line) { child_.write_stdin(line + "\n"); }
    // A request and its "ok" (or "end").
    bool ask(const std::vector<std::string>& fields) {
        size_t from = mark();
        request(fields);
        bool ok = false;
        bool done = settle([&] {
            for (const auto& l : since(from)) {
                if (l == "ok" || l == "end") return ok = true;
                if (l.rfind("error", 0) == 0) return true;
            }
            return false;
        });
        return done && ok;
    }

    std::vector<std::string> since(size_t from) const {
        auto all = lines();
        return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                                 : std::vector<std::string>{};
    }
    // Commands logged since the mark, without the sender: "WORD\tARG...\tNAME=VALUES".
    std::vector<std::string> commands(size_t from) const {
        std::vector<std::string> out;
        for (const auto& l : since(from))
            if (l.rfind("command\t", 0) == 0) {
                size_t tab = l.find('\t', 8);
                out.push_back(tab == std::string::npos ? "" : l.substr(tab + 1));
            }
        return out;
    }
    bool wait_command(size_t from, const std::string& command) {
        return settle([&] {
            for (const auto& c : commands(from))
                if (c == command) return true;
            return false;
        });
    }
    bool wait_line(size_t from, const std::string& line) {
        return settle([&] {
            for (const auto& l : since(from))
                if (l == line) return true;
            return false;
        });
    }
    // Until every client that gives commands has read all that was there for it.
    bool wait_idle() {
        return settle([&] {
            size_t from = mark();
            request({"idle"});
            if (!testkit::poll_until(
                    [&] {
                        for (const auto& l : since(from))
                            if (l == "end") return true;
                        return false;
                    },
                    10s))
                return false;
            iterate();
            for (const auto& l : since(from))
                if (l.rfind("idle\t", 0) == 0 && l.back() != '1') return false;
            return true;
        });
    }

  private:
    testkit::Child child_;
    std::string address_;
};

} // namespace rig
