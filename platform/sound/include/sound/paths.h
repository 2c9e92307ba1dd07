#pragma once
// Where the user's sound server listens; shared by the clients and the server.
#include <string>

// $SOUNDHOST_DIR, else $XDG_RUNTIME_DIR/soundhost, else /tmp/soundhost-<uid>.
std::string sound_default_socket_dir();
// The directory is the user's own and closed to everyone else.
bool sound_socket_dir_is_private(const std::string& dir);
