// BriskPager as the window manager drives it: the first two bytes are the desks it is started
// for (its last two arguments), then come its configuration lines and the packets of desks,
// pages and windows, against a private X server. The packets are padded as the pager pads them
// before its handlers read them. The program's own pieces are taken from its main file.
#define main pager_program_main
#define DeadPipe pager_dead_pipe
#include "../wmmodules/pager/src/pager_main.cpp"
#undef main
#undef DeadPipe

#include "wm_pipe.h"
#include "x_server.h"

[[noreturn]] void DeadPipe(int);
[[noreturn]] void DeadPipe(int) {
    throw fuzz::PipeEnded{};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMyNameFromPath("BriskPager");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz::XConnection x;
    if (!x.get()) return 0;
    fuzz::WmPipes pipes(fuzz::text(data + 2, size - 2));
    auto pager = std::make_unique<Pager>();
    Pager& p = *pager;
    p.desk1 = data[0] % 8;
    p.desk2 = data[1] % 8;
    if (p.desk2 < p.desk1) std::swap(p.desk1, p.desk2);
    p.ndesks = p.desk2 - p.desk1 + 1;
    p.Desks.resize(size_t(p.ndesks));
    for (int i = 0; i < p.ndesks; ++i) {
        p.Desks[size_t(i)].label = DeskLabel(p, p.desk1 + i);
        p.Desks[size_t(i)].Dcolor = p.cfg.back;
    }
    p.dpy = dpy = x.get();
    p.screen = DefaultScreen(p.dpy);
    p.Root = Root = RootWindow(p.dpy, p.screen);
    p.depth = DefaultDepth(p.dpy, p.screen);
    try {
        ParseOptions(p);
    } catch (const fuzz::PipeEnded&) {
        return 0; // the module ends here
    }
    initialize_pager(p);
    fuzz::read_packets([&](const BriskWord* header, BriskWord* body) {
        const size_t words = header[2] > HEADER_SIZE ? header[2] - HEADER_SIZE : 0;
        std::vector<BriskWord> padded(std::max<size_t>(words, CONFIGURE_BODY_WORDS) + 4, 0);
        std::memcpy(padded.data(), body, words * sizeof(BriskWord));
        padded[0] = BriskWord(x.client(padded[0]));
        process_message(p, header[1], padded.data());
        pipes.drain();
    });
    FreePagerResources(p);
    XSync(p.dpy, False);
    dpy = nullptr;
    p.dpy = nullptr;
    return 0;
}
