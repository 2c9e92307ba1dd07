// horologctl: the operator's side of the test network. Sends the control messages to the daemon
// of the host it runs on, sets up and reads virtual clocks, and lists wtmp records.
#include "vclock.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace {

// The daemon's wire message, laid out as it sends it.
struct Message {
    uint8_t type;
    uint8_t vers;
    uint16_t seq;
    int32_t sec;
    int32_t usec;
    char name[64];
};
static_assert(sizeof(Message) == 76);

struct Control {
    const char* name;
    uint8_t type;
    uint8_t answer; // 0: none expected
};
const Control controls[] = {
    {"TRACEON", 17, 2}, {"TRACEOFF", 18, 2}, {"MSITE", 19, 2}, {"TEST", 21, 0}, {"SETDATE", 22, 16},
};

void usage() {
    fprintf(stderr,
            "usage: horologctl send [--to ADDR] [--wait SEC] TYPE [SECONDS]\n"
            "                          TYPE: TRACEON TRACEOFF MSITE TEST SETDATE\n"
            "       horologctl clock-init FILE OFFSET_SEC SPEED SLEW_PPM EPOCH_MONO EPOCH_REAL\n"
            "       horologctl clock-epoch\n"
            "       horologctl clock-read FILE...\n"
            "       horologctl wtmp FILE\n"
            "Control tool of the horolog test network: sends a control message to the time\n"
            "daemon of this host or of ADDR (SETDATE carries SECONDS since 1970, default now) and "
            "prints\n"
            "the answer; creates, reads and lists the virtual clocks; lists wtmp records.\n");
}

int send_control(int argc, char** argv) {
    const char* to_addr = "127.0.0.1";
    double wait_s = 15; // a slave forwards a date change to its master and waits for it
    while (argc >= 4 && strncmp(argv[2], "--", 2) == 0) {
        if (strcmp(argv[2], "--to") == 0)
            to_addr = argv[3];
        else if (strcmp(argv[2], "--wait") == 0)
            wait_s = strtod(argv[3], nullptr);
        else
            break;
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        usage();
        return 2;
    }
    const Control* c = nullptr;
    for (const Control& k : controls)
        if (strcasecmp(k.name, argv[2]) == 0) c = &k;
    if (!c) {
        fprintf(stderr, "horologctl: unknown message %s\n", argv[2]);
        return 2;
    }
    servent* srv = getservbyname("horolog", "udp");
    if (!srv) {
        fprintf(stderr, "horologctl: unknown service 'horolog/udp'\n");
        return 1;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = uint16_t(srv->s_port);
    if (inet_pton(AF_INET, to_addr, &to.sin_addr) != 1) {
        fprintf(stderr, "horologctl: bad address %s\n", to_addr);
        return 2;
    }
    Message m{};
    m.type = c->type;
    m.vers = 1;
    uint16_t seq = uint16_t(getpid());
    m.seq = htons(seq);
    gethostname(m.name, sizeof m.name - 1);
    if (c->type == 22) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        long secs = argc > 3 ? strtol(argv[3], nullptr, 10) : tv.tv_sec;
        m.sec = int32_t(htonl(uint32_t(secs)));
        m.usec = 0;
    }
    if (sendto(s, &m, sizeof m, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        perror("horologctl: sendto");
        return 1;
    }
    if (!c->answer) {
        printf("sent %s\n", c->name);
        return 0;
    }
    pollfd p{s, POLLIN, 0};
    int64_t deadline = vclock::mono_ns() + int64_t(wait_s * 1e9);
    while (vclock::mono_ns() < deadline) {
        if (poll(&p, 1, 200) <= 0) continue;
        Message r{};
        if (recv(s, &r, sizeof r, 0) != ssize_t(sizeof r)) continue;
        r.name[63] = '\0';
        if (r.type == c->answer && ntohs(r.seq) == seq) {
            printf("%s from %s\n", r.type == 2 ? "ACK" : "DATEACK", r.name);
            return 0;
        }
    }
    fprintf(stderr, "horologctl: no answer to %s\n", c->name);
    return 1;
}

int clock_read(int argc, char** argv) {
    for (int i = 2; i < argc; i++) {
        vclock::State* s = vclock::open(argv[i]);
        if (!s) {
            fprintf(stderr, "horologctl: cannot open clock %s\n", argv[i]);
            return 1;
        }
        int64_t now = vclock::now_ns(s);
        printf("%s %.6f offset_ms=%.3f sets=%llu adjusts=%llu\n", argv[i], double(now) / 1e9,
               double(now - vclock::base_ns(s)) / 1e6, (unsigned long long)s->sets,
               (unsigned long long)s->adjusts);
    }
    return 0;
}

int list_wtmp(const char* file) {
    FILE* f = fopen(file, "rb");
    if (!f) {
        perror(file);
        return 1;
    }
    utmp ut;
    while (fread(&ut, sizeof ut, 1, f) == 1) {
        char line[sizeof ut.ut_line + 1] = {}, user[sizeof ut.ut_user + 1] = {};
        memcpy(line, ut.ut_line, sizeof ut.ut_line);
        memcpy(user, ut.ut_user, sizeof ut.ut_user);
        printf("%s %s %ld.%06ld\n", line, user, long(ut.ut_tv.tv_sec), long(ut.ut_tv.tv_usec));
    }
    fclose(f);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "--help") == 0) {
        usage();
        return argc < 2 ? 2 : 0;
    }
    std::string cmd = argv[1];
    if (cmd == "send") return send_control(argc, argv);
    if (cmd == "clock-epoch") {
        printf("%lld %lld\n", (long long)vclock::mono_ns(), (long long)vclock::real_ns());
        return 0;
    }
    if (cmd == "clock-init" && argc == 8) {
        vclock::Params p;
        p.offset_ns = int64_t(strtod(argv[3], nullptr) * 1e9);
        p.speed = strtod(argv[4], nullptr);
        p.slew_ppm = strtoll(argv[5], nullptr, 10);
        p.epoch_mono_ns = strtoll(argv[6], nullptr, 10);
        p.epoch_real_ns = strtoll(argv[7], nullptr, 10);
        if (!vclock::create(argv[2], p)) {
            perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (cmd == "clock-read") return clock_read(argc, argv);
    if (cmd == "wtmp" && argc == 3) return list_wtmp(argv[2]);
    usage();
    return 2;
}
