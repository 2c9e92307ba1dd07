// Saving a game to a file and reading it back; quitting, which may save.
#include "backgammon.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bg {

namespace {

struct Side {
    int men = 0, home = 0, outside = 0;
};

Side count_side(const SaveRecord& r, int dir) {
    Side s;
    for (int i = 0; i <= 25; ++i) {
        const int n = r.board[i] * dir;
        if (n <= 0) continue;
        s.men += n;
        const bool home = dir > 0 ? i >= 19 && i <= 24 : i >= 1 && i <= 6;
        (home ? s.home : s.outside) += n;
    }
    return s;
}

std::string read_name(Game& g) {
    Terminal& t = g.t;
    std::string name;
    const int erase = t.have_tty ? t.found.c_cc[VERASE] : 0x7f;
    t.literal_input = true;
    for (int c = readc(g); c != '\n'; c = readc(g)) {
        if (c == erase) {
            if (name.empty()) {
                write_char(g, '\a');
                continue;
            }
            if (t.screen) {
                set_cursor(g, t.row, t.col - 1);
            } else if (erase == '\b') {
                write_text(g, "\b \b");
            } else {
                write_char(g, static_cast<unsigned char>(name.back()));
            }
            name.pop_back();
        } else if (name.size() >= kMaxFileName || c < ' ') {
            write_char(g, '\a');
        } else {
            name.push_back(static_cast<char>(c));
            write_char(g, c);
        }
    }
    t.literal_input = false;
    write_char(g, '\n'); // the Enter ends the answer's line, as after every other answer
    return name;
}

// Opens the chosen file for a new save, after asking when it already exists; -1 to ask again.
int open_save_file(Game& g, const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return -1; // replacing a device or a pipe would remove it
    int fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return -1;
    ::close(fd);
    write_text(g,
               "The file '" + name + "' already exists.\nAre you sure you want to use this file?");
    if (ask_yes_no(g, 0) != 1) return -2;
    if (::unlink(name.c_str()) < 0) return -1;
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
}

// The fields a save keeps, copied either way between the game and its record.
template <class To, class From> void copy_saved(To& to, const From& from) {
    static_assert(sizeof to.board == sizeof from.board && sizeof to.dice == sizeof from.dice);
    static_assert(sizeof to.borne_off == sizeof from.borne_off &&
                  sizeof to.home_men == sizeof from.home_men);
    std::memcpy(to.board, from.board, sizeof to.board);
    std::memcpy(to.borne_off, from.borne_off, sizeof to.borne_off);
    std::memcpy(to.home_men, from.home_men, sizeof to.home_men);
    std::memcpy(to.dice, from.dice, sizeof to.dice);
    to.turn = from.turn;
    to.last_doubler = from.last_doubler;
    to.computer_side = from.computer_side;
    to.score_red = from.score_red;
    to.score_white = from.score_white;
    to.game_value = from.game_value;
    to.saved_at_roll = from.saved_at_roll;
}

// Puts what follows below the board: on a cleared bottom row, or on a line of its own.
void fresh_news_row(Game& g) {
    if (g.t.screen) {
        set_cursor(g, 20, 0);
        clear_to_end(g);
    } else {
        write_char(g, '\n');
    }
}

} // namespace

bool record_from_state(const GameState& s, SaveRecord& r) {
    copy_saved(r, s);
    return true;
}

void state_from_record(GameState& s, const SaveRecord& r) {
    copy_saved(s, r);
    s.dice_swapped = false;
}

const char* validate_record(const SaveRecord& r) {
    // Each number is bounded before any sum is taken over it.
    for (int32_t n : r.board)
        if (n < -15 || n > 15) return "not 15 men per side";
    if (r.board[0] < 0 || r.board[25] > 0) return "men on the wrong bar";
    // Held to a side's men before anything adds them up: damaged counts would overflow the sums.
    for (int32_t n : r.board)
        if (n < -15 || n > 15) return "not 15 men per side";
    for (int side = 0; side < 2; ++side) {
        const int dir = side == 1 ? 1 : -1;
        const Side c = count_side(r, dir);
        const int off = r.borne_off[side];
        if (off < -15 || off > 15) return "bad borne-off count";
        if (c.men + men_off(off) != 15) return "not 15 men per side";
        if (r.home_men[side] != c.home) return "bad home-board count";
        if ((off >= 0) != (c.outside == 0)) return "bad borne-off count";
    }
    for (int d : r.dice)
        if (d < 1 || d > 6) return "bad dice";
    if (r.turn < -1 || r.turn > 1) return "bad turn";
    if (r.last_doubler < -1 || r.last_doubler > 1) return "bad doubler";
    if (r.computer_side < -1 || r.computer_side > 1) return "bad side";
    if (r.game_value < 1 || r.game_value > 64 || (r.game_value & (r.game_value - 1)) != 0)
        return "bad game value";
    for (int32_t score : {r.score_red, r.score_white})
        if (score < 0 || score > kMaxScore) return "bad score";
    if (r.saved_at_roll != 0 && r.saved_at_roll != 1) return "bad roll flag";
    return nullptr;
}

int32_t add_to_score(int32_t score, int value) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{score} + value, 0, kMaxScore));
}

bool save_to_fd(int fd, const GameState& s) {
    SaveRecord r;
    record_from_state(s, r);
    return write_all(fd, reinterpret_cast<const char*>(&r), sizeof r);
}

void save_game(Game& g, bool ask) {
    if (ask) {
        if (g.t.screen) {
            set_cursor(g, 20, 0);
            clear_to_end(g);
        }
        write_text(g, "Are you sure you want to leave now?");
        if (ask_yes_no(g, 0) != 1) return;
    }
    std::string news; // why the name is asked again
    for (bool again = false;; again = true) {
        // On the screen board name, warning and question need three rows: a dialogue that
        // would run past the last row, and every one asked again, starts on the cleared
        // message row (the reason first), so it never wraps onto the board's text rows. The
        // row itself stands for the reason's leading newline.
        if (g.t.screen && (again || g.t.row > 21)) {
            set_cursor(g, 20, 0);
            clear_to_end(g);
            if (!news.empty()) news.erase(0, 1);
        }
        write_text(g, news);
        news.clear();
        write_text(g, "Enter a file name:  ");
        const std::string name = read_name(g);
        const int fd = open_save_file(g, name);
        if (fd == -2) continue;
        if (fd < 0) {
            news = "\nCan't use " + name + ".\n";
            continue;
        }
        const bool written = save_to_fd(fd, g.s);
        if (::close(fd) < 0 || !written) {
            ::unlink(name.c_str()); // a partial record would not read back
            news = "\nCan't write " + name + ".\n";
            continue;
        }
        // The exit clears the last row: keep the news above it.
        fresh_news_row(g);
        write_text(g, "This game has been saved on the file '" + name + "'.\nType \"backgammon " +
                          name + "\" to recover your game.\n\n");
        game_exit(g);
    }
}

void recover_game(Game& g, const char* path) {
    auto fail = [&](const char* why) {
        g.t.screen = false;
        write_text(g, "Can't recover file:  ");
        write_text(g, path);
        if (why) {
            write_text(g, " (");
            write_text(g, why);
            write_text(g, ")");
        }
        game_exit(g);
    };
    // Not blocking: a pipe given as the file would otherwise wait for a writer forever.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) fail(nullptr);
    SaveRecord r;
    struct stat st;
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == static_cast<off_t>(sizeof r))
        n = ::read(fd, &r, sizeof r);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof r)) fail("not a saved game");
    if (const char* why = validate_record(r)) fail(why);
    state_from_record(g.s, r);
    g.read_from_file = true;
}

bool quit_game(Game& g) {
    fresh_news_row(g);
    write_text(g, "Are you sure you want to quit?");
    if (ask_yes_no(g, 0) != 1) return false;
    if (g.started_from_file) {
        write_text(g, "Would you like to save this game?");
        if (ask_yes_no(g, 0) == 1) save_game(g, false);
    }
    g.s.turn = 0;
    return true;
}

} // namespace bg
