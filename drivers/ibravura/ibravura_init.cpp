// Module entry, module-parameter boards, the EISA and PCI probes and unloading.
#include <cstring>
#include <string>

#include "ibravura.h"
#include "linux22/io.h"
#include "linux22/iomem.h"
#include "linux22/mm.h"
#include "linux22/module.h"
#include "linux22/pci.h"

// Finds multiport serial boards, gives each a record in a numbered slot, and registers two tty
// drivers and a memory character device. On load, brvi_init takes boards named in module
// parameters first, then EISA slots if asked, then PCI, and hands the records to brvi_brdinit.
// Only after that does it compare memory windows, because the comparison needs the full set of
// boards. Later loops walk brvi_brds up to brvi_nrbrds and must skip empty slots. Unloading stops
// the timer first, then removes the drivers, and frees buffers, ports and boards last.
const char* brvi_drvtitle = "Bravura Intelligent Multiport Serial Driver";
const char* brvi_drvname = "ibravura";
const char* brvi_drvversion = "5.6.0";
const char* brvi_serialname = "ttyE";
const char* brvi_calloutname = "cue";

brvi_board* brvi_brds[BRVI_MAXBRDS];
// One past the highest slot given out, not a count of working boards: slots below it may still be
// null.
int brvi_nrbrds;
int brvi_eisaprobe;
// Number of boards found to start inside a later board's memory window. Zero lets brvi_init enable
// the found boards once and drop their enable and disable hooks.
int brvi_shared;
char* brvi_tmpwritebuf;
char* brvi_txcookbuf;
struct semaphore brvi_tmpwritesem;
struct tty_struct* brvi_txcooktty;
int brvi_txcooksize;
int brvi_txcookrealsize;

// Copied into both drivers by brvi_initdriver, so a change made after registration does not reach
// them. The zero input, output and local flags mean no translation, echo or line editing; CLOCAL
// makes a port ignore the modem control lines.
struct termios brvi_deftermios = {
    0, 0, (B9600 | CS8 | CREAD | HUPCL | CLOCAL), 0, 0,
    {0x03, 0x1c, 0x7f, 0x15, 0x04, 0x00, 0x01, 0x00, 0x11, 0x13, 0x1a, 0x00, 0x12, 0x0f, 0x17,
     0x16, 0x00}};

// Bus addresses tried in this order by brvi_eisamemprobe. The first one that shows the board's
// signature wins, so the order decides which is used if two would match.
const unsigned long brvi_eisamemprobeaddrs[] = {
    0xC0000,    0xD0000,    0xE0000,    0xF0000,    0x80000000, 0x80010000, 0x80020000,
    0x80030000, 0x40000000, 0x40010000, 0x40020000, 0x40030000, 0xC0000000, 0xC0010000,
    0xC0020000, 0xC0030000, 0xFF000000, 0xFF010000, 0xFF020000, 0xFF030000,
};
const int brvi_eisamempsize = sizeof(brvi_eisamemprobeaddrs) / sizeof(brvi_eisamemprobeaddrs[0]);

// Indexed by board type, so the position of an entry matters: 23 is Lattice-AT and 29 is
// Gantry-PCI. Unused types hold nullptr, which brvi_brdname turns into "Unknown".
const char* brvi_brdnames[] = {
    "Unknown",   "Bravura",    "Corvid",     "Tessel-MC",  "Tessel",      "Corvid",
    "Corvid",    "Tessel-EI",  nullptr,      "Tessel",     "Tessel-MC",   "Tessel-MC",
    nullptr,     nullptr,      nullptr,      nullptr,      nullptr,       nullptr,
    nullptr,     nullptr,      "Simplex",    "Pergola-AT", "Pergola-MC",  "Lattice-AT",
    "Lattice-EI", "Lattice-MC", "Pergola-PCI", "Lattice-PCI", "Simplex-PCI", "Gantry-PCI",
};
const int brvi_nrbrdnames = sizeof(brvi_brdnames) / sizeof(brvi_brdnames[0]);

namespace {

// Ties one accepted spelling to a board type. Spellings must be lower case, because brvi_parsebrd
// folds the user's text before an exact comparison.
struct brvi_brdtype {
    const char* name;
    int type;
};

// Names a board can be given by, in the order they are tried.
const brvi_brdtype brvi_brdstr[] = {
    {"bravura", BRD_BRAVURA},     {"1", BRD_BRAVURA},           {"corvid", BRD_CORVID},
    {"corvid4", BRD_CORVID},      {"corvid/4", BRD_CORVID},     {"corvid-4", BRD_CORVID},
    {"corvid8", BRD_CORVID},      {"corvid/8", BRD_CORVID},     {"corvid-8", BRD_CORVID},
    {"corvid16", BRD_CORVID},     {"corvid/16", BRD_CORVID},    {"corvid-16", BRD_CORVID},
    {"2", BRD_CORVID},            {"tessel2", BRD_TESSELMC},    {"tessel-2", BRD_TESSELMC},
    {"tessel/2", BRD_TESSELMC},   {"tessel-mc", BRD_TESSELMC},  {"tessel/mc", BRD_TESSELMC},
    {"tessel-mca", BRD_TESSELMC}, {"tessel/mca", BRD_TESSELMC}, {"3", BRD_TESSELMC},
    {"tessel", BRD_TESSEL},       {"tesselat", BRD_TESSEL},     {"4", BRD_TESSEL},
    {"tessele", BRD_TESSELEI},    {"tessel-e", BRD_TESSELEI},   {"tessel/e", BRD_TESSELEI},
    {"tessel-ei", BRD_TESSELEI},  {"tessel/ei", BRD_TESSELEI},  {"7", BRD_TESSELEI},
    {"ltx", BRD_LATTICEAT},       {"ltxat", BRD_LATTICEAT},     {"lattice", BRD_LATTICEAT},
    {"lattice-at", BRD_LATTICEAT}, {"lattice-isa", BRD_LATTICEAT}, {"23", BRD_LATTICEAT},
    {"ltxe", BRD_LATTICEEI},      {"ltxei", BRD_LATTICEEI},     {"lattice-e", BRD_LATTICEEI},
    {"lattice-ei", BRD_LATTICEEI}, {"24", BRD_LATTICEEI},       {"ltxmc", BRD_LATTICEMC},
    {"lattice-mc", BRD_LATTICEMC}, {"lattice-mca", BRD_LATTICEMC}, {"25", BRD_LATTICEMC},
    {"ltxpci", BRD_GANTRYPCI},    {"gantry", BRD_GANTRYPCI},    {"gantry-pc", BRD_GANTRYPCI},
    {"gantry-pci", BRD_GANTRYPCI}, {"29", BRD_GANTRYPCI},
};
static_assert(sizeof(brvi_brdstr) / sizeof(brvi_brdstr[0]) == 50);

} // namespace

const char* brvi_board0[3];
const char* brvi_board1[3];
const char* brvi_board2[3];
const char* brvi_board3[3];
// Slot i takes its parameters from entry i. brvi_argbrds visits slots up to BRVI_MAXBRDS and
// brvi_parsebrd dereferences the array pointer unchecked, so each slot it visits needs an array
// here.
static const char** brvi_brdsp[BRVI_MAXBRDS] = {brvi_board0, brvi_board1, brvi_board2,
                                                brvi_board3};

// Both drivers carry the same operations and share brvi_refcount, so opens through either device
// count together.
struct tty_driver brvi_serial;
struct tty_driver brvi_callout;
int brvi_refcount;
// The callout driver keeps tables of its own: a callout open must get a tty of its own
// kind even while the normal device of the port is open.
static struct tty_struct* brvi_ttys[256];
static struct termios* brvi_termios[256];
static struct termios* brvi_termioslocked[256];
static struct tty_struct* brvi_cottys[256];
static struct termios* brvi_cotermios[256];
static struct termios* brvi_cotermioslocked[256];

const char* brvi_brdname(int type) {
    if (type < 0 || type >= brvi_nrbrdnames || !brvi_brdnames[type]) return "Unknown";
    return brvi_brdnames[type];
}

void* brvi_memalloc(int len) {
    return kmalloc(static_cast<size_t>(len), GFP_KERNEL);
}

// Returns a zeroed record with only the magic set, so pointers start null and the state bits
// clear. The caller owns it and must free it if no slot can be had. On a null return, brvi_argbrds
// goes on to the next slot while the EISA and PCI probes stop.
brvi_board* brvi_allocbrd() {
    auto* brdp = static_cast<brvi_board*>(brvi_memalloc(sizeof(brvi_board)));
    if (!brdp) {
        printk("BRAVURA: failed to allocate memory (size=%d)\n", 384);
        return nullptr;
    }
    memset(static_cast<void*>(brdp), 0, sizeof(brvi_board));
    brdp->magic = BRVI_BOARDMAGIC;
    return brdp;
}

// Picks the lowest empty slot and raises brvi_nrbrds only if the slot lies beyond it. With slots 0
// and 2 filled and brvi_nrbrds at 3, it returns 1 and the count stays 3. The slot is not marked as
// taken here, so a second call before it is filled returns the same number. Returns -1 when the
// table is full.
int brvi_getbrdnr() {
    for (int i = 0; i < BRVI_MAXBRDS; i++) {
        if (!brvi_brds[i]) {
            if (i >= brvi_nrbrds) brvi_nrbrds = i + 1;
            return i;
        }
    }
    return -1;
}

// Reads a number in C notation: a leading 0 means octal and 0x means hexadecimal. "0x300" gives 3,
// then 48, then 768, while "010" gives 8. Only a lower-case x is recognised, though hex digits may
// be in either case. An invalid character makes the whole result 0, the same value as a real zero,
// so callers cannot tell the two apart.
unsigned long brvi_atol(const char* str) {
    unsigned long val = 0;
    int base = 10;
    const char* sp = str;
    if (*sp == '0') {
        sp++;
        base = 8;
        if (*sp == 'x') {
            sp++;
            base = 16;
        }
    }
    for (; *sp; sp++) {
        int c;
        if (*sp >= '0' && *sp <= '9')
            c = *sp - '0';
        else if (*sp >= 'A' && *sp <= 'Z')
            c = *sp - 'A' + 10;
        else
            c = *sp - 'a' + 10;
        // Catches digits too large for the base, such as 8 in an octal number, and also
        // punctuation: '-' reaches the last branch above and comes out negative.
        if (c < 0 || c >= base) {
            printk("BRAVURA: invalid argument %s\n", str);
            return 0;
        }
        val = val * static_cast<unsigned long>(base) + static_cast<unsigned long>(c);
    }
    return val;
}

// Returns 1 and fills confp when argp[0] names a known board, else 0 with confp untouched, so the
// caller must test the result before reading it. The strings are name, I/O address and memory
// address. {"Lattice", "0x300", "0xd0000"} gives BRD_LATTICEAT, 0x300 and 0xd0000; a missing or
// empty address stays at its cleared value.
int brvi_parsebrd(brvi_conf* confp, const char** argp) {
    if (!argp[0] || !*argp[0]) return 0;
    std::string name = argp[0];
    // The longest spelling in the table has 11 characters, so folding only the first 25 cannot
    // cost a match.
    for (size_t i = 0; i < name.size() && i < 25; i++)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    const brvi_brdtype* found = nullptr;
    for (const auto& t : brvi_brdstr)
        if (name == t.name) {
            found = &t;
            break;
        }
    if (!found) {
        printk("BRAVURA: unknown board name, %s?\n", name.c_str());
        return 0;
    }
    *confp = brvi_conf{};
    confp->brdtype = found->type;
    if (argp[1] && *argp[1]) confp->ioaddr1 = brvi_atol(argp[1]);
    if (argp[2] && *argp[2]) confp->memaddr = brvi_atol(argp[2]);
    return 1;
}

// Sets up boards from the parameters, keeping the parameter index as the board number. Naming only
// board2 gives board 2 with slots 0 and 1 left open, and brvi_getbrdnr can hand those to probed
// boards.
int brvi_argbrds() {
    for (int i = brvi_nrbrds; i < BRVI_MAXBRDS; i++) {
        brvi_conf conf;
        if (!brvi_parsebrd(&conf, brvi_brdsp[i])) continue;
        brvi_board* brdp = brvi_allocbrd();
        if (!brdp) continue;
        // The parameter index chooses the slot here rather than brvi_getbrdnr, so the count must
        // be moved past any skipped slots by hand.
        brvi_nrbrds = i + 1;
        brdp->brdnr = i;
        brdp->brdtype = conf.brdtype;
        brdp->iobase = static_cast<unsigned int>(conf.ioaddr1);
        brdp->memaddr = conf.memaddr;
        brvi_brdinit(brdp);
    }
    return 0;
}

// Maps a 128K window at each candidate address and looks for the signature of the board type,
// which must be set beforehand. On success memaddr keeps the matching address, but membase is null
// again because each trial mapping is undone. On failure memaddr is left at the last address
// tried, and the caller has to clear it.
static int brvi_eisamemprobe(brvi_board* brdp) {
    brdp->memsize = 128 * 1024;
    for (int i = 0; i < brvi_eisamempsize; i++) {
        brdp->memaddr = brvi_eisamemprobeaddrs[i];
        brdp->membase = static_cast<volatile uint8_t*>(ioremap(brdp->memaddr, brdp->memsize));
        if (!brdp->membase) continue;
        bool match = false;
        if (brdp->brdtype == BRD_LATTICEEI) {
            volatile uint8_t* p = brvi_ltxeigetmemptr(brdp, BRVI_SIGOFF, __LINE__);
            match = p && readl(p) == 0x2158544C; // "LTX!"
        } else {
            volatile uint8_t* p = brvi_tslegetmemptr(brdp, BRVI_SIGOFF, __LINE__);
            static const uint16_t sig[4] = {0xF2A7, 0xA149, 0x6352, 0xF121};
            match = p != nullptr;
            // Stops at the first word that differs, so all four must agree for a match.
            for (int k = 0; match && k < 4; k++)
                match = readw(p + 2 * k) == sig[k];
        }
        iounmap(const_cast<uint8_t*>(brdp->membase));
        brdp->membase = nullptr;
        if (match) return 1;
    }
    return 0;
}

static void brvi_eisaprobe_boards() {
    outb(0xff, 0xc80);
    // Reading back 0xff at the system board's ID port is taken as no EISA bus, and no slot is
    // probed.
    if (inb(0xc80) == 0xff) return;
    // Each EISA slot owns a 0x1000 block of I/O space, so this covers slots 1 to 12, and iobase >>
    // 12 gives the slot number back for the message below.
    for (unsigned int iobase = 0x1000; iobase <= 0xc000; iobase += 0x1000) {
        outb(0xff, iobase + 0xc80);
        unsigned int hid = inb(iobase + 0xc80) | (inb(iobase + 0xc81) << 8);
        if (hid != BRVI_EISAID) continue;
        bool taken = false;
        // A board already set up from the module parameters at this I/O base must not get a second
        // record.
        for (int i = 0; i < BRVI_MAXBRDS; i++)
            if (brvi_brds[i] && brvi_brds[i]->iobase == iobase) taken = true;
        if (taken) continue;
        brvi_board* brdp = brvi_allocbrd();
        if (!brdp) return;
        int brdnr = brvi_getbrdnr();
        if (brdnr < 0) {
            kfree(brdp);
            return;
        }
        brdp->brdnr = brdnr;
        int prod = inb(iobase + 0xc82);
        brdp->brdtype = prod == 4 ? BRD_LATTICEEI : prod == 1 ? BRD_TESSELEI : BRD_UNKNOWN;
        brdp->iobase = iobase;
        outb(0x1, iobase + 0xc84);
        // The board is taken through a reset and enabled so that its shared memory answers the
        // signature search. The two types need different waits between steps: 500 microseconds
        // here, about 100 milliseconds in the branch below. The delays busy-wait instead of
        // sleeping.
        if (brdp->brdtype == BRD_LATTICEEI) {
            outb(0x1, iobase + 0xc84);
            outb(0x4, iobase + 2);
            udelay(10);
            outb(0, iobase + 2);
            udelay(500);
            outb(0x1, iobase + 2);
        } else if (brdp->brdtype == BRD_TESSELEI) {
            outb(0x1, iobase + 0xc84);
            outb(0x4, iobase + 2);
            udelay(10);
            outb(0, iobase + 2);
            for (int i = 0; i < 100; i++)
                mdelay(1);
            outb(0x1, iobase);
            mdelay(1);
            outb(0x1, iobase + 2);
        } else {
            // With an unrecognised product code there is no signature to look for, so the memory
            // search is skipped and the record goes on with no memory address.
            outb(0, iobase + 0xc84);
            brvi_brdinit(brdp);
            continue;
        }
        int found = brvi_eisamemprobe(brdp);
        outb(0, iobase + 2);
        if (!found) {
            // The search leaves its last candidate in memaddr. Clearing it keeps brvi_brdinit from
            // being given an address where no board answered.
            brdp->memaddr = 0;
            brdp->membase = nullptr;
            printk("BRAVURA: failed to probe shared memory region for %s in EISA slot=%d\n",
                   brvi_brdname(brdp->brdtype), iobase >> 12);
            outb(0, iobase + 0xc84);
        }
        brvi_brdinit(brdp);
    }
}

static void brvi_pciprobe() {
    if (!pci_present()) return;
    pci_dev* dev = nullptr;
    // Passing the previous device back in continues the search after it, so several identical
    // cards are each visited once.
    while ((dev = pci_find_device(BRVI_PCIVENDOR, BRVI_PCIDEVICE, dev))) {
        brvi_board* brdp = brvi_allocbrd();
        if (!brdp) return;
        int brdnr = brvi_getbrdnr();
        if (brdnr < 0) {
            printk("BRAVURA: too many boards found, maximum supported %d\n", BRVI_MAXBRDS);
            kfree(brdp);
            // Going on instead of returning makes the message appear once for each card that finds
            // no slot.
            continue;
        }
        brdp->brdnr = brdnr;
        brdp->brdtype = BRD_GANTRYPCI;
        uint32_t bar2 = 0, bar3 = 0;
        pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + 8, &bar2);
        pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + 12, &bar3);
        // The low bits of a base address register are flags, not address: two for an I/O range,
        // four for memory. A bar3 of 0x6101 gives port 0x6100, and a bar2 of 0xE0000008 gives
        // 0xE0000000.
        brdp->iobase = bar3 & ~0x3u;
        brdp->memaddr = bar2 & ~0xFu;
        brvi_brdinit(brdp);
    }
}

// Fills one tty driver from scratch. The memset wipes earlier contents, so extras such as
// read_proc must be set after this call. The three tables must have at least 256 entries to match
// num.
static void brvi_initdriver(tty_driver* d, const char* name, int major, int subtype,
                            tty_struct** table, termios** tios, termios** locked) {
    memset(static_cast<void*>(d), 0, sizeof *d);
    d->magic = TTY_DRIVER_MAGIC;
    d->driver_name = brvi_drvname;
    d->name = name;
    d->major = static_cast<short>(major);
    d->minor_start = 0;
    d->num = 256;
    d->type = TTY_DRIVER_TYPE_SERIAL;
    d->subtype = static_cast<short>(subtype);
    d->init_termios = brvi_deftermios;
    d->flags = TTY_DRIVER_REAL_RAW;
    d->refcount = &brvi_refcount;
    d->table = table;
    d->termios = tios;
    d->termios_locked = locked;
    d->open = brvi_open;
    d->close = brvi_close;
    d->write = brvi_write;
    d->put_char = brvi_putchar;
    d->flush_chars = brvi_flushchars;
    d->write_room = brvi_writeroom;
    d->chars_in_buffer = brvi_charsinbuffer;
    d->ioctl = brvi_ioctl;
    d->set_termios = brvi_settermios;
    d->throttle = brvi_throttle;
    d->unthrottle = brvi_unthrottle;
    d->stop = brvi_stop;
    d->start = brvi_start;
    d->hangup = brvi_hangup;
    d->flush_buffer = brvi_flushbuffer;
    d->break_ctl = brvi_breakctl;
    d->wait_until_sent = brvi_waituntilsent;
    d->send_xchar = brvi_sendxchar;
}

// Failures here are only logged and the result is 0 regardless, so the module loads even with no
// board present. Parameter boards go first so that they get the slots they were named for and the
// EISA probe can recognise them.
int brvi_init() {
    printk(KERN_INFO "%s: version %s\n", brvi_drvtitle, brvi_drvversion);

    brvi_argbrds();
    if (brvi_eisaprobe) brvi_eisaprobe_boards();
    brvi_pciprobe();

    brvi_shared = 0;
    if (brvi_nrbrds > 1) {
        for (int k = 0; k < brvi_nrbrds - 1; k++) {
            brvi_board* brdp = brvi_brds[k];
            if (!brdp || !brdp->membase) continue;
            for (int l = k + 1; l < brvi_nrbrds; l++) {
                brvi_board* nxtbrdp = brvi_brds[l];
                if (!nxtbrdp || !nxtbrdp->membase) continue;
                // Separate mappings of one physical window get separate addresses here,
                // so the windows are compared where they lie on the bus.
                if (brdp->memaddr >= nxtbrdp->memaddr &&
                    brdp->memaddr <= nxtbrdp->memaddr + nxtbrdp->memsize - 1) {
                    brvi_shared++;
                    // One overlap is enough, so a board adds at most one to the count.
                    break;
                }
            }
        }
    }
    // With no overlap counted, boards need not take turns on the bus. Each found board is enabled
    // once and left so, and its hooks are cleared only after brvi_enable has run.
    if (brvi_shared == 0) {
        for (int i = 0; i < brvi_nrbrds; i++) {
            brvi_board* brdp = brvi_brds[i];
            if (!brdp || !(brdp->state & BST_FOUND)) continue;
            brvi_enable(brdp);
            brdp->enable = nullptr;
            brdp->disable = nullptr;
        }
    }

    brvi_tmpwritebuf = static_cast<char*>(brvi_memalloc(BRVI_BUFSIZE));
    if (!brvi_tmpwritebuf) printk("BRAVURA: failed to allocate memory (size=%d)\n", BRVI_BUFSIZE);
    brvi_txcookbuf = static_cast<char*>(brvi_memalloc(BRVI_BUFSIZE));
    if (!brvi_txcookbuf) printk("BRAVURA: failed to allocate memory (size=%d)\n", BRVI_BUFSIZE);

    if (register_chrdev(BRVI_MEMMAJOR, "brvimem", &brvi_fsiomem))
        printk("BRAVURA: failed to register serial memory device\n");

    brvi_initdriver(&brvi_serial, brvi_serialname, BRVI_SERIALMAJOR, SERIAL_TYPE_NORMAL, brvi_ttys,
                    brvi_termios, brvi_termioslocked);
    brvi_serial.read_proc = brvi_readproc;
    brvi_initdriver(&brvi_callout, brvi_calloutname, BRVI_CALLOUTMAJOR, SERIAL_TYPE_CALLOUT,
                    brvi_cottys, brvi_cotermios, brvi_cotermioslocked);
    if (tty_register_driver(&brvi_serial)) printk("BRAVURA: failed to register serial driver\n");
    if (tty_register_driver(&brvi_callout))
        printk("BRAVURA: failed to register callout driver\n");
    return 0;
}

// A port's hang-up queued by the poll may not have run yet: the queue must not keep a
// task whose record is about to be freed.
static void brvi_unqueue(tq_struct* task, task_queue* list) {
    // sync is set while a task is queued, so a clear flag means there is nothing to search for.
    if (!task->sync) return;
    // Walking the address of each link, not the entries, lets the first entry be removed just like
    // a later one, with no special case for the list head.
    for (tq_struct** link = list; *link; link = &(*link)->next) {
        if (*link == task) {
            *link = task->next;
            task->next = nullptr;
            task->sync = 0;
            return;
        }
    }
}

static int init_module() {
    EXPORT_SYMBOL(brvi_eisaprobe);
    unsigned long flags;
    BRVI_SAVE_CLI(flags);
    brvi_init();
    restore_flags(flags);
    return 0;
}

// Tears down in dependency order: the timer goes first so that no poll is started on boards being
// freed, and the tty drivers go before the ports and buffers their operations use.
static void cleanup_module() {
    printk(KERN_INFO "Unloading %s: version %s\n", brvi_drvtitle, brvi_drvversion);
    unsigned long flags;
    BRVI_SAVE_CLI(flags);

    if (brvi_timeron) {
        brvi_timeron = 0;
        del_timer(&brvi_timerlist);
    }

    int i = tty_unregister_driver(&brvi_serial);
    int j = tty_unregister_driver(&brvi_callout);
    // If either driver is still registered, its operations may still be called, so ports, boards
    // and buffers are kept. The kernel returns negative error codes, hence the sign change in the
    // message.
    if (i || j) {
        printk("BRAVURA: failed to un-register tty driver, errno=%d,%d\n", -i, -j);
        restore_flags(flags);
        return;
    }
    if ((i = unregister_chrdev(BRVI_MEMMAJOR, "brvimem")))
        printk("BRAVURA: failed to un-register serial memory device, errno=%d\n", -i);

    if (brvi_tmpwritebuf) kfree(brvi_tmpwritebuf);
    if (brvi_txcookbuf) kfree(brvi_txcookbuf);
    brvi_tmpwritebuf = brvi_txcookbuf = nullptr;

    for (i = 0; i < brvi_nrbrds; i++) {
        brvi_board* brdp = brvi_brds[i];
        if (!brdp) continue;
        for (j = 0; j < BRVI_MAXPORTS; j++) {
            brvi_port* portp = brdp->ports[j];
            if (!portp) continue;
            // The hangup and the removal of the queued task both use the port, so they must come
            // before kfree.
            if (portp->tty) tty_hangup(portp->tty);
            brvi_unqueue(&portp->tqhangup, &tq_scheduler);
            kfree(portp);
        }
        if (brdp->membase) iounmap(const_cast<uint8_t*>(brdp->membase));
        // Only a board that was found requested its region: a range that another device
        // holds stays with it.
        if (brdp->iosize > 0 && (brdp->state & BST_FOUND))
            release_region(brdp->iobase, static_cast<unsigned long>(brdp->iosize));
        kfree(brdp);
        brvi_brds[i] = nullptr;
    }
    restore_flags(flags);
}

// Puts the module's variables back to their state before loading. Pointers are dropped without
// being freed, so it must not run while boards or buffers are still held.
void brvi_reset_module() {
    memset(brvi_brds, 0, sizeof brvi_brds);
    brvi_nrbrds = 0;
    brvi_eisaprobe = 0;
    brvi_shared = 0;
    brvi_tmpwritebuf = brvi_txcookbuf = nullptr;
    // A count of 1 makes the semaphore a free lock: the first taker gets through and the next one
    // waits.
    sema_init(&brvi_tmpwritesem, 1);
    brvi_txcooktty = nullptr;
    brvi_txcooksize = brvi_txcookrealsize = 0;
    for (auto* a : {brvi_board0, brvi_board1, brvi_board2, brvi_board3})
        a[0] = a[1] = a[2] = nullptr;
    brvi_refcount = 0;
    memset(brvi_ttys, 0, sizeof brvi_ttys);
    memset(brvi_termios, 0, sizeof brvi_termios);
    memset(brvi_termioslocked, 0, sizeof brvi_termioslocked);
    memset(brvi_cottys, 0, sizeof brvi_cottys);
    memset(brvi_cotermios, 0, sizeof brvi_cotermios);
    memset(brvi_cotermioslocked, 0, sizeof brvi_cotermioslocked);
    brvi_timeron = 0;
    init_timer(&brvi_timerlist);
    memset(&brvi_comstats, 0, sizeof brvi_comstats);
    memset(&brvi_cdkstats, 0, sizeof brvi_cdkstats);
}

// Each board parameter takes up to three strings, in the order brvi_parsebrd reads them. The EISA
// probe is a plain integer and stays off unless it is set to something other than zero.
static const module_parameter brvi_parameters[] = {
    {"board0", 's', brvi_board0, 3},
    {"board1", 's', brvi_board1, 3},
    {"board2", 's', brvi_board2, 3},
    {"board3", 's', brvi_board3, 3},
    {"brvi_eisaprobe", 'i', &brvi_eisaprobe},
};

LINUX22_MODULE(brvi_module, "ibravura", init_module, cleanup_module, brvi_reset_module,
               brvi_parameters, sizeof brvi_parameters / sizeof brvi_parameters[0]);
