// Marigold end to end: under wmhost, and on bare pipes where a test needs to know every packet
// the editor gets. The dialog is driven with real X events on its widget windows.
#include <gtest/gtest.h>

#include <algorithm>
// gtest before the X headers: Xlib's None macro breaks gtest's templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"
#include "wmlib/wire.h"

using namespace std::chrono_literals;

namespace {

// Runs the Marigold program as a child process and checks the frames it sends, the pixels it
// shows, the file it writes and its exit status. A test starts it under wmhost::Host or through
// DirectModule, finds the window by this title, and drives it through Dialog, which sends X events
// to widgets found by position. Packets and X events reach the editor by separate routes, so tests
// wait for packets to be used before they click. Each test leaves its editor ended, since the next
// one looks for a window with the same title on the same X server.
const char* kTitle = "Marigold Brisk Configuration Editor";

// Marigold on two pipes of the test's own: every packet it sees is one the test sent.
class DirectModule {
  public:
    // Forks and executes the editor with one pipe each way. If a pipe cannot be made, pid_ and
    // both descriptors stay at -1 and the destructor has nothing to do.
    explicit DirectModule(const std::vector<std::string>& extra = {},
                          const std::map<std::string, std::string>& env = {},
                          const std::string& stderr_path = {}) {
        int to_module[2], from_module[2];
        if (pipe(to_module) != 0 || pipe(from_module) != 0) return;
        const std::string display = testkit::shared_xvfb().display_name();
        pid_ = fork();
        if (pid_ == 0) {
            // A copy of the write end kept here would stop the editor from ever seeing its input
            // end.
            close(to_module[1]);
            close(from_module[0]);
            setenv("DISPLAY", display.c_str(), 1);
            // Applied after DISPLAY, so an entry for DISPLAY in env would win.
            for (const auto& [k, v] : env)
                setenv(k.c_str(), v.c_str(), 1);
            if (!stderr_path.empty()) {
                const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err >= 0) dup2(err, 2);
            }
            const std::string path = testkit::bin_path("Marigold");
            // The editor gets the descriptor it writes to first, then the one it reads from. Three
            // fixed arguments follow, which brings the count to the six it insists on; options
            // come after them.
            std::vector<std::string> args = {
                path, std::to_string(from_module[1]), std::to_string(to_module[0]), "none", "0",
                "0"};
            args.insert(args.end(), extra.begin(), extra.end());
            // These pointers lead into the strings of args, so args must be complete before they
            // are taken. execv needs the closing null.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            // Reached when execv fails. _exit keeps the child from running the test program's own
            // exit handlers.
            _exit(127);
        }
        // The parent must drop the child's ends too: with from_module[1] still open here, reading
        // would not report the end of the stream once the editor has gone.
        close(to_module[0]);
        close(from_module[1]);
        to_ = to_module[1];
        from_ = from_module[0];
        // A read can then not block past the deadline that next() keeps with poll.
        fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~DirectModule() {
        close_pipes();
        // A status means the child has already been reaped, and its pid may by now belong to
        // another process. Otherwise it is killed and reaped, so a failed test leaves no editor
        // behind.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    bool send(unsigned long type, const std::vector<BriskWord>& words) {
        const auto packet = wmwire::EncodePacket(type, words);
        const size_t bytes = packet.size() * sizeof(BriskWord);
        // A short write counts as failure, as the editor would then hold part of a packet.
        return write(to_, packet.data(), bytes) == static_cast<ssize_t>(bytes);
    }
    // True once the editor has read every packet sent so far; it has used them before it
    // handles any X event that comes later.
    bool drained(std::chrono::milliseconds deadline) {
        return testkit::poll_until(
            [&] {
                // FIONREAD gives the bytes still unread in the pipe, and Linux answers it on the
                // write end as well.
                int n = -1;
                return ioctl(to_, FIONREAD, &n) == 0 && n == 0;
            },
            deadline, 5ms);
    }
    // The next frame's text within the deadline.
    std::optional<std::string> next(std::chrono::milliseconds deadline) {
        // Fixed once, so a frame that arrives in several pieces does not get a new deadline with
        // each piece.
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            // The decoder is asked before the pipe, because one read may have brought several
            // frames and the rest are still held there.
            if (auto f = decoder_.next()) return f->text;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{from_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the time check above decides
            // whether to give up.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t n = read(from_, buf, sizeof buf);
            // Zero is the end of the stream. Returning at once lets loops over next() finish as
            // soon as the editor has closed its end, without waiting out the deadline.
            if (n <= 0) return std::nullopt;
            decoder_.feed(buf, static_cast<size_t>(n));
        }
    }
    // Frames up to and including the first that equals `last`.
    std::vector<std::string> until(const std::string& last, std::chrono::milliseconds deadline) {
        // If the wanted frame does not come, the frames that did are still returned, so a failed
        // comparison shows them.
        std::vector<std::string> out;
        while (auto f = next(deadline)) {
            out.push_back(*f);
            if (*f == last) break;
        }
        return out;
    }
    // Closing to_ is how a test tells the editor that the window manager has gone. The descriptors
    // become -1, so the destructor can call this again.
    void close_pipes() {
        if (to_ >= 0) close(to_);
        if (from_ >= 0) close(from_);
        to_ = from_ = -1;
    }
    std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
        // A child can be reaped once, so the first result is kept for later calls.
        if (status_) return status_;
        int status = 0;
        const bool ended = testkit::poll_until(
            [&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, deadline, 5ms);
        if (!ended) return std::nullopt;
        // Death by a signal becomes a negative number: SIGKILL gives -9, which no exit status can
        // equal.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    wmwire::FrameDecoder decoder_;
    // Empty until wait_exit has reaped the child.
    std::optional<int> status_;
};

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

// For a child window, x and y are relative to its parent, which is what lets Dialog look widgets
// up by their place.
Geometry GeometryOf(Display* d, Window w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
    return {x, y, int(width), int(height)};
}

// The dialog's windows, found by where they sit.
class Dialog {
  public:
    Dialog(Display* d, Window top) : d_(d), top_(top) {}
    Window top() const { return top_; }
    // Looks at direct children only and needs an exact match of the top left corner. Gives 0 when
    // nothing sits there. XQueryTree lists windows from bottom to top, so the uppermost wins if
    // two share a corner.
    Window at(int x, int y) const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(d_, top_, &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; ++i) {
                const Geometry g = GeometryOf(d_, children[i]);
                if (g.x == x && g.y == y) found = children[i];
            }
            if (children) XFree(children);
        }
        return found;
    }
    // Button 1, five pixels in from the widget's corner.
    void click(int x, int y) const { testkit::send_button(d_, at(x, y), 5, 5, 1); }
    // Keys go straight to the desk size input at (50, 144), whatever has the focus.
    void key(KeySym sym, unsigned state = 0) const {
        testkit::send_key(d_, at(50, 144), sym, state);
    }
    void type(const std::string& text) const {
        // For the plain ASCII used here, a keysym has the same value as the character.
        for (char c : text)
            key(static_cast<KeySym>(c));
    }
    // These positions repeat the dialog's layout exactly. A widget moved by even one pixel has to
    // be moved here too, or at() finds no window.
    void test() const { click(30, 370); }
    void commit() const { click(120, 370); }
    void abort() const { click(210, 370); }
    void click_focus() const { click(15, 32); }
    void follows_mouse() const { click(105, 32); }
    void trails_mouse() const { click(195, 32); }
    void follows_focus() const { click(50, 88); }
    void colormap_follows_mouse() const { click(150, 88); }
    void edge_scroll() const { click(110, 144); }
    void no_edge_scroll() const { click(190, 144); }
    // Waits until the four selectors (default fore and back, highlight fore and back) show
    // these colours.
    bool shows(uint32_t fore, uint32_t back, uint32_t hilight_fore, uint32_t hilight_back) const {
        return testkit::poll_until(
            [&] {
                // The foreground selectors sit in the right column at x 155 and the backgrounds in
                // the left at x 5.
                return swatch(155, 196) == fore && swatch(5, 196) == back &&
                       swatch(155, 298) == hilight_fore && swatch(5, 298) == hilight_back;
            },
            5s, 20ms);
    }
    // The swatch of a colour selector at (x, y) in the dialog.
    uint32_t swatch(int x, int y) const {
        Window selector = at(x, y);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        // Returned when no swatch can be read. It lies above 0xffffff, so it equals no 24-bit
        // colour a test expects.
        uint32_t pixel = 0xdeadbeef;
        if (XQueryTree(d_, selector, &root, &parent, &children, &n)) {
            // A selector has several parts, and the one at x 80 shows the colour. One pixel at
            // (25, 25) inside it is enough.
            for (unsigned i = 0; i < n; ++i)
                if (GeometryOf(d_, children[i]).x == 80) {
                    XSync(d_, False);
                    auto image = testkit::grab(d_, children[i], 25, 25, 1, 1);
                    if (!image.empty()) pixel = image.at(0, 0);
                }
            if (children) XFree(children);
        }
        return pixel;
    }

  private:
    Display* d_;
    Window top_;
};

// Googletest builds a new fixture for each test, so each has its own X connection while the server
// is shared.
class Marigold : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testkit::shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        x_ = std::make_unique<testkit::XConnection>(0);
        ASSERT_NE(x_->get(), nullptr);
    }
    Display* x() { return x_->get(); }
    // The deadline is used twice, once to find the window and once for it to become viewable, so a
    // failure can take twice as long.
    std::optional<Dialog> dialog(std::chrono::milliseconds deadline = 5s) {
        auto w = testkit::wait_for_window(x(), kTitle, deadline);
        if (!w) return std::nullopt;
        // Mapped and drawn: its widgets are there to be clicked.
        if (!testkit::poll_until([&] { return testkit::is_viewable(x(), *w); }, deadline))
            return std::nullopt;
        return Dialog(x(), *w);
    }
    std::unique_ptr<testkit::XConnection> x_;
};

// The program's own name counts, so these four arguments make five.
TEST_F(Marigold, FewerThanSixArgumentsGiveTheVersionMessage) {
    const auto r = testkit::run({testkit::bin_path("Marigold"), "1", "2", "3", "4"}, 5s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Marigold Version 2.2.4 should only be executed by brisk!\n");
}

TEST_F(Marigold, AsksForTheWindowListAndNothingElse) {
    wmhost::Host host(testkit::bin_path("Marigold"));
    ASSERT_TRUE(host.ok()) << host.log();
    ASSERT_TRUE(host.expect("Send_WindowList", 5s)) << host.log();
    auto d = dialog();
    ASSERT_TRUE(d) << host.log();
    // The dialog is already up, so the editor has had its chance to send anything else at startup.
    EXPECT_TRUE(host.expect_none("*", 300ms));
    for (const auto& f : host.frames())
        EXPECT_EQ(f.text, "Send_WindowList") << f.text;

    char* icon = nullptr;
    // Xlib allocates the name, and the caller has to free it.
    ASSERT_TRUE(XGetIconName(x(), d->top(), &icon));
    EXPECT_STREQ(icon, "Marigold");
    XFree(icon);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x(), d->top(), &hints, &supplied));
    EXPECT_EQ(hints.max_width, 500);
    EXPECT_EQ(hints.win_gravity, CenterGravity);
    // The position hint works out at 540.
    EXPECT_EQ(hints.x, (1280 - 200) / 2);
    const Geometry g = GeometryOf(x(), d->top());
    EXPECT_EQ(g.w, 300);
    EXPECT_EQ(g.h, 400);
    EXPECT_NE(d->at(50, 144), 0u) << "no desk size input";
    EXPECT_EQ(GeometryOf(x(), d->at(155, 298)).w, 140);
}

TEST_F(Marigold, PacketsFillColoursFocusAndDeskSize) {
    wmhost::Options options;
    options.config_text = "Style \"*\" SloppyFocus\n";
    // In order: red and blue for default text and background, then green and yellow for the
    // highlight. Each has a distinct value, so a mix-up between selectors shows.
    options.wmhost_args = {"--colors", "#ff0000,#0000ff,#00ff00,#ffff00", "--desks", "4x2"};
    wmhost::Host host(testkit::bin_path("Marigold"), {}, options);
    ASSERT_TRUE(host.ok()) << host.log();
    auto d = dialog();
    ASSERT_TRUE(d) << host.log();
    // What wmhost itself would report about the dialog, should its own packet come first.
    std::vector<BriskWord> body(CONFIGURE_BODY_WORDS, 0);
    // Words 0 and 1 carry the dialog's own window, word 8 the style flags, and words 22 and 23 the
    // text and background pixels.
    body[0] = body[1] = static_cast<BriskWord>(d->top());
    body[8] = FlagNoIcon | FlagSloppyFocus;
    body[22] = 0xff0000;
    body[23] = 0x0000ff;
    ASSERT_EQ(host.inject(PktConfigureWindow, body), 1);
    // The editor handles X events before packets: let the packets show first.
    ASSERT_TRUE(d->shows(0xff0000, 0x0000ff, 0x00ff00, 0xffff00)) << host.log();
    // Drops the startup frames, so what follows comes from the trial.
    host.clear();
    d->test();
    // Recapture is the last command of a trial, so once it is here the others are too.
    ASSERT_TRUE(host.expect("Recapture", 5s)) << host.log();
    std::vector<std::string> texts;
    for (const auto& f : host.frames())
        texts.push_back(f.text);
    const std::vector<std::string> expected = {
        "Style \"*\" SloppyFocus\n",
        "DeskTopSize 4x2\n",
        "Style \"*\" ForeColor #ffff00000000",
        "Style \"*\" BackColor #00000000ffff",
        "HilightColor #0000ffff0000 #ffffffff0000",
        "Recapture",
    };
    // Compares the last six frames. The min keeps the start from falling before the beginning when
    // fewer came, and the comparison then fails in the ordinary way.
    EXPECT_EQ(std::vector<std::string>(texts.end() - std::min(texts.size(), expected.size()),
                                       texts.end()),
              expected);
    // Optional: with this variable set, a picture of the filled dialog is saved at the path it
    // gives.
    if (const char* demo = std::getenv("MARIGOLD_SHOT")) {
        XSync(x(), False);
        testkit::save_png(testkit::grab(x(), d->top()), demo);
    }
}

// Under the window manager alone, with no packet of the test's and no move of the dialog: the
// manager's first configure of the new dialog window fills its colours and focus buttons.
TEST_F(Marigold, TheFirstConfigureOfTheNewDialogFillsItWithoutAMove) {
    wmhost::Options options;
    options.config_text = "Style \"*\" ClickToFocus\n";
    options.wmhost_args = {"--colors", "#ff0000,#0000ff,#00ff00,#ffff00"};
    wmhost::Host host(testkit::bin_path("Marigold"), {}, options);
    ASSERT_TRUE(host.ok()) << host.log();
    auto d = dialog();
    ASSERT_TRUE(d) << host.log();
    ASSERT_TRUE(d->shows(0xff0000, 0x0000ff, 0x00ff00, 0xffff00)) << host.log();
    host.clear();
    d->test();
    ASSERT_TRUE(host.expect("Recapture", 5s)) << host.log();
    // The star is escaped because expect takes patterns, in which a bare star matches anything.
    EXPECT_TRUE(host.expect("Style \"\\*\" ClickToFocus", 2s)) << host.log();
    EXPECT_TRUE(host.expect("Style \"\\*\" ForeColor #ffff00000000", 2s)) << host.log();
}

// Test frames for a sequence of clicks and keys, on bare pipes so that no packet fills anything.
// Abort ends each run, so every frame the trials sent has arrived when the pipe closes.
struct TrialCase {
    const char* name;
    // Runs on a fresh editor, so a case starts with every setting unset.
    std::function<void(const Dialog&)> act;
    std::vector<std::string> sent;
};

TEST_F(Marigold, TestFrames) {
    const TrialCase cases[] = {
        {"nothing changed", [](const Dialog& d) { d.test(); }, {}},
        {"trails mouse alone",
         [](const Dialog& d) { d.trails_mouse(), d.test(); },
         {"Style \"*\" SloppyFocus\n"}},
        {"click",
         [](const Dialog& d) { d.click_focus(), d.test(); },
         {"Style \"*\" ClickToFocus\n", "Recapture"}},
        {"follows mouse",
         [](const Dialog& d) { d.follows_mouse(), d.test(); },
         {"Style \"*\" MouseFocus\n", "Recapture"}},
        {"click then trails mouse",
         [](const Dialog& d) { d.click_focus(), d.trails_mouse(), d.test(); },
         {"Style \"*\" SloppyFocus\n"}},
        {"pressed again: unset",
         [](const Dialog& d) { d.follows_mouse(), d.follows_mouse(), d.test(); },
         {}},
        {"colormap and edge",
         [](const Dialog& d) {
             // The second colormap choice replaces the first, so a single ColormapFocus frame is
             // expected.
             d.colormap_follows_mouse(), d.follows_focus(), d.edge_scroll(), d.test();
         },
         {"ColormapFocus FollowsFocus", "EdgeScroll 100 100"}},
        {"no edge scroll",
         [](const Dialog& d) { d.no_edge_scroll(), d.test(); },
         {"EdgeScroll 0 0"}},
        {"desk size", [](const Dialog& d) { d.type("3x3"), d.test(); }, {"DeskTopSize 3x3\n"}},
        // A rejected size is emptied: what is typed next stands alone.
        {"two characters",
         [](const Dialog& d) { d.type("33"), d.test(), d.type("2x2"), d.test(); },
         {"DeskTopSize 2x2\n"}},
        {"not numbers",
         [](const Dialog& d) { d.type("axb"), d.test(), d.type("2x2"), d.test(); },
         {"DeskTopSize 2x2\n"}},
        {"repeated",
         [](const Dialog& d) { d.edge_scroll(), d.test(), d.test(); },
         {"EdgeScroll 100 100", "EdgeScroll 100 100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectModule module;
        // Reading the startup request here keeps it out of the frames compared below.
        ASSERT_EQ(module.next(5s), "Send_WindowList");
        auto d = dialog();
        ASSERT_TRUE(d);
        c.act(*d);
        d->abort();
        std::vector<std::string> frames;
        // Ends when the editor exits and the pipe closes, which also catches frames beyond those
        // expected.
        while (auto f = module.next(5s))
            frames.push_back(*f);
        EXPECT_EQ(frames, c.sent);
        // Besides checking the status, this makes sure the editor has gone before the next case
        // looks for the same title.
        EXPECT_EQ(module.wait_exit(2s), 0);
    }
}

TEST_F(Marigold, CommitWritesTheFileAndEnds) {
    testkit::TempDir home("home");
    wmhost::Options options;
    options.wmhost_args = {"--colors", "#ff0000,#0000ff,#00ff00,#ffff00"};
    // HOME points into a temporary directory, so a real configuration is left alone.
    options.env = {{"HOME", home.path()}};
    wmhost::Host host(testkit::bin_path("Marigold"), {}, options);
    ASSERT_TRUE(host.ok()) << host.log();
    auto d = dialog();
    ASSERT_TRUE(d) << host.log();
    std::vector<BriskWord> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = body[1] = static_cast<BriskWord>(d->top());
    body[22] = 0xff0000;
    body[23] = 0x0000ff;
    host.inject(PktConfigureWindow, body);
    // The reported values must be in before the clicks and keys below, so that those are what the
    // commit uses.
    ASSERT_TRUE(d->shows(0xff0000, 0x0000ff, 0x00ff00, 0xffff00)) << host.log();
    // Longer than the text to be written, so old content would be left at the end if the file were
    // not cut first.
    ASSERT_TRUE(testkit::write_file(home.file(".briskrc-config"), std::string(500, 'x')));
    d->click_focus();
    d->follows_focus();
    d->no_edge_scroll();
    // Control-A and Control-K empty the input, in case a desk size was reported already; 2x4 then
    // stands alone.
    d->key(XK_a, ControlMask);
    d->key(XK_k, ControlMask);
    d->type("2x4");
    d->commit();
    EXPECT_EQ(host.module_exit(5s), 0) << host.log();
    // Edge scrolling stands before the colours in the file, while the trial sends it after them.
    EXPECT_EQ(testkit::read_file(home.file(".briskrc-config")),
              "Style \"*\" ClickToFocus\n"
              "ColormapFocus FollowsFocus\n"
              "DeskTopSize 2x4\n"
              "EdgeScroll 0 0\n"
              "Style \"*\" ForeColor #ffff00000000\n"
              "Style \"*\" BackColor #00000000ffff\n"
              "HilightColor #0000ffff0000 #ffffffff0000\n");
    // Commit also tried the settings, edge scrolling after the colours.
    ASSERT_TRUE(host.expect("Recapture", 2s));
    std::vector<std::string> texts;
    for (const auto& f : host.frames())
        texts.push_back(f.text);
    const auto edge = std::find(texts.begin(), texts.end(), "EdgeScroll 0 0");
    const auto hilight = std::find_if(texts.begin(), texts.end(), [](const std::string& s) {
        return s.rfind("HilightColor", 0) == 0;
    });
    ASSERT_NE(edge, texts.end());
    // If no HilightColor frame came, hilight is the end iterator, which is not before edge, so
    // this fails as well.
    EXPECT_LT(hilight, edge);
}

TEST_F(Marigold, CommitThatCannotWriteSaysSoAndFails) {
    testkit::TempDir dir;
    // The home directory named here is not created, so the file inside it cannot be opened.
    DirectModule module({}, {{"HOME", dir.file("missing")}}, dir.file("stderr"));
    ASSERT_EQ(module.next(5s), "Send_WindowList");
    auto d = dialog();
    ASSERT_TRUE(d);
    d->click_focus();
    d->commit();
    // The trial goes out even though the write then fails.
    EXPECT_EQ(module.next(5s), "Style \"*\" ClickToFocus\n");
    EXPECT_EQ(module.wait_exit(5s), 1);
    // Stops before the system's error text, whose wording is not fixed.
    EXPECT_NE(testkit::read_file(dir.file("stderr"))
                  .find("Marigold: cannot write " + dir.file("missing") + "/.briskrc-config: "),
              std::string::npos)
        << testkit::read_file(dir.file("stderr"));
}

struct EndingCase {
    const char* name;
    // Takes the display as well, because a close request is sent through it directly.
    std::function<void(const Dialog&, Display*)> act;
};

TEST_F(Marigold, AbortCtrlDAndCloseRequestsEndWithStatusZero) {
    const EndingCase cases[] = {
        {"abort", [](const Dialog& d, Display*) { d.abort(); }},
        {"ctrl-d in the empty size", [](const Dialog& d, Display*) { d.key(XK_d, ControlMask); }},
        {"close request on a button",
         [](const Dialog& d, Display* x) { testkit::send_delete_window(x, d.at(120, 370)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectModule module;
        ASSERT_EQ(module.next(5s), "Send_WindowList");
        auto d = dialog();
        ASSERT_TRUE(d);
        c.act(*d, x());
        EXPECT_EQ(module.wait_exit(5s), 0);
        // The pipe can still be read after the exit, so a frame sent late would be found here.
        EXPECT_FALSE(module.next(100ms)) << "sent something on the way out";
    }
}

TEST_F(Marigold, CtrlDInAFilledSizeDeletesInstead) {
    DirectModule module;
    ASSERT_EQ(module.next(5s), "Send_WindowList");
    auto d = dialog();
    ASSERT_TRUE(d);
    d->type("3x34");
    // Control-B steps back over the last 4, and Control-D then deletes it: 3x34 becomes 3x3.
    d->key(XK_b, ControlMask);
    d->key(XK_d, ControlMask);
    d->test();
    EXPECT_EQ(module.next(5s), "DeskTopSize 3x3\n");
    // A trial leaves the editor running, so the closed pipe is what ends it.
    module.close_pipes();
    EXPECT_EQ(module.wait_exit(2s), 0);
}

TEST_F(Marigold, DeadPipeEndsWithinASecond) {
    wmhost::Host host(testkit::bin_path("Marigold"));
    ASSERT_TRUE(host.ok()) << host.log();
    ASSERT_TRUE(dialog()) << host.log();
    host.close_module();
    // One second is the limit under test, counted from the moment the pipe is closed.
    EXPECT_EQ(host.module_exit(1s), 0) << host.log();
}

// A bevel width past any widget is lowered with a message: the dialog draws and the editor
// goes on answering, where drawing two thousand million bevel lines would never end.
TEST_F(Marigold, HugeBevelWidthIsLoweredAndTheDialogStillWorks) {
    wmhost::Host host(testkit::bin_path("Marigold"), {"-bw", "2000000000"});
    ASSERT_TRUE(host.ok()) << host.log();
    ASSERT_TRUE(dialog()) << host.log();
    // The message travels through the host's log, so it may show up after the dialog does.
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            return host.log().find("bevelwidth 2000000000 is out of range, using 255") !=
                   std::string::npos;
        },
        5s))
        << host.log();
    host.close_module();
    EXPECT_EQ(host.module_exit(5s), 0) << host.log();
}

TEST_F(Marigold, IdleUsesNoCpu) {
    DirectModule module;
    ASSERT_EQ(module.next(5s), "Send_WindowList");
    ASSERT_TRUE(dialog());
    const long before = testkit::cpu_ticks(module.pid());
    // A negative count would mean the reading failed, and the difference below would say nothing.
    ASSERT_GE(before, 0);
    // Measured over a period with neither packets nor X events for it.
    const auto start = std::chrono::steady_clock::now();
    // Serves as a two-second sleep: the condition turns true once the time has passed.
    testkit::poll_until([&] { return std::chrono::steady_clock::now() - start > 2s; }, 3s, 100ms);
    // Leaves room for two clock ticks of stray work, while a busy loop would use far more.
    EXPECT_LE(testkit::cpu_ticks(module.pid()) - before, 2);
    module.close_pipes();
    EXPECT_EQ(module.wait_exit(1s), 0);
}

TEST_F(Marigold, ShortAndStrayPacketsAreDropped) {
    DirectModule module;
    ASSERT_EQ(module.next(5s), "Send_WindowList");
    auto d = dialog();
    ASSERT_TRUE(d);
    module.send(PktConfigureWindow, {static_cast<BriskWord>(d->top())}); // far too short
    // Long enough to be read, but of a type that must not fill the dialog.
    module.send(PktAddWindow, std::vector<BriskWord>(CONFIGURE_BODY_WORDS, 7));
    // The far edge is two screens across and one down. Counting the first page gives 2560 / 1280 +
    // 1 = 3 columns and 1024 / 1024 + 1 = 2 rows, hence 3x2 below. The next packet would give 6x6.
    module.send(PktNewPage, {0, 0, 0, 2 * 1280, 1024});
    module.send(PktNewPage, {0, 0, 0, 5 * 1280, 5 * 1024}); // only the first one counts
    std::vector<BriskWord> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = body[1] = static_cast<BriskWord>(d->top());
    // Pixels no 24-bit screen has: not asked about (the server's error would end the editor),
    // and not taken.
    body[22] = 0xff00ff00;
    body[23] = 0x01000080;
    module.send(PktConfigureWindow, body);
    module.send(PktFocusChange, {0, 0, 0, 0xffffffff, 0x80000000});
    // The first usable pixels: 0x00ff00 gives #0000ffff0000, and 0x80 widens to 8080 in the blue
    // channel.
    body[22] = 0x00ff00;
    body[23] = 0x000080;
    module.send(PktConfigureWindow, body);
    // A second report changes nothing: the colours and the focus are taken once.
    body[8] = FlagClickToFocus;
    body[22] = body[23] = 0x123456;
    module.send(PktConfigureWindow, body);
    module.send(PktConfigureWindow, std::vector<BriskWord>(CONFIGURE_BODY_WORDS, 9)); // not ours
    // Without this wait the click could overtake the packets, as it reaches the editor through the
    // X server.
    ASSERT_TRUE(module.drained(5s));
    d->test();
    d->abort();
    std::vector<std::string> frames;
    while (auto f = module.next(5s))
        frames.push_back(*f);
    // No focus line appears, because the click flag came in a later report than the one that was
    // taken.
    EXPECT_EQ(frames,
              (std::vector<std::string>{"DeskTopSize 3x2\n", "Style \"*\" ForeColor #0000ffff0000",
                                        "Style \"*\" BackColor #000000008080", "Recapture"}));
    module.close_pipes();
    EXPECT_EQ(module.wait_exit(2s), 0);
}

TEST_F(Marigold, OnTheEightBitScreen) {
    // The fixture's connection is for screen 0, so this test opens its own and does not use
    // dialog().
    testkit::XConnection x1(1);
    ASSERT_NE(x1.get(), nullptr);
    DirectModule module({"-display", testkit::shared_xvfb().screen_name(1)});
    ASSERT_EQ(module.next(5s), "Send_WindowList");
    auto w = testkit::wait_for_window(x1, kTitle, 5s);
    ASSERT_TRUE(w);
    ASSERT_TRUE(testkit::poll_until([&] { return testkit::is_viewable(x1, *w); }, 5s));
    Dialog d(x1, *w);
    std::vector<BriskWord> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = body[1] = static_cast<BriskWord>(*w);
    // Pixel values here belong to this screen and need not be RGB. The full white and black
    // expected below show that the editor looked them up.
    body[22] = static_cast<BriskWord>(WhitePixel(x1.get(), 1));
    body[23] = static_cast<BriskWord>(BlackPixel(x1.get(), 1));
    module.send(PktConfigureWindow, body);
    ASSERT_TRUE(module.drained(5s));
    d.test();
    // Stops at Recapture and not at the end of the stream, since the dialog must stay up for its
    // swatches to be read.
    EXPECT_EQ(module.until("Recapture", 5s),
              (std::vector<std::string>{"Style \"*\" ForeColor #ffffffffffff",
                                        "Style \"*\" BackColor #000000000000", "Recapture"}));
    EXPECT_EQ(d.swatch(155, 196), 0xffffffu);
    EXPECT_EQ(d.swatch(5, 196), 0x000000u);
    module.close_pipes();
    EXPECT_EQ(module.wait_exit(2s), 0);
}

} // namespace
