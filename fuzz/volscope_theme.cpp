// A theme of the level meter, as a user installs one: the input after its first byte is the
// theme's data file (sections per orientation and size, the items' images, frames, segments and
// places), beside images of a theme of the tests; the first byte picks the panel's orientation
// and size. The theme is loaded into the applet, its items drawn at several levels, and the
// built-in skin put back. Runs under a private X server, with no sound server.
#include "fuzz_support.h"
#include "gnome/config.h"
#include "volscope.h"
#include "x_server.h"

#include <filesystem>

namespace {

monitor_data* g_md = nullptr;
std::string g_theme;

void iterate() {
    for (int i = 0; i < 100 && gtk_events_pending(); ++i)
        gtk_main_iteration_do(FALSE);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (fuzz::x_display_name().empty()) return 0;
    setenv("HOME", fuzz::private_dir().c_str(), 1);
    setenv("SOUNDHOST_DIR", (fuzz::private_dir() + "/no-server").c_str(), 1);
    unsetenv("PANELHOST_FD");
    static char name[] = "volscope";
    static char* argv[] = {name, nullptr};
    if (!applet_widget_init(VOLSCOPE_APPLET_ID, VOLSCOPE_VERSION, 1, argv)) return 0;
    GtkWidget* applet = applet_widget_new(VOLSCOPE_APPLET_ID);
    g_md = volscope_build(APPLET_WIDGET(applet));
    g_theme = fuzz::private_dir() + "/theme";
    std::filesystem::create_directories(g_theme);
    const std::filesystem::path images = std::string(FUZZ_SOURCE_DIR) +
                                         "/../desktop/applets/volscope/tests/data/themes/full";
    for (const auto& e : std::filesystem::directory_iterator(images))
        if (e.path().extension() == ".xpm")
            std::filesystem::copy_file(e.path(), g_theme + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
    iterate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_md || size < 1) return 0;
    fuzz::put_file("theme/themedata", fuzz::text(data + 1, size - 1));
    gnome_config_drop_all();
    g_md->orient = data[0] & 3;
    g_md->size_class = (data[0] >> 2) & 3;
    g_free(g_md->theme);
    g_md->theme = g_strdup(g_theme.c_str());
    load_theme(g_md);
    if (skin_data* s = g_md->skin) {
        for (int level : {0, 37, 100}) {
            draw_item_by_percent(s->status, level, g_md);
            draw_item_by_percent(s->misc_left, level, g_md);
            draw_item_by_percent(s->misc_right, 100 - level, g_md);
            if (s->meter_left) draw_vu_item(s->meter_left, level, g_md);
            if (s->meter_right) draw_vu_item(s->meter_right, 100 - level, g_md);
            if (s->scope) {
                for (int i = 0; i < VOLSCOPE_BUFFER_WORDS; ++i)
                    g_md->sample_buffer[i] = int16_t((i * 977 * (level + 1)) & 0xffff);
                draw_scope_item(s->scope, g_md, level == 0);
            }
        }
        redraw_skin(g_md);
    }
    iterate();
    g_free(g_md->theme);
    g_md->theme = nullptr;
    load_theme(g_md); // the built-in skin again
    gnome_config_drop_all();
    iterate();
    return 0;
}
