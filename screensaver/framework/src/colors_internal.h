/*
 * Gives the colour map builders one abstract way to allocate, store and free colormap cells, plus
 * an Xlib implementation bound to one display and colormap. The functions in colors_impl take a
 * ColorCells reference instead of a display, so they reach the colormap through these virtual
 * calls. Cells come in two kinds: read-only ones from alloc_color, and writable ones from
 * alloc_cells, which are the kind store_colors may change.
 */
#pragma once
// The colour routines work on a colormap through this interface, so that the allocation
// ladder can be driven by an allocator that runs out on purpose.
#include <X11/Xlib.h>

class ColorCells {
  public:
    virtual ~ColorCells() = default;
    virtual bool alloc_color(XColor& color) = 0;                // read-only cell
    virtual bool alloc_cells(unsigned long* pixels, int n) = 0; // writable cells
    virtual void free_pixels(unsigned long* pixels, int n) = 0;
    virtual void store_colors(XColor* colors, int n) = 0;
    virtual void flush() {}
};

class XColorCells : public ColorCells {
  public:
    XColorCells(Display* display, Colormap colormap) : display_(display), colormap_(colormap) {}
    // On success XAllocColor overwrites the struct with the pixel and the RGB values actually
    // granted, so read them back afterwards.
    bool alloc_color(XColor& color) override { return XAllocColor(display_, colormap_, &color); }
    // Asks for no planes and no contiguity, so the pixels may be scattered. Xlib grants all n or
    // none, so a false return leaves nothing to free.
    bool alloc_cells(unsigned long* pixels, int n) override {
        return XAllocColorCells(display_, colormap_, False, nullptr, 0, pixels,
                                static_cast<unsigned>(n));
    }
    void free_pixels(unsigned long* pixels, int n) override {
        XFreeColors(display_, colormap_, pixels, n, 0);
    }
    void store_colors(XColor* colors, int n) override {
        XStoreColors(display_, colormap_, colors, n);
    }
    void flush() override { XFlush(display_); }

  private:
    // Borrowed: there is no destructor, so both handles must outlive this object.
    Display* display_;
    Colormap colormap_;
};

namespace colors_impl {

int next_ladder_count(int tried);
void alloc_writable_cells(ColorCells& cells, unsigned long* pixels, int& ncolors);
void build_color_ramp(ColorCells& cells, int h1, double s1, double v1, int h2, double s2, double v2,
                      XColor* colors, int& ncolors, bool closed, bool allocate, bool writable);
void build_color_path(ColorCells& cells, int npoints, const int* h, const double* s,
                      const double* v, XColor* colors, int& ncolors, bool allocate, bool writable);
void build_smooth_colormap(ColorCells& cells, bool visual_writable, XColor* colors, int& ncolors,
                           bool allocate, bool& writable, bool verbose);
void build_uniform_colormap(ColorCells& cells, bool visual_writable, XColor* colors, int& ncolors,
                            bool allocate, bool& writable, bool verbose);
void build_random_colormap(ColorCells& cells, bool visual_writable, XColor* colors, int& ncolors,
                           bool bright, bool allocate, bool& writable, bool verbose);
void shift_color_cells(ColorCells& cells, XColor* colors, int ncolors, int distance);

} // namespace colors_impl
