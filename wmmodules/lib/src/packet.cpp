#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "wmlib/module.h"
#include "wmlib/support.h"

namespace {

// Reads exactly n bytes; a failed read or end of file ends the module through DeadPipe.
void ReadFully(int fd, void* buffer, size_t n) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        errno = 0;
        const ssize_t got = read(fd, p + done, n - done);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            DeadPipe(errno);
        }
    }
}

} // namespace

int ReadBriskPacket(int fd, BriskWord* header, BriskWord** body) {
    // The header may come in pieces from a busy writer; a short header is not a broken pipe.
    ReadFully(fd, header, sizeof(ModulePacket));
    if (header[0] != START_FLAG) DeadPipe(errno);
    const BriskWord length = header[2];
    if (length < HEADER_SIZE || length > MAX_PACKET_WORDS) DeadPipe(errno);
    const size_t body_bytes = static_cast<size_t>(length - HEADER_SIZE) * sizeof(BriskWord);
    // Room for the text word even in a short body, and zeros after it, so that readers taking a
    // text from TEXT_WORD always find a terminator inside the block. Handlers read the words of
    // a configure packet at fixed places: a shorter packet of any type reads as zeros there
    // instead of past the block.
    size_t block = body_bytes + sizeof(BriskWord);
    const size_t least = (CONFIGURE_BODY_WORDS + 1) * sizeof(BriskWord);
    if (block < least) block = least;
    auto* words = static_cast<BriskWord*>(safemalloc(static_cast<int>(block)));
    std::memset(words, 0, block);
    *body = words;
    ReadFully(fd, words, body_bytes);
    return static_cast<int>(sizeof(ModulePacket));
}
