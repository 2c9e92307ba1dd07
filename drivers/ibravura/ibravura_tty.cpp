// The tty operations of both drivers: open with its first-open sequence and carrier wait,
// close, the write paths, room and backlog, settings, throttling, hang-up and flushing.
#include <cstring>

#include "ibravura.h"
#include "linux22/io.h"
#include "linux22/iomem.h"
#include "linux22/module.h"
#include "linux22/uaccess.h"

namespace {

// Carries out the tty operations on a port; most start by having brvi_portboard find a valid port
// and board, and do nothing without one. The first open sets the port up with a series of
// commands, later opens share it, and the last close or a hang-up takes it down. Output goes into
// a transmit ring in board memory through brvi_txcopy, straight from brvi_write or by way of the
// cook buffer, where brvi_putchar gathers single characters. That buffer serves all ttys and
// belongs to brvi_txcooktty. Close, hang-up and flush leave ST_DO bits when a command is already
// running.
bool brvi_portboard(tty_struct* tty, brvi_port** portpp, brvi_board** brdpp) {
    if (!tty) return false;
    auto* portp = static_cast<brvi_port*>(tty->driver_data);
    if (!portp || portp->brdnr < 0 || portp->brdnr >= brvi_nrbrds) return false;
    brvi_board* brdp = brvi_brds[portp->brdnr];
    if (!brdp) return false;
    *portpp = portp;
    *brdpp = brdp;
    return true;
}

// The board moves this index while the host reads it, and a read could mix old and new bytes:
// 0x00FF going to 0x0100 might show as 0x01FF. Two equal reads are accepted; otherwise a third is
// taken.
unsigned brvi_stableread(volatile uint8_t* p) {
    unsigned a = readw(p), b = readw(p);
    return a == b ? a : readw(p);
}

// Copies characters into the port's transmit ring at its head, as far as there is room,
// and tells the board. Interrupts are off and the window is open around it.
int brvi_txcopy(brvi_board* brdp, brvi_port* portp, const char* chbuf, int count) {
    volatile uint8_t* cp = brvi_memptr(brdp, portp->addr, __LINE__);
    if (!cp) return 0;
    // The head is written by this function, so one read is enough. The tail is moved by the board
    // and needs the careful read.
    unsigned head = readw(cp + CB_TXHEAD);
    unsigned tail = brvi_stableread(cp + CB_TXTAIL);
    unsigned size = portp->txsize;
    // Indices outside the ring would send the copy past it.
    if (size == 0 || head >= size || tail >= size) return 0;
    unsigned len, stoplen;
    if (head >= tail) {
        // One slot always stays free, so that equal indices mean an empty ring and not a full one.
        // With size 1024, head 1000 and tail 10, there is room for 1024 - 990 - 1 = 33 characters,
        // of which 24 fit before the ring's end.
        len = size - (head - tail) - 1;
        stoplen = size - head;
    } else {
        // The free space is one unbroken run here: head 10 and tail 50 leave 39.
        len = tail - head - 1;
        stoplen = len;
    }
    if (len > static_cast<unsigned>(count)) len = static_cast<unsigned>(count);
    int copied = 0;
    volatile uint8_t* shbuf = brvi_memptr(brdp, portp->txoffset, __LINE__);
    while (shbuf && len > 0) {
        unsigned n = len < stoplen ? len : stoplen;
        memcpy_toio(shbuf + head, chbuf, n);
        chbuf += n;
        len -= n;
        copied += static_cast<int>(n);
        head += n;
        if (head >= size) {
            // The copy goes on at the start of the ring. In the example above, 24 characters went
            // to the end and the remaining 9 go to slots 0 to 8, leaving head at 9, one short of
            // the tail.
            head = 0;
            stoplen = tail;
        }
    }
    // Asking for the ring's address may have moved the window to another page, so the control
    // block's address is fetched again.
    cp = brvi_memptr(brdp, portp->addr, __LINE__);
    if (!cp) return copied;
    // Written after the characters are in place, because the board may send everything up to the
    // head as soon as it sees it.
    writew(static_cast<uint16_t>(head), cp + CB_TXHEAD);
    if (test_bit(ST_TXBUSY, &portp->state)) {
        uint32_t events = readl(cp + CB_NOTIFYEVENTS);
        // An empty event still pending dates from before these characters. Left in place, it would
        // report the ring as drained when it has just been filled.
        if (events & DT_TXEMPTY) writel(events & ~DT_TXEMPTY, cp + CB_NOTIFYEVENTS);
    }
    volatile uint8_t* hdrp = brvi_memptr(brdp, BRVI_HDROFF, __LINE__);
    if (hdrp) {
        volatile uint8_t* bitp = hdrp + brdp->slaveoffset + portp->portidx;
        // Ports share this byte with one bit apiece, so the bit is merged in and the requests of
        // the other ports stay set.
        writeb(readb(bitp) | portp->portbit, bitp);
    }
    // brvi_waituntilsent and brvi_charsinbuffer take this bit to mean that output is still on its
    // way.
    set_bit(ST_TXBUSY, &portp->state);
    return copied;
}

// Returns the free space and stores the backlog in *used, leaving out the one slot that is never
// filled. With size 1024, head 10 and tail 1000, used is 34 and room 989, together 1023. An index
// outside the ring gives zero for both.
unsigned brvi_txroom(brvi_board* brdp, brvi_port* portp, unsigned* used) {
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    brvi_enable(brdp);
    volatile uint8_t* cp = brvi_memptr(brdp, portp->addr, __LINE__);
    unsigned head = cp ? readw(cp + CB_TXHEAD) : 0;
    unsigned tail = cp ? brvi_stableread(cp + CB_TXTAIL) : 0;
    brvi_disable(brdp);
    restore_flags(flags);
    unsigned size = portp->txsize;
    if (size == 0 || head >= size || tail >= size) {
        *used = 0;
        return 0;
    }
    *used = head >= tail ? head - tail : size - (tail - head);
    return (head >= tail ? size - (head - tail) : tail - head) - 1;
}

// A failed open is followed by the tty core's close for the same file. When this tty is
// already linked to the port, that close lowers the open and module counts, which this
// open has not raised: raise them here so the two balance.
int brvi_openfailed(tty_struct* tty, int rc, bool counted) {
    if (tty->driver_data) {
        static_cast<brvi_port*>(tty->driver_data)->refcount++;
        if (!counted) MOD_INC_USE_COUNT;
    } else if (counted) {
        // With no port linked, brvi_close returns before it touches any count, so a module count
        // already raised has to be taken back here.
        MOD_DEC_USE_COUNT;
    }
    return rc;
}

} // namespace

// Runs the first-open commands in order and stops at the first failure: open the port, choose the
// events it reports, send the settings, read the signals, raise DTR and RTS. brvi_open marks the
// port initialised only if all succeed.
int brvi_initopen(brvi_board* brdp, brvi_port* portp) {
    int rc = brvi_rawopen(brdp, portp, 0, 1);
    if (rc < 0) return rc;
    asynotify_t nt = {0, DT_TXEMPTY | DT_TXLOW | DT_RXDATA | DT_RXBREAK, DT_SIGCHANGE, 0};
    rc = brvi_cmdwait(brdp, portp, A_SETNOTIFY, &nt, sizeof nt, 0);
    if (rc < 0) return rc;
    // Read after the commands above, not before: they can sleep, and a hang-up in that time clears
    // portp->tty.
    tty_struct* tty = portp->tty;
    if (!tty) return -ENODEV;
    asyport_t aport;
    brvi_mkasyport(portp, &aport, tty->termios);
    rc = brvi_cmdwait(brdp, portp, A_SETPORT, &aport, sizeof aport, 0);
    if (rc < 0) return rc;
    // Set before the command and taken back after it, so the answer is turned into sigs once. If
    // the bit is already gone, the value in sigs is left alone.
    set_bit(ST_GETSIGS, &portp->state);
    rc = brvi_cmdwait(brdp, portp, A_GETSIGNALS, &portp->asig, sizeof(asysigs_t), 1);
    if (rc < 0) return rc;
    if (test_and_clear_bit(ST_GETSIGS, &portp->state))
        portp->sigs = static_cast<unsigned long>(brvi_mktiocm(portp->asig.sigvalue));
    // The lines go up last, when the port has its settings and the peer may start sending.
    brvi_mkasysigs(&portp->asig, 1, 1);
    return brvi_cmdwait(brdp, portp, A_SETSIGNALS, &portp->asig, sizeof(asysigs_t), 0);
}

// Holds a blocking open of the normal device until carrier is up or CLOCAL makes it unimportant,
// no callout user is active and no close is running. Returns 0 when the open may go on.
int brvi_waitcarrier(brvi_board* brdp, brvi_port* portp, struct file* filp) {
    unsigned long flags;
    int rc = 0;
    BRVI_SAVE_CLI(flags);
    int doclocal;
    // While the callout device is active the tty carries its settings, so CLOCAL for the normal
    // device comes from the saved copy.
    if (portp->flags & ASYNC_CALLOUT_ACTIVE)
        doclocal = portp->normaltermios.c_cflag & CLOCAL;
    else
        doclocal = portp->tty ? (portp->tty->termios->c_cflag & CLOCAL) : 0;
    // Tells brvi_close that someone sleeps on open_wait and has to be woken.
    portp->openwaitcnt++;
    // A waiting open must not count as a user, or the close of the real last user would not shut
    // the port down. After a hang-up the count is already zero and must not go below it.
    if (!tty_hung_up_p(filp)) portp->refcount--;
    for (;;) {
        if (!(portp->flags & ASYNC_CALLOUT_ACTIVE)) {
            // Repeated on each pass, since a close or hang-up may have dropped the lines during
            // the sleep.
            brvi_mkasysigs(&portp->asig, 1, 1);
            if ((rc = brvi_cmdwait(brdp, portp, A_SETSIGNALS, &portp->asig, sizeof(asysigs_t), 0)) <
                0)
                break;
        }
        // The port was taken down while this open waited, so the open must fail or start over; it
        // cannot go on with an uninitialised port.
        if (tty_hung_up_p(filp) || !(portp->flags & ASYNC_INITIALIZED)) {
            rc = (portp->flags & ASYNC_HUP_NOTIFY) ? -EBUSY : -ERESTARTSYS;
            break;
        }
        if (!(portp->flags & ASYNC_CALLOUT_ACTIVE) && !(portp->flags & ASYNC_CLOSING) &&
            (doclocal || (portp->sigs & TIOCM_CD)))
            break;
        if (signal_pending(current)) {
            rc = -ERESTARTSYS;
            break;
        }
        // Interrupts are off between the tests and the sleep, so a carrier change reported by
        // interrupt cannot slip in between and leave the open asleep.
        interruptible_sleep_on(&portp->open_wait);
    }
    if (!tty_hung_up_p(filp)) portp->refcount++;
    portp->openwaitcnt--;
    restore_flags(flags);
    return rc;
}

int brvi_open(tty_struct* tty, struct file* filp) {
    unsigned minor = MINOR(tty->device);
    // The minor number holds the board in the bits above the low six and the port in those six:
    // minor 67 is board 1, port 3.
    int brdnr = static_cast<int>(minor >> 6);
    if (brdnr >= brvi_nrbrds) return brvi_openfailed(tty, -ENODEV, false);
    brvi_board* brdp = brvi_brds[brdnr];
    if (!brdp || !(brdp->state & BST_STARTED)) return brvi_openfailed(tty, -ENODEV, false);
    int portnr = static_cast<int>(minor & 0x3F);
    if (portnr >= brdp->nrports) return brvi_openfailed(tty, -ENODEV, false);
    brvi_port* portp = brdp->ports[portnr];
    // A port the board did not number has devnr below 1 and cannot be opened.
    if (!portp || portp->devnr < 1) return brvi_openfailed(tty, -ENODEV, false);

    MOD_INC_USE_COUNT;
    if (portp->flags & ASYNC_CLOSING) {
        // The old user is still closing the port. After the wait the open fails instead of going
        // on, and the caller tries again from the start.
        interruptible_sleep_on(&portp->close_wait);
        return brvi_openfailed(tty, (portp->flags & ASYNC_HUP_NOTIFY) ? -EAGAIN : -ERESTARTSYS,
                               true);
    }

    portp->tty = tty;
    tty->driver_data = portp;
    // The tty is linked to the port from here on, so the error returns below need no clean-up: the
    // close that follows a failed open finds the port and lowers both counts.
    portp->refcount++;

    // One open at a time runs the first-open sequence. The others sleep here and, if that one
    // failed, find ASYNC_INITIALIZED still clear and try it themselves.
    while (test_bit(ST_INITIALIZING, &portp->state)) {
        if (signal_pending(current)) return -ERESTARTSYS;
        interruptible_sleep_on(&portp->raw_wait);
    }
    if (!(portp->flags & ASYNC_INITIALIZED)) {
        set_bit(ST_INITIALIZING, &portp->state);
        int rc = brvi_initopen(brdp, portp);
        if (rc >= 0) {
            // Set before ST_INITIALIZING is cleared and the sleepers are woken, so they see a
            // finished port and do not set it up again.
            portp->flags |= ASYNC_INITIALIZED;
            clear_bit(TTY_IO_ERROR, &tty->flags);
        }
        clear_bit(ST_INITIALIZING, &portp->state);
        wake_up_interruptible(&portp->raw_wait);
        if (rc < 0) return rc;
    }

    // Tested a second time because a close may have begun during the sleeps above.
    if (portp->flags & ASYNC_CLOSING) {
        interruptible_sleep_on(&portp->close_wait);
        return (portp->flags & ASYNC_HUP_NOTIFY) ? -EAGAIN : -ERESTARTSYS;
    }

    if (tty->driver.subtype == SERIAL_TYPE_CALLOUT) {
        // Callout and normal use exclude one another. A second callout open is let in, unless the
        // lockout flags are set and it comes from another session or process group.
        if (portp->flags & ASYNC_NORMAL_ACTIVE) return -EBUSY;
        if (portp->flags & ASYNC_CALLOUT_ACTIVE) {
            if ((portp->flags & ASYNC_SESSION_LOCKOUT) && portp->session != current->session)
                return -EBUSY;
            if ((portp->flags & ASYNC_PGRP_LOCKOUT) && portp->pgrp != current->pgrp)
                return -EBUSY;
        }
        portp->flags |= ASYNC_CALLOUT_ACTIVE;
    } else {
        if (filp->f_flags & O_NONBLOCK) {
            // A non-blocking open skips the carrier wait but still may not take the port from an
            // active callout user.
            if (portp->flags & ASYNC_CALLOUT_ACTIVE) return -EBUSY;
        } else {
            int rc = brvi_waitcarrier(brdp, portp, filp);
            if (rc < 0) return rc;
        }
        portp->flags |= ASYNC_NORMAL_ACTIVE;
    }

    // With split settings, the first user gets back what the last close of the same kind of device
    // saved, and the board must be told as well.
    if (portp->refcount == 1 && (portp->flags & ASYNC_SPLIT_TERMIOS)) {
        if (tty->driver.subtype == SERIAL_TYPE_NORMAL)
            *tty->termios = portp->normaltermios;
        else
            *tty->termios = portp->callouttermios;
        brvi_setport(portp, tty->termios);
    }

    // Remembered for the lockout tests of a later callout open.
    portp->session = current->session;
    portp->pgrp = current->pgrp;
    return 0;
}

void brvi_close(tty_struct* tty, struct file* filp) {
    auto* portp = static_cast<brvi_port*>(tty ? tty->driver_data : nullptr);
    if (!portp) return;
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    // brvi_hangup has already shut the port down and set refcount to zero. Just the module count
    // of this file is left to give back.
    if (tty_hung_up_p(filp)) {
        // The tty goes away after this: characters it still holds must not outlive it.
        if (tty == brvi_txcooktty && tty->count == 1) {
            brvi_txcooktty = nullptr;
            brvi_txcooksize = 0;
            brvi_txcookrealsize = 0;
        }
        MOD_DEC_USE_COUNT;
        restore_flags(flags);
        return;
    }
    // tty->count says this is the last file on the tty, so a larger refcount is out of step.
    // Without the correction the port would never be shut down.
    if (tty->count == 1 && portp->refcount != 1) portp->refcount = 1;
    // Compares the old value and then lowers it: 2 becomes 1 and the port stays open, while 1 goes
    // on to the shutdown below.
    if (portp->refcount-- > 1) {
        MOD_DEC_USE_COUNT;
        restore_flags(flags);
        return;
    }
    portp->refcount = 0;
    // From now until the flag is cleared, new opens sleep on close_wait instead of using the port.
    portp->flags |= ASYNC_CLOSING;
    // Saved for the next first open, which restores them when ASYNC_SPLIT_TERMIOS is set.
    if (portp->flags & ASYNC_NORMAL_ACTIVE) portp->normaltermios = *tty->termios;
    if (portp->flags & ASYNC_CALLOUT_ACTIVE) portp->callouttermios = *tty->termios;

    // Sent before the wait below, which watches the board's output and knows nothing of characters
    // still held in the cook buffer.
    if (tty == brvi_txcooktty) brvi_flushchars(tty);
    tty->closing = 1;
    if (portp->closing_wait != ASYNC_CLOSING_WAIT_NONE)
        tty_wait_until_sent(tty, portp->closing_wait);

    portp->flags &= ~ASYNC_INITIALIZED;
    brvi_board* brdp =
        portp->brdnr >= 0 && portp->brdnr < brvi_nrbrds ? brvi_brds[portp->brdnr] : nullptr;
    if (brdp) {
        brvi_rawclose(brdp, portp, 0, 0);
        if (tty->termios->c_cflag & HUPCL) {
            brvi_mkasysigs(&portp->asig, 0, 0);
            // A command is already running on the port, so the signal change is left in asig and
            // marked to be done later. Otherwise it is sent at once.
            if (test_bit(ST_CMDING, &portp->state))
                set_bit(ST_DOSIGS, &portp->state);
            else
                brvi_sendcmd(brdp, portp, A_SETSIGNALS, &portp->asig, sizeof(asysigs_t), 0);
        }
    }
    clear_bit(ST_TXBUSY, &portp->state);
    clear_bit(ST_RXSTOP, &portp->state);
    set_bit(TTY_IO_ERROR, &tty->flags);
    if (tty->ldisc.flush_buffer) tty->ldisc.flush_buffer(tty);
    // Set just before the flush so that brvi_flushbuffer clears the receive side together with the
    // transmit side.
    set_bit(ST_DOFLUSHRX, &portp->state);
    brvi_flushbuffer(tty);

    tty->closing = 0;
    portp->tty = nullptr;

    if (portp->openwaitcnt) {
        // Keeps the lines down for the configured time before a waiting open can raise them again.
        if (portp->close_delay) brvi_delay(portp->close_delay);
        wake_up_interruptible(&portp->open_wait);
    }
    // ASYNC_CLOSING goes last, after the delay, and those sleeping on close_wait are woken once it
    // is clear.
    portp->flags &= ~(ASYNC_CALLOUT_ACTIVE | ASYNC_NORMAL_ACTIVE | ASYNC_CLOSING);
    wake_up_interruptible(&portp->close_wait);
    MOD_DEC_USE_COUNT;
    restore_flags(flags);
}

int brvi_write(tty_struct* tty, int from_user, const unsigned char* buf, int count) {
    brvi_port* portp;
    brvi_board* brdp;
    // Zero is returned when the shared copy buffer does not exist or the tty has no port, meaning
    // no character was taken.
    if (!brvi_tmpwritebuf || !brvi_portboard(tty, &portp, &brdp)) return 0;
    if (count <= 0) return 0;
    // Characters this tty put one at a time were written earlier and must enter the ring first.
    if (tty == brvi_txcooktty) brvi_flushchars(tty);

    const char* chbuf = reinterpret_cast<const char*>(buf);
    if (from_user) {
        unsigned used;
        // Limits the fetch to what the ring can take now. A full ring brings count to zero, and
        // the write returns 0.
        unsigned room = brvi_txroom(brdp, portp, &used);
        if (static_cast<unsigned>(count) > room) count = static_cast<int>(room);
        if (count > BRVI_BUFSIZE) count = BRVI_BUFSIZE;
        // One buffer serves all ports, and fetching from user space may sleep. The semaphore is
        // therefore held from the fetch to the end of the copy into the ring.
        down(&brvi_tmpwritesem);
        // Zeros in place of bytes that could not be fetched must not go out on the line.
        if (copy_from_user(brvi_tmpwritebuf, buf, static_cast<unsigned long>(count))) {
            up(&brvi_tmpwritesem);
            return -EFAULT;
        }
        chbuf = brvi_tmpwritebuf;
    }

    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    brvi_enable(brdp);
    // The room is measured again inside, because another writer may have used some since the check
    // above. The caller must go by the returned count, which may be smaller than asked.
    int copied = brvi_txcopy(brdp, portp, chbuf, count);
    brvi_disable(brdp);
    restore_flags(flags);
    if (from_user) up(&brvi_tmpwritesem);
    return copied;
}

// Collects characters until a flush sends them in one go. The buffer has one owner at a time, so
// another tty's characters are sent to their own port before this one takes over.
void brvi_putchar(tty_struct* tty, unsigned char ch) {
    if (!tty || !brvi_txcookbuf) return;
    if (brvi_txcooktty != tty) {
        if (brvi_txcooktty) brvi_flushchars(brvi_txcooktty);
        brvi_txcooktty = tty;
    }
    // A full cook buffer goes out before it could overflow.
    if (brvi_txcooksize >= BRVI_BUFSIZE) {
        brvi_flushchars(tty);
        // The flush gave up ownership, so it is taken again before the character is stored.
        brvi_txcooktty = tty;
    }
    brvi_txcookbuf[brvi_txcooksize++] = static_cast<char>(ch);
}

void brvi_flushchars(tty_struct* tty) {
    // The held characters belong to the holder's port, whoever asks for the flush.
    tty_struct* holder = brvi_txcooktty;
    // The buffer is released before any of the early returns, so characters that cannot be
    // delivered do not block the next owner.
    int cooksize = brvi_txcooksize;
    brvi_txcooksize = 0;
    brvi_txcookrealsize = 0;
    brvi_txcooktty = nullptr;
    if (!tty || !holder || cooksize == 0) return;
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(holder, &portp, &brdp)) return;
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    brvi_enable(brdp);
    brvi_txcopy(brdp, portp, brvi_txcookbuf, cooksize);
    brvi_disable(brdp);
    restore_flags(flags);
}

int brvi_writeroom(tty_struct* tty) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return 0;
    // While a tty holds the cook buffer, the room measured first is kept, so putting characters
    // one by one does not open the board window each time. With 100 kept and 3 held, 97 is
    // returned.
    if (tty == brvi_txcooktty && brvi_txcookrealsize != 0) {
        int len = brvi_txcookrealsize - brvi_txcooksize;
        return len > 0 ? len : 0;
    }
    unsigned used;
    int len = static_cast<int>(brvi_txroom(brdp, portp, &used));
    if (tty == brvi_txcooktty) {
        // Held characters pass through the cook buffer, so no more room may be promised than it
        // can hold.
        if (len > BRVI_BUFSIZE) len = BRVI_BUFSIZE;
        brvi_txcookrealsize = len;
        len -= brvi_txcooksize;
        if (len < 0) len = 0;
    }
    return len;
}

int brvi_charsinbuffer(tty_struct* tty) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return 0;
    // Moves held characters into the ring so that the count below includes them.
    if (tty == brvi_txcooktty) brvi_flushchars(tty);
    unsigned used;
    brvi_txroom(brdp, portp, &used);
    // The ring can be empty while its last characters are still being sent. Reporting one keeps
    // callers from taking the line as drained.
    if (used == 0 && test_bit(ST_TXBUSY, &portp->state)) used = 1;
    return static_cast<int>(used);
}

void brvi_settermios(tty_struct* tty, struct termios* old) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    struct termios* tiosp = tty->termios;
    // Changes elsewhere in the termios do not concern the board and cost no command.
    if (tiosp->c_cflag == old->c_cflag && tiosp->c_iflag == old->c_iflag) return;
    brvi_setport(portp, tiosp);
    // A speed of zero means hang up in termios, so DTR drops for B0 and is raised for any other
    // speed. RTS is left alone.
    brvi_mkasysigs(&portp->asig, (tiosp->c_cflag & CBAUD) ? 1 : 0, -1);
    brvi_cmdwait(brdp, portp, A_SETSIGNALS, &portp->asig, sizeof(asysigs_t), 0);
    // With hardware flow control switched off, no CTS change is going to release the tty, so the
    // stop is lifted here.
    if ((old->c_cflag & CRTSCTS) && !(tiosp->c_cflag & CRTSCTS)) tty->hw_stopped = 0;
    if (!(old->c_cflag & CLOCAL) && (tiosp->c_cflag & CLOCAL))
        wake_up_interruptible(&portp->open_wait);
}

void brvi_throttle(tty_struct* tty) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    // Just marks the port; no command goes to the board. brvi_unthrottle takes the mark away
    // again.
    set_bit(ST_RXSTOP, &portp->state);
}

void brvi_unthrottle(tty_struct* tty) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    clear_bit(ST_RXSTOP, &portp->state);
}

void brvi_stop(tty_struct*) {}
void brvi_start(tty_struct*) {}

// Takes the port down at once, without letting output drain as brvi_close does. The files still
// open on the tty are closed later and then find nothing left to shut down.
void brvi_hangup(tty_struct* tty) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    portp->flags &= ~ASYNC_INITIALIZED;
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    if (!test_bit(ST_CLOSING, &portp->state)) brvi_rawclose(brdp, portp, 0, 0);
    if (tty->termios->c_cflag & HUPCL) {
        brvi_mkasysigs(&portp->asig, 0, 0);
        if (test_bit(ST_CMDING, &portp->state)) {
            // The signal change and both flushes are left as marks, because another command is
            // still running on the port.
            set_bit(ST_DOSIGS, &portp->state);
            set_bit(ST_DOFLUSHTX, &portp->state);
            set_bit(ST_DOFLUSHRX, &portp->state);
        } else {
            brvi_sendcmd(brdp, portp, A_SETSIGNALSF, &portp->asig, sizeof(asysigs_t), 0);
        }
    }
    restore_flags(flags);
    clear_bit(ST_TXBUSY, &portp->state);
    clear_bit(ST_RXSTOP, &portp->state);
    set_bit(TTY_IO_ERROR, &tty->flags);
    portp->tty = nullptr;
    portp->flags &= ~(ASYNC_NORMAL_ACTIVE | ASYNC_CALLOUT_ACTIVE);
    // All users are gone at once. brvi_close leaves this count alone for files that were hung up.
    portp->refcount = 0;
    // Opens waiting for carrier wake, find ASYNC_INITIALIZED cleared above and give up.
    wake_up_interruptible(&portp->open_wait);
}

void brvi_dohangup(void* arg) {
    auto* portp = static_cast<brvi_port*>(arg);
    // The port may have been closed between the request for a hang-up and this call, and then has
    // no tty.
    if (portp->tty) tty_hangup(portp->tty);
}

void brvi_flushbuffer(tty_struct* tty) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    // Characters held for this tty are dropped as well, or they would go out after the flush.
    // Those of another tty are kept.
    if (tty == brvi_txcooktty) {
        brvi_txcooktty = nullptr;
        brvi_txcooksize = 0;
        brvi_txcookrealsize = 0;
    }
    if (test_bit(ST_CMDING, &portp->state)) {
        // Only the transmit flush is marked here; a receive flush asked for earlier keeps its own
        // mark.
        set_bit(ST_DOFLUSHTX, &portp->state);
    } else {
        uint32_t ftype = FLUSHTX;
        if (test_bit(ST_DOFLUSHRX, &portp->state)) {
            ftype |= FLUSHRX;
            // This command covers the receive side too, so the mark must not cause a second flush
            // that could throw away newer input.
            clear_bit(ST_DOFLUSHRX, &portp->state);
        }
        brvi_sendcmd(brdp, portp, A_FLUSH, &ftype, sizeof ftype, 0);
    }
    restore_flags(flags);
    // The flush makes room, so sleeping writers are woken, and a line discipline that asked for it
    // is told to send more.
    wake_up_interruptible(&tty->write_wait);
    wake_up_interruptible(&tty->read_wait);
    if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags) && tty->ldisc.write_wakeup)
        tty->ldisc.write_wakeup(tty);
}

void brvi_breakctl(tty_struct* tty, int state) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    // The tty layer passes -1 to start a break and 0 to end it.
    int32_t arg = state == -1 ? BREAKON : BREAKOFF;
    brvi_cmdwait(brdp, portp, A_BREAK, &arg, sizeof arg, 0);
}

void brvi_waituntilsent(tty_struct* tty, int timeout) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    // Zero does not mean forever here: it becomes one second.
    if (timeout == 0) timeout = HZ;
    unsigned long tend = jiffies + static_cast<unsigned long>(timeout);
    // Polls the busy bit in short sleeps and ends early on a signal or at the time limit, so
    // output may still be pending on return.
    while (test_bit(ST_TXBUSY, &portp->state)) {
        if (signal_pending(current)) break;
        brvi_delay(2);
        // The signed difference stays right when jiffies wraps: an end 3 ticks before the wrap and
        // a present value of 5 give 8, which counts as past.
        if (static_cast<long>(jiffies - tend) >= 0) break;
    }
}

void brvi_sendxchar(tty_struct* tty, char ch) {
    brvi_port* portp;
    brvi_board* brdp;
    if (!brvi_portboard(tty, &portp, &brdp)) return;
    asyctrl_t actrl;
    memset(&actrl, 0, sizeof actrl);
    // The stop and start characters are turned into receive control requests, so the board handles
    // them as flow control; another character is sent to it in tximdch. The casts make values
    // above 127 compare equal where char is signed.
    if (ch == static_cast<char>(tty->termios->c_cc[VSTOP])) {
        actrl.rxctrl = 0x20;
    } else if (ch == static_cast<char>(tty->termios->c_cc[VSTART])) {
        actrl.rxctrl = 0x10;
    } else {
        actrl.txctrl = 0x40;
        actrl.tximdch = static_cast<uint8_t>(ch);
    }
    brvi_cmdwait(brdp, portp, A_INTERACT, &actrl, sizeof actrl, 0);
}
