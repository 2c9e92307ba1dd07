// The real game played in a terminal: a whole two-player game with entered dice, gammons from
// saved endgames, saving and recovering, damaged files, the interrupt key, the tutorial and the
// roll-entry password.
#include "e2e.h"

#include <sys/stat.h>

using namespace bgtest;

namespace {

const std::string kPassword = "letmein";

// Owns the directory and the pane for one run of the game. The shell records the terminal
// settings, runs the game, keeps its exit status before stty can overwrite it, records the
// settings again and writes the status file last.
class Session {
  public:
    // The game runs in `cwd` (a fresh directory when empty); stty records the terminal
    // settings before and after it.
    Session(const std::string& program, const std::string& args,
            std::map<std::string, std::string> env = {}, const std::string& term = "screen",
            const std::string& cwd = "")
        : dir_("bg-game"), cwd_(cwd.empty() ? dir_.path() : cwd) {
        // An entry already in env is kept by emplace, so a caller's own TERM or HOME wins over
        // these.
        env.emplace("TERM", term);
        env.emplace("HOME", dir_.path());
        // The shell ignores the interrupt key so that it outlives the game and can record the
        // game's status (the game sets its own handler); it then keeps the pane open, since
        // tmux may drop the last output of a pane whose program has ended.
        tmux_ = std::make_unique<testkit::Tmux>(
            "trap '' INT; stty -g > " + quote(dir_.file("before.tty")) + "; " +
            game_command(program, cwd_, env, args) + "; rc=$?; stty -g > " +
            quote(dir_.file("after.tty")) + "; echo $rc > " + quote(dir_.file("status")) +
            "; read keep_open");
        ok_ = tmux_->ok();
    }
    testkit::Tmux& t() { return *tmux_; }
    const testkit::TempDir& dir() { return dir_; }
    bool ok() const { return ok_; }
    bool see(const std::string& text) { return tmux_->wait_for_text(text, kWait); }
    void type(const std::string& text) { tmux_->send_text(text); }
    void enter() { tmux_->send_keys("Enter"); }
    // Waits for the game to end; its status, or -1 when it did not.
    int status() {
        // The status file is written after after.tty, so once a status is returned the terminal
        // settings can be read as well. The shell creates the file before it writes to it, hence
        // the wait for text rather than for the file.
        std::string text;
        testkit::poll_until(
            [&] { return !(text = testkit::read_file(dir_.file("status"))).empty(); }, kWait, 50ms);
        return text.empty() ? -1 : std::atoi(text.c_str());
    }

  private:
    // This comes first because cwd_ may be made from its path. Members are destroyed in reverse
    // order, so the pane goes before the directory it works in.
    testkit::TempDir dir_;
    std::string cwd_;
    std::unique_ptr<testkit::Tmux> tmux_;
    bool ok_ = false;
};

// Red is one man from winning and white has taken none off. That makes a gammon, twice the value
// of 2, or a backgammon, three times the value, if a white man waits on the bar. Any roll ends the
// game, since a single pip takes the man off 24.
bg::GameState endgame(bool loser_on_bar, int32_t score_red = 1) {
    bg::GameState s;
    s.board[24] = 1;
    s.borne_off[1] = 14;
    s.home_men[1] = 1;
    s.board[13] = loser_on_bar ? -14 : -15;
    s.board[25] = loser_on_bar ? -1 : 0;
    // A side with none off and men still outside its home is counted as -15, the same way the
    // fixture's position works it out.
    s.borne_off[0] = -15;
    s.home_men[0] = 0;
    s.dice[0] = 2, s.dice[1] = 3;
    s.turn = 1;
    s.computer_side = 0;
    s.game_value = 2;
    s.last_doubler = -1;
    s.score_red = score_red;
    // The game is saved as waiting for the roll, so on recovery red is asked to roll first. S at
    // the move prompt stores 0 instead.
    s.saved_at_roll = 1;
    return s;
}

} // namespace

TEST(Game, TwoPlayersWithEnteredDicePlayToAScore) {
    testkit::TempDir keys("bg-keys");
    Session g(test_program(), "-n", {{"BG_ROLLPASS_FILE", write_rollpass(keys, kPassword)}});
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(g.see("'b' to play both:")) << g.t().capture();
    g.type("p");
    ASSERT_TRUE(g.see("Password:"));
    g.type(kPassword);
    g.enter();
    ASSERT_TRUE(testkit::poll_until(
        [&] {
            const std::string s = g.t().capture();
            // The question has to appear again after the word Password:, because its first showing
            // may still be on the screen. If Password: is missing, the search starts at npos and
            // finds nothing.
            return s.find("'b' to play both:", s.find("Password:")) != std::string::npos;
        },
        kWait));
    g.type("b");
    ASSERT_TRUE(g.see("(No computer play.)"));
    ASSERT_TRUE(g.see("ROLL:"));
    g.type("x3y1"); // keys other than dice are skipped
    ASSERT_TRUE(g.see("Red rolls a 3.  White rolls a 1.  Red starts.")) << g.t().capture();
    // The two opening dice are also red's first roll, so no more dice are typed before the moves.
    ASSERT_TRUE(g.see("Red's roll:  3 1")) << g.t().capture();
    ASSERT_TRUE(g.see("Move:"));
    // 17-20 uses the 3 and 19-20 the 1. The two men meet on 20, which adds a second r to the right
    // half of the row checked below.
    g.type("17-20,19-20");
    g.enter();
    // White's prompt stands on row 18 and red's on row 19, so a bare name on its row tells whose
    // turn it is.
    ASSERT_TRUE(testkit::poll_until([&] { return rows(g.t())[18] == "White"; }, kWait))
        << g.t().capture();
    EXPECT_EQ(rows(g.t())[3], "| w               r     |   | r   r               w |");
    g.type("d");
    ASSERT_TRUE(g.see("White doubles.  Does red accept?"));
    g.type("y");
    ASSERT_TRUE(g.see("Game value:  2.  White doubled last.")) << g.t().capture();
    ASSERT_TRUE(g.see("ROLL:")) << g.t().capture(); // white doubled last: no prompt to double
    g.type("64");
    ASSERT_TRUE(g.see("White's roll:  6 4")) << g.t().capture();
    // The numbers after the slashes are dice: 24 less 6 is 18, less 4 is 14, and a w appears on
    // point 14 in the row checked below.
    g.type("24/6/4");
    g.enter();
    ASSERT_TRUE(testkit::poll_until([&] { return rows(g.t())[19] == "Red"; }, kWait))
        << g.t().capture();
    EXPECT_EQ(rows(g.t())[3], "| w   w           r     |   | r   r               w |");
    // White doubled last, so red may double now. The refusal leaves the value at 2, and red wins 2
    // points, not 4.
    g.type("d");
    ASSERT_TRUE(g.see("Red doubles.  Does white accept?"));
    g.type("n");
    ASSERT_TRUE(g.see("Red wins 2 points.")) << g.t().capture();
    ASSERT_TRUE(g.see("Score:  Red 2, White 0.")) << g.t().capture();
    ASSERT_TRUE(g.see("Would you like to play again?"));
    g.type("y");
    // Dice entry carries over into the second game, which therefore opens with ROLL: as well.
    ASSERT_TRUE(testkit::poll_until([&] { return rows(g.t())[17].rfind("ROLL:", 0) == 0; }, kWait))
        << g.t().capture();
    EXPECT_EQ(rows(g.t())[16], "(No computer play.)  Score:  Red 2, White 0");
    g.t().send_keys("C-c");
    EXPECT_EQ(g.status(), 0);
}

TEST(Game, GammonAndBackgammonFromSavedEndgames) {
    // A score near the top stops there, so that the file saved with it loads again.
    struct Case {
        bool on_bar;
        const char* term;
        const char* result;
        int32_t score_before, score_after;
    } cases[] = {
        {false, "screen", "Gammon!  Red wins 4 points.", 1, 5},
        {true, "dumb", "Backgammon!  Red wins 6 points.", 1, 7},
        {false, "screen", "Gammon!  Red wins 4 points.", bg::kMaxScore - 1, bg::kMaxScore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.term << " " << c.score_before);
        testkit::TempDir files("bg-end");
        ASSERT_TRUE(write_save(files.file("end.sav"), endgame(c.on_bar, c.score_before)));
        Session g(real_program(), quote(files.file("end.sav")), {}, c.term);
        ASSERT_TRUE(g.see("(Type a newline to continue.)")) << g.t().capture();
        ASSERT_TRUE(g.see("-->"));
        g.enter();
        const std::string before = "Score:  Red " + std::to_string(c.score_before) + ", White 0";
        ASSERT_TRUE(g.see("Game value:  2.  White doubled last.  " + before)) << g.t().capture();
        ASSERT_TRUE(g.see("Red"));
        g.type(" ");
        ASSERT_TRUE(g.see("Move:")) << g.t().capture();
        // With one man left just one die can be played, so this single move completes the line.
        // The h stands for the home position.
        g.type("24-h");
        g.enter();
        ASSERT_TRUE(g.see(c.result)) << g.t().capture();
        const std::string after = "Score:  Red " + std::to_string(c.score_after) + ", White 0";
        ASSERT_TRUE(g.see(after)) << g.t().capture();
        ASSERT_TRUE(g.see("Would you like to play again?"));
        if (c.on_bar) {
            g.type("n");
            ASSERT_TRUE(g.see("Would you like to save this game?"));
            g.type("n");
            EXPECT_EQ(g.status(), 0);
            continue;
        }
        // S keeps only the score: a fresh position with nobody to move.
        g.type("s");
        // Below the result there is no room left for the dialogue: it takes the cleared
        // message rows.
        ASSERT_TRUE(
            testkit::poll_until([&] { return rows(g.t())[20] == "Enter a file name:"; }, kWait))
            << g.t().capture();
        g.type("score.sav");
        g.enter();
        EXPECT_EQ(g.status(), 0);
        bg::GameState kept;
        ASSERT_TRUE(read_save(g.dir().file("score.sav"), kept));
        // A turn of 0 means that the opening roll is still to come; the recovered game shows it
        // below by announcing who starts.
        EXPECT_EQ(kept.turn, 0);
        EXPECT_EQ(kept.score_red, c.score_after);
        bg::Game fresh;
        bg::new_position(fresh);
        EXPECT_EQ(std::vector<int>(kept.board, kept.board + 26),
                  std::vector<int>(fresh.s.board, fresh.s.board + 26));

        // The first session is still in scope, so its directory and the saved score exist while
        // the second game reads them.
        Session next(real_program(), quote(g.dir().file("score.sav")));
        ASSERT_TRUE(next.see("-->"));
        next.enter();
        ASSERT_TRUE(next.see(after)) << next.t().capture();
        ASSERT_TRUE(next.see(" starts.")) << next.t().capture();
        next.t().send_keys("C-c");
        EXPECT_EQ(next.status(), 0);
    }
}

TEST(Game, InstructionsPauseAtEachEmptyLine) {
    Session g(real_program(), "");
    ASSERT_TRUE(g.see("Do you want the rules of the game?"));
    g.type("n");
    ASSERT_TRUE(g.see("Do you need instructions for this program?"));
    g.type("y");
    ASSERT_TRUE(g.see("-->"));
    const std::string first = g.t().capture();
    EXPECT_NE(first.find("The interrupt key"), std::string::npos) << first;
    g.type("x"); // only a blank or a newline goes on
    g.type(" ");
    ASSERT_TRUE(g.see("The instructions come a screenful at a time.")) << g.t().capture();
    // The first page must be gone from the screen, not merely pushed up by the second.
    EXPECT_EQ(g.t().capture().find("The interrupt key"), std::string::npos);
    g.t().send_keys("C-c");
    EXPECT_EQ(g.status(), 0);
}

TEST(Game, SaveAndRecoverShowTheSameBoard) {
    Session g(real_program(), "-n -b");
    ASSERT_TRUE(g.see("-->"));
    g.enter();
    ASSERT_TRUE(g.see("Move:")) << g.t().capture();
    const auto before = rows(g.t());
    // Who starts depends on the opening roll, so the prompt may be on row 18 or on row 19, and the
    // empty one is passed over.
    const std::string roll = before[18].empty() ? before[19] : before[18];
    g.type("s");
    ASSERT_TRUE(g.see("Are you sure you want to leave now?"));
    g.type("y");
    ASSERT_TRUE(g.see("Enter a file name:"));
    g.type("nodir/game.sav");
    g.enter();
    ASSERT_TRUE(g.see("Can't use nodir/game.sav.")) << g.t().capture();
    g.type("game.sav");
    g.enter();
    ASSERT_TRUE(g.see("This game has been saved on the file 'game.sav'.")) << g.t().capture();
    ASSERT_TRUE(g.see("Type \"backgammon game.sav\" to recover your game."));
    EXPECT_EQ(g.status(), 0);
    const std::string saved = g.dir().file("game.sav");
    struct stat st;
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    // A saved game is one record of 156 bytes, and the mode checked next lets the owner alone read
    // and write it.
    EXPECT_EQ(st.st_size, 156);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Session again(real_program(), quote(saved));
    ASSERT_TRUE(again.see("-->"));
    again.enter();
    ASSERT_TRUE(again.see("Move:")) << again.t().capture();
    const auto after = rows(again.t());
    // These rows hold the board and the line below it. The roll is compared separately because its
    // row depends on the player.
    for (int r = 0; r <= 16; ++r)
        EXPECT_EQ(after[r], before[r]) << "row " << r;
    // Sixteen characters cover "Red's roll:  3 1" in full, and "White's roll:  6 4" as far as the
    // first die.
    EXPECT_NE((after[18].empty() ? after[19] : after[18]).find(roll.substr(0, 16)),
              std::string::npos);
    // Saving over the file asks first.
    again.type("s");
    ASSERT_TRUE(again.see("Are you sure you want to leave now?"));
    again.type("y");
    ASSERT_TRUE(again.see("Enter a file name:"));
    // This session runs in a directory of its own, so the file has to be given by its full path.
    again.type(saved);
    again.enter();
    ASSERT_TRUE(again.see("already exists."));
    ASSERT_TRUE(again.see("Are you sure you want to use this file?"));
    again.type("y");
    ASSERT_TRUE(again.see("This game has been saved"));
    EXPECT_EQ(again.status(), 0);
    bg::GameState first, second;
    ASSERT_TRUE(read_save(saved, second));
    // S was typed at the move prompt, where read_move_line clears the flag, so recovery goes back
    // to the moves without a second roll.
    EXPECT_EQ(second.saved_at_roll, 0);
    (void)first;
}

// On the screen board the file-name dialogue stays on the message rows below the prompts,
// each answer on a line of its own, however often the name is asked again.
TEST(Game, TheFileNameDialogueKeepsToTheMessageRows) {
    Session g(real_program(), "-n -b");
    ASSERT_TRUE(g.see("-->"));
    g.enter();
    ASSERT_TRUE(g.see("Move:")) << g.t().capture();
    // The file lies in the directory the game runs in, so the short name finds it and the game has
    // to ask before overwriting it.
    ASSERT_TRUE(testkit::write_file(g.dir().file("old.sav"), "keep me"));
    const auto board = rows(g.t());
    g.type("s");
    ASSERT_TRUE(g.see("Are you sure you want to leave now?"));
    g.type("y");
    ASSERT_TRUE(g.see("Enter a file name:"));
    g.type("old.sav");
    g.enter();
    ASSERT_TRUE(g.see("Are you sure you want to use this file?")) << g.t().capture();
    auto now = rows(g.t());
    EXPECT_EQ(now[20], "Are you sure you want to leave now?  Yes.") << g.t().capture();
    EXPECT_EQ(now[21], "Enter a file name:  old.sav");
    EXPECT_EQ(now[22], "The file 'old.sav' already exists.");
    EXPECT_EQ(now[23], "Are you sure you want to use this file?");
    g.type("n");
    // The four message rows were full, so a refusal has to clear them before the name is asked for
    // again. An empty row 21 shows that the old answer is gone.
    ASSERT_TRUE(testkit::poll_until(
        [&] { return rows(g.t())[20] == "Enter a file name:" && rows(g.t())[21].empty(); }, kWait))
        << g.t().capture();
    g.type("nodir/x.sav");
    g.enter();
    ASSERT_TRUE(g.see("Can't use nodir/x.sav.")) << g.t().capture();
    now = rows(g.t());
    // The error takes row 20 and moves the question to row 21. With the next name typed there, the
    // warning and its question end on row 23 again, the last of the screen.
    EXPECT_EQ(now[20], "Can't use nodir/x.sav.") << g.t().capture();
    EXPECT_EQ(now[21], "Enter a file name:");
    // None of the dialogue may touch the board or the prompts above row 20.
    for (int r = 0; r <= 19; ++r)
        EXPECT_EQ(now[r], board[r]) << "row " << r;
    g.type("old.sav");
    g.enter();
    ASSERT_TRUE(g.see("Are you sure you want to use this file?")) << g.t().capture();
    EXPECT_EQ(rows(g.t())[23], "Are you sure you want to use this file?") << g.t().capture();
    g.type("y");
    ASSERT_TRUE(g.see("This game has been saved on the file 'old.sav'.")) << g.t().capture();
    EXPECT_EQ(g.status(), 0);
    // A full record has replaced the seven characters that were there.
    EXPECT_EQ(testkit::read_file(g.dir().file("old.sav")).size(), 156u);
}

TEST(Game, DamagedOrMissingSaveFiles) {
    testkit::TempDir files("bg-bad");
    testkit::write_file(files.file("short.sav"), "not a game");
    bg::GameState s;
    bg::Game fresh;
    bg::new_position(fresh);
    s = fresh.s;
    // The rest comes from a fresh opening position, so the refusal can be put down to the 9, which
    // no die shows.
    s.dice[0] = 9;
    s.computer_side = 0;
    ASSERT_TRUE(write_save(files.file("dice.sav"), s));
    // Opening a pipe for reading can block while nobody writes to it, so a game that waited there
    // would fail the status check below.
    ASSERT_EQ(mkfifo(files.file("pipe.sav").c_str(), 0600), 0);
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"pipe.sav", " (not a saved game)"},
        {"short.sav", " (not a saved game)"},
        {"dice.sav", " (bad dice)"},
        {"missing.sav", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The game runs in the directory of the files, so its message can repeat the bare name.
        // For missing.sav the line has to end straight after the name, with no reason given.
        Session g(real_program(), std::string("-s ") + c.file, {}, "screen", files.path());
        // The shell keeps the pane open after the game has ended, so the message can still be read
        // once the status is in.
        EXPECT_EQ(g.status(), 0);
        EXPECT_TRUE(g.see(std::string("Can't recover file:  ") + c.file + c.message))
            << g.t().capture();
    }
}

TEST(Game, InterruptEndsTheGameAndRestoresTheTerminal) {
    for (const char* where : {"pause", "move"}) {
        SCOPED_TRACE(where);
        Session g(real_program(), "-n -b");
        ASSERT_TRUE(g.see("-->"));
        if (std::string(where) == "move") {
            g.enter();
            ASSERT_TRUE(g.see("Move:"));
            // This leaves a move half typed, so the interrupt arrives in the middle of a line.
            g.type("13-1");
        }
        g.t().send_keys("C-c");
        EXPECT_EQ(g.status(), 0);
        const std::string before = testkit::read_file(g.dir().file("before.tty"));
        // Two empty files would compare equal, so the first has to hold something for the next
        // check to mean anything.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(testkit::read_file(g.dir().file("after.tty")), before);
    }
}

TEST(Game, TutorialHandOver) {
    const std::string standin = std::string(TEST_BUILD_DIR) + "/rulescoach-standin";
    testkit::TempDir path_dir("bg-path");
    ASSERT_EQ(symlink(standin.c_str(), path_dir.file("rulescoach").c_str()), 0);
    struct Case {
        const char* args;
        std::string coach;
        std::string expected;
    } cases[] = {
        {"", standin, "rulescoach"},
        {"-pr", standin, "rulescoach -pr"},
        {"-pb -t dumb", "rulescoach", "rulescoach -pb"}, // found on the PATH
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        testkit::TempDir logs("bg-log");
        Session g(test_program(), c.args,
                  {{"BG_RULESCOACH", c.coach},
                   {"RULESCOACH_LOG", logs.file("args")},
                   {"PATH", path_dir.path() + ":/usr/bin:/bin"}});
        ASSERT_TRUE(g.see("Do you want the rules of the game?")) << g.t().capture();
        g.type("y");
        ASSERT_TRUE(g.see("rulescoach stand-in ran")) << g.t().capture();
        EXPECT_EQ(g.status(), 0);
        // The log holds the name and arguments that the tutorial was given: -pr and -pb are passed
        // on, while -t dumb is not.
        EXPECT_EQ(testkit::read_file(logs.file("args")), c.expected + "\n");
        EXPECT_EQ(testkit::read_file(g.dir().file("after.tty")),
                  testkit::read_file(g.dir().file("before.tty")));
    }
    EXPECT_EQ(testkit::run({standin, "--help"}, 10s).exit_code, 0);
}

TEST(Game, MissingTutorial) {
    struct stat st;
    // With a tutorial installed the message about a missing one cannot be expected.
    if (stat("/usr/games/rulescoach", &st) == 0) GTEST_SKIP() << "a rulescoach is installed";
    Session g(real_program(), "");
    ASSERT_TRUE(g.see("Do you want the rules of the game?"));
    g.type("y");
    ASSERT_TRUE(g.see("Rulescoach not available!")) << g.t().capture();
    EXPECT_EQ(g.status(), 1);
}

TEST(Game, RollEntryNeedsTheRightPassword) {
    {
        // The real program has no password file here: P is just a wrong key.
        Session g(real_program(), "-n");
        ASSERT_TRUE(g.see("'b' to play both:"));
        // Both keys go in at once: p is refused and b answers the question. If a password were
        // asked for, b would go into it and the wait below would fail.
        g.type("pb");
        ASSERT_TRUE(g.see("(No computer play.)")) << g.t().capture();
        EXPECT_EQ(g.t().capture().find("Password:"), std::string::npos);
        g.t().send_keys("C-c");
        EXPECT_EQ(g.status(), 0);
    }
    testkit::TempDir keys("bg-keys");
    const std::string file = write_rollpass(keys, kPassword);
    // One differs near the end, one has a character too many and one a character too few, so a
    // comparison that stopped at the shorter length would let one in.
    for (const std::string typed : {"letmeout", "letmein1", "letmei"}) {
        SCOPED_TRACE(typed);
        Session g(test_program(), "-n", {{"BG_ROLLPASS_FILE", file}});
        ASSERT_TRUE(g.see("'b' to play both:"));
        g.type("p");
        ASSERT_TRUE(g.see("Password:"));
        g.type(typed);
        g.enter();
        // A wrong password ends the game, though with status 0. Waiting for the end means that the
        // screen searched next is the final one.
        EXPECT_EQ(g.status(), 0);
        EXPECT_EQ(g.t().capture().find(typed), std::string::npos); // never echoed
    }
}
