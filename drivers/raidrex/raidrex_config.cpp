// What a controller is and holds: the configuration reads at start and their report.
#include <cstdio>
#include <cstring>

#include <linux22/mm.h>

#include "raidrex.h"

namespace {

// Fills a Raidrex_Controller with what the firmware reports about itself and its drives, then
// prints it. The controller read comes first: it clamps the channel and logical drive counts that
// bound the later loops, and it rejects unknown models, old firmware and unknown geometry. The
// device read then sends inquiries to each target on each channel, and the two report functions
// print from the tables filled this way. Results travel through the controller structure, while
// the boolean results let the caller chain the four steps.
struct Raidrex_ModelEntry {
    uint8_t Code;
    const char* Name;
};
// Code 0x01 is absent because two models share it; Raidrex_ModelName tells those apart before it
// searches this table.
const Raidrex_ModelEntry Raidrex_Models[] = {
    {0x02, "RaidrexPL"},  {0x10, "RaidrexPG"},   {0x11, "RaidrexPJ"},
    {0x12, "RaidrexPR"},  {0x13, "RaidrexPT"},   {0x14, "RaidrexPTL0"},
    {0x15, "RaidrexPRL"}, {0x16, "RaidrexPTL1"}, {0x20, "ZER1164A"},
};

// Arguments are unsigned, so a negative value arrives as a huge number and comes out as High;
// callers have to rule that out beforehand.
unsigned Clamp(unsigned Value, unsigned Low, unsigned High) {
    return Value < Low ? Low : Value > High ? High : Value;
}

// Null means an unknown code, and the configuration read then rejects the controller.
const char* Raidrex_ModelName(const uint8_t* Enquiry2) {
    // Bits 2 and 3 of byte 106 decide between the two models with this code: 0x04 gives 1 and so
    // RaidrexPU, 0x00 gives 0 and so RaidrexPD.
    if (Enquiry2[0] == 0x01) return ((Enquiry2[106] >> 2) & 3) == 1 ? "RaidrexPU" : "RaidrexPD";
    for (const auto& Entry : Raidrex_Models)
        if (Entry.Code == Enquiry2[0]) return Entry.Name;
    return nullptr;
}

// Compares as text, which works because the version string pads the minor number to two digits:
// "4.06-X-00" sorts after "4.06" as the longer string, and "3.50-X-00" sorts before "3.51".
// Without the padding, minor number 5 would give "4.5" and pass the test against "4.06".
bool Raidrex_FirmwareSupported(const char* Version) {
    // The first character picks the minimum for its major version. Any other is refused, so a
    // version 6 fails just as a version 2 does.
    switch (Version[0]) {
    case '5':
        return strcmp(Version, "5.06") >= 0;
    case '4':
        return strcmp(Version, "4.06") >= 0;
    case '3':
        return strcmp(Version, "3.51") >= 0;
    }
    return false;
}

// Shows the bytes of a device's text field, with control and non-ASCII bytes as spaces.
void Raidrex_SanitizeText(char* To, const uint8_t* From, int Length) {
    for (int i = 0; i < Length; i++)
        To[i] = From[i] < 0x20 || From[i] > 0x7E ? ' ' : static_cast<char>(From[i]);
    // To needs room for Length + 1 bytes; a length of 0 gives an empty string.
    To[Length] = '\0';
}

// Fills the command without queueing it; Raidrex_StartCommand does that. There is one pass-through
// block per channel, so the previous inquiry on a channel must be over before the next is built,
// or its block would change under the controller.
void Raidrex_BuildInquiry(Raidrex_Controller* Controller, Raidrex_Command* Command, int Channel,
                          int Target, bool SerialNumber, uint8_t* Data, int Length) {
    uint8_t* Block = Controller->PassThrough[Channel];
    memset(Block, 0, Raidrex_PassThroughSize);
    // Channel in the high four bits, target in the low four: channel 1, target 3 gives 0x13.
    Block[0] = static_cast<uint8_t>(Channel << 4 | Target);
    Block[1] = 0x91;
    // The transfer length is split: the low 16 bits go here and bits 16 to 19 into the high half
    // of byte 8, whose low half holds the length of the six-byte SCSI command. A length of 36
    // gives 0x24 and 0x00 here and 0x06 there.
    Block[2] = static_cast<uint8_t>(Length & 0xFF);
    Block[3] = static_cast<uint8_t>(Length >> 8);
    // The controller reaches memory by bus address, so the virtual pointer has to be translated
    // first.
    uint32_t Bus = virt_to_bus(Data);
    memcpy(Block + 4, &Bus, 4);
    Block[8] = static_cast<uint8_t>(6 | ((Length >> 16) & 0x0F) << 4);
    Block[9] = 0x40;
    // Both are SCSI INQUIRY commands. The serial form sets the bit for vital product data and asks
    // for page 0x80, the unit serial number. The fifth byte, 36 or 32, is the reply size told to
    // the device, while Length is told to the controller, so the two must be kept in step.
    const uint8_t Standard[6] = {0x12, 0, 0, 0, 36, 0}, Serial[6] = {0x12, 1, 0x80, 0, 32, 0};
    memcpy(Block + 10, SerialNumber ? Serial : Standard, 6);
    Command->CommandType = Raidrex_ImmediateCommand;
    // Command records are reused from one inquiry to the next, so the old mailbox is cleared
    // before its fields are set.
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    Command->CommandMailbox.Bytes[0] = Raidrex_PassThrough;
    Command->CommandMailbox.Words[2] = virt_to_bus(Block);
    // Marked absent first, so that a read that fails leaves it so.
    Data[0] |= 0x1F;
}

// Queues without waiting; the caller sleeps on the semaphore it gave.
void Raidrex_StartCommand(Raidrex_Command* Command, struct semaphore* Semaphore) {
    unsigned long ProcessorFlags;
    // Zero makes the waiter sleep until completion. This has to precede the queueing, because the
    // command may complete at once.
    sema_init(Semaphore, 0);
    Command->Semaphore = Semaphore;
    Command->Abandoned = false;
    // Interrupts are held off so that the interrupt handler cannot run in the middle of the
    // queueing. Restoring the saved flags, instead of simply enabling interrupts, keeps them off
    // for a caller that already had them off.
    save_flags(ProcessorFlags);
    cli();
    Raidrex_QueueCommand(Command);
    restore_flags(ProcessorFlags);
}

// Standby is also what an unexpected state value is shown as.
const char* Raidrex_DiskStatus(uint8_t State) {
    switch (State) {
    case 3:
        return "Online";
    case 2:
        return "Write-Only";
    case 0:
        return "Dead";
    }
    return "Standby";
}

} // namespace

// The first failure ends the read and leaves the later fields unset. Cleanup is left to
// Raidrex_InitializeController, which finalises the controller on false.
bool Raidrex_ReadControllerConfiguration(Raidrex_Controller* Controller) {
    uint8_t* Enquiry = Controller->Enquiry[0];
    uint8_t* Enquiry2 = Controller->Enquiry2;
    if (!Raidrex_ExecuteType3(Controller, Raidrex_Enquiry, Enquiry))
        return Raidrex_Failure(Controller, "ENQUIRY");
    if (!Raidrex_ExecuteType3(Controller, Raidrex_Enquiry2, Enquiry2))
        return Raidrex_Failure(Controller, "ENQUIRY2");
    if (!Raidrex_ExecuteType3(Controller, Raidrex_ReadConfig2, Controller->Config2))
        return Raidrex_Failure(Controller, "READ CONFIG2");
    // Goes into copy 0 of the table, as the device states below do. Setup zeroed the structure, so
    // the indexes by which the reports choose a copy start at the same one.
    if (!Raidrex_ExecuteType3(Controller, Raidrex_GetLogicalDriveInformation,
                              Controller->LogicalDriveInformation[0]))
        return Raidrex_Failure(Controller, "GET LOGICAL DRIVE INFORMATION");
    // More channels than the tables hold are left alone rather than overrun.
    Controller->Channels = static_cast<uint8_t>(Clamp(Enquiry2[13], 0, Raidrex_MaxChannels));
    // A failed query for a single target rejects the whole controller, whereas a failed inquiry
    // later on merely hides that device.
    for (int Channel = 0; Channel < Controller->Channels; Channel++)
        for (int Target = 0; Target < Raidrex_MaxTargets; Target++)
            if (!Raidrex_ExecuteType3D(Controller, Raidrex_GetDeviceState, Channel, Target,
                                       Controller->DeviceState[0][Channel][Target]))
                return Raidrex_Failure(Controller, "GET DEVICE STATE");
    const char* Model = Raidrex_ModelName(Enquiry2);
    if (Model == nullptr) return Raidrex_Failure(Controller, "MODEL VERIFICATION");
    snprintf(Controller->ModelName, sizeof(Controller->ModelName), "%s", Model);
    snprintf(Controller->FullModelName, sizeof(Controller->FullModelName), "%s", Model);
    // Bytes 5, 6, 0 and the letter X give "5.06-X-00". Raidrex_FirmwareSupported depends on the
    // two-digit minor number. An unprintable letter is replaced by a question mark.
    snprintf(Controller->FirmwareVersion, sizeof(Controller->FirmwareVersion), "%d.%02d-%c-%02d",
             Enquiry2[4], Enquiry2[5],
             Enquiry2[7] >= 0x20 && Enquiry2[7] < 0x7F ? Enquiry2[7] : '?', Enquiry2[6]);
    if (!Raidrex_FirmwareSupported(Controller->FirmwareVersion)) {
        Raidrex_Failure(Controller, "FIRMWARE VERSION VERIFICATION");
        Raidrex_Error("Firmware Version = '%s'\n", Controller, Controller->FirmwareVersion);
        return false;
    }
    // Copied bytewise because a field inside a byte buffer need not be aligned for its type. The
    // shift turns bytes into megabytes: 0x02000000 gives 32.
    uint32_t MemoryBytes;
    memcpy(&MemoryBytes, Enquiry2 + 24, 4);
    Controller->MemorySize = static_cast<uint8_t>(MemoryBytes >> 20);
    Controller->SAFTE_EnclosureManagementEnabled = Enquiry2[114] == 0x20;
    // A depth of 0 is caught below before the subtraction, since -1 would become a huge unsigned
    // number and be clamped to the maximum instead of to 1.
    Controller->ControllerQueueDepth = Enquiry[139];
    // One less than the controller takes, within the records there are (at least one).
    Controller->DriverQueueDepth = static_cast<uint16_t>(
        Clamp(Controller->ControllerQueueDepth > 0 ? Controller->ControllerQueueDepth - 1 : 0, 1,
              Raidrex_MaxCommands));
    // This count bounds the loops over the logical drive tables, so it must not exceed their size.
    Controller->LogicalDriveCount =
        static_cast<uint8_t>(Clamp(Enquiry[0], 0, Raidrex_MaxLogicalDrives));
    uint16_t MaxBlocks, MaxSegments;
    memcpy(&MaxBlocks, Enquiry2 + 100, 2);
    memcpy(&MaxSegments, Enquiry2 + 62, 2);
    // The lower bound of 1 keeps a reported zero from becoming a limit under which no command
    // could carry data.
    Controller->MaxBlocksPerCommand =
        static_cast<uint16_t>(Clamp(MaxBlocks, 1, Raidrex_MaxBlocksPerCommand));
    Controller->MaxScatterGatherSegments =
        static_cast<uint16_t>(Clamp(MaxSegments, 1, Raidrex_MaxScatterGatherSegments));
    // Both sizes are counted in units of BlockFactor blocks, and halving turns 512-byte blocks
    // into kilobytes: 16 units with a factor of 8 give 16 * 8 / 2 = 64KB.
    uint8_t BlockFactor = Controller->Config2[6];
    Controller->StripeSize = static_cast<uint16_t>(Controller->Config2[11] * BlockFactor / 2);
    Controller->SegmentSize = static_cast<uint16_t>(Controller->Config2[10] * BlockFactor / 2);
    // Bits 5 and 6 select the BIOS geometry: 0x20 gives 1, hence 255 heads and 63 sectors. Values
    // 2 and 3 have no geometry here and reject the controller.
    switch ((Controller->Config2[52] >> 5) & 3) {
    case 0:
        Controller->GeometryTranslationHeads = 128;
        Controller->GeometryTranslationSectors = 32;
        break;
    case 1:
        Controller->GeometryTranslationHeads = 255;
        Controller->GeometryTranslationSectors = 63;
        break;
    default:
        return Raidrex_Failure(Controller, "CONFIG2 DRIVE GEOMETRY");
    }
    for (int Drive = 0; Drive < Controller->LogicalDriveCount; Drive++)
        Controller->LogicalDriveInitialState[Drive] =
            Controller->LogicalDriveInformation[0][Drive].LogicalDriveState;
    Controller->LastRebuildStatus = Raidrex_NoRebuildOrCheckInProgress;
    return true;
}

bool Raidrex_ReportControllerConfiguration(Raidrex_Controller* Controller) {
    Raidrex_Info("Configuring %s PCI RAID Controller\n", Controller, Controller->ModelName);
    Raidrex_Info("  Firmware Version: %s, Channels: %d, Memory Size: %dMB\n", Controller,
                 Controller->FirmwareVersion, Controller->Channels, Controller->MemorySize);
    // Left without a newline on purpose: the next call finishes the line. Setup gives an I/O
    // address to Type 3 controllers only, so the others print Unassigned.
    Raidrex_Info("  PCI Bus: %d, Device: %d, Function: %d, I/O Address: ", Controller,
                 Controller->Bus, Controller->Device, Controller->Function);
    if (Controller->IO_Address == 0)
        Raidrex_Info("Unassigned\n", Controller);
    else
        Raidrex_Info("0x%X\n", Controller, static_cast<unsigned>(Controller->IO_Address));
    Raidrex_Info("  PCI Address: 0x%X mapped at 0x%lX, IRQ Channel: %d\n", Controller,
                 static_cast<unsigned>(Controller->PCI_Address),
                 reinterpret_cast<unsigned long>(Controller->BaseAddress), Controller->IRQ_Channel);
    Raidrex_Info("  Controller Queue Depth: %d, Maximum Blocks per Command: %d\n", Controller,
                 Controller->ControllerQueueDepth, Controller->MaxBlocksPerCommand);
    Raidrex_Info("  Driver Queue Depth: %d, Maximum Scatter/Gather Segments: %d\n", Controller,
                 Controller->DriverQueueDepth, Controller->MaxScatterGatherSegments);
    Raidrex_Info("  Stripe Size: %dKB, Segment Size: %dKB, BIOS Geometry: %d/%d\n", Controller,
                 Controller->StripeSize, Controller->SegmentSize,
                 Controller->GeometryTranslationHeads, Controller->GeometryTranslationSectors);
    if (Controller->SAFTE_EnclosureManagementEnabled)
        Raidrex_Info("  SAF-TE Enclosure Management Enabled\n", Controller);
    return true;
}

// Takes one target number at a time and asks all channels for it in parallel, so a slow device
// delays only its own round. The result is true even if nothing answers, because an empty target
// is normal.
bool Raidrex_ReadDeviceConfiguration(Raidrex_Controller* Controller) {
    // Indexing by channel stays in bounds because the configuration read clamped Channels to
    // Raidrex_MaxChannels.
    struct semaphore Semaphores[Raidrex_MaxChannels];
    for (int Target = 0; Target < Raidrex_MaxTargets; Target++) {
        for (int Channel = 0; Channel < Controller->Channels; Channel++) {
            // Records are picked by channel number without going through the free list, so nothing
            // else may be using the first ones meanwhile.
            Raidrex_Command* Command = &Controller->Commands[Channel];
            Raidrex_BuildInquiry(Controller, Command, Channel, Target, false,
                                 Controller->InquiryStandardData[Channel][Target],
                                 Raidrex_InquirySize);
            Raidrex_StartCommand(Command, &Semaphores[Channel]);
        }
        for (int Channel = 0; Channel < Controller->Channels; Channel++) {
            Raidrex_Command* Command = &Controller->Commands[Channel];
            // The entry stays marked absent and no serial number is requested; the report skips
            // such a device before looking at its serial data. A completion that came before its
            // turn is not lost, since the semaphore has counted it.
            if (!Raidrex_WaitForCompletion(Command, &Semaphores[Channel])) continue;
            Raidrex_BuildInquiry(Controller, Command, Channel, Target, true,
                                 Controller->InquiryUnitSerialNumber[Channel][Target],
                                 Raidrex_SerialNumberSize);
            Raidrex_StartCommand(Command, &Semaphores[Channel]);
            // Waited for at once because the next target reuses this command and block. The result
            // can be ignored: a failed read leaves the serial data marked absent, and the report
            // omits that line.
            Raidrex_WaitForCompletion(Command, &Semaphores[Channel]);
        }
    }
    return true;
}

bool Raidrex_ReportDeviceConfiguration(Raidrex_Controller* Controller) {
    Raidrex_Info("  Physical Devices:\n", Controller);
    for (int Channel = 0; Channel < Controller->Channels; Channel++) {
        for (int Target = 0; Target < Raidrex_MaxTargets; Target++) {
            const uint8_t* Inquiry = Controller->InquiryStandardData[Channel][Target];
            const uint8_t* Serial = Controller->InquiryUnitSerialNumber[Channel][Target];
            const uint8_t* State =
                Controller->DeviceState[Controller->DeviceStateIndex][Channel][Target];
            const uint8_t* Errors =
                Controller->ErrorTable[Controller->ErrorTableIndex][Channel][Target];
            // In SCSI, 0x1F in the low five bits means no device; it is also the mark
            // Raidrex_BuildInquiry sets before each read.
            if ((Inquiry[0] & 0x1F) == 0x1F) continue;
            // Each array is one byte longer than its text to hold the terminator; a serial number
            // has at most 28 characters.
            char Vendor[9], Model[17], Revision[5], SerialNumber[29];
            Raidrex_SanitizeText(Vendor, Inquiry + 8, 8);
            Raidrex_SanitizeText(Model, Inquiry + 16, 16);
            Raidrex_SanitizeText(Revision, Inquiry + 32, 4);
            Raidrex_Info("    %d:%d%s Vendor: %s  Model: %s  Revision: %s\n", Controller, Channel,
                         Target, Target < 10 ? " " : "", Vendor, Model, Revision);
            if ((Serial[0] & 0x1F) != 0x1F) {
                // Byte 3 is the length claimed by the device. The reply is 32 bytes with a
                // four-byte header, which leaves 28, so a claim of 40 is cut to 28.
                int Length = Serial[3] > 28 ? 28 : Serial[3];
                Raidrex_SanitizeText(SerialNumber, Serial + 4, Length);
                Raidrex_Info("         Serial Number: %s\n", Controller, SerialNumber);
            }
            if ((State[0] & 1) && (State[1] & 3) == 1) {
                uint32_t Blocks;
                memcpy(&Blocks, State + 6, 4);
                unsigned Resets = Controller->DeviceResetCount[Channel][Target];
                if (Resets > 0)
                    Raidrex_Info("         Disk Status: %s, %u blocks, %u resets\n", Controller,
                                 Raidrex_DiskStatus(State[2]), Blocks, Resets);
                else
                    Raidrex_Info("         Disk Status: %s, %u blocks\n", Controller,
                                 Raidrex_DiskStatus(State[2]), Blocks);
            }
            if (Errors[0] || Errors[1] || Errors[2] || Errors[3])
                Raidrex_Info("         Errors - Parity: %d, Soft: %d, Hard: %d, Misc: %d\n",
                             Controller, Errors[0], Errors[1], Errors[2], Errors[3]);
        }
    }
    Raidrex_Info("  Logical Drives:\n", Controller);
    for (int Drive = 0; Drive < Controller->LogicalDriveCount; Drive++) {
        const Raidrex_LogicalDriveInformation* Info =
            &Controller->LogicalDriveInformation[Controller->LogicalDriveInformationIndex][Drive];
        // States other than 3 and 4 are all shown as Offline.
        const char* State = Info->LogicalDriveState == 3   ? "Online"
                            : Info->LogicalDriveState == 4 ? "Critical"
                                                           : "Offline";
        // The low seven bits hold the RAID level and the top bit the write policy: 0x85 prints
        // RAID-5 and Write Back.
        Raidrex_Info("    /dev/rd/c%dd%d: RAID-%d, %s, %u blocks, %s\n", Controller,
                     Controller->ControllerNumber, Drive, Info->RaidLevelAndWriteBack & 0x7F, State,
                     Info->LogicalDriveSize,
                     Info->RaidLevelAndWriteBack & 0x80 ? "Write Back" : "Write Thru");
    }
    return true;
}
