#pragma once
// The test bench of the serial-board driver: modelled boards on a fresh machine, loading
// with parameters, loading firmware through the memory device, ttys opened on ports, and
// the check that an unload leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ibravura.h"
#include "linux22/host.h"
#include "linux22/mm.h"
#include "linux22/prochost.h"
#include "linux22/ttyhost.h"
#include "linux22hw/serialboard.h"

namespace brvitest {

namespace host = linux22::host;
using linux22hw::SerialBoard;
using linux22hw::SerialBoardConfig;

// User memory that frees itself.
struct UserBuf {
    explicit UserBuf(size_t n) : size(n), p(static_cast<char*>(host::user_alloc(n))) {}
    ~UserBuf() { host::user_free(p); }
    UserBuf(const UserBuf&) = delete;
    UserBuf& operator=(const UserBuf&) = delete;
    unsigned long arg() const { return reinterpret_cast<unsigned long>(p); }
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(p);
    }
    size_t size;
    char* p;
};

inline unsigned long bad_arg() {
    return reinterpret_cast<unsigned long>(host::user_bad_address());
}

class Brvi : public ::testing::Test {
  protected:
    void SetUp() override {
        host::reset();
        // A test that waits for something that never comes dies instead of spinning on.
        host::set_time_budget_us(600ULL * 1000 * 1000);
    }
    void TearDown() override {
        for (auto& t : ttys)
            if (t->tty) host::tty_close(t.get());
        ttys.clear();
        if (host::loaded("ibravura")) {
            EXPECT_EQ(host::rmmod("ibravura"), 0) << host::log();
        }
        ExpectClean();
        models.clear();
    }
    void ExpectClean() {
        for (auto& a : host::live_allocations())
            ADD_FAILURE() << "leak of " << a.size << " bytes";
        EXPECT_EQ(host::pending_timers(), 0u);
        EXPECT_EQ(host::live_iomaps(), 0u);
        EXPECT_EQ(host::reserved_port_regions(), 0u);
        EXPECT_EQ(host::tty_drivers(), 0u);
        EXPECT_FALSE(host::chrdev_registered(BRVI_MEMMAJOR));
        EXPECT_EQ(host::proc_entries(), 0u);
    }

    SerialBoard& Add(SerialBoardConfig c) {
        models.push_back(std::make_unique<SerialBoard>(std::move(c)));
        return *models.back();
    }
    static SerialBoardConfig Board(int type, uint32_t io, uint32_t mem) {
        SerialBoardConfig c;
        c.type = type;
        c.io_base = io;
        c.mem_address = mem;
        if (type != 23 && type != 24 && type != 25 && type != 29) c.panels.clear();
        return c;
    }
    static SerialBoardConfig Pci(unsigned devfn, uint32_t io, uint32_t mem) {
        SerialBoardConfig c = Board(29, io, mem);
        c.pci = true;
        c.pci_devfn = devfn;
        return c;
    }
    static bool Logged(const std::string& text) {
        return host::log().find(text) != std::string::npos;
    }
    static size_t Count(const std::string& text) {
        size_t n = 0;
        for (size_t at = host::log().find(text); at != std::string::npos;
             at = host::log().find(text, at + 1))
            ++n;
        return n;
    }

    // Loads a firmware image through the memory device, boots the board and starts it.
    int Boot(int brdnr) {
        host::OpenChar mem;
        int rc = host::chr_open(MKDEV(BRVI_MEMMAJOR, brdnr), 0, &mem);
        if (rc) return rc;
        UserBuf image(64);
        memcpy(image.p, linux22hw::brv::kImageMagic, sizeof linux22hw::brv::kImageMagic);
        host::chr_lseek(&mem, linux22hw::brv::kImageOffset, 0);
        long n = host::chr_write(&mem, image.p, 64);
        if (n != 64) rc = -EIO;
        if (!rc) rc = host::chr_ioctl(&mem, BRVI_BINTR, 0);
        if (!rc) rc = host::chr_ioctl(&mem, BRVI_BSTART, 0);
        host::chr_release(&mem);
        return rc;
    }

    // Opens a port's tty: normal device unless callout, minor = board * 64 + port.
    int Open(host::OpenTty** out, int brdnr, int port, unsigned flags = 0, bool callout = false) {
        ttys.push_back(std::make_unique<host::OpenTty>());
        host::OpenTty* t = ttys.back().get();
        *out = t;
        return host::tty_open(MKDEV(callout ? BRVI_CALLOUTMAJOR : BRVI_SERIALMAJOR,
                                    brdnr * 64 + port),
                              flags, t);
    }
    static int Close(host::OpenTty* t) { return host::tty_close(t); }

    // Writes a text and reads it on another tty, waiting for every byte.
    static std::string ReadN(host::OpenTty* t, size_t n) {
        UserBuf buf(n + 1);
        std::string got;
        while (got.size() < n) {
            long k = host::tty_read(t, buf.p, n - got.size());
            if (k <= 0) break;
            got.append(buf.p, static_cast<size_t>(k));
        }
        return got;
    }
    static long Write(host::OpenTty* t, const std::string& text) {
        UserBuf buf(text.size() + 1);
        memcpy(buf.p, text.data(), text.size());
        return host::tty_write(t, buf.p, text.size());
    }
    static brvi_port* Port(int brdnr, int port) { return brvi_brds[brdnr]->ports[port]; }

    std::vector<std::unique_ptr<SerialBoard>> models;
    std::vector<std::unique_ptr<host::OpenTty>> ttys;
};

} // namespace brvitest
