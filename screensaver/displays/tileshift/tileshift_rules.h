#pragma once
// The sliding-tile grid: its size on a window, and the choice of each move.
#include <optional>

// Directions the hole moves in, as drawn from the low two bits of a random number.
enum class HoleMove : int { Down = 0, Left = 1, Up = 2, Right = 3, Nowhere = 4 };

struct TileGrid {
    int width = 0, height = 0;
    int grid_size = 1;
    int columns = 1, rows = 1;
    int hole_column = 0, hole_row = 0;
    int x0 = 0, y0 = 0;
    HoleMove forbidden = HoleMove::Nowhere;
};

// Columns, rows and margins. A tile side larger than the window would leave no column or no
// row to play with, so the side shrinks to fit the window's smaller side.
TileGrid tile_grid_layout(int width, int height, int grid_size);

struct TileMove {
    HoleMove direction;
    int tiles; // how many slide into the hole
};

// The next move, or nothing when the hole has no neighbour (a grid of one tile). Updates the
// forbidden direction but not the hole.
std::optional<TileMove> tileshift_choose_move(TileGrid& grid);
// Moves the hole to the far end of the block that slid.
void tileshift_apply_move(TileGrid& grid, const TileMove& move);
HoleMove opposite(HoleMove direction);
