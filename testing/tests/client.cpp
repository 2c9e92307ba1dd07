// A tiny Xlib client that the test kit's own tests start, look at and poke.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>

int main() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    int scr = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 10, 10, 200, 100, 0,
                                   BlackPixel(dpy, scr), BlackPixel(dpy, scr));
    XStoreName(dpy, w, "testkit-client");
    // Registering this protocol makes a close request arrive as a ClientMessage, which the loop
    // below can answer with its own exit status.
    Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, w, &del, 1);
    XSelectInput(dpy, w, ExposureMask | KeyPressMask | ButtonPressMask);
    XMapWindow(dpy, w);
    GC gc = XCreateGC(dpy, w, 0, nullptr);
    XColor red{}, blue{}, exact{};
    XAllocNamedColor(dpy, DefaultColormap(dpy, scr), "red", &red, &exact);
    XAllocNamedColor(dpy, DefaultColormap(dpy, scr), "blue", &blue, &exact);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        switch (ev.type) {
        case Expose:
            // Red covers x 0 to 99 and blue x 100 to 199, which together fill the 200 by 100
            // window; the grab test samples both halves and expects exactly two colours.
            XSetForeground(dpy, gc, red.pixel);
            XFillRectangle(dpy, w, gc, 0, 0, 100, 100);
            XSetForeground(dpy, gc, blue.pixel);
            XFillRectangle(dpy, w, gc, 100, 0, 100, 100);
            XFlush(dpy);
            // Printed after the drawing requests are flushed, because the tests wait for this word
            // before they look at the window. Stdout to a pipe is block buffered, so the line
            // needs its own flush.
            std::printf("exposed\n");
            std::fflush(stdout);
            break;
        case KeyPress: {
            char buf[8] = {};
            KeySym sym;
            // XLookupString does not terminate its text; the zeroed buffer and the reduced size
            // do.
            XLookupString(&ev.xkey, buf, sizeof buf - 1, &sym, nullptr);
            std::printf("key %s\n", buf);
            std::fflush(stdout);
            if (buf[0] == 'q') {
                XCloseDisplay(dpy);
                return 0;
            }
            break;
        }
        case ButtonPress:
            XBell(dpy, 0);
            XFlush(dpy);
            break;
        case ClientMessage:
            if (static_cast<Atom>(ev.xclient.data.l[0]) == del) {
                XCloseDisplay(dpy);
                return 3;
            }
            break;
        }
    }
}
