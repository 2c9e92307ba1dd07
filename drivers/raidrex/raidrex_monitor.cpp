// Monitoring: every 1000 ticks an ENQUIRY, and when it shows something worth a closer
// look a chain of further commands on the same record; every change becomes a message.
#include <cstring>

#include <linux22/mm.h>

#include "raidrex.h"

// Indexed by the ASCQ of an event log entry. There are 13 texts, so the limit of 12 in
// Raidrex_EvaluateEventLogEntry has to move along with this table.
static const char* const Raidrex_EventMessages[] = {
    "killed because write recovery failed",
    "killed because of SCSI bus reset failure",
    "killed because of double check condition",
    "killed because it was removed",
    "killed because of gross error on SCSI chip",
    "killed because of bad tag returned from drive",
    "killed because of timeout on SCSI command",
    "killed because of reset SCSI command issued from system",
    "killed because busy or parity error count exceeded limit",
    "killed because of 'kill drive' command from system",
    "killed because of selection timeout",
    "killed due to SCSI phase sequence error",
    "killed due to unknown status"};

// ENQUIRY fields.
#define Enq_LogicalDriveCount 0
#define Enq_DeferredWriteError 134
#define Enq_RebuildFlag 138
#define Enq_OfflineLogicalDrives 140
#define Enq_EventLogSequenceNumber 142
#define Enq_CriticalLogicalDrives 144
#define Enq_DeadPhysicalDrives 148

static uint16_t Raidrex_Get16(const uint8_t* Bytes) {
    return static_cast<uint16_t>(Bytes[0] | Bytes[1] << 8);
}

// Percentage done; drives under 128 blocks are computed unshifted so nothing divides by 0.
static int Raidrex_Percent(uint32_t Size, uint32_t Remaining) {
    if (Remaining > Size) Remaining = Size;
    uint32_t Done = Size - Remaining;
    // Both sides are counted in units of 128 blocks. With Size 1000000 and Remaining 250000, Done
    // is 750000, the shifted values are 5859 and 7812, and the result is 75. A Remaining above
    // Size was already cut to it, so the subtraction cannot wrap.
    if ((Size >> 7) != 0) return static_cast<int>(100ULL * (Done >> 7) / (Size >> 7));
    return Size == 0 ? 0 : static_cast<int>(100ULL * Done / Size);
}

void Raidrex_QueueMonitoringCommand(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    Command->CommandType = Raidrex_MonitoringCommand;
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    Command->CommandMailbox.Bytes[0] = Raidrex_Enquiry;
    // The result goes to the half of the pair that is not current. Raidrex_EvaluateEnquiry then
    // flips the index, which makes this half the new state and keeps the former one for
    // comparison.
    Command->CommandMailbox.Words[2] =
        virt_to_bus(Controller->Enquiry[Controller->EnquiryIndex ^ 1]);
    Raidrex_QueueCommand(Command);
}

void Raidrex_MonitoringTimerFunction(unsigned long ControllerData) {
    auto* Controller = reinterpret_cast<Raidrex_Controller*>(ControllerData);
    unsigned long ProcessorFlags;
    save_flags(ProcessorFlags);
    cli();
    Raidrex_Command* Command = Raidrex_AllocateCommand(Controller);
    // Without a free record the cycle is only marked as owed. The timer is not set again here, as
    // that happens at the end of a cycle, so monitoring rests until the deferred command is
    // queued.
    if (Command == nullptr)
        Controller->MonitoringCommandDeferred = true;
    else
        Raidrex_QueueMonitoringCommand(Command);
    restore_flags(ProcessorFlags);
}

void Raidrex_EvaluateEnquiry(Raidrex_Controller* Controller, bool Monitoring,
                             uint8_t* CallerResult) {
    // The flip has to come first and happen once per result: from here on New is the buffer just
    // filled and Old the one before it.
    Controller->EnquiryIndex ^= 1;
    uint8_t* New = Controller->Enquiry[Controller->EnquiryIndex];
    const uint8_t* Old = Controller->Enquiry[Controller->EnquiryIndex ^ 1];
    // The exclusive or leaves bit 0 set only when the flag changed, so a lasting error is reported
    // once.
    if ((New[Enq_DeferredWriteError] ^ Old[Enq_DeferredWriteError]) & 1)
        Raidrex_Critical("Deferred Write Error Flag is now %s\n", Controller,
                         New[Enq_DeferredWriteError] & 1 ? "TRUE" : "FALSE");
    uint16_t NewSequence = Raidrex_Get16(New + Enq_EventLogSequenceNumber);
    // Old counts as well as New, so the cycle in which the last bad drive disappears still takes
    // the closer look that reports the recovery. The first cycle does so unconditionally, later
    // quiet ones after 6000 ticks.
    if (New[Enq_CriticalLogicalDrives] || Old[Enq_CriticalLogicalDrives] ||
        New[Enq_OfflineLogicalDrives] || Old[Enq_OfflineLogicalDrives] ||
        New[Enq_DeadPhysicalDrives] || Old[Enq_DeadPhysicalDrives] ||
        NewSequence != Raidrex_Get16(Old + Enq_EventLogSequenceNumber) ||
        Controller->MonitoringCycleCount == 0 ||
        jiffies - Controller->SecondaryMonitoringTime > 5999) {
        Controller->NeedLogicalDriveInformation = true;
        Controller->NeedErrorTableInformation = true;
        Controller->NeedDeviceStateInformation = true;
        Controller->NewEventLogSequenceNumber = NewSequence;
        Controller->DeviceStateChannel = 0;
        // Raidrex_AdvanceDeviceScan increments before it looks, so -1 makes it start with target
        // 0.
        Controller->DeviceStateScanTarget = -1;
        Controller->SecondaryMonitoringTime = jiffies;
    }
    uint8_t NewFlag = New[Enq_RebuildFlag], OldFlag = Old[Enq_RebuildFlag];
    // The old flag is included so that one more progress query follows the end of a rebuild; that
    // query brings its outcome.
    if (NewFlag == 1 || NewFlag == 2 || OldFlag == 1 || OldFlag == 2)
        Controller->NeedRebuildProgress = true;
    // A consistency check ran at the last look, so the new flag tells how it ended. A value of 3
    // again finds no text here and leads to a progress query below.
    if (OldFlag == 3) {
        const char* Text = nullptr;
        switch (NewFlag) {
        case 0x00:
            Text = "Consistency Check Completed Successfully\n";
            break;
        case 0xF0:
            Text = "Consistency Check Failed - Physical Drive Failed\n";
            break;
        case 0xF1:
            Text = "Consistency Check Failed - Logical Drive Failed\n";
            break;
        case 0xF2:
            Text = "Consistency Check Failed - Other Causes\n";
            break;
        case 0xF3:
            Text = "Consistency Check Successfully Terminated\n";
            break;
        case 0xFF:
            Text = "Consistency Check Completed with Error\n";
            break;
        }
        if (Text != nullptr) {
            // An end result must not fall under the time limit for running progress.
            Controller->EphemeralProgressMessage = false;
            Raidrex_Progress("%s", Controller, Text);
        }
    }
    if (NewFlag == 3) Controller->NeedConsistencyCheckProgress = true;
    if (Monitoring) {
        // Values above 3 are end results. They are kept until the first call from outside the
        // monitor, which hands them over once and clears the mark.
        if (NewFlag > 3) {
            Controller->PendingRebuildFlag = NewFlag;
            Controller->RebuildFlagPending = true;
        }
    } else if (Controller->RebuildFlagPending) {
        // A program asking for ENQUIRY still sees the end result the monitor consumed.
        if (CallerResult != nullptr) CallerResult[Enq_RebuildFlag] = Controller->PendingRebuildFlag;
        New[Enq_RebuildFlag] = Controller->PendingRebuildFlag;
        Controller->RebuildFlagPending = false;
    }
}

void Raidrex_EvaluateRebuildProgress(Raidrex_Command* Command, bool Monitoring) {
    Raidrex_Controller* Controller = Command->Controller;
    uint16_t Status = Command->CommandStatus;
    // The end of a rebuild may show only as "nothing in progress". If the previous query still
    // found one running, this is turned into 0x0100, completed. A further query then finds 0x0100
    // as the last status, so the message is not repeated.
    if (Status == Raidrex_NoRebuildOrCheckInProgress &&
        Controller->LastRebuildStatus == Raidrex_NormalCompletion)
        Status = 0x0100;
    const char* Text = nullptr;
    switch (Status) {
    case 0x0000: {
        uint32_t Drive = Controller->RebuildProgress[0];
        int Percent =
            Raidrex_Percent(Controller->RebuildProgress[1], Controller->RebuildProgress[2]);
        Controller->EphemeralProgressMessage = true;
        Raidrex_Progress("Rebuild in Progress: Logical Drive %d (/dev/rd/c%dd%d) %d%% completed\n",
                         Controller, static_cast<int>(Drive), Controller->ControllerNumber,
                         static_cast<int>(Drive), Percent);
        Controller->EphemeralProgressMessage = false;
        break;
    }
    case 0x0002:
        Text = "Rebuild Failed due to Logical Drive Failure\n";
        break;
    case 0x0003:
        Text = "Rebuild Failed due to Bad Blocks on Other Drives\n";
        break;
    case 0x0004:
        Text = "Rebuild Failed due to Failure of Drive Being Rebuilt\n";
        break;
    case 0x0100:
        Text = "Rebuild Completed Successfully\n";
        break;
    case 0x0107:
        Text = "Rebuild Successfully Terminated\n";
        break;
    }
    if (Text != nullptr) Raidrex_Progress("%s", Controller, Text);
    Controller->LastRebuildStatus = Status;
    if (Monitoring) {
        // Only outcomes are kept for a program, not "running" or "nothing in progress".
        if (Status != Raidrex_NormalCompletion && Status != Raidrex_NoRebuildOrCheckInProgress) {
            Controller->PendingRebuildStatus = Status;
            Controller->RebuildStatusPending = true;
        }
    } else if (Controller->RebuildStatusPending) {
        // The first query from outside the monitor gets the kept outcome in place of its own
        // status; later ones see the real status again.
        Command->CommandStatus = Controller->PendingRebuildStatus;
        Controller->RebuildStatusPending = false;
    }
}

static const char* Raidrex_DeviceStateName(uint8_t State) {
    switch (State) {
    case 0:
        return "DEAD";
    case 2:
        return "WRITE-ONLY";
    case 3:
        return "ONLINE";
    }
    // Values other than 0, 2 and 3 are all shown as standby.
    return "STANDBY";
}

static void Raidrex_EvaluateEventLogEntry(Raidrex_Controller* Controller) {
    const uint8_t* Entry = Controller->EventLogEntry;
    // An entry with another number than the one asked for is not evaluated, but the number below
    // still advances. Otherwise the chain would ask for the same entry for ever.
    if (Raidrex_Get16(Entry + 4) == Controller->OldEventLogSequenceNumber) {
        // Three bits of channel and five of target: 0x45 is channel 2, target 5.
        int Channel = Entry[2] >> 5, Target = Entry[2] & 0x1F;
        // SCSI sense data starts at byte 6 of the entry, so its sense key, ASC and ASCQ (bytes 2,
        // 12 and 13 of the sense data) are found at 8, 18 and 19.
        int SenseKey = Entry[8] & 0x0F, ASC = Entry[18], ASCQ = Entry[19];
        if (SenseKey == 9 && ASC == 0x80 && ASCQ <= 12) {
            // The limit of 12 on ASCQ keeps the index inside the 13 texts.
            Raidrex_Critical("Physical Drive %d:%d %s\n", Controller, Channel, Target,
                             Raidrex_EventMessages[ASCQ]);
        } else if (SenseKey == 6 && ASC == 0x29) {
            // The entry's position comes from the controller: only count what the table holds.
            if (Controller->MonitoringCycleCount > 0 && Channel < Raidrex_MaxChannels &&
                Target < Raidrex_MaxTargets)
                Controller->DeviceResetCount[Channel][Target]++;
        } else if (!(SenseKey == 0 || (SenseKey == 2 && ASC == 0x04 && (ASCQ == 1 || ASCQ == 2)))) {
            Raidrex_Critical(
                "Physical Drive %d:%d Error Log: Sense Key = %d, ASC = %02X, ASCQ = %02X\n",
                Controller, Channel, Target, SenseKey, ASC, ASCQ);
            Raidrex_Critical(
                "Physical Drive %d:%d Error Log: Information = %02X%02X%02X%02X %02X%02X%02X%02X\n",
                Controller, Channel, Target, Entry[9], Entry[10], Entry[11], Entry[12], Entry[14],
                Entry[15], Entry[16], Entry[17]);
        }
    }
    Controller->OldEventLogSequenceNumber++;
}

static void Raidrex_EvaluateErrorTable(Raidrex_Controller* Controller) {
    // One command fills the table for all drives, so the index flips once per result, before the
    // comparison.
    Controller->ErrorTableIndex ^= 1;
    for (int Channel = 0; Channel < Controller->Channels; Channel++)
        for (int Target = 0; Target < Raidrex_MaxTargets; Target++) {
            const uint8_t* New =
                Controller->ErrorTable[Controller->ErrorTableIndex][Channel][Target];
            const uint8_t* Old =
                Controller->ErrorTable[Controller->ErrorTableIndex ^ 1][Channel][Target];
            // The counters are only compared for equality, so a change in either direction is
            // reported, with the new values and not the difference.
            if (memcmp(New, Old, 4) != 0)
                Raidrex_Critical(
                    "Physical Drive %d:%d Errors: Parity = %d, Soft = %d, Hard = %d, Misc = %d\n",
                    Controller, Channel, Target, New[0], New[1], New[2], New[3]);
        }
}

static void Raidrex_EvaluateDeviceState(Raidrex_Controller* Controller) {
    int Channel = static_cast<int>(Controller->DeviceStateChannel),
        Target = Controller->DeviceStateScanTarget;
    // The index is not flipped yet, because each command fills the entry of one disk only. Until
    // the scan is over, the new states collect in the other half; Raidrex_NextMonitoringStep flips
    // once at the end.
    const uint8_t* New = Controller->DeviceState[Controller->DeviceStateIndex ^ 1][Channel][Target];
    const uint8_t* Old = Controller->DeviceState[Controller->DeviceStateIndex][Channel][Target];
    if (New[2] != Old[2]) {
        Raidrex_Critical("Physical Drive %d:%d is now %s\n", Controller, Channel, Target,
                         Raidrex_DeviceStateName(New[2]));
        // A drive that comes back from the dead may be a different one, so its inquiry data and
        // serial number are read again before the scan moves on.
        if (Old[2] == 0 && New[2] != 0) {
            Controller->NeedDeviceInquiryInformation = true;
            Controller->NeedDeviceSerialNumberInformation = true;
        }
    }
}

static void Raidrex_EvaluateLogicalDriveInformation(Raidrex_Controller* Controller) {
    Controller->LogicalDriveInformationIndex ^= 1;
    const Raidrex_LogicalDriveInformation* New =
        Controller->LogicalDriveInformation[Controller->LogicalDriveInformationIndex];
    const Raidrex_LogicalDriveInformation* Old =
        Controller->LogicalDriveInformation[Controller->LogicalDriveInformationIndex ^ 1];
    for (int Drive = 0; Drive < Controller->LogicalDriveCount; Drive++) {
        uint8_t NewState = New[Drive].LogicalDriveState;
        if (NewState != Old[Drive].LogicalDriveState)
            Raidrex_Critical("Logical Drive %d (/dev/rd/c%dd%d) is now %s\n", Controller, Drive,
                             Controller->ControllerNumber, Drive,
                             NewState == 3   ? "ONLINE"
                             : NewState == 4 ? "CRITICAL"
                                             : "OFFLINE");
        // Bit 0x80 is the write-back mark; the exclusive or with the mask ignores changes of the
        // RAID level in the lower bits.
        if ((New[Drive].RaidLevelAndWriteBack ^ Old[Drive].RaidLevelAndWriteBack) & 0x80)
            Raidrex_Critical("Logical Drive %d (/dev/rd/c%dd%d) is now %s\n", Controller, Drive,
                             Controller->ControllerNumber, Drive,
                             New[Drive].RaidLevelAndWriteBack & 0x80 ? "WRITE BACK" : "WRITE THRU");
    }
}

static void Raidrex_QueueMonitoringStep(Raidrex_Command* Command, uint8_t Opcode, uint8_t Channel,
                                        uint8_t Target, void* Buffer) {
    // The record is reused for the whole chain, so leftovers of the previous step have to go. Its
    // CommandType is not touched and stays as Raidrex_QueueMonitoringCommand set it, which keeps
    // the completion coming back to the monitor.
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    Command->CommandMailbox.Bytes[0] = Opcode;
    Command->CommandMailbox.Bytes[2] = Channel;
    Command->CommandMailbox.Bytes[3] = Target;
    if (Buffer != nullptr) Command->CommandMailbox.Words[2] = virt_to_bus(Buffer);
    Raidrex_QueueCommand(Command);
}

static void Raidrex_QueueMonitoringInquiry(Raidrex_Command* Command, bool SerialNumber) {
    Raidrex_Controller* Controller = Command->Controller;
    int Channel = static_cast<int>(Controller->DeviceStateChannel),
        Target = Controller->DeviceStateScanTarget;
    uint8_t* Data = SerialNumber ? Controller->InquiryUnitSerialNumber[Channel][Target]
                                 : Controller->InquiryStandardData[Channel][Target];
    int Length = SerialNumber ? Raidrex_SerialNumberSize : Raidrex_InquirySize;
    uint8_t* Block = Controller->MonitoringPassThrough;
    memset(Block, 0, Raidrex_PassThroughSize);
    // Channel 1, target 5 gives 0x15, the same layout that Raidrex_PassThroughBusy takes apart.
    Block[0] = static_cast<uint8_t>(Channel << 4 | Target);
    Block[1] = 0x91;
    // The length has to fit in one byte, because the cleared byte 3 and the upper half of byte 8
    // hold its higher bits.
    Block[2] = static_cast<uint8_t>(Length);
    uint32_t Bus = virt_to_bus(Data);
    memcpy(Block + 4, &Bus, 4);
    Block[8] = 6;
    Block[9] = 0x40;
    // Both are SCSI INQUIRY commands. The first asks for 36 bytes of standard data; the second
    // sets the bit for a product data page and asks for 32 bytes of page 0x80, the unit serial
    // number.
    const uint8_t Standard[6] = {0x12, 0, 0, 0, 36, 0}, Serial[6] = {0x12, 1, 0x80, 0, 32, 0};
    memcpy(Block + 10, SerialNumber ? Serial : Standard, 6);
    // The low five bits are the SCSI device type, and 0x1F means unknown or no device. If no reply
    // overwrites the buffer, the data of the former drive no longer passes for valid.
    Data[0] |= 0x1F;
    Raidrex_QueueMonitoringStep(Command, Raidrex_PassThrough, 0, 0, Block);
}

// Moves the scan to the next present disk; false when it ran past the last channel.
static bool Raidrex_AdvanceDeviceScan(Raidrex_Controller* Controller) {
    for (;;) {
        // Targets run fastest: behind the last one the scan goes on with target 0 of the next
        // channel.
        if (++Controller->DeviceStateScanTarget >= Raidrex_MaxTargets) {
            Controller->DeviceStateScanTarget = 0;
            Controller->DeviceStateChannel++;
        }
        // This test has to stand before the table access, as the step above may just have moved
        // past the last channel.
        if (Controller->DeviceStateChannel >= Controller->Channels) return false;
        const uint8_t* State =
            Controller->DeviceState[Controller->DeviceStateIndex][Controller->DeviceStateChannel]
                                   [Controller->DeviceStateScanTarget];
        // Judged by the current half, the result of the last finished scan, and not by the half
        // now being filled.
        if ((State[0] & 1) && (State[1] & 3) == 1) return true;
    }
}

// Queues the next step of the cycle on the record; false when the cycle is over.
static bool Raidrex_NextMonitoringStep(Raidrex_Command* Command, bool CriticalCountFell) {
    Raidrex_Controller* Controller = Command->Controller;
    // The difference is taken as a signed 16-bit number, so the order survives the wrap. With old
    // 0xFFFE and new 1 it is -3, and the entries 0xFFFE, 0xFFFF and 0 are fetched one by one; a
    // plain comparison would stop at once.
    if (static_cast<int16_t>(Controller->OldEventLogSequenceNumber -
                             Controller->NewEventLogSequenceNumber) < 0) {
        // Built by hand because the sequence number goes into bytes 4 and 5, for which
        // Raidrex_QueueMonitoringStep has no argument.
        memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
        Command->CommandMailbox.Bytes[0] = Raidrex_ReadEventLogEntry;
        Command->CommandMailbox.Bytes[2] = 0;
        Command->CommandMailbox.Bytes[3] = 1;
        memcpy(&Command->CommandMailbox.Bytes[4], &Controller->OldEventLogSequenceNumber, 2);
        Command->CommandMailbox.Words[2] = virt_to_bus(Controller->EventLogEntry);
        Raidrex_QueueCommand(Command);
        return true;
    }
    if (Controller->NeedErrorTableInformation) {
        // Each request is cleared before its command is queued, so it runs once per cycle and the
        // next completion falls through to the following step.
        Controller->NeedErrorTableInformation = false;
        Raidrex_QueueMonitoringStep(Command, Raidrex_GetErrorTable, 0, 0,
                                    Controller->ErrorTable[Controller->ErrorTableIndex ^ 1]);
        return true;
    }
    if (Controller->NeedRebuildProgress && CriticalCountFell) {
        Controller->NeedRebuildProgress = false;
        Raidrex_QueueMonitoringStep(Command, Raidrex_RebuildProgress, 0, 0,
                                    Controller->RebuildProgress);
        return true;
    }
    if (Controller->NeedDeviceStateInformation) {
        // Both inquiries come before the scan advances, because they take channel and target from
        // the scan position. They are queued one after the other, since they share the single
        // record and the one pass-through block.
        if (Controller->NeedDeviceInquiryInformation) {
            Controller->NeedDeviceInquiryInformation = false;
            Raidrex_QueueMonitoringInquiry(Command, false);
            return true;
        }
        if (Controller->NeedDeviceSerialNumberInformation) {
            Controller->NeedDeviceSerialNumberInformation = false;
            Raidrex_QueueMonitoringInquiry(Command, true);
            return true;
        }
        if (Raidrex_AdvanceDeviceScan(Controller)) {
            int Channel = static_cast<int>(Controller->DeviceStateChannel),
                Target = Controller->DeviceStateScanTarget;
            Raidrex_QueueMonitoringStep(
                Command, Raidrex_GetDeviceState, static_cast<uint8_t>(Channel),
                static_cast<uint8_t>(Target),
                Controller->DeviceState[Controller->DeviceStateIndex ^ 1][Channel][Target]);
            return true;
        }
        // The scan is over: its request ends here, and the half filled disk by disk becomes
        // current. No command is queued for this, so control goes straight on to the logical
        // drives.
        Controller->NeedDeviceStateInformation = false;
        Controller->DeviceStateIndex ^= 1;
    }
    if (Controller->NeedLogicalDriveInformation) {
        Controller->NeedLogicalDriveInformation = false;
        Raidrex_QueueMonitoringStep(
            Command, Raidrex_GetLogicalDriveInformation, 0, 0,
            Controller->LogicalDriveInformation[Controller->LogicalDriveInformationIndex ^ 1]);
        return true;
    }
    if (Controller->NeedRebuildProgress) {
        Controller->NeedRebuildProgress = false;
        Raidrex_QueueMonitoringStep(Command, Raidrex_RebuildProgress, 0, 0,
                                    Controller->RebuildProgress);
        return true;
    }
    if (Controller->NeedConsistencyCheckProgress) {
        // The answer goes to the same buffer as rebuild progress. This works because the chain has
        // one command under way at a time and evaluates its answer before queueing the next.
        Controller->NeedConsistencyCheckProgress = false;
        Raidrex_QueueMonitoringStep(Command, Raidrex_CheckConsistencyProgress, 0, 0,
                                    Controller->RebuildProgress);
        return true;
    }
    // Counted at the end, so the whole first chain still sees 0: it takes the closer look in any
    // case and does not count old resets.
    Controller->MonitoringCycleCount++;
    // A controller being finalised gets no further cycle.
    if (Controller->ControllerInitialized) {
        // The 1000 ticks start when the chain ends, not when it began, so a long chain cannot
        // overlap the next one.
        Controller->MonitoringTimer.expires = jiffies + 1000;
        add_timer(&Controller->MonitoringTimer);
    }
    // The record was not queued again, so it is the caller's to release or use.
    return false;
}

// Stores what the finished step brought and then queues the next one on the same record; the
// opcode still in the mailbox tells which step it was. True means that the record is under way
// again and must not be released.
bool Raidrex_ProcessMonitoringCompletion(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    bool CriticalCountFell = false;
    switch (Command->CommandMailbox.Bytes[0]) {
    case Raidrex_Enquiry: {
        Raidrex_EvaluateEnquiry(Controller, true, nullptr);
        const uint8_t* New = Controller->Enquiry[Controller->EnquiryIndex];
        const uint8_t* Old = Controller->Enquiry[Controller->EnquiryIndex ^ 1];
        CriticalCountFell = New[Enq_CriticalLogicalDrives] < Old[Enq_CriticalLogicalDrives];
        break;
    }
    case Raidrex_RebuildProgress:
        Raidrex_EvaluateRebuildProgress(Command, true);
        break;
    case Raidrex_CheckConsistencyProgress:
        // Without normal completion the progress buffer may still hold the numbers of an earlier
        // query, so nothing is shown.
        if (Command->CommandStatus == Raidrex_NormalCompletion) {
            uint32_t Drive = Controller->RebuildProgress[0];
            Controller->EphemeralProgressMessage = true;
            Raidrex_Progress(
                "Consistency Check in Progress: Logical Drive %d (/dev/rd/c%dd%d) %d%% completed\n",
                Controller, static_cast<int>(Drive), Controller->ControllerNumber,
                static_cast<int>(Drive),
                Raidrex_Percent(Controller->RebuildProgress[1], Controller->RebuildProgress[2]));
            // Switched off again at once, so that a later message is not held back by the time
            // limit.
            Controller->EphemeralProgressMessage = false;
        }
        break;
    case Raidrex_ReadEventLogEntry:
        Raidrex_EvaluateEventLogEntry(Controller);
        break;
    case Raidrex_GetErrorTable:
        Raidrex_EvaluateErrorTable(Controller);
        break;
    case Raidrex_GetDeviceState:
        Raidrex_EvaluateDeviceState(Controller);
        break;
    case Raidrex_GetLogicalDriveInformation:
        Raidrex_EvaluateLogicalDriveInformation(Controller);
        break;
    }
    // The pass-through inquiries have no case above: their data already lies in the tables of the
    // controller, and the chain simply goes on.
    return Raidrex_NextMonitoringStep(Command, CriticalCountFell);
}
