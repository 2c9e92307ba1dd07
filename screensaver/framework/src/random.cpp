/*
 * Produces pseudo-random numbers by adding two words of a 55-word ring that lie a fixed distance
 * apart, and also offers a microsecond sleep. All callers share one ring without locking, and
 * seeding stirs it instead of replacing it.
 */
#include "ssframework/random.h"

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kRingSize = 55;
constexpr int kLag = 20;

// Any fixed table of arbitrary words serves: the shell always seeds before a display runs.
struct RandomState {
    uint32_t ring[kRingSize] = {
        0x6c8e9cf5, 0x15c4b1f0, 0x8a3b2d17, 0x47e1f9a2, 0xd2057c6e, 0x3f98a451, 0xb46e0d3c,
        0x5a17e8c9, 0xe923f60b, 0x0c7d4b96, 0x71b6c2e4, 0x9e0f3a58, 0x26d8715f, 0xc3a9e40d,
        0x584cbb72, 0xfa1e6093, 0x13b7d5ac, 0x8d62f1e8, 0x4e09a837, 0xb7f3c6d1, 0x2a5e917c,
        0xd18b04ef, 0x67c23a5b, 0x0fe4d789, 0x94a1562e, 0x3bd7e0c4, 0xc65f8b13, 0x78210fda,
        0xe3b94c67, 0x1d6ea2b5, 0xa0f73e48, 0x5c38d19f, 0xf4825b0a, 0x29cf6e73, 0x8e14a9d6,
        0x43e70c21, 0xba5d3f8e, 0x06a9c457, 0x7d3e12bc, 0xd9f68a05, 0x32b4e7d9, 0xcf0a5164,
        0x61d72ea3, 0x9b4ec83f, 0x1872b5f0, 0xe5c19d2a, 0x4aa3067d, 0xb03fe9c8, 0x2de85a14,
        0x8742c1bb, 0xfc1b7346, 0x39605fe2, 0xa6d4280f, 0x5eb9d47a, 0xc8274b91};
    int write_index = 0;
    int lag_index = kLag;
};

RandomState& state() {
    static RandomState s;
    return s;
}

} // namespace

uint32_t random_u32() {
    RandomState& s = state();
    // Unsigned addition wraps modulo 2^32. With the indices at 0 and 20, word 0 becomes the sum of
    // words 0 and 20, and both indices then step on.
    uint32_t value = s.ring[s.write_index] + s.ring[s.lag_index];
    s.ring[s.write_index] = value;
    if (++s.write_index >= kRingSize) s.write_index = 0;
    if (++s.lag_index >= kRingSize) s.lag_index = 0;
    return value;
}

int rnd(int n) {
    return n > 0 ? static_cast<int>(random_u32() % static_cast<unsigned>(n)) : 0;
}

// A seed of 0 means one made from the clock and process id. Other seeds repeat a sequence only
// from the same ring state, because they are added to it.
void seed_random(uint32_t seed) {
    if (seed == 0) {
        timeval now{};
        gettimeofday(&now, nullptr);
        seed = 999u * static_cast<uint32_t>(now.tv_sec) +
               1001u * static_cast<uint32_t>(now.tv_usec) + 1003u * static_cast<uint32_t>(getpid());
    }
    RandomState& s = state();
    s.ring[0] += seed;
    for (int i = 1; i < kRingSize; i++) {
        // Each word depends on the one just changed, so the seed spreads through the whole ring.
        seed = 1001u * s.ring[i - 1] + 999u * seed;
        s.ring[i] += seed;
    }
    s.write_index = static_cast<int>(s.ring[0] % kRingSize);
    // The two indices keep their distance of 20 around the ring: a write index of 40 gives a lag
    // index of 5.
    s.lag_index = (s.write_index + kLag) % kRingSize;
}

void sleep_microseconds(unsigned long microseconds) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(microseconds / 1000000);
    // The microsecond field must stay below one million, so 2500000 is split into 2 seconds and
    // 500000 microseconds.
    timeout.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    select(0, nullptr, nullptr, nullptr, &timeout);
}
