// The start-up list editor window and the session chooser.
#include <libintl.h>

#include "gnome/app.h"
#include "gnome/ui.h"
#include "startuplist.h"

// Builds two alternative windows around one client list widget and wires their buttons to it. Both
// builders store their widgets in a StartupList and pass its address to the signal handlers, so
// that object has to outlive the window. In the editor, the list's "dirty" signal enables the
// buttons that commit or revert edits. In the chooser, the protocol first reports the last session
// and then the saved ones; selecting a name previews it in the client list, and starting it swaps
// the names for a picture. Destroying either window runs the same cleanup.
#define _(s) gettext(s)

namespace {

// The level check matters because gtk_main_quit is an error when no main loop runs, as when a
// handler is called before gtk_main.
void leave() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

GsmClientList* list_of(StartupList& ui) {
    return GSM_CLIENT_LIST(ui.client_list);
}

// Runs on "destroy" of either window. The protocol can outlive the window, so its handlers must go
// or a late answer would reach destroyed widgets. An id of 0 means not connected, and zeroing each
// one keeps a second call from disconnecting twice.
void forget_app(GtkWidget*, StartupList* ui) {
    ui->app = nullptr;
    for (gulong& h : ui->protocol_handlers) {
        if (h && ui->protocol) g_signal_handler_disconnect(ui->protocol, h);
        h = 0;
    }
    // The picture waits outside any window until a session is started.
    if (ui->gnome_foot && ui->session_list) g_object_unref(ui->gnome_foot);
    // A session_list that is still set tells that no session was started, so the reference taken
    // by g_object_ref_sink is still ours to drop. After a start the viewport owns the picture and
    // only the pointer is cleared.
    ui->gnome_foot = nullptr;
}

// Pairs a stock icon with the caller's own label, which gtk_button_new_from_stock would replace
// with the stock text.
GtkWidget* stock_button(const char* label, const char* stock) {
    GtkWidget* b = gtk_button_new_with_label(label);
    gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_stock(stock, GTK_ICON_SIZE_BUTTON));
    return b;
}

// ---- Main window --------------------------------------------------------------------------

void on_try(StartupList* ui) {
    gsm_client_list_commit_changes(list_of(*ui));
    gtk_widget_set_sensitive(ui->try_button, FALSE);
    gtk_widget_set_sensitive(ui->revert_button, TRUE);
}
void on_revert(StartupList* ui) {
    gsm_client_list_revert_changes(list_of(*ui));
    gtk_widget_set_sensitive(ui->try_button, FALSE);
    gtk_widget_set_sensitive(ui->revert_button, FALSE);
}
void on_ok(StartupList* ui) {
    on_try(ui);
    leave();
}
// Reverts even when Try was pressed before, and must do so before the main loop is told to end.
void on_cancel(StartupList* ui) {
    on_revert(ui);
    leave();
}
void on_help(StartupList*) {
    gnome_help_display("session", "index.html");
}
// The one place that enables OK; neither Try nor Revert disables it again.
void on_dirty(GsmClientList*, StartupList* ui) {
    gtk_widget_set_sensitive(ui->try_button, TRUE);
    gtk_widget_set_sensitive(ui->revert_button, TRUE);
    gtk_widget_set_sensitive(ui->ok_button, TRUE);
}
void on_select(GtkCList*, gint, gint, GdkEvent*, StartupList* ui) {
    gtk_widget_set_sensitive(ui->remove_button, TRUE);
}
// GtkCList updates its selection before this handler runs, so the list shows what is left. With
// two rows selected, unselecting one leaves it non-empty and Remove stays enabled.
void on_unselect(GtkCList* clist, gint, gint, GdkEvent*, StartupList* ui) {
    if (!clist->selection) gtk_widget_set_sensitive(ui->remove_button, FALSE);
}
void on_remove(StartupList* ui) {
    gsm_client_list_remove_selection(list_of(*ui));
}
// Returning TRUE stops GTK from destroying the window on close. It lives on after the main loop
// ends, until its owner destroys it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    leave();
    return TRUE;
}

} // namespace

void startuplist_build_main_window(StartupList& ui) {
    GnomeApp* app = gnome_app_new("Session", _("Session Properties"));
    ui.app = app->window;
    g_signal_connect(ui.app, "delete_event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(ui.app, "destroy", G_CALLBACK(forget_app), &ui);

    GtkWidget* table = gtk_table_new(3, 1, FALSE);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_NONE);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 4);
    gtk_table_attach(GTK_TABLE(table), frame, 0, 1, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
    gtk_table_attach(GTK_TABLE(table), gtk_hseparator_new(), 0, 1, 1, 2, GTK_FILL, GTK_FILL, 0, 0);
    GtkWidget* buttons = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_SPREAD);
    gtk_box_set_spacing(GTK_BOX(buttons), 4);
    gtk_container_set_border_width(GTK_CONTAINER(buttons), 4);
    gtk_table_attach(GTK_TABLE(table), buttons, 0, 1, 2, 3, GTK_FILL, GTK_FILL, 0, 0);
    // Each entry holds the address of a StartupList field, so the loop can both create the button
    // and store it there. The order here is the order on screen.
    struct {
        GtkWidget** widget;
        const char* label;
        void (*action)(StartupList*);
    } row[] = {{&ui.try_button, _("Try"), on_try},
               {&ui.revert_button, _("Revert"), on_revert},
               {&ui.ok_button, _("OK"), on_ok},
               {&ui.cancel_button, _("Cancel"), on_cancel},
               {&ui.help_button, _("Help"), on_help}};
    for (auto& b : row) {
        *b.widget = gtk_button_new_with_label(b.label);
        gtk_container_add(GTK_CONTAINER(buttons), *b.widget);
        // The swapped connection passes &ui as the first argument, which is what lets the actions
        // take a StartupList and nothing else.
        g_signal_connect_swapped(*b.widget, "clicked", G_CALLBACK(b.action), &ui);
    }
    gtk_widget_set_sensitive(ui.try_button, FALSE);
    gtk_widget_set_sensitive(ui.revert_button, FALSE);
    gtk_widget_set_sensitive(ui.ok_button, FALSE);

    GtkWidget* vbox = gtk_vbox_new(FALSE, 8);
    gtk_container_add(GTK_CONTAINER(frame), vbox);
    GtkWidget* top = gtk_table_new(1, 4, TRUE);
    gtk_table_set_col_spacings(GTK_TABLE(top), 8);
    ui.client_list = gsm_client_list_new();
    // The editor comes from the list, so the list has to be created first even though it is packed
    // further down.
    ui.client_editor = gsm_client_list_get_editor(list_of(ui));
    gtk_table_attach(GTK_TABLE(top), ui.client_editor, 0, 3, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
    ui.remove_button = gtk_button_new_from_stock(GTK_STOCK_REMOVE);
    gtk_widget_set_sensitive(ui.remove_button, FALSE);
    GtkWidget* align = gtk_alignment_new(1.0, 0.5, 0, 0);
    gtk_container_add(GTK_CONTAINER(align), ui.remove_button);
    gtk_table_attach(GTK_TABLE(top), align, 3, 4, 0, 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_box_pack_start(GTK_BOX(vbox), top, FALSE, FALSE, 0);

    ui.scrolled_window = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(ui.scrolled_window, -1, 250);
    gtk_container_add(GTK_CONTAINER(ui.scrolled_window), ui.client_list);
    gtk_box_pack_start(GTK_BOX(vbox), ui.scrolled_window, TRUE, TRUE, 0);
    // Called before the handlers below are connected, so no signal raised while it runs can enable
    // a button.
    gsm_client_list_live_session(list_of(ui));

    g_signal_connect(ui.client_list, "select_row", G_CALLBACK(on_select), &ui);
    g_signal_connect(ui.client_list, "unselect_row", G_CALLBACK(on_unselect), &ui);
    g_signal_connect_swapped(ui.remove_button, "clicked", G_CALLBACK(on_remove), &ui);
    g_signal_connect(ui.client_list, "dirty", G_CALLBACK(on_dirty), &ui);
    gnome_app_set_contents(app, table);
}

// ---- Session chooser ----------------------------------------------------------------------

namespace {

// The text belongs to the clist and is only borrowed for the call. Rows selected by
// on_saved_sessions come through here as well as those the user clicks.
void on_session_selected(GtkCList* clist, gint at, gint, GdkEvent*, StartupList* ui) {
    gchar* name = nullptr;
    if (gtk_clist_get_text(clist, at, 0, &name) && name)
        gsm_client_list_saved_session(list_of(*ui), name);
}

// The flag keeps a null name apart from an empty one, since both leave last_session empty.
void on_last_session(GsmProtocol*, const char* name, StartupList* ui) {
    ui->last_session = name ? name : "";
    ui->have_last_session = name != nullptr;
}

// Relies on on_last_session having run already. With last session "B" and names A, B, C, row 1 is
// selected as soon as it is appended, which loads B into the client list; without a match nothing
// is selected.
void on_saved_sessions(GsmProtocol*, GSList* names, StartupList* ui) {
    GtkCList* clist = GTK_CLIST(ui->session_list);
    for (GSList* n = names; n; n = n->next) {
        gchar* text[1] = {static_cast<gchar*>(n->data)};
        int at = gtk_clist_append(clist, text);
        if (ui->have_last_session && ui->last_session == static_cast<const char*>(n->data))
            gtk_clist_select_row(clist, at, 0);
    }
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(ui->left), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
}

void on_chooser_response(GtkDialog*, gint response, StartupList* ui) {
    // Ids 0 and 1 are those given to the two buttons. GTK's own ids are negative, such as the one
    // sent on close, and are ignored here because on_delete handles closing.
    if (response != 0) {
        // Nothing is started: the chooser closes and leaves the log-in to the manager.
        if (response == 1) leave();
        return;
    }
    gsm_client_list_start_session(list_of(*ui));
    GtkScrolledWindow* left = GTK_SCROLLED_WINDOW(ui->left);
    gtk_scrolled_window_set_policy(left, GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    // A scrolled window holds one child, so the names must leave before the viewport enters.
    // Removal drops the container's reference to the list, hence the pointer is cleared, which
    // also tells forget_app that the picture has changed owner.
    gtk_container_remove(GTK_CONTAINER(ui->left), ui->session_list);
    ui->session_list = nullptr;
    GtkWidget* viewport = gtk_viewport_new(gtk_scrolled_window_get_hadjustment(left),
                                           gtk_scrolled_window_get_vadjustment(left));
    gtk_container_add(GTK_CONTAINER(viewport), ui->gnome_foot);
    g_object_unref(ui->gnome_foot); // the viewport holds it now
    gtk_container_add(GTK_CONTAINER(ui->left), viewport);
    gtk_widget_show_all(ui->left);
    gtk_widget_set_sensitive(ui->start_button, FALSE);
    gtk_widget_set_sensitive(ui->cancel_login_button, FALSE);
}

} // namespace

void startuplist_build_chooser(StartupList& ui) {
    // A wide handle, easy to catch at the log-in screen.
    gtk_rc_parse_string(
        "style \"startuplist-chooser-paned\" { GtkPaned::handle-size = 10 }\n"
        "widget \"*.startuplist-chooser-paned\" style \"startuplist-chooser-paned\"\n");
    ui.paned = gtk_hpaned_new();
    gtk_widget_set_name(ui.paned, "startuplist-chooser-paned");
    std::string picture = gnome_pixmap_file("gnome-logo-large.png");
    ui.gnome_foot = picture.empty() ? gtk_image_new() : gtk_image_new_from_file(picture.c_str());
    // A new widget's reference is floating; sinking it makes the picture ours while it has no
    // parent.
    g_object_ref_sink(ui.gnome_foot); // shown only once the session starts
    gchar* title[1] = {const_cast<gchar*>(_("Session"))};
    ui.session_list = gtk_clist_new_with_titles(1, title);
    GtkRequisition want{};
    gtk_widget_size_request(ui.gnome_foot, &want);
    // Gives the names the space the picture will need, so a 180 by 220 picture makes a 180 by 220
    // list. An empty image asks for 0 by 0 and leaves the list its natural size.
    if (want.width > 0 && want.height > 0)
        gtk_widget_set_size_request(ui.session_list, want.width, want.height);
    ui.left = gtk_scrolled_window_new(nullptr, nullptr);
    // Without scrolling the window asks for its child's full size, so the pane takes on the width
    // set above. on_saved_sessions turns scrolling on once names are there.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(ui.left), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(ui.left), ui.session_list);
    gtk_paned_pack1(GTK_PANED(ui.paned), ui.left, TRUE, FALSE);

    ui.client_list = gsm_client_list_new();
    ui.scrolled_window = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(ui.scrolled_window), ui.client_list);
    gtk_paned_pack2(GTK_PANED(ui.paned), ui.scrolled_window, TRUE, FALSE);
    g_signal_connect(ui.session_list, "select_row", G_CALLBACK(on_session_selected), &ui);

    ui.app = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(ui.app), _("Session Chooser"));
    // Room for the programs of a session beside the list of sessions.
    gtk_window_set_default_size(GTK_WINDOW(ui.app), 640, 320);
    gtk_box_pack_start(GTK_BOX(GTK_DIALOG(ui.app)->vbox), ui.paned, TRUE, TRUE, 0);
    ui.start_button = stock_button(_("Start Session"), GTK_STOCK_OK);
    ui.cancel_login_button = stock_button(_("Cancel Login"), GTK_STOCK_CANCEL);
    gtk_dialog_add_action_widget(GTK_DIALOG(ui.app), ui.start_button, 0);
    gtk_dialog_add_action_widget(GTK_DIALOG(ui.app), ui.cancel_login_button, 1);
    // GTK accepts a widget as default only if it has this flag, so it is set before
    // gtk_dialog_set_default_response.
    gtk_widget_set_can_default(ui.start_button, TRUE);
    gtk_widget_set_can_default(ui.cancel_login_button, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(ui.app), 0);
    // At log-in, Return starts the session that is shown.
    gtk_widget_grab_focus(ui.start_button);
    g_signal_connect(ui.app, "response", G_CALLBACK(on_chooser_response), &ui);
    g_signal_connect(ui.app, "delete_event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(ui.app, "destroy", G_CALLBACK(forget_app), &ui);

    // Each handler is connected before its question is sent, so the answer cannot be missed. The
    // last session is asked for first because on_saved_sessions compares names against it. The ids
    // are kept for forget_app.
    ui.protocol_handlers[0] =
        g_signal_connect(ui.protocol, "last_session", G_CALLBACK(on_last_session), &ui);
    gsm_protocol_get_last_session(ui.protocol);
    ui.protocol_handlers[1] =
        g_signal_connect(ui.protocol, "saved_sessions", G_CALLBACK(on_saved_sessions), &ui);
    gsm_protocol_get_saved_sessions(ui.protocol);
}
