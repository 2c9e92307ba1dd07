#pragma once
// BriskPager: a map of a range of desks with a miniature of every managed window, and the same
// map of the current desk in its icon window. One Pager record holds the whole module's state.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "layout.h"
#include "wmlib/module.h"

inline constexpr const char* PAGER_VERSION = "2.2.4";
inline constexpr unsigned long PAGER_MASK = 0x8CCBFF;
inline constexpr int MAX_DESKS = 4096;
// Desk rows or columns, and pages across or down a desk: beyond this no map has a pixel for
// each, and the products of the layout stay an int.
inline constexpr int MAX_GRID = 32767;
inline constexpr int MAX_PAGES = 32767;
// The pager's windows hold subwindows at 16-bit positions, so their sizes stay within those.
inline constexpr int MAX_PAGER_SIZE = 32767;
// Where a miniature waits while it belongs to no visible map.
inline constexpr int OFF_MAP = -1000;
// Shown position of an iconified window that has no icon on the screen.
inline constexpr int NO_ICON_POSITION = -10000;

struct PagerRecord {
    BriskWord t = 0; // window manager's record id
    Window w = 0;
    Window frame = 0;
    int x = 0, y = 0, width = 1, height = 1; // shown geometry
    int desk = 0;
    int frame_x = 0, frame_y = 0, frame_width = 1, frame_height = 1;
    int title_height = 0, border_width = 0;
    int icon_x = 0, icon_y = 0, icon_width = 0, icon_height = 0;
    unsigned long text = 0, back = 0;
    BriskWord flags = 0;
    Window icon_w = 0, icon_pixmap_w = 0;
    std::optional<std::string> icon_name;
    Pixmap mini_icon = 0, mini_mask = 0;
    int mini_depth = 0, mini_width = 0, mini_height = 0;
    int pager_view_width = 1, pager_view_height = 1, icon_view_width = 1, icon_view_height = 1;
    Window PagerView = 0;
    Window IconView = 0;

    bool iconified() const { return (flags & FlagIconified) != 0; }
    bool sticky() const {
        return (flags & FlagSticky) != 0 || (iconified() && (flags & FlagStickyIcon) != 0);
    }
};

struct DeskRecord {
    Window w = 0;         // the map
    Window title_w = 0;   // label strip and map
    Window CPagerWin = 0; // current page's rectangle
    std::string label;
    std::string Dcolor;
};

// Labels and colours of desks in current-desk-only mode, kept until the pager shows that desk.
struct DeskInfo {
    int desk = 0;
    std::optional<std::string> colour;
    std::optional<std::string> label;
};

struct PagerSettings {
    bool geometry_width_given = false, geometry_height_given = false;
    int geometry_width = 0, geometry_height = 0;
    int window_x = 0, window_y = 0;
    bool user_position = false, x_negative = false, y_negative = false;
    int icon_x = NO_ICON_POSITION, icon_y = NO_ICON_POSITION;
    int icon_width = 0, icon_height = 0;
    bool icon_position_given = false;
    std::string font = "fixed";
    bool labels = true;
    std::string fore = "black", back = "white", hilight = "black";
    std::optional<std::string> small_font;
    bool mini_icons = false;
    bool start_iconic = false;
    int rows = -1, columns = -1;
    std::optional<std::string> win_fore, win_back, focus_fore, focus_back;
    bool balloons = false, balloons_in_pager = false, balloons_in_icon = false;
    std::optional<std::string> balloon_back, balloon_fore;
    std::string balloon_font = "fixed", balloon_border_color = "black";
    int balloon_border_width = 1;
    int balloon_y_offset = 2;
    bool window_colours() const { return win_fore && win_back && focus_fore && focus_back; }
};

struct Balloon {
    Window w = 0;
    XFontStruct* font = nullptr;
    GC gc = nullptr;
    int height = 1;
    int y_offset = 2;
    bool on = false;              // shown where the pager is right now (pager or icon)
    PagerRecord* shown = nullptr; // whose icon name is up
};

struct Pager {
    // screen
    Display* dpy = nullptr;
    int screen = 0;
    Window Root = 0;
    int depth = 0;
    Window Pager_w = 0, Icon_w = 0;
    DesktopMetrics m; // W, H, viewport and its limits
    int CurrentDesk = 0;
    int VScale = 32;

    // desks
    int desk1 = 0, desk2 = 0, ndesks = 1;
    bool current_only = false;
    std::vector<DeskRecord> Desks;
    std::vector<DeskInfo> info;
    DeskGrid grid;

    // windows
    std::list<PagerRecord> Start;
    PagerRecord* FocusWin = nullptr;

    PagerSettings cfg;

    // drawing
    int label_height = 0;
    int desk_w = 1, desk_h = 1;
    int window_w = 1, window_h = 1; // pager window
    int icon_w = 1, icon_h = 1;
    XFontStruct* font = nullptr;
    XFontStruct* small_font = nullptr;
    unsigned long fore_pix = 0, back_pix = 0, hi_pix = 0;
    unsigned long focus_fore_pix = 0, focus_back_pix = 0;
    unsigned long win_fore_pix = 0, win_back_pix = 0;
    GC NormalGC = nullptr, MiniIconGC = nullptr, HiliteGC = nullptr, rvGC = nullptr,
       StdGC = nullptr, DashedGC = nullptr;
    Pixmap focus_stipple = 0, normal_stipple = 0, sticky_stipple = 0;
    XSizeHints hints{};
    Atom wm_delete = 0;
    Balloon balloon;

    bool scroll_pending = false;
    int last_named_desk = -1000;
    int miss_counter = 0;

    bool shown(int desk) const { return desk >= desk1 && desk <= desk2; }
    bool is_current(int index) const { return desk1 + index == CurrentDesk; }
};

// pager_main.cpp
void process_message(Pager& p, unsigned long type, const BriskWord* body);
[[noreturn]] void ExitPager(Pager& p, int status);

// pager_x.cpp: windows and drawing
void initialize_pager(Pager& p);
void ReConfigure(Pager& p);
void AddNewWindow(Pager& p, PagerRecord& t);
void ChangeDeskForWindow(Pager& p, PagerRecord& t, int newdesk);
void MoveResizePagerView(Pager& p, PagerRecord& t);
void MoveStickyWindows(Pager& p);
void MovePage(Pager& p);
void DrawGrid(Pager& p, int desk_index, bool erase);
void DrawIconGrid(Pager& p, bool erase);
void Hilight(Pager& p, PagerRecord* t, bool on);
void LabelWindow(Pager& p, PagerRecord& t);
void LabelIconWindow(Pager& p, PagerRecord& t);
void PictureWindow(Pager& p, PagerRecord& t);
void PictureIconWindow(Pager& p, PagerRecord& t);
void DestroyViews(Pager& p, PagerRecord& t);
void SetPagerIconName(Pager& p, const std::string& name);
void SetPagerWindowName(Pager& p, const std::string& name);
void FreePagerResources(Pager& p);
std::string DeskLabel(const Pager& p, int desk);
// The label a desk shows: its own when it is in the range, else "Desk %d".
std::string DeskName(const Pager& p, int desk);

// pager_actions.cpp: the user's actions and balloons
void DispatchEvent(Pager& p, XEvent& ev);
void InitBalloons(Pager& p);
void MapBalloonWindow(Pager& p, PagerRecord& t, bool in_icon);
void UnmapBalloonWindow(Pager& p);
