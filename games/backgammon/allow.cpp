// How many dice the mover must use: the longest sequence of legal moves the roll allows.
#include "backgammon.h"

#include <algorithm>

namespace bg {

int count_playable_dice(Game& g) {
    GameState& s = g.s;
    MoveList& m = g.m;
    restore_dice(g);
    const bool is_double = s.dice[0] == s.dice[1];
    const int n = is_double ? 4 : 2;
    for (int j = 0; j < 5; ++j)
        m.from[j] = s.bar_index;
    int k = 0, best = 0;

    // Tries the other order of the dice from the start; false when that was done already.
    auto exchange_and_restart = [&]() {
        if (is_double || s.dice_swapped) return false;
        undo_moves(g, k);
        swap_dice(g);
        for (int j = 0; j < 5; ++j)
            m.from[j] = s.bar_index;
        k = 0;
        return true;
    };

    while (k < n) {
        if (s.own_off() == 15) break;
        m.hit[k] = 0;
        const int die = k == 0 ? s.dice[0] : s.dice[1];
        if (s.board[s.bar_index] * s.view > 0) {
            m.from[k] = s.bar_index;
            m.to[k] = s.bar_index + s.view * die;
            if (apply_move(g, k) == 0) {
                ++k;
                continue;
            }
            best = std::max(best, k);
            if (!exchange_and_restart()) break;
            continue;
        }
        m.from[k] += s.view;
        if (m.from[k] == s.home_index) {
            best = std::max(best, k);
            if (!is_double && k > 0 && m.from[k - 1] != s.bar_index) {
                m.from[k] = s.bar_index;
                --k;
                undo_move(g, k);
                continue;
            }
            // Going back to a move that entered from the bar would enter again the same way;
            // the other order of the dice is what is left to try.
            if (!exchange_and_restart()) break;
            continue;
        }
        m.to[k] = m.from[k] + s.view * die;
        if ((m.to[k] - s.home_index) * s.view > 0) {
            if (s.own_off() < 0) continue;
            m.to[k] = s.home_index;
        }
        if (s.board[m.from[k]] * s.view > 0 && apply_move(g, k) == 0) ++k;
    }
    const int result = std::max(k, best);
    undo_moves(g, k);
    return result;
}

} // namespace bg
