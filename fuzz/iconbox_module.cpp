// BriskIconBox as the window manager drives it: its configuration lines, then the packets of
// the windows it shows (added, configured, named, iconified, given icons, destroyed), against a
// private X server.
#include "iconbox.h"
#include "wm_pipe.h"
#include "wmlib/picture.h"
#include "wmlib/support.h"
#include "x_server.h"

[[noreturn]] void DeadPipe(int) {
    throw fuzz::PipeEnded{};
}

void process_message(unsigned long, BriskWord*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMyNameFromPath("BriskIconBox");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::XConnection x;
    if (!x.get()) return 0;
    fuzz::WmPipes pipes(fuzz::text(data, size));
    iconbox::IconBox box;
    box.display = dpy = x.get();
    box.screen = DefaultScreen(box.display);
    box.root = Root = RootWindow(box.display, box.screen);
    box.depth = DefaultDepth(box.display, box.screen);
    CapturePictureColormap(box.display, box.root);
    try {
        iconbox::ReadConfiguration(box);
        if (box.s.set_wm_icon_size) iconbox::SetWMIconSize(box);
        iconbox::CreateWindows(box);
    } catch (const fuzz::PipeEnded&) {
        return 0; // the module ends here
    }
    fuzz::read_packets([&](const BriskWord* header, BriskWord* body) {
        body[0] = BriskWord(x.client(body[0]));
        iconbox::HandlePacket(box, header[1], body);
        pipes.drain();
    });
    // What the module keeps until it exits, given back here because the process goes on.
    for (auto& item : box.items)
        iconbox::ReleaseItemX(box, *item, true);
    for (GC gc : {box.frame_hilite, box.frame_shadow, box.icon_hilite_gc, box.icon_shadow_gc,
                  box.label_gc})
        if (gc) XFreeGC(box.display, gc);
    if (box.font) XFreeFont(box.display, box.font);
    XSync(box.display, False);
    dpy = nullptr;
    return 0;
}
