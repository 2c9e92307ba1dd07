// pppd's command line, the unit search, resolver entries, the hand-over socket, the modem line
// routines and the small text helpers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "dial_rig.h"
#include "dialer.h"

using namespace dial_rig;
using namespace testkit;

namespace {

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Set by the exit callback and shared by the PppdRecord tests, so SetUp clears it. Its address
// also serves as the callback's data, which lets the callback check that it gets back the pointer
// given to pppd_exec.
bool exited = false;
void on_exit_cb(gpointer data) {
    EXPECT_EQ(data, &exited);
    exited = true;
}

} // namespace

TEST(PppdArguments, FromTheAccount) {
    // Every case starts from a fresh account, so whatever its setter leaves alone shows the
    // default: /dev/modem, 115200, mtu and mru 296, lock and defaultroute.
    struct Case {
        const char* what;
        void (*set)(DialAccount*);
        const char* expect;
    } cases[] = {
        {"local address only",
         [](DialAccount* a) {
             // With a local address set, noipdefault is left out and the unknown remote side is
             // written as 0.0.0.0.
             a->ip = "10.0.0.2";
             a->user = "jo";
             a->remotename = "isp";
             a->modem_device = "/dev/ttyS1";
             a->speed = 38400;
         },
         "pppd /dev/ttyS1 38400 10.0.0.2:0.0.0.0 lock -detach defaultroute mtu 296 mru 296 crtscts "
         "user jo remotename isp connect dialknob-chat /tmp/s.1"},
        {"no addresses, user without remote name",
         [](DialAccount* a) {
             // The user name is expected to be missing from the result, because it is passed only
             // together with a remote name. The two false switches remove "lock" and
             // "defaultroute".
             a->user = "jo";
             a->lock_device = false;
             a->default_route = false;
         },
         "pppd /dev/modem 115200 noipdefault -detach mtu 296 mru 296 crtscts connect dialknob-chat "
         "/tmp/s.1"},
        {"remote and mask",
         [](DialAccount* a) {
             a->remote = "10.0.0.1";
             a->mask = "255.255.255.0";
             a->mtu = 1500;
         },
         "pppd /dev/modem 115200 noipdefault 0.0.0.0:10.0.0.1 netmask 255.255.255.0 lock -detach "
         "defaultroute mtu 1500 mru 296 crtscts connect dialknob-chat /tmp/s.1"},
        // A device name is never taken for one of pppd's options.
        {"device without a path", [](DialAccount* a) { a->modem_device = "file"; },
         "pppd /dev/file 115200 noipdefault lock -detach defaultroute mtu 296 mru 296 crtscts "
         "connect dialknob-chat /tmp/s.1"},
    };
    for (const auto& c : cases) {
        DialAccount* a = account_new();
        c.set(a);
        // Joining hides where one argument ends: "connect" is one element, and "dialknob-chat
        // /tmp/s.1" is the single element after it.
        EXPECT_EQ(joined(pppd_arguments(a, "/tmp/s.1")), c.expect) << c.what;
        account_free(a);
    }
    // The last element is the connect text. A path with a space is put in single quotes, and a
    // quote inside it closes the quoting, adds an escaped quote and opens it again, so the shell
    // sees one word.
    DialAccount* a = account_new();
    // pppd runs the connect text through a shell.
    EXPECT_EQ(pppd_arguments(a, "/tmp/my dir/it's").back(), "dialknob-chat '/tmp/my dir/it'\\''s'");
    account_free(a);
}

TEST(PppdStandin, ChecksItsArguments) {
    const char* standin = getenv("DIALKNOB_TEST_PPPD");
    if (!standin) GTEST_SKIP() << "the stand-in pppd was not built";
    Places places;
    DialAccount* a = account_new();
    a->modem_device = "/nonexistent/tty";
    auto args = pppd_arguments(a, "/tmp/x");
    args[0] = standin;
    // Accepted, then it fails to open the device.
    EXPECT_EQ(run(args, 10s).exit_code, 1);
    EXPECT_NE(places.pppd_log().find("cannot open /nonexistent/tty"), std::string::npos);
    args.insert(args.begin() + 3, "persist");
    EXPECT_EQ(run(args, 10s).exit_code, 2);
    EXPECT_NE(places.pppd_log().find("unknown option persist"), std::string::npos);
    account_free(a);
}

TEST(PppdStandin, RealPppd) {
    GTEST_SKIP() << "the real pppd is not run: it needs root and writes lock and pid files of the "
                    "machine; the stand-in checks the argument lists";
}

TEST(Resolver, EntriesAddedAndRemoved) {
    Places places;
    const std::string before = "domain example.org\nnameserver 192.0.2.1\n# kept\n";
    ASSERT_TRUE(write_file(places.resolv(), before));
    DialAccount* a = account_new();
    // The third server contains a line break that would add a nameserver line of its own. The
    // expected text below has no trace of that entry.
    a->dns_servers = {"10.0.0.53", "10.0.0.54", "10.0.0.55\nnameserver 6.6.6.6"};
    a->domains = {"a.example", "b.example"};
    dns_add_entries(a, 4242);
    const std::string m = " # DIALKNOB TEMP ENTRY PID: 4242\n";
    // The new lines go in front of the old content: one search line for both domains, then the
    // servers in order. Each ends with the marker by which it is later found and removed.
    EXPECT_EQ(read_file(places.resolv()), "search a.example b.example" + m +
                                              "nameserver 10.0.0.53" + m + "nameserver 10.0.0.54" +
                                              m + before);
    // Entries of any pid go.
    dns_add_entries(a, 7);
    // The file now holds marked lines from pid 4242 and from pid 7. Removal takes no pid, drops
    // both sets and must give back the old text exactly, its own comment line included.
    dns_remove_entries();
    EXPECT_EQ(read_file(places.resolv()), before);
    account_free(a);

    std::vector<std::string> lines;
    ASSERT_TRUE(write_file(places.resolv(), "a\nb"));
    // Lines keep their newline, so a last line without one can be told apart and written back
    // unchanged.
    ASSERT_TRUE(j_read_lines(places.resolv().c_str(), &lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", "b"}));
    EXPECT_FALSE(j_read_lines(places.dir.file("missing").c_str(), &lines));

    // A resolver file we may not write is left alone.
    chmod(places.resolv().c_str(), 0444);
    // Root may write the file whatever its mode, so this part runs only where the mode really
    // forbids writing.
    if (access(places.resolv().c_str(), W_OK) != 0) {
        DialAccount* b = account_new();
        b->dns_servers = {"10.0.0.53"};
        dns_add_entries(b, 1);
        EXPECT_EQ(read_file(places.resolv()), "a\nb");
        account_free(b);
    }
}

TEST(Resolver, LinkedFileStaysALink) {
    Places places;
    const std::string real = places.dir.file("real.conf");
    ASSERT_TRUE(write_file(real, "nameserver 192.0.2.1\n"));
    ASSERT_EQ(symlink(real.c_str(), places.resolv().c_str()), 0);
    DialAccount* a = account_new();
    a->dns_servers = {"10.0.0.53"};
    dns_add_entries(a, 1);
    struct stat sb {};
    // lstat looks at the link itself. An update that renamed a new file over the path would leave
    // a plain file here and real.conf unchanged.
    ASSERT_EQ(lstat(places.resolv().c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
    EXPECT_EQ(read_file(real),
              "nameserver 10.0.0.53 # DIALKNOB TEMP ENTRY PID: 1\nnameserver 192.0.2.1\n");
    account_free(a);
}

struct PppdRecord : ::testing::Test {
    std::unique_ptr<Places> places;
    DialAccount* account = nullptr;
    std::unique_ptr<ScriptedModem> modem;
    void SetUp() override {
        if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
        places = std::make_unique<Places>();
        dialknoblib_init();
        modem = std::make_unique<ScriptedModem>();
        ASSERT_TRUE(modem->ok());
        modem->start();
        account = account_new();
        account->modem_device = modem->device();
        account->lock_device = false;
        account->dns_servers = {"10.0.0.53"};
        // An earlier test in the same process may have left this true, which would end the wait in
        // TearDown too soon.
        exited = false;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed assertion in SetUp, when account may still
        // be null. A running pppd is ended and its exit waited for before the account is freed and
        // the private directories go.
        if (account && pppd_pid(account) > 0) {
            pppd_kill(account);
            pump_until([] { return exited; }, 20s);
        }
        if (account) account_free(account);
    }
};

TEST_F(PppdRecord, UnitFromPidFilesAndExitBookkeeping) {
    setenv("STANDIN_PPPD_NO_CONNECT", "1", 1);
    setenv("STANDIN_PPPD_NO_UNIT", "1", 1);
    ASSERT_TRUE(write_file(places->resolv(), "nameserver 192.0.2.1\n"));
    ASSERT_EQ(pppd_exec(account, on_exit_cb, &exited), 1);
    unsetenv("STANDIN_PPPD_NO_CONNECT");
    unsetenv("STANDIN_PPPD_NO_UNIT");
    const int pid = pppd_pid(account);
    ASSERT_GT(pid, 0);

    int unit = -1, fd = -1;
    // Before a matching pid file or a handed-over line exists, both calls return 0 and leave the
    // reason in pppd_errno.
    EXPECT_EQ(pppd_device_number(account, &unit), 0);
    EXPECT_EQ(pppd_errno, PPPD_ERR_NOT_READY);
    EXPECT_EQ(pppd_modem_fd(account, &fd), 0);
    EXPECT_EQ(pppd_errno, PPPD_ERR_NOT_READY);
    const std::string run_dir = places->dir.file("run/");
    // Only ppp1.pid is right in both name and content. ppp0.pid holds another pid, and the next
    // three hold the right pid under names that are not "ppp", digits and ".pid".
    write_file(run_dir + "ppp0.pid", "1\n");
    write_file(run_dir + "ppp.pid", std::to_string(pid) + "\n");
    write_file(run_dir + "pppx.pid", std::to_string(pid) + "\n");
    write_file(run_dir + "ppp12.pidx", std::to_string(pid) + "\n");
    write_file(run_dir + "ppp1.pid", std::to_string(pid) + "\nppp1\n");
    ASSERT_EQ(pppd_device_number(account, &unit), 1);
    EXPECT_EQ(unit, 1);
    // Finding the unit is also the moment when the account's name servers enter the resolver file.
    EXPECT_NE(read_file(places->resolv()).find("10.0.0.53"), std::string::npos);
    EXPECT_EQ(pppd_device_number(account, &unit), 0); // already known

    ASSERT_EQ(pppd_kill(account), 1);
    ASSERT_TRUE(pump_until([] { return exited; }, 20s));
    // By the time the exit callback has run, the resolver file is as it was and the account has no
    // record, so the calls below return 0.
    EXPECT_EQ(read_file(places->resolv()), "nameserver 192.0.2.1\n");
    EXPECT_EQ(pppd_pid(account), 0);
    EXPECT_EQ(pppd_errno, PPPD_ERR_NO_RECORD);
    EXPECT_EQ(pppd_end_chat(account), 0);
    EXPECT_EQ(pppd_kill(account), 0);
    EXPECT_EQ(run({"ls", places->dir.file("sock")}, 5s).out,
              ""); // socket removed
}

TEST_F(PppdRecord, LineHandedOverAndBack) {
    ASSERT_EQ(pppd_exec(account, on_exit_cb, &exited), 1);
    int fd = -1;
    ASSERT_TRUE(pump_until([&] { return pppd_modem_fd(account, &fd) == 1; }, 20s))
        << places->pppd_log();
    ASSERT_GE(fd, 0);
    // Text written to the received descriptor must turn up at the modem, which proves that it is
    // the line itself.
    ASSERT_EQ(write(fd, "AT&F\r", 5), 5);
    EXPECT_TRUE(
        poll_until([&] { return modem->received().find("AT&F\r") != std::string::npos; }, 10s));
    close(fd);
    EXPECT_EQ(places->pppd_log().find("connect script done"), std::string::npos);
    ASSERT_EQ(pppd_end_chat(account), 1);
    EXPECT_TRUE(poll_until(
        [&] {
            // The two log lines must be adjacent: the link comes up after the connect program has
            // succeeded.
            return places->pppd_log().find("connect script done\nlink up\n") != std::string::npos;
        },
        10s))
        << places->pppd_log();
}

TEST_F(PppdRecord, HandOverWithoutALineIsRefused) {
    // Without a connect program nobody else uses the hand-over socket, so the test can take that
    // place and misbehave.
    setenv("STANDIN_PPPD_NO_CONNECT", "1", 1);
    ASSERT_EQ(pppd_exec(account, on_exit_cb, &exited), 1);
    unsetenv("STANDIN_PPPD_NO_CONNECT");
    // The socket's name is not known beforehand, so it is taken from the first line of the
    // directory listing.
    std::string sock = run({"ls", places->dir.file("sock")}, 5s).out;
    ASSERT_FALSE(sock.empty());
    sock = places->dir.file("sock/" + sock.substr(0, sock.find('\n')));
    struct stat sb {};
    ASSERT_EQ(stat(sock.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 077, 0u); // nobody else may connect

    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Sends an ordinary byte with no descriptor attached, so the dialer gets a message but no
    // line.
    ASSERT_EQ(write(s, "x", 1), 1);
    int fd = -1;
    ASSERT_TRUE(pump_until(
        [&] {
            int r = pppd_modem_fd(account, &fd);
            EXPECT_EQ(r, 0);
            char c;
            // A return of 0 means the other end closed the connection; while it is still open and
            // silent, the call gives -1 at once. The attempt must never count as a line received.
            return recv(s, &c, 1, MSG_DONTWAIT) == 0; // we were hung up on
        },
        10s));
    EXPECT_EQ(pppd_errno, PPPD_ERR_NOT_READY);
    close(s);
}

TEST(Modem, SpeedsAndLineSetUp) {
    ScriptedModem modem;
    ASSERT_TRUE(modem.ok());
    modem.start();
    int fd = open(modem.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ModemPort* port = modem_new(fd, 57600);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->speed, 57600);
    // Pairs of the speed asked for and the speed set. A value between two rates goes down, as
    // 15000 to 9600; one above the top is capped at 230400; and 200, below 300, becomes 0.
    const std::pair<int, int> cases[] = {
        {15000, 9600}, {230400, 230400}, {999999, 230400}, {300, 300}, {200, 0}};
    for (auto [ask, got] : cases) {
        modem_set_speed(port, ask);
        EXPECT_EQ(port->speed, got) << ask;
        struct termios t {};
        tcgetattr(fd, &t);
        // Speed 0 puts the line at B0, which the scripted modem takes for a dropped DTR. The last
        // pair leaves it so, and a real speed must be set again before dialling or the call would
        // be dropped at once.
        if (got == 0) {
            EXPECT_EQ(cfgetospeed(&t), B0);
        }
    }
    EXPECT_EQ(modem_carrier(port), 0);
    EXPECT_EQ(modem_write(port, "ATI\r", 4), 4);
    EXPECT_TRUE(poll_until([&] { return modem_read_ready(port) == 1; }, 10s));
    char buffer[64];
    EXPECT_GT(modem_read(port, buffer, sizeof buffer), 0);

    // A pty has no carrier line: the result codes stand in for it, and dropping DTR hangs up.
    modem_set_speed(port, 38400);
    modem.dial_answers.push_back({{"\r\nCONNECT 38400\r\n"}});
    modem_write(port, "ATDT1\r", 6);
    std::string seen;
    ASSERT_TRUE(poll_until(
        [&] {
            // The carrier state follows from the text read through the port, so the input has to
            // be drained, here byte by byte, until CONNECT has passed. The collected text serves
            // the failure message.
            while (modem_read_ready(port) && modem_read(port, buffer, 1) == 1)
                seen.push_back(buffer[0]);
            return modem_carrier(port) == 1;
        },
        10s))
        << seen;
    EXPECT_TRUE(modem.on_line());
    EXPECT_EQ(modem_hangup(port), 0);
    EXPECT_EQ(modem_carrier(port), 0);
    // The modem's thread looks at the line speed about every 10 ms, so its side of the hang-up is
    // waited for.
    EXPECT_TRUE(poll_until([&] { return !modem.on_line(); }, 10s));
    EXPECT_EQ(port->speed, 38400); // back at its speed for the next call
    modem_destroy(port);

    // Control characters cannot end a command early.
    EXPECT_EQ(modem_line_text("555\r+++ATH\n1\x7f"), "555+++ATH1");
    // A line that is no terminal gives no port.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(modem_new(pipe_fds[0], 9600), nullptr);
    close(pipe_fds[1]);
}

TEST(Texts, FindAndMessages) {
    // The last argument chooses whether case is ignored: 0 compares exactly, 1 finds "ok" in "OK".
    // An empty search text counts as not found, not as a match at 0.
    EXPECT_EQ(g_string_find("a OK b", "OK", 0), 2);
    EXPECT_EQ(g_string_find("a OK b", "ok", 0), -1);
    EXPECT_EQ(g_string_find("a OK b", "ok", 1), 2);
    EXPECT_EQ(g_string_find("abc", "", 0), -1);
    EXPECT_EQ(g_string_find("ab", "abc", 0), -1);
    EXPECT_EQ(g_string_find("xxCONNECT", "CONNECT", 0), 2);
    EXPECT_STREQ(msg(13), "No dialtone.");
    EXPECT_STREQ(msg(24), "The pppd daemon died unexpectedly.");
    // Numbers without a text give null, both in a gap between used ones and below zero.
    EXPECT_EQ(msg(14), nullptr);
    EXPECT_EQ(msg(-1), nullptr);
}

TEST(Signals, BlockingNests) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    block_sigchld();
    block_sigchld();
    // Two blocks need two unblocks: after this first one the count is still 1 and SIGCHLD must
    // stay blocked.
    unblock_sigchld();
    sigset_t set;
    // With no new set given, sigprocmask only reports the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &set);
    EXPECT_TRUE(sigismember(&set, SIGCHLD));
    unblock_sigchld();
    sigprocmask(SIG_BLOCK, nullptr, &set);
    EXPECT_FALSE(sigismember(&set, SIGCHLD));
    // One unblock too many must abort. The death test runs in a child process, so the count in
    // this process stays balanced.
    EXPECT_DEATH(unblock_sigchld(), "block_sigchld_refcount >= 0");
}
