// A module that speaks the pipe protocol by hand (not through the module library), so that
// wmhost's side is checked against the raw bytes: argv[6] chooses what it does.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

int to_wm = -1, from_wm = -1;

void write_all(const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = write(to_wm, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) std::exit(3);
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void frame(uint32_t window, const std::string& text) {
    const uint32_t head[2] = {window, static_cast<uint32_t>(text.size())};
    const uint32_t one = 1;
    write_all(head, sizeof head);
    write_all(text.data(), text.size());
    write_all(&one, sizeof one);
}

bool read_all(void* data, size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = read(from_wm, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Header and body of the next packet; false at end of file.
bool packet(uint32_t header[4], std::string* body) {
    if (!read_all(header, 16)) return false;
    if (header[2] < 4) std::exit(4);
    body->resize((header[2] - 4) * 4);
    return read_all(body->data(), body->size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 7) return 1;
    to_wm = std::atoi(argv[1]);
    from_wm = std::atoi(argv[2]);
    const std::string mode = argv[6];
    if (mode == "argv") {
        for (int i = 0; i < argc; ++i) frame(0, "ARG " + std::to_string(i) + " " + argv[i]);
        std::string fds = "FDS";
        if (DIR* d = opendir("/proc/self/fd")) {
            const int own = dirfd(d);
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
                    fds += std::string(" ") + e->d_name;
            closedir(d);
        }
        frame(0, fds);
    } else if (mode == "pieces") {
        // One frame written a byte at a time, then an empty one.
        const std::string text = "Hello pieces";
        const uint32_t head[2] = {7, static_cast<uint32_t>(text.size())};
        const uint32_t one = 1;
        std::string bytes(reinterpret_cast<const char*>(head), sizeof head);
        bytes += text;
        bytes.append(reinterpret_cast<const char*>(&one), sizeof one);
        for (char c : bytes) write_all(&c, 1);
        frame(9, "");
    } else if (mode == "dump") {
        // Every packet back as text: type, length and body words (the timestamp left out).
        uint32_t header[4];
        std::string body;
        while (packet(header, &body)) {
            char word[16];
            std::string report = "PKT";
            for (int i : {0, 1, 2}) {
                std::snprintf(word, sizeof word, " %x", header[i]);
                report += word;
            }
            report += " |";
            for (size_t i = 0; i + 4 <= body.size(); i += 4) {
                uint32_t v;
                std::memcpy(&v, body.data() + i, 4);
                std::snprintf(word, sizeof word, " %x", v);
                report += word;
            }
            const uint32_t text_types = 0x400 | 0x800 | 0x1000 | 0x2000 | 0x40000 | 0x100000 | 0x200000;
            if ((header[1] & text_types) && body.size() > 12)
            {
                // A newline shows as '~' so that one glob on one line can match it.
                std::string text(body.c_str() + 12);
                for (char& ch : text)
                    if (ch == '\n') ch = '~';
                report += " \"" + text + "\"";
            }
            frame(0, report);
        }
        return 0;
    } else if (mode == "jam" && argc > 8) {
        // Fill the pipe to the host while the host fills ours, then drain.
        const long frames = std::atol(argv[7]), packets = std::atol(argv[8]);
        uint32_t header[4];
        std::string body;
        if (!packet(header, &body)) return 5;
        for (long i = 0; i < frames; ++i) frame(0, "JAM " + std::to_string(i));
        long seen = 1;
        while (seen < packets && packet(header, &body)) ++seen;
        frame(0, "READ " + std::to_string(seen));
    }
    // Stay until the host closes the pipe.
    char c;
    while (read(from_wm, &c, 1) > 0) {
    }
    return 0;
}
