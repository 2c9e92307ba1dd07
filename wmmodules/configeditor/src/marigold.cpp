// Marigold: a dialog for the window manager's global settings. It fills itself from what the
// window manager reports about its own window, sends the settings for a trial (Test), sends and
// saves them (Commit), or leaves (Abort).
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "settings.h"
#include "widgets.h"
#include "wmlib/module.h"
#include "wmlib/support.h"

namespace {

// Runs a dialog whose widgets write straight into one EditorSettings object. BuildDialog ties each
// option group and colour selector to its field, and the kit's loop then delivers button presses
// and window manager packets. Packets pass through ReadPacket, which checks their length, to
// UsePacket, which fills in values that are still unset. Test turns the settings into commands on
// the pipe; Commit does the same, then writes the configuration file and exits.
constexpr const char* kVersion = "2.2.4";

// One group of toggle buttons that behaves as a radio group over one settings field.
struct OptionGroup {
    int* field = nullptr;
    std::vector<std::pair<WinButton*, int>> buttons; // button, the value it selects
};

struct Editor {
    EditorSettings settings;
    std::unique_ptr<WinBase> top;
    // Owns the widgets; the raw pointers below only borrow them. Declared after top, so the
    // children are destroyed before their parent.
    std::vector<std::unique_ptr<WinBase>> children;
    WinButton* click = nullptr;
    WinButton* follows_mouse = nullptr;
    WinButton* trails_mouse = nullptr;
    WinInput* desk_size = nullptr;
    WinColorSelector* default_back = nullptr;
    WinColorSelector* default_fore = nullptr;
    WinColorSelector* hilight_back = nullptr;
    WinColorSelector* hilight_fore = nullptr;
    OptionGroup focus, colormap, edge;
    std::string desk_text; // kept alive for the input's SetText
};

// Global because a read handler is given nothing but the descriptor.
Editor* editor = nullptr;

void OnSigpipe(int) {
    DeadPipe(0);
}

// Makes a widget inside top, which must exist already. The returned pointer stays valid as
// children grows, since only the owning pointers move. A negative bevel leaves the widget's own
// width.
template <class T, class... Args> T* Child(Editor& e, int bevel, Args&&... args) {
    auto widget = std::make_unique<T>(e.top.get(), std::forward<Args>(args)...);
    T* raw = widget.get();
    if (bevel >= 0) raw->SetBevelWidth(bevel);
    e.children.push_back(std::move(widget));
    return raw;
}

// A new_raised of 0 means the button went down: its value is stored and the others are raised.
// Pressing Click stores 1 in focus_mode; letting it up again stores -1, no choice. A button that
// comes up while another value is stored changes nothing.
void OnOption(OptionGroup& group, int new_raised, WinButton* pressed) {
    int value = -1;
    for (auto& [button, v] : group.buttons)
        if (button == pressed) value = v;
    if (new_raised == 0) {
        *group.field = value;
        for (auto& [button, v] : group.buttons)
            if (button != pressed) {
                button->SetRaised();
                button->Redraw(true);
            }
    } else if (*group.field == value) {
        *group.field = -1;
    }
}

WinButton* OptionButton(Editor& e, OptionGroup& group, int value, int w, int x, int y,
                        const char* label) {
    WinButton* b = Child<WinButton>(e, 3, w, 20, x, y, label);
    group.buttons.emplace_back(b, value);
    b->SetCallback([&group](int raised, WinButton* button) { OnOption(group, raised, button); });
    return b;
}

// A pixel that this screen's colormap cannot hold, from a broken or foreign window manager:
// asking the server about it would end the editor with an X error.
bool PixelOfScreen(BriskWord pixel) {
    const int depth = DefaultDepth(Kit().display, Kit().screen);
    // At depth 24, 0xffffff passes and 0x1000000 does not. From depth 32 on every value passes,
    // without a shift.
    return depth >= 32 || (pixel >> depth) == 0;
}

EditorColour ColourOfPixel(BriskWord pixel) {
    XColor c{};
    c.pixel = pixel;
    XQueryColor(Kit().display, DefaultColormap(Kit().display, Kit().screen), &c);
    // X colour components run from 0 to 65535 and are passed on in that range, not scaled to 0 to
    // 1.
    return {float(c.red), float(c.green), float(c.blue)};
}

// Brings the buttons in line with focus_mode by setting their flags directly, not through
// OnOption. Modes other than 1 and 2, including -1, show Follows Mouse as pressed.
void ShowFocusMode(Editor& e) {
    WinButton* pressed = e.settings.focus_mode == 1   ? e.click
                         : e.settings.focus_mode == 2 ? e.trails_mouse
                                                      : e.follows_mouse;
    for (WinButton* b : {e.click, e.follows_mouse, e.trails_mouse}) {
        b->raised = b != pressed;
        b->Redraw(true);
    }
}

// Each branch first checks that its value is still unset, so once it is set, later packets leave
// it alone. For the two colour pairs only the foreground is looked at.
void UsePacket(Editor& e, unsigned long type, const BriskWord* body) {
    if (type == PktConfigureWindow && body[0] == e.top->window && !e.settings.default_fore.set() &&
        PixelOfScreen(body[22]) && PixelOfScreen(body[23])) {
        const EditorColour fore = ColourOfPixel(body[22]);
        const EditorColour back = ColourOfPixel(body[23]);
        e.default_fore->SetColor(fore.red, fore.green, fore.blue);
        e.default_back->SetColor(back.red, back.green, back.blue);
        if (body[8] & FlagClickToFocus) e.settings.focus_mode = 1;
        // Tested second, so sloppy focus wins if both flags are present. With neither, focus_mode
        // keeps its value.
        if (body[8] & FlagSloppyFocus) e.settings.focus_mode = 2;
        ShowFocusMode(e);
    } else if (type == PktFocusChange && !e.settings.hilight_fore.set() &&
               PixelOfScreen(body[3]) && PixelOfScreen(body[4])) {
        const EditorColour fore = ColourOfPixel(body[3]);
        const EditorColour back = ColourOfPixel(body[4]);
        e.hilight_fore->SetColor(fore.red, fore.green, fore.blue);
        e.hilight_back->SetColor(back.red, back.green, back.blue);
    } else if (type == PktNewPage && !e.settings.got_desk_size) {
        e.settings.got_desk_size = true;
        const int sw = KitScreenWidth(), sh = KitScreenHeight();
        char text[32];
        // Whole screens plus one: on a 1280 by 1024 screen, 2560 and 1024 give "3x2", and zeros
        // give "1x1".
        std::snprintf(text, sizeof text, "%lldx%lld",
                      static_cast<long long>(PacketInteger(body[3], INT_MIN, INT_MAX)) / sw + 1,
                      static_cast<long long>(PacketInteger(body[4], INT_MIN, INT_MAX)) / sh + 1);
        e.desk_text = text;
        e.desk_size->SetText(e.desk_text.c_str());
        e.desk_size->Redraw(true);
    }
}

void ReadPacket(int descriptor) {
    BriskWord header[HEADER_SIZE];
    BriskWord* body = nullptr;
    if (ReadBriskPacket(descriptor, header, &body) > 0 && body) {
        // Short bodies are padded with zeros only a little way; look at full ones only.
        const BriskWord words = header[2] >= HEADER_SIZE ? header[2] - HEADER_SIZE : 0;
        // The highest index UsePacket reads is 4 for focus and page packets, hence 5 words. Other
        // packet types are dropped.
        const bool long_enough = header[1] == PktConfigureWindow ? words >= CONFIGURE_BODY_WORDS
                                 : header[1] == PktFocusChange   ? words >= 5
                                 : header[1] == PktNewPage       ? words >= 5
                                                                 : false;
        if (long_enough) UsePacket(*editor, header[1], body);
    }
    // The body belongs to this function, also when the packet was ignored; freeing null does
    // nothing.
    std::free(body);
}

std::optional<std::string> DeskSize(Editor& e) {
    auto size = NormaliseDeskSize(e.desk_size->GetText());
    return size;
}

// A size that cannot be normalised is blanked in the dialog, and the commands are still built and
// sent, with no size given.
void RunTest(Editor& e) {
    const auto size = DeskSize(e);
    if (!size) {
        e.desk_size->SetText("");
        e.desk_size->Redraw(true);
    }
    for (const auto& line : TestCommands(e.settings, size))
        SendText(fd, line.c_str(), 0);
}

[[noreturn]] void Commit(Editor& e) {
    // Read before RunTest, which may blank the input, so the file is written from the text the
    // user entered.
    const auto size = DeskSize(e);
    RunTest(e);
    const std::string path = ConfigFilePath();
    // The commands have already been sent by now, so a failed write ends the editor with status 1
    // but does not take them back.
    if (!WriteConfigFile(path, ConfigFileLines(e.settings, size))) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", MyName,
                     path.empty() ? ".briskrc-config (no home directory)" : path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    std::exit(0);
}

// The top window comes first because Child needs it as parent. Callbacks keep references to e and
// its settings, so the Editor must outlive the dialog and stay at its address.
void BuildDialog(Editor& e) {
    e.top = std::make_unique<WinBase>(nullptr, 300, 400, 0, 0);
    WinBase& top = *e.top;
    top.SetBevelWidth(3);
    top.SetWindowName("Marigold Brisk Configuration Editor");
    top.SetIconName("Marigold");

    Child<WinText>(e, 0, 280, 20, 10, 6, "Keyboard Focus");
    e.focus.field = &e.settings.focus_mode;
    // The values 1, 0 and 2 must agree with the ones ShowFocusMode and UsePacket use.
    e.click = OptionButton(e, e.focus, 1, 90, 15, 32, "Click");
    e.follows_mouse = OptionButton(e, e.focus, 0, 90, 105, 32, "Follows Mouse");
    e.trails_mouse = OptionButton(e, e.focus, 2, 90, 195, 32, "Trails Mouse");
    Child<WinBase>(e, 2, 290, 4, 5, 58);

    Child<WinText>(e, 0, 280, 20, 10, 62, "Colormap Focus");
    e.colormap.field = &e.settings.colormap_focus;
    OptionButton(e, e.colormap, 1, 100, 50, 88, "Follows Focus");
    OptionButton(e, e.colormap, 0, 100, 150, 88, "Follows Mouse");
    Child<WinBase>(e, 2, 290, 4, 5, 114);

    Child<WinText>(e, 0, 280, 20, 10, 120, "Desktop");
    Child<WinText>(e, 0, 30, 20, 20, 144, "Size");
    e.desk_size = Child<WinInput>(e, 2, 40, 20, 50, 144, nullptr);
    e.edge.field = &e.settings.edge_scroll;
    OptionButton(e, e.edge, 1, 80, 110, 144, "Edge Scroll");
    OptionButton(e, e.edge, 0, 100, 190, 144, "No Edge Scroll");
    Child<WinBase>(e, 2, 290, 4, 5, 170);

    auto selector = [&](int x, int y, EditorColour& colour) {
        WinColorSelector* s = Child<WinColorSelector>(e, 0, 140, 70, x, y);
        // The reference is to the field in the settings, not to the lambda's own parameter
        // variable, so it outlives this function.
        s->SetCallback([&colour](float r, float g, float b) { colour = {r, g, b}; });
        return s;
    };
    Child<WinText>(e, 0, 140, 20, 5, 176, "Default Back Color");
    Child<WinText>(e, 0, 140, 20, 155, 176, "Default Fore Color");
    e.default_back = selector(5, 196, e.settings.default_back);
    e.default_fore = selector(155, 196, e.settings.default_fore);
    Child<WinBase>(e, 2, 290, 4, 5, 272);
    Child<WinText>(e, 0, 140, 20, 5, 278, "Hilight Back Color");
    Child<WinText>(e, 0, 140, 20, 155, 278, "Hilight Fore Color");
    e.hilight_back = selector(5, 298, e.settings.hilight_back);
    e.hilight_fore = selector(155, 298, e.settings.hilight_fore);

    WinButton* test = Child<WinButton>(e, 3, 60, 20, 30, 370, "Test");
    // Test can be used repeatedly, so it is momentary; Commit and Abort end the process from their
    // callbacks.
    test->SetMomentary(true);
    test->SetCallback([&e](int, WinButton*) { RunTest(e); });
    WinButton* commit = Child<WinButton>(e, 3, 60, 20, 120, 370, "Commit");
    commit->SetCallback([&e](int, WinButton*) { Commit(e); });
    WinButton* abort = Child<WinButton>(e, 3, 60, 20, 210, 370, "Abort");
    abort->SetCallback([](int, WinButton*) { std::exit(0); });

    top.SetSizeHints((KitScreenWidth() - 200) / 2, (KitScreenHeight() - 200) / 2, 300, 400, 1, 1,
                     500, 500, 1, 1, 1, 1, CenterGravity);
}

} // namespace

// Reached through OnSigpipe when the pipe to the window manager has no reader left. That counts as
// a normal end, hence status 0.
[[noreturn]] void DeadPipe(int) {
    std::exit(0);
}

// The editor waits in the widget kit's loop, never in the library's.
void process_message(unsigned long, BriskWord*) {}

int main(int argc, char** argv) {
    SetMyNameFromPath(argv[0]);
    // At least five arguments must follow the program name. The first two are the pipe
    // descriptors: fd[0] for writing, fd[1] for reading.
    if (argc <= 5) {
        std::fprintf(stderr, "%s Version %s should only be executed by brisk!\n", MyName, kVersion);
        return 1;
    }
    // Installed before the first SendText, so a pipe that is already broken ends in DeadPipe.
    signal(SIGPIPE, OnSigpipe);
    fd[0] = std::atoi(argv[1]);
    fd[1] = std::atoi(argv[2]);

    OpenKitDisplay(argv, argc);
    // The module library has its own globals for the display; they are set from the kit so that
    // both use one X connection.
    dpy = Kit().display;
    Root = Kit().root;
    x_fd = Kit().connection;
    fd_width = GetFdWidth();
    if (!DescriptorCanBeWaitedOn(fd[1]) || !DescriptorCanBeWaitedOn(x_fd)) return 1;
    AddReadHandler(fd[1], ReadPacket);

    // Replies may arrive at once but wait in the pipe until the loop runs ReadPacket. That handler
    // dereferences editor, so the dialog has to be built before the loop starts.
    SendText(fd, "Send_WindowList", 0);

    // Never destroyed: the process ends through exit() from inside the loop, and an ended X
    // connection must not be talked to again on the way out.
    editor = new Editor;
    BuildDialog(*editor);
    editor->top->Map();
    for (;;)
        DispatchNextEvent();
}
