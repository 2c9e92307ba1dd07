/*
 * Turns a display's description into the option rows and resource defaults the shell is given,
 * then runs the display's hooks. The tables come first: main has them built before it enters
 * shell_main, while the variables are read from the resource database later, just before the first
 * init. The run fills one DisplayContext with colours, a GC and resource values, hands that same
 * object to the hooks, and loops without an exit. A malformed description aborts the program
 * instead of returning an error.
 */
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "glue_internal.h"
#include "ssframework/colors.h"
#include "ssframework/display.h"
#include "ssframework/random.h"
#include "ssframework/resources.h"

namespace {

[[noreturn]] void programming_error(const char* what) {
    fprintf(stderr, "%s: %s\n", program_name, what);
    abort();
}

// A deque does not move its elements on push_back, so the returned pointers stay good while the
// tables grow. A vector would relocate short strings, whose characters lie inside the string
// object, and leave earlier rows dangling.
const char* keep(GlueTables& t, std::string text) {
    t.strings.push_back(std::move(text));
    return t.strings.back().c_str();
}

} // namespace

GlueTables glue_build_tables_from(const char* class_name, const char* defaults_text,
                                  const GlueOptionSpec& spec) {
    GlueTables t;
    for (int i = 0; i < spec.num_options; i++) {
        const XrmOptionDescRec& row = spec.options[i];
        std::string option = row.option;
        // An option without a leading dash has its first character replaced by -no-, so +trail
        // becomes -no-trail. One that starts with a dash is kept as it is.
        if (!option.empty() && option[0] != '-') option = "-no-" + option.substr(1);
        // The row keeps the specifier from its last dot on, dot included: *demo.trail becomes
        // .trail.
        const char* dot = strrchr(row.specifier, '.');
        if (!dot) programming_error("option specifier without a dot");
        t.options.push_back(XrmOptionDescRec{const_cast<char*>(keep(t, option)),
                                             const_cast<char*>(keep(t, dot)), row.argKind,
                                             row.value});
    }
    auto add = [&](const char* option, const char* specifier, XrmOptionKind kind,
                   const char* value) {
        t.options.push_back(option_row(option, specifier, kind, value));
    };
    const char* text = defaults_text ? defaults_text : "";
    // A mention anywhere in the default text is enough. A display whose text lacks the word cycles
    // gets no -cycles row from here.
    auto mentioned = [&](const char* name) { return strstr(text, name) != nullptr; };
    for (const char* name : {"count", "cycles", "delay", "ncolors", "size"})
        if (mentioned(name))
            add(keep(t, std::string("-") + name), keep(t, std::string(".") + name), XrmoptionSepArg,
                nullptr);
    if (mentioned("wireframe")) {
        add("-wireframe", ".wireframe", XrmoptionNoArg, "True");
        add("-no-wireframe", ".wireframe", XrmoptionNoArg, "False");
    }
    if (mentioned("use3d")) {
        add("-3d", ".use3d", XrmoptionNoArg, "True");
        add("-no-3d", ".use3d", XrmoptionNoArg, "False");
    }
    if (mentioned("useSHM")) {
        add("-shm", ".useSHM", XrmoptionNoArg, "True");
        add("-no-shm", ".useSHM", XrmoptionNoArg, "False");
    }
    t.options.push_back(XrmOptionDescRec{});

    t.defaults.push_back(keep(t, std::string(class_name) + ".background: black"));
    t.defaults.push_back(keep(t, std::string(class_name) + ".foreground: white"));
    // Each pass copies one line without its newline. An empty line still adds an empty entry.
    for (const char* line = text; *line;) {
        const char* newline = strchr(line, '\n');
        if (!newline) break; // nothing after the last newline counts
        t.defaults.push_back(keep(t, std::string(line, newline)));
        line = newline + 1;
    }
    for (int i = 0; i < spec.num_variables; i++) {
        const GlueVariable& v = spec.variables[i];
        // A variable without default text adds no line. If nothing else sets its resource, the
        // getters give 0, false or no value.
        if (!v.default_text || !*v.default_text) continue;
        if (strlen(v.default_text) > 1000) programming_error("variable default longer than 1000");
        // The leading star is a loose binding, so the default applies whatever name the program
        // runs under.
        t.defaults.push_back(keep(t, std::string("*") + v.name + ": " + v.default_text));
    }
    t.defaults.push_back(nullptr);
    // Both sizes already count the end marker, so at most 99 real entries fit. glue_build_tables
    // copies into its fixed arrays without another test and relies on this one.
    if (t.options.size() > kGlueTableSize || t.defaults.size() > kGlueTableSize)
        programming_error("display description does not fit the adapter's tables");
    return t;
}

// The type tag must match the object behind address, because each case casts the untyped pointer
// and writes through it. Earlier values are overwritten, and a missing String resource stores an
// empty optional.
void glue_load_variables_from(const GlueOptionSpec& spec) {
    for (int i = 0; i < spec.num_variables; i++) {
        const GlueVariable& v = spec.variables[i];
        switch (v.type) {
        case GlueVarType::String:
            *static_cast<std::optional<std::string>*>(v.address) = res_string(v.name, v.class_name);
            break;
        case GlueVarType::Float:
            *static_cast<float*>(v.address) = static_cast<float>(res_float(v.name, v.class_name));
            break;
        case GlueVarType::Int:
            *static_cast<int*>(v.address) = res_integer(v.name, v.class_name);
            break;
        case GlueVarType::Boolean:
            *static_cast<bool*>(v.address) = res_boolean(v.name, v.class_name);
            break;
        default:
            programming_error("unknown variable type");
        }
    }
}

// The steps depend on each other: the GC needs the black and white pixels, and init may use
// anything in the context as well as the display's own variables, so all of these are set before
// it runs.
void glue_run_with(const GlueOptionSpec& spec, Display* display, Window window, bool writable,
                   bool uniform, bool smooth, bool bright, GlueHook init, GlueHook draw,
                   GlueHook release) {
    DisplayContext ctx;
    ctx.display = display;
    ctx.window = window;
    XGetWindowAttributes(display, window, &ctx.attributes);
    Colormap colormap = ctx.attributes.colormap;

    XColor black{}, white{};
    black.flags = white.flags = DoRed | DoGreen | DoBlue;
    white.red = white.green = white.blue = 65535;
    // XAllocColor writes the pixel and the colour actually obtained back into the structs, which
    // the two-colour fallback further down hands out again.
    if (!XAllocColor(display, colormap, &black) || !XAllocColor(display, colormap, &white)) {
        fprintf(stderr, "%s: couldn't allocate black and white in the window's colormap.\n",
                program_name);
        exit(1);
    }
    ctx.black = black.pixel;
    ctx.white = white.pixel;

    if (!mono_display) {
        int ncolors = res_integer("ncolors", "Integer");
        // res_integer gives 0 for a missing or malformed value, so those cases end up at 64 too.
        if (ncolors < 1) ncolors = 64;
        if (ncolors > 8192) ncolors = 8192;
        std::vector<XColor> colors(static_cast<size_t>(ncolors));
        bool cells_writable = writable;
        Visual* visual = ctx.attributes.visual;
        if (uniform)
            build_uniform_colormap(display, visual, colormap, colors.data(), ncolors, true,
                                   cells_writable, true);
        else if (smooth)
            build_smooth_colormap(display, visual, colormap, colors.data(), ncolors, true,
                                  cells_writable, true);
        else
            build_random_colormap(display, visual, colormap, colors.data(), ncolors, bright, true,
                                  cells_writable, true);
        // With two colours or fewer nothing is stored here, and a pixel count still at 0 then
        // selects plain black and white.
        if (ncolors > 2) {
            colors.resize(static_cast<size_t>(ncolors));
            ctx.colors = colors;
            for (const XColor& c : colors)
                ctx.pixels.push_back(c.pixel);
            ctx.npixels = ncolors;
            ctx.writable = cells_writable;
        }
    }
    if (ctx.npixels == 0) {
        ctx.npixels = 2;
        ctx.pixels = {ctx.black, ctx.white};
        ctx.colors = {black, white};
        ctx.writable = false;
    }

    XGCValues values{};
    values.foreground = ctx.white;
    values.background = ctx.black;
    ctx.gc = XCreateGC(display, window, GCForeground | GCBackground, &values);

    int delay = res_integer("delay", "Usecs");
    ctx.cycles = res_integer("cycles", "Int");
    ctx.count = res_integer("count", "Int");
    ctx.size = res_integer("size", "Int");
    ctx.use3d = res_boolean("use3d", "Boolean");
    ctx.delta3d = static_cast<int>(res_float("delta3d", "Boolean"));
    ctx.right3d = res_pixel("right3d", "Color", display, colormap);
    ctx.left3d = res_pixel("left3d", "Color", display, colormap);
    ctx.both3d = res_pixel("both3d", "Color", display, colormap);
    ctx.none3d = res_pixel("none3d", "Color", display, colormap);
    ctx.wireframe = res_boolean("wireframe", "Boolean");
    ctx.is_root = window == RootWindowOfScreen(ctx.attributes.screen);
    ctx.use_shm = res_boolean("useSHM", "Boolean");
    ctx.fullrandom = true;
    // The delay is in microseconds, so the limits are no pause at all and 100 seconds.
    if (delay < 0) delay = 0;
    if (delay > 100000000) delay = 100000000;
    ctx.pause = delay;

    glue_load_variables_from(spec);
    XClearWindow(display, window);

    time_t start = time(nullptr);
    long frame = 0;
    init(ctx);
    for (;;) {
        draw(ctx);
        // Waiting for the server to carry out the frame keeps drawing requests from piling up
        // ahead of what is shown.
        XSync(display, False);
        handle_pending_events(display);
        if (ctx.pause > 0) sleep_microseconds(static_cast<unsigned long>(ctx.pause));
        // A hook may change the pause, and putting the configured delay back here makes a change
        // by draw last for one frame only.
        ctx.pause = delay;
        // Without a release hook the display is never restarted and init runs just once.
        if (release) {
            time_t now = time(nullptr);
            // Both limits must be passed. With a count of 40 the frame counter must exceed 10,
            // first true on the twelfth draw, and more than 5 seconds must have gone by. With a
            // count of 0 the second draw meets the frame limit.
            if (frame > ctx.count / 4 && now - start > 5) {
                // The increment at the end of the loop still follows, so later rounds start
                // counting at 1.
                frame = 0;
                start = now;
                release(ctx);
                init(ctx);
                XSync(display, False);
            }
        }
        frame++;
    }
}
