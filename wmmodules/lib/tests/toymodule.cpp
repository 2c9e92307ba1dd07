// A minimal module on the library: asks for its configuration and the window list, then reports
// every packet it is given back to the window manager as a command frame ("GOT ...").
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "wmlib/module.h"
#include "wmlib/support.h"
#include "wmlib/wire.h"

namespace {

// process_message appends body text only for these types; other packets need not hold a string at
// TEXT_WORD.
bool IsTextType(unsigned long type) {
    return type == PktWindowName || type == PktIconName || type == PktResClass ||
           type == PktResName || type == PktIconFile || type == PktDefaultIcon ||
           type == PktConfigInfo;
}

void OnSigpipe(int) { DeadPipe(0); }

} // namespace

[[noreturn]] void DeadPipe(int nonsense) {
    std::fprintf(stderr, "%s: dead pipe %d\n", MyName, nonsense);
    std::exit(0);
}

void process_message(unsigned long type, BriskWord* body) {
    const char* name = wmwire::PacketTypeName(type);
    // A type without a known name is reported by its number, so the line still tells such packets
    // apart.
    std::string report = std::string("GOT ") + (name ? name : std::to_string(type).c_str());
    char words[64];
    std::snprintf(words, sizeof words, " %u %u %u", body[0], body[1], body[2]);
    report += words;
    if (IsTextType(type)) report += std::string(" ") + reinterpret_cast<char*>(&body[TEXT_WORD]);
    // The report is sent with the packet's first body word as its window, except for
    // PktDefaultIcon, which goes out with 0.
    SendText(fd, report.c_str(), type == PktDefaultIcon ? 0 : body[0]);
}

int main(int argc, char** argv) {
    SetMyNameFromPath(argv[0]);
    if (argc < 6) {
        std::fprintf(stderr, "%s Version %s should only be executed by brisk!\n", MyName, "2.2.4");
        return 1;
    }
    signal(SIGPIPE, OnSigpipe);
    fd[0] = std::atoi(argv[1]);
    fd[1] = std::atoi(argv[2]);
    fd_width = GetFdWidth();
    // Base 0 accepts decimal, octal or hexadecimal; without the argument every bit of the mask is
    // set.
    const unsigned long mask = argc > 6 ? std::strtoul(argv[6], nullptr, 0) : ~0ul;
    SetMessageMask(fd, mask);

    const std::string prefix = std::string("*") + MyName;
    char* line = nullptr;
    for (GetConfigLine(fd, &line); line; GetConfigLine(fd, &line)) {
        std::string l = line;
        if (!l.empty() && l.back() == '\n') l.pop_back();
        // Both tests look at the start of the line only, so either word further along does not
        // match.
        if (l.compare(0, prefix.size(), prefix) == 0 || l.rfind("IconPath", 0) == 0)
            SendText(fd, ("CONFIG " + l).c_str(), 0);
    }

    dpy = XOpenDisplay(nullptr);
    SendText(fd, "Send_WindowList", 0);
    // Without a display there is no event loop to run, so packets are read straight from the pipe
    // and reported here.
    if (!dpy) {
        for (;;) {
            BriskWord header[HEADER_SIZE];
            BriskWord* body = nullptr;
            if (ReadBriskPacket(fd[1], header, &body) > 0) process_message(header[1], body);
            // body is null at the start of each round, so freeing it is harmless when the read
            // delivered none.
            std::free(body);
        }
    }
    Root = DefaultRootWindow(dpy);
    x_fd = ConnectionNumber(dpy);
    XEvent event;
    for (;;) My_XNextEvent(dpy, &event);
}
