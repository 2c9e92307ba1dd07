#pragma once
// The pager's arithmetic: how desks share the window, how a window's geometry maps onto a desk's
// miniature map, and what a click or a drag in a map means on the real desktop. Kept free of X so
// that it can be checked on its own.
#include <optional>
#include <vector>
#include <utility>

// The screen and the virtual desktop behind one desk.
struct DesktopMetrics {
    int W = 1, H = 1;         // screen size
    int VxMax = 0, VyMax = 0; // largest viewport position
    int Vx = 0, Vy = 0;       // current viewport
    // Extra pages across and down; these are also the grid lines of a map.
    int vxmax() const { return W > 0 ? VxMax / W : 0; }
    int vymax() const { return H > 0 ? VyMax / H : 0; }
};

struct DeskGrid {
    int rows = 1, columns = 1;
};

// Rows and columns for `ndesks` desks from the configured values (-1: computed). Never leaves a
// zero count that a later division would trip over.
DeskGrid ComputeDeskGrid(int rows, int columns, int ndesks);

struct PagerSize {
    int width = 1, height = 1;
    int scale = 1;
    long long wanted_width = 1, wanted_height = 1; // before keeping within 16-bit sizes
};

// The pager window's size from the optional Geometry size (0: not given), the desk-top scale and
// the label height; a given size is rounded to whole pages and determines the scale instead.
PagerSize ComputePagerSize(const DesktopMetrics& m, const DeskGrid& grid, int geometry_width,
                           int geometry_height, int scale, int label_height);

// One desk map's size inside a pager window of the given size.
std::pair<int, int> DeskMapSize(const DeskGrid& grid, int pager_width, int pager_height,
                                int label_height);

// Where the page boundaries of a desktop `screen` + `max` wide fall in a map `view` pixels wide:
// k x screen x view / (screen + max) for every extra page k, but each pixel once, so a desktop
// of more pages than the map has pixels still costs at most one line per pixel.
std::vector<int> GridLines(int screen, int max, int view);

// Rounds a size down to whole pages plus the grid lines between them.
int RoundToPages(int size, int extra_pages);

struct Span {
    int pos = 0, size = 1;
};

// Where a window (shown geometry, screen coordinates) falls in a map `V` by `U` pixels.
std::pair<Span, Span> MiniatureGeometry(const DesktopMetrics& m, int x, int y, int width,
                                        int height, int V, int U);

// Position of the current page's rectangle in a map `V` by `U`.
std::pair<int, int> PageHighlightPosition(const DesktopMetrics& m, int V, int U);

// The page (column, row) under map position x, y.
std::pair<int, int> PageUnderPointer(const DesktopMetrics& m, int x, int y, int V, int U);

// The Scroll command's percentages for a pointer at x, y in a view `w` by `h`.
std::pair<int, int> ScrollPercent(const DesktopMetrics& m, int x, int y, int w, int h);

// Screen position for a window whose miniature was dropped with its origin at vx, vy in a map
// `V` by `U`; `width`, `height` are the window's; `sticky` keeps it on the screen.
// `grid_pixels` says whether the map has grid lines between pages to take out (desk maps and
// the icon map do; both do here, the flag is for clarity at the call sites).
std::pair<int, int> DropPosition(const DesktopMetrics& m, int vx, int vy, int V, int U, int width,
                                 int height, bool sticky);

struct BalloonPlacement {
    int x = 0, y = 0;
};

// Root position of a balloon `bw` by `bh` (border `border`) for a view whose origin on the root
// is ox, oy and whose size is vw by vh; `offset` is the configured y offset.
BalloonPlacement PlaceBalloon(int ox, int oy, int vw, int vh, int bw, int bh, int border,
                              int offset, int W, int H);
