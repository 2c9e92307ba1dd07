// Measuring another host's clock with ICMP timestamp requests, answered by that host's kernel.
#include "horolog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/ip_icmp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace horolog {

// Milliseconds since midnight UTC, 0 to 86399999, the scale ICMP timestamps use. 90000.5 s leaves
// 3600.5 s of the day, so the result is 3600500.
int32_t ms_since_midnight(const timeval& tv) {
    return int32_t((tv.tv_sec % 86400) * 1000 + tv.tv_usec / 1000);
}

namespace {

constexpr int TS_REQUEST = 13;
constexpr int TS_REPLY = 14;
// A timestamp message needs 20 bytes; the rest stays zero. Forty is also the shortest datagram
// accepted back, 20 bytes of IP header and 20 of ICMP.
constexpr size_t REQUEST_LEN = 40;
constexpr int32_t HALF_DAY = 43200000;
constexpr int32_t DAY = 86400000;

// Stamps come from the peer: computed in 64 bits, no value of theirs can overflow ours.
int64_t into_half_day(int64_t v) {
    // Across midnight the plain difference is off by a day: 1000 against 86399000 gives -86398000,
    // and adding DAY makes it 2000.
    if (v < -HALF_DAY)
        v += DAY;
    else if (v > HALF_DAY)
        v -= DAY;
    return v;
}

uint32_t get32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

// A failed select counts as no data; an interrupted one is tried again.
bool readable(int fd, timeval tv) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    int n;
    do {
        n = select(fd + 1, &set, nullptr, nullptr, &tv);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    return n > 0;
}

} // namespace

// Returns how the measurement went and leaves the offset in st.measure_delta, positive when the
// other clock is ahead. At most ten requests go out, with up to wmsec spent waiting after one and
// about maxmsec overall. Five replies end the run early, and so does a single round trip of 8 ms
// or less.
int measure(Horolog& st, long maxmsec, long wmsec, const char* hname, const sockaddr_in& addr) {
    int result = NO_DELTA;
    int sent = 0;
    int64_t min_out = NO_DELTA, min_in = NO_DELTA;
    st.measure_delta = NO_DELTA;
    // Cleared so that the report at the end can tell a failed call from mere silence.
    errno = 0;
    uint8_t pkt[REQUEST_LEN] = {};
    uint8_t buf[1024];
    const uint16_t id = uint16_t(getpid() & 0xffff);
    const uint16_t base = st.icmp_seqbase;
    uint16_t seqnext = base;
    int replies = 0;
    timeval deadline;

    if (st.sock_raw < 0) {
        st.sock_raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (st.sock_raw < 0) {
            hlog(st, LOG_ERR, "opening raw socket: %m");
            goto done;
        }
    }
    // Replies that came too late for an earlier measurement must not count for this one.
    while (readable(st.sock_raw, timeval{0, 0}))
        if (recv(st.sock_raw, buf, sizeof buf, 0) < 0) goto done;

    pkt[0] = TS_REQUEST;
    pkt[1] = 0;
    memcpy(pkt + 4, &id, 2);
    deadline = now_tv(st);
    timeadd(deadline, timeval{maxmsec / 1000, (maxmsec % 1000) * 1000});

    for (;;) {
        timeval now = now_tv(st), tryend;
        if (sent < 10) {
            uint16_t seq = seqnext;
            memcpy(pkt + 6, &seq, 2);
            uint32_t orig = htonl(uint32_t(ms_since_midnight(now)));
            memcpy(pkt + 8, &orig, 4);
            // The checksum field is part of the summed bytes and must be zero while the sum is
            // taken.
            memset(pkt + 2, 0, 2);
            uint16_t ck = inetcksum(pkt, sizeof pkt);
            memcpy(pkt + 2, &ck, 2);
            if (sendto(st.sock_raw, pkt, sizeof pkt, 0, reinterpret_cast<const sockaddr*>(&addr),
                       sizeof addr) < 0) {
                if (result == NO_DELTA) result = MEASURE_UNREACHABLE;
                goto done;
            }
            seqnext++;
            sent++;
            tryend = now;
            timeadd(tryend, timeval{wmsec / 1000, (wmsec % 1000) * 1000});
        } else {
            tryend = deadline;
        }

        // Once the requests sent so far are answered, the next one goes out without waiting for
        // tryend.
        while (replies < sent) {
            timeval left;
            timesub(left, tryend, now_tv(st));
            if (left.tv_sec < 0) left = timeval{0, 0};
            if (!readable(st.sock_raw, left)) break;
            sockaddr_in src{};
            socklen_t srclen = sizeof src;
            ssize_t len = recvfrom(st.sock_raw, buf, sizeof buf, 0,
                                   reinterpret_cast<sockaddr*>(&src), &srclen);
            if (len < 0) goto done;
            if (len < ssize_t(REQUEST_LEN)) continue;
            size_t hl = size_t(buf[0] & 0x0f) * 4;
            // The timestamps end 20 bytes into the ICMP part; a shorter one is not a reply.
            if (size_t(len) < hl + 20) continue;
            const uint8_t* icmp = buf + hl;
            uint16_t rid, rseq;
            memcpy(&rid, icmp + 4, 2);
            memcpy(&rseq, icmp + 6, 2);
            if (icmp[0] != TS_REPLY || rid != id) continue;
            // Unsigned 16-bit differences keep the window right across the wrap. With base 65530
            // and ten requests sent, seqnext is 4, and a reply numbered 3 gives 9, which is below
            // 10 and accepted.
            if (uint16_t(rseq - base) >= uint16_t(seqnext - base)) continue;
            // Only the host that was asked may answer for its clock.
            if (src.sin_addr.s_addr != addr.sin_addr.s_addr) continue;
            int32_t received = ms_since_midnight(now_tv(st));
            int32_t orig = int32_t(get32(icmp + 8));
            int64_t rtt = int64_t(received) - orig;
            if (rtt < 0) continue; // midnight passed during the round trip
            replies++;
            uint32_t rts = get32(icmp + 12);
            if (rts & 0x80000000u) {
                result = MEASURE_NONSTANDARD;
                goto done;
            }
            result = MEASURE_GOOD;
            // out is the trip there plus the offset, in is the trip back minus it, so half their
            // difference cancels equal delays. With 3 ms each way and a peer 100 ms ahead, out is
            // 103, in is -97 and the delta is 100.
            int64_t out = into_half_day(int64_t(rts) - orig);
            int64_t in = into_half_day(int64_t(received) - int64_t(get32(icmp + 16)));
            if (rtt <= 8) {
                st.measure_delta = int32_t((out - in) / 2);
                goto done;
            }
            // Queues on the way can only lengthen a trip, so the least value of each direction is
            // kept, even when the two come from different replies.
            if (out < min_out) min_out = out;
            if (in < min_in) min_in = in;
            st.measure_delta = int32_t((min_out - min_in) / 2);
        }
        timeval now2 = now_tv(st), left;
        timesub(left, deadline, now2);
        if (left.tv_sec < 0 || replies >= 5) break;
    }

done:
    // One run sends at most ten requests, so the next run's numbers start beyond them and a late
    // reply falls outside its window.
    st.icmp_seqbase = uint16_t(st.icmp_seqbase + 10);
    if (result == MEASURE_GOOD) {
        tprintf(st, "measured delta %4d, %d trials to %-15s %s\n", st.measure_delta, sent,
                dotted(addr.sin_addr.s_addr).c_str(), hname);
    } else {
        if (errno)
            hlog(st, LOG_ERR, "measure %s: %m", hname);
        else
            hlog(st, LOG_ERR, "measure: %s did not respond", hname);
        if (st.trace) {
            tprintf(st, "measure: %s failed after %d trials\n", hname, sent);
            tflush(st);
        }
    }
    return result;
}

} // namespace horolog
