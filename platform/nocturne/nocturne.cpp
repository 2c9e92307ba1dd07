// nocturne: the collection's stand-in for the screen-saver daemon. It owns a window marked with
// _NOCTURNE_VERSION and, when the user has been idle for the timeout or nocturne-command asks,
// maps it over the whole screen as a virtual root (__SWM_VROOT) and runs one of its programs
// through /bin/sh; input or nocturne-command -deactivate ends that again.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nocturne_common.h"
#include "ssframework/display.h"
#include "ssframework/resources.h"

namespace {

using nocturne::log_line;
using nocturne::quote;
// Prefixes the messages on stderr and the log entries, and becomes the framework's program_name in
// main.
constexpr const char* kName = "nocturne";

// The collection's displays, for a command line that names no programs.
constexpr const char* kBuiltinPrograms =
    "attraction -root\npenetrate -root\nsuperquadrics -root\ntetrafract -root\n"
    "glowblots -root\nloopcurve -root\nlightning -root\ntileshift -root";

const char kHelp[] =
    "usage: nocturne [-display D] [-timeout TIME] [-nice N] [-lock-mode] [-no-splash]\n"
    "                [-splash] [-xrm RESOURCE]... [-help]\n"
    "\n"
    "The collection's stand-in for a screen-saver daemon. It owns a window with the\n"
    "_NOCTURNE_VERSION property; after TIME of idleness (minutes, or M:SS, :SS, H:MM:SS;\n"
    "0 never) or on `nocturne-command -activate' it maps that window over the screen as a\n"
    "virtual root (__SWM_VROOT) and runs one line of its `programs' resource\n"
    "(-xrm \"*programs: ...\", one program per line; by default the collection's displays\n"
    "with -root) through /bin/sh\n"
    "at the given nice level. Input or `nocturne-command -deactivate' stops the program and\n"
    "hides the window; `nocturne-command -exit' ends the daemon.\n"
    "-lock-mode is accepted and logged, but this stand-in never locks the screen.\n"
    "Every command line and event is logged to $NOCTURNE_LOG (default ~/.nocturne.log).\n";

// Carries signals into the main loop: on_signal writes to the second descriptor and run polls the
// first. Both are -1 until main opens the pipe.
int signal_pipe[2] = {-1, -1};

// Does nothing but write, which is allowed in a signal handler; logging and Xlib calls are left to
// handle_signals. The pipe does not block, so a full one drops the byte instead of stalling the
// handler.
void on_signal(int sig) {
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t n = write(signal_pipe[1], &byte, 1);
    (void)n;
}

// The defaults hold when an option is absent: ten minutes, no nice change, no lock mode.
struct Options {
    std::string display;
    int timeout_seconds = 600;
    int nice_level = 0;
    bool lock_mode = false;
    std::vector<std::string> resources;
};

[[noreturn]] void usage_error(const std::string& message) {
    fprintf(stderr, "%s: %s\n%s", kName, message.c_str(), kHelp);
    exit(1);
}

// Reads from left to right, so a repeated option overrides the earlier one, except -xrm, whose
// lines add up. Help and errors end the process here, before a display is opened.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Moves i on to the value, so the loop does not read it as an option of its own.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage_error("missing value after " + a);
            return argv[++i];
        };
        if (a == "-help" || a == "--help" || a == "-h") {
            fputs(kHelp, stdout);
            exit(0);
        } else if (a == "-display") {
            o.display = value();
        } else if (a == "-timeout") {
            // The displays' interval rules, bare numbers in minutes; their message says why.
            const char* v = value();
            // A negative result means that the text could not be read as a time; 0 is valid and
            // turns the timeout off.
            o.timeout_seconds = parse_interval(v, false, false);
            if (o.timeout_seconds < 0) usage_error(std::string("bad -timeout value ") + quote(v));
        } else if (a == "-nice") {
            const char* v = value();
            char* end = nullptr;
            long n = strtol(v, &end, 10);
            // Refuses text without digits and text with something after them, such as "5x", along
            // with values out of range.
            if (end == v || *end || n < -40 || n > 40)
                usage_error(std::string("bad -nice value ") + quote(v));
            o.nice_level = static_cast<int>(n);
        } else if (a == "-lock-mode") {
            o.lock_mode = true;
        } else if (a == "-no-splash" || a == "-splash") {
        } else if (a == "-xrm") {
            o.resources.push_back(value());
        } else {
            usage_error("unknown option " + quote(a));
        }
    }
    return o;
}

// Puts the -xrm lines into a resource database, takes the programs text from it or else the
// built-in list, and returns its lines trimmed of blanks and tabs.
std::vector<std::string> program_lines(const Options& o) {
    XrmInitialize();
    XrmDatabase db = nullptr;
    for (const std::string& line : o.resources)
        XrmPutLineResource(&db, line.c_str());
    std::string text = kBuiltinPrograms;
    char* type = nullptr;
    XrmValue value{};
    // The text is copied out because value points into the database, which is destroyed next.
    // strnlen stops at the terminating zero that the size may include.
    if (db && XrmGetResource(db, "nocturne.programs", "Nocturne.Programs", &type, &value) &&
        value.addr)
        text.assign(value.addr, strnlen(value.addr, value.size));
    if (db) XrmDestroyDatabase(db);
    std::vector<std::string> lines;
    size_t start = 0;
    // The last line needs no newline: its end is the text size, and start = end + 1 then ends the
    // loop. For "a\n b " the pieces are "a" and " b ", which give the lines "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t first = line.find_first_not_of(" \t");
        size_t last = line.find_last_not_of(" \t");
        // Lines of nothing but blanks are dropped, so the list can come out empty; activate allows
        // for that.
        if (first != std::string::npos) lines.push_back(line.substr(first, last - first + 1));
        start = end + 1;
    }
    return lines;
}

class Daemon {
  public:
    Daemon(Display* display, const Options& options)
        : dpy_(display), options_(options), programs_(program_lines(options)),
          random_(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr))) {
        int event_base = 0, error_base = 0;
        // Without the extension idle_ms falls back to the time since this object was built.
        have_idle_ = XScreenSaverQueryExtension(dpy_, &event_base, &error_base);
        screen_ = DefaultScreen(dpy_);
        Window root = RootWindow(dpy_, screen_);
        XSetWindowAttributes a{};
        // Keeps the window manager from framing or moving the window. It is created here but stays
        // unmapped until activate.
        a.override_redirect = True;
        a.background_pixel = BlackPixel(dpy_, screen_);
        a.event_mask = KeyPressMask | ButtonPressMask | PointerMotionMask;
        window_ = XCreateWindow(
            dpy_, root, 0, 0, static_cast<unsigned>(DisplayWidth(dpy_, screen_)),
            static_cast<unsigned>(DisplayHeight(dpy_, screen_)), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
        XStoreName(dpy_, window_, "nocturne");
        XChangeProperty(dpy_, window_, XInternAtom(dpy_, "_NOCTURNE_VERSION", False), XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(nocturne::kVersion),
                        static_cast<int>(strlen(nocturne::kVersion)));
        message_ = XInternAtom(dpy_, nocturne::kMessageAtom, False);
        vroot_ = XInternAtom(dpy_, "__SWM_VROOT", False);
        // The order matters: handle_event takes index 0 as exit, 1 as activate and 2 as
        // deactivate.
        for (int i = 0; i < 3; i++)
            commands_[i] = XInternAtom(dpy_, nocturne::kCommands[i], False);
        XSync(dpy_, False);
        // Idleness from before the start does not count towards the first timeout.
        idle_base_ = idle_ms();
        char id[32];
        snprintf(id, sizeof id, "0x%lx", window_);
        log_line(kName, std::string("started on ") + DisplayString(dpy_) + " window " + id);
        printf("%s: running on %s, window %s\n", kName, DisplayString(dpy_), id);
        // Output to a pipe or file is buffered, so without the flush whoever waits for this line
        // would not see it while the daemon runs.
        fflush(stdout);
    }

    // Each turn waits briefly, then handles signals, all queued X events, a program that has
    // ended, and idleness, in that order. The only way out is shutdown, which exits the process.
    [[noreturn]] void run() {
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
            // Xlib may already have read events into its own queue, where poll cannot see them, so
            // the wait is skipped when some are pending. The 100 or 250 ms limit sets how late an
            // ended program or a change in idleness is noticed.
            if (!XPending(dpy_)) poll(fds, 2, active_ ? 100 : 250);
            if (fds[1].revents & POLLIN) handle_signals();
            while (XPending(dpy_)) {
                XEvent event;
                XNextEvent(dpy_, &event);
                handle_event(event);
            }
            reap_program();
            check_idle();
        }
    }

  private:
    long idle_ms() {
        if (!have_idle_) {
            timeval now{};
            gettimeofday(&now, nullptr);
            // This count grows with the clock and does not drop on input, so without the extension
            // an activation is ended by window events or commands, not by check_idle.
            return static_cast<long>(now.tv_sec) * 1000 + now.tv_usec / 1000 - start_ms_;
        }
        XScreenSaverInfo info{};
        XScreenSaverQueryInfo(dpy_, RootWindow(dpy_, screen_), &info);
        return static_cast<long>(info.idle);
    }

    void check_idle() {
        long idle = idle_ms();
        // The 50 ms margin absorbs small steps back. After 5000, a reading of 4970 is just stored,
        // while a reading of 10 counts as input.
        if (active_) {
            // Idleness that went down means the user did something.
            if (idle + 50 < last_idle_)
                deactivate("input");
            else
                last_idle_ = idle;
            return;
        }
        // Idleness is measured from idle_base_. If a command deactivates at 700 s idle with a
        // timeout of 600 s, the next activation is due at 1300 s. Once input makes the reading
        // fall below the base, the base is 0 and the full reading counts.
        if (idle < idle_base_) idle_base_ = 0; // input since the last deactivation
        if (options_.timeout_seconds > 0 && idle - idle_base_ >= options_.timeout_seconds * 1000L)
            activate("timeout");
    }

    void handle_event(const XEvent& event) {
        switch (event.type) {
        case ClientMessage:
            // Messages of other types can reach the window as well and are ignored.
            if (event.xclient.message_type != message_) break;
            // shutdown does not return, so the comparisons below are not reached after an exit
            // command.
            if (static_cast<Atom>(event.xclient.data.l[0]) == commands_[0])
                shutdown("exit command");
            if (static_cast<Atom>(event.xclient.data.l[0]) == commands_[1]) activate("command");
            if (static_cast<Atom>(event.xclient.data.l[0]) == commands_[2]) deactivate("command");
            break;
        case KeyPress:
        case ButtonPress:
        case MotionNotify:
            if (active_) deactivate("input");
            break;
        default:
            break;
        }
    }

    void activate(const char* why) {
        // A second activation while one is running does nothing, so there is never more than one
        // program at a time.
        if (active_) return;
        active_ = true;
        log_line(kName, std::string("activate (") + why + ")");
        // Set before the program starts, because the program looks for this property to find the
        // window it should draw on. The value is the window's own id.
        XChangeProperty(dpy_, window_, vroot_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&window_), 1);
        XMapRaised(dpy_, window_);
        XClearWindow(dpy_, window_);
        // The program talks to the server over its own connection, so the property and the mapped
        // window have to be there before it is started.
        XSync(dpy_, False);
        // Starts the comparison afresh. A larger value kept from an earlier activation would make
        // the first check look like input and end this one at once.
        last_idle_ = idle_ms();
        if (options_.lock_mode) log_line(kName, "lock mode requested; this stand-in does not lock");
        // With no programs the window simply stays up in black. The return also protects the
        // size() - 1 below, which would wrap around for an empty list.
        if (programs_.empty()) return;
        std::uniform_int_distribution<size_t> pick(0, programs_.size() - 1);
        start_program(programs_[pick(random_)]);
    }

    void start_program(const std::string& line) {
        log_line(kName, "run " + quote(line));
        // Prepared before the fork, so the child can export the display this daemon really uses,
        // even when it was chosen with -display.
        std::string display = DisplayString(dpy_);
        pid_t pid = fork();
        if (pid < 0) {
            log_line(kName, std::string("fork failed: ") + strerror(errno));
            return;
        }
        if (pid == 0) {
            // Gives the shell and whatever it starts a process group of their own, which
            // stop_program can signal as a whole. The parent makes the same call after the fork,
            // so the group exists whichever of the two runs first.
            setpgid(0, 0);
            // An ignored signal and a blocked signal mask both survive exec, so the program would
            // otherwise inherit them from whoever started the daemon.
            signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            setenv("DISPLAY", display.c_str(), 1);
            if (options_.nice_level) {
                // nice can return -1 as a valid new level, so only errno, cleared beforehand,
                // tells a failure. The child then ends with status 126, which reap_program logs.
                errno = 0;
                if (nice(options_.nice_level) == -1 && errno) _exit(126);
            }
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            // Reached only if the shell could not be started. _exit leaves the stdio buffers
            // copied from the parent unwritten.
            _exit(127);
        }
        setpgid(pid, pid);
        program_ = pid;
    }

    // Asks the whole group to end, checks every 10 ms for up to two seconds, then kills it. The
    // main loop stands still meanwhile, so no events are handled until this returns.
    void stop_program() {
        if (program_ <= 0) return;
        kill(-program_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        // A result of 0 means still running; the pid means that it has ended and been collected,
        // and -1 that there is nothing to wait for. Either of the last two ends the loop.
        while (waitpid(program_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-program_, SIGKILL);
                waitpid(program_, &status, 0);
                break;
            }
            usleep(10000);
        }
        kill(-program_, SIGKILL); // whatever the shell left behind in its group
        log_line(kName, "program stopped");
        program_ = -1;
    }

    // Collects a program that ended by itself, without waiting. The activation goes on: the window
    // stays mapped and no other program is started. A death by signal is logged as 128 plus its
    // number, so SIGTERM, 15, gives 143.
    void reap_program() {
        if (program_ <= 0) return;
        int status = 0;
        if (waitpid(program_, &status, WNOHANG) == program_) {
            log_line(kName, "program exited with status " +
                                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status)
                                                                 : 128 + WTERMSIG(status)));
            program_ = -1;
        }
    }

    // The program is stopped first, while its window is still there. The idle reading is then
    // taken as the new base, so the idleness that led to this activation cannot trigger the next
    // one at once.
    void deactivate(const char* why) {
        if (!active_) return;
        stop_program();
        XUnmapWindow(dpy_, window_);
        XDeleteProperty(dpy_, window_, vroot_);
        XSync(dpy_, False);
        active_ = false;
        idle_base_ = idle_ms();
        log_line(kName, std::string("deactivate (") + why + ")");
    }

    [[noreturn]] void shutdown(const char* why) {
        // Does nothing when no activation is running; otherwise it ends the program, which sits in
        // its own process group and would outlive the daemon.
        deactivate(why);
        log_line(kName, std::string("exit (") + why + ")");
        XDestroyWindow(dpy_, window_);
        XCloseDisplay(dpy_);
        exit(0);
    }

    void handle_signals() {
        unsigned char sig = 0;
        // Takes every byte waiting. The read end does not block, so an empty pipe returns -1 and
        // ends the loop.
        while (read(signal_pipe[0], &sig, 1) == 1) {
            if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) shutdown(strsignal(sig));
        }
    }

    Display* dpy_;
    Options options_;
    std::vector<std::string> programs_;
    std::minstd_rand random_;
    int screen_ = 0;
    Window window_ = 0;
    Atom message_ = None, vroot_ = None;
    Atom commands_[3] = {None, None, None};
    bool have_idle_ = false;
    bool active_ = false;
    // Both are readings of idle_ms in milliseconds. The first is where the timeout starts counting
    // while inactive, the second the latest reading while active.
    long idle_base_ = 0, last_idle_ = 0;
    // Set by a member initializer, which runs before the constructor body; the idle_ms call in
    // that body already needs it when the extension is missing.
    long start_ms_ = [] {
        timeval now{};
        gettimeofday(&now, nullptr);
        return static_cast<long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    }();
    // The running shell's pid and also its process group; -1 while there is none. The functions
    // that signal or wait test it first, since a kill of group -1 would be aimed at every process.
    pid_t program_ = -1;
};

} // namespace

// The framework's getters name the program and class in their lookups and messages.
const char* display_class = "Nocturne";

int main(int argc, char** argv) {
    program_name = kName;
    // Logged before parsing, so a command line that is then rejected is on record too.
    log_line(kName, "argv " + nocturne::quote_words(argc, argv));
    Options options = parse_options(argc, argv);
    Display* display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
    if (!display) {
        fprintf(stderr, "%s: can't open display %s\n", kName,
                options.display.empty() ? (getenv("DISPLAY") ? getenv("DISPLAY") : "")
                                        : options.display.c_str());
        return 1;
    }
    // Checked before this process creates its own marked window, so it cannot find itself.
    if (std::optional<Window> other = nocturne::find_daemon_window(display)) {
        fprintf(stderr, "%s: already running on display %s (window 0x%lx)\n", kName,
                DisplayString(display), *other);
        log_line(kName, "refused: already running");
        return 1;
    }
    if (options.lock_mode)
        fprintf(stderr, "%s: -lock-mode: this stand-in does not lock the screen\n", kName);
    // Opened before the handlers are installed, because they write to it. O_NONBLOCK serves both
    // the handler and the draining loop, and O_CLOEXEC keeps the pipe out of the programs that are
    // run.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror(kName);
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // Keeps the programs from inheriting the daemon's own X connection across exec.
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    Daemon daemon(display, options);
    daemon.run();
}
