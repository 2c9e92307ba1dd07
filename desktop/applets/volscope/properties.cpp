// Settings keys of an applet instance and the properties box that edits them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "gnome/config.h"
#include "gnome/ui.h"
#include "volscope.h"

namespace {

// Loads and saves an applet's settings and lets the user edit them in a property box.
// property_show copies the current values into the p_ fields, the widgets change only those copies
// or their own text, and apply moves everything into the live settings and restarts what depends
// on them. Theme and host are g_malloc strings owned by monitor_data, with null standing for an
// empty setting. The p_ fields must be filled before the pages are built, because the widgets take
// their first values from them.
char* none_if_empty(const std::string& s) {
    return s.empty() ? nullptr : g_strdup(s.c_str());
}

void mark_changed(monitor_data* md) {
    // The box enables its Apply button on this call. Without an open box there is nothing to mark.
    if (md->propwindow) gnome_property_box_changed(GNOME_PROPERTY_BOX(md->propwindow));
}

// Choosing a radio button toggles two of them, the one switched off and the one switched on. Only
// the latter may store its mode, so an inactive button is ignored.
void peak_toggled(GtkToggleButton* b, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    if (!gtk_toggle_button_get_active(b)) return;
    md->p_peak_mode = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "peak-mode"));
    mark_changed(md);
}

void connect_toggled(GtkToggleButton* b, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    md->p_connect_points = gtk_toggle_button_get_active(b);
    mark_changed(md);
}

// The handler's data is the int to be set, which leaves no room for the monitor; that comes from
// the adjustment's "monitor" data. The cast drops any fraction.
void scale_moved(GtkAdjustment* adj, gpointer field) {
    *static_cast<int*>(field) = int(adj->value);
    auto* md = static_cast<monitor_data*>(g_object_get_data(G_OBJECT(adj), "monitor"));
    mark_changed(md);
}

void entry_edited(GtkEditable*, gpointer data) {
    mark_changed(static_cast<monitor_data*>(data));
}

GtkWidget* framed(const char* title, GtkWidget* child) {
    GtkWidget* f = gtk_frame_new(title);
    GtkWidget* inner = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(inner), 5);
    gtk_box_pack_start(GTK_BOX(inner), child, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(f), inner);
    return f;
}

// Builds a scale bound directly to one int of md. The field has to outlive the scale, because
// scale_moved writes through the pointer.
GtkWidget* int_scale(monitor_data* md, int* field, int lo, int hi) {
    GtkObject* adj = gtk_adjustment_new(*field, lo, hi, 1, 1, 0);
    g_object_set_data(G_OBJECT(adj), "monitor", md);
    GtkWidget* s = gtk_hscale_new(GTK_ADJUSTMENT(adj));
    gtk_scale_set_digits(GTK_SCALE(s), 0);
    // The field is written once the slider rests or is let go, not at each step of a drag.
    gtk_range_set_update_policy(GTK_RANGE(s), GTK_UPDATE_DELAYED);
    g_signal_connect(adj, "value-changed", G_CALLBACK(scale_moved), field);
    return s;
}

GtkWidget* general_page(monitor_data* md) {
    GtkWidget* vbox = gtk_vbox_new(FALSE, 5);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 5);

    GtkWidget* peaks = gtk_hbox_new(FALSE, 5);
    GSList* group = nullptr;
    const char* names[] = {"off", "active", "smooth"};
    // The loop index is also the stored peak mode, so the order of the names must match PeakMode.
    for (int i = 0; i < 3; i++) {
        GtkWidget* b = gtk_radio_button_new_with_label(group, names[i]);
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(b));
        g_object_set_data(G_OBJECT(b), "peak-mode", GINT_TO_POINTER(i));
        // The button is set before its handler is connected, so opening the box does not count as
        // an edit. With mode 1, activating "active" does switch off the already connected "off"
        // button, but peak_toggled ignores that one.
        if (md->p_peak_mode == i) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
        g_signal_connect(b, "toggled", G_CALLBACK(peak_toggled), md);
        gtk_box_pack_start(GTK_BOX(peaks), b, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(vbox), framed("Peak indicator", peaks), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox),
                       framed("Peak indicator falloff speed", int_scale(md, &md->p_falloff, 1, 10)),
                       FALSE, FALSE, 0);

    GtkWidget* scope = gtk_vbox_new(FALSE, 5);
    gtk_box_pack_start(GTK_BOX(scope), int_scale(md, &md->p_scope_scale, 1, 10), FALSE, FALSE, 0);
    GtkWidget* points = gtk_check_button_new_with_label("Connect points in scope");
    // As with the radio buttons, the state is set before the handler is connected so that it does
    // not mark the box as changed.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(points), md->p_connect_points);
    g_signal_connect(points, "toggled", G_CALLBACK(connect_toggled), md);
    gtk_box_pack_start(GTK_BOX(scope), points, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), framed("Scope (scale 1:X, where X = ? )", scope), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(vbox),
        framed("Screen refresh (frames per second)", int_scale(md, &md->p_fps, 5, 40)), FALSE,
        FALSE, 0);
    return vbox;
}

// Only puts the row's path into the entry. That emits the entry's changed signal, which marks the
// box, and the theme itself is loaded when apply reads the entry.
void theme_row_selected(GtkCList* list, gint row, gint, GdkEvent*, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    const char* path = static_cast<const char*>(gtk_clist_get_row_data(list, row));
    gtk_entry_set_text(GTK_ENTRY(md->theme_entry), path ? path : "");
}

GtkWidget* theme_page(monitor_data* md) {
    GtkWidget* vbox = gtk_vbox_new(FALSE, 5);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 5);
    GtkWidget* label = gtk_label_new("Theme file (directory):");
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
    gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 0);
    md->theme_entry = gtk_entry_new();
    // Connecting the handler after this line keeps the initial text from marking the box as
    // changed.
    gtk_entry_set_text(GTK_ENTRY(md->theme_entry), md->theme ? md->theme : "");
    g_signal_connect(md->theme_entry, "changed", G_CALLBACK(entry_edited), md);
    gtk_box_pack_start(GTK_BOX(vbox), md->theme_entry, FALSE, FALSE, 0);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    const char* titles[] = {"Themes:"};
    GtkWidget* list = gtk_clist_new_with_titles(1, const_cast<char**>(titles));
    gtk_clist_column_titles_passive(GTK_CLIST(list));
    gtk_widget_set_name(list, "volscope-themes");
    const char* none_row[] = {"None (default)"};
    int row = gtk_clist_append(GTK_CLIST(list), const_cast<char**>(none_row));
    // The default row carries an empty path, so choosing it empties the entry and apply then takes
    // no theme. Each row owns its copy of the path and frees it with g_free.
    gtk_clist_set_row_data_full(GTK_CLIST(list), row, g_strdup(""), g_free);
    for (const auto& [name, path] : volscope_theme_list()) {
        const char* text[] = {name.c_str()};
        row = gtk_clist_append(GTK_CLIST(list), const_cast<char**>(text));
        gtk_clist_set_row_data_full(GTK_CLIST(list), row, g_strdup(path.c_str()), g_free);
    }
    g_signal_connect(list, "select_row", G_CALLBACK(theme_row_selected), md);
    gtk_container_add(GTK_CONTAINER(scrolled), list);
    gtk_box_pack_start(GTK_BOX(vbox), scrolled, TRUE, TRUE, 0);
    return vbox;
}

// The host has no p_ copy: the entry holds the edited text until apply compares it with the host
// in use.
GtkWidget* advanced_page(monitor_data* md) {
    GtkWidget* vbox = gtk_vbox_new(FALSE, 5);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 5);
    GtkWidget* label = gtk_label_new("ESD host to monitor:");
    gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
    gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 0);
    md->host_entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(md->host_entry), md->host ? md->host : "");
    g_signal_connect(md->host_entry, "changed", G_CALLBACK(entry_edited), md);
    gtk_box_pack_start(GTK_BOX(vbox), md->host_entry, FALSE, FALSE, 0);
    return vbox;
}

// Ignores the page number and takes over the settings of all pages on each call. Parts that are
// costly to restart, the frame timer and the sound connection, are touched only when their
// settings differ.
void apply(GnomePropertyBox*, gint, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    const char* theme = gtk_entry_get_text(GTK_ENTRY(md->theme_entry));
    g_free(md->theme);
    md->theme = none_if_empty(theme);
    // An empty entry, or a theme that cannot be loaded, falls back to the built-in look requested
    // by a null path.
    if (!md->theme || !change_to_skin(md->theme, md)) change_to_skin(nullptr, md);

    md->peak_mode = md->p_peak_mode;
    md->falloff = md->p_falloff;
    md->scope_scale = md->p_scope_scale;
    md->connect_points = md->p_connect_points;
    if (md->p_fps != md->fps) {
        // The new rate must be stored before the timer is reset, as reset_fps_timeout is given
        // only md to work from.
        md->fps = usable_fps(md->p_fps);
        reset_fps_timeout(md);
    }
    set_widget_modes(md);

    // This is a copy of the entry's text, so it stays valid while the old host is freed and
    // replaced.
    const std::string host = gtk_entry_get_text(GTK_ENTRY(md->host_entry));
    if (md->p_monitor_input != md->monitor_input || host != monitor_host(md)) {
        md->monitor_input = md->p_monitor_input;
        g_free(md->host);
        md->host = none_if_empty(host);
        // The old connection is stopped and a new one started only after both fields are set, so
        // that the new one uses the new values.
        stop_sound(md);
        init_sound(md);
    }
    // Comes last, when md already holds all the new settings.
    applet_widget_sync_config(md->applet);
}

void help(GnomePropertyBox*, gint, gpointer) {
    gnome_help_display(VOLSCOPE_APPLET_ID, "index.html#VOLSCOPEAPPLET-PREFS");
}

// Forgets the widgets that are going away, so that mark_changed does nothing and the next
// property_show builds a new box instead of raising a dead one.
void box_destroyed(GtkWidget*, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    md->propwindow = nullptr;
    md->theme_entry = md->host_entry = nullptr;
}

} // namespace

// Frees the old strings first, so theme and host must be null or come from g_malloc when this is
// called. A key that is missing takes the default written after its equals sign, for example 3 for
// the falloff.
void property_load(const char* path, monitor_data* md) {
    g_free(md->theme);
    g_free(md->host);
    gnome_config_push_prefix(path);
    md->peak_mode = gnome_config_get_int("volscope/peak=1");
    md->falloff = gnome_config_get_int("volscope/falloff=3");
    md->scope_scale = gnome_config_get_int("volscope/scale=5");
    md->connect_points = gnome_config_get_int("volscope/segments=1") != 0;
    // The file can be edited by hand, so the rate is brought into the usable range before a timer
    // is made from it.
    md->fps = usable_fps(gnome_config_get_int("volscope/fps=10"));
    md->theme = none_if_empty(gnome_config_get_string("volscope/theme="));
    md->host = none_if_empty(gnome_config_get_string("volscope/host="));
    md->monitor_input = gnome_config_get_int("volscope/monitor_input=0") != 0;
    gnome_config_pop_prefix();
}

// Writes the same keys that property_load reads, so a renamed key has to change in both. A null
// string is saved as an empty one, which loading turns back into null.
void property_save(const char* path, monitor_data* md) {
    gnome_config_push_prefix(path);
    gnome_config_set_int("volscope/peak", md->peak_mode);
    gnome_config_set_int("volscope/falloff", md->falloff);
    gnome_config_set_int("volscope/scale", md->scope_scale);
    gnome_config_set_int("volscope/segments", md->connect_points);
    gnome_config_set_int("volscope/fps", md->fps);
    gnome_config_set_string("volscope/theme", md->theme ? md->theme : "");
    gnome_config_set_string("volscope/host", md->host ? md->host : "");
    gnome_config_set_int("volscope/monitor_input", md->monitor_input);
    gnome_config_sync();
    gnome_config_pop_prefix();
}

// Returns pairs of name and path for the subdirectories of volscope's data directory that contain
// a themedata entry. With /usr/share as the data directory, a theme "blue" has the path
// /usr/share/volscope/blue. A directory that cannot be opened gives an empty list.
std::vector<std::pair<std::string, std::string>> volscope_theme_list() {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string dir = gnome_datadir() + "/volscope";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        // stat follows symbolic links, so a link to a theme directory counts as one.
        if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (stat((path + "/themedata").c_str(), &st) != 0) continue;
        out.emplace_back(e->d_name, path);
    }
    closedir(d);
    // readdir promises no order, so the pairs are sorted, which puts them in order of name.
    std::sort(out.begin(), out.end());
    return out;
}

// Opens at most one box for each monitor. A second request only raises the open one and leaves its
// unsaved edits as they are.
void property_show(AppletWidget*, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    if (md->propwindow) {
        gtk_window_present(GTK_WINDOW(md->propwindow));
        return;
    }
    // Fresh copies at each opening discard whatever was edited but not applied the last time.
    md->p_fps = md->fps;
    md->p_peak_mode = md->peak_mode;
    md->p_falloff = md->falloff;
    md->p_scope_scale = md->scope_scale;
    md->p_connect_points = md->connect_points;
    md->p_monitor_input = md->monitor_input;

    // The window pointer is set before the pages are built, so mark_changed is already live while
    // they are; that is why the pages set their widgets before connecting handlers.
    md->propwindow = gnome_property_box_new();
    gtk_window_set_title(GTK_WINDOW(md->propwindow), "Volscope Applet Settings");
    auto* box = GNOME_PROPERTY_BOX(md->propwindow);
    gnome_property_box_append_page(box, general_page(md), gtk_label_new("General"));
    gnome_property_box_append_page(box, theme_page(md), gtk_label_new("Theme"));
    gnome_property_box_append_page(box, advanced_page(md), gtk_label_new("Advanced"));
    g_signal_connect(md->propwindow, "apply", G_CALLBACK(apply), md);
    g_signal_connect(md->propwindow, "help", G_CALLBACK(help), md);
    g_signal_connect(md->propwindow, "destroy", G_CALLBACK(box_destroyed), md);
    gtk_widget_show_all(md->propwindow);
}
