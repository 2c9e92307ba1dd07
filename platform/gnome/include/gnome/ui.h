#pragma once
// Dialog and window helpers over GTK 2 that the applets and settings tools share.
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

// Message catalogue of a program, bound to the system's locale directory.
void gnome_bind_text_domain(const char* domain);

// Text from outside (a file, another program) as a widget can show it: what is not UTF-8 is
// replaced, and beyond max_chars characters (0: no limit) the text is cut with an ellipsis.
std::string gnome_display_text(std::string_view text, size_t max_chars = 0);

// Message boxes with one OK button; never modal, so a caller's timers go on while one is open.
GtkWidget* gnome_error_dialog(const char* message);
GtkWidget* gnome_warning_dialog(const char* message);
GtkWidget* gnome_ok_dialog(const char* message);

// A dialog whose buttons are numbered from 0 in the order given; "clicked" (button number).
GtkWidget* gnome_dialog_new(const char* title, const std::vector<std::string>& buttons);
// Runs the dialog until a button is pressed or it is closed (-1), then destroys it.
int gnome_dialog_run_and_close(GtkWidget* dialog);

// A one-line question. The callback gets the answer, or nullptr when the user cancels. Hidden
// input for passwords; max_length 0 means no limit.
using GnomeStringCallback = void (*)(const char* answer, gpointer data);
GtkWidget* gnome_request_dialog(bool password, const char* prompt, const char* default_text,
                                int max_length, GnomeStringCallback callback, gpointer data,
                                GtkWindow* parent);

// Property box: a notebook of pages with OK, Apply, Close and Help. "apply" (gint page) is
// emitted once for every page marked changed since the last apply, then once with -1;
// "help" (gint page) for the Help button.
#define GNOME_TYPE_PROPERTY_BOX (gnome_property_box_get_type())
#define GNOME_PROPERTY_BOX(o)                                                                      \
    (G_TYPE_CHECK_INSTANCE_CAST((o), GNOME_TYPE_PROPERTY_BOX, GnomePropertyBox))
#define GNOME_IS_PROPERTY_BOX(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), GNOME_TYPE_PROPERTY_BOX))
struct GnomePropertyBox {
    GtkDialog parent;
    GtkWidget* notebook;
    GtkWidget* ok_button;
    GtkWidget* apply_button;
    GtkWidget* close_button;
    GtkWidget* help_button;
    GArray* changed; // gboolean per page
};
struct GnomePropertyBoxClass {
    GtkDialogClass parent_class;
};
GType gnome_property_box_get_type();
GtkWidget* gnome_property_box_new();
int gnome_property_box_append_page(GnomePropertyBox* box, GtkWidget* child, GtkWidget* tab_label);
// Marks the page on display as changed and makes OK and Apply sensitive.
void gnome_property_box_changed(GnomePropertyBox* box);
// What the Apply button does (OK does the same, then closes).
void gnome_property_box_apply(GnomePropertyBox* box);

// About box: title, version, copyright, authors, comments.
GtkWidget* gnome_about_new(const char* title, const char* version, const char* copyright,
                           const std::vector<std::string>& authors, const char* comments);

// Help documents: <datadir>/gnome/help/<app>/<lang>/<file part before '#'>. The data directory is
// $GNOME_DATADIR when set (tests), else share/ beside the program's folder when there is one (the
// build tree, an installed copy), else the data directory the collection installs to.
std::string gnome_datadir();
std::string gnome_help_file_path(const char* app, const char* doc);
// Opens the document with $GNOME_HELP_BROWSER (or xdg-open); a missing document or browser is
// reported in an error box. Returns whether a browser was started.
bool gnome_help_display(const char* app, const char* doc);
// Data and pixmap files: <datadir>/<name>, <datadir>/pixmaps/<name>; empty when missing.
std::string gnome_datadir_file(const char* name);
std::string gnome_pixmap_file(const char* name);

// The menu icon names the programs give ("Menu_Properties", "Help", "Menu_About", ...) as GTK
// stock ids; an unknown name gives nullptr.
const char* gnome_stock_menu_to_gtk(const char* name);
GtkWidget* gnome_stock_menu_item(const char* icon_name, const char* label);
