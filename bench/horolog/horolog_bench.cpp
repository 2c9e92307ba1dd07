// How fast the daemons bring a network's clocks together: for 4 and for 16 hosts whose clocks
// start up to 3 s apart, the spread (latest minus earliest clock) is printed before the first
// correction pass and then just before each following one. Runs in network namespaces with
// virtual clocks, so it needs root; the machine's clock is never touched.
#include "netrig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <testkit/poll.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr double POLL_INTERVAL = 240; // virtual seconds between a master's passes

int run(int nhosts, int rounds, double speed) {
    horotest::NetRig rig(speed, 50000);
    if (!rig.ok()) {
        printf("skipped: %s\n", rig.error().c_str());
        return 0;
    }
    if (!rig.net("lan", "10.77.1")) return 1;
    std::vector<std::string> names;
    for (int i = 0; i < nhosts; i++) {
        char n[16];
        snprintf(n, sizeof n, "h%d", i);
        // Spread evenly over -1.5 .. +1.5 s, the master in the middle of the others.
        double offset = i == 0 ? 0 : -1.5 + 3.0 * (i - 1) / std::max(1, nhosts - 2);
        char link[16];
        snprintf(link, sizeof link, "lan:%d", i + 1);
        if (!rig.host(n, offset, {link})) {
            fprintf(stderr, "host %s: %s\n", n, rig.error().c_str());
            return 1;
        }
        names.push_back(n);
    }
    // Slaves first, so that the master's first pass sees the clocks as they started.
    for (int i = 1; i < nhosts; i++)
        rig.start(names[i], {"-t"});
    for (int i = 1; i < nhosts; i++)
        testkit::poll_until(
            [&] { return rig.trace(names[i]).find("looking for ANY") != std::string::npos; },
            rig.real(120));
    rig.start(names[0], {"-M"});
    if (!rig.wait_syslog(names[0], "This machine is master", 120)) {
        fprintf(stderr, "no master\n");
        return 1;
    }
    double t0 = rig.virtual_now_s(names[0]);
    printf("%d hosts (virtual clocks at %gx, slewing at 5%%)\n", nhosts, speed);
    printf("round  virtual s  spread ms\n");
    for (int r = 0; r <= rounds; r++) {
        // Just before pass r+1: the first comes 3 s after the announcement.
        double at = t0 + 3 + POLL_INTERVAL * r - 5;
        while (rig.virtual_now_s(names[0]) < at)
            std::this_thread::sleep_for(10ms);
        printf("%5d  %9.0f  %9.2f\n", r, rig.virtual_now_s(names[0]) - t0, rig.spread_ms(names));
        fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 6;
    double speed = 20;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (strcmp(argv[i], "--speed") == 0 && i + 1 < argc)
            speed = atof(argv[++i]);
        else {
            fprintf(stderr, "usage: horolog_bench [--rounds N] [--speed X]\n");
            return 2;
        }
    }
    int status = 0;
    for (int n : {4, 16})
        status |= run(n, rounds, speed);
    return status;
}
