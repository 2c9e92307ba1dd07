// tonecast: converts an audio file to another format with the Tonevault library and describes
// both files.
#include "tonevault/tonevault.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <algorithm>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// Set by the error handler, so that a failed open the library already explained is not
// explained twice.
bool libraryReported = false;

// Notes that a message went out and passes it on to the library's own printer, so the wording
// stays the library's.
void reportError(long code, const char* message) {
    libraryReported = true;
    tvlPrintError(code, message);
}

[[noreturn]] void showUsage() {
    fprintf(stderr, "usage: tonecast infile outfile [ options ... ] [ output keywords ... ]\n");
    exit(-1);
}

// The format must hold exactly one %s, because the word is the only argument passed on.
[[noreturn]] void fatal(const char* format, const char* word) {
    fprintf(stderr, format, word);
    exit(-1);
}

// Clears the flag before the open, so an earlier report cannot hide a new failure. If the library
// refuses the file without calling the handler, the text for error 13 is printed with the path.
// The caller still has to check for null.
TVLfilehandle openOrReport(const char* path, const char* mode, TVLfilesetup setup) {
    libraryReported = false;
    TVLfilehandle file = tvlOpenPath(path, mode, setup);
    if (!file && !libraryReported) fprintf(stderr, "tonecast: %s: %s\n", path, tvlErrorText(13));
    return file;
}

const char* formatName(int format) {
    switch (format) {
    case TVL_FILE_AIFFC:
        return "Audio Interchange File Format AIFF-C (aifc)";
    case TVL_FILE_AIFF:
        return "Audio Interchange File Format (aiff)";
    case TVL_FILE_NEXTSND:
        return "NeXT .snd/Sun .au Format (next)";
    case TVL_FILE_WAVE:
        return "MS RIFF WAVE Format (wave)";
    default:
        return "Unknown file";
    }
}

// Room for all the samples of a file. Whole files are large: mapped memory in huge pages where the
// system allows them keeps the cost of first touching it small.
class SampleBuffer {
  public:
    // mmap refuses a length of zero, so an empty file gets one byte and is not taken for a failed
    // allocation.
    explicit SampleBuffer(size_t size) : size_(size ? size : 1) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // data_ stays null, which is how the caller learns of the failure; the destructor then
        // unmaps nothing.
        if (p == MAP_FAILED) return;
        data_ = static_cast<uint8_t*>(p);
        // Only a hint, so its result is ignored: without huge pages the mapping works the same.
        madvise(p, size_, MADV_HUGEPAGE);
    }
    ~SampleBuffer() {
        if (data_) munmap(data_, size_);
    }
    // A copy would unmap the same memory a second time.
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;
    uint8_t* data() const { return data_; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_;
};

// 262144 frames, which is 1 MiB of 16-bit stereo.
constexpr int kSliceFrames = 1 << 18;

// Compares device and inode, so a link or another spelling of the path is recognized. If either
// file does not exist, as with a new output, the answer is false.
bool sameFile(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

// The text of the first copyright record; empty when there is none or it holds nothing.
std::string findCopyright(TVLfilehandle file) {
    // The first call, with a null array, only asks for the number of ids; the second fills an
    // array of that size.
    int count = tvlGetMiscIDs(file, nullptr);
    if (count <= 0) return {};
    std::unique_ptr<int[]> ids(new int[size_t(count)]);
    tvlGetMiscIDs(file, ids.get());
    for (int i = 0; i < count; ++i) {
        if (tvlGetMiscType(file, ids[i]) != TVL_MISC_COPYRIGHT) continue;
        int size = tvlGetMiscSize(file, ids[i]);
        if (size <= 0) return {};
        std::string text(size_t(size), '\0');
        tvlSeekMisc(file, ids[i], 0);
        if (tvlReadMisc(file, ids[i], text.data(), size) != 1) return {};
        // Stops at the first zero byte, so a stored terminator or padding is not part of the text:
        // 9 bytes holding "(c) 2026" and a zero give 8 characters.
        text.resize(strnlen(text.c_str(), text.size()));
        return text;
    }
    return {};
}

// Opens the file afresh, so the description comes from what is on disk. A file that cannot be
// opened produces no description and does not change the exit status.
void describeFile(const char* path) {
    TVLfilehandle file = tvlOpenPath(path, "r", nullptr);
    if (!file) return;
    const int track = TVL_DEFAULT_TRACK;
    int sampleFormat = 0, sampleWidth = 0;
    tvlGetSampleFormat(file, track, &sampleFormat, &sampleWidth);
    const char* order =
        tvlGetByteOrder(file, track) == TVL_BYTEORDER_BIGENDIAN ? "big endian" : "little endian";
    int channels = tvlGetChannels(file, track);
    long frames = tvlGetTotalFrames(file, track);
    double rate = tvlGetRate(file, track);
    long offset = tvlGetDataOffset(file, track);

    printf("File Name      %s\n", path);
    printf("File Format    %s\n", formatName(tvlGetFileFormat(file, nullptr)));
    printf("Data Format    ");
    switch (sampleFormat) {
    case TVL_SAMPLE_SIGNED:
        printf("%d-bit integer (2's complement, %s)\n", sampleWidth, order);
        break;
    case TVL_SAMPLE_UNSIGNED:
        printf("%d-bit integer (unsigned, %s)\n", sampleWidth, order);
        break;
    case TVL_SAMPLE_FLOAT:
    case TVL_SAMPLE_DOUBLE:
        printf("%d-bit floating point (%s)\n", sampleWidth, order);
        break;
    default:
        printf("\n");
        break;
    }
    printf("Audio Data     %ld bytes begins at offset %ld (%lx hex)\n",
           long(tvlGetTrackBytes(file, track)), offset, offset);
    printf("               %d channel%s, %ld frames\n", channels, channels < 2 ? "" : "s", frames);
    printf("Sampling Rate  %.2f Hz\n", rate);
    // A rate of zero or less prints 0.00 instead of dividing by it.
    printf("Duration       %.2f seconds\n", rate > 0 ? double(frames) / rate : 0.0);
    std::string copyright = findCopyright(file);
    if (!copyright.empty()) printf("Copyright      %s\n", copyright.c_str());
    tvlCloseFile(file);
}

int runConversion(int argc, char** argv) {
    if (argc < 3) showUsage();
    int outFormat = 0; // 0: the input's own format
    // Words other than "format" are skipped, and a later format replaces an earlier one. The value
    // is consumed with its keyword, so "format format" reports an unknown format named format.
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "format") != 0) continue;
        if (i + 1 >= argc) showUsage();
        const char* word = argv[++i];
        if (strcmp(word, "aiff") == 0)
            outFormat = TVL_FILE_AIFF;
        else if (strcmp(word, "aifc") == 0)
            outFormat = TVL_FILE_AIFFC;
        else if (strcmp(word, "wave") == 0)
            outFormat = TVL_FILE_WAVE;
        else if (strcmp(word, "next") == 0)
            outFormat = TVL_FILE_NEXTSND;
        else
            fatal("tonecast: Unknown format %s.\n", word);
    }
    tvlInstallErrorHandler(reportError);

    const char* inPath = argv[1];
    const char* outPath = argv[2];
    TVLfilehandle in = openOrReport(inPath, "r", nullptr);
    if (!in) exit(-1);
    const int track = TVL_DEFAULT_TRACK;
    int frames = tvlGetTotalFrames(in, track);
    int frameSize = tvlGetFrameSize(in, track, 1);
    int channels = tvlGetChannels(in, track);
    int sampleFormat = 0, sampleWidth = 0;
    tvlGetSampleFormat(in, track, &sampleFormat, &sampleWidth);
    double rate = tvlGetRate(in, track);
    // Fetched now along with the other properties, because the in-place case closes the input
    // before the setup is filled.
    int inFormat = tvlGetFileFormat(in, nullptr);

    // The frames move in slices through one buffer that stays in the cache; a file converted onto
    // itself is read whole before the output is created over it.
    const bool inPlace = sameFile(inPath, outPath);
    // For 300001 frames the slice is 262144, or all 300001 when converting in place. The lower
    // bound turns a negative count into an empty slice.
    const int slice = inPlace ? std::max(frames, 0) : std::clamp(frames, 0, kSliceFrames);
    // Multiplied in 64 bits, since frames times frame size can exceed an int.
    uint64_t bytes = uint64_t(slice) * uint64_t(frameSize > 0 ? frameSize : 0);
    SampleBuffer buffer{size_t(bytes)};
    if (!buffer.data()) {
        fprintf(stderr, "tonecast: cannot allocate %llu bytes for the samples\n",
                (unsigned long long)bytes);
        exit(-1);
    }
    // The first slice, or the whole file in place, is read before the output is opened, because
    // opening it for writing replaces what is there.
    int framesRead = tvlReadFrames(in, track, buffer.data(), slice);
    if (inPlace) {
        tvlCloseFile(in);
        in = nullptr;
    }

    TVLfilesetup setup = tvlCreateFileSetup();
    if (!setup) exit(-1);
    // Sample format, width, channels and rate carry over from the input; no byte order is set, so
    // that is left to the library.
    tvlInitFileFormat(setup, outFormat ? outFormat : inFormat);
    tvlInitChannels(setup, track, channels);
    tvlInitSampleFormat(setup, track, sampleFormat, sampleWidth);
    tvlInitRate(setup, track, rate);
    TVLfilehandle out = openOrReport(outPath, "w", setup);
    tvlFreeFileSetup(setup);
    if (!out) exit(-1);
    // Only frames that were read are written: a short read leaves no invented samples.
    int total = 0;
    // For 300001 frames this writes 262144, reads the remaining 37857 and writes those. An input
    // without frames skips the loop and still produces an output file.
    while (framesRead > 0) {
        tvlWriteFrames(out, track, buffer.data(), framesRead);
        total += framesRead;
        // Ends when the input was closed for the in-place case, when the last read came up short,
        // or when the declared frames are done.
        if (!in || framesRead < slice || total >= frames) break;
        framesRead = tvlReadFrames(in, track, buffer.data(), std::min(slice, frames - total));
    }
    if (in) tvlCloseFile(in);
    // Must come before the descriptions, which reopen the output by path.
    tvlCloseFile(out);

    describeFile(inPath);
    printf("\n");
    describeFile(outPath);
    return 0;
}

int main(int argc, char** argv) {
    return runConversion(argc, argv);
}
