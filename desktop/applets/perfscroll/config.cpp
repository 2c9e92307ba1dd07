// The configuration file: global settings and one record per charted parameter.
#include <gtk/gtk.h>
#include <libintl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "gnome/ui.h"
#include "perfscroll.h"

// Some translated texts serve as printf formats, so a translation must keep the same conversions
// as the original string.
#define _(s) gettext(s)

// The object is made on first use and never deleted, so it stays usable while exit() runs handlers
// and destroys statics.
Perfscroll& perfscroll() {
    static Perfscroll* p = new Perfscroll;
    return *p;
}

// Scans the number by hand and converts just the part it accepted. "1.5e3x" gives 1500 with `end`
// at the x, and "0x10" gives 0 with `end` at the x. Without any digit the result is 0 and `end` is
// the very start of the input, before the skipped blanks, which lets a caller tell this from a
// real 0.
double read_decimal(const char* s, const char** end) {
    const char* p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (isdigit(static_cast<unsigned char>(*p)))
        ++p, digits = true;
    if (*p == '.') {
        ++p;
        while (isdigit(static_cast<unsigned char>(*p)))
            ++p, digits = true;
    }
    if (!digits) {
        if (end) *end = s;
        return 0;
    }
    // The exponent counts only if a digit follows it. "2e+" is read as 2 with `end` left at the e.
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (isdigit(static_cast<unsigned char>(*q))) {
            while (isdigit(static_cast<unsigned char>(*q)))
                ++q;
            p = q;
        }
    }
    // Only the decimal form: the C library would also take hexadecimal, "inf" and "nan".
    std::string number(start, p);
    if (end) *end = p;
    // This conversion takes a point as the decimal sign in every locale, where strtod() would
    // follow the user's. A value that is too large comes back as infinity.
    return g_ascii_strtod(number.c_str(), nullptr);
}

// Text after the digits is ignored and text without digits gives 0. Values too large for an int
// stop at its limits instead of wrapping round.
int read_integer(const char* s) {
    long v = strtol(s, nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

// For 1, y and Y only the first character counts, so "yes" and "10" are both true, while "on" and
// "true" must match as whole words in any case. Everything else is false, including null and the
// empty string.
bool config_boolean(const char* value) {
    if (!value) return false;
    while (*value == ' ' || *value == '\t')
        ++value;
    return *value == '1' || *value == 'y' || *value == 'Y' || strcasecmp(value, "on") == 0 ||
           strcasecmp(value, "true") == 0;
}

// Does not return. The message goes to stderr before any dialog, so it is there even if no window
// can be shown; flushing stdout first keeps earlier output ahead of it.
void perfscroll_fatal(const std::string& text) {
    fflush(stdout);
    std::string line = "perfscroll: " + text;
    fprintf(stderr, "%s\n", line.c_str());
    // A failure can come before a display has been opened, so the setting alone is not enough to
    // show a dialog. Running the dialog holds up the exit until the user closes it.
    if (perfscroll().settings.graphical && gdk_display_get_default()) {
        GtkWidget* box = gnome_error_dialog(line.c_str());
        gtk_window_set_modal(GTK_WINDOW(box), TRUE);
        gtk_dialog_run(GTK_DIALOG(box));
    }
    exit(1);
}

namespace {
// Declared ahead because string_printf() uses it before its definition below.
std::string vformat(const char* format, va_list ap);
}

std::string string_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap);
    va_end(ap);
    return s;
}

namespace {

// Formats twice: once to learn the length, once to write. The first pass uses a copy, since a
// va_list cannot be read again after vsnprintf() has used it. An empty or failed result gives an
// empty string.
std::string vformat(const char* format, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own closing null.
    if (n > 0) vsnprintf(s.data(), s.size() + 1, format, ap);
    return s;
}

// A line in a 999-character read holds at most 500 words: more fields could never be filled.
constexpr int max_fields = 999;

// Applies the file line by line straight to the chart and the settings. Nothing is rolled back:
// when a line fails, the effects of the lines before it remain.
struct Reader {
    chart_data& chart;
    Settings& settings;
    std::string file;
    int line = 0;
    std::optional<ConfigProblem> problem;

    // Always returns false, so that a handler can record the problem and stop in one statement.
    // `line` must already be that of the text being handled.
    bool fail(std::string message) {
        problem = ConfigProblem{file, line, std::move(message)};
        return false;
    }

    bool parse_colour(const std::string& name, GdkColor& colour) {
        // Without graphics a colour name is accepted unchecked and `colour` is left as it was.
        if (!settings.graphical) return true;
        if (gdk_color_parse(name.c_str(), &colour)) return true;
        return fail(string_printf(_("unrecognized color: %s"), name.c_str()));
    }

    // Text without digits reads as 0 and is refused, and so is "1e999", which reads as infinity.
    // The old setting is kept on failure.
    bool set_interval(double& setting, const char* key, const std::string& value) {
        double v = read_decimal(value.c_str(), nullptr);
        // A zero interval would spin the timers and make every filter factor undefined.
        if (!(v > 0) || !std::isfinite(v))
            return fail(string_printf(_("%s must be a positive number"), key));
        setting = v;
        return true;
    }

    // Takes a long so that the range is checked before the value is narrowed to int.
    bool set_fields(chart_param& p, long n) {
        if (n < 0 || n > max_fields)
            return fail(string_printf(_("fields must be from 0 to %d"), max_fields));
        p.fields = static_cast<int>(n);
        return true;
    }

    // Returns whether the key was a global one (then `ok` tells how it went).
    bool global_key(const std::string& key, const std::string& value, bool& ok) {
        ok = true;
        const char* v = value.c_str();
        auto is = [&](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
        if (is("chart-interval"))
            ok = set_interval(settings.chart_interval, "chart-interval", value);
        else if (is("chart-filter"))
            settings.chart_filter = read_decimal(v, nullptr);
        else if (is("slider-interval"))
            ok = set_interval(settings.slider_interval, "slider-interval", value);
        else if (is("slider-filter"))
            settings.slider_filter = read_decimal(v, nullptr);
        else if (is("menu"))
            settings.menu = config_boolean(v);
        else if (is("slider"))
            settings.slider = config_boolean(v);
        else if (is("status-outline"))
            settings.status_outline = config_boolean(v);
        else if (is("minor_ticks"))
            settings.minor_ticks = read_integer(v);
        else if (is("major_ticks"))
            settings.major_ticks = read_integer(v);
        else
            return false;
        return true;
    }

    // `given` tells a missing value from a present one where that matters; elsewhere a missing
    // value acts as an empty string.
    bool record_key(const std::string& key, const std::optional<std::string>& given) {
        auto is = [&](const char* k) { return strcasecmp(key.c_str(), k) == 0; };
        const std::string value = given.value_or("");
        // Opens a new record. Later record keys apply to the last one in the list, so the next
        // identifier is what ends a record.
        if (is("identifier") || is("begin")) {
            auto p = std::make_unique<chart_param>();
            p->name = value;
            chart.params.push_back(std::move(p));
            return true;
        }
        static const char* const record_keys[] = {"end",    "id_char",  "color",    "lights",
                                                  "scale",  "active",   "filename", "pattern",
                                                  "fields", "equation", "maximum",  "minimum"};
        // Unknown keys are refused before the check for an open record, so a misspelt first line
        // is reported as an invalid option and not as a missing identifier.
        bool known = std::any_of(std::begin(record_keys), std::end(record_keys),
                                 [&](const char* k) { return is(k); });
        if (!known) return fail(string_printf(_("invalid option: \"%s\""), key.c_str()));
        if (chart.params.empty()) return fail(_("identifier or begin must be first"));
        chart_param& p = *chart.params.back();
        // Only compares the name, if there is one; it does not close the record.
        if (is("end")) {
            if (given && strcasecmp(value.c_str(), p.name.c_str()) != 0)
                return fail(
                    string_printf("found %s when expecting %s", value.c_str(), p.name.c_str()));
        } else if (is("id_char")) {
            if (!value.empty()) p.id_char = value[0];
        } else if (is("color")) {
            p.color_name = value;
            return parse_colour(value, p.color);
        } else if (is("lights")) {
            // Collected aside so that one bad colour leaves the record's present lights untouched.
            std::vector<GdkColor> colours;
            size_t start = 0;
            for (;;) {
                size_t comma = value.find(',', start);
                // For the last item `comma` is npos, and the huge length that results is cut to
                // the end of the string. "red, green" gives "red" and, once trimmed, "green".
                std::string item = value.substr(start, comma - start);
                size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
                item = a == std::string::npos ? "" : item.substr(a, b - a + 1);
                GdkColor c{};
                if (!parse_colour(item, c)) return false;
                colours.push_back(c);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            p.light_colors = std::move(colours);
            p.light_count = static_cast<int>(p.light_colors.size());
            p.is_light = 1;
        } else if (is("scale")) {
            if (strcasecmp(value.c_str(), "linear") == 0)
                p.log_scale = 0;
            else if (strcasecmp(value.c_str(), "log") == 0)
                p.log_scale = 1;
            else
                return fail(_("scale must be either \"log\" or \"linear\""));
        } else if (is("active")) {
            p.active = config_boolean(given ? value.c_str() : nullptr);
        } else if (is("filename")) {
            p.filename = value;
        } else if (is("pattern")) {
            p.pattern = value;
        } else if (is("fields")) {
            return set_fields(p, read_integer(value.c_str()));
        } else if (is("equation")) {
            if (!given) return fail(_("no equation found"));
            p.equation = value;
            p.where = string_printf("%s, line %d", file.c_str(), line);
            // Without a field count, the highest number after a $ or ~ sets it: "$3 + ~12" gives
            // 12. An earlier "fields 0" counts as not given. A number too large for a long stops
            // at its maximum, which set_fields() then refuses.
            if (p.fields == 0) {
                long most = 0;
                // Writing i + 1 < size() keeps an empty equation from wrapping the unsigned size
                // below zero.
                for (size_t i = 0; i + 1 < value.size(); ++i)
                    if ((value[i] == '$' || value[i] == '~') &&
                        isdigit(static_cast<unsigned char>(value[i + 1])))
                        most = std::max(most, strtol(value.c_str() + i + 1, nullptr, 10));
                return set_fields(p, most);
            }
        } else if (is("maximum")) {
            p.expected_max = p.top = static_cast<float>(read_decimal(value.c_str(), nullptr));
        } else if (is("minimum")) {
            p.expected_min = p.bottom = static_cast<float>(read_decimal(value.c_str(), nullptr));
        }
        return true;
    }

    // Splits a line into a key and an optional value. Blank lines and lines starting with #
    // succeed without doing anything. Trailing space is dropped first, including the newline that
    // fgets() keeps.
    bool handle(const char* text) {
        const char* s = text;
        while (isspace(static_cast<unsigned char>(*s)))
            ++s;
        if (*s == '\0' || *s == '#') return true;
        std::string rest(s);
        while (!rest.empty() && isspace(static_cast<unsigned char>(rest.back())))
            rest.pop_back();
        if (!isalpha(static_cast<unsigned char>(rest[0])))
            return fail(string_printf(_("invalid option: \"%s\""), rest.c_str()));
        size_t k = 0;
        while (k < rest.size() &&
               (isalnum(static_cast<unsigned char>(rest[k])) || rest[k] == '-' || rest[k] == '_'))
            ++k;
        std::string key = rest.substr(0, k);
        std::optional<std::string> value;
        if (k < rest.size()) {
            // The one character that ended the key is skipped whatever it is, then any blanks, so
            // "menu on" and "menu=on" both give "on".
            size_t v = k + 1;
            while (v < rest.size() && (rest[v] == ' ' || rest[v] == '\t'))
                ++v;
            value = rest.substr(v);
            // A separator with nothing after it counts as no value at all.
            if (value->empty()) value.reset();
        }
        bool ok;
        // Global keys are tried first, so they may stand anywhere, even between the lines of a
        // record.
        if (global_key(key, value.value_or(""), ok)) return ok;
        return record_key(key, value);
    }
};

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A directory opens for reading too, but every read of it fails: it would pass for an empty file
// and leave a chart with nothing in it, without a word.
File open_config(const std::string& name) {
    File f(fopen(name.c_str(), "r"));
    struct stat st;
    if (f && fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) f.reset();
    return f;
}

} // namespace

// Returns nothing on success. A file named in the settings is the only one tried; otherwise the
// first of four places that opens is used and the rest are ignored.
std::optional<ConfigProblem> load_config(chart_data& chart) {
    Perfscroll& ps = perfscroll();
    File f;
    std::string name;
    if (ps.settings.config_file) {
        name = *ps.settings.config_file;
        f = open_config(name);
        if (!f)
            return ConfigProblem{std::nullopt, 0,
                                 string_printf(_("can't open config file \"%s\""), name.c_str())};
    } else {
        const char* home = getenv("HOME");
        const std::string names[] = {
            "perfscroll.conf", std::string(home ? home : "") + "/.perfscroll.conf",
            "/etc/perfscroll.conf", std::string("/usr/share/perfscroll") + "/perfscroll.conf"};
        for (const auto& n : names) {
            f = open_config(n);
            if (f) {
                name = n;
                break;
            }
        }
        if (!f)
            return ConfigProblem{
                std::nullopt, 0,
                string_printf(
                    _("can't open config file \"./perfscroll.conf\", \"%s\", \"%s\", or \"%s\""),
                    names[1].c_str(), names[2].c_str(), names[3].c_str())};
    }
    Reader r{chart, ps.settings, name, 0, std::nullopt};
    char buf[1000];
    while (fgets(buf, sizeof buf, f.get())) {
        ++r.line;
        if (!r.handle(buf)) return r.problem;
    }
    f.reset();
    // The buffers are sized only after the whole file is read, since a later line may still change
    // a record's field count. The history gets at least one element, even for a ring size of 0 or
    // less.
    for (auto& p : chart.params) {
        p->history.assign(static_cast<size_t>(std::max(chart.ring_size, 1)), 0.0f);
        p->prev_values.assign(static_cast<size_t>(p->fields), 0.0);
        p->cur_values.assign(static_cast<size_t>(p->fields), 0.0);
    }
    return std::nullopt;
}

int read_config(chart_data& chart) {
    if (auto problem = load_config(chart)) {
        // The message goes in as an argument and not as the format, because it may quote a percent
        // sign from the file. config_error() does not return, so the second call is reached only
        // for a problem without a file.
        if (problem->file)
            config_error(problem->file->c_str(), problem->line, "%s", problem->message.c_str());
        config_error(nullptr, 0, "%s", problem->message.c_str());
    }
    return chart.count();
}

// Ends the program through perfscroll_fatal(). With a null `file` the message carries no position
// and `line` is ignored.
void config_error(const char* file, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string message = vformat(fmt, ap);
    va_end(ap);
    std::string where = file ? string_printf(_("%s, line %d: "), file, line) : std::string();
    perfscroll_fatal(where + message);
}
