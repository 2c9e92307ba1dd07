// What the user does with BriskPager: clicks switch desks and pages, button 3 scrolls the view,
// dragging a miniature moves its window; and the balloons over the miniatures.
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unistd.h>

#include "pager.h"
#include "wmlib/support.h"

namespace {

// Moves closer than this are taken as a click that wobbled, not as a drag.
constexpr int DRAG_THRESHOLD = 2;
// How far the pointer may stray outside the pager before a drag counts as leaving it.
constexpr int LEAVE_MARGIN = 5;

void Send(Pager&, const char* text, Window w = 0) {
    SendText(fd, text, w);
}

// The formats used here hold a few integers and fit the buffer; snprintf would cut off anything
// longer.
template <typename... A> void SendFormat(Pager& p, Window w, const char* format, A... args) {
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    Send(p, text, w);
}

// The index counts from desk1, not from desk 0. Callers use -1 to go on and try other kinds of
// window.
int DeskIndexOfMap(const Pager& p, Window w) {
    for (int i = 0; i < p.ndesks; ++i)
        if (p.Desks[static_cast<size_t>(i)].w == w) return i;
    return -1;
}

int DeskIndexOfTitle(const Pager& p, Window w) {
    for (int i = 0; i < p.ndesks; ++i)
        if (p.Desks[static_cast<size_t>(i)].title_w == w) return i;
    return -1;
}

// A record without a miniature has PagerView 0, and a press with no child under it has subwindow
// 0; the extra test keeps those two from matching.
PagerRecord* RecordOfPagerView(Pager& p, Window w) {
    for (auto& t : p.Start)
        if (t.PagerView && t.PagerView == w) return &t;
    return nullptr;
}

PagerRecord* RecordOfIconView(Pager& p, Window w) {
    for (auto& t : p.Start)
        if (t.IconView && t.IconView == w) return &t;
    return nullptr;
}

// Asks the server for the position at this moment, so scrolling follows the pointer itself and not
// the coordinates of an event that waited in the queue.
std::pair<int, int> PointerIn(Pager& p, Window w) {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(p.dpy, w, &root, &child, &rx, &ry, &x, &y, &mask);
    return {x, y};
}

std::pair<int, int> Translate(Pager& p, Window from, Window to, int x, int y) {
    int tx = 0, ty = 0;
    Window child = 0;
    XTranslateCoordinates(p.dpy, from, to, x, y, &tx, &ty, &child);
    return {tx, ty};
}

// Where a miniature is in `to`, its border included: the position that placing it uses.
std::pair<int, int> ViewOrigin(Pager& p, Window view, Window to) {
    return Translate(p, view, to, -1, -1);
}

void SwitchToDesk(Pager& p, int index) {
    SendFormat(p, 0, "Desk 0 %d\n", p.desk1 + index);
}

// A click in desk map `index` at x, y: that desk and the page under the pointer.
void SwitchToDeskAndPage(Pager& p, int index, int x, int y) {
    const auto [px, py] = PageUnderPointer(p.m, x, y, p.desk_w, p.desk_h);
    if (!p.is_current(index)) {
        // Through a desk nobody uses, so that the page change shows no window of either desk.
        Send(p, "Desk 0 10000\n");
        // The viewport is set ahead of the window manager's answer because OnButtonPress scrolls
        // right after this call, and ScrollPercent measures from m.Vx and m.Vy. Page 2 on a 1000
        // pixel screen gives Vx 2000.
        p.m.Vx = p.m.W * px;
        p.m.Vy = p.m.H * py;
        // The page changes while the unused desk is up, and only then does the wanted desk appear.
        SendFormat(p, 0, "GotoPage %d %d\n", px, py);
        SendFormat(p, 0, "Desk 0 %d\n", p.desk1 + index);
    } else {
        SendFormat(p, 0, "GotoPage %d %d\n", px, py);
    }
    // Scroll does nothing while this is set, so no scroll is computed from a viewport that is
    // about to change.
    p.scroll_pending = true;
}

void IconSwitchPage(Pager& p, int x, int y) {
    const auto [px, py] = PageUnderPointer(p.m, x, y, p.icon_w, p.icon_h);
    SendFormat(p, 0, "GotoPage %d %d\n", px, py);
    p.scroll_pending = true;
}

// index < 0: the icon window, which always shows the current desk.
void Scroll(Pager& p, int w, int h, int x, int y, int index) {
    // At most one Scroll is outstanding: motion that arrives in between is dropped, not queued,
    // and a later call reads the pointer afresh.
    if (p.scroll_pending) return;
    if (index >= 0 && !p.is_current(index)) return;
    const auto [sx, sy] = ScrollPercent(p.m, x, y, w, h);
    SendFormat(p, 0, "Scroll %d %d\n", sx, sy);
    p.scroll_pending = true;
}

void ScrollInMap(Pager& p, int index) {
    const auto [x, y] = PointerIn(p, p.Desks[static_cast<size_t>(index)].w);
    Scroll(p, p.desk_w, p.desk_h, x, y, index);
}

void ScrollInIcon(Pager& p) {
    const auto [x, y] = PointerIn(p, p.Icon_w);
    Scroll(p, p.icon_w, p.icon_h, x, y, -1);
}

// Serves both the event loop and FollowPointer, which calls it so that maps and miniatures are
// redrawn during a drag. The window is matched against balloon, icon window, desks and then
// miniatures.
void HandleExpose(Pager& p, const XEvent& ev) {
    const Window w = ev.xexpose.window;
    if (w == p.balloon.w) {
        // An Expose can still arrive after UnmapBalloonWindow has cleared shown, so there may be
        // no record to draw.
        if (PagerRecord* t = p.balloon.shown; t && t->icon_name) {
            // A configured BalloonFore is in the GC since set-up.
            if (!p.cfg.balloon_fore) XSetForeground(p.dpy, p.balloon.gc, t->text);
            // The 2 pixels on the left are half of the 4 that MapBalloonWindow adds to the text
            // width.
            XDrawString(p.dpy, p.balloon.w, p.balloon.gc, 2, p.balloon.font->ascent,
                        t->icon_name->c_str(), static_cast<int>(t->icon_name->size()));
        }
        return;
    }
    if (w == p.Icon_w) {
        DrawIconGrid(p, false);
        return;
    }
    for (int i = 0; i < p.ndesks; ++i) {
        const DeskRecord& d = p.Desks[static_cast<size_t>(i)];
        if (w == d.w || w == d.title_w) {
            DrawGrid(p, i, false);
            return;
        }
    }
    if (PagerRecord* t = RecordOfPagerView(p, w)) {
        LabelWindow(p, *t);
        PictureWindow(p, *t);
    } else if (PagerRecord* t = RecordOfIconView(p, w)) {
        LabelIconWindow(p, *t);
        PictureIconWindow(p, *t);
    }
}

void GiveFocus(Pager& p, PagerRecord& t, Time time, bool pause) {
    // X reports an error for focus on a window that is not viewable, so windows of other desks are
    // left alone.
    if (t.desk != p.CurrentDesk) return;
    XSync(p.dpy, False);
    // Lets the window manager act on the Raise before the focus moves.
    if (pause) usleep(5000);
    XSync(p.dpy, False);
    // An iconified window gets the focus on its icon, and nothing happens when it has none.
    const Window target = t.iconified() ? t.icon_w : t.w;
    if (target) XSetInputFocus(p.dpy, target, RevertToParent, time);
}

void LeftThePager(Pager& p, PagerRecord& t, Window view_parent, int x, int y) {
    const auto [rx, ry] = Translate(p, view_parent, p.Root, x, y);
    // The button press gave this client a pointer grab. It is released and synced before the
    // commands go out, since another client cannot grab the pointer until then.
    XUngrabPointer(p.dpy, CurrentTime);
    XSync(p.dpy, False);
    // Puts the window at the pointer's root position first; the last Move carries no position.
    SendFormat(p, t.w, "Move %dp %dp", rx, ry);
    Send(p, "Raise", t.w);
    Send(p, "Move", t.w);
}

struct DragResult {
    int x = 0, y = 0; // last pointer position in the drag window
    // The first motion position, or the press position if no motion came. The moved flag is
    // measured from here.
    int first_x = 0, first_y = 0;
    // Set when the pointer went beyond LEAVE_MARGIN with the button down; the callers then hand
    // over to LeftThePager and skip the drop.
    bool left = false;
    bool moved = false;
};

// Follows the pointer until release, keeping `view` under it inside `within`.
DragResult FollowPointer(Pager& p, Window view, Window within, int width, int height, int start_x,
                         int start_y, int off_x, int off_y) {
    DragResult r;
    r.x = r.first_x = start_x;
    r.y = r.first_y = start_y;
    bool have_first = false;
    for (;;) {
        XEvent ev;
        // Takes only these kinds of event; others stay queued for DispatchEvent until the drag is
        // over.
        XMaskEvent(p.dpy, ButtonReleaseMask | ButtonMotionMask | ExposureMask, &ev);
        if (ev.type == Expose) {
            HandleExpose(p, ev);
            continue;
        }
        const bool release = ev.type == ButtonRelease;
        // Event coordinates are relative to the window that reported them, so they are converted
        // to `within` before any comparison.
        const auto [x, y] =
            release ? Translate(p, ev.xbutton.window, within, ev.xbutton.x, ev.xbutton.y)
                    : Translate(p, ev.xmotion.window, within, ev.xmotion.x, ev.xmotion.y);
        r.x = x;
        r.y = y;
        if (!release && !have_first) {
            r.first_x = x;
            r.first_y = y;
            have_first = true;
        }
        // Only motion can leave the pager; a release outside still ends the drag as a drop.
        if (!release && (x < -LEAVE_MARGIN || y < -LEAVE_MARGIN || x > width + LEAVE_MARGIN ||
                         y > height + LEAVE_MARGIN)) {
            r.left = true;
            break;
        }
        // The offsets are the distance from the miniature's outer corner to the press, which keeps
        // the grabbed spot under the pointer: pressed at 50 with the corner at 44, the offset is
        // 6.
        XMoveWindow(p.dpy, view, x - off_x, y - off_y);
        if (release) break;
    }
    // Only the end points count: from 40 to 42 is still a click, from 40 to 43 is a drag, and a
    // long drag back to its start is a click again.
    r.moved =
        std::abs(r.x - r.first_x) > DRAG_THRESHOLD || std::abs(r.y - r.first_y) > DRAG_THRESHOLD;
    return r;
}

void MoveRealWindow(Pager& p, PagerRecord& t, int x, int y, bool with_frame_offsets) {
    if (t.iconified()) {
        if (t.icon_w) XMoveWindow(p.dpy, t.icon_w, x, y);
    } else if (with_frame_offsets) {
        // The drop position is that of the frame's corner, so the window inside it sits further in
        // by the border and below the title.
        XMoveWindow(p.dpy, t.w, x + t.border_width, y + t.title_height + t.border_width);
    } else {
        XMoveWindow(p.dpy, t.w, x, y);
    }
    // Makes the server handle the move before the caller sends Raise over the separate pipe to the
    // window manager.
    XSync(p.dpy, False);
}

void IconMoveWindow(Pager& p, PagerRecord& t, const XButtonEvent& press) {
    const auto [sx, sy] = Translate(p, press.window, p.Icon_w, press.x, press.y);
    const auto [vx, vy] = ViewOrigin(p, t.IconView, p.Icon_w);
    XRaiseWindow(p.dpy, t.IconView);
    const DragResult r =
        FollowPointer(p, t.IconView, p.Icon_w, p.icon_w, p.icon_h, sx, sy, sx - vx, sy - vy);
    if (r.left) {
        LeftThePager(p, t, p.Icon_w, r.x, r.y);
        return;
    }
    // The origin is read again because FollowPointer has moved the miniature.
    const auto [ox, oy] = ViewOrigin(p, t.IconView, p.Icon_w);
    const auto [nx, ny] =
        DropPosition(p.m, ox, oy, p.icon_w, p.icon_h, t.width, t.height, t.sticky());
    // A wobbling click must not shift the real window, so only the miniature is placed again.
    if (r.moved)
        MoveRealWindow(p, t, nx, ny, false);
    else
        MoveResizePagerView(p, t);
    Send(p, "Raise", t.w);
    GiveFocus(p, t, press.time, false);
}

// Runs a whole drag from the press to the drop, without returning to the event loop. The record's
// desk is updated along with the command sent, and the miniature ends up in a visible map or is
// destroyed.
void MoveWindow(Pager& p, const XButtonEvent& press) {
    PagerRecord* t = RecordOfPagerView(p, press.subwindow);
    if (!t) {
        if (PagerRecord* i = RecordOfIconView(p, press.subwindow)) IconMoveWindow(p, *i, press);
        return;
    }
    if (!p.shown(t->desk)) return;
    const int index = t->desk - p.desk1;
    const int lh = p.label_height;
    const int col = index % p.grid.columns, row = index / p.grid.columns;
    const auto [left, top] = ViewOrigin(p, t->PagerView, p.Desks[static_cast<size_t>(index)].w);
    // Position of the miniature in the pager window. With 2 columns, maps of 100 by 80 and labels
    // of 12, index 3 is column 1, row 1, and its map starts at 101, 93 + 12 = 105.
    const int px = col * (p.desk_w + 1) + left, py = row * (lh + p.desk_h + 1) + lh + top;
    // A child window is clipped to its parent, so the miniature becomes a child of the pager
    // window to be able to cross from one map to another.
    XReparentWindow(p.dpy, t->PagerView, p.Pager_w, px, py);
    XRaiseWindow(p.dpy, t->PagerView);
    const auto [sx, sy] = Translate(p, press.window, p.Pager_w, press.x, press.y);
    const int off_x = sx - px, off_y = sy - py;

    DragResult r =
        FollowPointer(p, t->PagerView, p.Pager_w, p.window_w, p.window_h, sx, sy, off_x, off_y);
    if (r.left) {
        if (p.CurrentDesk != t->desk) {
            // Parks the window past the right and bottom edges of the screen before it changes
            // desk, so that it does not flash up at its old place on the current desk.
            XMoveWindow(p.dpy, t->w, p.m.VxMax + p.m.W, p.m.VyMax + p.m.H);
            XSync(p.dpy, False);
            SendFormat(p, t->w, "MoveToDesk 0 %d", p.CurrentDesk);
            t->desk = p.CurrentDesk;
        }
        if (p.shown(p.CurrentDesk)) {
            XReparentWindow(p.dpy, t->PagerView,
                            p.Desks[static_cast<size_t>(p.CurrentDesk - p.desk1)].w, 0, 0);
        } else {
            XDestroyWindow(p.dpy, t->PagerView);
            // The id is cleared with the window, so that lookups and later calls do not use a
            // destroyed view.
            t->PagerView = 0;
        }
        LeftThePager(p, *t, p.Pager_w, r.x, r.y);
        return;
    }

    // Integer division rounds towards zero, so -5 / 101 would count as column 0; negative
    // positions are therefore tested apart.
    int target_col = r.x >= 0 ? r.x / (p.desk_w + 1) : -1;
    int target_row = r.y >= 0 ? r.y / (lh + p.desk_h + 1) : -1;
    int target = target_row * p.grid.columns + target_col;
    int vx = 0, vy = 0;
    // The column needs its own limit, since a column too many would otherwise give the index of a
    // desk in the next row.
    if (target_col < 0 || target_col >= p.grid.columns || target_row < 0 || target < 0 ||
        target >= p.ndesks) {
        // Dropped between or beside the maps: back to where the drag began, on the current desk
        // (or the window's own when the current one is not shown).
        target = p.shown(p.CurrentDesk) ? p.CurrentDesk - p.desk1 : index;
        r.moved = false;
        const int tc = target % p.grid.columns, tr = target / p.grid.columns;
        vx = r.first_x - off_x - tc * (p.desk_w + 1);
        vy = r.first_y - off_y - tr * (lh + p.desk_h + 1) - lh;
    } else {
        std::tie(vx, vy) = ViewOrigin(p, t->PagerView, p.Desks[static_cast<size_t>(target)].w);
    }
    const int desk = p.desk1 + target;
    const auto [nx, ny] =
        DropPosition(p.m, vx, vy, p.desk_w, p.desk_h, t->width, t->height, t->sticky());
    if (desk != t->desk) {
        // A sticky window belongs to no single desk: no MoveToDesk is sent and its record just
        // follows the current desk.
        if (t->sticky()) {
            t->desk = p.CurrentDesk;
        } else {
            SendFormat(p, t->w, "MoveToDesk 0 %d", desk);
            t->desk = desk;
        }
    }
    if (DeskRecord* d =
            p.shown(t->desk) ? &p.Desks[static_cast<size_t>(t->desk - p.desk1)] : nullptr) {
        // The drop point is valid only in the map it was dropped on. When a sticky window's record
        // went to another desk, the miniature starts at 0, 0 there.
        XReparentWindow(p.dpy, t->PagerView, d->w, t->desk == desk ? vx : 0,
                        t->desk == desk ? vy : 0);
        if (r.moved)
            MoveRealWindow(p, *t, nx, ny, true);
        else
            MoveResizePagerView(p, *t);
    } else {
        XDestroyWindow(p.dpy, t->PagerView);
        t->PagerView = 0;
    }
    Send(p, "Raise", t->w);
    GiveFocus(p, *t, press.time, true);
}

void OnButtonPress(Pager& p, XButtonEvent& e) {
    if (p.balloon.on) UnmapBalloonWindow(p);
    // The miniatures are children of the map, so the one pressed arrives as subwindow. Without
    // one, button 2 waits for its release.
    if ((e.button == 2 || (e.button == 3 && (e.state & Mod1Mask))) && e.subwindow) {
        MoveWindow(p, e);
        return;
    }
    if (e.button != 3) return;
    if (const int i = DeskIndexOfMap(p, e.window); i >= 0) {
        if (!p.is_current(i)) {
            SwitchToDeskAndPage(p, i, e.x, e.y);
            // Takes the desk switch as done, since Scroll refuses a map that is not current, and
            // lifts the pending mark just set, which would block it as well.
            p.CurrentDesk = p.desk1 + i;
            p.scroll_pending = false;
        }
        ScrollInMap(p, i);
    } else if (e.window == p.Icon_w) {
        ScrollInIcon(p);
    }
}

// Buttons 1 and 2 act on release. When a drag ran to its drop, FollowPointer has already consumed
// the release, so it does not switch desks too.
void OnButtonRelease(Pager& p, XButtonEvent& e) {
    if (e.button == 1 || e.button == 2) {
        if (const int i = DeskIndexOfMap(p, e.window); i >= 0)
            SwitchToDeskAndPage(p, i, e.x, e.y);
        else if (const int j = DeskIndexOfTitle(p, e.window); j >= 0)
            SwitchToDesk(p, j);
        else if (e.window == p.Icon_w) {
            const auto [x, y] = Translate(p, e.window, p.Icon_w, e.x, e.y);
            IconSwitchPage(p, x, y);
        }
    } else if (e.button == 3) {
        if (const int i = DeskIndexOfMap(p, e.window); i >= 0)
            ScrollInMap(p, i);
        else if (e.window == p.Icon_w)
            ScrollInIcon(p);
    }
}

void OnMotion(Pager& p, XEvent& ev) {
    // Discards queued motion and leaves the newest in ev, so a slow scroll does not trail behind
    // the pointer.
    while (XCheckMaskEvent(p.dpy, PointerMotionMask | ButtonMotionMask, &ev)) {
    }
    if (!(ev.xmotion.state & Button3Mask)) return;
    if (const int i = DeskIndexOfMap(p, ev.xmotion.window); i >= 0)
        ScrollInMap(p, i);
    else if (ev.xmotion.window == p.Icon_w)
        ScrollInIcon(p);
}

} // namespace

void DispatchEvent(Pager& p, XEvent& ev) {
    switch (ev.type) {
    case ButtonPress:
        OnButtonPress(p, ev.xbutton);
        break;
    case ButtonRelease:
        OnButtonRelease(p, ev.xbutton);
        break;
    case MotionNotify:
        OnMotion(p, ev);
        break;
    case EnterNotify:
        if (p.balloon.on) {
            if (PagerRecord* t = RecordOfPagerView(p, ev.xcrossing.window))
                MapBalloonWindow(p, *t, false);
            else if (PagerRecord* i = RecordOfIconView(p, ev.xcrossing.window))
                MapBalloonWindow(p, *i, true);
        }
        break;
    case LeaveNotify:
        if (p.balloon.on) UnmapBalloonWindow(p);
        break;
    case Expose:
        HandleExpose(p, ev);
        break;
    case ConfigureNotify:
        if (ev.xconfigure.window == p.Pager_w) ReConfigure(p);
        break;
    case ClientMessage:
        // Format 32 means that the data is held as longs, which makes l[0] valid to compare.
        if (ev.xclient.format == 32 && static_cast<Atom>(ev.xclient.data.l[0]) == p.wm_delete)
            ExitPager(p, 0);
        break;
    default:
        break;
    }
}

void InitBalloons(Pager& p) {
    PagerSettings& c = p.cfg;
    Balloon& b = p.balloon;
    b.font = XLoadQueryFont(p.dpy, c.balloon_font.c_str());
    // Falls back to the font "fixed" and ends the module if that is missing too, so the code below
    // can rely on b.font.
    if (!b.font) {
        std::fprintf(stderr, "%s: Can't find font '%s', using fixed.\n", MyName,
                     c.balloon_font.c_str());
        b.font = XLoadQueryFont(p.dpy, "fixed");
        if (!b.font) {
            std::fprintf(stderr, "%s: No fonts available.\n", MyName);
            ExitPager(p, 1);
        }
    }
    b.height = b.font->ascent + b.font->descent + 1;
    b.y_offset = c.balloon_y_offset;
    // PlaceBalloon reads the sign of the offset as the side of the view, and 0 names neither.
    if (b.y_offset == 0) {
        std::fprintf(stderr, "%s: Warning: you're not allowed BalloonYOffset 0; defaulting to +2\n",
                     MyName);
        b.y_offset = 2;
    }
    XSetWindowAttributes a{};
    a.override_redirect = True;
    // Without a configured colour this is a placeholder; MapBalloonWindow sets the window's own
    // back colour each time.
    a.background_pixel = c.balloon_back ? GetColor(c.balloon_back->c_str()) : 0;
    a.border_pixel = GetColor(c.balloon_border_color.c_str());
    a.event_mask = ExposureMask;
    const int border = std::max(c.balloon_border_width, 0);
    b.w = XCreateWindow(p.dpy, p.Root, 0, 0, 1, static_cast<unsigned>(std::max(b.height, 1)),
                        static_cast<unsigned>(border), CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XGCValues v{};
    v.foreground = c.balloon_fore ? GetColor(c.balloon_fore->c_str()) : 0;
    v.font = b.font->fid;
    b.gc = XCreateGC(p.dpy, b.w, GCForeground | GCFont, &v);
    b.on = c.balloons && c.balloons_in_pager;
}

void MapBalloonWindow(Pager& p, PagerRecord& t, bool in_icon) {
    if (!t.icon_name) return;
    Balloon& b = p.balloon;
    const Window view = in_icon ? t.IconView : t.PagerView;
    if (!view) return;
    const int vw = in_icon ? t.icon_view_width : t.pager_view_width;
    const int vh = in_icon ? t.icon_view_height : t.pager_view_height;
    const int border = std::max(p.cfg.balloon_border_width, 0);
    const int bw =
        XTextWidth(b.font, t.icon_name->c_str(), static_cast<int>(t.icon_name->size())) + 4;
    const auto [ox, oy] = Translate(p, view, p.Root, 0, 0);
    const BalloonPlacement at =
        PlaceBalloon(ox, oy, vw, vh, bw, b.height, border, b.y_offset, p.m.W, p.m.H);
    // Set before mapping, because the text is drawn by the Expose that mapping causes, and
    // HandleExpose finds the name through this pointer.
    b.shown = &t;
    XMoveResizeWindow(p.dpy, b.w, at.x, at.y, static_cast<unsigned>(std::max(bw, 1)),
                      static_cast<unsigned>(std::max(b.height, 1)));
    // Has to precede the mapping, as the server paints the background when the window appears.
    if (!p.cfg.balloon_back) XSetWindowBackground(p.dpy, b.w, t.back);
    XMapRaised(p.dpy, b.w);
}

void UnmapBalloonWindow(Pager& p) {
    XUnmapWindow(p.dpy, p.balloon.w);
    // The pointer refers to a record owned by Start, so it is dropped as soon as the balloon is
    // hidden.
    p.balloon.shown = nullptr;
}
