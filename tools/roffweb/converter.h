#pragma once
// The converter's shared state and the entry points its parts call on each other.
//
// The page is held in one mutable buffer and walked with raw positions: requests overwrite
// separators and quotes in place, and every buffer that is ever scanned starts with a byte before
// its first character (so "start of a line" can look back) and ends in a NUL.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace roffweb {

// Two-character roff names; a one-character name has a blank as its second character.
constexpr int name_key(unsigned char c1, unsigned char c2) {
    return c1 * 256 + c2;
}
constexpr int name_key(const char* two) {
    return name_key(static_cast<unsigned char>(two[0]),
                    static_cast<unsigned char>(two[1] ? two[1] : ' '));
}

enum Font { FontRoman = 0, FontItalic = 1, FontBold = 2, FontTypewriter = 3 };

// List kinds per depth.
enum ListKind { ListNone = 0, ListDefinition = 1, ListBullet = 2, ListNumbered = 4 };

struct StringDef {
    int key;
    int width;
    std::string text;
};

struct Register {
    int key;
    int value;
    int increment;
};

struct Macro {
    int key;
    std::string body;
};

// Numbers from the page that turn into repeated output (indents, tab stops, table gaps) are
// held to this many columns, so that a stray huge value cannot exhaust memory.
constexpr int kMaxRepeat = 1000;
// Recursion through scanner, requests and escapes is bounded; deeper input is dropped.
constexpr int kMaxNesting = 400;
// User macros calling user macros deeper than this are stopped with a warning.
constexpr int kMaxMacroDepth = 40;
// Macros that call several others can grow without nesting deeply; a page gets this many calls.
constexpr long kMaxMacroCalls = 200000;
// Strings and diversions never grow past this many bytes.
constexpr size_t kMaxStringLength = 1 << 16;
constexpr size_t kPendingLineMax = 10001;
// Tables of a page write this many bytes in full; beyond it their rows end after the last cell
// that holds data (a wide format repeats its empty cells for every data line).
constexpr size_t kMaxTableOutput = 1 << 22;
// Output columns and tab stops stay within this, so column arithmetic never overflows.
constexpr int kMaxColumn = 1 << 24;
// Numbers in expressions saturate at half the range of an int: the sum of two still fits an
// int, and their product a long long.
inline int clamp_number(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
}

struct Converter {
    // Set-up
    std::string docname;
    std::string out;      // standard output
    std::string err;      // standard error
    bool stopped = false; // ab or ex ended the program

    // Characters
    char escapesym = '\\';
    char nobreaksym = '\'';
    char controlsym = '.';
    char fieldsym = 0;
    char padsym = 0;

    bool fillout = true;
    int curpos = 0;
    std::array<int, 20> tabstops{8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96};
    int maxtstop = 12;
    bool output_possible = false; // the page header has run
    int current_font = FontRoman;
    int current_size = 0;
    bool continuation = false; // \c: drop the next newline of output
    int brace_depth = 0;
    std::vector<std::string>* macro_args = nullptr;
    bool dd_pending = false;
    bool tab_seen = false;
    bool mdoc_macro_mode = false;
    bool capturing = false;
    std::string capture;
    std::string pending_line;
    int numeric_result = 0;
    bool suppress_output = false;
    bool copy_mode = false;
    int nesting = 0;
    int macro_depth = 0;
    long macro_calls = 0;
    bool macro_warned = false;
    // Moves the output column on; widths from strings can add up past any real line.
    void advance_column(long long n) {
        curpos = static_cast<int>(std::min<long long>(curpos + n, kMaxColumn));
    }

    // Requests
    int list_depth = 0;
    std::vector<int> list_kind = std::vector<int>(1, ListNone);
    int display_flags = 0;
    std::vector<Macro> macros;       // newest last
    std::vector<StringDef> strings;  // newest last
    std::vector<Register> registers; // newest last
    bool last_condition_false = false;
    bool in_synopsis = false;
    int nm_count = 0;
    std::string nm_name;
    bool mdoc = false;
    std::string index_label = "ixAAA";

    // Page
    std::string heading_label = "lbAA";
    std::string toc;
    int toc_level = 0;

    // ---- input, scanner, output
    void emit(std::string_view text);
    char* scan(char* c, bool line_mode, std::string* target);
    char* scan_macro_line(char* c, bool line_mode, std::string* target);
    // Scans a text of our own (not part of the page) into the output or a target.
    void scan_text(std::string_view text, std::string* target = nullptr);
    void replace_quotes(char* c);
    struct Args {
        std::vector<char*> starts;
        char* end; // position after the line
    };
    Args split_arguments(char* c);
    char* skip_line(char* c);
    static void append_escaped_char(std::string& to, unsigned char ch);

    // ---- requests
    char* dispatch(char* c);
    char* request(int key, char* name, char* p);
    int& kind_here() { return list_kind[static_cast<size_t>(list_depth)]; }
    void deeper_list();
    void close_lists();
    void open_definition_list(const char* text);
    void end_indent();
    void plain_text(const char* tag); // roman, normal size, then the tag
    void text_end();
    void column_update();
    char* paragraph(char* p);
    char* condition_true(char* q);
    char* define_macro(char* p, bool append);
    char* call_macro(const std::string& definition, char* p);

    // ---- page
    char* page_header(char* args, bool is_dt);
    char* heading(char* text, int level);
    void link_pass(std::string_view line);
    void finish_page();

    // ---- escapes
    char* interpret_escape(char* c);
    std::string change_font(int code);
    std::string change_size(int value);
    void emit_font(int code);
    void emit_size(int value);
    char* evaluate(char* c, int& result);
    char* evaluate_numeric(char* c, int& result);
    const StringDef* find_string(int key) const;
    StringDef* find_string(int key);
    Register* find_register(int key);
    void emit_special(int key);

    // ---- tables
    char* table(char* c);
    size_t table_output = 0; // bytes written by the page's tables so far
};

// The text of a line up to (not including) its newline or NUL.
inline char* line_end(char* c) {
    while (*c && *c != '\n')
        ++c;
    return c;
}
inline char* past_line(char* c) {
    c = line_end(c);
    return *c ? c + 1 : c;
}
// The text of an argument that split_arguments cut out.
inline std::string_view arg_view(const char* start) {
    const char* e = start;
    while (*e && *e != '\n')
        ++e;
    return {start, static_cast<size_t>(e - start)};
}
inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
inline bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
inline bool is_alpha(char c) {
    return is_upper(c) || is_lower(c);
}
inline bool is_alnum(char c) {
    return is_alpha(c) || is_digit(c);
}

// Advances a label such as "ixAAA": the last letter counts from A to Z, a Z turns into A and
// carries into the letter before (never into the fixed prefix of `prefix` characters).
void advance_label(std::string& label, size_t prefix);

// Text with <, >, &, " escaped and control bytes dropped.
std::string html_escaped(std::string_view text);

} // namespace roffweb
