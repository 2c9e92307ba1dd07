// The Internet checksum of ICMP packets.
#include "horolog.h"

namespace horolog {

uint16_t inetcksum(const void* buf, size_t len) {
    const auto* p = static_cast<const uint8_t*>(buf);
    uint32_t sum = 0;
    // Sum 16-bit words as they lie in memory, so the result can be stored back unswapped.
    for (; len > 1; p += 2, len -= 2) {
        uint16_t w;
        __builtin_memcpy(&w, p, 2);
        sum += w;
    }
    if (len == 1) {
        uint16_t w = 0;
        __builtin_memcpy(&w, p, 1);
        sum += w;
    }
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

} // namespace horolog
