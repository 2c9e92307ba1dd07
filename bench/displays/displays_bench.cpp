// The CPU that every display program costs at its default settings, in a 600x480 window of its
// own and full screen on the root window of a 1024x768 server. Each run gets a fresh Xvfb of its
// own, so the server's CPU time is the display's doing alone; both processes are measured whole
// (every thread, drawing done between event pumps included) over a window that holds at least
// one whole picture cycle of the display, after its set-up has passed.
// Run: build/bin/displays_bench [scale] [display...]
//   scale shortens or lengthens every window (default 1); names limit the run to those displays.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "display_run.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using namespace testkit;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Plan {
    const char* name;
    double warmup;   // seconds of set-up left out of the measure
    double seconds;  // least length of the measuring window
    uint64_t frames; // least frames in it (a picture cycle counted in frames), 0: none
    double cap;      // the window never runs longer than this
};

// One picture cycle of each display at its defaults: attraction and superquadrics have none
// longer than a few seconds (a morph is 40 frames, a viewport 320); penetrate's first level;
// glowblots wipes every 10 x (width / 6 + 400) frames; loopcurve shows a picture for 5 s
// between drawing and wiping it; a lightning storm lasts about 2.5 s; tileshift moves once a
// second after a set-up of about 3 s; tetrafract's depth climbs to 5 and back in 1500 frames.
const Plan kPlans[] = {
    {"attraction", 1, 6, 0, 6},    {"penetrate", 2, 15, 0, 15},    {"glowblots", 1, 3, 5800, 30},
    {"loopcurve", 0.5, 15, 0, 15}, {"lightning", 1, 6, 0, 6},      {"tileshift", 4, 6, 0, 6},
    {"superquadrics", 2, 6, 0, 6}, {"tetrafract", 2, 3, 1500, 40},
};

struct Result {
    bool ok = false;
    uint64_t frames = 0;
    double seconds = 0, client = 0, server = 0; // CPU seconds
};

double ticks_to_seconds(long ticks) {
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class FrameCounter {
  public:
    explicit FrameCounter(const std::string& path) : path_(path) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return;
        if (ftruncate(fd, sizeof(uint64_t)) == 0) {
            void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) counter_ = static_cast<volatile uint64_t*>(p);
        }
        close(fd);
    }
    ~FrameCounter() {
        if (counter_) munmap(const_cast<uint64_t*>(counter_), sizeof(uint64_t));
    }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;
    bool ok() const { return counter_ != nullptr; }
    uint64_t frames() const { return counter_ ? *counter_ : 0; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    volatile uint64_t* counter_ = nullptr;
};

void sleep_seconds(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

Result measure(const Plan& plan, bool full_screen, double scale, const std::string& dir) {
    Result r;
    Child server;
    const std::string display = displays_test::start_private_server(server, {"1024x768x24"});
    if (display.empty()) return r;
    FrameCounter counter(dir + "/" + plan.name + ".frames");
    if (!counter.ok()) return r;
    std::vector<std::string> args = {bin_path(std::string("bench_") + plan.name)};
    if (full_screen)
        args.push_back("-root");
    else
        args.insert(args.end(), {"-geometry", "600x480"});
    ChildOptions options;
    options.env["DISPLAY"] = display;
    options.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    options.env["BENCH_FRAMES_FILE"] = counter.path();
    Child child(args, options);
    if (!child.started()) return r;

    // The set-up ends with the first frame; the warm-up then passes a little more of it.
    poll_until([&] { return counter.frames() > 0 || !child.running(); }, 30s);
    sleep_seconds(plan.warmup * scale);
    if (!child.running()) {
        fprintf(stderr, "%s: %s", plan.name, child.stderr_text().c_str());
        return r;
    }
    const long client0 = cpu_ticks(child.pid()), server0 = cpu_ticks(server.pid());
    const uint64_t frames0 = counter.frames();
    const Clock::time_point start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    poll_until(
        [&] {
            if (!child.running()) return true;
            double t = elapsed();
            if (t >= plan.cap * std::max(scale, 0.1)) return true;
            return t >= plan.seconds * scale &&
                   counter.frames() - frames0 >= static_cast<uint64_t>(plan.frames * scale);
        },
        std::chrono::milliseconds(static_cast<long>(plan.cap * std::max(scale, 0.1) * 1000) + 1000),
        20ms);
    const long client1 = cpu_ticks(child.pid()), server1 = cpu_ticks(server.pid());
    r.frames = counter.frames() - frames0;
    r.seconds = elapsed();
    r.ok = child.running() && client0 >= 0 && client1 >= 0 && server0 >= 0 && server1 >= 0;
    if (!r.ok) fprintf(stderr, "%s: %s", plan.name, child.stderr_text().c_str());
    r.client = ticks_to_seconds(client1 - client0);
    r.server = ticks_to_seconds(server1 - server0);
    child.signal(SIGTERM);
    if (!child.wait(5s)) child.kill_and_wait();
    server.signal(SIGTERM);
    if (!server.wait(5s)) server.kill_and_wait();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    double scale = argc > 1 ? atof(argv[1]) : 1;
    if (scale <= 0) scale = 1;
    if (!getenv("COLLECTION_BIN_DIR")) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            std::string path(self, static_cast<size_t>(n));
            setenv("COLLECTION_BIN_DIR", path.substr(0, path.rfind('/')).c_str(), 1);
        }
    }
    TempDir dir("displays-bench");
    printf("CPU at default settings, whole display process and its own X server\n");
    printf("%-14s %-15s %8s %9s %9s %9s %9s %12s\n", "display", "where", "seconds", "frames/s",
           "client%", "server%", "total%", "cpu ms/frame");
    bool any = false;
    std::vector<std::string> rows;
    std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    for (const Plan& plan : kPlans) {
        if (!only.empty() && std::find(only.begin(), only.end(), plan.name) == only.end()) continue;
        for (bool full_screen : {false, true}) {
            const char* where = full_screen ? "root 1024x768" : "window 600x480";
            Result r = measure(plan, full_screen, scale, dir.path());
            if (!r.ok || r.seconds <= 0) {
                printf("%-14s %-15s  could not be measured\n", plan.name, where);
                continue;
            }
            any = true;
            const double client = 100 * r.client / r.seconds, server = 100 * r.server / r.seconds;
            const double per_frame = r.frames ? 1000 * (r.client + r.server) / r.frames : 0;
            printf("%-14s %-15s %8.1f %9.1f %9.1f %9.1f %9.1f %12.3f\n", plan.name, where,
                   r.seconds, r.frames / r.seconds, client, server, client + server, per_frame);
            char row[256];
            snprintf(row, sizeof row,
                     "bench-row\tdisplays\t%s %s: %.1f%% CPU (client %.1f%% + X server %.1f%%), "
                     "%.3f ms/frame\t< 10%% of one core\t-",
                     plan.name, where, client + server, client, server, per_frame);
            rows.push_back(row);
            fflush(stdout);
        }
    }
    for (const std::string& row : rows)
        printf("%s\n", row.c_str());
    return any ? 0 : 1;
}
