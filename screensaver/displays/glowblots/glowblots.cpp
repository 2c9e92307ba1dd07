// Blots that brighten (or darken) the pixels they pass through a black-colour-white palette.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <arpa/inet.h>
#include <cstdint>
#include <vector>

#include "glowblots_rules.h"
#include "ssframework/framework.h"

// Keeps a palette index for each pixel in a plane, lets the blots change it square by square, and
// copies each changed square through the palette into an image and on to the window. The delta
// maps are made once after setup and kept for the whole run. Whenever the frame counter reaches
// its period, the blots are repositioned, a new palette is built and the picture is wiped. The
// wipe has to come after the palette, because it copies the pixel values that the drawing looks
// up.
const char* display_class = "GlowBlots";
const char* display_defaults[] = {"*degrees:  0",  "*color:    random", "*count:    4",
                                  "*cycles:   10", "*ncolors:  64",     "*delay:    5000",
                                  nullptr};
XrmOptionDescRec display_options[] = {
    option_row("-degrees", ".degrees", XrmoptionSepArg),
    option_row("-color", ".color", XrmoptionSepArg),
    option_row("-count", ".count", XrmoptionSepArg),
    option_row("-delay", ".delay", XrmoptionSepArg),
    option_row("-cycles", ".cycles", XrmoptionSepArg),
    {},
};

namespace {

struct GlowBlots {
    Display* display = nullptr;
    Window window = 0;
    // Read once in setup; the image, the plane and the geometry keep that size for the whole run.
    XWindowAttributes xgwa{};
    GlowGeometry geometry;
    int degrees = 90;
    std::vector<double> sine;
    XImage* image = nullptr;
    GC gc = nullptr;
    std::vector<XColor> palette;
    IndexPlane plane;
    std::vector<unsigned long> pixels; // the palette's pixels in order
    std::string color_name;
};

void glowblots_build_palette(GlowBlots& s) {
    XColor colour{};
    colour.red = static_cast<unsigned short>((random_u32() % 3) * 32767);
    colour.green = static_cast<unsigned short>((random_u32() % 3) * 32767);
    colour.blue = static_cast<unsigned short>((random_u32() % 3) * 32767);
    // Equal channels would be black, grey or near white, with no hue to build a ramp from, so red
    // is forced to full and blue to zero.
    if (colour.red == colour.green && colour.green == colour.blue) {
        colour.red = 65535;
        colour.green = static_cast<unsigned short>((random_u32() % 3) * 32767);
        colour.blue = 0;
    }
    if (strcasecmp(s.color_name.c_str(), "random") != 0) {
        XColor parsed{};
        if (XParseColor(s.display, s.xgwa.colormap, s.color_name.c_str(), &parsed))
            colour = parsed;
        else
            fprintf(stderr, "%s: color %s not found in database. Choosing to random...\n",
                    program_name, s.color_name.c_str());
    }
    int hue;
    double saturation, value;
    rgb16_to_hsv(colour.red, colour.green, colour.blue, hue, saturation, value);
    // The old colours are given back before new ones are requested, so a colormap with few free
    // cells does not have to hold both palettes.
    if (!s.palette.empty())
        release_colors(s.display, s.xgwa.colormap, s.palette.data(),
                       static_cast<int>(s.palette.size()));
    int ncolors = res_integer("ncolors", "Integer");
    if (ncolors <= 0) ncolors = 64;
    std::vector<XColor> colours(static_cast<size_t>(ncolors));
    // The first half runs from black to the colour, the second from the colour to white. An odd
    // count gives the extra entry to the second: 65 splits into 32 and 33.
    int first = ncolors / 2, second = ncolors - ncolors / 2;
    build_color_ramp(s.display, s.xgwa.colormap, 0, 0, 0, hue, saturation, value, colours.data(),
                     first, false, true, false);
    build_color_ramp(s.display, s.xgwa.colormap, hue, saturation, value, 0, 0, 1,
                     colours.data() + ncolors / 2, second, false, true, false);
    s.palette.clear();
    // Each half is copied by its own count, so if a ramp comes back shorter, the halves still join
    // without unset entries between them.
    s.palette.insert(s.palette.end(), colours.begin(), colours.begin() + first);
    s.palette.insert(s.palette.end(), colours.begin() + ncolors / 2,
                     colours.begin() + ncolors / 2 + second);
    if (!s.palette.empty()) XSetWindowBackground(s.display, s.window, s.palette[0].pixel);
}

void glowblots_setup(GlowBlots& s) {
    XGetWindowAttributes(s.display, s.window, &s.xgwa);
    s.gc = XCreateGC(s.display, s.window, 0, nullptr);
    const int w = std::max(s.xgwa.width, 1), h = std::max(s.xgwa.height, 1);
    s.image = XCreateImage(s.display, s.xgwa.visual, static_cast<unsigned>(s.xgwa.depth), ZPixmap,
                           0, nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 8, 0);
    if (!s.image) {
        fprintf(stderr, "%s: cannot make an image of the window's size\n", program_name);
        exit(1);
    }
    // The image was created without data, so that Xlib could work out bytes_per_line, padding
    // included, before the buffer is sized.
    s.image->data = static_cast<char*>(calloc(static_cast<size_t>(s.image->bytes_per_line), h));
    if (!s.image->data) {
        fprintf(stderr, "%s: cannot make an image of the window's size\n", program_name);
        exit(1);
    }
    // The order matters: the sine table needs the clamped degrees, and the delta maps made later
    // need both the geometry and the degrees.
    s.geometry = glow_geometry(w, h);
    s.degrees = clamp_degrees(res_integer("degrees", "Integer"), w);
    s.sine = sine_table(s.degrees);
    std::optional<std::string> name = res_string("color", "Color");
    s.color_name = name ? *name : "random";
    glowblots_build_palette(s);
}

// A picture wiped to zero with the palette just built.
void glowblots_wipe(GlowBlots& s) {
    memset(s.image->data, 0, static_cast<size_t>(s.image->bytes_per_line) * s.image->height);
    // These copies go stale as soon as glowblots_build_palette releases the old colours, so a wipe
    // must follow each rebuild before a blot is drawn.
    s.pixels.clear();
    for (const XColor& c : s.palette)
        s.pixels.push_back(c.pixel);
    plane_reset(s.plane, s.image->width, s.image->height, s.pixels);
}

// Pixels of the host's byte order go straight into the image's rows.
template <typename Pixel> void store_square(GlowBlots& s, int x, int y, int w, int h) {
    for (int j = 0; j < h; j++) {
        // The row is found in bytes, because rows may be padded, and x is added after the cast so
        // that it counts pixels. Pixel must match the image's bits_per_pixel.
        Pixel* row = reinterpret_cast<Pixel*>(s.image->data + static_cast<size_t>(y + j) *
                                                                  s.image->bytes_per_line) +
                     x;
        const int* index = s.plane.index.data() + static_cast<size_t>(y + j) * s.plane.width + x;
        for (int i = 0; i < w; i++)
            row[i] = static_cast<Pixel>(s.pixels[static_cast<size_t>(index[i])]);
    }
}

// Slower path for the remaining layouts, such as 24 bits per pixel or a foreign byte order, where
// XPutPixel does the packing.
void store_square_any(GlowBlots& s, int x, int y, int w, int h) {
    for (int j = 0; j < h; j++) {
        const int* index = s.plane.index.data() + static_cast<size_t>(y + j) * s.plane.width + x;
        for (int i = 0; i < w; i++)
            XPutPixel(s.image, x + i, y + j, s.pixels[static_cast<size_t>(index[i])]);
    }
}

void blot_step(GlowBlots& s, Blot& blot) {
    int x, y;
    blot_advance(blot, s.geometry, s.sine, x, y);
    // The blot has already advanced here, so one without a map still moves but draws nothing. An
    // empty palette would leave no pixel values to look up.
    if (!blot.map || s.palette.empty()) return;
    const int d = s.geometry.diameter;
    plane_add_blot(s.plane, blot.map.get(), d, x, y);
    // The square is cut at the right and bottom edges only, so the code below needs x and y to be
    // zero or more.
    const int w = std::min(d, s.image->width - x), h = std::min(d, s.image->height - y);
    if (w <= 0 || h <= 0) return;
    // htonl leaves 1 unchanged only on a big-endian host. Single-byte pixels have no byte order,
    // so the 8-bit case below does not ask for it.
    const bool host_order = s.image->byte_order == (htonl(1) == 1 ? MSBFirst : LSBFirst);
    if (host_order && s.image->bits_per_pixel == 32)
        store_square<uint32_t>(s, x, y, w, h);
    else if (host_order && s.image->bits_per_pixel == 16)
        store_square<uint16_t>(s, x, y, w, h);
    else if (s.image->bits_per_pixel == 8)
        store_square<uint8_t>(s, x, y, w, h);
    else
        store_square_any(s, x, y, w, h);
    XPutImage(s.display, s.window, s.gc, s.image, x, y, x, y, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
}

} // namespace

void display_run(Display* display, Window window) {
    GlowBlots s;
    s.display = display;
    s.window = window;
    const int count = clamp_blot_count(res_integer("count", "Integer"));
    std::unique_ptr<Blot[]> blots(new (std::nothrow) Blot[static_cast<size_t>(count)]);
    if (!blots) {
        fprintf(stderr, "Could not allocate %d GlowBlots\n", count);
        exit(1);
    }
    glowblots_setup(s);
    // A failed map is reported and the run goes on, as blot_step skips blots without one. With a
    // count of 4, blots 1 and 3 get the flag.
    for (int i = 0; i < count; i++)
        if (!blot_make_delta_map(blots[static_cast<size_t>(i)], s.geometry, i % 2 == 1, s.degrees))
            fprintf(stderr, "Could not allocate Delta Map!\n");
    const int delay = std::max(res_integer("delay", "Integer"), 0);
    // With 10 cycles and 90 degrees the period is 900. If cycles is zero or less, the counter is
    // never below the period and every frame starts a new picture.
    const long period = static_cast<long>(res_integer("cycles", "Integer")) * s.degrees;
    // Starting at the period sends the first pass through the reset below, which fills the plane
    // and the pixel values before any blot uses them.
    long counter = period;
    for (;;) {
        handle_pending_events(display);
        if (counter < period) {
            counter++;
        } else {
            XClearWindow(display, window);
            for (int i = 0; i < count; i++)
                blot_reposition(blots[static_cast<size_t>(i)], s.geometry, s.degrees);
            glowblots_build_palette(s);
            glowblots_wipe(s);
            counter = 0;
        }
        for (int i = 0; i < count; i++)
            blot_step(s, blots[static_cast<size_t>(i)]);
        // The server is brought in step before each pause (without a delay, every frame); the
        // frames between pauses only need their requests sent.
        if (!delay || counter % 4 == 0)
            XSync(display, False);
        else
            XFlush(display);
        // The delay covers four frames rather than one, so 5000 microseconds come to about 1250
        // per frame.
        if (delay && counter % 4 == 0) sleep_microseconds(static_cast<unsigned long>(delay));
    }
}
