#pragma once
// dialknob's panel side: the picture, the menu that raises and lowers a link, the dialogs.
#include <gtk/gtk.h>

#include <vector>

#include "applet/applet.h"
#include "dialer.h"

#define DIALKNOB_VERSION "1.0.2"

constexpr int DIALKNOB_SIZE = 48;
constexpr int DIALKNOB_FRAMES = 36;
constexpr int DIALKNOB_DEFAULT_SPEED = 100;

struct Dialer {
    DialAccount* selected_account = nullptr;
    // The account whose link was raised and not yet lowered: the menu's Lower, the answers to
    // login questions and the menu state belong to it, whatever account is chosen meanwhile.
    DialAccount* link_account = nullptr;
    const std::vector<DialAccount*>* accounts = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* applet = nullptr;
    GtkWidget* account_menu = nullptr;
    GtkWidget* input_dialog = nullptr;
    GtkWidget* about_box = nullptr;
    GtkWidget* properties_box = nullptr;
    GtkWidget* drawing_area = nullptr;
    GdkPixbuf* animation_image = nullptr;
    GdkPixbuf* filled_image = nullptr;
    GdkPixmap* animation_pixmap = nullptr;
    GdkPixmap* filled_pixmap = nullptr;
    GdkPixmap* backing_pixmap = nullptr;
    bool stop_requested = false;
    bool filled = false;
    int link_state = 0; // 0 down, 1 connecting, 2 connected
    guint timer = 0;
    int frame = 0;
    int frame_count = DIALKNOB_FRAMES;
    int animation_speed = DIALKNOB_DEFAULT_SPEED;
    int pending_speed = 50;
};

// Builds the record and its widgets inside the applet; accounts come from account_list().
Dialer* dialer_new(AppletWidget* applet);
void dialer_free(Dialer* dialer);

void start_animation(Dialer* dialer);
void stop_animation(Dialer* dialer);
void stop_animation_filled(Dialer* dialer);
gboolean paint(gpointer dialer);
void draw_sprite(Dialer* dialer);

// The menu's actions and the dialer library's callback.
void dialer_raise_link(Dialer* dialer);
void dialer_lower_link(Dialer* dialer);
void dialer_select_account(Dialer* dialer, DialAccount* account);
void dialer_callback(DialAccount* account, int event, const char* text, gpointer dialer);
void dialer_show_about(Dialer* dialer);
void dialer_show_properties(Dialer* dialer);
// Where the menu goes beside the applet at (x, y) for the panel's orientation.
void dialer_menu_position(PanelOrientType orient, int applet_x, int applet_y, int menu_width,
                          int menu_height, int* x, int* y);
