// Units of the time daemon over real loopback sockets: message encoding, the receive queue and
// its filters, the automatic acknowledgements, retries, the host table, the median estimate and
// the correction decisions. The clock is a fake that only records what it is asked to do.
#include "horolog.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <map>
#include <memory>
#include <random>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <testkit/process.h>
#include <testkit/tempdir.h>
#include <unistd.h>

using namespace horolog;
using namespace std::chrono_literals;

namespace {

// However a test goes wrong, this process must never be able to set the machine's clock.
struct NoClockSetting : ::testing::Environment {
    void SetUp() override {
        // The bounding set limits what exec can grant, so programs started from here, such as the
        // daemon in the command-line test, do not get the capability back even as root.
        prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
        // The bounding set does not take away what this process already holds, so that is cleared
        // here. Version 3 spreads the capabilities over two 32-bit words; CAP_SYS_TIME is number
        // 25 and so lies in the first. Threads started later inherit the reduced set.
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct d[2]{};
        if (syscall(SYS_capget, &h, d) == 0) {
            d[0].effective &= ~(1u << CAP_SYS_TIME);
            d[0].permitted &= ~(1u << CAP_SYS_TIME);
            d[0].inheritable &= ~(1u << CAP_SYS_TIME);
            syscall(SYS_capset, &h, d);
        }
    }
};
// Registered during static initialisation, so SetUp has run before the first test starts.
// GoogleTest takes ownership of the object.
const auto* no_clock_env = ::testing::AddGlobalTestEnvironment(new NoClockSetting);

// --- the fake clock: real time to read (the sockets wait in real time), recorded changes ---
struct ClockLog {
    std::vector<timeval> adjusts;
    std::vector<timeval> sets;
    std::vector<std::string> wtmp;
} g_clock;

int fake_get(timeval* tv) {
    return gettimeofday(tv, nullptr);
}
int fake_set(const timeval* tv) {
    g_clock.sets.push_back(*tv);
    return 0;
}
// The caller's buffer for the old adjustment, if it gives one, is left unwritten.
int fake_adjust(const timeval* d, timeval*) {
    g_clock.adjusts.push_back(*d);
    return 0;
}
void fake_wtmp(const char* line, const char* name, const char*) {
    g_clock.wtmp.push_back(std::string(line) + " " + name);
}

// Flattens the normalised form, so that negative times compare simply: {-1, 990000} is -10000.
long usec_of(const timeval& t) {
    return long(t.tv_sec) * 1000000 + t.tv_usec;
}

// Port 0 lets the kernel choose a free port at bind time; local_of then finds out which one it
// was.
sockaddr_in loopback(const char* ip, uint16_t port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

int bound_socket(const char* ip) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(ip);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // This time-out is also what ends the answering threads of the tests: their receive loops stop
    // after 300 ms of silence, so joining them takes at least that long.
    timeval tv{0, 300000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

sockaddr_in local_of(int s) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    return a;
}

// A peer daemon on another loopback address.
struct Peer {
    // addr is computed from fd, so fd has to stay declared before it: members are initialised in
    // the order of declaration.
    explicit Peer(const char* ip = "127.0.0.2") : fd(bound_socket(ip)), addr(local_of(fd)) {}
    ~Peer() { close(fd); }
    // Takes a copy because tonetorder converts in place; the caller's message stays in host order.
    void send(TimeMessage m, const sockaddr_in& to) const {
        tonetorder(m);
        sendto(fd, &m, sizeof m, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void send_raw(const void* p, size_t n, const sockaddr_in& to) const {
        sendto(fd, p, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // The next message within the socket's 300 ms, in host order.
    bool receive(TimeMessage& m) const {
        // False on a time-out and on a datagram shorter than a message. A longer one is cut to
        // size by recv and accepted.
        if (recv(fd, &m, sizeof m, 0) != ssize_t(sizeof m)) return false;
        tohostorder(m);
        return true;
    }
    int fd;
    sockaddr_in addr;
};

TimeMessage message(uint8_t type, const char* name, uint16_t seq = 0) {
    TimeMessage m{};
    m.tsp_type = type;
    m.tsp_vers = 1;
    m.tsp_seq = seq;
    snprintf(m.tsp_name, sizeof m.tsp_name, "%s", name);
    return m;
}

// A daemon state named "unit" serving the net 127.0.0.0/24 on a loopback socket.
class Daemon : public ::testing::Test {
  protected:
    // Each test gets a fresh daemon state, but the fake clock's log is global and has to be
    // emptied by hand.
    void SetUp() override {
        g_clock = ClockLog{};
        st = std::make_unique<Horolog>();
        snprintf(st->hostname, sizeof st->hostname, "unit");
        init_hosttable(*st);
        st->clock = ClockOps{fake_get, fake_set, fake_adjust, fake_wtmp};
        st->log_capture = &logged;
        st->sock = bound_socket("127.0.0.1");
        me = local_of(st->sock);
        NetRecord n;
        n.net = htonl(0x7f000000);
        n.mask = htonl(0xffffff00);
        n.my_addr = htonl(0x7f000001);
        n.dest_addr = loopback("127.0.0.2", 9);
        n.status = SLAVE;
        st->nets.push_back(n);
        st->tracefile = dir.file("trace");
        st->fd = fopen(st->tracefile.c_str(), "w");
        st->trace = true;
    }
    void TearDown() override {
        if (st->fd) fclose(st->fd);
        close(st->sock);
    }
    std::string tracetext() {
        // The daemon writes its trace through buffered stdio, so without the flush the file could
        // lack the latest lines.
        fflush(st->fd);
        return testkit::read_file(st->tracefile);
    }
    bool logged_line(const std::string& text) const {
        for (const auto& l : logged)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Waits up to ms for a message that fits type and name. Asking for a type that nobody sends
    // makes readmsg put everything that arrives meanwhile into the queue, where a test can inspect
    // it.
    TimeMessage* read_any(long ms = 200, uint8_t type = TSP_ANY, const char* name = nullptr) {
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        return readmsg(*st, type, name, &tv, nullptr);
    }
    // A reference into a vector: adding a net may move the records, so take it again after a
    // push_back.
    NetRecord& net() { return st->nets[0]; }

    testkit::TempDir dir{"horolog"};
    std::unique_ptr<Horolog> st;
    std::vector<std::string> logged;
    sockaddr_in me{};
};

// ---------------------------------------------------------------- message encoding

TEST(Encoding, SequenceAlwaysAndTimeOnlyForTypesCarryingOne) {
    for (int type = 0; type < TSPTYPENUMBER; type++) {
        TimeMessage m = message(uint8_t(type), "x", 0x1234);
        // The bytes differ so that their order shows. On a little-endian machine 0x01020304 begins
        // with 0x04 unless it has been converted to network order, when it begins with 0x01; bytes
        // 4 and 8 of the message thus tell whether each half of the time was swapped.
        m.tsp_u.tspu_time = WireTime{0x01020304, 0x05060708};
        TimeMessage w = m;
        tonetorder(w);
        const auto* b = reinterpret_cast<const uint8_t*>(&w);
        EXPECT_EQ(b[2], 0x12) << tsptype[type];
        EXPECT_EQ(b[3], 0x34) << tsptype[type];
        bool carries = type == TSP_ADJTIME || type == TSP_SETTIME || type == TSP_SETDATE ||
                       type == TSP_SETDATEREQ;
        EXPECT_EQ(b[4], carries ? 0x01 : 0x04) << tsptype[type];
        EXPECT_EQ(b[8], carries ? 0x05 : 0x08) << tsptype[type];
        EXPECT_EQ(b[12], 'x');
        // Converting back has to restore every byte, so both directions must agree on which types
        // carry a time.
        tohostorder(w);
        EXPECT_EQ(memcmp(&w, &m, sizeof m), 0) << tsptype[type];
    }
}

TEST(Encoding, NewMessagesCarryTheOwnNameAndZeroElsewhere) {
    Horolog st;
    // No terminating zero is left in the array, so newmsg has to cut the name by one character and
    // end it itself.
    memset(st.hostname, 'n', MAXHOSTNAMELEN); // a name as long as gethostname() may return
    TimeMessage m = newmsg(st, TSP_MASTERUP);
    EXPECT_EQ(m.tsp_vers, 1);
    EXPECT_EQ(strlen(m.tsp_name), MAXHOSTNAMELEN - 1);
    EXPECT_EQ(m.tsp_seq, 0);
    EXPECT_EQ(m.tsp_u.tspu_time.tv_sec, 0);
    EXPECT_EQ(m.tsp_u.tspu_time.tv_usec, 0);
}

// ---------------------------------------------------------------- time helpers

TEST(TimeHelpers, MillisecondsRoundToFiveMilliseconds) {
    // A remainder of 2 ms is already enough to round away from zero: 7 gives 10 ms and 6 gives 5
    // ms. Negative values mirror this, and their microseconds stay positive: -7 rounds to -10 ms,
    // stored as -1 s plus 990000 us.
    struct Case {
        long ms;
        long sec, usec;
    } cases[] = {{7, 0, 10000}, {6, 0, 5000},   {-7, -1, 990000}, {0, 0, 0},
                 {1, 0, 0},     {2, 0, 5000},   {-1, 0, 0},       {-2, -1, 995000},
                 {9999, 10, 0}, {-9001, -9, 0}, {1234, 1, 235000}};
    for (const Case& c : cases) {
        timeval t = mstotime(c.ms);
        EXPECT_EQ(t.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(t.tv_usec, c.usec) << c.ms;
    }
}

TEST(TimeHelpers, SumsAndDifferencesAreNormalised) {
    timeval a{5, 900000};
    timeadd(a, timeval{0, 200000});
    EXPECT_EQ(usec_of(a), 6100000);
    EXPECT_EQ(a.tv_usec, 100000);
    timeval d;
    // 5.1 s less 6.9 s is -1.8 s, which in normalised form is -2 s plus 200000 us.
    timesub(d, timeval{5, 100000}, timeval{6, 900000});
    EXPECT_EQ(d.tv_sec, -2);
    EXPECT_EQ(d.tv_usec, 200000);
    EXPECT_EQ(timetoms(timeval{-1, 999500}), -1000 + 1000); // rounds to the nearest ms
    EXPECT_EQ(timetoms(timeval{2, 1499}), 2001);
    timeval carried{100, 999000};
    // The carried time is moved on by how long the message lay waiting: from 50.5 to 51.0 is half
    // a second, so 100.999 s becomes 101.499 s.
    agemsgtime(carried, timeval{50, 500000}, timeval{51, 0});
    EXPECT_EQ(usec_of(carried), 101499000);
}

// ---------------------------------------------------------------- receive queue and filters

TEST_F(Daemon, DuplicatesFromOneSenderCountOnceAsTheNewest) {
    Peer p;
    for (uint16_t seq = 1; seq <= 3; seq++)
        p.send(message(TSP_MASTERREQ, "peer", seq), me);
    p.send(message(TSP_SLAVEUP, "peer", 9), me);
    EXPECT_EQ(read_any(200, TSP_ACK), nullptr); // everything is queued meanwhile
    ASSERT_EQ(st->queue.size(), 4u);
    // Taking one MASTERREQ out also discards the same sender's other two. The newest, number 3, is
    // returned, and of the four messages just the SLAVEUP stays queued.
    TimeMessage* m = read_any(0, TSP_MASTERREQ);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tsp_seq, 3);
    EXPECT_EQ(st->queue.size(), 1u);
    EXPECT_EQ(st->fromnet, &net());
    EXPECT_NE(tracetext().find("\tdup MASTERREQ"), std::string::npos);
}

TEST_F(Daemon, OwnNameAndOutsideSendersAreFiltered) {
    Peer inside;
    Peer outside("127.0.1.5"); // loopback, so it may send control messages, but in no net
    // Under the daemon's own name an ELECTION is its own broadcast coming back and is dropped,
    // while LOOP and TEST pass. From outside the nets the control messages SETDATE and MSITE pass,
    // since the sender is on this machine, but an ELECTION does not.
    struct Case {
        const Peer* from;
        uint8_t type;
        const char* name;
        bool kept;
    } cases[] = {
        {&inside, TSP_ELECTION, "unit", false}, {&inside, TSP_LOOP, "unit", true},
        {&inside, TSP_TEST, "unit", true},      {&outside, TSP_SETDATE, "ctl", true},
        {&outside, TSP_MSITE, "ctl", true},     {&outside, TSP_ELECTION, "peer", false},
        {&inside, TSP_ELECTION, "peer", true},
    };
    for (const Case& c : cases) {
        c.from->send(message(c.type, c.name), me);
        TimeMessage* m = read_any(100);
        EXPECT_EQ(m != nullptr, c.kept) << tsptype[c.type] << " from " << c.name;
    }
    std::string t = tracetext();
    EXPECT_NE(t.find("readmsg: discard own ELECTION"), std::string::npos);
    EXPECT_NE(t.find("readmsg: discard null net ELECTION"), std::string::npos);
}

TEST_F(Daemon, MalformedDatagramsAreDroppedOrMadeSafe) {
    Peer p;
    // Too short to be a message.
    char shorty[10] = {TSP_ELECTION, 1};
    p.send_raw(shorty, sizeof shorty, me);
    EXPECT_EQ(read_any(50), nullptr);
    EXPECT_NE(tracetext().find("short packet of 10 bytes"), std::string::npos);
    // A newer protocol version.
    TimeMessage v = message(TSP_ELECTION, "peer");
    v.tsp_vers = 2;
    p.send(v, me);
    EXPECT_EQ(read_any(50), nullptr);
    EXPECT_NE(tracetext().find("readmsg: version mismatch"), std::string::npos);
    // A name filling its whole field, and a type no daemon sends.
    TimeMessage n = message(99, "");
    memset(n.tsp_name, 'z', sizeof n.tsp_name);
    p.send(n, me);
    TimeMessage* m = read_any(100);
    ASSERT_NE(m, nullptr);
    // The last byte gives way to the terminator, so one letter of the name is lost and later
    // string functions stop inside the field.
    EXPECT_EQ(strlen(m->tsp_name), sizeof m->tsp_name - 1);
    EXPECT_NE(tracetext().find("#99 1"), std::string::npos);
}

TEST_F(Daemon, RandomDatagramsAreReadTracedAndAnsweredSafely) {
    Peer p;
    // A fixed seed repeats the same datagrams on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    const int states[] = {NOMASTER, SLAVE, MASTER, IGNORE};
    int read = 0;
    for (int i = 0; i < 200; i++) {
        uint8_t buf[80];
        for (uint8_t& b : buf)
            b = uint8_t(rng());
        buf[1] = uint8_t(rng() % 2); // mostly our version, so that the rest is looked at
        // Cycles through the states, because the automatic acknowledgements depend on them.
        net().status = states[i % 4];
        p.send_raw(buf, 60 + rng() % 21, me);
        if (read_any(20)) read++;
        TimeMessage answer;
        // Empties the peer's socket without waiting, so that answers do not pile up over the 200
        // rounds.
        while (recv(p.fd, &answer, sizeof answer, MSG_DONTWAIT) > 0) {
        }
    }
    // Without this the test would also pass if readmsg threw every datagram away.
    EXPECT_GT(read, 0);
}

TEST_F(Daemon, FullQueueIsDiscardedWithTheNewMessage) {
    // Filled directly instead of over the socket. A single message beyond the limit makes readmsg
    // drop the whole queue, the new message included.
    QueueNode filler{message(TSP_SLAVEUP, "old"), timeval{}, loopback("127.0.0.3", 525)};
    st->queue.assign(MAXQUEUE, filler);
    Peer p;
    p.send(message(TSP_ELECTION, "peer"), me);
    EXPECT_EQ(read_any(100, TSP_ACK), nullptr);
    EXPECT_TRUE(st->queue.empty());
    EXPECT_NE(tracetext().find("readmsg: discarding 3040 msgs"), std::string::npos);
}

TEST_F(Daemon, ZeroTimeLimitIsAPoll) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(read_any(0), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50ms);
}

TEST(LocalControl, OnlyLoopbackAndOwnAddressesAreSelf) {
    Horolog st;
    st.own_addrs = {loopback("10.1.2.3").sin_addr.s_addr};
    EXPECT_TRUE(from_self(st, loopback("127.0.0.1")));
    EXPECT_TRUE(from_self(st, loopback("127.3.0.9")));
    EXPECT_TRUE(from_self(st, loopback("10.1.2.3")));
    EXPECT_FALSE(from_self(st, loopback("10.1.2.4")));
}

// ---------------------------------------------------------------- automatic acknowledgements

TEST_F(Daemon, AutomaticAcknowledgementsFollowTheNetsState) {
    // The same message is answered or not depending on the net it came from: ADJTIME gets an ACK
    // from a slave but nothing from a master or where there is no master, and a master answers
    // MASTERREQ and RESOLVE with MASTERACK instead of ACK.
    struct Case {
        int state;
        uint8_t type;
        int answer; // -1: none
    } cases[] = {
        {SLAVE, TSP_ADJTIME, TSP_ACK},
        {SLAVE, TSP_REFUSE, TSP_ACK},
        {SLAVE, TSP_MASTERREQ, -1},
        {SLAVE, TSP_ELECTION, -1},
        {MASTER, TSP_MASTERREQ, TSP_MASTERACK},
        {MASTER, TSP_RESOLVE, TSP_MASTERACK},
        {MASTER, TSP_MSITEREQ, TSP_ACK},
        {MASTER, TSP_ADJTIME, -1},
        {NOMASTER, TSP_QUIT, TSP_ACK},
        {NOMASTER, TSP_ADJTIME, -1},
        {IGNORE, TSP_TRACEOFF, TSP_ACK},
    };
    Peer p;
    uint16_t seq = 100;
    for (const Case& c : cases) {
        net().status = c.state;
        // A new number for each case, so that an answer can be matched to its own request.
        p.send(message(c.type, "peer", ++seq), me);
        // readmsg sends the acknowledgement itself while it reads; the test calls nothing else
        // that would send.
        ASSERT_NE(read_any(200), nullptr);
        TimeMessage a;
        // Where no answer is expected this waits out the peer's 300 ms.
        bool got = p.receive(a);
        EXPECT_EQ(got, c.answer >= 0) << tsptype[c.type] << " in state " << c.state;
        if (got && c.answer >= 0) {
            EXPECT_EQ(a.tsp_type, c.answer);
            EXPECT_EQ(a.tsp_seq, seq);
            EXPECT_STREQ(a.tsp_name, "unit");
        }
    }
}

// ---------------------------------------------------------------- acknowledged sends

TEST_F(Daemon, AcksendRetriesWithDoublingWaits) {
    Peer silent;
    std::atomic<int> sends{0};
    std::atomic<bool> done{false};
    std::thread counter([&] {
        TimeMessage m;
        while (!done)
            if (silent.receive(m)) sends++;
    });
    TimeMessage m = newmsg(*st, TSP_SETTIME);
    auto t0 = std::chrono::steady_clock::now();
    // With 1 as the last argument the message goes out once, followed by a wait of 200 ms; with 0
    // it goes out five times, each wait twice as long as the one before. The peer therefore counts
    // 1 + 5 = 6 messages.
    EXPECT_EQ(acksend(*st, m, silent.addr, "peer", TSP_ACK, nullptr, 1), nullptr);
    auto once = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(once, 190ms);
    EXPECT_LT(once, 400ms);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(acksend(*st, m, silent.addr, "peer", TSP_ACK, nullptr, 0), nullptr);
    auto five = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(five, 6100ms); // 200 + 400 + 800 + 1600 + 3200
    EXPECT_LT(five, 7000ms);
    done = true;
    // The counter thread notices `done` after its current receive, at most 300 ms later. It must
    // be joined before `sends` and the peer go out of scope.
    counter.join();
    EXPECT_EQ(sends, 6);
}

TEST_F(Daemon, AcksendWaitsOnForTheRightSequenceNumber) {
    Peer p;
    std::atomic<int> sends{0};
    std::thread answerer([&] {
        TimeMessage m;
        while (p.receive(m)) {
            sends++;
            p.send(message(TSP_ACK, "peer", uint16_t(m.tsp_seq - 1)), me); // a late answer
            p.send(message(TSP_ACK, "peer", m.tsp_seq), me);
        }
    });
    // Makes the numbers predictable: the stale answer is 499 and the right one 500. The stale one
    // must neither end the wait nor cause another send, and after the matching answer the counter
    // stands at 501.
    st->sequence = 500;
    TimeMessage m = newmsg(*st, TSP_ADJTIME);
    TimeMessage* a = acksend(*st, m, p.addr, "peer", TSP_ACK, nullptr, 0);
    // Joined before the ASSERT, which returns from the test on failure: destroying a thread that
    // is still joinable would end the whole process.
    answerer.join();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->tsp_seq, 500);
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(st->sequence, 501);
    EXPECT_NE(tracetext().find("acksend: seq # 499!=500"), std::string::npos);
}

// ---------------------------------------------------------------- host table

std::map<int, std::vector<std::string>> names_by_slot(int count) {
    // Groups generated names by the slot they hash to, so that the tests can pick colliding names
    // without depending on the table's size.
    std::map<int, std::vector<std::string>> by;
    for (int i = 0; i < count; i++) {
        char n[16];
        snprintf(n, sizeof n, "h%d", i);
        by[hashname(n)].push_back(n);
    }
    return by;
}

TEST(HostTable, NamesHashAsShiftedXorOfTheirFirstEightBytes) {
    EXPECT_EQ(hashname(""), 0);
    EXPECT_EQ(hashname("a"), 'a');
    // Before the modulus this is (97 << 2) ^ 98 = 388 ^ 98 = 486.
    EXPECT_EQ(hashname("ab"), (('a' << 2) ^ 'b') % NHOSTS);
    EXPECT_EQ(hashname("abcdefgh"), hashname("abcdefghXYZ"));
}

TEST_F(Daemon, CollidingNamesShareAChainThatSurvivesRemovingItsHead) {
    auto by = names_by_slot(20000);
    // Slot 0 anchors the list of all hosts, and slot 1 is the first free one handed out to a
    // colliding name, so the chain must start beyond both.
    auto it = std::find_if(by.begin(), by.end(),
                           [](auto& kv) { return kv.first > 1 && kv.second.size() >= 2; });
    ASSERT_NE(it, by.end());
    const std::string a = it->second[0], b = it->second[1];
    sockaddr_in addr = loopback("127.0.0.9", 525);
    HostEntry* ha = addhostent(*st, a.c_str(), addr, &net());
    ASSERT_NE(ha, nullptr);
    EXPECT_EQ(index_of(*st, ha), it->first);
    // The home slot is taken by a, so b goes into a free slot with head 0 and is reached through
    // the chain that starts at a.
    HostEntry* hb = addhostent(*st, b.c_str(), addr, &net());
    EXPECT_NE(index_of(*st, hb), it->first);
    EXPECT_EQ(hb->head, 0);
    EXPECT_EQ(st->hostct, 2);
    // Removing the head moves the next chain member into the home slot, since lookups start there.
    // The entry changes its address, so hb no longer points to b, and the host has to be looked up
    // again.
    removehostent(*st, findhostent(*st, a.c_str()));
    HostEntry* moved = findhostent(*st, b.c_str());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(index_of(*st, moved), it->first);
    EXPECT_EQ(moved->head, 1);
    EXPECT_EQ(findhostent(*st, a.c_str()), nullptr);
    EXPECT_EQ(st->hostct, 1);
    EXPECT_EQ(st->hosts[0].l_fwd, it->first); // the list still runs through the moved entry
}

TEST_F(Daemon, ABorrowedSlotIsGivenBackToItsChainsHead) {
    // The first free slot handed out is entry 1: fill it with a chain member from elsewhere.
    auto by = names_by_slot(20000);
    auto chain = std::find_if(by.begin(), by.end(),
                              [](auto& kv) { return kv.first > 2 && kv.second.size() >= 2; });
    ASSERT_NE(chain, by.end());
    ASSERT_TRUE(by.count(1));
    // The owner is a name that hashes to slot 1, the very slot that the colliding member is about
    // to borrow.
    const std::string head = chain->second[0], member = chain->second[1], owner = by[1][0];
    sockaddr_in addr = loopback("127.0.0.9", 525);
    addhostent(*st, head.c_str(), addr, &net());
    HostEntry* m = addhostent(*st, member.c_str(), addr, &net());
    ASSERT_EQ(index_of(*st, m), 1);
    // The owner takes slot 1 as head of its own chain and the member moves to another free slot.
    // From here on m points to the owner's entry, which is why the member is looked up by name
    // below.
    HostEntry* o = addhostent(*st, owner.c_str(), addr, &net());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(index_of(*st, o), 1);
    EXPECT_EQ(o->head, 1);
    for (const std::string& n : {head, member, owner})
        EXPECT_NE(findhostent(*st, n.c_str()), nullptr) << n;
    // The list keeps the order of arrival.
    std::vector<std::string> order;
    for (int i = st->hosts[0].l_fwd; i != 0; i = st->hosts[i].l_fwd)
        order.push_back(st->hosts[i].name);
    EXPECT_EQ(order, (std::vector<std::string>{head, member, owner}));
}

TEST_F(Daemon, HostHeardAgainGetsOneChanceAndAFullTableRestartsAsSlave) {
    sockaddr_in addr = loopback("127.0.0.9", 525);
    st->Mflag = true;
    HostEntry* h = addhostent(*st, "again", addr, &net());
    h->noanswer = 2;
    h->seq = 7;
    // Adding a known name returns its existing entry. Its failure count drops from 2 to 1, so it
    // is no longer one failure away from removal, and its last sequence number is forgotten.
    EXPECT_EQ(addhostent(*st, "again", addr, &net()), h);
    EXPECT_EQ(h->noanswer, 1);
    EXPECT_EQ(h->seq, 0);
    // Together with "again" this makes NHOSTS - 1 hosts, which fills the table because entry 0 is
    // the list's anchor.
    for (int i = 1; i < NHOSTS - 1; i++) {
        char n[16];
        snprintf(n, sizeof n, "n%d", i);
        ASSERT_NE(addhostent(*st, n, addr, &net()), nullptr);
    }
    EXPECT_EQ(st->hostct, NHOSTS - 1);
    EXPECT_EQ(st->restart, 0);
    // Callers must expect nullptr here. A full table also asks for a restart and clears Mflag, so
    // that the daemon gives up being master.
    EXPECT_EQ(addhostent(*st, "one-too-many", addr, &net()), nullptr);
    EXPECT_EQ(st->restart, 2);
    EXPECT_FALSE(st->Mflag);
    EXPECT_TRUE(logged_line("no more slots in host table"));
    EXPECT_NE(findhostent(*st, "again"), nullptr); // the table is kept
}

// ---------------------------------------------------------------- master actions

// Answers every message with an ACK under the given name, and keeps what it got.
struct Acker {
    // The thread starts in the constructor and writes to `got`, so `got` has to stay declared
    // before `t`. Call join() before reading `got` and before the object goes away; it returns
    // once the peer has heard nothing for 300 ms.
    Acker(Peer& p, const sockaddr_in& to, const char* name)
        : t([this, &p, to, name] {
              TimeMessage m;
              while (p.receive(m)) {
                  got.push_back(m);
                  p.send(message(TSP_ACK, name, m.tsp_seq), to);
              }
          }) {}
    void join() { t.join(); }
    std::vector<TimeMessage> got;
    std::thread t;
};

TEST_F(Daemon, ASlaveAnsweringTheAnnouncementIsSetOnlyAtTheNextPass) {
    net().status = MASTER;
    for (long since : {2L, 3L}) {
        Peer p;
        Acker acker(p, me, "late");
        timeval now;
        gettimeofday(&now, nullptr);
        // The announcement lies 2 or 3 seconds back. At 2 the new slave is just entered in the
        // table with need_set 1; at 3 it is sent a SETTIME at once, and its ACK clears need_set.
        net().slvwait = timeval{now.tv_sec - since, now.tv_usec};
        // The handlers take their message from these three fields, as readmsg leaves them, so the
        // test fills them in directly and needs no real datagram.
        st->msgin = message(TSP_SLAVEUP, since == 2 ? "early" : "late", 4);
        st->from = p.addr;
        st->fromnet = &net();
        welcomeslave(*st);
        acker.join();
        HostEntry* h = findhostent(*st, since == 2 ? "early" : "late");
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->seq, 4);
        if (since == 2) {
            EXPECT_TRUE(acker.got.empty());
            EXPECT_EQ(h->need_set, 1);
        } else {
            ASSERT_EQ(acker.got.size(), 1u);
            EXPECT_EQ(acker.got[0].tsp_type, TSP_SETTIME);
            EXPECT_EQ(h->need_set, 0);
        }
    }
}

TEST_F(Daemon, AnUntrustedQuitIsAnsweredOnceThenTheMasterGivesWay) {
    st->Mflag = true;
    // A list with another name on it, together with Mflag, is what makes "evil" untrusted; without
    // either of them everyone is trusted.
    st->goodhosts.push_front(TrustedHost{"friend", true});
    net().status = MASTER;
    Peer p;
    Acker acker(p, me, "evil");
    // In the first round the sender is told to QUIT in return. In the second this host gives way
    // instead: the net goes to NOMASTER and a restart is requested, with no further message sent.
    for (int round = 0; round < 2; round++) {
        st->msgin = message(TSP_QUIT, "evil");
        st->from = p.addr;
        st->fromnet = &net();
        handlequit(*st);
    }
    acker.join();
    ASSERT_EQ(acker.got.size(), 1u); // the first time it is told to quit itself
    EXPECT_EQ(acker.got[0].tsp_type, TSP_QUIT);
    EXPECT_TRUE(logged_line("untrusted evil told us QUIT"));
    EXPECT_TRUE(logged_line("untrusted evil told us QUIT twice"));
    EXPECT_EQ(net().status, NOMASTER);
    EXPECT_EQ(st->restart, 2);
}

// ---------------------------------------------------------------- trusted hosts

TEST_F(Daemon, TheSlaveNetIsTheOneNetThisHostIsSlaveOn) {
    NetRecord second = net();
    second.net = htonl(0x7f000100);
    st->nets.push_back(second);
    // The chosen net becomes SLAVE whatever it was before, and another net that was SLAVE becomes
    // IGNORE, so two are not followed at once. NOMASTER and MASTER on the other net stay as they
    // are.
    struct Case {
        int first, second; // states before
        int chosen;        // the net made the slave net
        int first_after, second_after, status;
    } cases[] = {
        // A master announced itself on a net that had none: the net is now SLAVE.
        {NOMASTER, NOMASTER, 0, SLAVE, NOMASTER, SLAVE},
        {IGNORE, SLAVE, 0, SLAVE, IGNORE, SLAVE},
        {SLAVE, SLAVE, 1, IGNORE, SLAVE, SLAVE},
        {NOMASTER, MASTER, 0, SLAVE, MASTER, SLAVE | MASTER},
    };
    for (const Case& c : cases) {
        st->nets[0].status = c.first;
        st->nets[1].status = c.second;
        slaveonly(*st, &st->nets[size_t(c.chosen)]);
        // The overall status is gathered from the nets' states, so it has to be worked out again
        // after they change: SLAVE on one and MASTER on the other give SLAVE | MASTER.
        tallynets(*st);
        EXPECT_EQ(st->slavenet, &st->nets[size_t(c.chosen)]);
        EXPECT_EQ(st->nets[0].status, c.first_after) << c.first << " " << c.second;
        EXPECT_EQ(st->nets[1].status, c.second_after) << c.first << " " << c.second;
        EXPECT_EQ(st->status, c.status);
    }
    // The last case left net 0 as SLAVE. slaveonly clears slavenet itself, as tallynets is not
    // called again here.
    slaveonly(*st, nullptr); // no slave net: nothing is made SLAVE, and none stays so
    EXPECT_EQ(st->slavenet, nullptr);
    EXPECT_EQ(st->nets[0].status, IGNORE);
}

TEST(Trust, NamesCompareIgnoringCaseAndEveryoneIsTrustedWithoutAList) {
    Horolog st;
    snprintf(st.hostname, sizeof st.hostname, "Self");
    EXPECT_TRUE(trusted(st, "anyone"));
    st.goodhosts.push_front(TrustedHost{"alpha", true});
    st.Mflag = true;
    EXPECT_TRUE(trusted(st, "Alpha"));
    EXPECT_TRUE(trusted(st, "ALPHA"));
    // The own name is trusted without being on the list, again whatever its case.
    EXPECT_TRUE(trusted(st, "self"));
    EXPECT_FALSE(trusted(st, "beta"));
    st.Mflag = false; // a host that cannot be master takes time from anyone
    EXPECT_TRUE(trusted(st, "beta"));
}

// ---------------------------------------------------------------- clock measurement

// The table clock: the daemon's time is a number on the test's table that only the answering
// peer moves on, by each reply's round trip, so every leg of a measurement is exactly as set.
std::atomic<int64_t> g_table_us{0};
int table_get(timeval* tv) {
    int64_t us = g_table_us.load();
    tv->tv_sec = us / 1000000;
    tv->tv_usec = us % 1000000;
    return 0;
}

constexpr int64_t MIDNIGHT_US = 19675LL * 86400 * 1000000; // a midnight UT in 2023

uint32_t ms_of_day(int64_t us) {
    // Timestamps count milliseconds since midnight UT and wrap there: a clock 10 ms behind that is
    // asked at 6 ms past midnight stamps 86399996, not -4.
    return uint32_t((us / 1000) % 86400000);
}

// A host answering timestamp requests on a loopback address, as its kernel would on a raw
// socket: the IP header comes first, then the reply stamped from its clock, which runs
// offset_ms ahead of the table clock.
struct TimestampPeer {
    struct Answer {
        int out_ms, in_ms; // the legs of this reply's round trip
        bool nonstandard = false;
    };
    // The worker uses all the other members, so it has to stay declared last; it then starts when
    // they are ready.
    TimestampPeer(int offset, std::vector<Answer> table)
        : fd(bound_socket("127.0.0.3")), addr(local_of(fd)), offset_ms(offset),
          answers(std::move(table)), worker([this] { serve(); }) {}
    ~TimestampPeer() {
        // The worker must have ended before the socket is closed, which takes up to one receive
        // time-out.
        stop = true;
        worker.join();
        close(fd);
    }
    void serve() {
        size_t next = 0;
        while (!stop) {
            uint8_t req[128];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) continue; // the socket's receive time-out lets the loop see `stop`
            requests++;
            // A timestamp request is ICMP type 13. Summing over an intact message with its
            // checksum included gives 0.
            if (n != 40 || req[0] != 13 || inetcksum(req, 40) != 0) {
                bad_requests++;
                continue;
            }
            // Once the table is used up its last answer is repeated.
            const Answer& a = answers[std::min(next++, answers.size() - 1)];
            int64_t sent_us = g_table_us.load();
            // 0x45 means IPv4 with a header of five 32-bit words, so the ICMP part starts at byte
            // 20 and the whole reply takes 20 + 40 = 60 bytes.
            uint8_t reply[60] = {0x45};
            uint8_t* icmp = reply + 20;
            memcpy(icmp, req, 40);
            icmp[0] = 14;
            // The stamp is what the host's clock shows when the request arrives: the sending time,
            // plus the way out, plus its offset.
            uint32_t stamp = ms_of_day(sent_us + (a.out_ms + offset_ms) * 1000LL);
            // The top bit marks a time that is not milliseconds since midnight UT.
            if (a.nonstandard) stamp |= 0x80000000u;
            uint32_t wire = htonl(stamp);
            // The receive and transmit times are equal, as if the host answered at once; the
            // originate time stays as copied from the request.
            memcpy(icmp + 12, &wire, 4);
            memcpy(icmp + 16, &wire, 4);
            // The table clock must move before the reply is sent: afterwards the daemon could read
            // it before the round trip had been added.
            g_table_us += (a.out_ms + a.in_ms) * 1000LL;
            sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }
    int fd;
    sockaddr_in addr;
    int offset_ms;
    std::vector<Answer> answers;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0}, bad_requests{0};
    std::thread worker;
};

TEST_F(Daemon, MeasureTakesTheFirstQuickAnswerOrTheFastestLegs) {
    // The delta is half the difference between the fastest apparent way out and the fastest
    // apparent way back. In the slow case the best ways out and back are 9 + 500 = 509 ms and 5 -
    // 500 = -495 ms, and (509 + 495) / 2 = 502. A round trip of 4 ms settles it with one request;
    // one that spans midnight is not used, and a second request follows.
    struct Case {
        const char* what;
        int64_t start_us; // table clock at the first request
        int offset_ms;
        std::vector<TimestampPeer::Answer> answers;
        int result;
        int32_t delta;
        int requests;
    } cases[] = {
        {"quick answer", MIDNIGHT_US + 3600000000LL, 2000, {{2, 2}}, MEASURE_GOOD, 2000, 1},
        {"slow answers, fastest legs",
         MIDNIGHT_US + 3600000000LL,
         500,
         {{12, 8}, {9, 11}, {15, 5}, {10, 10}, {11, 9}},
         MEASURE_GOOD,
         502, // (9 - 5) / 2 off the truth: the legs' difference is all the error left
         5},
        {"non-standard time",
         MIDNIGHT_US + 3600000000LL,
         0,
         {{2, 2, true}},
         MEASURE_NONSTANDARD,
         NO_DELTA,
         1},
        {"behind across midnight", MIDNIGHT_US + 5000, -10, {{1, 1}}, MEASURE_GOOD, -10, 1},
        {"ahead across midnight", MIDNIGHT_US - 5000, 10, {{1, 1}}, MEASURE_GOOD, 10, 1},
        {"midnight passes during the round trip",
         MIDNIGHT_US - 1000,
         300,
         {{1, 1}, {1, 1}},
         MEASURE_GOOD,
         300,
         2},
    };
    st->clock.gettime = table_get;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_table_us = c.start_us;
        TimestampPeer peer(c.offset_ms, c.answers);
        // A UDP socket takes the place of the raw one, so the test needs no privileges; the peer
        // supplies the IP header that a raw socket would deliver.
        st->sock_raw = bound_socket("127.0.0.1");
        uint16_t base = st->icmp_seqbase;
        EXPECT_EQ(measure(*st, 3000, 100, "peer", peer.addr), c.result);
        EXPECT_EQ(st->measure_delta, c.delta);
        EXPECT_EQ(peer.requests.load(), c.requests);
        EXPECT_EQ(peer.bad_requests.load(), 0);
        // Moves on by 10 even after a single request, so the next measurement starts on numbers
        // that these cases have not used. The cast lets the expected value wrap at 65536 as the
        // field does.
        EXPECT_EQ(st->icmp_seqbase, uint16_t(base + 10));
        close(st->sock_raw);
        st->sock_raw = -1;
    }
    std::string t = tracetext();
    EXPECT_NE(t.find("measured delta  502, 5 trials to 127.0.0.3       peer"), std::string::npos)
        << t;
    EXPECT_NE(t.find("measure: peer failed after 1 trials"), std::string::npos) << t;
}

// ---------------------------------------------------------------- median estimate

TEST(Median, EstimatesOfSmallSets) {
    // An even set gives the middle between its two central values, (10 + 20) / 2 = 15. In the last
    // set the outlier pulls the mean to 201.2, where the search starts, yet the estimate still
    // ends at 2.
    struct Case {
        std::vector<long> values;
        float guess;
        long expect;
    } cases[] = {
        {{0, 10, 20, 30}, 12, 15},
        {{0, 10, 30}, 10, 10},
        {{5, 5, 5}, 5, 5},
        {{0, 1, 2, 3, 1000}, 201, 2},
    };
    for (auto& c : cases) {
        // The search starts with the distance from the guess to the smallest value: 12 for the
        // first set, but 0 for the three equal values, which must still come to an end.
        float eps = c.guess - float(c.values[0]);
        EXPECT_EQ(medianestimate(nullptr, c.guess, &eps, c.values, 1), c.expect);
    }
}

TEST_F(Daemon, NetworkDeltaIgnoresUntrustedAndSilentHosts) {
    sockaddr_in addr = loopback("127.0.0.9", 525);
    EXPECT_EQ(estimatedelta(*st), 0); // alone
    // The host with good 0, the one that failed to answer and the one without a measurement are to
    // be left out. That leaves 10, 11, 12 and 14, whose middle lies between 11 and 12.
    struct H {
        const char* name;
        int32_t delta;
        uint8_t good, noanswer;
    } hs[] = {{"a", 10, 1, 0},   {"b", 12, 1, 0},  {"c", 11, 1, 0},      {"d", 14, 1, 0},
              {"e", -700, 0, 0}, {"f", 900, 1, 1}, {"g", NO_DELTA, 1, 0}};
    for (const H& h : hs) {
        HostEntry* e = addhostent(*st, h.name, addr, &net());
        e->delta = h.delta;
        e->good = h.good;
        e->noanswer = h.noanswer;
    }
    long d = estimatedelta(*st);
    EXPECT_GE(d, 10);
    EXPECT_LE(d, 12);
    // With nobody trusted there is nothing to go by and the estimate is 0, as when alone.
    for (int i = st->hosts[0].l_fwd; i != 0; i = st->hosts[i].l_fwd)
        st->hosts[i].good = 0;
    EXPECT_EQ(estimatedelta(*st), 0);
}

// ---------------------------------------------------------------- corrections

TEST_F(Daemon, OwnClockSmoothingAndStepping) {
    for (int i = 0; i < 6; i++)
        adjustclock(*st, timeval{0, 4000});
    ASSERT_EQ(g_clock.adjusts.size(), 6u);
    // Each small correction in a row is shifted one bit further, up to five: 4000 >> 1 is 2000,
    // and 4000 >> 5 is 125 from then on.
    long expect[] = {2000, 1000, 500, 250, 125, 125};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(usec_of(g_clock.adjusts[i]), expect[i]) << i;
    // 20 ms is too large for smoothing: it is passed on whole, and the shift falls back from 5 to
    // 4.
    adjustclock(*st, mstotime(20));
    EXPECT_EQ(usec_of(g_clock.adjusts.back()), 20000);
    EXPECT_EQ(st->adj_shift, 4);
    // mstotime turns -4 into -5 ms, and the shift is back at 5. Shifting a negative number right
    // rounds down, so the result is -157 us and not -156.
    adjustclock(*st, mstotime(-4));
    EXPECT_EQ(usec_of(g_clock.adjusts.back()), -5000 >> 5);
    size_t before = g_clock.adjusts.size();
    // Nothing may be passed on here, because an adjtime of zero would cancel a slew still under
    // way.
    adjustclock(*st, timeval{0, 0});
    EXPECT_EQ(g_clock.adjusts.size(), before);
    timeval now;
    gettimeofday(&now, nullptr);
    // Ten seconds are too much to slew, so the clock is stepped to the present time plus the
    // correction.
    adjustclock(*st, timeval{10, 0});
    ASSERT_EQ(g_clock.sets.size(), 1u);
    EXPECT_NEAR(double(usec_of(g_clock.sets[0]) - usec_of(now)), 10e6, 2e5);
    EXPECT_TRUE(logged_line("clock correction 10 sec too large to adjust"));
}

TEST_F(Daemon, CorrectionsAreSetTimesForFarOrNewHostsAndAdjustmentsOtherwise) {
    Peer slave;
    std::vector<TimeMessage> got;
    std::thread acker([&] {
        TimeMessage m;
        while (slave.receive(m)) {
            got.push_back(m);
            slave.send(message(TSP_ACK, "s", m.tsp_seq), me);
        }
    });
    // A host 12 s off is set and one 9 s off is adjusted. The fresh host is set although it is
    // just 3 ms off, because of need_set; the unmeasured one gets nothing, hence three messages
    // for four hosts.
    struct H {
        const char* name;
        int32_t delta;
        uint8_t need_set;
    } hs[] = {{"behind12", -12000, 0},
              {"behind9", -9000, 0},
              {"fresh", 3, 1},
              {"unmeasured", NO_DELTA, 0}};
    for (const H& h : hs) {
        HostEntry* e = addhostent(*st, h.name, slave.addr, &net());
        e->delta = h.delta;
        e->need_set = h.need_set;
    }
    // Every host answers as "s": only the name asked for counts, so give them that name.
    for (int i = st->hosts[0].l_fwd; i != 0; i = st->hosts[i].l_fwd)
        snprintf(st->hosts[i].name, sizeof st->hosts[i].name, "s");
    // Messages go out in list order, which is the order of arrival, so got[] follows the table
    // above. The adjustment is the network's delta less the host's own: 0 - (-9000) ms gives +9 s.
    sendcorrections(*st, 0);
    acker.join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].tsp_type, TSP_SETTIME);
    EXPECT_EQ(got[1].tsp_type, TSP_ADJTIME);
    EXPECT_EQ(got[1].tsp_u.tspu_time.tv_sec, 9);
    EXPECT_EQ(got[1].tsp_u.tspu_time.tv_usec, 0);
    EXPECT_EQ(got[2].tsp_type, TSP_SETTIME);
    timeval now;
    gettimeofday(&now, nullptr);
    // A SETTIME carries the time itself, not a difference.
    EXPECT_NEAR(double(got[0].tsp_u.tspu_time.tv_sec), double(now.tv_sec), 2);
    EXPECT_TRUE(g_clock.adjusts.empty()); // a zero network correction leaves the own clock
}

TEST_F(Daemon, AHostThatDoesNotAcknowledgeIsMarkedAndCounted) {
    Peer silent;
    HostEntry* h = addhostent(*st, "mute", silent.addr, &net());
    h->delta = 4;
    // need_set is cleared so that the host is sent an adjustment; the two failures entered next
    // put it one short of removal.
    h->need_set = 0;
    h->noanswer = 2;
    sendcorrections(*st, 0);
    EXPECT_TRUE(logged_line("no reply to time correction from mute"));
    EXPECT_EQ(findhostent(*st, "mute"), nullptr); // third failure: removed
    EXPECT_NE(tracetext().find("purging mute for not answering"), std::string::npos);
}

TEST_F(Daemon, PassWithoutHostsUsesTheGivenOrTheEstimatedCorrection) {
    net().status = SLAVE;
    // The role that syncround sees comes from the tallied status, so each change of the net's
    // state has to be followed by this call.
    tallynets(*st);
    syncround(*st, 20); // a slave follows its master
    ASSERT_EQ(g_clock.adjusts.size(), 1u);
    EXPECT_EQ(usec_of(g_clock.adjusts[0]), 20000);
    net().status = MASTER;
    tallynets(*st);
    syncround(*st, 20); // a master alone estimates 0
    EXPECT_EQ(g_clock.adjusts.size(), 1u);
    // While skip is above zero the given 20 ms is used even by a master, and each pass counts it
    // down by one.
    st->skip = 2; // after a date change it keeps the correction it was given
    syncround(*st, 20);
    EXPECT_EQ(g_clock.adjusts.size(), 2u);
    EXPECT_EQ(st->skip, 1);
}

// ---------------------------------------------------------------- command line

TEST(CommandLine, BadOptionsEndStartUpWithTheirMessages) {
    // The real program is run. Its error output is compared as a whole, so nothing else may be
    // printed there before it exits with 1.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-n", "a", "-i", "b"}, "horolog: -i and -n make no sense together\n"},
        {{"-G", "a", "-G", "b"}, "horolog: only one net group\n"},
        {{"-P", "x"}, "horolog: [-dtM] [-i net|-n net] [-F host1 host2 ...]\n"},
        {{"-x"}, "horolog: [-dtM] [-i net|-n net] [-F host1 host2 ...]\n"},
        {{"-M", "leftover"}, "horolog: [-dtM] [-i net|-n net] [-F host1 host2 ...]\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{testkit::bin_path("horolog")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = testkit::run(argv, 10s);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.message) << c.args[0];
    }
}

} // namespace
