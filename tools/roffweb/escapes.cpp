// Escape sequences, special characters, strings, registers, fonts, sizes and expressions.
#include "converter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace roffweb {

namespace {

// One named character. The text is written as HTML without further escaping, so entries must hold
// valid markup. Give a width when the text contains tags, as "lk" does with 1, because the
// automatic count would include the tag's characters.
struct Special {
    const char* name;
    const char* text;
    int width; // 0: count the visible characters of the text
};

// Searched in order; the first match wins.
constexpr Special kSpecials[] = {
    {"**", "*", 0},
    {"*A", "A", 0},
    {"*B", "B", 0},
    {"*C", "Xi", 0},
    {"*D", "Delta", 0},
    {"*E", "E", 0},
    {"*F", "Phi", 0},
    {"*G", "Gamma", 0},
    {"*H", "Theta", 0},
    {"*I", "I", 0},
    {"*K", "K", 0},
    {"*L", "Lambda", 0},
    {"*M", "M", 0},
    {"*N", "N", 0},
    {"*O", "O", 0},
    {"*P", "Pi", 0},
    {"*Q", "Psi", 0},
    {"*R", "P", 0},
    {"*S", "Sigma", 0},
    {"*T", "T", 0},
    {"*U", "Y", 0},
    {"*W", "Omega", 0},
    {"*X", "X", 0},
    {"*Y", "H", 0},
    {"*Z", "Z", 0},
    {"*a", "alpha", 0},
    {"*b", "beta", 0},
    {"*c", "xi", 0},
    {"*d", "delta", 0},
    {"*e", "epsilon", 0},
    {"*f", "phi", 0},
    {"*g", "gamma", 0},
    {"*h", "theta", 0},
    {"*i", "iota", 0},
    {"*k", "kappa", 0},
    {"*l", "lambda", 0},
    {"*m", "&#181;", 0},
    {"*n", "nu", 0},
    {"*o", "o", 0},
    {"*p", "pi", 0},
    {"*q", "psi", 0},
    {"*r", "rho", 0},
    {"*s", "sigma", 0},
    {"*t", "tau", 0},
    {"*u", "upsilon", 0},
    {"*w", "omega", 0},
    {"*x", "chi", 0},
    {"*y", "eta", 0},
    {"*z", "zeta", 0},
    {"ts", "sigma", 0},
    {"+-", "&#177;", 0},
    {"12", "&#189;", 0},
    {"14", "&#188;", 0},
    {"34", "&#190;", 0},
    {"Fi", "ffi", 0},
    {"Fl", "ffl", 0},
    {"aa", "&#180;", 0},
    {"ap", "~", 0},
    {"br", "|", 0},
    {"bu", "*", 0},
    {"bv", "|", 0},
    {"ci", "o", 0},
    {"co", "&#169;", 0},
    {"ct", "&#162;", 0},
    {"de", "&#176;", 0},
    {"dg", "+", 0},
    {"di", "&#247;", 0},
    {"em", "-", 0},
    {"eq", "=", 0},
    {"es", "&#216;", 0},
    {"ff", "ff", 0},
    {"fi", "fi", 0},
    {"fl", "fl", 0},
    {"fm", "&#180;", 0},
    {"ga", "`", 0},
    {"hy", "-", 0},
    {"lc", "|&#175;", 2},
    {"lf", "|_", 0},
    {"lk", "<FONT SIZE=+2>{</FONT>", 1},
    {"mi", "-", 0},
    {"mu", "&#215;", 0},
    {"no", "&#172;", 0},
    {"or", "|", 0},
    {"pl", "+", 0},
    {"rc", "&#175;|", 2},
    {"rf", "_|", 0},
    {"rg", "&#174;", 0},
    {"rk", "<FONT SIZE=+2>}</FONT>", 1},
    {"rn", "&#175;", 0},
    {"ru", "_", 0},
    {"sc", "&#167;", 0},
    {"sl", "/", 0},
    {"sq", "[]", 0},
    {"ul", "_", 0},
};

// Counts an entity as one column, so "|&#175;" gives 2. An ampersand with no semicolon after it
// counts as a plain character.
int visible_width(const char* text) {
    int w = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '&') {
            const char* semi = std::strchr(p, ';');
            if (semi) p = semi;
        }
        ++w;
    }
    return w;
}

// The row is the font in force and the column the new one, both numbered as in Font. Each entry
// closes the old tag before opening the new one: bold to italic, [2][1], is "</B><I>".
constexpr const char* kFontChange[4][4] = {
    {"", "<I>", "<B>", "<TT>"},
    {"</I>", "", "</I><B>", "</I><TT>"},
    {"</B>", "</B><I>", "", "</B><TT>"},
    {"</TT>", "</TT><I>", "</TT><B>", ""},
};

// A string comparison begins with one of these delimiters; the four-character form is an
// escaped special character.
int delimiter_length(const char* c, char escapesym) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u == 0 || u == '\n') return 0;
    if (u < 32 || u == '"' || u == '\'' || u >= 128) return 1;
    if (escapesym && *c == escapesym && c[1] == '(' && c[2] && c[2] != '\n' && c[3] && c[3] != '\n')
        return 4;
    // Zero sends evaluate on to its other forms of condition. The longest delimiter, four bytes,
    // exactly fills the buffer evaluate copies it into.
    return 0;
}

// The next occurrence of the delimiter on the same line, or the line's end.
char* find_delimiter(char* c, const char* delim, int len) {
    for (; *c && *c != '\n'; ++c)
        if (std::strncmp(c, delim, static_cast<size_t>(len)) == 0) return c;
    return c;
}

} // namespace

std::string html_escaped(std::string_view text);

namespace {

// The newest definition of `key`: a later definition hides an earlier one until it is removed.
template <class Defs> auto newest_with(Defs& defs, int key) -> decltype(&*defs.rbegin()) {
    // The result points into the vector itself, so adding or removing a definition can leave it
    // dangling.
    for (auto it = defs.rbegin(); it != defs.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

} // namespace

const StringDef* Converter::find_string(int key) const {
    return newest_with(strings, key);
}

StringDef* Converter::find_string(int key) {
    return newest_with(strings, key);
}

Register* Converter::find_register(int key) {
    return newest_with(registers, key);
}

// Writes the named character and moves the column by its width; the column moves even while output
// is suppressed. A key is the first byte times 256 plus the second, so "bu" is 25205, and the
// division and remainder below recover both bytes for an unknown name.
void Converter::emit_special(int key) {
    for (const Special& s : kSpecials) {
        if (name_key(s.name) == key) {
            if (!suppress_output) emit(s.text);
            advance_column(s.width ? s.width : visible_width(s.text));
            return;
        }
    }
    // An unknown name is shown as itself, so it must not be able to inject markup.
    const char name[2] = {static_cast<char>(key / 256), static_cast<char>(key % 256)};
    if (!suppress_output) emit(html_escaped(std::string_view(name, 2)));
    advance_column(2);
}

// Returns the markup for the switch and records the new font. The code can be a letter, the key of
// "CW", a digit character or a plain number 0 to 3 as read from the .f register. Digit characters
// count from 1, so '3' gives 2, bold, the same font as the number 2. Other codes select roman.
std::string Converter::change_font(int code) {
    int f;
    if (code == 'B')
        f = FontBold;
    else if (code == 'I')
        f = FontItalic;
    else if (code == 'L' || code == name_key("CW"))
        f = FontTypewriter;
    else if (code >= '1' && code <= '4')
        f = code - '1';
    else if (code >= 0 && code <= 3)
        f = code;
    else
        f = FontRoman;
    std::string r = kFontChange[current_font][f];
    current_font = f;
    return r;
}

// Returns the markup for the switch and records the new size, an offset from normal. The number 0
// resets it, a digit character sets it, and other values are added to the current size. The inner
// clamp keeps that sum from overflowing; the outer one keeps the size to the single digit written
// below.
std::string Converter::change_size(int value) {
    int size;
    if (value == 0)
        size = 0;
    else if (value >= '0' && value <= '9')
        size = value - '0';
    else
        size = std::clamp(current_size + std::clamp(value, -100, 100), -9, 9);
    if (size == current_size) return {};
    // The size tag must sit outside the font tag for both to nest properly, so the font is closed
    // first and reopened last. Going from normal to +2 in bold gives "</B><FONT SIZE=+2><B>".
    std::string r = kFontChange[current_font][FontRoman];
    if (current_size != 0) r += "</FONT>";
    if (size != 0) {
        r += "<FONT SIZE=";
        r += size > 0 ? '+' : '-';
        r += static_cast<char>('0' + std::abs(size));
        r += '>';
    }
    r += kFontChange[FontRoman][current_font];
    current_size = size;
    return r;
}

void Converter::emit_font(int code) {
    std::string s = change_font(code);
    if (!suppress_output) emit(s);
}

void Converter::emit_size(int value) {
    std::string s = change_size(value);
    if (!suppress_output) emit(s);
}

namespace {

// Runs `fn` with output suppressed, restoring the previous setting.
template <class F> auto suppressed(Converter& cv, F fn) {
    // Saving the old value rather than clearing the flag lets these calls nest: an inner one
    // ending does not switch output back on for the outer. Other state, such as numeric_result,
    // still changes, and callers rely on that.
    const bool saved = cv.suppress_output;
    cv.suppress_output = true;
    auto r = fn();
    cv.suppress_output = saved;
    return r;
}

} // namespace

// Takes the position just after the escape symbol and returns the position after the whole
// sequence, without stepping over the closing NUL. Visible results go to the output and move the
// column, while \n and \w leave a number in numeric_result for whoever called. Arguments can hold
// further escapes, which are run by recursion; beyond the nesting limit one character is skipped
// instead.
char* Converter::interpret_escape(char* c) {
    if (nesting >= kMaxNesting) return *c ? c + 1 : c;
    ++nesting;
    // The switch below returns from many places, so a destructor takes the nesting level back on
    // each of them.
    struct Leave {
        int& n;
        ~Leave() { --n; }
    } leave{nesting};

    auto out = [this](std::string_view s) {
        if (!suppress_output) emit(s);
    };
    auto out_char = [&](unsigned char ch) {
        std::string s;
        append_escaped_char(s, ch);
        out(s);
        advance_column(1);
    };
    // A delimited argument that has no HTML form; escapes inside still run, silently.
    auto skip_delimited = [&](char* p) -> char* {
        const char delim = *p;
        if (!delim || delim == '\n') return p;
        ++p;
        return suppressed(*this, [&] {
            // Running nested escapes whole keeps their delimiters from ending the outer argument:
            // in \h'\w'ab'u' the quotes around ab belong to \w. An unterminated argument stops at
            // the newline, which is left for the caller.
            while (*p && *p != delim && *p != '\n') {
                if (escapesym && *p == escapesym)
                    p = interpret_escape(p + 1);
                else
                    ++p;
            }
            return *p == delim ? p + 1 : p;
        });
    };
    // A name of one character or, after '(', of two.
    auto read_name = [](char*& p) -> int {
        // Moves p past the name and returns its key, or -1 when the text ends too soon; a cut-off
        // two-character name uses up the rest of the text. Testing p[1] before p[2] avoids reading
        // beyond the NUL.
        if (*p == '(') {
            if (!p[1] || !p[2]) {
                p += std::strlen(p);
                return -1;
            }
            int k = name_key(static_cast<unsigned char>(p[1]), static_cast<unsigned char>(p[2]));
            p += 3;
            return k;
        }
        if (!*p) return -1;
        int k = name_key(static_cast<unsigned char>(*p), ' ');
        ++p;
        return k;
    };

    const unsigned char ch = static_cast<unsigned char>(*c);
    if (ch == 0) return c;
    if (escapesym && ch == static_cast<unsigned char>(escapesym)) {
        // In copy mode a doubled escape symbol counts as one, so the sequence after the second is
        // run at once. Otherwise the symbol itself is printed.
        if (copy_mode) return interpret_escape(c + 1);
        out_char(ch);
        return c + 1;
    }
    switch (ch) {
    case ' ':
    case '0':
        out("&nbsp;");
        advance_column(1);
        return c + 1;
    case '"':
        return past_line(c);
    // These print nothing and take no column. An escaped newline falls in here too, which joins
    // the line to the next one.
    case '\n':
    case '!':
    case '%':
    case '&':
    case '^':
    case 'a':
    case 'd':
    case 'r':
    case 'u':
    case '|':
        return c + 1;
    case '$': {
        const char d = c[1];
        // $1 is element 0 and $9 element 8, with no check of the size, so macro_args must hold at
        // least nine strings. Outside a macro the reference vanishes.
        if (macro_args && d >= '1' && d <= '9') out((*macro_args)[static_cast<size_t>(d - '1')]);
        return d ? c + 2 : c + 1;
    }
    case '(': {
        char* p = c;
        int key = read_name(p);
        if (key >= 0) emit_special(key);
        return p;
    }
    case '*': {
        char* p = c + 1;
        int key = read_name(p);
        if (const StringDef* s = key >= 0 ? find_string(key) : nullptr) {
            out(s->text);
            advance_column(s->width);
        }
        return p;
    }
    case '<':
        out("&lt;");
        advance_column(1);
        return c + 1;
    case '>':
        out("&gt;");
        advance_column(1);
        return c + 1;
    case 'L':
    case 'b':
    case 'h':
    case 'o':
    case 'v':
    case 'x':
        return skip_delimited(c + 1);
    case 'l':
        out("<HR>");
        curpos = 0;
        return skip_delimited(c + 1);
    case 'c':
        continuation = true;
        return c + 1;
    case 'e':
        out("\\");
        advance_column(1);
        return c + 1;
    case 'f': {
        char* p = c + 1;
        int code;
        if (*p == '(') {
            code = read_name(p);
        } else if (escapesym && *p == escapesym) {
            // Cleared first so that an escape which yields no number selects font 0, roman. For
            // \f\n(.f the inner escape leaves the current font's number here.
            numeric_result = 0;
            p = suppressed(*this, [&] { return interpret_escape(p + 1); });
            code = numeric_result;
        } else if (*p) {
            code = static_cast<unsigned char>(*p++);
        } else {
            return p;
        }
        emit_font(code);
        return p;
    }
    case 'k': {
        char* p = c + 1;
        read_name(p);
        return p;
    }
    case 'n': {
        char* p = c + 1;
        int inc = 0;
        // The sign changes the register before it is read: with value 5 and increment 2, \n-x
        // stores and yields 3. The result is not printed; it stays in numeric_result for
        // expressions, \f and \s.
        if (*p == '+' || *p == '-') inc = *p++ == '+' ? 1 : -1;
        int key = read_name(p);
        if (Register* r = key >= 0 ? find_register(key) : nullptr) {
            if (inc) r->value = clamp_number(static_cast<long long>(r->value) + inc * r->increment);
            numeric_result = r->value;
        } else if (key == name_key(".f")) {
            numeric_result = current_font;
        } else if (key == name_key(".s")) {
            numeric_result = current_size;
        } else {
            numeric_result = 0;
        }
        return p;
    }
    case 'p':
        out("<BR>\n");
        curpos = 0;
        return c + 1;
    case 's': {
        char* p = c + 1;
        int sign = 0;
        if (*p == '+' || *p == '-') sign = *p++ == '+' ? 1 : -1;
        int value;
        if (*p == '0') {
            value = 0;
            ++p;
        } else if (escapesym && *p == escapesym) {
            numeric_result = 0;
            p = suppressed(*this, [&] { return interpret_escape(p + 1); });
            value = numeric_result * (sign ? sign : 1);
            // A computed 0 leaves the size as it is, unlike a literal 0, which resets it.
            if (value == 0) return p;
        } else if (is_digit(*p)) {
            int v = *p++ - '0';
            // An unsigned size takes a second digit just after 1, 2 or 3, so \s12 reads 12 while
            // \s95 reads 9 and leaves the 5 as text. Unsigned sizes then count from 10: 12 becomes
            // 2, 8 becomes -2. A signed size is one digit used as it stands.
            if (!sign && v >= 1 && v <= 3 && is_digit(*p)) v = v * 10 + (*p++ - '0');
            value = sign ? sign * v : v - 10;
        } else {
            return p;
        }
        emit_size(value);
        return p;
    }
    case 't':
        out("\t");
        // Moves to the next multiple of 8, even from a multiple: 5 goes to 8 and 8 to 16. The
        // tabstops array plays no part.
        curpos = (curpos / 8 + 1) * 8;
        return c + 1;
    case 'w': {
        const char delim = c[1];
        if (!delim || delim == '\n') return c + 1;
        char* p = c + 2;
        int count = 0;
        p = suppressed(*this, [&] {
            while (*p && *p != delim && *p != '\n') {
                if (escapesym && *p == escapesym)
                    p = interpret_escape(p + 1);
                else
                    ++p;
                // A whole escape counts as one, whatever it prints: \w'a\(bub' gives 3.
                count = std::min(count + 1, INT_MAX / 2);
            }
            return *p == delim ? p + 1 : p;
        });
        // Stored after the loop, because escapes inside the argument may have overwritten
        // numeric_result.
        numeric_result = count;
        return p;
    }
    case 'z':
        // The character after \z is dropped; if it begins an escape, that escape runs silently
        // instead.
        if (escapesym && c[1] == escapesym)
            return suppressed(*this, [&] { return interpret_escape(c + 2); });
        return c[1] ? c + 2 : c + 1;
    case '{':
        ++brace_depth;
        return c + 1;
    case '}':
        // A closing brace without an opening one is ignored, so the depth does not go negative.
        if (brace_depth > 0) --brace_depth;
        return c + 1;
    default:
        out_char(ch);
        return c + 1;
    }
}

// Evaluates one condition or expression and returns the position after it. It can be a negation, a
// comparison of two delimited strings, the letters n (true) or t (false), or a number. At the
// nesting limit the rest of the text is skipped and the result is 0.
char* Converter::evaluate(char* c, int& result) {
    result = 0;
    if (nesting >= kMaxNesting) return c + std::strlen(c);
    ++nesting;
    if (*c == '!') {
        int v;
        c = evaluate(c + 1, v);
        result = v == 0;
    } else if (int len = delimiter_length(c, escapesym)) {
        char delim[4];
        std::memcpy(delim, c, static_cast<size_t>(len));
        char* s1 = c + len;
        char* e1 = find_delimiter(s1, delim, len);
        // The middle delimiter ends the first string and starts the second, as in 'ab'ab', which
        // gives 1. If it is missing, the second string is empty and begins at the line's end.
        char* s2 = *e1 == *delim ? e1 + len : e1;
        char* e2 = find_delimiter(s2, delim, len);
        char* after = *e2 == *delim ? e2 + len : e2;
        // Both sides are formatted the way they would be printed, without printing them.
        const int saved_pos = curpos, saved_font = current_font, saved_size = current_size;
        auto format = [&](char* from, char* to) {
            std::string text;
            // The scan stops at a NUL, so one is put into the page buffer for the time of the call
            // and the byte there is then put back.
            const char saved = *to;
            *to = 0;
            scan(from, false, &text);
            *to = saved;
            return text;
        };
        std::string a = format(s1, e1);
        std::string b = s2 < e2 ? format(s2, e2) : std::string();
        // Formatting may have moved the column or switched font and size; undoing that keeps the
        // comparison from affecting the text that follows.
        curpos = saved_pos;
        current_font = saved_font;
        current_size = saved_size;
        result = a == b;
        c = after;
    } else if (*c == 'n') {
        result = 1;
        ++c;
    } else if (*c == 't') {
        result = 0;
        ++c;
    } else {
        c = evaluate_numeric(c, result);
    }
    --nesting;
    return c;
}

// Works strictly from left to right without precedence: 2+3*4 gives 20, and 2+(3*4) gives 14. It
// stops at white space, a closing parenthesis or the end of the text, and leaves that character
// unread. Values are clamped after each term, so the next operation cannot overflow a long long.
char* Converter::evaluate_numeric(char* c, int& result) {
    long long value = 0;
    bool have = false;
    int op = 0;             // pending operator
    bool drop_next = false; // the next term follows an unknown operator
    bool negate = false;
    auto is_term_start = [&](char ch) {
        return is_digit(ch) || ch == '.' || ch == '(' || (escapesym && ch == escapesym);
    };
    auto read_op = [&](char*& p) -> int {
        const char a = p[0], b = p[1];
        // Two-character operators are tried first, or <= would be read as < followed by =. They
        // are returned as 'l' and 'g'; == and a single = mean the same.
        if ((a == '<' || a == '>') && b == '=') {
            p += 2;
            return a == '<' ? 'l' : 'g';
        }
        if (a == '=' && b == '=') {
            p += 2;
            return '=';
        }
        // strchr also finds the terminating NUL of its string, hence the extra test of a.
        if (std::strchr("+-*/%<>=&:", a) && a) {
            ++p;
            return a;
        }
        return 0;
    };
    auto apply = [](int o, long long l, long long r) -> long long {
        switch (o) {
        case '+':
            return l + r;
        case '-':
            return l - r;
        case '*':
            return l * r;
        case '/':
            // Dividing by zero, here and in the remainder, keeps the left operand.
            return r ? l / r : l;
        case '%':
            return r ? l % r : l;
        case '<':
            return l < r;
        case '>':
            return l > r;
        case 'l':
            return l <= r;
        case 'g':
            return l >= r;
        case '=':
            return l == r;
        case '&':
            return l && r;
        case ':':
            return l || r;
        }
        return l;
    };
    auto report = [&](char ch) {
        err += "roffweb: unknown operator ";
        err += ch;
        err += ".\n";
    };

    while (*c && !is_space(*c) && *c != ')' && !stopped) {
        const bool expecting_term = !have || op != 0 || drop_next;
        // Where a term is due, a minus is a sign rather than an operator, and two cancel out: 3--2
        // gives 5.
        if (expecting_term && *c == '-') {
            negate = !negate;
            ++c;
            continue;
        }
        if (is_term_start(*c)) {
            const char first = *c;
            long long t = 0;
            if (*c == '(') {
                int v;
                if (nesting >= kMaxNesting) {
                    c += std::strlen(c);
                    break;
                }
                // Parentheses recurse without passing through evaluate, so they have to count
                // towards the nesting limit themselves. The inner call stops at the closing
                // parenthesis, which is skipped here; a missing one is tolerated.
                ++nesting;
                c = evaluate_numeric(c + 1, v);
                --nesting;
                if (*c == ')') ++c;
                t = v;
            } else if (escapesym && *c == escapesym) {
                numeric_result = 0;
                c = suppressed(*this, [&] { return interpret_escape(c + 1); });
                t = numeric_result;
            } else {
                double number = 0;
                while (is_digit(*c))
                    number = std::min(number * 10 + (*c++ - '0'), 1e12);
                if (*c == '.') {
                    ++c;
                    double scale = 0.1;
                    while (is_digit(*c)) {
                        number += (*c++ - '0') * scale;
                        scale /= 10;
                    }
                }
                if (is_alpha(*c)) {
                    // The unit i is worth 10, so 1.5i gives 15. Any other single letter is skipped
                    // without scaling: 3n is 3.
                    if (*c == 'i') number *= 10;
                    ++c;
                }
                t = std::llround(std::min(number, 1e12));
            }
            t = clamp_number(negate ? -t : t);
            negate = false;
            if (drop_next) {
                drop_next = false;
            } else if (!have) {
                value = t;
                have = true;
            } else if (op) {
                value = apply(op, value, t);
                op = 0;
            } else {
                // Two terms with no operator between them: 5(3) reports the parenthesis and keeps
                // 5.
                report(first);
            }
            value = clamp_number(value);
            continue;
        }
        if (int o = read_op(c)) {
            if (!have) have = true; // an operator first works on 0
            // A later operator replaces one still waiting for its term, so 5+*3 is worked out as
            // 5*3.
            op = o;
            continue;
        }
        // The term after an unknown operator is read but thrown away: 5#3 reports # and yields 5.
        // Before the first value, or while an operator is pending, such a character is skipped
        // without a message.
        if (have && !op) {
            report(*c);
            drop_next = true;
        }
        ++c;
    }
    result = clamp_number(value);
    return c;
}

} // namespace roffweb
