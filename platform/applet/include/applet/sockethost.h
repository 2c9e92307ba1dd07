#pragma once
// What the stand-in hosts (panelhost, capplethost) share: a child program whose window they
// embed in a GtkSocket, a line channel to it, requests on standard input and answers on
// standard output.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "applet/channel.h"

// The embedded windows belong to another client and may vanish at any moment (a child that
// ends, crashes or is removed); a request on one of them must not end the host. Errors are
// reported under the program's name and otherwise ignored.
void socket_host_ignore_x_errors(const char* program);

// One answer line on standard output, flushed at once for whoever reads it.
void socket_host_say(const std::string& line);

// Calls on_line for every line read on standard input, and on_end once when it ends.
void socket_host_read_requests(std::function<void(const std::string&)> on_line,
                               std::function<void()> on_end);

// "geometry X Y W H plug ID" of the socket on the screen, or an error when it is not shown.
std::string socket_host_geometry(GtkWidget* socket);

// "exited CODE" for a wait status: the exit status, or minus the signal that ended it.
std::string socket_host_exit_line(int status);

struct SocketChild {
    GPid pid = 0;
    PanelChannel* channel = nullptr; // dropped when the child closes its end
};

struct SocketChildSetup {
    std::string env_prefix;      // PREFIX_FD and PREFIX_SOCKET tell the child where it is
    std::vector<std::pair<std::string, std::string>> env; // more variables for the child
    bool null_stdin = false;     // the host's requests on standard input are not the child's
};

// Starts argv as a child with the channel on descriptor 3; lines from it go to on_line and
// on_ended runs with the wait status when it ends. False (errno set) when it cannot start or
// its program cannot be run.
bool socket_host_start_child(char** argv, GtkSocket* socket, const SocketChildSetup& setup,
                             SocketChild& child, PanelChannel::LineHandler on_line,
                             std::function<void(int status)> on_ended);
