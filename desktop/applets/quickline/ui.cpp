// quickline's widgets: the entry and its keys, the layout by panel size, the status texts and
// the clock, the history list, the file selector, the settings dialog and the settings keys.
#include "ui.h"

#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "gnome/config.h"
#include "gnome/ui.h"
#include "quickline.h"

// Builds the applet's widget tree from the settings in prop() and rebuilds it whenever size or
// look changes, keeping the live widget pointers in the one object quickline_ui() returns. Keys
// typed in the entry go to quickline_key() first; history rows and picked files end in
// exec_command(). Status messages share the label with the clock, or get a popup in the flat
// layout, and a timer takes them away. The settings dialog writes its edits to tmp(), and apply()
// copies them to prop(), redraws and saves. quickline_start() has to come first: it loads the
// settings that redraw_applet() measures by.
#define _(s) gettext(s)

// The object lives until the program ends and its address never changes, so handlers can be given
// pointers to its members. applet_destroyed() resets it by assignment, which keeps those addresses
// valid.
QuicklineUi& quickline_ui() {
    static QuicklineUi u;
    return u;
}

namespace {

Prop& prop() {
    return quickline().prop;
}
// Edits of the settings dialog that are not applied yet. A negative number or an empty optional
// means the user did not touch that setting, which is how apply() tells a change from a leftover.
PropTmp& tmp() {
    return quickline().prop_tmp;
}

// A size worked out from the settings (a width typed as text reads as 0) as GTK takes it: never
// below 0.
int pixels(int size) {
    return size < 0 ? 0 : size;
}

// Status texts

struct Message {
    // An own copy of the text, since the caller's string may be gone when the timer fires. It also
    // identifies the message: the timer clears a text only if it is still the one on show.
    std::string text;
};

// Runs once for a shown message and owns p. If a newer message with another text has taken the
// place, neither comparison matches and the newer one stays until its own timer.
gboolean message_expired(gpointer p) {
    auto* m = static_cast<Message*>(p);
    auto& u = quickline_ui();
    if (u.message_label && m->text == gtk_label_get_text(GTK_LABEL(u.message_label))) {
        // A blank is put in place of the message, and dropping the flag lets clock_tick() write to
        // the label again, at the latest about 15 seconds later.
        gtk_label_set_text(GTK_LABEL(u.message_label), " ");
        u.message_showing = false;
    }
    if (u.message_window && u.message_window_text == m->text) {
        gtk_widget_destroy(u.message_window);
        u.message_window = nullptr;
    }
    delete m;
    // FALSE removes the timeout. It must not run again, because the Message has just been deleted.
    return FALSE;
}

// Shows the text in an undecorated window next to the applet, replacing a popup that is still
// open. Without a realized applet there is no window to measure from, so nothing is opened.
void open_message_window(const char* text) {
    auto& u = quickline_ui();
    if (u.message_window) gtk_widget_destroy(u.message_window);
    u.message_window = nullptr;
    GtkWidget* applet = GTK_WIDGET(u.applet);
    if (!applet || !GTK_WIDGET_REALIZED(applet)) return;
    gint x, y;
    gdk_window_get_origin(applet->window, &x, &y);
    // The popup is 20 high and keeps a gap of 6, so it starts 26 above the applet. With the applet
    // at y 740 that is 714. At y 0 it would be -26, off the screen, so it goes below instead: for
    // a height of 24, at 30.
    int top = y - 26;
    if (top < 0) top = y + applet->allocation.height + 6;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(w), "quickline message");
    gtk_widget_set_size_request(w, pixels(prop().normal_size_x), 20);
    gtk_window_move(GTK_WINDOW(w), x, top);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_OUT);
    gtk_container_add(GTK_CONTAINER(frame), gtk_label_new(text));
    gtk_container_add(GTK_CONTAINER(w), frame);
    gtk_widget_show_all(w);
    u.message_window = w;
    // Kept beside the window so that message_expired() can compare it without reading the label
    // inside the frame.
    u.message_window_text = text;
}

} // namespace

// Shows a message for two seconds. The flat layout has no room for a status line and uses the
// popup; otherwise the label is taken over and message_showing keeps the clock from overwriting
// it.
void show_message(const char* text) {
    auto& u = quickline_ui();
    if (prop().flat_layout) {
        open_message_window(text);
    } else if (u.message_label) {
        gtk_label_set_text(GTK_LABEL(u.message_label), text);
        u.message_showing = true;
    }
    g_timeout_add(2000, message_expired, new Message{text});
}

namespace {

// Children report through the signal pipe.
gboolean no_shell_later(gpointer) {
    show_message(_("no /bin/sh"));
    return FALSE;
}

// Drains the pipe and turns the bytes into messages. Several 'c' bytes in one go give a single
// "child exited", while each 'a' gets its own delayed message: "cac" shows one of each.
gboolean exec_signals(GIOChannel*, GIOCondition, gpointer) {
    char buf[64];
    ssize_t n;
    bool child = false;
    int no_shell = 0;
    while ((n = read(exec_signal_fd(), buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == 'c') child = true;
            if (buf[i] == 'a') ++no_shell;
        }
    if (child) show_message(_("child exited"));
    // The delay puts this message after "child exited" rather than over it at once. It replaces
    // that text after one second; the older timer, due after two, then finds a different text and
    // leaves it alone.
    for (int i = 0; i < no_shell; ++i)
        g_timeout_add(1000, no_shell_later, nullptr);
    // TRUE keeps the watch installed for later children.
    return TRUE;
}

// The clock

gboolean clock_tick(gpointer) {
    // Returns TRUE on each path so that the timer goes on, even while there is no label or the
    // flat layout hides the clock; the next tick after a redraw then finds the new label.
    auto& u = quickline_ui();
    if (prop().flat_layout || u.message_showing || !u.message_label) return TRUE;
    std::string t = clock_text();
    // The label is set only when the text differs, which saves a redraw on most ticks within a
    // minute. An empty text means the clock is off or could not be formatted, and the label keeps
    // what it has.
    if (!t.empty() && t != gtk_label_get_text(GTK_LABEL(u.message_label)))
        gtk_label_set_text(GTK_LABEL(u.message_label), t.c_str());
    return TRUE;
}

// The entry

size_t byte_offset(const char* text, gint chars) {
    return static_cast<size_t>(g_utf8_offset_to_pointer(text, chars) - text);
}

// Offers the key to quickline_key() together with a copy of the text and cursor. FALSE from there
// leaves the key to the entry's own handling; otherwise the edited line is written back and TRUE
// stops the entry from handling the key a second time.
gboolean entry_key_press(GtkWidget* w, GdkEventKey* ev, gpointer) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(w));
    LineEdit line{text, byte_offset(text, gtk_editable_get_position(GTK_EDITABLE(w)))};
    if (!quickline_key(ev->keyval, ev->state, line)) return FALSE;
    // The key is done; what is left of it is the one step to the right.
    gtk_entry_set_text(GTK_ENTRY(w), line.text.c_str());
    // Read back from the entry, because it may have cut the text to its maximum length. The cursor
    // is limited to what is really there before it is turned from bytes into characters.
    const char* now = gtk_entry_get_text(GTK_ENTRY(w));
    glong chars = g_utf8_pointer_to_offset(now, now + std::min(line.cursor, strlen(now)));
    glong length = g_utf8_strlen(now, -1);
    // Set after the text, since gtk_entry_set_text() moves the cursor. With the cursor after two
    // characters of "abc" it lands at 3; at the end of the text the limit keeps it from going
    // past.
    gtk_editable_set_position(GTK_EDITABLE(w), static_cast<gint>(std::min(chars + 1, length)));
    return TRUE;
}

// Takes the keyboard focus explicitly and returns FALSE, so the entry still handles the click and
// places its cursor.
gboolean entry_button_press(GtkWidget* w, GdkEventButton*, gpointer) {
    gtk_widget_grab_focus(w);
    return FALSE;
}

const char* const browser_xpm[] = {"7 6 2 1", ". c #000000", "  c None", "  ...  ", " ..... ",
                                   " ..... ", " ..... ",     "  ...  ",  "       "};
const char* const history_xpm[] = {"7 6 2 1", ". c #000000", "  c None", "       ", ".......",
                                   " ..... ", "  ...  ",     "   .   ",  "       "};

// The buttons are 13x10: the picture (7x6) only fits when the button's own border, focus line
// and padding give up their room, whatever the theme asks for.
void small_button_style() {
    // The style is global to the process and matches by widget name, so one parse serves the
    // buttons of later redraws too.
    static bool parsed = false;
    if (parsed) return;
    parsed = true;
    gtk_rc_parse_string("style \"quickline-small-button\" {\n"
                        "  xthickness = 1\n  ythickness = 1\n"
                        "  GtkWidget::focus-line-width = 0\n  GtkWidget::focus-padding = 0\n"
                        "  GtkButton::inner-border = {0, 0, 0, 0}\n"
                        "  GtkButton::default-border = {0, 0, 0, 0}\n"
                        "  GtkButton::child-displacement-x = 0\n"
                        "  GtkButton::child-displacement-y = 0\n"
                        "}\n"
                        "widget \"*.quickline-small-button\" style \"quickline-small-button\"\n");
}

// Makes a button from XPM data. The widget name is what ties it to the style parsed above, so the
// two strings have to stay the same.
GtkWidget* small_button(const char* const* xpm, const char* tip) {
    small_button_style();
    GtkWidget* b = gtk_button_new();
    gtk_widget_set_name(b, "quickline-small-button");
    GdkPixbuf* pb = gdk_pixbuf_new_from_xpm_data(const_cast<const char**>(xpm));
    gtk_container_add(GTK_CONTAINER(b), gtk_image_new_from_pixbuf(pb));
    // The image holds its own reference to the pixbuf; this drops ours, and the picture is freed
    // with the button.
    g_object_unref(pb);
    gtk_widget_set_size_request(b, 13, 10);
    gtk_button_set_focus_on_click(GTK_BUTTON(b), FALSE);
    gtk_widget_set_tooltip_text(b, tip);
    return b;
}

// While the contents float in their own window the applet shrinks to a width of 20 in the panel.
// handle_attached() restores the full width.
void handle_detached(GtkHandleBox*, GtkWidget*, gpointer) {
    gtk_widget_set_size_request(GTK_WIDGET(quickline_ui().applet), 20, pixels(prop().normal_size_y));
}
void handle_attached(GtkHandleBox*, GtkWidget*, gpointer) {
    gtk_widget_set_size_request(GTK_WIDGET(quickline_ui().applet), pixels(prop().normal_size_x),
                                pixels(prop().normal_size_y));
}

GtkWidget* framed(GtkWidget* child, GtkShadowType shadow) {
    GtkWidget* f = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(f), shadow);
    gtk_container_add(GTK_CONTAINER(f), child);
    return f;
}

} // namespace

// Creates a fresh entry with the current colours and size. It is not placed in a box here:
// redraw_applet() does that.
void init_command_entry() {
    auto& u = quickline_ui();
    if (u.entry_command) gtk_widget_destroy(u.entry_command);
    u.entry_command = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(u.entry_command), COMMAND_MAX);
    // Clears the pointer when the entry dies with its box, so the update functions can test for
    // null instead of using a dead widget.
    g_signal_connect(u.entry_command, "destroy", G_CALLBACK(gtk_widget_destroyed),
                     &u.entry_command);
    // Connected ahead of the entry's own key handling, which only sees the keys we leave.
    g_signal_connect(u.entry_command, "key-press-event", G_CALLBACK(entry_key_press), nullptr);
    g_signal_connect(u.entry_command, "button-press-event", G_CALLBACK(entry_button_press),
                     nullptr);
    command_entry_update_color();
    command_entry_update_size();
}

void command_entry_update_color() {
    auto& u = quickline_ui();
    if (!u.entry_command) return;
    const Prop& p = prop();
    // The settings hold channels as int, GDK takes 16 bits: 0 to 65535. The leading 0 is the pixel
    // value, which the modify calls do not need.
    GdkColor fg{0, static_cast<guint16>(p.cmd_line_color_fg_r),
                static_cast<guint16>(p.cmd_line_color_fg_g),
                static_cast<guint16>(p.cmd_line_color_fg_b)};
    GdkColor bg{0, static_cast<guint16>(p.cmd_line_color_bg_r),
                static_cast<guint16>(p.cmd_line_color_bg_g),
                static_cast<guint16>(p.cmd_line_color_bg_b)};
    // For an entry, text is the colour of the letters and base the field behind them; fg and bg
    // would not change these.
    gtk_widget_modify_text(u.entry_command, GTK_STATE_NORMAL, &fg);
    gtk_widget_modify_base(u.entry_command, GTK_STATE_NORMAL, &bg);
}

// Uses cmd_line_y, so redraw_applet() has to work that out before the entry is made.
void command_entry_update_size() {
    auto& u = quickline_ui();
    if (!u.entry_command) return;
    const Prop& p = prop();
    // -1 leaves the width to GTK, which suits the upright layout where the box stretches the
    // entry.
    int width = -1;
    if (p.flat_layout)
        width = pixels(p.normal_size_x - 17 - (p.show_handle ? 10 : 0) - (p.show_frame ? 10 : 0));
    gtk_widget_set_size_request(u.entry_command, width, pixels(p.cmd_line_y));
}

// A new label starts empty and not showing a message, so the clock may use it at its next tick
// even if a message was on the label it replaces.
void init_message_label() {
    auto& u = quickline_ui();
    u.message_label = gtk_label_new("");
    gtk_misc_set_alignment(GTK_MISC(u.message_label), 0.0f, 1.0f);
    g_signal_connect(u.message_label, "destroy", G_CALLBACK(gtk_widget_destroyed),
                     &u.message_label);
    u.message_showing = false;
}

// Throws the inner box away and builds it again from the settings. The outer box stays, as it is
// what the applet contains; only the first call creates and adds it. Call it after changing sizes,
// layout, frame or handle.
void redraw_applet() {
    auto& u = quickline_ui();
    Prop& p = prop();
    // What is left of the height after the status row (18, absent when flat) and the frame (6). A
    // height of 48 with a frame gives 48 - 18 - 6 = 24; a flat 36 with a frame gives 30.
    p.cmd_line_y = p.normal_size_y - (p.flat_layout ? 0 : 18) - (p.show_frame ? 6 : 0);
    bool first = !u.outer_box;
    if (first) u.outer_box = gtk_vbox_new(FALSE, 0);
    // Destroying the box takes the old entry and label along, and their destroy handlers clear the
    // pointers. That has to happen before the new ones are stored, or the handlers would wipe out
    // the new pointers.
    if (u.inner_box) gtk_widget_destroy(u.inner_box);
    u.inner_box = gtk_vbox_new(FALSE, 0);

    // Flat panels get entry and status side by side, higher ones get them stacked. The button pair
    // below is turned the other way round for the same reason.
    GtkWidget* command_box = p.flat_layout ? gtk_hbox_new(FALSE, 0) : gtk_vbox_new(FALSE, 0);
    init_command_entry();

    GtkWidget* status = gtk_hbox_new(FALSE, 0);
    init_message_label();
    gtk_box_pack_start(GTK_BOX(status), u.message_label, TRUE, TRUE, 0);
    GtkWidget* button_frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(button_frame), GTK_SHADOW_IN);
    gtk_container_set_border_width(GTK_CONTAINER(button_frame), 1);
    GtkWidget* buttons = p.flat_layout ? gtk_vbox_new(TRUE, 0) : gtk_hbox_new(TRUE, 0);
    u.browser_button = small_button(browser_xpm, _("Browser"));
    u.history_button = small_button(history_xpm, _("History"));
    g_signal_connect(u.browser_button, "clicked", G_CALLBACK(show_file_browser_signal), nullptr);
    // The press is used rather than "clicked" because it carries the event time that the pointer
    // grab of the history window wants.
    g_signal_connect(u.history_button, "button-press-event", G_CALLBACK(show_history_signal),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(buttons), u.browser_button, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), u.history_button, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(button_frame), buttons);
    gtk_box_pack_start(GTK_BOX(status), button_frame, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(command_box), u.entry_command, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(command_box), status, TRUE, TRUE, 0);

    GtkWidget* result = command_box;
    if (p.show_handle) {
        GtkWidget* handle = gtk_handle_box_new();
        // With a handle the raised frame goes inside it and moves along when detached; the sunken
        // one goes around the handle and stays in the panel.
        gtk_container_add(GTK_CONTAINER(handle),
                          p.show_frame ? framed(command_box, GTK_SHADOW_OUT) : command_box);
        g_signal_connect(handle, "child-detached", G_CALLBACK(handle_detached), nullptr);
        g_signal_connect(handle, "child-attached", G_CALLBACK(handle_attached), nullptr);
        result = p.show_frame ? framed(handle, GTK_SHADOW_IN) : handle;
    } else if (p.show_frame) {
        result = framed(framed(command_box, GTK_SHADOW_OUT), GTK_SHADOW_IN);
    }
    gtk_box_pack_start(GTK_BOX(u.inner_box), result, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(u.outer_box), u.inner_box, TRUE, TRUE, 0);
    if (first) applet_widget_add(u.applet, u.outer_box);
    gtk_widget_set_size_request(GTK_WIDGET(u.applet), pixels(p.normal_size_x),
                                pixels(p.normal_size_y));
    gtk_widget_show_all(GTK_WIDGET(u.applet));
}

// Gives for example "14:05 - 03. Mar", "14:05" or "03. Mar", or an empty string when both parts
// are off. The month name follows the locale.
std::string clock_text() {
    const Prop& p = prop();
    const char* format = p.show_time && p.show_date ? "%H:%M - %d. %b"
                         : p.show_time              ? "%H:%M"
                         : p.show_date              ? "%d. %b"
                                                    : nullptr;
    if (!format) return {};
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char buf[20];
    // strftime() returns 0 when the result does not fit, and buf is then undefined, so it must not
    // be returned.
    if (strftime(buf, sizeof buf, format, &tm) == 0) return {};
    return buf;
}

// Settings keys

namespace {

// Builds a numbered key. The format must hold exactly one unsigned conversion:
// "quickline/history_%.2u" with 7 gives "quickline/history_07".
std::string key(const char* fmt, unsigned n) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, n);
    return buf;
}

// Ties a key to a member of Prop and its default. Loading and saving walk the same table, so a new
// number setting needs one row here and nothing in either function.
struct IntKey {
    const char* name;
    int Prop::*field;
    int default_value;
};
const IntKey int_keys[] = {
    {"quickline/normal_size_x", &Prop::normal_size_x, 148},
    {"quickline/normal_size_y", &Prop::normal_size_y, 48},
    {"quickline/reduced_size_x", &Prop::reduced_size_x, 50},
    {"quickline/reduced_size_y", &Prop::reduced_size_y, 48},
    {"quickline/cmd_line_y", &Prop::cmd_line_y, 24},
    {"quickline/cmd_line_color_fg_r", &Prop::cmd_line_color_fg_r, 64613},
    {"quickline/cmd_line_color_fg_g", &Prop::cmd_line_color_fg_g, 64613},
    {"quickline/cmd_line_color_fg_b", &Prop::cmd_line_color_fg_b, 64613},
    {"quickline/cmd_line_color_bg_r", &Prop::cmd_line_color_bg_r, 0},
    {"quickline/cmd_line_color_bg_g", &Prop::cmd_line_color_bg_g, 0},
    {"quickline/cmd_line_color_bg_b", &Prop::cmd_line_color_bg_b, 0},
};
// The same for switches, kept apart because the config calls and the member type differ.
struct BoolKey {
    const char* name;
    bool Prop::*field;
    bool default_value;
};
const BoolKey bool_keys[] = {
    {"quickline/show_time", &Prop::show_time, true},
    {"quickline/show_date", &Prop::show_date, false},
    {"quickline/show_handle", &Prop::show_handle, false},
    {"quickline/show_frame", &Prop::show_frame, false},
    {"quickline/autocomplete_history", &Prop::autocomplete_history, true},
};

} // namespace

// Fills prop() and the history from the config file. A key that is absent takes the default
// written after its "=", as in "quickline/show_time=true". The prefix pushed here must be popped
// again, or later config calls would use it too.
void load_session() {
    Prop& p = prop();
    gnome_config_push_prefix("/quickline/");
    for (const auto& k : bool_keys)
        p.*k.field =
            gnome_config_get_bool(std::string(k.name) + "=" + (k.default_value ? "true" : "false"));
    for (const auto& k : int_keys)
        p.*k.field =
            gnome_config_get_int(std::string(k.name) + "=" + std::to_string(k.default_value));
    for (int i = 0; i < MACRO_COUNT; ++i) {
        // Macros are numbered from 1 in the file but from 0 in the array: macros[0] is
        // macro_pattern_01. History slots count from 0 in both.
        auto n = static_cast<unsigned>(i + 1);
        Macro& m = p.macros[static_cast<size_t>(i)];
        // Goes through set_macro_pattern() rather than a plain assignment, as apply() does; the
        // command is plain text and is assigned directly.
        set_macro_pattern(m, gnome_config_get_string(key("quickline/macro_pattern_%.2u=", n) +
                                                     default_macro_pattern(i)));
        m.command = gnome_config_get_string(key("quickline/macro_command_%.2u=", n) +
                                            default_macro_command(i));
        tmp().pattern[static_cast<size_t>(i)].reset();
        tmp().command[static_cast<size_t>(i)].reset();
    }
    // Read in ascending order and appended one by one, so the saved order is kept. Empty slots are
    // skipped, which closes up a history that was not full.
    for (unsigned i = 0; i < HISTORY_SIZE; ++i) {
        std::string h = gnome_config_get_string(key("quickline/history_%.2u=", i));
        if (!h.empty()) append_history_entry(h);
    }
    gnome_config_pop_prefix();
}

// Writes prop() and the history to the config. The set calls only change the copy in memory;
// gnome_config_sync() writes the file, so the mode has to be set before it.
void save_session() {
    const Prop& p = prop();
    // The history is what the user typed: for the user's eyes only.
    gnome_config_set_file_mode("/quickline", 0600);
    gnome_config_push_prefix("/quickline/");
    gnome_config_set_string("quickline/version", QUICKLINE_VERSION);
    for (const auto& k : bool_keys)
        gnome_config_set_bool(k.name, p.*k.field);
    for (const auto& k : int_keys)
        gnome_config_set_int(k.name, p.*k.field);
    for (int i = 0; i < MACRO_COUNT; ++i) {
        auto n = static_cast<unsigned>(i + 1);
        gnome_config_set_string(key("quickline/macro_pattern_%.2u", n),
                                p.macros[static_cast<size_t>(i)].pattern);
        gnome_config_set_string(key("quickline/macro_command_%.2u", n),
                                p.macros[static_cast<size_t>(i)].command);
        tmp().pattern[static_cast<size_t>(i)].reset();
        tmp().command[static_cast<size_t>(i)].reset();
    }
    // Empty slots are written too, so an old entry cannot linger in the file; load_session() skips
    // them.
    for (unsigned i = 0; i < HISTORY_SIZE; ++i)
        gnome_config_set_string(key("quickline/history_%.2u", i),
                                get_history_entry(static_cast<int>(i)));
    gnome_config_pop_prefix();
    if (!gnome_config_sync()) fprintf(stderr, "quickline: the settings could not be saved\n");
    gnome_config_drop_all();
}

// The message is left out in the flat layout, where it would open a popup. The saving is done
// either way.
gboolean save_session_signal(GtkWidget*, const char*, const char*, gpointer) {
    if (!prop().flat_layout) show_message(_("saving prefs..."));
    save_session();
    return FALSE;
}

// History list

namespace {

// Gives up both grabs before destroying the window, so the pointer and the events go back to the
// rest of the desktop. Calling it with no window open does nothing.
void close_history_window() {
    auto& u = quickline_ui();
    if (!u.history_window) return;
    gdk_pointer_ungrab(GDK_CURRENT_TIME);
    gtk_grab_remove(u.history_window);
    gtk_widget_destroy(u.history_window);
    u.history_window = nullptr;
}

// A row shows its command as text a widget can take; what runs is the history slot itself.
void history_row_chosen(GtkCList* list, gint row, gint, GdkEvent*, gpointer) {
    const int slot = GPOINTER_TO_INT(gtk_clist_get_row_data(list, row));
    if (!exists_history_entry(slot)) return;
    // Copied before the window is closed, because closing destroys the list, and the command is
    // still needed afterwards.
    std::string command = get_history_entry(slot);
    close_history_window();
    exec_command(command);
}

gboolean history_window_press(GtkWidget* w, GdkEventButton* ev, gpointer) {
    // With the pointer grabbed, a press anywhere outside the window lands here too.
    gint ww, wh;
    gdk_window_get_size(w->window, &ww, &wh);
    gint x, y;
    gdk_window_get_origin(w->window, &x, &y);
    // Root coordinates are used because a grabbed press may come from another window, where the
    // relative ones would mean something else. With the window at x 300 and 200 wide, a press at
    // 510 gives 210 and closes it.
    int px = static_cast<int>(ev->x_root) - x, py = static_cast<int>(ev->y_root) - y;
    if (px < 0 || py < 0 || px >= ww || py >= wh) close_history_window();
    // FALSE lets a press inside go on to the list, which selects the row.
    return FALSE;
}

} // namespace

gboolean show_history_signal(GtkWidget*, GdkEventButton* ev, gpointer) {
    auto& u = quickline_ui();
    int first = HISTORY_SIZE;
    // Used slots are expected at the end of the range without gaps. The walk goes back from the
    // last slot to the first unused one; with three commands, first ends at HISTORY_SIZE - 3.
    while (first > 0 && exists_history_entry(first - 1))
        --first;
    if (first == HISTORY_SIZE) {
        show_message(_("history list empty"));
        return TRUE;
    }
    // Makes sure that at most one list is open, since history_window can hold a single pointer.
    close_history_window();
    GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(w), _("Command history"));
    gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
    gtk_widget_set_size_request(w, 200, 350);
    gint x, y;
    gdk_display_get_pointer(gdk_display_get_default(), nullptr, &x, &y, nullptr);
    gtk_window_move(GTK_WINDOW(w), x, y);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_set_border_width(GTK_CONTAINER(scrolled), 2);
    GtkWidget* list = gtk_clist_new(1);
    for (int i = first; i < HISTORY_SIZE; ++i) {
        std::string shown = gnome_display_text(get_history_entry(i));
        // The list copies the text, so the local string may go out of scope after the append.
        gchar* row[] = {shown.data()};
        int at = gtk_clist_append(GTK_CLIST(list), row);
        // The row remembers its slot. Row numbers start at 0 while slots start at first, and the
        // shown text may differ from the command, so neither can stand in for it.
        gtk_clist_set_row_data(GTK_CLIST(list), at, GINT_TO_POINTER(i));
    }
    g_signal_connect(list, "select-row", G_CALLBACK(history_row_chosen), nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), list);
    gtk_container_add(GTK_CONTAINER(frame), scrolled);
    gtk_container_add(GTK_CONTAINER(w), frame);
    gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(w, "button-press-event", G_CALLBACK(history_window_press), nullptr);
    // The window has to be shown before the pointer grab, which needs a GDK window that is on the
    // screen.
    gtk_widget_show_all(w);
    u.history_window = w;
    guint32 time = ev ? ev->time : GDK_CURRENT_TIME;
    // Without the grab the list still works; only a press elsewhere does not close it.
    gdk_pointer_grab(w->window, TRUE,
                     GdkEventMask(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK),
                     nullptr, nullptr, time);
    // Sends presses on the applet's other widgets to this window too, so they also reach
    // history_window_press().
    gtk_grab_add(w);
    return TRUE;
}

// File selector

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

void file_ok(GtkWidget*, gpointer dialog) {
    // Copied at once: the returned name belongs to GTK and must not be relied on after the dialog
    // is destroyed.
    std::string name = gtk_file_selection_get_filename(GTK_FILE_SELECTION(dialog));
    quickline().last_file = name;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // A name with blanks or shell characters is one program, not a command line.
    exec_command(shell_quote(name));
}

} // namespace

void show_file_browser_signal(GtkWidget*, gpointer) {
    GtkWidget* d = gtk_file_selection_new(_("Start program"));
    gtk_window_set_modal(GTK_WINDOW(d), TRUE);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_MOUSE);
    // Opens the dialog at the file picked last time; on first use it starts where GTK puts it.
    if (!quickline().last_file.empty())
        gtk_file_selection_set_filename(GTK_FILE_SELECTION(d), quickline().last_file.c_str());
    g_signal_connect(GTK_FILE_SELECTION(d)->ok_button, "clicked", G_CALLBACK(file_ok), d);
    // Swapped, so gtk_widget_destroy() gets the dialog as its first argument and not the button.
    g_signal_connect_swapped(GTK_FILE_SELECTION(d)->cancel_button, "clicked",
                             G_CALLBACK(gtk_widget_destroy), d);
    gtk_widget_show(d);
}

// Settings dialog

namespace {

void changed(GtkWidget* w) {
    auto& u = quickline_ui();
    (void)w;
    // Tells the property box that there is something to apply, which makes its Apply and OK
    // buttons usable.
    if (u.properties) gnome_property_box_changed(GNOME_PROPERTY_BOX(u.properties));
}

// field points at an int in tmp(), not at the bool in prop(): 1 and 0 are the user's choice, and a
// negative value still means untouched.
void toggled(GtkToggleButton* b, gpointer field) {
    *static_cast<int*>(field) = gtk_toggle_button_get_active(b) ? 1 : 0;
    changed(GTK_WIDGET(b));
}

// Text that is no number reads as 0, and so does an empty field. A negative number is stored as
// well, but apply() takes it for untouched.
void size_edited(GtkEditable* e, gpointer field) {
    *static_cast<int*>(field) = atoi(gtk_entry_get_text(GTK_ENTRY(e)));
    changed(GTK_WIDGET(e));
}

// which is 0 for the foreground and otherwise the background. The three channels are set together,
// so apply() needs to test only red to know that a colour was picked.
void colour_set(GtkColorButton* b, gpointer which) {
    GdkColor c;
    gtk_color_button_get_color(b, &c);
    PropTmp& t = tmp();
    if (GPOINTER_TO_INT(which) == 0) {
        t.cmd_line_color_fg_r = c.red, t.cmd_line_color_fg_g = c.green,
        t.cmd_line_color_fg_b = c.blue;
    } else {
        t.cmd_line_color_bg_r = c.red, t.cmd_line_color_bg_g = c.green,
        t.cmd_line_color_bg_b = c.blue;
    }
    changed(GTK_WIDGET(b));
}

// Storing even an empty text sets the optional. A cleared field therefore empties the macro, while
// an untouched one leaves it alone.
void macro_edited(GtkEditable* e, gpointer slot) {
    *static_cast<std::optional<std::string>*>(slot) = gtk_entry_get_text(GTK_ENTRY(e));
    changed(GTK_WIDGET(e));
}

GtkWidget* check(const char* label, bool value, int* field) {
    GtkWidget* b = gtk_check_button_new_with_label(label);
    // Set before the signal is connected; otherwise the initial value would count as an edit by
    // the user.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), value);
    g_signal_connect(b, "toggled", G_CALLBACK(toggled), field);
    return b;
}

GtkWidget* frame_of(const char* title, GtkWidget* child) {
    GtkWidget* f = gtk_frame_new(title);
    gtk_container_add(GTK_CONTAINER(f), child);
    return f;
}

GtkWidget* vbox(int spacing, int border) {
    GtkWidget* b = gtk_vbox_new(FALSE, spacing);
    gtk_container_set_border_width(GTK_CONTAINER(b), static_cast<guint>(border));
    return b;
}

// Copies the touched settings to prop(), redraws where needed and saves. The property box sends
// the signal for single pages and then once with -1; the work is done on that last one.
void apply(GnomePropertyBox*, gint page, gpointer) {
    if (page != -1) return;
    Prop& p = prop();
    PropTmp& t = tmp();
    // Returns true only for a real change: untouched values and ones equal to the setting give
    // false, so ticking a box twice causes neither message nor redraw.
    auto take_bool = [](int v, bool& field) {
        if (v < 0 || (v != 0) == field) return false;
        field = v != 0;
        return true;
    };
    bool clock_changed = take_bool(t.show_time, p.show_time);
    // The call stands before the || on purpose. The other way round, a changed time switch would
    // skip it and the date would never be copied.
    clock_changed = take_bool(t.show_date, p.show_date) || clock_changed;
    bool look_changed = take_bool(t.show_handle, p.show_handle);
    look_changed = take_bool(t.show_frame, p.show_frame) || look_changed;
    take_bool(t.autocomplete_history, p.autocomplete_history);
    if (clock_changed)
        show_message(p.show_time && p.show_date ? _("time & date on")
                     : p.show_time              ? _("time on")
                     : p.show_date              ? _("date on")
                                                : _("clock off"));
    auto take_int = [](int v, int& field) {
        if (v < 0 || v == field) return false;
        field = v;
        return true;
    };
    bool size_changed = take_int(t.normal_size_x, p.normal_size_x);
    size_changed = take_int(t.normal_size_y, p.normal_size_y) || size_changed;
    size_changed = take_int(t.reduced_size_x, p.reduced_size_x) || size_changed;
    size_changed = take_int(t.reduced_size_y, p.reduced_size_y) || size_changed;
    look_changed = take_int(t.cmd_line_y, p.cmd_line_y) || look_changed;
    if (size_changed) redraw_applet();
    if (t.cmd_line_color_fg_r >= 0) {
        p.cmd_line_color_fg_r = t.cmd_line_color_fg_r,
        p.cmd_line_color_fg_g = t.cmd_line_color_fg_g,
        p.cmd_line_color_fg_b = t.cmd_line_color_fg_b;
        look_changed = true;
    }
    if (t.cmd_line_color_bg_r >= 0) {
        p.cmd_line_color_bg_r = t.cmd_line_color_bg_r,
        p.cmd_line_color_bg_g = t.cmd_line_color_bg_g,
        p.cmd_line_color_bg_b = t.cmd_line_color_bg_b;
        look_changed = true;
    }
    for (size_t i = 0; i < MACRO_COUNT; ++i) {
        // Tests that the optional is set, not that its text is non-empty, so that a macro can be
        // cleared.
        if (t.pattern[i]) set_macro_pattern(p.macros[i], *t.pattern[i]);
        if (t.command[i]) p.macros[i].command = *t.command[i];
    }
    if (look_changed) redraw_applet();
    // Marks the settings as untouched again for the next Apply. It is assigned in place, because
    // the handlers of the open dialog hold pointers into this object.
    t = PropTmp{};
    save_session();
}

void help_page(GnomePropertyBox*, gint, gpointer) {
    gnome_help_display("quickline_applet", "index.html#QUICKLINE-PREFS");
}

// Builds the page with the current values from prop(), and gives each handler the address of the
// matching field in tmp(). That storage outlives the dialog, so the pointers stay good.
GtkWidget* general_page() {
    Prop& p = prop();
    PropTmp& t = tmp();
    GtkWidget* page = vbox(12, 4);
    GtkWidget* clock = vbox(4, 4);
    gtk_box_pack_start(GTK_BOX(clock), check(_("Show time"), p.show_time, &t.show_time), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(clock), check(_("Show date"), p.show_date, &t.show_date), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), frame_of(_("Clock"), clock), FALSE, FALSE, 0);
    GtkWidget* look = vbox(4, 4);
    gtk_box_pack_start(GTK_BOX(look), check(_("Show handle"), p.show_handle, &t.show_handle), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(look), check(_("Show frame"), p.show_frame, &t.show_frame), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), frame_of(_("Appearance"), look), FALSE, FALSE, 0);
    GtkWidget* ac = vbox(4, 4);
    gtk_box_pack_start(GTK_BOX(ac),
                       check(_("Enable history based auto completion"), p.autocomplete_history,
                             &t.autocomplete_history),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), frame_of(_("Auto Completion"), ac), FALSE, FALSE, 0);

    GtkWidget* sizes = gtk_table_new(3, 2, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(sizes), 4);
    gtk_table_set_col_spacings(GTK_TABLE(sizes), 4);
    gtk_container_set_border_width(GTK_CONTAINER(sizes), 4);
    struct {
        const char* label;
        int value;
        int* field;
    } rows[] = {{_("Applet width:"), p.normal_size_x, &t.normal_size_x},
                {_("Applet height:"), p.normal_size_y, &t.normal_size_y},
                {_("Command line height:"), p.cmd_line_y, &t.cmd_line_y}};
    for (guint r = 0; r < 3; ++r) {
        GtkWidget* l = gtk_label_new(rows[r].label);
        gtk_misc_set_alignment(GTK_MISC(l), 0.0f, 0.5f);
        GtkWidget* e = gtk_entry_new();
        gtk_entry_set_max_length(GTK_ENTRY(e), 4);
        gtk_widget_set_size_request(e, 50, -1);
        // The text is set before "changed" is connected, so filling in the field does not mark it
        // as edited.
        gtk_entry_set_text(GTK_ENTRY(e), std::to_string(rows[r].value).c_str());
        g_signal_connect(e, "changed", G_CALLBACK(size_edited), rows[r].field);
        gtk_table_attach_defaults(GTK_TABLE(sizes), l, 0, 1, r, r + 1);
        gtk_table_attach_defaults(GTK_TABLE(sizes), e, 1, 2, r, r + 1);
    }
    gtk_box_pack_start(GTK_BOX(page), frame_of(_("Size"), sizes), FALSE, FALSE, 0);

    GtkWidget* colours = gtk_table_new(2, 2, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(colours), 4);
    gtk_table_set_col_spacings(GTK_TABLE(colours), 4);
    gtk_container_set_border_width(GTK_CONTAINER(colours), 4);
    GdkColor fg{0, static_cast<guint16>(p.cmd_line_color_fg_r),
                static_cast<guint16>(p.cmd_line_color_fg_g),
                static_cast<guint16>(p.cmd_line_color_fg_b)};
    GdkColor bg{0, static_cast<guint16>(p.cmd_line_color_bg_r),
                static_cast<guint16>(p.cmd_line_color_bg_g),
                static_cast<guint16>(p.cmd_line_color_bg_b)};
    const char* labels[] = {_("Command line foreground:"), _("Command line background:")};
    GdkColor* values[] = {&fg, &bg};
    for (guint r = 0; r < 2; ++r) {
        GtkWidget* l = gtk_label_new(labels[r]);
        gtk_misc_set_alignment(GTK_MISC(l), 0.0f, 0.5f);
        GtkWidget* b = gtk_color_button_new_with_color(values[r]);
        // The row number tells colour_set() which colour it is: 0 foreground, 1 background. The
        // order of labels and values has to match.
        g_signal_connect(b, "color-set", G_CALLBACK(colour_set), GINT_TO_POINTER(r));
        gtk_table_attach_defaults(GTK_TABLE(colours), l, 0, 1, r, r + 1);
        gtk_table_attach(GTK_TABLE(colours), b, 1, 2, r, r + 1, GTK_SHRINK, GTK_SHRINK, 0, 0);
    }
    gtk_box_pack_start(GTK_BOX(page), frame_of(_("Colors"), colours), FALSE, FALSE, 0);
    return page;
}

// Makes one row per macro, numbered from 1 like the keys in the config. The two entries write to
// the optionals of the same index in tmp().
GtkWidget* macros_page() {
    Prop& p = prop();
    PropTmp& t = tmp();
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_container_set_border_width(GTK_CONTAINER(frame), 4);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_set_border_width(GTK_CONTAINER(scrolled), 4);
    GtkWidget* rows = gtk_vbox_new(TRUE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(rows), 4);
    for (size_t i = 0; i < MACRO_COUNT; ++i) {
        GtkWidget* row = gtk_hbox_new(FALSE, 0);
        char text[32];
        snprintf(text, sizeof text, _("Regex %.2d:"), static_cast<int>(i + 1));
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new(text), FALSE, FALSE, 0);
        GtkWidget* pe = gtk_entry_new();
        gtk_entry_set_max_length(GTK_ENTRY(pe), 25);
        gtk_widget_set_size_request(pe, 75, -1);
        gtk_entry_set_text(GTK_ENTRY(pe), p.macros[i].pattern.c_str());
        g_signal_connect(pe, "changed", G_CALLBACK(macro_edited), &t.pattern[i]);
        gtk_box_pack_start(GTK_BOX(row), pe, FALSE, FALSE, 0);
        snprintf(text, sizeof text, _("   Macro %.2d:"), static_cast<int>(i + 1));
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new(text), FALSE, FALSE, 0);
        GtkWidget* ce = gtk_entry_new();
        gtk_entry_set_max_length(GTK_ENTRY(ce), 500);
        gtk_entry_set_text(GTK_ENTRY(ce), p.macros[i].command.c_str());
        g_signal_connect(ce, "changed", G_CALLBACK(macro_edited), &t.command[i]);
        gtk_box_pack_start(GTK_BOX(row), ce, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(rows), row, FALSE, FALSE, 0);
    }
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scrolled), rows);
    gtk_container_add(GTK_CONTAINER(frame), scrolled);
    return frame;
}

} // namespace

// Opens the settings dialog, or raises it if it is open already: two dialogs would write to the
// same tmp().
void properties_box(AppletWidget*, gpointer) {
    auto& u = quickline_ui();
    if (u.properties) {
        gtk_widget_show(u.properties);
        gdk_window_raise(u.properties->window);
        return;
    }
    // Drops edits left from a dialog that was closed without applying; they would otherwise be
    // taken over by the next Apply. This has to come before the pages are built.
    tmp() = PropTmp{};
    u.properties = gnome_property_box_new();
    gtk_window_set_title(GTK_WINDOW(u.properties), _("Quickline Properties"));
    auto* box = GNOME_PROPERTY_BOX(u.properties);
    gnome_property_box_append_page(box, general_page(), gtk_label_new(_("General")));
    gnome_property_box_append_page(box, macros_page(), gtk_label_new(_("Macros")));
    gtk_window_set_default_size(GTK_WINDOW(u.properties), -1, 480);
    g_signal_connect(u.properties, "apply", G_CALLBACK(apply), nullptr);
    g_signal_connect(u.properties, "help", G_CALLBACK(help_page), nullptr);
    // Clears the pointer on closing, so the next call builds a new dialog with the current values.
    g_signal_connect(u.properties, "destroy", G_CALLBACK(gtk_widget_destroyed), &u.properties);
    gtk_widget_show_all(u.properties);
}

void about_box(AppletWidget*, gpointer) {
    auto& u = quickline_ui();
    if (u.about) {
        gtk_widget_show(u.about);
        gdk_window_raise(u.about->window);
        return;
    }
    std::string comments =
        std::string(_("This GNOME applet adds a command line to the panel. It features command "
                      "completion, command history, changeable macros and an optional built-in "
                      "clock.")) +
        "\n\n" +
        _("This program is free software; you can redistribute it and/or modify it under the "
          "terms of the GNU General Public License as published by the Free Software Foundation; "
          "either version 2 of the License, or (at your option) any later version.");
    u.about = gnome_about_new(_("Quickline Applet"), QUICKLINE_VERSION, "",
                              {"The quickline developers"}, comments.c_str());
    g_signal_connect(u.about, "destroy", G_CALLBACK(gtk_widget_destroyed), &u.about);
    gtk_widget_show(u.about);
}

void show_help(AppletWidget*, gpointer) {
    gnome_help_display("quickline_applet", "index.html");
}

namespace {

// The first signal sets no message, only the flag, so that a start does not report a change.
// change_pixel_size() does the same with its own flag.
void change_orient(GtkWidget*, gint, gpointer) {
    auto& u = quickline_ui();
    if (!u.first_orient) show_message(_("orient. changed"));
    u.first_orient = false;
}

void change_pixel_size(GtkWidget*, gint size, gpointer) {
    auto& u = quickline_ui();
    if (!u.first_size) show_message(_("size changed"));
    u.first_size = false;
    Prop& p = prop();
    // The panel's size replaces the stored height and decides the layout: up to 24 flat without a
    // frame, 25 to 36 flat with one, from 37 stacked with one.
    p.normal_size_y = size;
    p.show_frame = size > 24;
    p.flat_layout = size <= 36;
    redraw_applet();
}

// Saves the settings, then forgets the widgets. The popup is a window of its own and does not go
// with the applet, so it is destroyed here.
void applet_destroyed(GtkWidget*, gpointer) {
    save_session();
    auto& u = quickline_ui();
    if (u.message_window) gtk_widget_destroy(u.message_window);
    // The clock timer and the pipe watch keep running after this. They find null pointers and do
    // nothing, instead of touching destroyed widgets.
    u = QuicklineUi{};
}

} // namespace

// Connects the applet's signals, loads the settings, builds the widgets and starts the timers, in
// that order. Call it once per applet.
void quickline_start(AppletWidget* applet) {
    auto& u = quickline_ui();
    u.applet = applet;
    g_signal_connect(applet, "change_orient", G_CALLBACK(change_orient), nullptr);
    g_signal_connect(applet, "change_pixel_size", G_CALLBACK(change_pixel_size), nullptr);
    load_session();
    g_signal_connect(applet, "destroy", G_CALLBACK(applet_destroyed), nullptr);
    g_signal_connect(applet, "save_session", G_CALLBACK(save_session_signal), nullptr);
    redraw_applet();
    applet_widget_register_stock_callback(applet, "properties", "Menu_Properties",
                                          _("Properties..."), properties_box, nullptr);
    applet_widget_register_stock_callback(applet, "help", "Help", _("Help"), show_help, nullptr);
    applet_widget_register_stock_callback(applet, "about", "Menu_About", _("About..."), about_box,
                                          nullptr);
    // A negative descriptor means there is no pipe to watch; the applet then runs without reports
    // about its children.
    if (exec_signal_fd() >= 0) {
        GIOChannel* ch = g_io_channel_unix_new(exec_signal_fd());
        g_io_add_watch(ch, G_IO_IN, exec_signals, nullptr);
        // The watch keeps its own reference to the channel, so ours can go.
        g_io_channel_unref(ch);
    }
    // The clock shows minutes, and a tick every 15 seconds keeps it at most about that far behind.
    g_timeout_add(15000, clock_tick, nullptr);
    // Comes after redraw_applet(), since the stacked layout needs the label to exist for a message
    // to appear.
    show_message(_("ready..."));
}
