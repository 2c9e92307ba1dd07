/*
 * Links callbacks into a chain called at reboot, halt or power-off; a block is linked in place, so
 * it must outlive its registration.
 */
#pragma once
// Reboot notifiers.
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define SYS_DOWN 0x0001
#define SYS_RESTART SYS_DOWN
#define SYS_HALT 0x0002
#define SYS_POWER_OFF 0x0003

struct notifier_block {
    int (*notifier_call)(struct notifier_block* self, unsigned long event, void* data);
    struct notifier_block* next;
    int priority;
};
int register_reboot_notifier(struct notifier_block* nb);
int unregister_reboot_notifier(struct notifier_block* nb);
