// Sliders and the colour selector made of three of them.
#include <X11/Xcms.h>

#include <cstdio>

#include "widgets.h"

// ButtonMotionMask asks for motion only while a button is held, so OnMotion can treat what it gets
// as a drag without checking the button state.
WinSlider::WinSlider(WinBase* parent_widget, int w, int h, int px, int py, float min_value,
                     float max_value, float initial)
    : WinBase(parent_widget, w, h, px, py), minimum(min_value), maximum(max_value), value(initial) {
    XSelectInput(Kit().display, window,
                 KeyPressMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask |
                     ExposureMask | StructureNotifyMask);
}

// The groove takes the middle 80 percent of the width: at width 100 it runs from 10 to 90. KnobX
// and ValueAt repeat the 0.1 and 0.8 factors, so they must change together.
int WinSlider::GrooveStart() const {
    return static_cast<int>(width * 0.1);
}
int WinSlider::GrooveEnd() const {
    return static_cast<int>(width * 0.9);
}

// Left edge of the 6 pixel wide knob; taking off 2 roughly centres it on the value's point. At
// width 100 and a range of 0 to 65535, value 32000 gives 39.06 - 2 + 10, cut to 47. The range is
// the divisor, so it must not be empty.
int WinSlider::KnobX() const {
    return static_cast<int>((value - minimum) / (maximum - minimum) * width * 0.8 - 2 +
                            GrooveStart());
}

// Reverses the groove mapping: at width 100, px 50 is halfway along and gives 32767.5 for a range
// of 0 to 65535. A drag can carry the pointer past either end, hence the clamping.
float WinSlider::ValueAt(int px) const {
    float v =
        static_cast<float>(minimum + (maximum - minimum) * (px - width * 0.1) / (width * 0.8));
    if (v < minimum) v = minimum;
    if (v > maximum) v = maximum;
    return v;
}

void WinSlider::Draw(XEvent* event) {
    WinBase::Draw(event);
    // A nonzero count means more Expose events follow, so the drawing waits for the last one.
    if (event && event->type == Expose && event->xexpose.count != 0) return;
    Display* d = Kit().display;
    const int c = GrooveStart(), a = GrooveEnd(), k = KnobX(), h = height;
    XDrawLine(d, window, shadow_gc, c + 1, h - 15, a - 1, h - 15);
    XDrawLine(d, window, shadow_gc, c, h - 14, c, h - 12);
    XDrawLine(d, window, hilite_gc, c + 1, h - 11, a - 1, h - 11);
    XDrawLine(d, window, hilite_gc, a, h - 14, a, h - 12);
    XDrawLine(d, window, shadow_gc, k + 1, h - 20, k + 4, h - 20);
    XDrawLine(d, window, shadow_gc, k, h - 19, k, h - 7);
    XDrawLine(d, window, hilite_gc, k + 1, h - 6, k + 4, h - 6);
    XDrawLine(d, window, hilite_gc, k + 5, h - 19, k + 5, h - 7);
    if (c < k)
        for (int i = 0; i < 3; ++i)
            XDrawLine(d, window, shadow_gc, c + 1, h - 13 + i, k - 1, h - 13 + i);
    // Wipes the groove lines out of the knob's face. False requests no Expose event, so drawing
    // cannot set off another drawing.
    XClearArea(d, window, k + 1, h - 19, 4, 13, False);
}

// The old knob and fill are erased first, while value still gives their position; after the
// assignment KnobX would point to the new place and leave the old marks behind. The callback runs
// last, with the clamped value.
void WinSlider::TrackPointer(int px) {
    Display* d = Kit().display;
    const int c = GrooveStart(), k = KnobX(), h = height;
    XClearArea(d, window, k, h - 20, 6, 15, False);
    // A zero width would clear to the window's edge.
    if (k > c) XClearArea(d, window, c, h - 13, static_cast<unsigned>(k - c), 3, False);
    value = ValueAt(px);
    Draw(nullptr);
    if (callback) callback(value, this);
}

void WinSlider::OnButtonPress(XEvent* event) {
    TrackPointer(event->xbutton.x);
}
void WinSlider::OnButtonRelease(XEvent* event) {
    TrackPointer(event->xbutton.x);
}
void WinSlider::OnMotion(XEvent* event) {
    TrackPointer(event->xmotion.x);
}

namespace {

// These visual classes let a client change the colour of a cell it has allocated; on the others
// the colormap entries are fixed.
bool VisualHasWritableCells(Display* d, int screen) {
    const int c = DefaultVisual(d, screen)->c_class;
    return c == PseudoColor || c == GrayScale || c == DirectColor;
}

} // namespace

WinColorSelector::WinColorSelector(WinBase* parent_widget, int w, int h, int px, int py)
    : WinBase(parent_widget, w, h, px, py) {
    // Three rows with 5 pixel gaps, never lower than the 20 pixels the knob needs: h 100 gives 31,
    // so 26 per slider, while h 60 gives 18, so 20.
    int e = (h - 5) / 3;
    e = e > 24 ? e - 5 : 20;
    for (int i = 0; i < 3; ++i) {
        sliders[i] = std::make_unique<WinSlider>(this, w / 2 - 5, e, 5, 5 + i * (e + 5), 0.0f,
                                                 65535.0f, 32000.0f);
        sliders[i]->SetBevelWidth(0);
        sliders[i]->SetCallback([this](float v, WinSlider* s) { OnChannel(v, s); });
    }
    swatch = std::make_unique<WinBase>(this, w / 2 - 20, h - 20, w / 2 + 10, 10);
    swatch->SetSunken();

    KitState& kit = Kit();
    if (VisualHasWritableCells(kit.display, kit.screen)) {
        writable_cell_ = XAllocColorCells(kit.display, kit.colormap, False, nullptr, 0, &cell, 1);
        if (!writable_cell_) {
            std::fprintf(stderr, "Couldn't alloc r/w color cell. Trying new map\n");
            // The copy sets up the screen's colour-management context while it holds the
            // display lock, which deadlocks a threaded Xlib; set it up beforehand.
            XcmsDefaultCCC(kit.display, kit.screen);
            // The copy carries this client's own allocations to the new map and frees them in the
            // old one, which gives the second attempt a chance of free cells.
            kit.colormap = XCopyColormapAndFree(kit.display, kit.colormap);
            writable_cell_ =
                XAllocColorCells(kit.display, kit.colormap, False, nullptr, 0, &cell, 1);
            if (writable_cell_) {
                // The cell exists only in the new map, so the toplevel has to use that map for the
                // swatch to show the right colour.
                XSetWindowColormap(kit.display, toplevel->window, kit.colormap);
            } else {
                std::fprintf(stderr, "Couldn't alloc r/w color cell. giving up\n");
                cell = 0;
            }
        }
    } else {
        // Screens without writable cells still show the colour, from read-only allocations.
        readonly_mode_ = true;
    }
    ShowColour();
    swatch->Map();
    for (auto& s : sliders)
        s->Map();
}

WinColorSelector::~WinColorSelector() {
    // The slider callbacks hold a pointer to this object, so the sliders go first, while its
    // members still exist.
    for (auto& s : sliders)
        s.reset();
    // Without either flag the cell was not allocated here and must not be freed.
    if (writable_cell_ || readonly_cell_) XFreeColors(Kit().display, Kit().colormap, &cell, 1, 0);
    swatch.reset();
}

void WinColorSelector::ShowColour() {
    Display* d = Kit().display;
    XColor colour{};
    colour.red = static_cast<unsigned short>(static_cast<int>(red));
    colour.green = static_cast<unsigned short>(static_cast<int>(green));
    colour.blue = static_cast<unsigned short>(static_cast<int>(blue));
    colour.flags = DoRed | DoGreen | DoBlue;
    if (writable_cell_) {
        colour.pixel = cell;
        XStoreColor(d, Kit().colormap, &colour);
    } else if (readonly_mode_) {
        unsigned long old = cell;
        // The old cell is released only once a new one is held; if the allocation fails, the
        // swatch keeps its last colour.
        if (AllocNearestColor(colour)) {
            if (readonly_cell_) XFreeColors(d, Kit().colormap, &old, 1, 0);
            cell = colour.pixel;
            readonly_cell_ = true;
        }
    }
    XSetWindowBackground(d, swatch->window, cell);
    // A new background pixel shows only after a clear. With a writable cell the pixel stays the
    // same and XStoreColor changes what is on screen.
    if (!writable_cell_) XClearWindow(d, swatch->window);
    swatch->Redraw(false);
}

void WinColorSelector::OnChannel(float v, WinSlider* slider) {
    if (slider == sliders[0].get())
        red = v;
    else if (slider == sliders[2].get())
        blue = v;
    else
        green = v;
    // With no cell of either kind the swatch stays as it is, but the callback still receives the
    // colour.
    if (writable_cell_ || readonly_mode_) ShowColour();
    if (callback) callback(red, green, blue);
}

// All three channels are stored before the first OnChannel call, since each call passes the whole
// colour to the callback. Otherwise the first one would see the new red with the old green and
// blue.
void WinColorSelector::SetColor(float r, float g, float b) {
    red = r;
    green = g;
    blue = b;
    OnChannel(r, sliders[0].get());
    OnChannel(g, sliders[1].get());
    OnChannel(b, sliders[2].get());
    const float values[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        sliders[i]->SetValue(values[i]);
        sliders[i]->Redraw(true);
    }
}
