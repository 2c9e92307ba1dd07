// Standing as candidate for master of one net.
#include "horolog.h"

#include <syslog.h>

namespace horolog {

// Runs one host's bid to become master of a net and returns the state that net should take.
// Leftover REFUSE and QUIT messages are drained first, since either would end the new bid at once.
// Each round then sends ELECTION and collects replies for three seconds: silence yields MASTER,
// while a refusal, a quit or an acceptable master yields SLAVE. SLAVE also comes back when
// addhostent returns null, so the caller must test st.restart before relying on the result.
int election(Horolog& st, NetRecord* net) {
    timeval zero{0, 0};
    while (readmsg(st, TSP_REFUSE, nullptr, &zero, net))
        tprintf(st, "election: discarded stale REFUSE\n");
    while (readmsg(st, TSP_QUIT, nullptr, &zero, net))
        tprintf(st, "election: discarded stale QUIT\n");

    int masters_heard = 0;
    for (;;) {
        hlog(st, LOG_INFO, "This machine is a candidate time master");
        tprintf(st, "This machine is a candidate time master\n");
        TimeMessage m = newmsg(st, TSP_ELECTION);
        if (!sendmsg_to(st, m, net->dest_addr, "candidate", __LINE__)) return SLAVE;
        timeval deadline = now_tv(st);
        timeadd(deadline, timeval{3, 0});
        bool again = false;
        while (!again) {
            timeval left;
            timesub(left, deadline, now_tv(st));
            // The deadline is fixed per round, so steady traffic cannot extend it. timesub keeps
            // tv_usec non-negative, so being 0.2 s late gives {-1, 800000} and the seconds alone
            // show it.
            if (left.tv_sec < 0) return MASTER;
            if (!readmsg(st, TSP_ANY, nullptr, &left, net)) return MASTER;
            TimeMessage in = st.msgin;
            sockaddr_in from = st.from;
            switch (in.tsp_type) {
            case TSP_ACCEPT:
            case TSP_SLAVEUP:
                if (!addhostent(st, in.tsp_name, from, net)) return SLAVE;
                break;
            case TSP_ELECTION: {
                HostEntry* h = addhostent(st, in.tsp_name, from, net);
                if (!h) return SLAVE;
                TimeMessage r = newmsg(st, TSP_REFUSE);
                if (!acksend(st, r, h->addr, h->name, TSP_ACK, nullptr, h->noanswer))
                    hlog(st, LOG_ERR, "error in election from %s", in.tsp_name);
                break;
            }
            case TSP_REFUSE:
            case TSP_QUIT:
                purgenet(st, net);
                return SLAVE;
            case TSP_SETDATE:
            case TSP_SETDATEREQ:
                break;
            case TSP_MASTERUP:
            case TSP_MASTERREQ:
                // The count spans rounds, so masters that are not trusted can restart the bid at
                // most four times; the fifth announcement ends it.
                if (++masters_heard >= 5 || trusted(st, in.tsp_name)) {
                    purgenet(st, net);
                    return SLAVE;
                }
                if (!addhostent(st, in.tsp_name, from, net)) return SLAVE;
                suppress(st, from, in.tsp_name, net);
                again = true;
                break;
            default:
                if (st.trace) {
                    tprintf(st, "candidate: ");
                    tracemsg(st, in, from);
                }
            }
        }
    }
}

} // namespace horolog
