// The block layer against a small memory disk driver defined here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "linux22/blkdev.h"
#include "linux22/blkhost.h"
#include "linux22/host.h"
#include "linux22/mm.h"

namespace host = linux22::host;

namespace {

// Index of the test disk in the block layer's tables, such as blk_dev and blk_size.
constexpr unsigned kMajor = 60;
constexpr int kSectors = 8192; // 4 MiB

// The backing store, a log of the requests that reached the driver, and arrays indexed by minor.
// SetUp places pointers to these arrays in global tables, so the object must outlive all block
// activity of a test.
struct Disk {
    std::vector<uint8_t> data = std::vector<uint8_t>(kSectors * 512);
    std::vector<std::pair<unsigned long, unsigned long>> requests; // sectors, segments
    int sizes[256] = {}, blocksizes[256] = {}, sectors_max[256] = {}, segments_max[256] = {};
    hd_struct part[256] = {};
    gendisk gd{};
    bool hold = false; // leave requests queued
};
// Global because the request function takes no arguments. SetUp creates it and TearDown deletes
// it.
Disk* disk;

// The driver's request function: takes requests off the queue until it is empty, copies each
// buffer to or from the memory disk and completes it.
void disk_request() {
    while (!disk->hold) {
        request* req = blk_dev[kMajor].current_request;
        if (!req || req->rq_status == RQ_INACTIVE) return;
        blk_dev[kMajor].current_request = req->next;
        disk->requests.push_back({req->nr_sectors, req->nr_segments});
        // Request sectors count from the start of the partition, so its offset is added. For minor
        // 0 it is zero.
        unsigned long sector = req->sector + disk->part[MINOR(req->rq_dev)].start_sect;
        for (buffer_head* bh = req->bh; bh;) {
            // Read before b_end_io, since the buffer no longer belongs to this request once it is
            // completed.
            buffer_head* next = bh->b_reqnext;
            uint8_t* at = disk->data.data() + sector * 512;
            if (req->cmd == WRITE)
                memcpy(at, bh->b_data, bh->b_size);
            else
                memcpy(bh->b_data, at, bh->b_size);
            // Sizes are in bytes, sectors are 512 of them: a 1024-byte buffer advances by 2.
            sector += bh->b_size >> 9;
            bh->b_end_io(bh, 1);
            bh = next;
        }
        // Frees the request slot, then wakes anyone waiting for one.
        req->rq_status = RQ_INACTIVE;
        wake_up(&wait_for_request);
    }
}

int disk_open(inode*, file*) {
    return 0;
}
file_operations disk_fops = {block_read, block_write, nullptr, disk_open, nullptr, block_fsync};

class Block : public ::testing::Test {
  protected:
    // The reset comes first to clear what an earlier test left in the tables, and the disk exists
    // before they are pointed at its arrays.
    void SetUp() override {
        host::reset();
        disk = new Disk;
        ASSERT_EQ(register_blkdev(kMajor, "md0", &disk_fops), 0);
        blk_dev[kMajor].request_fn = disk_request;
        for (int i = 0; i < 256; ++i) {
            disk->blocksizes[i] = 1024;
            disk->sectors_max[i] = 64;
            // Small enough for the merge test to reach: its six buffers make only 12 sectors, well
            // below the limit of 64, but need more than 4 segments.
            disk->segments_max[i] = 4;
        }
        // Sizes are in KiB, unlike nr_sects: 8192 sectors give 4096.
        disk->sizes[0] = kSectors / 2;
        disk->part[0].nr_sects = kSectors;
        blk_size[kMajor] = disk->sizes;
        blksize_size[kMajor] = disk->blocksizes;
        max_sectors[kMajor] = disk->sectors_max;
        max_segments[kMajor] = disk->segments_max;
        disk->gd = gendisk{static_cast<int>(kMajor),
                           "md",
                           3,
                           8,
                           32,
                           nullptr,
                           disk->part,
                           disk->sizes,
                           1,
                           nullptr,
                           nullptr};
    }
    // Buffers are dropped first so that the cache does not show up as live allocations, and while
    // the disk they belong to still exists.
    void TearDown() override {
        host::drop_buffers();
        EXPECT_EQ(host::cached_buffers(), 0u);
        EXPECT_TRUE(host::live_allocations().empty());
        delete disk;
    }
};

// Builds a buffer over caller-owned data, outside the cache.
buffer_head* Loose(char* data, unsigned long block, unsigned long size = 1024) {
    auto* bh = new buffer_head{};
    bh->b_data = data;
    bh->b_blocknr = block;
    bh->b_size = size;
    bh->b_dev = MKDEV(kMajor, 0);
    bh->b_state = 1UL << BH_Dirty;
    return bh;
}

// Checks how ll_rw_block groups buffers, using the (sectors, segments) pairs logged by
// disk_request.
TEST_F(Block, RequestsMergeBySectorAndCountSegmentsByMemory) {
    char* one = static_cast<char*>(kmalloc(8192, GFP_KERNEL));
    char* other = static_cast<char*>(kmalloc(8192, GFP_KERNEL));
    memset(one, 'x', 8192);
    // Contiguous memory and sectors: one request, one segment.
    buffer_head* pair[2] = {Loose(one, 10), Loose(one + 1024, 11)};
    // Blocks 10 and 11 cover sectors 20 to 23, hence 4 sectors, and their memory is adjacent,
    // hence 1 segment.
    ll_rw_block(WRITE, 2, pair);
    ASSERT_EQ(disk->requests.size(), 1u);
    EXPECT_EQ(disk->requests[0], std::make_pair(4ul, 1ul));
    // Following sectors in scattered memory: segments until the driver's limit of 4.
    disk->requests.clear();
    buffer_head* spread[6];
    // Alternating between two allocations keeps neighbouring buffers apart in memory, so each
    // needs its own segment. The first request fills up with 4 buffers (8 sectors), and the other
    // 2 go into a second one (4 sectors).
    for (int i = 0; i < 6; ++i)
        spread[i] = Loose((i % 2 ? other : one) + 1024 * i, 20 + i);
    ll_rw_block(WRITE, 6, spread);
    ASSERT_EQ(disk->requests.size(), 2u);
    EXPECT_EQ(disk->requests[0], std::make_pair(8ul, 4ul));
    EXPECT_EQ(disk->requests[1], std::make_pair(4ul, 2ul));
    // Sectors that do not follow on start a new request.
    disk->requests.clear();
    // Block 40 ends at sector 81 and block 42 starts at 84, so they cannot merge even though their
    // memory is adjacent.
    buffer_head* apart[2] = {Loose(one, 40), Loose(one + 1024, 42)};
    ll_rw_block(WRITE, 2, apart);
    EXPECT_EQ(disk->requests.size(), 2u);
    EXPECT_EQ(disk->data[40 * 1024], 'x');
    for (auto* v : {pair, spread, apart})
        for (int i = 0; i < (v == spread ? 6 : 2); ++i)
            delete v[i];
    kfree(one);
    kfree(other);
}

TEST_F(Block, BuffersPastTheEndFailWithoutReachingTheDriver) {
    // The device has 4096 blocks of 1 KiB, numbered 0 to 4095, so this is the first one past the
    // end.
    buffer_head* bh = getblk(MKDEV(kMajor, 0), kSectors / 2, 1024);
    ll_rw_block(READ, 1, &bh);
    EXPECT_FALSE(buffer_uptodate(bh));
    EXPECT_TRUE(disk->requests.empty());
    EXPECT_NE(host::log().find("attempt to access beyond end of device\n"), std::string::npos);
    brelse(bh);
    EXPECT_EQ(bread(MKDEV(kMajor, 0), kSectors / 2 + 5, 1024), nullptr);
}

TEST_F(Block, CacheWritesBackOnSync) {
    buffer_head* bh = bread(MKDEV(kMajor, 0), 3, 1024);
    ASSERT_NE(bh, nullptr);
    memcpy(bh->b_data, "cached", 6);
    mark_buffer_dirty(bh, 1);
    // getblk finds the same cached buffer and takes a second reference, hence the two brelse
    // calls.
    EXPECT_EQ(getblk(MKDEV(kMajor, 0), 3, 1024), bh);
    brelse(bh);
    brelse(bh);
    // Releasing a dirty buffer writes nothing: block 3, at byte 3 * 1024 = 3072, changes on the
    // disk only with fsync_dev.
    EXPECT_NE(memcmp(disk->data.data() + 3072, "cached", 6), 0);
    EXPECT_EQ(fsync_dev(MKDEV(kMajor, 0)), 0);
    EXPECT_EQ(memcmp(disk->data.data() + 3072, "cached", 6), 0);
    // With the data written and no references left, the buffer can leave the cache.
    invalidate_buffers(MKDEV(kMajor, 0));
    EXPECT_EQ(host::cached_buffers(), 0u);
}

// Fills in the type, start and length of one 16-byte partition entry. memcpy is used because
// entries begin at offsets such as 446, which are not aligned for 32-bit values.
void put_entry(uint8_t* at, uint8_t type, uint32_t start, uint32_t count) {
    at[4] = type;
    memcpy(at + 8, &start, 4);
    memcpy(at + 12, &count, 4);
}

TEST_F(Block, PartitionTablesWithLogicalPartitions) {
    uint8_t* d = disk->data.data();
    put_entry(d + 446, 0x83, 63, 1000);
    put_entry(d + 462, 0x05, 2048, 4096);
    // 7000 + 5000 = 12000 lies beyond the 8192 sectors, so minor 3 stays empty.
    put_entry(d + 478, 0x83, 7000, 5000); // runs past the disk: ignored
    d[510] = 0x55, d[511] = 0xAA;
    uint8_t* e1 = d + 2048 * 512;
    // A logical partition starts relative to the table describing it: 2048 + 63 = 2111.
    put_entry(e1 + 446, 0x83, 63, 900);
    // The link to the next table counts from the start of the extended partition instead: 2048 +
    // 1024 = 3072. The partition described there starts at 3072 + 63 = 3135.
    put_entry(e1 + 462, 0x05, 1024, 1024);
    e1[510] = 0x55, e1[511] = 0xAA;
    uint8_t* e2 = d + (2048 + 1024) * 512;
    put_entry(e2 + 446, 0x82, 63, 500);
    e2[510] = 0x55, e2[511] = 0xAA;
    resetup_one_dev(&disk->gd, 0);
    // Logical partitions are numbered from 5 whatever primary slots are free. The extended
    // partition itself, minor 2, is expected with just 2 sectors rather than its 4096.
    struct Expect {
        int minor;
        long start, count;
    } want[] = {{1, 63, 1000},  {2, 2048, 2},   {3, 0, 0}, {4, 0, 0},
                {5, 2111, 900}, {6, 3135, 500}, {7, 0, 0}};
    for (auto& w : want) {
        EXPECT_EQ(disk->part[w.minor].start_sect, w.start) << w.minor;
        EXPECT_EQ(disk->part[w.minor].nr_sects, w.count) << w.minor;
        EXPECT_EQ(disk->sizes[w.minor], w.count / 2) << w.minor;
    }
    // A table pointing back at itself ends instead of looping.
    put_entry(e2 + 462, 0x05, 0, 1024);
    resetup_one_dev(&disk->gd, 0);
    EXPECT_EQ(disk->part[6].nr_sects, 500);
}

TEST_F(Block, FileReadsAndWritesGoThroughUserMemory) {
    host::OpenBlock f;
    ASSERT_EQ(host::blk_open(MKDEV(kMajor, 0), 0, &f), 0);
    auto* u = static_cast<char*>(host::user_alloc(3000));
    memset(u, 'u', 3000);
    // Bytes 500 to 3499 begin and end inside 1 KiB blocks, so the write has to keep the rest of
    // blocks 0 and 3.
    f.filp.f_pos = 500;
    EXPECT_EQ(host::blk_write(&f, u, 3000), 3000);
    // The write may sit in the cache until this call, and the checks below look at the disk
    // itself.
    EXPECT_EQ(block_fsync(&f.filp), 0);
    EXPECT_EQ(disk->data[500], 'u');
    EXPECT_EQ(disk->data[3499], 'u');
    EXPECT_EQ(disk->data[3500], 0);
    f.filp.f_pos = 0;
    memset(u, 0, 3000);
    // Read from position 0, so the first 500 bytes are the disk's original zeros and the written
    // data starts at u[500].
    EXPECT_EQ(host::blk_read(&f, u, 1000), 1000);
    EXPECT_EQ(u[499], 0);
    EXPECT_EQ(u[500], 'u');
    EXPECT_EQ(host::blk_read(&f, host::user_bad_address(), 10), -EFAULT);
    // At the end of the device: a short read, then nothing; a write finds no space.
    f.filp.f_pos = kSectors * 512 - 100;
    // Only 100 bytes remain. They move the position to the end of the device, where the next two
    // calls start.
    EXPECT_EQ(host::blk_read(&f, u, 1000), 100);
    EXPECT_EQ(host::blk_read(&f, u, 1000), 0);
    EXPECT_EQ(host::blk_write(&f, u, 10), -ENOSPC);
    host::user_free(u);
}

} // namespace
