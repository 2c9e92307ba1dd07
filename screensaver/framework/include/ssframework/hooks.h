#pragma once
// Displays written against the hook interface: an option description with typed variables, the
// defaults as one text, and init / draw / release hooks on a per-window DisplayContext. Link
// ssframework_hooks (or ssframework_hooks_gl) and end the display with DISPLAY_HOOK_ENTRY.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <optional>
#include <string>
#include <vector>

#include "ssframework/display.h"

// The per-window record handed to every hook.
struct DisplayContext {
    Display* display = nullptr;
    Window window = 0;
    bool is_root = false;              // the window is its screen's real root window
    int npixels = 0;                   // colours in `pixels` (2 or more)
    std::vector<unsigned long> pixels; // the colours in order
    std::vector<XColor> colors;        // the same with their RGB
    bool writable = false;             // the colours are writable cells
    unsigned long white = 0;           // allocated in the window's colormap
    unsigned long black = 0;
    XWindowAttributes attributes{}; // as read at start
    GC gc = nullptr;                // foreground white, background black
    int pause = 0;                  // microseconds after this frame; a hook may change it
    bool fullrandom = true;
    int cycles = 0;
    int count = 0;
    int size = 0;
    bool use3d = false;
    unsigned long left3d = 0, right3d = 0, both3d = 0, none3d = 0;
    int delta3d = 0;
    bool wireframe = false;
    bool use_shm = false;
};

using GlueHook = void (*)(DisplayContext& context);

enum class GlueVarType : int { String = 0, Float = 1, Int = 2, Boolean = 3 };

// A display variable loaded from the resources. The address points at a
// std::optional<std::string> (String), float (Float), int (Int) or bool (Boolean).
struct GlueVariable {
    void* address;
    const char* name;
    const char* class_name;
    const char* default_text; // nullptr or "" for none
    GlueVarType type;
};

struct GlueOptionHelp {
    const char* option; // "-spinspeed num"
    const char* description;
};

struct GlueOptionSpec {
    int num_options;
    XrmOptionDescRec* options; // with the display's own specifiers
    int num_variables;
    GlueVariable* variables;
    GlueOptionHelp* help; // one per option row, or nullptr
};

// ---- Provided by a hook-style display --------------------------------------------------------
// extern const char* display_class;     (display.h)
extern const char* display_defaults_text; // "name:\tvalue\n" lines
extern GlueOptionSpec display_option_spec;

// ---- The adapter -----------------------------------------------------------------------------
// Fills display_options and display_defaults from the display's description (the shell calls it).
void glue_build_tables();
void glue_load_variables();
[[noreturn]] void glue_run(Display* display, Window window, bool writable, bool uniform,
                           bool smooth, bool bright, GlueHook init, GlueHook draw,
                           GlueHook release);

// The generated entry: defines display_run for a hook-style display. `release` may be nullptr.
#define DISPLAY_HOOK_ENTRY(writable, uniform, smooth, bright, init, draw, release)                 \
    void display_run(Display* display_run_dpy, Window display_run_window) {                        \
        glue_run(display_run_dpy, display_run_window, (writable), (uniform), (smooth), (bright),   \
                 (init), (draw), (release));                                                       \
    }
