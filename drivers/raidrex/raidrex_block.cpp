// Logical drives as partitionable block devices: registration, the request queue, read and
// write completion with the buffer-by-buffer retry, open, release and the disk ioctls.
#include <cstring>

#include <linux22/mm.h>
#include <linux22/module.h>
#include <linux22/uaccess.h>

#include "raidrex.h"

// Turns block-layer requests into controller commands and finishes them when their statuses
// arrive. A request function takes requests off its controller's queue, builds a mailbox for one
// segment or a scatter/gather list, and queues it. Completion ends the buffers, or resubmits a
// chain with a data error one buffer at a time, then frees the record. Registration hands the
// kernel pointers into the controller structure, so unregistering must come before that structure
// goes away. Open, release and the ioctls share its usage counts and partition tables. Request and
// record handling expects interrupts off, because the interrupt handler works on the same lists.
#define Raidrex_LogicalDriveOf(Minor) ((Minor) >> 3)
// The low three bits of a minor are the partition and the rest is the drive: minor 19 is drive 2,
// partition 3. Partition 0 stands for the whole drive.
#define Raidrex_PartitionOf(Minor) ((Minor)&7)

// Drains the controller's queue. The first call may sleep for a free record; after one command has
// been queued the rest go out without waiting, since the interrupt handler resumes the queue when
// records come free.
static void Raidrex_RequestFunction(int ControllerNumber) {
    Raidrex_Controller* Controller = Raidrex_Controllers[ControllerNumber];
    if (Controller == nullptr) return;
    bool WaitForCommand = true;
    while (Raidrex_ProcessRequest(Controller, WaitForCommand))
        WaitForCommand = false;
}
// The kernel calls a request function without arguments, so each controller number needs an entry
// point of its own that supplies it.
static void Raidrex_RequestFunction0() {
    Raidrex_RequestFunction(0);
}
static void Raidrex_RequestFunction1() {
    Raidrex_RequestFunction(1);
}
static void Raidrex_RequestFunction2() {
    Raidrex_RequestFunction(2);
}
static void Raidrex_RequestFunction3() {
    Raidrex_RequestFunction(3);
}
static void Raidrex_RequestFunction4() {
    Raidrex_RequestFunction(4);
}
static void Raidrex_RequestFunction5() {
    Raidrex_RequestFunction(5);
}
static void Raidrex_RequestFunction6() {
    Raidrex_RequestFunction(6);
}
static void Raidrex_RequestFunction7() {
    Raidrex_RequestFunction(7);
}
// Indexed by controller number. Raidrex_UnregisterBlockDevice also compares against this table to
// tell whether the major number is ours.
static void (*const RequestFunctions[Raidrex_MaxControllers])() = {
    Raidrex_RequestFunction0, Raidrex_RequestFunction1, Raidrex_RequestFunction2,
    Raidrex_RequestFunction3, Raidrex_RequestFunction4, Raidrex_RequestFunction5,
    Raidrex_RequestFunction6, Raidrex_RequestFunction7};

// Reads and writes go through the kernel's buffer cache and come back to this driver as requests
// on the queue; ioctl, open and release are handled here.
struct file_operations Raidrex_FileOperations = {block_read,   block_write,     Raidrex_IOCTL,
                                                 Raidrex_Open, Raidrex_Release, block_fsync};

// Claims one major number per controller and publishes its tables. When the claim fails, nothing
// else has been set, and a later unregister sees a foreign request function and leaves the entry
// alone.
bool Raidrex_RegisterBlockDevice(Raidrex_Controller* Controller) {
    int MajorNumber = Raidrex_MajorNumber + Controller->ControllerNumber;
    if (register_blkdev(MajorNumber, "rd", &Raidrex_FileOperations) < 0) {
        Raidrex_Error("UNABLE TO ACQUIRE MAJOR NUMBER %d - DETACHING\n", Controller, MajorNumber);
        return false;
    }
    blk_dev[MajorNumber].request_fn = RequestFunctions[Controller->ControllerNumber];
    // One entry for each of the 256 minors of the major. The kernel keeps the array pointers set
    // below, so later changes to an entry, such as the block size reset on a partition reread,
    // take effect without registering again.
    for (int Minor = 0; Minor < 256; Minor++) {
        Controller->BlockSizes[Minor] = 1024;
        Controller->MaxSectorsPerRequest[Minor] = Controller->MaxBlocksPerCommand;
        Controller->MaxSegmentsPerRequest[Minor] = Controller->MaxScatterGatherSegments;
    }
    blksize_size[MajorNumber] = Controller->BlockSizes;
    max_sectors[MajorNumber] = Controller->MaxSectorsPerRequest;
    max_segments[MajorNumber] = Controller->MaxSegmentsPerRequest;
    // Starting value for the read-ahead; BLKRASET can change it later, up to 256.
    read_ahead[MajorNumber] = 128;
    struct gendisk* Disk = &Controller->GenericDiskInfo;
    Disk->major = MajorNumber;
    Disk->major_name = "rd";
    // A shift of 3 and eight entries per drive must agree with Raidrex_LogicalDriveOf and
    // Raidrex_PartitionOf, otherwise the kernel's partition code and this driver would index the
    // tables differently.
    Disk->minor_shift = 3;
    Disk->max_p = 8;
    Disk->max_nr = Raidrex_MaxLogicalDrives;
    Disk->init = Raidrex_InitializeGenericDiskInfo;
    Disk->part = Controller->DiskPartitions;
    Disk->sizes = Controller->PartitionSizes;
    Disk->nr_real = Controller->LogicalDriveCount;
    // Raidrex_InitializeGenericDiskInfo gets just the gendisk and finds its controller through
    // this pointer.
    Disk->real_devices = Controller;
    Disk->next = nullptr;
    // The same array serves as the gendisk's sizes, so what the partition code stores there is
    // also the limit the block layer checks.
    blk_size[MajorNumber] = Controller->PartitionSizes;
    // Walking the address of the link rather than the node lets an empty list and a filled one be
    // handled alike: the disk is stored wherever the null was found.
    struct gendisk** Tail = &gendisk_head;
    while (*Tail != nullptr)
        Tail = &(*Tail)->next;
    *Tail = Disk;
    return true;
}

// Undoes the registration: gives back the major, clears the kernel's table entries and unlinks the
// gendisk. Those tables point into the controller structure, so a leftover entry would dangle once
// it is freed.
void Raidrex_UnregisterBlockDevice(Raidrex_Controller* Controller) {
    int MajorNumber = Raidrex_MajorNumber + Controller->ControllerNumber;
    // A request function other than ours means this controller's registration did not succeed, so
    // there is nothing to undo and another driver's entries must stay untouched.
    if (blk_dev[MajorNumber].request_fn != RequestFunctions[Controller->ControllerNumber]) return;
    unregister_blkdev(MajorNumber, "rd");
    blk_dev[MajorNumber].request_fn = nullptr;
    blk_size[MajorNumber] = nullptr;
    blksize_size[MajorNumber] = nullptr;
    max_sectors[MajorNumber] = nullptr;
    max_segments[MajorNumber] = nullptr;
    read_ahead[MajorNumber] = 0;
    // Link is the address of the pointer leading to the current disk, so removing the head needs
    // no special case. Disks of other drivers are stepped over.
    for (struct gendisk** Link = &gendisk_head; *Link != nullptr; Link = &(*Link)->next)
        if (*Link == &Controller->GenericDiskInfo) {
            *Link = Controller->GenericDiskInfo.next;
            break;
        }
}

// Fills in the whole-drive entry, partition 0, of each logical drive; the other seven are left to
// the kernel's partition scan. It also runs again from open when a drive has come online since the
// start.
void Raidrex_InitializeGenericDiskInfo(struct gendisk* GenericDiskInfo) {
    auto* Controller = static_cast<Raidrex_Controller*>(GenericDiskInfo->real_devices);
    const Raidrex_LogicalDriveInformation* Information =
        Controller->LogicalDriveInformation[Controller->LogicalDriveInformationIndex];
    for (int Drive = 0; Drive < Controller->LogicalDriveCount; Drive++) {
        // DiskPartitions counts 512-byte sectors and PartitionSizes counts 1 KB blocks, hence the
        // shift by one. Drive 2 with 2097152 sectors gets entry 16 set to 2097152 and 1048576.
        Controller->DiskPartitions[Drive << 3].nr_sects = Information[Drive].LogicalDriveSize;
        Controller->PartitionSizes[Drive << 3] =
            static_cast<int>(Information[Drive].LogicalDriveSize >> 1);
    }
}

// Writes the opcode, the count and drive pair and the start block. BlockCount, BlockNumber and
// LogicalDriveNumber must be set in the record first, and the data address is left to the caller.
static void Raidrex_SetReadWriteFields(Raidrex_Command* Command, uint8_t Opcode) {
    Raidrex_CommandMailbox* Mailbox = &Command->CommandMailbox;
    Mailbox->Bytes[0] = Opcode;
    // The count takes the low 11 bits, so at most 2047 blocks, and the drive the upper 5. Eight
    // blocks on drive 2 give 8 + (2 << 11) = 4104, or 0x1008.
    uint16_t CountAndDrive = static_cast<uint16_t>((Command->BlockCount & 0x7FF) |
                                                   (Command->LogicalDriveNumber & 0x1F) << 11);
    memcpy(&Mailbox->Bytes[2], &CountAndDrive, 2);
    Mailbox->Words[1] = Command->BlockNumber;
}

// Moves one request from the queue into a command record and sends it. False means the queue is
// empty, or no record was free and the caller may not sleep; the request then stays queued.
// Interrupt context must pass false for WaitForCommand.
bool Raidrex_ProcessRequest(Raidrex_Controller* Controller, bool WaitForCommand) {
    struct blk_dev_struct* Queue = &blk_dev[Raidrex_MajorNumber + Controller->ControllerNumber];
    struct request* Request;
    Raidrex_Command* Command;
    for (;;) {
        // Read again on each pass: while we slept in Raidrex_WaitForCommand, another caller may
        // have taken this request or the record that came free.
        Request = Queue->current_request;
        if (Request == nullptr || Request->rq_status == RQ_INACTIVE) return false;
        Command = Raidrex_AllocateCommand(Controller);
        if (Command != nullptr) break;
        if (!WaitForCommand) return false;
        Raidrex_WaitForCommand(Controller);
    }
    // Records are reused, so bytes of the previous command have to be cleared before the new
    // fields go in.
    memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
    Command->CommandStatus = 0;
    Command->CommandType = Request->cmd == WRITE ? Raidrex_WriteCommand : Raidrex_ReadCommand;
    // The semaphore, buffer chain and counts move into the record because the request slot is
    // given back long before the command completes.
    Command->Semaphore = Request->sem;
    unsigned Minor = MINOR(Request->rq_dev);
    Command->LogicalDriveNumber = Raidrex_LogicalDriveOf(Minor) & 0x1F;
    // The request's sector is relative to its partition, while the controller wants the block
    // within the logical drive. Sector 100 of a partition starting at 63 becomes block 163.
    Command->BlockNumber =
        static_cast<unsigned>(Request->sector + Controller->DiskPartitions[Minor].start_sect);
    Command->BlockCount = static_cast<unsigned>(Request->nr_sectors);
    Command->SegmentCount = static_cast<unsigned>(Request->nr_segments);
    Command->BufferHeader = Request->bh;
    char* RequestBuffer = Request->buffer;
    // From here the slot can be handed out again, so whatever the command needs has been copied
    // out above. The queue head must move on before the waiters are woken.
    Request->rq_status = RQ_INACTIVE;
    Queue->current_request = Request->next;
    wake_up(&wait_for_request);
    bool Write = Command->CommandType == Raidrex_WriteCommand;
    // One segment means the data is contiguous, so the mailbox can point straight at it; more
    // segments need the list and the scatter/gather opcodes.
    if (Command->SegmentCount == 1) {
        Raidrex_SetReadWriteFields(Command, Write ? Raidrex_Write : Raidrex_Read);
        Command->CommandMailbox.Words[2] = virt_to_bus(RequestBuffer);
    } else {
        Raidrex_SetReadWriteFields(Command, Write ? Raidrex_WriteWithScatterGather
                                                  : Raidrex_ReadWithScatterGather);
        Command->CommandMailbox.Words[2] = virt_to_bus(Command->ScatterGatherList);
        // The segment count uses the low six bits of byte 12, so it can't exceed 63; the upper two
        // bits are kept as they are.
        Command->CommandMailbox.Bytes[12] = static_cast<uint8_t>(
            (Command->CommandMailbox.Bytes[12] & 0xC0) | (Command->SegmentCount & 0x3F));
        unsigned SegmentNumber = 0;
        char* LastDataEnd = nullptr;
        for (auto* Buffer = static_cast<buffer_head*>(Command->BufferHeader); Buffer != nullptr;
             Buffer = Buffer->b_reqnext) {
            // A buffer that starts where the last one ended extends the current segment. Two
            // 1024-byte buffers at 0x1000 and 0x1400 become one segment of 2048 bytes. LastDataEnd
            // starts as null so that the first buffer opens segment 0.
            if (Buffer->b_data == LastDataEnd) {
                Command->ScatterGatherList[SegmentNumber - 1].SegmentByteCount +=
                    static_cast<uint32_t>(Buffer->b_size);
            } else {
                // Checked before the entry is written, because a longer chain would run past the
                // list the record has room for.
                if (SegmentNumber >= Controller->MaxScatterGatherSegments)
                    panic("Raidrex: Scatter/Gather Segment Overflow\n");
                Command->ScatterGatherList[SegmentNumber].SegmentDataPointer =
                    virt_to_bus(Buffer->b_data);
                Command->ScatterGatherList[SegmentNumber].SegmentByteCount =
                    static_cast<uint32_t>(Buffer->b_size);
                SegmentNumber++;
            }
            LastDataEnd = Buffer->b_data + Buffer->b_size;
        }
        // The mailbox already carries the block layer's segment count. If our merging came to
        // another number, the controller would read too few or too many entries, so the driver
        // stops the machine rather than move the wrong memory.
        if (SegmentNumber != Command->SegmentCount)
            panic("Raidrex: SegmentNumber != SegmentCount\n");
    }
    Raidrex_QueueCommand(Command);
    return true;
}

// Logs a failed command from the record's current fields. For a retry these describe a single
// buffer, so the message narrows the fault to that buffer's blocks; before a retry they cover the
// whole request.
void Raidrex_ReadWriteError(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    const char* Operation = "UNKNOWN";
    if (Command->CommandType == Raidrex_ReadCommand ||
        Command->CommandType == Raidrex_ReadRetryCommand)
        Operation = "READ";
    else if (Command->CommandType == Raidrex_WriteCommand ||
             Command->CommandType == Raidrex_WriteRetryCommand)
        Operation = "WRITE";
    switch (Command->CommandStatus) {
    case 0x0001:
        Raidrex_Error("Irrecoverable Data Error on %s:\n", Controller, Operation);
        break;
    case 0x0002:
        Raidrex_Error("Logical Drive Nonexistent or Offline on %s:\n", Controller, Operation);
        break;
    case 0x0105:
        Raidrex_Error("Attempt to Access Beyond End of Logical Drive on %s:\n", Controller,
                      Operation);
        break;
    case 0x010C:
        Raidrex_Error("Bad Data Encountered on %s:\n", Controller, Operation);
        break;
    default:
        Raidrex_Error("Unexpected Error Status %04X on %s:\n", Controller, Command->CommandStatus,
                      Operation);
        break;
    }
    // The range is inclusive: block 163 with a count of 8 is shown as 163..170.
    Raidrex_Error("  /dev/rd/c%dd%d:   absolute blocks %d..%d\n", Controller,
                  Controller->ControllerNumber, Command->LogicalDriveNumber, Command->BlockNumber,
                  Command->BlockNumber + Command->BlockCount - 1);
    auto* Buffer = static_cast<buffer_head*>(Command->BufferHeader);
    // The second line gives the position within the partition, and is left out for the whole
    // drive, where it would add nothing.
    if (Buffer != nullptr && Raidrex_PartitionOf(MINOR(Buffer->b_dev)) != 0)
        Raidrex_Error("  /dev/rd/c%dd%dp%d: relative blocks %d..%d\n", Controller,
                      Controller->ControllerNumber, Command->LogicalDriveNumber,
                      Raidrex_PartitionOf(MINOR(Buffer->b_dev)),
                      static_cast<int>(Buffer->b_rsector),
                      static_cast<int>(Buffer->b_rsector + Command->BlockCount - 1));
}

// Ends a whole chain with one result. The next pointer is read first and the link cleared, because
// once b_end_io has run the buffer belongs to others, who may put it in a new request.
static void Raidrex_EndBuffers(buffer_head* Buffer, int Uptodate) {
    while (Buffer != nullptr) {
        buffer_head* Next = Buffer->b_reqnext;
        Buffer->b_reqnext = nullptr;
        Buffer->b_end_io(Buffer, Uptodate);
        Buffer = Next;
    }
}

// Wakes the request's waiter, if it has one. The pointer is cleared before the wake-up, so the
// record no longer refers to a semaphore whose owner may already be gone.
static void Raidrex_ReleaseRequestSemaphore(Raidrex_Command* Command) {
    if (Command->Semaphore == nullptr) return;
    struct semaphore* Semaphore = Command->Semaphore;
    Command->Semaphore = nullptr;
    up(Semaphore);
}

// Points the record at the first buffer of its chain alone.
static void Raidrex_SetSingleBuffer(Raidrex_Command* Command) {
    auto* Buffer = static_cast<buffer_head*>(Command->BufferHeader);
    // b_size is in bytes and the command counts 512-byte blocks, so a 1024-byte buffer gives 2.
    Command->BlockCount = static_cast<unsigned>(Buffer->b_size >> 9);
    // CommandType must already be one of the retry types: whatever isn't Raidrex_ReadRetryCommand
    // is sent as a write. The plain opcodes are used, since one buffer needs no list.
    Raidrex_SetReadWriteFields(
        Command, Command->CommandType == Raidrex_ReadRetryCommand ? Raidrex_Read : Raidrex_Write);
    // Removes the segment count that the first, scatter/gather attempt left in the mailbox.
    Command->CommandMailbox.Bytes[12] &= 0xC0;
    Command->CommandMailbox.Words[2] = virt_to_bus(Buffer->b_data);
}

// Completion of read and write commands; true when the record is queued again.
static bool Raidrex_CompleteReadWrite(Raidrex_Command* Command) {
    Raidrex_Controller* Controller = Command->Controller;
    uint16_t Status = Command->CommandStatus;
    auto* Buffer = static_cast<buffer_head*>(Command->BufferHeader);
    if (Command->CommandType == Raidrex_ReadCommand ||
        Command->CommandType == Raidrex_WriteCommand) {
        // The whole transfer succeeded, so the chain is ended at once and the record is ready to
        // be released by the caller.
        if (Status == Raidrex_NormalCompletion) {
            Raidrex_EndBuffers(Buffer, 1);
            Raidrex_ReleaseRequestSemaphore(Command);
            add_blkdev_randomness(Raidrex_MajorNumber + Controller->ControllerNumber);
            return false;
        }
        // For these two data errors the chain is sent again buffer by buffer, so that one bad spot
        // doesn't fail its neighbours. A lone buffer is not retried, as there is nothing left to
        // split.
        if ((Status == 0x0001 || Status == 0x010C) && Buffer != nullptr &&
            Buffer->b_reqnext != nullptr) {
            // The type changes before Raidrex_SetSingleBuffer runs, which picks the opcode from
            // it. It also brings the next status for this record to the retry path below.
            Command->CommandType = Command->CommandType == Raidrex_ReadCommand
                                       ? Raidrex_ReadRetryCommand
                                       : Raidrex_WriteRetryCommand;
            Raidrex_SetSingleBuffer(Command);
            Raidrex_QueueCommand(Command);
            return true;
        }
        // Status 0x0002 still fails the buffers but is not logged.
        if (Status != 0x0002) Raidrex_ReadWriteError(Command);
        Raidrex_EndBuffers(Buffer, 0);
        Raidrex_ReleaseRequestSemaphore(Command);
        return false;
    }
    // One buffer of a retried chain.
    buffer_head* Next = Buffer->b_reqnext;
    // Unlinked before it is ended, since its owner may reuse it at once; Next already holds the
    // rest of the chain.
    Buffer->b_reqnext = nullptr;
    if (Status != Raidrex_NormalCompletion && Status != 0x0002) Raidrex_ReadWriteError(Command);
    // Each buffer of the chain gets its own result, and a failed one doesn't stop the others from
    // being tried.
    Buffer->b_end_io(Buffer, Status == Raidrex_NormalCompletion);
    // The semaphore belongs to the whole request, so it is released after the last buffer and not
    // after each one.
    if (Next == nullptr) {
        Raidrex_ReleaseRequestSemaphore(Command);
        return false;
    }
    Command->BlockNumber += static_cast<unsigned>(Buffer->b_size >> 9);
    Command->BufferHeader = Next;
    Raidrex_SetSingleBuffer(Command);
    Raidrex_QueueCommand(Command);
    return true;
}

// Ends a read or write and decides what happens to its record. When Raidrex_CompleteReadWrite
// returns true the record is in flight again and must not be freed here.
void Raidrex_ProcessCompletedRequest(Raidrex_Command* Command) {
    if (Raidrex_CompleteReadWrite(Command)) return;
    Raidrex_Controller* Controller = Command->Controller;
    // Monitoring was put off earlier, so it takes over this record directly. If the record went
    // back to the list first, waiting requests could use it up again.
    if (Controller->MonitoringCommandDeferred) {
        Controller->MonitoringCommandDeferred = false;
        Raidrex_QueueMonitoringCommand(Command);
        return;
    }
    Raidrex_DeallocateCommand(Command);
    wake_up(&Controller->CommandWaitQueue);
}

// The controller and logical drive a device names, or none.
static Raidrex_Controller* Raidrex_ControllerOfDevice(kdev_t Device) {
    unsigned Major = MAJOR(Device);
    // Tested before the subtraction, because the major is unsigned and a smaller one would wrap.
    if (Major < Raidrex_MajorNumber) return nullptr;
    int ControllerNumber = static_cast<int>(Major - Raidrex_MajorNumber);
    if (ControllerNumber >= Raidrex_ControllerCount || ControllerNumber >= Raidrex_MaxControllers)
        return nullptr;
    Raidrex_Controller* Controller = Raidrex_Controllers[ControllerNumber];
    if (Controller == nullptr) return nullptr;
    int Drive = Raidrex_LogicalDriveOf(MINOR(Device));
    if (Drive >= Controller->LogicalDriveCount) return nullptr;
    // State 0xFF in the current drive table makes the device count as absent, so open and the
    // ioctls answer -ENXIO for it.
    if (Controller->LogicalDriveInformation[Controller->LogicalDriveInformationIndex][Drive]
            .LogicalDriveState == 0xFF)
        return nullptr;
    return Controller;
}

// A non-blocking open of one of the first eight minors of the first controller is a control
// channel. It isn't tied to a drive, so it works even when drive 0 is missing or offline.
static bool Raidrex_ControlChannel(struct inode* Inode, struct file* File) {
    return MAJOR(Inode->i_rdev) == Raidrex_MajorNumber && MINOR(Inode->i_rdev) < 8 &&
           (File->f_flags & O_NONBLOCK);
}

// A control channel open raises just the module count. A drive open also raises the controller and
// drive counts, after every check has passed, so a failed open has nothing to give back.
int Raidrex_Open(struct inode* Inode, struct file* File) {
    if (Raidrex_ControlChannel(Inode, File)) {
        MOD_INC_USE_COUNT;
        return 0;
    }
    Raidrex_Controller* Controller = Raidrex_ControllerOfDevice(Inode->i_rdev);
    if (Controller == nullptr) return -ENXIO;
    unsigned Minor = MINOR(Inode->i_rdev);
    int Drive = Raidrex_LogicalDriveOf(Minor);
    if (Controller->LogicalDriveInitialState[Drive] == 0xFF) {
        // Offline at start and there now: its size and partitions are new to the kernel.
        Controller->LogicalDriveInitialState[Drive] = 3;
        Raidrex_InitializeGenericDiskInfo(&Controller->GenericDiskInfo);
        resetup_one_dev(&Controller->GenericDiskInfo, Drive);
    }
    // A partition of size zero doesn't exist. The test has to follow the set-up above, which may
    // have just given this minor its size.
    if (Controller->PartitionSizes[Minor] == 0) return -ENXIO;
    Controller->ControllerUsageCount++;
    Controller->LogicalDriveUsageCount[Drive]++;
    MOD_INC_USE_COUNT;
    return 0;
}

// Writes back the device's dirty buffers before dropping the usage counts, so the drive still
// counts as in use while that I/O runs.
int Raidrex_Release(struct inode* Inode, struct file* File) {
    if (!Raidrex_ControlChannel(Inode, File)) {
        // Unsigned on purpose: a major below ours wraps to a huge number and fails the range test
        // that follows.
        unsigned Number = MAJOR(Inode->i_rdev) - Raidrex_MajorNumber;
        Raidrex_Controller* Controller =
            Number < Raidrex_MaxControllers ? Raidrex_Controllers[Number] : nullptr;
        fsync_dev(Inode->i_rdev);
        if (Controller != nullptr) {
            Controller->LogicalDriveUsageCount[Raidrex_LogicalDriveOf(MINOR(Inode->i_rdev))]--;
            Controller->ControllerUsageCount--;
        }
    }
    MOD_DEC_USE_COUNT;
    return 0;
}

// Copies a 32-bit result to the caller's address. copy_to_user returns the number of bytes it
// could not copy, so a nonzero value becomes -EFAULT.
static int Raidrex_StoreUser32(unsigned long Argument, uint32_t Value) {
    return copy_to_user(reinterpret_cast<void*>(Argument), &Value, sizeof(Value)) ? -EFAULT : 0;
}

// Forgets a drive's partitions and has the kernel scan them again. One open is expected, the
// caller's own; a second user could be holding a partition that is about to move, hence -EBUSY.
static int Raidrex_RereadPartitions(Raidrex_Controller* Controller, int Drive) {
    if (Controller->LogicalDriveUsageCount[Drive] > 1) return -EBUSY;
    for (int Partition = 0; Partition < 8; Partition++) {
        int Minor = (Drive << 3) + Partition;
        if (Controller->DiskPartitions[Minor].nr_sects == 0) continue;
        kdev_t Device = MKDEV(Raidrex_MajorNumber + Controller->ControllerNumber, Minor);
        // Dirty data is written first and the cached inodes and buffers dropped after, while the
        // old partition entry still maps the device to the right blocks.
        sync_dev(Device);
        invalidate_inodes(Device);
        invalidate_buffers(Device);
        // Entry 0 keeps its size, because the scan has to read the partition table through the
        // whole-drive device.
        if (Partition > 0) {
            Controller->DiskPartitions[Minor].start_sect = 0;
            Controller->DiskPartitions[Minor].nr_sects = 0;
        }
        Controller->BlockSizes[Minor] = 1024;
    }
    resetup_one_dev(&Controller->GenericDiskInfo, Drive);
    return 0;
}

// Non-blocking descriptors go to Raidrex_UserIOCTL before the device is looked up, so controller
// commands work without a usable drive. Others get the standard disk ioctls, and unknown requests
// return -EINVAL.
int Raidrex_IOCTL(struct inode* Inode, struct file* File, unsigned int Request,
                  unsigned long Argument) {
    if (File != nullptr && (File->f_flags & O_NONBLOCK))
        return Raidrex_UserIOCTL(Inode, File, Request, Argument);
    Raidrex_Controller* Controller = Raidrex_ControllerOfDevice(Inode->i_rdev);
    if (Controller == nullptr) return -ENXIO;
    unsigned Minor = MINOR(Inode->i_rdev);
    int Drive = Raidrex_LogicalDriveOf(Minor);
    int MajorNumber = Raidrex_MajorNumber + Controller->ControllerNumber;
    switch (Request) {
    case HDIO_GETGEO: {
        if (Argument == 0) return -EINVAL;
        struct hd_geometry Geometry;
        Geometry.heads = Controller->GeometryTranslationHeads;
        Geometry.sectors = Controller->GeometryTranslationSectors;
        uint32_t Size =
            Controller->LogicalDriveInformation[Controller->LogicalDriveInformationIndex][Drive]
                .LogicalDriveSize;
        // Cylinders follow from the size and the translated geometry: 16065000 sectors with 255
        // heads and 63 sectors give 16065000 / 16065 = 1000. A remainder is dropped.
        Geometry.cylinders =
            static_cast<unsigned short>(Size / (Geometry.heads * Geometry.sectors));
        Geometry.start = static_cast<uint32_t>(Controller->DiskPartitions[Minor].start_sect);
        return copy_to_user(reinterpret_cast<void*>(Argument), &Geometry, sizeof(Geometry))
                   ? -EFAULT
                   : 0;
    }
    // The size is given in 512-byte sectors and is that of the minor, so a partition reports its
    // own length and not the drive's.
    case BLKGETSIZE:
        if (Argument == 0) return -EINVAL;
        return Raidrex_StoreUser32(
            Argument, static_cast<uint32_t>(Controller->DiskPartitions[Minor].nr_sects));
    case BLKRAGET:
        if (Argument == 0) return -EINVAL;
        return Raidrex_StoreUser32(Argument, static_cast<uint32_t>(read_ahead[MajorNumber]));
    case BLKRASET:
        if (!capable(CAP_SYS_ADMIN)) return -EACCES;
        // Argument is the new value itself here, not an address, so zero is allowed and turns
        // read-ahead off.
        if (Argument > 256) return -EINVAL;
        read_ahead[MajorNumber] = static_cast<int>(Argument);
        return 0;
    case BLKFLSBUF:
        if (!capable(CAP_SYS_ADMIN)) return -EACCES;
        fsync_dev(Inode->i_rdev);
        invalidate_buffers(Inode->i_rdev);
        return 0;
    case BLKRRPART:
        if (!capable(CAP_SYS_ADMIN)) return -EACCES;
        return Raidrex_RereadPartitions(Controller, Drive);
    }
    return -EINVAL;
}
