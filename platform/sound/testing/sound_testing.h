#pragma once
// Test helpers for programs that talk to soundhost.
#include <cstdint>
#include <cstring>
#include <vector>

namespace sound_testing {

// `frames` 16-bit stereo frames that all hold the same left and right values.
inline std::vector<uint8_t> tone(int frames, int16_t left, int16_t right) {
    std::vector<uint8_t> out(size_t(frames) * 4);
    for (int i = 0; i < frames; i++) {
        std::memcpy(&out[size_t(i) * 4], &left, 2);
        std::memcpy(&out[size_t(i) * 4 + 2], &right, 2);
    }
    return out;
}

} // namespace sound_testing
