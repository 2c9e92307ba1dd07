#pragma once
// The tetrahedron fractal: its triangles at a depth, the depth's up-and-down cycle and the drift.
#include <functional>
#include <vector>

struct Vec3 {
    float x, y, z;
};
struct Triangle {
    Vec3 a, b, c;
};

constexpr int kMaxTetraDepth = 10;

// The faces of the fractal at `depth` (0 or less: the base tetrahedron's four faces), handed
// one by one to `emit`: the deepest level has four million of them.
void tetra_faces(int depth, const std::function<void(const Triangle&)>& emit);
void tetra_triangles(int depth, std::vector<Triangle>& out);
// (a - b) x (a - c) of the face (a, b, c).
Vec3 triangle_normal(const Triangle& t);
// The depth setting as used: a negative depth would recurse without end, a large one would
// never finish a frame.
int clamp_max_depth(int max_depth);

struct DepthCycle {
    int counter = 1; // signed: its absolute value is the depth drawn
    int frames = 0;  // frames since the last step
};
// Counts one frame; true when the depth stepped (the list must be rebuilt).
bool depth_cycle_frame(DepthCycle& cycle, int speed, int max_depth);

struct Drift {
    float x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0;
};
void drift_step(Drift& drift);
