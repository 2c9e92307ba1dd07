// Button pictures, cell reliefs and the pushed and released looks.
#include <algorithm>

#include "lantern.h"

namespace {

// Builds the picture each button shows and draws the relief lines around its cell. ComposeButton
// turns the background and the loaded icons into one pixmap and installs it as the window's
// background; DrawPushed and DrawReleased later shift that picture and put it back, then finish in
// ReliefOfCell. The relief and push routines count rows and columns from 1, while
// PlaceButtonWindow and ComposeButton count from 0. The shared state is the cell size and the GCs
// in Lantern, so these and the background picture must exist before a button is composed.
struct Cell {
    int x0, y0, x1, y1;
};

// With 64 by 64 cells, row 1 and column 2 give 64, 0, 128, 64. The far edges are exclusive: x1 is
// already the first pixel column of the next cell.
Cell CellOf(const Lantern& l, int row, int col) {
    return {(col - 1) * l.bw, (row - 1) * l.bh, col * l.bw, row * l.bh};
}

void Line(Lantern& l, Window w, GC gc, int xa, int ya, int xb, int yb) {
    XDrawLine(l.display, w, gc, xa, ya, xb, yb);
}

const IconSlot& Background(const Lantern& l) {
    return l.buttons[BACK_BUTTON].icons[0];
}

} // namespace

void PlaceButtonWindow(Lantern& l, int record, int row, int col) {
    BarButton& b = l.buttons[record];
    if (b.window)
        XMoveResizeWindow(l.display, b.window, col * l.bw, row * l.bh, static_cast<unsigned>(l.bw),
                          static_cast<unsigned>(l.bh));
}

void ComposeButton(Lantern& l, int record, int row, int col) {
    BarButton& b = l.buttons[record];
    // A button in one of the swallow states shows a client window, so it gets no composed picture.
    if (b.icon_count == 0 || b.swallow != SwallowNone) return;
    PlaceButtonWindow(l, record, row, col);
    const unsigned bw = static_cast<unsigned>(l.bw), bh = static_cast<unsigned>(l.bh);
    // Composing again replaces the old pixmap, but the icons must have been loaded anew, because
    // the loop below frees them once they are drawn.
    if (b.composed) XFreePixmap(l.display, b.composed);
    b.composed = XCreatePixmap(l.display, l.root, bw, bh, static_cast<unsigned>(l.depth));
    // The background goes in first, so it stays visible around small icons and through their
    // masks.
    XCopyArea(l.display, Background(l).icon, b.composed, l.shadow_gc, 0, 0, bw, bh, 0, 0);
    for (int i = 0; i < b.icon_count; ++i) {
        IconSlot& icon = b.icons[i];
        if (icon.w <= 0 || icon.h <= 0 || !icon.icon) continue;
        // Clamping to the cell and halving the rest centres the icon: 48 pixels in a cell of 64
        // leave an offset of 8.
        const int w = std::max(1, std::min<int>(icon.w, l.bw));
        const int h = std::max(1, std::min<int>(icon.h, l.bh));
        const int x = std::max(0, (l.bw - w) / 2), y = std::max(0, (l.bh - h) / 2);
        // XCopyArea needs equal depths, so a one-plane bitmap goes through XCopyPlane, which
        // paints set bits in the GC's foreground and clear bits in its background.
        if (icon.depth == BITMAP_DEPTH) {
            XCopyPlane(l.display, icon.icon, b.composed, l.shadow_gc, 0, 0,
                       static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, 1);
        } else {
            if (icon.mask) {
                XSetClipMask(l.display, l.mask_gc, icon.mask);
                // Clip origins are in destination coordinates, so the mask has to move with the
                // icon.
                XSetClipOrigin(l.display, l.mask_gc, x, y);
            } else {
                XRectangle r{static_cast<short>(x), static_cast<short>(y),
                             static_cast<unsigned short>(icon.w),
                             static_cast<unsigned short>(icon.h)};
                XSetClipRectangles(l.display, l.mask_gc, 0, 0, &r, 1, Unsorted);
            }
            XCopyArea(l.display, icon.icon, b.composed, l.mask_gc, 0, 0, static_cast<unsigned>(w),
                      static_cast<unsigned>(h), x, y);
            // The clip is dropped again so that this icon's mask cannot cut into the next use of
            // mask_gc.
            XSetClipMask(l.display, l.mask_gc, None);
        }
        // The composed picture now holds the pixels. Zeroing the ids prevents a second free and
        // makes a later pass skip the slot.
        XFreePixmap(l.display, icon.icon);
        icon.icon = 0;
        if (icon.mask) XFreePixmap(l.display, icon.mask);
        icon.mask = 0;
    }
    // As the window's background, the picture is repainted by the X server on exposure; the clear
    // makes it show at once.
    XSetWindowBackgroundPixmap(l.display, b.window, b.composed);
    XClearWindow(l.display, b.window);
}

void RaisedRelief(Lantern& l, Window w, int row, int col) {
    if (l.no_border) return;
    const Cell c = CellOf(l, row, col);
    // Light comes from the top left: one light line there, two dark ones at the right and bottom.
    // In a 64 pixel cell at the origin the dark lines lie at 62 and 63.
    Line(l, w, l.hilite_gc, c.x0, c.y0, c.x1, c.y0);
    Line(l, w, l.hilite_gc, c.x0, c.y0 + 1, c.x0, c.y1 - 1);
    Line(l, w, l.shadow_gc, c.x1 - 2, c.y0 + 2, c.x1 - 2, c.y1 - 1);
    Line(l, w, l.shadow_gc, c.x1 - 1, c.y0 + 1, c.x1 - 1, c.y1 - 1);
    Line(l, w, l.shadow_gc, c.x0 + 1, c.y1 - 1, c.x1 - 2, c.y1 - 1);
    Line(l, w, l.shadow_gc, c.x0 + 1, c.y1 - 2, c.x1 - 2, c.y1 - 2);
}

void SunkenRelief(Lantern& l, Window w, int row, int col) {
    const Cell c = CellOf(l, row, col);
    // With full_push the outer right and bottom lines take the bar colour, so they melt into the
    // bar instead of shining.
    GC outer = l.full_push ? l.bar_gc : l.hilite_gc;
    Line(l, w, l.shadow_gc, c.x0, c.y0, c.x1, c.y0);
    Line(l, w, l.shadow_gc, c.x0, c.y0 + 1, c.x0, c.y1 - 1);
    Line(l, w, l.bar_gc, c.x1 - 2, c.y0 + 2, c.x1 - 2, c.y1 - 1);
    Line(l, w, outer, c.x1 - 1, c.y0 + 1, c.x1 - 1, c.y1 - 1);
    Line(l, w, outer, c.x0 + 1, c.y1 - 1, c.x1 - 2, c.y1 - 1);
    Line(l, w, l.bar_gc, c.x0 + 1, c.y1 - 2, c.x1 - 2, c.y1 - 2);
}

void RedrawReliefs(Lantern& l, Window w, int first, int record, int rows, int cols) {
    // ExposeWindow sets this after the bar's first complete exposure; until then the call draws
    // nothing.
    if (!l.expose_count) return;
    XEvent dropped;
    // Exposures already queued for this window are dropped, so a burst of them does not cause one
    // pass each.
    while (XCheckTypedWindowEvent(l.display, w, Expose, &dropped)) {
    }
    const BarFolder* folder = nullptr;
    for (int f = 0; f < l.folder_count; ++f)
        if (l.folders[f].win == w) folder = &l.folders[f];
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            int r = first + i * cols + j;
            // On the bar the record follows from the cell: row 1, column 2 of four columns is
            // record 6. A folder looks its records up in members, and cells past the end get -1.
            if (folder) {
                const size_t k = static_cast<size_t>(i * cols + j);
                r = k < folder->members.size() ? folder->members[k] : -1;
            }
            // A negative record means the whole grid; otherwise just the matching cell is drawn.
            if (record >= 0 && r != record) continue;
            const bool is_button = w == l.bar ? r < l.count : (r >= 0 && r < MAX_BUTTONS);
            if (is_button) {
                BarButton& b = l.buttons[r];
                if ((b.swallow == Swallowed || b.swallow == SwallowedExecPending) && b.window)
                    XSetWindowBorderWidth(l.display, b.window, 0);
            }
            RaisedRelief(l, w, i + 1, j + 1);
        }
    }
}

void RedrawBar(Lantern& l) {
    RedrawReliefs(l, l.bar, 0, -1, l.rows, l.columns);
}

namespace {

// The grid of the window that holds a button: the bar's, or its folder's.
void GridOf(const Lantern& l, const BarButton& b, Window* w, int* first, int* rows, int* cols) {
    if (b.in_folder >= 0 && b.in_folder < l.folder_count) {
        const BarFolder& f = l.folders[b.in_folder];
        *w = f.win;
        *first = f.first;
        *rows = f.rows;
        *cols = f.cols;
        return;
    }
    *w = l.bar;
    *first = 0;
    *rows = l.rows;
    *cols = l.columns;
}

// Redraws the reliefs of the button's grid for its record, then its own cell: sunken while it
// is pushed, raised once released.
void ReliefOfCell(Lantern& l, const BarButton& b, int record, int row, int col, bool pushed) {
    Window w;
    int first, rows, cols;
    GridOf(l, b, &w, &first, &rows, &cols);
    // This pass draws the cell raised, so the sunken lines must follow it or they would be painted
    // over.
    RedrawReliefs(l, w, first, record, rows, cols);
    if (pushed)
        SunkenRelief(l, w, row, col);
    else
        RaisedRelief(l, w, row, col);
}

} // namespace

void DrawPushed(Lantern& l, int record, int row, int col) {
    BarButton& b = l.buttons[record];
    const IconSlot& back = Background(l);
    if (l.full_push) {
        XMoveResizeWindow(l.display, b.window, (col - 1) * l.bw + 2, (row - 1) * l.bh + 2,
                          static_cast<unsigned>(std::max(1, l.bw - 2)),
                          static_cast<unsigned>(std::max(1, l.bh - 2)));
    } else if (b.composed) {
        // The picture moves two pixels down and right, from 2, 2 to 4, 4. The two strips copied
        // next cover the band this leaves at the top and left with background.
        XCopyArea(l.display, b.composed, b.window, l.shadow_gc, 2, 2,
                  static_cast<unsigned>(std::max(1, back.w - 2)),
                  static_cast<unsigned>(std::max(1, back.h - 2)), 4, 4);
        XCopyArea(l.display, back.icon, b.window, l.shadow_gc, 0, 0, 2, static_cast<unsigned>(l.bh),
                  2, 2);
        XCopyArea(l.display, back.icon, b.window, l.shadow_gc, 0, 0, static_cast<unsigned>(l.bw), 2,
                  2, 2);
    }
    ReliefOfCell(l, b, record, row, col, true);
}

void DrawReleased(Lantern& l, int record, int row, int col) {
    BarButton& b = l.buttons[record];
    const IconSlot& back = Background(l);
    if (l.full_push) {
        XMoveResizeWindow(l.display, b.window, (col - 1) * l.bw, (row - 1) * l.bh,
                          static_cast<unsigned>(l.bw), static_cast<unsigned>(l.bh));
    } else if (b.composed) {
        // The pushed look was painted over the window but never into the composed pixmap, so one
        // copy restores it.
        XCopyArea(l.display, b.composed, b.window, l.shadow_gc, 0, 0, static_cast<unsigned>(back.w),
                  static_cast<unsigned>(back.h), 0, 0);
    }
    ReliefOfCell(l, b, record, row, col, false);
}

// Draws into the picture itself, so buttons composed from a bevelled background carry the edges
// along.
void BevelPicture(Lantern& l, Drawable d, int width, int height) {
    if (l.no_border) return;
    XDrawLine(l.display, d, l.hilite_gc, 0, 0, width - 1, 0);
    XFillRectangle(l.display, d, l.shadow_gc, 0, height - 2, static_cast<unsigned>(width - 1),
                   static_cast<unsigned>(height - 1));
    // Drawn after the dark fill, so the light line also covers the left end of the bottom rows.
    XDrawLine(l.display, d, l.hilite_gc, 0, 1, 0, height - 1);
    XDrawLine(l.display, d, l.shadow_gc, width - 1, 1, width - 1, height - 1);
    XDrawLine(l.display, d, l.shadow_gc, width - 2, 2, width - 2, height - 2);
}
