// A capplet that prints every signal it gets; "help" makes it report an undoable change and
// "page_shown" one that cannot be undone, so that tests can steer the host's buttons.
#include <cstdio>
#include <initializer_list>

#include "capplet/capplet.h"

namespace {

void say(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

void on_signal(GtkWidget* w, gpointer name) {
    printf("signal %s\n", static_cast<const char*>(name));
    fflush(stdout);
    if (g_str_equal(static_cast<const char*>(name), "help"))
        capplet_widget_state_changed(CAPPLET_WIDGET(w), TRUE);
    if (g_str_equal(static_cast<const char*>(name), "page_shown"))
        capplet_widget_state_changed(CAPPLET_WIDGET(w), FALSE);
}

} // namespace

int main(int argc, char** argv) {
    switch (gnome_capplet_init("echo_capplet", "1.0", argc, argv)) {
    case CAPPLET_INIT_ERROR:
        return 1;
    case CAPPLET_INIT_SESSION:
        say("session settings");
        return 0;
    case CAPPLET_INIT_NORMAL:
        break;
    }
    GtkWidget* page = capplet_widget_new();
    for (const char* s : {"try", "revert", "ok", "cancel", "help", "page_hidden", "page_shown"})
        g_signal_connect(page, s, G_CALLBACK(on_signal), const_cast<char*>(s));
    g_signal_connect(page, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { say("destroyed"); }),
                     nullptr);
    GtkWidget* label = gtk_label_new("A page of settings");
    gtk_widget_set_size_request(label, 200, 100);
    gtk_container_add(GTK_CONTAINER(page), label);
    gtk_widget_show_all(page);
    say("ready");
    capplet_gtk_main();
    say("main ended");
    return 0;
}
