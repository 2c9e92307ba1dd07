// soundhost over its real Unix socket: control round trips, streams from player to monitor,
// samples, bad requests and clients that go away.
#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sound/client.h"
#include "sound_testing.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "wire.h"

using namespace testkit;
using namespace std::chrono_literals;
using sound_testing::tone;

namespace {

// Sixteen-bit stereo, so one frame is 4 bytes: left sample first, then right. The server reports
// the same format as its own, so samples at gain 256 can be compared exactly.
constexpr uint32_t STEREO16 = SOUND_BITS16 | SOUND_STEREO;

// Reads from a monitor until a frame with a non-zero sample shows up; returns that frame.
bool first_loud_frame(int fd, int16_t& left, int16_t& right) {
    // Kept outside the lambda because a read may end inside a frame; the leftover bytes must be
    // joined with the next read or the two channels would slip.
    std::vector<uint8_t> pending;
    return poll_until(
        [&] {
            pollfd p{fd, POLLIN, 0};
            // The short wait keeps read() from blocking on a silent monitor, so poll_until can
            // check its deadline between tries.
            if (poll(&p, 1, 50) <= 0) return false;
            uint8_t buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            pending.insert(pending.end(), buf, buf + n);
            for (size_t at = 0; at + 4 <= pending.size(); at += 4) {
                std::memcpy(&left, &pending[at], 2);
                std::memcpy(&right, &pending[at + 2], 2);
                // Either channel is enough, so a tone muted on one side still counts. The out
                // parameters are overwritten by every frame looked at, so they mean something only
                // when the function returns true.
                if (left || right) return true;
            }
            // Drops only whole frames: with 10 bytes pending, 10 / 4 * 4 = 8 go and the 2 bytes of
            // the unfinished frame stay.
            pending.erase(pending.begin(), pending.begin() + long(pending.size() / 4 * 4));
            return false;
        },
        15s);
}

// Gives each test its own server process on its own socket directory, so streams, samples and
// standby state never carry over. The server is declared after the directory and is therefore
// destroyed before it.
struct Soundhost : ::testing::Test {
    TempDir dir{"sound"};
    std::string host;
    Child server;
    // Also called by a test that wants other options; it must stop the running server first, since
    // both use the same directory. The ASSERT here leaves only this function, though it still
    // marks the test as failed.
    void start(std::vector<std::string> extra = {}) {
        host = dir.file("srv");
        std::vector<std::string> argv{bin_path("soundhost"), "--socket-dir", host};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server = Child(argv);
        // Clients may connect only once this line has appeared; before it the socket may not exist
        // yet.
        ASSERT_TRUE(server.wait_for_output("listening on", 15s)) << server.stderr_text();
    }
    void SetUp() override { start(); }
    // Opens a fresh control connection for each snapshot, so it can be called repeatedly from a
    // polling lambda. It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    SoundAllInfo info() {
        SoundAllInfo all;
        int fd = sound_open_control(host);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(sound_get_all_info(fd, all));
        sound_close(fd);
        return all;
    }
    // Connects without sending a SoundHello, which the client library would do by itself, so that
    // a test can write its own greeting. The caller closes the descriptor.
    int raw_connect() {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string p = sound_socket_path(host);
        // The extra byte copies the terminating zero; path and terminator together must fit in
        // sun_path.
        std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
};

} // namespace

TEST_F(Soundhost, StandbyAndResumeRoundTrip) {
    int fd = sound_open_control(host);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(sound_get_standby_mode(fd), SOUND_RUNNING);
    EXPECT_TRUE(sound_standby(fd));
    EXPECT_EQ(sound_get_standby_mode(fd), SOUND_ON_STANDBY);
    EXPECT_TRUE(sound_resume(fd));
    EXPECT_EQ(sound_get_standby_mode(fd), SOUND_RUNNING);
    sound_close(fd);
    // No server there: every call fails cleanly.
    EXPECT_EQ(sound_open_control(dir.file("nothing")), -1);
    EXPECT_EQ(sound_monitor_stream(STEREO16, 44100, "otherhost:16001", "x"), -1);
    // A bad descriptor gives a value of its own, so failure cannot be taken for one of the standby
    // modes.
    EXPECT_EQ(sound_get_standby_mode(-1), SOUND_STANDBY_ERROR);
}

TEST_F(Soundhost, PlayedSoundReachesTheMonitorAtItsPan) {
    // The monitor connects before the player, which puts it at players[0] and lets it hear the
    // tone from the first frame.
    int mon = sound_monitor_stream(STEREO16 | SOUND_PLAY, 44100, host, "meter");
    ASSERT_GE(mon, 0);
    int play = sound_play_stream(STEREO16 | SOUND_PLAY, 44100, host, "tone");
    ASSERT_GE(play, 0);

    SoundAllInfo all = info();
    EXPECT_EQ(all.server.rate, 44100);
    EXPECT_EQ(all.server.format, STEREO16);
    ASSERT_EQ(all.players.size(), 2u);
    EXPECT_EQ(all.players[0].name, "meter");
    // Monitors are listed among the players. Only the function bits tell them apart, and they say
    // SOUND_MONITOR although the call above passed SOUND_PLAY.
    EXPECT_EQ(all.players[0].format & SOUND_MASK_FUNC, SOUND_MONITOR);
    EXPECT_EQ(all.players[1].name, "tone");
    EXPECT_EQ(all.players[1].format, STEREO16 | SOUND_PLAY);
    EXPECT_EQ(all.players[1].left_vol, 256);

    // A tenth of a second at 44100 Hz, 17640 bytes. The channels differ in size and sign, so
    // swapped or mixed channels would show. At the starting gain of 256 the values come out
    // unchanged.
    auto block = tone(4410, 16384, -8192);
    ASSERT_EQ(write(play, block.data(), block.size()), ssize_t(block.size()));
    int16_t l = 0, r = 0;
    ASSERT_TRUE(first_loud_frame(mon, l, r));
    EXPECT_EQ(l, 16384);
    EXPECT_EQ(r, -8192);

    int ctl = sound_open_control(host);
    // Gains are in 1/256 steps: 128 halves the left channel and 0 silences the right.
    EXPECT_TRUE(sound_set_stream_pan(ctl, all.players[1].id, 128, 0));
    EXPECT_FALSE(sound_set_stream_pan(ctl, 9999, 1, 1));
    EXPECT_FALSE(sound_set_stream_pan(ctl, all.players[1].id, -1, 256)); // no such gain
    sound_close(ctl);
    all = info();
    // Also shows that the refused request with -1 and 256 changed neither side.
    EXPECT_EQ(all.players[1].left_vol, 128);
    EXPECT_EQ(all.players[1].right_vol, 0);

    // Drain what is left of the first tone, then the next one comes at the new pan.
    sound_close(mon);
    mon = sound_monitor_stream(STEREO16, 44100, host, "meter");
    // Closing is noticed by the server in its own time, so the list may briefly hold the tone and
    // both monitors; two entries mean the old one has been dropped.
    ASSERT_TRUE(poll_until(
        [&] {
            SoundAllInfo a = info();
            return a.players.size() == 2; // the old monitor is gone
        },
        15s));
    block = tone(4410, 20000, 20000);
    ASSERT_EQ(write(play, block.data(), block.size()), ssize_t(block.size()));
    // 20000 * 128 / 256 = 10000 on the left and 0 on the right. A leftover frame of the first tone
    // would give 16384 * 128 / 256 = 8192, fail the comparison and lead to another try.
    ASSERT_TRUE(poll_until(
        [&] {
            int16_t a = 0, b = 0;
            return first_loud_frame(mon, a, b) && a == 10000 && b == 0;
        },
        15s));
    sound_close(mon);
    sound_close(play);
    // Both kinds of stream must leave the list after their clients close; this too happens some
    // time after the close.
    ASSERT_TRUE(poll_until([&] { return info().players.empty(); }, 15s));
}

TEST_F(Soundhost, CachedSamplesPlayAndKeepTheirPan) {
    int ctl = sound_open_control(host);
    ASSERT_GE(ctl, 0);
    // 2205 frames are 50 ms, or 8820 bytes, the length the listing must report below.
    auto data = tone(2205, 1000, 3000);
    int id = sound_sample_cache(ctl, STEREO16 | SOUND_SAMPLE, 44100, "click", data);
    ASSERT_GT(id, 0);
    // A length that is not whole frames is refused.
    EXPECT_EQ(sound_sample_cache(ctl, STEREO16, 44100, "odd", {1, 2, 3}), -1);
    EXPECT_TRUE(sound_set_default_sample_pan(ctl, id, 256, 128));
    EXPECT_FALSE(sound_set_default_sample_pan(ctl, id + 100, 1, 1));
    EXPECT_FALSE(sound_set_default_sample_pan(ctl, id, 256, -256));
    SoundAllInfo all;
    ASSERT_TRUE(sound_get_all_info(ctl, all));
    // A single entry shows that the refused "odd" sample was not stored.
    ASSERT_EQ(all.samples.size(), 1u);
    EXPECT_EQ(all.samples[0].name, "click");
    EXPECT_EQ(all.samples[0].length, data.size());
    EXPECT_EQ(all.samples[0].format & SOUND_MASK_MODE, SOUND_SAMPLE);
    // The refused pan of -256 left the earlier 128 in place.
    EXPECT_EQ(all.samples[0].right_vol, 128);

    // The monitor has to be open before the sample is played, since the sample is only 50 ms long
    // and is played once.
    int mon = sound_monitor_stream(STEREO16, 44100, host, "meter");
    ASSERT_TRUE(sound_sample_play(ctl, id));
    EXPECT_FALSE(sound_sample_play(ctl, id + 100));
    int16_t l = 0, r = 0;
    ASSERT_TRUE(first_loud_frame(mon, l, r));
    EXPECT_EQ(l, 1000);
    // The sample's default pan is applied during playback: 3000 * 128 / 256 = 1500, while 256
    // leaves the left at 1000.
    EXPECT_EQ(r, 1500);
    sound_close(mon);
    sound_close(ctl);
}

TEST_F(Soundhost, ALoudPanClipsAtTheOutput) {
    int mon = sound_monitor_stream(STEREO16, 44100, host, "meter");
    int play = sound_play_stream(STEREO16, 44100, host, "tone");
    ASSERT_GE(play, 0);
    int ctl = sound_open_control(host);
    // Both gains are legal but enormous. 16384 * INT32_MAX does not fit in 32 bits, so a mixer
    // that multiplied in 32 bits would wrap. On the right, 1 << 20 is a gain of 4096, taking
    // -16384 to about -67 million.
    ASSERT_TRUE(sound_set_stream_pan(ctl, info().players[1].id, INT32_MAX, 1 << 20));
    sound_close(ctl);
    auto block = tone(4410, 16384, -16384);
    ASSERT_EQ(write(play, block.data(), block.size()), ssize_t(block.size()));
    int16_t l = 0, r = 0;
    ASSERT_TRUE(first_loud_frame(mon, l, r));
    // Clipping must stop at the end of the range that matches the sign; a wrapped value would come
    // out as some other number or with the wrong sign.
    EXPECT_EQ(l, 32767);
    EXPECT_EQ(r, -32768);
    EXPECT_TRUE(server.running());
    sound_close(play);
    sound_close(mon);
}

TEST_F(Soundhost, BadRequestsAreRefusedAndTheServerGoesOn) {
    { // a greeting that is not one
        int fd = raw_connect();
        // Padded with zeros to the full 148 bytes, so the server gets a complete greeting and has
        // to refuse it for its contents, not wait for more.
        char junk[sizeof(SoundHello)] = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ(write(fd, junk, sizeof junk), ssize_t(sizeof junk));
        int32_t answer = 0;
        ASSERT_EQ(read(fd, &answer, sizeof answer), ssize_t(sizeof answer));
        EXPECT_LT(answer, 0);
        char more;
        EXPECT_EQ(read(fd, &more, 1), 0); // and the server hangs up
        close(fd);
    }
    { // a stream format the server cannot mix
        EXPECT_EQ(sound_play_stream(0x0007 | SOUND_STEREO, 44100, host, "bad"), -1);
        EXPECT_EQ(sound_play_stream(STEREO16, 0, host, "bad"), -1);
    }
    // Sends one request header without a payload and expects a negative status followed by end of
    // stream. A server that waited for the announced payload before judging the header would leave
    // the read here hanging.
    auto control_with = [&](SoundRequest rq) {
        int fd = sound_open_control(host); // greeting done by the client
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, &rq, sizeof rq), ssize_t(sizeof rq));
        SoundReply head{};
        EXPECT_EQ(read(fd, &head, sizeof head), ssize_t(sizeof head));
        EXPECT_LT(head.status, 0);
        char more;
        EXPECT_EQ(read(fd, &more, 1), 0);
        close(fd);
    };
    SoundRequest unknown{};
    // The defined operations run from 1 to 8.
    unknown.op = 77;
    control_with(unknown);
    SoundRequest huge{};
    huge.op = SOUND_OP_SAMPLE_CACHE;
    // About 2 GiB, far above the 16 MiB of SOUND_PAYLOAD_MAX, so the length must be refused before
    // anything is read or allocated for it.
    huge.length = 0x7fffffff;
    control_with(huge);
    { // a client that goes away in the middle of a request
        int fd = sound_open_control(host);
        SoundRequest rq{};
        rq.op = SOUND_OP_SAMPLE_CACHE;
        // Announces 1000 bytes, sends none and hangs up, leaving the server partway through a
        // request.
        rq.length = 1000;
        ASSERT_EQ(write(fd, &rq, sizeof rq), ssize_t(sizeof rq));
        close(fd);
    }
    { // and a monitor that never reads while sound plays
        int lazy = sound_monitor_stream(STEREO16, 44100, host, "lazy");
        int play = sound_play_stream(STEREO16, 44100, host, "tone");
        // One second of sound, 176400 bytes. The blocking write returns the full count only if the
        // unread monitor does not hold up the player.
        auto block = tone(44100, 1, 1);
        ASSERT_EQ(write(play, block.data(), block.size()), ssize_t(block.size()));
        sound_close(play);
        sound_close(lazy);
    }
    // Checked after all the cases together: the process must have survived them, and a new
    // connection must still be answered.
    EXPECT_TRUE(server.running());
    int fd = sound_open_control(host);
    EXPECT_EQ(sound_get_standby_mode(fd), SOUND_RUNNING);
    sound_close(fd);
}

TEST_F(Soundhost, StandbyDiscardsPlayersAndAutostandbyWakesOnSound) {
    // SetUp has already started a server without the option, so it is replaced by one in the same
    // directory.
    server.kill_and_wait();
    start({"--autostandby", "1"});
    int ctl = sound_open_control(host);
    // Nothing is playing, so the server goes to standby by itself and reports a mode distinct from
    // the one a client asks for.
    ASSERT_TRUE(
        poll_until([&] { return sound_get_standby_mode(ctl) == SOUND_ON_AUTOSTANDBY; }, 15s));
    int play = sound_play_stream(STEREO16, 44100, host, "tone");
    auto block = tone(44100 / 2, 500, 500);
    ASSERT_EQ(write(play, block.data(), block.size()), ssize_t(block.size()));
    EXPECT_TRUE(poll_until([&] { return sound_get_standby_mode(ctl) == SOUND_RUNNING; }, 15s));

    // In standby a player keeps writing without blocking, and its sound goes nowhere.
    ASSERT_TRUE(sound_standby(ctl));
    int mon = sound_monitor_stream(STEREO16, 44100, host, "meter");
    // Eight blocks of 88200 bytes are 705600 bytes, four seconds of sound. If the server stopped
    // reading in standby, a blocking write would hang once the socket buffers were full.
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(write(play, block.data(), block.size()), ssize_t(block.size()));
    // Standby requested by a client is not ended by incoming sound, unlike the automatic kind
    // above.
    EXPECT_EQ(sound_get_standby_mode(ctl), SOUND_ON_STANDBY);
    pollfd p{mon, POLLIN, 0};
    // Zero means the 200 ms ran out with neither data nor a hangup on the monitor, so it stays
    // connected but hears nothing.
    EXPECT_EQ(poll(&p, 1, 200), 0);
    sound_close(mon);
    sound_close(play);
    sound_close(ctl);
}

TEST(SoundhostProgram, RefusesSharedDirectoriesAndASecondServer) {
    TempDir dir{"sound"};
    std::string open_dir = dir.file("open");
    // Mode 0755 lets other users into the directory, which both the server and the client library
    // must refuse.
    ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
    RunResult r = run({bin_path("soundhost"), "--socket-dir", open_dir}, 15s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not a private directory"), std::string::npos) << r.err;
    // Nor do clients talk to a server in such a directory.
    EXPECT_EQ(sound_open_control(open_dir), -1);

    Child first({bin_path("soundhost"), "--socket-dir", dir.file("srv")});
    ASSERT_TRUE(first.wait_for_output("listening on", 15s));
    r = run({bin_path("soundhost"), "--socket-dir", dir.file("srv")}, 15s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("already listens"), std::string::npos) << r.err;
    // SIGTERM is an orderly shutdown with exit code 0, in contrast to the SIGKILL below, which
    // gives the server no chance to remove its socket.
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(15s), 0);
    // A socket left by a server that was killed does not keep the next one out.
    Child second({bin_path("soundhost"), "--socket-dir", dir.file("srv")});
    ASSERT_TRUE(second.wait_for_output("listening on", 15s));
    second.signal(SIGKILL);
    second.wait(15s);
    Child third({bin_path("soundhost"), "--socket-dir", dir.file("srv")});
    EXPECT_TRUE(third.wait_for_output("listening on", 15s)) << third.stderr_text();

    // Nor does a file that happens to carry the socket's name.
    const std::string cluttered = dir.file("cluttered");
    // Mode 0700 passes the directory check, so the refusal must come from the file itself.
    ASSERT_EQ(mkdir(cluttered.c_str(), 0700), 0);
    write_file(cluttered + "/socket", "notes");
    r = run({bin_path("soundhost"), "--socket-dir", cluttered}, 15s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not a socket"), std::string::npos) << r.err;
    // The server must not delete or overwrite the file while clearing the way for its socket.
    EXPECT_EQ(read_file(cluttered + "/socket"), "notes");

    r = run({bin_path("soundhost"), "--help"}, 15s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("sound server"), std::string::npos);
    // A bad option value exits with 2, while the failures to start above exit with 1.
    EXPECT_EQ(run({bin_path("soundhost"), "--autostandby", "x"}, 15s).exit_code, 2);
}

TEST_F(Soundhost, APlayerThatHangsUpIsPlayedOutToTheEnd) {
    int mon = sound_monitor_stream(STEREO16, 44100, host, "meter");
    int play = sound_play_stream(STEREO16, 44100, host, "short");
    auto block = tone(22050, 700, 700);
    ASSERT_EQ(write(play, block.data(), block.size()), ssize_t(block.size()));
    // Closed right after writing half a second of sound, so most of it is still unplayed when the
    // server sees the hangup.
    sound_close(play);
    // Counts frames rather than looking for one, because the point is that none is lost or
    // repeated: exactly 22050 must arrive.
    size_t loud = 0;
    std::vector<uint8_t> pending;
    EXPECT_TRUE(poll_until(
        [&] {
            uint8_t buf[8192];
            pollfd p{mon, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) return false;
            ssize_t n = read(mon, buf, sizeof buf);
            if (n > 0) pending.insert(pending.end(), buf, buf + n);
            // Consumes whole frames and leaves an incomplete one for the next read. Silent frames
            // before and after the tone are dropped without being counted.
            for (; pending.size() >= 4; pending.erase(pending.begin(), pending.begin() + 4)) {
                int16_t l;
                std::memcpy(&l, pending.data(), 2);
                if (l == 700) loud++;
            }
            return loud == 22050;
        },
        15s))
        << loud;
    sound_close(mon);

    // soundcat plays a tone the same way.
    mon = sound_monitor_stream(STEREO16, 44100, host, "meter");
    RunResult r = run({bin_path("soundcat"), "--host", host, "--tone", "1000", "-2000", "1"}, 15s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    int16_t l = 0, rr = 0;
    ASSERT_TRUE(first_loud_frame(mon, l, rr));
    EXPECT_EQ(l, 1000);
    EXPECT_EQ(rr, -2000);
    sound_close(mon);
    // With no server in the directory, soundcat has to report failure through its exit code.
    EXPECT_EQ(run({bin_path("soundcat"), "--host", dir.file("none"), "--tone", "1", "1", "1"}, 15s)
                  .exit_code,
              1);
}
