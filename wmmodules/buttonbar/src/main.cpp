// BriskLantern start-up: arguments, configuration, windows, and the end on a dead pipe.
#include <X11/Xatom.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lantern.h"
#include "wmlib/module.h"
#include "wmlib/picture.h"
#include "wmlib/support.h"

namespace {

// The callbacks of the module library reach the program's one state through this.
Lantern* g_lantern = nullptr;

void OnSigpipe(int) {
    DeadPipe(0);
}

// What XSetErrorHandler returned in main, kept so that errors other than a vanished window still
// get Xlib's usual treatment.
XErrorHandler g_default_x_errors = nullptr;

// A swallowed client may go away at any time; the bar keeps its cell and draws on.
int OnXError(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable) return 0;
    return g_default_x_errors ? g_default_x_errors(display, error) : 0;
}

void NameWindow(Window w) {
    XTextProperty name{};
    // A zero status means Xlib ran out of memory and there is no name to set or free, so the
    // window simply stays unnamed.
    if (!XStringListToTextProperty(&MyName, 1, &name)) {
        std::fprintf(stderr, "%s: cannot allocate window name", MyName);
        return;
    }
    XSetWMName(dpy, w, &name);
    XSetWMIconName(dpy, w, &name);
    XFree(name.value);
}

void ReadConfiguration(Lantern& l) {
    char* line = nullptr;
    // GetConfigLine signals the end by leaving the pointer null, so the loop tests it after each
    // call, the first included.
    for (GetConfigLine(fd, &line); line; GetConfigLine(fd, &line)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        ParseConfigLine(l, text);
    }
}

void CreateWindows(Lantern& l) {
    if (l.count > MAX_BUTTONS) {
        std::fprintf(stderr, "%s: Out of Buttons!\n", MyName);
        std::exit(0);
    }
    ComputeRowsColumns(l);
    // A bar wider or higher than X can carry would wrap on the wire and be refused.
    const int width = WindowSizeForX(static_cast<long long>(l.columns) * l.bw, "bar width");
    // The product is formed in 64 bits before it is limited: 1024 rows of 64 pixels make 65536,
    // which becomes 65535.
    const int height = WindowSizeForX(static_cast<long long>(l.rows) * l.bh, "bar height");
    l.bar_width = width;
    l.bar_height = height;
    XSizeHints& hints = l.bar_hints;
    hints.flags = PResizeInc | PBaseSize | PWinGravity;
    hints.width = width;
    hints.height = height;
    // Sizes step by one pixel per cell. With 3 columns the base is 2 and the step 3, so a window
    // manager honouring the hints may turn a width of 192 into 191.
    hints.width_inc = l.columns;
    hints.height_inc = l.rows;
    hints.base_width = l.columns - 1;
    hints.base_height = l.rows - 1;
    hints.win_gravity = NorthWestGravity;
    int x = 0, y = 0, gravity = NorthWestGravity;
    // Without a configured geometry USPosition stays unset and the window manager is free to place
    // the bar.
    if (l.gx != NO_GEOMETRY) {
        PlaceBar(l, width, height, &x, &y, &gravity);
        hints.win_gravity = gravity;
        hints.flags |= USPosition;
        hints.x = x;
        hints.y = y;
    }
    l.bar = XCreateSimpleWindow(l.display, l.root, x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, l.shadow_pixel, l.bar_pixel);
    const long events =
        ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | ExposureMask;
    const bool row = FolderIsRow(l);
    for (int i = 0; i < l.folder_count; ++i) {
        BarFolder& f = l.folders[i];
        // An empty folder still gets one cell, because X refuses a window with a zero side.
        f.rows = row ? 1 : std::max(1, f.count);
        f.cols = row ? std::max(1, f.count) : 1;
        f.win = XCreateSimpleWindow(l.display, l.root, 0, 0, static_cast<unsigned>(f.cols * l.bw),
                                    static_cast<unsigned>(f.rows * l.bh), 0, l.shadow_pixel,
                                    l.bar_pixel);
        XSetWMNormalHints(l.display, f.win, &hints);
        XSelectInput(l.display, f.win, events);
        NameWindow(f.win);
    }
    Atom wm_delete = XInternAtom(l.display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(l.display, l.bar, &wm_delete, 1);
    XSetWMNormalHints(l.display, l.bar, &hints);
    XSelectInput(l.display, l.bar, events);
    NameWindow(l.bar);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = l.bar_pixel;
    // Button windows select exposures only. Presses and releases therefore propagate to the bar or
    // folder window, which selects them and receives them in its own coordinates.
    attributes.event_mask = ExposureMask;
    for (int r = 0; r < MAX_BUTTONS; ++r) {
        BarButton& b = l.buttons[r];
        const bool top = r < l.count;
        // Top-level buttons fill the records from 0 up, folder buttons those from
        // next_folder_record to 99. With a count of 2 and next_folder_record at 97, records 2 to
        // 96 get no window.
        const bool in_folder =
            r >= l.next_folder_record && b.in_folder >= 0 && b.in_folder < l.folder_count;
        if (!top && !in_folder) continue;
        b.parent = top ? l.bar : l.folders[b.in_folder].win;
        b.window = XCreateWindow(l.display, b.parent, 0, 0, static_cast<unsigned>(l.bw),
                                 static_cast<unsigned>(l.bh), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    }
}

// Every button in its cell: on the bar row by row, in a folder along its row or column.
void PlaceButtons(Lantern& l) {
    for (int i = 0; i < l.count; ++i) {
        // With 3 columns, record 4 lands in row 1, column 1. The division relies on
        // ComputeRowsColumns having run in CreateWindows.
        PlaceButtonWindow(l, i, i / l.columns, i % l.columns);
        ComposeButton(l, i, i / l.columns, i % l.columns);
    }
    // This has to give the same answer as in CreateWindows, where the folder windows were sized
    // for a row or a column.
    const bool row = FolderIsRow(l);
    for (int f = 0; f < l.folder_count; ++f) {
        BarFolder& folder = l.folders[f];
        folder.members.clear();
        int j = 0;
        for (int r = folder.first; r < MAX_BUTTONS && j < folder.count; ++r) {
            if (l.buttons[r].in_folder != f || !l.buttons[r].window) continue;
            if (l.buttons[r].swallow != SwallowNone && !l.buttons[r].action) {
                // A swallowing line in a folder only starts its program.
                XDestroyWindow(l.display, l.buttons[r].window);
                // Clearing the handle keeps later code from using a destroyed window; j is not
                // advanced, so the next button takes this cell.
                l.buttons[r].window = 0;
                continue;
            }
            PlaceButtonWindow(l, r, row ? 0 : j, row ? j : 0);
            ComposeButton(l, r, row ? 0 : j, row ? j : 0);
            // The position in members equals the cell number, so a cell hit in the folder leads
            // straight to its record.
            folder.members.push_back(r);
            ++j;
        }
    }
}

} // namespace

// Asks the clients swallowed on the bar to close, then ends the process with status 0. It never
// returns to its caller.
[[noreturn]] void DeadPipe(int) {
    // SIGPIPE is caught before the display is open and g_lantern is set; a pipe that breaks that
    // early just ends the program.
    if (Lantern* l = g_lantern; l && l->display) {
        const Atom protocols = XInternAtom(l->display, "WM_PROTOCOLS", False);
        const Atom wm_delete = XInternAtom(l->display, "WM_DELETE_WINDOW", False);
        for (int i = 0; i < l->count; ++i) {
            const BarButton& b = l->buttons[i];
            // Only in these two states is b.window a client's window that should be asked to
            // close; swallowed modules are passed over.
            if ((b.swallow != Swallowed && b.swallow != SwallowedExecPending) || b.module) continue;
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = b.window;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(wm_delete);
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(l->display, b.window, False, NoEventMask, &ev);
            // Xlib buffers requests and exit() does not close the display, so an unflushed message
            // would be lost.
            XFlush(l->display);
        }
        XFlush(l->display);
    }
    std::exit(0);
}

void process_message(unsigned long type, BriskWord* body) {
    // Packets that arrive before main has set g_lantern are dropped.
    if (g_lantern) HandlePacket(*g_lantern, type, body);
}

int main(int argc, char** argv) {
    SetMyNameFromPath(argv[0]);
    static Lantern lantern;
    Lantern& l = lantern;
    ResetButtons(l);
    signal(SIGPIPE, OnSigpipe);
    // Five or six arguments must follow the program name; the first two are the pipe descriptors
    // read below.
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "%s Version %s should only be executed by Skyloft!\n", MyName,
                     "2.2.4");
        return 1;
    }
    fd[0] = std::atoi(argv[1]);
    fd[1] = std::atoi(argv[2]);

    dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "%s: can't open display %s", MyName, XDisplayName(nullptr));
        return 1;
    }
    l.display = dpy;
    g_default_x_errors = XSetErrorHandler(OnXError);
    x_fd = ConnectionNumber(dpy);
    fd_width = GetFdWidth();
    if (!DescriptorCanBeWaitedOn(fd[1]) || !DescriptorCanBeWaitedOn(x_fd)) return 1;
    l.screen = DefaultScreen(dpy);
    Root = RootWindow(dpy, l.screen);
    l.root = Root;
    if (!Root) {
        std::fprintf(stderr, "%s: Screen %d is not valid ", MyName, l.screen);
        return 1;
    }
    l.screen_width = DisplayWidth(dpy, l.screen);
    l.screen_height = DisplayHeight(dpy, l.screen);
    l.depth = DefaultDepth(dpy, l.screen);
    CapturePictureColormap(dpy, Root);
    // Default grey ramp, from a quarter to half intensity, set before the configuration is read so
    // that configured colours can replace it.
    l.tex_from.red = l.tex_from.green = l.tex_from.blue = 0x4000;
    l.tex_to.red = l.tex_to.green = l.tex_to.blue = 0x8000;
    g_lantern = &l;

    SetMessageMask(fd, PktNewDesk | PktWindowName | PktResClass | PktResName | PktEndWindowList |
                           PktWindowMapped | PktConfigInfo | PktEndConfigInfo);
    ReadConfiguration(l);
    if (l.count == 0) {
        std::fprintf(stderr, "%s: No Buttons defined. Quitting\n", MyName);
        return 0;
    }

    // Colours, background and icons come before CreateWindows, which uses the pixels and the cell
    // size. A background picture of 100 by 80 can enlarge the cell from 64 by 64.
    ChooseReliefColors(l);
    CreateGCs(l);
    MakeBackground(l);
    for (int i = 0; i < l.count; ++i)
        LoadIcons(l, l.buttons[i]);
    for (int i = l.next_folder_record; i < MAX_BUTTONS; ++i)
        LoadIcons(l, l.buttons[i]);

    CreateWindows(l);
    PlaceButtons(l);
    XSetWindowBackgroundPixmap(dpy, l.bar, l.buttons[BACK_BUTTON].icons[0].icon);
    // Children are mapped before the bar, so it appears with its buttons in place.
    XMapSubwindows(dpy, l.bar);
    XMapWindow(dpy, l.bar);
    // Only the buttons inside are mapped here; they stay invisible until their folder window is
    // itself mapped.
    for (int i = 0; i < l.folder_count; ++i)
        XMapSubwindows(dpy, l.folders[i].win);

    BuildLockModifiers(l);
    // Requested last, when the buttons and windows that the replies are matched against already
    // exist.
    SendText(fd, "Send_WindowList", 0);
    EventLoop(l);
}
