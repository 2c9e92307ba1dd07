// What the outputs share: scaling, value rows, ticks, lights, the terminal lines and the short
// number format.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "perfscroll.h"

namespace {

// Rows and columns as ints, whatever a wild value makes of them (X coordinates are 16-bit).
int clamp_to_int(double v, int if_nan) {
    // Tested first because fmin and fmax drop a NaN and return the other operand, which would turn
    // it into 32767.
    if (std::isnan(v)) return if_nan;
    // The limits come before the cast, since converting a double that doesn't fit an int is
    // undefined.
    return static_cast<int>(std::fmax(-32768.0, std::fmin(32767.0, std::trunc(v))));
}

float newest(const chart_param& p, const chart_data& chart, int back) {
    // The remainder of a negative number is negative in C++, hence the added ring size: with 5
    // slots, current 1 and back 3, -2 becomes slot 3.
    int slot = ((chart.current - back) % chart.ring_size + chart.ring_size) % chart.ring_size;
    return p.history[static_cast<size_t>(slot)];
}

bool moved(float now, float wanted) {
    // Changes of up to 1% of the wanted value don't count, which avoids needless rescaling. With a
    // wanted value of 0, 0 against 0 gives NaN and so false, while any other finite value gives
    // infinity and so true.
    return std::fabs(now - wanted) / std::fabs(wanted) > 0.01f;
}

} // namespace

double nice_ceiling(double x) {
    // Written as a negation so that NaN is turned away too, along with zero and negative numbers;
    // these come back unchanged with errno set.
    if (!(x >= 1e-29 && x <= 1e29)) {
        errno = EDOM;
        return x;
    }
    // The candidates are made from their decimal text, so that they equal the literals 0.1,
    // 2e-5 and so on exactly, whatever powers of ten would round to.
    int k = static_cast<int>(std::floor(std::log10(x)));
    // Starting a decade early covers a logarithm rounded up near a power of ten, and the decade
    // after serves values above 5: for 730, k is 2, 500 is too small and 1000 is returned.
    for (int e = k - 1; e <= k + 1; ++e)
        for (int m : {1, 2, 5}) {
            char text[32];
            snprintf(text, sizeof text, "%de%d", m, e);
            double c = strtod(text, nullptr);
            if (c >= x) return c;
        }
    return x;
}

// Rows grow downwards, so bottom maps to h and top to 0: with h 50 and a range of 0 to 100, 25
// gives 37.5 and row 37. The log scale adds 1 so that bottom itself has logarithm 0. A NaN lands
// on row h.
int value_to_y(float v, int h, const chart_param& p) {
    float fh = static_cast<float>(h);
    float row;
    if (p.log_scale)
        row = fh - fh * logf(v - p.bottom + 1.0f) / logf(p.top - p.bottom + 1.0f);
    else
        row = fh - fh * (v - p.bottom) / (p.top - p.bottom);
    return clamp_to_int(row, h);
}

bool rescale_chart(chart_data& chart, int width) {
    bool changed = false;
    // Only samples that fit the width count, so the scale can fall again once a peak has scrolled
    // out. At least the newest slot is read, even before any sample is valid.
    int n = std::max(1, std::min(chart.valid, width));
    for (auto& pp : chart.params) {
        chart_param& p = *pp;
        float m = newest(p, chart, 0);
        for (int i = 1; i < n; ++i)
            m = std::max(m, newest(p, chart, i));
        float top = p.expected_max;
        // The configured maximum is a floor for the top: with 100 configured, a peak of 130 raises
        // it to 200.
        if (m > top) top = static_cast<float>(nice_ceiling(m));
        float bottom = std::min(p.expected_min, m);
        if (moved(p.top, top)) {
            p.top = top;
            if (p.slider_copy) p.slider_copy->top = top;
            changed = true;
        }
        if (moved(p.bottom, bottom)) {
            p.bottom = bottom;
            if (p.slider_copy) p.slider_copy->bottom = bottom;
            changed = true;
        }
    }
    return changed;
}

std::vector<Tick> tick_marks(int width, int spacing, int period) {
    std::vector<Tick> ticks;
    // A spacing of zero or less would never bring x below 0, and the loop would not end.
    if (spacing <= 0) return ticks;
    int i = 0;
    // Ticks run leftwards from the right edge, and the first is major if period is positive: width
    // 100, spacing 30 and period 2 give 99 major, 69 minor, 39 major and 9 minor.
    for (int x = width - 1; x >= 0; x -= spacing, ++i)
        ticks.push_back({x, period > 0 && i % period == 0});
    return ticks;
}

int light_level(float value, int light_count) {
    // The negated test sends NaN to the dark light as well. From 0.5 up, halves round upwards, so
    // 2.5 gives 3, limited to the number of lights before the cast.
    if (!(value >= 0.5f)) return 0;
    double k = std::floor(static_cast<double>(value) + 0.5);
    return static_cast<int>(std::min<double>(k, light_count));
}

std::string text_values_line(const chart_data& chart) {
    std::string s;
    for (const auto& p : chart.params)
        if (p->active) s += string_printf(" %12.3f", static_cast<double>(newest(*p, chart, 0)));
    return s + "\n";
}

std::string text_names_line(const chart_data& chart) {
    std::string s;
    for (const auto& p : chart.params)
        if (p->active) s += string_printf(" %12s", p->name.c_str());
    // The carriage return leaves the cursor at the start of the names, so the next values line
    // overwrites them and the names stay below the newest row. Both lines use the same column
    // width to stay aligned.
    return s + "\r";
}

// The top sits at column 75, so that a marker with "100" just fits the 79 columns. Half of the top
// gives column 38 and the text "*50" for id '*'. Where markers overlap, later parameters overwrite
// earlier ones.
std::string graph_line(const chart_data& chart) {
    std::string line(79, ' ');
    for (const auto& p : chart.params) {
        if (!p->active) continue;
        double f = p->top > 0 ? newest(*p, chart, 0) / p->top : 0.0;
        // A value outside 0 to top keeps its marker at the edge of the line.
        int c = std::clamp(clamp_to_int(75 * f + 0.5, 0), 0, 78);
        std::string text = std::string(1, p->id_char) + std::to_string(clamp_to_int(100 * f, 0));
        for (size_t i = 0; i < text.size() && c + i < line.size(); ++i)
            line[c + i] = text[i];
    }
    // On a blank line the search returns npos, and adding 1 wraps it to 0, so the whole line is
    // erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::string format_eng(double value) {
    char printed[64];
    snprintf(printed, sizeof printed, "% 22.16e", value);
    // Infinity and NaN print without an exponent, so the parsing below would find no 'e'.
    if (!std::isfinite(value)) return printed;
    // " d.dddddddddddddddde+XX": the sign place, the digits, the exponent.
    std::string s = printed;
    size_t epos = s.find('e');
    int e = atoi(s.c_str() + epos + 1);
    // Rounds the exponent to a multiple of 3 so that d stays between 0 and 3. 12345.678 has e 4, g
    // 3 and d 2, giving " 12.3K"; 0.5 has e -1, g 0 and d 0, giving " .500". Digits past the third
    // are cut, not rounded.
    int g = e >= 0 ? 3 * (e / 3) : 3 * ((e - 1) / 3);
    std::string digits = s.substr(1, 1) + s.substr(3, epos - 3);
    int d = e - g + 1;
    std::string out(1, s[0]);
    if (d == 0)
        out += "." + digits.substr(0, 3);
    else
        out += digits.substr(0, static_cast<size_t>(d)) + "." + digits.substr(d, 3 - d);
    switch (g) {
    case 0:
        break;
    case 3:
        out += "K";
        break;
    case 6:
        out += "M";
        break;
    case 9:
        out += "G";
        break;
    case 12:
        out += "T";
        break;
    case 15:
        out += "P";
        break;
    default:
        out += string_printf("e%+d", g);
    }
    return out;
}

void run_terminal(DisplayType type) {
    Perfscroll& ps = perfscroll();
    // The cap keeps the conversion to time_t in range.
    double interval = std::fmin(ps.settings.chart_interval, 1e9);
    timespec pause{static_cast<time_t>(interval),
                   static_cast<long>((interval - std::floor(interval)) * 1e9)};
    for (;;) {
        ++ps.tick;
        sample_chart(ps.chart);
        if (type == DisplayType::text) {
            fputs(text_values_line(ps.chart).c_str(), stdout);
            fputs(text_names_line(ps.chart).c_str(), stdout);
            // Needed because the names line ends without a newline and could otherwise sit in the
            // buffer.
            fflush(stdout);
        } else if (type == DisplayType::graph) {
            printf("%s\n", graph_line(ps.chart).c_str());
            fflush(stdout);
        }
        // A signal makes nanosleep store the time remaining, so the loop sleeps only the rest; the
        // fresh copy restores the full pause for each round.
        timespec left = pause;
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}
