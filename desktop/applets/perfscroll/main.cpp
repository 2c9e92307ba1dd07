// perfscroll: plots user-defined parameters over time, in a window, in the panel or on a
// terminal.
#include <glibtop.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <unistd.h>

#include "applet/applet.h"
#include "gnome/ui.h"
#include "perfscroll.h"
#include "ui.h"

namespace {

void warm_up_sample(int tick) {
    Perfscroll& ps = perfscroll();
    ps.tick = tick;
    sample_chart(ps.chart);
}

} // namespace

int main(int argc, char** argv) {
    // Messages in the user's language, numbers always with a decimal point.
    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    gtk_disable_setlocale();
    gnome_bind_text_domain("toolbasket");
    glibtop_init();

    Perfscroll& ps = perfscroll();
    PerfscrollUi& ui = perfscroll_ui();
    ui.program = argv[0];
    if (strstr(argv[0], "perfscroll_applet")) ps.display = DisplayType::applet;

    option_pass(argc, argv);
    if (ps.display == DisplayType::applet) {
        if (!applet_widget_init("perfscroll_applet", PERFSCROLL_APP_VERSION, argc, argv,
                                perfscroll_options()))
            return 1;
    } else if (ps.display == DisplayType::gtk) {
        if (!perfscroll_gnome_init(argc, argv)) return 1;
    }
    Settings& s = ps.settings;
    if (s.graphical) {
        // The icon is a nicety; a missing one is no reason for a warning.
        GError* error = nullptr;
        if (!gtk_window_set_default_icon_from_file("/usr/share/pixmaps/perfscroll.png", &error))
            g_error_free(error);
        ps.root_width = gdk_screen_width();
        ps.root_height = gdk_screen_height();
    }

    ps.chart.ring_size = s.graphical ? std::max(ps.root_width, 1) : 1;
    ps.chart.valid = 0;
    ps.chart.current = 0;
    read_config(ps.chart);

    // The checking sample: every equation is tried once, and the statistics groups they name
    // are chosen.
    warm_up_sample(0);

    option_pass(argc, argv);
    ps.chart.filter_factor = std::exp(-s.chart_filter / s.chart_interval);
    if (s.slider && s.graphical) {
        copy_for_slider(ps.chart, ps.slider);
        ps.slider.filter_factor = std::exp(-s.slider_filter / s.slider_interval);
        sample_chart(ps.slider);
    }

    warm_up_sample(1);
    ps.tick = 2;
    sleep(1);
    sample_chart(ps.chart);
    sleep(1);

    switch (ps.display) {
    case DisplayType::gtk:
        run_gtk();
    case DisplayType::applet:
        run_applet();
    default:
        run_terminal(ps.display);
    }
}
