// dialknob: raises and lowers PPP dial-up links from the panel.
#include <libintl.h>

#include <cstdio>
#include <cstring>

#include "applet.h"
#include "gnome/ui.h"

// Starts the panel applet, loads the saved accounts, runs the main loop, then frees the dialer and
// empties the account list.
#define _(s) gettext(s)

int main(int argc, char** argv) {
    gnome_bind_text_domain("linkshelf");
    if (!applet_widget_init("PPP_Applet", DIALKNOB_VERSION, argc, argv)) return 1;
    dialknoblib_init();
    account_load();
    Dialer* dialer = nullptr;
    if (strcmp(applet_widget_activation_id(), "PPP_Applet") == 0) {
        GtkWidget* applet = applet_widget_new("PPP_Applet");
        if (!applet) g_error("Cannot create applet!\n");
        dialer = dialer_new(APPLET_WIDGET(applet));
    }
    applet_widget_gtk_main();
    dialer_free(dialer);
    // account_delete refuses a locked account, so each one is unlocked first; otherwise the list
    // would never empty and this loop would not end.
    while (!account_list().empty()) {
        account_unlock(account_list().front());
        account_delete(account_list().front());
    }
    return 0;
}
