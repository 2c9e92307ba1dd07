// The rules of moving, the playable-dice search and the save record.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "fixture.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using bgtest::TestGame;

namespace {

// The parts of a state that a move changes and an undo must restore. Dice, turn and scores are
// left out, so tests that care about them compare them separately.
struct Snapshot {
    int32_t board[26], off[2], home[2];
    explicit Snapshot(const bg::GameState& s) {
        std::memcpy(board, s.board, sizeof board);
        std::memcpy(off, s.borne_off, sizeof off);
        std::memcpy(home, s.home_men, sizeof home);
    }
    // Comparing raw bytes works because the struct is nothing but int32_t arrays, with no padding
    // between them. A member of another type could break that.
    bool operator==(const Snapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// Uses validate_record to check that the borne-off and home counts agree with the board. The other
// fields are overwritten with acceptable values first, so a refusal can only come from those
// counts or the board.
bool consistent(const bg::GameState& s) {
    bg::SaveRecord r;
    bg::record_from_state(s, r);
    r.turn = 1;
    r.computer_side = 0;
    r.last_doubler = 0;
    r.game_value = 1;
    r.saved_at_roll = 0;
    r.score_red = r.score_white = 0;
    r.dice[0] = r.dice[1] = 1;
    return bg::validate_record(r) == nullptr;
}

} // namespace

// Move 0 is meant to use dice[0] and move 1 dice[1]. 13-19 then 19-20 fits 6 and 1 as rolled;
// 13-14 needs the 1 first, so apply_move exchanges the dice and the 6 is then waiting in dice[1]
// for 14-20.
TEST(ApplyMove, DiceAreExchangedOnceWhenTheFirstMoveUsesTheSecondDie) {
    TestGame t;
    t.position({{13, 2}, {1, 13}, {24, -15}});
    t.dice(6, 1);
    auto& m = t.g().m;
    m.from[0] = 13, m.to[0] = 19, m.from[1] = 19, m.to[1] = 20;
    EXPECT_EQ(bg::apply_move(t.g(), 0), 0);
    EXPECT_FALSE(t.s().dice_swapped);
    EXPECT_EQ(bg::apply_move(t.g(), 1), 0);
    bg::undo_moves(t.g(), 2);

    m.from[0] = 13, m.to[0] = 14, m.from[1] = 14, m.to[1] = 20;
    EXPECT_EQ(bg::apply_move(t.g(), 0), 0);
    EXPECT_TRUE(t.s().dice_swapped);
    EXPECT_EQ(t.s().dice[1], 6);
    EXPECT_EQ(bg::apply_move(t.g(), 1), 0);
    EXPECT_EQ(t.s().board[20], 1);
}

TEST(ApplyMove, ErrorsLeaveDiceAndBoardAsTheyWere) {
    struct Case {
        // apply_move returns 0 for success, 1 for a distance that can't be played, 2 for a bad
        // start, 3 for an occupied end and 4 for bearing off too early. The start is checked
        // before the dice: 5-8 is a 3, which wasn't rolled either, yet gives 2.
        int from, to, code;
    } cases[] = {
        {5, 8, 2},   // no red man there
        {1, 7, 3},   // two white men on 7
        {1, 4, 1},   // a 3 was not rolled
        {1, 26, 1},  // off the board
        {19, 25, 4}, // red is not all home
    };
    for (const Case& c : cases) {
        TestGame t;
        t.position({{1, 14}, {19, 1}, {7, -2}, {24, -13}});
        t.dice(6, 5);
        const Snapshot before(t.s());
        t.g().m.from[0] = c.from;
        t.g().m.to[0] = c.to;
        EXPECT_EQ(bg::apply_move(t.g(), 0), c.code) << c.from << "-" << c.to;
        EXPECT_TRUE(Snapshot(t.s()) == before);
        EXPECT_EQ(t.s().dice[0], 6);
        EXPECT_FALSE(t.s().dice_swapped);
    }
}

// The man on 23 needs only a 2, so a 6 can't take him off while one stands farther back on 21.
// That man needs a 4 and may use the 6 because nobody is behind him. Three men on the board mean
// twelve are off, hence 13 after the first move.
TEST(ApplyMove, BearingOffWithAHigherDieOnlyFromTheFarthestMan) {
    TestGame t;
    t.position({{21, 1}, {23, 1}, {24, 1}, {6, -15}});
    ASSERT_GE(t.s().borne_off[1], 0);
    t.dice(6, 6);
    auto& m = t.g().m;
    m.from[0] = 23, m.to[0] = 25;
    EXPECT_EQ(bg::apply_move(t.g(), 0), 1);
    m.from[0] = 21, m.to[0] = 25;
    EXPECT_EQ(bg::apply_move(t.g(), 0), 0);
    EXPECT_EQ(t.s().borne_off[1], 13);
    m.from[1] = 23, m.to[1] = 25; // now the farthest
    EXPECT_EQ(bg::apply_move(t.g(), 1), 0);
}

// A borne-off count is kept 15 lower while that side has men outside its home board, so 0 means
// that white may bear off and has no men off yet. Hitting the blot sends a man to the bar, which
// lowers the home count from 15 to 14 and the borne-off count from 0 to -15. Undoing the move has
// to reverse both counts as well as the board.
TEST(ApplyMove, HittingABlotInTheOpponentsHomeBoard) {
    TestGame t;
    // White is all home and bearing off; red hits its blot on 3.
    t.position({{1, 15}, {3, -1}, {5, -14}});
    ASSERT_EQ(t.s().borne_off[0], 0);
    t.dice(2, 4);
    auto& m = t.g().m;
    m.from[0] = 1, m.to[0] = 3;
    ASSERT_EQ(bg::apply_move(t.g(), 0), 0);
    EXPECT_EQ(m.hit[0], 1);
    EXPECT_EQ(t.s().board[25], -1);
    EXPECT_EQ(t.s().board[3], 1);
    EXPECT_EQ(t.s().home_men[0], 14);
    EXPECT_EQ(t.s().borne_off[0], -15);
    bg::undo_move(t.g(), 0);
    EXPECT_EQ(t.s().board[3], -1);
    EXPECT_EQ(t.s().home_men[0], 15);
    EXPECT_EQ(t.s().borne_off[0], 0);
}

TEST(ApplyMove, TheLastManHomeOpensBearingOff) {
    TestGame t;
    t.position({{17, 1}, {20, 11}, {6, -15}}); // three red men are off already
    // Twelve men are on the board and three are off, stored as 3-15=-12 while the man on 17 is
    // outside. His move to 20 adds the 15 back, and the undo takes it away again.
    ASSERT_EQ(t.s().borne_off[1], 3 - 15);
    t.dice(3, 5);
    t.g().m.from[0] = 17, t.g().m.to[0] = 20;
    ASSERT_EQ(bg::apply_move(t.g(), 0), 0);
    EXPECT_EQ(t.s().borne_off[1], 3);
    bg::undo_move(t.g(), 0);
    EXPECT_EQ(t.s().borne_off[1], -12);
}

// Both sides played by the computer for many turns: every chosen move applies, taking the moves
// back restores the exact state, and the counts always agree with the board.
TEST(ApplyMove, UndoRestoresTheExactStateOverPlayedGames) {
    // A fixed seed makes the dice sequence the same on each run, so a failure can be repeated.
    srandom(11);
    int turns = 0;
    for (int game = 0; game < 30; ++game) {
        TestGame t;
        t.side(game % 2 ? bg::kRed : bg::kWhite);
        // The cap stops a game that never finishes; such a game then fails the check for 15 men
        // off after the loop.
        for (int turn = 0; turn < 400; ++turn) {
            t.dice(static_cast<int>(random() % 6 + 1), static_cast<int>(random() % 6 + 1));
            const Snapshot before(t.s());
            // The chosen moves are left in the game and their number is returned. The search tries
            // moves on the real board, so it has to leave the board and the counts as they were. A
            // limit of 0 means nothing can be played, and the loops below then do nothing.
            const int limit = bg::choose_computer_move(t.g());
            ASSERT_TRUE(Snapshot(t.s()) == before);
            for (int i = 0; i < limit; ++i)
                ASSERT_EQ(bg::apply_move(t.g(), i), 0) << "move " << i;
            ASSERT_TRUE(consistent(t.s()));
            const Snapshot after(t.s());
            bg::undo_moves(t.g(), limit);
            ASSERT_TRUE(Snapshot(t.s()) == before);
            // Applying the moves may have exchanged the dice, which Snapshot doesn't see. They are
            // put back in order before the same moves are played a second time.
            bg::restore_dice(t.g());
            for (int i = 0; i < limit; ++i)
                ASSERT_EQ(bg::apply_move(t.g(), i), 0);
            ASSERT_TRUE(Snapshot(t.s()) == after);
            ++turns;
            // Tested before the turn changes, while own_off still counts for the side that has
            // just moved.
            if (t.s().own_off() == 15) break;
            bg::swap_turn(t.g());
        }
        EXPECT_TRUE(t.s().borne_off[0] == 15 || t.s().borne_off[1] == 15) << "game " << game;
    }
    // Guards against games that end too soon to prove anything: 30 games have to average more than
    // 33 turns.
    EXPECT_GT(turns, 1000);
}

// The search has to try both orders of the dice. In the case where the 1 enters, entering with the
// 6 lands on 6, and the 1 is then blocked on 7 and 13, so only one die plays. Entering with the 1
// lets the man on 12 go to 18 with the 6, which makes two. With a double the count can reach four,
// but it stops when a man is blocked (1, 4, 7, then 10 is held) or no men are left.
TEST(CountPlayableDice, Positions) {
    struct Case {
        const char* what;
        std::map<int, int> men;
        int turn, d1, d2, expected;
    } cases[] = {
        {"opening roll", {}, bg::kRed, 3, 1, 2},
        {"opening double", {}, bg::kWhite, 4, 4, 4},
        {"both entry points blocked",
         {{0, 1}, {1, 13}, {6, -2}, {5, -2}, {24, -11}},
         bg::kRed,
         6,
         5,
         0},
        {"only the 6 plays", {{17, 1}, {19, 14}, {22, -2}, {24, -13}}, bg::kRed, 6, 5, 1},
        {"one die enters, the other plays after it",
         {{0, 1}, {1, 14}, {6, -2}, {24, -13}},
         bg::kRed,
         6,
         1,
         2},
        {"entering with the 1 lets the 6 play",
         {{0, 1},
          {12, 1},
          {24, 13},
          {2, -2},
          {3, -2},
          {4, -2},
          {5, -2},
          {7, -2},
          {8, -3},
          {13, -2}},
         bg::kRed,
         6,
         1,
         2},
        {"a double that blocks after two",
         {{1, 1}, {23, 14}, {10, -2}, {24, -13}},
         bg::kRed,
         3,
         3,
         2},
        {"bearing off the last two men", {{24, 1}, {23, 1}, {1, -15}}, bg::kRed, 2, 1, 2},
        {"bearing off the last man with a double", {{22, 1}, {1, -15}}, bg::kRed, 5, 5, 1},
    };
    for (const Case& c : cases) {
        TestGame t;
        // With no men listed the game keeps the position it was created with.
        if (!c.men.empty()) t.position(c.men);
        t.side(c.turn);
        t.dice(c.d1, c.d2);
        // Counting plays moves on the real board, so each of them must be taken back before it
        // returns.
        const Snapshot before(t.s());
        EXPECT_EQ(bg::count_playable_dice(t.g()), c.expected) << c.what;
        EXPECT_TRUE(Snapshot(t.s()) == before) << c.what;
    }
}

// Saved files depend on these offsets: adding, reordering or resizing a field would make existing
// files unreadable. The record is 39 words of four bytes, 156 in all; the 26 points take the first
// 104.
TEST(SaveRecord, LayoutIsAFixedSequenceOf32BitIntegers) {
    EXPECT_EQ(offsetof(bg::SaveRecord, board), 0u);
    EXPECT_EQ(offsetof(bg::SaveRecord, borne_off), 104u);
    EXPECT_EQ(offsetof(bg::SaveRecord, home_men), 112u);
    EXPECT_EQ(offsetof(bg::SaveRecord, dice), 120u);
    EXPECT_EQ(offsetof(bg::SaveRecord, turn), 128u);
    EXPECT_EQ(offsetof(bg::SaveRecord, last_doubler), 132u);
    EXPECT_EQ(offsetof(bg::SaveRecord, computer_side), 136u);
    EXPECT_EQ(offsetof(bg::SaveRecord, score_red), 140u);
    EXPECT_EQ(offsetof(bg::SaveRecord, score_white), 144u);
    EXPECT_EQ(offsetof(bg::SaveRecord, game_value), 148u);
    EXPECT_EQ(offsetof(bg::SaveRecord, saved_at_roll), 152u);

    TestGame t;
    // Eight red and eleven white men are on the board, so seven and four are off. Both sides also
    // have a man on the bar, so the stored borne-off counts are negative: 7-15=-8 and 4-15=-11.
    t.position({{0, 1}, {12, 4}, {20, 3}, {25, -2}, {6, -9}});
    t.dice(5, 2);
    t.s().turn = -1;
    t.s().last_doubler = 1;
    t.s().computer_side = -1;
    t.s().score_red = 3;
    t.s().score_white = 7;
    t.s().game_value = 4;
    t.s().saved_at_roll = 1;
    const int fd = memfd_create("save", 0);
    ASSERT_TRUE(bg::save_to_fd(fd, t.s()));
    // Seeking to the end gives the file size. The read below uses its own offset of 0, so the
    // position left here doesn't matter.
    ASSERT_EQ(lseek(fd, 0, SEEK_END), 156);
    int32_t words[39];
    ASSERT_EQ(pread(fd, words, sizeof words, 0), 156);
    close(fd);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(words[25], -2);
    EXPECT_EQ(words[26], t.s().borne_off[0]);
    EXPECT_EQ(words[27], t.s().borne_off[1]);
    EXPECT_EQ(words[28], t.s().home_men[0]);
    EXPECT_EQ(words[29], t.s().home_men[1]);
    // Words 30 to 38 in file order: both dice, turn, last doubler, computer side, red and white
    // score, game value and roll flag.
    const int32_t tail[] = {5, 2, -1, 1, -1, 3, 7, 4, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(words[30 + i], tail[i]) << "word " << 30 + i;

    bg::SaveRecord r;
    std::memcpy(&r, words, sizeof r);
    EXPECT_EQ(bg::validate_record(r), nullptr);
    bg::GameState back;
    bg::state_from_record(back, r);
    EXPECT_TRUE(Snapshot(back) == Snapshot(t.s()));
    EXPECT_EQ(back.score_white, 7);
}

TEST(SaveRecord, DamagedRecordsAreRefused) {
    TestGame t;
    bg::SaveRecord good;
    // The good record must pass before it is spoiled, otherwise the cases below would be refused
    // for some other reason and prove nothing.
    t.s().turn = 1;
    t.s().computer_side = 0;
    bg::record_from_state(t.s(), good);
    ASSERT_EQ(bg::validate_record(good), nullptr);
    struct Case {
        const char* what;
        // Each function spoils a fresh copy of the good record. The red man on white's bar is
        // taken from point 1, so the total stays right and only his place is wrong. INT32_MIN has
        // no positive counterpart and two INT32_MAX overflow when added, so every point must be
        // checked for range before it is negated or summed.
        void (*spoil)(bg::SaveRecord&);
    } cases[] = {
        {"a man too many", [](bg::SaveRecord& r) { r.board[1] = 3; }},
        {"a point of the lowest count", [](bg::SaveRecord& r) { r.board[3] = INT32_MIN; }},
        {"counts that wrap to 15",
         [](bg::SaveRecord& r) { r.board[2] = INT32_MAX, r.board[3] = INT32_MIN + 15 - 2; }},
        {"red men on white's bar", [](bg::SaveRecord& r) { r.board[25] = 1, r.board[1] = 1; }},
        {"home count off", [](bg::SaveRecord& r) { r.home_men[1] = 4; }},
        {"bearing off while not home", [](bg::SaveRecord& r) { r.borne_off[0] = 0; }},
        {"huge borne-off count", [](bg::SaveRecord& r) { r.borne_off[0] = 1 << 30; }},
        {"die of 7", [](bg::SaveRecord& r) { r.dice[1] = 7; }},
        {"die of 0", [](bg::SaveRecord& r) { r.dice[0] = 0; }},
        {"turn 5", [](bg::SaveRecord& r) { r.turn = 5; }},
        {"game over", [](bg::SaveRecord& r) { r.turn = 2; }},
        {"doubler 3", [](bg::SaveRecord& r) { r.last_doubler = 3; }},
        {"side 2", [](bg::SaveRecord& r) { r.computer_side = 2; }},
        {"value 3", [](bg::SaveRecord& r) { r.game_value = 3; }},
        {"value 128", [](bg::SaveRecord& r) { r.game_value = 128; }},
        {"value 0", [](bg::SaveRecord& r) { r.game_value = 0; }},
        {"negative score", [](bg::SaveRecord& r) { r.score_red = -1; }},
        {"score no game reaches", [](bg::SaveRecord& r) { r.score_red = INT32_MAX; }},
        {"score one past the top", [](bg::SaveRecord& r) { r.score_white = bg::kMaxScore + 1; }},
        {"point beyond any count", [](bg::SaveRecord& r) { r.board[3] = INT32_MIN; }},
        {"two huge points", [](bg::SaveRecord& r) { r.board[2] = r.board[3] = INT32_MAX; }},
        {"roll flag 9", [](bg::SaveRecord& r) { r.saved_at_roll = 9; }},
    };
    for (const Case& c : cases) {
        bg::SaveRecord r = good;
        c.spoil(r);
        EXPECT_NE(bg::validate_record(r), nullptr) << c.what;
    }
}

// Scores stop at kMaxScore instead of wrapping, which keeps them within what validate_record
// accepts; one more would make the saved game unrecoverable. The largest step tried, 192, is three
// times a game value of 64.
TEST(SaveRecord, ScoresStopAtTheTop) {
    EXPECT_EQ(bg::add_to_score(0, 1), 1);
    EXPECT_EQ(bg::add_to_score(bg::kMaxScore - 6, 6), bg::kMaxScore);
    EXPECT_EQ(bg::add_to_score(bg::kMaxScore - 5, 192), bg::kMaxScore);
    EXPECT_EQ(bg::add_to_score(bg::kMaxScore, 192), bg::kMaxScore);
}

// A game saved to a file and recovered from it in a child (a refused file ends the program
// with status 0): the child's status says whether everything came back.
TEST(SaveRecord, SavedGamesWithEveryDieComeBack) {
    // All the cases share one directory and one file name, so each save must truncate the file
    // left by the one before.
    testkit::TempDir dir("bg-recover");
    struct Case {
        int a, b;
        // kMaxScore itself appears for both sides, because the top score must still be accepted
        // when the file is read back.
        int32_t score_red, score_white;
    } cases[] = {{6, 6, 0, 0}, {6, 1, 3, 0}, {1, 6, 0, bg::kMaxScore}, {5, 2, bg::kMaxScore, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "-" << c.b);
        TestGame t;
        t.position({{0, 1}, {12, 4}, {20, 3}, {25, -2}, {6, -9}});
        t.dice(c.a, c.b);
        t.s().turn = -1;
        t.s().computer_side = 1;
        t.s().score_red = c.score_red;
        t.s().score_white = c.score_white;
        const std::string path = dir.file("game.sav");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(bg::save_to_fd(fd, t.s()));
        close(fd);
        // Runs only in the child. Exit codes 42 and 43 are chosen to differ from the 0 of a
        // refused file, so a refusal can't pass for a successful recovery.
        auto same = [&] {
            bg::Game back;
            bg::recover_game(back, path.c_str());
            const bg::GameState& s = back.s;
            const bool ok = Snapshot(s) == Snapshot(t.s()) && s.dice[0] == c.a &&
                            s.dice[1] == c.b && s.turn == -1 && s.computer_side == 1 &&
                            s.score_red == c.score_red && s.score_white == c.score_white &&
                            back.read_from_file;
            std::exit(ok ? 42 : 43);
        };
        EXPECT_EXIT(same(), ::testing::ExitedWithCode(42), "");
    }
}

// Saving ends the program, so each of these runs in a child of the test.
class SaveGame : public ::testing::Test {
  protected:
    testkit::TempDir dir{"bg-save"};
    // With a file-size limit below the record, writing it fails.
    static void save_in(const std::string& where, bg::Game& g, bool small_files = false) {
        rlimit small{100, 100};
        // Going over the file-size limit raises SIGXFSZ, which would kill the process. With the
        // signal ignored the write fails with an error instead, and that is the path under test.
        // The limit of 100 bytes is below the record's 156.
        signal(SIGXFSZ, SIG_IGN);
        if (small_files && setrlimit(RLIMIT_FSIZE, &small) != 0) return;
        if (chdir(where.c_str()) == 0) bg::save_game(g, false);
    }
};

TEST_F(SaveGame, LongNamesAreCutAndTheFileIsPrivate) {
    TestGame t;
    // Sixty keys are more than a name can hold. Those past kMaxFileName each ring the bell and are
    // dropped, and Enter still ends the name.
    t.keys(std::string(60, 'n') + "\r");
    EXPECT_EXIT(save_in(dir.path(), t.g()), ::testing::ExitedWithCode(0), "");
    const std::string out = t.output();
    const std::string name(bg::kMaxFileName, 'n');
    EXPECT_NE(out.find("Enter a file name:  " + name + "\a\a\a\a\a\a\a\a\a\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("This game has been saved on the file '" + name + "'."), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 156);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SaveGame, AFailedWriteIsNeverReportedAsSaved) {
    TestGame t;
    t.keys("big.sav\r");
    t.end_keys(); // asked again after the failure, the game finds no more keys and ends
    EXPECT_EXIT(save_in(dir.path(), t.g(), true), ::testing::ExitedWithCode(0), "");
    const std::string out = t.output();
    EXPECT_NE(out.find("\nCan't write big.sav.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("has been saved"), std::string::npos) << out;
    struct stat st;
    // The limit lets the first 100 bytes through, so the failed save has to remove the file it
    // began; a partial record must not be left behind.
    EXPECT_NE(stat(dir.file("big.sav").c_str(), &st), 0);
}

TEST_F(SaveGame, AnExistingFileIsOnlyReplacedWhenAskedTo) {
    testkit::write_file(dir.file("old.sav"), "keep me");
    TestGame t;
    // The n straight after the first Enter answers the question about replacing the file; the
    // second name starts with the next n.
    t.keys("old.sav\rnnew.sav\r");
    EXPECT_EXIT(save_in(dir.path(), t.g()), ::testing::ExitedWithCode(0), "");
    const std::string out = t.output();
    // The Enter that ends a name ends its line, as after every other answer.
    EXPECT_NE(out.find("Enter a file name:  old.sav\nThe file 'old.sav' already exists.\nAre you "
                       "sure you want to use this file?  No.\nEnter a file name:  new.sav\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(testkit::read_file(dir.file("old.sav")), "keep me");
    EXPECT_EQ(testkit::read_file(dir.file("new.sav")).size(), 156u);
}

TEST_F(SaveGame, OnlyRegularFilesAreReplaced) {
    // Opening a pipe for writing blocks until somebody reads from it, so the game has to recognise
    // the file type rather than just open it, or the child would hang here.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    TestGame t;
    t.keys("pipe\rok.sav\r");
    EXPECT_EXIT(save_in(dir.path(), t.g()), ::testing::ExitedWithCode(0), "");
    EXPECT_NE(t.output().find("\nCan't use pipe.\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(dir.file("pipe").c_str(), &st), 0);
    // Checks that the pipe itself is still there and wasn't replaced by a regular file of the same
    // name.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(testkit::read_file(dir.file("ok.sav")).size(), 156u);
}

// readc turns letters into capitals, form feed into R, and both escape and carriage return into a
// newline, so its callers handle one form of each key. When the input ends it doesn't return but
// exits with status 0, which is why that call runs in a child.
TEST(Keys, EndOfInputEndsTheGame) {
    TestGame t;
    t.keys("a\x0c\x1b\r");
    EXPECT_EQ(bg::readc(t.g()), 'A');
    EXPECT_EQ(bg::readc(t.g()), 'R');
    EXPECT_EQ(bg::readc(t.g()), '\n');
    EXPECT_EQ(bg::readc(t.g()), '\n');
    t.end_keys();
    EXPECT_EXIT(bg::readc(t.g()), ::testing::ExitedWithCode(0), "");
}
