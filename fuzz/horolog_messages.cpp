// Datagrams from the network as the daemon receives them: through the filters, the automatic
// answers and the queue, then through the master's or the slave's handlers. The first byte picks
// the role and how the net is held; then come records of one sender byte (bit 0: from this host
// itself, else from a peer on the net) and a 76-byte message, sent as given (a last short record
// is a short datagram).
//
// Nothing leaves the process: where it may, the target takes a network namespace of its own
// with two addresses on its loopback device, so that a peer is not this host; otherwise both
// ends sit on 127.0.0.1. The clock is a table of functions over a virtual time that never
// touches the machine's: it creeps while datagrams wait and leaps once none do, so that no wait
// of the daemon's takes real time.
#include "fuzz_support.h"
#include "horolog.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <memory>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

using namespace horolog;

namespace {

struct Net {
    uint32_t self = htonl(0x7f000001), peer = htonl(0x7f000001);
    uint32_t net = htonl(0x7f000000), mask = htonl(0xff000000);
} g_net;

Horolog* g_st = nullptr;
timeval g_now{1700000000, 0};
long g_calls = 0;
constexpr long kMaxClockCalls = 4000; // then the run is told to restart, as a quit would

int virtual_get(timeval* tv) {
    int pending = 0;
    if (g_st && g_st->sock >= 0) ioctl(g_st->sock, FIONREAD, &pending);
    if (pending > 0) {
        g_now.tv_usec += 1000;
    } else {
        g_now.tv_sec += 500;
    }
    if (g_now.tv_usec >= 1000000) {
        g_now.tv_sec++;
        g_now.tv_usec -= 1000000;
    }
    if (++g_calls > kMaxClockCalls && g_st) request_restart(*g_st, 2);
    *tv = g_now;
    return 0;
}
int virtual_set(const timeval* tv) {
    g_now = *tv;
    return 0;
}
int virtual_adjust(const timeval*, timeval* old) {
    if (old) *old = timeval{0, 0};
    return 0;
}
void no_wtmp(const char*, const char*, const char*) {}

bool add_address(int s, const char* label, const char* ip) {
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", label);
    auto* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a->sin_addr);
    if (ioctl(s, SIOCSIFADDR, &r) < 0) return false;
    inet_pton(AF_INET, "255.255.255.0", &a->sin_addr);
    return ioctl(s, SIOCSIFNETMASK, &r) == 0;
}

// A network of the process's own: the loopback device up, this host and a peer on 10.9.0.0/24.
void private_network() {
    if (unshare(CLONE_NEWNET) < 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) < 0) return;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "lo");
    r.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (ioctl(s, SIOCSIFFLAGS, &r) == 0 && add_address(s, "lo:0", "10.9.0.1") &&
        add_address(s, "lo:1", "10.9.0.2")) {
        g_net.self = htonl(0x0a090001);
        g_net.peer = htonl(0x0a090002);
        g_net.net = htonl(0x0a090000);
        g_net.mask = htonl(0xffffff00);
    }
    close(s);
}

// However the daemon's code goes, this process can never set the machine's clock.
void drop_clock_setting() {
    prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2]{};
    if (syscall(SYS_capget, &h, d) == 0) {
        d[0].effective &= ~(1u << CAP_SYS_TIME);
        d[0].permitted &= ~(1u << CAP_SYS_TIME);
        d[0].inheritable &= ~(1u << CAP_SYS_TIME);
        syscall(SYS_capset, &h, d);
    }
}

sockaddr_in address(uint32_t ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = port;
    return a;
}

int bound(uint32_t ip) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = address(ip, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) std::abort();
    int big = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    return s;
}

sockaddr_in local_of(int s) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    return a;
}

struct Sockets {
    int daemon = bound(g_net.self);
    int peer = bound(g_net.peer);
    int local = bound(htonl(0x7f000001));
    int no_icmp[2] = {-1, -1}; // stands for the raw socket: sends fail, nothing arrives
    Sockets() {
        if (pipe(no_icmp) < 0) std::abort();
    }
    ~Sockets() {
        for (int fd : {daemon, peer, local, no_icmp[0], no_icmp[1]})
            close(fd);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    private_network();
    drop_clock_setting();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t how = data[0];
    Sockets s;
    auto st = std::make_unique<Horolog>();
    std::vector<std::string> logged;
    g_st = st.get();
    g_calls = 0;
    g_now = timeval{1700000000, 0};
    std::snprintf(st->hostname, sizeof st->hostname, "fuzzhost");
    init_hosttable(*st);
    st->clock = ClockOps{virtual_get, virtual_set, virtual_adjust, no_wtmp};
    st->log_capture = &logged;
    st->sock = s.daemon;
    st->sock_raw = s.no_icmp[0];
    st->own_addrs = {g_net.self};
    st->tracefile = fuzz::private_dir() + "/trace";
    if (how & 8) {
        st->fd = std::fopen(st->tracefile.c_str(), "w");
        st->trace = st->fd != nullptr;
    }
    st->Mflag = how & 16;
    if (how & 32) st->goodhosts.push_back(TrustedHost{"peer", false});
    st->delay2 = 400;

    NetRecord n;
    n.net = g_net.net;
    n.mask = g_net.mask;
    n.my_addr = g_net.self;
    n.dest_addr = local_of(s.peer);
    const bool master = how & 1;
    n.status = master ? MASTER : (how & 2 ? SLAVE : (how & 4 ? IGNORE : NOMASTER));
    st->nets.push_back(n);
    if (n.status == SLAVE) st->slavenet = &st->nets[0];
    tallynets(*st);

    const sockaddr_in to = local_of(s.daemon);
    constexpr size_t kRecord = 1 + sizeof(TimeMessage);
    for (size_t at = 1; at < size; at += kRecord) {
        const size_t len = std::min(kRecord, size - at) - 1;
        if (len == 0) break;
        const int from = data[at] & 1 ? s.local : s.peer;
        sendto(from, data + at + 1, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (master) {
        masterloop(*st);
    } else {
        slaveloop(*st);
    }
    if (st->fd) std::fclose(st->fd);
    g_st = nullptr;
    return 0;
}
