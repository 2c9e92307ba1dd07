// G.711 u-law (and A-law) sample coding, and the u-law codec of the compression record.
#include "tvl_internal.h"

namespace {

// Converts between 16-bit linear samples and one-byte logarithmic codes, and moves u-law frames
// between a file and the caller's 16-bit buffers. Both encoders look up a segment in a table of
// inclusive upper ends, then pack sign, segment and four bits of the value into the byte. Reading
// and writing share one order: check the call, seek to the current frame, convert chunk by chunk
// through a stack buffer, and hand the number of samples moved to a helper for the result.
constexpr int kSegmentEnds[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
constexpr int kBias = 132;
// A-law works on 13-bit magnitudes.
constexpr int kAlawSegmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

} // namespace

// A value above every end gives size itself, which the encoders take as the signal to clip to the
// largest code.
int g711SegmentOf(int value, const int* table, int size) {
    for (int i = 0; i < size; ++i)
        if (value <= table[i]) return i;
    return size;
}

uint8_t g711LinearToUlaw(int pcm) {
    int mask;
    if (pcm < 0) {
        pcm = kBias - pcm;
        mask = 0x7F;
    } else {
        pcm += kBias;
        mask = 0xFF;
    }
    int seg = g711SegmentOf(pcm, kSegmentEnds, 8);
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    // For 1000 the biased value is 1132, in segment 3; 1132 >> 6 is 17, whose low four bits are 1,
    // so 0x31 ^ 0xFF gives 0xCE. Decoding 0xCE gives 988.
    return uint8_t(((seg << 4) | ((pcm >> (seg + 3)) & 0x0F)) ^ mask);
}

int g711UlawToLinear(uint8_t u) {
    int inv = ~u & 0xFF;
    int t = (((inv & 0x0F) << 3) + kBias) << ((inv & 0x70) >> 4);
    return (u & 0x80) ? t - kBias : kBias - t;
}

uint8_t g711LinearToAlaw(int pcm) {
    int mask;
    pcm >>= 3;
    if (pcm >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        // The extra -1 maps -1 to 0 and -4096 to 4095, so the lowest 16-bit sample still fits the
        // last segment.
        pcm = -pcm - 1;
    }
    int seg = g711SegmentOf(pcm, kAlawSegmentEnds, 8);
    if (seg >= 8) return uint8_t(0x7F ^ mask);
    int aval = seg << 4;
    // Segments 0 and 1 have the same step, hence the same shift by 1.
    aval |= seg < 2 ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
    return uint8_t(aval ^ mask);
}

int g711AlawToLinear(uint8_t a) {
    a ^= 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a & 0x70) >> 4;
    if (seg == 0)
        t += 8;
    else
        t = (t + 0x108) << (seg - 1);
    return (a & 0x80) ? t : -t;
}

uint8_t g711AlawToUlaw(uint8_t a) {
    return g711LinearToUlaw(g711AlawToLinear(a));
}
uint8_t g711UlawToAlaw(uint8_t u) {
    return g711LinearToAlaw(g711UlawToLinear(u));
}

namespace {

void checkCodecCall(TVLfilehandle file, int track, const void* samples, int frameCount) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    TVL_CHECK(samples);
    TVL_CHECK(frameCount >= 0);
    TVL_CHECK(file->sampleWidth == 16);
    TVL_CHECK(file->channelCount >= 1);
}

// A u-law sample is one byte in the file.
bool seekUlawFrame(TVLfilehandle file) {
    return _tvlSeekCurrentFrame(file, file->channelCount);
}

constexpr size_t kChunk = 16384;

} // namespace

int _tvl_g711_ulawReadFrames(TVLfilehandle file, int track, void* samples, int frameCount) {
    checkCodecCall(file, track, samples, frameCount);
    TVL_CHECK(file->currentFrame <= file->frameCount);
    if (!seekUlawFrame(file)) return 0;
    // The check on currentFrame keeps this difference from going negative and turning into a huge
    // size_t below.
    int frames = std::min(frameCount, file->frameCount - file->currentFrame);
    const size_t wanted = size_t(frames) * size_t(file->channelCount);
    const bool virtBE = file->virtualByteOrder == TVL_BYTEORDER_BIGENDIAN;
    auto* out = static_cast<uint8_t*>(samples);
    uint8_t bytes[kChunk];
    size_t done = _tvlMoveChunks(wanted, kChunk, 5, [&](size_t at, size_t chunk) {
        size_t got = vfRead(bytes, 1, chunk, file->fh);
        for (size_t i = 0; i < got; ++i) {
            uint16_t v = uint16_t(g711UlawToLinear(bytes[i]));
            if (virtBE) v = swap16(v);
            // Here at and i count samples, so the byte offset is doubled; memcpy puts no alignment
            // demand on the caller's buffer.
            memcpy(out + 2 * (at + i), &v, 2);
        }
        return got;
    });
    return _tvlFramesRead(file, done);
}

int _tvl_g711_ulawWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount) {
    checkCodecCall(file, track, samples, frameCount);
    if (!seekUlawFrame(file)) return 0;
    const size_t wanted = size_t(frameCount) * size_t(file->channelCount);
    const bool virtBE = file->virtualByteOrder == TVL_BYTEORDER_BIGENDIAN;
    const auto* in = static_cast<const uint8_t*>(samples);
    uint8_t bytes[kChunk];
    size_t done = _tvlMoveChunks(wanted, kChunk, 6, [&](size_t at, size_t chunk) {
        for (size_t i = 0; i < chunk; ++i) {
            uint16_t v;
            memcpy(&v, in + 2 * (at + i), 2);
            if (virtBE) v = swap16(v);
            // The cast brings the sign back: 0xFFFF must encode as -1, not be clipped as 65535.
            bytes[i] = g711LinearToUlaw(int16_t(v));
        }
        return vfWrite(bytes, 1, chunk, file->fh);
    });
    return _tvlFramesWritten(file, done);
}
