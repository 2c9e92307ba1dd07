// wmhost following real windows on Xvfb and performing the commands modules send.
#include <gtest/gtest.h>
// gtest before the X headers: Xlib's None macro breaks gtest's templates.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"

using namespace std::chrono_literals;

namespace {

// The same binary serves every test here; the word after its path picks the mode, "dump" to echo
// packets or "argv" to report its own arguments.
std::string Probe() { return std::string(TEST_BUILD_DIR) + "/wmprobe"; }

// Lower case, no prefix and no padding, because the probe prints packet words with "%x" and the
// patterns compare text. For example 200 becomes c8.
std::string Hex(unsigned long v) {
    char b[32];
    std::snprintf(b, sizeof b, "%lx", v);
    return b;
}

using App = wmhost::TestApp;

// Each test gets its own X connection and a host running the probe in dump mode. The probe turns a
// packet into a line "PKT ffffffff type length | body words", all in hex. The length counts the
// four header words too, so "10000 7" carries 3 body words and "20 1c" carries 28 - 4 = 24.
class Windows : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the tests may use x_ and host_
    // without checking them.
    void SetUp() override {
        ASSERT_NE(x_.get(), nullptr) << "no X server";
        host_ = std::make_unique<wmhost::Host>(Probe(), std::vector<std::string>{"dump"}, options());
        ASSERT_TRUE(host_->ok()) << host_->log();
    }
    // Called from SetUp, when the object is fully constructed, so an override in a derived fixture
    // takes effect. Calling it from a constructor would pick this version.
    virtual wmhost::Options options() { return {}; }
    // The window's packets start with the window twice.
    std::string Of(const App& a) { return Hex(a.window()) + " " + Hex(a.window()) + " "; }
    bool Viewable(Window w) { return testkit::is_viewable(x_, w); }

    // Declared before host_, so it is destroyed after it and the connection outlives the host.
    testkit::XConnection x_;
    std::unique_ptr<wmhost::Host> host_;
};

TEST_F(Windows, NewWindowIsAnnouncedAndFollowed) {
    App app({"--name", "alpha", "--class", "al,Alpha", "--geometry", "120x80+30+40"});
    ASSERT_TRUE(app.window()) << app.process().stderr_text();
    wmhost::Host& h = *host_;
    const std::string of = Of(app);
    // Added, named, configured as placed, then mapped: in this order.
    std::vector<std::uint64_t> order;
    for (const std::string& pattern :
         {"PKT ffffffff 4 1c | " + of + "* 1e 28 78 50 0 10 0 0 *",
          "PKT ffffffff 400 * | " + of + "* \"alpha\"",
          "PKT ffffffff 800 * | " + of + "* \"alpha\"",
          "PKT ffffffff 1000 * | " + of + "* \"Alpha\"", "PKT ffffffff 2000 * | " + of + "* \"al\"",
          "PKT ffffffff 20 1c | " + of + "* 1e 28 78 50 0 10 0 0 *",
          "PKT ffffffff 10000 7 | " + of + "*"}) {
        // The sequence number of each match is kept, since finding all the packets does not by
        // itself prove the order they came in. In the geometry, 1e 28 78 50 is 30, 40, 120, 80
        // from the command line above.
        const auto f = h.expect(pattern, 5s);
        ASSERT_TRUE(f) << pattern << "\n" << h.log();
        order.push_back(f->seq);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_TRUE(Viewable(app.window()));

    app.ask("name beta");
    EXPECT_TRUE(h.expect("PKT ffffffff 400 * | " + of + "* \"beta\"", 5s));
    app.ask("move 200 210");
    // c8 d2 is 200, 210. The size words 78 50 must stay as they were, because only the position
    // was asked for.
    EXPECT_TRUE(h.expect("PKT ffffffff 20 1c | " + of + "* c8 d2 78 50 *", 5s));
    auto w = h.window(app.window());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->name, "beta");
    EXPECT_EQ(w->x, 200);
    app.ask("withdraw");
    EXPECT_TRUE(h.expect("PKT ffffffff 80 7 | " + of + "*", 5s));
    // Once the removal packet is out, the host must have dropped the window from its own table as
    // well.
    EXPECT_FALSE(h.window(app.window()));
}

TEST_F(Windows, CommandsActOnTheWindow) {
    App app({"--name", "gamma", "--geometry", "100x60+300+200"});
    wmhost::Host& h = *host_;
    const std::string of = Of(app);
    const auto id = app.window();
    // Waiting for the last packet of the start-up sequence keeps the commands below from racing
    // with the mapping of the window.
    ASSERT_TRUE(h.expect("PKT ffffffff 10000 7 | " + of + "*", 5s)) << h.log();

    // Without an argument the command toggles, and this window is not iconic yet. With an argument
    // the sign decides: 1 iconifies, -1 restores.
    EXPECT_TRUE(h.command("Iconify", id));
    EXPECT_TRUE(h.expect("PKT ffffffff 100 b | " + of + "*", 5s));
    // The packet shows what modules are told; the server is asked separately whether the window
    // really went. Polling allows for the delay between the two.
    EXPECT_TRUE(testkit::poll_until([&] { return !Viewable(app.window()); }, 5s));
    EXPECT_TRUE(h.command("Iconify 1", id));   // only iconifies: nothing to do
    EXPECT_TRUE(h.command("Iconify -1", id));
    EXPECT_TRUE(h.expect("PKT ffffffff 200 7 | " + of + "*", 5s));
    EXPECT_TRUE(testkit::poll_until([&] { return Viewable(app.window()); }, 5s));
    // The "Iconify 1" on an already iconic window must not have announced a second iconification.
    EXPECT_TRUE(h.expect_none("PKT ffffffff 100 *", 100ms));

    // The leading blank is deliberate: the host has to skip it before reading the command name.
    EXPECT_TRUE(h.command(" Raise", id));
    EXPECT_TRUE(h.expect("PKT ffffffff 8 7 | " + of + "*", 5s));
    EXPECT_TRUE(h.command("Lower", id));
    EXPECT_TRUE(h.expect("PKT ffffffff 10 7 | " + of + "*", 5s));

    EXPECT_TRUE(h.command("Focus", id));
    EXPECT_TRUE(h.expect("PKT ffffffff 40 9 | " + of + "*", 5s));
    Window focus = 0;
    int revert = 0;
    // The focus packet is the host's own word, so the server is asked too, repeatedly, until the
    // change has taken effect.
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            XGetInputFocus(x_, &focus, &revert);
            return focus == app.window();
        },
        5s));

    // The p suffix makes these pixels: 10 and 20 show up as a and 14, with the size 64 3c (100x60)
    // unchanged. The client must also see the new place in a configure event.
    EXPECT_TRUE(h.command("Move 10p 20p", id));
    EXPECT_TRUE(h.expect("PKT ffffffff 20 1c | " + of + "* a 14 64 3c 0 *", 5s));
    EXPECT_TRUE(app.wait_for("configure 10 20", 5s));
    EXPECT_FALSE(h.command("Move", id));   // interactive: only recorded
    EXPECT_FALSE(h.command("Raise"));      // no window

    // A page to the right shifts the window one screen width to the left.
    const int width = DisplayWidth(x_.get(), 0);
    EXPECT_TRUE(h.command("GotoPage 1 0"));
    EXPECT_TRUE(h.expect("PKT ffffffff 1 9 | " + Hex(width) + " 0 0 *", 5s));
    // The cast keeps the negative position to 32 bits, as the probe prints it. On a screen 1280
    // wide, 10 - 1280 = -1270 becomes fffffb0a; passed on as a 64-bit long it would print sixteen
    // digits and never match.
    EXPECT_TRUE(h.expect("PKT ffffffff 20 1c | " + of + "* " + Hex(static_cast<unsigned>(10 - width)) + " 14 *", 5s));
    // Minus 100 takes back the whole page, so the amount is relative to the screen width and not
    // in pixels.
    EXPECT_TRUE(h.command("Scroll -100 0"));
    EXPECT_TRUE(h.expect("PKT ffffffff 1 9 | 0 0 0 *", 5s));

    // With 0 in front, the second number is the desk itself; the single argument further down is a
    // step from the current one, 1 - 1 = 0.
    EXPECT_TRUE(h.command("Desk 0 1"));
    EXPECT_TRUE(h.expect("PKT ffffffff 2 5 | 1", 5s));
    EXPECT_TRUE(testkit::poll_until([&] { return !Viewable(app.window()); }, 5s));
    EXPECT_TRUE(h.command("Desk -1"));
    EXPECT_TRUE(h.expect("PKT ffffffff 2 5 | 0", 5s));
    EXPECT_TRUE(testkit::poll_until([&] { return Viewable(app.window()); }, 5s));

    EXPECT_TRUE(h.command("MoveToDesk 0 2", id));
    // The word after the size is the desk, now 2. Position and size stay, since only the desk
    // changes.
    EXPECT_TRUE(h.expect("PKT ffffffff 20 1c | " + of + "* a 14 64 3c 2 *", 5s));
    EXPECT_TRUE(h.expect("PKT ffffffff 1 9 | 0 0 0 *", 5s));
    EXPECT_TRUE(h.expect("PKT ffffffff 2 5 | 0", 5s));
    // The view remains on desk 0, so a window sent to desk 2 has to disappear from the screen.
    EXPECT_TRUE(testkit::poll_until([&] { return !Viewable(app.window()); }, 5s));
    EXPECT_EQ(h.window(id)->desk, 2);

    // Anything else is recorded, not performed.
    EXPECT_FALSE(h.command("Popup Start 1 2"));
    bool seen = false;
    for (const auto& f : h.frames()) seen = seen || (f.text == "Popup Start 1 2" && !f.performed);
    EXPECT_TRUE(seen);
}

// Here the client asks for the changes and no module command is involved, yet modules must see the
// same packet types as in the command test.
TEST_F(Windows, RequestsOfTheClientItself) {
    App app({"--name", "client"});
    wmhost::Host& h = *host_;
    const std::string of = Of(app);
    ASSERT_TRUE(h.expect("PKT ffffffff 10000 7 | " + of + "*", 5s)) << h.log();
    app.ask("iconify");   // WM_CHANGE_STATE
    EXPECT_TRUE(h.expect("PKT ffffffff 100 b | " + of + "*", 5s));
    EXPECT_TRUE(testkit::poll_until([&] { return !Viewable(app.window()); }, 5s));
    app.ask("map");       // mapping an iconic window de-iconifies it
    EXPECT_TRUE(h.expect("PKT ffffffff 200 7 | " + of + "*", 5s));
    EXPECT_TRUE(testkit::poll_until([&] { return Viewable(app.window()); }, 5s));
    app.ask("focus");
    EXPECT_TRUE(h.expect("PKT ffffffff 40 9 | " + of + "*", 5s));
    // Read without polling: the host's own record of the focus must already be right when the
    // packet has arrived.
    EXPECT_EQ(h.state().focus, app.window());
    app.ask("icon-name tiny");
    EXPECT_TRUE(h.expect("PKT ffffffff 800 * | " + of + "* \"tiny\"", 5s));
    // The window list describes the window as it is now.
    h.clear();
    // The log has just been emptied, so the matches below can only come from the answer to this
    // request and not from the earlier name and focus packets.
    ASSERT_EQ(h.request("command as=0 Send_WindowList"), "ok performed");
    EXPECT_TRUE(h.expect("PKT ffffffff 800 * | " + of + "* \"tiny\"", 5s));
    EXPECT_TRUE(h.expect("PKT ffffffff 40 9 | " + of + "*", 5s));
    app.ask("quit");
    EXPECT_TRUE(h.expect("PKT ffffffff 80 7 | " + of + "*", 5s));
}

TEST_F(Windows, AWindowReparentedAwayIsDestroyedForTheModules) {
    App app({"--name", "swallowed"});
    ASSERT_TRUE(host_->expect("PKT ffffffff 10000 7 | " + Of(app) + "*", 5s)) << host_->log();
    // The holder is never mapped; it only has to be a parent other than the root.
    const Window holder = XCreateSimpleWindow(x_, DefaultRootWindow(x_.get()), 0, 0, 300, 300, 0, 0, 0);
    XReparentWindow(x_, app.window(), holder, 4, 4);
    // Xlib buffers requests, so without the flush the reparenting might not reach the server while
    // the test waits for its packet.
    XFlush(x_);
    EXPECT_TRUE(host_->expect("PKT ffffffff 80 7 | " + Of(app) + "*", 5s));
    // The window leaves the host's care once, so modules must not hear of its removal a second
    // time.
    EXPECT_TRUE(host_->expect_none("PKT ffffffff 80 *", 200ms));
    // This destroys the client's window too, as it is now a child of the holder.
    XDestroyWindow(x_, holder);
    XSync(x_, False);
}

TEST_F(Windows, ExecModuleAndCloseStartAndEndProcesses) {
    wmhost::Host& h = *host_;
    // The single quotes must survive as grouping, so that the name with its blank reaches the
    // program as one argument.
    EXPECT_TRUE(h.command("Exec " + testkit::bin_path("xtestapp") + " --name 'spawned one'"));
    auto add = h.expect("PKT ffffffff 400 * \"spawned one\"", 5s);
    ASSERT_TRUE(add) << h.log();
    unsigned int w = 0;
    // Skips the length, which varies with the name, and reads the first body word, the window. If
    // nothing matches, w stays 0 and the next line stops the test.
    std::sscanf(add->text.c_str(), "PKT ffffffff 400 %*x | %x", &w);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(h.command("Close", w));
    EXPECT_TRUE(h.expect("PKT ffffffff 80 7 | " + Hex(w) + " *", 5s));

    EXPECT_TRUE(h.command("Module " + Probe() + " argv"));
    // Argument 6 is the first one after the five the host supplies itself. The probe in dump mode
    // writes no ARG lines, so this one comes from the newly started process.
    EXPECT_TRUE(h.expect("ARG 6 argv", 5s, 1)) << h.log();
}

TEST_F(Windows, SizeHintsClampAndIconicStart) {
    wmhost::Host& h = *host_;
    // Zero increments from a client must not stop the host.
    App app({"--name", "hinted", "--geometry", "100x100+0+0", "--resize-inc", "0x0",
             "--min-size", "50x40"});
    ASSERT_TRUE(h.expect("PKT ffffffff 10000 7 | " + Of(app) + "*", 5s)) << h.log();
    app.ask("resize 10 10");
    // 32 28 is 50x40: the requested 10x10 is raised to the minimum size the client set.
    EXPECT_TRUE(h.expect("PKT ffffffff 20 1c | " + Of(app) + "* 0 0 32 28 *", 5s)) << h.log();

    App iconic({"--name", "sleepy", "--iconic"});
    // The flags word is the usual 10 with 10000 added for a window that starts as an icon.
    EXPECT_TRUE(h.expect("PKT ffffffff 4 1c | " + Of(iconic) + "* 0 10010 *", 5s));
    EXPECT_TRUE(h.expect("PKT ffffffff 100 b | " + Of(iconic) + "*", 5s));
    EXPECT_FALSE(Viewable(iconic.window()));
    // The bare command toggles, so on a window that began iconic it must bring it onto the screen
    // for the first time.
    EXPECT_TRUE(h.command("Iconify", iconic.window()));
    EXPECT_TRUE(testkit::poll_until([&] { return Viewable(iconic.window()); }, 5s));
}

// Runs the same set-up with style lines and an image directory, so that tests can check what the
// configuration adds to a window's packets.
class StyledWindows : public Windows {
    wmhost::Options options() override {
        wmhost::Options o;
        // Patterns are tried against the class as well as the name: "stick*" fits the name "sticky
        // note", while "Focus*" fits the class Focusable of a window named clicky.
        o.config_text = "Style \"stick*\" Sticky, WindowListSkip\nStyle \"Focus*\" ClickToFocus\n"
                        "Style \"pictured\" Icon big.xpm, MiniIcon mini.xpm\n"
                        "DefaultIcon default.xpm\n";
        // The host must be able to load mini.xpm from here, because the test asks for its size and
        // its pixmap.
        o.wmhost_args = {"--pixmap-path", TEST_DATA_DIR};
        return o;
    }
};

TEST_F(StyledWindows, IconFilesAndMiniIconsInTheWindowList) {
    App app({"--name", "pictured"});
    ASSERT_TRUE(host_->expect("PKT ffffffff 10000 7 | " + Of(app) + "*", 5s)) << host_->log();
    host_->clear();
    ASSERT_EQ(host_->request("command as=0 Send_WindowList"), "ok performed");
    EXPECT_TRUE(host_->expect("PKT ffffffff 20 1c | " + Of(app) + "*", 5s));
    EXPECT_TRUE(host_->expect("PKT ffffffff 100000 * | " + Of(app) + "* \"big.xpm\"", 5s));
    // width, height, depth, pixmap and mask of the picture wmhost loaded
    auto mini = host_->expect("PKT ffffffff 800000 c | " + Of(app) + "* 4 3 18 *", 5s);
    ASSERT_TRUE(mini) << host_->log();
    unsigned pixmap = 0, mask = 0;
    // The body has 8 words (c is 12, less 4 for the header). Six are skipped: the window twice,
    // one more, then width, height and depth. The last two are the pixmap and the mask.
    std::sscanf(mini->text.c_str(), "PKT ffffffff 800000 c | %*x %*x %*x %*x %*x %*x %x %x", &pixmap, &mask);
    EXPECT_NE(pixmap, 0u);
    EXPECT_NE(mask, 0u);
    Window root;
    int px, py;
    unsigned pw = 0, ph = 0, border, depth;
    // Asking the server over the test's own connection shows that the id names a live pixmap that
    // other clients can use, with the width of 4 the packet gave.
    EXPECT_TRUE(XGetGeometry(x_, pixmap, &root, &px, &py, &pw, &ph, &border, &depth));
    EXPECT_EQ(pw, 4u);
    EXPECT_TRUE(host_->expect("PKT ffffffff 200000 * \"default.xpm\"", 5s));
    // Length 4 is the header alone, so nothing follows the bar.
    EXPECT_TRUE(host_->expect("PKT ffffffff 4000 4 |", 5s));
}

TEST_F(StyledWindows, StyleLinesSetTheFlags) {
    App sticky({"--name", "sticky note"});
    App clicky({"--name", "clicky", "--class", "c,Focusable"});
    // Compared with the plain 10 of an unstyled window, Sticky and WindowListSkip together add c;
    // ClickToFocus below adds 400.
    EXPECT_TRUE(host_->expect("PKT ffffffff 4 1c | " + Of(sticky) + "* 0 1c 0 0 *", 5s)) << host_->log();
    EXPECT_TRUE(host_->expect("PKT ffffffff 4 1c | " + Of(clicky) + "* 0 410 0 0 *", 5s));
    // A sticky window stays on the screen across desks.
    EXPECT_TRUE(host_->command("Desk 0 1"));
    EXPECT_TRUE(host_->expect("PKT ffffffff 2 5 | 1", 5s));
    // Waiting for the ordinary window to vanish proves the desk switch has been carried out.
    // Without this, the check on the sticky one could pass before anything had happened.
    EXPECT_TRUE(testkit::poll_until([&] { return !Viewable(clicky.window()); }, 5s));
    EXPECT_TRUE(Viewable(sticky.window()));
}

// The fixture's host already manages this display, so a second one has to report that and exit
// with 1 rather than hang until the time limit.
TEST_F(Windows, ASecondManagerIsRefused) {
    const auto r = testkit::run({testkit::bin_path("wmhost")}, 10s);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("another window manager is running"), std::string::npos) << r.err;
}

} // namespace
