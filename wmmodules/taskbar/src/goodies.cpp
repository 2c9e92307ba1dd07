// The Start button, the sunken area at the right end (clock, mail, swallowed windows) and tips.
#include <X11/extensions/shape.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "taskbar.h"
#include "wmlib/picture.h"
#include "wmlib/support.h"

namespace {

// The envelope, 13 x 9, two bytes per row, least significant bit first.
const unsigned char kMailBits[] = {0xFF, 0x1F, 0x01, 0x10, 0x03, 0x18, 0x05, 0x14, 0x09,
                                   0x12, 0x19, 0x13, 0xE5, 0x14, 0x03, 0x18, 0xFF, 0x1F};
constexpr int kMailWidth = 13, kMailHeight = 9;
const char kCheckerBits[] = {'\xAA', '\x55', '\xAA', '\x55', '\xAA', '\x55', '\xAA', '\x55'};

XFontStruct* LoadFontOrFixed(TaskBar& tb, const std::string& name) {
    XFontStruct* font = XLoadQueryFont(tb.display, name.c_str());
    if (!font) font = XLoadQueryFont(tb.display, "fixed");
    if (!font) {
        ConsoleMessage("Couldn't load fixed font. Exiting!\n");
        std::exit(1);
    }
    return font;
}

// A GC for text in the status font on `d`, in the given colours.
GC StatusTextGC(TaskBar& tb, Drawable d, unsigned long fore, unsigned long back) {
    XGCValues gcv{};
    gcv.foreground = fore;
    gcv.background = back;
    gcv.font = tb.StatusFont->fid;
    gcv.graphics_exposures = False;
    return XCreateGC(tb.display, d, GCForeground | GCBackground | GCFont | GCGraphicsExposures,
                     &gcv);
}

int GoodiesX(const TaskBar& tb) {
    return tb.win_width - tb.goodies_width;
}

struct tm LocalNow() {
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return tm;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Start button.

void StartButtonInit(TaskBar& tb, int height) {
    TaskBarConfig& c = tb.config;
    const std::string name = c.StartName.value_or("Start");
    tb.StartMenu = c.StartMenu.value_or("StartMenu");
    const std::string icon = c.StartIcon.value_or("mini-start.xpm");
    Picture* p =
        FindAndLoadPicture(tb.display, tb.root, c.IconPath ? c.IconPath->c_str() : nullptr,
                           c.PixmapPath ? c.PixmapPath->c_str() : nullptr, icon.c_str(), -1);
    tb.start = TaskButton{};
    tb.start.title = name;
    tb.start.state = BUTTON_UP;
    int width = 0;
    if (p) {
        tb.start.p = p->picture;
        tb.start.mask = p->mask;
        tb.start.depth = p->depth;
        tb.start.width = p->width;
        tb.start.height = p->height;
        width = static_cast<int>(p->width) + 3;
        // The pixmaps stay with the button for the life of the module.
        std::free(p->name);
        std::free(p);
    }
    tb.StartButtonWidth =
        width + XTextWidth(tb.ButtonFont, name.c_str(), static_cast<int>(name.size())) + 14;
    tb.StartButtonHeight = height;
}

void StartButtonDraw(TaskBar& tb, bool force) {
    if (tb.start.needsupdate || force)
        DrawTaskButton(tb, tb.start, 0, 0, tb.StartButtonWidth, tb.StartButtonHeight, true);
}

bool MouseInStartButton(const TaskBar& tb, int x, int y) {
    return x > 0 && x < tb.StartButtonWidth && y > 0 && y < tb.StartButtonHeight;
}

void StartButtonPress(TaskBar& tb, unsigned long window) {
    if (tb.start.state != BUTTON_DOWN) {
        tb.start.state = BUTTON_DOWN;
        tb.start.needsupdate = true;
    }
    const int y =
        tb.win_y < tb.midScreen ? tb.win_y + tb.rows.RowHeight : tb.win_y - tb.ScreenHeight;
    char command[512];
    snprintf(command, sizeof command, "Popup %s %d %d", tb.StartMenu.c_str(), tb.win_x, y);
    SendCommandList(command, window);
}

// ---------------------------------------------------------------------------------------------
// Goodies.

void InitGoodies(TaskBar& tb) {
    TaskBarConfig& c = tb.config;
    if (c.mailpath) {
        tb.mailpath = *c.mailpath;
    } else if (!c.NoMailCheck) {
        // Without a password entry there is no mailbox to name; leave the check off.
        if (const passwd* pw = getpwuid(getuid())) {
            tb.mailpath = std::string("/var/spool/mail/") + pw->pw_name;
        } else {
            ConsoleMessage("%s: no password entry for uid %d, mail check off\n", tb.name.c_str(),
                           static_cast<int>(getuid()));
            c.NoMailCheck = true;
        }
    }
    tb.StatusFont = LoadFontOrFixed(tb, c.StatusFont);
    tb.fontheight = tb.StatusFont->ascent + tb.StatusFont->descent;

    tb.statusgc = StatusTextGC(tb, tb.win, tb.fore, tb.back);

    tb.goodies_width = 0;
    if (!c.NoMailCheck) {
        const char* bits = reinterpret_cast<const char*>(kMailBits);
        tb.mailpix = XCreatePixmapFromBitmapData(tb.display, tb.win, const_cast<char*>(bits),
                                                 kMailWidth, kMailHeight, tb.fore, tb.back,
                                                 static_cast<unsigned>(tb.depth));
        tb.wmailpix = XCreatePixmapFromBitmapData(
            tb.display, tb.win, const_cast<char*>(bits), kMailWidth, kMailHeight, tb.fore,
            GetColor("white"), static_cast<unsigned>(tb.depth));
        tb.goodies_width = 20;
    }
    const std::string text = c.ClockFormat ? ClockText(c.ClockFormat, LocalNow()) : "XX:XX";
    const int width = XTextWidth(tb.StatusFont, text.c_str(), static_cast<int>(text.size()));
    tb.clock_width = width + 4;
    tb.goodies_width += width + 4;
    tb.swallow_width = 0;
    tb.tipsfore = GetColor(c.TipsFore.c_str());
    tb.tipsback = GetColor(c.TipsBack.c_str());
}

void DrawGoodies(TaskBar& tb) {
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    const std::string text = ClockText(tb.config.ClockFormat, tm);

    const int x0 = GoodiesX(tb), G = tb.goodies_width, R = tb.rows.RowHeight;
    XClearArea(tb.display, tb.win, x0, 0, static_cast<unsigned>(std::max(G, 1)),
               static_cast<unsigned>(R), False);
    XDrawLine(tb.display, tb.win, tb.shadow, x0, 0, x0 + G - 2, 0);
    XDrawLine(tb.display, tb.win, tb.shadow, x0, 0, x0, R - 2);
    XDrawLine(tb.display, tb.win, tb.hilite, x0, R - 1, x0 + G - 1, R - 1);
    XDrawLine(tb.display, tb.win, tb.hilite, x0 + G - 1, R - 1, x0 + G - 1, 0);
    XDrawString(tb.display, tb.win, tb.statusgc, x0 + 4,
                (R - tb.fontheight) / 2 + tb.StatusFont->ascent, text.c_str(),
                static_cast<int>(text.size()));

    if (tb.config.NoMailCheck) return;
    if (now - tb.last_mail_check > 9) {
        CheckMailbox(tb.mail, tb.mailpath.c_str());
        tb.last_mail_check = now;
        if (tb.mail.newmail) XBell(tb.display, tb.config.BellVolume);
    }
    Pixmap icon = 0;
    if (!tb.mail.mailcleared && (tb.mail.unreadmail || tb.mail.newmail))
        icon = tb.wmailpix;
    else if (!tb.config.IgnoreOldMail && tb.mail.anymail)
        icon = tb.mailpix;
    if (icon)
        XCopyArea(tb.display, icon, tb.win, tb.statusgc, 0, 0, kMailWidth, kMailHeight,
                  x0 + tb.clock_width + 3, (R - kMailHeight) / 2);

    if (tb.tip.open) {
        if (tb.tip.type == kTipDate && tm.tm_mday != tb.last_date) {
            char date[40];
            const size_t n = strftime(date, sizeof date, "%A, %B %d, %Y", &tm);
            PopupTipWindow(tb, tb.win_width, 0, std::string(date, n));
        }
        tb.last_date = tm.tm_mday;
        RedrawTipWindow(tb);
    }
}

bool MouseInClock(const TaskBar& tb, int x, int y) {
    const int x0 = GoodiesX(tb);
    return x >= x0 && x < x0 + tb.clock_width && y >= 2 && y < tb.rows.RowHeight - 2;
}

bool MouseInMail(const TaskBar& tb, int x, int y) {
    const int x0 = GoodiesX(tb);
    return x >= x0 + tb.clock_width && x < tb.win_width && y >= 2 && y < tb.rows.RowHeight - 2;
}

void HandleMailClick(TaskBar& tb, const XButtonEvent& event) {
    if (static_cast<Time>(event.time - tb.lastclick) <= 249)
        SendCommandList(tb.config.MailCommand.c_str(), 0);
    tb.lastclick = event.time;
    tb.mail.mailcleared = true;
}

// ---------------------------------------------------------------------------------------------
// Tips.

void CheckAndShowTips(TaskBar& tb, int x, int y) {
    Tip& tip = tb.tip;
    if (MouseInStartButton(tb, x, y)) {
        if (tip.type != kTipStart) PopupTipWindow(tb, 3, 0, "Click here to start");
        tip.type = kTipStart;
    } else if (MouseInMail(tb, x, y)) {
        if (tip.type != kTipMail && tb.mail.anymail) {
            char text[64];
            snprintf(text, sizeof text, "You have %smail",
                     (tb.mail.newmail || tb.mail.unreadmail) ? "new " : "");
            PopupTipWindow(tb, tb.win_width, 0, text);
        }
        tip.type = kTipMail;
    } else if (MouseInClock(tb, x, y)) {
        if (tip.type != kTipDate) {
            const struct tm tm = LocalNow();
            char date[40];
            const size_t n = strftime(date, sizeof date, "%A, %B %d, %Y", &tm);
            tb.last_date = tm.tm_mday;
            PopupTipWindow(tb, tb.win_width, 0, std::string(date, n));
        }
        tip.type = kTipDate;
    } else {
        int bx = 0, by = 0;
        const std::string* name = nullptr;
        bool trunc = false;
        const int num = LocateButton(tb.buttons, tb.rows, x, y, &bx, &by, &name, &trunc);
        if (num != -1 && trunc) {
            if (num != tip.type || !tip.text || *tip.text != *name)
                PopupTipWindow(tb, bx + 3, by, *name);
            tip.type = num;
        } else {
            tip.type = kTipNone;
        }
    }

    if (tip.type == kTipNone) {
        ClearAlarm(tb);
        if (tip.open) ShowTipWindow(tb, false);
    } else if (!tip.open && tb.AlarmSet != kAlarmShowTip) {
        ClearAlarm(tb);
        SetAlarm(tb, kAlarmShowTip);
    }
}

void DestroyTipWindow(TaskBar& tb) {
    Tip& tip = tb.tip;
    if (tip.gc) XFreeGC(tb.display, tip.gc);
    if (tip.win) XDestroyWindow(tb.display, tip.win);
    tip.gc = nullptr;
    tip.win = 0;
    tip.text.reset();
}

void PopupTipWindow(TaskBar& tb, int px, int py, const std::string& text) {
    if (!tb.config.ShowTips) return;
    Tip& tip = tb.tip;
    if (tip.win) DestroyTipWindow(tb);

    tip.w = XTextWidth(tb.StatusFont, text.c_str(), static_cast<int>(text.size())) + 6;
    tip.h = tb.StatusFont->ascent + tb.StatusFont->descent + 4;
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(tb.display, tb.win, tb.root, px, py, &rx, &ry, &child);
    tip.x = rx;
    tip.y = tb.win_y == tb.win_border ? ry + tb.rows.RowHeight : ry - tip.h - 2;
    if (tb.ScreenWidth - 5 < tip.w + tip.x + 4) tip.x = tb.ScreenWidth - tip.w - 9;
    if (tip.x <= 4) tip.x = 5;
    tip.text = text;

    const unsigned W = static_cast<unsigned>(tip.w + 4), H = static_cast<unsigned>(tip.h + 4);
    XSetWindowAttributes attr{};
    attr.background_pixel = tb.tipsback;
    attr.border_pixel = BlackPixel(tb.display, tb.screen);
    attr.save_under = True;
    attr.override_redirect = True;
    attr.event_mask = ExposureMask;
    tip.win = XCreateWindow(
        tb.display, tb.root, tip.x, tip.y, W, H, 0, CopyFromParent, InputOutput, CopyFromParent,
        CWBackPixel | CWBorderPixel | CWSaveUnder | CWOverrideRedirect | CWEventMask, &attr);

    tip.gc = StatusTextGC(tb, tip.win, tb.tipsfore, tb.tipsback);

    // A one-pixel frame and a half-tone shadow three pixels down and right: the band of the
    // bounding shape outside the clip shape shows the black border colour.
    const Pixmap bounding = XCreatePixmap(tb.display, tip.win, W, H, 1);
    const Pixmap clip = XCreatePixmap(tb.display, tip.win, W, H, 1);
    const Pixmap stipple = XCreateBitmapFromData(tb.display, tip.win, kCheckerBits, 8, 8);
    XGCValues gcv{};
    gcv.foreground = 0;
    gcv.background = 0;
    const GC gc0 = XCreateGC(tb.display, bounding, GCForeground | GCBackground, &gcv);
    gcv.foreground = 1;
    gcv.fill_style = FillStippled;
    gcv.stipple = stipple;
    const GC gc1 = XCreateGC(tb.display, bounding, GCForeground | GCFillStyle | GCStipple, &gcv);
    XFillRectangle(tb.display, bounding, gc0, 0, 0, W, H);
    XFillRectangle(tb.display, bounding, gc1, 3, 3, W - 3, H - 3);
    XSetFillStyle(tb.display, gc1, FillSolid);
    XFillRectangle(tb.display, bounding, gc1, 0, 0, static_cast<unsigned>(tip.w + 1),
                   static_cast<unsigned>(tip.h + 1));
    XFillRectangle(tb.display, clip, gc0, 0, 0, W, H);
    XFillRectangle(tb.display, clip, gc1, 1, 1, static_cast<unsigned>(std::max(tip.w - 1, 1)),
                   static_cast<unsigned>(std::max(tip.h - 1, 1)));
    XShapeCombineMask(tb.display, tip.win, ShapeBounding, 0, 0, bounding, ShapeSet);
    XShapeCombineMask(tb.display, tip.win, ShapeClip, 0, 0, clip, ShapeSet);
    XFreeGC(tb.display, gc0);
    XFreeGC(tb.display, gc1);
    XFreePixmap(tb.display, bounding);
    XFreePixmap(tb.display, clip);
    XFreePixmap(tb.display, stipple);

    if (tip.open) XMapRaised(tb.display, tip.win);
}

void ShowTipWindow(TaskBar& tb, bool open) {
    if (tb.tip.win) {
        if (open)
            XMapRaised(tb.display, tb.tip.win);
        else
            XUnmapWindow(tb.display, tb.tip.win);
    }
    tb.tip.open = open;
}

void RedrawTipWindow(TaskBar& tb) {
    Tip& tip = tb.tip;
    if (!tip.win || !tip.text) return;
    XDrawString(tb.display, tip.win, tip.gc, 3, tip.h - 4, tip.text->c_str(),
                static_cast<int>(tip.text->size()));
    XRaiseWindow(tb.display, tip.win);
}

// ---------------------------------------------------------------------------------------------
// Swallowing.

void Swallow(TaskBar& tb, const BriskWord* body) {
    const Window w = body[0];
    const char* name = reinterpret_cast<const char*>(&body[TEXT_WORD]);
    XUnmapWindow(tb.display, w);
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(tb.display, w, &hints, &supplied)) hints.flags = 0;
    int width = 80, height = tb.win_height - 10;
    ClampSizeToHints(&hints, &width, &height);
    XResizeWindow(tb.display, w, static_cast<unsigned>(std::max(width, 1)),
                  static_cast<unsigned>(std::max(height, 1)));
    // Each window goes to the left of those swallowed before it; the clock and the mail icon
    // move left with the area.
    tb.goodies_width += width + 2;
    tb.swallow_width += width + 2;
    XReparentWindow(tb.display, w, tb.win, tb.win_width - tb.swallow_width + 2, 5);
    XMapWindow(tb.display, w);
    XSelectInput(tb.display, w, StructureNotifyMask | PropertyChangeMask);
    tb.swallowed.SetIdFlagsByName(name, w, kSwallowDone);
    // It is part of the bar now, no longer a window with a button: a window named before it
    // was swallowed takes its button along.
    RemoveWindowButton(tb, w);
    tb.windows.DeleteById(w);
    ConsoleMessage("-> Swallowed: %s\n", name);
    RedrawWindow(tb, true);
}
