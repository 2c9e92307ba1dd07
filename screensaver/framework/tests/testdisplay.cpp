// A small display for the framework's own tests and the demonstration: fills its window with the
// foreground colour and a moving band, and on request exercises the erase and grab services.
// It reports what it did on standard output so that tests can follow it.
#include <cstdio>
#include <string>

#include "ssframework/framework.h"

const char* display_class = "TestDisplay";
const char* display_defaults[] = {
    ".background:\tblack", ".foreground:\t#ff8000", "*delay:\t20000", "*testMode:\tfill", nullptr,
};
XrmOptionDescRec display_options[] = {
    option_row("-delay", ".delay", XrmoptionSepArg),
    option_row("-test-mode", ".testMode", XrmoptionSepArg),
    option_row("-foreground", ".foreground", XrmoptionSepArg),
    option_row("-verbose", ".verbose", XrmoptionIsArg),
    {},
};

void display_run(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    std::string mode = res_string("testMode", "TestMode").value_or("fill");
    while (!mode.empty() && (mode.back() == ' ' || mode.back() == '\t'))
        mode.pop_back();
    int delay = res_integer("delay", "Integer");
    if (delay < 0) delay = 0;
    unsigned long foreground = res_pixel("foreground", "Foreground", display, attributes.colormap);
    printf("window 0x%lx %dx%d mono %d\n", window, attributes.width, attributes.height,
           mono_display ? 1 : 0);
    fflush(stdout);

    XGCValues values{};
    values.foreground = foreground;
    GC gc = XCreateGC(display, window, GCForeground, &values);
    if (mode == "grab") {
        grab_screen(attributes.screen, window);
        XGetWindowAttributes(display, window, &attributes);
        printf("grabbed\n");
        fflush(stdout);
        for (;;) {
            handle_pending_events(display);
            sleep_microseconds(static_cast<unsigned long>(delay));
        }
    }
    XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(attributes.width),
                   static_cast<unsigned>(attributes.height));
    XSync(display, False);
    if (mode == "erase") {
        erase_window_animated(display, window);
        printf("erased\n");
        fflush(stdout);
        for (;;) {
            handle_pending_events(display);
            sleep_microseconds(static_cast<unsigned long>(delay));
        }
    }
    printf("drawn\n");
    fflush(stdout);
    XGCValues band_values{};
    band_values.foreground = WhitePixelOfScreen(attributes.screen) ^ foreground;
    band_values.function = GXxor;
    GC band = XCreateGC(display, window, GCForeground | GCFunction, &band_values);
    int y = 0;
    for (;;) {
        // A band that xors itself away again keeps the window mostly the foreground colour.
        XFillRectangle(display, window, band, 0, y, static_cast<unsigned>(attributes.width), 8);
        XSync(display, False);
        handle_pending_events(display);
        sleep_microseconds(static_cast<unsigned long>(delay));
        XFillRectangle(display, window, band, 0, y, static_cast<unsigned>(attributes.width), 8);
        y = (y + 8) % (attributes.height > 8 ? attributes.height : 8);
    }
}
