// Preloaded into a daemon of the test network: its wall clock becomes the virtual clock of its
// host (named by HOROLOG_VCLOCK), setting and slewing the clock change only that, and its
// select() time-outs shrink by the clock's speed. Without HOROLOG_VCLOCK everything passes
// through to the kernel unchanged.
#include "vclock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <paths.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <utmp.h>

namespace {

// Opened at the first call and kept for the life of the process. If the file cannot be mapped the
// result stays null, which the callers treat like a missing HOROLOG_VCLOCK.
vclock::State* state() {
    static vclock::State* s = [] {
        const char* path = getenv("HOROLOG_VCLOCK");
        return path ? vclock::open(path) : nullptr;
    }();
    return s;
}

// Keeps tv_usec in 0..999999 for negative values too: -1500000000 ns divides to -1 s and -500000
// us and becomes -2 s and 500000 us. Less than a microsecond is cut off.
void split(int64_t ns, timeval* tv) {
    tv->tv_sec = ns / 1000000000;
    tv->tv_usec = (ns % 1000000000) / 1000;
    if (tv->tv_usec < 0) {
        tv->tv_usec += 1000000;
        tv->tv_sec--;
    }
}

int64_t join(const timeval* tv) {
    return int64_t(tv->tv_sec) * 1000000000 + tv->tv_usec * 1000;
}

} // namespace

extern "C" {

int gettimeofday(struct timeval* tv, void* tz) {
    vclock::State* s = state();
    if (!s) return int(syscall(SYS_gettimeofday, tv, tz));
    split(vclock::now_ns(s), tv);
    return 0;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    vclock::State* s = state();
    // Other clocks, CLOCK_MONOTONIC among them, stay real, so a program can still time real
    // durations.
    if (!s || (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE))
        return int(syscall(SYS_clock_gettime, id, ts));
    int64_t ns = vclock::now_ns(s);
    ts->tv_sec = ns / 1000000000;
    ts->tv_nsec = ns % 1000000000;
    return 0;
}

time_t time(time_t* t) {
    vclock::State* s = state();
    time_t v = s ? time_t(vclock::now_ns(s) / 1000000000) : time_t(syscall(SYS_time, nullptr));
    if (t) *t = v;
    return v;
}

int settimeofday(const struct timeval* tv, const struct timezone* tz) {
    vclock::State* s = state();
    if (!s) return int(syscall(SYS_settimeofday, tv, tz));
    if (tv) vclock::settime(s, join(tv));
    return 0;
}

int clock_settime(clockid_t id, const struct timespec* ts) {
    vclock::State* s = state();
    if (!s || id != CLOCK_REALTIME) return int(syscall(SYS_clock_settime, id, ts));
    vclock::settime(s, int64_t(ts->tv_sec) * 1000000000 + ts->tv_nsec);
    return 0;
}

int adjtime(const struct timeval* delta, struct timeval* olddelta) {
    vclock::State* s = state();
    // Without a virtual clock the request is refused here and does not reach the kernel.
    if (!s) {
        errno = EPERM;
        return -1;
    }
    int64_t old = 0;
    if (delta) {
        vclock::adjtime(s, join(delta), &old);
    } else {
        // Asking only: fold nothing, report what is left.
        int64_t left;
        vclock::adjtime(s, 0, &left);
        vclock::adjtime(s, left, &old);
    }
    if (olddelta) split(old, olddelta);
    return 0;
}

void logwtmp(const char* line, const char* name, const char* host) {
    struct utmp ut;
    memset(&ut, 0, sizeof ut);
    ut.ut_type = name && name[0] ? USER_PROCESS : DEAD_PROCESS;
    ut.ut_pid = getpid();
    strncpy(ut.ut_line, line, sizeof ut.ut_line);
    strncpy(ut.ut_user, name, sizeof ut.ut_user);
    strncpy(ut.ut_host, host, sizeof ut.ut_host);
    timeval tv;
    // This is the function above, so the record carries the host's virtual time.
    gettimeofday(&tv, nullptr);
    ut.ut_tv.tv_sec = int32_t(tv.tv_sec);
    ut.ut_tv.tv_usec = int32_t(tv.tv_usec);
    updwtmp(_PATH_WTMP, &ut);
}

int select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* timeout) {
    vclock::State* s = state();
    // A null time-out waits without limit, so there is nothing to scale.
    if (!s || !timeout) return int(syscall(SYS_select, nfds, r, w, e, timeout));
    timeval real;
    // At speed 50 a time-out of 2 s becomes 40 ms of real waiting; zero stays zero, so a poll
    // remains a poll.
    split(vclock::to_real_ns(s, join(timeout)), &real);
    int n = int(syscall(SYS_select, nfds, r, w, e, &real));
    // Linux writes the time left into the time-out. It is scaled back to virtual time, so callers
    // that go on with the rest stay in their own clock: 10 ms left at speed 50 reads as 500 ms.
    split(join(&real) * s->speed_milli / 1000, timeout);
    return n;
}

} // extern "C"
