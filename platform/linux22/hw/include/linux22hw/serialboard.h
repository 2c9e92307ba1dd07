#pragma once
// A model of the intelligent multiport serial boards: the I/O registers of each family, the
// paged window onto board memory, the signature the board shows at power-on, and a
// firmware that, once loaded and started, serves the shared-memory request interface
// (open and close slots, commands, notifications, receive and transmit rings). Ports of
// boards can be joined by null-modem cables.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linux22/host.h"

struct pci_dev;

namespace linux22hw {

namespace brv {
constexpr uint16_t kPciVendor = 0x11E3;
constexpr uint16_t kPciDevice = 0x0004;
constexpr uint16_t kEisaId = 0x4E8B;
constexpr uint32_t kHeader = 0x300;
// Where a loader puts the firmware image, and what it starts with.
constexpr uint32_t kImageOffset = 0x1000;
constexpr char kImageMagic[8] = "BRVFW01";
} // namespace brv

enum class Firmware {
    Normal, // boots from a loaded image and answers requests
    Silent, // boots and lays out its tables, but never answers a request
};

struct SerialBoardConfig {
    int type = 23;
    uint32_t io_base = 0x2A0; // the EISA slot base for EISA boards
    uint32_t mem_address = 0xD0000;
    bool eisa = false;        // shows the maker's EISA identifier at the slot's ID ports
    bool pci = false;         // plugs into the PCI bus (type 29)
    unsigned pci_bus = 0, pci_devfn = 0x50;
    bool signature = true;    // board answers with its signature at offset 0x200
    // Lattice family: the panel bytes of the signature; others: port mask and 32-port word.
    std::vector<uint8_t> panels = {0x20};
    uint16_t port_mask = 0xFFFF;
    uint16_t ports32 = 0;
    int ports = -1;           // ports the firmware serves; -1 = as the signature says
    int device_count = -1;    // devices the firmware reports; -1 = ports + 1
    int odd_entry = -1;       // this device map entry gets a type other than a serial port
    bool corrupt_map = false; // the device map offset lies beyond board memory
    bool no_control_device = false;
    uint16_t rx_ring = 1024, tx_ring = 1024;
    uint32_t uart_type = 2;
    Firmware firmware = Firmware::Normal;
    uint64_t answer_us = 300; // how long the firmware takes to answer a request
};

struct BoardPort {
    bool open = false;
    uint8_t out_signals = 0; // DTR 0x01, RTS 0x04 as the host set them
    uint8_t line_signals = 0; // DCD, CTS, DSR, RI raised from outside (no cable)
    std::array<uint8_t, 68> config{};
    uint32_t baud = 9600;
    uint32_t notify_events = 0, notify_signals = 0;
    std::vector<uint32_t> commands; // every command code executed, in order
    std::vector<uint32_t> opens, closes; // arguments of the open and close requests
    std::vector<uint8_t> xchars;   // flow-control actions and characters sent (0x6110)
    uint64_t tx_chars = 0, rx_chars = 0, lost_chars = 0;
    uint32_t breaks_sent = 0, breaks_received = 0, signal_changes = 0;
    uint32_t overruns = 0, framing_errors = 0, parity_errors = 0;
    std::string line_out; // every character the port put on its line
};

class SerialBoard : linux22::host::Mmio, linux22::host::Ports {
  public:
    explicit SerialBoard(SerialBoardConfig config);
    ~SerialBoard() override;
    SerialBoard(const SerialBoard&) = delete;
    SerialBoard& operator=(const SerialBoard&) = delete;

    const SerialBoardConfig& config() const { return cfg_; }
    uint32_t memory_size() const { return static_cast<uint32_t>(mem_.size()); }
    uint32_t window_size() const { return window_; }
    bool running() const { return running_; }
    int ports() const { return nports_; }
    const BoardPort& port(int p) const { return ports_.at(static_cast<size_t>(p)); }
    // Board memory as the board's processor sees it.
    uint32_t peek(uint32_t offset, int width) const;
    void poke(uint32_t offset, uint32_t value, int width);
    // Every register write as (offset from the I/O base, value), in order.
    const std::vector<std::pair<uint32_t, uint8_t>>& register_writes() const { return writes_; }
    void clear_register_writes() { writes_.clear(); }

    // Characters arriving on a port's line from outside.
    void receive(int port, const std::string& bytes);
    // Modem signals from outside (DCD 0x02, CTS 0x08, DSR 0x10, RI 0x20) on a port.
    void set_line_signals(int port, uint8_t bits);
    // Line errors the port's statistics report from now on.
    void set_line_errors(int port, uint32_t overruns, uint32_t framing, uint32_t parity);
    // Commands are taken but left unanswered until released.
    void hold_commands(bool on);
    // The next command with this code is answered with a failure.
    void fail_next_command(uint32_t code) { fail_code_ = code; }

    // Joins two ports (of this or another board) with a null-modem cable: each one's
    // transmit feeds the other's receive, DTR shows as DCD and DSR, RTS as CTS.
    friend void connect_null_modem(SerialBoard& a, int pa, SerialBoard& b, int pb);

  private:
    struct EisaIds;
    uint32_t mmio_read(uint32_t offset, int width) override;
    void mmio_write(uint32_t offset, uint32_t value, int width) override;
    uint8_t port_read(uint32_t offset) override;
    void port_write(uint32_t offset, uint8_t value) override;

    void power_on();
    bool window_open() const;
    uint32_t page() const;
    void boot();
    void schedule_service();
    void service();
    void execute(int p);
    void notify(int p, uint32_t events, uint32_t signals);
    void signals_changed(int p);
    uint8_t signal_set(int p) const;
    void mark_bit(uint32_t bitmap, int device, bool on);
    bool bit(uint32_t bitmap, int device) const;
    uint32_t cb(int p) const { return cbs_[static_cast<size_t>(p)]; }
    void pump();
    void schedule_pump();
    void deliver(int p, const uint8_t* data, size_t n, size_t* taken);
    bool ring_sound(uint32_t ring, uint32_t size, uint32_t head, uint32_t tail) const;

    SerialBoardConfig cfg_;
    std::vector<uint8_t> mem_;
    uint32_t window_ = 0;
    std::array<uint8_t, 16> regs_{};
    uint8_t slot_enable_ = 0;
    std::vector<std::pair<uint32_t, uint8_t>> writes_;
    bool running_ = false;
    bool hold_ = false;
    uint32_t fail_code_ = 0;
    int nports_ = 0;
    int devices_ = 0;
    std::vector<BoardPort> ports_;
    std::vector<uint32_t> cbs_;
    std::vector<std::pair<SerialBoard*, int>> peers_;
    linux22::host::EventId service_event_ = 0, pump_event_ = 0;
    pci_dev* pci_ = nullptr;
    std::unique_ptr<EisaIds> eisa_;
};

void connect_null_modem(SerialBoard& a, int pa, SerialBoard& b, int pb);

// The EISA bus itself: its system-board ID ports at 0xC80 answer, so a probe finds a bus.
class EisaBus : linux22::host::Ports {
  public:
    EisaBus();
    ~EisaBus() override;

  private:
    uint8_t port_read(uint32_t) override { return 0x0E; }
    void port_write(uint32_t, uint8_t) override {}
};

} // namespace linux22hw
