// nocturne-command: tells the running stand-in daemon to activate, deactivate or exit, and waits
// until it has.
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "nocturne_common.h"

namespace {

// Prefix of this program's error messages and the program name in its log lines, where the
// daemon's own entries may stand beside them.
constexpr const char* kName = "nocturne-command";

const char kHelp[] =
    "usage: nocturne-command [-display D] -exit | -activate | -deactivate | -version\n"
    "\n"
    "Controls the collection's stand-in screen-saver daemon (nocturne): -exit ends it,\n"
    "-activate blanks the screen and starts a program now, -deactivate stops it again,\n"
    "-version prints the daemon's version. The status is non-zero when no daemon runs or it\n"
    "does not answer. Command lines are logged to $NOCTURNE_LOG (default ~/.nocturne.log).\n";

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

// The window's map state, or -1 once it is gone.
int window_state(Display* dpy, Window w) {
    // Xlib's default error handler ends the process on BadWindow, which is what this query meets
    // once the daemon has destroyed its window. The handler is process-wide, so the old one goes
    // back before returning.
    XErrorHandler old = XSetErrorHandler(ignore_errors);
    XWindowAttributes a{};
    int state = XGetWindowAttributes(dpy, w, &a) ? a.map_state : -1;
    // Any error still on its way must arrive while the ignoring handler is in place.
    XSync(dpy, False);
    XSetErrorHandler(old);
    return state;
}

} // namespace

int main(int argc, char** argv) {
    nocturne::log_line(kName, "argv " + nocturne::quote_words(argc, argv));
    std::string display_name, command;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-help" || a == "--help" || a == "-h") {
            fputs(kHelp, stdout);
            return 0;
        } else if (a == "-display" && i + 1 < argc) {
            // A trailing -display without a value fails the bounds test above and ends in the
            // error branch, as does a second command: "-exit -exit" gives usage and status 1.
            display_name = argv[++i];
        } else if ((a == "-exit" || a == "-activate" || a == "-deactivate" || a == "-version") &&
                   command.empty()) {
            command = a;
        } else {
            fprintf(stderr, "%s: unknown or repeated option %s\n%s", kName,
                    nocturne::quote(a).c_str(), kHelp);
            return 1;
        }
    }
    if (command.empty()) {
        fprintf(stderr, "%s: no command given\n%s", kName, kHelp);
        return 1;
    }
    // A null name makes Xlib fall back to $DISPLAY.
    Display* dpy = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!dpy) {
        fprintf(stderr, "%s: can't open display %s\n", kName,
                display_name.empty() ? (getenv("DISPLAY") ? getenv("DISPLAY") : "")
                                     : display_name.c_str());
        return 1;
    }
    std::optional<Window> daemon = nocturne::find_daemon_window(dpy);
    if (!daemon) {
        fprintf(stderr, "%s: no screen saver is running on display %s\n", kName,
                DisplayString(dpy));
        nocturne::log_line(kName, "no daemon running");
        XCloseDisplay(dpy);
        return 1;
    }
    // Reached with a daemon window found, so -version too ends with status 1 on a display that has
    // none.
    if (command == "-version") {
        printf("nocturne %s\n", nocturne::kVersion);
        XCloseDisplay(dpy);
        return 0;
    }
    const char* word = command == "-exit"       ? "EXIT"
                       : command == "-activate" ? "ACTIVATE"
                                                : "DEACTIVATE";
    XClientMessageEvent ev{};
    ev.type = ClientMessage;
    ev.window = *daemon;
    ev.message_type = XInternAtom(dpy, nocturne::kMessageAtom, False);
    ev.format = 32;
    ev.data.l[0] = static_cast<long>(XInternAtom(dpy, word, False));
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(dpy, *daemon, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
    XSync(dpy, False);
    char id[32];
    snprintf(id, sizeof id, "0x%lx", *daemon);
    nocturne::log_line(kName, std::string("sent ") + word + " to window " + id);

    // Success is read from the window, as the protocol has no answer message: gone for -exit,
    // viewable for -activate, anything but viewable for -deactivate, a vanished window included.
    // If the wanted state already holds, the first check succeeds.
    auto done = [&] {
        int state = window_state(dpy, *daemon);
        if (command == "-exit") return state == -1;
        if (command == "-activate") return state == IsViewable;
        return state != IsViewable;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ok = false;
    // The state is tested before the clock, so it is looked at once more after the last sleep. The
    // steady clock keeps the ten seconds unaffected by changes of the system time.
    while (!(ok = done()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(dpy);
    if (!ok) {
        fprintf(stderr, "%s: the screen saver (window %s) did not answer %s\n", kName, id,
                command.c_str());
        return 1;
    }
    return 0;
}
