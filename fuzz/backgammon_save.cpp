// A save file given on the command line: checked as the game checks it and, when accepted,
// played on: the board drawn, the score shown and the computer's move for the side to move.
#include "backgammon_game.h"
#include "fuzz_support.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bg::SaveRecord r;
    if (size != sizeof r) return 0; // the game reads nothing else
    std::memcpy(&r, data, sizeof r);
    if (bg::validate_record(r)) return 0;
    auto g = fuzz::quiet_game();
    bg::state_from_record(g->s, r);
    g->read_from_file = true;
    bg::draw_board(*g);
    bg::show_score(*g);
    (void)bg::plain_board(g->s);
    if (g->s.turn == 1 || g->s.turn == -1) {
        fuzz::computer_turn(*g);
        bg::swap_turn(*g);
        fuzz::computer_turn(*g);
    }
    bg::SaveRecord back;
    bg::record_from_state(g->s, back);
    return 0;
}
