// wmhost's side of the pipes, checked with a module that speaks the protocol by hand.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "testkit/process.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"

using namespace std::chrono_literals;

namespace {

// Runs a wmhost with the wmprobe module and compares the text frames the probe sends back with
// what the host should have put in its pipes. Most tests go through wmhost::Host, whose calls
// inject packets, make scripting requests and wait for frames matching a pattern; the usage tests
// also run the wmhost program directly. In the probe's PKT lines the numbers are hexadecimal: the
// start word, the type, the length in words including a four-word header, then the body after the
// bar.
std::string Probe() { return std::string(TEST_BUILD_DIR) + "/wmprobe"; }

// Leaves the display out, so these tests need no X server.
wmhost::Options NoX(const std::string& config = {}) {
    wmhost::Options o;
    o.x = false;
    o.config_text = config;
    return o;
}

TEST(ModuleStart, ArgumentsAndOnlyThePipeDescriptors) {
    wmhost::Host host(Probe(), {"argv", "extra arg"}, NoX("*X 1\n"));
    ASSERT_TRUE(host.ok()) << host.log();
    auto a1 = host.expect("ARG 1 *", 5s);
    auto a2 = host.expect("ARG 2 *", 5s);
    // Both are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(a1 && a2) << host.log();
    EXPECT_TRUE(host.expect("ARG 0 " + Probe(), 1s));
    EXPECT_TRUE(host.expect("ARG 3 " + host.config_path(), 1s));
    EXPECT_TRUE(host.expect("ARG 4 0", 1s));
    EXPECT_TRUE(host.expect("ARG 5 0", 1s));
    EXPECT_TRUE(host.expect("ARG 6 argv", 1s));
    // The space has to survive: this is one argument, not two.
    EXPECT_TRUE(host.expect("ARG 7 extra arg", 1s));
    // Cuts off the six characters of "ARG 1 " or "ARG 2 ", leaving the numbers of the module's
    // write and read descriptors.
    const std::string w = a1->text.substr(6), r = a2->text.substr(6);
    auto fds = host.expect("FDS *", 2s);
    ASSERT_TRUE(fds);
    std::istringstream in(fds->text.substr(4));
    std::vector<std::string> open;
    for (std::string f; in >> f;) open.push_back(f);
    // Both lists are sorted as text, so the order in which the probe lists its descriptors does
    // not matter. The comparison is exact, so one descriptor leaked from the host makes it fail.
    std::sort(open.begin(), open.end());
    std::vector<std::string> want = {"0", "1", "2", w, r};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(open, want);
}

TEST(Frames, DecodedWhenWrittenInPiecesAndEmpty) {
    wmhost::Host host(Probe(), {"pieces"}, NoX());
    ASSERT_TRUE(host.ok()) << host.log();
    auto f = host.expect("Hello pieces", 5s);
    ASSERT_TRUE(f) << host.log();
    EXPECT_EQ(f->window, 7u);
    EXPECT_EQ(f->text, "Hello pieces");
    // A frame without text still has to arrive as a frame of its own, with its window number, and
    // must not count as a performed command.
    auto empty = host.expect("", 5s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->window, 9u);
    EXPECT_FALSE(empty->performed);
}

TEST(Packets, EncodedExactlyAndFilteredByTheMask) {
    wmhost::Host host(Probe(), {"dump"}, NoX());
    ASSERT_TRUE(host.ok()) << host.log();
    // Before any SET_MASK every type goes out.
    EXPECT_EQ(host.inject(PktNewDesk, {5}), 1);
    EXPECT_TRUE(host.expect("PKT ffffffff 2 5 | 5", 5s)) << host.log();
    EXPECT_EQ(host.inject(PktWindowName, {0x10, 0x11, 3}, std::string("abc")), 1);
    // Words have four bytes with the lowest first, so "abc" and its NUL fill one word, 636261. The
    // length is 4 + 3 + 1 = 8.
    EXPECT_TRUE(host.expect("PKT ffffffff 400 8 | 10 11 3 636261 \"abc\"", 5s));
    // A text of exactly one word still gets its terminator in a word of its own.
    host.inject(PktIconName, {1, 2, 3}, std::string("abcd"));
    // Four letters and the NUL need five bytes, so two words: 4 + 3 + 2 = 9.
    EXPECT_TRUE(host.expect("PKT ffffffff 800 9 | 1 2 3 64636261 0 \"abcd\"", 5s));
    host.inject(PktEndWindowList, {});
    EXPECT_TRUE(host.expect("PKT ffffffff 4000 4 |", 5s));

    // as=0 makes the request on behalf of module 0. Mask 2 is the type of NewDesk, so NewPage, of
    // type 1, is now held back and inject reports 0.
    EXPECT_EQ(host.request("command as=0 SET_MASK 2"), "ok performed");
    EXPECT_EQ(host.mask(), 2u);
    EXPECT_EQ(host.inject(PktNewPage, {1, 2, 3, 4, 5}), 0);
    EXPECT_EQ(host.inject(PktNewDesk, {6}), 1);
    EXPECT_TRUE(host.expect("PKT ffffffff 2 5 | 6", 5s));
    // The NewDesk packet injected afterwards has already arrived, so a NewPage that slipped
    // through would be here or close behind.
    EXPECT_TRUE(host.expect_none("PKT ffffffff 1 *", 200ms));
    // The last argument sends the packet in spite of the mask.
    EXPECT_EQ(host.inject(PktNewPage, {1, 2, 3, 4, 5}, std::nullopt, -1, true), 1);
    EXPECT_TRUE(host.expect("PKT ffffffff 1 9 | 1 2 3 4 5", 5s));
}

TEST(ConfigInfo, FileLinesThenTheGlobalsItLacks) {
    // Covers a line with leading spaces, a global that the file sets itself and a last line
    // without a newline.
    wmhost::Options o = NoX("*Probe one\n  *Probe two\nPixmapPath /p\nlast without newline");
    o.wmhost_args = {"--icon-path", "/icons", "--click-time", "250"};
    wmhost::Host host(Probe(), {"dump"}, o);
    ASSERT_TRUE(host.ok()) << host.log();
    ASSERT_EQ(host.request("command as=0 Send_ConfigInfo"), "ok performed");
    const std::string line = "PKT ffffffff 40000 * | 0 0 0 *";
    // Seven lines are due: the four from the file, then the three globals it lacks. The probe
    // shows a newline as ~, so the last file line has to gain one, and the leading spaces have to
    // be kept.
    for (const char* text : {"*Probe one~", "  *Probe two~", "PixmapPath /p~",
                             "last without newline~", "IconPath /icons~",
                             "ClickTime 250~", "ColorLimit 0~"})
        EXPECT_TRUE(host.expect(line + " \"" + text + "\"", 5s)) << text << host.log();
    EXPECT_TRUE(host.expect("PKT ffffffff 80000 4 |", 5s));
    // Frames matched above are used up, so a second PixmapPath line would be left over and fail
    // this.
    EXPECT_TRUE(host.expect_none("PKT ffffffff 40000 *", 100ms));
}

TEST(WindowList, WithoutADisplayStillFramedAndEnded) {
    wmhost::Host host(Probe(), {"dump"}, NoX("DeskTopSize 2x4\nDefaultIcon def.xpm\n"));
    ASSERT_TRUE(host.ok()) << host.log();
    ASSERT_TRUE(host.command("Desk 0 3"));
    // Takes the packet caused by the Desk command out of the way, so that the NewDesk matched
    // below is the one from the window list.
    ASSERT_TRUE(host.expect("PKT ffffffff 2 5 | 3", 5s));
    ASSERT_EQ(host.request("command as=0 Send_WindowList"), "ok performed");
    // The screen size without a display is 1024x768.
    auto page = host.expect("PKT ffffffff 1 9 | 0 0 3 400 900", 5s);
    auto desk = host.expect("PKT ffffffff 2 5 | 3", 5s);
    auto icon = host.expect("PKT ffffffff 200000 * \"def.xpm\"", 5s);
    auto focus = host.expect("PKT ffffffff 40 9 | 0 0 0 *", 5s);
    auto end = host.expect("PKT ffffffff 4000 4 |", 5s);
    ASSERT_TRUE(page && desk && icon && focus && end) << host.log();
    // expect finds frames by pattern, so the order in which they were sent is checked separately
    // by sequence number.
    EXPECT_LT(page->seq, desk->seq);
    EXPECT_LT(desk->seq, icon->seq);
    EXPECT_LT(icon->seq, focus->seq);
    EXPECT_LT(focus->seq, end->seq);
}

TEST(Pipes, BothSidesWritingIntoFullPipesDoNotDeadlock) {
    wmhost::Host host(Probe(), {"jam", "20000", "20000"}, NoX());
    ASSERT_TRUE(host.ok()) << host.log();
    // Each NewDesk packet has five words of four bytes, so 20000 of them make 400000 bytes, far
    // more than the usual 64 KiB of a Linux pipe. If either side stopped reading while its own
    // write was blocked, the two would wait for each other.
    ASSERT_EQ(host.request("flood 0 20000 NewDesk 1"), "ok");
    EXPECT_TRUE(host.expect("READ 20000", 30s)) << host.request("counts 0") << host.log();
    // The probe's frames count from 0, so 19999 is the last of 20000.
    EXPECT_TRUE(host.expect("JAM 19999", 1s));
}

TEST(Pipes, AModuleEndingIsSeenAndItsExitReported) {
    wmhost::Host host(Probe(), {"argv"}, NoX());
    ASSERT_TRUE(host.ok()) << host.log();
    // Waits for the probe's report, so that it is closed after its work and not during startup.
    ASSERT_TRUE(host.expect("FDS *", 5s));
    host.close_module();
    EXPECT_EQ(host.module_exit(5s), 0);
    // A module that cannot be started is refused, not left half-made.
    EXPECT_EQ(host.start_module("/nonexistent/module"), -1);
}

TEST(Usage, HelpBadOptionsAndBadRequests) {
    const auto help = testkit::run({testkit::bin_path("wmhost"), "--help"}, 10s);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: wmhost"), std::string::npos);
    const auto bad = testkit::run({testkit::bin_path("wmhost"), "--frobnicate"}, 10s);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("unknown option --frobnicate"), std::string::npos);
    // Reads as 0 columns and 3 rows, which the range check refuses.
    EXPECT_EQ(testkit::run({testkit::bin_path("wmhost"), "--desks", "0x3"}, 10s).exit_code, 2);
    EXPECT_EQ(testkit::run({testkit::bin_path("wmhost"), "--no-x", "/no/such/module"}, 10s).exit_code, 1);

    // No module is started, so requests that name one, or need one to reach, have nothing to find.
    wmhost::Host host("", {}, NoX());
    ASSERT_TRUE(host.ok()) << host.log();
    // Only its owner may talk to the host: it runs whatever Exec it is given.
    struct stat st {};
    const std::string dir = host.config_path().substr(0, host.config_path().rfind('/'));
    ASSERT_EQ(stat((dir + "/control").c_str(), &st), 0);
    // None of the group and other permission bits may be set on the control socket, which lies
    // beside the configuration file.
    EXPECT_EQ(st.st_mode & 077, 0u);
    for (const char* request : {"frobnicate", "packet", "packet NoSuchType 1", "packet NewDesk x",
                                "expect soon *", "mask 3", "start", "flood 0 1 NewDesk",
                                "command as=4 Raise", "record maybe"})
        EXPECT_EQ(host.request(request).rfind("error", 0), 0u) << request;
    EXPECT_EQ(host.request("packet NewDesk 1"), "ok 0");   // no module to reach
    EXPECT_EQ(host.request("expect 50 anything"), "timeout");
    // Commands that are malformed are recorded, not performed.
    for (const char* command : {"Desk", "GotoPage 1", "Scroll a b", "DeskTopSize 0x0", "Exec",
                                "Module", "SET_MASK x", "Iconify"})
        EXPECT_FALSE(host.command(command)) << command;
    EXPECT_TRUE(host.command("DeskTopSize 4x1"));
    // Four columns leave three pages to scroll across, and a single row leaves none to scroll
    // down.
    EXPECT_EQ(host.state().vx_max, 3 * 1024);
    EXPECT_EQ(host.state().vy_max, 0);
}

// The reply forms the README gives: one line starting with ok, error or timeout, or, for the
// list requests, their lines and then a line holding only ".".
TEST(Usage, RepliesTakeTheFormsTheReadmeGives) {
    testkit::ChildOptions options;
    options.pipe_stdin = true;
    // The "--" ends wmhost's own options, so what follows is the module and its argument.
    testkit::Child host({testkit::bin_path("wmhost"), "--no-x", "--stdin", "--", Probe(), "argv"},
                        options);
    ASSERT_TRUE(host.started());
    // Replies come back in the order of the requests, so this one table both writes the input and
    // guides the reading of the output.
    struct Request {
        const char* line;
        bool list;
        bool some; // a list that cannot be empty here
    } requests[] = {
        {"expect 10000 FDS*", false, false},
        {"help", true, true},
        {"frames", true, true},
        {"windows", true, false},
        {"modules", true, true},
        {"state", false, false},
        {"mask 0", false, false},
        {"counts 0", false, false},
        {"clear", false, false},
        {"frames since=999999", true, false},
        {"frobnicate", false, false},
        {"expect 10 nothing", false, false},
        {"quit", false, false},
    };
    std::string input;
    for (const auto& r : requests)
        input += std::string(r.line) + "\n";
    ASSERT_TRUE(host.write_stdin(input));
    ASSERT_EQ(host.wait_exit(20s), 0) << host.stderr_text();
    std::istringstream out(host.stdout_text());
    std::string line;
    for (const auto& r : requests) {
        SCOPED_TRACE(r.line);
        if (!r.list) {
            ASSERT_TRUE(std::getline(out, line));
            EXPECT_TRUE(line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0 ||
                        line.rfind("timeout", 0) == 0)
                << line;
            continue;
        }
        int entries = 0;
        // Entries run up to the line with the single dot. A blank entry fails, and an empty list
        // is accepted unless the table says otherwise.
        while (std::getline(out, line) && line != ".") {
            EXPECT_FALSE(line.empty());
            ++entries;
        }
        EXPECT_EQ(line, ".");
        if (r.some) {
            EXPECT_GT(entries, 0);
        }
    }
    // Anything left over would mean that some request was answered twice or in a longer form than
    // the table allows.
    EXPECT_FALSE(std::getline(out, line)) << "more than the replies: " << line;
}

} // namespace
