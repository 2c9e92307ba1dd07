// BriskTaskBar as the window manager drives it: its configuration lines (the start menu, the
// swallowed programs, fonts, colours, the clock and mail options), its bar built as at start-up,
// then the packets of the windows it lists, against a private X server. The program's own
// start-up is taken from its main file; the clock and the mailbox are never read.
#define main taskbar_main
#define DeadPipe taskbar_dead_pipe
#include "../wmmodules/taskbar/src/main.cpp"
#undef main
#undef DeadPipe

#include "wm_pipe.h"
#include "x_server.h"

[[noreturn]] void DeadPipe(int);
[[noreturn]] void DeadPipe(int) {
    throw fuzz::PipeEnded{};
}
void process_message(unsigned long, BriskWord*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)fuzz::x_display_name(); // sets DISPLAY for the bar's own connection
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (fuzz::x_display_name().empty()) return 0;
    fuzz::WmPipes pipes(fuzz::text(data, size));
    auto bar = std::make_unique<TaskBar>();
    TaskBar& tb = *bar;
    tb.name = "*BriskTaskBar";
    static std::string name = tb.name;
    MyName = name.data();
    tb.swallowed.Init();
    try {
        char* line = nullptr;
        for (GetConfigLine(fd, &line); line; GetConfigLine(fd, &line)) {
            const size_t before = tb.config.swallow.size();
            ParseConfigLine(tb.config, tb.name, line);
            for (size_t i = before; i < tb.config.swallow.size(); ++i) {
                const SwallowRequest& r = tb.config.swallow[i];
                SendCommandList(r.command.c_str(), 0);
                if (!r.name.empty()) tb.swallowed.AppendByName(r.name, kSwallowAwaited);
            }
            pipes.drain();
        }
    } catch (const fuzz::PipeEnded&) {
        return 0; // the module ends here
    }
    tb.config.NoMailCheck = true;
    tb.UpdateInterval = EffectiveUpdateInterval(tb.config);
    StartMeUp(tb);
    XSetErrorHandler(fuzz::ignore_x_errors);
    CapturePictureColormap(tb.display, tb.root);
    StartButtonInit(tb, tb.rows.RowHeight);
    InitArray(tb.buttons, tb.StartButtonWidth + 4, 0,
              tb.win_width - tb.goodies_width - tb.StartButtonWidth - 18, tb.rows.RowHeight,
              tb.config.ButtonWidth);
    tb.windows.Init();
    fuzz::read_packets([&](const BriskWord* header, BriskWord* body) {
        ProcessMessage(tb, header[1], body, header[2] - HEADER_SIZE);
        pipes.drain();
    });
    tb.windows.FreeAll();
    tb.buttons.buttons.clear();
    if (tb.tip.win) DestroyTipWindow(tb);
    for (GC gc : {tb.graph, tb.shadow, tb.hilite, tb.blackgc, tb.checkered, tb.statusgc})
        if (gc) XFreeGC(tb.display, gc);
    for (XFontStruct* f : {tb.ButtonFont, tb.SelButtonFont, tb.StatusFont})
        if (f && f != tb.ButtonFont) XFreeFont(tb.display, f);
    if (tb.ButtonFont) XFreeFont(tb.display, tb.ButtonFont);
    XCloseDisplay(tb.display);
    dpy = nullptr;
    return 0;
}
