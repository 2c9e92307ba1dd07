// The applet side of the panel host's line channel, over GtkPlug.
#include "applet/applet.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "applet/channel.h"
#include "gnome/ui.h"

namespace {

// The name is the key by which items are replaced, removed and invoked, so it occurs once per
// applet. func may be null; choosing such an item does nothing.
struct MenuItem {
    std::string name;
    std::string label;
    std::string icon;
    AppletCallbackFunc func;
    gpointer data;
};

// GObject allocates AppletWidget as plain zeroed memory and runs no C++ constructors, so members
// that need one live here behind the priv pointer. It is made in applet_instance_init and deleted
// in applet_finalize.
struct AppletPrivate {
    std::vector<MenuItem> items;
    GtkWidget* menu = nullptr; // standalone mode only
};

// State shared by the applets of this process. orient and size hold the latest values from the
// host, and new applets start with them. A null channel means standalone mode. The applets list
// holds no references; applet_destroy takes an applet out before its memory can go.
struct Library {
    std::string app_id;
    std::string activation_id;
    std::string cfgpath;
    PanelOrientType orient = ORIENT_UP;
    int size = PIXEL_SIZE_STANDARD;
    PanelChannel* channel = nullptr;
    GdkNativeWindow socket = 0;
    std::vector<AppletWidget*> applets;
    // Tells applet_destroy whether there is a loop to end: gtk_main_quit must not be called when
    // no main loop is running.
    bool main_running = false;
};

Library& lib() {
    static Library l;
    return l;
}

enum { CHANGE_ORIENT, CHANGE_PIXEL_SIZE, SAVE_SESSION, BACK_CHANGE, LAST_SIGNAL };
guint applet_signals[LAST_SIGNAL];

AppletPrivate* priv_of(AppletWidget* a) {
    return static_cast<AppletPrivate*>(a->priv);
}

// Does nothing in standalone mode, so callers that have no other work for that mode need not test
// for a channel.
void send(const std::string& line) {
    if (lib().channel) lib().channel->send(line);
}

// The field is set before the signal goes out, so a handler that asks
// applet_widget_get_panel_orient already gets the new value. emit_size keeps the same order.
void emit_orient(AppletWidget* a, PanelOrientType o) {
    a->orient = o;
    g_signal_emit(a, applet_signals[CHANGE_ORIENT], 0, static_cast<gint>(o));
}

void emit_size(AppletWidget* a, int size) {
    a->size = size;
    g_signal_emit(a, applet_signals[CHANGE_PIXEL_SIZE], 0, size);
}

// The paths come in as std::string on purpose: applet_widget_sync_config passes the applet's own
// two fields, and the conversion copies them before they are freed here. With plain char pointers
// g_strdup would read freed memory.
void do_save(AppletWidget* a, const std::string& priv, const std::string& glob) {
    g_free(a->privcfgpath);
    g_free(a->globcfgpath);
    a->privcfgpath = g_strdup(priv.c_str());
    a->globcfgpath = g_strdup(glob.c_str());
    gboolean ret = FALSE;
    g_signal_emit(a, applet_signals[SAVE_SESSION], 0, a->privcfgpath, a->globcfgpath, &ret);
}

// The item is looked up again by name rather than through a pointer to its MenuItem, because
// registering or unregistering while the menu is open can move or erase the entries of the vector.
void menu_item_chosen(GtkMenuItem* item, gpointer p) {
    auto* a = static_cast<AppletWidget*>(p);
    const char* name =
        static_cast<const char*>(g_object_get_data(G_OBJECT(item), "applet-item-name"));
    if (name) applet_widget_invoke_callback(a, name);
}

// The menu is built anew for each click, so it shows the items registered at that moment; the
// previous menu is destroyed first.
void show_own_menu(AppletWidget* a, guint button, guint32 time) {
    auto* p = priv_of(a);
    if (p->menu) gtk_widget_destroy(p->menu);
    p->menu = gtk_menu_new();
    for (const auto& it : p->items) {
        GtkWidget* mi = gnome_stock_menu_item(it.icon.c_str(), it.label.c_str());
        // Each menu entry owns a copy of the name, which g_free releases together with the entry.
        g_object_set_data_full(G_OBJECT(mi), "applet-item-name", g_strdup(it.name.c_str()), g_free);
        g_signal_connect(mi, "activate", G_CALLBACK(menu_item_chosen), a);
        gtk_menu_shell_append(GTK_MENU_SHELL(p->menu), mi);
    }
    gtk_widget_show_all(p->menu);
    gtk_menu_popup(GTK_MENU(p->menu), nullptr, nullptr, nullptr, nullptr, button, time);
}

// Handles the right button and lets the others pass. With a host, the position on the screen is
// sent as whole pixels, so a click at 812.6, 20.2 goes out as the words menu, 812 and 20, and the
// host shows the menu.
gboolean applet_button_release(GtkWidget* w, GdkEventButton* ev, gpointer) {
    if (ev->button != 3) return FALSE;
    auto* a = APPLET_WIDGET(w);
    if (lib().channel)
        send(panel_channel_join({"menu", std::to_string(static_cast<int>(ev->x_root)),
                                 std::to_string(static_cast<int>(ev->y_root))}));
    else
        show_own_menu(a, ev->button, ev->time);
    return TRUE;
}

// Runs for each line from the host. The first word selects the request; an unknown word, or a
// wrong number of words where that is checked, is ignored without an answer.
void handle_line(const std::string& line) {
    std::vector<std::string> w = panel_channel_split(line);
    if (w.empty()) return;
    // One process may hold several applets; the host addresses them all at once.
    std::vector<AppletWidget*> applets = lib().applets;
    const std::string& cmd = w[0];
    if (cmd == "orient" && w.size() == 2) {
        int o = atoi(w[1].c_str());
        // The range is checked before the cast, so an out-of-range number changes neither the
        // stored value nor the applets.
        if (o < ORIENT_UP || o > ORIENT_RIGHT) return;
        lib().orient = static_cast<PanelOrientType>(o);
        for (auto* a : applets)
            emit_orient(a, lib().orient);
    } else if (cmd == "size" && w.size() == 2) {
        int s = atoi(w[1].c_str());
        // Sizes from 1 to 1000 pass. A word that is no number becomes 0 in atoi and is dropped
        // here too.
        if (s <= 0 || s > 1000) return;
        lib().size = s;
        for (auto* a : applets)
            emit_size(a, s);
    } else if (cmd == "back" && w.size() >= 2) {
        // Stays all zero for the none and pixmap types. Handlers get a pointer to this local
        // variable, so one that wants the colour later must copy it.
        GdkColor c{};
        PanelBackType type = PANEL_BACK_NONE;
        std::string pixmap;
        if (w[1] == "color" && w.size() == 5) {
            type = PANEL_BACK_COLOR;
            // GdkColor has 16 bits per channel, from 0 to 65535, so the words 65535, 0, 0 mean
            // full red.
            c.red = static_cast<guint16>(atoi(w[2].c_str()));
            c.green = static_cast<guint16>(atoi(w[3].c_str()));
            c.blue = static_cast<guint16>(atoi(w[4].c_str()));
        } else if (w[1] == "pixmap" && w.size() == 3) {
            type = PANEL_BACK_PIXMAP;
            pixmap = w[2];
        } else if (w[1] != "none") {
            // Also reached by a known type with the wrong word count: "back color 1 2" has four
            // words instead of five, fails both tests above and is not "none", so no applet sees a
            // change.
            return;
        }
        // A null colour undoes an earlier gtk_widget_modify_bg, so a change from a colour to a
        // pixmap or to none does not leave the old colour behind.
        for (auto* a : applets) {
            if (type == PANEL_BACK_COLOR)
                gtk_widget_modify_bg(GTK_WIDGET(a), GTK_STATE_NORMAL, &c);
            else
                gtk_widget_modify_bg(GTK_WIDGET(a), GTK_STATE_NORMAL, nullptr);
            g_signal_emit(a, applet_signals[BACK_CHANGE], 0, static_cast<gint>(type), &c,
                          pixmap.c_str());
        }
    } else if (cmd == "save" && w.size() == 3) {
        for (auto* a : applets)
            do_save(a, w[1], w[2]);
        // Signals are delivered synchronously, so the handlers of all applets have returned when
        // the host gets this one answer.
        send("saved");
    } else if (cmd == "invoke" && w.size() == 2) {
        // The call stands to the left of || so that it is made for each applet; with found first,
        // the applets after the first match would be skipped.
        bool found = false;
        for (auto* a : applets)
            found = applet_widget_invoke_callback(a, w[1].c_str()) || found;
        send(panel_channel_join({found ? "invoked" : "unknown", w[1]}));
    } else if (cmd == "remove") {
        // Each removal erases the applet from lib().applets through applet_destroy, which is why
        // the loop runs over the copy made above.
        for (auto* a : applets)
            applet_widget_remove(a);
    }
}

// The channel deletes itself after this callback. The pointer is cleared before the applets are
// destroyed, so that a send from one of their handlers does nothing instead of using a closing
// channel.
void host_gone() {
    // Without its panel an applet has no place on the screen.
    lib().channel = nullptr;
    for (auto* a : std::vector<AppletWidget*>(lib().applets))
        gtk_widget_destroy(GTK_WIDGET(a));
}

// Idle callback for standalone mode. It waits for the main loop, which gives the program time to
// connect its handlers after applet_widget_new. It gives back the reference taken when it was
// queued, and FALSE makes it run once.
gboolean first_signals(gpointer p) {
    auto* a = static_cast<AppletWidget*>(p);
    emit_orient(a, lib().orient);
    emit_size(a, lib().size);
    g_object_unref(a);
    return FALSE;
}

// GTK can run destroy more than once on the same object, so each step tolerates a repeat: the
// applet is no longer found in the list, the loop is not ended a second time, and the menu pointer
// is null. The private data stays until applet_finalize, because others may still hold references.
void applet_destroy(GtkObject* o) {
    auto* a = APPLET_WIDGET(o);
    auto& v = lib().applets;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == a) {
            v.erase(v.begin() + static_cast<long>(i));
            if (v.empty() && lib().main_running) gtk_main_quit();
            break;
        }
    if (auto* p = priv_of(a)) {
        if (p->menu) gtk_widget_destroy(p->menu);
        p->menu = nullptr;
    }
    // The parent's class is fetched by type. The instance's own class would lead straight back to
    // this function.
    GTK_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_PLUG))->destroy(o);
}

void applet_finalize(GObject* o) {
    auto* a = APPLET_WIDGET(o);
    g_free(a->goad_id);
    g_free(a->privcfgpath);
    g_free(a->globcfgpath);
    delete priv_of(a);
    G_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_PLUG))->finalize(o);
}

// Combines the answers of the save_session handlers: once one has returned TRUE, the result stays
// TRUE whatever later ones return.
gboolean accumulate_or(GSignalInvocationHint*, GValue* acc, const GValue* handler_return,
                       gpointer) {
    gboolean r = g_value_get_boolean(acc) || g_value_get_boolean(handler_return);
    g_value_set_boolean(acc, r);
    return TRUE; // every handler gets its chance to save
}

// The first two fields become the first and the last argument of the handler; which is the
// instance and which the user data depends on how it was connected.
struct ClosureParts {
    gpointer instance_or_data;
    gpointer data_or_instance;
    gpointer callback;
};

// The two data pointers in the order the handler takes them, and the function to call.
ClosureParts closure_parts(GClosure* closure, const GValue* params, gpointer marshal_data) {
    // The first parameter value of a signal is the object that emits it; the signal's own
    // arguments start at params + 1.
    gpointer instance = g_value_peek_pointer(params);
    gpointer callback =
        marshal_data ? marshal_data : reinterpret_cast<GCClosure*>(closure)->callback;
    // Set by g_signal_connect_swapped, whose handlers take the user data first and the instance
    // last.
    if (G_CCLOSURE_SWAP_DATA(closure)) return {closure->data, instance, callback};
    return {instance, closure->data, callback};
}

void marshal_BOOLEAN__STRING_STRING(GClosure* closure, GValue* ret, guint n, const GValue* params,
                                    gpointer, gpointer marshal_data) {
    using Func = gboolean (*)(gpointer, const char*, const char*, gpointer);
    // The count includes the instance, so two strings make three values.
    if (n != 3) return;
    auto [d1, d2, callback] = closure_parts(closure, params, marshal_data);
    auto f = reinterpret_cast<Func>(callback);
    gboolean r = f(d1, g_value_get_string(params + 1), g_value_get_string(params + 2), d2);
    g_value_set_boolean(ret, r);
}

void marshal_VOID__INT_POINTER_STRING(GClosure* closure, GValue*, guint n, const GValue* params,
                                      gpointer, gpointer marshal_data) {
    using Func = void (*)(gpointer, gint, gpointer, const char*, gpointer);
    if (n != 4) return;
    auto [d1, d2, callback] = closure_parts(closure, params, marshal_data);
    auto f = reinterpret_cast<Func>(callback);
    f(d1, g_value_get_int(params + 1), g_value_get_pointer(params + 2),
      g_value_get_string(params + 3), d2);
}

// Runs once, when the class is first used, and so before an applet can emit or be connected to.
// The argument types given for each signal must match in number and order what its marshaller
// reads and what the handlers take.
void applet_class_init(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = applet_finalize;
    GTK_OBJECT_CLASS(klass)->destroy = applet_destroy;
    GType t = G_TYPE_FROM_CLASS(klass);
    applet_signals[CHANGE_ORIENT] =
        g_signal_new("change_orient", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                     g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
    applet_signals[CHANGE_PIXEL_SIZE] =
        g_signal_new("change_pixel_size", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                     g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
    // The one signal with a return value, hence the accumulator; the others pass nullptr there.
    applet_signals[SAVE_SESSION] = g_signal_new(
        "save_session", t, G_SIGNAL_RUN_LAST, 0, accumulate_or, nullptr,
        marshal_BOOLEAN__STRING_STRING, G_TYPE_BOOLEAN, 2, G_TYPE_STRING, G_TYPE_STRING);
    applet_signals[BACK_CHANGE] = g_signal_new(
        "back_change", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, marshal_VOID__INT_POINTER_STRING,
        G_TYPE_NONE, 3, G_TYPE_INT, G_TYPE_POINTER, G_TYPE_STRING);
}

// Runs inside g_object_new. The id and the paths are still null here and are filled in by
// applet_widget_new.
void applet_instance_init(GTypeInstance* instance, gpointer) {
    auto* a = reinterpret_cast<AppletWidget*>(instance);
    a->priv = new AppletPrivate;
    a->orient = lib().orient;
    a->size = lib().size;
}

} // namespace

// Registers the type on the first call and returns the stored id afterwards. Deriving from
// GTK_TYPE_PLUG relies on GtkPlug being the first member of AppletWidget and GtkPlugClass the
// first of AppletWidgetClass.
GType applet_widget_get_type() {
    static GType type = 0;
    if (!type) {
        static const GTypeInfo info = {sizeof(AppletWidgetClass),
                                       nullptr,
                                       nullptr,
                                       applet_class_init,
                                       nullptr,
                                       nullptr,
                                       sizeof(AppletWidget),
                                       0,
                                       applet_instance_init,
                                       nullptr};
        type = g_type_register_static(GTK_TYPE_PLUG, "AppletWidget", &info, GTypeFlags(0));
    }
    return type;
}

// Must succeed before the first applet_widget_new, which needs GTK and the channel set up here.
// Options are read before the display is opened, so --help and option errors work without one.
bool applet_widget_init(const char* app_id, const char* version, int argc, char** argv,
                        const struct poptOption* options, poptContext* ctx) {
    Library& l = lib();
    l.app_id = app_id;
    l.activation_id = app_id;
    // Later sources win: the app id, then a non-empty environment variable, then the command line
    // option further down.
    if (const char* a = getenv("PANELHOST_ACTIVATE"); a && *a) l.activation_id = a;
    char* goad = nullptr;
    static const struct poptOption none[] = {POPT_TABLEEND};
    const struct poptOption table[] = {
        {"activate-goad-server", '\0', POPT_ARG_STRING, &goad, 0, "Applet id to start", "ID"},
        {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, const_cast<poptOption*>(options ? options : none),
         0, nullptr, nullptr},
        POPT_AUTOHELP POPT_TABLEEND};
    poptContext pc = poptGetContext(app_id, argc, const_cast<const char**>(argv), table, 0);
    int rc;
    // popt stores values itself and returns the positive codes of options that have one; these are
    // passed over here. -1 is the normal end, and lower values are errors.
    while ((rc = poptGetNextOpt(pc)) > 0) {
    }
    if (rc < -1) {
        fprintf(stderr, "%s %s: %s: %s\n", app_id, version,
                poptBadOption(pc, POPT_BADOPTION_NOALIAS), poptStrerror(rc));
        // Freed after the message, since the text from poptBadOption belongs to the context.
        poptFreeContext(pc);
        return false;
    }
    if (goad) {
        l.activation_id = goad;
        free(goad);
    }
    // A caller that passes ctx owns the context from here on and has to free it, even when the
    // display cannot be opened below.
    if (ctx)
        *ctx = pc;
    else
        poptFreeContext(pc);

    // GTK sees the program name alone, because the arguments have already been read by popt.
    int one = 1;
    char* args[] = {argv && argc > 0 ? argv[0] : const_cast<char*>(app_id), nullptr};
    char** pargs = args;
    if (!gtk_init_check(&one, &pargs)) {
        fprintf(stderr, "%s: cannot open the display\n", app_id);
        return false;
    }
    // Missing, non-numeric or non-positive sizes leave the standard 48 in place.
    if (const char* s = getenv("PANELHOST_SIZE"); s && atoi(s) > 0) l.size = atoi(s);
    if (const char* o = getenv("PANELHOST_ORIENT"); o && atoi(o) >= 0 && atoi(o) <= 3)
        l.orient = static_cast<PanelOrientType>(atoi(o));
    if (const char* c = getenv("PANELHOST_CFGPATH"); c && *c)
        l.cfgpath = c;
    else
        l.cfgpath = "/" + l.app_id + "/";
    const char* fd = getenv("PANELHOST_FD");
    const char* sock = getenv("PANELHOST_SOCKET");
    // Both variables are needed, or the applet runs standalone. Descriptors 0 to 2 are the
    // standard streams, and a text that is no number gives 0, so neither is taken for the channel.
    if (fd && sock && atoi(fd) > 2) {
        int f = atoi(fd);
        // Programs the applet starts must not inherit the host's channel.
        fcntl(f, F_SETFD, FD_CLOEXEC);
        l.channel = new PanelChannel(f, handle_line, host_gone);
        // Base 0 accepts the window id in decimal as well as in hexadecimal with 0x.
        l.socket = static_cast<GdkNativeWindow>(strtoul(sock, nullptr, 0));
    }
    // Nor the X connection.
    fcntl(ConnectionNumber(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())), F_SETFD, FD_CLOEXEC);
    return true;
}

const char* applet_widget_activation_id() {
    return lib().activation_id.c_str();
}

// Returns false when the callback was called and made no applet. When the activation id is the
// program's own, the callback is not called and the result is true.
bool applet_factory_new(const char*, AppletFactoryFunc callback, gpointer data) {
    if (lib().activation_id != lib().app_id)
        return callback(lib().activation_id.c_str(), data) != nullptr;
    return true;
}

GtkWidget* applet_widget_new(const char* goad_id) {
    auto* a = APPLET_WIDGET(g_object_new(APPLET_TYPE_WIDGET, nullptr));
    GdkNativeWindow socket = lib().socket;
    if (!lib().channel) {
        // Without a panel the applet sits in a window of its own: a plug that nobody embeds
        // is never mapped.
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), goad_id);
        gtk_window_set_resizable(GTK_WINDOW(window), FALSE); // follows the applet's size
        // The socket is put into the window before its id is asked for, because it cannot be
        // realized outside a toplevel.
        GtkWidget* s = gtk_socket_new();
        gtk_container_add(GTK_CONTAINER(window), s);
        gtk_widget_show_all(window);
        socket = gtk_socket_get_id(GTK_SOCKET(s));
        // The window goes away together with its applet; the swapped connection makes it the
        // argument of gtk_widget_destroy.
        g_signal_connect_swapped(a, "destroy", G_CALLBACK(gtk_widget_destroy), window);
    }
    gtk_plug_construct(GTK_PLUG(a), socket);
    a->goad_id = g_strdup(goad_id);
    a->privcfgpath = g_strdup(lib().cfgpath.c_str());
    // Copied although it is a constant, because do_save and applet_finalize release this field
    // with g_free.
    a->globcfgpath = g_strdup("/panel/");
    gtk_window_set_title(GTK_WINDOW(a), goad_id);
    gtk_widget_add_events(GTK_WIDGET(a), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(a, "button-release-event", G_CALLBACK(applet_button_release), nullptr);
    lib().applets.push_back(a);
    // A host sends the first orientation and size once the applet is in the panel.
    if (!lib().channel) g_idle_add(first_signals, g_object_ref(a));
    return GTK_WIDGET(a);
}

// Shows the applet itself but not the child, which the caller has to show.
void applet_widget_add(AppletWidget* applet, GtkWidget* child) {
    gtk_container_add(GTK_CONTAINER(applet), child);
    gtk_widget_show(GTK_WIDGET(applet));
}

void applet_widget_set_tooltip(AppletWidget* applet, const char* text) {
    gtk_widget_set_tooltip_text(GTK_WIDGET(applet), text);
}

void applet_widget_set_widget_tooltip(AppletWidget*, GtkWidget* widget, const char* text) {
    gtk_widget_set_tooltip_text(widget, text);
}

// A null name or menu text, or one that the channel cannot carry, is refused without a message. An
// item with a known name is replaced in its place, so the menu order stays, and the host gets the
// same "item" line as for a new one.
void applet_widget_register_stock_callback(AppletWidget* applet, const char* name, const char* icon,
                                           const char* menutext, AppletCallbackFunc func,
                                           gpointer data) {
    if (!name || !menutext || panel_channel_bad_text(name) || panel_channel_bad_text(menutext))
        return;
    auto& items = priv_of(applet)->items;
    MenuItem item{name, menutext, icon ? icon : "", func, data};
    bool replaced = false;
    for (auto& it : items)
        if (it.name == name) {
            it = item;
            replaced = true;
        }
    if (!replaced) items.push_back(item);
    send(panel_channel_join({"item", name, menutext, icon ? icon : ""}));
}

void applet_widget_register_callback(AppletWidget* applet, const char* name, const char* menutext,
                                     AppletCallbackFunc func, gpointer data) {
    applet_widget_register_stock_callback(applet, name, nullptr, menutext, func, data);
}

// Names are unique, so the search ends with the first match. An unknown name changes nothing and
// sends nothing to the host.
void applet_widget_unregister_callback(AppletWidget* applet, const char* name) {
    auto& items = priv_of(applet)->items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name) {
            items.erase(items.begin() + static_cast<long>(i));
            send(panel_channel_join({"unitem", name}));
            return;
        }
}

bool applet_widget_invoke_callback(AppletWidget* applet, const char* name) {
    for (const auto& it : priv_of(applet)->items)
        if (it.name == name) {
            MenuItem copy = it; // the callback may unregister it
            if (copy.func) copy.func(applet, copy.data);
            // Returning at once matters: the callback may have changed the vector, and going on
            // with the loop would use an invalid iterator.
            return true;
        }
    return false;
}

PanelOrientType applet_widget_get_panel_orient(AppletWidget* applet) {
    return applet->orient;
}
int applet_widget_get_panel_pixel_size(AppletWidget* applet) {
    return applet->size;
}

// With a host this returns before anything is saved; the save happens when the host's "save" line
// arrives. Standalone, the handlers have run when it returns.
void applet_widget_sync_config(AppletWidget* applet) {
    if (lib().channel)
        send("sync");
    else
        do_save(applet, applet->privcfgpath, applet->globcfgpath);
}

void applet_widget_remove(AppletWidget* applet) {
    gtk_widget_destroy(GTK_WIDGET(applet));
}

// Returns at once without applets, since the loop would otherwise wait for a last applet to leave.
// While main_running is set, applet_destroy ends the loop when the list becomes empty.
void applet_widget_gtk_main() {
    if (lib().applets.empty()) return;
    lib().main_running = true;
    gtk_main();
    lib().main_running = false;
}

void applet_widget_gtk_main_quit() {
    gtk_main_quit();
}
