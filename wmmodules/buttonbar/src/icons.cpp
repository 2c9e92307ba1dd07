// Icons from files, the background of every button (gradient, picture or solid colour) and the
// relief colours that go with it.
#include <X11/xpm.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "lantern.h"
#include "wmlib/module.h"
#include "wmlib/picture.h"
#include "wmlib/support.h"

namespace {

// Reads an XPM along the pixmap path into the slot; false leaves the slot without a picture.
bool ReadXpmSlot(Lantern& l, IconSlot& slot) {
    char* path = LocateFileOnPath(slot.file->c_str(),
                                  l.pixmap_path ? l.pixmap_path->c_str() : nullptr, R_OK);
    if (!path) {
        // Clearing the icon makes ComposeButton pass over a slot whose file was not found.
        slot.icon = 0;
        return false;
    }
    XpmAttributes attributes{};
    attributes.colormap = DefaultColormap(l.display, l.screen);
    // Allows a fairly distant colour to stand in when the colormap has no room for the exact one.
    attributes.closeness = 40000;
    // Tells Xpm which fields are set here and which to fill in; the size read back below depends
    // on XpmSize.
    attributes.valuemask = XpmColormap | XpmCloseness | XpmReturnPixels | XpmSize;
    Pixmap icon = 0, mask = 0;
    const int rc = XpmReadFileToPixmap(l.display, l.root, path, &icon, &mask, &attributes);
    std::free(path);
    if (rc != XpmSuccess) {
        slot.icon = 0;
        return false;
    }
    slot.icon = icon;
    slot.mask = mask;
    slot.w = static_cast<short>(attributes.width);
    slot.h = static_cast<short>(attributes.height);
    // The pixmap has the depth of the screen, which sends ComposeButton to XCopyArea rather than
    // XCopyPlane.
    slot.depth = static_cast<unsigned char>(l.depth);
    XpmFreeAttributes(&attributes);
    return true;
}

// Each channel is capped instead of wrapping around: 50000 times 0.8 is 40000, while 60000 times
// 1.2 stays at 65535.
XColor Scaled(const XColor& c, double f) {
    XColor out{};
    auto channel = [f](unsigned short v) {
        const double s = v * f;
        return static_cast<unsigned short>(s < 0 ? 0 : std::min(s, 65535.0));
    };
    out.red = channel(c.red);
    out.green = channel(c.green);
    out.blue = channel(c.blue);
    out.flags = DoRed | DoGreen | DoBlue;
    return out;
}

// The colour count of a gradient: never more than asked, than there are distinct steps, or
// (for the row and column kinds) than there are lines to draw.
int GradientColors(const Lantern& l, int limit) {
    const int dominant = std::abs(DominantDifference(l.tex_from, l.tex_to));
    int n = std::min(l.max_colors, dominant);
    // The diagonal kind passes 0, which means no limit from the number of lines.
    if (limit > 0) n = std::min(n, limit);
    // Two equal colours differ by 0 and still need one entry, because callers take an empty ramp
    // for a failure.
    return std::max(n, 1);
}

bool DiagonalGradient(Lantern& l, Drawable d, GC gc, int x, int y, int w, int h) {
    // An empty area counts as drawn, so it does not make the caller fall back to another
    // background.
    if (w <= 0 || h <= 0) return true;
    const int count = GradientColors(l, 0);
    const auto ramp = MakeColorRamp(l, l.tex_from, l.tex_to, count);
    if (ramp.empty()) return false;
    // Position in the ramp grows by half the colours across the width and half down the height. At
    // 64 by 64 with 32 colours, the last row starts at 16 and ends at 31.75, the last entry.
    const double per_pixel = count / (2.0 * w);
    for (int i = 0; i < h; ++i) {
        double t = h > 1 ? static_cast<double>(i) / (h - 1) * count * 0.5 : 0.0;
        int index = std::min(static_cast<int>(t), count - 1);
        int run_start = 0;
        XSetForeground(l.display, gc, ramp[index]);
        for (int j = 0; j < w; ++j, t += per_pixel) {
            const int now = std::min(static_cast<int>(t), count - 1);
            // Pixels of one colour are gathered into a run and drawn as a single line, which saves
            // a request per pixel.
            if (now == index) continue;
            // The line includes pixel j, which the next run then paints over in its own colour.
            XDrawLine(l.display, d, gc, x + run_start, y + i, x + j, y + i);
            index = now;
            run_start = j;
            XSetForeground(l.display, gc, ramp[index]);
        }
        XDrawLine(l.display, d, gc, x + run_start, y + i, x + w - 1, y + i);
    }
    return true;
}

// Rows (vertical == false) or columns of one colour each; a pipe runs to the last colour at the
// middle and back.
bool LineGradient(Lantern& l, Drawable d, GC gc, int x, int y, int w, int h, bool columns,
                  bool pipe) {
    if (w <= 1 || h <= 1) return true;
    const int lines = columns ? w : h;
    // A pipe passes through its colours twice, so just half as many fit into the lines.
    const int count = GradientColors(l, pipe ? lines / 2 : lines);
    const auto ramp = MakeColorRamp(l, l.tex_from, l.tex_to, count);
    if (ramp.empty()) return false;
    float acc = 0;
    float step = static_cast<float>(pipe ? 2 * count : count) / lines;
    int last = -1;
    for (int i = 0; i < lines; ++i) {
        const int index = std::min(static_cast<int>(acc), count - 1);
        if (index != last) {
            // Rounding in the float sum could take the way back slightly below the start, so the
            // index is held at 0.
            XSetForeground(l.display, gc, ramp[std::max(index, 0)]);
            last = index;
        }
        if (columns)
            XDrawLine(l.display, d, gc, x + i, y, x + i, y + h - 1);
        else
            XDrawLine(l.display, d, gc, x, y + i, x + w - 1, y + i);
        if (pipe && i == lines / 2) step = -step;
        acc += step;
    }
    return true;
}

Pixmap SolidPicture(Lantern& l) {
    const Pixmap p = XCreatePixmap(l.display, l.root, 64, 64, static_cast<unsigned>(l.depth));
    if (!p) return 0;
    GC gc = XCreateGC(l.display, p, 0, nullptr);
    XSetForeground(l.display, gc, l.bg_pixel);
    XFillRectangle(l.display, p, gc, 0, 0, 64, 64);
    XFreeGC(l.display, gc);
    return p;
}

bool PictureBackground(Lantern& l) {
    IconSlot& back = l.buttons[BACK_BUTTON].icons[0];
    back.file = l.pixmap_file;
    if (!ReadXpmSlot(l, back) || back.w <= 0 || back.h <= 0) return false;
    // The picture sets the cell size for the whole bar.
    l.bw = back.w;
    l.bh = back.h;
    // Only a picture larger than 64 in some direction is cut. One of 100 by 50 fills 64 by 50 of
    // the corner, and the bar colour shows in the rows beneath.
    if (l.force_size && (back.w > 64 || back.h > 64)) {
        const Pixmap corner =
            XCreatePixmap(l.display, l.root, 64, 64, static_cast<unsigned>(l.depth));
        // Anything the picture does not cover shows the bar colour rather than stale memory.
        XFillRectangle(l.display, corner, l.bar_gc, 0, 0, 64, 64);
        XCopyArea(l.display, back.icon, corner, l.shadow_gc, 0, 0, 64, 64, 0, 0);
        XFreePixmap(l.display, back.icon);
        back.icon = corner;
        back.w = back.h = 64;
        l.bw = l.bh = 64;
    }
    // Comes after the cut, so the edges lie on the final border of the picture.
    BevelPicture(l, back.icon, l.bw, l.bh);
    return true;
}

bool TextureBackground(Lantern& l) {
    IconSlot& back = l.buttons[BACK_BUTTON].icons[0];
    const Pixmap p = XCreatePixmap(l.display, l.root, 64, 64, static_cast<unsigned>(l.depth));
    if (!p) return false;
    if (!DrawGradient(l, p, l.texture_type, 0, 0, 64, 64)) {
        // The pixmap is given up here, leaving the slot to the solid picture that MakeBackground
        // makes next.
        XFreePixmap(l.display, p);
        return false;
    }
    back.icon = p;
    back.mask = 0;
    back.w = back.h = 64;
    back.depth = static_cast<unsigned char>(l.depth);
    l.bw = l.bh = 64;
    BevelPicture(l, p, 64, 64);
    return true;
}

} // namespace

void LoadIcons(Lantern& l, BarButton& b) {
    for (int i = 0; i < b.icon_count; ++i) {
        IconSlot& slot = b.icons[i];
        if (!slot.file) continue;
        // A size of zero doubles as the sign that no bitmap was read, tested at the end of the
        // loop.
        slot.w = slot.h = 0;
        if (char* path = LocateFileOnPath(slot.file->c_str(),
                                          l.icon_path ? l.icon_path->c_str() : nullptr, R_OK)) {
            unsigned int w = 0, h = 0;
            int hx = 0, hy = 0;
            Pixmap bitmap = 0;
            // The file is tried as an X bitmap on the icon path first; if that fails, ReadXpmSlot
            // looks for it on the pixmap path.
            if (XReadBitmapFile(l.display, l.root, path, &w, &h, &bitmap, &hx, &hy) ==
                BitmapSuccess) {
                slot.icon = bitmap;
                slot.w = static_cast<short>(w);
                slot.h = static_cast<short>(h);
                slot.depth = BITMAP_DEPTH;
            }
            std::free(path);
        }
        // A bitmap has no mask. This must come before the XPM attempt, which may store one.
        slot.mask = 0;
        if (slot.w == 0 && slot.h == 0) ReadXpmSlot(l, slot);
    }
}

// The result keeps its sign, so it also tells which colour is darker in that channel: changes of
// 100, -300 and 200 give -300. On a tie the earlier channel wins, red before green before blue.
int DominantDifference(const XColor& from, const XColor& to) {
    const int dr = to.red - from.red, dg = to.green - from.green, db = to.blue - from.blue;
    int d = dr;
    if (std::abs(dg) > std::abs(d)) d = dg;
    if (std::abs(db) > std::abs(d)) d = db;
    return d;
}

// Returns exactly count pixels, or none on failure, so callers may index up to count - 1. Dividing
// by count leaves the last entry one step short of the target: 0 to 32768 in four gives 0, 8192,
// 16384 and 24576.
std::vector<unsigned long> MakeColorRamp(Lantern& l, const XColor& from, const XColor& to,
                                         int count) {
    std::vector<unsigned long> pixels;
    if (count < 1) return pixels;
    const Colormap cmap = DefaultColormap(l.display, l.screen);
    const long double sr = (static_cast<long double>(to.red) - from.red) / count;
    const long double sg = (static_cast<long double>(to.green) - from.green) / count;
    const long double sb = (static_cast<long double>(to.blue) - from.blue) / count;
    long double r = from.red, g = from.green, b = from.blue;
    // No colour can equal this, so the first step is always allocated.
    long prev_r = -1, prev_g = -1, prev_b = -1;
    unsigned long pixel = 0;
    auto advance = [](long double& v, long double s) {
        v += s;
        // A step that would leave the 16-bit range is taken back, so the channel stays where it
        // was.
        if (v < 0 || v > 65535) v -= s;
    };
    for (int i = 0; i < count; ++i) {
        // Just the high byte of each channel counts. Steps that agree in it reuse the last pixel
        // and spare a round trip to the server.
        const long cr = static_cast<long>(r) & 0xff00, cg = static_cast<long>(g) & 0xff00,
                   cb = static_cast<long>(b) & 0xff00;
        if (cr != prev_r || cg != prev_g || cb != prev_b) {
            XColor c{};
            c.red = static_cast<unsigned short>(cr);
            c.green = static_cast<unsigned short>(cg);
            c.blue = static_cast<unsigned short>(cb);
            c.flags = DoRed | DoGreen | DoBlue;
            if (!XAllocColor(l.display, cmap, &c)) return {};
            pixel = c.pixel;
            prev_r = cr, prev_g = cg, prev_b = cb;
        }
        pixels.push_back(pixel);
        advance(r, sr);
        advance(g, sg);
        advance(b, sb);
    }
    return pixels;
}

bool DrawGradient(Lantern& l, Drawable d, int type, int x, int y, int w, int h) {
    // A GC of its own lets the gradients change the foreground without disturbing the shared ones.
    GC gc = XCreateGC(l.display, d, 0, nullptr);
    bool ok = false;
    // Types 2 and 3 run in rows, 4 and 5 in columns, and the odd one of each pair is the pipe.
    // Other values draw nothing and return false.
    switch (type) {
    case 1:
        ok = DiagonalGradient(l, d, gc, x, y, w, h);
        break;
    case 2:
        ok = LineGradient(l, d, gc, x, y, w, h, false, false);
        break;
    case 3:
        ok = LineGradient(l, d, gc, x, y, w, h, false, true);
        break;
    case 4:
        ok = LineGradient(l, d, gc, x, y, w, h, true, false);
        break;
    case 5:
        ok = LineGradient(l, d, gc, x, y, w, h, true, true);
        break;
    default:
        break;
    }
    XFreeGC(l.display, gc);
    return ok;
}

void ChooseReliefColors(Lantern& l) {
    // On a one-bit screen the highlight has to share white with the bar.
    if (l.depth < 2) {
        l.bar_pixel = GetColor("white");
        l.shadow_pixel = GetColor("black");
        l.hilite_pixel = l.bar_pixel;
        return;
    }
    if (l.texture_type == 0 || l.texture_type >= 128 || l.texture_type < 0) {
        l.bar_pixel = GetColor("grey40");
        l.shadow_pixel = GetColor("grey17");
        l.hilite_pixel = GetColor("white");
        return;
    }
    l.bar_pixel = 0;
    l.shadow_pixel = l.hilite_pixel = 0;
    const Colormap cmap = DefaultColormap(l.display, l.screen);
    // A falling dominant channel marks tex_to as the darker end. The shadow is made from the
    // darker end and the highlight from the other.
    const bool darker_to = DominantDifference(l.tex_from, l.tex_to) <= 0;
    XColor shadow = Scaled(darker_to ? l.tex_to : l.tex_from, 0.8);
    // If the shadow cannot be allocated, both relief pixels stay at 0.
    if (!XAllocColor(l.display, cmap, &shadow)) return;
    l.shadow_pixel = shadow.pixel;
    const XColor& other = darker_to ? l.tex_from : l.tex_to;
    const double avg = (static_cast<double>(other.red) + other.green + other.blue) / 3.0;
    auto lift = [avg](unsigned short v) {
        // Half the channel is added to the colour's average: an average and a channel of 30000
        // give 45000. Bright colours are capped at 65535.
        const double s = avg + v / 2;
        return static_cast<unsigned short>(s > 65535 ? 65535 : s);
    };
    XColor hilite{};
    hilite.red = lift(other.red);
    hilite.green = lift(other.green);
    hilite.blue = lift(other.blue);
    hilite.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(l.display, cmap, &hilite)) l.hilite_pixel = hilite.pixel;
}

// Copies the pixel values into the GCs, so ChooseReliefColors has to run first.
void CreateGCs(Lantern& l) {
    XGCValues v{};
    // Without this, copies between pixmaps and windows would add exposure events to the queue.
    v.graphics_exposures = False;
    const unsigned long mask = GCForeground | GCBackground | GCGraphicsExposures;
    v.foreground = l.shadow_pixel;
    v.background = l.bar_pixel;
    l.shadow_gc = XCreateGC(l.display, l.root, mask, &v);
    v.foreground = l.bar_pixel;
    v.background = l.shadow_pixel;
    l.bar_gc = XCreateGC(l.display, l.root, mask, &v);
    v.foreground = l.hilite_pixel;
    v.background = l.shadow_pixel;
    l.hilite_gc = XCreateGC(l.display, l.root, mask, &v);
    v.foreground = l.shadow_pixel;
    // Kept apart from the others because ComposeButton changes its clip; they stay unclipped.
    l.mask_gc = XCreateGC(l.display, l.root, GCForeground | GCGraphicsExposures, &v);
}

// Needs the GCs, since both the bevel and the cut picture are drawn with them. The icon slot and
// cell size it sets are what the button pictures are built on.
void MakeBackground(Lantern& l) {
    if (l.texture_type == 128 && !l.pixmap_file) {
        std::fprintf(stderr, "%s: No Button background pixmap defined.Using default\n", MyName);
        // This value matches neither branch below, so the solid picture is used.
        l.texture_type = 255;
    }
    bool done = false;
    if (l.texture_type >= 1 && l.texture_type <= 5)
        done = TextureBackground(l);
    else if (l.texture_type == 128)
        done = PictureBackground(l);
    if (done) return;
    // Reached for plain types and after a failed gradient or picture; the type then records that
    // the background is solid.
    l.texture_type = 0;
    IconSlot& back = l.buttons[BACK_BUTTON].icons[0];
    back.icon = SolidPicture(l);
    if (!back.icon) {
        std::fprintf(stderr, "back Lantern button creation\n");
        // The module cannot go on without a background, because composing a button starts by
        // copying it.
        std::exit(-1);
    }
    back.mask = 0;
    back.w = back.h = 64;
    back.depth = static_cast<unsigned char>(l.depth);
    l.bw = l.bh = 64;
    BevelPicture(l, back.icon, 64, 64);
}
