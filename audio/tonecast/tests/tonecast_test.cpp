// tonecast end to end: the command line, the descriptions, a conversion matrix, and files that
// independent tools (sox, Python's audio modules) write and read.
#include "tonevault/tonevault.h"

#include <gtest/gtest.h>
#include <testkit/process.h>
#include <testkit/tempdir.h>

#include <cmath>
#include <sstream>

using namespace std::chrono_literals;
using testkit::run;

namespace {

const int track = TVL_DEFAULT_TRACK;

// Both what writeAudio stores and what readAudio found, so a test can compare the two field by
// field. The defaults describe a 16-bit stereo WAVE file, and tests override only what matters to
// them.
struct Audio {
    int format = TVL_FILE_WAVE;
    int channels = 2;
    int width = 16;
    double rate = 22050;
    bool ulaw = false;
    std::vector<int32_t> samples; // one value per sample, interleaved
    // Needs a nonzero channel count. 903 samples in 3 channels give 301 frames.
    int frames() const { return int(samples.size()) / channels; }
};

// A sine per channel at full scale of the width.
std::vector<int32_t> sine(int frames, int channels, int width) {
    std::vector<int32_t> s;
    // One below the power of two, so both peaks fit the width: 16 bits give 32767, 8 bits give
    // 127.
    double top = std::ldexp(1.0, width - 1) - 1;
    // Channels differ in frequency and phase, so swapped or repeated channels cannot compare
    // equal. Frame 0 of a 16-bit stereo sine is 0 and 27572.
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s.push_back(int32_t(std::lround(top * std::sin(0.05 * f * (c + 1) + c))));
    return s;
}

// Size of a sample in memory, not in the file: a 24-bit sample takes 4 bytes here but 3 on disk,
// which is why storedHex counts its bytes differently.
int bufferBytes(int width) {
    return width <= 8 ? 1 : width <= 16 ? 2 : 4;
}

// Packs the low bytes of the samples in little-endian order, so -2 at 16 bits becomes FE FF.
std::vector<uint8_t> toBuffer(const std::vector<int32_t>& s, int width) {
    int n = bufferBytes(width);
    std::vector<uint8_t> out;
    for (int32_t v : s)
        for (int i = 0; i < n; ++i)
            out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return out;
}

std::vector<int32_t> fromBuffer(const std::vector<uint8_t>& b, int width) {
    int n = bufferBytes(width);
    std::vector<int32_t> out;
    // The bound drops a trailing partial sample instead of reading past the end.
    for (size_t at = 0; at + size_t(n) <= b.size(); at += size_t(n)) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t(b[at + size_t(i)]) << (8 * i);
        // Moves the sample's sign bit up to bit 31 so that the shift back down copies it: at one
        // byte the shift is 24 and FF becomes -1. Four-byte samples, 24-bit ones included, get
        // shift 0 and must already be sign-extended.
        int shift = 32 - 8 * n;
        out.push_back(int32_t(v << shift) >> shift);
    }
    return out;
}

// Fills in the setup, writes all the samples in one call and reports whether every frame went out
// and the close succeeded. A setup passed in stays the caller's to free; one made here is freed
// here.
bool writeAudio(const std::string& path, const Audio& a, TVLfilesetup setup = nullptr) {
    bool own = !setup;
    if (own) setup = tvlCreateFileSetup();
    tvlInitFileFormat(setup, a.format);
    tvlInitChannels(setup, track, a.channels);
    tvlInitSampleFormat(setup, track, TVL_SAMPLE_SIGNED, a.width);
    tvlInitRate(setup, track, a.rate);
    // The width stays that of the linear samples handed to the library; only the stored form is
    // u-law.
    if (a.ulaw) setup->compression = &tvlUlawCompression;
    TVLfilehandle f = tvlOpenPath(path.c_str(), "w", setup);
    // Freed before the result of the open is checked, so a failed open does not leak it.
    if (own) tvlFreeFileSetup(setup);
    if (!f) return false;
    auto buf = toBuffer(a.samples, a.width);
    // The result is kept rather than returned at once, so the handle is closed after a short write
    // too.
    bool ok = tvlWriteFrames(f, track, buf.data(), a.frames()) == a.frames();
    return tvlCloseFile(f) == 0 && ok;
}

// Reads a file back with the library.
bool readAudio(const std::string& path, Audio& a) {
    TVLfilehandle f = tvlOpenPath(path.c_str(), "r", nullptr);
    if (!f) return false;
    // Only fetched because the call reports it together with the width; signedness is not
    // compared.
    int fmt = 0;
    a.format = tvlGetFileFormat(f, nullptr);
    a.channels = tvlGetChannels(f, track);
    tvlGetSampleFormat(f, track, &fmt, &a.width);
    a.rate = tvlGetRate(f, track);
    a.ulaw = f->compression != nullptr;
    int frames = tvlGetTotalFrames(f, track);
    // Sized by the library's own frame size for the in-memory layout, and zero-filled, so a short
    // read leaves zeros at the end instead of stray values.
    std::vector<uint8_t> buf(size_t(frames) * size_t(tvlGetFrameSize(f, track, 1)));
    int got = tvlReadFrames(f, track, buf.data(), frames);
    tvlCloseFile(f);
    a.samples = fromBuffer(buf, a.width);
    // A short read returns false, although the fields and samples are filled in by then.
    return got == frames;
}

int16_t ulawRoundTrip(int32_t v) {
    // What a 16-bit sample is after a trip through G.711 u-law, by the codec's formulas.
    int mask = v < 0 ? 0x7F : 0xFF;
    // The bias of 132 puts the smallest magnitude at the bottom of segment 0, so 0 encodes to FF
    // and decodes to exactly 0.
    int x = v < 0 ? 132 - v : v + 132;
    // Finds the first segment whose upper limit (255, 511, 1023, 2047 and so on) holds the biased
    // value. For 1000, x is 1132 and the segment is 3.
    int seg = 0;
    while (seg < 8 && x > (0xFF << seg | ((1 << seg) - 1)))
        ++seg;
    // Segment 8 means the value is beyond the largest code and is clipped: 32767 comes back as
    // 32124. Otherwise the code holds the segment and the four bits below the leading one; for
    // 1000 that is 31 hex, inverted to CE.
    int code = seg == 8 ? (0x7F ^ mask) : (((seg << 4) | ((x >> (seg + 3)) & 0x0F)) ^ mask);
    int inv = ~code & 0xFF;
    // Rebuilds the middle of the quantization step: for code CE, inv is 31 hex, t is (8 + 132) <<
    // 3 = 1120, and taking off the bias gives 988 for the original 1000.
    int t = (((inv & 0x0F) << 3) + 132) << ((inv & 0x70) >> 4);
    return int16_t((code & 0x80) ? t - 132 : 132 - t);
}

std::string tonecast() {
    return testkit::bin_path("tonecast");
}

// The word serves three purposes: tonecast's format argument, the suffix of output names, and the
// key that picks a module in the Python reader. The default branch stands for TVL_FILE_NEXTSND,
// the one remaining format the tests pass.
const char* keyword(int format) {
    switch (format) {
    case TVL_FILE_AIFF:
        return "aiff";
    case TVL_FILE_AIFFC:
        return "aifc";
    case TVL_FILE_WAVE:
        return "wave";
    default:
        return "next";
    }
}

// The name is pasted into a shell line unquoted, so it must be a plain word.
bool have(const std::string& program) {
    return run({"/bin/sh", "-c", "command -v " + program}, 10s).exit_code == 0;
}

} // namespace

TEST(Tonecast, UsageAndUnknownFormat) {
    testkit::TempDir dir;
    auto r = run({tonecast(), "in.wav"}, 10s);
    // The program exits with -1, and only the low eight bits of the status reach the parent.
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "usage: tonecast infile outfile [ options ... ] [ output keywords ... ]\n");
    EXPECT_EQ(r.out, "");
    // A trailing "format" without its value is a usage error as well.
    r = run({tonecast(), "a", "b", "format"}, 10s);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("usage: tonecast"), std::string::npos);
    // "AIFF" is here because the keywords are matched case-sensitively.
    for (const char* word : {"mp3", "AIFF"}) {
        r = run({tonecast(), "a", dir.file("b"), "format", word}, 10s);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.err, std::string("tonecast: Unknown format ") + word + ".\n");
        // Format words are checked before any file is opened, so a bad word must leave no output
        // behind, and the missing input "a" is never complained about.
        EXPECT_NE(access(dir.file("b").c_str(), F_OK), 0);
    }
}

TEST(Tonecast, InputsThatCannotBeOpened) {
    testkit::TempDir dir;
    auto r = run({tonecast(), dir.file("missing.wav"), dir.file("out.aiff")}, 10s);
    EXPECT_EQ(r.exit_code, 255);
    // The library's handler has printed the reason, and the exact comparison shows that tonecast
    // adds no second line.
    EXPECT_EQ(r.err, "Tonevault Library: error 3: Unix open failed\n");
    testkit::write_file(dir.file("text.wav"), "just some text, not a sound\n");
    r = run({tonecast(), dir.file("text.wav"), dir.file("out.aiff")}, 10s);
    EXPECT_EQ(r.exit_code, 255);
    // Here the library fails without calling the handler, so tonecast supplies the message and
    // names the path.
    EXPECT_EQ(r.err, "tonecast: " + dir.file("text.wav") + ": unrecognized audio file format\n");
    // A broken header is explained by the library, once.
    testkit::write_file(dir.file("bad.wav"),
                        std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\0\0", 24) +
                            std::string(12, '\0') + "data" + std::string(4, '\0'));
    // The fmt chunk above starts with format tag 1 and then a channel count of 0. The string needs
    // its explicit length of 24, since it contains zero bytes that would otherwise end it.
    r = run({tonecast(), dir.file("bad.wav"), dir.file("out.aiff")}, 10s);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Tonevault Library: error 15: invalid number of channel\n");
}

TEST(Tonecast, DescribesBothFilesAndKeepsTheRate) {
    testkit::TempDir dir;
    Audio in;
    in.samples = sine(1000, 2, 16);
    ASSERT_TRUE(writeAudio(dir.file("in.wav"), in));
    // With format given twice the last one wins, and the unknown word "extra" is ignored.
    auto r = run({tonecast(), dir.file("in.wav"), dir.file("out.aiff"), "format", "next", "format",
                  "aiff", "extra"},
                 10s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 1000 frames of 2 channels at 2 bytes make 4000 bytes, and 1000 / 22050 = 0.045 rounds to
    // 0.05 seconds. Offset 44 is the 12-byte RIFF header, the 24-byte fmt chunk and the 8-byte
    // data header.
    EXPECT_EQ(r.out, "File Name      " + dir.file("in.wav") +
                         "\n"
                         "File Format    MS RIFF WAVE Format (wave)\n"
                         "Data Format    16-bit integer (2's complement, little endian)\n"
                         "Audio Data     4000 bytes begins at offset 44 (2c hex)\n"
                         "               2 channels, 1000 frames\n"
                         "Sampling Rate  22050.00 Hz\n"
                         "Duration       0.05 seconds\n"
                         "\n"
                         "File Name      " +
                         dir.file("out.aiff") +
                         "\n"
                         "File Format    Audio Interchange File Format (aiff)\n"
                         "Data Format    16-bit integer (2's complement, big endian)\n"
                         "Audio Data     4000 bytes begins at offset 124 (7c hex)\n"
                         "               2 channels, 1000 frames\n"
                         "Sampling Rate  22050.00 Hz\n"
                         "Duration       0.05 seconds\n");
    Audio out;
    ASSERT_TRUE(readAudio(dir.file("out.aiff"), out));
    // The stored byte order changed from little to big endian, but the values must not.
    EXPECT_EQ(out.samples, in.samples);
}

TEST(Tonecast, MonoCopyrightAndDefaultFormat) {
    testkit::TempDir dir;
    Audio in;
    in.format = TVL_FILE_AIFFC;
    in.channels = 1;
    in.rate = 8000;
    in.samples = sine(80, 1, 16);
    TVLfilesetup s = tvlCreateFileSetup();
    // The record's id, type and size are declared in the setup before the open; its bytes are
    // written through the handle afterwards.
    int id = 1;
    tvlInitMiscIDs(s, &id, 1);
    tvlInitMiscType(s, 1, TVL_MISC_COPYRIGHT);
    // Eight characters and a terminating zero, which findCopyright cuts off again.
    tvlInitMiscSize(s, 1, 9);
    tvlInitFileFormat(s, TVL_FILE_AIFFC);
    tvlInitChannels(s, track, 1);
    TVLfilehandle f = tvlOpenPath(dir.file("in.aifc").c_str(), "w", s);
    tvlFreeFileSetup(s);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tvlWriteMisc(f, 1, "(c) 2026\0", 9), 1);
    // The setup names no sample format, so this relies on the library's default being 16-bit.
    auto buf = toBuffer(in.samples, 16);
    tvlWriteFrames(f, track, buf.data(), in.frames());
    tvlCloseFile(f);

    auto r = run({tonecast(), dir.file("in.aifc"), dir.file("out")}, 10s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One channel takes the singular form.
    EXPECT_NE(r.out.find("               1 channel, 80 frames\n"), std::string::npos);
    EXPECT_NE(r.out.find("Copyright      (c) 2026\n"), std::string::npos);
    EXPECT_NE(r.out.find("File Format    Audio Interchange File Format AIFF-C (aifc)\n"),
              std::string::npos);
    // A description contains no blank line of its own, so the first one separates input from
    // output.
    size_t second = r.out.find("\n\n");
    ASSERT_NE(second, std::string::npos);
    // Without a format word the output keeps the input's format; the copyright is not copied.
    EXPECT_NE(r.out.find("AIFF-C (aifc)", second), std::string::npos);
    // Searched from the separator on, because the input's description does contain the line.
    EXPECT_EQ(r.out.find("Copyright", second), std::string::npos);
}

// Ten inputs times four output formats. The files are written and read back through the library,
// so this checks tonecast's copying; the Interop tests check the formats themselves.
TEST(Tonecast, ConversionMatrix) {
    struct Input {
        const char* name;
        Audio audio;
    };
    auto make = [](int format, int channels, int width, bool ulaw = false) {
        Audio a;
        a.format = format;
        a.channels = channels;
        a.width = width;
        a.ulaw = ulaw;
        // Whole-number rates, so the exact comparison below holds in formats that store the rate
        // as an integer and in those that store it as floating point.
        a.rate = format == TVL_FILE_NEXTSND ? 8000 : 32000;
        // An odd frame count makes 8-bit mono data 301 bytes long and 24-bit mono data 903, so
        // chunks of odd length are covered too.
        a.samples = sine(301, channels, width);
        return a;
    };
    const Input inputs[] = {
        {"wave16.wav", make(TVL_FILE_WAVE, 2, 16)},
        {"wave8.wav", make(TVL_FILE_WAVE, 1, 8)},
        {"wave24.wav", make(TVL_FILE_WAVE, 2, 24)},
        {"aiff16.aiff", make(TVL_FILE_AIFF, 2, 16)},
        {"aiff24.aiff", make(TVL_FILE_AIFF, 1, 24)},
        {"aiff32.aiff", make(TVL_FILE_AIFF, 2, 32)},
        {"aifc8.aifc", make(TVL_FILE_AIFFC, 3, 8)},
        {"snd16.au", make(TVL_FILE_NEXTSND, 2, 16)},
        {"snd8.au", make(TVL_FILE_NEXTSND, 1, 8)},
        {"ulaw.au", make(TVL_FILE_NEXTSND, 1, 16, true)},
    };
    testkit::TempDir dir;
    for (const auto& in : inputs) {
        ASSERT_TRUE(writeAudio(dir.file(in.name), in.audio)) << in.name;
        std::vector<int32_t> expected = in.audio.samples;
        // The input file already holds the coded values, so the loss from u-law happens before
        // tonecast runs and must appear exactly once.
        if (in.audio.ulaw)
            for (auto& v : expected)
                v = ulawRoundTrip(v);
        for (int format : {TVL_FILE_AIFF, TVL_FILE_AIFFC, TVL_FILE_WAVE, TVL_FILE_NEXTSND}) {
            // The input's name is part of the output's, so no conversion overwrites another's
            // result.
            std::string out = dir.file(std::string(in.name) + "." + keyword(format));
            SCOPED_TRACE(out);
            auto r = run({tonecast(), dir.file(in.name), out, "format", keyword(format)}, 20s);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            Audio got;
            ASSERT_TRUE(readAudio(out, got));
            EXPECT_EQ(got.format, format);
            EXPECT_EQ(got.channels, in.audio.channels);
            // For the u-law input this is 16, the width of the decoded samples, not the 8 bits
            // stored.
            EXPECT_EQ(got.width, in.audio.width);
            EXPECT_EQ(got.rate, in.audio.rate);
            // tonecast sets no compression on its output, so u-law input comes out as linear
            // samples.
            EXPECT_FALSE(got.ulaw);
            EXPECT_EQ(got.samples, expected);
        }
    }
}

TEST(Tonecast, LongFilesAndConversionOntoItself) {
    testkit::TempDir dir;
    Audio in;
    in.channels = 1;
    in.width = 8;
    // At 262144 frames a slice, the copy takes two rounds: 262144 frames and then 37857.
    in.samples = sine(300001, 1, 8); // more frames than one slice holds
    ASSERT_TRUE(writeAudio(dir.file("long.wav"), in));
    auto r = run({tonecast(), dir.file("long.wav"), dir.file("long.aiff"), "format", "aiff"}, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Audio got;
    ASSERT_TRUE(readAudio(dir.file("long.aiff"), got));
    EXPECT_EQ(got.samples, in.samples);

    // The input is read whole before the output replaces it.
    r = run({tonecast(), dir.file("long.aiff"), dir.file("long.aiff"), "format", "next"}, 30s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(readAudio(dir.file("long.aiff"), got));
    EXPECT_EQ(got.format, TVL_FILE_NEXTSND);
    EXPECT_EQ(got.samples, in.samples);
}

namespace {

// The samples as the file stores them: what Python's modules hand back untouched.
std::string storedHex(const Audio& a, bool bigEndian, bool unsigned8) {
    // Whole bytes as stored, so 24 bits take 3 here and not the 4 of bufferBytes.
    int bytes = (a.width + 7) / 8;
    std::string hex;
    char two[3];
    for (int32_t v : a.samples) {
        // 8-bit WAVE samples are stored unsigned around 128: -128 becomes 00 and 0 becomes 80.
        // Wider samples stay in two's complement.
        uint32_t u = uint32_t(v) + (unsigned8 && bytes == 1 ? 128u : 0u);
        for (int i = 0; i < bytes; ++i) {
            // For the 24-bit value 010203 big-endian shifts run 16, 8, 0 and give "010203";
            // little-endian ones run 0, 8, 16 and give "030201".
            int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            snprintf(two, sizeof two, "%02x", (u >> shift) & 0xFF);
            hex += two;
        }
    }
    return hex;
}

// Prints channels, bytes per sample, rate and frame count on one line, then the frames as hex on
// the next. The aifc module handles plain AIFF as well as AIFF-C.
const char* kPythonReader = R"(
import sys, warnings
warnings.simplefilter('ignore')
import wave, aifc, sunau
mod = {'wave': wave, 'aiff': aifc, 'aifc': aifc, 'next': sunau}[sys.argv[1]]
f = mod.open(sys.argv[2], 'rb')
print(f.getnchannels(), f.getsampwidth(), f.getframerate(), f.getnframes())
print(f.readframes(f.getnframes()).hex())
)";

// Reads a file through sox into 32-bit little-endian samples, scaled back to the width.
std::vector<int32_t> soxSamples(const std::string& path, int width, const std::string& raw) {
    // sox scales whatever it reads to the full 32 bits, so a 16-bit sample ends up in the upper
    // half of the word.
    auto r = run({"sox", path, "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", raw}, 20s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string bytes = testkit::read_file(raw);
    std::vector<int32_t> out;
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        int32_t v;
        // Copied because the string's bytes need not be aligned for an int32_t; the order
        // requested with -L matches a little-endian host.
        memcpy(&v, bytes.data() + at, 4);
        // Undoes sox's scaling: 8-bit samples shift down by 24, 16-bit ones by 16 and 24-bit ones
        // by 8.
        out.push_back(v >> (32 - 8 * ((width + 7) / 8)));
    }
    return out;
}

} // namespace

TEST(Interop, IndependentToolsReadWhatTonecastWrites) {
    const std::string python = "/usr/bin/python3";
    // The import itself is the probe: newer Pythons no longer ship aifc and sunau, and then only
    // the sox half runs.
    bool havePython = run({python, "-c", "import aifc, sunau, wave"}, 20s).exit_code == 0;
    bool haveSox = have("sox");
    if (!havePython && !haveSox)
        GTEST_SKIP() << "neither sox nor /usr/bin/python3 with aifc is here";
    testkit::TempDir dir;
    for (int width : {8, 16, 24}) {
        Audio in;
        in.width = width;
        // 257 frames of 8-bit mono give an odd number of data bytes, so an outside reader also
        // meets the padding.
        in.channels = width == 8 ? 1 : 2;
        in.samples = sine(257, in.channels, width);
        std::string src = dir.file("src" + std::to_string(width) + ".aiff");
        in.format = TVL_FILE_AIFF;
        ASSERT_TRUE(writeAudio(src, in));
        for (int format : {TVL_FILE_AIFF, TVL_FILE_AIFFC, TVL_FILE_WAVE, TVL_FILE_NEXTSND}) {
            std::string out = dir.file("out" + std::to_string(width) + "." + keyword(format));
            SCOPED_TRACE(out);
            auto r = run({tonecast(), src, out, "format", keyword(format)}, 20s);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            if (haveSox) {
                // The raw file is rewritten on each call, so one name is enough.
                EXPECT_EQ(soxSamples(out, width, dir.file("raw")), in.samples);
                auto info = run({"sox", "--i", "-r", out}, 10s);
                EXPECT_EQ(info.out, "22050\n");
            }
            if (havePython) {
                r = run({python, "-c", kPythonReader, keyword(format), out}, 20s);
                ASSERT_EQ(r.exit_code, 0) << r.err;
                std::ostringstream head;
                head << in.channels << " " << (width + 7) / 8 << " 22050 " << in.frames() << "\n";
                // WAVE is the only one of the four that stores little-endian samples and unsigned
                // 8-bit ones, so one flag settles both arguments.
                bool wave = format == TVL_FILE_WAVE;
                EXPECT_EQ(r.out, head.str() + storedHex(in, !wave, wave) + "\n");
            }
        }
    }
}

// The sustain and release loops as sox reads them from the INST chunk, with the setup's loop
// ids given out of order.
TEST(Interop, SoxReadsTheLoopsByTheirIds) {
    if (!have("sox")) GTEST_SKIP() << "sox is not installed";
    testkit::TempDir dir;
    const std::string path = dir.file("loops.aiff");
    TVLfilesetup setup = tvlCreateFileSetup();
    // Reversed on purpose: a writer that went by position in this list instead of by id would swap
    // the two loops in the file.
    int ids[2] = {2, 1};
    tvlInitLoopIDs(setup, TVL_DEFAULT_INST, ids, 2);
    tvlInitChannels(setup, track, 1);
    TVLfilehandle f = tvlOpenPath(path.c_str(), "w", setup);
    tvlFreeFileSetup(setup);
    ASSERT_NE(f, nullptr);
    // Marks 1 to 4 sit at frames 10, 20, 30 and 40, so a position in sox's output tells which mark
    // was used.
    for (int mark = 1; mark <= 4; ++mark)
        tvlSetMarkPosition(f, track, mark, mark * 10);
    // Start and end are mark ids, not positions: loop 1 runs from mark 3 to mark 4, frames 30 to
    // 40, and loop 2 from mark 1 to mark 2, frames 10 to 20.
    struct Loop {
        int id, mode, start, end;
    } loops[] = {{1, 1, 3, 4}, {2, 2, 1, 2}};
    for (const Loop& l : loops) {
        tvlSetLoopMode(f, TVL_DEFAULT_INST, l.id, l.mode);
        tvlSetLoopStart(f, TVL_DEFAULT_INST, l.id, l.start);
        tvlSetLoopEnd(f, TVL_DEFAULT_INST, l.id, l.end);
    }
    std::vector<int16_t> frames(100, 0);
    ASSERT_EQ(tvlWriteFrames(f, track, frames.data(), 100), 100);
    ASSERT_EQ(tvlCloseFile(f), 0);

    // -V3 makes sox report the loops on its error stream, and -n discards the audio.
    auto r = run({"sox", "-V3", path, "-n"}, 20s);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string text;
    for (char c : r.err) // sox pads its numbers: one blank between words is enough here
        if (c != ' ' || (!text.empty() && text.back() != ' ')) text.push_back(c);
    // sox counts loops from 0, so its loop 0 is the library's loop 1.
    EXPECT_NE(text.find("Loop 0: start: 30\nsox INFO aiff: end: 40\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Loop 1: start: 10\nsox INFO aiff: end: 20\n"), std::string::npos) << text;
    const size_t sustain = text.find("Loop 0:"), release = text.find("Loop 1:");
    ASSERT_NE(release, std::string::npos) << text;
    // "forward/backward" does not contain "forward" followed by a line end, so the two modes
    // cannot be mistaken for each other.
    EXPECT_NE(text.find("forward\n", sustain), std::string::npos);
    EXPECT_NE(text.find("forward/backward\n", release), std::string::npos) << text;
}

TEST(Interop, TonevaultReadsWhatIndependentToolsWrite) {
    testkit::TempDir dir;
    // Counts finished cases from both tools, so the test is skipped rather than passed when
    // neither could run.
    int checked = 0;
    if (have("sox")) {
        struct SoxCase {
            const char* name;
            std::vector<std::string> options;
            // Width of the samples the library hands back, which for u-law is 16 although 8 bits
            // are stored.
            int width;
        };
        const SoxCase cases[] = {
            {"s16.wav", {"-b", "16", "-c", "2"}, 16},
            {"u8.wav", {"-b", "8", "-c", "1"}, 8},
            {"s16.aiff", {"-b", "16", "-c", "2", "--comment", "a comment chunk"}, 16},
            {"odd8.aiff", {"-b", "8", "-c", "1"}, 8},
            {"s24.aiff", {"-b", "24", "-c", "1"}, 24},
            {"s16.aifc", {"-b", "16", "-c", "1"}, 16},
            {"s16.au", {"-b", "16", "-c", "2", "-e", "signed-integer"}, 16},
            {"ulaw.au", {"-b", "8", "-c", "1", "-e", "u-law"}, 16},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string path = dir.file(c.name);
            // The rate and -n before the output describe a null input; the samples come from the
            // synth effect added at the end.
            std::vector<std::string> argv = {"sox", "-r", "12000", "-n"};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            // "211s" means 211 samples, not seconds; the odd count leads to padded chunks in the
            // 8-bit mono files.
            argv.insert(argv.end(), {path, "synth", "211s", "sine", "300"});
            auto r = run(argv, 20s);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            Audio got;
            ASSERT_TRUE(readAudio(path, got));
            EXPECT_EQ(got.rate, 12000);
            EXPECT_EQ(got.frames(), 211);
            // Both sides decode the same file, so the comparison does not depend on how sox
            // generated or dithered the tone.
            EXPECT_EQ(got.samples, soxSamples(path, c.width, dir.file("raw")));
            ++checked;
        }
    }
    const std::string python = "/usr/bin/python3";
    if (run({python, "-c", "import aifc, sunau, wave"}, 20s).exit_code == 0) {
        // 8-bit mono with an odd frame count (pad bytes), markers, 24-bit and AIFF-C.
        const char* writer = R"(
import sys, warnings
warnings.simplefilter('ignore')
import wave, aifc, sunau
kind, path, width, channels = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
mod = {'wave': wave, 'aiff': aifc, 'aifc': aifc, 'next': sunau}[kind]
f = mod.open(path, 'wb')
if kind == 'aiff': f.aiff()
if kind == 'aifc': f.aifc()
if kind == 'next': f.setcomptype('NONE', 'not compressed')
f.setnchannels(channels); f.setsampwidth(width); f.setframerate(11025)
n = 101
frames = bytes((i * 37 + 11) % 256 for i in range(n * width * channels))
if kind in ('aiff', 'aifc'): f.setmark(1, 50, b'middle')
f.writeframes(frames)
f.close()
print(frames.hex())
)";
        struct PyCase {
            const char* kind;
            // Width is in bytes here, as Python's modules count it, not in bits.
            int width, channels;
            bool bigEndian;
        };
        const PyCase cases[] = {{"wave", 1, 1, false}, {"wave", 2, 2, false}, {"wave", 3, 1, false},
                                {"aiff", 1, 1, true},  {"aiff", 2, 2, true},  {"aifc", 3, 2, true},
                                {"next", 2, 1, true},  {"next", 1, 2, true}};
        for (const auto& c : cases) {
            std::string path = dir.file(std::string("py.") + c.kind + std::to_string(c.width) +
                                        std::to_string(c.channels));
            SCOPED_TRACE(path);
            // The writer's frames are a byte pattern, 0b 30 55 and so on, chosen without regard to
            // sample values, and it prints them as hex for the comparison below.
            auto r = run({python, "-c", writer, c.kind, path, std::to_string(c.width),
                          std::to_string(c.channels)},
                         20s);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            Audio got;
            ASSERT_TRUE(readAudio(path, got));
            EXPECT_EQ(got.rate, 11025);
            EXPECT_EQ(got.channels, c.channels);
            EXPECT_EQ(got.frames(), 101);
            bool unsigned8 = std::string(c.kind) == "wave";
            // Packing the samples read by the library back into the stored form must reproduce the
            // bytes Python was given.
            EXPECT_EQ(storedHex(got, c.bigEndian, unsigned8) + "\n", r.out);
            if (std::string(c.kind) == "aiff" || std::string(c.kind) == "aifc") {
                TVLfilehandle f = tvlOpenPath(path.c_str(), "r", nullptr);
                ASSERT_NE(f, nullptr);
                // The six letters and their count byte make seven, so the name is followed by a
                // pad byte that the parser has to step over.
                EXPECT_STREQ(tvlGetMarkName(f, track, 1), "middle");
                EXPECT_EQ(tvlGetMarkPosition(f, track, 1), 50);
                tvlCloseFile(f);
            }
            ++checked;
        }
    }
    if (checked == 0) GTEST_SKIP() << "neither sox nor /usr/bin/python3 with aifc is here";
}
