// Following real windows on the X server as a small manager that does not reparent.
#include <X11/Xatom.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "host.h"
#include "wmlib/picture.h"
#include "wmlib/support.h"

namespace wmhost {

namespace {

// Connects to the display, claims the window manager's role on the root window and keeps one
// ClientWindow record for each followed top-level window. X events update the record first and are
// then passed to the modules as packets. open_x has to succeed before the other methods that use
// the display; it adopts the windows already on screen, and manage takes in later ones as they ask
// to be mapped. Flags and counters in the record tell the host's own actions from those of
// clients, so that a change is not announced twice.
bool g_redirect_refused = false;

// Replaces Xlib's default handler, which would end the program on the first error. Errors are
// dropped, except that BadAccess on request 2 is remembered: XSelectInput sends that request, and
// it fails this way when another client already holds SubstructureRedirect on the root.
int on_x_error(Display*, XErrorEvent* e) {
    // Windows vanish between an event and the host's answer to it; that is normal here.
    if (e->error_code == BadAccess && e->request_code == 2 /* ChangeWindowAttributes */)
        g_redirect_refused = true;
    return 0;
}

std::string text_property(Display* d, Window w, Atom property) {
    XTextProperty tp{};
    if (!XGetTextProperty(d, w, &tp, property) || !tp.value) return {};
    // The bytes are copied before XFree releases them. Text is cut at the first NUL, so a property
    // that holds several strings yields just the first.
    std::string s(reinterpret_cast<const char*>(tp.value), tp.nitems);
    XFree(tp.value);
    if (const size_t z = s.find('\0'); z != std::string::npos) s.resize(z);
    return s;
}

// Falls back to the given pixel with a message, so a misspelt colour name does not stop the host.
unsigned long named_pixel(Display* d, int screen, const std::string& name, unsigned long fallback) {
    XColor exact, screen_colour;
    if (XAllocNamedColor(d, DefaultColormap(d, screen), name.c_str(), &screen_colour, &exact))
        return screen_colour.pixel;
    std::fprintf(stderr, "wmhost: cannot allocate colour %s\n", name.c_str());
    return fallback;
}

} // namespace

bool Host::open_x() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        const char* name = std::getenv("DISPLAY");
        std::fprintf(stderr, "wmhost: can't open display %s\n", name ? name : "");
        return false;
    }
    // Keeps the X connection from being inherited by programs the host executes.
    fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
    // Has to be installed before the root selection below, whose failure is an expected outcome
    // and is read from the flag.
    XSetErrorHandler(on_x_error);
    screen_ = DefaultScreen(display_);
    root_ = RootWindow(display_, screen_);
    screen_width_ = DisplayWidth(display_, screen_);
    screen_height_ = DisplayHeight(display_, screen_);
    wm_state_ = XInternAtom(display_, "WM_STATE", False);
    wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    wm_delete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    wm_change_state_ = XInternAtom(display_, "WM_CHANGE_STATE", False);
    const unsigned long black = BlackPixel(display_, screen_), white = WhitePixel(display_, screen_);
    fore_pixel_ = named_pixel(display_, screen_, settings_.fore, black);
    back_pixel_ = named_pixel(display_, screen_, settings_.back, white);
    hilight_fore_pixel_ = named_pixel(display_, screen_, settings_.hilight_fore, white);
    hilight_back_pixel_ = named_pixel(display_, screen_, settings_.hilight_back, black);
    CapturePictureColormap(display_, root_);
    // Without management the host takes no events from the root and adopts no windows, but it has
    // the display, the atoms and the colours ready.
    if (!settings_.manage) return true;

    g_redirect_refused = false;
    // The X server lets just one client select SubstructureRedirect on a window, which is what
    // makes that client the window manager.
    XSelectInput(display_, root_,
                 SubstructureRedirectMask | SubstructureNotifyMask | FocusChangeMask);
    // Errors arrive asynchronously, so the flag means nothing until XSync has waited for the
    // server to process the request.
    XSync(display_, False);
    if (g_redirect_refused) {
        std::fprintf(stderr, "wmhost: another window manager is running on %s\n",
                     DisplayString(display_));
        return false;
    }
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    // The redirect is already in place, so a window mapped from now on arrives as a MapRequest,
    // and one mapped earlier is found here. Unmapped windows are left out until they ask to be
    // mapped.
    if (XQueryTree(display_, root_, &root_return, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[i], &a) && !a.override_redirect &&
                a.map_state == IsViewable)
                manage(children[i], true);
        }
        if (children) XFree(children);
    }
    return true;
}

// WM_STATE holds two items, the state and the icon window, here None. Xlib takes format 32 data as
// an array of long, even where long has 64 bits.
void Host::set_wm_state(Window w, long state) {
    const long data[2] = {state, static_cast<long>(None)};
    XChangeProperty(display_, w, wm_state_, wm_state_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data), 2);
}

// Refreshes the whole record, both when a window is taken in and when one of its properties
// changes. Missing texts get fixed defaults, so modules do not receive an empty name or class
// because a property is absent.
void Host::read_properties(ClientWindow& c) {
    c.name = text_property(display_, c.w, XA_WM_NAME);
    if (c.name.empty()) c.name = "Untitled";
    c.icon_name = text_property(display_, c.w, XA_WM_ICON_NAME);
    // Has to follow the name's own default. A window with neither property is "Untitled" in both
    // places, and one without an icon name follows later changes of its name.
    if (c.icon_name.empty()) c.icon_name = c.name;
    XClassHint hint{};
    c.res_name = "NoResource";
    c.res_class = "NoClass";
    if (XGetClassHint(display_, c.w, &hint)) {
        if (hint.res_name) c.res_name = hint.res_name;
        if (hint.res_class) c.res_class = hint.res_class;
        // Xlib allocates the two strings separately, so each is freed on its own after being
        // copied.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    if (XWMHints* h = XGetWMHints(display_, c.w)) {
        c.icon_window = (h->flags & IconWindowHint) ? h->icon_window : 0;
        c.icon_pixmap = (h->flags & IconPixmapHint) ? h->icon_pixmap : 0;
        XFree(h);
    }
    long supplied = 0;
    // Clearing the flags marks the remaining size fields as unset.
    if (!XGetWMNormalHints(display_, c.w, &c.size_hints, &supplied)) c.size_hints.flags = 0;
    Window transient_for = 0;
    if (XGetTransientForHint(display_, c.w, &transient_for))
        c.flags |= FlagTransient;
    else
        c.flags &= ~FlagTransient;
}

void Host::load_mini_icon(ClientWindow& c, const std::string& file) {
    // The first icon that loads stays; later calls for the same window do nothing.
    if (!display_ || c.mini_icon) return;
    Picture* p = FindAndLoadPicture(display_, root_, settings_.icon_path.c_str(),
                                    settings_.pixmap_path.c_str(), file.c_str(), 0);
    if (!p) {
        std::fprintf(stderr, "wmhost: cannot load mini icon %s\n", file.c_str());
        return;
    }
    c.mini_icon = p->picture;
    c.mini_mask = p->mask;
    c.mini_width = p->width;
    c.mini_height = p->height;
    // A depth of 0 is recorded as 1.
    c.mini_depth = p->depth ? p->depth : 1;
    // Only the name and the structure are freed. The picture and mask ids now belong to the record
    // and have to stay valid on the server.
    std::free(p->name);
    std::free(p);
}

// Takes in one window. existing is true for windows found on screen at start and false for those
// that ask to be mapped. Modules are told of the window, its names and its geometry before they
// hear that it is iconified or mapped.
void Host::manage(Window w, bool existing) {
    XWindowAttributes a;
    // Fails when the window has already been destroyed, and then no record is made.
    if (!XGetWindowAttributes(display_, w, &a)) return;
    if (a.override_redirect) {
        if (!existing) XMapWindow(display_, w);
        return;
    }
    auto owned = std::make_unique<ClientWindow>();
    ClientWindow& c = *owned;
    c.w = w;
    c.id = next_record_id_++;
    c.x = a.x;
    c.y = a.y;
    c.width = a.width;
    c.height = a.height;
    c.border = a.border_width;
    c.desk = desk_;
    read_properties(c);
    // Runs after read_properties, so the names and class are already in the record.
    apply_styles(c);
    bool iconic = false;
    // The initial state matters only for a window not yet mapped; one already visible is taken as
    // normal.
    if (!existing) {
        if (XWMHints* h = XGetWMHints(display_, w)) {
            iconic = (h->flags & StateHint) && h->initial_state == IconicState;
            XFree(h);
        }
    }
    if (iconic) c.flags |= FlagIconified;
    // Map, unmap, configure and destroy events come through the root's SubstructureNotify, so just
    // property and focus changes are asked of the window itself.
    XSelectInput(display_, w, PropertyChangeMask | FocusChangeMask);
    // The record lives on the heap and only its owning pointer moves, so c stays valid below.
    windows_.push_back(std::move(owned));

    send_configure(c, PktAddWindow);
    send_names(c);
    // The window's first configure, as once it is placed: modules that follow geometry, colours
    // and focus flags through configure packets only (the configuration editor's own dialog)
    // have them from the start, not from the first move.
    send_configure(c, PktConfigureWindow);
    if (iconic) {
        // The window is not mapped in this case; it waits for a later MapRequest, which x_event
        // answers by deiconifying it.
        set_wm_state(w, IconicState);
        const BriskWord body[7] = {static_cast<BriskWord>(w), static_cast<BriskWord>(w), c.id,
                                   0, 0, 0, 0};
        broadcast(PktIconify, body);
        return;
    }
    set_wm_state(w, NormalState);
    if (existing) {
        // An already visible window brings no MapNotify, so the packet that announces it as mapped
        // is sent here. A new window gets it from the MapNotify that follows XMapWindow.
        c.mapped = true;
        c.announced_mapped = true;
        const BriskWord body[3] = {static_cast<BriskWord>(w), static_cast<BriskWord>(w), c.id};
        broadcast(PktWindowMapped, body);
    } else {
        c.mapped = true;
        XMapWindow(display_, w);
    }
}

void Host::x_readable() {
    // Empties Xlib's queue completely, because events left in it would not make the connection
    // readable again.
    while (XPending(display_)) {
        XEvent ev;
        XNextEvent(display_, &ev);
        x_event(ev);
    }
}

void Host::x_event(XEvent& ev) {
    switch (ev.type) {
    case MapRequest: {
        const Window w = ev.xmaprequest.window;
        ClientWindow* c = find_window(w);
        if (!c) {
            manage(w, false);
        } else if (c->iconified()) {
            iconify(*c, false);
        } else {
            // The server sends MapRequest only for an unmapped window, so the record is corrected
            // before visibility is worked out again.
            c->mapped = false;
            update_visibility(*c);
        }
        break;
    }
    case MapNotify: {
        ClientWindow* c = find_window(ev.xmap.window);
        // Announces the mapping once; later map events for the same record stay silent while the
        // flag is set.
        if (c && !c->announced_mapped) {
            c->announced_mapped = true;
            const BriskWord body[3] = {static_cast<BriskWord>(c->w), static_cast<BriskWord>(c->w),
                                       c->id};
            broadcast(PktWindowMapped, body);
        }
        break;
    }
    case UnmapNotify: {
        ClientWindow* c = find_window(ev.xunmap.window);
        if (!c) break;
        // Real unmaps that the host caused itself are counted in ignore_unmaps: with a count of 1,
        // the first is swallowed and the next means withdrawal. A sent event is a client's
        // explicit withdrawal and skips the count, which matters for an iconified window that has
        // no real unmap left to give. If both kinds arrive, the second finds no record.
        if (!ev.xunmap.send_event && c->ignore_unmaps > 0) {
            --c->ignore_unmaps;
            break;
        }
        // The client withdrew its window (or a module took it into a window of its own).
        set_wm_state(c->w, WithdrawnState);
        // Stops property and focus events from a window that is no longer followed.
        XSelectInput(display_, c->w, NoEventMask);
        remove_window(c->w);
        break;
    }
    case DestroyNotify: remove_window(ev.xdestroywindow.window); break;
    case ReparentNotify:
        // A window moved under another parent is no longer top-level and leaves the list; a move
        // to the root changes nothing here.
        if (ev.xreparent.parent != root_) remove_window(ev.xreparent.window);
        break;
    // The redirect holds back a client's own resizing and restacking until the host carries it
    // out. Windows without a record get what they asked for, unchanged.
    case ConfigureRequest: {
        const XConfigureRequestEvent& r = ev.xconfigurerequest;
        ClientWindow* c = find_window(r.window);
        XWindowChanges changes{};
        changes.x = r.x;
        changes.y = r.y;
        changes.width = r.width;
        changes.height = r.height;
        changes.border_width = r.border_width;
        changes.sibling = r.above;
        changes.stack_mode = r.detail;
        unsigned long mask = r.value_mask;
        if (c) {
            if (mask & CWX) c->x = r.x;
            if (mask & CWY) c->y = r.y;
            if (mask & (CWWidth | CWHeight)) {
                int w = (mask & CWWidth) ? r.width : c->width;
                int h = (mask & CWHeight) ? r.height : c->height;
                // Clamping looks at both dimensions and may alter either, so both are written back
                // and requested. On a 200x100 window, a request for width 300 alone is clamped as
                // 300x100.
                ClampSizeToHints(&c->size_hints, &w, &h);
                c->width = changes.width = w;
                c->height = changes.height = h;
                mask |= CWWidth | CWHeight;
            }
            if (mask & CWBorderWidth) c->border = r.border_width;
        }
        XConfigureWindow(display_, r.window, static_cast<unsigned>(mask), &changes);
        if (c) {
            // The record already holds the new values, so the ConfigureNotify that follows matches
            // it and sends no second packet.
            send_configure(*c);
            if (mask & CWStackMode) {
                const BriskWord body[3] = {static_cast<BriskWord>(c->w),
                                           static_cast<BriskWord>(c->w), c->id};
                if (r.detail == Above) broadcast(PktRaiseWindow, body);
                if (r.detail == Below) broadcast(PktLowerWindow, body);
            }
        }
        break;
    }
    case ConfigureNotify: {
        const XConfigureEvent& e = ev.xconfigure;
        ClientWindow* c = find_window(e.window);
        if (!c || e.event != root_) break;
        // Repeats of what the record already says stop here, which leaves changes the host did not
        // record beforehand.
        if (c->x == e.x && c->y == e.y && c->width == e.width && c->height == e.height &&
            c->border == e.border_width)
            break;
        c->x = e.x;
        c->y = e.y;
        c->width = e.width;
        c->height = e.height;
        c->border = e.border_width;
        send_configure(*c);
        break;
    }
    case PropertyNotify: {
        ClientWindow* c = find_window(ev.xproperty.window);
        if (!c) break;
        const BriskWord head[3] = {static_cast<BriskWord>(c->w), static_cast<BriskWord>(c->w),
                                   c->id};
        const Atom atom = ev.xproperty.atom;
        if (atom == XA_WM_NAME) {
            const std::string icon_before = c->icon_name, name_before = c->name;
            read_properties(*c);
            broadcast(PktWindowName, head, &c->name);
            // A window without an icon name of its own shows its name there too.
            if (c->icon_name != icon_before) broadcast(PktIconName, head, &c->icon_name);
        } else if (atom == XA_WM_ICON_NAME) {
            read_properties(*c);
            broadcast(PktIconName, head, &c->icon_name);
        } else if (atom == XA_WM_CLASS) {
            read_properties(*c);
            broadcast(PktResClass, head, &c->res_class);
            // Class and instance name share one property, so both packets go out even if just one
            // of them changed.
            broadcast(PktResName, head, &c->res_name);
        } else if (atom == XA_WM_HINTS || atom == XA_WM_NORMAL_HINTS ||
                   atom == XA_WM_TRANSIENT_FOR) {
            // These hints have no packet of their own here; the record is refreshed for later use,
            // such as clamping sizes.
            read_properties(*c);
        }
        break;
    }
    case ClientMessage:
        // This is the message XIconifyWindow sends to the root to have a window iconified.
        if (ev.xclient.message_type == wm_change_state_ && ev.xclient.data.l[0] == IconicState) {
            if (ClientWindow* c = find_window(ev.xclient.window)) iconify(*c, true);
        }
        break;
    case FocusIn: {
        // Keyboard grabs move the focus only for a while, so their events do not count as a
        // change.
        if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab) break;
        ClientWindow* c = find_window(ev.xfocus.window);
        // Modules hear of the focus only when it reaches a different followed window.
        if (c && focus_ != c->w) {
            focus_ = c->w;
            send_focus();
        }
        break;
    }
    default: break;
    }
}

} // namespace wmhost
