// Stored settings, the daemon's command line, and the outside programs blankprefs runs.
#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>

#include "blankprefs.h"
#include "gnome/config.h"

// Stored settings are read into one shared Blankprefs object, and the command lines for the daemon
// and for xset are built from it. Programs start from word lists, without a shell: run_and_wait
// stays until the program ends, run_detached leaves it running. Both hold SIGCHLD back meanwhile,
// because sig_child reaps whatever child has ended and clears the matching process id in the
// shared object. session_start_settings reads the stored values directly and doesn't need
// screensaver_load first.
const char* const random_screensaver = "RANDOM SCREENSAVER";

Blankprefs& blankprefs() {
    static Blankprefs b;
    if (!b.random_entry.Name) b.random_entry.Name = random_screensaver;
    return b;
}

// Destroys and rebuilds the object in place, so references from blankprefs() stay usable, but
// pointers to things it owned do not.
void blankprefs_reset() {
    Blankprefs& b = blankprefs();
    b.~Blankprefs();
    new (&b) Blankprefs();
    b.random_entry.Name = random_screensaver;
}

int clamp_key(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

void screensaver_load() {
    Blankprefs& b = blankprefs();
    // The number after '=' is what a missing key yields. The priority is taken as stored, without
    // a range.
    b.ss_priority = gnome_config_get_int("/Screensaver/Default/nice=10");
    // Clamping has to come before the cast: 9999 fits an int16_t, while 70000 would wrap to 4464.
    b.waitmins = static_cast<int16_t>(
        clamp_key(gnome_config_get_int("/Screensaver/Default/waitmins=20"), 0, 9999));
    // The lower bound is 1 here, not 0 as for waitmins.
    b.dpmsmins = static_cast<int16_t>(
        clamp_key(gnome_config_get_int("/Screensaver/Default/dpmsmins=20"), 1, 9999));
    b.dpms = gnome_config_get_bool("/Screensaver/Default/dpms=false");
    b.password = gnome_config_get_bool("/Screensaver/Default/password=false");
    bool def = false;
    std::string mode = gnome_config_get_string_with_default("/Screensaver/Default/mode", &def);
    // A missing mode counts as the random choice. Other text, "NONE" included, is kept as the
    // name.
    b.screensaver = def || mode == random_screensaver ? std::string(random_screensaver) : mode;
    // Loading sets just the name, so an entry chosen before the load must not linger.
    b.sd = nullptr;
}

namespace {

// A number printed into a field of `width` characters, cut off beyond it as a fixed buffer
// would cut it.
std::string number(long long value, size_t width) {
    // 32 bytes hold any long long, so the cut happens in substr and keeps the leading characters:
    // 100020 at width 4 gives "1000".
    char buf[32];
    snprintf(buf, sizeof buf, "%lld", value);
    return std::string(buf).substr(0, width);
}

// The pointers borrow from `argv`, which must outlive them unchanged. execvp needs the closing
// null.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// A signal mask survives exec, so without this the started program would run with SIGCHLD blocked.
void unblock_all_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Retries when a signal interrupts the wait. Any other failure returns -1 and leaves `status` as
// the caller set it.
pid_t wait_for(pid_t pid, int* status) {
    pid_t r;
    while ((r = waitpid(pid, status, 0)) < 0 && errno == EINTR) {
    }
    return r;
}

} // namespace

// The previous mask is kept and put back by the destructor, so a caller that had SIGCHLD blocked
// already still has it blocked afterwards.
ChildSignalsBlocked::ChildSignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &old_);
}

ChildSignalsBlocked::~ChildSignalsBlocked() {
    sigprocmask(SIG_SETMASK, &old_, nullptr);
}

// Escapes the characters that stay special inside double quotes, so command_words gets the same
// text back: a"b becomes a\"b.
std::string quote_for_double_quotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

// No value means that no daemon should run: no entry is chosen, or the wait is 0.
std::optional<std::string> daemon_command(const Blankprefs& b, const saver_entry* s) {
    if (!s || b.waitmins == 0) return std::nullopt;
    // Niceness is 20 minus the priority, so 19 gives 1. The subtraction is done in long long so
    // that an extreme priority can't overflow.
    std::string t = "nocturne -no-splash -timeout " + number(b.waitmins, 4) + " -nice " +
                    number(20LL - b.ss_priority, 4);
    if (b.password) t += " -lock-mode";
    // The random choice names no program: the daemon keeps its own list.
    if (s == &b.random_entry) return t;
    // Arguments set for the entry replace TryExec, while RootCommand is appended in either case.
    std::string program;
    if (s->args && !s->args->empty())
        program = *s->args;
    else if (s->TryExec)
        program = *s->TryExec;
    if (s->RootCommand) program += " " + *s->RootCommand;
    // The words inside the resource are the daemon's to split; quotes that an entry argument
    // brings must not end the resource early.
    return t + " -xrm \"*programs:\t" + quote_for_double_quotes(program) + "\"";
}

std::vector<std::string> dpms_arguments(const Blankprefs& b) {
    if (!b.dpms) return {"xset", "-dpms"};
    // The blanking wait counts towards the power wait: 5 and 10 minutes give (5 + 10) * 60 = 900
    // seconds, used for standby, suspend and off alike.
    std::string t = number((static_cast<long long>(b.dpmsmins) + b.waitmins) * 60, 9);
    return {"xset", "dpms", t, t, t};
}

// Returns the exit status, or -1 for an empty list, a failed fork or a death by signal. A program
// that can't be run gives 127.
int run_and_wait(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args = c_argv(argv);
    // The SIGCHLD handler must not reap this child before we wait for it.
    ChildSignalsBlocked blocked;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        unblock_all_signals();
        execvp(args[0], args.data());
        fprintf(stderr, "blankprefs: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    int status = 0;
    if (wait_for(pid, &status) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks twice and learns through a pipe whether exec worked. Both ends are close-on-exec, so a
// successful exec closes the pipe and a failed one sends errno.
bool run_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args = c_argv(argv);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    ChildSignalsBlocked blocked;
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        // The program runs on in a session of its own after blankprefs ends, and keeps none of
        // blankprefs' standard descriptors: whoever reads blankprefs' output (a control panel, a
        // pipe) must see it end when blankprefs does.
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            unblock_all_signals();
            int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null < 0) _exit(127);
            for (int fd = 0; fd <= 2; ++fd)
                if (dup2(null, fd) < 0) _exit(127);
            execvp(args[0], args.data());
            int e = errno;
            ssize_t w = write(report[1], &e, sizeof e);
            (void)w;
            _exit(127);
        }
        // The middle process ends at once, which hands the grandchild to another parent. Status 1
        // reports that the second fork failed.
        _exit(grandchild < 0 ? 1 : 0);
    }
    // The parent's write end must be closed first, or the read below would never see the end of
    // the pipe.
    close(report[1]);
    int status = 0;
    wait_for(pid, &status);
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        fprintf(stderr, "blankprefs: cannot run %s: %s\n", args[0], strerror(e));
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Splits by shell quoting rules but expands nothing. Unclosed quotes or an empty command give an
// empty list.
std::vector<std::string> command_words(const std::string& command) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) return {};
    std::vector<std::string> out(argv, argv + argc);
    g_strfreev(argv);
    // A trailing '&' is dropped, whether it is a word of its own or stuck to the last one ("5&"
    // becomes "5").
    if (!out.empty() && !out.back().empty() && out.back().back() == '&') {
        out.back().pop_back();
        if (out.back().empty()) out.pop_back();
    }
    return out;
}

// Waits for the control program, so its request is out before start_daemon runs. Its result is
// ignored.
void stop_daemon() {
    run_and_wait({"nocturne-command", "-exit"});
}

void start_daemon(const std::string& command) {
    std::vector<std::string> words = command_words(command);
    if (words.empty()) {
        fprintf(stderr, "blankprefs: the screen saver command cannot be read: %s\n",
                command.c_str());
        return;
    }
    run_detached(words);
}

void set_power_management(const Blankprefs& b) {
    run_and_wait(dpms_arguments(b));
}

void session_start_settings() {
    std::string command = gnome_config_get_string(
        "/Screensaver/Default/command=nocturne -no-splash -timeout 20 -nice 10");
    // "NONE" leaves a running daemon alone as well as starting none.
    if (command != "NONE") {
        stop_daemon();
        start_daemon(command);
    }
    if (gnome_config_get_bool("/Screensaver/Default/dpms=false")) {
        // The stored values as they are, before any clamping.
        long long t =
            (static_cast<long long>(gnome_config_get_int("/Screensaver/Default/dpmsmins=20")) +
             gnome_config_get_int("/Screensaver/Default/waitmins=20")) *
            60;
        // Zeros switch standby and suspend off, leaving just the off time: 12000 and 0 minutes
        // give 720000 seconds.
        run_detached({"xset", "dpms", "0", "0", std::to_string(t)});
    }
}

void sig_child(int) {
    // waitpid changes errno, which the interrupted code may be about to read.
    int saved = errno;
    Blankprefs& b = blankprefs();
    pid_t pid;
    int status;
    // Several children ending together may raise a single signal, so the loop runs until none is
    // left to reap.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        // A reaped id may be handed out again: it must not be signalled later.
        if (pid == b.small_child) b.small_child = 0;
        if (pid == b.full_child) b.full_child = 0;
    }
    errno = saved;
}

void install_sig_child() {
    struct sigaction sa {};
    sa.sa_handler = sig_child;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes interrupted system calls, and SA_NOCLDSTOP keeps stopped children from
    // raising the signal.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}
