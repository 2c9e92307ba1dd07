/*
 * Gives a serial driver and the terminal code above it the records and calls they share. A driver
 * fills in a tty_driver and registers it; each tty_struct holds a tty_driver of its own, and
 * output goes down through its calls, such as write or put_char. Input goes the other way: the
 * driver stores characters and flag bytes in the flip buffer, then calls tty_schedule_flip to
 * queue that buffer's task on tq_timer. The flags word, read and changed through the bit macros
 * below, is state both sides use.
 */
#pragma once
// The tty core: drivers, tty records with their flip buffers, the line discipline's
// callbacks and the core calls a serial driver makes.
#include <cstdint>

#include "fs.h"
#include "proc_fs.h"
#include "sched.h"
#include "termios.h"
#include "tqueue.h"

#define TTY_MAGIC 0x5401
#define TTY_DRIVER_MAGIC 0x5402

#define TTY_DRIVER_TYPE_SYSTEM 0x0001
#define TTY_DRIVER_TYPE_CONSOLE 0x0002
#define TTY_DRIVER_TYPE_SERIAL 0x0003
#define TTY_DRIVER_TYPE_PTY 0x0004
#define SERIAL_TYPE_NORMAL 1
#define SERIAL_TYPE_CALLOUT 2

// Masks, combined with | in tty_driver.flags, unlike the tty flags below, which are bit numbers
// for set_bit and test_bit.
#define TTY_DRIVER_INSTALLED 0x0001
#define TTY_DRIVER_RESET_TERMIOS 0x0002
#define TTY_DRIVER_REAL_RAW 0x0004

// tty flags (bit numbers)
#define TTY_THROTTLED 0
#define TTY_IO_ERROR 1
#define TTY_OTHER_CLOSED 2
#define TTY_EXCLUSIVE 3
#define TTY_DEBUG 4
#define TTY_DO_WRITE_WAKEUP 5
#define TTY_PUSH 6
#define TTY_CLOSING 7

// flag bytes beside received characters
#define TTY_NORMAL 0
#define TTY_BREAK 1
#define TTY_FRAME 2
#define TTY_PARITY 3
#define TTY_OVERRUN 4

#define TTY_FLIPBUF_SIZE 512

struct tty_struct;

// Room for two halves of TTY_FLIPBUF_SIZE entries. A character and its flag byte sit at the same
// index of the two arrays, so both pointers and count must advance together.
struct tty_flip_buffer {
    struct tq_struct tqueue;
    unsigned char char_buf[2 * TTY_FLIPBUF_SIZE];
    char flag_buf[2 * TTY_FLIPBUF_SIZE];
    unsigned char* char_buf_ptr;
    char* flag_buf_ptr;
    int count;
    int buf_num;
};

struct tty_ldisc {
    int magic;
    int num;
    void (*flush_buffer)(struct tty_struct* tty);
    void (*receive_buf)(struct tty_struct* tty, const unsigned char* cp, char* fp, int count);
    int (*receive_room)(struct tty_struct* tty);
    void (*write_wakeup)(struct tty_struct* tty);
};

struct tty_driver {
    int magic;
    const char* driver_name;
    const char* name;
    int name_base;
    short major;
    short minor_start;
    short num;
    short type;
    short subtype;
    struct termios init_termios;
    int flags;
    // A pointer, so that several tty_driver records can share one count.
    int* refcount;
    struct proc_dir_entry* proc_entry;
    struct tty_driver* other;

    struct tty_struct** table;
    struct termios** termios;
    struct termios** termios_locked;
    void* driver_state;

    int (*open)(struct tty_struct* tty, struct file* filp);
    void (*close)(struct tty_struct* tty, struct file* filp);
    // Returns how many characters were accepted, which may be fewer than count. With from_user
    // set, buf is user memory and must be fetched with copy_from_user, which may sleep.
    int (*write)(struct tty_struct* tty, int from_user, const unsigned char* buf, int count);
    void (*put_char)(struct tty_struct* tty, unsigned char ch);
    void (*flush_chars)(struct tty_struct* tty);
    int (*write_room)(struct tty_struct* tty);
    int (*chars_in_buffer)(struct tty_struct* tty);
    int (*ioctl)(struct tty_struct* tty, struct file* file, unsigned int cmd, unsigned long arg);
    void (*set_termios)(struct tty_struct* tty, struct termios* old);
    void (*throttle)(struct tty_struct* tty);
    void (*unthrottle)(struct tty_struct* tty);
    void (*stop)(struct tty_struct* tty);
    void (*start)(struct tty_struct* tty);
    void (*hangup)(struct tty_struct* tty);
    void (*break_ctl)(struct tty_struct* tty, int state);
    void (*flush_buffer)(struct tty_struct* tty);
    void (*set_ldisc)(struct tty_struct* tty);
    void (*wait_until_sent)(struct tty_struct* tty, int timeout);
    void (*send_xchar)(struct tty_struct* tty, char ch);
    int (*read_proc)(char* page, char** start, off_t off, int count, int* eof, void* data);
    int (*write_proc)(struct file* file, const char* buffer, unsigned long count, void* data);

    struct tty_driver* next;
    struct tty_driver* prev;
};

struct tty_struct {
    int magic;
    // Held by value: changing another tty_driver record later does not alter the calls this tty
    // uses.
    struct tty_driver driver;
    struct tty_ldisc ldisc;
    struct termios* termios;
    struct termios* termios_locked;
    int pgrp;
    int session;
    kdev_t device;
    unsigned long flags;
    int count;
    unsigned char stopped : 1, hw_stopped : 1, packet : 1;
    unsigned int receive_room;
    struct tty_struct* link;
    struct wait_queue* write_wait;
    struct wait_queue* read_wait;
    struct tq_struct tq_hangup;
    void* disc_data;
    void* driver_data;
    struct tty_flip_buffer flip;
    int closing;
};

// A flip buffer's characters, handed to the line discipline from the timer task queue.
inline void tty_schedule_flip(struct tty_struct* tty) {
    // May be called after each character: a task still queued is not queued again.
    queue_task(&tty->flip.tqueue, &tq_timer);
}

int tty_register_driver(struct tty_driver* driver);
int tty_unregister_driver(struct tty_driver* driver);
// Hangs the tty up at once: the driver's hangup runs, every file open on it is marked hung
// up and sleepers on it are woken.
void tty_hangup(struct tty_struct* tty);
int tty_hung_up_p(struct file* filp);
// The secure-attention key: the core counts it (nothing here has processes to kill).
void do_SAK(struct tty_struct* tty);
void tty_wait_until_sent(struct tty_struct* tty, long timeout);
int capable(int cap);

// These act on a single unsigned long, so nr must be below its width; no later word is reached.
#define test_bit(nr, addr) ((*(addr) >> (nr)) & 1UL)
#define set_bit(nr, addr) ((void)(*(addr) |= 1UL << (nr)))
#define clear_bit(nr, addr) ((void)(*(addr) &= ~(1UL << (nr))))
#define test_and_clear_bit(nr, addr) linux22_test_and_clear_bit((nr), (addr))
// Returns the bit's old value: with flags 0x22 and nr 5 it returns 1 and leaves 0x02.
inline int linux22_test_and_clear_bit(int nr, unsigned long* addr) {
    int was = static_cast<int>((*addr >> nr) & 1UL);
    *addr &= ~(1UL << nr);
    return was;
}
