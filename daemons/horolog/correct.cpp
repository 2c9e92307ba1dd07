// Correction passes: measure every controlled host, decide the network's correction, send each
// host what brings it there, and steer the own clock the same way.
#include "horolog.h"

#include <syslog.h>

namespace horolog {

timeval from_wire(const WireTime& w) {
    return timeval{w.tv_sec, w.tv_usec};
}
WireTime to_wire(const timeval& t) {
    return WireTime{int32_t(t.tv_sec), int32_t(t.tv_usec)};
}

namespace {
void normalise(timeval& t) {
    while (t.tv_usec > 999999) {
        t.tv_usec -= 1000000;
        t.tv_sec++;
    }
    while (t.tv_usec < 0) {
        t.tv_usec += 1000000;
        t.tv_sec--;
    }
}
} // namespace

void timeadd(timeval& a, const timeval& b) {
    a.tv_sec += b.tv_sec;
    a.tv_usec += b.tv_usec;
    normalise(a);
}

void timesub(timeval& res, const timeval& a, const timeval& b) {
    res.tv_sec = a.tv_sec - b.tv_sec;
    res.tv_usec = a.tv_usec - b.tv_usec;
    normalise(res);
}

long timetoms(const timeval& t) {
    return (long(t.tv_usec) + 500) / 1000 + long(t.tv_sec) * 1000;
}

timeval mstotime(long ms) {
    // Multiples of 5 ms: 0 and 1 ms round toward zero, 2 to 4 away from it.
    long m = ms >= 0 ? (ms + 3) / 5 * 5 : -((-ms + 3) / 5) * 5;
    timeval t{m / 1000, (m - m / 1000 * 1000) * 1000};
    if (t.tv_usec < 0) {
        t.tv_usec += 1000000;
        t.tv_sec--;
    }
    return t;
}

void agemsgtime(timeval& carried, const timeval& received, const timeval& now) {
    timeval waited;
    timesub(waited, now, received);
    timeadd(carried, waited);
}

void adjustclock(Horolog& st, const timeval& corr) {
    if (corr.tv_sec == 0 && corr.tv_usec == 0) return;
    if (corr.tv_sec < -9 || corr.tv_sec > 9) {
        hlog(st, LOG_WARNING, "clock correction %d sec too large to adjust", int(corr.tv_sec));
        timeval now = now_tv(st);
        timeadd(now, corr);
        if (st.clock.settime(&now) < 0) hlog(st, LOG_ERR, "settimeofday: %m");
        return;
    }
    long d = long(corr.tv_sec) * 1000000 + corr.tv_usec;
    timeval adj = corr;
    if (d > -9000 && d < 9000) {
        if (st.adj_shift <= 4) st.adj_shift++;
        long trimmed = d >> st.adj_shift;
        tprintf(st, "trimming delta %ld usec to %ld\n", d, trimmed);
        adj = timeval{0, trimmed};
        if (adj.tv_usec < 0) {
            adj.tv_sec = -1;
            adj.tv_usec += 1000000;
        }
    } else {
        if (st.adj_shift > 0) st.adj_shift--;
        // A big slew after the daemon has settled means something moved the clock under us;
        // start the smoothing afresh so the next small corrections are not damped away.
        if ((d > 1440000 || d < -1440000) && st.adj_passes > 1) {
            hlog(st, LOG_WARNING, "large time adjustment of %+.3f sec", double(d) / 1e6);
            st.adj_shift = 0;
            st.adj_passes = 0;
        }
    }
    st.adj_passes++;
    if (st.clock.adjust(&adj, nullptr) < 0) hlog(st, LOG_ERR, "adjtime: %m");
}

namespace {
// Counts a failure of a host; returns the entry a list walk continues from.
HostEntry* count_failure(Horolog& st, HostEntry* htp, const char* why) {
    htp->noanswer++;
    if (htp->noanswer >= 3) {
        tprintf(st, "purging %s for not answering%s\n", htp->name, why);
        tflush(st);
        return removehostent(st, htp);
    }
    return htp;
}
} // namespace

void sendcorrections(Horolog& st, long avg) {
    timeval corr = mstotime(avg);
    for (int i = st.hosts[0].l_fwd; i != 0; i = st.hosts[i].l_fwd) {
        HostEntry* htp = &st.hosts[i];
        if (htp->delta == NO_DELTA) continue;
        long diff = avg - htp->delta;
        TimeMessage m;
        if (htp->need_set || diff > 9999 || diff < -9999) {
            htp->need_set = 0;
            m = newmsg(st, TSP_SETTIME);
            timeval t = now_tv(st);
            timeadd(t, corr);
            m.tsp_u.tspu_time = to_wire(t);
        } else {
            m = newmsg(st, TSP_ADJTIME);
            m.tsp_u.tspu_time = to_wire(mstotime(diff));
        }
        if (!acksend(st, m, htp->addr, htp->name, TSP_ACK, nullptr, 0)) {
            htp->delta = NO_DELTA;
            hlog(st, LOG_WARNING, "no reply to time correction from %s", htp->name);
            htp = count_failure(st, htp, "");
            i = index_of(st, htp);
        }
    }
    adjustclock(st, corr);
}

void syncround(Horolog& st, long own) {
    if (st.hostct > 0) {
        tprintf(st, "measurements starting at %s\n", nowtext(st).c_str());
        timeval mark = now_tv(st);
        for (int i = st.hosts[0].l_fwd; i != 0; i = st.hosts[i].l_fwd) {
            HostEntry* htp = &st.hosts[i];
            sockaddr_in addr = htp->addr;
            std::string name = htp->name;
            int r = measure(st, htp->noanswer ? 500 : 3000, 100, name.c_str(), addr);
            if (r == MEASURE_GOOD) {
                htp->delta = st.measure_delta;
            } else {
                htp->delta = NO_DELTA;
                htp = count_failure(st, htp, " ICMP");
                i = index_of(st, htp);
            }
            timeval now = now_tv(st), spent;
            timesub(spent, now, mark);
            if (spent.tv_sec >= 1) {
                // A long pass must not keep an operator's TRACEON (or anything that wants an
                // automatic answer) waiting until it ends.
                tflush(st);
                timeval zero{0, 0};
                if (readmsg(st, TSP_TRACEON, nullptr, &zero, nullptr)) tracestart(st);
                mark = now_tv(st);
            }
        }
        tprintf(st, "measurements finished at %s\n", nowtext(st).c_str());
    }
    if (!(st.status & SLAVE)) {
        if (st.skip != 0)
            st.skip--;
        else
            own = estimatedelta(st);
    }
    if (own != 0 || (st.status & SLAVE)) tprintf(st, "local correction of %ld ms.\n", own);
    sendcorrections(st, own);
}

} // namespace horolog
