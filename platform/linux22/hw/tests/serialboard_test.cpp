// The serial-board model on its own, driven as a host would through its ports and window:
// family registers, paging, the signature, booting, the request interface, the line and
// the null-modem cable.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "linux22/host.h"
#include "linux22/io.h"
#include "linux22/pci.h"
#include "linux22hw/serialboard.h"

namespace host = linux22::host;
using linux22hw::SerialBoard;
using linux22hw::SerialBoardConfig;

namespace {

// The firmware's header. The tests read the device count at +0x52, the map at +0x54, the bitmaps
// at +0x58 and +0x5C, and the attention byte at +0x60.
constexpr uint32_t kHdr = 0x300;

// A minimal host: the window mapped, and page-by-page access to board memory.
class Host {
  public:
    Host(SerialBoard& b, uint32_t io) : board(b), io(io) {
        base = static_cast<volatile uint8_t*>(ioremap(b.config().mem_address, b.memory_size()));
    }
    ~Host() { iounmap(const_cast<uint8_t*>(base)); }
    // Selects the page that holds the offset and returns its place in the window: with 4K pages,
    // 0x5123 is page 5, offset 0x123. The pointer is good only until another page is selected, so
    // r() and wr() call this for each access. Opening the window is left to the test.
    volatile uint8_t* at(uint32_t off) {
        uint32_t page = off / board.window_size();
        if (board.config().type == 23) outb(static_cast<uint8_t>(page), io + 3);
        if (board.config().type == 29) outb(static_cast<uint8_t>(page << 1), io + 1);
        return base + off % board.window_size();
    }
    uint32_t r(uint32_t off, int w) {
        volatile uint8_t* p = at(off);
        return w == 1 ? readb(p) : w == 2 ? readw(p) : readl(p);
    }
    void wr(uint32_t off, uint32_t v, int w) {
        volatile uint8_t* p = at(off);
        if (w == 1) writeb(static_cast<uint8_t>(v), p);
        if (w == 2) writew(static_cast<uint16_t>(v), p);
        if (w == 4) writel(v, p);
    }
    // The model checks no more than the magic bytes, so they stand in for a whole image; the write
    // to port 0 then starts it.
    void boot() {
        for (size_t i = 0; i < sizeof linux22hw::brv::kImageMagic; ++i)
            wr(linux22hw::brv::kImageOffset + static_cast<uint32_t>(i),
               static_cast<uint8_t>(linux22hw::brv::kImageMagic[i]), 1);
        outb(1, io);
    }
    // Device d's control block, and raising its host-to-board bit.
    uint32_t cb(int d) { return r(r(kHdr + 0x54, 4) + 6 * static_cast<uint32_t>(d) + 2, 4); }
    void raise(int d) {
        uint32_t bm = r(kHdr + 0x5C, 4) + static_cast<uint32_t>(d / 8);
        // The bit is added to what is there, so requests raised for other devices stay raised.
        wr(bm, r(bm, 1) | (1u << (d % 8)), 1);
    }
    // Arguments go in first and the status is zeroed before the code is written, because the
    // firmware takes a code only when the status is zero. The run at the end gives it time to
    // answer, so callers can check at once.
    void command(int d, uint32_t code, const void* arg = nullptr, int n = 0) {
        uint32_t c = cb(d);
        for (int i = 0; i < n; ++i)
            wr(c + 0x12 + static_cast<uint32_t>(i), static_cast<const uint8_t*>(arg)[i], 1);
        wr(c + 0x0E, 0, 4);
        wr(c + 0x0A, code, 4);
        raise(d);
        host::run_for_us(1000);
    }
    // Opens the port and then asks for notifications: events 0x8000, 0x0100, 0x0004 and 0x0002,
    // and signal flag 2. Without that second step the firmware would filter out every event. The
    // answers are left untaken in the block.
    void open(int d) {
        wr(cb(d) + 0x02, 0, 4);
        wr(cb(d), 1, 1);
        raise(d);
        host::run_for_us(1000);
        uint32_t mask[4] = {0, 0x8106, 2, 0};
        command(d, 0x610E, mask, 16);
    }
    SerialBoard& board;
    uint32_t io;
    volatile uint8_t* base = nullptr;
};

class Model : public ::testing::Test {
  protected:
    void SetUp() override { host::reset(); }
    // Keeps the default type, which opens its window with 0x20 in register 1 and pages in 4K steps
    // through register 3.
    static SerialBoardConfig Lattice(uint32_t io, uint32_t mem) {
        SerialBoardConfig c;
        c.io_base = io;
        c.mem_address = mem;
        return c;
    }
};

TEST_F(Model, WindowsOpenAndPageAsEachFamilyDoes) {
    SerialBoard b(Lattice(0x2A0, 0xD0000));
    Host h(b, 0x2A0);
    EXPECT_EQ(readl(h.base + 0x200), 0xFFFFFFFFu); // window closed
    outb(0x20, 0x2A1);
    EXPECT_EQ(readl(h.base + 0x200), 0x2158544Cu); // "LTX!"
    b.poke(0x5123, 0xAB, 1);
    // Page 5 of 4K starts at 0x5000, so board offset 0x5123 shows at 0x123.
    outb(5, 0x2A3);
    EXPECT_EQ(readb(h.base + 0x123), 0xAB);
    writeb(0xCD, h.base + 0x124);
    EXPECT_EQ(b.peek(0x5124, 1), 0xCDu);
    outb(0, 0x2A1);
    writeb(0xEE, h.base + 0x124);
    EXPECT_EQ(b.peek(0x5124, 1), 0xCDu); // writes to a closed window are lost

    SerialBoardConfig c;
    c.type = 2;
    c.io_base = 0x300;
    c.mem_address = 0xE0000;
    c.panels.clear();
    c.port_mask = 0xFF00;
    SerialBoard corvid(c);
    Host hc(corvid, 0x300);
    EXPECT_EQ(readw(hc.base + 0x200), 0xF2A7); // always open
    EXPECT_EQ(readw(hc.base + 0x20E), 0xFF00);
    // With a 16K window, 0x7FFF is the last byte of page 1 and shows at 0x3FFF.
    corvid.poke(0x7FFF, 0x42, 1);
    outb(1, 0x301);
    EXPECT_EQ(readb(hc.base + 0x3FFF), 0x42);
}

TEST_F(Model, BootNeedsAnImageAndResetStopsTheFirmware) {
    SerialBoard b(Lattice(0x2A0, 0xD0000));
    Host h(b, 0x2A0);
    outb(0x20, 0x2A1);
    // The window is open but no image is loaded, so the attention write must do nothing.
    outb(1, 0x2A0);
    EXPECT_FALSE(b.running());
    h.boot();
    ASSERT_TRUE(b.running());
    // Sixteen ports and the control device.
    EXPECT_EQ(h.r(kHdr + 0x52, 2), 17u);
    EXPECT_EQ(h.r(h.r(kHdr + 0x54, 4), 2), 1u);     // the control device
    EXPECT_EQ(h.r(h.r(kHdr + 0x54, 4) + 6, 2), 0x20u); // a serial port
    uint32_t c = h.cb(1);
    EXPECT_EQ(h.r(c + 0xAA, 2), 1024u);
    EXPECT_EQ(h.r(c + 0xA6, 4) % 1024, 0u);
    outb(1, 0x2A1); // reset pulse
    EXPECT_FALSE(b.running());
    // The reset value 1 also cleared the enable bit, so the window has to be opened again before
    // the cleared header and the rewritten signature can be read.
    outb(0x20, 0x2A1);
    EXPECT_EQ(h.r(kHdr + 0x52, 2), 0u);
    EXPECT_EQ(h.r(0x200, 4), 0x2158544Cu);
}

// Follows one port's requests from the open to the board withdrawing its bit, then covers commands
// that fail or are held back.
TEST_F(Model, RequestsAreAnsweredAndFlaggedToTheHost) {
    SerialBoard b(Lattice(0x2A0, 0xD0000));
    Host h(b, 0x2A0);
    outb(0x20, 0x2A1);
    h.boot();
    // Device 3 is port 2, as device 0 is the control device.
    h.open(3);
    EXPECT_TRUE(b.port(2).open);
    uint32_t c = h.cb(3);
    EXPECT_EQ(h.r(c + 0x00, 1), 0u);
    EXPECT_EQ(h.r(c + 0x02, 4), 1u);
    EXPECT_EQ(h.r(kHdr + 0x60, 1), 1u);
    uint32_t b2h = h.r(kHdr + 0x58, 4);
    EXPECT_EQ(h.r(b2h, 1) & (1 << 3), 1 << 3);
    EXPECT_EQ(h.r(c + 0x0A, 4), 0u);
    // This status comes from the notification command that Host::open() sends after the open
    // itself.
    EXPECT_EQ(h.r(c + 0x0E, 4), 1u);

    // Once the host has taken the answers and dropped its bit, the board drops its own.
    h.wr(c + 0x02, 0, 4);
    h.wr(c + 0x0E, 0, 4);
    uint32_t h2b = h.r(kHdr + 0x5C, 4);
    h.wr(h2b, 0, 1);
    host::run_for_us(1000);
    EXPECT_EQ(h.r(b2h, 1), 0u);
    EXPECT_EQ(h.r(kHdr + 0x60, 1), 0u);

    h.command(3, 0x7777);
    EXPECT_EQ(h.r(c + 0x0E, 4), 2u); // an unknown command fails
    // The command is a valid one, so a status of 2 can come only from the planted failure.
    b.fail_next_command(0x6114);
    h.command(3, 0x6114);
    EXPECT_EQ(h.r(c + 0x0E, 4), 2u);
    b.hold_commands(true);
    h.command(3, 0x6114);
    // While held, the code stays in place unanswered; releasing the hold is enough to have it run,
    // with no further write from the host.
    EXPECT_EQ(h.r(c + 0x0A, 4), 0x6114u);
    b.hold_commands(false);
    host::run_for_us(1000);
    EXPECT_EQ(h.r(c + 0x0E, 4), 1u);
}

TEST_F(Model, TheCableCarriesDataSignalsAndBreaksAtLineSpeed) {
    SerialBoard b(Lattice(0x2A0, 0xD0000));
    // Both ends are on one board, so a single host can watch sender and receiver. The cable is
    // connected before the boot and has to survive it.
    linux22hw::connect_null_modem(b, 0, b, 1);
    Host h(b, 0x2A0);
    outb(0x20, 0x2A1);
    h.boot();
    h.open(1);
    h.open(2);
    // Mask and values are both DTR and RTS, raised together.
    uint32_t sigs[3] = {0, 0x05, 0x05};
    h.command(1, 0x6109, sigs, 12);
    EXPECT_EQ(b.port(0).out_signals, 0x05);
    uint32_t c2 = h.cb(2);
    EXPECT_EQ(h.r(c2 + 0x92, 2), 1u);
    EXPECT_EQ(h.r(c2 + 0x9C, 4), 2u);
    EXPECT_EQ(h.r(c2 + 0xA0, 4), 0x1Au); // DCD, CTS, DSR
    // Taking the notification here means the later ones start a new set of events and are not
    // added to this one.
    h.wr(c2 + 0x92, 0, 2);

    uint32_t c1 = h.cb(1);
    uint32_t tx = h.r(c1 + 0xB2, 4);
    for (int i = 0; i < 20; ++i)
        h.wr(tx + static_cast<uint32_t>(i), static_cast<uint32_t>('a' + i), 1);
    h.wr(c1 + 0xB8, 20, 2);
    h.raise(1);
    host::run_for_us(5500); // 9600 baud: about a character a millisecond
    // 5.5 milliseconds allow about five characters; the bounds leave room for the service delay
    // and for where the ticks fall.
    uint32_t sent = static_cast<uint32_t>(b.port(0).line_out.size());
    EXPECT_GE(sent, 3u);
    EXPECT_LE(sent, 7u);
    host::run_for_us(30000);
    EXPECT_EQ(b.port(0).line_out, "abcdefghijklmnopqrst");
    EXPECT_EQ(h.r(c1 + 0xBA, 2), 20u);
    EXPECT_EQ(h.r(c1 + 0x98, 4) & 0x0002, 0x0002u); // transmit empty
    EXPECT_EQ(h.r(c2 + 0xAC, 2), 20u);                // arrived at the far end
    EXPECT_EQ(h.r(c2 + 0x98, 4) & 0x0100, 0x0100u);
    uint32_t rx = h.r(c2 + 0xA6, 4);
    EXPECT_EQ(h.r(rx + 19, 1), static_cast<uint32_t>('t'));

    // A duration of -1 is what starts a break. The far end's earlier notification was not taken,
    // so the break's event is added to it.
    int32_t on = -1;
    h.command(1, 0x6102, &on, 4);
    EXPECT_EQ(b.port(1).breaks_received, 1u);
    EXPECT_EQ(h.r(c2 + 0x98, 4) & 0x8000, 0x8000u);

    h.command(2, 0x6111);
    // The counters come back where the arguments were, hence the 0x12 in front of each field's
    // offset.
    EXPECT_EQ(h.r(c2 + 0x12 + 8, 4), 20u);   // received
    EXPECT_EQ(h.r(c2 + 0x12 + 100, 4), 1u);  // breaks
    EXPECT_EQ(h.r(c2 + 0x12 + 112, 4), 2u);  // UART type
}

// Board memory is the host's to write: rings it spoils lose data, never the model's memory.
TEST_F(Model, RingsSpoiledByTheHostLoseDataWithoutHarm) {
    // Each case breaks another condition of a usable ring: a size of zero, a 1024-byte ring
    // starting 16 bytes before the end of 128K, and an index of 5000 in a ring of 1024.
    struct Case {
        const char* what;
        uint32_t field, value;
        int width;
    } cases[] = {
        {"receive ring of size 0", 0xAA, 0, 2},
        {"receive ring past board memory", 0xA6, 0x1FFF0, 4},
        {"receive head beyond its ring", 0xAC, 5000, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        host::reset();
        SerialBoard b(Lattice(0x2A0, 0xD0000));
        linux22hw::connect_null_modem(b, 0, b, 1);
        Host h(b, 0x2A0);
        outb(0x20, 0x2A1);
        h.boot();
        h.open(1);
        h.open(2);
        // The spoiling comes after the opens, so the port is open and the loss can only be due to
        // the ring.
        h.wr(h.cb(2) + k.field, k.value, k.width);
        b.receive(1, "lost");
        EXPECT_EQ(b.port(1).lost_chars, 4u);

        // The same spoiled ring on the sending side sends nothing.
        uint32_t c1 = h.cb(1);
        // The transmit fields lie 0x0C past their receive counterparts: 0xA6 becomes 0xB2, 0xAA
        // becomes 0xB6 and 0xAC becomes 0xB8.
        h.wr(c1 + k.field + 0x0C, k.value, k.width);
        // The head must differ from the tail, or the port would stay silent simply for having
        // nothing to send.
        h.wr(c1 + 0xB8, k.field == 0xAC ? 5001 : 8, 2);
        h.raise(1);
        host::run_for_us(20000);
        EXPECT_EQ(b.port(0).line_out, "");
    }
}

TEST_F(Model, PciBoardsShowTheirAddressesAndEisaBoardsTheirIdentifier) {
    SerialBoardConfig c = Lattice(0xE000, 0xFC000000);
    c.type = 29;
    c.pci = true;
    SerialBoard b(c);
    pci_dev* d = pci_find_device(linux22hw::brv::kPciVendor, linux22hw::brv::kPciDevice, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->base_address[2], 0xFC000000u);
    EXPECT_EQ(d->base_address[3], 0xE001u);

    SerialBoardConfig e = Lattice(0x4000, 0xC0000);
    e.type = 24;
    e.eisa = true;
    SerialBoard eb(e);
    EXPECT_EQ(inb(0xC80), 0xFF); // no bus yet
    {
        // The bus answers at 0xC80 for as long as this object lives, so the same port is tried
        // without it and with it.
        linux22hw::EisaBus bus;
        EXPECT_NE(inb(0xC80), 0xFF);
    }
    // The board's own identifier sits at its slot base plus 0xC80 and does not depend on the bus
    // object, which is gone by now.
    EXPECT_EQ(inb(0x4C80) | (inb(0x4C81) << 8), linux22hw::brv::kEisaId);
    EXPECT_EQ(inb(0x4C82), 4);
    outb(1, 0x4C84);
    EXPECT_EQ(inb(0x4C84), 1);
}

} // namespace
