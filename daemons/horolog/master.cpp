// The master role: the table of controlled hosts, the master loop, and the protocol actions a
// submaster shares with it.
#include "horolog.h"

#include <cstring>
#include <sys/times.h>
#include <syslog.h>

namespace horolog {

// At most the first eight bytes count, so names that differ only later share a slot, and an empty
// name gives 0. For "ab" h becomes 97, then (97 << 2) ^ 98 = 486, and the slot is 486 % NHOSTS.
int hashname(const char* name) {
    unsigned h = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    for (int i = 0; i < 8 && p[i]; i++)
        h = (h << 2) ^ p[i];
    return int(h % NHOSTS);
}

// Slot 0 holds this host and anchors the circular list through l_fwd and l_bak, so a walk ends on
// coming back to 0. hostct does not count it, and its delta of 0 is the reference for the other
// offsets.
void init_hosttable(Horolog& st) {
    st.hosts.fill(HostEntry{});
    HostEntry& self = st.hosts[0];
    snprintf(self.name, sizeof self.name, "%s", st.hostname);
    self.head = 1;
    self.good = 1;
    self.h_fwd = self.h_bak = 0;
    self.l_fwd = self.l_bak = 0;
    self.delta = 0;
    st.hostct = 0;
    st.nhost = 0;
}

// Leaves the hash slot in st.hashslot, which addhostent uses after a miss. The slot may hold a
// borrowed member of another chain; a missing name then costs one turn round that chain and gives
// null.
HostEntry* findhostent(Horolog& st, const char* name) {
    int slot = hashname(name);
    st.hashslot = slot;
    if (st.hosts[slot].name[0] == '\0') return nullptr;
    int i = slot;
    do {
        if (strcmp(st.hosts[i].name, name) == 0) return &st.hosts[i];
        i = st.hosts[i].h_fwd;
    } while (i != slot && i >= 0);
    return nullptr;
}

namespace {

// Points the chain and list neighbours of the record now in slot `to` at it.
void relink(Horolog& st, int from, int to) {
    // The record has already been copied to `to`, so its own links still tell who points at the
    // old slot. A chain of one points at itself and has no chain neighbours to correct.
    HostEntry& e = st.hosts[to];
    if (e.h_fwd == from) { // a chain of one
        e.h_fwd = e.h_bak = to;
    } else {
        st.hosts[e.h_bak].h_fwd = to;
        st.hosts[e.h_fwd].h_bak = to;
    }
    st.hosts[e.l_bak].l_fwd = to;
    st.hosts[e.l_fwd].l_bak = to;
}

// Searches round the table from nhost and skips slot 0. It ends only if a slot is free, which
// addhostent ensures by refusing a new host once hostct reaches NHOSTS - 1.
int take_free_slot(Horolog& st) {
    for (;;) {
        int i = st.nhost;
        st.nhost = st.nhost >= NHOSTS - 1 ? 1 : st.nhost + 1;
        if (i != 0 && st.hosts[i].name[0] == '\0') return i;
    }
}

void dump_line(Horolog& st, const char* fmt, const char* s) {
    if (st.fd) fprintf(st.fd, fmt, s);
}

} // namespace

// Returns the host's entry, made if needed, or null when the table is full and a restart has been
// requested. Adding a host can move another one to a different slot, so a HostEntry pointer or
// index kept from before the call may no longer refer to the same host.
HostEntry* addhostent(Horolog& st, const char* name, const sockaddr_in& addr, NetRecord* ntp) {
    if (HostEntry* h = findhostent(st, name)) {
        // A known host has shown itself alive, so a longer run of missed answers is cut to 1. That
        // is not 0, so estimatedelta still leaves it out.
        if (h->noanswer) h->noanswer = 1;
        h->seq = 0;
        return h;
    }
    if (st.hostct >= NHOSTS - 1) {
        if (st.trace) {
            tprintf(st, "no more slots in host table\n");
            dumphosts(st, 100);
        }
        hlog(st, LOG_ERR, "no more slots in host table");
        // A slave keeps no table of its own, so the restart makes this host one.
        st.Mflag = false;
        request_restart(st, 2);
        return nullptr;
    }
    int slot = st.hashslot;
    int idx;
    // The slot becomes the head of a chain that holds only the new entry.
    auto lone_head = [&st](int at) {
        st.hosts[at] = HostEntry{};
        st.hosts[at].head = 1;
        st.hosts[at].h_fwd = st.hosts[at].h_bak = at;
    };
    if (st.hosts[slot].name[0] == '\0') {
        idx = slot;
        lone_head(idx);
    } else {
        int fr = take_free_slot(st);
        // The new entry goes in behind the last chain member, just before the head. With head 5,
        // last member 9 and free slot 12, the forward links become 9 to 12 and 12 to 5. In a chain
        // of one the head is also the last member.
        if (st.hosts[slot].head) {
            idx = fr;
            HostEntry& head = st.hosts[slot];
            st.hosts[idx] = HostEntry{};
            st.hosts[idx].h_fwd = slot;
            st.hosts[idx].h_bak = head.h_bak;
            st.hosts[head.h_bak].h_fwd = idx;
            head.h_bak = idx;
        } else {
            // The slot is borrowed by a member of another chain: move it out, our chain's head
            // belongs here.
            st.hosts[fr] = st.hosts[slot];
            relink(st, slot, fr);
            idx = slot;
            lone_head(idx);
        }
    }
    HostEntry& e = st.hosts[idx];
    e.addr = addr;
    e.ntp = ntp;
    snprintf(e.name, sizeof e.name, "%s", name);
    e.good = trusted(st, e.name) ? 1 : 0;
    e.seq = 0;
    e.noanswer = 0;
    e.need_set = 1;
    e.delta = NO_DELTA;
    e.l_fwd = 0;
    e.l_bak = st.hosts[0].l_bak;
    st.hosts[e.l_bak].l_fwd = idx;
    st.hosts[0].l_bak = idx;
    st.hostct++;
    return &e;
}

// Returns the list predecessor of the removed host, so a walk can go on from its l_fwd without
// skipping a host. Slot 0 is not removed and comes back unchanged.
HostEntry* removehostent(Horolog& st, HostEntry* htp) {
    int i = index_of(st, htp);
    if (i == 0) return htp;
    tprintf(st, "remove %s\n", htp->name);
    int prev = htp->l_bak;
    st.hosts[htp->l_bak].l_fwd = htp->l_fwd;
    st.hosts[htp->l_fwd].l_bak = htp->l_bak;
    int freed = i;
    if (htp->h_fwd != i) {
        int next = htp->h_fwd;
        st.hosts[htp->h_bak].h_fwd = htp->h_fwd;
        st.hosts[htp->h_fwd].h_bak = htp->h_bak;
        if (htp->head) {
            // The chain must keep its head in the hash slot: the next member moves in.
            st.hosts[i] = st.hosts[next];
            st.hosts[i].head = 1;
            relink(st, next, i);
            // If the list predecessor was the record just moved, it now lives in slot i; its old
            // number leads to a slot about to be cleared.
            if (prev == next) prev = i;
            freed = next;
        }
    }
    st.hosts[freed] = HostEntry{};
    st.nhost = freed;
    st.hostct--;
    return &st.hosts[prev];
}

void purgenet(Horolog& st, NetRecord* ntp) {
    dumphosts(st, 100);
    for (int i = st.hosts[0].l_fwd; i != 0; i = st.hosts[i].l_fwd)
        if (st.hosts[i].ntp == ntp) i = index_of(st, removehostent(st, &st.hosts[i]));
    dumphosts(st, 100);
}

// interval counts clock ticks and works in reverse. With 100 the dump is skipped only if t <
// lastdump, so it practically goes through; with 0 it is skipped until 100 ticks have passed since
// the last one. The first dump is not held back.
void dumphosts(Horolog& st, int interval) {
    if (!st.fd) return;
    tms unused;
    clock_t t = times(&unused);
    if (st.dumped_once && t + interval < st.lastdump + 100) return;
    st.lastdump = t;
    st.dumped_once = true;
    fprintf(st.fd, "host table: %d entries at %s\n", st.hostct, nowtext(st).c_str());
    int col = 1;
    int i = 0;
    do {
        const char* n = st.hosts[i].name;
        int len = int(strlen(n)) + 1;
        if (col + len >= 80) {
            dump_line(st, "%s", "\n");
            col = 1;
        }
        dump_line(st, " %s", n);
        col += len;
        i = st.hosts[i].l_fwd;
    } while (i != 0);
    dump_line(st, "%s", "\n");
}

void announcemaster(Horolog& st, NetRecord* ntp) {
    replymsg(st, TSP_MASTERUP, 0, ntp->dest_addr);
    ntp->slvwait = now_tv(st);
}

void welcomeslave(Horolog& st) {
    NetRecord* ntp = st.fromnet;
    if (!ntp || ntp->status != MASTER) return;
    // Copied, because waiting for an acknowledgement below can put another message in st.msgin.
    TimeMessage m = st.msgin;
    HostEntry* h = addhostent(st, m.tsp_name, st.from, ntp);
    if (!h) return;
    h->seq = m.tsp_seq;
    dumphosts(st, 0);
    timeval now = now_tv(st), since;
    // With MASTERUP sent at 100 s, a SLAVEUP at 101 s waits for the next correction, while one at
    // 103 s gets SETTIME now. A negative wait means the clock was set back in between, and the
    // time is sent then too.
    timesub(since, now, ntp->slvwait);
    // A slave answering our MASTERUP is set at the next correction together with the others.
    if (since.tv_sec >= 3 || since.tv_sec < 0) {
        TimeMessage set = newmsg(st, TSP_SETTIME);
        set.tsp_u.tspu_time = to_wire(now_tv(st));
        if (!acksend(st, set, h->addr, h->name, TSP_ACK, nullptr, h->noanswer)) {
            hlog(st, LOG_WARNING, "no reply to initial SETTIME from %s", h->name);
            h->noanswer = 3;
        } else {
            h->need_set = 0;
        }
    }
}

// On a net this host masters, a trusted sender wins at once: the net turns SLAVE, its hosts are
// dropped and a restart is requested. An untrusted sender is itself told to quit the first time
// and gets its way the second. quit_count keeps the tally, and remaster_walk_nets lowers it by one
// per walk, so old QUITs fade.
void handlequit(Horolog& st) {
    NetRecord* ntp = st.fromnet;
    std::string name = st.msgin.tsp_name;
    sockaddr_in from = st.from;
    bool good = trusted(st, name.c_str());
    if (ntp && ntp->status == MASTER) {
        if (good) {
            ntp->status = SLAVE;
            purgenet(st, ntp);
            request_restart(st, 2);
        } else if (ntp->quit_count <= 0) {
            hlog(st, LOG_NOTICE, "untrusted %s told us QUIT", name.c_str());
            suppress(st, from, name.c_str(), ntp);
            ntp->quit_count = 1;
        } else {
            hlog(st, LOG_NOTICE, "untrusted %s told us QUIT twice", name.c_str());
            ntp->quit_count = 2;
            ntp->status = NOMASTER;
            purgenet(st, ntp);
            request_restart(st, 2);
        }
    } else if (!good) {
        hlog(st, LOG_NOTICE, "untrusted %s told us QUIT", name.c_str());
        if (ntp) ntp->quit_count = 2;
    }
}

// name and addr may point into st.msgin and st.from, which the readmsg calls below overwrite, so
// both are copied first.
void suppress(Horolog& st, const sockaddr_in& addr, const char* name, NetRecord* ntp) {
    std::string tname = name;
    sockaddr_in taddr = addr;
    tprintf(st, "suppress: %s\n", tname.c_str());
    timeval zero{0, 0};
    // The zero wait takes what has already arrived from that net without blocking, so that old
    // messages of the false master are not acted on later.
    while (readmsg(st, TSP_ANY, nullptr, &zero, ntp))
        tprintf(st, "suppress:\tdiscarded packet from %s\n", st.msgin.tsp_name);
    hlog(st, LOG_NOTICE, "suppressing false master %s", tname.c_str());
    TimeMessage q = newmsg(st, TSP_QUIT);
    acksend(st, q, taddr, tname.c_str(), TSP_ACK, nullptr, 1);
}

// Missed answers add up in noanswer: a host that stands at 2 and stays silent once more reaches 3
// and is removed.
void settimeall(Horolog& st) {
    st.skip = 2;
    for (int i = st.hosts[0].l_fwd; i != 0; i = st.hosts[i].l_fwd) {
        HostEntry* h = &st.hosts[i];
        // Built inside the loop, since acksend may wait and a time read once beforehand would
        // reach later hosts stale.
        TimeMessage m = newmsg(st, TSP_SETTIME);
        m.tsp_u.tspu_time = to_wire(now_tv(st));
        if (acksend(st, m, h->addr, h->name, TSP_ACK, nullptr, h->noanswer)) continue;
        hlog(st, LOG_WARNING, "no reply to SETTIME from %s", h->name);
        if (++h->noanswer >= 3) {
            tprintf(st, "purging %s for not answering\n", h->name);
            tflush(st);
            i = index_of(st, removehostent(st, h));
        }
    }
}

// Reads the date message from st.msgin, so a caller must not receive another message first. The
// arrival time goes along because the message may have waited in the queue.
void applydate(Horolog& st) {
    TimeMessage m = st.msgin;
    sockaddr_in from = st.from;
    timeval received = st.from_when;
    replymsg(st, TSP_DATEACK, m.tsp_seq, from);
    std::string olddate = nowtext(st);
    timeval t = from_wire(m.tsp_u.tspu_time);
    timeval now = now_tv(st);
    agemsgtime(t, received, now);
    timeval diff;
    timesub(diff, t, now);
    // A change of +5 s goes to syncround as an offset of 5000 ms. A change of 60 s is past the
    // limit, so this clock is set in one step, and settimeall must come after that to send out the
    // new time.
    if (diff.tv_sec < -9 || diff.tv_sec > 9) {
        st.clock.wtmp("|", "date", "");
        if (st.clock.settime(&t) < 0) hlog(st, LOG_ERR, "settimeofday: %m");
        st.clock.wtmp("}", "date", "");
        settimeall(st);
    } else {
        st.skip = 3;
        syncround(st, timetoms(diff));
    }
    hlog(st, LOG_NOTICE, "date changed by %s from %s", m.tsp_name, olddate.c_str());
}

// Returns true if a probe made this host master of a further net. The tally drops after the probe,
// so a net won back with quit_count 2 is down to 1 in the same walk.
bool remaster_walk_nets(Horolog& st) {
    bool became = false;
    for (NetRecord& n : st.nets) {
        if (n.status == IGNORE || n.status == NOMASTER) {
            probenet(st, &n);
            if (n.status == MASTER) {
                announcemaster(st, &n);
                became = true;
            }
        }
        if (n.status == MASTER && n.quit_count > 0) n.quit_count--;
    }
    return became;
}

// With polls at 3 the next master_poll turns it to 0 and walks the nets again. The nonzero value
// also tells the current master_poll that a net was won.
void remaster_walk(Horolog& st) {
    if (remaster_walk_nets(st)) st.polls = 3;
}

void tracegarbage(Horolog& st, const TimeMessage& m, const sockaddr_in& from) {
    if (st.trace) {
        tprintf(st, "garbage message: ");
        tracemsg(st, m, from);
    }
}

void send_loops(Horolog& st, bool master_nets_only, const char* module) {
    TimeMessage m = newmsg(st, TSP_LOOP);
    m.tsp_seq = st.sequence++;
    m.tsp_u.tspu_hopcnt = MAXHOPCNT;
    for (NetRecord& n : st.nets)
        if (!master_nets_only || n.status == MASTER)
            sendmsg_to(st, m, n.dest_addr, module, __LINE__);
}

// Answers a second master's CONFLICT or LOOP: find every master on the net and tell it to quit.
void resolve_masters(Horolog& st, NetRecord* ntp, int level, const char* complaint, bool remove) {
    // One RESOLVE yields one answer here, so it is repeated until nobody answers, at most three
    // times.
    for (int i = 0; i < 3; i++) {
        TimeMessage r = newmsg(st, TSP_RESOLVE);
        if (!acksend(st, r, ntp->dest_addr, nullptr, TSP_MASTERACK, ntp, 0)) break;
        std::string name = st.msgin.tsp_name;
        sockaddr_in from = st.from;
        HostEntry* h = addhostent(st, name.c_str(), from, ntp);
        if (!h) return;
        TimeMessage q = newmsg(st, TSP_QUIT);
        if (!acksend(st, q, h->addr, h->name, TSP_ACK, nullptr, h->noanswer)) {
            hlog(st, level, complaint, h->name);
            if (remove) removehostent(st, h);
        }
    }
}

bool answeredalike(Horolog& st) {
    switch (st.msgin.tsp_type) {
    case TSP_SLAVEUP:
        welcomeslave(st);
        return true;
    case TSP_QUIT:
        handlequit(st);
        return true;
    case TSP_TRACEON:
        tracestart(st);
        return true;
    case TSP_TRACEOFF:
        tracestop(st, "Tracing ended at %s\n");
        return true;
    default:
        return false;
    }
}

namespace {

// The counts are traced before tallynets runs. A pollingtime of 0 lies in the past, so masterloop
// polls as soon as no message is waiting, and polls at 3 makes that poll look at ignored nets.
void master_test(Horolog& st) {
    tprintf(st, "\tnets = %d, masters = %d, slaves = %d, ignored = %d\n", st.nnets, st.nmasters,
            st.nslaves, st.nignorednets);
    tallynets(st);
    st.pollingtime = 0;
    st.polls = 3;
}

void master_poll(Horolog& st) {
    st.pollingtime = now_tv(st).tv_sec + 240;
    // polls runs from 0 to 3, so ignored nets are probed on one regular poll in four, about every
    // 16 minutes at 240 s apart.
    st.polls = (st.polls + 1) % 4;
    if (st.polls == 0 && st.nignorednets > 0) {
        tprintf(st, "Looking for nets to re-master\n");
        remaster_walk(st);
        if (st.polls != 0) tallynets(st);
    }
    syncround(st, 0);
    send_loops(st, false, "master");
}

void master_dispatch(Horolog& st) {
    // Copied, because the handlers below exchange messages and so overwrite st.msgin, st.from and
    // st.fromnet.
    TimeMessage m = st.msgin;
    sockaddr_in from = st.from;
    NetRecord* ntp = st.fromnet;
    bool fromnet_master = ntp && ntp->status == MASTER;
    if (answeredalike(st)) return;
    switch (m.tsp_type) {
    case TSP_MASTERREQ:
    case TSP_MSITEREQ:
        break;
    case TSP_ELECTION: {
        if (fromnet_master) {
            st.pollingtime = 0;
            if (!addhostent(st, m.tsp_name, from, ntp)) return;
        }
        TimeMessage q = newmsg(st, TSP_QUIT);
        if (!acksend(st, q, from, m.tsp_name, TSP_ACK, nullptr, 1))
            hlog(st, LOG_ERR, "election error by %s", m.tsp_name);
        break;
    }
    case TSP_CONFLICT:
        if (fromnet_master) {
            resolve_masters(st, ntp, LOG_ERR, "no response from %s to CONFLICT-QUIT", false);
            // The host table overflowed in resolve_masters, so this host must not announce itself
            // again before the restart.
            if (st.restart) return;
            announcemaster(st, ntp);
            st.pollingtime = 0;
        }
        break;
    case TSP_RESOLVE:
        if (fromnet_master) st.pollingtime = now_tv(st).tv_sec + 240;
        break;
    case TSP_MSITE:
        replymsg(st, TSP_ACK, m.tsp_seq, from);
        break;
    case TSP_SETDATE: {
        std::string newdate = ctimetext(m.tsp_u.tspu_time.tv_sec);
        if (trusted(st, m.tsp_name)) {
            applydate(st);
            st.pollingtime = now_tv(st).tv_sec + 240;
        } else {
            hlog(st, LOG_NOTICE, "attempted date change by %s to %s", m.tsp_name, newdate.c_str());
            settimeall(st);
        }
        break;
    }
    case TSP_SETDATEREQ: {
        if (!fromnet_master) break;
        std::string newdate = ctimetext(m.tsp_u.tspu_time.tv_sec);
        HostEntry* h = findhostent(st, m.tsp_name);
        if (!h) {
            hlog(st, LOG_ERR, "attempted SET DATEREQ by uncontrolled %s to %s", m.tsp_name,
                 newdate.c_str());
        } else if (h->seq != m.tsp_seq) {
            // An equal sequence number marks a repeated request. Recording it before the work
            // keeps one request from changing the date twice.
            h->seq = m.tsp_seq;
            if (h->good) {
                applydate(st);
                st.pollingtime = now_tv(st).tv_sec + 240;
            } else {
                hlog(st, LOG_NOTICE, "attempted SET DATEREQ by untrusted %s to %s", m.tsp_name,
                     newdate.c_str());
                settimeall(st);
            }
        }
        break;
    }
    case TSP_LOOP: {
        // readmsg lets our own LOOP through, but it is no sign of a second master, so it is
        // dropped here.
        if (!fromnet_master || strcmp(m.tsp_name, st.hostname) == 0) break;
        HostEntry* h = addhostent(st, m.tsp_name, from, ntp);
        if (!h) return;
        TimeMessage q = newmsg(st, TSP_QUIT);
        if (!acksend(st, q, h->addr, h->name, TSP_ACK, nullptr, 1)) {
            hlog(st, LOG_WARNING, "loop breakage: no reply from %s=%s to QUIT", h->name,
                 dotted(h->addr.sin_addr.s_addr).c_str());
            removehostent(st, h);
        }
        master_test(st);
        break;
    }
    case TSP_TEST:
        master_test(st);
        break;
    default:
        tracegarbage(st, m, from);
    }
}

} // namespace

int masterloop(Horolog& st) {
    hlog(st, LOG_NOTICE, "This machine is master");
    tprintf(st, "This machine is master\n");
    for (NetRecord& n : st.nets)
        if (n.status == MASTER) announcemaster(st, &n);
    // Three seconds give the slaves time to answer MASTERUP, matching the limit in welcomeslave,
    // before the first correction goes out.
    st.pollingtime = now_tv(st).tv_sec + 3;
    // From 3 the first poll wraps to 0 and looks at ignored nets; from 0 that happens on the
    // fourth poll.
    st.polls = st.justquit ? 0 : 3;
    for (;;) {
        if (st.restart) return st.restart;
        long left = st.pollingtime - now_tv(st).tv_sec;
        timeval wait{left > 0 ? left : 0, 0};
        if (!readmsg(st, TSP_ANY, nullptr, &wait, nullptr)) {
            if (now_tv(st).tv_sec >= st.pollingtime) master_poll(st);
            continue;
        }
        master_dispatch(st);
    }
}

} // namespace horolog
