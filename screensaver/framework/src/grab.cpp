/*
 * Gets the picture already on the screen into a display's window, so that the display can draw on
 * top of it. For the real root, the screen is copied into a pixmap that becomes the window's
 * background. Any other window is unmapped, the programs beneath get time to repaint, and it is
 * mapped again with no background, so the server leaves the pixels that were there. A window with
 * its own colormap first gets colours from the default one, so that the copied pixels keep their
 * look. Queued X events are thrown away along the way.
 */
#include "ssframework/grab.h"

#include <X11/Xatom.h>
#include <X11/Xmu/WinUtil.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <algorithm>
#include <chrono>
#include <vector>

#include "ssframework/colors.h"
#include "ssframework/display.h"
#include "ssframework/random.h"
#include "ssframework/resources.h"
#include "ssframework/visual.h"

namespace {

// Set only while install_visible_colormaps has its own handler in place.
XErrorHandler previous_error_handler = nullptr;

// Other programs' windows can vanish between being listed and being queried, so these two errors
// are expected and dropped. The rest go on to the handler that was installed before.
int ignore_bad_window_error(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    return previous_error_handler ? previous_error_handler(display, error) : 0;
}

// The wait in microseconds: the resource in seconds, scaled by 100000 as the daemon's own
// grabbers always have; out-of-range values take the default.
unsigned long grab_wait(const char* name, double fallback) {
    // A missing or malformed resource reads as 0.0 and so takes the fallback. A fallback of 2.5
    // gives 250000 microseconds, a quarter of a second.
    double seconds = res_float(name, "Seconds");
    if (seconds <= 0.00001 || seconds > 20) seconds = fallback;
    return static_cast<unsigned long>(seconds * 100000);
}

// Waits for the window's MapNotify, but never forever: a window that someone else keeps from
// being mapped must not hang the display.
void wait_for_map_notify(Display* display, Window window) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    XEvent event;
    for (;;) {
        // This looks at events Xlib has already read, which poll can't see, and it flushes the
        // output buffer when none matches, so the map request really goes out.
        if (XCheckIfEvent(display, &event, is_map_notify_for, reinterpret_cast<XPointer>(&window)))
            return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // The cap of 100 ms has the queue checked again regularly even if the socket stays silent.
        // Close to the deadline the shorter time left is used.
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

void map_window_and_wait(Display* display, Window window, bool saver) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    if (!saver) {
        XSizeHints hints{};
        // Marking position and size as the user's own asks the window manager to put the window
        // back where it was, over the same part of the screen.
        hints.flags = USPosition | USSize | PPosition | PSize;
        hints.x = attributes.x;
        hints.y = attributes.y;
        hints.width = attributes.width;
        hints.height = attributes.height;
        XSetWMNormalHints(display, window, &hints);
        // MapNotify is delivered only with StructureNotifyMask selected, so the mask is added
        // before mapping and the old one is put back after the wait.
        XSelectInput(display, window, attributes.your_event_mask | StructureNotifyMask);
    }
    XMapRaised(display, window);
    if (!saver) {
        wait_for_map_notify(display, window);
        XSelectInput(display, window, attributes.your_event_mask);
        XSync(display, True);
    }
}

} // namespace

bool is_saver_window(Display* display, Window window) {
    Atom version = XInternAtom(display, "_NOCTURNE_VERSION", False);
    Atom type = None;
    int format = 0;
    unsigned long nitems = 0, after = 0;
    unsigned char* data = nullptr;
    // XGetWindowProperty also succeeds when the property is absent and then reports the type None,
    // so the type test is what decides.
    bool found = XGetWindowProperty(display, window, version, 0, 1, False, XA_STRING, &type,
                                    &format, &nitems, &after, &data) == Success &&
                 type == XA_STRING;
    if (data) XFree(data);
    return found;
}

bool draws_on_virtual_root(Screen* screen, Window window) {
    return window == find_virtual_root(screen) && !is_saver_window(DisplayOfScreen(screen), window);
}

void install_visible_colormaps(Screen* screen) {
    Display* display = DisplayOfScreen(screen);
    // Errors from earlier requests arrive during this sync and still reach the old handler. The
    // sync before the handler is restored does the same for the requests made in between.
    XSync(display, False);
    previous_error_handler = XSetErrorHandler(ignore_bad_window_error);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned nchildren = 0;
    if (XQueryTree(display, find_virtual_root(screen), &root, &parent, &children, &nchildren)) {
        for (unsigned i = 0; i < nchildren; i++) {
            // Children of the root are often window manager frames, while the colormap that
            // matters belongs to the client window inside.
            Window client = XmuClientWindow(display, children[i]);
            if (!client) client = children[i];
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, client, &attributes) && attributes.colormap &&
                attributes.map_state == IsViewable)
                XInstallColormap(display, attributes.colormap);
        }
        if (children) XFree(children);
    }
    // Installed last, so it is the one left active where the hardware holds a single colormap.
    XInstallColormap(display, DefaultColormapOfScreen(screen));
    XSync(display, False);
    XSetErrorHandler(previous_error_handler);
    previous_error_handler = nullptr;
    XSync(display, False);
}

void clone_default_colormap(Screen* screen, Colormap colormap, Visual* visual) {
    if (colormap == DefaultColormapOfScreen(screen)) return;
    Display* display = DisplayOfScreen(screen);
    int default_cells = cells_of_visual(screen, DefaultVisualOfScreen(screen));
    int target_cells = cells_of_visual(screen, visual);
    // Only pixel values that exist in both visuals can be carried over: with 256 and 16 cells, n
    // is 16.
    int n = std::min(default_cells, target_cells);
    if (n <= 0) return;
    std::vector<XColor> colors(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        colors[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i);
    XQueryColors(display, DefaultColormapOfScreen(screen), colors.data(), n);
    std::vector<unsigned long> pixels(static_cast<size_t>(n));
    int got = n;
    alloc_writable_cells(display, colormap, pixels.data(), got);
    for (XColor& c : colors)
        c.flags = DoRed | DoGreen | DoBlue;
    // Storing into a cell this client has not allocated for writing is an X error, so the single
    // bulk store needs all n cells and colormaps of equal size.
    if (got == n && default_cells == target_cells) {
        XStoreColors(display, colormap, colors.data(), n);
        return;
    }
    // In the partial case a colour is stored only if its pixel is among the cells obtained.
    // binary_search needs the sorted copy.
    std::vector<unsigned long> obtained(pixels.begin(), pixels.begin() + got);
    std::sort(obtained.begin(), obtained.end());
    for (int i = 0; i < got; i++) {
        XColor& c = colors[static_cast<size_t>(i)];
        if (std::binary_search(obtained.begin(), obtained.end(), c.pixel))
            XStoreColor(display, colormap, &c);
    }
}

void grab_screen_into_window(Screen* screen, Window window) {
    Display* display = DisplayOfScreen(screen);
    Window root = RootWindowOfScreen(screen);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    bool saver = is_saver_window(display, window);
    bool real_root = window == root && !saver;
    unsigned long wait = 0;
    // The root window can't be unmapped, so its wait stays 0 and the unmapping step below is
    // skipped.
    if (!real_root) {
        wait = saver ? grab_wait("grabRootDelay", 2.5) : grab_wait("grabWindowDelay", 0.66);
        XSetWindowBackgroundPixmap(display, window, None);
    }
    bool grabbed_pointer = false, grabbed_keyboard = false;
    // With the saver window unmapped, clicks and keys would reach the programs beneath it. A
    // failed grab does not stop the work, and the flags make sure that only grabs that succeeded
    // are released.
    if (saver) {
        grabbed_pointer =
            XGrabPointer(display, root, True, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
        grabbed_keyboard = XGrabKeyboard(display, root, True, GrabModeAsync, GrabModeAsync,
                                         CurrentTime) == GrabSuccess;
    }
    if (wait > 0) {
        XUnmapWindow(display, window);
        install_visible_colormaps(screen);
        XSync(display, True);
        sleep_microseconds(wait);
    }
    if (real_root) {
        Pixmap pixmap = XCreatePixmap(display, window, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height),
                                      static_cast<unsigned>(attributes.depth));
        clone_default_colormap(screen, attributes.colormap, attributes.visual);
        XGCValues values{};
        values.function = GXcopy;
        // By default the copy would leave out the areas covered by child windows, and on a root
        // window those hold nearly everything visible.
        values.subwindow_mode = IncludeInferiors;
        GC gc = XCreateGC(display, window, GCFunction | GCSubwindowMode, &values);
        XCopyArea(display, root, pixmap, gc, attributes.x, attributes.y,
                  static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height),
                  0, 0);
        XFreeGC(display, gc);
        XSetWindowBackgroundPixmap(display, window, pixmap);
        // The server keeps the pixmap for as long as the window uses it as background, so the
        // client's own reference can go at once.
        XFreePixmap(display, pixmap);
    } else {
        clone_default_colormap(screen, attributes.colormap, attributes.visual);
        map_window_and_wait(display, window, saver);
        if (attributes.colormap) XInstallColormap(display, attributes.colormap);
        XSync(display, False);
    }
    if (grabbed_pointer) XUngrabPointer(display, CurrentTime);
    if (grabbed_keyboard) XUngrabKeyboard(display, CurrentTime);
    XSync(display, True);
}

void grab_screen(Screen* screen, Window window) {
    grab_screen_into_window(screen, window);
}
