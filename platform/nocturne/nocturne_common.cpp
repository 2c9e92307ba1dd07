/*
 * Writes the log shared by the daemon and its control program, and finds the daemon's window on a
 * display. Command lines pass through quote_words(), which escapes each word with quote(), so that
 * a logged entry stays on one line and its word boundaries can be read back. log_line() asks
 * log_path() for the file on each call and opens it anew, keeping no state between calls; a log
 * that can't be opened is silently skipped. The window search swaps Xlib's process-wide error
 * handler while it runs.
 */
#include "nocturne_common.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace nocturne {

std::string log_path() {
    // A variable that is set but empty counts as unset, here and for HOME.
    if (const char* path = getenv("NOCTURNE_LOG"); path && *path) return path;
    if (const char* home = getenv("HOME"); home && *home)
        return std::string(home) + "/.nocturne.log";
    return {};
}

void log_line(const char* program, const std::string& text) {
    std::string path = log_path();
    if (path.empty()) return;
    // O_APPEND moves to the end of the file as part of each write, so lines of two processes do
    // not overwrite each other. A newly created log is readable by its owner alone.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line = std::string(program) + "[" + std::to_string(getpid()) + "]: " + text + "\n";
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

std::string quote(const std::string& word) {
    std::string out = "\"";
    // Unsigned, since a plain char may be negative for bytes from 0x80 up and would then pass the
    // test for control characters. Such bytes, UTF-8 among them, are copied as they are, while
    // 0x1b becomes \x1b.
    for (unsigned char c : word) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string quote_words(int argc, char** argv) {
    std::string out;
    for (int i = 0; i < argc; i++) {
        if (i) out += ' ';
        out += quote(argv[i]);
    }
    return out;
}

namespace {
int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}
} // namespace

std::optional<Window> find_daemon_window(Display* display) {
    Atom version = XInternAtom(display, "_NOCTURNE_VERSION", False);
    XErrorHandler old = XSetErrorHandler(ignore_errors); // windows may vanish while we look
    std::optional<Window> found;
    for (int s = 0; s < ScreenCount(display) && !found; s++) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, RootWindow(display, s), &root, &parent, &children, &n)) continue;
        for (unsigned i = 0; i < n && !found; i++) {
            Atom type = None;
            int format = 0;
            unsigned long nitems = 0, after = 0;
            unsigned char* data = nullptr;
            // A missing property also returns Success, with type None, so it is the type check
            // that decides.
            if (XGetWindowProperty(display, children[i], version, 0, 16, False, XA_STRING, &type,
                                   &format, &nitems, &after, &data) == Success &&
                type == XA_STRING)
                found = children[i];
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    // Errors of the last requests must come in before the old handler is back.
    XSync(display, False);
    XSetErrorHandler(old);
    return found;
}

} // namespace nocturne
