// Bevels, titles and pictures of the task buttons and the Start button.
#include <algorithm>
#include <cstring>

#include "taskbar.h"
#include "wmlib/support.h"

namespace {

unsigned long AllocScaled(TaskBar& tb, unsigned long background, bool lighter, const char* verb) {
    const Colormap cmap = DefaultColormap(tb.display, tb.screen);
    XColor c{}, white{};
    c.pixel = background;
    XQueryColor(tb.display, cmap, &c);
    white.pixel = WhitePixel(tb.display, tb.screen);
    if (!XParseColor(tb.display, cmap, "white", &white))
        white.red = white.green = white.blue = 65535;
    auto scale = [&](unsigned short v, unsigned short w) -> unsigned short {
        if (!lighter) return static_cast<unsigned short>(static_cast<int>(v * 0.6));
        int c2 = std::max<int>(v, w / 5);
        c2 = std::min<int>(w, static_cast<int>(c2 * 1.4));
        return static_cast<unsigned short>(c2);
    };
    c.red = scale(c.red, white.red);
    c.green = scale(c.green, white.green);
    c.blue = scale(c.blue, white.blue);
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(tb.display, cmap, &c)) {
        nocolor(verb, "");
        return background;
    }
    return c.pixel;
}

void Line(TaskBar& tb, GC gc, int x1, int y1, int x2, int y2) {
    XDrawLine(tb.display, tb.win, gc, x1, y1, x2, y2);
}

void Draw3dRect(TaskBar& tb, int x, int y, int w, int h, int state) {
    XClearArea(tb.display, tb.win, x, y, static_cast<unsigned>(std::max(w, 0)),
               static_cast<unsigned>(std::max(h, 0)), False);
    switch (state) {
    case BUTTON_UP:
        Line(tb, tb.hilite, x, y, x + w - 2, y);
        Line(tb, tb.hilite, x, y, x, y + h - 2);
        Line(tb, tb.shadow, x + 1, y + h - 2, x + w - 2, y + h - 2);
        Line(tb, tb.shadow, x + w - 2, y + h - 2, x + w - 2, y + 1);
        Line(tb, tb.blackgc, x, y + h - 1, x + w - 1, y + h - 1);
        Line(tb, tb.blackgc, x + w - 1, y + h - 1, x + w - 1, y);
        break;
    case BUTTON_BRIGHT:
        if (w > 4 && h > 4)
            XFillRectangle(tb.display, tb.win, tb.checkered, x + 2, y + 2,
                           static_cast<unsigned>(w - 4), static_cast<unsigned>(h - 4));
        Line(tb, tb.hilite, x + 2, y + 2, x + w - 3, y + 2);
        [[fallthrough]];
    case BUTTON_DOWN:
        Line(tb, tb.blackgc, x, y, x + w - 1, y);
        Line(tb, tb.blackgc, x, y, x, y + h - 1);
        Line(tb, tb.shadow, x + 1, y + 1, x + w - 3, y + 1);
        Line(tb, tb.shadow, x + 1, y + 1, x + 1, y + h - 3);
        Line(tb, tb.hilite, x + 1, y + h - 1, x + w - 1, y + h - 1);
        Line(tb, tb.hilite, x + w - 1, y + h - 1, x + w - 1, y + 1);
        break;
    default:
        break;
    }
}

int TextWidth(XFontStruct* font, const std::string& text, size_t n) {
    return XTextWidth(font, text.c_str(), static_cast<int>(std::min(n, text.size())));
}

} // namespace

unsigned long GetHilite(TaskBar& tb, unsigned long background) {
    return AllocScaled(tb, background, true, "alloc hilight");
}

unsigned long GetShadow(TaskBar& tb, unsigned long background) {
    return AllocScaled(tb, background, false, "alloc shadow");
}

void DrawTaskButton(TaskBar& tb, TaskButton& button, int x, int y, int w, int h, bool start) {
    button.needsupdate = false;
    Draw3dRect(tb, x, y, w, h, button.state);

    XFontStruct* font = (button.state == BUTTON_BRIGHT || start) ? tb.SelButtonFont : tb.ButtonFont;
    XSetFont(tb.display, tb.graph, font->fid);

    int offset = 4;
    const int dots = XTextWidth(font, "...", 3);
    if (button.state == BUTTON_DOWN || button.state == BUTTON_BRIGHT) {
        ++x;
        ++y;
    }
    if (button.p && w + static_cast<int>(button.width) + dots + 3 > 32) {
        const int px = x + 3, py = y + (h - static_cast<int>(button.height)) / 2;
        XSetClipMask(tb.display, tb.hilite, button.mask);
        XSetClipOrigin(tb.display, tb.hilite, px, py);
        if (button.depth == 1)
            XCopyPlane(tb.display, button.p, tb.win, tb.hilite, 0, 0, button.width, button.height,
                       px, py, 1);
        else
            XCopyArea(tb.display, button.p, tb.win, tb.hilite, 0, 0, button.width, button.height,
                      px, py);
        XSetClipMask(tb.display, tb.hilite, None);
        offset = static_cast<int>(button.width) + 6;
    }

    button.truncate = false;
    size_t n = button.title.size();
    if (TextWidth(font, button.title, n) > w - offset - 3) {
        const size_t fit = LongestFittingPrefix(
            n, w - dots - 3 - offset, [&](size_t k) { return TextWidth(font, button.title, k); });
        const int shown =
            fit > 0 ? TextWidth(font, button.title, fit) : TextWidth(font, button.title, 1);
        XDrawString(tb.display, tb.win, tb.graph, x + shown + offset, y + tb.ButtonFont->ascent + 4,
                    "...", 3);
        button.truncate = true;
        n = fit;
    }
    if (n > 0)
        XDrawString(tb.display, tb.win, tb.graph, x + offset, y + font->ascent + 4,
                    button.title.c_str(), static_cast<int>(n));
}

void DrawButtonArray(TaskBar& tb, bool all) {
    const std::vector<ButtonRect> rects = LayoutButtons(tb.buttons, tb.rows);
    for (size_t i = 0; i < rects.size(); ++i) {
        TaskButton& b = tb.buttons.buttons[i];
        if (all || b.needsupdate)
            DrawTaskButton(tb, b, rects[i].x, rects[i].y, rects[i].w, rects[i].h, false);
    }
}
