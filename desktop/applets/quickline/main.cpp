// quickline: a command line for the panel.
#include <libintl.h>

#include <cstdio>

#include "gnome/ui.h"
#include "quickline.h"
#include "ui.h"

// Child signal handling is set up first, then the text domain, then the applet; the GTK main loop
// starts once quickline has its widget, and a failed start returns 1.
#define _(s) gettext(s)

int main(int argc, char** argv) {
    init_exec_signal_handler();
    gnome_bind_text_domain("traybits");
    if (!applet_widget_init("quickline_applet", QUICKLINE_VERSION, argc, argv)) return 1;
    GtkWidget* applet = applet_widget_new("quickline_applet");
    if (!applet) {
        fputs(_("Can't create applet!\n"), stderr);
        return 1;
    }
    quickline_start(APPLET_WIDGET(applet));
    applet_widget_gtk_main();
    return 0;
}
