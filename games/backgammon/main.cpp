// The program: command line, the questions at start, and the loop of games.
#include "backgammon.h"

#include <crypt.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sys/time.h>
#include <unistd.h>

#ifndef BG_ROLLPASS_FILE
#define BG_ROLLPASS_FILE ""
#endif
#ifndef BG_RULESCOACH
#define BG_RULESCOACH "/usr/games/rulescoach"
#endif

namespace bg {

namespace {

Game game; // the one game of this process; the new-memory handler needs to reach it

void on_signal(int) {
    request_stop();
}

// Installs the handler that asks the program to stop; used for the interrupt key and for the
// password's time limit.
void catch_signal(int sig) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no restart: a blocked read must return so the game can leave
    sigaction(sig, &sa, nullptr);
}

void out_of_memory() {
    static const char text[] = "\nOut of memory\n";
    // Memory has run out, so the message is a static array written straight to the descriptor,
    // with no string built. Its closing null is not sent.
    game.t.fill = -1;
    [[maybe_unused]] ssize_t w = ::write(game.t.out_fd, text, sizeof text - 1);
    game_exit(game);
}

// A setting that the test build of the program may take from the environment.
std::string setting(const char* env_name, const char* built_in) {
#ifdef BG_TEST_OVERRIDES
    if (const char* v = std::getenv(env_name)) return v;
#else
    (void)env_name;
#endif
    return built_in;
}

// The roll-entry password is kept as a crypt(3) hash on the first line of its file.
std::string read_rollpass_hash(const std::string& path) {
    // An empty result stands for no usable password, whether the path is empty, the file cannot be
    // read or its line is no hash. choose_colour then treats 'P' like any wrong key.
    if (path.empty()) return {};
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    // A carriage return or blank left at the end would make the comparison of hashes fail.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line.size() > 1 && line[0] == '$' ? line : std::string();
}

// The stored hash also serves as the setting for crypt_r, as it holds the method and salt; a
// matching password then gives back the same string. Failure shows as null or as a result starting
// with '*', and both are refused.
bool password_matches(const std::string& typed, const std::string& hash) {
    crypt_data data{};
    const char* result = crypt_r(typed.c_str(), hash.c_str(), &data);
    return result && result[0] != '*' && hash == result;
}

void ask_password(Game& g) {
    if (g.t.screen)
        set_cursor(g, g.t.row, 0);
    else
        write_char(g, '\n');
    write_text(g, "Password:");
    // The handler goes in before the alarm is started, since an uncaught SIGALRM would kill the
    // process with the terminal still in raw mode. After ten seconds the signal interrupts the
    // read.
    catch_signal(SIGALRM);
    alarm(10);
    g.t.literal_input = true;
    std::string typed;
    // Reading goes on to the newline, but just ten characters are kept. A longer entry is marked
    // and refused, even if its first ten would match.
    bool too_long = false;
    for (int c = readc(g); c != '\n'; c = readc(g)) {
        if (typed.size() < 10)
            typed.push_back(static_cast<char>(c));
        else
            too_long = true;
    }
    g.t.literal_input = false;
    alarm(0);
    // A wrong, empty or too long entry ends the program; there is no second try.
    if (too_long || typed.empty() || !password_matches(typed, g.rollpass_hash)) game_exit(g);
    g.roll_entry = true;
}

// The inner loop waits for a valid key and rings the bell at others without repeating the
// question. Leaving it after the password brings the question up again.
void choose_colour(Game& g) {
    GameState& s = g.s;
    for (;;) {
        write_char(g, '\n');
        write_text(g, "Enter 'r' to play red, 'w' to play white, 'b' to play both:");
        for (;;) {
            const int c = readc(g);
            if (c == 'R' || c == 'W' || c == 'B') {
                // This stores the computer's side, the opposite of the player's: 'r' gives -1,
                // white, and 'b' gives 0, which matches no turn, so both sides are played by hand.
                s.computer_side = c == 'R' ? -1 : c == 'W' ? 1 : 0;
                return;
            }
            // Once the password has been accepted this no longer applies, and 'P' rings the bell
            // too.
            if (c == 'P' && !g.roll_entry && !g.rollpass_hash.empty()) {
                ask_password(g);
                break;
            }
            write_char(g, '\a');
        }
    }
}

// Replaces this process with the tutorial, so it comes back from exec just on failure. Output is
// flushed and the terminal's first settings are restored beforehand, because buffered text would
// be lost and the raw mode would carry over.
void run_tutorial(Game& g) {
    buflush(g);
    if (g.t.have_tty) tcsetattr(g.t.in_fd, TCSADRAIN, &g.t.found);
    std::vector<char*> args;
    args.push_back(const_cast<char*>("rulescoach"));
    if (!g.tutorial_arg.empty()) args.push_back(g.tutorial_arg.data());
    args.push_back(nullptr);
    // A name with a slash is run as a path; a bare name is looked up through PATH.
    if (g.rulescoach.find('/') != std::string::npos)
        execv(g.rulescoach.c_str(), args.data());
    else
        execvp(g.rulescoach.c_str(), args.data());
    // With the screen off, the message is written as plain text without cursor movements.
    g.t.screen = false;
    write_text(g, "Rulescoach not available!\n\a");
    buflush(g);
    std::exit(1);
}

// Handles the arguments from left to right. The first one without a dash names a saved game and
// ends the reading, so options after it have no effect.
void parse_options(Game& g, int argc, char** argv) {
    GameState& s = g.s;
    std::string letters;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-') {
            recover_game(g, a);
            break;
        }
        switch (a[1]) {
        case 'n':
        case 'b':
        case 'r':
        case 'w':
            // A game already read keeps its own sides. A colour letter given before the file is
            // still taken up here, and also turns off the opening questions.
            if (g.read_from_file) break;
            g.ask = false;
            letters += a[1];
            if (a[1] == 'b') s.computer_side = 0;
            if (a[1] == 'r') s.computer_side = -1;
            if (a[1] == 'w') s.computer_side = 1;
            break;
        case 'p':
            if (a[2] == 'r' || a[2] == 'w' || a[2] == 'b') {
                // On a plain terminal this is the side at whose turn the board is printed; 0
                // prints it at both.
                g.board_side = a[2] == 'r' ? 1 : a[2] == 'w' ? -1 : 0;
                letters += 'p';
                letters += a[2];
            }
            break;
        case 't': {
            // Takes the name from the same argument or from the next one, which ++i then skips.
            // With no name at all the option is ignored.
            const char* name = a[2] ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (name) g.t.screen = read_caps(g, name);
            break;
        }
        case 's': {
            // The name is found as for -t, but a missing one ends the program.
            const char* name = a[2] ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (!name) {
                write_text(g, "No save file named\n");
                game_exit(g);
            }
            recover_game(g, name);
            break;
        }
        default:
            break;
        }
    }
    // The tutorial gets the letters as one argument: "-r -pw" is passed on as "-rpw".
    if (!letters.empty()) g.tutorial_arg = "-" + letters;
}

// Prepares terminal, dice and options, then shows the first board. The order matters: the
// terminal's settings are read before its capabilities, and the options come before the screen
// setup because -t can change the terminal.
void start_up(Game& g, int argc, char** argv) {
    Terminal& t = g.t;
    [[maybe_unused]] int r = setregid(getgid(), getgid());
    catch_signal(SIGINT);
    // Input that is not a terminal ends the program here, before any mode has been changed.
    if (tcgetattr(t.in_fd, &t.found) < 0) error_exit(g, "backgammon(gtty)");
    t.have_tty = true;
    t.noecho = t.found;
    // Both modes derive from the settings found, which stay untouched for restoring later. One
    // merely stops the echo; the other also delivers each key at once, since a read returns as
    // soon as one byte is there.
    t.noecho.c_lflag &= ~ECHO;
    t.raw = t.noecho;
    t.raw.c_lflag &= ~ICANON;
    t.raw.c_cc[VMIN] = 1;
    t.raw.c_cc[VTIME] = 0;
    t.screen = read_caps(g, std::getenv("TERM"));
    timeval now{};
    gettimeofday(&now, nullptr);
    srandom(static_cast<unsigned>(now.tv_sec ^ now.tv_usec));
    g.rollpass_hash = read_rollpass_hash(setting("BG_ROLLPASS_FILE", BG_ROLLPASS_FILE));
    g.rulescoach = setting("BG_RULESCOACH", BG_RULESCOACH);

    parse_options(g, argc, argv);
    if (t.screen) {
        // On the screen a newline must not turn into carriage return and newline, nor may tabs be
        // expanded by the driver: sync_cursor counts on a newline going straight down.
        for (termios* tt : {&t.noecho, &t.raw})
            tt->c_oflag &= ~(ONLCR | TABDLY);
        clear(g);
    }
    fixtty(g, t.raw);
    // Kept apart because read_from_file is dropped after the opening, while play still needs to
    // know at the end.
    g.started_from_file = g.read_from_file;

    if (g.started_from_file) {
        write_text(g, version_line);
        write_char(g, '\n');
        show_text(g, pause_text);
        draw_board(g);
        // Turn 0 marks a file saved between games. It is treated as a new game, with the starting
        // throw, and keeps the score it brought.
        if (g.s.turn == 0) g.read_from_file = false;
    } else {
        g.s.score_red = g.s.score_white = 0;
        write_text(g, version_line);
        write_char(g, '\n');
        if (g.ask) {
            write_text(g, "\nDo you want the rules of the game?");
            if (ask_yes_no(g, 0) == 1) run_tutorial(g);
            write_text(g, "Do you need instructions for this program?");
            if (ask_yes_no(g, 0) == 1) {
                clear(g);
                show_text(g, instr);
            }
        }
        new_position(g);
        // Neither a side nor 0, so no colour has been settled yet and the player is asked.
        if (g.s.computer_side == 2)
            choose_colour(g);
        else
            show_text(g, pause_text);
        draw_board(g);
    }
    if (t.screen)
        set_cursor(g, 18, 0);
    else
        write_char(g, '\n');
    t.text_top = 17;
}

// Tells that the side to move can do nothing with its roll.
void no_move_news(Game& g) {
    write_text(g, ".  Too bad, ");
    write_text(g, g.s.colour_word());
    write_text(g, " can't move.\n");
}

// Gets a game under way up to the end of its first turn. A new game throws for the start, a game
// saved after its roll goes on with the stored dice, and one saved at the roll prompt returns
// early so that the loop in play asks again.
void opening(Game& g) {
    GameState& s = g.s;
    if (!(g.read_from_file && !s.saved_at_roll)) roll_dice(g);
    if (!g.read_from_file) {
        if (g.t.screen) set_cursor(g, 17, 0);
        // The first die is red's and the second white's; equal dice are thrown again. The higher
        // one starts and plays this same throw: 5 and 3 let red begin with 5-3.
        while (s.dice[0] == s.dice[1])
            roll_dice(g);
        write_text(g, "Red rolls a ");
        write_number(g, s.dice[0]);
        write_text(g, ".  White rolls a ");
        write_number(g, s.dice[1]);
        s.turn = s.dice[0] > s.dice[1] ? 1 : -1;
        write_text(g, s.turn > 0 ? ".  Red starts.\n" : ".  White starts.\n");
    }
    // The view must be set before the playable dice are counted or moves are read, as the rules
    // take direction, bar and home from it.
    set_side_view(g, s.turn);
    if (g.read_from_file && s.saved_at_roll) return;
    if (s.computer_side == s.turn) {
        move(g, false);
        return;
    }
    g.m.limit = count_playable_dice(g);
    if (g.t.screen) set_cursor(g, prompt_row(g), 0);
    show_roll(g);
    if (g.m.limit > 0) {
        human_move(g);
    } else {
        no_move_news(g);
        swap_turn(g);
    }
}

// Deals with one key at the roll prompt. Keys that leave the turn unchanged, such as 'R' or an
// unknown one, just return, and the loop in play calls again.
void human_turn(Game& g) {
    GameState& s = g.s;
    const bool screen = g.t.screen;
    // The help text clears text_area so that it survives the next pass; after a move has been made
    // the rows from 20 down are wiped again.
    if (screen && g.text_area) {
        set_cursor(g, 20, 0);
        clear_to_end(g);
    }
    // The last doubler may not double again, and at 64 nobody may, so the dice are rolled without
    // asking. A value of 32 can still be raised to 64.
    if (s.last_doubler == s.turn || s.game_value >= 64) {
        roll_dice(g);
        if (screen) set_cursor(g, prompt_row(g), 0);
        show_roll(g);
        g.m.limit = count_playable_dice(g);
        if (g.m.limit > 0) {
            human_move(g);
            return;
        }
        no_move_news(g);
        // Flushed before the pause; otherwise the message could stay in the buffer while the
        // program waits.
        buflush(g);
        wait_seconds(g, 5);
        swap_turn(g);
        return;
    }
    if (screen) set_cursor(g, prompt_row(g), 0);
    write_text(g, s.colour());
    switch (readc(g)) {
    case ' ':
    case '\n':
        roll_dice(g);
        write_text(g, " rolls ");
        write_dice(g);
        write_text(g, ".  ");
        g.m.limit = count_playable_dice(g);
        if (g.m.limit > 0) {
            human_move(g);
            g.text_area = true;
            return;
        }
        write_text(g, "Too bad, ");
        write_text(g, s.colour_word());
        write_text(g, " is unable to use that roll.\n");
        // The pause is needed where the computer moves next and the screen is soon redrawn. Two
        // human players, or a plain terminal, go on at once.
        if (screen && s.computer_side != 0) {
            buflush(g);
            wait_seconds(g, 5);
        }
        swap_turn(g);
        return;
    case 'D':
        double_offer(g);
        return;
    case 'Q':
        quit_game(g);
        return;
    case 'R':
        draw_board(g);
        return;
    case 'S':
        // Tells opening, when the file is read back, to return to this prompt instead of using the
        // stored dice.
        s.saved_at_roll = 1;
        save_game(g, true);
        return;
    default:
        message_row(g);
        show_text(g, roll_help);
        if (screen)
            set_cursor(g, prompt_row(g), 0);
        else
            write_char(g, '\n');
        g.text_area = false;
        return;
    }
}

// Ends a finished game; false when the player wants no other.
bool game_over(Game& g) {
    GameState& s = g.s;
    // Brings 2 or -2 back to the loser's side: 2, a win for red, becomes -1. Below, own therefore
    // means the loser and opp the winner.
    s.turn = s.turn / -2;
    if (g.t.screen) {
        refresh(g);
        set_cursor(g, 20, 0);
    }
    // Looks for a loser's man on the bar or on the six points next to it, the winner's home:
    // points 1 to 6 for red, 24 down to 19 for white.
    bool men_back = s.board[s.bar_index] * s.view > 0;
    for (int k = 1; k <= 6; ++k)
        men_back |= s.board[s.bar_index + k * s.view] * s.view > 0;
    int value = s.game_value;
    // The loser's real count: an offset count below zero can still hide men borne off.
    if (s.opp_off() == 15 && men_off(s.own_off()) == 0) {
        write_text(g, men_back ? "Backgammon!  " : "Gammon!  ");
        // After a refused double the winner has not borne off fifteen men, so the plain value
        // stands. With the game doubled once, a gammon is worth 2 * 2 = 4 points and a backgammon
        // 2 * 3 = 6.
        value *= men_back ? 3 : 2;
    }
    const bool red_wins = s.turn < 0;
    write_text(g, red_wins ? "Red wins " : "White wins ");
    write_number(g, value);
    write_text(g, value > 1 ? " points.\n" : " point.\n");
    int32_t& score = red_wins ? s.score_red : s.score_white;
    score = add_to_score(score, value);
    show_score(g);
    write_text(g, ".\nWould you like to play again?");
    switch (ask_yes_no(g, 'S')) {
    case 0:
        return false;
    case 2:
        write_text(g, "  Save.\n");
        // The finished position is replaced and the turn set to 0, so the file carries the score
        // into a new game. Turn 0 also keeps play from offering to save a second time.
        new_position(g);
        s.turn = 0;
        save_game(g, false);
        return false;
    default:
        new_position(g);
        draw_board(g);
        return true;
    }
}

// Runs games one after another. Within a game turn is 1 or -1; 2 or -2 means it has been won, and
// 0 leaves without a result. The code that moves or doubles ends a game by setting these values.
void play(Game& g) {
    GameState& s = g.s;
    for (;;) {
        // The opening's messages may use row 17. Once it is over that row is cleared and text
        // wraps to row 18 instead.
        if (g.t.screen) g.t.text_top = 17;
        opening(g);
        if (g.t.screen) {
            set_cursor(g, 17, 0);
            clear_to_eol(g);
            g.t.text_top = 18;
        }
        // Must be dropped here, or the next game would skip the throw for the start.
        g.read_from_file = false;
        while (s.turn == 1 || s.turn == -1) {
            if (g.t.screen)
                refresh(g);
            else if (s.turn == g.board_side || g.board_side == 0)
                draw_board(g);
            if (s.computer_side == s.turn) {
                move(g, true);
                // The turn is tested first so that a game ended during the move itself is not
                // marked twice. As after a human move, the side that just moved is now the
                // opponent.
                if ((s.turn == 1 || s.turn == -1) && s.opp_off() == 15) s.turn = -2 * s.turn;
            } else {
                human_turn(g);
            }
        }
        if (s.turn == 0 || !game_over(g)) break;
    }
    // Offered when a game that began from a file ended and the player wanted no other. As in
    // game_over, a fresh position with turn 0 is saved, which keeps the score.
    if (g.started_from_file && s.turn != 0) {
        write_text(g, "Would you like to save this game?");
        if (ask_yes_no(g, 0) == 1) {
            new_position(g);
            s.turn = 0;
            save_game(g, false);
        }
    }
}

} // namespace

} // namespace bg

int main(int argc, char** argv) {
    // Installed before start_up, so that running out of memory during the setup is reported too.
    std::set_new_handler(bg::out_of_memory);
    bg::start_up(bg::game, argc, argv);
    bg::play(bg::game);
    bg::game_exit(bg::game);
}
