#pragma once
// Panel applets: a GtkPlug that a panel host embeds, with the host's orientation, size,
// background and save requests as signals, and menu items that the host shows on a right click.
//
// Under panelhost the applet process finds PANELHOST_FD (its end of the host's line channel),
// PANELHOST_SOCKET (the window to plug into) and PANELHOST_CFGPATH (its configuration prefix) in
// its environment. Without them the applet is a top-level window of its own that gets an upward
// orientation and a 48-pixel size, and shows its menu itself.
//
// Signals of AppletWidget:
//   "change_orient"      (gint orient)                          orient is a PanelOrientType
//   "change_pixel_size"  (gint size)
//   "save_session"       (gchar* privcfgpath, gchar* globcfgpath) -> gboolean
//   "back_change"        (gint type, GdkColor* colour, gchar* pixmap)  type is a PanelBackType
#include <gtk/gtk.h>
#include <popt.h>

#include <string>

enum PanelOrientType { ORIENT_UP, ORIENT_DOWN, ORIENT_LEFT, ORIENT_RIGHT };
enum PanelBackType { PANEL_BACK_NONE, PANEL_BACK_COLOR, PANEL_BACK_PIXMAP };
constexpr int PIXEL_SIZE_STANDARD = 48;

#define APPLET_TYPE_WIDGET (applet_widget_get_type())
#define APPLET_WIDGET(o) (G_TYPE_CHECK_INSTANCE_CAST((o), APPLET_TYPE_WIDGET, AppletWidget))
#define IS_APPLET_WIDGET(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), APPLET_TYPE_WIDGET))

struct AppletWidget {
    GtkPlug plug;
    gchar* goad_id;
    gchar* privcfgpath;
    gchar* globcfgpath;
    PanelOrientType orient;
    int size;
    gpointer priv; // menu items and host link
};
struct AppletWidgetClass {
    GtkPlugClass parent_class;
};

using AppletCallbackFunc = void (*)(AppletWidget* applet, gpointer data);
using AppletFactoryFunc = GtkWidget* (*)(const char* goad_id, gpointer data);

GType applet_widget_get_type();

// Reads the host's environment and the program's options (popt table, may be nullptr; the
// remaining arguments are left in *ctx when ctx is given), then initialises GTK. Returns false
// when GTK cannot start (no display) or an option is bad; the message has been printed.
bool applet_widget_init(const char* app_id, const char* version, int argc, char** argv,
                        const struct poptOption* options = nullptr, poptContext* ctx = nullptr);

// The id the host asked to start: --activate-goad-server=ID, else $PANELHOST_ACTIVATE, else the
// app id given to applet_widget_init.
const char* applet_widget_activation_id();
// A factory makes the applets whose ids differ from the program's own: when the activation id
// is not the program's own, the callback is called with it at once.
bool applet_factory_new(const char* factory_id, AppletFactoryFunc callback, gpointer data);

GtkWidget* applet_widget_new(const char* goad_id);
void applet_widget_add(AppletWidget* applet, GtkWidget* child);
void applet_widget_set_tooltip(AppletWidget* applet, const char* text);
void applet_widget_set_widget_tooltip(AppletWidget* applet, GtkWidget* widget, const char* text);

void applet_widget_register_callback(AppletWidget* applet, const char* name, const char* menutext,
                                     AppletCallbackFunc func, gpointer data);
// icon is a menu icon name ("Menu_Properties", "Help", "Menu_About", ...) or a GTK stock id.
void applet_widget_register_stock_callback(AppletWidget* applet, const char* name, const char* icon,
                                           const char* menutext, AppletCallbackFunc func,
                                           gpointer data);
void applet_widget_unregister_callback(AppletWidget* applet, const char* name);
// Runs a registered item as if chosen from the menu; false when there is none of that name.
bool applet_widget_invoke_callback(AppletWidget* applet, const char* name);

PanelOrientType applet_widget_get_panel_orient(AppletWidget* applet);
int applet_widget_get_panel_pixel_size(AppletWidget* applet);
// Asks the host to save the session now (the host answers with "save_session").
void applet_widget_sync_config(AppletWidget* applet);
// Leaves the panel: the applet is destroyed, and the main loop ends with the last applet.
void applet_widget_remove(AppletWidget* applet);

void applet_widget_gtk_main();
void applet_widget_gtk_main_quit();
