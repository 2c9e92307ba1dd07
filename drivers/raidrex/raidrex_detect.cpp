// Loading, detection of the three controller types, the initialisation handshake and the
// finalisation at unload or shutdown.
#include <cstdio>
#include <cstring>

#include <linux22/io.h>
#include <linux22/mm.h>
#include <linux22/module.h>

#include "raidrex.h"

// Finds the controllers on the PCI bus, brings them into service and shuts them down at unload,
// reboot or halt. Setup maps the registers, does the handshake and takes the interrupt;
// initialisation then reads the configuration, registers the block device and starts the
// monitoring timer. All steps share one table, in which a dropped controller leaves a null slot
// while the total count stays, so loops over it must skip nulls. The active count rises when setup
// succeeds and decides whether loading goes on and whether there is anything to finalise.
Raidrex_Controller* Raidrex_Controllers[Raidrex_MaxControllers];
int Raidrex_ControllerCount;
int Raidrex_ActiveControllerCount;
struct notifier_block Raidrex_NotifierBlock = {Raidrex_Finalize, nullptr, 0};

// A controller that never finishes its initialisation must not hang loading: 60 seconds of
// 10 µs polls.
#define Raidrex_InitializationBudget 6000000

// Adds the bus position to a failure message, so the location fields of the controller must
// already be filled in.
static void Raidrex_LogLocation(Raidrex_Controller* Controller) {
    Raidrex_Error("While configuring Raidrex PCI RAID Controller at\n", Controller);
    if (Controller->IO_Address == 0)
        Raidrex_Error("PCI Bus %d Device %d Function %d I/O Address N/A PCI Address 0x%X\n",
                      Controller, Controller->Bus, Controller->Device, Controller->Function,
                      static_cast<unsigned>(Controller->PCI_Address));
    else
        Raidrex_Error("PCI Bus %d Device %d Function %d I/O Address 0x%X PCI Address 0x%X\n",
                      Controller, Controller->Bus, Controller->Device, Controller->Function,
                      static_cast<unsigned>(Controller->IO_Address),
                      static_cast<unsigned>(Controller->PCI_Address));
}

// Only logs, in spite of its message; the resources are released later by
// Raidrex_InitializeController. The constant false lets a caller log and fail in one return
// statement.
bool Raidrex_Failure(Raidrex_Controller* Controller, const char* ErrorMessage) {
    Raidrex_LogLocation(Controller);
    Raidrex_Error("%s FAILED - DETACHING\n", Controller, ErrorMessage);
    return false;
}

// True is the bad result here: it tells the wait loop to give up, while false means the code was
// merely worth reporting.
bool Raidrex_ReportErrorStatus(Raidrex_Controller* Controller, uint8_t ErrorStatus,
                               uint8_t Parameter0, uint8_t Parameter1) {
    switch (ErrorStatus) {
    case 0x00:
        // The second parameter is printed first: parameters 5 and 0 appear as 0:5.
        Raidrex_Notice("Physical Drive %d:%d Not Responding\n", Controller, Parameter1, Parameter0);
        break;
    case 0x08:
        // The wait loop may meet this code again and again while drives start, so it is printed
        // once per controller.
        if (Controller->SpinUpReported) break;
        Raidrex_Notice("Spinning Up Drives\n", Controller);
        Controller->SpinUpReported = true;
        break;
    case 0x30:
        Raidrex_Notice("Configuration Checksum Error\n", Controller);
        break;
    case 0x60:
        Raidrex_Notice("Mirror Race Recovery Failed\n", Controller);
        break;
    case 0x70:
        Raidrex_Notice("Mirror Race Recovery In Progress\n", Controller);
        break;
    case 0x90:
        Raidrex_Notice("Physical Drive %d:%d COD Mismatch\n", Controller, Parameter1, Parameter0);
        break;
    case 0xA0:
        Raidrex_Notice("Logical Drive Installation Aborted\n", Controller);
        break;
    case 0xB0:
        Raidrex_Notice("Mirror Race On A Critical Logical Drive\n", Controller);
        break;
    case 0xD0:
        Raidrex_Notice("New Controller Configuration Found\n", Controller);
        break;
    case 0xF0:
        Raidrex_Error("Fatal Memory Parity Error for Controller at\n", Controller);
        return true;
    // An unknown code counts as fatal, so a code that should let initialisation continue needs a
    // case of its own.
    default:
        Raidrex_Error("Unknown Initialization Error %02X for Controller at\n", Controller,
                      ErrorStatus);
        return true;
    }
    return false;
}

// Waits for the firmware to finish initialising, reporting what it says meanwhile.
static bool Raidrex_WaitForInitialization(Raidrex_Controller* Controller) {
    const Raidrex_HardwareOps* Ops = Controller->Ops;
    Ops->AcknowledgeStatus(Controller);
    udelay(1000);
    long Budget = Raidrex_InitializationBudget;
    while (Ops->InitializationInProgress(Controller)) {
        if (Ops->ErrorStatusPending(Controller)) {
            uint8_t First, Second;
            uint8_t ErrorStatus = Ops->ReadErrorStatus(Controller, &First, &Second);
            // Bit 0x04 is cleared because the cases in Raidrex_ReportErrorStatus are listed
            // without it: 0x34 is handled as 0x30.
            if (Raidrex_ReportErrorStatus(Controller, ErrorStatus & ~0x04, First, Second))
                return false;
        }
        // Counts polls, not time, so register reads and logging come on top of the 60 seconds.
        if (--Budget <= 0) {
            Raidrex_Error("Initialization Timed Out for Controller at\n", Controller);
            return false;
        }
        udelay(10);
    }
    return true;
}

// Pushes from the last record down, so that record 0 ends up at the head: a count of 3 gives the
// order 0, 1, 2. Records beyond Count stay out of the list, which is how the queue depth limits
// the commands available. A previous list is discarded, not extended.
static void Raidrex_FillCommandFreeList(Raidrex_Controller* Controller, int Count) {
    Controller->FreeCommands = nullptr;
    for (int i = Count - 1; i >= 0; --i) {
        Raidrex_Command* Command = &Controller->Commands[i];
        Command->Controller = Controller;
        Command->Next = Controller->FreeCommands;
        Controller->FreeCommands = Command;
    }
}

// The hardware handshake of step 5; false with the failure already logged.
static bool Raidrex_HardwareHandshake(Raidrex_Controller* Controller) {
    const Raidrex_HardwareOps* Ops = Controller->Ops;
    // Type 3 has I/O ports to reserve and goes without the memory mailbox. For the other types the
    // mailbox is enabled once the firmware is ready and before interrupts are turned on.
    if (Controller->HardwareType == Raidrex_Type3) {
        request_region(Controller->IO_Address, 0x80, Controller->FullModelName);
        // Remembered so that a failed setup and the finalisation release the ports only if they
        // were taken.
        Controller->IO_RegionReserved = true;
        Ops->DisableInterrupts(Controller);
        if (!Raidrex_WaitForInitialization(Controller)) return false;
        Ops->EnableInterrupts(Controller);
        return true;
    }
    Ops->DisableInterrupts(Controller);
    if (!Raidrex_WaitForInitialization(Controller)) return false;
    if (!Raidrex_EnableMemoryMailboxInterface(Controller)) {
        Raidrex_Error("Unable to Enable Memory Mailbox Interface for Controller at\n", Controller);
        return false;
    }
    Ops->EnableInterrupts(Controller);
    return true;
}

// Undoes setup as far as it got, judging by the mapping, the region flag and HaveIRQ. The
// structure is freed last because the steps before still read it. Its controller number is not
// handed out again, so later controllers leave a gap.
static void Raidrex_DetachFailed(Raidrex_Controller* Controller, bool HaveIRQ) {
    Raidrex_LogLocation(Controller);
    if (Controller->MappedAddress) iounmap(Controller->MappedAddress);
    if (Controller->IO_RegionReserved) release_region(Controller->IO_Address, 0x80);
    Raidrex_Controllers[Controller->ControllerNumber] = nullptr;
    if (HaveIRQ) free_irq(Controller->IRQ_Channel, Controller);
    kfree(Controller);
}

// A failure drops this one controller, and detection goes on with the next device.
static void Raidrex_SetupController(struct pci_dev* PCI_Device, int HardwareType) {
    uint8_t Bus = PCI_Device->bus->number;
    uint8_t Device = PCI_SLOT(PCI_Device->devfn), Function = PCI_FUNC(PCI_Device->devfn);
    uint8_t IRQ_Channel = static_cast<uint8_t>(PCI_Device->irq);
    unsigned long IO_Address = 0, PCI_Address;
    if (HardwareType == Raidrex_Type1) {
        uint16_t SubsystemVendor = 0, SubsystemDevice = 0;
        pci_read_config_word(PCI_Device, PCI_SUBSYSTEM_VENDOR_ID, &SubsystemVendor);
        pci_read_config_word(PCI_Device, PCI_SUBSYSTEM_ID, &SubsystemDevice);
        // For Type 1 the PCI ID alone does not settle the match; a device with other subsystem IDs
        // is passed over without a message.
        if (SubsystemVendor != 0x1069 || SubsystemDevice != 0x0020) return;
    }
    if (HardwareType == Raidrex_Type3) {
        // The masks strip the flag bits that PCI keeps at the low end of a base address register.
        // Type 3 has its ports in the first register and its memory in the second; the others have
        // memory in the first.
        IO_Address = PCI_Device->base_address[0] & PCI_BASE_ADDRESS_IO_MASK;
        PCI_Address = PCI_Device->base_address[1] & PCI_BASE_ADDRESS_MEM_MASK;
    } else {
        PCI_Address = PCI_Device->base_address[0] & PCI_BASE_ADDRESS_MEM_MASK;
    }
    Raidrex_Controller* Controller =
        static_cast<Raidrex_Controller*>(kmalloc(sizeof(Raidrex_Controller), GFP_ATOMIC));
    // The structure is allocated before this test, so it has to be freed here. The message passes
    // null because no controller has been set up to log under.
    if (Raidrex_ControllerCount == Raidrex_MaxControllers) {
        Raidrex_Error("More than %d Raidrex Controllers detected - ignoring from Controller at\n",
                      nullptr, Raidrex_MaxControllers);
        kfree(Controller);
        return;
    }
    if (Controller == nullptr) {
        Raidrex_Error("Unable to allocate Controller structure for Controller at\n", nullptr);
        return;
    }
    // Later code relies on the zeros: Raidrex_DetachFailed tests the mapping and the region flag,
    // and Raidrex_FinalizeController tests whether initialisation was completed.
    memset(Controller, 0, sizeof(Raidrex_Controller));
    Controller->ControllerNumber = static_cast<uint8_t>(Raidrex_ControllerCount);
    Raidrex_Controllers[Raidrex_ControllerCount++] = Controller;
    Raidrex_AnnounceDriver(Controller);
    Controller->HardwareType = HardwareType;
    Controller->IO_Address = IO_Address;
    Controller->PCI_Address = PCI_Address;
    Controller->Bus = Bus;
    Controller->Device = Device;
    Controller->Function = Function;
    // "c%d" for the eight controller numbers there can be.
    Controller->ControllerName[0] = 'c';
    Controller->ControllerName[1] = static_cast<char>('0' + Controller->ControllerNumber);
    Controller->ControllerName[2] = '\0';
    Controller->Ops = HardwareType == Raidrex_Type1   ? &Raidrex_Type1Ops
                      : HardwareType == Raidrex_Type2 ? &Raidrex_Type2Ops
                                                      : &Raidrex_Type3Ops;
    init_timer(&Controller->MonitoringTimer);
    // Map from the page the registers are in, at least one page.
    unsigned long PageBase = PCI_Address & ~(PAGE_SIZE - 1);
    // With 4096-byte pages, address 0xF0000080 gives a base of 0xF0000000 and an offset of 0x80.
    // The offset is added to the size so that the end of the register window is still mapped.
    unsigned long Size = Controller->Ops->RegisterWindowSize + (PCI_Address - PageBase);
    if (Size < PAGE_SIZE) Size = PAGE_SIZE;
    Controller->MappedAddress = ioremap_nocache(PageBase, Size);
    if (Controller->MappedAddress == nullptr) {
        Raidrex_Error("Unable to map Controller Register Window for Controller at\n", Controller);
        return Raidrex_DetachFailed(Controller, false);
    }
    // Both addresses are kept: registers are reached through this one, while iounmap needs the one
    // ioremap_nocache returned.
    Controller->BaseAddress =
        static_cast<uint8_t*>(Controller->MappedAddress) + (PCI_Address - PageBase);
    // Relies on Ops and BaseAddress, so it cannot move above the mapping.
    if (!Raidrex_HardwareHandshake(Controller)) return Raidrex_DetachFailed(Controller, false);
    if (IRQ_Channel == 0) {
        Raidrex_Error("IRQ Channel %d illegal for Controller at\n", Controller, IRQ_Channel);
        return Raidrex_DetachFailed(Controller, false);
    }
    // The model is not known until the configuration is read, so a general name stands in. The
    // kernel keeps the pointer it is given, so the text has to live in the controller structure
    // and not in a local buffer.
    strcpy(Controller->FullModelName, "Raidrex");
    // The line may be shared with other devices, so the controller pointer identifies this
    // handler, and free_irq has to be given the same pointer.
    if (request_irq(IRQ_Channel, Raidrex_InterruptHandler, SA_SHIRQ, Controller->FullModelName,
                    Controller) < 0) {
        Raidrex_Error("Unable to acquire IRQ Channel %d for Controller at\n", Controller,
                      IRQ_Channel);
        return Raidrex_DetachFailed(Controller, false);
    }
    Controller->IRQ_Channel = IRQ_Channel;
    Raidrex_ActiveControllerCount++;
    // The real queue depth is still unknown, so three commands serve for the configuration reads;
    // Raidrex_InitializeController rebuilds the list with DriverQueueDepth.
    Raidrex_FillCommandFreeList(Controller, 3);
}

void Raidrex_DetectControllers(int HardwareType) {
    // Indexed directly by hardware type, so the type constants must match the row order; row 0
    // only moves the others into place.
    static const uint16_t Ids[][2] = {{0, 0}, {0x1011, 0x1065}, {0x1069, 0x0010}, {0x1069, 0x0002}};
    struct pci_dev* PCI_Device = nullptr;
    // Each search resumes after the device found last, and null starts it at the beginning.
    while ((PCI_Device = pci_find_device(Ids[HardwareType][0], Ids[HardwareType][1], PCI_Device)) !=
           nullptr)
        Raidrex_SetupController(PCI_Device, HardwareType);
}

// On false the controller has already been freed, so the caller must not touch the pointer again.
bool Raidrex_InitializeController(Raidrex_Controller* Controller) {
    // The order matters, and the chain stops at the first failure: the device read needs the
    // channel count from the first step, each report prints what the read before it stored, and
    // the block device comes last, once the drives are known.
    if (!Raidrex_ReadControllerConfiguration(Controller) ||
        !Raidrex_ReportControllerConfiguration(Controller) ||
        !Raidrex_ReadDeviceConfiguration(Controller) ||
        !Raidrex_ReportDeviceConfiguration(Controller) ||
        !Raidrex_RegisterBlockDevice(Controller)) {
        Raidrex_FinalizeController(Controller);
        return false;
    }
    Raidrex_FillCommandFreeList(Controller, Controller->DriverQueueDepth);
    Controller->MonitoringTimer.expires = jiffies + 1000;
    Controller->MonitoringTimer.data = reinterpret_cast<unsigned long>(Controller);
    Controller->MonitoringTimer.function = Raidrex_MonitoringTimerFunction;
    add_timer(&Controller->MonitoringTimer);
    // From here on finalisation has a timer to stop and a cache to flush; a controller that failed
    // earlier skips both.
    Controller->ControllerInitialized = true;
    return true;
}

// Serves shutdown as well as a failed initialisation, and frees the controller in either case.
void Raidrex_FinalizeController(Raidrex_Controller* Controller) {
    if (Controller->ControllerInitialized) {
        unsigned long ProcessorFlags;
        save_flags(ProcessorFlags);
        cli();
        del_timer(&Controller->MonitoringTimer);
        // A monitoring command may still be in flight: the cycle must not re-arm the timer.
        Controller->ControllerInitialized = false;
        restore_flags(ProcessorFlags);
        Raidrex_Notice("Flushing Cache...", Controller);
        // Has to come before the interrupt and the mapping are released, since the command must
        // still reach the controller and complete.
        Raidrex_ExecuteType3(Controller, Raidrex_Flush, nullptr);
        Raidrex_Notice("done\n", Controller);
        if (Controller->HardwareType != Raidrex_Type3 &&
            !Controller->DualModeMemoryMailboxInterface)
            Raidrex_LeaveReattachRecord(Controller);
    }
    free_irq(Controller->IRQ_Channel, Controller);
    iounmap(Controller->MappedAddress);
    if (Controller->IO_RegionReserved) release_region(Controller->IO_Address, 0x80);
    Raidrex_UnregisterBlockDevice(Controller);
    // Cleared before the structure is freed, so that loops over the table pass over this slot.
    Raidrex_Controllers[Controller->ControllerNumber] = nullptr;
    kfree(Controller);
}

// The order of detection also fixes the numbering: Type 1 controllers get the lowest numbers, then
// Type 2, then Type 3.
int Raidrex_Initialize() {
    Raidrex_DetectControllers(Raidrex_Type1);
    Raidrex_DetectControllers(Raidrex_Type2);
    Raidrex_DetectControllers(Raidrex_Type3);
    // Loading fails here if no controller got through setup. One that fails its initialisation
    // below is removed by itself, and the loop carries on with the rest.
    if (Raidrex_ActiveControllerCount == 0) return -1;
    for (int i = 0; i < Raidrex_ControllerCount; i++)
        if (Raidrex_Controllers[i] != nullptr) Raidrex_InitializeController(Raidrex_Controllers[i]);
    Raidrex_CreateProcEntries();
    // Makes a restart or halt flush the controllers even when the module is still loaded.
    register_reboot_notifier(&Raidrex_NotifierBlock);
    return 0;
}

// Both the reboot notifier and the unload path; events other than restart, halt and power-off are
// left alone.
int Raidrex_Finalize(struct notifier_block*, unsigned long Event, void*) {
    if (!(Event == SYS_RESTART || Event == SYS_HALT || Event == SYS_POWER_OFF)) return NOTIFY_DONE;
    if (Raidrex_ActiveControllerCount == 0) return NOTIFY_OK;
    for (int i = 0; i < Raidrex_ControllerCount; i++)
        if (Raidrex_Controllers[i] != nullptr) Raidrex_FinalizeController(Raidrex_Controllers[i]);
    Raidrex_DestroyProcEntries();
    unregister_reboot_notifier(&Raidrex_NotifierBlock);
    // Once finalised, a later unload finds nothing left to do.
    Raidrex_ActiveControllerCount = 0;
    return NOTIFY_OK;
}

static int Raidrex_InitModule() {
    if (Raidrex_Initialize() < 0) return -1;
    EXPORT_SYMBOL(Raidrex_KernelIOCTL);
    for (int i = 0; i < Raidrex_ControllerCount; i++) {
        Raidrex_Controller* Controller = Raidrex_Controllers[i];
        if (Controller == nullptr) continue;
        Raidrex_InitializeGenericDiskInfo(&Controller->GenericDiskInfo);
        // Sets up the partitions of each logical drive, because a module is loaded after the
        // kernel has scanned its disks at boot.
        for (int Drive = 0; Drive < Controller->LogicalDriveCount; Drive++)
            resetup_one_dev(&Controller->GenericDiskInfo, Drive);
    }
    return 0;
}
// The restart event is passed just to get through the filter in Raidrex_Finalize; nothing
// restarts. If a reboot notification came first, the active count is 0 and the call returns at
// once.
static void Raidrex_CleanupModule() {
    Raidrex_Finalize(&Raidrex_NotifierBlock, SYS_RESTART, nullptr);
}

// A reload starts from scratch, as a freshly loaded module would.
static void Raidrex_ResetModule() {
    // Forgets the pointers without freeing anything, so the controllers must have been finalised
    // before this runs.
    memset(Raidrex_Controllers, 0, sizeof(Raidrex_Controllers));
    Raidrex_ControllerCount = 0;
    Raidrex_ActiveControllerCount = 0;
    Raidrex_NotifierBlock = {Raidrex_Finalize, nullptr, 0};
    Raidrex_ResetMessages();
}

LINUX22_MODULE(Raidrex_Module, "raidrex", Raidrex_InitModule, Raidrex_CleanupModule,
               Raidrex_ResetModule, nullptr, 0);
