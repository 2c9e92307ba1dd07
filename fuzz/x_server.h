#pragma once
// A private X server for the targets of X programs: started on first use with -displayfd, tied
// to this process (it dies with it, also when a fault ends the run), and one fresh connection
// per input, so that whatever an input made in the server goes when its connection closes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "fuzz_support.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fuzz {

inline const std::string& x_display_name() {
    static const std::string name = [] {
        int p[2];
        if (pipe(p) != 0) return std::string();
        const std::string log = private_dir() + "/xvfb.log";
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(p[0]);
            dup2(p[1], 3);
            // The server's own chatter (display numbers it tried) is not the target's output.
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err >= 0) dup2(err, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        std::string number;
        char c;
        while (read(p[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(p[0]);
        if (number.empty()) return std::string();
        const std::string display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        return display;
    }();
    return name;
}

// Errors of requests that an input made bad are the input's business, not the run's end.
inline int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

class XConnection {
  public:
    XConnection() {
        if (!x_display_name().empty()) display_ = XOpenDisplay(x_display_name().c_str());
        if (display_) XSetErrorHandler(ignore_x_errors);
    }
    ~XConnection() {
        if (display_) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return display_; }
    // Client windows for packets to name: a packet's window word below kClients stands for one
    // of these (with a name, a class and hints), any other value for a window that is not there.
    static constexpr unsigned long kClients = 4;
    unsigned long client(unsigned long word) {
        if (word >= kClients || !display_) return word;
        if (!clients_[word]) {
            const Window root = DefaultRootWindow(display_);
            const Window w = XCreateSimpleWindow(display_, root, int(word) * 40, 10, 120, 80, 1, 0, 0);
            XStoreName(display_, w, "client");
            XClassHint cls{const_cast<char*>("client"), const_cast<char*>("Client")};
            XSetClassHint(display_, w, &cls);
            XWMHints hints{};
            hints.flags = InputHint | StateHint;
            hints.input = True;
            hints.initial_state = word % 2 ? IconicState : NormalState;
            XSetWMHints(display_, w, &hints);
            XMapWindow(display_, w);
            clients_[word] = w;
        }
        return clients_[word];
    }

  private:
    Display* display_ = nullptr;
    Window clients_[kClients] = {};
};

} // namespace fuzz
