// Judging the position as a whole: the race count and whether to double; the doubling itself.
#include "backgammon.h"

#include <cstdlib>

namespace bg {

// Race lead as seen by red: a red man on point i adds i, a white one subtracts 25 - i, and a man
// borne off counts the full 25. In the starting position both sides come to 208, so the result is
// 0.
int race_value(Game& g) {
    const GameState& s = g.s;
    int n = 0;
    for (int i = 0; i <= 25; ++i) {
        if (s.board[i] > 0)
            n += i * s.board[i];
        else if (s.board[i] < 0)
            n += (25 - i) * s.board[i];
    }
    n += 25 * men_off(s.borne_off[1]);
    n -= 25 * men_off(s.borne_off[0]);
    return n;
}

// Judges the position for the side whose turn it is; a higher n favours that side.
int double_is_good(Game& g) {
    GameState& s = g.s;
    int n = race_value(g) * s.turn;
    int a = s.own_off(), b = s.opp_off();
    if (a > -15 || b > -15) {
        if (a < 0 && b < 0) {
            // Negative counters carry an offset of 15, removed here so that a and b can be
            // compared. With counters -12 and -15 they become 3 and 0, which adds 7 * 3 / 2 = 10
            // here and another 10 at the end.
            a += 15;
            b += 15;
            n += 7 * (a - b) / 2;
        } else if (a < 0) {
            a += 15;
            n -= 7 * b / 2;
        } else if (b < 0) {
            b += 15;
            n += 7 * a / 2;
        }
        // The steps add up: with a = 7 and b = 13 all three apply and n drops by 21.
        if (a <= 7 && b > 8) n -= 7;
        if (a <= 9 && b > 10) n -= 7;
        if (a <= 11 && b > 12) n -= 7;
        if (b <= 7 && a > 8) n += 7;
        if (b <= 9 && a > 10) n += 7;
        if (b <= 11 && a > 12) n += 7;
        n += 7 * (a - b) / 2;
    }
    n -= entry_chances(g, s.bar_index);
    n += entry_chances(g, s.home_index);
    n += back_mobility(g, s.home_index, -s.turn);
    n -= back_mobility(g, s.bar_index, s.turn);
    // The bar varies from 10 to 16, so n of 10 or less never passes and 17 or more always does.
    return n > static_cast<int>(random() % 7) + 10 ? 1 : 0;
}

void double_offer(Game& g) {
    GameState& s = g.s;
    bool accepted = false;
    for (;;) {
        write_text(g, " doubles.");
        if (s.computer_side + s.turn == 0) {
            // The turn still belongs to the doubler, so a position good for that side is one the
            // computer declines.
            accepted = !double_is_good(g);
            write_text(g, accepted ? "  Accepted.\n" : "  Declined.\n");
            break;
        }
        write_text(g, "  Does ");
        write_text(g, s.turn > 0 ? "white" : "red");
        write_text(g, " accept?");
        const int answer = ask_yes_no(g, 'R');
        if (answer != 2) {
            accepted = answer == 1;
            break;
        }
        // Answer 2 asks for the board again, after which the offer is put anew.
        write_text(g, "  Reprint.\n");
        buflush(g);
        draw_board(g);
        write_text(g, s.colour());
    }
    if (accepted) {
        s.game_value *= 2;
        // human_turn compares this with the turn and gives no chance to double to the side that
        // doubled last.
        s.last_doubler = s.turn;
        if (g.t.screen) show_game_value(g);
        return;
    }
    // A refusal ends the game in the doubler's favour. The turn passes to the refusing side and is
    // then set to 2 or -2, as after a last man borne off.
    swap_turn(g);
    s.turn = -2 * s.turn;
}

} // namespace bg
