// Ports as terminals through the tty core: data over a null-modem cable between ports of
// two boards, carrier, callout locking, the write paths, hang-up and closing.
#include "brvi_fixture.h"

namespace brvitest {
namespace {

// Two started boards, port 0 of each joined to the other by a null-modem cable, and port 1
// of board 0 to port 2 of board 0.
class Cable : public Brvi {
  protected:
    void SetUp() override {
        Brvi::SetUp();
        a = &Add(Board(23, 0x2A0, 0xD0000));
        b = &Add(Pci(0x40, 0xE000, 0xFC000000));
        linux22hw::connect_null_modem(*a, 0, *b, 0);
        linux22hw::connect_null_modem(*a, 1, *a, 2);
        ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000"}), 0);
        ASSERT_EQ(Boot(0), 0);
        ASSERT_EQ(Boot(1), 0);
    }
    // Clears CLOCAL through the settings, so that carrier counts.
    static void NeedCarrier(host::OpenTty* t) {
        UserBuf tio(sizeof(termios));
        ASSERT_EQ(host::tty_ioctl(t, TCGETS, tio.arg()), 0);
        tio.as<termios>()->c_cflag &= ~CLOCAL;
        ASSERT_EQ(host::tty_ioctl(t, TCSETS, tio.arg()), 0);
    }
    SerialBoard* a = nullptr;
    SerialBoard* b = nullptr;
};

TEST_F(Cable, DataCrossesTheCableBothWays) {
    host::OpenTty *x, *y;
    ASSERT_EQ(Open(&x, 0, 0), 0);
    ASSERT_EQ(Open(&y, 1, 0), 0);
    EXPECT_EQ(host::use_count("ibravura"), 2);
    EXPECT_EQ(a->port(0).opens.size(), 1u);
    EXPECT_EQ(a->port(0).out_signals, TBRV_DTR | TBRV_RTS);
    EXPECT_EQ(a->port(0).baud, 9600u);
    EXPECT_EQ(Write(x, "hello over the cable"), 20);
    EXPECT_EQ(ReadN(y, 20), "hello over the cable");
    EXPECT_EQ(Write(y, "and back"), 8);
    EXPECT_EQ(ReadN(x, 8), "and back");

    // More than a ring holds: the writer sleeps for room while the reader drains.
    std::string big(5000, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    std::string got;
    host::spawn([&] { got = ReadN(y, big.size()); });
    EXPECT_EQ(Write(x, big), 5000);
    host::join_all();
    EXPECT_EQ(got, big);

    EXPECT_EQ(Close(x), 0);
    EXPECT_EQ(Close(y), 0);
    EXPECT_EQ(host::use_count("ibravura"), 0);
    schedule_timeout_ticks(5);
    EXPECT_EQ(a->port(0).closes.size(), 1u);
    // HUPCL dropped the lines at the last close.
    EXPECT_EQ(a->port(0).out_signals, 0);
}

TEST_F(Cable, MinorNumbersOutsideTheBoardsAreNoDevice) {
    host::OpenTty* t;
    EXPECT_EQ(Open(&t, 2, 0), -ENODEV);
    EXPECT_EQ(Open(&t, 0, 16), -ENODEV);
    EXPECT_EQ(host::use_count("ibravura"), 0);
    host::OpenChar mem;
    ASSERT_EQ(host::chr_open(MKDEV(BRVI_MEMMAJOR, 0), 0, &mem), 0);
    EXPECT_EQ(host::chr_ioctl(&mem, BRVI_BSTOP, 0), 0);
    host::chr_release(&mem);
    EXPECT_EQ(Open(&t, 0, 0), -ENODEV); // found but not started
}

TEST_F(Cable, ABoardStoppedUnderAnOpenPortKeepsTheCountsBalanced) {
    host::OpenTty *t, *u;
    ASSERT_EQ(Open(&t, 0, 1), 0);
    brvi_brds[0]->state &= ~BST_STARTED;
    EXPECT_EQ(Open(&u, 0, 1), -ENODEV);
    EXPECT_EQ(host::use_count("ibravura"), 1);
    EXPECT_EQ(Close(t), 0);
    EXPECT_EQ(host::use_count("ibravura"), 0);
}

TEST_F(Cable, OpenWaitsForCarrierAndCarrierLossHangsUp) {
    host::OpenTty *ctl, *x, *y;
    ASSERT_EQ(Open(&ctl, 0, 1, O_NONBLOCK), 0);
    NeedCarrier(ctl);
    int rc = 1;
    host::spawn([&] { rc = Open(&x, 0, 1); });
    schedule_timeout_ticks(50);
    EXPECT_EQ(rc, 1); // no carrier: the far end is closed
    EXPECT_EQ(Port(0, 1)->openwaitcnt, 1);
    ASSERT_EQ(Open(&y, 0, 2), 0); // raises DTR at the far end
    host::join_all();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Port(0, 1)->sigs & TIOCM_CD);

    long got = 1;
    host::spawn([&] {
        UserBuf buf(8);
        got = host::tty_read(x, buf.p, 8);
    });
    schedule_timeout_ticks(5);
    EXPECT_EQ(Close(y), 0); // HUPCL drops DTR: carrier falls
    host::join_all();
    EXPECT_EQ(got, 0); // the reader sees the hang-up
    EXPECT_TRUE(tty_hung_up_p(&x->filp));
    EXPECT_EQ(Port(0, 1)->tty, nullptr);
    Close(x);
    Close(ctl);
    EXPECT_EQ(host::use_count("ibravura"), 0);
}

TEST_F(Cable, ALastCloseUnderACarrierWaiterPausesAndSendsItAway) {
    host::OpenTty *ctl, *x;
    ASSERT_EQ(Open(&ctl, 0, 1, O_NONBLOCK), 0);
    NeedCarrier(ctl);
    int rc = 1;
    host::spawn([&] { rc = Open(&x, 0, 1); });
    schedule_timeout_ticks(10);
    ASSERT_EQ(Port(0, 1)->openwaitcnt, 1);
    uint64_t start = host::now_us();
    Close(ctl);
    EXPECT_GE(host::now_us() - start, 500000u); // the close delay of 50 ticks
    host::join_all();
    EXPECT_EQ(rc, -ERESTARTSYS);
    EXPECT_EQ(host::use_count("ibravura"), 0);
    EXPECT_EQ(Port(0, 1)->openwaitcnt, 0);
}

TEST_F(Cable, SplitSettingsComeBackAtTheNextOpenOfTheSameDevice) {
    host::OpenTty *x, *c;
    ASSERT_EQ(Open(&x, 0, 1), 0);
    Port(0, 1)->flags |= ASYNC_SPLIT_TERMIOS;
    UserBuf tio(sizeof(termios));
    ASSERT_EQ(host::tty_ioctl(x, TCGETS, tio.arg()), 0);
    tio.as<termios>()->c_cflag = (tio.as<termios>()->c_cflag & ~CBAUD) | B19200;
    ASSERT_EQ(host::tty_ioctl(x, TCSETS, tio.arg()), 0);
    Close(x);
    EXPECT_EQ(Port(0, 1)->normaltermios.c_cflag & CBAUD, static_cast<tcflag_t>(B19200));
    ASSERT_EQ(Open(&c, 0, 1, 0, true), 0); // the callout device keeps its own
    EXPECT_EQ(c->tty->termios->c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
    Close(c);
    ASSERT_EQ(Open(&x, 0, 1), 0);
    EXPECT_EQ(x->tty->termios->c_cflag & CBAUD, static_cast<tcflag_t>(B19200));
    EXPECT_EQ(a->port(1).baud, 19200u);
}

TEST_F(Cable, CalloutLockingAndTheNormalDeviceWhileCalloutIsActive) {
    host::OpenTty *c1, *c2, *n;
    current->session = 7;
    ASSERT_EQ(Open(&c1, 0, 3, 0, true), 0);
    Port(0, 3)->flags |= ASYNC_SESSION_LOCKOUT;
    current->session = 8;
    EXPECT_EQ(Open(&c2, 0, 3, 0, true), -EBUSY);
    EXPECT_EQ(Open(&n, 0, 3, O_NONBLOCK), -EBUSY);
    current->session = 7;
    ASSERT_EQ(Open(&c2, 0, 3, 0, true), 0);
    EXPECT_EQ(c2->tty, c1->tty);
    Close(c2);
    Close(c1);
    current->session = 0;
    // Without the callout device a non-blocking open needs no carrier.
    ASSERT_EQ(Open(&n, 0, 3, O_NONBLOCK), 0);
    EXPECT_TRUE(Port(0, 3)->flags & ASYNC_NORMAL_ACTIVE);
}

TEST_F(Cable, AUserWriteTakesNoMoreThanTheWriteBuffer) {
    models.clear();
    host::rmmod("ibravura");
    host::reset();
    SerialBoardConfig c = Pci(0x40, 0xE000, 0xFC000000);
    c.tx_ring = 8192;
    Add(c);
    ASSERT_EQ(host::insmod("ibravura"), 0);
    ASSERT_EQ(Boot(0), 0);
    host::OpenTty* t;
    ASSERT_EQ(Open(&t, 0, 0), 0);
    EXPECT_EQ(Port(0, 0)->txsize, 8192u);
    UserBuf buf(10000);
    EXPECT_EQ(host::tty_write_once(t, buf.p, 10000), 4096);
    EXPECT_EQ(host::tty_write_once(t, host::user_bad_address(), 10), -EFAULT);
    EXPECT_EQ(brvi_tmpwritesem.count, 1);
}

// More than the transmit ring holds, at once, fills it to one byte short of its size: a full
// ring must not look empty, or its characters would be lost. Both write paths: a user's block
// write, and characters held in the cook buffer (those beyond the room are dropped).
TEST_F(Cable, AWriteFillsTheTransmitRingToOneByteShortOfItsSize) {
    host::OpenTty *x, *y;
    ASSERT_EQ(Open(&x, 0, 0), 0);
    ASSERT_EQ(Open(&y, 1, 0), 0);
    const unsigned size = Port(0, 0)->txsize;
    ASSERT_GT(size, 0u);
    ASSERT_LT(2 * size, 4096u); // neither the write nor the cook buffer limits the write
    std::string text(2 * size, 0);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 23);
    auto arrived = [&] {
        // Waits until the far side stops receiving; what arrived by then.
        size_t seen = host::tty_pending_input(y);
        for (int quiet = 0; quiet < 20; ++quiet) {
            host::run_for_ticks(10);
            size_t now = host::tty_pending_input(y);
            if (now != seen) quiet = 0;
            seen = now;
        }
        return seen;
    };

    UserBuf buf(text.size());
    memcpy(buf.p, text.data(), text.size());
    EXPECT_EQ(host::tty_write_once(x, buf.p, text.size()), static_cast<long>(size - 1));
    ASSERT_EQ(arrived(), size - 1);
    EXPECT_EQ(ReadN(y, size - 1), text.substr(0, size - 1));

    host::tty_put_chars(x, text);
    ASSERT_EQ(arrived(), size - 1);
    EXPECT_EQ(ReadN(y, size - 1), text.substr(0, size - 1));
}

TEST_F(Cable, HeldCharactersGoOutBeforeAnotherPortHoldsTheCookBuffer) {
    host::OpenTty *x, *y, *z;
    ASSERT_EQ(Open(&x, 0, 1), 0);
    ASSERT_EQ(Open(&y, 0, 2), 0);
    ASSERT_EQ(Open(&z, 0, 4), 0);
    x->tty->driver.put_char(x->tty, 'A');
    x->tty->driver.put_char(x->tty, 'B');
    EXPECT_EQ(brvi_txcooktty, x->tty);
    int room = brvi_writeroom(x->tty);
    EXPECT_EQ(room, 1023 - 2);
    EXPECT_EQ(brvi_writeroom(x->tty), room); // the reported room is remembered
    y->tty->driver.put_char(y->tty, 'C');
    EXPECT_EQ(brvi_txcooktty, y->tty);
    EXPECT_EQ(ReadN(y, 2), "AB"); // port 1's characters crossed to port 2
    // A flush asked through another tty still sends the holder's characters to its own port.
    brvi_flushchars(z->tty);
    EXPECT_EQ(ReadN(x, 1), "C");
    EXPECT_TRUE(a->port(4).line_out.empty());
    host::tty_put_chars(x, "put");
    EXPECT_EQ(ReadN(y, 3), "put");
}

TEST_F(Cable, BacklogBreaksFlowCharactersAndThrottling) {
    host::OpenTty *x, *y;
    ASSERT_EQ(Open(&x, 0, 1), 0);
    ASSERT_EQ(Open(&y, 0, 2), 0);
    EXPECT_EQ(brvi_charsinbuffer(x->tty), 0);
    set_bit(ST_TXBUSY, &Port(0, 1)->state);
    EXPECT_EQ(brvi_charsinbuffer(x->tty), 1);
    clear_bit(ST_TXBUSY, &Port(0, 1)->state);

    UserBuf tio(sizeof(termios));
    ASSERT_EQ(host::tty_ioctl(y, TCGETS, tio.arg()), 0);
    tio.as<termios>()->c_iflag |= BRKINT;
    ASSERT_EQ(host::tty_ioctl(y, TCSETS, tio.arg()), 0);
    Port(0, 2)->flags |= ASYNC_SAK;
    x->tty->driver.break_ctl(x->tty, -1);
    x->tty->driver.break_ctl(x->tty, 0);
    EXPECT_EQ(ReadN(y, 1), std::string(1, '\0'));
    EXPECT_EQ(host::tty_breaks(y), 1);
    EXPECT_EQ(host::sak_count(), 1);
    EXPECT_EQ(a->port(1).breaks_sent, 1u);

    x->tty->driver.send_xchar(x->tty, 0x13);
    x->tty->driver.send_xchar(x->tty, 0x11);
    x->tty->driver.send_xchar(x->tty, 'q');
    EXPECT_EQ(a->port(1).xchars, (std::vector<uint8_t>{0x20, 0x10, 0x00, 'q'}));

    y->tty->driver.throttle(y->tty);
    EXPECT_EQ(Write(x, "held back"), 9);
    schedule_timeout_ticks(30);
    EXPECT_EQ(host::tty_pending_input(y), 0u);
    y->tty->driver.unthrottle(y->tty);
    EXPECT_EQ(ReadN(y, 9), "held back");
}

TEST_F(Cable, ClosingWaitsForOutputUnlessToldNotTo) {
    host::OpenTty *x, *y;
    ASSERT_EQ(Open(&x, 0, 1), 0);
    ASSERT_EQ(Open(&y, 0, 2), 0);
    std::string text(600, 'w'); // well over half a second at 9600 baud
    EXPECT_EQ(Write(x, text), 600);
    uint64_t start = host::now_us();
    Close(x);
    EXPECT_GE(host::now_us() - start, 500000u);
    EXPECT_EQ(a->port(1).line_out.size(), 600u);

    ASSERT_EQ(Open(&x, 0, 1), 0);
    UserBuf ss(sizeof(serial_struct));
    ASSERT_EQ(host::tty_ioctl(x, TIOCGSERIAL, ss.arg()), 0);
    ss.as<serial_struct>()->closing_wait = ASYNC_CLOSING_WAIT_NONE;
    ASSERT_EQ(host::tty_ioctl(x, TIOCSSERIAL, ss.arg()), 0);
    EXPECT_EQ(Write(x, text), 600);
    start = host::now_us();
    Close(x);
    EXPECT_LT(host::now_us() - start, 100000u);
    // The close flushed what had not gone out yet.
    EXPECT_LT(a->port(1).line_out.size(), 1200u);
}

TEST_F(Cable, ACloseWhileACommandRunsChainsTheSignalsAndFlushes) {
    host::OpenTty* x;
    ASSERT_EQ(Open(&x, 0, 5), 0);
    UserBuf ss(sizeof(serial_struct));
    ASSERT_EQ(host::tty_ioctl(x, TIOCGSERIAL, ss.arg()), 0);
    ss.as<serial_struct>()->closing_wait = ASYNC_CLOSING_WAIT_NONE;
    ASSERT_EQ(host::tty_ioctl(x, TIOCSSERIAL, ss.arg()), 0);
    a->hold_commands(true);
    size_t before = a->port(5).commands.size();
    uint32_t flush = FLUSHRX;
    brvi_sendcmd(brvi_brds[0], Port(0, 5), A_FLUSH, &flush, sizeof flush, 0);
    host::clear_log();
    Close(x);
    EXPECT_FALSE(Logged("already busy"));
    a->hold_commands(false);
    schedule_timeout_ticks(10);
    std::vector<uint32_t> after(a->port(5).commands.begin() + static_cast<long>(before),
                                a->port(5).commands.end());
    EXPECT_EQ(after, (std::vector<uint32_t>{A_FLUSH, A_SETSIGNALSF}));
    EXPECT_EQ(a->port(5).out_signals, 0);
}

TEST_F(Cable, SettingsChangesReachTheBoard) {
    host::OpenTty* x;
    ASSERT_EQ(Open(&x, 0, 1), 0);
    UserBuf tio(sizeof(termios));
    ASSERT_EQ(host::tty_ioctl(x, TCGETS, tio.arg()), 0);
    tio.as<termios>()->c_cflag = (tio.as<termios>()->c_cflag & ~CBAUD) | B115200;
    ASSERT_EQ(host::tty_ioctl(x, TCSETS, tio.arg()), 0);
    EXPECT_EQ(a->port(1).baud, 115200u);
    tio.as<termios>()->c_cflag = (tio.as<termios>()->c_cflag & ~CBAUD) | B0;
    ASSERT_EQ(host::tty_ioctl(x, TCSETS, tio.arg()), 0);
    EXPECT_EQ(a->port(1).out_signals, TBRV_RTS); // B0 drops DTR only
}

// Carrier loss queues the port's hang-up for the scheduler; when the port is closed and the
// driver unloaded before the scheduler got to it, nothing of the port may be left in the queue.
TEST_F(Cable, AHangUpStillQueuedAtUnloadIsDropped) {
    host::OpenTty *ctl, *y;
    ASSERT_EQ(Open(&ctl, 0, 1, O_NONBLOCK), 0);
    NeedCarrier(ctl);
    ASSERT_EQ(Open(&y, 0, 2), 0);
    host::run_for_ticks(5);
    ASSERT_TRUE(Port(0, 1)->sigs & TIOCM_CD);
    Close(y);               // carrier falls at port 1
    host::run_for_ticks(5); // the poll sees it; the scheduler has not run since
    ASSERT_NE(Port(0, 1)->tqhangup.sync, 0u);
    Close(ctl);
    ASSERT_EQ(host::rmmod("ibravura"), 0);
    EXPECT_EQ(tq_scheduler, nullptr);
    schedule_timeout_ticks(1); // the scheduler would run what was left
}

TEST_F(Cable, UnloadWhileBoardsRunLeavesNothing) {
    host::OpenTty* x;
    ASSERT_EQ(Open(&x, 0, 1), 0);
    EXPECT_EQ(host::rmmod("ibravura"), -EBUSY);
    Close(x);
    EXPECT_EQ(host::rmmod("ibravura"), 0);
}

} // namespace
} // namespace brvitest
