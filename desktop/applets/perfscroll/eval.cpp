// Equations: + - * / % over numbers, parentheses, fields of the line read, run-time variables and
// the system statistics.
#include <glib.h>
#include <libintl.h>

#include <cctype>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "perfscroll.h"

// Turns an equation's text into a number by recursive descent: expression handles sums, term
// products, and factor numbers, parentheses and names, all moving one shared cursor over the text.
// Each level leaves the cursor on the next character that isn't blank, which the caller then tests
// for an operator. The first error stops the operator loops and travels up as a zero value, with
// its message kept apart. The tick matters too: at tick 0 a statistic's name only counts its group
// as needed and yields 0, and a faulty equation ends the program, while later faults just read as
// 0.
#define _(s) gettext(s)

#define STAT(name, type, group, field)                                                             \
    { name, type, group, offsetof(sample_block, field) }

// The type letter decides how variable() reads the eight bytes at the offset, so 'L' must name a
// 64-bit unsigned field and 'D' a double. The group must be the one that fills that field, as it
// is what the check at tick 0 counts. The lookup stops at the null name, so that row stays last.
const gtop_var gtop_vars[] = {
    STAT("cpu_total", 'L', GROUP_CPU, cpu.total),
    STAT("cpu_user", 'L', GROUP_CPU, cpu.user),
    STAT("cpu_nice", 'L', GROUP_CPU, cpu.nice),
    STAT("cpu_sys", 'L', GROUP_CPU, cpu.sys),
    STAT("cpu_idle", 'L', GROUP_CPU, cpu.idle),
    STAT("cpu_freq", 'L', GROUP_CPU, cpu.frequency),
    STAT("mem_total", 'L', GROUP_MEM, mem.total),
    STAT("mem_used", 'L', GROUP_MEM, mem.used),
    STAT("mem_free", 'L', GROUP_MEM, mem.free),
    STAT("mem_shared", 'L', GROUP_MEM, mem.shared),
    STAT("mem_buffer", 'L', GROUP_MEM, mem.buffer),
    STAT("mem_cached", 'L', GROUP_MEM, mem.cached),
    STAT("mem_user", 'L', GROUP_MEM, mem.user),
    STAT("mem_locked", 'L', GROUP_MEM, mem.locked),
    STAT("swap_total", 'L', GROUP_SWAP, swap.total),
    STAT("swap_used", 'L', GROUP_SWAP, swap.used),
    STAT("swap_free", 'L', GROUP_SWAP, swap.free),
    STAT("swap_pagein", 'L', GROUP_SWAP, swap.pagein),
    STAT("swap_pageout", 'L', GROUP_SWAP, swap.pageout),
    STAT("uptime", 'D', GROUP_UPTIME, uptime.uptime),
    STAT("idletime", 'D', GROUP_UPTIME, uptime.idletime),
    STAT("load_running", 'L', GROUP_LOAD, load.nr_running),
    STAT("load_tasks", 'L', GROUP_LOAD, load.nr_tasks),
    STAT("load_1m", 'D', GROUP_LOAD, load.loadavg[0]),
    STAT("load_5m", 'D', GROUP_LOAD, load.loadavg[1]),
    STAT("load_15m", 'D', GROUP_LOAD, load.loadavg[2]),
    STAT("net_pkts_in", 'L', GROUP_NET, net.pkts_in),
    STAT("net_pkts_out", 'L', GROUP_NET, net.pkts_out),
    STAT("net_pkts_total", 'L', GROUP_NET, net.pkts_total),
    STAT("net_bytes_in", 'L', GROUP_NET, net.bytes_in),
    STAT("net_bytes_out", 'L', GROUP_NET, net.bytes_out),
    STAT("net_bytes_total", 'L', GROUP_NET, net.bytes_total),
    STAT("net_errs_in", 'L', GROUP_NET, net.errs_in),
    STAT("net_errs_out", 'L', GROUP_NET, net.errs_out),
    STAT("net_errs_total", 'L', GROUP_NET, net.errs_total),
    {nullptr, 0, GROUP_CPU, 0},
};

namespace {

// Lives for one evaluate() call and only borrows the text, samples and value arrays. It is filled
// by position, so the order of the members must match the initialiser there.
struct Evaluator {
    const char* p;
    double elapsed;
    const sample_block& cur;
    const sample_block& prev;
    int fields;
    const double* prev_values;
    const double* cur_values;
    std::optional<std::string> error;

    double fail(std::string message) {
        // Only the first message is kept, since it names the real cause; errors met while
        // unwinding would be consequences of it.
        if (!error) error = std::move(message);
        return 0;
    }
    void skip_blanks() {
        // The cast is needed because isspace is undefined for negative char values, which bytes
        // above 127 can give.
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
    }

    double expression() {
        double v = term();
        // Looping instead of recursing on the right groups from the left: 10-4-3 gives 3, not 9.
        while (!error && (*p == '+' || *p == '-')) {
            char op = *p++;
            skip_blanks();
            double r = term();
            v = op == '+' ? v + r : v - r;
        }
        return v;
    }

    double term() {
        double v = factor();
        while (!error && (*p == '*' || *p == '/' || *p == '%')) {
            char op = *p++;
            skip_blanks();
            double r = factor();
            // A zero divisor gives 0 instead of infinity or NaN. This also lets the check at tick
            // 0 pass equations that divide by a statistic, as those all read 0 then. The remainder
            // works on fractions and takes the sign of the left side: 5.5 % 2 is 1.5 and -7 % 3 is
            // -1.
            if (op == '*')
                v *= r;
            else if (r == 0)
                v = 0;
            else
                v = op == '/' ? v / r : std::fmod(v, r);
        }
        return v;
    }

    double factor() {
        if (error) return 0;
        double v;
        // A sign belongs to the number only when a digit follows directly, so -5 is accepted but
        // -(5) is not. In 2-3 the minus is never seen here, because expression() has already taken
        // it as the operator.
        const bool sign =
            (*p == '+' || *p == '-' || *p == '.') && isdigit(static_cast<unsigned char>(p[1]));
        if (isdigit(static_cast<unsigned char>(*p)) || sign) {
            const char* end;
            v = read_decimal(p, &end);
            p = end;
        } else if (*p == '(') {
            ++p;
            skip_blanks();
            v = expression();
            if (error) return 0;
            if (*p != ')') return fail(_("rparen expected"));
            ++p;
        } else if (*p == '$' || *p == '~') {
            v = variable();
        } else {
            return fail(_("number expected"));
        }
        skip_blanks();
        return v;
    }

    double variable() {
        // Both prefixes share one path: '$' asks for the current value, '~' for the current minus
        // the previous one.
        const bool change = *p++ == '~';
        const char* start = p;
        while (isalnum(static_cast<unsigned char>(*p)) || *p == '_')
            ++p;
        std::string name(start, p);
        Perfscroll& ps = perfscroll();
        if (name.empty()) return fail(_("missing variable identifer"));
        if (isdigit(static_cast<unsigned char>(name[0]))) {
            long n = strtol(name.c_str(), nullptr, 10);
            // Fields count from 1 while the arrays start at 0, so this test also guards both array
            // reads below.
            if (n < 1 || n > fields) {
                return fail(string_printf(_("no such field: %d"),
                                          static_cast<int>(std::min<long>(n, INT_MAX))));
            }
            double c = cur_values[n - 1];
            return change ? c - prev_values[n - 1] : c;
        }
        // One-letter names ignore '~' and give the same value with either prefix. An unknown
        // letter falls through to the table, which has no such name, and ends as an invalid
        // identifier.
        if (name.size() == 1) {
            switch (tolower(static_cast<unsigned char>(name[0]))) {
            case 'i':
                return ps.settings.chart_interval;
            case 't':
                return elapsed;
            case 'u':
                return static_cast<double>(ps.sample_count);
            case 'c':
                return ps.tick;
            }
        }
        for (const gtop_var* v = gtop_vars; v->name; ++v) {
            if (strcasecmp(v->name, name.c_str()) != 0) continue;
            // The samples are not read at tick 0; the name is only being registered, so the count
            // must be raised before returning.
            if (ps.tick == 0) {
                ++ps.groups[v->group];
                return 0;
            }
            const auto* c = reinterpret_cast<const unsigned char*>(&cur) + v->offset;
            const auto* o = reinterpret_cast<const unsigned char*>(&prev) + v->offset;
            if (v->type == 'D') {
                double a, b;
                memcpy(&a, c, sizeof a);
                memcpy(&b, o, sizeof b);
                return change ? a - b : a;
            }
            uint64_t a, b;
            // Subtracting as integers before converting keeps small changes exact: above 2^53 a
            // double can no longer hold every integer, so two close counters could otherwise seem
            // equal.
            memcpy(&a, c, sizeof a);
            memcpy(&b, o, sizeof b);
            // Unsigned arithmetic: a counter that went down reads as a huge change.
            return static_cast<double>(change ? a - b : a);
        }
        return fail(string_printf(_("invalid variable identifer: %s"), name.c_str()));
    }
};

} // namespace

EvalResult evaluate(const char* equation, double elapsed, const sample_block& cur,
                    const sample_block& prev, int fields, const double* prev_values,
                    const double* cur_values) {
    Evaluator e{equation, elapsed, cur, prev, fields, prev_values, cur_values, std::nullopt};
    e.skip_blanks();
    double v = e.expression();
    // expression() stops at the first character it can't use, so leftovers have to be caught here:
    // "2 3" stops at the 3 and "1)" at the parenthesis.
    if (!e.error && *e.p) {
        e.fail(string_printf(_("extra gunk at end: \"%s\""), e.p));
    }
    if (e.error) return {0, e.error};
    return {v, std::nullopt};
}

// Returns 0 for a faulty equation once the tick has left 0, so callers can't tell that from a real
// zero; use evaluate() where the message matters.
float eval_equation(const char* equation, const char* where, double elapsed,
                    const sample_block& cur, const sample_block& prev, int fields,
                    const double* prev_values, const double* cur_values) {
    EvalResult r = evaluate(equation, elapsed, cur, prev, fields, prev_values, cur_values);
    if (r.error) {
        // The first evaluation checks every equation; later faults (say a field that a changed
        // file no longer has) must not end a running chart.
        if (perfscroll().tick == 0) eval_error(where, *r.error);
        return 0;
    }
    return static_cast<float>(r.value);
}

void eval_error(const char* where, const std::string& message) {
    // A null place is allowed and leaves the message starting with the colon.
    perfscroll_fatal(std::string(where ? where : "") + ": " + message);
}
