// Kernel memory arena below 4 GiB, user address space and the copies between them.
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <set>

#include "linux22/kernel.h"
#include "linux22/mm.h"
#include "linux22/uaccess.h"
#include "machine.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace linux22 {
namespace {

constexpr size_t kArenaSize = 64UL << 20;
constexpr size_t kUserSize = 16UL << 20;

// First-fit allocator over one fixed region. Unallocated bytes are poisoned so that a
// driver touching freed memory is caught by the address sanitizer.
struct Region {
    uint8_t* base = nullptr;
    size_t size = 0;
    std::map<uintptr_t, size_t> free; // start -> length
    std::map<uintptr_t, size_t> live;
    std::set<uintptr_t> read_only; // live allocations the process may read but not write

    void init(size_t bytes, int extra_flags) {
        if (!base) {
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
            if (p == MAP_FAILED) panic("cannot map the memory arena");
            base = static_cast<uint8_t*>(p);
            size = bytes;
        }
        free.clear();
        live.clear();
        read_only.clear();
        free[reinterpret_cast<uintptr_t>(base)] = size;
        UNPOISON(base, size);
        memset(base, 0x6B, size);
        POISON(base, size);
    }

    static size_t rounded(size_t n) { return n == 0 ? 16 : (n + 15) & ~size_t{15}; }

    void* allocate(size_t n, size_t align) {
        size_t want = n;
        n = rounded(n);
        for (auto it = free.begin(); it != free.end(); ++it) {
            uintptr_t start = (it->first + align - 1) & ~(align - 1);
            uintptr_t end = it->first + it->second;
            if (start + n > end) continue;
            uintptr_t block = it->first;
            free.erase(it);
            if (start > block) free[block] = start - block;
            if (start + n < end) free[start + n] = end - (start + n);
            live[start] = want;
            UNPOISON(reinterpret_cast<void*>(start), want);
            // Fresh memory is not zero: a driver that relies on it being so is caught.
            memset(reinterpret_cast<void*>(start), 0xA5, want);
            return reinterpret_cast<void*>(start);
        }
        return nullptr;
    }

    bool release(uintptr_t p) {
        auto it = live.find(p);
        if (it == live.end()) return false;
        size_t n = rounded(it->second);
        live.erase(it);
        read_only.erase(p);
        UNPOISON(reinterpret_cast<void*>(p), n);
        memset(reinterpret_cast<void*>(p), 0x6B, n);
        POISON(reinterpret_cast<void*>(p), n);
        auto [ins, ok] = free.emplace(p, n);
        auto next = std::next(ins);
        if (next != free.end() && ins->first + ins->second == next->first) {
            ins->second += next->second;
            free.erase(next);
        }
        if (ins != free.begin()) {
            auto prev = std::prev(ins);
            if (prev->first + prev->second == ins->first) {
                prev->second += ins->second;
                free.erase(ins);
            }
        }
        return true;
    }

    bool contains(uintptr_t p, size_t n) const {
        uintptr_t b = reinterpret_cast<uintptr_t>(base);
        return p >= b && p - b <= size && n <= size - (p - b);
    }

    // The live allocation that holds p, or live.end().
    std::map<uintptr_t, size_t>::const_iterator holding(uintptr_t p) const {
        auto it = live.upper_bound(p);
        if (it == live.begin()) return live.end();
        --it;
        return p < it->first + it->second ? it : live.end();
    }

    // Bytes from p that lie inside one live allocation (and may be written, when asked).
    size_t valid_from(uintptr_t p, bool write = false) const {
        auto it = holding(p);
        if (it == live.end() || (write && read_only.count(it->first))) return 0;
        return it->first + it->second - p;
    }
};

Region kernel_arena;
Region user_space;
long fail_countdown = -1;

bool injected_failure() {
    if (fail_countdown < 0) return false;
    return fail_countdown-- == 0;
}

} // namespace

void reset_memory() {
    // User addresses fit 32 bits as well: the records programs hand to drivers carry them in
    // 32-bit fields, as on the machines those records were laid out for.
#if defined(__x86_64__)
    kernel_arena.init(kArenaSize, MAP_32BIT);
    user_space.init(kUserSize, MAP_32BIT);
#else
    kernel_arena.init(kArenaSize, 0);
    user_space.init(kUserSize, 0);
#endif
    fail_countdown = -1;
}

static void ensure_memory() {
    if (!kernel_arena.base) reset_memory();
}

} // namespace linux22

using linux22::kernel_arena;
using linux22::user_space;

void* kmalloc(size_t size, int flags) {
    linux22::ensure_memory();
    if (!(flags & GFP_ATOMIC) && in_interrupt()) panic("kmalloc(GFP_KERNEL) in interrupt context");
    // The largest piece the kernel's allocator hands out.
    if (size > 128 * 1024 || linux22::injected_failure()) return nullptr;
    return kernel_arena.allocate(size, 16);
}

void kfree(const void* p) {
    if (!p) return;
    if (!kernel_arena.release(reinterpret_cast<uintptr_t>(p)))
        panic("kfree of %p: not allocated", p);
}

unsigned long __get_free_pages(int, unsigned long order) {
    linux22::ensure_memory();
    if (order > 5 || linux22::injected_failure()) return 0;
    return reinterpret_cast<unsigned long>(kernel_arena.allocate(PAGE_SIZE << order, PAGE_SIZE));
}

void free_pages(unsigned long addr, unsigned long) {
    if (!addr) return;
    if (!kernel_arena.release(addr)) panic("free_pages of %#lx: not allocated", addr);
}

uint32_t virt_to_bus(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (!kernel_arena.contains(a, 1) || a > UINT32_MAX)
        panic("virt_to_bus of %p: not kernel memory", p);
    return static_cast<uint32_t>(a);
}

void* bus_to_virt(uint32_t bus) {
    if (!kernel_arena.contains(bus, 1)) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(bus));
}

int verify_area(int type, const void* addr, unsigned long size) {
    if (size == 0) return 0;
    const bool write = type == VERIFY_WRITE;
    return user_space.valid_from(reinterpret_cast<uintptr_t>(addr), write) >= size ? 0 : -EFAULT;
}

// A user copy may fault the page in and sleep: in an interrupt handler or a timer the kernel
// would be scheduling from interrupt context, so the run ends as sleeping there does.
static void user_copy_allowed(const char* what) {
    if (in_interrupt()) panic("%s in interrupt context", what);
}

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
    user_copy_allowed("copy_to_user");
    size_t ok = std::min<size_t>(n, user_space.valid_from(reinterpret_cast<uintptr_t>(to), true));
    if (ok) memcpy(to, from, ok);
    return n - ok;
}

unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
    user_copy_allowed("copy_from_user");
    size_t ok = std::min<size_t>(n, user_space.valid_from(reinterpret_cast<uintptr_t>(from)));
    if (ok) memcpy(to, from, ok);
    // The kernel zeroes what it could not fetch, so no stale bytes leak into the copy.
    if (ok < n) memset(static_cast<uint8_t*>(to) + ok, 0, n - ok);
    return n - ok;
}

namespace linux22::host {

std::vector<Allocation> live_allocations() {
    std::vector<Allocation> out;
    for (auto& [a, n] : kernel_arena.live)
        out.push_back({a, n});
    return out;
}
void fail_allocation(long nth) {
    fail_countdown = nth;
}

void* user_alloc(size_t size) {
    ensure_memory();
    void* p = user_space.allocate(size, 16);
    if (!p) panic("user address space exhausted");
    memset(p, 0, size);
    return p;
}
void user_set_read_only(void* p, bool on) {
    auto it = user_space.holding(reinterpret_cast<uintptr_t>(p));
    if (it == user_space.live.end()) panic("user_set_read_only of %p: not user memory", p);
    if (on)
        user_space.read_only.insert(it->first);
    else
        user_space.read_only.erase(it->first);
}
void user_free(void* p) {
    if (p && !user_space.release(reinterpret_cast<uintptr_t>(p))) panic("user_free of %p", p);
}
void* user_bad_address() {
    ensure_memory();
    // The last byte of the user region is never handed out whole.
    return user_space.base + user_space.size - 1;
}

} // namespace linux22::host
