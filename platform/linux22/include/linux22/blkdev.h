/*
 * Declares the contract between block drivers, the buffer cache and the file layer. A driver
 * registers a major with its file_operations, then describes itself in tables indexed by that
 * major, many of which lead to arrays indexed by minor. Cached blocks travel as buffer_head
 * records passed to ll_rw_block, and a driver sees them chained into request records reached from
 * its blk_dev slot. Disks with partitions are also described by a gendisk, whose part array gives
 * each minor its place on the drive.
 */
#pragma once
// Block devices: majors, request queues, buffer heads, the buffer cache, generic disks
// with their partition tables, and the file side (inodes, files, operations).
#include <cstdint>

#include "kernel.h"
#include "sched.h"

using kdev_t = unsigned short;
#define MINORBITS 8
#define MINORMASK 0xFF
#define MAJOR(dev) ((unsigned)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned)((dev)&MINORMASK))
// The minor is not masked, so it must stay below 256. MKDEV(8, 17) is 0x0811, which splits back
// into 8 and 17, but MKDEV(8, 256) is 0x0900, major 9.
#define MKDEV(ma, mi) ((kdev_t)(((ma) << MINORBITS) | (mi)))
#define MAX_BLKDEV 128

#define READ 0
#define WRITE 1
#define O_NONBLOCK 04000
#define CAP_SYS_ADMIN 21

struct inode {
    kdev_t i_rdev;
};
struct file {
    unsigned int f_flags;
    long long f_pos;
    struct inode* f_inode;
};
struct file_operations {
    long (*read)(struct file*, char*, unsigned long, long long*);
    long (*write)(struct file*, const char*, unsigned long, long long*);
    int (*ioctl)(struct inode*, struct file*, unsigned int, unsigned long);
    int (*open)(struct inode*, struct file*);
    int (*release)(struct inode*, struct file*);
    int (*fsync)(struct file*);
};

// Buffer state bits.
#define BH_Uptodate 0
// These are bit positions within b_state, not masks: BH_Lock stands for 1 << 2, which is 4.
#define BH_Dirty 1
#define BH_Lock 2
#define BH_Req 3

struct buffer_head {
    unsigned long b_blocknr;
    unsigned long b_size;
    kdev_t b_dev;
    kdev_t b_rdev;
    // Counted in 512-byte sectors, while b_blocknr counts units of b_size: block 5 of 1024 bytes
    // starts at sector 10.
    unsigned long b_rsector;
    unsigned long b_state;
    int b_count;
    char* b_data;
    struct buffer_head* b_reqnext;
    void (*b_end_io)(struct buffer_head* bh, int uptodate);
    struct wait_queue* b_wait;
};
int buffer_uptodate(const struct buffer_head* bh);
int buffer_dirty(const struct buffer_head* bh);
int buffer_locked(const struct buffer_head* bh);

#define RQ_INACTIVE (-1)
#define RQ_ACTIVE 1
struct request {
    volatile int rq_status;
    kdev_t rq_dev;
    int cmd;
    int errors;
    unsigned long sector;
    unsigned long nr_sectors;
    unsigned long nr_segments;
    // Covers just the buffer at the head of the chain, while nr_sectors covers the whole request.
    // Two 1024-byte buffers start as 2 here and 4 there.
    unsigned long current_nr_sectors;
    char* buffer;
    struct semaphore* sem;
    struct buffer_head* bh;
    struct buffer_head* bhtail;
    struct request* next;
};

struct blk_dev_struct {
    // Takes no argument, so the driver has to find its work through current_request in its own
    // slot.
    void (*request_fn)();
    struct request* current_request;
};
extern struct blk_dev_struct blk_dev[MAX_BLKDEV];
// Indexed by major, then by minor. The slot holds a pointer, so the array behind it must outlive
// its use here.
extern int* blk_size[MAX_BLKDEV];     // in KiB per minor
extern int* blksize_size[MAX_BLKDEV]; // bytes per minor
extern int* hardsect_size[MAX_BLKDEV];
extern int* max_sectors[MAX_BLKDEV];
extern int* max_segments[MAX_BLKDEV];
extern int read_ahead[MAX_BLKDEV];
extern struct wait_queue* wait_for_request;

int register_blkdev(unsigned int major, const char* name, struct file_operations* fops);
int unregister_blkdev(unsigned int major, const char* name);

void ll_rw_block(int rw, int nr, struct buffer_head* bh[]);
struct buffer_head* getblk(kdev_t dev, int block, int size);
struct buffer_head* bread(kdev_t dev, int block, int size);
void brelse(struct buffer_head* bh);
void mark_buffer_uptodate(struct buffer_head* bh, int on);
void mark_buffer_dirty(struct buffer_head* bh, int flag);
void wait_on_buffer(struct buffer_head* bh);
int fsync_dev(kdev_t dev);
void sync_dev(kdev_t dev);
void invalidate_buffers(kdev_t dev);
void invalidate_inodes(kdev_t dev);
void set_blocksize(kdev_t dev, int size);
void add_blkdev_randomness(int major);
int capable(int cap);

// Standard block-device file operations over the buffer cache.
long block_read(struct file* filp, char* buf, unsigned long count, long long* ppos);
long block_write(struct file* filp, const char* buf, unsigned long count, long long* ppos);
int block_fsync(struct file* filp);

struct hd_struct {
    long start_sect;
    long nr_sects;
};
struct gendisk {
    int major;
    const char* major_name;
    // Number of low minor bits that select the partition. With a shift of 4, minor 35 is drive 2
    // (35 >> 4), partition 3 (35 & 15).
    int minor_shift;
    int max_p;
    int max_nr;
    void (*init)(struct gendisk*);
    struct hd_struct* part;
    int* sizes;
    int nr_real;
    void* real_devices;
    struct gendisk* next;
};
extern struct gendisk* gendisk_head;
// Reads the partition table of one drive of a disk and fills its minors.
void resetup_one_dev(struct gendisk* dev, int drive);

struct hd_geometry {
    unsigned char heads;
    unsigned char sectors;
    unsigned short cylinders;
    uint32_t start;
};
static_assert(sizeof(hd_geometry) == 8);

#define HDIO_GETGEO 0x0301
#define BLKRRPART 0x125F
#define BLKGETSIZE 0x1260
#define BLKFLSBUF 0x1261
#define BLKRASET 0x1262
#define BLKRAGET 0x1263
