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
#include "applet/sockethost.h"
#include "capplet/buttons.h"

namespace {

// Embeds another program's settings page in a GtkSocket and drives it from a button row and from
// request lines on standard input. A click or a request that names a button goes through
// CappletButtons::press() to pressed(), which sends the signal to the capplet. Its answers return
// through from_capplet(), which updates the buttons and, after OK or Cancel, asks the page to
// close. The callbacks share the one global host, whose exit_status becomes the result of main().
struct Host {
    GtkWidget* window = nullptr;
    GtkWidget* socket = nullptr;
    CappletButtons* buttons = nullptr;
    SocketChild child;
    // True from plug-added to plug-removed; outside that time, requests that name a button are
    // refused.
    bool embedded = false;
    // Set by OK or Cancel and not cleared again, since the page does not come back.
    bool closing = false;
    int exit_status = 0;
};

Host host;

void usage(FILE* out) {
    fputs("Usage: capplethost PROGRAM [ARGUMENT...]\n"
          "A stand-in for the desktop's control panel: starts PROGRAM as a control-panel applet,\n"
          "embeds its settings page above the buttons Try, Revert, OK, Cancel and Help and sends\n"
          "it their signals. Try and Revert become available when the page reports a change; OK\n"
          "and Cancel close the page. Requests on standard input, one per line:\n"
          "  try   revert   ok   cancel   help   hide   show   buttons   geometry   quit\n"
          "Events and answers on standard output: embedded, state-changed 0|1, sent NAME,\n"
          "done NAME, buttons try=0|1 revert=0|1 ok=0|1 cancel=0|1 help=0|1, geometry X Y W H,\n"
          "removed, exited STATUS, error TEXT.\n"
          "It ends when its standard input or its capplet ends, and fails when the capplet does.\n",
          out);
}

void say(const std::string& line) { socket_host_say(line); }

void to_capplet(const std::string& line) {
    if (!host.child.channel || !host.child.channel->send(line)) say("error no capplet");
}

// Runs for accepted presses only. For OK the exchange is: "signal ok" goes out, the capplet
// answers "done ok", and from_capplet() replies with "close".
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
    // from_name() fills b only when it returns true, so b is read in this branch alone.
    if (CappletButtons::from_name(line, b)) {
        if (!host.embedded) return say("error no page yet");
        if (!host.buttons->press(b)) say("error " + line + " is not available");
    } else if (line == "hide" || line == "show") {
        if (line == "hide")
            gtk_widget_hide(host.socket);
        else
            gtk_widget_show(host.socket);
        // Hiding the socket alone would tell the page nothing, so the matching signal goes with
        // it.
        to_capplet(panel_channel_join({"signal", line == "hide" ? "page_hidden" : "page_shown"}));
        say("sent " + std::string(line == "hide" ? "page_hidden" : "page_shown"));
    } else if (line == "buttons") {
        say("buttons " + host.buttons->describe());
    } else if (line == "geometry") {
        say(socket_host_geometry(host.socket));
    } else if (line == "quit") {
        gtk_main_quit();
    } else if (!line.empty()) {
        say("error unknown request " + line);
    }
}

void plug_added(GtkSocket*, gpointer) {
    if (host.embedded) return;
    host.embedded = true;
    say("embedded");
}

gboolean plug_removed(GtkSocket*, gpointer) {
    host.embedded = false;
    say("removed");
    // TRUE keeps GTK from destroying the socket, so later hide, show and geometry requests still
    // have a widget to work on.
    return TRUE; // the socket stays for nothing else; the host ends with its capplet
}

gboolean window_delete(GtkWidget*, GdkEvent*, gpointer) {
    // Closing the panel is a cancel; without a page there is nothing to cancel.
    if (!host.embedded || !host.buttons->press(CappletButton::Cancel)) gtk_main_quit();
    return TRUE;
}

bool start_capplet(char** argv) {
    SocketChildSetup setup;
    // gnome_capplet_init() reads CAPPLETHOST_FD and CAPPLETHOST_SOCKET, so this word must stay in
    // step with those names.
    setup.env_prefix = "CAPPLETHOST";
    setup.null_stdin = true; // the requests on standard input are the host's, not the page's
    return socket_host_start_child(argv, GTK_SOCKET(host.socket), setup, host.child, from_capplet,
                                   [](int status) {
                                       // status is a wait status. An exit code of 3 and a death by
                                       // signal both make the host return 1.
                                       say(socket_host_exit_line(status));
                                       // The host fails with its capplet.
                                       if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                                           host.exit_status = 1;
                                       gtk_main_quit();
                                   });
}

} // namespace

int main(int argc, char** argv) {
    // Answered before GTK starts, so the help text needs no display.
    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fputs("capplethost: cannot open the display\n", stderr);
        return 1;
    }
    // "--" lets a program name begin with a dash. Any other leading dash moves i to the end, which
    // leads to the usage text and status 2.
    int i = 1;
    if (i < argc && strcmp(argv[i], "--") == 0)
        ++i;
    else if (i < argc && argv[i][0] == '-')
        i = argc; // no options of its own
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    // A pipe would otherwise be fully buffered, and a program waiting for an answer would not see
    // it in time.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    socket_host_ignore_x_errors("capplethost");

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gchar* base = g_path_get_basename(argv[i]);
    // For /some/dir/echo_capplet the title is "capplethost - echo_capplet".
    std::string title = std::string("capplethost - ") + base;
    g_free(base);
    gtk_window_set_title(GTK_WINDOW(host.window), title.c_str());
    GtkWidget* box = gtk_vbox_new(FALSE, 0);
    host.socket = gtk_socket_new();
    gtk_box_pack_start(GTK_BOX(box), host.socket, TRUE, TRUE, 0);
    // Needed before the capplet starts, because from_capplet() uses the buttons without a null
    // test.
    host.buttons = new CappletButtons(pressed);
    gtk_box_pack_end(GTK_BOX(box), host.buttons->widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(host.window), box);
    g_signal_connect(host.socket, "plug-added", G_CALLBACK(plug_added), nullptr);
    g_signal_connect(host.socket, "plug-removed", G_CALLBACK(plug_removed), nullptr);
    g_signal_connect(host.window, "delete-event", G_CALLBACK(window_delete), nullptr);
    // Shown before the capplet starts, so that the socket has a window to plug into.
    gtk_widget_show_all(host.window);

    if (!start_capplet(argv + i)) {
        fprintf(stderr, "capplethost: cannot start %s: %s\n", argv[i], strerror(errno));
        return 1;
    }
    socket_host_read_requests(command, [] { gtk_main_quit(); });
    gtk_main();
    // After "quit" or the end of input the capplet may still be running. The test matters because
    // kill() with 0 would signal the host's own process group.
    if (host.child.pid > 0) kill(host.child.pid, SIGTERM);
    delete host.buttons;
    return host.exit_status;
}
