// Times tonecast against sox and a plain cp on long files: a 16-bit stereo WAVE file to AIFF and
// to .snd, and a 24-bit AIFF file to WAVE. Prints the times and the ratios.
//
//   bench_tonecast [--minutes N] [--runs N] [--tonecast PATH]
#include "tonevault/tonevault.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Generates its own sound files through the tonevault library, then times cp, tonecast and sox on
// them and prints a table plus one tab-separated bench-row per conversion. main hands each command
// line to timeRuns, whose -1 for a failed command makes the ratios built on it 0. The inputs must
// exist before the first timing, and they share one scratch directory with the outputs, removed at
// the end. A missed target changes the printed verdict, not the exit status.
extern char** environ;

namespace {

struct Options {
    double minutes = 10;
    int runs = 3;
    std::string tonecast;
};

// Writes a two-channel sine of the given width and format in slices, so memory stays small.
bool makeInput(const std::string& path, int format, int width, double minutes) {
    TVLfilesetup s = tvlCreateFileSetup();
    tvlInitFileFormat(s, format);
    tvlInitChannels(s, TVL_DEFAULT_TRACK, 2);
    tvlInitSampleFormat(s, TVL_DEFAULT_TRACK, TVL_SAMPLE_SIGNED, width);
    TVLfilehandle f = tvlOpenPath(path.c_str(), "w", s);
    // The setup is released before the handle is tested, so a failed open frees it too.
    tvlFreeFileSetup(s);
    if (!f) return false;
    const int frames = int(minutes * 60 * 44100);
    const int slice = 44100;
    std::vector<int32_t> buf32(size_t(slice) * 2);
    std::vector<int16_t> buf16(size_t(slice) * 2);
    // Largest positive sample of the width: 32767 for 16 bits, so the 0.8 below peaks near 26213
    // and cannot clip.
    double top = std::ldexp(1.0, width - 1) - 1;
    // The last slice may be short: 0.01 minutes is 26460 frames, written as one slice of that
    // length. Time is taken from done + i, so the sine runs on without a jump between slices.
    for (int done = 0; done < frames; done += slice) {
        int n = std::min(slice, frames - done);
        for (int i = 0; i < n; ++i) {
            double t = double(done + i) / 44100;
            for (int c = 0; c < 2; ++c) {
                int32_t v = int32_t(top * 0.8 * std::sin(2 * M_PI * (440 + 110 * c) * t));
                buf32[size_t(2 * i + c)] = v;
                buf16[size_t(2 * i + c)] = int16_t(v);
            }
        }
        // Samples of up to 16 bits are handed over as int16_t, wider ones as int32_t. Both buffers
        // are filled each time, and for 24 bits the narrowed copy goes unused.
        const void* data = width <= 16 ? static_cast<const void*>(buf16.data()) : buf32.data();
        if (tvlWriteFrames(f, TVL_DEFAULT_TRACK, data, n) != n) return false;
    }
    return tvlCloseFile(f) == 0;
}

// Runs a program with its output thrown away; the best wall time of several runs, or -1.
double timeRuns(const std::vector<std::string>& argv, int runs) {
    // Negative stands for no finished run yet; the first good time replaces it whatever its size.
    double best = -1;
    for (int r = 0; r < runs; ++r) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // The argument array of a spawned program must end in a null pointer.
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Started before the spawn, so process start-up counts in the time of every program alike.
        auto start = std::chrono::steady_clock::now();
        pid_t pid;
        // Names without a slash, such as cp and sox, are looked up in PATH. The error comes back
        // as the return value, not through errno.
        int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // One run that fails or dies by a signal discards the whole measurement, earlier good
        // times included.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        if (best < 0 || seconds < best) best = seconds;
    }
    return best;
}

// The format must take exactly one double; text beyond 63 characters is cut off.
std::string fmt(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

bool soxPresent() {
    return system("command -v sox >/dev/null 2>&1") == 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    std::string self = argv[0];
    // With no slash in argv[0], npos + 1 wraps to 0 and the default is plain "tonecast".
    o.tonecast = self.substr(0, self.find_last_of('/') + 1) + "tonecast";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--minutes"))
            o.minutes = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--runs"))
            o.runs = std::max(1, atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--tonecast"))
            o.tonecast = argv[i + 1];
        else {
            fprintf(stderr, "usage: %s [--minutes N] [--runs N] [--tonecast PATH]\n", argv[0]);
            return 2;
        }
    }
    if (access(o.tonecast.c_str(), X_OK) != 0) {
        fprintf(stderr, "bench_tonecast: no tonecast at %s\n", o.tonecast.c_str());
        return 2;
    }
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-tonecast-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so dir holds the real path afterwards.
    if (!mkdtemp(dir.data())) {
        perror("bench_tonecast: mkdtemp");
        return 2;
    }
    const std::string wav = dir + "/in16.wav", aiff24 = dir + "/in24.aiff";
    printf("making %.1f-minute inputs in %s\n", o.minutes, dir.c_str());
    if (!makeInput(wav, TVL_FILE_WAVE, 16, o.minutes) ||
        !makeInput(aiff24, TVL_FILE_AIFF, 24, o.minutes)) {
        fprintf(stderr, "bench_tonecast: cannot write the inputs\n");
        return 1;
    }
    bool sox = soxPresent();
    if (!sox) printf("sox is not installed: its column stays empty\n");

    struct Conversion {
        const char* name;
        std::string in, keyword, ext;
    };
    const Conversion conversions[] = {{"16-bit WAVE -> AIFF", wav, "aiff", "aiff"},
                                      {"16-bit WAVE -> .snd", wav, "next", "au"},
                                      {"24-bit AIFF -> WAVE", aiff24, "wave", "wav"}};
    printf("\n%-22s %10s %10s %10s %12s %12s\n", "conversion", "tonecast", "sox", "cp",
           "sox/tonecast", "tonecast/cp");
    bool met = true;
    for (const auto& c : conversions) {
        timeRuns({"cp", c.in, dir + "/warm"}, 1); // the input in the page cache for everyone
        double cp = timeRuns({"cp", c.in, dir + "/copy"}, o.runs);
        double tc =
            timeRuns({o.tonecast, c.in, dir + "/out." + c.ext, "format", c.keyword}, o.runs);
        // sox picks the output format from the file extension, so it needs no keyword as tonecast
        // does.
        double sx = sox ? timeRuns({"sox", c.in, dir + "/sox." + c.ext}, o.runs) : -1;
        double soxRatio = sx > 0 && tc > 0 ? sx / tc : 0;
        // The two ratios point in opposite ways. With tonecast at 2 s, sox at 4 s and cp at 1 s,
        // soxRatio is 2 and cpRatio is 2, but the bench-row shows the latter inverted, as 0.50x
        // cp.
        double cpRatio = tc > 0 && cp > 0 ? tc / cp : 0;
        printf("%-22s %9.3fs %9.3fs %9.3fs %11.2fx %11.2fx\n", c.name, tc, sx, cp, soxRatio,
               cpRatio);
        // Speeds relative to each peer on the same bytes: above 1 is faster than the peer.
        char figure[128], ratio[96];
        struct stat st;
        const double mb = stat(c.in.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
        if (tc > 0)
            snprintf(figure, sizeof figure, "%.0f MB/s (%s, %g min)", mb / tc, c.name, o.minutes);
        else
            snprintf(figure, sizeof figure, "failed (%s)", c.name);
        std::string sxText = "-", cpText = "-";
        if (soxRatio > 0) sxText = fmt("%.2fx sox", soxRatio);
        if (cpRatio > 0) cpText = fmt("%.2fx cp", 1 / cpRatio);
        snprintf(ratio, sizeof ratio, "%s, %s", sxText.c_str(), cpText.c_str());
        printf("bench-row\ttonecast\t%s\t>= 1.5x sox, >= 0.33x cp\t%s\n", figure, ratio);
        if (tc < 0 || (sox && soxRatio < 1.5) || cpRatio > 3) met = false;
    }
    printf("\ntargets (tonecast at least 1.5x faster than sox, within 3x of cp): %s\n",
           met ? "met" : "NOT met");
    // The quotes keep a blank in TMPDIR from splitting the path in the shell.
    std::string cleanup = "rm -rf '" + dir + "'";
    if (system(cleanup.c_str()) != 0)
        fprintf(stderr, "bench_tonecast: could not remove %s\n", dir.c_str());
    return 0;
}
