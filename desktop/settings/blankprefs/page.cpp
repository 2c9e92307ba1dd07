// The main page: the list and preview above, the general settings below, and what the host's
// Try, OK, Revert, Cancel and Help do.
#include <libintl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "blankprefs.h"
#include "gnome/config.h"
#include "gnome/ui.h"

// Builds the settings page and ties its widgets to the single blankprefs() record. Each
// get_and_set_ function here makes its widget on the first call and later only refreshes it, while
// the signal handlers write edits back into the record and call report_change(). Try and OK both
// restart the daemon from the record, and OK also saves the general settings. Revert and Cancel
// reload the record from the configuration and refresh the same widgets. build_page() has to run
// before connect_page_signals().
#define _(s) gettext(s)

namespace {

// Connected ahead of the entry's default handler, so stopping the emission keeps both the
// insertion itself and insert_text_callback2() from running: pasting "1a" into "20" leaves the
// text and the variable at 20.
void insert_text_callback(GtkEditable* editable, const gchar* text, gint length, gint*, gpointer) {
    // Minutes are digits only; an insertion with anything else goes in not at all.
    for (gint i = 0; i < length; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i]))) {
            g_signal_stop_emission_by_name(editable, "insert_text");
            return;
        }
}

// An empty entry gives 0, since atoi() finds no digits. The four-character limit set in
// minutes_entry() caps the result at 9999, which fits an int16_t.
int16_t parse_minutes(GtkWidget* entry) {
    return static_cast<int16_t>(atoi(gtk_entry_get_text(GTK_ENTRY(entry))));
}

void minutes_changed(GtkWidget* entry, int16_t& variable) {
    variable = parse_minutes(entry);
    report_change();
}

// Connected to run after the default handler, so the entry already holds the new text: typing 5
// after "1" stores 15. The pointer is the address of a field in the record, so the record must
// outlive the entry.
void insert_text_callback2(GtkEditable* editable, const gchar*, gint, gint*, gpointer p) {
    minutes_changed(GTK_WIDGET(editable), *static_cast<int16_t*>(p));
}

void delete_text_callback(GtkEditable* editable, gint, gint, gpointer p) {
    minutes_changed(GTK_WIDGET(editable), *static_cast<int16_t*>(p));
}

GtkWidget* minutes_entry(GtkWidget*& entry, int16_t& variable) {
    char text[16];
    // Formatted before the entry is touched, because replacing its text runs the handlers
    // connected below: the deletion sets the variable to 0 and the insertion then sets it to the
    // new number. Reading the variable between the two would give that passing 0.
    snprintf(text, sizeof text, "%d", variable);
    if (entry) {
        gtk_entry_set_text(GTK_ENTRY(entry), text);
        return entry;
    }
    entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), 4);
    gtk_widget_set_size_request(entry, 50, -1);
    // Filled before the handlers are connected, so the initial value is not reported as a change.
    gtk_entry_set_text(GTK_ENTRY(entry), text);
    g_signal_connect(entry, "insert_text", G_CALLBACK(insert_text_callback), nullptr);
    g_signal_connect_after(entry, "insert_text", G_CALLBACK(insert_text_callback2), &variable);
    g_signal_connect_after(entry, "delete_text", G_CALLBACK(delete_text_callback), &variable);
    return entry;
}

// Flips the field instead of reading the button, so it is right only while the two agree. Code
// that sets the button must do so before this handler is connected or through
// set_toggle_quietly().
void pword_toggled(GtkToggleButton*, gpointer) {
    Blankprefs& b = blankprefs();
    b.password = !b.password;
    report_change();
}

// The adjustment holds a double and the cast drops the fraction, so a slider dragged to 7.8 stores
// 7.
void nice_changed(GtkAdjustment* adj, gpointer) {
    blankprefs().ss_priority = static_cast<int>(gtk_adjustment_get_value(adj));
    report_change();
}

void dpms_toggled(GtkToggleButton*, gpointer) {
    Blankprefs& b = blankprefs();
    b.dpms = !b.dpms;
    if (b.dpmsmin_row) gtk_widget_set_sensitive(b.dpmsmin_row, b.dpms);
    report_change();
}

// Shows a value already in the record without running the handler that flips it. With password
// just loaded as true and the button still off, an unblocked toggle would turn the field back to
// false. Blocking matches function and data together, so the handler must have been connected with
// null data.
void set_toggle_quietly(GtkWidget* button, bool active, GCallback handler) {
    g_signal_handlers_block_by_func(button, reinterpret_cast<gpointer>(handler), nullptr);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), active);
    g_signal_handlers_unblock_by_func(button, reinterpret_cast<gpointer>(handler), nullptr);
}

GtkWidget* framed_vbox(const char* title, GtkWidget** vbox) {
    GtkWidget* frame = gtk_frame_new(title);
    *vbox = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(*vbox), 4);
    gtk_container_add(GTK_CONTAINER(frame), *vbox);
    return frame;
}

// The old daemon is stopped first in every case, so having no entry selected or a wait of 0 leaves
// none started here. Power management is set either way.
void run_daemon_steps(bool store) {
    Blankprefs& b = blankprefs();
    stop_daemon();
    if (b.sd && b.waitmins != 0) {
        // An open settings dialog can hold newer values than the entry, so they are collected
        // before the command line is built.
        if (b.sd->dialog) store_screensaver_data(b.sd);
        if (auto command = daemon_command(b, b.sd)) {
            // This only places the command in the configuration; ok_callback() syncs it to disk
            // afterwards.
            if (store) gnome_config_set_string("/Screensaver/Default/command", *command);
            start_daemon(*command);
        }
    }
    set_power_management(b);
}

} // namespace

GtkWidget* get_and_set_min_entry() {
    Blankprefs& b = blankprefs();
    return minutes_entry(b.min_entry, b.waitmins);
}

GtkWidget* get_and_set_dpmsmin() {
    Blankprefs& b = blankprefs();
    return minutes_entry(b.dpmsmin, b.dpmsmins);
}

GtkWidget* get_and_set_pword() {
    Blankprefs& b = blankprefs();
    if (!b.pword) {
        b.pword = gtk_check_button_new_with_label(_("Require Password"));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b.pword), b.password);
        g_signal_connect(b.pword, "toggled", G_CALLBACK(pword_toggled), nullptr);
    } else {
        set_toggle_quietly(b.pword, b.password, G_CALLBACK(pword_toggled));
    }
    return b.pword;
}

GtkWidget* get_and_set_nice() {
    Blankprefs& b = blankprefs();
    if (!b.nice_adj) {
        // The page size of 0 lets the slider reach 19 itself, since its usable top is the upper
        // bound less the page size.
        b.nice_adj = GTK_ADJUSTMENT(gtk_adjustment_new(b.ss_priority, 0, 19, 1, 1, 0));
        b.nice_scale = gtk_hscale_new(b.nice_adj);
        gtk_scale_set_draw_value(GTK_SCALE(b.nice_scale), FALSE);
        g_signal_connect(b.nice_adj, "value_changed", G_CALLBACK(nice_changed), nullptr);
    } else {
        gtk_adjustment_set_value(b.nice_adj, b.ss_priority);
        // Setting the value signals only if the slider moves after clamping to 0..19. This extra
        // signal makes nice_changed() copy the slider back regardless: with the slider already at
        // 19, a record of 25 would otherwise stay 25.
        gtk_adjustment_value_changed(b.nice_adj);
    }
    return b.nice_scale;
}

GtkWidget* get_and_set_dpmscheck() {
    Blankprefs& b = blankprefs();
    if (!b.dpmscheck) {
        b.dpmscheck = gtk_check_button_new_with_label(_("Use power management."));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b.dpmscheck), b.dpms);
        g_signal_connect(b.dpmscheck, "toggled", G_CALLBACK(dpms_toggled), nullptr);
    } else {
        set_toggle_quietly(b.dpmscheck, b.dpms, G_CALLBACK(dpms_toggled));
    }
    // A refresh blocks dpms_toggled(), which normally does this, so the minutes row has to be
    // enabled or greyed here too.
    if (b.dpmsmin_row) gtk_widget_set_sensitive(b.dpmsmin_row, b.dpms);
    return b.dpmscheck;
}

GtkWidget* build_page(GtkWidget* capplet) {
    Blankprefs& b = blankprefs();
    b.capplet = capplet;
    // Raised while the widgets are filled from the record, so that filling them is not taken for
    // the user's edits; lowered once the page is complete.
    b.ignore_changes = true;
    GtkWidget* vbox = gtk_vbox_new(FALSE, 0);

    GtkWidget* upper = gtk_hbox_new(FALSE, 8);
    gtk_container_set_border_width(GTK_CONTAINER(upper), 4);
    gtk_box_pack_start(GTK_BOX(vbox), upper, TRUE, TRUE, 0);
    GtkWidget* list_box;
    GtkWidget* list_frame = framed_vbox(_("Screen Saver"), &list_box);
    gtk_box_pack_start(GTK_BOX(upper), list_frame, TRUE, TRUE, 0);
    b.setup_label = gtk_label_new(_("Settings..."));
    b.setup_button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(b.setup_button), b.setup_label);
    gtk_widget_set_tooltip_text(b.setup_button,
                                _("Pressing this button will popup a dialogbox that will help you "
                                  "setup the current screensaver."));
    g_signal_connect(b.setup_button, "clicked", G_CALLBACK(setup_callback), nullptr);
    gtk_box_pack_start(GTK_BOX(list_box), get_and_set_mode(), TRUE, TRUE, 0);
    GtkWidget* button_row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_end(GTK_BOX(button_row), b.setup_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(list_box), button_row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(upper), make_monitor(), FALSE, FALSE, 0);

    GtkWidget* lower = gtk_hbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(lower), 4);
    gtk_box_pack_end(GTK_BOX(vbox), lower, FALSE, FALSE, 0);
    GtkWidget* settings_box;
    GtkWidget* settings = framed_vbox(_("Screen Saver Settings"), &settings_box);
    gtk_box_pack_start(GTK_BOX(lower), settings, TRUE, TRUE, 0);

    GtkWidget* wait_row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(wait_row), gtk_label_new(_("Start After ")), FALSE, FALSE, 0);
    GtkWidget* wait = get_and_set_min_entry();
    gtk_widget_set_tooltip_text(
        wait, "This determines how long the system will wait before starting the selected Screen "
              "Saver.");
    gtk_box_pack_start(GTK_BOX(wait_row), wait, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(wait_row), gtk_label_new(_(" Minutes.")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(settings_box), wait_row, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(settings_box), get_and_set_pword(), FALSE, FALSE, 0);

    // The event box wraps the label and the slider so that one tooltip covers the whole block.
    GtkWidget* priority = gtk_event_box_new();
    gtk_widget_set_tooltip_text(priority, "This slider will determine how much processer power "
                                          "the Screen Saver will use\n testing a paragraph.");
    GtkWidget* priority_box = gtk_vbox_new(FALSE, 0);
    GtkWidget* priority_label = gtk_label_new(_("Priority:"));
    gtk_misc_set_alignment(GTK_MISC(priority_label), 0, 0.5);
    gtk_box_pack_start(GTK_BOX(priority_box), priority_label, FALSE, FALSE, 0);
    GtkWidget* slider_row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(slider_row), gtk_label_new(_("Low ")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(slider_row), get_and_set_nice(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(slider_row), gtk_label_new(_(" Normal")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(priority_box), slider_row, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(priority), priority_box);
    gtk_box_pack_start(GTK_BOX(settings_box), priority, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(settings_box), gtk_hseparator_new(), FALSE, FALSE, 0);

    // Made before the check box, although packed below it, so that get_and_set_dpmscheck() finds
    // the row and can set its sensitivity.
    b.dpmsmin_row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(b.dpmsmin_row), gtk_label_new(_("Shutdown monitor ")), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(b.dpmsmin_row), get_and_set_dpmsmin(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(b.dpmsmin_row),
                       gtk_label_new(_(" minutes after screen saver has started.")), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(settings_box), get_and_set_dpmscheck(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(settings_box), b.dpmsmin_row, FALSE, FALSE, 0);
    gtk_widget_set_sensitive(b.dpmsmin_row, b.dpms);

    gtk_container_add(GTK_CONTAINER(capplet), vbox);
    // Remembered for the first expose of the monitor, which selects this entry; a display's
    // preview needs the realized window that does not exist yet.
    b.startup_entry = b.sd;
    b.ignore_changes = false;
    return vbox;
}

// Runs the current choices without storing the daemon command, so a later Revert can still start
// the saved one.
void try_callback(GtkWidget*, gpointer) {
    run_daemon_steps(false);
}

void ok_callback(GtkWidget*, gpointer) {
    Blankprefs& b = blankprefs();
    gnome_config_set_int("/Screensaver/Default/nice", b.ss_priority);
    gnome_config_set_int("/Screensaver/Default/waitmins", b.waitmins);
    gnome_config_set_int("/Screensaver/Default/dpmsmins", b.dpmsmins);
    gnome_config_set_bool("/Screensaver/Default/dpms", b.dpms);
    gnome_config_set_bool("/Screensaver/Default/password", b.password);
    if (b.screensaver && *b.screensaver != "NONE") {
        gnome_config_set_string("/Screensaver/Default/mode", *b.screensaver);
    } else {
        // An unset choice is saved like "NONE". The command is cleared here as well because
        // run_daemon_steps() writes one only for a selected entry, and a leftover command would be
        // started again by Revert.
        gnome_config_set_string("/Screensaver/Default/mode", "NONE");
        gnome_config_set_string("/Screensaver/Default/command", "NONE");
    }
    // Comes before the sync so that the new command reaches the disk together with the other keys.
    run_daemon_steps(true);
    if (!gnome_config_sync())
        fputs("blankprefs: the screen saver settings could not be written\n", stderr);
}

void revert_callback(GtkWidget*, gpointer) {
    Blankprefs& b = blankprefs();
    // Stays raised through the whole refresh: the minute entries and the slider run their handlers
    // when set, unlike the check boxes, whose handlers are blocked.
    b.ignore_changes = true;
    saver_entry* before = b.sd;
    if (b.sd && b.sd->dialog) {
        // The dialog goes before the reload, so its pending values are lost and the loop below,
        // which skips entries with an open dialog, also resets this one.
        GtkWidget* dialog = b.sd->dialog;
        gtk_widget_destroy(dialog); // its destroy handler forgets it
        gtk_widget_set_sensitive(b.setup_button, TRUE);
    }
    // Unsynced changes must be dropped before loading, or the load would read them back instead of
    // the values last saved.
    gnome_config_drop_all();
    screensaver_load();
    // An argument string that was tried or stored by a dialog but never synced is dropped
    // with the rest: the next OK must not bring it back.
    for (auto& e : b.entries)
        if (e->args && !e->dialog) init_screensaver_data(e.get());
    // The list's selection stays what it was until the refresh below selects again.
    b.sd = before;
    // Waits for the child to end, so that it cannot draw over the black fill that follows.
    end_small_preview(true);
    stop_daemon();
    fill_monitor_black();
    // The text after '=' is the default used when no command is stored. A stored "NONE" leaves the
    // daemon stopped.
    std::string command = gnome_config_get_string(
        "/Screensaver/Default/command=nocturne -no-splash -timeout 20 -nice 10");
    if (command != "NONE") start_daemon(command);
    get_and_set_min_entry();
    get_and_set_pword();
    get_and_set_nice();
    get_and_set_dpmsmin();
    get_and_set_dpmscheck();
    get_and_set_mode();
    // A selection that did not change brings no click, and the preview ended above.
    if (b.sd && b.sd == before) launch_miniview(b.sd);
    b.ignore_changes = false;
}

void help_callback(GtkWidget*, gpointer) {
    const char* doc = "desktop-intro.html#PREFHALLSCREEN";
    if (!gnome_help_file_path("prefhall", doc).empty()) {
        gnome_help_display("prefhall", doc);
        return;
    }
    // The box is not run modally, so the page stays usable; any response, including closing the
    // window, destroys it.
    GtkWidget* box = gtk_message_dialog_new(
        nullptr, GtkDialogFlags(0), GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
        _("No help is available/installed for these settings. Please make sure you\nhave the "
          "GNOME User's Guide installed on your system."));
    gtk_dialog_add_button(GTK_DIALOG(box), _("Close"), GTK_RESPONSE_CLOSE);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

// Hides the dialog instead of destroying it, so values entered there are still present when
// page_show_callback() brings it back.
void page_hide_callback(GtkWidget*, gpointer) {
    Blankprefs& b = blankprefs();
    if (b.sd && b.sd->dialog) gtk_widget_hide(b.sd->dialog);
}

void page_show_callback(GtkWidget*, gpointer) {
    Blankprefs& b = blankprefs();
    if (b.sd && b.sd->dialog) gtk_widget_show(b.sd->dialog);
}

// Signals the preview without waiting, since a display that ignores SIGTERM would otherwise hold
// up closing for the five-second grace time.
void destroy_callback(GtkWidget*, gpointer) {
    end_small_preview(false);
}

void connect_page_signals(GtkWidget* capplet) {
    Blankprefs& b = blankprefs();
    g_signal_connect(capplet, "try", G_CALLBACK(try_callback), nullptr);
    g_signal_connect(capplet, "revert", G_CALLBACK(revert_callback), nullptr);
    g_signal_connect(capplet, "ok", G_CALLBACK(ok_callback), nullptr);
    // Cancel undoes the same things as Revert, including restarting the saved daemon command, so
    // both share a handler.
    g_signal_connect(capplet, "cancel", G_CALLBACK(revert_callback), nullptr);
    g_signal_connect(capplet, "help", G_CALLBACK(help_callback), nullptr);
    g_signal_connect(capplet, "page_hidden", G_CALLBACK(page_hide_callback), nullptr);
    g_signal_connect(capplet, "page_shown", G_CALLBACK(page_show_callback), nullptr);
    g_signal_connect(capplet, "destroy", G_CALLBACK(destroy_callback), nullptr);
    g_signal_connect(b.monitor, "expose_event", G_CALLBACK(monitor_expose_callback),
                     b.startup_entry);
}
