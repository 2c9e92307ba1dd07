// Prints every request of the panel on standard output; "save" also writes a key.
#include <cstdio>

#include "applet/applet.h"
#include "gnome/config.h"

namespace {

// Flushed line by line because standard output is usually a pipe here. Under panelhost it is the
// panel's own output, so both programs' lines appear in one stream.
void say(const char* fmt, auto... args) {
    printf(fmt, args...);
    putchar('\n');
    fflush(stdout);
}

void orient(GtkWidget*, gint o, gpointer) {
    say("orient %d", o);
}
void size(GtkWidget*, gint s, gpointer) {
    say("size %d", s);
}
void back(GtkWidget*, gint type, GdkColor* c, const char* pixmap, gpointer) {
    // The pixmap comes last, so an empty name leaves a space at the end of the line. The colour is
    // read for every type, including no background.
    say("back %d %u %u %u %s", type, c->red, c->green, c->blue, pixmap);
}
gboolean save(GtkWidget*, const char* priv, const char* glob, gpointer) {
    // The key is relative, so the pushed prefix decides which file it lands in. The sync writes it
    // out before the line is printed.
    gnome_config_push_prefix(priv);
    gnome_config_set_string("echo/saved", "yes");
    gnome_config_pop_prefix();
    gnome_config_sync();
    say("save %s %s", priv, glob);
    return FALSE;
}
// Both items share this handler and are told apart by the string registered as their data.
// Choosing "drop" takes "one" out of the menu while the applet runs.
void item(AppletWidget* a, gpointer data) {
    say("invoked %s", static_cast<const char*>(data));
    if (g_str_equal(static_cast<const char*>(data), "drop"))
        applet_widget_unregister_callback(a, "one");
}
void destroyed(GtkWidget*, gpointer) {
    say("destroyed");
}

} // namespace

int main(int argc, char** argv) {
    // An unknown option makes this fail, and the program ends with status 1.
    if (!applet_widget_init("echo_applet", "1.0", argc, argv)) return 1;
    GtkWidget* applet = applet_widget_new("echo_applet");
    // The handlers are connected before the applet's content is added, so the first orientation
    // and size are not missed.
    g_signal_connect(applet, "change_orient", G_CALLBACK(orient), nullptr);
    g_signal_connect(applet, "change_pixel_size", G_CALLBACK(size), nullptr);
    g_signal_connect(applet, "back_change", G_CALLBACK(back), nullptr);
    g_signal_connect(applet, "save_session", G_CALLBACK(save), nullptr);
    g_signal_connect(applet, "destroy", G_CALLBACK(destroyed), nullptr);
    GtkWidget* label = gtk_label_new("echo");
    // A fixed request gives the window a size that can be recognised from outside: 60 by 30.
    gtk_widget_set_size_request(label, 60, 30);
    gtk_widget_show(label);
    applet_widget_add(APPLET_WIDGET(applet), label);
    auto* a = APPLET_WIDGET(applet);
    applet_widget_register_stock_callback(a, "one", "Menu_Properties", "First item", item,
                                          (gpointer) "one");
    applet_widget_register_callback(a, "drop", "Drop the first", item, (gpointer) "drop");
    say("ready %s", applet_widget_activation_id());
    applet_widget_gtk_main();
    // Reached once the applet has been removed and its main loop has returned, after which the
    // process ends with status 0.
    say("main ended");
    return 0;
}
