#pragma once
// A virtual wall clock kept in a small shared file, one per simulated host: everything on that
// host (the daemon through the preload library, the ICMP responder, the tests) reads the same
// clock. It may run faster than real time so that elections and polls do not take minutes.
#include <cstdint>
#include <string>

namespace vclock {

struct State {
    uint64_t magic;
    uint32_t lock;
    uint32_t pad;
    int64_t speed_milli;     // virtual seconds per real second, times 1000
    int64_t slew_ppm;        // how fast adjtime() slews, in virtual microseconds per second
    int64_t epoch_mono_ns;   // CLOCK_MONOTONIC when the clocks of a run were started
    int64_t epoch_real_ns;   // the wall-clock time they all started from
    int64_t offset_ns;       // virtual time minus the common base time
    int64_t slew_pending_ns; // the last adjtime() request
    int64_t slew_start_ns;   // base time at which it was made
    uint64_t sets;           // settimeofday() calls
    uint64_t adjusts;        // adjtime() calls
};
constexpr uint64_t MAGIC = 0x6b636f6c63765648ull;

struct Params {
    double speed = 1.0;
    int64_t slew_ppm = 500;
    int64_t offset_ns = 0;
    int64_t epoch_mono_ns = 0;
    int64_t epoch_real_ns = 0;
};

int64_t mono_ns();
int64_t real_ns();
// Creates (or replaces) a clock file; false on failure.
bool create(const std::string& path, const Params& p);
// Maps a clock file; nullptr on failure.
State* open(const std::string& path);

int64_t base_ns(const State* s); // common time of all clocks of a run
int64_t now_ns(State* s);        // this clock's time
int64_t offset_now_ns(State* s); // this clock minus the common time, right now
void settime(State* s, int64_t virt_ns);
// Starts slewing by delta (replacing any slew in progress); *old gets what was left of it.
void adjtime(State* s, int64_t delta_ns, int64_t* old_ns);
// Real duration of a virtual one.
int64_t to_real_ns(const State* s, int64_t virt_ns);

// The clock as it stands, copied under its lock, and what its offset was or will be at a given
// common time as long as nobody sets or slews it in between.
State snapshot(State* s);
int64_t offset_at(const State& snap, int64_t base);
// This clock's common time and offset, read together.
void sample(State* s, int64_t* base, int64_t* offset);
// Runs the clock at another speed from the common time `base` reached at monotonic `mono` on;
// given the same pair, every clock of a run goes on sharing one common time.
void set_speed(State* s, double speed, int64_t mono, int64_t base);

} // namespace vclock
