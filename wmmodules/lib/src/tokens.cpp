/*
 * Splits configuration lines and command arguments into words, numbers and list indexes. Most
 * readers rest on TakeToken: it returns the place to go on from and hands out the token as a heap
 * copy that the caller frees, so calls can be chained along a line. ReadArgumentWord has its own
 * rules, with brackets as quotes and a length cap, and serves the two argument comparisons.
 * SkipQuotedRun and CopyUpToDelimiter instead cut raw text and leave quotes and backslashes in
 * place.
 */
#include "wmlib/tokens.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "wmlib/support.h"

namespace {

constexpr const char* kQuotes = "\"'`";

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
// Excludes the terminator, which strchr would otherwise find in every set.
bool In(const char* set, char c) { return c != '\0' && set && std::strchr(set, c) != nullptr; }

char* Copy(const std::string& s) {
    auto* p = static_cast<char*>(safemalloc(static_cast<int>(s.size() + 1)));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

} // namespace

// Quotes may start inside a word and are removed: a"b c"d e gives the token ab cd and returns a
// pointer to e. An empty token, even a quoted one, is reported as null.
const char* TakeToken(const char* text, char** token, const char* spaces, const char* delims,
                      char* delim) {
    *token = nullptr;
    if (delim) *delim = '\0';
    if (!text) return nullptr;
    while (*text && (IsSpace(*text) || In(spaces, *text))) ++text;
    std::string out;
    const char* p = text;
    while (*p) {
        if (In(kQuotes, *p)) {
            const char quote = *p++;
            while (*p && *p != quote) {
                if (*p == '\\' && p[1]) ++p;
                out += *p++;
            }
            if (*p == quote) ++p;
            continue;
        }
        // Outside quotes a backslash also takes the next character literally, so an escaped blank
        // or delimiter does not end the token.
        if (*p == '\\' && p[1]) {
            out += p[1];
            p += 2;
            continue;
        }
        if (IsSpace(*p) || In(spaces, *p) || In(delims, *p)) break;
        out += *p++;
    }
    if (delim) *delim = *p;
    if (!out.empty()) *token = Copy(out);
    // The character that ended the token is consumed; at the end of the text the pointer stays on
    // the terminator.
    return *p ? p + 1 : p;
}

const char* TakeNextToken(const char* text, char** token) {
    return TakeToken(text, token, nullptr, nullptr, nullptr);
}

// For the module ToyModule, "*ToyModuleGreeting hello" gives the keyword "Greeting" and returns
// "hello". Case is ignored. A line that does not match gives a null keyword and comes back
// unmoved, so the caller can try it otherwise.
const char* MatchModuleOption(const char* text, char** keyword, const char* module_name) {
    *keyword = nullptr;
    char* first = nullptr;
    const char* next = TakeNextToken(text, &first);
    if (!first) return text;
    const size_t n = std::strlen(module_name);
    if (first[0] == '*' && strncasecmp(first + 1, module_name, n) == 0 &&
        std::strlen(first + 1) >= n) {
        *keyword = Copy(first + 1 + n);
        std::free(first);
        return next;
    }
    std::free(first);
    return text;
}

// Commas count as blanks, so "a,,b" gives a and then b, with no empty token between them.
const char* NextCommaToken(const char* text, char** token) {
    return TakeToken(text, token, ",", nullptr, nullptr);
}

const char* SkipTokens(const char* text, int n) {
    for (int i = 0; i < n; ++i) {
        char* token = nullptr;
        text = TakeNextToken(text, &token);
        std::free(token);
    }
    return text;
}

void DropFirstToken(char** text) {
    const char* rest = SkipTokens(*text, 1);
    // The rest points into *text, so it must be copied before the old string is freed.
    char* copy = Copy(rest ? rest : "");
    std::free(*text);
    *text = copy;
}

// Stops at the first token that does not start with a number and leaves *rest in front of it, so
// the caller can read that token in another way.
int ReadIntegerList(const char* text, const char** rest, int* values, int n) {
    int count = 0;
    const char* p = text;
    while (count < n) {
        char* token = nullptr;
        const char* next = TakeNextToken(p, &token);
        if (!token) break;
        p = next;
        int v = 0;
        const bool ok = std::sscanf(token, "%d", &v) == 1;
        std::free(token);
        if (!ok) break;
        values[count++] = v;
    }
    if (rest) *rest = p;
    return count;
}

// The list ends with a null entry and the first match wins. Length 0 compares whole words, a
// positive length that many characters, and a negative one asks whether the token begins with the
// entry, so there a short entry hides longer ones after it.
int FindTokenInList(const char* token, const char* const* list, int length, const char** rest) {
    if (rest) *rest = token;
    if (!token || !list) return -1;
    const size_t token_length = std::strlen(token);
    for (int i = 0; list[i]; ++i) {
        size_t compared = 0;
        bool same = false;
        if (length == 0) {
            same = strcasecmp(token, list[i]) == 0;
            compared = token_length;
        } else if (length < 0) {
            compared = std::strlen(list[i]);
            same = strncasecmp(token, list[i], compared) == 0;
        } else {
            compared = static_cast<size_t>(length);
            same = strncasecmp(token, list[i], compared) == 0;
        }
        if (same) {
            // The cap keeps *rest inside the token when the length given exceeds it.
            if (rest) *rest = token + std::min(compared, token_length);
            return i;
        }
    }
    return -1;
}

const char* NextTokenIndex(const char* text, const char* const* list, int length, int* index) {
    *index = -1;
    char* token = nullptr;
    const char* next = TakeNextToken(text, &token);
    if (!token) return text;
    *index = FindTokenInList(token, list, length, nullptr);
    std::free(token);
    return *index >= 0 ? next : text;
}

// Any single character may separate the numbers: "100x50" gives 100 and 50. *first may be changed
// even when the result is 0.
int ReadPairWithSeparator(const char* text, int* first, int* second) {
    char* token = nullptr;
    TakeNextToken(text, &token);
    if (!token) return 0;
    const int n = std::sscanf(token, "%d%*c%d", first, second);
    std::free(token);
    return n == 2 ? 2 : 0;
}

namespace {

// "50p" gives value 50 and unit 100; without the suffix *unit keeps what the caller put there. The
// suffix is cut off in place, so the token must be writable.
int PercentOrPixelOfToken(char* token, int* value, int* unit) {
    *value = 0;
    if (!token) return 0;
    const size_t n = std::strlen(token);
    if (n > 0 && (token[n - 1] == 'p' || token[n - 1] == 'P')) {
        token[n - 1] = '\0';
        *unit = 100;
    }
    return std::sscanf(token, "%d", value) == 1 ? 1 : 0;
}

} // namespace

int ReadPercentOrPixel(const char* text, int* value, int* unit) {
    char* token = nullptr;
    TakeNextToken(text, &token);
    const int n = PercentOrPixelOfToken(token, value, unit);
    std::free(token);
    return n;
}

int ReadTwoSizes(const char* text, int* first, int* second, int* first_unit, int* second_unit) {
    *first = *second = 0;
    char* a = nullptr;
    char* b = nullptr;
    TakeNextToken(TakeNextToken(text, &a), &b);
    const bool both = PercentOrPixelOfToken(a, first, first_unit) == 1 &&
                      PercentOrPixelOfToken(b, second, second_unit) == 1;
    std::free(a);
    std::free(b);
    if (both) return 2;
    *first = *second = 0;
    // A joined form such as "100x50" is a single token, so the second size was missing above and
    // the pair is read here.
    return ReadPairWithSeparator(text, first, second);
}

// Returns null for a blank, empty or unclosed word. An unquoted word is cut at 255 characters,
// while a quoted one that is longer fails the test for its closing character.
char* ReadArgumentWord(const char* text) {
    if (!text) return nullptr;
    while (*text && (IsSpace(*text) || *text == ',')) ++text;
    if (!*text) return nullptr;
    constexpr size_t kMax = 255;
    std::string out;
    const char* p = text;
    const char* open = std::strchr("\"'`([{", *p);
    if (open) {
        const char close = "\"'`)]}"[open - "\"'`([{"];
        ++p;
        while (*p && *p != close && out.size() < kMax) {
            if (*p == '\\' && p[1]) ++p;
            out += *p++;
        }
        if (*p != close) return nullptr;
    } else {
        while (*p && !IsSpace(*p) && *p != ',' && out.size() < kMax) {
            if (*p == '\\' && p[1]) ++p;
            out += *p++;
        }
    }
    if (out.empty()) return nullptr;
    auto* copy = static_cast<char*>(std::malloc(out.size() + 1));
    if (copy) std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

// Zero means equal, but also that the text has no word; ArgumentWordIs returns 1 for a real match
// alone.
int CompareArgumentWord(const char* text, const char* word) {
    char* first = ReadArgumentWord(text);
    if (!first) return 0;
    const int r = strcasecmp(word ? word : "", first);
    std::free(first);
    return r;
}

int ArgumentWordIs(const char* text, const char* word) {
    char* first = ReadArgumentWord(text);
    if (!first) return 0;
    const int r = strcasecmp(word ? word : "", first) == 0 ? 1 : 0;
    std::free(first);
    return r;
}

// Advances by one unit: an escaped pair, a quoted run, a bracketed run or a single character. It
// moves at least one character unless the text is at its end, which lets CopyUpToDelimiter loop on
// it.
const char* SkipQuotedRun(const char* text, const char* quotes, const char* openers,
                          const char* closers) {
    if (!text) return nullptr;
    if (!*text) return text;
    if (!quotes) quotes = kQuotes;
    if (!openers) openers = "";
    if (!closers) closers = "";
    if (*text == '\\' && text[1]) return text + 2;
    if (In(quotes, *text)) {
        const char quote = *text;
        const char* p = text + 1;
        while (*p && *p != quote) p += (*p == '\\' && p[1]) ? 2 : 1;
        return *p ? p + 1 : p;
    }
    if (In(openers, *text)) {
        const size_t at = static_cast<size_t>(std::strchr(openers, *text) - openers);
        const char closer = at < std::strlen(closers) ? closers[at] : '\0';
        const char* p = text + 1;
        while (*p && *p != closer) ++p;
        // A closer equal to its opener must be consumed here, or the next call would take it for a
        // new opener. A different closer is left for the caller to see.
        if (*p && closer == *text) return p + 1;
        return p;
    }
    return text + 1;
}

// With the delimiter "," the text a"b,c",d gives the copy a"b,c" and returns a pointer to d.
const char* CopyUpToDelimiter(const char* text, char** copy, const char* delims,
                              const char* quotes, const char* openers, const char* closers) {
    *copy = nullptr;
    if (!text) return nullptr;
    const char* p = text;
    while (*p && !In(delims, *p)) p = SkipQuotedRun(p, quotes, openers, closers);
    *copy = Copy(std::string(text, p));
    return *p ? p + 1 : p;
}
