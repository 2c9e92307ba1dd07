// Balls that pull on each other like masses and push apart when close, drawn as balls or as the
// lines, polygons, splines or tails their positions trace.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "attraction_rules.h"
#include "ssframework/framework.h"

// Setup reads the resources, picks colours, makes the graphics contexts and places the balls on a
// circle; an endless loop then steps, handles events and sleeps. A step computes the accelerations
// of all balls, moves them and draws. Balls mode erases and redraws discs directly, while the
// other modes record positions in a ring of generations, from which the newest is drawn and old
// ones are erased. Setup has to finish before the first step, which relies on the sizes it fixed
// for the colours and the ring.
const char* display_class = "Attraction";
const char* display_defaults[] = {".background:\tblack",
                                  ".foreground:\twhite",
                                  "*mode:\tballs",
                                  "*points:\t0",
                                  "*size:\t0",
                                  "*colors:\t200",
                                  "*threshold:\t100",
                                  "*delay:\t10000",
                                  "*glow:\tfalse",
                                  "*mouseSize:\t10",
                                  "*mouse:\tfalse",
                                  "*viscosity:\t1",
                                  "*orbit:\tfalse",
                                  "*colorShift:\t3",
                                  "*segments:\t500",
                                  "*vMult:\t0.9",
                                  nullptr};
XrmOptionDescRec display_options[] = {
    option_row("-mode", ".mode", XrmoptionSepArg),
    option_row("-colors", ".colors", XrmoptionSepArg),
    option_row("-points", ".points", XrmoptionSepArg),
    option_row("-color-shift", ".colorShift", XrmoptionSepArg),
    option_row("-threshold", ".threshold", XrmoptionSepArg),
    option_row("-segments", ".segments", XrmoptionSepArg),
    option_row("-delay", ".delay", XrmoptionSepArg),
    option_row("-size", ".size", XrmoptionSepArg),
    option_row("-radius", ".radius", XrmoptionSepArg),
    option_row("-vx", ".vx", XrmoptionSepArg),
    option_row("-vy", ".vy", XrmoptionSepArg),
    option_row("-vmult", ".vMult", XrmoptionSepArg),
    option_row("-mouse-size", ".mouseSize", XrmoptionSepArg),
    option_row("-mouse", ".mouse", XrmoptionNoArg, "true"),
    option_row("-nomouse", ".mouse", XrmoptionNoArg, "false"),
    option_row("-viscosity", ".viscosity", XrmoptionSepArg),
    option_row("-glow", ".glow", XrmoptionNoArg, "true"),
    option_row("-noglow", ".glow", XrmoptionNoArg, "false"),
    option_row("-orbit", ".orbit", XrmoptionNoArg, "true"),
    {},
};

namespace {

// Slot i of a trail generation belongs to ball i, so the balls must not be reordered or change in
// number after setup.
struct Attraction {
    Display* display = nullptr;
    Window window = 0;
    AttractionMode mode = AttractionMode::Balls;
    std::vector<Ball> balls;
    int threshold = 0, delay = 0, segments = 0, color_shift = 0;
    bool glow = false, mouse = false;
    double viscosity = 1, mouse_mass = 0;
    std::vector<XPoint> trail; // generations of (balls + 1) points, a ring
    // The next slot to write. Between steps it sits on a generation boundary, at the generation
    // that will be overwritten next.
    size_t trail_index = 0;
    // Starts at the value the step tests for, so the window size is read on the first step and
    // then once in 501 steps.
    int size_counter = 500;
    int width = 0, height = 0;
    std::vector<XColor> colors;
    int ncolors = 0, color_index = 0, shift_counter = 0;
    int pointer_x = 0, pointer_y = 0;
    std::unique_ptr<Spline> spline;
    GC draw_gc = nullptr, erase_gc = nullptr;
    unsigned long foreground = 0;

    // One slot more than there are balls: the first ball is stored again at the end, so that a
    // line through the generation closes.
    size_t generation_size() const { return balls.size() + 1; }
};

[[noreturn]] void fail(const char* format, const char* arg = nullptr, int status = 1) {
    fprintf(stderr, format, program_name, arg);
    exit(status);
}

// The ball count is settled early, because the effective mode, the number of colours and the size
// of the trail depend on it. An unknown mode or an impossible orbit ends the program.
void attraction_setup(Attraction& a) {
    XWindowAttributes xgwa;
    XGetWindowAttributes(a.display, a.window, &xgwa);
    a.width = xgwa.width;
    a.height = xgwa.height;
    int cx = xgwa.width / 2, cy = xgwa.height / 2;

    int radius = start_radius(res_integer("radius", "Integer"), xgwa.width, xgwa.height);
    int vx_setting = res_integer("vx", "Integer");
    int vy_setting = res_integer("vy", "Integer");
    int npoints = res_integer("points", "Integer");
    if (npoints < 1) npoints = 3 + static_cast<int>(random_u32() % 5);
    a.segments = res_integer("segments", "Integer");
    // Zero stays zero: the line, polygon and spline modes then skip erasing, while the trail still
    // gets room for one generation.
    if (a.segments < 0) a.segments = 1;
    a.threshold = res_integer("threshold", "Integer");
    if (a.threshold < 0) a.threshold = 0;
    a.delay = res_integer("delay", "Integer");
    if (a.delay < 0) a.delay = 0;
    int size = res_integer("size", "Integer");
    if (size < 0) size = 0;
    a.glow = res_boolean("glow", "Boolean");
    bool orbit = res_boolean("orbit", "Boolean");
    a.color_shift = res_integer("colorShift", "Integer");
    if (a.color_shift < 1) a.color_shift = 5;
    a.mouse = res_boolean("mouse", "Boolean");
    int mouse_size = res_integer("mouseSize", "Integer");
    // Same rule as for the balls, size squared times 10, so the default pointer size of 10 weighs
    // 1000.
    a.mouse_mass = static_cast<double>(mouse_size) * mouse_size * 10;
    a.viscosity = res_float("viscosity", "Float");
    std::optional<std::string> mode_name = res_string("mode", "Mode");
    std::optional<AttractionMode> mode =
        parse_attraction_mode(mode_name ? mode_name->c_str() : nullptr);
    // A missing name parses as balls, so a failed parse means that mode_name holds a string and
    // can be dereferenced.
    if (!mode)
        fail("%s: mode must be balls, lines, tails, polygons, splines, or\n"
             "\tfilled-splines, not \"%s\"\n",
             mode_name->c_str());
    int ncolors = res_integer("colors", "Colors");
    if (ncolors <= 1) ncolors = 2;
    double vmult = res_float("vMult", "Float");

    a.mode = effective_mode(*mode, npoints);
    if (a.mode != AttractionMode::Balls && a.mode != AttractionMode::Tails) a.glow = false;
    bool trails = is_trail_mode(a.mode);

    if (ncolors <= 2) mono_display = true;
    if (!mono_display) {
        // Sized for the larger count, as the random map below is asked for one colour per ball and
        // the other two for ncolors.
        a.colors.resize(static_cast<size_t>(std::max(ncolors, npoints)));
        bool writable = false;
        if (trails) {
            build_smooth_colormap(a.display, xgwa.visual, xgwa.colormap, a.colors.data(), ncolors,
                                  true, writable, true);
        } else if (a.glow) {
            int hue = static_cast<int>(random_u32() % 360);
            // The divisor is four times the largest 32-bit number, so the value lies between 0.75
            // and 1.
            double value = 0.75 + random_u32() / 17179869180.0;
            // Hue and value stay fixed while saturation climbs from 0.25 to 1, so index 0 is the
            // palest shade.
            build_color_ramp(a.display, xgwa.colormap, hue, 0.25, value, hue, 1, value,
                             a.colors.data(), ncolors, false, true, false);
        } else {
            ncolors = npoints;
            build_random_colormap(a.display, xgwa.visual, xgwa.colormap, a.colors.data(), ncolors,
                                  true, true, writable, true);
        }
        if (ncolors <= 2) {
            release_colors(a.display, xgwa.colormap, a.colors.data(), ncolors);
            a.colors.clear();
            ncolors = 0;
            mono_display = true;
        }
        a.colors.resize(static_cast<size_t>(ncolors));
        a.ncolors = ncolors;
    }

    a.balls.resize(static_cast<size_t>(npoints));
    if (trails) {
        // Zeroed points stand for positions not yet recorded, which tails mode tests for. With 500
        // segments and 3 balls the ring holds 500 * 4 = 2000 points.
        a.trail.assign(static_cast<size_t>(a.segments ? a.segments : 1) * a.generation_size(),
                       XPoint{0, 0});
        a.trail_index = 0;
    }

    XGCValues gcv{};
    gcv.line_width = a.mode == AttractionMode::Tails ? (size ? size : 10) : 1;
    gcv.cap_style = a.mode == AttractionMode::Tails ? CapRound : CapButt;
    a.foreground = mono_display ? res_pixel("foreground", "Foreground", a.display, xgwa.colormap)
                                : a.colors[0].pixel;
    gcv.foreground = a.foreground;
    a.draw_gc = XCreateGC(a.display, a.window, GCForeground | GCLineWidth | GCCapStyle, &gcv);
    // Nothing but the colour changes in gcv, so erasing covers the same line width and caps as
    // drawing.
    gcv.foreground = res_pixel("background", "Background", a.display, xgwa.colormap);
    a.erase_gc = XCreateGC(a.display, a.window, GCForeground | GCLineWidth | GCCapStyle, &gcv);

    // An orbit needs equal masses, because orbit_speed works out the balance for ball 0 and its
    // result is given to every ball. One random size is therefore picked for all.
    if (orbit && size == 0) size = 8 + static_cast<int>(random_u32() % 7);
    double phi = random_u32() / 683565275.4172766;
    const int n = npoints;
    std::vector<double> masses;
    for (int i = 0; i < n; i++) {
        Ball& b = a.balls[static_cast<size_t>(i)];
        b.size = size ? size : 8 + static_cast<int>(random_u32() % 7);
        b.mass = static_cast<double>(b.size) * b.size * 10;
        double angle = phi + 2 * M_PI * i / n;
        b.x = cx + radius * cos(angle);
        b.y = cy + radius * sin(angle);
        if (!orbit) {
            // A zero setting means random: 6 minus 0 to 10 gives -4 to 6, hence speeds from -0.5
            // to 0.75.
            b.vx = vx_setting ? vx_setting : (6 - static_cast<int>(random_u32() % 11)) * 0.125;
            b.vy = vy_setting ? vy_setting : (6 - static_cast<int>(random_u32() % 11)) * 0.125;
        }
        // With -1 the step sets no colour for the ball: mono keeps the foreground, and trails
        // share one colour that shifts over time. A glowing ball gets its real index on the first
        // step.
        if (mono_display || trails)
            b.color = -1;
        else if (a.glow)
            b.color = 0;
        else
            b.color = static_cast<int>(random_u32() % static_cast<unsigned>(a.ncolors));
        masses.push_back(b.mass);
    }
    if (orbit) {
        std::optional<double> speed = orbit_speed(masses, radius, a.threshold, vmult);
        if (!speed) fail("%s: domain error: forces on balls too great\n", nullptr, -1);
        for (int i = 0; i < n; i++) {
            double angle = phi + 2 * M_PI * i / n;
            // The vector (-sin, cos) is at right angles to the ball's radius, so the ball starts
            // out along the circle.
            a.balls[static_cast<size_t>(i)].vx = -sin(angle) * *speed;
            a.balls[static_cast<size_t>(i)].vy = cos(angle) * *speed;
        }
    }
    if (mono_display) a.glow = false;
    XClearWindow(a.display, a.window);
}

// Leaves out the repeated first ball, because the spline is computed as a closed one. The control
// points are refilled on each call, since the same spline object serves both the old curve to
// erase and the new one.
void draw_spline(Attraction& a, const XPoint* points, GC gc) {
    const size_t n = a.balls.size();
    if (!a.spline) a.spline = spline_create(static_cast<unsigned>(n));
    for (size_t i = 0; i < n; i++) {
        a.spline->control_x[i] = points[i].x;
        a.spline->control_y[i] = points[i].y;
    }
    spline_compute_closed(*a.spline);
    if (a.mode == AttractionMode::FilledSplines)
        XFillPolygon(a.display, a.window, gc, a.spline->points.data(),
                     static_cast<int>(a.spline->n_points), n == 3 ? Convex : Complex,
                     CoordModeOrigin);
    else
        XDrawLines(a.display, a.window, gc, a.spline->points.data(),
                   static_cast<int>(a.spline->n_points), CoordModeOrigin);
}

void attraction_step(Attraction& a) {
    if (a.mouse) {
        Window root, child;
        int rx, ry;
        unsigned mask;
        XQueryPointer(a.display, a.window, &root, &child, &rx, &ry, &a.pointer_x, &a.pointer_y,
                      &mask);
    }
    if (a.size_counter++ == 500) {
        XWindowAttributes xgwa;
        XGetWindowAttributes(a.display, a.window, &xgwa);
        a.width = xgwa.width;
        a.height = xgwa.height;
        a.size_counter = 0;
    }
    ExtraBody pointer{static_cast<double>(a.pointer_x), static_cast<double>(a.pointer_y),
                      a.mouse_mass};
    // Accelerations are finished for all balls before any ball moves; in a shared loop, later
    // balls would react to positions already changed.
    for (size_t i = 0; i < a.balls.size(); i++)
        ball_acceleration(a.balls, i, a.threshold, a.mouse ? &pointer : nullptr);

    const bool trails = is_trail_mode(a.mode);
    const size_t gen = a.generation_size();
    const size_t this_generation = a.trail_index;
    for (Ball& b : a.balls) {
        double old_x = b.x, old_y = b.y;
        move_ball(b, a.viscosity, a.width, a.height);
        if (!mono_display && a.mode == AttractionMode::Balls) {
            if (a.glow) b.color = glow_color_index(b, a.ncolors);
            if (b.color >= 0)
                XSetForeground(a.display, a.draw_gc, a.colors[static_cast<size_t>(b.color)].pixel);
        }
        if (!trails) {
            // The old position is truncated just as it was when drawn, so the erased disc matches.
            // X counts angles in 1/64 degree, which makes 360 * 64 a full circle.
            XFillArc(a.display, a.window, a.erase_gc, static_cast<int>(old_x),
                     static_cast<int>(old_y), static_cast<unsigned>(b.size),
                     static_cast<unsigned>(b.size), 0, 360 * 64);
            XFillArc(a.display, a.window, a.draw_gc, static_cast<int>(b.x), static_cast<int>(b.y),
                     static_cast<unsigned>(b.size), static_cast<unsigned>(b.size), 0, 360 * 64);
        } else {
            a.trail[a.trail_index++] = XPoint{static_cast<short>(b.x), static_cast<short>(b.y)};
        }
    }
    if (trails) {
        a.trail[a.trail_index++] =
            XPoint{static_cast<short>(a.balls[0].x), static_cast<short>(a.balls[0].y)};
        // The ring's size is a multiple of the generation size, so the index lands exactly on the
        // end: 2000 points at 4 per step wrap after 500 steps.
        if (a.trail_index >= a.trail.size()) a.trail_index = 0;
        // The counter is tested before it grows, so a colorShift of 3 changes the colour on every
        // fourth step.
        if (!mono_display && a.shift_counter++ >= a.color_shift) {
            a.shift_counter = 0;
            a.color_index = (a.color_index + 1) % a.ncolors;
            XSetForeground(a.display, a.draw_gc,
                           a.colors[static_cast<size_t>(a.color_index)].pixel);
        }
    }

    // The next step will overwrite this generation, so it has to be erased now, while its points
    // are still known.
    const size_t oldest = a.trail_index;
    const size_t ring = a.trail.size();
    XPoint* now = trails ? &a.trail[this_generation] : nullptr;
    XPoint* old = trails ? &a.trail[oldest] : nullptr;
    const int npts = static_cast<int>(gen);
    // Three corners always form a convex shape, which a server may fill faster; with more balls
    // the outline can cross itself and needs Complex.
    const int shape = a.balls.size() == 3 ? Convex : Complex;
    switch (a.mode) {
    case AttractionMode::Lines:
        if (a.segments > 0) XDrawLines(a.display, a.window, a.erase_gc, old, npts, CoordModeOrigin);
        XDrawLines(a.display, a.window, a.draw_gc, now, npts, CoordModeOrigin);
        break;
    case AttractionMode::Polygons:
        if (a.segments > 0)
            XFillPolygon(a.display, a.window, a.erase_gc, old, npts, shape, CoordModeOrigin);
        XFillPolygon(a.display, a.window, a.draw_gc, now, npts, shape, CoordModeOrigin);
        break;
    case AttractionMode::Splines:
    case AttractionMode::FilledSplines:
        if (a.segments > 0) draw_spline(a, old, a.erase_gc);
        draw_spline(a, now, a.draw_gc);
        break;
    case AttractionMode::Tails: {
        const XPoint* next = &a.trail[(oldest + gen) % ring];
        // Adding ring before subtracting keeps the unsigned value from going below zero: slot 0 of
        // 2000 with 4 per generation gives 1996.
        const XPoint* previous = &a.trail[(this_generation + ring - gen) % ring];
        for (size_t i = 0; i < a.balls.size(); i++) {
            XDrawLine(a.display, a.window, a.erase_gc, old[i].x, old[i].y, next[i].x, next[i].y);
            // A point at (0, 0) counts as not recorded, so the first frame draws no line from the
            // window's corner.
            if (previous[i].x != 0 || previous[i].y != 0)
                XDrawLine(a.display, a.window, a.draw_gc, now[i].x, now[i].y, previous[i].x,
                          previous[i].y);
        }
        break;
    }
    case AttractionMode::Balls:
        break;
    }
    // Waits for the server to handle the frame, so requests cannot pile up when the delay is 0.
    XSync(a.display, False);
}

} // namespace

void display_run(Display* display, Window window) {
    Attraction a;
    a.display = display;
    a.window = window;
    attraction_setup(a);
    for (;;) {
        attraction_step(a);
        handle_pending_events(display);
        if (a.delay) sleep_microseconds(static_cast<unsigned long>(a.delay));
    }
}
