/*
 * Gives modules their common helpers for memory, strings, colors, window sizes and bounded
 * numbers. Numbers from configuration text, packets and computed sizes are forced into the
 * caller's range here, and most of these paths report a changed value on standard error under
 * MyName. The string copies come from safemalloc, which ends the process instead of returning
 * null, so callers free them but need not check them. GetColor works on the global dpy and Root,
 * which must be set before it is called.
 */
#include "wmlib/support.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/select.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "wmlib/module.h"

namespace {

// The cast matters: isspace is undefined for the negative values a plain char can hold.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char* CopyRange(const char* begin, const char* end) {
    const size_t n = static_cast<size_t>(end - begin);
    auto* copy = static_cast<char*>(safemalloc(static_cast<int>(n + 1)));
    std::memcpy(copy, begin, n);
    copy[n] = '\0';
    return copy;
}

} // namespace

// A length of zero or less still yields a block of one byte, so the result is never null.
void* safemalloc(int length) {
    if (length <= 0) length = 1;
    void* p = std::malloc(static_cast<size_t>(length));
    if (!p) {
        std::fprintf(stderr, "malloc of %d bytes failed. Exiting\n", length);
        std::exit(1);
    }
    return p;
}

// The result lives in one static buffer, so the next call overwrites it. Null parts count as
// empty, and a total above 255 characters gives null instead of a cut string.
char* CatString3(const char* a, const char* b, const char* c) {
    static char CatS[256];
    const size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0,
                 lc = c ? std::strlen(c) : 0;
    if (la + lb + lc >= sizeof CatS) return nullptr;
    std::memcpy(CatS, a ? a : "", la);
    std::memcpy(CatS + la, b ? b : "", lb);
    std::memcpy(CatS + la + lb, c ? c : "", lc);
    CatS[la + lb + lc] = '\0';
    return CatS;
}

// Copies the first line without its surrounding blanks. The skip stops at a newline, so a blank
// first line gives "" and not the text of the second. The old *dest is not freed.
void CopyString(char** dest, const char* source) {
    if (!source) {
        *dest = nullptr;
        return;
    }
    while (*source && *source != '\n' && IsSpace(*source)) ++source;
    const char* end = source;
    while (*end && *end != '\n') ++end;
    while (end > source && IsSpace(end[-1])) --end;
    *dest = CopyRange(source, end);
}

// Unlike CopyString this treats newlines as blanks and keeps the text up to its end, inner lines
// included.
char* CopyTrimmed(const char* source) {
    if (!source) return nullptr;
    while (*source && IsSpace(*source)) ++source;
    const char* end = source + std::strlen(source);
    while (end > source && IsSpace(end[-1])) --end;
    return CopyRange(source, end);
}

int StringsEqualNoCase(const char* s1, const char* s2) {
    if (!s1 || !s2) return s1 == s2 ? 1 : 0;
    return strcasecmp(s1, s2) == 0 ? 1 : 0;
}

void nocolor(const char* note, const char* name) {
    std::fprintf(stderr, "%s: can't %s %s\n", MyName ? MyName : "", note, name ? name : "");
}

// Failure is reported through nocolor and returns 0, which can also be a valid pixel, so the value
// alone does not show an error.
unsigned long GetColor(const char* name) {
    XWindowAttributes attributes;
    XColor color;
    XGetWindowAttributes(dpy, Root, &attributes);
    color.pixel = 0;
    if (!name || !XParseColor(dpy, attributes.colormap, name, &color)) {
        nocolor("parse", name);
        return 0;
    }
    if (!XAllocColor(dpy, attributes.colormap, &color)) {
        nocolor("alloc", name);
        return 0;
    }
    return color.pixel;
}

int GetFdWidth() {
    const long open_max = sysconf(_SC_OPEN_MAX);
    return static_cast<int>(std::min<long>(open_max < 0 ? 1024 : open_max, 1024));
}

int SystemNameFromUname(char* buffer, int length) {
    struct utsname name;
    if (uname(&name) < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // The name is appended, so the buffer must already hold a terminated string.
    std::strncat(buffer, name.sysname, static_cast<size_t>(std::max(length, 0)));
    return 0;
}

// Applies the hints in order: limits, increments, then aspect. Without a minimum the base size
// stands in for it, and the other way round. If the limits contradict each other, the maximum
// wins.
void ClampSizeToHints(const XSizeHints* hints, int* widthp, int* heightp) {
    const long flags = hints->flags;
    int min_width = 1, min_height = 1, base_width = 1, base_height = 1;
    int max_width = 10000, max_height = 10000, inc_width = 1, inc_height = 1;
    if (flags & PMinSize) {
        min_width = hints->min_width;
        min_height = hints->min_height;
    } else if (flags & PBaseSize) {
        min_width = hints->base_width;
        min_height = hints->base_height;
    }
    if (flags & PBaseSize) {
        base_width = hints->base_width;
        base_height = hints->base_height;
    } else if (flags & PMinSize) {
        base_width = hints->min_width;
        base_height = hints->min_height;
    }
    if (flags & PMaxSize) {
        max_width = hints->max_width;
        max_height = hints->max_height;
    }
    // Increments and aspects come from the client; a zero or negative one must not divide.
    if (flags & PResizeInc) {
        if (hints->width_inc > 0) inc_width = hints->width_inc;
        if (hints->height_inc > 0) inc_height = hints->height_inc;
    }
    int width = *widthp, height = *heightp;
    width = std::min(std::max(width, min_width), max_width);
    height = std::min(std::max(height, min_height), max_height);
    // Rounds down to base plus whole increments: base 10, increment 7 and width 100 give 10 + 7 *
    // 12 = 94.
    width = base_width + inc_width * ((width - base_width) / inc_width);
    height = base_height + inc_height * ((height - base_height) / inc_height);

    if (flags & PAspect) {
        auto step = [](int v, int inc) { return inc == 1 ? v : inc * (v / inc); };
        const int minAx = hints->min_aspect.x, minAy = hints->min_aspect.y;
        const int maxAx = hints->max_aspect.x, maxAy = hints->max_aspect.y;
        // Too narrow for the minimum aspect: widen, or lower the height if the maximum width
        // forbids that. With aspect 2:1, 100x100 becomes 200x100; with a maximum width of 150 it
        // becomes 100x50.
        if (minAx > 0 && minAy > 0 && width * minAy < height * minAx) {
            int delta = step(height * minAx / minAy - width, inc_width);
            if (width + delta <= max_width) {
                width += delta;
            } else {
                delta = step(height - width * minAy / minAx, inc_height);
                if (height - delta >= min_height) height -= delta;
            }
        }
        // The mirror case, too wide for the maximum aspect: grow the height first, else shrink the
        // width.
        if (maxAx > 0 && maxAy > 0 && height * maxAx < width * maxAy) {
            int delta = step(width * maxAy / maxAx - height, inc_height);
            if (height + delta <= max_height) {
                height += delta;
            } else {
                delta = step(width - height * maxAx / maxAy, inc_width);
                if (width - delta >= min_width) width -= delta;
            }
        }
    }
    *widthp = width;
    *heightp = height;
}

// Returns 0 without a number, 1 for one in range and 2 for one that was clamped. On 0, *value is
// untouched and *end stays at the start of the text.
int ReadBoundedInteger(const char* text, int low, int high, int* value, const char** end) {
    if (end) *end = text;
    if (!text) return 0;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    // Past 2^40 every int bound is exceeded anyway; stop growing so nothing overflows.
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if (v < (1LL << 40)) v = v * 10 + (*p - '0');
    if (negative) v = -v;
    const long long kept = std::clamp<long long>(v, low, high);
    *value = static_cast<int>(kept);
    if (end) *end = p;
    return kept == v ? 1 : 2;
}

// With the range 0 to 255, "300" gives 255 and a message, while text without a number gives the
// fallback silently.
int ConfigInteger(const char* text, int low, int high, int fallback, const char* keyword) {
    int value = fallback;
    const char* end = nullptr;
    if (ReadBoundedInteger(text, low, high, &value, &end) == 2) {
        while (IsSpace(*text))
            ++text;
        std::fprintf(stderr, "%s: %s %.*s is out of range, using %d\n", MyName ? MyName : "",
                     keyword, static_cast<int>(end - text), text, value);
    }
    return value;
}

int ConfigBounded(long long value, int low, int high, const char* keyword) {
    const long long kept = std::clamp<long long>(value, low, high);
    if (kept != value)
        std::fprintf(stderr, "%s: %s %lld is out of range, using %lld\n", MyName ? MyName : "",
                     keyword, value, kept);
    return static_cast<int>(kept);
}

// The word is read as a signed 32-bit number before clamping, so 0xFFFFFFFF counts as -1.
int PacketInteger(BriskWord word, int low, int high) {
    return std::clamp(static_cast<int>(static_cast<int32_t>(word)), low, high);
}

int WindowSizeForX(long long size, const char* what) {
    if (size > X_MAX_SIZE) {
        std::fprintf(stderr, "%s: %s of %lld pixels is more than X accepts, using %d\n",
                     MyName ? MyName : "", what, size, X_MAX_SIZE);
        return X_MAX_SIZE;
    }
    // X rejects windows of size zero, so small values are raised to 1, without a message.
    return size < 1 ? 1 : static_cast<int>(size);
}

// FD_SET on a descriptor outside this range would write past the fd_set. The caller decides what
// to do after false.
bool DescriptorCanBeWaitedOn(int descriptor) {
    if (descriptor >= 0 && descriptor < FD_SETSIZE) return true;
    std::fprintf(stderr, "%s: descriptor %d cannot be waited on\n", MyName ? MyName : "",
                 descriptor);
    return false;
}
