// Reading NeXT/Sun .snd files.
#include "tvl_internal.h"

#include <climits>

namespace {

bool fail(int code) {
    _tvlError(code);
    return false;
}

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

} // namespace

// Every header field is checked before the handle is touched, so a header that is refused leaves
// its format fields as they were. Each refusal goes through fail, which posts the code and gives
// the false returned here.
bool _tvl_parseau(TVLfilehandle file) {
    VirtualFile* vf = file->fh;
    int64_t fileLength = vfLength(vf);
    uint8_t h[24];
    if (!_tvlReadExact(vf, h, 24) || memcmp(h, ".snd", 4) != 0) return fail(62);
    uint32_t offset = _tvlGetBE32(h + 4);
    uint32_t size = _tvlGetBE32(h + 8);
    uint32_t encoding = _tvlGetBE32(h + 12);
    uint32_t rate = _tvlGetBE32(h + 16);
    uint32_t channels = _tvlGetBE32(h + 20);

    static const struct {
        int format, width;
    } encodings[8] = {{0, 0},
                      {TVL_SAMPLE_SIGNED, 16},
                      {TVL_SAMPLE_SIGNED, 8},
                      {TVL_SAMPLE_SIGNED, 16},
                      {TVL_SAMPLE_SIGNED, 24},
                      {TVL_SAMPLE_SIGNED, 32},
                      {TVL_SAMPLE_FLOAT, 32},
                      {TVL_SAMPLE_DOUBLE, 64}};
    // The encoding indexes the table directly, with entry 0 as a filler, so this range check must
    // come before the lookups below.
    if (encoding < 1 || encoding > 7) return fail(50);
    if (channels < 1 || channels > 0xFFFF) return fail(15);
    if (!_tvlRateValid(rate)) return fail(14);
    // Data may not start inside the 24 bytes just read. An offset equal to the file length passes
    // and gives a file of zero frames; a larger one would make the remaining length below
    // negative.
    if (offset < 24 || int64_t(offset) > fileLength) return fail(56);

    file->sampleFormat = encodings[encoding].format;
    file->sampleWidth = encodings[encoding].width;
    file->compression = encoding == 1 ? &tvlUlawCompression : nullptr;
    file->sampleRate = rate;
    file->channelCount = int(channels);
    file->dataOffset = int(offset);
    // "Unknown size" (and any size past the end) reads the data to the end of the file.
    int64_t bytes =
        size == kUnknownSize ? fileLength - offset : std::min<int64_t>(size, fileLength - offset);
    file->trackBytes = int(std::min<int64_t>(bytes, INT_MAX));
    // u-law takes one byte per sample in the file although sampleWidth says 16. In stereo that is
    // 2 bytes a frame, so 1001 data bytes give 500 frames and the odd byte is left out.
    int frameBytes = file->compression ? file->channelCount : _tvlFileFrameBytes(file);
    file->frameCount = file->trackBytes / frameBytes;
    return true;
}
