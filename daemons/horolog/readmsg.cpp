// Receiving: the queue of messages nobody has asked for yet, the filters every datagram passes,
// the automatic acknowledgements and the trace line of a message.
#include "horolog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <sys/socket.h>
#include <syslog.h>

namespace horolog {

// Indexed by message type, so the order must follow the TSP_ numbers.
const char* const tsptype[TSPTYPENUMBER] = {
    "ANY",     "ADJTIME",  "ACK",        "MASTERREQ", "MASTERACK", "SETTIME", "MASTERUP",
    "SLAVEUP", "ELECTION", "ACCEPT",     "REFUSE",    "CONFLICT",  "RESOLVE", "QUIT",
    "DATE",    "DATEREQ",  "DATEACK",    "TRACEON",   "TRACEOFF",  "MSITE",   "MSITEREQ",
    "TEST",    "SETDATE",  "SETDATEREQ", "LOOP"};

// The type comes from the network and may lie outside the table. The text for such a number sits
// in one buffer per thread, which the next unknown type overwrites.
const char* typename_of(unsigned type) {
    if (type < TSPTYPENUMBER) return tsptype[type];
    static thread_local char buf[16];
    snprintf(buf, sizeof buf, "#%u", type);
    return buf;
}

void tracemsg(Horolog& st, const TimeMessage& m, const sockaddr_in& addr) {
    if (!st.trace) return;
    std::string from = dotted(addr.sin_addr.s_addr);
    const char* tn = typename_of(m.tsp_type);
    switch (m.tsp_type) {
    case TSP_ADJTIME:
        tprintf(st, "%s %d %-6u (%lld,%lld) %-15s %s   \n", tn, m.tsp_vers, unsigned(m.tsp_seq),
                (long long)m.tsp_u.tspu_time.tv_sec, (long long)m.tsp_u.tspu_time.tv_usec,
                from.c_str(), m.tsp_name);
        break;
    case TSP_SETTIME:
    case TSP_SETDATE:
    case TSP_SETDATEREQ: {
        std::string when = ctimetext(m.tsp_u.tspu_time.tv_sec);
        // Drops the weekday and the year from a text in ctime form: "Thu Jan  1 00:00:00 1970"
        // becomes "Jan  1 00:00:00".
        when = when.size() >= 19 ? when.substr(4, 15) : when;
        tprintf(st, "%s %d %-6u %s %-15s %s\n", tn, m.tsp_vers, unsigned(m.tsp_seq), when.c_str(),
                from.c_str(), m.tsp_name);
        break;
    }
    case TSP_LOOP:
        tprintf(st, "%s %d %-6u #%d %-15s %s\n", tn, m.tsp_vers, unsigned(m.tsp_seq),
                int(m.tsp_u.tspu_hopcnt), from.c_str(), m.tsp_name);
        break;
    default:
        tprintf(st, "%s %d %-6u %-15s %s\n", tn, m.tsp_vers, unsigned(m.tsp_seq), from.c_str(),
                m.tsp_name);
    }
}

// True for a loopback source or one of own_addrs. ntohl brings the first byte of the address to
// the top for the loopback test.
bool from_self(const Horolog& st, const sockaddr_in& addr) {
    uint32_t a = addr.sin_addr.s_addr;
    if ((ntohl(a) >> 24) == 127) return true;
    for (uint32_t own : st.own_addrs)
        if (own == a) return true;
    return false;
}

namespace {

// readmsg accepts these types even from a net it does not know and even under this host's own
// name, two grounds on which it drops ordinary messages.
bool control_type(uint8_t t) {
    return t == TSP_TRACEON || t == TSP_TRACEOFF || t == TSP_MSITE || t == TSP_TEST ||
           t == TSP_SETDATE;
}

// Control messages that change the clocks or start a trace file; only the host itself may send
// them, or any datagram from outside could set every clock of the network.
bool local_only_type(uint8_t t) {
    return t == TSP_SETDATE || t == TSP_TRACEON || t == TSP_TRACEOFF;
}

// TSP_ANY, a null name and a null net act as wildcards; the given conditions must hold together.
bool matches(const TimeMessage& m, const sockaddr_in& from, uint8_t type, const char* name,
             const NetRecord* net) {
    if (type != TSP_ANY && type != m.tsp_type) return false;
    if (name && strcmp(name, m.tsp_name) != 0) return false;
    if (net && (from.sin_addr.s_addr & net->mask) != net->net) return false;
    return true;
}

bool same_sender(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// n refers to an entry in the queue, so this must run before that entry is erased. A net the
// caller asked for takes precedence over a lookup by address.
void take(Horolog& st, const QueueNode& n, NetRecord* netfrom) {
    st.msgin = n.msg;
    st.from = n.from;
    st.from_when = n.when;
    st.fromnet = netfrom ? netfrom : net_of(st, n.from.sin_addr.s_addr);
}

// Shows the first two messages and the last; with five queued, the line between them says 2
// skipped.
void trace_queue(Horolog& st) {
    const auto& q = st.queue;
    if (q.empty()) return;
    tprintf(st, "queue:\t");
    tracemsg(st, q[0].msg, q[0].from);
    if (q.size() >= 2) {
        tprintf(st, "\t");
        tracemsg(st, q[1].msg, q[1].from);
    }
    if (q.size() >= 3) {
        if (q.size() > 3) tprintf(st, "\t ...%d skipped\n", int(q.size() - 3));
        tprintf(st, "\t");
        tracemsg(st, q.back().msg, q.back().from);
    }
}

// Runs as a datagram is accepted, before a handler sees it, so handlers such as handlequit send no
// ACK of their own. A sender on no known net is treated like one on a net without a master.
void autoack(Horolog& st) {
    int state = st.fromnet ? st.fromnet->status : NOMASTER;
    if (state == MASTER)
        Masterack(st);
    else if (state == SLAVE)
        Slaveack(st);
    else
        Ignoreack(st);
}

// The reply repeats the sequence number of the message, so the sender can match the two. Without
// ack, type is unused and the message is at most traced.
void answer(Horolog& st, bool ack, uint8_t type, const char* prefix, const char* noprefix) {
    if (ack) {
        if (st.trace) {
            tprintf(st, "%s", prefix);
            tracemsg(st, st.msgin, st.from);
        }
        replymsg(st, type, st.msgin.tsp_seq, st.from);
    } else if (st.trace) {
        tprintf(st, "%s", noprefix);
        tracemsg(st, st.msgin, st.from);
    }
}

} // namespace

// Confirms what a master waits for: settimeall, for one, counts a missing ACK to SETTIME against
// the host.
void Slaveack(Horolog& st) {
    switch (st.msgin.tsp_type) {
    case TSP_ADJTIME:
    case TSP_SETTIME:
    case TSP_ACCEPT:
    case TSP_REFUSE:
    case TSP_QUIT:
    case TSP_TRACEON:
    case TSP_TRACEOFF:
        answer(st, true, TSP_ACK, "Slaveack: ", "");
        break;
    default:
        answer(st, false, 0, "", "Slaveack: no ack: ");
    }
}

void Ignoreack(Horolog& st) {
    switch (st.msgin.tsp_type) {
    case TSP_QUIT:
    case TSP_TRACEON:
    case TSP_TRACEOFF:
        answer(st, true, TSP_ACK, "Ignoreack: ", "");
        break;
    default:
        answer(st, false, 0, "", "Ignoreack: no ack: ");
    }
}

// MASTERACK is the answer resolve_masters waits for, so a RESOLVE makes the masters on a net show
// themselves.
void Masterack(Horolog& st) {
    switch (st.msgin.tsp_type) {
    case TSP_QUIT:
    case TSP_TRACEON:
    case TSP_TRACEOFF:
    case TSP_MSITEREQ:
        answer(st, true, TSP_ACK, "Masterack: ", "");
        break;
    case TSP_MASTERREQ:
    case TSP_RESOLVE:
        answer(st, true, TSP_MASTERACK, "Masterack: ", "");
        break;
    default:
        answer(st, false, 0, "", "Masterack: no ack: ");
    }
}

// Looks through the queue first and then waits on the socket for up to *intvl, which is left
// unchanged. The result points at st.msgin, so the next call overwrites it. Null means the time
// ran out or select failed; st.msgin may then hold a message that did not match, since unwanted
// ones pass through it on their way to the queue.
TimeMessage* readmsg(Horolog& st, uint8_t type, const char* name, timeval* intvl,
                     NetRecord* netfrom) {
    if (st.trace) {
        tprintf(st, "readmsg: looking for %s from %s, %s\n", typename_of(type), name ? name : "ANY",
                netfrom ? dotted(netfrom->net).c_str() : "ANYNET");
        trace_queue(st);
    }

    for (size_t i = 0; i < st.queue.size(); i++) {
        if (!matches(st.queue[i].msg, st.queue[i].from, type, name, netfrom)) continue;
        take(st, st.queue[i], netfrom);
        st.queue.erase(st.queue.begin() + long(i));
        if (st.trace) {
            tprintf(st, "readmsg: found ");
            tracemsg(st, st.msgin, st.from);
        }
        // Only the newest copy of one type from one sender counts; a daemon that fell behind
        // must not act on the stale ones.
        for (size_t j = i; j < st.queue.size();) {
            if (same_sender(st.queue[j].from, st.from) &&
                st.queue[j].msg.tsp_type == st.msgin.tsp_type) {
                take(st, st.queue[j], netfrom);
                st.queue.erase(st.queue.begin() + long(j));
                if (st.trace) {
                    tprintf(st, "\tdup ");
                    tracemsg(st, st.msgin, st.from);
                }
            } else {
                j++;
            }
        }
        return &st.msgin;
    }

    timeval deadline = now_tv(st);
    timeadd(deadline, *intvl);
    for (;;) {
        timeval now = now_tv(st), rem;
        timesub(rem, deadline, now);
        // A remainder of 3 ms is stretched to 10 ms, so the end of the interval is not spent on a
        // string of tiny waits. Time already used up becomes a plain look without waiting.
        if (rem.tv_sec < 0 || (rem.tv_sec == 0 && rem.tv_usec == 0))
            rem = timeval{0, 0};
        else if (rem.tv_sec == 0 && rem.tv_usec < 10000)
            rem.tv_usec = 10000;
        if (st.trace) {
            tprintf(st, "readmsg: wait %d.%6d at %s\n", int(rem.tv_sec), int(rem.tv_usec),
                    ctimetext(now.tv_sec).c_str());
            if (rem.tv_sec != 0 && st.fd && fflush(st.fd) == EOF)
                tracestop(st, "Tracing ended for cause at %s\n");
        }
        // Noted before select, which may change rem. When the time is up, one look with a zero
        // wait still follows, so an interval of zero picks up datagrams that have already arrived,
        // and the loop ends when there are none.
        bool last = rem.tv_sec == 0 && rem.tv_usec == 0;
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(st.sock, &ready);
        int n = select(st.sock + 1, &ready, nullptr, nullptr, &rem);
        if (n < 0 && errno != EINTR) {
            hlog(st, LOG_ERR, "select: %m");
            return nullptr;
        }
        if (n <= 0) {
            if (last) return nullptr;
            continue;
        }

        TimeMessage m;
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t got =
            recvfrom(st.sock, &m, sizeof m, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
        if (got < 0) {
            hlog(st, LOG_ERR, "recvfrom: %m");
            exit(1);
        }
        // A message must fill the whole structure; otherwise its last fields would be read without
        // having been received.
        if (size_t(got) < sizeof m) {
            tprintf(st, "readmsg: short packet of %d bytes from %s\n", int(got),
                    dotted(from.sin_addr.s_addr).c_str());
            continue;
        }
        // The name comes from the network and may lack its end mark, which strcmp and the trace
        // lines rely on.
        m.tsp_name[MAXHOSTNAMELEN - 1] = '\0';
        timeval when = now_tv(st);
        tohostorder(m);

        if (m.tsp_vers > TSPVERSION) {
            tprintf(st, "readmsg: version mismatch\n");
            continue;
        }
        if (local_only_type(m.tsp_type) && !from_self(st, from)) {
            if (st.trace) {
                tprintf(st, "readmsg: discard remote control ");
                tracemsg(st, m, from);
            }
            continue;
        }
        NetRecord* net = net_of(st, from.sin_addr.s_addr);
        if (!net && !control_type(m.tsp_type)) {
            if (st.trace) {
                tprintf(st, "readmsg: discard null net ");
                tracemsg(st, m, from);
            }
            continue;
        }
        // Our own broadcasts can come back to us and must not be taken for another host's. LOOP is
        // exempt because master_dispatch checks the name itself, and control messages may rightly
        // come from this host.
        if (strcmp(m.tsp_name, st.hostname) == 0 && !control_type(m.tsp_type) &&
            m.tsp_type != TSP_LOOP) {
            if (st.trace) {
                tprintf(st, "readmsg: discard own ");
                tracemsg(st, m, from);
            }
            continue;
        }

        // These four must be set before autoack, which reads them to pick and address the reply.
        // The reply goes out even if the message then lands in the queue or is discarded.
        st.msgin = m;
        st.from = from;
        st.from_when = when;
        st.fromnet = net;
        autoack(st);

        if (matches(m, from, type, name, netfrom)) {
            if (st.trace) {
                tprintf(st, "readmsg: ");
                tracemsg(st, m, from);
            }
            return &st.msgin;
        }
        // When the queue is full, the waiting messages and the new one are dropped together, and
        // the wait goes on with an empty queue.
        if (st.queue.size() + 1 > MAXQUEUE) {
            tprintf(st, "readmsg: discarding %d msgs\n", int(st.queue.size() + 1));
            st.queue.clear();
            continue;
        }
        st.queue.push_back(QueueNode{m, when, from});
    }
}

} // namespace horolog
