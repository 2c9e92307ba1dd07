// /proc/rd: the status word, each controller's initial and current status, and the
// user_command file through which the administrator manages drives.
#include <cstring>

#include <linux22/mm.h>
#include <linux22/uaccess.h>

#include "raidrex.h"

// Parent of all entries made below; null while no tree exists, which Raidrex_DestroyProcEntries
// tests before removing anything.
static struct proc_dir_entry* Raidrex_ProcDirectoryEntry;

// Fixes the message level for replies to the administrator. The controller comes right after the
// format but matches no conversion in it: in "%d:%d" the first %d takes the Channel that follows
// Controller. The ## drops the comma when no arguments are given.
#define Raidrex_UserMessage(Format, Arguments...)                                                  \
    Raidrex_Message(Raidrex_UserCriticalLevel, Format, ##Arguments)

// The bytes of a text from an offset, at most the count, with the end flag when the rest fits.
static int Raidrex_ProcReadText(const char* Text, int Length, char* Page, char** Start,
                                off_t Offset, int Count, int* EOF) {
    int BytesAvailable = Length - static_cast<int>(Offset);
    // With the text "OK\n" (3 bytes) and a Count of 2, offset 0 yields 2 bytes without the end
    // flag, offset 2 yields 1 byte with it, and offset 3 yields 0 with it.
    if (Count >= BytesAvailable) {
        Count = BytesAvailable;
        *EOF = true;
    }
    // Tested after the end flag is set, so a read at or past the end still reports the end. It
    // also keeps a negative count from reaching memcpy as a huge size_t.
    if (Count <= 0) return 0;
    *Start = Page;
    // The bytes go to the front of Page, not to Page + Offset. Setting Start tells the proc layer
    // so; with Start left null it would skip Offset bytes of the page itself.
    memcpy(Page, Text + Offset, static_cast<size_t>(Count));
    return Count;
}

// One word for all controllers together, so this entry gets no Data pointer and walks the table
// instead. With no controllers the answer is OK.
static int Raidrex_ProcReadStatus(char* Page, char** Start, off_t Offset, int Count, int* EOF,
                                  void*) {
    const char* StatusMessage = "OK\n";
    for (int i = 0; i < Raidrex_ControllerCount; i++) {
        Raidrex_Controller* Controller = Raidrex_Controllers[i];
        // The table may have empty slots, which are skipped rather than taken as its end.
        if (Controller == nullptr) continue;
        // EnquiryIndex selects which of the stored enquiry copies is current; reading a fixed copy
        // could give stale values.
        const uint8_t* Enquiry = Controller->Enquiry[Controller->EnquiryIndex];
        // One nonzero byte among these three, on one controller, is enough for ALERT, so the
        // search stops there.
        if (Enquiry[144] > 0 || Enquiry[140] > 0 || Enquiry[148] > 0) {
            StatusMessage = "ALERT\n";
            break;
        }
    }
    return Raidrex_ProcReadText(StatusMessage, static_cast<int>(strlen(StatusMessage)), Page, Start,
                                Offset, Count, EOF);
}

// Data is the controller that Raidrex_CreateProcEntries stored in the entry. The text is served
// from its buffer as it stands, with nothing rebuilt on a read.
static int Raidrex_ProcReadInitialStatus(char* Page, char** Start, off_t Offset, int Count,
                                         int* EOF, void* Data) {
    auto* Controller = static_cast<Raidrex_Controller*>(Data);
    return Raidrex_ProcReadText(Controller->InitialStatusBuffer, Controller->InitialStatusLength,
                                Page, Start, Offset, Count, EOF);
}

// Adds text at CurrentStatusLength and cuts off what does not fit. One byte is held back for the
// terminator; once the buffer is full, Room is 0 and further calls leave the text unchanged.
static void Raidrex_AppendCurrentStatus(Raidrex_Controller* Controller, const char* Text) {
    int Room = static_cast<int>(sizeof(Controller->CurrentStatusBuffer)) - 1 -
               Controller->CurrentStatusLength;
    int Length = static_cast<int>(strlen(Text));
    if (Length > Room) Length = Room;
    memcpy(Controller->CurrentStatusBuffer + Controller->CurrentStatusLength, Text,
           static_cast<size_t>(Length));
    Controller->CurrentStatusLength += Length;
    Controller->CurrentStatusBuffer[Controller->CurrentStatusLength] = '\0';
}

static int Raidrex_ProcReadCurrentStatus(char* Page, char** Start, off_t Offset, int Count,
                                         int* EOF, void* Data) {
    auto* Controller = static_cast<Raidrex_Controller*>(Data);
    // Reads within one tick share one build (a reader in chunks sees one consistent text).
    if (jiffies != Controller->LastCurrentStatusTime || Controller->CurrentStatusLength == 0) {
        // Raidrex_AppendCurrentStatus continues at CurrentStatusLength, so without this reset each
        // build would be added behind the previous one.
        Controller->CurrentStatusLength = 0;
        Controller->CurrentStatusBuffer[0] = '\0';
        Raidrex_AnnounceDriver(Controller);
        Raidrex_ReportControllerConfiguration(Controller);
        Raidrex_ReportDeviceConfiguration(Controller);
        Raidrex_AppendCurrentStatus(Controller, "  ");
        // ProgressBuffer counts only while its length is above zero; otherwise the fixed line
        // takes its place.
        Raidrex_AppendCurrentStatus(Controller,
                                    Controller->ProgressBufferLength > 0
                                        ? Controller->ProgressBuffer
                                        : "No Rebuild or Consistency Check in Progress\n");
        // Stamped after the build, so if the build itself ran across a tick, reads in the tick
        // where it ended can still share the result.
        Controller->LastCurrentStatusTime = jiffies;
    }
    return Raidrex_ProcReadText(Controller->CurrentStatusBuffer, Controller->CurrentStatusLength,
                                Page, Start, Offset, Count, EOF);
}

// Returns the reply text held for the controller. Raidrex_ExecuteUserCommand empties it at the
// start of every command, so it never mixes replies from two commands run one after the other.
static int Raidrex_ProcReadUserCommand(char* Page, char** Start, off_t Offset, int Count, int* EOF,
                                       void* Data) {
    auto* Controller = static_cast<Raidrex_Controller*>(Data);
    return Raidrex_ProcReadText(Controller->UserStatusBuffer, Controller->UserStatusLength, Page,
                                Start, Offset, Count, EOF);
}

static int Raidrex_ProcWriteUserCommand(struct file*, const char* Buffer, unsigned long Count,
                                        void* Data) {
    auto* Controller = static_cast<Raidrex_Controller*>(Data);
    char CommandBuffer[80];
    // Leaves room for the terminator: 79 bytes are accepted, 80 are refused whole rather than cut,
    // since a shortened command could name a different drive.
    if (Count > sizeof(CommandBuffer) - 1) return -EINVAL;
    if (copy_from_user(CommandBuffer, Buffer, Count)) return -EFAULT;
    CommandBuffer[Count] = '\0';
    // Measured again because the written bytes may contain a zero, which ends the command earlier
    // than Count.
    int Length = static_cast<int>(strlen(CommandBuffer));
    // Drops the newline that echo adds. The exact comparisons and the drive parsers need the
    // terminator directly after the last word or digit. Only one newline is removed.
    if (Length > 0 && CommandBuffer[Length - 1] == '\n') CommandBuffer[Length - 1] = '\0';
    Raidrex_ExecuteUserCommand(Controller, CommandBuffer);
    // The whole write counts as consumed even when the command was refused, so the writer does not
    // send a remainder. The outcome is reported through messages, not through this value.
    return static_cast<int>(Count);
}

// Covers the controllers in the table at the time of the call, so the table must be filled first.
// Failure to create an entry is tolerated: that entry is missing and the rest are still tried.
void Raidrex_CreateProcEntries() {
    Raidrex_ProcDirectoryEntry = create_proc_entry("rd", S_IFDIR | 0555, &proc_root);
    if (Raidrex_ProcDirectoryEntry == nullptr) return;
    if (struct proc_dir_entry* Status =
            create_proc_entry("status", 0444, Raidrex_ProcDirectoryEntry))
        Status->read_proc = Raidrex_ProcReadStatus;
    for (int i = 0; i < Raidrex_ControllerCount; i++) {
        Raidrex_Controller* Controller = Raidrex_Controllers[i];
        if (Controller == nullptr) continue;
        struct proc_dir_entry* Directory = create_proc_entry(
            Controller->ControllerName, S_IFDIR | 0555, Raidrex_ProcDirectoryEntry);
        // Stored before the null test, so the field is null when the directory could not be made.
        Controller->ControllerProcEntry = Directory;
        if (Directory == nullptr) continue;
        struct proc_dir_entry* Entry = create_proc_entry("initial_status", 0444, Directory);
        if (Entry != nullptr) {
            Entry->read_proc = Raidrex_ProcReadInitialStatus;
            // The proc layer passes this pointer back as Data on each access, so the controller
            // must outlive its entries.
            Entry->data = Controller;
        }
        Entry = create_proc_entry("current_status", 0444, Directory);
        if (Entry != nullptr) {
            Entry->read_proc = Raidrex_ProcReadCurrentStatus;
            Entry->data = Controller;
        }
        // Owner access only, unlike the 0444 status files, because a write here can take drives
        // out of service.
        Entry = create_proc_entry("user_command", 0600, Directory);
        if (Entry != nullptr) {
            Entry->read_proc = Raidrex_ProcReadUserCommand;
            Entry->write_proc = Raidrex_ProcWriteUserCommand;
            Entry->data = Controller;
        }
    }
}

void Raidrex_DestroyProcEntries() {
    if (Raidrex_ProcDirectoryEntry == nullptr) return;
    remove_proc_entry("rd", &proc_root);
    // Makes a repeated call return at the test above.
    Raidrex_ProcDirectoryEntry = nullptr;
}

// A decimal number of at most four digits (larger is no channel, target or drive here).
static const char* Raidrex_ParseDecimal(const char* Text, int* Value) {
    int Digits = 0, Result = 0;
    while (*Text >= '0' && *Text <= '9') {
        // Counts digits, not size: "0012" is accepted and "00012" is refused. The limit also keeps
        // Result at 9999 or less, so it cannot overflow.
        if (++Digits > 4) return nullptr;
        Result = Result * 10 + (*Text++ - '0');
    }
    if (Digits == 0) return nullptr;
    *Value = Result;
    // Points at the first character that is not a digit, leaving the caller to check the separator
    // or the end. Value is written only on success.
    return Text;
}

// Takes what follows the command word: for "kill 1:2" that is " 1:2", giving channel 1 and target
// 2. The outputs are untouched unless the whole text is valid.
bool Raidrex_ParsePhysicalDrive(Raidrex_Controller* Controller, const char* Text, int* Channel,
                                int* Target) {
    // At least one space is required, so "killer 1:2" is not taken for a kill.
    if (*Text != ' ') return false;
    while (*Text == ' ')
        Text++;
    int C, T;
    Text = Raidrex_ParseDecimal(Text, &C);
    // The increment steps over the colon, so the second number is read from the character after
    // it.
    if (Text == nullptr || *Text++ != ':') return false;
    Text = Raidrex_ParseDecimal(Text, &T);
    if (Text == nullptr || *Text != '\0') return false;
    // Both values later index DeviceState. Only upper bounds are needed because the parser accepts
    // no minus sign.
    if (C >= Controller->Channels || T >= Raidrex_MaxTargets) return false;
    *Channel = C;
    *Target = T;
    return true;
}

bool Raidrex_ParseLogicalDrive(Raidrex_Controller* Controller, const char* Text,
                               int* LogicalDrive) {
    if (*Text != ' ') return false;
    while (*Text == ' ')
        Text++;
    int D;
    Text = Raidrex_ParseDecimal(Text, &D);
    // Drives are numbered from 0: with a count of 2, drives 0 and 1 pass and 2 is refused.
    // Trailing characters are refused too.
    if (Text == nullptr || *Text != '\0' || D >= Controller->LogicalDriveCount) return false;
    *LogicalDrive = D;
    return true;
}

// The opcode goes into byte 0, so the mailbox must be cleared before this call, not after it. The
// drive operations below ignore the returned flag and judge the outcome by CommandStatus.
static bool Raidrex_Execute(Raidrex_Command* Command, uint8_t Opcode) {
    Command->CommandMailbox.Bytes[0] = Opcode;
    return Raidrex_ExecuteCommand(Command);
}

// Call before filling in operands, as it wipes the whole mailbox; otherwise bytes of an earlier
// use could go out with the new command.
static void Raidrex_ClearMailbox(Raidrex_Command* Command) {
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    Command->CommandType = Raidrex_ImmediateCommand;
}

// Shared by kill, make-online and make-standby, which differ in State and in the Action word of
// the messages. The caller has already checked that the drive's present state allows the change.
static void Raidrex_SetDeviceState(Raidrex_Controller* Controller, Raidrex_Command* Command,
                                   int Channel, int Target, uint8_t State, const char* Action) {
    Raidrex_ClearMailbox(Command);
    Command->CommandMailbox.Bytes[2] = static_cast<uint8_t>(Channel);
    Command->CommandMailbox.Bytes[3] = static_cast<uint8_t>(Target);
    // Only the low five bits are sent; the values used here, 0, 3 and 0x10, pass unchanged.
    Command->CommandMailbox.Bytes[4] = State & 0x1F;
    Raidrex_Execute(Command, Raidrex_SetDeviceStateCommand);
    switch (Command->CommandStatus) {
    case 0x0000:
        Raidrex_UserMessage("%s of Physical Drive %d:%d Succeeded\n", Controller, Action, Channel,
                            Target);
        break;
    case 0x0002:
        Raidrex_UserMessage("%s of Physical Drive %d:%d Failed - Unable to Start Device\n",
                            Controller, Action, Channel, Target);
        break;
    case 0x0102:
        Raidrex_UserMessage("%s of Physical Drive %d:%d Failed - No Device at Address\n",
                            Controller, Action, Channel, Target);
        break;
    case 0x0105:
        Raidrex_UserMessage(
            "%s of Physical Drive %d:%d Failed - Invalid Channel or Target or Modifier\n",
            Controller, Action, Channel, Target);
        break;
    case 0x0106:
        Raidrex_UserMessage("%s of Physical Drive %d:%d Failed - Channel Busy\n", Controller,
                            Action, Channel, Target);
        break;
    default:
        Raidrex_UserMessage("%s of Physical Drive %d:%d Failed - Unexpected Status %04X\n",
                            Controller, Action, Channel, Target, Command->CommandStatus);
        break;
    }
}

// Success means the rebuild has started, not that it has finished. No drive state is checked
// beforehand; an unsuitable drive is refused by the controller and shows up as a status.
static void Raidrex_ExecuteRebuild(Raidrex_Controller* Controller, Raidrex_Command* Command,
                                   int Channel, int Target) {
    Raidrex_ClearMailbox(Command);
    Command->CommandMailbox.Bytes[2] = static_cast<uint8_t>(Channel);
    Command->CommandMailbox.Bytes[3] = static_cast<uint8_t>(Target);
    Raidrex_Execute(Command, Raidrex_Rebuild);
    // Status 0 and unexpected values return from inside the switch, so Reason is set whenever the
    // final message is reached. A new case must set it or return.
    const char* Reason = nullptr;
    switch (Command->CommandStatus) {
    case 0x0000:
        Raidrex_UserMessage("Rebuild of Physical Drive %d:%d Initiated\n", Controller, Channel,
                            Target);
        return;
    case 0x0002:
        Reason = "Attempt to Rebuild Online or Unresponsive Drive";
        break;
    case 0x0004:
        Reason = "New Disk Failed During Rebuild";
        break;
    case 0x0105:
        Reason = "Invalid Device Address";
        break;
    case 0x0106:
        Reason = "Rebuild or Consistency Check Already in Progress";
        break;
    default:
        Raidrex_UserMessage("Rebuild of Physical Drive %d:%d Failed - Unexpected Status %04X\n",
                            Controller, Channel, Target, Command->CommandStatus);
        return;
    }
    Raidrex_UserMessage("Rebuild of Physical Drive %d:%d Failed - %s\n", Controller, Channel,
                        Target, Reason);
}

static void Raidrex_ExecuteCheckConsistency(Raidrex_Controller* Controller,
                                            Raidrex_Command* Command, int Drive) {
    Raidrex_ClearMailbox(Command);
    // The drive number takes the low six bits and 0x40 is set beside it: drive 3 gives 0x43. Six
    // bits hold drives 0 to 63.
    Command->CommandMailbox.Bytes[7] = static_cast<uint8_t>((Drive & 0x3F) | 0x40);
    Raidrex_Execute(Command, Raidrex_CheckConsistency);
    // Used for the device name in the messages: drive 1 on controller 0 appears as /dev/rd/c0d1.
    int N = Controller->ControllerNumber;
    const char* Reason = nullptr;
    switch (Command->CommandStatus) {
    case 0x0000:
        Raidrex_UserMessage("Consistency Check of Logical Drive %d (/dev/rd/c%dd%d) Initiated\n",
                            Controller, Drive, N, Drive);
        return;
    case 0x0002:
        Reason = "Dependent Physical Drive is DEAD";
        break;
    case 0x0105:
        Reason = "Invalid or Nonredundant Logical Drive";
        break;
    case 0x0106:
        Reason = "Rebuild or Consistency Check Already in Progress";
        break;
    default:
        Raidrex_UserMessage("Consistency Check of Logical Drive %d (/dev/rd/c%dd%d) Failed - "
                            "Unexpected Status %04X\n",
                            Controller, Drive, N, Drive, Command->CommandStatus);
        return;
    }
    Raidrex_UserMessage("Consistency Check of Logical Drive %d (/dev/rd/c%dd%d) Failed - %s\n",
                        Controller, Drive, N, Drive, Reason);
}

// Returns a pointer into the table that DeviceStateIndex selects now, not a copy. Channel and
// Target must already be range-checked, as Raidrex_ParsePhysicalDrive does.
static const uint8_t* Raidrex_CurrentDeviceState(Raidrex_Controller* Controller, int Channel,
                                                 int Target) {
    return Controller->DeviceState[Controller->DeviceStateIndex][Channel][Target];
}

bool Raidrex_ExecuteUserCommand(Raidrex_Controller* Controller, char* UserCommand) {
    unsigned long ProcessorFlags;
    save_flags(ProcessorFlags);
    cli();
    Raidrex_Command* Command;
    // Interrupts stay off from the failed attempt to the wait, so a command cannot be freed by an
    // interrupt unnoticed between the two. The loop tries again after each wait, as another caller
    // may have taken the free command. It may sleep, so call it from process context only.
    while ((Command = Raidrex_AllocateCommand(Controller)) == nullptr)
        Raidrex_WaitForCommand(Controller);
    restore_flags(ProcessorFlags);
    // Cleared only once a command is in hand, so the previous reply stays readable during the
    // wait.
    Controller->UserStatusLength = 0;
    Controller->UserStatusBuffer[0] = '\0';
    // Flush and cancel rely on this clearing; the helper functions clear the mailbox again
    // themselves.
    Raidrex_ClearMailbox(Command);
    int Channel, Target, Drive;
    // Both conditions must hold: bit 0 of the first byte, and exactly 1 in the low two bits of the
    // second. A second byte of 0x21 passes, 0x03 does not.
    auto Present = [&](const uint8_t* State) { return (State[0] & 1) && (State[1] & 3) == 1; };
    if (strcmp(UserCommand, "flush-cache") == 0) {
        Raidrex_Execute(Command, Raidrex_Flush);
        Raidrex_UserMessage("Cache Flush Completed\n", Controller);
    } else if (strncmp(UserCommand, "kill", 4) == 0 &&
               Raidrex_ParsePhysicalDrive(Controller, UserCommand + 4, &Channel, &Target)) {
        // Reached only with a valid address. A bad one, as in "kill 1", fails the parse, falls
        // through the chain and ends as an illegal user command, not as an illegal kill.
        const uint8_t* State = Raidrex_CurrentDeviceState(Controller, Channel, Target);
        // Kill sends state 0 and is refused where the third byte is already 0; make-online and
        // make-standby demand the opposite.
        if (Present(State) && State[2] != 0)
            Raidrex_SetDeviceState(Controller, Command, Channel, Target, 0, "Kill");
        else
            Raidrex_UserMessage("Kill of Physical Drive %d:%d Illegal\n", Controller, Channel,
                                Target);
    } else if (strncmp(UserCommand, "make-online", 11) == 0 &&
               Raidrex_ParsePhysicalDrive(Controller, UserCommand + 11, &Channel, &Target)) {
        const uint8_t* State = Raidrex_CurrentDeviceState(Controller, Channel, Target);
        if (Present(State) && State[2] == 0)
            Raidrex_SetDeviceState(Controller, Command, Channel, Target, 3, "Make Online");
        else
            Raidrex_UserMessage("Make Online of Physical Drive %d:%d Illegal\n", Controller,
                                Channel, Target);
    } else if (strncmp(UserCommand, "make-standby", 12) == 0 &&
               Raidrex_ParsePhysicalDrive(Controller, UserCommand + 12, &Channel, &Target)) {
        const uint8_t* State = Raidrex_CurrentDeviceState(Controller, Channel, Target);
        if (Present(State) && State[2] == 0)
            Raidrex_SetDeviceState(Controller, Command, Channel, Target, 0x10, "Make Standby");
        else
            Raidrex_UserMessage("Make Standby of Physical Drive %d:%d Illegal\n", Controller,
                                Channel, Target);
    } else if (strncmp(UserCommand, "rebuild", 7) == 0 &&
               Raidrex_ParsePhysicalDrive(Controller, UserCommand + 7, &Channel, &Target)) {
        Raidrex_ExecuteRebuild(Controller, Command, Channel, Target);
    } else if (strncmp(UserCommand, "check-consistency", 17) == 0 &&
               Raidrex_ParseLogicalDrive(Controller, UserCommand + 17, &Drive)) {
        Raidrex_ExecuteCheckConsistency(Controller, Command, Drive);
    } else if (strcmp(UserCommand, "cancel-rebuild") == 0 ||
               strcmp(UserCommand, "cancel-consistency-check") == 0) {
        // The controller wants a small buffer with the cancel; the record's own list serves.
        Command->CommandMailbox.Bytes[4] = 0xFF;
        // The card addresses memory by bus address, so the kernel pointer has to be translated.
        Command->CommandMailbox.Words[2] = virt_to_bus(Command->ScatterGatherList);
        Raidrex_Execute(Command, Raidrex_CancelRebuild);
        if (Command->CommandStatus == 0)
            Raidrex_UserMessage("Rebuild or Consistency Check Cancelled\n", Controller);
        else
            Raidrex_UserMessage(
                "Cancellation of Rebuild or Consistency Check Failed - Unexpected Status %04X\n",
                Controller, Command->CommandStatus);
    } else {
        // Catches unknown words, an empty command, and known words whose drive argument did not
        // parse.
        Raidrex_UserMessage("Illegal User Command: '%s'\n", Controller, UserCommand);
    }
    save_flags(ProcessorFlags);
    cli();
    // Interrupts are off again while the command is given back. An abandoned command is not
    // returned here.
    if (!Command->Abandoned) Raidrex_DeallocateCommand(Command);
    // Sleepers are woken in either case; an allocation loop that finds nothing free simply waits
    // again.
    wake_up(&Controller->CommandWaitQueue);
    restore_flags(ProcessorFlags);
    // True even for a refused or failed command, so callers cannot use it as a sign of success.
    return true;
}
