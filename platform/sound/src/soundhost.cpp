// soundhost: a small sound server for one user. It mixes the streams that clients play (and the
// cached samples they start) into one 44.1 kHz 16-bit stereo output, which it hands to monitor
// and record streams; there is no sound card behind it, so record streams hear that mix too.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "sound/client.h"
#include "sound/paths.h"
#include "wire.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int OUT_RATE = SOUND_DEFAULT_RATE;
constexpr uint32_t OUT_FORMAT = SOUND_BITS16 | SOUND_STEREO;
constexpr int TICK_MS = 10;
// Frames mixed at most per pass, so that a stalled loop does not burst afterwards.
constexpr int64_t MAX_BLOCK = OUT_RATE / 10;

volatile sig_atomic_t stop_requested = 0;
void on_stop(int) {
    stop_requested = 1;
}

// Gives 1, 2 or 4 and never zero, so it can be divided by. Anything not marked 16-bit or stereo
// counts as 8-bit or mono, which is why client formats pass format_ok first.
int frame_bytes(uint32_t format) {
    return ((format & SOUND_MASK_BITS) == SOUND_BITS16 ? 2 : 1) *
           ((format & SOUND_MASK_CHAN) == SOUND_STEREO ? 2 : 1);
}

bool format_ok(uint32_t format, int rate) {
    uint32_t bits = format & SOUND_MASK_BITS, chan = format & SOUND_MASK_CHAN;
    return (bits == SOUND_BITS8 || bits == SOUND_BITS16) &&
           (chan == SOUND_MONO || chan == SOUND_STEREO) && rate > 0 && rate <= 192000;
}

// One frame of `format` at p as 16-bit left and right values.
void read_frame(const uint8_t* p, uint32_t format, int& l, int& r) {
    // A mono frame gives the same value on both sides. An 8-bit byte is centred on 128 and scaled:
    // 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
    bool wide = (format & SOUND_MASK_BITS) == SOUND_BITS16;
    bool stereo = (format & SOUND_MASK_CHAN) == SOUND_STEREO;
    auto one = [&](int i) {
        if (wide) {
            int16_t v;
            std::memcpy(&v, p + 2 * i, 2);
            return int(v);
        }
        return (int(p[i]) - 128) * 256; // 8-bit samples are unsigned
    };
    l = one(0);
    r = stereo ? one(1) : l;
}

// Expects l and r already clipped to 16 bits, since the casts would wrap larger values. Mono
// output is the average of both sides. For 8 bits, -32768 becomes 0, 0 becomes 128 and 32767
// becomes 255.
void write_frame(std::vector<uint8_t>& out, uint32_t format, int l, int r) {
    bool wide = (format & SOUND_MASK_BITS) == SOUND_BITS16;
    bool stereo = (format & SOUND_MASK_CHAN) == SOUND_STEREO;
    auto one = [&](int v) {
        if (wide) {
            int16_t s = static_cast<int16_t>(v);
            uint8_t b[2];
            std::memcpy(b, &s, 2);
            out.insert(out.end(), b, b + 2);
        } else {
            out.push_back(static_cast<uint8_t>((v >> 8) + 128));
        }
    };
    if (stereo) {
        one(l);
        one(r);
    } else {
        one((l + r) / 2);
    }
}

void copy_name(char (&dst)[128], const std::string& name) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, name.data(), std::min(name.size(), sizeof dst - 1));
}

// One client connection, which owns its socket and closes it when destroyed. It starts ungreeted;
// handle_input fills in kind, id and format from the greeting. in holds unparsed requests or, for
// a player, sound not yet mixed; out holds bytes that service has still to send.
struct Conn {
    int fd = -1;
    bool greeted = false;
    bool closing = false; // answered with an error; closed once the answer is out
    bool ended = false;   // a player that hung up; its queued sound still plays out
    SoundConnectionKind kind = SOUND_CONN_CONTROL;
    int id = 0;
    std::string name;
    uint32_t format = 0;
    int rate = OUT_RATE;
    int left = SOUND_VOLUME_BASE, right = SOUND_VOLUME_BASE;
    std::vector<uint8_t> in, out;
    double pos = 0; // play streams: position in `in`, in source frames
    ~Conn() {
        if (fd >= 0) close(fd);
    }
};

// A cached sound that outlives the connection that sent it and is kept until the server exits. pos
// is in source frames, as for a player, but data is not consumed, so the sample can be played
// again.
struct Sample {
    int id = 0;
    std::string name;
    uint32_t format = 0; // as cached, with its loop flag
    int rate = OUT_RATE;
    int left = SOUND_VOLUME_BASE, right = SOUND_VOLUME_BASE;
    std::vector<uint8_t> data;
    bool playing = false;
    double pos = 0;
};

// State shared by request handling and mixing, used from one thread, so nothing is locked. next_id
// numbers streams and samples from one sequence, so no id names both. produced counts output
// frames against clock_start, and auto-standby is measured from last_sound.
struct Server {
    int listen_fd = -1;
    std::string dir, path;
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<Sample> samples;
    int next_id = 1;
    SoundStandbyMode mode = SOUND_RUNNING;
    int autostandby = 0; // seconds of silence before auto-standby; 0 never
    Clock::time_point last_sound = Clock::now();
    Clock::time_point clock_start = Clock::now();
    int64_t produced = 0;
    std::vector<int64_t> acc; // mixing scratch, kept to spare an allocation per pass
};

void queue_out(Conn& c, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    c.out.insert(c.out.end(), p, p + len);
}

void reply(Conn& c, int32_t status, const std::vector<uint8_t>& body = {}) {
    SoundReply head{status, static_cast<uint32_t>(body.size())};
    queue_out(c, &head, sizeof head);
    queue_out(c, body.data(), body.size());
}

// The connection stays open until service has sent the answer the caller queued. Clearing in
// invalidates pointers into it, including a request's payload.
void refuse(Conn& c, const char* why) {
    fprintf(stderr, "soundhost: connection %d: %s\n", c.fd, why);
    c.in.clear();
    c.closing = true;
}

// The pointer is into the samples vector and can go stale once another sample is cached, so use it
// within the current request.
Sample* find_sample(Server& s, int id) {
    for (auto& sm : s.samples)
        if (sm.id == id) return &sm;
    return nullptr;
}

// Lays the body out in the order sound_get_all_info unpacks: header, streams, samples. Streams are
// gathered first because the header carries their count. A player that hung up is still listed
// while its queued sound plays.
std::vector<uint8_t> all_info(Server& s) {
    std::vector<uint8_t> body;
    std::vector<const Conn*> streams;
    for (auto& c : s.conns)
        if (c->greeted && c->kind != SOUND_CONN_CONTROL && !c->closing) streams.push_back(c.get());
    SoundWireServer head{SOUND_SERVER_VERSION, OUT_FORMAT, OUT_RATE, int32_t(streams.size()),
                         int32_t(s.samples.size())};
    body.resize(sizeof head);
    std::memcpy(body.data(), &head, sizeof head);
    for (const Conn* c : streams) {
        uint32_t func = c->kind == SOUND_CONN_PLAY     ? SOUND_PLAY
                        : c->kind == SOUND_CONN_RECORD ? SOUND_RECORD
                                                       : SOUND_MONITOR;
        SoundWirePlayer p{};
        p.id = c->id;
        p.rate = c->rate;
        p.left = c->left;
        p.right = c->right;
        p.format = (c->format & (SOUND_MASK_BITS | SOUND_MASK_CHAN)) | SOUND_STREAM | func;
        copy_name(p.name, c->name);
        size_t at = body.size();
        body.resize(at + sizeof p);
        std::memcpy(body.data() + at, &p, sizeof p);
    }
    for (const Sample& sm : s.samples) {
        SoundWireSample w{};
        w.id = sm.id;
        w.rate = sm.rate;
        w.left = sm.left;
        w.right = sm.right;
        w.format = (sm.format & (SOUND_MASK_BITS | SOUND_MASK_CHAN | SOUND_LOOP)) | SOUND_SAMPLE |
                   (sm.playing ? SOUND_PLAY : 0);
        w.length = static_cast<uint32_t>(sm.data.size());
        copy_name(w.name, sm.name);
        size_t at = body.size();
        body.resize(at + sizeof w);
        std::memcpy(body.data() + at, &w, sizeof w);
    }
    return body;
}

// Each path queues exactly one reply, because the client waits for one answer per request. payload
// points into c.in and holds rq.length bytes, which handle_input has made sure of.
void handle_request(Server& s, Conn& c, const SoundRequest& rq, const uint8_t* payload) {
    switch (rq.op) {
    case SOUND_OP_STANDBY_MODE:
        return reply(c, s.mode);
    case SOUND_OP_STANDBY:
        s.mode = SOUND_ON_STANDBY;
        for (auto& sm : s.samples)
            sm.playing = false;
        return reply(c, 0);
    case SOUND_OP_RESUME:
        s.mode = SOUND_RUNNING;
        // Otherwise the time spent in standby would count as silence and could put the server
        // straight into auto-standby.
        s.last_sound = Clock::now();
        return reply(c, 0);
    case SOUND_OP_ALL_INFO:
        return reply(c, 0, all_info(s));
    case SOUND_OP_STREAM_PAN:
        // A pan is a gain: below nothing there is no level to set.
        if (rq.left < 0 || rq.right < 0) return reply(c, -1);
        for (auto& o : s.conns)
            if (o->greeted && o->kind != SOUND_CONN_CONTROL && o->id == rq.id) {
                o->left = rq.left;
                o->right = rq.right;
                return reply(c, 0);
            }
        return reply(c, -1);
    case SOUND_OP_SAMPLE_PAN:
        if (rq.left < 0 || rq.right < 0) return reply(c, -1);
        if (Sample* sm = find_sample(s, rq.id)) {
            sm->left = rq.left;
            sm->right = rq.right;
            return reply(c, 0);
        }
        return reply(c, -1);
    case SOUND_OP_SAMPLE_PLAY:
        if (Sample* sm = find_sample(s, rq.id); sm && s.mode != SOUND_ON_STANDBY) {
            sm->playing = true;
            sm->pos = 0;
            if (s.mode == SOUND_ON_AUTOSTANDBY) s.mode = SOUND_RUNNING;
            return reply(c, 0);
        }
        return reply(c, -1);
    case SOUND_OP_SAMPLE_CACHE: {
        // Whole frames only: 10 bytes of 16-bit stereo are refused, since a frame takes 4.
        if (!format_ok(rq.format, rq.rate) || rq.length % frame_bytes(rq.format) != 0)
            return reply(c, -1);
        Sample sm;
        sm.id = s.next_id++;
        sm.name = std::string(rq.name, strnlen(rq.name, sizeof rq.name));
        sm.format = rq.format;
        sm.rate = rq.rate;
        sm.data.assign(payload, payload + rq.length);
        s.samples.push_back(std::move(sm));
        return reply(c, s.samples.back().id);
    }
    default:
        reply(c, -1);
        return refuse(c, "unknown request");
    }
}

// Consumes what it can of c.in and may be called with a message only partly received. The greeting
// must come first; bytes that arrived behind it in the same read are handled at once below. Player
// sound stays in c.in for mix to use up.
void handle_input(Server& s, Conn& c) {
    if (!c.greeted) {
        if (c.in.size() < sizeof(SoundHello)) return;
        SoundHello h{};
        std::memcpy(&h, c.in.data(), sizeof h);
        c.in.erase(c.in.begin(), c.in.begin() + sizeof h);
        int32_t answer = -1;
        if (std::memcmp(h.magic, SOUND_MAGIC, 4) != 0 || h.protocol != SOUND_PROTOCOL_VERSION ||
            h.kind > SOUND_CONN_RECORD ||
            (h.kind != SOUND_CONN_CONTROL && !format_ok(h.format, h.rate))) {
            queue_out(c, &answer, sizeof answer);
            return refuse(c, "bad greeting");
        }
        c.greeted = true;
        c.kind = static_cast<SoundConnectionKind>(h.kind);
        c.name = std::string(h.name, strnlen(h.name, sizeof h.name));
        if (c.kind != SOUND_CONN_CONTROL) {
            c.format = h.format;
            c.rate = h.rate;
            c.id = s.next_id++;
        }
        // Control connections answer 0, since their id is not set; stream ids are 1 or more.
        // Negative answers are left for refusal.
        answer = c.id;
        queue_out(c, &answer, sizeof answer);
    }
    if (c.kind == SOUND_CONN_PLAY) {
        if (s.mode == SOUND_ON_STANDBY) {
            c.in.clear(); // nothing is played in standby; the player must not block on us
            c.pos = 0;
        } else if (!c.in.empty() && s.mode == SOUND_ON_AUTOSTANDBY) {
            s.mode = SOUND_RUNNING;
        }
        return;
    }
    if (c.kind != SOUND_CONN_CONTROL) {
        c.in.clear(); // monitors and recorders have nothing to say
        return;
    }
    while (!c.closing && c.in.size() >= sizeof(SoundRequest)) {
        SoundRequest rq{};
        std::memcpy(&rq, c.in.data(), sizeof rq);
        // Checked before waiting for the payload, so that a huge length cannot make the buffer
        // grow without end.
        if (rq.length > SOUND_PAYLOAD_MAX) {
            reply(c, -1);
            return refuse(c, "request too long");
        }
        if (c.in.size() < sizeof rq + rq.length) return;
        handle_request(s, c, rq, c.in.data() + sizeof rq);
        if (c.closing) return; // refuse() has dropped the rest of the input
        c.in.erase(c.in.begin(), c.in.begin() + sizeof rq + rq.length);
    }
}

// Mixes `frames` output frames; returns whether any source sounded.
bool mix(Server& s, int64_t frames, std::vector<int64_t>& acc) {
    // acc holds left and right in turn, summed over the sources and not yet clipped. A source that
    // runs dry adds nothing to the rest of the block.
    acc.assign(size_t(frames) * 2, 0);
    bool any = false;
    auto add = [&](const std::vector<uint8_t>& data, uint32_t format, int rate, int left, int right,
                   double& pos) {
        const int fb = frame_bytes(format);
        // Source frames per output frame: a 22050 Hz source steps by 0.5 and each frame is used
        // twice; an 88200 Hz source steps by 2 and every second frame is skipped. Nothing is
        // interpolated.
        const double step = double(rate) / OUT_RATE;
        const size_t avail = data.size() / size_t(fb);
        int64_t i = 0;
        for (; i < frames && size_t(pos) < avail; i++, pos += step) {
            int l, r;
            read_frame(data.data() + size_t(pos) * size_t(fb), format, l, r);
            // Wide, so that a loud pan clips at the output instead of wrapping.
            acc[size_t(i) * 2] += int64_t(l) * left / SOUND_VOLUME_BASE;
            acc[size_t(i) * 2 + 1] += int64_t(r) * right / SOUND_VOLUME_BASE;
        }
        if (i > 0) any = true;
    };
    for (auto& c : s.conns) {
        if (!c->greeted || c->kind != SOUND_CONN_PLAY || c->in.empty()) continue;
        add(c->in, c->format, c->rate, c->left, c->right, c->pos);
        // pos can step past the data: at step 2 with 5 frames queued it ends at 6. The 5 are
        // erased and pos becomes 1, so the next frame to arrive is skipped and the spacing holds
        // across reads. A partial frame stays queued.
        size_t used = std::min(size_t(c->pos), c->in.size() / size_t(frame_bytes(c->format)));
        c->in.erase(c->in.begin(), c->in.begin() + used * size_t(frame_bytes(c->format)));
        c->pos -= double(used);
    }
    for (auto& sm : s.samples) {
        if (!sm.playing) continue;
        add(sm.data, sm.format, sm.rate, sm.left, sm.right, sm.pos);
        if (size_t(sm.pos) >= sm.data.size() / size_t(frame_bytes(sm.format))) {
            sm.pos = 0;
            sm.playing = (sm.format & SOUND_MASK_FUNC) == SOUND_LOOP;
        }
    }
    return any;
}

// Mixes as many frames as the clock says are owed since the last pass, so irregular poll wake-ups
// even out: 10 ms after a pass that had caught up, 441 frames are due. Nothing is sent here; sound
// for listeners is appended to their out buffers.
void run_mixer(Server& s) {
    auto now = Clock::now();
    int64_t due =
        std::chrono::duration_cast<std::chrono::microseconds>(now - s.clock_start).count() *
            OUT_RATE / 1000000 -
        s.produced;
    if (due <= 0) return;
    // After a 250 ms stall 11025 frames are due: 6615 are written off as produced and 4410 are
    // mixed.
    if (due > MAX_BLOCK) {
        s.produced += due - MAX_BLOCK;
        due = MAX_BLOCK;
    }
    // Counted before the standby test, so the time spent in standby is not owed on resume.
    s.produced += due;
    if (s.mode == SOUND_ON_STANDBY) return;
    std::vector<int64_t>& acc = s.acc;
    // In silence the function returns from this branch, so listeners receive no bytes at all, not
    // zero samples.
    if (!mix(s, due, acc)) {
        if (s.autostandby > 0 && s.mode == SOUND_RUNNING &&
            now - s.last_sound > std::chrono::seconds(s.autostandby))
            s.mode = SOUND_ON_AUTOSTANDBY;
        return;
    }
    s.last_sound = now;
    s.mode = SOUND_RUNNING;
    for (auto& c : s.conns) {
        if (!c->greeted || c->closing ||
            (c->kind != SOUND_CONN_MONITOR && c->kind != SOUND_CONN_RECORD))
            continue;
        for (int64_t i = 0; i < due; i++) {
            // The sum is clipped here: 20000 at a pan of 512 is 40000 in acc and goes out as
            // 32767.
            auto clip = [](int64_t v) { return int(std::clamp<int64_t>(v, -32768, 32767)); };
            write_frame(c->out, c->format, clip(acc[size_t(i) * 2]), clip(acc[size_t(i) * 2 + 1]));
        }
        // A listener that does not keep up loses the oldest sound, never the server's memory.
        const size_t cap = size_t(OUT_RATE) * size_t(frame_bytes(c->format));
        if (c->out.size() > cap) {
            size_t drop = c->out.size() - cap;
            // Drops whole frames, because the front of out may be the unsent rest of a frame;
            // removing a multiple of the frame size keeps left and right in place.
            drop -= drop % size_t(frame_bytes(c->format));
            c->out.erase(c->out.begin(), c->out.begin() + drop);
        }
    }
}

bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Takes in waiting connections until accept4 fails, which on this non-blocking socket is how an
// empty queue shows.
void accept_clients(Server& s) {
    for (;;) {
        int fd = accept4(s.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!peer_is_us(fd)) {
            fprintf(stderr, "soundhost: refused a connection from another user\n");
            close(fd);
            continue;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        s.conns.push_back(std::move(c));
    }
}

// False when the connection is gone.
bool service(Server& s, Conn& c, short revents) {
    // With revents of 0 the read is skipped and just the pending output is sent. One recv per call
    // keeps a busy client from holding up the rest. poll reports POLLHUP and POLLERR unasked, so a
    // player paused for being full can still be read here.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t buf[65536];
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n == 0 && c.kind == SOUND_CONN_PLAY && c.greeted && !c.in.empty()) {
            c.ended = true;
            return true;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (n > 0 && !c.closing) {
            c.in.insert(c.in.end(), buf, buf + n);
            handle_input(s, c);
        }
    }
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (n <= 0) return false;
        c.out.erase(c.out.begin(), c.out.begin() + n);
    }
    return !(c.closing && c.out.empty());
}

// One pass serves ready clients, accepts new ones, mixes, then drops finished players and sends
// the fresh sound. poll waits at most 10 ms, so the mixer keeps running when no client stirs.
int serve(Server& s) {
    std::vector<pollfd> fds;
    while (!stop_requested) {
        // Entry 0 is the listening socket, so connection i has entry i + 1. conns must not change
        // between here and the end of the service loop.
        fds.assign(1, pollfd{s.listen_fd, POLLIN, 0});
        for (auto& c : s.conns) {
            short ev = 0;
            // A player is read only while less than a second of its sound waits here.
            bool full = c->kind == SOUND_CONN_PLAY && c->greeted &&
                        c->in.size() >= size_t(c->rate) * size_t(frame_bytes(c->format));
            // Leaving a full player unread fills its socket and blocks its writes, which sets its
            // pace. The limit is 176400 bytes for 44100 Hz 16-bit stereo.
            if (!full && !c->closing) ev |= POLLIN;
            if (!c->out.empty()) ev |= POLLOUT;
            // A player that hung up is no longer watched: its socket would report that forever.
            fds.push_back({c->ended ? -1 : c->fd, ev, 0});
        }
        int r = poll(fds.data(), fds.size(), TICK_MS);
        if (r < 0 && errno != EINTR) {
            perror("soundhost: poll");
            return 1;
        }
        // Marked first and erased afterwards, from the back, so that indices still match fds while
        // clients are served.
        std::vector<bool> gone(s.conns.size(), false);
        for (size_t i = 0; r > 0 && i < s.conns.size(); i++)
            if (fds[i + 1].revents) gone[i] = !service(s, *s.conns[i], fds[i + 1].revents);
        for (size_t i = s.conns.size(); i-- > 0;)
            if (gone[i]) s.conns.erase(s.conns.begin() + long(i));
        // Comes after the loops above, because a new connection has no entry in fds yet.
        if (r > 0 && (fds[0].revents & POLLIN)) accept_clients(s);
        run_mixer(s);
        // Less than one frame left can no longer sound, so the player is done. In standby nothing
        // is mixed, and its queue would not drain.
        for (size_t i = s.conns.size(); i-- > 0;)
            if (s.conns[i]->ended &&
                (s.conns[i]->in.size() < size_t(frame_bytes(s.conns[i]->format)) ||
                 s.mode == SOUND_ON_STANDBY))
                s.conns.erase(s.conns.begin() + long(i));
        // Sends what the mixer has just queued without waiting for the next poll.
        for (size_t i = s.conns.size(); i-- > 0;)
            if (!s.conns[i]->out.empty() && !service(s, *s.conns[i], 0))
                s.conns.erase(s.conns.begin() + long(i));
    }
    return 0;
}

// mkdir reports EEXIST for whatever is already there, which is then held to the same ownership and
// mode check as a new directory.
bool prepare_dir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "soundhost: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return false;
    }
    if (!sound_socket_dir_is_private(dir)) {
        fprintf(stderr, "soundhost: %s is not a private directory (it must be yours, mode 0700)\n",
                dir.c_str());
        return false;
    }
    return true;
}

// Returns a listening socket or -1, closing what it opened on failure. A socket file outlives the
// process that bound it, so bind can fail on a leftover; a trial connect tells that from a server
// still running.
int listen_on(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "soundhost: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        struct stat st {};
        if (errno != EADDRINUSE || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            // Only a socket is ours to replace; any other file there stays as it is.
            fprintf(stderr, "soundhost: cannot listen on %s: %s\n", path.c_str(),
                    errno == EADDRINUSE ? "a file that is not a socket is in the way"
                                        : strerror(errno));
            close(fd);
            return -1;
        }
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool alive = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(probe);
        if (alive) {
            fprintf(stderr, "soundhost: a server already listens on %s\n", path.c_str());
            close(fd);
            return -1;
        }
        unlink(path.c_str()); // left behind by a server that died
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            fprintf(stderr, "soundhost: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
            close(fd);
            return -1;
        }
    }
    if (listen(fd, 16) != 0) {
        fprintf(stderr, "soundhost: cannot listen on %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void usage(FILE* f) {
    fputs("Usage: soundhost [--socket-dir DIR] [--autostandby SECONDS] [--standby]\n"
          "A small sound server for one user: clients play, monitor and record 44.1 kHz\n"
          "streams, cache and play samples, set pans, and put the server into standby and\n"
          "resume it. It has no sound card: what is played is mixed and handed to monitor and\n"
          "record streams. It listens on DIR/socket, a directory that must be the user's own\n"
          "with mode 0700 (made if missing); the default is $SOUNDHOST_DIR, else\n"
          "$XDG_RUNTIME_DIR/soundhost, else /tmp/soundhost-UID.\n"
          "  --autostandby SECONDS  go into auto-standby after so long without sound (0: never)\n"
          "  --standby              start in standby\n",
          f);
}

} // namespace

int main(int argc, char** argv) {
    Server s;
    s.dir = sound_default_socket_dir();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--socket-dir" && i + 1 < argc) {
            s.dir = argv[++i];
        } else if (a == "--autostandby" && i + 1 < argc) {
            char* end = nullptr;
            long v = strtol(argv[++i], &end, 10);
            if (*end || v < 0 || v > 86400) {
                fprintf(stderr, "soundhost: --autostandby needs 0 to 86400 seconds\n");
                return 2;
            }
            s.autostandby = int(v);
        } else if (a == "--standby") {
            s.mode = SOUND_ON_STANDBY;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!prepare_dir(s.dir)) return 1;
    s.path = s.dir + "/socket";
    s.listen_fd = listen_on(s.path);
    if (s.listen_fd < 0) return 1;
    signal(SIGPIPE, SIG_IGN);
    // Both signals end serve in the ordinary way, so that the socket file is removed below. A
    // signal during poll makes it fail with EINTR, which serve does not count as an error.
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    printf("soundhost: listening on %s\n", s.path.c_str());
    fflush(stdout);
    int rc = serve(s);
    s.conns.clear();
    close(s.listen_fd);
    // Leaves the path free, so the next start need not probe for a leftover.
    unlink(s.path.c_str());
    return rc;
}
