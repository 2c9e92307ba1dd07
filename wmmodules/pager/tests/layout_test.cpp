// The pager's arithmetic on its own: desk grids, window sizes, miniatures, scrolls, drops and
// balloon placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "layout.h"

namespace {

DesktopMetrics Screen1024() {
    DesktopMetrics m;
    m.W = 1024;
    m.H = 768;
    m.VxMax = 2048;
    m.VyMax = 1536;
    return m;
}

TEST(DeskGrid, RowsAndColumnsFromWhatIsGiven) {
    struct Case {
        int rows, columns, ndesks, want_rows, want_columns;
    } cases[] = {
        {-1, -1, 4, 1, 4}, // one row of all desks
        {-1, 3, 7, 3, 3},  // rows follow the columns
        {2, -1, 5, 2, 3},  // columns follow the rows
        {0, -1, 3, 1, 3},  // no rows at all is one row
        {-1, 0, 3, 3, 1},  // no columns with computed rows: one column, never a division by 0
        {1, 1, 3, 3, 1},   // too small a grid grows downwards
        {0, 0, 2, 2, 1},
    };
    for (const auto& c : cases) {
        const DeskGrid g = ComputeDeskGrid(c.rows, c.columns, c.ndesks);
        EXPECT_EQ(g.rows, c.want_rows) << c.rows << "x" << c.columns << " " << c.ndesks;
        EXPECT_EQ(g.columns, c.want_columns) << c.rows << "x" << c.columns << " " << c.ndesks;
        EXPECT_GE(g.rows * g.columns, c.ndesks);
    }
}

TEST(GridLines, OneLinePerPageBoundaryButEachPixelOnce) {
    // Two extra pages across a 100-pixel map of a 1024-wide screen: 1 x 1024 x 100 / 3072 = 33.
    EXPECT_EQ(GridLines(1024, 2048, 100), (std::vector<int>{33, 66}));
    EXPECT_EQ(GridLines(1024, 0, 100), std::vector<int>{});
    EXPECT_EQ(GridLines(1024, 2048, 0), std::vector<int>{});
    // Pages beyond the map's pixels: every pixel that a boundary falls on, once, in order,
    // with the same positions the boundary formula gives.
    struct Case {
        int screen, max, view;
    } crowded[] = {{1024, 0x7fffffff, 60}, {1280, 1280 * 32767, 197}, {1, 5000, 7}, {3, 1000, 50}};
    for (const auto& c : crowded) {
        const auto lines = GridLines(c.screen, c.max, c.view);
        const long long total = static_cast<long long>(c.screen) + c.max;
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.size(), static_cast<size_t>(c.view)) << c.max;
        EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
        EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << c.max;
        EXPECT_EQ(lines.front(), static_cast<long long>(c.screen) * c.view / total);
        EXPECT_EQ(lines.back(),
                  (c.max / c.screen) * static_cast<long long>(c.screen) * c.view / total);
        // Every pixel a boundary k falls on is among them.
        for (long long k = 1; k <= c.max / c.screen; k += 1 + (c.max / c.screen) / 997) {
            const int x = static_cast<int>(k * c.screen * c.view / total);
            EXPECT_TRUE(std::binary_search(lines.begin(), lines.end(), x)) << k;
        }
    }
}

TEST(PagerSize, FromTheScaleOrFromTheGeometry) {
    const DesktopMetrics m = Screen1024();
    // Two desks side by side at scale 32: ((1024 + 2048) / 32 + 2) x 2 + 1.
    PagerSize s = ComputePagerSize(m, {1, 2}, 0, 0, 32, 15);
    EXPECT_EQ(s.width, 197);
    EXPECT_EQ(s.height, (2304 / 32 + 2 + 15 + 1) - 2);
    EXPECT_EQ(s.scale, 32);

    // A given width is rounded to whole pages and sets the scale.
    s = ComputePagerSize(m, {1, 2}, 197, 0, 99, 15);
    EXPECT_EQ(s.width, 197);
    EXPECT_EQ(s.scale, 3072 * 2 / (197 + 1 - 2 - 4));

    // Scale 0 and geometries that leave no room divide by nothing.
    for (int scale : {0, -5}) {
        s = ComputePagerSize(m, {1, 2}, 0, 0, scale, 15);
        EXPECT_GE(s.width, 1);
        EXPECT_EQ(s.scale, 1);
    }
    s = ComputePagerSize(m, {3, 4}, 3, 2, 32, 40);
    EXPECT_GE(s.scale, 1);
    EXPECT_GE(s.width, 1);
    EXPECT_GE(s.height, 1);
}

TEST(Miniature, ScaledWithOnePixelPerPageBoundary) {
    const DesktopMetrics m = Screen1024();
    struct Case {
        int vx, x, y, w, h, V, U;
        Span want_x, want_y;
    } cases[] = {
        // On the first page of a 98 by 74 map (pages of 32 by 24, the border included).
        {0, 0, 0, 1024, 768, 98, 74, {0, 30}, {0, 22}},
        {0, 512, 384, 256, 192, 98, 74, {16, 6}, {12, 4}},
        // The second page across: one grid pixel further right.
        {1024, 0, 0, 512, 384, 98, 74, {33, 14}, {0, 10}},
        // Tiny windows keep one pixel.
        {0, 100, 100, 1, 1, 98, 74, {3, 1}, {3, 1}},
        {0, 0, 0, 0, 0, 2, 2, {0, 1}, {0, 1}},
    };
    for (const auto& c : cases) {
        DesktopMetrics mm = m;
        mm.Vx = c.vx;
        const auto [h, v] = MiniatureGeometry(mm, c.x, c.y, c.w, c.h, c.V, c.U);
        EXPECT_EQ(h.pos, c.want_x.pos) << c.x << "," << c.y;
        EXPECT_EQ(h.size, c.want_x.size) << c.x << "," << c.y;
        EXPECT_EQ(v.pos, c.want_y.pos) << c.x << "," << c.y;
        EXPECT_EQ(v.size, c.want_y.size) << c.x << "," << c.y;
    }
    // Wild geometries from a packet stay within what X can carry.
    const auto [h, v] = MiniatureGeometry(m, 2000000000, -2000000000, 2000000000, 5, 98, 74);
    EXPECT_LE(h.pos, 32767);
    EXPECT_GE(v.pos, -32768);
    EXPECT_GE(h.size, 1);
}

TEST(Scroll, PercentOfAScreenAndTheLastPercentToTheEdge) {
    DesktopMetrics m = Screen1024();
    // The view's corner goes to the pointer: the middle of a map three screens wide.
    EXPECT_EQ(ScrollPercent(m, 48, 0, 96, 72), (std::pair{150, 0}));
    // Outside the view it is clamped to the edge.
    EXPECT_EQ(ScrollPercent(m, 500, 500, 96, 72), (std::pair{300, 300}));
    // Viewport 5 pixels from the left edge: 0 % would never reach it.
    m.Vx = 5;
    EXPECT_EQ(ScrollPercent(m, 0, 0, 96, 72).first, -1);
    EXPECT_EQ(ScrollPercent(m, -3, 0, 96, 72).first, -1);
    // At the edge already: nothing to scroll.
    m.Vx = 0;
    EXPECT_EQ(ScrollPercent(m, 0, 0, 96, 72), (std::pair{0, 0}));
}

TEST(Pages, UnderThePointerAndTheHighlight) {
    DesktopMetrics m = Screen1024();
    EXPECT_EQ(PageUnderPointer(m, 0, 0, 98, 74), (std::pair{0, 0}));
    EXPECT_EQ(PageUnderPointer(m, 40, 60, 98, 74), (std::pair{1, 2}));
    EXPECT_EQ(PageUnderPointer(m, 40, 60, 0, 0), (std::pair{0, 0}));
    m.Vx = 2048;
    m.Vy = 768;
    EXPECT_EQ(PageHighlightPosition(m, 98, 74), (std::pair{66, 25}));
}

TEST(Drop, WindowPositionFromTheMiniature) {
    DesktopMetrics m = Screen1024();
    // Second page across, top row: 1024 screen pixels right of the first page.
    EXPECT_EQ(DropPosition(m, 33, 0, 98, 74, 100, 100, false), (std::pair{1024, 0}));
    // Seen from a viewport on that page the window is at the screen's left edge.
    m.Vx = 1024;
    EXPECT_EQ(DropPosition(m, 33, 0, 98, 74, 100, 100, false), (std::pair{0, 0}));
    // Sticky windows stay on the screen.
    m.Vx = 0;
    EXPECT_EQ(DropPosition(m, 80, 60, 98, 74, 100, 100, true), (std::pair{1024 - 16, 768 - 16}));
    // Entirely off the left of the desk area: put at its left edge.
    EXPECT_EQ(DropPosition(m, -50, 0, 98, 74, 100, 100, false).first, 0);
    // A map without room to divide by.
    EXPECT_EQ(DropPosition(m, 10, 10, 2, 2, 100, 100, false), (std::pair{0, 0}));
}

TEST(Balloon, StaysOnTheScreen) {
    const int W = 1024, H = 768;
    // Below the view, centred.
    BalloonPlacement b = PlaceBalloon(100, 100, 40, 30, 20, 14, 1, 2, W, H);
    EXPECT_EQ(b.x, 100 + 20 - 10 - 1);
    EXPECT_EQ(b.y, 100 + 30 + 2);
    // Near the right edge: pulled left to stay 2 pixels (and the border) inside.
    b = PlaceBalloon(1000, 100, 40, 30, 80, 14, 1, 2, W, H);
    EXPECT_EQ(b.x, W - 2 - 80 - 2);
    // Near the left edge: at 2.
    b = PlaceBalloon(0, 100, 10, 30, 80, 14, 1, 2, W, H);
    EXPECT_EQ(b.x, 2);
    // Near the bottom: above the view instead, and still inside on the right.
    b = PlaceBalloon(1000, 740, 40, 20, 80, 14, 1, 2, W, H);
    EXPECT_EQ(b.y, 740 - 2 - 14 - 2);
    EXPECT_EQ(b.x, W - 2 - 80 - 2);
    // A negative offset puts it above; at the top of the screen it goes below.
    b = PlaceBalloon(100, 100, 40, 30, 20, 14, 1, -3, W, H);
    EXPECT_EQ(b.y, 100 - 3 - 16);
    b = PlaceBalloon(100, 5, 40, 30, 20, 14, 1, -3, W, H);
    EXPECT_EQ(b.y, 5 + 30 + 3);
}

} // namespace
