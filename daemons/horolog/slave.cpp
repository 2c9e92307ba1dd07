// The slave role: follow the master of the slave net, answer elections, forward date changes, and
// as a submaster also serve the nets this host is master of.
#include "horolog.h"

#include <cstring>
#include <sys/select.h>
#include <syslog.h>

namespace horolog {

// Sleeps by calling select with no descriptors. The daemon reads no messages meanwhile; a delay of
// 0 returns at once.
void answerdelay(Horolog& st) {
    timeval tv{0, st.answer_delay_us};
    select(0, nullptr, nullptr, nullptr, &tv);
}

// Reports the master only when its name, the slave net or this host's status differs from the last
// note, so the repeated calls on each correction stay silent. Gaining or losing the submaster role
// under the same master is reported again.
void notemaster(Horolog& st, const TimeMessage& m) {
    if (!st.slavenet) return;
    if (st.note.valid && st.note.net == st.slavenet && st.note.status == st.status &&
        st.note.name == m.tsp_name)
        return;
    st.note = MasterNote{m.tsp_name, st.slavenet, st.status, true};
    if (st.status & MASTER) {
        hlog(st, LOG_NOTICE, "submaster to %s", m.tsp_name);
        tprintf(st, "submaster to %s\n", m.tsp_name);
    } else {
        hlog(st, LOG_NOTICE, "slave to %s", m.tsp_name);
        tprintf(st, "slave to %s\n", m.tsp_name);
    }
}

// Passes a date change up through the slave net and acknowledges it to the asker only after a
// DATEACK has come back. If none comes, the asker hears nothing; with no slave net the request is
// dropped.
void forwarddate(Horolog& st, const TimeMessage& m, const std::string& text) {
    if (!st.slavenet) return;
    // Saved before acksend, whose received answer replaces st.from.
    sockaddr_in asker = st.from;
    uint16_t seq = m.tsp_seq;
    hlog(st, LOG_INFO, "forwarding date change by %s to %s", m.tsp_name, text.c_str());
    timeval t = from_wire(m.tsp_u.tspu_time);
    // The request has aged since it arrived, so the date is brought up to the present before it is
    // sent on. The logged text still shows the date as asked.
    agemsgtime(t, st.from_when, now_tv(st));
    TimeMessage f = newmsg(st, TSP_SETDATEREQ);
    f.tsp_u.tspu_time = to_wire(t);
    if (acksend(st, f, st.slavenet->dest_addr, nullptr, TSP_DATEACK, st.slavenet, 0))
        replymsg(st, TSP_DATEACK, seq, asker);
}

namespace {

// Deadlines are absolute seconds of the host's clock, not intervals, so a step of the clock shifts
// their meaning. They live for one run of slaveloop.
struct SlaveTimes {
    long electiontime = 0;
    long fastelection = 0;
    long looktime = 0;
    long looptime = 0;
    long refuse_until = 0;
    long adj_expected = 0;
    // Shared by ADJTIME and SETTIME: a number already seen is not applied a second time.
    uint16_t last_seq = 0;
    sockaddr_in last_candidate{};
    bool have_candidate = false;
};

long secs(Horolog& st) {
    return now_tv(st).tv_sec;
}

bool same_addr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Puts off the election after a sign of life. With delay2 = 400 at second 1000, electiontime
// becomes 1400 and fastelection 1003, the nearer deadline used when an untrusted host interferes.
void master_heard(Horolog& st, SlaveTimes& t) {
    long now = secs(st);
    t.electiontime = now + st.delay2;
    t.fastelection = now + 3;
}

// Steps the clock for a large difference and hands a small one to syncround. The caller has
// already dropped repeats and messages from nets other than the slave net.
void on_settime(Horolog& st, SlaveTimes& t, const TimeMessage& m, const sockaddr_in& from,
                timeval received, long started) {
    timeval carried = from_wire(m.tsp_u.tspu_time);
    agemsgtime(carried, received, now_tv(st));
    // Read before the clock may be stepped; afterwards the old date could no longer be logged.
    std::string olddate = nowtext(st);
    std::string newdate = ctimetext(carried.tv_sec);
    if (!trusted(st, m.tsp_name)) {
        hlog(st, LOG_NOTICE, "attempted time setting by untrusted %s to %s", m.tsp_name,
             newdate.c_str());
        suppress(st, from, m.tsp_name, st.fromnet);
        return;
    }
    notemaster(st, m);
    timeval diff;
    timesub(diff, carried, now_tv(st));
    // Only whole seconds count: a clock 9.9 s behind is still corrected through syncround, one 10
    // s behind is stepped.
    if (diff.tv_sec < -9 || diff.tv_sec > 9) {
        // One record is written on each side of the step, so the pair brackets the jump in the
        // log.
        st.clock.wtmp("|", "date", "");
        if (st.clock.settime(&carried) < 0) hlog(st, LOG_ERR, "settimeofday: %m");
        st.clock.wtmp("}", "date", "");
        hlog(st, LOG_NOTICE, "date changed by %s from %s", m.tsp_name, olddate.c_str());
        // A submaster's own nets must follow the jump too.
        if (st.status & MASTER) settimeall(st);
    } else {
        syncround(st, timetoms(diff));
    }
    // Must follow the step, so that the new deadlines are counted on the new clock.
    master_heard(st, t);
    // Halves the time left until the loop check and carries it over to the new clock. With started
    // 1000, looptime 1200 and a new time of 5000, the result is 100 + 5000 - 1 = 5099.
    t.looptime = (t.looptime - started) / 2 + secs(st) - 1;
}

// Answers a candidate with ACCEPT, REFUSE or QUIT, depending on this host's role on that net, on
// trust, and on whether another candidate was accepted lately.
void on_election(Horolog& st, SlaveTimes& t, const TimeMessage& m, const sockaddr_in& from,
                 NetRecord* ntp) {
    if (ntp->status != SLAVE) {
        // This host is master there: no candidate may take over its net.
        HostEntry* h = addhostent(st, m.tsp_name, from, ntp);
        if (!h) return;
        TimeMessage q = newmsg(st, TSP_QUIT);
        if (!acksend(st, q, h->addr, h->name, TSP_ACK, nullptr, h->noanswer)) {
            hlog(st, LOG_ERR, "no reply from %s to ELECTION-QUIT", h->name);
            removehostent(st, h);
        }
        return;
    }
    // A candidacy also puts off this host's own election, so it does not stand against the
    // candidate straight away.
    master_heard(st, t);
    // A new master may happen to use the number last seen from the old one; without the reset its
    // first correction would pass for a repeat.
    t.last_seq = 0;
    long now = secs(st);
    uint8_t answer;
    if (trusted(st, m.tsp_name)) {
        // The accepted candidate may ask again and extends its 30 s each time. If a is accepted at
        // second 100, b is refused at 110 but accepted at 130, when the window has closed.
        if (t.have_candidate && same_addr(t.last_candidate, from)) {
            answer = TSP_ACCEPT;
            t.refuse_until = now + 30;
        } else if (now < t.refuse_until) {
            answer = TSP_REFUSE;
        } else {
            answer = TSP_ACCEPT;
            t.last_candidate = from;
            t.have_candidate = true;
            t.refuse_until = now + 30;
        }
    } else {
        hlog(st, LOG_NOTICE, "suppress election of %s", m.tsp_name);
        answer = TSP_QUIT;
        // Leaves only about 3 s for a trusted host to be heard before this one starts an election.
        t.electiontime = t.fastelection;
    }
    answerdelay(st);
    TimeMessage a = newmsg(st, answer);
    if (!acksend(st, a, from, m.tsp_name, TSP_ACK, nullptr, 0))
        hlog(st, LOG_WARNING, "no answer from candidate %s\n", m.tsp_name);
}

// Asks the master for its name and relays it, so the asker sees an ACK naming the master although
// this host sends it. Without a trusted answer the asker gets none.
void on_msite(Horolog& st, const TimeMessage& m, const sockaddr_in& from) {
    if (!st.slavenet) return;
    TimeMessage req = newmsg(st, TSP_MSITEREQ);
    TimeMessage* ans = acksend(st, req, st.slavenet->dest_addr, nullptr, TSP_ACK, st.slavenet, 0);
    if (!ans || !trusted(st, ans->tsp_name)) return;
    TimeMessage master = *ans;
    notemaster(st, master);
    TimeMessage reply = newmsg(st, TSP_ACK);
    snprintf(reply.tsp_name, sizeof reply.tsp_name, "%s", master.tsp_name);
    reply.tsp_seq = m.tsp_seq; // the asker matches its answer by its own number
    sendmsg_to(st, reply, from, "slave", __LINE__);
}

// Handles a LOOP by the side it came from: one from the slave net is passed down or reveals a
// cycle, one from a mastered net reveals a second master. The message is taken by value because
// its hop count is changed.
void on_loop(Horolog& st, SlaveTimes& t, TimeMessage m, const sockaddr_in& from, NetRecord* ntp) {
    if (ntp == st.slavenet) {
        if (strcmp(m.tsp_name, st.hostname) != 0) {
            // Tested before the decrement: 3 hops go on as 2, 1 goes on as 0, and 0 is dropped.
            // This ends the journey of a LOOP that runs in a circle.
            if (m.tsp_u.tspu_hopcnt < 1) return;
            m.tsp_u.tspu_hopcnt--;
            for (NetRecord& n : st.nets)
                if (n.status == MASTER) sendmsg_to(st, m, n.dest_addr, "slave", __LINE__);
            return;
        }
        // Our own LOOP came back through the slave net: masters form a cycle.
        for (int i = 0; i < 3; i++) {
            // Each round finds one master on the slave net and tells it to quit; the rounds end
            // early when nobody answers.
            TimeMessage r = newmsg(st, TSP_RESOLVE);
            if (!acksend(st, r, st.slavenet->dest_addr, nullptr, TSP_MASTERACK, st.slavenet, 0))
                break;
            // The MASTERACK just received is still in st.msgin and st.from; both are copied before
            // the next acksend overwrites them.
            std::string name = st.msgin.tsp_name;
            sockaddr_in addr = st.from;
            TimeMessage q = newmsg(st, TSP_QUIT);
            // Once a master has acknowledged the QUIT, the zero deadline makes slaveloop ask for a
            // restart on its next pass.
            if (acksend(st, q, addr, name.c_str(), TSP_ACK, nullptr, 1))
                t.electiontime = 0;
            else
                hlog(st, LOG_ERR, "no reply from %s to slave LOOP-QUIT", name.c_str());
        }
        t.looptime = secs(st) + 3;
        return;
    }
    // A LOOP this host sent into its own net can come back to it and must not be taken for another
    // master's.
    if (from.sin_addr.s_addr == ntp->my_addr) {
        tprintf(st, "discarding forwarded LOOP\n");
        return;
    }
    resolve_masters(st, ntp, LOG_ERR, "no reply from %s to master LOOP-QUIT", true);
    if (st.restart) return;
    t.looptime = secs(st) + 3;
}

// These types are handled even where this host has no role, so a host without a master can still
// hear one announce itself. MASTERUP alone among them still needs a known net.
bool accepted_without_net(uint8_t type) {
    return type == TSP_MASTERUP || type == TSP_TRACEON || type == TSP_TRACEOFF ||
           type == TSP_MSITE || type == TSP_TEST || type == TSP_SETDATE;
}

void slave_dispatch(Horolog& st, SlaveTimes& t, long started) {
    // Handlers exchange messages of their own, which overwrite the receive fields in st; they work
    // from these copies.
    TimeMessage m = st.msgin;
    sockaddr_in from = st.from;
    timeval received = st.from_when;
    NetRecord* ntp = st.fromnet;
    // Past this check ntp can be null only for the types in accepted_without_net, so the other
    // cases use it untested.
    bool no_role = !ntp || ntp->status == NOMASTER || ntp->status == IGNORE;
    if ((m.tsp_type == TSP_MASTERUP && !ntp) || (!accepted_without_net(m.tsp_type) && no_role)) {
        if (st.trace) {
            tprintf(st, "slave ignored: ");
            tracemsg(st, m, from);
        }
        return;
    }
    if (answeredalike(st)) return;
    switch (m.tsp_type) {
    case TSP_ADJTIME:
        if (ntp != st.slavenet) break;
        if (!trusted(st, m.tsp_name)) {
            hlog(st, LOG_NOTICE, "attempted time adjustment by %s", m.tsp_name);
            suppress(st, from, m.tsp_name, ntp);
            break;
        }
        // The first correction, or one later than expected, brings the loop check nearer. At
        // second 1000 a looptime of 1200 becomes 1200 - (100 + 1) = 1099.
        if (t.adj_expected < secs(st)) t.looptime -= (t.looptime - secs(st)) / 2 + 1;
        notemaster(st, m);
        // A repeat is not applied again, but it still shows that the master is alive and renews
        // the deadlines below.
        if (m.tsp_seq != t.last_seq) {
            t.last_seq = m.tsp_seq;
            syncround(st, timetoms(from_wire(m.tsp_u.tspu_time)));
        }
        master_heard(st, t);
        t.adj_expected = secs(st) + 480;
        break;
    case TSP_MASTERREQ:
        if (ntp->status == SLAVE) t.electiontime = secs(st) + st.delay2;
        break;
    case TSP_SETTIME:
        if (ntp != st.slavenet || m.tsp_seq == t.last_seq) break;
        t.last_seq = m.tsp_seq;
        on_settime(st, t, m, from, received, started);
        break;
    case TSP_MASTERUP:
        if (st.slavenet && ntp != st.slavenet) break;
        if (!trusted(st, m.tsp_name)) {
            suppress(st, from, m.tsp_name, ntp);
            // The deadline is only ever brought forward here. If fastelection has already passed,
            // the election starts on the next pass.
            if (t.fastelection < t.electiontime) t.electiontime = t.fastelection;
            break;
        }
        // Comes before notemaster, which does nothing while there is no slave net.
        slaveonly(st, ntp);
        notemaster(st, m);
        tallynets(st);
        answerdelay(st);
        replymsg(st, TSP_SLAVEUP, 0, from);
        master_heard(st, t);
        // A master is in place, so the refusals of the last election end and the next candidate is
        // judged afresh.
        t.refuse_until = 0;
        break;
    case TSP_ELECTION:
        on_election(st, t, m, from, ntp);
        break;
    case TSP_ACCEPT:
    case TSP_REFUSE:
    case TSP_RESOLVE:
    case TSP_MSITEREQ:
        break;
    case TSP_CONFLICT:
        if (ntp->status == MASTER) {
            resolve_masters(st, ntp, LOG_WARNING, "conflict error: no reply from %s to QUIT", true);
            // When a restart is due the roles are settled anew, so this host does not announce
            // itself first.
            if (st.restart) return;
            announcemaster(st, ntp);
        }
        break;
    case TSP_MSITE:
        on_msite(st, m, from);
        break;
    case TSP_TEST:
        t.electiontime = 0;
        break;
    case TSP_SETDATE:
        forwarddate(st, m, ctimetext(m.tsp_u.tspu_time.tv_sec));
        break;
    // A request from a host below is accepted only on a net this host masters, and a good one
    // travels on up to this host's own master.
    case TSP_SETDATEREQ: {
        if (ntp->status != MASTER) break;
        std::string newdate = ctimetext(m.tsp_u.tspu_time.tv_sec);
        HostEntry* h = findhostent(st, m.tsp_name);
        if (!h) {
            hlog(st, LOG_WARNING, "DATEREQ from uncontrolled machine");
        } else if (h->good) {
            forwarddate(st, m, newdate);
        } else {
            hlog(st, LOG_WARNING, "attempted date change by untrusted %s to %s", m.tsp_name,
                 newdate.c_str());
            settimeall(st);
        }
        break;
    }
    case TSP_LOOP:
        if (st.status & MASTER) on_loop(st, t, m, from, ntp);
        break;
    default:
        tracegarbage(st, m, from);
    }
}

} // namespace

// Runs until a restart is asked for and returns its nonzero code. Each pass serves the expired
// timers first, then waits for one message and dispatches it.
int slaveloop(Horolog& st) {
    SlaveTimes t;
    st.note = MasterNote{};
    long now = secs(st);
    t.electiontime = now + st.delay2;
    t.fastelection = now + 3;
    // After quitting as master, the search for nets waits as long as the election timer instead of
    // 3 s.
    t.looktime = st.justquit ? t.electiontime : now + 3;
    t.looptime = now + 3;
    if (st.slavenet) replymsg(st, TSP_SLAVEUP, 0, st.slavenet->dest_addr);
    if (st.status & MASTER)
        for (NetRecord& n : st.nets)
            if (n.status == MASTER) announcemaster(st, &n);

    for (;;) {
        if (st.restart) return st.restart;
        now = secs(st);
        if (now > t.electiontime) {
            tprintf(st, "election timer expired\n");
            request_restart(st, 1);
            return 1;
        }
        if (now >= t.looktime) {
            tprintf(st, "Looking for nets to master\n");
            if (st.Mflag && st.nignorednets > 0) {
                remaster_walk_nets(st);
                slaveonly(st, st.slavenet);
                tallynets(st);
            }
            // The clock is read again because the search itself may have taken time.
            t.looktime = secs(st) + st.delay2;
        }
        if (now >= t.looptime) {
            tprintf(st, "Looking for loops\n");
            send_loops(st, true, "slave");
            t.looptime = secs(st) + st.delay2;
        }
        if (st.restart) return st.restart;
        now = secs(st);
        // Waits 3 s past the nearest deadline, so that it has surely expired on waking: at second
        // 1000 with looptime 1003 the wait is 6 s. An overdue deadline still gives 3 s.
        long next = std::min(t.electiontime, std::min(t.looktime, t.looptime)) - now;
        timeval wait{(next > 0 ? next : 0) + 3, 0};
        if (!readmsg(st, TSP_ANY, nullptr, &wait, nullptr)) continue;
        slave_dispatch(st, t, secs(st));
    }
}

} // namespace horolog
