// What clients send the sound server, on up to four connections at once: records of one byte
// (bits 0-1 the connection, bit 2: the mixer runs after it, bit 3: the connection hangs up after
// it), a 16-bit length in the machine's order and that many bytes. The server's own functions
// take the bytes as its poll loop hands them over; nothing listens on a socket.
#include "fuzz_support.h"

#define main soundhost_main
#include "../platform/sound/src/soundhost.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server s;
    for (int i = 0; i < 4; ++i)
        s.conns.push_back(std::make_unique<Conn>());
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t how = data[at];
        const size_t len = std::min<size_t>(data[at + 1] | size_t(data[at + 2]) << 8, size - at - 3);
        const uint8_t* bytes = data + at + 3;
        at += 3 + len;
        Conn& c = *s.conns[how & 3];
        if (!c.closing) {
            c.in.insert(c.in.end(), bytes, bytes + len);
            handle_input(s, c);
        }
        c.out.clear(); // as if the peer read everything
        if (how & 4) {
            // Ten milliseconds of sound are due, as after one tick of the poll loop.
            s.clock_start = Clock::now() - std::chrono::milliseconds(10);
            s.produced = 0;
            run_mixer(s);
        }
        if ((how & 8) || c.closing) s.conns[how & 3] = std::make_unique<Conn>();
    }
    (void)all_info(s);
    return 0;
}
