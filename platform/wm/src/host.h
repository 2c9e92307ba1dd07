#pragma once
// The stand-in window manager's state: the modules it runs, the windows it follows, the desks
// and pages, and the record of every frame the modules sent.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wmlib/module.h"
#include "wmlib/wire.h"

namespace wmhost {

using Clock = std::chrono::steady_clock;

struct Module {
    int index = 0;
    pid_t pid = -1;
    std::string path;
    std::vector<std::string> args;   // module arguments after the five fixed ones
    int to_fd = -1;                  // packets to the module
    int from_fd = -1;                // frames from the module
    unsigned long mask = ~0ul;       // every type until SET_MASK arrives
    std::vector<std::uint8_t> out;   // queued packet bytes not yet written
    std::size_t out_offset = 0;
    wmwire::FrameDecoder decoder;
    std::optional<int> wait_status;  // once the process has ended
    std::uint64_t frames = 0;
    std::uint64_t packets = 0;
    // A flood of one packet repeated, refilled as the pipe drains (the benchmark).
    std::vector<BriskWord> flood_packet;
    std::uint64_t flood_left = 0;
    bool running() const { return !wait_status.has_value(); }
};

struct FrameRecord {
    std::uint64_t seq = 0;
    int module = 0;
    BriskWord window = 0;
    std::string text;
    bool performed = false;   // the host acted on it; otherwise only recorded
    bool consumed = false;    // matched by an expectation already
};

// Per-window settings from Style lines.
struct Style {
    std::string pattern;
    BriskWord set_flags = 0;
    BriskWord clear_flags = 0;
    std::optional<std::string> icon;
    std::optional<std::string> mini_icon;
};

struct ClientWindow {
    Window w = 0;
    BriskWord id = 0;              // the host's record id
    int x = 0, y = 0, width = 1, height = 1, border = 0;
    int desk = 0;
    BriskWord flags = FlagNoIcon;  // the host draws no icons of its own
    bool mapped = false;           // mapped on the screen right now
    bool announced_mapped = false; // PktWindowMapped sent
    int ignore_unmaps = 0;         // unmaps the host caused itself
    std::string name, icon_name, res_class, res_name, icon_file;
    Window icon_window = 0, icon_pixmap = 0;
    Pixmap mini_icon = 0, mini_mask = 0;
    unsigned mini_width = 0, mini_height = 0, mini_depth = 0;
    XSizeHints size_hints{};
    bool iconified() const { return (flags & FlagIconified) != 0; }
    bool sticky() const { return (flags & FlagSticky) != 0; }
};

struct Settings {
    std::string config_file;
    std::string icon_path, pixmap_path;
    int click_time = 150;
    int color_limit = 0;
    std::string module_path;   // where "Module NAME" looks first
    std::string control_path;
    bool use_x = true;
    bool manage = true;
    bool stdin_control = false;
    bool record = true;
    int desk_columns = 3, desk_rows = 3;
    std::string fore = "black", back = "#c0c0c0", hilight_fore = "white", hilight_back = "#000080";
};

// A control connection: a socket of a test, or standard input and output.
struct Control {
    int in_fd = -1;
    int out_fd = -1;
    std::string input;
    std::string output;
    bool closing = false;
    // The request waiting for a frame or for time to pass.
    enum class Wait { Idle, Frame, NoFrame, Exit } wait = Wait::Idle;
    Clock::time_point deadline;
    std::string pattern;
    int module = -1;
    std::optional<BriskWord> window;
    std::size_t scanned = 0;   // frames before this index were checked for the wait already
};

class Host {
  public:
    explicit Host(Settings settings);
    ~Host();
    // Opens the display, takes over the root, starts listening; false after a message.
    bool start();
    int start_module(const std::string& path, const std::vector<std::string>& args);
    int run();   // the loop; returns the exit status
    // Path of a module named on a command: as given when it has a slash, else searched.
    std::string find_module(const std::string& name) const;

    // Packets to every module whose mask has the type (or all with `force`); the count reached.
    int broadcast(unsigned long type, std::span<const BriskWord> words,
                  const std::string* text = nullptr, int only = -1, bool force = false);
    void send_packet(Module& m, const std::vector<BriskWord>& packet);

  private:
    friend class XHooks;
    // modules and frames (host.cpp)
    void handle_frame(Module& m, const wmwire::Frame& frame);
    bool perform(Module& m, BriskWord window, const std::string& text);
    void send_config_info(Module& m);
    void send_window_list(Module& m);
    void module_readable(Module& m);
    void module_writable(Module& m);
    void close_module(Module& m);
    void reap_children();
    void exec_command(const std::string& command);
    void read_config_styles();
    void apply_style_line(const std::string& line);

    // window bookkeeping and commands (windows.cpp)
    ClientWindow* find_window(Window w);
    std::vector<BriskWord> configure_body(const ClientWindow& c) const;
    void send_configure(const ClientWindow& c, unsigned long type = PktConfigureWindow, int only = -1);
    void send_names(const ClientWindow& c, int only = -1);
    void send_focus(int only = -1);
    void send_new_page(int only = -1);
    void send_new_desk(int only = -1);
    void apply_styles(ClientWindow& c);
    void load_mini_icon(ClientWindow& c, const std::string& file);
    void update_visibility(ClientWindow& c);
    void iconify(ClientWindow& c, bool on);
    void focus(ClientWindow* c);
    void goto_desk(int desk);
    void set_viewport(int vx, int vy);
    void move_to_desk(ClientWindow& c, int desk);
    void remove_window(Window w);

    // X (xwm.cpp)
    bool open_x();
    void x_readable();
    void x_event(XEvent& ev);
    void manage(Window w, bool existing);
    void read_properties(ClientWindow& c);
    void set_wm_state(Window w, long state);

    // control (control.cpp)
    bool open_control();
    void accept_control();
    void control_readable(Control& c);
    void control_writable(Control& c);
    void process_control(Control& c);
    void control_request(Control& c, const std::string& line);
    bool check_wait(Control& c, bool timed_out);
    void reply(Control& c, const std::string& text);

  public:
    Settings settings_;
    std::vector<std::unique_ptr<Module>> modules_;
    std::vector<std::unique_ptr<ClientWindow>> windows_;   // in order of arrival
    std::vector<Style> styles_;
    std::optional<std::string> default_icon_;
    std::deque<FrameRecord> frames_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t frames_total_ = 0;
    std::vector<std::unique_ptr<Control>> controls_;
    int listen_fd_ = -1;
    int signal_pipe_[2] = {-1, -1};
    bool quit_ = false;
    int exit_status_ = 0;
    Clock::time_point started_ = Clock::now();

    // X state
    Display* display_ = nullptr;
    int screen_ = 0;
    Window root_ = 0;
    int screen_width_ = 1024, screen_height_ = 768;
    Atom wm_state_ = 0, wm_protocols_ = 0, wm_delete_ = 0, wm_change_state_ = 0;
    unsigned long fore_pixel_ = 0, back_pixel_ = 0, hilight_fore_pixel_ = 0,
                  hilight_back_pixel_ = 0;
    BriskWord next_record_id_ = 1;

    // desks and pages
    int desk_ = 0;
    int vx_ = 0, vy_ = 0, vx_max_ = 0, vy_max_ = 0;
    Window focus_ = 0;
};

inline std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// C-style escapes for texts in control replies, and back.
std::string escape_text(const std::string& text);
std::string unescape_text(const std::string& text);

} // namespace wmhost
