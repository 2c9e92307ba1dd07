// The capplet side of capplethost's line channel, over GtkPlug; a window of its own without one.
#include "capplet/capplet.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "applet/channel.h"
#include "capplet/buttons.h"

namespace {

// Runs a settings page as a GtkPlug, either in a host's socket or in a window of its own with a
// socket and a button row. gnome_capplet_init() has to come first: it leaves the channel, the
// socket id and the program's name in the shared Library, and capplet_widget_new() chooses the
// mode by whether there is a channel. Button presses arrive through handle_line() or
// standalone_press(), and both end in emit(). Changes travel the other way through
// capplet_widget_state_changed(). Destroying the last page ends the main loop.
enum { TRY, REVERT, OK, CANCEL, HELP, PAGE_HIDDEN, PAGE_SHOWN, LAST_SIGNAL };
// Indexed by the enum above, so the two orders must agree. The same words name the GObject signals
// and travel on the channel.
const char* const signal_names[LAST_SIGNAL] = {"try",  "revert",      "ok",        "cancel",
                                               "help", "page_hidden", "page_shown"};
guint capplet_signals[LAST_SIGNAL];

struct CappletPrivate {
    GtkWidget* window = nullptr;       // standalone only
    CappletButtons* buttons = nullptr; // standalone only
};

struct Library {
    std::string app_id;
    PanelChannel* channel = nullptr;
    GdkNativeWindow socket = 0;
    std::vector<char*> args; // the command line without GTK's options; popt points into it
    std::vector<CappletWidget*> capplets;
    // Guards gtk_main_quit(), which needs a running loop: a page may be destroyed before
    // capplet_gtk_main() starts one.
    bool main_running = false;
};

Library& lib() {
    static Library l;
    return l;
}

CappletPrivate* priv_of(CappletWidget* c) {
    return static_cast<CappletPrivate*>(c->priv);
}

void send(const std::string& line) {
    if (lib().channel) lib().channel->send(line);
}

void emit(CappletWidget* c, int sig) {
    // Cleared before the signal goes out, so a handler that reports a new change leaves the flag
    // set.
    if (sig == TRY || sig == REVERT || sig == OK) c->changed = FALSE;
    g_signal_emit(c, capplet_signals[sig], 0);
}

void handle_line(const std::string& line) {
    std::vector<std::string> w = panel_channel_split(line);
    std::vector<CappletWidget*> capplets = lib().capplets; // a handler may destroy one
    if (w[0] == "signal" && w.size() == 2) {
        for (int s = 0; s < LAST_SIGNAL; ++s)
            if (w[1] == signal_names[s]) {
                for (auto* c : capplets) {
                    // Keeps the widget's memory valid until its own emission is over, even if a
                    // handler destroys it.
                    g_object_ref(c);
                    emit(c, s);
                    g_object_unref(c);
                }
                // Sent after the handlers have returned. The host waits for "done ok" or "done
                // cancel" before it answers "close", so the page finishes its work before it is
                // destroyed.
                send(panel_channel_join({"done", w[1]}));
                return;
            }
        send(panel_channel_join({"unknown", w[1]}));
    } else if (w[0] == "close") {
        for (auto* c : capplets)
            gtk_widget_destroy(GTK_WIDGET(c));
    }
}

void host_gone() {
    // Without its host a page has no place on the screen.
    lib().channel = nullptr;
    // Walks a copy, since capplet_destroy() erases each page from the list. With the channel
    // already null, send() drops whatever the handlers still report.
    for (auto* c : std::vector<CappletWidget*>(lib().capplets))
        gtk_widget_destroy(GTK_WIDGET(c));
}

// GTK may run destroy more than once on an object. A second run finds neither a list entry nor a
// window and just chains up to GtkPlug.
void capplet_destroy(GtkObject* o) {
    auto* c = CAPPLET_WIDGET(o);
    auto& v = lib().capplets;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == c) {
            v.erase(v.begin() + static_cast<long>(i));
            if (v.empty() && lib().main_running) gtk_main_quit();
            break;
        }
    if (auto* p = priv_of(c); p && p->window) {
        GtkWidget* window = p->window;
        // Cleared before the call, so a nested destroy does not take down the same window twice.
        p->window = nullptr;
        gtk_widget_destroy(window);
    }
    GTK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_PLUG))->destroy(o);
}

// The private data is freed here and not in destroy, which still reads it and may run again.
void capplet_finalize(GObject* o) {
    auto* c = CAPPLET_WIDGET(o);
    if (auto* p = priv_of(c)) {
        delete p->buttons;
        delete p;
    }
    G_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_PLUG))->finalize(o);
}

void capplet_class_init(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = capplet_finalize;
    GTK_OBJECT_CLASS(klass)->destroy = capplet_destroy;
    GType t = G_TYPE_FROM_CLASS(klass);
    for (int s = 0; s < LAST_SIGNAL; ++s)
        capplet_signals[s] = g_signal_new(signal_names[s], t, G_SIGNAL_RUN_LAST, 0, nullptr,
                                          nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

void capplet_instance_init(GTypeInstance* instance, gpointer) {
    reinterpret_cast<CappletWidget*>(instance)->priv = new CappletPrivate;
}

// The buttons of a page without a host act on the page directly.
void standalone_press(CappletWidget* c, CappletButton b) {
    // Indexed by CappletButton; the order must follow that enum.
    static const int sig[] = {TRY, REVERT, OK, CANCEL, HELP};
    g_object_ref(c);
    emit(c, sig[static_cast<int>(b)]);
    if (b == CappletButton::Ok || b == CappletButton::Cancel) gtk_widget_destroy(GTK_WIDGET(c));
    g_object_unref(c);
}

gboolean standalone_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* c = static_cast<CappletWidget*>(p);
    // Closing the window is a cancel.
    if (!priv_of(c)->buttons->press(CappletButton::Cancel)) gtk_widget_destroy(GTK_WIDGET(c));
    // TRUE stops GTK from destroying the window itself; capplet_destroy() does that along with the
    // page.
    return TRUE;
}

} // namespace

GType capplet_widget_get_type() {
    static GType type = 0;
    if (!type) {
        static const GTypeInfo info = {sizeof(CappletWidgetClass),
                                       nullptr,
                                       nullptr,
                                       capplet_class_init,
                                       nullptr,
                                       nullptr,
                                       sizeof(CappletWidget),
                                       0,
                                       capplet_instance_init,
                                       nullptr};
        type = g_type_register_static(GTK_TYPE_PLUG, "CappletWidget", &info, GTypeFlags(0));
    }
    return type;
}

// Options are parsed before the display is opened, so a bad option or a call for help is answered
// without an X server. With "--display :5 --init-session-settings", GTK takes the first two words
// and popt sees the third.
CappletInitResult gnome_capplet_init(const char* app_id, const char* version, int argc, char** argv,
                                     const struct poptOption* options, poptContext* ctx) {
    Library& l = lib();
    l.app_id = app_id;
    int session = 0;
    static const struct poptOption none[] = {POPT_TABLEEND};
    const struct poptOption table[] = {
        {"init-session-settings", '\0', POPT_ARG_NONE, &session, 0,
         "Apply the stored settings for a new session and end", nullptr},
        {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, const_cast<poptOption*>(options ? options : none),
         0, nullptr, nullptr},
        POPT_AUTOHELP POPT_TABLEEND};
    // GTK's own options (--display, --sync, ...) first, without opening the display yet.
    l.args.assign(argv, argv + argc);
    // popt takes the first entry for the program's name, so an empty command line is given one.
    if (l.args.empty()) l.args.push_back(const_cast<char*>(app_id));
    l.args.push_back(nullptr);
    int n = static_cast<int>(l.args.size()) - 1;
    // pargv and the popt context point into this vector's storage, so it must not grow from here
    // on.
    char** pargv = l.args.data();
    gtk_parse_args(&n, &pargv);
    poptContext pc = poptGetContext(app_id, n, const_cast<const char**>(pargv), table, 0);
    poptSetOtherOptionHelp(pc, "[OPTION...]  (a control-panel page; run alone or in capplethost)");
    int rc;
    // popt stores the flags itself; options of the program's table that return a value are passed
    // over. The loop ends with -1 after the last option and with a lower number on an error.
    while ((rc = poptGetNextOpt(pc)) > 0) {
    }
    if (rc < -1) {
        fprintf(stderr, "%s %s: %s: %s\n", app_id, version,
                poptBadOption(pc, POPT_BADOPTION_NOALIAS), poptStrerror(rc));
        poptFreeContext(pc);
        return CAPPLET_INIT_ERROR;
    }
    // A caller that passes ctx takes over the context and has to free it.
    if (ctx)
        *ctx = pc;
    else
        poptFreeContext(pc);

    if (!gtk_init_check(nullptr, nullptr)) {
        fprintf(stderr, "%s: cannot open the display\n", app_id);
        return CAPPLET_INIT_ERROR;
    }
    const char* fd = getenv("CAPPLETHOST_FD");
    const char* sock = getenv("CAPPLETHOST_SOCKET");
    // Descriptors 0 to 2 are the standard streams. Text that is no number gives 0 from atoi(), so
    // it too leads to a page without a host.
    if (fd && sock && atoi(fd) > 2) {
        int f = atoi(fd);
        // Programs the capplet starts must not inherit the host's channel.
        fcntl(f, F_SETFD, FD_CLOEXEC);
        l.channel = new PanelChannel(f, handle_line, host_gone);
        l.socket = static_cast<GdkNativeWindow>(strtoul(sock, nullptr, 0));
    }
    // Nor the X connection.
    fcntl(ConnectionNumber(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())), F_SETFD, FD_CLOEXEC);
    return session ? CAPPLET_INIT_SESSION : CAPPLET_INIT_NORMAL;
}

GtkWidget* capplet_widget_new() {
    auto* c = CAPPLET_WIDGET(g_object_new(CAPPLET_TYPE_WIDGET, nullptr));
    GdkNativeWindow socket = lib().socket;
    if (!lib().channel) {
        auto* p = priv_of(c);
        p->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(p->window), lib().app_id.c_str());
        GtkWidget* box = gtk_vbox_new(FALSE, 0);
        GtkWidget* s = gtk_socket_new();
        gtk_box_pack_start(GTK_BOX(box), s, TRUE, TRUE, 0);
        p->buttons = new CappletButtons([c](CappletButton b) { standalone_press(c, b); });
        gtk_box_pack_end(GTK_BOX(box), p->buttons->widget(), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(p->window), box);
        g_signal_connect(p->window, "delete-event", G_CALLBACK(standalone_delete), c);
        // The socket has to sit in a realized toplevel before its window id can be asked for
        // below.
        gtk_widget_show_all(p->window);
        socket = gtk_socket_get_id(GTK_SOCKET(s));
    }
    // The plug is constructed only now because the socket id is not known earlier in the
    // standalone case.
    gtk_plug_construct(GTK_PLUG(c), socket);
    gtk_window_set_title(GTK_WINDOW(c), lib().app_id.c_str());
    lib().capplets.push_back(c);
    return GTK_WIDGET(c);
}

void capplet_widget_state_changed(CappletWidget* capplet, gboolean undoable) {
    capplet->changed = TRUE;
    if (auto* p = priv_of(capplet); p->buttons)
        p->buttons->state_changed(undoable);
    else
        send(panel_channel_join({"state", undoable ? "1" : "0"}));
}

void capplet_gtk_main() {
    // With no page left, nothing would end the loop: capplet_destroy() quits it when the last page
    // goes.
    if (lib().capplets.empty()) return;
    lib().main_running = true;
    gtk_main();
    lib().main_running = false;
}

void capplet_gtk_main_quit() {
    gtk_main_quit();
}
