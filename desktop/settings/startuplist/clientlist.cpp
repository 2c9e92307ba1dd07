// The client list, its rows and editor, and the change log.
#include "clientlist.h"

#include <libintl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "gnome/ui.h"

#define _(s) gettext(s)

// Tries the GNOME menu map first and the small table only for names that map doesn't know. Callers
// must cope with nullptr: make_icon then draws a blank icon and the editor's menu item gets no
// image.
const char* gsm_stock_id(const char* icon) {
    if (!icon || strcmp(icon, "Menu_") == 0) return nullptr;
    if (const char* id = gnome_stock_menu_to_gtk(icon)) return id;
    static const struct {
        const char* name;
        const char* id;
    } more[] = {{"Menu_Trash", GTK_STOCK_DELETE},
                {"Menu_Timer", GTK_STOCK_MEDIA_PLAY},
                {"Menu_Help", GTK_STOCK_HELP},
                {"Trash", GTK_STOCK_DELETE}};
    for (const auto& m : more)
        if (strcmp(m.name, icon) == 0) return m.id;
    return nullptr;
}

// ---- Icons of the rows ---------------------------------------------------------------------

namespace {

// A pixmap and the mask that decides which of its pixels show. make_icon fills in both, so users
// need no null test.
struct Icon {
    GdkPixmap* pixmap = nullptr;
    GdkBitmap* mask = nullptr;
};
struct RowIcons {
    Icon style[GSM_NSTYLES];
    Icon state[GSM_NSTATES];
};

// Renders the stock icon at menu size, or a transparent square of the same size if there is no
// stock id, icon set or rendering. The caller gets the references in the Icon.
Icon make_icon(const char* name) {
    int w = 16, h = 16;
    // The preset 16 by 16 stays in force if the lookup fails, so the blank icon has a usable size.
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h);
    GdkPixbuf* pb = nullptr;
    if (const char* id = gsm_stock_id(name))
        if (GtkIconSet* set = gtk_icon_factory_lookup_default(id))
            pb = gtk_icon_set_render_icon(set, gtk_widget_get_default_style(), GTK_TEXT_DIR_LTR,
                                          GTK_STATE_NORMAL, GTK_ICON_SIZE_MENU, nullptr, nullptr);
    if (!pb) { // the blank icon keeps the columns aligned
        pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
        gdk_pixbuf_fill(pb, 0);
    }
    Icon icon;
    // Alpha is cut to one bit at 128: a pixel with alpha 127 is hidden, one with 128 is shown.
    gdk_pixbuf_render_pixmap_and_mask_for_colormap(pb, gdk_rgb_get_colormap(), &icon.pixmap,
                                                   &icon.mask, 128);
    if (!icon.mask) { // fully opaque: a mask that shows everything
        icon.mask = gdk_pixmap_new(nullptr, gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb), 1);
        GdkGC* gc = gdk_gc_new(icon.mask);
        // Drawing on a one-bit deep bitmap uses only the pixel value, the first field here, so 1
        // marks every pixel as visible and the zero colour parts don't matter.
        GdkColor one{1, 0, 0, 0};
        gdk_gc_set_foreground(gc, &one);
        gdk_draw_rectangle(icon.mask, gc, TRUE, 0, 0, gdk_pixbuf_get_width(pb),
                           gdk_pixbuf_get_height(pb));
        g_object_unref(gc);
    }
    g_object_unref(pb);
    return icon;
}

// Built on the first call and kept for the life of the process, so the pixmaps handed to list
// lines are shared and not released.
const RowIcons& icons() {
    static RowIcons* made = [] {
        auto* i = new RowIcons;
        for (int k = 0; k < GSM_NSTATES; ++k)
            i->state[k] = make_icon(gsm_state_table[k].icon);
        for (int k = 0; k < GSM_NSTYLES; ++k)
            i->style[k] = make_icon(gsm_style_table[k].icon);
        return i;
    }();
    return *made;
}

// A number outside the table shows entry 0 instead of reading past the array; -1 and GSM_NSTYLES
// both end there.
const Icon& style_icon(int style) {
    return icons().style[style >= 0 && style < GSM_NSTYLES ? style : 0];
}
const Icon& state_icon(int state) {
    return icons().state[state >= 0 && state < GSM_NSTATES ? state : 0];
}

// Null once the list has been disposed. Callers treat such a row like one without a line and leave
// the widget alone.
GtkCList* clist_of(GsmClientRow* row) {
    return row->list ? GTK_CLIST(row->list) : nullptr;
}

void renumber(GtkCList* clist, int from) {
    for (int i = from < 0 ? 0 : from; i < clist->rows; ++i)
        if (auto* r = static_cast<GsmClientRow*>(gtk_clist_get_row_data(clist, i))) r->row = i;
}

// The list sorts this column as text, so the number is padded: 5 gives "05", which sorts before
// "10", while a bare "5" would sort after it. The editor's range of 0 to 99 fits the two
// characters.
std::string order_text(int order) {
    char buf[16];
    snprintf(buf, sizeof buf, "%.02d", order);
    return std::string(buf).substr(0, 2);
}

// Shows the row with this command text (the client's own may not be stored yet).
void row_show(GsmClientRow* row, const char* command) {
    GtkCList* clist = clist_of(row);
    // A row with a line is not added twice. Both negative markers pass, which lets a revert bring
    // back a removed row.
    if (!clist || row->row >= 0) return;
    GsmClient* c = GSM_CLIENT(row);
    std::string order = order_text(c->order);
    std::string shown = gnome_display_text(command ? command : "");
    gchar* texts[4] = {order.data(), const_cast<gchar*>(""), const_cast<gchar*>(""),
                       shown.data()};
    // The list sorts itself, so the new line lands at its place by order and the returned index
    // need not be the last one.
    int at = gtk_clist_append(clist, texts);
    // Must come before renumber, which finds the rows through this data and sets row->row of the
    // new one too.
    gtk_clist_set_row_data(clist, at, row);
    renumber(clist, at);
    const Icon& s = style_icon(c->style);
    gtk_clist_set_pixmap(clist, at, 1, s.pixmap, s.mask);
    const Icon& t = state_icon(c->state);
    gtk_clist_set_pixmap(clist, at, 2, t.pixmap, t.mask);
}

} // namespace

// ---- Rows ---------------------------------------------------------------------------------

G_DEFINE_TYPE(GsmClientRow, gsm_client_row, GSM_TYPE_CLIENT)

static void gsm_client_row_init(GsmClientRow* row) {
    row->row = GSM_ROW_HIDDEN;
    row->change = GSM_CHANGE_UNCHANGED;
}

// The list's rows are weak pointers, so a dying row takes itself out. If the list went first,
// row->list is already null.
static void gsm_client_row_finalize(GObject* o) {
    auto* row = GSM_CLIENT_ROW(o);
    if (row->list) row->list->rows = g_slist_remove(row->list->rows, row);
    G_OBJECT_CLASS(gsm_client_row_parent_class)->finalize(o);
}

// This and the next handlers fill the class slots of GsmClient, so a change reported for a client
// reaches its line in the list.
static void row_remove_handler(GsmClient* c) {
    gsm_client_row_remove(GSM_CLIENT_ROW(c));
}
static void row_order_handler(GsmClient* c, int order) {
    gsm_client_row_set_order(GSM_CLIENT_ROW(c), order);
}
static void row_style_handler(GsmClient* c, int style) {
    gsm_client_row_set_style(GSM_CLIENT_ROW(c), style);
}
// The first command is what makes a hidden row appear; later ones only replace the text. A row the
// user removed stays away, and that test has to be here because row_show would accept it.
static void row_command_handler(GsmClient* c, const char* command) {
    auto* row = GSM_CLIENT_ROW(c);
    GtkCList* clist = clist_of(row);
    if (!clist || row->row == GSM_ROW_REMOVED) return;
    if (row->row < 0)
        row_show(row, command);
    else
        gtk_clist_set_text(clist, row->row, 3, gnome_display_text(command ? command : "").c_str());
}
// Runs while c->state still holds the old state, which it compares with the new one and does not
// store itself.
static void row_state_handler(GsmClient* c, int state) {
    auto* row = GSM_CLIENT_ROW(c);
    GtkCList* clist = clist_of(row);
    if (!clist || row->row < 0 || state == c->state) return;
    const Icon& t = state_icon(state);
    gtk_clist_set_pixmap(clist, row->row, 2, t.pixmap, t.mask);
    // Only a step from 0 or 1 to 2, 3 or 4 counts as a start. With started at 3, the third such
    // step brings it to 0 and emits "started" once; a later step from 2 to 3 changes nothing, and
    // the test for > 0 keeps the counter from going negative.
    bool was_waiting = c->state == 0 || c->state == 1;
    bool now_running = state == 2 || state == 3 || state == 4;
    GsmClientList* list = row->list;
    if (was_waiting && now_running && list->started > 0 && --list->started == 0)
        g_signal_emit_by_name(list, "started");
}

static void gsm_client_row_class_init(GsmClientRowClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = gsm_client_row_finalize;
    auto* c = GSM_CLIENT_CLASS(klass);
    c->remove = row_remove_handler;
    c->order = row_order_handler;
    c->style = row_style_handler;
    c->state = row_state_handler;
    c->command = row_command_handler;
    // Renders the icons when the class is set up, before any row needs them.
    icons();
}

// Takes a gpointer because it is also handed to the session as its maker of clients. The new row
// is known to the list but has no line until its command arrives or gsm_client_row_add is called.
GsmClient* gsm_client_row_new(gpointer list) {
    gsm_return_val_if_fail(GSM_IS_CLIENT_LIST(list), nullptr);
    gsm_return_val_if_fail(the_protocol != nullptr, nullptr);
    auto* row = GSM_CLIENT_ROW(g_object_new(GSM_TYPE_CLIENT_ROW, nullptr));
    row->list = GSM_CLIENT_LIST(list);
    row->list->rows = g_slist_prepend(row->list->rows, row);
    return GSM_CLIENT(row);
}

// Uses the stored command, so that must be set before the call. Does nothing for a row that
// already has a line.
void gsm_client_row_add(GsmClientRow* row) {
    gsm_return_if_fail(GSM_IS_CLIENT_ROW(row));
    row_show(row, GSM_CLIENT(row)->command);
}

// Only a row that had a line is marked as removed; one without ends as hidden, and a later command
// may still show it.
void gsm_client_row_remove(GsmClientRow* row) {
    gsm_return_if_fail(GSM_IS_CLIENT_ROW(row));
    GtkCList* clist = clist_of(row);
    if (!clist || row->row < 0) {
        row->row = GSM_ROW_HIDDEN;
        return;
    }
    int at = row->row;
    gtk_clist_remove(clist, at);
    renumber(clist, at);
    row->row = GSM_ROW_REMOVED;
}

// The list sorts a line only when it is inserted, so a new order means taking the line out and
// adding it again.
void gsm_client_row_set_order(GsmClientRow* row, int order) {
    gsm_return_if_fail(GSM_IS_CLIENT_ROW(row));
    GsmClient* c = GSM_CLIENT(row);
    if (c->order == order) return;
    // Stored before the line is added again, because row_show takes both the text and the sort
    // place from it.
    c->order = order;
    GtkCList* clist = clist_of(row);
    if (!clist || row->row < 0) return;
    gtk_clist_freeze(clist);
    int old_at = row->row;
    gtk_clist_remove(clist, old_at);
    renumber(clist, old_at);
    // row_show ignores a row with an index of 0 or more, so the old one must be cleared first.
    row->row = GSM_ROW_HIDDEN;
    gsm_client_row_add(row);
    renumber(clist, std::min(old_at, row->row));
    // Taking out the selected line also unselects it and empties the editor; selecting it again
    // puts the client back there.
    gtk_clist_select_row(clist, row->row, 0);
    gtk_clist_thaw(clist);
}

void gsm_client_row_set_style(GsmClientRow* row, int style) {
    gsm_return_if_fail(GSM_IS_CLIENT_ROW(row));
    GsmClient* c = GSM_CLIENT(row);
    if (c->style == style) return;
    c->style = style;
    GtkCList* clist = clist_of(row);
    if (!clist || row->row < 0) return;
    const Icon& s = style_icon(style);
    gtk_clist_set_pixmap(clist, row->row, 1, s.pixmap, s.mask);
}

// ---- Editor -------------------------------------------------------------------------------

G_DEFINE_TYPE(GsmClientEditor, gsm_client_editor, GTK_TYPE_HBOX)

static void editor_change(GsmClientEditor* editor) {
    if (!editor->client) return;
    int order = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(editor->spin_button));
    int style = gtk_option_menu_get_history(GTK_OPTION_MENU(editor->option_menu));
    // The spin button repeats its value now and then; that is no change of the client.
    if (order == editor->client->order && style == editor->client->style) return;
    // A handler may move the client's line, which makes the editor drop its client for a while.
    // The extra reference keeps it alive, and c still names the edited client afterwards.
    GsmClient* c = GSM_CLIENT(g_object_ref(editor->client));
    // Emitted before the values are stored, so that handlers can still read the old ones. Going
    // from 50 to 60, register_change saves 50.
    g_signal_emit_by_name(editor, "changed", order, style);
    c->order = order;
    c->style = style;
    g_object_unref(c);
}

static void gsm_client_editor_init(GsmClientEditor* editor) {
    GtkBox* box = GTK_BOX(editor);
    GtkWidget* order_label = gtk_label_new(_("Order: "));
    // Starts at 50 and runs from 0 to 99 in steps of 1, or 10 by page.
    GtkObject* adj = gtk_adjustment_new(50, 0, 99, 1, 10, 0);
    editor->spin_button = gtk_spin_button_new(GTK_ADJUSTMENT(adj), 1, 0);
    gtk_box_pack_start(box, order_label, FALSE, FALSE, 4);
    gtk_box_pack_start(box, editor->spin_button, FALSE, FALSE, 4);

    GtkWidget* menu = gtk_menu_new();
    // The items follow the table's order, so an item's index in the menu is the style number that
    // editor_change reads back.
    for (const auto& s : gsm_style_table) {
        GtkWidget* item = gtk_image_menu_item_new_with_label(_(s.label));
        if (const char* id = gsm_stock_id(s.icon))
            gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item),
                                          gtk_image_new_from_stock(id, GTK_ICON_SIZE_MENU));
        gtk_widget_set_tooltip_text(item, _(s.tip));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    editor->option_menu = gtk_option_menu_new();
    gtk_option_menu_set_menu(GTK_OPTION_MENU(editor->option_menu), menu);
    // Packed from the end, so the menu stands rightmost and the label added after it comes to its
    // left.
    gtk_box_pack_end(box, editor->option_menu, FALSE, FALSE, 4);
    gtk_box_pack_end(box, gtk_label_new(_("Style: ")), FALSE, FALSE, 4);

    // A value the user has finished typing or stepped to, not every keystroke.
    g_signal_connect_swapped(editor->spin_button, "value-changed", G_CALLBACK(editor_change),
                             editor);
    g_signal_connect_swapped(editor->option_menu, "changed", G_CALLBACK(editor_change), editor);
}

// Dispose can run more than once, so the pointer is cleared with the reference.
static void gsm_client_editor_dispose(GObject* o) {
    auto* editor = GSM_CLIENT_EDITOR(o);
    if (editor->client) g_object_unref(editor->client);
    editor->client = nullptr;
    G_OBJECT_CLASS(gsm_client_editor_parent_class)->dispose(o);
}

static void gsm_client_editor_class_init(GsmClientEditorClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = gsm_client_editor_dispose;
    g_signal_new("changed", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
                 G_STRUCT_OFFSET(GsmClientEditorClass, changed), nullptr, nullptr, nullptr,
                 G_TYPE_NONE, 2, G_TYPE_INT, G_TYPE_INT);
}

GtkWidget* gsm_client_editor_new() {
    return GTK_WIDGET(g_object_new(GSM_TYPE_CLIENT_EDITOR, nullptr));
}

// Shows a client and holds a reference to it; null only lets go of the old one.
void gsm_client_editor_set_client(GsmClientEditor* editor, GsmClient* client) {
    gsm_return_if_fail(GSM_IS_CLIENT_EDITOR(editor));
    if (editor->client) g_object_unref(editor->client);
    // Stays null until both widgets are set, so the signals they raise on the way are not taken
    // for edits by the user.
    editor->client = nullptr;
    if (!client) return;
    gsm_return_if_fail(GSM_IS_CLIENT(client));
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(editor->spin_button), client->order);
    int style = client->style >= 0 && client->style < GSM_NSTYLES ? client->style : 0;
    gtk_option_menu_set_history(GTK_OPTION_MENU(editor->option_menu), style);
    editor->client = GSM_CLIENT(g_object_ref(client));
}

// ---- The list -----------------------------------------------------------------------------

G_DEFINE_TYPE(GsmClientList, gsm_client_list, GTK_TYPE_CLIST)

static void open_change_set(GsmClientList* list) {
    if (list->changes) return;
    gsm_client_list_discard_changes(list);
    // Must follow the discard, which sets this flag to FALSE.
    list->changes = TRUE;
}

// Keeps one log entry per row, holding the net change since the set was opened. The caller must
// hold a reference to the row, and for a modification must call this before the values change.
static void register_change(GsmClientList* list, GsmClientRow* row, int kind) {
    // Comes before the switch because opening a new set drops the old log and resets row->change.
    g_signal_emit_by_name(list, "dirty");
    switch (row->change) {
    case GSM_CHANGE_ADDED:
        if (kind == GSM_CHANGE_REMOVED) {
            // Never sent: it leaves without a trace.
            list->log = g_slist_remove(list->log, row);
            row->change = GSM_CHANGE_UNCHANGED;
            g_object_unref(row);
        }
        break;
    case GSM_CHANGE_MODIFIED:
        // A second modification keeps the values saved by the first. A removal puts them back:
        // order 50 changed to 60 and then removed is stored as 50, so a revert shows the row at
        // 50.
        if (kind == GSM_CHANGE_REMOVED) {
            GSM_CLIENT(row)->order = row->saved_order;
            GSM_CLIENT(row)->style = row->saved_style;
        }
        row->change = kind;
        break;
    case GSM_CHANGE_UNCHANGED:
        if (kind == GSM_CHANGE_MODIFIED) {
            row->saved_order = GSM_CLIENT(row)->order;
            row->saved_style = GSM_CLIENT(row)->style;
        }
        // A new row's own reference goes to the log.
        if (kind != GSM_CHANGE_ADDED) g_object_ref(row);
        list->log = g_slist_prepend(list->log, row);
        row->change = kind;
        break;
    default: // a removed row's line is gone, so no change reaches it
        break;
    }
}

static void editor_changed(GsmClientEditor* editor, int order, int style, GsmClientList* list) {
    if (!editor->client || !GSM_IS_CLIENT_ROW(editor->client)) return;
    // Setting the order makes the editor drop its client for a moment, so the row is held until
    // both values are applied.
    auto* row = GSM_CLIENT_ROW(g_object_ref(editor->client));
    register_change(list, row, GSM_CHANGE_MODIFIED);
    gsm_client_row_set_order(row, order);
    gsm_client_row_set_style(row, style);
    g_object_unref(row);
}

static void list_select(GtkCList* clist, gint at, gint, GdkEvent*) {
    auto* list = GSM_CLIENT_LIST(clist);
    auto* row = static_cast<GsmClient*>(gtk_clist_get_row_data(clist, at));
    gsm_client_editor_set_client(list->editor, row);
}

static void list_unselect(GtkCList* clist, gint, gint, GdkEvent*) {
    gsm_client_editor_set_client(GSM_CLIENT_LIST(clist)->editor, nullptr);
}

static void gsm_client_list_init(GsmClientList*) {}

// The rows of a session that is no longer shown are let go with it.
static void release_rows(GsmClientList* list) {
    // Works on a copy with a reference to each row, because a row that is finalized takes itself
    // out of list->rows and would upset the walk.
    GSList* rows = g_slist_copy(list->rows);
    for (GSList* r = rows; r; r = r->next)
        g_object_ref(r->data);
    for (GSList* r = rows; r; r = r->next) {
        auto* row = static_cast<GsmClientRow*>(r->data);
        // Marks the row as having no line first, so that its handlers don't use an old index
        // during the release.
        row->row = GSM_ROW_HIDDEN;
        gsm_internal::client_release(GSM_CLIENT(row));
    }
    for (GSList* r = rows; r; r = r->next)
        g_object_unref(r->data);
    g_slist_free(rows);
}

// Empties the editor and the lines before the rows go, as both point to them. The handler is
// disconnected because the session may outlive this reference and would call back with the list.
static void release_session(GsmClientList* list) {
    if (!list->session) return;
    gsm_client_editor_set_client(list->editor, nullptr);
    gtk_clist_clear(GTK_CLIST(list));
    release_rows(list);
    g_signal_handler_disconnect(list->session, list->initialized_handler);
    g_object_unref(list->session);
    list->session = nullptr;
}

// May run again, so each part is cleared once released. Rows held elsewhere survive it.
static void gsm_client_list_dispose(GObject* o) {
    auto* list = GSM_CLIENT_LIST(o);
    if (list->editor) {
        // An editor still held by a container now has no client, so its signals end in
        // editor_change.
        gsm_client_editor_set_client(list->editor, nullptr);
        g_object_unref(list->editor);
        list->editor = nullptr;
    }
    gsm_client_list_discard_changes(list);
    if (list->session) {
        release_rows(list);
        g_signal_handler_disconnect(list->session, list->initialized_handler);
        g_object_unref(list->session);
        list->session = nullptr;
    }
    // Rows that live on must not reach back into the list, neither from their handlers nor from
    // finalize.
    for (GSList* r = list->rows; r; r = r->next)
        static_cast<GsmClientRow*>(r->data)->list = nullptr;
    g_slist_free(list->rows);
    list->rows = nullptr;
    G_OBJECT_CLASS(gsm_client_list_parent_class)->dispose(o);
}

static void gsm_client_list_class_init(GsmClientListClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = gsm_client_list_dispose;
    klass->dirty = open_change_set;
    GType t = G_TYPE_FROM_CLASS(klass);
    g_signal_new("dirty", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmClientListClass, dirty), nullptr,
                 nullptr, nullptr, G_TYPE_NONE, 0);
    g_signal_new("started", t, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(GsmClientListClass, started),
                 nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
    g_signal_new("initialized", t, G_SIGNAL_RUN_LAST,
                 G_STRUCT_OFFSET(GsmClientListClass, initialized), nullptr, nullptr, nullptr,
                 G_TYPE_NONE, 0);
}

GtkWidget* gsm_client_list_new() {
    auto* list = GSM_CLIENT_LIST(g_object_new(GSM_TYPE_CLIENT_LIST, "n-columns", 4, nullptr));
    GtkCList* clist = GTK_CLIST(list);
    const char* titles[4] = {_("Order"), _("Style"), _("State"), _("Program")};
    for (int col = 0; col < 4; ++col)
        gtk_clist_set_column_title(clist, col, titles[col]);
    gtk_clist_column_titles_show(clist);
    gtk_clist_set_selection_mode(clist, GTK_SELECTION_BROWSE);
    // row_show and gsm_client_row_set_order depend on this: lines are placed by the order column
    // as they are inserted.
    gtk_clist_set_sort_column(clist, 0);
    gtk_clist_set_auto_sort(clist, TRUE);
    for (int col = 0; col < 3; ++col)
        gtk_clist_set_column_justification(clist, col, GTK_JUSTIFY_CENTER);
    gtk_clist_column_titles_passive(clist);
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(list), "n");
    int n_width = 8;
    pango_layout_get_pixel_size(layout, &n_width, nullptr);
    g_object_unref(layout);
    // With an "n" 8 pixels wide, the command column gets between 320 and 400 pixels.
    gtk_clist_set_column_min_width(clist, 3, 40 * n_width);
    gtk_clist_set_column_max_width(clist, 3, 50 * n_width);

    list->editor = GSM_CLIENT_EDITOR(gsm_client_editor_new());
    // Takes over the floating reference, so the list owns the editor until dispose, whether or not
    // it is packed anywhere.
    g_object_ref_sink(list->editor);
    g_signal_connect(list, "select_row", G_CALLBACK(list_select), nullptr);
    g_signal_connect(list, "unselect_row", G_CALLBACK(list_unselect), nullptr);
    g_signal_connect(list->editor, "changed", G_CALLBACK(editor_changed), list);
    return GTK_WIDGET(list);
}

// The editor still belongs to the list; a caller who keeps it needs a reference of their own.
GtkWidget* gsm_client_list_get_editor(GsmClientList* list) {
    gsm_return_val_if_fail(GSM_IS_CLIENT_LIST(list), nullptr);
    return GTK_WIDGET(list->editor);
}

static void session_initialized(GsmSession*, GsmClientList* list) {
    GtkCList* clist = GTK_CLIST(list);
    // Fitted while the maximum from gsm_client_list_new still applies, so a long command can't
    // make the first view too wide. The limit is lifted at the end.
    gtk_clist_set_column_width(clist, 3, gtk_clist_optimal_column_width(clist, 3));
    // Selected as well, so that the line marked is the one the editor changes.
    if (clist->rows > 0) {
        gtk_clist_select_row(clist, clist->rows - 1, 0);
        gsm_client_editor_set_client(
            list->editor, static_cast<GsmClient*>(gtk_clist_get_row_data(clist, clist->rows - 1)));
    }
    if (list->frozen) gtk_clist_thaw(clist);
    list->frozen = FALSE;
    g_signal_emit_by_name(list, "initialized");
    gtk_clist_set_column_max_width(clist, 3, -1);
    gtk_clist_set_column_auto_resize(clist, 3, TRUE);
}

// Replaces the shown session. The list stays frozen while the rows come in one by one, and
// session_initialized thaws it. Freezes nest, so a second one without its thaw would leave the
// list frozen for good.
static void show_session(GsmClientList* list, const char* name) {
    // A session that never completed keeps the list frozen only until the next one.
    if (!list->frozen) gtk_clist_freeze(GTK_CLIST(list));
    list->frozen = TRUE;
    release_session(list);
    list->session = name ? gsm_session_new(name, gsm_client_row_new, list)
                         : gsm_session_live(gsm_client_row_new, list);
    if (list->session)
        list->initialized_handler =
            g_signal_connect(list->session, "initialized", G_CALLBACK(session_initialized), list);
}

void gsm_client_list_live_session(GsmClientList* list) {
    gsm_return_if_fail(GSM_IS_CLIENT_LIST(list));
    show_session(list, nullptr);
}

void gsm_client_list_saved_session(GsmClientList* list, const char* name) {
    gsm_return_if_fail(GSM_IS_CLIENT_LIST(list));
    gsm_return_if_fail(name != nullptr);
    show_session(list, name);
}

void gsm_client_list_start_session(GsmClientList* list) {
    gsm_return_if_fail(GSM_IS_CLIENT_LIST(list));
    gsm_return_if_fail(list->session != nullptr);
    gsm_session_start(list->session);
    // Counts the lines and not the rows, because row_state_handler counts down only for rows with
    // a line.
    list->started = GTK_CLIST(list)->rows;
}

void gsm_client_list_commit_changes(GsmClientList* list) {
    gsm_return_if_fail(GSM_IS_CLIENT_LIST(list));
    // A second commit sends nothing until a new change has opened another set.
    if (list->committed) return;
    // Sent in the order the user made them; kept that way for a revert.
    list->log = g_slist_reverse(list->log);
    for (GSList* l = list->log; l; l = l->next) {
        auto* row = static_cast<GsmClientRow*>(l->data);
        GsmClient* c = GSM_CLIENT(row);
        switch (row->change) {
        case GSM_CHANGE_ADDED:
            gsm_client_commit_add(c);
            break;
        case GSM_CHANGE_REMOVED:
            gsm_client_commit_remove(c);
            break;
        case GSM_CHANGE_MODIFIED:
            gsm_client_commit_style(c);
            gsm_client_commit_order(c);
            break;
        default:
            break;
        }
    }
    list->committed = TRUE;
    // Closes the set but leaves the log, so a revert still works until the next change.
    list->changes = FALSE;
}

// Forgets the changes without undoing them: lines and values stay as they are, and only the log's
// references are dropped.
void gsm_client_list_discard_changes(GsmClientList* list) {
    gsm_return_if_fail(GSM_IS_CLIENT_LIST(list));
    GSList* log = list->log;
    // Detached first, so the list no longer points at entries while their references are dropped.
    list->log = nullptr;
    for (GSList* l = log; l; l = l->next) {
        auto* row = static_cast<GsmClientRow*>(l->data);
        row->change = GSM_CHANGE_UNCHANGED;
        g_object_unref(row);
    }
    g_slist_free(log);
    list->committed = FALSE;
    list->changes = FALSE;
}

// Works in two passes: the first restores the rows and their lines, the second, needed only after
// a commit, passes the opposite of each change on.
void gsm_client_list_revert_changes(GsmClientList* list) {
    gsm_return_if_fail(GSM_IS_CLIENT_LIST(list));
    GtkCList* clist = GTK_CLIST(list);
    gtk_clist_freeze(clist);
    for (GSList* l = list->log; l; l = l->next) {
        auto* row = static_cast<GsmClientRow*>(l->data);
        switch (row->change) {
        case GSM_CHANGE_ADDED:
            gsm_client_row_remove(row);
            break;
        case GSM_CHANGE_REMOVED:
            gsm_client_row_add(row);
            break;
        case GSM_CHANGE_MODIFIED:
            gsm_client_row_set_style(row, row->saved_style);
            gsm_client_row_set_order(row, row->saved_order);
            break;
        default:
            break;
        }
    }
    // Relies on the first pass having put the saved style and order back, and on row->change being
    // untouched until the discard at the end.
    if (list->committed) {
        for (GSList* l = list->log; l; l = l->next) {
            auto* row = static_cast<GsmClientRow*>(l->data);
            GsmClient* c = GSM_CLIENT(row);
            switch (row->change) {
            case GSM_CHANGE_ADDED:
                gsm_client_commit_remove(c);
                break;
            case GSM_CHANGE_REMOVED:
                gsm_client_commit_add(c);
                break;
            case GSM_CHANGE_MODIFIED:
                gsm_client_commit_style(c);
                gsm_client_commit_order(c);
                break;
            default:
                break;
            }
        }
    }
    gtk_clist_thaw(clist);
    gsm_client_list_discard_changes(list);
}

// Returns FALSE, with the list unchanged, if the quotes in the command don't balance or no row can
// be made.
gboolean gsm_client_list_add_program(GsmClientList* list, const char* command) {
    gsm_return_val_if_fail(GSM_IS_CLIENT_LIST(list), FALSE);
    if (!gsm_sh_quotes_balance(command)) return FALSE;
    GtkCList* clist = GTK_CLIST(list);
    GsmClient* c = gsm_client_row_new(list);
    if (!c) return FALSE;
    gtk_clist_freeze(clist);
    c->command = g_strdup(command);
    gsm_client_row_add(GSM_CLIENT_ROW(c));
    // The log takes over the reference from gsm_client_row_new, so it is not dropped here.
    register_change(list, GSM_CLIENT_ROW(c), GSM_CHANGE_ADDED);
    gtk_clist_thaw(clist);
    return TRUE;
}

void gsm_client_list_remove_selection(GsmClientList* list) {
    gsm_return_if_fail(GSM_IS_CLIENT_LIST(list));
    GtkCList* clist = GTK_CLIST(list);
    if (!clist->selection) return;
    // The list keeps selected line numbers as pointer values. It is read before the removal, which
    // changes the selection.
    int at = GPOINTER_TO_INT(clist->selection->data);
    auto* row = static_cast<GsmClientRow*>(gtk_clist_get_row_data(clist, at));
    if (!row) return;
    // For a row added in the same set, register_change drops the log's reference, which may be the
    // last one.
    g_object_ref(row);
    gsm_client_row_remove(row);
    register_change(list, row, GSM_CHANGE_REMOVED);
    g_object_unref(row);
}
