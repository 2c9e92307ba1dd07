#pragma once
// Core of the user-space kernel: log, errors, time, delays and the interrupt flag of a
// uniprocessor machine. Drivers include the <linux22/...> headers only.
#include <cstddef>
#include <cstdint>

#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"

#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define EBADF 9
#define EAGAIN 11
#define ENXIO 6
#define E2BIG 7
#define ENOMEM 12
#define EACCES 13
#define EFAULT 14
#define EBUSY 16
#define EEXIST 17
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#define ENOSPC 28
#define ERESTARTSYS 512

#define HZ 100

extern "C" int printk(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Fatal kernel error: ends the run with the message (a test sees it as a death).
[[noreturn]] void panic(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Virtual time. jiffies is derived from a microsecond clock that only moves when the
// machine waits (udelay, or every context asleep).
extern volatile unsigned long jiffies;
void udelay(unsigned long usecs);
void mdelay(unsigned long msecs);

// The interrupt flag. Pending interrupts are delivered the moment it is set again.
void linux22_cli();
void linux22_sti();
unsigned long linux22_save_flags();
void linux22_restore_flags(unsigned long flags);
#define cli() linux22_cli()
#define sti() linux22_sti()
#define save_flags(x) ((x) = linux22_save_flags())
#define restore_flags(x) linux22_restore_flags(x)
int in_interrupt();

#define MIN(a, b) ((a) < (b) ? (a) : (b))
