// horolog-hostd: what a simulated host of the test network needs besides the daemon. It answers
// ICMP timestamp requests from the host's virtual clock (the kernel, which would answer from the
// real one, is told not to), and it is the host's syslog: lines sent to its socket are appended
// to a file.
#include "vclock.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t stop = 0;
void on_term(int) {
    stop = 1;
}

uint16_t cksum(const uint8_t* p, size_t len) {
    uint32_t sum = 0;
    for (; len > 1; p += 2, len -= 2) {
        uint16_t w;
        memcpy(&w, p, 2);
        sum += w;
    }
    if (len) sum += *p;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

uint32_t ms_of_day(int64_t ns) {
    int64_t ms = ns / 1000000;
    return uint32_t(ms % 86400000);
}

// The network between the hosts, as far as timestamps see it: each leg of a request's way
// (there, and back) takes the delay plus or minus up to the jitter, in virtual milliseconds.
struct Legs {
    double delay_ms = 0;
    double jitter_ms = 0;
    std::mt19937 random{std::random_device{}()};
    int64_t draw_ns() {
        std::uniform_real_distribution<double> d(-jitter_ms, jitter_ms);
        double ms = delay_ms + (jitter_ms > 0 ? d(random) : 0.0);
        return ms > 0 ? int64_t(ms * 1e6) : 0;
    }
};

// A request on its way: stamped when its outbound leg is over, sent back when the inbound one
// would have begun (and the reply then arrives after the real loopback's own short way).
struct Pending {
    int64_t due_mono_ns;
    bool stamped;
    int64_t back_ns; // virtual length of the way back
    std::vector<uint8_t> icmp;
    sockaddr_in src;
};

void stamp(Pending& p, vclock::State* clock, FILE* icmp_log) {
    int64_t base, offset;
    vclock::sample(clock, &base, &offset);
    uint8_t* icmp = p.icmp.data();
    icmp[0] = 14;
    uint32_t stamp = htonl(ms_of_day(base + offset));
    memcpy(icmp + 12, &stamp, 4);
    memcpy(icmp + 16, &stamp, 4);
    memset(icmp + 2, 0, 2);
    uint16_t c = cksum(icmp, p.icmp.size());
    memcpy(icmp + 2, &c, 2);
    if (icmp_log) {
        uint16_t seq;
        memcpy(&seq, icmp + 6, 2);
        char from[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &p.src.sin_addr, from, sizeof from);
        // The true offset of this host's clock when it stamped, for whoever checks the asker.
        fprintf(icmp_log, "%lld %lld %u %s\n", (long long)base, (long long)offset, unsigned(seq),
                from);
        fflush(icmp_log);
    }
    p.stamped = true;
}

void receive(int raw, vclock::State* clock, Legs& legs, std::vector<Pending>& pending) {
    uint8_t buf[1500];
    sockaddr_in src{};
    socklen_t len = sizeof src;
    ssize_t n = recvfrom(raw, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 20) return;
    size_t hl = size_t(buf[0] & 0x0f) * 4;
    if (size_t(n) < hl + 20 || buf[hl] != 13 || buf[hl + 1] != 0) return;
    Pending p;
    p.icmp.assign(buf + hl, buf + n);
    p.src = src;
    p.stamped = false;
    p.due_mono_ns = vclock::mono_ns() + vclock::to_real_ns(clock, legs.draw_ns());
    p.back_ns = legs.draw_ns();
    pending.push_back(std::move(p));
}

// Moves every request whose time has come on; returns the time until the next one is due.
int64_t advance(int raw, vclock::State* clock, FILE* icmp_log, std::vector<Pending>& pending) {
    int64_t now = vclock::mono_ns();
    int64_t next = INT64_MAX;
    for (size_t i = 0; i < pending.size();) {
        Pending& p = pending[i];
        if (p.due_mono_ns <= now && !p.stamped) {
            stamp(p, clock, icmp_log);
            p.due_mono_ns = now + vclock::to_real_ns(clock, p.back_ns);
        }
        if (p.due_mono_ns <= now && p.stamped) {
            sendto(raw, p.icmp.data(), p.icmp.size(), 0, reinterpret_cast<sockaddr*>(&p.src),
                   sizeof p.src);
            pending.erase(pending.begin() + long(i));
            continue;
        }
        next = std::min(next, p.due_mono_ns);
        i++;
    }
    return std::clamp<int64_t>(next - now, 0, 500000000);
}

void usage() {
    fprintf(stderr,
            "usage: horolog-hostd --clock FILE --syslog SOCKET --log FILE [--delay-ms MS]\n"
            "                     [--jitter-ms MS] [--icmp-log FILE]\n"
            "Test-network host helper for horolog: answers ICMP timestamp requests from the\n"
            "virtual clock FILE (run it in the host's network namespace, with the kernel's own\n"
            "timestamp replies switched off) and appends every syslog datagram sent to SOCKET\n"
            "to the log FILE. Each way of a timestamp request takes MS plus or minus up to the\n"
            "jitter, in virtual milliseconds; the icmp log gets one line per answer: common time\n"
            "and this clock's offset in ns, sequence number, asker.\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string clockfile, sockpath, logfile, icmplog;
    Legs legs;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help") {
            usage();
            return 0;
        }
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        if (a == "--clock")
            clockfile = argv[++i];
        else if (a == "--syslog")
            sockpath = argv[++i];
        else if (a == "--log")
            logfile = argv[++i];
        else if (a == "--icmp-log")
            icmplog = argv[++i];
        else if (a == "--delay-ms" || a == "--jitter-ms") {
            char* end = nullptr;
            double v = strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(v >= 0 && v <= 1000)) {
                fprintf(stderr, "horolog-hostd: %s takes milliseconds from 0 to 1000\n", a.c_str());
                return 2;
            }
            (a == "--delay-ms" ? legs.delay_ms : legs.jitter_ms) = v;
        } else {
            usage();
            return 2;
        }
    }
    if (clockfile.empty() || sockpath.empty() || logfile.empty()) {
        usage();
        return 2;
    }
    vclock::State* clock = vclock::open(clockfile);
    if (!clock) {
        fprintf(stderr, "horolog-hostd: cannot open clock %s\n", clockfile.c_str());
        return 1;
    }
    int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (raw < 0) {
        perror("horolog-hostd: raw socket");
        return 1;
    }
    int logsock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (sockpath.size() >= sizeof un.sun_path) {
        fprintf(stderr, "horolog-hostd: socket path too long\n");
        return 1;
    }
    memcpy(un.sun_path, sockpath.c_str(), sockpath.size() + 1);
    unlink(sockpath.c_str());
    if (bind(logsock, reinterpret_cast<sockaddr*>(&un), sizeof un) < 0) {
        perror("horolog-hostd: bind syslog socket");
        return 1;
    }
    FILE* log = fopen(logfile.c_str(), "a");
    if (!log) {
        perror("horolog-hostd: log file");
        return 1;
    }
    FILE* icmp_log = nullptr;
    if (!icmplog.empty() && !(icmp_log = fopen(icmplog.c_str(), "a"))) {
        perror("horolog-hostd: icmp log");
        return 1;
    }
    std::vector<Pending> pending;
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    pollfd fds[2] = {{raw, POLLIN, 0}, {logsock, POLLIN, 0}};
    while (!stop) {
        int64_t wait = advance(raw, clock, icmp_log, pending);
        timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        int n = ppoll(fds, 2, &ts, nullptr);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            receive(raw, clock, legs, pending);
            advance(raw, clock, icmp_log, pending);
        }
        if (n <= 0) continue;
        if (fds[1].revents & POLLIN) {
            char line[2048];
            ssize_t got = recv(logsock, line, sizeof line - 1, 0);
            if (got > 0) {
                line[got] = '\0';
                fprintf(log, "%s\n", line);
                fflush(log);
            }
        }
    }
    unlink(sockpath.c_str());
    return 0;
}
