#pragma once
// The time daemon's one state record, its wire message and the routines of every protocol role.
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <netinet/in.h>
#include <string>
#include <sys/time.h>
#include <vector>

namespace horolog {

// Message types; their trace names are in `tsptype`.
enum : uint8_t {
    TSP_ANY = 0,
    TSP_ADJTIME,
    TSP_ACK,
    TSP_MASTERREQ,
    TSP_MASTERACK,
    TSP_SETTIME,
    TSP_MASTERUP,
    TSP_SLAVEUP,
    TSP_ELECTION,
    TSP_ACCEPT,
    TSP_REFUSE,
    TSP_CONFLICT,
    TSP_RESOLVE,
    TSP_QUIT,
    TSP_DATE,
    TSP_DATEREQ,
    TSP_DATEACK,
    TSP_TRACEON,
    TSP_TRACEOFF,
    TSP_MSITE,
    TSP_MSITEREQ,
    TSP_TEST,
    TSP_SETDATE,
    TSP_SETDATEREQ,
    TSP_LOOP,
};
constexpr int TSPTYPENUMBER = 25;
extern const char* const tsptype[TSPTYPENUMBER];
// Trace name of a type, also for types no peer of ours sends.
const char* typename_of(unsigned type);

constexpr uint8_t TSPVERSION = 1;
constexpr int MAXHOPCNT = 10;
constexpr size_t MAXHOSTNAMELEN = 64;

struct WireTime {
    int32_t tv_sec;
    int32_t tv_usec;
};

// One datagram on the wire: 76 bytes, sequence number and time in network order.
struct TimeMessage {
    uint8_t tsp_type;
    uint8_t tsp_vers;
    uint16_t tsp_seq;
    union {
        WireTime tspu_time;
        int8_t tspu_hopcnt;
    } tsp_u;
    char tsp_name[MAXHOSTNAMELEN];
};
static_assert(sizeof(TimeMessage) == 76);
static_assert(offsetof(TimeMessage, tsp_seq) == 2);
static_assert(offsetof(TimeMessage, tsp_u) == 4);
static_assert(offsetof(TimeMessage, tsp_name) == 12);

enum NetState : int { NOMASTER = 0, SLAVE = 1, MASTER = 2, IGNORE = 4 };

struct NetRecord {
    uint32_t net = 0;     // network order
    uint32_t mask = 0;    // network order
    uint32_t my_addr = 0; // network order
    sockaddr_in dest_addr{};
    int status = NOMASTER;
    timeval slvwait{}; // when MASTERUP was last broadcast
    int quit_count = 0;
};

struct QueueNode {
    TimeMessage msg;
    timeval when;
    sockaddr_in from;
};
constexpr size_t MAXQUEUE = 3 * 1013;

constexpr int NHOSTS = 1013;
constexpr int32_t NO_DELTA = 0x7fffffff;
constexpr int MEASURE_GOOD = 1;
constexpr int MEASURE_UNREACHABLE = 2;
constexpr int MEASURE_NONSTANDARD = 3;

struct HostEntry {
    int h_bak = -1, h_fwd = -1; // hash chain ring
    int l_bak = -1, l_fwd = -1; // list ring through entry 0
    NetRecord* ntp = nullptr;
    sockaddr_in addr{};
    char name[MAXHOSTNAMELEN + 1] = {};
    uint8_t head = 0;
    uint8_t good = 0;
    uint8_t noanswer = 0;
    uint8_t need_set = 0;
    uint16_t seq = 0;
    int32_t delta = 0;
};

struct TrustedHost {
    std::string name;
    bool perm;
};

struct NamedNet {
    std::string name;
    uint32_t net; // network order
};

// Clock operations; the daemon uses the C library's, tests substitute their own.
struct ClockOps {
    int (*gettime)(timeval* tv);
    int (*settime)(const timeval* tv);
    int (*adjust)(const timeval* delta, timeval* olddelta);
    void (*wtmp)(const char* line, const char* name, const char* host);
};
ClockOps system_clock_ops();

// Slave-loop values that `notemaster` keeps between calls.
struct MasterNote {
    std::string name;
    NetRecord* net = nullptr;
    int status = -1;
    bool valid = false;
};

// Everything the daemon knows. One per process; tests make their own.
struct Horolog {
    // transport
    int sock = -1;
    uint16_t sequence = 0;
    TimeMessage msgin{};
    sockaddr_in from{};
    timeval from_when{};
    NetRecord* fromnet = nullptr;
    std::deque<QueueNode> queue;

    // nets and roles
    std::vector<NetRecord> nets;
    std::vector<uint32_t> own_addrs; // every IPv4 address of this host, network order
    int status = 0;
    int nnets = 0, nmasters = 0, nslaves = 0, nignorednets = 0;
    NetRecord* slavenet = nullptr;
    bool Mflag = false;
    bool justquit = false;
    long answer_delay_us = 0;
    long delay2 = 0;
    std::vector<NamedNet> nets_named;
    bool nflag = false, iflag = false;
    std::deque<TrustedHost> goodhosts;
    char hostname[MAXHOSTNAMELEN + 1] = {};

    // trace
    bool trace = false;
    FILE* fd = nullptr;
    std::string tracefile = "/var/log/horolog.log";

    // host table
    std::array<HostEntry, NHOSTS> hosts{};
    int hostct = 0;
    int hashslot = 0;
    int nhost = 0; // free-slot cursor
    clock_t lastdump = 0;
    bool dumped_once = false;

    // master loop
    long pollingtime = 0;
    int polls = 0;

    // measurement
    int sock_raw = -1;
    uint16_t icmp_seqbase = 0;
    int32_t measure_delta = NO_DELTA;

    // corrections
    int skip = 0;
    int adj_shift = 0;
    int adj_passes = 0; // own adjustments since the smoothing last started again

    // slave loop
    MasterNote note;

    // Restart request (1: election timer, 2: told to quit or table full); 0 while none. It stands
    // in for a jump back to the role choice, so every caller keeps one rule: once a call may have
    // set it (`addhostent` answering null is exactly that, and so are `handlequit` and every
    // routine that calls either), do nothing more with the host table, the nets or the wire and
    // return at once, up to the role loop, which hands the code back to the role choice; only the
    // role choice clears it.
    int restart = 0;

    ClockOps clock = system_clock_ops();
    // When set, syslog lines are collected here instead of being sent.
    std::vector<std::string>* log_capture = nullptr;
};

// --- helpers shared by all roles (horolog.cpp) ---
void hlog(Horolog& st, int pri, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void tprintf(Horolog& st, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tflush(Horolog& st);
timeval now_tv(Horolog& st);
std::string nowtext(Horolog& st);
std::string ctimetext(time_t t);
std::string dotted(uint32_t addr_net_order);
long randrange(long low, long high);
NetRecord* net_of(Horolog& st, uint32_t addr_net_order);
bool trusted(const Horolog& st, const char* name);
void trustadd(Horolog& st, const char* name, bool perm);
int addnetarg(Horolog& st, const char* name);
void tracestart(Horolog& st);
void tracestop(Horolog& st, const char* format);
void tallynets(Horolog& st);
void probenet(Horolog& st, NetRecord* ntp);
void probeidle(Horolog& st);
void chooseslavenet(Horolog& st, NetRecord* preferred);
void slaveonly(Horolog& st, NetRecord* ntp);
void request_restart(Horolog& st, int code);
void init_hosttable(Horolog& st);
// A message with type, own name and version filled in, everything else zero.
TimeMessage newmsg(const Horolog& st, uint8_t type);
int horolog_main(int argc, char** argv);

// --- byte order (byteorder.cpp) ---
void tonetorder(TimeMessage& m);
void tohostorder(TimeMessage& m);

// --- transport (acksend.cpp, readmsg.cpp) ---
void replymsg(Horolog& st, uint8_t type, uint16_t seq, const sockaddr_in& dest);
// Plain send of a message already in host order; failures are logged naming module and line.
bool sendmsg_to(Horolog& st, const TimeMessage& m, const sockaddr_in& dest, const char* module,
                int line);
TimeMessage* acksend(Horolog& st, TimeMessage& m, const sockaddr_in& dest, const char* name,
                     uint8_t ans, NetRecord* net, int bad);
TimeMessage* readmsg(Horolog& st, uint8_t type, const char* name, timeval* intvl,
                     NetRecord* netfrom);
void Slaveack(Horolog& st);
void Ignoreack(Horolog& st);
void Masterack(Horolog& st);
void tracemsg(Horolog& st, const TimeMessage& m, const sockaddr_in& addr);
// True when the datagram came from this host itself (loopback or one of its own addresses).
bool from_self(const Horolog& st, const sockaddr_in& addr);

// --- host table and master role (master.cpp) ---
HostEntry* findhostent(Horolog& st, const char* name);
HostEntry* addhostent(Horolog& st, const char* name, const sockaddr_in& addr, NetRecord* ntp);
HostEntry* removehostent(Horolog& st, HostEntry* htp);
void purgenet(Horolog& st, NetRecord* ntp);
void dumphosts(Horolog& st, int interval);
void announcemaster(Horolog& st, NetRecord* ntp);
void welcomeslave(Horolog& st);
void handlequit(Horolog& st);
// Answers the requests a master and a slave handle alike; false for any other.
bool answeredalike(Horolog& st);
void suppress(Horolog& st, const sockaddr_in& addr, const char* name, NetRecord* ntp);
void settimeall(Horolog& st);
void applydate(Horolog& st);
int hashname(const char* name);
void remaster_walk(Horolog& st);
bool remaster_walk_nets(Horolog& st);
void resolve_masters(Horolog& st, NetRecord* ntp, int level, const char* complaint, bool remove);
void send_loops(Horolog& st, bool master_nets_only, const char* module);
void tracegarbage(Horolog& st, const TimeMessage& m, const sockaddr_in& from);
int masterloop(Horolog& st);
inline int index_of(const Horolog& st, const HostEntry* h) {
    return int(h - st.hosts.data());
}

// --- slave role and elections (slave.cpp, candidate.cpp) ---
int slaveloop(Horolog& st);
int election(Horolog& st, NetRecord* net);
void notemaster(Horolog& st, const TimeMessage& m);
void forwarddate(Horolog& st, const TimeMessage& m, const std::string& text);
void answerdelay(Horolog& st);

// --- measurement (measure.cpp, cksum.cpp, networkdelta.cpp) ---
int measure(Horolog& st, long maxmsec, long wmsec, const char* hname, const sockaddr_in& addr);
uint16_t inetcksum(const void* buf, size_t len);
long estimatedelta(Horolog& st);
long medianestimate(Horolog* st, float a, float* eps, const std::vector<long>& values, float limit);
int32_t ms_since_midnight(const timeval& tv);

// --- corrections and time arithmetic (correct.cpp) ---
void syncround(Horolog& st, long own);
void sendcorrections(Horolog& st, long avg);
void adjustclock(Horolog& st, const timeval& corr);
void agemsgtime(timeval& carried, const timeval& received, const timeval& now);
timeval mstotime(long ms);
void timeadd(timeval& a, const timeval& b);
void timesub(timeval& res, const timeval& a, const timeval& b);
long timetoms(const timeval& t);
timeval from_wire(const WireTime& w);
WireTime to_wire(const timeval& t);

} // namespace horolog
