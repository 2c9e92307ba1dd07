// modem-standin: the scripted modem of dialknob's tests as a program, for trying dialknob by
// hand and for the demonstration. Prints the pty to dial through, answers AT commands with OK,
// a dial with CONNECT and a login prompt, the user name with a password prompt, and the
// password with a welcome; ends on SIGTERM or SIGINT and prints what it was sent.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "dial_rig.h"

namespace {
volatile sig_atomic_t done = 0;
void on_signal(int) {
    done = 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        puts("modem-standin: a scripted Hayes modem on a pty (see the source's header)");
        return 0;
    }
    dial_rig::ScriptedModem modem;
    if (!modem.ok()) {
        fputs("modem-standin: cannot open a pty\n", stderr);
        return 1;
    }
    modem.dial_answers.push_back(
        {{"\r\nCONNECT 38400\r\n", "\r\nlogin: "}, std::chrono::milliseconds(300)});
    modem.remote = {{"\r", "Password: "}, {"\r", "\r\nwelcome\r\n"}};
    modem.start();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    printf("device %s\n", modem.device().c_str());
    fflush(stdout);
    while (!done)
        pause();
    std::string got;
    for (char c : modem.received())
        got += c == '\r' ? std::string("\\r") : std::string(1, c);
    printf("received %s\n", got.c_str());
    return 0;
}
