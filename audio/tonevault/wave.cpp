// Reading RIFF WAVE files with PCM data.
#include "tvl_internal.h"

#include <climits>

namespace {

constexpr int WAVE_FORMAT_PCM = 1;

bool fail(int code) {
    _tvlError(code);
    return false;
}

bool ParseFormat(TVLfilehandle file, VirtualFile* vf, uint32_t size) {
    uint8_t b[16];
    if (size < 16 || !_tvlReadExact(vf, b, 16)) return fail(62);
    // Other tags (the extensible header among them) describe layouts this reader does not know.
    if (_tvlGetLE16(b) != WAVE_FORMAT_PCM) return fail(50);
    int channels = _tvlGetLE16(b + 2);
    uint32_t rate = _tvlGetLE32(b + 4);
    int width = _tvlGetLE16(b + 14);
    if (channels < 1) return fail(15);
    if (width < 1 || width > 32) return fail(17);
    if (!_tvlRateValid(rate)) return fail(14);
    file->channelCount = channels;
    file->sampleRate = rate;
    file->sampleWidth = width;
    file->sampleFormat = width <= 8 ? TVL_SAMPLE_UNSIGNED : TVL_SAMPLE_SIGNED;
    return true;
}

bool ParseData(TVLfilehandle file, VirtualFile* vf, uint32_t size, int64_t fileLength) {
    // The frame size comes from "fmt ", which the format puts first.
    if (file->channelCount == 0) return fail(62);
    int64_t offset = vfTell(vf);
    if (offset > INT_MAX) return fail(56);
    // Streamed files often carry a placeholder size; the data ends where the file does.
    int64_t bytes = std::min<int64_t>(size, fileLength - offset);
    file->dataOffset = int(offset);
    file->trackBytes = int(std::min<int64_t>(bytes, INT_MAX));
    file->frameCount = int(file->trackBytes / _tvlFileFrameBytes(file));
    return true;
}

} // namespace

bool _tvl_parsewave(TVLfilehandle file) {
    VirtualFile* vf = file->fh;
    int64_t fileLength = vfLength(vf);
    uint8_t header[12];
    if (!_tvlReadExact(vf, header, 12)) return fail(62);
    int64_t riffSize = std::min<int64_t>(_tvlGetLE32(header + 4), fileLength - 8);
    bool haveData = false;
    int64_t count = 4;
    while (count < riffSize) {
        if (vfSeek(vf, count + 8, 0) != 0) return fail(7);
        uint8_t chunk[8];
        if (!_tvlReadExact(vf, chunk, 8)) break;
        uint32_t size = _tvlGetLE32(chunk + 4);
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (!ParseFormat(file, vf, size)) return false;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!ParseData(file, vf, size, fileLength)) return false;
            haveData = true;
        }
        count += 8 + int64_t(size);
        if (count % 2) ++count;
    }
    if (file->channelCount == 0 || !haveData) return fail(62);
    return true;
}
