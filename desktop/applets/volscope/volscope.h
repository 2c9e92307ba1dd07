#pragma once
// volscope: the sound server's output level on two meters, a status light, two percentage
// strips and a scope, drawn from a skin, in a panel applet.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "applet/applet.h"
#include "core.h"

#define VOLSCOPE_VERSION "1.2.1"
#define VOLSCOPE_APPLET_ID "volscope_applet"
#define VOLSCOPE_CLIENT_NAME "volume_meter_applet"
// The sound server that "Start" runs, found on PATH.
#define VOLSCOPE_SERVER_PROGRAM "soundhost"

enum ServerStatus {
    STATUS_NONE = 0,
    STATUS_STANDBY = 1,
    STATUS_AUTOSTANDBY = 2,
    STATUS_RUNNING = 3
};

// Status light and percentage strips: an image cut into frames stacked top to bottom.
struct item_data {
    GdkPixmap* pixmap = nullptr;
    int frames = 0;
    int last_frame = -1;
    int frame_width = 0, frame_height = 0;
    int x = 0, y = 0;
};

struct meter_data {
    GdkPixmap* pixmap = nullptr;
    int x = 0, y = 0;
    int section_width = 0, section_height = 0;
    int segments = 0;
    int segment_size = 0;
    bool vertical = false; // sections side by side, filling from left to right
    int level = 0;
    int peak = 99;
    int falloff = 3;
    int peak_mode = 1;
    int last_lit = 0;
    int last_peak = 0; // set to the segment count at load
};

struct scope_data {
    GdkPixmap* pixmap = nullptr; // top half background, bottom half the trace's colours
    GdkPixmap* mask = nullptr;
    GdkGC* mask_gc = nullptr;
    GdkColor black{}, white{};
    int x = 0, y = 0;
    int width = 0, half_height = 0;
    bool vertical = false;
    int* columns = nullptr;
    int scale = 5;
    int count() const { return vertical ? half_height : width; }
};

struct skin_data {
    int width = 0, height = 0;
    GdkPixmap* pixmap = nullptr; // every item draws here
    GdkBitmap* mask = nullptr;
    item_data* status = nullptr;
    meter_data* meter_left = nullptr;
    meter_data* meter_right = nullptr;
    item_data* misc_left = nullptr;
    item_data* misc_right = nullptr;
    scope_data* scope = nullptr;
};

struct manager_data;

struct monitor_data {
    AppletWidget* applet = nullptr;
    GtkWidget* area = nullptr;
    GtkTooltips* tooltips = nullptr;
    int orient = 0;
    int size_class = SIZE_STANDARD;
    guint frame_timer = 0;
    char* theme = nullptr;
    int fps = 10;
    int status = STATUS_NONE;
    int menu_status = STATUS_NONE;
    int peak_mode = 1;
    int falloff = 3;
    int scope_scale = 5;
    int stream_fd = -1;
    int input_watch = -1;
    int16_t sample_buffer[VOLSCOPE_BUFFER_WORDS] = {};
    int carry = 0; // bytes of a split frame kept at the buffer's start for the next read
    int left_level = 0, right_level = 0;
    bool new_data = false;
    char* host = nullptr;
    bool monitor_input = false;
    bool meters_changed = false;
    int idle_frames = 0;
    int frame_count = 0;
    bool scope_cleared = false;
    bool connect_points = true;

    // Properties box and its pending values.
    GtkWidget* propwindow = nullptr;
    GtkWidget* theme_entry = nullptr;
    GtkWidget* host_entry = nullptr;
    int p_fps = 10, p_peak_mode = 1, p_falloff = 3, p_scope_scale = 5;
    bool p_connect_points = true, p_monitor_input = false;

    manager_data* manager = nullptr;
    skin_data* skin = nullptr;
    GtkWidget* about = nullptr;
    guint start_timer = 0; // waits for a server that "Start" launched
    int start_waited = 0;
};

// Applet (applet.cpp).
monitor_data* volscope_build(AppletWidget* applet);
GtkWidget* applet_start_new_applet(const char* goad_id, gpointer data);
void init_sound(monitor_data* md);
void stop_sound(monitor_data* md);
int esd_check_status(monitor_data* md);
void esd_sound_control(monitor_data* md);
void reset_fps_timeout(monitor_data* md);
void set_widget_modes(monitor_data* md);
void redraw_skin(monitor_data* md);
gboolean update_display(gpointer data);
// The host as the sound client takes it ("" for the default server).
std::string monitor_host(const monitor_data* md);

// Skins (skin.cpp).
int change_to_skin(const char* path, monitor_data* md);
void load_theme(monitor_data* md);
void sync_window_to_skin(monitor_data* md);
int draw_item(item_data* item, int frame, monitor_data* md);
int draw_item_by_percent(item_data* item, int percent, monitor_data* md);
int draw_vu_item(meter_data* meter, int level, monitor_data* md);
void set_vu_item_mode(meter_data* meter, int mode, int falloff);
void draw_scope_item(scope_data* scope, monitor_data* md, bool flat);
void set_scope_item_scale(scope_data* scope, int scale);
void free_skin(skin_data* skin);
skin_data* skin_build_default(monitor_data* md);
skin_data* skin_build_from_theme(const char* path, monitor_data* md);

// Settings (properties.cpp).
void property_load(const char* path, monitor_data* md);
void property_save(const char* path, monitor_data* md);
void property_show(AppletWidget* applet, gpointer data);
// Theme directories offered in the properties box: name and full path, sorted by name.
std::vector<std::pair<std::string, std::string>> volscope_theme_list();

// Stream manager (manager.cpp).
void manager_window_show(monitor_data* md);
void manager_window_close(monitor_data* md);
