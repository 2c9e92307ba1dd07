// What the host does with a module's command frame.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "host.h"
#include "wmlib/tokens.h"

namespace wmhost {

namespace {

// One coordinate of Move or Scroll: "120p" is pixels, a bare number a percentage of `extent`.
bool parse_unit(const std::string& token, int extent, int* pixels) {
    // The output is meaningful only when the function returns true. With an extent of 1000, "120p"
    // gives 120, "50" gives 500 and "-25" gives -250.
    char* end = nullptr;
    const long v = std::strtol(token.c_str(), &end, 10);
    // No digits were read, as with an empty token or a lone "p".
    if (end == token.c_str()) return false;
    if (*end == 'p' || *end == 'P') {
        *pixels = static_cast<int>(v);
        // The suffix must end the token, so "120px" is refused.
        return end[1] == '\0';
    }
    if (*end != '\0') return false;
    *pixels = static_cast<int>(v * extent / 100);
    return true;
}

std::vector<std::string> words_of(const std::string& s) {
    std::vector<std::string> out;
    // TakeNextToken hands back a token that must be freed and the position after it; a null token
    // marks the end. The string copies the token, so it can be freed at once.
    const char* p = s.c_str();
    for (;;) {
        char* token = nullptr;
        p = TakeNextToken(p, &token);
        if (!token) break;
        out.emplace_back(token);
        std::free(token);
    }
    return out;
}

// The two coordinates of Move or Scroll, the first of the width and the second of the height.
bool parse_point(const std::string& args, int width, int height, int* x, int* y) {
    // Exactly two words are needed, and each may use its own unit: "50 25p" on a 1024-pixel-wide
    // screen is x = 512, y = 25.
    const auto w = words_of(args);
    return w.size() == 2 && parse_unit(w[0], width, x) && parse_unit(w[1], height, y);
}

// "Desk 0 N" goes to N, "Desk D" (or "Desk D x") moves D desks on.
bool parse_desk(const std::string& args, int current, int* desk) {
    int a = 0, b = 0;
    // The number of values read picks the form. From desk 2, "0 5" gives 5, "1" gives 3, and "1 5"
    // also gives 3 because a non-zero first number wins. Empty text gives neither count and is
    // refused.
    const int n = std::sscanf(args.c_str(), "%d %d", &a, &b);
    if (n == 2) {
        *desk = a != 0 ? current + a : b;
        return true;
    }
    if (n == 1) {
        *desk = current + a;
        return true;
    }
    return false;
}

} // namespace

// Returns true when the command was acted on, false when it is unknown, malformed or has no window
// to work on. Verbs are matched without regard to case. Those that need no window come first, so
// they work whatever window the frame names.
bool Host::perform(Module& m, BriskWord window, const std::string& raw) {
    const std::string text = trim(raw);
    const size_t space = text.find_first_of(" \t\n");
    const std::string verb = text.substr(0, space);
    const std::string args = space == std::string::npos ? std::string() : trim(text.substr(space));
    auto is = [&](const char* name) { return strcasecmp(verb.c_str(), name) == 0; };

    if (is("SET_MASK")) {
        char* end = nullptr;
        const unsigned long mask = std::strtoul(args.c_str(), &end, 10);
        // Without a number the old mask stays, so a malformed command does not cut the module off
        // from its packets.
        if (end == args.c_str()) return false;
        m.mask = mask;
        return true;
    }
    if (is("Send_ConfigInfo")) {
        // A sender with a negative index is sent nothing, yet the command still counts as
        // performed.
        if (m.index >= 0) send_config_info(m);
        return true;
    }
    if (is("Send_WindowList")) {
        if (m.index >= 0) send_window_list(m);
        return true;
    }
    if (is("Exec")) {
        if (args.empty()) return false;
        exec_command(args);
        return true;
    }
    if (is("Module")) {
        std::vector<std::string> words = words_of(args);
        if (words.empty()) return false;
        // The path is looked up before the name is erased; the words left over become the module's
        // arguments.
        const std::string path = find_module(words[0]);
        words.erase(words.begin());
        return start_module(path, words) >= 0;
    }
    if (is("Desk")) {
        int desk = 0;
        if (!parse_desk(args, desk_, &desk)) return false;
        goto_desk(desk);
        return true;
    }
    if (is("GotoPage")) {
        int px = 0, py = 0;
        if (std::sscanf(args.c_str(), "%d %d", &px, &py) != 2) return false;
        // Pages count from 0 in whole screens: on a 1024x768 screen, page "1 2" is the viewport
        // 1024, 1536.
        set_viewport(px * screen_width_, py * screen_height_);
        return true;
    }
    if (is("Scroll")) {
        int dx = 0, dy = 0;
        if (!parse_point(args, screen_width_, screen_height_, &dx, &dy)) return false;
        // Relative to the present viewport, so "100 0" moves one full screen width to the right.
        set_viewport(vx_ + dx, vy_ + dy);
        return true;
    }
    if (is("DeskTopSize")) {
        int c = 0, r = 0;
        // Sizes below 1 are refused, which keeps both limits below from going negative. "3x2" on a
        // 1024x768 screen gives limits of 2048 and 768.
        if (std::sscanf(args.c_str(), "%dx%d", &c, &r) != 2 || c < 1 || r < 1) return false;
        settings_.desk_columns = c;
        settings_.desk_rows = r;
        vx_max_ = (c - 1) * screen_width_;
        vy_max_ = (r - 1) * screen_height_;
        // Applied again after the limits change, since the present position may lie outside a
        // smaller desktop.
        set_viewport(vx_, vy_);
        return true;
    }
    if (is("Style")) {
        apply_style_line(text);
        // A new style line can affect windows already open, so every window is styled again, but
        // only those whose flags changed are updated and reported to modules.
        for (auto& c : windows_) {
            const BriskWord before = c->flags;
            apply_styles(*c);
            if (c->flags != before) {
                update_visibility(*c);
                send_configure(*c);
            }
        }
        return true;
    }

    // The rest act on the frame's window.
    ClientWindow* c = find_window(window);
    // From here on an unknown window makes every verb fail, whether the verb is known or not.
    if (!c) return false;
    if (is("Iconify")) {
        const int n = args.empty() ? 0 : std::atoi(args.c_str());
        // Positive iconifies, negative restores, and zero, no argument or text that is not a
        // number toggles.
        const bool on = n > 0 ? true : n < 0 ? false : !c->iconified();
        iconify(*c, on);
        return true;
    }
    if (is("Raise")) {
        // Without a display only the X call is skipped; modules are still told of the new
        // stacking.
        if (display_) XRaiseWindow(display_, c->w);
        const BriskWord body[3] = {static_cast<BriskWord>(c->w), static_cast<BriskWord>(c->w), c->id};
        broadcast(PktRaiseWindow, body);
        return true;
    }
    if (is("Lower")) {
        if (display_) XLowerWindow(display_, c->w);
        const BriskWord body[3] = {static_cast<BriskWord>(c->w), static_cast<BriskWord>(c->w), c->id};
        broadcast(PktLowerWindow, body);
        return true;
    }
    if (is("Focus")) {
        focus(c);
        return true;
    }
    if (is("Move")) {
        int x = 0, y = 0;
        // A bare Move asks for an interactive move, which nobody is here to do.
        if (!parse_point(args, screen_width_, screen_height_, &x, &y)) return false;
        // Stored before send_configure, which is given the window record and not the new
        // coordinates.
        c->x = x;
        c->y = y;
        if (display_) XMoveWindow(display_, c->w, x, y);
        send_configure(*c);
        return true;
    }
    if (is("MoveToDesk")) {
        int desk = 0;
        // A relative number counts from the desk being viewed, not from the desk the window is on.
        if (!parse_desk(args, desk_, &desk)) return false;
        move_to_desk(*c, desk);
        return true;
    }
    if (is("Close") || is("Delete") || is("Destroy")) {
        if (!display_) return false;
        Atom* protocols = nullptr;
        int count = 0;
        bool deletable = false;
        if (XGetWMProtocols(display_, c->w, &protocols, &count)) {
            for (int i = 0; i < count; ++i) deletable = deletable || protocols[i] == wm_delete_;
            XFree(protocols);
        }
        // Close and Delete ask the client politely if it lists the delete protocol; Destroy skips
        // this step. True then means only that the request was sent, as the client may keep its
        // window open.
        if (!is("Destroy") && deletable) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = c->w;
            ev.xclient.message_type = wm_protocols_;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = static_cast<long>(wm_delete_);
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(display_, c->w, False, NoEventMask, &ev);
            return true;
        }
        // Delete gives up when the client cannot be asked; Close and Destroy go on to cut the
        // client's connection, which takes all its windows with it.
        if (is("Delete")) return false;
        XKillClient(display_, c->w);
        return true;
    }
    return false;
}

} // namespace wmhost
