// Loading the serial-board driver: module parameters, the board families, the EISA and PCI
// probes, shared windows, failures on the way and clean unloads.
#include "brvi_fixture.h"

#include "linux22/io.h"

namespace brvitest {
namespace {

// With no board at all, loading still succeeds and registers everything: the memory device, both
// tty drivers and the proc entry. The log is compared as a whole, so one extra message fails the
// test.
TEST_F(Brvi, WithoutBoardsTheDevicesRegisterAndOnlyTheBannerIsLogged) {
    ASSERT_EQ(host::insmod("ibravura"), 0);
    EXPECT_EQ(host::log(), "<6>Bravura Intelligent Multiport Serial Driver: version 5.6.0\n");
    EXPECT_EQ(brvi_nrbrds, 0);
    EXPECT_TRUE(host::chrdev_registered(BRVI_MEMMAJOR));
    EXPECT_EQ(host::tty_drivers(), 2u);
    EXPECT_TRUE(host::proc_exists("/proc/tty/driver/ibravura"));
    EXPECT_EQ(host::rmmod("ibravura"), 0);
    EXPECT_TRUE(Logged("<6>Unloading Bravura Intelligent Multiport Serial Driver: version 5.6.0\n"));
}

TEST_F(Brvi, EveryFamilyIsFoundAtItsAddresses) {
    // Each row gives a board name for the module parameter, the type it has to resolve to, the
    // addresses, the text to look for in the log, and the expected port count and I/O range size.
    // The "8" in corvid-8 does not limit the ports: the model has 16 and all are found.
    struct Case {
        const char* name;
        int type;
        uint32_t io, mem;
        const char* found;
        int ports;
        int iosize;
    } cases[] = {
        {"bravura", 1, 0x200, 0xD0000, "Bravura found, board=0 io=200 mem=d0000 nrpanels=1", 16,
         16},
        {"corvid-8", 2, 0x240, 0xD0000, "Corvid found, board=0 io=240 mem=d0000 nrpanels=1", 16,
         16},
        {"tessel", 4, 0x280, 0xC0000000, "Tessel found, board=0 io=280 mem=c0000000 nrpanels=1",
         16, 16},
        {"tessel/mca", 3, 0x280, 0xD0000, "Tessel-MC found, board=0 io=280 mem=d0000", 16, 16},
        {"tessel-ei", 7, 0x2000, 0xE0000, "Tessel-EI found, board=0 io=2000 mem=e0000", 16, 16},
        {"lattice", 23, 0x2A0, 0xD0000, "Lattice-AT found, board=0 io=2a0 mem=d0000 nrpanels=1 nrports=16",
         16, 4},
        {"ltxei", 24, 0x3000, 0xC0000, "Lattice-EI found, board=0 io=3000 mem=c0000", 16, 4},
        {"lattice-mca", 25, 0x2A0, 0xD0000, "Lattice-MC found, board=0 io=2a0 mem=d0000", 16, 4},
        {"gantry", 29, 0xE000, 0xFC000000, "Gantry-PCI found, board=0 io=e000 mem=fc000000", 16,
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each family starts from an empty log and a machine with no boards, otherwise messages or
        // reservations from the previous row could satisfy the checks.
        host::reset();
        models.clear();
        Add(Board(c.type, c.io, c.mem));
        char io[16], mem[16];
        // The "#" in the format adds the 0x prefix. Without it the parser would not take the
        // digits as hexadecimal.
        snprintf(io, sizeof io, "%#x", c.io);
        snprintf(mem, sizeof mem, "%#x", c.mem);
        ASSERT_EQ(host::insmod("ibravura", {std::string("board0=") + c.name + "," + io + "," + mem}),
                  0);
        EXPECT_TRUE(Logged(std::string("BRAVURA: ") + c.found)) << host::log();
        ASSERT_NE(brvi_brds[0], nullptr);
        EXPECT_EQ(brvi_brds[0]->brdtype, c.type);
        EXPECT_EQ(brvi_brds[0]->state, static_cast<unsigned>(BST_FOUND));
        EXPECT_EQ(brvi_brds[0]->nrports, c.ports);
        EXPECT_EQ(brvi_brds[0]->iosize, c.iosize);
        // The driver holds one I/O region for the board. ExpectClean after the unload checks that
        // nothing is left behind.
        EXPECT_EQ(host::reserved_port_regions(), 1u);
        for (int p = 0; p < c.ports; ++p) {
            ASSERT_NE(Port(0, p), nullptr);
            EXPECT_EQ(Port(0, p)->magic, BRVI_PORTMAGIC);
            EXPECT_EQ(Port(0, p)->closing_wait, 3000);
        }
        EXPECT_EQ(host::rmmod("ibravura"), 0);
        ExpectClean();
    }
}

TEST_F(Brvi, NamesAndNumbersOfTheBoardParameters) {
    // Case does not matter in names, and an unknown one is reported in lower case. In numbers it
    // does: 0x2A0 is hexadecimal, 0777 is octal, that is 511, but 0X2A0 and 12a are reported as
    // invalid. A bad number only leaves its address at 0 while the parse still returns 1; a bad,
    // empty or null name returns 0.
    struct Case {
        std::vector<const char*> args;
        int ok, type;
        unsigned long io, mem;
        const char* message;
    } cases[] = {
        {{"Lattice", "0x2A0", "0xD0000"}, 1, 23, 0x2A0, 0xD0000, nullptr},
        {{"LATTICE", "0x2A0", "0xd0000"}, 1, 23, 0x2A0, 0xD0000, nullptr},
        {{"lattice", "0X2A0", ""}, 1, 23, 0, 0, "BRAVURA: invalid argument 0X2A0\n"},
        {{"Tessel/MCA", "0777", "16"}, 1, 3, 0777, 16, nullptr},
        {{"gantry-pci", "12a", nullptr}, 1, 29, 0, 0, "BRAVURA: invalid argument 12a\n"},
        {{"foo", "0x2a0", nullptr}, 0, 0, 0, 0, "BRAVURA: unknown board name, foo?\n"},
        {{"Bravura-Ultra", nullptr, nullptr}, 0, 0, 0, 0,
         "BRAVURA: unknown board name, bravura-ultra?\n"},
        {{"", nullptr, nullptr}, 0, 0, 0, 0, nullptr},
        {{nullptr, nullptr, nullptr}, 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] ? c.args[0] : "(none)");
        // The log is compared as a whole below, so each row has to start with an empty one.
        host::clear_log();
        const char* argv[3] = {c.args[0], c.args.size() > 1 ? c.args[1] : nullptr,
                               c.args.size() > 2 ? c.args[2] : nullptr};
        brvi_conf conf{};
        EXPECT_EQ(brvi_parsebrd(&conf, argv), c.ok);
        // After a failed parse only the return value and the message count; the fields are not
        // examined.
        if (c.ok) {
            EXPECT_EQ(conf.brdtype, c.type);
            EXPECT_EQ(conf.ioaddr1, c.io);
            EXPECT_EQ(conf.memaddr, c.mem);
        }
        EXPECT_EQ(host::log(), c.message ? c.message : "");
    }
}

TEST_F(Brvi, ABoardGivenOnlyAsBoardOneLeavesSlotZeroEmpty) {
    Add(Board(23, 0x2A0, 0xD0000));
    ASSERT_EQ(host::insmod("ibravura", {"board1=ltx,0x2a0,0xd0000"}), 0);
    // The count is the highest used slot plus one, not the number of boards. Code that walks
    // brvi_brds up to it has to expect null entries, as slot 0 is here.
    EXPECT_EQ(brvi_nrbrds, 2);
    EXPECT_EQ(brvi_brds[0], nullptr);
    ASSERT_NE(brvi_brds[1], nullptr);
    EXPECT_EQ(brvi_brds[1]->brdnr, 1);
    EXPECT_TRUE(brvi_brds[1]->state & BST_FOUND);
}

TEST_F(Brvi, MissingAndUnsupportedBoardsKeepTheirSlotWithoutPorts) {
    // Nothing answers at these addresses, and a capital X makes the I/O base invalid.
    ASSERT_EQ(host::insmod("ibravura", {"board0=corvid,0x300,0xE0000", "board2=lattice,0X2A0,0xd0000"}),
              0);
    EXPECT_TRUE(Logged("BRAVURA: Corvid board not found, board=0 io=300 mem=e0000\n"));
    EXPECT_TRUE(Logged("BRAVURA: invalid argument 0X2A0\n"));
    EXPECT_TRUE(Logged("BRAVURA: Lattice-AT board not found, board=2 io=0 mem=d0000\n"));
    // A board that was not found keeps its record with state 0, but it gets no ports and holds no
    // I/O region.
    EXPECT_EQ(brvi_brds[0]->state, 0u);
    EXPECT_EQ(brvi_brds[0]->ports[0], nullptr);
    EXPECT_EQ(host::reserved_port_regions(), 0u);

    // Slots 0 and 2 are taken, so the lowest free number is 1.
    int nr = brvi_getbrdnr();
    EXPECT_EQ(nr, 1);
    brvi_board* b = brvi_allocbrd();
    b->brdnr = nr;
    b->brdtype = BRD_PERGOLAAT;
    // The type is refused, yet the record stays in slot 1. That is why the next free number is 3,
    // and why none is left after the second refusal.
    EXPECT_EQ(brvi_brdinit(b), -ENODEV);
    EXPECT_TRUE(Logged("BRAVURA: Pergola-AT board type not supported in this driver\n"));
    b = brvi_allocbrd();
    b->brdnr = brvi_getbrdnr();
    b->brdtype = 13;
    EXPECT_EQ(brvi_brdinit(b), -ENODEV);
    EXPECT_TRUE(Logged("BRAVURA: board=3 is unknown board type=13\n"));
    EXPECT_EQ(brvi_getbrdnr(), -1);
}

TEST_F(Brvi, LatticePanelsAndPortMasks) {
    // Lattice boards describe themselves by a list of panel ids, while the Corvid rows use a port
    // mask and a flag for 32 ports. The last two columns are the panels and ports the driver has
    // to make of that.
    struct Case {
        int type;
        std::vector<uint8_t> panels;
        uint16_t mask, ports32;
        int nrpanels, nrports;
    } cases[] = {
        {23, {0x20, 0x00, 0x02, 0x00}, 0, 0, 2, 24},
        {23, {0x60, 0x01}, 0, 0, 2, 24},
        {23, {0x20, 0x01, 0x05}, 0, 0, 1, 16},
        {23, {0x00, 0x01, 0x02, 0x03}, 0, 0, 4, 32},
        {23, {0x01}, 0, 0, 0, 0},
        {2, {}, 0xFF00, 0, 1, 8},
        {2, {}, 0xFFFF, 0, 1, 16},
        {2, {}, 0x7FFF, 0, 1, 0},
        {2, {}, 0x0000, 1, 1, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.panels) + " mask " + std::to_string(c.mask));
        host::reset();
        models.clear();
        SerialBoardConfig cfg = Board(c.type, 0x2A0, 0xD0000);
        cfg.panels = c.panels;
        cfg.port_mask = c.mask;
        cfg.ports32 = c.ports32;
        Add(cfg);
        ASSERT_EQ(host::insmod("ibravura", {c.type == 2 ? "board0=corvid,0x2a0,0xd0000"
                                                        : "board0=ltx,0x2a0,0xd0000"}),
                  0);
        // Even a board without a usable panel or port counts as found, so nrports can be 0 on a
        // board whose BST_FOUND is set.
        EXPECT_TRUE(brvi_brds[0]->state & BST_FOUND);
        EXPECT_EQ(brvi_brds[0]->nrpanels, c.nrpanels);
        EXPECT_EQ(brvi_brds[0]->nrports, c.nrports);
        // Port numbers run on across panels: the first panel has sixteen ports, so port 15 is its
        // last and port 16 is the first of panel 1.
        if (c.nrports == 24 && c.nrpanels == 2) {
            EXPECT_EQ(Port(0, 15)->panelnr, 0);
            EXPECT_EQ(Port(0, 16)->panelnr, 1);
        }
        EXPECT_EQ(host::rmmod("ibravura"), 0);
        ExpectClean();
    }
}

TEST_F(Brvi, PciBoardsBeyondTheFourthAreRefused) {
    for (unsigned i = 0; i < 6; ++i)
        Add(Pci(0x40 + 8 * i, 0xE000 + 0x10 * i, 0xFC000000 + 0x100000 * i));
    ASSERT_EQ(host::insmod("ibravura"), 0);
    // Six boards compete for four slots. The first four are taken in bus order, so board 2 has I/O
    // base 0xE020 and memory at 0xFC200000.
    EXPECT_EQ(brvi_nrbrds, 4);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(brvi_brds[b]->brdtype, BRD_GANTRYPCI);
        EXPECT_EQ(brvi_brds[b]->iobase, 0xE000u + 0x10 * b);
        EXPECT_EQ(brvi_brds[b]->memaddr, 0xFC000000ul + 0x100000ul * b);
        EXPECT_TRUE(brvi_brds[b]->state & BST_FOUND);
    }
    // One message for each board turned away: 6 - 4 = 2.
    EXPECT_EQ(Count("BRAVURA: too many boards found, maximum supported 4\n"), 2u);
}

TEST_F(Brvi, EisaProbeFindsSlotsAndSearchesTheirMemory) {
    // Without an EISA bus the probe finds nothing, even with the switch on.
    models.clear();
    {
        SerialBoardConfig c = Board(24, 0x2000, 0x80020000);
        c.eisa = true;
        Add(c);
    }
    // The model at 0x2000 is kept after this unload and is the one found as board 0 once the bus
    // exists.
    ASSERT_EQ(host::insmod("ibravura", {"brvi_eisaprobe=1"}), 0);
    EXPECT_EQ(brvi_nrbrds, 0);
    EXPECT_EQ(host::rmmod("ibravura"), 0);

    // From here to the end of the test the machine has an EISA bus. The I/O base gives the slot,
    // so the board at 0x7000 is reported as slot 7.
    linux22hw::EisaBus bus;
    SerialBoardConfig tessel = Board(7, 0x5000, 0xD0000);
    tessel.eisa = true;
    Add(tessel);
    SerialBoardConfig lost = Board(24, 0x7000, 0x90000000); // at no address the probe tries
    lost.eisa = true;
    Add(lost);
    SerialBoardConfig other = Board(23, 0x9000, 0xA0000); // the maker's, but no known product
    other.eisa = true;
    SerialBoard& unknown = Add(other);
    host::clear_log();
    ASSERT_EQ(host::insmod("ibravura", {"brvi_eisaprobe=1"}), 0);
    EXPECT_EQ(brvi_nrbrds, 4);
    // The unknown product takes a slot as well, with type 0, which brings the count to four.
    EXPECT_TRUE(Logged("BRAVURA: board=3 is unknown board type=0\n"));
    // The last write to the unknown board puts 0 in register 0xC84, the EISA board control
    // register whose lowest bit enables the card.
    EXPECT_EQ(unknown.register_writes().back(), std::make_pair(0xC84u, uint8_t{0}));
    // No parameter named this memory address; the probe found it by trying the places where such a
    // board may sit.
    EXPECT_TRUE(Logged("BRAVURA: Lattice-EI found, board=0 io=2000 mem=80020000")) << host::log();
    EXPECT_TRUE(Logged("BRAVURA: Tessel-EI found, board=1 io=5000 mem=d0000"));
    EXPECT_TRUE(Logged(
        "BRAVURA: failed to probe shared memory region for Lattice-EI in EISA slot=7\n"));
    // When the search fails, the board stays configured with memory address 0 and then counts as
    // not found.
    EXPECT_TRUE(Logged("BRAVURA: Lattice-EI board not found, board=2 io=7000 mem=0\n"));
    EXPECT_EQ(host::rmmod("ibravura"), 0);
    ExpectClean();
    // The models are dropped while the bus object still exists, since it lives until the end of
    // the test.
    models.clear();
}

TEST_F(Brvi, WithoutTheSwitchEisaSlotsAreNotProbed) {
    linux22hw::EisaBus bus;
    SerialBoardConfig c = Board(24, 0x2000, 0xC0000);
    c.eisa = true;
    Add(c);
    ASSERT_EQ(host::insmod("ibravura"), 0);
    // The same kind of board on a real bus stays unseen, because probing EISA slots depends on
    // brvi_eisaprobe.
    EXPECT_EQ(brvi_nrbrds, 0);
    EXPECT_EQ(host::rmmod("ibravura"), 0);
    models.clear();
}

TEST_F(Brvi, OverlappingWindowsAreOpenedAroundEveryAccess) {
    SerialBoard& a = Add(Board(23, 0x2A0, 0xD0000));
    Add(Board(23, 0x2B0, 0xE0000));
    ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000", "board1=ltx,0x2b0,0xe0000"}), 0);
    // The windows do not overlap, so both can stay open. A null enable tells the access code that
    // there is nothing to switch.
    EXPECT_EQ(brvi_shared, 0);
    // Each window was opened once for good.
    EXPECT_EQ(brvi_brds[0]->enable, nullptr);
    EXPECT_EQ(a.register_writes().back(), std::make_pair(1u, uint8_t{0x20}));
    ASSERT_EQ(host::rmmod("ibravura"), 0);

    // The second board is configured at the first one's window.
    ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000", "board1=ltx,0x2b0,0xd0000"}), 0);
    EXPECT_EQ(brvi_shared, 1);
    ASSERT_NE(brvi_brds[0]->enable, nullptr);
    // Drops the writes made while loading, so that what follows belongs to the boot alone.
    a.clear_register_writes();
    ASSERT_EQ(Boot(0), 0);
    auto& w = a.register_writes();
    ASSERT_FALSE(w.empty());
    // Every use of a shared window has to end with it closed, or two boards would answer at the
    // same address. The last write is therefore 0, and the 0x20 that opened the window has to come
    // somewhere before it.
    EXPECT_EQ(w.back(), std::make_pair(1u, uint8_t{0}));
    EXPECT_NE(std::find(w.begin(), w.end(), std::make_pair(1u, uint8_t{0x20})), w.end());
}

TEST_F(Brvi, FamilyRegistersAndPageSelection) {
    SerialBoard& tsl = Add(Board(4, 0x200, 0xC0000000));
    SerialBoard& cvd = Add(Board(2, 0x220, 0xD0000));
    SerialBoard& ei = Add(Board(24, 0x3000, 0xE0000));
    Add(Board(4, 0x240, 0xB0000));
    ASSERT_EQ(host::insmod("ibravura", {"board0=tessel,0x200,0xc0000000", "board1=corvid,0x220,0xd0000",
                                        "board2=ltxe,0x3000,0xe0000", "board3=tessel,0x240,0xb0000"}),
              0);
    EXPECT_EQ(brvi_shared, 0);
    // The two Tessel boards differ only in their addresses: the one at 0xC0000000 gets enable
    // value 2, the one at 0xB0000, below 1 MiB, gets 0.
    EXPECT_EQ(brvi_brds[0]->enabval, 2);
    EXPECT_EQ(brvi_brds[3]->enabval, 0);
    // Windows stay open once enabled; the enable wrote 3 for the board above 1 MiB.
    EXPECT_EQ(tsl.register_writes().back(), std::make_pair(2u, uint8_t{3}));

    cvd.clear_register_writes();
    // Corvid pages are 16 KiB: 0x7FFF is 0x4000 + 0x3FFF, so page 1 is selected and the pointer
    // lies at 0x3FFF in the window, its last byte.
    volatile uint8_t* p = brvi_brds[1]->getmemptr(brvi_brds[1], 0x7FFF, 1);
    EXPECT_EQ(p, brvi_brds[1]->membase + 0x3FFF);
    EXPECT_EQ(cvd.register_writes().back(), std::make_pair(1u, uint8_t{1}));

    ei.clear_register_writes();
    // Here a page is 64 KiB: 0x10200 is page 1 with offset 0x200. The page goes to register 2
    // together with bit 0x40, which makes 0x41.
    p = brvi_brds[2]->getmemptr(brvi_brds[2], 0x10200, 2);
    EXPECT_EQ(p, brvi_brds[2]->membase + 0x200);
    EXPECT_EQ(ei.register_writes().back(), std::make_pair(2u, uint8_t{0x41}));

    host::clear_log();
    // Offset 0x10000 is the first one past this board's memory. The caller gets null and has to
    // check for it, and page 0 is selected. The 77 is a line number passed in only for the
    // message.
    EXPECT_EQ(brvi_brds[1]->getmemptr(brvi_brds[1], 0x10000, 77), nullptr);
    EXPECT_EQ(cvd.register_writes().back(), std::make_pair(1u, uint8_t{0}));
    EXPECT_TRUE(Logged("BRAVURA: shared memory pointer=10000 out of range at line=77(2), brd=1\n"))
        << host::log();
}

TEST_F(Brvi, ATakenIoRangeOnlyWarns) {
    Add(Board(23, 0x2A0, 0xD0000));
    // The foreign region covers 0x2A0 to 0x2A7, and so the four ports the board uses. The conflict
    // is logged, but the board is still set up.
    request_region(0x2A0, 8, "other");
    ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000"}), 0);
    EXPECT_TRUE(Logged("BRAVURA: Warning, board 0 I/O address 2a0 conflicts with another device\n"));
    EXPECT_TRUE(brvi_brds[0]->state & BST_FOUND);
    EXPECT_EQ(host::rmmod("ibravura"), 0);
    release_region(0x2A0, 8);
}

TEST_F(Brvi, ABoardNotFoundLeavesItsIoRangeToItsHolder) {
    // Another device owns the range before loading, and no board answers there.
    request_region(0x300, 16, "other");
    ASSERT_EQ(host::insmod("ibravura", {"board0=corvid,0x300,0xE0000"}), 0);
    EXPECT_EQ(brvi_brds[0]->state, 0u);
    EXPECT_EQ(host::rmmod("ibravura"), 0);
    // Unloading must not release a range the driver did not get. The other holder's region is
    // still there, and the kernel has not complained about freeing a nonexistent resource.
    EXPECT_EQ(host::reserved_port_regions(), 1u);
    EXPECT_FALSE(Logged("nonexistent resource")) << host::log();
    release_region(0x300, 16);
}

TEST_F(Brvi, AllocationFailuresAreLoggedAndLoadingGoesOn) {
    Add(Board(23, 0x2A0, 0xD0000));
    // The argument counts allocations from zero: 0 is the board record, used further down, and 1
    // is the first port record.
    host::fail_allocation(1); // the first port record
    ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000"}), 0);
    EXPECT_TRUE(Logged("BRAVURA: failed to allocate port structure\n"));
    // A lost port leaves a hole in the table while the ports after it are still created, so a
    // board can be found and have a null entry.
    EXPECT_EQ(Port(0, 0), nullptr);
    ASSERT_NE(Port(0, 1), nullptr);
    EXPECT_EQ(Port(0, 15)->panelnr, 0);
    EXPECT_EQ(host::rmmod("ibravura"), 0);

    // Now the board record itself fails. There is nothing to put in the slot, so the count stays
    // 0, yet loading still returns 0.
    host::fail_allocation(0);
    ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000"}), 0);
    EXPECT_TRUE(Logged("BRAVURA: failed to allocate memory (size=384)\n"));
    EXPECT_EQ(brvi_nrbrds, 0);
}

TEST_F(Brvi, FailedMappingMeansNotFound) {
    Add(Board(23, 0x2A0, 0xD0000));
    host::fail_ioremap(true);
    ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000"}), 0);
    // Mapping works again before the checks, so the failure is limited to the load itself.
    host::fail_ioremap(false);
    EXPECT_TRUE(Logged("BRAVURA: Lattice-AT board not found, board=0 io=2a0 mem=d0000\n"));
    // The slot keeps its record with state 0, just as when no board answers.
    EXPECT_EQ(brvi_brds[0]->state, 0u);
}

} // namespace
} // namespace brvitest
