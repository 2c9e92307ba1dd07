// soundcat: plays raw sound into the sound server, or copies what it plays out of it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "sound/client.h"

namespace {

void usage(FILE* f) {
    fputs("Usage: soundcat [--host DIR] [--name NAME] [--tone LEFT RIGHT SECONDS | --monitor]\n"
          "Plays raw 44.1 kHz 16-bit stereo sound from standard input into the sound server\n"
          "(soundhost), or a steady tone of the given sample values for so many seconds; with\n"
          "--monitor, writes what the server plays to standard output instead.\n",
          f);
}

// Handles short writes to a socket, a pipe or a file alike. The stream descriptor blocks, so a
// server that is not yet ready for more sound holds the program here.
bool write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

// Accepts a whole decimal number from lo to hi. The tests on *s and *end reject an empty string
// and trailing text such as 12x, and errno catches overflow. out is overwritten even on failure.
bool parse_int(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    out = strtol(s, &end, 10);
    return *s && !*end && errno == 0 && out >= lo && out <= hi;
}

} // namespace

int main(int argc, char** argv) {
    std::string host, name = "soundcat";
    bool monitor = false, tone = false;
    long left = 0, right = 0, seconds = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--host" && i + 1 < argc) {
            host = argv[++i];
        } else if (a == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (a == "--monitor") {
            monitor = true;
        } else if (a == "--tone" && i + 3 < argc) {
            // Reached only with three arguments after the option; with fewer, --tone falls through
            // to the usage error. The sample limits make the int16_t casts below exact.
            tone = true;
            if (!parse_int(argv[i + 1], -32768, 32767, left) ||
                !parse_int(argv[i + 2], -32768, 32767, right) ||
                !parse_int(argv[i + 3], 0, 3600, seconds)) {
                fputs("soundcat: --tone needs two sample values and a number of seconds\n", stderr);
                return 2;
            }
            i += 3;
        } else {
            usage(stderr);
            return 2;
        }
    }
    const uint32_t format = SOUND_BITS16 | SOUND_STEREO;
    int fd = monitor ? sound_monitor_stream(format, SOUND_DEFAULT_RATE, host, name)
                     : sound_play_stream(format | SOUND_PLAY, SOUND_DEFAULT_RATE, host, name);
    if (fd < 0) {
        fputs("soundcat: cannot reach the sound server\n", stderr);
        return 1;
    }
    // One tenth of a second: 4410 frames of 4 bytes, 17640 bytes. The tone loop therefore writes
    // it ten times per second of sound, 30 times for 3 seconds.
    std::vector<char> buf(4410 * 4);
    if (tone) {
        const int16_t frame[2] = {int16_t(left), int16_t(right)};
        for (size_t i = 0; i < buf.size(); i += 4)
            std::memcpy(&buf[i], frame, 4);
        // The server reads a player at the pace it plays, so these writes take the tone's time.
        for (long n = 0; n < seconds * 10; n++)
            if (!write_all(fd, buf.data(), buf.size())) return 1;
        // Closing at once does not cut the tone short, as the server plays out what it has queued
        // from a player that hung up.
        sound_close(fd);
        return 0;
    }
    // The same copy loop serves both directions: server to standard output when monitoring,
    // standard input to server otherwise.
    const int from = monitor ? fd : 0, to = monitor ? 1 : fd;
    for (;;) {
        ssize_t n = read(from, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!write_all(to, buf.data(), size_t(n))) break;
    }
    sound_close(fd);
    return 0;
}
