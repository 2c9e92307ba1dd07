#pragma once
// The backgammon game: one record for the whole program, shared by rules, input, computer play,
// terminal handling and game flow.
#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

namespace bg {

constexpr int kRed = 1;
constexpr int kWhite = -1;

struct GameState {
    int32_t board[26] = {};    // 0 red's bar, 25 white's bar; red positive, white negative
    int32_t borne_off[2] = {}; // 0 white, 1 red; minus 15 while the side is not all home
    int32_t home_men[2] = {};  // 0 white, 1 red
    int32_t dice[2] = {1, 1};
    bool dice_swapped = false;
    int32_t turn = 1; // +-1 to move, +-2 winner x 2, 0 quit
    int32_t last_doubler = 0;
    int32_t game_value = 1;
    int32_t computer_side = 2; // 2: not chosen yet
    int32_t score_red = 0;
    int32_t score_white = 0;
    int32_t saved_at_roll = 0;

    // The side view: whose point of view the counts below are taken from.
    int32_t view = 1;
    int32_t home_index = 25; // where the mover bears off, also the opponent's bar
    int32_t bar_index = 0;   // the mover's bar

    int own() const { return view > 0 ? 1 : 0; }
    int32_t& own_off() { return borne_off[own()]; }
    int32_t& opp_off() { return borne_off[1 - own()]; }
    int32_t& own_home() { return home_men[own()]; }
    int32_t& opp_home() { return home_men[1 - own()]; }
    const char* colour() const { return view > 0 ? "Red" : "White"; }
    const char* colour_word() const { return view > 0 ? "red" : "white"; }
};

// Men actually borne off, whatever the not-all-home offset says.
inline int men_off(int32_t count) {
    return count < 0 ? count + 15 : count;
}

struct MoveList {
    int32_t from[5] = {-1, -1, -1, -1, -1};
    int32_t to[5] = {-1, -1, -1, -1, -1};
    int32_t hit[5] = {};
    int current = 0;
    int limit = 0;
    void clear() {
        for (int i = 0; i < 5; ++i)
            from[i] = to[i] = -1;
        current = 0;
    }
};

// The save file: a fixed sequence of 32-bit integers in the machine's own order.
struct SaveRecord {
    int32_t board[26];
    int32_t borne_off[2];
    int32_t home_men[2];
    int32_t dice[2];
    int32_t turn;
    int32_t last_doubler;
    int32_t computer_side;
    int32_t score_red;
    int32_t score_white;
    int32_t game_value;
    int32_t saved_at_roll;
};
static_assert(sizeof(SaveRecord) == 156, "save file layout");

struct Terminal {
    int in_fd = 0;
    int out_fd = 1;
    termios found{}, noecho{}, raw{};
    bool have_tty = false;
    bool literal_input = false; // a password or file name is being read

    char outbuf[8192];
    int fill = -1;

    bool screen = false;
    int lines = 24, cols = 80;
    std::string cl, cm, ho, nd, up, bc, ce, cd;
    bool has_cm = false, has_ho = false, has_bc = false, has_ce = false, has_cd = false;
    std::vector<int> linect; // last written column per row, -1 when empty
    int row = 0, col = 0;    // where the next character goes
    int real_row = 0, real_col = 0;
    bool in_step = true;
    int text_top = 0; // first text row after wrapping from the last line

    int shown[28] = {}; // counts drawn on the screen board, for refresh
};

struct PositionRecord {
    int32_t board[26];
    int32_t home_men[2];
    int32_t borne_off[2];
    int32_t from[4];
    int32_t to[4];
};

struct Measures {
    int exposure = 0, made = 0, own_entry = 0, opp_entry = 0, rear = 0, hit = 0;
    int home = 0, off = 0;
};

struct Computer {
    int table[6][6] = {};
    std::vector<PositionRecord> candidates; // ordered by compare_positions
    bool race = false;
    bool have_best = false;
    int32_t best_from[4] = {}, best_to[4] = {};
    Measures best;
};

struct Game {
    GameState s;
    MoveList m;
    Terminal t;
    Computer c;

    // Game flow
    bool ask = true;
    int board_side = 2;
    std::string tutorial_arg;
    bool read_from_file = false;
    bool started_from_file = false;
    bool text_area = true;
    bool roll_entry = false;
    bool computer_output = true; // false when the computer only chooses (benchmarks)
    std::string rollpass_hash;   // empty: roll entry not offered
    std::string rulescoach = "/usr/games/rulescoach";

    // The typed move line
    std::string line;
};

constexpr size_t kMaxLine = 100;
constexpr size_t kMaxFileName = 51;
// A score no run of games gets near; scores stop there, so the score line keeps its width and
// adding a game's worth (at most 64 x 3) never leaves the 32 bits a save file holds.
constexpr int32_t kMaxScore = 99999;

// init
void new_position(Game& g);
void set_side_view(Game& g, int side);
extern const char* const version_line;

// one: the rules of moving
int apply_move(Game& g, int i);
void undo_move(Game& g, int i);
void undo_moves(Game& g, int n);
int farthest_home_man(Game& g);
void swap_turn(Game& g);
void swap_dice(Game& g);
void restore_dice(Game& g);

// allow
int count_playable_dice(Game& g);

// table: move input
int input_step(Game& g, int c, int state);
int reparse_line(Game& g);
int read_move_line(Game& g, bool prompt);

// check
int check_moves(Game& g, int n);
void human_move(Game& g);
void show_hit(Game& g, int point);
void show_hits(Game& g);         // a line for each move of the list that hit
void message_row(Game& g);       // where messages, errors and help begin
void write_move(Game& g, int i); // start "-" end

// odds and extra: the computer's judgements
void mark_rolls(Game& g, int d1, int d2, int w);
int sum_rolls(Game& g);
int shot_chances(Game& g, int point, bool accumulate);
int entry_chances(Game& g, int bar);
int back_mobility(Game& g, int bar, int dir);
int race_value(Game& g);
int double_is_good(Game& g);

// move: computer play
void move(Game& g, bool okay);
int choose_computer_move(Game& g); // limit; the chosen moves in g.m, nothing applied
void enumerate_moves(Game& g, int depth, int order);
void store_position(Game& g);
int compare_positions(const Game& g, const int32_t* a, const int32_t* b);
void prefer_sequence(Game& g, PositionRecord& kept, const PositionRecord& fresh);
void choose_move(Game& g);
void measure_position(Game& g, const PositionRecord& r);
bool is_better(Game& g, const Measures& cand, const Measures& best);

// subs: terminal modes, output buffer, keys, small writers
void fixtty(Game& g, const termios& settings);
bool write_all(int fd, const char* p, size_t n); // everything or false
void addbuf(Game& g, int c);
void buflush(Game& g);
int readc(Game& g);
void write_char(Game& g, int c);
void write_text(Game& g, const char* s);
void write_text(Game& g, const std::string& s);
void write_number(Game& g, int n);
// The two dice as "a b".
void write_dice(Game& g);
void show_roll(Game& g);
void show_game_value(Game& g);
void show_score(Game& g);
int ask_yes_no(Game& g, int special);
void roll_dice(Game& g);
void wait_seconds(Game& g, int seconds);
[[noreturn]] void game_exit(Game& g);
[[noreturn]] void error_exit(Game& g, const char* text);
bool stop_requested();
void request_stop();

// fancy: the screen board
bool read_caps(Game& g, const char* name);
void set_cursor(Game& g, int row, int col);
void sync_cursor(Game& g);
void put_char(Game& g, int c);
void clear_to_eol(Game& g);
void clear_to_end(Game& g);
void next_line(Game& g);
void clear(Game& g);
void draw_screen_board(Game& g);
void refresh(Game& g);
void draw_stack(Game& g, int count, int row, int col, int dir);
void update_point(Game& g, int old_count, int new_count, int row, int col, int dir);
int prompt_row(const Game& g);

// board
void draw_board(Game& g);
std::string plain_board(const GameState& s);

// text
void show_text(Game& g, const char* const* lines);
extern const char* const instr[];
extern const char* const roll_help[];
extern const char* const pause_text[];

// game flow pieces that turns call: doubling and quitting
void double_offer(Game& g);
bool quit_game(Game& g); // true when the player quits

// save
// The winner's score after a game worth `value`; it stops at kMaxScore.
int32_t add_to_score(int32_t score, int value);
bool save_to_fd(int fd, const GameState& s);
bool record_from_state(const GameState& s, SaveRecord& r);
const char* validate_record(const SaveRecord& r);
void state_from_record(GameState& s, const SaveRecord& r);
void save_game(Game& g, bool ask);
void recover_game(Game& g, const char* path);

} // namespace bg
