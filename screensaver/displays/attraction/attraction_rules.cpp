/*
 * Computes modes, speeds, positions and colour indexes without touching the window or keeping
 * state between calls. Within a frame, ball_acceleration has to run for every ball before
 * move_ball changes any position. The glow index is taken after the move, so it sees the
 * acceleration that move_ball left in the ball. Orbit and frame code share one force rule, mass
 * over squared distance with the sign flipped inside the threshold, and must change together.
 */
#include "attraction_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ssframework/random.h"

std::optional<AttractionMode> parse_attraction_mode(const char* name) {
    if (!name || !strcmp(name, "balls")) return AttractionMode::Balls;
    if (!strcmp(name, "lines")) return AttractionMode::Lines;
    if (!strcmp(name, "polygons")) return AttractionMode::Polygons;
    if (!strcmp(name, "splines")) return AttractionMode::Splines;
    if (!strcmp(name, "filled-splines")) return AttractionMode::FilledSplines;
    if (!strcmp(name, "tails")) return AttractionMode::Tails;
    return std::nullopt;
}

AttractionMode effective_mode(AttractionMode mode, int nballs) {
    if (mode == AttractionMode::Polygons && nballs <= 2) return AttractionMode::Lines;
    return mode;
}

bool is_trail_mode(AttractionMode mode) {
    return mode != AttractionMode::Balls;
}

int start_radius(int radius_setting, int width, int height) {
    int half = std::min(width / 2, height / 2);
    int radius = radius_setting;
    // In an 800 by 600 window half is 300, so a setting of 0 becomes 250.
    if (radius < 1 || radius > half) radius = half - 50;
    return std::max(radius, 1);
}

std::optional<double> orbit_speed(const std::vector<double>& masses, double radius, int threshold,
                                  double vmult) {
    const size_t n = masses.size();
    double energy = 0;
    for (size_t i = 1; i < n; i++) {
        double a = 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        // g is how far ball i lies from ball 0 in the direction of the centre, so g / d keeps the
        // inward part of its pull.
        double g = radius - radius * cos(a);
        double d2 = (radius * sin(a)) * (radius * sin(a)) + g * g;
        double d = sqrt(d2);
        if (d2 <= 0) continue;
        double term = (g / d) * (masses[i] / d2);
        energy += d < threshold ? -term : term;
    }
    if (energy < 0) return std::nullopt;
    if (vmult == 0) vmult = 1;
    // A circular path needs an inward acceleration of speed squared over radius. Two balls of mass
    // 1000 at radius 100 with threshold 100 give 0.025, hence about 1.58 for a vmult of 1.
    double speed = vmult * sqrt(energy * radius);
    if (!std::isfinite(speed)) return std::nullopt;
    return speed;
}

namespace {

void pull(double& ax, double& ay, double dx, double dy, double mass, int threshold) {
    double d2 = dx * dx + dy * dy;
    double d = sqrt(d2);
    // Nearer than this, dividing by the distance would give huge or undefined forces, so a random
    // -5 to 5 is added per axis instead.
    if (d > 0.1) {
        double f = mass / d2;
        if (d < threshold) f = -f;
        f /= d;
        ax += dx * f;
        ay += dy * f;
    } else {
        // Two bodies on top of each other have no direction between them: jolt them apart.
        ax += random_u32() / 429496729.5 - 5;
        ay += random_u32() / 429496729.5 - 5;
    }
}

} // namespace

void ball_acceleration(std::vector<Ball>& balls, size_t i, int threshold,
                       const ExtraBody* pointer) {
    Ball& b = balls[i];
    b.ax = b.ay = 0;
    for (size_t j = 0; j < balls.size(); j++) {
        if (j == i) continue;
        pull(b.ax, b.ay, balls[j].x - b.x, balls[j].y - b.y, balls[j].mass, threshold);
    }
    if (pointer) pull(b.ax, b.ay, pointer->x - b.x, pointer->y - b.y, pointer->mass, threshold);
}

void move_ball(Ball& b, double viscosity, int width, int height) {
    b.vx += b.ax;
    b.vy += b.ay;
    if (b.vx > 10) {
        b.vx *= 0.9;
        b.ax = 0;
    } else if (viscosity != 1) {
        b.vx *= viscosity;
    }
    if (b.vy > 10) {
        b.vy *= 0.9;
        b.ay = 0;
    } else if (viscosity != 1) {
        b.vy *= viscosity;
    }
    b.x += b.vx;
    b.y += b.vy;
    // The far edges are checked before the near ones, so in a window smaller than the ball it ends
    // up at 0. Turning just the outward speeds keeps a returning ball from being sent back into
    // the edge.
    if (b.x >= width - b.size) {
        b.x = width - b.size - 1;
        if (b.vx > 0) b.vx = -b.vx;
    }
    if (b.y >= height - b.size) {
        b.y = height - b.size - 1;
        if (b.vy > 0) b.vy = -b.vy;
    }
    if (b.x <= 0) {
        b.x = 0;
        if (b.vx < 0) b.vx = -b.vx;
    }
    if (b.y <= 0) {
        b.y = 0;
        if (b.vy < 0) b.vy = -b.vy;
    }
}

int glow_color_index(const Ball& b, int ncolors) {
    double pull = std::min(fabs(b.ax) + fabs(b.ay), 0.5);
    // A pull of 0.25 with 200 colours gives 100; no pull gives 200, which the clamp lowers to 199.
    int index = static_cast<int>(ncolors * (1 - pull / 0.5));
    return std::clamp(index, 0, ncolors - 1);
}
