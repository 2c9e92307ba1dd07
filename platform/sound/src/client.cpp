// Client calls of the sound server: one Unix socket connection per stream or control session.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sound/client.h"
#include "sound/paths.h"
#include "wire.h"

namespace {

// A silent or wedged server must not freeze the applet that asks it something.
constexpr int SOUND_IO_TIMEOUT_MS = 5000;

// Returns true on a hang-up or socket error too, because poll reports those as readiness; the send
// or recv that follows then finds the fault. A signal starts the wait over with the full timeout.
bool wait_ready(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, SOUND_IO_TIMEOUT_MS);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// Tries to send first and polls only when the socket buffer is full. MSG_DONTWAIT keeps the
// timeout in force although the descriptor is blocking, and MSG_NOSIGNAL turns a vanished server
// into a false return instead of SIGPIPE.
bool write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(fd, POLLOUT)) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Waits before each recv and loops over short reads. End of stream before len bytes counts as
// failure, and data may then be partly filled.
bool read_all(int fd, void* data, size_t len) {
    char* p = static_cast<char*>(data);
    while (len > 0) {
        if (!wait_ready(fd, POLLIN)) return false;
        ssize_t n = recv(fd, p, len, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Keeps at most 127 bytes so that a terminating zero remains: a 200-byte name is cut to its first
// 127. Clearing the array first also keeps stray memory off the wire.
void copy_name(char (&dst)[128], const std::string& name) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, name.data(), std::min(name.size(), sizeof dst - 1));
}

std::string name_of(const char (&src)[128]) {
    return std::string(src, strnlen(src, sizeof src));
}

// Checks the directory, connects, sends the greeting and waits for the server's 32-bit answer, in
// that order. The answer is an id or a negative refusal; the id itself is dropped, so callers
// learn stream ids from sound_get_all_info. The returned descriptor is blocking and belongs to the
// caller.
int sound_connect(SoundConnectionKind kind, uint32_t format, int rate, const std::string& host,
                  const std::string& name) {
    std::string path = sound_socket_path(host);
    if (path.empty() || !sound_socket_dir_is_private(path.substr(0, path.rfind('/')))) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    SoundHello hello{};
    std::memcpy(hello.magic, SOUND_MAGIC, sizeof hello.magic);
    hello.protocol = SOUND_PROTOCOL_VERSION;
    hello.kind = kind;
    hello.format = format;
    hello.rate = rate;
    copy_name(hello.name, name);
    int32_t answer = -1;
    if (!write_all(fd, &hello, sizeof hello) || !read_all(fd, &answer, sizeof answer) ||
        answer < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request and its answer; false when the connection failed or the server refused.
bool sound_transact(int fd, SoundRequest req, const void* payload, std::vector<uint8_t>* reply,
                    int32_t* status = nullptr) {
    if (fd < 0) return false;
    // payload is touched only when req.length is nonzero, which lets the plain requests pass
    // nullptr.
    if (!write_all(fd, &req, sizeof req) || (req.length && !write_all(fd, payload, req.length)))
        return false;
    SoundReply head{};
    // The length is checked before it sizes the buffer, so a bad header cannot ask for a huge
    // allocation.
    if (!read_all(fd, &head, sizeof head) || head.length > SOUND_PAYLOAD_MAX) return false;
    // The body is read even when the server refused or the caller wants no reply; left unread, it
    // would be taken for the header of the next answer.
    std::vector<uint8_t> body(head.length);
    if (head.length && !read_all(fd, body.data(), body.size())) return false;
    if (status) *status = head.status;
    if (reply) *reply = std::move(body);
    return head.status >= 0;
}

SoundRequest request(SoundOp op, int id = 0, int left = 0, int right = 0) {
    SoundRequest r{};
    r.op = op;
    r.id = id;
    r.left = left;
    r.right = right;
    return r;
}

} // namespace

std::string sound_default_socket_dir() {
    if (const char* d = getenv("SOUNDHOST_DIR"); d && *d) return d;
    if (const char* r = getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/soundhost";
    return "/tmp/soundhost-" + std::to_string(getuid());
}

// lstat makes a symbolic link fail the check, even one that points to a directory of the user's
// own. Mode 0700 passes; 0750 fails, since 0750 & 077 leaves 050.
bool sound_socket_dir_is_private(const std::string& dir) {
    struct stat st {};
    // Another user's directory could hold a server that listens in on what we play.
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

std::string sound_socket_path(const std::string& host) {
    if (host.empty() || host == "localhost" || host == "unix:")
        return sound_default_socket_dir() + "/socket";
    if (host[0] == '/') {
        std::string dir = host;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        return dir + "/socket";
    }
    return {};
}

int sound_play_stream(uint32_t format, int rate, const std::string& host, const std::string& name) {
    return sound_connect(SOUND_CONN_PLAY, format, rate, host, name);
}
int sound_monitor_stream(uint32_t format, int rate, const std::string& host,
                         const std::string& name) {
    return sound_connect(SOUND_CONN_MONITOR, format, rate, host, name);
}
int sound_record_stream(uint32_t format, int rate, const std::string& host,
                        const std::string& name) {
    return sound_connect(SOUND_CONN_RECORD, format, rate, host, name);
}
int sound_open_control(const std::string& host) {
    return sound_connect(SOUND_CONN_CONTROL, 0, 0, host, "control");
}
void sound_close(int fd) {
    if (fd >= 0) close(fd);
}

// A failed request and a status outside the three known modes both come back as
// SOUND_STANDBY_ERROR, so the cast yields only declared values.
SoundStandbyMode sound_get_standby_mode(int fd) {
    int32_t status = 0;
    if (!sound_transact(fd, request(SOUND_OP_STANDBY_MODE), nullptr, nullptr, &status))
        return SOUND_STANDBY_ERROR;
    switch (status) {
    case SOUND_ON_STANDBY:
    case SOUND_ON_AUTOSTANDBY:
    case SOUND_RUNNING:
        return static_cast<SoundStandbyMode>(status);
    default:
        return SOUND_STANDBY_ERROR;
    }
}
bool sound_standby(int fd) {
    return sound_transact(fd, request(SOUND_OP_STANDBY), nullptr, nullptr);
}
bool sound_resume(int fd) {
    return sound_transact(fd, request(SOUND_OP_RESUME), nullptr, nullptr);
}

// The body is one server header, then the player records, then the sample records, with no gaps.
// info is replaced only after the whole body has been checked and unpacked, so it keeps its old
// contents on failure.
bool sound_get_all_info(int fd, SoundAllInfo& info) {
    std::vector<uint8_t> body;
    if (!sound_transact(fd, request(SOUND_OP_ALL_INFO), nullptr, &body)) return false;
    SoundWireServer head{};
    if (body.size() < sizeof head) return false;
    std::memcpy(&head, body.data(), sizeof head);
    // Negative counts must be ruled out first, because the casts to size_t would make them huge.
    // With 2 players and 3 samples the body must be exactly the header plus two player and three
    // sample records, which keeps the copies below in bounds.
    if (head.players < 0 || head.samples < 0 ||
        body.size() != sizeof head + size_t(head.players) * sizeof(SoundWirePlayer) +
                           size_t(head.samples) * sizeof(SoundWireSample))
        return false;
    SoundAllInfo out;
    out.server = {head.version, head.format, head.rate};
    size_t at = sizeof head;
    for (int i = 0; i < head.players; i++, at += sizeof(SoundWirePlayer)) {
        SoundWirePlayer p{};
        std::memcpy(&p, body.data() + at, sizeof p);
        out.players.push_back({p.id, name_of(p.name), p.rate, p.left, p.right, p.format});
    }
    for (int i = 0; i < head.samples; i++, at += sizeof(SoundWireSample)) {
        SoundWireSample s{};
        std::memcpy(&s, body.data() + at, sizeof s);
        out.samples.push_back({s.id, name_of(s.name), s.rate, s.left, s.right, s.format, s.length});
    }
    info = std::move(out);
    return true;
}

// A pan of 128 halves that side and 512 doubles it; the server refuses negative values and unknown
// ids.
bool sound_set_stream_pan(int fd, int stream_id, int left, int right) {
    return sound_transact(fd, request(SOUND_OP_STREAM_PAN, stream_id, left, right), nullptr,
                          nullptr);
}
bool sound_set_default_sample_pan(int fd, int sample_id, int left, int right) {
    return sound_transact(fd, request(SOUND_OP_SAMPLE_PAN, sample_id, left, right), nullptr,
                          nullptr);
}
// Starts the sample from its beginning, even if it is already playing; refused while the server is
// on standby.
bool sound_sample_play(int fd, int sample_id) {
    return sound_transact(fd, request(SOUND_OP_SAMPLE_PLAY, sample_id), nullptr, nullptr);
}
int sound_sample_cache(int fd, uint32_t format, int rate, const std::string& name,
                       const std::vector<uint8_t>& data) {
    // Checked before anything is sent: the server answers an overlong request by closing the
    // connection, which would end the control session.
    if (data.size() > SOUND_PAYLOAD_MAX) return -1;
    SoundRequest r = request(SOUND_OP_SAMPLE_CACHE);
    r.format = format;
    r.rate = rate;
    r.length = static_cast<uint32_t>(data.size());
    copy_name(r.name, name);
    int32_t status = -1;
    if (!sound_transact(fd, r, data.data(), nullptr, &status)) return -1;
    return status;
}
