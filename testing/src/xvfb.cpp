/*
 * Starts an Xvfb server with a 24-bit screen 0 and an 8-bit screen 1, learns its display number
 * from the server's stdout and opens connections to it. One instance, created on first use, serves
 * the whole process, and DISPLAY is set to it if the start succeeded.
 */
#include "testkit/xvfb.h"

#include <csignal>
#include <cstdlib>
#include <memory>

#include "testkit/poll.h"

namespace testkit {

Xvfb::Xvfb(int width0, int height0, int width1, int height1) {
    // -displayfd lets the server pick a free display number, so parallel test binaries never clash.
    server_ = Child({"Xvfb", "-displayfd", "1", "-screen", "0",
                     std::to_string(width0) + "x" + std::to_string(height0) + "x24", "-screen",
                     "1", std::to_string(width1) + "x" + std::to_string(height1) + "x8",
                     "-nolisten", "tcp", "-noreset", "+extension", "GLX"});
    if (!server_.started()) return;
    std::string number;
    poll_until(
        [&] {
            std::string out = server_.stdout_text();
            // Without a newline the number may be half written, so polling goes on; a server that
            // has exited ends the wait early and leaves the number empty.
            if (out.find('\n') == std::string::npos) return !server_.running();
            number = out.substr(0, out.find('\n'));
            return true;
        },
        std::chrono::seconds(20));
    if (number.empty()) return;
    name_ = ":" + number;
}

Xvfb::~Xvfb() {
    server_.signal(SIGTERM);
    if (!server_.wait(std::chrono::seconds(5))) server_.kill_and_wait();
}

Display* Xvfb::open(int screen) const {
    if (!ok()) return nullptr;
    return XOpenDisplay(screen_name(screen).c_str());
}

Xvfb& shared_xvfb() {
    static std::unique_ptr<Xvfb> server = [] {
        auto s = std::make_unique<Xvfb>();
        if (s->ok()) setenv("DISPLAY", s->display_name().c_str(), 1);
        return s;
    }();
    return *server;
}

} // namespace testkit
