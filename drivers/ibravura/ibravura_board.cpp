// The board families: how each opens, closes and pages its memory window and resets, and
// the initialisation that finds a board, counts its panels and creates its ports.
#include <cstring>

#include "ibravura.h"
#include "linux22/io.h"
#include "linux22/iomem.h"
#include "linux22/mm.h"

namespace {

// Tags of the access functions, printed when a page request is out of range.
enum { TAG_BVR = 1, TAG_CVD, TAG_TSL, TAG_TSLE, TAG_LTX, TAG_LTXEI, TAG_LTXMC, TAG_LTXPCI };

// Busy-waits, so the processor is held for the full second. It is built from 1 ms steps because
// one delay call is not meant for such a length.
void brvi_wait1s() {
    for (int i = 0; i < 1000; i++)
        mdelay(1);
}

// The common end of a refused page request: it prints the caller's source line and the access
// function's tag, then hands back null so that the caller skips the access. The two messages
// differ in the word before the board number.
volatile uint8_t* brvi_outofrange(brvi_board* brdp, unsigned long offset, int line, int tag) {
    if (brdp->brdtype == BRD_GANTRYPCI)
        printk("BRAVURA: shared memory pointer=%x out of range at line=%d(%d), board=%d\n",
               static_cast<unsigned>(offset), line, tag, brdp->brdnr);
    else
        printk("BRAVURA: shared memory pointer=%x out of range at line=%d(%d), brd=%d\n",
               static_cast<unsigned>(offset), line, tag, brdp->brdnr);
    return nullptr;
}

// A reset or initialisation pulse: the bit raised for 10 us, then a wait for the board.
void brvi_pulse(brvi_board* brdp, int reg, uint8_t bit, unsigned long settle_us) {
    // The register is written whole, so the pulse ends with all its bits at 0. In families that
    // keep a page number or an enable bit in the same register, that is cleared too.
    outb(bit, brdp->iobase + reg);
    udelay(10);
    outb(0, brdp->iobase + reg);
    // Settling times of a second or more go to brvi_wait1s, which waits one second whatever the
    // exact value. Shorter ones, here 100 or 500 us, suit udelay.
    if (settle_us >= 1000000)
        brvi_wait1s();
    else
        udelay(settle_us);
}

// Page selection through a page register; out of range, the register gets the first page.
volatile uint8_t* brvi_pagedptr(brvi_board* brdp, unsigned long offset, int line, int tag, int reg,
                                uint8_t page, uint8_t firstpage, unsigned long mask) {
    // The test is against the board's whole memory, not one page. The register is still written on
    // failure, so the board is left on a known page and not on the last one used.
    if (offset >= brdp->memsize) {
        outb(firstpage, brdp->iobase + reg);
        return brvi_outofrange(brdp, offset, line, tag);
    }
    // The page must be selected before the pointer is used, and the next call through here may
    // take that page away. With 4 KB pages, offset 0x5300 selects page 5 and returns membase +
    // 0x300.
    outb(page, brdp->iobase + reg);
    return brdp->membase + (offset & mask);
}

// --- Bravura ---
void brvi_bvrinit(brvi_board* brdp) {
    outb(0x1, brdp->iobase);
    brvi_wait1s();
}
volatile uint8_t* brvi_bvrgetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    // The whole 64 KB is visible at once, so no register is written and earlier pointers stay
    // good.
    if (offset >= brdp->memsize) return brvi_outofrange(brdp, offset, line, TAG_BVR);
    return brdp->membase + (offset & 0xFFFF);
}
void brvi_bvrreset(brvi_board* brdp) {
    // The word at 0x30 goes out through the window before the I/O register is cleared. If no
    // pointer can be had, the write is skipped and the reset still takes place.
    volatile uint8_t* p = brvi_bvrgetmemptr(brdp, 0x30, __LINE__);
    if (p) writel(0xFFFF0000, p);
    outb(0, brdp->iobase);
    brvi_wait1s();
}

// --- Corvid ---
void brvi_cvdinit(brvi_board* brdp) {
    // Register 1 also holds the page number, so the end of the pulse leaves page 0 selected.
    brvi_pulse(brdp, 1, 0x4, 1000000);
    outb(0x1, brdp->iobase);
    mdelay(1);
}
volatile uint8_t* brvi_cvdgetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    // The 64 KB of memory shows through a 16 KB window, giving pages 0 to 3. Offset 0x5300 is page
    // 1, position 0x1300.
    return brvi_pagedptr(brdp, offset, line, TAG_CVD, 1, static_cast<uint8_t>(offset >> 14), 0,
                         0x3FFF);
}
void brvi_cvdreset(brvi_board* brdp) {
    brvi_pulse(brdp, 1, 0x4, 1000000);
}

// --- Tessel ---
void brvi_tslinit(brvi_board* brdp) {
    brvi_pulse(brdp, 2, 0x4, 1000000);
    // The window address is given to the board as its bits 16 to 23, so 0xD0000 is written as
    // 0x0D. This comes after the reset pulse and before the start value in register 0.
    outb(static_cast<uint8_t>((brdp->memaddr >> 16) & 0xFF), brdp->iobase + 1);
    outb(0x1, brdp->iobase);
    mdelay(1);
}
void brvi_tslenable(brvi_board* brdp) {
    // enabval goes into both the enable and the disable value, so opening and closing the window
    // changes bit 0 and keeps the address-dependent bit 0x2.
    outb(static_cast<uint8_t>(brdp->enabval | 0x1), brdp->iobase + 2);
}
void brvi_tsldisable(brvi_board* brdp) {
    outb(static_cast<uint8_t>(brdp->enabval), brdp->iobase + 2);
}
volatile uint8_t* brvi_tslgetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    if (offset >= brdp->memsize) return brvi_outofrange(brdp, offset, line, TAG_TSL);
    return brdp->membase + (offset & 0xFFFF);
}
void brvi_tslreset(brvi_board* brdp) {
    brvi_pulse(brdp, 2, 0x4, 1000000);
}

// --- Tessel-EI ---
void brvi_tsleinit(brvi_board* brdp) {
    outb(0x1, brdp->iobase + 0xC84);
    brvi_pulse(brdp, 2, 0x4, 1000000);
    // The window may lie anywhere in 32-bit space on a 64 KB boundary, so its address goes out in
    // two bytes: bits 16 to 23 here and bits 24 to 31 in the next write.
    outb(static_cast<uint8_t>((brdp->memaddr >> 16) & 0xFF), brdp->iobase + 1);
    outb(static_cast<uint8_t>((brdp->memaddr >> 24) & 0xFF), brdp->iobase + 3);
    outb(0x1, brdp->iobase);
    mdelay(1);
}
void brvi_tsleenable(brvi_board* brdp) {
    // Register 2 holds both the enable bit and the page. Enabling therefore goes back to the first
    // page, and a pointer into the second page must be fetched after this call, not before.
    outb(0x1, brdp->iobase + 2);
}
void brvi_tsledisable(brvi_board* brdp) {
    outb(0, brdp->iobase + 2);
}
void brvi_tslereset(brvi_board* brdp) {
    brvi_tslreset(brdp);
}

// --- Lattice-AT ---
void brvi_ltxinit(brvi_board* brdp) {
    brvi_pulse(brdp, 1, 0x1, 100);
    // Six bits of the window address, counted in 4 KB steps, are kept: 0xD4000 gives 0xD4, which
    // is stored as 0x14.
    outb(static_cast<uint8_t>((brdp->memaddr >> 12) & 0x3F), brdp->iobase + 2);
}
void brvi_ltxenable(brvi_board* brdp) {
    outb(0x20, brdp->iobase + 1);
}
void brvi_ltxdisable(brvi_board* brdp) {
    outb(0, brdp->iobase + 1);
}
volatile uint8_t* brvi_ltxgetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    // The page number has register 3 to itself, so selecting a page leaves the enable bit in
    // register 1 alone.
    return brvi_pagedptr(brdp, offset, line, TAG_LTX, 3, static_cast<uint8_t>(offset >> 12), 0,
                         0xFFF);
}
void brvi_ltxreset(brvi_board* brdp) {
    brvi_pulse(brdp, 1, 0x1, 500);
}

// --- Lattice-EI ---
void brvi_ltxeiinit(brvi_board* brdp) {
    outb(0x1, brdp->iobase + 0xC84);
    brvi_pulse(brdp, 2, 0x4, 500);
    outb(static_cast<uint8_t>((brdp->memaddr >> 16) & 0xFF), brdp->iobase + 1);
    outb(static_cast<uint8_t>((brdp->memaddr >> 24) & 0xFF), brdp->iobase + 3);
}
void brvi_ltxeienable(brvi_board* brdp) {
    outb(0x1, brdp->iobase + 2);
}
void brvi_ltxeidisable(brvi_board* brdp) {
    outb(0, brdp->iobase + 2);
}
void brvi_ltxeireset(brvi_board* brdp) {
    brvi_pulse(brdp, 2, 0x4, 500);
}

// --- Lattice-MC ---
void brvi_ltxmcenable(brvi_board* brdp) {
    outb(0x80, brdp->iobase + 1);
}
void brvi_ltxmcdisable(brvi_board* brdp) {
    outb(0, brdp->iobase + 1);
}
volatile uint8_t* brvi_ltxmcgetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    // Page and enable bit share register 1, so 0x80 goes along with the page number, or selecting
    // a page would close the window. Offset 0x5300 writes 0x85.
    return brvi_pagedptr(brdp, offset, line, TAG_LTXMC, 1,
                         static_cast<uint8_t>((offset >> 12) | 0x80), 0, 0xFFF);
}
void brvi_ltxmcreset(brvi_board* brdp) {
    brvi_pulse(brdp, 1, 0x20, 500);
}

// --- Gantry-PCI ---
void brvi_ltxpciinit(brvi_board* brdp) {
    brvi_pulse(brdp, 1, 0x1, 500);
}
volatile uint8_t* brvi_ltxpcigetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    // The page number is shifted up by one because bit 0 of this register is the reset bit used by
    // brvi_ltxpciinit. Offset 0x25300 is page 2, so 0x04 is written and the position in the page
    // is 0x5300.
    return brvi_pagedptr(brdp, offset, line, TAG_LTXPCI, 1,
                         static_cast<uint8_t>((offset >> 16) << 1), 0, 0xFFFF);
}
void brvi_ltxpcireset(brvi_board* brdp) {
    brvi_ltxpciinit(brdp);
}

// Decides which identification block brvi_brdinit expects: 16 bytes that begin with a text mark,
// or 30 bytes that begin with four fixed words.
bool brvi_islattice(int type) {
    return type == BRD_LATTICEAT || type == BRD_LATTICEEI || type == BRD_LATTICEMC ||
           type == BRD_GANTRYPCI;
}

// One row for each way of reaching a board. The tables below are filled by position, so a new
// field must be added at the same place in all of them; a null init, enable or disable means that
// step is skipped.
struct brvi_family {
    int iosize;
    unsigned long memsize;
    int pagesize;
    const char* region;
    void (*init)(brvi_board*);
    void (*enable)(brvi_board*);
    void (*disable)(brvi_board*);
    volatile uint8_t* (*getmemptr)(brvi_board*, unsigned long, int);
    void (*reset)(brvi_board*);
};

// The rows are static, so a type yields the same address on each call. brvi_brdinit relies on this
// when it compares pointers to recognise the Tessel family.
const brvi_family* brvi_familyof(int type) {
    static const brvi_family bvr = {16,      0x10000, 0x10000, "serial(Bravura)", brvi_bvrinit,
                                    nullptr, nullptr, brvi_bvrgetmemptr, brvi_bvrreset};
    static const brvi_family cvd = {16,      0x10000, 0x4000, "serial(Corvid)", brvi_cvdinit,
                                    nullptr, nullptr, brvi_cvdgetmemptr, brvi_cvdreset};
    static const brvi_family tsl = {16,           0x10000,         0x10000,
                                    "serial(Tessel)", brvi_tslinit, brvi_tslenable,
                                    brvi_tsldisable, brvi_tslgetmemptr, brvi_tslreset};
    static const brvi_family tsle = {16,
                                     0x20000,
                                     0x10000,
                                     "serial(Tessel/E)",
                                     brvi_tsleinit,
                                     brvi_tsleenable,
                                     brvi_tsledisable,
                                     brvi_tslegetmemptr,
                                     brvi_tslereset};
    static const brvi_family ltx = {4,           0x20000,         0x1000,
                                    "serial(Lattice)", brvi_ltxinit, brvi_ltxenable,
                                    brvi_ltxdisable, brvi_ltxgetmemptr, brvi_ltxreset};
    static const brvi_family ltxei = {4,
                                      0x20000,
                                      0x10000,
                                      "serial(Lattice-EI)",
                                      brvi_ltxeiinit,
                                      brvi_ltxeienable,
                                      brvi_ltxeidisable,
                                      brvi_ltxeigetmemptr,
                                      brvi_ltxeireset};
    static const brvi_family ltxmc = {4,
                                      0x20000,
                                      0x1000,
                                      "serial(Lattice-MCA)",
                                      nullptr,
                                      brvi_ltxmcenable,
                                      brvi_ltxmcdisable,
                                      brvi_ltxmcgetmemptr,
                                      brvi_ltxmcreset};
    static const brvi_family ltxpci = {4,       0x40000, 0x10000, "serial(Gantry-PCI)",
                                       brvi_ltxpciinit, nullptr, nullptr, brvi_ltxpcigetmemptr,
                                       brvi_ltxpcireset};
    switch (type) {
    case BRD_BRAVURA: return &bvr;
    case BRD_CORVID:
    case BRD_CORVID2:
    case BRD_CORVID3: return &cvd;
    case BRD_TESSELMC:
    case BRD_TESSEL:
    case BRD_TESSEL2:
    case BRD_TESSELMC2:
    case BRD_TESSELMC3: return &tsl;
    case BRD_TESSELEI: return &tsle;
    case BRD_LATTICEAT: return &ltx;
    case BRD_LATTICEEI: return &ltxei;
    case BRD_LATTICEMC: return &ltxmc;
    case BRD_GANTRYPCI: return &ltxpci;
    default: return nullptr;
    }
}

// Keeps one message and one error code for the ways a configured board can turn out to be absent.
int brvi_notfound(brvi_board* brdp) {
    printk("BRAVURA: %s board not found, board=%d io=%x mem=%x\n", brvi_brdname(brdp->brdtype),
           brdp->brdnr, brdp->iobase, static_cast<unsigned>(brdp->memaddr));
    return -ENODEV;
}

} // namespace

// Two 64 KB pages cover the 128 KB of memory. Bit 0 is set in both values because it is the enable
// bit of the same register, and 0x40 picks the upper page.
volatile uint8_t* brvi_tslegetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    return brvi_pagedptr(brdp, offset, line, TAG_TSLE, 2, offset > 0xFFFF ? 0x41 : 0x01, 0x01,
                         0xFFFF);
}

volatile uint8_t* brvi_ltxeigetmemptr(brvi_board* brdp, unsigned long offset, int line) {
    return brvi_pagedptr(brdp, offset, line, TAG_LTXEI, 2, offset > 0xFFFF ? 0x41 : 0x01, 0x01,
                         0xFFFF);
}

// Installed as intr for all the families, whichever one the board belongs to.
void brvi_ltxintr(brvi_board* brdp) {
    outb(0x1, brdp->iobase);
}

int brvi_brdinit(brvi_board* brdp) {
    // The board is entered before any check, so a board that fails below stays in the table.
    // Without BST_STARTED the poll passes it over.
    brvi_brds[brdp->brdnr] = brdp;

    switch (brdp->brdtype) {
    case BRD_SIMPLEX:
    case BRD_PERGOLAAT:
    case BRD_PERGOLAMC:
    case BRD_PERGOLAPCI:
        printk("BRAVURA: %s board type not supported in this driver\n",
               brvi_brdname(brdp->brdtype));
        return -ENODEV;
    default: break;
    }
    const brvi_family* fam = brvi_familyof(brdp->brdtype);
    if (!fam) {
        printk("BRAVURA: board=%d is unknown board type=%d\n", brdp->brdnr, brdp->brdtype);
        return -ENODEV;
    }
    if (brdp->iobase == 0 || brdp->memaddr == 0) return brvi_notfound(brdp);

    brdp->iosize = fam->iosize;
    // A conflict is reported but does not stop the initialisation.
    if (check_region(brdp->iobase, static_cast<unsigned long>(brdp->iosize)))
        printk("BRAVURA: Warning, board %d I/O address %x conflicts with another device\n",
               brdp->brdnr, brdp->iobase);

    // A placeholder until ioremap below supplies a usable address. The init functions run in
    // between, so they may use I/O ports but must not touch board memory.
    brdp->membase = reinterpret_cast<volatile uint8_t*>(brdp->memaddr);
    brdp->memsize = fam->memsize;
    brdp->pagesize = fam->pagesize;
    brdp->init = fam->init;
    brdp->enable = fam->enable;
    brdp->reenable = fam->enable;
    brdp->disable = fam->disable;
    brdp->getmemptr = fam->getmemptr;
    brdp->intr = brvi_ltxintr;
    brdp->reset = fam->reset;
    bool lattice = brvi_islattice(brdp->brdtype);
    // Must be set before the first brvi_enable, which writes it to the board. A window at 0xD0000
    // gives 0, and one above 0x100000 gives 0x2.
    if (fam == brvi_familyof(BRD_TESSEL)) brdp->enabval = brdp->memaddr > 0x100000 ? 0x2 : 0;

    if (brdp->init) brdp->init(brdp);
    brdp->membase = static_cast<volatile uint8_t*>(ioremap(brdp->memaddr, brdp->memsize));
    if (!brdp->membase) return brvi_notfound(brdp);

    // Zeroed so that a window that can't be reached leaves a block matching neither signature, and
    // the board is then reported as not found.
    uint8_t sig[30] = {};
    int siglen = lattice ? 16 : 30;
    brvi_enable(brdp);
    if (volatile uint8_t* p = brvi_memptr(brdp, BRVI_SIGOFF, __LINE__)) memcpy_fromio(sig, p, siglen);
    brvi_disable(brdp);

    // Joins two bytes with the low one first, so the bytes A7 F2 read as 0xF2A7.
    auto word = [&sig](int at) { return static_cast<unsigned>(sig[at] | (sig[at + 1] << 8)); };
    bool found = false;
    if (lattice) {
        if (memcmp(sig, "LTX!", 4) == 0) {
            found = true;
            int panelnr = 0;
            // Panel status bytes start at sig[8], and the low three bits of each must repeat its
            // panel number. The first mismatch ends the list. panelnr stays below 8, so the last
            // byte read is sig[15], the end of the block.
            for (int i = 0; i < BRVI_MAXPANELS && panelnr < 8; i++) {
                uint8_t status = sig[8 + panelnr];
                if ((status & 0x07) != panelnr) break;
                brdp->panelids[i] = status;
                int nrports = (status & 0x20) ? 16 : 8;
                brdp->panels[i] = nrports;
                brdp->nrports += nrports;
                brdp->nrpanels++;
                panelnr++;
                // A 16-port panel without bit 0x40 takes up two panel numbers. After status 0x20
                // at number 0 the next byte read is sig[10], which must carry number 2; after 0x60
                // it is sig[9] with number 1.
                if (nrports == 16 && !(status & 0x40)) panelnr++;
            }
        }
    } else if (word(0) == 0xF2A7 && word(2) == 0xA149 && word(4) == 0x6352 &&
               word(6) == 0xF121) {
        found = true;
        brdp->nrpanels = 1;
        // A nonzero word here means 32 ports, and the mask at 0x0E is then not looked at.
        if (word(0x1A)) {
            brdp->nrports = 32;
        } else {
            unsigned mask = word(0x0E);
            int n = 0;
            // Counts the unbroken run of ones from bit 15 downwards. 0xFF00 gives 8 ports, and
            // 0xF0F0 gives 4 because the count stops at the first zero.
            for (int b = 15; b >= 0 && ((mask >> b) & 1); b--)
                n++;
            brdp->nrports = n;
        }
        brdp->panels[0] = brdp->nrports;
    }
    if (!found) return brvi_notfound(brdp);
    // The I/O range is claimed once the board has proved to be there, so the not-found returns
    // above have no region to give back.
    request_region(brdp->iobase, static_cast<unsigned long>(brdp->iosize), fam->region);
    brdp->state |= BST_FOUND;

    // Ports are dealt out to panels in order. With panels of 16 and 8 ports, ports 0 to 15 belong
    // to panel 0 and ports 16 to 23 to panel 1.
    int panelnr = 0, nrports = 0;
    for (int i = 0; i < brdp->nrports && i < BRVI_MAXPORTS; i++) {
        auto* portp = static_cast<brvi_port*>(brvi_memalloc(sizeof(brvi_port)));
        if (!portp) {
            printk("BRAVURA: failed to allocate port structure\n");
            continue;
        }
        // Zero has a meaning here: devnr 0 and addr 0 mark a port that has no device on the board
        // yet, which the poll and brvi_startbrd test for.
        memset(static_cast<void*>(portp), 0, sizeof(brvi_port));
        portp->magic = BRVI_PORTMAGIC;
        portp->portnr = i;
        portp->brdnr = brdp->brdnr;
        portp->panelnr = panelnr;
        portp->baud_base = 115200;
        // Both times are in ticks, half a second and thirty seconds. Multiplying before dividing
        // keeps the half second exact when HZ is not a multiple of 10.
        portp->close_delay = 5 * HZ / 10;
        portp->closing_wait = 30 * HZ;
        // Prepared once here, so that the poll can queue a hangup without allocating anything.
        portp->tqhangup.routine = brvi_dohangup;
        portp->tqhangup.data = portp;
        portp->normaltermios = brvi_deftermios;
        portp->callouttermios = brvi_deftermios;
        brdp->ports[i] = portp;
        if (++nrports >= brdp->panels[panelnr]) {
            nrports = 0;
            panelnr++;
        }
    }
    printk("BRAVURA: %s found, board=%d io=%x mem=%x nrpanels=%d nrports=%d\n",
           brvi_brdname(brdp->brdtype), brdp->brdnr, brdp->iobase,
           static_cast<unsigned>(brdp->memaddr), brdp->nrpanels, brdp->nrports);
    return 0;
}
