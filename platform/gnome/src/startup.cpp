// Start-up tokens on the root window, claimed under a server grab so that two programs starting
// at once cannot both win.
#include "gnome/startup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Stores "session\nclient" in a root window property and returns true if the caller now holds it.
// The atom is looked up before the grab, so that the grab spans just the read, the decision and
// the write.
bool gnome_startup_acquire_token(const char* property_name, const char* sm_id) {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !property_name || !*property_name) return false;
    Display* dpy = GDK_DISPLAY_XDISPLAY(gd);
    const char* sm = getenv("SESSION_MANAGER");
    std::string session = sm ? sm : "";
    std::string client = sm_id ? sm_id : "";
    Window root = DefaultRootWindow(dpy);
    Atom atom = XInternAtom(dpy, property_name, False);

    XGrabServer(dpy);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string held;
    if (XGetWindowProperty(dpy, root, atom, 0, 4096, False, XA_STRING, &type, &format, &n, &after,
                           &data) == Success &&
        type == XA_STRING && format == 8 && data)
        held.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    std::string held_session = held.substr(0, held.find('\n'));
    std::string held_client =
        held.find('\n') == std::string::npos ? std::string() : held.substr(held.find('\n') + 1);
    // The claim fails only when another client of the same session holds the token. A value from a
    // different session is stale and gets replaced, and a client that comes back with the same id
    // gets its own token again.
    bool acquired = held.empty() || held_session != session || held_client == client;
    if (acquired) {
        std::string value = session + "\n" + client;
        XChangeProperty(dpy, root, atom, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
    }
    XUngrabServer(dpy);
    // Xlib buffers requests; without the flush the ungrab could wait in the buffer while the
    // server stays grabbed.
    XFlush(dpy);
    return acquired;
}
