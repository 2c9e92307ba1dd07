#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "wmlib/module.h"
#include "wmlib/wire.h"

void SendText(int* fd, const char* message, unsigned long window) {
    if (!message) return;
    // One write keeps a frame whole on the pipe; the bytes are those of four separate writes.
    const std::vector<std::uint8_t> frame =
        wmwire::EncodeFrame(static_cast<BriskWord>(window), message);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = write(fd[0], frame.data() + done, frame.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;   // a dead pipe raises SIGPIPE, which the module routes to DeadPipe
        }
    }
}

void SetMessageMask(int* fd, unsigned long mask) {
    char set_mask_mesg[52];
    std::snprintf(set_mask_mesg, sizeof set_mask_mesg, "SET_MASK %lu\n", mask);
    SendText(fd, set_mask_mesg, 0);
}
