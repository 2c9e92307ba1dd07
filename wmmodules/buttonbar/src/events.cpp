// The event loop: pressing and releasing buttons, folders that slide out, withdrawing the bar,
// and the packets that complete swallowing.
#include <X11/XKBlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "lantern.h"
#include "wmlib/module.h"
#include "wmlib/support.h"

namespace {

// Answers X events and window manager packets. EventLoop hands events to HandleEvent, where a
// press of button 1 finds its record through ButtonAt, shows it pushed and toggles its folder, and
// a release over the same record sends the action; button 2 withdraws or restores the bar.
// HandlePacket completes swallowing in two steps, first the name and then the mapping. Press and
// release share the current record, the pressed cell and the left flag in Lantern, and open_folder
// tracks the single open folder. BuildLockModifiers must have run before a swallow completes,
// since the grabs are made from its list.
void Pause(useconds_t microseconds) {
    usleep(microseconds);
}

// Does not return, and OpenFolder and CloseFolder rely on that: after their check they treat the
// direction as valid.
[[noreturn]] void InternalBug(Lantern& l, const char* where) {
    XBell(l.display, 100);
    std::fprintf(stderr, "LANTERN INTERNAL BUG in %s()\n", where);
    std::exit(-1);
}

void RootPosition(Lantern& l, Window w, int* x, int* y) {
    Window child;
    // Translating the window's own origin gives root coordinates even when a window manager has
    // put the window inside a frame.
    XTranslateCoordinates(l.display, w, l.root, 0, 0, x, y, &child);
}

int FolderOfWindow(const Lantern& l, Window w) {
    for (int i = 0; i < l.folder_count; ++i)
        if (l.folders[i].win == w) return i;
    return -1;
}

// A client that is still waiting is not found here, although MatchHangon has already stored its
// window.
int SwallowedButtonOfWindow(const Lantern& l, Window w) {
    for (int i = 0; i < l.count; ++i) {
        const BarButton& b = l.buttons[i];
        if (b.window == w && (b.swallow == Swallowed || b.swallow == SwallowedExecPending))
            return i;
    }
    return -1;
}

bool WaitingToSwallow(const BarButton& b) {
    return b.swallow == SwallowWaitName || b.swallow == SwallowWaitMap;
}

bool IsSwallowed(const BarButton& b) {
    return b.swallow == Swallowed || b.swallow == SwallowedExecPending;
}

bool IsFolderButton(const Lantern& l, const BarButton& b) {
    return b.folder >= 0 && b.folder < l.folder_count;
}

// The record under a point of a window, and its 0-based cell, or -1.
int ButtonAt(Lantern& l, Window w, int x, int y, int base, int* row, int* col) {
    // Integer division rounds toward zero, so -1 would land in cell 0. Such points occur when the
    // pointer is released outside the window where it was pressed.
    if (x < 0 || y < 0) return -1;
    *row = y / l.bh;
    *col = x / l.bw;
    if (w == l.bar) {
        // Without the column test, a point past the right edge would count as a cell of the next
        // row.
        if (*row >= l.rows || *col >= l.columns) return -1;
        // With 64 pixel cells and four columns, the point 130, 70 is row 1, column 2, hence record
        // 6. Cells after the last button give -1.
        const int r = base + *row * l.columns + *col;
        return r < l.count ? r : -1;
    }
    // Events on a swallowed client are relative to that client, so the cell is worked out from the
    // record instead of from the point.
    const int swallowed = SwallowedButtonOfWindow(l, w);
    if (swallowed >= 0) {
        *row = swallowed / l.columns;
        *col = swallowed % l.columns;
        return swallowed;
    }
    const int folder = FolderOfWindow(l, w);
    if (folder < 0) return -1;
    const BarFolder& f = l.folders[folder];
    // A folder is a single line of buttons, so one of the two coordinates is enough to pick the
    // member.
    const int offset = FolderIsRow(l) ? *col : *row;
    if (offset >= static_cast<int>(f.members.size())) return -1;
    return f.members[offset];
}

void CloseOpenFolder(Lantern& l) {
    if (l.open_folder < 0) return;
    CloseFolder(l, l.open_folder);
    l.folders[l.open_folder].closed = 1;
    // Cleared last, because both lines above still need the index.
    l.open_folder = -1;
}

// Toggles a folder beside its button. The point is the bar's root position and the cell counts
// from 0; a bar of one cell passes 1, 1, which the last two branches ignore.
void PlaceAndOpenFolder(Lantern& l, int folder, int x, int y, int row, int col) {
    BarFolder& f = l.folders[folder];
    // Pressing the button of an open folder only closes it.
    if (!f.closed) {
        CloseFolder(l, folder);
        f.closed = 1;
        l.open_folder = -1;
        return;
    }
    if (f.count <= 0) return; // nothing to show
    CloseOpenFolder(l);
    f.closed = 0;
    const int count = f.count, bw = l.bw, bh = l.bh, W = l.screen_width, H = l.screen_height;
    // Brings a position beyond the screen size back into one screen, so the half-screen tests
    // hold: 1500 on a width of 1280 becomes 220.
    const int xm = x % W, ym = y % H;
    int width, height, direction;
    // A tall bar opens its folders sideways, away from the nearer screen edge. With column 0,
    // three members and 64 pixel cells, opening left starts at x - 194 and ends two pixels short
    // of the bar.
    if (l.columns < l.rows) {
        if (xm > W / 2) {
            x = x + (col - count) * bw - 2;
            direction = DirLeft;
        } else {
            x = x + (col + 1) * bw + 1;
            direction = DirRight;
        }
        y = y + row * bh;
        width = bw * count;
        height = bh;
    } else if (l.columns > l.rows) {
        if (ym < H / 2) {
            direction = DirDown;
            y = y + bh * (row + 1);
        } else {
            direction = DirUp;
            y = y + bh * (row - count);
        }
        x = x + col * bw;
        width = bw;
        height = bh * count;
    } else if (l.rows_last) {
        if (ym > H / 2) {
            y = y - (bh * count + 2);
            direction = DirUp;
        } else {
            y = y + bh + 2;
            direction = DirDown;
        }
        width = bw;
        height = bh * count;
    } else {
        if (xm > W / 2) {
            x = x - (bw * count + 2);
            direction = DirLeft;
        } else {
            x = x + bw + 1;
            direction = DirRight;
        }
        y = y - 1;
        width = bw * count;
        height = bh;
    }
    XMoveWindow(l.display, f.win, x, y);
    OpenFolder(l, folder, x, y, width, height, direction);
    l.open_folder = folder;
}

void WithdrawOrRestore(Lantern& l, int press_x, int press_y) {
    // The folder was placed relative to the bar, so it has to go before the bar moves.
    CloseOpenFolder(l);
    const unsigned full_w = static_cast<unsigned>(l.bar_width);
    const unsigned full_h = static_cast<unsigned>(l.bar_height);
    const bool animated = l.animate && l.animate_main;
    // The direction chosen when withdrawing is reused, so the bar grows back out of the corner it
    // shrank into.
    if (l.withdrawn) {
        if (animated)
            OpenFolder(l, -1, l.saved_x, l.saved_y, static_cast<int>(full_w),
                       static_cast<int>(full_h), l.withdraw_dir);
        else
            XMoveResizeWindow(l.display, l.bar, l.saved_x, l.saved_y, full_w, full_h);
        l.withdrawn = false;
        return;
    }
    RootPosition(l, l.bar, &l.saved_x, &l.saved_y);
    int x, y;
    // A wide bar goes to the top or bottom by its own position, and to the side whose half was
    // pressed. On a 256 pixel bar a press at 200 sends it right, and it later opens to the left.
    if (l.rows < l.columns) {
        y = l.saved_y > l.screen_height / 2 ? l.screen_height - l.bh : 0;
        if (l.bar_width / 2 < press_x) {
            x = l.screen_width - l.bw;
            l.withdraw_dir = DirLeft;
        } else {
            x = 0;
            l.withdraw_dir = DirRight;
        }
    } else {
        x = l.saved_x > l.screen_width / 2 ? l.screen_width - l.bw : 0;
        if (l.bar_height / 2 < press_y) {
            y = l.screen_height - l.bh;
            l.withdraw_dir = DirUp;
        } else {
            y = 0;
            l.withdraw_dir = DirDown;
        }
    }
    if (animated) {
        // CloseFolder reads withdraw_dir, so the direction must be set first. It leaves the bar
        // one cell in size, which is why a plain move is enough afterwards.
        CloseFolder(l, -1);
        XMoveWindow(l.display, l.bar, x, y);
    } else {
        XMoveResizeWindow(l.display, l.bar, x, y, static_cast<unsigned>(l.bw),
                          static_cast<unsigned>(l.bh));
    }
    l.withdrawn = true;
}

void ButtonPress1(Lantern& l, const XButtonEvent& e) {
    l.left = false;
    l.folder_base = 0;
    int row = 0, col = 0;
    const int folder = FolderOfWindow(l, e.window);
    const int current = ButtonAt(l, e.window, e.x, e.y, 0, &row, &col);
    if (folder >= 0) l.folder_base = l.folders[folder].first;
    // Stored even when it is -1, so that the matching release does nothing.
    l.current = current;
    if (current < 0) return;
    // ButtonAt counts cells from 0, the drawing routines from 1.
    l.press_row = row + 1;
    l.press_col = col + 1;
    BarButton& b = l.buttons[current];
    if (WaitingToSwallow(b) || !b.action) return;
    // A swallowed client covers the button and paints itself, so it gets no pushed look.
    if (l.push && !IsSwallowed(b)) {
        l.pressed = true;
        DrawPushed(l, current, l.press_row, l.press_col);
    }
    if (IsFolderButton(l, b)) {
        int x, y;
        RootPosition(l, l.bar, &x, &y);
        if (l.rows == 1 && l.columns == 1)
            PlaceAndOpenFolder(l, b.folder, x, y, 1, 1);
        else
            PlaceAndOpenFolder(l, b.folder, x, y, row, col);
    }
}

void ButtonRelease1(Lantern& l, const XButtonEvent& e) {
    if (l.current < 0) return;
    BarButton& b = l.buttons[l.current];
    if (WaitingToSwallow(b) || !b.action) return;
    // The released look comes before the tests that may cancel the action, so a button never stays
    // sunken after the pointer was dragged away.
    if (l.pressed) {
        l.pressed = false;
        DrawReleased(l, l.current, l.press_row, l.press_col);
    }
    if (l.left) return;
    int row = 0, col = 0;
    const int under = ButtonAt(l, e.window, e.x, e.y, l.folder_base, &row, &col);
    if (under != l.current) return;
    // Folder buttons did their work on the press.
    if (IsFolderButton(l, b)) return;
    if (l.open_folder >= 0 && e.window != l.bar) CloseOpenFolder(l);
    SendText(fd, b.action->c_str(), 0);
    // The quoted name is looked for after the four letters of exec. It becomes hangon, and up
    // stays 0 until MatchHangon sees a window of that name.
    if (StartsWithNoCase(*b.action, "exec")) {
        const std::string name = QuotedAfter(*b.action, 4);
        if (!name.empty()) {
            b.hangon = name;
            b.up = 0;
            // A swallowed button is marked pending so that MatchHangon can turn it back to
            // Swallowed.
            b.swallow = IsSwallowed(b) ? SwallowedExecPending : SwallowNone;
        }
    }
}

void ExposeWindow(Lantern& l, const XExposeEvent& e) {
    const int folder = FolderOfWindow(l, e.window);
    if (folder >= 0) {
        const BarFolder& f = l.folders[folder];
        RedrawReliefs(l, f.win, f.first, -1, f.rows, f.cols);
        // RedrawReliefs draws nothing before the bar's first exposure; this loop has no such gate,
        // so the folder gets its reliefs anyway.
        for (int n = 1; n <= f.count; ++n) {
            if (FolderIsRow(l))
                RaisedRelief(l, f.win, 1, n);
            else
                RaisedRelief(l, f.win, n, 1);
        }
        return;
    }
    // Waits for the last exposure of a series, and holds off while a button is pressed, because
    // the redraw would paint it raised.
    if (e.window == l.bar && e.count == 0 && !l.pressed) {
        l.expose_count = 1;
        RedrawBar(l);
    }
}

// Takes a reported window into a button whose name it carries.
void MatchHangon(Lantern& l, Window w, const char* name) {
    for (int i = 0; i < l.count; ++i) {
        BarButton& b = l.buttons[i];
        if (!b.hangon || *b.hangon != name) continue;
        // First step of swallowing: the button's own window gives way to the client's, which is
        // adopted once it is reported mapped.
        if (b.swallow == SwallowWaitName) {
            b.swallow = SwallowWaitMap;
            if (b.window) XDestroyWindow(l.display, b.window);
            b.window = w;
        } else {
            // Otherwise this is the window of a command the button started, and just its cell is
            // drawn again.
            if (b.swallow == SwallowedExecPending) b.swallow = Swallowed;
            b.up = 1;
            RedrawReliefs(l, l.bar, 0, i, l.rows, l.columns);
        }
        // With the name gone, later packets about the same window no longer match.
        b.hangon.reset();
    }
}

void CompleteSwallow(Lantern& l, Window w) {
    for (int i = 0; i < l.count; ++i) {
        BarButton& b = l.buttons[i];
        // Mapped windows that no button has claimed by name fall through here untouched.
        if (b.window != w || b.swallow != SwallowWaitMap) continue;
        b.swallow = Swallowed;
        const int row = i / l.columns, col = i % l.columns;
        XReparentWindow(l.display, w, l.bar, col * l.bw + 4, row * l.bh + 4);
        XMapWindow(l.display, w);
        XSelectInput(l.display, w, PropertyChangeMask);
        if (b.action) {
            // A grab matches the modifier state exactly, so without one grab per lock combination
            // the button would go dead while Num Lock or Caps Lock is on.
            for (unsigned mods : l.lock_mods)
                XGrabButton(l.display, AnyButton, mods, w, False,
                            ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None,
                            None);
        }
        IconSlot& slot = b.icons[0];
        slot.w = b.maxsize ? 55 : 48;
        slot.h = b.maxsize ? 57 : 48;
        long supplied = 0;
        // With the flags cleared, the tests below find no hints to check.
        if (!XGetWMNormalHints(l.display, w, &b.hints, &supplied)) b.hints.flags = 0;
        // Nobody may divide by what a client put in its hints.
        if ((b.hints.flags & PResizeInc) && (b.hints.width_inc <= 0 || b.hints.height_inc <= 0))
            b.hints.flags &= ~PResizeInc;
        if ((b.hints.flags & PAspect) && (b.hints.min_aspect.x <= 0 || b.hints.min_aspect.y <= 0 ||
                                          b.hints.max_aspect.x <= 0 || b.hints.max_aspect.y <= 0))
            b.hints.flags &= ~PAspect;
        XResizeWindow(l.display, w, static_cast<unsigned>(slot.w), static_cast<unsigned>(slot.h));
        // Centres the client in its cell: 48 pixels in a 64 pixel cell start 8 pixels in.
        XMoveWindow(l.display, w, col * l.bw + (l.bw - slot.w) / 2,
                    row * l.bh + (l.bh - slot.h) / 2);
        char* name = nullptr;
        XFetchName(l.display, w, &name);
        // Wipes what was left in the cell, so the reliefs drawn at the end stand on clean
        // background.
        XClearArea(l.display, l.bar, col * l.bw, row * l.bh, static_cast<unsigned>(l.bw),
                   static_cast<unsigned>(l.bh), False);
        // A title of "-" is kept as it is. The trimmed copy comes from malloc and the name from
        // Xlib, hence the two ways of freeing.
        if (b.title != "-" && name) {
            char* trimmed = CopyTrimmed(name);
            b.title = trimmed ? trimmed : "";
            std::free(trimmed);
        }
        if (name) XFree(name);
        RedrawBar(l);
    }
}

} // namespace

void HandlePacket(Lantern& l, unsigned long type, const unsigned int* body) {
    switch (type) {
    case PktNewDesk:
        l.desk = static_cast<int>(body[0]);
        RedrawBar(l);
        break;
    case PktEndWindowList:
        RedrawBar(l);
        break;
    case PktWindowMapped:
        CompleteSwallow(l, body[0]);
        break;
    case PktWindowName:
    case PktResClass:
    case PktResName:
        // The text is read as a C string that starts TEXT_WORD words into the body.
        MatchHangon(l, body[0], reinterpret_cast<const char*>(&body[TEXT_WORD]));
        break;
    default:
        break;
    }
}

void HandleEvent(Lantern& l, XEvent& ev) {
    switch (ev.type) {
    case ButtonPress:
        if (ev.xbutton.button == Button1) ButtonPress1(l, ev.xbutton);
        if (ev.xbutton.button == Button2) WithdrawOrRestore(l, ev.xbutton.x, ev.xbutton.y);
        break;
    case ButtonRelease:
        if (ev.xbutton.button == Button1) ButtonRelease1(l, ev.xbutton);
        break;
    case EnterNotify:
        // Coming back before the release revives the click that leaving had cancelled.
        l.left = false;
        break;
    case LeaveNotify:
        l.left = true;
        break;
    case Expose:
        ExposeWindow(l, ev.xexpose);
        break;
    default:
        break;
    }
}

void EventLoop(Lantern& l) {
    for (;;) {
        XEvent ev;
        // A zero result means that ev was not filled, so the loop simply asks again.
        if (My_XNextEvent(l.display, &ev)) HandleEvent(l, ev);
    }
}

// Takes the final geometry and grows the window toward it; a negative folder stands for the bar.
// The direction is kept for CloseFolder, which shrinks the same way back.
void OpenFolder(Lantern& l, int folder, int x, int y, int width, int height, int direction) {
    const Window w = folder >= 0 ? l.folders[folder].win : l.bar;
    if (folder >= 0) l.folders[folder].direction = direction;
    const int sx = folder >= 0 ? l.bw / 2 : l.bw, sy = folder >= 0 ? l.bh / 2 : l.bh;
    // X rejects a width or height of zero, so sizes are held at 1 or more.
    auto geometry = [&](int gx, int gy, int gw, int gh) {
        XMoveResizeWindow(l.display, w, gx, gy, static_cast<unsigned>(std::max(1, gw)),
                          static_cast<unsigned>(std::max(1, gh)));
    };
    if (!l.animate) {
        XMapWindow(l.display, w);
        geometry(x, y, width, height);
        return;
    }
    const bool horizontal = direction == DirLeft || direction == DirRight;
    if (direction < DirLeft || direction > DirDown) InternalBug(l, "OpenFolder");
    // The window starts one pixel thin at the edge it grows from, and is mapped only then, so it
    // does not flash up at full size.
    switch (direction) {
    case DirLeft:
        geometry(x + width, y, 1, height);
        break;
    case DirRight:
        geometry(x, y, 1, height);
        break;
    case DirUp:
        geometry(x, y + height, width, 1);
        break;
    default:
        geometry(x, y, width, 1);
        break;
    }
    XMapWindow(l.display, w);
    const int step = horizontal ? sx : sy, full = horizontal ? width : height;
    int last = -1;
    // Folders grow by half a cell, so a width of 160 with 64 pixel cells takes five steps of 32.
    if (step > 0 && full >= step) {
        for (int size = step; size <= full; size += step) {
            Pause(5);
            switch (direction) {
            case DirLeft:
                // Growing left or up moves the origin as well, which keeps the opposite edge
                // still.
                geometry(x + width - size, y, size, height);
                break;
            case DirRight:
                geometry(x, y, size, height);
                break;
            case DirUp:
                geometry(x, y + height - size, width, size);
                break;
            default:
                geometry(x, y, width, size);
                break;
            }
            // Without the flush the requests would pile up in Xlib's buffer and the steps would
            // not be seen.
            XFlush(l.display);
            last = size;
        }
    }
    // Covers sizes that are no multiple of the step: 100 in steps of 32 stops at 96 and needs this
    // last call. A size below one step gets here directly.
    if (last != full) geometry(x, y, width, height);
}

void CloseFolder(Lantern& l, int folder) {
    const Window w = folder >= 0 ? l.folders[folder].win : l.bar;
    const int direction = folder >= 0 ? l.folders[folder].direction : l.withdraw_dir;
    const int sx = folder >= 0 ? l.bw / 2 : l.bw, sy = folder >= 0 ? l.bh / 2 : l.bh;
    if (l.animate) {
        if (direction < DirLeft || direction > DirDown) InternalBug(l, "CloseFolder");
        Window root_return;
        int gx, gy;
        unsigned gw, gh, border, depth;
        XGetGeometry(l.display, w, &root_return, &gx, &gy, &gw, &gh, &border, &depth);
        int x, y;
        // The moves below need root coordinates, while XGetGeometry reports a position relative to
        // the parent.
        RootPosition(l, w, &x, &y);
        const int width = static_cast<int>(gw), height = static_cast<int>(gh);
        const bool horizontal = direction == DirLeft || direction == DirRight;
        const int step = horizontal ? sx : sy;
        const int smallest = step > 0 ? step : 1;
        int size = horizontal ? width : height;
        while (step > 0 && size > smallest) {
            // Shrinks to one step and no further: 100 with a step of 32 goes to 68, 36 and 32.
            size = std::max(smallest, size - step);
            const unsigned s = static_cast<unsigned>(size);
            switch (direction) {
            case DirRight:
                XResizeWindow(l.display, w, s, gh);
                break;
            case DirLeft:
                XMoveResizeWindow(l.display, w, x + width - size, y, s, gh);
                break;
            case DirUp:
                XMoveResizeWindow(l.display, w, x, y + height - size, gw, s);
                break;
            default:
                XResizeWindow(l.display, w, gw, s);
                break;
            }
            XFlush(l.display);
            Pause(10);
        }
    }
    if (folder >= 0) {
        l.folders[folder].direction = 0;
        XUnmapWindow(l.display, w);
    } else {
        // The bar stays mapped at the size of one cell, so it can still be pressed to bring it
        // back.
        XResizeWindow(l.display, w, static_cast<unsigned>(l.bw), static_cast<unsigned>(l.bh));
    }
}

void BuildLockModifiers(Lantern& l) {
    unsigned int locks = LockMask;
    if (XModifierKeymap* map = XGetModifierMapping(l.display)) {
        for (int m = 0; m < 8; ++m) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                // The map holds eight rows of max_keypermod keycodes, one row per modifier; a zero
                // marks an unused place.
                const KeyCode code = map->modifiermap[m * map->max_keypermod + k];
                if (!code) continue;
                const KeySym sym = XkbKeycodeToKeysym(l.display, code, 0, 0);
                const char* name = sym ? XKeysymToString(sym) : nullptr;
                if (!name) continue;
                const size_t n = std::strlen(name);
                // Looks for key names such as Num_Lock or Scroll_Lock. The row number m is also
                // the bit of the modifier the key is bound to.
                if (n > 6 && strcasecmp(name + n - 4, "lock") == 0) locks |= 1u << m;
            }
        }
        XFreeModifiermap(map);
    }
    // Shift and Control are never taken for locks, so a click with one of them held is not
    // grabbed.
    locks &= ~(ShiftMask | ControlMask);
    l.lock_mods.clear();
    // Collects the non-empty subsets of the lock bits. Locks of 0x12 give 0x02, 0x10 and 0x12; the
    // plain 0 is added after the loop.
    for (unsigned int combo = 1; combo <= 0xff; ++combo)
        if ((combo & ~locks) == 0) l.lock_mods.push_back(combo);
    l.lock_mods.push_back(0);
}
