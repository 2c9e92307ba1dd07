#pragma once
// A game whose output goes to a memory file and whose keys come from a pipe, with positions
// set up by hand.
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "backgammon.h"

namespace bgtest {

class TestGame {
  public:
    TestGame() : game_(std::make_unique<bg::Game>()) {
        out_ = memfd_create("bg-out", 0);
        int p[2];
        if (pipe(p) == 0) {
            keys_in_ = p[0];
            keys_out_ = p[1];
        }
        g().t.out_fd = out_;
        g().t.in_fd = keys_in_;
        bg::new_position(g());
        side(bg::kRed);
    }
    ~TestGame() {
        for (int fd : {out_, keys_in_, keys_out_})
            if (fd >= 0) close(fd);
    }
    bg::Game& g() { return *game_; }
    bg::GameState& s() { return game_->s; }

    void side(int turn) {
        s().turn = turn;
        bg::set_side_view(g(), turn);
    }
    void dice(int a, int b) {
        s().dice[0] = a;
        s().dice[1] = b;
        s().dice_swapped = false;
    }
    // Men per point (positive red, negative white), the rest borne off; the counts that go
    // with the board are worked out as the game keeps them.
    void position(const std::map<int, int>& men) {
        for (auto& p : s().board)
            p = 0;
        for (auto [point, n] : men)
            s().board[point] = n;
        for (int side = 0; side < 2; ++side) {
            const int dir = side == 1 ? 1 : -1;
            int on_board = 0, home = 0, outside = 0;
            for (int i = 0; i <= 25; ++i) {
                const int n = s().board[i] * dir;
                if (n <= 0) continue;
                on_board += n;
                const bool in_home = dir > 0 ? i >= 19 && i <= 24 : i >= 1 && i <= 6;
                (in_home ? home : outside) += n;
            }
            s().home_men[side] = home;
            const int off = 15 - on_board;
            s().borne_off[side] = outside == 0 ? off : off - 15;
        }
    }
    void end_keys() {
        close(keys_out_);
        keys_out_ = -1;
    }
    void keys(const std::string& text) {
        [[maybe_unused]] ssize_t w = write(keys_out_, text.data(), text.size());
    }
    std::string output() {
        bg::buflush(g());
        std::string text;
        lseek(out_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        [[maybe_unused]] int r = ftruncate(out_, 0);
        lseek(out_, 0, SEEK_SET);
        return text;
    }

  private:
    std::unique_ptr<bg::Game> game_;
    int out_ = -1, keys_in_ = -1, keys_out_ = -1;
};

} // namespace bgtest
