// The tty ioctls (modem lines, soft carrier, serial information, counters, statistics and
// port options), port statistics and the port list of /proc/tty/driver/ibravura.
#include <cstdio>
#include <cstring>

#include "ibravura.h"
#include "linux22/uaccess.h"

// Answers the tty requests for a port, gathers its statistics and prints the port list. brvi_ioctl
// takes the port from the tty and the board from the port, checks the user area, and hands longer
// requests to the functions above it. Statistics pass through brvi_portcmdstats, which has the
// firmware fill brvi_cdkstats and rearranges those words into brvi_comstats. Both records are
// shared by all ports, so a result holds only until the next call and has to be used at once. The
// statistics functions also accept a null port and then find it from the numbers in the user's
// record.
comstats_t brvi_comstats;
asystats_t brvi_cdkstats;

namespace {

// Checks the port's board number against the table before using it. The result can still be null
// for a number in range, because a slot of brvi_brds may be empty, so callers test it.
brvi_board* brvi_boardof(brvi_port* portp) {
    if (!portp || portp->brdnr < 0 || portp->brdnr >= brvi_nrbrds) return nullptr;
    return brvi_brds[portp->brdnr];
}

int brvi_getint(unsigned long arg, int* val) {
    // copy_from_user returns the number of bytes it could not copy, not an error code, so anything
    // but zero is turned into -EFAULT.
    return copy_from_user(val, reinterpret_cast<void*>(arg), sizeof *val) ? -EFAULT : 0;
}
int brvi_putint(unsigned long arg, int val) {
    return copy_to_user(reinterpret_cast<void*>(arg), &val, sizeof val) ? -EFAULT : 0;
}

// Only a port the board numbered at its start has a control block to ask; the others
// are served by no firmware and count as on a board that is not started.
bool brvi_served(brvi_board* brdp, brvi_port* portp) {
    return (brdp->state & BST_STARTED) && portp->devnr > 0;
}

// Callers pass 1 to raise a line, 0 to drop it and -1 for a line the request does not name. The
// command is built in the port's own asig, so whatever signals were last read into it are
// overwritten.
int brvi_setsigs(brvi_board* brdp, brvi_port* portp, int dtr, int rts) {
    brvi_mkasysigs(&portp->asig, dtr, rts);
    return brvi_cmdwait(brdp, portp, A_SETSIGNALS, &portp->asig, sizeof(asysigs_t), 0);
}

} // namespace

int brvi_getserial(brvi_port* portp, serial_struct* sp) {
    serial_struct sio;
    // The whole struct is copied out below, so members not filled here must be zero rather than
    // old stack contents.
    memset(&sio, 0, sizeof sio);
    sio.line = portp->portnr;
    brvi_board* brdp = brvi_boardof(portp);
    sio.port = brdp ? static_cast<int32_t>(brdp->iobase) : 0;
    sio.flags = static_cast<int32_t>(portp->flags);
    sio.baud_base = portp->baud_base;
    sio.close_delay = static_cast<uint16_t>(portp->close_delay);
    sio.closing_wait = static_cast<uint16_t>(portp->closing_wait);
    sio.custom_divisor = portp->custom_divisor;
    return copy_to_user(sp, &sio, sizeof sio) ? -EFAULT : 0;
}

int brvi_setserial(brvi_port* portp, serial_struct* sp) {
    serial_struct sio;
    if (copy_from_user(&sio, sp, sizeof sio)) return -EFAULT;
    // Without CAP_SYS_ADMIN a caller must hand back baud_base, close_delay and the flags outside
    // ASYNC_USR_MASK unchanged, so it should read the settings first. The user flags, closing_wait
    // and custom_divisor are open to it.
    if (!capable(CAP_SYS_ADMIN)) {
        if (sio.baud_base != portp->baud_base || sio.close_delay != portp->close_delay ||
            (static_cast<unsigned>(sio.flags) & ~ASYNC_USR_MASK) !=
                (portp->flags & ~ASYNC_USR_MASK))
            return -EPERM;
    }
    // Even a privileged caller changes just the bits in ASYNC_USR_MASK. The rest hold the driver's
    // open state, such as ASYNC_INITIALIZED, and must survive the request.
    portp->flags = (portp->flags & ~ASYNC_USR_MASK) | (static_cast<unsigned>(sio.flags) & ASYNC_USR_MASK);
    portp->baud_base = sio.baud_base;
    portp->close_delay = sio.close_delay;
    portp->closing_wait = sio.closing_wait;
    portp->custom_divisor = sio.custom_divisor;
    // The new values are already stored at this point, so -ENODEV means they were kept but not
    // sent: brvi_setport needs the termios of an attached tty.
    if (!portp->tty) return -ENODEV;
    return brvi_setport(portp, portp->tty->termios);
}

int brvi_portcmdstats(brvi_port* portp) {
    // Cleared before any check, so a failed call leaves zeros and not the figures of the port
    // asked about before.
    memset(&brvi_comstats, 0, sizeof brvi_comstats);
    if (!portp) return -ENODEV;
    brvi_board* brdp = brvi_boardof(portp);
    if (!brdp) return -ENODEV;
    if (brvi_served(brdp, portp)) {
        // The last argument is 1 for commands whose answer is wanted back in the buffer, and 0 for
        // those that just carry data to the board.
        int rc = brvi_cmdwait(brdp, portp, A_GETSTATS, &brvi_cdkstats, sizeof brvi_cdkstats, 1);
        if (rc < 0) return rc;
    } else {
        // A port without firmware behind it gets all-zero words, so the code below fills in its
        // identity and tty state without a separate path.
        memset(&brvi_cdkstats, 0, sizeof brvi_cdkstats);
    }
    const uint32_t* w = brvi_cdkstats.word;
    auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
    comstats_t& c = brvi_comstats;
    c.brd = portp->brdnr;
    c.panel = portp->panelnr;
    c.port = portp->portnr;
    c.type = s(w[28]);
    c.txtotal = s(w[1]);
    // The lost characters are counted into the total as well as reported on their own: with w[2] =
    // 100 and w[12] = 3, rxtotal is 103 and rxlost is 3.
    c.rxtotal = s(w[2] + w[12]);
    c.txbuffered = s(w[3]);
    c.rxbuffered = s(w[4]);
    c.rxoverrun = s(w[9]);
    c.rxparity = s(w[11]);
    c.rxframing = s(w[10]);
    c.rxlost = s(w[12]);
    c.txbreaks = s(w[24]);
    c.rxbreaks = s(w[25]);
    c.txxon = s(w[16]);
    c.txxoff = s(w[17]);
    c.rxxon = s(w[14]);
    c.rxxoff = s(w[15]);
    // One word counts both kinds of change, so it is split in half with the odd one going to "on":
    // w[21] = 5 gives 5 - 2 = 3 on and 2 off.
    c.rxrtson = s(w[21] - w[21] / 2);
    c.rxrtsoff = s(w[21] / 2);
    c.modem = s(w[18]);
    c.state = static_cast<int32_t>(portp->state);
    c.flags = static_cast<int32_t>(portp->flags);
    unsigned long flags;
    // Close and hang-up clear portp->tty, so the pointer is tested and followed with interrupts
    // off.
    BRVI_SAVE_CLI(flags);
    // The tty must also point back at this port. If it does not, or the port is closed, the tty
    // state and termios flags stay zero from the memset.
    if (portp->tty && portp->tty->driver_data == portp) {
        c.ttystate = static_cast<int32_t>(portp->tty->flags);
        // Characters waiting in the tty's flip buffer have left the board but not reached a
        // reader, so they are added to the board's own count.
        c.rxbuffered += portp->tty->flip.count;
        c.cflags = static_cast<int32_t>(portp->tty->termios->c_cflag);
        c.iflags = static_cast<int32_t>(portp->tty->termios->c_iflag);
        c.oflags = static_cast<int32_t>(portp->tty->termios->c_oflag);
        c.lflags = static_cast<int32_t>(portp->tty->termios->c_lflag);
    }
    restore_flags(flags);
    // The firmware's signal word is translated to TIOCM bits, which is the form brvi_portinfo
    // tests.
    c.signals = static_cast<int32_t>(brvi_mktiocm(w[26]));
    return 0;
}

int brvi_geticounters(brvi_port* portp, serial_icounter_struct* ip) {
    int rc = brvi_portcmdstats(portp);
    if (rc < 0) return rc;
    serial_icounter_struct cnt;
    // Counters with no match in brvi_comstats reach the user as zero.
    memset(&cnt, 0, sizeof cnt);
    cnt.dcd = brvi_comstats.modem;
    cnt.rx = brvi_comstats.rxtotal;
    cnt.tx = brvi_comstats.txtotal;
    cnt.frame = brvi_comstats.rxframing;
    cnt.overrun = brvi_comstats.rxoverrun;
    cnt.parity = brvi_comstats.rxparity;
    cnt.brk = brvi_comstats.rxbreaks;
    return copy_to_user(ip, &cnt, sizeof cnt) ? -EFAULT : 0;
}

// Turns board, panel and panel-relative port numbers into a port. Null also comes back for a valid
// number whose slot holds no port.
brvi_port* brvi_getport(int brdnr, int panelnr, int portnr) {
    // Numbers come from user programs: anything outside the tables selects nothing.
    if (brdnr < 0 || brdnr >= BRVI_MAXBRDS) return nullptr;
    brvi_board* brdp = brvi_brds[brdnr];
    if (!brdp) return nullptr;
    if (panelnr < 0 || panelnr >= BRVI_MAXPANELS) return nullptr;
    // Ports are stored in one row, panel after panel, so the ports of the earlier panels are added
    // first. With panels of 8 and 16 ports, panel 1 port 3 is index 8 + 3 = 11.
    long idx = portnr;
    for (int i = 0; i < panelnr; i++)
        idx += brdp->panels[i];
    if (idx < 0 || idx >= brdp->nrports || idx >= BRVI_MAXPORTS) return nullptr;
    return brdp->ports[idx];
}

int brvi_getportstats(brvi_port* portp, comstats_t* cp) {
    // A null port means the request came through the board memory device, which has no tty. The
    // caller's record then names the port, and its numbers must be read before brvi_portcmdstats
    // clears the shared record.
    if (!portp) {
        if (copy_from_user(&brvi_comstats, cp, sizeof(comstats_t))) return -EFAULT;
        portp = brvi_getport(brvi_comstats.brd, brvi_comstats.panel, brvi_comstats.port);
        if (!portp) return -ENODEV;
    }
    if (!brvi_boardof(portp)) return -ENODEV;
    int rc = brvi_portcmdstats(portp);
    if (rc < 0) return rc;
    return copy_to_user(cp, &brvi_comstats, sizeof(comstats_t)) ? -EFAULT : 0;
}

int brvi_clrportstats(brvi_port* portp, comstats_t* cp) {
    if (!portp) {
        if (copy_from_user(&brvi_comstats, cp, sizeof(comstats_t))) return -EFAULT;
        portp = brvi_getport(brvi_comstats.brd, brvi_comstats.panel, brvi_comstats.port);
        if (!portp) return -ENODEV;
    }
    brvi_board* brdp = brvi_boardof(portp);
    if (!brdp) return -ENODEV;
    // The firmware keeps the counts, so they are cleared there. If that fails the user's record is
    // left untouched; an unserved port has nothing to clear and succeeds.
    if (brvi_served(brdp, portp)) {
        int rc = brvi_cmdwait(brdp, portp, A_CLEARSTATS, nullptr, 0, 0);
        if (rc < 0) return rc;
    }
    // The user gets back a zeroed record carrying the port's identity, not a fresh reading from
    // the board.
    memset(&brvi_comstats, 0, sizeof brvi_comstats);
    brvi_comstats.brd = portp->brdnr;
    brvi_comstats.panel = portp->panelnr;
    brvi_comstats.port = portp->portnr;
    return copy_to_user(cp, &brvi_comstats, sizeof(comstats_t)) ? -EFAULT : 0;
}

int brvi_ioctl(tty_struct* tty, struct file*, unsigned int cmd, unsigned long arg) {
    auto* portp = static_cast<brvi_port*>(tty ? tty->driver_data : nullptr);
    if (!tty || !portp) return -ENODEV;
    brvi_board* brdp = brvi_boardof(portp);
    if (!brdp) return 0;
    // Close and hang-up set TTY_IO_ERROR and a successful first open clears it. The serial
    // settings and statistics requests are answered in that state too; the others get -EIO.
    if (cmd != TIOCGSERIAL && cmd != TIOCSSERIAL && cmd != COM_GETPORTSTATS &&
        cmd != COM_CLRPORTSTATS && test_bit(TTY_IO_ERROR, &tty->flags))
        return -EIO;

    void* user = reinterpret_cast<void*>(arg);
    int ival = 0, rc = 0;
    switch (cmd) {
    case TIOCMGET:
        if (verify_area(VERIFY_WRITE, user, sizeof(int))) return -EFAULT;
        // The lines are asked from the firmware on each call rather than taken from portp->sigs.
        rc = brvi_cmdwait(brdp, portp, A_GETSIGNALS, &portp->asig, sizeof(asysigs_t), 1);
        if (rc < 0) return rc;
        return brvi_putint(arg, static_cast<int>(brvi_mktiocm(portp->asig.sigvalue)));
    case TIOCMBIS:
        if (verify_area(VERIFY_READ, user, sizeof(int)) || brvi_getint(arg, &ival)) return -EFAULT;
        // Lines missing from the mask become -1 and stay as they are: TIOCM_RTS alone gives dtr
        // -1, rts 1.
        return brvi_setsigs(brdp, portp, (ival & TIOCM_DTR) ? 1 : -1, (ival & TIOCM_RTS) ? 1 : -1);
    case TIOCMBIC:
        if (verify_area(VERIFY_READ, user, sizeof(int)) || brvi_getint(arg, &ival)) return -EFAULT;
        return brvi_setsigs(brdp, portp, (ival & TIOCM_DTR) ? 0 : -1, (ival & TIOCM_RTS) ? 0 : -1);
    case TIOCMSET:
        if (verify_area(VERIFY_READ, user, sizeof(int)) || brvi_getint(arg, &ival)) return -EFAULT;
        // Unlike the two requests above, this one sets both lines outright, so a line left out is
        // dropped: TIOCM_DTR alone gives dtr 1, rts 0.
        return brvi_setsigs(brdp, portp, (ival & TIOCM_DTR) ? 1 : 0, (ival & TIOCM_RTS) ? 1 : 0);
    case TIOCGSOFTCAR:
        if (verify_area(VERIFY_WRITE, user, sizeof(int))) return -EFAULT;
        return brvi_putint(arg, (tty->termios->c_cflag & CLOCAL) ? 1 : 0);
    case TIOCSSOFTCAR:
        if (verify_area(VERIFY_READ, user, sizeof(int)) || brvi_getint(arg, &ival)) return -EFAULT;
        // Soft carrier is just CLOCAL in the tty's termios; no command goes to the board.
        tty->termios->c_cflag = (tty->termios->c_cflag & ~CLOCAL) | (ival ? CLOCAL : 0);
        return 0;
    case TIOCGSERIAL:
        if (verify_area(VERIFY_WRITE, user, sizeof(serial_struct))) return -EFAULT;
        return brvi_getserial(portp, static_cast<serial_struct*>(user));
    case TIOCSSERIAL:
        if (verify_area(VERIFY_READ, user, sizeof(serial_struct))) return -EFAULT;
        return brvi_setserial(portp, static_cast<serial_struct*>(user));
    case TIOCGICOUNT:
        if (verify_area(VERIFY_WRITE, user, sizeof(serial_icounter_struct))) return -EFAULT;
        return brvi_geticounters(portp, static_cast<serial_icounter_struct*>(user));
    case COM_GETPORTSTATS:
        if (verify_area(VERIFY_WRITE, user, sizeof(comstats_t))) return -EFAULT;
        return brvi_getportstats(portp, static_cast<comstats_t*>(user));
    case COM_CLRPORTSTATS:
        if (verify_area(VERIFY_WRITE, user, sizeof(comstats_t))) return -EFAULT;
        return brvi_clrportstats(portp, static_cast<comstats_t*>(user));
    case BRVI_GETPFLAG:
        if (verify_area(VERIFY_WRITE, user, sizeof(unsigned int))) return -EFAULT;
        return brvi_putint(arg, static_cast<int>(portp->pflag));
    case BRVI_SETPFLAG:
        if (verify_area(VERIFY_READ, user, sizeof(unsigned int)) || brvi_getint(arg, &ival))
            return -EFAULT;
        portp->pflag = static_cast<unsigned int>(ival);
        brvi_setport(portp, tty->termios);
        return 0;
    // This code makes the tty layer offer the request to the line discipline, so it must not be
    // replaced by a plain error.
    default: return -ENOIOCTLCMD;
    }
}

// Writes exactly 80 bytes at pos, newline included and without a terminating zero. brvi_readproc
// depends on that fixed length to turn file offsets into lines.
int brvi_portinfo(brvi_board* brdp, brvi_port* portp, int portnr, char* pos) {
    int rc = brvi_portcmdstats(portp);
    const char* uart = "UNKNOWN";
    bool served = brvi_served(brdp, portp);
    if (served) {
        switch (brvi_comstats.type) {
        case 0: uart = "2681"; break;
        case 1: uart = "SC26198"; break;
        default: uart = "CD1400"; break;
        }
    }
    // The line is built apart: its text may run past the 80 columns it is cut to.
    char line[256];
    int n = snprintf(line, sizeof line, "%d: uart:%s ", portnr, uart);
    auto add = [&](const char* fmt, auto... args) {
        // snprintf returns the length it wanted, not what it wrote, so n can pass the end of line.
        // The test stops later calls from computing a size below zero.
        if (n < static_cast<int>(sizeof line))
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, args...);
    };
    if (served && rc >= 0) {
        add("tx:%d rx:%d", brvi_comstats.txtotal, brvi_comstats.rxtotal);
        if (brvi_comstats.rxframing) add(" fe:%d", brvi_comstats.rxframing);
        if (brvi_comstats.rxparity) add(" pe:%d", brvi_comstats.rxparity);
        if (brvi_comstats.rxbreaks) add(" brk:%d", brvi_comstats.rxbreaks);
        if (brvi_comstats.rxoverrun) add(" oe:%d", brvi_comstats.rxoverrun);
        int sigs = brvi_comstats.signals;
        // Each signal name starts with a bar, and the first bar is overwritten by a space below:
        // "|RTS|CTS " becomes " RTS|CTS ". With no signal up, this position already holds a space.
        int at = n;
        add("%s%s%s%s%s ", (sigs & TIOCM_RTS) ? "|RTS" : "", (sigs & TIOCM_CTS) ? "|CTS" : "",
            (sigs & TIOCM_DTR) ? "|DTR" : "", (sigs & TIOCM_CD) ? "|DCD" : "",
            (sigs & TIOCM_DSR) ? "|DSR" : "");
        if (at < static_cast<int>(sizeof line)) line[at] = ' ';
    }
    // After a cut, n is the wanted length, so it is brought back to the 255 characters really in
    // the buffer.
    if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
    // Pads up to column 78 and leaves n at 79: text of 30 characters gets 49 spaces.
    for (int cnt = n; cnt < 79; cnt++)
        line[n++] = ' ';
    // 79 characters fit beside the newline. Longer text loses its tail, and a plus sign in the
    // last visible column marks the cut.
    if (n >= 80) line[78] = '+';
    line[79] = '\n';
    memcpy(pos, line, 80);
    return 80;
}

// Produces the lines from offset off onward, as many as fit in count. The title takes bytes 0 to
// 79 and port lines follow, 80 bytes apiece.
int brvi_readproc(char* page, char** start, off_t off, int count, int* eof, void*) {
    char* pos = page;
    off_t curoff = 0;
    if (off == 0) {
        if (count < 80) return 0;
        char line[128];
        int n = snprintf(line, sizeof line, "%s: version %s", brvi_drvtitle, brvi_drvversion);
        while (n < 79)
            line[n++] = ' ';
        line[79] = '\n';
        memcpy(pos, line, 80);
        pos += 80;
    }
    // curoff is the file offset just past the last line considered. It starts at 80 even when this
    // call did not print the title.
    curoff = 80;
    for (int brdnr = 0; brdnr < brvi_nrbrds; brdnr++) {
        brvi_board* brdp = brvi_brds[brdnr];
        if (!brdp || !brdp->state) continue;
        off_t maxoff = curoff + static_cast<off_t>(brdp->nrports) * 80;
        // A board whose lines all lie before off is passed over without asking its firmware: four
        // ports from offset 80 end at 80 + 4 * 80 = 400, so off = 400 skips it.
        if (off >= maxoff) {
            curoff = maxoff;
            continue;
        }
        // Numbering steps by BRVI_MAXPORTS per board, so a port keeps its number whatever the size
        // of the boards before it.
        int totalport = brdnr * BRVI_MAXPORTS;
        for (int portnr = 0; portnr < brdp->nrports && portnr < BRVI_MAXPORTS; portnr++) {
            brvi_port* portp = brdp->ports[portnr];
            if (!portp) continue;
            curoff += 80;
            // This line went out in an earlier read. With off = 160 the first port ends at 160 and
            // is skipped; the second ends at 240 and is printed.
            if (off >= curoff) continue;
            // The page is full. Leaving *eof unset makes the proc code call again with a larger
            // offset, and setting *start tells it that the data at page already begins at off.
            if ((pos - page) + 80 > count) {
                *start = page;
                return static_cast<int>(pos - page);
            }
            pos += brvi_portinfo(brdp, portp, totalport + portnr, pos);
        }
    }
    *eof = 1;
    *start = page;
    return static_cast<int>(pos - page);
}
