/*
 * Computes the points of a rolling-circle curve and draws the random radius and pen distance of a
 * layer.
 */
#include "loopcurve_rules.h"

#include <algorithm>
#include <cmath>

#include "ssframework/random.h"

XPoint loopcurve_point(int i, int cx, int cy, int R, int r, int d) {
    const double rad = M_PI / 180;
    double theta = i * rad;
    // Integer division keeps phi in whole degrees: i 10, R 300, r 80 give 2999 / 80 = 37.
    double phi = static_cast<double>((static_cast<long>(i) * R - 1) / r) * rad;
    return XPoint{static_cast<short>(cx + (R - r) * cos(theta) + d * cos(phi)),
                  static_cast<short>(cy + (R - r) * sin(theta) + d * sin(phi))};
}

std::optional<LoopLayer> loopcurve_layer(int fixed_radius) {
    int sign = (random_u32() & 1) ? -1 : 1;
    double q = random_u32() / 1431655765.0;
    // q runs from 0 to 3, so radius 300 gives 80 to 305, or -295 to -70.
    int r = static_cast<int>(fixed_radius / ((q + 1) * sign) + 5);
    int d = static_cast<int>(random_u32() % 200 + 100);
    if (r == 0) return std::nullopt;
    return LoopLayer{r, d};
}

int loopcurve_delay(int setting) {
    return std::max(setting, 0);
}
