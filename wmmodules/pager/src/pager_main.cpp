// BriskPager: start-up, configuration, the wait for events and packets, and the packets.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/select.h>
#include <unistd.h>

#include "pager.h"
#include "wmlib/support.h"
#include "wmlib/tokens.h"

namespace {

// Set by the signal handlers and the X error handler, which can reach nothing else.
volatile sig_atomic_t quit_flag = 0;
// Raised by OnXError and both read and cleared in the loop of main, which then asks the server
// whether the pager's own window still exists.
volatile sig_atomic_t x_error_flag = 0;
// The handlers also write a byte here so that a signal arriving just before select() still
// wakes it.
int signal_pipe[2] = {-1, -1};

// The flag is set before the byte is written, so whoever is woken by the byte finds quit_flag
// already raised. errno is put back because write() may change it while the interrupted code has
// yet to test its own result.
void OnQuitSignal(int) {
    quit_flag = 1;
    const int saved = errno;
    const char byte = 'q';
    // The result is dropped on purpose: a full pipe already holds a wake-up, and without a pipe
    // the flag and the interrupted select() do the work.
    [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
    errno = saved;
}

// Xlib's default handler ends the process, while this one records the error and returns, so that a
// window or pixmap destroyed by its owner in the middle of a request does not end the pager. No
// request may be made to the server from inside such a handler, hence the check in main.
int OnXError(Display*, XErrorEvent*) {
    x_error_flag = 1;
    return 0;
}

Pager* the_pager = nullptr; // for DeadPipe, which the library calls without context

void Usage() {
    std::fprintf(stderr, "%s Version %s requires two arguments: %s n m\n", MyName, PAGER_VERSION,
                 MyName);
    std::fprintf(stderr, "   where desktops n through m are displayed\n");
    std::fprintf(stderr, "   if n and m are \"*\" the current desktop is displayed\n");
}

// Must run before the wait loop starts. It makes the pipe first and installs the handlers
// afterwards, so that no handler sees a half-made pair of descriptors.
void InstallSignals() {
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining loop in
    // PagerNextEvent stops when the pipe is empty. Close-on-exec keeps the pair out of programs
    // started from here.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) signal_pipe[0] = signal_pipe[1] = -1;
    // Without a descriptor select() can take, the wait falls back to being interrupted alone.
    if (signal_pipe[0] >= FD_SETSIZE || signal_pipe[1] >= FD_SETSIZE) {
        close(signal_pipe[0]);
        close(signal_pipe[1]);
        signal_pipe[0] = signal_pipe[1] = -1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: select() must return on a signal
    for (int sig : {SIGPIPE, SIGTERM, SIGQUIT, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

int IntegerOr(const char* text, int fallback, const char* keyword, int low = INT_MIN,
              int high = INT_MAX) {
    return ConfigInteger(text, low, high, fallback, keyword);
}

// A null text counts as no match, which the Balloons option relies on when it has no argument.
bool StartsNoCase(const char* text, const char* prefix) {
    return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Finds the saved texts of a desk, or appends an empty entry, so a desk has one entry however
// often it is named. Use the reference at once, since a later call may append to the same
// container.
DeskInfo& InfoFor(Pager& p, int desk) {
    for (auto& i : p.info)
        if (i.desk == desk) return i;
    p.info.push_back(DeskInfo{desk, std::nullopt, std::nullopt});
    return p.info.back();
}

// Label and DeskColor share their desk argument and current-desk-only handling.
void SetDeskText(Pager& p, const char* desk_arg, const char* value, bool is_label) {
    // "*" stands for the desk that is current while the configuration is read. Any other argument
    // goes through the integer check, with the first shown desk as fallback.
    const int desk = desk_arg && std::strcmp(desk_arg, "*") == 0
                         ? p.CurrentDesk
                         : IntegerOr(desk_arg, p.desk1, is_label ? "Label" : "DeskColor");
    const std::string text = value ? value : "";
    // With a single map that follows the current desk, texts for desks not on show must be kept
    // too: list_new_desk looks them up when such a desk becomes current. The map itself changes
    // now only if the text is for the present desk.
    if (p.current_only) {
        DeskInfo& info = InfoFor(p, desk);
        (is_label ? info.label : info.colour) = text;
        if (desk == p.CurrentDesk) (is_label ? p.Desks[0].label : p.Desks[0].Dcolor) = text;
    } else if (p.shown(desk)) {
        // Desks is indexed from the first shown desk: with desks 2 to 4, desk 3 is entry 1. The
        // shown() test before it keeps the index in range, and texts for other desks are dropped.
        DeskRecord& d = p.Desks[static_cast<size_t>(desk - p.desk1)];
        (is_label ? d.label : d.Dcolor) = text;
    }
}

// Stores the parts present in an X geometry string and leaves the other settings alone. Given
// "200x100-5+10", XParseGeometry yields width 200, height 100, x -5 and y 10, with XNegative set.
// The values are turned into screen positions later, in initialize_pager, where the final window
// size is known.
void ParseGeometry(Pager& p, const char* value) {
    if (!value) return;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0;
    const int flags = XParseGeometry(value, &x, &y, &w, &h);
    PagerSettings& c = p.cfg;
    if (flags & WidthValue)
        c.geometry_width = ConfigBounded(w, 0, MAX_PAGER_SIZE, "Geometry width");
    if (flags & HeightValue)
        c.geometry_height = ConfigBounded(h, 0, MAX_PAGER_SIZE, "Geometry height");
    x = ConfigBounded(x, X_MIN_POSITION, X_MAX_POSITION, "Geometry x");
    y = ConfigBounded(y, X_MIN_POSITION, X_MAX_POSITION, "Geometry y");
    // One given coordinate is enough to store both; the one left out is 0 from its initial value.
    // user_position later becomes the USPosition hint.
    if (flags & (XValue | YValue)) {
        c.window_x = x;
        c.window_y = y;
        c.user_position = true;
    }
    // The sign needs a flag of its own, because "-0" means flush with the right edge although its
    // value is 0, the same as "+0".
    if (flags & XNegative) c.x_negative = true;
    if (flags & YNegative) {
        c.window_y = y;
        c.y_negative = true;
    }
}

void ParseIconGeometry(Pager& p, const char* value) {
    if (!value) return;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0;
    const int flags = XParseGeometry(value, &x, &y, &w, &h);
    PagerSettings& c = p.cfg;
    if (flags & WidthValue)
        c.icon_width = ConfigBounded(w, 0, MAX_PAGER_SIZE, "IconGeometry width");
    if (flags & HeightValue)
        c.icon_height = ConfigBounded(h, 0, MAX_PAGER_SIZE, "IconGeometry height");
    // The x part decides whether an icon position is passed to the window manager at all. Here a
    // negative value is kept as it is, and initialize_pager counts it from the right edge.
    if (flags & XValue) {
        c.icon_x = ConfigBounded(x, X_MIN_POSITION, X_MAX_POSITION, "IconGeometry x");
        c.icon_position_given = true;
    }
    if (flags & YValue)
        c.icon_y = ConfigBounded(y, X_MIN_POSITION, X_MAX_POSITION, "IconGeometry y");
}

// Sets the defaults that depend on the screen, then reads configuration lines until none is left.
// It needs the display, screen and depth, and Desks already filled with default labels and
// colours, which it overwrites. initialize_pager must come after it because fonts, colours and
// sizes are taken from these settings.
void ParseOptions(Pager& p) {
    p.m.W = DisplayWidth(p.dpy, p.screen);
    p.m.H = DisplayHeight(p.dpy, p.screen);
    // The viewport limit starts at twice the screen width, such as 3840 for a screen 1920 wide,
    // and holds until a new-page packet brings the real one. With bit 30 set, doubling would not
    // fit an int, so the limit becomes 0.
    p.m.VxMax = (p.m.W & 0x40000000) ? 0 : 2 * p.m.W;
    p.m.VyMax = 2 * p.m.H < 0 ? 0 : 2 * p.m.H;
    p.m.Vx = p.m.Vy = 0;
    p.VScale = 32;
    const bool deep = p.depth > 1;
    PagerSettings& c = p.cfg;

    char* line = nullptr;
    for (GetConfigLine(fd, &line); line; GetConfigLine(fd, &line)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        char* keyword_raw = nullptr;
        const char* rest = MatchModuleOption(text.c_str(), &keyword_raw, MyName);
        // No keyword means the line is not an option for this module. Nothing has been allocated
        // for the line at this point, so skipping it leaves nothing to free.
        if (!keyword_raw) continue;
        const std::string keyword = keyword_raw;
        std::free(keyword_raw);
        char* v1 = nullptr;
        char* v2 = nullptr;
        // Two arguments are taken in advance for whatever option follows, and either may stay
        // null. Both are freed at the end of the loop body, so a branch must copy what it keeps
        // and must not leave the loop early.
        rest = TakeNextToken(rest, &v1);
        rest = TakeNextToken(rest, &v2);
        auto is = [&](const char* name) { return StringsEqualNoCase(keyword.c_str(), name); };
        // A missing argument becomes an empty string, so the branches below can compare and store
        // it without testing for null.
        const std::string first = v1 ? v1 : "";

        if (is("Geometry"))
            ParseGeometry(p, v1);
        else if (is("IconGeometry"))
            ParseIconGeometry(p, v1);
        else if (is("Label"))
            SetDeskText(p, v1, v2, true);
        else if (is("DeskColor"))
            SetDeskText(p, v1, v2, false);
        else if (is("Font")) {
            c.font = first;
            // Four letters are compared, so a font name that merely begins with "none" also turns
            // the desk labels off.
            c.labels = strncasecmp(first.c_str(), "none", 4) != 0;
        } else if (is("Fore")) {
            if (deep) c.fore = first;
        } else if (is("Back")) {
            if (deep) {
                // The background is also the default colour of the maps, so it is written to all
                // of them. A DeskColor line therefore has to come after Back to keep its effect on
                // a map.
                c.back = first;
                for (auto& d : p.Desks)
                    d.Dcolor = first;
            }
        } else if (is("Hilight")) {
            if (deep) c.hilight = first;
        } else if (is("SmallFont")) {
            if (strncasecmp(first.c_str(), "none", 4) == 0)
                c.small_font.reset();
            else
                c.small_font = first;
        } else if (is("MiniIcons"))
            c.mini_icons = true;
        else if (is("StartIconic"))
            c.start_iconic = true;
        else if (is("Rows"))
            c.rows = IntegerOr(v1, c.rows, "Rows", INT_MIN, MAX_GRID);
        else if (is("Columns"))
            c.columns = IntegerOr(v1, c.columns, "Columns", INT_MIN, MAX_GRID);
        else if (is("DeskTopScale"))
            p.VScale = IntegerOr(v1, p.VScale, "DeskTopScale");
        else if (is("WindowColors")) {
            // Two further arguments are read from where the common code stopped. The four colours
            // are stored together; a missing one is stored as an empty string, which differs from
            // the option not being given.
            if (deep) {
                char* v3 = nullptr;
                char* v4 = nullptr;
                rest = TakeNextToken(rest, &v3);
                rest = TakeNextToken(rest, &v4);
                c.win_fore = first;
                c.win_back = v2 ? v2 : "";
                c.focus_fore = v3 ? v3 : "";
                c.focus_back = v4 ? v4 : "";
                std::free(v3);
                std::free(v4);
            }
        } else if (is("Balloons")) {
            c.balloons = true;
            // The argument names the one place where balloons are wanted: "Pager" switches them
            // off for the icon, "Icon" switches them off for the pager window, and no argument
            // leaves both on.
            c.balloons_in_pager = !StartsNoCase(v1, "Icon");
            c.balloons_in_icon = !StartsNoCase(v1, "Pager");
        } else if (is("BalloonBack")) {
            if (deep) c.balloon_back = first;
        } else if (is("BalloonFore")) {
            if (deep) c.balloon_fore = first;
        } else if (is("BalloonFont"))
            c.balloon_font = first;
        else if (is("BalloonBorderColor"))
            c.balloon_border_color = first;
        else if (is("BalloonBorderWidth"))
            c.balloon_border_width =
                IntegerOr(v1, c.balloon_border_width, "BalloonBorderWidth", 0, X_MAX_POSITION);
        else if (is("BalloonYOffset"))
            c.balloon_y_offset =
                IntegerOr(v1, c.balloon_y_offset, "BalloonYOffset", X_MIN_POSITION, X_MAX_POSITION);
        std::free(v1);
        std::free(v2);
    }
}

// The pager's own copy of the wait: a signal ends it at once, and the miss limit ends the
// module instead of calling DeadPipe.
bool PagerNextEvent(Pager& p, XEvent* event) {
    // Xlib may already have read events into its own queue, and select() sees nothing of those
    // because the socket is empty. They must be handed out before waiting, or they would lie there
    // until the next traffic.
    if (XPending(p.dpy)) {
        XNextEvent(p.dpy, event);
        return true;
    }
    // FD_SET on a descriptor outside the range of an fd_set writes beyond the set, so both are
    // tested before they are used.
    if (!DescriptorCanBeWaitedOn(x_fd) || !DescriptorCanBeWaitedOn(fd[1])) ExitPager(p, 1);
    fd_set in;
    FD_ZERO(&in);
    FD_SET(x_fd, &in);
    FD_SET(fd[1], &in);
    if (signal_pipe[0] >= 0) FD_SET(signal_pipe[0], &in);
    // select() wants the highest descriptor plus one. A missing signal pipe adds -1 + 1 = 0 and so
    // does not influence the maximum.
    const int width = std::max({fd_width, x_fd + 1, fd[1] + 1, signal_pipe[0] + 1});
    // An interrupted wait also lands here. Returning false sends control back to main, whose loop
    // condition then looks at quit_flag.
    if (select(width, &in, nullptr, nullptr, nullptr) <= 0) return false;
    if (signal_pipe[0] >= 0 && FD_ISSET(signal_pipe[0], &in)) {
        char bytes[16];
        // The pipe is emptied completely, since a byte left behind would make the next select()
        // return at once. The bytes carry no meaning beyond the wake-up.
        while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
        }
    }
    if (quit_flag) return false;
    if (FD_ISSET(x_fd, &in)) {
        if (XPending(p.dpy)) {
            XNextEvent(p.dpy, event);
            p.miss_counter = 0;
            return true;
        }
        // The connection was readable but held no complete event. Counted from zero, the 101st
        // such wake-up ends the pager, so a connection that stays readable without delivering
        // events cannot keep the loop spinning. An event read just above sets the count back to
        // zero.
        if (++p.miss_counter > 100) ExitPager(p, 0);
    }
    if (FD_ISSET(fd[1], &in)) {
        BriskWord header[HEADER_SIZE];
        BriskWord* body = nullptr;
        // At most one packet is handled per call. The function still returns false, since event
        // was not filled in, and main goes round again.
        if (ReadBriskPacket(fd[1], header, &body) > 0) {
            // Handlers read fixed word positions; a short packet reads as zeros past its end
            // instead of past its allocation.
            const size_t words = header[2] > HEADER_SIZE ? header[2] - HEADER_SIZE : 0;
            // The zeros added beyond the packet's own words also end its text: list_icon_name
            // reads a C string from the body and stops there at the latest.
            std::vector<BriskWord> padded(std::max<size_t>(words, CONFIGURE_BODY_WORDS) + 4, 0);
            std::memcpy(padded.data(), body, words * sizeof(BriskWord));
            std::free(body);
            process_message(p, header[1], padded.data());
        } else {
            std::free(body);
        }
    }
    return false;
}

int Signed(BriskWord w) {
    return PacketInteger(w, INT_MIN, INT_MAX);
}

// Positions on the virtual desktop: two of them added (a position and a viewport) stay an int.
constexpr int kVirtualMax = 0x3fffffff;
// The limit is chosen so that 0x3fffffff + 0x3fffffff = 2147483646, one below the largest 32-bit
// int.
int Position(BriskWord w) {
    return PacketInteger(w, -kVirtualMax, kVirtualMax);
}
// Sizes, title heights and border widths: what X can carry.
int Extent(BriskWord w) {
    return PacketInteger(w, 0, X_MAX_SIZE);
}

// Looks a record up by its client window, not by its frame. The pointer leads to the element in
// Start itself, and FocusWin keeps such a pointer between packets, so elements must stay in place
// when others are added or erased. The handlers take null as a window they do not know and mostly
// ignore the packet.
PagerRecord* FindRecord(Pager& p, Window w) {
    for (auto& t : p.Start)
        if (t.w == w) return &t;
    return nullptr;
}

// Configured colours win over those in the packet. It runs on each configure packet, so a change
// made by the window manager reaches the record when no colours are configured.
void TakeConfigureColours(Pager& p, PagerRecord& t, const BriskWord* body) {
    if (p.cfg.window_colours()) {
        t.text = p.win_fore_pix;
        t.back = p.win_back_pix;
    } else {
        t.text = body[22];
        t.back = body[23];
    }
}

// Makes the icon's rectangle the one the miniatures are drawn from. A window without an icon goes
// to NO_ICON_POSITION but still takes the icon's size.
void ShowIconOrNone(PagerRecord& t) {
    if (t.flags & FlagNoIcon) {
        t.x = t.y = NO_ICON_POSITION;
    } else {
        t.x = t.icon_x;
        t.y = t.icon_y;
    }
    t.width = t.icon_width;
    t.height = t.icon_height;
}

// Makes the frame's rectangle the one the miniatures are drawn from. The frame fields survive
// iconifying, which lets list_deiconify restore the window without any geometry in its packet.
void ShowFrame(PagerRecord& t) {
    t.x = t.frame_x;
    t.y = t.frame_y;
    t.width = t.frame_width;
    t.height = t.frame_height;
}

// Serves add and configure packets alike: an unknown window gets a record and its views, a known
// one is updated and its views are moved. The shown rectangle, x to height, has to be set before
// any view function is called, since miniature geometry is computed from it.
void list_configure(Pager& p, const BriskWord* body) {
    const Window w = body[0];
    PagerRecord* t = FindRecord(p, w);
    if (!t) {
        PagerRecord r;
        r.t = body[2];
        r.w = w;
        r.frame = body[1];
        r.frame_x = Position(body[3]);
        r.frame_y = Position(body[4]);
        r.frame_width = Extent(body[5]);
        r.frame_height = Extent(body[6]);
        r.desk = Signed(body[7]);
        r.flags = body[8];
        r.title_height = Extent(body[9]);
        r.border_width = Extent(body[10]);
        r.icon_w = body[19];
        r.icon_pixmap_w = body[20];
        TakeConfigureColours(p, r, body);
        ShowFrame(r);
        // The record is stored first and the views are created on the stored element, so that
        // their window ids end up in the list and not in the local copy.
        p.Start.push_back(std::move(r));
        AddNewWindow(p, p.Start.back());
        return;
    }
    t->t = body[2];
    t->frame = body[1];
    t->frame_x = Position(body[3]);
    t->frame_y = Position(body[4]);
    t->frame_width = Extent(body[5]);
    t->frame_height = Extent(body[6]);
    t->title_height = Extent(body[9]);
    t->border_width = Extent(body[10]);
    t->flags = body[8];
    t->icon_w = body[19];
    t->icon_pixmap_w = body[20];
    TakeConfigureColours(p, *t, body);
    if (t->iconified())
        ShowIconOrNone(*t);
    else
        ShowFrame(*t);
    // The new desk is compared with the recorded one and not assigned here. ChangeDeskForWindow
    // stores it after the miniature has been moved to the other map.
    const int desk = Signed(body[7]);
    if (desk != t->desk)
        ChangeDeskForWindow(p, *t, desk);
    else
        MoveResizePagerView(p, *t);
    // Paints the focused window again with the focus colours, as its views may just have been
    // created anew in the unfocused state.
    if (p.FocusWin == t) Hilight(p, t, true);
}

void list_destroy(Pager& p, const BriskWord* body) {
    auto it = std::find_if(p.Start.begin(), p.Start.end(),
                           [&](const PagerRecord& t) { return t.w == body[0]; });
    if (it == p.Start.end()) return;
    // Everything that refers to the record is undone before it is erased: the balloon, the views
    // and the focus pointer. Erasing first would leave FocusWin or the balloon pointing at freed
    // memory.
    if (p.balloon.shown == &*it) UnmapBalloonWindow(p);
    DestroyViews(p, *it);
    if (p.FocusWin == &*it) p.FocusWin = nullptr;
    p.Start.erase(it);
}

void list_focus(Pager& p, const BriskWord* body) {
    // Without configured colours the focus colours arrive with this packet, and they are stored
    // even if the focus stays where it is.
    if (!p.cfg.window_colours()) {
        p.focus_fore_pix = body[3];
        p.focus_back_pix = body[4];
    }
    PagerRecord* t = FindRecord(p, body[0]);
    if (t != p.FocusWin) {
        PagerRecord* old = p.FocusWin;
        // FocusWin changes before either view is painted, because ViewColours picks the text
        // colours by comparing with it. If the packet names an unknown window, FocusWin becomes
        // null and just the old highlight is removed.
        p.FocusWin = t;
        if (old) Hilight(p, old, false);
        if (t) Hilight(p, t, true);
    }
}

// Paints the focused window's views afresh, ending with the focus background. The callers need it
// after MoveStickyWindows, which may recreate views through AddNewWindow and so paint them as
// unfocused.
void RedrawFocus(Pager& p) {
    if (!p.FocusWin) return;
    Hilight(p, p.FocusWin, false);
    Hilight(p, p.FocusWin, true);
}

void list_new_page(Pager& p, const BriskWord* body) {
    p.m.Vx = Position(body[0]);
    p.m.Vy = Position(body[1]);
    p.CurrentDesk = Signed(body[2]);
    // At most as many pages across (down) as a map could have pixels: the size hints, the grid
    // and every map position stay within an int.
    const int vxmax = PacketInteger(body[3], 0, MAX_PAGES * p.m.W);
    const int vymax = PacketInteger(body[4], 0, MAX_PAGES * p.m.H);
    // New limits change how many pages a map is divided into, so hints, maps and miniatures are
    // laid out again. Vx, Vy and CurrentDesk are stored before this because the layout places the
    // page highlight from them.
    if (vxmax != p.m.VxMax || vymax != p.m.VyMax) {
        p.m.VxMax = vxmax;
        p.m.VyMax = vymax;
        ReConfigure(p);
    }
    MovePage(p);
    MoveStickyWindows(p);
    RedrawFocus(p);
}

void list_new_desk(Pager& p, const BriskWord* body) {
    const int old = p.CurrentDesk;
    p.CurrentDesk = Signed(body[0]);
    if (p.current_only && old != p.CurrentDesk) {
        // The single map is handed to the new desk by moving the shown range. This must precede
        // the loop, in which ChangeDeskForWindow looks the desk up in that range.
        p.desk1 = p.desk2 = p.CurrentDesk;
        // The records are passed their own desk number. Going from desk 0 to 2, a window on 0 is
        // no longer shown and loses its map view, while one on 2 had no view and gets one.
        for (auto& t : p.Start)
            if (t.desk == old || t.desk == p.CurrentDesk) ChangeDeskForWindow(p, t, t.desk);
        DeskRecord& d = p.Desks[0];
        const DeskInfo* info = nullptr;
        for (const auto& i : p.info)
            if (i.desk == p.CurrentDesk) info = &i;
        // A text configured for this desk comes first, and "Desk n" or the general background
        // serves when there is none.
        d.label = info && info->label ? *info->label : DeskLabel(p, p.CurrentDesk);
        SetPagerWindowName(p, d.label);
        SetPagerIconName(p, d.label);
        d.Dcolor = info && info->colour ? *info->colour : p.cfg.back;
        XSetWindowBackground(p.dpy, d.w, GetColor(d.Dcolor.c_str()));
        XClearWindow(p.dpy, d.w);
    }
    MovePage(p);
    // The label strip of the old desk is redrawn as well to take off its highlight. In
    // current-only mode the old desk has left the shown range by now, so one map is drawn.
    if (p.shown(old)) DrawGrid(p, old - p.desk1, true);
    if (p.shown(p.CurrentDesk)) DrawGrid(p, p.CurrentDesk - p.desk1, true);
    MoveStickyWindows(p);
    RedrawFocus(p);
}

void list_raise(Pager& p, const BriskWord* body) {
    PagerRecord* t = FindRecord(p, body[0]);
    if (!t) return;
    if (t->PagerView) XRaiseWindow(p.dpy, t->PagerView);
    if (t->IconView) XRaiseWindow(p.dpy, t->IconView);
}

void list_lower(Pager& p, const BriskWord* body) {
    PagerRecord* t = FindRecord(p, body[0]);
    if (!t) return;
    if (t->PagerView) XLowerWindow(p.dpy, t->PagerView);
    if (t->IconView) XLowerWindow(p.dpy, t->IconView);
    // The page highlight lies in the same map as the miniatures, so it is lowered last. Otherwise
    // the miniature just lowered would vanish beneath it.
    if (p.shown(t->desk))
        XLowerWindow(p.dpy, p.Desks[static_cast<size_t>(t->desk - p.desk1)].CPagerWin);
}

// Stores the icon's rectangle apart from the frame's and switches the views to it. An icon
// geometry packet comes here too, so it also marks the window as iconified.
void list_iconify(Pager& p, const BriskWord* body) {
    PagerRecord* t = FindRecord(p, body[0]);
    if (!t) return;
    t->t = body[2];
    t->frame = body[1];
    t->icon_x = Position(body[3]);
    t->icon_y = Position(body[4]);
    t->icon_width = Extent(body[5]);
    t->icon_height = Extent(body[6]);
    t->flags |= FlagIconified;
    ShowIconOrNone(*t);
    // When the window is the pager itself, what is on screen changes from the maps to the icon,
    // and the balloon setting for the icon takes over.
    if (t->w == p.Pager_w) p.balloon.on = p.cfg.balloons && p.cfg.balloons_in_icon;
    MoveResizePagerView(p, *t);
}

void list_deiconify(Pager& p, const BriskWord* body) {
    PagerRecord* t = FindRecord(p, body[0]);
    if (!t) return;
    t->flags &= ~FlagIconified;
    ShowFrame(*t);
    if (t->w == p.Pager_w) p.balloon.on = p.cfg.balloons && p.cfg.balloons_in_pager;
    MoveResizePagerView(p, *t);
    if (p.FocusWin == t) Hilight(p, t, true);
}

void list_icon_name(Pager& p, const BriskWord* body) {
    PagerRecord* t = FindRecord(p, body[0]);
    if (!t) return;
    // The name is packed as bytes into the words from TEXT_WORD on. It is copied into the record,
    // since the packet buffer is gone once process_message returns.
    t->icon_name = reinterpret_cast<const char*>(&body[TEXT_WORD]);
    LabelWindow(p, *t);
    LabelIconWindow(p, *t);
}

void list_mini_icon(Pager& p, const BriskWord* body) {
    PagerRecord* t = FindRecord(p, body[0]);
    if (!t) return;
    t->mini_width = Extent(body[3]);
    t->mini_height = Extent(body[4]);
    t->mini_depth = PacketInteger(body[5], 0, 32);
    t->mini_icon = body[6];
    t->mini_mask = body[7];
    // At most one of label and picture appears in a view. With mini icons enabled and a pixmap
    // present, these calls clear the label away and draw the picture.
    PictureWindow(p, *t);
    PictureIconWindow(p, *t);
}

// Stacks the miniatures like the windows. Under a reparenting manager the root's children are
// frames, so a record matches by its frame as well as by its client window.
void list_end(Pager& p) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(p.dpy, p.Root, &root_return, &parent, &children, &n)) return;
    // XQueryTree lists children from bottom to top, so raising the matches in that order rebuilds
    // the stacking: for A, B, C, the view of C is raised last and ends on top.
    for (unsigned int i = 0; i < n; ++i) {
        const Window c = children[i];
        for (auto& t : p.Start) {
            if (c != t.w && c != t.frame && c != t.icon_w && c != t.icon_pixmap_w) continue;
            if (t.PagerView) XRaiseWindow(p.dpy, t.PagerView);
            if (t.IconView) XRaiseWindow(p.dpy, t.IconView);
        }
    }
    if (children) XFree(children);
}

} // namespace

// The body must have at least CONFIGURE_BODY_WORDS words, as PagerNextEvent ensures by padding,
// because the handlers index it without a length. Unknown types are ignored.
void process_message(Pager& p, unsigned long type, const BriskWord* body) {
    switch (type) {
    case PktAddWindow:
    case PktConfigureWindow:
        list_configure(p, body);
        break;
    case PktDestroyWindow:
        list_destroy(p, body);
        break;
    case PktFocusChange:
        list_focus(p, body);
        break;
    case PktNewPage:
        list_new_page(p, body);
        break;
    case PktNewDesk:
        list_new_desk(p, body);
        break;
    case PktRaiseWindow:
        list_raise(p, body);
        break;
    case PktLowerWindow:
        list_lower(p, body);
        break;
    case PktIconify:
    case PktIconGeometry:
        list_iconify(p, body);
        break;
    case PktDeiconify:
        list_deiconify(p, body);
        break;
    case PktIconName:
        list_icon_name(p, body);
        break;
    case PktMiniIcon:
        list_mini_icon(p, body);
        break;
    case PktEndWindowList:
        list_end(p);
        break;
    default:
        break;
    }
}

// Fonts are freed while the connection is still open, since the request needs it; the windows go
// when the connection closes. With no display open it goes straight to exit.
void ExitPager(Pager& p, int status) {
    FreePagerResources(p);
    if (p.dpy) XCloseDisplay(p.dpy);
    p.dpy = nullptr;
    std::exit(status);
}

[[noreturn]] void DeadPipe(int) {
    if (the_pager) ExitPager(*the_pager, 0);
    std::exit(0);
}

// 32 bytes are ample: the longest text, "Desk -2147483648", takes 16 characters and the
// terminator.
std::string DeskLabel(const Pager&, int desk) {
    char text[32];
    std::snprintf(text, sizeof text, "Desk %d", desk);
    return text;
}

// Sets things up in a fixed order: arguments and desks, display, configuration, windows, and then
// the request for the window list. After that it alternates between waiting and dispatching until
// a signal raises quit_flag.
int main(int argc, char** argv) {
    SetMyNameFromPath(argv[0]);
    if (argc < 6) {
        std::fprintf(stderr, "%s Version %s should only be executed by brisk!\n", MyName,
                     PAGER_VERSION);
        return 1;
    }
    if (argc < 8) {
        Usage();
        return 1;
    }
    InstallSignals();
    fd[0] = std::atoi(argv[1]);
    fd[1] = std::atoi(argv[2]);
    fd_width = GetFdWidth();

    static Pager p; // static: reachable from DeadPipe until the very end
    the_pager = &p;
    p.desk1 = ConfigInteger(argv[6], INT_MIN, INT_MAX, 0, "first desk");
    p.desk2 = ConfigInteger(argv[7], INT_MIN, INT_MAX, 0, "last desk");
    // The order of the two arguments does not matter: "4 2" shows desks 2 to 4, and the later code
    // can count on desk1 being the lower.
    if (p.desk2 < p.desk1) std::swap(p.desk1, p.desk2);
    if (StringsEqualNoCase(argv[6], "*") && StringsEqualNoCase(argv[7], "*")) {
        p.desk1 = p.desk2 = p.CurrentDesk;
        p.current_only = true;
    }
    // Computed in long long because the whole int range would give 4294967296 desks, too many for
    // an int. The limit is applied before the value is narrowed.
    const long long ndesks = static_cast<long long>(p.desk2) - p.desk1 + 1;
    // Three windows per desk: far beyond this the server refuses long before the pager is useful.
    if (ndesks > MAX_DESKS) {
        std::fprintf(stderr, "%s: cannot show %lld desks (at most %d)\n", MyName, ndesks,
                     MAX_DESKS);
        return 1;
    }
    p.ndesks = static_cast<int>(ndesks);
    p.Desks.resize(static_cast<size_t>(p.ndesks));
    for (int i = 0; i < p.ndesks; ++i) {
        p.Desks[static_cast<size_t>(i)].label = DeskLabel(p, p.desk1 + i);
        p.Desks[static_cast<size_t>(i)].Dcolor = p.cfg.back;
    }

    p.dpy = XOpenDisplay(nullptr);
    if (!p.dpy) {
        const char* name = XDisplayName(nullptr);
        std::fprintf(stderr, "%s: can't open display %s", MyName, name ? name : "");
        return 1;
    }
    dpy = p.dpy;
    x_fd = ConnectionNumber(p.dpy);
    if (!DescriptorCanBeWaitedOn(fd[1]) || !DescriptorCanBeWaitedOn(x_fd)) return 1;
    // Keeps programs started from the pager from inheriting the X connection.
    fcntl(x_fd, F_SETFD, FD_CLOEXEC);
    p.screen = DefaultScreen(p.dpy);
    p.Root = RootWindow(p.dpy, p.screen);
    if (p.Root == 0) {
        std::fprintf(stderr, "%s: Screen %d is not valid ", MyName, p.screen);
        return 1;
    }
    Root = p.Root;
    p.depth = DefaultDepth(p.dpy, p.screen);

    SetMessageMask(fd, PAGER_MASK);
    ParseOptions(p);
    XSetErrorHandler(OnXError);
    initialize_pager(p);
    // Sent after the windows exist, because the answers come as packets whose handlers create
    // miniatures inside the maps and the icon window.
    SendText(fd, "Send_WindowList", 0);

    XEvent event;
    while (!quit_flag) {
        if (!PagerNextEvent(p, &event)) continue;
        DispatchEvent(p, event);
        // An error may concern a foreign pixmap or the pager's own window. Asking for the geometry
        // of Pager_w tells them apart: failure means the window is gone and the pager ends,
        // success refreshes the recorded size.
        if (x_error_flag) {
            Window root = 0;
            int x = 0, y = 0;
            unsigned int w = 0, h = 0, border = 0, depth = 0;
            x_error_flag = 0;
            if (!XGetGeometry(p.dpy, p.Pager_w, &root, &x, &y, &w, &h, &border, &depth))
                ExitPager(p, 0);
            p.window_w = static_cast<int>(w);
            p.window_h = static_cast<int>(h);
        }
    }
    ExitPager(p, 0);
}
