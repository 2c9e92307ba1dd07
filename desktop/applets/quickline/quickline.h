#pragma once
// quickline: a command line in the panel with history, completion, macros and a clock.
#include <regex.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define QUICKLINE_VERSION "1.2.1"

constexpr int HISTORY_SIZE = 50;
constexpr int HISTORY_LINE = 50; // history position of the line being typed
constexpr int MACRO_COUNT = 99;
constexpr int COMMAND_MAX = 500;       // characters in the command entry
constexpr size_t EXPANSION_MAX = 1000; // longest expanded command that is run

// A compiled extended regular expression, released with its owner.
struct CompiledRegex {
    regex_t re;
    CompiledRegex() = default;
    CompiledRegex(const CompiledRegex&) = delete;
    CompiledRegex& operator=(const CompiledRegex&) = delete;
    ~CompiledRegex() { regfree(&re); }
};

struct Macro {
    std::string pattern;
    std::string command;
    std::unique_ptr<CompiledRegex> compiled; // exactly when the pattern compiles
};

// Settings; the field order is that of the keys.
struct Prop {
    bool show_time = true;
    bool show_date = false;
    bool show_handle = false;
    bool show_frame = false;
    bool autocomplete_history = true;
    int normal_size_x = 148;
    int normal_size_y = 48;
    int reduced_size_x = 50;
    int reduced_size_y = 48;
    int cmd_line_y = 24;
    bool flat_layout = false;
    int cmd_line_color_fg_r = 64613, cmd_line_color_fg_g = 64613, cmd_line_color_fg_b = 64613;
    int cmd_line_color_bg_r = 0, cmd_line_color_bg_g = 0, cmd_line_color_bg_b = 0;
    std::array<Macro, MACRO_COUNT> macros;
};

// Pending changes of the settings dialog: -1 and nullopt mean "unchanged". Numbers are ints so
// that a colour part of 65535 stays a value.
struct PropTmp {
    int show_time = -1, show_date = -1, show_handle = -1, show_frame = -1,
        autocomplete_history = -1;
    int normal_size_x = -1, normal_size_y = -1, reduced_size_x = -1, reduced_size_y = -1,
        cmd_line_y = -1;
    int cmd_line_color_fg_r = -1, cmd_line_color_fg_g = -1, cmd_line_color_fg_b = -1;
    int cmd_line_color_bg_r = -1, cmd_line_color_bg_g = -1, cmd_line_color_bg_b = -1;
    std::array<std::optional<std::string>, MACRO_COUNT> pattern;
    std::array<std::optional<std::string>, MACRO_COUNT> command;
};

// Everything the program keeps; one per process.
struct Quickline {
    Prop prop;
    PropTmp prop_tmp;
    std::array<std::optional<std::string>, HISTORY_SIZE> history;
    int history_position = HISTORY_LINE;
    std::string saved_line;
    std::optional<std::vector<std::string>> program_list; // built at the first completion
    std::string last_file;
};
Quickline& quickline();

// Shows a status text for two seconds (the applet's label or message window).
void show_message(const char* text);

// Macros
const char* default_macro_pattern(int index); // index 0..98; "" for none
const char* default_macro_command(int index);
// Sets pattern and compiles it; a pattern that does not compile is kept as text but not used
// (and said on standard error).
void set_macro_pattern(Macro& macro, const std::string& pattern);
void expand_command(std::string& text);
size_t prefix_length(const std::string& text);
size_t prefix_length_Including_whithespaces(const std::string& text);
const char* get_prefix(const std::string& text);
void exec_command(const std::string& text);
// Signal handling for the children; the read end of the pipe on which the handlers report
// ('c' a child was reaped, 'a' a child could not start /bin/sh).
void init_exec_signal_handler();
int exec_signal_fd();

// History
bool exists_history_entry(int i);
const std::string& get_history_entry(int i);
void set_history_entry(int i, const std::string& text);
void append_history_entry(const std::string& text);

// Completion
void cmd_completion(std::string& text);
void reset_program_list();

// Keys of the command entry, on the text and the cursor (a byte offset). Handled keys have done
// their work; the caller then steps the cursor one character right, as the entry's own handling
// of the Right key the handled key turns into would.
struct LineEdit {
    std::string text;
    size_t cursor = 0;
};
bool quickline_key(unsigned keyval, unsigned modifiers, LineEdit& line);
