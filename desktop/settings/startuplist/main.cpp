// startuplist: the session's start-up list editor, the session chooser shown at log-in and the
// warner that only shows the session manager's warnings.
#include <gdk/gdkrgb.h>
#include <libintl.h>
#include <popt.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "clientlist.h"
#include "gnome/app.h"
#include "gnome/client.h"
#include "gnome/ui.h"
#include "startuplist.h"

#define _(s) gettext(s)

constexpr const char* STARTUPLIST_VERSION = "1.2.1";

namespace {

int exit_status = 0;

void quit() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Leaving the main loop ends the program at once: warning boxes are answered in the main loop,
// never in a loop of their own.
void lost(GsmProtocol*) {
    g_warning("Lost the connection to gnome-session.");
    exit_status = 1;
    quit();
}

} // namespace

int main(int argc, char** argv) {
    // A manager that goes away mid-write must not take the program with it.
    signal(SIGPIPE, SIG_IGN);
    gnome_bind_text_domain("hearthkit");
    g_set_prgname("startuplist");
    // GTK's own options (--display...) are taken out first, without opening a display, so that
    // --help and --version work where there is none.
    gtk_parse_args(&argc, &argv);

    int init_session = 0, warner = 0, version = 0;
    const poptOption options[] = {
        {"init-session-settings", '\0', POPT_ARG_NONE, &init_session, 0,
         _("Initialize session settings"), nullptr},
        {"warner", '\0', POPT_ARG_NONE, &warner, 0, _("Only display warnings."), nullptr},
        {"version", '\0', POPT_ARG_NONE, &version, 0, _("Print the program's version"), nullptr},
        POPT_AUTOHELP POPT_TABLEEND};
    poptContext ctx =
        poptGetContext("startuplist", argc, const_cast<const char**>(argv), options, 0);
    int rc;
    while ((rc = poptGetNextOpt(ctx)) >= 0) {
    }
    if (rc < -1) {
        fprintf(stderr, "startuplist: %s: %s\n", poptBadOption(ctx, POPT_BADOPTION_NOALIAS),
                poptStrerror(rc));
        poptPrintUsage(ctx, stderr, 0);
        poptFreeContext(ctx);
        return 1;
    }
    poptFreeContext(ctx);
    if (version) {
        printf("startuplist %s\n", STARTUPLIST_VERSION);
        return 0;
    }
    if (!gtk_init_check(&argc, &argv)) {
        const char* name = gdk_get_display_arg_name() ? gdk_get_display_arg_name()
                                                       : g_getenv("DISPLAY");
        fprintf(stderr, "startuplist: cannot open display %s\n", name ? name : "");
        return 1;
    }
    GError* no_icon = nullptr; // a missing icon is no reason to complain
    if (!gtk_window_set_default_icon_from_file("/usr/share/pixmaps/gnome-session.png", &no_icon))
        g_error_free(no_icon);

    GnomeClient* master = gnome_master_client();
    if (master) g_signal_connect(master, "die", G_CALLBACK(+[] { quit(); }), nullptr);
    gtk_widget_push_colormap(gdk_rgb_get_colormap());

    GsmProtocol* protocol = master ? gsm_protocol_new(master) : nullptr;
    if (!protocol) {
        g_warning("Could not connect to gnome-session.");
        return 1;
    }
    g_signal_connect(protocol, "disconnected", G_CALLBACK(lost), nullptr);

    StartupList ui{};
    ui.protocol = protocol;
    GsmSession* warnings = nullptr;
    if (warner)
        warnings = gsm_session_live(
            reinterpret_cast<GsmClientFactory>(+[](gpointer) { return gsm_client_new(); }),
            nullptr);
    else if (init_session)
        startuplist_build_chooser(ui);
    else
        startuplist_build_main_window(ui);

    if (ui.app) gtk_widget_show_all(ui.app);
    if (ui.scrolled_window)
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(ui.scrolled_window),
                                       GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_main();
    gsm_client_drop_warnings();
    if (ui.app) gtk_widget_destroy(ui.app);
    if (warnings) g_object_unref(warnings);
    if (master) gnome_client_disconnect(master);
    g_object_unref(protocol);
    return exit_status;
}
