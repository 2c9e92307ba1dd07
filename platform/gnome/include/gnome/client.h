#pragma once
// The session client: the program's connection to the X session manager (XSMP over libSM).
//
// Signals of GnomeClient:
//   "save_yourself" (gint phase, gint save_style, gboolean shutdown, gint interact_style,
//                    gboolean fast) -> gboolean: handlers set their restart command; the
//                    manager is told the save is done (successfully when every handler said so)
//   "die"           the manager ends the session
#include <glib-object.h>

#include <string>
#include <vector>

enum GnomeRestartStyle {
    GNOME_RESTART_IF_RUNNING = 0,
    GNOME_RESTART_ANYWAY = 1,
    GNOME_RESTART_IMMEDIATELY = 2,
    GNOME_RESTART_NEVER = 3,
};
enum GnomeSaveStyle { GNOME_SAVE_GLOBAL = 0, GNOME_SAVE_LOCAL = 1, GNOME_SAVE_BOTH = 2 };

struct GnomeClient;

// The program's connection, made at the first call from $SESSION_MANAGER; nullptr when no
// manager runs (or the connection was disabled).
GnomeClient* gnome_master_client();
// Before the first gnome_master_client(): the program takes part in no session.
void gnome_client_disable_master_connection();

const char* gnome_client_get_id(GnomeClient* client);
// The libSM connection behind the client, for programs that speak a manager's own protocol
// over it; nullptr once the connection is closed or lost.
struct _SmcConn;
_SmcConn* gnome_client_get_connection(GnomeClient* client);
void gnome_client_set_restart_command(GnomeClient* client, const std::vector<std::string>& argv);
void gnome_client_set_clone_command(GnomeClient* client, const std::vector<std::string>& argv);
void gnome_client_set_restart_style(GnomeClient* client, GnomeRestartStyle style);
void gnome_client_set_priority(GnomeClient* client, unsigned priority);
void gnome_client_set_current_directory(GnomeClient* client, const char* dir);
// Sends what is still buffered for the manager now.
void gnome_client_flush(GnomeClient* client);
// Closes the connection (the manager sees the client leave).
void gnome_client_disconnect(GnomeClient* client);
