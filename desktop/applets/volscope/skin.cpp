// Skins: the built-in images, theme directories with their themedata file, and how each item
// paints itself into the skin's pixmap.
#include <gdk/gdk.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gnome/config.h"
#include "volscope.h"

namespace {

// stat follows symbolic links, so a link to an image passes. A directory fails, which also rejects
// an empty image name: dir + "/" is then the theme directory itself.
bool file_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The GC belongs to the widget's style and other drawing shares it, so whoever changes its clip
// must put it back, as draw_scope_item does.
GdkGC* skin_gc(monitor_data* md) {
    return md->area->style->fg_gc[GTK_WIDGET_STATE(md->area)];
}

GdkColormap* area_colormap(monitor_data* md) {
    return gtk_widget_get_colormap(md->area);
}

// Pixmap (and mask, when the image has transparent parts) of a pixbuf; size in w, h.
GdkPixmap* pixmap_from_pixbuf(GdkPixbuf* pb, monitor_data* md, GdkBitmap** mask, int* w, int* h) {
    GdkPixmap* pm = nullptr;
    GdkBitmap* bm = nullptr;
    // Pixels with an alpha below 128 are left out of the mask. An image without alpha yields a
    // null mask, which later means an unshaped window.
    gdk_pixbuf_render_pixmap_and_mask_for_colormap(pb, area_colormap(md), &pm, mask ? &bm : nullptr,
                                                   128);
    if (mask) *mask = bm;
    if (w) *w = gdk_pixbuf_get_width(pb);
    if (h) *h = gdk_pixbuf_get_height(pb);
    return pm;
}

// On failure the result is null and mask, w and h keep their old values, so callers preset them.
// On success the caller owns the pixmap and the mask.
GdkPixmap* load_image(const std::string& file, monitor_data* md, GdkBitmap** mask, int* w, int* h) {
    if (!file_exists(file)) return nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pb) return nullptr;
    GdkPixmap* pm = pixmap_from_pixbuf(pb, md, mask, w, h);
    g_object_unref(pb);
    return pm;
}

// ---- built-in images ----

struct Rgb {
    guint8 r, g, b;
};
constexpr Rgb rgb(unsigned v) {
    return {guint8(v >> 16), guint8(v >> 8), guint8(v)};
}

GdkPixbuf* blank(int w, int h, Rgb c) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    // gdk_pixbuf_fill takes the colour as 0xRRGGBBAA, hence the shifts and the opaque last byte.
    gdk_pixbuf_fill(pb, (guint32(c.r) << 24) | (guint32(c.g) << 16) | (guint32(c.b) << 8) | 0xff);
    return pb;
}

// Clips at the right and bottom edges but not at the left and top, so x and y must not be
// negative. Pixel addresses go through the row stride because rows may be padded.
void fill(GdkPixbuf* pb, int x, int y, int w, int h, Rgb c) {
    const int stride = gdk_pixbuf_get_rowstride(pb), nch = gdk_pixbuf_get_n_channels(pb);
    guint8* px = gdk_pixbuf_get_pixels(pb);
    for (int j = y; j < y + h && j < gdk_pixbuf_get_height(pb); j++)
        for (int i = x; i < x + w && i < gdk_pixbuf_get_width(pb); i++) {
            guint8* p = px + j * stride + i * nch;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
}

constexpr int BUILTIN_SEGMENTS = 14;
// 14 segments of 3 pixels make 42, the length of the meter wells in skin_build_default; the two
// must change together.
constexpr int BUILTIN_SECTION = BUILTIN_SEGMENTS * 3; // 2 coloured pixels and a separator each
constexpr int BUILTIN_THICKNESS = 7;

Rgb segment_colour(int section, int segment) {
    static const Rgb colours[3][3] = {
        {rgb(0x004906), rgb(0x4D4F2B), rgb(0x492929)},
        {rgb(0x00A502), rgb(0xA9AD5F), rgb(0x9E1717)},
        {rgb(0x00FF10), rgb(0xE1E87F), rgb(0xF72525)},
    };
    // Of the 14 segments the lowest seven are green, the next four yellow and the top three red.
    const int band = segment < 7 ? 0 : segment < 11 ? 1 : 2;
    return colours[section][band];
}

// Three sections (unlit, lit, peak); side by side fills from the left, stacked from the bottom.
GdkPixbuf* builtin_meter(bool side_by_side) {
    const int w = side_by_side ? 3 * BUILTIN_SECTION : BUILTIN_THICKNESS;
    const int h = side_by_side ? BUILTIN_THICKNESS : 3 * BUILTIN_SECTION;
    GdkPixbuf* pb = blank(w, h, rgb(0x000000));
    for (int sec = 0; sec < 3; sec++)
        for (int seg = 0; seg < BUILTIN_SEGMENTS; seg++) {
            const Rgb c = segment_colour(sec, seg);
            // Segment 0 lies at the end the meter fills from. Stacked, in the first section, it
            // covers rows 40 and 41 with its separator in row 39, while segment 13 covers rows 1
            // and 2. draw_vu_item copies blocks of three pixels, so each block must hold one
            // colour pair and one separator.
            if (side_by_side)
                fill(pb, sec * BUILTIN_SECTION + seg * 3, 0, 2, BUILTIN_THICKNESS, c);
            else
                fill(pb, 0, (sec + 1) * BUILTIN_SECTION - seg * 3 - 2, BUILTIN_THICKNESS, 2, c);
        }
    return pb;
}

GdkPixbuf* builtin_status(int w, int h) {
    // Frames run from top to bottom. The panel test expects the first colour without a server, the
    // second in standby and the fourth while running.
    static const unsigned colours[4] = {0x9E1717, 0xA9AD5F, 0x004DA0, 0x00A502};
    GdkPixbuf* pb = blank(w, h, rgb(0));
    for (int f = 0; f < 4; f++)
        fill(pb, 0, f * h / 4, w, h / 4, rgb(colours[f]));
    return pb;
}

// Each well is x, y, width, height. The wells are painted last, over the light top and left edges
// and the dark bottom and right ones.
GdkPixbuf* builtin_background(int w, int h, const int wells[][4], int nwells) {
    GdkPixbuf* pb = blank(w, h, rgb(0x878787));
    fill(pb, 0, 0, w, 1, rgb(0xFFFFFF));
    fill(pb, 0, 0, 1, h, rgb(0xFFFFFF));
    fill(pb, 0, h - 1, w, 1, rgb(0x5A5A5A));
    fill(pb, w - 1, 0, 1, h, rgb(0x5A5A5A));
    for (int i = 0; i < nwells; i++)
        fill(pb, wells[i][0], wells[i][1], wells[i][2], wells[i][3], rgb(0x1C1C1C));
    return pb;
}

// Takes over the pixmap, which free_skin releases. Frames are stacked from top to bottom and
// frames must not be zero: a 2 by 64 image with 4 frames gives frames of 2 by 16.
item_data* make_item(GdkPixmap* pm, int w, int h, int frames, int x, int y) {
    auto* it = new item_data;
    it->pixmap = pm;
    it->frames = frames;
    it->frame_width = w;
    it->frame_height = h / frames;
    it->x = x;
    it->y = y;
    return it;
}

// Takes over the pixmap. With vertical set, the three sections lie side by side and the meter
// fills from the left; otherwise they are stacked and it fills from the bottom. segments must be
// positive, since it divides the section length.
meter_data* make_meter(GdkPixmap* pm, int w, int h, int segments, int x, int y, bool vertical) {
    auto* m = new meter_data;
    m->pixmap = pm;
    m->x = x;
    m->y = y;
    m->vertical = vertical;
    m->segments = segments;
    m->section_width = vertical ? w / 3 : w;
    m->section_height = vertical ? h : h / 3;
    // Whole pixels per segment: 42 / 14 = 3. A section length that is no multiple of segments
    // leaves a remainder outside the segments.
    m->segment_size = (vertical ? m->section_width : m->section_height) / segments;
    // A peak at the far end is recorded as already drawn, so the first draw at silence, with peak
    // segment 0, differs from it and paints the unlit meter.
    m->last_peak = segments;
    return m;
}

// The caller keeps its reference to bg. The items are filled in afterwards by skin_build_default.
skin_data* new_skin_with_background(GdkPixbuf* bg, monitor_data* md) {
    auto* skin = new skin_data;
    skin->pixmap = pixmap_from_pixbuf(bg, md, &skin->mask, &skin->width, &skin->height);
    return skin;
}

// ---- themes ----

long vec_int(const std::vector<std::string>& v, size_t i) {
    // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Text that is no number reads
    // as 0.
    return strtol(v[i].c_str(), nullptr, 0);
}
bool vec_flag(const std::vector<std::string>& v, size_t i) {
    return !v[i].empty() && (v[i][0] == 'T' || v[i][0] == 't');
}

// The image of a frame-strip item: a translated value naming a whole file wins.
std::string item_image(const std::string& dir, const char* key, const std::vector<std::string>& v) {
    // If the value does not name an existing file, for example because it is the whole list of
    // image and numbers, the first word of the list is the image.
    std::string translated = gnome_config_get_translated_string(key);
    if (!translated.empty() && file_exists(dir + "/" + translated)) return dir + "/" + translated;
    return dir + "/" + v[0];
}

item_data* theme_strip(const std::string& dir, const char* key, bool fixed_frames,
                       monitor_data* md) {
    std::vector<std::string> v = gnome_config_get_vector(key);
    // With fixed frames the list is image, x, y and the strip has four frames; otherwise it is
    // image, frame count, x, y. That is why the position starts at index 1 or 2.
    const size_t need = fixed_frames ? 3 : 4;
    if (v.size() < need) return nullptr;
    const int frames = fixed_frames ? 4 : int(vec_int(v, 1));
    if (frames <= 0) return nullptr; // nothing to cut the image into
    int w = 0, h = 0;
    GdkPixmap* pm = load_image(item_image(dir, key, v), md, nullptr, &w, &h);
    if (!pm) return nullptr;
    const size_t at = fixed_frames ? 1 : 2;
    return make_item(pm, w, h, frames, int(vec_int(v, at)), int(vec_int(v, at + 1)));
}

meter_data* theme_meter(const std::string& dir, const char* key, monitor_data* md) {
    std::vector<std::string> v = gnome_config_get_vector(key);
    // The list is image, segment count, x, y, direction flag. The count is checked before loading
    // because make_meter divides by it.
    if (v.size() < 5 || vec_int(v, 1) <= 0) return nullptr;
    int w = 0, h = 0;
    GdkPixmap* pm = load_image(dir + "/" + v[0], md, nullptr, &w, &h);
    if (!pm) return nullptr;
    return make_meter(pm, w, h, int(vec_int(v, 1)), int(vec_int(v, 2)), int(vec_int(v, 3)),
                      vec_flag(v, 4));
}

scope_data* theme_scope(const std::string& dir, monitor_data* md) {
    std::vector<std::string> v = gnome_config_get_vector("Scope");
    if (v.size() < 4) return nullptr;
    int w = 0, h = 0;
    GdkPixmap* pm = load_image(dir + "/" + v[0], md, nullptr, &w, &h);
    if (!pm) return nullptr;
    auto* sc = new scope_data;
    sc->pixmap = pm;
    sc->x = int(vec_int(v, 1));
    sc->y = int(vec_int(v, 2));
    sc->vertical = vec_flag(v, 3);
    sc->width = w;
    // The image holds two pictures of equal size: the upper half is the empty scope, the lower
    // half shows through wherever the trace runs.
    sc->half_height = h / 2;
    // count() takes no arguments, so the geometry it can draw on is set first. At least one zeroed
    // element is allocated; free_skin releases the array with delete[].
    sc->columns = new int[size_t(std::max(sc->count(), 1))]();
    return sc;
}

// Only the themedata file and a loadable background are required. An item that is missing or
// malformed becomes null, and the draw functions skip null items.
skin_data* try_section(const std::string& dir, const std::string& section, monitor_data* md) {
    const std::string file = dir + "/themedata";
    if (!file_exists(file)) {
        printf("Unable to open skin data file: %s\n", file.c_str());
        fflush(stdout);
        return nullptr;
    }
    // The prefix makes the short keys below resolve inside this section of this file. It has to be
    // popped on both ways out, or later settings lookups would go to the theme file.
    gnome_config_push_prefix("=" + file + "=/" + section + "/");
    std::string bg = gnome_config_get_string("Background");
    GdkBitmap* mask = nullptr;
    int w = 0, h = 0;
    GdkPixmap* pm = bg.empty() ? nullptr : load_image(dir + "/" + bg, md, &mask, &w, &h);
    if (!pm) {
        gnome_config_pop_prefix();
        return nullptr;
    }
    auto* skin = new skin_data;
    skin->pixmap = pm;
    skin->mask = mask;
    skin->width = w;
    skin->height = h;
    skin->status = theme_strip(dir, "Item_Status", true, md);
    skin->meter_left = theme_meter(dir, "Item_Meter_Left", md);
    skin->meter_right = theme_meter(dir, "Item_Meter_Right", md);
    skin->misc_left = theme_strip(dir, "Item_Misc_Left", false, md);
    skin->misc_right = theme_strip(dir, "Item_Misc_Right", false, md);
    skin->scope = theme_scope(dir, md);
    gnome_config_pop_prefix();
    return skin;
}

const char* size_suffix(int size_class) {
    switch (size_class) {
    case SIZE_TINY:
        return "_Tiny";
    case SIZE_LARGE:
        return "_Large";
    case SIZE_HUGE:
        return "_Huge";
    // The standard size has no suffix, so its section is plain "Horizontal" or "Vertical".
    default:
        return "";
    }
}

bool vertical_panel(const monitor_data* md) {
    return md->orient == ORIENT_LEFT || md->orient == ORIENT_RIGHT;
}

// The style's GCs and the area's window exist only once the widget is realized. Both builders call
// this first because drawing into the new skin follows directly.
void ensure_realized(monitor_data* md) {
    if (!GTK_WIDGET_REALIZED(md->area)) gtk_widget_realize(md->area);
}

} // namespace

skin_data* skin_build_default(monitor_data* md) {
    ensure_realized(md);
    const bool vertical = vertical_panel(md);
    // Picks the 18 by 48 skin or the 48 by 18 one. A horizontal panel of standard size or larger
    // has room for 48 rows; a tiny one gets the low skin. On a vertical panel the choice is
    // reversed: only the tiny size takes the narrow skin.
    const bool tall = vertical ? md->size_class == SIZE_TINY : md->size_class >= SIZE_STANDARD;
    skin_data* skin;
    GdkPixbuf* meter = builtin_meter(!tall);
    GdkPixbuf* status = tall ? builtin_status(16, 8) : builtin_status(2, 64);
    int mw = 0, mh = 0, sw = 0, sh = 0;
    if (tall) {
        // These positions must match the item positions passed to make_meter and make_item below.
        const int wells[][4] = {{1, 1, 7, 42}, {10, 1, 7, 42}, {1, 45, 16, 2}};
        GdkPixbuf* bg = builtin_background(18, 48, wells, 3);
        skin = new_skin_with_background(bg, md);
        g_object_unref(bg);
    } else {
        const int wells[][4] = {{5, 1, 42, 7}, {5, 10, 42, 7}, {1, 1, 2, 16}};
        GdkPixbuf* bg = builtin_background(48, 18, wells, 3);
        skin = new_skin_with_background(bg, md);
        g_object_unref(bg);
    }
    GdkPixmap* left = pixmap_from_pixbuf(meter, md, nullptr, &mw, &mh);
    // The right meter gets its own pixmap, although the picture is the same, because free_skin
    // drops one reference for each meter.
    GdkPixmap* right = pixmap_from_pixbuf(meter, md, nullptr, nullptr, nullptr);
    GdkPixmap* light = pixmap_from_pixbuf(status, md, nullptr, &sw, &sh);
    g_object_unref(meter);
    g_object_unref(status);
    if (tall) {
        skin->meter_left = make_meter(left, mw, mh, BUILTIN_SEGMENTS, 1, 1, false);
        skin->meter_right = make_meter(right, mw, mh, BUILTIN_SEGMENTS, 10, 1, false);
        skin->status = make_item(light, sw, sh, 4, 1, 45);
    } else {
        skin->meter_left = make_meter(left, mw, mh, BUILTIN_SEGMENTS, 5, 1, true);
        skin->meter_right = make_meter(right, mw, mh, BUILTIN_SEGMENTS, 5, 10, true);
        skin->status = make_item(light, sw, sh, 4, 1, 1);
    }
    return skin;
}

// Tries the panel's own size first, then smaller ones, then the other orientation. A huge
// horizontal panel looks for Horizontal_Huge, Horizontal_Large, Horizontal and finally Vertical.
// Returns null if none can be loaded.
skin_data* skin_build_from_theme(const char* path, monitor_data* md) {
    ensure_realized(md);
    const std::string dir = path;
    const bool vertical = vertical_panel(md);
    const std::string base = vertical ? "Vertical" : "Horizontal";
    std::vector<int> sizes{md->size_class};
    if (md->size_class == SIZE_HUGE) sizes.insert(sizes.end(), {SIZE_LARGE, SIZE_STANDARD});
    if (md->size_class == SIZE_LARGE || md->size_class == SIZE_TINY) sizes.push_back(SIZE_STANDARD);
    for (int sc : sizes)
        if (skin_data* s = try_section(dir, base + size_suffix(sc), md)) return s;
    return try_section(dir, vertical ? "Horizontal" : "Vertical", md);
}

// Builds the new skin before touching the old one, so a failure returns 0 and leaves the current
// skin in place. The old skin is freed last, after the window has been switched to the new pixmap
// and mask.
int change_to_skin(const char* path, monitor_data* md) {
    skin_data* skin = path ? skin_build_from_theme(path, md) : skin_build_default(md);
    if (!skin) return 0;
    skin_data* old = md->skin;
    md->skin = skin;
    sync_window_to_skin(md);
    free_skin(old);
    return 1;
}

// A theme that fails to load is replaced by the built-in skin, which needs no files. md->theme
// keeps its value.
void load_theme(monitor_data* md) {
    if (!md->theme || !*md->theme) {
        change_to_skin(nullptr, md);
        return;
    }
    if (!change_to_skin(md->theme, md)) {
        printf("Failed to load theme %s, loading default\n", md->theme);
        fflush(stdout);
        change_to_skin(nullptr, md);
    }
}

void sync_window_to_skin(monitor_data* md) {
    skin_data* s = md->skin;
    gtk_widget_set_size_request(md->area, s->width, s->height);
    gtk_widget_set_size_request(GTK_WIDGET(md->applet), s->width, s->height);
    redraw_skin(md);
    // A null mask removes the shape, which is needed when an unshaped skin follows a shaped one.
    gtk_widget_shape_combine_mask(md->area, s->mask, 0, 0);
    set_widget_modes(md);
}

// Paints into the skin's pixmap, not the window, and returns 1 if it did. A repeated frame is
// skipped. frame is not checked here and must be below item->frames.
int draw_item(item_data* item, int frame, monitor_data* md) {
    if (!item || frame == item->last_frame) return 0;
    gdk_draw_drawable(md->skin->pixmap, skin_gc(md), item->pixmap, 0, frame * item->frame_height,
                      item->x, item->y, item->frame_width, item->frame_height);
    item->last_frame = frame;
    return 1;
}

int draw_item_by_percent(item_data* item, int percent, monitor_data* md) {
    if (!item) return 0;
    return draw_item(item, percent_frame(percent, item->frames), md);
}

int draw_vu_item(meter_data* m, int level, monitor_data* md) {
    if (!m) return 0;
    // next_peak needs the peak of the previous call, so it runs before m->peak is overwritten.
    const int peak = next_peak(m->peak_mode, level, m->peak, m->falloff);
    const bool changed = level != m->level || peak != m->peak;
    m->level = level;
    m->peak = peak;
    const int n = m->segments, s = m->segment_size;
    const int g = lit_segments(level, n), l = peak_segment(peak, n);
    // Small changes often stay within one segment: with 14 segments, levels 50 and 51 both light
    // 7, and nothing is copied. The return value still reports that the level or peak moved.
    if (g == m->last_lit && l == m->last_peak) return changed;
    GdkDrawable* dst = md->skin->pixmap;
    GdkGC* gc = skin_gc(md);
    const int sw = m->section_width, sh = m->section_height;
    if (!m->vertical) {
        // The unlit section covers the whole meter first, which erases the previous lit segments
        // and peak.
        gdk_draw_drawable(dst, gc, m->pixmap, 0, 0, m->x, m->y, sw, sh);
        // Copies the bottom g segments of the lit section to the bottom of the meter. For g = 7, s
        // = 3, sh = 42 and y = 1, source row 63 goes to row 22, 21 rows high.
        if (g > 0)
            gdk_draw_drawable(dst, gc, m->pixmap, 0, 2 * sh - g * s, m->x, m->y + (n - g) * s, sw,
                              g * s);
        // Copies one segment of the peak section, counted from 1 at the bottom. For l = 13, source
        // row 87 goes to row 4.
        if (l > 0)
            gdk_draw_drawable(dst, gc, m->pixmap, 0, 3 * sh - l * s, m->x, m->y + (n - l) * s, sw,
                              s);
    } else {
        gdk_draw_drawable(dst, gc, m->pixmap, 0, 0, m->x, m->y, sw, sh);
        if (g > 0) gdk_draw_drawable(dst, gc, m->pixmap, sw, 0, m->x, m->y, g * s, sh);
        // At the last segment the source and the target would lie past the meter's end.
        if (l > 0 && l < n)
            gdk_draw_drawable(dst, gc, m->pixmap, 2 * sw + l * s, 0, m->x + l * s, m->y, s, sh);
    }
    m->last_lit = g;
    m->last_peak = l;
    return changed;
}

// Nothing is repainted here; the next draw_vu_item uses the new mode and falloff.
void set_vu_item_mode(meter_data* m, int mode, int falloff) {
    if (!m) return;
    m->peak_mode = mode;
    m->falloff = falloff;
}

void set_scope_item_scale(scope_data* sc, int scale) {
    if (sc) sc->scale = scale;
}

void draw_scope_item(scope_data* sc, monitor_data* md, bool flat) {
    if (!sc) return;
    const int count = sc->count();
    if (count <= 0 || sc->width <= 0 || sc->half_height <= 0) return;
    // With more columns than buffered frames k is 0, and scope_column then yields 0, a level
    // trace.
    const int k = scope_frames_per_column(sc->scale, count);
    // The extent the trace swings across: the width when time runs downwards, otherwise the half
    // height. Columns are offsets from its middle. With a half height of 16, a full-scale column
    // of 7 lands in row 8 - 7 = 1.
    const int a = sc->vertical ? sc->width : sc->half_height;
    for (int c = 0; c < count; c++)
        sc->columns[c] = flat ? 0 : scope_column(md->sample_buffer, c, k, a);

    // Created at the first draw, from the realized window, and kept with the scope until
    // free_skin. A new skin brings a new scope_data and so a mask of its own size.
    if (!sc->mask) {
        sc->mask = gdk_pixmap_new(md->area->window, sc->width, sc->half_height, 1);
        sc->mask_gc = gdk_gc_new(sc->mask);
        gdk_color_parse("black", &sc->black);
        gdk_color_parse("white", &sc->white);
        gdk_colormap_alloc_color(area_colormap(md), &sc->black, FALSE, TRUE);
        gdk_colormap_alloc_color(area_colormap(md), &sc->white, FALSE, TRUE);
    }
    // On a one-bit mask only the lowest bit of a pixel counts.
    GdkColor off{}, on{};
    off.pixel = sc->black.pixel & 1;
    // A white pixel value with its lowest bit clear would leave no trace in the mask, so 1 is used
    // instead.
    on.pixel = sc->white.pixel & 1 ? sc->white.pixel : 1;
    gdk_gc_set_foreground(sc->mask_gc, &off);
    // Clears the previous trace, since the mask is reused between draws.
    gdk_draw_rectangle(sc->mask, sc->mask_gc, TRUE, 0, 0, sc->width, sc->half_height);
    gdk_gc_set_foreground(sc->mask_gc, &on);
    auto point = [&](int i) {
        return sc->vertical ? GdkPoint{gint(sc->width / 2 + sc->columns[i]), gint(i)}
                            : GdkPoint{gint(i), gint(sc->half_height / 2 - sc->columns[i])};
    };
    for (int i = 0; i < count; i++) {
        GdkPoint p = point(i);
        // The last column has no successor to connect to, so it is drawn as a point.
        if (md->connect_points && i + 1 < count) {
            GdkPoint q = point(i + 1);
            gdk_draw_line(sc->mask, sc->mask_gc, p.x, p.y, q.x, q.y);
        } else {
            gdk_draw_point(sc->mask, sc->mask_gc, p.x, p.y);
        }
    }
    GdkGC* gc = skin_gc(md);
    // The empty scope goes down unclipped first to wipe the old trace; the lower half of the image
    // is then copied through the mask, so just the trace pixels change.
    gdk_draw_drawable(md->skin->pixmap, gc, sc->pixmap, 0, 0, sc->x, sc->y, sc->width,
                      sc->half_height);
    gdk_gc_set_clip_mask(gc, sc->mask);
    // The mask starts at its own (0, 0), so the origin moves it to the scope's place in the skin.
    gdk_gc_set_clip_origin(gc, sc->x, sc->y);
    gdk_draw_drawable(md->skin->pixmap, gc, sc->pixmap, 0, sc->half_height, sc->x, sc->y, sc->width,
                      sc->half_height);
    // Without this reset, later items drawn with the shared GC would be cut to the scope's trace.
    gdk_gc_set_clip_origin(gc, 0, 0);
    gdk_gc_set_clip_mask(gc, nullptr);
}

// Accepts null, as when the first skin replaces none. Items own their pixmaps, so these are
// released before the structs. The scope also owns its mask, GC and column array, and the mask and
// GC may still be null if it was never drawn.
void free_skin(skin_data* skin) {
    if (!skin) return;
    auto unref = [](GdkPixmap* p) {
        if (p) g_object_unref(p);
    };
    unref(skin->pixmap);
    unref(skin->mask);
    for (item_data* it : {skin->status, skin->misc_left, skin->misc_right}) {
        if (!it) continue;
        unref(it->pixmap);
        delete it;
    }
    for (meter_data* m : {skin->meter_left, skin->meter_right}) {
        if (!m) continue;
        unref(m->pixmap);
        delete m;
    }
    if (scope_data* sc = skin->scope) {
        unref(sc->pixmap);
        unref(sc->mask);
        if (sc->mask_gc) g_object_unref(sc->mask_gc);
        delete[] sc->columns;
        delete sc;
    }
    delete skin;
}
