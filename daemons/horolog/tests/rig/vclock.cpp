/*
 * Works out a host's virtual time from a State mapped from a shared file: a common base time run
 * on from CLOCK_MONOTONIC at the clock's speed, plus the host's offset, plus the part of a pending
 * slew done so far. Nothing ticks in the background; readers compute the slew from the base time
 * that has passed, and a new adjtime folds the done part into the offset. Functions that change a
 * mapped clock, or read its offset and slew together, hold its lock. The lock is not recursive, so
 * base_ns, which they call while holding it, must not take it.
 */
#include "vclock.h"

#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vclock {

namespace {

// Straight to the kernel: in the preload library the C library's entries are our own.
int64_t sys_clock(clockid_t id) {
    timespec ts{};
    syscall(SYS_clock_gettime, id, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Guard {
    explicit Guard(State* s) : s_(s) {
        while (__atomic_exchange_n(&s_->lock, 1u, __ATOMIC_ACQUIRE) != 0)
            sched_yield();
    }
    ~Guard() { __atomic_store_n(&s_->lock, 0u, __ATOMIC_RELEASE); }
    State* s_;
};

// The slew runs at slew_ppm of base time and stops at the amount asked for: at 500 ppm, 2 s give
// 2000000000 * 500 / 1000000 = 1000000 ns. The product is 128 bits wide so that long runs do not
// overflow.
int64_t applied(const State* s, int64_t base) {
    int64_t p = s->slew_pending_ns;
    if (p == 0) return 0;
    __int128 most = __int128(base - s->slew_start_ns) * s->slew_ppm / 1000000;
    if (most < 0) most = 0;
    int64_t mag = p < 0 ? -p : p;
    int64_t done = most < mag ? int64_t(most) : mag;
    return p < 0 ? -done : done;
}

// Folds the part of the slew already done into the offset.
void fold(State* s, int64_t base) {
    int64_t a = applied(s, base);
    s->offset_ns += a;
    s->slew_pending_ns -= a;
    s->slew_start_ns = base;
}

} // namespace

int64_t mono_ns() {
    return sys_clock(CLOCK_MONOTONIC);
}
int64_t real_ns() {
    return sys_clock(CLOCK_REALTIME);
}

// Writing to a second name and renaming means that nobody opening the path finds a half-written
// clock. A process that has mapped the old file stays on the old one.
bool create(const std::string& path, const Params& p) {
    std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    State s{};
    s.magic = MAGIC;
    s.speed_milli = int64_t(p.speed * 1000 + 0.5);
    // At least 1, since to_real_ns divides by it.
    if (s.speed_milli < 1) s.speed_milli = 1;
    s.slew_ppm = p.slew_ppm;
    s.epoch_mono_ns = p.epoch_mono_ns ? p.epoch_mono_ns : mono_ns();
    s.epoch_real_ns = p.epoch_real_ns ? p.epoch_real_ns : real_ns();
    s.offset_ns = p.offset_ns;
    bool ok = write(fd, &s, sizeof s) == ssize_t(sizeof s);
    ok = ftruncate(fd, 4096) == 0 && ok;
    close(fd);
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

State* open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) return nullptr;
    auto* s = static_cast<State*>(m);
    if (s->magic != MAGIC) {
        munmap(m, 4096);
        return nullptr;
    }
    return s;
}

int64_t base_ns(const State* s) {
    __int128 run = __int128(mono_ns() - s->epoch_mono_ns) * s->speed_milli / 1000;
    return s->epoch_real_ns + int64_t(run);
}

int64_t now_ns(State* s) {
    Guard g(s);
    int64_t b = base_ns(s);
    return b + s->offset_ns + applied(s, b);
}

int64_t offset_now_ns(State* s) {
    Guard g(s);
    return s->offset_ns + applied(s, base_ns(s));
}

void settime(State* s, int64_t virt_ns) {
    Guard g(s);
    int64_t b = base_ns(s);
    s->offset_ns = virt_ns - b;
    s->slew_pending_ns = 0;
    s->slew_start_ns = b;
    s->sets++;
}

void adjtime(State* s, int64_t delta_ns, int64_t* old_ns) {
    Guard g(s);
    int64_t b = base_ns(s);
    // Folding first keeps what the old slew achieved; just the rest is reported and replaced.
    fold(s, b);
    if (old_ns) *old_ns = s->slew_pending_ns;
    s->slew_pending_ns = delta_ns;
    s->slew_start_ns = b;
    s->adjusts++;
}

State snapshot(State* s) {
    Guard g(s);
    State copy = *s;
    copy.lock = 0;
    return copy;
}

int64_t offset_at(const State& snap, int64_t base) {
    return snap.offset_ns + applied(&snap, base);
}

void sample(State* s, int64_t* base, int64_t* offset) {
    Guard g(s);
    int64_t b = base_ns(s);
    *base = b;
    *offset = s->offset_ns + applied(s, b);
}

void set_speed(State* s, double speed, int64_t mono, int64_t base) {
    Guard g(s);
    s->speed_milli = int64_t(speed * 1000 + 0.5);
    if (s->speed_milli < 1) s->speed_milli = 1;
    // slew_start_ns needs no change: it is base time, which runs on from `base` without a jump.
    s->epoch_mono_ns = mono;
    s->epoch_real_ns = base;
}

int64_t to_real_ns(const State* s, int64_t virt_ns) {
    return int64_t(__int128(virt_ns) * 1000 / s->speed_milli);
}

} // namespace vclock
