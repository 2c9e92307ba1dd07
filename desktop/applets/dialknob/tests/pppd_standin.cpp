// pppd-standin: takes pppd's place in dialknob's tests. It checks its argument list the way pppd
// reads it, opens the line, runs the connect program on it, then announces its unit with a pid
// file and keeps the "link" until SIGTERM.
//
// Environment: STANDIN_PPPD_LOG (file that gets one line per event, the arguments first),
// DIALKNOB_RUN_DIR (where the pid file goes, /var/run), STANDIN_PPPD_UNIT (0),
// STANDIN_PPPD_NO_UNIT (never write the pid file), STANDIN_PPPD_NO_CONNECT (never run the
// connect program).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t terminated = 0;

void on_term(int) {
    terminated = 1;
}

void log_line(const std::string& line) {
    const char* path = getenv("STANDIN_PPPD_LOG");
    if (!path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

bool number(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The options dialknob may give, and whether each takes a value.
bool check_arguments(const std::vector<std::string>& a, std::string* connect, std::string* why) {
    if (a.size() < 3 || a[1].empty() || a[1][0] != '/') return *why = "no device path", false;
    if (!number(a[2])) return *why = "no speed", false;
    const std::set<std::string> flags = {"noipdefault", "lock", "-detach", "defaultroute",
                                         "crtscts"};
    const std::set<std::string> valued = {"netmask", "mtu", "mru", "user", "remotename", "connect"};
    for (size_t i = 3; i < a.size(); ++i) {
        if (flags.count(a[i])) continue;
        if (valued.count(a[i])) {
            if (i + 1 >= a.size()) return *why = a[i] + " needs a value", false;
            if ((a[i] == "mtu" || a[i] == "mru") && !number(a[i + 1]))
                return *why = a[i] + " needs a number", false;
            if (a[i] == "connect") *connect = a[i + 1];
            ++i;
            continue;
        }
        if (a[i].find(':') != std::string::npos) continue; // local:remote addresses
        return *why = "unknown option " + a[i], false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (argc == 2 && args[1] == "--help") {
        puts("pppd-standin DEVICE SPEED [OPTION...]: a stand-in for pppd in dialknob's tests.\n"
             "Checks the options, runs the connect program on the device, writes\n"
             "$DIALKNOB_RUN_DIR/ppp$STANDIN_PPPD_UNIT.pid and keeps running until SIGTERM.");
        return 0;
    }
    std::string joined = "args";
    for (const auto& a : args)
        joined += "\t" + a;
    log_line(joined);
    std::string connect, why;
    if (!check_arguments(args, &connect, &why)) {
        log_line("bad arguments: " + why);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    // A test that dies must not leave its pppd behind.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 1;

    int line = open(args[1].c_str(), O_RDWR | O_NOCTTY);
    if (line < 0) {
        log_line("cannot open " + args[1] + ": " + strerror(errno));
        return 1;
    }
    struct termios t {};
    if (tcgetattr(line, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(line, TCSANOW, &t);
    }
    if (!getenv("STANDIN_PPPD_NO_CONNECT") && !connect.empty()) {
        pid_t child = fork();
        if (child == 0) {
            dup2(line, 0);
            dup2(line, 1);
            if (line > 1) close(line);
            execl("/bin/sh", "sh", "-c", connect.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            if (terminated) kill(child, SIGTERM);
        }
        if (terminated) {
            log_line("terminated");
            return 0;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            log_line("connect script failed");
            return 1;
        }
        log_line("connect script done");
    }
    std::string pidfile;
    if (!terminated && !getenv("STANDIN_PPPD_NO_UNIT")) {
        const char* run = getenv("DIALKNOB_RUN_DIR");
        const char* unit = getenv("STANDIN_PPPD_UNIT");
        pidfile = std::string(run ? run : "/var/run") + "/ppp" + (unit ? unit : "0") + ".pid";
        std::string tmp = pidfile + ".new";
        FILE* f = fopen(tmp.c_str(), "w");
        // Logged first: the dialer may act on the pid file at once.
        log_line("link up");
        if (f) {
            fprintf(f, "%d\nppp%s\n", static_cast<int>(getpid()), unit ? unit : "0");
            fclose(f);
            rename(tmp.c_str(), pidfile.c_str());
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    while (!terminated)
        sigsuspend(&none);
    if (!pidfile.empty()) unlink(pidfile.c_str());
    close(line);
    log_line("terminated");
    return 0;
}
