// Testing a typed line of moves against the rules, and the human's turn.
#include "backgammon.h"

namespace bg {

namespace {

// Lists the moves up to and including the failing one, which therefore stands last: if move 1
// fails, the line may read "Error:  8-5,5-3... ".
void report_bad_move(Game& g, int i) {
    message_row(g);
    write_text(g, "Error:  ");
    for (int j = 0; j <= i; ++j) {
        if (j > 0) write_char(g, ',');
        write_move(g, j);
    }
    write_text(g, "... ");
}

// Indexed by the code apply_move returns. Code 0 means success and is not looked up, so a new code
// there needs its text at the same position here.
const char* const move_errors[] = {
    nullptr,
    "Move not rolled.\n",
    "Bad starting position.\n",
    "Destination occupied.\n",
    "Can't remove men yet.\n",
};

} // namespace

void show_hit(Game& g, int point) {
    write_text(g, "Blot hit on ");
    write_number(g, point);
    write_text(g, ".\n");
}

void show_hits(Game& g) {
    for (int i = 0; i < g.m.limit; ++i)
        if (g.m.hit[i]) show_hit(g, g.m.to[i]);
}

void message_row(Game& g) {
    if (g.t.screen)
        set_cursor(g, 20, 0);
    else
        write_char(g, '\n');
}

void write_move(Game& g, int i) {
    write_number(g, g.m.from[i]);
    write_char(g, '-');
    write_number(g, g.m.to[i]);
}

// Plays the first n moves on the real board one by one, so each is judged in the position the
// earlier ones left. On success the moves stay made and 1 is returned; on the first error they are
// taken back and 0 is returned.
int check_moves(Game& g, int n) {
    GameState& s = g.s;
    MoveList& m = g.m;
    restore_dice(g);
    for (int i = 0; i < n; ++i) {
        const char* error = nullptr;
        if (m.from[i] == m.to[i])
            error = "Attempt to move to same location.\n";
        else if ((m.to[i] - m.from[i]) * s.view < 0)
            error = "Backwards move.\n";
        else if (m.from[i] != s.bar_index && s.board[s.bar_index] * s.view > 0)
            error = "Men still on bar.\n";
        else if (int code = apply_move(g, i); code != 0)
            error = move_errors[code];
        if (error) {
            report_bad_move(g, i);
            write_text(g, error);
            // Here i equals the number of moves already made, as the failing one is not among
            // them.
            undo_moves(g, i);
            return 0;
        }
    }
    return 1;
}

// Keeps reading lines until a legal set of moves is made or the player quits. With no playable die
// it returns at once and leaves the turn unchanged.
void human_move(Game& g) {
    GameState& s = g.s;
    MoveList& m = g.m;
    bool prompt = true;
    if (m.limit <= 0) return;
    for (;;) {
        const int result = read_move_line(g, prompt);
        if (result == -3) {
            if (quit_game(g)) return;
        } else if (result == -1 && check_moves(g, m.limit)) {
            message_row(g);
            show_hits(g);
            swap_turn(g);
            // After the swap the mover is the opponent, so opp_off is the mover's count. Fifteen
            // men off ends the game: turn becomes 2 or -2, which stops the loop in play and which
            // game_over turns back into a side.
            if (s.opp_off() == 15) s.turn = -2 * s.turn;
            return;
        } else if (result == 0 || result == -4) {
            if (g.t.screen) {
                refresh(g);
                set_cursor(g, 20, 0);
            } else {
                write_char(g, '\n');
            }
            write_text(g, s.colour());
            write_text(g, result == -4 ? " must make " : " can only make ");
            // One character is written, so the limit has to be a single digit.
            write_char(g, '0' + m.limit);
            write_text(g, m.limit > 1 ? " moves.\n" : " move.\n");
        }
        // On the screen the old prompt stays and just the rest of its row is wiped for new input.
        // On a plain terminal the roll is shown again and a new prompt asked for.
        if (g.t.screen) {
            set_cursor(g, prompt_row(g), 39);
            clear_to_eol(g);
            prompt = false;
        } else {
            show_roll(g);
            prompt = true;
        }
    }
}

} // namespace bg
