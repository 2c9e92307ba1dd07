// Turning the editor's settings into window-manager commands and configuration lines.
#include "settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wmlib/support.h"

namespace {

// Turns an EditorSettings into window-manager text in two forms: commands for a trial and lines
// for the configuration file. Both builders share the mode helpers, which return null for an unset
// or unknown mode so that no line is added for it. The desk size comes in separately, already
// checked by NormaliseDeskSize. ConfigFilePath and WriteConfigFile then put the file lines on
// disk, an empty path counting as a failed write.
const char* FocusLine(int mode) {
    switch (mode) {
    case 1:
        return "Style \"*\" ClickToFocus\n";
    case 0:
        return "Style \"*\" MouseFocus\n";
    case 2:
        return "Style \"*\" SloppyFocus\n";
    default:
        return nullptr;
    }
}

const char* ColormapLine(int mode) {
    switch (mode) {
    case 1:
        return "ColormapFocus FollowsFocus";
    case 0:
        return "ColormapFocus FollowsMouse";
    default:
        return nullptr;
    }
}

const char* EdgeScrollLine(int mode) {
    switch (mode) {
    case 1:
        return "EdgeScroll 100 100";
    case 0:
        return "EdgeScroll 0 0";
    default:
        return nullptr;
    }
}

// Fractions are dropped, so a channel of 65535 prints as ffff and pure red as #ffff00000000.
std::string Hex(const EditorColour& c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%04x%04x%04x", static_cast<unsigned>(static_cast<int>(c.red)),
                  static_cast<unsigned>(static_cast<int>(c.green)),
                  static_cast<unsigned>(static_cast<int>(c.blue)));
    return buf;
}

} // namespace

std::optional<std::string> NormaliseDeskSize(const char* text) {
    if (!text || std::strlen(text) <= 2) return std::nullopt;
    // Two decimal numbers around an x, as "%dx%d" reads them; one past an int is refused too.
    int columns = 0, rows = 0;
    const char* rest = text;
    // The order matters: the text after the x is looked at once *rest is known to be an x, so rest
    // + 1 stays inside the string.
    if (ReadBoundedInteger(text, INT_MIN, INT_MAX, &columns, &rest) != 1 || *rest != 'x' ||
        ReadBoundedInteger(rest + 1, INT_MIN, INT_MAX, &rows) != 1)
        return std::nullopt;
    // "0x3" parses but is refused here, because a desk needs at least one page each way.
    if (columns < 1 || rows < 1) return std::nullopt;
    return std::to_string(columns) + "x" + std::to_string(rows);
}

std::vector<std::string> TestCommands(const EditorSettings& s,
                                      const std::optional<std::string>& desk_size) {
    std::vector<std::string> out;
    if (const char* line = FocusLine(s.focus_mode)) out.push_back(line);
    if (const char* line = ColormapLine(s.colormap_focus)) out.push_back(line);
    if (desk_size) out.push_back("DeskTopSize " + *desk_size + "\n");
    if (s.default_fore.set()) out.push_back("Style \"*\" ForeColor " + Hex(s.default_fore));
    if (s.default_back.set()) out.push_back("Style \"*\" BackColor " + Hex(s.default_back));
    // One line carries both highlight colours, so a single one on its own is not sent.
    if (s.hilight_fore.set() && s.hilight_back.set())
        out.push_back("HilightColor " + Hex(s.hilight_fore) + " " + Hex(s.hilight_back));
    if (const char* line = EdgeScrollLine(s.edge_scroll)) out.push_back(line);
    // Goes last, after the styles it is to apply. Mode 2, the highlight pair and edge scrolling do
    // not ask for it by themselves.
    if (s.focus_mode == 0 || s.focus_mode == 1 || s.default_fore.set() || s.default_back.set())
        out.push_back("Recapture");
    return out;
}

// Edge scrolling comes before the colours here, unlike in TestCommands, and there is no Recapture.
std::vector<std::string> ConfigFileLines(const EditorSettings& s,
                                         const std::optional<std::string>& desk_size) {
    std::vector<std::string> out;
    if (const char* line = FocusLine(s.focus_mode)) out.push_back(line);
    if (const char* line = ColormapLine(s.colormap_focus)) out.push_back(std::string(line) + "\n");
    if (desk_size) out.push_back("DeskTopSize " + *desk_size + "\n");
    if (const char* line = EdgeScrollLine(s.edge_scroll)) out.push_back(std::string(line) + "\n");
    if (s.default_fore.set()) out.push_back("Style \"*\" ForeColor " + Hex(s.default_fore) + "\n");
    if (s.default_back.set()) out.push_back("Style \"*\" BackColor " + Hex(s.default_back) + "\n");
    if (s.hilight_fore.set() && s.hilight_back.set())
        out.push_back("HilightColor " + Hex(s.hilight_fore) + " " + Hex(s.hilight_back) + "\n");
    return out;
}

std::string ConfigFilePath() {
    const char* home = std::getenv("HOME");
    std::string dir = home ? home : "";
    if (dir.empty()) {
        // The entry lives in static storage, so the directory is copied at once.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) dir = pw->pw_dir;
    }
    if (dir.empty()) return {};
    return dir + "/.briskrc-config";
}

bool WriteConfigFile(const std::string& path, const std::vector<std::string>& lines) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    bool ok = true;
    for (const auto& line : lines)
        if (std::fputs(line.c_str(), file) == EOF) ok = false;
    // fclose may change errno, so the value left by the writes is kept for the case where closing
    // succeeds.
    const int saved = errno;
    // Buffered text may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(file) != 0)
        ok = false;
    else if (!ok)
        errno = saved;
    return ok;
}
