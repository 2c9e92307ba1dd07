#pragma once
// The machine side of the user-space kernel: what a test (or a hardware model) uses to
// load modules, drive virtual time, plug devices in and inspect the kernel's state.
// Drivers never include this.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct pci_dev;

namespace linux22::host {

// Puts the whole machine back to its power-on state: log, clock, memory, devices,
// timers, interrupts, modules. Models must have been unplugged (or be dropped) first.
void reset();

// --- processes ---
// Starts another process context running body. It runs when the processor is free: when
// every process before it sleeps. Process contexts never run at the same time.
int spawn(std::function<void()> body);
// Sleeps the calling process until every spawned one has ended.
void join_all();
// Marks a signal pending for a process (1 = the main one), or clears it.
void send_signal(int pid);
void clear_signal(int pid);

// --- kernel log ---
const std::string& log();
void clear_log();
// Echo every printk to standard error as well (for debugging a test by hand).
void set_log_echo(bool on);

// --- virtual time ---
uint64_t now_us();
// Lets the machine run idle for a while: events, interrupts and timers fire on the way.
void run_for_us(uint64_t us);
void run_for_ticks(unsigned long ticks);
// A run whose virtual clock passes this point panics instead of running on (0 = none).
void set_time_budget_us(uint64_t until);
using EventId = uint64_t;
// A device's own activity, at a virtual time from now. Runs whatever the interrupt flag.
EventId schedule_event(uint64_t delay_us, std::function<void()> fn);
void cancel_event(EventId id);
size_t pending_timers();
bool interrupts_enabled();

// --- interrupts: level-triggered lines, one level per source ---
void set_irq_level(unsigned line, const void* source, bool high);
size_t irq_handlers(unsigned line);

// --- memory ---
struct Allocation {
    uintptr_t address;
    size_t size;
};
std::vector<Allocation> live_allocations();
// The n-th allocation from now on (0 = the next one) fails; -1 turns this off.
void fail_allocation(long nth);
// User address space of the process that calls into drivers.
void* user_alloc(size_t size);
void user_free(void* p);
// The process may read the allocation that holds p but not write it (or again both).
void user_set_read_only(void* p, bool on);
// An address that is certainly not mapped for the user.
void* user_bad_address();

// --- bus ---
struct Mmio {
    virtual ~Mmio() = default;
    virtual uint32_t mmio_read(uint32_t offset, int width) = 0;
    virtual void mmio_write(uint32_t offset, uint32_t value, int width) = 0;
};
struct Ports {
    virtual ~Ports() = default;
    virtual uint8_t port_read(uint32_t offset) = 0;
    virtual void port_write(uint32_t offset, uint8_t value) = 0;
};
// Devices appear in bus order (bus, then device-function) whatever the order of plugging.
pci_dev* add_pci_device(unsigned bus, unsigned devfn, const uint8_t (&config)[256], void* model);
void remove_pci_device(pci_dev* dev);
void map_memory(uint32_t phys, uint32_t size, Mmio* device);
void unmap_memory(Mmio* device);
void map_ports(uint32_t base, uint32_t count, Ports* device);
void unmap_ports(Ports* device);
size_t live_iomaps();
size_t reserved_port_regions();
void fail_ioremap(bool on);

// --- modules ---
int insmod(const std::string& name, const std::vector<std::string>& parameters = {});
int rmmod(const std::string& name);
bool loaded(const std::string& name);
int use_count(const std::string& name);
// Runs every reboot notifier with the event; returns how many there were.
int reboot(unsigned long event);
size_t reboot_notifiers();

} // namespace linux22::host
