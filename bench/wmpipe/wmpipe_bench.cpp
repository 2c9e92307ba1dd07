// Measures the module library's pipe protocol against wmhost. The program is both sides: run
// by hand it starts wmhost with itself as the module; started by wmhost (argv[1] and argv[2] are
// descriptors) it is the module.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "testkit/poll.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"
#include "wmlib/support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Both counters belong to the module process: process_message updates them and RunModule reports
// them. The driver runs the same program but leaves its own copies at 0.
unsigned long long g_checksum = 0;
unsigned long g_seen = 0;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The module side. It announces READY, reads and times the flood, reports, waits for one packet as
// the go signal, then sends its frames. Drive depends on this order. Arguments 6 and 7 are the two
// counts Drive gave the host.
int RunModule(int argc, char** argv) {
    SetMyNameFromPath(argv[0]);
    fd[0] = std::atoi(argv[1]);
    fd[1] = std::atoi(argv[2]);
    const unsigned long packets = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 0;
    const unsigned long frames = argc > 7 ? std::strtoul(argv[7], nullptr, 10) : 0;
    SetMessageMask(fd, ~0ul);
    SendText(fd, "READY", 0);
    BriskWord header[HEADER_SIZE];
    BriskWord* body = nullptr;
    Clock::time_point start;
    for (unsigned long i = 0; i < packets; ++i) {
        ReadBriskPacket(fd[1], header, &body);
        // The clock starts once the first packet is in, so waiting for the flood to begin is not
        // measured.
        if (i == 0) start = Clock::now();
        process_message(header[1], body);
        std::free(body);
    }
    const double read_time = Seconds(start);
    char report[128];
    std::snprintf(report, sizeof report, "PACKETS %lu %.6f %llu", g_seen, read_time, g_checksum);
    SendText(fd, report, 0);
    // Frames go once the driver has switched frame recording off and says go.
    ReadBriskPacket(fd[1], header, &body);
    std::free(body);
    // The window number cycles through 256 values, 0x400000 to 0x4000ff; frame 257 carries
    // 0x400001.
    for (unsigned long i = 0; i < frames; ++i) SendText(fd, "Raise", 0x400000 + (i & 0xff));
    SendText(fd, "Nop", 0);
    // Keeps the module alive and its pipe drained while the driver still counts frames. The loop
    // has no exit of its own.
    for (;;) {
        ReadBriskPacket(fd[1], header, &body);
        std::free(body);
    }
}

// The driver side: two phases, first packets into the module, timed there, then frames out of it,
// timed here. Only a module that fails to start or sends no report gives status 1; a slow or
// incomplete frame phase is just printed.
int Drive(const char* self, unsigned long packets, unsigned long frames) {
    wmhost::Options options;
    options.x = false;
    wmhost::Host host(self, {std::to_string(packets), std::to_string(frames)}, options);
    if (!host.ok() || !host.expect("READY", 10s)) {
        std::fprintf(stderr, "wmpipe_bench: wmhost did not start the module\n%s", host.log().c_str());
        return 1;
    }
    // A configure packet: the largest kind a module reads often.
    std::ostringstream flood;
    flood << "flood 0 " << packets << " ConfigureWindow";
    // Word i carries i + 1, so the request reads "ConfigureWindow 1 2 3" and so on.
    for (int i = 0; i < CONFIGURE_BODY_WORDS; ++i) flood << " " << i + 1;
    host.request(flood.str());
    auto report = host.expect("PACKETS *", 300s);
    if (!report) {
        std::fprintf(stderr, "wmpipe_bench: no packet report\n%s", host.log().c_str());
        return 1;
    }
    unsigned long seen = 0;
    double read_time = 0;
    // The checksum that ends the report is left unread.
    std::sscanf(report->text.c_str(), "PACKETS %lu %lf", &seen, &read_time);
    host.request("record off");
    // Taken before the go packet, so the time includes waking the module, and also the polling
    // that notices the last frame.
    const auto start = Clock::now();
    host.inject(PktNewDesk, {0});
    unsigned long got = 0;
    const bool all_frames = testkit::poll_until(
        [&] {
            // The count is a running total since the module started: 500000 frames are complete at
            // 500004.
            std::sscanf(host.request("counts 0").c_str(), "ok frames=%lu", &got);
            // READY, the mask, the report and the closing Nop come on top of the frames.
            return got >= frames + 4;
        },
        300s, 1ms);
    const double frame_time = Seconds(start);
    const double packet_rate = read_time > 0 ? seen / read_time : 0;
    const double frame_rate = frame_time > 0 ? frames / frame_time : 0;
    std::printf("packets read and dispatched: %lu in %.3f s = %.0f packets/s (target 200000)\n", seen,
                read_time, packet_rate);
    std::printf("command frames sent and decoded: %lu in %.3f s = %.0f frames/s (target 100000)\n",
                frames, frame_time, frame_rate);
    // No independent program speaks this protocol: there is no peer to compare with.
    std::printf("bench-row\twmpipe\t%.0f packets/s (%lu packets read and "
                "dispatched)\t>= 200000 packets/s\t-\n",
                packet_rate, seen);
    if (all_frames)
        std::printf("bench-row\twmpipe\t%.0f frames/s (%lu command frames sent and decoded)\t>= "
                    "100000 frames/s\t-\n",
                    frame_rate, frames);
    else
        std::printf("bench-row\twmpipe\t(only %lu of %lu frames arrived within 300 s)\t>= "
                    "100000 frames/s\t-\n",
                    got, frames + 4);
    return 0;
}

} // namespace

[[noreturn]] void DeadPipe(int) { std::exit(0); }

// Called by RunModule for each flood packet. Words 0, 5 and 6 are read only for this type, so its
// body needs at least seven words.
void process_message(unsigned long type, BriskWord* body) {
    ++g_seen;
    if (type == PktConfigureWindow) g_checksum += body[0] + body[5] + body[6];
}

int main(int argc, char** argv) {
    // A start by hand uses at most two arguments, the packet and frame counts, so it stays below
    // the six entries tested here.
    if (argc >= 6 && std::atoi(argv[1]) > 2) return RunModule(argc, argv);
    const unsigned long packets = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const unsigned long frames = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500000;
    char self[4096];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    return Drive(self, packets, frames);
}
