/*
 * Reads typed settings from the X resource database. The typed getters fetch their text through
 * res_string and then convert it strictly, refusing trailing characters other than blanks. Missing
 * values quietly become 0, false or a default colour; malformed ones do the same after a message
 * on stderr, so callers can't tell them from a real 0 or false. Time intervals are split into
 * tokens first and then matched against a few fixed forms.
 */
#include "ssframework/resources.h"

#include <X11/Xresource.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ssframework/display.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Xrm keeps the blanks that end a value line; every typed getter reads past them.
std::string trim_trailing_blanks(std::string text) {
    while (!text.empty() && is_blank(text.back()))
        text.pop_back();
    return text;
}

bool only_blanks(const char* p) {
    while (is_blank(*p))
        p++;
    return *p == '\0';
}

} // namespace

// The lookup joins the program name with the resource name and the display class with the resource
// class, so either form in the database can match. No database, or no match, gives nullopt.
std::optional<std::string> res_string(const char* name, const char* class_name) {
    if (!resource_database) return std::nullopt;
    std::string full_name = std::string(program_name ? program_name : "") + "." + name;
    std::string full_class = std::string(display_class ? display_class : "") + "." + class_name;
    char* type = nullptr;
    XrmValue value{};
    if (!XrmGetResource(resource_database, full_name.c_str(), full_class.c_str(), &type, &value) ||
        !value.addr)
        return std::nullopt;
    // The stored size counts the terminating zero of string values; never copy it into the text.
    return std::string(value.addr, strnlen(value.addr, value.size));
}

bool res_boolean(const char* name, const char* class_name) {
    std::optional<std::string> value = res_string(name, class_name);
    if (!value) return false;
    std::string text = *value;
    // Only ASCII letters are folded, independent of the locale, so "TRUE " with a trailing blank
    // still reads as true.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text = trim_trailing_blanks(text);
    if (text == "on" || text == "true" || text == "yes") return true;
    if (text == "off" || text == "false" || text == "no") return false;
    fprintf(stderr, "%s: %s must be boolean, not %s.\n", program_name, name, text.c_str());
    return false;
}

int res_integer(const char* name, const char* class_name) {
    std::optional<std::string> value = res_string(name, class_name);
    if (!value) return 0;
    const char* p = value->c_str();
    // Skips blanks and control characters alike, since all of them sort below the exclamation
    // mark.
    while (*p && static_cast<unsigned char>(*p) < '!')
        p++;
    bool ok = false;
    long long result = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* digits = p + 2;
        const char* q = digits;
        unsigned long long n = 0;
        // Nine digits are enough to exceed 32 bits, as 0x123456789 does, without overflowing n.
        // With a tenth digit the loop stops early, and only_blanks then rejects what is left.
        while (isxdigit(static_cast<unsigned char>(*q)) && q - digits < 9) {
            n = n * 16 +
                static_cast<unsigned>(isdigit(static_cast<unsigned char>(*q))
                                          ? *q - '0'
                                          : (tolower(static_cast<unsigned char>(*q)) - 'a' + 10));
            q++;
        }
        // A hexadecimal value is a 32-bit pattern: 0xFFFFFFFF reads as -1.
        if (q > digits && n <= 0xFFFFFFFFull && only_blanks(q)) {
            ok = true;
            result = static_cast<int32_t>(static_cast<uint32_t>(n));
        }
    } else {
        const char* q = p;
        if (*q == '+' || *q == '-') q++;
        // Requiring a digit here rejects an empty value and a lone sign. For -0x10 the conversion
        // stops at the x, and the rest fails the blank test.
        if (isdigit(static_cast<unsigned char>(*q))) {
            char* end = nullptr;
            errno = 0;
            long long n = strtoll(p, &end, 10);
            // errno catches numbers too large for long long, and the comparisons catch those that
            // fit there but not in an int.
            if (errno == 0 && n >= INT_MIN && n <= INT_MAX && only_blanks(end)) {
                ok = true;
                result = n;
            }
        }
    }
    if (!ok) {
        fprintf(stderr, "%s: %s must be an integer, not %s.\n", program_name, name, value->c_str());
        return 0;
    }
    return static_cast<int>(result);
}

double res_float(const char* name, const char* class_name) {
    std::optional<std::string> value = res_string(name, class_name);
    if (!value) return 0.0;
    const char* p = value->c_str();
    while (is_blank(*p))
        p++;
    char* end = nullptr;
    double result = strtod(p, &end);
    // An end equal to the start means that no number was found. Text after the number, as in 1.5x,
    // is refused as well.
    if (end == p || !only_blanks(end)) {
        fprintf(stderr, "%s: %s must be a float, not %s.\n", program_name, name, value->c_str());
        return 0.0;
    }
    return result;
}

// A colour that is missing, can't be parsed or can't be allocated falls back to black for classes
// ending in Background and to white for others, taken from the default screen.
unsigned long res_pixel(const char* name, const char* class_name, Display* display,
                        Colormap colormap) {
    std::optional<std::string> value = res_string(name, class_name);
    if (value) {
        std::string text = trim_trailing_blanks(*value);
        XColor color{};
        if (!XParseColor(display, colormap, text.c_str(), &color))
            fprintf(stderr, "%s: can't parse color %s\n", program_name, text.c_str());
        else if (!XAllocColor(display, colormap, &color))
            fprintf(stderr, "%s: couldn't allocate color %s\n", program_name, text.c_str());
        else
            return color.pixel;
    }
    std::string_view cls(class_name);
    constexpr std::string_view suffix = "Background";
    Screen* screen = DefaultScreenOfDisplay(display);
    // The length test comes first because the subtraction is unsigned: a shorter class name would
    // wrap around and make substr throw.
    if (cls.size() >= 10 && cls.substr(cls.size() - suffix.size()) == suffix)
        return BlackPixelOfScreen(screen);
    return WhitePixelOfScreen(screen);
}

namespace {

// A time interval as numbers and colons, blanks allowed around each.
struct IntervalToken {
    bool colon;
    long long number;
    // Counts digits as written, leading zeros included, so 007 has three and does not fit a
    // two-digit field.
    int digits;
};

bool tokenize_interval(const char* text, std::vector<IntervalToken>& tokens) {
    const char* p = text;
    for (;;) {
        while (is_blank(*p))
            p++;
        // Empty or blank text succeeds with no tokens; parse_interval then rejects it because no
        // form matches.
        if (!*p) return true;
        if (*p == ':') {
            tokens.push_back({true, 0, 0});
            p++;
        } else if (isdigit(static_cast<unsigned char>(*p))) {
            long long n = 0;
            int digits = 0;
            while (isdigit(static_cast<unsigned char>(*p))) {
                // Tested before each further digit, so n stays below about a billion and the later
                // multiplication by 3600 can't overflow long long.
                if (n > 100000000) return false; // far beyond any sensible interval
                n = n * 10 + (*p - '0');
                digits++;
                p++;
            }
            tokens.push_back({false, n, digits});
        } else {
            return false;
        }
    }
}

} // namespace

// Returns seconds, or -1 for text that fits no form or breaks a limit. The silent flag suppresses
// only the messages, not the failure.
int parse_interval(const char* text, bool bare_is_seconds, bool silent) {
    std::vector<IntervalToken> t;
    long long hours = 0, minutes = 0, seconds = 0;
    bool parsed = false;
    if (tokenize_interval(text, t)) {
        // A max_digits of 0 means no limit, used for the hours field and for a bare number.
        auto num = [&](size_t i, int max_digits) {
            return i < t.size() && !t[i].colon && (max_digits == 0 || t[i].digits <= max_digits);
        };
        auto colon = [&](size_t i) { return i < t.size() && t[i].colon; };
        // Hours, minutes and seconds: 1:30:00 gives 5400.
        if (t.size() == 5 && num(0, 0) && colon(1) && num(2, 2) && colon(3) && num(4, 2)) {
            hours = t[0].number, minutes = t[2].number, seconds = t[4].number, parsed = true;
        } else if (t.size() == 4 && colon(0) && num(1, 2) && colon(2) && num(3, 2)) {
            minutes = t[1].number, seconds = t[3].number, parsed = true;
        } else if (t.size() == 3 && num(0, 2) && colon(1) && num(2, 2)) {
            minutes = t[0].number, seconds = t[2].number, parsed = true;
        } else if (t.size() == 2 && colon(0) && num(1, 2)) {
            seconds = t[1].number, parsed = true;
        } else if (t.size() == 1 && num(0, 0)) {
            (bare_is_seconds ? seconds : minutes) = t[0].number;
            parsed = true;
        }
    }
    if (!parsed) {
        if (!silent)
            fprintf(stderr, "%s: invalid time interval specification \"%s\".\n", program_name,
                    text);
        return -1;
    }
    // Seconds may pass 59 only when nothing larger is given: :90 is accepted as 90 seconds, but
    // 1:90 is refused.
    if (seconds >= 60 && (hours || minutes)) {
        if (!silent) fprintf(stderr, "%s: seconds > 59 in \"%s\".\n", program_name, text);
        return -1;
    }
    // The same rule for minutes: 0:90:00 gives 5400, while 1:90:00 is refused.
    if (minutes >= 60 && hours) {
        if (!silent) fprintf(stderr, "%s: minutes > 59 in \"%s\".\n", program_name, text);
        return -1;
    }
    long long total = hours * 3600 + minutes * 60 + seconds;
    // A bare 999999999 taken as minutes gets through the tokenizer but comes to far more seconds
    // than an int holds.
    if (total > INT_MAX) {
        if (!silent)
            fprintf(stderr, "%s: invalid time interval specification \"%s\".\n", program_name,
                    text);
        return -1;
    }
    return static_cast<int>(total);
}

int res_interval(const char* name, const char* class_name, bool bare_is_seconds) {
    std::optional<std::string> value = res_string(name, class_name);
    if (!value) return 0;
    int result = parse_interval(value->c_str(), bare_is_seconds, false);
    // The -1 for bad text becomes 0 here, the same result as for a missing resource.
    return result < 0 ? 0 : result;
}

int res_interval_seconds(const char* name, const char* class_name) {
    return res_interval(name, class_name, true);
}

// Minutes applies only to how a bare number is read. The result is still in seconds, so a value of
// 5 returns 300.
int res_interval_minutes(const char* name, const char* class_name) {
    return res_interval(name, class_name, false);
}
