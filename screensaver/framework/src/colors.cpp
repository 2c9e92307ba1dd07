/*
 * Computes colour arrays from points in HSV space or at random and, on request, gets colormap
 * cells for them. The public functions that allocate or store wrap the display and colormap in an
 * XColorCells for the code in colors_impl, which touches cells only through ColorCells. A smooth
 * map picks random points for build_color_path, which leaves paths of two points to
 * build_color_ramp; both start again with a smaller count when allocation fails. Random maps
 * instead keep whatever part they got.
 */
#include "ssframework/colors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "colors_internal.h"
#include "ssframework/display.h"
#include "ssframework/random.h"

namespace {

constexpr char kRgbFlags = DoRed | DoGreen | DoBlue;

// The flags tell XStoreColors which channels to write; with none set a writable cell would keep
// its old colour.
void set_hsv(XColor& color, int hue, double saturation, double value) {
    hsv_to_rgb16(hue, saturation, value, color.red, color.green, color.blue);
    color.flags = kRgbFlags;
}

bool is_writable_class(Visual* visual) {
    return visual && (visual->c_class == GrayScale || visual->c_class == PseudoColor);
}

// Writable: all cells at once, or nothing. Read-only: one by one, and on the first failure the
// ones already got are given back.
bool allocate_all(ColorCells& cells, XColor* colors, int n, bool writable) {
    if (n <= 0) return true;
    if (writable) {
        std::vector<unsigned long> pixels(static_cast<size_t>(n));
        if (!cells.alloc_cells(pixels.data(), n)) return false;
        for (int i = 0; i < n; i++) {
            colors[i].pixel = pixels[static_cast<size_t>(i)];
            colors[i].flags = kRgbFlags;
        }
        cells.store_colors(colors, n);
        return true;
    }
    for (int i = 0; i < n; i++) {
        if (!cells.alloc_color(colors[i])) {
            // If the fourth colour fails, the pixels of the first three are freed, so a retry with
            // fewer colours does not compete with its own leftovers.
            std::vector<unsigned long> got(static_cast<size_t>(i));
            for (int k = 0; k < i; k++)
                got[static_cast<size_t>(k)] = colors[k].pixel;
            if (i > 0) cells.free_pixels(got.data(), i);
            return false;
        }
    }
    return true;
}

// Distance in turns the shorter way round, 0 to 0.5 for hues of 0 to 359: 350 and 10 differ by 340
// / 360 = 0.94, folded to 0.06.
double folded_hue_distance(int h1, int h2) {
    double d = std::fabs(static_cast<double>(h1 - h2)) / 360.0;
    return d > 0.5 ? 1.0 - d : d;
}

} // namespace

void hsv_to_rgb16(int hue, double saturation, double value, unsigned short& red,
                  unsigned short& green, unsigned short& blue) {
    double s = std::clamp(saturation, 0.0, 1.0);
    double v = std::clamp(value, 0.0, 1.0);
    // The remainder keeps its sign in C++, so -30 stays -30 here and becomes 330 on the next line.
    int h = hue % 360;
    if (h < 0) h += 360;
    double H = h / 60.0;
    int i = static_cast<int>(H);
    double f = H - i;
    // Within a sixth of the circle one channel stays at v, one at the low p, and one falls (q) or
    // rises (t) with f. Hue 90 at full saturation and value has i = 1 and f = 0.5, so red is 0.5,
    // green 1 and blue 0, stored as 32767, 65535 and 0.
    double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (i) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
    red = static_cast<unsigned short>(r * 65535);
    green = static_cast<unsigned short>(g * 65535);
    blue = static_cast<unsigned short>(b * 65535);
}

void rgb16_to_hsv(unsigned short red, unsigned short green, unsigned short blue, int& hue,
                  double& saturation, double& value) {
    double r = red / 65535.0, g = green / 65535.0, b = blue / 65535.0;
    // Red wins a tie with green, and blue must be strictly larger to take over, so exactly one
    // channel decides the formula below. For yellow, with red and green equal, raw is 1 and the
    // hue 60.
    double max = r >= g ? r : g;
    double min = r >= g ? g : r;
    bool red_max = r >= g;
    bool green_max = !red_max;
    bool blue_max = false;
    if (b > max) {
        max = b;
        blue_max = true;
        red_max = green_max = false;
    }
    if (b < min) min = b;
    double delta = max - min;
    value = max;
    // Greys have no hue, and leaving here keeps the later divisions by delta and, for black, by
    // max away from zero.
    if (delta == 0) {
        hue = 0;
        saturation = 0;
        return;
    }
    double raw;
    if (red_max)
        raw = (g - b) / delta;
    else if (green_max)
        raw = 2 + (b - r) / delta;
    else {
        (void)blue_max;
        raw = 4 + (r - g) / delta;
    }
    // Red at its highest with more blue than green gives a negative sector: RGB 1, 0, 0.5 gives
    // -0.5, which becomes 5.5 and hue 330.
    if (raw < 0) raw += 6;
    hue = static_cast<int>(raw * 60);
    saturation = delta / max;
}

void release_colors(Display* display, Colormap colormap, XColor* colors, int ncolors) {
    if (ncolors <= 0) return;
    std::vector<unsigned long> pixels(static_cast<size_t>(ncolors));
    for (int i = 0; i < ncolors; i++)
        pixels[static_cast<size_t>(i)] = colors[i].pixel;
    XFreeColors(display, colormap, pixels.data(), ncolors, 0);
}

// A shortfall of up to ten colours passes in silence: 54 of 64 prints nothing, 53 does. Getting
// read-only colours for a writable request is reported whatever the count.
void report_color_shortfall(int wanted, int got, bool writable_wanted, bool writable_got) {
    if (writable_wanted && !writable_got)
        fprintf(stderr, "%s: wanted %d writable colors; got %d read-only colors.\n", program_name,
                wanted, got);
    else if (got + 10 < wanted)
        fprintf(stderr, "%s: wanted %d%s colors; got %d.\n", program_name, wanted,
                writable_got ? " writable" : "", got);
}

namespace colors_impl {

// For a positive count the result is smaller, and 2 or less gives 0, so the retry loops come to an
// end. From 200 the counts run 180, 160, 150, 140 and on down in ever smaller steps.
int next_ladder_count(int tried) {
    if (tried > 170) return tried - 20;
    if (tried > 100) return tried - 10;
    if (tried > 75) return tried - 5;
    if (tried > 25) return tried - 3;
    if (tried > 10) return tried - 2;
    if (tried > 2) return tried - 1;
    return 0;
}

// The chunk does not grow back after a success. With 60 of 100 cells free, 100 fails, 50 works,
// then 6, 3 and 1 work in turn and ncolors becomes 60; only that many pixels are set.
void alloc_writable_cells(ColorCells& cells, unsigned long* pixels, int& ncolors) {
    int wanted = ncolors, got = 0, chunk = wanted;
    while (got < wanted && chunk > 0) {
        chunk = std::min(chunk, wanted - got);
        if (cells.alloc_cells(pixels + got, chunk))
            got += chunk;
        else
            chunk /= 2;
    }
    ncolors = got;
}

void build_color_ramp(ColorCells& cells, int h1, double s1, double v1, int h2, double s2, double v2,
                      XColor* colors, int& ncolors, bool closed, bool allocate, bool writable) {
    int total = ncolors;
    if (total <= 0) {
        ncolors = 0;
        return;
    }
    bool wanted_writable = allocate && writable;
    // A closed ramp computes the way out and mirrors the rest. Of 6 colours 4 are computed, and
    // entries 4 and 5 copy 2 and 1, so the array runs on from its end to its start without a jump.
    auto steps_for = [closed](int count) {
        // A closed ramp of one colour would otherwise compute one step more than it has room for.
        return closed ? std::min(count, count / 2 + 1) : count;
    };
    int n = steps_for(total);
    const int wanted = n;
    for (;;) {
        n = steps_for(total);
        memset(colors, 0, static_cast<size_t>(total) * sizeof *colors);
        for (int k = 0; k < n; k++) {
            // Dividing by n leaves the end colour itself out: 0 to 359 in 4 steps gives 0, 89, 179
            // and 269. The hue moves straight from h1 to h2 and does not look for the shorter way
            // round.
            int hue = static_cast<int>(h1 + k * static_cast<double>(h2 - h1) / n);
            set_hsv(colors[k], hue, s1 + k * (s2 - s1) / n, v1 + k * (v2 - v1) / n);
        }
        if (closed)
            for (int k = n; k < total; k++)
                colors[k] = colors[total - k];
        if (!allocate) return;
        if (allocate_all(cells, colors, total, wanted_writable)) break;
        // A smaller count changes the step size, so the whole array is computed again rather than
        // cut short.
        total = next_ladder_count(total);
        ncolors = total;
        if (total <= 0) break;
    }
    // A writable request that got nothing stays silent, since the smooth and uniform builders then
    // try again read-only.
    if (!(wanted_writable && total == 0))
        report_color_shortfall(wanted, total > 0 ? n : 0, wanted_writable, wanted_writable);
}

void build_color_path(ColorCells& cells, int npoints, const int* h, const double* s,
                      const double* v, XColor* colors, int& ncolors, bool allocate, bool writable) {
    if (npoints <= 0 || ncolors <= 0) {
        ncolors = 0;
        return;
    }
    if (npoints == 2) {
        build_color_ramp(cells, h[0], s[0], v[0], h[1], s[1], v[1], colors, ncolors, true, allocate,
                         writable);
        return;
    }
    npoints = std::min(npoints, 49);
    bool wanted_writable = allocate && writable;
    double DH[49], edge[49], hue_step[49], sat_step[49], val_step[49];
    int per_edge[49];
    for (;;) {
        for (int i = 0; i < npoints; i++)
            DH[i] = folded_hue_distance(h[i], h[(i + 1) % npoints]);
        double sum = 0;
        for (int i = 0; i < npoints; i++) {
            int j = (i + 1) % npoints;
            edge[i] = std::sqrt(DH[i] * DH[j] + (s[j] - s[i]) * (s[j] - s[i]) +
                                (v[j] - v[i]) * (v[j] - v[i]));
            sum += edge[i];
        }
        if (sum >= 0.0001) {
            for (int i = 0; i < npoints; i++) {
                int j = (i + 1) % npoints;
                // Each edge gets colours by its share of the length, rounded down so that the sum
                // does not outgrow the array. Three equal edges share 64 as 21 each, and ncolors
                // becomes 63.
                per_edge[i] = static_cast<int>(ncolors * edge[i] / sum);
                // An edge with no colours would divide by zero here; its steps stay unset and the
                // fill loop below never reads them.
                if (per_edge[i] > 0) {
                    hue_step[i] = DH[i] / per_edge[i] * 360;
                    sat_step[i] = (s[j] - s[i]) / per_edge[i];
                    val_step[i] = (v[j] - v[i]) / per_edge[i];
                }
            }
            memset(colors, 0, static_cast<size_t>(ncolors) * sizeof *colors);
            int written = 0;
            for (int i = 0; i < npoints; i++) {
                int j = (i + 1) % npoints;
                int dh = h[j] - h[i];
                // Picks the shorter way round: from 350 to 10 dh is -340, so the hue climbs past
                // 359 and hsv_to_rgb16 wraps it back to 0.
                bool upwards = (dh >= 0 && dh <= 180) || dh < -180;
                for (int k = 0; k < per_edge[i] && written < ncolors; k++, written++) {
                    double hue = upwards ? h[i] + k * hue_step[i] : h[i] - k * hue_step[i];
                    if (hue < 0) hue += 360;
                    set_hsv(colors[written], static_cast<int>(hue), s[i] + k * sat_step[i],
                            v[i] + k * val_step[i]);
                }
            }
            if (written < ncolors) ncolors = written;
            // Two colours over three equal edges round down to none each, so the result can be
            // empty even though colours were asked for.
            if (written == 0) return;
            if (!allocate) return;
            if (allocate_all(cells, colors, ncolors, wanted_writable)) return;
        }
        ncolors = next_ladder_count(ncolors);
        if (ncolors <= 0) {
            ncolors = 0;
            return;
        }
    }
}

namespace {

// Draws points again until neighbours are far enough apart and the whole set is, on average,
// neither too grey nor too dark.
void smooth_points(int npoints, int* h, double* s, double* v) {
    auto distance = [&](int a, int b) {
        double dh = folded_hue_distance(h[a], h[b]);
        return std::sqrt(dh * dh + (s[a] - s[b]) * (s[a] - s[b]) + (v[a] - v[b]) * (v[a] - v[b]));
    };
    for (;;) {
        double total_s = 0, total_v = 0;
        for (int i = 0; i < npoints; i++) {
            for (;;) {
                h[i] = static_cast<int>(random_u32() % 360);
                s[i] = random_u32() / 4294967295.0;
                v[i] = random_u32() / 5368709118.75 + 0.2;
                if (i == 0) break;
                // The last point is measured against the first, where the path closes, the others
                // against the one before.
                int neighbour = i == npoints - 1 ? 0 : i - 1;
                if (distance(i, neighbour) >= 0.2) break;
            }
            total_s += s[i];
            total_v += v[i];
        }
        if (total_s / npoints >= 0.2 && total_v / npoints >= 0.3) return;
    }
}

} // namespace

void build_smooth_colormap(ColorCells& cells, bool visual_writable, XColor* colors, int& ncolors,
                           bool allocate, bool& writable, bool verbose) {
    if (ncolors < 1) return;
    const int wanted = ncolors;
    const bool wanted_writable = allocate && writable;
    uint32_t r = random_u32() % 20;
    // Of the 20 possible draws 6 give two points, 10 give three, 3 give four and 1 gives five,
    // which is the size of the arrays below.
    int npoints = r <= 5 ? 2 : r <= 15 ? 3 : r <= 18 ? 4 : 5;
    int h[5];
    double s[5], v[5];
    smooth_points(npoints, h, s, v);
    if (wanted_writable && !visual_writable) writable = false;
    build_color_path(cells, npoints, h, s, v, colors, ncolors, allocate, writable);
    // The failed attempt left ncolors at 0, so the count is restored before the same points are
    // tried read-only.
    if (wanted_writable && writable && ncolors <= 0) {
        writable = false;
        ncolors = wanted;
        build_color_path(cells, npoints, h, s, v, colors, ncolors, allocate, writable);
    }
    if (verbose) report_color_shortfall(wanted, ncolors, wanted_writable, writable);
}

void build_uniform_colormap(ColorCells& cells, bool visual_writable, XColor* colors, int& ncolors,
                            bool allocate, bool& writable, bool verbose) {
    // Both lie between 0.66 and 0.99 and stay fixed for the whole map, so only the hue varies.
    double s = (random_u32() % 34 + 66) / 100.0;
    double v = (random_u32() % 34 + 66) / 100.0;
    if (ncolors < 1) return;
    const int wanted = ncolors;
    const bool wanted_writable = allocate && writable;
    if (wanted_writable && !visual_writable) writable = false;
    // An open ramp spreads the hue once round the circle: six colours get 0, 59, 119, 179, 239 and
    // 299.
    build_color_ramp(cells, 0, s, v, 359, s, v, colors, ncolors, false, true,
                     wanted_writable && writable);
    if (wanted_writable && writable && ncolors <= 0) {
        writable = false;
        ncolors = wanted;
        build_color_ramp(cells, 0, s, v, 359, s, v, colors, ncolors, false, true, false);
    }
    if (verbose) report_color_shortfall(wanted, ncolors, wanted_writable, writable);
}

void build_random_colormap(ColorCells& cells, bool visual_writable, XColor* colors, int& ncolors,
                           bool bright, bool allocate, bool& writable, bool verbose) {
    if (ncolors <= 0) return;
    const int wanted = ncolors;
    const bool wanted_writable = allocate && writable;
    if (wanted_writable && !visual_writable) writable = false;
    for (int i = 0; i < ncolors; i++) {
        if (bright) {
            int hue = static_cast<int>(random_u32() % 360);
            double sat = (random_u32() % 70 + 30) / 100.0;
            double val = (random_u32() % 34 + 66) / 100.0;
            set_hsv(colors[i], hue, sat, val);
        } else {
            colors[i].red = static_cast<unsigned short>(random_u32() % 65535);
            colors[i].green = static_cast<unsigned short>(random_u32() % 65535);
            colors[i].blue = static_cast<unsigned short>(random_u32() % 65535);
            colors[i].flags = kRgbFlags;
        }
    }
    if (!allocate) return;
    // Stops at the first refusal and keeps what it has. The colours are unrelated to each other,
    // so a shorter run needs no recomputing.
    auto read_only = [&](int count) {
        int got = 0;
        while (got < count && cells.alloc_color(colors[got]))
            got++;
        return got;
    };
    int got = 0;
    if (wanted_writable && writable) {
        std::vector<unsigned long> pixels(static_cast<size_t>(ncolors));
        got = ncolors;
        alloc_writable_cells(cells, pixels.data(), got);
        for (int i = 0; i < got; i++) {
            colors[i].pixel = pixels[static_cast<size_t>(i)];
            colors[i].flags = kRgbFlags;
        }
        if (got > 0) cells.store_colors(colors, got);
        if (got == 0) {
            // Only a complete failure falls back to read-only cells; a few writable ones are kept
            // as they are.
            writable = false;
            got = read_only(wanted);
        }
    } else {
        got = read_only(ncolors);
    }
    ncolors = got;
    if (verbose) report_color_shortfall(wanted, got, wanted_writable, writable);
}

void shift_color_cells(ColorCells& cells, XColor* colors, int ncolors, int distance) {
    if (ncolors < 2) return;
    // Brings any distance into 0 to ncolors - 1: with 5 colours -1 becomes 4.
    distance %= ncolors;
    if (distance < 0) distance += ncolors;
    std::vector<XColor> shifted(colors, colors + ncolors);
    for (int i = 0; i < ncolors; i++) {
        // Each entry takes the colour `distance` places before it, so with 1 the last colour wraps
        // to entry 0. Writing into a copy keeps sources from being overwritten before they are
        // read, and leaves each entry its own pixel.
        const XColor& from = colors[(i - distance + ncolors) % ncolors];
        XColor& to = shifted[static_cast<size_t>(i)];
        to.red = from.red;
        to.green = from.green;
        to.blue = from.blue;
        to.flags = from.flags;
    }
    cells.store_colors(shifted.data(), ncolors);
    cells.flush();
    std::copy(shifted.begin(), shifted.end(), colors);
}

} // namespace colors_impl

void alloc_writable_cells(Display* display, Colormap colormap, unsigned long* pixels,
                          int& ncolors) {
    XColorCells cells(display, colormap);
    colors_impl::alloc_writable_cells(cells, pixels, ncolors);
}

void build_color_ramp(Display* display, Colormap colormap, int h1, double s1, double v1, int h2,
                      double s2, double v2, XColor* colors, int& ncolors, bool closed,
                      bool allocate, bool writable) {
    XColorCells cells(display, colormap);
    colors_impl::build_color_ramp(cells, h1, s1, v1, h2, s2, v2, colors, ncolors, closed, allocate,
                                  writable);
}

void build_color_path(Display* display, Colormap colormap, int npoints, const int* h,
                      const double* s, const double* v, XColor* colors, int& ncolors, bool allocate,
                      bool writable) {
    XColorCells cells(display, colormap);
    colors_impl::build_color_path(cells, npoints, h, s, v, colors, ncolors, allocate, writable);
}

void build_color_loop(Display* display, Colormap colormap, int h0, double s0, double v0, int h1,
                      double s1, double v1, int h2, double s2, double v2, XColor* colors,
                      int& ncolors, bool allocate, bool writable) {
    const int h[3] = {h0, h1, h2};
    const double s[3] = {s0, s1, s2};
    const double v[3] = {v0, v1, v2};
    // The path also runs from the third point back to the first, which closes the loop.
    build_color_path(display, colormap, 3, h, s, v, colors, ncolors, allocate, writable);
}

void build_smooth_colormap(Display* display, Visual* visual, Colormap colormap, XColor* colors,
                           int& ncolors, bool allocate, bool& writable, bool verbose) {
    XColorCells cells(display, colormap);
    colors_impl::build_smooth_colormap(cells, is_writable_class(visual), colors, ncolors, allocate,
                                       writable, verbose);
}

void build_uniform_colormap(Display* display, Visual* visual, Colormap colormap, XColor* colors,
                            int& ncolors, bool allocate, bool& writable, bool verbose) {
    XColorCells cells(display, colormap);
    colors_impl::build_uniform_colormap(cells, is_writable_class(visual), colors, ncolors, allocate,
                                        writable, verbose);
}

void build_random_colormap(Display* display, Visual* visual, Colormap colormap, XColor* colors,
                           int& ncolors, bool bright, bool allocate, bool& writable, bool verbose) {
    XColorCells cells(display, colormap);
    colors_impl::build_random_colormap(cells, is_writable_class(visual), colors, ncolors, bright,
                                       allocate, writable, verbose);
}

void shift_color_cells(Display* display, Colormap colormap, XColor* colors, int ncolors,
                       int distance) {
    XColorCells cells(display, colormap);
    colors_impl::shift_color_cells(cells, colors, ncolors, distance);
}
