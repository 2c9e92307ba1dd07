// Start-up, the nets this host serves, the trusted hosts, tracing, and the choice of role that
// every restart comes back to.
#include "horolog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <netdb.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>
#include <utmp.h>

namespace horolog {

namespace {
// Brings the daemon up and then cycles for good between choosing a role and running it.
// horolog_main reads the options, binds the socket and lists the usable nets before handing over
// to choose_and_run, whose return code from one role run steers the next choice. Probing gives a
// net its state, chooseslavenet leaves at most one net as SLAVE, and tallynets merges the states
// into st.status, which selects the master or the slave loop. All of it works on one Horolog
// record, whose net list must be filled before any role is chosen.
int sys_gettime(timeval* tv) {
    return gettimeofday(tv, nullptr);
}
int sys_settime(const timeval* tv) {
    return settimeofday(tv, nullptr);
}
int sys_adjust(const timeval* d, timeval* old) {
    return ::adjtime(d, old);
}
void sys_wtmp(const char* line, const char* name, const char* host) {
    logwtmp(line, name, host);
}
} // namespace

ClockOps system_clock_ops() {
    return ClockOps{sys_gettime, sys_settime, sys_adjust, sys_wtmp};
}

void hlog(Horolog& st, int pri, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (st.log_capture) {
        // A captured line is cut to 511 characters and loses its priority.
        char buf[512];
        vsnprintf(buf, sizeof buf, fmt, ap);
        st.log_capture->push_back(buf);
    } else {
        vsyslog(pri, fmt, ap);
    }
    va_end(ap);
}

void tprintf(Horolog& st, const char* fmt, ...) {
    if (!st.trace || !st.fd) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(st.fd, fmt, ap);
    va_end(ap);
}

void tflush(Horolog& st) {
    if (st.fd) fflush(st.fd);
}

timeval now_tv(Horolog& st) {
    timeval tv{};
    st.clock.gettime(&tv);
    return tv;
}

std::string ctimetext(time_t t) {
    char buf[64];
    // ctime_r ends its text with a newline, so the fallback carries one too and callers can print
    // either the same way.
    if (!ctime_r(&t, buf)) return "?\n";
    return buf;
}

std::string nowtext(Horolog& st) {
    return ctimetext(now_tv(st).tv_sec);
}

std::string dotted(uint32_t addr) {
    char buf[INET_ADDRSTRLEN];
    in_addr a{addr};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Both ends are possible, but high comes up only for the largest random value. For 360 and 900, a
// draw of 0 gives 360 and one halfway gives 630.
long randrange(long low, long high) {
    return low + long(double(random() & 0x7fffffff) / 2147483647.0 * double(high - low));
}

NetRecord* net_of(Horolog& st, uint32_t addr) {
    for (NetRecord& n : st.nets)
        if ((addr & n.mask) == n.net) return &n;
    return nullptr;
}

bool trusted(const Horolog& st, const char* name) {
    // With no list, or without Mflag, every name passes. Otherwise the name must match an entry or
    // this host's own name, ignoring case.
    if (st.goodhosts.empty() || !st.Mflag) return true;
    for (const TrustedHost& g : st.goodhosts)
        if (strcasecmp(name, g.name.c_str()) == 0) return true;
    return strcasecmp(name, st.hostname) == 0;
}

void trustadd(Horolog& st, const char* name, bool perm) {
    std::string n = name;
    if (n.size() > MAXHOSTNAMELEN + 1) n.resize(MAXHOSTNAMELEN + 1);
    st.goodhosts.push_front(TrustedHost{n, perm});
    // A name that does not resolve is only reported; its entry stays in the list.
    if (perm && !gethostbyname(name)) fprintf(stderr, "unknown host %s\n", name);
}

int addnetarg(Horolog& st, const char* name) {
    st.nets_named.push_back(NamedNet{name, 0});
    return 0;
}

TimeMessage newmsg(const Horolog& st, uint8_t type) {
    TimeMessage m;
    memset(&m, 0, sizeof m);
    m.tsp_type = type;
    m.tsp_vers = TSPVERSION;
    // The field keeps 63 characters and always its terminator.
    memcpy(m.tsp_name, st.hostname, strnlen(st.hostname, sizeof m.tsp_name - 1));
    return m;
}

void request_restart(Horolog& st, int code) {
    st.restart = code;
}

void tallynets(Horolog& st) {
    st.nnets = st.nmasters = st.nslaves = st.nignorednets = 0;
    st.status = 0;
    for (const NetRecord& n : st.nets) {
        st.nnets++;
        // The states are separate bits, so one MASTER net and one SLAVE net give 3. IGNORE is
        // masked out and NOMASTER adds nothing, which lets a comparison with MASTER mean that no
        // net is SLAVE.
        st.status |= n.status & ~IGNORE;
        if (n.status == MASTER)
            st.nmasters++;
        else if (n.status == SLAVE)
            st.nslaves++;
        else
            st.nignorednets++;
    }
    if (!st.trace) return;
    tprintf(st, "Net status:\n");
    for (const NetRecord& n : st.nets) {
        tprintf(st, "\t%-16s", dotted(n.net).c_str());
        switch (n.status) {
        case NOMASTER:
            tprintf(st, "NOMASTER\n");
            break;
        case SLAVE:
            tprintf(st, "SLAVE\n");
            break;
        case MASTER:
            tprintf(st, "MASTER\n");
            break;
        case IGNORE:
            tprintf(st, "IGNORE\n");
            break;
        default:
            tprintf(st, "invalid state %d\n", n.status);
        }
    }
    tprintf(st, "\tnets=%d masters=%d slaves=%d ignored=%d delay2=%ld\n", st.nnets, st.nmasters,
            st.nslaves, st.nignorednets, st.delay2);
}

void tracestart(Horolog& st) {
    if (!st.fd) {
        // Mode "w" discards an earlier trace. If the open fails, tracing stays as it was and the
        // caller is not told.
        st.fd = fopen(st.tracefile.c_str(), "w");
        if (!st.fd) return;
        fprintf(st.fd, "Tracing started at %s\n", nowtext(st).c_str());
    }
    // Must be set before tallynets, which prints its table only while tracing is on.
    st.trace = true;
    tallynets(st);
    dumphosts(st, 100);
}

// The final tables are written before the file is closed. The format must take exactly one string,
// the current time.
void tracestop(Horolog& st, const char* format) {
    tallynets(st);
    dumphosts(st, 100);
    if (st.fd) {
        if (st.trace) fprintf(st.fd, format, nowtext(st).c_str());
        fclose(st.fd);
        st.fd = nullptr;
    }
    st.trace = false;
}

// The slave net is the one net this host is SLAVE on: a net that becomes it (a master announced
// itself on a net that had none) must be SLAVE too, or its master's corrections would be dropped.
void slaveonly(Horolog& st, NetRecord* ntp) {
    // A null net is valid: slavenet becomes null and any net still SLAVE turns to IGNORE. MASTER
    // and NOMASTER nets are left alone.
    st.slavenet = ntp;
    if (ntp) ntp->status = SLAVE;
    for (NetRecord& n : st.nets)
        if (&n != ntp && n.status == SLAVE) n.status = IGNORE;
}

// Keeps the present slave net if it is still SLAVE, then tries the preferred one, then the first
// SLAVE net in list order. If there is none, slavenet ends up null.
void chooseslavenet(Horolog& st, NetRecord* preferred) {
    NetRecord* pick = nullptr;
    if (st.slavenet && st.slavenet->status == SLAVE)
        pick = st.slavenet;
    else if (preferred && preferred->status == SLAVE)
        pick = preferred;
    else
        for (NetRecord& n : st.nets)
            if (n.status == SLAVE) {
                pick = &n;
                break;
            }
    slaveonly(st, pick);
}

// Asks the net for its master and settles the net's state from the answer. Silence alone is not
// enough to claim the net: another host may be starting or standing for election at the same
// moment, so pending messages of those kinds are checked as well.
void probenet(Horolog& st, NetRecord* ntp) {
    ntp->status = SLAVE;
    TimeMessage req = newmsg(st, TSP_MASTERREQ);
    TimeMessage* ans = acksend(st, req, ntp->dest_addr, nullptr, TSP_MASTERACK, ntp, 0);
    if (ans && !trusted(st, ans->tsp_name)) {
        std::string name = ans->tsp_name;
        sockaddr_in from = st.from;
        suppress(st, from, name.c_str(), ntp);
        ntp->status = NOMASTER;
        // A master that is not trusted is handled like silence from here on, so with Mflag and no
        // other contender this host ends up MASTER of the net.
        ans = nullptr;
    }
    if (!ans) {
        timeval zero{0, 0};
        TimeMessage* other = readmsg(st, TSP_MASTERREQ, nullptr, &zero, ntp);
        if (!other) other = readmsg(st, TSP_MASTERUP, nullptr, &zero, ntp);
        if (!other) other = readmsg(st, TSP_ELECTION, nullptr, &zero, ntp);
        if (other) {
            if (trusted(st, other->tsp_name)) {
                ntp->status = SLAVE;
            } else {
                std::string name = other->tsp_name;
                sockaddr_in from = st.from;
                suppress(st, from, name.c_str(), ntp);
                ntp->status = NOMASTER;
            }
        } else {
            // Nobody else is there, so a host allowed to be master takes the net and any other
            // leaves it without one.
            ntp->status = st.Mflag ? MASTER : NOMASTER;
        }
        return;
    }
    // Name and address are copied because the next readmsg can replace both while looking for a
    // second master.
    std::string master = ans->tsp_name;
    sockaddr_in masteraddr = st.from;
    timeval wait{0, 300000};
    TimeMessage* second = readmsg(st, TSP_MASTERACK, nullptr, &wait, ntp);
    // A repeated answer from the same master is no conflict. Only a different name within 300 ms
    // makes the first master receive TSP_CONFLICT.
    if (second && master != second->tsp_name) {
        TimeMessage c = newmsg(st, TSP_CONFLICT);
        if (!acksend(st, c, masteraddr, master.c_str(), TSP_ACK, nullptr, 0))
            hlog(st, LOG_ERR, "error on sending TSP_CONFLICT");
    }
}

void probeidle(Horolog& st) {
    for (NetRecord& n : st.nets) {
        // Without Mflag one slave net is all this host needs, so the search ends at the first.
        // With Mflag all idle nets are probed.
        if (!st.Mflag && n.status == SLAVE) break;
        if (n.status == IGNORE || n.status == NOMASTER) {
            probenet(st, &n);
            if (!st.Mflag && n.status == SLAVE) break;
        }
    }
}

namespace {

[[noreturn]] void usage() {
    fprintf(stderr, "horolog: [-dtM] [-i net|-n net] [-F host1 host2 ...]\n");
    exit(1);
}

// Net numbers given short ("10.77.0") mean the same net as the interface's "10.77.0.0".
uint32_t left_aligned(uint32_t n) {
    // 10.77.0 arrives as 0x000a4d00 and one shift makes it 0x0a4d0000. The test for zero keeps a
    // zero net from looping forever.
    while (n != 0 && (n & 0xff000000u) == 0)
        n <<= 8;
    return n;
}

void resolve_named_nets(Horolog& st) {
    for (NamedNet& nn : st.nets_named) {
        if (netent* ne = getnetbyname(nn.name.c_str())) {
            nn.net = htonl(left_aligned(ne->n_net));
            continue;
        }
        // Reached only when the text is not a known net name. inet_network answers in host order,
        // hence the htonl before storing: find_nets compares these values with nets in network
        // order.
        in_addr_t num = inet_network(nn.name.c_str());
        if (num != INADDR_NONE)
            if (netent* ne = getnetbyaddr(num, AF_INET)) {
                nn.net = htonl(left_aligned(ne->n_net));
                continue;
            }
        if (num == INADDR_NONE) {
            fprintf(stderr, "horolog: unknown net %s\n", nn.name.c_str());
            exit(1);
        }
        if (num == 0) {
            fprintf(stderr, "horolog: bad net %s\n", nn.name.c_str());
            exit(1);
        }
        // A well-formed number missing from the networks database is still used, unlike an unknown
        // name, which ends the program.
        fprintf(stderr, "horolog: warning: %s unknown in /etc/networks\n", nn.name.c_str());
        nn.net = htonl(left_aligned(num));
    }
}

uint32_t sin_of(const sockaddr& sa) {
    sockaddr_in sin;
    memcpy(&sin, &sa, sizeof sin);
    return sin.sin_addr.s_addr;
}

void find_nets(Horolog& st, uint16_t port) {
    std::vector<char> buf(8192);
    ifconf ifc{};
    ifc.ifc_len = int(buf.size());
    ifc.ifc_buf = buf.data();
    if (ioctl(st.sock, SIOCGIFCONF, &ifc) < 0) {
        perror("horolog: get interface configuration");
        exit(1);
    }
    // The kernel lays the records out at this machine's own size of an interface record.
    size_t count = size_t(ifc.ifc_len) / sizeof(ifreq);
    for (size_t i = 0; i < count; i++) {
        ifreq ifr;
        memcpy(&ifr, buf.data() + i * sizeof(ifreq), sizeof ifr);
        if (ifr.ifr_addr.sa_family != AF_INET) continue;
        uint32_t own = sin_of(ifr.ifr_addr);
        // Recorded before the filters below, so addresses of loopback, downed or excluded
        // interfaces also count as this host's own.
        st.own_addrs.push_back(own);
        ifreq q = ifr;
        if (ioctl(st.sock, SIOCGIFFLAGS, &q) < 0) {
            perror("get interface flags");
            continue;
        }
        short flags = q.ifr_flags;
        if (!(flags & IFF_UP) || !(flags & (IFF_BROADCAST | IFF_POINTOPOINT))) continue;
        NetRecord n;
        n.my_addr = own;
        // Each query writes its answer over the address part of the request, so q is refilled from
        // ifr before the next one.
        q = ifr;
        if (ioctl(st.sock, SIOCGIFNETMASK, &q) < 0) {
            perror("get netmask");
            continue;
        }
        n.mask = sin_of(q.ifr_netmask);
        q = ifr;
        if (flags & IFF_BROADCAST) {
            if (ioctl(st.sock, SIOCGIFBRDADDR, &q) < 0) {
                perror("get broadaddr");
                continue;
            }
            n.dest_addr.sin_addr.s_addr = sin_of(q.ifr_broadaddr);
            n.net = own & n.mask;
        } else {
            if (ioctl(st.sock, SIOCGIFDSTADDR, &q) < 0) {
                perror("get destaddr");
                continue;
            }
            n.dest_addr.sin_addr.s_addr = sin_of(q.ifr_dstaddr);
            n.net = n.dest_addr.sin_addr.s_addr;
        }
        n.dest_addr.sin_family = AF_INET;
        n.dest_addr.sin_port = port;
        n.status = NOMASTER;
        if (st.nflag || st.iflag) {
            bool named = false;
            for (const NamedNet& nn : st.nets_named)
                named = named || nn.net == n.net;
            // One test serves both options: with -n a net is kept only if named, with -i only if
            // not named.
            if (st.nflag != named) continue;
        }
        // slavenet and other pointers refer into this vector, so it must not grow once roles are
        // being chosen.
        st.nets.push_back(n);
    }
}

// Picks the role for this host; returns the role loop's restart code.
int choose_and_run(Horolog& st, int r) {
    // Taken before any probing can receive a message, so that code 2 can still prefer the net the
    // last message came from.
    NetRecord* saved = st.fromnet;
    st.restart = 0;
    tallynets(st);
    if (st.Mflag) {
        bool fresh = r == 0;
        // Code 1 stands for election on the slave net only. Winning leaves no slave net, so the
        // idle nets are probed again to look for one; losing keeps this net as the slave net.
        if (r == 1) {
            if (st.slavenet) {
                st.slavenet->status = election(st, st.slavenet);
                // Must come before the status is examined: on a restart request the result of
                // election says nothing about who won.
                if (st.restart) return st.restart;
                if (st.slavenet->status != MASTER)
                    slaveonly(st, st.slavenet);
                else
                    fresh = true;
            } else {
                fresh = true;
            }
        } else if (r == 2) {
            st.justquit = true;
            chooseslavenet(st, saved);
        }
        if (fresh) {
            probeidle(st);
            chooseslavenet(st, nullptr);
        }
        tallynets(st);
        if (!(st.status & MASTER) && st.sock_raw >= 0) {
            close(st.sock_raw);
            st.sock_raw = -1;
        }
        // Equality, not a bit test: a host that is master on some nets and slave on another has
        // status 3 and runs slaveloop.
        return st.status == MASTER ? masterloop(st) : slaveloop(st);
    }
    if (st.sock_raw >= 0) {
        close(st.sock_raw);
        st.sock_raw = -1;
    }
    if (r != 0) st.justquit = true;
    // Without Mflag no earlier role survives a restart. Every net goes back to NOMASTER because
    // probeidle skips nets in other active states and would stop at an old SLAVE.
    for (NetRecord& n : st.nets) {
        if (n.status == MASTER) purgenet(st, &n);
        n.status = NOMASTER;
    }
    probeidle(st);
    chooseslavenet(st, nullptr);
    tallynets(st);
    return slaveloop(st);
}

} // namespace

int horolog_main(int argc, char** argv) {
    static Horolog st; // lives as long as the daemon; too big for the stack
    bool tflag = false, dflag = false;
    const char* group = nullptr;

    // Silences getopt's own messages; a bad option falls to usage instead.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "Mtdn:i:F:G:P:")) != -1) {
        switch (c) {
        case 'M':
            st.Mflag = true;
            break;
        case 't':
            tflag = true;
            break;
        case 'd':
            dflag = true;
            break;
        case 'n':
            st.nflag = true;
            addnetarg(st, optarg);
            break;
        case 'i':
            st.iflag = true;
            addnetarg(st, optarg);
            break;
        case 'F':
            trustadd(st, optarg, true);
            // -F takes all following words up to the next one starting with a dash, moving optind
            // so that getopt resumes after them.
            while (optind < argc && argv[optind][0] != '-')
                trustadd(st, argv[optind++], true);
            st.Mflag = true;
            break;
        case 'G':
            if (group) {
                fprintf(stderr, "horolog: only one net group\n");
                exit(1);
            }
            group = optarg;
            st.Mflag = true;
            break;
        default:
            usage();
        }
    }
    if (optind < argc) usage();
    if (st.nflag && st.iflag) {
        fprintf(stderr, "horolog: -i and -n make no sense together\n");
        exit(1);
    }

    char name[MAXHOSTNAMELEN + 1] = {};
    if (gethostname(name, MAXHOSTNAMELEN) < 0) {
        perror("gethostname");
        exit(1);
    }
    name[MAXHOSTNAMELEN] = '\0';
    memcpy(st.hostname, name, sizeof name);
    init_hosttable(st);
    // Waits until hostname is known, and leaves an empty list empty, since an empty list means
    // that everyone is trusted.
    if (!st.goodhosts.empty()) trustadd(st, st.hostname, true);

    servent* srv = getservbyname("horolog", "udp");
    if (!srv) {
        fprintf(stderr, "unknown service 'horolog/udp'\n");
        exit(1);
    }
    // s_port is already in network order and goes into the socket addresses unchanged.
    uint16_t port = uint16_t(srv->s_port);

    st.sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (st.sock < 0) {
        perror("socket");
        exit(1);
    }
    int on = 1;
    // Without this option the system refuses datagrams sent to a broadcast address.
    if (setsockopt(st.sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
        perror("setsockopt");
        exit(1);
    }
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = port;
    me.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(st.sock, reinterpret_cast<sockaddr*>(&me), sizeof me) < 0) {
        if (errno == EADDRINUSE) {
            fprintf(stderr, "horolog: time daemon already running\n");
            exit(1);
        }
        perror("bind");
        exit(1);
    }

    timeval now = now_tv(st);
    srandom(unsigned(now.tv_sec + now.tv_usec));
    st.sequence = uint16_t(random());
    timeval align = mstotime(0);
    // Moves the clock back to a multiple of 5 ms, the step mstotime works in. At 123456 usec the
    // excess is 3 ms, so the correction is -3000, written as {-1, 997000} below.
    align.tv_usec = -((now.tv_usec / 1000) % 5) * 1000;
    if (align.tv_usec < 0) {
        align.tv_sec = -1;
        align.tv_usec += 1000000;
    }
    st.clock.adjust(&align, nullptr);

    resolve_named_nets(st);
    find_nets(st, port);
    if (st.nets.empty()) {
        fprintf(stderr, "horolog: no network usable\n");
        exit(1);
    }
    st.answer_delay_us = randrange(1, 100000);
    st.delay2 = randrange(360, 900);

    // Detaching comes after the checks above because daemon sends standard error to /dev/null,
    // where their messages would be lost.
    if (!dflag && daemon(0, 0) < 0) {
        perror("daemon");
        exit(1);
    }
    if (tflag) tracestart(st);
    openlog("horolog", LOG_CONS | LOG_PID, LOG_DAEMON);

    // Zero means a fresh start; later values are the codes the role loops return.
    int r = 0;
    for (;;)
        r = choose_and_run(st, r);
}

} // namespace horolog
