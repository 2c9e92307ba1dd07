// horolog-hostd: what a simulated host of the test network needs besides the daemon. It answers
// ICMP timestamp requests from the host's virtual clock (the kernel, which would answer from the
// real one, is told not to), and it is the host's syslog: lines sent to its socket are appended
// to a file.
#include "vclock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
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

void answer(int raw, vclock::State* clock) {
    uint8_t buf[1500];
    sockaddr_in src{};
    socklen_t len = sizeof src;
    ssize_t n = recvfrom(raw, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 20) return;
    int64_t now = vclock::now_ns(clock);
    size_t hl = size_t(buf[0] & 0x0f) * 4;
    if (size_t(n) < hl + 20 || buf[hl] != 13 || buf[hl + 1] != 0) return;
    uint8_t* icmp = buf + hl;
    size_t ilen = size_t(n) - hl;
    icmp[0] = 14;
    uint32_t stamp = htonl(ms_of_day(now));
    memcpy(icmp + 12, &stamp, 4);
    memcpy(icmp + 16, &stamp, 4);
    memset(icmp + 2, 0, 2);
    uint16_t c = cksum(icmp, ilen);
    memcpy(icmp + 2, &c, 2);
    sendto(raw, icmp, ilen, 0, reinterpret_cast<sockaddr*>(&src), sizeof src);
}

void usage() {
    fprintf(stderr,
            "usage: horolog-hostd --clock FILE --syslog SOCKET --log FILE\n"
            "Test-network host helper for horolog: answers ICMP timestamp requests from the\n"
            "virtual clock FILE (run it in the host's network namespace, with the kernel's own\n"
            "timestamp replies switched off) and appends every syslog datagram sent to SOCKET\n"
            "to the log FILE.\n");
}

} // namespace

int main(int argc, char** argv) {
    std::string clockfile, sockpath, logfile;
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
        else {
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
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    pollfd fds[2] = {{raw, POLLIN, 0}, {logsock, POLLIN, 0}};
    while (!stop) {
        int n = poll(fds, 2, 500);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (fds[0].revents & POLLIN) answer(raw, clock);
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
