// What user programs do with the RAID driver, against a modelled controller: the control
// channel's ioctls and user commands (their data and pass-through addresses put into user
// memory when the operation asks), the disk ioctls, reads and writes, and a partition table
// of the input's on the first drive. Every run starts on a fresh machine and must leave
// nothing allocated behind.
#include "driver_ops.h"
#include "linux22/blkhost.h"
#include "linux22/mm.h"
#include "linux22/module.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;

namespace {

const unsigned kRequests[] = {0xDAC001, 0xDAC002, 0xDAC003, HDIO_GETGEO, BLKGETSIZE,
                              BLKRAGET, BLKRASET,  BLKFLSBUF, BLKRRPART};

struct Device {
    host::OpenBlock b;
    bool open = false;
    void reopen(kdev_t dev, unsigned flags) {
        if (open) host::blk_release(&b);
        open = host::blk_open(dev, flags, &b) == 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::reset();
    host::set_time_budget_us(host::now_us() + 600ULL * 1000 * 1000);
    fuzz::DriverInput in(data, size);
    linux22hw::RaidControllerConfig c;
    c.type = 2 + (size ? data[0] % 2 : 0);
    c.drives.resize(2);
    c.drives[0].blocks = 256;
    c.drives[1].blocks = 64;
    auto model = std::make_unique<linux22hw::RaidController>(c);
    std::memcpy(model->drive_data(0).data(), in.user, 512); // the first drive's partition table
    if (host::insmod("raidrex") != 0) return 0;
    Device control, whole, part;
    control.reopen(MKDEV(48, 0), O_NONBLOCK);
    whole.reopen(MKDEV(48, 0), 0);
    part.reopen(MKDEV(48, 1), 0);
    for (const fuzz::DriverOp& op : in.ops) {
        Device* d = op.kind % 3 == 0 ? &control : op.kind % 3 == 1 ? &whole : &part;
        switch ((op.kind >> 2) % 6) {
        case 0: {
            const unsigned request = kRequests[op.sel % std::size(kRequests)];
            unsigned long arg = request == BLKRASET ? op.value() : in.arg(op.a);
            if (request == 0xDAC003 && arg > 1 && (op.b & 1)) {
                auto* r = reinterpret_cast<Raidrex_UserCommand*>(arg);
                if (reinterpret_cast<char*>(r + 1) <= in.user + in.kUserBytes) {
                    r->DataPointer = in.user_u32(r->DataPointer);
                    r->PassThroughPointer = in.user_u32(r->PassThroughPointer);
                }
            }
            if (d->open) host::blk_ioctl(&d->b, request, arg);
            break;
        }
        case 1:
            if (d->open) {
                d->b.filp.f_pos = long(op.sel) * 512;
                host::blk_read(&d->b, in.user, op.value() % in.kUserBytes);
            }
            break;
        case 2:
            if (d->open) {
                d->b.filp.f_pos = long(op.sel) * 512;
                host::blk_write(&d->b, in.user, op.value() % in.kUserBytes);
            }
            break;
        case 3:
            host::run_for_ticks(op.value() % 2000);
            break;
        case 4:
            d->reopen(MKDEV(48, op.sel % 16), op.b & 1 ? O_NONBLOCK : 0);
            break;
        default:
            current->cap_effective = op.b & 1 ? ~0u : 0;
            break;
        }
    }
    current->cap_effective = ~0u;
    for (Device* d : {&control, &whole, &part})
        if (d->open) host::blk_release(&d->b);
    host::drop_buffers();
    if (host::rmmod("raidrex") != 0) std::abort();
    for (const auto& a : host::live_allocations())
        if (a.size != 2 * PAGE_SIZE) std::abort(); // kept by the buffer cache, as in the tests
    return 0;
}
