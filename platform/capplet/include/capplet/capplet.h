#pragma once
// Control-panel applets ("capplets"): one page of settings that a control-panel host embeds,
// with the host's Try, Revert, OK, Cancel and Help buttons arriving as signals.
//
// Under capplethost the process finds CAPPLETHOST_FD (its end of the host's line channel) and
// CAPPLETHOST_SOCKET (the window to plug into) in its environment. Without them the page sits
// in a window of its own with the five buttons beneath it, so that a user can run it alone.
//
// Signals of CappletWidget, none with arguments:
//   "try", "revert", "ok", "cancel", "help", "page_hidden", "page_shown"
// After "ok" or "cancel" the host closes the page: the widget is destroyed, and the capplet
// main loop ends with the last page.
#include <gtk/gtk.h>
#include <popt.h>

#define CAPPLET_TYPE_WIDGET (capplet_widget_get_type())
#define CAPPLET_WIDGET(o) (G_TYPE_CHECK_INSTANCE_CAST((o), CAPPLET_TYPE_WIDGET, CappletWidget))
#define IS_CAPPLET_WIDGET(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), CAPPLET_TYPE_WIDGET))

struct CappletWidget {
    GtkPlug plug;
    gboolean changed; // a change was reported since the last try, revert or ok
    gpointer priv;
};
struct CappletWidgetClass {
    GtkPlugClass parent_class;
};

// What the program is asked to do.
enum CappletInitResult {
    CAPPLET_INIT_ERROR = -1,  // the message has been printed
    CAPPLET_INIT_NORMAL = 0,  // show the page
    CAPPLET_INIT_SESSION = 1, // --init-session-settings: apply the stored settings, no page
};

GType capplet_widget_get_type();

// Reads the host's environment and the program's options (popt table, may be nullptr; the
// remaining arguments are left in *ctx when ctx is given) and initialises GTK.
CappletInitResult gnome_capplet_init(const char* app_id, const char* version, int argc, char** argv,
                                     const struct poptOption* options = nullptr,
                                     poptContext* ctx = nullptr);

GtkWidget* capplet_widget_new();
// Tells the host that the user changed something: Try (and, when undoable, Revert) become
// available.
void capplet_widget_state_changed(CappletWidget* capplet, gboolean undoable);

void capplet_gtk_main();
void capplet_gtk_main_quit();
