/*
 * Blanks a window with one of eleven animated wipes and then clears it. erase_window_animated
 * reads the speed and mode resources, makes a black GC and calls erase_with_mode, which packs the
 * drawing state into a Wipe and dispatches through the erase_modes table. Each wipe only draws
 * with that shared state and, apart from the spiral, paces itself with delay and granularity. A
 * wipe may leave pixels behind, because the XClearWindow that follows it finishes the job.
 */
#include "ssframework/erase.h"

#include <X11/Xutil.h>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "ssframework/random.h"
#include "ssframework/resources.h"

namespace {

struct Wipe {
    Display* display;
    Window window;
    GC gc;
    int width, height;
    int delay;       // the delay unit D, microseconds
    int granularity; // G

    // Waiting for the server keeps the drawing in step with the pauses instead of letting requests
    // pile up; False leaves queued events in place.
    void sync() const { XSync(display, False); }
    // Sleeps units times D: with D = 400 and 25 units that is 10,000 microseconds. A zero or
    // negative delay turns pauses off, and the test also stops a negative value from becoming a
    // huge unsigned one.
    void pause(int units) const {
        if (delay > 0 && units > 0) sleep_microseconds(static_cast<unsigned long>(delay) * units);
    }
    void hline(int y) const { XDrawLine(display, window, gc, 0, y, width, y); }
    void vline(int x) const { XDrawLine(display, window, gc, x, 0, x, height); }
    void line(bool horizontal, int index) const { horizontal ? hline(index) : vline(index); }
    void triangle(XPoint a, XPoint b, XPoint c) const {
        XPoint points[3] = {a, b, c};
        XFillPolygon(display, window, gc, points, 3, Convex, CoordModeOrigin);
    }
};

bool random_bit() {
    return random_u32() & 1;
}

// For each position in order, swap with a random position.
std::vector<int> shuffled(int n) {
    // A zero or negative n gives an empty vector, and the loop below then never reaches the modulo
    // by n.
    std::vector<int> order(static_cast<size_t>(std::max(n, 0)));
    std::iota(order.begin(), order.end(), 0);
    for (int i = 0; i < n; i++)
        std::swap(order[static_cast<size_t>(i)], order[random_u32() % static_cast<uint32_t>(n)]);
    return order;
}

// XPoint holds shorts, and converting an out-of-range double to an integer is undefined, so the
// value is clamped first.
short coord(double v) {
    return static_cast<short>(std::clamp(v, -32768.0, 32767.0));
}

void wipe_shuffled_lines(const Wipe& w) {
    bool horizontal = random_bit();
    int n = horizontal ? w.height : w.width;
    std::vector<int> order = shuffled(n);
    for (int i = 0; i < n; i++) {
        w.line(horizontal, order[static_cast<size_t>(i)]);
        w.sync();
        // Pausing G units once per G lines averages one unit per line while making far fewer sleep
        // calls.
        if (i % w.granularity == 0) w.pause(w.granularity);
    }
}

void wipe_blinds(const Wipe& w) {
    bool horizontal = random_bit();
    bool reversed = random_bit();
    int n = horizontal ? w.height : w.width;
    int every = w.granularity / 6;
    int drawn = 0;
    for (int j = 0; j < 2 * n; j++) {
        // With j = 16q + r this is 16(q - r) + r, so slats 16 lines apart fill together, each one
        // line further on than the slat after it. For example j = 32, 33, 34 give 32, 17, 2, and j
        // = 35 gives -13, which is skipped. Line g comes up at j = g + 16(g % 16), so 2n steps
        // reach every g once n is at least 240.
        int g = 16 * (j / 16) - 15 * (j % 16);
        if (g < 0 || g >= n) continue;
        w.line(horizontal, reversed ? n - g : g);
        w.sync();
        if (every > 0 && drawn % every == 0) w.pause(every);
        drawn++;
    }
}

void wipe_three_sweeps(const Wipe& w) {
    bool flip_x = random_bit();
    bool flip_y = random_bit();
    auto x_of = [&](int x) { return flip_x ? w.width - x : x; };
    auto y_of = [&](int y) { return flip_y ? w.height - y : y; };
    int every = w.granularity / 6;
    int drawn = 0;
    auto paced = [&] {
        w.sync();
        if (every > 0 && drawn % every == 0) w.pause(every);
        drawn++;
    };
    for (int i = 0; i < w.width / 2; i++) {
        w.vline(x_of(2 * i));
        paced();
    }
    for (int i = 0; i < w.height / 2; i++) {
        w.hline(y_of(2 * i));
        paced();
    }
    // Fills the odd columns the first sweep left, running the other way. The parity test keeps the
    // index odd: width 100 gives 99, 97, down to 1, and width 101 starts at 101, just outside the
    // window.
    for (int i = 0; i < w.width / 2; i++) {
        w.vline(x_of(w.width % 2 ? w.width - 2 * i : w.width - 2 * i - 1));
        paced();
    }
}

void wipe_four_sweeps(const Wipe& w) {
    bool flip_x = random_bit();
    bool flip_y = random_bit();
    auto x_of = [&](int x) { return flip_x ? w.width - x : x; };
    auto y_of = [&](int y) { return flip_y ? w.height - y : y; };
    int every = w.granularity / 3;
    // Each round advances every sweep by two lines, even lines from one edge and odd lines from
    // the other. At 1920 by 1080 there are 750 rounds, but the rows are complete after 540; later
    // row indexes fall outside the window and the server clips them.
    int rounds = (w.width + w.height) / 4;
    for (int i = 0; i < rounds; i++) {
        w.hline(y_of(2 * i));
        w.sync();
        w.hline(y_of(w.height - 2 * i - (w.height % 2 ? 0 : 1)));
        w.sync();
        w.vline(x_of(2 * i));
        w.sync();
        w.vline(x_of(w.width - 2 * i - (w.width % 2 ? 0 : 1)));
        w.sync();
        if (every > 0 && i % every == 0) w.pause(every);
    }
}

// X measures arc angles in 64ths of a degree, so a full turn is 23040.
constexpr int kFullCircle = 360 * 64;

void fill_sector(const Wipe& w, int radius, int start, int extent) {
    XFillArc(w.display, w.window, w.gc, w.width / 2 - radius, w.height / 2 - radius,
             static_cast<unsigned>(2 * radius), static_cast<unsigned>(2 * radius), start, extent);
}

void wipe_clock(const Wipe& w) {
    // The larger side as radius puts the window corners inside the circle, since they lie at most
    // about 0.71 of that from the centre.
    int radius = std::max(w.width, w.height);
    int start = static_cast<int>(random_u32() % kFullCircle);
    int extent = random_bit() ? 360 : -360;
    for (int i = 0; i < 64; i++) {
        // 64 sectors of 360 units (5.625 degrees) make exactly one turn. The added multiple of the
        // circle keeps the left operand of % positive when the hand runs backwards.
        fill_sector(w, radius, (start + i * extent + kFullCircle * 64) % kFullCircle, extent);
        XFlush(w.display);
        w.pause(w.granularity);
    }
}

void wipe_triple_clock(const Wipe& w) {
    int radius = std::max(w.width, w.height);
    int a = static_cast<int>(random_u32() % 3840);
    // C++ remainders take the sign of the dividend, and a - k can go below zero, hence the second
    // modulo.
    auto wrap = [](int angle) { return ((angle % kFullCircle) + kFullCircle) % kFullCircle; };
    // Three hands start 120 degrees (7680 units) apart and each opens both ways in 1.5 degree
    // slices. After 40 steps each side has covered 60 degrees, so the six sides close the circle.
    for (int k = 0; k < 40 * 96; k += 96) {
        for (int s = 0; s < 3; s++) {
            fill_sector(w, radius, wrap(a + k + 7680 * s), 96);
            fill_sector(w, radius, wrap(a + 7680 * s - k), -96);
        }
        w.sync();
        w.pause(w.granularity);
    }
}

void wipe_corner_triangles(const Wipe& w) {
    int steps = 2 * w.width / w.granularity;
    if (steps <= 0) return; // too narrow for a single step; the final clear covers it
    bool mirror = random_bit();
    const int W = w.width, H = w.height;
    auto p = [&](int x, int y) { return XPoint{coord(mirror ? W - x : x), coord(y)}; };
    for (int i = 0; i <= steps; i++) {
        // The product is widened before dividing so it cannot overflow int. At i == steps, a and b
        // equal W and H exactly, so each triangle has grown to half the window.
        int a = static_cast<int>(static_cast<long long>(i) * W / steps);
        int b = static_cast<int>(static_cast<long long>(i) * H / steps);
        w.triangle(p(0, 0), p(W, 0), p(0, b));
        w.triangle(p(0, 0), p(0, H), p(a, H));
        w.triangle(p(W, H), p(0, H), p(W, H - b));
        w.triangle(p(W, H), p(W, 0), p(W - a, 0));
        XSync(w.display, True);
        w.pause(w.granularity);
    }
}

void wipe_dissolve(const Wipe& w) {
    constexpr int kSide = 31, kCells = kSide * kSide;
    // Rounded up, so a partial tile at the right or bottom edge is still covered.
    int cols = (w.width + kSide - 1) / kSide;
    int rows = (w.height + kSide - 1) / kSide;
    std::vector<int> order = shuffled(kCells);
    std::vector<std::pair<int, int>> offsets(static_cast<size_t>(cols) * rows);
    for (auto& [dx, dy] : offsets) {
        dx = static_cast<int>(random_u32() % kSide);
        dy = static_cast<int>(random_u32() % kSide);
    }
    std::vector<XPoint> points;
    points.reserve(offsets.size());
    for (int i = 0; i < kCells; i++) {
        int g = order[static_cast<size_t>(i)];
        int cx = g % kSide, cy = g / kSide;
        points.clear();
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < cols; c++) {
                auto [dx, dy] = offsets[static_cast<size_t>(r) * cols + c];
                // 31 is prime and the multiplier runs from 1 to 30, so multiplying modulo 31
                // permutes the positions and each tile gets every pixel exactly once over the 961
                // passes. Multipliers and random offsets differ between tiles to hide the grid.
                // For c = 1, cx = 20, dx = 5 the x is 31 + (2 * 20 + 5) % 31 = 45.
                points.push_back(XPoint{coord(kSide * c + ((c % 30 + 1) * cx + dx) % kSide),
                                        coord(kSide * r + ((r % 30 + 1) * cy + dy) % kSide)});
            }
        }
        if (!points.empty())
            XDrawPoints(w.display, w.window, w.gc, points.data(), static_cast<int>(points.size()),
                        CoordModeOrigin);
        if (i % kSide == 0) {
            w.sync();
            w.pause(w.granularity);
        }
    }
}

void wipe_random_squares(const Wipe& w) {
    int divisor = static_cast<int>(random_u32() % 32) + 16;
    int side = std::min(w.width, w.height) / divisor;
    if (side == 0) side = 1;
    // The extra column and row cover the remainder of the division. At 1920 by 1080 with divisor
    // 16, side is 67 and the grid is 29 by 17; overhanging squares are clipped.
    int cols = w.width / side + 1, rows = w.height / side + 1;
    std::vector<int> order = shuffled(cols * rows);
    for (int i = 0; i < cols * rows; i++) {
        int cell = order[static_cast<size_t>(i)];
        XFillRectangle(w.display, w.window, w.gc, (cell % cols) * side, (cell / cols) * side,
                       static_cast<unsigned>(side), static_cast<unsigned>(side));
        w.sync();
        if (i % w.granularity == 0) w.pause(w.granularity);
    }
}

void wipe_spiral(const Wipe& w) {
    int length = static_cast<int>(std::ceil(std::hypot(w.width, w.height)));
    int half = length / 2;
    // A tenth of the half diagonal, rounded up, so about ten turns reach the corners. At 1920 by
    // 1080, half is 1101 and step is 111, and the last turn starts at radius 1110.
    int step = (half + 9) / 10;
    if (step <= 0) return;
    int cx = w.width / 2, cy = w.height / 2;
    XPoint centre{coord(cx), coord(cy)};
    XPoint previous{coord(cx + step), coord(cy)};
    const double one_degree = M_PI / 180;
    for (int r = step; r < step + half; r += step) {
        for (int degree = 0; degree < 360; degree++) {
            double t = degree * one_degree;
            // The radius grows by one step during a turn, so each turn ends where the next begins
            // and the filled triangles leave no jump.
            double radius = std::trunc(r + t * step / (2 * M_PI));
            XPoint next{coord(cx + std::cos(t) * radius), coord(cy + std::sin(t) * radius)};
            w.triangle(centre, previous, next);
            previous = next;
        }
    }
}

void wipe_sliding_bands(const Wipe& w) {
    int band = std::max(w.height / (2 * w.granularity), 1);
    int step = std::max(w.width / 100, 1);
    const int W = w.width;
    for (int h = 0; h < W; h += step) {
        int index = 0;
        for (int y = 0; y < w.height; y += band, index++) {
            // Width of the picture still left in the band after this step. It can reach zero or
            // below on the last pass, so the copies are guarded and the fill position is clamped.
            int moving = W - h - step;
            if (index % 2 == 0) {
                // Even bands slide left and odd ones right. The copy must come before the fill,
                // which would otherwise blacken a strip not yet moved.
                if (moving > 0)
                    XCopyArea(w.display, w.window, w.window, w.gc, step, y,
                              static_cast<unsigned>(moving), static_cast<unsigned>(band), 0, y);
                XFillRectangle(w.display, w.window, w.gc, std::max(moving, 0), y,
                               static_cast<unsigned>(step), static_cast<unsigned>(band));
            } else {
                if (moving > 0)
                    XCopyArea(w.display, w.window, w.window, w.gc, h, y,
                              static_cast<unsigned>(moving), static_cast<unsigned>(band), h + step,
                              y);
                XFillRectangle(w.display, w.window, w.gc, h, y, static_cast<unsigned>(step),
                               static_cast<unsigned>(band));
            }
        }
        w.sync();
        w.pause(3);
    }
}

using WipeFunction = void (*)(const Wipe&);
// The position in this table is the eraseMode value, so reordering entries changes what existing
// settings select.
constexpr WipeFunction erase_modes[] = {
    wipe_shuffled_lines, wipe_blinds,       wipe_three_sweeps,     wipe_four_sweeps,
    wipe_clock,          wipe_triple_clock, wipe_corner_triangles, wipe_dissolve,
    wipe_random_squares, wipe_spiral,       wipe_sliding_bands};
constexpr int kModeCount = sizeof erase_modes / sizeof erase_modes[0];

// A missing or empty resource gives the fallback; anything else reads as an integer.
int integer_resource_or(const char* name, int fallback) {
    std::optional<std::string> text = res_string(name, "Integer");
    if (!text || text->find_first_not_of(" \t") == std::string::npos) return fallback;
    return res_integer(name, "Integer");
}

} // namespace

void erase_with_mode(Display* display, Window window, GC gc, int width, int height, int mode,
                     int delay) {
    // Any mode outside the table, including the default of -1, picks a wipe at random.
    if (mode < 0 || mode >= kModeCount) mode = static_cast<int>(random_u32() % kModeCount);
    Wipe wipe{display, window, gc, width, height, delay, 25};
    // An empty window skips the wipe, as several of them divide by or take a modulo of values
    // derived from the size.
    if (width > 0 && height > 0) erase_modes[mode](wipe);
    XClearWindow(display, window);
    XSync(display, False);
}

void erase_window_animated(Display* display, Window window) {
    int delay = integer_resource_or("eraseSpeed", 400);
    int mode = integer_resource_or("eraseMode", -1);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    XColor black{};
    black.flags = DoRed | DoGreen | DoBlue;
    bool allocated = XAllocColor(display, attributes.colormap, &black);
    // With a full colormap, the screen's own black is used; it was not allocated here, so it must
    // not be freed below.
    if (!allocated) black.pixel = BlackPixelOfScreen(attributes.screen);
    XGCValues values{};
    values.foreground = black.pixel;
    // Otherwise each XCopyArea in the sliding bands wipe would queue exposure or NoExpose events.
    values.graphics_exposures = False;
    GC gc = XCreateGC(display, window, GCForeground | GCGraphicsExposures, &values);
    erase_with_mode(display, window, gc, attributes.width, attributes.height, mode, delay);
    if (allocated) XFreeColors(display, attributes.colormap, &black.pixel, 1, 0);
    XFreeGC(display, gc);
}
