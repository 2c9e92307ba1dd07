// Draws dialknob's two pictures: a strip of 36 frames of a turning dial knob (48x48 each, frame k
// at x = 48k) and the lit knob shown once the link is up.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Renders both pictures with cairo into the directory given on the command line; write lays out
// the frames and knob paints each one. The size and the frame count must match DIALKNOB_SIZE and
// DIALKNOB_FRAMES in the applet, which cuts the strip by them.
constexpr int size = 48;
constexpr int frames = 36;

void knob(cairo_t* cr, double cx, double angle, bool lit) {
    const double cy = size / 2.0, r = 19;
    // The inner circle lies 6 pixels up and left of the centre, so the knob looks lit from that
    // corner.
    cairo_pattern_t* body = cairo_pattern_create_radial(cx - 6, cy - 6, 2, cx, cy, r);
    if (lit) {
        cairo_pattern_add_color_stop_rgb(body, 0, 0.75, 1.0, 0.75);
        cairo_pattern_add_color_stop_rgb(body, 1, 0.05, 0.45, 0.1);
    } else {
        cairo_pattern_add_color_stop_rgb(body, 0, 0.85, 0.85, 0.9);
        cairo_pattern_add_color_stop_rgb(body, 1, 0.25, 0.25, 0.35);
    }
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_set_source(cr, body);
    // Keeps the circle as the current path, so the stroke below can outline it.
    cairo_fill_preserve(cr);
    // The context holds its own reference to the pattern, so this one can go.
    cairo_pattern_destroy(body);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.15);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    // Ticks around the dial, and the pointer.
    for (int t = 0; t < 12; ++t) {
        double a = t * M_PI / 6;
        cairo_move_to(cr, cx + std::cos(a) * (r - 5), cy + std::sin(a) * (r - 5));
        cairo_line_to(cr, cx + std::cos(a) * (r - 2), cy + std::sin(a) * (r - 2));
    }
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, cx + std::cos(angle) * (r - 6), cy + std::sin(angle) * (r - 6));
    cairo_set_source_rgb(cr, lit ? 1.0 : 0.9, lit ? 1.0 : 0.2, lit ? 0.4 : 0.1);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
}

bool write(const std::string& path, int width, bool lit) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, size);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    // Cairo's y axis points down, so -pi/2 is straight up and growing angles turn clockwise. Each
    // frame adds 10 degrees: frame 9 points right, centred at x = 456. A width of 48 gives one
    // knob pointing up.
    for (int k = 0; k < width / size; ++k)
        knob(cr, k * size + size / 2.0, -M_PI / 2 + k * 2 * M_PI / frames, lit);
    cairo_destroy(cr);
    // Cairo keeps an earlier failure in the surface, so a failed creation also shows up here as
    // false.
    bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("Usage: make_pixmaps DIRECTORY\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    // The second picture is not tried when the first fails.
    if (!write(dir + "/dialknob-animation.png", size * frames, false) ||
        !write(dir + "/dialknob-filled.png", size, true)) {
        fputs("make_pixmaps: cannot write the pictures\n", stderr);
        return 1;
    }
    return 0;
}
