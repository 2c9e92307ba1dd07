// The picture that was on the screen, cut into tiles that slide into a hole one move at a time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssframework/framework.h"
#include "tileshift_rules.h"

const char* display_class = "GridShuffle";
// With these values a move crosses a tile of 70 in seven steps of 10 pixels, 50000 microseconds
// apart, and the result then stands for a second.
const char* display_defaults[] = {
    "*dontClearRoot:\t\tTrue", ".background:\t\t\tBlack", ".foreground:\t\t\tGray",
    "*gridSize:\t\t\t70",      "*pixelIncrement:\t\t10",  "*internalBorderWidth:\t4",
    "*delay:\t\t\t50000",      "*delay2:\t\t\t1000000",   nullptr};
XrmOptionDescRec display_options[] = {
    option_row("-grid-size", ".gridSize", XrmoptionSepArg),
    option_row("-ibw", ".internalBorderWidth", XrmoptionSepArg),
    option_row("-increment", ".pixelIncrement", XrmoptionSepArg),
    option_row("-delay", ".delay", XrmoptionSepArg),
    option_row("-delay2", ".delay2", XrmoptionSepArg),
    {},
};

namespace {

struct Tileshift {
    Display* display = nullptr;
    Window window = 0;
    TileGrid grid;
    // `increment` is at least 1, or the sliding loop would never advance; both delays are in
    // microseconds and at least 0.
    int increment = 1, border = 0, delay = 0, delay2 = 0;
    unsigned long background = 0, foreground = 1;
    GC gc = nullptr;
};

// XSync first makes the server finish the drawing queued so far, so the pause shows a finished
// stage instead of holding requests back in the buffer.
void pause_for(Display* display, int microseconds) {
    XSync(display, False);
    if (microseconds) sleep_microseconds(static_cast<unsigned long>(microseconds));
}

XColor parse_colour(Display* display, Colormap colormap, const char* resource, const char* klass,
                    const char* fallback) {
    XColor colour{};
    std::optional<std::string> name = res_string(resource, klass);
    if (!name || !XParseColor(display, colormap, name->c_str(), &colour))
        XParseColor(display, colormap, fallback, &colour);
    return colour;
}

// When a colour cannot be allocated, the closest cell already in the colormap stands in.
bool nearest_cell(Display* display, const XWindowAttributes& xgwa, XColor& wanted) {
    int cells = xgwa.visual->map_entries;
    if (cells <= 0) return false;
    std::vector<XColor> all(static_cast<size_t>(cells));
    for (int i = 0; i < cells; i++)
        all[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
    XQueryColors(display, xgwa.colormap, all.data(), cells);
    int best = INT_MAX;
    for (const XColor& c : all) {
        // Compares the high byte of each 16-bit channel, weighted 4 for green, 2 for red and 1 for
        // blue. A cell off by 10 in green and 10 in blue scores 40 + 10 = 50. Only the pixel of
        // `wanted` is replaced; its RGB stays as asked.
        int d = 4 * abs((c.green >> 8) - (wanted.green >> 8)) +
                2 * abs((c.red >> 8) - (wanted.red >> 8)) + abs((c.blue >> 8) - (wanted.blue >> 8));
        if (d < best) {
            best = d;
            wanted.pixel = c.pixel;
            if (d == 0) break;
        }
    }
    return best != INT_MAX;
}

void read_colours(Tileshift& t, const XWindowAttributes& xgwa) {
    XColor bg = parse_colour(t.display, xgwa.colormap, "background", "Background", "black");
    XColor fg = parse_colour(t.display, xgwa.colormap, "foreground", "Foreground", "gray");
    bool bg_ok = XAllocColor(t.display, xgwa.colormap, &bg);
    bool fg_ok = XAllocColor(t.display, xgwa.colormap, &fg);
    if (!bg_ok) bg_ok = nearest_cell(t.display, xgwa, bg);
    if (!fg_ok) fg_ok = nearest_cell(t.display, xgwa, fg);
    t.background = bg_ok ? bg.pixel : 0;
    t.foreground = fg_ok ? fg.pixel : 1;
}

// Margins can be zero wide, and a negative size cast to unsigned would become a huge rectangle.
void fill(Tileshift& t, int x, int y, int w, int h) {
    if (w > 0 && h > 0)
        XFillRectangle(t.display, t.window, t.gc, x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h));
}

void fill_triangle(Tileshift& t, int x1, int y1, int x2, int y2, int x3, int y3) {
    XPoint p[3] = {{static_cast<short>(x1), static_cast<short>(y1)},
                   {static_cast<short>(x2), static_cast<short>(y2)},
                   {static_cast<short>(x3), static_cast<short>(y3)}};
    XFillPolygon(t.display, t.window, t.gc, p, 3, Convex, CoordModeOrigin);
}

void tileshift_setup(Tileshift& t) {
    XWindowAttributes xgwa;
    XGetWindowAttributes(t.display, t.window, &xgwa);
    // The picture must be on the window before anything is drawn over it, and the attributes are
    // read again so that the layout matches the window as the grab leaves it.
    grab_screen(xgwa.screen, t.window);
    XGetWindowAttributes(t.display, t.window, &xgwa);

    int grid_size = res_integer("gridSize", "Integer");
    if (grid_size <= 0) grid_size = 1;
    t.increment = res_integer("pixelIncrement", "Integer");
    if (t.increment <= 0) t.increment = 1;
    t.border = res_integer("internalBorderWidth", "InternalBorderWidth");
    t.delay = std::max(0, res_integer("delay", "Integer"));
    t.delay2 = std::max(0, res_integer("delay2", "Integer"));
    read_colours(t, xgwa);

    XGCValues gcv{};
    gcv.function = GXcopy;
    gcv.foreground = t.background;
    unsigned long mask = GCFunction | GCForeground;
    if (draws_on_virtual_root(xgwa.screen, t.window)) {
        // Other windows may be children of a virtual root; without IncludeInferiors they would
        // clip the copies and fills.
        gcv.subwindow_mode = IncludeInferiors;
        mask |= GCSubwindowMode;
    }
    t.gc = XCreateGC(t.display, t.window, mask, &gcv);

    TileGrid& g = t.grid;
    g = tile_grid_layout(xgwa.width, xgwa.height, grid_size);
    g.hole_column = static_cast<int>(random_u32() % static_cast<unsigned>(g.columns));
    g.hole_row = static_cast<int>(random_u32() % static_cast<unsigned>(g.rows));
    const int G = g.grid_size, W = g.width, H = g.height, b = t.border;

    if (b != 0) {
        XSetForeground(t.display, t.gc, t.foreground);
        // With a tile of 70 and a border of 4, c is 2 and the outline covers pixels 2 to 67 of the
        // tile. The bands filled next are 4 wide and centred on the grid lines, so they take
        // pixels 0, 1, 68 and 69 and stop short of the outline.
        int c = (b + 1) / 2;
        for (int x = 0; x < W; x += G)
            for (int y = 0; y < H; y += G)
                if (G - b - 1 > 0)
                    XDrawRectangle(t.display, t.window, t.gc, g.x0 + x + c, g.y0 + y + c,
                                   static_cast<unsigned>(G - b - 1),
                                   static_cast<unsigned>(G - b - 1));
        // Everything from here on, the opening of the hole included, is painted in the background
        // colour; without a border the GC already has it from its creation.
        XSetForeground(t.display, t.gc, t.background);
        for (int x = 0; x <= W; x += G)
            fill(t, g.x0 + x - b / 2, g.y0, b, H);
        for (int y = 0; y <= H; y += G)
            fill(t, g.x0, g.y0 + y - b / 2, W, b);
    }
    fill(t, 0, 0, g.x0, H);
    fill(t, W - g.x0, 0, g.x0, H);
    fill(t, 0, 0, W, g.y0);
    fill(t, 0, H - g.y0, W, g.y0);
    XSync(t.display, False);
    if (t.delay2) sleep_microseconds(2ul * static_cast<unsigned long>(t.delay2));

    const int X = g.x0 + G * g.hole_column, Y = g.y0 + G * g.hole_row;
    // The hole closes in from its four sides: each triangle has one full side as base and grows
    // along a neighbouring side. A tile of 70 with steps of 10 gets stages 0 to 60, and the fill
    // after the loop covers what is left.
    for (int s = 0; s < G; s += t.increment) {
        fill_triangle(t, X, Y, X + G, Y, X, Y + s);
        fill_triangle(t, X, Y, X, Y + G, X + s, Y + G);
        fill_triangle(t, X + G, Y + G, X, Y + G, X + G, Y + G - s);
        fill_triangle(t, X + G, Y + G, X + G, Y, X + G - s, Y);
        pause_for(t.display, t.delay);
    }
    fill(t, X, Y, G, G);
}

// One area copy clamped to the window.
void copy_clamped(Tileshift& t, int x, int y, int w, int h, int to_x, int to_y) {
    const int W = t.grid.width, H = t.grid.height;
    // The area is cut so that source and destination both stay inside the window, with the offset
    // between them kept. In a window 1000 wide, 70 pixels from x 940 going to 950 end at min(1000,
    // 1010, 990), so 940 to 990 lands on 950 to 1000.
    int left = std::max({0, x, x + (0 - to_x)});
    int top = std::max({0, y, y + (0 - to_y)});
    int right = std::min({W, x + w, x + w + (W - (to_x + w))});
    int bottom = std::min({H, y + h, y + h + (H - (to_y + h))});
    if (right <= left || bottom <= top) return;
    XCopyArea(t.display, t.window, t.window, t.gc, left, top, static_cast<unsigned>(right - left),
              static_cast<unsigned>(bottom - top), left + (to_x - x), top + (to_y - y));
}

// False when the hole has no neighbour to take.
bool tileshift_move(Tileshift& t) {
    TileGrid& g = t.grid;
    std::optional<TileMove> move = tileshift_choose_move(g);
    if (!move) return false;
    const int G = g.grid_size, k = move->tiles;
    const int hx = g.x0 + G * g.hole_column, hy = g.y0 + G * g.hole_row;
    // The block lies between the hole and the edge in the direction the hole moves; it slides
    // the other way.
    int bx = hx, by = hy, bw = G, bh = G, dx = 0, dy = 0;
    // For a hole in column 5 that moves left by 3 with tiles of 70, the block starts 210 pixels
    // left of the hole, is 210 wide and slides 70 to the right, which opens the new hole in column
    // 2.
    switch (move->direction) {
    case HoleMove::Left:
        bx = hx - k * G;
        bw = k * G;
        dx = 1;
        break;
    case HoleMove::Right:
        bx = hx + G;
        bw = k * G;
        dx = -1;
        break;
    case HoleMove::Up:
        by = hy - k * G;
        bh = k * G;
        dy = 1;
        break;
    default:
        by = hy + G;
        bh = k * G;
        dy = -1;
        break;
    }
    XSetForeground(t.display, t.gc, t.background);
    for (int moved = 0; moved < G;) {
        // The last step is shortened to land exactly on the tile edge: at 30 per step a tile of 70
        // moves 30, 30 and 10.
        int step = std::min(t.increment, G - moved);
        int x = bx + dx * moved, y = by + dy * moved;
        copy_clamped(t, x, y, bw, bh, x + dx * step, y + dy * step);
        // The copy leaves old pixels in the strip behind the block, so that strip, as wide as the
        // step, is erased on the side the block came from.
        if (dx > 0)
            fill(t, x, y, step, bh);
        else if (dx < 0)
            fill(t, x + bw - step, y, step, bh);
        else if (dy > 0)
            fill(t, x, y, bw, step);
        else
            fill(t, x, y + bh - step, bw, step);
        moved += step;
        XSync(t.display, False);
        if (t.delay) sleep_microseconds(static_cast<unsigned long>(t.delay));
    }
    // The hole is moved only now, because the block's position above was worked out from the old
    // one.
    tileshift_apply_move(g, *move);
    return true;
}

} // namespace

void display_run(Display* display, Window window) {
    Tileshift t;
    t.display = display;
    t.window = window;
    tileshift_setup(t);
    for (;;) {
        bool moved = tileshift_move(t);
        handle_pending_events(display);
        if (t.delay2) sleep_microseconds(static_cast<unsigned long>(t.delay2));
        // A grid of one tile has nothing to do but answer its events.
        else if (!moved)
            sleep_microseconds(100000);
    }
}
