// Port ioctls, port statistics and the port list under /proc/tty/driver.
#include "brvi_fixture.h"

namespace brvitest {
namespace {

// One Lattice-AT board, type 23, with ports 0 and 1 joined by a null modem cable, and port 0 held
// open as t. The steps depend on their order: the model has to exist before the module loads so
// that board0 finds it, and the firmware has to be booted before a port is opened.
class Ports : public Brvi {
  protected:
    void SetUp() override {
        Brvi::SetUp();
        m = &Add(Board(23, 0x2A0, 0xD0000));
        linux22hw::connect_null_modem(*m, 0, *m, 1);
        ASSERT_EQ(host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000"}), 0);
        ASSERT_EQ(Boot(0), 0);
        ASSERT_EQ(Open(&t, 0, 0), 0);
    }
    // Passes an int through a user area and copies it back whatever the call returned. After a
    // failed call, out therefore holds the value passed in unless the driver had already written
    // to the area, so the return code has to be checked first.
    int Ioctl(unsigned cmd, int value, int* out = nullptr) {
        UserBuf v(sizeof(int));
        *v.as<int>() = value;
        int rc = host::tty_ioctl(t, cmd, v.arg());
        if (out) *out = *v.as<int>();
        return rc;
    }
    SerialBoard* m = nullptr;
    host::OpenTty* t = nullptr;
};

TEST_F(Ports, ModemLinesAreSetAndReadBack) {
    int bits = 0;
    ASSERT_EQ(Ioctl(TIOCMGET, 0, &bits), 0);
    // Opening port 0 raised its own two lines. Port 1 is still closed, so nothing comes in over
    // the cable and no input signal is reported.
    EXPECT_EQ(bits, TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(Ioctl(TIOCMBIC, TIOCM_DTR | TIOCM_RTS), 0);
    // The check reads the lines at the board model, which shows that the change reached the
    // hardware side and not just a copy kept in the driver.
    EXPECT_EQ(m->port(0).out_signals, 0);
    EXPECT_EQ(Ioctl(TIOCMBIS, TIOCM_DTR), 0);
    EXPECT_EQ(m->port(0).out_signals, TBRV_DTR);
    // TIOCMSET replaces the whole set where the two requests before it change single lines: DTR
    // was up and RTS down, and afterwards only RTS is up.
    EXPECT_EQ(Ioctl(TIOCMSET, TIOCM_RTS), 0);
    EXPECT_EQ(m->port(0).out_signals, TBRV_RTS);
    host::OpenTty* far;
    ASSERT_EQ(Open(&far, 0, 1), 0);
    ASSERT_EQ(Ioctl(TIOCMGET, 0, &bits), 0);
    // Opening port 1 raises its DTR and RTS. Across the cable the far DTR arrives here as both CD
    // and DSR, and the far RTS as CTS. Of port 0's own lines only RTS shows, left up by the
    // TIOCMSET above.
    EXPECT_EQ(bits, TIOCM_RTS | TIOCM_CD | TIOCM_DSR | TIOCM_CTS);

    // Starting from -1 keeps a request that succeeds without storing anything from passing as a
    // valid answer.
    int soft = -1;
    EXPECT_EQ(Ioctl(TIOCGSOFTCAR, 0, &soft), 0);
    EXPECT_EQ(soft, 1);
    EXPECT_EQ(Ioctl(TIOCSSOFTCAR, 0), 0);
    // Software carrier has no store of its own to get out of step with: clearing it clears CLOCAL
    // in the termios, and the read that follows reports 0.
    EXPECT_FALSE(t->tty->termios->c_cflag & CLOCAL);
    EXPECT_EQ(Ioctl(TIOCGSOFTCAR, 0, &soft), 0);
    EXPECT_EQ(soft, 0);

    unsigned pflag = 0;
    EXPECT_EQ(Ioctl(BRVI_SETPFLAG, 0x5A5A5), 0);
    EXPECT_EQ(Ioctl(BRVI_GETPFLAG, 0, reinterpret_cast<int*>(&pflag)), 0);
    EXPECT_EQ(pflag, 0x5A5A5u);
    // Only the low 16 bits travel to the board, low byte first in config bytes 20 and 21: 0x5A5A5
    // becomes 0xA5 and 0xA5. The driver itself keeps the full value, as BRVI_GETPFLAG has just
    // shown.
    EXPECT_EQ(m->port(0).config[20] | (m->port(0).config[21] << 8), 0xA5A5);
}

TEST_F(Ports, SerialInformationAndItsPermissions) {
    UserBuf ss(sizeof(serial_struct));
    ASSERT_EQ(host::tty_ioctl(t, TIOCGSERIAL, ss.arg()), 0);
    serial_struct* s = ss.as<serial_struct>();
    EXPECT_EQ(s->line, 0);
    EXPECT_EQ(s->port, 0x2A0);
    EXPECT_EQ(s->baud_base, 115200);
    EXPECT_EQ(s->close_delay, 50);
    EXPECT_EQ(s->closing_wait, 3000);
    EXPECT_EQ(s->irq, 0);

    // With no capabilities left, a caller may still choose a speed flag such as ASYNC_SPD_HI, but
    // neither the base rate nor other flags.
    current->cap_effective = 0;
    s->flags |= ASYNC_SPD_HI;
    EXPECT_EQ(host::tty_ioctl(t, TIOCSSERIAL, ss.arg()), 0);
    EXPECT_EQ(Port(0, 0)->flags & ASYNC_SPD_MASK, static_cast<unsigned>(ASYNC_SPD_HI));
    s->baud_base = 230400;
    EXPECT_EQ(host::tty_ioctl(t, TIOCSSERIAL, ss.arg()), -EPERM);
    // The base rate goes back to its current value first, so that the next refusal can come only
    // from ASYNC_SAK.
    s->baud_base = 115200;
    s->flags |= ASYNC_SAK;
    EXPECT_EQ(host::tty_ioctl(t, TIOCSSERIAL, ss.arg()), -EPERM);
    current->cap_effective = ~0u;
    // The same area, still carrying ASYNC_SAK, is accepted once the capabilities are back. Success
    // does not mean that every bit was taken over.
    EXPECT_EQ(host::tty_ioctl(t, TIOCSSERIAL, ss.arg()), 0);
    EXPECT_FALSE(Port(0, 0)->flags & ASYNC_SAK); // outside what the request may change

    // An I/O error on the tty stops everything but the information requests.
    set_bit(TTY_IO_ERROR, &t->tty->flags);
    EXPECT_EQ(Ioctl(TIOCMGET, 0), -EIO);
    EXPECT_EQ(host::tty_ioctl(t, TIOCGSERIAL, ss.arg()), 0);
    clear_bit(TTY_IO_ERROR, &t->tty->flags);
}

TEST_F(Ports, ABoardStoppedOrResetAnswersItsPortsAtOnce) {
    // Stopped or reset through the memory device, the board runs no firmware: a command to one
    // of its open ports fails instead of waiting for an answer that never comes.
    for (unsigned request : {BRVI_BSTOP, BRVI_BRESET}) {
        // Each pass leaves the board without firmware, so the second request needs a fresh boot.
        // The port stays open from SetUp through both passes, which is the case under test.
        ASSERT_EQ(Boot(0), 0);
        host::OpenChar mem;
        ASSERT_EQ(host::chr_open(MKDEV(BRVI_MEMMAJOR, 0), 0, &mem), 0);
        EXPECT_EQ(host::chr_ioctl(&mem, request, 0), 0);
        host::chr_release(&mem);
        int bits = 0;
        EXPECT_EQ(Ioctl(TIOCMGET, 0, &bits), -EIO) << request;
        EXPECT_EQ(Ioctl(TIOCMBIS, TIOCM_DTR), -EIO) << request;
    }
}

TEST_F(Ports, UserAreasThatFaultAreRefusedBeforeAnythingChanges) {
    for (unsigned cmd : {TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET, TIOCGSOFTCAR, TIOCSSOFTCAR,
                         TIOCGSERIAL, TIOCSSERIAL, TIOCGICOUNT, COM_GETPORTSTATS, COM_CLRPORTSTATS,
                         BRVI_GETPFLAG, BRVI_SETPFLAG}) {
        SCOPED_TRACE(cmd);
        // The number of commands the port has received so far. If it is the same after the fault,
        // the user area was checked before anything went to the firmware.
        size_t before = m->port(0).commands.size();
        EXPECT_EQ(host::tty_ioctl(t, cmd, bad_arg()), -EFAULT);
        EXPECT_EQ(m->port(0).commands.size(), before);
    }
    // Both lines are still as the open left them, so none of the three modem setters acted on an
    // area it could not read.
    EXPECT_EQ(m->port(0).out_signals, TBRV_DTR | TBRV_RTS);
    // These go straight to brvi_ioctl, so the value compared is the driver's own -ENOIOCTLCMD and
    // not what a caller above it might make of that.
    for (int cmd : {TIOCSERCONFIG, TIOCSERGWILD, TIOCSERSWILD, TIOCSERGSTRUCT, TIOCSERGETLSR,
                         TIOCSERGETMULTI, TIOCSERSETMULTI, 0x1234})
        EXPECT_EQ(brvi_ioctl(t->tty, &t->filp, static_cast<unsigned>(cmd), 0), -ENOIOCTLCMD) << cmd;
}

// A user area the process may only read: the requests that read it work, the ones that write
// into it fault.
TEST_F(Ports, ReadOnlyUserAreasServeOnlyTheRequestsThatReadThem) {
    // The flag writes tells whether a request stores into the user area. COM_CLRPORTSTATS belongs
    // to that group in spite of its name, because it hands the cleared record back to the caller.
    struct Case {
        unsigned cmd;
        bool writes;
    } cases[] = {{TIOCMGET, true},         {TIOCMBIS, false},        {TIOCMBIC, false},
                 {TIOCMSET, false},        {TIOCGSOFTCAR, true},     {TIOCSSOFTCAR, false},
                 {TIOCGSERIAL, true},      {TIOCSSERIAL, false},     {TIOCGICOUNT, true},
                 {COM_GETPORTSTATS, true}, {COM_CLRPORTSTATS, true}, {BRVI_GETPFLAG, true},
                 {BRVI_SETPFLAG, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        UserBuf area(256);
        // The port's own serial information, so that setting it back changes nothing.
        ASSERT_EQ(host::tty_ioctl(t, TIOCGSERIAL, area.arg()), 0);
        if (c.cmd != TIOCSSERIAL) memset(area.p, 0, area.size);
        // Protection comes last because both the TIOCGSERIAL call and the memset store into the
        // area. The simple setters then read a plain 0.
        host::user_set_read_only(area.p, true);
        EXPECT_EQ(host::tty_ioctl(t, c.cmd, area.arg()), c.writes ? -EFAULT : 0);
        host::user_set_read_only(area.p, false);
    }
}

TEST_F(Ports, StatisticsCountersAndThePortLine) {
    host::OpenTty* far;
    ASSERT_EQ(Open(&far, 0, 1), 0);
    // Twelve bytes out and seven in: the amounts differ so that swapped counters would show. Both
    // are read to the end before any counter is compared.
    EXPECT_EQ(Write(t, std::string(12, 'x')), 12);
    EXPECT_EQ(ReadN(far, 12), std::string(12, 'x'));
    m->receive(0, "seven!!");
    EXPECT_EQ(ReadN(t, 7), "seven!!");

    UserBuf cs(sizeof(comstats_t));
    ASSERT_EQ(host::tty_ioctl(t, COM_GETPORTSTATS, cs.arg()), 0);
    comstats_t* c = cs.as<comstats_t>();
    EXPECT_EQ(c->txtotal, 12);
    EXPECT_EQ(c->rxtotal, 7);
    EXPECT_EQ(c->type, 2);
    EXPECT_EQ(c->signals, TIOCM_DTR | TIOCM_RTS | TIOCM_CD | TIOCM_DSR | TIOCM_CTS);
    EXPECT_EQ(static_cast<tcflag_t>(c->cflags), t->tty->termios->c_cflag);
    EXPECT_EQ(c->flags, static_cast<int32_t>(Port(0, 0)->flags));

    UserBuf ic(sizeof(serial_icounter_struct));
    ASSERT_EQ(host::tty_ioctl(t, TIOCGICOUNT, ic.arg()), 0);
    EXPECT_EQ(ic.as<serial_icounter_struct>()->tx, 12);
    EXPECT_EQ(ic.as<serial_icounter_struct>()->rx, 7);
    EXPECT_EQ(ic.as<serial_icounter_struct>()->dcd, 1); // the far end's DTR came up once

    char line[81] = {};
    // A port line is exactly 80 bytes, 79 characters padded with blanks and a newline. The buffer
    // has one byte more, zeroed beforehand.
    EXPECT_EQ(brvi_portinfo(brvi_brds[0], Port(0, 0), 0, line), 80);
    std::string expect = "0: uart:CD1400 tx:12 rx:7 RTS|CTS|DTR|DCD|DSR ";
    expect.resize(79, ' ');
    EXPECT_EQ(std::string(line, 80), expect + "\n");

    // The area still holds the record from the first request. The clear overwrites it with the new
    // counts, so c shows zero without a second read.
    ASSERT_EQ(host::tty_ioctl(t, COM_CLRPORTSTATS, cs.arg()), 0);
    EXPECT_EQ(c->txtotal, 0);
    EXPECT_EQ(c->port, 0);
    ASSERT_EQ(host::tty_ioctl(t, COM_GETPORTSTATS, cs.arg()), 0);
    EXPECT_EQ(c->txtotal, 0);
    // The last command on the port is A_GETSTATS, so the zero just read came from asking the
    // firmware again.
    EXPECT_EQ(m->port(0).commands.back(), static_cast<uint32_t>(A_GETSTATS));
}

TEST_F(Ports, ThePortLineOfASecondPortAndItsSignals) {
    host::OpenTty* p5;
    // Port 5 has no cable, so its line can show only its own RTS and DTR.
    ASSERT_EQ(Open(&p5, 0, 5), 0);
    EXPECT_EQ(Write(p5, std::string(12, 'a')), 12);
    m->receive(5, "1234567");
    EXPECT_EQ(ReadN(p5, 7), "1234567");
    schedule_timeout_ticks(20); // until the twelve have gone out
    char line[81] = {};
    brvi_portinfo(brvi_brds[0], Port(0, 5), 5, line);
    std::string expect = "5: uart:CD1400 tx:12 rx:7 RTS|DTR ";
    expect.resize(79, ' ');
    EXPECT_EQ(std::string(line, 80), expect + "\n");

    // Error counts show only when there are some; a line too long is cut and marked.
    m->set_line_errors(5, 3, 1, 0);
    brvi_portinfo(brvi_brds[0], Port(0, 5), 5, line);
    expect = "5: uart:CD1400 tx:12 rx:7 fe:1 oe:3 RTS|DTR ";
    expect.resize(79, ' ');
    EXPECT_EQ(std::string(line, 80), expect + "\n");
    m->set_line_errors(5, 1000000000, 1000000000, 1000000000);
    // The number printed is the argument, not one taken from the port record, which makes a long
    // line easy to build. The full text would be 82 characters; the first 78 stay, followed by '+'
    // and the newline, so the line is still 80 bytes.
    brvi_portinfo(brvi_brds[0], Port(0, 5), 1234567, line);
    EXPECT_EQ(std::string(line, 78),
              std::string("1234567: uart:CD1400 tx:12 rx:7 fe:1000000000 pe:1000000000 "
                          "oe:1000000000 RTS|DTR ")
                  .substr(0, 78));
    EXPECT_EQ(line[78], '+');
    EXPECT_EQ(line[79], '\n');
    UserBuf cs(sizeof(comstats_t));
    ASSERT_EQ(host::tty_ioctl(p5, COM_GETPORTSTATS, cs.arg()), 0);
    EXPECT_EQ(cs.as<comstats_t>()->rxparity, 1000000000);

    // A board that is not started has neither a UART name nor counts.
    brvi_board* b = brvi_brds[0];
    // Only the driver's flag is cleared, while the model goes on running. It is set again right
    // after the call so that later steps see the true state.
    b->state &= ~BST_STARTED;
    brvi_portinfo(b, Port(0, 5), 1234567890, line);
    b->state |= BST_STARTED;
    expect = "1234567890: uart:UNKNOWN ";
    expect.resize(79, ' ');
    EXPECT_EQ(std::string(line, 80), expect + "\n");
}

TEST_F(Ports, ThePortListReadsInWholeLinesFromAnyOffset) {
    std::string text;
    ASSERT_EQ(host::proc_read("/proc/tty/driver/ibravura", &text, 400), 0);
    // One title line and sixteen port lines of 80 bytes each make 1360 bytes.
    ASSERT_EQ(text.size(), 80u * 17);
    EXPECT_EQ(text.substr(0, 44), "Bravura Intelligent Multiport Serial Driver:");
    EXPECT_EQ(text.substr(0, 80).find("version 5.6.0"), 45u);
    EXPECT_EQ(text[79], '\n');
    EXPECT_EQ(text.substr(80, 2), "0:");
    EXPECT_EQ(text.substr(80 * 16, 3), "15:");
    for (size_t i = 0; i < 17; ++i)
        EXPECT_EQ(text[80 * i + 79], '\n') << i;

    char* page = static_cast<char*>(kmalloc(PAGE_SIZE, GFP_KERNEL));
    char* start = nullptr;
    int eof = 0;
    // Offset 160 is the start of the third line. After the title and port 0 that is port 1, and
    // 160 bytes hold ports 1 and 2.
    int n = brvi_readproc(page, &start, 160, 160, &eof, nullptr);
    EXPECT_EQ(n, 160);
    EXPECT_EQ(eof, 0);
    EXPECT_EQ(std::string(start, 2), "1:");
    // Offset 1280 is the start of the last line, so only 80 of the 1000 bytes asked for exist and
    // eof is set.
    n = brvi_readproc(page, &start, 80 * 16, 1000, &eof, nullptr);
    EXPECT_EQ(n, 80);
    EXPECT_EQ(eof, 1);
    // Forty bytes cannot hold a line, so nothing is returned rather than half of one.
    EXPECT_EQ(brvi_readproc(page, &start, 0, 40, &eof, nullptr), 0);
    kfree(page);
}

// The arguments are board, panel and port. Port 16 and board 4 are the first numbers past their
// ranges, while board 1 is a legal slot that was left empty. All of them give null, as do the
// negative numbers.
TEST_F(Ports, PortLookupRejectsNumbersOutsideTheTables) {
    EXPECT_EQ(brvi_getport(0, 0, 3), Port(0, 3));
    EXPECT_EQ(brvi_getport(0, 0, 16), nullptr);
    EXPECT_EQ(brvi_getport(0, 0, -1), nullptr);
    EXPECT_EQ(brvi_getport(0, -1, 0), nullptr);
    EXPECT_EQ(brvi_getport(0, 1000000, 0), nullptr);
    EXPECT_EQ(brvi_getport(-2, 0, 0), nullptr);
    EXPECT_EQ(brvi_getport(4, 0, 0), nullptr);
    EXPECT_EQ(brvi_getport(1, 0, 0), nullptr);
}

} // namespace
} // namespace brvitest
