// panelhost: a one-applet panel for trying and testing applets (see usage()).
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "applet/channel.h"
#include "applet/sockethost.h"

namespace {

// The position is the number sent to the applet: "left" is sent as 2.
const char* const orient_names[] = {"up", "down", "left", "right"};

// The name is the key: it replaces or removes an entry and is what goes back to the applet when
// the entry is chosen.
struct Item {
    std::string name, label, icon;
};

// Shared by the GTK callbacks, the channel handler and the request handler, which all run on the
// one main loop and so need no locking.
struct Host {
    GtkWidget* window = nullptr;
    GtkWidget* socket = nullptr;
    GtkWidget* menu = nullptr;
    SocketChild child;
    int orient = 0;
    int size = 48;
    std::string cfgpath = "/panelhost.d/Applet_1/";
    // One of three forms: "none", "pixmap " followed by a file, or a bare colour such as "#ff8000"
    // without the word "color".
    std::string back = "none";
    std::vector<Item> items;
    bool embedded = false;
    // Stays true after the applet's window has gone, so an applet that ran and left can be told
    // from one that never got in.
    bool ever_embedded = false;
    int exit_status = 0;
};

Host host;

void usage(FILE* out) {
    fputs("Usage: panelhost [--size N] [--orient up|down|left|right] [--config-path PATH]\n"
          "                 [--background #RRGGBB] PROGRAM [ARGUMENT...]\n"
          "A stand-in for the desktop panel: starts PROGRAM as an applet, embeds its window and\n"
          "sends it the panel's orientation, size, background and save requests. Right-clicking\n"
          "the applet shows its menu. Requests on standard input, one per line:\n"
          "  orient up|down|left|right   size N   back none|color #RRGGBB|pixmap FILE\n"
          "  save   menu NAME   items   geometry   remove   quit\n"
          "It ends when its standard input ends, and with status 1 when the applet ends before\n"
          "it is embedded.\n"
          "Events and answers on standard output: embedded, item, saved, invoked, menu shown,\n"
          "removed, exited STATUS, error TEXT.\n",
          out);
}

void say(const std::string& line) { socket_host_say(line); }

// The channel pointer is null before the start and again once the applet's end has closed. That
// case and a failed send give the same error line; callers are not told.
void to_applet(const std::string& line) {
    if (!host.child.channel || !host.child.channel->send(line)) say("error no applet");
}

// Turns the stored background into a channel message, so a request and the first embedding share
// the same encoding.
void send_back() {
    if (host.back == "none") {
        to_applet("back\tnone");
    } else if (host.back.rfind("pixmap ", 0) == 0) {
        // Drops the seven characters of "pixmap " and sends the rest as one field, spaces
        // included.
        to_applet(panel_channel_join({"back", "pixmap", host.back.substr(7)}));
    } else {
        GdkColor c;
        if (!gdk_color_parse(host.back.c_str(), &c)) return;
        gtk_widget_modify_bg(host.window, GTK_STATE_NORMAL, &c);
        // GdkColor channels have 16 bits, so #ff8000 goes out as 65535, 32896 and 0: the byte 0x80
        // is widened to 0x8080.
        to_applet(panel_channel_join({"back", "color", std::to_string(c.red),
                                      std::to_string(c.green), std::to_string(c.blue)}));
    }
}

void save() {
    to_applet(panel_channel_join({"save", host.cfgpath, "/panel/"}));
}

// Serves both kinds of menu entry. The "Remove from panel" entry carries no item-name, and that
// absence is what selects the remove message.
void item_chosen(GtkMenuItem* mi, gpointer) {
    const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "item-name"));
    if (!name)
        to_applet("remove");
    else
        to_applet(panel_channel_join({"invoke", name}));
}

// The menu is built afresh from the current items each time, after destroying the one before, so
// items added or dropped since then need no separate update.
void show_menu() {
    if (host.menu) gtk_widget_destroy(host.menu);
    host.menu = gtk_menu_new();
    for (const auto& it : host.items) {
        GtkWidget* mi = gtk_menu_item_new_with_label(it.label.c_str());
        // The entry owns a copy of the name, freed along with it, so host.items may change while
        // the menu is open without leaving a dangling pointer.
        g_object_set_data_full(G_OBJECT(mi), "item-name", g_strdup(it.name.c_str()), g_free);
        g_signal_connect(mi, "activate", G_CALLBACK(item_chosen), nullptr);
        gtk_menu_shell_append(GTK_MENU_SHELL(host.menu), mi);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(host.menu), gtk_separator_menu_item_new());
    GtkWidget* remove = gtk_menu_item_new_with_label("Remove from panel");
    g_signal_connect(remove, "activate", G_CALLBACK(item_chosen), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(host.menu), remove);
    gtk_widget_show_all(host.menu);
    // The request comes over the channel and brings no GDK event, so the button number is given
    // outright and the time is GDK_CURRENT_TIME.
    gtk_menu_popup(GTK_MENU(host.menu), nullptr, nullptr, nullptr, nullptr, 3, GDK_CURRENT_TIME);
    // Counts the applet's items only; the separator and the remove entry are left out.
    say("menu shown " + std::to_string(host.items.size()));
}

// Handles what the applet sends. Registrations update host.items, answers are passed on to
// standard output, and "menu" and "sync" make the panel act. A line with an unexpected word or too
// few fields is ignored.
void from_applet(const std::string& line) {
    auto w = panel_channel_split(line);
    if (w[0] == "item" && w.size() >= 3) {
        // The fourth field is optional: "item\tone\tFirst item" gives an empty icon.
        Item item{w[1], w[2], w.size() > 3 ? w[3] : ""};
        bool replaced = false;
        for (auto& it : host.items)
            if (it.name == item.name) {
                // A known name is overwritten in place, so it keeps its position in the menu and
                // no name is listed twice.
                it = item;
                replaced = true;
            }
        if (!replaced) host.items.push_back(item);
        say(panel_channel_join({"item", item.name, item.label}));
    } else if (w[0] == "unitem" && w.size() == 2) {
        // After an erase the next item moves into slot i, so i steps back to visit that slot
        // again. At i = 0 the unsigned index wraps round and the loop's ++i brings it back to 0.
        for (size_t i = 0; i < host.items.size(); ++i)
            if (host.items[i].name == w[1])
                host.items.erase(host.items.begin() + static_cast<long>(i--));
        say("unitem\t" + w[1]);
    } else if (w[0] == "saved") {
        say("saved");
    } else if (w[0] == "invoked" && w.size() == 2) {
        say("invoked\t" + w[1]);
    } else if (w[0] == "unknown" && w.size() == 2) {
        say("error no item " + w[1]);
    } else if (w[0] == "menu") {
        show_menu();
    } else if (w[0] == "sync") {
        // The applet asks to be saved and gets an ordinary save request in return, the same one
        // the "save" command sends.
        save();
    }
}

// Splits at the first space only, so "back pixmap /a b.png" keeps "pixmap /a b.png" whole as the
// argument. An empty line is ignored without an answer.
void command(const std::string& line) {
    std::string cmd = line.substr(0, line.find(' '));
    std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (cmd == "orient") {
        for (int i = 0; i < 4; ++i)
            if (arg == orient_names[i]) {
                host.orient = i;
                to_applet("orient\t" + std::to_string(i));
                say("ok");
                return;
            }
        say("error orientation is up, down, left or right");
    } else if (cmd == "size") {
        // atoi gives 0 for text that is not a number, so the lower bound rejects that as well as
        // zero and negative sizes.
        int s = atoi(arg.c_str());
        if (s <= 0 || s > 1000) return say("error size is 1 to 1000");
        host.size = s;
        to_applet("size\t" + std::to_string(s));
        say("ok");
    } else if (cmd == "back") {
        GdkColor c;
        // A colour is parsed before it is stored, so a bad one leaves the earlier background in
        // place. A pixmap's file name is taken as it is.
        if (arg == "none" || arg.rfind("pixmap ", 0) == 0 ||
            (arg.rfind("color ", 0) == 0 && gdk_color_parse(arg.substr(6).c_str(), &c))) {
            // "color #ff8000" is stored as "#ff8000", the same form that --background leaves
            // behind.
            host.back = arg.rfind("color ", 0) == 0 ? arg.substr(6) : arg;
            send_back();
            say("ok");
        } else {
            say("error back is none, color #RRGGBB or pixmap FILE");
        }
    } else if (cmd == "save") {
        save();
    } else if (cmd == "menu") {
        // A tab would add a field to the invoke message, and a carriage return would make send()
        // refuse it.
        if (arg.empty() || panel_channel_bad_text(arg)) return say("error menu needs an item name");
        to_applet(panel_channel_join({"invoke", arg}));
    } else if (cmd == "items") {
        for (const auto& it : host.items)
            say(panel_channel_join({"item", it.name, it.label}));
        // Closes the list, so a reader knows it is complete even when there are no items.
        say("end");
    } else if (cmd == "geometry") {
        say(socket_host_geometry(host.socket));
    } else if (cmd == "remove") {
        to_applet("remove");
    } else if (cmd == "quit") {
        gtk_main_quit();
    } else if (!cmd.empty()) {
        say("error unknown request " + cmd);
    }
}

// The first messages wait for the plug. The guard keeps a repeated signal from announcing the
// applet twice, and it is lifted again when the plug is removed.
void plug_added(GtkSocket*, gpointer) {
    if (host.embedded) return;
    host.embedded = true;
    host.ever_embedded = true;
    say("embedded");
    // The applet learns where it sits once it is in the panel.
    to_applet("orient\t" + std::to_string(host.orient));
    to_applet("size\t" + std::to_string(host.size));
    if (host.back != "none") send_back();
}

gboolean plug_removed(GtkSocket*, gpointer) {
    host.embedded = false;
    say("removed");
    // TRUE stops GtkSocket's default action of destroying itself when its plug leaves, so
    // host.socket remains a valid widget for later geometry requests.
    return TRUE; // keep the socket for nothing else; the panel stays up until quit
}

// Size, orientation and configuration path also go into the environment, so the applet can read
// them before any message arrives. Returns false with errno set when the program could not be run.
bool start_applet(char** argv) {
    SocketChildSetup setup;
    setup.env_prefix = "PANELHOST";
    setup.env = {{"PANELHOST_CFGPATH", host.cfgpath},
                 {"PANELHOST_SIZE", std::to_string(host.size)},
                 {"PANELHOST_ORIENT", std::to_string(host.orient)}};
    return socket_host_start_child(argv, GTK_SOCKET(host.socket), setup, host.child, from_applet,
                                   [](int status) {
                                       say(socket_host_exit_line(status));
                                       // An applet that ends before it is in the panel could
                                       // not run: the empty panel goes with it.
                                       if (!host.ever_embedded) {
                                           // Status 1 is for this case alone; an applet that ends
                                           // after it was embedded leaves the panel running and
                                           // the status at 0.
                                           host.exit_status = 1;
                                           gtk_main_quit();
                                       }
                                   });
}

} // namespace

int main(int argc, char** argv) {
    // GTK's options first, without a display, so that --help works where there is none.
    gtk_parse_args(&argc, &argv);
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, or gives null at the end of the line. The
        // option's name is compared first in each condition, so an argument is consumed just for
        // an option that needs one.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--") {
            // Steps over the "--" itself, so the program's name may begin with a dash.
            ++i;
            break;
        } else if (a == "--size" && (v = value()) && atoi(v) > 0 && atoi(v) <= 1000) {
            host.size = atoi(v);
        } else if (a == "--orient" && (v = value())) {
            int o = -1;
            for (int k = 0; k < 4; ++k)
                if (strcmp(v, orient_names[k]) == 0) o = k;
            if (o < 0) {
                usage(stderr);
                return 2;
            }
            host.orient = o;
        } else if (a == "--config-path" && (v = value()) && *v == '/' &&
                   !panel_channel_bad_text(v)) {
            host.cfgpath = v;
        } else if (a == "--background" && (v = value())) {
            GdkColor c;
            if (!gdk_color_parse(v, &c)) {
                fprintf(stderr, "panelhost: bad colour %s\n", v);
                return 2;
            }
            host.back = v;
        } else {
            // Status 2 means a bad command line; failing to open the display or start the program
            // gives 1.
            usage(stderr);
            return 2;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fputs("panelhost: cannot open the display\n", stderr);
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Xlib's default error handler ends the process. The applet's windows belong to another
    // process and can vanish at any moment, so a request on one that has gone must not bring the
    // panel down.
    socket_host_ignore_x_errors("panelhost");

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Named after its applet, so that several panels can be told apart.
    gchar* base = g_path_get_basename(argv[i]);
    std::string title = std::string("panelhost - ") + base;
    g_free(base);
    gtk_window_set_title(GTK_WINDOW(host.window), title.c_str());
    gtk_container_set_border_width(GTK_CONTAINER(host.window), 2);
    GtkWidget* box = gtk_hbox_new(FALSE, 0);
    host.socket = gtk_socket_new();
    gtk_box_pack_start(GTK_BOX(box), host.socket, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(host.window), box);
    g_signal_connect(host.socket, "plug-added", G_CALLBACK(plug_added), nullptr);
    g_signal_connect(host.socket, "plug-removed", G_CALLBACK(plug_removed), nullptr);
    g_signal_connect(host.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (host.back != "none") {
        GdkColor c;
        // The result needs no check: no request has been read yet, so a value other than "none"
        // comes from --background and has parsed once already.
        gdk_color_parse(host.back.c_str(), &c);
        gtk_widget_modify_bg(host.window, GTK_STATE_NORMAL, &c);
    }
    // The socket has to sit in a toplevel window before its id can be taken, which start_applet()
    // does.
    gtk_widget_show_all(host.window);

    if (!start_applet(argv + i)) {
        fprintf(stderr, "panelhost: cannot start %s: %s\n", argv[i], strerror(errno));
        return 1;
    }
    // Requests are read only after the start has succeeded, so the first one finds a channel. The
    // end of standard input leaves the main loop just as "quit" does.
    socket_host_read_requests(command, [] { gtk_main_quit(); });
    gtk_main();
    // The pid is set back to 0 once the child has been reaped, so the signal cannot reach an
    // unrelated process that was given the same number.
    if (host.child.pid > 0) kill(host.child.pid, SIGTERM);
    return host.exit_status;
}
