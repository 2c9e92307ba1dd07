// The real game in a terminal: the screen board on capable terminals, including ones without
// cursor addressing, and the plain board elsewhere; the board shown always matches the game.
#include "e2e.h"

#include <algorithm>

using namespace bgtest;

namespace {

// Terminal descriptions of our own, compiled into a private database.
const char* const kTerminals = R"(bgnocm|relative cursor motion only,
	am, cols#80, lines#24,
	bel=^G, clear=\E[H\E[J, cr=\r, cub1=^H, cud1=\n, cuf1=\E[C, cuu1=\E[A,
	el=\E[K, ed=\E[J, ind=\n,
bgbare|clear screen, up and right only,
	am, cols#80, lines#24,
	bel=^G, clear=\E[H\E[J, cr=\r, cuf1=\E[C, cuu1=\E[A, ind=\n,
bgnoup|no way up,
	cuu1@, use=bgnocm,
)";

// tic reads a file, so the descriptions go to terms.src first and are compiled into the terminfo
// directory beside it. bgnoup takes over bgnocm through use= and cancels cuu1 with the @, which
// has to stand before use= to count. False means that the file could not be written or that tic
// failed.
bool make_terminfo(const testkit::TempDir& dir) {
    const std::string src = dir.file("terms.src");
    if (!testkit::write_file(src, kTerminals)) return false;
    const auto r = testkit::run({"tic", "-o", dir.file("terminfo"), src}, 20s);
    return r.exit_code == 0;
}

bool have_tic() {
    return testkit::run({"sh", "-c", "command -v tic"}, 10s).exit_code == 0;
}

} // namespace

// Computer red opens with entered dice 3 and 1; at white's prompt the board on the screen must
// show what the saved game holds.
TEST(Terminals, BoardMatchesTheGame) {
    if (!have_tic()) GTEST_SKIP() << "tic (ncurses-bin) is not installed";
    // The field screen says which board to expect. The last two cases take a terminal that gets
    // the screen board at 80x24 and shrink one dimension, to 23 lines or to 71 columns, which must
    // bring the plain board.
    struct Case {
        const char* term;
        bool custom, screen;
        int columns = 80, lines = 24;
    } cases[] = {
        {"screen", false, true},          {"vt100", false, true},           {"dumb", false, false},
        {"bgnocm", true, true},           {"bgbare", true, true},           {"bgnoup", true, false},
        {"screen", false, false, 80, 23}, {"screen", false, false, 71, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.columns) + "x" +
                     std::to_string(c.lines));
        testkit::TempDir dir("bg-term");
        ASSERT_TRUE(make_terminfo(dir));
        std::map<std::string, std::string> env = {
            {"TERM", c.term},
            {"HOME", dir.path()},
            {"BG_ROLLPASS_FILE", write_rollpass(dir, "letmein")}};
        if (c.custom) env["TERMINFO"] = dir.file("terminfo");
        testkit::Tmux t(game_command(test_program(), dir.path(), env, "-n -pw"), c.columns,
                        c.lines);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.wait_for_text("'b' to play both:", kWait)) << t.capture();
        t.send_text("p");
        ASSERT_TRUE(t.wait_for_text("Password:", kWait)) << t.capture();
        t.send_text("letmein");
        t.send_keys("Enter");
        // The side prompt is already on the screen from before the password, so waiting for its
        // text would succeed at once. The search starts at "Password:" and accepts just a prompt
        // that follows it.
        ASSERT_TRUE(testkit::poll_until(
            [&] {
                const std::string s = t.capture();
                return s.find("Password:") != std::string::npos &&
                       s.find("'b' to play both:", s.find("Password:")) != std::string::npos;
            },
            kWait));
        t.send_text("w");
        ASSERT_TRUE(t.wait_for_text("ROLL:", kWait)) << t.capture();
        t.send_text("31");
        ASSERT_TRUE(t.wait_for_text("Red rolls 3 1 and moves", kWait)) << t.capture();
        // Kept outside the lambda: the snapshot that satisfied the poll is compared further down,
        // after the save dialogue has changed the display and the game has ended.
        std::vector<std::string> screen;
        const bool prompted = testkit::poll_until(
            [&] {
                screen = rows(t);
                // On the screen board the prompt has its fixed place in row 18, counted from 0; in
                // the plain display it is looked for in the last row that is not empty.
                if (c.screen) return screen[18] == "White";
                auto last = std::find_if(screen.rbegin(), screen.rend(),
                                         [](const std::string& l) { return !l.empty(); });
                return last != screen.rend() && *last == "White";
            },
            kWait, 100ms);
        ASSERT_TRUE(prompted) << t.capture();

        t.send_text("s");
        ASSERT_TRUE(t.wait_for_text("Are you sure you want to leave now?", kWait));
        t.send_text("y");
        ASSERT_TRUE(t.wait_for_text("Enter a file name:", kWait));
        t.send_text("game.sav");
        t.send_keys("Enter");
        ASSERT_TRUE(wait_dead(t)) << t.capture();
        EXPECT_EQ(t.pane_status(), 0);

        bg::GameState saved;
        ASSERT_TRUE(read_save(dir.file("game.sav"), saved));
        EXPECT_EQ(saved.turn, bg::kWhite);
        EXPECT_EQ(saved.computer_side, bg::kRed);
        EXPECT_EQ(saved.saved_at_roll, 1);
        const auto expected = board_lines(saved);
        size_t top = 0;
        if (c.screen) {
            EXPECT_EQ(screen[16], "Player is white, computer is red.");
        } else {
            // Searched from the bottom, so that the newest of several printed boards is found. The
            // reverse position is then turned into an index: with 24 rows and the board's first
            // row at index 5, rend() - it is 6 and top is 5.
            const auto it = std::find(screen.rbegin(), screen.rend(), expected[0]);
            ASSERT_NE(it, screen.rend()) << t.capture();
            top = static_cast<size_t>(screen.rend() - it) - 1;
            // Sixteen rows from top on must lie on the captured screen; with 24 rows top may be 8
            // at most.
            ASSERT_LE(top + 16, screen.size());
        }
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(screen[top + i], expected[i]) << "row " << top + i;
    }
}
