// Sending: plain sends, replies, and sends that wait for an acknowledgement with retries.
#include "horolog.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <syslog.h>

namespace horolog {

// Sends time messages and, in acksend, pairs each with its answer by sequence number. sendmsg_to
// converts a copy to network order, so the caller's message stays in host order and acksend can
// resend it and compare its number. Failures are logged here and returned as false, which ends
// acksend at once with null.
bool sendmsg_to(Horolog& st, const TimeMessage& m, const sockaddr_in& dest, const char* module,
                int line) {
    TimeMessage out = m;
    tonetorder(out);
    if (sendto(st.sock, &out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&dest),
               sizeof dest) == ssize_t(sizeof out))
        return true;
    // dotted may change errno, which %m in the log line reads.
    int err = errno;
    std::string to = dotted(dest.sin_addr.s_addr);
    errno = err;
    hlog(st, LOG_ERR, "%s %d: sendto %s: %m", module, line, to.c_str());
    tprintf(st, "%s %d: sendto %s: %d", module, line, to.c_str(), err);
    return false;
}

void replymsg(Horolog& st, uint8_t type, uint16_t seq, const sockaddr_in& dest) {
    TimeMessage m = newmsg(st, type);
    m.tsp_seq = seq;
    sendmsg_to(st, m, dest, "acksend", __LINE__);
}

TimeMessage* acksend(Horolog& st, TimeMessage& m, const sockaddr_in& dest, const char* name,
                     uint8_t ans, NetRecord* net, int bad) {
    m.tsp_vers = TSPVERSION;
    m.tsp_seq = st.sequence;
    if (st.trace) {
        tprintf(st, "acksend: to %s: ", name ? name : "broadcast");
        tracemsg(st, m, dest);
    }
    // The wait doubles after each silent try: 200, 400, 800, 1600 and 3200 ms, 6.2 s in all.
    long wait_ms = 200;
    int tries = bad ? 1 : 5;
    TimeMessage* answer = nullptr;
    bool send = true;
    for (int i = 0; i < tries; i++) {
        if (send && !sendmsg_to(st, m, dest, "acksend", __LINE__)) {
            answer = nullptr;
            break;
        }
        send = true;
        timeval tv = mstotime(wait_ms);
        answer = readmsg(st, ans, name, &tv, net);
        if (answer) {
            if (answer->tsp_seq == m.tsp_seq) break;
            // An answer to an earlier try of ours: wait for the right one without resending.
            tprintf(st, "acksend: seq # %u!=%u\n", unsigned(answer->tsp_seq), unsigned(m.tsp_seq));
            // This still uses up a try, but leaves the wait unchanged.
            send = false;
        } else {
            wait_ms *= 2;
        }
    }
    st.sequence++;
    return answer;
}

} // namespace horolog
