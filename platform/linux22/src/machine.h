#pragma once
// The one machine the user-space kernel runs: shared by the layer's own sources.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "linux22/host.h"
#include "linux22/interrupt.h"
#include "linux22/module.h"
#include "linux22/notifier.h"
#include "linux22/sched.h"

namespace linux22 {

struct IrqAction {
    irq_handler_t handler;
    unsigned long flags;
    std::string name;
    void* dev_id;
};

struct Event {
    uint64_t at;
    host::EventId id;
    std::function<void()> fn;
};

struct Machine {
    std::string log;
    bool echo = false;
    uint64_t now_us = 0;
    uint64_t budget_us = 0;
    bool irq_enabled = true;
    int irq_depth = 0;               // >0 while an interrupt handler or timer runs
    unsigned long bottom_halves = 0; // marked, not yet run
    host::EventId next_event_id = 1;
    std::multimap<uint64_t, Event> events;
    std::vector<timer_list*> timers;
    unsigned long earliest_timer = 0; // the first expiry among them, when there are any
    // The processes asleep on a wait queue, each record on its sleeper's own stack.
    struct Sleeper {
        wait_queue** queue;
        bool interruptible;
        bool woken;
    };
    std::vector<Sleeper*> sleepers;
    std::map<unsigned, std::vector<IrqAction>> irq_actions;
    std::map<unsigned, std::map<const void*, bool>> irq_levels;
    size_t high_sources = 0; // sources holding a line high; none lets a pass skip the lines
    std::vector<notifier_block*> reboot_notifiers;
    std::vector<const module_descriptor*> modules; // registered at program start
    struct Loaded {
        const module_descriptor* desc;
        int use_count;
    };
    std::map<std::string, Loaded> loaded;
    std::string current_module;
    struct Symbol {
        std::string module;
        void* address;
    };
    std::map<std::string, Symbol> symbols;
    std::vector<std::unique_ptr<std::string>> parameter_strings;
};

// Inline: every entry into the layer asks for it, many times per request.
inline Machine& machine() {
    static Machine m;
    return m;
}
// Runs the machine forward to the given virtual time, firing what falls due on the way.
void advance_to(uint64_t t);
// Delivers pending interrupts and due timers if the interrupt flag allows.
void deliver();
// Sleeps the current process until the condition holds, running the machine meanwhile.
void wait_until(const std::function<bool()>& woken, bool interruptible);
void reset_memory();
void reset_bus();
// The block layer is optional: a weak default stands in when it is not linked.
void reset_block();
void reset_proc();
// The tty core and character devices are optional as well.
void reset_tty();

} // namespace linux22
