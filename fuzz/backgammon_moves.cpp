// A typed line of moves: the first two bytes are the roll and the third the side, the rest the
// keys, taken through the game's input table and checked against the rules as the move prompt
// does. Keys that leave the prompt (save, quit) are left out: they need a player.
#include "backgammon_game.h"
#include "fuzz_support.h"

namespace {

int key(uint8_t c) {
    if (c == 033 || c == '\r') return '\n';
    if (c == 014) return 'R';
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    auto g = fuzz::quiet_game();
    bg::GameState& s = g->s;
    s.dice[0] = 1 + data[0] % 6;
    s.dice[1] = 1 + data[1] % 6;
    s.turn = data[2] & 1 ? bg::kRed : bg::kWhite;
    s.computer_side = -s.turn;
    bg::set_side_view(*g, s.turn);
    g->m.limit = bg::count_playable_dice(*g);

    auto restart = [&] {
        g->line.clear();
        g->m.clear();
        return 0;
    };
    int state = restart();
    for (size_t i = 3; i < size; ++i) {
        const int c = key(data[i]);
        if (c == 'S' || c == 'Q') continue;
        if (c == 0x7f && !g->line.empty()) {
            g->line.pop_back();
            state = g->line.empty() ? restart() : bg::reparse_line(*g);
            continue;
        }
        if (c == 0x15) {
            state = restart();
            continue;
        }
        const int next = bg::input_step(*g, c, state);
        if (next == -1) {
            if (g->m.current + 1 == g->m.limit && bg::check_moves(*g, g->m.limit)) {
                bg::show_hits(*g);
                bg::swap_turn(*g);
                if (s.opp_off() == 15) break;
                g->m.limit = bg::count_playable_dice(*g);
            }
            state = restart();
        } else if (next == -6) {
            if (bg::check_moves(*g, g->m.current + 1)) {
                bg::draw_board(*g);
                bg::undo_moves(*g, g->m.current + 1);
            }
            state = bg::reparse_line(*g);
        } else if (next == -5) {
            continue;
        } else if (g->line.size() >= bg::kMaxLine) {
            state = bg::reparse_line(*g);
        } else {
            g->line.push_back(static_cast<char>(c));
            state = next == 0 ? restart() : next;
        }
        bg::buflush(*g);
    }
    return 0;
}
