// Terminal modes, the output buffer, reading keys, and the small writers the whole game uses.
#include "backgammon.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace bg {

namespace {

volatile sig_atomic_t stop_flag = 0;

} // namespace

// A signal that only sets the stop flag must not turn a write into an error.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure too, or the loop might not end.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool stop_requested() {
    return stop_flag != 0;
}
void request_stop() {
    stop_flag = 1;
}

void addbuf(Game& g, int c) {
    Terminal& t = g.t;
    // fill is the index of the last byte held, -1 when the buffer is empty.
    if (t.fill >= static_cast<int>(sizeof t.outbuf) - 1) {
        if (!write_all(t.out_fd, t.outbuf, sizeof t.outbuf)) error_exit(g, "addbuf (write):");
        t.fill = -1;
    }
    t.outbuf[++t.fill] = static_cast<char>(c);
}

void buflush(Game& g) {
    Terminal& t = g.t;
    if (t.fill < 0) return;
    const size_t n = static_cast<size_t>(t.fill) + 1;
    // Emptied before the write, so that on failure the exit path does not send the same bytes
    // again.
    t.fill = -1;
    if (!write_all(t.out_fd, t.outbuf, n)) error_exit(g, "buflush (write):");
}

// Pending output goes out first, and TCSADRAIN lets it finish under the old settings. Without a
// terminal only the flush happens.
void fixtty(Game& g, const termios& settings) {
    Terminal& t = g.t;
    if (t.screen) sync_cursor(g);
    buflush(g);
    if (!t.have_tty) return;
    int r;
    while ((r = tcsetattr(t.in_fd, TCSADRAIN, &settings)) < 0 && errno == EINTR) {
    }
    if (r < 0) error_exit(g, "fixtty");
}

int readc(Game& g) {
    Terminal& t = g.t;
    if (t.screen) {
        clear_to_eol(g);
        sync_cursor(g);
    }
    buflush(g);
    unsigned char c;
    for (;;) {
        // Checked before each read, so a stop signal that interrupts the read ends the game on the
        // next pass.
        if (stop_requested()) game_exit(g);
        const ssize_t r = ::read(t.in_fd, &c, 1);
        if (r == 1) break;
        if (r == 0) game_exit(g); // the terminal is gone: nobody is left to play
        if (errno != EINTR) error_exit(g, "readc");
    }
    // Escape and Enter both end input, even in literal mode; the key changes below are for
    // commands only.
    if (c == 033 || c == '\r') return '\n';
    if (t.literal_input) return c;
    if (c == 014) return 'R';
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    return c;
}

void write_char(Game& g, int c) {
    if (g.t.screen)
        put_char(g, c);
    else
        addbuf(g, c);
}

void write_text(Game& g, const char* s) {
    // The cast keeps bytes above 127 from turning negative.
    while (*s)
        write_char(g, static_cast<unsigned char>(*s++));
}

void write_text(Game& g, const std::string& s) {
    write_text(g, s.c_str());
}

void write_number(Game& g, int n) {
    write_text(g, std::to_string(n));
}

void write_dice(Game& g) {
    write_number(g, g.s.dice[0]);
    write_char(g, ' ');
    write_number(g, g.s.dice[1]);
}

void show_roll(Game& g) {
    restore_dice(g);
    write_text(g, g.s.view > 0 ? "Red's roll:  " : "White's roll:  ");
    write_dice(g);
    if (g.t.screen) clear_to_eol(g);
}

void show_score(Game& g) {
    write_text(g, "Score:  Red ");
    write_number(g, g.s.score_red);
    write_text(g, ", White ");
    write_number(g, g.s.score_white);
}

void show_game_value(Game& g) {
    GameState& s = g.s;
    Terminal& t = g.t;
    // The cursor is put back at the end, so this can be called in the middle of another line.
    const int row = t.row, col = t.col;
    if (t.screen) set_cursor(g, 16, 0);
    if (s.game_value < 2) {
        if (s.computer_side == 0)
            write_text(g, "(No computer play.)");
        else if (s.computer_side == 1)
            write_text(g, "Player is white, computer is red.");
        else if (s.computer_side == -1)
            write_text(g, "Player is red, computer is white.");
    } else {
        write_text(g, "Game value:  ");
        write_number(g, s.game_value);
        write_text(g, ".  ");
        write_text(g, s.last_doubler == -1 ? "White" : "Red");
        write_text(g, " doubled last.");
    }
    if (s.score_red != 0 || s.score_white != 0) {
        write_text(g, "  ");
        show_score(g);
    }
    if (t.screen) {
        clear_to_eol(g);
        set_cursor(g, row, col);
    }
}

// Returns 1 for yes, 0 for no and 2 for the special key; a zero special turns that key off. readc
// has already made letters upper case, so special must be given that way. The hint appears after
// the first wrong key, and later ones only ring the bell.
int ask_yes_no(Game& g, int special) {
    bool complained = false;
    for (;;) {
        const int c = readc(g);
        if (special && c == special) return 2;
        if (c == 'Y' || c == 'N') {
            write_text(g, c == 'Y' ? "  Yes.\n" : "  No.\n");
            if (g.t.screen) buflush(g);
            return c == 'Y' ? 1 : 0;
        }
        if (complained) {
            write_char(g, '\a');
            continue;
        }
        complained = true;
        if (special) {
            write_text(g, "  (Y, N, or ");
            write_char(g, special);
            write_char(g, ')');
        } else {
            write_text(g, "  (Y or N)");
        }
    }
}

void roll_dice(Game& g) {
    GameState& s = g.s;
    // A new pair is by definition in rolled order; a stale flag would make restore_dice swap it.
    s.dice_swapped = false;
    if (g.roll_entry) {
        Terminal& t = g.t;
        const int row = t.row, col = t.col;
        if (t.screen)
            set_cursor(g, 17, 0);
        else
            write_char(g, '\n');
        write_text(g, "ROLL: ");
        int c = readc(g);
        // Enter alone falls through to a random roll. Otherwise keys outside 1 to 6 are skipped
        // until both dice are set.
        if (c != '\n') {
            for (int i = 0; i < 2; ++i) {
                while (c < '1' || c > '6')
                    c = readc(g);
                s.dice[i] = c - '0';
                write_char(g, ' ');
                write_char(g, c);
                if (i == 0) c = readc(g);
            }
            if (t.screen) set_cursor(g, row, col);
            return;
        }
        if (t.screen) set_cursor(g, row, col);
    }
    s.dice[0] = static_cast<int32_t>(random() % 6 + 1);
    s.dice[1] = static_cast<int32_t>(random() % 6 + 1);
}

void wait_seconds(Game& g, int seconds) {
    timespec left{seconds, 0};
    // nanosleep stores the time remaining in left, so an interrupted wait continues instead of
    // starting over.
    while (nanosleep(&left, &left) < 0 && errno == EINTR)
        if (stop_requested()) game_exit(g);
    if (stop_requested()) game_exit(g);
}

void game_exit(Game& g) {
    Terminal& t = g.t;
    // Output here can fail and lead through error_exit back into this function. The second entry
    // skips the output and goes straight to restoring the terminal and exiting.
    static bool exiting = false;
    if (!exiting) {
        exiting = true;
        if (t.screen) {
            set_cursor(g, 23, 0);
            clear_to_eol(g);
            sync_cursor(g);
        } else {
            addbuf(g, '\n');
        }
        // Written directly and the result ignored, because buflush would call error_exit on
        // failure.
        if (t.fill >= 0) write_all(t.out_fd, t.outbuf, static_cast<size_t>(t.fill) + 1);
        t.fill = -1;
    }
    if (t.have_tty) tcsetattr(t.in_fd, TCSADRAIN, &t.found);
    std::exit(0);
}

void error_exit(Game& g, const char* text) {
    // fputc may change errno, which perror needs for its message.
    const int saved = errno;
    std::fputc('\n', stderr);
    errno = saved;
    std::perror(text);
    g.t.fill = -1; // what could not be written is dropped
    game_exit(g);
}

} // namespace bg
