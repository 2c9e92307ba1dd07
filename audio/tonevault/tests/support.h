/*
 * Lets tests write audio files into memory and compare the errors the library reports. An ErrorLog
 * takes over the global error handler until its destructor restores the previous one, so nested
 * logs must end in the reverse order of their creation. writeToMemory puts a FileShape into a
 * setup, opens, writes and closes a handle, and returns the bytes, which tests reopen or pick
 * apart with the small readers. A setup passed in is changed and stays the caller's to free.
 */
#pragma once
// Helpers of the library's tests: writing files into memory and catching reported errors.
#include "memfile.h"
#include "tvl_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Collects the codes the library reports while it is alive, instead of printing them.
class ErrorLog {
  public:
    ErrorLog() {
        codes().clear();
        previous_ =
            tvlInstallErrorHandler([](long code, const char*) { codes().push_back(int(code)); });
    }
    ~ErrorLog() { tvlInstallErrorHandler(previous_); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;
    // Static because the handler is a plain function pointer: its lambda can capture no object, so
    // all logs share this list and a new one empties it.
    static std::vector<int>& codes() {
        static std::vector<int> list;
        return list;
    }
    bool saw(int code) const {
        for (int c : codes())
            if (c == code) return true;
        return false;
    }

  private:
    TVLerrfunc previous_;
};

struct FileShape {
    int format = TVL_FILE_AIFF;
    int channels = 2;
    int width = 16;
    int sampleFormat = TVL_SAMPLE_SIGNED;
    double rate = 44100.0;
};

// Writes frames (in the caller's buffer layout) through a write handle into memory.
inline std::vector<uint8_t> writeToMemory(const FileShape& shape, const void* samples, int frames,
                                          TVLfilesetup setup = nullptr) {
    bool own = !setup;
    if (own) setup = tvlCreateFileSetup();
    tvlInitFileFormat(setup, shape.format);
    tvlInitChannels(setup, TVL_DEFAULT_TRACK, shape.channels);
    tvlInitSampleFormat(setup, TVL_DEFAULT_TRACK, shape.sampleFormat, shape.width);
    tvlInitRate(setup, TVL_DEFAULT_TRACK, shape.rate);
    auto mem = std::make_shared<MemoryBytes>();
    TVLfilehandle file = tvlOpenStream(memOpen(mem), "w", setup);
    if (own) tvlFreeFileSetup(setup);
    EXPECT_NE(file, nullptr);
    if (!file) return {};
    if (frames > 0) {
        EXPECT_EQ(tvlWriteFrames(file, TVL_DEFAULT_TRACK, samples, frames), frames);
    }
    EXPECT_EQ(tvlCloseFile(file), 0);
    return mem->data;
}

// A ramp that depends on the arguments alone: frame 0 gives -32768 and -27765 in the first two
// channels, and at frame 68 the first one wraps (68 * 977 = 66436, 900 past 65536) to -31868.
inline std::vector<int16_t> sine16(int frames, int channels) {
    std::vector<int16_t> s(size_t(frames) * size_t(channels));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s[size_t(f * channels + c)] = int16_t(((f * 977 + c * 5003) % 65536) - 32768);
    return s;
}

inline uint32_t be32At(const std::vector<uint8_t>& b, size_t at) {
    return _tvlGetBE32(&b[at]);
}
inline uint32_t le32At(const std::vector<uint8_t>& b, size_t at) {
    return _tvlGetLE32(&b[at]);
}
inline std::string idAt(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(&b[at]), 4);
}
