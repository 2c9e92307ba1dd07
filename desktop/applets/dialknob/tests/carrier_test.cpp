// A modem line with a real carrier-detect signal. A pty has none, so this binary answers
// TIOCMGET itself for the scripted modem's pty; every other ioctl goes to the system.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>

#include "dial_rig.h"
#include "dialer.h"

using namespace dial_rig;
using namespace testkit;

namespace {

std::atomic<dev_t> carrier_line{0};
std::atomic<bool> carrier_up{false};

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    struct stat sb {};
    if (request == TIOCMGET && carrier_line != 0 && fstat(fd, &sb) == 0 && S_ISCHR(sb.st_mode) &&
        sb.st_rdev == carrier_line) {
        *static_cast<int*>(arg) = TIOCM_DTR | TIOCM_RTS | (carrier_up ? TIOCM_CD : 0);
        return 0;
    }
    using Real = int (*)(int, unsigned long, void*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace {

struct Events {
    std::vector<std::pair<int, std::string>> list;
    bool down = false;
    std::string errors() const {
        std::string out;
        for (const auto& [e, t] : list)
            if (e == DIAL_ERROR) out += t + "|";
        return out;
    }
};

void on_event(DialAccount*, int event, const char* text, gpointer data) {
    auto* ev = static_cast<Events*>(data);
    if (event == DIAL_MODEM_TEXT) return;
    ev->list.emplace_back(event, text ? text : "");
    if (event == DIAL_LINK_DOWN) ev->down = true;
}

} // namespace

TEST(Carrier, AModemThatWillNotHangUp) {
    if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
    Places places;
    dialknoblib_init();
    ScriptedModem modem;
    ASSERT_TRUE(modem.ok());
    struct stat sb {};
    ASSERT_EQ(stat(modem.device().c_str(), &sb), 0);
    carrier_line = sb.st_rdev;
    carrier_up = true; // a call that never ends
    modem.start();

    DialAccount* a = account_new();
    a->modem_device = modem.device();
    a->lock_device = false;
    a->phone_numbers = {"1"};
    Events ev;
    ASSERT_EQ(connect_start(a, on_event, &ev), 1);
    ASSERT_TRUE(pump_until([&] { return ev.down; }, 90s)) << ev.errors();
    EXPECT_EQ(ev.errors(), "The modem could not be hung up.|");
    // Three tries in the initialisation, one more when the link ends: each drops DTR, then
    // escapes to command mode and hangs up.
    const std::string sent = modem.received();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = sent.find(what, at)) != std::string::npos; at += what.size())
            ++n;
        return n;
    };
    EXPECT_EQ(count("+++"), 4u) << sent;
    EXPECT_EQ(count("+++ATH\r"), 4u) << sent;
    EXPECT_TRUE(modem.dialled().empty());
    EXPECT_EQ(sent.find("ATZ"), std::string::npos);
    account_free(a);
    carrier_line = 0;
}

TEST(Carrier, CarrierDetectFollowsTheLine) {
    ScriptedModem modem;
    ASSERT_TRUE(modem.ok());
    struct stat sb {};
    ASSERT_EQ(stat(modem.device().c_str(), &sb), 0);
    carrier_line = sb.st_rdev;
    modem.start();
    int fd = open(modem.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    carrier_up = false;
    ModemPort* port = modem_new(fd, 38400);
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->soft_carrier_line);
    EXPECT_EQ(modem_carrier(port), 0);
    carrier_up = true;
    EXPECT_EQ(modem_carrier(port), 1);
    // The modem drops the carrier when DTR goes: no escape sequence needed.
    std::thread drop([&] {
        poll_until([&] { return modem.hangups() > 0; }, 10s);
        carrier_up = false;
    });
    // The rig counts DTR drops only on line; CONNECT puts it there.
    modem.dial_answers.push_back({{"\r\nCONNECT\r\n"}});
    modem_write(port, "ATD1\r", 5);
    ASSERT_TRUE(poll_until([&] { return modem.on_line(); }, 10s));
    EXPECT_EQ(modem_hangup(port), 0);
    drop.join();
    EXPECT_EQ(modem.received().find("+++"), std::string::npos);
    modem_destroy(port);
    carrier_line = 0;
}
