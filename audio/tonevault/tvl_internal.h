#pragma once
// What the library's modules share with each other and with its tests, not with callers.
#include "tonevault/tonevault.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// A caller's misuse ends the program in every build (also with NDEBUG), with the message that
// the C library's assert() prints.
[[noreturn]] void _tvlCheckFailed(const char* cond, const char* file, int line, const char* func);
#define TVL_CHECK(cond) ((cond) ? (void)0 : _tvlCheckFailed(#cond, __FILE__, __LINE__, __func__))

void _tvlError(int code);

// Bytes per stored sample and per frame of the file.
// The longest text a counted string (one length byte) holds.
constexpr size_t kTvlMaxCountedString = 255;

inline int _tvlSampleBytes(int width) {
    return (width + 7) / 8;
}
inline int _tvlFileFrameBytes(const FileHandle* file) {
    return _tvlSampleBytes(file->sampleWidth) * file->channelCount;
}
// A rate every format can store: finite, positive and within a 32-bit whole number.
inline bool _tvlRateValid(double rate) {
    return rate >= 1.0 && rate <= 4294967295.0;
}
// The rate as the whole number WAVE and .snd headers hold (truncated); 0 for one out of range.
inline uint32_t _tvlWholeRate(double rate) {
    return _tvlRateValid(rate) ? uint32_t(rate) : 0;
}

// Big- and little-endian fields in header buffers.
inline uint16_t _tvlGetBE16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t _tvlGetBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t _tvlGetLE16(const uint8_t* p) {
    return uint16_t(p[1] << 8 | p[0]);
}
inline uint32_t _tvlGetLE32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Builds a header in memory before it goes to the file in one write.
struct TvlBytes {
    std::vector<uint8_t> b;
    void raw(const void* p, size_t n) {
        size_t at = b.size();
        b.resize(at + n);
        if (n) memcpy(b.data() + at, p, n);
    }
    void id(const char* four) { raw(four, 4); }
    void be16(uint32_t v) {
        uint8_t x[2] = {uint8_t(v >> 8), uint8_t(v)};
        raw(x, 2);
    }
    void be32(uint32_t v) {
        uint8_t x[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        raw(x, 4);
    }
    void le16(uint32_t v) {
        uint8_t x[2] = {uint8_t(v), uint8_t(v >> 8)};
        raw(x, 2);
    }
    void le32(uint32_t v) {
        uint8_t x[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        raw(x, 4);
    }
};
// Writes the bytes at the current position; a short write is error 6.
bool _tvlWriteBytes(VirtualFile* vf, const TvlBytes& bytes);
bool _tvlWriteAt(VirtualFile* vf, int64_t offset, const TvlBytes& bytes);
// Reads exactly n bytes; false at a short read.
bool _tvlReadExact(VirtualFile* vf, void* data, size_t n);

// Chunked formats keep every chunk even: sample data of odd length gets a zero pad byte.
bool _tvlPadSampleData(TVLfilehandle file, int64_t dataBytes);

// Format readers: fill a handle whose format and byte order the opener set. false when the file
// cannot be read (the reason has been reported).
bool _tvl_parseaiff(TVLfilehandle file);
bool _tvl_parsewave(TVLfilehandle file);
bool _tvl_parseau(TVLfilehandle file);

// AIFF and AIFF-C.
bool aiffOpenFileWrite(TVLfilehandle file);
int aiffWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount);
int aiffSyncFile(TVLfilehandle file);
void doubleToExtended80(double value, uint8_t out[10]);
double extended80ToDouble(const uint8_t in[10]);

// WAVE.
int waveWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount);
int waveSyncFile(TVLfilehandle file);

// NeXT/Sun .snd.
int auWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount);
int auWriteHeader(TVLfilehandle file);
int auEncodingOf(TVLfilehandle file);
int auSyncFile(TVLfilehandle file);

// Frame conversion.
int _tvl_blockReadFrames(TVLfilehandle file, int track, void* samples, int frameCount);
int _tvl_blockWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount);
int _tvl_g711_ulawReadFrames(TVLfilehandle file, int track, void* samples, int frameCount);
int _tvl_g711_ulawWriteFrames(TVLfilehandle file, int track, const void* samples, int frameCount);
uint8_t g711LinearToUlaw(int pcm);
int g711UlawToLinear(uint8_t u);
uint8_t g711LinearToAlaw(int pcm);
int g711AlawToLinear(uint8_t a);
uint8_t g711AlawToUlaw(uint8_t a);
uint8_t g711UlawToAlaw(uint8_t u);
int g711SegmentOf(int value, const int* table, int size);

// Counts samples that reached the file as written frames. Only those count, so a header never
// declares samples that a failed write left out.
inline int _tvlFramesWritten(TVLfilehandle file, size_t samples) {
    int written = int(samples / size_t(file->channelCount));
    file->currentFrame += written;
    file->frameCount = std::max(file->frameCount, file->currentFrame);
    return written;
}

// Positions the file at the current frame, each frame taking `frameBytes` in the file; false,
// with error 7 reported, where it cannot.
inline bool _tvlSeekCurrentFrame(TVLfilehandle file, int64_t frameBytes) {
    if (vfSeek(file->fh, int64_t(file->dataOffset) + int64_t(file->currentFrame) * frameBytes,
               0) == 0)
        return true;
    _tvlError(7);
    return false;
}

// Counts samples read as frames and moves the current frame past them.
inline int _tvlFramesRead(TVLfilehandle file, size_t samples) {
    int read = int(samples / size_t(file->channelCount));
    file->currentFrame += read;
    return read;
}

// Moves `wanted` samples in chunks of at most `most`: move(done, chunk) moves one chunk and
// returns how many of its samples it moved. A short chunk ends the transfer with error
// `shortError` (5 for a read, 6 for a write); the result is the samples moved.
template <typename Move>
size_t _tvlMoveChunks(size_t wanted, size_t most, int shortError, Move move) {
    size_t done = 0;
    while (done < wanted) {
        size_t chunk = std::min(wanted - done, most);
        size_t moved = move(done, chunk);
        done += moved;
        if (moved < chunk) {
            _tvlError(shortError);
            break;
        }
    }
    return done;
}

// Lookups shared by the record modules.
MarkerRecord* _tvlFindMarker(TVLfilehandle file, int markid);
LoopRecord* _tvlFindLoop(TVLfilehandle file, int loopid);
InstrumentRecord* _tvlFindInstrument(TVLfilehandle file, int instid);
MiscRecord* _tvlFindMisc(TVLfilehandle file, int miscid);
