#pragma once
// Sample loads and stores shared by the block reader and writer.
#include <cstdint>
#include <cstring>

namespace tvlpcm {

// The reader and writer move samples through a staging buffer of this many samples at a time.
constexpr size_t kChunkSamples = 16384;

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
inline void store16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
inline void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Bytes a sample of this width takes in a caller's buffer.
inline int bufferBytes(int width) { return width <= 8 ? 1 : width <= 16 ? 2 : 4; }

} // namespace tvlpcm
