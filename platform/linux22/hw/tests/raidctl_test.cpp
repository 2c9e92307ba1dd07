// The controller model, driven through the bus as a driver would, without one.
#include "linux22hw/raidctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "linux22/interrupt.h"
#include "linux22/io.h"
#include "linux22/kernel.h"
#include "linux22/mm.h"
#include "linux22/pci.h"

namespace host = linux22::host;
using namespace linux22hw;

namespace {

// Register offsets from the start of the mapped memory, kept per controller type so that the same
// test steps can run on all three.
struct Layout {
    uint32_t mailbox, status, inbound, outbound, mask, error;
};
Layout layout(int type) {
    if (type == 1) return {0x50, 0x5E, 0x60, 0x61, 0x34, 0x63};
    if (type == 2) return {0x1000, 0x101A, 0x20, 0x2C, 0x34, 0x103F};
    return {0x00, 0x0E, 0x40, 0x41, 0x43, 0x3F};
}

// Holds one controller and its mapped registers. A test calls plug() with a configuration and then
// works through in(), out() and hw_command(), which hide the differences between the types.
class Model : public ::testing::Test {
  protected:
    void SetUp() override { host::reset(); }
    void TearDown() override {
        // The pointer is null if the test plugged nothing or unmapped the registers itself, and
        // the mapping goes before the controller behind it.
        if (regs) iounmap(regs);
        ctl.reset();
    }
    void plug(RaidControllerConfig c) {
        // The type is read first because the configuration is moved into the controller on the
        // next line.
        type = c.type;
        ctl = std::make_unique<RaidController>(std::move(c));
        // 0x2000 bytes are enough for the furthest register, type 2's error byte at 0x103F.
        regs = static_cast<uint8_t*>(ioremap(ctl->config().memory_address, 0x2000));
        l = layout(type);
    }
    uint8_t in(uint32_t off) {
        // Type 2 has its doorbells and mask in 32-bit registers, so they need long accesses where
        // the other types use bytes.
        return type == 2 && off == l.inbound ? readl(regs + off) & 0xFF : readb(regs + off);
    }
    void out(uint32_t off, uint8_t v) {
        if (type == 2 && (off == l.inbound || off == l.outbound || off == l.mask))
            writel(v, regs + off);
        else
            writeb(v, regs + off);
    }
    // One command through the hardware mailbox, polled; returns the status.
    uint16_t hw_command(const uint8_t (&mbox)[13]) {
        // The order matters: the mailbox is filled before the doorbell announces it, and the
        // status is read before the two closing writes, which drop the flag and free the place for
        // the next status.
        for (int i = 0; i < 13; ++i)
            writeb(mbox[i], regs + l.mailbox + i);
        out(l.inbound, 1);
        // The wait is bounded at 1000 times 10 microseconds, so a controller that does not answer
        // fails the check below and does not hang the test.
        for (int i = 0; i < 1000 && !(in(l.outbound) & 1); ++i)
            udelay(10);
        EXPECT_EQ(in(l.outbound) & 1, 1);
        uint16_t st = readw(regs + l.status);
        out(l.outbound, 1);
        out(l.inbound, 2);
        return st;
    }
    int type = 1;
    Layout l{};
    std::unique_ptr<RaidController> ctl;
    uint8_t* regs = nullptr;
};

// Types 1 and 2 show their memory in the first base register. Type 3 has ports there, 0xE000 with
// the I/O bit set giving 0xE001, and its memory in the second.
TEST_F(Model, PciIdentityByType) {
    struct Case {
        int type;
        uint16_t vendor, device;
        uint32_t bar0;
    } cases[] = {{1, 0x1011, 0x1065, 0xFE000000},
                 {2, 0x1069, 0x0010, 0xFE000000},
                 {3, 0x1069, 0x0002, 0xE001}};
    for (auto& c : cases) {
        // Each case starts from an empty bus, so the lookup cannot find the device of the case
        // before.
        host::reset();
        RaidControllerConfig cfg;
        cfg.type = c.type;
        cfg.irq = 9;
        RaidController m(cfg);
        pci_dev* d = pci_find_device(c.vendor, c.device, nullptr);
        ASSERT_NE(d, nullptr) << c.type;
        EXPECT_EQ(d->base_address[0], c.bar0);
        EXPECT_EQ(d->irq, 9u);
        uint16_t sv = 0, sd = 0;
        pci_read_config_word(d, 0x2C, &sv);
        pci_read_config_word(d, 0x2E, &sd);
        EXPECT_EQ(sv, 0x1069);
        EXPECT_EQ(sd, 0x0020);
        if (c.type == 3) {
            EXPECT_EQ(d->base_address[1], 0xFE000000u);
        }
    }
}

// A driver must acknowledge each error before the next one shows. Bit 2 of the error byte says one
// is waiting: the configured 0x08 reads as 0x0C, and 0x00 as 0x04, with its two parameters in the
// first mailbox bytes.
TEST_F(Model, InitialisationReportsErrorsOneAtATime) {
    for (int t : {1, 2, 3}) {
        host::reset();
        RaidControllerConfig c;
        c.type = t;
        c.init_errors = {{0x08, 0, 0}, {0x00, 5, 1}};
        plug(c);
        // Type 1 reports this bit the other way up: clear while initialisation runs, set when it
        // is over.
        auto in_progress = [&] { return t == 1 ? !(in(l.inbound) & 2) : (in(l.inbound) & 2) != 0; };
        EXPECT_TRUE(in_progress());
        EXPECT_EQ(readb(regs + l.error), 0x0C);
        // Type 1 acknowledges with all ones, the others with zero.
        writeb(t == 1 ? 0xFF : 0, regs + l.error);
        EXPECT_EQ(readb(regs + l.error), 0x04);
        EXPECT_EQ(readb(regs + l.mailbox), 5);
        EXPECT_EQ(readb(regs + l.mailbox + 1), 1);
        writeb(t == 1 ? 0xFF : 0, regs + l.error);
        EXPECT_EQ(readb(regs + l.error), 0);
        host::run_for_us(5000);
        EXPECT_FALSE(in_progress()) << t;
        iounmap(regs);
        // Cleared so that neither the next round nor TearDown() unmaps the same registers twice.
        regs = nullptr;
    }
}

// Three commands are sent without collecting any status, to show that the answers queue in order
// and that the line follows the mask.
TEST_F(Model, HardwareMailboxStatusesQueueAndRaiseTheLineWhenUnmasked) {
    RaidControllerConfig c;
    c.type = 3;
    c.init_time_us = 0;
    plug(c);
    // The handler is a lambda without captures, as a plain function pointer requires, so its
    // counter must be static; it is zeroed for repeated runs.
    static int calls;
    calls = 0;
    ASSERT_EQ(request_irq(
                  11, [](int, void*, pt_regs*) { ++calls; }, SA_SHIRQ, "t", this),
              0);
    cli();
    uint8_t* buf = static_cast<uint8_t*>(kmalloc(256, GFP_KERNEL));
    uint32_t bus = virt_to_bus(buf);
    for (uint8_t id : {7, 8, 9}) {
        // The mailbox is a single place, and writing a new command before the last is latched
        // would spoil it.
        while (in(l.inbound) & 1)
            udelay(1); // busy until latched
        uint8_t m[13] = {0x53, id, 0, 0, 0, 0, 0, 0};
        memcpy(m + 8, &bus, 4);
        for (int i = 0; i < 13; ++i)
            writeb(m[i], regs + i);
        out(l.inbound, 1);
        EXPECT_EQ(in(l.inbound) & 1, 1);
    }
    udelay(1000);
    EXPECT_EQ(buf[0], 1); // one logical drive
    EXPECT_EQ(buf[139], 64);
    // Masked: nothing delivered even with interrupts on.
    sti();
    EXPECT_EQ(calls, 0);
    cli();
    writeb(1, regs + 0x43);
    // One status is visible at a time. Reading the id at 0x0D and the status at 0x0E, then writing
    // both doorbells, brings up the next, in the order 7, 8, 9.
    for (uint8_t id : {7, 8, 9}) {
        EXPECT_EQ(readb(regs + 0x41) & 1, 1);
        EXPECT_EQ(readb(regs + 0x0D), id);
        EXPECT_EQ(readw(regs + 0x0E), 0);
        writeb(1, regs + 0x41);
        writeb(2, regs + 0x40);
    }
    EXPECT_EQ(readb(regs + 0x41) & 1, 0);
    sti();
    EXPECT_EQ(calls, 0); // all collected before the flag came back
    free_irq(11, this);
    kfree(buf);
}

// One block of two pages: commands in the first, statuses from byte 4096 on.
struct Rings {
    unsigned long pages;
    uint8_t* cmd() { return reinterpret_cast<uint8_t*>(pages); }
    uint8_t* status() { return reinterpret_cast<uint8_t*>(pages) + 4096; }
};

// Sets up the memory rings in both modes. A controller that refuses dual mode fails the first
// request, and the same command with 0x10 in byte 2 must then succeed.
TEST_F(Model, MemoryMailboxDualAndSingleModes) {
    for (bool refuse : {false, true}) {
        host::reset();
        RaidControllerConfig c;
        c.type = 2;
        c.init_time_us = 0;
        c.refuse_dual_mode = refuse;
        plug(c);
        Rings r{__get_free_pages(GFP_KERNEL, 1)};
        memset(r.cmd(), 0, 8192);
        uint32_t cb = virt_to_bus(r.cmd()), sb = virt_to_bus(r.status());
        uint8_t m[13] = {0x2B, 0, 0x14};
        memcpy(m + 4, &cb, 4);
        memcpy(m + 8, &sb, 4);
        uint16_t st = hw_command(m);
        if (refuse) {
            EXPECT_NE(st, 0);
            m[2] = 0x10;
            EXPECT_EQ(hw_command(m), 0);
        } else {
            EXPECT_EQ(st, 0);
        }
        EXPECT_TRUE(ctl->memory_mailbox());
        EXPECT_EQ(ctl->dual_mode(), !refuse);

        // A flush through the ring: taken, answered in the status ring, the line raised.
        writel(0xFB, regs + 0x34);
        r.cmd()[0] = 0x0A;
        r.cmd()[1] = 5;
        // The doorbell value depends on the mode that was agreed: 0x10 for dual, 1 for single.
        out(l.inbound, refuse ? 1 : 0x10);
        host::run_for_us(100);
        // The controller zeroes the opcode when it takes a command, which is how a driver sees
        // that the slot is free again. Bit 7 in the second status byte marks the entry as filled.
        EXPECT_EQ(r.cmd()[0], 0);
        EXPECT_EQ(r.status()[0], 5);
        EXPECT_EQ(r.status()[1] & 0x80, 0x80);
        EXPECT_EQ(readl(regs + 0x2C) & 1, 1u);
        writel(3, regs + 0x2C);
        EXPECT_EQ(readl(regs + 0x2C) & 1, 0u);
        iounmap(regs);
        regs = nullptr;
        // The controller knows the addresses of these pages, so it goes before they are freed.
        ctl.reset();
        free_pages(r.pages, 1);
    }
}

TEST_F(Model, TransfersScatterGatherAndBadBlocks) {
    RaidControllerConfig c;
    c.type = 3;
    c.init_time_us = 0;
    LogicalDrive small, offline;
    small.blocks = offline.blocks = 64;
    offline.state = 0xFF;
    c.drives = {small, offline};
    plug(c);
    auto* a = static_cast<uint8_t*>(kmalloc(1024, GFP_KERNEL));
    auto* b = static_cast<uint8_t*>(kmalloc(512, GFP_KERNEL));
    auto* sg = static_cast<uint32_t*>(kmalloc(16, GFP_KERNEL));
    memset(a, 'a', 1024);
    memset(b, 'b', 512);
    // The list holds address and byte count pairs. 1024 and 512 bytes make 1536, which is exactly
    // three 512-byte blocks.
    sg[0] = virt_to_bus(a), sg[1] = 1024, sg[2] = virt_to_bus(b), sg[3] = 512;
    uint32_t sgbus = virt_to_bus(sg);
    auto rw = [&](uint8_t op, int drive, uint32_t block, uint16_t count, uint32_t addr,
                  uint8_t segs) {
        uint8_t m[13] = {op, 1};
        // Drive and count share one word, with the drive from bit 11 up: drive 1 and one block
        // give 0x0801.
        uint16_t w = static_cast<uint16_t>(drive << 11 | count);
        memcpy(m + 2, &w, 2);
        memcpy(m + 4, &block, 4);
        memcpy(m + 8, &addr, 4);
        m[12] = segs;
        return hw_command(m);
    };
    EXPECT_EQ(rw(0xB7, 0, 10, 3, sgbus, 2), 0);
    EXPECT_EQ(ctl->executed().back().segments.size(), 2u);
    EXPECT_EQ(ctl->drive_data(0)[10 * 512], 'a');
    EXPECT_EQ(ctl->drive_data(0)[12 * 512], 'b');
    memset(a, 0, 1024);
    // Reading two blocks from 11 crosses the seam between the segments written above: block 11 is
    // the last of 'a', block 12 the only one of 'b'.
    EXPECT_EQ(rw(0x36, 0, 11, 2, virt_to_bus(a), 0), 0);
    EXPECT_EQ(a[0], 'a');
    EXPECT_EQ(a[512], 'b');

    // Block 63 is the last of 64, so two blocks from there run past the end. Drive 5 does not
    // exist and gets the same answer as the one that is offline.
    struct Case {
        int drive;
        uint32_t block;
        uint16_t count;
        uint16_t status;
    } cases[] = {{0, 63, 2, raid::kBeyondEnd},
                 {1, 0, 1, raid::kDriveOffline},
                 {5, 0, 1, raid::kDriveOffline},
                 {0, 30, 1, raid::kBadData}};
    ctl->add_bad_block(0, 30);
    for (auto& k : cases)
        EXPECT_EQ(rw(0x37, k.drive, k.block, k.count, virt_to_bus(b), 0), k.status) << k.block;
    // A list whose byte counts do not add up to the block count is refused.
    EXPECT_EQ(rw(0xB6, 0, 0, 2, sgbus, 2), raid::kInvalidCommand);
    kfree(a);
    kfree(b);
    kfree(sg);
}

} // namespace
