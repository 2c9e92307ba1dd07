// Counting the rolls that do something: the dice table and what the computer measures with it.
#include "backgammon.h"

#include <cstdlib>

namespace bg {

// A zero d1 clears the table, and a zero d2 marks d1 on either die. The latter adds 12 * w to the
// sum, because the double's cell lies in both row and column and gets 2 * w.
void mark_rolls(Game& g, int d1, int d2, int w) {
    auto& t = g.c.table;
    if (d1 == 0) {
        for (auto& row : t)
            for (auto& v : row)
                v = 0;
        return;
    }
    if (d2 == 0) {
        for (int i = 0; i < 6; ++i) {
            t[d1 - 1][i] += w;
            t[i][d1 - 1] += w;
        }
        return;
    }
    t[d1 - 1][d2 - 1] += w;
    t[d2 - 1][d1 - 1] += w;
}

int sum_rolls(Game& g) {
    int sum = 0;
    for (const auto& row : g.c.table)
        for (int v : row)
            sum += v;
    return sum;
}

int shot_chances(Game& g, int point, bool accumulate) {
    const GameState& s = g.s;
    if (!accumulate) mark_rolls(g, 0, 0, 0);
    const int attacker = s.board[point] > 0 ? kWhite : kRed;
    const int start = attacker == kWhite ? 25 : 0;
    // This is how far the man on point has come from its own bar: 20 for a positive man on 20, and
    // also for a negative man on 5.
    const int base = std::abs(25 - point - start);
    const int bar_men = s.board[start] * attacker;
    for (int q = start; q != point; q += attacker) {
        const int men = s.board[q] * attacker;
        if (men <= 0) continue;
        const int d = std::abs(point - q);
        const int weight = men > 2 || q == start ? base + 5 : base;
        // A single negative man on 24 facing a positive one on 20 has d = 4 and weight 20, which
        // adds 240 to the sum.
        if ((q == start || bar_men <= 1) && d <= 6) mark_rolls(g, d, 0, weight);
        // With two or more men on the bar, the attacker's other men cannot move yet.
        if (q == start && bar_men >= 2) break;
    }
    return sum_rolls(g);
}

int entry_chances(Game& g, int bar) {
    const GameState& s = g.s;
    if (s.board[bar] == 0) return 0;
    const int dir = bar == 0 ? 1 : -1; // the owner of the bar moves this way
    const int on_bar = std::abs(s.board[bar]);
    mark_rolls(g, 0, 0, 0);
    for (int k = 1; k <= 6; ++k)
        if (s.board[bar + k * dir] * dir <= -2) mark_rolls(g, k, 0, on_bar);
    return on_bar == 1 ? (36 - sum_rolls(g)) / 5 : sum_rolls(g) / 5;
}

int back_mobility(Game& g, int bar, int dir) {
    const GameState& s = g.s;
    int total = 0;
    for (int k = 1; k <= 6; ++k) {
        const int p = bar + k * dir;
        if (s.board[p] * dir <= 0) continue;
        mark_rolls(g, 0, 0, 0);
        // Starting at 7 - k skips landings still within the first six points from the bar.
        for (int i = 7 - k; i <= 12; ++i) {
            const int q = p + i * dir;
            if (q < 0 || q > 25 || s.board[q] * dir > -2) continue;
            if (i <= 6) mark_rolls(g, i, 0, 1);
            // Marks the two-dice ways to cover i; for i = 3 these are 1 then 2 and 2 then 1.
            for (int j = 1; j < i && j <= 6; ++j)
                if (i - j <= 6) mark_rolls(g, j, i - j, 1);
        }
        total += std::abs(s.board[p]) * (36 - sum_rolls(g));
    }
    return total / 5;
}

} // namespace bg
