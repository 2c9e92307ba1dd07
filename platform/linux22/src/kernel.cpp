// Log, virtual time, the interrupt flag, sleeping, timers, interrupts, modules, notifiers.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "linux22/kernel.h"
#include "linux22/tqueue.h"
#include "machine.h"

// Runs a one-processor kernel on virtual time. The clock moves only when advance_to steps from one
// timer expiry or scheduled event to the next, and after each step deliver runs whatever
// interrupts, bottom halves and timers the interrupt flag and irq_depth allow. Every sleep ends up
// in wait_until, which first gives other processes the processor and moves time only when none of
// them can run. Nearly all state sits in machine() and is touched without locks, which holds
// because a single thread runs at a time. Module descriptors outlive a reset; timers, events,
// handlers and loaded modules do not.
volatile unsigned long jiffies = 0;
task_queue tq_timer, tq_immediate, tq_scheduler;

namespace linux22 {

namespace {

constexpr int kIrqStormLimit = 10000;
} // namespace

// Must not be given a time before now_us; advance_to checks this. With HZ at 100 a tick is 10000
// us, so t = 25000 sets jiffies to 2. A jump over several ticks marks the timer queue once, not
// once per tick.
static void set_clock(uint64_t t) {
    Machine& m = machine();
    m.now_us = t;
    unsigned long tick = static_cast<unsigned long>(t / (1000000 / HZ));
    if (tick != jiffies && tq_timer) m.bottom_halves |= 1UL << TQUEUE_BH;
    jiffies = tick;
    // A budget of 0 means no limit, and reaching the budget exactly is still allowed.
    if (m.budget_us && m.now_us > m.budget_us)
        panic("virtual time budget exceeded at %llu us", static_cast<unsigned long long>(t));
}

// Lines are level-triggered: passes repeat until no line is high or the high ones have no handler.
// The caller must have checked that interrupts are on and irq_depth is 0, since the flag is simply
// set back to true after each line. A handler that calls sti cannot nest, because deliver returns
// while irq_depth is above 0.
static void run_irqs() {
    Machine& m = machine();
    for (int round = 0;; ++round) {
        bool any = false;
        for (auto& [line, sources] : m.irq_levels) {
            bool high =
                std::any_of(sources.begin(), sources.end(), [](auto& s) { return s.second; });
            if (!high) continue;
            any = true;
            // A copy of the handlers (without their names): a handler may free its own line.
            const std::vector<IrqAction>& live = m.irq_actions[line];
            if (live.empty()) continue;
            struct Action {
                irq_handler_t handler;
                void* dev_id;
            };
            // Up to eight handlers are copied to the stack, which spares the usual interrupt a
            // heap allocation; from nine on the vector is used.
            Action few[8]; // filled below as far as used: no need to clear it first
            std::vector<Action> many;
            Action* actions = few;
            if (live.size() > std::size(few)) {
                many.resize(live.size());
                actions = many.data();
            }
            // live refers to the real list, which shrinks when a handler frees its line, so the
            // size is fixed before the first call.
            const size_t count = live.size();
            for (size_t k = 0; k < count; ++k)
                actions[k] = {live[k].handler, live[k].dev_id};
            m.irq_enabled = false;
            ++m.irq_depth;
            pt_regs regs{};
            for (size_t k = 0; k < count; ++k)
                actions[k].handler(static_cast<int>(line), actions[k].dev_id, &regs);
            --m.irq_depth;
            m.irq_enabled = true;
        }
        if (!any) return;
        // A line still high with nobody to serve it stays pending rather than storming.
        bool served_high = false;
        for (auto& [line, sources] : m.irq_levels) {
            bool high =
                std::any_of(sources.begin(), sources.end(), [](auto& s) { return s.second; });
            if (high && !m.irq_actions[line].empty()) served_high = true;
        }
        if (!served_high) return;
        // Rounds 0 to 10000 may end with a served line still high; the panic comes at the end of
        // round 10001.
        if (round > kIrqStormLimit) panic("interrupt storm: a line stays high after its handlers");
    }
}

// Keeps the earliest expiry of the pending timers, for the quick test in deliver().
static void note_earliest_timer() {
    // The signed difference keeps the comparison right when jiffies wraps. The first timer always
    // replaces the old value, so a stale one cannot win. With no timers the old value stays, so
    // readers must test timers.empty() first.
    Machine& m = machine();
    for (size_t i = 0; i < m.timers.size(); ++i)
        if (i == 0 || static_cast<long>(m.timers[i]->expires - m.earliest_timer) < 0)
            m.earliest_timer = m.timers[i]->expires;
}

// Due timers run in the order they were added, not by expiry; one expiring at tick 5 is due when
// jiffies is 5. The search starts afresh after each call because a timer function may add or
// delete timers. One that adds itself again must choose a later tick, or this loop never ends.
static void run_timers() {
    Machine& m = machine();
    for (;;) {
        auto due = std::find_if(m.timers.begin(), m.timers.end(), [](timer_list* t) {
            return static_cast<long>(jiffies - t->expires) >= 0;
        });
        if (due == m.timers.end()) return;
        timer_list* t = *due;
        // Unlinked before the call so that the function can add the same timer again, which
        // add_timer refuses while it is pending. The timer is not touched after the call, as it
        // may be gone by then.
        m.timers.erase(due);
        note_earliest_timer();
        t->next = t->prev = nullptr;
        m.irq_enabled = false;
        ++m.irq_depth;
        t->function(t->data);
        --m.irq_depth;
        m.irq_enabled = true;
    }
}

static void run_bottom_halves() {
    Machine& m = machine();
    while (m.bottom_halves) {
        unsigned long pending = m.bottom_halves;
        // Cleared before the queues run, so a bit marked by one of their tasks survives and causes
        // another pass. The raised irq_depth keeps mark_bh from running the queues recursively.
        m.bottom_halves = 0;
        ++m.irq_depth;
        if (pending & (1UL << TQUEUE_BH)) run_task_queue(&tq_timer);
        if (pending & (1UL << IMMEDIATE_BH)) run_task_queue(&tq_immediate);
        --m.irq_depth;
    }
}

// Interrupts go first, so a bottom half marked by a handler runs in the same call. The last pass
// picks up what the timer functions marked. If delivery is not allowed, everything stays pending
// for a later call.
void deliver() {
    Machine& m = machine();
    if (!m.irq_enabled || m.irq_depth > 0) return;
    // The common case, on every sti(): nothing is pending at all.
    if (!m.high_sources && !m.bottom_halves &&
        (m.timers.empty() || static_cast<long>(jiffies - m.earliest_timer) < 0))
        return;
    if (m.high_sources) run_irqs();
    run_bottom_halves();
    if (!m.timers.empty()) run_timers();
    run_bottom_halves();
}

// Returns UINT64_MAX when nothing is waiting. An overdue timer gives a time in the past, so
// callers must not set the clock from the result unchecked. With HZ at 100, jiffies at 7 and a
// task on tq_timer, the result is at most 80000.
static uint64_t next_timer_us() {
    uint64_t best = UINT64_MAX;
    // A task on the timer queue makes the next tick a point to stop at.
    if (tq_timer) best = static_cast<uint64_t>(jiffies + 1) * (1000000 / HZ);
    for (timer_list* t : machine().timers) {
        uint64_t at = static_cast<uint64_t>(t->expires) * (1000000 / HZ);
        best = std::min(best, at);
    }
    return best;
}

// With HZ at 100, going from 0 to 25000 with an event at 12000 and a timer for tick 2 stops at
// 12000, 20000 and 25000. With interrupts off, timers are left out of the choice: a due one could
// not run, would stay the nearest point and would keep the loop from ending. Events fire either
// way.
void advance_to(uint64_t t) {
    Machine& m = machine();
    for (;;) {
        // Timers count as due points only when they could run there.
        uint64_t timer = m.irq_enabled && m.irq_depth == 0 ? next_timer_us() : UINT64_MAX;
        uint64_t event = m.events.empty() ? UINT64_MAX : m.events.begin()->first;
        uint64_t next = std::min(timer, event);
        if (next > t) break;
        if (next > m.now_us) set_clock(next);
        // On a tie the event goes first, and the deliver below then runs the timer at the same
        // moment.
        if (event <= timer) {
            // Taken out of the map before it runs, so the function may schedule or cancel events
            // while its own node stays alive.
            auto node = m.events.extract(m.events.begin());
            node.mapped().fn();
        }
        deliver();
    }
    if (t > m.now_us) set_clock(t);
    deliver();
}

// --- process contexts ---
// Processes are threads, but only the one holding the processor runs: the others wait in
// wait_until (or before their start) until it hands the processor over.

struct Process {
    task_struct task;
    std::function<void()> body;
    const std::function<bool()>* woken = nullptr; // what it sleeps for (the sleeper's own)
    bool interruptible = false;
    bool started = false, finished = false;
    std::thread thread;
};

namespace {
std::mutex cpu_mutex;
std::condition_variable cpu_turn;
Process main_process;
Process* running = &main_process;
std::vector<std::unique_ptr<Process>> processes;

// Called from other processes' threads while p is parked, and often, so a sleep condition must be
// cheap and free of side effects. A process that has not started needs no condition.
bool runnable(Process* p) {
    if (p->finished) return false;
    if (!p->started) return true;
    return p->woken && ((*p->woken)() || (p->interruptible && p->task.signal_pending));
}

// Hands the processor to p and waits for it to come back to `self`.
void switch_to(Process* self, Process* p) {
    // The lock is held from the change of running until the wait begins, so a quick hand-back
    // cannot be missed. It also makes one thread's plain writes visible to the next. All processes
    // share cpu_turn, hence notify_all; only the one named by running goes on.
    std::unique_lock<std::mutex> lock(cpu_mutex);
    running = p;
    current = &p->task;
    cpu_turn.notify_all();
    cpu_turn.wait(lock, [self] { return running == self; });
    current = &self->task;
}

// The main process has preference, then the spawned ones in order of creation.
Process* other_runnable(Process* self) {
    if (self != &main_process && runnable(&main_process)) return &main_process;
    for (auto& p : processes)
        if (p.get() != self && runnable(p.get())) return p.get();
    return nullptr;
}

// The new thread parks until switch_to picks it, then starts with interrupts on whatever the
// previous process had. At the end the processor goes to the main process even if its condition is
// still false: it is parked inside wait_until, whose loop tests again and picks another process or
// moves time.
void process_main(Process* self) {
    {
        std::unique_lock<std::mutex> lock(cpu_mutex);
        cpu_turn.wait(lock, [self] { return running == self; });
    }
    self->started = true;
    current = &self->task;
    machine().irq_enabled = true;
    self->body();
    self->finished = true;
    // Someone must hold the processor: the main process goes on with its own wait.
    std::unique_lock<std::mutex> lock(cpu_mutex);
    running = &main_process;
    current = &main_process.task;
    cpu_turn.notify_all();
}
} // namespace

// The condition is tested again after each task queue run, switch or step of time. Task queues and
// delivery run once even if it already holds. Each sleeper keeps its own interrupt flag on its
// stack and gets it back on return, so a process that slept with interrupts off wakes with them
// off.
void wait_until(const std::function<bool()>& woken, bool interruptible) {
    Machine& m = machine();
    if (m.irq_depth > 0) panic("sleeping in interrupt context");
    Process* self = running;
    // A sleeping process gives the processor away; the others run with interrupts on.
    bool was_enabled = m.irq_enabled;
    m.irq_enabled = true;
    run_task_queue(&tq_scheduler);
    deliver();
    // Published before the loop, since others judge through runnable whether this process can go
    // on while it is switched out.
    self->woken = &woken;
    self->interruptible = interruptible;
    while (!woken() && !(interruptible && self->task.signal_pending)) {
        // Every pass through the scheduler runs its task queue, as schedule() does.
        if (tq_scheduler) {
            run_task_queue(&tq_scheduler);
            continue;
        }
        if (Process* other = other_runnable(self)) {
            switch_to(self, other);
            continue;
        }
        uint64_t next = next_timer_us();
        if (!m.events.empty()) next = std::min(next, m.events.begin()->first);
        if (next == UINT64_MAX)
            panic("deadlock: every process sleeps and nothing is left that could wake one");
        // Moves just to the nearest point, so nothing later happens before the condition is tested
        // again. The max covers an overdue timer, whose time lies in the past.
        advance_to(std::max(next, m.now_us));
    }
    // The condition belongs to the caller and may be destroyed after the return, so the pointer
    // must not outlast this call.
    self->woken = nullptr;
    m.irq_enabled = was_enabled;
}

// Replaced by the block layer's own when that is linked.
__attribute__((weak)) void reset_block() {}
__attribute__((weak)) void reset_proc() {}
__attribute__((weak)) void reset_tty() {}

void reset_kernel() {
    Machine& m = machine();
    // Descriptors are registered once at program start and would not come back, so they are
    // carried over. The machine is rebuilt in place, which keeps references obtained from
    // machine() pointing at the live object.
    auto modules = std::move(m.modules);
    m.~Machine();
    new (&m) Machine();
    m.modules = std::move(modules);
    jiffies = 0;
    tq_timer = tq_immediate = tq_scheduler = nullptr;
    // Processes of an earlier run have ended (a test joins what it spawns).
    for (auto& p : processes) {
        // Its thread waits for a processor that will never come: a hang, not a reset.
        if (!p->finished) panic("reset with process %d still sleeping", p->task.pid);
        if (p->thread.joinable()) p->thread.join();
    }
    processes.clear();
    main_process.task = task_struct{1, 0, ~0u};
    running = &main_process;
    current = &main_process.task;
}

} // namespace linux22

using linux22::machine;

struct task_struct* current = &linux22::main_process.task;

int signal_pending(struct task_struct* p) {
    return p->signal_pending;
}

extern "C" int printk(const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    // n is the full length of the message even when the buffer cuts it: a text of 3000 characters
    // returns 3000 and logs 2047.
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    machine().log += buf;
    if (machine().echo) fputs(buf, stderr);
    return n;
}

void panic(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("Kernel panic: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs("\n", stderr);
    va_end(ap);
    fflush(stderr);
    abort();
}

// Passes time without sleeping, so interrupt handlers may use it. With interrupts off, events
// still fire on the way but their interrupts wait for the next delivery.
void udelay(unsigned long usecs) {
    linux22::advance_to(machine().now_us + usecs);
}
void mdelay(unsigned long msecs) {
    udelay(msecs * 1000);
}

void linux22_cli() {
    machine().irq_enabled = false;
}
void linux22_sti() {
    machine().irq_enabled = true;
    linux22::deliver();
}
unsigned long linux22_save_flags() {
    return machine().irq_enabled ? 0x200 : 0;
}
// Save and restore pairs nest: an inner pair that saved 0 leaves interrupts off. Turning them on
// goes through sti so that whatever became pending is delivered at once.
void linux22_restore_flags(unsigned long flags) {
    if (flags & 0x200)
        linux22_sti();
    else
        linux22_cli();
}
// Bottom halves and timer functions count as well, since they also run with irq_depth raised.
int in_interrupt() {
    return machine().irq_depth > 0;
}

// --- task queues ---

void queue_task(tq_struct* task, task_queue* list) {
    // sync is set while the task is queued, so queueing it twice before it runs gives one run. New
    // tasks go to the tail and run in order of queueing.
    if (task->sync) return;
    task->sync = 1;
    task->next = nullptr;
    task_queue* tail = list;
    while (*tail)
        tail = &(*tail)->next;
    *tail = task;
}

void run_task_queue(task_queue* list) {
    // The whole list is detached first: a task that queues itself again waits for the next run
    // instead of looping here.
    tq_struct* task = *list;
    *list = nullptr;
    while (task) {
        // next is read and sync cleared before the call, because the routine may queue this same
        // task again and overwrite both.
        tq_struct* next = task->next;
        task->sync = 0;
        task->routine(task->data);
        task = next;
    }
}

void mark_bh(int nr) {
    machine().bottom_halves |= 1UL << nr;
    linux22::deliver();
}

// --- wait queues and semaphores ---

// Each sleeper stands in the machine's list of sleepers for as long as it sleeps, as a task
// on a wait queue does; a wake-up marks the sleepers of its queue. An uninterruptible sleeper
// wakes only on wake_up: wake_up_interruptible passes it over, as in the kernel.
static void sleep_common(wait_queue** q, bool interruptible) {
    // The queue is known by its address alone. The record is listed before waiting and its flag
    // stays set once marked, so a wake-up during the first delivery is not lost.
    linux22::Machine::Sleeper self{q, interruptible, false};
    auto& sleepers = machine().sleepers;
    sleepers.push_back(&self);
    linux22::wait_until([s = &self] { return s->woken; }, interruptible);
    sleepers.erase(std::find(sleepers.begin(), sleepers.end(), &self));
}
static void wake_sleepers(wait_queue** q, bool all) {
    for (linux22::Machine::Sleeper* s : machine().sleepers)
        if (s->queue == q && (all || s->interruptible)) s->woken = true;
}
void sleep_on(wait_queue** q) {
    sleep_common(q, false);
}
void interruptible_sleep_on(wait_queue** q) {
    sleep_common(q, true);
}
void wake_up(wait_queue** q) {
    wake_sleepers(q, true);
}
void wake_up_interruptible(wait_queue** q) {
    wake_sleepers(q, false);
}

void sema_init(semaphore* s, int value) {
    *s = semaphore{value, nullptr};
}
// Nothing else can run between the last test of the count and the decrement, so two sleepers
// cannot take the same unit.
void down(semaphore* s) {
    linux22::wait_until([s] { return s->count > 0; }, false);
    --s->count;
}
int down_interruptible(semaphore* s) {
    linux22::wait_until([s] { return s->count > 0; }, true);
    // The count decides, not the signal: if both are there, the semaphore is taken and 0 is
    // returned.
    if (s->count <= 0) return -EINTR;
    --s->count;
    return 0;
}
void up(semaphore* s) {
    // Sleepers in down watch the count itself, so raising it is what frees them; wake_up serves
    // those sleeping on the wait queue directly.
    ++s->count;
    wake_up(&s->wait);
}

// --- timers ---

void init_timer(timer_list* t) {
    t->next = t->prev = nullptr;
}
// Looks in the machine's list rather than at the links, so the answer does not depend on
// init_timer having been called.
int timer_pending(const timer_list* t) {
    auto& v = machine().timers;
    return std::find(v.begin(), v.end(), t) != v.end();
}
void add_timer(timer_list* t) {
    if (timer_pending(t)) panic("add_timer: timer already pending");
    machine().timers.push_back(t);
    linux22::note_earliest_timer();
    t->next = t->prev = t; // only marks it as linked
}
int del_timer(timer_list* t) {
    auto& v = machine().timers;
    auto it = std::find(v.begin(), v.end(), t);
    if (it == v.end()) return 0;
    v.erase(it);
    linux22::note_earliest_timer();
    t->next = t->prev = nullptr;
    return 1;
}
// Removing the timer first keeps add_timer from panicking and gets earliest_timer recomputed.
// Changing expires directly on a pending timer would leave that cached value stale.
void mod_timer(timer_list* t, unsigned long expires) {
    del_timer(t);
    t->expires = expires;
    add_timer(t);
}
void schedule_timeout_ticks(unsigned long ticks) {
    // As the kernel does it: a timer of our own wakes us.
    bool done = false;
    timer_list t;
    init_timer(&t);
    t.expires = jiffies + ticks;
    t.data = reinterpret_cast<unsigned long>(&done);
    t.function = [](unsigned long d) { *reinterpret_cast<bool*>(d) = true; };
    add_timer(&t);
    // The wait must not be interruptible: the timer lives on this stack, and done becomes true
    // only after run_timers has unlinked it. With 0 ticks it is due at once.
    linux22::wait_until([&done] { return done; }, false);
}

// --- interrupts ---

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char* name,
                void* dev_id) {
    if (irq == 0 || irq >= 16 || !handler) return -EINVAL;
    auto& actions = machine().irq_actions[irq];
    if (!actions.empty()) {
        bool all_shared =
            std::all_of(actions.begin(), actions.end(),
                        [](const linux22::IrqAction& a) { return a.flags & SA_SHIRQ; });
        // Sharing needs the consent of both sides: the newcomer and each handler already there
        // must have SA_SHIRQ.
        if (!(flags & SA_SHIRQ) || !all_shared) return -EBUSY;
    }
    // Nothing is delivered here; a line that is already high is served at the next delivery.
    actions.push_back({handler, flags, name ? name : "", dev_id});
    return 0;
}
void free_irq(unsigned int irq, void* dev_id) {
    auto& actions = machine().irq_actions[irq];
    // The first entry with this dev_id is removed, so handlers sharing a line need distinct ones.
    auto it = std::find_if(actions.begin(), actions.end(),
                           [dev_id](const linux22::IrqAction& a) { return a.dev_id == dev_id; });
    if (it == actions.end()) {
        printk(KERN_ERR "Trying to free free IRQ%u\n", irq);
        return;
    }
    actions.erase(it);
}

// --- notifiers ---

int register_reboot_notifier(notifier_block* nb) {
    machine().reboot_notifiers.push_back(nb);
    return 0;
}
int unregister_reboot_notifier(notifier_block* nb) {
    auto& v = machine().reboot_notifiers;
    auto it = std::find(v.begin(), v.end(), nb);
    if (it == v.end()) return -ENOENT;
    v.erase(it);
    return 0;
}

// --- modules ---

int linux22_register_module(const module_descriptor* m) {
    machine().modules.push_back(m);
    return 1;
}
// A null or empty name stands for the module whose init or cleanup is running.
static linux22::Machine::Loaded* current_loaded(const char* module) {
    auto it =
        machine().loaded.find(module && *module ? std::string(module) : machine().current_module);
    return it == machine().loaded.end() ? nullptr : &it->second;
}
void linux22_mod_inc_use_count(const char* module) {
    if (auto* l = current_loaded(module)) ++l->use_count;
}
void linux22_mod_dec_use_count(const char* module) {
    auto* l = current_loaded(module);
    if (!l) return;
    if (l->use_count == 0) panic("module use count below zero");
    --l->use_count;
}
int linux22_mod_in_use(const char* module) {
    auto* l = current_loaded(module);
    return l && l->use_count > 0;
}
void linux22_export_symbol(const char* name, void* address) {
    // The symbol is filed under the running module so that unloading can remove it; a second
    // export of the same name replaces the first.
    machine().symbols[name] = {machine().current_module, address};
}
void* get_module_symbol(const char* module, const char* name) {
    auto it = machine().symbols.find(name);
    if (it == machine().symbols.end()) return nullptr;
    if (module && *module && it->second.module != module) return nullptr;
    return it->second.address;
}

namespace linux22::host {

// The body does not run before the caller sleeps. Pids start at 2 and stay unique because entries
// are removed only by a reset. The raw pointer stays valid as the vector grows, since each process
// has its own allocation.
int spawn(std::function<void()> body) {
    auto p = std::make_unique<Process>();
    p->task = task_struct{static_cast<int>(processes.size()) + 2, 0, ~0u};
    p->body = std::move(body);
    Process* raw = p.get();
    processes.push_back(std::move(p));
    raw->thread = std::thread(process_main, raw);
    return raw->task.pid;
}

static task_struct* task_of(int pid) {
    if (pid == main_process.task.pid) return &main_process.task;
    for (auto& p : processes)
        if (p->task.pid == pid) return &p->task;
    return nullptr;
}
// Just sets the flag; an interruptible sleeper notices it when its wait is next tested. An unknown
// pid is ignored.
void send_signal(int pid) {
    if (task_struct* t = task_of(pid)) t->signal_pending = 1;
}
void clear_signal(int pid) {
    if (task_struct* t = task_of(pid)) t->signal_pending = 0;
}

// Waits in virtual time first: joining a thread that still needs the processor would block for
// good. Call it from the main process, as a spawned one would be waiting for its own end.
void join_all() {
    wait_until(
        [] {
            for (auto& p : processes)
                if (!p->finished) return false;
            return true;
        },
        false);
    for (auto& p : processes)
        if (p->thread.joinable()) p->thread.join();
}

void reset() {
    reset_tty();
    reset_block();
    reset_proc();
    reset_kernel();
    reset_memory();
    reset_bus();
}

const std::string& log() {
    return machine().log;
}
void clear_log() {
    machine().log.clear();
}
void set_log_echo(bool on) {
    machine().echo = on;
}

uint64_t now_us() {
    return machine().now_us;
}
void run_for_us(uint64_t us) {
    // The machine idles in the process's place: interrupts are on while it does.
    Machine& m = machine();
    bool was = m.irq_enabled;
    m.irq_enabled = true;
    advance_to(m.now_us + us);
    m.irq_enabled = was;
}
void run_for_ticks(unsigned long ticks) {
    run_for_us(static_cast<uint64_t>(ticks) * 10000);
}
void set_time_budget_us(uint64_t until) {
    machine().budget_us = until;
}
EventId schedule_event(uint64_t delay_us, std::function<void()> fn) {
    Machine& m = machine();
    EventId id = m.next_event_id++;
    // Events with the same time keep their order of insertion in the multimap, so they fire in the
    // order they were scheduled.
    m.events.emplace(m.now_us + delay_us, Event{m.now_us + delay_us, id, std::move(fn)});
    return id;
}
void cancel_event(EventId id) {
    auto& ev = machine().events;
    for (auto it = ev.begin(); it != ev.end(); ++it)
        if (it->second.id == id) {
            ev.erase(it);
            return;
        }
}
size_t pending_timers() {
    return machine().timers.size();
}
bool interrupts_enabled() {
    return machine().irq_enabled;
}

// A line is high while at least one source holds it. Only real changes are counted, so raising a
// source twice and lowering it once brings high_sources back to where it was.
void set_irq_level(unsigned line, const void* source, bool high) {
    Machine& m = machine();
    bool& level = m.irq_levels[line][source];
    if (level != high) {
        level = high;
        if (high)
            ++m.high_sources;
        else
            --m.high_sources;
    }
    if (high) deliver();
}
size_t irq_handlers(unsigned line) {
    auto it = machine().irq_actions.find(line);
    return it == machine().irq_actions.end() ? 0 : it->second.size();
}

static const module_descriptor* find_module(const std::string& name) {
    for (auto* d : machine().modules)
        if (name == d->name) return d;
    return nullptr;
}

static int set_parameter(const module_descriptor* d, const std::string& assignment) {
    auto eq = assignment.find('=');
    if (eq == std::string::npos) return -EINVAL;
    // Split at the first equals sign, so a=b=c gives key a and value b=c.
    std::string key = assignment.substr(0, eq), value = assignment.substr(eq + 1);
    for (size_t i = 0; i < d->parameter_count; ++i) {
        const module_parameter& p = d->parameters[i];
        if (key != p.name) continue;
        if (p.type == 'i') {
            char* end = nullptr;
            errno = 0;
            // Base 0 accepts prefixes: 0x10 is 16 and 010 is 8. Trailing characters, as in 12x,
            // and values beyond 32 bits are refused.
            long v = strtol(value.c_str(), &end, 0);
            if (value.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX) return -EINVAL;
            *static_cast<int*>(p.address) = static_cast<int>(v);
            return 0;
        }
        if (p.type == 's' && p.elements > 1) {
            // An array of strings is given as its elements separated by commas.
            std::vector<std::string> parts;
            for (size_t at = 0;;) {
                size_t comma = value.find(',', at);
                parts.push_back(value.substr(at, comma == std::string::npos ? comma : comma - at));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
            // Checked before a slot is written. Empty elements count, so a,,b makes three; slots
            // beyond those given keep their values.
            if (parts.size() > static_cast<size_t>(p.elements)) return -EINVAL;
            auto& keep = machine().parameter_strings;
            auto** slots = static_cast<const char**>(p.address);
            for (size_t k = 0; k < parts.size(); ++k) {
                // Each string has its own allocation, so the pointer handed out survives growth of
                // the vector.
                keep.push_back(std::make_unique<std::string>(parts[k]));
                slots[k] = keep.back()->c_str();
            }
            return 0;
        }
        if (p.type == 's') {
            // The string lives as long as the module could look at it: until the next reset.
            auto& keep = machine().parameter_strings;
            keep.push_back(std::make_unique<std::string>(value));
            *static_cast<const char**>(p.address) = keep.back()->c_str();
            return 0;
        }
        return -EINVAL;
    }
    return -EINVAL;
}

int insmod(const std::string& name, const std::vector<std::string>& parameters) {
    Machine& m = machine();
    const module_descriptor* d = find_module(name);
    if (!d) return -ENOENT;
    if (m.loaded.count(name)) return -EEXIST;
    // Runs before the parameters are stored, so it cannot undo them.
    if (d->reset) d->reset();
    for (auto& p : parameters)
        if (int rc = set_parameter(d, p)) return rc;
    // Entered before init so that init can change its own use count. If init fails, the entry and
    // the exported symbols are taken out again.
    m.loaded[name] = {d, 0};
    // Saved because init may itself load another module, after which the outer name must be back
    // in force.
    std::string outer = m.current_module;
    m.current_module = name;
    int rc = d->init ? d->init() : 0;
    m.current_module = outer;
    if (rc != 0) {
        m.loaded.erase(name);
        std::erase_if(m.symbols, [&](auto& s) { return s.second.module == name; });
    }
    return rc;
}

int rmmod(const std::string& name) {
    Machine& m = machine();
    auto it = m.loaded.find(name);
    if (it == m.loaded.end()) return -ENOENT;
    if (it->second.use_count > 0) return -EBUSY;
    std::string outer = m.current_module;
    m.current_module = name;
    // The entry is still present here, so cleanup can reach its use count; entry and symbols go
    // afterwards.
    if (it->second.desc->cleanup) it->second.desc->cleanup();
    m.current_module = outer;
    m.loaded.erase(name);
    std::erase_if(m.symbols, [&](auto& s) { return s.second.module == name; });
    return 0;
}

bool loaded(const std::string& name) {
    return machine().loaded.count(name) != 0;
}
int use_count(const std::string& name) {
    auto it = machine().loaded.find(name);
    return it == machine().loaded.end() ? -1 : it->second.use_count;
}

int reboot(unsigned long event) {
    // Walks a copy because a notifier may unregister itself during the call.
    auto copy = machine().reboot_notifiers;
    for (auto* nb : copy)
        nb->notifier_call(nb, event, nullptr);
    return static_cast<int>(copy.size());
}
size_t reboot_notifiers() {
    return machine().reboot_notifiers.size();
}

} // namespace linux22::host
