// Whole dial-ups: the state machine in a real main loop against scripted modems on ptys, with
// the stand-in pppd and the real dialknob-chat handing the line over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "dial_rig.h"
#include "dialer.h"

using namespace dial_rig;
using namespace testkit;

namespace {

// Drives complete calls, from modem initialisation through dialing and login to the pppd link and
// its end, and checks the events each attempt reports. Each Link pairs an account with its own
// scripted modem and gathers what on_event receives, so several can run at once. A test usually
// prepares a Link, queues the modem's answers, starts the modem, calls connect_start and pumps the
// main loop until an expected event or the link's end. The callback holds a plain pointer to the
// Link, which must therefore stay at one address while its link is alive.
struct Link {
    DialAccount* account = account_new();
    ScriptedModem modem;
    std::vector<std::pair<int, std::string>> events;
    std::string modem_text;
    std::string reply; // answer to an input request
    bool down = false;
    ~Link() { account_free(account); }

    // Joins the texts of one kind of event in order of arrival, each followed by a bar. One
    // comparison thus checks content, order and count: two errors a and b give "a|b|", and no
    // error gives an empty string.
    std::string messages(int event) const {
        std::string out;
        for (const auto& [e, t] : events)
            if (e == event) out += t + "|";
        return out;
    }
    bool has(int event, const std::string& text) const {
        for (const auto& [e, t] : events)
            if (e == event && t == text) return true;
        return false;
    }
    // Gives every event as its number and text, one per line. A refused start, for instance, ends
    // in "0:", which is DIAL_LINK_DOWN with no text.
    std::string all() const {
        std::string out;
        for (const auto& [e, t] : events)
            out += std::to_string(e) + ":" + t + "\n";
        return out;
    }
};

void on_event(DialAccount* account, int event, const char* text, gpointer data) {
    auto* link = static_cast<Link*>(data);
    EXPECT_EQ(account, link->account);
    // Modem output may arrive in pieces, so it is joined into one string. Keeping it out of events
    // lets the tests compare the exact sequence of states and look at the last one.
    if (event == DIAL_MODEM_TEXT) {
        link->modem_text += text;
        return;
    }
    // An event may carry no text; a null pointer must not reach the std::string constructor.
    link->events.emplace_back(event, text ? text : "");
    if (event == DIAL_LINK_DOWN) link->down = true;
    // The answer goes out from inside the callback, so connect_send must work while the request
    // event is still being delivered.
    if (event == DIAL_INPUT_REQUEST && !link->reply.empty())
        connect_send(account, link->reply.c_str(), 1);
}

struct ConnectTest : ::testing::Test {
    std::unique_ptr<Places> places;
    void SetUp() override {
        // The skip returns from SetUp and the test body does not run, so nothing uses places while
        // it is null.
        if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
        places = std::make_unique<Places>();
        dialknoblib_init();
    }
    // Sets up the common case; tests change single fields afterwards. Device locking is off here,
    // so only the test that turns it on deals with lock files.
    void prepare(Link& l, const std::string& name) {
        ASSERT_TRUE(l.modem.ok());
        l.account->name = name;
        l.account->modem_device = l.modem.device();
        l.account->speed = 38400;
        l.account->phone_numbers = {"5551234"};
        l.account->lock_device = false;
    }
    std::string script_file(const std::string& name, const std::string& out) {
        std::string path = places->dir.file(name);
        write_file(path,
                   "#!/bin/sh\necho \"$0 $ACCOUNT_NAME $PPPD_PID\" >" + shell_quote(out) + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
};

// Builds an answer that connects. Any further text, such as a login prompt, goes in a chunk of its
// own after the CONNECT line.
ScriptedModem::Answer connect_answer(const std::string& after = "") {
    ScriptedModem::Answer a{{"\r\nCONNECT 38400\r\n"}, 100ms};
    if (!after.empty()) a.chunks.push_back(after);
    return a;
}

} // namespace

TEST_F(ConnectTest, DialLoginLinkAndClose) {
    Link l;
    prepare(l, "Work");
    DialAccount* a = l.account;
    a->user = "jo";
    a->passwd = "s3cret";
    a->dns_servers = {"10.0.0.53", "10.0.0.54"};
    a->domains = {"a.example", "b.example"};
    a->script = {{SE_expect, "login:"},  {SE_send_user, ""},        {SE_expect, "Password:"},
                 {SE_send_password, ""}, {SE_user_input, "Token?"}, {SE_send, "ppp"}};
    const std::string up = places->dir.file("up.out"), down = places->dir.file("down.out");
    a->connect_program = script_file("up", up);
    a->disconnect_program = script_file("down", down);
    l.reply = "123456";
    l.modem.dial_answers.push_back(connect_answer("login: "));
    // Each pair is what the far end waits for and what it then says. After "login: " the script
    // sends jo, which brings "Password: " and so satisfies the next expect step; s3cret then
    // brings the token prompt, which the reply answers.
    l.modem.remote = {{"jo\r", "Password: "}, {"s3cret\r", "Token: "}, {"123456\r", "ok\r\n"}};
    l.modem.start();
    // An entry that was there before the call, to show that it survives both the connect and the
    // close.
    ASSERT_TRUE(write_file(places->resolv(), "nameserver 192.0.2.1\n"));

    ASSERT_EQ(connect_start(a, on_event, &l), 1) << l.all();
    const int pid = connect_pid(a);
    EXPECT_GT(pid, 0);
    // The pid is known as soon as the start succeeds, but the device stays at -1 until the link is
    // up; then it is 0, the first unit.
    EXPECT_EQ(connect_device(a), -1);
    // Also stops when the link goes down, so a failed attempt shows its events at once and does
    // not use up the whole minute.
    ASSERT_TRUE(pump_until(
        [&] { return l.has(DIAL_CONNECTED, "PPP connection established.") || l.down; }, 60s))
        << l.all() << places->pppd_log();
    EXPECT_EQ(connect_device(a), 0);
    EXPECT_EQ(l.messages(DIAL_CONNECTING),
              "Starting PPP Connection.|Running pppd.|Initalizing modem.|Dialing.|Connected.|"
              "Running Script.|Script Complete.|");
    EXPECT_NE(l.modem_text.find("\r\n---NEW CONNECTION---\r\n"), std::string::npos);
    EXPECT_NE(l.modem_text.find("ATDT5551234\r"), std::string::npos) << l.modem_text; // echo
    EXPECT_NE(l.modem.received().find("ATZ\r"), std::string::npos);
    // One unbroken match proves that user, password, typed reply and final command went out in
    // script order, each ended by a carriage return.
    EXPECT_NE(l.modem.received().find("jo\rs3cret\r123456\rppp\r"), std::string::npos)
        << l.modem.received();
    EXPECT_TRUE(l.has(DIAL_INPUT_REQUEST, "Token?"));

    const std::string pid_text = std::to_string(pid);
    // The new entries go in front of the existing one: the domains share one search line and each
    // server has its own. The tag with the pid marks the lines to take out again at the close.
    EXPECT_EQ(read_file(places->resolv()),
              "search a.example b.example # DIALKNOB TEMP ENTRY PID: " + pid_text + "\n" +
                  "nameserver 10.0.0.53 # DIALKNOB TEMP ENTRY PID: " + pid_text + "\n" +
                  "nameserver 10.0.0.54 # DIALKNOB TEMP ENTRY PID: " + pid_text + "\n" +
                  "nameserver 192.0.2.1\n");
    // The connect program runs as a separate process, so its output may come later than the event
    // and has to be polled for.
    ASSERT_TRUE(poll_until([&] { return !read_file(up).empty(); }, 10s));
    EXPECT_EQ(read_file(up), a->connect_program + " Work " + pid_text + "\n");
    EXPECT_EQ(read_file(down), "");
    std::string log = places->pppd_log();
    EXPECT_NE(log.find("args\tpppd\t" + l.modem.device() +
                       "\t38400\tnoipdefault\t-detach\t"
                       "defaultroute\tmtu\t296\tmru\t296\tcrtscts\tconnect\tdialknob-chat "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("connect script done\nlink up\n"), std::string::npos) << log;

    // A second start while the link lives is refused, and tells its own caller.
    Link other;
    // on_event checks that the account it gets is the one in its Link, so the account is lent to
    // other for this call. Swapping back afterwards lets each destructor free its own.
    std::swap(other.account, l.account);
    EXPECT_EQ(connect_start(a, on_event, &other), 0);
    std::swap(other.account, l.account);
    EXPECT_EQ(other.all(), "3:Account already connected.\n0:\n");

    // Stopping only begins the close; the link has ended when DIAL_LINK_DOWN arrives through the
    // main loop.
    connect_stop(a);
    ASSERT_TRUE(pump_until([&] { return l.down; }, 20s)) << l.all();
    // A link that was up reports its closing as a connected event; one stopped before that reports
    // the same text as a connecting event.
    EXPECT_TRUE(l.has(DIAL_CONNECTED, "Closing connection."));
    EXPECT_EQ(l.messages(DIAL_ERROR), "");
    EXPECT_EQ(read_file(places->resolv()), "nameserver 192.0.2.1\n");
    ASSERT_TRUE(poll_until([&] { return !read_file(down).empty(); }, 10s));
    // The disconnect program gets 0 as the pid, where the connect program got that of the running
    // pppd.
    EXPECT_EQ(read_file(down), a->disconnect_program + " Work 0\n");
    EXPECT_NE(places->pppd_log().find("terminated"), std::string::npos);
    EXPECT_EQ(connect_pid(a), 0);
    // The hand-over socket is gone with pppd.
    EXPECT_TRUE(poll_until(
        [&] {
            return run({"ls", places->dir.file("sock")}, 5s).out.empty();
        },
        5s));
}

TEST_F(ConnectTest, BusyAndFailedAnswersRedialInTurn) {
    Link l;
    prepare(l, "Busy");
    l.account->redial_attempts = 3;
    // Three attempts over two numbers: the list wraps round, so the calls go to 111, 222 and 111
    // again.
    l.account->phone_numbers = {"111", "222"};
    // The first answer comes in two parts, a tick apart.
    l.modem.dial_answers = {
        {{"\r\nBU", "SY\r\n"}, 1500ms}, {{"\r\nNO ANSWER\r\n"}}, {{"\r\nNO CARRIER\r\n"}}};
    l.modem.start();
    ASSERT_EQ(connect_start(l.account, on_event, &l), 1);
    ASSERT_TRUE(pump_until([&] { return l.down; }, 90s)) << l.all();
    EXPECT_EQ(l.modem.dialled(), (std::vector<std::string>{"111", "222", "111"}));
    // The modem is initialised once; a redial repeats only the dialing. The outcome of each call
    // is progress, and the single error comes after the last attempt.
    EXPECT_EQ(l.messages(DIAL_CONNECTING),
              "Starting PPP Connection.|Running pppd.|Initalizing modem.|Dialing.|Number Busy.|"
              "Dialing.|Ring, but no answer.|Dialing.|Connection failure, reason unknown.|");
    EXPECT_EQ(l.messages(DIAL_ERROR), "No answer after maximum number of re-dial attempts.|");
    EXPECT_EQ(l.events.back().first, DIAL_LINK_DOWN);
    EXPECT_NE(places->pppd_log().find("terminated"), std::string::npos);
}

// Every way an attempt fails, at once: each link has its own modem and pppd.
TEST_F(ConnectTest, FailuresEndTheLink) {
    // One way to fail: error holds the expected messages in the joined form, empty when the link
    // should end without any.
    struct Case {
        const char* name;
        const char* pppd_env; // for this link's pppd only
        std::string error;
    };
    const Case cases[] = {
        {"silent-modem", nullptr, "Your modem is not responding to initalization.|"},
        {"no-chat", "STANDIN_PPPD_NO_CONNECT", "The pppd program failed to run dialknob-chat.|"},
        {"no-attempts", nullptr, "No answer after maximum number of re-dial attempts.|"},
        {"no-numbers", nullptr, "No phone numbers specified for this account.|"},
        {"no-dialtone", nullptr, "No dialtone.|"},
        {"no-unit", "STANDIN_PPPD_NO_UNIT", "Failed to establish a PPP connection.|"},
        {"pppd-ends", nullptr, "The pppd daemon died unexpectedly.|"},
        {"carrier-lost", nullptr, "The modem lost connection with remote host.|"},
        {"stopped", nullptr, ""},
    };
    // The Links live on the heap because on_event keeps their addresses, which must not change
    // when the vector grows.
    std::vector<std::unique_ptr<Link>> links;
    const std::string gone = places->dir.file("gone.out");
    for (const Case& c : cases) {
        auto l = std::make_unique<Link>();
        prepare(*l, c.name);
        const std::string n = c.name;
        if (n == "silent-modem") l->modem.init_reply = "";
        if (n == "no-attempts") l->account->redial_attempts = 0;
        if (n == "no-numbers") l->account->phone_numbers.clear();
        if (n == "no-dialtone") l->modem.dial_answers = {{{"\r\nNO DIAL TONE\r\n"}}};
        // These three must get past dialing, since they fail later: while the link is being set
        // up, once it is up, or during the script.
        if (n == "no-unit" || n == "pppd-ends" || n == "carrier-lost")
            l->modem.dial_answers = {connect_answer()};
        if (n == "pppd-ends") l->account->disconnect_program = script_file("gone", gone);
        // The script waits for text that does not come, which holds the link in the script stage
        // until the carrier is dropped.
        if (n == "carrier-lost") l->account->script = {{SE_expect, "never sent"}};
        if (n == "stopped") {
            l->account->disconnect_program = script_file("gone2", gone + "2");
            l->modem.dial_answers = {{{"\r\nCONNECT"}, 0ms}}; // never ends: it is stopped
            l->account->script = {{SE_expect, "never sent"}};
        }
        l->modem.start();
        // The variable is set only around the start, so this link's pppd inherits it and those
        // started later do not.
        if (c.pppd_env) setenv(c.pppd_env, "1", 1);
        ASSERT_EQ(connect_start(l->account, on_event, l.get()), 1) << n << l->all();
        if (c.pppd_env) unsetenv(c.pppd_env);
        links.push_back(std::move(l));
    }
    // These indexes follow the order of the cases table, as do 2 and 4 further down; a case added
    // in the middle would shift them.
    Link& ends = *links[6];
    Link& lost = *links[7];
    Link& stopped = *links[8];
    // The condition below runs again and again while the loop is pumped, so these flags let each
    // intervention happen once.
    bool dropped = false, stop_sent = false, killed = false;
    ASSERT_TRUE(pump_until(
        [&] {
            if (!killed && ends.has(DIAL_CONNECTED, "PPP connection established.")) {
                // SIGKILL cannot be caught, so pppd gets no chance to close the link in an orderly
                // way.
                kill(connect_pid(ends.account), SIGKILL);
                killed = true;
            }
            if (!dropped && lost.has(DIAL_CONNECTING, "Running Script.")) {
                lost.modem.drop_carrier();
                dropped = true;
            }
            if (!stop_sent && stopped.has(DIAL_CONNECTING, "Running Script.")) {
                connect_stop(stopped.account);
                stop_sent = true;
            }
            // The wait ends only when all links are down; each pass gives up at the first that is
            // not.
            for (auto& l : links)
                if (!l->down) return false;
            return true;
        },
        90s));
    for (size_t i = 0; i < links.size(); ++i) {
        const Link& l = *links[i];
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(l.messages(DIAL_ERROR), cases[i].error) << l.all();
        EXPECT_EQ(l.events.back().first, DIAL_LINK_DOWN);
        EXPECT_EQ(connect_pid(l.account), 0);
    }
    // With zero attempts allowed the link fails before the first dial, with the same message as
    // when all attempts are used up.
    EXPECT_TRUE(links[2]->modem.dialled().empty());
    // A missing dial tone ends the link after one call although attempts remain, unlike a busy
    // number, which is dialed again.
    EXPECT_EQ(links[4]->modem.dialled().size(), 1u);
    EXPECT_TRUE(links[6]->has(DIAL_CONNECTED, "PPP connection established."));
    EXPECT_TRUE(poll_until([&] { return !read_file(gone).empty(); }, 10s)); // it was up
    EXPECT_TRUE(stopped.has(DIAL_CONNECTING, "Closing connection."));
    // A file that should not appear cannot be polled for, so this is checked last, when every link
    // is down and the other script has already written.
    EXPECT_EQ(read_file(gone + "2"), ""); // never up: no disconnect program
}

TEST_F(ConnectTest, StartRefusals) {
    Link l;
    prepare(l, "Refused");
    places->set("DIALKNOB_PPPD", places->dir.file("missing-pppd"));
    // No main loop runs here, so all three events must have been delivered before connect_start
    // returned 0.
    EXPECT_EQ(connect_start(l.account, on_event, &l), 0);
    EXPECT_EQ(l.all(),
              "1:Starting PPP Connection.\n3:You don't have permission to execute pppd.\n0:\n");

    places->set("DIALKNOB_PPPD", getenv("DIALKNOB_TEST_PPPD"));
    // The lock is named after the last part of the device path: /dev/pts/7 would give LCK..7.
    const std::string lock =
        places->dir.file("lock/LCK.." + l.modem.device().substr(l.modem.device().rfind('/') + 1));
    // A living owner (this process) keeps the device.
    ASSERT_TRUE(write_file(lock, "      " + std::to_string(getpid()) + "\n"));
    l.account->lock_device = true;
    l.events.clear();
    EXPECT_EQ(connect_start(l.account, on_event, &l), 0);
    EXPECT_EQ(l.messages(DIAL_ERROR), "The modem is in use by another program.|");

    // A dead owner does not.
    RunResult gone = run({"/bin/sh", "-c", "echo $$"}, 5s);
    // The shell printed its own pid and has already exited, so the lock now names a process that
    // no longer runs.
    ASSERT_TRUE(write_file(lock, gone.out));
    l.events.clear();
    // The refusals above have set this flag. Left true, it would end the wait for the stop below
    // before the link had closed.
    l.down = false;
    l.modem.start();
    ASSERT_EQ(connect_start(l.account, on_event, &l), 1) << l.all();
    // With device locking on, pppd is given the lock option. The tabs around it make sure that it
    // is matched as a whole argument and not as part of a path.
    EXPECT_TRUE(
        poll_until([&] { return places->pppd_log().find("\tlock\t") != std::string::npos; }, 10s))
        << places->pppd_log();
    connect_stop(l.account);
    ASSERT_TRUE(pump_until([&] { return l.down; }, 20s)) << l.all();
    EXPECT_TRUE(l.has(DIAL_CONNECTING, "Closing connection."));
    EXPECT_EQ(l.messages(DIAL_ERROR), "");
}
