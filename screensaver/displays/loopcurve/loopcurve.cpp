// Pictures of rolling-circle curves in pairs of random colours, wiped by animated transitions.
#include <X11/Xlib.h>
#include <vector>

#include "loopcurve_rules.h"
#include "ssframework/framework.h"

const char* display_class = "LoopCurve";
const char* display_defaults[] = {".background: black", "*delay:      5", "*layers:     1",
                                  nullptr};
XrmOptionDescRec display_options[] = {
    option_row("-delay", ".delay", XrmoptionSepArg),
    option_row("-layers", ".layers", XrmoptionSepArg),
    {},
};

namespace {

struct LoopCurve {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    unsigned long foreground = 0;
    int delay = 0, layers = 0;
    // Holds only colours that were really allocated, until loopcurve_cycle gives them back.
    std::vector<XColor> allocated;
};

// The first point is the curve at angle 0, worked out directly, so the loop starts at 1. Each step
// is one degree of the rolling circle's centre, so a trace makes about 100 turns.
void loopcurve_trace(LoopCurve& s, int cx, int cy, int R, int r, int d) {
    XPoint previous{static_cast<short>(cx + R - r + d), static_cast<short>(cy)};
    for (int i = 1; i < kLoopcurveSteps; i++) {
        XPoint p = loopcurve_point(i, cx, cy, R, r, d);
        XDrawLine(s.display, s.window, s.gc, previous.x, previous.y, p.x, p.y);
        // Flushing after every line lets the curve be seen growing.
        XFlush(s.display);
        previous = p;
    }
}

void pick_colour(LoopCurve& s, Colormap colormap) {
    unsigned long pixel = s.foreground;
    if (!mono_display) {
        // Value falls between 0.5 and 1, which keeps colours off the dark end; saturation covers 0
        // to 1.
        double value = random_u32() / 8589934590.0 + 0.5;
        double saturation = random_u32() / 4294967295.0;
        int hue = static_cast<int>(random_u32() % 360);
        XColor colour{};
        hsv_to_rgb16(hue, saturation, value, colour.red, colour.green, colour.blue);
        colour.flags = DoRed | DoGreen | DoBlue;
        // If the allocation fails, the foreground is used instead and stays out of the list, so it
        // is not released with the random colours.
        if (XAllocColor(s.display, colormap, &colour)) {
            pixel = colour.pixel;
            s.allocated.push_back(colour);
        }
    }
    XSetForeground(s.display, s.gc, pixel);
}

void loopcurve_draw_layers(LoopCurve& s) {
    XWindowAttributes xgwa;
    // Reading the size again for each picture lets the curve follow a resized window.
    XGetWindowAttributes(s.display, s.window, &xgwa);
    const int cx = xgwa.width / 2, cy = xgwa.height / 2;
    const int R = std::min(xgwa.width, xgwa.height) / 2;
    XClearWindow(s.display, s.window);
    for (int layer = 0; layer < s.layers; layer++) {
        std::optional<LoopLayer> l = loopcurve_layer(R);
        if (!l) continue;
        pick_colour(s, xgwa.colormap);
        // One layer is two traces. With R 300 and rolling radius 100, the centre circle has radius
        // 300 + 100 = 400 in the first and 200 in the second.
        loopcurve_trace(s, cx, cy, R, -l->rolling_radius, l->pen);
        pick_colour(s, xgwa.colormap);
        loopcurve_trace(s, cx, cy, R, l->rolling_radius, l->pen);
    }
}

void loopcurve_cycle(LoopCurve& s) {
    loopcurve_draw_layers(s);
    // Pushes the finished picture to the screen before the long sleep.
    XSync(s.display, False);
    handle_pending_events(s.display);
    // The delay must not be negative here, or the cast would make it huge; loopcurve_delay sees to
    // that.
    sleep_microseconds(static_cast<unsigned long>(s.delay) * 1000000ul);
    handle_pending_events(s.display);
    erase_window_animated(s.display, s.window);
    // Colours are released only after the erase, since the picture still shows them until then.
    // Clearing the list keeps them from being released twice.
    if (!s.allocated.empty()) {
        XWindowAttributes xgwa;
        XGetWindowAttributes(s.display, s.window, &xgwa);
        release_colors(s.display, xgwa.colormap, s.allocated.data(),
                       static_cast<int>(s.allocated.size()));
        s.allocated.clear();
    }
    XSync(s.display, False);
    handle_pending_events(s.display);
    sleep_microseconds(1000000);
}

} // namespace

void display_run(Display* display, Window window) {
    LoopCurve s;
    s.display = display;
    s.window = window;
    s.delay = loopcurve_delay(res_integer("delay", "Integer"));
    s.layers = res_integer("layers", "Integer");
    XWindowAttributes xgwa;
    XGetWindowAttributes(display, window, &xgwa);
    s.foreground = res_pixel("foreground", "Foreground", display, xgwa.colormap);
    XGCValues gcv{};
    gcv.foreground = s.foreground;
    s.gc = XCreateGC(display, window, GCForeground, &gcv);
    // Never returns, so the GC and the structure live as long as the program.
    for (;;)
        loopcurve_cycle(s);
}
