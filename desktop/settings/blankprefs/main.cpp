// blankprefs: screen-saver preferences, a page of the control panel.
#include <glib.h>
#include <libintl.h>

#include <cstdlib>

#include "blankprefs.h"
#include "gnome/client.h"
#include "gnome/startup.h"
#include "gnome/ui.h"

// Applies the stored settings to the session when this process holds the startup token, then
// either exits, for a session-only run, or loads the record, builds the page from it and enters
// the main loop. The record is loaded before the widgets that show it are made, and build_page()
// comes before connect_page_signals(), which needs the monitor widget and startup entry it sets.
int main(int argc, char** argv) {
    gnome_bind_text_domain("prefhall");
    CappletInitResult init = gnome_capplet_init("blankprefs", BLANKPREFS_VERSION, argc, argv);
    if (init == CAPPLET_INIT_ERROR) {
        g_warning("an initialization error occurred while starting 'blankprefs-capplet'.\n"
                  "aborting...\n");
        return 1;
    }
    // Without the picture the windows simply have no icon.
    GError* no_icon = nullptr;
    if (!gtk_window_set_default_icon_from_file("/usr/share/pixmaps/gnome-duskpane.png", &no_icon))
        g_error_free(no_icon);

    bool token = true; // without a session manager every start restores the settings
    if (GnomeClient* client = gnome_master_client()) {
        token = gnome_startup_acquire_token("GNOME_BLANKPREFS", gnome_client_get_id(client));
        if (token) {
            gnome_client_set_priority(client, 20);
            gnome_client_set_restart_style(client, GNOME_RESTART_ANYWAY);
            gnome_client_set_restart_command(client, {argv[0], "--init-session-settings"});
        } else {
            gnome_client_set_restart_style(client, GNOME_RESTART_NEVER);
        }
        gnome_client_flush(client);
    }
    if (token) session_start_settings();
    if (init == CAPPLET_INIT_SESSION) return 0;

    screensaver_load();
    GtkWidget* capplet = capplet_widget_new();
    build_page(capplet);
    // Installed before the page is shown, since the first expose can already start a preview child
    // that will need reaping.
    install_sig_child();
    connect_page_signals(capplet);
    gtk_widget_show_all(capplet);
    capplet_gtk_main();
    return 0;
}
