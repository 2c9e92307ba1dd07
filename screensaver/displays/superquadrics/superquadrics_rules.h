#pragma once
// The morphing superquadric: random shapes, the blend between two of them, the surface tables a
// frame is drawn from, and the random viewport.
#include <array>
#include <vector>

using Rgb = std::array<float, 3>;

struct ShapeNow {
    double x_exp = 1, y_exp = 1, family = 1;
    std::array<Rgb, 4> colors{};
    double x_tilt = 0, z_rot = 0;
    double spin = 0, spin_speed = 0;
};

struct ShapeKey {
    double x_exp = 1, y_exp = 1;
    std::array<Rgb, 4> colors{};
    int family = 1, x_tilt = 0, z_rot = 0;
};

struct SurfaceTables {
    int n = 5;
    // Index 1 to n; entry 0 unused.
    std::vector<double> cos_u, sin_u, cos_u_normal, sin_u_normal;
    std::vector<double> sin_v, radius_v, sin_v_normal, cos_v_normal;
    double s = 1;
};

struct Superquadric {
    ShapeNow now;
    ShapeKey before, next;
    int morph = 0, cycles = 1, half = 0;
    int viewport_counter = 0, viewport_period = 1;
    int resolution = 5;
    bool wireframe = false, mono = false;
    SurfaceTables tables;
};

int clamp_resolution(int count);
int clamp_cycles(int cycles);
double signed_power(double x, double p);
int rand_below(int k);
double rand_unit();

// The families' latitude factors (a, b, s).
void family_factors(double family, double& a, double& b, double& s);
void build_surface_tables(SurfaceTables& t, double family, double x_exp, double y_exp, int n);
// Which parts change: bit 0 exponents, bit 1 family, bit 2 colours, bit 3 tilt.
int randomize_shape(Superquadric& q, bool all);
void commit_shape(Superquadric& q);
void morph_step(Superquadric& q);
// Counts, cycles, the first two shapes and the morph counter.
void superquadric_start(Superquadric& q, int count, int cycles, bool wireframe, bool mono,
                        double spin_speed);

struct Viewport {
    int x, y, width, height;
    double aspect;
};
Viewport random_viewport(int width, int height);
