// Loading Raidrex against modelled controllers: detection, the initialisation handshake,
// mailboxes, completion, the configuration report and clean unloads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "linux22/host.h"
#include "linux22/mm.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;
using linux22hw::RaidController;
using linux22hw::RaidControllerConfig;

namespace {

// Nothing is loaded in SetUp. A test first adds one or more models and then calls insmod, and some
// tests repeat this several times by resetting the host and clearing the models in between. The
// models must outlive the module, which still sends them commands while it unloads.
class Raidrex : public ::testing::Test {
  protected:
    void SetUp() override { host::reset(); }
    void TearDown() override {
        // Several tests expect loading to fail, so there may be no module left to remove.
        if (host::loaded("raidrex")) {
            EXPECT_EQ(host::rmmod("raidrex"), 0);
        }
        // This must come before the models are cleared, because the check asks each of them
        // whether it still holds a memory mailbox.
        ExpectClean();
        models.clear();
    }
    // A setting still at its default is moved by the number of models already added, so that
    // controllers do not collide; any other value is kept. The third controller gets devfn 0x40 +
    // 16 = 0x50, memory at 0xFE020000 and ports at 0xE200. A devfn step of 8 is one PCI device
    // number. The interrupt line is not changed, so controllers share it unless a test sets it.
    // The returned reference stays valid until the models are cleared, since the vector holds
    // pointers.
    RaidController& Add(RaidControllerConfig c) {
        if (c.devfn == 0x40) c.devfn = static_cast<unsigned>(0x40 + 8 * models.size());
        if (c.memory_address == 0xFE000000)
            c.memory_address = 0xFE000000 + 0x10000 * static_cast<uint32_t>(models.size());
        if (c.io_address == 0xE000)
            c.io_address = 0xE000 + 0x100 * static_cast<uint32_t>(models.size());
        models.push_back(std::make_unique<RaidController>(std::move(c)));
        return *models.back();
    }
    static RaidControllerConfig Type(int t) {
        RaidControllerConfig c;
        c.type = t;
        return c;
    }
    // After unload only the memory-mailbox pages may stay, for a later load to reattach.
    void ExpectClean() {
        size_t pages = 0;
        // The one kind of memory that may remain is a block of two pages; any other size is
        // reported as a leak.
        for (auto& a : host::live_allocations()) {
            EXPECT_EQ(a.size, 2 * PAGE_SIZE) << "leak of " << a.size << " bytes";
            ++pages;
        }
        size_t mailboxes = 0;
        for (auto& m : models)
            if (m->memory_mailbox()) ++mailboxes;
        // Each kept block must be matched by a model that still has a memory mailbox. This is an
        // upper bound, as a controller may keep its mailbox mode although the driver has freed the
        // pages.
        EXPECT_LE(pages, mailboxes);
        EXPECT_EQ(host::pending_timers(), 0u);
        EXPECT_EQ(host::live_iomaps(), 0u);
        EXPECT_EQ(host::reserved_port_regions(), 0u);
        EXPECT_EQ(host::reboot_notifiers(), 0u);
        // A handler left on any of the 16 lines would point into an unloaded module.
        for (unsigned line = 0; line < 16; ++line)
            EXPECT_EQ(host::irq_handlers(line), 0u) << line;
    }
    static bool Logged(const std::string& text) {
        return host::log().find(text) != std::string::npos;
    }
    static size_t Count(const std::string& text) {
        size_t n = 0;
        for (size_t at = host::log().find(text); at != std::string::npos;
             at = host::log().find(text, at + 1))
            ++n;
        return n;
    }
    std::vector<std::unique_ptr<RaidController>> models;
};

TEST_F(Raidrex, EachTypeLoadsReportsAndFlushesAtUnload) {
    for (int t : {1, 2, 3}) {
        // SetUp runs once per test and not once per type, so each round has to start with its own
        // clean host and an empty model list.
        host::reset();
        models.clear();
        Add(Type(t));
        ASSERT_EQ(host::insmod("raidrex"), 0) << host::log();
        EXPECT_TRUE(Logged(
            "<5>Raidrex: ***** Raidrex RAID Driver Version 2.2.5 of 23 January 2000 *****\n"));
        EXPECT_TRUE(Logged("<5>Raidrex#0: Configuring RaidrexPG PCI RAID Controller\n"))
            << host::log();
        ASSERT_NE(Raidrex_Controllers[0], nullptr);
        EXPECT_TRUE(Raidrex_Controllers[0]->ControllerInitialized);
        // The driver keeps its depth one below the controller's queue depth of 64, which the
        // configuration report prints next to it.
        EXPECT_EQ(Raidrex_Controllers[0]->DriverQueueDepth, 63);
        // Types 1 and 2 use the memory mailbox, here in dual mode; type 3 works without it.
        EXPECT_EQ(Raidrex_Controllers[0]->DualModeMemoryMailboxInterface, t != 3);
        EXPECT_EQ(host::irq_handlers(11), 1u);
        EXPECT_EQ(host::rmmod("raidrex"), 0);
        EXPECT_TRUE(Logged("<5>Raidrex#0: Flushing Cache...done\n")) << host::log();
        // The flush must be the last command the controller sees, so nothing can be written to its
        // cache after it.
        EXPECT_EQ(models[0]->executed().back().mailbox[0], Raidrex_Flush);
        ExpectClean();
    }
}

// The settings differ from the defaults in nearly every reported field, so a value taken from the
// wrong place shows up in the text.
TEST_F(Raidrex, ConfigurationReportOfATypeThreeController) {
    auto c = Type(3);
    c.bus = 1;
    // A devfn holds the device in its upper five bits and the function in its lower three: (4 <<
    // 3) | 1 = 0x21 is device 4, function 1.
    c.devfn = (4 << 3) | 1;
    // The address lies 0x80 bytes into a page, so both the printed PCI address and the mapped one
    // must keep that offset.
    c.memory_address = 0xFD000080;
    c.io_address = 0xD000;
    c.irq = 10;
    c.safte = true;
    c.geometry = 1;
    c.drives[0].blocks = 4096;
    c.drives[0].write_back = true;
    c.devices[12] = linux22hw::PhysicalDrive{};
    // The tab must come out as a space in the report, because a control character from a device
    // would spoil the layout.
    c.devices[12].vendor = "TAB\tVEND";
    // State 0 is reported as Dead, and the disk stays in the list.
    c.devices[1].state = 0;
    Add(c);
    ASSERT_EQ(host::insmod("raidrex"), 0);
    // The mapped address is known only after loading, so the expected text is built from the
    // driver's own pointer.
    std::string mapped = [] {
        char b[40];
        snprintf(b, sizeof b, "0x%lX",
                 reinterpret_cast<unsigned long>(Raidrex_Controllers[0]->BaseAddress));
        return std::string(b);
    }();
    const std::string expected =
        std::string() +
        "Configuring RaidrexPG PCI RAID Controller\n"
        "  Firmware Version: 4.07-B-01, Channels: 3, Memory Size: 16MB\n"
        "  PCI Bus: 1, Device: 4, Function: 1, I/O Address: 0xD000\n"
        "  PCI Address: 0xFD000080 mapped at " +
        mapped +
        ", IRQ Channel: 10\n"
        "  Controller Queue Depth: 64, Maximum Blocks per Command: 128\n"
        "  Driver Queue Depth: 63, Maximum Scatter/Gather Segments: 33\n"
        "  Stripe Size: 64KB, Segment Size: 8KB, BIOS Geometry: 255/63\n"
        "  SAF-TE Enclosure Management Enabled\n"
        "  Physical Devices:\n"
        "    0:0  Vendor: RAIDREX   Model: MODEL DISK        Revision: 0001\n"
        "         Serial Number: SN0000\n"
        "         Disk Status: Online, 4096 blocks\n"
        "    0:1  Vendor: RAIDREX   Model: MODEL DISK        Revision: 0001\n"
        "         Serial Number: SN0000\n"
        "         Disk Status: Dead, 4096 blocks\n"
        "    0:12 Vendor: TAB VEND  Model: MODEL DISK        Revision: 0001\n"
        "         Serial Number: SN0000\n"
        "         Disk Status: Online, 4096 blocks\n"
        "  Logical Drives:\n"
        "    /dev/rd/c0d0: RAID-5, Online, 4096 blocks, Write Back\n";
    const std::string& initial = Raidrex_Controllers[0]->InitialStatusBuffer;
    // The version banner comes first in the buffer. Comparing from "Configuring" to the end also
    // catches extra lines after the last drive.
    auto at = initial.find("Configuring");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(initial.substr(at), expected);
    // The kernel log has the same lines, each with the controller prefix.
    EXPECT_TRUE(
        Logged("<5>Raidrex#0:   PCI Bus: 1, Device: 4, Function: 1, I/O Address: 0xD000\n"));
}

TEST_F(Raidrex, ForeignBridgesAndTooManyControllers) {
    auto foreign = Type(1);
    // Another subsystem device number means that the bridge belongs to some other product. The
    // driver must pass over it without a word, so the log stays empty and loading fails for want
    // of a controller.
    foreign.subsystem_device = 0x0021;
    Add(foreign);
    EXPECT_EQ(host::insmod("raidrex"), -1);
    EXPECT_EQ(Raidrex_ControllerCount, 0);
    EXPECT_EQ(host::log(), "");

    host::reset();
    models.clear();
    // Nine controllers are one more than the driver's table of 8 can hold. The ninth is refused
    // with a message of its own.
    for (int i = 0; i < 9; ++i)
        Add(Type(2));
    ASSERT_EQ(host::insmod("raidrex"), 0);
    EXPECT_TRUE(Logged(
        "<3>Raidrex#8: More than 8 Raidrex Controllers detected - ignoring from Controller at\n"));
    // The extra controller is not treated as a failed configuration, so the usual lines about
    // where it sits must not follow.
    EXPECT_FALSE(Logged("While configuring"));
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(Raidrex_Controllers[i], nullptr);
        EXPECT_TRUE(Raidrex_Controllers[i]->ControllerInitialized);
    }
    EXPECT_EQ(host::rmmod("raidrex"), 0);
    EXPECT_EQ(Count("Flushing Cache...done\n"), 8u);
}

TEST_F(Raidrex, DetectionFailuresKeepTheirNumberAndReleaseEverything) {
    // The failing controller is added first and keeps number 0. The second must still be number 1
    // and not move into the empty slot, so numbers do not depend on which controllers fail.
    auto no_irq = Type(3);
    no_irq.irq = 0;
    Add(no_irq);
    Add(Type(3));
    ASSERT_EQ(host::insmod("raidrex"), 0);
    EXPECT_TRUE(Logged(
        "<3>Raidrex#0: IRQ Channel 0 illegal for Controller at\n"
        "<3>Raidrex#0: While configuring Raidrex PCI RAID Controller at\n"
        "<3>Raidrex#0: PCI Bus 0 Device 8 Function 0 I/O Address 0xE000 PCI Address 0xFE000000\n"));
    EXPECT_EQ(Raidrex_Controllers[0], nullptr);
    ASSERT_NE(Raidrex_Controllers[1], nullptr);
    EXPECT_TRUE(Logged("<5>Raidrex#1: Configuring RaidrexPG PCI RAID Controller\n"));
    // Only the working controller still holds its ports; the region claimed for the failed one has
    // been given back.
    EXPECT_EQ(host::reserved_port_regions(), 1u);

    // Nothing of the controller stays when its window cannot be mapped.
    host::reset();
    models.clear();
    Add(Type(2));
    // With mapping made to fail, the controller is the only one present, so insmod itself fails. A
    // type 2 controller has no port address to print, hence the N/A.
    host::fail_ioremap(true);
    EXPECT_EQ(host::insmod("raidrex"), -1);
    EXPECT_TRUE(Logged(
        "Unable to map Controller Register Window for Controller at\n"
        "<3>Raidrex#0: While configuring Raidrex PCI RAID Controller at\n"
        "<3>Raidrex#0: PCI Bus 0 Device 8 Function 0 I/O Address N/A PCI Address 0xFE000000\n"));
    host::fail_ioremap(false);
    // This is stricter than ExpectClean: no mailbox pages may remain either, as the controller was
    // never set up.
    EXPECT_TRUE(host::live_allocations().empty());

    host::reset();
    models.clear();
    Add(Type(1));
    // Allocation 0 is the first one, which the message shows to be the controller structure
    // itself.
    host::fail_allocation(0);
    EXPECT_EQ(host::insmod("raidrex"), -1);
    EXPECT_TRUE(
        Logged("<3>Raidrex#0: Unable to allocate Controller structure for Controller at\n"));
}

TEST_F(Raidrex, InitialisationStatuses) {
    // An entry holds a status byte and two parameters, which for drive messages are target and
    // then channel: {0x00, 4, 1} reports drive 1:4. Most statuses are only reported and loading
    // goes on; the last two rows make it fail. The unknown status is printed in hex.
    struct Case {
        std::vector<linux22hw::InitError> errors;
        std::string message;
        bool loads;
    } cases[] = {
        {{{0x08, 0, 0}, {0x08, 0, 0}}, "<5>Raidrex#0: Spinning Up Drives\n", true},
        {{{0x00, 4, 1}}, "<5>Raidrex#0: Physical Drive 1:4 Not Responding\n", true},
        {{{0x90, 2, 0}}, "<5>Raidrex#0: Physical Drive 0:2 COD Mismatch\n", true},
        {{{0x30, 0, 0}}, "Configuration Checksum Error\n", true},
        {{{0x60, 0, 0}}, "Mirror Race Recovery Failed\n", true},
        {{{0x70, 0, 0}}, "Mirror Race Recovery In Progress\n", true},
        {{{0xA0, 0, 0}}, "Logical Drive Installation Aborted\n", true},
        {{{0xB0, 0, 0}}, "Mirror Race On A Critical Logical Drive\n", true},
        {{{0xD0, 0, 0}}, "New Controller Configuration Found\n", true},
        {{{0xF0, 0, 0}}, "<3>Raidrex#0: Fatal Memory Parity Error for Controller at\n", false},
        {{{0x58, 0, 0}},
         "<3>Raidrex#0: Unknown Initialization Error 58 for Controller at\n",
         false},
    };
    for (auto& k : cases) {
        // Types 1 and 3 are both tried so that the statuses are covered with and without a memory
        // mailbox.
        for (int t : {1, 3}) {
            host::reset();
            models.clear();
            auto c = Type(t);
            c.init_errors = k.errors;
            Add(c);
            EXPECT_EQ(host::insmod("raidrex"), k.loads ? 0 : -1) << k.message;
            // The first row delivers the spin-up status twice, but the message must appear once,
            // so a controller that repeats it does not flood the log.
            EXPECT_EQ(Count(k.message), 1u) << host::log();
            if (!k.loads) {
                EXPECT_TRUE(Logged("While configuring Raidrex PCI RAID Controller at\n"));
            }
            if (host::loaded("raidrex")) host::rmmod("raidrex");
            // This runs after failed loads as well, so each error path has to release whatever it
            // had acquired.
            ExpectClean();
        }
    }
}

TEST_F(Raidrex, ControllersThatNeverAnswerDoNotHangLoading) {
    auto stuck = Type(2);
    // The initialisation handshake never completes, so only a time limit in the driver can end the
    // load.
    stuck.init_never_finishes = true;
    Add(stuck);
    EXPECT_EQ(host::insmod("raidrex"), -1);
    EXPECT_TRUE(Logged("Initialization Timed Out for Controller at\n"));

    host::reset();
    models.clear();
    auto dead = Type(1);
    // A type 1 controller that answers no commands already fails at the command that enables the
    // memory mailbox, which is still part of detection, so insmod returns an error.
    dead.dead = true;
    Add(dead);
    EXPECT_EQ(host::insmod("raidrex"), -1);
    EXPECT_TRUE(Logged("Unable to Enable Memory Mailbox Interface for Controller at\n"));

    // A type 3 controller goes quiet after its handshake: the first read gives up.
    host::reset();
    models.clear();
    auto quiet = Type(3);
    quiet.dead = true;
    Add(quiet);
    // Type 3 has no such command during detection. The load therefore succeeds, and the controller
    // is detached later, when its first ENQUIRY goes unanswered.
    EXPECT_EQ(host::insmod("raidrex"), 0);
    EXPECT_TRUE(Logged("<3>Raidrex#0: ENQUIRY FAILED - DETACHING\n"));
    EXPECT_EQ(Raidrex_Controllers[0], nullptr);
    // The host clock counts microseconds, so the limit is 120 s. It catches a wait that does end
    // but takes far too long.
    EXPECT_LT(host::now_us(), 120u * 1000000);
}

TEST_F(Raidrex, ConfigurationChecksTable) {
    // The first rows fix the firmware rule. 5.06 passes, but 5.05 fails even with build 99, so the
    // build cannot make up for a lower minor number. 4.06 passes while 3.50 fails, and 6.00 fails
    // although it is newer, because its major number is not a known one. Later rows show that
    // model code 0x01 needs the board variant to tell RaidrexPU from RaidrexPD.
    struct Case {
        uint8_t model, variant, major, minor, build;
        char turn;
        const char* expect;
    } cases[] = {
        {0x10, 0, 5, 6, 8, '0', "Configuring RaidrexPG"},
        {0x10, 0, 5, 5, 99, '0',
         "FIRMWARE VERSION VERIFICATION FAILED - DETACHING\n"
         "<3>Raidrex#0: Firmware Version = '5.05-0-99'\n"},
        {0x10, 0, 4, 6, 0, '0', "Configuring RaidrexPG"},
        {0x10, 0, 3, 50, 1, '0', "FIRMWARE VERSION VERIFICATION FAILED"},
        {0x10, 0, 6, 0, 0, 'A', "FIRMWARE VERSION VERIFICATION FAILED"},
        {0x01, 1, 5, 6, 0, 'A', "Configuring RaidrexPU"},
        {0x01, 0, 5, 6, 0, 'A', "Configuring RaidrexPD"},
        {0x20, 0, 5, 6, 0, 'A', "Configuring ZER1164A"},
        {0x33, 0, 5, 6, 0, 'A', "MODEL VERIFICATION FAILED - DETACHING\n"},
    };
    for (auto& k : cases) {
        host::reset();
        models.clear();
        auto c = Type(3);
        c.model_code = k.model;
        c.board_variant = k.variant;
        c.firmware_major = k.major, c.firmware_minor = k.minor, c.firmware_build = k.build,
        c.firmware_turn = k.turn;
        Add(c);
        // A controller that fails these checks is detached after detection, so insmod still
        // returns 0 and the module must be unloaded below.
        EXPECT_EQ(host::insmod("raidrex"), 0);
        EXPECT_TRUE(Logged(k.expect)) << k.expect << "\n" << host::log();
        // Once the model is known the full model name is the model name itself.
        if (const Raidrex_Controller* C = Raidrex_Controllers[0]) {
            EXPECT_STREQ(C->FullModelName, C->ModelName) << k.expect;
        }
        host::rmmod("raidrex");
        ExpectClean();
    }
}

TEST_F(Raidrex, ReportedLimitsAreClampedToWhatTheDriverHolds) {
    auto c = Type(2);
    // Each reported limit is above what the driver can use: 255 commands fall to its own maximum,
    // 200 segments to 33, 0xFFFF blocks to 0x7FF = 2047, and 6 channels to 3. Using the raw values
    // would overrun storage of fixed size.
    c.max_commands = 255;
    c.max_sg = 200;
    c.max_blocks = 0xFFFF;
    c.channels = 6;
    Add(c);
    ASSERT_EQ(host::insmod("raidrex"), 0);
    Raidrex_Controller* C = Raidrex_Controllers[0];
    EXPECT_EQ(C->DriverQueueDepth, Raidrex_MaxCommands);
    EXPECT_EQ(C->MaxScatterGatherSegments, 33);
    EXPECT_EQ(C->MaxBlocksPerCommand, 0x7FF);
    EXPECT_EQ(C->Channels, 3);
}

TEST_F(Raidrex, SingleModeFallbackAndReattachAcrossReloads) {
    auto c = Type(1);
    // The controller rejects dual mode, so the driver has to try again in single mode and still
    // load.
    c.refuse_dual_mode = true;
    RaidController& m = Add(c);
    ASSERT_EQ(host::insmod("raidrex"), 0);
    EXPECT_FALSE(Raidrex_Controllers[0]->DualModeMemoryMailboxInterface);
    EXPECT_FALSE(m.dual_mode());
    // The ring address is noted now because the controller structure is gone after the unload.
    uint32_t ring = virt_to_bus(Raidrex_Controllers[0]->FirstCommandMailbox);
    ASSERT_EQ(host::rmmod("raidrex"), 0);
    // The unload leaves a marker in the first four hardware mailbox bytes, lowest byte first. The
    // top byte is cast to unsigned before the shift, since shifting a promoted int by 24 could
    // reach its sign bit.
    uint32_t marker = m.hardware_mailbox(0) | m.hardware_mailbox(1) << 8 |
                      m.hardware_mailbox(2) << 16 |
                      static_cast<uint32_t>(m.hardware_mailbox(3)) << 24;
    EXPECT_EQ(marker, Raidrex_ReattachMarker);
    size_t handshakes = 0;
    for (auto& e : m.executed())
        if (e.mailbox[0] == Raidrex_EnableMemoryMailbox) ++handshakes;
    // One enable command was the refused dual mode request and the other the single mode request
    // that worked.
    EXPECT_EQ(handshakes, 2u);

    host::clear_log();
    // The second load finds the marker and takes over the ring left in memory, which is why the
    // address is the same and no further enable command is sent. ExpectClean allows two pages per
    // controller for this case.
    ASSERT_EQ(host::insmod("raidrex"), 0);
    EXPECT_TRUE(Logged("Configuring RaidrexPG"));
    EXPECT_EQ(virt_to_bus(Raidrex_Controllers[0]->FirstCommandMailbox), ring);
    size_t again = 0;
    for (auto& e : m.executed())
        if (e.mailbox[0] == Raidrex_EnableMemoryMailbox) ++again;
    EXPECT_EQ(again, handshakes);
    // Read once: a second load does not reuse it blindly.
    EXPECT_EQ(m.hardware_mailbox(0), 0);
}

TEST_F(Raidrex, ForgedReattachRecordIsNotTrusted) {
    RaidController& m = Add(Type(2));
    ASSERT_EQ(host::insmod("raidrex"), 0);
    ASSERT_EQ(host::rmmod("raidrex"), 0); // dual mode: nothing left behind
    // Only the low 16 bits are compared, which is enough to show that a dual mode unload wrote no
    // marker.
    EXPECT_NE(m.hardware_mailbox(0) | m.hardware_mailbox(1) << 8,
              static_cast<int>(Raidrex_ReattachMarker & 0xFFFF));
    // Marker with a ring address outside kernel memory.
    Raidrex_CommandMailbox forged{};
    forged.Words[0] = Raidrex_ReattachMarker;
    forged.Words[1] = 0x1000;
    // The settings are copied because clearing the models destroys the controller that the
    // reference points to.
    RaidControllerConfig cfg = m.config();
    models.clear();
    host::reset();
    RaidController& fresh = Add(cfg);
    // Twelve bytes cover three 32-bit words: the marker, the ring address 0x1000 and a zero. They
    // are written to the hardware mailbox, at offset 0x1000 of the register window, before the
    // driver loads.
    for (int i = 0; i < 12; ++i)
        fresh.mmio_write(0x1000 + i, forged.Bytes[i], 1);
    ASSERT_EQ(host::insmod("raidrex"), 0);
    size_t handshakes = 0;
    for (auto& e : fresh.executed())
        if (e.mailbox[0] == Raidrex_EnableMemoryMailbox) ++handshakes;
    // One enable command means that the driver rejected the address and set up a ring of its own.
    // Had it accepted the record, there would be none.
    EXPECT_EQ(handshakes, 1u);
}

// Commands queued by hand, with interrupts off, against a loaded controller.
class Queueing : public Raidrex {
  protected:
    // Call this with interrupts off. The record has no semaphore, so nobody sleeps on it and
    // completion shows only in its status and InFlight fields. The mailbox is cleared before the
    // opcode is set, because records are reused. Status 0x7777 is a filler that the completion
    // overwrites, so a test can tell a finished command from a pending one. The caller must give
    // the record back.
    Raidrex_Command* Take(Raidrex_Controller* C) {
        Raidrex_Command* Command = Raidrex_AllocateCommand(C);
        EXPECT_NE(Command, nullptr);
        Command->CommandType = Raidrex_ImmediateCommand;
        Command->Semaphore = nullptr;
        memset(&Command->CommandMailbox, 0, sizeof(Command->CommandMailbox));
        Command->CommandMailbox.Bytes[0] = Raidrex_Flush;
        Command->CommandStatus = 0x7777;
        return Command;
    }
};

TEST_F(Queueing, RingWrapsAfterItsLastEntry) {
    Add(Type(2));
    ASSERT_EQ(host::insmod("raidrex"), 0);
    Raidrex_Controller* C = Raidrex_Controllers[0];
    size_t before = models[0]->executed().size();
    // 300 commands are more than the 256 ring entries, so the write position must wrap at least
    // once.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(Raidrex_ExecuteType3(C, Raidrex_Flush, nullptr));
    EXPECT_EQ(models[0]->executed().size(), before + 300);
    // The position follows from the number of commands sent through the ring. If 20 had run before
    // the loop, one of them outside the ring, it would be (20 - 1 + 300) % 256 = 63.
    auto used = static_cast<size_t>(C->NextCommandMailbox - C->FirstCommandMailbox);
    EXPECT_EQ(used,
              (before - 1 + 300) % 256); // the enable command went through the hardware mailbox
}

// A long run keeps only the model's latest commands, not every command it ever ran.
TEST_F(Queueing, TheModelsHistoryStaysBounded) {
    Add(Type(2));
    ASSERT_EQ(host::insmod("raidrex"), 0);
    Raidrex_Controller* C = Raidrex_Controllers[0];
    constexpr size_t kHistory = RaidController::kHistory;
    // This is five commands more than the upper bound checked below, so the model must have
    // dropped old entries by then.
    for (size_t i = 0; i < 2 * kHistory + 5; ++i)
        ASSERT_TRUE(Raidrex_ExecuteType3(C, Raidrex_Flush, nullptr));
    const auto& seen = models[0]->executed();
    EXPECT_GE(seen.size(), kHistory);
    EXPECT_LE(seen.size(), 2 * kHistory);
    // The newest kHistory entries must all be flushes, which shows that trimming removes the
    // oldest commands, not recent ones.
    for (size_t i = seen.size() - kHistory; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].mailbox[0], Raidrex_Flush) << i;
}

TEST_F(Queueing, DoorbellOnlyWhenTheControllerMayHaveStopped) {
    auto c = Type(2);
    // At 1000 us per command the controller is still busy with the first one while the other three
    // are queued, so they remain untaken.
    c.command_time_us = 1000;
    RaidController& m = Add(c);
    ASSERT_EQ(host::insmod("raidrex"), 0);
    Raidrex_Controller* C = Raidrex_Controllers[0];
    // Five milliseconds let the controller finish what loading left behind, so the first command
    // finds it idle.
    host::run_for_us(5000);
    cli();
    Raidrex_Command* cmds[4];
    size_t bells[4];
    for (int i = 0; i < 4; ++i) {
        cmds[i] = Take(C);
        // The doorbell count is read right after each queueing, so each difference belongs to a
        // single command.
        Raidrex_QueueCommand(cmds[i]);
        bells[i] = m.doorbells();
    }
    // The first is taken at once; the second and third find a taken entry among the two
    // before them; the fourth finds both untaken and rings nothing.
    EXPECT_EQ(bells[1], bells[0] + 1);
    EXPECT_EQ(bells[2], bells[1] + 1);
    EXPECT_EQ(bells[3], bells[2]);
    // 10000 us exceed the 4 * 1000 us that the commands need. All four are finished when
    // interrupts come back on, and their statuses can then be delivered.
    udelay(10000);
    sti();
    for (auto* k : cmds) {
        EXPECT_EQ(k->CommandStatus, 0);
        EXPECT_FALSE(k->InFlight);
        Raidrex_DeallocateCommand(k);
    }
}

TEST_F(Queueing, SeveralStatusesInOneInterruptAndStrayOnesIgnored) {
    // Type 2 returns statuses through memory and type 3 through its registers, so both completion
    // paths are run.
    for (int t : {2, 3}) {
        host::reset();
        models.clear();
        RaidController& m = Add(Type(t));
        ASSERT_EQ(host::insmod("raidrex"), 0);
        Raidrex_Controller* C = Raidrex_Controllers[0];
        // Holding the statuses back makes all three arrive together, so a handler that took only
        // one per interrupt would leave the others pending.
        m.hold_statuses(true);
        cli();
        Raidrex_Command* cmds[3];
        for (auto*& k : cmds) {
            k = Take(C);
            Raidrex_QueueCommand(k);
        }
        udelay(1000);
        m.release_statuses();
        EXPECT_EQ(cmds[0]->CommandStatus, 0x7777); // not while interrupts are off
        sti();
        for (auto* k : cmds) {
            EXPECT_EQ(k->CommandStatus, 0);
            // Returning the records leaves no command in flight, so a status posted for number 5
            // below has no owner.
            Raidrex_DeallocateCommand(k);
        }
        // A status for a record that is not in flight, and one beyond the records, change nothing.
        m.post_stray_status(5, 0);
        m.post_stray_status(200, 0);
        EXPECT_EQ(Count("Unexpected Status for Command 5 Ignored\n"), 1u);
        EXPECT_EQ(Count("Unexpected Status for Command 200 Ignored\n"), 1u);
        // The stray statuses must not have damaged the records either, since unloading still has
        // to run its flush and release everything.
        EXPECT_EQ(host::rmmod("raidrex"), 0);
        ExpectClean();
    }
}

TEST_F(Raidrex, MonitoringRunsEvery1000TicksAndUnloadMidCycleIsClean) {
    RaidController& m = Add(Type(1));
    ASSERT_EQ(host::insmod("raidrex"), 0);
    Raidrex_Controller* C = Raidrex_Controllers[0];
    auto enquiries = [&] {
        size_t n = 0;
        for (auto& e : m.executed())
            if (e.mailbox[0] == Raidrex_Enquiry) ++n;
        return n;
    };
    size_t start = enquiries();
    // There is one timer for the controller, and loading uses no ticks. The cycles therefore fall
    // at exactly 1000, 2000 and 3000.
    EXPECT_EQ(host::pending_timers(), 1u);
    EXPECT_EQ(jiffies, 0u);
    host::run_for_ticks(3000);
    EXPECT_EQ(enquiries(), start + 3);
    EXPECT_EQ(C->MonitoringCycleCount, 3u);
    // The next cycle's command is in flight when the module goes.
    host::run_for_ticks(1000);
    // Unloading has to deal with the outstanding command before its record is freed, because the
    // completion would otherwise touch released memory.
    EXPECT_EQ(host::rmmod("raidrex"), 0);
    // Five more intervals pass after the unload, so a timer left armed would fire here into a
    // module that is gone.
    host::run_for_ticks(5000);
    EXPECT_EQ(host::pending_timers(), 0u);
}

TEST_F(Raidrex, RebootNotifierFlushesOnceForShutdownEvents) {
    Add(Type(3));
    ASSERT_EQ(host::insmod("raidrex"), 0);
    // Event 0 is not a shutdown event, so the notifier must decline it and leave the cache alone.
    EXPECT_EQ(Raidrex_Finalize(&Raidrex_NotifierBlock, 0, nullptr), NOTIFY_DONE);
    EXPECT_EQ(Count("Flushing Cache"), 0u);
    EXPECT_EQ(host::reboot(SYS_POWER_OFF), 1);
    EXPECT_EQ(Count("Flushing Cache...done\n"), 1u);
    EXPECT_EQ(host::rmmod("raidrex"), 0);
    // The count is still one after the unload: the controller was already flushed by the power-off
    // event and is not flushed again.
    EXPECT_EQ(Count("Flushing Cache...done\n"), 1u);
}

} // namespace
