/*
 * Fixes the binary layout and numeric codes that a terminal driver and its callers must share.
 * Settings travel as a termios record, whose flag words mix single-bit switches with multi-bit
 * fields, while modem lines travel as a separate bit set through their own ioctls.
 */
#pragma once
// Terminal settings and the terminal ioctl numbers of the i386 kernel interface.
#include <cstdint>

using tcflag_t = uint32_t;
using cc_t = uint8_t;

#define NCCS 19
struct termios {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[NCCS];
};
// Four 4-byte flag words, c_line and 19 control characters make 16 + 1 + 19 = 36 bytes with no
// padding, so changing NCCS breaks the layout.
static_assert(sizeof(termios) == 36);

// c_cc indices
#define VINTR 0
#define VQUIT 1
#define VERASE 2
#define VKILL 3
#define VEOF 4
#define VTIME 5
#define VMIN 6
#define VSWTC 7
#define VSTART 8
#define VSTOP 9
#define VSUSP 10
#define VEOL 11
#define VREPRINT 12
#define VDISCARD 13
#define VWERASE 14
#define VLNEXT 15
#define VEOL2 16

// c_iflag
#define IGNBRK 0000001
#define BRKINT 0000002
#define IGNPAR 0000004
#define PARMRK 0000010
#define INPCK 0000020
#define ISTRIP 0000040
#define IXON 0002000
#define IXANY 0004000
#define IXOFF 0010000

// c_cflag
#define CBAUD 0010017
// Speeds are octal codes, not rates: B9600 is 015, or 13. Mask c_cflag with CBAUD before
// comparing.
#define B0 0000000
#define B50 0000001
#define B75 0000002
#define B110 0000003
#define B134 0000004
#define B150 0000005
#define B200 0000006
#define B300 0000007
#define B600 0000010
#define B1200 0000011
#define B1800 0000012
#define B2400 0000013
#define B4800 0000014
#define B9600 0000015
#define B19200 0000016
#define B38400 0000017
#define CSIZE 0000060
// Character size is a two-bit field, so clear CSIZE before setting a new one; CS6 | CS7 would read
// as CS8.
#define CS5 0000000
#define CS6 0000020
#define CS7 0000040
#define CS8 0000060
#define CSTOPB 0000100
#define CREAD 0000200
#define PARENB 0000400
#define PARODD 0001000
#define HUPCL 0002000
#define CLOCAL 0004000
#define CBAUDEX 0010000
// The fast rates reuse low codes with CBAUDEX added: without that bit, B115200 (0010002) would
// read as B75.
#define B57600 0010001
#define B115200 0010002
#define B230400 0010003
#define B460800 0010004
#define CRTSCTS 020000000000

// Modem lines
#define TIOCM_LE 0x001
#define TIOCM_DTR 0x002
#define TIOCM_RTS 0x004
#define TIOCM_ST 0x008
#define TIOCM_SR 0x010
#define TIOCM_CTS 0x020
#define TIOCM_CAR 0x040
#define TIOCM_RNG 0x080
#define TIOCM_DSR 0x100
#define TIOCM_CD TIOCM_CAR
#define TIOCM_RI TIOCM_RNG

// ioctl numbers
#define TCGETS 0x5401
#define TCSETS 0x5402
#define TCSETSW 0x5403
#define TCSETSF 0x5404
#define TCSBRK 0x5409
#define TCFLSH 0x540B
#define TIOCMGET 0x5415
// TIOCMBIS raises and TIOCMBIC drops just the lines given, while TIOCMSET replaces the whole set.
#define TIOCMBIS 0x5416
#define TIOCMBIC 0x5417
#define TIOCMSET 0x5418
#define TIOCGSOFTCAR 0x5419
#define TIOCSSOFTCAR 0x541A
#define TIOCGSERIAL 0x541E
#define TIOCSSERIAL 0x541F
#define TIOCSERCONFIG 0x5453
#define TIOCSERGWILD 0x5454
#define TIOCSERSWILD 0x5455
#define TIOCSERGSTRUCT 0x5458
#define TIOCSERGETLSR 0x5459
#define TIOCSERGETMULTI 0x545A
#define TIOCSERSETMULTI 0x545B
#define TIOCGICOUNT 0x545D

// A driver's answer for a request it does not know: the core then tries its own.
#define ENOIOCTLCMD 515
