#pragma once
// The program's windows: the start-up list editor and the session chooser.
#include <gtk/gtk.h>

#include <string>

#include "clientlist.h"

struct StartupList {
    GtkWidget* app = nullptr; // the main window or the chooser dialog
    GtkWidget* client_list = nullptr;
    GtkWidget* client_editor = nullptr;
    GtkWidget* scrolled_window = nullptr;
    GtkWidget* remove_button = nullptr;
    GtkWidget* try_button = nullptr;
    GtkWidget* revert_button = nullptr;
    GtkWidget* ok_button = nullptr;
    GtkWidget* cancel_button = nullptr;
    GtkWidget* help_button = nullptr;
    GtkWidget* paned = nullptr;
    GtkWidget* left = nullptr;
    GtkWidget* session_list = nullptr;
    GtkWidget* gnome_foot = nullptr;
    GtkWidget* start_button = nullptr;
    GtkWidget* cancel_login_button = nullptr;
    GsmProtocol* protocol = nullptr;
    gulong protocol_handlers[2] = {0, 0};
    std::string last_session;
    bool have_last_session = false;
};

// Both leave the main loop when the user is done; `app` is cleared when its window goes.
void startuplist_build_main_window(StartupList& ui);
void startuplist_build_chooser(StartupList& ui);
