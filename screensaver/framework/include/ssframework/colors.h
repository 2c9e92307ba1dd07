#pragma once
// Colour arrays: HSV conversion, ramps and paths through HSV space, whole colormaps (smooth,
// uniform, random), allocation read-only or as writable cells with a retry ladder of ever
// smaller counts, and rotation of writable cells. Counts and the writable flag of the
// whole-colormap routines are in/out: the caller asks, the routine leaves what it made.
#include <X11/Xlib.h>

// hue in degrees (taken modulo 360), saturation and value 0..1 (clamped).
void hsv_to_rgb16(int hue, double saturation, double value, unsigned short& red,
                  unsigned short& green, unsigned short& blue);
void rgb16_to_hsv(unsigned short red, unsigned short green, unsigned short blue, int& hue,
                  double& saturation, double& value);

void release_colors(Display* display, Colormap colormap, XColor* colors, int ncolors);
// Writable cells in chunks that halve on failure; ncolors becomes the number got.
void alloc_writable_cells(Display* display, Colormap colormap, unsigned long* pixels, int& ncolors);
void report_color_shortfall(int wanted, int got, bool writable_wanted, bool writable_got);

void build_color_ramp(Display* display, Colormap colormap, int h1, double s1, double v1, int h2,
                      double s2, double v2, XColor* colors, int& ncolors, bool closed,
                      bool allocate, bool writable);
void build_color_path(Display* display, Colormap colormap, int npoints, const int* h,
                      const double* s, const double* v, XColor* colors, int& ncolors, bool allocate,
                      bool writable);
void build_color_loop(Display* display, Colormap colormap, int h0, double s0, double v0, int h1,
                      double s1, double v1, int h2, double s2, double v2, XColor* colors,
                      int& ncolors, bool allocate, bool writable);

void build_smooth_colormap(Display* display, Visual* visual, Colormap colormap, XColor* colors,
                           int& ncolors, bool allocate, bool& writable, bool verbose);
void build_uniform_colormap(Display* display, Visual* visual, Colormap colormap, XColor* colors,
                            int& ncolors, bool allocate, bool& writable, bool verbose);
void build_random_colormap(Display* display, Visual* visual, Colormap colormap, XColor* colors,
                           int& ncolors, bool bright, bool allocate, bool& writable, bool verbose);

// Rotates the colours of writable cells by `distance` entries; pixels stay in place.
void shift_color_cells(Display* display, Colormap colormap, XColor* colors, int ncolors,
                       int distance);
