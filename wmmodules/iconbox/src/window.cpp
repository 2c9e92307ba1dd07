// The box on the screen: windows, sizes, cell layout, icon loading and drawing.
#include <X11/extensions/shape.h>
#include <X11/xpm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "iconbox.h"
#include "wmlib/picture.h"
#include "wmlib/shade.h"
#include "wmlib/support.h"

namespace iconbox {

namespace {

constexpr long kItemEvents =
    ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | ExposureMask;
constexpr long kBarEvents =
    ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask | StructureNotifyMask;

// X refuses a window of width or height zero, and a negative number turned unsigned would be huge,
// so sizes pass through here first.
unsigned Positive(int v) {
    return static_cast<unsigned>(std::max(1, v));
}

// A child window's position as X carries it: a cell past the end of a cut icon area stays
// past it instead of wrapping round onto the cells in view.
int XPosition(long long v) {
    return static_cast<int>(std::clamp<long long>(v, X_MIN_POSITION, X_MAX_POSITION));
}

// Cells inside the icon area sit at 16-bit signed positions and the area is moved to minus the
// scroll offset, so an area longer than the largest position could be neither filled nor
// scrolled to its end: it is cut there, saying so once each time it first needs cutting.
int AreaSizeForX(long long wanted, int view, const char* what, bool& cut) {
    const long long limit = std::max<long long>(view, X_MAX_POSITION);
    if (wanted <= limit) {
        cut = false;
        return static_cast<int>(std::max<long long>(wanted, view));
    }
    if (!cut)
        std::fprintf(stderr, "%s: %s of %lld pixels is more than X accepts, using %lld\n",
                     MyName ? MyName : "", what, wanted, limit);
    cut = true;
    return static_cast<int>(limit);
}

// Draws a border two pixels thick inside the given rectangle. End points are inclusive, hence the
// -1: at x 0 with width 10 the top line runs from 0 to 9 and the one below it from 0 to 8. Callers
// swap the two GCs to make a frame look sunken.
void Relief(IconBox& box, Window w, int x, int y, int width, int height, GC light, GC dark) {
    Display* d = box.display;
    XDrawLine(d, w, light, x, y, x + width - 1, y);
    XDrawLine(d, w, light, x, y + 1, x + width - 2, y + 1);
    XDrawLine(d, w, light, x, y, x, y + height - 1);
    XDrawLine(d, w, light, x + 1, y, x + 1, y + height - 2);
    // On a monochrome screen both dark lines could vanish into a black background.
    GC outer = box.depth == 1 ? box.frame_shadow : dark;
    XDrawLine(d, w, outer, x, y + height - 1, x + width - 1, y + height - 1);
    XDrawLine(d, w, dark, x + 1, y + height - 2, x + width - 1, y + height - 2);
    XDrawLine(d, w, outer, x + width - 1, y, x + width - 1, y + height - 1);
    XDrawLine(d, w, dark, x + width - 2, y + 1, x + width - 2, y + height - 1);
}

// Creates every window of the box, the main one included. The gravity says which corner of the
// parent the window keeps its distance to when the parent is resized.
Window Child(IconBox& box, Window parent, int x, int y, int w, int h, unsigned long back,
             int gravity, long events) {
    XSetWindowAttributes a{};
    a.background_pixel = back;
    a.border_pixel = box.px.fore;
    a.win_gravity = gravity;
    a.event_mask = events;
    return XCreateWindow(box.display, parent, x, y, Positive(w), Positive(h), 0, CopyFromParent,
                         InputOutput, CopyFromParent,
                         CWBackPixel | CWBorderPixel | CWWinGravity | CWEventMask, &a);
}

GC MakeGC(IconBox& box, unsigned long fore, unsigned long back) {
    XGCValues v{};
    v.foreground = fore;
    v.background = back;
    // Without this, each copy of an icon pixmap would also send an exposure or no-exposure event.
    // The GC is made for the main window, so that window has to exist first.
    v.graphics_exposures = False;
    return XCreateGC(box.display, box.main, GCForeground | GCBackground | GCGraphicsExposures, &v);
}

// An XPM along the pixmap path, colour-limited; messages name what went wrong.
bool LoadXpm(IconBox& box, const std::string& name, Pixmap* pixmap, Pixmap* mask, unsigned* w,
             unsigned* h) {
    // The path is allocated for the caller and is freed on both branches after the read. The sizes
    // are written on success alone, so a caller's zeros survive a failure.
    char* path = LocateFileOnPath(name.c_str(), box.s.pixmap_path.c_str(), R_OK);
    if (!path) return false;
    XpmImage image;
    // Reading into an image first, and not straight into a pixmap, leaves room to reduce the
    // colours before any are allocated on the server.
    int rc = XpmReadFileToXpmImage(path, &image, nullptr);
    if (rc != XpmSuccess) {
        std::fprintf(stderr, "Problem reading pixmap %s, rc %d\n", path, rc);
        std::free(path);
        return false;
    }
    std::free(path);
    LimitXpmColors(&image, box.s.color_limit);
    XpmAttributes attributes{};
    attributes.valuemask = XpmColormap | XpmCloseness;
    attributes.colormap = DefaultColormap(box.display, box.screen);
    // Lets the library settle for a near colour when the exact one cannot be allocated.
    attributes.closeness = 40000;
    rc = XpmCreatePixmapFromXpmImage(box.display, box.root, &image, pixmap, mask, &attributes);
    if (rc != XpmSuccess) {
        std::fprintf(stderr, "Problem creating pixmap from image, rc %d\n", rc);
        XpmFreeXpmImage(&image);
        return false;
    }
    *w = image.width;
    *h = image.height;
    XpmFreeXpmImage(&image);
    XpmFreeAttributes(&attributes);
    return true;
}

// Yields a pixmap of depth 1. Callers try this format first and turn to LoadXpm when it fails; the
// hot spot of the bitmap is read but not used.
bool LoadBitmap(IconBox& box, const std::string& name, Pixmap* pixmap, unsigned* w, unsigned* h) {
    char* path = LocateFileOnPath(name.c_str(), box.s.icon_path.c_str(), R_OK);
    if (!path) return false;
    int xh = 0, yh = 0;
    const int rc = XReadBitmapFile(box.display, box.root, path, w, h, pixmap, &xh, &yh);
    std::free(path);
    return rc == BitmapSuccess;
}

void LoadBackground(IconBox& box) {
    if (box.s.pixmap.empty()) return;
    Pixmap pixmap = 0, mask = 0;
    unsigned w = 0, h = 0;
    Pixmap bitmap = 0;
    if (LoadBitmap(box, box.s.pixmap, &bitmap, &w, &h)) {
        // A window's background pixmap must have the depth of the window, so the one-bit picture
        // is expanded into a full-depth pixmap in the box's two colours.
        pixmap = XCreatePixmap(box.display, box.root, w, h, static_cast<unsigned>(box.depth));
        XGCValues v{};
        v.foreground = box.px.fore;
        v.background = box.px.back;
        GC gc = XCreateGC(box.display, pixmap, GCForeground | GCBackground, &v);
        XCopyPlane(box.display, bitmap, pixmap, gc, 0, 0, w, h, 0, 0, 1);
        XFreeGC(box.display, gc);
        XFreePixmap(box.display, bitmap);
    } else if (!LoadXpm(box, box.s.pixmap, &pixmap, &mask, &w, &h)) {
        return;
    }
    // A background is drawn without a mask, so the one from the XPM file is not needed.
    if (mask) XFreePixmap(box.display, mask);
    if (w > 0 && h > 0) XSetWindowBackgroundPixmap(box.display, box.area, pixmap);
    // The server keeps what the background needs, so the handle can be freed at once.
    XFreePixmap(box.display, pixmap);
}

void ComputeSizes(IconBox& box) {
    const Settings& s = box.s;
    box.margin = s.labels_only ? 0 : 4;
    const int font_h = box.font ? box.font->ascent + box.font->descent : 0;
    // With the default settings a cell is 4 + 48 + 8 = 60 wide, and six columns need a view of 8 +
    // 6 * 60 - 1 = 367. The extra width is 2 * 8 + 9 + 6 + 8 = 39, which makes a window of 406.
    box.cell_w = box.margin + s.max_icon_w + s.padding;
    box.cell_h = box.margin + font_h + s.max_icon_h + s.padding + 6;
    box.extra_h = 2 * s.outer_frame + s.sb_width + s.inner_frame + 8;
    box.extra_v = box.extra_h;
    // The vertical bar takes up width and the horizontal one height, so hiding one shrinks the
    // opposite-looking extra. Without the vertical bar the default extra width falls from 39 to
    // 20.
    if (s.hide_v) box.extra_h -= s.sb_width + s.inner_frame + 4;
    if (s.hide_h) box.extra_v -= s.sb_width + s.inner_frame + 4;
    // A box wider or higher than X takes is cut down to the largest it accepts.
    const long long view_w = s.padding + static_cast<long long>(box.cell_w) * s.columns - 1;
    const long long view_h = s.padding + static_cast<long long>(box.cell_h) * s.rows - 1;
    // The limit applies to the whole window, so the frame is added for the check and taken off
    // again to get the view.
    box.view_w = WindowSizeForX(view_w + box.extra_h, "box width") - box.extra_h;
    box.view_h = WindowSizeForX(view_h + box.extra_v, "box height") - box.extra_v;
    // The area must cover the view, or the holder would show through beside it.
    box.area_w = std::max(box.area_w, box.view_w);
    box.area_h = std::max(box.area_h, box.view_h);
}

// Copies a pixmap the client owns, so that the icon survives the client changing it.
Pixmap CopyPixmap(IconBox& box, Pixmap source, unsigned* w, unsigned* h, unsigned* depth) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned border = 0;
    // A pixmap that no longer exists gives 0 here, and the caller goes without the icon. The
    // caller owns the copy and has to free it.
    if (!XGetGeometry(box.display, source, &root, &x, &y, w, h, &border, depth)) return 0;
    Pixmap copy = XCreatePixmap(box.display, box.root, *w, *h, *depth);
    // A GC fits drawables of its own depth, so it is made for the copy, which may be one bit deep
    // or as deep as the screen.
    GC gc = XCreateGC(box.display, copy, 0, nullptr);
    XCopyArea(box.display, source, copy, gc, 0, 0, *w, *h, 0, 0);
    XFreeGC(box.display, gc);
    return copy;
}

// A copy of the icon pixmap of the client's hints, with the hints' mask.
bool TakeClientPixmap(IconBox& box, IconItem& item) {
    const XWMHints* h = item.hints.get();
    unsigned w = 0, hh = 0, depth = 0;
    item.icon_pixmap = CopyPixmap(box, h->icon_pixmap, &w, &hh, &depth);
    if (!item.icon_pixmap) return false;
    item.depth = depth;
    // The copy keeps its full size; the limit means that a larger picture shows just its upper
    // left part.
    item.icon_w = std::min<unsigned>(w, static_cast<unsigned>(box.s.max_icon_w));
    item.icon_h = std::min<unsigned>(hh, static_cast<unsigned>(box.s.max_icon_h));
    if (h->flags & IconMaskHint) {
        item.icon_mask = h->icon_mask;
        // The mask still belongs to the client. This bit keeps DropIcon and ReleaseItemX from
        // freeing it.
        item.mask_from_hints = true;
    }
    return true;
}

// Cuts the icon window to the outline of the mask. The offset must equal the one at which DrawItem
// copies the picture, half the margin, or outline and picture would drift apart. A shaped icon
// gets no relief.
void SetShape(IconBox& box, IconItem& item) {
    if (!item.icon_mask || !item.icon_window) return;
    XShapeCombineMask(box.display, item.icon_window, ShapeBounding, box.margin / 2, box.margin / 2,
                      item.icon_mask, ShapeSet);
    item.wflags |= ShapedIcon;
}

// Lets go of the icon picture and a client's icon window; the item keeps an icon window of
// its own (a new one when the client's was in use).
void DropIcon(IconBox& box, IconItem& item) {
    // A borrowed window goes back to the root before its handle is forgotten, and leaves the save
    // set because the box no longer holds it. The new window that replaces it is unmapped and gets
    // its place from PlaceItem.
    if (item.icon_window && !(item.wflags & OwnIconWindow)) {
        XUnmapWindow(box.display, item.icon_window);
        XReparentWindow(box.display, item.icon_window, box.root, 0, 0);
        XRemoveFromSaveSet(box.display, item.icon_window);
        item.icon_window = 0;
        item.wflags |= OwnIconWindow;
        item.icon_window = Child(box, box.area, 0, 0, box.s.max_icon_w, box.s.max_icon_h,
                                 box.px.icon_back, NorthWestGravity, kItemEvents);
    } else if (item.icon_window && (item.wflags & ShapedIcon)) {
        // Combining with no mask restores the full rectangle, so the next picture is not cut to
        // the old outline.
        XShapeCombineMask(box.display, item.icon_window, ShapeBounding, 0, 0, None, ShapeSet);
    }
    item.wflags &= ~ShapedIcon;
    if (item.icon_pixmap) XFreePixmap(box.display, item.icon_pixmap);
    if (item.icon_mask && !item.mask_from_hints) XFreePixmap(box.display, item.icon_mask);
    item.icon_pixmap = item.icon_mask = 0;
    item.mask_from_hints = false;
    // A size of zero tells PlaceItem and DrawItem to use the whole icon part of the cell.
    item.icon_w = item.icon_h = 0;
    item.depth = 0;
}

void DrawArrowShape(IconBox& box, Window w, int dir, GC light, GC dark) {
    // dir: 0 left, 1 right, 2 up, 3 down; each edge twice, on the outline and one pixel inside.
    const int s = box.s.sb_width - 1, m = s / 2;
    Display* d = box.display;
    auto line = [&](GC gc, int x1, int y1, int x2, int y2, int dx, int dy) {
        XDrawLine(d, w, gc, x1, y1, x2, y2);
        XDrawLine(d, w, gc, x1 + dx, y1 + dy, x2 + dx, y2 + dy);
    };
    switch (dir) {
    case 0:
        line(light, 0, m, s, 0, 1, 0);
        line(dark, 0, m, s, s, 1, 0);
        line(dark, s, 0, s, s, -1, 0);
        break;
    case 1:
        line(light, 0, 0, 0, s, 1, 0);
        line(light, 0, 0, s, m, -1, 0);
        line(dark, 0, s, s, m, -1, 0);
        break;
    case 2:
        line(light, m, 0, 0, s, 0, 1);
        line(dark, m, 0, s, s, 0, 1);
        line(dark, 0, s, s, s, 0, -1);
        break;
    default:
        line(light, 0, 0, s, 0, 0, 1);
        line(light, 0, 0, m, s, 0, -1);
        line(dark, s, 0, m, s, 0, -1);
        break;
    }
}

} // namespace

void SetWMIconSize(IconBox& box) {
    // Worked out here because this runs before CreateWindows, when box.margin still holds its
    // initial value.
    const int margin = box.s.labels_only ? 0 : 4;
    XIconSize* size = XAllocIconSize();
    if (!size) return;
    // Equal minimum and maximum with no increment announce a single icon size to clients.
    size->min_width = size->max_width = margin + box.s.max_icon_w;
    size->min_height = size->max_height = margin + box.s.max_icon_h;
    size->width_inc = size->height_inc = 0;
    XSetIconSizes(box.display, box.root, size, 1);
    XFree(size);
}

void CreateWindows(IconBox& box) {
    Display* d = box.display;
    const Settings& s = box.s;
    box.wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    box.wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    box.font = XLoadQueryFont(d, s.font.c_str());
    // After this fallback, or the exit below, the font is set, so the drawing code uses it without
    // a test.
    if (!box.font) box.font = XLoadQueryFont(d, "fixed");
    if (!box.font) {
        std::fprintf(stderr, "%s: No fonts available\n", MyName);
        std::exit(1);
    }
    // Needs the font, whose height is part of a cell, and supplies the sizes used in everything
    // that follows.
    ComputeSizes(box);

    XSizeHints hints{};
    hints.flags = PMinSize | PResizeInc | PWinGravity;
    // The smallest window shows one cell. With the default widths that is 60 + 8 + 39 - 1 = 106,
    // and five steps of 60 lead to the 406 of six columns, so resizing moves in whole cells.
    hints.min_width = box.cell_w + s.padding + box.extra_h - 1;
    hints.min_height = s.padding + box.cell_h + box.extra_v - 1;
    hints.width_inc = box.cell_w;
    hints.height_inc = box.cell_h;
    hints.win_gravity = NorthWestGravity;
    box.win_w = box.view_w + box.extra_h;
    box.win_h = box.view_h + box.extra_v;
    int x = 0, y = 0;
    if (s.geom_flags & (XValue | YValue)) {
        x = s.geom_x;
        y = s.geom_y;
        const bool nx = s.geom_flags & XNegative, ny = s.geom_flags & YNegative;
        // A negative offset counts from the far edge: on a screen 1280 wide, -10 and a window of
        // 406 give x = 864. The gravity below names the matching corner, so the window manager
        // keeps that edge in place when it adds its frame.
        if (nx) x += DisplayWidth(d, box.screen) - box.win_w;
        if (ny) y += DisplayHeight(d, box.screen) - box.win_h;
        hints.win_gravity = nx && ny ? SouthEastGravity
                            : nx     ? NorthEastGravity
                            : ny     ? SouthWestGravity
                                     : NorthWestGravity;
        hints.flags |= USPosition;
        hints.x = x;
        hints.y = y;
    }

    Pixels& p = box.px;
    // With one bit per pixel the configured colours cannot be shown. Black and white are shared
    // out instead, with the highlight as the reverse of the normal icon colours.
    if (box.depth < 2) {
        p.icon_hi_fore = p.icon_back = p.back = WhitePixel(d, box.screen);
        p.icon_hi_back = p.icon_fore = p.fore = BlackPixel(d, box.screen);
        p.back_hilite = p.icon_hilite = p.icon_hi_hilite = WhitePixel(d, box.screen);
        p.back_shadow = p.icon_shadow = p.icon_hi_shadow = BlackPixel(d, box.screen);
    } else {
        p.fore = GetColor(s.fore.c_str());
        p.back = GetColor(s.back.c_str());
        p.icon_fore = GetColor(s.icon_fore.c_str());
        p.icon_back = GetColor(s.icon_back.c_str());
        p.icon_hi_fore = GetColor(s.icon_hi_fore.c_str());
        p.icon_hi_back = GetColor(s.icon_hi_back.c_str());
        // The shades derive from the allocated background pixels, so those come first.
        p.back_hilite = LightenPixel(p.back);
        p.back_shadow = DarkenPixel(p.back);
        p.icon_hilite = LightenPixel(p.icon_back);
        p.icon_shadow = DarkenPixel(p.icon_back);
        p.icon_hi_hilite = LightenPixel(p.icon_hi_back);
        p.icon_hi_shadow = DarkenPixel(p.icon_hi_back);
    }

    box.main = Child(box, box.root, x, y, box.win_w, box.win_h, p.back, NorthWestGravity,
                     KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask |
                         StructureNotifyMask);
    // With this protocol set, closing the window arrives as a client message and the connection is
    // not simply cut.
    XSetWMProtocols(d, box.main, &box.wm_delete, 1);
    XTextProperty name{};
    if (!XStringListToTextProperty(&MyName, 1, &name)) {
        std::fprintf(stderr, "%s: cannot allocate window name", MyName);
        std::exit(1);
    }
    XClassHint cls{};
    cls.res_name = MyName;
    cls.res_class = const_cast<char*>("BriskIconBox");
    XSetWMProperties(d, box.main, &name, &name, nullptr, 0, &hints, nullptr, &cls);
    XFree(name.value);

    const int outer = s.outer_frame, sb = s.sb_width, in = s.inner_frame;
    // The holder is as large as the view and clips the icon area inside it. Scrolling moves the
    // area to minus the scroll offset, and the item windows travel with it as its children.
    box.holder = Child(box, box.main, outer + 2, outer + 2, box.view_w, box.view_h, p.back,
                       NorthWestGravity, 0);
    box.area = Child(box, box.holder, -box.scroll_x, -box.scroll_y, box.area_w, box.area_h, p.back,
                     NorthWestGravity, 0);
    box.frame_hilite = MakeGC(box, p.back_hilite, p.back);
    box.frame_shadow = MakeGC(box, p.back_shadow, p.back);
    box.icon_hilite_gc = MakeGC(box, p.icon_hilite, p.icon_back);
    box.icon_shadow_gc = MakeGC(box, p.icon_shadow, p.icon_back);
    box.label_gc = MakeGC(box, p.fore, p.back);
    XSetFont(d, box.label_gc, box.font->fid);
    LoadBackground(box);
    // Between calls DrawItem expects this GC to hold the normal icon colours, and puts them back
    // after drawing a highlighted item.
    XSetForeground(d, box.label_gc, p.icon_fore);
    XSetBackground(d, box.label_gc, p.icon_back);

    // The view starts 2 pixels inside its relief, so the far side adds up to the outer frame, the
    // view, twice 2 for that relief, the inner frame and 2 for the bar's own relief. LayoutFrame
    // repeats these sums after a resize, so both places must change together.
    const int below = box.view_h + outer + in + 6;
    const int beside = outer + box.view_w + in + 6;
    if (!s.hide_h) {
        // The bar fills what the two arrows leave, hence twice the bar width less. The arrows are
        // squares of that width.
        box.hbar = Child(box, box.main, outer + sb + 2, below, box.view_w - 2 * sb, sb, p.back,
                         SouthWestGravity, kBarEvents);
        box.left = Child(box, box.main, outer + 2, below, sb, sb, p.back, SouthWestGravity,
                         kBarEvents | LeaveWindowMask);
        box.right = Child(box, box.main, outer + box.view_w - sb + 2, below, sb, sb, p.back,
                          SouthEastGravity, kBarEvents | LeaveWindowMask);
    }
    if (!s.hide_v) {
        box.vbar = Child(box, box.main, beside, outer + sb + 2, sb, box.view_h - 2 * sb, p.back,
                         NorthEastGravity, kBarEvents);
        box.up = Child(box, box.main, beside, outer + 2, sb, sb, p.back, NorthEastGravity,
                       kBarEvents | LeaveWindowMask);
        box.down = Child(box, box.main, beside, box.view_h + outer - sb + 2, sb, sb, p.back,
                         SouthEastGravity, kBarEvents | LeaveWindowMask);
    }
}

void ComputeAreaSize(IconBox& box) {
    const Settings& s = box.s;
    // Rounds up to full lines: with 6 cells a line, 6 items need 1 and 7 need 2. With no items and
    // one cell a line the formula gives 0, which the lower bound lifts to 1. The type carries over
    // into the products below, which may exceed an int.
    const long long needed = std::max(1, (box.shown_count - 1) / s.lines + 1);
    long long across = 0, down = 0;
    // When items run along a column first, `lines` fixes the height and the area grows sideways;
    // otherwise it fixes the width and the area grows downwards.
    if (s.primary == Direction::Top || s.primary == Direction::Bottom) {
        across = s.padding + box.cell_w * needed - 1;
        down = s.padding + static_cast<long long>(box.cell_h) * s.lines - 1;
    } else {
        across = s.padding + static_cast<long long>(s.lines) * box.cell_w - 1;
        down = s.padding + needed * box.cell_h - 1;
    }
    const int w = AreaSizeForX(across, box.view_w, "icon area width", box.area_cut_w);
    const int h = AreaSizeForX(down, box.view_h, "icon area height", box.area_cut_h);
    const bool changed = w != box.area_w || h != box.area_h;
    box.area_w = w;
    box.area_h = h;
    // A bar's length depends on the area size, so it is redrawn even if the scroll offset stays
    // the same.
    if (changed && box.list_shown) DrawScrollBars(box);
}

// Brings the first cells into view: when they start at the right or bottom edge, that is the far
// end of the area. It relies on ComputeAreaSize having run, which keeps the area at least as large
// as the view, so the offsets do not become negative.
void ResetScroll(IconBox& box) {
    const Settings& s = box.s;
    box.scroll_x = box.scroll_y = 0;
    if (s.primary == Direction::Bottom || s.secondary == Direction::Bottom)
        box.scroll_y = box.area_h - box.view_h;
    if (s.primary == Direction::Right || s.secondary == Direction::Right)
        box.scroll_x = box.area_w - box.view_w;
}

// Applies the sizes from ComputeAreaSize to the window. If the area shrinks from 727 to 367 with a
// view of 367, an offset of 360 drops to 0.
void MoveResizeArea(IconBox& box) {
    // A shrunken area must not leave the view past its end.
    box.scroll_x = std::clamp(box.scroll_x, 0, std::max(0, box.area_w - box.view_w));
    box.scroll_y = std::clamp(box.scroll_y, 0, std::max(0, box.area_h - box.view_h));
    XMoveResizeWindow(box.display, box.area, -box.scroll_x, -box.scroll_y, Positive(box.area_w),
                      Positive(box.area_h));
}

// Here n is the position among the shown items, counted from 0. The remainder of n / L gives the
// place along the primary direction, the quotient the line along the secondary one. With 6 a line
// and cells of 60, item 7 from the left and top lands at x = 8 + 1 * 60 = 68 in the second row.
void PlaceItem(IconBox& box, IconItem& item, int n) {
    const Settings& s = box.s;
    // These are the cell sizes without the padding, kept wide so that a long list cannot overflow
    // the products.
    const long long L = s.lines, P = s.padding, c = box.cell_w - P, e = box.cell_h - P;
    long long x = 0, y = 0;
    if (s.primary == Direction::Left || s.primary == Direction::Right) {
        x = s.primary == Direction::Left ? P + (n % L) * (c + P)
                                         : box.area_w - (c + P) * (n % L + 1);
        if (s.secondary == Direction::Top)
            y = P + (n / L) * (e + P);
        else if (s.secondary == Direction::Bottom)
            y = box.area_h - (n / L + 1) * (e + P);
    } else {
        y = s.primary == Direction::Top ? P + (n % L) * (e + P)
                                        : box.area_h - (e + P) * (n % L + 1);
        if (s.secondary == Direction::Left)
            x = P + (n / L) * (c + P);
        else if (s.secondary == Direction::Right)
            x = box.area_w - (n / L + 1) * (c + P);
    }
    // DrawItem uses the stored position to move the label again, so it is the limited value that
    // is kept.
    item.x = XPosition(x);
    item.y = XPosition(y);
    const int part_w = box.margin + s.max_icon_w, part_h = box.margin + s.max_icon_h;
    if (box.icons_shown() && item.icon_window) {
        // A smaller icon is centred in its part of the cell: an icon 32 wide makes a window of 36,
        // and (52 - 36) / 2 puts it 8 pixels in.
        const int iw = item.icon_w ? box.margin + std::min<int>(s.max_icon_w, item.icon_w) : part_w;
        const int ih = item.icon_h ? box.margin + std::min<int>(s.max_icon_h, item.icon_h) : part_h;
        XMoveResizeWindow(box.display, item.icon_window, XPosition(x + (part_w - iw) / 2),
                          XPosition(y + (part_h - ih) / 2), Positive(iw), Positive(ih));
    }
    if (item.label_window)
        XMoveResizeWindow(box.display, item.label_window, item.x, XPosition(y + part_h),
                          Positive(box.cell_w - s.padding), Positive(box.label_height()));
}

// Hidden items take no number, so the cells in view have no gaps. Drawing is part of it because
// placing puts a highlighted label back to normal width, and DrawItem widens it again.
void PlaceItems(IconBox& box) {
    int n = 0;
    for (auto& i : box.items) {
        if (!IsShown(box, *i)) continue;
        PlaceItem(box, *i, n++);
        if (box.list_shown) DrawItem(box, *i, 3);
    }
}

void CreateItemWindows(IconBox& box, IconItem& item) {
    // The label window doubles as the mark that creation is done, so a second call changes
    // nothing.
    if (item.label_window) return;
    if (box.icons_shown())
        item.icon_window = Child(box, box.area, 0, 0, box.s.max_icon_w, box.s.max_icon_h,
                                 box.px.icon_back, NorthWestGravity, kItemEvents);
    // The size is provisional; PlaceItem sets the real one.
    item.label_window = Child(box, box.area, 0, 0, box.s.max_icon_w, box.s.max_icon_h + 10,
                              box.px.icon_back, NorthWestGravity, kItemEvents);
}

// Tries the icon sources in turn: the item's file, the client's icon window, the client's icon
// pixmap. It expects an item without a picture, since a pixmap already set would block the later
// sources.
void LoadItemIcon(IconBox& box, IconItem& item) {
    Display* d = box.display;
    const Settings& s = box.s;
    // Asked for before the hints are read, so a change that comes in between still brings an
    // event.
    XSelectInput(d, item.id, PropertyChangeMask);
    item.hints.reset(XGetWMHints(d, item.id));
    // Even a box of labels alone needs the property events and the hints above.
    if (!box.icons_shown()) return;
    XWMHints* h = item.hints.get();
    const bool client_icon = h && (h->flags & (IconPixmapHint | IconWindowHint));
    // A default file gives way to any icon the client supplies, while a chosen file comes before
    // both. If the file cannot be loaded, the pixmap stays zero and the client's icon is tried
    // after all.
    if (item.icon_file && (!(item.iflags & ItemDefaultIcon) || !client_icon)) {
        unsigned w = 0, hh = 0;
        if (LoadBitmap(box, *item.icon_file, &item.icon_pixmap, &w, &hh)) {
            item.depth = 1;
        } else if (LoadXpm(box, *item.icon_file, &item.icon_pixmap, &item.icon_mask, &w, &hh)) {
            item.depth = static_cast<unsigned>(box.depth);
        }
        item.icon_w = std::min<unsigned>(w, static_cast<unsigned>(s.max_icon_w));
        item.icon_h = std::min<unsigned>(hh, static_cast<unsigned>(s.max_icon_h));
    }
    if (!item.icon_pixmap && h && (h->flags & IconWindowHint) && h->icon_window) {
        Window root = 0;
        int x = 0, y = 0;
        unsigned w = 0, hh = 0, border = 0, depth = 0;
        // The client's window is checked before the box's own is destroyed, so a stale handle
        // leaves the item with a usable icon window.
        if (XGetGeometry(d, h->icon_window, &root, &x, &y, &w, &hh, &border, &depth)) {
            if (item.icon_window && (item.wflags & OwnIconWindow))
                XDestroyWindow(d, item.icon_window);
            item.icon_window = h->icon_window;
            // From here on the window is borrowed: it is handed back on release, and DrawItem
            // leaves its contents alone.
            item.wflags &= ~OwnIconWindow;
            item.depth = depth;
            // The server gives it back to the root should the box go away unexpectedly.
            XAddToSaveSet(d, item.icon_window);
            XReparentWindow(d, item.icon_window, box.area, 0, 0);
            XSetWindowBorderWidth(d, item.icon_window, 0);
            // The client paints this window itself, so its exposures are of no use here.
            XSelectInput(d, item.icon_window, kItemEvents & ~ExposureMask);
            if (h->flags & IconMaskHint) {
                item.icon_mask = h->icon_mask;
                item.mask_from_hints = true;
            }
            // Unlike a pixmap, a client's window has no margin drawn round it, so it may fill the
            // margin too.
            item.icon_w = std::min<unsigned>(w, static_cast<unsigned>(box.margin + s.max_icon_w));
            item.icon_h = std::min<unsigned>(hh, static_cast<unsigned>(box.margin + s.max_icon_h));
        }
    } else if (!item.icon_pixmap && h && (h->flags & IconPixmapHint) && h->icon_pixmap) {
        // The file is forgotten once the client's picture is in use, so the item does not keep
        // naming a file that is not shown.
        if (TakeClientPixmap(box, item)) item.icon_file.reset();
    }
    SetShape(box, item);
}

void ReloadItemIcon(IconBox& box, IconItem& item) {
    if (!box.icons_shown()) return;
    // The old picture has to go first, because LoadItemIcon overwrites the handles and skips the
    // client's icon while a pixmap is set. Mapping a replaced icon window is left to the caller.
    DropIcon(box, item);
    LoadItemIcon(box, item);
    PlaceItems(box);
}

// Works from the hints already stored in the item, so they must be up to date beforehand. It
// neither places nor draws; the new picture appears with the next drawing.
void ReloadClientPixmap(IconBox& box, IconItem& item) {
    XWMHints* h = item.hints.get();
    if (!h || !(h->flags & IconPixmapHint) || !box.icons_shown()) return;
    DropIcon(box, item);
    if (TakeClientPixmap(box, item)) SetShape(box, item);
}

// Bit 1 of the mode draws the icon, bit 2 the label, and 3 draws both. All items share the same
// GCs, so the colours of a highlighted item are set at the start and put back at the end; an early
// return in between would leave the other items in highlight colours.
void DrawItem(IconBox& box, IconItem& item, int mode) {
    if (!item.label_window) return;
    Display* d = box.display;
    const Settings& s = box.s;
    const Pixels& p = box.px;
    const bool hi = &item == box.hilighted;
    const bool own_icon = item.icon_window && (item.wflags & OwnIconWindow);
    if (hi) {
        XSetForeground(d, box.label_gc, p.icon_hi_fore);
        XSetBackground(d, box.label_gc, p.icon_hi_back);
        XSetForeground(d, box.icon_hilite_gc, p.icon_hi_hilite);
        XSetForeground(d, box.icon_shadow_gc, p.icon_hi_shadow);
        // Changing the background does not repaint a window. It takes effect at the clear below,
        // so it has to be set before that.
        XSetWindowBackground(d, item.label_window, p.icon_hi_back);
        if (own_icon) XSetWindowBackground(d, item.icon_window, p.icon_hi_back);
    }
    if ((mode & 1) && box.icons_shown() && own_icon) {
        XClearWindow(d, item.icon_window);
        if (item.icon_pixmap) {
            const int at = box.margin / 2;
            // X copies an area just between drawables of equal depth. Other pictures, such as
            // one-bit icons, are copied by their first plane in the label colours.
            if (item.depth == static_cast<unsigned>(box.depth))
                XCopyArea(d, item.icon_pixmap, item.icon_window, box.label_gc, 0, 0, item.icon_w,
                          item.icon_h, at, at);
            else
                XCopyPlane(d, item.icon_pixmap, item.icon_window, box.label_gc, 0, 0, item.icon_w,
                           item.icon_h, at, at, 1);
        }
        // A rectangular border would be cut to pieces by the outline of a shaped icon.
        if (!(item.wflags & ShapedIcon)) {
            const int w = static_cast<int>(item.icon_w ? item.icon_w : s.max_icon_w) + box.margin;
            const int h = static_cast<int>(item.icon_h ? item.icon_h : s.max_icon_h) + box.margin;
            Relief(box, item.icon_window, 0, 0, w, h, box.icon_hilite_gc, box.icon_shadow_gc);
        }
    }
    if (mode & 2) {
        std::string text = item.icon_name ? *item.icon_name : "";
        if (item.wflags & FlagIconified) text = "(" + text + ")";
        const int tw = XTextWidth(box.font, text.c_str(), static_cast<int>(text.size()));
        const int free = s.max_icon_w + box.margin - tw;
        // Short text is centred and long text starts 4 pixels in. In a label 52 wide, text of 30
        // leaves 22 and starts at 11; text of 50 leaves 2 and starts at 4.
        const int tx = free < 8 ? 4 : free / 2;
        int lw = box.cell_w - s.padding, lx = item.x;
        if (hi) {
            // A widened label overlaps its neighbours, so it has to lie on top of them.
            XRaiseWindow(d, item.label_window);
            // The label of the highlighted item grows to fit its text. Text of 70 in a label of 52
            // gives a width of 78, and free is -18, so the label moves left by (8 + 18) / 2 = 13,
            // half of the 26 pixels gained.
            lw = std::max(lw, tw + 8);
            if (free < 9) lx -= (8 - free) / 2;
            // Centred over its cell, but never pushed past the area's edges, where it would
            // be cut off just when it is meant to be read in full.
            lx = std::clamp(lx, 0, std::max(0, box.area_w - lw));
        }
        const int lh = box.label_height();
        // Done for normal labels as well, which brings one that has lost the highlight back to its
        // usual width and place.
        XMoveResizeWindow(d, item.label_window, lx,
                          XPosition(static_cast<long long>(item.y) + box.margin + s.max_icon_h),
                          Positive(lw), Positive(lh));
        XClearWindow(d, item.label_window);
        XDrawString(d, item.label_window, box.label_gc, tx, box.font->ascent + 3, text.c_str(),
                    static_cast<int>(text.size()));
        Relief(box, item.label_window, 0, 0, lw, lh, box.icon_hilite_gc, box.icon_shadow_gc);
    }
    if (hi) {
        XSetForeground(d, box.label_gc, p.icon_fore);
        XSetBackground(d, box.label_gc, p.icon_back);
        XSetForeground(d, box.icon_hilite_gc, p.icon_hilite);
        XSetForeground(d, box.icon_shadow_gc, p.icon_shadow);
        // The highlight stays visible until the window is next cleared; from then on the normal
        // colour applies.
        XSetWindowBackground(d, item.label_window, p.icon_back);
        if (own_icon) XSetWindowBackground(d, item.icon_window, p.icon_back);
    }
}

void DrawArrow(IconBox& box, Window arrow, bool pressed) {
    // The arrows of a hidden bar are zero, so callers may pass all four without checking.
    if (!arrow) return;
    const int dir = arrow == box.left ? 0 : arrow == box.right ? 1 : arrow == box.up ? 2 : 3;
    XClearWindow(box.display, arrow);
    // Swapping light and dark makes a pressed arrow look pushed in.
    GC light = pressed ? box.frame_shadow : box.frame_hilite;
    GC dark = pressed ? box.frame_hilite : box.frame_shadow;
    DrawArrowShape(box, arrow, dir, light, dark);
}

void DrawScrollBars(IconBox& box) {
    const int sb = box.s.sb_width;
    // Both factors may be near X's largest size: their product needs more than an int.
    auto part = [](long long len, int a, int b) {
        return static_cast<int>(len * a / std::max(1, b));
    };
    if (box.hbar) {
        const int len = box.view_w - 2 * sb;
        XClearWindow(box.display, box.hbar);
        Relief(box, box.hbar, part(len, box.scroll_x, box.area_w), 0,
               part(len, box.view_w, box.area_w), sb, box.frame_hilite, box.frame_shadow);
    }
    if (box.vbar) {
        const int len = box.view_h - 2 * sb;
        XClearWindow(box.display, box.vbar);
        Relief(box, box.vbar, 0, part(len, box.scroll_y, box.area_h), sb,
               part(len, box.view_h, box.area_h), box.frame_hilite, box.frame_shadow);
    }
}

void RedrawWindow(IconBox& box) {
    Display* d = box.display;
    XEvent dummy;
    // The whole window is about to be drawn, so exposures already waiting for it would just repeat
    // the work.
    while (XCheckTypedWindowEvent(d, box.main, Expose, &dummy)) {
    }
    const int outer = box.s.outer_frame, sb = box.s.sb_width, in = box.s.inner_frame;
    // Light and dark change places here and round the bars, which makes those frames look sunken,
    // while the outer edge of the window is drawn raised. The 4 extra pixels are the border's two
    // on either side, outside the child window.
    Relief(box, box.main, outer, outer, box.view_w + 4, box.view_h + 4, box.frame_shadow,
           box.frame_hilite);
    if (box.hbar)
        Relief(box, box.main, outer, box.view_h + outer + in + 4, box.view_w + 4, sb + 4,
               box.frame_shadow, box.frame_hilite);
    if (box.vbar)
        Relief(box, box.main, outer + box.view_w + in + 4, outer, sb + 4, box.view_h + 4,
               box.frame_shadow, box.frame_hilite);
    Relief(box, box.main, 0, 0, box.win_w, box.win_h, box.frame_hilite, box.frame_shadow);
    DrawScrollBars(box);
    for (Window a : {box.left, box.right, box.up, box.down})
        DrawArrow(box, a, a == box.pressed_arrow);
    for (auto& i : box.items)
        if (IsShown(box, *i)) DrawItem(box, *i, 3);
}

void ScrollTo(IconBox& box, int x, int y) {
    x = std::clamp(x, 0, std::max(0, box.area_w - box.view_w));
    y = std::clamp(y, 0, std::max(0, box.area_h - box.view_h));
    // Compared after clamping, so dragging on past the end of the area sends no further requests.
    if (x == box.scroll_x && y == box.scroll_y) return;
    box.scroll_x = x;
    box.scroll_y = y;
    // The items move with the area and are not drawn here; their windows report their own
    // exposures when they come into view.
    XMoveWindow(box.display, box.area, -x, -y);
    DrawScrollBars(box);
}

// Frees what the item holds on the server without removing it from the list, which RemoveItem does
// afterwards. With `client_gone` set, a borrowed icon window is not handed back to the root, as
// its client no longer exists.
void ReleaseItemX(IconBox& box, IconItem& item, bool client_gone) {
    Display* d = box.display;
    if (!d) return;
    if (item.icon_window && !(item.wflags & OwnIconWindow)) {
        if (box.icons_shown()) XUnmapWindow(d, item.icon_window);
        if (!client_gone) {
            XReparentWindow(d, item.icon_window, box.root, 0, 0);
            XRemoveFromSaveSet(d, item.icon_window);
        }
    } else if (item.icon_window) {
        XDestroyWindow(d, item.icon_window);
    }
    if (item.label_window) XDestroyWindow(d, item.label_window);
    if (item.icon_pixmap) XFreePixmap(d, item.icon_pixmap);
    // A mask from the client's hints belongs to the client, as in DropIcon.
    if (item.icon_mask && !item.mask_from_hints) XFreePixmap(d, item.icon_mask);
    // Zeroed handles keep a second call from freeing the same resources again.
    item.icon_window = item.label_window = 0;
    item.icon_pixmap = item.icon_mask = 0;
}

} // namespace iconbox

namespace iconbox {

// Expects view_w and view_h to be up to date and uses the same sums as CreateWindows. The icon
// area is not touched: its size and offset are the work of ComputeAreaSize and MoveResizeArea.
void LayoutFrame(IconBox& box) {
    Display* d = box.display;
    const int outer = box.s.outer_frame, sb = box.s.sb_width, in = box.s.inner_frame;
    const int below = box.view_h + outer + in + 6;
    const int beside = outer + box.view_w + in + 6;
    XResizeWindow(d, box.holder, Positive(box.view_w), Positive(box.view_h));
    // A bar and its two arrows are created together, so testing the bar covers all three.
    if (box.hbar) {
        XMoveResizeWindow(d, box.hbar, outer + sb + 2, below, Positive(box.view_w - 2 * sb),
                          Positive(sb));
        XMoveWindow(d, box.left, outer + 2, below);
        XMoveWindow(d, box.right, outer + box.view_w - sb + 2, below);
    }
    if (box.vbar) {
        XMoveResizeWindow(d, box.vbar, beside, outer + sb + 2, Positive(sb),
                          Positive(box.view_h - 2 * sb));
        XMoveWindow(d, box.up, beside, outer + 2);
        XMoveWindow(d, box.down, beside, box.view_h + outer - sb + 2);
    }
}

} // namespace iconbox
