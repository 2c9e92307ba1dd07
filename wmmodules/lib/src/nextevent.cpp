#include <cstdlib>
#include <sys/select.h>

#include "wmlib/module.h"
#include "wmlib/support.h"

int My_XNextEvent(Display* display, XEvent* event) {
    static int miss_counter = 0;
    if (XPending(display)) {
        XNextEvent(display, event);
        return 1;
    }
    // A descriptor past the set would be written outside it, and never be seen either.
    if (!DescriptorCanBeWaitedOn(x_fd) || !DescriptorCanBeWaitedOn(fd[1])) std::exit(1);
    fd_set in_fdset;
    FD_ZERO(&in_fdset);
    FD_SET(x_fd, &in_fdset);
    FD_SET(fd[1], &in_fdset);
    // After a failed select (a signal) the sets say nothing; a stale bit must not block a read.
    if (select(fd_width, &in_fdset, nullptr, nullptr, nullptr) < 0) FD_ZERO(&in_fdset);

    if (FD_ISSET(x_fd, &in_fdset)) {
        if (XPending(display)) {
            XNextEvent(display, event);
            miss_counter = 0;
            return 1;
        }
        // A connection that keeps waking select() without ever delivering an event is gone.
        if (++miss_counter > 100) DeadPipe(0);
    }
    if (FD_ISSET(fd[1], &in_fdset)) {
        BriskWord header[HEADER_SIZE];
        BriskWord* body = nullptr;
        if (ReadBriskPacket(fd[1], header, &body) > 0) {
            process_message(header[1], body);
            std::free(body);
        }
    }
    return 0;
}
