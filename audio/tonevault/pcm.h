#pragma once
// What the block reader and writer share: sample loads and stores, and their preparation.
#include "tvl_internal.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tvlpcm {

// The reader and writer move samples through a staging buffer of this many samples at a time;
// large, because each chunk costs a system call.
constexpr size_t kChunkSamples = size_t(1) << 20;

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void store16(uint8_t* p, uint16_t v) {
    memcpy(p, &v, 2);
}
inline void store32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}

// Bytes a sample of this width takes in a caller's buffer.
inline int bufferBytes(int width) {
    return width <= 8 ? 1 : width <= 16 ? 2 : 4;
}

// Calls f with the file's and the buffer's byte order as compile-time flags, so that the
// per-sample loops carry no branches and the compiler can vectorise them.
template <typename F> inline void byOrders(bool fileBE, bool virtBE, F f) {
    using T = std::true_type;
    using N = std::false_type;
    if (fileBE)
        virtBE ? f(T{}, T{}) : f(T{}, N{});
    else
        virtBE ? f(N{}, T{}) : f(N{}, N{});
}

// Positions the file at the current frame and checks that the format is one the block routines
// convert; false when there is nothing to move (errors 7 and 22 are reported).
inline bool prepare(TVLfilehandle file) {
    if (!_tvlSeekCurrentFrame(file, _tvlFileFrameBytes(file))) return false;
    const int width = file->sampleWidth, format = file->sampleFormat;
    if (width < 1 || width > 32) return false;
    if ((format != TVL_SAMPLE_SIGNED && format != TVL_SAMPLE_UNSIGNED) ||
        (width > 16 && width <= 24 && format != TVL_SAMPLE_SIGNED)) {
        _tvlError(22);
        return false;
    }
    return true;
}

} // namespace tvlpcm
