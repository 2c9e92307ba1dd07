// Applying one move of the side to move, and taking it back exactly.
#include "backgammon.h"

#include <cstdlib>
#include <utility>

namespace bg {

namespace {

// With home 25 this is 19 to 24, with home 0 it is 1 to 6. Passing bar_index instead tests the
// opponent's home board, since the two share that end.
bool in_home_board(int point, int home) {
    return point != home && std::abs(point - home) <= 6;
}

} // namespace

void swap_dice(Game& g) {
    std::swap(g.s.dice[0], g.s.dice[1]);
    // The flag flips together with the values, so restore_dice can tell whether the rolled order
    // needs putting back.
    g.s.dice_swapped = !g.s.dice_swapped;
}

void restore_dice(Game& g) {
    if (g.s.dice_swapped) swap_dice(g);
}

void swap_turn(Game& g) {
    GameState& s = g.s;
    s.turn = -s.turn;
    s.view = -s.view;
    s.home_index = s.bar_index;
    // Needs home_index already updated: 25 and 0 become 0 and 25.
    s.bar_index = 25 - s.home_index;
}

int farthest_home_man(Game& g) {
    const GameState& s = g.s;
    for (int d = 6; d >= 1; --d)
        if (s.board[s.home_index - s.view * d] * s.view > 0) return d;
    return -1;
}

// Returns 0 when the move is made, 1 when no die fits, 2 without an own man on from, 3 when two or
// more opponents hold to, and 4 for bearing off too early. On failure the board is untouched and
// the dice are as they were.
int apply_move(Game& g, int i) {
    GameState& s = g.s;
    MoveList& m = g.m;
    const int from = m.from[i], to = m.to[i], dir = s.view;
    // Typed lines can name points off the board; no roll reaches them.
    if (from < 0 || from > 25 || to < 0 || to > 25) return 1;
    const int distance = std::abs(to - from);
    // own_off() is negative until all men are home. From then on, a die larger than needed may
    // bear off the farthest man, d points away.
    const int d = s.own_off() < 0 ? 7 : farthest_home_man(g);
    const bool was_swapped = s.dice_swapped;
    auto fail = [&](int code) {
        if (s.dice_swapped != was_swapped) swap_dice(g);
        return code;
    };

    if (s.board[from] * dir <= 0) return fail(2);
    if (to != s.home_index && s.board[to] * dir <= -2) return fail(3);
    if (i == 0 && s.dice[0] != s.dice[1]) {
        if ((distance == d && s.dice[0] < distance && s.dice[1] < distance) ||
            (distance != d && distance != s.dice[0] && distance != s.dice[1]))
            return fail(1);
        // The first move of a non-double picks its die: with 2 and 5 rolled, a move of 5 swaps
        // them, leaving 2 in dice[1] for the next move. Dice already swapped are not swapped
        // again.
        if ((distance != d && distance != s.dice[0]) || s.dice[0] < distance) {
            if (s.dice_swapped) return fail(1);
            swap_dice(g);
        }
    } else {
        const bool fits = distance == d ? s.dice[1] >= distance : s.dice[1] == distance;
        if (!fits) return fail(1);
    }
    if (to == s.home_index && s.own_off() < 0) return fail(4);

    m.hit[i] = 0;
    s.board[from] -= dir;
    if (to == s.home_index) {
        s.own_off() += 1;
        s.own_home() -= 1;
        return 0;
    }
    if (s.board[to] == -dir) {
        s.board[to] = 0;
        s.board[s.home_index] -= dir;
        m.hit[i] = 1;
        if (in_home_board(to, s.bar_index)) {
            s.opp_home() -= 1;
            // With 13 men home and 2 off, a hit makes these 12 and -13. When the man is home again
            // the sum is 0, and adding 15 gives back the 2.
            if (s.opp_off() >= 0) s.opp_off() -= 15;
        }
    }
    s.board[to] += dir;
    if (in_home_board(to, s.home_index) && !in_home_board(from, s.home_index)) {
        s.own_home() += 1;
        if (s.own_off() + s.own_home() == 0) s.own_off() += 15;
    }
    return 0;
}

// Needs the hit flag apply_move left for this move. The dice are not restored.
void undo_move(Game& g, int i) {
    GameState& s = g.s;
    MoveList& m = g.m;
    const int from = m.from[i], to = m.to[i], dir = s.view;
    if (to == s.home_index) {
        s.own_off() -= 1;
        s.own_home() += 1;
        s.board[from] += dir;
        return;
    }
    s.board[to] -= dir;
    if (in_home_board(to, s.home_index) && !in_home_board(from, s.home_index)) {
        s.own_home() -= 1;
        if (s.own_off() >= 0 && s.own_off() + s.own_home() <= 14) s.own_off() -= 15;
    }
    if (m.hit[i]) {
        s.board[s.home_index] += dir;
        s.board[to] = -dir;
        if (in_home_board(to, s.bar_index)) {
            s.opp_home() += 1;
            if (s.opp_off() + s.opp_home() == 0) s.opp_off() += 15;
        }
    }
    s.board[from] += dir;
}

void undo_moves(Game& g, int n) {
    // Last move first, since a later move may start where an earlier one landed.
    for (int i = n - 1; i >= 0; --i)
        undo_move(g, i);
}

} // namespace bg
