// The PCM block reader: file layout (width, signedness, byte order) to the caller's buffer.
#include "pcm.h"
#include "tvl_internal.h"

using namespace tvlpcm;

namespace {

// Samples pass through native little-endian form: file order is undone first, the unsigned offset
// removed next, and the caller's order applied last. byOrders hands both orders over as
// compile-time constants, so the loops carry no test for them.
void convertIn(const uint8_t* in, uint8_t* out, size_t n, int width, bool isUnsigned, bool fileBE,
               bool virtBE) {
    if (width <= 8) {
        // Single bytes have no order to swap. Moving the midpoint from 128 to 0 maps 0 to -128,
        // 128 to 0 and 255 to 127.
        if (isUnsigned)
            for (size_t i = 0; i < n; ++i)
                out[i] = uint8_t(in[i] - 128);
        else if (in != out)
            memcpy(out, in, n);
        return;
    }
    byOrders(fileBE, virtBE, [&](auto fileBig, auto virtBig) {
        if (width <= 16) {
            const uint16_t offset = isUnsigned ? 0x8000 : 0;
            for (size_t i = 0; i < n; ++i) {
                uint16_t v = load16(in + 2 * i);
                if constexpr (fileBig) v = __builtin_bswap16(v);
                v = uint16_t(v - offset);
                if constexpr (virtBig) v = __builtin_bswap16(v);
                store16(out + 2 * i, v);
            }
        } else if (width <= 24) {
            // Four bytes are loaded per sample (the staging buffer has one to spare) and the
            // sample's three moved to the top, from where the shift extends the sign.
            for (size_t i = 0; i < n; ++i) {
                uint32_t w = load32(in + 3 * i);
                // Big-endian bytes 12 34 56 followed by a stray byte swap to 0x123456xx, and the
                // mask clears the stray one. The shift then gives 0x00123456, while FF FF FE
                // becomes 0xFFFFFFFE, which is -2.
                uint32_t top = fileBig ? __builtin_bswap32(w) & 0xFFFFFF00u : w << 8;
                uint32_t v = uint32_t(int32_t(top) >> 8);
                if constexpr (virtBig) v = __builtin_bswap32(v);
                store32(out + 4 * i, v);
            }
        } else {
            const uint32_t offset = isUnsigned ? 0x80000000u : 0;
            for (size_t i = 0; i < n; ++i) {
                uint32_t v = load32(in + 4 * i);
                if constexpr (fileBig) v = __builtin_bswap32(v);
                // The subtraction wraps modulo 2^32, so file value 0 becomes 0x80000000, the most
                // negative sample.
                v -= offset;
                if constexpr (virtBig) v = __builtin_bswap32(v);
                store32(out + 4 * i, v);
            }
        }
    });
}

} // namespace

int _tvl_blockReadFrames(TVLfilehandle file, int track, void* samples, int frameCount) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    TVL_CHECK(samples);
    TVL_CHECK(frameCount >= 0);
    TVL_CHECK(file->channelCount >= 1);
    // Keeps the count of remaining frames below from going negative; at the end of the track it is
    // 0 and nothing is read.
    TVL_CHECK(file->currentFrame <= file->frameCount);

    if (!prepare(file)) return 0;
    const int width = file->sampleWidth;
    const int format = file->sampleFormat;
    const int bps = _tvlSampleBytes(width);
    const int outBytes = bufferBytes(width);
    int frames = std::min(frameCount, file->frameCount - file->currentFrame);
    const size_t wanted = size_t(frames) * size_t(file->channelCount);
    const bool isUnsigned = format == TVL_SAMPLE_UNSIGNED;
    const bool fileBE = file->byteOrder == TVL_BYTEORDER_BIGENDIAN;
    const bool virtBE = file->virtualByteOrder == TVL_BYTEORDER_BIGENDIAN;

    auto* out = static_cast<uint8_t*>(samples);
    std::vector<uint8_t> staging;
    // Needed for 24-bit samples, which take 3 bytes in the file and 4 in the buffer. The spare
    // byte lets the last sample be loaded as four bytes without running past the end.
    if (bps != outBytes) staging.resize(kChunkSamples * size_t(bps) + 1);
    size_t done = _tvlMoveChunks(wanted, kChunkSamples, 5, [&](size_t at, size_t chunk) {
        uint8_t* dest = out + at * size_t(outBytes);
        // Where the file's sample size equals the buffer's, the bytes land in place.
        uint8_t* in = staging.empty() ? dest : staging.data();
        // Asking for items of one byte makes the result a byte count; the division then drops a
        // sample cut off by a short read.
        size_t got = vfRead(in, 1, chunk * size_t(bps), file->fh) / size_t(bps);
        // Input and output may be the same memory here. That works because each sample is loaded
        // whole before it is stored back to the same place.
        convertIn(in, dest, got, width, isUnsigned, fileBE, virtBE);
        return got;
    });
    return _tvlFramesRead(file, done);
}
