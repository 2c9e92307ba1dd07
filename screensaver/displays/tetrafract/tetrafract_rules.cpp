/*
 * Builds a fractal tetrahedron by splitting it into four half-size copies at its corners, and
 * passes the faces of the smallest ones to a callback. The frame rules beside it advance a depth
 * counter and a drifting position, whose state the caller keeps, by one frame a call.
 */
#include "tetrafract_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

Vec3 mid(Vec3 a, Vec3 b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

void level(Vec3 a, Vec3 b, Vec3 c, Vec3 d, int depth,
           const std::function<void(const Triangle&)>& out) {
    if (depth <= 0) {
        // The corner order turns the four faces the same way, which culling relies on. The
        // recursive calls keep a, b, c and d in their places to preserve it.
        out({a, b, c});
        out({a, d, b});
        out({a, c, d});
        out({b, d, c});
        return;
    }
    Vec3 ab = mid(a, b), ac = mid(a, c), ad = mid(a, d), bc = mid(b, c), bd = mid(b, d),
         cd = mid(c, d);
    level(a, ab, ac, ad, depth - 1, out);
    level(ab, b, bc, bd, depth - 1, out);
    level(ac, bc, c, cd, depth - 1, out);
    level(ad, bd, cd, d, depth - 1, out);
}

} // namespace

void tetra_faces(int depth, const std::function<void(const Triangle&)>& emit) {
    const float s6 = static_cast<float>(sqrt(6.0)), s3 = static_cast<float>(sqrt(3.0));
    Vec3 a{0.5f, -s6 / 9, -s3 / 6}, b{-0.5f, -s6 / 9, -s3 / 6}, c{0, 2 * s6 / 9, -s3 / 6},
        d{0, 0, s3 / 3};
    level(a, b, c, d, std::min(depth, kMaxTetraDepth), emit);
}

void tetra_triangles(int depth, std::vector<Triangle>& out) {
    out.clear();
    tetra_faces(depth, [&](const Triangle& t) { out.push_back(t); });
}

Vec3 triangle_normal(const Triangle& t) {
    Vec3 u{t.a.x - t.c.x, t.a.y - t.c.y, t.a.z - t.c.z};
    Vec3 v{t.a.x - t.b.x, t.a.y - t.b.y, t.a.z - t.b.z};
    // -(u x v) = v x u
    return {-(u.y * v.z - u.z * v.y), -(u.z * v.x - u.x * v.z), -(u.x * v.y - u.y * v.x)};
}

int clamp_max_depth(int max_depth) {
    return std::clamp(max_depth, 0, kMaxTetraDepth);
}

bool depth_cycle_frame(DepthCycle& cycle, int speed, int max_depth) {
    if (cycle.frames++ < speed) return false;
    cycle.frames = 0;
    // At a maximum of 5 the counter goes from 5 to -5 and on to -4, so its absolute value falls to
    // 0 and climbs again.
    if (cycle.counter >= max_depth) cycle.counter = -max_depth;
    cycle.counter++;
    return true;
}

void drift_step(Drift& d) {
    if (std::fabs(d.x) > 8) d.vx = -d.vx;
    if (std::fabs(d.y) > 6) d.vy = -d.vy;
    if (std::fabs(d.z) > 15) d.vz = -d.vz;
    d.x += d.vx;
    d.y += d.vy;
    d.z += d.vz;
}
