/*
 * Lays down the records and entry points through which block requests, raw user and kernel
 * commands and periodic monitoring all become 16-byte mailbox commands. One Raidrex_Controller
 * holds a board's whole state, from its command records and mailbox rings to its status texts. A
 * command record comes off the controller's free list, carries a mailbox and the data of its
 * issuer, and is finished by a status that names it by a one-byte identifier. Register access goes
 * through the Ops table, so that the code above it need not know which hardware type it drives.
 */
#pragma once
// Raidrex: block driver for the PCI RAID controllers, against the Linux 2.2 interface.
#include <cstddef>
#include <cstdint>

#include <linux22/blkdev.h>
#include <linux22/interrupt.h>
#include <linux22/kernel.h>
#include <linux22/notifier.h>
#include <linux22/pci.h>
#include <linux22/proc_fs.h>
#include <linux22/sched.h>

#define Raidrex_MaxControllers 8
#define Raidrex_MaxChannels 3
#define Raidrex_MaxTargets 16
#define Raidrex_MaxLogicalDrives 32
// A status names its command in the one-byte CommandIdentifier, so this count has to stay within
// what a byte can tell apart. The records are embedded in the controller, and each further one
// adds a full scatter/gather list to its size.
#define Raidrex_MaxCommands 127
#define Raidrex_MaxScatterGatherSegments 33
#define Raidrex_MaxBlocksPerCommand 0x7FF // the block-count field of a read or write holds 11 bits
#define Raidrex_ControllerSlack 0

// The controllers' hardware types.
enum Raidrex_HardwareType { Raidrex_Type1 = 1, Raidrex_Type2 = 2, Raidrex_Type3 = 3 };

// The values start at 1, so a zeroed command record matches none of these types.
enum Raidrex_CommandType {
    Raidrex_ReadCommand = 1,
    Raidrex_WriteCommand = 2,
    Raidrex_ReadRetryCommand = 3,
    Raidrex_WriteRetryCommand = 4,
    Raidrex_MonitoringCommand = 5,
    Raidrex_ImmediateCommand = 6,
    Raidrex_QueuedCommand = 7,
};

// The one-byte underlying type lets an opcode fit a single mailbox byte. The scatter/gather forms
// are the plain ones with bit 7 set: 0x36 | 0x80 = 0xB6 for reads and 0x37 | 0x80 = 0xB7 for
// writes.
enum Raidrex_Opcode : uint8_t {
    Raidrex_PassThrough = 0x04,
    Raidrex_Flush = 0x0A,
    Raidrex_CheckConsistencyProgress = 0x0C,
    Raidrex_SetDeviceStateCommand = 0x10,
    Raidrex_Rebuild = 0x16,
    Raidrex_GetErrorTable = 0x17,
    Raidrex_GetLogicalDriveInformation = 0x19,
    Raidrex_Enquiry2 = 0x1C,
    Raidrex_CheckConsistency = 0x1E,
    Raidrex_CancelRebuild = 0x1F,
    Raidrex_RebuildProgress = 0x27,
    Raidrex_EnableMemoryMailbox = 0x2B,
    Raidrex_Read = 0x36,
    Raidrex_Write = 0x37,
    Raidrex_ReadConfig2 = 0x3D,
    Raidrex_GetDeviceState = 0x50,
    Raidrex_Enquiry = 0x53,
    Raidrex_ReadEventLogEntry = 0x72,
    Raidrex_ReadWithScatterGather = 0xB6,
    Raidrex_WriteWithScatterGather = 0xB7,
};

// Statuses the driver interprets.
#define Raidrex_NormalCompletion 0x0000
#define Raidrex_NoRebuildOrCheckInProgress 0x0105
// Given to a command the controller never answered within its budget.
#define Raidrex_CommandTimedOut 0xFFFF

// The 16-byte hardware mailbox; bytes 8-11 are a bus address for most opcodes.
union Raidrex_CommandMailbox {
    // Both views cover the same 16 bytes: Words[2] is bytes 8-11, the place of the bus address,
    // and a mailbox can be copied in four 32-bit moves.
    uint32_t Words[4];
    uint8_t Bytes[16];
};
static_assert(sizeof(Raidrex_CommandMailbox) == 16);

// The layout is shared with the controller, so the size and the order of the fields must not
// change. A slot counts as filled only while bit 7 of Flags is set; without it the identifier and
// the status may be left over from an earlier round of the ring.
struct Raidrex_StatusMailbox {
    uint8_t CommandIdentifier;
    uint8_t Flags; // bit 7: valid
    uint16_t CommandStatus;
};
static_assert(sizeof(Raidrex_StatusMailbox) == 4);

// Written for the controller to read: the pointer is a 32-bit bus address, not a kernel pointer,
// and the count is in bytes, not blocks.
struct Raidrex_ScatterGatherSegment {
    uint32_t SegmentDataPointer;
    uint32_t SegmentByteCount;
};
static_assert(sizeof(Raidrex_ScatterGatherSegment) == 8);

// Left in the hardware mailbox at unload, so that the next load finds the rings again.
struct Raidrex_ReattachRecord {
    // Tells a record left by an earlier load from whatever else the mailbox may contain, so it has
    // to be compared before the other fields are believed.
    uint32_t Marker;
    uint32_t RingBusAddress;
    // Positions are kept as indexes because kernel pointers into the rings mean nothing to the
    // next load. With 16-byte command mailboxes, a next pointer 80 bytes past the first is index
    // 5; with 4-byte status mailboxes, 20 bytes past the first is index 5 too.
    uint16_t NextCommandIndex;
    uint16_t NextStatusIndex;
};
static_assert(sizeof(Raidrex_ReattachRecord) == 12);
#define Raidrex_ReattachMarker 0x52445852u

// Controller data the configuration read uses (the controllers' layouts).
#define Raidrex_EnquirySize 256
#define Raidrex_Enquiry2Size 128
#define Raidrex_Config2Size 64
#define Raidrex_DeviceStateSize 10
#define Raidrex_InquirySize 36
#define Raidrex_SerialNumberSize 32
#define Raidrex_PassThroughSize 88
#define Raidrex_EventLogEntrySize 32
// The size of one copy of the table: 3 channels * 16 targets * 4 bytes = 192 bytes, the same as
// one half of ErrorTable in the controller.
#define Raidrex_ErrorTableSize (Raidrex_MaxChannels * Raidrex_MaxTargets * 4)

// One entry per logical drive. A full table of 32 entries takes 32 * 8 = 256 bytes, which is one
// half of the controller's LogicalDriveInformation.
struct Raidrex_LogicalDriveInformation {
    uint32_t LogicalDriveSize;
    uint8_t LogicalDriveState;
    uint8_t RaidLevelAndWriteBack;
    uint8_t Reserved[2];
};
static_assert(sizeof(Raidrex_LogicalDriveInformation) == 8);

struct Raidrex_Controller;

struct Raidrex_Command {
    int CommandType;
    Raidrex_CommandMailbox CommandMailbox;
    uint16_t CommandStatus;
    Raidrex_Controller* Controller;
    // Links the record into the controller's FreeCommands list.
    Raidrex_Command* Next;
    // Only a pointer is kept, so the semaphore has to outlive every use of it. Once a waiter has
    // given up, a late status must not signal through it.
    struct semaphore* Semaphore;
    unsigned int LogicalDriveNumber, BlockNumber, BlockCount, SegmentCount;
    // Untyped, as is KernelCommand below: the compiler checks neither, so the code that finishes a
    // command must go by CommandType before it casts them.
    void* BufferHeader;
    void* KernelCommand;
    // Not in the original record: whether the controller owes a status for it, and whether
    // its waiter gave up on it (the record then waits for the late status before reuse).
    bool InFlight;
    bool Abandoned;
    // The list lies inside the record, so a command needs no further allocation for it: 33
    // segments * 8 bytes = 264 bytes. The controller reads it by bus address, which is one more
    // reason not to reuse a record while a status is still owed.
    Raidrex_ScatterGatherSegment ScatterGatherList[Raidrex_MaxScatterGatherSegments];
};

struct Raidrex_HardwareOps;

// Far too large for a kernel stack: the two status texts alone take 32 KiB. It also contains
// buffers that the controller fills by bus address, so it must not be moved or freed while a
// command is in flight.
struct Raidrex_Controller {
    uint8_t* BaseAddress;
    void* MappedAddress;
    int HardwareType;
    unsigned long IO_Address;
    bool IO_RegionReserved;
    unsigned long PCI_Address;
    uint8_t ControllerNumber;
    // Room for three characters and the terminating zero.
    char ControllerName[4];
    char ModelName[12];
    char FullModelName[18];
    char FirmwareVersion[14];
    uint8_t Bus, Device, Function, IRQ_Channel;
    // Configuration.
    uint8_t Channels, MemorySize, LogicalDriveCount, GeometryTranslationHeads,
        GeometryTranslationSectors, PendingRebuildFlag;
    uint16_t ControllerQueueDepth, DriverQueueDepth, MaxBlocksPerCommand, MaxScatterGatherSegments,
        StripeSize, SegmentSize;
    // Monitoring.
    uint16_t NewEventLogSequenceNumber, OldEventLogSequenceNumber;
    // Each index selects one of the two copies of its buffer below (Enquiry,
    // LogicalDriveInformation, ErrorTable, DeviceState), so only 0 and 1 are valid. Two copies
    // allow a new result to be compared with the one before it.
    unsigned int EnquiryIndex, LogicalDriveInformationIndex, ErrorTableIndex, DeviceStateIndex;
    unsigned int DeviceStateChannel, DeviceStateTarget;
    unsigned long MonitoringCycleCount, SecondaryMonitoringTime, LastProgressReportTime,
        LastCurrentStatusTime;
    bool DualModeMemoryMailboxInterface, SAFTE_EnclosureManagementEnabled, ControllerInitialized,
        MonitoringCommandDeferred, SpinUpReported, EphemeralProgressMessage;
    // RebuildFlagPending and RebuildStatusPending are easily confused with PendingRebuildFlag and
    // PendingRebuildStatus: the former are booleans, the latter hold the byte and the 16-bit
    // status themselves.
    bool NeedLogicalDriveInformation, NeedErrorTableInformation, NeedDeviceStateInformation,
        NeedDeviceInquiryInformation, NeedDeviceSerialNumberInformation, NeedRebuildProgress,
        NeedConsistencyCheckProgress, RebuildFlagPending, RebuildStatusPending;
    // Signed because of the -1, unlike DeviceStateTarget; comparing it with an unsigned value
    // would turn -1 into the largest number.
    int DeviceStateScanTarget; // -1 before the first device of a scan
    // A Linux 2.2 timer fires once, so monitoring goes on only if the timer is added again. It has
    // to be deleted before the controller is freed.
    struct timer_list MonitoringTimer;
    // Command machinery.
    Raidrex_Command* FreeCommands;
    // First and Last bound the ring and Next moves between them, going back to First after Last.
    // The status ring below follows the same scheme with its own position.
    Raidrex_CommandMailbox* FirstCommandMailbox;
    Raidrex_CommandMailbox* LastCommandMailbox;
    Raidrex_CommandMailbox* NextCommandMailbox;
    Raidrex_CommandMailbox* PreviousCommandMailbox1;
    Raidrex_CommandMailbox* PreviousCommandMailbox2;
    Raidrex_StatusMailbox* FirstStatusMailbox;
    Raidrex_StatusMailbox* LastStatusMailbox;
    Raidrex_StatusMailbox* NextStatusMailbox;
    // In Linux 2.2 a wait queue is a plain pointer, and null means that nobody is waiting.
    struct wait_queue* CommandWaitQueue;
    const Raidrex_HardwareOps* Ops;
    // Buffers.
    uint8_t MonitoringPassThrough[Raidrex_PassThroughSize];
    uint8_t Enquiry[2][Raidrex_EnquirySize];
    uint8_t ErrorTable[2][Raidrex_MaxChannels][Raidrex_MaxTargets][4];
    Raidrex_LogicalDriveInformation LogicalDriveInformation[2][Raidrex_MaxLogicalDrives];
    uint8_t LogicalDriveInitialState[Raidrex_MaxLogicalDrives];
    uint8_t DeviceState[2][Raidrex_MaxChannels][Raidrex_MaxTargets][Raidrex_DeviceStateSize];
    uint16_t LastRebuildStatus, PendingRebuildStatus;
    uint8_t EventLogEntry[Raidrex_EventLogEntrySize];
    uint32_t RebuildProgress[3]; // logical drive, drive size in blocks, blocks remaining
    Raidrex_Command Commands[Raidrex_MaxCommands];
    // Configuration reads and the device inquiries (one pass-through block per channel).
    uint8_t Enquiry2[Raidrex_Enquiry2Size];
    uint8_t Config2[Raidrex_Config2Size];
    uint8_t PassThrough[Raidrex_MaxChannels][Raidrex_PassThroughSize];
    uint8_t InquiryStandardData[Raidrex_MaxChannels][Raidrex_MaxTargets][Raidrex_InquirySize];
    uint8_t InquiryUnitSerialNumber[Raidrex_MaxChannels][Raidrex_MaxTargets]
                                   [Raidrex_SerialNumberSize];
    unsigned int DeviceResetCount[Raidrex_MaxChannels][Raidrex_MaxTargets];
    // Block device.
    struct gendisk GenericDiskInfo;
    // This array and the four after it have 256 entries because a Linux 2.2 minor number has 8
    // bits; the kernel looks up block-device sizes and limits by minor within a major.
    struct hd_struct DiskPartitions[256];
    int PartitionSizes[256];
    int BlockSizes[256];
    int MaxSectorsPerRequest[256];
    int MaxSegmentsPerRequest[256];
    int LogicalDriveUsageCount[Raidrex_MaxLogicalDrives];
    bool DirectCommandActive[Raidrex_MaxChannels][Raidrex_MaxTargets]; // a pass-through in flight
    int ControllerUsageCount;
    struct proc_dir_entry* ControllerProcEntry;
    // Status texts.
    char InitialStatusBuffer[16384];
    char CurrentStatusBuffer[16384];
    char UserStatusBuffer[200];
    char ProgressBuffer[200];
    int InitialStatusLength, CurrentStatusLength, UserStatusLength, ProgressBufferLength;
};

// Register access per hardware type.
struct Raidrex_HardwareOps {
    void (*DisableInterrupts)(Raidrex_Controller*);
    void (*EnableInterrupts)(Raidrex_Controller*);
    void (*AcknowledgeStatus)(Raidrex_Controller*); // inbound doorbell 2
    bool (*InitializationInProgress)(Raidrex_Controller*);
    bool (*ErrorStatusPending)(Raidrex_Controller*);
    // Because reading also clears the status, the code and both parameter bytes have to be kept
    // from this one call; Raidrex_ReportErrorStatus takes the same three values.
    uint8_t (*ReadErrorStatus)(Raidrex_Controller*, uint8_t* first,
                               uint8_t* second); // also clears it
    bool (*HardwareMailboxFull)(Raidrex_Controller*);
    void (*WriteHardwareMailbox)(Raidrex_Controller*, const Raidrex_CommandMailbox*);
    void (*HardwareMailboxNewCommand)(Raidrex_Controller*); // inbound doorbell 1
    void (*MemoryMailboxNewCommand)(Raidrex_Controller*);   // inbound doorbell 0x10
    bool (*StatusAvailable)(Raidrex_Controller*);
    uint16_t (*ReadStatus)(Raidrex_Controller*);
    uint8_t (*ReadStatusCommandIdentifier)(Raidrex_Controller*);
    void (*AcknowledgeHardwareMailboxInterrupt)(Raidrex_Controller*); // outbound 1
    void (*AcknowledgeInterrupt)(Raidrex_Controller*); // outbound 3 (types 1, 2), 1 (type 3)
    uint32_t RegisterWindowSize;
    uint32_t HardwareMailboxOffset;
};

// Driver-wide state.
extern Raidrex_Controller* Raidrex_Controllers[Raidrex_MaxControllers];
extern int Raidrex_ControllerCount;
extern int Raidrex_ActiveControllerCount;
extern struct notifier_block Raidrex_NotifierBlock;

// Detection and setup.
int Raidrex_Initialize();
// Has the signature of a kernel notifier callback, so it can be called for events other than a
// shutdown and has to look at Event.
int Raidrex_Finalize(struct notifier_block* Notifier, unsigned long Event, void* Data);
void Raidrex_DetectControllers(int HardwareType);
bool Raidrex_InitializeController(Raidrex_Controller* Controller);
void Raidrex_FinalizeController(Raidrex_Controller* Controller);
void Raidrex_AnnounceDriver(Raidrex_Controller* Controller);
bool Raidrex_Failure(Raidrex_Controller* Controller, const char* ErrorMessage);
bool Raidrex_ReportErrorStatus(Raidrex_Controller* Controller, uint8_t ErrorStatus,
                               uint8_t Parameter0, uint8_t Parameter1);
extern const Raidrex_HardwareOps Raidrex_Type1Ops, Raidrex_Type2Ops, Raidrex_Type3Ops;

// Commands.
void Raidrex_QueueCommand(Raidrex_Command* Command);
bool Raidrex_ExecuteCommand(Raidrex_Command* Command);
// Sleeps until a queued command completes, or gives it up after its budget.
bool Raidrex_WaitForCompletion(Raidrex_Command* Command, struct semaphore* Semaphore);
bool Raidrex_ExecuteType3(Raidrex_Controller* Controller, uint8_t Opcode, void* Buffer);
bool Raidrex_ExecuteType3D(Raidrex_Controller* Controller, uint8_t Opcode, uint8_t Channel,
                           uint8_t Target, void* Buffer);
void Raidrex_WaitForCommand(Raidrex_Controller* Controller);
bool Raidrex_EnableMemoryMailboxInterface(Raidrex_Controller* Controller);
// DeviceIdentifier is the pointer given when the interrupt was requested. PCI interrupt lines can
// be shared, so a call does not prove that this controller raised it.
void Raidrex_InterruptHandler(int IRQ_Channel, void* DeviceIdentifier,
                              struct pt_regs* InterruptRegisters);
void Raidrex_ProcessCompletedCommand(Raidrex_Command* Command);
Raidrex_Command* Raidrex_AllocateCommand(Raidrex_Controller* Controller);
void Raidrex_DeallocateCommand(Raidrex_Command* Command);
// The record freezes the ring positions, so no command may be issued after it: that would move
// them past the saved indexes.
void Raidrex_LeaveReattachRecord(Raidrex_Controller* Controller);

// Block devices.
#define Raidrex_MajorNumber 48
bool Raidrex_RegisterBlockDevice(Raidrex_Controller* Controller);
void Raidrex_UnregisterBlockDevice(Raidrex_Controller* Controller);
void Raidrex_InitializeGenericDiskInfo(struct gendisk* GenericDiskInfo);
bool Raidrex_ProcessRequest(Raidrex_Controller* Controller, bool WaitForCommand);
void Raidrex_ProcessCompletedRequest(Raidrex_Command* Command);
void Raidrex_ReadWriteError(Raidrex_Command* Command);
int Raidrex_Open(struct inode* Inode, struct file* File);
int Raidrex_Release(struct inode* Inode, struct file* File);
int Raidrex_IOCTL(struct inode* Inode, struct file* File, unsigned int Request,
                  unsigned long Argument);
int Raidrex_UserIOCTL(struct inode* Inode, struct file* File, unsigned int Request,
                      unsigned long Argument);
// Takes a kernel pointer and no inode or file, for callers inside the kernel; Raidrex_UserIOCTL
// gets its argument as a number from user space.
int Raidrex_KernelIOCTL(unsigned int Request, void* Argument);

// The raw command records of the control channel. Addresses are 32-bit fields: user and
// kernel memory both lie below 4 GiB.
struct Raidrex_UserCommand {
    uint8_t ControllerNumber;
    uint8_t Reserved1[3];
    uint8_t CommandMailbox[13];
    uint8_t Reserved2[3];
    int32_t DataTransferLength;
    uint32_t DataPointer;
    uint32_t PassThroughPointer;
};
static_assert(sizeof(Raidrex_UserCommand) == 32);
// Holds without hidden padding because the reserved bytes are spelled out: 1 + 3 + 13 + 3 = 20.
static_assert(offsetof(Raidrex_UserCommand, DataTransferLength) == 20);

struct Raidrex_KernelCommand {
    Raidrex_UserCommand Command;
    uint16_t CommandStatus;
    uint16_t Reserved;
    // At offset 40 rather than 36: a function address takes 8 aligned bytes on this machine.
    void (*CompletionFunction)(Raidrex_KernelCommand*);
};
static_assert(offsetof(Raidrex_KernelCommand, CommandStatus) == 32);
void Raidrex_CompleteKernelCommand(Raidrex_Command* Command);
extern struct file_operations Raidrex_FileOperations;

// Configuration.
bool Raidrex_ReadControllerConfiguration(Raidrex_Controller* Controller);
bool Raidrex_ReportControllerConfiguration(Raidrex_Controller* Controller);
bool Raidrex_ReadDeviceConfiguration(Raidrex_Controller* Controller);
bool Raidrex_ReportDeviceConfiguration(Raidrex_Controller* Controller);

// Monitoring and messages.
enum Raidrex_MessageLevel {
    Raidrex_AnnounceLevel = 0,
    Raidrex_InfoLevel = 1,
    Raidrex_NoticeLevel = 2,
    Raidrex_WarningLevel = 3,
    Raidrex_ErrorLevel = 4,
    Raidrex_ProgressLevel = 5,
    Raidrex_CriticalLevel = 6,
    Raidrex_UserCriticalLevel = 7,
};
// The controller stands between the format and its values, hence the 2 and 4 in the attribute. A
// macro call therefore has to name the controller right after the format, even when the text has
// no values to print.
bool Raidrex_Message(int MessageLevel, const char* Format, Raidrex_Controller* Controller, ...)
    __attribute__((format(printf, 2, 4)));
#define Raidrex_Announce(Format, Arguments...)                                                     \
    Raidrex_Message(Raidrex_AnnounceLevel, Format, ##Arguments)
#define Raidrex_Info(Format, Arguments...) Raidrex_Message(Raidrex_InfoLevel, Format, ##Arguments)
#define Raidrex_Notice(Format, Arguments...)                                                       \
    Raidrex_Message(Raidrex_NoticeLevel, Format, ##Arguments)
#define Raidrex_Warning(Format, Arguments...)                                                      \
    Raidrex_Message(Raidrex_WarningLevel, Format, ##Arguments)
#define Raidrex_Error(Format, Arguments...) Raidrex_Message(Raidrex_ErrorLevel, Format, ##Arguments)
#define Raidrex_Progress(Format, Arguments...)                                                     \
    Raidrex_Message(Raidrex_ProgressLevel, Format, ##Arguments)
#define Raidrex_Critical(Format, Arguments...)                                                     \
    Raidrex_Message(Raidrex_CriticalLevel, Format, ##Arguments)
// Runs as a kernel timer, where sleeping is not allowed, so it can queue commands but not wait for
// them. The controller arrives as an unsigned long and has to be cast back.
void Raidrex_MonitoringTimerFunction(unsigned long ControllerData);
// A monitoring command completed; false when the cycle is over and the record is free.
bool Raidrex_ProcessMonitoringCompletion(Raidrex_Command* Command);
// ENQUIRY and rebuild-progress results of commands other than the monitor's.
void Raidrex_EvaluateEnquiry(Raidrex_Controller* Controller, bool Monitoring,
                             uint8_t* CallerResult);
void Raidrex_EvaluateRebuildProgress(Raidrex_Command* Command, bool Monitoring);
void Raidrex_QueueMonitoringCommand(Raidrex_Command* Command);
void Raidrex_ResetMessages();

// /proc status files and user commands.
void Raidrex_CreateProcEntries();
void Raidrex_DestroyProcEntries();
bool Raidrex_ExecuteUserCommand(Raidrex_Controller* Controller, char* UserCommand);
bool Raidrex_ParsePhysicalDrive(Raidrex_Controller* Controller, const char* Text, int* Channel,
                                int* Target);
bool Raidrex_ParseLogicalDrive(Raidrex_Controller* Controller, const char* Text, int* LogicalDrive);
