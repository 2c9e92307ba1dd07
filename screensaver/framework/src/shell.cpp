/*
 * Starts an X screensaver program, from the command line to the running display. shell_main merges
 * the option and default tables, opens the display through Xt, prints usage for leftover
 * arguments, then adopts an existing window or creates one and hands it to the run callback. The
 * window manager atoms, the cached virtual root and the visual chooser sit in one static
 * ShellState, which shell_main fills before events are handled. Events are processed when
 * handle_pending_events is called, and a quit key or close request there ends the process.
 */
#include "shell.h"

#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xatom.h>
#include <X11/Xmu/Error.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "ssframework/display.h"
#include "ssframework/random.h"
#include "ssframework/resources.h"
#include "ssframework/visual.h"

const char* program_name = "";
bool mono_display = false;
XrmDatabase resource_database = nullptr;
XtAppContext app_context = nullptr;

namespace {

// build_banner cuts this text apart by position: the version lies between the first two blanks,
// the date between the next pair of parentheses. New wording must keep that layout.
constexpr const char* kVersionText =
    "@(#)nocturne 1.0 (21-Dec-2026), by the desktop collection team";
constexpr const char* kWebAddress = "http://nocturne.example.org/";

char program_name_buffer[101];

struct ShellState {
    Atom wm_protocols = None;
    Atom wm_delete_window = None;
    Screen* vroot_screen = nullptr; // the virtual-root cache
    Window vroot_window = 0;
    Visual* (*visual_choice)(Screen*) = default_visual_choice;
};

ShellState& shell() {
    static ShellState state;
    return state;
}

const XrmOptionDescRec kFrameworkOptions[] = {
    option_row("-root", ".root", XrmoptionNoArg, "True"),
    option_row("-window", ".root", XrmoptionNoArg, "False"),
    option_row("-mono", ".mono", XrmoptionNoArg, "True"),
    option_row("-install", ".installColormap", XrmoptionNoArg, "True"),
    option_row("-noinstall", ".installColormap", XrmoptionNoArg, "False"),
    option_row("-visual", ".visualID", XrmoptionSepArg),
    option_row("-window-id", ".windowID", XrmoptionSepArg),
};

const char* const kFrameworkDefaults[] = {
    ".root:\t\tfalse",          "*geometry:\t\t600x480", "*mono:\t\tfalse",
    "*installColormap:\tfalse", "*visualID:\t\tdefault", "*windowID:\t\t",
};

// An atom's name, or nullptr when the atom has none; a bogus atom in someone's client message
// must not end the program through the error handler.
int ignore_all_errors(Display*, XErrorEvent*) {
    return 0;
}

// Returns "(null)" both for atom 0 and for an atom the server does not know. The silent handler is
// global to the process, so it stays in place only during the lookup.
std::string atom_name(Display* display, Atom atom) {
    // Errors from earlier requests may still be in transit; this sync delivers them to the old
    // handler before it is swapped out.
    XSync(display, False);
    XErrorHandler old = XSetErrorHandler(ignore_all_errors);
    char* name = atom ? XGetAtomName(display, atom) : nullptr;
    XSync(display, False);
    XSetErrorHandler(old);
    std::string text = name ? name : "(null)";
    if (name) XFree(name);
    return text;
}

} // namespace

// The pointers in the result's defaults aim into its own default_texts. Moving or returning the
// struct keeps them valid because the vector's buffer moves along, but a copy would still point
// into its source.
MergedTables assemble_option_tables(const char* class_name, const char* const* defaults,
                                    const XrmOptionDescRec* options) {
    MergedTables t;
    for (const XrmOptionDescRec& row : kFrameworkOptions)
        t.options.push_back(row);
    for (const XrmOptionDescRec* row = options; row && row->option; row++)
        t.options.push_back(*row);
    // Counted before the end row is added, so Xt and usage_text do not take that row for an
    // option.
    t.count = static_cast<int>(t.options.size());
    t.options.push_back(XrmOptionDescRec{});
    // With class name "Demo", a line ".root: false" becomes "Demo.root: false"; lines that start
    // with an asterisk stay as they are.
    auto add_default = [&](const char* line) {
        t.default_texts.push_back(line[0] == '.' ? std::string(class_name) + line : line);
    };
    for (const char* line : kFrameworkDefaults)
        add_default(line);
    for (const char* const* line = defaults; line && *line; line++)
        add_default(*line);
    // Runs only after all texts are stored: a later push_back could move the strings and leave
    // earlier c_str pointers dangling.
    for (const std::string& text : t.default_texts)
        t.defaults.push_back(text.c_str());
    t.defaults.push_back(nullptr);
    return t;
}

std::string build_banner(const char* class_name) {
    std::string version_text = kVersionText;
    size_t first_blank = version_text.find(' ');
    size_t end_of_version = version_text.find(' ', first_blank + 1);
    std::string version = version_text.substr(first_blank + 1, end_of_version - first_blank - 1);
    // The search starts after the version, so the parenthesis in the leading "@(#)" is not
    // mistaken for the one before the date.
    size_t open = version_text.find('(', end_of_version), close = version_text.find(')', open);
    std::string date = version_text.substr(open + 1, close - open - 1);
    char banner[512];
    snprintf(banner, sizeof banner, "%s: from the Nocturne %s distribution (%s.)", class_name,
             version.c_str(), date.c_str());
    return banner;
}

std::string usage_text(const char* class_name, const MergedTables& tables, const char* argument) {
    std::string text = build_banner(class_name) + "\n";
    text += std::string(strlen(class_name), ' ') + "  " + kWebAddress + "\n\n";
    if (strcmp(argument, "-help") != 0)
        text += std::string("Unrecognised option: ") + argument + "\n";
    text += "Options include: ";
    // One-based column just after "Options include: ", which is 17 characters long. Continuation
    // lines start there too, after two 8-column tabs and a blank.
    int column = 18;
    for (int i = 0; i < tables.count; i++) {
        const XrmOptionDescRec& row = tables.options[static_cast<size_t>(i)];
        bool takes_argument = row.argKind == XrmoptionSepArg;
        int size = static_cast<int>(strlen(row.option)) + 2 + (takes_argument ? 6 : 0);
        // With the framework rows the column runs 25, 34, 41, 51, 63; -visual needs 15 more (7,
        // plus 2 for the comma and blank, plus 6 for " <arg>") and would reach 78, so it starts a
        // new line and leaves the column at 33.
        if (column + size >= 78) {
            text += "\n\t\t ";
            column = 18 + size;
        } else {
            column += size;
        }
        text += row.option;
        if (takes_argument) text += " <arg>";
        if (i != tables.count - 1) text += ", ";
    }
    text += ".\n";
    return text;
}

// Takes the place of Xlib's default handler, which ends the program on any protocol error. Here
// the program ends only if XmuPrintDefaultErrorMessage returns nonzero after printing the details.
int nonfatal_x_error(Display* display, XErrorEvent* error) {
    fprintf(stderr, "\nX error in %s:\n", program_name);
    if (XmuPrintDefaultErrorMessage(display, error, stderr)) exit(-1);
    fprintf(stderr, " (nonfatal.)\n");
    return 0;
}

// XIfEvent passes its last argument through unchanged, so the window arrives as a pointer to a
// Window variable, not as the id itself.
Bool is_map_notify_for(Display*, XEvent* event, XPointer window) {
    return event->xany.type == MapNotify &&
           event->xmap.window == *reinterpret_cast<Window*>(window);
}

void handle_one_event(Display* display, XEvent* event) {
    ShellState& s = shell();
    switch (event->xany.type) {
    case KeyPress: {
        char c = 0;
        KeySym keysym = 0;
        int n = XLookupString(&event->xkey, &c, 1, &keysym, nullptr);
        if (n > 0 && (c == 3 || c == 27 || c == 'Q' || c == 'q')) exit(0);
        // Shift pressed on the way to a capital Q arrives as its own KeyPress; this test keeps it
        // from ringing the bell.
        if (keysym >= 0xFFE1 && keysym <= 0xFFEE) break; // modifier keys alone
        XBell(display, 0);
        break;
    }
    case ButtonPress:
        XBell(display, 0);
        break;
    case ClientMessage:
        if (event->xclient.message_type == s.wm_protocols) {
            Atom first = static_cast<Atom>(event->xclient.data.l[0]);
            if (first == s.wm_delete_window) exit(0);
            fprintf(stderr, "%s: unknown ClientMessage %s[%s] received!\n", program_name,
                    atom_name(display, event->xclient.message_type).c_str(),
                    atom_name(display, first).c_str());
        } else {
            fprintf(stderr, "%s: unknown ClientMessage %s received!\n", program_name,
                    atom_name(display, event->xclient.message_type).c_str());
        }
        break;
    default:
        break;
    }
}

// Drains the queue without blocking: XPending flushes output and returns 0 once nothing is
// waiting. The call may not return, since an event can exit the program.
void handle_pending_events(Display* display) {
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        handle_one_event(display, &event);
    }
}

// Some window managers cover the real root with a window of their own and mark it with the
// __SWM_VROOT property. The first child of the root with a valid property decides; without one, or
// if XQueryTree fails, the real root is returned.
Window find_virtual_root(Screen* screen) {
    ShellState& s = shell();
    // One screen is cached at a time, even when no virtual root was found, so one that appears
    // later is not picked up.
    if (screen == s.vroot_screen) return s.vroot_window;
    Display* display = DisplayOfScreen(screen);
    Window result = RootWindowOfScreen(screen);
    Atom vroot = XInternAtom(display, "__SWM_VROOT", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned nchildren = 0;
    if (XQueryTree(display, result, &root, &parent, &children, &nchildren)) {
        for (unsigned i = 0; i < nchildren; i++) {
            Atom type = None;
            int format = 0;
            unsigned long nitems = 0, after = 0;
            unsigned char* data = nullptr;
            bool found = XGetWindowProperty(display, children[i], vroot, 0, 1, False, XA_WINDOW,
                                            &type, &format, &nitems, &after, &data) == Success &&
                         type == XA_WINDOW && format == 32 && nitems == 1 && data;
            // Xlib hands over format-32 data as an array of long, which is 8 bytes on many 64-bit
            // systems, hence unsigned long and not a 32-bit type.
            if (found) result = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
            if (data) XFree(data);
            if (found) break;
        }
        if (children) XFree(children);
    }
    s.vroot_screen = screen;
    s.vroot_window = result;
    return result;
}

// An existing window already has its visual and colormap, so -visual and -install cannot take
// effect on it. This only reports that on stderr and changes nothing.
void warn_external_window_visual(Screen* screen, Window window, Visual* visual, Colormap colormap,
                                 bool by_id) {
    char window_name[64], option_name[64];
    if (window == find_virtual_root(screen))
        snprintf(window_name, sizeof window_name, "root window");
    else
        snprintf(window_name, sizeof window_name, "window 0x%x", static_cast<unsigned>(window));
    if (by_id)
        snprintf(option_name, sizeof option_name, "-window-id 0x%x", static_cast<unsigned>(window));
    else
        snprintf(option_name, sizeof option_name, "-root");
    // Normalised the way visual_from_spec does it, so "Best " counts as plain "best" and gives no
    // warning.
    std::string spec = res_string("visualID", "VisualID").value_or("");
    for (char& c : spec)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t'))
        spec.pop_back();
    if (!spec.empty() && spec != "default" && spec != "best" &&
        visual != shell().visual_choice(screen)) {
        fprintf(stderr, "%s: ignoring `-visual %s' because of `%s'.\n", program_name, spec.c_str(),
                option_name);
        fprintf(stderr, "%s: using %s's visual 0x%x.\n", program_name, window_name,
                static_cast<unsigned>(XVisualIDFromVisual(visual)));
    }
    if (visual == DefaultVisualOfScreen(screen) && visual_has_writable_cells(screen, visual) &&
        res_boolean("installColormap", "InstallColormap")) {
        fprintf(stderr, "%s: ignoring `-install' because of `%s'.\n", program_name, option_name);
        fprintf(stderr, "%s: using %s's colormap 0x%x.\n", program_name, window_name,
                static_cast<unsigned>(colormap));
    }
}

void shell_main(int argc, char** argv, const ShellSetup& setup) {
    ShellState& s = shell();
    s.visual_choice = setup.visual_choice;
    static MergedTables tables; // lives for the whole run
    tables = assemble_option_tables(*setup.class_name, setup.defaults, setup.options);

    // Xt takes the options it recognises out of argc and argv, which is why anything left after
    // argv[0] is treated below as -help or an unknown option.
    Widget toplevel = XtOpenApplication(&app_context, *setup.class_name, tables.options.data(),
                                        static_cast<Cardinal>(tables.count), &argc, argv,
                                        const_cast<String*>(tables.defaults.data()),
                                        applicationShellWidgetClass, nullptr, 0);
    Display* display = XtDisplay(toplevel);
    resource_database = XtDatabase(display);
    const char* app_name = nullptr;
    const char* app_class = nullptr;
    XtGetApplicationNameAndClass(display, const_cast<String*>(&app_name),
                                 const_cast<String*>(&app_class));
    snprintf(program_name_buffer, sizeof program_name_buffer, "%s", app_name ? app_name : "");
    program_name = program_name_buffer;
    // From here on the banner, the usage text and the second shell use the class name Xt reports,
    // and the caller's variable is overwritten with it.
    if (app_class) *setup.class_name = app_class;

    XSetErrorHandler(nonfatal_x_error);
    s.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    s.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    std::string banner = build_banner(*setup.class_name);

    if (argc > 1) {
        std::string usage = usage_text(*setup.class_name, tables, argv[1]);
        fputs(usage.c_str(), stderr);
        exit(strcmp(argv[1], "-help") == 0 ? 0 : 1);
    }

    Screen* screen = XtScreen(toplevel);
    bool dont_clear_root = res_boolean("dontClearRoot", "Boolean");
    mono_display =
        res_boolean("mono", "Boolean") || DefaultVisualOfScreen(screen)->map_entries <= 2;
    bool root = res_boolean("root", "Boolean");
    Window window_id = 0;
    std::optional<std::string> window_id_text = res_string("windowID", "WindowID");
    // Going through unsigned stops a negative int from being sign-extended into a 64-bit Window:
    // -2 becomes 4294967294.
    if (window_id_text && !window_id_text->empty())
        window_id = static_cast<Window>(static_cast<unsigned>(res_integer("windowID", "WindowID")));

    Window window = 0;
    Colormap colormap = 0;
    bool new_window = false;
    if (window_id || root) {
        // A window id takes precedence over -root when both are given.
        window = window_id ? window_id : find_virtual_root(screen);
        XtDestroyWidget(toplevel);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        warn_external_window_visual(screen, window, attributes.visual, attributes.colormap,
                                    window_id != 0);
        colormap = attributes.colormap;
    } else {
        new_window = true;
        Visual* visual = s.visual_choice(screen);
        Dimension width = 0, height = 0;
        XtVaGetValues(toplevel, XtNwidth, &width, XtNheight, &height, nullptr);
        // X rejects windows of zero width or height, so a shell that lacks either gets 600 by 480.
        if (width == 0 || height == 0) {
            width = 600;
            height = 480;
            XtVaSetValues(toplevel, XtNwidth, width, XtNheight, height, nullptr);
        }
        Widget shell_widget = toplevel;
        // A window's visual is fixed when it is created, and the toplevel was set up for the
        // default one. Any other visual therefore needs a second shell.
        if (visual == DefaultVisualOfScreen(screen)) {
            // Keeps XtRealizeWidget from mapping the window; XtPopup maps it later.
            XtVaSetValues(toplevel, XtNmappedWhenManaged, False, XtNinput, True, nullptr);
            XtRealizeWidget(toplevel);
            window = XtWindow(toplevel);
            if (res_boolean("installColormap", "InstallColormap")) {
                colormap =
                    XCreateColormap(display, window, DefaultVisualOfScreen(screen), AllocNone);
                XSetWindowColormap(display, window, colormap);
            } else {
                colormap = DefaultColormapOfScreen(screen);
            }
        } else {
            // A window with a non-default visual needs a colormap of that visual and an explicit
            // border pixel, or the server refuses it with BadMatch. Both pixels are looked up in
            // the new colormap because a pixel value has meaning only within its own colormap.
            colormap = XCreateColormap(display, find_virtual_root(screen), visual, AllocNone);
            unsigned long background = res_pixel("background", "Background", display, colormap);
            unsigned long border = res_pixel("borderColor", "Foreground", display, colormap);
            shell_widget =
                XtVaAppCreateShell(program_name, *setup.class_name, topLevelShellWidgetClass,
                                   display, XtNmappedWhenManaged, False, XtNvisual, visual,
                                   XtNdepth, depth_of_visual(screen, visual), XtNwidth, width,
                                   XtNheight, height, XtNcolormap, colormap, XtNbackground,
                                   background, XtNborderColor, border, XtNinput, True, nullptr);
            XtDestroyWidget(toplevel);
            XtRealizeWidget(shell_widget);
            window = XtWindow(shell_widget);
        }
        XtPopup(shell_widget, XtGrabNone);
        XtVaSetValues(shell_widget, XtNtitle, banner.c_str(), nullptr);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        // XSelectInput replaces this client's whole mask, so the current one is merged in;
        // dropping it would lose the structure events that Xt selected and that the wait for
        // MapNotify below depends on.
        XSelectInput(display, window, attributes.your_event_mask | KeyPressMask | ButtonPressMask);
        // Announces that the program handles close requests itself. Without this a window manager
        // commonly cuts the connection instead of sending WM_DELETE_WINDOW.
        XChangeProperty(display, window, s.wm_protocols, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&s.wm_delete_window), 1);
    }

    if (!dont_clear_root) {
        unsigned long background = res_pixel("background", "Background", display, colormap);
        XSetWindowBackground(display, window, background);
        XClearWindow(display, window);
    }
    // Drawing done before the window is mapped would be lost. An adopted window may already be
    // mapped, and waiting for its event could then block for good. XIfEvent leaves other events
    // queued.
    if (new_window) {
        XEvent event;
        XIfEvent(display, &event, is_map_notify_for, reinterpret_cast<XPointer>(&window));
    }
    XSync(display, False);
    seed_random(static_cast<uint32_t>(time(nullptr)));
    setup.run(display, window);
    exit(0); // display_run never returns; this keeps the promise if one does
}
