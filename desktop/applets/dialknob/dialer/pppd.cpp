// pppd for a link: its command line, the serial line handed over by dialknob-chat, the ppp
// unit, resolver entries while the link is up, and the bookkeeping of our children.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dialer.h"

// Starts pppd and follows it to its exit. pppd_exec opens a socket and forks pppd, whose connect
// program brings the serial line there; pppd_modem_fd accepts it, pppd_end_chat lets pppd go on,
// and pppd_device_number finds the ppp unit and adds resolver entries. The SIGCHLD handler only
// wakes the main loop, which reaps our children and has pppd_sigchld undo all this and tell the
// link. When a call for an account returns 0, pppd_errno usually holds the reason.
int pppd_errno = 0;

namespace {

// One running pppd. Both maps in PppdState point to the same record; pppd_sigchld takes it out of
// both and frees it.
struct PppdChild {
    DialAccount* account = nullptr;
    int pid = -1;
    int unit = -1;
    std::string socket_path;
    int listening_socket = -1;
    // The connection the line came over. While it is open, dialknob-chat keeps waiting and pppd
    // stays off the line.
    int chat_connection = -1;
    PppdExitCallback exit_callback = nullptr;
    gpointer callback_data = nullptr;
};

struct PppdState {
    bool ppp_ready = false;
    bool signals_ready = false;
    std::map<DialAccount*, PppdChild*> by_account;
    std::map<int, PppdChild*> by_pid;
    std::set<int> programs; // connect and disconnect programs still running
    int block_sigchld_refcount = 0;
    // Notes that a reap was asked for while blocked; unblock_sigchld then makes up for it.
    bool reap_pending = false;
    int wake_pipe[2] = {-1, -1};
    struct sigaction previous {};
};

// The signal handler uses this too. __init_sighndl calls it before installing the handler, so the
// object is never first constructed inside a signal.
PppdState& st() {
    static PppdState s;
    return s;
}

// Ends every resolver line added here, so those lines can be told from the system's own when they
// are removed.
const char* const temp_marker = " # DIALKNOB TEMP ENTRY PID:";

std::string env_or(const char* name, const char* fallback) {
    const char* v = getenv(name);
    // A variable set to nothing counts as not set.
    return v && *v ? v : fallback;
}

// Blocks SIGCHLD for the lifetime of the object.
struct SigchldBlock {
    SigchldBlock() { block_sigchld(); }
    ~SigchldBlock() { unblock_sigchld(); }
    SigchldBlock(const SigchldBlock&) = delete;
    SigchldBlock& operator=(const SigchldBlock&) = delete;
};

PppdChild* record_of(DialAccount* account) {
    auto it = st().by_account.find(account);
    return it == st().by_account.end() ? nullptr : it->second;
}

// For the calls that need a running pppd. A missing record means it was never started or has
// already been reaped.
PppdChild* record_or_error(DialAccount* account) {
    PppdChild* ppp = record_of(account);
    if (!ppp) pppd_errno = PPPD_ERR_NO_RECORD;
    return ppp;
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// pppd takes a word that is no path for an option; a device named like one must stay a device.
std::string device_path(const std::string& device) {
    if (!device.empty() && device[0] == '/') return device;
    return "/dev/" + device;
}

// Looks for the usual lock file, LCK..ttyS0 for /dev/ttyS0. When one is there, the call takes a
// full second.
bool device_locked(const std::string& device) {
    const std::string lock = dialer_lock_dir() + "/LCK.." + base_name(device);
    int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The owner may still be writing its process id.
    g_usleep(G_USEC_PER_SEC);
    char text[20] = {};
    ssize_t n = read(fd, text, 19);
    close(fd);
    if (n <= 0) return true;
    text[n] = '\0';
    char* end = nullptr;
    // Lock files often pad the number: strtol skips leading blanks and stops at the newline, so "
    // 1234\n" gives 1234.
    long pid = strtol(text, &end, 10);
    // A lock without a process id (binary or empty) is someone's lock we cannot judge.
    if (end == text || pid <= 0) return true;
    // Signal 0 only tests for the process. ESRCH alone shows that the owner is gone and the lock
    // stale; a refusal for lack of permission still means that it is alive.
    return !(kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

bool shell_safe(const std::string& s) {
    for (char c : s)
        if (!g_ascii_isalnum(c) && !strchr("/._-+,:=@%", c)) return false;
    // An empty word has to be quoted, or the shell would see no word at all.
    return !s.empty();
}

std::string shell_quote(const std::string& s) {
    if (shell_safe(s)) return s;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped one and opens it again: it's becomes 'it'\''s'.
    for (char c : s)
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    return q + "'";
}

void close_descriptors_for_exec() {
    // Nothing of ours must reach the child; it gets /dev/null where it expects its standard files.
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        if (null != fd) dup2(null, fd);
    if (null > 2) close(null);
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
}

void remove_socket(PppdChild* ppp) {
    // Without a listening socket there is nothing to undo, so a second call does no harm.
    if (ppp->listening_socket < 0) return;
    // Closing the connection also releases a dialknob-chat that is still waiting, as it takes end
    // of file for the end.
    if (ppp->chat_connection >= 0) close(ppp->chat_connection);
    ppp->chat_connection = -1;
    close(ppp->listening_socket);
    ppp->listening_socket = -1;
    unlink(ppp->socket_path.c_str());
    ppp->socket_path.clear();
}

// A resolver value is one word; anything else would add lines or words to the file.
bool resolver_word(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f || c == '#' || c == ';') return false;
    return true;
}

// Waits for our own process ids one by one. Waiting for any child would take exit statuses from
// other code in the same process.
void reap_children() {
    PppdState& s = st();
    if (s.block_sigchld_refcount > 0) {
        s.reap_pending = true;
        return;
    }
    s.reap_pending = false;
    // Works on a copy, because pppd_sigchld removes entries from by_pid during the loop.
    std::vector<int> pids;
    for (const auto& [pid, rec] : s.by_pid)
        pids.push_back(pid);
    pids.insert(pids.end(), s.programs.begin(), s.programs.end());
    for (int pid : pids) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) continue;
        // Each pid is in just one of the two collections; for the other kind, the erase or the
        // call below finds nothing and does nothing.
        s.programs.erase(pid);
        pppd_sigchld(pid, status);
    }
}

gboolean wake_readable(GIOChannel*, GIOCondition, gpointer) {
    char buffer[64];
    // Emptied before reaping, not after: a child that exits during the reaping then writes a new
    // byte and wakes the loop again. The pipe doesn't block, so the loop ends when it is empty.
    while (read(st().wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
    reap_children();
    return TRUE;
}

gboolean reap_idle(gpointer) {
    reap_children();
    return FALSE;
}

// Limited to what is allowed inside a signal: it writes one byte to the pipe and leaves the maps
// alone. If the pipe is full the byte is lost without harm, as the loop is due to wake anyway.
void sigchld_handler(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    if (st().wake_pipe[1] >= 0) {
        char c = 'c';
        (void)!write(st().wake_pipe[1], &c, 1);
    }
    // Whoever watched SIGCHLD before us still gets to see it.
    const struct sigaction& prev = st().previous;
    // The flag tells which of the two handler members is valid; they may share storage.
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    }
    // The interrupted code may be about to look at errno, which the write can change.
    errno = saved;
}

} // namespace

std::string dialer_pppd_path() {
    return env_or("DIALKNOB_PPPD", "/usr/sbin/pppd");
}
std::string dialer_lock_dir() {
    return env_or("DIALKNOB_LOCK_DIR", "/var/lock");
}
std::string dialer_run_dir() {
    return env_or("DIALKNOB_RUN_DIR", "/var/run");
}
std::string dialer_resolv_conf() {
    return env_or("DIALKNOB_RESOLV_CONF", "/etc/resolv.conf");
}
std::string dialer_socket_dir() {
    return env_or("DIALKNOB_SOCKET_DIR", "/tmp");
}

void dialknoblib_init() {
    __init_sighndl();
    __init_ppp();
    __init_connect();
    __init_account();
}

void __init_sighndl() {
    PppdState& s = st();
    // Installing twice would save our own handler as the previous one, and it would then call
    // itself without end.
    if (s.signals_ready) return;
    s.signals_ready = true;
    if (pipe2(s.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_error("cannot create a pipe");
    GIOChannel* ch = g_io_channel_unix_new(s.wake_pipe[0]);
    g_io_add_watch(ch, G_IO_IN, wake_readable, nullptr);
    g_io_channel_unref(ch);
    struct sigaction sa {};
    sa.sa_sigaction = sigchld_handler;
    // SA_RESTART resumes interrupted system calls, and SA_NOCLDSTOP leaves out children that
    // merely stop.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, &s.previous);
}

void __init_ppp() {
    st().ppp_ready = true;
}

// Calls nest: only the first changes the signal mask, and only the matching last unblock changes
// it back.
void block_sigchld() {
    if (++st().block_sigchld_refcount == 1) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, nullptr);
    }
}

void unblock_sigchld() {
    PppdState& s = st();
    --s.block_sigchld_refcount;
    g_assert(s.block_sigchld_refcount >= 0);
    if (s.block_sigchld_refcount == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        // Left to the main loop instead of done here, since the caller may still be using a record
        // that reaping would free.
        if (s.reap_pending) g_idle_add(reap_idle, nullptr);
    }
}

std::vector<std::string> pppd_arguments(const DialAccount* a, const std::string& socket_path) {
    std::vector<std::string> args = {"pppd", device_path(a->modem_device),
                                     std::to_string(a->speed)};
    // With no local address given, pppd must not derive one from the host name and leaves it to
    // the peer.
    if (a->ip.empty()) args.push_back("noipdefault");
    if (!a->ip.empty() || !a->remote.empty())
        args.push_back((a->ip.empty() ? "0.0.0.0" : a->ip) + ":" +
                       (a->remote.empty() ? "0.0.0.0" : a->remote));
    if (!a->mask.empty()) args.insert(args.end(), {"netmask", a->mask});
    if (a->lock_device) args.push_back("lock");
    // pppd must stay in the foreground: if it detached, the process we forked would exit at once,
    // and its id would match neither our record nor pppd's pid file.
    args.push_back("-detach");
    if (a->default_route) args.push_back("defaultroute");
    args.insert(args.end(),
                {"mtu", std::to_string(a->mtu), "mru", std::to_string(a->mru), "crtscts"});
    if (!a->user.empty() && !a->remotename.empty())
        args.insert(args.end(), {"user", a->user, "remotename", a->remotename});
    // pppd hands the connect text to a shell.
    args.insert(args.end(), {"connect", "dialknob-chat " + shell_quote(socket_path)});
    return args;
}

// Returns 0 with pppd_errno set if pppd can't be run or the device is locked, before anything has
// been created. Later failures end the program through g_error. Success means only that the fork
// worked; a failed exec shows up as an early exit of the child.
int pppd_exec(DialAccount* account, PppdExitCallback callback, gpointer data) {
    g_return_val_if_fail(account != nullptr, 0);
    SigchldBlock block;
    if (record_of(account)) g_error("pppd_exec(): account connection in progress");
    const std::string pppd = dialer_pppd_path();
    if (access(pppd.c_str(), X_OK) != 0) {
        pppd_errno = PPPD_ERR_NO_PERMISSION;
        return 0;
    }
    if (device_locked(device_path(account->modem_device))) {
        pppd_errno = PPPD_ERR_LOCKED;
        return 0;
    }

    auto* ppp = new PppdChild;
    ppp->account = account;
    ppp->exit_callback = callback;
    ppp->callback_data = data;
    st().by_account[account] = ppp;

    char name[PATH_MAX];
    snprintf(name, sizeof name, "%s/dialknob.%d.XXXXXX", dialer_socket_dir().c_str(),
             static_cast<int>(getpid()));
    // mkstemp finds an unused name, but bind refuses a path that exists, so the file is removed
    // again before the socket takes its place.
    int tmp = mkstemp(name);
    if (tmp < 0) g_error("pppd_exec(): mktemp");
    close(tmp);
    unlink(name);
    ppp->socket_path = name;
    ppp->listening_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ppp->listening_socket < 0) g_error("pppd_exec(): socket");
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit, so a length equal to the array is already
    // too long.
    if (ppp->socket_path.size() >= sizeof addr.sun_path) g_error("pppd_exec(): bind");
    strcpy(addr.sun_path, ppp->socket_path.c_str());
    // Only our own programs may hand us a line.
    mode_t old_mask = umask(077);
    int bound = bind(ppp->listening_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0) g_error("pppd_exec(): bind");
    if (listen(ppp->listening_socket, 5) != 0) g_error("pppd_modem_fd(): listen");

    std::vector<std::string> args = pppd_arguments(account, ppp->socket_path);
    // These pointers lead into the strings of args, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own keeps pppd clear of signals sent to the dialer's group, such
        // as an interrupt from the terminal.
        if (setpgid(0, 0) != 0) _exit(0);
        close_descriptors_for_exec();
        execv(pppd.c_str(), argv.data());
        // _exit skips the exit handlers and buffered output that the child shares with the dialer.
        _exit(0);
    }
    if (pid <= 0) g_error("pppd_exec(): fork_pppd <= 0");
    ppp->pid = pid;
    st().by_pid[pid] = ppp;
    return 1;
}

// Polled once per tick until the line arrives. On success the caller owns the descriptor, while
// the connection is kept for pppd_end_chat.
int pppd_modem_fd(DialAccount* account, int* fd) {
    g_return_val_if_fail(account != nullptr && fd != nullptr, 0);
    SigchldBlock block;
    PppdChild* ppp = record_or_error(account);
    if (!ppp) return 0;
    // Set in advance, because each way of returning 0 from here on means "not yet" to the caller.
    pppd_errno = PPPD_ERR_NOT_READY;
    if (ppp->listening_socket < 0) return 0;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ppp->listening_socket, &set);
    struct timeval tv = {0, 200};
    if (select(ppp->listening_socket + 1, &set, nullptr, nullptr, &tv) <= 0) return 0;
    int conn = accept4(ppp->listening_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) g_error("pppd_modem_fd(): accept");

    struct ucred cred {};
    socklen_t cred_len = sizeof cred;
    // The kernel supplies the peer's user id, so the other side can't make it up. A refused peer
    // leaves the socket listening for the real one.
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.uid != getuid()) {
        g_message("dialknob: a line offered by another user was refused\n");
        close(conn);
        return 0;
    }

    char byte = 0;
    struct iovec iov = {&byte, 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    struct msghdr m {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // The flag marks the received descriptor close-on-exec at once, so a program started later
    // doesn't inherit the serial line.
    ssize_t n = recvmsg(conn, &m, MSG_CMSG_CLOEXEC);
    struct cmsghdr* c = CMSG_FIRSTHDR(&m);
    if (n < 1 || !c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
        c->cmsg_len != CMSG_LEN(sizeof(int)) || (m.msg_flags & MSG_CTRUNC)) {
        // A hand-over without a line: the attempt times out as one where none came.
        g_message("dialknob: the serial line hand-over carried no line\n");
        // Descriptors that came in a refused message are already open in this process and would
        // leak. Padding can make room for a second one: with a 16-byte header and a length of 24,
        // (24 - 16) / 4 gives two to close.
        if (c && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
            for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int extra;
                memcpy(&extra, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                close(extra);
            }
        close(conn);
        return 0;
    }
    ppp->chat_connection = conn;
    memcpy(fd, CMSG_DATA(c), sizeof(int));
    return 1;
}

// The answer "Z" makes dialknob-chat exit with 0, which pppd takes as a successful connect and
// starts PPP. Close any other use of the line before calling this. It also succeeds when no
// connection is open.
int pppd_end_chat(DialAccount* account) {
    g_return_val_if_fail(account != nullptr, 0);
    SigchldBlock block;
    PppdChild* ppp = record_or_error(account);
    if (!ppp) return 0;
    if (ppp->chat_connection >= 0) {
        (void)!send(ppp->chat_connection, "Z", 1, MSG_NOSIGNAL);
        close(ppp->chat_connection);
        ppp->chat_connection = -1;
    }
    return 1;
}

// Finds the unit by searching the run directory for the pid file that names our pppd. It returns 1
// just once, when the unit is first found, and that is also when the resolver entries are added.
int pppd_device_number(DialAccount* account, int* unit) {
    g_return_val_if_fail(account != nullptr && unit != nullptr, 0);
    SigchldBlock block;
    PppdChild* ppp = record_or_error(account);
    if (!ppp) return 0;
    if (ppp->unit == -1) {
        const std::string run = dialer_run_dir();
        DIR* dir = opendir(run.c_str());
        if (!dir) g_error("cannot open %s", run.c_str());
        while (struct dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            // The shortest fitting name is "ppp0.pid", eight characters. The fixed parts take
            // seven, so "ppp12.pid" with nine leaves the two digits "12".
            if (name.size() < 8 || name.compare(0, 3, "ppp") != 0 ||
                name.compare(name.size() - 4, 4, ".pid") != 0)
                continue;
            std::string digits = name.substr(3, name.size() - 7);
            if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
            // Six digits at most keep the number well within an int.
            if (digits.size() > 6) continue;
            int n = atoi(digits.c_str());
            char path[PATH_MAX];
            snprintf(path, sizeof path, "%s/ppp%d.pid", run.c_str(), n);
            FILE* f = fopen(path, "re");
            // The file may have gone since the directory was read, when another link ended.
            if (!f) continue;
            char text[32] = {};
            size_t got = fread(text, 1, sizeof text - 1, f);
            fclose(f);
            text[got] = '\0';
            long pid = 0;
            // Reads the leading digits and stops at the newline. The limit keeps the value below
            // 1000000000, so a file full of digits can't overflow it.
            for (char* p = text; g_ascii_isdigit(*p) && pid < 100000000; ++p)
                pid = pid * 10 + (*p - '0');
            // Other links have pid files here too; only the one with our child's process id
            // counts.
            if (pid == ppp->pid) {
                ppp->unit = n;
                break;
            }
        }
        closedir(dir);
        if (ppp->unit != -1) {
            *unit = ppp->unit;
            dns_add_entries(account, ppp->pid);
            return 1;
        }
    }
    pppd_errno = PPPD_ERR_NOT_READY;
    return 0;
}

int pppd_kill(DialAccount* account) {
    g_return_val_if_fail(account != nullptr, 0);
    SigchldBlock block;
    PppdChild* ppp = record_or_error(account);
    if (!ppp) return 0;
    // To kill, 0 or a negative number means a whole process group, so a bad id could take the
    // dialer down with it.
    if (ppp->pid < 1 || ppp->pid == getpid()) g_error("pppd_kill(): ppp->pid = %d", ppp->pid);
    // Only asks pppd to end. The record stays until the exit has been reaped, so the call can be
    // repeated.
    kill(ppp->pid, SIGTERM);
    return 1;
}

int pppd_pid(DialAccount* account) {
    g_return_val_if_fail(account != nullptr, 0);
    SigchldBlock block;
    PppdChild* ppp = record_or_error(account);
    if (!ppp) return 0;
    return ppp->pid;
}

void pppd_sigchld(int pid, int) {
    PppdState& s = st();
    auto it = s.by_pid.find(pid);
    // The exit of a connect or disconnect program also arrives here and has no record.
    if (it == s.by_pid.end()) return;
    PppdChild* ppp = it->second;
    dns_remove_entries();
    s.by_pid.erase(it);
    s.by_account.erase(ppp->account);
    remove_socket(ppp);
    // Called after the record has left both maps, so lookups made by the callback no longer find
    // this pppd. The record is freed only afterwards.
    if (ppp->exit_callback) ppp->exit_callback(ppp->callback_data);
    delete ppp;
}

// Starts the program and returns without waiting for it. The result 1 tells that the fork worked,
// not that the program ran.
int program_exec(DialAccount* account, const char* path) {
    g_return_val_if_fail(account != nullptr && path != nullptr, 0);
    if (access(path, X_OK) != 0) return 0;
    SigchldBlock block;
    // The record is gone once pppd has been reaped, so a disconnect program run after that gets
    // PPPD_PID=0.
    PppdChild* ppp = record_of(account);
    // Built before the fork: the child only executes.
    std::vector<std::string> env = {"ACCOUNT_NAME=" + account->name,
                                    "PPPD_PID=" + std::to_string(ppp ? ppp->pid : 0)};
    // Values of the same names inherited from our own environment are left out, so that each
    // appears once, with our value.
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "ACCOUNT_NAME=", 13) != 0 && strncmp(*e, "PPPD_PID=", 9) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = fork();
    if (pid == 0) {
        if (setpgid(0, 0) != 0) _exit(0);
        close_descriptors_for_exec();
        execve(program.c_str(), argv, envp.data());
        _exit(0);
    }
    if (pid < 0) return 0;
    // Remembered so that reap_children collects it; otherwise it would stay a zombie.
    st().programs.insert(pid);
    return 1;
}

void dns_add_entries(DialAccount* account, int pid) {
    g_return_if_fail(account != nullptr);
    const std::string path = dialer_resolv_conf();
    // Without the right to write the file, the link simply runs with the resolver settings as they
    // are.
    if (access(path.c_str(), W_OK) != 0) return;
    std::vector<std::string> old;
    if (!j_read_lines(path.c_str(), &old)) return;
    // The marker brings the newline, so each added line is complete and can later be removed
    // whole.
    const std::string marker = std::string(temp_marker) + " " + std::to_string(pid) + "\n";
    std::vector<std::string> lines;
    std::string search;
    for (const auto& d : account->domains)
        if (resolver_word(d)) search += " " + d;
    if (!search.empty()) lines.push_back("search" + search + marker);
    for (const auto& ns : account->dns_servers)
        if (resolver_word(ns)) lines.push_back("nameserver " + ns + marker);
    if (lines.empty()) return;
    // Ours go in front because the resolver tries name servers in the order of the file.
    lines.insert(lines.end(), old.begin(), old.end());
    j_write_lines(path.c_str(), lines);
}

void dns_remove_entries() {
    const std::string path = dialer_resolv_conf();
    if (access(path.c_str(), W_OK) != 0) return;
    std::vector<std::string> lines;
    if (!j_read_lines(path.c_str(), &lines)) return;
    std::vector<std::string> kept;
    for (auto& l : lines)
        if (l.find(temp_marker) == std::string::npos) kept.push_back(l);
    // Lines are only ever taken out, so equal counts mean that nothing changed and the file
    // needn't be replaced.
    if (kept.size() != lines.size()) j_write_lines(path.c_str(), kept);
}

bool j_read_lines(const char* path, std::vector<std::string>* lines) {
    g_return_val_if_fail(path != nullptr && lines != nullptr, false);
    FILE* f = fopen(path, "re");
    if (!f) return false;
    lines->clear();
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') {
            lines->push_back(line);
            line.clear();
        }
    }
    // Added even when empty, so joining the elements gives back the exact file: "a\nb" yields
    // "a\n" and "b", while "a\n" yields "a\n" and an empty text.
    lines->push_back(line);
    fclose(f);
    return true;
}

// Writes the elements as they are, adding no newlines. Returns 1 only if the whole text was
// written.
int j_write_lines(const char* path, const std::vector<std::string>& lines) {
    g_return_val_if_fail(path != nullptr, 0);
    std::string text;
    for (const auto& l : lines)
        text += l;
    // A new file renamed over the old one: a full disk must not leave half a resolver file.
    // The file may be a link to where the system keeps it; that file is the one replaced.
    char* real = realpath(path, nullptr);
    std::string target = real ? real : path;
    free(real);
    struct stat sb {};
    const bool exists = stat(target.c_str(), &sb) == 0;
    // In the same directory as the target, because rename can't cross file systems.
    std::string tmp = target + ".dialknob-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd >= 0) {
        // mkstemp creates the file for its owner alone; without the old mode, or 0644 for a new
        // file, other users could no longer resolve names.
        bool ok = fchmod(fd, exists ? (sb.st_mode & 07777) : 0644) == 0;
        // Each call stands before "&& ok", so it runs even after a failure and the descriptor is
        // closed in any case.
        ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ok;
        ok = fsync(fd) == 0 && ok;
        ok = close(fd) == 0 && ok;
        if (ok && rename(tmp.c_str(), target.c_str()) == 0) return 1;
        unlink(tmp.c_str());
        // If the new text couldn't be stored, the old file is left as it was. Only when the rename
        // failed, or no temporary file could be made, does the code go on to write in place.
        if (!ok) return 0;
    }
    // A directory we may not write to: rewrite the file in place.
    fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok ? 1 : 0;
}
