// capplethost: a one-page control panel for trying and testing capplets (see usage()).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "applet/channel.h"
#include "capplet/buttons.h"

namespace {

struct Host {
    GtkWidget* window = nullptr;
    GtkWidget* socket = nullptr;
    CappletButtons* buttons = nullptr;
    PanelChannel* channel = nullptr;
    GPid pid = 0;
    bool embedded = false;
    bool closing = false;
    std::string stdin_buffer;
};

Host host;

// The page's windows belong to another client and may vanish at any moment.
int x_error(Display* dpy, XErrorEvent* e) {
    char text[128];
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    fprintf(stderr, "capplethost: X error ignored: %s (request %d.%d)\n", text, e->request_code,
            e->minor_code);
    return 0;
}

void usage(FILE* out) {
    fputs("Usage: capplethost PROGRAM [ARGUMENT...]\n"
          "A stand-in for the desktop's control panel: starts PROGRAM as a control-panel applet,\n"
          "embeds its settings page above the buttons Try, Revert, OK, Cancel and Help and sends\n"
          "it their signals. Try and Revert become available when the page reports a change; OK\n"
          "and Cancel close the page. Requests on standard input, one per line:\n"
          "  try   revert   ok   cancel   help   hide   show   buttons   geometry   quit\n"
          "Events and answers on standard output: embedded, state-changed 0|1, sent NAME,\n"
          "done NAME, buttons try=0|1 revert=0|1 ok=0|1 cancel=0|1 help=0|1, geometry X Y W H,\n"
          "removed, exited STATUS, error TEXT.\n",
          out);
}

void say(const std::string& line) {
    fputs((line + "\n").c_str(), stdout);
    fflush(stdout);
}

void to_capplet(const std::string& line) {
    if (!host.channel || !host.channel->send(line)) say("error no capplet");
}

void pressed(CappletButton b) {
    const char* name = CappletButtons::name(b);
    to_capplet(panel_channel_join({"signal", name}));
    say(std::string("sent ") + name);
    if (b == CappletButton::Ok || b == CappletButton::Cancel) host.closing = true;
}

void from_capplet(const std::string& line) {
    auto w = panel_channel_split(line);
    if (w[0] == "state" && w.size() == 2) {
        host.buttons->state_changed(w[1] == "1");
        say("state-changed " + w[1]);
    } else if (w[0] == "done" && w.size() == 2) {
        say("done " + w[1]);
        // The page has done its part of OK or Cancel; now it goes.
        if (host.closing && (w[1] == "ok" || w[1] == "cancel")) to_capplet("close");
    } else if (w[0] == "unknown" && w.size() == 2) {
        say("error the capplet does not know " + w[1]);
    }
}

void command(const std::string& line) {
    CappletButton b;
    if (CappletButtons::from_name(line, b)) {
        if (!host.embedded) return say("error no page yet");
        if (!host.buttons->press(b)) say("error " + line + " is not available");
    } else if (line == "hide" || line == "show") {
        if (line == "hide")
            gtk_widget_hide(host.socket);
        else
            gtk_widget_show(host.socket);
        to_capplet(panel_channel_join({"signal", line == "hide" ? "page_hidden" : "page_shown"}));
        say("sent " + std::string(line == "hide" ? "page_hidden" : "page_shown"));
    } else if (line == "buttons") {
        say("buttons " + host.buttons->describe());
    } else if (line == "geometry") {
        GtkWidget* s = host.socket;
        if (!GTK_WIDGET_REALIZED(s)) return say("error not shown");
        gint x, y;
        gdk_window_get_origin(s->window, &x, &y);
        GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(s));
        say("geometry " + std::to_string(x + s->allocation.x) + " " +
            std::to_string(y + s->allocation.y) + " " + std::to_string(s->allocation.width) + " " +
            std::to_string(s->allocation.height) + " plug " +
            std::to_string(plug ? GDK_WINDOW_XID(plug) : 0));
    } else if (line == "quit") {
        gtk_main_quit();
    } else if (!line.empty()) {
        say("error unknown request " + line);
    }
}

gboolean stdin_readable(GIOChannel*, GIOCondition, gpointer) {
    char buf[4096];
    ssize_t n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return TRUE;
    if (n <= 0) return FALSE; // no more requests; the user may go on with the buttons
    host.stdin_buffer.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = host.stdin_buffer.find('\n')) != std::string::npos) {
        std::string line = host.stdin_buffer.substr(0, nl);
        host.stdin_buffer.erase(0, nl + 1);
        command(line);
    }
    return TRUE;
}

void plug_added(GtkSocket*, gpointer) {
    if (host.embedded) return;
    host.embedded = true;
    say("embedded");
}

gboolean plug_removed(GtkSocket*, gpointer) {
    host.embedded = false;
    say("removed");
    return TRUE; // the socket stays for nothing else; the host ends with its capplet
}

gboolean window_delete(GtkWidget*, GdkEvent*, gpointer) {
    // Closing the panel is a cancel; without a page there is nothing to cancel.
    if (!host.embedded || !host.buttons->press(CappletButton::Cancel)) gtk_main_quit();
    return TRUE;
}

void child_ended(GPid pid, gint status, gpointer) {
    g_spawn_close_pid(pid);
    host.pid = 0;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    say("exited " + std::to_string(code));
    gtk_main_quit();
}

bool start_capplet(char** argv) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    std::string sock = std::to_string(gtk_socket_get_id(GTK_SOCKET(host.socket)));
    pid_t pid = fork();
    if (pid < 0) {
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(sv[1], 3) < 0) _exit(127);
        // The requests on standard input are the host's, not the page's.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        setenv("CAPPLETHOST_FD", "3", 1);
        setenv("CAPPLETHOST_SOCKET", sock.c_str(), 1);
        execvp(argv[0], argv);
        fprintf(stderr, "capplethost: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(sv[1]);
    host.pid = pid;
    host.channel = new PanelChannel(sv[0], from_capplet, [] { host.channel = nullptr; });
    g_child_watch_add(pid, child_ended, nullptr);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fputs("capplethost: cannot open the display\n", stderr);
        return 1;
    }
    int i = 1;
    if (i < argc && strcmp(argv[i], "--") == 0)
        ++i;
    else if (i < argc && argv[i][0] == '-')
        i = argc; // no options of its own
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    XSetErrorHandler(x_error);

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gchar* base = g_path_get_basename(argv[i]);
    std::string title = std::string("capplethost - ") + base;
    g_free(base);
    gtk_window_set_title(GTK_WINDOW(host.window), title.c_str());
    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    host.socket = gtk_socket_new();
    gtk_box_pack_start(GTK_BOX(box), host.socket, TRUE, TRUE, 0);
    host.buttons = new CappletButtons(pressed);
    gtk_box_pack_end(GTK_BOX(box), host.buttons->widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(host.window), box);
    g_signal_connect(host.socket, "plug-added", G_CALLBACK(plug_added), nullptr);
    g_signal_connect(host.socket, "plug-removed", G_CALLBACK(plug_removed), nullptr);
    g_signal_connect(host.window, "delete-event", G_CALLBACK(window_delete), nullptr);
    gtk_widget_show_all(host.window);

    if (!start_capplet(argv + i)) {
        fprintf(stderr, "capplethost: cannot start %s: %s\n", argv[i], strerror(errno));
        return 1;
    }
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), stdin_readable, nullptr);
    g_io_channel_unref(in);
    gtk_main();
    if (host.pid > 0) kill(host.pid, SIGTERM);
    delete host.buttons;
    return 0;
}
