// huewarp_bench [--direct] [--size WxH] [--runs N]
// Megapixels per second of the colour mapping over a 4000 x 3000 RGB image: once in a direct
// loop (lookup tables, and the plain per-pixel transform for comparison), once as the plug-in
// inside the host in batch mode (a run with N mappings minus one without, divided by N).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "huewarp_core.h"
#ifdef HUEWARP_BENCH_GIMP
#include "gimp_batch.h"
#endif

using namespace huewarp;
using Clock = std::chrono::steady_clock;

namespace {

// The clock is steady, so a change of the system time during a run cannot distort an interval.
double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Times both loops over one generated image and keeps both rates for the row at the end. The two
// loops write to the same dest buffer, whose contents are not compared.
void direct(int w, int h) {
    // Widening w first makes the whole product std::size_t arithmetic. The default size needs 4000
    // * 3000 * 3 = 36,000,000 bytes for each buffer.
    std::vector<std::uint8_t> src(std::size_t(w) * h * 3), dest(src.size());
    // With i * 7 alone the bytes would repeat every 256 positions; the slow i / 4099 term shifts
    // the pattern by one at each 4099 bytes. At i = 4099 the sum is 28694, stored as 22.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t(i * 7 + i / 4099);
    const HueWarpSettings s{128, 100.5, 64, MODE_COSINE, MODE_SINE, MODE_SINE};
    const double mpix = double(w) * h / 1e6;

    auto t = Clock::now();
    int rounds = 0;
    do {
        // The tables are rebuilt in each pass, so the reported rate includes the cost of making
        // them.
        const HueWarpTables tables = huewarp_tables(s);
        for (int y = 0; y < h; ++y)
            huewarp_map_row(tables, &src[std::size_t(y) * w * 3], &dest[std::size_t(y) * w * 3],
                            std::size_t(w), 3);
        ++rounds;
    } while (seconds_since(t) < 1.0);
    // The clock is read again after the last whole pass, so passes and time match: 8 passes of 12
    // Mpixel in 1.2 s give 80 Mpixel/s.
    const double tables_rate = mpix * rounds / seconds_since(t);
    std::printf("direct, tables:    %8.1f Mpixel/s (%d passes)\n", tables_rate, rounds);

    // The transform for every pixel, as a loop without tables would do it: one pass is enough.
    t = Clock::now();
    for (std::size_t i = 0; i < src.size(); i += 3) {
        // The transform changes its arguments in place, so it gets 16-bit copies and src stays as
        // it was.
        std::int16_t r = src[i], g = src[i + 1], b = src[i + 2];
        transform(&r, &g, &b, s.redstretch, s.greenstretch, s.bluestretch, s);
        dest[i] = std::uint8_t(r);
        dest[i + 1] = std::uint8_t(g);
        dest[i + 2] = std::uint8_t(b);
    }
    const double transform_rate = mpix / seconds_since(t);
    std::printf("direct, transform: %8.1f Mpixel/s\n", transform_rate);
    // No independent program does this mapping, so the row has no ratio.
    std::printf("bench-row\thuewarp\t%.1f Mpixel/s (direct loop, %dx%d; %.1f without tables)\t"
                "> 50 Mpixel/s\t-\n",
                tables_rate, w, h, transform_rate);
}

#ifdef HUEWARP_BENCH_GIMP
// Returns false only when a host run fails. A host that is not available counts as skipped and
// returns true, so main still exits with 0.
bool in_gimp(int w, int h, int runs) {
    huewarp_test::GimpBatch batch;
    if (!batch.missing().empty()) {
        std::printf("in the host: skipped, %s\n", batch.missing().c_str());
        return true;
    }
    // Scripts for different call counts differ only in the mapping lines. Creating, filling and
    // deleting the image therefore cancel out when two runs are subtracted.
    auto script = [&](int calls) {
        std::string s = huewarp_test::scheme_prelude(batch.file("done.txt")) +
                        "(let* ((img (car (gimp-image-new " + std::to_string(w) + " " +
                        std::to_string(h) +
                        " RGB)))\n"
                        "       (layer (car (gimp-layer-new img " +
                        std::to_string(w) + " " + std::to_string(h) +
                        " RGB-IMAGE \"bench\" 100 NORMAL-MODE))))\n"
                        "  (gimp-image-insert-layer img layer 0 0)\n"
                        "  (gimp-drawable-fill layer FILL-WHITE)\n";
        for (int i = 0; i < calls; ++i)
            s += "  (plug-in-huewarp RUN-NONINTERACTIVE img layer 127 100 64 1 0 0)\n";
        return s + "  (gimp-image-delete img))\n(report \"done\" #t)\n(close-output-port out)\n";
    };
    // The first start queries every plug-in; only later starts are alike.
    double took[3] = {};
    // Run 0 is timed but not used, run 1 gives the start-up time without mappings, and run 2 holds
    // the mappings.
    for (int k = 0; k < 3; ++k) {
        const auto t = Clock::now();
        const auto r = batch.run(script(k < 2 ? 0 : runs), std::chrono::minutes(5));
        took[k] = seconds_since(t);
        // The script reports "done" after the last mapping, so one that stops earlier does not
        // reach that line; the exit status is checked as well.
        if (r.exit_code != 0 ||
            testkit::read_file(batch.file("done.txt")).find("done") == std::string::npos) {
            std::fprintf(stderr, "huewarp_bench: the host failed:\n%s", r.err.c_str());
            return false;
        }
    }
    // With 2.0 s for the empty run, 3.5 s for the full one and 3 mappings, one mapping takes 0.5
    // s, which is 24 Mpixel/s at 12 Mpixel.
    const double per_run = (took[2] - took[1]) / runs;
    std::printf("in the host:       %8.1f Mpixel/s (%.2f s a run, start-up %.2f s)\n",
                double(w) * h / 1e6 / per_run, per_run, took[1]);
    std::printf("bench-row\thuewarp\t%.1f Mpixel/s (inside GIMP, %dx%d)\t-\t-\n",
                double(w) * h / 1e6 / per_run, w, h);
    return true;
}
#endif

} // namespace

// Exits with 0 after a complete or skipped measurement, 1 when the host fails and 2 on bad
// arguments.
int main(int argc, char** argv) {
    int w = 4000, h = 3000, runs = 3;
    bool direct_only = false;
    // An option with a missing or bad value falls through to the usage branch. A half-read --size
    // may already have changed w or h, but the program then ends before using them.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--direct")) {
            direct_only = true;
        } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc &&
                   std::sscanf(argv[i + 1], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            ++i;
        } else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--direct] [--size WxH] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    std::printf("huewarp over %dx%d RGB\n", w, h);
    direct(w, h);
#ifdef HUEWARP_BENCH_GIMP
    if (!direct_only && !in_gimp(w, h, runs)) return 1;
#else
    if (!direct_only) std::printf("in the host: not built (no plug-in in this build)\n");
#endif
    return 0;
}
