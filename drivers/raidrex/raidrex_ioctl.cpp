// The control channel: ioctls that management programs send through an O_NONBLOCK open.
#include <cstddef>
#include <cstring>

#include <linux22/mm.h>
#include <linux22/uaccess.h>

#include "raidrex.h"

#define Raidrex_GetControllerCount 0xDAC001
#define Raidrex_GetControllerInfo 0xDAC002
#define Raidrex_ExecuteUserCommand 0xDAC003

// Read by user programs: byte layout fixed.
struct Raidrex_ControllerInfo {
    uint8_t ControllerNumber;
    uint8_t PCI_Bus;
    uint8_t PCI_Device;
    uint8_t PCI_Function;
    uint8_t IRQ_Channel;
    uint8_t Channels;
    uint16_t Reserved;
    uint32_t PCI_Address;
    char ModelName[16];
    char FirmwareVersion[16];
};
// Six single bytes and the 16-bit Reserved make 8, so PCI_Address needs no padding before it; 12 +
// 16 puts FirmwareVersion at 28, and 28 + 16 gives 44. A new or widened field breaks the build
// here instead of silently moving what programs read.
static_assert(sizeof(Raidrex_ControllerInfo) == 44);
static_assert(offsetof(Raidrex_ControllerInfo, PCI_Address) == 8);
static_assert(offsetof(Raidrex_ControllerInfo, FirmwareVersion) == 28);

static Raidrex_Controller* Raidrex_ControllerNumbered(unsigned ControllerNumber);
static void Raidrex_FillControllerInfo(Raidrex_Controller* Controller,
                                       Raidrex_ControllerInfo* Info);

static int Raidrex_ControllerInformation(unsigned long Argument) {
    if (Argument == 0) return -EINVAL;
    // User memory is only ever addressed as bytes: nothing says it is aligned.
    void* UserInfo = reinterpret_cast<void*>(Argument);
    uint8_t ControllerNumber;
    // The structure serves both ways: its first byte selects the controller on entry, and all 44
    // bytes are overwritten on success. Only that byte has to be filled in by the caller.
    if (copy_from_user(&ControllerNumber, UserInfo, 1)) return -EFAULT;
    Raidrex_Controller* Controller = Raidrex_ControllerNumbered(ControllerNumber);
    if (Controller == nullptr) return -ENXIO;
    Raidrex_ControllerInfo Info;
    Raidrex_FillControllerInfo(Controller, &Info);
    // copy_to_user returns the number of bytes it could not copy, so anything but 0 is a failure.
    return copy_to_user(UserInfo, &Info, sizeof(Info)) ? -EFAULT : 0;
}

static Raidrex_Controller* Raidrex_ControllerNumbered(unsigned ControllerNumber) {
    // The cast to unsigned lets one comparison per limit do the work. The count is tested along
    // with the table size, so the index stays inside the table even if the count were larger. An
    // entry may itself be null, which is why callers test the result for null and not the number.
    if (ControllerNumber >= static_cast<unsigned>(Raidrex_ControllerCount) ||
        ControllerNumber >= Raidrex_MaxControllers)
        return nullptr;
    return Raidrex_Controllers[ControllerNumber];
}

static void Raidrex_FillControllerInfo(Raidrex_Controller* Controller,
                                       Raidrex_ControllerInfo* Info) {
    // Clearing the whole record keeps old stack bytes from reaching a user program through
    // Reserved or behind short names. It also supplies the terminating zeros: strncpy copies at
    // most 15 characters and adds no zero when the source is longer.
    memset(Info, 0, sizeof(*Info));
    Info->ControllerNumber = Controller->ControllerNumber;
    Info->PCI_Bus = Controller->Bus;
    Info->PCI_Device = Controller->Device;
    Info->PCI_Function = Controller->Function;
    Info->IRQ_Channel = Controller->IRQ_Channel;
    Info->Channels = Controller->Channels;
    Info->PCI_Address = static_cast<uint32_t>(Controller->PCI_Address);
    strncpy(Info->ModelName, Controller->ModelName, sizeof(Info->ModelName) - 1);
    strncpy(Info->FirmwareVersion, Controller->FirmwareVersion, sizeof(Info->FirmwareVersion) - 1);
}

// What the controller writes for an opcode, so that a short caller buffer cannot be overrun.
static long Raidrex_ControllerDataSize(const uint8_t* Mailbox) {
    switch (Mailbox[0]) {
    case Raidrex_Enquiry:
        return Raidrex_EnquirySize;
    case Raidrex_Enquiry2:
        return Raidrex_Enquiry2Size;
    case Raidrex_ReadConfig2:
        return Raidrex_Config2Size;
    case Raidrex_GetLogicalDriveInformation:
        return sizeof(Raidrex_LogicalDriveInformation) * Raidrex_MaxLogicalDrives;
    case Raidrex_GetDeviceState:
        return Raidrex_DeviceStateSize;
    case Raidrex_GetErrorTable:
        return Raidrex_ErrorTableSize;
    case Raidrex_RebuildProgress:
    case Raidrex_CheckConsistencyProgress:
        // Three 32-bit words, which the monitoring code reads as drive, size and remaining blocks.
        return 12;
    case Raidrex_ReadEventLogEntry:
        return Raidrex_EventLogEntrySize;
    case Raidrex_CancelRebuild:
        return 16;
    case Raidrex_Read:
    case Raidrex_Write:
        // The sector count has 11 bits: byte 2 holds the low eight, the low three bits of byte 3
        // the rest. Bytes 0x10 and 0x01 give 0x110 = 272 sectors, or 139264 bytes; the largest
        // result is 2047 * 512 = 1048064.
        return static_cast<long>((Mailbox[2] | (Mailbox[3] & 0x07) << 8)) * 512;
    }
    // For an opcode that is not listed, 0 leaves the caller's own length as the buffer size.
    return 0;
}

// Argument checks shared by user and kernel commands; the pass-through block's checks too.
static int Raidrex_CheckCommand(Raidrex_Controller* Controller, const Raidrex_UserCommand* Command,
                                const uint8_t* PassThrough) {
    uint8_t Opcode = Command->CommandMailbox[0];
    // Scatter/gather commands carry a list of addresses, and re-pointing the memory mailbox
    // would hand the rings to the caller: neither is for callers.
    if ((Opcode & 0x80) || Opcode == Raidrex_EnableMemoryMailbox) return -EINVAL;
    // No command has opcode 0, and a memory mailbox entry whose first word is zero is an empty
    // one to the controller: that command would never be taken, and every command queued after
    // it would wait behind it for ever.
    if (Opcode == 0) return -EINVAL;
    // From here on only pass-through commands are left, so the block is read for these alone;
    // other commands may hand in a block of zeros.
    if (Opcode != Raidrex_PassThrough) return 0;
    // Direction and sign must agree: 0 moves nothing, 1 goes to the caller with a positive length,
    // 2 goes to the device with a negative one. Direction 3 matches none of the pairs and is
    // refused.
    int Direction = PassThrough[1] & 3;
    int32_t Length = Command->DataTransferLength;
    if (!((Direction == 0 && Length == 0) || (Direction == 1 && Length > 0) ||
          (Direction == 2 && Length < 0)))
        return -EINVAL;
    // The block holds a 20-bit length: bytes 2 and 3 are the low 16 bits, the upper half of byte 8
    // the top four. 70000 is 0x11170, so byte 2 is 0x70, byte 3 is 0x11 and the upper half of byte
    // 8 is 1. It must equal the size of the transfer, because the data buffer is sized from the
    // latter.
    long BlockLength = PassThrough[2] | PassThrough[3] << 8 | (PassThrough[8] >> 4) << 16;
    if (BlockLength != (Length < 0 ? -static_cast<long>(Length) : Length)) return -EINVAL;
    // Raidrex_PassThroughBusy uses this channel as an index without a test of its own, so this
    // check has to come first.
    if ((PassThrough[0] >> 4) >= Controller->Channels) return -EINVAL;
    return 0;
}

static bool* Raidrex_PassThroughBusy(Raidrex_Controller* Controller, const uint8_t* PassThrough) {
    // One flag per device, so that each has at most one pass-through command from these paths at a
    // time. The upper half of byte 0 is the channel and the lower half the target: 0x15 is channel
    // 1, target 5. Callers test and set the flag with interrupts off, otherwise two of them could
    // both find it clear.
    return &Controller->DirectCommandActive[PassThrough[0] >> 4][PassThrough[0] & 0x0F];
}

static int Raidrex_ExecuteUserCommandRecord(unsigned long Argument) {
    if (Argument == 0) return -EINVAL;
    Raidrex_UserCommand UserCommand;
    if (copy_from_user(&UserCommand, reinterpret_cast<void*>(Argument), sizeof(UserCommand)))
        return -EFAULT;
    Raidrex_Controller* Controller = Raidrex_ControllerNumbered(UserCommand.ControllerNumber);
    if (Controller == nullptr) return -ENXIO;
    if (UserCommand.CommandMailbox[0] & 0x80) return -EINVAL;
    bool PassThrough = UserCommand.CommandMailbox[0] == Raidrex_PassThrough;
    uint8_t* Block = nullptr;
    if (PassThrough) {
        // The checks and the controller both work on this kernel copy, so a program that changes
        // its own block meanwhile cannot alter what was checked.
        Block = static_cast<uint8_t*>(kmalloc(Raidrex_PassThroughSize, GFP_KERNEL));
        if (Block == nullptr) return -ENOMEM;
        if (copy_from_user(
                Block,
                reinterpret_cast<void*>(static_cast<uintptr_t>(UserCommand.PassThroughPointer)),
                Raidrex_PassThroughSize)) {
            kfree(Block);
            return -EFAULT;
        }
    }
    static const uint8_t NoBlock[Raidrex_PassThroughSize] = {};
    int Result = Raidrex_CheckCommand(Controller, &UserCommand, PassThrough ? Block : NoBlock);
    long Length = UserCommand.DataTransferLength < 0
                      ? -static_cast<long>(UserCommand.DataTransferLength)
                      : UserCommand.DataTransferLength;
    long BufferSize = Length;
    // The buffer takes the larger of both sizes. An ENQUIRY with a length of 16 still gets
    // Raidrex_EnquirySize bytes for the controller to fill, and only 16 are copied back.
    // Pass-through is left out because its length was already matched against the block.
    if (!PassThrough && Raidrex_ControllerDataSize(UserCommand.CommandMailbox) > BufferSize)
        BufferSize = Raidrex_ControllerDataSize(UserCommand.CommandMailbox);
    uint8_t* Buffer = nullptr;
    if (Result == 0 && BufferSize > 0) {
        Buffer = static_cast<uint8_t*>(kmalloc(static_cast<size_t>(BufferSize), GFP_KERNEL));
        if (Buffer == nullptr)
            Result = -ENOMEM;
        else
            memset(Buffer, 0, static_cast<size_t>(BufferSize));
    }
    void* UserData = reinterpret_cast<void*>(static_cast<uintptr_t>(UserCommand.DataPointer));
    if (Result == 0 && UserCommand.DataTransferLength < 0 &&
        copy_from_user(Buffer, UserData, Length))
        Result = -EFAULT;
    if (Result != 0) {
        // Either pointer may still be null here, which kfree accepts. No record and no busy flag
        // has been taken yet, so the two buffers are all there is to give back.
        kfree(Buffer);
        kfree(Block);
        return Result;
    }
    unsigned long ProcessorFlags;
    save_flags(ProcessorFlags);
    cli();
    Raidrex_Command* Command;
    // Both loops test again after every wait, because another waiter may have taken the record or
    // the device first. Interrupts stay off from the successful test to the claim, so nothing can
    // come in between.
    while ((Command = Raidrex_AllocateCommand(Controller)) == nullptr)
        Raidrex_WaitForCommand(Controller);
    if (PassThrough) {
        while (*Raidrex_PassThroughBusy(Controller, Block))
            Raidrex_WaitForCommand(Controller);
        *Raidrex_PassThroughBusy(Controller, Block) = true;
    }
    restore_flags(ProcessorFlags);
    Command->CommandType = Raidrex_ImmediateCommand;
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    // All 13 bytes are the caller's at first; then Words[2], bytes 8 to 11, is replaced with a bus
    // address. Byte 12 stays as the caller set it.
    memcpy(Command->CommandMailbox.Bytes, UserCommand.CommandMailbox, 13);
    // The controller's DMA goes only to buffers of the driver, never to the caller's bytes.
    Command->CommandMailbox.Words[2] = Buffer != nullptr ? virt_to_bus(Buffer) : 0;
    // Pass-through adds one level: the mailbox points at the block, and bytes 4 to 7 of the block
    // point at the data.
    if (PassThrough) {
        uint32_t DataBus = Buffer != nullptr ? virt_to_bus(Buffer) : 0;
        memcpy(Block + 4, &DataBus, 4);
        Command->CommandMailbox.Words[2] = virt_to_bus(Block);
    }
    Raidrex_ExecuteCommand(Command);
    uint16_t Status = Command->CommandStatus;
    save_flags(ProcessorFlags);
    cli();
    if (!Command->Abandoned) Raidrex_DeallocateCommand(Command);
    if (PassThrough) *Raidrex_PassThroughBusy(Controller, Block) = false;
    // Sleepers for a free record and sleepers for a busy device share this queue, so the wake-up
    // comes after both have been released.
    wake_up(&Controller->CommandWaitQueue);
    restore_flags(ProcessorFlags);
    // A status is 16 bits wide and never negative, so the caller can tell it from the negative
    // error codes. Data goes back only after normal completion, but the pass-through block is
    // returned whatever the status was.
    Result = Status;
    if (Status == Raidrex_NormalCompletion && UserCommand.DataTransferLength > 0 &&
        copy_to_user(UserData, Buffer, static_cast<unsigned long>(Length)))
        Result = -EFAULT;
    if (PassThrough && copy_to_user(reinterpret_cast<void*>(
                                        static_cast<uintptr_t>(UserCommand.PassThroughPointer)),
                                    Block, Raidrex_PassThroughSize))
        Result = -EFAULT;
    kfree(Buffer);
    kfree(Block);
    return Result;
}

int Raidrex_UserIOCTL(struct inode*, struct file*, unsigned int Request, unsigned long Argument) {
    // Tested before the request is even looked at, so the controller count needs the capability
    // too.
    if (!capable(CAP_SYS_ADMIN)) return -EACCES;
    switch (Request) {
    case Raidrex_GetControllerCount:
        return Raidrex_ControllerCount;
    case Raidrex_GetControllerInfo:
        return Raidrex_ControllerInformation(Argument);
    case Raidrex_ExecuteUserCommand:
        return Raidrex_ExecuteUserCommandRecord(Argument);
    }
    return -EINVAL;
}

static int Raidrex_QueueKernelCommand(Raidrex_KernelCommand* KernelCommand) {
    if (KernelCommand == nullptr) return -EINVAL;
    Raidrex_UserCommand* UserCommand = &KernelCommand->Command;
    Raidrex_Controller* Controller = Raidrex_ControllerNumbered(UserCommand->ControllerNumber);
    if (Controller == nullptr) return -ENXIO;
    bool PassThrough = UserCommand->CommandMailbox[0] == Raidrex_PassThrough;
    auto* Block = static_cast<uint8_t*>(bus_to_virt(UserCommand->PassThroughPointer));
    if (PassThrough && Block == nullptr) return -EINVAL;
    static const uint8_t NoBlock[Raidrex_PassThroughSize] = {};
    if (int Result = Raidrex_CheckCommand(Controller, UserCommand, PassThrough ? Block : NoBlock))
        return Result;
    int32_t Length = UserCommand->DataTransferLength;
    auto* Buffer = static_cast<uint8_t*>(bus_to_virt(UserCommand->DataPointer));
    if (Length != 0 && Buffer == nullptr) return -EINVAL;
    if (Length > 0) memset(Buffer, 0, static_cast<size_t>(Length));
    unsigned long ProcessorFlags;
    save_flags(ProcessorFlags);
    cli();
    // This path returns -EBUSY where the user path sleeps. The device is tested before a record is
    // allocated, so that neither refusal has anything to undo, and interrupts stay off until the
    // command is queued.
    if (PassThrough && *Raidrex_PassThroughBusy(Controller, Block)) {
        restore_flags(ProcessorFlags);
        return -EBUSY;
    }
    Raidrex_Command* Command = Raidrex_AllocateCommand(Controller);
    if (Command == nullptr) {
        restore_flags(ProcessorFlags);
        return -EBUSY;
    }
    if (PassThrough) *Raidrex_PassThroughBusy(Controller, Block) = true;
    Command->CommandType = Raidrex_QueuedCommand;
    // The link that Raidrex_CompleteKernelCommand follows back to the caller. The request
    // therefore has to stay valid until its completion function is called.
    Command->KernelCommand = KernelCommand;
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    memcpy(Command->CommandMailbox.Bytes, UserCommand->CommandMailbox, 13);
    Command->CommandMailbox.Words[2] = Buffer != nullptr ? virt_to_bus(Buffer) : 0;
    if (PassThrough) {
        uint32_t DataBus = Buffer != nullptr ? virt_to_bus(Buffer) : 0;
        memcpy(Block + 4, &DataBus, 4);
        Command->CommandMailbox.Words[2] = virt_to_bus(Block);
    }
    Raidrex_QueueCommand(Command);
    restore_flags(ProcessorFlags);
    return 0;
}

void Raidrex_CompleteKernelCommand(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    auto* KernelCommand = static_cast<Raidrex_KernelCommand*>(Command->KernelCommand);
    // The status moves to the request while the record is still owned; after
    // Raidrex_DeallocateCommand another command may use it.
    KernelCommand->CommandStatus = Command->CommandStatus;
    Command->KernelCommand = nullptr;
    if (Command->CommandMailbox.Bytes[0] == Raidrex_PassThrough) {
        // The mailbox still holds the bus address of the block, and this leads back to the device
        // whose busy flag has to be cleared.
        auto* Block = static_cast<uint8_t*>(bus_to_virt(Command->CommandMailbox.Words[2]));
        if (Block != nullptr) *Raidrex_PassThroughBusy(Controller, Block) = false;
    }
    Raidrex_DeallocateCommand(Command);
    wake_up(&Controller->CommandWaitQueue);
    // Called last: the record and the device are free again, so the function may queue a new
    // command at once. The request is not touched afterwards, so it may also be released there.
    KernelCommand->CompletionFunction(KernelCommand);
}

int Raidrex_KernelIOCTL(unsigned int Request, void* Argument) {
    switch (Request) {
    case Raidrex_GetControllerCount:
        return Raidrex_ControllerCount;
    case Raidrex_GetControllerInfo: {
        if (Argument == nullptr) return -EINVAL;
        auto* Info = static_cast<Raidrex_ControllerInfo*>(Argument);
        // The number is read before the same record is cleared and filled, because input and
        // output share it.
        Raidrex_Controller* Controller = Raidrex_ControllerNumbered(Info->ControllerNumber);
        if (Controller == nullptr) return -ENXIO;
        Raidrex_FillControllerInfo(Controller, Info);
        return 0;
    }
    case Raidrex_ExecuteUserCommand:
        return Raidrex_QueueKernelCommand(static_cast<Raidrex_KernelCommand*>(Argument));
    }
    return -EINVAL;
}
