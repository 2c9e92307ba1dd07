// Packets from the window manager and X events on the bar.
#include <algorithm>
#include <unistd.h>

#include "taskbar.h"
#include "wmlib/support.h"

// ---------------------------------------------------------------------------------------------
// Alarms and bar movements.

void SetAlarm(TaskBar& tb, int event) {
    tb.AlarmSet = event;
    alarm(1);
}

void ClearAlarm(TaskBar& tb) {
    if (tb.AlarmSet != kAlarmNone) {
        tb.AlarmSet = kAlarmNone;
        alarm(0);
    }
}

void WarpTaskBar(TaskBar& tb, int y) {
    tb.win_x = tb.win_border;
    tb.win_y = y < tb.midScreen ? tb.win_border : tb.ScreenHeight - tb.win_height - tb.win_border;
    XMoveWindow(tb.display, tb.win, tb.win_x, tb.win_y);
    if (tb.config.AutoHide) SetAlarm(tb, kAlarmHideBar);
    // Drop the configure events of the move itself, so it does not come back as a user move;
    // only what has already arrived, since a move to where the bar is gives no event at all.
    XSync(tb.display, False);
    XEvent ev;
    while (XCheckTypedWindowEvent(tb.display, tb.win, ConfigureNotify, &ev)) {
    }
}

void RevealTaskBar(TaskBar& tb) {
    ClearAlarm(tb);
    tb.win_y =
        tb.win_y < tb.midScreen ? tb.win_border : tb.ScreenHeight - tb.win_height - tb.win_border;
    XMoveWindow(tb.display, tb.win, tb.win_x, tb.win_y);
}

void HideTaskBar(TaskBar& tb) {
    ClearAlarm(tb);
    tb.win_y = tb.win_y < tb.midScreen ? 2 - tb.win_height : tb.ScreenHeight - 2;
    XMoveWindow(tb.display, tb.win, tb.win_x, tb.win_y);
}

// ---------------------------------------------------------------------------------------------
// Redrawing.

void RedrawWindow(TaskBar& tb, bool force) {
    if (tb.tip.open) RedrawTipWindow(tb);
    if (force) {
        XClearArea(tb.display, tb.win, 0, 0, static_cast<unsigned>(tb.win_width),
                   static_cast<unsigned>(tb.win_height), False);
        DrawGoodies(tb);
    }
    DrawButtonArray(tb, force);
    StartButtonDraw(tb, force);
    if (!force && !tb.in_event_loop && XEventsQueued(tb.display, QueuedAfterReading))
        LoopOnEvents(tb);
}

void AdjustWindow(TaskBar& tb, int width, int height) {
    tb.win_width = width;
    tb.win_height = height;
    tb.rows.rows = RowsForHeight(height, tb.rows.RowHeight);
    ArrangeButtonArray(tb.buttons, tb.rows, tb.config.ButtonWidth);
}

// ---------------------------------------------------------------------------------------------
// Packets.

namespace {

void ConfigureOwnWindow(TaskBar& tb, const BriskWord* body) {
    // Half the screen at most: the bar keeps a width, and no sum below leaves an int.
    const int border = PacketInteger(body[10], 0, std::max(0, (tb.ScreenWidth - 1) / 2));
    if (border == tb.win_border) return;
    tb.win_border = border;
    tb.win_x = tb.win_border;
    if (tb.midScreen < tb.win_y)
        tb.win_y = tb.config.AutoHide ? tb.ScreenHeight - 2
                                      : tb.ScreenHeight - tb.win_border - tb.win_height;
    else
        tb.win_y = tb.config.AutoHide ? 2 - tb.win_height : tb.win_border;
    XMoveResizeWindow(tb.display, tb.win, tb.win_x, tb.win_y,
                      static_cast<unsigned>(tb.ScreenWidth - 2 * tb.win_border),
                      static_cast<unsigned>(tb.win_height));
}

// A button index held across packets must go on naming the button it named when buttons come
// and go before it.
void ShiftHeldIndex(int& index, int at, bool inserted) {
    if (index < at) return;
    if (inserted)
        ++index;
    else
        index = index == at ? -1 : index - 1;
}

void ShiftHeldIndices(TaskBar& tb, int at, bool inserted) {
    ShiftHeldIndex(tb.PressedButton, at, inserted);
    ShiftHeldIndex(tb.ReleasedButton, at, inserted);
}

// Buttons go in the order of the window list, whatever order the names arrive in: a window
// named late gets its button after the buttons of the named windows listed before it.
void AddWindowButton(TaskBar& tb, int listed, BriskWord window, const std::string& name) {
    int at = 0;
    for (int j = 0; j < listed; ++j)
        if (FindButtonByWindow(tb.buttons, tb.windows.at(j)->id) != -1) ++at;
    InsertButton(tb.buttons, at, window, name, nullptr, BUTTON_UP, tb.rows, tb.config.ButtonWidth);
    ShiftHeldIndices(tb, at, true);
}

void NameOfWindow(TaskBar& tb, const BriskWord* body) {
    const char* name = reinterpret_cast<const char*>(&body[TEXT_WORD]);
    const int s = tb.swallowed.FindByName(name);
    if (s >= 0 && tb.swallowed.FlagsByIndex(s) == kSwallowAwaited) {
        Swallow(tb, body);
        return;
    }
    const int i = tb.windows.SetNameById(body[0], name);
    if (i < 0) return; // only listed windows have buttons
    if (UpdateButton(tb.buttons, ButtonOfWindow(tb, body[0]), name, -1) != -1) {
        RedrawWindow(tb, false);
    } else {
        AddWindowButton(tb, i, body[0], name);
        RedrawWindow(tb, true);
    }
}

// The body words a packet of this type must have for the fields read from it.
BriskWord WordsNeeded(unsigned long type) {
    switch (type) {
    case PktAddWindow:
    case PktConfigureWindow:
        return 11;
    case PktWindowName:
    case PktIconName:
        return TEXT_WORD;
    case PktMiniIcon:
        return 8;
    case PktFocusChange:
    case PktDestroyWindow:
    case PktIconify:
    case PktDeiconify:
        return 1;
    default:
        return 0;
    }
}

} // namespace

int ButtonOfWindow(const TaskBar& tb, BriskWord window) {
    if (tb.windows.FindById(window) == -1) return -1;
    return FindButtonByWindow(tb.buttons, window);
}

bool RemoveWindowButton(TaskBar& tb, BriskWord window) {
    const int b = ButtonOfWindow(tb, window);
    if (b == -1) return false;
    RemoveButton(tb.buttons, b, tb.rows, tb.config.ButtonWidth);
    ShiftHeldIndices(tb, b, false);
    return true;
}

void ProcessMessage(TaskBar& tb, unsigned long type, const BriskWord* body, BriskWord words) {
    if (words < WordsNeeded(type)) return;
    switch (type) {
    case PktAddWindow:
    case PktConfigureWindow: {
        const int32_t flags = static_cast<int32_t>(body[8]);
        if (!tb.config.ShowTransients && (flags & FlagTransient)) break;
        if (body[0] == tb.win) {
            ConfigureOwnWindow(tb, body);
        } else if (tb.windows.FindById(body[0]) == -1 &&
                   !(tb.config.UseSkipList && (flags & FlagWindowListSkip))) {
            tb.windows.AppendById(body[0], flags);
        }
        break;
    }
    case PktFocusChange: {
        if (body[0] == tb.win) break;
        int i = ButtonOfWindow(tb, body[0]);
        if (i != -1 && (tb.windows.FlagsById(body[0]) & FlagIconified)) i = -1;
        RadioButton(tb.buttons, i, BUTTON_BRIGHT);
        tb.PressedButton = i;
        tb.ReleasedButton = -1;
        RedrawWindow(tb, false);
        break;
    }
    case PktDestroyWindow: {
        if (tb.windows.FindById(body[0]) == -1) break;
        // Its own button, if it has one: never the one at its place in the list.
        RemoveWindowButton(tb, body[0]);
        tb.windows.DeleteById(body[0]);
        if (tb.swallowed.FindById(body[0]) == -1) RedrawWindow(tb, true);
        break;
    }
    case PktIconify:
    case PktDeiconify: {
        const int32_t flags = tb.windows.FlagsById(body[0]);
        if (tb.windows.FindById(body[0]) == -1) break;
        const bool iconified = (flags & FlagIconified) != 0;
        if (type == PktIconify && !iconified) {
            tb.windows.SetFlagsById(body[0], flags | FlagIconified);
            const int i = ButtonOfWindow(tb, body[0]);
            if (i == tb.ReleasedButton && i != -1) {
                RadioButton(tb.buttons, -1, BUTTON_UP);
                tb.PressedButton = tb.ReleasedButton = -1;
                RedrawWindow(tb, false);
            }
        } else if (type == PktDeiconify && iconified) {
            tb.windows.SetFlagsById(body[0], flags & ~static_cast<int32_t>(FlagIconified));
        }
        break;
    }
    case PktWindowName:
    case PktIconName:
        if ((type == PktIconName) == tb.config.UseIconNames) NameOfWindow(tb, body);
        break;
    case PktEndWindowList:
        XMapRaised(tb.display, tb.win);
        break;
    case PktMiniIcon: {
        const int i = ButtonOfWindow(tb, body[0]);
        if (i == -1) break;
        ButtonPicture pic;
        // Sizes X can carry: the title's offset after the picture stays an int.
        pic.width = static_cast<unsigned>(PacketInteger(body[3], 0, X_MAX_SIZE));
        pic.height = static_cast<unsigned>(PacketInteger(body[4], 0, X_MAX_SIZE));
        pic.depth = static_cast<unsigned>(PacketInteger(body[5], 0, 32));
        pic.picture = body[6];
        pic.mask = body[7];
        if (UpdateButtonPicture(tb.buttons, i, pic) != -1) RedrawWindow(tb, false);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// X events.

namespace {

bool MouseHeld(unsigned int state) {
    return (state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

// The window a button stands for; 0 when there is no such button.
unsigned long WindowOf(const TaskBar& tb, int index) {
    if (index < 0 || index >= tb.buttons.count()) return 0;
    return tb.buttons.buttons[static_cast<size_t>(index)].window;
}

void FocusUnderPointer(TaskBar& tb, int num) {
    if (num != -1 && num != tb.PressedButton) SendCommandList("Focus 0", WindowOf(tb, num));
}

void HandleEvent(TaskBar& tb, XEvent& ev, int& num) {
    switch (ev.type) {
    case ButtonPress: {
        RadioButton(tb.buttons, -1, BUTTON_UP);
        const int x = ev.xbutton.x, y = ev.xbutton.y;
        if (MouseInStartButton(tb, x, y)) {
            StartButtonPress(tb, WindowOf(tb, num));
        } else if (MouseInMail(tb, x, y)) {
            HandleMailClick(tb, ev.xbutton);
        } else {
            num = WhichButton(tb.buttons, tb.rows, x, y);
            UpdateButton(tb.buttons, num, nullptr,
                         num == tb.PressedButton ? BUTTON_BRIGHT : BUTTON_DOWN);
            tb.PressedButton = num;
        }
        RedrawWindow(tb, false);
        break;
    }
    case ButtonRelease: {
        if (tb.start.state != BUTTON_UP) {
            tb.start.state = BUTTON_UP;
            tb.start.needsupdate = true;
        }
        num = WhichButton(tb.buttons, tb.rows, ev.xbutton.x, ev.xbutton.y);
        if (num != -1) {
            tb.ReleasedButton = tb.PressedButton;
            const unsigned b = ev.xbutton.button;
            if (b >= 1 && b <= 3)
                SendCommandList(tb.config.action[b - 1].c_str(), WindowOf(tb, num));
        }
        if (tb.config.HighlightFocus) {
            if (num == tb.PressedButton) UpdateButton(tb.buttons, num, nullptr, BUTTON_DOWN);
            if (num != -1) SendCommandList("Focus 0", WindowOf(tb, num));
        }
        tb.PressedButton = -1;
        RedrawWindow(tb, false);
        break;
    }
    case MotionNotify: {
        num = WhichButton(tb.buttons, tb.rows, ev.xmotion.x, ev.xmotion.y);
        if (tb.config.HighlightFocus) {
            FocusUnderPointer(tb, num);
        } else if (MouseHeld(ev.xmotion.state) && num != tb.PressedButton) {
            RadioButton(tb.buttons, num, BUTTON_DOWN);
            tb.PressedButton = num;
            RedrawWindow(tb, false);
        }
        CheckAndShowTips(tb, ev.xmotion.x, ev.xmotion.y);
        break;
    }
    case EnterNotify: {
        if (ev.xcrossing.window != tb.win) break;
        if (tb.config.AutoHide) RevealTaskBar(tb);
        if (ev.xcrossing.mode != NotifyNormal) break;
        num = WhichButton(tb.buttons, tb.rows, ev.xcrossing.x, ev.xcrossing.y);
        if (tb.config.HighlightFocus) {
            FocusUnderPointer(tb, num);
        } else if (MouseHeld(ev.xcrossing.state)) {
            RadioButton(tb.buttons, num, BUTTON_DOWN);
            tb.PressedButton = num;
            RedrawWindow(tb, false);
        }
        CheckAndShowTips(tb, ev.xcrossing.x, ev.xcrossing.y);
        break;
    }
    case LeaveNotify: {
        if (ev.xcrossing.window != tb.win) break;
        ClearAlarm(tb);
        if (tb.tip.open) ShowTipWindow(tb, false);
        if (ev.xcrossing.mode != NotifyNormal) break;
        if (tb.config.AutoHide) SetAlarm(tb, kAlarmHideBar);
        if (tb.config.HighlightFocus) break;
        if (MouseHeld(ev.xcrossing.state)) {
            if (tb.PressedButton != -1) {
                RadioButton(tb.buttons, -1, BUTTON_UP);
                tb.PressedButton = -1;
            }
        } else if (tb.ReleasedButton != -1) {
            RadioButton(tb.buttons, -1, BUTTON_UP);
            tb.ReleasedButton = -1;
        }
        RedrawWindow(tb, false);
        break;
    }
    case Expose:
        if (ev.xexpose.count != 0) break;
        if (ev.xexpose.window == tb.win)
            RedrawWindow(tb, true);
        else if (ev.xexpose.window == tb.tip.win)
            RedrawWindow(tb, false);
        break;
    case ConfigureNotify: {
        if (ev.xconfigure.window != tb.win) break;
        const XConfigureEvent& c = ev.xconfigure;
        if (c.width != tb.win_width || c.height != tb.win_height) {
            AdjustWindow(tb, c.width, c.height);
            if (tb.config.AutoStick) WarpTaskBar(tb, tb.win_y);
            RedrawWindow(tb, true);
        } else if (c.x != tb.win_x || c.y != tb.win_y) {
            if (tb.config.AutoStick) {
                WarpTaskBar(tb, c.y);
            } else {
                tb.win_x = c.x;
                tb.win_y = c.y;
            }
        }
        break;
    }
    case ClientMessage:
        if (ev.xclient.format == 32 && static_cast<Atom>(ev.xclient.data.l[0]) == tb.wm_del_win)
            ShutMeDown(tb, 0);
        break;
    default:
        break;
    }
}

Time EventTime(const XEvent& ev) {
    switch (ev.type) {
    case ButtonPress:
    case ButtonRelease:
        return ev.xbutton.time;
    case MotionNotify:
        return ev.xmotion.time;
    case EnterNotify:
    case LeaveNotify:
        return ev.xcrossing.time;
    case KeyPress:
    case KeyRelease:
        return ev.xkey.time;
    default:
        return 0; // events without a time never trigger a clock redraw
    }
}

} // namespace

void LoopOnEvents(TaskBar& tb) {
    tb.in_event_loop = true;
    int num = 0;
    while (XPending(tb.display)) {
        XEvent ev;
        XNextEvent(tb.display, &ev);
        HandleEvent(tb, ev, num);
        const Time t = EventTime(ev);
        if (t != 0 && t - tb.lasttime > static_cast<Time>(tb.UpdateInterval) * 1000) {
            DrawGoodies(tb);
            tb.lasttime = t;
        }
    }
    tb.in_event_loop = false;
}
