// What user programs do with the serial-board driver, against a modelled board whose first two
// ports are joined by a null modem: the board-memory device (reads, seeks and requests, and
// writes while the board is not running), and the ports' ttys (their ioctls, writes, reads of
// what arrived, opens and closes). Every run starts on a fresh machine, and unloading must leave nothing.
#include "driver_ops.h"
#include "ibravura.h"
#include "linux22/mm.h"
#include "linux22/prochost.h"
#include "linux22/ttyhost.h"
#include "linux22hw/serialboard.h"

namespace host = linux22::host;

namespace {

const unsigned kMemRequests[] = {COM_GETPORTSTATS, COM_CLRPORTSTATS, COM_GETBRDSTATS,
                                 COM_READPORT,     COM_READBOARD,    BRVI_BINTR,
                                 BRVI_BSTART,      BRVI_BSTOP,       BRVI_BRESET};
const unsigned kTtyRequests[] = {TIOCMGET,     TIOCMBIS,       TIOCMBIC,        TIOCMSET,
                                 TIOCGSOFTCAR, TIOCSSOFTCAR,   TIOCGSERIAL,     TIOCSSERIAL,
                                 TIOCGICOUNT,  COM_GETPORTSTATS, COM_CLRPORTSTATS, BRVI_GETPFLAG,
                                 BRVI_SETPFLAG, TCGETS,        TCSETS,          TCSBRK,
                                 TCFLSH};

int boot(const fuzz::DriverInput& in) {
    host::OpenChar mem;
    if (int rc = host::chr_open(MKDEV(BRVI_MEMMAJOR, 0), 0, &mem)) return rc;
    std::memcpy(in.user, linux22hw::brv::kImageMagic, sizeof linux22hw::brv::kImageMagic);
    host::chr_lseek(&mem, linux22hw::brv::kImageOffset, 0);
    int rc = host::chr_write(&mem, in.user, 64) == 64 ? 0 : -EIO;
    if (!rc) rc = host::chr_ioctl(&mem, BRVI_BINTR, 0);
    if (!rc) rc = host::chr_ioctl(&mem, BRVI_BSTART, 0);
    host::chr_release(&mem);
    return rc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::reset();
    host::set_time_budget_us(host::now_us() + 600ULL * 1000 * 1000);
    fuzz::DriverInput in(data, size);
    {
        // The firmware image goes in first: the input's user memory follows it.
        std::vector<char> kept(in.user, in.user + in.kUserBytes);
        linux22hw::SerialBoardConfig c;
        c.type = 23;
        c.io_base = 0x2A0;
        c.mem_address = 0xD0000;
        linux22hw::SerialBoard board(std::move(c));
        linux22hw::connect_null_modem(board, 0, board, 1);
        if (host::insmod("ibravura", {"board0=ltx,0x2a0,0xd0000"}) != 0) return 0;
        const bool booted = boot(in) == 0;
        std::memcpy(in.user, kept.data(), kept.size());
        host::OpenChar mem;
        bool mem_open = host::chr_open(MKDEV(BRVI_MEMMAJOR, 0), 0, &mem) == 0;
        bool running = booted, reset = false, wrote = false;
        host::OpenTty ttys[2];
        bool tty_open[2] = {false, false};
        for (int i = 0; booted && i < 2; ++i)
            tty_open[i] = host::tty_open(MKDEV(BRVI_SERIALMAJOR, i), 0, &ttys[i]) == 0;
        for (const fuzz::DriverOp& op : in.ops) {
            const int t = op.kind & 1;
            switch ((op.kind >> 1) % 8) {
            case 0:
                if (mem_open) {
                    const unsigned request = kMemRequests[op.sel % std::size(kMemRequests)];
                    // A reset board has lost its firmware, and one written over has a damaged
                    // one: a start then leaves ports whose commands the board never answers,
                    // and the driver has no time-out for them. Loading is left to the start
                    // of each run.
                    if (request == BRVI_BSTART && (reset || wrote)) break;
                    const int rc = host::chr_ioctl(&mem, request, in.arg(op.a));
                    if (rc == 0 && request == BRVI_BSTART) running = true;
                    if (rc == 0 && (request == BRVI_BSTOP || request == BRVI_BRESET))
                        running = false;
                    if (rc == 0 && request == BRVI_BRESET) reset = true;
                }
                break;
            case 1:
                if (mem_open) {
                    host::chr_lseek(&mem, (long long)op.sel << 10 | op.a, 0);
                    host::chr_read(&mem, in.user, (op.b * 32u) % in.kUserBytes);
                }
                break;
            case 2:
                // Board memory is written to load firmware, before a start: a running board's
                // shared memory overwritten stops its firmware answering, as on a real board.
                if (mem_open && !running) {
                    wrote = true;
                    host::chr_lseek(&mem, (long long)op.sel << 10 | op.a, 0);
                    host::chr_write(&mem, in.user, (op.b * 32u) % in.kUserBytes);
                }
                break;
            case 3:
                if (tty_open[t]) {
                    const unsigned request = kTtyRequests[op.sel % std::size(kTtyRequests)];
                    const bool by_value = request == TCSBRK || request == TCFLSH;
                    host::tty_ioctl(&ttys[t], request, by_value ? op.b : in.arg(op.a));
                }
                break;
            case 4:
                if (tty_open[t]) host::tty_write_once(&ttys[t], in.user, op.value() % 2048);
                break;
            case 5:
                if (tty_open[t] && host::tty_pending_input(&ttys[t]) > 0)
                    host::tty_read(&ttys[t], in.user, std::min<size_t>(op.value() % 2048 + 1,
                                                                      host::tty_pending_input(&ttys[t])));
                break;
            case 6:
                host::run_for_ticks(op.value() % 500);
                break;
            default:
                if (tty_open[t]) {
                    host::tty_close(&ttys[t]);
                    tty_open[t] = false;
                } else if (booted) {
                    // Any port of any board: the ones that are not there must be refused. Not
                    // blocking: an open without carrier rightly waits for it (or a signal).
                    tty_open[t] = host::tty_open(MKDEV(op.b & 1 ? BRVI_CALLOUTMAJOR : BRVI_SERIALMAJOR,
                                                       op.sel),
                                                 O_NONBLOCK, &ttys[t]) == 0;
                }
                break;
            }
        }
        for (int i = 0; i < 2; ++i)
            if (tty_open[i]) host::tty_close(&ttys[i]);
        if (mem_open) host::chr_release(&mem);
        if (host::rmmod("ibravura") != 0) std::abort();
    }
    if (!host::live_allocations().empty() || host::pending_timers() != 0 ||
        host::live_iomaps() != 0 || host::tty_drivers() != 0 || host::proc_entries() != 0)
        std::abort();
    return 0;
}
