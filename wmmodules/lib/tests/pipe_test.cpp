// The packet reader, the command sender and the configuration reader over real pipes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "testkit/poll.h"
#include "wmlib/module.h"
#include "wmlib/support.h"
#include "wmlib/wire.h"

using namespace std::chrono_literals;

namespace {

// Owns both ends of one pipe. An end holding -1 is closed or was never opened, so if pipe() fails
// both stay -1 and the destructor closes nothing. Pass it by reference, as a copy's destructor
// would close the same descriptors a second time.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int p[2];
        if (pipe(p) == 0) r = p[0], w = p[1];
    }
    ~Pipe() {
        if (r >= 0) close(r);
        if (w >= 0) close(w);
    }
    // The words go out in the machine's own byte order, 4 bytes apiece, and an empty vector writes
    // nothing.
    void put(const std::vector<BriskWord>& words) const {
        [[maybe_unused]] ssize_t n = write(w, words.data(), words.size() * 4);
    }
    void put_bytes(const void* data, size_t n) const {
        [[maybe_unused]] ssize_t k = write(w, data, n);
    }
    // With the writer gone, a reader gets end of file once it has used up what the pipe holds.
    // Setting w to -1 keeps the destructor from closing a number that may by then belong to
    // another descriptor.
    void close_writer() {
        close(w);
        w = -1;
    }
    // Takes what is waiting, up to 4096 bytes in one read. O_NONBLOCK makes an empty pipe fail at
    // once instead of hanging the test, and that failure, like end of file, comes back as an empty
    // vector. The read end stays non-blocking afterwards.
    std::vector<std::uint8_t> drain() const {
        fcntl(r, F_SETFL, O_NONBLOCK);
        std::vector<std::uint8_t> out(4096);
        const ssize_t n = read(r, out.data(), out.size());
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
};

// Reads one packet in a child and reports its header count, type and first text.
ChildResult ReadOne(Pipe& p) {
    // The read runs in a child because a broken packet ends the process, which must not be the
    // test program. Then READ is never reported and the caller sees the exit code instead.
    return RunInChild([&] {
        BriskWord header[HEADER_SIZE];
        BriskWord* body = nullptr;
        const int n = ReadBriskPacket(p.r, header, &body);
        // The text is read as a C string, so this stays inside the block only if the reader puts a
        // zero after the packet's last word.
        Report("READ " + std::to_string(n) + " " + std::to_string(header[1]) + " [" +
               reinterpret_cast<char*>(&body[TEXT_WORD]) + "]");
        std::free(body);
    });
}

TEST(ReadBriskPacket, GoodPacketsAndBrokenPipes) {
    {
        Pipe p;   // empty body: still a block, and 16 header bytes
        // The third header word is the packet's whole length in words, header included: 4 means no
        // body at all.
        p.put({START_FLAG, PktEndWindowList, 4, 0});
        const auto r = ReadOne(p);
        EXPECT_EQ(r.report, "READ 16 16384 []\n");
        EXPECT_EQ(r.exit_code, 0);
    }
    {
        Pipe p;   // a text filling its words to the end has no terminator on the wire
        BriskWord text;
        std::memcpy(&text, "abcd", 4);
        // Length 8 is 4 header words, 3 words before the text and 1 word of text. The result is
        // still 16, as the reader returns the header's bytes and not the body's.
        p.put({START_FLAG, PktWindowName, 8, 0, 1, 2, 3, text});
        EXPECT_EQ(ReadOne(p).report, "READ 16 1024 [abcd]\n");
    }
    // Each case has to end the child. Length 2 is less than the 4 words of the header itself, and
    // 0x40000000 words at 4 bytes each is 2 to the 32nd, which becomes 0 in 32-bit arithmetic.
    struct Broken {
        const char* what;
        std::vector<BriskWord> words;
    } cases[] = {
        {"short header", {START_FLAG, PktNewDesk}},
        {"bad start marker", {0x12345678, PktNewDesk, 5, 0, 1}},
        {"end of pipe in the body", {START_FLAG, PktNewPage, 9, 0, 1, 2}},
        {"length below the header", {START_FLAG, PktNewDesk, 2, 0}},
        {"length beyond any packet", {START_FLAG, PktNewDesk, 0x40000000, 0, 1}},
        {"nothing at all", {}},
    };
    for (const auto& c : cases) {
        Pipe p;
        p.put(c.words);
        // Closed before the child starts, so a packet that is cut short meets end of file. With a
        // writer still open the read would wait forever.
        p.close_writer();
        const auto r = ReadOne(p);
        EXPECT_EQ(r.exit_code, 42) << c.what << ": " << r.report;
        EXPECT_EQ(r.report.rfind("DEAD", 0), 0u) << c.what;
    }
}

TEST(ReadBriskPacket, AShortPacketReadsAsZerosWhereHandlersLook) {
    // An add-window packet of one word: the handlers read its flags and colours at fixed places
    // of a configure packet's body, which must be zeros inside the block, not beyond it.
    Pipe p;
    // Length 5 leaves a single body word after the 4 of the header.
    p.put({START_FLAG, PktAddWindow, 5, 0, 0x1234});
    const auto r = RunInChild([&] {
        BriskWord header[HEADER_SIZE];
        BriskWord* body = nullptr;
        ReadBriskPacket(p.r, header, &body);
        BriskWord rest = 0;
        // Or-ing the words together makes one stray bit in any of them show up in the report. The
        // loop also reads index CONFIGURE_BODY_WORDS itself, one word past a configure body, so
        // the block must be longer than that body.
        for (int i = 1; i < CONFIGURE_BODY_WORDS + 1; ++i)
            rest |= body[i];
        Report("WORDS " + std::to_string(body[0]) + " " + std::to_string(rest));
        std::free(body);
    });
    EXPECT_EQ(r.report, "WORDS 4660 0\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ReadBriskPacket, HeaderArrivingInPiecesIsNotABrokenPipe) {
    Pipe p;
    const std::vector<BriskWord> packet = {START_FLAG, PktNewDesk, 5, 0, 3};
    // Six bytes end in the middle of the second header word, so the reader must carry on from a
    // partial word.
    p.put_bytes(packet.data(), 6);
    const auto r = RunInChild([&] {
        // Taken on the reading thread before the helper starts; inside the lambda gettid() would
        // name the helper itself.
        const pid_t reader = gettid();
        std::thread rest([&] {
            // Wait until the reader has taken the first piece and sleeps for the rest.
            testkit::poll_until(
                [&] {
                    // The line begins with the thread id, the command name and the state, where S
                    // means sleeping, as in a blocked read.
                    std::ifstream stat("/proc/self/task/" + std::to_string(reader) + "/stat");
                    std::string pid, comm, state;
                    stat >> pid >> comm >> state;
                    return state == "S";
                },
                2s, 1ms);
            // Sends the other 14 of the 20 bytes. The poll's result is not looked at, so they go
            // out even if the sleep was never seen.
            p.put_bytes(reinterpret_cast<const char*>(packet.data()) + 6, packet.size() * 4 - 6);
        });
        BriskWord header[HEADER_SIZE];
        BriskWord* body = nullptr;
        const int n = ReadBriskPacket(p.r, header, &body);
        // A std::thread destroyed while still joinable terminates the process, so the join comes
        // before the lambda ends.
        rest.join();
        Report("READ " + std::to_string(n) + " desk " + std::to_string(body[0]));
        std::free(body);
    });
    EXPECT_EQ(r.report, "READ 16 desk 3\n");
}

TEST(SendText, FramesForTextEmptyAndNull) {
    Pipe p;
    int fds[2] = {p.w, -1};
    SendText(fds, "Raise", 0x1234);
    auto bytes = p.drain();
    EXPECT_EQ(bytes, wmwire::EncodeFrame(0x1234, "Raise"));
    // Window, text length, 5 characters and trailer make 17 bytes, with neither a terminator nor
    // padding after the text.
    ASSERT_EQ(bytes.size(), 4u + 4u + 5u + 4u);
    BriskWord w[2];
    std::memcpy(w, bytes.data(), 8);
    EXPECT_EQ(w[0], 0x1234u);
    EXPECT_EQ(w[1], 5u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 13), "Raise");
    // The trailer starts at byte 13, which is not aligned for a word, hence the copy.
    BriskWord last;
    std::memcpy(&last, bytes.data() + 13, 4);
    EXPECT_EQ(last, 1u);

    // Empty text still makes a full frame of window, length 0 and trailer, while null text sends
    // nothing.
    SendText(fds, "", 7);
    const std::vector<BriskWord> empty = {7, 0, 1};
    bytes = p.drain();
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(bytes.data(), empty.data(), 12), 0);

    SendText(fds, nullptr, 7);
    EXPECT_TRUE(p.drain().empty());

    // The mask is sent in decimal, 0x8CCBFF being 9227263, in a frame for window 0.
    SetMessageMask(fds, 0x8CCBFF);
    EXPECT_EQ(p.drain(), wmwire::EncodeFrame(0, "SET_MASK 9227263\n"));
}

TEST(GetConfigLine, AsksOnceSkipsBlanksAndDropsOtherPackets) {
    Pipe to_wm, from_wm;
    auto text = [](unsigned long type, const std::string& t) {
        const BriskWord none[3] = {0, 0, 0};
        return wmwire::EncodeTextPacket(type, none, t);
    };
    // The whole answer is queued before the request is made, so no second thread has to play the
    // window manager.
    from_wm.put(wmwire::EncodePacket(PktNewDesk, std::vector<BriskWord>{4}));
    from_wm.put(text(PktConfigInfo, "   *Toy Geometry 10x10\n"));
    from_wm.put(wmwire::EncodePacket(PktNewPage, std::vector<BriskWord>{1, 2, 3, 4, 5}));
    from_wm.put(text(PktConfigInfo, "IconPath /a:/b\n"));
    from_wm.put(wmwire::EncodePacket(PktEndConfigInfo, {}));
    const auto r = RunInChild([&] {
        int fds[2] = {to_wm.w, from_wm.r};
        char* line = nullptr;
        // The end packet sets line to null and stops the loop. Leading blanks are gone from a line
        // but its newline stays, which gives the empty lines in the report.
        for (GetConfigLine(fds, &line); line; GetConfigLine(fds, &line)) Report(std::string("LINE ") + line);
        Report("END");
    });
    EXPECT_EQ(r.report, "LINE *Toy Geometry 10x10\n\nLINE IconPath /a:/b\n\nEND\n");
    // One request, however many lines.
    EXPECT_EQ(to_wm.drain(), wmwire::EncodeFrame(0, "Send_ConfigInfo"));
}

TEST(FrameDecoder, FramesInAnyPieces) {
    std::vector<std::uint8_t> stream = wmwire::EncodeFrame(5, "Iconify -1");
    const auto second = wmwire::EncodeFrame(0, "");
    stream.insert(stream.end(), second.begin(), second.end());
    wmwire::FrameDecoder d;
    std::vector<wmwire::Frame> got;
    // One byte at a time puts a break at every possible place, and next() must give nothing until
    // a frame's trailer is complete.
    for (std::uint8_t b : stream) {
        d.feed(&b, 1);
        while (auto f = d.next()) got.push_back(*f);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].window, 5u);
    EXPECT_EQ(got[0].text, "Iconify -1");
    EXPECT_EQ(got[1].text, "");
    EXPECT_EQ(got[1].trailer, 1u);
    EXPECT_EQ(d.pending_bytes(), 0u);

    wmwire::FrameDecoder bad;
    // Just the window and length words are fed. A length one above the limit must be refused from
    // these 8 bytes, without waiting for text.
    const BriskWord huge[2] = {0, MAX_FRAME_TEXT + 1};
    bad.feed(reinterpret_cast<const std::uint8_t*>(huge), sizeof huge);
    EXPECT_FALSE(bad.next());
    EXPECT_TRUE(bad.broken());
}

} // namespace

#include "testkit/xvfb.h"

namespace {

TEST(MyXNextEvent, PacketsGoToTheHandlerAndASilentConnectionIsDead) {
    testkit::shared_xvfb();
    Pipe packets, always_readable;
    packets.put(wmwire::EncodePacket(PktNewDesk, std::vector<BriskWord>{6}));
    const auto handled = RunInChild([&] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return Report("no display");
        // My_XNextEvent takes its descriptors from these globals. They are set in the child, so
        // the test program's own copies do not change.
        fd[1] = packets.r;
        x_fd = ConnectionNumber(d);
        fd_width = GetFdWidth();
        XEvent ev;
        Report("RESULT " + std::to_string(My_XNextEvent(d, &ev)));
    });
    // A packet is passed to the handler, which reports its type and first word, and the call then
    // returns 0 rather than an X event.
    EXPECT_EQ(handled.report, "MSG 2 6\nRESULT 0\n");

    // A descriptor standing for the connection that is always readable but never gives events.
    always_readable.put({1});
    const auto dead = RunInChild([&] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return Report("no display");
        // Its write end stays open for the whole loop, so the packet side is neither readable nor
        // at end of file and the wake-ups come from x_fd alone.
        Pipe quiet;
        fd[1] = quiet.r;
        x_fd = always_readable.r;
        fd_width = GetFdWidth();
        XEvent ev;
        // The limit of 200 ends the child if the silent connection is never given up.
        for (int calls = 1; calls <= 200; ++calls) {
            My_XNextEvent(d, &ev);
            Report("CALL " + std::to_string(calls));
        }
    });
    EXPECT_EQ(dead.exit_code, 42);
    // The 101st wake-up without an event ends the module.
    EXPECT_NE(dead.report.find("CALL 100\nDEAD 0\n"), std::string::npos) << dead.report;
}

} // namespace

namespace {

TEST(Escapes, RoundTripAndBadSequences) {
    const std::string text = std::string("a\nb\\c\td\x01") + '\x7f';
    // Newline and tab get letter escapes, a backslash is doubled, and other control characters
    // become x with two hex digits.
    EXPECT_EQ(wmwire::EscapeText(text), "a\\nb\\\\c\\td\\x01\\x7f");
    EXPECT_EQ(wmwire::UnescapeText(wmwire::EscapeText(text)), text);
    // An x without two hex digits after it loses its backslash and keeps the rest, and a lone
    // backslash at the end stays.
    EXPECT_EQ(wmwire::UnescapeText("\\xZZ \\x4 trailing\\"), "xZZ x4 trailing\\");
}

} // namespace
