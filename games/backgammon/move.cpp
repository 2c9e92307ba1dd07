// The computer's turn: every legal way to play the roll, each distinct result kept once and
// measured, the best chosen with small random tolerances.
#include "backgammon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bg {

namespace {

int R(int n) {
    return static_cast<int>(random() % n);
}

void load_position(GameState& s, const PositionRecord& r) {
    std::memcpy(s.board, r.board, sizeof s.board);
    std::memcpy(s.home_men, r.home_men, sizeof s.home_men);
    std::memcpy(s.borne_off, r.borne_off, sizeof s.borne_off);
}

void save_position(const GameState& s, PositionRecord& r) {
    std::memcpy(r.board, s.board, sizeof r.board);
    std::memcpy(r.home_men, s.home_men, sizeof r.home_men);
    std::memcpy(r.borne_off, s.borne_off, sizeof r.borne_off);
}

// Positive men move up and negative ones down, so the sides have passed each other when no
// positive man stands below the highest negative one. With negative men up to 6 and positive ones
// from 8, h is 6 and the result is true; without negative men h stays -1 and it is true as well.
bool is_race(const GameState& s) {
    int h = -1;
    for (int i = 25; i >= 0; --i)
        if (s.board[i] < 0) {
            h = i;
            break;
        }
    for (int i = 0; i < h; ++i)
        if (s.board[i] > 0) return false;
    return true;
}

} // namespace

// Zero means all 26 entries agree. The turn factor must be 1 or -1 and stay the same while the
// sorted list is in use.
int compare_positions(const Game& g, const int32_t* a, const int32_t* b) {
    for (int i = 0; i < 26; ++i)
        if (a[i] != b[i]) return (a[i] - b[i]) * g.s.turn;
    return 0;
}

// Both sequences reach the same board; at the first differing start, the one farther back wins.
// With turn 1, kept 12 and fresh 1 give 1 * (1 - 12) = -11, so fresh replaces kept.
void prefer_sequence(Game& g, PositionRecord& kept, const PositionRecord& fresh) {
    for (int i = 0; i < g.m.limit && i < 4; ++i) {
        if (kept.from[i] == fresh.from[i]) continue;
        if (g.s.turn * (fresh.from[i] - kept.from[i]) < 0) {
            std::memcpy(kept.from, fresh.from, sizeof kept.from);
            std::memcpy(kept.to, fresh.to, sizeof kept.to);
        }
        return;
    }
}

void store_position(Game& g) {
    PositionRecord r;
    save_position(g.s, r);
    std::memcpy(r.from, g.m.from, sizeof r.from);
    std::memcpy(r.to, g.m.to, sizeof r.to);
    auto& list = g.c.candidates;
    // The list stays sorted, so one binary search finds either the equal board or the place to
    // insert.
    auto at = std::lower_bound(list.begin(), list.end(), r,
                               [&](const PositionRecord& listed, const PositionRecord& fresh) {
                                   return compare_positions(g, listed.board, fresh.board) < 0;
                               });
    if (at != list.end() && compare_positions(g, at->board, r.board) == 0) {
        prefer_sequence(g, *at, r);
        return;
    }
    list.insert(at, r);
}

// Walks depth first on the live board: apply, recurse, undo. A line is stored only at full depth,
// so plays using fewer dice than m.limit drop out.
void enumerate_moves(Game& g, int depth, int order) {
    GameState& s = g.s;
    MoveList& m = g.m;
    if (depth >= m.limit || depth >= 4) {
        store_position(g);
        return;
    }
    auto keep_order = [&]() {
        // order names the swapped state to leave, not the one wanted: 0 makes the dice swapped, 1
        // puts them in rolled order, 2 leaves them alone.
        if (order != 2 && static_cast<int>(s.dice_swapped) == order) swap_dice(g);
    };
    keep_order();
    const bool on_bar = s.board[s.bar_index] * s.view > 0;
    for (int k = s.bar_index; k != s.home_index; k += s.view) {
        // apply_move may have swapped the dice for the previous start, and undo_move does not swap
        // them back.
        keep_order();
        // Men on the bar must enter first; apply_move does not test this.
        if (on_bar && k != s.bar_index) break;
        if (s.board[k] * s.view <= 0) continue;
        int end = k + (depth == 0 ? s.dice[0] : s.dice[1]) * s.view;
        // Reaching or passing home means bearing off, so end is clamped. If that is not allowed
        // yet, later starts are nearer home and would overshoot too, hence the break.
        if ((end - s.home_index) * s.view >= 0) {
            if (s.own_off() < 0) break;
            end = s.home_index;
        }
        m.from[depth] = k;
        m.to[depth] = end;
        if (apply_move(g, depth) == 0) {
            enumerate_moves(g, depth + 1, 2);
            undo_move(g, depth);
        }
    }
    // Only the outermost call of the first pass starts the second, with the other die first; a
    // double has just one order.
    if (depth == 0 && order == 0 && s.dice[0] != s.dice[1]) enumerate_moves(g, 0, 1);
}

bool is_better(Game& g, const Measures& cand, const Measures& best) {
    if (cand.off == 15) return true;
    if (best.off == 15) return false;
    if (g.c.race) {
        if (cand.off != best.off) return cand.off > best.off;
        if (cand.rear != best.rear) return cand.rear < best.rear;
        if (best.home == 15) return false;
        if (cand.home == 15) return true;
        if (cand.home == best.home) return R(2) != 0;
        return cand.home > best.home;
    }
    // With equal hits and exposures 30 apart, this decides 30 times in 150, for the lower
    // exposure. One hit fewer for the candidate makes it 55, one more makes it 5.
    if (R(150) < (best.hit - cand.hit) * 25 + std::abs(best.exposure - cand.exposure)) {
        if (cand.hit == best.hit) return cand.exposure < best.exposure;
        return cand.hit > best.hit;
    }
    if (cand.off != best.off) return cand.off > best.off;
    if (cand.hit != best.hit) return cand.hit > best.hit;
    // A difference of 1 decides half the time, 2 or more always, 0 not at all.
    if (R(2) < std::abs(cand.rear - best.rear)) return cand.rear < best.rear;
    if (R(2) < std::abs(cand.own_entry - best.own_entry)) return cand.own_entry < best.own_entry;
    const int w = cand.made - best.made;
    if (R(4) < std::abs(w)) return w > 0;
    if (cand.home != best.home) return cand.home > best.home;
    if (R(2) < std::abs(cand.opp_entry - best.opp_entry)) return cand.opp_entry > best.opp_entry;
    return R(2) != 0;
}

void measure_position(Game& g, const PositionRecord& r) {
    GameState& s = g.s;
    Computer& c = g.c;
    Measures cm;
    mark_rolls(g, 0, 0, 0);
    if (!c.race) {
        for (int p = 1; p <= 24; ++p)
            if (s.board[p] * s.view == 1) shot_chances(g, p, true);
        // Must be summed before entry_chances and back_mobility, which clear the shared table.
        cm.exposure = sum_rolls(g);
        for (int k = 1; k <= 24; ++k)
            if (s.board[s.bar_index + k * s.view] * s.view >= 2) cm.made += k;
        cm.own_entry = entry_chances(g, s.bar_index) + back_mobility(g, s.bar_index, s.view);
        cm.opp_entry = entry_chances(g, s.home_index) + back_mobility(g, s.home_index, -s.view);
    }
    for (int k = 0; k <= 24; ++k)
        if (s.board[s.bar_index + k * s.view] * s.view > 0) {
            // k counts from the bar, so the first man found is the rearmost: 25 from home on the
            // bar, 19 when k is 6.
            cm.rear = 25 - k;
            break;
        }
    // The other side's bar shares its index with this side's home.
    cm.hit = std::abs(s.board[s.home_index]);
    cm.home = s.own_home();
    cm.off = s.own_off();
    if (c.have_best && !is_better(g, cm, c.best)) return;
    c.have_best = true;
    c.best = cm;
    std::memcpy(c.best_from, r.from, sizeof c.best_from);
    std::memcpy(c.best_to, r.to, sizeof c.best_to);
}

void choose_move(Game& g) {
    PositionRecord kept;
    // Candidates are loaded over the live position, so the real one is set aside and put back at
    // the end.
    save_position(g.s, kept);
    for (const PositionRecord& r : g.c.candidates) {
        load_position(g.s, r);
        measure_position(g, r);
    }
    g.c.candidates.clear(); // keeps its room for the next turn
    load_position(g.s, kept);
}

int choose_computer_move(Game& g) {
    MoveList& m = g.m;
    m.limit = count_playable_dice(g);
    if (m.limit == 0) return 0;
    // Judged once, before any move is tried, so all candidates are compared by the same rules.
    g.c.race = is_race(g.s);
    g.c.have_best = false;
    g.c.candidates.clear();
    enumerate_moves(g, 0, 0);
    choose_move(g);
    for (int i = 0; i < 4; ++i) {
        m.from[i] = g.c.best_from[i];
        m.to[i] = g.c.best_to[i];
    }
    // The chosen moves are replayed from the rolled order, which lets the first one pick its die.
    restore_dice(g);
    return m.limit;
}

void move(Game& g, bool okay) {
    GameState& s = g.s;
    MoveList& m = g.m;
    if (okay) {
        if (s.game_value < 64 && s.last_doubler != s.turn && double_is_good(g)) {
            if (g.t.screen) set_cursor(g, prompt_row(g), 0);
            write_text(g, s.colour());
            double_offer(g);
            if (s.turn != 1 && s.turn != -1) return;
        }
        roll_dice(g);
    }
    if (g.t.screen) set_cursor(g, prompt_row(g), 0);
    restore_dice(g);
    write_text(g, s.colour());
    write_text(g, " rolls ");
    write_dice(g);
    if (g.t.screen) clear_to_eol(g);
    if (g.t.have_tty) fixtty(g, g.t.noecho);
    if (choose_computer_move(g) == 0) {
        write_text(g, " but cannot use it.\n");
        swap_turn(g);
    } else {
        write_text(g, " and moves ");
        for (int i = 0; i < m.limit; ++i) {
            if (i > 0) write_char(g, ',');
            write_move(g, i);
            apply_move(g, i);
        }
        write_char(g, '.');
        message_row(g);
        show_hits(g);
        swap_turn(g);
        if (!okay) {
            buflush(g);
            wait_seconds(g, 3);
        }
    }
    if (g.t.have_tty) fixtty(g, g.t.raw);
}

} // namespace bg
