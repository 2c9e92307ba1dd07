/*
 * Finds X windows, reads their pixels, sends them input and watches for bells and errors, all over
 * a connection the caller supplies. Xlib reports most errors later than the request that caused
 * them, so code that swaps the error handler calls XSync before putting the old one back. Searches
 * and grabs ignore errors because windows of another program can vanish at any moment. Input goes
 * out in two ways: as synthetic events addressed to one window, or through XTEST, where pointer
 * position and focus decide who gets it.
 */
#include "testkit/x.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <png.h>
#include <unordered_set>

#include "testkit/poll.h"

namespace testkit {

namespace {

bool window_has_name(Display* dpy, Window w, const std::string& name) {
    char* wm_name = nullptr;
    bool match = false;
    if (XFetchName(dpy, w, &wm_name) && wm_name) {
        match = name == wm_name;
        XFree(wm_name);
    }
    // A window whose title differs can still match by its class hint.
    if (match) return true;
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
        match = (hint.res_name && name == hint.res_name) ||
                (hint.res_class && name == hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return match;
}

// Depth first, testing a window before its children, and stopping at the first match. A window
// that has gone yields nothing and the search moves on to its siblings.
std::optional<Window> search(Display* dpy, Window w, const std::string& name) {
    if (window_has_name(dpy, w, name)) return w;
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root_ret, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i) found = search(dpy, children[i], name);
    if (children) XFree(children);
    return found;
}

// Stands in for Xlib's default handler, which would end the process when a window disappears
// between being listed and being queried.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Resolves pixel values of any visual class to 0xRRGGBB.
struct PixelDecoder {
    Display* dpy;
    Visual* visual;
    Colormap cmap;
    // Saves a server round trip for each repeated pixel value. It lives as long as the decoder, so
    // grab(), which makes a new one, sees later colormap changes.
    std::map<unsigned long, uint32_t> cache;

    // Position of the lowest set bit: 0xff00 gives 8. A zero mask gives 0 instead of looping
    // forever.
    static int shift_of(unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    }
    // Stretches a channel of any width to 0..255. With mask 0xf800 the shift is 11 and the maximum
    // 31, so 0x8000 becomes 16 * 255 / 31 = 131 and 0xf800 becomes 255.
    static uint32_t scale(unsigned long v, unsigned long mask) {
        int s = shift_of(mask);
        unsigned long m = mask >> s;
        return m ? static_cast<uint32_t>(((v & mask) >> s) * 255 / m) : 0;
    }
    uint32_t operator()(unsigned long pixel) {
        // TrueColor pixels carry their channels in the bits; for other classes the server is asked
        // what the colormap holds.
        if (visual->c_class == TrueColor) {
            return scale(pixel, visual->red_mask) << 16 | scale(pixel, visual->green_mask) << 8 |
                   scale(pixel, visual->blue_mask);
        }
        auto it = cache.find(pixel);
        if (it != cache.end()) return it->second;
        XColor c{};
        c.pixel = pixel;
        XQueryColor(dpy, cmap, &c);
        // XColor channels have 16 bits; the high byte is kept, so 0xffff becomes 0xff.
        uint32_t rgb = (c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8);
        cache[pixel] = rgb;
        return rgb;
    }
};

} // namespace

std::optional<Window> find_window(Display* dpy, const std::string& name, int screen) {
    // The handler is global to the process, so an XErrorTrap active around this call does not
    // count the errors raised during the search.
    auto old = XSetErrorHandler(ignore_errors);
    // A negative number means every screen of the display.
    int first = screen < 0 ? 0 : screen, last = screen < 0 ? ScreenCount(dpy) - 1 : screen;
    std::optional<Window> found;
    for (int s = first; s <= last && !found; ++s) found = search(dpy, RootWindow(dpy, s), name);
    // Brings in outstanding errors while they are still ignored.
    XSync(dpy, False);
    XSetErrorHandler(old);
    return found;
}

std::optional<Window> wait_for_window(Display* dpy, const std::string& name,
                                      std::chrono::milliseconds deadline, int screen) {
    std::optional<Window> found;
    // The assignment inside the condition keeps the result of the last try, so no further search
    // is needed after polling.
    poll_until([&] { return (found = find_window(dpy, name, screen)).has_value(); }, deadline);
    return found;
}

std::vector<Window> mapped_toplevels(Display* dpy, int screen) {
    std::vector<Window> out;
    int first = screen < 0 ? 0 : screen, last = screen < 0 ? ScreenCount(dpy) - 1 : screen;
    auto old = XSetErrorHandler(ignore_errors);
    for (int s = first; s <= last; ++s) {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, RootWindow(dpy, s), &root_ret, &parent, &children, &n)) continue;
        for (unsigned int i = 0; i < n; ++i)
            if (is_viewable(dpy, children[i])) out.push_back(children[i]);
        if (children) XFree(children);
    }
    XSync(dpy, False);
    XSetErrorHandler(old);
    return out;
}

// Installs no error handler itself. Where the window may already be gone, the caller needs one in
// place, as mapped_toplevels() has.
bool is_viewable(Display* dpy, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

std::vector<Window> children_of(Display* dpy, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) out.assign(children, children + n);
    if (children) XFree(children);
    return out;
}

Window parent_of(Display* dpy, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    // A root window has no parent, so 0 comes back for it as well as for a failed query.
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    return parent;
}

Image grab(Display* dpy, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) return {};
    return grab(dpy, w, 0, 0, a.width, a.height);
}

Image grab(Display* dpy, Window w, int x, int y, int width, int height) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a) || width <= 0 || height <= 0) return {};
    auto old = XSetErrorHandler(ignore_errors);
    // Fails with BadMatch if the window is not viewable or the rectangle reaches outside it; the
    // ignored error then turns into an empty image.
    XImage* xi = XGetImage(dpy, w, x, y, width, height, AllPlanes, ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(old);
    if (!xi) return {};
    // Falls back to the screen's default when the window has no colormap of its own.
    Colormap cmap = a.colormap ? a.colormap : DefaultColormapOfScreen(a.screen);
    PixelDecoder decode{dpy, a.visual, cmap, {}};
    Image img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<size_t>(width) * height);
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx)
            img.pixels[static_cast<size_t>(yy) * width + xx] = decode(XGetPixel(xi, xx, yy));
    XDestroyImage(xi);
    return img;
}

bool save_png(const Image& image, const std::string& path) {
    if (image.empty()) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // libpng reports errors by jumping back to this point, where setjmp then returns non-zero.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(image.width) * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint32_t p = image.at(x, y);
            // Bytes go out in the order red, green, blue: 0x112233 becomes 11, 22, 33 in hex.
            row[x * 3] = p >> 16 & 0xff;
            row[x * 3 + 1] = p >> 8 & 0xff;
            row[x * 3 + 2] = p & 0xff;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::optional<Image> load_png(const std::string& path) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&pi, path.c_str())) return std::nullopt;
    // Must be set between the two read calls: it makes libpng convert whatever the file holds to
    // 8-bit RGB, and PNG_IMAGE_SIZE depends on it.
    pi.format = PNG_FORMAT_RGB;
    std::vector<png_byte> buf(PNG_IMAGE_SIZE(pi));
    if (!png_image_finish_read(&pi, nullptr, buf.data(), 0, nullptr)) return std::nullopt;
    Image img;
    img.width = static_cast<int>(pi.width);
    img.height = static_cast<int>(pi.height);
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = buf[i * 3] << 16 | buf[i * 3 + 1] << 8 | buf[i * 3 + 2];
    return img;
}

size_t count_colours(const Image& image) {
    std::unordered_set<uint32_t> set(image.pixels.begin(), image.pixels.end());
    return set.size();
}

size_t differing_pixels(const Image& a, const Image& b) {
    // With different sizes the larger pixel count is returned: 2x2 against 3x1 gives 4.
    if (a.width != b.width || a.height != b.height)
        return std::max(a.pixels.size(), b.pixels.size());
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

void send_key(Display* dpy, Window w, unsigned long keysym, unsigned int state) {
    XKeyEvent ev{};
    ev.type = KeyPress;
    ev.display = dpy;
    ev.window = w;
    ev.root = DefaultRootWindow(dpy);
    ev.time = CurrentTime;
    ev.same_screen = True;
    ev.state = state;
    ev.keycode = XKeysymToKeycode(dpy, keysym);
    // The server marks such events as sent, so a program can recognise and ignore them. With
    // propagation on, an event nobody selected on this window passes to its ancestors.
    XSendEvent(dpy, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&ev));
    ev.type = KeyRelease;
    XSendEvent(dpy, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(dpy);
}

void send_button(Display* dpy, Window w, int x, int y, unsigned int button, unsigned int state) {
    XButtonEvent ev{};
    ev.type = ButtonPress;
    ev.display = dpy;
    ev.window = w;
    ev.root = DefaultRootWindow(dpy);
    ev.x = x;
    ev.y = y;
    ev.button = button;
    ev.state = state;
    ev.same_screen = True;
    XSendEvent(dpy, w, True, ButtonPressMask, reinterpret_cast<XEvent*>(&ev));
    ev.type = ButtonRelease;
    // The state of a release includes the button being let go: button 3 adds Button1Mask << 2,
    // which is Button3Mask. Buttons count from 1.
    ev.state = state | (Button1Mask << (button - 1));
    XSendEvent(dpy, w, True, ButtonReleaseMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(dpy);
}

void send_delete_window(Display* dpy, Window w) {
    XClientMessageEvent ev{};
    ev.type = ClientMessage;
    ev.window = w;
    ev.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.format = 32;
    ev.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.data.l[1] = CurrentTime;
    // An empty event mask delivers the message to the client that created the window, whatever it
    // selected. It is a request, which the program may answer by staying open.
    XSendEvent(dpy, w, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(dpy);
}

void xtest_key(Display* dpy, unsigned long keysym, bool with_shift, bool with_control) {
    KeyCode code = XKeysymToKeycode(dpy, keysym);
    KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
    // Modifiers go down before the key and come up after it, in reverse order. They change the
    // server's real keyboard state, so one left pressed would affect all later input.
    if (with_control) XTestFakeKeyEvent(dpy, control, True, CurrentTime);
    if (with_shift) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (with_shift) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    if (with_control) XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    XFlush(dpy);
}

void xtest_text(Display* dpy, const std::string& text) {
    for (unsigned char ch : text) {
        KeySym sym;
        switch (ch) {
        case '\n': sym = XK_Return; break;
        case '\t': sym = XK_Tab; break;
        case ' ': sym = XK_space; break;
        default: {
            char name[2] = {static_cast<char>(ch), 0};
            sym = XStringToKeysym(name);
            // Letters and digits are their own keysym names, but punctuation has names such as
            // exclam, so looking up "!" fails and its code 0x21 is used.
            if (sym == NoSymbol) sym = ch; // Latin-1 keysyms equal their code
        }
        }
        KeyCode code = XKeysymToKeycode(dpy, sym);
        // The shifted symbol of the key needs Shift held.
        bool shift = code && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym &&
                     XkbKeycodeToKeysym(dpy, code, 0, 1) == sym;
        xtest_key(dpy, sym, shift, false);
    }
}

void xtest_move(Display* dpy, int root_x, int root_y) {
    // Screen -1 means the one the pointer is on now.
    XTestFakeMotionEvent(dpy, -1, root_x, root_y, CurrentTime);
    XFlush(dpy);
}

void xtest_click(Display* dpy, int root_x, int root_y, unsigned int button) {
    // Button events happen wherever the pointer is, so it has to be moved first.
    xtest_move(dpy, root_x, root_y);
    XTestFakeButtonEvent(dpy, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    XFlush(dpy);
}

BellWatcher::BellWatcher(Display* dpy) : dpy_(dpy) {
    int opcode, error_base, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(dpy, &opcode, &event_base_, &error_base, &major, &minor))
        XkbSelectEvents(dpy, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    // Makes sure the selection has reached the server before the caller lets another client ring
    // the bell.
    XSync(dpy, False);
}

int BellWatcher::count() {
    // Fetches bells the server has already sent out.
    XSync(dpy_, False);
    while (XPending(dpy_)) {
        XEvent ev;
        // Takes every event off the queue, not just bells, so code that needs other events should
        // use a separate connection.
        XNextEvent(dpy_, &ev);
        // All XKB events share one event type; xkb_type tells them apart.
        if (ev.type == event_base_ &&
            reinterpret_cast<XkbAnyEvent*>(&ev)->xkb_type == XkbBellNotify)
            ++seen_;
    }
    return seen_;
}

bool BellWatcher::wait_for(int n, std::chrono::milliseconds deadline) {
    // n is compared with the total since construction, so waiting for a second bell takes 2, not
    // 1.
    return poll_until([&] { return count() >= n; }, deadline);
}

namespace {
// Shared by the traps of a thread, and set to zero whenever one is created.
thread_local int trapped_errors = 0;
int count_error(Display*, XErrorEvent*) {
    ++trapped_errors;
    return 0;
}
} // namespace

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy) {
    // Errors from earlier requests still go to the previous handler and are not counted here.
    XSync(dpy_, False);
    trapped_errors = 0;
    old_ = XSetErrorHandler(count_error);
}

XErrorTrap::~XErrorTrap() {
    // Late errors from requests made under the trap must arrive before the old handler, possibly
    // the one that exits, returns.
    XSync(dpy_, False);
    XSetErrorHandler(old_);
}

int XErrorTrap::errors() {
    XSync(dpy_, False);
    return trapped_errors;
}

} // namespace testkit
