// Raidrex logical drives as block devices: requests, scatter/gather, retries, open and
// the disk ioctls, against a modelled controller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "linux22/blkhost.h"
#include "linux22/host.h"
#include "linux22/mm.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;
using linux22hw::RaidController;
using linux22hw::RaidControllerConfig;

namespace {

// Fills the parts of a 16-byte partition table entry that matter here: type at byte 4, first
// sector at 8, sector count at 12. The numbers are copied in host byte order, which fits the
// little-endian table on a little-endian machine. The other bytes keep what they held.
void put_entry(uint8_t* at, uint8_t type, uint32_t start, uint32_t count) {
    at[4] = type;
    memcpy(at + 8, &start, 4);
    memcpy(at + 12, &count, 4);
}

// Loads the driver on two logical drives of 8192 and 2048 sectors. Each drive has eight minors
// under major 48: minor 0 is the whole of drive 0, minor 1 its partition, minor 8 the whole of
// drive 1. The model is created before the driver loads and destroyed after it unloads.
class Disk : public ::testing::Test {
  protected:
    void SetUp() override {
        host::reset();
        RaidControllerConfig c;
        c.type = 2;
        c.drives.resize(2);
        c.drives[0].blocks = 8192;
        c.drives[1].blocks = 2048;
        model = std::make_unique<RaidController>(c);
        // Drive 0: one partition from sector 64 of 4000 sectors.
        uint8_t* d = model->drive_data(0).data();
        // The table starts at byte 446 of sector 0 and counts only with the 55 AA signature at the
        // sector's end. Both must be in place before insmod, since the driver reads partitions as
        // it loads.
        put_entry(d + 446, 0x83, 64, 4000);
        d[510] = 0x55, d[511] = 0xAA;
        ASSERT_EQ(host::insmod("raidrex"), 0) << host::log();
        C = Raidrex_Controllers[0];
        // Drops the load messages, so that tests can compare the log with an exact text or with an
        // empty one.
        host::clear_log();
    }
    void TearDown() override {
        // Cached buffers go while the driver is still there to serve their device.
        host::drop_buffers();
        EXPECT_EQ(host::rmmod("raidrex"), 0);
        // After unload the one kind of allocation accepted as still live is a block of two pages;
        // another size fails the test.
        for (auto& a : host::live_allocations())
            EXPECT_EQ(a.size, 2 * PAGE_SIZE);
        EXPECT_EQ(host::pending_timers(), 0u);
        model.reset();
    }
    // Makes a buffer head outside the buffer cache, so the test picks its memory address and block
    // freely. Blocks are 1024 bytes, two sectors each. A write needs the dirty bit, because
    // ll_rw_block passes over clean buffers. The head stays in owned until the fixture is
    // destroyed, so no request can outlive it.
    buffer_head* Loose(char* data, unsigned minor, unsigned long block, int rw) {
        auto* bh = new buffer_head{};
        bh->b_data = data;
        bh->b_blocknr = block;
        bh->b_size = 1024;
        bh->b_dev = MKDEV(48, minor);
        if (rw == WRITE) bh->b_state = 1UL << BH_Dirty;
        owned.emplace_back(bh);
        return bh;
    }
    // Hands over the buffers in a single ll_rw_block call, which lets neighbouring blocks merge
    // into one request, then waits for each. Callers judge success by the uptodate bit, as a
    // failed buffer is unlocked too.
    void Run(int rw, std::vector<buffer_head*> bhs) {
        ll_rw_block(rw, static_cast<int>(bhs.size()), bhs.data());
        for (auto* bh : bhs)
            wait_on_buffer(bh);
    }
    static bool Logged(const std::string& text) {
        return host::log().find(text) != std::string::npos;
    }
    std::unique_ptr<RaidController> model;
    // Points into the driver's own state, so it is valid from insmod in SetUp until rmmod in
    // TearDown.
    Raidrex_Controller* C = nullptr;
    std::vector<std::unique_ptr<buffer_head>> owned;
};

// A controller that answers at once: a request completes as soon as the driver lets the
// interrupt in, with no time passing, and the data is right both ways.
TEST(InstantController, RequestsCompleteWithoutTimePassing) {
    host::reset();
    RaidControllerConfig c;
    c.type = 2;
    // With no command time the model has its answer ready at once, so completion does not depend
    // on the virtual clock.
    c.command_time_us = 0;
    c.drives[0].blocks = 4096;
    auto model = std::make_unique<RaidController>(c);
    ASSERT_EQ(host::insmod("raidrex"), 0) << host::log();
    char* mem = static_cast<char*>(kmalloc(4096, GFP_KERNEL));
    for (int rw : {WRITE, READ}) {
        if (rw == WRITE) memset(mem, 'i', 4096);
        // Clearing the memory before the read means an 'i' found afterwards must have come from
        // the drive.
        if (rw == READ) memset(mem, 0, 4096);
        std::vector<std::unique_ptr<buffer_head>> heads;
        std::vector<buffer_head*> list;
        for (int i = 0; i < 4; ++i) {
            heads.push_back(std::make_unique<buffer_head>());
            buffer_head* bh = heads.back().get();
            bh->b_data = mem + i * 1024;
            bh->b_blocknr = static_cast<unsigned long>(40 + i);
            bh->b_size = 1024;
            bh->b_dev = MKDEV(48, 0);
            if (rw == WRITE) bh->b_state = 1UL << BH_Dirty;
            list.push_back(bh);
        }
        const uint64_t before = host::now_us();
        ll_rw_block(rw, 4, list.data());
        for (buffer_head* bh : list) {
            // There is no wait_on_buffer before this check: the buffers must already be unlocked
            // when ll_rw_block returns.
            EXPECT_FALSE(buffer_locked(bh));
            EXPECT_TRUE(buffer_uptodate(bh));
        }
        EXPECT_EQ(host::now_us(), before);
    }
    EXPECT_EQ(mem[4095], 'i');
    EXPECT_EQ(model->drive_data(0)[40 * 1024], 'i');
    kfree(mem);
    host::drop_buffers();
    EXPECT_EQ(host::rmmod("raidrex"), 0);
    model.reset();
}

TEST_F(Disk, PartitionsAndSizesAtLoad) {
    // nr_sects counts 512-byte sectors and PartitionSizes 1024-byte blocks, so 8192 becomes 4096
    // and the partition's 4000 becomes 2000. Minor 9 would be the first partition of drive 1,
    // which has no table, so its size is 0.
    EXPECT_EQ(C->DiskPartitions[0].nr_sects, 8192);
    EXPECT_EQ(C->PartitionSizes[0], 4096);
    EXPECT_EQ(C->DiskPartitions[1].start_sect, 64);
    EXPECT_EQ(C->PartitionSizes[1], 2000);
    EXPECT_EQ(C->PartitionSizes[8], 1024);
    EXPECT_EQ(C->PartitionSizes[9], 0);
    EXPECT_EQ(gendisk_head, &C->GenericDiskInfo);
    EXPECT_EQ(read_ahead[48], 128);
}

TEST_F(Disk, ContiguousBuffersAreOneSegmentAndScatteredOnesAList) {
    char* mem = static_cast<char*>(kmalloc(8192, GFP_KERNEL));
    memset(mem, 'c', 8192);
    // Blocks 100 and 101 also follow each other in memory, so one segment of 2 * 1024 = 2048 bytes
    // describes both and the plain write command is enough.
    Run(WRITE, {Loose(mem, 0, 100, WRITE), Loose(mem + 1024, 0, 101, WRITE)});
    auto& last = model->executed().back();
    EXPECT_EQ(last.mailbox[0], Raidrex_Write);
    ASSERT_EQ(last.segments.size(), 1u);
    EXPECT_EQ(last.segments[0].second, 2048u);
    // Block 100 begins at sector 2 * 100 = 200.
    EXPECT_EQ(model->drive_data(0)[200 * 512], 'c');

    // Three buffers, the middle one elsewhere in memory; on the partition, so shifted by 64.
    memset(mem + 4096, 'd', 1024);
    Run(WRITE, {Loose(mem, 1, 10, WRITE), Loose(mem + 4096, 1, 11, WRITE),
                Loose(mem + 2048, 1, 12, WRITE)});
    auto& sg = model->executed().back();
    EXPECT_EQ(sg.mailbox[0], Raidrex_WriteWithScatterGather);
    // The low six bits of mailbox byte 12 carry the number of segments.
    EXPECT_EQ(sg.mailbox[12] & 0x3F, 3);
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {virt_to_bus(mem), 1024}, {virt_to_bus(mem + 4096), 1024}, {virt_to_bus(mem + 2048), 1024}};
    // The segments must keep the order of the disk blocks, not that of the memory addresses: the
    // second one lies highest in memory.
    EXPECT_EQ(sg.segments, want);
    uint32_t block;
    memcpy(&block, &sg.mailbox[4], 4);
    // Block 10 of the partition is sector 20 of it, and the partition starts at 64, so the
    // controller is given sector 84. The 'd' buffer is block 11, two sectors later at 86.
    EXPECT_EQ(block, 64u + 20);
    EXPECT_EQ(model->drive_data(0)[(64 + 22) * 512], 'd');

    // Read back into fresh memory through the plain read.
    char* back = static_cast<char*>(kmalloc(2048, GFP_KERNEL));
    // These two buffers touch in memory, so the read is a single segment although the same blocks
    // were written from scattered ones.
    buffer_head* r1 = Loose(back, 1, 10, READ);
    buffer_head* r2 = Loose(back + 1024, 1, 11, READ);
    Run(READ, {r1, r2});
    EXPECT_TRUE(buffer_uptodate(r1) && buffer_uptodate(r2));
    EXPECT_EQ(back[0], 'c');
    EXPECT_EQ(back[1024], 'd');
    EXPECT_EQ(model->executed().back().mailbox[0], Raidrex_Read);
    EXPECT_GT(host::randomness_events(), 0u);
    kfree(mem);
    kfree(back);
}

// A request of as many separate buffers as a command's list holds, and one fewer: the
// controller is told every segment, and each buffer lands in its own block and comes back.
TEST_F(Disk, LargeScatteredRequestsGiveTheControllerEverySegment) {
    for (int n : {32, 33}) {
        SCOPED_TRACE(n);
        // Twice the room is needed, because each 1024-byte buffer is followed by an unused gap of
        // the same size.
        char* mem = static_cast<char*>(kmalloc(static_cast<size_t>(2 * n) * 1024, GFP_KERNEL));
        std::vector<buffer_head*> b;
        for (int i = 0; i < n; ++i) {
            char* data = mem + 2 * i * 1024; // a gap after each: no two buffers are adjacent
            // Each buffer has its own letter, so swapped segments would show. The last is 'A' + 32
            // = 97, which still fits a signed char.
            memset(data, 'A' + i, 1024);
            b.push_back(Loose(data, 0, static_cast<unsigned long>(300 + i), WRITE));
        }
        size_t before = model->executed().size();
        Run(WRITE, b);
        ASSERT_EQ(model->executed().size(), before + 1); // one command for the whole request
        const auto& sg = model->executed().back();
        EXPECT_EQ(sg.mailbox[0], Raidrex_WriteWithScatterGather);
        EXPECT_EQ(sg.mailbox[12] & 0x3F, n);
        EXPECT_EQ(sg.status, 0);
        ASSERT_EQ(sg.segments.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(sg.segments[i], std::make_pair(virt_to_bus(mem + 2 * i * 1024), 1024u));
            EXPECT_TRUE(buffer_uptodate(b[i])) << i;
            // Looks at the last byte of each block, so a segment that was cut short would show as
            // well.
            EXPECT_EQ(model->drive_data(0)[(300 + i) * 1024 + 1023], 'A' + i) << i;
        }

        // Wipes the buffers, so that the letters checked below can come from the drive alone.
        memset(mem, 0, static_cast<size_t>(2 * n) * 1024);
        std::vector<buffer_head*> r;
        for (int i = 0; i < n; ++i)
            r.push_back(Loose(mem + 2 * i * 1024, 0, static_cast<unsigned long>(300 + i), READ));
        Run(READ, r);
        EXPECT_EQ(model->executed().back().mailbox[0], Raidrex_ReadWithScatterGather);
        EXPECT_EQ(model->executed().back().mailbox[12] & 0x3F, n);
        for (int i = 0; i < n; ++i) {
            EXPECT_TRUE(buffer_uptodate(r[i])) << i;
            EXPECT_EQ(mem[2 * i * 1024 + 512], 'A' + i) << i;
        }
        EXPECT_EQ(host::log(), "");
        kfree(mem);
    }
}

TEST_F(Disk, BadBlockUnderAMultiBufferWriteIsRetriedBufferByBuffer) {
    char* mem = static_cast<char*>(kmalloc(3072, GFP_KERNEL));
    // The sector is 64 + 62 = 126, the first of the two that hold partition block 31.
    model->add_bad_block(0, 64 + 2 * 31); // inside the second buffer of partition blocks 30-32
    std::vector<buffer_head*> b = {Loose(mem, 1, 30, WRITE), Loose(mem + 1024, 1, 31, WRITE),
                                   Loose(mem + 2048, 1, 32, WRITE)};
    size_t before = model->executed().size();
    Run(WRITE, b);
    // One bad sector fails just the buffer that covers it. The neighbours succeed on their own
    // retries, although the combined command failed for the three together.
    EXPECT_TRUE(buffer_uptodate(b[0]));
    EXPECT_FALSE(buffer_uptodate(b[1]));
    EXPECT_TRUE(buffer_uptodate(b[2]));
    EXPECT_EQ(model->executed().size(), before + 4); // the whole, then three single buffers
    // The failure is logged once, for the single buffer that failed its retry. Its 1024 bytes are
    // sectors 126 and 127 of the drive, or 62 and 63 after taking off the partition start of 64.
    EXPECT_EQ(host::log(), "<3>Raidrex#0: Bad Data Encountered on WRITE:\n"
                           "<3>Raidrex#0:   /dev/rd/c0d0:   absolute blocks 126..127\n"
                           "<3>Raidrex#0:   /dev/rd/c0d0p1: relative blocks 62..63\n");
    kfree(mem);
}

TEST_F(Disk, FailuresOfAWholeRequest) {
    char* mem = static_cast<char*>(kmalloc(1024, GFP_KERNEL));
    // The drive shrank under the driver: the controller refuses the blocks.
    model->config().drives[0].blocks = 100;
    buffer_head* bh = Loose(mem, 1, 40, READ);
    Run(READ, {bh});
    EXPECT_FALSE(buffer_uptodate(bh));
    EXPECT_EQ(host::log(), "<3>Raidrex#0: Attempt to Access Beyond End of Logical Drive on READ:\n"
                           "<3>Raidrex#0:   /dev/rd/c0d0:   absolute blocks 144..145\n"
                           "<3>Raidrex#0:   /dev/rd/c0d0p1: relative blocks 80..81\n");
    // An offline drive fails its buffers quietly.
    host::clear_log();
    model->config().drives[1].state = 0xFF;
    bh = Loose(mem, 8, 3, READ);
    Run(READ, {bh});
    EXPECT_FALSE(buffer_uptodate(bh));
    EXPECT_EQ(host::log(), "");
    kfree(mem);
}

TEST_F(Disk, MonitoringWaitsForARecordWhenAllAreBusy) {
    // Every record in flight (statuses held back), and one request more than there are.
    int records = C->DriverQueueDepth;
    char* mem = static_cast<char*>(kmalloc(1024 * (records + 1), GFP_KERNEL));
    std::vector<buffer_head*> reads;
    // The loop runs to records inclusive, which gives one read too many. Using every second block
    // keeps the reads from merging, so each needs a command record of its own.
    for (int i = 0; i <= records; ++i)
        reads.push_back(Loose(mem + 1024 * i, 8, 2 * i, READ));
    model->hold_statuses(true);
    ll_rw_block(READ, static_cast<int>(reads.size()), reads.data());
    // An empty free list proves that the reads hold every record before the monitoring timer is
    // given time to run.
    EXPECT_EQ(C->FreeCommands, nullptr);
    unsigned long cycles = C->MonitoringCycleCount;
    // The monitoring timer comes due in this time, finds no record and leaves the deferred flag
    // set instead of starting its cycle.
    host::run_for_ticks(1000);
    EXPECT_TRUE(C->MonitoringCommandDeferred);
    // The first read to finish hands its record to the monitor; the rest carry on.
    model->release_statuses();
    for (auto* bh : reads) {
        wait_on_buffer(bh);
        EXPECT_TRUE(buffer_uptodate(bh));
    }
    host::run_for_ticks(10);
    EXPECT_FALSE(C->MonitoringCommandDeferred);
    // The put-off cycle runs once: the ticks that went by while it waited do not add further
    // cycles.
    EXPECT_EQ(C->MonitoringCycleCount, cycles + 1);
    kfree(mem);
}

TEST_F(Disk, OpenAndReleaseChecks) {
    // The refused devices are minor 2, a partition missing from the table; minor 24, which would
    // be drive 3 where there are two; and major 49, which would be a second controller.
    struct Case {
        kdev_t dev;
        unsigned flags;
        int result;
    } cases[] = {
        {MKDEV(48, 0), 0, 0},          {MKDEV(48, 1), 0, 0},          {MKDEV(48, 8), 0, 0},
        {MKDEV(48, 2), 0, -ENXIO},     {MKDEV(48, 3 * 8), 0, -ENXIO}, {MKDEV(49, 0), 0, -ENXIO},
        {MKDEV(48, 0), O_NONBLOCK, 0},
    };
    for (auto& k : cases) {
        host::OpenBlock f;
        EXPECT_EQ(host::blk_open(k.dev, k.flags, &f), k.result) << MINOR(k.dev);
        if (k.result == 0) {
            // An open device pins the module, so rmmod is refused until the release. A refused
            // open must leave the count at 0, or the module could not be unloaded afterwards.
            EXPECT_EQ(host::use_count("raidrex"), 1);
            EXPECT_EQ(host::rmmod("raidrex"), -EBUSY);
            EXPECT_EQ(host::blk_release(&f), 0);
        }
        EXPECT_EQ(host::use_count("raidrex"), 0);
    }
    // The driver keeps its own count beside the module's, and it too must be back at zero after
    // successful and refused opens.
    EXPECT_EQ(C->ControllerUsageCount, 0);
}

TEST_F(Disk, DiskIoctls) {
    host::OpenBlock whole, again, part;
    ASSERT_EQ(host::blk_open(MKDEV(48, 0), 0, &whole), 0);
    ASSERT_EQ(host::blk_open(MKDEV(48, 1), 0, &part), 0);
    auto* u = static_cast<uint8_t*>(host::user_alloc(16));
    auto arg = reinterpret_cast<unsigned long>(u);
    auto bad = reinterpret_cast<unsigned long>(host::user_bad_address());
    // A null argument and an unreachable address get different errors, -EINVAL and -EFAULT.
    EXPECT_EQ(host::blk_ioctl(&part, HDIO_GETGEO, 0), -EINVAL);
    EXPECT_EQ(host::blk_ioctl(&part, HDIO_GETGEO, bad), -EFAULT);
    ASSERT_EQ(host::blk_ioctl(&part, HDIO_GETGEO, arg), 0);
    hd_geometry g;
    memcpy(&g, u, sizeof g);
    // The geometry describes the whole drive even when asked through the partition: 8192 / (128 *
    // 32) = 2 cylinders. Only the start is the partition's own.
    EXPECT_EQ(g.heads, 128);
    EXPECT_EQ(g.sectors, 32);
    EXPECT_EQ(g.cylinders, 2);
    EXPECT_EQ(g.start, 64u);
    uint32_t v = 0;
    EXPECT_EQ(host::blk_ioctl(&part, BLKGETSIZE, arg), 0);
    memcpy(&v, u, 4);
    EXPECT_EQ(v, 4000u);
    EXPECT_EQ(host::blk_ioctl(&whole, BLKRAGET, arg), 0);
    memcpy(&v, u, 4);
    EXPECT_EQ(v, 128u);
    // The read-ahead takes up to 256 sectors.
    struct ReadAhead {
        unsigned long value;
        int result, after;
    } settings[] = {{300, -EINVAL, 128}, {257, -EINVAL, 128},  {256, 0, 256},
                    {257, -EINVAL, 256}, {~0UL, -EINVAL, 256}, {64, 0, 64}};
    // The rows build on each other, since a refused value must leave the earlier setting in place:
    // 257 leaves 128 at first, and 256 once that has been set. ~0UL would become -1 if cut to an
    // int, so it shows that the range check holds for huge values too.
    for (const ReadAhead& r : settings) {
        EXPECT_EQ(host::blk_ioctl(&whole, BLKRASET, r.value), r.result) << r.value;
        EXPECT_EQ(read_ahead[48], r.after) << r.value;
    }
    EXPECT_EQ(host::blk_ioctl(&whole, BLKFLSBUF, 0), 0);
    EXPECT_EQ(host::blk_ioctl(&whole, 0x1234, 0), -EINVAL);
    // Without capabilities both calls are refused. The value 10 is within range, so -EACCES can
    // come from the missing privilege alone.
    current->cap_effective = 0;
    EXPECT_EQ(host::blk_ioctl(&whole, BLKRASET, 10), -EACCES);
    EXPECT_EQ(host::blk_ioctl(&whole, BLKRRPART, 0), -EACCES);
    current->cap_effective = ~0u;
    // Drive 0 is open twice (whole and partition).
    EXPECT_EQ(host::blk_ioctl(&whole, BLKRRPART, 0), -EBUSY);
    // That leaves the open through which the ioctl itself is made, and this one does not block
    // re-reading the table.
    EXPECT_EQ(host::blk_release(&part), 0);
    // With a new table the partition moves.
    uint8_t* d = model->drive_data(0).data();
    put_entry(d + 446, 0x83, 128, 1000);
    EXPECT_EQ(host::blk_ioctl(&whole, BLKRRPART, 0), 0);
    EXPECT_EQ(C->DiskPartitions[1].start_sect, 128);
    // 1000 sectors are 500 blocks, so the size has been replaced along with the start.
    EXPECT_EQ(C->PartitionSizes[1], 500);
    // The drive must accept a new open once the table has been read again.
    ASSERT_EQ(host::blk_open(MKDEV(48, 0), 0, &again), 0);
    EXPECT_EQ(host::blk_release(&again), 0);
    EXPECT_EQ(host::blk_release(&whole), 0);
    host::user_free(u);
}

TEST_F(Disk, FileReadsAndWritesOnAPartition) {
    host::OpenBlock f;
    ASSERT_EQ(host::blk_open(MKDEV(48, 1), 0, &f), 0);
    // 5000 bytes are four blocks and 904 bytes of a fifth, so the transfer also covers a block
    // that is written in part.
    auto* u = static_cast<char*>(host::user_alloc(5000));
    for (int i = 0; i < 5000; ++i)
        u[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(host::blk_write(&f, u, 5000), 5000);
    EXPECT_EQ(host::blk_release(&f), 0); // writes back
    EXPECT_EQ(memcmp(model->drive_data(0).data() + 64 * 512, u, 5000), 0);
    ASSERT_EQ(host::blk_open(MKDEV(48, 1), 0, &f), 0);
    // Empties the cache, so that the read below has to go to the drive and not to blocks left from
    // the write.
    host::drop_buffers();
    std::vector<char> expect(u, u + 5000);
    memset(u, 0, 5000);
    EXPECT_EQ(host::blk_read(&f, u, 5000), 5000);
    EXPECT_EQ(memcmp(u, expect.data(), 5000), 0);
    EXPECT_EQ(host::blk_release(&f), 0);
    host::user_free(u);
}

} // namespace
