// BriskIconBox start-up: arguments, display, configuration before the mask, then the loop.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "iconbox.h"
#include "wmlib/picture.h"
#include "wmlib/support.h"

namespace {

// The library calls back into process_message and DeadPipe, which reach the box through this.
iconbox::IconBox* the_box = nullptr;

void OnSigpipe(int) {
    DeadPipe(0);
}

int ErrorHandler(Display* display, XErrorEvent* event) {
    // A client can destroy its window while requests for it are still on their way, so this error
    // is expected and ignored. Other errors are printed, and the program goes on.
    if (event->error_code == BadWindow) return 0;
    char text[256];
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "Error in %s:  %s \n", MyName, text);
    std::fprintf(stderr, "Major opcode of failed request:  %d \n", event->request_code);
    std::fprintf(stderr, "Resource id of failed request:  0x%lx \n", event->resourceid);
    return 0;
}

} // namespace

[[noreturn]] void DeadPipe(int) {
    // Icon windows borrowed from clients go back to them instead of dying with the box.
    if (the_box && the_box->display) {
        for (auto& item : the_box->items) {
            if (item->icon_window && !(item->wflags & iconbox::OwnIconWindow)) {
                XUnmapWindow(the_box->display, item->icon_window);
                XReparentWindow(the_box->display, item->icon_window, the_box->root, 0, 0);
            }
        }
        // Exiting does not send requests still buffered in Xlib, so without this the icon windows
        // might not be handed back.
        XSync(the_box->display, False);
    }
    std::exit(0);
}

void process_message(unsigned long type, BriskWord* body) {
    // The pointer is null until the display is open, and packets before that are dropped.
    if (the_box) iconbox::HandlePacket(*the_box, type, body);
}

int main(int argc, char** argv) {
    // Comes first because the messages below print MyName.
    SetMyNameFromPath(argv[0]);
    signal(SIGPIPE, OnSigpipe);
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "%s Version %s should only be executed by brisk!\n", MyName,
                     iconbox::kVersion);
        return 1;
    }
    fd[0] = std::atoi(argv[1]);
    fd[1] = std::atoi(argv[2]);

    static iconbox::IconBox box;
    box.display = XOpenDisplay(nullptr);
    if (!box.display) {
        std::fprintf(stderr, "%s: can't open display %s", MyName, XDisplayName(nullptr));
        return 1;
    }
    dpy = box.display;
    x_fd = ConnectionNumber(box.display);
    fd_width = GetFdWidth();
    // Checked before the event loop, which has to wait on both the window manager's pipe and the X
    // connection.
    if (!DescriptorCanBeWaitedOn(fd[1]) || !DescriptorCanBeWaitedOn(x_fd)) return 1;
    box.screen = DefaultScreen(box.display);
    if (box.screen < 0 || box.screen >= ScreenCount(box.display)) {
        std::fprintf(stderr, "%s: Screen %d is not valid ", MyName, box.screen);
        return 1;
    }
    box.root = Root = RootWindow(box.display, box.screen);
    CapturePictureColormap(box.display, box.root);
    box.depth = DefaultDepth(box.display, box.screen);
    XSetErrorHandler(ErrorHandler);
    // Set before the configuration is read, so that DeadPipe can find the box from here on.
    the_box = &box;

    // The configuration completes the mask, so the mask is sent after it. The windows exist before
    // the list is requested, because AddWindow compares with the main window and new items become
    // children of the icon area.
    iconbox::ReadConfiguration(box);
    SetMessageMask(fd, box.s.mask);
    if (box.s.set_wm_icon_size) iconbox::SetWMIconSize(box);
    iconbox::CreateWindows(box);
    SendText(fd, "Send_WindowList", 0);

    XEvent event;
    for (;;)
        if (My_XNextEvent(box.display, &event)) iconbox::HandleEvent(box, event);
}
