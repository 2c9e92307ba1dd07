// Starting a board, the open/close/command slots of its ports, the poll that collects the
// board's answers every tick, and the conversions between tty settings and board records.
#include <cstring>

#include "ibravura.h"
#include "linux22/io.h"
#include "linux22/iomem.h"

// One timer serves all the boards. brvi_startbrd arms it the first time, and after that brvi_poll
// re-arms it.
struct timer_list brvi_timerlist;
int brvi_timeron;

// Indexed by the speed code of the termios flags: code 13 is 9600 and code 15 is 38400. The
// extended codes 1 to 4 are moved up by 15 to reach 57600 to 460800, so the order of the entries
// matters.
const unsigned int brvi_baudrates[] = {0,    50,   75,    110,   134,   150,    200,
                                       300,  600,  1200,  1800,  2400,  4800,   9600,
                                       19200, 38400, 57600, 115200, 230400, 460800, 921600};
static const int brvi_nrbaudrates = sizeof(brvi_baudrates) / sizeof(brvi_baudrates[0]);

namespace {

// Needs the window open. On a paged board this may turn the page away from a control block, and
// brvi_ctrlblk may do the same to the header, so neither pointer outlives a call to the other.
volatile uint8_t* brvi_header(brvi_board* brdp) {
    return brvi_memptr(brdp, BRVI_HDROFF, __LINE__);
}
volatile uint8_t* brvi_ctrlblk(brvi_board* brdp, brvi_port* portp) {
    return brvi_memptr(brdp, portp->addr, __LINE__);
}

// The board writes some ring indices while the host reads them: a value read twice alike
// is trusted, otherwise a third read is taken.
unsigned brvi_stableread(volatile uint8_t* p) {
    // The board can change the word between two reads, so a single read might catch a half-written
    // value.
    unsigned a = readw(p), b = readw(p);
    return a == b ? a : readw(p);
}

// A finished request's answer as the port keeps it: 1, success, becomes 0; the board's
// other answers, negative ones too, stay failures.
int brvi_result(uint32_t r) {
    // Callers pass nonzero words, since 0 means no answer yet. 1 becomes 0, 5 becomes 4, and
    // 0xFFFFFFFF stays -1.
    auto v = static_cast<int32_t>(r);
    return v > 0 ? v - 1 : v;
}

// Sets the port's bit in the bitmap that brvi_brdpoll clears again when the port goes idle. Eight
// devices share a byte, so this read and write back must run with interrupts off, as its callers
// do. Since the page may change, call it after the last write to the control block.
void brvi_raisereq(brvi_board* brdp, brvi_port* portp) {
    volatile uint8_t* hdrp = brvi_header(brdp);
    if (!hdrp) return;
    volatile uint8_t* bitp = hdrp + brdp->slaveoffset + portp->portidx;
    writeb(readb(bitp) | portp->portbit, bitp);
}

// Sleeps on the port's raw queue until the bit clears; false when a signal came first.
bool brvi_rawwait(brvi_port* portp, int bit) {
    // Callers have interrupts off, so the poll can't clear the bit between the test and the sleep,
    // which would lose the wake-up. The loop is needed because the queue is shared with sleepers
    // on other bits.
    while (test_bit(bit, &portp->state)) {
        // Checked after the bit, so a request that has been answered counts as done even when a
        // signal is pending.
        if (signal_pending(current)) return false;
        interruptible_sleep_on(&portp->raw_wait);
    }
    return true;
}

// Moves input from the board's ring into the tty's flip buffer, as much as fits, and then hands
// the buffer on. What does not fit stays in the ring for a later poll.
void brvi_readdata(brvi_board* brdp, brvi_port* portp) {
    tty_struct* tty = portp->tty;
    if (!tty) return;
    volatile uint8_t* cp = brvi_ctrlblk(brdp, portp);
    if (!cp) return;
    // The board moves the head, so it gets the careful read. The tail is written by the host alone
    // and one read is enough.
    unsigned head = brvi_stableread(cp + CB_RXHEAD);
    unsigned tail = readw(cp + CB_RXTAIL);
    unsigned size = portp->rxsize;
    // A board that reports indices outside its own ring would have us copy past it.
    if (size == 0 || head >= size || tail >= size) return;
    // len is all the data waiting and stoplen the part before the ring's end. With size 1024, tail
    // 1000 and head 100, len is 124 and stoplen 24: the loop copies 24 bytes, wraps, and then
    // copies 100.
    unsigned len, stoplen;
    if (head >= tail) {
        len = head - tail;
        stoplen = len;
    } else {
        len = size - (tail - head);
        stoplen = size - tail;
    }
    int room = TTY_FLIPBUF_SIZE - tty->flip.count;
    if (room < 0) room = 0;
    if (len > static_cast<unsigned>(room)) len = static_cast<unsigned>(room);
    if (len > 0) {
        volatile uint8_t* ringp = brvi_memptr(brdp, portp->rxoffset, __LINE__);
        while (ringp && len > 0) {
            unsigned n = len < stoplen ? len : stoplen;
            memcpy_fromio(tty->flip.char_buf_ptr, ringp + tail, n);
            // Flag 0 marks the characters as ordinary input, without break or error.
            memset(tty->flip.flag_buf_ptr, 0, n);
            tty->flip.char_buf_ptr += n;
            tty->flip.flag_buf_ptr += n;
            tty->flip.count += static_cast<int>(n);
            tail += n;
            len -= n;
            // After the wrap the data ends at head, which becomes the new limit. The tail must
            // never be left equal to size, since that is not a valid position.
            if (tail >= size) {
                tail = 0;
                stoplen = head;
            }
        }
        // Reading the ring may have changed the page, so the control block is looked up again
        // before the tail is written. The new tail is what hands the space back to the board.
        cp = brvi_ctrlblk(brdp, portp);
        if (cp) writew(static_cast<uint16_t>(tail), cp + CB_RXTAIL);
    }
    // Input was left behind because the flip buffer was full. The mark makes the port count as
    // busy and be read again on a later poll, without waiting for a new notification.
    if (head != tail) set_bit(ST_RXING, &portp->state);
    tty_schedule_flip(tty);
}

// Data waiting while the port is throttled stays marked as pending, so that the poll takes
// it once the port is unthrottled instead of leaving it in the ring until more arrives.
void brvi_receive(brvi_board* brdp, brvi_port* portp) {
    // Cleared first because brvi_readdata sets the bit again when it can't take everything.
    clear_bit(ST_RXING, &portp->state);
    if (test_bit(ST_RXSTOP, &portp->state))
        set_bit(ST_RXING, &portp->state);
    else
        brvi_readdata(brdp, portp);
}

// The board's answers and events for one port.
void brvi_handleport(brvi_board* brdp, brvi_port* portp) {
    // Calls further down may turn the page or close the window. cp is used again only before those
    // points, and an addition must keep to that.
    volatile uint8_t* cp = brvi_ctrlblk(brdp, portp);
    if (!cp) return;

    if (test_bit(ST_OPENING, &portp->state)) {
        // brvi_rawopen puts the argument in this same word, so a nonzero value alone proves
        // nothing. It is an answer when the open byte has gone back to 0.
        unsigned rc = readl(cp + CB_OPENARG);
        if (readb(cp + CB_OPEN) == 0 && rc != 0) {
            // Emptied so that a later open does not take this answer for its own.
            writel(0, cp + CB_OPENARG);
            portp->rc = brvi_result(rc);
            clear_bit(ST_OPENING, &portp->state);
            wake_up_interruptible(&portp->raw_wait);
        }
    }
    if (test_bit(ST_CLOSING, &portp->state)) {
        unsigned rc = readl(cp + CB_CLOSEARG);
        if (readb(cp + CB_CLOSE) == 0 && rc != 0) {
            writel(0, cp + CB_CLOSEARG);
            portp->rc = brvi_result(rc);
            clear_bit(ST_CLOSING, &portp->state);
            wake_up_interruptible(&portp->raw_wait);
        }
    }
    if (test_bit(ST_CMDING, &portp->state)) {
        unsigned rc = readl(cp + CB_STATUS);
        if (readl(cp + CB_CMD) == 0 && rc != 0) {
            // The answer is copied whether the command succeeded or not. Clearing argp keeps a
            // later answer from being written to the same memory.
            if (portp->argp) {
                memcpy_fromio(portp->argp, cp + CB_CARG, static_cast<size_t>(portp->argsize));
                portp->argp = nullptr;
                portp->argsize = 0;
            }
            writel(0, cp + CB_STATUS);
            portp->rc = brvi_result(rc);
            // Cleared before the deferred work is looked at, since that work may set the bit again
            // for a command of its own.
            clear_bit(ST_CMDING, &portp->state);

            unsigned long cmd = 0;
            const void* argp = nullptr;
            int argsize = 0;
            uint32_t flush = 0;
            // A pending signal change goes first and takes pending flushes with it in one command.
            // Signals with a transmit flush, for example, become A_SETSIGNALSFTX, and a flush
            // without signals is sent by the branch below.
            if (test_bit(ST_DOSIGS, &portp->state)) {
                if (test_bit(ST_DOFLUSHTX, &portp->state) && test_bit(ST_DOFLUSHRX, &portp->state))
                    cmd = A_SETSIGNALSF;
                else if (test_bit(ST_DOFLUSHTX, &portp->state))
                    cmd = A_SETSIGNALSFTX;
                else if (test_bit(ST_DOFLUSHRX, &portp->state))
                    cmd = A_SETSIGNALSFRX;
                else
                    cmd = A_SETSIGNALS;
                clear_bit(ST_DOFLUSHTX, &portp->state);
                clear_bit(ST_DOFLUSHRX, &portp->state);
                clear_bit(ST_DOSIGS, &portp->state);
                argp = &portp->asig;
                argsize = sizeof(asysigs_t);
            } else if (test_bit(ST_DOFLUSHTX, &portp->state) ||
                       test_bit(ST_DOFLUSHRX, &portp->state)) {
                // Both directions pending give 3, FLUSHTX plus FLUSHRX. The local variable is
                // enough because it is copied to the board before this function returns.
                flush = test_bit(ST_DOFLUSHTX, &portp->state) ? FLUSHTX : 0;
                flush |= test_bit(ST_DOFLUSHRX, &portp->state) ? FLUSHRX : 0;
                clear_bit(ST_DOFLUSHTX, &portp->state);
                clear_bit(ST_DOFLUSHRX, &portp->state);
                cmd = A_FLUSH;
                argp = &flush;
                argsize = sizeof(flush);
            }
            if (cmd) {
                memcpy_toio(cp + CB_CARG, argp, static_cast<size_t>(argsize));
                // Argument and status are in place before the command word is written, as the
                // command word is what marks the slot as taken.
                writel(0, cp + CB_STATUS);
                writel(static_cast<uint32_t>(cmd), cp + CB_CMD);
                // Also keeps the port busy for brvi_brdpoll, which would otherwise clear its
                // request bit while this command is still waiting.
                set_bit(ST_CMDING, &portp->state);
            }
            // Woken tasks test ST_CMDING again and sleep on if a deferred command has just taken
            // the slot.
            wake_up_interruptible(&portp->raw_wait);
        }
    }

    bool donerx = false;
    if (readw(cp + CB_HOSTREQ)) {
        asynotify_t nt;
        // The record is copied out before the word is cleared, and the decisions below work on the
        // copy.
        memcpy_fromio(&nt, cp + CB_NOTIFY0, sizeof nt);
        writew(0, cp + CB_HOSTREQ);
        if (nt.signal & DT_SIGCHANGE) {
            unsigned long oldsigs = portp->sigs;
            // Kept in the tty layer's TIOCM_ bits, not the board's, so it can be compared with
            // TIOCM_CD directly.
            portp->sigs = static_cast<unsigned long>(brvi_mktiocm(nt.sigvalue));
            clear_bit(ST_GETSIGS, &portp->state);
            // Wakes tasks waiting to open when carrier rises. A notification with carrier already
            // up wakes nobody.
            if ((portp->sigs & TIOCM_CD) && !(oldsigs & TIOCM_CD))
                wake_up_interruptible(&portp->open_wait);
            // Carrier loss hangs up the line if the port watches carrier and is not held by a
            // callout that asked to be spared. The hangup is queued because this code runs from
            // the timer.
            if ((oldsigs & TIOCM_CD) && !(portp->sigs & TIOCM_CD) &&
                (portp->flags & ASYNC_CHECK_CD) &&
                !((portp->flags & ASYNC_CALLOUT_ACTIVE) && (portp->flags & ASYNC_CALLOUT_NOHUP)) &&
                portp->tty)
                queue_task(&portp->tqhangup, &tq_scheduler);
        }
        // An empty transmit ring ends the busy state. One that is merely low wakes writers below
        // but leaves ST_TXBUSY set.
        if (nt.data & DT_TXEMPTY) clear_bit(ST_TXBUSY, &portp->state);
        if ((nt.data & (DT_TXEMPTY | DT_TXLOW)) && portp->tty) {
            tty_struct* tty = portp->tty;
            if (test_bit(TTY_DO_WRITE_WAKEUP, &tty->flags) && tty->ldisc.write_wakeup) {
                tty->ldisc.write_wakeup(tty);
                // The line discipline may come back into the driver, and functions such as
                // brvi_sendcmd close the window when they finish, so it is opened again.
                brvi_enable(brdp);
            }
            wake_up_interruptible(&tty->write_wait);
            wake_up_interruptible(&tty->read_wait);
        }
        if ((nt.data & DT_RXBREAK) && (portp->rxmarkmsk & BRKINT) && portp->tty) {
            tty_struct* tty = portp->tty;
            // A break is stored as a zero character with the TTY_BREAK flag. When the flip buffer
            // is full it is dropped.
            if (tty->flip.count < TTY_FLIPBUF_SIZE) {
                *tty->flip.flag_buf_ptr++ = TTY_BREAK;
                *tty->flip.char_buf_ptr++ = 0;
                tty->flip.count++;
                if (portp->flags & ASYNC_SAK) {
                    do_SAK(tty);
                    brvi_enable(brdp);
                }
                tty_schedule_flip(tty);
            }
        }
        if (nt.data & DT_RXDATA) {
            // Stops the check at the end from reading the same port a second time in this pass.
            donerx = true;
            brvi_receive(brdp, portp);
        }
    }
    if (!donerx && test_bit(ST_RXING, &portp->state)) brvi_receive(brdp, portp);
}

void brvi_brdpoll(brvi_board* brdp) {
    brvi_enable(brdp);
    volatile uint8_t* hdrp = brvi_header(brdp);
    if (hdrp && readb(hdrp + HDR_HOSTREQ)) {
        // Room for 64 ports and the control device: 72 / 8 is 9 bytes. nrbytes is held to this
        // size whatever the board reports.
        uint8_t bits[(BRVI_MAXPORTS + 1 + 7) / 8] = {};
        uint8_t idle[sizeof bits] = {};
        int nrbytes = brdp->bitsize < static_cast<int>(sizeof bits) ? brdp->bitsize
                                                                    : static_cast<int>(sizeof bits);
        // The bitmap is copied in one go because serving a port turns the page away from the
        // header.
        memcpy_fromio(bits, hdrp + brdp->hostoffset, static_cast<size_t>(nrbytes));
        bool anyidle = false;
        // Device 0 is the control device, so ports start at 1. Device 10 is bit 2 of byte 1 and
        // belongs to ports[9].
        for (int d = 1; d < brdp->nrdevs && d / 8 < nrbytes; d++) {
            if (!(bits[d / 8] & (1 << (d % 8)))) continue;
            int p = d - 1;
            brvi_port* portp = p < BRVI_MAXPORTS ? brdp->ports[p] : nullptr;
            // A port left without a device at the start has no control block to look at.
            if (!portp || portp->devnr != d) continue;
            brvi_handleport(brdp, portp);
            // While one of these is set the port still expects something from the board, so its
            // request bit must stay.
            const unsigned long busy = (1UL << ST_OPENING) | (1UL << ST_CLOSING) |
                                       (1UL << ST_CMDING) | (1UL << ST_TXBUSY) | (1UL << ST_RXING);
            if (!(portp->state & busy)) {
                idle[d / 8] |= static_cast<uint8_t>(1 << (d % 8));
                anyidle = true;
            }
        }
        if (anyidle) {
            // The page has moved since the bitmap was read, so the header is fetched anew. Only
            // bits of ports found idle are cleared, and the other bits in the byte are written
            // back as they were.
            hdrp = brvi_header(brdp);
            for (int i = 0; hdrp && i < nrbytes; i++) {
                if (!idle[i]) continue;
                volatile uint8_t* bp = hdrp + brdp->slaveoffset + i;
                writeb(readb(bp) & ~idle[i], bp);
            }
        }
    }
    brvi_disable(brdp);
}

} // namespace

// Reads the header and the device map the board has prepared and ties each port to its control
// block. Interrupts stay off throughout, so the poll can't run while the offsets are half set.
int brvi_startbrd(brvi_board* brdp) {
    unsigned long flags;
    int rc = 0;
    BRVI_SAVE_CLI(flags);
    brvi_enable(brdp);
    volatile uint8_t* hdrp = brvi_header(brdp);
    if (!hdrp) {
        brvi_disable(brdp);
        restore_flags(flags);
        return -EIO;
    }
    int nrdevs = readw(hdrp + HDR_NRDEVS);
    uint32_t memp = readl(hdrp + HDR_MEMP);
    // The control device needs an entry of its own, so 32 ports take 33 devices. If the board
    // reports 17, the port count drops to 16.
    if (nrdevs < brdp->nrports + 1) {
        printk("BRAVURA: slave failed to allocate memory for all devices, devices=%d\n", nrdevs);
        brdp->nrports = nrdevs > 0 ? nrdevs - 1 : 0;
    }
    brdp->nrdevs = nrdevs;
    // Stored relative to the header pointer: a header word of 0x400 becomes 0x100. The cast to int
    // keeps a bitmap that lies before the header as a negative offset.
    brdp->hostoffset = static_cast<int>(readl(hdrp + HDR_HOSTP) - BRVI_HDROFF);
    brdp->slaveoffset = static_cast<int>(readl(hdrp + HDR_SLAVEP) - BRVI_HDROFF);
    brdp->bitsize = (nrdevs + 7) / 8;

    // The bitmaps are reached from the header's page: offsets that leave it would have the
    // poll read and write outside the window.
    int hdrinpage = BRVI_HDROFF % brdp->pagesize;
    // For 4 KB pages the header starts at 0x300 in its page. With 5 bitmap bytes, offset 0x100
    // ends at 0x405 and passes, while 0xD00 ends at 0x1005 and is refused.
    bool bitmapsok = brdp->hostoffset >= -hdrinpage && brdp->slaveoffset >= -hdrinpage &&
                     hdrinpage + brdp->hostoffset + brdp->bitsize <= brdp->pagesize &&
                     hdrinpage + brdp->slaveoffset + brdp->bitsize <= brdp->pagesize;
    if (memp > brdp->memsize || !bitmapsok) {
        printk("BRAVURA: corrupted shared memory region?\n");
        rc = -EIO;
    } else {
        volatile uint8_t* mp = brvi_memptr(brdp, memp, __LINE__);
        if (!mp || readw(mp + MAP_TYPE) != TYP_CONTROL) {
            printk("BRAVURA: no slave control device found\n");
        } else {
            for (int d = 1; d < nrdevs && d - 1 < BRVI_MAXPORTS; d++) {
                // Each entry is addressed afresh since the map may cross a page boundary. The
                // first entry that is not an async port ends the list, so later ports keep devnr
                // 0.
                mp = brvi_memptr(brdp, memp + static_cast<uint32_t>(d) * MAP_ENTRYSIZE, __LINE__);
                brvi_port* portp = brdp->ports[d - 1];
                if (!mp || readw(mp + MAP_TYPE) != TYP_ASYNC || !portp) break;
                portp->devnr = d;
                portp->addr = readl(mp + MAP_OFFSET);
                portp->portidx = static_cast<uint8_t>(d / 8);
                portp->portbit = static_cast<uint8_t>(1 << (d % 8));
            }
            // Walking the map may have changed the page, so the header has to be fetched again.
            hdrp = brvi_header(brdp);
            if (hdrp) writeb(0xff, hdrp + HDR_SLAVEREQ);
            for (int d = 1; d < nrdevs && d - 1 < BRVI_MAXPORTS; d++) {
                brvi_port* portp = brdp->ports[d - 1];
                if (!portp || portp->addr == 0) break;
                volatile uint8_t* cp = brvi_ctrlblk(brdp, portp);
                if (!cp) break;
                // The ring's position and size are kept in the port, so the poll need not read
                // them from the board each time.
                portp->rxoffset = readl(cp + CB_RXRING);
                portp->rxsize = readw(cp + CB_RXSIZE);
                portp->txoffset = readl(cp + CB_TXRING);
                portp->txsize = readw(cp + CB_TXSIZE);
            }
        }
    }
    brvi_disable(brdp);
    // A board restarted with a broken header must not be served with its old state.
    if (rc == 0)
        brdp->state |= BST_STARTED;
    else
        brdp->state &= ~BST_STARTED;
    // Armed for the first board only, even when that start failed. The poll skips boards that are
    // not started, and a second add_timer on the armed timer would corrupt the kernel's timer
    // list.
    if (!brvi_timeron) {
        brvi_timeron++;
        init_timer(&brvi_timerlist);
        brvi_timerlist.expires = jiffies + 1;
        brvi_timerlist.function = brvi_poll;
        add_timer(&brvi_timerlist);
    }
    restore_flags(flags);
    return rc;
}

int brvi_rawopen(brvi_board* brdp, brvi_port* portp, unsigned long arg, int wait) {
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    // An earlier close may have been sent without waiting. The open has to wait for its answer, or
    // both requests would be with the board at once.
    if (!brvi_rawwait(portp, ST_CLOSING)) {
        restore_flags(flags);
        return -ERESTARTSYS;
    }
    brvi_enable(brdp);
    if (volatile uint8_t* cp = brvi_ctrlblk(brdp, portp)) {
        // Argument first, then the open byte, then the request bit: the board must not find the
        // request before its argument is there.
        writel(static_cast<uint32_t>(arg), cp + CB_OPENARG);
        writeb(1, cp + CB_OPEN);
        brvi_raisereq(brdp, portp);
    }
    brvi_disable(brdp);
    // Interrupts are still off, so the poll can't have run since the request was raised. Without
    // wait the bit stays clear and the poll does not look for the answer.
    if (wait) set_bit(ST_OPENING, &portp->state);
    int rc = 0;
    if (wait) {
        // Any refusal by the board becomes -EIO. After a signal ST_OPENING stays set, and the poll
        // still collects the answer later.
        rc = brvi_rawwait(portp, ST_OPENING) ? (portp->rc ? -EIO : 0) : -ERESTARTSYS;
    }
    restore_flags(flags);
    return rc;
}

int brvi_rawclose(brvi_board* brdp, brvi_port* portp, unsigned long arg, int wait) {
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    // A caller that does not wait must not sleep here either, so it goes ahead even when another
    // close is running.
    if (wait && !brvi_rawwait(portp, ST_CLOSING)) {
        restore_flags(flags);
        return -ERESTARTSYS;
    }
    brvi_enable(brdp);
    if (volatile uint8_t* cp = brvi_ctrlblk(brdp, portp)) {
        writel(static_cast<uint32_t>(arg), cp + CB_CLOSEARG);
        writeb(1, cp + CB_CLOSE);
        brvi_raisereq(brdp, portp);
    }
    brvi_disable(brdp);
    // Set even without wait, unlike ST_OPENING, because the next brvi_rawopen uses this bit to
    // hold back until the close is finished.
    set_bit(ST_CLOSING, &portp->state);
    int rc = 0;
    if (wait) {
        rc = brvi_rawwait(portp, ST_CLOSING) ? (portp->rc ? -EIO : 0) : -ERESTARTSYS;
    }
    restore_flags(flags);
    return rc;
}

void brvi_sendcmd(brvi_board* brdp, brvi_port* portp, unsigned long cmd, const void* arg, int size,
                  int copyback) {
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    // A busy slot means the new command is dropped with a message, and the caller is not told. Use
    // brvi_cmdwait where the command must get through and sleeping is allowed.
    if (test_bit(ST_CMDING, &portp->state)) {
        printk("BRAVURA: command already busy, cmd=%x!\n", static_cast<unsigned>(cmd));
        restore_flags(flags);
        return;
    }
    // The argument area of a control block holds no more than this.
    if (size > CB_CARGSIZE) size = CB_CARGSIZE;
    brvi_enable(brdp);
    if (volatile uint8_t* cp = brvi_ctrlblk(brdp, portp)) {
        // With copyback the answer overwrites the argument record, possibly long after this
        // function returns, so the record must not be a local of a caller that does not wait.
        if (size > 0) {
            memcpy_toio(cp + CB_CARG, arg, static_cast<size_t>(size));
            if (copyback) {
                portp->argp = const_cast<void*>(arg);
                portp->argsize = size;
            }
        }
        // An old status must be gone before the command is written, or the poll could take it for
        // the answer to this one.
        writel(0, cp + CB_STATUS);
        writel(static_cast<uint32_t>(cmd), cp + CB_CMD);
        brvi_raisereq(brdp, portp);
        // Set only when the command was really written. If the control block can't be reached the
        // bit stays clear, so that nobody sleeps for an answer that was not asked for.
        set_bit(ST_CMDING, &portp->state);
    }
    brvi_disable(brdp);
    restore_flags(flags);
}

int brvi_cmdwait(brvi_board* brdp, brvi_port* portp, unsigned long cmd, const void* arg, int size,
                 int copyback) {
    // A board stopped or reset through its memory device runs no firmware and is not polled:
    // a command to it would wait for an answer that never comes.
    if (!(brdp->state & BST_STARTED)) return -EIO;
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    if (!brvi_rawwait(portp, ST_CMDING)) {
        restore_flags(flags);
        return -ERESTARTSYS;
    }
    // Interrupts have been off since the slot was seen free, and brvi_sendcmd restores them to
    // off, so no other caller can take the slot in between.
    brvi_sendcmd(brdp, portp, cmd, arg, size, copyback);
    if (!brvi_rawwait(portp, ST_CMDING)) {
        // The answer must not land in a caller's record that is gone by then.
        portp->argp = nullptr;
        portp->argsize = 0;
        restore_flags(flags);
        return -ERESTARTSYS;
    }
    restore_flags(flags);
    return portp->rc ? -EIO : 0;
}

// A negative argument leaves the line alone, 0 drops it and a positive value raises it. dtr 1 with
// rts 0 gives signal 0x05 and sigvalue 0x01.
void brvi_mkasysigs(asysigs_t* sp, int dtr, int rts) {
    memset(sp, 0, sizeof *sp);
    if (dtr >= 0) {
        sp->signal |= TBRV_DTR;
        if (dtr > 0) sp->sigvalue |= TBRV_DTR;
    }
    if (rts >= 0) {
        sp->signal |= TBRV_RTS;
        if (rts > 0) sp->sigvalue |= TBRV_RTS;
    }
}

// Translates bit by bit because the board's numbering differs from the tty layer's. 0x0A becomes
// TIOCM_CD | TIOCM_CTS, and unknown bits are dropped.
long brvi_mktiocm(unsigned long sigvalue) {
    long tiocm = 0;
    tiocm |= (sigvalue & TBRV_DCD) ? TIOCM_CD : 0;
    tiocm |= (sigvalue & TBRV_CTS) ? TIOCM_CTS : 0;
    tiocm |= (sigvalue & TBRV_RI) ? TIOCM_RI : 0;
    tiocm |= (sigvalue & TBRV_DSR) ? TIOCM_DSR : 0;
    tiocm |= (sigvalue & TBRV_DTR) ? TIOCM_DTR : 0;
    tiocm |= (sigvalue & TBRV_RTS) ? TIOCM_RTS : 0;
    return tiocm;
}

// More than a conversion: it also updates the port's rxmarkmsk and carrier flag and may correct
// the speed bits in the caller's termios.
void brvi_mkasyport(brvi_port* portp, asyport_t* pp, struct termios* tiosp) {
    memset(pp, 0, sizeof *pp);
    unsigned clk = tiosp->c_cflag & CBAUD;
    if (clk & CBAUDEX) {
        clk &= ~CBAUDEX;
        // Extended codes 1 to 4 move to table entries 16 to 19, so extended code 1 becomes 57600.
        // For any other code the extended flag is taken out of the settings and the rest is read
        // as an ordinary code: 5 means 150 baud.
        if (clk >= 1 && clk <= 4)
            clk += 15;
        else
            tiosp->c_cflag &= ~CBAUDEX;
    }
    unsigned baud = clk < static_cast<unsigned>(brvi_nrbaudrates) ? brvi_baudrates[clk] : 0;
    // The port's own speed flags apply when the settings ask for exactly 38400. A custom divisor
    // of 12 with a base of 115200 gives 9600.
    if ((tiosp->c_cflag & CBAUD) == B38400) {
        switch (portp->flags & ASYNC_SPD_MASK) {
        case ASYNC_SPD_HI: baud = 57600; break;
        case ASYNC_SPD_VHI: baud = 115200; break;
        case ASYNC_SPD_SHI: baud = 230400; break;
        case ASYNC_SPD_WARP: baud = 460800; break;
        case ASYNC_SPD_CUST:
            // A divisor of 0 would divide by zero: the port keeps 38400 then.
            if (portp->custom_divisor > 0)
                baud = static_cast<unsigned>(portp->baud_base / portp->custom_divisor);
            break;
        default: break;
        }
    }
    // Caps custom speeds: a base of 921600 with divisor 1 would otherwise pass on 921600.
    if (baud > 460800) baud = 460800;
    pp->baudout = baud;
    pp->baudin = baud;

    switch (tiosp->c_cflag & CSIZE) {
    case CS5: pp->csize = 5; break;
    case CS6: pp->csize = 6; break;
    case CS7: pp->csize = 7; break;
    default: pp->csize = 8; break;
    }
    pp->stopbs = (tiosp->c_cflag & CSTOPB) ? 2 : 0;
    if (tiosp->c_cflag & PARENB)
        pp->parity = (tiosp->c_cflag & PARODD) ? 1 : 2;
    else
        pp->parity = 0;

    // IXANY counts only together with IXON. IXON, IXANY and CRTSCTS together give a flow value of
    // 0x35.
    if (tiosp->c_iflag & IXON) {
        pp->flow |= 0x01;
        if (tiosp->c_iflag & IXANY) pp->flow |= 0x04;
    }
    if (tiosp->c_cflag & CRTSCTS) pp->flow |= 0x30;

    pp->startin = tiosp->c_cc[VSTART];
    pp->stopin = tiosp->c_cc[VSTOP];
    pp->startout = tiosp->c_cc[VSTART];
    pp->stopout = tiosp->c_cc[VSTOP];

    // Kept on the host, where brvi_handleport consults it to decide whether a break is passed to
    // the tty.
    portp->rxmarkmsk = (tiosp->c_iflag & BRKINT) ? BRKINT : 0;
    if (tiosp->c_iflag & IGNBRK) pp->iflag |= 0x0080;
    if (tiosp->c_iflag & IGNPAR) pp->iflag |= 0x1000;
    if (tiosp->c_iflag & (PARMRK | INPCK)) pp->iflag |= 0x4000;

    // A local line ignores carrier, so the poll does not hang up the port when carrier drops.
    if (tiosp->c_cflag & CLOCAL)
        portp->flags &= ~ASYNC_CHECK_CD;
    else
        portp->flags |= ASYNC_CHECK_CD;

    pp->pflag = static_cast<uint32_t>(portp->pflag & 0xFFFF);
    auto* raw = reinterpret_cast<uint8_t*>(pp);
    // The low 16 bits of pflag travel as a field and bits 16 to 18 at fixed byte positions. A
    // pflag of 0x20001 gives pp->pflag 1 and a 1 at byte 32. These positions move if asyport_t is
    // changed.
    uint16_t b17 = (portp->pflag >> 17) & 1, b16 = (portp->pflag >> 16) & 1;
    memcpy(raw + 32, &b17, 2);
    memcpy(raw + 34, &b16, 2);
    raw[58] = static_cast<uint8_t>((portp->pflag >> 18) & 1);
}

// Sleeps until the board answers, so it must not be called from the timer. The record may live on
// the stack because brvi_sendcmd copies it to the board and no answer is copied back.
int brvi_setport(brvi_port* portp, struct termios* tiosp) {
    if (!portp || !portp->tty) return -ENODEV;
    if (portp->brdnr < 0 || portp->brdnr >= brvi_nrbrds) return -ENODEV;
    brvi_board* brdp = brvi_brds[portp->brdnr];
    if (!brdp) return -ENODEV;
    asyport_t aport;
    brvi_mkasyport(portp, &aport, tiosp);
    return brvi_cmdwait(brdp, portp, A_SETPORT, &aport, sizeof aport, 0);
}

void brvi_delay(int len) {
    // A length of 0 or less returns at once.
    if (len > 0) {
        // Interruptible: a signal cuts the pause short.
        unsigned long until = jiffies + static_cast<unsigned long>(len);
        struct wait_queue* never = nullptr;
        // The signed difference stays right when jiffies wraps around. The loop goes back to sleep
        // if it was woken before the time was up.
        while (static_cast<long>(jiffies - until) < 0 && !signal_pending(current)) {
            struct timer_list t;
            init_timer(&t);
            t.expires = until;
            t.data = reinterpret_cast<unsigned long>(&never);
            t.function = [](unsigned long d) {
                wake_up_interruptible(reinterpret_cast<struct wait_queue**>(d));
            };
            add_timer(&t);
            interruptible_sleep_on(&never);
            // Needed when a signal ended the sleep: the timer and the queue live on this stack,
            // and a timer left armed would fire after they are gone.
            del_timer(&t);
        }
    }
}

void brvi_poll(unsigned long) {
    // Re-arms itself for the next tick before serving the boards, so the polling goes on whatever
    // state they are in.
    brvi_timerlist.expires = jiffies + 1;
    add_timer(&brvi_timerlist);
    for (int i = 0; i < brvi_nrbrds; i++) {
        brvi_board* brdp = brvi_brds[i];
        // Covers empty slots as well as boards that were found but never started, or whose restart
        // failed.
        if (!brdp || !(brdp->state & BST_STARTED)) continue;
        brvi_brdpoll(brdp);
    }
}
