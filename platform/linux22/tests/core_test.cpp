// The user-space kernel core: modules, time, sleeping, interrupts, memory, bus, user copies.
#define LINUX22_MODULE_NAME "coretest"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "linux22/host.h"
#include "linux22/interrupt.h"
#include "linux22/io.h"
#include "linux22/mm.h"
#include "linux22/module.h"
#include "linux22/notifier.h"
#include "linux22/pci.h"
#include "linux22/sched.h"
#include "linux22/tqueue.h"
#include "linux22/uaccess.h"

namespace host = linux22::host;

namespace {

// A small module with a parameter, a counter that must start from scratch on every load,
// and an exported entry.
int coretest_units = 1;
// Stays null until a load passes name=, and coretest_init prints "-" in its place so that printk
// is not handed a null string.
const char* coretest_name = nullptr;
// Counts init calls since the last coretest_reset, so reading 1 after a second load proves that
// the state was renewed.
int coretest_loads_seen = 0;
// An errno switch for coretest_init. coretest_reset leaves it alone, so a test that sets it has to
// set it back to 0 itself.
int coretest_fail = 0;
// Reached by the test only through get_module_symbol, so a correct answer shows that the exported
// address is the real function.
int coretest_entry(int x) {
    return x * 2;
}

// The call is counted before the failure check, so a refused load is seen too. A failing load
// returns before EXPORT_SYMBOL and publishes nothing.
int coretest_init() {
    ++coretest_loads_seen;
    if (coretest_fail) return -ENODEV;
    printk(KERN_INFO "coretest: %d units named %s\n", coretest_units,
           coretest_name ? coretest_name : "-");
    EXPORT_SYMBOL(coretest_entry);
    return 0;
}
void coretest_cleanup() {
    printk(KERN_INFO "coretest: gone\n");
}
// Puts back the values the variables had at program start. A real module gets that from being
// loaded afresh, but here the statics live as long as the test process.
void coretest_reset() {
    coretest_units = 1;
    coretest_name = nullptr;
    coretest_loads_seen = 0;
}
// Each entry ties a name to a type letter and the variable to fill: 'i' for an int, 's' for a
// string pointer. The entry count, 2, is passed separately to LINUX22_MODULE and must follow
// changes here.
const module_parameter coretest_params[] = {{"units", 'i', &coretest_units},
                                            {"name", 's', &coretest_name}};
LINUX22_MODULE(coretest_module, "coretest", coretest_init, coretest_cleanup, coretest_reset,
               coretest_params, 2);

class Kernel : public ::testing::Test {
  protected:
    // Every test starts from a reset kernel, which is why the tests can compare jiffies with
    // absolute values such as 1000.
    void SetUp() override { host::reset(); }
};

TEST_F(Kernel, ModuleParametersUseCountsAndReload) {
    EXPECT_EQ(host::insmod("coretest", {"units=3", "name=left"}), 0);
    EXPECT_NE(host::log().find("<6>coretest: 3 units named left\n"), std::string::npos);
    // A second load under the same name is refused, and the running instance with its parameters
    // stays as it was.
    EXPECT_EQ(host::insmod("coretest"), -EEXIST);
    using Entry = int (*)(int);
    // The symbol comes back as an untyped address, so the cast has to match the signature of
    // coretest_entry exactly.
    auto entry = reinterpret_cast<Entry>(get_module_symbol("coretest", "coretest_entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(21), 42);

    // The macro takes no argument; the module it counts for is "coretest", the name defined as
    // LINUX22_MODULE_NAME before the includes. While the count is above zero, rmmod answers -EBUSY
    // and the module stays loaded.
    MOD_INC_USE_COUNT;
    EXPECT_EQ(host::use_count("coretest"), 1);
    EXPECT_EQ(host::rmmod("coretest"), -EBUSY);
    EXPECT_TRUE(host::loaded("coretest"));
    MOD_DEC_USE_COUNT;
    EXPECT_EQ(host::rmmod("coretest"), 0);
    // Unloading withdraws the export, so an address looked up earlier must not be used beyond this
    // point.
    EXPECT_EQ(get_module_symbol("coretest", "coretest_entry"), nullptr);
    EXPECT_EQ(host::rmmod("coretest"), -ENOENT);

    // A reload starts with the module's defaults and fresh counters.
    ASSERT_EQ(host::insmod("coretest"), 0);
    EXPECT_EQ(coretest_units, 1);
    EXPECT_EQ(coretest_loads_seen, 1);
    EXPECT_EQ(host::rmmod("coretest"), 0);
}

TEST_F(Kernel, ModuleLoadErrors) {
    // One refused load per row: a value that is no number, one too large for an int, an unknown
    // parameter, a name without "=", and an init that fails by itself.
    struct Case {
        std::vector<std::string> params;
        int fail;
        int expected;
    } cases[] = {
        {{"units=x"}, 0, -EINVAL},  {{"units=99999999999"}, 0, -EINVAL},
        {{"nosuch=1"}, 0, -EINVAL}, {{"units"}, 0, -EINVAL},
        {{}, 1, -ENODEV},
    };
    for (auto& c : cases) {
        // Set before insmod because coretest_init reads it during the load.
        coretest_fail = c.fail;
        EXPECT_EQ(host::insmod("coretest", c.params), c.expected);
        // A refused load must leave nothing behind, or the next row would get -EEXIST instead of
        // its own error.
        EXPECT_FALSE(host::loaded("coretest"));
    }
    // Left at 1, this would make every later load of coretest in the same process fail with
    // -ENODEV.
    coretest_fail = 0;
    EXPECT_EQ(host::insmod("nosuchmodule"), -ENOENT);
}

int fired = 0;
unsigned long fired_at = 0;
// Adds the timer's data rather than 1, so the sum also shows that data arrived. fired_at keeps the
// tick of the call, which tells a punctual timer from a late one.
void count_timer(unsigned long data) {
    fired += static_cast<int>(data);
    fired_at = jiffies;
}

TEST_F(Kernel, TimersRunOnVirtualTimeAndWaitForTheInterruptFlag) {
    fired = 0;
    timer_list t;
    init_timer(&t);
    // The clock starts at 0 after the reset, so the timer is due at tick 1000. Running 999 ticks
    // must leave it pending, and one more must fire it.
    t.expires = jiffies + 1000;
    t.data = 1;
    t.function = count_timer;
    add_timer(&t);
    EXPECT_TRUE(timer_pending(&t));
    host::run_for_ticks(999);
    EXPECT_EQ(fired, 0);
    host::run_for_ticks(1);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(fired_at, 1000u);
    EXPECT_FALSE(timer_pending(&t));

    // Held off while interrupts are disabled, run as soon as they are enabled again.
    t.expires = jiffies + 1;
    add_timer(&t);
    unsigned long flags;
    // The flags are saved before cli, while interrupts are still on; that is why restore_flags
    // enables them again and lets the overdue timer run.
    save_flags(flags);
    cli();
    // A busy wait of 50 ms moves the clock past the expiry one tick ahead, yet the handler may not
    // run with interrupts off.
    udelay(50000);
    EXPECT_EQ(fired, 1);
    restore_flags(flags);
    EXPECT_EQ(fired, 2);

    // A long idle run fires a timer at its own tick, not at the end of the run.
    t.expires = jiffies + 10;
    // Firing at the end of the 100-tick run would record a tick 90 later than due, so comparing
    // with the saved expiry catches a timer that is merely run late.
    unsigned long due = t.expires;
    add_timer(&t);
    host::run_for_ticks(100);
    EXPECT_EQ(fired_at, due);

    t.expires = jiffies + 5;
    add_timer(&t);
    // del_timer returns 1 when it took a pending timer off and 0 when there was none. The
    // cancelled timer adds nothing, so fired stays at the 3 reached above.
    EXPECT_EQ(del_timer(&t), 1);
    EXPECT_EQ(del_timer(&t), 0);
    host::run_for_ticks(10);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(host::pending_timers(), 0u);
}

// A null head is an empty queue. The sleeping calls take its address, so the sleeper and the timer
// that wakes it meet through this variable.
struct wait_queue* test_queue = nullptr;
semaphore test_sem;
void wake_timer(unsigned long) {
    wake_up(&test_queue);
}
// Timer functions take only a number, so the semaphore they raise has to be a global.
void up_timer(unsigned long) {
    up(&test_sem);
}

TEST_F(Kernel, SleepersWakeFromTimersWithTheClockMovedOn) {
    timer_list t;
    init_timer(&t);
    t.expires = jiffies + 30 * HZ;
    t.function = wake_timer;
    add_timer(&t);
    // Interrupts are turned off before sleeping to show both halves of the rule: the timer still
    // gets through during the sleep, and the caller finds its own disabled state again afterwards.
    cli();
    sleep_on(&test_queue); // a sleeper gives the processor away with interrupts on
    EXPECT_FALSE(host::interrupts_enabled());
    sti();
    // Nothing but the timer can end the sleep, so the clock stands exactly at its expiry.
    EXPECT_EQ(jiffies, 30u * HZ);

    // With a count of 0 the down below has to block until up_timer runs two ticks later. That down
    // then consumes the up, which is why the count is 0 again and not 1.
    sema_init(&test_sem, 0);
    // A timer that has fired is no longer pending, so the same structure can be given a new time
    // and function and added again.
    t.expires = jiffies + 2;
    t.function = up_timer;
    add_timer(&t);
    down(&test_sem);
    EXPECT_EQ(test_sem.count, 0);
    EXPECT_EQ(jiffies, 30u * HZ + 2);

    schedule_timeout_ticks(7);
    EXPECT_EQ(jiffies, 30u * HZ + 9);
}

// Each process runs until it sleeps. Process a blocks on the semaphore, b then runs and sleeps 50
// ticks, and its up at tick 50 lets a continue. The recorded order shows those handovers.
TEST_F(Kernel, ProcessesTakeTurnsWhenTheOthersSleep) {
    sema_init(&test_sem, 0);
    std::vector<std::string> order;
    // The spawned bodies capture these by reference, which holds because join_all finishes both
    // processes before the test returns.
    int pid_a = 0, pid_b = 0;
    host::spawn([&] {
        pid_a = current->pid;
        order.push_back("a waits");
        down(&test_sem);
        order.push_back("a woken at " + std::to_string(jiffies));
    });
    host::spawn([&] {
        pid_b = current->pid;
        order.push_back("b sleeps");
        schedule_timeout_ticks(50);
        // Recorded before the up, so the expected order holds whether or not waking a would switch
        // to it at once.
        order.push_back("b ups");
        up(&test_sem);
    });
    EXPECT_TRUE(order.empty()); // nothing runs until this process sleeps
    host::join_all();
    // The test body is itself a process, pid 1, and is current again once the others have ended.
    EXPECT_EQ(current->pid, 1);
    EXPECT_NE(pid_a, pid_b);
    std::vector<std::string> want = {"a waits", "b sleeps", "b ups", "a woken at 50"};
    EXPECT_EQ(order, want);
}

TEST_F(Kernel, InterruptibleSleepEndsOnASignal) {
    sema_init(&test_sem, 0);
    timer_list t;
    init_timer(&t);
    t.expires = jiffies + 3;
    // The semaphore is never raised; only the pending signal can end the sleep, which is then
    // reported as -EINTR.
    t.function = [](unsigned long) { current->signal_pending = 1; };
    add_timer(&t);
    EXPECT_EQ(down_interruptible(&test_sem), -EINTR);
    // Cleared by hand, since a signal still pending would cut short the next interruptible sleep
    // of this process.
    current->signal_pending = 0;
}

// wake_up_interruptible wakes only interruptible sleepers; wake_up wakes every one.
TEST_F(Kernel, InterruptibleWakeUpsPassUninterruptibleSleepersOver) {
    std::vector<std::string> order;
    // The name and the sleep function are captured by value because the process runs after this
    // helper has returned; only order, which outlives join_all, is held by reference.
    auto sleeper = [&](const char* name, void (*sleep)(wait_queue**)) {
        host::spawn([&order, name, sleep] {
            sleep(&test_queue);
            order.push_back(std::string(name) + " at " + std::to_string(jiffies));
        });
    };
    sleeper("uninterruptible", sleep_on);
    sleeper("interruptible", interruptible_sleep_on);
    // Wakes at ticks 5 and 10. Both sleepers share one queue, so the tick each one records tells
    // which of the two wake-ups reached it.
    host::spawn([] {
        schedule_timeout_ticks(5);
        wake_up_interruptible(&test_queue);
        schedule_timeout_ticks(5);
        wake_up(&test_queue);
    });
    host::join_all();
    std::vector<std::string> want = {"interruptible at 5", "uninterruptible at 10"};
    EXPECT_EQ(order, want);
}

TEST_F(Kernel, DeadlockAndOverrunArePanicsNotHangs) {
    // The statement runs in a child process that is expected to die with this text, so the reset
    // inside it does not disturb the parent. Here the only process sleeps with no timer set, and
    // nothing can wake it.
    EXPECT_DEATH(
        {
            host::reset();
            sleep_on(&test_queue);
        },
        "deadlock");
    // The same with two processes: each waits on the queue, and neither is left to wake the other.
    EXPECT_DEATH(
        {
            host::reset();
            host::spawn([] { sleep_on(&test_queue); });
            sleep_on(&test_queue);
        },
        "deadlock");
    // The sleep would end by itself, but 1000 ticks take longer than the budget of 1,000,000
    // microseconds, one second of virtual time.
    EXPECT_DEATH(
        {
            host::reset();
            host::set_time_budget_us(1000000);
            schedule_timeout_ticks(1000);
        },
        "budget");
}

struct Counted {
    int runs = 0;
    unsigned long last_tick = 0;
};
void count_task(void* data) {
    auto* c = static_cast<Counted*>(data);
    ++c->runs;
    c->last_tick = jiffies;
}

TEST_F(Kernel, TaskQueuesRunOnTicksBottomHalvesAndSleeps) {
    Counted timer, immediate, sched;
    // The last two fields are the function and its argument, so each queue entry reports into its
    // own Counted.
    tq_struct t{nullptr, 0, count_task, &timer};
    tq_struct i{nullptr, 0, count_task, &immediate};
    tq_struct s{nullptr, 0, count_task, &sched};
    queue_task(&t, &tq_timer);
    queue_task(&t, &tq_timer); // already queued
    host::run_for_us(25000);
    EXPECT_EQ(timer.runs, 1); // once, at the next tick; it must queue itself again
    EXPECT_EQ(timer.last_tick, 1u);

    queue_task(&i, &tq_immediate);
    // Interrupts go off before the bottom half is marked, so marking alone must not run the task;
    // sti is the point where it happens.
    cli();
    mark_bh(IMMEDIATE_BH);
    EXPECT_EQ(immediate.runs, 0);
    sti();
    EXPECT_EQ(immediate.runs, 1);

    // This queue needs no tick or mark of its own: it is run when a process gives up the
    // processor, here by the one-tick sleep.
    queue_task(&s, &tq_scheduler);
    schedule_timeout_ticks(1);
    EXPECT_EQ(sched.runs, 1);
}

// One device on a shared line. high means that it is asking for service, and enabled_inside starts
// as true so that a false afterwards must come from the handler.
struct Line {
    int calls = 0;
    bool high = false;
    bool enabled_inside = true;
};
// Runs for each device on the line, whether or not that device raised it. Only the one that is
// high lowers its level; a level left up would keep the interrupt asserted.
void line_handler(int, void* dev, pt_regs*) {
    auto* l = static_cast<Line*>(dev);
    ++l->calls;
    l->enabled_inside = host::interrupts_enabled();
    if (l->high) {
        l->high = false;
        host::set_irq_level(5, l, false);
    }
}

TEST_F(Kernel, SharedLevelInterruptsOnlyWhileEnabled) {
    Line a, b;
    ASSERT_EQ(request_irq(5, line_handler, SA_SHIRQ, "a", &a), 0);
    ASSERT_EQ(request_irq(5, line_handler, SA_SHIRQ, "b", &b), 0);
    EXPECT_EQ(request_irq(5, line_handler, 0, "c", &a), -EBUSY);
    EXPECT_EQ(request_irq(0, line_handler, SA_SHIRQ, "z", &a), -EINVAL);

    cli();
    // Set before the level is raised, because the handler looks at it to decide whether the
    // request is its own.
    a.high = true;
    host::set_irq_level(5, &a, true);
    EXPECT_EQ(a.calls, 0);
    sti();
    // Both handlers of the shared line run; the line drops once its source is served.
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_FALSE(a.enabled_inside);
    // The interrupt context ends with the handlers, so ordinary code sees 0 again.
    EXPECT_TRUE(in_interrupt() == 0);

    // Handlers on a shared line are told apart by their device pointer, so each has to be freed
    // with the one it was requested with.
    free_irq(5, &a);
    free_irq(5, &b);
    EXPECT_EQ(host::irq_handlers(5), 0u);
    // Freeing once more finds no handler left; that is logged, and the run goes on.
    free_irq(5, &b);
    EXPECT_NE(host::log().find("Trying to free free IRQ5"), std::string::npos);
}

TEST_F(Kernel, ArenaBelowFourGigabytesWithLeaksAndInjectedFailures) {
    void* p = kmalloc(100, GFP_KERNEL);
    // The second argument is an order, not a page count: 1 asks for two pages, and free_pages
    // needs the same order.
    unsigned long page = __get_free_pages(GFP_KERNEL, 1);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(page, 0u);
    // Addresses stay within 32 bits so that they fit a device's bus address.
    EXPECT_LT(reinterpret_cast<uintptr_t>(p), 1ULL << 32);
    EXPECT_EQ(page % PAGE_SIZE, 0u);
    EXPECT_EQ(bus_to_virt(virt_to_bus(p)), p);
    // The two-page block counts as a single allocation, which makes two with the kmalloc above.
    EXPECT_EQ(host::live_allocations().size(), 2u);
    memset(p, 0, 100);
    kfree(p);
    free_pages(page, 1);
    EXPECT_TRUE(host::live_allocations().empty());

    // The argument is how many allocations still succeed first. With 1, the next call works, the
    // one after it returns null, and the third works again.
    host::fail_allocation(1);
    void* first = kmalloc(8, GFP_ATOMIC);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(kmalloc(8, GFP_ATOMIC), nullptr);
    void* third = kmalloc(8, GFP_ATOMIC);
    EXPECT_NE(third, nullptr);
    kfree(first);
    kfree(third);
    // The injected failure is used up by now, so this null comes from the size alone.
    EXPECT_EQ(kmalloc(200 * 1024, GFP_KERNEL), nullptr);
    EXPECT_DEATH(kfree(reinterpret_cast<void*>(0x1234)), "not allocated");
}

TEST_F(Kernel, UserCopiesFaultOutsideTheProcessMemory) {
    auto* u = static_cast<char*>(host::user_alloc(10));
    char k[16] = "kernel bytes";
    EXPECT_EQ(copy_to_user(u, k, 10), 0u);
    EXPECT_EQ(memcmp(u, "kernel byt", 10), 0);
    // The result is the number of bytes not copied: from offset 4 of a 10-byte buffer 6 fit, which
    // leaves 4.
    EXPECT_EQ(copy_to_user(u + 4, k, 10), 4u); // runs off the end of the user buffer
    EXPECT_EQ(copy_from_user(k, host::user_bad_address(), 4), 4u);
    // The part that could not be read is zeroed in the kernel buffer, so a caller ignoring the
    // result does not go on with old contents.
    EXPECT_EQ(k[0], 0);
    EXPECT_EQ(copy_from_user(k, k + 1, 4), 4u); // kernel memory is not user memory
    EXPECT_EQ(verify_area(VERIFY_WRITE, u, 10), 0);
    EXPECT_EQ(verify_area(VERIFY_WRITE, u, 11), -EFAULT);
    EXPECT_EQ(verify_area(VERIFY_READ, nullptr, 1), -EFAULT);

    // Memory the process may only read: reading it works, writing faults.
    EXPECT_EQ(copy_to_user(u, "readable!", 10), 0u);
    host::user_set_read_only(u, true);
    EXPECT_EQ(verify_area(VERIFY_READ, u, 10), 0);
    EXPECT_EQ(verify_area(VERIFY_WRITE, u, 10), -EFAULT);
    EXPECT_EQ(verify_area(VERIFY_WRITE, u + 9, 1), -EFAULT);
    // A read-only target takes none of the 10 bytes, and the text in it is unchanged.
    EXPECT_EQ(copy_to_user(u, "overwrite", 10), 10u);
    EXPECT_STREQ(u, "readable!");
    EXPECT_EQ(copy_from_user(k, u, 10), 0u);
    EXPECT_STREQ(k, "readable!");
    // An address inside the buffer is enough to name it: given u + 3, the whole buffer from u on
    // becomes writable again.
    host::user_set_read_only(u + 3, false);
    EXPECT_EQ(verify_area(VERIFY_WRITE, u, 10), 0);
    EXPECT_EQ(copy_to_user(u, "overwrite!", 10), 0u);

    host::user_free(u);
    EXPECT_EQ(verify_area(VERIFY_READ, u, 1), -EFAULT);
}

// A user copy may sleep: from a timer or an interrupt handler it ends the run.
TEST_F(Kernel, UserCopiesFromInterruptContextArePanics) {
    // The lambdas capture nothing, so they convert to plain timer functions. The user address
    // reaches them through the timer's data field.
    struct Case {
        const char* what;
        void (*copy)(unsigned long);
    } cases[] = {
        {"copy_to_user in interrupt context",
         [](unsigned long u) {
             char k[4] = {};
             copy_to_user(reinterpret_cast<void*>(u), k, sizeof k);
         }},
        {"copy_from_user in interrupt context",
         [](unsigned long u) {
             char k[4];
             copy_from_user(k, reinterpret_cast<void*>(u), sizeof k);
         }},
    };
    // Each case dies in its own child process, with its own timer and buffer. The timer is due
    // after one tick and the run lasts two, so the copy is sure to be reached.
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                host::reset();
                timer_list t;
                init_timer(&t);
                t.expires = jiffies + 1;
                t.data = reinterpret_cast<unsigned long>(host::user_alloc(4));
                t.function = c.copy;
                add_timer(&t);
                host::run_for_ticks(2);
            },
            c.what);
    }
    // With interrupts merely disabled, in process context, a copy is fine.
    auto* u = static_cast<char*>(host::user_alloc(4));
    char k[4] = {1, 2, 3, 4};
    cli();
    EXPECT_EQ(copy_to_user(u, k, 4), 0u);
    EXPECT_EQ(copy_from_user(k, u, 4), 0u);
    sti();
    host::user_free(u);
}

struct Regs : host::Mmio {
    uint32_t last_offset = 0, last_value = 0;
    int last_width = 0;
    // The result encodes both arguments, so one read checks offset and width together. Offset 0x20
    // with width 1 gives 0x20202021, of which readb keeps 0x21; offset 0x100 with width 4 wraps to
    // 0x01010100 and adds 4.
    uint32_t mmio_read(uint32_t offset, int width) override { return offset * 0x01010101u + width; }
    // Keeps only the latest write, so a test has to look before it writes again.
    void mmio_write(uint32_t offset, uint32_t value, int width) override {
        last_offset = offset;
        last_value = value;
        last_width = width;
    }
};

TEST_F(Kernel, PciInBusOrderAndRegisterWindowsDispatch) {
    uint8_t cfg[256] = {};
    auto put16 = [&](int at, uint16_t v) { memcpy(cfg + at, &v, 2); };
    auto put32 = [&](int at, uint32_t v) { memcpy(cfg + at, &v, 4); };
    put16(0, 0x1069);
    put16(2, 0x0010);
    put16(0x2E, 0x0020);
    // The low four bits of a memory base address are flags. Masking turns 0xFE001008 into
    // 0xFE001000, the start of the window mapped below.
    put32(0x10, 0xFE001008);
    cfg[0x3C] = 11;
    Regs regs;
    // The device on bus 2 is added first but must be found second, since the search follows bus
    // order and not the order of adding.
    host::add_pci_device(2, PCI_DEVFN(3, 0), cfg, &regs);
    cfg[0x3C] = 10;
    host::add_pci_device(0, PCI_DEVFN(7, 1), cfg, &regs);
    host::map_memory(0xFE001000, 0x2000, &regs);

    // A null start finds the first match; passing the previous device continues after it, and null
    // ends the walk.
    pci_dev* d = pci_find_device(0x1069, 0x0010, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bus->number, 0);
    EXPECT_EQ(PCI_SLOT(d->devfn), 7u);
    EXPECT_EQ(PCI_FUNC(d->devfn), 1u);
    EXPECT_EQ(d->irq, 10u);
    pci_dev* e = pci_find_device(0x1069, 0x0010, d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bus->number, 2);
    EXPECT_EQ(pci_find_device(0x1069, 0x0010, e), nullptr);
    uint16_t w = 0;
    EXPECT_EQ(pci_read_config_word(d, 0x2E, &w), 0);
    EXPECT_EQ(w, 0x0020);
    // A word has to start at an even offset, so 0x2F is refused.
    EXPECT_EQ(pci_read_config_word(d, 0x2F, &w), -EINVAL);

    auto* base =
        static_cast<uint8_t*>(ioremap(d->base_address[0] & PCI_BASE_ADDRESS_MEM_MASK, 0x1000));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(readb(base + 0x20), 0x20 + 1);
    EXPECT_EQ(readl(base + 0x100), 0x01010100u + 4);
    // A window mapped from an address inside a page keeps its offset.
    auto* inner = static_cast<uint8_t*>(ioremap(0xFE001010, 16));
    EXPECT_EQ(readb(inner), 0x10 + 1);
    iounmap(inner);
    writel(0xFB, base + 0x34);
    EXPECT_EQ(regs.last_offset, 0x34u);
    EXPECT_EQ(regs.last_value, 0xFBu);
    EXPECT_EQ(regs.last_width, 4);
    // The inner window is already unmapped, so base is the only mapping left to count.
    EXPECT_EQ(host::live_iomaps(), 1u);
    iounmap(base);
    EXPECT_EQ(host::live_iomaps(), 0u);
    EXPECT_DEATH(readb(base), "not mapped");

    // Nothing decodes this address: reads float high.
    auto* nothing = static_cast<uint8_t*>(ioremap(0x10000000, 16));
    EXPECT_EQ(readl(nothing), 0xFFFFFFFFu);
    iounmap(nothing);
    host::fail_ioremap(true);
    // This address was mapped without trouble above, so the null can only come from the injected
    // failure.
    EXPECT_EQ(ioremap(0xFE001000, 16), nullptr);
}

TEST_F(Kernel, PortRegionsAndRebootNotifiers) {
    EXPECT_EQ(check_region(0x1000, 128), 0);
    request_region(0x1000, 128, "ctl");
    // The region holds ports 0x1000 to 0x107F. A range from 0x1070 overlaps its end, while 0x1080
    // is the first free port behind it.
    EXPECT_EQ(check_region(0x1070, 16), -EBUSY);
    EXPECT_EQ(check_region(0x1080, 16), 0);
    release_region(0x1000, 128);
    EXPECT_EQ(host::reserved_port_regions(), 0u);

    // Static, because a lambda converted to a plain callback cannot capture a local.
    static int seen = 0;
    notifier_block nb{[](notifier_block*, unsigned long ev, void*) {
                          seen = static_cast<int>(ev);
                          return NOTIFY_OK;
                      },
                      nullptr, 0};
    register_reboot_notifier(&nb);
    EXPECT_EQ(host::reboot(SYS_HALT), 1);
    EXPECT_EQ(seen, SYS_HALT);
    // The block is a local variable, so it has to leave the notifier list before the test returns.
    unregister_reboot_notifier(&nb);
    EXPECT_EQ(host::reboot_notifiers(), 0u);
}

} // namespace
