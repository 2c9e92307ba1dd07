#pragma once
// The common shape of the two drivers' targets: a count of operations, four bytes each (kind,
// selector and two argument bytes), then what user memory holds before the first one.
#include "fuzz_support.h"
#include "linux22/host.h"

#include <cstring>

namespace fuzz {

struct DriverOp {
    uint8_t kind, sel, a, b;
    unsigned value() const { return unsigned(a) << 8 | b; }
};

struct DriverInput {
    static constexpr size_t kUserBytes = 4096;
    std::vector<DriverOp> ops;
    char* user = static_cast<char*>(linux22::host::user_alloc(kUserBytes));

    DriverInput(const uint8_t* data, size_t size) {
        size_t n = size ? std::min<size_t>(data[0], 32) : 0;
        size_t at = 1;
        for (; n > 0 && at + 4 <= size; --n, at += 4)
            ops.push_back({data[at], data[at + 1], data[at + 2], data[at + 3]});
        std::memset(user, 0, kUserBytes);
        if (at < size) std::memcpy(user, data + at, std::min(kUserBytes, size - at));
    }
    ~DriverInput() { linux22::host::user_free(user); }
    DriverInput(const DriverInput&) = delete;
    DriverInput& operator=(const DriverInput&) = delete;

    // An ioctl argument: none, an address that faults, or a place in user memory.
    unsigned long arg(uint8_t a) const {
        if (a == 0) return 0;
        if (a == 1) return reinterpret_cast<unsigned long>(linux22::host::user_bad_address());
        return reinterpret_cast<unsigned long>(user + (size_t(a - 2) * 16) % kUserBytes);
    }
    // A 32-bit user address as the drivers' records carry them, pointing into user memory.
    uint32_t user_u32(uint32_t offset) const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user + offset % kUserBytes));
    }
};

} // namespace fuzz
