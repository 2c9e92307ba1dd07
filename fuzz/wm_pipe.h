#pragma once
// A module's two pipes to the window manager, with the manager's side played by the target:
// what the input holds is written to the module's reading end before it reads, and what the
// module sends is drained and dropped. A module ends through DeadPipe once it has read
// everything; here that unwinds back to the target instead of ending the process.
#include "fuzz_support.h"
#include "wmlib/module.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fuzz {

struct PipeEnded {};

class WmPipes {
  public:
    // Writes the bytes for the module to read, then closes the manager's end: once the module
    // has read them all, its next read ends the run.
    explicit WmPipes(std::string_view from_manager) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
        // Big enough for any input of a fuzzing run, so that the write never waits.
        fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
        size_t done = 0;
        while (done < from_manager.size()) {
            ssize_t n = write(in[1], from_manager.data() + done, from_manager.size() - done);
            if (n <= 0) std::abort();
            done += size_t(n);
        }
        close(in[1]);
        fd[0] = out[1];
        fd[1] = in[0];
        to_manager_ = out[0];
    }
    ~WmPipes() {
        close(fd[0]);
        close(fd[1]);
        close(to_manager_);
        fd[0] = fd[1] = -1;
    }
    WmPipes(const WmPipes&) = delete;
    WmPipes& operator=(const WmPipes&) = delete;
    // Drops what the module has sent so far.
    void drain() {
        char buf[4096];
        while (read(to_manager_, buf, sizeof buf) > 0) {
        }
    }

  private:
    int to_manager_ = -1;
};

} // namespace fuzz

namespace fuzz {

// The module's side after its configuration: every packet the manager sent, through the
// module's handler, until the pipe ends. The body has room for at least four words.
template <class Handler> void read_packets(Handler handle) {
    BriskWord* body = nullptr;
    try {
        for (;;) {
            BriskWord header[HEADER_SIZE];
            ReadBriskPacket(fd[1], header, &body);
            handle(header, body);
            free(body);
            body = nullptr;
        }
    } catch (const PipeEnded&) {
        free(body);
    }
}

} // namespace fuzz

namespace fuzz {

// How many whole, well-formed packets the bytes begin with: a reader called that many times
// never meets the end of the pipe or a broken packet.
inline size_t whole_packets(std::string_view bytes) {
    size_t n = 0, at = 0;
    while (bytes.size() - at >= sizeof(ModulePacket)) {
        ModulePacket h;
        std::memcpy(&h, bytes.data() + at, sizeof h);
        if (h.start != START_FLAG || h.length < HEADER_SIZE || h.length > MAX_PACKET_WORDS) break;
        const size_t total = size_t(h.length) * sizeof(BriskWord);
        if (bytes.size() - at < total) break;
        at += total;
        ++n;
    }
    return n;
}

} // namespace fuzz
