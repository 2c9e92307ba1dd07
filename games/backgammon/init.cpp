/*
 * Sets up the start of a game and one side's view of it. Positive counts are red men, who move up
 * the points; negative ones are white men, who move down.
 */
#include "backgammon.h"

namespace bg {

void new_position(Game& g) {
    GameState& s = g.s;
    for (auto& p : s.board)
        p = 0;
    s.board[1] = 2;
    s.board[12] = 5;
    s.board[17] = 3;
    s.board[19] = 5;
    s.board[6] = -5;
    s.board[8] = -3;
    s.board[13] = -5;
    s.board[24] = -2;
    // A borne-off counter starts at -15, an offset that own_off and opp_off readers must allow
    // for.
    s.borne_off[0] = s.borne_off[1] = -15;
    s.home_men[0] = s.home_men[1] = 5;
    s.game_value = 1;
    s.last_doubler = 0;
}

void set_side_view(Game& g, int side) {
    GameState& s = g.s;
    s.view = side > 0 ? 1 : -1;
    // Red bears off towards 25 and enters from 0; white does the reverse. The two indexes
    // therefore add up to 25.
    s.home_index = s.view > 0 ? 25 : 0;
    s.bar_index = 25 - s.home_index;
}

} // namespace bg
