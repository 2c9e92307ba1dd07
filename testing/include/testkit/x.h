#pragma once
// Looking at and poking real X windows: find, grab to PNG, count colours, inject input, bell.
#include <X11/Xlib.h>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// Pixels as 0xRRGGBB, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool empty() const { return pixels.empty(); }
};

// Searches the window tree below the root of `screen` for a window whose WM_NAME (or, failing
// that, WM_CLASS instance or class) equals `name`.
std::optional<Window> find_window(Display* dpy, const std::string& name, int screen = -1);
std::optional<Window> wait_for_window(Display* dpy, const std::string& name,
                                      std::chrono::milliseconds deadline, int screen = -1);
// Top-level windows (children of the root) that are mapped.
std::vector<Window> mapped_toplevels(Display* dpy, int screen = -1);
bool is_viewable(Display* dpy, Window w);
// The window's children, bottom of the stack first, and its parent (0 when it has gone).
std::vector<Window> children_of(Display* dpy, Window w);
Window parent_of(Display* dpy, Window w);

// Contents of a window (or a rectangle of it), colours resolved through its colormap.
Image grab(Display* dpy, Window w);
Image grab(Display* dpy, Window w, int x, int y, int width, int height);
bool save_png(const Image& image, const std::string& path);
std::optional<Image> load_png(const std::string& path);
size_t count_colours(const Image& image);
// Number of pixels that differ (sizes must match; otherwise all of them).
size_t differing_pixels(const Image& a, const Image& b);

// Input sent with XSendEvent straight to a window.
void send_key(Display* dpy, Window w, unsigned long keysym, unsigned int state = 0);
void send_button(Display* dpy, Window w, int x, int y, unsigned int button,
                 unsigned int state = 0);
void send_delete_window(Display* dpy, Window w);
// Real input through the XTEST extension: the server routes it as if typed.
void xtest_key(Display* dpy, unsigned long keysym, bool with_shift = false,
               bool with_control = false);
void xtest_text(Display* dpy, const std::string& text);
void xtest_click(Display* dpy, int root_x, int root_y, unsigned int button = 1);
void xtest_move(Display* dpy, int root_x, int root_y);

// Counts XkbBellNotify events on a display from its creation on.
class BellWatcher {
  public:
    explicit BellWatcher(Display* dpy);
    // Processes pending events and returns the total seen so far.
    int count();
    bool wait_for(int n, std::chrono::milliseconds deadline);

  private:
    Display* dpy_;
    int event_base_ = 0;
    int seen_ = 0;
};

// Records X errors instead of exiting, for the lifetime of the object.
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* dpy);
    ~XErrorTrap();
    int errors();   // syncs, then returns the count so far
  private:
    Display* dpy_;
    XErrorHandler old_;
};

} // namespace testkit
