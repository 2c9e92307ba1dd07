/*
 * Turns a window size into blot geometry, moves blots along a sine table and adds their delta maps
 * to a plane of palette indices. The geometry comes first, since maps, amplitudes and positions
 * are measured with it. An angle is an index into the sine table, so the degree count used to
 * reposition a blot must equal the size of the table used to advance it. plane_reset must run
 * before plane_add_blot, which only looks up the step table built there.
 */
#include "glowblots_rules.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>

#include "ssframework/random.h"

GlowGeometry glow_geometry(int width, int height) {
    GlowGeometry g;
    g.width = std::max(width, 1);
    g.height = std::max(height, 1);
    // Halving and doubling keeps the diameter even. A 1920 by 1080 window gives diameter 76,
    // radius 38, cx 922, ax_max 884 and ax_min 294.
    int diameter = std::min({g.width / 25, 255, g.height, g.width});
    g.radius = std::max(diameter / 2, 1);
    g.diameter = 2 * g.radius;
    g.speed_factor = g.radius / 5.0;
    g.cx = g.width / 2 - g.radius;
    g.cy = g.height / 2 - g.radius;
    g.ax_max = std::max(g.cx - g.radius, 0);
    g.ay_max = std::max(g.cy - g.radius, 0);
    g.ax_min = g.ax_max / 3;
    g.ay_min = g.ay_max / 3;
    return g;
}

int clamp_blot_count(int count) {
    return std::clamp(count, 1, 64);
}

int clamp_degrees(int degrees, int width) {
    // The cast wraps: 65536 becomes 0 and takes the default, while -1 becomes 65535 and ends at
    // 5400.
    int d = static_cast<int>(static_cast<unsigned short>(degrees));
    if (d == 0) d = width / 6 + 400;
    return std::clamp(d, 90, 5400);
}

std::vector<double> sine_table(int degrees) {
    std::vector<double> table(static_cast<size_t>(degrees));
    for (int i = 0; i < degrees; i++)
        table[static_cast<size_t>(i)] = sin(2 * M_PI * i / degrees);
    return table;
}

// Leaves the speeds alone; a new blot's zero speeds are lifted to 3 by the clamp in its first
// blot_advance.
void blot_reposition(Blot& blot, const GlowGeometry& g, int degrees) {
    blot.x_angle =
        static_cast<double>((random_u32() & 0x7fffffff) % static_cast<unsigned>(degrees));
    blot.y_angle =
        static_cast<double>((random_u32() & 0x7fffffff) % static_cast<unsigned>(degrees));
    blot.x_amplitude = static_cast<float>(g.ax_min + rnd(g.ax_max - g.ax_min));
    blot.y_amplitude = static_cast<float>(g.ay_min + rnd(g.ay_max - g.ay_min));
}

bool blot_make_delta_map(Blot& blot, const GlowGeometry& g, bool negative, int degrees) {
    const int r = g.radius, d = g.diameter;
    blot.map.reset(new (std::nothrow) signed char[static_cast<size_t>(d) * d]);
    if (blot.map) {
        for (int j = -r; j < r; j++)
            for (int i = -r; i < r; i++) {
                // The half-pixel offsets centre the cone between the four middle pixels. With
                // radius 38 these get 9 - 8 * 0.707 / 38 = 8.85, cut to 8; from 9/8 of the radius
                // outwards the value is 0.
                double value = 9 - 8 * sqrt((j + 0.5) * (j + 0.5) + (i + 0.5) * (i + 0.5)) / r;
                value = std::max(value, 0.0);
                if (negative) value = -value;
                blot.map[static_cast<size_t>(j + r) * d + (i + r)] =
                    static_cast<signed char>(value);
            }
    }
    blot_reposition(blot, g, degrees);
    return blot.map != nullptr;
}

void blot_advance(Blot& blot, const GlowGeometry& g, const std::vector<double>& sine, int& x,
                  int& y) {
    const double degrees = static_cast<double>(sine.size());
    blot.x_speed = std::clamp(blot.x_speed + (rnd(200) - 100) / 1000.0, 3.0, 4.0);
    blot.y_speed = std::clamp(blot.y_speed + (rnd(200) - 100) / 1000.0, 3.0, 4.0);
    blot.x_angle += blot.x_speed;
    // One subtraction is enough, because a step is at most 4 and clamp_degrees gives at least 90.
    if (blot.x_angle >= degrees) blot.x_angle -= degrees;
    blot.y_angle += blot.y_speed;
    if (blot.y_angle >= degrees) blot.y_angle -= degrees;
    blot.x_amplitude =
        std::clamp(static_cast<float>(blot.x_amplitude + (rnd(5) - 2) * 0.5 * g.speed_factor),
                   static_cast<float>(g.ax_min), static_cast<float>(g.ax_max));
    blot.y_amplitude =
        std::clamp(static_cast<float>(blot.y_amplitude + (rnd(5) - 2) * 0.5 * g.speed_factor),
                   static_cast<float>(g.ay_min), static_cast<float>(g.ay_max));
    size_t xi = std::min(static_cast<size_t>(blot.x_angle), sine.size() - 1);
    size_t yi = std::min(static_cast<size_t>(blot.y_angle), sine.size() - 1);
    x = static_cast<int>(sine[xi] * blot.x_amplitude + g.cx);
    y = static_cast<int>(sine[yi] * blot.y_amplitude + g.cy);
    // Matters in tiny windows: at width 1 the radius is 1 and cx is -1.
    x = std::clamp(x, 0, std::max(g.width - g.diameter, 0));
    y = std::clamp(y, 0, std::max(g.height - g.diameter, 0));
}

// Stopping at the ends means that opposite deltas need not cancel: index 0 moved by -3 and then by
// 3 ends at 3.
int glow_index_step(int index, int delta, int palette_size) {
    return std::clamp(index + delta, 0, std::max(palette_size - 1, 0));
}

void plane_reset(IndexPlane& plane, int width, int height,
                 const std::vector<unsigned long>& pixels) {
    plane.width = std::max(width, 0);
    plane.height = std::max(height, 0);
    plane.size = static_cast<int>(pixels.size());
    plane.first.assign(pixels.size(), 0);
    std::unordered_map<unsigned long, int> first_of;
    // emplace keeps an entry that is already there, so pixels {5, 0, 5} give first {0, 1, 0}, and
    // the whole plane then starts at index 1.
    for (size_t i = 0; i < pixels.size(); i++)
        plane.first[i] = first_of.emplace(pixels[i], static_cast<int>(i)).first->second;
    auto zero_entry = first_of.find(0);
    const int zero = zero_entry == first_of.end() ? plane.size : zero_entry->second;
    plane.index.assign(static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height), zero);
    constexpr int span = 2 * kMaxDelta + 1;
    plane.step.assign(static_cast<size_t>(plane.size + 1) * span, 0);
    // Row plane.size serves pixels outside the palette: with three entries, index 3 and delta -2
    // lead to entry 1. An empty palette skips the loop, and plane_add_blot then returns at once.
    for (int index = 0; index <= plane.size && plane.size > 0; index++)
        for (int delta = -kMaxDelta; delta <= kMaxDelta; delta++)
            plane.step[static_cast<size_t>(index * span + delta + kMaxDelta)] =
                plane.first[static_cast<size_t>(glow_index_step(index, delta, plane.size))];
}

void plane_add_blot(IndexPlane& plane, const signed char* map, int d, int x, int y) {
    if (plane.size == 0 || x < 0 || y < 0) return;
    // Clips at the right and bottom only, as negative corners were turned away above. A corner
    // beyond the picture makes w or h zero or less, so nothing is touched.
    const int w = std::min(d, plane.width - x), h = std::min(d, plane.height - y);
    for (int j = 0; j < h; j++) {
        int* row = plane.index.data() + static_cast<size_t>(y + j) * plane.width + x;
        const signed char* deltas = map + static_cast<size_t>(j) * d;
        for (int i = 0; i < w; i++)
            row[i] = plane.step[static_cast<size_t>(row[i] * (2 * kMaxDelta + 1) + deltas[i] +
                                                    kMaxDelta)];
    }
}
