// The control channel: controller count and information, raw user commands with
// pass-through, and the same codes for kernel callers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "linux22/blkhost.h"
#include "linux22/host.h"
#include "linux22/mm.h"
#include "linux22/module.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;
using linux22hw::RaidController;
using linux22hw::RaidControllerConfig;

namespace {

// The request codes for the controller count, the controller information and a raw command. The
// next number, 0xDAC004, serves below as an unknown code.
constexpr unsigned kCount = 0xDAC001, kInfo = 0xDAC002, kCommand = 0xDAC003;

// Loads the driver on one controller and opens minor 0 with O_NONBLOCK as the control channel. The
// tests share the 1024 bytes at u for the command record, the pass-through block and the data. The
// channel must be released before rmmod, since an open device keeps the module loaded.
class Control : public ::testing::Test {
  protected:
    void SetUp() override {
        host::reset();
        RaidControllerConfig c;
        c.type = 3;
        c.bus = 2;
        // A PCI devfn holds the device number above three bits of function number, so this is
        // device 5, function 0.
        c.devfn = (5 << 3) | 0;
        model = std::make_unique<RaidController>(c);
        ASSERT_EQ(host::insmod("raidrex"), 0);
        ASSERT_EQ(host::blk_open(MKDEV(48, 0), O_NONBLOCK, &channel), 0);
        u = static_cast<uint8_t*>(host::user_alloc(1024));
    }
    void TearDown() override {
        host::user_free(u);
        EXPECT_EQ(host::blk_release(&channel), 0);
        EXPECT_EQ(host::rmmod("raidrex"), 0);
        for (auto& a : host::live_allocations())
            ADD_FAILURE() << "leak of " << a.size;
        model.reset();
    }
    static unsigned long Arg(const void* p) { return reinterpret_cast<unsigned long>(p); }
    // The record has 32-bit pointer fields. The cast drops the upper half of an address, so it
    // works for memory in the low 4 GB.
    static uint32_t U32(const void* p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    }
    // A user command record at u, data at u + 256, pass-through block at u + 128.
    Raidrex_UserCommand* Record(uint8_t opcode, int32_t length) {
        auto* r = reinterpret_cast<Raidrex_UserCommand*>(u);
        memset(u, 0, 1024);
        r->CommandMailbox[0] = opcode;
        r->DataTransferLength = length;
        r->DataPointer = U32(u + 256);
        r->PassThroughPointer = U32(u + 128);
        return r;
    }
    // Fills the block at u + 128 with a SCSI INQUIRY. Byte 0 has the channel in its upper four
    // bits and the target in its lower four, so 0x40 is target 0 on channel 4. The six-byte
    // command starts at byte 10, and its own length field is byte 14, which must match byte 2.
    uint8_t* Inquiry(int target, uint8_t direction, int length) {
        uint8_t* b = u + 128;
        b[0] = static_cast<uint8_t>(target);
        b[1] = direction;
        b[2] = static_cast<uint8_t>(length);
        b[8] = 6;
        b[10] = 0x12;
        b[14] = static_cast<uint8_t>(length);
        return b;
    }
    std::unique_ptr<RaidController> model;
    host::OpenBlock channel;
    uint8_t* u = nullptr;
};

TEST_F(Control, CountAndInformation) {
    EXPECT_EQ(host::blk_ioctl(&channel, kCount, 0), 1);
    EXPECT_EQ(host::blk_ioctl(&channel, 0xDAC004, 0), -EINVAL);
    EXPECT_EQ(host::blk_ioctl(&channel, kInfo, 0), -EINVAL);
    EXPECT_EQ(host::blk_ioctl(&channel, kInfo, Arg(host::user_bad_address())), -EFAULT);
    // The caller names the controller in byte 0, and number 3 does not exist here.
    u[0] = 3;
    EXPECT_EQ(host::blk_ioctl(&channel, kInfo, Arg(u)), -ENXIO);
    u[0] = 0;
    ASSERT_EQ(host::blk_ioctl(&channel, kInfo, Arg(u)), 0);
    // Bus 2 and device 5 are the values that SetUp gave the model.
    EXPECT_EQ(u[1], 2);
    EXPECT_EQ(u[2], 5);
    EXPECT_EQ(u[4], 11);
    EXPECT_EQ(u[5], 3);
    uint32_t address;
    memcpy(&address, u + 8, 4);
    EXPECT_EQ(address, 0xFE000000u);
    EXPECT_STREQ(reinterpret_cast<char*>(u + 12), "RaidrexPG");
    EXPECT_STREQ(reinterpret_cast<char*>(u + 28), "4.07-B-01");
    // A record the caller may read but not write: the number is read, the answer faults.
    host::user_set_read_only(u, true);
    EXPECT_EQ(host::blk_ioctl(&channel, kInfo, Arg(u)), -EFAULT);
    host::user_set_read_only(u, false);
    // Even the harmless count needs the privilege, so the check covers more than the commands that
    // change something.
    current->cap_effective = 0;
    EXPECT_EQ(host::blk_ioctl(&channel, kCount, 0), -EACCES);
    current->cap_effective = ~0u;
}

TEST_F(Control, UserCommands) {
    struct Case {
        uint8_t opcode;
        int32_t length;
        int result;
    } refused[] = {
        {0xB6, 0, -EINVAL}, {0xB7, 512, -EINVAL}, {Raidrex_EnableMemoryMailbox, 0, -EINVAL},
        {0x00, 0, -EINVAL}};
    for (auto& k : refused) {
        Record(k.opcode, k.length);
        EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), k.result) << int(k.opcode);
    }
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, 0), -EINVAL);
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(host::user_bad_address())), -EFAULT);
    // Record() returns the record, so a test can spoil one field of an otherwise valid command.
    Record(Raidrex_Enquiry, 256)->ControllerNumber = 4;
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), -ENXIO);

    Record(Raidrex_Enquiry, 256);
    ASSERT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), 0);
    EXPECT_EQ(u[256], 1);
    // Byte 139 of the answer is known to be nonzero. In the ten-byte request below it must stay at
    // the 0 that Record() left, which shows that the copy stopped in time.
    EXPECT_EQ(u[256 + 139], 64);
    // A caller asking for fewer bytes than the controller writes gets just those.
    Record(Raidrex_Enquiry, 10);
    ASSERT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), 0);
    EXPECT_EQ(u[256], 1);
    EXPECT_EQ(u[256 + 139], 0);
    // Bytes 8-11 of the caller's mailbox never reach the controller as an address.
    auto* r = Record(Raidrex_Enquiry, 0);
    uint32_t forged = 0x1000;
    memcpy(r->CommandMailbox + 8, &forged, 4);
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), 0);
    uint32_t used;
    memcpy(&used, &model->executed().back().mailbox[8], 4);
    EXPECT_NE(used, forged);
    // Data to the controller comes from user memory.
    Record(Raidrex_Flush, -16)->DataPointer = U32(host::user_bad_address());
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), -EFAULT);
}

TEST_F(Control, PassThrough) {
    // The record and the pass-through block must agree. Here the record sends 36 bytes while the
    // block's direction says to receive; in the next case the lengths differ, 36 against 30.
    Record(Raidrex_PassThrough, -36);
    Inquiry(0, 1, 36);
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), -EINVAL);
    Record(Raidrex_PassThrough, 36);
    Inquiry(0, 1, 30);
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), -EINVAL);
    Record(Raidrex_PassThrough, 36);
    Inquiry(0x40, 1, 36); // channel 4
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), -EINVAL);
    Record(Raidrex_PassThrough, 36);
    Inquiry(0, 1, 36);
    ASSERT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), 0);
    // Bytes 8 to 15 of INQUIRY data are the vendor name, padded with spaces to eight characters.
    EXPECT_EQ(memcmp(u + 256 + 8, "RAIDREX ", 8), 0);
    Record(Raidrex_PassThrough, 36);
    Inquiry(9, 1, 36);
    // A command that ran but failed returns the controller's status, not a negative errno. Target
    // 9 has no device.
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), linux22hw::raid::kNoDevice);

    // The data cannot be written back: a fault, and the target is free for the next one.
    Record(Raidrex_PassThrough, 36)->DataPointer = U32(host::user_bad_address());
    Inquiry(0, 1, 36);
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), -EFAULT);
    // The flag must be cleared on the fault path too, or it would go on marking the target as
    // busy.
    EXPECT_FALSE(Raidrex_Controllers[0]->DirectCommandActive[0][0]);
    Record(Raidrex_PassThrough, 36);
    Inquiry(0, 1, 36);
    EXPECT_EQ(host::blk_ioctl(&channel, kCommand, Arg(u)), 0);
}

// The callback is a plain function pointer and cannot capture a test's variable, so the counter
// lives at file scope. A test sets it to 0 before use.
int completions = 0;
void Completed(Raidrex_KernelCommand*) {
    ++completions;
}

TEST_F(Control, KernelCommandsNeverSleep) {
    using Entry = int (*)(unsigned, void*);
    // Looks the entry up by name, as another kernel module would. The symbol comes without a type,
    // so the cast must match the real signature.
    auto ioctl = reinterpret_cast<Entry>(get_module_symbol("raidrex", "Raidrex_KernelIOCTL"));
    ASSERT_NE(ioctl, nullptr);
    EXPECT_EQ(ioctl(kCount, nullptr), 1);
    auto* k =
        static_cast<Raidrex_KernelCommand*>(kmalloc(sizeof(Raidrex_KernelCommand) * 2, GFP_KERNEL));
    auto* data = static_cast<uint8_t*>(kmalloc(512, GFP_KERNEL));
    auto* blocks = static_cast<uint8_t*>(kmalloc(2 * Raidrex_PassThroughSize, GFP_KERNEL));
    memset(k, 0, sizeof(Raidrex_KernelCommand) * 2);
    memset(blocks, 0, 2 * Raidrex_PassThroughSize);
    completions = 0;
    k[0].Command.CommandMailbox[0] = Raidrex_Enquiry;
    k[0].Command.DataTransferLength = 256;
    // Kernel callers pass bus addresses where the user ioctl takes user pointers.
    k[0].Command.DataPointer = virt_to_bus(data);
    k[0].CompletionFunction = Completed;
    // A marker value, so that the 0 found later proves that the status was written on completion.
    k[0].CommandStatus = 0x7777;
    ASSERT_EQ(ioctl(kCommand, &k[0]), 0);
    // The call returns before the command is done; the callback runs once virtual time moves on.
    host::run_for_us(1000);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(k[0].CommandStatus, 0);
    EXPECT_EQ(data[0], 1);

    // Two pass-throughs to one target: the second is refused at once.
    for (int i = 0; i < 2; ++i) {
        uint8_t* b = blocks + i * Raidrex_PassThroughSize;
        // The same INQUIRY layout as in Inquiry(). Byte 0 stays 0 in both blocks, so the two
        // commands go to the same channel and target.
        b[1] = 1, b[2] = 36, b[8] = 6, b[10] = 0x12, b[14] = 36;
        k[i].Command.CommandMailbox[0] = Raidrex_PassThrough;
        k[i].Command.DataTransferLength = 36;
        k[i].Command.DataPointer = virt_to_bus(data + 256 * i);
        k[i].Command.PassThroughPointer = virt_to_bus(b);
        k[i].CompletionFunction = Completed;
    }
    // With interrupts off the first command cannot complete between the two calls, so the second
    // is certain to find the target busy.
    cli();
    EXPECT_EQ(ioctl(kCommand, &k[0]), 0);
    EXPECT_EQ(ioctl(kCommand, &k[1]), -EBUSY);
    sti();
    host::run_for_us(1000);
    // One more than before: the refused command does not call its completion function.
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(memcmp(data + 8, "RAIDREX ", 8), 0);
    // The same command is accepted now, because the first one's completion has freed the target.
    EXPECT_EQ(ioctl(kCommand, &k[1]), 0);
    host::run_for_us(1000);
    EXPECT_EQ(completions, 3);
    // Freed after the last completion, since until then the controller may still write into this
    // memory.
    kfree(k);
    kfree(data);
    kfree(blocks);
}

} // namespace
