#pragma once
// The module side of the window-manager pipe: packets in, command frames out.
//
// A module is started with argv[1] = descriptor to write to the window manager and argv[2] =
// descriptor to read from it. The library owns the globals below; a module's main sets them and
// never defines them itself. Every module that links the packet reader defines `DeadPipe`; one that
// waits with `My_XNextEvent` also defines `process_message`.
#include <X11/Xlib.h>
#include <cstdint>

// One 32-bit word of a packet or frame, in the machine's own byte order.
using BriskWord = uint32_t;

// Packet header as it travels from the window manager to a module; the body follows it.
struct ModulePacket {
    BriskWord start;     // START_FLAG; anything else means the pipe is broken
    BriskWord type;      // one bit of the packet-type table
    BriskWord length;    // total length in words, these four included
    BriskWord timestamp; // carried on the wire, read by no module
};
static_assert(sizeof(ModulePacket) == 16);

// Fixed part of a command frame from a module: then `length` text bytes and the word 1.
struct CommandFrame {
    BriskWord window;
    BriskWord length;
};
static_assert(sizeof(CommandFrame) == 8);

inline constexpr BriskWord START_FLAG = 0xffffffffu;
inline constexpr int HEADER_SIZE = 4;   // words
inline constexpr int TEXT_WORD = 3;     // body word where the text of a text packet begins
// Packets longer than this are taken as a broken pipe rather than trusted for an allocation.
inline constexpr BriskWord MAX_PACKET_WORDS = 65536;
// A frame's text longer than this is refused by the window manager as a broken module.
inline constexpr BriskWord MAX_FRAME_TEXT = 65536;

inline constexpr unsigned long PktNewPage = 0x1;
inline constexpr unsigned long PktNewDesk = 0x2;
inline constexpr unsigned long PktAddWindow = 0x4;
inline constexpr unsigned long PktRaiseWindow = 0x8;
inline constexpr unsigned long PktLowerWindow = 0x10;
inline constexpr unsigned long PktConfigureWindow = 0x20;
inline constexpr unsigned long PktFocusChange = 0x40;
inline constexpr unsigned long PktDestroyWindow = 0x80;
inline constexpr unsigned long PktIconify = 0x100;
inline constexpr unsigned long PktDeiconify = 0x200;
inline constexpr unsigned long PktWindowName = 0x400;
inline constexpr unsigned long PktIconName = 0x800;
inline constexpr unsigned long PktResClass = 0x1000;
inline constexpr unsigned long PktResName = 0x2000;
inline constexpr unsigned long PktEndWindowList = 0x4000;
inline constexpr unsigned long PktIconGeometry = 0x8000;
inline constexpr unsigned long PktWindowMapped = 0x10000;
inline constexpr unsigned long PktConfigInfo = 0x40000;
inline constexpr unsigned long PktEndConfigInfo = 0x80000;
inline constexpr unsigned long PktIconFile = 0x100000;
inline constexpr unsigned long PktDefaultIcon = 0x200000;
inline constexpr unsigned long PktMiniIcon = 0x800000;

// Words of a configure (and add) packet body.
inline constexpr int CONFIGURE_BODY_WORDS = 24;

// Bits of the window flags word (body word 8 of a configure packet).
inline constexpr BriskWord FlagSticky = 0x4;
inline constexpr BriskWord FlagWindowListSkip = 0x8;
inline constexpr BriskWord FlagNoIcon = 0x10;   // the window manager draws no icon of its own
inline constexpr BriskWord FlagStickyIcon = 0x80;
inline constexpr BriskWord FlagClickToFocus = 0x400;
inline constexpr BriskWord FlagSloppyFocus = 0x800;
inline constexpr BriskWord FlagIconified = 0x10000;
inline constexpr BriskWord FlagTransient = 0x20000;

// Module globals (defined by the library, set by the module's main).
extern char* MyName;   // base name of argv[0], from safemalloc
extern int fd[2];      // [0] to the window manager (argv[1]), [1] from it (argv[2])
extern int x_fd;       // the X connection's descriptor
extern int fd_width;   // first argument of select(), from GetFdWidth
extern Display* dpy;   // the module's display, for GetColor
extern Window Root;    // its root window, for GetColor

// Provided by each module. DeadPipe must not return.
[[noreturn]] void DeadPipe(int nonsense);
void process_message(unsigned long type, BriskWord* body);

// Reads one packet from `fd` (the read descriptor). `header` receives the four header words,
// `*body` a new block (free() it) of length - 4 words followed by at least four zero bytes, so a
// text from TEXT_WORD is always terminated, and never shorter than a configure packet's body
// and its terminator: fixed word places of a shorter packet read as zeros. Returns the header
// bytes read (16); calls DeadPipe on end of file, a read error, a bad start marker or an
// impossible length.
int ReadBriskPacket(int fd, BriskWord* header, BriskWord** body);

// Writes one command frame; a null text sends nothing.
void SendText(int* fd, const char* message, unsigned long window);

// Sends "SET_MASK %lu\n" with window 0.
void SetMessageMask(int* fd, unsigned long mask);

// Stores the next configuration line (leading blanks skipped) or null at the end. The first call
// of the process asks for the lines; the line lives until the next call.
void GetConfigLine(int* fd, char** line);

// Waits for an X event or a packet; packets go to process_message. 1 when `event` was filled.
int My_XNextEvent(Display* display, XEvent* event);

// Sets MyName from argv[0]: the text after its last '/'.
void SetMyNameFromPath(const char* argv0);
