// Marigold as the window manager and its user drive it: the first line of the input is what the
// user types as the desk size, the rest the packets it reads (the window list, whose colours and
// focus style it takes over, and the page size). Then the user's trial and commit: the commands
// sent to the manager and the file written (in the private home), against a private X server.
// The editor's own pieces are taken from its main file; its exits are left out.
#define main marigold_main
#define DeadPipe marigold_dead_pipe
#include "../wmmodules/configeditor/src/marigold.cpp"
#undef main
#undef DeadPipe

#include "wm_pipe.h"
#include "x_server.h"

[[noreturn]] void DeadPipe(int);
[[noreturn]] void DeadPipe(int) {
    throw fuzz::PipeEnded{};
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMyNameFromPath("Marigold");
    setenv("HOME", fuzz::private_dir().c_str(), 1);
    if (fuzz::x_display_name().empty()) return 0;
    static char name[] = "Marigold";
    static char* argv[] = {name, nullptr};
    OpenKitDisplay(argv, 1);
    dpy = Kit().display;
    Root = Kit().root;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Kit().display) return 0;
    const auto [typed, packets] = fuzz::split(fuzz::text(data, size), '\n');
    fuzz::WmPipes pipes(packets);
    auto e = std::make_unique<Editor>();
    editor = e.get();
    BuildDialog(*e);
    e->top->Map();
    // The editor ends at a broken packet or the end of the pipe; only the whole ones before
    // that are read here.
    for (size_t n = fuzz::whole_packets(packets); n > 0; --n) {
        ReadPacket(fd[1]);
        pipes.drain();
    }
    const std::string text(typed);
    e->desk_size->SetText(text.c_str());
    RunTest(*e);
    pipes.drain();
    const auto desk = DeskSize(*e);
    if (!WriteConfigFile(ConfigFilePath(), ConfigFileLines(e->settings, desk))) std::abort();
    editor = nullptr;
    e.reset();
    XSync(Kit().display, False);
    return 0;
}
