/*
 * Does the integer arithmetic between the real desktop and its scaled maps. The desk grid and
 * pager size come first, then the size of one map, from which positions are converted both ways:
 * MiniatureGeometry goes from screen to map and DropPosition back. Nothing is kept between calls,
 * and the scaling products are widened to long long before they are divided.
 */
#include "layout.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

using Wide = long long;

int CeilDiv(Wide a, Wide b) {
    return static_cast<int>((a + b - 1) / b);
}

// X coordinates and sizes are 16-bit on the wire; anything wider wraps there.
int ClampCoordinate(Wide v) {
    return static_cast<int>(std::clamp<Wide>(v, -32768, 32767));
}
int ClampSize(Wide v) {
    return static_cast<int>(std::clamp<Wide>(v, 1, 32767));
}

// a / b for the map arithmetic; a map without room (b <= 0) has everything at its origin.
Wide Ratio(Wide a, Wide b) {
    return b > 0 ? a / b : 0;
}

} // namespace

// A negative count is computed from the other, and two negative counts give a single row: 5 desks
// with 2 rows get 3 columns.
DeskGrid ComputeDeskGrid(int rows, int columns, int ndesks) {
    const Wide n = std::max(ndesks, 1);
    if (rows < 0) {
        if (columns < 0) {
            columns = static_cast<int>(n);
            rows = 1;
        } else {
            if (columns == 0) columns = 1;
            rows = CeilDiv(n, columns);
        }
    }
    if (columns < 0) {
        if (rows == 0) rows = 1;
        columns = CeilDiv(n, rows);
    }
    // A configured grid too small for the desks keeps its columns and gains rows: 2 by 2 for 5
    // desks becomes 3 by 2.
    if (static_cast<Wide>(rows) * columns < n) {
        if (columns == 0) columns = 1;
        rows = CeilDiv(n, columns);
    }
    return {rows, columns};
}

std::vector<int> GridLines(int screen, int max, int view) {
    std::vector<int> lines;
    if (screen <= 0 || view <= 0 || max <= 0) return lines;
    const Wide total = Wide{screen} + max, pages = max / screen, scaled = Wide{screen} * view;
    // With screen 1, max 9 and view 5, k takes 1, 2, 4, 6 and 8 and yields pixels 0 to 4.
    for (Wide k = 1; k <= pages;) {
        const Wide x = k * scaled / total;
        lines.push_back(static_cast<int>(x));
        // The first boundary that lands on a later pixel.
        k = std::max(k + 1, ((x + 1) * total + scaled - 1) / scaled);
    }
    return lines;
}

// Takes the grid lines off, rounds down to a multiple of the page count and puts the lines back:
// 100 with 2 extra pages gives 96 + 2 = 98.
int RoundToPages(int size, int extra_pages) {
    const int step = extra_pages + 1;
    return (size - extra_pages) / step * step + extra_pages;
}

PagerSize ComputePagerSize(const DesktopMetrics& m, const DeskGrid& g, int geometry_width,
                           int geometry_height, int scale, int label_height) {
    const Wide vxmax = m.vxmax(), vymax = m.vymax();
    PagerSize s;
    s.scale = std::max(scale, 1);
    Wide width = 0, height = 0;
    if (geometry_width > 0) {
        width = RoundToPages(geometry_width, static_cast<int>(vxmax));
        // Room is what remains for the maps without separators and grid lines: one column, width
        // 98 and 2 extra pages leave 96, so a 3000 pixel desktop gets scale 31.
        const Wide room = width + 1 - g.columns - g.columns * vxmax;
        if (room > 0)
            s.scale = static_cast<int>(std::max<Wide>(1, (m.W + m.VxMax) * Wide{g.columns} / room));
    }
    // Runs after the width, so when both sizes are given the height's scale replaces the width's.
    if (geometry_height > 0) {
        height = RoundToPages(geometry_height, static_cast<int>(vymax));
        const Wide room = height - g.rows * (label_height - vymax - 1) + 2;
        if (room > 0)
            s.scale = static_cast<int>(std::max<Wide>(1, (m.H + m.VyMax) * Wide{g.rows} / room));
    }
    if (geometry_width <= 0)
        width = ((m.W + m.VxMax) / s.scale + vxmax) * g.columns + g.columns - 1;
    if (geometry_height <= 0)
        height = ((m.H + m.VyMax) / s.scale + vymax + label_height + 1) * g.rows - 2;
    s.wanted_width = width;
    s.wanted_height = height;
    s.width = ClampSize(width);
    s.height = ClampSize(height);
    return s;
}

std::pair<int, int> DeskMapSize(const DeskGrid& g, int pager_width, int pager_height,
                                int label_height) {
    const int w = (pager_width - g.columns + 1) / std::max(g.columns, 1);
    const int h = (pager_height - g.rows * label_height - g.rows + 2) / std::max(g.rows, 1);
    return {w, h};
}

std::pair<Span, Span> MiniatureGeometry(const DesktopMetrics& m, int x, int y, int width,
                                        int height, int V, int U) {
    // Scales over the view without its grid lines, then adds one pixel per page boundary passed.
    // With screen 1000, max 2000 and view 302, a = 1500 and extent 400 give position 1 + 150 = 151
    // and size 1 + 190 - 151 - 2 = 38.
    auto along = [](Wide a, Wide extent, Wide screen, Wide max, Wide pages, Wide view) {
        const Wide total = screen + max;
        const Wide first = a / screen + a * (view - pages) / total;
        const Wide size = a / screen + (a + extent + 2) * (view - pages) / total - first - 2;
        return Span{ClampCoordinate(first), ClampSize(size)};
    };
    const Wide ax = Wide{x} + m.Vx, ay = Wide{y} + m.Vy;
    return {along(ax, width, m.W, m.VxMax, m.vxmax(), V),
            along(ay, height, m.H, m.VyMax, m.vymax(), U)};
}

std::pair<int, int> PageHighlightPosition(const DesktopMetrics& m, int V, int U) {
    const Wide x = (Wide{V} - m.vxmax()) * m.Vx / (Wide{m.W} + m.VxMax) + m.Vx / m.W;
    const Wide y = (Wide{U} - m.vymax()) * m.Vy / (Wide{m.H} + m.VyMax) + m.Vy / m.H;
    return {ClampCoordinate(x), ClampCoordinate(y)};
}

std::pair<int, int> PageUnderPointer(const DesktopMetrics& m, int x, int y, int V, int U) {
    return {static_cast<int>(Ratio((Wide{m.W} + m.VxMax) * x, Wide{m.W} * V)),
            static_cast<int>(Ratio((Wide{m.H} + m.VyMax) * y, Wide{m.H} * U))};
}

std::pair<int, int> ScrollPercent(const DesktopMetrics& m, int x, int y, int w, int h) {
    // A pointer outside the view counts as being on its edge. With W 1000, VxMax 2000 and Vx 1000,
    // x = 150 of 300 gives (1500 - 1000) * 100 / 1000 = 50 percent.
    x = std::clamp(x, 0, std::max(w, 0));
    y = std::clamp(y, 0, std::max(h, 0));
    Wide sx = (Ratio(Wide{x} * (m.W + m.VxMax), w) - m.Vx) * 100 / m.W;
    Wide sy = (Ratio(Wide{y} * (m.H + m.VyMax), h) - m.Vy) * 100 / m.H;
    // Less than one percent from the edge would round to no move at all.
    if (sx == 0 && x == 0 && m.Vx != 0) sx = -1;
    if (sy == 0 && y == 0 && m.Vy != 0) sy = -1;
    return {static_cast<int>(std::clamp<Wide>(sx, INT_MIN, INT_MAX)),
            static_cast<int>(std::clamp<Wide>(sy, INT_MIN, INT_MAX))};
}

std::pair<int, int> DropPosition(const DesktopMetrics& m, int vx, int vy, int V, int U, int width,
                                 int height, bool sticky) {
    auto along = [](Wide v, Wide view, Wide screen, Wide max, Wide pages, Wide viewport,
                    Wide extent, bool keep_on_screen) {
        const Wide total = screen + max;
        // Undoes MiniatureGeometry by taking out the grid lines before v, then scaling up: with
        // screen 1000, max 2000 and view 302, v = 151 gives grid 1 and 3000 * 150 / 300 = 1500.
        const Wide grid = Ratio(total * v, screen * view);
        Wide n = Ratio(total * (v - grid), view - pages) - viewport;
        // n is a screen coordinate, so the desktop starts at -viewport. A window wholly before
        // that snaps to the start, and one past the far edge is aligned with it.
        if (n + extent <= -viewport) n = -viewport;
        if (n >= total - viewport) n = total - extent - viewport;
        if (keep_on_screen) n = std::max(std::min(n, screen - 16), 16 - extent);
        return static_cast<int>(std::clamp<Wide>(n, -32768, 32767));
    };
    return {along(vx, V, m.W, m.VxMax, m.vxmax(), m.Vx, width, sticky),
            along(vy, U, m.H, m.VyMax, m.vymax(), m.Vy, height, sticky)};
}

BalloonPlacement PlaceBalloon(int ox, int oy, int vw, int vh, int bw, int bh, int border,
                              int offset, int W, int H) {
    const int x = vw / 2 - bw / 2 - border;
    int y = offset > 0 ? vh + offset : offset - (bh + 2 * border);
    BalloonPlacement p{ox + x, oy + y};
    if (p.y > 1) {
        if (p.y + bh > H - 2 * border - 2) p.y = oy - offset - bh - 2 * border;
    } else {
        // Too close to the top, the balloon goes below the view; subtracting a negative offset
        // keeps the gap.
        p.y = oy + vh - offset;
    }
    // The horizontal limit holds whichever side of the view the balloon ends up on.
    p.x = p.x > 1 ? std::min(p.x, W - 2 * border - bw - 2) : 2;
    return p;
}
