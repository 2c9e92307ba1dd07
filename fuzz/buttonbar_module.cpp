// BriskLantern as the window manager drives it: its configuration lines (buttons, folders,
// swallowed programs, icons, textures), its windows built as at start-up, then the packets it
// listens to (desk changes, window names that a swallowing button waits for, mapped windows),
// against a private X server. The program's own start-up pieces are taken from its main file.
#define main lantern_main
#define DeadPipe lantern_dead_pipe
#define process_message lantern_process_message
#include "../wmmodules/buttonbar/src/main.cpp"
#undef main
#undef DeadPipe
#undef process_message

#include "wm_pipe.h"
#include "x_server.h"

[[noreturn]] void DeadPipe(int);
void process_message(unsigned long type, BriskWord* body);

[[noreturn]] void DeadPipe(int) {
    throw fuzz::PipeEnded{};
}
void process_message(unsigned long type, BriskWord* body) {
    lantern_process_message(type, body);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMyNameFromPath("BriskLantern");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::XConnection x;
    if (!x.get()) return 0;
    fuzz::WmPipes pipes(fuzz::text(data, size));
    auto lantern = std::make_unique<Lantern>();
    Lantern& l = *lantern;
    ResetButtons(l);
    l.display = dpy = x.get();
    l.screen = DefaultScreen(dpy);
    l.root = Root = RootWindow(dpy, l.screen);
    l.screen_width = DisplayWidth(dpy, l.screen);
    l.screen_height = DisplayHeight(dpy, l.screen);
    l.depth = DefaultDepth(dpy, l.screen);
    CapturePictureColormap(dpy, Root);
    l.tex_from.red = l.tex_from.green = l.tex_from.blue = 0x4000;
    l.tex_to.red = l.tex_to.green = l.tex_to.blue = 0x8000;
    bool built = false;
    try {
        ReadConfiguration(l);
    } catch (const fuzz::PipeEnded&) {
        return 0; // the module ends here
    }
    // The program stops here without buttons, and with more than it has room for.
    if (l.count > 0 && l.count <= MAX_BUTTONS) {
        ChooseReliefColors(l);
        CreateGCs(l);
        MakeBackground(l);
        for (int i = 0; i < l.count; ++i)
            LoadIcons(l, l.buttons[i]);
        for (int i = l.next_folder_record; i < MAX_BUTTONS; ++i)
            LoadIcons(l, l.buttons[i]);
        CreateWindows(l);
        PlaceButtons(l);
        XMapSubwindows(dpy, l.bar);
        XMapWindow(dpy, l.bar);
        BuildLockModifiers(l);
        built = true;
    }
    g_lantern = built ? &l : nullptr;
    fuzz::read_packets([&](const BriskWord* header, BriskWord* body) {
        body[0] = BriskWord(x.client(body[0]));
        if (built) HandlePacket(l, header[1], body);
        pipes.drain();
    });
    g_lantern = nullptr;
    for (GC gc : {l.shadow_gc, l.bar_gc, l.hilite_gc, l.mask_gc})
        if (gc) XFreeGC(dpy, gc);
    XSync(dpy, False);
    dpy = nullptr;
    return 0;
}
