// The user's side: scrolling, hilighting, click detection, mouse and key bindings and the
// commands the box runs itself.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

#include "iconbox.h"

namespace iconbox {

namespace {

IconItem* ItemOfWindow(IconBox& box, Window w) {
    // Window 0 stands for none and must not match an item whose icon or label window is unset.
    if (!w) return nullptr;
    for (auto& i : box.items)
        if (i->icon_window == w || i->label_window == w) return i.get();
    return nullptr;
}

void Hilight(IconBox& box, IconItem* item) {
    IconItem* old = box.hilighted;
    // The new state is stored before either item is drawn. Part 3 covers icon and label together,
    // where the Expose code uses 1 for the icon and 2 for the label.
    box.hilighted = item;
    if (old && old != item) DrawItem(box, *old, 3);
    if (item) DrawItem(box, *item, 3);
}

// Waits up to ClickTime for an event of `mask`, giving up once the pointer has wandered off.
bool WaitForEvent(IconBox& box, long mask, XEvent& out, int& cx, int& cy, int px, int py) {
    using clock = std::chrono::steady_clock;
    // With no click time there is no waiting, so ClickKind gives 0 for every press.
    if (box.s.click_time <= 0) return false;
    const auto deadline = clock::now() + std::chrono::milliseconds(box.s.click_time);
    for (;;) {
        // The wanted event is checked before the distance and the deadline, so one already queued
        // still counts.
        if (XCheckMaskEvent(box.display, mask, &out)) return true;
        XEvent motion;
        if (XCheckMaskEvent(box.display, PointerMotionMask, &motion)) {
            cx = motion.xmotion.x;
            cy = motion.xmotion.y;
        }
        // More than 4 pixels from the press on either axis ends the wait. cx and cy belong to the
        // caller, so the drift carries over from one wait to the next.
        if (std::abs(cx - px) > 4 || std::abs(cy - py) > 4) return false;
        if (clock::now() >= deadline) return false;
        // Sleeps 10 ms between looks at the queue so that the wait does not keep the processor
        // busy.
        usleep(10000);
    }
}

// Moves the hilight along the shown items and scrolls its cell into view.
void Step(IconBox& box, int direction) {
    std::vector<IconItem*> shown;
    for (auto& i : box.items)
        if (IsShown(box, *i)) shown.push_back(i.get());
    if (shown.empty()) return;
    auto it = std::find(shown.begin(), shown.end(), box.hilighted);
    IconItem* next = nullptr;
    // When the hilighted item is not among those shown, or there is none, the walk starts at the
    // end it would come from. Past the last item it wraps round.
    if (it == shown.end())
        next = direction > 0 ? shown.front() : shown.back();
    else if (direction > 0)
        next = std::next(it) == shown.end() ? shown.front() : *std::next(it);
    else
        next = it == shown.begin() ? shown.back() : *std::prev(it);
    Hilight(box, next);

    // The distance is rounded up to whole cells. With cell_w 60, padding 4, view_w 183 and x 0, an
    // item at 184 ends at 240: (240 - 183 + 59) / 60 is 1, so x becomes 60 and the view reaches
    // 243.
    const int c = box.cell_w - box.s.padding, e = box.cell_h - box.s.padding;
    int x = box.scroll_x, y = box.scroll_y;
    if (next->x < x)
        x -= (x - next->x + box.cell_w - 1) / box.cell_w * box.cell_w;
    else if (next->x + c > x + box.view_w)
        x += (next->x + c - x - box.view_w + box.cell_w - 1) / box.cell_w * box.cell_w;
    if (next->y < y)
        y -= (y - next->y + box.cell_h - 1) / box.cell_h * box.cell_h;
    else if (next->y + e > y + box.view_h)
        y += (next->y + e - y - box.view_h + box.cell_h - 1) / box.cell_h * box.cell_h;
    ScrollTo(box, x, y);
}

// Only the opening letters are compared, without regard to case. False tells SendBinding that the
// command is not one of the box's own.
bool RunLocal(IconBox& box, const std::string& part) {
    const char* p = part.c_str();
    if (strncasecmp(p, "Next", 4) == 0)
        Step(box, 1);
    else if (strncasecmp(p, "Prev", 4) == 0)
        Step(box, -1);
    else if (strncasecmp(p, "Left", 4) == 0)
        ScrollTo(box, box.scroll_x - box.cell_w, box.scroll_y);
    else if (strncasecmp(p, "Right", 5) == 0)
        ScrollTo(box, box.scroll_x + box.cell_w, box.scroll_y);
    else if (strncasecmp(p, "Up", 2) == 0)
        ScrollTo(box, box.scroll_x, box.scroll_y - box.cell_h);
    else if (strncasecmp(p, "Down", 4) == 0)
        ScrollTo(box, box.scroll_x, box.scroll_y + box.cell_h);
    else
        return false;
    return true;
}

// Maps the position along the bar to the whole area: 50 in a view of 200 over an area of 1000
// scrolls to 250. A dragging value of 2 is the horizontal bar, 1 the vertical one.
void DragTo(IconBox& box, int ex, int ey) {
    // A pointer far along a long bar times a large area needs more than an int.
    auto scaled = [](long long e, int area, int view) {
        return static_cast<int>(
            std::clamp<long long>(e * area / std::max(1, view), INT_MIN, INT_MAX));
    };
    if (box.dragging == 2)
        ScrollTo(box, scaled(ex, box.area_w, box.view_w), box.scroll_y);
    else if (box.dragging == 1)
        ScrollTo(box, box.scroll_x, scaled(ey, box.area_h, box.view_h));
}

void ArrowScroll(IconBox& box, Window arrow) {
    if (arrow == box.left)
        ScrollTo(box, box.scroll_x - box.cell_w, box.scroll_y);
    else if (arrow == box.right)
        ScrollTo(box, box.scroll_x + box.cell_w, box.scroll_y);
    else if (arrow == box.up)
        ScrollTo(box, box.scroll_x, box.scroll_y - box.cell_h);
    else if (arrow == box.down)
        ScrollTo(box, box.scroll_x, box.scroll_y + box.cell_h);
}

bool IsArrow(const IconBox& box, Window w) {
    // The test for 0 keeps an unset arrow from matching an empty window id.
    return w && (w == box.left || w == box.right || w == box.up || w == box.down);
}

void Resized(IconBox& box, int width, int height) {
    const Settings& s = box.s;
    box.win_w = width;
    box.win_h = height;
    // Solves the view_w formula below for whole cells: width 250, extra_h 20, padding 4 and cell_w
    // 60 give 227 / 60 = 3 columns, so view_w becomes 183. A window too small for one cell still
    // counts as one.
    const int cols = std::max(1, (width - box.extra_h - s.padding + 1) / box.cell_w);
    const int rows = std::max(1, (height - box.extra_v - s.padding + 1) / box.cell_h);
    // The old view size is needed further down, after these fields are overwritten.
    const int old_w = box.view_w, old_h = box.view_h;
    box.view_w = s.padding + box.cell_w * cols - 1;
    box.view_h = s.padding + box.cell_h * rows - 1;
    LayoutFrame(box);
    ComputeAreaSize(box);
    // Keeps scroll_y + view_h constant, so the bottom edge of the visible part stays put:
    // shrinking from 183 to 123 adds 60. The next test does the same for the right edge.
    if (s.primary == Direction::Bottom || s.secondary == Direction::Bottom)
        box.scroll_y += old_h - box.view_h;
    if (s.primary == Direction::Right || s.secondary == Direction::Right)
        box.scroll_x += old_w - box.view_w;
    MoveResizeArea(box);
    PlaceItems(box);
    XClearWindow(box.display, box.main);
    RedrawWindow(box);
}

} // namespace

// Gives 0 when the button is held or the pointer moves off, 1 for a click, 2 for a double click
// and 3 when the second press is not released in time. It blocks for up to three click times and
// takes the events it waits for off the queue, so HandleEvent does not see them.
int ClickKind(IconBox& box, const XButtonEvent& press) {
    XEvent e;
    int cx = press.x, cy = press.y;
    int kind = 0;
    if (WaitForEvent(box, ButtonReleaseMask, e, cx, cy, press.x, press.y)) {
        kind = 1;
        if (WaitForEvent(box, ButtonPressMask, e, cx, cy, press.x, press.y)) {
            kind = 3;
            if (WaitForEvent(box, ButtonReleaseMask, e, cx, cy, press.x, press.y)) kind = 2;
        }
    }
    return kind;
}

// Splits at every comma and runs the parts in order: "Next,Iconify" moves the hilight here, then
// sends "Iconify". The window sent along is still that of the item passed in, not the one Next
// moved to; without an item it is 0.
void SendBinding(IconBox& box, IconItem* item, const std::string& command) {
    size_t start = 0;
    for (;;) {
        const size_t comma = command.find(',', start);
        const std::string part =
            command.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!RunLocal(box, part)) SendText(fd, part.c_str(), item ? item->id : 0);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void HandleEvent(IconBox& box, XEvent& event) {
    Display* d = box.display;
    switch (event.type) {
    case KeyPress: {
        // Nothing to act on in an empty box.
        if (box.items.empty()) break;
        IconItem* item = box.hilighted ? box.hilighted : box.items.front().get();
        const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
        // Going from the key to its unmodified symbol and back gives one keycode for all keys that
        // share the symbol. AddKey bound each of them, so the result is found whichever was
        // pressed.
        const KeyCode code = XKeysymToKeycode(d, sym);
        for (const auto& k : box.s.keys) {
            if (k.keycode != code) continue;
            SendBinding(box, item, k.command);
            break;
        }
        break;
    }
    case ButtonPress: {
        const Window w = event.xbutton.window;
        if (w && w == box.hbar) {
            // A press only marks the bar; scrolling starts with the first motion or at the
            // release.
            box.dragging = 2;
        } else if (w && w == box.vbar) {
            box.dragging = 1;
        } else if (IsArrow(box, w)) {
            // The arrow is only drawn pressed here; it scrolls on release, and leaving it first
            // cancels that.
            box.pressed_arrow = w;
            DrawArrow(box, w, true);
        } else if (IconItem* item = ItemOfWindow(box, w)) {
            // The id is kept because it can be looked up again after the wait, while the pointer
            // might no longer be valid.
            const Window id = item->id;
            const int kind = ClickKind(box, event.xbutton);
            // The click wait may have handled nothing else, but look the item up again anyway.
            item = FindItem(box, id);
            if (!item) break;
            for (const auto& m : box.s.mouse) {
                if (m.button != static_cast<int>(event.xbutton.button) || m.click_kind != kind)
                    continue;
                SendBinding(box, item, m.command);
                break;
            }
        }
        break;
    }
    case ButtonRelease:
        // The release position is applied too, so the bar ends where the button came up.
        if (box.dragging) DragTo(box, event.xbutton.x, event.xbutton.y);
        if (box.pressed_arrow && event.xbutton.window == box.pressed_arrow) {
            DrawArrow(box, box.pressed_arrow, false);
            ArrowScroll(box, box.pressed_arrow);
        }
        // Both are reset whatever window got the release, so no drag or pressed arrow outlasts the
        // button.
        box.pressed_arrow = 0;
        box.dragging = 0;
        break;
    case MotionNotify:
        if (box.dragging) {
            // Skips to the newest queued motion so that scrolling keeps up with the pointer. When
            // none is left, event still holds the last one taken.
            while (XCheckTypedEvent(d, MotionNotify, &event)) {
            }
            DragTo(box, event.xmotion.x, event.xmotion.y);
        }
        break;
    case EnterNotify:
        if (IconItem* item = ItemOfWindow(box, event.xcrossing.window)) {
            if (item != box.hilighted) Hilight(box, item);
        }
        break;
    case LeaveNotify:
        // While the button is down X keeps reporting to the arrow's window, even for a release
        // outside it. Clearing pressed_arrow here is what stops such a release from scrolling.
        if (box.pressed_arrow && event.xcrossing.window == box.pressed_arrow) {
            DrawArrow(box, box.pressed_arrow, false);
            box.pressed_arrow = 0;
        } else if (IconItem* item = ItemOfWindow(box, event.xcrossing.window)) {
            // Key steps can move the hilight away from the pointer, so leaving clears it only if
            // this item still has it.
            if (item == box.hilighted) {
                box.hilighted = nullptr;
                DrawItem(box, *item, 3);
            }
        }
        break;
    case Expose: {
        if (event.xexpose.count != 0) break;
        const Window w = event.xexpose.window;
        if (w == box.main) {
            RedrawWindow(box);
        } else if (w == box.hbar || w == box.vbar) {
            DrawScrollBars(box);
        } else if (IsArrow(box, w)) {
            DrawArrow(box, w, w == box.pressed_arrow);
        } else if (IconItem* item = ItemOfWindow(box, w)) {
            DrawItem(box, *item, w == item->label_window ? 2 : 1);
        }
        break;
    }
    case ConfigureNotify:
        // Plain moves also arrive as ConfigureNotify; only a changed size needs a new layout.
        if (event.xconfigure.window == box.main && box.list_shown &&
            (event.xconfigure.width != box.win_w || event.xconfigure.height != box.win_h))
            Resized(box, event.xconfigure.width, event.xconfigure.height);
        break;
    case PropertyNotify: {
        // Only a change to the window's hints matters, as these can name a new icon pixmap.
        if (event.xproperty.atom != XA_WM_HINTS || event.xproperty.state == PropertyDelete) break;
        IconItem* item = FindItem(box, event.xproperty.window);
        if (!item || !(item->iflags & ItemDefaultIcon) || !item->hints) break;
        item->hints.reset(XGetWMHints(d, item->id));
        // The hints were just read afresh and can be null or lack a pixmap, in which case the
        // present icon stays.
        if (!item->hints || !(item->hints->flags & IconPixmapHint)) break;
        ReloadClientPixmap(box, *item);
        // The new pixmap may differ in size, so the items are placed again.
        PlaceItems(box);
        break;
    }
    case ClientMessage:
        // In a format 32 message the first long names the protocol, here the window manager's
        // request to close the window.
        if (event.xclient.format == 32 &&
            static_cast<Atom>(event.xclient.data.l[0]) == box.wm_delete)
            DeadPipe(0);
        break;
    default:
        break;
    }
}

} // namespace iconbox
