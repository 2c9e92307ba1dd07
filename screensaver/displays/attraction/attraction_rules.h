#pragma once
// Ball physics of the attraction display: pull and push between balls, speed limits, bounces,
// and the start-up numbers that depend on the window size.
#include <optional>
#include <string_view>
#include <vector>

enum class AttractionMode : int { Balls = 0, Lines, Polygons, Splines, FilledSplines, Tails };

struct Ball {
    double x = 0, y = 0, vx = 0, vy = 0, ax = 0, ay = 0, mass = 0;
    int size = 0;
    int color = -1; // -1: no colour of its own
};

// A missing name is balls; an unknown one gives nothing.
std::optional<AttractionMode> parse_attraction_mode(const char* name);
// Polygons need three corners; with fewer balls they are drawn as lines.
AttractionMode effective_mode(AttractionMode mode, int nballs);
bool is_trail_mode(AttractionMode mode);

// The start circle's radius. Windows smaller than about 100 pixels would give a radius of zero or
// less, and an orbit around it no finite speed, so the radius never drops below 1.
int start_radius(int radius_setting, int width, int height);

// The speed of a circular orbit of `masses` balls on the circle of `radius`; nothing when the
// push inside the threshold outweighs the pull (no orbit can balance).
std::optional<double> orbit_speed(const std::vector<double>& masses, double radius, int threshold,
                                  double vmult);

// A body that is not a ball (the pointer).
struct ExtraBody {
    double x, y, mass;
};

// Acceleration of ball i from every other ball and the optional extra body.
void ball_acceleration(std::vector<Ball>& balls, size_t i, int threshold, const ExtraBody* pointer);
// Speeds, the speed limit, viscosity, the move and the bounce off the window's edges.
void move_ball(Ball& ball, double viscosity, int width, int height);
// The colour index of a glowing ball: bright when still, dark when pulled hard.
int glow_color_index(const Ball& ball, int ncolors);
