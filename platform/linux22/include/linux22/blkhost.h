#pragma once
// The machine side of the block layer: a process opening, reading and controlling block
// devices. Drivers never include this.
#include <cstddef>

#include "blkdev.h"

namespace linux22::host {

struct OpenBlock {
    struct inode inode;
    struct file filp;
};
int blk_open(kdev_t dev, unsigned flags, OpenBlock* out);
int blk_release(OpenBlock* b);
int blk_ioctl(OpenBlock* b, unsigned cmd, unsigned long arg);
// Reads and writes at the file position, with a user-space buffer.
long blk_read(OpenBlock* b, void* user_buf, unsigned long count);
long blk_write(OpenBlock* b, const void* user_buf, unsigned long count);
// Writes back and forgets every unused cached buffer (so a test can check for leaks).
void drop_buffers();
size_t cached_buffers();
unsigned long randomness_events();

} // namespace linux22::host
