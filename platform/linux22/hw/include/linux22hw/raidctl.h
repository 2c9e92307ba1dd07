#pragma once
// A model of the PCI RAID controllers: the three register layouts, the initialisation
// handshake, the hardware mailbox, the memory-mailbox rings and a firmware that executes
// the command set against logical drives held in memory or in files.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "linux22/host.h"

struct pci_dev;

namespace linux22hw {

namespace raid {
// Status codes the firmware answers with.
constexpr uint16_t kOk = 0x0000;
constexpr uint16_t kIrrecoverable = 0x0001;
constexpr uint16_t kDriveOffline = 0x0002;
constexpr uint16_t kInvalidCommand = 0x0104;
constexpr uint16_t kBeyondEnd = 0x0105;
constexpr uint16_t kBadData = 0x010C;
constexpr uint16_t kNoDevice = 0x000E;

constexpr size_t kEnquirySize = 256;
constexpr size_t kEnquiry2Size = 128;
constexpr size_t kConfig2Size = 64;
constexpr size_t kLogicalDriveInfoSize = 32 * 8;
constexpr size_t kDeviceStateSize = 10;
constexpr size_t kErrorTableSize = 3 * 16 * 4;
constexpr size_t kPassThroughSize = 88;
constexpr int kBlock = 512;
} // namespace raid

struct InitError {
    uint8_t status, first, second;
};

struct LogicalDrive {
    uint32_t blocks = 2048;
    uint8_t state = 3; // 3 online, 4 critical, other offline
    uint8_t raid_level = 5;
    bool write_back = false;
    std::string backing_file; // empty: held in memory
};

struct PhysicalDrive {
    uint8_t state = 3; // 0 dead, 2 write-only, 3 online
    uint32_t blocks = 4096;
    std::string vendor = "RAIDREX", product = "MODEL DISK", revision = "0001", serial = "SN0000";
    uint8_t errors[4] = {0, 0, 0, 0}; // parity, soft, hard, miscellaneous
};

struct RaidControllerConfig {
    int type = 1;
    unsigned bus = 0, devfn = 0x40;
    uint8_t irq = 11;
    uint32_t memory_address = 0xFE000000;
    uint32_t io_address = 0xE000; // type 3 only
    uint16_t subsystem_vendor = 0x1069, subsystem_device = 0x0020;

    // Initialisation: how long it takes and what it reports on the way.
    uint64_t init_time_us = 2000;
    std::vector<InitError> init_errors;
    bool init_never_finishes = false;
    bool refuse_dual_mode = false;
    bool dead = false; // takes commands and never answers them
    uint64_t command_time_us = 20;
    uint32_t rebuild_blocks_per_second = 100000;

    // What the firmware tells about itself.
    uint8_t model_code = 0x10;
    uint8_t board_variant = 0;
    uint8_t firmware_major = 4, firmware_minor = 7, firmware_build = 1;
    char firmware_turn = 'B';
    uint8_t channels = 3;
    uint32_t memory_bytes = 16u << 20;
    uint8_t max_commands = 64;
    uint16_t max_sg = 33, max_blocks = 128;
    uint8_t block_factor = 1, stripe_blocks = 128, segment_blocks = 16;
    uint8_t geometry = 0;
    bool safte = false;
    std::vector<LogicalDrive> drives = {LogicalDrive{}};
    std::map<int, PhysicalDrive> devices = {{0, PhysicalDrive{}},
                                            {1, PhysicalDrive{}}}; // channel*16+target
};

class RaidController : public linux22::host::Mmio, public linux22::host::Ports {
  public:
    explicit RaidController(RaidControllerConfig config);
    ~RaidController() override;
    RaidController(const RaidController&) = delete;
    RaidController& operator=(const RaidController&) = delete;

    uint32_t mmio_read(uint32_t offset, int width) override;
    void mmio_write(uint32_t offset, uint32_t value, int width) override;
    uint8_t port_read(uint32_t) override { return 0; }
    void port_write(uint32_t, uint8_t) override {}

    // What tests look at: the latest commands, at least kHistory of them.
    static constexpr size_t kHistory = 1024;
    struct Executed {
        std::array<uint8_t, 16> mailbox;
        uint16_t status;
        std::vector<std::pair<uint32_t, uint32_t>> segments; // scatter/gather as received
    };
    const std::vector<Executed>& executed() const { return executed_; }
    size_t doorbells() const { return doorbells_; }
    bool memory_mailbox() const { return mailbox_enabled_; }
    bool dual_mode() const { return dual_mode_; }
    bool interrupts_unmasked() const;
    uint8_t hardware_mailbox(int i) const { return hw_mailbox_[i]; }
    std::vector<uint8_t>& drive_data(int drive) { return memory_[drive]; }
    // Blocks that fail with "bad data" when a command touches them.
    void add_bad_block(int drive, uint32_t block) { bad_blocks_.insert({drive, block}); }
    void clear_bad_blocks() { bad_blocks_.clear(); }
    // The next n commands run, but their statuses are held back until release_statuses().
    void hold_statuses(bool on);
    RaidControllerConfig& config() { return config_; }
    pci_dev* pci() const { return pci_; }
    // Post a status for an identifier nobody asked about (a confused controller).
    void post_stray_status(uint8_t id, uint16_t status);
    // An entry in the controller's event log (its sequence number is its index).
    void add_event(int channel, int target, uint8_t sense_key, uint8_t asc, uint8_t ascq);
    // A device fails: it goes dead and the logical drives go critical.
    void kill_device(int channel, int target);
    bool rebuilding() const { return rebuild_.active; }
    bool checking() const { return check_.active; }

  private:
    struct Pending {
        std::array<uint8_t, 16> mailbox;
        bool from_ring;
    };
    void plug();
    void unplug();
    uint8_t read_byte(uint32_t offset);
    void write_special(uint32_t offset, uint8_t value);
    bool is_special(uint32_t offset) const;
    void update_irq();
    void kick();
    void fetch_ring();
    void start_next();
    void finish(Pending p);
    uint16_t execute(const std::array<uint8_t, 16>& mbox,
                     std::vector<std::pair<uint32_t, uint32_t>>& segs);
    uint16_t transfer(const std::array<uint8_t, 16>& mbox,
                      std::vector<std::pair<uint32_t, uint32_t>>& segs);
    uint16_t pass_through(uint32_t block_bus);
    void post(uint8_t id, uint16_t status, bool to_ring);
    bool init_in_progress() const;
    uint8_t* dma(uint32_t bus, size_t n);
    bool drive_io(int drive, uint64_t block, uint8_t* data, size_t bytes, bool write);

    RaidControllerConfig config_;
    pci_dev* pci_ = nullptr;
    uint32_t window_ = 0, mailbox_at_ = 0, status_at_ = 0, inbound_at_ = 0, outbound_at_ = 0,
             mask_at_ = 0, error_at_ = 0;
    std::array<uint8_t, 16> hw_mailbox_{};
    uint8_t mask_ = 0xFF;
    bool irq_known_ = false, irq_high_ = false; // the level last given to the machine
    size_t next_init_error_ = 0;
    bool error_presented_ = false;
    uint64_t init_until_ = 0;
    bool hw_busy_ = false;
    std::deque<Pending> queue_;
    bool executing_ = false;
    Pending running_{};                                 // the command executing_ stands for
    linux22::host::EventId command_event_ = 0;          // its completion, while it runs
    std::deque<std::pair<uint8_t, uint16_t>> statuses_; // hardware-mailbox statuses to collect
    bool outbound_pending_ = false;                     // memory mailbox: status bit
    bool mailbox_enabled_ = false, dual_mode_ = false;
    uint32_t command_ring_ = 0, status_ring_ = 0;
    unsigned ring_next_ = 0, status_next_ = 0;
    bool holding_ = false;
    std::vector<std::tuple<uint8_t, uint16_t, bool>> held_;
    std::set<linux22::host::EventId> events_;
    std::vector<Executed> executed_;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> spare_segments_;
    size_t doorbells_ = 0;
    std::set<std::pair<int, uint32_t>> bad_blocks_;
    std::map<int, std::vector<uint8_t>> memory_;
    std::map<int, int> files_;
    std::vector<std::array<uint8_t, 20>> event_log_;
    struct Rebuild {
        bool active = false;
        int channel = 0, target = 0;
        uint64_t started_us = 0;
    } rebuild_;
    struct Check {
        bool active = false;
        int drive = 0;
        uint64_t started_us = 0;
    } check_;
    uint8_t end_flag_ = 0; // what ENQUIRY shows once nothing runs
    uint32_t remaining_since(uint64_t started_us, uint32_t total);
    uint32_t rebuild_remaining();
    void finish_rebuild_if_done();
    uint16_t start_rebuild(int channel, int target);
    void update_drive_states();

  public:
    void release_statuses();
};

} // namespace linux22hw
