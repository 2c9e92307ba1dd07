#pragma once
// Task queues and bottom halves: work deferred out of interrupt handlers.

struct tq_struct {
    struct tq_struct* next;
    unsigned long sync; // non-zero while queued
    void (*routine)(void*);
    void* data;
};
using task_queue = struct tq_struct*;

// Run on every timer tick, after interrupt handlers when marked, and when a process sleeps.
extern task_queue tq_timer, tq_immediate, tq_scheduler;

#define TQUEUE_BH 1
#define IMMEDIATE_BH 10

// Queueing a task that is already queued does nothing.
void queue_task(struct tq_struct* task, task_queue* list);
void run_task_queue(task_queue* list);
void mark_bh(int nr);
