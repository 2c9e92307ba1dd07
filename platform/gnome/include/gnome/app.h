#pragma once
// Application window: a top-level window with an optional menu bar built from tables, a
// contents area, and the keyboard accelerators of its menu items.
#include <gtk/gtk.h>

enum class GnomeUIInfoType {
    End,     // ends a table
    Item,    // label, hint, callback, accelerator
    Subtree, // label, and `subtree` for the submenu
    Separator,
    HelpEntries, // "Help" items that open the program's help documents (`label` is the app id)
};

using GnomeUIInfoCallback = void (*)(GtkWidget* item, gpointer data);

struct GnomeUIInfo {
    GnomeUIInfoType type;
    const char* label; // with '_' before the mnemonic letter
    const char* hint;
    GnomeUIInfoCallback callback;
    const GnomeUIInfo* subtree;
    guint accelerator_key;
    GdkModifierType accelerator_mods;
    GtkWidget* widget; // filled in when the menu is made (tables are copied per window)
};

struct GnomeApp {
    GtkWidget* window;
    GtkWidget* vbox;
    GtkWidget* menubar;
    GtkWidget* contents;
    GtkAccelGroup* accel_group;
};

// The record lives as long as its window.
GnomeApp* gnome_app_new(const char* name, const char* title);
GnomeApp* gnome_app_from_window(GtkWidget* window);
// Callbacks get `data`; the menu items they were called for are in the widget argument.
void gnome_app_create_menus(GnomeApp* app, const GnomeUIInfo* menubar, gpointer data);
void gnome_app_set_contents(GnomeApp* app, GtkWidget* contents);
// The menu item made for the entry with this label ("_File/E_xit" names a nested one).
GtkWidget* gnome_app_find_menu_item(GnomeApp* app, const char* path);
