// volscope: the sound server's level in the panel.
#include <cstring>

#include "gnome/ui.h"
#include "volscope.h"

// Registers a factory for the volscope applet and runs the panel applet main loop. Both the
// factory and main come through applet_start_new_applet, which refuses a foreign id with a null
// result. g_error aborts, so volscope_build gets a real widget.
GtkWidget* applet_start_new_applet(const char* goad_id, gpointer) {
    if (strcmp(goad_id, VOLSCOPE_APPLET_ID) != 0) {
        g_log(G_LOG_DOMAIN, G_LOG_LEVEL_CRITICAL, "file %s: line %d (%s): assertion `%s' failed.",
              "main.cpp", __LINE__, __func__, "strcmp(goad_id, \"volscope_applet\") == 0");
        return nullptr;
    }
    GtkWidget* applet = applet_widget_new(goad_id);
    if (!applet) g_error("Can't create applet!\n");
    volscope_build(APPLET_WIDGET(applet));
    return applet;
}

// When the process was activated under the applet's own id, main builds the first applet itself
// before entering the loop.
int main(int argc, char** argv) {
    gnome_bind_text_domain("traybits");
    if (!applet_widget_init(VOLSCOPE_APPLET_ID, VOLSCOPE_VERSION, argc, argv)) return 1;
    applet_factory_new("volscope_applet_factory", applet_start_new_applet, nullptr);
    if (strcmp(applet_widget_activation_id(), VOLSCOPE_APPLET_ID) == 0)
        applet_start_new_applet(VOLSCOPE_APPLET_ID, nullptr);
    applet_widget_gtk_main();
    return 0;
}
