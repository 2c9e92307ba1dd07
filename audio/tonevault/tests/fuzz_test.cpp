// The readers' fuzz target run over files of every kind and mutated copies of them, for a
// bounded time; and, where clang built it, the libFuzzer binary for a few seconds.
#include "support.h"

#include <testkit/process.h>
#include <testkit/tempdir.h>

#include <chrono>
#include <fstream>
#include <random>

// The entry point that libFuzzer would call is called directly by the first test below.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Builds 13 valid files: three for each of the four formats and one more with u-law data. Starting
// from valid files lets mutations reach code behind the first header checks.
std::vector<std::vector<uint8_t>> seedFiles() {
    std::vector<std::vector<uint8_t>> seeds;
    auto samples = sine16(64, 2);
    // 24-bit samples sit in four-byte slots in the caller's buffer, so 64 stereo frames need 128
    // elements.
    std::vector<int32_t> wide(128, -77);
    for (int format : {TVL_FILE_AIFF, TVL_FILE_AIFFC, TVL_FILE_WAVE, TVL_FILE_NEXTSND}) {
        TVLfilesetup s = tvlCreateFileSetup();
        int ids[2] = {1, 2};
        tvlInitMiscIDs(s, ids, 2);
        tvlInitMiscType(s, 1, TVL_MISC_COPYRIGHT);
        // An odd length, because AIFF and WAVE chunks are padded to an even size.
        tvlInitMiscSize(s, 1, 3);
        tvlInitMiscType(s, 2, TVL_MISC_ANNOTATION);
        tvlInitMiscSize(s, 2, 8);
        tvlInitMarkName(s, TVL_DEFAULT_TRACK, 2, "mark");
        seeds.push_back(writeToMemory({format, 2, 16}, samples.data(), 64, s));
        tvlFreeFileSetup(s);
        // 33 mono frames of one byte make the sample data odd in length too.
        seeds.push_back(writeToMemory({format, 1, 8}, samples.data(), 33));
        seeds.push_back(writeToMemory({format, 2, 24}, wide.data(), 64));
    }
    TVLfilesetup s = tvlCreateFileSetup();
    tvlInitFileFormat(s, TVL_FILE_NEXTSND);
    s->compression = &tvlUlawCompression;
    seeds.push_back(writeToMemory({TVL_FILE_NEXTSND, 2, 16}, samples.data(), 64, s));
    tvlFreeFileSetup(s);
    return seeds;
}

// Applies one to four random edits to its own copy, so the seed stays intact for later rounds.
std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937& rng) {
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    static const uint32_t interesting[] = {0,          1,          0x7FFFFFFF, 0x80000000,
                                           0xFFFFFFFF, 0xFFFFFFFE, 0x10000,    3};
    int edits = 1 + int(rng() % 4);
    // A truncation can leave no bytes, and the other edits would then index an empty vector.
    for (int e = 0; e < edits && !b.empty(); ++e) {
        switch (rng() % 5) {
        case 0:
            b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            b[pick(b.size())] = uint8_t(rng());
            break;
        case 2: { // header fields are 16 and 32 bits wide
            // The offset is even and within the first 200 bytes. The value goes in low byte first,
            // so a big-endian field sees it reversed: 0x10000 is stored as 00 00 01 00 and reads
            // as 256. The inner bound cuts the write off at the end of the data.
            size_t at = pick(std::min<size_t>(b.size(), 200)) & ~size_t(1);
            uint32_t v = interesting[rng() % 8];
            for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
                b[at + i] = uint8_t(v >> (8 * i));
            break;
        }
        case 3:
            // The new length lies between 0 and the present size, so this edit never grows the
            // file.
            b.resize(pick(b.size() + 1));
            break;
        default: {
            size_t at = pick(b.size());
            b.insert(b.begin() + long(at), b.begin(), b.begin() + long(std::min(at, size_t(12))));
            break;
        }
        }
    }
    return b;
}

} // namespace

TEST(Fuzz, ReadersSurviveMutatedFiles) {
    auto seeds = seedFiles();
    for (const auto& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());
    // A fixed seed repeats the same sequence of inputs on each run, though the machine's speed
    // decides how far into it the test gets.
    std::mt19937 rng(20261221);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    long runs = 0;
    // The target checks no results itself, so a failure shows up as a crash, a hang or a sanitizer
    // report.
    while (std::chrono::steady_clock::now() < until && runs < 200000) {
        auto input = mutate(seeds[size_t(rng() % seeds.size())], rng);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++runs;
    }
    EXPECT_GT(runs, 0);
}

TEST(Fuzz, LibFuzzerRunsBriefly) {
    std::string fuzzer = TONEVAULT_LIBFUZZER;
    if (fuzzer.empty()) GTEST_SKIP() << "clang++ with libFuzzer was not found at configure time";
    testkit::TempDir corpus("corpus");
    int n = 0;
    for (const auto& s : seedFiles()) {
        // libFuzzer reads each file in a corpus directory as one input. The stream closes at the
        // end of each pass, so the seeds are on disk before the fuzzer starts.
        std::ofstream out(corpus.file("seed" + std::to_string(n++)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.data()), long(s.size()));
    }
    auto r = testkit::run(
        {fuzzer, "-max_total_time=4", "-rss_limit_mb=1024", "-max_len=4096", corpus.path()},
        std::chrono::seconds(60));
    // Only the last 4000 characters of the log are shown, where libFuzzer prints its crash report.
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
}
