/*
 * Builds superquadric surfaces and morphs one shape into the next over a run of frames.
 * superquadric_start must run first; after that each morph_step turns the shape and either counts
 * a rest or blends before and next into now, rebuilding the tables. The sign of morph tells the
 * phases apart: up to 0 it counts up through the rest, above 0 it counts down through the blend.
 * commit_shape ends a blend, and randomize_shape draws a new target once the rest is over.
 */
#include "superquadrics_rules.h"

#include <algorithm>
#include <cmath>

#include "ssframework/random.h"

int clamp_resolution(int count) {
    return std::clamp(count, 5, 50);
}
int clamp_cycles(int cycles) {
    return std::max(cycles, 1);
}

// Raises the magnitude and puts the sign back, as pow gives NaN for a negative base with a
// fractional exponent. The normals use 2 - ex, which falls to -1.2 at the largest random exponent,
// and the cap keeps near-zero sines from blowing up there.
double signed_power(double x, double p) {
    if (fabs(x) < 1e-20) return 0;
    double v = std::min(pow(fabs(x), p), 10000.0);
    return x < 0 ? -v : v;
}

int rand_below(int k) {
    return static_cast<int>(static_cast<double>(random_u32() & 0x7fffffff) * k / 2147483648.0);
}
double rand_unit() {
    return static_cast<double>(random_u32() & 0x7fffffff) / 2147483648.0;
}

// The branches meet at family 2, with a = 1, b = 1.5 and s = -1, so a morph across it doesn't
// jump. At family 3, a = 2 takes v full circle, which gives the tables a second seam to close.
void family_factors(double m, double& a, double& b, double& s) {
    if (m < 1.000001) {
        a = 1, b = 0, s = 1;
    } else if (m < 2.000001) {
        a = 1, b = 1.5 * (m - 1), s = 1 - 2 * (m - 1);
    } else {
        a = m - 1, b = 0.5 * (m - 2) + 1.5, s = -1;
    }
}

void build_surface_tables(SurfaceTables& t, double m, double ex, double ey, int n) {
    double a, b, s;
    family_factors(m, a, b, s);
    t.n = n;
    t.s = s;
    for (auto* v : {&t.cos_u, &t.sin_u, &t.cos_u_normal, &t.sin_u_normal, &t.sin_v, &t.radius_v,
                    &t.sin_v_normal, &t.cos_v_normal})
        v->assign(static_cast<size_t>(n) + 1, 0.0);
    for (int i = 1; i <= n; i++) {
        double u = M_PI + 2 * M_PI * (1 - i) / (n - 1);
        double v = a * M_PI / 2 + a * M_PI * (1 - i) / (n - 1);
        size_t k = static_cast<size_t>(i);
        t.sin_u[k] = signed_power(sin(u), ex);
        t.cos_u[k] = signed_power(cos(u), ex);
        t.sin_u_normal[k] = signed_power(sin(u), 2 - ex);
        t.cos_u_normal[k] = signed_power(cos(u), 2 - ex);
        t.sin_v[k] = signed_power(sin(v), ey);
        t.radius_v[k] = s * signed_power(cos(v), ey) + b;
        t.sin_v_normal[k] = s * signed_power(sin(v), 2 - ey);
        t.cos_v_normal[k] = signed_power(cos(v), 2 - ey);
    }
    const size_t last = static_cast<size_t>(n);
    // Closes the seam: sin(pi) and sin(-pi) come out near 1.2e-16 with opposite signs, and an
    // exponent of 0.1 turns that into about 0.026 and -0.026, a visible gap.
    for (auto* v : {&t.cos_u, &t.sin_u, &t.cos_u_normal, &t.sin_u_normal})
        (*v)[last] = (*v)[1];
    if (m >= 2.999999)
        for (auto* v : {&t.sin_v, &t.radius_v, &t.sin_v_normal, &t.cos_v_normal})
            (*v)[last] = (*v)[1];
}

namespace {

double random_exponent() {
    // Gives 0.1 to 2.6 in steps of 0.01; values above 2 are then stretched, so 2.6 becomes 3.2.
    double e = static_cast<int>(rand_unit() * 250 + 0.5) / 100.0 + 0.1;
    return e > 2 ? 2 * e - 2 : e;
}

void random_colours(Superquadric& q, ShapeKey& key) {
    Rgb main{}, alternate{};
    if (!q.mono) {
        for (size_t c = 0; c < 3; c++) {
            main[c] = static_cast<float>((rand_below(200) + 40) / 255.0);
            alternate[c] = (rand_below(4) != 0 && (main[c] < 0.31f || main[c] > 0.69f))
                               ? 1 - main[c]
                               : main[c];
        }
    } else if (!q.wireframe) {
        float grey = static_cast<float>((rand_below(100) + 140) / 255.0);
        float other = grey > 0.69f ? 1 - grey : grey;
        main = {grey, grey, grey};
        alternate = {other, other, other};
    } else {
        main = alternate = {1, 1, 1};
    }
    static constexpr int patterns[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 0}};
    const int row = rand_below(4);
    for (size_t k = 0; k < 4; k++)
        key.colors[k] = patterns[row][k] ? main : alternate;
}

void rebuild(Superquadric& q) {
    build_surface_tables(q.tables, q.now.family, q.now.x_exp, q.now.y_exp, q.resolution);
}

// k counts down from c to 0: with c = 40, k = 30 gives 0.75 of before and 0.25 of next.
template <typename T> double blend(double k, double c, T before, T next) {
    return (k / c) * before + ((c - k) / c) * next;
}

} // namespace

int randomize_shape(Superquadric& q, bool all) {
    int parts;
    if (all || q.cycles < 2) {
        parts = 15;
    } else {
        // Bit 1 stands for the exponents, 2 for the family, 4 for the colours and 8 for the tilt.
        // A value of 1 to 3 means exponents or family are always redrawn; parts left out keep the
        // last shape's values in next and stay still through the morph.
        parts = rand_below(3) + 1;
        if (rand_below(2) != 0 || (parts & 1)) parts |= 4;
        if (rand_below(2) != 0) parts |= 8;
    }
    ShapeKey& n = q.next;
    if (parts & 1) {
        n.x_exp = random_exponent();
        n.y_exp = random_exponent();
    }
    if (parts & 2) {
        do {
            n.family = rand_below(3) + 1;
        } while (!all && n.family == q.before.family);
    }
    if (parts & 4) random_colours(q, n);
    if (parts & 8) {
        n.x_tilt = rand_below(360) - 180;
        n.z_rot = rand_below(160) - 80;
    }
    return parts;
}

void commit_shape(Superquadric& q) {
    q.before = q.next;
    q.now.x_exp = q.next.x_exp;
    q.now.y_exp = q.next.y_exp;
    q.now.family = q.next.family;
    q.now.colors = q.next.colors;
    q.now.x_tilt = q.next.x_tilt;
    q.now.z_rot = q.next.z_rot;
    q.morph = -q.half;
    rebuild(q);
}

void morph_step(Superquadric& q) {
    q.now.spin -= q.now.spin_speed;
    q.now.spin = fmod(q.now.spin, 360.0);
    if (q.now.spin < 0) q.now.spin += 360;
    q.viewport_counter--;
    // With cycles at 40, commit_shape leaves morph at -20: 20 calls rest and 40 blend, so a new
    // shape is reached every 60 calls.
    if (q.morph <= 0) {
        if (++q.morph == 0) {
            randomize_shape(q, false);
            q.morph = q.cycles;
        }
        return;
    }
    const int k = --q.morph;
    if (k != 0) {
        const double c = q.cycles;
        q.now.x_exp = blend(k, c, q.before.x_exp, q.next.x_exp);
        q.now.y_exp = blend(k, c, q.before.y_exp, q.next.y_exp);
        q.now.family = blend(k, c, q.before.family, q.next.family);
        q.now.x_tilt = blend(k, c, q.before.x_tilt, q.next.x_tilt);
        q.now.z_rot = blend(k, c, q.before.z_rot, q.next.z_rot);
        for (size_t s = 0; s < 4; s++)
            for (size_t ch = 0; ch < 3; ch++)
                q.now.colors[s][ch] =
                    static_cast<float>(blend(k, c, q.before.colors[s][ch], q.next.colors[s][ch]));
        rebuild(q);
        return;
    }
    commit_shape(q);
    // With cycles at 1 the rest has no length, so the next target has to be drawn at once.
    if (q.morph == 0) {
        randomize_shape(q, false);
        q.morph = q.cycles;
    }
}

// The settings come first because the calls below read them. One shape is committed as the start
// and a second drawn as the target; setting morph last overrides the rest that commit_shape began,
// so the first morph starts at once.
void superquadric_start(Superquadric& q, int count, int cycles, bool wireframe, bool mono,
                        double spin_speed) {
    q.resolution = clamp_resolution(count);
    q.cycles = clamp_cycles(cycles);
    q.half = q.cycles / 2;
    q.viewport_period = q.cycles < 2 ? 1 : 8 * q.cycles;
    q.viewport_counter = q.viewport_period;
    q.wireframe = wireframe;
    q.mono = mono;
    q.now.x_tilt = 35;
    q.now.spin_speed = spin_speed;
    randomize_shape(q, true);
    commit_shape(q);
    randomize_shape(q, true);
    q.morph = q.cycles;
}

Viewport random_viewport(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    int side = std::min(width, height);
    // Up to 200 pixels the whole window is used; a window of 800 by 600 gives a square of 200 to
    // 599 placed at random.
    if (side > 200) side = 200 + rand_below(side - 200);
    Viewport v{0, 0, width, height, static_cast<double>(width) / side};
    if (side < width && side < height) {
        v.y = rand_below(height - side);
        v.x = rand_below(width - side);
        v.width = v.height = side;
    }
    return v;
}
