// The PCM block writer: the caller's buffer to the file's layout.
#include "pcm.h"
#include "tvl_internal.h"

using namespace tvlpcm;

namespace {

// Reverses the reader's conversion: the caller's order is undone, the unsigned offset added, then
// the file's order applied. The input stays unchanged, so the output must be a separate buffer.
void convertOut(const uint8_t* in, uint8_t* out, size_t n, int width, bool isUnsigned, bool fileBE,
                bool virtBE) {
    if (width <= 8) {
        // Signed -128 is stored as 0 and 0 as 128. For signed files the offset is 0 and the loop
        // is a plain copy.
        const uint8_t offset = isUnsigned ? 128 : 0;
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(in[i] + offset);
        return;
    }
    byOrders(fileBE, virtBE, [&](auto fileBig, auto virtBig) {
        if (width <= 16) {
            const uint16_t offset = isUnsigned ? 0x8000 : 0;
            for (size_t i = 0; i < n; ++i) {
                uint16_t v = load16(in + 2 * i);
                if constexpr (virtBig) v = __builtin_bswap16(v);
                // The offset has to be added between the two swaps, while the value is in native
                // order; on swapped bytes it would change the low byte of the sample. Native
                // 0x0001 becomes 0x8001.
                v = uint16_t(v + offset);
                if constexpr (fileBig) v = __builtin_bswap16(v);
                store16(out + 2 * i, v);
            }
        } else if (width <= 24) {
            // Each sample is stored as four bytes whose last the next sample overwrites (the
            // staging buffer has one to spare).
            for (size_t i = 0; i < n; ++i) {
                uint32_t v = load32(in + 4 * i);
                if constexpr (virtBig) v = __builtin_bswap32(v);
                // For 0x00123456 the big-endian path shifts to 0x12345600 and swaps, which stores
                // 12 34 56 00. The little-endian path stores 56 34 12 00. The fourth byte is the
                // one that gets overwritten.
                store32(out + 3 * i, fileBig ? __builtin_bswap32(v << 8) : v);
            }
        } else {
            const uint32_t offset = isUnsigned ? 0x80000000u : 0;
            for (size_t i = 0; i < n; ++i) {
                uint32_t v = load32(in + 4 * i);
                if constexpr (virtBig) v = __builtin_bswap32(v);
                v += offset;
                if constexpr (fileBig) v = __builtin_bswap32(v);
                store32(out + 4 * i, v);
            }
        }
    });
}

} // namespace

int _tvl_blockWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount) {
    TVL_CHECK(file);
    TVL_CHECK(track == TVL_DEFAULT_TRACK);
    TVL_CHECK(samples);
    TVL_CHECK(frameCount >= 0);
    TVL_CHECK(file->channelCount >= 1);

    if (!prepare(file)) return 0;
    const int width = file->sampleWidth;
    const int format = file->sampleFormat;
    const int bps = _tvlSampleBytes(width);
    const int inBytes = bufferBytes(width);
    const size_t wanted = size_t(frameCount) * size_t(file->channelCount);
    const bool isUnsigned = format == TVL_SAMPLE_UNSIGNED;
    const bool fileBE = file->byteOrder == TVL_BYTEORDER_BIGENDIAN;
    const bool virtBE = file->virtualByteOrder == TVL_BYTEORDER_BIGENDIAN;

    const auto* in = static_cast<const uint8_t*>(samples);
    // The caller's samples are const, so even layouts that match are converted in a separate
    // buffer. It is sized to the smaller of the request and one chunk, and is reused for each
    // chunk.
    std::vector<uint8_t> staging(std::min(wanted, kChunkSamples) * size_t(bps) + 1);
    size_t done = _tvlMoveChunks(wanted, kChunkSamples, 6, [&](size_t at, size_t chunk) {
        convertOut(in + at * size_t(inBytes), staging.data(), chunk, width, isUnsigned, fileBE,
                   virtBE);
        // A sample written in part is not counted, since the byte count is divided down to whole
        // samples.
        return vfWrite(staging.data(), 1, chunk * size_t(bps), file->fh) / size_t(bps);
    });
    // done counts samples over all channels, not frames.
    return _tvlFramesWritten(file, done);
}
