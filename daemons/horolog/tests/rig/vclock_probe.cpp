// Test helper: shows what a program sees of its clock under the virtual-clock preload, and
// measures a host's clock the way the daemon does.
#include "horolog.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/select.h>
#include <sys/time.h>

// Exits with 2 for a missing or unknown command or a wrong argument count, and with 1 when setting
// or adjusting the clock fails.
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr,
                "usage: vclock_probe now | set SEC | adjust USEC | select MS | measure ADDR\n");
        return 2;
    }
    std::string cmd = argv[1];
    timeval tv;
    gettimeofday(&tv, nullptr);
    if (cmd == "now") {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        printf("%ld %ld %ld\n", long(tv.tv_sec), long(time(nullptr)), long(ts.tv_sec));
        return 0;
    }
    if (cmd == "set" && argc == 3) {
        // SEC is relative: it is added to the time just read.
        tv.tv_sec += atol(argv[2]);
        return settimeofday(&tv, nullptr) == 0 ? 0 : 1;
    }
    if (cmd == "adjust" && argc == 3) {
        timeval d{0, atol(argv[2])}, old{};
        if (adjtime(&d, &old) != 0) return 1;
        // Prints what was left of the slew this request replaced, in microseconds.
        printf("%ld\n", long(old.tv_sec) * 1000000 + long(old.tv_usec));
        return 0;
    }
    if (cmd == "select" && argc == 3) {
        long ms = atol(argv[2]);
        timeval w{ms / 1000, (ms % 1000) * 1000};
        // steady_clock reads CLOCK_MONOTONIC, which the preload library leaves alone, so the
        // figure printed is the real wait and not the virtual one asked for.
        auto t0 = std::chrono::steady_clock::now();
        select(0, nullptr, nullptr, nullptr, &w);
        auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - t0);
        printf("%ld\n", long(real.count()));
        return 0;
    }
    if (cmd == "measure" && argc == 3) {
        static horolog::Horolog st;
        std::vector<std::string> logged;
        st.log_capture = &logged;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, argv[2], &a.sin_addr);
        int r = horolog::measure(st, 3000, 100, "probe", a);
        // The exit code is 0 even when the measurement fails; callers have to look at the first
        // number printed, the result, before they use the second, the delta.
        printf("%d %d\n", r, st.measure_delta);
        return 0;
    }
    return 2;
}
