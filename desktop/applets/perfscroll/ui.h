#pragma once
// perfscroll's windows: the chart and slider areas, the window program, the applet, the values
// list, the parameters dialog and the command line that drives them.
#include <gtk/gtk.h>
#include <popt.h>

#include <string>
#include <vector>

#include "perfscroll.h"

struct PerfscrollUi {
    GtkWidget* chart_area = nullptr;
    GtkWidget* slider_area = nullptr;
    GdkPixmap* pixmap = nullptr;
    GdkColormap* colormap = nullptr;
    GtkWidget* window = nullptr; // the window program's, or the applet
    GtkWidget* values_window = nullptr;
    GtkWidget* values_list = nullptr;
    GtkWidget* popup_menu = nullptr;
    GtkWidget* menu_parent = nullptr; // the widget clicked for the popup menu
    std::string program;              // argv[0] as started
};
PerfscrollUi& perfscroll_ui();

// The option table, its first row the callback that applies each option as it is parsed.
const struct poptOption* perfscroll_options();
// One pass over the command line; a bad option has printed the usage and ended the program.
void option_pass(int argc, char** argv);
// The window program's GNOME start: options once more, then GTK; false when there is no display.
bool perfscroll_gnome_init(int argc, char** argv);

// The chart area and the slider beside it, with their handlers and timers.
GtkWidget* make_chart_box(int chart_width, int chart_height);
gboolean chart_tick(gpointer);
gboolean slider_tick(gpointer);
// The absolute path the session manager restarts, and the restart command.
std::string program_path(const std::string& argv0);
std::vector<std::string> restart_command(const std::string& geometry);

// The values list toggled by button 1 over `clicked`; the parameters dialog.
void toggle_values_list(GtkWidget* clicked);
void refresh_values_list();
GtkWidget* params_dialog(GtkWidget* parent);
// Copies the dialog's check buttons into the records.
void params_apply(GtkWidget* dialog);
std::vector<GtkWidget*> params_check_buttons(GtkWidget* dialog);

gboolean button_handler(GtkWidget* widget, GdkEventButton* event, gpointer);
void applet_resize(GtkWidget* applet);

[[noreturn]] void run_gtk();
[[noreturn]] void run_applet();
