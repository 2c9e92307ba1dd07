#pragma once
// BriskIconBox: one scrollable window with an icon and a label for every window that the window
// manager draws no icon for. The whole program state lives in one IconBox record.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wmlib/module.h"

namespace iconbox {

inline constexpr const char* kVersion = "2.2.4";
inline constexpr unsigned long kBaseMask = 0x3C7FA4;
// Counts and sizes of the configuration (cells across, icon sizes, padding, frames, scroll
// bars, cells per line) stay at or below this: every product of the layout is then an int, and
// a box wider than X takes is cut down to what X accepts.
inline constexpr int kMaxBoxValue = 4096;

// Window flags kept in an item beside the window manager's own bits.
inline constexpr BriskWord OwnIconWindow = 0x100000; // the icon window is the module's
inline constexpr BriskWord ShapedIcon = 0x400000;

// Item flags.
inline constexpr unsigned ItemDefaultIcon = 1; // no icon file was given for it
inline constexpr unsigned ItemNoResource = 2;
inline constexpr unsigned ItemNoClass = 4;
// The window manager may name its icon file after the resource name; a specific rule chosen
// at the resource name still wins over it.
inline constexpr unsigned ItemRuleIcon = 8;
inline constexpr unsigned ItemNamed = 16; // its resource name has been handled

enum class Direction { Left, Right, Top, Bottom };
enum class SortKey { NoSort, WindowName, IconName, ResClass, ResName };

struct HintsFree {
    void operator()(XWMHints* h) const {
        if (h) XFree(h);
    }
};

struct IconItem {
    std::optional<std::string> icon_name, window_name, res_class, res_name, icon_file;
    int x = 0, y = 0;
    unsigned icon_w = 0, icon_h = 0;
    Pixmap icon_pixmap = 0, icon_mask = 0;
    bool mask_from_hints = false;
    Window label_window = 0;
    Window icon_window = 0;
    std::unique_ptr<XWMHints, HintsFree> hints;
    unsigned depth = 0;
    Window id = 0;
    int desk = 0;
    BriskWord wflags = 0;
    unsigned iflags = ItemDefaultIcon;
};

struct IconRule {
    std::string pattern;
    std::string file;
};

struct MouseBinding {
    int button = 0;     // 1 to 3, 0 for any other word
    int click_kind = 0; // 1 Click, 2 DoubleClick, 0 otherwise
    std::string command;
};

struct KeyBinding {
    std::string keysym_name;
    KeyCode keycode = 0;
    std::string command;
};

struct Settings {
    int columns = 6, rows = 1, geom_x = 0, geom_y = 0, geom_flags = 0;
    int max_icon_w = 48, max_icon_h = 48;
    bool labels_only = false;
    std::string font = "fixed";
    std::string icon_fore = "black", icon_back = "#cfcfcf";
    std::string icon_hi_fore = "black", icon_hi_back = "white";
    std::string fore = "#82dfe3", back = "#5f9ea0";
    std::string pixmap;
    int padding = 8;
    int outer_frame = 8, inner_frame = 6;
    int lines = 6;
    int sb_width = 9;
    Direction primary = Direction::Left, secondary = Direction::Bottom;
    bool set_wm_icon_size = false;
    bool hilight_focus = false;
    bool per_desk = false;
    std::vector<MouseBinding> mouse; // newest first
    std::vector<KeyBinding> keys;    // newest first
    SortKey sort = SortKey::NoSort;
    bool hide_h = false, hide_v = false;
    std::vector<IconRule> rules;
    int default_rule = -1; // index of the last "*" rule
    std::string icon_path, pixmap_path;
    int click_time = 150;
    int color_limit = 0;
    unsigned long mask = kBaseMask;
};

struct Pixels {
    unsigned long fore = 0, back = 0, icon_fore = 0, icon_back = 0, icon_hi_fore = 0,
                  icon_hi_back = 0;
    unsigned long back_hilite = 0, back_shadow = 0, icon_hilite = 0, icon_shadow = 0,
                  icon_hi_hilite = 0, icon_hi_shadow = 0;
};

struct IconBox {
    Settings s;
    // X state
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    int depth = 0;
    XFontStruct* font = nullptr;
    Atom wm_delete = 0, wm_protocols = 0;
    Pixels px;
    GC frame_hilite = 0, frame_shadow = 0, icon_hilite_gc = 0, icon_shadow_gc = 0, label_gc = 0;
    Window main = 0, holder = 0, area = 0, hbar = 0, vbar = 0;
    Window left = 0, right = 0, up = 0, down = 0;
    // sizes
    int margin = 4;
    int cell_w = 0, cell_h = 0, view_w = 0, view_h = 0, extra_h = 0, extra_v = 0;
    int area_w = 100, area_h = 100;
    bool area_cut_w = false, area_cut_h = false; // cut to what X can place, and said so
    int scroll_x = 0, scroll_y = 0;
    int win_w = 0, win_h = 0;
    // items
    std::vector<std::unique_ptr<IconItem>> items; // list order
    int shown_count = 0;
    IconItem* hilighted = nullptr;
    int desk = 0;
    bool list_shown = false;
    std::optional<std::string> default_icon;
    // event loop
    int dragging = 0; // 1 vertical bar, 2 horizontal bar
    Window pressed_arrow = 0;

    int label_height() const { return font ? font->ascent + font->descent + 6 : 6; }
    bool icons_shown() const { return !s.labels_only; }
};

// Configuration (config.cpp).
// Reads one configuration line into the settings; `display` resolves Key lines (null drops them).
void ParseConfigLine(Settings& s, const std::string& my_name, const char* line, Display* display);
// Reads the lines from the window manager and completes the mask.
void ReadConfiguration(IconBox& box);

// Items, rules and sorting (items.cpp).
bool IsShown(const IconBox& box, const IconItem& item);
IconItem* FindItem(IconBox& box, Window id);
// The icon file chosen at the resource name; nullopt leaves the item's file as it is.
std::optional<std::string> ChooseIconFile(const Settings& s, IconItem& item,
                                          const std::optional<std::string>& default_icon);
int CompareItems(const IconBox& box, const IconItem* a, const IconItem* b);
// Sorts the list; with `changed` given, nothing happens while it sits between its neighbours in
// order. True when the order changed.
bool SortItems(IconBox& box, const IconItem* changed = nullptr);
void RemoveItem(IconBox& box, IconItem* item, bool client_gone);
void HandlePacket(IconBox& box, unsigned long type, const BriskWord* body);

// Window, layout and drawing (window.cpp).
void CreateWindows(IconBox& box);
void ComputeAreaSize(IconBox& box);
void MoveResizeArea(IconBox& box);
void PlaceItems(IconBox& box);
void PlaceItem(IconBox& box, IconItem& item, int n);
void CreateItemWindows(IconBox& box, IconItem& item);
void LoadItemIcon(IconBox& box, IconItem& item);
// Drops the item's icon and loads it again (a new icon file), then places and draws it.
void ReloadItemIcon(IconBox& box, IconItem& item);
// Takes the icon pixmap the client's hints now give.
void ReloadClientPixmap(IconBox& box, IconItem& item);
// Puts the bars, arrows and holder where the current viewport size wants them.
void LayoutFrame(IconBox& box);
void DrawItem(IconBox& box, IconItem& item, int mode);
void RedrawWindow(IconBox& box);
void DrawScrollBars(IconBox& box);
void DrawArrow(IconBox& box, Window arrow, bool pressed);
void ScrollTo(IconBox& box, int x, int y);
void ReleaseItemX(IconBox& box, IconItem& item, bool client_gone);
void ResetScroll(IconBox& box);
void SetWMIconSize(IconBox& box);

// Events and actions (events.cpp).
void HandleEvent(IconBox& box, XEvent& event);
void SendBinding(IconBox& box, IconItem* item, const std::string& command);
int ClickKind(IconBox& box, const XButtonEvent& press);

} // namespace iconbox
