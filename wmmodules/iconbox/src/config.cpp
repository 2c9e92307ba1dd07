// Configuration lines: "*" + MyName + keyword settings, icon rules, and the global paths.
#include <cctype>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <strings.h>

#include "iconbox.h"
#include "wmlib/support.h"

namespace iconbox {

namespace {

// The cast matters: isspace is undefined for negative values, which plain char can give for bytes
// above 127.
const char* SkipBlanks(const char* p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The rest of a line without the white space (newline included) after it; nothing else is cut.
std::string TrimEnd(const char* p) {
    std::string s = p;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return s;
}

// Blanks inside the text stay, so commands and font names of several words survive.
std::string Trimmed(const char* p) {
    return TrimEnd(SkipBlanks(p));
}

// The next word (up to white space) and the position after it.
std::string Word(const char*& p) {
    // The caller's pointer moves along, so repeated calls take successive words; at the end of the
    // line the result is empty.
    p = SkipBlanks(p);
    const char* start = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return std::string(start, p);
}

// Ignores case and whatever follows the keyword, so "Desk" also accepts "desktop".
bool Prefix(const char* text, const char* keyword) {
    return strncasecmp(text, keyword, std::strlen(keyword)) == 0;
}

// An unknown word gives nullopt, which lets the caller keep its present setting.
std::optional<Direction> DirectionWord(const std::string& w) {
    const char* t = w.c_str();
    if (strncasecmp(t, "Left", 4) == 0) return Direction::Left;
    if (strncasecmp(t, "Right", 5) == 0) return Direction::Right;
    if (strncasecmp(t, "Top", 3) == 0) return Direction::Top;
    if (strncasecmp(t, "Bottom", 6) == 0) return Direction::Bottom;
    return std::nullopt;
}

// Only the parts present in the text are written: "6x2" changes w and h and leaves the position
// alone. The flags are replaced each time, and they alone tell "-0", measured from the far edge,
// from "+0".
void ParseGeometry(const char* value, const char* keyword, int& w, int& h, int* x, int* y,
                   int* flags) {
    const std::string g = Trimmed(value);
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0;
    const int f = XParseGeometry(g.c_str(), &gx, &gy, &gw, &gh);
    const std::string k = keyword;
    if (f & WidthValue) w = ConfigBounded(gw, 0, kMaxBoxValue, (k + " width").c_str());
    if (f & HeightValue) h = ConfigBounded(gh, 0, kMaxBoxValue, (k + " height").c_str());
    if (x && (f & XValue))
        *x = ConfigBounded(gx, X_MIN_POSITION, X_MAX_POSITION, (k + " x").c_str());
    if (y && (f & YValue))
        *y = ConfigBounded(gy, X_MIN_POSITION, X_MAX_POSITION, (k + " y").c_str());
    if (flags) *flags = f;
}

// A configured count or size: any int reads, beyond kMaxBoxValue it is lowered with a message.
int BoxValue(const char* text, int fallback, const char* keyword) {
    return ConfigInteger(text, INT_MIN, kMaxBoxValue, fallback, keyword);
}

void AddKey(Settings& s, const char* rest, Display* display) {
    const std::string name = Word(rest);
    const std::string command = Trimmed(rest);
    if (!display || name.empty()) return;
    // XStringToKeysym is case-sensitive, so the key name must be spelled as X spells it.
    const KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol || XKeysymToKeycode(display, sym) == 0) return;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    // Several keycodes can carry the same symbol, so the loop goes on after a match and binds each
    // of them. Only the first symbol of a key counts, the one it gives without modifiers.
    for (int code = min_code; code <= max_code; ++code) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per);
        const bool match = syms && per > 0 && syms[0] == sym;
        if (syms) XFree(syms);
        // New bindings go to the front and HandleEvent stops at the first match, so a later
        // configuration line overrides an earlier one.
        if (match)
            s.keys.insert(s.keys.begin(), KeyBinding{name, static_cast<KeyCode>(code), command});
    }
}

void AddMouse(Settings& s, const char* rest) {
    const std::string button = Word(rest);
    const std::string click = Word(rest);
    MouseBinding b;
    // Only the first character counts. Anything but 1 to 3 becomes 0, which no press matches
    // because X numbers its buttons from 1.
    b.button = !button.empty() && button[0] >= '1' && button[0] <= '3' ? button[0] - '0' : 0;
    // The numbers are those ClickKind returns: 1 for a click, 2 for a double click.
    if (strncasecmp(click.c_str(), "DoubleClick", 11) == 0)
        b.click_kind = 2;
    else if (strncasecmp(click.c_str(), "Click", 5) == 0)
        b.click_kind = 1;
    b.command = Trimmed(rest);
    s.mouse.insert(s.mouse.begin(), b);
}

// Expects a quoted pattern and then a file, such as "xterm*" term.xpm. A line lacking either quote
// or the file name is ignored.
void AddRule(Settings& s, const char* rest) {
    const char* open = std::strchr(rest, '"');
    if (!open) return;
    const char* close = std::strchr(open + 1, '"');
    if (!close) return;
    const char* p = close + 1;
    const std::string file = Word(p);
    if (file.empty()) return;
    s.rules.push_back(IconRule{std::string(open + 1, close), file});
    // The index stays valid because rules are only appended here; if "*" appears more than once,
    // the last one counts.
    if (s.rules.back().pattern == "*") s.default_rule = static_cast<int>(s.rules.size()) - 1;
}

} // namespace

void ParseConfigLine(Settings& s, const std::string& my_name, const char* line, Display* display) {
    // A line of one character is no more than its newline.
    if (!line || std::strlen(line) <= 1) return;
    const std::string prefix = "*" + my_name;
    // On a match, value points just past the keyword into line itself, so nothing is copied and it
    // lives only as long as the line.
    auto keyword = [&](const char* k, const char*& value) {
        const std::string full = prefix + k;
        if (strncasecmp(line, full.c_str(), full.size()) != 0) return false;
        value = line + full.size();
        return true;
    };
    const char* v = nullptr;
    if (keyword("Geometry", v)) {
        ParseGeometry(v, "Geometry", s.columns, s.rows, &s.geom_x, &s.geom_y, &s.geom_flags);
        // The size counts cells, and a box needs at least one column and one row.
        if (s.columns < 1) s.columns = 1;
        if (s.rows < 1) s.rows = 1;
    } else if (keyword("MaxIconSize", v)) {
        ParseGeometry(v, "MaxIconSize", s.max_icon_w, s.max_icon_h, nullptr, nullptr, nullptr);
        if (s.max_icon_w < 0) s.max_icon_w = 0;
        if (s.max_icon_h < 0) s.max_icon_h = 0;
        // Height 0 means no icons, only labels, which get 4 extra pixels of width: "64x0" ends as
        // 68 by 0.
        s.labels_only = s.max_icon_h == 0;
        if (s.labels_only) s.max_icon_w += 4;
    } else if (keyword("Font", v)) {
        s.font = Trimmed(v);
    } else if (keyword("IconFore", v)) {
        s.icon_fore = Trimmed(v);
    } else if (keyword("IconBack", v)) {
        s.icon_back = Trimmed(v);
    } else if (keyword("IconHiFore", v)) {
        s.icon_hi_fore = Trimmed(v);
    } else if (keyword("IconHiBack", v)) {
        s.icon_hi_back = Trimmed(v);
    } else if (keyword("Fore", v)) {
        s.fore = Trimmed(v);
    } else if (keyword("Back", v)) {
        s.back = Trimmed(v);
    } else if (keyword("Pixmap", v)) {
        s.pixmap = Trimmed(v);
    } else if (keyword("Padding", v)) {
        s.padding = std::max(0, BoxValue(v, 0, "Padding"));
    } else if (keyword("FrameWidth", v)) {
        int a = s.outer_frame, b = s.inner_frame;
        const char* rest = v;
        // This first read serves to find where the second number starts. Without a readable first
        // number both frames keep their widths.
        if (ReadBoundedInteger(v, INT_MIN, INT_MAX, &a, &rest)) {
            a = BoxValue(v, a, "FrameWidth");
            b = BoxValue(rest, b, "FrameWidth");
        }
        s.outer_frame = std::max(0, a);
        s.inner_frame = std::max(0, b);
    } else if (keyword("Lines", v)) {
        // The fallback of 0 is raised to 1 here, and SBWidth's to 5 below, so neither setting can
        // end up under its minimum.
        s.lines = std::max(1, BoxValue(v, 0, "Lines"));
    } else if (keyword("SBWidth", v)) {
        s.sb_width = std::max(5, BoxValue(v, 0, "SBWidth"));
    } else if (keyword("Placement", v)) {
        // Each Word call advances v, so the second direction is read even when the first is not
        // recognised.
        if (auto d = DirectionWord(Word(v))) s.primary = *d;
        if (auto d = DirectionWord(Word(v))) s.secondary = *d;
    } else if (keyword("SetWMIconSize", v)) {
        s.set_wm_icon_size = true;
    } else if (keyword("HilightFocusWin", v)) {
        s.hilight_focus = true;
    } else if (keyword("Resolution", v)) {
        if (Prefix(SkipBlanks(v), "Desk")) s.per_desk = true;
    } else if (keyword("Mouse", v)) {
        AddMouse(s, v);
    } else if (keyword("Key", v)) {
        AddKey(s, v, display);
    } else if (keyword("SortIcons", v)) {
        const std::string w = Word(v);
        // The keyword alone selects IconName, while an unrecognised word leaves the order as it
        // was.
        if (w.empty() || strncasecmp(w.c_str(), "IconName", 8) == 0)
            s.sort = SortKey::IconName;
        else if (strncasecmp(w.c_str(), "WindowName", 10) == 0)
            s.sort = SortKey::WindowName;
        else if (strncasecmp(w.c_str(), "ResClass", 8) == 0)
            s.sort = SortKey::ResClass;
        else if (strncasecmp(w.c_str(), "ResName", 7) == 0)
            s.sort = SortKey::ResName;
    } else if (keyword("HideSC", v)) {
        // Takes one word per line, and the flags add up, so hiding both bars needs two lines.
        const std::string w = Word(v);
        if (strncasecmp(w.c_str(), "Horizontal", 10) == 0) s.hide_h = true;
        if (strncasecmp(w.c_str(), "Vertical", 8) == 0) s.hide_v = true;
    } else if (keyword("", v)) {
        AddRule(s, v);
    } else if (Prefix(line, "IconPath")) {
        // The global lines carry no prefix; the number added is the keyword's length.
        s.icon_path = Trimmed(line + 8);
    } else if (Prefix(line, "PixmapPath")) {
        s.pixmap_path = Trimmed(line + 10);
    } else if (Prefix(line, "ClickTime")) {
        s.click_time = ConfigInteger(line + 9, INT_MIN, INT_MAX, 0, "ClickTime");
    } else if (Prefix(line, "ColorLimit")) {
        s.color_limit = ConfigInteger(line + 10, INT_MIN, INT_MAX, 0, "ColorLimit");
    }
}

void ReadConfiguration(IconBox& box) {
    char* line = nullptr;
    for (GetConfigLine(fd, &line); line; GetConfigLine(fd, &line))
        ParseConfigLine(box.s, MyName, line, box.display);
    // The mask is built after the last line, since the options that widen it may stand anywhere in
    // the configuration.
    box.s.mask = kBaseMask;
    if (box.s.hilight_focus) box.s.mask |= PktFocusChange;
    if (box.s.per_desk) box.s.mask |= PktNewDesk;
}

} // namespace iconbox
