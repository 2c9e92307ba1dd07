// The stream manager window: refreshed twice a second from the server's information, with
// volume and balance scales that set stream and sample pans.
#include "manager.h"

#include <algorithm>
#include <cstdio>

#include "core.h"
#include "gnome/ui.h"
#include "sound/client.h"

namespace {

// Keeps a window of the sound server's streams and samples in step with the server and sends
// volume changes back. A timer calls manager_refresh, which fetches one snapshot, matches its
// items by id against the entries in manager_data, drops those that are gone and rewrites only
// rows whose entries changed. Each row's data points at its entry, and the selection handlers turn
// that into the selected pointer the scales act on. A moved scale sends new pans without touching
// the entry, so the lists show them only after a later refresh. close_manager stops the timer
// before it frees the data.
constexpr guint REFRESH_MS = 500;

std::string num(int v) {
    return std::to_string(v);
}
std::string volumes(int l, int r) {
    return num(l) + "," + num(r);
}
// Two channels read as stereo, and any other count reads as mono.
const char* channels_text(int channels) {
    return channels == 2 ? "Stereo" : "Mono";
}

// The entry's volumes into the scales, with their handlers kept quiet by the empty selection.
template <class Entry> void fill_controls(manager_controls& c, Entry*& selected, Entry* e) {
    // Setting a scale to a different value emits value-changed, which ends in manager_volume_moved
    // or manager_balance_moved, and both return while the selection is null. The pointer is
    // therefore set last; otherwise merely showing an entry would send pans to the server.
    selected = nullptr;
    gtk_entry_set_text(GTK_ENTRY(c.id_entry), num(e->id).c_str());
    gtk_entry_set_text(GTK_ENTRY(c.name_entry), gnome_display_text(e->name).c_str());
    gtk_range_set_value(GTK_RANGE(c.volume), volume_for(e->left, e->right));
    gtk_range_set_value(GTK_RANGE(c.balance), balance_for(e->left, e->right));
    gtk_widget_set_sensitive(c.volume, TRUE);
    gtk_widget_set_sensitive(c.balance, TRUE);
    selected = e;
}

// Works without a valid entry, because it only resets the pointer and the widgets. The scales stay
// insensitive until fill_controls runs for a newly selected row.
template <class Entry> void clear_controls(manager_controls& c, Entry*& selected) {
    selected = nullptr;
    gtk_widget_set_sensitive(c.volume, FALSE);
    gtk_widget_set_sensitive(c.balance, FALSE);
    gtk_entry_set_text(GTK_ENTRY(c.id_entry), "");
    gtk_entry_set_text(GTK_ENTRY(c.name_entry), "");
}

// Opens a control connection for this one request and closes it again. If the server cannot be
// reached the change is dropped, and the entry keeps the volumes of the last refresh.
void send_pan(manager_data* m, bool samples, int id, int left, int right) {
    int fd = sound_open_control(monitor_host(m->md));
    if (fd < 0) return;
    if (samples)
        sound_set_default_sample_pan(fd, id, left, right);
    else
        sound_set_stream_pan(fd, id, left, right);
    sound_close(fd);
}

// The cells must stay in the order of the stream list's titles in build_window, since write_row
// places them by index.
std::vector<std::string> stream_row(const stream_entry& e) {
    return {num(e.id),
            gnome_display_text(e.name),
            stream_type_name(e.type),
            num(e.rate),
            num(e.bits),
            channels_text(e.channels),
            volumes(e.left, e.right)};
}

// Nine cells in the order of the sample list's titles. The length is at index 3, the column that
// length_title_clicked tests for, so moving it means changing both places.
std::vector<std::string> sample_row(const manager_data* m, const sample_entry& e) {
    return {e.playing ? "x" : " ",
            num(e.id),
            gnome_display_text(e.name),
            sample_length_text(e.length, e.rate, e.bits, e.channels, m->time_display),
            num(e.rate),
            num(e.bits),
            channels_text(e.channels),
            volumes(e.left, e.right),
            e.looping ? "x" : " "};
}

// Writes a row for the entry, appending one when the entry has none yet.
void write_row(GtkCList* list, void* entry, const std::vector<std::string>& texts) {
    // The entry's address is the key of its row, so a row is found again even after removals have
    // shifted the row numbers. A negative result means that the entry has no row yet.
    int row = gtk_clist_find_row_from_data(list, entry);
    if (row < 0) {
        // The cells only borrow the strings in texts, which outlive the append call. The casts are
        // needed because the list takes an array of non-const pointers.
        std::vector<char*> cells;
        for (auto& t : texts)
            cells.push_back(const_cast<char*>(t.c_str()));
        row = gtk_clist_append(list, cells.data());
        gtk_clist_set_row_data(list, row, entry);
        return;
    }
    for (size_t i = 0; i < texts.size(); i++)
        gtk_clist_set_text(list, row, int(i), texts[i].c_str());
}

// Drops the entries that the last snapshot did not mention. The caller marks all entries unseen
// first and clears the mark on each one it finds.
template <class Entry>
void remove_unseen(std::list<Entry>& entries, GtkWidget* list, manager_controls& c,
                   Entry*& selected) {
    for (auto it = entries.begin(); it != entries.end();) {
        if (!it->unseen) {
            ++it;
            continue;
        }
        // The row and the selection both hold the entry's address, so they have to let go of it
        // before the erase frees the entry.
        int row = gtk_clist_find_row_from_data(GTK_CLIST(list), &*it);
        if (row >= 0) gtk_clist_remove(GTK_CLIST(list), row);
        if (selected == &*it) clear_controls(c, selected);
        // erase returns the next element, which is why the loop header does not advance the
        // iterator itself.
        it = entries.erase(it);
    }
}

// Finds the entry by id or appends a new one, so an id that appears twice in a snapshot shares a
// single entry. The reference stays valid while others are added, because list elements do not
// move.
template <class Entry, class Info> Entry& entry_for(std::list<Entry>& entries, const Info& info) {
    for (auto& e : entries)
        if (e.id == info.id) return e;
    entries.emplace_back();
    Entry& e = entries.back();
    e.id = info.id;
    // With every bit inverted the stored format cannot equal the reported one, so update_common is
    // certain to derive bits and channels: a format of 0 is stored as 0xFFFFFFFF and then found
    // different.
    e.format = ~info.format; // a new entry differs in everything
    e.changed = true;
    return e;
}

// Copies the fields that streams and samples have in common and returns whether one of them
// differed. What only one kind has, such as type or length, is left to manager_refresh.
template <class Entry, class Info> bool update_common(Entry& e, const Info& info) {
    bool changed = false;
    // A name is taken once and then kept: a later, different name for the same id is ignored,
    // while an entry without a name goes on waiting for one.
    if (e.name.empty() && !info.name.empty()) {
        e.name = info.name;
        changed = true;
    }
    auto set = [&](auto& field, auto value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    set(e.rate, info.rate);
    set(e.left, info.left_vol);
    set(e.right, info.right_vol);
    // Bits and channels are derived from the format word alone, so they need working out only when
    // it changes.
    if (e.format != info.format) {
        e.format = info.format;
        e.bits = format_bits(e.format);
        e.channels = format_channels(e.format);
        changed = true;
    }
    return changed;
}

// Rebuilds the four lines from the values stored in m, so the caller has to store the new ones
// first.
void rebuild_server_list(manager_data* m) {
    GtkCList* list = GTK_CLIST(m->server_list);
    gtk_clist_freeze(list);
    gtk_clist_clear(list);
    char line[128];
    // The lambda reads the shared line buffer at the time of the call, so each snprintf must be
    // followed by its add before the next one overwrites the text.
    auto add = [&] {
        char* cells[] = {line};
        gtk_clist_append(list, cells);
    };
    snprintf(line, sizeof line, "Esound version: %d", m->version);
    add();
    snprintf(line, sizeof line, "Output: %d, %d bits %s", m->rate, m->bits,
             channels_text(m->channels));
    add();
    snprintf(line, sizeof line, "Connected streams: %d", m->stream_count);
    add();
    snprintf(line, sizeof line, "Cached samples: %d", m->sample_count);
    add();
    gtk_clist_thaw(list);
}

// Writes each sample row whether or not its entry changed, because switching the length display
// alters the text without altering the entry. The freeze holds back redrawing until all rows are
// done.
void rewrite_sample_rows(manager_data* m) {
    gtk_clist_freeze(GTK_CLIST(m->sample_list));
    for (auto& e : m->samples)
        write_row(GTK_CLIST(m->sample_list), &e, sample_row(m, e));
    gtk_clist_thaw(GTK_CLIST(m->sample_list));
}

gboolean refresh_tick(gpointer data) {
    manager_refresh(static_cast<manager_data*>(data));
    // TRUE keeps the timeout running; it ends when close_manager removes the source.
    return TRUE;
}

// The one way to end a manager, shared by the window's close event, the Close button and
// manager_window_close. After it returns, m is gone and must not be used by the caller.
void close_manager(manager_data* m) {
    // The timer goes first, since a tick after the delete would refresh freed memory.
    if (m->timer) g_source_remove(m->timer);
    m->timer = 0;
    GtkWidget* w = m->window;
    // Both pointers are cleared before the destroy, so code that runs during it finds no manager.
    // m itself is deleted last because the widgets' handlers carry it as their data.
    m->window = nullptr;
    m->md->manager = nullptr;
    if (w) gtk_widget_destroy(w);
    delete m;
}

gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    close_manager(static_cast<manager_data*>(data));
    // The window is already destroyed here, and TRUE keeps GTK from going on to its default
    // handling, which would destroy it again.
    return TRUE;
}
void close_clicked(GtkButton*, gpointer data) {
    close_manager(static_cast<manager_data*>(data));
}

// Turns a click into the selected stream by way of the row's data, which is the entry's address.
void stream_selected(GtkCList* list, gint row, gint, GdkEvent* event, gpointer data) {
    auto* m = static_cast<manager_data*>(data);
    if (!event) return; // selections made by the program itself
    auto* e = static_cast<stream_entry*>(gtk_clist_get_row_data(list, row));
    if (e) fill_controls(m->stream_controls, m->selected_stream, e);
}

// Besides filling the controls, selecting a sample plays it. The check for an event therefore also
// keeps selections without one from making a sound.
void sample_selected(GtkCList* list, gint row, gint, GdkEvent* event, gpointer data) {
    auto* m = static_cast<manager_data*>(data);
    if (!event) return;
    auto* e = static_cast<sample_entry*>(gtk_clist_get_row_data(list, row));
    if (!e) return;
    fill_controls(m->sample_controls, m->selected_sample, e);
    int fd = sound_open_control(monitor_host(m->md));
    // Without a connection the sample stays selected and is merely not played.
    if (fd < 0) return;
    sound_sample_play(fd, e->id);
    sound_close(fd);
}

// Switches column 3 between length and time. The rows are rewritten at once, as a refresh would
// touch only entries that changed on the server.
void length_title_clicked(GtkCList* list, gint column, gpointer data) {
    auto* m = static_cast<manager_data*>(data);
    if (column != 3) return;
    m->time_display = !m->time_display;
    gtk_clist_set_column_title(list, 3, m->time_display ? "Time" : "Length");
    rewrite_sample_rows(m);
}

// One handler serves all four scales and tells them apart by the marks scale_with puts on the
// adjustment. A missing mark reads as null, which means a stream rather than a sample and volume
// rather than balance.
void scale_changed(GtkAdjustment* adj, gpointer data) {
    auto* m = static_cast<manager_data*>(data);
    const bool samples = g_object_get_data(G_OBJECT(adj), "samples") != nullptr;
    if (g_object_get_data(G_OBJECT(adj), "balance"))
        manager_balance_moved(m, samples, adj->value);
    else
        manager_volume_moved(m, samples, adj->value);
}

// Gives the titles no click response by default; build_window makes one of them active again.
// There may be fewer widths than titles, and the remaining columns then keep their default width.
GtkWidget* list_with(const std::vector<const char*>& titles, const std::vector<int>& widths) {
    GtkWidget* list =
        gtk_clist_new_with_titles(int(titles.size()), const_cast<char**>(titles.data()));
    for (size_t i = 0; i < widths.size(); i++)
        gtk_clist_set_column_width(GTK_CLIST(list), int(i), widths[i]);
    gtk_clist_column_titles_passive(GTK_CLIST(list));
    gtk_clist_set_selection_mode(GTK_CLIST(list), GTK_SELECTION_SINGLE);
    return list;
}

GtkWidget* scale_with(manager_data* m, bool samples, bool balance) {
    // The last argument, the page size, is 0 because a range stops at its upper bound minus the
    // page size. A page of 10 would end the volume scale at 246 instead of 256.
    GtkObject* adj = balance ? gtk_adjustment_new(0, -100, 100, 1, 1, 0)
                             : gtk_adjustment_new(0, 0, 256, 1, 1, 0);
    if (samples) g_object_set_data(G_OBJECT(adj), "samples", GINT_TO_POINTER(1));
    if (balance) g_object_set_data(G_OBJECT(adj), "balance", GINT_TO_POINTER(1));
    GtkWidget* s = gtk_hscale_new(GTK_ADJUSTMENT(adj));
    gtk_scale_set_digits(GTK_SCALE(s), 1);
    // With delayed updates the value is reported after the slider rests for a moment or is let go.
    // Since each report opens a server connection, a drag does not cause one for each step.
    gtk_range_set_update_policy(GTK_RANGE(s), GTK_UPDATE_DELAYED);
    g_signal_connect(adj, "value-changed", G_CALLBACK(scale_changed), m);
    return s;
}

// Builds the page for one list and stores its four control widgets in c. These must exist before
// fill_controls or clear_controls is called for that page.
GtkWidget* page_with(manager_data* m, const char* frame_title, GtkWidget* list, manager_controls& c,
                     bool samples) {
    GtkWidget* vbox = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 4);
    GtkWidget* frame = gtk_frame_new(frame_title);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scrolled), list);
    gtk_container_add(GTK_CONTAINER(frame), scrolled);
    gtk_box_pack_start(GTK_BOX(vbox), frame, TRUE, TRUE, 0);

    GtkWidget* row = gtk_hbox_new(FALSE, 4);
    c.id_entry = gtk_entry_new();
    gtk_widget_set_size_request(c.id_entry, 30, -1);
    // The id and name fields only display the selection, so they are insensitive from the start
    // and, unlike the scales, stay that way.
    gtk_widget_set_sensitive(c.id_entry, FALSE);
    c.name_entry = gtk_entry_new();
    gtk_widget_set_size_request(c.name_entry, 190, -1);
    gtk_widget_set_sensitive(c.name_entry, FALSE);
    gtk_box_pack_start(GTK_BOX(row), c.id_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), c.name_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);

    c.volume = scale_with(m, samples, false);
    c.balance = scale_with(m, samples, true);
    for (auto [label, scale] : {std::pair{"Volume", c.volume}, std::pair{"Balance", c.balance}}) {
        GtkWidget* line = gtk_hbox_new(FALSE, 4);
        GtkWidget* l = gtk_label_new(label);
        gtk_widget_set_size_request(l, 60, -1);
        gtk_box_pack_start(GTK_BOX(line), l, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), scale, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(vbox), line, FALSE, FALSE, 0);
    }
    return vbox;
}

// Creates the widgets and connects the handlers but reads nothing from the server. Each handler
// gets m as its data, so m has to live as long as the window does.
void build_window(manager_data* m) {
    m->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m->window), "Volscope - Manager");
    gtk_window_set_wmclass(GTK_WINDOW(m->window), "manager", "Volscope applet");
    gtk_widget_set_size_request(m->window, 500, 300);
    gtk_window_set_resizable(GTK_WINDOW(m->window), TRUE);
    g_signal_connect(m->window, "delete_event", G_CALLBACK(delete_event), m);

    GtkWidget* vbox = gtk_vbox_new(FALSE, 4);
    gtk_container_add(GTK_CONTAINER(m->window), vbox);
    m->notebook = gtk_notebook_new();
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(m->notebook), GTK_POS_TOP);
    gtk_box_pack_start(GTK_BOX(vbox), m->notebook, TRUE, TRUE, 0);

    m->server_list = list_with({"Server"}, {});
    // The list takes a title when it is created, but this one has a single column of plain lines,
    // so the header is hidden.
    gtk_clist_column_titles_hide(GTK_CLIST(m->server_list));
    GtkWidget* server_frame = gtk_frame_new("Server information:");
    gtk_container_set_border_width(GTK_CONTAINER(server_frame), 4);
    gtk_container_add(GTK_CONTAINER(server_frame), m->server_list);
    gtk_notebook_append_page(GTK_NOTEBOOK(m->notebook), server_frame, gtk_label_new("Server"));

    m->stream_list = list_with({"Id", "Name", "Type", "Rate", "Bits", "Format", "Volume"},
                               {20, 170, 45, 40, 20, 40, 50});
    g_signal_connect(m->stream_list, "select_row", G_CALLBACK(stream_selected), m);
    gtk_notebook_append_page(
        GTK_NOTEBOOK(m->notebook),
        page_with(m, "Connected streams:", m->stream_list, m->stream_controls, false),
        gtk_label_new("Streams"));

    m->sample_list =
        list_with({"P", "Id", "Name", "Length", "Rate", "Bits", "Format", "Volume", "L"},
                  {10, 20, 130, 50, 45, 20, 40, 50, 10});
    // list_with made the titles passive, and only this one is made clickable again, so that
    // click_column can switch the length display.
    gtk_clist_column_title_active(GTK_CLIST(m->sample_list), 3);
    g_signal_connect(m->sample_list, "select_row", G_CALLBACK(sample_selected), m);
    g_signal_connect(m->sample_list, "click_column", G_CALLBACK(length_title_clicked), m);
    gtk_notebook_append_page(
        GTK_NOTEBOOK(m->notebook),
        page_with(m, "Cached samples: (select to play)", m->sample_list, m->sample_controls, true),
        gtk_label_new("Samples"));
    gtk_notebook_set_current_page(GTK_NOTEBOOK(m->notebook), 0);

    GtkWidget* buttons = gtk_hbox_new(FALSE, 4);
    GtkWidget* close = gtk_button_new_from_stock(GTK_STOCK_CLOSE);
    g_signal_connect(close, "clicked", G_CALLBACK(close_clicked), m);
    gtk_box_pack_end(GTK_BOX(buttons), close, FALSE, FALSE, 8);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 0);
}

} // namespace

// Takes one snapshot and works through streams, samples, server lines and rows in that order. If
// the connection or the query fails it returns before changing anything, so the window keeps its
// last state until a later tick succeeds.
void manager_refresh(manager_data* m) {
    int fd = sound_open_control(monitor_host(m->md));
    if (fd < 0) return;
    SoundAllInfo info;
    bool ok = sound_get_all_info(fd, info);
    sound_close(fd);
    if (!ok) return;

    // Marks all streams as missing; the loop below clears the mark for those in the snapshot, and
    // remove_unseen drops the rest.
    for (auto& e : m->streams)
        e.unseen = true;
    int players = 0;
    for (const SoundPlayerInfo& p : info.players) {
        stream_entry& e = entry_for(m->streams, p);
        if (update_common(e, p)) {
            e.type = format_stream_type(e.format);
            e.changed = true;
        }
        e.unseen = false;
        players++;
    }
    remove_unseen(m->streams, m->stream_list, m->stream_controls, m->selected_stream);

    for (auto& e : m->samples)
        e.unseen = true;
    int samples = 0;
    for (const SoundSampleInfo& s : info.samples) {
        sample_entry& e = entry_for(m->samples, s);
        // update_common overwrites the format, so the old word is kept to tell whether the looping
        // and playing flags have to be derived again.
        const uint32_t old_format = e.format;
        bool changed = update_common(e, s);
        if (e.format != old_format) {
            e.looping = format_sample_looping(e.format);
            e.playing = format_sample_playing(e.format);
        }
        if (e.length != s.length) {
            e.length = s.length;
            changed = true;
        }
        // The flag is only ever raised here and is lowered once the row has been written.
        if (changed) e.changed = true;
        e.unseen = false;
        samples++;
    }
    // Has to come before the rows are written, so that no row is written for an entry that is
    // about to be erased.
    remove_unseen(m->samples, m->sample_list, m->sample_controls, m->selected_sample);

    const int bits = format_bits(info.server.format),
              channels = format_channels(info.server.format);
    // The stored version, rate and counts start at -1, and a count is never negative, so the first
    // successful refresh always fills the server list.
    if (m->version != info.server.version || m->format != info.server.format ||
        m->rate != info.server.rate || m->stream_count != players || m->sample_count != samples) {
        m->version = info.server.version;
        m->format = info.server.format;
        m->bits = bits;
        m->channels = channels;
        m->rate = info.server.rate;
        m->stream_count = players;
        m->sample_count = samples;
        rebuild_server_list(m);
    }

    // The list is frozen at the first changed entry and thawed only if it was frozen, so a refresh
    // without changes leaves it alone and causes no redraw.
    bool frozen = false;
    for (auto& e : m->streams) {
        if (!e.changed) continue;
        if (!frozen) gtk_clist_freeze(GTK_CLIST(m->stream_list));
        frozen = true;
        write_row(GTK_CLIST(m->stream_list), &e, stream_row(e));
        e.changed = false;
    }
    if (frozen) gtk_clist_thaw(GTK_CLIST(m->stream_list));
    frozen = false;
    for (auto& e : m->samples) {
        if (!e.changed) continue;
        if (!frozen) gtk_clist_freeze(GTK_CLIST(m->sample_list));
        frozen = true;
        write_row(GTK_CLIST(m->sample_list), &e, sample_row(m, e));
        e.changed = false;
    }
    if (frozen) gtk_clist_thaw(GTK_CLIST(m->sample_list));
}

// Takes the pans of the selected entry as last reported and lets pans_for_volume work out the new
// pair. With nothing selected it does nothing, which is what keeps fill_controls quiet.
void manager_volume_moved(manager_data* m, bool samples, double v) {
    int id, left, right;
    if (samples && m->selected_sample)
        id = m->selected_sample->id, left = m->selected_sample->left,
        right = m->selected_sample->right;
    else if (!samples && m->selected_stream)
        id = m->selected_stream->id, left = m->selected_stream->left,
        right = m->selected_stream->right;
    else
        return;
    int nl, nr;
    pans_for_volume(left, right, v, nl, nr);
    send_pan(m, samples, id, nl, nr);
}

// Follows the same path as the volume, but with b on the scale from -100 to 100. The entry is
// again left unchanged until a refresh reports the new pans.
void manager_balance_moved(manager_data* m, bool samples, double b) {
    int id, left, right;
    if (samples && m->selected_sample)
        id = m->selected_sample->id, left = m->selected_sample->left,
        right = m->selected_sample->right;
    else if (!samples && m->selected_stream)
        id = m->selected_stream->id, left = m->selected_stream->left,
        right = m->selected_stream->right;
    else
        return;
    int nl, nr;
    pans_for_balance(left, right, b, nl, nr);
    send_pan(m, samples, id, nl, nr);
}

// Keeps one manager for each monitor: a second call only raises the window that is already open.
void manager_window_show(monitor_data* md) {
    if (md->manager) {
        gtk_window_present(GTK_WINDOW(md->manager->window));
        return;
    }
    auto* m = new manager_data;
    m->md = md;
    md->manager = m;
    build_window(m);
    // Filling the lists before the window is shown lets it appear with its contents instead of
    // staying empty for the first half second.
    manager_refresh(m);
    // The controls start cleared and insensitive, since no row has been selected yet.
    clear_controls(m->stream_controls, m->selected_stream);
    clear_controls(m->sample_controls, m->selected_sample);
    gtk_widget_show_all(m->window);
    m->timer = g_timeout_add(REFRESH_MS, refresh_tick, m);
}

// Does nothing when no manager is open, so callers need not check first.
void manager_window_close(monitor_data* md) {
    if (md->manager) close_manager(md->manager);
}
