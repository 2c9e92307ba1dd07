// PCI bus, memory-mapped register windows and I/O ports, dispatched to device models.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "linux22/io.h"
#include "linux22/kernel.h"
#include "linux22/pci.h"
#include "machine.h"

namespace linux22 {
namespace {

// bus and dev are held by pointer, so inserting or removing other slots never moves the pci_dev a
// driver keeps.
struct PciSlot {
    std::unique_ptr<pci_bus> bus;
    std::unique_ptr<pci_dev> dev;
    uint8_t config[256];
};

struct MemoryRange {
    uint32_t phys, size;
    host::Mmio* device;
};

struct IoMap {
    uintptr_t virt;
    unsigned long phys, size;
};

struct PortRange {
    uint32_t base, count;
    host::Ports* device;
};

struct PortRegion {
    unsigned long from, extent;
    std::string name;
};

struct Bus {
    std::vector<std::unique_ptr<PciSlot>> pci; // kept in bus order
    std::vector<MemoryRange> memory;
    std::map<uintptr_t, IoMap> iomaps; // by virtual start
    uintptr_t next_virt = 0;
    std::vector<PortRange> ports;
    std::vector<PortRegion> regions;
    bool fail_ioremap = false;
};

Bus& bus() {
    static Bus b;
    return b;
}

// Register windows live in a reserved, inaccessible range: a driver that dereferences one
// instead of using readl/writel faults at once.
constexpr size_t kIoSpace = 256UL << 20;
constexpr unsigned long kPage = 4096;
uintptr_t io_space() {
    static uintptr_t base = [] {
        void* p =
            mmap(nullptr, kIoSpace, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) panic("cannot reserve the register address space");
        return reinterpret_cast<uintptr_t>(p);
    }();
    return base;
}

PciSlot* slot_of(pci_dev* dev) {
    for (auto& s : bus().pci)
        if (s->dev.get() == dev) return s.get();
    return nullptr;
}

// Compares the offset, not the end, because a 32-bit end can wrap: 0xFFFFF000 plus 0x1000 is 0.
// Where ranges overlap, the one mapped first wins.
MemoryRange* range_at(unsigned long phys) {
    for (auto& r : bus().memory)
        if (phys >= r.phys && phys - r.phys < r.size) return &r;
    return nullptr;
}

// The device and offset behind a register address, or null for an address nobody decodes.
host::Mmio* decode(const volatile void* addr, uint32_t* offset) {
    auto a = reinterpret_cast<uintptr_t>(addr);
    auto& maps = bus().iomaps;
    // upper_bound finds the first window starting above the address, so the one before it is the
    // only candidate. An address in the guard page after that window fails the size test.
    auto it = maps.upper_bound(a);
    if (it == maps.begin()) panic("register access at %p: not mapped", const_cast<void*>(addr));
    --it;
    if (a >= it->second.virt + it->second.size)
        panic("register access at %p: outside its window", const_cast<void*>(addr));
    unsigned long phys = it->second.phys + (a - it->second.virt);
    MemoryRange* r = range_at(phys);
    if (!r) return nullptr;
    *offset = static_cast<uint32_t>(phys - r->phys);
    return r->device;
}

// A mapped address that no device claims reads as all ones. Width 4 needs its own case because
// shifting a 32-bit value by 32 is undefined; width 2 gives 0xFFFF.
uint32_t mmio_read(const volatile void* addr, int width) {
    uint32_t off = 0;
    host::Mmio* d = decode(addr, &off);
    uint32_t all_ones = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return d ? d->mmio_read(off, width) & all_ones : all_ones;
}

// A write nobody decodes is dropped, but deliver still runs. It comes after the model's handler,
// so it follows whatever the write changed.
void mmio_write(volatile void* addr, uint32_t v, int width) {
    uint32_t off = 0;
    if (host::Mmio* d = decode(addr, &off)) d->mmio_write(off, v, width);
    deliver();
}

PortRange* port_at(unsigned long port) {
    for (auto& r : bus().ports)
        if (port >= r.base && port - r.base < r.count) return &r;
    return nullptr;
}

} // namespace

// The reservation made by io_space survives; only next_virt returns to 0, so addresses from before
// the reset can be handed out again.
void reset_bus() {
    Bus& b = bus();
    b.pci.clear();
    b.memory.clear();
    b.iomaps.clear();
    b.next_virt = 0;
    b.ports.clear();
    b.regions.clear();
    b.fail_ioremap = false;
}

} // namespace linux22

using linux22::bus;

int pci_present() {
    return !bus().pci.empty();
}

// Walks the devices in bus order: pass null first, then the previous result, until null comes
// back. 0xFFFF matches any vendor or device. A from that is no longer on the bus ends the walk.
pci_dev* pci_find_device(unsigned int vendor, unsigned int device, pci_dev* from) {
    auto& v = bus().pci;
    auto it = v.begin();
    if (from) {
        it = std::find_if(v.begin(), v.end(), [from](auto& s) { return s->dev.get() == from; });
        if (it == v.end()) return nullptr;
        ++it;
    }
    for (; it != v.end(); ++it) {
        pci_dev* d = (*it)->dev.get();
        if ((vendor == 0xFFFF || d->vendor == vendor) && (device == 0xFFFF || d->device == device))
            return d;
    }
    return nullptr;
}

// The pointer is only compared with the known slots, so a removed device gives -EINVAL without
// being touched. Accesses must be aligned and end within 256 bytes: a dword at 0xFC passes, one at
// 0xFE does not.
static int read_config(pci_dev* dev, int where, void* val, int width) {
    auto* s = linux22::slot_of(dev);
    if (!s || where < 0 || where + width > 256 || where % width) return -EINVAL;
    uint32_t v = 0;
    memcpy(&v, s->config + where, width); // configuration space is little-endian, as is the host
    memcpy(val, &v, width);
    return 0;
}
int pci_read_config_byte(pci_dev* dev, int where, uint8_t* val) {
    return read_config(dev, where, val, 1);
}
int pci_read_config_word(pci_dev* dev, int where, uint16_t* val) {
    return read_config(dev, where, val, 2);
}
int pci_read_config_dword(pci_dev* dev, int where, uint32_t* val) {
    return read_config(dev, where, val, 4);
}

void* ioremap(unsigned long phys, unsigned long size) {
    auto& b = bus();
    if (b.fail_ioremap || size == 0 || size > (16UL << 20)) return nullptr;
    // Windows cover whole pages. For phys 0xE0000F80 and size 0x100, page is 0xE0000000 and span
    // 0x2000, since the range crosses a page boundary; the caller gets virt + 0xF80.
    unsigned long page = phys & ~(linux22::kPage - 1);
    unsigned long span = ((phys + size + linux22::kPage - 1) & ~(linux22::kPage - 1)) - page;
    if (b.next_virt + span > linux22::kIoSpace) return nullptr;
    uintptr_t virt = linux22::io_space() + b.next_virt;
    // Space is not reused after iounmap until reset_bus, so a stale pointer hits no window and
    // panics in decode instead of reaching a newer mapping.
    b.next_virt += span + linux22::kPage; // a guard page between windows
    b.iomaps[virt] = {virt, page, span};
    return reinterpret_cast<void*>(virt + (phys - page));
}
void* ioremap_nocache(unsigned long phys, unsigned long size) {
    return ioremap(phys, size);
}

// Accepts any address inside the window, as it must: for an unaligned phys, ioremap returned a
// pointer past the window's start.
void iounmap(void* addr) {
    auto a = reinterpret_cast<uintptr_t>(addr);
    auto& maps = bus().iomaps;
    auto it = maps.upper_bound(a);
    if (it == maps.begin() || a >= std::prev(it)->second.virt + std::prev(it)->second.size)
        panic("iounmap of %p: not mapped", addr);
    maps.erase(std::prev(it));
}

uint8_t readb(const volatile void* a) {
    return static_cast<uint8_t>(linux22::mmio_read(a, 1));
}
uint16_t readw(const volatile void* a) {
    return static_cast<uint16_t>(linux22::mmio_read(a, 2));
}
uint32_t readl(const volatile void* a) {
    return linux22::mmio_read(a, 4);
}
void writeb(uint8_t v, volatile void* a) {
    linux22::mmio_write(a, v, 1);
}
void writew(uint16_t v, volatile void* a) {
    linux22::mmio_write(a, v, 2);
}
void writel(uint32_t v, volatile void* a) {
    linux22::mmio_write(a, v, 4);
}

// Ranges are half-open, so neighbours do not clash: 0x3F8 with extent 8 ends at 0x400, and a
// region starting there is free.
int check_region(unsigned long from, unsigned long extent) {
    for (auto& r : bus().regions)
        if (from < r.from + r.extent && r.from < from + extent) return -EBUSY;
    return 0;
}
// Records the range without testing for overlap; callers ask check_region first.
void request_region(unsigned long from, unsigned long extent, const char* name) {
    bus().regions.push_back({from, extent, name ? name : ""});
}
// The start and extent must both match an earlier request; part of a region cannot be released.
void release_region(unsigned long from, unsigned long extent) {
    auto& v = bus().regions;
    auto it = std::find_if(v.begin(), v.end(),
                           [&](auto& r) { return r.from == from && r.extent == extent; });
    if (it == v.end()) {
        printk(KERN_ERR "Trying to free nonexistent resource <%08lx-%08lx>\n", from,
               from + extent - 1);
        return;
    }
    v.erase(it);
}
uint8_t inb(unsigned long port) {
    auto* r = linux22::port_at(port);
    return r ? r->device->port_read(static_cast<uint32_t>(port - r->base)) : 0xFF;
}
void outb(uint8_t v, unsigned long port) {
    if (auto* r = linux22::port_at(port))
        r->device->port_write(static_cast<uint32_t>(port - r->base), v);
    linux22::deliver();
}

namespace linux22::host {

// Builds the pci_dev from a copy of the configuration bytes. The base addresses are taken raw,
// with any flag bits in their low end still set, so a driver must mask those. The returned pointer
// belongs to the bus and dies with remove_pci_device or reset_bus.
pci_dev* add_pci_device(unsigned busno, unsigned devfn, const uint8_t (&config)[256], void* model) {
    auto s = std::make_unique<PciSlot>();
    memcpy(s->config, config, 256);
    s->bus = std::make_unique<pci_bus>(pci_bus{static_cast<unsigned char>(busno)});
    s->dev = std::make_unique<pci_dev>();
    pci_dev* d = s->dev.get();
    d->bus = s->bus.get();
    d->devfn = devfn & 0xFF;
    memcpy(&d->vendor, config + 0, 2);
    memcpy(&d->device, config + 2, 2);
    d->irq = config[PCI_INTERRUPT_LINE];
    for (int i = 0; i < 6; ++i) {
        uint32_t bar;
        memcpy(&bar, config + PCI_BASE_ADDRESS_0 + 4 * i, 4);
        d->base_address[i] = bar;
    }
    d->model = model;
    auto& v = bus().pci;
    auto key = [](const PciSlot& p) { return (p.bus->number << 8) | p.dev->devfn; };
    // Inserting before the first greater key keeps the list sorted by bus, then devfn: bus 1,
    // devfn 8 has key 0x108 and follows all of bus 0.
    auto pos = std::find_if(v.begin(), v.end(), [&](auto& o) { return key(*o) > key(*s); });
    v.insert(pos, std::move(s));
    return d;
}

void remove_pci_device(pci_dev* dev) {
    std::erase_if(bus().pci, [dev](auto& s) { return s->dev.get() == dev; });
}

// The device is not owned: its model must call unmap_memory before it goes away.
void map_memory(uint32_t phys, uint32_t size, Mmio* device) {
    bus().memory.push_back({phys, size, device});
}
// Drops every range of the device. Windows already made by ioremap stay valid, but their reads now
// give all ones unless another device covers the address.
void unmap_memory(Mmio* device) {
    std::erase_if(bus().memory, [device](auto& r) { return r.device == device; });
}
void map_ports(uint32_t base, uint32_t count, Ports* device) {
    bus().ports.push_back({base, count, device});
}
void unmap_ports(Ports* device) {
    std::erase_if(bus().ports, [device](auto& r) { return r.device == device; });
}
size_t live_iomaps() {
    return bus().iomaps.size();
}
size_t reserved_port_regions() {
    return bus().regions.size();
}
void fail_ioremap(bool on) {
    bus().fail_ioremap = on;
}

} // namespace linux22::host
