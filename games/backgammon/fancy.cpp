// The screen board: terminal capabilities, a model of where the cursor is, the cheapest way to
// move it, and a picture of the board brought up to date in place.
#include "backgammon.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termcap.h>

namespace bg {

namespace {

// Set by send before each tputs call, as tputs_out reads the game from here.
Game* tputs_target = nullptr; // tputs calls back without context

int tputs_out(int c) {
    addbuf(*tputs_target, c);
    return c;
}

// Capabilities go through addbuf like ordinary characters, so both reach the terminal in the order
// they were produced.
void send(Game& g, const std::string& cap) {
    tputs_target = &g;
    tputs(cap.c_str(), 1, tputs_out);
}

// Gives the last column of a row that may hold something other than a blank, or -1 for an empty
// row. A row out of range gets a scratch value, reset on each such call, so callers may write
// through the reference without a check.
int& line_end(Terminal& t, int row) {
    static int scratch;
    if (row < 0 || row >= static_cast<int>(t.linect.size())) return scratch = -1;
    return t.linect[row];
}

// Returns a copy because area lives just for this call. The flag tells a missing capability from
// one that is present but empty.
std::string get_cap(const char* id, bool& present) {
    char area[1024];
    char* p = area;
    const char* s = tgetstr(id, &p);
    present = s != nullptr && s != reinterpret_cast<const char*>(-1);
    return present ? std::string(s) : std::string();
}

// Where each stack of men is drawn: red's bar, points 1 to 24, white's bar, red's and white's
// borne-off men.
struct StackPlace {
    // The row is the one at the board's edge; dir is 1 for stacks growing down the screen and -1
    // for those growing up.
    int row, col, dir;
};

// Numbers 0 to 25 match the board's own index; 26 and 27 stand for the men borne off. Stacks reach
// five rows from their edge, so the upper ones fill rows 3 to 7 and the lower ones rows 13 to 9.
StackPlace stack_place(int k) {
    if (k == 0) return {13, 25, -1};
    if (k == 25) return {3, 25, 1};
    if (k == 26) return {3, 54, 1};
    if (k == 27) return {13, 54, -1};
    if (k >= 19) return {3, 29 + 4 * (k - 19), 1};
    if (k >= 13) return {3, 1 + 4 * (k - 13), 1};
    if (k >= 7) return {13, 1 + 4 * (12 - k), -1};
    return {13, 29 + 4 * (6 - k), -1};
}

// Counts are signed, positive for red, so white's borne-off men are negated to fit the rest.
int stack_count(const GameState& s, int k) {
    if (k <= 25) return s.board[k];
    if (k == 26) return men_off(s.borne_off[1]);
    return -men_off(s.borne_off[0]);
}

// The letter (or blank) of one cell of a stack: row r from the edge, column j in the order the
// columns fill.
int stack_char(int count, int r, int j) {
    const int n = std::abs(count);
    // Five men fill a column before the next begins: a count of 7 gives letters at j = 0 for rows
    // 0 to 4 and at j = 1 for rows 0 and 1.
    return n > r + 5 * j ? (count > 0 ? 'r' : 'w') : ' ';
}

int stack_column(int col, int j) {
    // On the board men fill the middle column, then the left, then the right. Beyond the frame, at
    // column 54, they fill straight from left to right.
    static constexpr int board_order[3] = {1, 0, 2};
    return col + (col <= 53 ? board_order[j] : j);
}

} // namespace

int prompt_row(const Game& g) {
    return g.s.view > 0 ? 19 : 18;
}

// Loads the terminal's capabilities and tells whether the screen board can be used. False leaves
// the program drawing the plain board.
bool read_caps(Game& g, const char* name) {
    Terminal& t = g.t;
    static char entry[4096]; // the termcap interface may keep pointers into it
    if (!name || !*name || tgetent(entry, name) != 1) return false;
    t.lines = tgetnum("li");
    if (t.lines < 0) t.lines = 12;
    t.cols = tgetnum("co");
    if (t.cols < 0) t.cols = 65;
    bool present;
    const std::string pc = get_cap("pc", present);
    PC = pc.empty() ? 0 : pc[0];
    t.bc = get_cap("bc", t.has_bc);
    t.cd = get_cap("cd", t.has_cd);
    t.ce = get_cap("ce", t.has_ce);
    bool has_cl, has_nd, has_up;
    t.cl = get_cap("cl", has_cl);
    t.cm = get_cap("cm", t.has_cm);
    t.ho = get_cap("ho", t.has_ho);
    t.nd = get_cap("nd", has_nd);
    t.up = get_cap("up", has_up);
    // The termcap library reads these globals when it builds cursor strings. They point into
    // strings kept in the terminal record, so changing those strings means setting the pointers
    // again.
    BC = t.has_bc ? t.bc.data() : nullptr;
    UP = has_up ? t.up.data() : nullptr;
    // Padding depends on the line speed, which is known once the terminal's settings have been
    // read.
    if (t.have_tty) ospeed = static_cast<short>(cfgetospeed(&t.found));
    if (t.lines < 24 || t.cols < 72 || !has_cl || !has_up || !has_nd || t.nd.empty() ||
        t.up.empty())
        return false;
    t.linect.assign(static_cast<size_t>(t.lines) + 1, -1);
    return true;
}

// Sends nothing and just records the wanted position. The first call after output also notes where
// the terminal's cursor really is; later calls leave that alone, so several moves in a row cost
// one real movement.
void set_cursor(Game& g, int row, int col) {
    Terminal& t = g.t;
    if (t.in_step) {
        t.real_row = t.row;
        t.real_col = t.col;
        t.in_step = false;
    }
    t.row = row;
    t.col = col;
}

// Brings the terminal's cursor to the recorded position. It prices each possible way in bytes,
// takes the cheapest and sends it. It must run before anything is output at the cursor.
void sync_cursor(Game& g) {
    Terminal& t = g.t;
    if (t.in_step) return;
    t.in_step = true;
    const int row = t.row, col = t.col, rr = t.real_row, rc = t.real_col;
    if (row == rr && col == rc) return;
    const int nd = static_cast<int>(t.nd.size()), up = static_cast<int>(t.up.size());
    // Without a back capability a plain backspace is sent, which costs one byte.
    const int bc = t.has_bc ? static_cast<int>(t.bc.size()) : 1;
    enum Method {
        None,
        Address,
        Home,
        ReturnDown,
        DownRight,
        DownLeft,
        ReturnUp,
        UpRight,
        UpLeft,
        Blanks
    };
    Method how = None;
    // A way must cost less than this to be chosen; if none does, the None case reports an error
    // and leaves.
    int cost = 1000;
    std::string address;
    auto consider = [&](Method m, int c) {
        // Strictly less, so among equal costs the way considered first wins.
        if (c < cost) {
            cost = c;
            how = m;
        }
    };
    if (t.has_cm) {
        address = tgoto(t.cm.c_str(), col, row);
        consider(Address, static_cast<int>(address.size()));
    }
    if (t.has_ho) consider(Home, row + col * nd + static_cast<int>(t.ho.size()));
    if (row >= rr) {
        // Going from row 3 to row 8 in column 25, with a one-byte move-right string, this costs 1
        // + 25 + 5 = 31 while DownRight needs 5 newlines.
        consider(ReturnDown, 1 + col * nd + (row - rr));
        if (col >= rc)
            consider(DownRight, (row - rr) + (col - rc) * nd);
        else
            consider(DownLeft, (row - rr) + (rc - col) * bc);
    } else {
        consider(ReturnUp, 1 + col * nd + (rr - row) * up);
        if (col >= rc)
            consider(UpRight, (rr - row) * up + (col - rc) * nd);
        else
            consider(UpLeft, (rr - row) * up + (rc - col) * bc);
    }
    // Moving right by printing blanks is allowed just where the row is already blank from the
    // cursor on; elsewhere it would wipe men or text.
    if (row == rr && col > rc && line_end(t, row) < rc) consider(Blanks, col - rc);

    auto repeat = [&](int n, auto&& fn) {
        for (int i = 0; i < n; ++i)
            fn();
    };
    auto right = [&](int n) { repeat(n, [&] { send(g, t.nd); }); };
    auto left = [&](int n) {
        repeat(n, [&] {
            if (t.has_bc)
                send(g, t.bc);
            else
                addbuf(g, '\b');
        });
    };
    // A newline has to go straight down and keep its column. This holds because start_up turns off
    // ONLCR for the screen.
    auto down = [&](int n) { repeat(n, [&] { addbuf(g, '\n'); }); };
    auto upward = [&](int n) { repeat(n, [&] { send(g, t.up); }); };
    switch (how) {
    case None:
        std::fputs("\r\nInternal cursor error.\r\n", stderr);
        game_exit(g);
    case Address:
        send(g, address);
        break;
    case Home:
        send(g, t.ho);
        down(row);
        right(col);
        break;
    case ReturnDown:
        addbuf(g, '\r');
        down(row - rr);
        right(col);
        break;
    case DownRight:
        down(row - rr);
        right(col - rc);
        break;
    case DownLeft:
        down(row - rr);
        left(rc - col);
        break;
    case ReturnUp:
        addbuf(g, '\r');
        upward(rr - row);
        right(col);
        break;
    case UpRight:
        upward(rr - row);
        right(col - rc);
        break;
    case UpLeft:
        upward(rr - row);
        left(rc - col);
        break;
    case Blanks:
        repeat(col - rc, [&] { addbuf(g, ' '); });
        break;
    }
}

// Writes one character and keeps the model of the screen in step. While in_step is set, row and
// col are the terminal's true position, so advancing col is enough after output.
void put_char(Game& g, int c) {
    Terminal& t = g.t;
    switch (c) {
    case '\a':
        addbuf(g, c);
        return;
    case '\t': {
        // The next multiple of 8: from column 10 the blanks run up to column 16. They go through
        // this function so that they wipe old text as well.
        const int stop = (t.col / 8 + 1) * 8;
        while (t.col < stop)
            put_char(g, ' ');
        return;
    }
    case '\n':
        next_line(g);
        return;
    default:
        break;
    }
    int& end = line_end(t, t.row);
    // Past the end of the row's text the screen is blank already, so the cursor is moved in the
    // model and nothing is sent.
    if (c == ' ' && t.col > end) {
        set_cursor(g, t.row, t.col + 1);
        return;
    }
    sync_cursor(g);
    addbuf(g, c);
    // Blanking the last character lowers the end by one, even if the column before it is blank
    // too. The end is thus an upper bound, and one that is too high costs some needless clearing
    // but leaves nothing behind.
    if (c == ' ' && t.col == end)
        --end;
    else if (t.col > end)
        end = t.col;
    ++t.col;
}

// Wipes from the cursor to the end of the row's text and leaves the recorded cursor where it was.
// A row with nothing there sends no output.
void clear_to_eol(Game& g) {
    Terminal& t = g.t;
    int& end = line_end(t, t.row);
    if (end < t.col) return;
    sync_cursor(g);
    if (t.has_ce) {
        send(g, t.ce);
    } else {
        // Without the capability the text is overprinted. From column 39 with text up to 50,
        // twelve blanks go out and the terminal's cursor ends in column 51, so that is noted as
        // its real place. This needs the old end, which is lowered afterwards.
        for (int i = t.col; i <= end; ++i)
            addbuf(g, ' ');
        t.real_row = t.row;
        t.real_col = end + 1;
        t.in_step = false;
    }
    end = t.col - 1;
}

void clear_to_end(Game& g) {
    Terminal& t = g.t;
    if (t.has_cd) {
        sync_cursor(g);
        send(g, t.cd);
        int& end = line_end(t, t.row);
        // The minimum keeps an end that already lay left of the cursor; setting it outright would
        // claim text that is not there.
        end = std::min(end, t.col - 1);
        for (int r = t.row + 1; r < static_cast<int>(t.linect.size()); ++r)
            t.linect[r] = -1;
        return;
    }
    // Without the capability rows are cleared one by one, passing over those known to be empty.
    // Clearing begins at column 0 here, so text left of the cursor goes as well and the cursor
    // ends at the row's start.
    const int row = t.row;
    set_cursor(g, row, 0);
    clear_to_eol(g);
    for (int r = row + 1; r < static_cast<int>(t.linect.size()); ++r)
        if (t.linect[r] >= 0) {
            set_cursor(g, r, 0);
            clear_to_eol(g);
        }
    set_cursor(g, row, 0);
}

// Clears what is left of the row before moving on, so old messages do not show through. From the
// last line it goes back to text_top instead of scrolling, which would push the board away.
void next_line(Game& g) {
    Terminal& t = g.t;
    clear_to_eol(g);
    if (t.row >= t.lines - 1)
        set_cursor(g, t.text_top, 0);
    else
        set_cursor(g, t.row + 1, 0);
}

void clear(Game& g) {
    Terminal& t = g.t;
    if (!t.screen) {
        addbuf(g, '\n');
        addbuf(g, '\n');
        return;
    }
    // The clear-screen string also sends the cursor home, so the model is reset to match: position
    // 0, 0, in step, and all rows empty. A plain terminal just gets two newlines.
    t.row = t.col = t.real_row = t.real_col = 0;
    t.in_step = true;
    std::fill(t.linect.begin(), t.linect.end(), -1);
    t.fill = -1;
    send(g, t.cl);
}

// Skips blank cells, so it suits an area that has just been cleared. To change a stack already on
// the screen, use update_point.
void draw_stack(Game& g, int count, int row, int col, int dir) {
    for (int r = 0; r < 5; ++r)
        for (int j = 0; j < 3; ++j) {
            const int ch = stack_char(count, r, j);
            if (ch == ' ') continue;
            set_cursor(g, row + dir * r, stack_column(col, j));
            put_char(g, ch);
        }
}

// Sends just the cells that differ. Going from 5 men to 6 writes one letter, at the edge row of
// the second column to fill; going from one red man to one white man rewrites a single cell.
void update_point(Game& g, int old_count, int new_count, int row, int col, int dir) {
    for (int r = 0; r < 5; ++r)
        for (int j = 0; j < 3; ++j) {
            const int was = stack_char(old_count, r, j), now = stack_char(new_count, r, j);
            if (was == now) continue;
            set_cursor(g, row + dir * r, stack_column(col, j));
            put_char(g, now);
        }
}

void draw_screen_board(Game& g) {
    Terminal& t = g.t;
    clear(g);
    auto text_at = [&](int row, int col, const char* s) {
        set_cursor(g, row, col);
        write_text(g, s);
    };
    // The underscores come first, as the bars drawn next overwrite four of them in row 15.
    for (int row : {0, 15}) {
        set_cursor(g, row, 0);
        for (int i = 0; i < 53; ++i)
            put_char(g, '_');
    }
    for (int row = 1; row <= 15; ++row)
        for (int col : {0, 24, 28, 52})
            text_at(row, col, "|");
    static const char* const upper[] = {"13", "14", "15", "16", "17", "18",
                                        "19", "20", "21", "22", "23", "24"};
    static const char* const lower[] = {"12", "11", "10", " 9", " 8", " 7"};
    for (int i = 0; i < 6; ++i) {
        text_at(2, 1 + 4 * i, upper[i]);
        text_at(2, 29 + 4 * i, upper[i + 6]);
        text_at(14, 1 + 4 * i, lower[i]);
        const char digit[2] = {static_cast<char>('6' - i), 0};
        text_at(14, 30 + 4 * i, digit);
    }
    // Row 8 lies between the two bar stacks, which end in rows 7 and 9.
    text_at(8, 25, "BAR");
    for (int k = 0; k < 28; ++k) {
        const StackPlace p = stack_place(k);
        // Remembers what is drawn, so that refresh can later send the differences alone.
        t.shown[k] = stack_count(g.s, k);
        draw_stack(g, t.shown[k], p.row, p.col, p.dir);
    }
}

// Compares the position with the counts last drawn and repairs the stacks that changed. The shown
// counts must match the screen, or stale men stay on it. The cursor is put back where it was
// before the output is flushed.
void refresh(Game& g) {
    Terminal& t = g.t;
    if (!t.screen) return;
    const int row = t.row, col = t.col;
    for (int k = 0; k < 28; ++k) {
        const int now = stack_count(g.s, k);
        if (now == t.shown[k]) continue;
        const StackPlace p = stack_place(k);
        update_point(g, t.shown[k], now, p.row, p.col, p.dir);
        t.shown[k] = now;
    }
    set_cursor(g, row, col);
    sync_cursor(g);
    buflush(g);
}

} // namespace bg
