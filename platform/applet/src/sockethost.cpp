/*
 * Starts a program whose window is to be embedded in a GtkSocket, and carries the text traffic
 * around it. The child gets one end of a socket pair as descriptor 3 and the socket's window id in
 * its environment; the parent keeps the other end in a PanelChannel. A pipe reports a failed exec,
 * so the start call returns only once the outcome is known. After that the GLib main loop drives
 * everything: channel lines, requests on standard input and the child's end arrive as callbacks.
 * The caller's SocketChild is updated by those callbacks and must outlive them.
 */
#include "applet/sockethost.h"

#include <gdk/gdkx.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* error_program = "host";

// Xlib ignores the return value; coming back from the handler is what lets the program go on.
int ignore_x_error(Display* dpy, XErrorEvent* e) {
    char text[128];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    fprintf(stderr, "%s: X error ignored: %s (request %d.%d)\n", error_program, text,
            e->request_code, e->minor_code);
    return 0;
}

struct RequestReader {
    std::function<void(const std::string&)> on_line;
    std::function<void()> on_end;
    std::string buffer;
};

gboolean requests_readable(GIOChannel*, GIOCondition, gpointer p) {
    auto* reader = static_cast<RequestReader*>(p);
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return TRUE;
    if (n <= 0) {
        // End of input and a read error are treated alike. Returning FALSE removes the source,
        // which frees the reader.
        reader->on_end();
        return FALSE;
    }
    reader->buffer.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = reader->buffer.find('\n')) != std::string::npos) {
        std::string line = reader->buffer.substr(0, nl);
        reader->buffer.erase(0, nl + 1);
        reader->on_line(line);
    }
    return TRUE;
}

struct ChildWatch {
    SocketChild* child;
    std::function<void(int)> on_ended;
};

void child_ended(GPid pid, gint status, gpointer p) {
    auto* watch = static_cast<ChildWatch*>(p);
    g_spawn_close_pid(pid);
    watch->child->pid = 0;
    // Taken out so that the watch is freed before the callback runs. The pid is already 0 by then,
    // so the callback sees the child as gone.
    auto on_ended = std::move(watch->on_ended);
    delete watch;
    on_ended(status);
}

} // namespace

void socket_host_ignore_x_errors(const char* program) {
    error_program = program;
    XSetErrorHandler(ignore_x_error);
}

void socket_host_say(const std::string& line) {
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

void socket_host_read_requests(std::function<void(const std::string&)> on_line,
                               std::function<void()> on_end) {
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch_full(
        in, G_PRIORITY_DEFAULT, GIOCondition(G_IO_IN | G_IO_HUP), requests_readable,
        new RequestReader{std::move(on_line), std::move(on_end), {}},
        [](gpointer p) { delete static_cast<RequestReader*>(p); });
    g_io_channel_unref(in);
}

std::string socket_host_geometry(GtkWidget* s) {
    if (!GTK_WIDGET_REALIZED(s)) return "error not shown";
    // The socket has a window of its own: its origin is where the child's window sits.
    gint x, y;
    gdk_window_get_origin(s->window, &x, &y);
    GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(s));
    return "geometry " + std::to_string(x) + " " + std::to_string(y) + " " +
           std::to_string(s->allocation.width) + " " + std::to_string(s->allocation.height) +
           " plug " + std::to_string(plug ? GDK_WINDOW_XID(plug) : 0);
}

std::string socket_host_exit_line(int status) {
    // A signal is shown as a negative number: a child ended by SIGTERM gives "exited -15".
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return "exited " + std::to_string(code);
}

bool socket_host_start_child(char** argv, GtkSocket* socket, const SocketChildSetup& setup,
                             SocketChild& child, PanelChannel::LineHandler on_line,
                             std::function<void(int status)> on_ended) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    // The child tells through this pipe why it could not run; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int saved = errno;
        close(sv[0]);
        close(sv[1]);
        errno = saved;
        return false;
    }
    // Fetched before the fork because it may talk to the X server, whose connection the child must
    // not use.
    std::string sock = std::to_string(gtk_socket_get_id(socket));
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        for (int fd : {sv[0], sv[1], report[0], report[1]})
            close(fd);
        errno = saved;
        return false;
    }
    if (pid == 0) {
        // A signal mask survives exec, so one blocked in the host would stay blocked in the
        // applet.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2 onto itself would keep close-on-exec.
        if (sv[1] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(sv[1], 3) < 0) _exit(127);
        if (setup.null_stdin) {
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, 0);
        }
        setenv((setup.env_prefix + "_FD").c_str(), "3", 1);
        setenv((setup.env_prefix + "_SOCKET").c_str(), sock.c_str(), 1);
        for (const auto& [name, value] : setup.env)
            setenv(name.c_str(), value.c_str(), 1);
        execvp(argv[0], argv);
        int e = errno;
        ssize_t w = write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(sv[1]);
    // The parent's copy of the write end must be closed before the read, or the read would never
    // see the end of the pipe after a successful exec.
    close(report[1]);
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A full int is the child's errno from exec; a successful exec gives 0 bytes.
    if (n == static_cast<ssize_t>(sizeof e)) {
        close(sv[0]);
        // No child watch exists yet, so the failed child is reaped here.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = e;
        return false;
    }
    child.pid = pid;
    SocketChild* c = &child;
    // The channel deletes itself when the peer closes, so the handler just clears the pointer.
    child.channel = new PanelChannel(sv[0], std::move(on_line), [c] { c->channel = nullptr; });
    g_child_watch_add(pid, child_ended, new ChildWatch{c, std::move(on_ended)});
    return true;
}
