#pragma once
// The widget kit: one display per process with resources from the X resource database and
// "-name value" pairs on the command line, shared colours, GCs and font, a registry that maps X
// windows to widgets, and an event loop that also serves registered descriptors.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>
#include <string>

class WinBase;

// The widest bevel a widget takes from the bevelwidth resource.
inline constexpr int kMaxBevelWidth = 255;

// Resource slots, filled from the database and the command line by OpenKitDisplay.
struct KitResources {
    std::string geometry; // read, never applied
    std::string foreground = "black";
    std::string background = "#908090";
    std::string font = "fixed";
    std::string bevelwidth = "2";
};

// Everything the kit shares between widgets.
struct KitState {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Colormap colormap = 0;
    int connection = -1;
    Atom wm_delete_window = 0;
    std::string app_name = "Panelkit";
    char** argv = nullptr;
    int argc = 0;
    const char* display_name = nullptr;
    KitResources resources;

    // Set up by the first widget.
    bool drawing_ready = false;
    unsigned long background = 0, foreground = 0, hilite = 0, shadow = 0;
    XFontStruct* font = nullptr;
    GC hilite_gc = nullptr, shadow_gc = nullptr, foreground_gc = nullptr;
};

KitState& Kit();

// Opens the display named by "-display" and reads the resources; exits with status -1 when the
// display cannot be opened.
void OpenKitDisplay(char** argv, int argc);

// Reads the resource slots for `app_name` from the database of `display`, then from the
// "-name value" pairs of argv[1..]; the command line wins.
KitResources LoadKitResources(Display* display, const char* app_name, char** argv, int argc);

using KitFdCallback = std::function<void(int)>;
// 0 when registered, 1 when the table is full (or the descriptor cannot be waited for).
int AddReadHandler(int descriptor, KitFdCallback callback);
int AddWriteHandler(int descriptor, KitFdCallback callback);

// Waits for one X event (serving the descriptors meanwhile) and hands it to its widget.
void DispatchNextEvent();
// Hands one event to the widget of its window; dropped when the window is not registered.
void DeliverKitEvent(XEvent& event);

// The registry: a full one ends the program with "Too many windows".
void RegisterKitWindow(Window window, WinBase* widget);
void UnregisterKitWidget(WinBase* widget);
WinBase* FindKitWidget(Window window);
int KitWindowsInUse();

// Colour pixel of a name, or -1 when it cannot be parsed or allocated.
long AllocNamedColor(const char* name);
// Nearest-colour allocation: read-only, else the closest cell of the colormap.
bool AllocNearestColor(XColor& colour);
unsigned long ShadowColor(unsigned long pixel);
unsigned long HighlightColor(unsigned long pixel);

int KitScreenWidth();
int KitScreenHeight();

// Makes the shared colours, font and GCs when the first widget is created.
void KitPrepareDrawing(Window drawable);

class WinBase {
  public:
    using CloseCallback = std::function<void(WinBase*)>;

    WinBase(WinBase* parent, int width, int height, int x, int y);
    virtual ~WinBase();
    WinBase(const WinBase&) = delete;
    WinBase& operator=(const WinBase&) = delete;

    virtual void Draw(XEvent* event);
    virtual void OnButtonPress(XEvent* event);
    virtual void OnButtonRelease(XEvent* event);
    virtual void OnKeyPress(XEvent* event);
    virtual void OnResize(int width, int height, XEvent* event);
    virtual void OnMotion(XEvent* event);

    void Map();
    virtual void Redraw(bool clear);
    void Move(int x, int y);
    void Resize(int width, int height);
    void SetSizeHints(int x, int y, int width, int height, int min_width, int min_height,
                      int max_width, int max_height, int width_inc, int height_inc, int base_width,
                      int base_height, int gravity);
    void SetCloseCallback(CloseCallback callback) { close_callback = std::move(callback); }
    void SetBackground(const char* colour);
    void SetForeground(const char* colour);
    void SetFont(const char* name);
    virtual void SetBevelWidth(int width) { bevel_width = width; }
    void SetRaised() { raised = true; }
    void SetSunken() { raised = false; }
    void SetTransientFor(Window window);
    void SetWindowName(const char* text);
    void SetIconName(const char* text);
    void SetClassHint(const char* res_class);

    Window window = 0;
    WinBase* parent = nullptr;
    WinBase* toplevel = nullptr;
    bool name_set = false;
    bool icon_name_set = false;
    int x = 0, y = 0, width = 0, height = 0;
    int bevel_width = 0;
    bool raised = true;
    unsigned long background = 0, hilite = 0, shadow = 0, foreground = 0;
    GC hilite_gc = nullptr, shadow_gc = nullptr, foreground_gc = nullptr;
    XFontStruct* font = nullptr;
    CloseCallback close_callback;

  protected:
    // The bevel lines of a widget of the given size.
    void DrawBevel(int w, int h);
    void FreeOwnGCs();
    GC MakeGC(unsigned long fg);

  private:
    bool own_font_ = false;
};
