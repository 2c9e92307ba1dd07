#pragma once
// perfscroll: a strip chart of parameters that a configuration file defines by an equation over
// numbers read from files, commands and the system statistics.
#include <gdk/gdk.h>
#include <glibtop.h>
#include <glibtop/cpu.h>
#include <glibtop/loadavg.h>
#include <glibtop/mem.h>
#include <glibtop/swap.h>
#include <glibtop/uptime.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define PERFSCROLL_APP_VERSION "1.2.0"
#define PERFSCROLL_ABOUT_VERSION "1.6"

// ---- configuration ----

struct Settings {
    double chart_interval = 5.0;
    double chart_filter = 0.0;
    double slider_interval = 0.2;
    double slider_filter = 0.0;
    int menu = 0;
    int slider = 1;
    int status_outline = 0;
    int minor_ticks = 0;
    int major_ticks = 0;
    int slider_width = 10;
    int chart_width = 200;
    int chart_height = 50;
    std::optional<std::string> config_file;
    int graphical = 1;
};

struct chart_param {
    uint8_t active = 1;
    uint8_t is_light = 0;
    char id_char = '*';
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> pattern;
    std::optional<std::string> equation;
    std::optional<std::string> where;
    float expected_max = 1.0f;
    float expected_min = 0.0f;
    float top = 1.0f;
    float bottom = 0.0f;
    std::optional<std::string> color_name;
    GdkColor color{};
    GdkGC* gc = nullptr;
    int light_count = 0;
    std::vector<GdkColor> light_colors;
    std::vector<GdkGC*> light_gcs;
    int fields = 0;
    std::vector<double> prev_values;
    std::vector<double> cur_values;
    std::vector<float> history;
    int log_scale = 0;
    // The chart's record and its slider copy know each other: the copy draws with the chart's
    // pens, and rescaling and the parameters dialog change both.
    chart_param* slider_copy = nullptr;
    const chart_param* source = nullptr;
};

// ---- statistics ----

struct net_totals {
    uint64_t pkts_in, pkts_out, pkts_total;
    uint64_t bytes_in, bytes_out, bytes_total;
    uint64_t errs_in, errs_out, errs_total;
};

struct sample_block {
    glibtop_cpu cpu;
    glibtop_mem mem;
    glibtop_swap swap;
    glibtop_uptime uptime;
    glibtop_loadavg load;
    net_totals net;
};

enum StatGroup {
    GROUP_CPU,
    GROUP_MEM,
    GROUP_SWAP,
    GROUP_UPTIME,
    GROUP_LOAD,
    GROUP_NET,
    GROUP_COUNT
};

struct gtop_var {
    const char* name; // nullptr ends the table
    char type;        // 'L' unsigned 64-bit counter, 'D' double
    StatGroup group;
    size_t offset; // of the field in sample_block
};
extern const gtop_var gtop_vars[];

// Where the statistics come from; the tests put fixtures here.
struct StatsSource {
    void (*cpu)(glibtop_cpu*) = glibtop_get_cpu;
    void (*mem)(glibtop_mem*) = glibtop_get_mem;
    void (*swap)(glibtop_swap*) = glibtop_get_swap;
    void (*uptime)(glibtop_uptime*) = glibtop_get_uptime;
    void (*loadavg)(glibtop_loadavg*) = glibtop_get_loadavg;
    std::string net_dev = "/proc/net/dev";
};

struct chart_data {
    std::vector<std::unique_ptr<chart_param>> params;
    int ring_size = 1;
    int valid = 0;
    int current = 0;
    double filter_factor = 1.0;
    double elapsed = 0.0;
    timeval prev_time{};
    timeval cur_time{};
    std::unique_ptr<sample_block> cur = std::make_unique<sample_block>();
    std::unique_ptr<sample_block> prev = std::make_unique<sample_block>();
    int count() const { return static_cast<int>(params.size()); }
};

enum class DisplayType { gtk, applet, none, text, graph };

// Everything one perfscroll process shares between its parts.
struct Perfscroll {
    Settings settings;
    DisplayType display = DisplayType::gtk;
    int x = 0, y = 0;
    int geometry_flags = 0;
    int root_width = 0, root_height = 0;
    chart_data chart;
    chart_data slider;
    long sample_count = 0;
    int tick = 0;
    int groups[GROUP_COUNT] = {};
    glibtop_swap swap_cache{};
    time_t swap_time = 0;
    StatsSource stats;
};
Perfscroll& perfscroll();

// ---- reading the configuration (config.cpp) ----

bool config_boolean(const char* value);
// A leading decimal number as the C library reads one (only the decimal form, in any locale);
// 0 when there is none, and *end then is s.
double read_decimal(const char* s, const char** end);
int read_integer(const char* s);
std::string string_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The file's problem, when it has one: where and what.
struct ConfigProblem {
    std::optional<std::string> file;
    int line = 0;
    std::string message;
};
// Finds and reads the file into the chart's records; a problem leaves the records as far as read.
std::optional<ConfigProblem> load_config(chart_data& chart);
int read_config(chart_data& chart);
[[noreturn]] void config_error(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Standard output flushed, the text on standard error and, in graphical mode, in an error box
// that the user closes; then exit status 1.
[[noreturn]] void perfscroll_fatal(const std::string& text);

// ---- equations (eval.cpp) ----

struct EvalResult {
    double value = 0;
    std::optional<std::string> error;
};
EvalResult evaluate(const char* equation, double elapsed, const sample_block& cur,
                    const sample_block& prev, int fields, const double* prev_values,
                    const double* cur_values);
float eval_equation(const char* equation, const char* where, double elapsed,
                    const sample_block& cur, const sample_block& prev, int fields,
                    const double* prev_values, const double* cur_values);
[[noreturn]] void eval_error(const char* where, const std::string& message);

// ---- sampling (sample.cpp) ----

void sample_chart(chart_data& chart);
void read_net_totals(const std::string& path, net_totals& totals);
// Cuts a line at blanks, tabs and colons and reads up to `fields` words; returns the words found.
int split_fields(const std::string& line, int fields, std::vector<double>& values);
// The slider's chart data: the chart's records with one-slot rings of their own.
void copy_for_slider(chart_data& chart, chart_data& slider);

// ---- outputs (output.cpp) ----

double nice_ceiling(double x);
int value_to_y(float v, int height, const chart_param& p);
bool rescale_chart(chart_data& chart, int width);
struct Tick {
    int x;
    bool major;
};
std::vector<Tick> tick_marks(int width, int spacing, int period);
// Light colour number (from 1) for a value, 0 for a dark light.
int light_level(float value, int light_count);
std::string text_values_line(const chart_data& chart);
std::string text_names_line(const chart_data& chart);
std::string graph_line(const chart_data& chart);
std::string format_eng(double value);
[[noreturn]] void run_terminal(DisplayType type);
