// The applet: its record, the frame tick, the monitor stream and the sound server's status and
// control, the menus, the panel background and the teardown.
#include <libintl.h>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "gnome/ui.h"
#include "sound/client.h"
#include "volscope.h"

#define _(s) gettext(s)

namespace {

// With these two values, wait_for_started_server looks for the new server at most 30 times (3000 /
// 100) before it goes on to init_sound anyway.
constexpr int START_POLL_MS = 100;
constexpr int START_WAIT_MS = 3000;

const char* const LOST_CONNECTION =
    "Volscope has lost the connection to the Esound daemon,\n this usually means the daemon "
    "has exited and can simply be restarted.\n\n Or the daemon has crashed and needs some "
    "attention...";
const char* const CANNOT_CONNECT =
    "Cannot connect to the sound daemon.\nThe sound daemon can be started by selecting 'Start "
    "ESD' from\n the right click menu, or by running 'esd' at a command prompt.";

// Main-loop callback for the stream descriptor that init_sound opened. It only stores samples and
// levels and raises new_data; the drawing waits for the next update_display tick. Returning FALSE
// makes GLib drop the watch.
gboolean stream_readable(GIOChannel*, GIOCondition, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    auto* bytes = reinterpret_cast<char*>(md->sample_buffer);
    // MSG_DONTWAIT keeps the panel's main loop from blocking here. The read lands after the
    // carried bytes, so the partial frame kept from last time is completed in place.
    ssize_t n = recv(md->stream_fd, bytes + md->carry, size_t(VOLSCOPE_BUFFER_BYTES - md->carry),
                     MSG_DONTWAIT);
    // EAGAIN, EWOULDBLOCK and EINTR only mean that nothing was read this time, so the stream stays
    // open and the branch further down reuses the samples already held.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The server hung up (or the stream broke); watching it would only spin. The status
        // poll tells whether the server itself is gone.
        md->input_watch = -1;
        // input_watch is already -1 here, so stop_sound only closes the descriptor. The source
        // itself goes away through the FALSE below and must not be removed twice.
        stop_sound(md);
        return FALSE;
    }
    if (n > 0) {
        // Keep a frame split between two reads whole, so the channels stay where they belong.
        const int total = md->carry + int(n);
        // The levels are taken before the memmove below, which overwrites the start of the buffer.
        levels_from_buffer(md->sample_buffer, md->left_level, md->right_level);
        // A frame is 4 bytes, two 16-bit channels. If carry is 0 and 1022 bytes arrive, 1022 % 4
        // leaves 2: those two bytes move to the front and the next recv writes from offset 2.
        md->carry = total % 4;
        if (md->carry) std::memmove(bytes, bytes + total - md->carry, size_t(md->carry));
    } else {
        levels_from_buffer(md->sample_buffer, md->left_level, md->right_level);
    }
    md->new_data = true;
    return TRUE;
}

void control_item(monitor_data* md);
// Raises new_data only when a level really drops to zero, so that the meters are redrawn for the
// change while further calls during silence cause no work.
void levels_to_zero(monitor_data* md) {
    if (md->left_level || md->right_level) {
        md->left_level = md->right_level = 0;
        md->new_data = true;
    }
}

void run_control(AppletWidget*, gpointer data) {
    esd_sound_control(static_cast<monitor_data*>(data));
}
void show_manager(AppletWidget*, gpointer data) {
    manager_window_show(static_cast<monitor_data*>(data));
}
void show_help(AppletWidget*, gpointer) {
    gnome_help_display(VOLSCOPE_APPLET_ID, "index.html");
}

void show_about(AppletWidget*, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    // One About window per applet: a second request raises the open one.
    if (md->about) {
        gtk_window_present(GTK_WINDOW(md->about));
        return;
    }
    md->about =
        gnome_about_new(_("Volscope Applet"), VOLSCOPE_VERSION, "", {_("The volscope developers")},
                        _("Volscope interface to Esound: the sound server's output level "
                          "on two meters with peak markers, a status light and a scope, "
                          "with a stream manager.\n\nThis program is free software; you "
                          "can redistribute it and/or modify it under the terms of the "
                          "GNU General Public License."));
    // Clears md->about when the user closes the window. Without it, show_about and teardown would
    // use a pointer to a destroyed widget.
    g_signal_connect(md->about, "destroy", G_CALLBACK(gtk_widget_destroyed), &md->about);
    gtk_widget_show(md->about);
}

// Replaces the "control" menu entry with one whose label and icon fit the current status.
// Recording the status in menu_status lets update_display call this only after a change, not on
// each frame.
void control_item(monitor_data* md) {
    applet_widget_unregister_callback(md->applet, "control");
    const char* label = _("Start Esound");
    const char* icon = "Menu_Volume";
    if (md->status == STATUS_AUTOSTANDBY || md->status == STATUS_RUNNING) {
        label = _("Place Esound in standby");
        icon = "Menu_Stop";
    } else if (md->status == STATUS_STANDBY) {
        label = _("Resume Esound");
    }
    applet_widget_register_stock_callback(md->applet, "control", icon, label, run_control, md);
    md->menu_status = md->status;
}

// Timer callback that start_server sets up. It polls until the server accepts a control connection
// or the waiting time is used up, then calls init_sound in both cases; if the server is still
// absent, the user gets init_sound's error dialog.
gboolean wait_for_started_server(gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    md->start_waited += START_POLL_MS;
    int fd = sound_open_control(monitor_host(md));
    sound_close(fd);
    if (fd < 0 && md->start_waited < START_WAIT_MS) return TRUE;
    // The FALSE below ends this source, so its id is cleared first; otherwise start_server or
    // teardown would later try to remove a source that no longer exists.
    md->start_timer = 0;
    init_sound(md);
    return FALSE;
}

void start_server(monitor_data* md) {
    // The server is started without a shell: the host setting goes in as one argument.
    std::vector<std::string> args{VOLSCOPE_SERVER_PROGRAM};
    const std::string host = monitor_host(md);
    // Only a host setting that starts with a slash is handed over, as the socket directory. With
    // any other setting the program runs without arguments.
    if (!host.empty() && host[0] == '/') args.insert(args.end(), {"--socket-dir", host});
    // argv borrows the character storage of the strings in args, so args must be complete before
    // this loop and must outlive the spawn call. The closing null pointer is how g_spawn_async
    // finds the end.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* err = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                       nullptr, nullptr, &err)) {
        fprintf(stderr, "volscope: cannot start %s: %s\n", VOLSCOPE_SERVER_PROGRAM, err->message);
        g_error_free(err);
    }
    // A failed spawn also gets here, so the wait runs its course and ends in init_sound. Dropping
    // an earlier timer keeps two waits from running side by side when the menu entry is chosen
    // twice.
    if (md->start_timer) g_source_remove(md->start_timer);
    md->start_waited = 0;
    md->start_timer = g_timeout_add(START_POLL_MS, wait_for_started_server, md);
}

gboolean save_session(AppletWidget*, const char* privcfgpath, const char*, gpointer data) {
    property_save(privcfgpath, static_cast<monitor_data*>(data));
    return FALSE;
}

void change_orient(AppletWidget*, gint orient, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    md->orient = orient;
    // The signal is connected before volscope_build loads the first theme. Until a skin exists,
    // the value is only recorded, and load_theme picks it up later.
    if (md->skin) load_theme(md);
}

void change_pixel_size(AppletWidget*, gint size, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    // The skin depends on a size class rather than on exact pixels: 47 gives SIZE_TINY, 48 gives
    // SIZE_STANDARD and 80 gives SIZE_HUGE.
    md->size_class = size_class_for_pixels(size);
    if (md->skin) load_theme(md);
}

void back_change(AppletWidget* applet, gint type, GdkColor* colour, gchar* pixmap, gpointer) {
    GtkWidget* w = GTK_WIDGET(applet);
    if (type == PANEL_BACK_COLOR && colour) {
        // A widget's style may be shared with others, so the colour goes into a copy. The widget
        // takes its own reference, which is why ours is released afterwards.
        GtkStyle* st = gtk_style_copy(gtk_widget_get_style(w));
        st->bg[GTK_STATE_NORMAL] = *colour;
        gtk_widget_set_style(w, st);
        g_object_unref(st);
    } else if (type == PANEL_BACK_NONE) {
        // A null style drops the one set for a colour and returns the widget to its default look.
        gtk_widget_set_style(w, nullptr);
    } else if (type == PANEL_BACK_PIXMAP && pixmap) {
        struct stat sb {};
        // Before the widget is realized it has no GDK window to carry a background, so the change
        // is ignored.
        if (stat(pixmap, &sb) != 0 || !w->window) return;
        GdkPixbuf* pb = gdk_pixbuf_new_from_file(pixmap, nullptr);
        if (!pb) return;
        GdkPixmap* pm = nullptr;
        gdk_pixbuf_render_pixmap_and_mask_for_colormap(pb, gtk_widget_get_colormap(w), &pm, nullptr,
                                                       128);
        g_object_unref(pb);
        if (!pm) return;
        gdk_window_set_back_pixmap(w->window, pm, FALSE);
        g_object_unref(pm);
        gdk_window_clear(w->window);
    }
}

// Runs when the drawing area is destroyed and frees the record. Timers, the stream watch and the
// dialogs all hold pointers into md, so each has to go before the delete at the end.
void teardown(GtkWidget*, gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    manager_window_close(md);
    if (md->frame_timer) g_source_remove(md->frame_timer);
    if (md->start_timer) g_source_remove(md->start_timer);
    stop_sound(md);
    // Dialogs that still point at the record go with it.
    if (md->propwindow) gtk_widget_destroy(md->propwindow);
    // Destroying the dialog writes null to md->about through its "destroy" handler, so the record
    // must still exist at this point.
    if (md->about) gtk_widget_destroy(md->about);
    free_skin(md->skin);
    g_free(md->host);
    g_free(md->theme);
    delete md;
}

} // namespace

// An unset host becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string monitor_host(const monitor_data* md) {
    return md->host ? md->host : "";
}

// Opens the stream that feeds the meters and attaches stream_readable to it. An existing stream is
// closed first, so it also serves to reconnect. On failure the status becomes STATUS_NONE, which
// turns the menu entry into "Start Esound" at the next tick.
void init_sound(monitor_data* md) {
    if (md->stream_fd >= 0) stop_sound(md);
    const std::string host = monitor_host(md);
    int fd = md->monitor_input
                 ? sound_record_stream(SOUND_BITS16 | SOUND_STEREO | SOUND_STREAM | SOUND_PLAY |
                                           SOUND_RECORD,
                                       44100, host, VOLSCOPE_CLIENT_NAME)
                 : sound_monitor_stream(SOUND_BITS16 | SOUND_STEREO | SOUND_STREAM | SOUND_PLAY,
                                        44100, host, VOLSCOPE_CLIENT_NAME);
    // Descriptor 0 is a stream like any other: a panel may start us with standard input closed.
    if (fd < 0) {
        gnome_error_dialog(CANNOT_CONNECT);
        md->status = STATUS_NONE;
        return;
    }
    md->stream_fd = fd;
    // Bytes left from an earlier stream would shift the first frame of this one and mix up the
    // channels.
    md->carry = 0;
    GIOChannel* ch = g_io_channel_unix_new(fd);
    md->input_watch =
        int(g_io_add_watch(ch, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), stream_readable, md));
    // The watch holds its own reference to the channel. Releasing ours does not close the
    // descriptor, which stays with md until stop_sound.
    g_io_channel_unref(ch);
    // A provisional value: the next status poll in update_display replaces it with what the server
    // reports.
    md->status = STATUS_STANDBY;
}

// Can be called repeatedly, because both fields return to -1, their mark for "none". The watch is
// removed before the close so that the main loop never polls a closed descriptor, whose number
// might be reused.
void stop_sound(monitor_data* md) {
    if (md->input_watch >= 0) g_source_remove(guint(md->input_watch));
    md->input_watch = -1;
    if (md->stream_fd >= 0) sound_close(md->stream_fd);
    md->stream_fd = -1;
}

// Asks over a control connection of its own, separate from the sample stream, and closes it again.
// A server that cannot be reached and an unknown mode both count as STATUS_NONE.
int esd_check_status(monitor_data* md) {
    int fd = sound_open_control(monitor_host(md));
    if (fd < 0) return STATUS_NONE;
    SoundStandbyMode mode = sound_get_standby_mode(fd);
    sound_close(fd);
    switch (mode) {
    case SOUND_ON_STANDBY:
        return STATUS_STANDBY;
    case SOUND_ON_AUTOSTANDBY:
        return STATUS_AUTOSTANDBY;
    case SOUND_RUNNING:
        return STATUS_RUNNING;
    default:
        return STATUS_NONE;
    }
}

// Acts on the last polled status and does not change it; the menu label and status light follow
// once update_display polls the server again.
void esd_sound_control(monitor_data* md) {
    if (md->status == STATUS_NONE) {
        start_server(md);
        return;
    }
    if (md->status == STATUS_AUTOSTANDBY) return;
    int fd = sound_open_control(monitor_host(md));
    if (fd < 0) return;
    if (md->status == STATUS_STANDBY)
        sound_resume(fd);
    else if (md->status == STATUS_RUNNING)
        sound_standby(fd);
    sound_close(fd);
}

// A GLib timeout keeps the interval it was created with, so a changed md->fps takes effect only by
// replacing the timer.
void reset_fps_timeout(monitor_data* md) {
    if (md->frame_timer) g_source_remove(md->frame_timer);
    md->frame_timer = g_timeout_add(guint(frame_interval_ms(md->fps)), update_display, md);
}

void set_widget_modes(monitor_data* md) {
    if (!md->skin) return;
    set_vu_item_mode(md->skin->meter_left, md->peak_mode, md->falloff);
    set_vu_item_mode(md->skin->meter_right, md->peak_mode, md->falloff);
    set_scope_item_scale(md->skin->scope, md->scope_scale);
}

// The skin's pixmap serves as the window's background, so clearing the window is what paints it.
// Before the area is realized there is no window to paint.
void redraw_skin(monitor_data* md) {
    if (!md->skin || !md->area->window) return;
    gdk_window_set_back_pixmap(md->area->window, md->skin->pixmap, FALSE);
    gdk_window_clear(md->area->window);
}

gboolean update_display(gpointer data) {
    auto* md = static_cast<monitor_data*>(data);
    // The server is polled once every fps + 1 ticks rather than on each frame: with fps at 10, the
    // eleventh tick polls and the count restarts.
    if (++md->frame_count > md->fps) {
        int st = esd_check_status(md);
        md->frame_count = 0;
        // Acting only on a change means the lost-connection dialog appears once, not at each poll
        // while the server stays away.
        if (st != md->status) {
            md->status = st;
            if (st == STATUS_NONE) {
                stop_sound(md);
                gnome_error_dialog(LOST_CONNECTION);
            }
        }
    }
    skin_data* skin = md->skin;
    bool drawn = false;
    // Samples that arrived since the last tick are still drawn when the server is not running; the
    // levels fall to zero on the first tick without any.
    if (md->status != STATUS_RUNNING && !md->new_data) {
        levels_to_zero(md);
    } else if (md->status == STATUS_RUNNING) {
        if (md->new_data) {
            md->idle_frames = 0;
        } else {
            // A short gap in the data leaves the meters alone. With fps at 10 the limit is 10 / 3
            // = 3, so the third tick in a row without samples zeroes the levels and clears the
            // scope.
            if (md->idle_frames < md->fps / 3) md->idle_frames++;
            if (md->idle_frames >= md->fps / 3) {
                levels_to_zero(md);
                if (!md->scope_cleared) {
                    md->scope_cleared = true;
                    if (skin && skin->scope) {
                        draw_scope_item(skin->scope, md, true);
                        drawn = true;
                    }
                }
            }
        }
    }
    bool scope_drawn = false;
    // new_data may also have been raised by levels_to_zero above, so a drop to silence passes
    // through the same drawing path as fresh samples.
    if (md->new_data && skin && skin->scope) {
        draw_scope_item(skin->scope, md, md->scope_cleared);
        scope_drawn = drawn = true;
    }
    if (md->new_data) md->scope_cleared = false;
    if (skin && (md->new_data || md->meters_changed)) {
        // The results are joined with |= so that all four items are drawn; a logical || would skip
        // the rest after the first change.
        int c = draw_vu_item(skin->meter_left, md->left_level, md);
        c |= draw_vu_item(skin->meter_right, md->right_level, md);
        c |= draw_item_by_percent(skin->misc_left, md->left_level, md);
        c |= draw_item_by_percent(skin->misc_right, md->right_level, md);
        // Keeps the meters updating on later ticks without new samples, for as long as drawing
        // them still changes something.
        md->meters_changed = c || scope_drawn;
        drawn = drawn || c;
    }
    md->new_data = false;
    // draw_item stands first because || stops at a true left side: the status light must be
    // updated even when something else was already drawn.
    if (skin && (draw_item(skin->status, md->status, md) || drawn)) redraw_skin(md);
    if (md->status != md->menu_status) control_item(md);
    return TRUE;
}

// Creates the record and wires it to the applet. The record belongs to the drawing area, whose
// "destroy" signal runs teardown, so the caller must not delete the returned pointer.
monitor_data* volscope_build(AppletWidget* applet) {
    auto* md = new monitor_data;
    md->applet = applet;
    // Settings come first, since the theme, the host and the frame rate used further down are read
    // from the record.
    property_load(applet->privcfgpath ? applet->privcfgpath : "/volscope.d/Applet/", md);

    md->tooltips = gtk_tooltips_new();
    md->area = gtk_drawing_area_new();
    g_signal_connect(md->area, "destroy", G_CALLBACK(teardown), md);
    applet_widget_add(applet, md->area);
    g_signal_connect(applet, "change_orient", G_CALLBACK(change_orient), md);
    g_signal_connect(applet, "change_pixel_size", G_CALLBACK(change_pixel_size), md);
    gtk_widget_set_size_request(GTK_WIDGET(applet), 5, 5);
    gtk_widget_show(md->area);
    gtk_widget_show(GTK_WIDGET(applet));
    // Orientation and size class must be known before load_theme, which otherwise would work from
    // the record's defaults.
    md->orient = applet_widget_get_panel_orient(applet);
    md->size_class = size_class_for_pixels(applet_widget_get_panel_pixel_size(applet));

    load_theme(md);

    g_signal_connect(applet, "save_session", G_CALLBACK(save_session), md);
    g_signal_connect(applet, "back_change", G_CALLBACK(back_change), md);

    applet_widget_register_stock_callback(applet, "manager", "Menu_Book Open", _("Manager..."),
                                          show_manager, md);
    applet_widget_register_stock_callback(applet, "control", "Menu_Volume", _("Start Esound"),
                                          run_control, md);
    applet_widget_register_stock_callback(applet, "properties", "Menu_Properties",
                                          _("Properties..."), property_show, md);
    applet_widget_register_stock_callback(applet, "help", "Help", _("Help"), show_help, md);
    applet_widget_register_stock_callback(applet, "about", "Menu_About", _("About..."), show_about,
                                          md);

    // One tick by hand draws the first picture before init_sound, which may put up an error
    // dialog. The repeating timer starts only after the stream has been tried.
    update_display(md);
    set_widget_modes(md);
    init_sound(md);
    md->frame_timer = g_timeout_add(guint(frame_interval_ms(md->fps)), update_display, md);
    return md;
}
