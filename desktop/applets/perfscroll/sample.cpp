// One sample: the time, the statistics some equation needs, each parameter's line, its equation
// and the low-pass filtered value in the history ring.
#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "perfscroll.h"

namespace {

// Swap statistics are costly to gather on some systems; a quarter of a minute is fresh enough.
constexpr time_t swap_cache_seconds = 15;

// The ring holds floats that the next sample filters from: an infinity or a NaN stored there
// (a line reading 1e999, a value past the float range) would make every later value NaN, and the
// parameter would never be drawn again. Such a value is kept at the edge of the range instead.
double ring_value(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
}

void fetch_groups(Perfscroll& ps, sample_block& b) {
    if (ps.groups[GROUP_CPU]) ps.stats.cpu(&b.cpu);
    if (ps.groups[GROUP_MEM]) ps.stats.mem(&b.mem);
    if (ps.groups[GROUP_SWAP]) {
        time_t now = time(nullptr);
        if (now - ps.swap_time > swap_cache_seconds) {
            ps.stats.swap(&ps.swap_cache);
            ps.swap_time = now;
        }
        b.swap = ps.swap_cache;
    }
    if (ps.groups[GROUP_UPTIME]) ps.stats.uptime(&b.uptime);
    if (ps.groups[GROUP_LOAD]) ps.stats.loadavg(&b.load);
    if (ps.groups[GROUP_NET]) read_net_totals(ps.stats.net_dev, b.net);
}

// The first line of the file or the command's output, or the first one holding the pattern.
std::string read_line(const chart_param& p) {
    if (!p.filename) return {};
    const std::string& name = *p.filename;
    const bool command = !name.empty() && name[0] == '|';
    FILE* f = command ? popen(name.c_str() + 1, "r") : fopen(name.c_str(), "r");
    if (!f) return {};
    char buf[1000];
    std::string line;
    if (fgets(buf, sizeof buf, f)) {
        line = buf;
        if (p.pattern)
            while (line.find(*p.pattern) == std::string::npos && fgets(buf, sizeof buf, f))
                line = buf;
    }
    if (command)
        pclose(f);
    else
        fclose(f);
    return line;
}

} // namespace

void read_net_totals(const std::string& path, net_totals& t) {
    t = net_totals{};
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return;
    char line[1024];
    for (int heading = 0; heading < 2; ++heading)
        if (!fgets(line, sizeof line, f)) {
            fclose(f);
            return;
        }
    while (fgets(line, sizeof line, f)) {
        uint64_t rb, rp, re, sb, sp, se;
        if (sscanf(line,
                   " %*[^:]:%" SCNu64 " %" SCNu64 " %" SCNu64 " %*u %*u %*u %*u %*u %" SCNu64
                   " %" SCNu64 " %" SCNu64,
                   &rb, &rp, &re, &sb, &sp, &se) != 6)
            break;
        t.pkts_in += rp;
        t.pkts_out += sp;
        t.pkts_total += rp + sp;
        t.bytes_in += rb;
        t.bytes_out += sb;
        t.bytes_total += rb + sb;
        t.errs_in += re;
        t.errs_out += se;
        t.errs_total += re + se;
    }
    fclose(f);
}

int split_fields(const std::string& line, int fields, std::vector<double>& values) {
    int found = 0;
    size_t i = 0;
    while (found < fields) {
        i = line.find_first_not_of(" \t:", i);
        if (i == std::string::npos) break;
        size_t end = line.find_first_of(" \t:", i);
        std::string word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        values[static_cast<size_t>(found++)] = read_decimal(word.c_str(), nullptr);
        if (end == std::string::npos) break;
        i = end;
    }
    return found;
}

void sample_chart(chart_data& chart) {
    Perfscroll& ps = perfscroll();
    ++ps.sample_count;
    chart.prev_time = chart.cur_time;
    gettimeofday(&chart.cur_time, nullptr);
    chart.elapsed = static_cast<double>(chart.cur_time.tv_sec - chart.prev_time.tv_sec) +
                    static_cast<double>(chart.cur_time.tv_usec - chart.prev_time.tv_usec) / 1e6;
    *chart.prev = *chart.cur;
    fetch_groups(ps, *chart.cur);

    // The warm-up samples fill one slot from zero without moving the ring, so that the chart
    // starts at its first tick with a single history value.
    bool warm_up = ps.tick <= 2;
    int slot;
    if (warm_up) {
        slot = chart.ring_size > 1 ? 1 : 0;
        chart.valid = 1;
    } else {
        chart.valid = std::min(chart.valid + 1, chart.ring_size);
        chart.current = (chart.current + 1) % chart.ring_size;
        slot = chart.current;
    }
    const int previous_slot =
        warm_up ? -1 : (chart.current - 1 + chart.ring_size) % chart.ring_size;

    for (auto& pp : chart.params) {
        chart_param& p = *pp;
        if (!p.active) continue;
        double raw = 0;
        std::string line = read_line(p);
        p.prev_values = p.cur_values;
        if (!p.pattern || line.find(*p.pattern) != std::string::npos) {
            if (split_fields(line, p.fields, p.cur_values) >= p.fields && p.equation)
                raw = eval_equation(p.equation->c_str(), p.where ? p.where->c_str() : "",
                                    chart.elapsed, *chart.cur, *chart.prev, p.fields,
                                    p.prev_values.data(), p.cur_values.data());
        }
        double before = previous_slot < 0 ? 0.0 : p.history[static_cast<size_t>(previous_slot)];
        raw = ring_value(raw);
        p.history[static_cast<size_t>(slot)] =
            static_cast<float>(ring_value(before + (raw - before) * chart.filter_factor));
    }
}

void copy_for_slider(chart_data& chart, chart_data& slider) {
    slider.params.clear();
    for (const auto& p : chart.params) {
        auto c = std::make_unique<chart_param>(*p);
        c->history.assign(1, 0.0f);
        c->prev_values.assign(static_cast<size_t>(c->fields), 0.0);
        c->cur_values.assign(static_cast<size_t>(c->fields), 0.0);
        c->source = p.get();
        c->slider_copy = nullptr;
        p->slider_copy = c.get();
        slider.params.push_back(std::move(c));
    }
    slider.ring_size = 1;
    slider.valid = 0;
    slider.current = 0;
    slider.elapsed = chart.elapsed;
    slider.prev_time = chart.prev_time;
    slider.cur_time = chart.cur_time;
    *slider.cur = *chart.cur;
    *slider.prev = *chart.prev;
}
