// ibravurasim: loads ibravura against two modelled boards in virtual time, loads their
// firmware through /dev/brvimem, joins a port of each with a null-modem cable, sends text
// both ways and shows what an administrator sees.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ibravura.h"
#include "linux22/host.h"
#include "linux22/prochost.h"
#include "linux22/ttyhost.h"
#include "linux22hw/serialboard.h"

namespace host = linux22::host;

namespace {

// Plays one scripted session of the driver, from insmod to rmmod. main describes two board models,
// cables port 0 of one to port 0 of the other, and loads the driver; load_firmware must then
// succeed on both boards before the ttys are opened. transfer carries one string in each
// direction, and log_since prints the log text added since its last call, using the offset main
// keeps in seen. A failed load, start or open ends the run with status 1. The models are destroyed
// after rmmod, because the driver works on them until then.
void log_since(size_t* seen) {
    const std::string& log = host::log();
    std::fputs(log.substr(*seen).c_str(), stdout);
    *seen = log.size();
}

// What a board loader does: the image into board memory, then start the board.
bool load_firmware(int brdnr) {
    host::OpenChar mem;
    std::printf("# brviload /dev/brvimem%d\n", brdnr);
    if (host::chr_open(MKDEV(BRVI_MEMMAJOR, brdnr), 0, &mem)) return false;
    auto* image = static_cast<char*>(host::user_alloc(256));
    memcpy(image, linux22hw::brv::kImageMagic, sizeof linux22hw::brv::kImageMagic);
    // The magic has to land at kImageOffset in board memory, so the position is set before the
    // write.
    host::chr_lseek(&mem, linux22hw::brv::kImageOffset, 0);
    // The chain stops at the first failure: a short write means neither ioctl is issued, and
    // BRVI_BSTART follows a successful BRVI_BINTR. Buffer and device are released either way.
    bool ok = host::chr_write(&mem, image, 256) == 256 && host::chr_ioctl(&mem, BRVI_BINTR, 0) == 0 &&
              host::chr_ioctl(&mem, BRVI_BSTART, 0) == 0;
    host::user_free(image);
    host::chr_release(&mem);
    return ok;
}

std::string transfer(host::OpenTty* from, const char* fromname, host::OpenTty* to,
                     const char* toname, const std::string& text) {
    auto* buf = static_cast<char*>(host::user_alloc(text.size() + 1));
    memcpy(buf, text.data(), text.size());
    host::tty_write(from, buf, text.size());
    std::string got;
    while (got.size() < text.size()) {
        // Asking for just the remainder keeps the read inside buf, which is reused from the write:
        // if 10 of 24 characters have come, the next read asks for 14.
        long n = host::tty_read(to, buf, text.size() - got.size());
        // End of file or an error ends the loop, so the result may be shorter than text.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    host::user_free(buf);
    std::printf("$ echo '%s' > %s; read < %s: '%s'\n", text.c_str(), fromname, toname, got.c_str());
    return got;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            std::puts("usage: ibravurasim\n"
                      "Loads the ibravura serial-board driver in the user-space kernel against a "
                      "modelled\n"
                      "Lattice-AT board (board0=lattice,0x2a0,0xd0000) and a modelled Gantry-PCI "
                      "board, loads\n"
                      "their firmware through /dev/brvimem, sends text both ways over a "
                      "null-modem cable\n"
                      "between /dev/ttyE0 and /dev/ttyE64, and prints the kernel log and\n"
                      "/proc/tty/driver/ibravura on the way. Time is virtual.");
            return 0;
        }
        std::fprintf(stderr, "ibravurasim: unknown argument '%s' (try --help)\n", argv[i]);
        return 2;
    }
    host::reset();
    linux22hw::SerialBoardConfig isa;
    // Type, port and memory address here must agree with the board0= parameter given to insmod
    // below.
    isa.type = 23;
    isa.io_base = 0x2A0;
    isa.mem_address = 0xD0000;
    isa.panels = {0x20, 0x00, 0x02};
    linux22hw::SerialBoardConfig pci;
    pci.type = 29;
    // No parameter names this board. The driver has to find it on the PCI bus, and the rest of the
    // run expects it as board 1.
    pci.pci = true;
    pci.io_base = 0xE000;
    pci.mem_address = 0xFC000000;
    pci.uart_type = 1;
    auto a = std::make_unique<linux22hw::SerialBoard>(isa);
    auto b = std::make_unique<linux22hw::SerialBoard>(pci);
    linux22hw::connect_null_modem(*a, 0, *b, 0);

    size_t seen = 0;
    std::puts("# insmod ibravura board0=lattice,0x2a0,0xd0000");
    if (host::insmod("ibravura", {"board0=lattice,0x2a0,0xd0000"}) != 0) {
        log_since(&seen);
        std::fputs("ibravurasim: the driver did not load\n", stderr);
        return 1;
    }
    log_since(&seen);
    if (!load_firmware(0) || !load_firmware(1)) {
        log_since(&seen);
        std::fputs("ibravurasim: a board did not start\n", stderr);
        return 1;
    }
    log_since(&seen);

    host::OpenTty x, y;
    if (host::tty_open(MKDEV(BRVI_SERIALMAJOR, 0), 0, &x) ||
        host::tty_open(MKDEV(BRVI_SERIALMAJOR, 64), 0, &y)) {
        std::fputs("ibravurasim: the ports did not open\n", stderr);
        return 1;
    }
    transfer(&x, "/dev/ttyE0", &y, "/dev/ttyE64", "hello from the ISA board");
    transfer(&y, "/dev/ttyE64", &x, "/dev/ttyE0", "and hello back over PCI");

    std::string text;
    if (host::proc_read("/proc/tty/driver/ibravura", &text) == 0) {
        // Only the header and the two ports in use, not every idle line.
        std::printf("$ head -2 /proc/tty/driver/ibravura; grep ^64: ...\n%s",
                    text.substr(0, 160).c_str());
        // The leading newline ties the match to the start of a line; at + 1 then skips it. Lines
        // are 80 characters long, so the 160 above cover the header and port 0.
        size_t at = text.find("\n64:");
        if (at != std::string::npos) std::printf("%s", text.substr(at + 1, 80).c_str());
    }
    // An open port holds a use count on the module, so both are closed before rmmod.
    host::tty_close(&x);
    host::tty_close(&y);
    std::puts("# rmmod ibravura");
    host::rmmod("ibravura");
    log_since(&seen);
    a.reset();
    b.reset();
    return 0;
}
