// How fast the computer chooses its moves: 10,000 positions and dice, gathered once from games
// the computer plays against itself with a fixed seed, each then chosen for again and again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "backgammon.h"

namespace {

// Times move selection over a fixed set of positions. A first phase plays games and stores the
// state before each choice; the timed phase copies each stored state back into the same game
// object and chooses again without applying the move. Only the state member is saved and restored,
// so the rest of the game object carries over between samples.
struct Sample {
    bg::GameState state;
};

std::vector<Sample> gather(bg::Game& g, size_t count) {
    std::vector<Sample> out;
    srandom(20);
    while (out.size() < count) {
        bg::new_position(g);
        g.s.turn = 1;
        bg::set_side_view(g, 1);
        for (int turn = 0; turn < 500 && out.size() < count; ++turn) {
            g.s.dice[0] = static_cast<int32_t>(random() % 6 + 1);
            g.s.dice[1] = static_cast<int32_t>(random() % 6 + 1);
            g.s.dice_swapped = false;
            // Must be copied before choosing and applying, which go on to change the game.
            out.push_back({g.s});
            const int limit = bg::choose_computer_move(g);
            for (int i = 0; i < limit; ++i)
                bg::apply_move(g, i);
            // Tested before the turn passes, while the state still belongs to the side that just
            // moved.
            if (g.s.own_off() == 15) break;
            bg::swap_turn(g);
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    auto game = std::make_unique<bg::Game>();
    bg::Game& g = *game;
    g.t.out_fd = -1; // choosing writes nothing
    const std::vector<Sample> samples = gather(g, 10000);

    srandom(1);
    long moves = 0, checksum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const Sample& s : samples) {
            g.s = s.state;
            // Summing the results keeps the work from being optimised away and lets runs be
            // compared for equal choices.
            checksum += bg::choose_computer_move(g);
            checksum += g.m.to[0];
            ++moves;
        }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld computer moves in %.3f s: %.0f moves per second (checksum %ld)\n", moves,
                seconds, moves / seconds, checksum);
    std::printf("bench-row\tbackgammon\t%.0f moves/s (10,000 positions, %d rounds)\t"
                "> 20000 moves/s\t-\n",
                moves / seconds, rounds);
    return 0;
}
