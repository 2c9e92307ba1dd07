// Writing RIFF WAVE files.
#include "tvl_internal.h"

namespace {

// Writes a 44-byte header ahead of the samples and completes its sizes when the file is synced.
// The first write of frames, or a sync without one, puts the header out; a nonzero dataOffset then
// marks it as done. The sizes written at first are provisional, and waveSyncFile replaces them
// once the sample data has been padded to an even length.
bool WriteFormat(TVLfilehandle file) {
    uint32_t blockAlign = uint32_t(_tvlFileFrameBytes(file));
    uint32_t rate = _tvlWholeRate(file->sampleRate);
    TvlBytes out;
    out.id("RIFF");
    out.le32(0);
    out.id("WAVE");
    out.id("fmt ");
    out.le32(16);
    out.le16(1);
    out.le16(uint16_t(file->channelCount));
    out.le32(rate);
    out.le32(uint32_t(uint64_t(rate) * blockAlign));
    out.le16(uint16_t(blockAlign));
    out.le16(uint16_t(file->sampleWidth));
    return _tvlWriteAt(file->fh, 0, out);
}

bool writeHeaders(TVLfilehandle file) {
    if (file->dataOffset != 0) return true;
    if (!WriteFormat(file)) return false;
    TvlBytes out;
    out.id("data");
    out.le32(uint32_t(int64_t(file->frameCount) * _tvlFileFrameBytes(file)));
    if (!_tvlWriteBytes(file->fh, out)) return false;
    // 36 bytes of RIFF and format data plus 8 for this chunk's header. Set only after both writes
    // succeed, so a failed header is tried again.
    file->dataOffset = 44;
    return true;
}

int WriteData(TVLfilehandle file, int track, const void* samples, int frameCount) {
    if (!writeHeaders(file)) return 0;
    return _tvl_blockWriteFrames(file, track, samples, frameCount);
}

} // namespace

int waveWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount) {
    TVL_CHECK(file);
    return WriteData(file, track, samples, frameCount);
}

int waveSyncFile(TVLfilehandle file) {
    // A file closed without frames still gets its header, so it stays a readable WAVE file.
    if (!writeHeaders(file)) return -1;
    VirtualFile* vf = file->fh;
    int64_t dataBytes = int64_t(file->frameCount) * _tvlFileFrameBytes(file);
    // Padding comes before vfLength so that the RIFF size includes the pad byte while the data
    // size does not: 5 data bytes make a 50-byte file with sizes 42 and 5.
    bool ok = _tvlPadSampleData(file, dataBytes);
    TvlBytes dataSize, riffSize;
    dataSize.le32(uint32_t(dataBytes));
    riffSize.le32(uint32_t(vfLength(vf) - 8));
    ok = ok && _tvlWriteAt(vf, file->dataOffset - 4, dataSize) && _tvlWriteAt(vf, 4, riffSize);
    return ok ? 0 : -1;
}
