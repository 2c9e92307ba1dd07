// xshot: saves the contents of an X window as PNG.
//   xshot [-display D] (-root | -id WINDOW | -name NAME) [-wait SECONDS] out.png
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testkit/x.h"

// Returns 0 on success or for help, 2 for a command line without an output file or a window
// choice, and 1 when the display, the window or the image fails.
int main(int argc, char** argv) {
    const char* display = nullptr;
    std::string name, out;
    Window id = 0;
    bool root = false;
    double wait = 5;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last, without its value, fails the i + 1 < argc test and ends up as the
        // output file name. Base 0 lets -id take 0x1a as well as 26.
        if (a == "-display" && i + 1 < argc) display = argv[++i];
        else if (a == "-root") root = true;
        else if (a == "-id" && i + 1 < argc) id = std::strtoul(argv[++i], nullptr, 0);
        else if (a == "-name" && i + 1 < argc) name = argv[++i];
        else if (a == "-wait" && i + 1 < argc) wait = std::atof(argv[++i]);
        else if (a == "--help" || a == "-help") {
            std::puts("usage: xshot [-display D] (-root | -id WINDOW | -name NAME) [-wait S] out.png");
            return 0;
        } else out = a;
    }
    if (out.empty() || (!root && !id && name.empty())) {
        std::fputs("usage: xshot [-display D] (-root | -id WINDOW | -name NAME) [-wait S] out.png\n",
                   stderr);
        return 2;
    }
    Display* dpy = XOpenDisplay(display);
    if (!dpy) {
        std::fprintf(stderr, "xshot: cannot open display\n");
        return 1;
    }
    // The root window wins over -id, and -id over -name: the search by name runs just when id is
    // still 0.
    if (root) id = DefaultRootWindow(dpy);
    if (!id) {
        // Seconds become whole milliseconds, so -wait 0.5 polls for 500 and the default 5 for
        // 5000.
        auto w = testkit::wait_for_window(dpy, name,
                                          std::chrono::milliseconds(static_cast<long>(wait * 1000)));
        if (!w) {
            std::fprintf(stderr, "xshot: no window named %s\n", name.c_str());
            return 1;
        }
        id = *w;
    }
    testkit::Image img = testkit::grab(dpy, id);
    XCloseDisplay(dpy);
    if (!testkit::save_png(img, out)) {
        std::fprintf(stderr, "xshot: cannot grab or write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
