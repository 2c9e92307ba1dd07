// Labels, buttons and radio buttons.
#include <algorithm>
#include <cstring>

#include "widgets.h"

// Only the label pointer is kept, so the string must outlive the widget. The text has a window of
// its own inside the bevel, which clips a long label before it can run over the edges.
WinText::WinText(WinBase* parent_widget, int w, int h, int px, int py, const char* label)
    : WinBase(parent_widget, w, h, px, py), text(label) {
    Display* d = Kit().display;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    // Button events are not selected on the inner window, so X passes them up to the outer one.
    attributes.event_mask = ExposureMask;
    const int b = bevel_width;
    // X refuses windows of zero width or height, so a widget smaller than its bevels still gets a
    // 1 pixel inner window.
    inner = XCreateWindow(d, window, b, b, static_cast<unsigned>(std::max(1, w - 2 * b)),
                          static_cast<unsigned>(std::max(1, h - 2 * b)), 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XMapWindow(d, inner);
    // Expose events for the text name the inner window, so it is registered to this widget too.
    RegisterKitWindow(inner, this);
}

WinText::~WinText() = default;

void WinText::Draw(XEvent* event) {
    WinBase::Draw(event);
    if (event && event->type == Expose && event->xexpose.count != 0) return;
    if (!text) return;
    const int n = static_cast<int>(std::strlen(text));
    const int text_width = XTextWidth(font, text, n);
    const int b = bevel_width;
    // Centred in the outer window, then shifted by the bevel because the inner window starts
    // there: width 100, text 40 and bevel 2 give 30 - 2 = 28.
    const int tx = (width - text_width) / 2 - b;
    // With height 30, ascent 10, descent 4 and bevel 2 this is 30 - 8 - 4 - 2 - 1 = 15, counted
    // from the top of the inner window.
    const int baseline =
        height - (height - font->ascent - font->descent) / 2 - font->descent - b - 1;
    XDrawString(Kit().display, inner, foreground_gc, tx, baseline, text, n);
}

void WinText::OnResize(int w, int h, XEvent*) {
    width = w;
    height = h;
    XResizeWindow(Kit().display, inner, static_cast<unsigned>(std::max(1, w - 2 * bevel_width)),
                  static_cast<unsigned>(std::max(1, h - 2 * bevel_width)));
    Redraw(true);
}

void WinText::Redraw(bool clear) {
    if (clear) {
        XClearWindow(Kit().display, window);
        XClearWindow(Kit().display, inner);
    }
    Draw(nullptr);
}

void WinText::SetBevelWidth(int b) {
    bevel_width = b;
    XMoveResizeWindow(Kit().display, inner, b, b, static_cast<unsigned>(std::max(1, width - 2 * b)),
                      static_cast<unsigned>(std::max(1, height - 2 * b)));
    Redraw(true);
}

// Setting a background does not repaint, hence the clears. They also wipe the label and bevel,
// which return with the next Draw.
void WinText::RefreshBackground() {
    Display* d = Kit().display;
    XSetWindowBackground(d, window, background);
    XSetWindowBackground(d, inner, background);
    XClearWindow(d, window);
    XClearWindow(d, inner);
}

WinButton::WinButton(WinBase* parent_widget, int w, int h, int px, int py, const char* label)
    : WinText(parent_widget, w, h, px, py, label) {}

// The earlier state is saved because the release needs it, either to restore it or to toggle from
// it.
void WinButton::OnButtonPress(XEvent*) {
    saved_raised = raised;
    raised = false;
    Redraw(false);
}

// A momentary button comes back up and reports 1. Any other toggles from the state before the
// press: one that was raised stays down and reports 0. The callback runs last, after the new look
// is drawn, and not at all for a cancelled press.
void WinButton::OnButtonRelease(XEvent* event) {
    const int px = event->xbutton.x;
    const int py = event->xbutton.y;
    if (px < 0 || px > width || py < 0 || py > height) {
        // Released away from the button: the press is taken back.
        raised = saved_raised;
        saved_raised = false;
        Redraw(false);
        return;
    }
    int new_raised;
    if (momentary) {
        raised = true;
        new_raised = 1;
    } else {
        raised = !saved_raised;
        new_raised = raised ? 1 : 0;
    }
    Redraw(false);
    if (callback) callback(new_raised, this);
}

WinRadioButton::WinRadioButton(WinBase* parent_widget, int w, int h, int px, int py,
                               const char* label)
    : WinButton(parent_widget, w, h, px, py, label) {
    // The WinText constructor placed the inner window inside the bevel; here it moves to the right
    // of the indicator.
    PlaceInner();
}

// The indicator is at most 10 pixels square and shrinks with the widget; the label starts 4 pixels
// after it. The inner window has the full height, so Draw's baseline takes off no bevel.
void WinRadioButton::PlaceInner() {
    indicator_size = std::min({10, width, height});
    const int s = indicator_size;
    XMoveResizeWindow(Kit().display, inner, s + 4, 0,
                      static_cast<unsigned>(std::max(1, width - s - 4)),
                      static_cast<unsigned>(std::max(1, height)));
}

void WinRadioButton::Draw(XEvent* event) {
    if (event && event->type == Expose && event->xexpose.count != 0) return;
    Display* d = Kit().display;
    const int s = indicator_size;
    // At height 20 the indicator size is 10 and c is 4, so the outermost ring runs from row 4 to
    // row 14. Each further ring lies one pixel inside the last.
    const int c = (height - s) / 2 - 1;
    GC top_left = raised ? hilite_gc : shadow_gc;
    GC bottom_right = raised ? shadow_gc : hilite_gc;
    for (int i = 0; i < bevel_width; ++i) {
        const int dd = c + s - i;
        XDrawLine(d, window, bottom_right, i, dd, s - i - 1, dd);
        XDrawLine(d, window, bottom_right, s - i - 1, c + i, s - i - 1, dd);
        XDrawLine(d, window, top_left, i, c + i, s - i - 1, c + i);
        XDrawLine(d, window, top_left, i, c + i, i, dd);
    }
    if (!text) return;
    const int baseline = height - (height - font->ascent - font->descent) / 2 - font->descent - 1;
    XDrawString(d, inner, foreground_gc, 0, baseline, text, static_cast<int>(std::strlen(text)));
}

void WinRadioButton::OnResize(int w, int h, XEvent*) {
    width = w;
    height = h;
    PlaceInner();
    Redraw(true);
}

// The bevel only thickens the indicator's edges here, so unlike in WinText the inner window stays
// where it is.
void WinRadioButton::SetBevelWidth(int b) {
    bevel_width = b;
    Redraw(true);
}
