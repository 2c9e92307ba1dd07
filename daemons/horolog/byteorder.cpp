// Network byte order of the time messages: the sequence number always, the carried time only for
// the types that carry one.
#include "horolog.h"

#include <arpa/inet.h>

namespace horolog {

namespace {
bool carries_time(uint8_t type) {
    return type == TSP_ADJTIME || type == TSP_SETTIME || type == TSP_SETDATE ||
           type == TSP_SETDATEREQ;
}
} // namespace

void tonetorder(TimeMessage& m) {
    m.tsp_seq = htons(m.tsp_seq);
    if (carries_time(m.tsp_type)) {
        m.tsp_u.tspu_time.tv_sec = int32_t(htonl(uint32_t(m.tsp_u.tspu_time.tv_sec)));
        m.tsp_u.tspu_time.tv_usec = int32_t(htonl(uint32_t(m.tsp_u.tspu_time.tv_usec)));
    }
}

void tohostorder(TimeMessage& m) {
    m.tsp_seq = ntohs(m.tsp_seq);
    if (carries_time(m.tsp_type)) {
        m.tsp_u.tspu_time.tv_sec = int32_t(ntohl(uint32_t(m.tsp_u.tspu_time.tv_sec)));
        m.tsp_u.tspu_time.tv_usec = int32_t(ntohl(uint32_t(m.tsp_u.tspu_time.tv_usec)));
    }
}

} // namespace horolog
