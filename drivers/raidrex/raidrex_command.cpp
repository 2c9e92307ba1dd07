// Commands: the memory-mailbox ring and the hardware mailbox, synchronous execution, the
// interrupt handler and the dispatch of completed commands.
#include <cstring>

#include <linux22/io.h>
#include <linux22/mm.h>

#include "raidrex.h"

// Shared by the mailbox handshake and its retry in single mode.
#define Raidrex_MailboxHandshakeBudget 1000000
// A synchronous command the controller has not answered after this long is given up.
#define Raidrex_CommandTimeoutTicks (60 * HZ)
// A type 3 mailbox that stays busy this long (µs) is written anyway; the command's own
// budget then decides.
#define Raidrex_MailboxBusyBudget 1000000

// Takes the head of the free list, or returns null without waiting when it is empty. Call it with
// interrupts off, because the interrupt handler takes and returns records on the same list.
Raidrex_Command* Raidrex_AllocateCommand(Raidrex_Controller* Controller) {
    Raidrex_Command* Command = Controller->FreeCommands;
    if (Command == nullptr) return nullptr;
    Controller->FreeCommands = Command->Next;
    Command->Next = nullptr;
    return Command;
}

// Puts the record at the head of its controller's list, with interrupts off as for allocation. It
// wakes nobody: the completion paths call wake_up themselves afterwards.
void Raidrex_DeallocateCommand(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    Command->Next = Controller->FreeCommands;
    Controller->FreeCommands = Command;
}

// Sleeps until a completion path reports a free record. Interrupts must be off from the failed
// allocation up to this call, or the wake-up could come in between and be missed. Being woken
// doesn't reserve a record, so the caller has to try again.
void Raidrex_WaitForCommand(Raidrex_Controller* Controller) {
    // Sleeping gives the processor away with interrupts enabled; we come back with them off.
    sleep_on(&Controller->CommandWaitQueue);
    cli();
}

// Tells the controller where the two rings are, through the hardware mailbox, and polls for its
// answer. Each poll takes one from the shared budget and waits 10 µs, so a budget of 1000000
// allows about 10 seconds in total. A timeout leaves the budget negative.
static bool Raidrex_MailboxHandshake(Raidrex_Controller* Controller, uint8_t Mode, long* Budget) {
    const Raidrex_HardwareOps* Ops = Controller->Ops;
    Raidrex_CommandMailbox Mailbox;
    memset(&Mailbox, 0, sizeof(Mailbox));
    Mailbox.Bytes[0] = Raidrex_EnableMemoryMailbox;
    Mailbox.Bytes[2] = Mode;
    Mailbox.Words[1] = virt_to_bus(Controller->FirstCommandMailbox);
    Mailbox.Words[2] = virt_to_bus(Controller->FirstStatusMailbox);
    while (Ops->HardwareMailboxFull(Controller)) {
        if (--*Budget < 0) return false;
        udelay(10);
    }
    Ops->WriteHardwareMailbox(Controller, &Mailbox);
    Ops->HardwareMailboxNewCommand(Controller);
    while (!Ops->StatusAvailable(Controller)) {
        if (--*Budget < 0) return false;
        udelay(10);
    }
    // The status has to be read before it is acknowledged, as the acknowledgement gives the
    // register back to the controller.
    uint16_t Status = Ops->ReadStatus(Controller);
    Ops->AcknowledgeHardwareMailboxInterrupt(Controller);
    Ops->AcknowledgeStatus(Controller);
    return Status == Raidrex_NormalCompletion;
}

// Looks in the hardware mailbox for the record Raidrex_LeaveReattachRecord writes there. The
// registers are read as three 32-bit words and copied into the structure, and nothing in it is
// used before the marker matches.
static bool Raidrex_ReadReattachRecord(Raidrex_Controller* Controller,
                                       Raidrex_ReattachRecord* Record) {
    uint8_t* Mailbox = Controller->BaseAddress + Controller->Ops->HardwareMailboxOffset;
    uint32_t Words[3];
    for (int i = 0; i < 3; i++)
        Words[i] = readl(Mailbox + 4 * i);
    memcpy(Record, Words, sizeof(*Record));
    if (Record->Marker != Raidrex_ReattachMarker) return false;
    // The rings must still be the two pages of kernel memory an earlier load left behind,
    // and the indexes inside them; anything else is not a record of ours.
    uint8_t* Ring = static_cast<uint8_t*>(bus_to_virt(Record->RingBusAddress));
    // Both ends of the two-page range are translated, so a ring that begins in known memory but
    // runs past it is refused. The index limits match the 256 command and 1024 status entries.
    return Ring != nullptr && bus_to_virt(Record->RingBusAddress + 2 * PAGE_SIZE - 1) != nullptr &&
           Record->RingBusAddress % PAGE_SIZE == 0 && Record->NextCommandIndex < 256 &&
           Record->NextStatusIndex < 1024;
}

// Saves the ring address and both positions so that a later load can carry on where the controller
// is. Positions are stored as entry numbers: a next pointer 37 entries past the first is saved as
// 37. The ring pages must stay allocated afterwards.
void Raidrex_LeaveReattachRecord(Raidrex_Controller* Controller) {
    Raidrex_ReattachRecord Record;
    Record.Marker = Raidrex_ReattachMarker;
    Record.RingBusAddress = virt_to_bus(Controller->FirstCommandMailbox);
    Record.NextCommandIndex =
        static_cast<uint16_t>(Controller->NextCommandMailbox - Controller->FirstCommandMailbox);
    Record.NextStatusIndex =
        static_cast<uint16_t>(Controller->NextStatusMailbox - Controller->FirstStatusMailbox);
    uint32_t Words[3];
    memcpy(Words, &Record, sizeof(Words));
    uint8_t* Mailbox = Controller->BaseAddress + Controller->Ops->HardwareMailboxOffset;
    for (int i = 0; i < 3; i++)
        writel(Words[i], Mailbox + 4 * i);
}

// Sets up the command ring in one page and the status ring in the next, either in new pages or in
// those of an earlier load. New pages need the handshake, tried in dual mode and then in single
// mode; false means no ring interface could be set up.
bool Raidrex_EnableMemoryMailboxInterface(Raidrex_Controller* Controller) {
    Raidrex_ReattachRecord Record;
    bool Reattach = Raidrex_ReadReattachRecord(Controller, &Record);
    unsigned long Pages;
    unsigned int CommandIndex = 0, StatusIndex = 0;
    if (Reattach) {
        Pages = reinterpret_cast<unsigned long>(bus_to_virt(Record.RingBusAddress));
        CommandIndex = Record.NextCommandIndex;
        StatusIndex = Record.NextStatusIndex;
        // Written only at unload: a second load must not find it again.
        Raidrex_CommandMailbox Clear;
        memset(&Clear, 0, sizeof(Clear));
        Controller->Ops->WriteHardwareMailbox(Controller, &Clear);
    } else {
        // Order 1 means two contiguous pages, which is needed because the status ring is addressed
        // as the page after the commands.
        Pages = __get_free_pages(GFP_KERNEL, 1);
        if (Pages == 0) return false;
    }
    // Zero is the idle state of both rings: word 0 clear marks a free command entry, and flag 0x80
    // clear means no status. Old contents would be taken for live entries.
    memset(reinterpret_cast<void*>(Pages), 0, 2 * PAGE_SIZE);
    auto* Commands = reinterpret_cast<Raidrex_CommandMailbox*>(Pages);
    auto* Statuses = reinterpret_cast<Raidrex_StatusMailbox*>(Pages + PAGE_SIZE);
    Controller->FirstCommandMailbox = Commands;
    Controller->LastCommandMailbox = Commands + 255;
    Controller->NextCommandMailbox = Commands + CommandIndex;
    // The previous pointers wrap backwards around the ring. With index 0 they are entries 255 and
    // 254, with index 1 entries 0 and 255, and with index 5 entries 4 and 3.
    Controller->PreviousCommandMailbox1 =
        CommandIndex >= 1 ? Commands + CommandIndex - 1 : Commands + 255;
    Controller->PreviousCommandMailbox2 =
        CommandIndex >= 2 ? Commands + CommandIndex - 2 : Commands + 254 + CommandIndex;
    Controller->FirstStatusMailbox = Statuses;
    Controller->LastStatusMailbox = Statuses + 1023;
    Controller->NextStatusMailbox = Statuses + StatusIndex;
    // The controller already knows these rings, so the handshake is skipped and single mode is
    // assumed.
    if (Reattach) {
        Controller->DualModeMemoryMailboxInterface = false;
        return true;
    }
    long Budget = Raidrex_MailboxHandshakeBudget;
    Controller->DualModeMemoryMailboxInterface = true;
    if (Raidrex_MailboxHandshake(Controller, 0x14, &Budget)) return true;
    Controller->DualModeMemoryMailboxInterface = false;
    // A refusal leaves budget over and the second mode gets what remains. If the first try ran out
    // of time the budget is negative, and no second attempt is made.
    if (Budget >= 0 && Raidrex_MailboxHandshake(Controller, 0x10, &Budget)) return true;
    // The pages stay: the controller may still have been told about them.
    return false;
}

// Hands a filled mailbox to the controller. Call it with interrupts off: the ring pointers are
// shared with the interrupt handler, which queues commands too, and two callers at once would
// write the same entry.
void Raidrex_QueueCommand(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    Raidrex_CommandMailbox* Mailbox = &Command->CommandMailbox;
    // The record's index in Commands is the identifier that the status brings back, which is how
    // Raidrex_CommandForStatus finds the record. The fourth record gets 3.
    Mailbox->Bytes[1] = static_cast<uint8_t>(Command - Controller->Commands);
    // Set before the controller sees the command, since a status for a record not in flight is
    // ignored.
    Command->InFlight = true;
    if (Controller->HardwareType == Raidrex_Type3) {
        // Up to 1000000 polls of 1 µs each, so about a second at the longest. The loop ends early
        // as soon as the mailbox is free.
        for (long Budget = Raidrex_MailboxBusyBudget;
             Controller->Ops->HardwareMailboxFull(Controller) && Budget > 0; Budget--)
            udelay(1);
        Controller->Ops->WriteHardwareMailbox(Controller, Mailbox);
        Controller->Ops->HardwareMailboxNewCommand(Controller);
        return;
    }
    // Volatile keeps the compiler from merging or reordering the four stores, on which the rule
    // for word 0 depends.
    volatile uint32_t* Next = Controller->NextCommandMailbox->Words;
    Next[1] = Mailbox->Words[1];
    Next[2] = Mailbox->Words[2];
    Next[3] = Mailbox->Words[3];
    // Word 0 last: once it is non-zero the controller may take the entry.
    Next[0] = Mailbox->Words[0];
    volatile uint32_t* Previous1 = Controller->PreviousCommandMailbox1->Words;
    volatile uint32_t* Previous2 = Controller->PreviousCommandMailbox2->Words;
    // A zero word 0 in one of the last two entries means the controller has caught up and may have
    // stopped looking, so it must be notified. If both are still nonzero it is still working
    // through the ring and will reach the new entry. A freshly cleared ring therefore gets a
    // notice with its first command.
    if (Previous1[0] == 0 || Previous2[0] == 0) {
        if (Controller->DualModeMemoryMailboxInterface)
            Controller->Ops->MemoryMailboxNewCommand(Controller);
        else
            Controller->Ops->HardwareMailboxNewCommand(Controller);
    }
    Controller->PreviousCommandMailbox2 = Controller->PreviousCommandMailbox1;
    Controller->PreviousCommandMailbox1 = Controller->NextCommandMailbox;
    // After entry 255 the ring starts again at entry 0.
    if (++Controller->NextCommandMailbox > Controller->LastCommandMailbox)
        Controller->NextCommandMailbox = Controller->FirstCommandMailbox;
}

// Timer routine that gives up on a command. It stores the timeout status, marks the record
// abandoned and wakes the waiter. InFlight stays set, so a late status is still matched to the
// record and can return it to the free list.
static void Raidrex_CommandTimeout(unsigned long Data) {
    auto* Command = reinterpret_cast<Raidrex_Command*>(Data);
    if (!Command->InFlight || Command->Semaphore == nullptr) return;
    Command->CommandStatus = Raidrex_CommandTimedOut;
    Command->Abandoned = true;
    struct semaphore* Semaphore = Command->Semaphore;
    // The semaphore lives on the waiter's stack, so the record must let go of it before the waiter
    // runs on and its frame disappears.
    Command->Semaphore = nullptr;
    up(Semaphore);
}

// Waits for a queued command, with a timer as the upper limit. The result comes from
// CommandStatus, which the interrupt handler or the timeout has filled in, so a timed-out command
// returns false like a failed one.
bool Raidrex_WaitForCompletion(Raidrex_Command* Command, struct semaphore* Semaphore) {
    struct timer_list Timeout;
    init_timer(&Timeout);
    Timeout.expires = jiffies + Raidrex_CommandTimeoutTicks;
    Timeout.data = reinterpret_cast<unsigned long>(Command);
    Timeout.function = Raidrex_CommandTimeout;
    unsigned long ProcessorFlags;
    save_flags(ProcessorFlags);
    // With interrupts off, the command can't complete between the test of the semaphore and the
    // arming of the timer.
    cli();
    // Already answered: nothing to wait for.
    if (Command->Semaphore != nullptr) add_timer(&Timeout);
    restore_flags(ProcessorFlags);
    down(Semaphore);
    // The timer is on this stack frame and must be off the kernel's list before we return. If it
    // was not added, init_timer has made this call harmless.
    del_timer(&Timeout);
    return Command->CommandStatus == Raidrex_NormalCompletion;
}

bool Raidrex_ExecuteCommand(Raidrex_Command* Command) {
    // Starts locked, so the first down sleeps until a completion or the timeout calls up. If up
    // came first, down returns at once.
    struct semaphore Semaphore = MUTEX_LOCKED;
    unsigned long ProcessorFlags;
    // In interrupt context nobody can wait: no semaphore of this stack frame may outlive it.
    bool Wait = !in_interrupt();
    Command->Semaphore = Wait ? &Semaphore : nullptr;
    Command->Abandoned = false;
    save_flags(ProcessorFlags);
    cli();
    Raidrex_QueueCommand(Command);
    restore_flags(ProcessorFlags);
    if (!Wait) return false;
    return Raidrex_WaitForCompletion(Command, &Semaphore);
}

// Builds and runs one immediate command with an optional data buffer, and returns true on normal
// completion. It doesn't wait for a free record: an empty list gives false at once. Buffer must be
// kernel memory that virt_to_bus can translate.
bool Raidrex_ExecuteType3D(Raidrex_Controller* Controller, uint8_t Opcode, uint8_t Channel,
                           uint8_t Target, void* Buffer) {
    unsigned long ProcessorFlags;
    save_flags(ProcessorFlags);
    cli();
    Raidrex_Command* Command = Raidrex_AllocateCommand(Controller);
    restore_flags(ProcessorFlags);
    if (Command == nullptr) return false;
    // This type keeps Raidrex_ProcessCompletedCommand from freeing the record, so its status can
    // still be read after the wake-up.
    Command->CommandType = Raidrex_ImmediateCommand;
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    Command->CommandMailbox.Bytes[0] = Opcode;
    Command->CommandMailbox.Bytes[2] = Channel;
    Command->CommandMailbox.Bytes[3] = Target;
    if (Buffer != nullptr) Command->CommandMailbox.Words[2] = virt_to_bus(Buffer);
    bool Result = Raidrex_ExecuteCommand(Command);
    // The free list is changed with interrupts off. Abandoned is tested in the same stretch, so a
    // late status can't return the record between the test and our own release.
    save_flags(ProcessorFlags);
    cli();
    // An abandoned record goes back to the list when its late status arrives.
    if (!Command->Abandoned) Raidrex_DeallocateCommand(Command);
    restore_flags(ProcessorFlags);
    return Result;
}

bool Raidrex_ExecuteType3(Raidrex_Controller* Controller, uint8_t Opcode, void* Buffer) {
    return Raidrex_ExecuteType3D(Controller, Opcode, 0, 0, Buffer);
}

// The record a status names, or none when the controller names one not in flight.
static Raidrex_Command* Raidrex_CommandForStatus(Raidrex_Controller* Controller,
                                                 uint8_t Identifier) {
    // The range is checked before the identifier is used as an index. InFlight catches a repeated
    // status: the first one clears it, so a second is dropped unless the record has been queued
    // again meanwhile.
    if (Identifier >= Raidrex_MaxCommands || !Controller->Commands[Identifier].InFlight) {
        Raidrex_Warning("Unexpected Status for Command %d Ignored\n", Controller, Identifier);
        return nullptr;
    }
    return &Controller->Commands[Identifier];
}

// InFlight is cleared before the dispatch because the dispatch may queue the same record again,
// for a retry or for monitoring. Clearing it afterwards would make the new command's status look
// unexpected.
static void Raidrex_Complete(Raidrex_Command* Command, uint16_t Status) {
    Command->CommandStatus = Status;
    Command->InFlight = false;
    Raidrex_ProcessCompletedCommand(Command);
}

// Collects finished commands and then refills the controller from the request queue. Type 3 gives
// statuses one at a time through registers; the other types post them in the status ring.
// Interrupts stay off throughout, as the lists and rings require.
void Raidrex_InterruptHandler(int, void* DeviceIdentifier, struct pt_regs*) {
    auto* Controller = static_cast<Raidrex_Controller*>(DeviceIdentifier);
    const Raidrex_HardwareOps* Ops = Controller->Ops;
    unsigned long ProcessorFlags;
    save_flags(ProcessorFlags);
    cli();
    if (Controller->HardwareType == Raidrex_Type3) {
        while (Ops->StatusAvailable(Controller)) {
            // Identifier and status are read before the acknowledgement, after which the registers
            // may hold the next command's values.
            uint8_t Identifier = Ops->ReadStatusCommandIdentifier(Controller);
            uint16_t Status = Ops->ReadStatus(Controller);
            Ops->AcknowledgeInterrupt(Controller);
            Ops->AcknowledgeStatus(Controller);
            if (Raidrex_Command* Command = Raidrex_CommandForStatus(Controller, Identifier))
                Raidrex_Complete(Command, Status);
        }
    } else {
        // Acknowledged before the ring is read, so a status posted after the last look can raise a
        // new interrupt instead of being lost.
        Ops->AcknowledgeInterrupt(Controller);
        volatile Raidrex_StatusMailbox* Next = Controller->NextStatusMailbox;
        while (Next->Flags & 0x80) {
            uint8_t Identifier = Next->CommandIdentifier;
            uint16_t Status = Next->CommandStatus;
            // The entry is copied out first and then cleared. Without this its 0x80 flag would
            // still be set when the ring comes round after 1024 entries, and the old status would
            // be handled again.
            memset(const_cast<Raidrex_StatusMailbox*>(Next), 0, sizeof(Raidrex_StatusMailbox));
            // The position moves on before the command is completed, so the shared pointer already
            // names the next entry while the completion code runs.
            if (++Controller->NextStatusMailbox > Controller->LastStatusMailbox)
                Controller->NextStatusMailbox = Controller->FirstStatusMailbox;
            Next = Controller->NextStatusMailbox;
            if (Raidrex_Command* Command = Raidrex_CommandForStatus(Controller, Identifier))
                Raidrex_Complete(Command, Status);
        }
    }
    // Records came free: start what the block layer has waiting.
    while (Raidrex_ProcessRequest(Controller, false)) {
    }
    restore_flags(ProcessorFlags);
}

// Routes a finished command by its type and decides who owns the record next: a retry, the
// monitoring, a waiting caller or the free list. It runs with interrupts off from the interrupt
// handler, so it must not sleep.
void Raidrex_ProcessCompletedCommand(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    int CommandType = Command->CommandType;
    uint8_t Opcode = Command->CommandMailbox.Bytes[0];
    if (CommandType >= Raidrex_ReadCommand && CommandType <= Raidrex_WriteRetryCommand) {
        Raidrex_ProcessCompletedRequest(Command);
        return;
    }
    if (CommandType == Raidrex_MonitoringCommand) {
        // True means the record has been dealt with and must not be touched again. False lets it
        // fall through to the release at the end.
        if (Raidrex_ProcessMonitoringCompletion(Command)) return;
    } else if (Opcode == Raidrex_Enquiry) {
        // An enquiry sent by someone other than the monitoring also refreshes the driver's view.
        // The mailbox holds a bus address, so it is translated back before the data can be read.
        auto* Result = static_cast<uint8_t*>(bus_to_virt(Command->CommandMailbox.Words[2]));
        uint8_t* Inactive = Controller->Enquiry[Controller->EnquiryIndex ^ 1];
        if (Result != nullptr && Command->CommandStatus == Raidrex_NormalCompletion) {
            // The result goes into the copy not in use, index 0 when EnquiryIndex is 1 and the
            // reverse, so the current one stays intact. The copy is skipped when the command
            // already wrote there.
            if (Result != Inactive) memcpy(Inactive, Result, Raidrex_EnquirySize);
            Raidrex_EvaluateEnquiry(Controller, false, Result);
        }
    } else if (Opcode == Raidrex_RebuildProgress) {
        Raidrex_EvaluateRebuildProgress(Command, false);
    }
    if (CommandType == Raidrex_ImmediateCommand) {
        // The waiter has timed out and gone, so nobody else will return this record. It is freed
        // here, and those waiting for a record are woken.
        if (Command->Abandoned) {
            Command->Abandoned = false;
            Raidrex_DeallocateCommand(Command);
            wake_up(&Controller->CommandWaitQueue);
            return;
        }
        // The pointer is taken and cleared before up, because the woken caller releases the record
        // and leaves the stack frame that holds the semaphore.
        struct semaphore* Semaphore = Command->Semaphore;
        Command->Semaphore = nullptr;
        if (Semaphore != nullptr) up(Semaphore);
        return;
    }
    // Raidrex_CompleteKernelCommand takes over the record here, so it is not freed on this path.
    if (CommandType == Raidrex_QueuedCommand) {
        Raidrex_CompleteKernelCommand(Command);
        return;
    }
    // A deferred monitoring command gets the finished record at once, ahead of the waiters. A
    // monitoring command that has just ended is left out and goes back to the list.
    if (Controller->MonitoringCommandDeferred && CommandType != Raidrex_MonitoringCommand) {
        Controller->MonitoringCommandDeferred = false;
        Raidrex_QueueMonitoringCommand(Command);
        return;
    }
    Raidrex_DeallocateCommand(Command);
    wake_up(&Controller->CommandWaitQueue);
}
