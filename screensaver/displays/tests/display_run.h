#pragma once
// Running the display programs under the test kit's Xvfb: windows to draw into, the programs
// as children, and what their windows show.
#include <X11/Xlib.h>
#include <string>
#include <vector>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

namespace displays_test {

using namespace std::chrono_literals;

inline const std::vector<std::string> kDisplays = {"attraction", "penetrate", "superquadrics",
                                                   "tetrafract", "glowblots", "loopcurve",
                                                   "lightning",  "tileshift"};

// Options that keep the slow-paced displays busy enough to be seen moving within seconds.
inline std::vector<std::string> quick_options(const std::string& name) {
    if (name == "loopcurve") return {"-delay", "1"};
    if (name == "tileshift") return {"-delay", "1000", "-delay2", "50000"};
    return {};
}

// A server of the caller's own with the given screens ("1024x768x8"), for a setting the shared
// server does not offer and for measuring a server's work alone; its display name, or empty
// when it did not start.
inline std::string start_private_server(testkit::Child& server,
                                        const std::vector<std::string>& screens) {
    std::vector<std::string> args = {"Xvfb", "-displayfd", "1"};
    for (size_t i = 0; i < screens.size(); i++)
        args.insert(args.end(), {"-screen", std::to_string(i), screens[i]});
    args.insert(args.end(), {"-nolisten", "tcp", "-noreset", "+extension", "GLX"});
    server = testkit::Child(args);
    if (!server.started()) return {};
    std::string number;
    testkit::poll_until(
        [&] {
            std::string out = server.stdout_text();
            if (out.find('\n') == std::string::npos) return !server.running();
            number = out.substr(0, out.find('\n'));
            return true;
        },
        20s);
    return number.empty() ? std::string() : ":" + number;
}

// Windows side by side in a grid of slots, so that no window hides another's drawing (the
// server keeps no backing store).
inline Window fixture_window(Display* dpy, int width, int height, int screen = 0) {
    static int slot = 0;
    const int columns = screen == 0 ? 6 : 3, rows = screen == 0 ? 6 : 3;
    const int x = (slot % columns) * 212, y = (slot / columns % rows) * 162;
    slot = (slot + 1) % (columns * rows);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, BlackPixel(dpy, screen));
    XMapWindow(dpy, w);
    XSync(dpy, False);
    testkit::poll_until([&] { return testkit::is_viewable(dpy, w); }, 5s);
    return w;
}

inline std::string hex(Window w) {
    char text[32];
    snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(w));
    return text;
}

inline testkit::Child start_display(const std::string& name, std::vector<std::string> args,
                                    const std::string& display_name = {}) {
    args.insert(args.begin(), testkit::bin_path(name));
    testkit::ChildOptions options;
    options.env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    // The leak checker stops every thread at exit, and trips over llvmpipe's rasterizer
    // threads; one-threaded rendering draws the same pictures.
    options.env["LP_NUM_THREADS"] = "0";
    if (!display_name.empty()) options.env["DISPLAY"] = display_name;
    return testkit::Child(args, options);
}

inline size_t lit_pixels(const testkit::Image& image) {
    size_t n = 0;
    for (uint32_t p : image.pixels)
        n += (p & 0xffffff) != 0;
    return n;
}

// Waits until two grabs of the window, taken one after the other, differ and show something.
inline bool shows_animation(Display* dpy, Window w, std::chrono::milliseconds deadline) {
    testkit::Image first;
    return testkit::poll_until(
        [&] {
            testkit::Image now = testkit::grab(dpy, w);
            if (now.empty()) return false;
            bool moved =
                !first.empty() && testkit::differing_pixels(first, now) > 0 && lit_pixels(now) > 0;
            if (first.empty() || !moved) first = now;
            return moved;
        },
        deadline, 100ms);
}

// No sanitizer or X error report in a child's error output.
inline bool clean_report(const std::string& err) {
    for (const char* bad : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                            "runtime error:", "X Error", "BadDrawable", "BadMatch", "BadValue"})
        if (err.find(bad) != std::string::npos) return false;
    return true;
}

} // namespace displays_test
