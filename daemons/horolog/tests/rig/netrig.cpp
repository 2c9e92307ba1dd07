/*
 * Runs a network of simulated hosts for the tests by calling horolog-net.sh, and watches it
 * through the files the script's hosts leave in the rig's own directory. The constructor prepares
 * that directory and must succeed before anything else is used; then nets are made, hosts are
 * attached to them and daemons started. host() also opens the host's virtual clock, and the
 * offset, spread and speed methods work on these open clocks without the script. Waiting methods
 * take limits in virtual seconds and poll in real time.
 */
#include "netrig.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <testkit/poll.h>
#include <unistd.h>

namespace horotest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the reason why no rig can run here, or an empty string.
std::string rig_unavailable() {
    if (geteuid() != 0) return "needs root for network namespaces";
    // The static makes the probe run once per process; later calls get the same answer.
    static std::string why = [] {
        // The process id keeps test programs that run side by side from probing with the same
        // name.
        std::string probe = "hz" + std::to_string(getpid()) + "xprobe";
        auto r = testkit::run({"ip", "netns", "add", probe}, 10s);
        if (r.exit_code != 0) return "cannot create a network namespace: " + r.err;
        testkit::run({"ip", "netns", "del", probe}, 10s);
        if (testkit::run({"setpriv", "--help"}, 10s).exit_code != 0)
            return std::string("setpriv is missing");
        return std::string();
    }();
    return why;
}

NetRig::NetRig(double speed, long slew_ppm, double delay_ms, double jitter_ms) : speed_(speed) {
    static std::atomic<int> counter{0};
    error_ = rig_unavailable();
    if (!error_.empty()) return;
    script_ = testkit::bin_path("horolog-net.sh");
    if (access(script_.c_str(), X_OK) != 0) {
        error_ = "horolog-net.sh not built";
        return;
    }
    // Leftovers of runs that were killed before they could clean up.
    testkit::run({script_, "sweep"}, 30s);
    const char* tmp = getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    // Process 1234 gets hz1234x0 for its first rig and hz1234x1 for the next, so rigs alive
    // together share neither directory nor prefix.
    std::string prefix = "hz" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    dir_ = base + "/" + prefix;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<std::string> init{"init", prefix, std::to_string(speed), std::to_string(slew_ppm)};
    // The script takes the two by position, so they are passed together even if one of them is 0.
    if (delay_ms > 0 || jitter_ms > 0) {
        init.push_back(std::to_string(delay_ms));
        init.push_back(std::to_string(jitter_ms));
    }
    auto r = script(init);
    ok_ = r.exit_code == 0;
    if (!ok_) error_ = "init failed: " + r.err;
}

NetRig::~NetRig() {
    // down has to come before the directory is removed, because the script is handed that
    // directory to work from. dir_ is empty when the constructor gave up early. HOROLOG_KEEP_RIG
    // keeps the files, but the network is still taken down.
    if (!dir_.empty() && fs::exists(dir_ + "/prefix")) script({"down"}, 120s);
    if (!dir_.empty() && !getenv("HOROLOG_KEEP_RIG")) fs::remove_all(dir_);
}

testkit::RunResult NetRig::script(const std::vector<std::string>& args,
                                  std::chrono::milliseconds deadline) {
    std::vector<std::string> argv{script_, dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    return testkit::run(argv, deadline);
}

bool NetRig::net(const std::string& name, const std::string& subnet) {
    auto r = script({"net", name, subnet});
    if (r.exit_code != 0) error_ = r.err;
    return r.exit_code == 0;
}

bool NetRig::host(const std::string& name, double offset_s, const std::vector<std::string>& addrs) {
    std::vector<std::string> args{"host", name, std::to_string(offset_s)};
    args.insert(args.end(), addrs.begin(), addrs.end());
    auto r = script(args);
    if (r.exit_code != 0) {
        error_ = r.err;
        return false;
    }
    // Opened only after the script has succeeded. The methods that look a host up with at() throw
    // std::out_of_range for a name that never got here.
    clocks_[name] = vclock::open(hostfile(name, "clock"));
    return clocks_[name] != nullptr;
}

// True means that the script succeeded, not that the daemon has reached any state; use wait_syslog
// or wait_trace for that.
bool NetRig::start(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> a{"start", name};
    a.insert(a.end(), args.begin(), args.end());
    return script(a).exit_code == 0;
}

bool NetRig::stop(const std::string& name) {
    return script({"stop", name}).exit_code == 0;
}

testkit::RunResult NetRig::ctl(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> a{"ctl", name};
    a.insert(a.end(), args.begin(), args.end());
    return script(a);
}

std::string NetRig::hostfile(const std::string& name, const std::string& file) const {
    return dir_ + "/hosts/" + name + "/" + file;
}

std::string NetRig::syslog(const std::string& name) const {
    return testkit::read_file(hostfile(name, "syslog"));
}
std::string NetRig::trace(const std::string& name) const {
    return testkit::read_file(hostfile(name, "log/horolog.log"));
}
std::string NetRig::daemon_stderr(const std::string& name) const {
    return testkit::read_file(hostfile(name, "stderr"));
}
std::string NetRig::wtmp(const std::string& name) {
    return script({"wtmp", name}).out;
}

bool NetRig::daemon_running(const std::string& name) const {
    std::string pid = testkit::read_file(hostfile(name, "horolog.pid"));
    if (pid.empty()) return false;
    pid_t p = pid_t(std::stol(pid));
    // A finished child of the script stays a zombie of init's; look at its state.
    std::string stat = testkit::read_file("/proc/" + std::to_string(p) + "/stat");
    if (stat.empty()) return false;
    // The line reads like "42 (name) S 1". The name may itself contain a closing parenthesis, so
    // the last one is searched for; the state letter stands two places after it.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

testkit::RunResult NetRig::run_daemon(const std::string& name, const std::vector<std::string>& args,
                                      std::chrono::milliseconds deadline) {
    std::vector<std::string> a{"run", name};
    a.insert(a.end(), args.begin(), args.end());
    return script(a, deadline);
}

double NetRig::offset_ms(const std::string& name) {
    vclock::State* s = clocks_.at(name);
    return double(vclock::offset_now_ns(s)) / 1e6;
}

double NetRig::virtual_now_s(const std::string& name) {
    return double(vclock::now_ns(clocks_.at(name))) / 1e9;
}

// Offsets of -5, 3 and 10 ms give 15. An empty list gives a huge negative number, which wait_agree
// takes as agreement.
double NetRig::spread_ms(const std::vector<std::string>& names) {
    double lo = 1e300, hi = -1e300;
    for (const auto& n : names) {
        double o = offset_ms(n);
        lo = std::min(lo, o);
        hi = std::max(hi, o);
    }
    return hi - lo;
}

// 300 virtual seconds at speed 20 are 15000 real ms, returned as 15001. The extra one makes up for
// the fraction cut off and keeps a short wait from becoming 0.
std::chrono::milliseconds NetRig::real(double virtual_s) const {
    return std::chrono::milliseconds(long(virtual_s * 1000 / speed_) + 1);
}

// Searches the whole log each time, so a line written before the call counts too.
bool NetRig::wait_syslog(const std::string& name, const std::string& text, double virtual_s) {
    return testkit::poll_until([&] { return syslog(name).find(text) != std::string::npos; },
                               real(virtual_s), 20ms);
}

void NetRig::set_speed(double speed) {
    if (clocks_.empty()) return;
    vclock::State* any = clocks_.begin()->second;
    // One instant and one base time are used for all clocks. Reading them anew for each clock
    // would set the hosts' bases apart by the time between the reads.
    int64_t mono = vclock::mono_ns();
    // Base time reached so far: 10 s of real time at speed_milli 20000 are 200 s past the real
    // epoch. The product is taken in 128 bits because nanoseconds times 20000 would overflow 64
    // bits after about five days.
    int64_t base =
        int64_t(__int128(mono - any->epoch_mono_ns) * any->speed_milli / 1000) + any->epoch_real_ns;
    for (auto& [name, clock] : clocks_) {
        (void)name;
        vclock::set_speed(clock, speed, mono, base);
    }
    // real() converts with this value, so later waits follow the new speed.
    speed_ = speed;
}

vclock::State NetRig::clock_snapshot(const std::string& name) {
    return vclock::snapshot(clocks_.at(name));
}

std::string NetRig::icmp_log(const std::string& name) const {
    return testkit::read_file(hostfile(name, "icmp.log"));
}

bool NetRig::wait_trace(const std::string& name, const std::string& text, double virtual_s) {
    return testkit::poll_until([&] { return trace(name).find(text) != std::string::npos; },
                               real(virtual_s), 20ms);
}

bool NetRig::wait_idle(const std::string& name) {
    return wait_trace(name, "readmsg: looking for ANY from ANY, ANYNET", 600);
}

bool NetRig::wait_agree(const std::vector<std::string>& names, double ms, double virtual_s) {
    return testkit::poll_until([&] { return spread_ms(names) < ms; }, real(virtual_s), 50ms);
}

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Covers the hosts whose entry is in clocks_, for printing when a test fails.
std::string NetRig::diagnostics() {
    std::string out;
    for (const auto& [name, clock] : clocks_) {
        (void)clock;
        out += "== " + name + " offset " + std::to_string(offset_ms(name)) + " ms\n";
        out += "-- syslog\n" + syslog(name);
        out += "-- stderr\n" + daemon_stderr(name);
    }
    return out;
}

} // namespace horotest
