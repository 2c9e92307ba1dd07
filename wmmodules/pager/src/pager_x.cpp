// BriskPager's windows: the pager window with its desk maps, the icon window, the miniatures of
// the windows and everything drawn in them.
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "pager.h"
#include "wmlib/support.h"

namespace {

// X rejects a window of width or height 0 and limits sizes to 16 bits. Computed sizes pass through
// here on their way to a request: 0 becomes 1 and 40000 becomes 32767.
unsigned int Size(int v) {
    return static_cast<unsigned int>(std::clamp(v, 1, 32767));
}

// Gives null for a desk without a map, which callers use to decide whether a miniature can exist.
// With desks 2 to 4 on show, desk 3 is Desks[1] and desk 5 is null.
DeskRecord* DeskOf(Pager& p, int desk) {
    return p.shown(desk) ? &p.Desks[static_cast<size_t>(desk - p.desk1)] : nullptr;
}

// The result is still null when "fixed" cannot be loaded either, so the caller has to test it.
XFontStruct* LoadFontOrFixed(Display* dpy, const std::string& name) {
    XFontStruct* f = XLoadQueryFont(dpy, name.c_str());
    return f ? f : XLoadQueryFont(dpy, "fixed");
}

// Xlib takes a list of writable strings but just reads it, which is why the cast is acceptable.
// The property value is allocated by Xlib and must be released with XFree after use.
void SetTextProperty(Pager& p, const std::string& name, bool icon) {
    XTextProperty prop{};
    char* list[1] = {const_cast<char*>(name.c_str())};
    if (!XStringListToTextProperty(list, 1, &prop)) {
        std::fprintf(stderr, "%s: cannot allocate window name", MyName);
        return;
    }
    if (icon)
        XSetWMIconName(p.dpy, p.Pager_w, &prop);
    else
        XSetWMName(p.dpy, p.Pager_w, &prop);
    XFree(prop.value);
}

// Lets the window grow in steps that give one more pixel to each page. With 2 columns and vxmax 2
// there are 3 pages and 2 separators per map, so the width is 6k + 5 for pages k wide: increment 6
// and base 2 * 3 - 1 = 5. The hints are merely filled in here; the callers send them to the
// server.
void UpdateSizeHints(Pager& p) {
    const int vxmax = p.m.vxmax(), vymax = p.m.vymax();
    p.hints.width_inc = p.grid.columns * (vxmax + 1);
    p.hints.height_inc = p.grid.rows * (vymax + 1);
    p.hints.min_width = p.hints.base_width = std::max(p.grid.columns * (vxmax + 1) - 1, 1);
    p.hints.min_height = p.hints.base_height =
        std::max(p.grid.rows * (p.label_height + vymax + 1) - 2, 1);
}

// The foreground and background a view's text and mini icon are drawn with.
std::pair<unsigned long, unsigned long> ViewColours(const Pager& p, const PagerRecord& t) {
    if (&t == p.FocusWin) return {p.focus_fore_pix, p.focus_back_pix};
    return {t.text, t.back};
}

// Creates the miniature in a desk map, or leaves PagerView at 0 when the desk is not shown. An
// existing view must be destroyed beforehand, since its id is overwritten.
void CreatePagerView(Pager& p, PagerRecord& t) {
    t.PagerView = 0;
    DeskRecord* d = DeskOf(p, t.desk);
    if (!d) return;
    const auto [h, v] = MiniatureGeometry(p.m, t.x, t.y, t.width, t.height, p.desk_w, p.desk_h);
    // The computed sizes are kept for centring the mini icon, while the window itself is created
    // with sizes X accepts.
    t.pager_view_width = h.size;
    t.pager_view_height = v.size;
    XSetWindowAttributes a{};
    a.background_pixel = t.back;
    a.border_pixel = p.fore_pix;
    a.event_mask = EnterWindowMask | LeaveWindowMask | ExposureMask;
    t.PagerView =
        XCreateWindow(p.dpy, d->w, h.pos, v.pos, Size(h.size), Size(v.size), 1, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XMapRaised(p.dpy, t.PagerView);
}

// The icon window shows the current desk alone. Views of windows on other desks stay mapped but
// are parked at OFF_MAP, so a desk change needs a move and no new window.
void PlaceIconView(Pager& p, PagerRecord& t) {
    if (!t.IconView) return;
    const auto [h, v] = MiniatureGeometry(p.m, t.x, t.y, t.width, t.height, p.icon_w, p.icon_h);
    t.icon_view_width = h.size;
    t.icon_view_height = v.size;
    const bool here = t.desk == p.CurrentDesk;
    XMoveResizeWindow(p.dpy, t.IconView, here ? h.pos : OFF_MAP, here ? v.pos : OFF_MAP,
                      Size(h.size), Size(v.size));
}

// Unlike the desk map view, this one is created whatever desk the window is on, starting at
// OFF_MAP if that desk is not current. An earlier icon view must be gone already.
void CreateIconView(Pager& p, PagerRecord& t) {
    const auto [h, v] = MiniatureGeometry(p.m, t.x, t.y, t.width, t.height, p.icon_w, p.icon_h);
    t.icon_view_width = h.size;
    t.icon_view_height = v.size;
    const bool here = t.desk == p.CurrentDesk;
    XSetWindowAttributes a{};
    a.background_pixel = t.back;
    a.border_pixel = p.fore_pix;
    a.event_mask = EnterWindowMask | LeaveWindowMask | ExposureMask;
    t.IconView = XCreateWindow(p.dpy, p.Icon_w, here ? h.pos : OFF_MAP, here ? v.pos : OFF_MAP,
                               Size(h.size), Size(v.size), 1, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
    if (here)
        XGrabButton(p.dpy, 2, AnyModifier, t.IconView, True,
                    ButtonPressMask | ButtonReleaseMask | ButtonMotionMask, GrabModeAsync,
                    GrabModeAsync, 0, 0);
    XMapRaised(p.dpy, t.IconView);
}

// Draws the page boundaries of one map, V wide and U high, and is shared by the desk maps and the
// icon window. The lines are gathered first so that they go out in a single request.
void DrawLines(Pager& p, Drawable d, int V, int U) {
    std::vector<XSegment> segments;
    // XSegment holds 16-bit coordinates, so a value is clamped: a plain cast would wrap 40000
    // round to a negative position.
    auto coordinate = [](int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); };
    for (int x : GridLines(p.m.W, p.m.VxMax, V))
        segments.push_back({coordinate(x), 0, coordinate(x), coordinate(U)});
    for (int y : GridLines(p.m.H, p.m.VyMax, U))
        segments.push_back({0, coordinate(y), coordinate(V), coordinate(y)});
    if (!segments.empty())
        XDrawSegments(p.dpy, d, p.DashedGC, segments.data(), static_cast<int>(segments.size()));
}

void DrawViewLabel(Pager& p, PagerRecord& t, Window view) {
    // The small font test also protects StdGC, which initialize_pager creates only when that font
    // was loaded.
    if (!p.small_font || !t.icon_name || !view) return;
    // A view shows its mini icon instead of a name. The picture function tests the opposite
    // condition, so the two do not draw over each other.
    if (p.cfg.mini_icons && t.mini_icon) return;
    const auto [fg, bg] = ViewColours(p, t);
    XSetForeground(p.dpy, p.StdGC, fg);
    XSetBackground(p.dpy, p.StdGC, bg);
    // Clearing removes the previous name, which would otherwise show through when the new one is
    // shorter.
    XClearWindow(p.dpy, view);
    XDrawString(p.dpy, view, p.StdGC, 2, p.small_font->ascent + 2, t.icon_name->c_str(),
                static_cast<int>(t.icon_name->size()));
}

void DrawViewPicture(Pager& p, PagerRecord& t, Window view, int vw, int vh) {
    if (!p.cfg.mini_icons || !t.mini_icon || !view) return;
    // Centres the picture: a 16-pixel icon in a view 40 wide starts at 12. In a view 10 wide it
    // starts at -3, and X crops what sticks out on both sides.
    const int ox = (vw - t.mini_width) / 2, oy = (vh - t.mini_height) / 2;
    const auto [fg, bg] = ViewColours(p, t);
    XSetForeground(p.dpy, p.MiniIconGC, fg);
    XSetBackground(p.dpy, p.MiniIconGC, bg);
    XSetClipMask(p.dpy, p.MiniIconGC, t.mini_mask);
    // The mask is shifted by the same offset as the picture, or it would cut out the wrong pixels.
    XSetClipOrigin(p.dpy, p.MiniIconGC, ox, oy);
    XClearWindow(p.dpy, view);
    const unsigned int w = Size(t.mini_width), h = Size(t.mini_height);
    // A bitmap is drawn in the view's colours; a pixmap of another depth cannot be drawn at all.
    if (t.mini_depth == p.depth)
        XCopyArea(p.dpy, t.mini_icon, view, p.MiniIconGC, 0, 0, w, h, ox, oy);
    else if (t.mini_depth == 1)
        XCopyPlane(p.dpy, t.mini_icon, view, p.MiniIconGC, 0, 0, w, h, ox, oy, 1);
}

// Without a font the mask leaves GCFont out and the context keeps the server's default, so such a
// context is meant for lines, fills and copies. The depth is that of the root window.
GC MakeGC(Pager& p, unsigned long fg, unsigned long bg, XFontStruct* font) {
    XGCValues v{};
    v.foreground = fg;
    v.background = bg;
    unsigned long mask = GCForeground | GCBackground;
    if (font) {
        v.font = font->fid;
        mask |= GCFont;
    }
    return XCreateGC(p.dpy, p.Root, mask, &v);
}

} // namespace

// Works for a desk outside the shown range too, where no label is stored and the plain "Desk n" is
// made up.
std::string DeskName(const Pager& p, int desk) {
    return p.shown(desk) ? p.Desks[static_cast<size_t>(desk - p.desk1)].label : DeskLabel(p, desk);
}

void SetPagerIconName(Pager& p, const std::string& name) {
    SetTextProperty(p, name, true);
}
void SetPagerWindowName(Pager& p, const std::string& name) {
    SetTextProperty(p, name, false);
}

// Runs once, after ParseOptions. Fonts come first because the label height enters the window size,
// then colours, size and position, the windows from the outside inwards, and the drawing contexts.
// The final ReConfigure puts the maps in their real places.
void initialize_pager(Pager& p) {
    p.wm_delete = XInternAtom(p.dpy, "WM_DELETE_WINDOW", False);
    PagerSettings& c = p.cfg;

    // A font is loaded even with labels off, because the contexts made below use it without a
    // test.
    p.font = c.labels ? LoadFontOrFixed(p.dpy, c.font) : XLoadQueryFont(p.dpy, "fixed");
    if (!p.font) {
        std::fprintf(stderr, "%s: No fonts available\n", MyName);
        std::exit(1);
    }
    // With ascent 11 and descent 2 a label strip is 15 high. A height of 0 for labels switched off
    // lets the layout formulas serve both cases.
    p.label_height = c.labels ? p.font->ascent + p.font->descent + 2 : 0;
    // A small font that cannot be loaded stays null, which simply leaves the miniatures without
    // names.
    if (c.small_font) p.small_font = XLoadQueryFont(p.dpy, c.small_font->c_str());

    p.fore_pix = GetColor(c.fore.c_str());
    p.back_pix = GetColor(c.back.c_str());
    p.hi_pix = GetColor(c.hilight.c_str());
    // The focus starts as the reverse of the normal colours. Configured colours replace it just
    // below; without them, list_focus does so with the first focus packet.
    p.focus_fore_pix = p.back_pix;
    p.focus_back_pix = p.fore_pix;
    if (c.window_colours()) {
        p.win_fore_pix = GetColor(c.win_fore->c_str());
        p.win_back_pix = GetColor(c.win_back->c_str());
        p.focus_fore_pix = GetColor(c.focus_fore->c_str());
        p.focus_back_pix = GetColor(c.focus_back->c_str());
    }
    // On a monochrome screen colours cannot tell windows apart, so focused, normal and sticky ones
    // get different patterns as their background in Hilight.
    if (p.depth < 2) {
        static const char focus_bits[] = {0x02, 0x01};
        static const char normal_bits[] = {0x08, 0x02};
        static const char sticky_bits[] = {0x01, 0x02, 0x04, 0x08};
        const auto d = static_cast<unsigned>(p.depth);
        p.focus_stipple = XCreatePixmapFromBitmapData(p.dpy, p.Root, const_cast<char*>(focus_bits),
                                                      2, 2, p.fore_pix, p.back_pix, d);
        p.normal_stipple = XCreatePixmapFromBitmapData(
            p.dpy, p.Root, const_cast<char*>(normal_bits), 4, 2, p.fore_pix, p.back_pix, d);
        p.sticky_stipple = XCreatePixmapFromBitmapData(
            p.dpy, p.Root, const_cast<char*>(sticky_bits), 4, 4, p.fore_pix, p.back_pix, d);
    }

    p.grid = ComputeDeskGrid(c.rows, c.columns, p.ndesks);
    const PagerSize size = ComputePagerSize(p.m, p.grid, c.geometry_width, c.geometry_height,
                                            p.VScale, p.label_height);
    // The scale is written back, as the computation may settle on another than the one configured.
    p.VScale = size.scale;
    p.window_w = size.width;
    p.window_h = size.height;
    // The wanted sizes are wider integers than the kept ones, so a request beyond the limit can
    // still be reported in full next to the size used instead.
    for (const auto& [wanted, kept, what] : {std::tuple{size.wanted_width, size.width, "width"},
                                             std::tuple{size.wanted_height, size.height, "height"}})
        if (wanted > kept)
            std::fprintf(stderr, "%s: pager %s of %lld pixels is more than it can show, using %d\n",
                         MyName, what, wanted, kept);

    p.hints.flags = PMinSize | PResizeInc | PBaseSize | PWinGravity;
    p.hints.win_gravity = NorthWestGravity;
    int x = c.window_x, y = c.window_y;
    if (c.x_negative) {
        p.hints.win_gravity = NorthEastGravity;
        // Turns an offset from the right edge into a left position. For "-0" on a screen 1920 wide
        // with a window of 200, x is 0 + 1920 - 200 - 2 = 1718; the 2 covers the one-pixel border
        // on both sides. The gravity names the corner that is to stay fixed.
        x = x + p.m.W - p.window_w - 2;
    }
    if (c.y_negative) {
        y = y + p.m.H - p.window_h - 2;
        // Here both signs are known, so the corner is chosen from the pair and replaces what the x
        // branch set.
        p.hints.win_gravity = c.x_negative ? SouthEastGravity : SouthWestGravity;
    }
    if (c.user_position) p.hints.flags |= USPosition;
    p.hints.width = p.window_w;
    p.hints.height = p.window_h;
    p.hints.x = x;
    p.hints.y = y;
    UpdateSizeHints(p);

    XSetWindowAttributes a{};
    a.background_pixel = p.back_pix;
    a.border_pixel = p.fore_pix;
    a.event_mask = StructureNotifyMask;
    p.Pager_w =
        XCreateWindow(p.dpy, p.Root, x, y, Size(p.window_w), Size(p.window_h), 1, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XSetWMProtocols(p.dpy, p.Pager_w, &p.wm_delete, 1);
    XSetWMNormalHints(p.dpy, p.Pager_w, &p.hints);
    const std::string name = p.ndesks == 1 ? p.Desks[0].label : "Brisk Pager";

    const int vxmax = p.m.vxmax(), vymax = p.m.vymax();
    int iw = c.icon_width, ih = c.icon_height;
    // Without a configured size the icon is as large as one desk map. Two columns in a window 401
    // wide give (401 - 2 + 1) / 2 = 200, since one pixel separates the maps. The height also
    // leaves out the label strips.
    if (iw <= 0) iw = (p.window_w - p.grid.columns + 1) / p.grid.columns;
    if (ih <= 0) ih = (p.window_h - p.grid.rows * p.label_height - p.grid.rows + 1) / p.grid.rows;
    // Rounding to the page count gives the pages in the icon equal widths, and the lower bound
    // keeps the size usable in later divisions and requests.
    p.icon_w = std::max(RoundToPages(iw, vxmax), 1);
    p.icon_h = std::max(RoundToPages(ih, vymax), 1);
    a.event_mask = StructureNotifyMask | ExposureMask;
    p.Icon_w =
        XCreateWindow(p.dpy, p.Root, x, y, Size(p.icon_w), Size(p.icon_h), 1, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
    // Passive grabs on the icon window send its button events to the pager whatever modifier keys
    // are held.
    for (unsigned int button : {1u, 2u, 3u})
        XGrabButton(p.dpy, button, AnyModifier, p.Icon_w, True,
                    ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                    GrabModeAsync, 0, 0);

    XWMHints wm{};
    wm.flags = StateHint | InputHint | IconWindowHint;
    wm.initial_state = c.start_iconic ? IconicState : NormalState;
    // Tells the window manager that the pager does not want the keyboard focus.
    wm.input = False;
    wm.icon_window = p.Icon_w;
    if (c.icon_position_given) {
        wm.flags |= IconPositionHint;
        // Negative positions count from the far edge: -10 with an icon 60 wide on a screen of 1920
        // gives 1850. For y, a value below -9999 is taken as 0 instead.
        wm.icon_x = c.icon_x < 0 ? c.icon_x + p.m.W - p.icon_w : c.icon_x;
        wm.icon_y = c.icon_y < -9999 ? 0 : c.icon_y < 0 ? c.icon_y + p.m.H - p.icon_h : c.icon_y;
    }
    XClassHint cls{};
    cls.res_name = MyName;
    cls.res_class = const_cast<char*>("BriskModule");
    XTextProperty name_prop{};
    char* list[1] = {const_cast<char*>(name.c_str())};
    if (XStringListToTextProperty(list, 1, &name_prop)) {
        // Sets names, size hints, window manager hints and class together, before the window is
        // mapped, because a window manager reads them when the window appears.
        XSetWMProperties(p.dpy, p.Pager_w, &name_prop, &name_prop, nullptr, 0, &p.hints, &wm, &cls);
        XFree(name_prop.value);
    } else {
        std::fprintf(stderr, "%s: cannot allocate window name", MyName);
        // Without a name property the combined call is skipped, so the remaining hints and the
        // class are set singly. The size hints were sent earlier.
        XSetWMHints(p.dpy, p.Pager_w, &wm);
        XSetClassHint(p.dpy, p.Pager_w, &cls);
    }

    const auto [dw, dh] = DeskMapSize(p.grid, p.window_w, p.window_h, p.label_height);
    p.desk_w = std::max(dw, 1);
    p.desk_h = std::max(dh, 1);
    // The strips are provisional places that merely give the windows a valid size; ReConfigure
    // arranges them in rows and columns.
    const int strip = p.window_w / std::max(p.ndesks, 1);
    for (int i = 0; i < p.ndesks; ++i) {
        DeskRecord& d = p.Desks[static_cast<size_t>(i)];
        XSetWindowAttributes da{};
        da.background_pixel = GetColor(d.Dcolor.c_str());
        da.border_pixel = p.fore_pix;
        da.event_mask = ExposureMask | ButtonReleaseMask;
        // Each desk has three nested windows: the outer one carries the label, the map inside it
        // holds the miniatures, and the page highlight lies within the map.
        d.title_w = XCreateWindow(p.dpy, p.Pager_w, strip * i, 0, Size(strip), Size(p.window_h), 1,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWBorderPixel | CWEventMask, &da);
        da.event_mask = ButtonPressMask | ButtonReleaseMask | ButtonMotionMask | ExposureMask;
        d.w = XCreateWindow(p.dpy, d.title_w, strip * i, 0, Size(strip),
                            Size(p.window_h - p.label_height), 1, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &da);
        XSetWindowAttributes ha{};
        ha.background_pixel = p.hi_pix;
        ha.event_mask = 0;
        d.CPagerWin = XCreateWindow(
            p.dpy, d.w, OFF_MAP, OFF_MAP, Size((p.window_w - vxmax) / (vxmax + 1)),
            Size((p.window_h - p.label_height - vymax) / (vymax + 1)), 0, CopyFromParent,
            InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &ha);
        // Inner windows are mapped before outer ones, and the pager window itself comes last, so a
        // finished tree appears in one step.
        XMapRaised(p.dpy, d.CPagerWin);
        XMapRaised(p.dpy, d.w);
        XMapRaised(p.dpy, d.title_w);
    }

    p.NormalGC = MakeGC(p, p.fore_pix, p.back_pix, p.font);
    p.MiniIconGC = MakeGC(p, p.fore_pix, p.back_pix, nullptr);
    p.HiliteGC = MakeGC(p, p.depth > 1 ? p.hi_pix : p.fore_pix, p.back_pix, nullptr);
    // The label of the current desk is written on the highlight colour. If that equals the
    // foreground, as in monochrome, the text would be invisible, so it is drawn in the background
    // colour.
    const bool reverse_back = p.depth < 2 || p.fore_pix == p.hi_pix;
    p.rvGC = MakeGC(p, reverse_back ? p.back_pix : p.fore_pix, p.back_pix, p.font);
    if (p.small_font) p.StdGC = MakeGC(p, p.focus_fore_pix, p.focus_back_pix, p.small_font);
    p.DashedGC = MakeGC(p, p.fore_pix, p.back_pix, nullptr);
    XSetLineAttributes(p.dpy, p.DashedGC, 0, LineOnOffDash, CapButt, JoinMiter);
    InitBalloons(p);

    XMapRaised(p.dpy, p.Pager_w);
    ReConfigure(p);
}

// Lays everything out again from the real window size. It is needed after a change of the viewport
// limits as well as at start-up, and it may be repeated freely since positions are computed from
// scratch.
void ReConfigure(Pager& p) {
    Window root = 0;
    int gx = 0, gy = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    // The server is asked because the window manager may have granted another size than the one
    // requested. If the query fails, the last known size stays in use.
    if (XGetGeometry(p.dpy, p.Pager_w, &root, &gx, &gy, &w, &h, &border, &depth)) {
        p.window_w = static_cast<int>(w);
        p.window_h = static_cast<int>(h);
    }
    const auto [dw, dh] = DeskMapSize(p.grid, p.window_w, p.window_h, p.label_height);
    p.desk_w = std::max(dw, 1);
    p.desk_h = std::max(dh, 1);
    const int vxmax = p.m.vxmax(), vymax = p.m.vymax();
    // The separators are taken off before dividing: a map 200 wide with 3 pages and 2 lines
    // between them has pages of (200 - 2) / 3 = 66. In a very small map this may reach 0 or less,
    // which Size() raises to 1.
    const int page_w = (p.desk_w - vxmax) / (vxmax + 1), page_h = (p.desk_h - vymax) / (vymax + 1);
    UpdateSizeHints(p);
    XSetWMNormalHints(p.dpy, p.Pager_w, &p.hints);
    const auto [hx, hy] = PageHighlightPosition(p.m, p.desk_w, p.desk_h);
    const int lh = p.label_height;
    for (int k = 0; k < p.ndesks; ++k) {
        // Desks fill the grid row by row: with 3 columns, entry 4 goes to row 1, column 1.
        const int i = k / p.grid.columns, j = k % p.grid.columns;
        DeskRecord& d = p.Desks[static_cast<size_t>(k)];
        // X positions include the border, so starting at -1 hides the outer border and makes
        // neighbours share a line. With maps 200 wide, the first has its right border at 200, and
        // the second starts at 1 * 201 - 1 = 200.
        XMoveResizeWindow(p.dpy, d.title_w, j * (p.desk_w + 1) - 1, i * (lh + p.desk_h + 1) - 1,
                          Size(p.desk_w), Size(lh + p.desk_h));
        // The top border of the map falls on row label_height - 1 and so serves as the line
        // beneath the label.
        XMoveResizeWindow(p.dpy, d.w, -1, lh - 1, Size(p.desk_w), Size(p.desk_h));
        if (p.is_current(k))
            XMoveResizeWindow(p.dpy, d.CPagerWin, hx, hy, Size(page_w), Size(page_h));
        else
            XMoveResizeWindow(p.dpy, d.CPagerWin, OFF_MAP, -100, Size(page_w), Size(page_h));
        // A width and height of 0 mean the whole window, and the last argument asks for Expose
        // events, through which the contents can be redrawn after the resize.
        XClearArea(p.dpy, d.title_w, 0, 0, 0, 0, True);
        XClearArea(p.dpy, d.w, 0, 0, 0, 0, True);
    }
    for (auto& t : p.Start)
        MoveResizePagerView(p, t);
}

// Expects a record whose two view ids are no longer in use. The last call gives the new views
// their unfocused background and contents, so callers highlight a focused window again themselves.
void AddNewWindow(Pager& p, PagerRecord& t) {
    CreatePagerView(p, t);
    CreateIconView(p, t);
    Hilight(p, &t, false);
}

// The ids are reset because 0 is how the other functions recognise that a view does not exist.
void DestroyViews(Pager& p, PagerRecord& t) {
    if (t.PagerView) XDestroyWindow(p.dpy, t.PagerView);
    if (t.IconView) XDestroyWindow(p.dpy, t.IconView);
    t.PagerView = t.IconView = 0;
}

// Moves a window's miniature to another desk and stores the desk number. Depending on whether the
// old and new desks are shown, the map view is created, moved between maps or destroyed.
void ChangeDeskForWindow(Pager& p, PagerRecord& t, int newdesk) {
    if (!t.PagerView) {
        t.desk = newdesk;
        // AddNewWindow creates both views, so the icon view has to go first or its window would be
        // left behind without an owner. If the new desk is hidden too, just the icon view comes
        // back.
        if (t.IconView) XDestroyWindow(p.dpy, t.IconView);
        t.IconView = 0;
        AddNewWindow(p, t);
        return;
    }
    const auto [h, v] = MiniatureGeometry(p.m, t.x, t.y, t.width, t.height, p.desk_w, p.desk_h);
    t.pager_view_width = h.size;
    t.pager_view_height = v.size;
    if (DeskRecord* d = DeskOf(p, newdesk)) {
        // The position given here is relative to the new map, so reparenting and moving happen in
        // one request and the miniature does not flash up in the wrong place.
        XReparentWindow(p.dpy, t.PagerView, d->w, h.pos, v.pos);
        XResizeWindow(p.dpy, t.PagerView, Size(h.size), Size(v.size));
    } else {
        XDestroyWindow(p.dpy, t.PagerView);
        t.PagerView = 0;
    }
    // Stored before the icon view is placed, because PlaceIconView compares it with the current
    // desk.
    t.desk = newdesk;
    PlaceIconView(p, t);
}

void MoveResizePagerView(Pager& p, PagerRecord& t) {
    if (t.PagerView) {
        const auto [h, v] = MiniatureGeometry(p.m, t.x, t.y, t.width, t.height, p.desk_w, p.desk_h);
        t.pager_view_width = h.size;
        t.pager_view_height = v.size;
        XMoveResizeWindow(p.dpy, t.PagerView, h.pos, v.pos, Size(h.size), Size(v.size));
    } else if (p.shown(t.desk)) {
        // The desk is shown but the map view is missing, so both views are built anew, the old
        // icon view being removed first.
        if (t.IconView) XDestroyWindow(p.dpy, t.IconView);
        t.IconView = 0;
        AddNewWindow(p, t);
        return;
    }
    PlaceIconView(p, t);
}

// Brings sticky windows along to the current desk. Those already there are still placed again,
// because the viewport may have moved under them. It must run after CurrentDesk and the viewport
// have been updated.
void MoveStickyWindows(Pager& p) {
    for (auto& t : p.Start) {
        if (!t.sticky()) continue;
        if (t.desk == p.CurrentDesk)
            MoveResizePagerView(p, t);
        else
            ChangeDeskForWindow(p, t, p.CurrentDesk);
    }
}

// Shows a new viewport or desk by moving the page highlight, redrawing the icon and placing its
// views again. It reads the state in p.m and CurrentDesk, so callers set those first.
void MovePage(Pager& p) {
    p.scroll_pending = false;
    const auto [hx, hy] = PageHighlightPosition(p.m, p.desk_w, p.desk_h);
    for (int k = 0; k < p.ndesks; ++k) {
        const Window hw = p.Desks[static_cast<size_t>(k)].CPagerWin;
        if (p.is_current(k)) {
            XMoveWindow(p.dpy, hw, hx, hy);
            // The highlight is kept below the miniatures, which would otherwise be covered by it.
            XLowerWindow(p.dpy, hw);
        } else {
            XMoveWindow(p.dpy, hw, OFF_MAP, OFF_MAP);
        }
    }
    DrawIconGrid(p, true);
    for (auto& t : p.Start)
        PlaceIconView(p, t);
    // The name is sent to the server only when the desk differs from the last one named, so
    // scrolling within a desk causes no property changes.
    if (p.CurrentDesk != p.last_named_desk) {
        SetPagerIconName(p, DeskName(p, p.CurrentDesk));
        p.last_named_desk = p.CurrentDesk;
    }
}

// Takes an index into Desks, not a desk number, and ignores one out of range. The erase flag
// matters for a desk that is not current: it removes a highlight left in the label strip.
void DrawGrid(Pager& p, int k, bool erase) {
    if (k < 0 || k >= p.ndesks) return;
    DeskRecord& d = p.Desks[static_cast<size_t>(k)];
    DrawLines(p, d.w, p.desk_w, p.desk_h);
    // The strip is filled to one pixel less than the label height, so a height below 2 leaves
    // nothing to draw.
    if (!p.cfg.labels || p.label_height < 2) return;
    const bool current = p.is_current(k);
    if (current)
        XFillRectangle(p.dpy, d.title_w, p.HiliteGC, 0, 0, Size(p.desk_w),
                       Size(p.label_height - 1));
    else if (erase)
        XClearArea(p.dpy, d.title_w, 0, 0, Size(p.desk_w), Size(p.label_height - 1), False);
    std::string text = d.label;
    int w = XTextWidth(p.font, text.c_str(), static_cast<int>(text.size()));
    // A label too wide for the map gives way to the bare desk number, and if that does not fit
    // either, the strip stays without text.
    if (w > p.desk_w) {
        text = std::to_string(p.desk1 + k);
        w = XTextWidth(p.font, text.c_str(), static_cast<int>(text.size()));
    }
    if (w > p.desk_w) return;
    XDrawString(p.dpy, d.title_w, current ? p.rvGC : p.NormalGC, (p.desk_w - w) / 2,
                p.font->ascent + 1, text.c_str(), static_cast<int>(text.size()));
}

// Here the highlight is painted into the icon window and is not a window of its own as in the
// maps. Without erase, the highlight at the previous page would remain.
void DrawIconGrid(Pager& p, bool erase) {
    if (erase) XClearWindow(p.dpy, p.Icon_w);
    DrawLines(p, p.Icon_w, p.icon_w, p.icon_h);
    const int vxmax = p.m.vxmax(), vymax = p.m.vymax();
    const auto [x, y] = PageHighlightPosition(p.m, p.icon_w, p.icon_h);
    XFillRectangle(p.dpy, p.Icon_w, p.HiliteGC, x, y, Size((p.icon_w - vxmax) / (vxmax + 1)),
                   Size((p.icon_h - vymax) / (vymax + 1)));
}

// Gives both views their focused or normal background and redraws their contents. A null record is
// ignored, and a view that does not exist is skipped.
void Hilight(Pager& p, PagerRecord* t, bool on) {
    if (!t) return;
    for (Window view : {t->PagerView, t->IconView}) {
        if (!view) continue;
        if (p.depth > 1) {
            // Changing a background does not alter what is on screen; the clear at the end of the
            // loop makes it visible. It also wipes name and picture, hence the four drawing calls
            // afterwards.
            XSetWindowBackground(p.dpy, view, on ? p.focus_back_pix : t->back);
        } else {
            // Focus takes precedence over the sticky pattern, so a focused sticky window looks
            // like any other focused one.
            const Pixmap stipple = on            ? p.focus_stipple
                                   : t->sticky() ? p.sticky_stipple
                                                 : p.normal_stipple;
            XSetWindowBackgroundPixmap(p.dpy, view, stipple);
        }
        XClearWindow(p.dpy, view);
    }
    LabelWindow(p, *t);
    LabelIconWindow(p, *t);
    PictureWindow(p, *t);
    PictureIconWindow(p, *t);
}

void LabelWindow(Pager& p, PagerRecord& t) {
    DrawViewLabel(p, t, t.PagerView);
}
void LabelIconWindow(Pager& p, PagerRecord& t) {
    DrawViewLabel(p, t, t.IconView);
}
void PictureWindow(Pager& p, PagerRecord& t) {
    DrawViewPicture(p, t, t.PagerView, t.pager_view_width, t.pager_view_height);
}
void PictureIconWindow(Pager& p, PagerRecord& t) {
    DrawViewPicture(p, t, t.IconView, t.icon_view_width, t.icon_view_height);
}

// Must run before the display is closed, and does nothing without one. The pointers are cleared so
// that a second call frees nothing twice.
void FreePagerResources(Pager& p) {
    if (!p.dpy) return;
    for (XFontStruct* f : {p.font, p.small_font, p.balloon.font})
        if (f) XFreeFont(p.dpy, f);
    p.font = p.small_font = p.balloon.font = nullptr;
}
