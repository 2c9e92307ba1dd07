#pragma once
// Sleeping and waking: wait queues, semaphores and kernel timers.
#include "kernel.h"

struct wait_queue; // a queue is named by the address of its head pointer

void sleep_on(struct wait_queue** q);
void interruptible_sleep_on(struct wait_queue** q);
void wake_up(struct wait_queue** q);
void wake_up_interruptible(struct wait_queue** q);

struct semaphore {
    int count;
    struct wait_queue* wait;
};
#define MUTEX ((struct semaphore){1, nullptr})
#define MUTEX_LOCKED ((struct semaphore){0, nullptr})
void sema_init(struct semaphore* s, int value);
void down(struct semaphore* s);
int down_interruptible(struct semaphore* s);
void up(struct semaphore* s);

struct timer_list {
    struct timer_list* next;
    struct timer_list* prev;
    unsigned long expires;
    unsigned long data;
    void (*function)(unsigned long);
};
void init_timer(struct timer_list* t);
void add_timer(struct timer_list* t);
int del_timer(struct timer_list* t);
void mod_timer(struct timer_list* t, unsigned long expires);
int timer_pending(const struct timer_list* t);

// Sleeps the current process for a number of ticks (uninterruptible).
void schedule_timeout_ticks(unsigned long ticks);

struct task_struct {
    int pid;
    int signal_pending;
    unsigned int cap_effective; // capability bits; all set for root
    int session = 0;
    int pgrp = 0;
};
extern struct task_struct* current;
int signal_pending(struct task_struct* p);
