#pragma once
// A game with no terminal: output to a memory file that each input empties, no keys.
#include "backgammon.h"

#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

inline std::unique_ptr<bg::Game> quiet_game() {
    static const int out = memfd_create("fuzz-backgammon", 0);
    if (out < 0) std::abort();
    [[maybe_unused]] int r = ftruncate(out, 0);
    lseek(out, 0, SEEK_SET);
    auto g = std::make_unique<bg::Game>();
    g->t.out_fd = out;
    g->t.in_fd = -1;
    g->computer_output = false;
    bg::new_position(*g);
    return g;
}

// The computer's choice for the side to move, applied as the game applies it.
inline void computer_turn(bg::Game& g) {
    bg::set_side_view(g, g.s.turn);
    const int n = bg::choose_computer_move(g);
    for (int i = 0; i < n; ++i)
        bg::apply_move(g, i);
    bg::draw_board(g);
    bg::buflush(g);
}

} // namespace fuzz
