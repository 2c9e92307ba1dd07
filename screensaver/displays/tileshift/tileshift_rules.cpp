/*
 * Works out how a window divides into square tiles and drives the hole through them, with all
 * state in the caller's TileGrid. A move takes two calls in order: tileshift_choose_move picks a
 * direction and length from the hole's present place, and tileshift_apply_move then shifts the
 * hole by them.
 */
#include "tileshift_rules.h"

#include <algorithm>

#include "ssframework/random.h"

TileGrid tile_grid_layout(int width, int height, int grid_size) {
    TileGrid grid;
    grid.width = width;
    grid.height = height;
    // At least 1 even for an empty window, since the next lines divide by it. In 1000 by 700 a
    // side of 70 gives 14 columns and a left margin of (1000 - 980) / 2 = 10.
    grid.grid_size = std::max(1, std::min({grid_size, width, height}));
    grid.columns = std::max(1, width / grid.grid_size);
    grid.rows = std::max(1, height / grid.grid_size);
    grid.x0 = (width - grid.grid_size * grid.columns) / 2;
    grid.y0 = (height - grid.grid_size * grid.rows) / 2;
    return grid;
}

HoleMove opposite(HoleMove direction) {
    switch (direction) {
    case HoleMove::Down:
        return HoleMove::Up;
    case HoleMove::Up:
        return HoleMove::Down;
    case HoleMove::Left:
        return HoleMove::Right;
    case HoleMove::Right:
        return HoleMove::Left;
    default:
        return HoleMove::Nowhere;
    }
}

namespace {

bool possible(const TileGrid& g, HoleMove d) {
    switch (d) {
    case HoleMove::Left:
        return g.hole_column > 0;
    case HoleMove::Right:
        return g.hole_column < g.columns - 1;
    case HoleMove::Up:
        return g.hole_row > 0;
    case HoleMove::Down:
        return g.hole_row < g.rows - 1;
    default:
        return false;
    }
}

} // namespace

std::optional<TileMove> tileshift_choose_move(TileGrid& g) {
    bool any = false;
    for (HoleMove d : {HoleMove::Down, HoleMove::Left, HoleMove::Up, HoleMove::Right})
        any = any || (d != g.forbidden && possible(g, d));
    if (!any) return std::nullopt;
    HoleMove d;
    // Draws until a direction fits, which is sure to exist only because of the check above.
    do {
        d = static_cast<HoleMove>(random_u32() & 3);
    } while (d == g.forbidden || !possible(g, d));
    // Keeps the next move from undoing this one. In a single row or column the way back can be the
    // only move, so nothing is forbidden there.
    if (g.columns > 1 && g.rows > 1) g.forbidden = opposite(d);
    int tiles = 1;
    switch (d) {
    case HoleMove::Left:
        // From column 5 this gives 1 to 5 tiles, so the hole stays on the grid.
        tiles = 1 + rnd(g.hole_column);
        break;
    case HoleMove::Right:
        tiles = 1 + rnd(g.columns - g.hole_column - 1);
        break;
    case HoleMove::Up:
        tiles = 1 + rnd(g.hole_row);
        break;
    default:
        tiles = 1 + rnd(g.rows - g.hole_row - 1);
        break;
    }
    return TileMove{d, tiles};
}

void tileshift_apply_move(TileGrid& g, const TileMove& m) {
    switch (m.direction) {
    case HoleMove::Left:
        g.hole_column -= m.tiles;
        break;
    case HoleMove::Right:
        g.hole_column += m.tiles;
        break;
    case HoleMove::Up:
        g.hole_row -= m.tiles;
        break;
    case HoleMove::Down:
        g.hole_row += m.tiles;
        break;
    default:
        break;
    }
}
