// Counts the frames of a display program through its event pump, which every display calls
// once per frame, and after BENCH_SECONDS (default 3) prints the count with the wall and CPU
// time spent and ends the program.
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

extern "C" void __real__Z21handle_pending_eventsP9_XDisplay(Display* display);

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

extern "C" void __wrap__Z21handle_pending_eventsP9_XDisplay(Display* display) {
    using clock = std::chrono::steady_clock;
    static long frames = -1;
    static clock::time_point start;
    static double start_cpu = 0;
    static double limit = 0;
    // The first frame carries the set-up; counting starts after it.
    if (frames < 0) {
        const char* seconds = getenv("BENCH_SECONDS");
        limit = seconds ? atof(seconds) : 3;
        start = clock::now();
        start_cpu = cpu_seconds();
        frames = 0;
    } else {
        frames++;
    }
    double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    if (elapsed >= limit) {
        printf("frames %ld seconds %.3f cpu %.3f\n", frames, elapsed, cpu_seconds() - start_cpu);
        fflush(stdout);
        XCloseDisplay(display);
        _exit(0);
    }
    __real__Z21handle_pending_eventsP9_XDisplay(display);
}
