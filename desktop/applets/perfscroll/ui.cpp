// The chart and slider areas, the window program and the applet, with their menus and dialogs.
#include "ui.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <libintl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "applet/applet.h"
#include "gnome/app.h"
#include "gnome/client.h"
#include "gnome/ui.h"

// Turns command-line options into settings, builds the chart and slider widgets around two timers,
// and runs them either as a window or as a panel applet. Options are parsed first, and
// make_chart_box comes before the main loop. Each chart tick samples the values, updates an
// off-screen pixmap and copies it to the window; expose events repaint from the same pixmap.
// Callbacks share their state through perfscroll(), which holds data and settings, and
// perfscroll_ui(), which holds widgets. Pens and pixmap appear with the first configure event, so
// the drawing code checks for them.
#define _(s) gettext(s)
// Marks a text for the catalogue but leaves it as it is. The static tables need this, because
// their texts are set before a translation could be chosen.
#define N_(s) (s)

// Made on first use and not deleted, so callbacks that run during exit() still find it.
PerfscrollUi& perfscroll_ui() {
    static PerfscrollUi* ui = new PerfscrollUi;
    return *ui;
}

namespace {

// A text of the configuration file, translated, as a widget can show it.
std::string tr(const std::string& s) {
    // The empty text would fetch the catalogue's header.
    return s.empty() ? std::string() : gnome_display_text(gettext(s.c_str()));
}

// Both must hold: -S clears the slider setting, and a display type other than gtk or applet clears
// the graphical one.
bool slider_shown() {
    const Settings& s = perfscroll().settings;
    return s.slider && s.graphical;
}

guint milliseconds(double seconds) {
    return static_cast<guint>(std::fmax(0.0, std::fmin(seconds * 1000.0, G_MAXINT)));
}

// The whole argument has to be a number, though spaces and tabs may follow: "1.5 " is taken,
// "1.5s", an empty text and null are not. On failure out keeps its old value.
bool parse_number(const char* arg, double& out) {
    const char* end;
    double v = read_decimal(arg ? arg : "", &end);
    if (!arg || end == arg) return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end) return false;
    out = v;
    return true;
}

// Writes one option straight into the shared settings, so an option given twice takes its last
// value. False makes option_callback print the usage and end the program.
bool apply_option(char option, const char* arg) {
    Perfscroll& ps = perfscroll();
    Settings& s = ps.settings;
    double v;
    switch (option) {
    case 'g': {
        int x = 0, y = 0;
        unsigned w = 0, h = 0;
        // Returns a bit for each part that was present, and only those parts are stored: "200x50"
        // changes the size and leaves the position alone.
        int flags = XParseGeometry(arg, &x, &y, &w, &h);
        if (flags == NoValue) return false;
        if (flags & XValue) ps.x = x;
        if (flags & YValue) ps.y = y;
        if (flags & WidthValue) s.chart_width = static_cast<int>(std::min(w, 32767u));
        if (flags & HeightValue) s.chart_height = static_cast<int>(std::min(h, 32767u));
        // The flags are kept beside the numbers because -0 and +0 both give the integer 0; run_gtk
        // needs XNegative and YNegative to know which edge is meant.
        ps.geometry_flags |= flags;
        return true;
    }
    case 'f':
        s.config_file = arg;
        return true;
    case 'i':
    case 'j':
        // A zero interval would spin the timers and make the filter factors undefined.
        if (!parse_number(arg, v) || !(v > 0) || !std::isfinite(v)) return false;
        (option == 'i' ? s.chart_interval : s.slider_interval) = v;
        return true;
    case 'I':
    case 'J':
        // Unlike an interval, a filter constant may be zero or negative here; only text that is no
        // number, infinity and NaN are refused.
        if (!parse_number(arg, v) || !std::isfinite(v)) return false;
        (option == 'I' ? s.chart_filter : s.slider_filter) = v;
        return true;
    case 'M':
        s.menu = 1;
        return true;
    case 'S':
        s.slider = 0;
        return true;
    case 't': {
        static const struct {
            const char* word;
            DisplayType type;
        } types[] = {{"gtk", DisplayType::gtk},
                     {"applet", DisplayType::applet},
                     {"none", DisplayType::none},
                     {"text", DisplayType::text},
                     {"graph", DisplayType::graph}};
        for (const auto& t : types)
            if (g_ascii_strcasecmp(arg, t.word) == 0) {
                ps.display = t.type;
                // The outputs without widgets do not need a session connection, so it is switched
                // off while the options are still being parsed. Clearing graphical also makes
                // slider_shown() false.
                if (t.type != DisplayType::gtk && t.type != DisplayType::applet) {
                    gnome_client_disable_master_connection();
                    s.graphical = 0;
                }
                return true;
            }
        // Printed before returning, so the reason stands above the usage text that option_callback
        // adds.
        fprintf(stderr, _("invalid display type: %s\n"), arg);
        return false;
    }
    }
    return false;
}

// popt calls this for each option it finds in the table. The val column carries the option's
// letter, which is all apply_option needs to tell them apart.
void option_callback(poptContext con, enum poptCallbackReason reason, const struct poptOption* opt,
                     const char* arg, void*) {
    if (reason != POPT_CALLBACK_REASON_OPTION || !opt) return;
    if (!apply_option(static_cast<char>(opt->val), arg)) {
        poptPrintUsage(con, stderr, 0);
        exit(1);
    }
}

// The callback entry has to come first, since it covers the table it stands in. The other entries
// have no place to store a value, so the callback is the one route by which an argument reaches
// the settings.
const struct poptOption options[] = {
    {nullptr, '\0', POPT_ARG_CALLBACK, reinterpret_cast<void*>(option_callback), 0, nullptr,
     nullptr},
    {"geometry", 'g', POPT_ARG_STRING, nullptr, 'g', N_("Geometry string: WxH+X+Y"), N_("GEO")},
    {"config-file", 'f', POPT_ARG_STRING, nullptr, 'f', N_("Configuration file name"), N_("FILE")},
    {"chart-interval", 'i', POPT_ARG_STRING, nullptr, 'i', N_("Chart update interval"), N_("SECS")},
    {"chart-filter", 'I', POPT_ARG_STRING, nullptr, 'I', N_("Chart low-pass filter time constant"),
     N_("SECS")},
    {"slider-interval", 'j', POPT_ARG_STRING, nullptr, 'j', N_("Slider update interval"),
     N_("SECS")},
    {"slider-filter", 'J', POPT_ARG_STRING, nullptr, 'J',
     N_("Slider low-pass filter time constant"), N_("SECS")},
    {"menubar", 'M', POPT_ARG_NONE, nullptr, 'M', N_("Adds a menubar to the main window"), nullptr},
    {"omit-slider", 'S', POPT_ARG_NONE, nullptr, 'S', N_("Omits slider window"), nullptr},
    {"display-type", 't', POPT_ARG_STRING, nullptr, 't',
     N_("TYPE is one of gtk, applet, text, or none"), N_("TYPE")},
    POPT_TABLEEND};

// A pass of our own: the options, the applet activation argument that the panel may add, help.
void parse_all(const char* name, int argc, char** argv) {
    // The panel may add this option. It is accepted so that popt does not report it as unknown,
    // and its value is then dropped; popt allocates the string, so it is freed below.
    char* goad = nullptr;
    const struct poptOption table[] = {
        {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, const_cast<poptOption*>(options), 0, nullptr,
         nullptr},
        {"activate-goad-server", '\0', POPT_ARG_STRING, &goad, 0, "Applet id to start", "ID"},
        POPT_AUTOHELP POPT_TABLEEND};
    poptContext pc = poptGetContext(name, argc, const_cast<const char**>(argv), table, 0);
    int rc;
    while ((rc = poptGetNextOpt(pc)) > 0) {
    }
    // popt returns -1 at the normal end of the arguments and a lower number for an error, so the
    // test must be below -1 and not below 0.
    if (rc < -1) {
        fprintf(stderr, "perfscroll: %s: %s\n", poptBadOption(pc, POPT_BADOPTION_NOALIAS),
                poptStrerror(rc));
        poptPrintUsage(pc, stderr, 0);
        poptFreeContext(pc);
        exit(1);
    }
    free(goad);
    poptFreeContext(pc);
}

// ---- drawing ----

void make_pens(GtkWidget* widget) {
    // Gives each chart parameter its pen, or a light one pen for each of its colours. It needs a
    // realized window and is run once, from the first configure event. Slider copies get no pens
    // here; draw_slider borrows them from the source.
    PerfscrollUi& ui = perfscroll_ui();
    ui.colormap = gtk_widget_get_colormap(widget);
    for (auto& p : perfscroll().chart.params) {
        if (p->is_light) {
            p->light_gcs.clear();
            for (GdkColor& c : p->light_colors) {
                // Fills in the pixel value that the pen needs, so it must come before the pen is
                // set. The last argument allows the nearest colour when a palette screen cannot
                // give the exact one.
                gdk_colormap_alloc_color(ui.colormap, &c, FALSE, TRUE);
                GdkGC* gc = gdk_gc_new(widget->window);
                gdk_gc_set_foreground(gc, &c);
                p->light_gcs.push_back(gc);
            }
        } else {
            gdk_colormap_alloc_color(ui.colormap, &p->color, FALSE, TRUE);
            p->gc = gdk_gc_new(widget->window);
            gdk_gc_set_foreground(p->gc, &p->color);
        }
    }
}

GdkGC* background_gc(GtkWidget* w) {
    return w->style->bg_gc[GTK_WIDGET_STATE(w)];
}
GdkGC* foreground_gc(GtkWidget* w) {
    return w->style->fg_gc[GTK_WIDGET_STATE(w)];
}

// The pen is tested too, because it is null until make_pens has run.
bool shown_trace(const chart_param& p) {
    return p.active && !p.is_light && p.gc;
}

// Steps back one place in the ring. Adding the size first keeps the remainder from going negative:
// with a ring of 4, slot 0 gives (0 - 1 + 4) % 4 = 3. The size must be above zero.
int slot_before(const chart_data& c, int slot) {
    return (slot - 1 + c.ring_size) % c.ring_size;
}

// Redraws the traces from the history into the pixmap, newest sample at the right edge. With width
// 100, ring size 4 and current 2, the first segment joins slot 2 at x 99 to slot 1 at x 98.
// Parameters are drawn last to first, so the first one listed ends up on top.
void draw_traces(GtkWidget* area) {
    PerfscrollUi& ui = perfscroll_ui();
    chart_data& chart = perfscroll().chart;
    const int w = area->allocation.width, h = area->allocation.height;
    for (auto it = chart.params.rbegin(); it != chart.params.rend(); ++it) {
        const chart_param& p = **it;
        if (!shown_trace(p)) continue;
        const int n = std::min(chart.valid, w);
        int slot = chart.current;
        int x = w - 1;
        for (int i = 0; i < n; ++i, --x) {
            int before = slot_before(chart, slot);
            gdk_draw_line(ui.pixmap, p.gc, x, value_to_y(p.history[slot], h, p), x - 1,
                          value_to_y(p.history[before], h, p));
            slot = before;
        }
    }
}

// Draws on the window and not on the pixmap. The marks and lights stay in place while the traces
// scroll beneath them, but every copy of the pixmap wipes them, so callers draw them after the
// copy.
void draw_ticks_and_lights(GtkWidget* area) {
    const Perfscroll& ps = perfscroll();
    const int w = area->allocation.width, h = area->allocation.height;
    GdkGC* black = area->style->black_gc;
    for (const Tick& t : tick_marks(w, ps.settings.minor_ticks, ps.settings.major_ticks)) {
        int e = t.major ? 3 : 1;
        gdk_draw_line(area->window, black, t.x, h / 2 - e, t.x, h / 2 + e);
    }
    int x = 0;
    for (const auto& p : ps.chart.params) {
        if (!p->is_light) continue;
        if (ps.settings.status_outline) gdk_draw_rectangle(area->window, black, FALSE, x, 0, 9, 9);
        // Level 0 draws nothing, and the other levels count from 1: level 2 takes light_gcs[1],
        // the second colour. The size test also covers a light whose pens have not been made yet.
        int k = light_level(p->history[ps.chart.current], p->light_count);
        if (k > 0 && static_cast<size_t>(k) <= p->light_gcs.size())
            gdk_draw_rectangle(area->window, p->light_gcs[k - 1], TRUE, x + 1, 1, 9, 9);
        x += 10;
    }
}

gboolean chart_configure(GtkWidget* area, GdkEventConfigure*, gpointer) {
    PerfscrollUi& ui = perfscroll_ui();
    // The colormap doubles as the sign that the pens exist, so later size changes do not allocate
    // them again.
    if (!ui.colormap) make_pens(area);
    if (ui.pixmap) g_object_unref(ui.pixmap);
    const int w = area->allocation.width, h = area->allocation.height;
    ui.pixmap = gdk_pixmap_new(area->window, w, h, -1);
    // A new pixmap holds undefined pixels, so it is cleared at once. The traces follow in the
    // expose handler, after the scale has been worked out for the new width.
    gdk_draw_rectangle(ui.pixmap, background_gc(area), TRUE, 0, 0, w, h);
    rescale_chart(perfscroll().chart, w);
    return FALSE;
}

gboolean chart_expose(GtkWidget* area, GdkEventExpose* ev, gpointer) {
    PerfscrollUi& ui = perfscroll_ui();
    if (!ui.pixmap) return FALSE;
    // The traces are drawn here as well as on each tick, because a configure event leaves only the
    // background in the pixmap. Only the exposed rectangle is then copied to the window.
    draw_traces(area);
    gdk_draw_drawable(area->window, foreground_gc(area), ui.pixmap, ev->area.x, ev->area.y,
                      ev->area.x, ev->area.y, ev->area.width, ev->area.height);
    draw_ticks_and_lights(area);
    return FALSE;
}

void draw_slider(GtkWidget* area) {
    if (!area->window) return;
    const int w = area->allocation.width, h = area->allocation.height;
    gdk_draw_rectangle(area->window, background_gc(area), TRUE, 0, 0, w, h);
    const chart_data& slider = perfscroll().slider;
    for (auto it = slider.params.rbegin(); it != slider.params.rend(); ++it) {
        const chart_param& p = **it;
        // A slider parameter copied from the chart uses the pen of its source, so pointer and
        // trace have the same colour. The pen is null until the chart area has been configured.
        const GdkGC* pen = p.source ? p.source->gc : p.gc;
        if (!p.active || p.is_light || !pen) continue;
        int y = value_to_y(p.history[0], h, p);
        // A triangle with its tip on the left edge at the height of the value. With w 10 and y 20
        // the corners are (0,20), (10,15) and (10,25).
        GdkPoint points[] = {{0, y}, {w, y - w / 2}, {w, y + w / 2}};
        gdk_draw_polygon(area->window, const_cast<GdkGC*>(pen), TRUE, points, 3);
    }
}

gboolean slider_expose(GtkWidget* area, GdkEventExpose*, gpointer) {
    draw_slider(area);
    return FALSE;
}

// ---- menus and dialogs ----

void show_help() {
    gnome_help_display("perfscroll", "index.html");
}

void show_about() {
    GtkWidget* about = gnome_about_new(
        _("perfscroll"), PERFSCROLL_ABOUT_VERSION, "Copyright the perfscroll developers",
        {"The perfscroll developers"},
        _("The GNOME perfscroll program plots various user-specified parameters as a function of "
          "time.  Its main use is to chart system performance parameters such as CPU load, CPU "
          "utilization, network traffic levels, and the like.  Other more ingenious uses are "
          "left as an exercise for the interested user."));
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

// The applet runs in the applet library's main loop and the window in GTK's, so each has to be
// ended by its own call.
void quit_main() {
    if (perfscroll().display == DisplayType::applet)
        applet_widget_gtk_main_quit();
    else
        gtk_main_quit();
}

void menu_exit(GtkWidget*, gpointer) {
    quit_main();
}
void menu_about(GtkWidget*, gpointer) {
    show_about();
}

const GnomeUIInfo file_menu[] = {
    {GnomeUIInfoType::Item, N_("E_xit"), N_("Terminate the perfscroll program"), menu_exit, nullptr,
     GDK_x, GDK_CONTROL_MASK, nullptr},
    {GnomeUIInfoType::End, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0), nullptr}};
const GnomeUIInfo help_menu[] = {
    {GnomeUIInfoType::Item, N_("_About"), N_("Info about the perfscroll program"), menu_about,
     nullptr, 0, GdkModifierType(0), nullptr},
    {GnomeUIInfoType::Separator, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0),
     nullptr},
    {GnomeUIInfoType::HelpEntries, "perfscroll", nullptr, nullptr, nullptr, 0, GdkModifierType(0),
     nullptr},
    {GnomeUIInfoType::End, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0), nullptr}};
const GnomeUIInfo mainmenu[] = {
    {GnomeUIInfoType::Subtree, N_("_File"), nullptr, nullptr, file_menu, 0, GdkModifierType(0),
     nullptr},
    {GnomeUIInfoType::Subtree, N_("_Help"), nullptr, nullptr, help_menu, 0, GdkModifierType(0),
     nullptr},
    {GnomeUIInfoType::End, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0), nullptr}};

// The number is the item's place in the label list of popup_menu, with Exit as the default case.
// Changing the order there means changing it here.
void popup_chosen(GtkMenuItem*, gpointer which) {
    switch (GPOINTER_TO_INT(which)) {
    case 0:
        show_help();
        break;
    case 1:
        show_about();
        break;
    case 2:
        gtk_widget_show_all(params_dialog(perfscroll_ui().menu_parent));
        break;
    default:
        quit_main();
    }
}

// The menu is built on the first click and reused. Its items carry only a number, so the clicked
// widget is stored on every click for the dialog to use as its parent.
void popup_menu(GtkWidget* clicked, GdkEventButton* ev) {
    PerfscrollUi& ui = perfscroll_ui();
    ui.menu_parent = clicked;
    if (!ui.popup_menu) {
        ui.popup_menu = gtk_menu_new();
        const char* labels[] = {_("Help"), _("About"), _("Params"), _("Exit")};
        for (int i = 0; i < 4; ++i) {
            GtkWidget* item = gtk_menu_item_new_with_label(labels[i]);
            g_signal_connect(item, "activate", G_CALLBACK(popup_chosen), GINT_TO_POINTER(i));
            gtk_menu_shell_append(GTK_MENU_SHELL(ui.popup_menu), item);
        }
        gtk_widget_show_all(ui.popup_menu);
    }
    gtk_menu_popup(GTK_MENU(ui.popup_menu), nullptr, nullptr, nullptr, nullptr, ev->button,
                   ev->time);
}

const char* scale_word(const chart_param& p) {
    return p.is_light ? "*" : p.log_scale ? "log" : "-";
}

// The vector belongs to the dialog and is deleted with it, so the pointer must not be used after
// the dialog is destroyed.
std::vector<GtkWidget*>* checks_of(GtkWidget* dialog) {
    return static_cast<std::vector<GtkWidget*>*>(g_object_get_data(G_OBJECT(dialog), "checks"));
}

// The response is the button's place in the list given by params_dialog: OK 0, Apply 1, Cancel 2,
// Help 3. Closing the window by other means gives a negative number and acts like Cancel. OK has
// to apply before it destroys, since the check buttons go with the dialog.
void params_response(GtkDialog* dialog, gint response, gpointer) {
    switch (response) {
    case 0:
        params_apply(GTK_WIDGET(dialog));
        gtk_widget_destroy(GTK_WIDGET(dialog));
        break;
    case 1:
        params_apply(GTK_WIDGET(dialog));
        break;
    case 3:
        show_help();
        break;
    default:
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }
}

std::string range_text(float low, float high) {
    return string_printf("%s ... %s", format_eng(low).c_str(), format_eng(high).c_str());
}

void quit_on_destroy(GtkWidget*, gpointer) {
    quit_main();
}
// Returning FALSE lets GTK go on and destroy the window.
gboolean delete_quits(GtkWidget*, GdkEvent*, gpointer) {
    quit_main();
    return FALSE;
}

// Serves both the size and the orientation signal. The new value is ignored because applet_resize
// asks the panel for both.
void resize_on_orient(AppletWidget* a, gint, gpointer) {
    applet_resize(GTK_WIDGET(a));
}

void applet_help(AppletWidget*, gpointer) {
    show_help();
}
void applet_about(AppletWidget*, gpointer) {
    show_about();
}
void applet_params(AppletWidget* a, gpointer) {
    gtk_widget_show_all(params_dialog(GTK_WIDGET(a)));
}

// Gives the present size and root position in the form that -g reads, such as 200x50+10+10. A
// window that is not realized yet gives zeros.
std::string geometry_string(GtkWidget* window) {
    gint x = 0, y = 0, w = 0, h = 0;
    if (window->window) {
        gdk_window_get_origin(window->window, &x, &y);
        gdk_drawable_get_size(window->window, &w, &h);
    }
    return string_printf("%dx%d+%d+%d", w, h, x, y);
}

// The geometry is taken at the moment of saving, so a window that was moved or resized comes back
// as it is now. TRUE reports the save as successful.
gboolean save_yourself(GnomeClient* client, gint, gint, gboolean, gint, gboolean, gpointer) {
    gnome_client_set_restart_command(client,
                                     restart_command(geometry_string(perfscroll_ui().window)));
    return TRUE;
}

// Closes the X socket in any program started later through exec, so a child does not hold the
// connection open.
void x_connection_not_inherited() {
    if (GdkDisplay* d = gdk_display_get_default())
        fcntl(ConnectionNumber(GDK_DISPLAY_XDISPLAY(d)), F_SETFD, FD_CLOEXEC);
}

} // namespace

const struct poptOption* perfscroll_options() {
    return options;
}

void option_pass(int argc, char** argv) {
    parse_all("perfscroll", argc, argv);
}

bool perfscroll_gnome_init(int argc, char** argv) {
    parse_all("perfscroll", argc, argv);
    // GTK is given the program name alone. The real arguments have already been parsed, and GTK
    // would otherwise look through them for options of its own.
    int one = 1;
    char* args[] = {argv[0], nullptr};
    char** pargs = args;
    if (!gtk_init_check(&one, &pargs)) {
        fputs("perfscroll: cannot open the display\n", stderr);
        return false;
    }
    x_connection_not_inherited();
    return true;
}

// Builds the chart, with the slider beside it if shown, and starts their timers. It is meant to be
// called once: a second call would add more timers on the same data. The ticks begin only when the
// main loop runs.
GtkWidget* make_chart_box(int chart_width, int chart_height) {
    PerfscrollUi& ui = perfscroll_ui();
    const Settings& s = perfscroll().settings;
    GtkWidget* box = gtk_hbox_new(FALSE, 0);
    ui.chart_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(ui.chart_area, chart_width, chart_height);
    // The chart area has to ask for button presses to get them, but it connects no handler. They
    // pass up to the top window, where button_handler is connected.
    gtk_widget_set_events(ui.chart_area, GDK_EXPOSURE_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(ui.chart_area, "configure_event", G_CALLBACK(chart_configure), nullptr);
    g_signal_connect(ui.chart_area, "expose_event", G_CALLBACK(chart_expose), nullptr);
    gtk_box_pack_start(GTK_BOX(box), ui.chart_area, TRUE, TRUE, 0);
    if (slider_shown()) {
        gtk_box_pack_start(GTK_BOX(box), gtk_vseparator_new(), FALSE, TRUE, 0);
        ui.slider_area = gtk_drawing_area_new();
        gtk_widget_set_size_request(ui.slider_area, s.slider_width, chart_height);
        gtk_widget_set_events(ui.slider_area, GDK_EXPOSURE_MASK);
        g_signal_connect(ui.slider_area, "expose_event", G_CALLBACK(slider_expose), nullptr);
        gtk_box_pack_start(GTK_BOX(box), ui.slider_area, FALSE, FALSE, 0);
        g_timeout_add(milliseconds(s.slider_interval), slider_tick, nullptr);
    }
    g_timeout_add(milliseconds(s.chart_interval), chart_tick, nullptr);
    return box;
}

// Samples even when there is nothing to draw on yet, so the history fills from the first tick.
// Each path returns TRUE, because FALSE would remove the timer.
gboolean chart_tick(gpointer) {
    Perfscroll& ps = perfscroll();
    PerfscrollUi& ui = perfscroll_ui();
    ++ps.tick;
    sample_chart(ps.chart);
    GtkWidget* area = ui.chart_area;
    if (!area || !ui.pixmap || !area->window) return TRUE;
    const int w = area->allocation.width, h = area->allocation.height;
    // After a change of scale the pixels already drawn no longer fit, so everything is redrawn
    // from the history. Otherwise the picture is moved and only the newest segment is added.
    if (rescale_chart(ps.chart, w)) {
        gdk_draw_rectangle(ui.pixmap, background_gc(area), TRUE, 0, 0, w, h);
        draw_traces(area);
    } else {
        // Copies the pixmap onto itself one pixel to the left. That leaves the old last column in
        // place, so it is cleared before the new segment is drawn from w - 2 to w - 1.
        gdk_draw_drawable(ui.pixmap, foreground_gc(area), ui.pixmap, 1, 0, 0, 0, w - 1, h);
        gdk_draw_rectangle(ui.pixmap, background_gc(area), TRUE, w - 1, 0, 1, h);
        const chart_data& c = ps.chart;
        for (auto it = c.params.rbegin(); it != c.params.rend(); ++it) {
            const chart_param& p = **it;
            if (!shown_trace(p)) continue;
            gdk_draw_line(ui.pixmap, p.gc, w - 2,
                          value_to_y(p.history[slot_before(c, c.current)], h, p), w - 1,
                          value_to_y(p.history[c.current], h, p));
        }
    }
    gdk_draw_drawable(area->window, foreground_gc(area), ui.pixmap, 0, 0, 0, 0, w, h);
    draw_ticks_and_lights(area);
    refresh_values_list();
    return TRUE;
}

// Runs on its own interval, apart from the chart. The slider keeps no trace, so the whole area is
// drawn again from history slot 0.
gboolean slider_tick(gpointer) {
    sample_chart(perfscroll().slider);
    if (GtkWidget* area = perfscroll_ui().slider_area) draw_slider(area);
    return TRUE;
}

// Makes the name usable from another directory. An absolute path stays as it is; "./perfscroll"
// started in /tmp becomes "/tmp/./perfscroll"; a bare name is looked up in PATH and returned
// unchanged if it is not found there.
std::string program_path(const std::string& argv0) {
    if (argv0.find('/') != std::string::npos) {
        if (argv0[0] == '/') return argv0;
        char* cwd = g_get_current_dir();
        std::string p = std::string(cwd) + "/" + argv0;
        g_free(cwd);
        return p;
    }
    gchar* found = g_find_program_in_path(argv0.c_str());
    std::string p = found ? found : argv0;
    g_free(found);
    return p;
}

// Gives the program path, -g and the geometry, followed by -f and the file name only if a
// configuration file has been set.
std::vector<std::string> restart_command(const std::string& geometry) {
    std::vector<std::string> argv = {program_path(perfscroll_ui().program), "-g", geometry};
    if (const auto& f = perfscroll().settings.config_file) {
        argv.push_back("-f");
        argv.push_back(*f);
    }
    return argv;
}

// The open window is itself the state: if there is one it is destroyed, and its destroy handler
// clears both pointers, so the next call opens a new list.
void toggle_values_list(GtkWidget* clicked) {
    PerfscrollUi& ui = perfscroll_ui();
    if (ui.values_window) {
        gtk_widget_destroy(ui.values_window);
        return;
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_wmclass(GTK_WINDOW(win), "perfscroll_values", "Perfscroll");
    gtk_widget_set_style(win, gtk_widget_get_style(clicked));
    GtkWidget* top = gtk_widget_get_toplevel(clicked);
    if (GTK_IS_WINDOW(top)) gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(top));
    gint px = 0, py = 0;
    gdk_display_get_pointer(gdk_display_get_default(), nullptr, &px, &py, nullptr);
    gtk_window_move(GTK_WINDOW(win), px, py);
    gchar* titles[] = {const_cast<gchar*>(_("Param")), const_cast<gchar*>(_("Current")),
                       const_cast<gchar*>(_("Top")), const_cast<gchar*>(_("Scale"))};
    ui.values_list = gtk_clist_new_with_titles(4, titles);
    gtk_container_add(GTK_CONTAINER(win), ui.values_list);
    ui.values_window = win;
    // Also runs when the user closes the list through the window manager, so no pointer to a dead
    // widget is left for the next chart tick. The plus sign turns the lambda into a plain function
    // pointer, which the cast in G_CALLBACK needs.
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         perfscroll_ui().values_window = nullptr;
                         perfscroll_ui().values_list = nullptr;
                     }),
                     nullptr);
    // The rows are filled in before the window is shown, so it opens with its columns already
    // sized. The list pointer must be set by then, or the refresh returns at once.
    refresh_values_list();
    gtk_widget_show_all(win);
}

void refresh_values_list() {
    PerfscrollUi& ui = perfscroll_ui();
    if (!ui.values_list) return;
    GtkCList* list = GTK_CLIST(ui.values_list);
    const chart_data& chart = perfscroll().chart;
    // Freezing holds back the repaint until all rows are in place, so rebuilding on every tick
    // does not flicker.
    gtk_clist_freeze(list);
    gtk_clist_clear(list);
    GdkColor background = gtk_widget_get_style(ui.values_window)->bg[GTK_STATE_NORMAL];
    for (const auto& p : chart.params) {
        std::string current = format_eng(p->history[static_cast<size_t>(chart.current)]);
        std::string top = format_eng(p->top);
        std::string name = tr(p->name);
        // The row points into the strings above. The list copies the texts when a row is appended,
        // so they need to live only until the end of this round.
        gchar* row[] = {name.data(), current.data(), top.data(),
                        const_cast<gchar*>(scale_word(*p))};
        int r = gtk_clist_append(list, row);
        GdkColor fg = p->color;
        gtk_clist_set_foreground(list, r, &fg);
        gtk_clist_set_background(list, r, &background);
    }
    gtk_clist_columns_autosize(list);
    gtk_clist_thaw(list);
}

// Builds one page per chart parameter from the values of this moment; an open dialog does not
// follow the ticks. It is returned without being shown, so callers show it themselves. A null
// parent is allowed and leaves the dialog without an owner window.
GtkWidget* params_dialog(GtkWidget* parent) {
    GtkWidget* dialog =
        gnome_dialog_new(_("Perfscroll Parameters"),
                         {GTK_STOCK_OK, GTK_STOCK_APPLY, GTK_STOCK_CANCEL, GTK_STOCK_HELP});
    if (parent) {
        GtkWidget* top = gtk_widget_get_toplevel(parent);
        if (GTK_IS_WINDOW(top)) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
    }
    auto* checks = new std::vector<GtkWidget*>;
    // Ties the vector to the dialog, which deletes it when it is finalized or the data is
    // replaced.
    g_object_set_data_full(G_OBJECT(dialog), "checks", checks,
                           [](gpointer p) { delete static_cast<std::vector<GtkWidget*>*>(p); });
    GtkWidget* notebook = gtk_notebook_new();
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), notebook, TRUE, TRUE, 0);
    const chart_data& chart = perfscroll().chart;
    for (const auto& p : chart.params) {
        GtkWidget* page = gtk_vbox_new(FALSE, 4);
        gtk_container_set_border_width(GTK_CONTAINER(page), 6);
        gchar* titles[] = {const_cast<gchar*>(_("Param")), const_cast<gchar*>(_("Value"))};
        GtkWidget* list = gtk_clist_new_with_titles(2, titles);
        const std::string current = format_eng(p->history[static_cast<size_t>(chart.current)]);
        const std::string rows[][2] = {
            {_("Identifier"), tr(p->name)},
            {_("Color"), tr(p->color_name.value_or(""))},
            {_("Filename"), gnome_display_text(p->filename.value_or(""))},
            {_("Pattern"), gnome_display_text(p->pattern.value_or(""))},
            {_("Equation"), gnome_display_text(p->equation.value_or(""))},
            {_("Expected range"), range_text(p->expected_min, p->expected_max)},
            {_("Displayed range"), range_text(p->bottom, p->top)},
            {_("Current value"), current},
        };
        for (const auto& r : rows) {
            gchar* cells[] = {const_cast<gchar*>(r[0].c_str()), const_cast<gchar*>(r[1].c_str())};
            gtk_clist_append(GTK_CLIST(list), cells);
        }
        gtk_clist_columns_autosize(GTK_CLIST(list));
        gtk_box_pack_start(GTK_BOX(page), list, TRUE, TRUE, 0);
        GtkWidget* check = gtk_check_button_new_with_label(_("Active"));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), p->active);
        gtk_box_pack_start(GTK_BOX(page), check, FALSE, FALSE, 0);
        // One button for each parameter, in the order of the chart. params_apply pairs them by
        // index alone, so this order must be kept.
        checks->push_back(check);
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, gtk_label_new(tr(p->name).c_str()));
    }
    g_signal_connect(dialog, "response", G_CALLBACK(params_response), nullptr);
    return dialog;
}

std::vector<GtkWidget*> params_check_buttons(GtkWidget* dialog) {
    return *checks_of(dialog);
}

// Copies each button's state to the chart parameter with the same index and to its slider copy, if
// it has one, so trace and pointer appear and vanish together. The loop stops at the shorter of
// the two lists.
void params_apply(GtkWidget* dialog) {
    const auto& checks = *checks_of(dialog);
    chart_data& chart = perfscroll().chart;
    for (size_t i = 0; i < checks.size() && i < chart.params.size(); ++i) {
        uint8_t on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checks[i])) ? 1 : 0;
        chart.params[i]->active = on;
        if (chart.params[i]->slider_copy) chart.params[i]->slider_copy->active = on;
    }
}

gboolean button_handler(GtkWidget* widget, GdkEventButton* event, gpointer) {
    // A double click also sends its second press on its own; only single presses count.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == 1) {
        toggle_values_list(widget);
        return TRUE;
    }
    if (event->button == 3) {
        popup_menu(widget, event);
        return TRUE;
    }
    return FALSE;
}

// On a horizontal panel the chart is three times as wide as it is high: size 48 gives 144 by 48.
// On a vertical one it shares the width with the slider and the separator: 48 with a slider of 10
// leaves 48 - 10 - 2 = 36. The width is kept at 1 or more, because a panel narrower than the
// slider would give a negative number.
void applet_resize(GtkWidget* applet) {
    PerfscrollUi& ui = perfscroll_ui();
    const Settings& s = perfscroll().settings;
    AppletWidget* a = APPLET_WIDGET(applet);
    int size = applet_widget_get_panel_pixel_size(a);
    PanelOrientType o = applet_widget_get_panel_orient(a);
    int width;
    if (o == ORIENT_UP || o == ORIENT_DOWN)
        width = 3 * size;
    else
        width = slider_shown() ? size - s.slider_width - 2 : size;
    gtk_widget_set_size_request(ui.chart_area, std::max(width, 1), size);
    if (ui.slider_area) gtk_widget_set_size_request(ui.slider_area, s.slider_width, size);
}

void run_gtk() {
    Perfscroll& ps = perfscroll();
    PerfscrollUi& ui = perfscroll_ui();
    const Settings& s = ps.settings;
    GtkWidget* box = make_chart_box(s.chart_width, s.chart_height);
    GnomeApp* app = gnome_app_new("perfscroll", _("Perfscroll Viewer"));
    ui.window = app->window;
    // The tiny size request lets the user shrink the window below the size the chart asks for; the
    // default size on the next line decides how it opens.
    gtk_widget_set_size_request(app->window, 1, 1);
    gtk_window_set_default_size(GTK_WINDOW(app->window), s.chart_width, s.chart_height);
    g_signal_connect(app->window, "destroy", G_CALLBACK(quit_on_destroy), nullptr);
    g_signal_connect(app->window, "delete_event", G_CALLBACK(delete_quits), nullptr);
    g_signal_connect(app->window, "button_press_event", G_CALLBACK(button_handler), nullptr);
    if (s.menu) gnome_app_create_menus(app, mainmenu, nullptr);
    gnome_app_set_contents(app, box);

    int x = ps.x, y = ps.y;
    // An offset from the right or bottom edge arrives as zero or negative, so adding it to the far
    // edge moves the window inwards: -5 on a screen 1000 wide, with a chart of 300 and a slider of
    // 10, gives 685.
    if (ps.geometry_flags & XNegative) x = x + ps.root_width - s.chart_width - s.slider_width;
    if (ps.geometry_flags & YNegative) y = y + ps.root_height - s.chart_height;
    // Without a position on the command line the window is not moved, and its placement is left to
    // the window manager.
    if (ps.geometry_flags & (XValue | YValue)) gtk_window_move(GTK_WINDOW(app->window), x, y);

    if (GnomeClient* client = gnome_master_client()) {
        char* cwd = g_get_current_dir();
        // The configuration file name may be relative, so the session manager needs the directory
        // along with the restart command.
        gnome_client_set_current_directory(client, cwd);
        g_free(cwd);
        g_signal_connect(client, "save_yourself", G_CALLBACK(save_yourself), nullptr);
    }
    gtk_widget_show_all(app->window);
    gtk_main();
    // The function does not return: leaving the main loop ends the program with status 0.
    exit(0);
}

void run_applet() {
    PerfscrollUi& ui = perfscroll_ui();
    // 15 by 15 is only a starting size; applet_resize sets the real one when the panel reports its
    // pixel size or orientation.
    GtkWidget* box = make_chart_box(15, 15);
    if (ui.slider_area)
        gtk_widget_set_size_request(ui.slider_area, perfscroll().settings.slider_width, 15);
    GtkWidget* applet = applet_widget_new("perfscroll_applet");
    if (!applet) {
        fputs("perfscroll: cannot create the applet\n", stderr);
        exit(1);
    }
    // Set so that code asking for the main window finds the applet here, as it finds the viewer
    // window in run_gtk.
    ui.window = applet;
    g_signal_connect(applet, "destroy", G_CALLBACK(quit_on_destroy), nullptr);
    g_signal_connect(applet, "delete_event", G_CALLBACK(delete_quits), nullptr);
    g_signal_connect(applet, "change_pixel_size", G_CALLBACK(resize_on_orient), nullptr);
    g_signal_connect(applet, "change_orient", G_CALLBACK(resize_on_orient), nullptr);
    g_signal_connect(applet, "button_press_event", G_CALLBACK(button_handler), nullptr);
    AppletWidget* a = APPLET_WIDGET(applet);
    applet_widget_register_stock_callback(a, "help", "Help", _("Help"), applet_help, nullptr);
    applet_widget_register_stock_callback(a, "about", "Menu_About", _("About"), applet_about,
                                          nullptr);
    applet_widget_register_callback(a, "params", _("Params..."), applet_params, nullptr);
    applet_widget_add(a, box);
    gtk_widget_show_all(applet);
    applet_widget_gtk_main();
    exit(0);
}
