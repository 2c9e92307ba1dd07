/*
 * Turns control points into a list of X points that trace a smooth curve or a closed polygon. The
 * compute functions walk the controls in overlapping groups of four; each group becomes a Bezier
 * curve that is halved until nearly straight, and the line ends are appended to the points vector.
 * That vector's size is only room: n_points tells how many entries are valid, and both compute
 * functions reset it first.
 */
#include "ssframework/spline.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

struct Point {
    double x, y;
    bool operator==(const Point&) const = default;
};

[[noreturn]] void spline_no_memory() {
    fputs("No more memory\n", stderr);
    exit(1);
}

// Grows the capacity to at least `need` points, doubling as it goes; a spline made for no control
// points starts at capacity 0, which doubling alone would never leave.
void spline_grow_points(Spline& s, size_t need) {
    size_t capacity = s.points.size();
    if (capacity >= need) return;
    while (capacity < need)
        capacity = capacity ? capacity * 2 : 1;
    try {
        s.points.resize(capacity);
    } catch (const std::bad_alloc&) {
        spline_no_memory();
    }
}

// X points are 16-bit; a coordinate beyond that range is pinned rather than wrapped.
short to_coordinate(double v) {
    // The cast truncates toward zero: 40000 becomes 32767 and -2.7 becomes -2.
    return static_cast<short>(std::clamp(v, -32768.0, 32767.0));
}

void append_point(Spline& s, Point p) {
    spline_grow_points(s, s.n_points + 1);
    s.points[s.n_points].x = to_coordinate(p.x);
    s.points[s.n_points].y = to_coordinate(p.y);
    s.n_points++;
}

void spline_add_line(Spline& s, Point a, Point b) {
    // Pieces join end to end, so a start point is stored only for the very first line.
    if (s.n_points == 0) append_point(s, a);
    append_point(s, b);
}

Point midpoint_of(Point a, Point b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}
Point third_point_near(Point a, Point b) {
    return {(2 * a.x + b.x) / 3, (2 * a.y + b.y) / 3};
}

// The value named area is twice the triangle's area, that is, the chord length times the distance
// of p2 from the chord. The test passes when p2 lies within one pixel of the line p0-p3, and also
// when p0 and p3 coincide.
bool segment_is_flat(Point p0, Point p2, Point p3) {
    double area = p0.x * p2.y - p2.x * p0.y + p2.x * p3.y - p3.x * p2.y + p3.x * p0.y - p0.x * p3.y;
    double dx = p3.x - p0.x, dy = p3.y - p0.y;
    return area * area <= dx * dx + dy * dy;
}

// Halves the Bezier curve by repeated midpoints and handles the first half first, so points come
// out in curve order. A half whose control points equal those of the whole curve is dropped;
// rounding allows no further progress there and the recursion would not end.
void spline_subdivide(Spline& s, Point p0, Point p1, Point p2, Point p3) {
    Point m01 = midpoint_of(p0, p1), m12 = midpoint_of(p1, p2), m23 = midpoint_of(p2, p3);
    Point l2 = midpoint_of(m01, m12), r1 = midpoint_of(m12, m23), m = midpoint_of(l2, r1);
    if (segment_is_flat(p0, l2, m))
        spline_add_line(s, p0, m);
    else if (!(m01 == p1 && l2 == p2 && m == p3))
        spline_subdivide(s, p0, m01, l2, m);
    if (segment_is_flat(m, m23, p3))
        spline_add_line(s, m, p3);
    else if (!(m == p0 && r1 == p1 && m23 == p2))
        spline_subdivide(s, m, r1, m23, p3);
}

// Converts one uniform cubic B-spline piece to Bezier points. For coordinates 0, 6, 12, 18, a is
// 8, b 10, c 4 and d 14, so the curve runs from 6 to 12.
void spline_emit_piece(Spline& s, Point p0, Point p1, Point p2, Point p3) {
    Point a = third_point_near(p1, p2), b = third_point_near(p2, p1);
    Point c = third_point_near(p1, p0), d = third_point_near(p2, p3);
    spline_subdivide(s, midpoint_of(c, a), a, b, midpoint_of(d, b));
}

Point control(const Spline& s, unsigned i) {
    return {s.control_x[i], s.control_y[i]};
}

} // namespace

std::unique_ptr<Spline> spline_create(unsigned n_controls) {
    std::unique_ptr<Spline> s(new (std::nothrow) Spline);
    if (!s) spline_no_memory();
    try {
        s->n_controls = n_controls;
        s->control_x.assign(n_controls, 0.0);
        s->control_y.assign(n_controls, 0.0);
        s->points.resize(n_controls);
    } catch (const std::bad_alloc&) {
        spline_no_memory();
    }
    return s;
}

void spline_destroy(std::unique_ptr<Spline> spline) {
    spline.reset();
}

// Repeating the end controls makes the curve start at the first control and end at the last. With
// 5 controls the loop runs for i = 1 and 2, and the two closing pieces use i = 3. Fewer than 3
// controls give no points.
void spline_compute_open(Spline& s) {
    s.n_points = 0;
    const unsigned n = s.n_controls;
    if (n < 3) return;
    auto P = [&](unsigned i) { return control(s, i); };
    spline_emit_piece(s, P(0), P(0), P(0), P(1));
    spline_emit_piece(s, P(0), P(0), P(1), P(2));
    unsigned i = 1;
    for (; i < n - 2; i++)
        spline_emit_piece(s, P(i - 1), P(i), P(i + 1), P(i + 2));
    spline_emit_piece(s, P(i - 1), P(i), P(i + 1), P(i + 1));
    spline_emit_piece(s, P(i), P(i + 1), P(i + 1), P(i + 1));
}

// Makes one piece per control with indices wrapping round, so the last piece ends where the first
// began.
void spline_compute_closed(Spline& s) {
    s.n_points = 0;
    const unsigned n = s.n_controls;
    if (n < 3) return;
    auto P = [&](unsigned i) { return control(s, i); };
    spline_emit_piece(s, P(n - 1), P(0), P(1), P(2));
    unsigned i = 1;
    for (; i < n - 2; i++)
        spline_emit_piece(s, P(i - 1), P(i), P(i + 1), P(i + 2));
    spline_emit_piece(s, P(i - 1), P(i), P(i + 1), P(0));
    spline_emit_piece(s, P(i), P(i + 1), P(0), P(1));
}

void spline_polygon_only(Spline& s) {
    spline_grow_points(s, s.n_controls + 1);
    s.n_points = 0;
    for (unsigned i = 0; i < s.n_controls; i++)
        append_point(s, control(s, i));
    if (s.n_controls > 0) append_point(s, control(s, 0));
}

void spline_append(Spline& s, const Spline& other) {
    spline_grow_points(s, static_cast<size_t>(s.n_points) + other.n_points);
    // The iterators are taken after growing, because a resize may move the storage.
    std::copy(other.points.begin(), other.points.begin() + other.n_points,
              s.points.begin() + s.n_points);
    s.n_points += other.n_points;
}

void spline_bounds(const Spline& s, XRectangle& bounds) {
    bounds = XRectangle{};
    if (s.n_points == 0) return;
    short min_x = s.points[0].x, max_x = min_x, min_y = s.points[0].y, max_y = min_y;
    for (unsigned i = 1; i < s.n_points; i++) {
        min_x = std::min(min_x, s.points[i].x);
        max_x = std::max(max_x, s.points[i].x);
        min_y = std::min(min_y, s.points[i].y);
        max_y = std::max(max_y, s.points[i].y);
    }
    bounds.x = min_x;
    bounds.y = min_y;
    // A single point gives width 0, and the widest span, 65535, still fits an unsigned short.
    bounds.width = static_cast<unsigned short>(max_x - min_x);
    bounds.height = static_cast<unsigned short>(max_y - min_y);
}
