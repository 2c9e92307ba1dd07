#pragma once
// Block copies to and from register or board-memory windows, a byte at a time through the
// window's own accessors.
#include <cstddef>
#include <cstdint>

#include "io.h"

inline void memcpy_fromio(void* to, const volatile void* from, size_t n) {
    auto* d = static_cast<uint8_t*>(to);
    auto* s = static_cast<const volatile uint8_t*>(from);
    for (size_t i = 0; i < n; ++i)
        d[i] = readb(s + i);
}
inline void memcpy_toio(volatile void* to, const void* from, size_t n) {
    auto* d = static_cast<volatile uint8_t*>(to);
    auto* s = static_cast<const uint8_t*>(from);
    for (size_t i = 0; i < n; ++i)
        writeb(s[i], d + i);
}
inline void memset_io(volatile void* to, uint8_t v, size_t n) {
    auto* d = static_cast<volatile uint8_t*>(to);
    for (size_t i = 0; i < n; ++i)
        writeb(v, d + i);
}
