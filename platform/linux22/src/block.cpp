// Block layer: majors, request queues with merging, the buffer cache and partition tables.
#include <algorithm>
#include <bitset>
#include <span>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "linux22/blkdev.h"
#include "linux22/blkhost.h"
#include "linux22/mm.h"
#include "linux22/uaccess.h"
#include "machine.h"

struct blk_dev_struct blk_dev[MAX_BLKDEV];
int* blk_size[MAX_BLKDEV];
int* blksize_size[MAX_BLKDEV];
int* hardsect_size[MAX_BLKDEV];
int* max_sectors[MAX_BLKDEV];
int* max_segments[MAX_BLKDEV];
int read_ahead[MAX_BLKDEV];
struct wait_queue* wait_for_request;
struct gendisk* gendisk_head;

namespace linux22 {
namespace {

constexpr int kRequests = 64;

struct Major {
    std::string name;
    file_operations* fops = nullptr;
};

// The request pool is shared by all devices, so a busy one can make others wait in get_request.
// The cache owns its buffers: b_data comes from kmalloc and the head from new, and both must be
// released when an entry goes.
struct BlockLayer {
    request requests[kRequests];
    std::map<unsigned, Major> majors;
    std::map<std::tuple<kdev_t, int, int>, buffer_head*> cache; // dev, block, size
    unsigned long randomness = 0;
};

BlockLayer& layer() {
    static BlockLayer b;
    return b;
}

// Default completion of a buffer's I/O. The result is recorded before the lock bit falls and
// sleepers wake, since callers of wait_on_buffer test the uptodate bit as soon as it returns.
void end_buffer_io_sync(buffer_head* bh, int uptodate) {
    mark_buffer_uptodate(bh, uptodate);
    bh->b_state &= ~(1UL << BH_Lock);
    wake_up(&bh->b_wait);
}

// Claims an inactive slot, sleeping while there is none. After waking it searches again, because
// another sleeper may have taken the freed slot.
request* get_request(kdev_t dev) {
    for (;;) {
        for (auto& r : layer().requests)
            if (r.rq_status == RQ_INACTIVE) {
                r.rq_status = RQ_ACTIVE;
                r.rq_dev = dev;
                return &r;
            }
        sleep_on(&wait_for_request);
    }
}

// A missing table, or an entry that is zero or negative, gives the fallback. The major must be
// below MAX_BLKDEV; ll_rw_block checks that before make_request gets here.
int limit(int** table, kdev_t dev, int fallback) {
    int* t = table[MAJOR(dev)];
    return t && t[MINOR(dev)] > 0 ? t[MINOR(dev)] : fallback;
}

// Adds a buffer to the queue of its device, merging it behind a pending request when the
// sectors follow on and the driver's limits allow.
void make_request(int rw, buffer_head* bh) {
    unsigned major = MAJOR(bh->b_rdev);
    unsigned long count = bh->b_size >> 9;
    blk_dev_struct* q = &blk_dev[major];
    unsigned long flags;
    save_flags(flags);
    cli();
    request* last = q->current_request;
    while (last && last->next)
        last = last->next;
    // Only the last request can grow, so a batch merges best in ascending sector order. With 1 KiB
    // buffers, a request at sector 100 holding 8 sectors takes a buffer at sector 108 and grows to
    // 10; a buffer at sector 110 starts a new request.
    if (last && last->rq_status == RQ_ACTIVE && last->rq_dev == bh->b_rdev && last->cmd == rw &&
        last->sector + last->nr_sectors == bh->b_rsector &&
        last->nr_sectors + count <=
            static_cast<unsigned long>(limit(max_sectors, bh->b_rdev, 244))) {
        // Memory that directly follows the tail's data extends the last segment; anything else
        // adds one and counts against max_segments.
        bool contiguous = last->bhtail->b_data + last->bhtail->b_size == bh->b_data;
        unsigned long segments = last->nr_segments + (contiguous ? 0 : 1);
        if (segments <= static_cast<unsigned long>(limit(max_segments, bh->b_rdev, 64))) {
            last->bhtail->b_reqnext = bh;
            last->bhtail = bh;
            last->nr_sectors += count;
            last->nr_segments = segments;
            restore_flags(flags);
            return;
        }
    }
    restore_flags(flags);
    request* req = get_request(bh->b_rdev);
    req->cmd = rw;
    req->errors = 0;
    req->sector = bh->b_rsector;
    req->nr_sectors = count;
    req->current_nr_sectors = count;
    req->nr_segments = 1;
    req->buffer = bh->b_data;
    req->sem = nullptr;
    req->bh = req->bhtail = bh;
    req->next = nullptr;
    // get_request may have slept while the queue moved on, so the tail found earlier is stale and
    // is looked up again with interrupts off.
    save_flags(flags);
    cli();
    if (!q->current_request) {
        q->current_request = req;
    } else {
        request* tail = q->current_request;
        while (tail->next)
            tail = tail->next;
        tail->next = req;
    }
    restore_flags(flags);
}

} // namespace

// Frees the buffers whatever their count, lock or dirty bits say, so nobody may still hold one or
// have I/O running. The drivers' tables are only forgotten, not freed.
void reset_block() {
    BlockLayer& b = layer();
    for (auto& [key, bh] : b.cache) {
        kfree(bh->b_data);
        delete bh;
    }
    b.cache.clear();
    b.majors.clear();
    for (auto& r : b.requests)
        r = request{RQ_INACTIVE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < MAX_BLKDEV; ++i) {
        blk_dev[i] = {nullptr, nullptr};
        blk_size[i] = blksize_size[i] = hardsect_size[i] = max_sectors[i] = max_segments[i] =
            nullptr;
        read_ahead[i] = 0;
    }
    wait_for_request = nullptr;
    gendisk_head = nullptr;
    b.randomness = 0;
}

file_operations* block_fops(unsigned major) {
    auto it = layer().majors.find(major);
    return it == layer().majors.end() ? nullptr : it->second.fops;
}

} // namespace linux22

using linux22::layer;

int buffer_uptodate(const buffer_head* bh) {
    return (bh->b_state >> BH_Uptodate) & 1;
}
int buffer_dirty(const buffer_head* bh) {
    return (bh->b_state >> BH_Dirty) & 1;
}
int buffer_locked(const buffer_head* bh) {
    return (bh->b_state >> BH_Lock) & 1;
}
void mark_buffer_uptodate(buffer_head* bh, int on) {
    if (on)
        bh->b_state |= 1UL << BH_Uptodate;
    else
        bh->b_state &= ~(1UL << BH_Uptodate);
}
void mark_buffer_dirty(buffer_head* bh, int) {
    bh->b_state |= 1UL << BH_Dirty;
}
void wait_on_buffer(buffer_head* bh) {
    while (buffer_locked(bh))
        sleep_on(&bh->b_wait);
}

// Major 0 is refused, and a taken major gives -EBUSY even under the same name. Only the fops
// pointer is kept, so it must outlive the registration.
int register_blkdev(unsigned int major, const char* name, file_operations* fops) {
    if (major == 0 || major >= MAX_BLKDEV || !fops) return -EINVAL;
    if (layer().majors.count(major)) return -EBUSY;
    layer().majors[major] = {name ? name : "", fops};
    return 0;
}

int unregister_blkdev(unsigned int major, const char* name) {
    auto it = layer().majors.find(major);
    if (it == layer().majors.end() || it->second.name != (name ? name : "")) return -EINVAL;
    layer().majors.erase(it);
    return 0;
}

// Starts I/O on a batch without waiting for it to finish; callers follow with wait_on_buffer and
// then test the uptodate bit. Null entries, clean buffers on a write and uptodate ones on a read
// are skipped. Each buffer queued is locked here and must be unlocked by its b_end_io. May sleep
// on a locked buffer or an exhausted request pool.
void ll_rw_block(int rw, int nr, buffer_head* bhs[]) {
    unsigned kick[MAX_BLKDEV]; // the majors to unplug, in the order first seen
    size_t kicks = 0;
    std::bitset<MAX_BLKDEV> queued;
    for (int i = 0; i < nr; ++i) {
        buffer_head* bh = bhs[i];
        if (!bh) continue;
        unsigned major = MAJOR(bh->b_dev);
        if (major >= MAX_BLKDEV || !blk_dev[major].request_fn) {
            printk(KERN_ERR "ll_rw_block: Trying to read nonexistent block-device %04x (%ld)\n",
                   bh->b_dev, static_cast<long>(bh->b_blocknr));
            mark_buffer_uptodate(bh, 0);
            continue;
        }
        if (rw == WRITE && !buffer_dirty(bh)) continue;
        if (rw == READ && buffer_uptodate(bh)) continue;
        wait_on_buffer(bh);
        bh->b_state |= 1UL << BH_Lock;
        // Cleared before the write is queued, so data changed while the I/O runs sets the bit anew
        // and is written again later.
        if (rw == WRITE) bh->b_state &= ~(1UL << BH_Dirty);
        bh->b_rdev = bh->b_dev;
        bh->b_rsector = bh->b_blocknr * (bh->b_size >> 9);
        bh->b_reqnext = nullptr;
        if (!bh->b_end_io) bh->b_end_io = linux22::end_buffer_io_sync;
        // The device's end, in KiB: a buffer that reaches past it fails here.
        if (int* sizes = blk_size[major]) {
            // KiB to 512-byte sectors: a size of 1440 gives 2880. The 1024-byte block 1439 ends
            // exactly there and passes; block 1440 would end at 2882 and fails.
            unsigned long limit = static_cast<unsigned long>(sizes[MINOR(bh->b_dev)]) * 2;
            if (bh->b_rsector + (bh->b_size >> 9) > limit) {
                printk(KERN_INFO "attempt to access beyond end of device\n");
                printk(KERN_INFO "%02x:%02x: rw=%d, want=%lu, limit=%lu\n", MAJOR(bh->b_dev),
                       MINOR(bh->b_dev), rw, (bh->b_rsector + (bh->b_size >> 9)) >> 1, limit >> 1);
                // Completes the buffer as failed, which also releases the lock taken above;
                // otherwise its waiters would sleep on.
                bh->b_end_io(bh, 0);
                continue;
            }
        }
        linux22::make_request(rw, bh);
        if (!queued[major]) {
            queued[major] = true;
            kick[kicks++] = major;
        }
    }
    // Unplug: the driver sees the whole batch, merged.
    for (unsigned major : std::span(kick, kicks)) {
        unsigned long flags;
        save_flags(flags);
        cli();
        // Tested again because an interrupt may have drained the queue since. request_fn runs with
        // interrupts off, and restore_flags puts back the caller's state even if the driver
        // changed it.
        if (blk_dev[major].current_request && blk_dev[major].request_fn)
            blk_dev[major].request_fn();
        restore_flags(flags);
    }
}

// Finds or creates a buffer and takes a reference, given back with brelse. A new buffer holds no
// valid data, so it must be read or wholly overwritten before use. Size is part of the key: the
// same bytes cached under two sizes are separate copies. Returns null when memory runs out.
buffer_head* getblk(kdev_t dev, int block, int size) {
    auto key = std::make_tuple(dev, block, size);
    auto& cache = layer().cache;
    if (auto it = cache.find(key); it != cache.end()) {
        ++it->second->b_count;
        return it->second;
    }
    auto* bh = new buffer_head{};
    bh->b_data = static_cast<char*>(kmalloc(static_cast<size_t>(size), GFP_KERNEL));
    if (!bh->b_data) {
        delete bh;
        return nullptr;
    }
    bh->b_blocknr = static_cast<unsigned long>(block);
    bh->b_size = static_cast<unsigned long>(size);
    bh->b_dev = dev;
    bh->b_count = 1;
    cache[key] = bh;
    return bh;
}

// Returns a buffer with valid data and one reference, or null after a failed read, with the
// reference already dropped.
buffer_head* bread(kdev_t dev, int block, int size) {
    buffer_head* bh = getblk(dev, block, size);
    if (!bh) return nullptr;
    if (buffer_uptodate(bh)) return bh;
    ll_rw_block(READ, 1, &bh);
    wait_on_buffer(bh);
    if (buffer_uptodate(bh)) return bh;
    brelse(bh);
    return nullptr;
}

// Drops only the reference; the buffer stays cached, dirty or not, so a later getblk can find it.
void brelse(buffer_head* bh) {
    if (!bh) return;
    if (bh->b_count <= 0) panic("brelse: free buffer");
    --bh->b_count;
}

// The dirty buffers are gathered first because ll_rw_block clears the bit that identifies them. A
// failed write shows as a lost uptodate bit and makes the result -EIO, but the remaining buffers
// are still waited for.
int fsync_dev(kdev_t dev) {
    std::vector<buffer_head*> dirty;
    for (auto& [key, bh] : layer().cache)
        if (bh->b_dev == dev && buffer_dirty(bh)) dirty.push_back(bh);
    if (!dirty.empty()) ll_rw_block(WRITE, static_cast<int>(dirty.size()), dirty.data());
    int err = 0;
    for (auto* bh : dirty) {
        wait_on_buffer(bh);
        if (!buffer_uptodate(bh)) err = -EIO;
    }
    return err;
}
void sync_dev(kdev_t dev) {
    fsync_dev(dev);
}

// Frees the device's idle buffers without writing them, so dirty data is lost unless fsync_dev ran
// first. Held or locked buffers stay, since someone still uses them.
void invalidate_buffers(kdev_t dev) {
    auto& cache = layer().cache;
    for (auto it = cache.begin(); it != cache.end();) {
        buffer_head* bh = it->second;
        if (bh->b_dev == dev && bh->b_count == 0 && !buffer_locked(bh)) {
            kfree(bh->b_data);
            delete bh;
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}
void invalidate_inodes(kdev_t) {}

void set_blocksize(kdev_t dev, int size) {
    if (int* t = blksize_size[MAJOR(dev)]) t[MINOR(dev)] = size;
    invalidate_buffers(dev);
}

void add_blkdev_randomness(int) {
    ++layer().randomness;
}
int capable(int cap) {
    return (current->cap_effective >> cap) & 1;
}

static int soft_blocksize(kdev_t dev) {
    int* t = blksize_size[MAJOR(dev)];
    return t && t[MINOR(dev)] ? t[MINOR(dev)] : 1024;
}

// Shared path of block_read and block_write: one of ubuf and cubuf is null, which picks the
// direction. Writes only dirty the cached buffers; the data reaches the device in a later
// write-out such as fsync_dev.
static long block_rw(kdev_t dev, char* ubuf, const char* cubuf, unsigned long count,
                     long long* ppos) {
    int size = soft_blocksize(dev);
    unsigned long done = 0;
    // The device ends where its size table says: reads stop there, writes run out of space.
    long long end = -1;
    if (int* sizes = blk_size[MAJOR(dev)]) end = static_cast<long long>(sizes[MINOR(dev)]) * 1024;
    if (end >= 0 && *ppos >= end) return ubuf ? 0 : -ENOSPC;
    if (end >= 0 && static_cast<long long>(count) > end - *ppos)
        count = static_cast<unsigned long>(end - *ppos);
    while (done < count) {
        long long pos = *ppos;
        // With 1024-byte blocks, 2000 bytes from position 1500 become 548 bytes at offset 476 of
        // block 1, all 1024 of block 2 and the first 428 of block 3.
        int block = static_cast<int>(pos / size);
        size_t offset = static_cast<size_t>(pos % size);
        size_t n = std::min<size_t>(count - done, static_cast<size_t>(size) - offset);
        // A write that covers a whole block need not read it first. A partial one must, or the
        // bytes around it would go back to the device as garbage.
        buffer_head* bh = (ubuf || n < static_cast<size_t>(size)) ? bread(dev, block, size)
                                                                  : getblk(dev, block, size);
        // An error after some progress returns the bytes done so far; the error code appears only
        // when nothing was moved.
        if (!bh) return done ? static_cast<long>(done) : -EIO;
        unsigned long left = ubuf ? copy_to_user(ubuf + done, bh->b_data + offset, n)
                                  : copy_from_user(bh->b_data + offset, cubuf + done, n);
        if (!ubuf) {
            mark_buffer_uptodate(bh, 1);
            mark_buffer_dirty(bh, 1);
        }
        brelse(bh);
        if (left) return done ? static_cast<long>(done) : -EFAULT;
        done += n;
        *ppos += static_cast<long long>(n);
    }
    return static_cast<long>(done);
}

long block_read(file* filp, char* buf, unsigned long count, long long* ppos) {
    return block_rw(filp->f_inode->i_rdev, buf, nullptr, count, ppos);
}
long block_write(file* filp, const char* buf, unsigned long count, long long* ppos) {
    return block_rw(filp->f_inode->i_rdev, nullptr, buf, count, ppos);
}
int block_fsync(file* filp) {
    return fsync_dev(filp->f_inode->i_rdev);
}

// --- partition tables ---

namespace {

uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
bool is_extended(uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// Reads one 512-byte sector of a device through the buffer cache.
bool read_sector(kdev_t dev, unsigned long sector, uint8_t out[512]) {
    // The cache is read in 1 KiB blocks holding two sectors each: sector 63 is the upper half of
    // block 31.
    buffer_head* bh = bread(dev, static_cast<int>(sector / 2), 1024);
    if (!bh) return false;
    memcpy(out, bh->b_data + (sector % 2) * 512, 512);
    brelse(bh);
    invalidate_buffers(dev); // the table is read once; keep nothing of it cached
    return true;
}

// part counts 512-byte sectors and sizes counts KiB, so an odd count rounds down: 63 sectors give
// 31.
void add_partition(gendisk* g, int minor, long start, long count) {
    g->part[minor].start_sect = start;
    g->part[minor].nr_sects = count;
    if (g->sizes) g->sizes[minor] = static_cast<int>(count >> 1);
}

} // namespace

// Rebuilds a drive's partitions from the table on its disk; part[first].nr_sects must already hold
// the disk's size. Old entries are cleared first, so an unreadable or unsigned first sector leaves
// no partitions. With minor_shift 4, drive 1 has first = 16, primary partitions at minors 17 to 20
// and logical ones from 21.
void resetup_one_dev(gendisk* g, int drive) {
    int first = drive << g->minor_shift;
    int end = first + g->max_p;
    for (int m = first + 1; m < end; ++m)
        add_partition(g, m, 0, 0);
    // Must precede the first read_sector: where blk_size points at this table, ll_rw_block checks
    // reads against it.
    if (g->sizes) g->sizes[first] = static_cast<int>(g->part[first].nr_sects >> 1);
    kdev_t dev = MKDEV(g->major, first);
    long disk_sectors = g->part[first].nr_sects;
    uint8_t sector[512];
    if (disk_sectors <= 0 || !read_sector(dev, 0, sector)) return;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return;
    uint8_t table[64];
    memcpy(table, sector + 446, 64);
    // Subtracting avoids a sum that could overflow. On a 1000-sector disk, start 900 with count
    // 100 fits and count 101 does not.
    auto inside = [&](unsigned long start, unsigned long count) {
        return count > 0 && start < static_cast<unsigned long>(disk_sectors) &&
               count <= static_cast<unsigned long>(disk_sectors) - start;
    };
    int next_logical = first + 5;
    for (int i = 0; i < 4 && first + 1 + i < end; ++i) {
        const uint8_t* e = table + 16 * i;
        unsigned long start = le32(e + 8), count = le32(e + 12);
        if (e[4] == 0 || !inside(start, count)) continue;
        if (!is_extended(e[4])) {
            add_partition(g, first + 1 + i, static_cast<long>(start), static_cast<long>(count));
            continue;
        }
        // The container itself gets a token size; its logical partitions follow from 5.
        add_partition(g, first + 1 + i, static_cast<long>(start), 2);
        unsigned long link = 0;
        // Each record's first entry places a logical partition relative to the record itself; its
        // second places the next record relative to the container. With start 1000 and link 500, a
        // data offset of 63 means sector 1563.
        for (int hops = 0; hops < 64 && next_logical < end; ++hops) {
            uint8_t ebr[512];
            if (!read_sector(dev, start + link, ebr) || ebr[510] != 0x55 || ebr[511] != 0xAA) break;
            const uint8_t* data = ebr + 446;
            const uint8_t* chain = ebr + 462;
            unsigned long ls = start + link + le32(data + 8), lc = le32(data + 12);
            // An empty or out-of-range entry uses up no minor, so logical partitions are numbered
            // without gaps.
            if (data[4] != 0 && inside(ls, lc))
                add_partition(g, next_logical++, static_cast<long>(ls), static_cast<long>(lc));
            // Links must grow strictly, so a chain that points back at itself ends here; the hop
            // count bounds its length as well.
            if (!is_extended(chain[4]) || le32(chain + 8) == 0 || le32(chain + 8) <= link) break;
            link = le32(chain + 8);
        }
    }
}

namespace linux22::host {

static file_operations* fops_of(kdev_t dev) {
    return linux22::block_fops(MAJOR(dev));
}

// The file points at the inode inside the same OpenBlock, so the struct must not be copied or
// moved while open.
int blk_open(kdev_t dev, unsigned flags, OpenBlock* out) {
    file_operations* f = fops_of(dev);
    if (!f || !f->open) return -ENXIO;
    out->inode = inode{dev};
    out->filp = file{flags, 0, &out->inode};
    return f->open(&out->inode, &out->filp);
}
int blk_release(OpenBlock* b) {
    file_operations* f = fops_of(b->inode.i_rdev);
    return f && f->release ? f->release(&b->inode, &b->filp) : 0;
}
int blk_ioctl(OpenBlock* b, unsigned cmd, unsigned long arg) {
    file_operations* f = fops_of(b->inode.i_rdev);
    return f && f->ioctl ? f->ioctl(&b->inode, &b->filp, cmd, arg) : -ENOTTY;
}
long blk_read(OpenBlock* b, void* user_buf, unsigned long count) {
    file_operations* f = fops_of(b->inode.i_rdev);
    return f && f->read ? f->read(&b->filp, static_cast<char*>(user_buf), count, &b->filp.f_pos)
                        : -EINVAL;
}
long blk_write(OpenBlock* b, const void* user_buf, unsigned long count) {
    file_operations* f = fops_of(b->inode.i_rdev);
    return f && f->write
               ? f->write(&b->filp, static_cast<const char*>(user_buf), count, &b->filp.f_pos)
               : -EINVAL;
}
// Unlike invalidate_buffers, this writes dirty data out before freeing. One fsync_dev call covers
// its whole device. Buffers still held or locked stay cached.
void drop_buffers() {
    for (auto& [key, bh] : layer().cache)
        if (bh->b_count == 0 && buffer_dirty(bh)) fsync_dev(bh->b_dev);
    auto& cache = layer().cache;
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second->b_count == 0 && !buffer_locked(it->second)) {
            kfree(it->second->b_data);
            delete it->second;
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}
size_t cached_buffers() {
    return layer().cache.size();
}
unsigned long randomness_events() {
    return layer().randomness;
}

} // namespace linux22::host
