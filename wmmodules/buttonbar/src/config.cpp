// Configuration lines, button definitions and the layout that follows from them.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lantern.h"
#include "wmlib/module.h"
#include "wmlib/support.h"

namespace {

// Turns configuration lines into the bar's settings and button records, then derives the grid and
// the window position from them. ParseConfigLine matches the keyword and stores its value, or
// passes a button definition to ParseButtonLine, which fills a record through FillButton. Bar and
// folder buttons share one array from opposite ends, and between a "Folder" line and its "~Folder"
// l.defining_folder says which folder receives new buttons. ComputeRowsColumns depends on the
// number of buttons, so it belongs after the lines are read.
bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && IsBlank(s.back()))
        s.pop_back();
    return s;
}

std::string SkipBlanks(const std::string& s, size_t from = 0) {
    while (from < s.size() && IsBlank(s[from]))
        ++from;
    // from may lie past the end, as when a keyword has no value; the clamp then gives an empty
    // string where substr would throw.
    return s.substr(std::min(from, s.size()));
}

// The first word of `s` and what follows it.
std::string TakeWord(const std::string& s, std::string* rest) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    size_t j = i;
    while (j < s.size() && !IsBlank(s[j]))
        ++j;
    // The rest starts with the blank that ended the word; a further TakeWord or SkipBlanks drops
    // it.
    if (rest) *rest = s.substr(j);
    return s.substr(i, j - i);
}

int IntAfter(const std::string& value, int fallback, const char* keyword, int high = INT_MAX) {
    return ConfigInteger(value.c_str(), INT_MIN, high, fallback, keyword);
}

void ClearIcons(BarButton& b) {
    b.icons = {};
    b.icon_count = 0;
}

// Icons, action and swallowing of a definition line go to record `b`.
void FillButton(Lantern& l, BarButton& b, const std::string& icons, const std::string& action) {
    ClearIcons(b);
    size_t start = 0;
    // Empty parts are skipped and at most three icons are kept. For "a,,b" start goes 0, 2, 3, 5
    // and the files are a and b; 5 is past the size of 4 and ends the loop.
    while (start <= icons.size() && b.icon_count < 3) {
        size_t comma = icons.find(',', start);
        if (comma == std::string::npos) comma = icons.size();
        if (comma > start) b.icons[b.icon_count++].file = icons.substr(start, comma - start);
        start = comma + 1;
    }

    const bool max = StartsWithNoCase(action, "maxswallow");
    if (max || StartsWithNoCase(action, "swallow")) {
        size_t end = std::string::npos;
        // 7 is the length of "swallow". In "maxswallow" it falls inside the word, which holds no
        // quote, so the search finds the same opening quote.
        const std::string name = QuotedAfter(action, 7, &end);
        if (!name.empty()) {
            b.hangon = name;
            b.swallow = SwallowWaitName;
        }
        b.maxsize = max ? 1 : 0;
        // What follows the closing quote is the command: Swallow "Clock" xclock waits for the name
        // Clock and sends "Exec xclock". Without a quoted name end is npos and nothing is sent.
        std::string command =
            end == std::string::npos ? std::string() : TrimRight(SkipBlanks(action, end + 1));
        if (!command.empty()) {
            if (StartsWithNoCase(command, "Module")) {
                b.module = 1;
            } else {
                command = "Exec " + command;
            }
            // The command is sent while the line is being parsed; by then a quoted name has
            // already put the button into its waiting state.
            SendText(fd, command.c_str(), 0);
        }
        b.action.reset();
        return;
    }
    b.action = action;
    if (action.rfind("Folder", 0) == 0 && l.defining_folder < 0) {
        // A folder button starts the folder whose buttons follow up to "~Folder".
        const int index = l.folder_count;
        // The new folder takes the slot at folder_count, which is raised only when "~Folder"
        // closes the folder.
        if (static_cast<int>(l.folders.size()) <= index) l.folders.resize(index + 1);
        l.folders[index] = BarFolder{};
        l.defining_folder = index;
        b.folder = index;
    } else {
        b.folder = -1;
    }
}

} // namespace

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// An empty result means either no quoted text or "". *end tells them apart: npos for the first,
// the index of the closing quote for the second. In Swallow "Clock" xclock, searched from 7, the
// quotes are at 8 and 14.
std::string QuotedAfter(const std::string& text, size_t from, size_t* end) {
    if (end) *end = std::string::npos;
    if (from >= text.size()) return {};
    const size_t open = text.find('"', from);
    if (open == std::string::npos) return {};
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    if (end) *end = close;
    return text.substr(open + 1, close - open - 1);
}

void ResetButtons(Lantern& l) {
    for (auto& b : l.buttons)
        b = BarButton{};
}

void ParseButtonLine(Lantern& l, const std::string& rest) {
    std::string after_title;
    const std::string title = TakeWord(rest, &after_title);
    if (title.empty()) return;
    if (title.rfind("~Folder", 0) == 0) {
        // A "~Folder" with no open folder is ignored.
        if (l.defining_folder < 0) return;
        BarFolder& f = l.folders[l.defining_folder];
        // Folder records are handed out downwards, so the last one taken has the lowest index.
        // Starting from 100, three buttons get 99, 98 and 97, and first becomes 97.
        f.first = l.next_folder_record;
        l.folder_count = l.defining_folder + 1;
        l.defining_folder = -1;
        return;
    }
    std::string after_icons;
    const std::string icons = TakeWord(after_title, &after_icons);
    const std::string action = TrimRight(SkipBlanks(after_icons));
    const bool swallowing =
        StartsWithNoCase(action, "swallow") || StartsWithNoCase(action, "maxswallow");

    if (l.defining_folder < 0) {
        // A title seen before on the bar redefines that button in its place: the new line is
        // the whole button, nothing of the old one (an awaited window, its size limits, its
        // flags) stays behind.
        for (int i = 0; i < l.count; ++i) {
            BarButton& b = l.buttons[i];
            // Titles are compared exactly, including case.
            if (b.title != title) continue;
            b = BarButton{};
            b.title = title;
            FillButton(l, b, icons, action);
            return;
        }
        // Top-level records grow upwards, folder records downwards; they must not meet.
        if (l.count >= MAX_BUTTONS || l.count >= l.next_folder_record) return;
        BarButton& b = l.buttons[l.count++];
        b.title = title;
        FillButton(l, b, icons, action);
        return;
    }
    // The slot about to be taken is next_folder_record - 1. With 10 bar buttons in slots 0 to 9,
    // slot 10 may still be used but 9 may not; the line is then dropped.
    if (l.next_folder_record - 1 < l.count) return;
    const int folder = l.defining_folder;
    BarButton& b = l.buttons[--l.next_folder_record];
    b.title = title;
    FillButton(l, b, icons, action);
    b.folder = -1; // folders do not nest
    b.in_folder = folder;
    // Swallowing buttons occupy a record but are not counted, so a folder can hold more records
    // than its count says.
    if (!swallowing) ++l.folders[folder].count;
}

void ParseConfigLine(Lantern& l, const std::string& line) {
    if (line.size() <= 1) return;
    const std::string module = std::string("*") + MyName;
    // Matching ignores case and checks only the start of the line. A nonzero compare limits it to
    // that many letters of the word, so "NoPush" is recognized from "NoPu".
    auto keyword = [&](const char* word, size_t compare = 0) {
        const std::string full = module + word;
        const size_t n = compare ? module.size() + compare : full.size();
        return strncasecmp(line.c_str(), full.c_str(), n) == 0;
    };
    auto value_of = [&](const char* word) {
        return SkipBlanks(line, module.size() + std::strlen(word));
    };

    if (keyword("Geometry")) {
        const std::string v = value_of("Geometry");
        unsigned int w = 0, h = 0;
        int x = NO_GEOMETRY, y = NO_GEOMETRY;
        // "+0" and "-0" both give 0, so the flags are stored as well; PlaceBar needs them to tell
        // the edges apart.
        const int flags = XParseGeometry(v.c_str(), &x, &y, &w, &h);
        if (flags & XValue) {
            l.gx = ConfigBounded(x, X_MIN_POSITION, X_MAX_POSITION, "Geometry x");
            // A position with x alone keeps the bar at the top.
            l.gy = (flags & YValue) ? ConfigBounded(y, X_MIN_POSITION, X_MAX_POSITION, "Geometry y")
                                    : 0;
        }
        l.gflags = flags;
    } else if (keyword("Rows")) {
        // A negative count means the same as none: computed from the other.
        l.rows = std::max(0, IntAfter(value_of("Rows"), 0, "Rows", MAX_GRID));
        // Remembers which of Rows and Columns came last; FolderIsRow uses it to decide for a
        // square grid.
        l.rows_last = true;
    } else if (keyword("Columns")) {
        l.columns = std::max(0, IntAfter(value_of("Columns"), 0, "Columns", MAX_GRID));
        l.rows_last = false;
    } else if (keyword("NoPush", 4)) {
        l.push = false;
    } else if (keyword("FullPush")) {
        l.full_push = true;
    } else if (keyword("NoBorder")) {
        l.no_border = true;
    } else if (keyword("ForceSize")) {
        l.force_size = true;
    } else if (keyword("TextureType")) {
        l.texture_type = IntAfter(value_of("TextureType"), 255, "TextureType");
    } else if (keyword("MaxColors")) {
        l.max_colors = IntAfter(value_of("MaxColors"), 16, "MaxColors");
    } else if (keyword("BgColor")) {
        const std::string word = TakeWord(value_of("BgColor"), nullptr);
        l.bg_pixel = GetColor(word.c_str());
    } else if (keyword("TextureColor")) {
        std::string rest;
        const std::string first = TakeWord(value_of("TextureColor"), &rest);
        const std::string second = TakeWord(rest, nullptr);
        const Colormap cmap = DefaultColormap(l.display, l.screen);
        if (second.empty()) {
            std::fprintf(stderr, "%s:You must specify two colors for the texture\n", MyName);
            l.tex_from = XColor{};
            l.tex_to = XColor{};
        }
        if (!first.empty() && !XParseColor(l.display, cmap, first.c_str(), &l.tex_from)) {
            nocolor("parse", first.c_str());
            // 255 is also the fallback of TextureType. A later TextureType line replaces it again.
            l.texture_type = 255;
        }
        if (!second.empty() && !XParseColor(l.display, cmap, second.c_str(), &l.tex_to)) {
            nocolor("parse", second.c_str());
            l.texture_type = 255;
        }
    } else if (keyword("Pixmap")) {
        char* copy = nullptr;
        CopyString(&copy, value_of("Pixmap").c_str());
        // An empty value leaves an earlier pixmap name in place.
        if (copy && *copy) l.pixmap_file = copy;
        std::free(copy);
    } else if (keyword("AnimateMain")) {
        // Must be tested before "Animate", which is a prefix of it and would match the same line.
        l.animate_main = true;
    } else if (keyword("Animate")) {
        const size_t at = module.size() + std::strlen("Animate") + 1;
        if (at >= line.size() || (line[at] != 'M' && line[at] != 'm')) l.animate = true;
    } else if (strncasecmp(line.c_str(), module.c_str(), module.size()) == 0) {
        if (line.size() == module.size() || IsBlank(line[module.size()])) {
            ParseButtonLine(l, line.substr(module.size()));
        } else {
            std::fprintf(stderr, "%s:invalid option %s\n", MyName, line.c_str());
        }
    } else if (StartsWithNoCase(line, "IconPath")) {
        // 8 is the length of "IconPath", as 10 is that of "PixmapPath" below. The copy belongs to
        // this function and is freed once the string holds it.
        char* path = CopyTrimmed(line.c_str() + 8);
        l.icon_path = path ? path : "";
        std::free(path);
    } else if (StartsWithNoCase(line, "PixmapPath")) {
        char* path = CopyTrimmed(line.c_str() + 10);
        l.pixmap_path = path ? path : "";
        std::free(path);
    }
}

// Divisions round up. For 7 buttons, 3 rows alone give 3 columns, 4 columns alone give 2 rows, and
// neither gives one column of 7. If both are set but too small, as 2 by 3, the rows stay and the
// columns grow to 4. The results replace the configured values, so a second call takes them as
// given.
void ComputeRowsColumns(Lantern& l) {
    const int n = std::max(1, l.count);
    if (l.rows > 0 && l.columns == 0) l.columns = (n + l.rows - 1) / l.rows;
    if (l.rows <= 0 && l.columns <= 0) l.columns = 1;
    if (l.rows > 0) {
        if (l.columns < 1) l.columns = 1;
        while (l.rows * l.columns < n)
            ++l.columns;
    } else {
        l.rows = (n + l.columns - 1) / l.columns;
    }
}

bool FolderIsRow(const Lantern& l) {
    // A bar with fewer columns than rows gets its folders as rows. In a square grid this holds
    // only if Columns was set last or neither was given.
    return l.columns < l.rows || (l.columns == l.rows && !l.rows_last);
}

void PlaceBar(Lantern& l, int bar_width, int bar_height, int* x, int* y, int* gravity) {
    *x = 0;
    *y = 0;
    *gravity = NorthWestGravity;
    if (l.gx == NO_GEOMETRY) return;
    bool x_negative = false;
    // Negative positions count from the right edge: -10 on a screen 1920 wide with a bar of 64
    // gives 1845.
    if (l.gx < 0) {
        *x = l.gx + l.screen_width - bar_width - 1;
        *gravity = NorthEastGravity;
        x_negative = true;
    } else if (l.gx == 0 && (l.gflags & XNegative)) {
        *x = l.screen_width - bar_width - 2;
    } else {
        *x = l.gx;
    }
    // Also replaces the gravity chosen for x, using x_negative to pick the right or left lower
    // corner. With -5, a height of 1080 and a bar of 64, y becomes 1009.
    if (l.gy < 0) {
        *y = l.gy + l.screen_height - bar_height - 2;
        *gravity = x_negative ? SouthEastGravity : SouthWestGravity;
    } else if (l.gy == 0 && (l.gflags & YNegative)) {
        // "-0" puts the bar at the bottom edge as it puts it at the right edge for x.
        *y = l.screen_height - bar_height - 2;
    } else {
        *y = l.gy;
    }
}
