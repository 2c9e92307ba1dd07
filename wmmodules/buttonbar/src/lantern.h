#pragma once
// BriskLantern: a grid of picture buttons that send commands, open folders of more buttons or
// swallow application windows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <array>
#include <optional>
#include <string>
#include <vector>

inline constexpr int MAX_BUTTONS = 100;    // records 0..99 hold buttons
// Rows or columns beyond this make a bar no X server can show; the product stays an int.
inline constexpr int MAX_GRID = 32767;
inline constexpr int BACK_BUTTON = 100;    // icon slot 0 of this record is the background
inline constexpr int BUTTON_RECORDS = 102; // one spare
inline constexpr int NO_GEOMETRY = -100000;
inline constexpr unsigned char BITMAP_DEPTH = 255;

// Swallow states of a button.
inline constexpr char SwallowNone = 0;
inline constexpr char SwallowWaitName = 1;
inline constexpr char SwallowWaitMap = 2;
inline constexpr char Swallowed = 3;
inline constexpr char SwallowedExecPending = 4;

// Directions of a slide (and of a withdrawn bar).
inline constexpr int DirLeft = 1, DirRight = 2, DirUp = 3, DirDown = 4;

struct IconSlot {
    std::optional<std::string> file;
    short w = 0, h = 0;
    Pixmap icon = 0;
    Pixmap mask = 0;
    unsigned char depth = 0; // BITMAP_DEPTH for an X bitmap
};

struct BarButton {
    std::optional<std::string> action; // none for a swallowing button
    std::string title;
    int icon_count = 0;
    std::array<IconSlot, 3> icons{};
    Pixmap composed = 0;
    Window window = 0; // own window, or the swallowed one once known
    Window parent = 0;
    XSizeHints hints{};
    std::optional<std::string> hangon;
    char up = 1;
    char swallow = SwallowNone;
    char maxsize = 0;
    char module = 0;
    int folder = -1;
    int in_folder = -1; // the folder this button belongs to, -1 on the bar
};

struct BarFolder {
    Window win = 0;
    int first = 0; // lowest record of its buttons
    int count = 0;
    int closed = 1;
    int rows = 0, cols = 0;
    int direction = 0;        // 0 while closed
    std::vector<int> members; // records in the order shown
};

struct Lantern {
    std::array<BarButton, BUTTON_RECORDS> buttons{};
    std::vector<BarFolder> folders; // folders[0..folder_count-1] are complete
    int folder_count = 0;

    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    int screen_width = 0, screen_height = 0, depth = 0;

    Window bar = 0;
    int bw = 64, bh = 64; // cell size
    int rows = 0, columns = 0;
    int bar_width = 1, bar_height = 1; // the full bar as created, within what X takes
    bool rows_last = false;
    int count = 0; // top-level buttons
    int next_folder_record = MAX_BUTTONS;
    int defining_folder = -1; // folder whose buttons are being defined
    XSizeHints bar_hints{};

    // Settings.
    int gx = NO_GEOMETRY, gy = NO_GEOMETRY, gflags = 0;
    bool push = true, full_push = false, no_border = false, force_size = false;
    int texture_type = 255, max_colors = 16;
    unsigned long bg_pixel = 0;
    XColor tex_from{}, tex_to{};
    std::optional<std::string> pixmap_file;
    bool animate_main = false, animate = false;
    std::optional<std::string> icon_path, pixmap_path;

    int desk = 0;
    int expose_count = 0;
    std::vector<unsigned int> lock_mods; // non-zero lock combinations, then 0

    // Drawing.
    unsigned long bar_pixel = 0, shadow_pixel = 0, hilite_pixel = 0;
    GC shadow_gc = nullptr, bar_gc = nullptr, hilite_gc = nullptr, mask_gc = nullptr;

    // Event loop.
    int current = -1;
    int press_row = 0, press_col = 0; // 1-based
    int open_folder = -1;
    bool pressed = false, left = false;
    int folder_base = 0;

    bool withdrawn = false;
    int saved_x = 0, saved_y = 0;
    int withdraw_dir = DirLeft;
};

// config.cpp
void ResetButtons(Lantern& l);
// One configuration line (newline already removed when present).
void ParseConfigLine(Lantern& l, const std::string& line);
void ParseButtonLine(Lantern& l, const std::string& rest);
// Rows and columns from the counts and settings; never loops on bad values.
void ComputeRowsColumns(Lantern& l);
// Whether folders are laid out as one row (else one column).
bool FolderIsRow(const Lantern& l);
// Root position of the bar from the geometry settings, with the gravity it implies.
void PlaceBar(Lantern& l, int bar_width, int bar_height, int* x, int* y, int* gravity);
bool StartsWithNoCase(const std::string& text, const char* prefix);
// The text of the first "..." pair at or after `from`; empty when there is none.
std::string QuotedAfter(const std::string& text, size_t from, size_t* end = nullptr);

// icons.cpp
void LoadIcons(Lantern& l, BarButton& b);
void ChooseReliefColors(Lantern& l);
void CreateGCs(Lantern& l);
void MakeBackground(Lantern& l);
// Pixels of a colour ramp, or empty when a colour could not be allocated.
std::vector<unsigned long> MakeColorRamp(Lantern& l, const XColor& from, const XColor& to,
                                         int count);
int DominantDifference(const XColor& from, const XColor& to);
bool DrawGradient(Lantern& l, Drawable d, int type, int x, int y, int w, int h);

// draw.cpp
void ComposeButton(Lantern& l, int record, int row, int col);
void PlaceButtonWindow(Lantern& l, int record, int row, int col);
void RaisedRelief(Lantern& l, Window w, int row, int col);
void SunkenRelief(Lantern& l, Window w, int row, int col);
// record < 0 redraws every cell.
void RedrawReliefs(Lantern& l, Window w, int first, int record, int rows, int cols);
void RedrawBar(Lantern& l);
void DrawPushed(Lantern& l, int record, int row, int col);
void DrawReleased(Lantern& l, int record, int row, int col);
void BevelPicture(Lantern& l, Drawable d, int width, int height);

// events.cpp
[[noreturn]] void EventLoop(Lantern& l);
void HandleEvent(Lantern& l, XEvent& ev);
void HandlePacket(Lantern& l, unsigned long type, const unsigned int* body);
void OpenFolder(Lantern& l, int folder, int x, int y, int width, int height, int direction);
void CloseFolder(Lantern& l, int folder);
void BuildLockModifiers(Lantern& l);
