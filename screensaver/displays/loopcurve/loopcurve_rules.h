#pragma once
// Rolling-circle curves: the points of one trace and the random numbers of one layer.
#include <X11/Xlib.h>
#include <optional>

constexpr int kLoopcurveSteps = 36000;

// Point i of the curve of fixed radius R, rolling radius r (not 0) and pen distance d.
XPoint loopcurve_point(int i, int cx, int cy, int fixed_radius, int rolling_radius, int pen);

struct LoopLayer {
    int rolling_radius; // traced with -r and r
    int pen;
};

// One layer's radii for the fixed radius; nothing when they come out as a rolling radius of 0
// (windows under about 48 pixels), which no curve can be traced with: such a layer is skipped.
std::optional<LoopLayer> loopcurve_layer(int fixed_radius);
// Seconds between pictures; a negative setting would sleep for an age.
int loopcurve_delay(int setting);
