// Drawing the whole board: the screen board, or the plain board as lines of text.
#include "backgammon.h"

#include <cstdlib>

namespace bg {

namespace {

// The frame is 53 characters wide, with bars in columns 0, 24, 28 and 52. The functions below
// write into copies of it by fixed column, so its width and their offsets must change together.
const std::string empty_row = "|                       |   |                       |";

// Gives the leftmost of a point's three columns. The upper half runs left to right and the lower
// half back again, so points 12 and 13 both give 1, points 6 and 19 both give 29, and points 1 and
// 24 both give 49.
int point_column(int point) {
    if (point >= 19) return 29 + 4 * (point - 19);
    if (point >= 13) return 1 + 4 * (point - 13);
    if (point >= 7) return 1 + 4 * (12 - point);
    return 29 + 4 * (6 - point);
}

// Draws what one stack shows in row r, counted from the board's edge. The sign of count picks the
// letter, and each column holds five men: with 7 men, rows 0 and 1 get two letters and rows 2 to 4
// get one. Inside the frame the middle column fills first; beyond it the left one does.
void put_men(std::string& line, int count, int r, int col, bool off_area) {
    const int n = std::abs(count);
    const char letter = count > 0 ? 'r' : 'w';
    const int first = off_area ? col : col + 1, second = off_area ? col + 1 : col;
    if (n > r) line[first] = letter;
    if (n > r + 5) line[second] = letter;
    if (n > r + 10) line[col + 2] = letter;
}

// A row of men: the line ends after its last man beyond the frame, or after the frame.
std::string men_row(const GameState& s, int r, bool upper) {
    // Four extra blanks make room for columns 54 to 56, where borne-off men stand.
    std::string line = empty_row + "    ";
    for (int i = 0; i < 6; ++i) {
        const int left = upper ? 13 + i : 12 - i, right = upper ? 19 + i : 6 - i;
        put_men(line, s.board[left], r, point_column(left), false);
        put_men(line, s.board[right], r, point_column(right), false);
    }
    put_men(line, upper ? s.board[25] : s.board[0], r, 25, false);
    // White's borne-off count is negated because put_men chooses the letter by sign.
    const int off = upper ? men_off(s.borne_off[1]) : -men_off(s.borne_off[0]);
    put_men(line, off, r, 54, true);
    size_t end = line.find_last_not_of(' ');
    if (end < 52) end = 52;
    return line.substr(0, end + 1) + "\n";
}

} // namespace

std::string plain_board(const GameState& s) {
    std::string out(53, '_');
    out.append("\n").append(empty_row).append("\n");
    std::string numbers = empty_row;
    for (int p = 13; p <= 24; ++p) {
        const size_t c = static_cast<size_t>(point_column(p));
        numbers[c] = static_cast<char>('0' + p / 10);
        numbers[c + 1] = static_cast<char>('0' + p % 10);
    }
    out.append(numbers).append("\n");
    for (int r = 0; r < 5; ++r)
        out += men_row(s, r, true);
    std::string bar = empty_row;
    bar.replace(25, 3, "BAR");
    out += bar + "\n";
    // The lower half counts r down to 0, so its stacks grow upward from the bottom edge.
    for (int r = 4; r >= 0; --r)
        out += men_row(s, r, false);
    numbers = empty_row;
    for (int p = 1; p <= 12; ++p) {
        const int c = point_column(p);
        numbers[static_cast<size_t>(c + 1)] = static_cast<char>('0' + p % 10);
        // The tens digit is written from 10 on, so 9 stands alone in the second column of its
        // point, under the first man.
        if (p >= 10) numbers[static_cast<size_t>(c)] = static_cast<char>('0' + p / 10);
    }
    out += numbers + "\n";
    out += "|_______________________|___|_______________________|\n";
    return out;
}

void draw_board(Game& g) {
    // Raw mode is set again at the end, once the board and the game value are written.
    if (g.t.have_tty) fixtty(g, g.t.noecho);
    if (g.t.screen) {
        draw_screen_board(g);
    } else {
        clear(g);
        write_text(g, plain_board(g.s));
    }
    show_game_value(g);
    if (g.t.screen) {
        set_cursor(g, 18, 0);
    } else {
        write_char(g, '\n');
        write_char(g, '\n');
    }
    if (g.t.have_tty) fixtty(g, g.t.raw);
}

} // namespace bg
