// The move-input automaton, the line reader and the move checks with their messages.
#include <algorithm>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

#include "fixture.h"

using bgtest::TestGame;
using Moves = std::vector<std::pair<int, int>>;

namespace {

// Runs a line through the table; the moves it fills in, or the first refused character.
struct Parsed {
    Moves moves;
    int last_state = 0;
    // Zero-based position in the line, or -1 when no character was refused.
    int refused_at = -1;
};

// Starts from state 0 and hands each returned state to the next call. A refusal (-5) breaks out
// before it is stored, so last_state then holds the last accepted state; -1 means the newline
// completed the line.
Parsed parse(TestGame& t, const std::string& line) {
    Parsed p;
    t.g().m.clear();
    int state = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const int next = bg::input_step(t.g(), line[i], state);
        if (next == -5) {
            p.refused_at = static_cast<int>(i);
            break;
        }
        state = next;
        if (state == -1) break;
    }
    p.last_state = state;
    // m.current is the index of the last move, not a count, so the loop has to include it.
    for (int i = 0; i <= t.g().m.current; ++i)
        p.moves.emplace_back(t.g().m.from[i], t.g().m.to[i]);
    return p;
}

} // namespace

// After "-" comes an end point, after "/" one or more dice. Red counts upwards and white
// downwards, so 13/34 gives red 13+3=16 and 13+4=17, while 13/4 gives white 13-4=9. B is 0 for red
// and 25 for white, and H is the opposite end. A second "-" or "/" goes on from where the last
// move ended: 1/2/3 is 1 to 3, then 3 to 6. The table lets 17-26 through; a point off the board is
// left for check_moves to refuse.
TEST(InputTable, KeySequences) {
    struct Case {
        const char* line;
        int turn;
        Moves moves;
    } cases[] = {
        {"13/34\n", bg::kRed, {{13, 16}, {13, 17}}},
        {"13-10-6\n", bg::kWhite, {{13, 10}, {10, 6}}},
        {"13/4,9/3\n", bg::kWhite, {{13, 9}, {9, 6}}},
        {"13/3,10/4\n", bg::kWhite, {{13, 10}, {10, 6}}},
        {"13-10,10-6\n", bg::kWhite, {{13, 10}, {10, 6}}},
        {"13-10 10-6\n", bg::kWhite, {{13, 10}, {10, 6}}},
        {"B/3\n", bg::kRed, {{0, 3}}},
        {"B/3\n", bg::kWhite, {{25, 22}}},
        {"B-H\n", bg::kRed, {{0, 25}}},
        {"20-H\n", bg::kWhite, {{20, 0}}},
        {"22/6\n", bg::kRed, {{22, 25}}}, // a die past home stops at home
        {"3/6\n", bg::kWhite, {{3, 0}}},
        {"17-26\n", bg::kRed, {{17, 26}}},
        {"1/2/3\n", bg::kRed, {{1, 3}, {3, 6}}},
    };
    for (const Case& c : cases) {
        TestGame t;
        t.side(c.turn);
        t.g().m.limit = 4;
        const Parsed p = parse(t, c.line);
        EXPECT_EQ(p.refused_at, -1) << c.line;
        EXPECT_EQ(p.last_state, -1) << c.line;
        EXPECT_EQ(p.moves, c.moves) << c.line;
    }
}

// The position is that of the first character that can't continue the line, not the start of the
// bad number: in "27-" the 2 is still good, so the 7 at index 1 is refused.
TEST(InputTable, RefusedCharacters) {
    struct Case {
        const char* line;
        int refused_at;
    } cases[] = {
        {"27-", 1},                    // no start point above 25
        {"13-7/", 4},                  // a die after an end point
        {"13/7", 3},                   // no die of 7
        {"13/0", 3},                   // nor of 0
        {"H-3", 0},                    // home is no start point
        {"13-B", 3},                   // the bar is no end point
        {"13\n", 2},                   // a start point alone
        {"13-10,,", 6}, {"13-279", 5}, // two digits at most
        {"X", 0},
    };
    for (const Case& c : cases) {
        TestGame t;
        t.g().m.limit = 2;
        EXPECT_EQ(parse(t, c.line).refused_at, c.refused_at) << c.line;
    }
}

// Q and R depend on the state: at 0 they quit (-3) and redraw (0), after a complete move R ends
// the line with -6, and elsewhere both are refused.
TEST(InputTable, StartOfLineKeysAndRAsNewline) {
    TestGame t;
    t.g().m.limit = 2;
    EXPECT_EQ(bg::input_step(t.g(), 'Q', 0), -3);
    EXPECT_EQ(bg::input_step(t.g(), 'Q', 3), -5); // quitting only at the start
    t.output();
    int state = 0;
    for (char c : std::string("13-10"))
        state = bg::input_step(t.g(), c, state);
    EXPECT_EQ(bg::input_step(t.g(), 'R', state), -6);
    EXPECT_EQ(bg::input_step(t.g(), 'R', 39), -5);
    EXPECT_EQ(bg::input_step(t.g(), 'R', 0), 0); // redraws
    EXPECT_NE(t.output().find("|13  14  15  16  17  18 |"), std::string::npos);
    EXPECT_EQ(bg::input_step(t.g(), '?', 0), 0);
    EXPECT_NE(t.output().find("Remember, each die roll must be moved separately.\n"),
              std::string::npos);
}

// With a limit of 2 there are slots 0 to 2. The third move goes into the spare slot and each later
// one overwrites it, so the eleventh, 21-22, is what remains there. The index never runs on with
// the length of the line, yet still shows that there were too many moves.
TEST(InputTable, TooManyMovesKeepTheLastSlot) {
    TestGame t;
    t.g().m.limit = 2;
    const Parsed p = parse(t, "1-2,3-4,5-6,7-8,9-10,11-12,13-14,15-16,17-18,19-20,21-22\n");
    EXPECT_EQ(p.last_state, -1);
    EXPECT_EQ(t.g().m.current, 2);
    EXPECT_EQ(t.g().m.from[2], 21);
    EXPECT_EQ(t.g().m.to[2], 22);
}

// The message repeats the line only as far as the move that failed. In 1-4,12-14 the first move
// uses the 3, which leaves the 1 for a distance of 2, so both moves are shown.
TEST(CheckMoves, Messages) {
    struct Case {
        const char* line;
        int turn, d1, d2;
        const char* expected;
    } cases[] = {
        {"1-1", bg::kRed, 3, 1, "\nError:  1-1... Attempt to move to same location.\n"},
        {"12-10", bg::kRed, 2, 1, "\nError:  12-10... Backwards move.\n"},
        {"5-9", bg::kRed, 4, 1, "\nError:  5-9... Bad starting position.\n"},
        {"1-6", bg::kRed, 5, 1, "\nError:  1-6... Destination occupied.\n"},
        {"1-4,12-14", bg::kRed, 3, 1, "\nError:  1-4,12-14... Move not rolled.\n"},
        {"19-25", bg::kRed, 6, 1, "\nError:  19-25... Can't remove men yet.\n"},
        {"20-26", bg::kRed, 6, 1, "\nError:  20-26... Move not rolled.\n"},
        {"13-11,13-9", bg::kWhite, 2, 4, ""},
    };
    for (const Case& c : cases) {
        TestGame t;
        t.side(c.turn);
        t.dice(c.d1, c.d2);
        t.g().m.limit = 2;
        // The moves are tried on the real board, so a line that fails at its second move must have
        // its first taken back.
        const auto before = std::vector<int>(t.s().board, t.s().board + 26);
        const Parsed p = parse(t, std::string(c.line) + "\n");
        ASSERT_EQ(p.last_state, -1) << c.line;
        const int n = static_cast<int>(p.moves.size());
        const int ok = bg::check_moves(t.g(), n);
        EXPECT_EQ(t.output(), c.expected) << c.line;
        EXPECT_EQ(ok, *c.expected ? 0 : 1) << c.line;
        if (!ok) {
            EXPECT_EQ(std::vector<int>(t.s().board, t.s().board + 26), before) << c.line;
        }
    }
}

// Both lines are checked against the same game, so the second works only if the refused one left
// the man on the bar. B/3 enters on 0+3=3 and 1-3 then uses the 2, which puts two men on 3.
TEST(CheckMoves, MenOnTheBarComeFirst) {
    TestGame t;
    t.position({{0, 1}, {1, 14}, {24, -15}});
    t.dice(3, 2);
    t.g().m.limit = 2;
    parse(t, "1-4,B-2\n");
    EXPECT_EQ(bg::check_moves(t.g(), 2), 0);
    EXPECT_EQ(t.output(), "\nError:  1-4... Men still on bar.\n");
    parse(t, "B/3,1-3\n");
    EXPECT_EQ(bg::check_moves(t.g(), 2), 1);
    EXPECT_EQ(t.s().board[0], 0);
    EXPECT_EQ(t.s().board[3], 2);
}

// The whole reader, keys through a pipe: counts, erase, kill and R in the middle of a line.
TEST(ReadMoveLine, KeysFromTheTerminal) {
    struct Case {
        // Hex escapes take in every hex digit that follows, so the literals are split after \x7f
        // and \x15; otherwise the 9 or the 8 would become part of the escape. \x7f erases one key,
        // turning 13-11 into 13-, and \x15 drops the whole line.
        const char* keys;
        // The result compares the number of moves with limit: -1 for exactly as many, -4 for
        // fewer, 0 for more. Quitting gives -3.
        int limit, result;
        Moves moves;
    } cases[] = {
        {"13-10-6\r", 2, -1, {{13, 10}, {10, 6}}},
        {"13-6\r", 2, -4, {{13, 6}}},
        {"13-10,13-9,8-7\r", 2, 0, {{13, 10}, {13, 9}, {8, 7}}},
        {"13-11\x7f\x7f"
         "9,6-5\r",
         2,
         -1,
         {{13, 9}, {6, 5}}},
        {"24-20,20-1\x15"
         "8-4,6-5\r",
         2,
         -1,
         {{8, 4}, {6, 5}}},
        {"8-4R,6-5\r", 2, -1, {{8, 4}, {6, 5}}},
        {"Q", 2, -3, {}},
        {"13-11ZZ,6-2\r", 2, -1, {{13, 11}, {6, 2}}},
    };
    for (const Case& c : cases) {
        TestGame t;
        t.side(bg::kWhite);
        // Moves such as 13-10 don't fit this roll and are still read, since the reader counts
        // moves and leaves the dice to check_moves.
        t.dice(4, 1);
        t.g().m.limit = c.limit;
        t.keys(c.keys);
        const auto before = std::vector<int>(t.s().board, t.s().board + 26);
        EXPECT_EQ(bg::read_move_line(t.g(), true), c.result) << c.keys;
        if (c.result == -3) continue;
        Moves got;
        for (int i = 0; i <= t.g().m.current; ++i)
            got.emplace_back(t.g().m.from[i], t.g().m.to[i]);
        EXPECT_EQ(got, c.moves) << c.keys;
        EXPECT_EQ(std::vector<int>(t.s().board, t.s().board + 26), before) << c.keys;
    }
}

// The refused z rings the bell and is not echoed, and the Enter that ends the line leaves no
// newline in the output.
TEST(ReadMoveLine, EchoAndBellOnThePlainBoard) {
    TestGame t;
    t.side(bg::kWhite);
    t.dice(4, 1);
    t.g().m.limit = 2;
    t.keys("13-9z,6-5\r");
    EXPECT_EQ(bg::read_move_line(t.g(), true), -1);
    EXPECT_EQ(t.output(), "\t\tMove:  13-9\a,6-5");
}

// Three lines are typed: one move too few, one too many, then a good one. The first two must
// change nothing, as the third still needs both blots in place and both dice unused.
TEST(HumanMove, CountMessagesThenAMoveThatHits) {
    TestGame t;
    t.position({{1, 15}, {4, -1}, {5, -1}, {24, -13}});
    t.dice(3, 4);
    t.g().m.limit = 2;
    t.keys("1-4\r1-4,1-5,1-2\r1-4,1-5\r");
    bg::human_move(t.g());
    const std::string out = t.output();
    EXPECT_NE(out.find("\nRed must make 2 moves.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nRed can only make 2 moves.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nBlot hit on 4.\nBlot hit on 5.\n"), std::string::npos) << out;
    EXPECT_EQ(t.s().board[25], -2);
    EXPECT_EQ(t.s().turn, bg::kWhite);
}

// 24-H needs 25-24=1 and 23-H needs 25-23=2, so the men leave in the opposite order to the dice. A
// turn of 2 marks a finished game.
TEST(HumanMove, TheLastMenOffEndTheGame) {
    TestGame t;
    t.position({{24, 1}, {23, 1}, {1, -15}});
    t.dice(2, 1);
    t.g().m.limit = 2;
    t.keys("24-H,23-H\r");
    bg::human_move(t.g());
    EXPECT_EQ(t.s().turn, 2);
}

TEST(ReadMoveLine, ALineHasRoomForAHundredKeys) {
    TestGame t;
    t.side(bg::kWhite);
    t.dice(4, 1);
    t.g().m.limit = 2;
    std::string line;
    // Twenty groups of six keys make exactly 120. The line holds 100 of them, 16 whole groups and
    // four keys more, and the other 20 ring the bell once each.
    while (line.size() < 120)
        line += "13-10,"; // cut after "13-1"
    t.keys(line + "\r");
    EXPECT_EQ(bg::read_move_line(t.g(), false), 0); // far too many moves, read to the end
    EXPECT_EQ(t.g().line.size(), bg::kMaxLine);
    const std::string out = t.output();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 20);
}
