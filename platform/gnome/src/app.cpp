// Application windows with menus built from tables.
#include "gnome/app.h"

#include <string>
#include <string_view>

#include "gnome/ui.h"

namespace {

// Keeps one GnomeApp record per window, attached to the window under this key, so that the record
// can be found from the window and goes away with it. The window is made first; menus and contents
// can then be set in either order, and setting one again destroys the widget it replaces. While a
// menu table is walked, its items are also stored on the window under their label paths, which is
// what the lookup by path reads.
const char* const app_key = "gnome-app";

// Called by GObject when the window's data is released, so no other code may delete the record.
void free_app(gpointer p) {
    delete static_cast<GnomeApp*>(p);
}

// Each help item owns its copy of the app id and does not depend on the table's string staying
// around.
struct HelpTarget {
    std::string app;
};

void open_help(GtkWidget*, gpointer p) {
    gnome_help_display(static_cast<HelpTarget*>(p)->app.c_str(), "index.html");
}

// GLib calls this when it discards the signal closure, at the latest together with the menu item.
void free_help(gpointer p, GClosure*) {
    delete static_cast<HelpTarget*>(p);
}

// Drops each underscore, so "E_xit" and "Exit" both give "Exit". A null label gives an empty
// string.
std::string plain(const char* label) {
    std::string out;
    for (const char* c = label; c && *c; ++c)
        if (*c != '_') out += *c;
    return out;
}

// Recurses into subtrees with a growing path: "E_xit" under "_File" is reached with path "File/"
// and stored as "menu:File/Exit". The table must finish with an End entry, since nothing else
// bounds the walk.
void fill_menu(GnomeApp* app, GtkWidget* shell, const GnomeUIInfo* table, gpointer data,
               const std::string& path) {
    for (const GnomeUIInfo* e = table; e && e->type != GnomeUIInfoType::End; ++e) {
        GtkWidget* item = nullptr;
        switch (e->type) {
        case GnomeUIInfoType::Separator:
            item = gtk_separator_menu_item_new();
            break;
        case GnomeUIInfoType::HelpEntries: {
            item = gtk_image_menu_item_new_from_stock(GTK_STOCK_HELP, nullptr);
            g_signal_connect_data(item, "activate", G_CALLBACK(open_help),
                                  new HelpTarget{e->label ? e->label : ""}, free_help,
                                  GConnectFlags(0));
            break;
        }
        case GnomeUIInfoType::Subtree: {
            item = gtk_menu_item_new_with_mnemonic(e->label);
            GtkWidget* sub = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(sub), app->accel_group);
            fill_menu(app, sub, e->subtree, data, path + plain(e->label) + "/");
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
            break;
        }
        case GnomeUIInfoType::Item:
            item = gtk_menu_item_new_with_mnemonic(e->label);
            if (e->hint) gtk_widget_set_tooltip_text(item, e->hint);
            // The pointer is handed on uncopied, so it must stay valid for as long as the item can
            // be activated.
            if (e->callback) g_signal_connect(item, "activate", G_CALLBACK(e->callback), data);
            if (e->accelerator_key)
                gtk_widget_add_accelerator(item, "activate", app->accel_group, e->accelerator_key,
                                           e->accelerator_mods, GTK_ACCEL_VISIBLE);
            break;
        case GnomeUIInfoType::End:
            break;
        }
        if (!item) continue;
        std::string key = "menu:" + path + plain(e->label);
        g_object_set_data(G_OBJECT(app->window), key.c_str(), item);
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
}

} // namespace

GnomeApp* gnome_app_new(const char* name, const char* title) {
    // The braces zero the record; null menubar and contents mean there is nothing to destroy yet.
    auto* app = new GnomeApp{};
    app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_wmclass(GTK_WINDOW(app->window), name, name);
    gtk_window_set_role(GTK_WINDOW(app->window), name);
    gtk_window_set_title(GTK_WINDOW(app->window), title);
    app->vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(app->window), app->vbox);
    app->accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(app->window), app->accel_group);
    g_object_unref(app->accel_group); // the window holds it
    g_object_set_data_full(G_OBJECT(app->window), app_key, app, free_app);
    gtk_widget_show(app->vbox);
    return app;
}

GnomeApp* gnome_app_from_window(GtkWidget* window) {
    return static_cast<GnomeApp*>(g_object_get_data(G_OBJECT(window), app_key));
}

void gnome_app_create_menus(GnomeApp* app, const GnomeUIInfo* menubar, gpointer data) {
    if (app->menubar) gtk_widget_destroy(app->menubar);
    app->menubar = gtk_menu_bar_new();
    fill_menu(app, app->menubar, menubar, data, "");
    gtk_box_pack_start(GTK_BOX(app->vbox), app->menubar, FALSE, FALSE, 0);
    // Packing appends the bar, so it is moved to the front of a box that may already hold the
    // contents.
    gtk_box_reorder_child(GTK_BOX(app->vbox), app->menubar, 0);
    gtk_widget_show_all(app->menubar);
}

void gnome_app_set_contents(GnomeApp* app, GtkWidget* contents) {
    if (app->contents) gtk_widget_destroy(app->contents);
    app->contents = contents;
    gtk_box_pack_end(GTK_BOX(app->vbox), contents, TRUE, TRUE, 0);
    // Shows just this widget; its children must be shown by the caller.
    gtk_widget_show(contents);
}

GtkWidget* gnome_app_find_menu_item(GnomeApp* app, const char* path) {
    std::string key = "menu:" + plain(path);
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(app->window), key.c_str()));
}
