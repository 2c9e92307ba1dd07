// Sequential 64 KiB and random 4 KiB reads and writes through the Raidrex request queue to
// an in-memory logical drive, next to memcpy of the same bytes.
//   raidrex_bench [seconds-per-case]
// Exits 0 whatever the figures; non-zero only when it cannot run.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "linux22/blkdev.h"
#include "linux22/host.h"
#include "linux22/mm.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;
namespace {

// Processor time of this process: time the machine gives to other work counts on neither side.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr uint32_t kDriveBlocks = 32768; // 16 MiB
constexpr int kBufferSize = 1024;
constexpr int kMaxBuffers = 64; // the largest request: 64 KiB

struct Case {
    const char* name;
    int request_bytes;
    bool random;
    int rw;
};

// One request of contiguous buffers, submitted and waited for.
void transfer(int rw, char* data, unsigned long first_block, int buffers,
              std::vector<buffer_head>& heads) {
    buffer_head* list[kMaxBuffers];
    for (int i = 0; i < buffers; ++i) {
        buffer_head& bh = heads[i];
        bh = buffer_head{};
        bh.b_data = data + i * kBufferSize;
        bh.b_blocknr = first_block + i;
        bh.b_size = kBufferSize;
        bh.b_dev = MKDEV(48, 0);
        if (rw == WRITE) bh.b_state = 1UL << BH_Dirty;
        list[i] = &bh;
    }
    ll_rw_block(rw, buffers, list);
    for (int i = 0; i < buffers; ++i)
        wait_on_buffer(list[i]);
}

// MiB/s of one case, through the driver, or with `drive` given as plain memcpy between the
// same buffer and the same place in the logical drive's storage that the driver's requests
// touch: the model's copy is the only one the driver side makes as well.
double run_case(const Case& c, double seconds, std::vector<uint8_t>* drive) {
    int buffers = c.request_bytes / kBufferSize;
    char* data = static_cast<char*>(kmalloc(static_cast<size_t>(c.request_bytes), GFP_KERNEL));
    memset(data, 0x5A, static_cast<size_t>(c.request_bytes));
    std::vector<buffer_head> heads(static_cast<size_t>(buffers));
    std::mt19937 rng(7);
    unsigned long blocks = kDriveBlocks / 2, next = 0;
    long long bytes = 0;
    const double start = cpu_seconds();
    while (cpu_seconds() - start < seconds) {
        for (int k = 0; k < 64; ++k) {
            unsigned long first = c.random ? rng() % (blocks - buffers) : next;
            next = (next + buffers) % (blocks - buffers);
            if (!drive)
                transfer(c.rw, data, first, buffers, heads);
            else if (c.rw == WRITE)
                memcpy(drive->data() + first * kBufferSize, data,
                       static_cast<size_t>(c.request_bytes));
            else
                memcpy(data, drive->data() + first * kBufferSize,
                       static_cast<size_t>(c.request_bytes));
            bytes += c.request_bytes;
        }
    }
    double elapsed = cpu_seconds() - start;
    kfree(data);
    return static_cast<double>(bytes) / elapsed / (1 << 20);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("raidrex_bench [seconds-per-case]: driver request path versus memcpy, MiB/s");
        return 0;
    }
    double seconds = 1.0;
    if (argc > 2) {
        std::fputs("raidrex_bench: one argument at most, the seconds per case (try --help)\n",
                   stderr);
        return 2;
    }
    if (argc > 1) {
        char* end = nullptr;
        seconds = std::strtod(argv[1], &end);
        if (end == argv[1] || *end || !(seconds > 0 && seconds <= 600)) {
            std::fprintf(stderr,
                         "raidrex_bench: bad seconds per case '%s' (a number above 0, at most "
                         "600)\n",
                         argv[1]);
            return 2;
        }
    }
    host::reset();
    linux22hw::RaidControllerConfig config;
    config.type = 2;
    config.command_time_us = 0;
    config.drives[0].blocks = kDriveBlocks;
    auto model = std::make_unique<linux22hw::RaidController>(config);
    if (host::insmod("raidrex") != 0) {
        std::fputs("raidrex_bench: the driver did not load\n", stderr);
        return 1;
    }
    std::vector<uint8_t>& storage = model->drive_data(0);
    if (storage.size() < static_cast<size_t>(kDriveBlocks) * 512) {
        std::fputs("raidrex_bench: the model keeps no drive in memory\n", stderr);
        return 1;
    }
    const Case cases[] = {{"sequential 64 KiB write", 65536, false, WRITE},
                          {"sequential 64 KiB read", 65536, false, READ},
                          {"random 4 KiB write", 4096, true, WRITE},
                          {"random 4 KiB read", 4096, true, READ}};
    std::printf("%-26s %12s %12s %8s\n", "case", "driver MiB/s", "memcpy MiB/s", "ratio");
    struct Row {
        const Case* c;
        double driver, copy;
    };
    std::vector<Row> rows;
    // Short rounds taking turns, the best of each side kept: a machine busy with other work
    // slows single rounds of either side, not the best of several.
    constexpr int kRounds = 10;
    for (const Case& c : cases) {
        double driver = 0, copy = 0;
        for (int round = 0; round < kRounds; ++round) {
            driver = std::max(driver, run_case(c, seconds / kRounds, nullptr));
            copy = std::max(copy, run_case(c, seconds / kRounds, &storage));
        }
        rows.push_back({&c, driver, copy});
        std::printf("%-26s %12.1f %12.1f %8.2f\n", c.name, driver, copy, copy / driver);
    }
    // The table's machine lines: the goal is the driver within 3x of memcpy's time.
    for (const Row& r : rows)
        std::printf("bench-row\traidrex\t%.0f MiB/s (%s)\t>= 0.33x memcpy\t%.2fx memcpy\n",
                    r.driver, r.c->name, r.driver / r.copy);
    host::rmmod("raidrex");
    model.reset();
    return 0;
}
