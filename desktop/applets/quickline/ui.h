#pragma once
// The widgets of quickline: entry, status label, buttons, layout, dialogs, settings.
#include <gtk/gtk.h>

#include <string>

#include "applet/applet.h"

struct QuicklineUi {
    AppletWidget* applet = nullptr;
    GtkWidget* outer_box = nullptr;
    GtkWidget* inner_box = nullptr;
    GtkWidget* entry_command = nullptr;
    GtkWidget* message_label = nullptr;
    GtkWidget* browser_button = nullptr;
    GtkWidget* history_button = nullptr;
    GtkWidget* message_window = nullptr;
    std::string message_window_text;
    bool message_showing = false;
    bool first_orient = true;
    bool first_size = true;
    GtkWidget* properties = nullptr;
    GtkWidget* about = nullptr;
    GtkWidget* history_window = nullptr;
};
QuicklineUi& quickline_ui();

void init_command_entry();
void command_entry_update_color();
void command_entry_update_size();
void init_message_label();
void redraw_applet();
void load_session();
void save_session();
gboolean save_session_signal(GtkWidget* applet, const char* privcfgpath, const char* globcfgpath,
                             gpointer data);
void properties_box(AppletWidget* applet, gpointer data);
void about_box(AppletWidget* applet, gpointer data);
void show_help(AppletWidget* applet, gpointer data);
gboolean show_history_signal(GtkWidget* widget, GdkEventButton* event, gpointer data);
void show_file_browser_signal(GtkWidget* widget, gpointer data);
// The clock's text for the settings at this moment ("" when the clock is off).
std::string clock_text();
// Everything main does once the applet exists: signals, settings, layout, menu, clock.
void quickline_start(AppletWidget* applet);
// Quotes a file name for /bin/sh.
std::string shell_quote(const std::string& text);
