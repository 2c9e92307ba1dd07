// The controller model. Register layouts differ by type; everything behind the mailbox is
// one firmware.
#include "linux22hw/raidctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "linux22/mm.h"
#include "linux22/pci.h"

namespace linux22hw {

using namespace raid;
namespace host = linux22::host;

namespace {
// How long the hardware mailbox reads as busy after a doorbell; the command bytes are copied out
// only when this time is up.
constexpr uint64_t kLatchTimeUs = 1;

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    // The top byte is widened before its shift, because a byte of 0x80 or more moved up 24 places
    // would run into the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (8 * i)) & 0xFF;
}
// Fixed-width text without a terminator: short strings are padded with spaces and long ones cut,
// so "AB" in width 4 becomes A, B and two spaces.
void put_text(uint8_t* p, const std::string& s, size_t width) {
    memset(p, ' ', width);
    memcpy(p, s.data(), std::min(width, s.size()));
}
} // namespace

// Sets the register offsets and drive storage first and maps the controller last, so that an
// access through the window finds both in place.
RaidController::RaidController(RaidControllerConfig config) : config_(std::move(config)) {
    switch (config_.type) {
    case 1:
        window_ = 128, mailbox_at_ = 0x50, status_at_ = 0x5E, inbound_at_ = 0x60,
        outbound_at_ = 0x61;
        mask_at_ = 0x34, error_at_ = 0x63;
        break;
    case 2:
        window_ = 0x2000, mailbox_at_ = 0x1000, status_at_ = 0x101A, inbound_at_ = 0x20;
        outbound_at_ = 0x2C, mask_at_ = 0x34, error_at_ = 0x103F;
        break;
    // A type other than 1 or 2 is stored back as 3, so the later tests on the type have three
    // values to deal with.
    default:
        config_.type = 3;
        window_ = 128, mailbox_at_ = 0x00, status_at_ = 0x0E, inbound_at_ = 0x40,
        outbound_at_ = 0x41;
        mask_at_ = 0x43, error_at_ = 0x3F;
        // Type 3 interrupts start out masked, since on this type only the value 1 lets them
        // through.
        mask_ = 0;
        break;
    }
    init_until_ = host::now_us() + config_.init_time_us;
    for (size_t i = 0; i < config_.drives.size(); ++i) {
        auto& d = config_.drives[i];
        // The drive index is the key into either memory_ or files_, and drive_io looks in files_
        // first. Memory drives start zero-filled.
        if (d.backing_file.empty()) {
            memory_[static_cast<int>(i)].assign(static_cast<size_t>(d.blocks) * kBlock, 0);
        } else {
            // The file is brought to the exact size of the drive, keeping what it already holds
            // within that size. If opening or resizing fails, the drive has no entry in either
            // map, so drive_io fails for any transfer that has data.
            int fd = open(d.backing_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0 && ftruncate(fd, static_cast<off_t>(d.blocks) * kBlock) == 0)
                files_[static_cast<int>(i)] = fd;
            else if (fd >= 0)
                close(fd);
        }
    }
    plug();
}

// Scheduled events hold a pointer to this object, so they are cancelled before anything else is
// taken down.
RaidController::~RaidController() {
    for (auto id : events_)
        host::cancel_event(id);
    if (command_event_) host::cancel_event(command_event_);
    unplug();
    for (auto& [d, fd] : files_)
        close(fd);
}

// Builds the PCI configuration header for the type and then claims the address ranges. Type 3 puts
// an I/O range in the first base address and memory in the second; the other types have memory
// alone in the first.
void RaidController::plug() {
    uint8_t cfg[256] = {};
    uint16_t vendor = 0x1069, device = 0x0010;
    if (config_.type == 1) vendor = 0x1011, device = 0x1065;
    if (config_.type == 3) device = 0x0002;
    put16(cfg + 0, vendor);
    put16(cfg + 2, device);
    put16(cfg + PCI_SUBSYSTEM_VENDOR_ID, config_.subsystem_vendor);
    put16(cfg + PCI_SUBSYSTEM_ID, config_.subsystem_device);
    cfg[PCI_INTERRUPT_LINE] = config_.irq;
    if (config_.type == 3) {
        put32(cfg + PCI_BASE_ADDRESS_0, config_.io_address | PCI_BASE_ADDRESS_SPACE_IO);
        put32(cfg + PCI_BASE_ADDRESS_0 + 4, config_.memory_address);
        host::map_ports(config_.io_address, 128, this);
    } else {
        put32(cfg + PCI_BASE_ADDRESS_0, config_.memory_address);
    }
    pci_ = host::add_pci_device(config_.bus, config_.devfn, cfg, this);
    host::map_memory(config_.memory_address, window_, this);
}

// The line is lowered before the device goes away. Forgetting the known level makes the next
// update_irq report it even if it seems unchanged.
void RaidController::unplug() {
    host::set_irq_level(config_.irq, this, false);
    irq_known_ = false;
    host::unmap_memory(this);
    host::unmap_ports(this);
    host::remove_pci_device(pci_);
}

// Type 3 enables interrupts with exactly 1, while on the others bit 0x04 set means masked: there
// 0xFB lets interrupts in and 0xFF does not.
bool RaidController::interrupts_unmasked() const {
    return config_.type == 3 ? mask_ == 1 : (mask_ & 0x04) == 0;
}

// Recomputes the line from the waiting statuses and the mask. It has to run after each change to
// either, which is why write_special and post both end with it.
void RaidController::update_irq() {
    bool status = outbound_pending_ || !statuses_.empty();
    bool high = status && interrupts_unmasked();
    // The line is a level: telling the machine again what it already holds changes nothing.
    if (irq_known_ && high == irq_high_) return;
    irq_known_ = true;
    irq_high_ = high;
    host::set_irq_level(config_.irq, this, high);
}

// Initialization lasts until the configured time has passed and the driver has also acknowledged
// each configured error.
bool RaidController::init_in_progress() const {
    if (config_.init_never_finishes) return true;
    return next_init_error_ < config_.init_errors.size() || host::now_us() < init_until_;
}

// Registers that are handled as one byte whatever the access width. Offsets 0x0D to 0x0F of type 3
// are the command identifier and the two status bytes.
bool RaidController::is_special(uint32_t offset) const {
    return offset == inbound_at_ || offset == outbound_at_ || offset == mask_at_ ||
           offset == error_at_ ||
           (config_.type == 3 && (offset == 0x0D || offset == 0x0E || offset == 0x0F)) ||
           (config_.type != 3 && (offset == status_at_ || offset == status_at_ + 1));
}

uint8_t RaidController::read_byte(uint32_t offset) {
    if (offset == inbound_at_) {
        uint8_t v = 0;
        bool busy = hw_busy_;
        // The two low bits have opposite senses: an idle, initialized controller reads 3 on type 1
        // and 0 on the others.
        if (config_.type == 1) {
            if (!busy) v |= 1; // set: hardware mailbox free
            if (!init_in_progress()) v |= 2;
        } else {
            if (busy) v |= 1;
            if (init_in_progress()) v |= 2;
        }
        return v;
    }
    if (offset == outbound_at_) {
        return outbound_pending_ || !statuses_.empty() ? 1 : 0;
    }
    if (offset == mask_at_) return mask_;
    if (offset == error_at_) {
        // The first read puts the next error's two parameters into the mailbox and marks it as
        // shown. Further reads return the same error until a write to this register acknowledges
        // it, so polling does not skip one.
        if (!error_presented_ && next_init_error_ < config_.init_errors.size()) {
            const InitError& e = config_.init_errors[next_init_error_];
            hw_mailbox_[0] = e.first;
            hw_mailbox_[1] = e.second;
            error_presented_ = true;
        }
        return error_presented_
                   ? static_cast<uint8_t>(config_.init_errors[next_init_error_].status | 0x04)
                   : 0;
    }
    if (config_.type == 3 && offset == 0x0D) return statuses_.empty() ? 0 : statuses_.front().first;
    // The registers show the oldest waiting status, or zero if there is none. Reading does not
    // remove it; that takes a write of bit 2 to the inbound doorbell.
    uint16_t status = statuses_.empty() ? 0 : statuses_.front().second;
    if (offset == status_at_) return status & 0xFF;
    if (offset == status_at_ + 1) return status >> 8;
    if (offset >= mailbox_at_ && offset < mailbox_at_ + 13)
        return hw_mailbox_[offset - mailbox_at_];
    return 0;
}

uint32_t RaidController::mmio_read(uint32_t offset, int width) {
    // Reading byte by byte would merge neighbouring registers, such as 0x60 and 0x61 of type 1,
    // into one value.
    if (width == 4 && is_special(offset)) return read_byte(offset); // 32-bit registers of type 2
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint32_t>(read_byte(offset + i)) << (8 * i);
    return v;
}

void RaidController::mmio_write(uint32_t offset, uint32_t value, int width) {
    // A write that starts at a special register delivers its low byte there and drops the rest.
    if (is_special(offset)) {
        write_special(offset, value & 0xFF);
        return;
    }
    // Bytes past the 13 of the mailbox are ignored: a 4-byte write at 0x5C on type 1 stores only
    // its first byte, as mailbox byte 12.
    for (int i = 0; i < width; ++i) {
        uint32_t o = offset + i;
        if (o >= mailbox_at_ && o < mailbox_at_ + 13)
            hw_mailbox_[o - mailbox_at_] = (value >> (8 * i)) & 0xFF;
    }
}

void RaidController::write_special(uint32_t offset, uint8_t value) {
    if (offset == mask_at_) {
        mask_ = value;
    } else if (offset == error_at_) {
        // A write while no error is on show is ignored, so an error can't be acknowledged before
        // it has been read.
        if (error_presented_) {
            error_presented_ = false;
            ++next_init_error_;
        }
    } else if (offset == inbound_at_) {
        // One status is removed per acknowledgement. If others wait, update_irq below keeps the
        // line raised.
        if (value & 2) { // acknowledge status: the next one shows
            if (!statuses_.empty()) statuses_.pop_front();
        }
        if (value & 0x11) {
            ++doorbells_;
            // Chooses between the command ring in memory and the hardware mailbox. With the ring
            // enabled, 0x10 always means the ring, and 1 means it too unless dual mode is on,
            // where 1 goes to the hardware mailbox. Without the ring, 0x10 alone is only counted.
            bool ring = mailbox_enabled_ && config_.type != 3 && ((value & 0x10) || !dual_mode_);
            if (ring) {
                kick();
            } else if (value & 1) {
                // The hardware mailbox is busy until the firmware has latched the command.
                hw_busy_ = true;
                // The callback must remove its own identifier from events_, but that is known only
                // once schedule_event returns. The shared holder is filled in afterwards and read
                // when the event fires.
                auto id = std::make_shared<host::EventId>();
                *id = host::schedule_event(kLatchTimeUs, [this, id] {
                    events_.erase(*id);
                    hw_busy_ = false;
                    // The mailbox is copied now and not at the doorbell, so its contents have to
                    // stay put until busy clears. The last three of the 16 bytes are zero.
                    std::array<uint8_t, 16> m{};
                    std::copy(hw_mailbox_.begin(), hw_mailbox_.begin() + 13, m.begin());
                    queue_.push_back({m, false});
                    start_next();
                });
                events_.insert(*id);
            }
        }
    } else if (offset == outbound_at_) {
        // This clears only the flag for statuses posted to the ring; those in the registers go one
        // by one through the inbound doorbell.
        if (value & 1) outbound_pending_ = false;
    }
    update_irq();
}

void RaidController::kick() {
    fetch_ring();
    start_next();
}

// Takes the next command the driver left in the ring, if any.
void RaidController::fetch_ring() {
    // The ring is read only when nothing runs or waits, so at most one ring command is queued and
    // commands already latched from the hardware mailbox go first.
    if (!mailbox_enabled_ || executing_ || !queue_.empty()) return;
    uint8_t* entry = dma(command_ring_ + ring_next_ * 16, 16);
    // An entry whose first four bytes are zero is empty, and ring_next_ stays on it until the
    // driver fills it.
    if (!entry || get32(entry) == 0) return;
    std::array<uint8_t, 16> m{};
    memcpy(m.data(), entry, 16);
    // Clearing the first four bytes marks the slot empty; otherwise the same command would be
    // taken again when the index comes round.
    put32(entry, 0); // taken
    // 256 entries of 16 bytes fill the 4096 bytes that were checked when the ring was enabled.
    ring_next_ = (ring_next_ + 1) % 256;
    queue_.push_back({m, true});
}

// Runs after each doorbell, latch and completion. Because it looks in the ring itself, a series of
// ring commands continues without a doorbell for each.
void RaidController::start_next() {
    if (executing_) return;
    fetch_ring();
    if (queue_.empty()) return;
    running_ = queue_.front();
    queue_.pop_front();
    executing_ = true;
    // executing_ stays set, so a dead controller accepts one command, never answers it and starts
    // no other.
    if (config_.dead) return;
    // Without a command time the firmware answers as it takes the command; the driver sees
    // the status once it lets interrupts in.
    if (config_.command_time_us == 0) {
        finish(running_);
        return;
    }
    // One command runs at a time: its event needs nothing but the model.
    command_event_ = host::schedule_event(config_.command_time_us, [this] {
        // Cleared before finish, because finish may start the next command and store a new event
        // here, which a later reset would lose.
        command_event_ = 0;
        finish(running_);
    });
}

// Records, executes and answers one command, then starts the next. The argument is a copy,
// independent of running_, which start_next fills again.
void RaidController::finish(Pending p) {
    // The history keeps the latest commands: a long run must not grow it without end. The
    // segment lists of the commands it forgets are kept for reuse, so that a command in the
    // steady state allocates nothing.
    if (executed_.size() >= 2 * kHistory) {
        for (size_t i = 0; i < kHistory; ++i) {
            spare_segments_.push_back(std::move(executed_[i].segments));
            spare_segments_.back().clear();
        }
        // Removing the older half in one go moves the remaining entries once per kHistory commands
        // instead of at each command.
        executed_.erase(executed_.begin(), executed_.begin() + kHistory);
    }
    Executed& e = executed_.emplace_back(Executed{p.mailbox, 0, {}});
    if (!spare_segments_.empty()) {
        e.segments = std::move(spare_segments_.back());
        spare_segments_.pop_back();
    }
    e.status = execute(p.mailbox, e.segments);
    // Must be cleared before start_next, which returns at once while a command counts as running.
    executing_ = false;
    if (holding_)
        held_.push_back({p.mailbox[1], e.status, p.from_ring});
    else
        post(p.mailbox[1], e.status, p.from_ring);
    start_next();
}

// Turning holding off lets later statuses through but leaves those already held waiting for
// release_statuses.
void RaidController::hold_statuses(bool on) {
    holding_ = on;
}

void RaidController::release_statuses() {
    holding_ = false;
    // The list is moved out first, so held_ is already empty while the statuses are posted in the
    // order their commands finished.
    auto held = std::move(held_);
    held_.clear();
    for (auto& [id, st, ring] : held)
        post(id, st, ring);
}

// Posts a status that no command produced, by the route the current mailbox mode implies.
void RaidController::post_stray_status(uint8_t id, uint16_t status) {
    post(id, status, mailbox_enabled_ && config_.type != 3);
}

// The status goes back the way its command came: into the ring in memory with the pending flag
// raised, or onto the queue shown in the registers.
void RaidController::post(uint8_t id, uint16_t status, bool to_ring) {
    if (to_ring) {
        uint8_t* entry = dma(status_ring_ + status_next_ * 4, 4);
        if (entry) {
            entry[0] = id;
            // With this byte set, a written entry is never all zero, even for identifier 0 and
            // status 0.
            entry[1] = 0x80;
            put16(entry + 2, status);
        }
        // 1024 entries of 4 bytes fill the 4096 bytes checked for the status ring.
        status_next_ = (status_next_ + 1) % 1024;
        outbound_pending_ = true;
    } else {
        statuses_.push_back({id, status});
    }
    update_irq();
}

// Turns a bus address into a pointer, or null if the first or last byte of the range does not
// translate. Only the two ends are checked; what lies between is taken to be contiguous.
uint8_t* RaidController::dma(uint32_t bus, size_t n) {
    auto* p = static_cast<uint8_t*>(bus_to_virt(bus));
    if (!p || (n > 1 && !bus_to_virt(static_cast<uint32_t>(bus + n - 1)))) return nullptr;
    return p;
}

// Succeeds only if all the bytes were moved; a short read or write of the backing file counts as a
// failure.
bool RaidController::drive_io(int drive, uint64_t block, uint8_t* data, size_t bytes, bool write) {
    uint64_t at = block * kBlock;
    if (auto f = files_.find(drive); f != files_.end()) {
        ssize_t n = write ? pwrite(f->second, data, bytes, static_cast<off_t>(at))
                          : pread(f->second, data, bytes, static_cast<off_t>(at));
        return n == static_cast<ssize_t>(bytes);
    }
    auto& mem = memory_[drive];
    // Memory drives need their own bounds check before the copy.
    if (at + bytes > mem.size()) return false;
    if (write)
        memcpy(mem.data() + at, data, bytes);
    else
        memcpy(data, mem.data() + at, bytes);
    return true;
}

// Serves the four read and write commands. All checks on the request as a whole come before the
// first byte moves, and segs receives the segments for the history.
uint16_t RaidController::transfer(const std::array<uint8_t, 16>& m,
                                  std::vector<std::pair<uint32_t, uint32_t>>& segs) {
    bool write = m[0] == 0x37 || m[0] == 0xB7;
    bool sg = m[0] == 0xB6 || m[0] == 0xB7;
    // The upper five bits are the drive and the lower eleven the block count: 0x1008 is drive 2, 8
    // blocks.
    uint16_t w = get16(&m[2]);
    int drive = w >> 11;
    uint32_t count = w & 0x7FF;
    uint32_t block = get32(&m[4]);
    if (drive >= static_cast<int>(config_.drives.size())) return kDriveOffline;
    const LogicalDrive& ld = config_.drives[drive];
    // States 3 (online) and 4 (critical) still serve data.
    if (ld.state != 3 && ld.state != 4) return kDriveOffline;
    // Added in 64 bits, so that a start block near the top of the 32-bit range can't wrap round
    // and pass.
    if (static_cast<uint64_t>(block) + count > ld.blocks) return kBeyondEnd;
    if (sg) {
        // The list has up to 63 entries of 8 bytes, each a bus address followed by a length in
        // bytes.
        int n = m[12] & 0x3F;
        uint8_t* list = dma(get32(&m[8]), static_cast<size_t>(n) * 8);
        if (!list) return kInvalidCommand;
        for (int i = 0; i < n; ++i)
            segs.push_back({get32(list + 8 * i), get32(list + 8 * i + 4)});
    } else {
        segs.push_back({get32(&m[8]), count * kBlock});
    }
    uint64_t total = 0;
    for (auto& s : segs)
        total += s.second;
    // The segments must add up exactly to the blocks asked for, neither more nor less.
    if (total != static_cast<uint64_t>(count) * kBlock) return kInvalidCommand;
    // One bad block anywhere in the range fails the whole command before any data is moved.
    if (!bad_blocks_.empty())
        for (uint32_t b = block; b < block + count; ++b)
            if (bad_blocks_.count({drive, b})) return kBadData;
    uint64_t at = block;
    for (auto& [bus, bytes] : segs) {
        uint8_t* p = dma(bus, bytes);
        // Each segment must be a whole number of blocks, because the position on the drive
        // advances in blocks. A failure here leaves the earlier segments already transferred.
        if (!p || bytes % kBlock) return kInvalidCommand;
        if (!drive_io(drive, at, p, bytes, write)) return kIrrecoverable;
        at += bytes / kBlock;
    }
    return kOk;
}

uint16_t RaidController::pass_through(uint32_t block_bus) {
    uint8_t* b = dma(block_bus, kPassThroughSize);
    if (!b) return kInvalidCommand;
    int channel = b[0] >> 4, target = b[0] & 0x0F;
    // The length has 20 bits: the low 16 from bytes 2 and 3, the top four from the upper half of
    // byte 8. With 0 in the first two and 0x16 in byte 8 it is 0x10000.
    uint32_t length = get16(b + 2) | static_cast<uint32_t>(b[8] >> 4) << 16;
    const uint8_t* cdb = b + 10;
    // Devices are keyed by channel * 16 + target, so channel 1, target 3 is key 19.
    auto dev = config_.devices.find(channel * 16 + target);
    if (channel >= config_.channels || dev == config_.devices.end()) return kNoDevice;
    uint8_t reply[64] = {};
    size_t n = 0;
    if (cdb[0] == 0x12 && (cdb[1] & 1) && cdb[2] == 0x80) { // unit serial number page
        reply[1] = 0x80;
        // The cap of 28 keeps the page, with its 4-byte header, at 32 bytes and within reply.
        reply[3] = static_cast<uint8_t>(std::min<size_t>(dev->second.serial.size(), 28));
        memcpy(reply + 4, dev->second.serial.data(), reply[3]);
        n = 4 + reply[3];
    } else if (cdb[0] == 0x12) {
        reply[0] = 0x00; // direct-access device
        reply[2] = 2;
        // The additional length counts what follows byte 4: 5 + 31 makes the 36 bytes sent.
        reply[4] = 31;
        put_text(reply + 8, dev->second.vendor, 8);
        put_text(reply + 16, dev->second.product, 16);
        put_text(reply + 32, dev->second.revision, 4);
        n = 36;
    } else {
        return kInvalidCommand;
    }
    // The driver may ask for less than the full reply and then gets only its beginning.
    n = std::min<size_t>(n, length);
    uint8_t* data = dma(get32(b + 4), n);
    if (!data) return kInvalidCommand;
    memcpy(data, reply, n);
    return kOk;
}

// Carries out one command and returns its status. Byte 0 selects the command, and most commands
// that return data write it to the bus address in bytes 8 to 11. It runs when the command
// completes, so it sees the state of that moment.
uint16_t RaidController::execute(const std::array<uint8_t, 16>& m,
                                 std::vector<std::pair<uint32_t, uint32_t>>& segs) {
    uint32_t buffer = get32(&m[8]);
    auto out = [&](size_t n) { return dma(buffer, n); };
    switch (m[0]) {
    case 0x2B: { // enable memory mailbox
        bool dual = m[2] == 0x14;
        if ((dual && config_.refuse_dual_mode) || (m[2] != 0x14 && m[2] != 0x10) ||
            config_.type == 3)
            return kInvalidCommand;
        // Both pages are checked before any field changes, so a refused request leaves an earlier
        // setup working.
        if (!dma(get32(&m[4]), 4096) || !dma(buffer, 4096)) return kInvalidCommand;
        mailbox_enabled_ = true;
        dual_mode_ = dual;
        command_ring_ = get32(&m[4]);
        status_ring_ = buffer;
        // Both sides start again at entry 0. The answer to this command still takes the route the
        // command itself came by.
        ring_next_ = status_next_ = 0;
        return kOk;
    }
    case 0x0A:
        // Only file-backed drives have anything to flush.
        for (auto& [d, fd] : files_)
            fdatasync(fd);
        return kOk;
    case 0x53: {
        uint8_t* p = out(kEnquirySize);
        if (!p) return kInvalidCommand;
        memset(p, 0, kEnquirySize);
        p[0] = static_cast<uint8_t>(config_.drives.size());
        p[139] = config_.max_commands;
        int offline = 0, critical = 0, dead = 0;
        for (auto& d : config_.drives) {
            if (d.state == 4)
                ++critical;
            else if (d.state != 3)
                ++offline;
        }
        for (auto& [k, d] : config_.devices)
            if (d.state == 0) ++dead;
        p[140] = static_cast<uint8_t>(offline);
        // Background work has no event of its own, so work whose time has passed must be closed
        // before its state is reported.
        finish_rebuild_if_done();
        // A running rebuild is reported ahead of a check; with neither active, the outcome of the
        // last check shows.
        p[138] = rebuild_.active ? 1 : check_.active ? 3 : end_flag_;
        put16(p + 142, static_cast<uint16_t>(event_log_.size()));
        p[144] = static_cast<uint8_t>(critical);
        p[148] = static_cast<uint8_t>(dead);
        return kOk;
    }
    case 0x1C: {
        uint8_t* p = out(kEnquiry2Size);
        if (!p) return kInvalidCommand;
        // Clearing the buffer first makes the fields not set below read as zero.
        memset(p, 0, kEnquiry2Size);
        p[0] = config_.model_code;
        p[4] = config_.firmware_major;
        p[5] = config_.firmware_minor;
        p[6] = config_.firmware_build;
        p[7] = static_cast<uint8_t>(config_.firmware_turn);
        p[13] = config_.channels;
        put32(p + 24, config_.memory_bytes);
        put16(p + 62, config_.max_sg);
        put16(p + 100, config_.max_blocks);
        p[106] = static_cast<uint8_t>(config_.board_variant << 2);
        p[114] = config_.safte ? 0x20 : 0;
        return kOk;
    }
    case 0x3D: {
        uint8_t* p = out(kConfig2Size);
        if (!p) return kInvalidCommand;
        memset(p, 0, kConfig2Size);
        p[6] = config_.block_factor;
        p[10] = config_.segment_blocks;
        p[11] = config_.stripe_blocks;
        p[52] = static_cast<uint8_t>(config_.geometry << 5);
        return kOk;
    }
    case 0x19: {
        uint8_t* p = out(kLogicalDriveInfoSize);
        if (!p) return kInvalidCommand;
        memset(p, 0, kLogicalDriveInfoSize);
        for (size_t i = 0; i < 32; ++i) {
            uint8_t* e = p + 8 * i;
            // The table always has 32 entries, and state 0xFF marks those without a drive.
            if (i >= config_.drives.size()) {
                e[4] = 0xFF;
                continue;
            }
            put32(e, config_.drives[i].blocks);
            e[4] = config_.drives[i].state;
            // The RAID level takes seven bits and write-back the top one: level 5 with write-back
            // is 0x85.
            e[5] = static_cast<uint8_t>((config_.drives[i].raid_level & 0x7F) |
                                        (config_.drives[i].write_back ? 0x80 : 0));
        }
        return kOk;
    }
    case 0x50: {
        uint8_t* p = out(kDeviceStateSize);
        if (!p) return kInvalidCommand;
        memset(p, 0, kDeviceStateSize);
        auto d = config_.devices.find(m[2] * 16 + m[3]);
        // The target must be below 16, or its key would land on the next channel: channel 0,
        // target 16 has the key of channel 1, target 0. An absent device is no error here and
        // gives an all-zero record.
        if (m[2] < config_.channels && m[3] < 16 && d != config_.devices.end()) {
            p[0] = 1;
            p[1] = 1;
            p[2] = d->second.state;
            put32(p + 6, d->second.blocks);
        }
        return kOk;
    }
    case 0x04:
        return pass_through(buffer);
    case 0x17: {
        uint8_t* p = out(kErrorTableSize);
        if (!p) return kInvalidCommand;
        memset(p, 0, kErrorTableSize);
        // Four bytes per device for the first three channels: channel 1, target 2 is key 18, at
        // offset 72.
        for (auto& [key, d] : config_.devices)
            if (key / 16 < 3) memcpy(p + 4 * key, d.errors, 4);
        return kOk;
    }
    case 0x72: {
        // The sequence number is the index in the log, as add_event assigns it.
        uint16_t seq = get16(&m[4]);
        if (seq >= event_log_.size()) return kBeyondEnd;
        uint8_t* p = out(20);
        if (!p) return kInvalidCommand;
        memcpy(p, event_log_[seq].data(), 20);
        return kOk;
    }
    case 0x27:
    case 0x0C: {
        // Work that has just run out is closed first, so it is answered as nothing in progress and
        // not as zero blocks left.
        finish_rebuild_if_done();
        bool rebuild = m[0] == 0x27;
        if (rebuild ? !rebuild_.active : !check_.active) return kBeyondEnd; // nothing in progress
        uint8_t* p = out(12);
        if (!p) return kInvalidCommand;
        int drive = rebuild ? 0 : check_.drive;
        uint32_t blocks = config_.drives.empty() ? 0 : config_.drives[drive].blocks;
        put32(p, static_cast<uint32_t>(drive));
        put32(p + 4, blocks);
        put32(p + 8, rebuild ? rebuild_remaining() : remaining_since(check_.started_us, blocks));
        return kOk;
    }
    case 0x10: {
        auto d = config_.devices.find(m[2] * 16 + m[3]);
        if (m[2] >= config_.channels || m[3] >= 16 || d == config_.devices.end()) return kNoDevice;
        uint8_t state = m[4] & 0x1F;
        // State 0 goes through kill_device, which also stops a rebuild onto the device, and is
        // logged; other states are simply stored.
        if (state == 0) {
            kill_device(m[2], m[3]);
            add_event(m[2], m[3], 9, 0x80, 9); // killed by command
        } else {
            d->second.state = state;
            update_drive_states();
        }
        return kOk;
    }
    case 0x16:
        return start_rebuild(m[2], m[3]);
    case 0x1E: {
        size_t drive = m[7] & 0x3F;
        // RAID level 0 has no redundancy that a check could compare.
        if (drive >= config_.drives.size() || config_.drives[drive].raid_level == 0)
            return kBeyondEnd;
        // Without this, a rebuild or check that is already over would still count as active and
        // refuse the new one.
        finish_rebuild_if_done();
        if (rebuild_.active || check_.active) return 0x0106;
        if (config_.drives[drive].state != 3) return kDriveOffline;
        check_ = Check{true, static_cast<int>(drive), host::now_us()};
        return kOk;
    }
    case 0x1F:
        finish_rebuild_if_done();
        // A cancelled check leaves its mark in end_flag_ for the enquiry. A cancelled rebuild
        // leaves the device in state 2, from which start_rebuild accepts it again.
        if (check_.active) {
            check_.active = false;
            end_flag_ = 0xF3; // terminated
            return kOk;
        }
        if (!rebuild_.active) return kBeyondEnd;
        rebuild_.active = false;
        return kOk;
    case 0x36:
    case 0x37:
    case 0xB6:
    case 0xB7:
        return transfer(m, segs);
    default:
        return kInvalidCommand;
    }
}

void RaidController::add_event(int channel, int target, uint8_t sense_key, uint8_t asc,
                               uint8_t ascq) {
    std::array<uint8_t, 20> e{};
    // Channel in the upper three bits, target in the lower five: channel 1, target 3 gives 0x23.
    e[2] = static_cast<uint8_t>(channel << 5 | (target & 0x1F));
    put16(&e[4], static_cast<uint16_t>(event_log_.size()));
    // SCSI sense data in fixed format begins here, which puts the sense key at byte 8 and the two
    // additional codes at 18 and 19.
    e[6] = 0x70;
    e[8] = sense_key & 0x0F;
    e[18] = asc;
    e[19] = ascq;
    event_log_.push_back(e);
}

// Logical drives are critical while any member is not online, online otherwise.
void RaidController::update_drive_states() {
    bool degraded = false;
    for (auto& [k, d] : config_.devices)
        if (d.state != 3) degraded = true;
    for (auto& ld : config_.drives)
        if (ld.state == 3 || ld.state == 4) ld.state = degraded ? 4 : 3;
}

void RaidController::kill_device(int channel, int target) {
    auto d = config_.devices.find(channel * 16 + target);
    if (d == config_.devices.end()) return;
    d->second.state = 0;
    // A rebuild left running would set the killed device online once its time was up.
    if (rebuild_.active && rebuild_.channel == channel && rebuild_.target == target)
        rebuild_.active = false;
    update_drive_states();
}

uint32_t RaidController::remaining_since(uint64_t started_us, uint32_t total) {
    // Progress comes from the clock alone: at 1000 blocks per second, 2 seconds into 5000 blocks
    // leaves 3000. Multiplying before dividing keeps the fractions of a second.
    uint64_t done = (host::now_us() - started_us) * config_.rebuild_blocks_per_second / 1000000;
    return done >= total ? 0 : static_cast<uint32_t>(total - done);
}

uint32_t RaidController::rebuild_remaining() {
    // The first drive's size stands for the whole rebuild; with no drives it is over as soon as
    // someone looks.
    return remaining_since(rebuild_.started_us,
                           config_.drives.empty() ? 0 : config_.drives[0].blocks);
}

// Closes a check or rebuild whose time has run out. Commands that report or depend on such work
// call it first, since nothing else notices the end.
void RaidController::finish_rebuild_if_done() {
    if (check_.active &&
        remaining_since(check_.started_us, config_.drives[check_.drive].blocks) == 0) {
        check_.active = false;
        end_flag_ = 0; // completed successfully
    }
    if (!rebuild_.active || rebuild_remaining() > 0) return;
    rebuild_.active = false;
    // The device goes online before the drives are reevaluated, so that critical drives can return
    // to online if no other member is missing.
    config_.devices[rebuild_.channel * 16 + rebuild_.target].state = 3;
    update_drive_states();
}

uint16_t RaidController::start_rebuild(int channel, int target) {
    auto d = config_.devices.find(channel * 16 + target);
    if (channel >= config_.channels || target >= 16 || d == config_.devices.end()) return kNoDevice;
    if (rebuild_.active) return 0x0106; // one at a time
    // Only a device in state 0 or 2 can be rebuilt; one that is online is refused.
    if (d->second.state != 0 && d->second.state != 2) return 0x0002;
    d->second.state = 2;
    rebuild_ = Rebuild{true, channel, target, host::now_us()};
    return kOk;
}

} // namespace linux22hw
