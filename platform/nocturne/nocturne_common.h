#pragma once
// What the stand-in daemon and its control program share: the log, the atoms of their
// ClientMessage protocol and the search for the daemon's window.
#include <X11/Xlib.h>
#include <optional>
#include <string>

namespace nocturne {

constexpr const char* kVersion = "1.0";

// The log: $NOCTURNE_LOG, else $HOME/.nocturne.log; nothing when neither is set.
std::string log_path();
// Appends "<program>[<pid>]: <text>\n" in one write, so both programs can share the file.
void log_line(const char* program, const std::string& text);
// The argument words as C string literals separated by blanks ("-xrm" "*programs:\tx -root").
std::string quote_words(int argc, char** argv);
std::string quote(const std::string& word);

// The daemon's window on the display's screens: a child of a root with _NOCTURNE_VERSION.
std::optional<Window> find_daemon_window(Display* display);

// The control message: type _NOCTURNE, first word the atom of the command.
constexpr const char* kMessageAtom = "_NOCTURNE";
constexpr const char* kCommands[] = {"EXIT", "ACTIVATE", "DEACTIVATE"};

} // namespace nocturne
