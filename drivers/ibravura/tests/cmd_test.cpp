// Starting boards through the memory device and the shared-memory request interface: the
// device map, the request primitives, chained commands, the receive ring and the
// conversion of terminal settings.
#include "brvi_fixture.h"

namespace brvitest {
namespace {

// Checks how the driver starts boards and exchanges requests with their firmware through shared
// memory. All tests but the last add board models before insmod, start them through the memory
// device, and compare the driver's records in brvi_brds with board memory read by peek. Time is
// virtual, so the poll advances while a test runs the clock, sleeps or blocks in a read. Where a
// driver call would block for good, the test spawns it as a process and answers or signals it from
// outside. The last test needs no board and calls the conversion functions directly.
constexpr const char* kLattice = "board0=ltx,0x2a0,0xd0000";

TEST_F(Brvi, StartingABoardNumbersItsPortsAndStartsThePoll) {
    SerialBoard& m = Add(Board(23, 0x2A0, 0xD0000));
    ASSERT_EQ(host::insmod("ibravura", {kLattice}), 0);
    // Loading alone arms no timer; the poll begins with the first started board.
    EXPECT_EQ(host::pending_timers(), 0u);
    ASSERT_EQ(Boot(0), 0);
    EXPECT_TRUE(m.running());
    brvi_board* b = brvi_brds[0];
    EXPECT_EQ(b->state, static_cast<unsigned>(BST_FOUND | BST_STARTED));
    // Sixteen ports plus the control device. The request bitmaps hold one bit per device, so 17
    // devices need 3 bytes.
    EXPECT_EQ(b->nrdevs, 17);
    EXPECT_EQ(b->bitsize, 3);
    EXPECT_EQ(m.peek(BRVI_HDROFF + HDR_SLAVEREQ, 1), 0xFFu);
    for (int p = 0; p < 16; ++p) {
        // Device 0 is the control device, which shifts ports up by one. Port 6 is device 7, bit 7
        // of byte 0; port 7 is device 8, bit 0 of byte 1.
        EXPECT_EQ(Port(0, p)->devnr, p + 1);
        EXPECT_EQ(Port(0, p)->portidx, (p + 1) / 8);
        EXPECT_EQ(Port(0, p)->portbit, 1 << ((p + 1) % 8));
        EXPECT_EQ(Port(0, p)->rxsize, 1024u);
        EXPECT_NE(Port(0, p)->txoffset, 0u);
    }
    EXPECT_EQ(host::pending_timers(), 1u);
    // The poll runs every tick while the module is loaded.
    unsigned long before = jiffies;
    host::run_for_ticks(5);
    // Still one timer after five ticks: each poll re-arms itself once and they do not pile up.
    EXPECT_EQ(host::pending_timers(), 1u);
    EXPECT_GE(jiffies, before + 5);
}

TEST_F(Brvi, BoardsReportingFewerDevicesOrOddMapsLimitTheirPorts) {
    SerialBoardConfig few = Board(23, 0x2A0, 0xD0000);
    few.device_count = 9;
    Add(few);
    SerialBoardConfig odd = Board(23, 0x2B0, 0xE0000);
    // Map entry 3 belongs to port 2. Port 1 keeps device 2, while the ports from the odd entry on
    // are left with devnr 0, meaning no device.
    odd.odd_entry = 3;
    Add(odd);
    ASSERT_EQ(host::insmod("ibravura", {kLattice, "board1=ltx,0x2b0,0xe0000"}), 0);
    ASSERT_EQ(Boot(0), 0);
    EXPECT_TRUE(Logged("BRAVURA: slave failed to allocate memory for all devices, devices=9\n"));
    EXPECT_EQ(brvi_brds[0]->nrports, 8);
    EXPECT_EQ(brvi_brds[0]->bitsize, 2);

    ASSERT_EQ(Boot(1), 0);
    EXPECT_EQ(Port(1, 1)->devnr, 2);
    EXPECT_EQ(Port(1, 2)->devnr, 0);
    EXPECT_EQ(Port(1, 5)->devnr, 0);
    host::OpenTty* t;
    EXPECT_EQ(Open(&t, 1, 2), -ENODEV);
    EXPECT_EQ(Open(&t, 0, 8), -ENODEV); // beyond the ports the firmware serves
    // Opens that fail must give back the module use count they took.
    EXPECT_EQ(host::use_count("ibravura"), 0);

    // Ports without a device have no control block to ask for statistics: the port list
    // shows them with none, and board memory stays as the firmware laid it out.
    uint32_t low = models[1]->peek(CB_CMD, 4);
    std::string text;
    ASSERT_EQ(host::proc_read("/proc/tty/driver/ibravura", &text, 4000), 0);
    // Lines are 80 characters wide: one header, 8 ports of board 0 and 16 of board 1 make 25
    // lines.
    ASSERT_EQ(text.size(), 80u * (1 + 8 + 16));
    EXPECT_EQ(text.substr(80 * (1 + 8 + 1), 24), "65: uart:CD1400 tx:0 rx:");
    EXPECT_EQ(text.substr(80 * (1 + 8 + 2), 80), "66: uart:UNKNOWN" + std::string(63, ' ') + "\n");
    // A port without a device has no address of its own, so a request sent for it anyway would hit
    // CB_CMD counted from the start of board memory. That word must not have changed.
    EXPECT_EQ(models[1]->peek(CB_CMD, 4), low);
    UserBuf st(sizeof(comstats_t));
    memset(st.p, 0, st.size);
    // With a null first argument, brd and port in the structure choose the port: here one without
    // a device, which must give zeros and success.
    st.as<comstats_t>()->brd = 1;
    st.as<comstats_t>()->port = 2;
    EXPECT_EQ(brvi_getportstats(nullptr, st.as<comstats_t>()), 0);
    EXPECT_EQ(st.as<comstats_t>()->txtotal, 0);
    EXPECT_EQ(brvi_clrportstats(nullptr, st.as<comstats_t>()), 0);
    EXPECT_EQ(models[1]->peek(CB_CMD, 4), low);
    // Nor does the poll take a request flagged for such a device as one of a port.
    host::run_for_ticks(3); // the board has settled what was asked before
    uint32_t hostbits = BRVI_HDROFF + static_cast<uint32_t>(brvi_brds[1]->hostoffset);
    models[1]->poke(CB_HOSTREQ, 0x5A5A, 2);
    // Bit 4 is device 4, the place port 3 would have had. The header flag set next makes the poll
    // look at the bitmap, and the 0x5A5A pattern would be consumed if the poll took low memory for
    // a control block.
    models[1]->poke(hostbits, 1 << 4, 1);
    models[1]->poke(BRVI_HDROFF + HDR_HOSTREQ, 1, 1);
    host::run_for_ticks(3);
    EXPECT_EQ(models[1]->peek(CB_HOSTREQ, 2), 0x5A5Au);
}

TEST_F(Brvi, BrokenBoardHeadersAreReported) {
    SerialBoardConfig bad = Board(23, 0x2A0, 0xD0000);
    bad.corrupt_map = true;
    Add(bad);
    SerialBoardConfig nocontrol = Board(23, 0x2B0, 0xE0000);
    nocontrol.no_control_device = true;
    Add(nocontrol);
    ASSERT_EQ(host::insmod("ibravura", {kLattice, "board1=ltx,0x2b0,0xe0000"}), 0);
    EXPECT_EQ(Boot(0), -EIO);
    EXPECT_TRUE(Logged("BRAVURA: corrupted shared memory region?\n"));
    EXPECT_FALSE(brvi_brds[0]->state & BST_STARTED);
    // A missing control device is logged but does not fail the start, unlike the corrupted map;
    // the board counts as started, yet its port 0 cannot be opened.
    EXPECT_EQ(Boot(1), 0);
    EXPECT_TRUE(Logged("BRAVURA: no slave control device found\n"));
    EXPECT_TRUE(brvi_brds[1]->state & BST_STARTED);
    host::OpenTty* t;
    EXPECT_EQ(Open(&t, 1, 0), -ENODEV);

    // A restart whose bitmaps lie outside the header's page is refused and stops the board.
    models[1]->poke(BRVI_HDROFF + HDR_HOSTP, 0x7F000, 4);
    host::OpenChar mem;
    ASSERT_EQ(host::chr_open(MKDEV(BRVI_MEMMAJOR, 1), 0, &mem), 0);
    EXPECT_EQ(host::chr_ioctl(&mem, BRVI_BSTART, 0), -EIO);
    host::chr_release(&mem);
    EXPECT_FALSE(brvi_brds[1]->state & BST_STARTED);
    // One message comes from board 0's failed boot, the other from this refused restart.
    EXPECT_EQ(Count("BRAVURA: corrupted shared memory region?\n"), 2u);
}

TEST_F(Brvi, ABoardWithoutFirmwareStartsWithNoUsablePorts) {
    Add(Board(23, 0x2A0, 0xD0000));
    ASSERT_EQ(host::insmod("ibravura", {kLattice}), 0);
    host::OpenChar mem;
    ASSERT_EQ(host::chr_open(MKDEV(BRVI_MEMMAJOR, 0), 0, &mem), 0);
    EXPECT_EQ(host::chr_ioctl(&mem, BRVI_BSTART, 0), 0); // nothing was loaded
    host::chr_release(&mem);
    EXPECT_TRUE(Logged("devices=0\n"));
    EXPECT_EQ(brvi_brds[0]->nrports, 0);
    host::OpenTty* t;
    EXPECT_EQ(Open(&t, 0, 0), -ENODEV);
}

TEST_F(Brvi, AFirmwareThatNeverAnswersLeavesOpenWaitingUntilASignal) {
    SerialBoardConfig c = Board(23, 0x2A0, 0xD0000);
    c.firmware = linux22hw::Firmware::Silent;
    Add(c);
    ASSERT_EQ(host::insmod("ibravura", {kLattice}), 0);
    ASSERT_EQ(Boot(0), 0);
    int rc = 1;
    host::OpenTty* t = nullptr;
    // The open blocks, so it needs its own process. rc starts at 1, which neither success nor an
    // errno would leave there, and so shows whether the open has returned.
    int pid = host::spawn([&] { rc = Open(&t, 0, 0); });
    schedule_timeout_ticks(200); // the opener runs while this process sleeps
    EXPECT_EQ(rc, 1);            // still waiting for the board
    EXPECT_EQ(host::use_count("ibravura"), 1);
    host::send_signal(pid);
    host::join_all();
    EXPECT_EQ(rc, -ERESTARTSYS);
    // The interrupted open has to undo itself: the use count it held while waiting is dropped and
    // the port keeps no tty.
    EXPECT_EQ(host::use_count("ibravura"), 0);
    EXPECT_EQ(Port(0, 0)->tty, nullptr);
}

TEST_F(Brvi, ABusyCommandSlotRefusesASecondCommand) {
    SerialBoard& m = Add(Board(23, 0x2A0, 0xD0000));
    ASSERT_EQ(host::insmod("ibravura", {kLattice}), 0);
    ASSERT_EQ(Boot(0), 0);
    // Holding commands keeps the first one in the slot, so the second sendcmd finds it busy. It is
    // refused with a log line and not queued.
    m.hold_commands(true);
    brvi_port* p = Port(0, 0);
    uint32_t flush = FLUSHTX;
    brvi_sendcmd(brvi_brds[0], p, A_FLUSH, &flush, sizeof flush, 0);
    asysigs_t sigs;
    brvi_mkasysigs(&sigs, 1, -1);
    brvi_sendcmd(brvi_brds[0], p, A_SETSIGNALS, &sigs, sizeof sigs, 0);
    EXPECT_TRUE(Logged("BRAVURA: command already busy, cmd=6109!\n"));
    // Both flushes and the signals fall due meanwhile: one chained command does them all.
    set_bit(ST_DOSIGS, &p->state);
    set_bit(ST_DOFLUSHTX, &p->state);
    set_bit(ST_DOFLUSHRX, &p->state);
    m.hold_commands(false);
    host::run_for_ticks(10);
    // The refused A_SETSIGNALS never reaches the board. Once the first flush completes, the
    // pending bits go out together as A_SETSIGNALSF.
    EXPECT_EQ(m.port(0).commands, (std::vector<uint32_t>{A_FLUSH, A_SETSIGNALSF}));
    EXPECT_FALSE(test_bit(ST_CMDING, &p->state));
    EXPECT_EQ(p->state & ((1UL << ST_DOSIGS) | (1UL << ST_DOFLUSHTX) | (1UL << ST_DOFLUSHRX)), 0u);
}

TEST_F(Brvi, AFailedCommandIsAnIoError) {
    SerialBoard& m = Add(Board(23, 0x2A0, 0xD0000));
    ASSERT_EQ(host::insmod("ibravura", {kLattice}), 0);
    ASSERT_EQ(Boot(0), 0);
    m.fail_next_command(A_BREAK);
    int32_t on = BREAKON;
    EXPECT_EQ(brvi_cmdwait(brvi_brds[0], Port(0, 0), A_BREAK, &on, sizeof on, 0), -EIO);
    // The failure was armed for one command; the same call now succeeds, so an error leaves the
    // slot usable.
    EXPECT_EQ(brvi_cmdwait(brvi_brds[0], Port(0, 0), A_BREAK, &on, sizeof on, 0), 0);
}

TEST_F(Brvi, EveryAnswerButOneIsAFailure) {
    SerialBoard& m = Add(Board(23, 0x2A0, 0xD0000));
    ASSERT_EQ(host::insmod("ibravura", {kLattice}), 0);
    ASSERT_EQ(Boot(0), 0);
    brvi_port* p = Port(0, 0);
    // Port 0 is device 1, in byte 0 of the host bitmap, so no portidx has to be added.
    uint32_t hostbits = BRVI_HDROFF + static_cast<uint32_t>(brvi_brds[0]->hostoffset);
    // A positive status is stored less one: 1 gives rc 0, the sole success, and 3 gives 2.
    // Negative values are kept as they are, so 0xFFFFFFFF stays -1 and 0x80000000 stays INT32_MIN,
    // where a subtraction would overflow.
    struct Case {
        uint32_t status;
        int rc, result;
    } cases[] = {
        {1, 0, 0},
        {3, 2, -EIO},
        {0xFFFFFFFF, -1, -EIO},
        {0x80000000, INT32_MIN, -EIO},
    };
    m.hold_commands(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        int result = 1;
        host::spawn([&] { result = brvi_cmdwait(brvi_brds[0], p, A_CLEARSTATS, nullptr, 0, 0); });
        schedule_timeout_ticks(2);
        EXPECT_EQ(m.peek(p->addr + CB_CMD, 4), static_cast<uint32_t>(A_CLEARSTATS));
        // The board answers by hand.
        m.poke(p->addr + CB_STATUS, c.status, 4);
        // A zero command word marks the command as done. The poll notices it through the port's
        // bit and the header flag, so all three writes are needed to wake the waiter.
        m.poke(p->addr + CB_CMD, 0, 4);
        m.poke(hostbits, m.peek(hostbits, 1) | p->portbit, 1);
        m.poke(BRVI_HDROFF + HDR_HOSTREQ, 1, 1);
        host::join_all();
        EXPECT_EQ(p->rc, c.rc);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(Brvi, ReceivedDataCrossesTheRingEndAndTheFlipBufferLimit) {
    SerialBoardConfig c = Pci(0x40, 0xE000, 0xFC000000);
    c.rx_ring = 4096;
    SerialBoard& m = Add(c);
    ASSERT_EQ(host::insmod("ibravura"), 0);
    ASSERT_EQ(Boot(0), 0);
    host::OpenTty* t;
    ASSERT_EQ(Open(&t, 0, 3), 0);
    std::string first(4000, 'a');
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>('a' + i % 26);
    m.receive(3, first);
    // At most a flip buffer's worth moves per pass, so this takes several ticks.
    EXPECT_EQ(ReadN(t, first.size()), first);
    // The tail now stands at 4000 in a 4096-byte ring, leaving 96 bytes before the end. 'B' at
    // index 95 takes the last byte, 4095, and 'C' at 96 the first, so a mistake at the wrap shows
    // in the text.
    std::string second(106, 'z');
    second[0] = 'A';
    second[95] = 'B';
    second[96] = 'C';
    m.receive(3, second);
    EXPECT_EQ(ReadN(t, second.size()), second);
    uint32_t cb = Port(0, 3)->addr;
    // 4000 + 106 - 4096 = 10.
    EXPECT_EQ(m.peek(cb + CB_RXTAIL, 2), 10u);
    EXPECT_EQ(m.port(3).lost_chars, 0u);
}

TEST_F(Brvi, AFullFlipBufferTakesOnlyWhatFitsAndKeepsTheRestPending) {
    SerialBoard& m = Add(Board(23, 0x2A0, 0xD0000));
    ASSERT_EQ(host::insmod("ibravura", {kLattice}), 0);
    ASSERT_EQ(Boot(0), 0);
    host::OpenTty* t;
    ASSERT_EQ(Open(&t, 0, 1), 0);
    // 500 characters wait in the flip buffer for the line discipline.
    tty_struct* tty = t->tty;
    memset(tty->flip.char_buf_ptr, '.', 500);
    memset(tty->flip.flag_buf_ptr, 0, 500);
    // Both pointers and the count move together, as they would had the driver put the characters
    // there itself.
    tty->flip.char_buf_ptr += 500;
    tty->flip.flag_buf_ptr += 500;
    tty->flip.count = 500;
    m.receive(1, std::string(100, 'r'));
    uint32_t cb = Port(0, 1)->addr;
    // Steps of half a millisecond stop at the first movement of the tail, to catch the state
    // before the line discipline empties the buffer.
    for (int i = 0; i < 100 && m.peek(cb + CB_RXTAIL, 2) == 0; ++i)
        host::run_for_us(500);
    // The flip buffer holds 512 characters, so 512 - 500 = 12 fit. ST_RXING stays set for the
    // other 88, which a later poll delivers.
    EXPECT_EQ(m.peek(cb + CB_RXTAIL, 2), 12u);
    EXPECT_TRUE(test_bit(ST_RXING, &Port(0, 1)->state));
    EXPECT_EQ(ReadN(t, 600), std::string(500, '.') + std::string(100, 'r'));
    EXPECT_EQ(m.peek(cb + CB_RXTAIL, 2), 100u);
}

TEST_F(Brvi, TerminalSettingsBecomeBoardPortRecords) {
    brvi_port port{};
    port.baud_base = 115200;
    // The speed flags apply at B38400 alone. A custom divisor divides baud_base, 115200 / 3 =
    // 38400, and a divisor of 0 leaves the plain rate. An extended code outside the known range
    // loses CBAUDEX and is read as the ordinary code: 5 becomes 150 baud, and 15 becomes B38400,
    // where ASYNC_SPD_HI then gives 57600.
    struct Case {
        tcflag_t cflag;
        unsigned flags;
        int divisor;
        uint32_t baud;
        bool cbaudex_after;
    } cases[] = {
        {B9600, 0, 0, 9600, false},
        {B0, 0, 0, 0, false},
        {B38400, ASYNC_SPD_CUST, 3, 38400, false},
        {B38400, ASYNC_SPD_CUST, 0, 38400, false},
        {B38400, ASYNC_SPD_HI, 0, 57600, false},
        {B38400, ASYNC_SPD_VHI, 0, 115200, false},
        {B38400, ASYNC_SPD_SHI, 0, 230400, false},
        {B38400, ASYNC_SPD_WARP, 0, 460800, false},
        {B38400, ASYNC_SPD_CUST, 1, 115200, false},
        {B57600, 0, 0, 57600, true},
        {B460800, 0, 0, 460800, true},
        {CBAUDEX | 5, 0, 0, 150, false},
        {CBAUDEX | 15, ASYNC_SPD_HI, 0, 57600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cflag);
        // Each case gets a new copy of the defaults, because brvi_mkasyport may clear CBAUDEX in
        // the termios passed to it.
        termios t = brvi_deftermios;
        t.c_cflag = c.cflag | CS8;
        port.flags = c.flags;
        port.custom_divisor = c.divisor;
        asyport_t a;
        brvi_mkasyport(&port, &a, &t);
        EXPECT_EQ(a.baudout, c.baud);
        EXPECT_EQ(a.baudin, c.baud);
        EXPECT_EQ((t.c_cflag & CBAUDEX) != 0, c.cbaudex_after);
        EXPECT_TRUE(port.flags & ASYNC_CHECK_CD); // no CLOCAL
    }

    termios t = brvi_deftermios;
    t.c_cflag = B9600 | CS7 | CSTOPB | PARENB | PARODD | CRTSCTS | CLOCAL;
    t.c_iflag = IXON | IXANY | BRKINT | IGNPAR | INPCK | IGNBRK;
    // Set beforehand so that the CLOCAL in c_cflag can be seen to clear it.
    port.flags = ASYNC_CHECK_CD;
    // The low 16 bits, 0xABCD, go into the pflag field. The 7 above them is bits 16 to 18, each
    // stored in a byte of its own; the raw offsets checked below pin the record layout shared with
    // the firmware.
    port.pflag = 0x7ABCD;
    asyport_t a;
    brvi_mkasyport(&port, &a, &t);
    auto* raw = reinterpret_cast<uint8_t*>(&a);
    EXPECT_EQ(a.csize, 7);
    EXPECT_EQ(a.stopbs, 2);
    EXPECT_EQ(a.parity, 1);
    EXPECT_EQ(a.flow, 0x35u);
    EXPECT_EQ(a.iflag, 0x5080u);
    EXPECT_EQ(a.pflag, 0xABCDu);
    EXPECT_EQ(raw[32], 1); // bit 17
    EXPECT_EQ(raw[34], 1); // bit 16
    EXPECT_EQ(raw[58], 1); // bit 18
    EXPECT_EQ(raw[51], 0x13);
    EXPECT_EQ(raw[52], 0x11);
    EXPECT_EQ(port.rxmarkmsk, static_cast<unsigned>(BRKINT));
    EXPECT_FALSE(port.flags & ASYNC_CHECK_CD);
    t.c_cflag = B9600 | CS8 | PARENB;
    t.c_iflag = IXANY;
    brvi_mkasyport(&port, &a, &t);
    EXPECT_EQ(a.parity, 2);
    // IXANY has no effect without IXON.
    EXPECT_EQ(a.flow, 0u);
    // The mask is rebuilt on each call, so BRKINT from the previous settings does not linger.
    EXPECT_EQ(port.rxmarkmsk, 0u);

    asysigs_t s;
    // The arguments are DTR and RTS: -1 leaves a line alone, 0 drops it, 1 raises it. signal says
    // which lines change and sigvalue their new level, so (-1, 0) selects RTS with value 0.
    brvi_mkasysigs(&s, -1, 0);
    EXPECT_EQ(s.signal, static_cast<uint32_t>(TBRV_RTS));
    EXPECT_EQ(s.sigvalue, 0u);
    brvi_mkasysigs(&s, 1, 1);
    EXPECT_EQ(s.signal, static_cast<uint32_t>(TBRV_DTR | TBRV_RTS));
    EXPECT_EQ(s.sigvalue, static_cast<uint32_t>(TBRV_DTR | TBRV_RTS));
    EXPECT_EQ(brvi_mktiocm(TBRV_DTR | TBRV_DCD | TBRV_RTS | TBRV_CTS | TBRV_DSR | TBRV_RI),
              TIOCM_DTR | TIOCM_CD | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_RI);
}

} // namespace
} // namespace brvitest
