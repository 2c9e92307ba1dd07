// Kit state, resources, descriptor handlers, the window registry, event dispatch and colours.
#include "kit.h"

#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// This limits windows, not widgets: a widget with an inner window uses two entries.
// RegisterKitWindow ends the program when none is left.
constexpr int kRegistrySize = 100;

// Maps one X window to its widget. Several entries may name the same widget, and in_use alone
// tells whether an entry is free.
struct RegistryEntry {
    Window window = 0;
    WinBase* widget = nullptr;
    bool in_use = false;
};

struct FdHandler {
    // -1 marks a free slot; the wait loop passes over it.
    int descriptor = -1;
    KitFdCallback callback;
};

struct HandlerTable {
    // Sized once, while still empty, and not resized after that. A callback may therefore add a
    // handler while WaitForEvent holds a reference into the table.
    std::vector<FdHandler> entries;
    int used = 0;
};

std::array<RegistryEntry, kRegistrySize> registry;
HandlerTable read_handlers, write_handlers;

struct ResourceRow {
    const char* name;
    std::string KitResources::*slot;
};

// Each name serves as a database key and, after a dash, as an option. Long and short forms share a
// slot; if the database has both, the later row wins.
const ResourceRow kResourceTable[] = {
    {"geometry", &KitResources::geometry},
    {"geom", &KitResources::geometry},
    {"foreground", &KitResources::foreground},
    {"fg", &KitResources::foreground},
    {"background", &KitResources::background},
    {"bg", &KitResources::background},
    {"font", &KitResources::font},
    {"bevelwidth", &KitResources::bevelwidth},
    {"bw", &KitResources::bevelwidth},
};

// select() cannot take descriptors at or above FD_SETSIZE, however high the open-file limit is.
int HandlerTableSize() {
    long limit = sysconf(_SC_OPEN_MAX);
    // sysconf returns -1 when there is no fixed limit, which also ends up as FD_SETSIZE.
    if (limit <= 0 || limit > FD_SETSIZE) limit = FD_SETSIZE;
    return static_cast<int>(limit);
}

// Puts the handler in the first free slot and returns 0, or 1 if the descriptor is out of range or
// the table is full. Duplicates are not looked for: a descriptor added twice has both callbacks
// run.
int AddHandler(HandlerTable& table, int descriptor, KitFdCallback callback) {
    if (table.entries.empty()) table.entries.resize(HandlerTableSize());
    if (descriptor < 0 || descriptor >= FD_SETSIZE) return 1;
    for (auto& entry : table.entries) {
        if (entry.descriptor != -1) continue;
        entry.descriptor = descriptor;
        entry.callback = std::move(callback);
        ++table.used;
        return 0;
    }
    return 1;
}

// Collects every child that has already ended, without blocking, so none stays a zombie. Code that
// waits for a particular child itself may find it already collected here.
void ReapChildren() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Waits until an X event is queued, serving the registered descriptors meanwhile.
void WaitForEvent(XEvent& event) {
    KitState& kit = Kit();
    for (;;) {
        // select() overwrites its sets, so they are built anew on each turn; this also picks up
        // handlers added by a callback. The X connection is always among them, so that server
        // traffic ends the sleep.
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        int width = kit.connection + 1;
        FD_SET(kit.connection, &reads);
        for (const auto& entry : read_handlers.entries)
            if (entry.descriptor >= 0) {
                FD_SET(entry.descriptor, &reads);
                width = std::max(width, entry.descriptor + 1);
            }
        for (const auto& entry : write_handlers.entries)
            if (entry.descriptor >= 0) {
                FD_SET(entry.descriptor, &writes);
                width = std::max(width, entry.descriptor + 1);
            }
        ReapChildren();
        // XPending flushes; nothing may touch the connection between it and select(), or an
        // event it reads into the queue leaves the socket quiet and the wait never ends.
        if (XPending(kit.display)) {
            XNextEvent(kit.display, &event);
            return;
        }
        // After a failure, such as an interrupting signal, the sets can't be relied on, so no
        // handler runs and the turn starts over.
        if (select(width, &reads, &writes, nullptr, nullptr) < 0) continue;
        // Serving handlers does not end the wait; the loop goes back to XPending, which also sends
        // any requests the callbacks made.
        const size_t n = std::max(read_handlers.entries.size(), write_handlers.entries.size());
        for (size_t i = 0; i < n; ++i) {
            if (i < read_handlers.entries.size()) {
                FdHandler& entry = read_handlers.entries[i];
                if (entry.descriptor >= 0 && FD_ISSET(entry.descriptor, &reads))
                    entry.callback(entry.descriptor);
            }
            if (i < write_handlers.entries.size()) {
                FdHandler& entry = write_handlers.entries[i];
                if (entry.descriptor >= 0 && FD_ISSET(entry.descriptor, &writes))
                    entry.callback(entry.descriptor);
            }
        }
    }
}

XColor QueryPixel(unsigned long pixel) {
    XColor colour{};
    colour.pixel = pixel;
    XQueryColor(Kit().display, Kit().colormap, &colour);
    return colour;
}

XColor QueryWhite() {
    return QueryPixel(WhitePixel(Kit().display, Kit().screen));
}

} // namespace

KitState& Kit() {
    static KitState state;
    return state;
}

// Later sources overwrite earlier ones: built-in defaults, then the database, then the options,
// where the last of several wins. Values are copied into strings, so nothing here depends on
// Xlib's or the caller's memory.
KitResources LoadKitResources(Display* display, const char* app_name, char** argv, int argc) {
    KitResources resources;
    for (const auto& row : kResourceTable) {
        const char* value = XGetDefault(display, app_name, row.name);
        if (value) resources.*row.slot = value;
    }
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || argv[i][0] != '-') continue;
        for (const auto& row : kResourceTable) {
            if (std::strcmp(argv[i] + 1, row.name) != 0) continue;
            // The next argument is taken as the value even if it starts with a dash, and is
            // skipped so that it isn't read as an option. With nothing following, the earlier
            // value stays.
            if (i + 1 < argc && argv[i + 1]) {
                resources.*row.slot = argv[i + 1];
                ++i;
            }
            break;
        }
    }
    return resources;
}

void OpenKitDisplay(char** argv, int argc) {
    KitState& kit = Kit();
    kit.argv = argv;
    kit.argc = argc;
    // This has to come before the connection, while the other options wait until the server's
    // database can be read. The name points into argv, which must therefore outlive the kit. A
    // null name makes Xlib use the DISPLAY variable.
    for (int i = 0; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-display") == 0)
            kit.display_name = i + 1 < argc ? argv[i + 1] : nullptr;
    kit.display = XOpenDisplay(kit.display_name);
    if (!kit.display) {
        std::fprintf(stderr, "Can't open display\n");
        std::exit(-1);
    }
    if (read_handlers.entries.empty()) read_handlers.entries.resize(HandlerTableSize());
    if (write_handlers.entries.empty()) write_handlers.entries.resize(HandlerTableSize());
    kit.connection = ConnectionNumber(kit.display);
    if (argc > 0 && argv[0]) kit.app_name = argv[0];
    kit.resources = LoadKitResources(kit.display, kit.app_name.c_str(), argv, argc);
    kit.screen = DefaultScreen(kit.display);
    kit.root = RootWindow(kit.display, kit.screen);
    kit.colormap = DefaultColormap(kit.display, kit.screen);
    kit.wm_delete_window = XInternAtom(kit.display, "WM_DELETE_WINDOW", False);
}

int AddReadHandler(int descriptor, KitFdCallback callback) {
    return AddHandler(read_handlers, descriptor, std::move(callback));
}

int AddWriteHandler(int descriptor, KitFdCallback callback) {
    return AddHandler(write_handlers, descriptor, std::move(callback));
}

void RegisterKitWindow(Window window, WinBase* widget) {
    for (auto& entry : registry) {
        if (entry.in_use) continue;
        entry = {window, widget, true};
        return;
    }
    std::printf("Too many windows\n");
    std::exit(-1);
}

// Clears every entry of the widget, inner windows included. It has to happen before the widget's
// memory goes, as the registry holds plain pointers.
void UnregisterKitWidget(WinBase* widget) {
    for (auto& entry : registry)
        if (entry.in_use && entry.widget == widget) entry = {};
}

WinBase* FindKitWidget(Window window) {
    for (const auto& entry : registry)
        if (entry.in_use && entry.window == window) return entry.widget;
    return nullptr;
}

int KitWindowsInUse() {
    return static_cast<int>(
        std::count_if(registry.begin(), registry.end(), [](const auto& e) { return e.in_use; }));
}

void DeliverKitEvent(XEvent& event) {
    WinBase* widget = FindKitWidget(event.xany.window);
    // Events can still be queued for windows that are already unregistered; they are dropped here.
    if (!widget) return;
    switch (event.type) {
    case KeyPress:
        widget->OnKeyPress(&event);
        break;
    case ButtonPress:
        widget->OnButtonPress(&event);
        break;
    case ButtonRelease:
        widget->OnButtonRelease(&event);
        break;
    case MotionNotify:
        widget->OnMotion(&event);
        break;
    case Expose:
    case GraphicsExpose:
        widget->Draw(&event);
        break;
    case ConfigureNotify:
        // Moves send this event too, so the size is compared with the stored one; OnResize must
        // update that or each later event would count as a resize.
        if (event.xconfigure.width != widget->width || event.xconfigure.height != widget->height)
            widget->OnResize(event.xconfigure.width, event.xconfigure.height, &event);
        break;
    case ClientMessage:
        // The data holds longs only in format 32, so the format is tested before the first word is
        // compared with the atom. With no callback set, a close request ends the whole program.
        if (event.xclient.format == 32 &&
            static_cast<Atom>(event.xclient.data.l[0]) == Kit().wm_delete_window) {
            if (widget->close_callback)
                widget->close_callback(widget);
            else
                std::exit(0);
        }
        break;
    default:
        break;
    }
}

void DispatchNextEvent() {
    if (KitWindowsInUse() == 0) return;
    XEvent event;
    WaitForEvent(event);
    DeliverKitEvent(event);
}

// Tries the exact colour, then falls back to the closest one in the colormap, as needed when an
// 8-bit map is full. On success colour holds what was really obtained, which may differ from what
// was asked for.
bool AllocNearestColor(XColor& colour) {
    KitState& kit = Kit();
    if (XAllocColor(kit.display, kit.colormap, &colour)) return true;
    const int cells = DefaultVisual(kit.display, kit.screen)->map_entries;
    std::vector<XColor> all(cells);
    for (int i = 0; i < cells; ++i)
        all[i].pixel = static_cast<unsigned long>(i);
    XQueryColors(kit.display, kit.colormap, all.data(), cells);
    // Larger than any possible distance, 3 * 65535^2 or about 1.29e10, so the first cell always
    // replaces it and chosen stays -1 only for an empty map. Doubles are used because a single
    // square can already exceed an int.
    double best = 2e10;
    int chosen = -1;
    for (int i = 0; i < cells; ++i) {
        const double dr = double(colour.red) - all[i].red;
        const double dg = double(colour.green) - all[i].green;
        const double db = double(colour.blue) - all[i].blue;
        const double d = dr * dr + dg * dg + db * db;
        if (d < best) {
            best = d;
            chosen = i;
        }
    }
    if (chosen < 0) return false;
    colour.red = all[chosen].red;
    colour.green = all[chosen].green;
    colour.blue = all[chosen].blue;
    // Asks again with the cell's exact colour, so that the server can share it. This still fails
    // if the cell is another client's private, writable one.
    return XAllocColor(kit.display, kit.colormap, &colour) != 0;
}

// Returns the pixel, or -1 after a message on standard error, so callers must test the sign before
// using it as a pixel.
long AllocNamedColor(const char* name) {
    XColor colour{};
    if (!name || !XParseColor(Kit().display, Kit().colormap, name, &colour)) {
        std::fprintf(stderr, "Can't parse color %s\n", name ? name : "");
        return -1;
    }
    if (!AllocNearestColor(colour)) {
        std::fprintf(stderr, "Can't allocate color %s\n", name);
        return -1;
    }
    return static_cast<long>(colour.pixel);
}

unsigned long ShadowColor(unsigned long pixel) {
    XColor colour = QueryPixel(pixel);
    const XColor white = QueryWhite();
    // Halving a nearly black colour would give a shadow that can't be told from it, so a lighter
    // grey is used. With white at 65535 the limit is 13107 in all three channels, and the grey is
    // 16383, or 3f in its high byte.
    if (colour.red < white.red / 5 && colour.green < white.green / 5 &&
        colour.blue < white.blue / 5) {
        colour.red = white.red / 4;
        colour.green = white.green / 4;
        colour.blue = white.blue / 4;
    } else {
        colour.red /= 2;
        colour.green /= 2;
        colour.blue /= 2;
    }
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!AllocNearestColor(colour)) {
        std::printf("Can't allocate shadow color\n");
        return BlackPixel(Kit().display, Kit().screen);
    }
    return colour.pixel;
}

unsigned long HighlightColor(unsigned long pixel) {
    XColor colour = QueryPixel(pixel);
    const XColor white = QueryWhite();
    // Above two thirds of white in all channels, 43690 of 65535, going further towards white would
    // hardly show, so the highlight is darker than the colour itself. The products are computed as
    // int, so 3 * 65535 does not overflow.
    if (colour.red > 2 * white.red / 3 && colour.green > 2 * white.green / 3 &&
        colour.blue > 2 * white.blue / 3) {
        colour.red = 3 * white.red / 4;
        colour.green = 3 * white.green / 4;
        colour.blue = 3 * white.blue / 4;
    } else {
        colour.red = colour.red + (white.red - colour.red) / 2;
        colour.green = colour.green + (white.green - colour.green) / 2;
        colour.blue = colour.blue + (white.blue - colour.blue) / 2;
    }
    // White may be less than full intensity in some colormaps. A channel already above it would
    // stay above after moving halfway, so it is cut to white's level.
    colour.red = std::min(colour.red, white.red);
    colour.green = std::min(colour.green, white.green);
    colour.blue = std::min(colour.blue, white.blue);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!AllocNearestColor(colour)) {
        std::printf("Can't allocate highlight color\n");
        return WhitePixel(Kit().display, Kit().screen);
    }
    return colour.pixel;
}

int KitScreenWidth() {
    return DisplayWidth(Kit().display, Kit().screen);
}
int KitScreenHeight() {
    return DisplayHeight(Kit().display, Kit().screen);
}

// Does its work once, on the first call. The GCs take their colours by value, so the kit's colours
// must be allocated before, and they fit only drawables with the same screen and depth as this
// one.
void KitPrepareDrawing(Window drawable) {
    KitState& kit = Kit();
    if (kit.drawing_ready) return;
    kit.drawing_ready = true;
    XFontStruct* font = XLoadQueryFont(kit.display, kit.resources.font.c_str());
    if (!font) {
        std::fprintf(stderr, "Can't load font %s\n", kit.resources.font.c_str());
        font = XLoadQueryFont(kit.display, "fixed");
        if (!font) {
            std::fprintf(stderr, "Giving up\n");
            std::exit(1);
        }
    }
    kit.font = font;
    XGCValues values{};
    values.function = GXcopy;
    values.plane_mask = AllPlanes;
    values.background = kit.background;
    values.line_width = 0;
    values.font = font->fid;
    // Keeps copies made with these GCs from sending exposure events of their own.
    values.graphics_exposures = False;
    const unsigned long mask = GCFunction | GCPlaneMask | GCBackground | GCLineWidth | GCFont |
                               GCGraphicsExposures | GCForeground;
    // XCreateGC copies the values, so one structure serves for all three GCs, with just the
    // foreground changed in between.
    values.foreground = kit.hilite;
    kit.hilite_gc = XCreateGC(kit.display, drawable, mask, &values);
    values.foreground = kit.shadow;
    kit.shadow_gc = XCreateGC(kit.display, drawable, mask, &values);
    values.foreground = kit.foreground;
    kit.foreground_gc = XCreateGC(kit.display, drawable, mask, &values);
}
