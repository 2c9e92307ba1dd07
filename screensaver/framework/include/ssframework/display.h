#pragma once
// The interface between a display program and the framework's shell: what a display provides,
// the state the shell shares with it, and the event pump it calls once per frame.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

// ---- Provided by every display written for the framework ------------------------------------

// X resource class, e.g. "Attraction". The shell overwrites it with the toolkit's application
// class, which is the same text.
extern const char* display_class;
// Default resource lines ("name:\tvalue"), ended by nullptr; a line that begins with a dot gets
// the class name put in front.
extern const char* display_defaults[];
// The display's own options, ended by an all-empty row ({}); build rows with option_row().
extern XrmOptionDescRec display_options[];
// The animation; draws into `window` until the process ends.
[[noreturn]] void display_run(Display* display, Window window);

// One option row from string literals (Xt's record takes non-const pointers but never writes
// through them).
constexpr XrmOptionDescRec option_row(const char* option, const char* specifier, XrmOptionKind kind,
                                      const char* value = nullptr) {
    return XrmOptionDescRec{const_cast<char*>(option), const_cast<char*>(specifier), kind,
                            const_cast<char*>(value)};
}

// ---- Framework state shared with the displays (one per process) -----------------------------

// The toolkit's application name, at most 100 characters; starts every message.
extern const char* program_name;
// True for "mono" or a default visual with at most 2 colormap entries; displays may set it.
extern bool mono_display;
extern XrmDatabase resource_database;
extern XtAppContext app_context;

// ---- Event pump ------------------------------------------------------------------------------

// Handles every event already queued without waiting: quit keys (q, Q, Escape, Ctrl-C) and the
// window manager's delete message exit with status 0, modifier keys are ignored, other keys and
// buttons ring the bell.
void handle_pending_events(Display* display);
void handle_one_event(Display* display, XEvent* event);

// The window treated as the screen's root: the child of the real root that carries
// __SWM_VROOT, or the real root.
Window find_virtual_root(Screen* screen);

// The X error handler the shell installs: prints the default description; exits with status -1
// when that calls the error fatal.
int nonfatal_x_error(Display* display, XErrorEvent* error);
// XIfEvent predicate: a MapNotify of the window pointed to by `window`.
Bool is_map_notify_for(Display* display, XEvent* event, XPointer window);
// Warnings for options that cannot apply to a window the program did not create.
void warn_external_window_visual(Screen* screen, Window window, Visual* visual, Colormap colormap,
                                 bool by_id);
