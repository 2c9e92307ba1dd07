// What the daemon controls, for networks of 4, 16 and 64 hosts whose clocks start up to 3 s apart,
// with every way of a timestamp request taking 3 ms plus or minus up to 2 ms:
//  - per pass, each slave's offset as the master measured it against its true offset at that
//    moment (read from the host's clock when it stamped its answer), and the correction the
//    slave was sent against the one it needed (the network correction minus its true offset);
//  - the spread (latest minus earliest clock) after each of N passes when clocks slew as the
//    kernel's adjtime() does, 500 ppm.
// The passes of the first part are asked for at once (TEST) with the clocks at real speed, so
// that no scheduling delay of a busy machine is magnified into the measurement; the second part
// runs the same network faster, a pass every 240 virtual seconds. Runs in network namespaces
// with virtual clocks, so it needs root; the machine's clock is never touched.
#include "netrig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <testkit/poll.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr double POLL_INTERVAL = 240; // virtual seconds between a master's passes
constexpr double DELAY_MS = 3, JITTER_MS = 2;
constexpr long SLEW_PPM = 500;

struct Options {
    int passes = 3;    // measured passes at real speed
    int rounds = 8;    // passes at the real slew rate
    double speed = 40; // virtual seconds per real second for those
    std::vector<int> sizes{4, 16, 64};
};

struct Stat {
    std::vector<double> v;
    void add(double x) { v.push_back(std::fabs(x)); }
    double mean() const {
        double s = 0;
        for (double x : v)
            s += x;
        return v.empty() ? NAN : s / double(v.size());
    }
    double max() const { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }
};

class Bench {
  public:
    Bench(int n, const Options& o) : n_(n), o_(o), rig_(1.0, SLEW_PPM, DELAY_MS, JITTER_MS) {}

    int run();

  private:
    bool setup();
    bool pass_done(size_t passes_before);
    void one_pass(int p, vclock::State master_before, const std::map<std::string, size_t>& icmp_at,
                  const std::map<std::string, size_t>& trace_at, size_t master_at);
    void spread_rounds();
    void rows();

    int n_;
    Options o_;
    horotest::NetRig rig_;
    std::vector<std::string> names_; // names_[0] is the master
    std::map<std::string, Stat> err_by_host_;
    Stat err_all_, corr_all_;
    int missing_ = 0;
    std::vector<double> spreads_;
};

bool Bench::setup() {
    if (!rig_.net("lan", "10.77.1")) return false;
    for (int i = 0; i < n_; i++) {
        std::string name = "h" + std::to_string(i);
        // Spread evenly over -1.5 .. +1.5 s, the master in the middle of the others.
        double offset = i == 0 ? 0 : -1.5 + 3.0 * (i - 1) / std::max(1, n_ - 2);
        if (!rig_.host(name, offset, {"lan:" + std::to_string(i + 1)})) {
            fprintf(stderr, "host %s: %s\n", name.c_str(), rig_.error().c_str());
            return false;
        }
        names_.push_back(name);
    }
    // Slaves first, done looking for a master before it comes: its first pass then sees the
    // clocks as they started.
    for (int i = 1; i < n_; i++)
        rig_.start(names_[i], {"-t"});
    for (int i = 1; i < n_; i++)
        if (!rig_.wait_idle(names_[i])) {
            fprintf(stderr, "%s did not start\n", names_[i].c_str());
            return false;
        }
    rig_.start(names_[0], {"-M", "-t"});
    if (!rig_.wait_syslog(names_[0], "This machine is master", 120)) {
        fprintf(stderr, "no master\n%s", rig_.diagnostics().c_str());
        return false;
    }
    return true;
}

// A pass is over when the master has finished measuring and, after its corrections, waits for
// messages again.
bool Bench::pass_done(size_t passes_before) {
    return testkit::poll_until(
        [&] {
            std::string t = rig_.trace(names_[0]);
            if (horotest::count_of(t, "measurements finished at") <= passes_before) return false;
            return t.find("looking for ANY from ANY", t.rfind("measurements finished at")) !=
                   std::string::npos;
        },
        120s, 20ms);
}

// The true offset of each answer a host gave since `from` in its icmp log, as ns lines.
std::vector<std::pair<int64_t, int64_t>> answers(const std::string& log, size_t from) {
    std::vector<std::pair<int64_t, int64_t>> out;
    std::istringstream in(log.substr(std::min(from, log.size())));
    long long base, offset;
    unsigned seq;
    char asker[32];
    std::string line;
    while (std::getline(in, line))
        if (sscanf(line.c_str(), "%lld %lld %u %31s", &base, &offset, &seq, asker) == 4)
            out.emplace_back(base, offset);
    return out;
}

void Bench::one_pass(int p, vclock::State master_before,
                     const std::map<std::string, size_t>& icmp_at,
                     const std::map<std::string, size_t>& trace_at, size_t master_at) {
    std::string mt = rig_.trace(names_[0]).substr(master_at);
    std::map<std::string, int> measured;
    std::istringstream in(mt);
    std::string line;
    long avg = 0;
    while (std::getline(in, line)) {
        int delta, trials;
        char addr[32], name[80];
        long corr;
        if (sscanf(line.c_str(), "measured delta %d, %d trials to %31s %79s", &delta, &trials, addr,
                   name) == 4)
            measured[name] = delta;
        else if (sscanf(line.c_str(), "local correction of %ld ms.", &corr) == 1)
            avg = corr;
    }
    Stat err, corr;
    for (int i = 1; i < n_; i++) {
        const std::string& h = names_[i];
        auto got = answers(rig_.icmp_log(h), icmp_at.at(h));
        if (!measured.count(h) || got.empty()) {
            missing_++;
            continue;
        }
        // Several answers when the first round trips were slow: the clocks hardly move between
        // them (at most 0.5 ms a second), their mean stands for the moment of the measurement.
        double truth = 0;
        for (auto [base, offset] : got)
            truth += double(offset - vclock::offset_at(master_before, base)) / 1e6;
        truth /= double(got.size());
        double e = measured[h] - truth;
        err.add(e);
        err_all_.add(e);
        err_by_host_[h].add(e);
        // What the slave took: the correction it was sent, as it traces it when it applies it.
        double taken = NAN;
        testkit::poll_until(
            [&] {
                std::string st = rig_.trace(h).substr(trace_at.at(h));
                long c;
                size_t at = st.find("local correction of ");
                if (at == std::string::npos ||
                    sscanf(st.c_str() + at, "local correction of %ld", &c) != 1)
                    return false;
                taken = double(c);
                return true;
            },
            10s, 20ms);
        if (std::isnan(taken)) {
            missing_++;
            continue;
        }
        double needed = double(avg) - truth;
        corr.add(taken - needed);
        corr_all_.add(taken - needed);
    }
    printf("%5d  %11.3f  %11.3f  %10.3f  %10.3f  %9.1f\n", p, err.mean(), err.max(), corr.mean(),
           corr.max(), rig_.spread_ms(names_));
    fflush(stdout);
}

void Bench::spread_rounds() {
    rig_.set_speed(o_.speed);
    // The master's wait for its next pass was reckoned at real speed: wake it, pass now.
    size_t before = horotest::count_of(rig_.trace(names_[0]), "measurements finished at");
    rig_.ctl(names_[0], {"send", "TEST"});
    pass_done(before);
    double t0 = rig_.virtual_now_s(names_[0]);
    printf("round  virtual s  spread ms   (clocks at %gx, slewing at %ld ppm)\n", o_.speed,
           SLEW_PPM);
    for (int r = 1; r <= o_.rounds; r++) {
        // Just before pass r + 1.
        double at = t0 + POLL_INTERVAL * r - 5;
        while (rig_.virtual_now_s(names_[0]) < at)
            std::this_thread::sleep_for(10ms);
        double s = rig_.spread_ms(names_);
        spreads_.push_back(s);
        printf("%5d  %9.0f  %9.1f\n", r, rig_.virtual_now_s(names_[0]) - t0, s);
        fflush(stdout);
    }
}

void Bench::rows() {
    double worst_host = 0;
    for (auto& [h, s] : err_by_host_) {
        (void)h;
        worst_host = std::max(worst_host, s.mean());
    }
    char fig[200];
    snprintf(fig, sizeof fig,
             "measurement error %.2f ms mean, worst host %.2f ms, worst %.2f ms (%d hosts, %g ms "
             "+- %g ms each way, %d passes%s)",
             err_all_.mean(), worst_host, err_all_.max(), n_, DELAY_MS, JITTER_MS, o_.passes,
             missing_ ? ", some unmeasured" : "");
    printf("bench-row\thorolog\t%s\t< 1 ms per host at 2 ms jitter\t-\n", fig);
    snprintf(fig, sizeof fig, "correction error %.2f ms mean, worst %.2f ms (%d hosts)",
             corr_all_.mean(), corr_all_.max(), n_);
    printf("bench-row\thorolog\t%s\t-\t-\n", fig);
    if (!spreads_.empty()) {
        snprintf(fig, sizeof fig,
                 "spread %.0f ms after %d rounds at %ld ppm (%d hosts, 3 s at start)",
                 spreads_.back(), int(spreads_.size()), SLEW_PPM, n_);
        printf("bench-row\thorolog\t%s\t-\t-\n", fig);
    }
    fflush(stdout);
}

int Bench::run() {
    if (!rig_.ok()) {
        printf("skipped: %s\n", rig_.error().c_str());
        printf("bench-row\thorolog\t(skipped: %s)\t< 1 ms per host at 2 ms jitter\t-\n",
               rig_.error().c_str());
        return -1;
    }
    auto started = std::chrono::steady_clock::now();
    if (!setup()) return 1;
    printf("\n%d hosts, timestamps %g ms +- %g ms each way, clocks slewing at %ld ppm\n", n_,
           DELAY_MS, JITTER_MS, SLEW_PPM);
    printf(" pass  meas err ms  (worst ms)  corr err ms  (worst ms)  spread ms\n");
    for (int p = 1; p <= o_.passes; p++) {
        vclock::State master = rig_.clock_snapshot(names_[0]);
        std::map<std::string, size_t> icmp_at, trace_at;
        for (int i = 1; i < n_; i++) {
            icmp_at[names_[i]] = rig_.icmp_log(names_[i]).size();
            trace_at[names_[i]] = rig_.trace(names_[i]).size();
        }
        std::string mt = rig_.trace(names_[0]);
        size_t before = horotest::count_of(mt, "measurements finished at");
        // The first pass comes by itself 3 s after the announcement; the others on request.
        if (p > 1 && rig_.ctl(names_[0], {"send", "TEST"}).exit_code != 0)
            fprintf(stderr, "TEST not sent\n");
        if (!pass_done(before)) {
            fprintf(stderr, "pass %d did not end\n", p);
            break;
        }
        one_pass(p, master, icmp_at, trace_at, mt.size());
    }
    if (o_.rounds > 0) spread_rounds();
    rows();
    printf("(%d hosts took %.0f s)\n", n_,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        auto number = [&](int lo, int hi) {
            char* end = nullptr;
            long v = i + 1 < argc ? strtol(argv[++i], &end, 10) : -1;
            if (!end || *end != '\0' || v < lo || v > hi) {
                fprintf(stderr, "horolog_bench: %s takes a number from %d to %d\n", argv[i - 1], lo,
                        hi);
                exit(2);
            }
            return int(v);
        };
        if (strcmp(argv[i], "--passes") == 0)
            o.passes = number(1, 100);
        else if (strcmp(argv[i], "--rounds") == 0)
            o.rounds = number(0, 100);
        else if (strcmp(argv[i], "--speed") == 0)
            o.speed = number(1, 200);
        else if (strcmp(argv[i], "--hosts") == 0)
            o.sizes = {number(2, 250)};
        else {
            fprintf(stderr, "usage: horolog_bench [--passes N] [--rounds N] [--speed X] "
                            "[--hosts N]\n");
            return 2;
        }
    }
    int status = 0;
    for (int n : o.sizes) {
        Bench b(n, o);
        int r = b.run();
        if (r < 0) return 0; // no namespaces here: nothing to measure, and nothing wrong
        status |= r;
    }
    return status;
}
