// Symbol decoder: special names, the split into name and signature, operator names, types,
// argument lists, class names, qualified names, templates, and the Ada names.
//
// Every text lives in storage from libiberty's checked allocation, so running out of memory ends
// the program with the allocator's message instead of leaving a half-built name behind. The
// cursor always points into a NUL-terminated text; nothing here skips past that NUL.
#include "demangle.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include <libiberty/libiberty.h>

namespace spot_demangle {
namespace {

// Guards against hostile names: nesting deeper than any real declaration, and back-references
// or repeats whose expansion would grow without end. Real names stay far below both.
constexpr int kMaxDepth = 200;
constexpr long kMaxWork = 1L << 24;
constexpr int kMaxRepeats = 1000;

bool is_marker(char c) {
    return c == '$' || c == '.';
}
// A plain range test does not depend on the locale and accepts negative char values, which isdigit
// does not.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_xdigit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Bytes left before the NUL. A length read from the name is compared with this before the cursor
// moves that far, which keeps the cursor inside the text.
size_t rest(const char* p) {
    return strlen(p);
}

// The caller owns the result and releases it with free. A null s is allowed only with n equal to
// 0, where the copy is skipped.
char* copy_text(const char* s, size_t n) {
    char* r = static_cast<char*>(xmalloc(n + 1));
    if (n) memcpy(r, s, n);
    r[n] = '\0';
    return r;
}

// Deleter for unique_ptr: these texts come from xmalloc, so they must go back through free and not
// through delete.
struct free_text {
    void operator()(char* p) const { free(p); }
};

// A growable text: start, end of text, end of storage. The first 32 bytes of storage live in the
// buffer itself, since most texts here are a word or two and die young; a longer one moves to
// the heap, growing to twice (needed + current length) whenever the room runs out.
class text_buffer {
  public:
    text_buffer() = default;
    ~text_buffer() { release(); }
    text_buffer(const text_buffer&) = delete;
    text_buffer& operator=(const text_buffer&) = delete;
    // Leaves the source without storage, as if it had just been made. parse_nested_arguments
    // relies on that when it moves the previous argument aside.
    text_buffer(text_buffer&& o) noexcept { take(o); }
    text_buffer& operator=(text_buffer&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }

    // No storage at all: never written to since it was made or released.
    bool none() const { return b_ == nullptr; }
    // Also true when there is no storage, since both pointers are null then. none() tells that
    // case from a buffer that was written to and then cleared.
    bool empty() const { return p_ == b_; }
    size_t length() const { return static_cast<size_t>(p_ - b_); }
    char back() const { return empty() ? '\0' : p_[-1]; }
    const char* data() const { return b_; }

    void append(const char* s) {
        if (s && *s) append(s, strlen(s));
    }
    // s must not point into this buffer, because make_room may move the storage before the copy is
    // made. The text carries no NUL until take_string adds one.
    void append(const char* s, size_t n) {
        if (n == 0) return;
        make_room(n);
        memcpy(p_, s, n);
        p_ += n;
    }
    void append(const text_buffer& o) { append(o.b_, o.length()); }
    void prepend(const char* s) {
        if (s && *s) prepend(s, strlen(s));
    }
    // The old text moves up by n and overlaps its new place, hence memmove. Declarators grow this
    // way from the inside out: "*" put before "const" gives "*const".
    void prepend(const char* s, size_t n) {
        if (n == 0) return;
        make_room(n);
        memmove(b_ + n, b_, length());
        memcpy(b_, s, n);
        p_ += n;
    }
    void prepend(const text_buffer& o) { prepend(o.b_, o.length()); }
    // Keeps the storage for the next text, so a buffer that has been written to still answers
    // false to none().
    void clear() { p_ = b_; }
    // The inline bytes are part of the object and must not reach free. Nulling all three pointers
    // lets the destructor or a later append follow without harm.
    void release() {
        if (b_ != small_) free(b_);
        b_ = p_ = e_ = nullptr;
    }
    // Ends the text with a NUL and hands it to the caller in storage of its own.
    char* take_string() {
        char* r;
        if (b_ == nullptr || b_ == small_) {
            r = copy_text(b_ ? b_ : "", length());
        } else {
            // May move the block, so b_ is read only after the NUL is in place.
            make_room(1);
            *p_ = '\0';
            r = b_;
            // Keeps the release() below from freeing the block that now belongs to the caller.
            b_ = nullptr;
        }
        release();
        return r;
    }

  private:
    static constexpr size_t kSmall = 32;

    // Afterwards at least n bytes are free at p_. For example, 30 inline characters plus 5 more do
    // not fit in 32, so the text moves to a heap block of 2 * (5 + 30) = 70 bytes.
    void make_room(size_t n) {
        if (!b_) {
            if (n <= kSmall) {
                b_ = small_;
                e_ = small_ + kSmall;
            } else {
                b_ = static_cast<char*>(xmalloc(n));
                e_ = b_ + n;
            }
            p_ = b_;
        } else if (static_cast<size_t>(e_ - p_) < n) {
            // Taken before the storage moves, because p_ still points into the old block and has
            // to be rebuilt from the length.
            size_t len = length();
            size_t size = 2 * (n + len);
            if (b_ == small_) {
                char* heap = static_cast<char*>(xmalloc(size));
                memcpy(heap, small_, len);
                b_ = heap;
            } else {
                b_ = static_cast<char*>(xrealloc(b_, size));
            }
            p_ = b_ + len;
            e_ = b_ + size;
        }
    }
    // Expects this object to own no heap block, since the pointers are overwritten without a free.
    // Both callers see to that.
    void take(text_buffer& o) {
        // Inline text has to be copied: taking over the pointers would leave them aimed at the
        // other object's own bytes, which die with it.
        if (o.b_ == o.small_) {
            memcpy(small_, o.small_, o.length());
            b_ = small_;
            p_ = small_ + o.length();
            e_ = small_ + kSmall;
        } else {
            b_ = o.b_;
            p_ = o.p_;
            e_ = o.e_;
        }
        o.b_ = o.p_ = o.e_ = nullptr;
    }

    char* b_ = nullptr;
    char* p_ = nullptr;
    char* e_ = nullptr;
    char small_[kSmall];
};

// Storage for the remembered names of one decoding: they are only ever added, and all die
// together with the decoding.
class arena {
  public:
    arena() = default;
    ~arena() {
        while (chunk* c = head_) {
            // The link is read before the chunk that holds it is freed.
            head_ = c->next;
            free(c);
        }
    }
    arena(const arena&) = delete;
    arena& operator=(const arena&) = delete;

    char* copy(const char* s, size_t n) {
        // Before the first copy both pointers are null, so the room is 0 and this branch makes the
        // first chunk. What was left of an earlier chunk is not used again.
        if (static_cast<size_t>(end_ - cur_) < n + 1) {
            // A text longer than a chunk gets one of exactly its own size: 2000 characters take
            // 2001 bytes, fill it at once, and the next copy opens another.
            size_t size = n + 1 > kChunk ? n + 1 : kChunk;
            chunk* c = static_cast<chunk*>(xmalloc(sizeof(chunk) + size));
            c->next = head_;
            head_ = c;
            cur_ = c->text;
            end_ = c->text + size;
        }
        char* r = cur_;
        if (n) memcpy(r, s, n);
        r[n] = '\0';
        cur_ += n + 1;
        return r;
    }

  private:
    static constexpr size_t kChunk = 1024;
    struct chunk {
        chunk* next;
        // The text bytes follow the header in the same allocation, so one free releases both.
        char text[];
    };
    chunk* head_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

// An array of private copies; an entry may be empty (nullptr) while a slot waits to be filled.
// Room for the first `initial` entries is part of the table; it doubles from there.
class string_table {
  public:
    static constexpr int kInline = 5;
    // The starting capacity may be below the inline room but not above it, since the first entries
    // are written straight into inline_.
    string_table(arena& store, int initial) : store_(store), capacity_(initial) {
        if (capacity_ > kInline) capacity_ = kInline;
    }
    ~string_table() {
        if (items_ != inline_) free(items_);
    }
    string_table(const string_table&) = delete;
    string_table& operator=(const string_table&) = delete;

    int count() const { return count_; }
    // There is no range check, so callers compare the index with count() first. A slot that is
    // reserved but not yet filled gives nullptr, which text_buffer::append(const char*) ignores.
    const char* at(int i) const { return items_[i]; }
    // Returns the index of the new entry, which is the number that back-references in the name
    // use. The order of calls to add and reserve therefore decides what a later reference means.
    int add(const char* s, size_t n) {
        if (count_ == capacity_) {
            capacity_ *= 2;
            // The inline array cannot be given to realloc, so the first growth copies it by hand.
            // A table that starts at 3 moves to the heap with room for 6 when the fourth entry
            // arrives.
            if (items_ == inline_) {
                char** heap = static_cast<char**>(xmalloc(sizeof(char*) * capacity_));
                memcpy(heap, inline_, sizeof(char*) * count_);
                items_ = heap;
            } else {
                items_ = static_cast<char**>(xrealloc(items_, sizeof(char*) * capacity_));
            }
        }
        items_[count_] = s ? store_.copy(s, n) : nullptr;
        return count_++;
    }
    // An empty text is stored as "", which keeps it distinct from the nullptr of a slot still
    // waiting.
    int add(const text_buffer& t) { return add(t.none() ? "" : t.data(), t.length()); }
    // Takes a number before the text is known, so that entries added while parsing the inner parts
    // get later numbers than the whole.
    int reserve() { return add(nullptr, 0); }
    void set(int i, const char* s, size_t n) { items_[i] = store_.copy(s, n); }
    void set(int i, const text_buffer& t) { set(i, t.none() ? "" : t.data(), t.length()); }
    // Only the count is reset. The copies stay in the arena until the decoding ends.
    void clear() { count_ = 0; }

  private:
    arena& store_;
    char** items_ = inline_;
    int count_ = 0;
    int capacity_;
    char* inline_[kInline];
};

// Tells parse_template_value how a value of the type is spelled. Zero doubles as the failure
// result of the type parsers, so a successful parse must return some other kind.
enum type_kind { tk_none = 0, tk_pointer, tk_reference, tk_integral, tk_bool, tk_char, tk_real };

// Everything one decoding remembers: the three tables for back-references, the pending constructor
// and destructor marks, template arguments, repeats and limits. Nearly every parser takes it by
// reference, together with a cursor into the name and a buffer for output.
struct demangle_state {
    // Must stay ahead of the tables: they hold a reference to it, so it has to be constructed
    // first and destroyed last.
    arena store;
    int options = 0;
    // Holds the encoded text of each type, not its decoded form. "T" and "N" references parse that
    // text again.
    string_table types{store, 3};
    // Holds decoded names, each with its full scope, for references that begin with "K".
    string_table classes{store, 5};
    // Holds decoded names for references that begin with "B", numbered separately from the classes
    // above.
    string_table bases{store, 5};
    // Works as bits: 1 means a constructor name still has to be written, 2 means the symbol is a
    // "global constructors" one. Both can be set, giving 3. The destructor field below follows the
    // same scheme.
    int constructor = 0;
    int destructor = 0;
    int static_member = 0;
    int template_start = 0;
    // An OR of the qualifier_code bits that apply to a member function as a whole, written after
    // its argument list.
    int qualifiers = 0;
    int import_stub = 0;
    string_table template_arguments{store, 4};
    // While this is false, a reference to a template parameter is written as a placeholder such as
    // "T0".
    bool has_template_arguments = false;
    // A count and not a flag, because argument lists nest: only leaving the outermost nested list
    // brings it back to 0.
    int forgetting_types = 0;
    text_buffer previous_argument;
    int repeats = 0;
    int depth = 0;
    long work = 0;
};

// The spelling is put directly after the word "operator", so " new" begins with a blank to give
// "operator new", while "=" gives "operator=".
struct operator_entry {
    const char* code;
    const char* spelling;
};

// clang-format off
constexpr operator_entry operator_table[] = {
    {"nw", " new"}, {"dl", " delete"}, {"new", " new"}, {"delete", " delete"},
    {"vn", " new []"}, {"vd", " delete []"}, {"as", "="}, {"ne", "!="},
    {"eq", "=="}, {"ge", ">="}, {"gt", ">"}, {"le", "<="},
    {"lt", "<"}, {"plus", "+"}, {"pl", "+"}, {"apl", "+="},
    {"minus", "-"}, {"mi", "-"}, {"ami", "-="}, {"mult", "*"},
    {"ml", "*"}, {"amu", "*="}, {"aml", "*="}, {"convert", "+"},
    {"negate", "-"}, {"trunc_mod", "%"}, {"md", "%"}, {"amd", "%="},
    {"trunc_div", "/"}, {"dv", "/"}, {"adv", "/="}, {"truth_andif", "&&"},
    {"aa", "&&"}, {"truth_orif", "||"}, {"oo", "||"}, {"truth_not", "!"},
    {"nt", "!"}, {"postincrement", "++"}, {"pp", "++"}, {"postdecrement", "--"},
    {"mm", "--"}, {"bit_ior", "|"}, {"or", "|"}, {"aor", "|="},
    {"bit_xor", "^"}, {"er", "^"}, {"aer", "^="}, {"bit_and", "&"},
    {"ad", "&"}, {"aad", "&="}, {"bit_not", "~"}, {"co", "~"},
    {"call", "()"}, {"cl", "()"}, {"alshift", "<<"}, {"ls", "<<"},
    {"als", "<<="}, {"arshift", ">>"}, {"rs", ">>"}, {"ars", ">>="},
    {"component", "->"}, {"pt", "->"}, {"rf", "->"}, {"indirect", "*"},
    {"method_call", "->()"}, {"addr", "&"}, {"array", "[]"}, {"vc", "[]"},
    {"compound", ", "}, {"cm", ", "}, {"cond", "?:"}, {"cn", "?:"},
    {"max", ">?"}, {"mx", ">?"}, {"min", "<?"}, {"mn", "<?"},
    {"nop", ""}, {"rm", "->*"}, {"sz", "sizeof "},
};
// clang-format on
static_assert(std::size(operator_table) == 79);

// Needs the whole code to match, so "ne" does not find "new". Returns nullptr for an unknown code,
// and the caller then keeps the name as it is.
const operator_entry* find_operator(const char* code, size_t n) {
    for (const operator_entry& op : operator_table)
        if (strlen(op.code) == n && memcmp(op.code, code, n) == 0) return &op;
    return nullptr;
}

// Each qualifier has a bit of its own, so codes can be ORed together, and the sum is the index
// into qualifier_words: const (1) with volatile (2) gives 3, "const volatile". Zero means the
// letter is no qualifier.
int qualifier_code(char c) {
    switch (c) {
    case 'C':
        return 1;
    case 'V':
        return 2;
    case 'u':
        return 4;
    default:
        return 0;
    }
}

const char* qualifier_words(int bits) {
    static const char* const words[] = {"",
                                        "const",
                                        "volatile",
                                        "const volatile",
                                        "__restrict",
                                        "const __restrict",
                                        "volatile __restrict",
                                        "const volatile __restrict"};
    return words[bits & 7];
}

// Decimal count: the run of digits, 0 when there is none, -1 when it does not fit an int.
int decimal_count(const char*& p) {
    long long v = 0;
    bool overflow = false;
    // Digits are consumed even after an overflow, so the cursor ends behind the run either way.
    // The value stops growing at that point, which keeps v itself from overflowing.
    while (is_digit(*p)) {
        if (!overflow) {
            v = v * 10 + (*p - '0');
            if (v > INT_MAX) overflow = true;
        }
        ++p;
    }
    return overflow ? -1 : static_cast<int>(v);
}

// "_" digits "_", or one digit; -1 for anything else.
int underscored_count(const char*& p) {
    // For example "_12_" gives 12, but "12" gives 1 and leaves the "2" in the text, since without
    // underscores the count is a single digit.
    if (*p == '_') {
        ++p;
        if (!is_digit(*p)) return -1;
        int v = decimal_count(p);
        if (v < 0 || *p != '_') return -1;
        ++p;
        return v;
    }
    if (!is_digit(*p)) return -1;
    return *p++ - '0';
}

// One digit, or a longer run of digits when an "_" ends it.
bool short_count(const char*& p, int& out) {
    if (!is_digit(*p)) return false;
    const char* q = p;
    while (is_digit(*q))
        ++q;
    // The closing "_" decides how the digits are read: "12_" is the count 12, while in "12F" the
    // count is 1 and "2F" stays for the next step.
    if (q - p > 1 && *q == '_') {
        int v = decimal_count(p);
        if (v < 0) return false;
        ++p;
        out = v;
        return true;
    }
    out = *p++ - '0';
    return true;
}

// Adds to a running total that is never lowered. The extra 1 makes steps that yield no text count
// too, so a loop without output also runs into the limit.
bool charge(demangle_state& S, size_t n) {
    S.work += static_cast<long>(n) + 1;
    return S.work <= kMaxWork;
}

// Counts one level of recursion for as long as it lives, so each return path gives the level back.
// The constructor cannot refuse, so the caller has to test ok() before going on. That test also
// charges one unit of work.
struct depth_guard {
    explicit depth_guard(demangle_state& s) : S(s) { ++S.depth; }
    ~depth_guard() { --S.depth; }
    bool ok() const { return S.depth <= kMaxDepth && charge(S, 0); }
    demangle_state& S;
};

// Numbers are handed out in the order of these calls. A missing or extra call would shift what
// later "T" and "N" references point to.
void remember_type(demangle_state& S, const char* start, size_t n) {
    if (S.forgetting_types > 0) return;
    S.types.add(start, n);
}

// The grammar is recursive: a type may hold a qualified name, whose parts are types again, and a
// template value may hold a whole symbol. Hence the declarations ahead of the bodies.
char* decode_symbol(const char* mangled, int options, int depth);
char* decode_name(demangle_state& S, const char* name);
int parse_type(demangle_state& S, const char*& p, text_buffer& out);
int parse_basic_type(demangle_state& S, const char*& p, text_buffer& out);
bool parse_arguments(demangle_state& S, const char*& p, text_buffer& out);
bool parse_qualified_name(demangle_state& S, const char*& p, text_buffer& out, bool function_name,
                          bool append);
bool parse_template(demangle_state& S, const char*& p, text_buffer& out, text_buffer* plain,
                    bool class_template, bool remember);
bool parse_template_value(demangle_state& S, const char*& p, text_buffer& out, int kind);

// "X"/"Y"/"z" references to a template parameter, after the letter: index, then level.
bool parse_template_parameter(demangle_state& S, const char*& p, text_buffer& out) {
    int i = underscored_count(p);
    if (i < 0) return false;
    // Without known arguments any index passes, as only its number is printed below.
    if (S.has_template_arguments && i >= S.template_arguments.count()) return false;
    // The level has to be read to move the cursor past it, but its value does not affect the text:
    // "X01" is parameter 0 at level 1.
    if (underscored_count(p) < 0) return false;
    if (S.has_template_arguments) {
        out.append(S.template_arguments.at(i));
    } else {
        char buf[24];
        snprintf(buf, sizeof buf, "T%d", i);
        out.append(buf);
    }
    return true;
}

// Types inside a function type's argument list are never remembered, and repeats there do not
// leak into the outer list.
bool parse_nested_arguments(demangle_state& S, const char*& p, text_buffer& out) {
    ++S.forgetting_types;
    // Moving the text out leaves no previous argument, so an inner list that opens with a repeat
    // is refused and does not pick up an argument of the outer list.
    text_buffer saved = std::move(S.previous_argument);
    int saved_repeats = std::exchange(S.repeats, 0);
    bool ok = parse_arguments(S, p, out);
    S.previous_argument = std::move(saved);
    S.repeats = saved_repeats;
    --S.forgetting_types;
    return ok;
}

// Reads modifiers from the outside in and builds the declarator around them, then writes the base
// type followed by the declarator. "PCc" first gives "*", then "const *", and with the base it
// becomes "char const *" when OPT_ANSI is set. The result is the kind of the outermost pointer or
// reference, else that of the base, and tk_none on failure.
int parse_type(demangle_state& S, const char*& outer, text_buffer& out) {
    depth_guard guard(S);
    if (!guard.ok()) return tk_none;
    // The base is written straight to the output; the declarator follows it at the end. A
    // failure leaves a partial text there, but every failure ends the whole decoding.
    const size_t out_start = out.length();
    text_buffer decl;
    const char* borrowed = nullptr;
    // Points at the cursor in use. It starts as the caller's and is switched to the borrowed text
    // at a "T", after which the caller's cursor stays where it is.
    const char** c = &outer;
    int kind = tk_none, base_kind = tk_none;
    bool ok = true, done = false;
    while (ok && !done) {
        char ch = **c;
        switch (ch) {
        case 'P':
        case 'p':
            ++*c;
            decl.prepend("*");
            // Only the first pointer or reference sets the kind, since that is the outermost one.
            if (!kind) kind = tk_pointer;
            break;
        case 'R':
            ++*c;
            decl.prepend("&");
            if (!kind) kind = tk_reference;
            break;
        case 'A':
            ++*c;
            // Brackets bind tighter than "*", so what is there already goes in parentheses:
            // "PA5_i" becomes "int (*)[5]". With nothing there, "A5_i" is just "int [5]".
            if (!decl.empty()) {
                decl.prepend("(");
                decl.append(")");
            }
            decl.append("[");
            if (**c != '_') ok = parse_template_value(S, *c, decl, tk_integral);
            if (ok && **c == '_') ++*c;
            decl.append("]");
            break;
        case 'T': {
            // The rest of this type is the remembered one; the outer text goes on after the count.
            ++*c;
            int i;
            if (!short_count(*c, i) || i >= S.types.count()) {
                ok = false;
                break;
            }
            // A remembered text can refer only to entries made before it, as it was added after it
            // had been parsed. Following such references therefore comes to an end.
            borrowed = S.types.at(i);
            c = &borrowed;
            break;
        }
        case 'F':
            ++*c;
            // A pointer to a function needs parentheses around the "*": "PFi_v" gives "(*)", then
            // "(*)(int)", and with the return type "void (*)(int)". The "_" between arguments and
            // return type is skipped below.
            if (!decl.empty()) {
                decl.prepend("(");
                decl.append(")");
            }
            ok = parse_nested_arguments(S, *c, decl);
            if (ok) {
                if (**c == '_')
                    ++*c;
                else if (**c != '\0')
                    ok = false;
            }
            break;
        case 'M':
        case 'O': {
            bool member_function = ch == 'M';
            ++*c;
            if (!is_digit(**c) && **c != 't') {
                ok = false;
                break;
            }
            // The text grows on both sides of the "*" already there. For "PM3FooFi_v" it goes from
            // "*)" to "::*)", "Foo::*)" and "(Foo::*)", then takes the arguments, and ends as
            // "void (Foo::*)(int)".
            decl.append(")");
            decl.prepend("::");
            if (is_digit(**c)) {
                int n = decimal_count(*c);
                if (n < 0 || static_cast<size_t>(n) > rest(*c)) {
                    ok = false;
                    break;
                }
                decl.prepend(*c, n);
                *c += n;
            } else {
                text_buffer cls;
                if (!(ok = parse_template(S, *c, cls, nullptr, true, true))) break;
                decl.prepend(cls);
            }
            decl.prepend("(");
            int member_qualifiers = 0;
            if (member_function) {
                // A qualifier here belongs to the member function and not to the pointer, so it is
                // kept back and written after the argument list.
                if (int q = qualifier_code(**c)) {
                    member_qualifiers = q;
                    ++*c;
                }
                if (**c != 'F') {
                    ok = false;
                    break;
                }
                ++*c;
                if (!(ok = parse_nested_arguments(S, *c, decl))) break;
            }
            if (**c != '_') {
                ok = false;
                break;
            }
            ++*c;
            if ((S.options & OPT_ANSI) && member_qualifiers) {
                if (!decl.empty()) decl.append(" ");
                decl.append(qualifier_words(member_qualifiers));
            }
            break;
        }
        // Consumed without any output, so parse_basic_type does not see a "G" that stands in front
        // of a type read here.
        case 'G':
            ++*c;
            break;
        case 'C':
        case 'V':
        case 'u':
            ++*c;
            // The letter is consumed either way. Without OPT_ANSI the qualifier is just not shown.
            if (S.options & OPT_ANSI) {
                if (!decl.empty()) decl.prepend(" ");
                decl.prepend(qualifier_words(qualifier_code(ch)));
            }
            break;
        default:
            done = true;
            switch (ch) {
            case 'B': {
                ++*c;
                int i;
                if (!short_count(*c, i) || i >= S.bases.count())
                    ok = false;
                else
                    out.append(S.bases.at(i));
                break;
            }
            case 'K':
            case 'Q':
                ok = parse_qualified_name(S, *c, out, false, true);
                break;
            case 'X':
            case 'Y':
                ++*c;
                ok = parse_template_parameter(S, *c, out);
                break;
            default:
                base_kind = parse_basic_type(S, *c, out);
                ok = base_kind != tk_none;
                break;
            }
            break;
        }
    }
    // Charges the length of the finished type, which bounds names whose references make each type
    // longer than the one before.
    if (!ok || !charge(S, out.length() - out_start + decl.length())) return tk_none;
    if (!decl.empty()) {
        out.append(" ");
        out.append(decl);
    }
    if (kind) return kind;
    // Bases read through "B", "K", "Q", "X" or "Y" set no kind, and a template value of such a
    // type is then read as an integral one.
    return base_kind ? base_kind : tk_integral;
}

// After the "I" (or the digit after "G"): "_" hex digits "_", or two hex digits.
bool parse_sized_integer(const char*& p, text_buffer& t) {
    const char* digits;
    size_t n;
    if (*p == '_') {
        digits = ++p;
        while (is_xdigit(*p))
            ++p;
        if (*p != '_') return false;
        n = static_cast<size_t>(p - digits);
        ++p;
    } else {
        // Without the underscores the code is exactly two characters.
        if (rest(p) < 2) return false;
        digits = p;
        n = 2;
        p += n;
    }
    // At most 8 hex digits fit in 32 bits, so the sum below cannot overflow an unsigned long. For
    // example "_20_" and the short form "20" both give 32 and print "int32_t".
    if (n == 0 || n > 8) return false;
    unsigned long v = 0;
    for (size_t i = 0; i < n; ++i) {
        char d = digits[i];
        if (!is_xdigit(d)) return false;
        // OR with 0x20 turns an upper-case letter into lower case, so "A" and "a" both count as
        // 10.
        v = v * 16 + static_cast<unsigned long>(is_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    char buf[32];
    snprintf(buf, sizeof buf, "int%lu_t", v);
    if (!t.empty()) t.append(" ");
    t.append(buf);
    return true;
}

// Reads modifier letters, then one base type. The words are collected in a local buffer and
// appended at the end, so a failure adds nothing to out. "Ui" gives "unsigned int".
int parse_basic_type(demangle_state& S, const char*& p, text_buffer& out) {
    text_buffer t;
    auto word = [&t](const char* w) {
        if (!t.empty()) t.append(" ");
        t.append(w);
    };
    for (;;) {
        char ch = *p;
        if (ch == 'C' || ch == 'V' || ch == 'u') {
            ++p;
            if (S.options & OPT_ANSI) {
                if (!t.empty()) t.prepend(" ");
                t.prepend(qualifier_words(qualifier_code(ch)));
            }
        } else if (ch == 'J') {
            ++p;
            word("__complex");
        } else if (ch == 'S') {
            ++p;
            word("signed");
        } else if (ch == 'U') {
            ++p;
            word("unsigned");
        } else {
            break;
        }
    }
    int kind = tk_integral;
    char ch = *p;
    switch (ch) {
    case 'v':
        ++p;
        word("void");
        break;
    case 'x':
        ++p;
        word("long long");
        break;
    case 'l':
        ++p;
        word("long");
        break;
    case 'i':
        ++p;
        word("int");
        break;
    case 's':
        ++p;
        word("short");
        break;
    case 'b':
        ++p;
        word("bool");
        kind = tk_bool;
        break;
    case 'c':
        ++p;
        word("char");
        kind = tk_char;
        break;
    case 'w':
        ++p;
        word("wchar_t");
        kind = tk_char;
        break;
    case 'r':
        ++p;
        word("long double");
        kind = tk_real;
        break;
    case 'd':
        ++p;
        word("double");
        kind = tk_real;
        break;
    case 'f':
        ++p;
        word("float");
        kind = tk_real;
        break;
    case 'G':
        ++p;
        // Two characters are passed on this route: the "G" here, and the digit by the increment of
        // the next case.
        if (!is_digit(*p)) return tk_none;
        [[fallthrough]];
    case 'I':
        ++p;
        if (!parse_sized_integer(p, t)) return tk_none;
        break;
    case 't': {
        text_buffer name;
        if (!parse_template(S, p, name, nullptr, true, true)) return tk_none;
        if (!t.empty()) t.append(" ");
        t.append(name);
        break;
    }
    // Modifiers may stand alone, so "U" at the end of a text is "unsigned". Nothing is consumed
    // here, and the "_" is left for the caller.
    case '\0':
    case '_':
        break;
    default: {
        if (!is_digit(ch)) return tk_none;
        int slot = S.bases.reserve();
        int n = decimal_count(p);
        if (n < 0 || static_cast<size_t>(n) > rest(p)) return tk_none;
        if (!t.empty()) t.append(" ");
        // The name is copied by its length, since it is followed directly by more encoded text and
        // not by a NUL. It also fills its slot in bases, so a later "B" can name it.
        t.append(p, n);
        S.bases.set(slot, p, n);
        p += n;
        break;
    }
    }
    out.append(t);
    return kind;
}

// Produces exactly one argument per call. After "n3" the count goes into S.repeats, the loop hands
// out the first copy at once, and the next two calls hand out the others without reading any text.
bool parse_argument(demangle_state& S, const char*& p, text_buffer& result) {
    for (;;) {
        if (S.repeats > 0) {
            --S.repeats;
            // A repeat with no argument before it has nothing to copy.
            if (S.previous_argument.none()) return false;
            if (!charge(S, S.previous_argument.length())) return false;
            result.append(S.previous_argument);
            return true;
        }
        if (*p != 'n') break;
        ++p;
        int r = decimal_count(p);
        if (r <= 0 || r > kMaxRepeats) return false;
        // A count of two or more digits must be closed by "_", since digits that follow would
        // otherwise be taken as part of it: "n12_" is twelve repeats.
        if (r >= 10) {
            if (*p != '_') return false;
            ++p;
        }
        S.repeats = r;
    }
    const char* start = p;
    S.previous_argument.clear();
    if (!parse_type(S, p, S.previous_argument)) return false;
    result.append(S.previous_argument);
    // Remembered only after it has been parsed, so its number comes after those it may refer to.
    // Copies made by a repeat do not take numbers of their own.
    remember_type(S, start, static_cast<size_t>(p - start));
    return true;
}

// Reads arguments up to the end of the text, a "_" or an "e". The "_" is left in place, because
// the caller decides whether a return type may follow. Without OPT_PARAMS the list is still parsed
// in full, to move the cursor and fill the tables, but nothing is written.
bool parse_arguments(demangle_state& S, const char*& p, text_buffer& out) {
    const bool params = S.options & OPT_PARAMS;
    bool printed = false;
    auto emit = [&](const text_buffer& arg) {
        if (params) {
            if (printed) out.append(", ");
            out.append(arg);
        }
        printed = true;
        return charge(S, arg.length());
    };
    if (params) {
        out.append("(");
        // An empty list is shown as "(void)" only at the end of the text. An empty nested list
        // closed by "_" stays "()".
        if (*p == '\0') out.append("void");
    }
    for (;;) {
        // Repeats may still be pending when the text has run out: "in2" must give three arguments,
        // and two of them are produced after the NUL is reached.
        if ((*p == '\0' || *p == '_' || *p == 'e') && S.repeats == 0) {
            if (*p == 'e') {
                ++p;
                if (params) {
                    if (printed) out.append(",");
                    out.append("...");
                }
            }
            if (params) out.append(")");
            return true;
        }
        if (*p == 'N' || *p == 'T') {
            char code = *p++;
            // "T" stands for one copy, "N" carries its own count: "T0" is type 0 once, "N20" is
            // type 0 twice.
            int count = 1, index;
            if (code == 'N' && !short_count(p, count)) return false;
            if (!short_count(p, index) || index >= S.types.count()) return false;
            if (count > kMaxRepeats) return false;
            // Repeats still pending from an "n" come first; the remembered type is then
            // decoded afresh for each of its own repeats.
            while (S.repeats > 0) {
                text_buffer arg;
                if (!parse_argument(S, p, arg) || !emit(arg)) return false;
            }
            while (count-- > 0) {
                // Each pass needs a new cursor, as parse_argument moves it to the end of the type.
                // Outside nested lists each pass also remembers the type again, which uses up
                // further numbers.
                const char* t = S.types.at(index);
                text_buffer arg;
                if (!parse_argument(S, t, arg) || !emit(arg)) return false;
            }
        } else {
            text_buffer arg;
            if (!parse_argument(S, p, arg) || !emit(arg)) return false;
        }
    }
}

// Puts one class in front of the name in decl: "foo" followed by "3Bar" becomes "Bar::foo". For a
// pending constructor or destructor decl is still empty, so the class name is written as the
// member first: "3Foo" gives "Foo::Foo" or "Foo::~Foo".
bool parse_class_scope(demangle_state& S, const char*& p, text_buffer& decl) {
    static const char anonymous[] = "{anonymous}";
    int slot = S.bases.reserve();
    int n = decimal_count(p);
    if (n < 0 || static_cast<size_t>(n) > rest(p)) return false;
    const char* name = p;
    size_t len = static_cast<size_t>(n);
    // More than 10 characters are required because the test reads up to index 10. A name of this
    // form stands for an unnamed namespace and is replaced as a whole.
    if (n > 10 && strncmp(p, "_GLOBAL_", 8) == 0 && is_marker(p[8]) && p[9] == 'N' &&
        p[10] == p[8]) {
        name = anonymous;
        len = sizeof anonymous - 1;
    }
    p += n;
    if (S.template_start == -1) S.template_start = 0;
    if ((S.constructor & 1) || (S.destructor & 1)) {
        decl.prepend(name, len);
        if (S.destructor & 1) {
            decl.prepend("~");
            --S.destructor;
        } else {
            // Clears bit 1 only, so a value of 3 becomes 2 and the "global constructors" prefix is
            // still added at the end.
            --S.constructor;
        }
    }
    S.classes.add(name, len);
    S.bases.set(slot, name, len);
    decl.prepend("::");
    decl.prepend(name, len);
    return charge(S, decl.length());
}

// Reads a "K" back-reference or a "Q" list of scopes. With append set the name goes behind out, as
// types need; otherwise it goes in front as the scope of a function name, so "f" and "Q23Foo3Bar"
// give "Foo::Bar::f".
bool parse_qualified_name(demangle_state& S, const char*& p, text_buffer& out, bool function_name,
                          bool append) {
    int slot = S.bases.reserve();
    text_buffer qualified, last;
    if (*p == 'K') {
        ++p;
        int i = underscored_count(p);
        if (i < 0 || i >= S.classes.count()) return false;
        qualified.append(S.classes.at(i));
    } else {
        if (*p != 'Q') return false;
        ++p;
        int count;
        // Up to nine parts take one digit, with an optional "_" after it. More than nine need the
        // form "_12_".
        if (*p >= '1' && *p <= '9') {
            count = *p++ - '0';
            if (*p == '_') ++p;
        } else if (*p == '_') {
            ++p;
            if (!is_digit(*p) || *p == '0') return false;
            count = decimal_count(p);
            if (count < 0 || *p != '_') return false;
            ++p;
        } else {
            return false;
        }
        for (int k = 0; k < count; ++k) {
            if (*p == '_') ++p;
            // A missing component: without this a huge count would spin at the end of the name.
            if (*p == '\0') return false;
            if (k > 0) qualified.append("::");
            if (*p == 't') {
                text_buffer name;
                last.clear();
                if (!parse_template(S, p, name, &last, true, true)) return false;
                qualified.append(name);
                // Each longer prefix becomes an entry of its own: "Q23Foo3Bar" adds "Foo" and then
                // "Foo::Bar", and a later "K" can name either.
                S.classes.add(qualified);
            } else if (*p == 'K') {
                ++p;
                int i = underscored_count(p);
                if (i < 0 || i >= S.classes.count()) return false;
                qualified.append(S.classes.at(i));
            } else {
                text_buffer type;
                if (!parse_type(S, p, type)) return false;
                qualified.append(type);
                last.clear();
                last.append(type);
                S.classes.add(qualified);
            }
            // Charged by the whole prefix and not by the new part, because the prefix is copied
            // again for each component.
            if (!charge(S, qualified.length())) return false;
        }
    }
    S.bases.set(slot, qualified);
    // A constructor repeats its last component as the member name: "Foo::Bar" becomes
    // "Foo::Bar::Bar". For a template component, last holds the name without its arguments.
    if (function_name && ((S.constructor & 1) || (S.destructor & 1))) {
        qualified.append("::");
        if (S.destructor & 1) qualified.append("~");
        qualified.append(last);
    }
    if (append) {
        out.append(qualified);
    } else {
        if (!out.empty()) qualified.append("::");
        out.prepend(qualified);
    }
    return true;
}

// Writes the parameter list of a template that is itself a parameter: "1Z" gives "template <class>
// class". The name of the argument, if there is one, is added by the caller.
bool parse_template_template_text(demangle_state& S, const char*& p, text_buffer& out) {
    depth_guard guard(S);
    if (!guard.ok()) return false;
    out.append("template <");
    int count;
    if (!short_count(p, count) || static_cast<size_t>(count) > rest(p)) return false;
    for (int i = 0; i < count; ++i) {
        if (i) out.append(", ");
        if (*p == 'Z') {
            ++p;
            out.append("class");
        } else if (*p == 'z') {
            ++p;
            if (!parse_template_template_text(S, p, out)) return false;
        } else {
            text_buffer type;
            if (!parse_type(S, p, type)) return false;
            out.append(type);
        }
    }
    // Keeps two closing brackets apart, since ">>" would read as the shift operator.
    if (out.back() == '>') out.append(" ");
    out.append("> class");
    return true;
}

// At "t" (a class template) or "H" (a function template, whose name is already written).
bool parse_template(demangle_state& S, const char*& p, text_buffer& out, text_buffer* plain,
                    bool class_template, bool remember) {
    depth_guard guard(S);
    if (!guard.ok()) return false;
    ++p;
    text_buffer text;
    int slot = -1;
    if (class_template) {
        // Reserved before the parameters are read, so the template gets a lower number than the
        // classes inside its argument list.
        if (remember) slot = S.bases.reserve();
        text_buffer name;
        if (*p == 'z') {
            ++p;
            // The letter after "z" is skipped without a look at it, so the NUL has to be ruled out
            // first.
            if (*p == '\0') return false;
            ++p;
            if (!parse_template_parameter(S, p, name)) return false;
        } else {
            int n = decimal_count(p);
            if (n <= 0 || static_cast<size_t>(n) > rest(p)) return false;
            name.append(p, n);
            p += n;
        }
        text.append(name);
        // The name without its arguments goes to the caller separately, for constructors:
        // "Vec<int>" has the member "Vec".
        if (plain) plain->append(name);
    }
    text.append("<");
    int count;
    // Every parameter takes at least one character, which bounds the table below.
    if (!short_count(p, count) || static_cast<size_t>(count) > rest(p)) return false;
    if (!class_template) {
        // The slots are made before any is filled, so arguments can be set by position. The
        // signature that follows looks them up through its "X" references. A class template leaves
        // this table alone.
        S.template_arguments.clear();
        for (int i = 0; i < count; ++i)
            S.template_arguments.reserve();
        S.has_template_arguments = true;
    }
    for (int i = 0; i < count; ++i) {
        if (i) text.append(", ");
        // A type argument follows a "Z"; otherwise a type and then a value follow. "t3Arr2Zii10"
        // has the type int and the int value 10, and gives "Arr<int, 10>".
        if (*p == 'Z') {
            ++p;
            text_buffer type;
            if (!parse_type(S, p, type)) return false;
            text.append(type);
            if (!class_template) S.template_arguments.set(i, type);
        } else if (*p == 'z') {
            ++p;
            if (!parse_template_template_text(S, p, text)) return false;
            int n = decimal_count(p);
            if (n < 0) return false;
            if (n > 0 && static_cast<size_t>(n) <= rest(p)) {
                text.append(" ");
                text.append(p, n);
                if (!class_template) S.template_arguments.set(i, p, n);
                p += n;
            }
        } else {
            // The type of a value argument is parsed only for its kind, which decides how the
            // value is read. Its text is not shown.
            text_buffer dropped, value;
            int kind = parse_type(S, p, dropped);
            if (!kind || !parse_template_value(S, p, value, kind)) return false;
            text.append(value);
            if (!class_template) S.template_arguments.set(i, value);
        }
        if (!charge(S, text.length())) return false;
    }
    // Gives "Vec<Vec<int> >" and not ">>" when the last argument is itself a template.
    if (text.back() == '>') text.append(" ");
    text.append(">");
    if (slot >= 0) S.bases.set(slot, text);
    out.append(text);
    return true;
}

// Copies digits as text without turning them into a number, so a value of any length is kept
// exactly. Returns false when there is no digit.
bool append_digits(const char*& p, text_buffer& out) {
    const char* start = p;
    while (is_digit(*p))
        ++p;
    out.append(start, static_cast<size_t>(p - start));
    return p != start;
}

bool parse_template_value(demangle_state& S, const char*& p, text_buffer& out, int kind) {
    depth_guard guard(S);
    if (!guard.ok()) return false;
    if (*p == 'Y') {
        ++p;
        return parse_template_parameter(S, p, out);
    }
    switch (kind) {
    case tk_integral:
        // An expression runs from "E" to "W", with operands and operators in turn: "E5pl3W" gives
        // "(5 + 3)". Each operand is read by a recursive call, so expressions can nest.
        if (*p == 'E') {
            ++p;
            out.append("(");
            for (bool first = true; *p != 'W'; first = false) {
                if (*p == '\0') return false;
                if (!first) {
                    const operator_entry* op = nullptr;
                    for (const operator_entry& e : operator_table)
                        if (strncmp(p, e.code, strlen(e.code)) == 0) {
                            op = &e;
                            break;
                        }
                    if (!op) return false;
                    out.append(" ");
                    out.append(op->spelling);
                    out.append(" ");
                    p += strlen(op->code);
                }
                if (!parse_template_value(S, p, out, tk_integral)) return false;
            }
            ++p;
            out.append(")");
            return true;
        }
        if (*p == 'K' || *p == 'Q') return parse_qualified_name(S, p, out, false, true);
        if (*p == 'm') {
            ++p;
            out.append("-");
        }
        return append_digits(p, out);
    case tk_char: {
        if (*p == 'm') {
            ++p;
            out.append("-");
        }
        int code = decimal_count(p);
        // Zero is refused because it would put a NUL inside the text and cut it short for whoever
        // reads it as a C string. 65 gives 'A'.
        if (code <= 0 || code > 255) return false;
        char ch = static_cast<char>(code);
        out.append("'");
        out.append(&ch, 1);
        out.append("'");
        return true;
    }
    case tk_bool: {
        int v = decimal_count(p);
        if (v == 0)
            out.append("false");
        else if (v == 1)
            out.append("true");
        else
            return false;
        return true;
    }
    // Each part is optional, so this case does not fail: "m1.5e3" gives "-1.5e3".
    case tk_real:
        if (*p == 'm') {
            ++p;
            out.append("-");
        }
        append_digits(p, out);
        if (*p == '.') {
            ++p;
            out.append(".");
            append_digits(p, out);
        }
        if (*p == 'e') {
            ++p;
            out.append("e");
            append_digits(p, out);
        }
        return true;
    case tk_pointer:
    case tk_reference: {
        int n = decimal_count(p);
        if (n <= 0 || static_cast<size_t>(n) > rest(p)) return false;
        // decode_symbol reads up to a NUL, so the embedded symbol is cut out into a copy of its
        // own first.
        char* symbol = copy_text(p, static_cast<size_t>(n));
        p += n;
        if (kind == tk_pointer) out.append("&");
        // The inner symbol gets new tables, as its reference numbers count from its own start. The
        // depth is passed on, so nesting through symbols still counts towards the limit.
        char* decoded = decode_symbol(symbol, S.options, S.depth + 1);
        out.append(decoded ? decoded : symbol);
        free(decoded);
        free(symbol);
        return true;
    }
    default:
        return false;
    }
}

// Works through the text behind the name. decl holds the bare name at the start; scopes and a
// return type are put in front of it, arguments behind it. "foo" with "C3Bari" goes from
// "Bar::foo" to "Bar::foo(int)" and ends as "Bar::foo(int) const".
bool parse_signature(demangle_state& S, const char*& p, text_buffer& decl) {
    bool ok = true, function_done = false, expect_return = false;
    while (ok && *p) {
        bool expect_function = false;
        switch (*p) {
        case 'Q':
        case 'K': {
            const char* start = p;
            ok = parse_qualified_name(S, p, decl, true, false);
            // A scope written with "Q" takes a type number, so arguments can refer to it with "T".
            // A "K" reference takes none.
            if (ok && *start == 'Q') remember_type(S, start, static_cast<size_t>(p - start));
            expect_function = true;
            break;
        }
        case 'S':
            ++p;
            S.static_member = 1;
            break;
        case 'C':
        case 'V':
        case 'u':
            S.qualifiers |= qualifier_code(*p);
            ++p;
            break;
        case 'L':
            ok = false;
            break;
        case 'B': {
            ++p;
            int i;
            if (!short_count(p, i) || i >= S.bases.count()) {
                ok = false;
                break;
            }
            decl.prepend("::");
            decl.prepend(S.bases.at(i));
            expect_function = true;
            break;
        }
        case 'F':
            ++p;
            function_done = true;
            ok = parse_arguments(S, p, decl);
            break;
        case 'H':
            if (!(ok = parse_template(S, p, decl, nullptr, false, false))) break;
            // A function template carries its return type behind the arguments. "max" with
            // "H1Zi_X01X01_X01" gives "max<int>", then "(int, int)", then "int " in front.
            // Constructors have none, so for them a later "_" is an error.
            if (!(S.constructor & 1)) expect_return = true;
            if (*p) ++p;
            break;
        case '_': {
            if (!expect_return) {
                ok = false;
                break;
            }
            ++p;
            text_buffer type;
            ok = parse_type(S, p, type) != tk_none;
            if (ok && !type.empty()) {
                // The blank goes onto the type first, so both land in front of the name in one
                // step. An empty type adds neither.
                type.append(" ");
                decl.prepend(type);
            }
            break;
        }
        case 't': {
            const char* start = p;
            text_buffer name, plain;
            if (!(ok = parse_template(S, p, name, &plain, true, true))) break;
            name.append("::");
            decl.prepend(name);
            // decl is just "Vec<int>::" here when a constructor or destructor is pending, so the
            // plain name can be appended directly.
            if (S.destructor & 1) {
                decl.append("~");
                decl.append(plain);
                --S.destructor;
            } else if (S.constructor & 1) {
                decl.append(plain);
                --S.constructor;
            }
            remember_type(S, start, static_cast<size_t>(p - start));
            expect_function = true;
            break;
        }
        default:
            if (is_digit(*p)) {
                const char* start = p;
                S.template_start = -1;
                ok = parse_class_scope(S, p, decl);
                if (ok) {
                    remember_type(S, start, static_cast<size_t>(p - start));
                    // An "F" is left to the next turn of the loop, which reads the arguments
                    // itself. Reading them here as well would write two lists.
                    if (*p != 'F') expect_function = true;
                }
            } else {
                function_done = true;
                ok = parse_arguments(S, p, decl);
            }
            break;
        }
        // Arguments follow a scope directly, with no letter to announce them. At the end of the
        // text this still writes "(void)".
        if (ok && expect_function) {
            function_done = true;
            ok = parse_arguments(S, p, decl);
        }
    }
    // Reached without a list when the text held nothing but letters such as "S" or "C", so that a
    // function still shows its parentheses.
    if (ok && !function_done) ok = parse_arguments(S, p, decl);
    if (ok && (S.options & OPT_PARAMS)) {
        if (S.static_member) decl.append(" static");
        if (S.qualifiers) {
            if (!decl.empty()) decl.append(" ");
            decl.append(qualifier_words(S.qualifiers));
        }
    }
    return ok;
}

// failed ends the decoding, while not_special sends the name on to split_name. The two must stay
// apart, or a broken special name would be tried as an ordinary function.
enum class special { not_special, decoded, failed };

// Appends one part of a table name. When the part has no length in front of it, the text up to the
// next "$" or "." is taken as it stands.
bool vtable_component(demangle_state& S, const char*& p, text_buffer& decl) {
    if (*p == 'Q' || *p == 'K') return parse_qualified_name(S, p, decl, false, true);
    if (*p == 't') return parse_template(S, p, decl, nullptr, true, true);
    if (is_digit(*p)) {
        int n = decimal_count(p);
        if (n < 0 || static_cast<size_t>(n) > rest(p)) return false;
        decl.append(p, n);
        p += n;
        return true;
    }
    const char* marker = strpbrk(p, "$.");
    size_t len = marker ? static_cast<size_t>(marker - p) : rest(p);
    decl.append(p, len);
    p += len;
    return true;
}

special special_names(demangle_state& S, const char*& p, text_buffer& decl) {
    const char* n = p;
    // Only the mark is consumed and nothing is written. The class that follows is left to
    // parse_signature, which builds "Foo::~Foo" from "_$_3Foo".
    if (n[0] == '_' && is_marker(n[1]) && n[2] == '_') {
        p += 3;
        ++S.destructor;
        return special::decoded;
    }
    bool long_vtable = strncmp(n, "__vt_", 5) == 0;
    if (long_vtable || (strncmp(n, "_vt", 3) == 0 && is_marker(n[3]))) {
        p += long_vtable ? 5 : 4;
        while (*p) {
            if (!vtable_component(S, p, decl)) return special::failed;
            const char* marker = strpbrk(p, "$.");
            // Parts are joined at the markers: "_vt$3Foo$3Bar" gives "Foo::Bar virtual table". A
            // marker further on means that the part before it was not read completely.
            if (marker == p) {
                decl.append("::");
                ++p;
            } else if (marker) {
                return special::failed;
            }
        }
        decl.append(" virtual table");
        return special::decoded;
    }
    // A static data member: "_3Foo$count" gives "Foo::count". The marker is looked for in advance,
    // so other names that begin with "_" and a digit fall through to the later tests.
    if (n[0] == '_' && (is_digit(n[1]) || n[1] == 'Q' || n[1] == 't') && strpbrk(n, "$.")) {
        ++p;
        bool ok;
        if (*p == 'Q') {
            ok = parse_qualified_name(S, p, decl, false, true);
        } else if (*p == 't') {
            ok = parse_template(S, p, decl, nullptr, true, true);
        } else {
            int len = decimal_count(p);
            ok = len >= 0 && static_cast<size_t>(len) <= rest(p);
            if (ok) {
                decl.append(p, len);
                p += len;
            }
        }
        if (!ok || !is_marker(*p)) return special::failed;
        ++p;
        decl.append("::");
        decl.append(p);
        p += rest(p);
        return special::decoded;
    }
    if (strncmp(n, "__thunk_", 8) == 0) {
        p += 8;
        int delta = decimal_count(p);
        // The NUL is ruled out before the separator is skipped. With "__thunk_16_foo__3Bar" the
        // offset is 16, printed as -16, and decoding goes on at "foo__3Bar".
        if (delta < 0 || *p == '\0') return special::failed;
        ++p;
        char* method = decode_name(S, p);
        if (!method) return special::failed;
        char head[80];
        snprintf(head, sizeof head, "virtual function thunk (delta:%d) for ", -delta);
        decl.append(head);
        decl.append(method);
        free(method);
        p += rest(p);
        return special::decoded;
    }
    if (strncmp(n, "__t", 3) == 0 && (n[3] == 'i' || n[3] == 'f')) {
        bool node = n[3] == 'i';
        p += 4;
        bool ok;
        if (*p == 'Q' || *p == 'K')
            ok = parse_qualified_name(S, p, decl, false, true);
        else if (*p == 't')
            ok = parse_template(S, p, decl, nullptr, true, true);
        else
            ok = parse_basic_type(S, p, decl) != tk_none;
        // Text left over after the type means that the name has another form, so it is refused.
        if (!ok || *p) return special::failed;
        decl.append(node ? " type_info node" : " type_info function");
        return special::decoded;
    }
    return special::not_special;
}

// The cursor is a local copy, so the caller's position does not change. "__opi" arrives here as
// "i" and gives "operator int".
bool decode_operator_type(demangle_state& S, const char* encoded, text_buffer& decl) {
    text_buffer type;
    if (!parse_type(S, encoded, type)) return false;
    decl.append("operator ");
    decl.append(type);
    return true;
}

// Writes the readable form of a function name, or the name itself when no operator form fits.
// "__eq" gives "operator==", "__aml" gives "operator*=", and "op$assign_plus" adds "=" to the
// spelling of "plus" for "operator+=".
void function_name(demangle_state& S, const char* name, size_t len, text_buffer& decl) {
    // The name is followed directly by its signature, so it is copied to get a NUL at its end.
    // Without it, parsing a conversion type would run on into the signature.
    std::unique_ptr<char, free_text> owned(copy_text(name, len));
    const char* f = owned.get();
    auto spelled = [&](const char* code, size_t n, const char* tail) {
        const operator_entry* op = find_operator(code, n);
        if (!op) return false;
        decl.append("operator");
        decl.append(op->spelling);
        decl.append(tail);
        return true;
    };
    if (len > 9 && f[0] == 'o' && f[1] == 'p' && is_marker(f[2]) &&
        strncmp(f + 3, "assign_", 7) == 0) {
        if (spelled(f + 10, len - 10, "=")) return;
    } else if (len >= 3 && f[0] == 'o' && f[1] == 'p' && is_marker(f[2])) {
        if (spelled(f + 3, len - 3, "")) return;
    } else if (len > 4 && strncmp(f, "type", 4) == 0 && is_marker(f[4])) {
        if (decode_operator_type(S, f + 5, decl)) return;
    } else if (len > 4 && strncmp(f, "__op", 4) == 0) {
        if (decode_operator_type(S, f + 4, decl)) return;
    } else if (len == 4 && f[0] == '_' && f[1] == '_' && is_lower(f[2]) && is_lower(f[3])) {
        if (spelled(f + 2, 2, "")) return;
    } else if (len == 5 && strncmp(f, "__a", 3) == 0 && is_lower(f[3]) && is_lower(f[4])) {
        if (spelled(f + 2, 3, "")) return;
    }
    decl.append(name, len);
}

// Finds the "__" between name and signature, writes the name to decl and leaves the cursor at the
// signature. Prefixes for import stubs and global constructors or destructors are taken off first
// and noted in the state.
bool split_name(demangle_state& S, const char*& p, text_buffer& decl) {
    if (rest(p) >= 7 && (strncmp(p, "_imp__", 6) == 0 || strncmp(p, "__imp_", 6) == 0)) {
        p += 6;
        S.import_stub = 1;
    }
    if (rest(p) > 10 && strncmp(p, "_GLOBAL_", 8) == 0 && is_marker(p[8]) &&
        (p[9] == 'I' || p[9] == 'D') && p[10] == p[8]) {
        (p[9] == 'I' ? S.constructor : S.destructor) = 2;
        p += 11;
        // What follows the prefix may itself be a special name, such as a destructor, so those
        // forms are tried again here.
        special r = special_names(S, p, decl);
        if (r != special::not_special) return r == special::decoded;
    }
    const char* start = p;
    bool ok = false;
    if (const char* sep = strstr(p, "__")) {
        // In a longer run of underscores the last two are the separator: "foo___3Bar" is the name
        // "foo_" and the class "3Bar".
        while (sep[2] == '_')
            ++sep;
        char after = sep[2];
        // No name before the separator means a constructor, as in "__3Foo". The NUL is tested
        // first because strchr would also find the one that ends its list.
        if (sep == start && after && (is_digit(after) || strchr("QtKH", after))) {
            ++S.constructor;
            p = sep + 2;
            ok = true;
        } else if (sep != start) {
            if (after) {
                function_name(S, start, static_cast<size_t>(sep - start), decl);
                p = sep + 2;
                ok = true;
            }
        } else {
            // The name itself begins with "__", as operators do, so the separator is searched for
            // behind those underscores. In "__eq__3FooT0" it is the second pair, which gives
            // "Foo::operator==(Foo)".
            const char* q = start;
            while (*q == '_')
                ++q;
            const char* last = strstr(q, "__");
            if (last) {
                while (const char* later = strstr(last + 2, "__"))
                    last = later;
                if (last[2]) {
                    function_name(S, start, static_cast<size_t>(last - start), decl);
                    p = last + 2;
                    ok = true;
                }
            }
        }
    }
    // A name keyed to a plain symbol has no separator. It is kept as it is: "_GLOBAL_$I$main"
    // gives "global constructors keyed to main".
    if (!ok && (S.constructor == 2 || S.destructor == 2)) {
        decl.append(p);
        p += rest(p);
        ok = true;
    }
    return ok;
}

// Runs the steps in order: special names, else the split into name and signature, then the
// signature if text is left. It can be entered again for the target of a thunk on the same state,
// so the marks of the outer name are saved and put back. Returns a string for the caller to free,
// or nullptr.
char* decode_name(demangle_state& S, const char* name) {
    const int saved_constructor = S.constructor, saved_destructor = S.destructor;
    const int saved_static = S.static_member, saved_qualifiers = S.qualifiers;
    S.constructor = S.destructor = S.qualifiers = S.import_stub = 0;
    char* result = nullptr;
    if (name && *name) {
        text_buffer decl;
        const char* p = name;
        special r = special_names(S, p, decl);
        bool ok = r == special::not_special ? split_name(S, p, decl) : r == special::decoded;
        // Special names may have used up the whole text already. Otherwise parse_signature
        // succeeds only at the NUL, so success means that nothing was left unread.
        if (ok && *p) ok = parse_signature(S, p, decl);
        if (ok) {
            // Exactly 2 means that the constructor bit has been used up and only the "global" mark
            // is left.
            if (S.constructor == 2) {
                decl.prepend("global constructors keyed to ");
                S.constructor = 0;
            } else if (S.destructor == 2) {
                decl.prepend("global destructors keyed to ");
                S.destructor = 0;
            } else if (S.import_stub == 1) {
                decl.prepend("import stub for ");
                S.import_stub = 0;
            }
        }
        // Type numbers and template arguments belong to one name. Cleared here, they cannot be
        // picked up by a name decoded later on the same state.
        S.types.clear();
        S.template_arguments.clear();
        S.has_template_arguments = false;
        S.previous_argument.release();
        S.repeats = 0;
        if (ok) result = decl.take_string();
    }
    S.constructor = saved_constructor;
    S.destructor = saved_destructor;
    S.static_member = saved_static;
    S.qualifiers = saved_qualifiers;
    return result;
}

// Ada names follow other rules and need no state, so they leave before one is set up. Any other
// name gets a fresh state, which frees all its tables on return.
char* decode_symbol(const char* mangled, int options, int depth) {
    if (!mangled) return nullptr;
    if (options & OPT_ADA) return demangle_ada(mangled);
    if (depth > kMaxDepth) return nullptr;
    demangle_state S;
    S.options = options;
    S.depth = depth;
    return decode_name(S, mangled);
}

// Marks a name that does not follow the Ada encoding by putting it in angle brackets, unless it
// has them already. Either way the result is a new string that the caller frees.
char* ada_bracketed(const char* rest_of_name) {
    if (*rest_of_name == '<') return xstrdup(rest_of_name);
    return concat("<", rest_of_name, ">", nullptr);
}

} // namespace

// The caller frees the result. nullptr means that the name could not be decoded and should be
// shown as it is.
char* demangle_symbol(const char* mangled, int options) {
    return decode_symbol(mangled, options, 0);
}

// Turns an encoded Ada name into dotted form: "pkg__proc__2" loses its "__2" and gives "pkg.proc".
// Returns nullptr when nothing had to be changed, a bracketed copy when the name does not fit the
// encoding, and otherwise a new string for the caller to free.
char* demangle_ada(const char* name) {
    if (!name) return nullptr;
    const char* p = name;
    bool changed = false;
    if (strncmp(p, "_ada_", 5) == 0) {
        p += 5;
        changed = true;
    }
    if (*p == '_' || *p == '<') return ada_bracketed(p);
    size_t len = strlen(p);
    if (const char* t = strstr(p, "___")) {
        // Three underscores start a suffix. Only one that goes on with "X" is cut off: "foo___XVE"
        // gives "foo".
        if (t[3] != 'X') return ada_bracketed(p);
        len = static_cast<size_t>(t - p);
        changed = true;
    }
    if (len > 0 && is_digit(p[len - 1])) {
        size_t k = len - 1;
        while (k > 0 && is_digit(p[k - 1]))
            --k;
        // k is the index of the first trailing digit. The lower bound leaves at least one
        // character of the name in front of the "__". For "foo$3" k is 4, and the next branch cuts
        // to "foo".
        if (k >= 3 && p[k - 1] == '_' && p[k - 2] == '_') {
            len = k - 2;
            changed = true;
        } else if (k >= 1 && p[k - 1] == '$') {
            len = k - 1;
            changed = true;
        }
    }
    text_buffer out;
    size_t i = 0;
    // Leading characters that are not letters are copied unchanged, so the search for "__" starts
    // at the first letter.
    while (i < len && !is_lower(p[i]) && !is_upper(p[i]))
        ++i;
    out.append(p, i);
    while (i < len) {
        // A "__" becomes a dot only when something follows it within len. A pair at the very end
        // is copied as it is.
        if (p[i] == '_' && p[i + 1] == '_' && i + 2 < len) {
            out.append(".");
            i += 2;
            changed = true;
        } else {
            out.append(p + i, 1);
            ++i;
        }
    }
    // Encoded Ada names have no upper-case letters or blanks, so one of these means that the name
    // is of another kind. The brackets then hold the text with its suffix, without a leading
    // "_ada_".
    for (size_t k = 0; k < out.length(); ++k) {
        char ch = out.data()[k];
        if (is_upper(ch) || ch == ' ') return ada_bracketed(p);
    }
    if (!changed) return nullptr;
    return out.take_string();
}

} // namespace spot_demangle
