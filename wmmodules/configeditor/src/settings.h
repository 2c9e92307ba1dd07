#pragma once
// What the editor holds for the window manager's settings, and the commands and file lines that
// it turns them into.
#include <optional>
#include <string>
#include <vector>

// Channels 0..65535; a red below 0 means "not set".
struct EditorColour {
    float red = -1.0f, green = -1.0f, blue = -1.0f;
    bool set() const { return red >= 0; }
};

struct EditorSettings {
    int focus_mode = -1;     // 0 follows mouse, 1 click, 2 trails mouse
    int colormap_focus = -1; // 0 follows mouse, 1 follows focus
    int edge_scroll = -1;    // 0 off, 1 on
    EditorColour default_back, default_fore, hilight_back, hilight_fore;
    bool got_desk_size = false;
};

// "CxR" rewritten from the typed text when it names a desk size; nothing otherwise.
std::optional<std::string> NormaliseDeskSize(const char* text);

// The commands a trial sends, in order.
std::vector<std::string> TestCommands(const EditorSettings& s,
                                      const std::optional<std::string>& desk_size);

// The lines of the configuration file, in order, each ending in a newline.
std::vector<std::string> ConfigFileLines(const EditorSettings& s,
                                         const std::optional<std::string>& desk_size);

// $HOME/.briskrc-config, or the password entry's home when HOME is unset or empty; empty when
// neither is known.
std::string ConfigFilePath();

// Writes the lines; false (errno set) when the file cannot be opened or written.
bool WriteConfigFile(const std::string& path, const std::vector<std::string>& lines);
