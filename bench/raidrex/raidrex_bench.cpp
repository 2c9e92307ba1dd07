// Sequential 64 KiB and random 4 KiB reads and writes through the Raidrex request queue to
// an in-memory logical drive, next to memcpy of the same bytes.
//   raidrex_bench [seconds-per-case]
#include <chrono>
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
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kDriveBlocks = 32768; // 16 MiB
constexpr int kBufferSize = 1024;

struct Case {
    const char* name;
    int request_bytes;
    bool random;
    int rw;
};

// One request of contiguous buffers, submitted and waited for.
void transfer(int rw, char* data, unsigned long first_block, int buffers,
              std::vector<buffer_head>& heads) {
    std::vector<buffer_head*> list;
    for (int i = 0; i < buffers; ++i) {
        buffer_head& bh = heads[i];
        bh = buffer_head{};
        bh.b_data = data + i * kBufferSize;
        bh.b_blocknr = first_block + i;
        bh.b_size = kBufferSize;
        bh.b_dev = MKDEV(48, 0);
        if (rw == WRITE) bh.b_state = 1UL << BH_Dirty;
        list.push_back(&bh);
    }
    ll_rw_block(rw, buffers, list.data());
    for (auto* bh : list)
        wait_on_buffer(bh);
}

double run_case(const Case& c, double seconds, std::vector<uint8_t>& drive) {
    int buffers = c.request_bytes / kBufferSize;
    char* data = static_cast<char*>(kmalloc(static_cast<size_t>(c.request_bytes), GFP_KERNEL));
    memset(data, 0x5A, static_cast<size_t>(c.request_bytes));
    std::vector<buffer_head> heads(static_cast<size_t>(buffers));
    std::mt19937 rng(7);
    unsigned long blocks = kDriveBlocks / 2, next = 0;
    long long bytes = 0;
    auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        for (int k = 0; k < 64; ++k) {
            unsigned long first = c.random ? rng() % (blocks - buffers) : next;
            next = (next + buffers) % (blocks - buffers);
            if (drive.empty())
                transfer(c.rw, data, first, buffers, heads);
            else if (c.rw == WRITE)
                memcpy(drive.data() + first * kBufferSize, data,
                       static_cast<size_t>(c.request_bytes));
            else
                memcpy(data, drive.data() + first * kBufferSize,
                       static_cast<size_t>(c.request_bytes));
            bytes += c.request_bytes;
        }
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    kfree(data);
    return static_cast<double>(bytes) / elapsed / (1 << 20);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("raidrex_bench [seconds-per-case]: driver request path versus memcpy, MiB/s");
        return 0;
    }
    double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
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
    std::vector<uint8_t> plain(static_cast<size_t>(kDriveBlocks) * 512);
    std::vector<uint8_t> none;
    const Case cases[] = {{"sequential 64 KiB write", 65536, false, WRITE},
                          {"sequential 64 KiB read", 65536, false, READ},
                          {"random 4 KiB write", 4096, true, WRITE},
                          {"random 4 KiB read", 4096, true, READ}};
    std::printf("%-26s %12s %12s %8s\n", "case", "driver MiB/s", "memcpy MiB/s", "ratio");
    for (const Case& c : cases) {
        double driver = run_case(c, seconds, none);
        double copy = run_case(c, seconds, plain);
        std::printf("%-26s %12.1f %12.1f %8.2f\n", c.name, driver, copy, copy / driver);
    }
    host::rmmod("raidrex");
    model.reset();
    return 0;
}
