#pragma once
// Interrupt lines, shared or not. A handler runs only while interrupts are enabled.
#define SA_INTERRUPT 0x20000000
#define SA_SHIRQ 0x04000000

struct pt_regs {
    int unused;
};
using irq_handler_t = void (*)(int irq, void* dev_id, struct pt_regs* regs);
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char* name,
                void* dev_id);
void free_irq(unsigned int irq, void* dev_id);
