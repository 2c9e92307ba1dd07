// Start-up, the wait loop, signals, the command sender and shutdown.
#include <X11/Xatom.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "taskbar.h"
#include "wmlib/picture.h"
#include "wmlib/support.h"

namespace {

TaskBar* the_bar = nullptr; // for DeadPipe, which the library calls without context

// Signal handlers only note what happened; the wait loop acts on it, since X requests from a
// handler could land in the middle of another request.
volatile sig_atomic_t alarm_fired = 0;
volatile sig_atomic_t pipe_broken = 0;

void OnAlarm(int) {
    alarm_fired = 1;
}
void OnPipe(int) {
    pipe_broken = 1;
}

sigset_t waiting_mask; // signals let through while the loop waits

void InstallSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnPipe;
    sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = OnAlarm;
    sigaction(SIGALRM, &sa, nullptr);
    // Held back everywhere but in the wait, so a signal always ends a wait it arrives before.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    sigaddset(&block, SIGALRM);
    sigprocmask(SIG_BLOCK, &block, &waiting_mask);
    sigdelset(&waiting_mask, SIGPIPE);
    sigdelset(&waiting_mask, SIGALRM);
}

void HandleSignals(TaskBar& tb) {
    if (pipe_broken) DeadPipe(EPIPE);
    if (alarm_fired) {
        alarm_fired = 0;
        const int action = tb.AlarmSet;
        tb.AlarmSet = kAlarmNone;
        if (action == kAlarmShowTip) ShowTipWindow(tb, true);
        if (action == kAlarmHideBar) HideTaskBar(tb);
    }
}

int ErrorHandler(Display* d, XErrorEvent* event) {
    char msg[257];
    XGetErrorText(d, event->error_code, msg, 256);
    msg[256] = '\0';
    ConsoleMessage("%s failed request: %s\n", MyName, msg);
    ConsoleMessage("Major opcode: 0x%x, resource id: 0x%x\n", event->request_code,
                   static_cast<unsigned>(event->resourceid));
    return 0;
}

void StartMeUp(TaskBar& tb) {
    tb.display = XOpenDisplay("");
    if (!tb.display) {
        fprintf(stderr, "%s: can't open display %s", tb.name.c_str(), XDisplayName(""));
        exit(1);
    }
    Display* d = tb.display;
    dpy = d;
    x_fd = ConnectionNumber(d);
    tb.screen = DefaultScreen(d);
    tb.root = Root = RootWindow(d, tb.screen);
    tb.depth = DefaultDepth(d, tb.screen);
    tb.ScreenWidth = DisplayWidth(d, tb.screen);
    tb.ScreenHeight = DisplayHeight(d, tb.screen);
    tb.midScreen = tb.ScreenHeight / 2;

    TaskBarConfig& c = tb.config;
    if (!c.selfont) c.selfont = c.font;
    auto load = [&](const std::string& name) {
        XFontStruct* f = XLoadQueryFont(d, name.c_str());
        if (!f) f = XLoadQueryFont(d, "fixed");
        if (!f) {
            ConsoleMessage("Couldn't load fixed font. Exiting!\n");
            exit(1);
        }
        return f;
    };
    tb.ButtonFont = load(c.font);
    tb.SelButtonFont = load(*c.selfont);

    tb.rows.RowHeight = tb.SelButtonFont->ascent + tb.SelButtonFont->descent + 8;
    tb.rows.rows = 1;
    tb.win_border = 4;
    tb.win_height = tb.rows.RowHeight;
    tb.win_width = tb.ScreenWidth - 8;
    tb.win_x = 0;

    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0;
    const int gflags = c.geometry ? XParseGeometry(c.geometry->c_str(), &gx, &gy, &gw, &gh) : 0;
    if (gflags & YNegative)
        tb.win_y =
            c.AutoHide ? tb.ScreenHeight - 1 : tb.ScreenHeight - 2 * tb.win_border - tb.win_height;
    else
        tb.win_y = c.AutoHide ? 1 - tb.win_height : 0;

    if (tb.depth > 1) {
        tb.back = GetColor(c.back.c_str());
        tb.fore = GetColor(c.fore.c_str());
    } else {
        tb.back = GetColor("white");
        tb.fore = GetColor("black");
    }

    tb.win =
        XCreateSimpleWindow(d, tb.root, tb.win_x, tb.win_y, static_cast<unsigned>(tb.win_width),
                            static_cast<unsigned>(tb.win_height), 0, tb.fore, tb.back);
    tb.wm_del_win = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, tb.win, &tb.wm_del_win, 1);

    XSizeHints hints{};
    hints.flags = USPosition | USSize | PPosition | PSize | PMinSize | PMaxSize | PResizeInc |
                  PBaseSize | PWinGravity;
    hints.x = tb.win_x;
    hints.y = tb.win_y;
    hints.width = tb.win_width;
    hints.height = tb.rows.RowHeight;
    hints.min_width = tb.win_width;
    hints.min_height = tb.win_height;
    hints.max_width = tb.win_width;
    hints.max_height = 8 * tb.rows.RowHeight + 15;
    hints.width_inc = tb.win_width;
    hints.height_inc = tb.rows.RowHeight + 2;
    hints.base_width = tb.win_width;
    hints.base_height = tb.rows.RowHeight;
    hints.win_gravity = NorthWestGravity;
    XSetWMNormalHints(d, tb.win, &hints);

    for (unsigned b = 1; b <= 3; ++b)
        XGrabButton(d, b, AnyModifier, tb.win, True,
                    ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask |
                        ButtonMotionMask,
                    GrabModeAsync, GrabModeAsync, None, None);

    XGCValues gcv{};
    const unsigned long mask = GCForeground | GCBackground | GCGraphicsExposures;
    gcv.graphics_exposures = False;
    gcv.foreground = tb.fore;
    gcv.background = tb.back;
    gcv.font = tb.ButtonFont->fid;
    tb.graph = XCreateGC(d, tb.win, mask | GCFont, &gcv);

    const unsigned long hilite = GetHilite(tb, tb.back);
    gcv.foreground = tb.depth < 2 ? GetShadow(tb, tb.fore) : GetShadow(tb, tb.back);
    gcv.background = tb.back;
    tb.shadow = XCreateGC(d, tb.win, mask, &gcv);
    gcv.foreground = hilite;
    tb.hilite = XCreateGC(d, tb.win, mask, &gcv);
    gcv.foreground = GetColor("black");
    tb.blackgc = XCreateGC(d, tb.win, mask, &gcv);

    static char checker[] = {'\xAA', '\x55', '\xAA', '\x55', '\xAA', '\x55', '\xAA', '\x55'};
    gcv.tile = XCreatePixmapFromBitmapData(d, tb.win, checker, 8, 8, hilite, tb.back,
                                           static_cast<unsigned>(tb.depth));
    gcv.fill_style = FillTiled;
    tb.checkered = XCreateGC(d, tb.win, mask | GCTile | GCFillStyle, &gcv);

    XSelectInput(d, tb.win,
                 KeyPressMask | EnterWindowMask | LeaveWindowMask | PointerMotionMask |
                     ExposureMask | StructureNotifyMask);

    std::string plain = tb.name.substr(1);
    char* list[] = {plain.data()};
    XTextProperty name;
    if (!XStringListToTextProperty(list, 1, &name)) {
        fprintf(stderr, "%s: cannot allocate window name.\n", tb.name.c_str());
    } else {
        XSetWMName(d, tb.win, &name);
        XSetWMIconName(d, tb.win, &name);
        XFree(name.value);
    }
    InitGoodies(tb);
}

[[noreturn]] void EventLoop(TaskBar& tb) {
    if (!DescriptorCanBeWaitedOn(fd[1]) || !DescriptorCanBeWaitedOn(x_fd)) ShutMeDown(tb, 1);
    for (;;) {
        fd_set in;
        bool queued = false;
        int n = 0;
        auto ready = [&](const timespec* timeout) {
            HandleSignals(tb);
            FD_ZERO(&in);
            FD_SET(fd[1], &in);
            FD_SET(x_fd, &in);
            // Events Xlib already holds would never make the connection readable again.
            if (XPending(tb.display) > 0) {
                queued = true;
                return true;
            }
            n = pselect(fd_width, &in, nullptr, nullptr, timeout, &waiting_mask);
            // A pipe descriptor that is not open would fail every wait: it is a dead pipe.
            if (n < 0 && errno == EBADF) DeadPipe(errno);
            return n > 0;
        };
        const timespec zero{0, 0};
        if (!ready(&zero)) {
            const timespec interval{tb.UpdateInterval, 0};
            while (!ready(&interval))
                DrawGoodies(tb);
        }
        if (queued || FD_ISSET(x_fd, &in)) LoopOnEvents(tb);
        if (!queued && FD_ISSET(fd[1], &in)) {
            BriskWord header[HEADER_SIZE];
            BriskWord* body = nullptr;
            if (ReadBriskPacket(fd[1], header, &body) > 0) {
                ProcessMessage(tb, header[1], body, header[2] - HEADER_SIZE);
                free(body);
            }
            DrawGoodies(tb);
        }
    }
}

} // namespace

void ShutMeDown(TaskBar& tb, int exitstat) {
    if (tb.display) {
        tb.windows.FreeAll();
        tb.buttons.buttons.clear();
        if (tb.tip.win) DestroyTipWindow(tb);
        if (tb.graph) XFreeGC(tb.display, tb.graph);
        if (tb.win) XDestroyWindow(tb.display, tb.win);
        XCloseDisplay(tb.display);
        tb.display = nullptr;
    }
    exit(exitstat);
}

// A dead pipe is the window manager gone without asking us to quit: an abnormal end.
void DeadPipe(int) {
    ConsoleMessage("received SIGPIPE signal: exiting...\n");
    if (the_bar) ShutMeDown(*the_bar, 1);
    exit(1);
}

int main(int argc, char** argv) {
    static TaskBar tb;
    the_bar = &tb;
    const char* base = strrchr(argv[0], '/');
    tb.name = std::string("*") + (base ? base + 1 : argv[0]);
    MyName = static_cast<char*>(safemalloc(static_cast<int>(tb.name.size() + 1)));
    memcpy(MyName, tb.name.c_str(), tb.name.size() + 1);

    OpenConsole(tb.name.c_str());
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "%s Version %s should only be executed by brisk!\n", MyName, kVersion);
        ConsoleMessage("%s Version %s should only be executed by brisk!\n", MyName, kVersion);
        exit(1);
    }
    fd[0] = atoi(argv[1]);
    fd[1] = atoi(argv[2]);
    fd_width = GetFdWidth();
    if (!DescriptorCanBeWaitedOn(fd[1])) exit(1);
    InstallSignals();

    SetMessageMask(fd, kTaskBarMask);
    tb.swallowed.Init();
    char* line = nullptr;
    for (GetConfigLine(fd, &line); line; GetConfigLine(fd, &line)) {
        const size_t before = tb.config.swallow.size();
        ParseConfigLine(tb.config, tb.name, line);
        for (size_t i = before; i < tb.config.swallow.size(); ++i) {
            const SwallowRequest& r = tb.config.swallow[i];
            ConsoleMessage("Trying to: %s", r.command.c_str());
            SendCommandList(r.command.c_str(), 0);
            if (!r.name.empty()) {
                ConsoleMessage("Looking for window: [%s]\n", r.name.c_str());
                tb.swallowed.AppendByName(r.name, kSwallowAwaited);
            }
        }
    }
    tb.UpdateInterval = EffectiveUpdateInterval(tb.config);

    StartMeUp(tb);
    XSetErrorHandler(ErrorHandler);
    CapturePictureColormap(tb.display, tb.root);

    StartButtonInit(tb, tb.rows.RowHeight);
    InitArray(tb.buttons, tb.StartButtonWidth + 4, 0,
              tb.win_width - tb.goodies_width - tb.StartButtonWidth - 18, tb.rows.RowHeight,
              tb.config.ButtonWidth);
    tb.windows.Init();

    SendCommandList("Send_WindowList", 0);
    EventLoop(tb);
}
