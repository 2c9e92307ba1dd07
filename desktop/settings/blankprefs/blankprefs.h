#pragma once
// blankprefs: screen-saver preferences as a control-panel page. The whole program's state is
// one record (blankprefs()); the page's widgets are made once and refreshed in place.
#include <gtk/gtk.h>

#include <csignal>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capplet/capplet.h"

#define BLANKPREFS_VERSION "1.2.0"

// The mode value and the identity of the random choice.
extern const char* const random_screensaver;

enum class ArgType { Unset = 0, Entry = 1, LRange = 2, NRange = 3, Check = 4, Color = 5 };

struct saver_arg {
    std::string Name;
    ArgType type = ArgType::Unset;
    GtkWidget* widget = nullptr;
    std::optional<std::string> ValType, Flag, Flag2, Label, RightLabel, LeftLabel, Comment;
    std::string text; // this argument's part of the argument string
    // Which language place each localizable key was taken from (smaller is better).
    int name_place = 100, label_place = 100, comment_place = 100, left_place = 100,
        right_place = 100;
    bool has_name = false;
};

struct saver_entry {
    std::string file;
    std::optional<std::string> TryExec, Name, WindowIdCommand, RootCommand, args, Icon,
        ExtendedComment, Author, Demo;
    GtkWidget* dialog = nullptr;
    std::list<saver_arg> arguments; // widgets keep pointers to their argument
};

struct Blankprefs {
    int ss_priority = 10;
    int16_t waitmins = 20;
    int16_t dpmsmins = 20;
    bool dpms = false;
    bool password = false;
    std::optional<std::string> screensaver;
    saver_entry* sd = nullptr;
    saver_entry random_entry;                          // Name = random_screensaver
    std::vector<std::unique_ptr<saver_entry>> entries; // one per listed description file

    GtkWidget* capplet = nullptr;
    GtkWidget* setup_button = nullptr;
    GtkWidget* setup_label = nullptr;
    GtkWidget* monitor = nullptr;
    bool ignore_changes = false;

    // Page widgets, made by their get_and_set_ functions on the first call.
    GtkWidget* min_entry = nullptr;
    GtkWidget* pword = nullptr;
    GtkAdjustment* nice_adj = nullptr;
    GtkWidget* nice_scale = nullptr;
    GtkWidget* dpmsmin = nullptr;
    GtkWidget* dpmsmin_row = nullptr;
    GtkWidget* dpmscheck = nullptr;
    GtkWidget* list = nullptr;
    GtkWidget* list_window = nullptr;
    int remembered_row = 0;

    // Previews. The child ids are cleared by the SIGCHLD handler when it reaps them.
    volatile sig_atomic_t small_child = 0;
    volatile sig_atomic_t full_child = 0;
    GdkWindow* full_window = nullptr;
    GtkWidget* full_dialog = nullptr; // whose events the full-screen window delivers to
    int placard_x = 0, placard_y = 0;
    guint placard_timeout = 0;
    bool first_expose = true;
    saver_entry* startup_entry = nullptr;
};
Blankprefs& blankprefs();
// A fresh record (for tests: the widgets must have been destroyed).
void blankprefs_reset();

// Settings and daemon control.
void screensaver_load();
int clamp_key(int value, int low, int high);
// The daemon's command line for the entry; nullopt when none is to run (no entry, wait 0).
std::optional<std::string> daemon_command(const Blankprefs& b, const saver_entry* s);
// Text the daemon's double-quoted resource can carry unchanged through the word splitter.
std::string quote_for_double_quotes(const std::string& text);
// The xset arguments for the current power-management values.
std::vector<std::string> dpms_arguments(const Blankprefs& b);
// Runs a program and waits for it; its exit code, or -1 when it could not run.
int run_and_wait(const std::vector<std::string>& argv);
// Starts a program that is not our child afterwards, with /dev/null for its standard input,
// output and error; false when it could not be started.
bool run_detached(const std::vector<std::string>& argv);
// A stored command line in shell words ("nocturne -timeout 5 &") as an argument vector,
// without a shell: quotes and backslashes are honoured, nothing is expanded, a final "&" is
// dropped (the daemon always runs in the background). Empty when the words do not parse.
std::vector<std::string> command_words(const std::string& command);
void stop_daemon();
void start_daemon(const std::string& command);
void set_power_management(const Blankprefs& b);
// Session start: restart the daemon with the stored command and set power management.
void session_start_settings();
void sig_child(int);
// While one lives, the SIGCHLD handler cannot reap (and forget) a child we are about to signal
// or wait for.
class ChildSignalsBlocked {
  public:
    ChildSignalsBlocked();
    ~ChildSignalsBlocked();
    ChildSignalsBlocked(const ChildSignalsBlocked&) = delete;
    ChildSignalsBlocked& operator=(const ChildSignalsBlocked&) = delete;

  private:
    sigset_t old_;
};
void install_sig_child();

// Description files and the settings dialog.
std::string saver_data_dir();
std::vector<std::string> description_files(const std::string& dir);
std::unique_ptr<saver_entry> read_description(const std::string& path);
void init_screensaver_data(saver_entry* e);
// One key of an argument section at position i of that section.
void apply_arg_key(saver_arg& a, const std::string& key, const std::string& value, int i,
                   const std::vector<std::string>& languages);
bool check_arg(const saver_arg& a);
struct RangeSpec {
    bool integer = false;
    double value = 0, lower = 0, upper = 0, step = 0, page = 0, page_size = 0;
};
RangeSpec parse_range(const std::string& valtype);
std::string color_default(const std::string& valtype);
// The configuration section of a display or key name: characters that would change where a
// key goes become '_'.
std::string saver_key_name(const std::string& name);
// The section of a display's own settings, apart from the general ones; the key of one of its
// arguments, apart from its argument string.
std::string saver_section_name(const std::string& display);
std::string saver_arg_key(const std::string& arg);
std::string arg_text(const saver_arg& a);
std::string build_argument_string(const saver_entry& e);

GtkWidget* get_and_set_mode();
void list_click_callback(GtkWidget* list, gint row, gint column, GdkEventButton* event,
                         gpointer data);
void select_entry(saver_entry* e, bool force);
void setup_callback(GtkWidget* button, gpointer data);
GtkWidget* make_dialog(saver_entry* e);
GtkWidget* get_screensaver_widget(saver_entry* e);
void store_screensaver_data(saver_entry* e);
void report_change();

// Previews.
GtkWidget* make_monitor();
void launch_miniview(saver_entry* e);
void end_small_preview(bool wait);
void fill_monitor_black();
gboolean monitor_expose_callback(GtkWidget* w, GdkEventExpose* ev, gpointer data);
void full_screen_preview(saver_entry* e);
// The words a preview runs: text split at every single blank.
std::vector<std::string> split_blanks(const std::string& text);

// The page and the host's actions.
GtkWidget* get_and_set_min_entry();
GtkWidget* get_and_set_dpmsmin();
GtkWidget* get_and_set_pword();
GtkWidget* get_and_set_nice();
GtkWidget* get_and_set_dpmscheck();
GtkWidget* build_page(GtkWidget* capplet);
void connect_page_signals(GtkWidget* capplet);
void try_callback(GtkWidget*, gpointer);
void ok_callback(GtkWidget*, gpointer);
void revert_callback(GtkWidget*, gpointer);
void help_callback(GtkWidget*, gpointer);
void page_hide_callback(GtkWidget*, gpointer);
void page_show_callback(GtkWidget*, gpointer);
void destroy_callback(GtkWidget*, gpointer);
