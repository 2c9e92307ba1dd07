// The bevelled base widget every other widget builds on.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kit.h"
#include "wmlib/support.h"

namespace {

// The first widget sets up the display (when OpenKitDisplay has not) and the shared colours.
void PrepareKitColours() {
    // Runs for each new widget. The display part is skipped once a connection exists, and the
    // static flag below limits the colour allocation to one pass per process.
    KitState& kit = Kit();
    if (!kit.display) {
        kit.display = XOpenDisplay(kit.display_name);
        if (!kit.display) {
            std::fprintf(stderr, "Can't open display\n%s\n", XDisplayName(kit.display_name));
            std::exit(-1);
        }
        kit.connection = ConnectionNumber(kit.display);
        kit.screen = DefaultScreen(kit.display);
        kit.root = RootWindow(kit.display, kit.screen);
        kit.colormap = DefaultColormap(kit.display, kit.screen);
        kit.wm_delete_window = XInternAtom(kit.display, "WM_DELETE_WINDOW", False);
    }
    static bool done = false;
    if (done) return;
    done = true;
    // The result stays a signed long until it has been tested, because -1 reports failure; white
    // and black stand in for a background or foreground that cannot be had.
    const long bg = AllocNamedColor(kit.resources.background.c_str());
    kit.background = bg >= 0 ? static_cast<unsigned long>(bg) : WhitePixel(kit.display, kit.screen);
    // Both bevel shades derive from the pixel really obtained, so they also fit the white
    // fallback.
    kit.hilite = HighlightColor(kit.background);
    kit.shadow = ShadowColor(kit.background);
    const long fg = AllocNamedColor(kit.resources.foreground.c_str());
    kit.foreground = fg >= 0 ? static_cast<unsigned long>(fg) : BlackPixel(kit.display, kit.screen);
}

} // namespace

// The order matters: display and shared colours first, then the window, then the shared GCs, which
// need a drawable, and last the GCs of this widget. The window stays unmapped until Map.
WinBase::WinBase(WinBase* parent_widget, int w, int h, int px, int py)
    : parent(parent_widget), x(px), y(py), width(w), height(h) {
    PrepareKitColours();
    KitState& kit = Kit();
    if (parent) {
        // A child copies its parent's look as it is now; later changes to the parent do not reach
        // it.
        background = parent->background;
        foreground = parent->foreground;
        hilite = parent->hilite;
        shadow = parent->shadow;
        bevel_width = parent->bevel_width;
    } else {
        background = kit.background;
        foreground = kit.foreground;
        hilite = kit.hilite;
        shadow = kit.shadow;
        // Each bevel line is drawn on every redraw; beyond a few hundred nothing is left to see.
        bevel_width = ConfigInteger(kit.resources.bevelwidth.c_str(), INT_MIN, kMaxBevelWidth, 0,
                                    "bevelwidth");
    }

    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    // StructureNotifyMask brings the size changes. Pointer motion is not selected here, so a
    // widget that relies on OnMotion has to select it for its own window.
    attributes.event_mask =
        KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
    // X refuses a window with a zero side, so a size below 1 becomes 1 here, while the width and
    // height members keep the requested numbers.
    window = XCreateWindow(kit.display, parent ? parent->window : kit.root, x, y,
                           static_cast<unsigned>(width > 0 ? width : 1),
                           static_cast<unsigned>(height > 0 ? height : 1), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    KitPrepareDrawing(window);

    if (parent) {
        toplevel = parent->toplevel;
        // A shared GC is passed on as it is, but a parent's private one is copied. FreeOwnGCs
        // frees whatever is not shared, so two widgets holding the same private GC would free it
        // twice.
        auto inherit = [&](GC parent_gc, GC shared) {
            if (parent_gc == shared) return shared;
            GC gc = XCreateGC(kit.display, window, 0, nullptr);
            XCopyGC(kit.display, parent_gc, ~0ul, gc);
            return gc;
        };
        hilite_gc = inherit(parent->hilite_gc, kit.hilite_gc);
        shadow_gc = inherit(parent->shadow_gc, kit.shadow_gc);
        foreground_gc = inherit(parent->foreground_gc, kit.foreground_gc);
        font = kit.font;
    } else {
        // A widget without a parent is its own toplevel; descendants copy this pointer, so the
        // whole tree leads to the same root widget.
        toplevel = this;
        hilite_gc = kit.hilite_gc;
        shadow_gc = kit.shadow_gc;
        foreground_gc = kit.foreground_gc;
        font = kit.font;

        XTextProperty name{};
        char* app = const_cast<char*>(kit.app_name.c_str());
        if (!XStringListToTextProperty(&app, 1, &name)) {
            std::fprintf(stderr, "cannot allocate window name");
            return;
        }
        XSizeHints size_hints{};
        // Only fields named in the flags count: at least 1x1, resizable in single pixels, with the
        // top left corner as the reference point.
        size_hints.flags = PMinSize | PResizeInc | PWinGravity;
        size_hints.min_width = size_hints.min_height = 1;
        size_hints.width_inc = size_hints.height_inc = 1;
        size_hints.win_gravity = NorthWestGravity;
        XWMHints wm_hints{};
        wm_hints.flags = InputHint | StateHint;
        wm_hints.input = True;
        wm_hints.initial_state = NormalState;
        XClassHint class_hint{app, app};
        // The application name serves as window title, icon title and class. icon_name_set stays
        // false, so a later SetWindowName still replaces the icon title too.
        XSetWMProperties(kit.display, window, &name, &name, kit.argv, kit.argc, &size_hints,
                         &wm_hints, &class_hint);
        XFree(name.value);
    }

    RegisterKitWindow(window, this);
    // With this protocol set, the window manager asks for a close by a client message instead of
    // cutting the connection.
    XSetWMProtocols(kit.display, window, &kit.wm_delete_window, 1);
}

// Unregistering comes first, so no event can be routed to a widget being torn down. XDestroyWindow
// also destroys the subwindows on the server, so child widgets must be deleted before their
// parent.
WinBase::~WinBase() {
    UnregisterKitWidget(this);
    FreeOwnGCs();
    if (own_font_) XFreeFont(Kit().display, font);
    if (window) XDestroyWindow(Kit().display, window);
}

// Draws bevel_width nested outlines, each one pixel further in. For a 40x20 widget with a bevel of
// 2 they span 0..39 by 0..19 and 1..38 by 1..18. Sunken is the same drawing with the two GCs
// swapped.
void WinBase::DrawBevel(int w, int h) {
    Display* d = Kit().display;
    GC top_left = raised ? hilite_gc : shadow_gc;
    GC bottom_right = raised ? shadow_gc : hilite_gc;
    for (int i = 0; i < bevel_width; ++i) {
        XDrawLine(d, window, bottom_right, i, h - i - 1, w - i - 1, h - i - 1);
        XDrawLine(d, window, bottom_right, w - i - 1, i, w - i - 1, h - i - 1);
        // The top and left lines come last and so take the corner pixels they share with the other
        // two.
        XDrawLine(d, window, top_left, i, i, w - i - 1, i);
        XDrawLine(d, window, top_left, i, i, i, h - i - 1);
    }
}

void WinBase::Draw(XEvent* event) {
    // Expose events arrive in series and count tells how many still follow, so only the last one
    // draws. A null event, as Redraw passes, draws at once.
    if (event && event->type == Expose && event->xexpose.count != 0) return;
    DrawBevel(width, height);
}

void WinBase::OnButtonPress(XEvent*) {}
void WinBase::OnButtonRelease(XEvent*) {}
void WinBase::OnKeyPress(XEvent*) {}
void WinBase::OnMotion(XEvent*) {}

// Only records the size and repaints, as the window already has it; Resize is the call that asks
// the server for a new size.
void WinBase::OnResize(int w, int h, XEvent*) {
    width = w;
    height = h;
    Redraw(true);
}

void WinBase::Map() {
    Display* d = Kit().display;
    // Children are mapped first so that they appear together with their parent. This reaches
    // direct subwindows only; deeper ones must be mapped by their own parent.
    XMapSubwindows(d, window);
    XMapRaised(d, window);
    XSync(d, False);
}

void WinBase::Redraw(bool clear) {
    // XClearWindow produces no Expose event, so the virtual Draw has to be called directly
    // afterwards.
    if (clear) XClearWindow(Kit().display, window);
    Draw(nullptr);
}

void WinBase::Move(int px, int py) {
    x = px;
    y = py;
    XMoveWindow(Kit().display, window, x, y);
}

// Both sizes must be at least 1: they go to X unchanged, without the constructor's lower limit.
void WinBase::Resize(int w, int h) {
    width = w;
    height = h;
    XResizeWindow(Kit().display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
}

void WinBase::SetSizeHints(int px, int py, int w, int h, int min_width, int min_height,
                           int max_width, int max_height, int width_inc, int height_inc,
                           int base_width, int base_height, int gravity) {
    XSizeHints hints{};
    // The flags are fixed, so each limit passed is in force and a 0 does not mean "unset".
    // USPosition and USSize present the geometry as the user's choice.
    hints.flags = USPosition | USSize | PMinSize | PMaxSize | PResizeInc | PBaseSize | PWinGravity;
    hints.x = px;
    hints.y = py;
    hints.width = w;
    hints.height = h;
    hints.min_width = min_width;
    hints.min_height = min_height;
    hints.max_width = max_width;
    hints.max_height = max_height;
    hints.width_inc = width_inc;
    hints.height_inc = height_inc;
    hints.base_width = base_width;
    hints.base_height = base_height;
    hints.win_gravity = gravity;
    XSetWMNormalHints(Kit().display, window, &hints);
    // The hints are set before the move and resize, so the window manager judges the new geometry
    // by the new limits.
    Move(px, py);
    Resize(w, h);
}

// Leaves the kit's shared GCs alone, since other widgets draw with them. All three members end up
// null, so a second call does nothing, but they must be refilled before the next drawing.
void WinBase::FreeOwnGCs() {
    KitState& kit = Kit();
    if (hilite_gc && hilite_gc != kit.hilite_gc) XFreeGC(kit.display, hilite_gc);
    if (shadow_gc && shadow_gc != kit.shadow_gc) XFreeGC(kit.display, shadow_gc);
    if (foreground_gc && foreground_gc != kit.foreground_gc) XFreeGC(kit.display, foreground_gc);
    hilite_gc = shadow_gc = foreground_gc = nullptr;
}

// Reads the current background and font, so callers set those first. The new GC belongs to the
// widget and is released by FreeOwnGCs.
GC WinBase::MakeGC(unsigned long fg) {
    XGCValues values{};
    values.function = GXcopy;
    values.plane_mask = AllPlanes;
    values.foreground = fg;
    values.background = background;
    values.line_width = 0;
    values.font = font->fid;
    values.graphics_exposures = False;
    return XCreateGC(Kit().display, window,
                     GCFunction | GCPlaneMask | GCForeground | GCBackground | GCLineWidth | GCFont |
                         GCGraphicsExposures,
                     &values);
}

void WinBase::SetBackground(const char* colour) {
    const long pixel = AllocNamedColor(colour);
    background = pixel >= 0 ? static_cast<unsigned long>(pixel) : Kit().background;
    // The shades must follow the new background before the GCs are made from them. The foreground
    // GC is remade as well because it carries the background pixel too.
    hilite = HighlightColor(background);
    shadow = ShadowColor(background);
    FreeOwnGCs();
    hilite_gc = MakeGC(hilite);
    shadow_gc = MakeGC(shadow);
    foreground_gc = MakeGC(foreground);
    XSetWindowBackground(Kit().display, window, background);
    // A new background attribute alone does not repaint the window. Clearing does, but it also
    // wipes the bevel, which stays away until the next draw.
    XClearWindow(Kit().display, window);
}

void WinBase::SetForeground(const char* colour) {
    const long pixel = AllocNamedColor(colour);
    foreground = pixel >= 0 ? static_cast<unsigned long>(pixel) : Kit().foreground;
    // The test FreeOwnGCs makes, for this GC alone; the bevel GCs do not depend on the foreground.
    if (foreground_gc && foreground_gc != Kit().foreground_gc)
        XFreeGC(Kit().display, foreground_gc);
    foreground_gc = MakeGC(foreground);
}

// A null name or a font that cannot be loaded returns the widget to the shared font. own_font_
// records whether the current font is the widget's to free, so the old one is released before the
// flag and pointer change.
void WinBase::SetFont(const char* name) {
    XFontStruct* loaded = name ? XLoadQueryFont(Kit().display, name) : nullptr;
    if (own_font_) XFreeFont(Kit().display, font);
    own_font_ = loaded != nullptr;
    font = loaded ? loaded : Kit().font;
    FreeOwnGCs();
    hilite_gc = MakeGC(hilite);
    shadow_gc = MakeGC(shadow);
    foreground_gc = MakeGC(foreground);
}

void WinBase::SetTransientFor(Window w) {
    XSetTransientForHint(Kit().display, window, w);
}

namespace {

// Sets one text property of the window; false (after the message) when it cannot be made.
bool SetTextProperty(Window w, const char* text, const char* failure,
                     void (*set)(Display*, Window, XTextProperty*)) {
    XTextProperty property{};
    char* list = const_cast<char*>(text);
    if (!XStringListToTextProperty(&list, 1, &property)) {
        std::fprintf(stderr, "%s", failure);
        return false;
    }
    set(Kit().display, w, &property);
    XFree(property.value);
    return true;
}

} // namespace

void WinBase::SetWindowName(const char* text) {
    if (!SetTextProperty(window, text, "cannot allocate window name", XSetWMName)) return;
    // The icon title follows the window title until SetIconName has set one of its own.
    if (!icon_name_set) SetTextProperty(window, text, "", XSetWMIconName);
    name_set = true;
}

void WinBase::SetIconName(const char* text) {
    if (SetTextProperty(window, text, "cannot allocate icon name", XSetWMIconName))
        icon_name_set = true;
}

// Replaces the class hint from the constructor: the instance name stays the application name and
// only the class changes.
void WinBase::SetClassHint(const char* res_class) {
    XClassHint hint{const_cast<char*>(Kit().app_name.c_str()), const_cast<char*>(res_class)};
    XSetClassHint(Kit().display, window, &hint);
}
