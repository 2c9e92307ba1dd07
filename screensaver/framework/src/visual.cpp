/*
 * Picks and describes the X visuals of a screen. visuals_of runs the query and owns its result;
 * the finders by class, depth or id filter through it and return null when nothing fits, while the
 * depth, class and cell readers go through info_field, which aborts for a visual of another
 * screen. visual_from_spec turns user text into one of these choices, and visual_from_resource
 * adds the resource lookup and a fallback to the default visual. Query results are not cached
 * between calls.
 */
#include "ssframework/visual.h"

#include <X11/Xutil.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ssframework/display.h"
#include "ssframework/resources.h"

namespace {

// The array comes from Xlib and must go back through XFree, not delete.
struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

// The visuals of one screen, as the visual-info query lists them.
struct ScreenVisuals {
    std::unique_ptr<XVisualInfo, XFreeDeleter> list;
    int count = 0;
    XVisualInfo* begin() const { return list.get(); }
    XVisualInfo* end() const { return list.get() + count; }
};

// Limits the search to the given screen by overwriting the screen field, also in a caller's
// template. With no match the list is null and the count 0, so loops over the result do nothing.
// The Visual pointers inside belong to the display and outlive the list.
ScreenVisuals visuals_of(Screen* screen, long mask = 0, XVisualInfo* templ = nullptr) {
    XVisualInfo base{};
    if (!templ) templ = &base;
    templ->screen = index_of_screen(screen);
    ScreenVisuals v;
    v.list.reset(XGetVisualInfo(DisplayOfScreen(screen), mask | VisualScreenMask, templ, &v.count));
    if (!v.list) v.count = 0;
    return v;
}

XVisualInfo* info_of(const ScreenVisuals& all, Visual* visual) {
    for (XVisualInfo& vi : all)
        if (vi.visual == visual) return &vi;
    return nullptr;
}

[[noreturn]] void foreign_visual(const char* what) {
    fprintf(stderr, "%s: %s: visual does not belong to the screen\n", program_name, what);
    abort();
}

// One field of the visual's description; a visual of another screen ends the program, named
// after the `caller` that was asked.
int info_field(Screen* screen, Visual* visual, const char* caller, int XVisualInfo::*field) {
    ScreenVisuals v = visuals_of(screen);
    XVisualInfo* vi = info_of(v, visual);
    if (!vi) foreign_visual(caller);
    return vi->*field;
}

} // namespace

int index_of_screen(Screen* screen) {
    Display* display = DisplayOfScreen(screen);
    for (int i = 0; i < ScreenCount(display); i++)
        if (ScreenOfDisplay(display, i) == screen) return i;
    fprintf(stderr, "%s: screen not found on its display\n", program_name);
    abort();
}

Visual* monochrome_visual(Screen* screen) {
    XVisualInfo templ{};
    templ.depth = 1;
    ScreenVisuals v = visuals_of(screen, VisualDepthMask, &templ);
    return v.count > 0 ? v.begin()->visual : nullptr;
}

Visual* deepest_visual_of_class(Screen* screen, int visual_class) {
    XVisualInfo templ{};
    templ.c_class = visual_class;
    ScreenVisuals v = visuals_of(screen, VisualClassMask, &templ);
    XVisualInfo* best = nullptr;
    // Equal depths are settled by the larger colormap, and full ties go to the later entry because
    // of the >= test. Depth 24 with 256 entries beats depth 8 with 256 in either order.
    for (XVisualInfo& vi : v)
        if (!best || vi.depth > best->depth ||
            (vi.depth == best->depth && vi.colormap_size >= best->colormap_size))
            best = &vi;
    return best ? best->visual : nullptr;
}

Visual* visual_with_id(Screen* screen, VisualID id) {
    XVisualInfo templ{};
    templ.visualid = id;
    ScreenVisuals v = visuals_of(screen, VisualIDMask, &templ);
    return v.count > 0 ? v.begin()->visual : nullptr;
}

// Returns null only when color is required and even the default visual has a depth below 2.
// Without that requirement the default visual is the last resort.
Visual* best_visual(Screen* screen, bool prefer_writable, bool color_required) {
    auto accepted = [&](Visual* visual) {
        return visual && (!color_required || depth_of_visual(screen, visual) > 1);
    };
    // A TrueColor visual of depth 16 or more wins outright unless writable cells are preferred; a
    // shallower one has to wait behind PseudoColor in the list below.
    if (!prefer_writable) {
        Visual* visual = deepest_visual_of_class(screen, TrueColor);
        if (visual && depth_of_visual(screen, visual) > 15) return visual;
    }
    for (int cls : {PseudoColor, TrueColor, DirectColor, StaticColor}) {
        Visual* visual = deepest_visual_of_class(screen, cls);
        if (accepted(visual)) return visual;
    }
    if (!color_required) {
        for (int cls : {GrayScale, StaticGray}) {
            Visual* visual = deepest_visual_of_class(screen, cls);
            if (visual) return visual;
        }
    }
    Visual* visual = DefaultVisualOfScreen(screen);
    if (color_required && depth_of_visual(screen, visual) < 2) return nullptr;
    return visual;
}

Visual* gl_friendly_visual(Screen* screen) {
    Display* display = DisplayOfScreen(screen);
    int ndepths = 0;
    std::unique_ptr<int, XFreeDeleter> depths(
        XListDepths(display, index_of_screen(screen), &ndepths));
    if (depths && ndepths > 0) {
        int deepest = depths.get()[ndepths - 1];
        XVisualInfo templ{};
        templ.c_class = TrueColor;
        // Tries half of the last listed depth: 32 gives 16 and, if there is none, then 12; 24
        // gives 12 straight away, with no second attempt.
        templ.depth = deepest / 2;
        ScreenVisuals v = visuals_of(screen, VisualClassMask | VisualDepthMask, &templ);
        if (v.count == 0 && deepest > 24) {
            templ.depth = 12;
            v = visuals_of(screen, VisualClassMask | VisualDepthMask, &templ);
        }
        if (v.count > 0) return v.begin()->visual;
    }
    // best_visual is called without requiring color, so this function does not return null.
    if (Visual* visual = deepest_visual_of_class(screen, TrueColor)) return visual;
    return best_visual(screen, false, false);
}

// The visual must belong to the screen, or the class lookup aborts the program.
Visual* similar_visual(Screen* screen, Visual* visual) {
    int cls = class_of_visual(screen, visual);
    int depth = depth_of_visual(screen, visual);
    ScreenVisuals v = visuals_of(screen);
    for (XVisualInfo& vi : v)
        if (vi.c_class == cls && vi.depth == depth) return vi.visual;
    for (XVisualInfo& vi : v)
        if (vi.c_class == cls) return vi.visual;
    return DefaultVisualOfScreen(screen);
}

int depth_of_visual(Screen* screen, Visual* visual) {
    return info_field(screen, visual, "depth_of_visual", &XVisualInfo::depth);
}

int class_of_visual(Screen* screen, Visual* visual) {
    return info_field(screen, visual, "class_of_visual", &XVisualInfo::c_class);
}

int cells_of_visual(Screen* screen, Visual* visual) {
    return info_field(screen, visual, "cells_of_visual", &XVisualInfo::colormap_size);
}

bool visual_has_writable_cells(Screen* screen, Visual* visual) {
    switch (class_of_visual(screen, visual)) {
    case GrayScale:
    case PseudoColor:
        return true;
    case StaticGray:
    case StaticColor:
    case TrueColor:
    case DirectColor:
        return false;
    default:
        fprintf(stderr, "%s: visual_has_writable_cells: unknown visual class\n", program_name);
        abort();
    }
}

void print_visual_info(FILE* out, Screen* screen, Visual* visual, bool show_colormap_size) {
    // Indexed by the X class number, from 0 for StaticGray to 5 for DirectColor, so the order must
    // not change. The padding keeps the printed columns aligned.
    static const char* const names[] = {"StaticGray, ", "GrayScale,  ", "StaticColor,",
                                        "PseudoColor,", "TrueColor,  ", "DirectColor,"};
    int cls = class_of_visual(screen, visual);
    const char* name = cls >= 0 && cls <= 5 ? names[cls] : "UNKNOWN:    ";
    char cmap[16];
    if (show_colormap_size)
        snprintf(cmap, sizeof cmap, "%3d", cells_of_visual(screen, visual));
    else
        snprintf(cmap, sizeof cmap, "default");
    fprintf(out, "0x%02x (%s depth: %2d, cmap: %s)\n",
            static_cast<unsigned>(XVisualIDFromVisual(visual)), name,
            depth_of_visual(screen, visual), cmap);
}

// Case and trailing blanks do not matter, but leading blanks are not removed. Null or empty text
// means "best". A known kind that the screen lacks gives null, while text that cannot be read as a
// kind or an id gives the default visual.
Visual* visual_from_spec(Screen* screen, const char* spec, bool prefer_writable, bool verbose) {
    std::string text = spec ? spec : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // Formats without a second %s still receive arg; printf ignores surplus arguments.
    auto say = [&](const char* format, const char* arg = nullptr) {
        if (verbose) fprintf(stderr, format, program_name, arg);
    };
    if (text == "default") return DefaultVisualOfScreen(screen);
    if (text.empty() || text == "best") return best_visual(screen, prefer_writable, false);
    if (text == "mono" || text == "monochrome") {
        Visual* visual = monochrome_visual(screen);
        if (!visual) say("%s: no monochrome visuals.\n");
        return visual;
    }
    if (text == "gray" || text == "grey") {
        // GrayScale comes first only when writable cells are preferred; otherwise StaticGray is
        // tried first and GrayScale is the fallback.
        Visual* visual = prefer_writable ? deepest_visual_of_class(screen, GrayScale) : nullptr;
        if (!visual) visual = deepest_visual_of_class(screen, StaticGray);
        if (!visual) visual = deepest_visual_of_class(screen, GrayScale);
        if (!visual) say("%s: no GrayScale or StaticGray visuals.\n");
        return visual;
    }
    if (text == "color") {
        // Staying with the default visual when it already has color lets a window use the screen's
        // default colormap.
        Visual* visual = DefaultVisualOfScreen(screen);
        int cls = class_of_visual(screen, visual);
        if ((cls == StaticColor || cls == PseudoColor || cls == TrueColor || cls == DirectColor) &&
            depth_of_visual(screen, visual) > 1)
            return visual;
        visual = best_visual(screen, prefer_writable, true);
        if (!visual) say("%s: no color visuals.\n");
        return visual;
    }
    if (text == "gl") {
        Visual* visual = gl_friendly_visual(screen);
        if (!visual) say("%s: no visual suitable for GL.\n");
        return visual;
    }
    static const struct {
        const char* name;
        int cls;
    } classes[] = {{"staticgray", StaticGray},  {"staticcolor", StaticColor},
                   {"truecolor", TrueColor},    {"grayscale", GrayScale},
                   {"greyscale", GrayScale},    {"pseudocolor", PseudoColor},
                   {"directcolor", DirectColor}};
    for (const auto& c : classes) {
        if (text == c.name) {
            Visual* visual = deepest_visual_of_class(screen, c.cls);
            if (!visual) say("%s: no visual of class %s.\n", text.c_str());
            return visual;
        }
    }
    // A visual id, decimal or 0x-prefixed hexadecimal, and nothing after it.
    const char* p = text.c_str();
    // The text is already lower case, so "0X21" works too. "0x21" and "33" both give id 33; "0x"
    // has no digits and "2f" stops at the f, so those two end up as unrecognized.
    bool hex = p[0] == '0' && p[1] == 'x';
    const char* digits = hex ? p + 2 : p;
    char* end = nullptr;
    unsigned long id = *digits ? strtoul(digits, &end, hex ? 16 : 10) : 0;
    // strtoul by itself would accept a sign or leading blanks; the isxdigit test on the first
    // character turns those away.
    if (*digits && isxdigit(static_cast<unsigned char>(*digits)) && end && *end == '\0') {
        Visual* visual = visual_with_id(screen, id);
        if (!visual && verbose)
            fprintf(stderr, "%s: no visual with id 0x%x.\n", program_name,
                    static_cast<unsigned>(id));
        return visual;
    }
    if (verbose) fprintf(stderr, "%s: unrecognized visual \"%s\".\n", program_name, text.c_str());
    return DefaultVisualOfScreen(screen);
}

// Does not return null: a choice the screen cannot meet becomes the default visual after a
// message. A missing resource is passed on as null and so means "best".
Visual* visual_from_resource(Screen* screen, const char* name, const char* class_name,
                             bool prefer_writable) {
    std::optional<std::string> spec = res_string(name, class_name);
    Visual* visual =
        visual_from_spec(screen, spec ? spec->c_str() : nullptr, prefer_writable, true);
    return visual ? visual : DefaultVisualOfScreen(screen);
}

// The chooser that ShellState starts with. The framework's defaults set visualID to "default", so
// the screen's default visual results unless the user or the display sets something else.
Visual* default_visual_choice(Screen* screen) {
    return visual_from_resource(screen, "visualID", "VisualID", false);
}
