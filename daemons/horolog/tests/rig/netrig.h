#pragma once
// The test network of simulated hosts, driven through horolog-net.sh, for tests and the benchmark.
#include "vclock.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>
#include <testkit/process.h>

namespace horotest {

// Why a test network cannot be built here ("" when it can): it needs root and namespaces.
std::string rig_unavailable();

// How many times `what` occurs in `text`.
size_t count_of(const std::string& text, const std::string& what);

class NetRig {
  public:
    // speed: virtual seconds per real second; slew_ppm: how fast adjtime() slews; each way of
    // a timestamp request takes delay_ms plus or minus up to jitter_ms of virtual time.
    NetRig(double speed, long slew_ppm, double delay_ms = 0, double jitter_ms = 0);
    ~NetRig();
    NetRig(const NetRig&) = delete;
    NetRig& operator=(const NetRig&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }

    bool net(const std::string& name, const std::string& subnet);
    // addrs: "NET:N" for address SUBNET.N on NET.
    bool host(const std::string& name, double offset_s, const std::vector<std::string>& addrs);
    bool start(const std::string& name, const std::vector<std::string>& args = {});
    bool stop(const std::string& name);
    testkit::RunResult ctl(const std::string& name, const std::vector<std::string>& args);
    testkit::RunResult script(const std::vector<std::string>& args,
                              std::chrono::milliseconds deadline = std::chrono::seconds(30));

    std::string syslog(const std::string& name) const;
    std::string trace(const std::string& name) const;
    std::string wtmp(const std::string& name);
    std::string daemon_stderr(const std::string& name) const;
    bool daemon_running(const std::string& name) const;
    // Runs a daemon on the host in the foreground to its end.
    testkit::RunResult run_daemon(const std::string& name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds deadline);

    // The host's virtual clock minus the common time of the run, in milliseconds.
    double offset_ms(const std::string& name);
    double virtual_now_s(const std::string& name);
    // Largest minus smallest offset among the hosts.
    double spread_ms(const std::vector<std::string>& names);
    // Polls until `text` is in the host's syslog; virtual seconds are turned into real ones.
    bool wait_syslog(const std::string& name, const std::string& text, double virtual_s);
    // The same for the host's trace file.
    bool wait_trace(const std::string& name, const std::string& text, double virtual_s);
    // Polls until the traced daemon has done looking for a master and waits for messages.
    bool wait_idle(const std::string& name);
    // Polls until the hosts' clocks are within `ms` of each other.
    bool wait_agree(const std::vector<std::string>& names, double ms, double virtual_s);
    std::chrono::milliseconds real(double virtual_s) const;
    // Every host's clock runs at the new speed from now on, all still on one common time.
    void set_speed(double speed);
    vclock::State clock_snapshot(const std::string& name);
    // Each timestamp answer of the host so far: common time and its clock's offset (ns),
    // sequence number and asker, one a line.
    std::string icmp_log(const std::string& name) const;
    double speed() const { return speed_; }
    std::string diagnostics();

  private:
    std::string hostfile(const std::string& name, const std::string& file) const;
    bool ok_ = false;
    std::string error_;
    std::string dir_;
    std::string script_;
    double speed_;
    std::map<std::string, vclock::State*> clocks_;
};

} // namespace horotest
