// Dialogs, property box, about box, help and stock icons over GTK 2.
#include "gnome/ui.h"

#include <libintl.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "gnome/config.h"

#ifndef COLLECTION_DATADIR
// Last resort of gnome_datadir; a build can define its own value.
#define COLLECTION_DATADIR "/usr/share"
#endif

// The codeset call makes gettext return UTF-8, which GTK expects, whatever the charset of the
// locale.
void gnome_bind_text_domain(const char* domain) {
    bindtextdomain(domain, "/usr/share/locale");
    bind_textdomain_codeset(domain, "UTF-8");
    textdomain(domain);
}

// Invalid bytes are replaced first, since the GLib calls below need valid UTF-8. The limit counts
// characters, not bytes, and 0 means none: "héllo" with 2 is cut after 3 bytes to "hé" and gains
// an ellipsis, so the result can be one character over the limit.
std::string gnome_display_text(std::string_view text, size_t max_chars) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    if (max_chars && static_cast<size_t>(g_utf8_strlen(out.c_str(), -1)) > max_chars) {
        const gchar* cut = g_utf8_offset_to_pointer(out.c_str(), static_cast<glong>(max_chars));
        out.resize(static_cast<size_t>(cut - out.c_str()));
        out += "\u2026";
    }
    return out;
}

namespace {

// The text goes through "%s", so a '%' in it is shown as it is. The call does not wait for an
// answer.
GtkWidget* message_box(GtkMessageType type, const char* message) {
    GtkWidget* d =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), type, GTK_BUTTONS_OK, "%s", message);
    // The dialog destroys itself on any response, so a caller must not use the returned pointer
    // after that.
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(d);
    return d;
}

} // namespace

GtkWidget* gnome_error_dialog(const char* message) {
    return message_box(GTK_MESSAGE_ERROR, message);
}
GtkWidget* gnome_warning_dialog(const char* message) {
    return message_box(GTK_MESSAGE_WARNING, message);
}
GtkWidget* gnome_ok_dialog(const char* message) {
    return message_box(GTK_MESSAGE_INFO, message);
}

// A button's response is its index in the list, which is what gnome_dialog_run_and_close returns.
// The dialog comes back not yet shown.
GtkWidget* gnome_dialog_new(const char* title, const std::vector<std::string>& buttons) {
    GtkWidget* d = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(d), title);
    for (size_t i = 0; i < buttons.size(); ++i) {
        // A stock id gives the usual icon and mnemonic; anything else is a plain label.
        gtk_dialog_add_button(GTK_DIALOG(d), buttons[i].c_str(), static_cast<gint>(i));
    }
    return d;
}

// GTK's own responses are negative, such as the one for a closed window, and they all become -1
// here, apart from the button indices.
int gnome_dialog_run_and_close(GtkWidget* dialog) {
    gint r = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return r >= 0 ? r : -1;
}

namespace {

// One per request dialog, created in gnome_request_dialog and freed in request_destroyed. The
// answered flag is what limits the callback to one call, whichever way the dialog ends.
struct RequestData {
    GnomeStringCallback callback;
    gpointer data;
    GtkWidget* entry;
    bool answered = false;
};

void request_response(GtkDialog* d, gint response, gpointer p) {
    auto* r = static_cast<RequestData*>(p);
    if (!r->answered) {
        // Set before the callback runs: if the callback destroys the dialog itself,
        // request_destroyed must not report a second answer.
        r->answered = true;
        // The text belongs to the entry, so the callback has to run before the dialog is destroyed
        // and must copy the text to keep it.
        if (response == GTK_RESPONSE_OK)
            r->callback(gtk_entry_get_text(GTK_ENTRY(r->entry)), r->data);
        else
            r->callback(nullptr, r->data);
    }
    gtk_widget_destroy(GTK_WIDGET(d));
}

// Every way of closing ends here, request_response included, so this is the one place that may
// free the data.
void request_destroyed(GtkWidget*, gpointer p) {
    auto* r = static_cast<RequestData*>(p);
    // Closed by the window manager or by its owner: that is a cancel.
    if (!r->answered) r->callback(nullptr, r->data);
    delete r;
}

void entry_activate(GtkEntry*, gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

} // namespace

// Returns at once with the dialog shown; the answer comes through the callback, with null for a
// cancel. The length limit is set before the default text so that it applies to that too, and 0 or
// less sets no limit.
GtkWidget* gnome_request_dialog(bool password, const char* prompt, const char* default_text,
                                int max_length, GnomeStringCallback callback, gpointer data,
                                GtkWindow* parent) {
    GtkWidget* d =
        gtk_dialog_new_with_buttons(nullptr, parent, GtkDialogFlags(0), GTK_STOCK_CANCEL,
                                    GTK_RESPONSE_CANCEL, GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
    GtkWidget* label = gtk_label_new(prompt);
    GtkWidget* entry = gtk_entry_new();
    if (max_length > 0) gtk_entry_set_max_length(GTK_ENTRY(entry), max_length);
    gtk_entry_set_visibility(GTK_ENTRY(entry), !password);
    if (default_text) gtk_entry_set_text(GTK_ENTRY(entry), default_text);
    GtkWidget* vbox = GTK_DIALOG(d)->vbox;
    gtk_box_pack_start(GTK_BOX(vbox), label, FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(vbox), entry, FALSE, FALSE, 4);
    auto* r = new RequestData{callback, data, entry};
    g_signal_connect(d, "response", G_CALLBACK(request_response), r);
    g_signal_connect(d, "destroy", G_CALLBACK(request_destroyed), r);
    g_signal_connect(entry, "activate", G_CALLBACK(entry_activate), d);
    gtk_widget_show_all(d);
    gtk_widget_grab_focus(entry);
    return d;
}

// Property box

namespace {

enum { PB_APPLY, PB_HELP, PB_LAST };
guint pb_signals[PB_LAST];

// Positive, as GTK keeps the negative responses for itself.
enum { PB_RESPONSE_HELP = 1, PB_RESPONSE_APPLY = 2 };

void pb_set_changed(GnomePropertyBox* box, bool any) {
    gtk_widget_set_sensitive(box->ok_button, any);
    gtk_widget_set_sensitive(box->apply_button, any);
}

// OK applies before it destroys, so "apply" handlers still find the widgets of their pages. Close
// and the window manager's close reach the default case and drop the changes.
void pb_response(GtkDialog* d, gint response, gpointer) {
    auto* box = GNOME_PROPERTY_BOX(d);
    switch (response) {
    case GTK_RESPONSE_OK:
        gnome_property_box_apply(box);
        gtk_widget_destroy(GTK_WIDGET(d));
        break;
    case PB_RESPONSE_APPLY:
        gnome_property_box_apply(box);
        break;
    case PB_RESPONSE_HELP: {
        gint page = gtk_notebook_get_current_page(GTK_NOTEBOOK(box->notebook));
        g_signal_emit(box, pb_signals[PB_HELP], 0, page);
        break;
    }
    default:
        gtk_widget_destroy(GTK_WIDGET(d));
        break;
    }
}

// The flags array belongs to the box. The parent's finalize has to run last, as it frees the
// instance itself.
void pb_finalize(GObject* o) {
    g_array_free(GNOME_PROPERTY_BOX(o)->changed, TRUE);
    G_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_DIALOG))->finalize(o);
}

void pb_class_init(gpointer klass, gpointer) {
    G_OBJECT_CLASS(klass)->finalize = pb_finalize;
    GType t = G_TYPE_FROM_CLASS(klass);
    pb_signals[PB_APPLY] = g_signal_new("apply", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                        g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
    pb_signals[PB_HELP] = g_signal_new("help", t, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                       g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
}

// Sets up an empty notebook and an empty flags array, which gnome_property_box_append_page then
// grows in step. OK and Apply start insensitive, as nothing has changed yet.
void pb_init(GTypeInstance* instance, gpointer) {
    auto* box = reinterpret_cast<GnomePropertyBox*>(instance);
    GtkDialog* d = GTK_DIALOG(instance);
    box->changed = g_array_new(FALSE, TRUE, sizeof(gboolean));
    box->notebook = gtk_notebook_new();
    gtk_box_pack_start(GTK_BOX(d->vbox), box->notebook, TRUE, TRUE, 0);
    gtk_widget_show(box->notebook);
    box->help_button = gtk_dialog_add_button(d, GTK_STOCK_HELP, PB_RESPONSE_HELP);
    box->ok_button = gtk_dialog_add_button(d, GTK_STOCK_OK, GTK_RESPONSE_OK);
    box->apply_button = gtk_dialog_add_button(d, GTK_STOCK_APPLY, PB_RESPONSE_APPLY);
    box->close_button = gtk_dialog_add_button(d, GTK_STOCK_CLOSE, GTK_RESPONSE_CLOSE);
    pb_set_changed(box, false);
    g_signal_connect(d, "response", G_CALLBACK(pb_response), nullptr);
}

} // namespace

GType gnome_property_box_get_type() {
    static GType type = 0;
    if (!type) {
        static const GTypeInfo info = {
            sizeof(GnomePropertyBoxClass), nullptr, nullptr, pb_class_init, nullptr, nullptr,
            sizeof(GnomePropertyBox),      0,       pb_init, nullptr};
        type = g_type_register_static(GTK_TYPE_DIALOG, "GnomePropertyBox", &info, GTypeFlags(0));
    }
    return type;
}

GtkWidget* gnome_property_box_new() {
    return GTK_WIDGET(g_object_new(GNOME_TYPE_PROPERTY_BOX, nullptr));
}

// Adds one flag for each page, so that a page number is also the index into changed. A page put
// straight into the notebook would have no flag of its own. Returns the page number.
int gnome_property_box_append_page(GnomePropertyBox* box, GtkWidget* child, GtkWidget* tab_label) {
    gboolean no = FALSE;
    g_array_append_val(box->changed, no);
    gtk_widget_show(child);
    if (tab_label) gtk_widget_show(tab_label);
    return gtk_notebook_append_page(GTK_NOTEBOOK(box->notebook), child, tab_label);
}

// Marks the page now in view, not one named by the caller. With no page, or a page without a flag,
// nothing happens.
void gnome_property_box_changed(GnomePropertyBox* box) {
    gint page = gtk_notebook_get_current_page(GTK_NOTEBOOK(box->notebook));
    if (page < 0 || static_cast<guint>(page) >= box->changed->len) return;
    g_array_index(box->changed, gboolean, page) = TRUE;
    pb_set_changed(box, true);
}

// Emits "apply" for each marked page and then once with -1, even when none is marked: with pages 0
// and 2 changed, handlers get 0, 2 and -1. The extra reference keeps the box in memory if a
// handler destroys it.
void gnome_property_box_apply(GnomePropertyBox* box) {
    g_object_ref(box);
    for (guint i = 0; i < box->changed->len; ++i) {
        if (!g_array_index(box->changed, gboolean, i)) continue;
        g_array_index(box->changed, gboolean, i) = FALSE;
        g_signal_emit(box, pb_signals[PB_APPLY], 0, static_cast<gint>(i));
    }
    g_signal_emit(box, pb_signals[PB_APPLY], 0, -1);
    pb_set_changed(box, false);
    g_object_unref(box);
}

// Null or empty parts are left out. The content is shown but the dialog itself is not, so the
// caller has to show it; any response destroys it.
GtkWidget* gnome_about_new(const char* title, const char* version, const char* copyright,
                           const std::vector<std::string>& authors, const char* comments) {
    GtkWidget* d = gtk_dialog_new_with_buttons(title, nullptr, GtkDialogFlags(0), GTK_STOCK_OK,
                                               GTK_RESPONSE_OK, nullptr);
    gtk_window_set_title(GTK_WINDOW(d), title);
    GtkWidget* vbox = GTK_DIALOG(d)->vbox;
    // Escaping lets a title such as "A & B" through without breaking the markup.
    gchar* heading =
        g_markup_printf_escaped("<big><b>%s %s</b></big>", title, version ? version : "");
    GtkWidget* h = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(h), heading);
    g_free(heading);
    gtk_box_pack_start(GTK_BOX(vbox), h, FALSE, FALSE, 6);
    if (copyright) gtk_box_pack_start(GTK_BOX(vbox), gtk_label_new(copyright), FALSE, FALSE, 2);
    std::string names;
    for (const auto& a : authors)
        names += (names.empty() ? "" : "\n") + a;
    if (!names.empty())
        gtk_box_pack_start(GTK_BOX(vbox), gtk_label_new(names.c_str()), FALSE, FALSE, 2);
    if (comments) {
        GtkWidget* c = gtk_label_new(comments);
        gtk_label_set_line_wrap(GTK_LABEL(c), TRUE);
        gtk_box_pack_start(GTK_BOX(vbox), c, FALSE, FALSE, 6);
    }
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(vbox);
    return d;
}

namespace {
bool is_file(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// share/ beside the folder of the running program: <build>/share for the build tree, and
// <prefix>/share for an installed copy wherever it was put (another --prefix, a DESTDIR).
std::string share_beside_program() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    // "/opt/x/bin/app" leads to "/opt/x/bin/../share".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string exe(buffer, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    const std::string share = exe.substr(0, slash) + "/../share";
    return is_dir(share) ? share : std::string();
}
} // namespace

// The environment variable wins and is not checked for existence. Then comes the directory beside
// the program, and last the built-in one.
std::string gnome_datadir() {
    const char* d = getenv("GNOME_DATADIR");
    if (d && *d) return d;
    std::string beside = share_beside_program();
    return beside.empty() ? COLLECTION_DATADIR : beside;
}

// Any "#section" is cut off before the file is looked up, and ".." is refused so that the name
// stays inside the help folder. Languages are tried most specific first and end with "C"; no match
// gives an empty string.
std::string gnome_help_file_path(const char* app, const char* doc) {
    std::string_view d(doc);
    std::string file(d.substr(0, d.find('#')));
    if (file.empty() || file.find("..") != std::string::npos) return {};
    for (const auto& lang : gnome_i18n_get_language_list()) {
        std::string p = gnome_datadir() + "/gnome/help/" + app + "/" + lang + "/" + file;
        if (is_file(p)) return p;
    }
    return {};
}

// Puts the "#section" back on after the file has been found. True means that the browser was
// started, not that the page was shown; both failures open an error dialog.
bool gnome_help_display(const char* app, const char* doc) {
    std::string path = gnome_help_file_path(app, doc);
    if (path.empty()) {
        std::string m =
            std::string("The help document ") + doc + " of " + app + " is not installed.";
        gnome_error_dialog(m.c_str());
        return false;
    }
    std::string_view d(doc);
    std::string url =
        "file://" + path +
        (d.find('#') != std::string_view::npos ? std::string(d.substr(d.find('#'))) : "");
    // The variable is taken as one program name: no shell runs, so options in it would not be
    // split off.
    const char* browser = getenv("GNOME_HELP_BROWSER");
    gchar* argv[] = {const_cast<gchar*>(browser && *browser ? browser : "xdg-open"), url.data(),
                     nullptr};
    GError* error = nullptr;
    // The browser runs on its own: it keeps none of the program's output.
    if (!g_spawn_async(nullptr, argv, nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
        gnome_error_dialog(error->message);
        g_error_free(error);
        return false;
    }
    return true;
}

std::string gnome_datadir_file(const char* name) {
    std::string p = gnome_datadir() + "/" + name;
    return is_file(p) ? p : std::string();
}

std::string gnome_pixmap_file(const char* name) {
    std::string p = gnome_datadir() + "/pixmaps/" + name;
    return is_file(p) ? p : std::string();
}

// Names must match exactly, case included. An unknown or null name gives null, which
// gnome_stock_menu_item turns into an item without an icon.
const char* gnome_stock_menu_to_gtk(const char* name) {
    static const struct {
        const char* gnome;
        const char* gtk;
    } table[] = {
        {"Menu_Properties", GTK_STOCK_PROPERTIES},
        {"Help", GTK_STOCK_HELP},
        {"Menu_About", GTK_STOCK_ABOUT},
        {"Menu_Quit", GTK_STOCK_QUIT},
        {"Menu_Exec", GTK_STOCK_EXECUTE},
        {"Menu_Preferences", GTK_STOCK_PREFERENCES},
        {"Menu_Refresh", GTK_STOCK_REFRESH},
        {"Menu_Stop", GTK_STOCK_STOP},
        {"Menu_Close", GTK_STOCK_CLOSE},
        {"Menu_Save", GTK_STOCK_SAVE},
        {"Menu_Open", GTK_STOCK_OPEN},
        {"Menu_New", GTK_STOCK_NEW},
    };
    if (!name) return nullptr;
    for (const auto& e : table)
        if (strcmp(e.gnome, name) == 0) return e.gtk;
    return nullptr;
}

GtkWidget* gnome_stock_menu_item(const char* icon_name, const char* label) {
    GtkWidget* item = gtk_image_menu_item_new_with_label(label);
    if (const char* stock = gnome_stock_menu_to_gtk(icon_name))
        gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                      gtk_image_new_from_stock(stock, GTK_ICON_SIZE_MENU));
    return item;
}
