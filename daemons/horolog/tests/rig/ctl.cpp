// horologctl: the operator's side of the test network. Sends the control messages to the daemon
// of the host it runs on, sets up and reads virtual clocks, and lists wtmp records.
#include "vclock.h"

#include <arpa/inet.h>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cerrno>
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
    // The value is an index into type_names, so 17 is TRACEON.
    uint8_t type;
    uint8_t vers;
    // Held in host order until exchange converts it just before sending.
    uint16_t seq;
    // In a LOOP message the first byte of this field holds the hop count instead of seconds.
    int32_t sec;
    int32_t usec;
    char name[64];
};
// 1 + 1 + 2 + 4 + 4 + 64 bytes make 76 with no padding. exchange sends and receives the struct as
// raw bytes, so padding or a resized field would change the wire format.
static_assert(sizeof(Message) == 76);

// An operator command and the reply that confirms it. Both numbers are positions in type_names.
struct Control {
    const char* name;
    uint8_t type;
    uint8_t answer; // 0: none expected
};
// TRACEON, TRACEOFF and MSITE wait for 2 (ACK), SETDATE for 16 (DATEACK). TEST has no reply to
// wait for, so exchange returns as soon as it is sent.
const Control controls[] = {
    {"TRACEON", 17, 2}, {"TRACEOFF", 18, 2}, {"MSITE", 19, 2}, {"TEST", 21, 0}, {"SETDATE", 22, 16},
};

void usage() {
    fprintf(stderr,
            "usage: horologctl send [--to ADDR] [--wait SEC] TYPE [SECONDS]\n"
            "                          TYPE: TRACEON TRACEOFF MSITE TEST SETDATE\n"
            "       horologctl inject [--to ADDR] [--wait SEC] TYPE NAME SEQ [SEC USEC | HOPS]\n"
            "       horologctl clock-init FILE OFFSET_SEC SPEED SLEW_PPM EPOCH_MONO EPOCH_REAL\n"
            "       horologctl clock-epoch\n"
            "       horologctl clock-read FILE...\n"
            "       horologctl wtmp FILE\n"
            "Control tool of the horolog test network: sends a control message to the time\n"
            "daemon of this host or of ADDR (SETDATE carries SECONDS since 1970, default now)\n"
            "and prints the answer; injects any message as a peer daemon would; creates, reads\n"
            "and lists the virtual clocks; lists wtmp records.\n");
}

// The position of a name is its number on the wire: type_of turns names into numbers through this
// table and exchange turns them back. Inserting or reordering entries would change what is sent,
// and the literal type numbers elsewhere would no longer match.
const char* const type_names[] = {"ANY",      "ADJTIME",  "ACK",     "MASTERREQ",  "MASTERACK",
                                  "SETTIME",  "MASTERUP", "SLAVEUP", "ELECTION",   "ACCEPT",
                                  "REFUSE",   "CONFLICT", "RESOLVE", "QUIT",       "DATE",
                                  "DATEREQ",  "DATEACK",  "TRACEON", "TRACEOFF",   "MSITE",
                                  "MSITEREQ", "TEST",     "SETDATE", "SETDATEREQ", "LOOP"};
constexpr int NTYPES = sizeof type_names / sizeof type_names[0];

// Ignores case; returns -1 for a name not in the table, which inject must test before narrowing
// the result to a byte.
int type_of(const char* name) {
    for (int t = 0; t < NTYPES; t++)
        if (strcasecmp(type_names[t], name) == 0) return t;
    return -1;
}

// Every number on the command line is checked whole and against its range before anything is
// sent: a word that is not a number must never become a time of 0 (1970) for the whole network.
bool whole_number(const char* text, const char* what, long long lo, long long hi, long long& out) {
    const char* end = text + strlen(text);
    auto [p, ec] = std::from_chars(text, end, out);
    // from_chars stops at the first character it cannot use and still reports success, so "12x" is
    // caught only by p != end. It takes neither leading spaces nor a plus sign. The range test
    // comes last, when out is known to hold a parsed value.
    if (*text == '\0' || ec != std::errc() || p != end || out < lo || out > hi) {
        fprintf(stderr, "horologctl: %s must be a whole number from %lld to %lld, not '%s'\n", what,
                lo, hi, text);
        return false;
    }
    return true;
}

bool real_number(const char* text, const char* what, double lo, double hi, double& out) {
    char* end = nullptr;
    // strtod reports overflow through errno and never clears it, so a value left by an earlier
    // call would reject a good number.
    errno = 0;
    out = strtod(text, &end);
    // strtod also accepts "inf" and "nan". A NaN compares false with both bounds, so the range
    // test alone would let it through.
    if (*text == '\0' || end == text || *end != '\0' || errno != 0 || !std::isfinite(out) ||
        out < lo || out > hi) {
        fprintf(stderr, "horologctl: %s must be a number from %g to %g, not '%s'\n", what, lo, hi,
                text);
        return false;
    }
    return true;
}

struct Target {
    const char* addr = "127.0.0.1";
    double wait_s = 15; // a slave forwards a date change to its master and waits for it
};

// Takes the leading --to and --wait options; returns the index of the first other argument, or
// -1 when an option's value is bad.
int options(int argc, char** argv, Target& t) {
    // argv[1] is the command, so its options start at 2.
    int i = 2;
    // An option is looked at only when a word follows it. A trailing "--to" is therefore left as
    // the first other argument, and the caller rejects it as a message name or a wrong count.
    for (; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--to") == 0)
            t.addr = argv[i + 1];
        else if (strcmp(argv[i], "--wait") == 0) {
            if (!real_number(argv[i + 1], "the wait in seconds", 0, 3600, t.wait_s)) return -1;
        } else
            break;
    }
    return i;
}

// Sends one message (host order) to the daemon's port at the target and waits for an answer of
// the given type (any type when negative) and sequence number.
int exchange(const Target& t, Message m, int answer, bool any_seq, bool quiet_timeout) {
    servent* srv = getservbyname("horolog", "udp");
    if (!srv) {
        fprintf(stderr, "horologctl: unknown service 'horolog/udp'\n");
        return 1;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // getservbyname gives the port already in network order, so it must not be swapped again.
    to.sin_port = uint16_t(srv->s_port);
    if (inet_pton(AF_INET, t.addr, &to.sin_addr) != 1) {
        fprintf(stderr, "horologctl: bad address %s\n", t.addr);
        return 2;
    }
    // Kept in host order for comparing with replies, as m.seq is swapped below.
    uint16_t seq = m.seq;
    // ADJTIME, SETTIME, SETDATE and SETDATEREQ carry a time, and only they are swapped. Swapping a
    // LOOP message on a little-endian machine would move its hop count from the first byte of sec
    // to the last.
    bool timed = m.type == 1 || m.type == 5 || m.type == 22 || m.type == 23;
    m.seq = htons(m.seq);
    if (timed) {
        m.sec = int32_t(htonl(uint32_t(m.sec)));
        m.usec = int32_t(htonl(uint32_t(m.usec)));
    }
    if (sendto(s, &m, sizeof m, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        perror("horologctl: sendto");
        return 1;
    }
    // No reply is expected here, so status 0 means only that the datagram was sent.
    if (answer == 0) {
        printf("sent %s\n", type_names[m.type]);
        return 0;
    }
    pollfd p{s, POLLIN, 0};
    int64_t deadline = vclock::mono_ns() + int64_t(t.wait_s * 1e9);
    // poll waits at most 100 ms at a time so that the deadline is checked again even when nothing
    // arrives. Replies that do not match are dropped and the wait goes on. With --wait 0 the loop
    // ends at once.
    while (vclock::mono_ns() < deadline) {
        if (poll(&p, 1, 100) <= 0) continue;
        Message r{};
        if (recv(s, &r, sizeof r, 0) != ssize_t(sizeof r)) continue;
        // The name comes from the network and may fill the field without a terminator; it is
        // printed as a string below.
        r.name[63] = '\0';
        if ((answer < 0 || r.type == answer) && (any_seq || ntohs(r.seq) == seq)) {
            printf("%s from %s\n", r.type < NTYPES ? type_names[r.type] : "?", r.name);
            return 0;
        }
    }
    // For inject, silence is a result worth reporting and gives status 0; for send it is a
    // failure.
    if (quiet_timeout) {
        printf("no answer\n");
        return 0;
    }
    fprintf(stderr, "horologctl: no answer to %s\n", type_names[m.type]);
    return 1;
}

// Builds the message from the controls table and lets exchange wait for the matching reply.
// Returns 2 for wrong usage and 1 for a bad value or a failed exchange.
int send_control(int argc, char** argv) {
    Target t;
    int i = options(argc, argv, t);
    if (i < 0) return 1;
    if (i >= argc) {
        usage();
        return 2;
    }
    const Control* c = nullptr;
    for (const Control& k : controls)
        if (strcasecmp(k.name, argv[i]) == 0) c = &k;
    if (!c) {
        fprintf(stderr, "horologctl: unknown message %s\n", argv[i]);
        return 2;
    }
    Message m{};
    m.type = c->type;
    m.vers = 1;
    // The process id, cut to 16 bits, tells the reply to this run from replies to others: 70000
    // becomes 4464.
    m.seq = uint16_t(getpid());
    // One byte less than the field, so the zero from m{} stays as terminator even if the host name
    // is cut.
    gethostname(m.name, sizeof m.name - 1);
    if (c->type == 22) {
        timeval tv;
        gettimeofday(&tv, nullptr);
        long long sec = tv.tv_sec;
        // The message carries the seconds in a signed 32-bit field.
        if (i + 1 < argc &&
            !whole_number(argv[i + 1], "the date in seconds since 1970", 0, INT32_MAX, sec))
            return 1;
        m.sec = int32_t(sec);
    }
    // SETDATE may have one word after its name, the others none. "send TRACEON x" has i = 2 and
    // argc = 4, and 3 < 4 gives the usage text.
    if (i + (c->type == 22 ? 2 : 1) < argc) {
        usage();
        return 2;
    }
    return exchange(t, m, c->answer, false, false);
}

// Any message, as another daemon would send it: for testing how a daemon takes it.
int inject(int argc, char** argv) {
    Target t;
    // Set before options runs, so that --wait can still override it.
    t.wait_s = 0.5;
    int i = options(argc, argv, t);
    if (i < 0) return 1;
    if (argc - i < 3) {
        usage();
        return 2;
    }
    int type = type_of(argv[i]);
    if (type < 0) {
        fprintf(stderr, "horologctl: unknown message %s\n", argv[i]);
        return 2;
    }
    Message m{};
    m.type = uint8_t(type);
    m.vers = 1;
    // Cuts a longer name to 63 characters and always terminates it.
    snprintf(m.name, sizeof m.name, "%s", argv[i + 1]);
    long long seq = 0, sec = 0, usec = 0, hop = 0;
    if (!whole_number(argv[i + 2], "the sequence number", 0, UINT16_MAX, seq)) return 1;
    m.seq = uint16_t(seq);
    // A peer may carry any 32-bit values; what a daemon makes of them is what is being tested.
    if (type == 24 && argc - i == 4) {
        // The count is one signed byte at the start of sec, so it is copied as a byte and not
        // assigned as a number. The rest of sec stays zero.
        if (!whole_number(argv[i + 3], "the hop count", INT8_MIN, INT8_MAX, hop)) return 1;
        int8_t h = int8_t(hop);
        memcpy(&m.sec, &h, 1);
    } else if (type != 24 && argc - i == 5) {
        if (!whole_number(argv[i + 3], "the seconds", INT32_MIN, INT32_MAX, sec) ||
            !whole_number(argv[i + 4], "the microseconds", INT32_MIN, INT32_MAX, usec))
            return 1;
        m.sec = int32_t(sec);
        m.usec = int32_t(usec);
    } else if (argc - i != 3) {
        // Three arguments (TYPE NAME SEQ) pass for every type and leave sec and usec zero; any
        // other count ends here.
        usage();
        return 2;
    }
    // A reply of any type will do, but its sequence number must be the one given on the command
    // line.
    return exchange(t, m, -1, false, true);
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

// The file is a plain run of fixed-size utmp records; an incomplete one at the end is not printed.
int list_wtmp(const char* file) {
    FILE* f = fopen(file, "rb");
    if (!f) {
        perror(file);
        return 1;
    }
    utmp ut;
    while (fread(&ut, sizeof ut, 1, f) == 1) {
        // utmp text fields need not end in a zero when full. The extra zeroed byte makes each copy
        // a valid string.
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
    if (cmd == "inject") return inject(argc, argv);
    if (cmd == "clock-epoch") {
        // Printed in the order in which clock-init takes its last two arguments.
        printf("%lld %lld\n", (long long)vclock::mono_ns(), (long long)vclock::real_ns());
        return 0;
    }
    if (cmd == "clock-init" && argc == 8) {
        vclock::Params p;
        double offset = 0;
        long long slew = 0, mono = 0, real = 0;
        if (!real_number(argv[3], "the offset in seconds", -1e9, 1e9, offset) ||
            !real_number(argv[4], "the speed", 0.001, 1e6, p.speed) ||
            !whole_number(argv[5], "the slew rate in ppm", 0, 1000000, slew) ||
            !whole_number(argv[6], "the monotonic epoch", 0, INT64_MAX, mono) ||
            !whole_number(argv[7], "the real epoch", 0, INT64_MAX, real))
            return 1;
        // The limit of 1e9 seconds becomes 1e18 ns, which still fits in 64 bits.
        p.offset_ns = int64_t(offset * 1e9);
        p.slew_ppm = slew;
        p.epoch_mono_ns = mono;
        p.epoch_real_ns = real;
        if (!vclock::create(argv[2], p)) {
            perror(argv[2]);
            return 1;
        }
        return 0;
    }
    if (cmd == "clock-read") return clock_read(argc, argv);
    if (cmd == "wtmp" && argc == 3) return list_wtmp(argv[2]);
    // Unknown commands end here, and so do clock-init and wtmp with the wrong number of arguments.
    usage();
    return 2;
}
