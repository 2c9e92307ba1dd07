/*
 * Lays down what the host and the boards agree on, namely offsets into board memory, command codes
 * and fixed-size records, and declares the structures and functions the driver's parts share.
 * brvi_brdinit fills a board's access functions and creates its ports, and brvi_startbrd then
 * reads the board's header and gives the ports their control blocks. From there a request is
 * written into a control block, and the timer function brvi_poll picks up the answer and wakes the
 * sleeper. Board memory is reached by offset through brvi_memptr, between brvi_enable and
 * brvi_disable, because a window may show just one page at a time.
 */
#pragma once
// ibravura: the tty driver for intelligent multiport serial boards. The boards run their
// ports themselves; the host reaches them through a window onto board memory.
#include <cstddef>
#include <cstdint>

#include "linux22/fs.h"
#include "linux22/kernel.h"
#include "linux22/sched.h"
#include "linux22/serial.h"
#include "linux22/termios.h"
#include "linux22/tqueue.h"
#include "linux22/tty.h"

#define BRVI_MAXBRDS 4
// This count and BRVI_MAXPANELS also size arrays in brvi_boardrec, whose 384 bytes are asserted
// below: 128 bytes before ports, then 64 times 4. Changing either one changes a record that
// programs read.
#define BRVI_MAXPORTS 64
#define BRVI_MAXPANELS 4
#define BRVI_BUFSIZE 4096

#define BRVI_SERIALMAJOR 24
#define BRVI_CALLOUTMAJOR 25
#define BRVI_MEMMAJOR 28

#define BRVI_BOARDMAGIC 0x4BC6C825
#define BRVI_PORTMAGIC 0xE671C7A1

// The maker's identifiers on the buses.
#define BRVI_PCIVENDOR 0x11E3
#define BRVI_PCIDEVICE 0x0004
#define BRVI_EISAID 0x4E8B

// Board types
#define BRD_UNKNOWN 0
#define BRD_BRAVURA 1
#define BRD_CORVID 2
#define BRD_TESSELMC 3
#define BRD_TESSEL 4
#define BRD_CORVID2 5
#define BRD_CORVID3 6
#define BRD_TESSELEI 7
#define BRD_TESSEL2 9
#define BRD_TESSELMC2 10
#define BRD_TESSELMC3 11
#define BRD_SIMPLEX 20
#define BRD_PERGOLAAT 21
#define BRD_PERGOLAMC 22
#define BRD_LATTICEAT 23
#define BRD_LATTICEEI 24
#define BRD_LATTICEMC 25
#define BRD_PERGOLAPCI 26
#define BRD_LATTICEPCI 27
#define BRD_SIMPLEXPCI 28
#define BRD_GANTRYPCI 29

// Board state bits
#define BST_FOUND 0x1
// Set by brvi_startbrd once the header has passed its checks and cleared when a restart fails
// them. The poll and brvi_cmdwait leave a board without it alone.
#define BST_STARTED 0x2

// Port state bits
#define ST_INITIALIZING 1
// The ST_ values are bit numbers for set_bit and test_bit, not masks like the BST_ values. To
// build a mask, shift: 1UL << ST_OPENING is 4.
#define ST_OPENING 2
#define ST_CLOSING 3
#define ST_CMDING 4
#define ST_TXBUSY 5
#define ST_RXING 6
// The ST_DO bits record work that has to wait for the command slot. brvi_handleport turns those it
// finds set into one follow-up command when the running command is answered.
#define ST_DOFLUSHRX 7
#define ST_DOFLUSHTX 8
#define ST_DOSIGS 9
// While this is set, brvi_receive leaves input in the board's ring and keeps ST_RXING set, so the
// data is taken after the bit clears.
#define ST_RXSTOP 10
#define ST_GETSIGS 11

// Shared-memory layout
#define BRVI_HDROFF 0x300
#define BRVI_SIGOFF 0x200

// HDR_ offsets count from BRVI_HDROFF. The words at HDR_HOSTP and HDR_SLAVEP count from the start
// of board memory instead, so brvi_startbrd subtracts BRVI_HDROFF from them.
#define HDR_NRDEVS 0x52
#define HDR_MEMP 0x54
#define HDR_HOSTP 0x58
#define HDR_SLAVEP 0x5C
#define HDR_HOSTREQ 0x60
#define HDR_SLAVEREQ 0x61

// CB_ offsets count from a port's addr. The host writes 1 to the open or close byte, and an answer
// is there once that byte is back to 0 and its argument word is not 0.
#define CB_OPEN 0x00
#define CB_CLOSE 0x01
#define CB_OPENARG 0x02
#define CB_CLOSEARG 0x06
// The command slot follows the same rule with whole words: finished means command 0 and status not
// 0. There is one slot for each port, so one command runs at a time.
#define CB_CMD 0x0A
#define CB_STATUS 0x0E
#define CB_CARG 0x12
// From 0x12 the argument area runs up to 0x86, short of the notification fields. Its 116 bytes are
// exactly one asystats_t.
#define CB_CARGSIZE 116
#define CB_HOSTREQ 0x92
// The sixteen bytes from here are read in one piece as an asynotify_t, so the order of that
// record's fields must match these offsets.
#define CB_NOTIFY0 0x94
#define CB_NOTIFYEVENTS 0x98
#define CB_NOTIFYSIGS 0x9C
#define CB_SIGVALUES 0xA0
#define CB_RXRING 0xA6
#define CB_RXSIZE 0xAA
// Head and tail are byte positions below the ring size, and equal values mean an empty ring. For
// input the board moves the head and the host moves the tail.
#define CB_RXHEAD 0xAC
#define CB_RXTAIL 0xAE
#define CB_TXRING 0xB2
#define CB_TXSIZE 0xB6
#define CB_TXHEAD 0xB8
#define CB_TXTAIL 0xBA

// The device map has a 16-bit type and a 32-bit control block offset in each six-byte entry, so
// device 3 sits 18 bytes into the map. Entry 0 must be the control device.
#define MAP_TYPE 0
#define MAP_OFFSET 2
#define MAP_ENTRYSIZE 6
#define TYP_CONTROL 1
#define TYP_ASYNC 0x20

// Notification bits
#define DT_TXEMPTY 0x0002
#define DT_TXLOW 0x0004
#define DT_RXDATA 0x0100
#define DT_RXBREAK 0x8000
// Has the same value as DT_TXEMPTY but is tested in the signal word of a notification, not in the
// data word.
#define DT_SIGCHANGE 0x0002

// Board signal bits
#define TBRV_DTR 0x01
#define TBRV_DCD 0x02
#define TBRV_RTS 0x04
#define TBRV_CTS 0x08
#define TBRV_DSR 0x10
#define TBRV_RI 0x20

// Commands
#define A_FLUSH 0x6101
#define A_BREAK 0x6102
#define A_SETPORT 0x6104
#define A_GETSIGNALS 0x6108
#define A_SETSIGNALS 0x6109
// These three set the signals and flush in one command, so pending signal and flush requests need
// not take the slot twice.
#define A_SETSIGNALSF 0x610A
#define A_SETSIGNALSFTX 0x610B
#define A_SETSIGNALSFRX 0x610C
#define A_SETNOTIFY 0x610E
#define A_INTERACT 0x6110
#define A_GETSTATS 0x6111
#define A_CLEARSTATS 0x6114

#define FLUSHRX 0x1
#define FLUSHTX 0x2
#define BREAKON -1
#define BREAKOFF -2

// Requests of the tty and memory devices
#define COM_GETPORTSTATS 0x631E
#define COM_CLRPORTSTATS 0x631F
#define COM_GETBRDSTATS 0x6320
#define COM_READPORT 0x6328
#define COM_READBOARD 0x6329
#define BRVI_GETPFLAG 0x7350
#define BRVI_SETPFLAG 0x7351
#define BRVI_BINTR 0x7314
#define BRVI_BSTART 0x7315
#define BRVI_BSTOP 0x7316
#define BRVI_BRESET 0x7317

// --- records the board reads and writes ---

struct asysigs_t {
    uint32_t data;
    // Selects the lines to change, and sigvalue gives their level. A line set here but clear in
    // sigvalue is dropped, and a line absent here is left alone.
    uint32_t signal;
    uint32_t sigvalue;
};
static_assert(sizeof(asysigs_t) == 12);

// Copied byte for byte into the board's argument area, so the order and width of the fields are
// fixed. brvi_mkasyport also writes bytes 32, 34 and 58 by position, which fall on vtime, vmin and
// cc[1].
struct asyport_t {
    uint32_t baudout;
    uint32_t baudin;
    uint32_t iflag;
    uint32_t oflag;
    uint32_t lflag;
    uint32_t pflag;
    uint32_t flow;
    uint32_t spare1;
    uint16_t vtime;
    uint16_t vmin;
    uint16_t hiwat;
    uint16_t lowat;
    uint32_t insert;
    uint32_t spare2;
    uint8_t csize;
    uint8_t stopbs;
    uint8_t parity;
    uint8_t stopin;
    uint8_t startin;
    uint8_t stopout;
    uint8_t startout;
    uint8_t parmark;
    uint8_t brkmark;
    uint8_t cc[3];
    uint8_t spare3[8];
};
static_assert(sizeof(asyport_t) == 68);

struct asyctrl_t {
    uint32_t rxctrl;
    uint32_t txctrl;
    uint8_t rximdch;
    uint8_t tximdch;
    uint8_t spare1[2];
};
static_assert(sizeof(asyctrl_t) == 12);

struct asynotify_t {
    uint32_t ctrl;
    uint32_t data;
    uint32_t signal;
    uint32_t sigvalue;
};
static_assert(sizeof(asynotify_t) == 16);

// Fills the argument area completely. A longer record would be cut to CB_CARGSIZE by brvi_sendcmd.
struct asystats_t {
    uint32_t word[29];
};
static_assert(sizeof(asystats_t) == 116);

// --- records user programs read ---

struct comstats_t {
    int32_t brd;
    int32_t panel;
    int32_t port;
    int32_t type;
    int32_t hwid;
    int32_t txtotal;
    int32_t rxtotal;
    int32_t txbuffered;
    int32_t rxbuffered;
    int32_t rxoverrun;
    int32_t rxparity;
    int32_t rxframing;
    int32_t rxlost;
    int32_t txbreaks;
    int32_t rxbreaks;
    int32_t txxon;
    int32_t txxoff;
    int32_t rxxon;
    int32_t rxxoff;
    int32_t txctson;
    int32_t txctsoff;
    int32_t rxrtson;
    int32_t rxrtsoff;
    int32_t modem;
    int32_t state;
    int32_t flags;
    int32_t ttystate;
    int32_t cflags;
    int32_t iflags;
    int32_t oflags;
    int32_t lflags;
    int32_t signals;
};
static_assert(sizeof(comstats_t) == 128);

struct combrd_t {
    int32_t brd;
    int32_t type;
    int32_t hwid;
    int32_t state;
    int32_t ioaddr1;
    int32_t ioaddr2;
    int32_t memaddr;
    int32_t memsize;
    int32_t nrpanels;
    int32_t nrports;
    struct {
        int32_t panel;
        int32_t hwid;
        int32_t id;
        int32_t nrports;
    } panels[8];
};
static_assert(sizeof(combrd_t) == 168);

// The driver's records as programs see them (pointers appear as their low 32 bits).
struct brvi_portrec {
    uint32_t magic, portnr, panelnr, brdnr, state, devnr, flags, baud_base, custom_divisor;
    uint32_t close_delay, closing_wait, refcount, openwaitcnt, rc, argsize, argp;
    uint32_t session, pgrp, rxmarkmsk, tty, open_wait, close_wait, raw_wait;
    uint32_t tqhangup[4];
    termios normaltermios, callouttermios;
    asysigs_t asig;
    uint32_t addr, rxoffset, txoffset, sigs, pflag, rxsize, txsize;
    uint8_t reqbit, portidx, portbit, pad;
};
// These asserts pin the layout that programs rely on. The pad byte rounds the last four
// single-byte fields up to a full word.
static_assert(sizeof(brvi_portrec) == 224);
static_assert(offsetof(brvi_portrec, tqhangup) == 92);
static_assert(offsetof(brvi_portrec, normaltermios) == 108);
static_assert(offsetof(brvi_portrec, asig) == 180);
static_assert(offsetof(brvi_portrec, addr) == 192);
static_assert(offsetof(brvi_portrec, reqbit) == 220);

struct brvi_boardrec {
    uint32_t magic, brdnr, brdtype, state, nrpanels, nrports, nrdevs, iobase, iosize;
    uint32_t memaddr, membase, memsize, pagesize, hostoffset, slaveoffset, bitsize, enabval;
    uint32_t panels[BRVI_MAXPANELS], panelids[BRVI_MAXPANELS];
    uint32_t init, enable, reenable, disable, getmemptr, intr, reset;
    uint32_t ports[BRVI_MAXPORTS];
};
static_assert(sizeof(brvi_boardrec) == 384);
static_assert(offsetof(brvi_boardrec, init) == 100);
static_assert(offsetof(brvi_boardrec, ports) == 128);

// --- the driver's own records ---

struct brvi_port {
    uint32_t magic;
    int portnr;
    int panelnr;
    int brdnr;
    unsigned long state;
    int devnr;
    unsigned int flags;
    int baud_base;
    int custom_divisor;
    int close_delay;
    int closing_wait;
    int refcount;
    int openwaitcnt;
    // Outcome of the request answered last, be it open, close or command: 0 for success, anything
    // else for failure.
    int rc;
    int argsize;
    // Where the poll copies a command's answer, or null when nobody wants it. The memory must stay
    // valid until the poll or an interrupted brvi_cmdwait clears this pointer.
    void* argp;
    int session;
    int pgrp;
    unsigned int rxmarkmsk;
    struct tty_struct* tty;
    struct wait_queue* open_wait;
    struct wait_queue* close_wait;
    // Shared by sleepers on open, close and command answers, so a wake-up proves nothing and each
    // sleeper tests its own bit again.
    struct wait_queue* raw_wait;
    // Runs brvi_dohangup later from the scheduler queue, because the loss of carrier is noticed
    // inside the timer function.
    struct tq_struct tqhangup;
    struct termios normaltermios;
    struct termios callouttermios;
    asysigs_t asig;
    // Offset of the control block in board memory, not a pointer. It stays 0 until brvi_startbrd
    // finds the port's device.
    uint32_t addr;
    uint32_t rxoffset;
    uint32_t txoffset;
    unsigned long sigs;
    unsigned long pflag;
    unsigned int rxsize;
    unsigned int txsize;
    uint8_t reqbit;
    // Byte and mask of the port's device number in the request bitmaps. Device 9 has portidx 1 and
    // portbit 0x02.
    uint8_t portidx;
    uint8_t portbit;
};

struct brvi_board {
    uint32_t magic;
    int brdnr;
    int brdtype;
    unsigned int state;
    int nrpanels;
    int nrports;
    int nrdevs;
    unsigned int iobase;
    int iosize;
    unsigned long memaddr;
    // Holds the plain bus address during the family's init and the ioremap result after it.
    volatile uint8_t* membase;
    unsigned long memsize;
    int pagesize;
    // This offset and slaveoffset are relative to the header pointer, not to the start of the
    // window, and may be negative.
    int hostoffset;
    int slaveoffset;
    int bitsize;
    int enabval;
    int panels[BRVI_MAXPANELS];
    int panelids[BRVI_MAXPANELS];
    void (*init)(brvi_board* brdp);
    // Null for families whose window needs no opening, which brvi_enable and brvi_disable allow
    // for.
    void (*enable)(brvi_board* brdp);
    void (*reenable)(brvi_board* brdp);
    void (*disable)(brvi_board* brdp);
    // Selects the page that holds the offset and returns a pointer into it. The pointer holds
    // until another page is selected, so fetch it again after any call that may do so.
    volatile uint8_t* (*getmemptr)(brvi_board* brdp, unsigned long offset, int line);
    void (*intr)(brvi_board* brdp);
    void (*reset)(brvi_board* brdp);
    brvi_port* ports[BRVI_MAXPORTS];
};

// A module-parameter board configuration.
struct brvi_conf {
    int brdtype;
    unsigned long ioaddr1;
    unsigned long ioaddr2;
    unsigned long memaddr;
    int irq;
    int irqtype;
};

// --- globals ---
extern const char* brvi_drvtitle;
extern const char* brvi_drvname;
extern const char* brvi_drvversion;
extern const char* brvi_serialname;
extern const char* brvi_calloutname;

extern brvi_board* brvi_brds[BRVI_MAXBRDS];
extern int brvi_nrbrds;
extern int brvi_eisaprobe;
extern int brvi_shared;
extern char* brvi_tmpwritebuf;
extern char* brvi_txcookbuf;
extern struct semaphore brvi_tmpwritesem;
extern struct tty_struct* brvi_txcooktty;
extern int brvi_txcooksize;
extern int brvi_txcookrealsize;
extern struct termios brvi_deftermios;
extern const unsigned long brvi_eisamemprobeaddrs[];
extern const int brvi_eisamempsize;
extern const char* brvi_brdnames[];
extern const int brvi_nrbrdnames;
extern struct tty_driver brvi_serial;
extern struct tty_driver brvi_callout;
extern int brvi_refcount;
extern struct timer_list brvi_timerlist;
extern int brvi_timeron;
extern comstats_t brvi_comstats;
extern asystats_t brvi_cdkstats;
extern struct file_operations brvi_fsiomem;
extern const unsigned int brvi_baudrates[];
extern const char* brvi_board0[3];
extern const char* brvi_board1[3];
extern const char* brvi_board2[3];
extern const char* brvi_board3[3];

// Interrupts off, then back to what they were.
#define BRVI_SAVE_CLI(flags) \
    do {                     \
        save_flags(flags);   \
        cli();               \
    } while (0)

inline void brvi_enable(brvi_board* brdp) {
    if (brdp->enable) brdp->enable(brdp);
}
inline void brvi_disable(brvi_board* brdp) {
    if (brdp->disable) brdp->disable(brdp);
}
// Gives null for an offset beyond the board's memory, so test the result before using it.
inline volatile uint8_t* brvi_memptr(brvi_board* brdp, unsigned long offset, int line) {
    return brdp->getmemptr ? brdp->getmemptr(brdp, offset, line) : nullptr;
}

// --- module entry and probing ---
int brvi_init();
int brvi_argbrds();
int brvi_parsebrd(brvi_conf* confp, const char** argp);
unsigned long brvi_atol(const char* str);
brvi_board* brvi_allocbrd();
int brvi_getbrdnr();
void* brvi_memalloc(int len);
const char* brvi_brdname(int type);
void brvi_reset_module();

// --- board families ---
int brvi_brdinit(brvi_board* brdp);
void brvi_ltxintr(brvi_board* brdp);

// --- shared-memory interface ---
int brvi_startbrd(brvi_board* brdp);
int brvi_rawopen(brvi_board* brdp, brvi_port* portp, unsigned long arg, int wait);
int brvi_rawclose(brvi_board* brdp, brvi_port* portp, unsigned long arg, int wait);
void brvi_sendcmd(brvi_board* brdp, brvi_port* portp, unsigned long cmd, const void* arg,
                  int size, int copyback);
int brvi_cmdwait(brvi_board* brdp, brvi_port* portp, unsigned long cmd, const void* arg,
                 int size, int copyback);
int brvi_setport(brvi_port* portp, struct termios* tiosp);
void brvi_mkasyport(brvi_port* portp, asyport_t* pp, struct termios* tiosp);
void brvi_mkasysigs(asysigs_t* sp, int dtr, int rts);
long brvi_mktiocm(unsigned long sigvalue);
void brvi_delay(int len);
void brvi_poll(unsigned long arg);

// --- ttys ---
int brvi_open(struct tty_struct* tty, struct file* filp);
void brvi_close(struct tty_struct* tty, struct file* filp);
int brvi_write(struct tty_struct* tty, int from_user, const unsigned char* buf, int count);
void brvi_putchar(struct tty_struct* tty, unsigned char ch);
void brvi_flushchars(struct tty_struct* tty);
int brvi_writeroom(struct tty_struct* tty);
int brvi_charsinbuffer(struct tty_struct* tty);
void brvi_settermios(struct tty_struct* tty, struct termios* old);
void brvi_throttle(struct tty_struct* tty);
void brvi_unthrottle(struct tty_struct* tty);
void brvi_stop(struct tty_struct* tty);
void brvi_start(struct tty_struct* tty);
void brvi_hangup(struct tty_struct* tty);
void brvi_flushbuffer(struct tty_struct* tty);
void brvi_breakctl(struct tty_struct* tty, int state);
void brvi_waituntilsent(struct tty_struct* tty, int timeout);
void brvi_sendxchar(struct tty_struct* tty, char ch);
int brvi_initopen(brvi_board* brdp, brvi_port* portp);
int brvi_waitcarrier(brvi_board* brdp, brvi_port* portp, struct file* filp);
void brvi_dohangup(void* arg);

// --- ioctls and statistics ---
int brvi_ioctl(struct tty_struct* tty, struct file* file, unsigned int cmd, unsigned long arg);
int brvi_getserial(brvi_port* portp, serial_struct* sp);
int brvi_setserial(brvi_port* portp, serial_struct* sp);
int brvi_geticounters(brvi_port* portp, serial_icounter_struct* ip);
int brvi_portcmdstats(brvi_port* portp);
brvi_port* brvi_getport(int brdnr, int panelnr, int portnr);
int brvi_getportstats(brvi_port* portp, comstats_t* cp);
int brvi_clrportstats(brvi_port* portp, comstats_t* cp);
int brvi_portinfo(brvi_board* brdp, brvi_port* portp, int portnr, char* pos);
int brvi_readproc(char* page, char** start, off_t off, int count, int* eof, void* data);

// --- board memory device ---
int brvi_memopen(struct inode* ip, struct file* fp);
int brvi_memclose(struct inode* ip, struct file* fp);
long brvi_memread(struct file* fp, char* buf, unsigned long count, long long* offp);
long brvi_memwrite(struct file* fp, const char* buf, unsigned long count, long long* offp);
int brvi_memioctl(struct inode* ip, struct file* fp, unsigned int cmd, unsigned long arg);
int brvi_getbrdstats(combrd_t* bp);
int brvi_getportstruct(unsigned long arg);
int brvi_getbrdstruct(unsigned long arg);

// Page selection of the two EISA families, also used by the EISA memory probe.
volatile uint8_t* brvi_tslegetmemptr(brvi_board* brdp, unsigned long offset, int line);
volatile uint8_t* brvi_ltxeigetmemptr(brvi_board* brdp, unsigned long offset, int line);
