// xtestapp: a small X client for trying window-manager modules: one top-level window whose
// names, class, geometry and state are set from the command line and changed on request.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

// Opens one top-level window described by the options, prints its id, then loops between X events,
// which it reports as text lines, and request lines from standard input, which it turns into Xlib
// calls. Properties and hints are set before the window is mapped, so that a window manager can
// read them when it handles the map request. Both directions share one thread: queued X events are
// handled first, then poll waits for the X connection and, with --stdin, for input. The program
// ends on a delete request, on quit or when its input ends.
const char* kUsage =
    "usage: xtestapp [options]\n"
    "\n"
    "Opens one top-level window on $DISPLAY, prints \"window 0xID\" on standard output and\n"
    "reports what happens to it (\"configure X Y W H\", \"map\", \"unmap\", \"reparent 0xPARENT\",\n"
    "\"focus-in\", \"button N X Y\", \"delete\"). A WM_DELETE_WINDOW request ends it with status 0.\n"
    "\n"
    "options:\n"
    "  --name TEXT           window name (default xtestapp)\n"
    "  --icon-name TEXT      icon name (default: none set)\n"
    "  --class NAME,CLASS    resource name and class (default xtestapp,XTestApp)\n"
    "  --geometry WxH+X+Y    size and position (default 200x100+0+0)\n"
    "  --background COLOUR   background colour (default grey)\n"
    "  --iconic              ask to start iconic\n"
    "  --transient-for ID    mark the window transient for window ID\n"
    "  --min-size WxH, --max-size WxH, --resize-inc WxH, --base-size WxH   size hints\n"
    "  --no-map              create the window but do not map it until asked\n"
    "  --stdin               take requests on standard input, one per line:\n"
    "                        name TEXT | icon-name TEXT | move X Y | resize W H | map |\n"
    "                        withdraw | iconify | raise | focus | quit\n"
    "  --help                this text\n";

// Succeeds only when both numbers are there: "300x200" sets 300 and 200, while "300" is refused.
bool parse_size(const char* text, int* w, int* h) { return std::sscanf(text, "%dx%d", w, h) == 2; }

// The attribute lets the compiler check each call's arguments against its format string.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Standard output is block-buffered when it is a pipe, so without this flush a program waiting
    // for the "window" line or an "ok" reply could wait forever.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::string name = "xtestapp", icon_name, res_name = "xtestapp", res_class = "XTestApp";
    std::string geometry = "200x100+0+0", background = "grey";
    bool iconic = false, map = true, use_stdin = false, has_icon_name = false;
    Window transient_for = 0;
    // Starts with no flags set. A window manager looks only at the fields whose flag is set, so
    // each size option below sets its flag along with its values.
    XSizeHints hints{};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as this option's value and leaves i on it, so the loop does
        // not read the value as an option. A missing value ends the program with status 2.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "xtestapp: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        int w = 0, h = 0;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--name") {
            name = value();
        } else if (a == "--icon-name") {
            icon_name = value();
            has_icon_name = true;
        } else if (a == "--class") {
            const std::string v = value();
            const size_t comma = v.find(',');
            // "foo,Bar" gives the name foo and the class Bar. Without a comma, "foo" serves as
            // both, since substr with npos takes the whole string.
            res_name = v.substr(0, comma);
            res_class = comma == std::string::npos ? v : v.substr(comma + 1);
        } else if (a == "--geometry") {
            geometry = value();
        } else if (a == "--background") {
            background = value();
        } else if (a == "--iconic") {
            iconic = true;
        } else if (a == "--transient-for") {
            // Base 0 accepts hexadecimal with 0x as well as decimal, so an id can be passed just
            // as another xtestapp printed it.
            transient_for = std::strtoul(value(), nullptr, 0);
        } else if (a == "--min-size" && parse_size(value(), &w, &h)) {
            hints.flags |= PMinSize, hints.min_width = w, hints.min_height = h;
        } else if (a == "--max-size" && parse_size(value(), &w, &h)) {
            hints.flags |= PMaxSize, hints.max_width = w, hints.max_height = h;
        } else if (a == "--resize-inc" && parse_size(value(), &w, &h)) {
            hints.flags |= PResizeInc, hints.width_inc = w, hints.height_inc = h;
        } else if (a == "--base-size" && parse_size(value(), &w, &h)) {
            hints.flags |= PBaseSize, hints.base_width = w, hints.base_height = h;
        } else if (a == "--no-map") {
            map = false;
        } else if (a == "--stdin") {
            use_stdin = true;
        } else {
            std::fprintf(stderr, "xtestapp: bad option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "xtestapp: can't open display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    int x = 0, y = 0;
    unsigned int width = 200, height = 100;
    // XParseGeometry changes only the values the text contains and reports them in g. "300x50"
    // leaves x and y at 0 with no position bits, and "+5+6" keeps the size 200x100.
    const int g = XParseGeometry(geometry.c_str(), &x, &y, &width, &height);
    XColor colour, exact;
    // White stays the background when the colour name cannot be allocated.
    unsigned long bg = WhitePixel(d, screen);
    if (XAllocNamedColor(d, DefaultColormap(d, screen), background.c_str(), &colour, &exact))
        bg = colour.pixel;
    const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, width, height, 0,
                                         BlackPixel(d, screen), bg);
    XStoreName(d, w, name.c_str());
    if (has_icon_name) XSetIconName(d, w, icon_name.c_str());
    // XClassHint wants writable char pointers, so it borrows the buffers of the two strings, which
    // have to stay alive and unchanged until XSetClassHint returns.
    XClassHint class_hint{res_name.data(), res_class.data()};
    XSetClassHint(d, w, &class_hint);
    XWMHints wm_hints{};
    wm_hints.flags = StateHint | InputHint;
    wm_hints.input = True;
    // This is only a request, which takes effect when a window manager reads it as the window is
    // first mapped.
    wm_hints.initial_state = iconic ? IconicState : NormalState;
    XSetWMHints(d, w, &wm_hints);
    // Marks the position as chosen by the user when the geometry names one. The default geometry
    // ends in +0+0, so it counts as a chosen position too.
    if (g & (XValue | YValue)) hints.flags |= USPosition, hints.x = x, hints.y = y;
    XSetWMNormalHints(d, w, &hints);
    if (transient_for) XSetTransientForHint(d, w, transient_for);
    Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
    const Atom wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    // Announces that the window handles WM_DELETE_WINDOW, so a window manager can ask it to close
    // by a message instead of cutting its connection.
    XSetWMProtocols(d, w, &wm_delete, 1);
    // Selected before mapping, so that the first configure and map events are not missed.
    XSelectInput(d, w, StructureNotifyMask | FocusChangeMask | ButtonPressMask | ExposureMask);
    if (map) XMapWindow(d, w);
    XFlush(d);
    say("window 0x%lx", w);

    std::string input;
    for (;;) {
        // The queue has to be emptied before poll: events Xlib has already read from the socket
        // would not make it readable again. XPending also sends any buffered requests.
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            switch (ev.type) {
            case ConfigureNotify:
                say("configure %d %d %d %d", ev.xconfigure.x, ev.xconfigure.y,
                    ev.xconfigure.width, ev.xconfigure.height);
                break;
            case MapNotify: say("map"); break;
            case UnmapNotify: say("unmap"); break;
            case ReparentNotify: say("reparent 0x%lx", ev.xreparent.parent); break;
            case FocusIn: say("focus-in"); break;
            case ButtonPress:
                say("button %u %d %d", ev.xbutton.button, ev.xbutton.x, ev.xbutton.y);
                break;
            case ClientMessage:
                if (ev.xclient.message_type == wm_protocols &&
                    static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete) {
                    say("delete");
                    XCloseDisplay(d);
                    return 0;
                }
                break;
            default: break;
            }
        }
        // Standard input is the second entry, and poll looks at it only when n is 2.
        pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
        const nfds_t n = use_stdin ? 2 : 1;
        if (poll(fds, n, -1) < 0 && errno != EINTR) return 1;
        if (fds[0].revents & (POLLERR | POLLHUP)) return 1;
        // Any result bit counts, including a hangup without data, so that read then reports the
        // end of input and the loop is left with status 0.
        if (use_stdin && fds[1].revents) {
            char buffer[1024];
            const ssize_t got = read(0, buffer, sizeof buffer);
            if (got <= 0) break;
            // A read may stop in the middle of a line, so the unfinished tail stays in input for
            // the next one. "name Fo" followed by "o\nmap\n" yields "name Foo" and then "map".
            input.append(buffer, static_cast<size_t>(got));
            for (size_t nl; (nl = input.find('\n')) != std::string::npos;) {
                const std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                // Only the first space splits the line, so a name may contain spaces of its own.
                const size_t sp = line.find(' ');
                const std::string verb = line.substr(0, sp);
                const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
                int a = 0, b = 0;
                if (verb == "name") {
                    XStoreName(d, w, arg.c_str());
                } else if (verb == "icon-name") {
                    XSetIconName(d, w, arg.c_str());
                } else if (verb == "move" && std::sscanf(arg.c_str(), "%d %d", &a, &b) == 2) {
                    XMoveWindow(d, w, a, b);
                } else if (verb == "resize" && std::sscanf(arg.c_str(), "%d %d", &a, &b) == 2) {
                    XResizeWindow(d, w, static_cast<unsigned>(a), static_cast<unsigned>(b));
                } else if (verb == "map") {
                    XMapWindow(d, w);
                } else if (verb == "withdraw") {
                    XWithdrawWindow(d, w, screen);
                } else if (verb == "iconify") {
                    XIconifyWindow(d, w, screen);
                } else if (verb == "raise") {
                    XRaiseWindow(d, w);
                } else if (verb == "focus") {
                    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
                } else if (verb == "quit") {
                    XCloseDisplay(d);
                    return 0;
                } else {
                    say("error %s", line.c_str());
                    // Skips the "ok" below, so that a refused line gets one reply and not two.
                    continue;
                }
                // Sends the request before saying "ok". The reply means that it was sent, not that
                // it has taken effect; what comes of it shows up later as event lines.
                XFlush(d);
                say("ok %s", verb.c_str());
            }
        }
    }
    XCloseDisplay(d);
    return 0;
}
