#pragma once
// The machine side of character devices and ttys: a process opening, reading, writing and
// controlling them. Drivers never include this.
#include <cstddef>
#include <string>

#include "fs.h"
#include "tty.h"

namespace linux22::host {

// --- character devices (file positions move as the kernel's default lseek does) ---
struct OpenChar {
    struct inode inode;
    struct file filp;
};
int chr_open(kdev_t dev, unsigned flags, OpenChar* out);
int chr_release(OpenChar* c);
int chr_ioctl(OpenChar* c, unsigned cmd, unsigned long arg);
long chr_read(OpenChar* c, void* user_buf, unsigned long count);
long chr_write(OpenChar* c, const void* user_buf, unsigned long count);
long long chr_lseek(OpenChar* c, long long offset, int whence);
bool chrdev_registered(unsigned major);

// --- ttys ---
struct OpenTty {
    struct inode inode;
    struct file filp;
    struct tty_struct* tty; // null once closed
};
// Opens the tty of a device (allocating it on its first open) and runs the driver's open;
// a failed open is released again, as the kernel does, so the driver's close runs too.
int tty_open(kdev_t dev, unsigned flags, OpenTty* out);
int tty_close(OpenTty* t);
// One call of the driver's write with a user buffer: what it accepted.
long tty_write_once(OpenTty* t, const void* user_buf, unsigned long count);
// Writes everything, sleeping for room between driver writes (with O_NONBLOCK: what fits).
long tty_write(OpenTty* t, const void* user_buf, unsigned long count);
// Output processing's path: characters one by one through put_char, then flush_chars.
void tty_put_chars(OpenTty* t, const std::string& text);
// Reads what the line discipline holds, sleeping for at least one character unless
// O_NONBLOCK; 0 once the tty was hung up.
long tty_read(OpenTty* t, void* user_buf, unsigned long count);
int tty_ioctl(OpenTty* t, unsigned cmd, unsigned long arg);
// What the line discipline has received and not yet read.
size_t tty_pending_input(const OpenTty* t);
// Characters received with the break flag since the tty was allocated.
int tty_breaks(const OpenTty* t);
int sak_count();
size_t tty_drivers();

} // namespace linux22::host
