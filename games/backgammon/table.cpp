// Reading one line of moves: every key is tested at once against the state table below.
#include "backgammon.h"

#include <algorithm>

namespace bg {

namespace {

// A key c is looked up within one state. The action goes to do_action, and next is either the
// first row of the following state or a negative result that ends or interrupts the line.
struct InputRow {
    int c;
    int action;
    int next;
};

// Rows of one state run down to the next '.' row; a state is its first row.
constexpr InputRow input_table[66] = {
    {'R', 1, 0},  {'?', 7, 0},   {'Q', 0, -3}, {'B', 8, 25}, {'9', 2, 25},  {'8', 2, 25},
    {'7', 2, 25}, {'6', 2, 25},  {'5', 2, 25}, {'4', 2, 25}, {'3', 2, 25},  {'2', 2, 19},
    {'1', 2, 15}, {'0', 2, 25},  {'.', 0, 0},  {'9', 2, 25}, {'8', 2, 25},  {'7', 2, 25},
    {'6', 2, 25}, {'5', 2, 25},  {'4', 2, 25}, {'3', 2, 25}, {'2', 2, 25},  {'1', 2, 25},
    {'0', 2, 25}, {'/', 0, 32},  {'-', 0, 39}, {'.', 0, 0},  {'/', 5, 32},  {' ', 6, 3},
    {',', 6, 3},  {'\n', 0, -1}, {'6', 3, 28}, {'5', 3, 28}, {'4', 3, 28},  {'3', 3, 28},
    {'2', 3, 28}, {'1', 3, 28},  {'.', 0, 0},  {'H', 9, 61}, {'9', 4, 61},  {'8', 4, 61},
    {'7', 4, 61}, {'6', 4, 61},  {'5', 4, 61}, {'4', 4, 61}, {'3', 4, 61},  {'2', 4, 53},
    {'1', 4, 51}, {'0', 4, 61},  {'.', 0, 0},  {'9', 4, 61}, {'8', 4, 61},  {'7', 4, 61},
    {'6', 4, 61}, {'5', 4, 61},  {'4', 4, 61}, {'3', 4, 61}, {'2', 4, 61},  {'1', 4, 61},
    {'0', 4, 61}, {' ', 6, 3},   {',', 6, 3},  {'-', 5, 39}, {'\n', 0, -1}, {'.', 0, 0},
};

const char* const move_help[] = {
    "   Enter moves as <s>-<f> or <s>/<r> where <s> is the starting",
    "position, <f> is the finishing position, and <r> is the roll.",
    "Remember, each die roll must be moved separately.",
    nullptr,
};

// Starts the next move of the line; the last slot is reused once the limit is reached, so
// that a line with too many moves is still read to its end and then refused.
void next_move(MoveList& m) {
    if (m.current < m.limit) ++m.current;
    m.from[m.current] = m.to[m.current] = -1;
}

// A value of -1 means no digit yet, so the first digit replaces it and later ones shift in: '1'
// turns -1 into 1, and '3' turns that into 13.
int add_digit(int32_t value, int d) {
    return value < 0 ? d : std::min(value * 10 + d, 999);
}

void move_prompt(Game& g) {
    if (g.t.screen) {
        set_cursor(g, g.t.row, 32);
        write_text(g, "Move:  ");
    } else {
        write_text(g, "\t\tMove:  ");
    }
}

void retype_line(Game& g) {
    if (g.t.screen) {
        set_cursor(g, prompt_row(g), 39 + static_cast<int>(g.line.size()));
        return;
    }
    show_roll(g);
    write_text(g, "\t\tMove:  ");
    write_text(g, g.line);
}

void do_action(Game& g, int action, int c) {
    GameState& s = g.s;
    MoveList& m = g.m;
    const int d = c - '0';
    switch (action) {
    case 1:
        draw_board(g);
        if (g.t.screen) set_cursor(g, prompt_row(g), 0);
        show_roll(g);
        if (g.t.screen) write_text(g, "\t\t");
        break;
    case 2:
        m.from[m.current] = add_digit(m.from[m.current], d);
        break;
    case 3: {
        // A digit straight after a roll starts another move from the same point: with view 1,
        // 13/64 gives 13 to 19 and 13 to 17. The start is read before next_move, which sets the
        // slot it moves to back to -1.
        if (m.to[m.current] >= 0) {
            const int start = m.from[m.current];
            next_move(m);
            m.from[m.current] = start;
        }
        // The view gives the direction of travel. With view 1, 24/6 comes to 30 and is held at 25;
        // with view -1, 3/6 comes to -3 and is held at 0.
        const int end = m.from[m.current] + d * s.view;
        m.to[m.current] = std::clamp(end, 0, 25);
        break;
    }
    case 4:
        m.to[m.current] = add_digit(m.to[m.current], d);
        break;
    case 5: {
        const int end = m.to[m.current];
        next_move(m);
        m.from[m.current] = end;
        break;
    }
    case 6:
        next_move(m);
        break;
    case 7:
        message_row(g);
        show_text(g, move_help);
        if (g.t.screen) {
            set_cursor(g, prompt_row(g), 39);
        } else {
            write_char(g, '\n');
            show_roll(g);
            write_text(g, "\t\tMove:  ");
        }
        break;
    case 8:
        m.from[m.current] = s.bar_index;
        break;
    case 9:
        m.to[m.current] = s.home_index;
        break;
    default:
        break;
    }
}

} // namespace

int input_step(Game& g, int c, int state) {
    // A negative result fed back as a state lands here, so a replay in reparse_line that fails
    // once stays failed to its end.
    if (state < 0 || state >= 66) return -5;
    // States share their tails, since the scan runs from any row down to the '.'. State 3 is state
    // 0 without R, ? and Q, and state 28 takes in the roll digits of state 32.
    for (int row = state; input_table[row].c != '.'; ++row) {
        const InputRow& r = input_table[row];
        // Where the line could end, R asks for a trial of the moves so far. The newline row has
        // action 0, so g.m is left as it was.
        const bool as_newline = c == 'R' && r.c == '\n';
        if (r.c != c && !as_newline) continue;
        do_action(g, r.action, c);
        return as_newline ? -6 : r.next;
    }
    return -5;
}

int reparse_line(Game& g) {
    // The moves are rebuilt from nothing because do_action cannot take a key back. R and ? are not
    // kept in the line, so a replay draws nothing.
    g.m.clear();
    int state = 0;
    for (char c : g.line)
        state = input_step(g, c, state);
    return state;
}

int read_move_line(Game& g, bool prompt) {
    Terminal& t = g.t;
    if (prompt) move_prompt(g);
    auto restart = [&]() {
        g.line.clear();
        g.m.clear();
        return 0;
    };
    int state = restart();
    for (;;) {
        const int c = readc(g);
        const int erase = t.have_tty ? t.found.c_cc[VERASE] : 0x7f;
        const int kill = t.have_tty ? t.found.c_cc[VKILL] : 0x15;
        if (c == 'S') {
            g.s.saved_at_roll = 0;
            save_game(g, true);
            if (t.screen) {
                set_cursor(g, prompt_row(g), 39);
            } else {
                show_roll(g);
                move_prompt(g);
            }
            state = restart();
            continue;
        }
        if (c == erase && !g.line.empty()) {
            if (t.screen)
                set_cursor(g, t.row, std::max(0, t.col - 1));
            else if (erase == '\b')
                write_text(g, "\b \b");
            else
                write_char(g, g.line.back());
            g.line.pop_back();
            state = reparse_line(g);
            if (g.line.empty()) {
                if (t.screen) refresh(g);
                state = restart();
            }
            continue;
        }
        if (c == kill && !g.line.empty()) {
            if (t.screen) {
                refresh(g);
                set_cursor(g, prompt_row(g), 39);
            } else if (erase == '\b') {
                for (size_t i = 0; i < g.line.size(); ++i)
                    write_text(g, "\b \b");
            } else {
                write_text(g, "\\\n");
                show_roll(g);
                move_prompt(g);
            }
            state = restart();
            continue;
        }
        const int next = input_step(g, c, state);
        switch (next) {
        case -1: {
            // The index starts at 0. With a limit of 2, 17-20 makes 1 and returns -4, 17-20,19-20
            // makes 2 and returns -1, and a third move makes 3 and returns 0.
            const int made = g.m.current + 1;
            if (made == g.m.limit) return -1;
            return made > g.m.limit ? 0 : -4;
        }
        case -6:
            // The board is drawn between the check and the undo, so the player sees the trial
            // position before it is taken back. Both calls need the same count.
            if (check_moves(g, g.m.current + 1)) {
                if (t.screen)
                    refresh(g);
                else
                    draw_board(g);
                undo_moves(g, g.m.current + 1);
            }
            retype_line(g);
            state = reparse_line(g);
            break;
        case -5:
            write_char(g, '\a');
            break;
        case -3:
            return -3;
        default:
            // The key has already been acted on by input_step, so a replay of the line is needed
            // to take its effect out of g.m again.
            if (g.line.size() >= kMaxLine) {
                write_char(g, '\a');
                state = reparse_line(g);
                break;
            }
            g.line.push_back(static_cast<char>(c));
            // Keys that stay in the line lead to state 3 or higher. R and ? lead to 0 and are not
            // echoed.
            if (next > 2) write_char(g, c);
            state = next;
            if (state == 0) {
                // The redraw has shown the roll again; the help has put back its own prompt.
                if (c == 'R') move_prompt(g);
                state = restart();
            }
            break;
        }
    }
}

} // namespace bg
