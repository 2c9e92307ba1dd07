// The windows the host follows, desks and pages, and the packets that describe them.
#include <algorithm>
#include <X11/Xatom.h>

#include "host.h"
#include "wmlib/shade.h"

namespace wmhost {

namespace {

// Braced initialisers, such as the packet bodies below, reject narrowing conversions, so values go
// through this explicit cast. The overloads cover X ids and pixels (unsigned long) and geometry
// (int).
BriskWord W(unsigned long v) { return static_cast<BriskWord>(v); }
BriskWord W(int v) { return static_cast<BriskWord>(v); }

} // namespace

// Window 0 stands for no window and finds nothing. The pointer belongs to windows_ and stays valid
// until remove_window() erases the entry; adding windows does not move it.
ClientWindow* Host::find_window(Window w) {
    if (!w) return nullptr;
    for (auto& c : windows_)
        if (c->w == w) return c.get();
    return nullptr;
}

// Builds the body that send_configure() sends. The order of the words is the packet format, so
// modules read them by position.
std::vector<BriskWord> Host::configure_body(const ClientWindow& c) const {
    // The host does not reparent: the frame is the client window itself, with no title and no
    // border of the host's own, so the frame geometry is the window's outer geometry.
    std::vector<BriskWord> b(CONFIGURE_BODY_WORDS, 0);
    b[0] = W(c.w);
    b[1] = W(c.w);
    b[2] = c.id;
    b[3] = W(c.x);
    b[4] = W(c.y);
    // A border lies on both sides: width 200 with border 2 gives 204.
    b[5] = W(c.width + 2 * c.border);
    b[6] = W(c.height + 2 * c.border);
    b[7] = W(c.desk);
    b[8] = c.flags;
    b[9] = 0;
    b[10] = 0;
    // A size hint counts only if its flag is set. Otherwise the base is 0, the increment and the
    // minimum are 1 and the maximum is 10000, so an increment the client left unset goes out as 1
    // and not as 0.
    b[11] = W(c.size_hints.flags & PBaseSize ? c.size_hints.base_width : 0);
    b[12] = W(c.size_hints.flags & PBaseSize ? c.size_hints.base_height : 0);
    b[13] = W(c.size_hints.flags & PResizeInc ? c.size_hints.width_inc : 1);
    b[14] = W(c.size_hints.flags & PResizeInc ? c.size_hints.height_inc : 1);
    b[15] = W(c.size_hints.flags & PMinSize ? c.size_hints.min_width : 1);
    b[16] = W(c.size_hints.flags & PMinSize ? c.size_hints.min_height : 1);
    b[17] = W(c.size_hints.flags & PMaxSize ? c.size_hints.max_width : 10000);
    b[18] = W(c.size_hints.flags & PMaxSize ? c.size_hints.max_height : 10000);
    b[19] = W(c.icon_window);
    b[20] = W(c.icon_pixmap);
    b[21] = 0;
    b[22] = W(fore_pixel_);
    b[23] = W(back_pixel_);
    return b;
}

// The body is the same for each type; the caller picks the type, and `only` is passed on to
// broadcast() to limit who gets it.
void Host::send_configure(const ClientWindow& c, unsigned long type, int only) {
    const auto body = configure_body(c);
    broadcast(type, body, nullptr, only);
}

void Host::send_names(const ClientWindow& c, int only) {
    const BriskWord head[3] = {W(c.w), W(c.w), c.id};
    broadcast(PktWindowName, head, &c.name, only);
    broadcast(PktIconName, head, &c.icon_name, only);
    broadcast(PktResClass, head, &c.res_class, only);
    broadcast(PktResName, head, &c.res_name, only);
    // The icon file and the mini icon are sent only when the window has them, while the four names
    // above go out even when empty.
    if (!c.icon_file.empty()) broadcast(PktIconFile, head, &c.icon_file, only);
    if (c.mini_icon) {
        const BriskWord mini[8] = {W(c.w),          W(c.w),         c.id,          c.mini_width,
                                   c.mini_height,   c.mini_depth,   W(c.mini_icon), W(c.mini_mask)};
        broadcast(PktMiniIcon, mini, nullptr, only);
    }
}

void Host::send_focus(int only) {
    // With no focus, or a focus window that is not in the list, the three window words are 0 and
    // the colours are still sent.
    const ClientWindow* c = find_window(focus_);
    const BriskWord body[5] = {W(c ? c->w : 0ul), W(c ? c->w : 0ul), c ? c->id : 0,
                               W(hilight_fore_pixel_), W(hilight_back_pixel_)};
    broadcast(PktFocusChange, body, nullptr, only);
}

void Host::send_new_page(int only) {
    const BriskWord body[5] = {W(vx_), W(vy_), W(desk_), W(vx_max_), W(vy_max_)};
    broadcast(PktNewPage, body, nullptr, only);
}

void Host::send_new_desk(int only) {
    const BriskWord body[1] = {W(desk_)};
    broadcast(PktNewDesk, body, nullptr, only);
}

// The last four words, the icon's geometry, are 0 because the host draws no icons.
static void send_iconify_packet(Host& h, const ClientWindow& c, int only) {
    const BriskWord body[7] = {W(c.w), W(c.w), c.id, 0, 0, 0, 0};
    h.broadcast(PktIconify, body, nullptr, only);
}

// Describes the whole state to one module: page and desk, then the windows, the default icon, the
// focus and the end marker. The focus comes after the windows so that it names one the module has
// already been told about, and the marker comes last because it closes the list.
void Host::send_window_list(Module& m) {
    const int only = m.index;
    send_new_page(only);
    send_new_desk(only);
    for (const auto& c : windows_) {
        send_configure(*c, PktConfigureWindow, only);
        send_names(*c, only);
        if (c->iconified()) send_iconify_packet(*this, *c, only);
    }
    if (default_icon_) {
        const BriskWord none[3] = {0, 0, 0};
        broadcast(PktDefaultIcon, none, &*default_icon_, only);
    }
    send_focus(only);
    broadcast(PktEndWindowList, {}, nullptr, only);
}

// Applies the matching lines in order, so a later line overrides an earlier one. A line matches if
// its pattern fits the name, the class or the resource name.
void Host::apply_styles(ClientWindow& c) {
    for (const auto& s : styles_) {
        const char* p = s.pattern.c_str();
        if (!WildcardMatches(p, c.name.c_str()) && !WildcardMatches(p, c.res_class.c_str()) &&
            !WildcardMatches(p, c.res_name.c_str()))
            continue;
        // Clearing comes before setting, so a bit in both masks ends up set: flags 0x6 with clear
        // 0x4 and set 0x1 become 0x3.
        c.flags = (c.flags & ~s.clear_flags) | s.set_flags;
        if (s.icon) c.icon_file = *s.icon;
        if (s.mini_icon) load_mini_icon(c, *s.mini_icon);
    }
}

// Brings the mapping in line with the icon state and the desk. Callers change the flags, c.desk or
// desk_ first, since the result is worked out from them.
void Host::update_visibility(ClientWindow& c) {
    const bool want = !c.iconified() && (c.sticky() || c.desk == desk_);
    if (want == c.mapped) return;
    c.mapped = want;
    if (!display_) return;
    if (want) {
        XMapWindow(display_, c.w);
    } else {
        // Counted before the request, as its UnmapNotify arrives later and has to be told apart
        // from an unmap by the client.
        ++c.ignore_unmaps;
        XUnmapWindow(display_, c.w);
    }
}

// Does nothing if the state is already right, so no packet is repeated. A window on another desk
// still gets its flag, WM_STATE and packet, though its mapping does not change.
void Host::iconify(ClientWindow& c, bool on) {
    if (on == c.iconified()) return;
    if (on) {
        c.flags |= FlagIconified;
        update_visibility(c);
        if (display_) set_wm_state(c.w, IconicState);
        send_iconify_packet(*this, c, -1);
    } else {
        c.flags &= ~FlagIconified;
        update_visibility(c);
        if (display_) set_wm_state(c.w, NormalState);
        const BriskWord body[3] = {W(c.w), W(c.w), c.id};
        broadcast(PktDeiconify, body);
    }
}

void Host::focus(ClientWindow* c) {
    focus_ = c ? c->w : 0;
    if (display_) {
        // X answers BadMatch when the focus is set to a window that is not viewable, so for an
        // unmapped one only focus_ and the packet change.
        if (c && c->mapped)
            XSetInputFocus(display_, c->w, RevertToPointerRoot, CurrentTime);
        else if (!c)
            XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    }
    send_focus();
}

void Host::goto_desk(int desk) {
    // Set before the loop, because update_visibility() compares each window's desk with it.
    desk_ = desk;
    for (auto& c : windows_) update_visibility(*c);
    send_new_desk();
}

void Host::set_viewport(int vx, int vy) {
    // std::clamp needs an upper bound not below the lower one, hence the inner max.
    vx = std::clamp(vx, 0, std::max(vx_max_, 0));
    vy = std::clamp(vy, 0, std::max(vy_max_, 0));
    // Old minus new: going from 0 to 1024 gives -1024, and a window at x 1100 moves to 76.
    const int dx = vx_ - vx, dy = vy_ - vy;
    vx_ = vx;
    vy_ = vy;
    send_new_page();
    if (dx == 0 && dy == 0) return;
    // Windows stay where they are on the desktop, so the view's move shifts them on the screen.
    for (auto& c : windows_) {
        if (c->sticky()) continue;
        c->x += dx;
        c->y += dy;
        if (display_) XMoveWindow(display_, c->w, c->x, c->y);
        send_configure(*c);
    }
}

// desk_ stays as it is, so the page and desk packets repeat the current values.
void Host::move_to_desk(ClientWindow& c, int desk) {
    c.desk = desk;
    update_visibility(c);
    send_configure(c);
    send_new_page();
    send_new_desk();
}

void Host::remove_window(Window w) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [w](const auto& c) { return c->w == w; });
    if (it == windows_.end()) return;
    const ClientWindow& c = **it;
    const BriskWord body[3] = {W(c.w), W(c.w), c.id};
    // Sent before the erase, since c refers to the entry that erase destroys.
    broadcast(PktDestroyWindow, body);
    // X can reuse ids, so a stale focus_ could later match an unrelated new window.
    if (focus_ == w) focus_ = 0;
    if (display_ && c.mini_icon) XFreePixmap(display_, c.mini_icon);
    if (display_ && c.mini_mask) XFreePixmap(display_, c.mini_mask);
    windows_.erase(it);
}

} // namespace wmhost
