#pragma once
// BriskTaskBar: one bar window with a Start button, a button per listed window and a sunken
// area with the clock, the mail indicator and swallowed windows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wmlib/module.h"

inline constexpr const char* kVersion = "2.2.4";
inline constexpr unsigned long kTaskBarMask = 0x8C6FE4;

// ---------------------------------------------------------------------------------------------
// Item lists: the window list and the swallow list.

struct Item {
    BriskWord id = 0; // 0 for a swallow entry not found yet
    std::optional<std::string> name;
    int32_t flags = 0;
};

inline constexpr int32_t kSwallowAwaited = 2;
inline constexpr int32_t kSwallowDone = 1;

class ItemList {
  public:
    void Init() { items_.clear(); }
    int count() const { return static_cast<int>(items_.size()); }
    void AppendById(BriskWord id, int32_t flags);
    void AppendByName(const std::string& name, int32_t flags);
    int FindById(BriskWord id) const;
    int FindByName(const std::string& name) const;
    int SetNameById(BriskWord id, const std::string& name);
    int SetFlagsById(BriskWord id, int32_t flags);                            // flags -1 keeps them
    int SetIdFlagsByName(const std::string& name, int64_t id, int32_t flags); // -1 keeps either
    int DeleteById(BriskWord id);
    int32_t FlagsById(BriskWord id) const;
    int32_t FlagsByIndex(int index) const;
    int64_t IdByIndex(int index) const; // -1 when there is no such item
    const Item* at(int index) const;
    void FreeAll() { items_.clear(); }

  private:
    std::vector<Item> items_;
};

// ---------------------------------------------------------------------------------------------
// Buttons.

enum ButtonState { BUTTON_UP = 0, BUTTON_DOWN = 1, BUTTON_BRIGHT = 2 };

struct TaskButton {
    BriskWord window = 0; // the listed window it stands for; 0 for the Start button
    std::string title;
    int state = BUTTON_UP;
    bool needsupdate = true;
    bool truncate = false;
    Pixmap p = 0, mask = 0;
    unsigned int depth = 0, width = 0, height = 0;
};

struct ButtonPicture {
    Pixmap picture = 0, mask = 0;
    unsigned int depth = 0, width = 0, height = 0;
};

struct ButtonArray {
    std::vector<TaskButton> buttons;
    int x = 0, y = 0, w = 0, h = 0;
    int tw = 0; // step from one button to the next
    int count() const { return static_cast<int>(buttons.size()); }
};

struct ButtonRect {
    int x, y, w, h;
};

// Geometry the layout needs from the bar.
struct Rows {
    int rows = 1;
    int RowHeight = 0;
};

void InitArray(ButtonArray& array, int x, int y, int w, int h, int tw);
void AddButton(ButtonArray& array, const std::string& title, const ButtonPicture* pic, int state,
               const Rows& rows, int ButtonWidth);
// A button for `window` placed before the button at `at` (at the end when `at` is past it);
// every button from there on moves, so all of them are marked for redraw.
void InsertButton(ButtonArray& array, int at, BriskWord window, const std::string& title,
                  const ButtonPicture* pic, int state, const Rows& rows, int ButtonWidth);
// Index of the button that stands for `window`, or -1.
int FindButtonByWindow(const ButtonArray& array, BriskWord window);
void ArrangeButtonArray(ButtonArray& array, const Rows& rows, int ButtonWidth);
int UpdateButton(ButtonArray& array, int index, const char* title, int state);
int UpdateButtonPicture(ButtonArray& array, int index, const ButtonPicture& pic);
void RemoveButton(ButtonArray& array, int index, const Rows& rows, int ButtonWidth);
void RadioButton(ButtonArray& array, int index, int state);
// Where each button sits; buttons past the last row run on to the right.
std::vector<ButtonRect> LayoutButtons(const ButtonArray& array, const Rows& rows);
int LocateButton(const ButtonArray& array, const Rows& rows, int px, int py, int* bx, int* by,
                 const std::string** name, bool* trunc);
int WhichButton(const ButtonArray& array, const Rows& rows, int px, int py);
// (bar height + 2) / RowHeight, never below one row.
int RowsForHeight(int bar_height, int RowHeight);

// The most leading characters of an n-character title whose width is at most `room`, 0 when
// not even one fits. `width(k)` is the width of the first k characters, which never shrinks as
// k grows: the cut is found by halving, with about log2(n) measurements.
size_t LongestFittingPrefix(size_t n, int room, const std::function<int(size_t)>& width);

// ---------------------------------------------------------------------------------------------
// Configuration.

struct SwallowRequest {
    std::string command; // "Exec ..." or "Module ...", as sent
    std::string name;    // awaited window name; empty records nothing
};

struct TaskBarConfig {
    std::string font = "fixed";
    std::optional<std::string> selfont;
    std::string fore = "black";
    std::string back = "white";
    std::optional<std::string> geometry;
    std::string action[3] = {"Iconify -1, Raise, Focus", "Iconify +1, Lower", "Nop"};
    std::optional<std::string> enter_action;
    bool UseSkipList = false;
    bool AutoStick = false;
    bool AutoHide = false;
    bool UseIconNames = false;
    bool ShowTransients = false;
    bool HighlightFocus = false;
    int UpdateInterval = 30;
    int ButtonWidth = 180;
    std::optional<std::string> IconPath, PixmapPath;

    // Goodies and Start button.
    int BellVolume = 20;
    std::optional<std::string> mailpath;
    bool NoMailCheck = false;
    std::optional<std::string> ClockFormat;
    std::string StatusFont = "fixed";
    std::string TipsFore = "black";
    std::string TipsBack = "LightYellow";
    std::string MailCommand = "Exec xterm -e mail";
    bool IgnoreOldMail = false;
    bool ShowTips = false;
    std::optional<std::string> StartName, StartMenu, StartIcon;

    // Swallow requests in the order they were read; the caller sends and logs them.
    std::vector<SwallowRequest> swallow;
};

// `name` is the module name with its asterisk.
void ParseConfigLine(TaskBarConfig& config, const std::string& name, const char* line);
// The interval the wait loop uses: a zero or negative one would spin.
int EffectiveUpdateInterval(const TaskBarConfig& config);

// ---------------------------------------------------------------------------------------------
// Mail check and clock text, kept apart from X so they can be checked alone.

struct MailState {
    bool anymail = false, unreadmail = false, newmail = false;
    bool mailcleared = false; // the user has clicked the icon since new mail came
    off_t lastsize = 0;
};
void CheckMailbox(MailState& mail, const char* path);
// Clock text for `now`: the format (a leading '0' shown as a blank) or "%R"; a text that would
// not fit the clock's 24 bytes is cut.
std::string ClockText(const std::optional<std::string>& format, const struct tm& now);

// ---------------------------------------------------------------------------------------------
// The running module.

struct Tip {
    bool open = false; // shown
    int type = -1;     // -1 none, -2 date, -3 mail, -4 Start, >= 0 a button index
    std::optional<std::string> text;
    Window win = 0;
    GC gc = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
};

inline constexpr int kTipNone = -1, kTipDate = -2, kTipMail = -3, kTipStart = -4;
inline constexpr int kAlarmNone = 0, kAlarmShowTip = 1, kAlarmHideBar = 2;

struct TaskBar {
    std::string name; // "*" + program name
    TaskBarConfig config;

    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    int depth = 0;
    int ScreenWidth = 0, ScreenHeight = 0, midScreen = 0;

    Window win = 0;
    int win_x = 0, win_y = 0, win_width = 0, win_height = 0, win_border = 4;
    Rows rows;

    XFontStruct* ButtonFont = nullptr;
    XFontStruct* SelButtonFont = nullptr;
    GC graph = nullptr, shadow = nullptr, hilite = nullptr, blackgc = nullptr, checkered = nullptr;
    unsigned long fore = 0, back = 0;
    Atom wm_del_win = 0;

    int PressedButton = -1, ReleasedButton = -1;
    int AlarmSet = kAlarmNone;
    Time lasttime = 0;
    int UpdateInterval = 30;

    ItemList windows, swallowed;
    ButtonArray buttons;

    // Start button.
    TaskButton start;
    int StartButtonWidth = 0, StartButtonHeight = 0;
    std::string StartMenu;

    // Goodies.
    int goodies_width = 0;
    int swallow_width = 0; // what swallowed windows took from the right end
    int clock_width = 0;
    XFontStruct* StatusFont = nullptr;
    int fontheight = 0;
    GC statusgc = nullptr;
    Pixmap mailpix = 0, wmailpix = 0;
    std::string mailpath;
    MailState mail;
    time_t last_mail_check = 0;
    Time lastclick = 0;
    unsigned long tipsfore = 0, tipsback = 0;
    Tip tip;
    int last_date = -1;

    bool in_event_loop = false;
};

// Console log: /dev/console when it opened, else standard error; flushed at once.
void OpenConsole(const char* name);
void ConsoleMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The module's own command sender: one frame per comma-separated part.
void SendCommandList(const char* text, unsigned long window);

// Drawing and X work (draw.cpp, goodies.cpp, events.cpp).
unsigned long GetHilite(TaskBar& tb, unsigned long background);
unsigned long GetShadow(TaskBar& tb, unsigned long background);
void DrawTaskButton(TaskBar& tb, TaskButton& button, int x, int y, int w, int h, bool start);
void DrawButtonArray(TaskBar& tb, bool all);

void StartButtonInit(TaskBar& tb, int height);
void StartButtonDraw(TaskBar& tb, bool force);
bool MouseInStartButton(const TaskBar& tb, int x, int y);
void StartButtonPress(TaskBar& tb, unsigned long window);

void InitGoodies(TaskBar& tb);
void DrawGoodies(TaskBar& tb);
bool MouseInClock(const TaskBar& tb, int x, int y);
bool MouseInMail(const TaskBar& tb, int x, int y);
void HandleMailClick(TaskBar& tb, const XButtonEvent& event);
void CheckAndShowTips(TaskBar& tb, int x, int y);
void PopupTipWindow(TaskBar& tb, int px, int py, const std::string& text);
void ShowTipWindow(TaskBar& tb, bool open);
void RedrawTipWindow(TaskBar& tb);
void DestroyTipWindow(TaskBar& tb);
void Swallow(TaskBar& tb, const BriskWord* body);

void SetAlarm(TaskBar& tb, int event);
void ClearAlarm(TaskBar& tb);
void WarpTaskBar(TaskBar& tb, int y);
void RevealTaskBar(TaskBar& tb);
void HideTaskBar(TaskBar& tb);

void RedrawWindow(TaskBar& tb, bool force);
void LoopOnEvents(TaskBar& tb);
// `words` is the length of the body; a body too short for its type is ignored.
void ProcessMessage(TaskBar& tb, unsigned long type, const BriskWord* body, BriskWord words);
void AdjustWindow(TaskBar& tb, int width, int height);
// The button of a listed window, or -1 (unlisted, or no name yet).
int ButtonOfWindow(const TaskBar& tb, BriskWord window);
// Removes the window's button, if it has one; true when it had.
bool RemoveWindowButton(TaskBar& tb, BriskWord window);

[[noreturn]] void ShutMeDown(TaskBar& tb, int exitstat);
