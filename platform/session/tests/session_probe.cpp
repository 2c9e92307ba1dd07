// A session client that sets what the settings tools set and says what the manager asks.
#include <cstdio>
#include <cstring>
#include <glib.h>
#include <unistd.h>

#include "gnome/client.h"

namespace {

GMainLoop* loop;

// Each handler answers what it was given: "1" a save that worked, "0" one that failed.
gboolean save(GnomeClient* c, gint, gint, gboolean, gint, gboolean, gpointer answer) {
    gnome_client_set_restart_command(c, {"session_probe", "-g", "100x50+0+0"});
    printf("save\n");
    fflush(stdout);
    return GPOINTER_TO_INT(answer);
}

void die(GnomeClient*, gpointer) {
    printf("die\n");
    fflush(stdout);
    g_main_loop_quit(loop);
}

} // namespace

int main(int argc, char** argv) {
    g_set_prgname("session_probe");
    // --answers TEXT: one save handler per character of TEXT ("10": one that succeeds, one that
    // fails; "": none at all); one that succeeds when not given.
    const char* answers = "1";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--disable") == 0)
            gnome_client_disable_master_connection();
        else if (strcmp(argv[i], "--answers") == 0 && i + 1 < argc)
            answers = argv[++i];
    }
    GnomeClient* c = gnome_master_client();
    if (!c) {
        printf("no manager\n");
        return 3;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) gnome_client_set_current_directory(c, cwd);
    gnome_client_set_restart_style(c, GNOME_RESTART_IMMEDIATELY);
    gnome_client_set_priority(c, 20);
    for (const char* a = answers; *a; ++a)
        g_signal_connect(c, "save_yourself", G_CALLBACK(save), GINT_TO_POINTER(*a == '1'));
    g_signal_connect(c, "die", G_CALLBACK(die), nullptr);
    printf("id %s\n", gnome_client_get_id(c));
    fflush(stdout);
    loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    gnome_client_disconnect(c);
    g_object_unref(c);
    return 0;
}
