// The board memory device: board memory read and written at the file position, and the
// requests that reset, interrupt, start and stop a board and read the driver's records.
#include <cstring>

#include "ibravura.h"
#include "linux22/iomem.h"
#include "linux22/module.h"
#include "linux22/uaccess.h"

namespace {

// Gives programs access to board memory and to the driver's own records through a device whose
// minor number is the board number. Reads and writes both run through brvi_memxfer, which opens
// the board's window and moves data through it. brvi_memioctl first serves requests that name a
// board or port inside the user's record, whatever minor was opened, and then those that act on
// the opened board. Port and board records are copied into fixed layouts in brvi_dummyport and
// brvi_dummybrd, which are shared by all callers and hold first the request, then the answer.
brvi_portrec brvi_dummyport;
brvi_boardrec brvi_dummybrd;

// The records have 32-bit slots for addresses, so the upper half of a 64-bit pointer is dropped.
// The value can identify an object or show that it is null, but cannot be turned back into a
// pointer.
uint32_t brvi_low32(const volatile void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
// Function pointers do not convert to a void pointer implicitly, so they need this separate
// template.
template <typename F>
uint32_t brvi_fnlow32(F* f) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f));
}

// Copied member by member because the record's layout must not follow changes in brvi_port. A
// member added to the port stays invisible to programs until it is added to the record and here.
void brvi_portimage(const brvi_port* p, brvi_portrec* r) {
    memset(r, 0, sizeof *r);
    r->magic = p->magic;
    r->portnr = static_cast<uint32_t>(p->portnr);
    r->panelnr = static_cast<uint32_t>(p->panelnr);
    r->brdnr = static_cast<uint32_t>(p->brdnr);
    r->state = static_cast<uint32_t>(p->state);
    r->devnr = static_cast<uint32_t>(p->devnr);
    r->flags = p->flags;
    r->baud_base = static_cast<uint32_t>(p->baud_base);
    r->custom_divisor = static_cast<uint32_t>(p->custom_divisor);
    r->close_delay = static_cast<uint32_t>(p->close_delay);
    r->closing_wait = static_cast<uint32_t>(p->closing_wait);
    r->refcount = static_cast<uint32_t>(p->refcount);
    r->openwaitcnt = static_cast<uint32_t>(p->openwaitcnt);
    r->rc = static_cast<uint32_t>(p->rc);
    r->argsize = static_cast<uint32_t>(p->argsize);
    r->argp = brvi_low32(p->argp);
    r->session = static_cast<uint32_t>(p->session);
    r->pgrp = static_cast<uint32_t>(p->pgrp);
    r->rxmarkmsk = p->rxmarkmsk;
    r->tty = brvi_low32(p->tty);
    r->open_wait = brvi_low32(p->open_wait);
    r->close_wait = brvi_low32(p->close_wait);
    r->raw_wait = brvi_low32(p->raw_wait);
    // The queue entry holds host-sized pointers, so it is spread by hand over four words: next,
    // sync, routine, data.
    r->tqhangup[0] = brvi_low32(p->tqhangup.next);
    r->tqhangup[1] = static_cast<uint32_t>(p->tqhangup.sync);
    r->tqhangup[2] = brvi_fnlow32(p->tqhangup.routine);
    r->tqhangup[3] = brvi_low32(p->tqhangup.data);
    r->normaltermios = p->normaltermios;
    r->callouttermios = p->callouttermios;
    r->asig = p->asig;
    r->addr = p->addr;
    r->rxoffset = p->rxoffset;
    r->txoffset = p->txoffset;
    r->sigs = static_cast<uint32_t>(p->sigs);
    r->pflag = static_cast<uint32_t>(p->pflag);
    r->rxsize = p->rxsize;
    r->txsize = p->txsize;
    r->reqbit = p->reqbit;
    r->portidx = p->portidx;
    r->portbit = p->portbit;
}

void brvi_boardimage(const brvi_board* b, brvi_boardrec* r) {
    memset(r, 0, sizeof *r);
    r->magic = b->magic;
    r->brdnr = static_cast<uint32_t>(b->brdnr);
    r->brdtype = static_cast<uint32_t>(b->brdtype);
    r->state = b->state;
    r->nrpanels = static_cast<uint32_t>(b->nrpanels);
    r->nrports = static_cast<uint32_t>(b->nrports);
    r->nrdevs = static_cast<uint32_t>(b->nrdevs);
    r->iobase = b->iobase;
    r->iosize = static_cast<uint32_t>(b->iosize);
    r->memaddr = static_cast<uint32_t>(b->memaddr);
    r->membase = brvi_low32(b->membase);
    r->memsize = static_cast<uint32_t>(b->memsize);
    r->pagesize = static_cast<uint32_t>(b->pagesize);
    r->hostoffset = static_cast<uint32_t>(b->hostoffset);
    r->slaveoffset = static_cast<uint32_t>(b->slaveoffset);
    r->bitsize = static_cast<uint32_t>(b->bitsize);
    r->enabval = static_cast<uint32_t>(b->enabval);
    // All slots are copied, including those past nrpanels, so the record shows the tables as the
    // driver holds them.
    for (int i = 0; i < BRVI_MAXPANELS; i++) {
        r->panels[i] = static_cast<uint32_t>(b->panels[i]);
        r->panelids[i] = static_cast<uint32_t>(b->panelids[i]);
    }
    // A handler the board does not have appears as zero.
    r->init = brvi_fnlow32(b->init);
    r->enable = brvi_fnlow32(b->enable);
    r->reenable = brvi_fnlow32(b->reenable);
    r->disable = brvi_fnlow32(b->disable);
    r->getmemptr = brvi_fnlow32(b->getmemptr);
    r->intr = brvi_fnlow32(b->intr);
    r->reset = brvi_fnlow32(b->reset);
    // An empty slot gives zero, which shows a reader which ports exist.
    for (int i = 0; i < BRVI_MAXPORTS; i++)
        r->ports[i] = brvi_low32(b->ports[i]);
}

// Any nonzero state will do. BST_STARTED is not required, so memory can be read and written before
// BRVI_BSTART.
brvi_board* brvi_memboard(struct file* fp) {
    unsigned brdnr = MINOR(fp->f_inode->i_rdev);
    if (brdnr >= static_cast<unsigned>(brvi_nrbrds)) return nullptr;
    brvi_board* brdp = brvi_brds[brdnr];
    return brdp && brdp->state ? brdp : nullptr;
}

// Moves bytes between user space and board memory a page at a time; what was moved, or
// -EFAULT when the user area failed before anything moved.
long brvi_memxfer(struct file* fp, char* ubuf, const char* cubuf, unsigned long count,
                  long long* offp) {
    brvi_board* brdp = brvi_memboard(fp);
    if (!brdp) return -ENODEV;
    // Tested before the unsigned cast below, under which a negative position would look like one
    // far past the end and return 0 instead of an error.
    if (*offp < 0) return -EINVAL;
    // At or past the end of board memory the transfer is empty, which a reader sees as end of
    // file.
    if (static_cast<unsigned long long>(*offp) >= brdp->memsize) return 0;
    unsigned long off = static_cast<unsigned long>(*offp);
    // Compares with what is left instead of adding off and count, a sum that could wrap. With
    // memsize 0x10000 and off 0xFFF0, a count of 100 is cut to 16.
    unsigned long size = count < brdp->memsize - off ? count : brdp->memsize - off;
    unsigned long done = 0;
    bool fault = false;
    // Board memory needs the io copy routines and user memory needs the user copy routines, so
    // data passes between them through this buffer, 512 bytes at most at a time.
    char bounce[512];
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    brvi_enable(brdp);
    while (size > 0 && !fault) {
        // The pointer is good for one page of the window, so it is asked for again at the start of
        // each page.
        volatile uint8_t* memptr = brvi_memptr(brdp, off, __LINE__);
        if (!memptr) break;
        // The first piece runs to the next page boundary: with pagesize 0x4000 and off 0x3FF0 it
        // is 16 bytes, and later pieces start on a boundary.
        unsigned long n = brdp->pagesize - (off % static_cast<unsigned long>(brdp->pagesize));
        if (n > size) n = size;
        for (unsigned long at = 0; at < n;) {
            unsigned long k = n - at < sizeof bounce ? n - at : sizeof bounce;
            if (ubuf) {
                memcpy_fromio(bounce, memptr + at, k);
                if (copy_to_user(ubuf + done, bounce, k)) fault = true;
            } else {
                // Nothing of a piece that could not be fetched whole reaches the board, and done
                // and off do not move for it.
                if (copy_from_user(bounce, cubuf + done, k))
                    fault = true;
                else
                    memcpy_toio(memptr + at, bounce, k);
            }
            if (fault) break;
            at += k;
            done += k;
            off += k;
        }
        size -= n;
    }
    brvi_disable(brdp);
    restore_flags(flags);
    *offp = static_cast<long long>(off);
    // A fault after some data has moved gives a short count, and the file position has advanced by
    // that same amount. The caller meets the error on its next try.
    if (fault && done == 0) return -EFAULT;
    return static_cast<long>(done);
}

} // namespace

int brvi_memopen(struct inode*, struct file*) {
    // Held for as long as the device is open, so the module cannot be unloaded under it.
    // brvi_memclose gives it back.
    MOD_INC_USE_COUNT;
    return 0;
}

int brvi_memclose(struct inode*, struct file*) {
    MOD_DEC_USE_COUNT;
    return 0;
}

long brvi_memread(struct file* fp, char* buf, unsigned long count, long long* offp) {
    // Whichever buffer is not null sets the direction in brvi_memxfer: a first buffer means board
    // to user, a second one user to board.
    return brvi_memxfer(fp, buf, nullptr, count, offp);
}

long brvi_memwrite(struct file* fp, const char* buf, unsigned long count, long long* offp) {
    return brvi_memxfer(fp, nullptr, buf, count, offp);
}

int brvi_getbrdstats(combrd_t* bp) {
    combrd_t stats;
    if (copy_from_user(&stats, bp, sizeof stats)) return -EFAULT;
    // The cast turns a negative number into a very large one, so a single comparison rejects both
    // ends: -1 becomes 4294967295.
    if (static_cast<unsigned>(stats.brd) >= BRVI_MAXBRDS) return -ENODEV;
    brvi_board* brdp = brvi_brds[stats.brd];
    if (!brdp) return -ENODEV;
    // The board number has been used by now, so the request can be wiped; panel entries past the
    // board's count go out as zeros.
    memset(&stats, 0, sizeof stats);
    stats.brd = brdp->brdnr;
    stats.type = brdp->brdtype;
    stats.hwid = 0;
    stats.state = static_cast<int32_t>(brdp->state);
    stats.ioaddr1 = static_cast<int32_t>(brdp->iobase);
    stats.memaddr = static_cast<int32_t>(brdp->memaddr);
    stats.nrpanels = brdp->nrpanels;
    stats.nrports = brdp->nrports;
    for (int i = 0; i < brdp->nrpanels && i < BRVI_MAXPANELS; i++) {
        stats.panels[i].panel = i;
        stats.panels[i].hwid = 0;
        stats.panels[i].id = brdp->panelids[i];
        stats.panels[i].nrports = brdp->panels[i];
    }
    return copy_to_user(bp, &stats, sizeof stats) ? -EFAULT : 0;
}

// The whole record is read in although just the board, panel and port numbers are used. They must
// be picked out before brvi_portimage clears the record for the answer.
int brvi_getportstruct(unsigned long arg) {
    void* user = reinterpret_cast<void*>(arg);
    if (copy_from_user(&brvi_dummyport, user, sizeof brvi_dummyport)) return -EFAULT;
    brvi_port* portp = brvi_getport(static_cast<int>(brvi_dummyport.brdnr),
                                    static_cast<int>(brvi_dummyport.panelnr),
                                    static_cast<int>(brvi_dummyport.portnr));
    if (!portp) return -ENODEV;
    brvi_portimage(portp, &brvi_dummyport);
    return copy_to_user(user, &brvi_dummyport, sizeof brvi_dummyport) ? -EFAULT : 0;
}

// Unlike the reads and writes, this does not test the board's state, so the record of a board
// whose state is still zero can be fetched.
int brvi_getbrdstruct(unsigned long arg) {
    void* user = reinterpret_cast<void*>(arg);
    if (copy_from_user(&brvi_dummybrd, user, sizeof brvi_dummybrd)) return -EFAULT;
    if (brvi_dummybrd.brdnr >= BRVI_MAXBRDS) return -ENODEV;
    brvi_board* brdp = brvi_brds[brvi_dummybrd.brdnr];
    if (!brdp) return -ENODEV;
    brvi_boardimage(brdp, &brvi_dummybrd);
    return copy_to_user(user, &brvi_dummybrd, sizeof brvi_dummybrd) ? -EFAULT : 0;
}

int brvi_memioctl(struct inode* ip, struct file*, unsigned int cmd, unsigned long arg) {
    void* user = reinterpret_cast<void*>(arg);
    switch (cmd) {
    case COM_GETPORTSTATS:
        if (verify_area(VERIFY_WRITE, user, sizeof(comstats_t))) return -EFAULT;
        // The null port tells the statistics functions to find the port from the numbers in the
        // user's record.
        return brvi_getportstats(nullptr, static_cast<comstats_t*>(user));
    case COM_CLRPORTSTATS:
        if (verify_area(VERIFY_WRITE, user, sizeof(comstats_t))) return -EFAULT;
        return brvi_clrportstats(nullptr, static_cast<comstats_t*>(user));
    case COM_GETBRDSTATS:
        if (verify_area(VERIFY_WRITE, user, sizeof(combrd_t))) return -EFAULT;
        return brvi_getbrdstats(static_cast<combrd_t*>(user));
    case COM_READPORT:
        if (verify_area(VERIFY_WRITE, user, sizeof(brvi_portrec))) return -EFAULT;
        return brvi_getportstruct(arg);
    case COM_READBOARD:
        if (verify_area(VERIFY_WRITE, user, sizeof(brvi_boardrec))) return -EFAULT;
        return brvi_getbrdstruct(arg);
    default: break;
    }

    // From here on the opened minor decides which board is meant, and a board with zero state is
    // refused.
    unsigned brdnr = MINOR(ip->i_rdev);
    if (brdnr >= BRVI_MAXBRDS) return -ENODEV;
    brvi_board* brdp = brvi_brds[brdnr];
    if (!brdp || !brdp->state) return -ENODEV;
    switch (cmd) {
    case BRVI_BINTR:
        // A board without this handler accepts the request and does nothing.
        if (brdp->intr) brdp->intr(brdp);
        return 0;
    case BRVI_BSTART: return brvi_startbrd(brdp);
    // Stopping sends nothing to the board. With the bit clear, brvi_open refuses new opens and
    // statistics stop asking the firmware.
    case BRVI_BSTOP: brdp->state &= ~BST_STARTED; return 0;
    case BRVI_BRESET:
        // Cleared before the reset, so the board does not count as started while it is being
        // reset.
        brdp->state &= ~BST_STARTED;
        if (brdp->reset) brdp->reset(brdp);
        // When brvi_shared is not zero, the board is left as the reset handler leaves it.
        if (brvi_shared == 0 && brdp->reenable) brdp->reenable(brdp);
        return 0;
    default: return -ENOIOCTLCMD;
    }
}

// The initialisers go by position, so they must keep the member order of struct file_operations.
struct file_operations brvi_fsiomem = {brvi_memread, brvi_memwrite, brvi_memioctl,
                                       brvi_memopen, brvi_memclose, nullptr};
