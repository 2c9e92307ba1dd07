#pragma once
// Uniform cubic B-splines through control points, flattened into an X polygon.
#include <X11/Xlib.h>
#include <memory>
#include <vector>

struct Spline {
    unsigned n_controls = 0;       // fixed at creation
    std::vector<double> control_x; // written by the caller
    std::vector<double> control_y;
    unsigned n_points = 0;      // polygon points made so far
    std::vector<XPoint> points; // its size is the point capacity
};

std::unique_ptr<Spline> spline_create(unsigned n_controls);
void spline_destroy(std::unique_ptr<Spline> spline);
void spline_compute_open(Spline& spline);
void spline_compute_closed(Spline& spline);
// The closed polygon of the control points (first point repeated at the end).
void spline_polygon_only(Spline& spline);
void spline_append(Spline& spline, const Spline& other);
void spline_bounds(const Spline& spline, XRectangle& bounds);
