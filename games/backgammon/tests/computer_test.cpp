// The computer's choices on hand-made positions, and the plain board it shows them on.
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

#include "fixture.h"

using bgtest::TestGame;

namespace {

void play_chosen(TestGame& t) {
    const int limit = bg::choose_computer_move(t.g());
    for (int i = 0; i < limit; ++i)
        ASSERT_EQ(bg::apply_move(t.g(), i), 0);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace

TEST(ComputerMove, ARollThatCannotBePlayed) {
    TestGame t;
    // All red men stand on 1 and two white men hold 7, so the first 6 is blocked and with it the
    // whole double.
    t.position({{1, 15}, {7, -2}, {13, -2}, {19, -11}});
    t.dice(6, 6);
    bg::move(t.g(), false);
    EXPECT_EQ(t.output(), "Red rolls 6 6 but cannot use it.\n");
    EXPECT_EQ(t.s().turn, bg::kWhite);
}

TEST(ComputerMove, AnnouncesItsMovesAndHits) {
    TestGame t;
    // The man on 1 keeps red from bearing off, and the points 2 to 7 hold at most one white man,
    // so whatever the roll, the first move starts from 1.
    t.position({{1, 1}, {24, 14}, {4, -1}, {13, -14}});
    t.s().game_value = 64; // no doubling: straight to the roll
    bg::move(t.g(), true);
    const std::string out = t.output();
    EXPECT_EQ(out.rfind("Red rolls ", 0), 0u) << out;
    EXPECT_NE(out.find(" and moves 1-"), std::string::npos) << out;
    EXPECT_EQ(t.s().turn, bg::kWhite);
}

TEST(ComputerMove, TakesTheLastMenOffWheneverItCan) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        srandom(seed);
        TestGame t;
        // Both men come off if the 3 takes the one on 22 (25 - 22) and the 2 then takes the one on
        // 24, allowed once nobody stands farther back. Playing 22-24 with the 2 would leave one
        // man on the board.
        t.position({{22, 1}, {24, 1}, {1, -15}});
        t.dice(3, 2);
        play_chosen(t);
        EXPECT_EQ(t.s().borne_off[1], 15) << "seed " << seed;
    }
}

TEST(ComputerMove, EqualPositionsAreStoredOnceWithTheMovesFromFartherBack) {
    TestGame t;
    t.position({{1, 1}, {24, 14}, {13, -15}});
    t.dice(3, 1);
    // The limit has to be set by hand because enumerate_moves is called directly. The man on 1
    // reaches 5 by way of 2 or of 4, and both routes end in the same position.
    t.g().m.limit = bg::count_playable_dice(t.g());
    ASSERT_EQ(t.g().m.limit, 2);
    t.g().c.candidates.clear();
    bg::enumerate_moves(t.g(), 0, 0);
    EXPECT_EQ(t.g().c.candidates.size(), 1u);
    t.g().c.candidates.clear();

    ASSERT_EQ(bg::choose_computer_move(t.g()), 2);
    const auto& m = t.g().m;
    EXPECT_EQ(m.from[0], 1);
    EXPECT_EQ(m.to[0], 2);
    // Of the routes 1-2-5 and 1-4-5 the first is kept, as its second move starts from 2 rather
    // than 4.
    EXPECT_EQ(m.from[1], 2);
    EXPECT_EQ(m.to[1], 5);
}

TEST(ComputerMove, InARaceTheRearMostManComesHome) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        srandom(seed);
        TestGame t;
        t.position({{7, 1}, {13, 1}, {20, 13}, {1, -8}, {3, -7}});
        t.dice(6, 5);
        play_chosen(t);
        // The man on 7 has to get to 13 or beyond, which leaves red on 13 and 18. Playing 13-19
        // and 7-12 instead would leave a man on 12 and fail here.
        for (int p = 0; p < 13; ++p)
            EXPECT_LE(t.s().board[p], 0) << "seed " << seed;
    }
}

TEST(ComputerMove, InARaceMoreMenOffWins) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        srandom(seed);
        TestGame t;
        t.position({{13, 1}, {20, 14}, {1, -15}});
        t.dice(6, 5);
        play_chosen(t);
        // The count starts at -15 while a man is outside and gains 15 when he comes home. 13-19
        // with the 6 lets the 5 take a man off 20, which gives 1; 13-18-24 uses both dice and
        // takes none off.
        EXPECT_EQ(t.s().borne_off[1], 1) << "seed " << seed;
    }
}

TEST(ComputerMove, NeverHitsLessWhenAHitIsFree) {
    srandom(5);
    int hits = 0;
    for (int round = 0; round < 20; ++round) {
        TestGame t;
        // A white blot on 5, red able to hit it from 1 with the 4.
        t.position(
            {{1, 2}, {12, 5}, {17, 3}, {19, 5}, {5, -1}, {6, -4}, {8, -3}, {13, -5}, {24, -2}});
        t.dice(4, 2);
        play_chosen(t);
        hits += t.s().board[25] == -1;
    }
    EXPECT_GE(hits, 18);
}

TEST(Doubling, TheComputerDoublesWhenFarAheadButNotAtSixtyFour) {
    const std::map<int, int> ahead = {{23, 8}, {24, 7}, {13, -15}};
    {
        srandom(3);
        TestGame t;
        t.position(ahead);
        EXPECT_EQ(bg::double_is_good(t.g()), 1);
        t.s().computer_side = bg::kRed;
        // The answer has to be in the pipe before the move starts, or the game would wait for a
        // key that nobody sends.
        t.keys("n");
        bg::move(t.g(), true);
        EXPECT_EQ(t.output(), "Red doubles.  Does white accept?  No.\n");
        EXPECT_EQ(t.s().turn, 2); // red wins the current value
    }
    {
        TestGame t;
        t.position(ahead);
        t.s().game_value = 64;
        // With white as the last doubler red would be free to double, so the value of 64 is what
        // stops it.
        t.s().last_doubler = -1;
        bg::move(t.g(), true);
        const std::string out = t.output();
        EXPECT_EQ(out.find("doubles"), std::string::npos) << out;
        EXPECT_EQ(out.rfind("Red rolls ", 0), 0u) << out;
    }
}

TEST(Doubling, TheComputerAcceptsOrDeclines) {
    {
        TestGame t; // red far ahead doubles; the computer plays white and declines
        t.position({{23, 8}, {24, 7}, {13, -15}});
        t.s().computer_side = bg::kWhite;
        t.s().game_value = 4;
        t.s().last_doubler = -1;
        bg::double_offer(t.g());
        EXPECT_EQ(t.output(), " doubles.  Declined.\n");
        EXPECT_EQ(t.s().turn, 2);
        // A declined double leaves the value at 4, and that is what red wins.
        EXPECT_EQ(t.s().game_value, 4);
    }
    {
        TestGame t; // red far behind doubles; white takes
        t.position({{1, 15}, {1 + 5, 0}, {3, -15}});
        t.s().computer_side = bg::kWhite;
        bg::double_offer(t.g());
        EXPECT_EQ(t.output(), " doubles.  Accepted.\n");
        EXPECT_EQ(t.s().game_value, 2);
        EXPECT_EQ(t.s().last_doubler, bg::kRed);
        EXPECT_EQ(t.s().turn, bg::kRed);
    }
}

TEST(Odds, RollTableAndShots) {
    TestGame t;
    bg::mark_rolls(t.g(), 0, 0, 0);
    bg::mark_rolls(t.g(), 3, 0, 1);
    EXPECT_EQ(bg::sum_rolls(t.g()), 12); // every roll with a 3, the double twice
    // The rolls 2-5 and 5-2 add two, neither of them with a 3: 12 + 2 = 14.
    bg::mark_rolls(t.g(), 2, 5, 1);
    EXPECT_EQ(bg::sum_rolls(t.g()), 14);
    // A red blot on 10 with white men 4 and 6 away, a stack of three counting more.
    t.position({{10, 1}, {1, 14}, {14, -3}, {16, -1}, {6, -11}});
    const int value = bg::shot_chances(t.g(), 10, false);
    // Each distance counts twelve, as the 3 did above: 12 * 15 = 180 for the three men on 14 and
    // 12 * 10 = 120 for the one on 16, 300 in all.
    EXPECT_EQ(value, 12 * 15 + 12 * 10); // weights base + 5 and base, base = 10
}

TEST(PlainBoard, StartingPositionAndStacks) {
    TestGame t;
    const auto start = lines_of(bg::plain_board(t.s()));
    ASSERT_EQ(start.size(), 16u);
    EXPECT_EQ(start[0], std::string(53, '_'));
    EXPECT_EQ(start[2], "|13  14  15  16  17  18 |   |19  20  21  22  23  24 |");
    EXPECT_EQ(start[3], "| w               r     |   | r                   w |");
    EXPECT_EQ(start[8], "|                       |BAR|                       |");
    EXPECT_EQ(start[13], "| r               w     |   | w                   r |");
    EXPECT_EQ(start[14], "|12  11  10   9   8   7 |   | 6   5   4   3   2   1 |");
    EXPECT_EQ(start[15], "|_______________________|___|_______________________|");

    // Seven red men on 13; twelve white men off and three on white's 1.
    t.position({{13, 7}, {24, 8}, {1, -3}});
    const auto b = lines_of(bg::plain_board(t.s()));
    // Rows 3 to 7 hold five men in one column, so the sixth and seventh stand beside the first
    // two.
    EXPECT_EQ(b[3].substr(0, 4), "|rr ");
    EXPECT_EQ(b[4].substr(0, 4), "|rr ");
    EXPECT_EQ(b[5].substr(0, 4), "| r ");
    EXPECT_EQ(b[7].substr(0, 4), "| r ");
    // White's borne-off men fill the lower half from its edge: 54 and 55, then 56 twice.
    EXPECT_EQ(b[13].substr(53), " www");
    EXPECT_EQ(b[12].substr(53), " www");
    EXPECT_EQ(b[11].substr(53), " ww");
    EXPECT_EQ(b[9].substr(53), " ww");
    // All fifteen red men are on the board, so nothing follows the right edge of the upper half.
    EXPECT_EQ(b[3].size(), 53u);
}
