// Runs every display for a few seconds at -delay 0 in a 600x480 window and again at its default
// settings, and prints frames per second, CPU time per frame and the share of one core used.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "testkit/process.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

struct Measure {
    long frames = 0;
    double seconds = 0, cpu = 0;
    bool ok = false;
};

Measure measure(const std::string& name, std::vector<std::string> args, double seconds) {
    args.insert(args.begin(), bin_path("bench_" + name));
    args.insert(args.end(), {"-geometry", "600x480"});
    ChildOptions options;
    options.env["BENCH_SECONDS"] = std::to_string(seconds);
    options.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    RunResult r =
        run(args, std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 30000), options);
    Measure m;
    m.ok =
        sscanf(r.out.c_str(), "frames %ld seconds %lf cpu %lf", &m.frames, &m.seconds, &m.cpu) == 3;
    if (!m.ok) fprintf(stderr, "%s: %s\n", name.c_str(), r.err.c_str());
    return m;
}

// Options that take away each display's own pause.
std::vector<std::string> no_delay(const std::string& name) {
    if (name == "tileshift") return {"-delay", "0", "-delay2", "0"};
    if (name == "penetrate") return {}; // paced by its own fixed pause
    return {"-delay", "0"};
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3;
    if (seconds <= 0) seconds = 3;
    if (!getenv("COLLECTION_BIN_DIR")) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            std::string path(self, static_cast<size_t>(n));
            setenv("COLLECTION_BIN_DIR", path.substr(0, path.rfind('/')).c_str(), 1);
        }
    }
    Xvfb& server = shared_xvfb();
    if (!server.ok()) {
        fprintf(stderr, "displays_bench: Xvfb could not be started\n");
        return 1;
    }
    printf("%-14s %12s %14s %14s %12s\n", "display", "frames/s", "cpu ms/frame", "default fps",
           "default cpu%");
    const char* displays[] = {"attraction", "glowblots", "lightning",     "tileshift",
                              "penetrate",  "loopcurve", "superquadrics", "tetrafract"};
    for (const char* name : displays) {
        Measure fast = measure(name, no_delay(name), seconds);
        Measure normal = measure(name, {}, seconds);
        auto fps = [](const Measure& m) { return m.seconds > 0 ? m.frames / m.seconds : 0; };
        printf("%-14s %12.1f %14.3f %14.1f %12.1f\n", name, fps(fast),
               fast.frames ? 1000 * fast.cpu / fast.frames : 0.0, fps(normal),
               normal.seconds > 0 ? 100 * normal.cpu / normal.seconds : 0.0);
        fflush(stdout);
    }
    return 0;
}
