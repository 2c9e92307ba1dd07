// Writing NeXT/Sun .snd files. The header is rewritten after every write, so the file is
// complete between calls.
#include "tvl_internal.h"

namespace {

constexpr int kDataOffset = 28;

int64_t dataBytes(TVLfilehandle file) {
    int frameBytes = file->compression ? file->channelCount : _tvlFileFrameBytes(file);
    return int64_t(file->frameCount) * frameBytes;
}

} // namespace

// Widths between the encodings' sizes are stored in the next whole-byte encoding, which holds
// them exactly; 0 only for what .snd cannot carry at all.
int auEncodingOf(TVLfilehandle file) {
    if (file->compression && file->compression->code == TVL_COMPRESSION_ULAW) return 1;
    if (file->sampleFormat == TVL_SAMPLE_DOUBLE) return 7;
    if (file->sampleFormat == TVL_SAMPLE_FLOAT) return 6;
    if (file->sampleFormat == TVL_SAMPLE_SIGNED && file->sampleWidth >= 1 &&
        file->sampleWidth <= 32)
        return 1 + _tvlSampleBytes(file->sampleWidth);
    return 0;
}

int auWriteHeader(TVLfilehandle file) {
    TvlBytes out;
    out.id(".snd");
    out.be32(uint32_t(file->dataOffset));
    out.be32(uint32_t(dataBytes(file)));
    out.be32(uint32_t(auEncodingOf(file)));
    out.be32(_tvlWholeRate(file->sampleRate));
    out.be32(uint32_t(file->channelCount));
    out.be32(0); // information text, left empty
    return _tvlWriteAt(file->fh, 0, out) ? 0 : -1;
}

int auWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount) {
    TVL_CHECK(file);
    if (file->dataOffset == 0) {
        file->dataOffset = kDataOffset;
        if (auWriteHeader(file) != 0) return 0;
    }
    int written;
    if (file->compression) {
        TVL_CHECK(file->compression->codec);
        TVL_CHECK(file->compression->codec->writeFrames);
        written = file->compression->codec->writeFrames(file, track, samples, frameCount);
    } else {
        written = _tvl_blockWriteFrames(file, track, samples, frameCount);
    }
    auWriteHeader(file);
    return written;
}

int auSyncFile(TVLfilehandle file) {
    // Even a file closed without frames points at where its (empty) data begins.
    if (file->dataOffset == 0) file->dataOffset = kDataOffset;
    return auWriteHeader(file);
}
