// The serial-board model: family registers, the paged window, power-on signature, and the
// firmware serving the shared-memory interface, with null-modem cables between ports.
#include "linux22hw/serialboard.h"

#include <algorithm>
#include <cstring>

#include "linux22/pci.h"

namespace linux22hw {

namespace host = linux22::host;

namespace {

// These types claim four I/O ports where the rest claim sixteen, and they carry the panel-byte
// signature from which boot() counts ports. The other types carry a port mask instead.
bool lattice(int type) {
    return type == 23 || type == 24 || type == 25 || type == 29;
}
// For these types register 2 is the control register: bit 0 opens the window and bit 2 resets the
// board. Types 7 and 24 work the same way but are tested beside this group, since they also page.
bool tessel(int type) {
    return type == 3 || type == 4 || type == 9 || type == 10 || type == 11;
}

uint32_t memory_of(int type) {
    if (type == 29) return 256 * 1024;
    if (type == 7 || type == 23 || type == 24 || type == 25) return 128 * 1024;
    return 64 * 1024;
}
// Memory divided by window gives the number of pages, and page() must be able to select them all:
// type 23 has 128K behind 4K, so 32 pages and five bits; type 29 has 256K behind 64K, so four
// pages and two bits.
uint32_t window_of(int type) {
    if (type == 2 || type == 5 || type == 6) return 16 * 1024;
    if (type == 23 || type == 25) return 4 * 1024;
    return 64 * 1024;
}

// Control block layout.
constexpr uint32_t kOpen = 0x00, kClose = 0x01, kOpenArg = 0x02, kCloseArg = 0x06;
// A request is a non-zero code with a zero status. execute() answers by writing the status and
// clearing the code, and reads and writes its parameters in place from kArg on.
constexpr uint32_t kCode = 0x0A, kStatus = 0x0E, kArg = 0x12;
constexpr uint32_t kPending = 0x92, kEvents = 0x98, kSigFlags = 0x9C, kSigValues = 0xA0;
// The producer moves a ring's head and the consumer its tail, so here the board writes the head
// and the host the tail; in the transmit ring below it is the other way round.
constexpr uint32_t kRxRing = 0xA6, kRxSize = 0xAA, kRxHead = 0xAC, kRxTail = 0xAE;
constexpr uint32_t kTxRing = 0xB2, kTxSize = 0xB6, kTxHead = 0xB8, kTxTail = 0xBA;

// The map holds six-byte entries, a 16-bit kind and a 32-bit block offset. Each bitmap has one bit
// per device, and the 0x20 bytes between the two give room for 256 devices.
constexpr uint32_t kMap = 0x380, kBoardToHost = 0x580, kHostToBoard = 0x5A0;
constexpr uint32_t kControlDevice = 0x1F00, kBlocks = 0x2000, kBlockSize = 0x100;

constexpr uint8_t kDtr = 0x01, kDcd = 0x02, kRts = 0x04, kCts = 0x08, kDsr = 0x10;

} // namespace

// The slot's ID and control ports at slot base + 0xC80.
struct SerialBoard::EisaIds : host::Ports {
    explicit EisaIds(SerialBoard* b) : board(b) {}
    uint8_t port_read(uint32_t off) override {
        switch (off) {
        case 0: return brv::kEisaId & 0xFF;
        case 1: return brv::kEisaId >> 8;
        case 2: return board->cfg_.type == 24 ? 4 : board->cfg_.type == 7 ? 1 : 0;
        case 4: return board->slot_enable_;
        default: return 0xFF;
        }
    }
    void port_write(uint32_t off, uint8_t v) override {
        // Logged with the 0xC80 added, so that these writes stand apart from writes to the board's
        // low registers in the same list.
        board->writes_.push_back({0xC80 + off, v});
        if (off == 4) board->slot_enable_ = v;
    }
    SerialBoard* board;
};

// Memory is sized and signed before anything is mapped, so the first access from the bus already
// finds a board in its power-on state.
SerialBoard::SerialBoard(SerialBoardConfig config) : cfg_(std::move(config)) {
    mem_.assign(memory_of(cfg_.type), 0);
    window_ = window_of(cfg_.type);
    power_on();
    host::map_memory(cfg_.mem_address, window_, this);
    host::map_ports(cfg_.io_base, lattice(cfg_.type) ? 4 : 16, this);
    if (cfg_.eisa) {
        eisa_ = std::make_unique<EisaIds>(this);
        host::map_ports(cfg_.io_base + 0xC80, 8, eisa_.get());
    }
    if (cfg_.pci) {
        uint8_t c[256] = {};
        memcpy(c + 0, &brv::kPciVendor, 2);
        memcpy(c + 2, &brv::kPciDevice, 2);
        // Bit 0 set in a PCI base address register marks it as I/O space, so ports at 0xE000 show
        // as 0xE001.
        uint32_t bar2 = cfg_.mem_address, bar3 = cfg_.io_base | 1;
        memcpy(c + 0x18, &bar2, 4);
        memcpy(c + 0x1C, &bar3, 4);
        pci_ = host::add_pci_device(cfg_.pci_bus, cfg_.pci_devfn, c, this);
    }
}

SerialBoard::~SerialBoard() {
    // Both events capture this board, so they must not outlive it.
    if (service_event_) host::cancel_event(service_event_);
    if (pump_event_) host::cancel_event(pump_event_);
    // A cabled board holds a plain pointer back to this one, and its next pump() would deliver
    // into freed memory if the link were left. A board cabled to itself needs no such cutting.
    for (auto& [peer, pp] : peers_)
        if (peer && peer != this)
            for (auto& back : peer->peers_)
                if (back.first == this) back = {nullptr, -1};
    host::unmap_memory(this);
    host::unmap_ports(this);
    if (eisa_) host::unmap_ports(eisa_.get());
    if (pci_) host::remove_pci_device(pci_);
}

// Values are little-endian whatever the machine running the model. Bytes past the end of memory
// read as zero, and poke() drops them, so a bad offset from the host does no damage.
uint32_t SerialBoard::peek(uint32_t off, int width) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        if (off + i < mem_.size()) v |= static_cast<uint32_t>(mem_[off + i]) << (8 * i);
    return v;
}
void SerialBoard::poke(uint32_t off, uint32_t v, int width) {
    for (int i = 0; i < width; ++i)
        if (off + i < mem_.size()) mem_[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only 0x200 to 0x5FF is cleared, which takes in the map and both bitmaps; other memory and the
// registers keep their contents. The event ids must go back to zero, or the schedulers would take
// a cancelled event for a pending one and do nothing after the next boot.
void SerialBoard::power_on() {
    running_ = false;
    if (service_event_) host::cancel_event(service_event_);
    if (pump_event_) host::cancel_event(pump_event_);
    service_event_ = pump_event_ = 0;
    std::fill(mem_.begin() + 0x200, mem_.begin() + 0x600, 0);
    if (!cfg_.signature) return;
    if (lattice(cfg_.type)) {
        memcpy(&mem_[0x200], "LTX!", 4);
        for (size_t i = 0; i < cfg_.panels.size() && i < 8; ++i)
            mem_[0x208 + i] = cfg_.panels[i];
    } else {
        const uint16_t words[4] = {0xF2A7, 0xA149, 0x6352, 0xF121};
        for (int i = 0; i < 4; ++i)
            poke(0x200 + 2 * i, words[i], 2);
        poke(0x20E, cfg_.port_mask, 2);
        poke(0x21A, cfg_.ports32, 2);
    }
}

// Types not named here, such as 2 and 29, have no enable bit and answer at all times.
bool SerialBoard::window_open() const {
    int t = cfg_.type;
    if (tessel(t) || t == 7 || t == 24) return regs_[2] & 1;
    if (t == 23) return regs_[1] & 0x20;
    if (t == 25) return regs_[1] & 0x80;
    return true;
}

// Type 25 keeps its page in the same register as its enable bit, so 0x83 opens the window on page
// 3. Type 29 has its page one bit up, so 4 selects page 2.
uint32_t SerialBoard::page() const {
    switch (cfg_.type) {
    case 2:
    case 5:
    case 6: return regs_[1] & 3;
    case 7:
    case 24: return (regs_[2] & 0x40) ? 1 : 0;
    case 23: return regs_[3] & 0x1F;
    case 25: return regs_[1] & 0x1F;
    case 29: return (regs_[1] >> 1) & 3;
    default: return 0;
    }
}

uint32_t SerialBoard::mmio_read(uint32_t offset, int width) {
    if (!window_open()) return 0xFFFFFFFF;
    return peek(page() * window_ + offset, width);
}

void SerialBoard::mmio_write(uint32_t offset, uint32_t value, int width) {
    if (!window_open()) return;
    poke(page() * window_ + offset, value, width);
    // The host has no separate doorbell for requests: it sets bits in board memory, so any write
    // through the window may be one and has to wake the firmware.
    if (running_) schedule_service();
}

uint8_t SerialBoard::port_read(uint32_t offset) {
    return offset < regs_.size() ? regs_[offset] : 0xFF;
}

void SerialBoard::port_write(uint32_t offset, uint8_t v) {
    writes_.push_back({offset, v});
    if (offset >= regs_.size()) return;
    // The value is stored even when it triggers a reset. On type 23, writing 1 to register 1
    // therefore also closes the window, and the host must write 0x20 to see memory again.
    regs_[offset] = v;
    int t = cfg_.type;
    bool reset = false;
    if (t == 1 && offset == 0 && v == 0) reset = true;
    if ((t == 2 || t == 5 || t == 6) && offset == 1 && (v & 4)) reset = true;
    if ((tessel(t) || t == 7 || t == 24) && offset == 2 && (v & 4)) reset = true;
    // The whole value must be 1 here. Type 29 shifts its page left by one, so selecting a page
    // gives an even number and cannot reset the board by accident.
    if ((t == 23 || t == 29) && offset == 1 && v == 1) reset = true;
    if (t == 25 && offset == 1 && v == 0x20) reset = true;
    if (reset) {
        power_on();
        for (auto& p : ports_)
            p.open = false;
        return;
    }
    // The host's attention line boots a loaded image.
    if (offset == 0 && v == 1 && !running_ &&
        memcmp(&mem_[brv::kImageOffset], brv::kImageMagic, sizeof brv::kImageMagic) == 0)
        boot();
}

// Works out the port count, lays out control blocks and rings to fit the memory, and publishes
// them through the header and map. Everything is rebuilt, so port state and counters from an
// earlier run are lost, but cables are kept.
void SerialBoard::boot() {
    int have = cfg_.ports;
    if (have < 0) {
        have = 0;
        if (lattice(cfg_.type)) {
            // Each panel byte must carry its own slot number in its low three bits, or the scan
            // ends. Bit 5 means sixteen ports, which take two slots unless bit 6 is set. Bytes
            // 0x20, 0 and 0x02 give 16 ports at slot 0 and 8 at slot 2, so 24.
            for (int i = 0, slot = 0; i < 4 && slot < 8; ++i) {
                uint8_t b = cfg_.panels.size() > static_cast<size_t>(slot) ? cfg_.panels[slot] : 0;
                if ((b & 7) != slot) break;
                have += (b & 0x20) ? 16 : 8;
                slot += ((b & 0x20) && !(b & 0x40)) ? 2 : 1;
            }
        } else if (cfg_.ports32) {
            have = 32;
        } else {
            // Ports are counted from bit 15 down to the first clear bit, so 0xFF00 gives 8.
            for (int b = 15; b >= 0 && (cfg_.port_mask >> b) & 1; --b)
                ++have;
        }
    }
    // Device 0 is the control device, so device d serves port d - 1 throughout.
    devices_ = cfg_.device_count >= 0 ? cfg_.device_count : have + 1;
    nports_ = std::max(devices_ - 1, 0);
    ports_.assign(static_cast<size_t>(nports_), BoardPort{});
    // The list may grow but does not shrink, so a cable connected before boot stays in place.
    peers_.resize(static_cast<size_t>(std::max<int>(nports_, static_cast<int>(peers_.size()))),
                  {nullptr, -1});
    cbs_.assign(static_cast<size_t>(nports_), 0);

    // Each ring lies on a multiple of its own size, so no ring straddles a window page.
    uint32_t rx = cfg_.rx_ring, tx = cfg_.tx_ring;
    auto up = [](uint32_t v, uint32_t to) { return (v + to - 1) / to * to; };
    uint32_t n = static_cast<uint32_t>(nports_);
    uint32_t rxbase = 0, txbase = 0;
    // Both ring sizes are halved until everything fits. With 32 ports in 64K the blocks end at
    // 16K; 1024-byte rings would need 32K each way and end at 80K, while 512-byte rings end at
    // 48K.
    for (;;) {
        rxbase = up(kBlocks + n * kBlockSize, rx);
        txbase = up(rxbase + n * rx, tx);
        if (txbase + n * tx <= mem_.size() || rx <= 16) break;
        rx /= 2;
        tx /= 2;
    }
    poke(brv::kHeader + 0x52, static_cast<uint32_t>(devices_), 2);
    poke(brv::kHeader + 0x54, cfg_.corrupt_map ? 0xFFFFFF00u : kMap, 4);
    poke(brv::kHeader + 0x58, kBoardToHost, 4);
    poke(brv::kHeader + 0x5C, kHostToBoard, 4);
    poke(brv::kHeader + 0x60, 0, 1);
    poke(kMap, cfg_.no_control_device ? 0 : 1, 2);
    poke(kMap + 2, kControlDevice, 4);
    for (int p = 0; p < nports_; ++p) {
        uint32_t block = kBlocks + static_cast<uint32_t>(p) * kBlockSize;
        cbs_[static_cast<size_t>(p)] = block;
        uint32_t entry = kMap + 6 * static_cast<uint32_t>(p + 1);
        // Entries must not run into the bitmap behind the map. The 512 bytes hold 85 of them, the
        // control device included; a port beyond that gets a block but no entry.
        if (entry + 6 <= kBoardToHost) {
            poke(entry, p + 1 == cfg_.odd_entry ? 0x40 : 0x20, 2);
            poke(entry + 2, block, 4);
        }
        // Clearing the block sets heads and tails equal, which means empty, so the ring bytes
        // themselves need no clearing.
        memset(&mem_[block], 0, kBlockSize);
        poke(block + kRxRing, rxbase + static_cast<uint32_t>(p) * rx, 4);
        poke(block + kRxSize, rx, 2);
        poke(block + kTxRing, txbase + static_cast<uint32_t>(p) * tx, 4);
        poke(block + kTxSize, tx, 2);
    }
    running_ = true;
}

bool SerialBoard::bit(uint32_t bitmap, int d) const {
    return (peek(bitmap + static_cast<uint32_t>(d / 8), 1) >> (d % 8)) & 1;
}
// Setting a bit also raises the header's attention byte. Clearing one leaves that byte alone,
// because other devices may still need it; service() works it out afresh.
void SerialBoard::mark_bit(uint32_t bitmap, int d, bool on) {
    uint32_t at = bitmap + static_cast<uint32_t>(d / 8);
    uint8_t v = static_cast<uint8_t>(peek(at, 1));
    v = on ? (v | (1 << (d % 8))) : (v & ~(1 << (d % 8)));
    poke(at, v, 1);
    if (on) poke(brv::kHeader + 0x60, 1, 1);
}

void SerialBoard::schedule_service() {
    // A request takes the host many writes, and they share one service pass, run answer_us after
    // the first.
    if (service_event_) return;
    service_event_ = host::schedule_event(cfg_.answer_us, [this] {
        service_event_ = 0;
        service();
    });
}

// The first pass answers the devices whose host bit is set; the second withdraws the board's own
// bits. The host's bits are left for the host to clear.
void SerialBoard::service() {
    if (!running_ || cfg_.firmware == Firmware::Silent) return;
    for (int d = 1; d < devices_; ++d) {
        int p = d - 1;
        if (p >= nports_ || !bit(kHostToBoard, d)) continue;
        uint32_t c = cb(p);
        BoardPort& port = ports_[static_cast<size_t>(p)];
        // The argument is saved before the answer goes into the same field. A zero request byte
        // with a non-zero argument field then tells the host that the open is done.
        if (peek(c + kOpen, 1) == 1) {
            port.opens.push_back(peek(c + kOpenArg, 4));
            port.open = true;
            poke(c + kOpenArg, 1, 4);
            poke(c + kOpen, 0, 1);
            mark_bit(kBoardToHost, d, true);
        }
        if (peek(c + kClose, 1) == 1) {
            port.closes.push_back(peek(c + kCloseArg, 4));
            port.open = false;
            poke(c + kCloseArg, 1, 4);
            poke(c + kClose, 0, 1);
            mark_bit(kBoardToHost, d, true);
        }
        // A new code waits until the host has zeroed the last status, so no answer is overwritten
        // unread.
        if (peek(c + kCode, 4) != 0 && peek(c + kStatus, 4) == 0 && !hold_) execute(p);
        if (peek(c + kTxHead, 2) != peek(c + kTxTail, 2)) schedule_pump();
    }
    // What the host has taken and gone idle on needs no more of its attention.
    bool any = false;
    for (int d = 1; d < devices_; ++d) {
        int p = d - 1;
        if (!bit(kBoardToHost, d)) continue;
        bool outstanding = true;
        if (p < nports_) {
            uint32_t c = cb(p);
            // The host still has something to take if a request or its answer stands, a status is
            // unread, a notification is pending or received bytes are waiting.
            outstanding = peek(c + kOpen, 1) || peek(c + kClose, 1) || peek(c + kOpenArg, 4) ||
                          peek(c + kCloseArg, 4) ||
                          (peek(c + kCode, 4) == 0 && peek(c + kStatus, 4) != 0) ||
                          peek(c + kPending, 2) || peek(c + kRxHead, 2) != peek(c + kRxTail, 2);
        }
        if (!outstanding && !bit(kHostToBoard, d))
            mark_bit(kBoardToHost, d, false);
        else
            any = true;
    }
    poke(brv::kHeader + 0x60, any ? 1 : 0, 1);
}

// The cable crosses the signals: the peer's DTR arrives as DCD and DSR, its RTS as CTS. A peer
// with both raised (0x05) adds 0x1A here. A peer that is not running adds nothing.
uint8_t SerialBoard::signal_set(int p) const {
    const BoardPort& port = ports_[static_cast<size_t>(p)];
    uint8_t s = (port.out_signals & (kDtr | kRts)) | port.line_signals;
    auto [peer, pp] = peers_.size() > static_cast<size_t>(p) ? peers_[static_cast<size_t>(p)]
                                                             : std::pair<SerialBoard*, int>{};
    if (peer && peer->running_ && pp < peer->nports_) {
        uint8_t o = peer->ports_[static_cast<size_t>(pp)].out_signals;
        if (o & kDtr) s |= kDcd | kDsr;
        if (o & kRts) s |= kCts;
    }
    return s;
}

void SerialBoard::notify(int p, uint32_t events, uint32_t signals) {
    BoardPort& port = ports_[static_cast<size_t>(p)];
    events &= port.notify_events;
    signals &= port.notify_signals;
    if ((!events && !signals) || !port.open || !running_) return;
    uint32_t c = cb(p);
    // While the host has not cleared the pending word, new events are added to the old ones; once
    // it has, they start afresh. The signal values are the current ones either way.
    if (peek(c + kPending, 2)) {
        events |= peek(c + kEvents, 4);
        signals |= peek(c + kSigFlags, 4);
    }
    poke(c + kEvents, events, 4);
    poke(c + kSigFlags, signals, 4);
    poke(c + kSigValues, signal_set(p), 4);
    poke(c + kPending, 1, 2);
    mark_bit(kBoardToHost, p + 1, true);
}

void SerialBoard::signals_changed(int p) {
    auto [peer, pp] = peers_[static_cast<size_t>(p)];
    if (!peer || !peer->running_ || pp >= peer->nports_) return;
    ++peer->ports_[static_cast<size_t>(pp)].signal_changes;
    // The peer hears of the change under the same flag, 0x0002, whichever signal moved.
    peer->notify(pp, 0, 0x0002);
}

void SerialBoard::execute(int p) {
    BoardPort& port = ports_[static_cast<size_t>(p)];
    uint32_t c = cb(p);
    uint32_t code = peek(c + kCode, 4);
    uint32_t arg = c + kArg;
    uint32_t result = 1;
    port.commands.push_back(code);
    // A planted failure works once, and turning the code into 0 makes sure the command has no
    // effect besides the failed status.
    if (code == fail_code_) {
        fail_code_ = 0;
        result = 2;
        code = 0;
    }
    // Either ring is emptied by moving the index the board itself owns: the transmit tail jumps to
    // the head, the receive head falls back to the tail.
    auto flush = [&](bool tx, bool rxf) {
        if (tx) poke(c + kTxTail, peek(c + kTxHead, 2), 2);
        if (rxf) poke(c + kRxHead, peek(c + kRxTail, 2), 2);
    };
    switch (code) {
    case 0: break;
    case 0x6101: flush(peek(arg, 4) & 2, peek(arg, 4) & 1); break;
    case 0x6102:
        if (static_cast<int32_t>(peek(arg, 4)) == -1) {
            ++port.breaks_sent;
            auto [peer, pp] = peers_[static_cast<size_t>(p)];
            if (peer && peer->running_ && pp < peer->nports_) {
                ++peer->ports_[static_cast<size_t>(pp)].breaks_received;
                peer->notify(pp, 0x8000, 0);
            }
        }
        break;
    case 0x6104:
        for (size_t i = 0; i < port.config.size(); ++i)
            port.config[i] = static_cast<uint8_t>(peek(arg + static_cast<uint32_t>(i), 1));
        // A baud rate of zero keeps the previous speed, though the raw configuration bytes are
        // still recorded.
        if (uint32_t baud = peek(arg, 4)) port.baud = baud;
        break;
    case 0x6108:
        poke(arg, 0, 4);
        poke(arg + 4, 0, 4);
        poke(arg + 8, signal_set(p), 4);
        break;
    case 0x6109:
    case 0x610A:
    case 0x610B:
    case 0x610C: {
        uint32_t mask = peek(arg + 4, 4), values = peek(arg + 8, 4);
        uint8_t before = port.out_signals;
        // Only signals named in the mask change. With mask 0x05 and values 0x01, DTR rises and RTS
        // drops.
        for (uint8_t sig : {kDtr, kRts})
            if (mask & sig)
                port.out_signals = (values & sig) ? (port.out_signals | sig)
                                                  : (port.out_signals & ~sig);
        flush(code == 0x610A || code == 0x610B, code == 0x610A || code == 0x610C);
        if (port.out_signals != before) signals_changed(p);
        break;
    }
    case 0x610E:
        port.notify_events = peek(arg + 4, 4);
        port.notify_signals = peek(arg + 8, 4);
        break;
    case 0x6110:
        port.xchars.push_back(static_cast<uint8_t>(peek(arg, 4)));
        if (peek(arg + 4, 4) & 0x40) port.xchars.push_back(static_cast<uint8_t>(peek(arg + 9, 1)));
        break;
    case 0x6111:
        // The reply takes the place of the arguments, so all 116 bytes are zeroed first and the
        // fields the model does not count read as 0.
        for (uint32_t i = 0; i < 116; i += 4)
            poke(arg + i, 0, 4);
        poke(arg + 4, static_cast<uint32_t>(port.tx_chars), 4);
        poke(arg + 8, static_cast<uint32_t>(port.rx_chars), 4);
        poke(arg + 36, port.overruns, 4);
        poke(arg + 40, port.framing_errors, 4);
        poke(arg + 44, port.parity_errors, 4);
        poke(arg + 72, port.signal_changes, 4);
        poke(arg + 100, port.breaks_received, 4);
        poke(arg + 104, signal_set(p), 4);
        poke(arg + 112, cfg_.uart_type, 4);
        break;
    case 0x6114:
        port.tx_chars = port.rx_chars = 0;
        port.breaks_received = port.signal_changes = 0;
        port.overruns = port.framing_errors = port.parity_errors = 0;
        break;
    default: result = 2; break;
    }
    poke(c + kStatus, result, 4);
    poke(c + kCode, 0, 4);
    mark_bit(kBoardToHost, p + 1, true);
}

bool SerialBoard::ring_sound(uint32_t ring, uint32_t size, uint32_t head, uint32_t tail) const {
    // The size is compared with what is left after the ring's start, not added to it, since a sum
    // of two host-written values could wrap in 32 bits. Testing the start first keeps the
    // subtraction from wrapping.
    return size > 0 && head < size && tail < size && ring <= mem_.size() &&
           size <= mem_.size() - ring;
}

// Reports through taken how many bytes the sender may forget. On a closed port or spoiled ring
// that is all of them, counted as lost; on a full ring it is fewer, and the rest stay with the
// caller.
void SerialBoard::deliver(int q, const uint8_t* data, size_t n, size_t* taken) {
    BoardPort& port = ports_[static_cast<size_t>(q)];
    if (!running_ || !port.open) {
        port.lost_chars += n;
        *taken = n;
        return;
    }
    uint32_t c = cb(q);
    uint32_t ring = peek(c + kRxRing, 4), size = peek(c + kRxSize, 2);
    uint32_t head = peek(c + kRxHead, 2), tail = peek(c + kRxTail, 2);
    // The host can write anything into the control block: a ring that is not one any more
    // loses what arrives, as an overrun would.
    if (!ring_sound(ring, size, head, tail)) {
        port.lost_chars += n;
        *taken = n;
        return;
    }
    // One place stays free so that equal indexes can mean empty: a fresh 1024-byte ring takes 1023
    // bytes.
    uint32_t room = (tail + size - head - 1) % size;
    size_t take = std::min<size_t>(n, room);
    for (size_t i = 0; i < take; ++i) {
        mem_[ring + head] = data[i];
        head = (head + 1) % size;
    }
    poke(c + kRxHead, head, 2);
    port.rx_chars += take;
    *taken = take;
    if (take) notify(q, 0x0100, 0);
}

void SerialBoard::receive(int p, const std::string& bytes) {
    if (p >= nports_) return;
    size_t taken = 0;
    deliver(p, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &taken);
    // Bytes from outside have no sender's ring to wait in, so what did not fit is lost. If
    // deliver() already counted a loss it took everything, and this adds zero.
    ports_[static_cast<size_t>(p)].lost_chars += bytes.size() - taken;
}

void SerialBoard::set_line_signals(int p, uint8_t bits) {
    if (p >= nports_) return;
    BoardPort& port = ports_[static_cast<size_t>(p)];
    if (port.line_signals == bits) return;
    port.line_signals = bits;
    ++port.signal_changes;
    notify(p, 0, 0x0002);
}

void SerialBoard::set_line_errors(int p, uint32_t overruns, uint32_t framing, uint32_t parity) {
    if (p >= nports_) return;
    BoardPort& port = ports_[static_cast<size_t>(p)];
    port.overruns = overruns;
    port.framing_errors = framing;
    port.parity_errors = parity;
}

void SerialBoard::hold_commands(bool on) {
    hold_ = on;
    // Releasing the hold must wake the firmware itself, since the host may have nothing more to
    // write.
    if (!on && running_) schedule_service();
}

void SerialBoard::schedule_pump() {
    if (pump_event_) return;
    pump_event_ = host::schedule_event(1000, [this] {
        pump_event_ = 0;
        pump();
    });
}

// One millisecond of line time: each open port sends what its speed allows.
void SerialBoard::pump() {
    if (!running_) return;
    bool more = false;
    for (int p = 0; p < nports_; ++p) {
        BoardPort& port = ports_[static_cast<size_t>(p)];
        if (!port.open) continue;
        uint32_t c = cb(p);
        uint32_t ring = peek(c + kTxRing, 4), size = peek(c + kTxSize, 2);
        uint32_t head = peek(c + kTxHead, 2), tail = peek(c + kTxTail, 2);
        if (head == tail || !ring_sound(ring, size, head, tail)) continue;
        uint32_t avail = (head + size - tail) % size;
        // At ten bits a character, 115200 baud passes 11 characters a millisecond. The floor of
        // one keeps slower lines moving: 9600 would otherwise round down to nothing.
        uint32_t budget = std::max<uint32_t>(1, port.baud / 10000);
        // Stopping at the ring's end keeps the run in one piece for deliver(); what has wrapped to
        // the start goes on the next tick.
        uint32_t n = std::min({avail, budget, size - tail});
        size_t taken = n;
        auto [peer, pp] = peers_[static_cast<size_t>(p)];
        // If the far end takes less than it is offered, the remainder stays in this ring and is
        // tried again a millisecond later, so nothing is dropped for want of room.
        if (peer && pp < peer->nports_)
            peer->deliver(pp, &mem_[ring + tail], n, &taken);
        port.line_out.append(reinterpret_cast<const char*>(&mem_[ring + tail]), taken);
        port.tx_chars += taken;
        tail = (tail + static_cast<uint32_t>(taken)) % size;
        poke(c + kTxTail, tail, 2);
        uint32_t left = (head + size - tail) % size;
        if (left == 0)
            notify(p, 0x0002, 0);
        else if (avail >= size / 4 && left < size / 4)
            notify(p, 0x0004, 0);
        if (left) more = true;
    }
    if (more) schedule_pump();
}

// Either board may still be unbooted, as the lists grow to fit, and both ends may be on the same
// board.
void connect_null_modem(SerialBoard& a, int pa, SerialBoard& b, int pb) {
    auto fit = [](SerialBoard& s, int p) {
        if (s.peers_.size() <= static_cast<size_t>(p))
            s.peers_.resize(static_cast<size_t>(p) + 1, {nullptr, -1});
    };
    fit(a, pa);
    fit(b, pb);
    a.peers_[static_cast<size_t>(pa)] = {&b, pb};
    b.peers_[static_cast<size_t>(pb)] = {&a, pa};
}

// These are the identifier ports with no slot base added, so a host can find out whether there is
// a bus before it looks at the slots.
EisaBus::EisaBus() {
    host::map_ports(0xC80, 4, this);
}
EisaBus::~EisaBus() {
    host::unmap_ports(this);
}

} // namespace linux22hw
