#pragma once
// Small routines every module links: allocation that cannot fail, string building and trimming,
// colour allocation, the select() width, size-hint clamping and the system name.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "wmlib/module.h"

// malloc that never returns null: a size of 0 or below gives a 1-byte block; exhaustion prints
// "malloc of %d bytes failed. Exiting\n" and exits with status 1.
void* safemalloc(int length);

// Joins three texts (null counts as empty) in a static 256-byte buffer that the next call
// overwrites; null when the result would not fit.
char* CatString3(const char* a, const char* b, const char* c);

// A trimmed copy of the first line of `source` (null source stores null).
void CopyString(char** dest, const char* source);

// A copy without leading and trailing white space (null source gives null).
char* CopyTrimmed(const char* source);

// 1 when both are null or both equal without regard to case.
int StringsEqualNoCase(const char* s1, const char* s2);

// "%s: can't %s %s\n" with MyName on standard error.
void nocolor(const char* note, const char* name);

// Allocates a named colour in the root window's colormap of the globals dpy and Root; 0 (after
// a nocolor message) when it cannot be parsed or allocated.
unsigned long GetColor(const char* name);

// The first argument of a module's select().
int GetFdWidth();

// Appends at most `length` characters of the system's name to `buffer`; -1 (buffer emptied)
// when uname fails.
int SystemNameFromUname(char* buffer, int length);

// Constrains a proposed size by size hints the way the window manager does.
void ClampSizeToHints(const XSizeHints* hints, int* width, int* height);

// Numbers from configuration lines and packets. X carries window sizes in 16 bits and
// positions in 16 signed bits; anything wider wraps on the wire.
inline constexpr int X_MAX_SIZE = 65535;
inline constexpr int X_MIN_POSITION = -32768;
inline constexpr int X_MAX_POSITION = 32767;

// Reads a decimal integer as the C library's conversion does (leading white space, a sign,
// digits up to the first other character), without overflow: the value is clamped to
// [low, high]. Returns 0 when there is no number (`*value` untouched), 1 when it was taken as
// written, 2 when it had to be clamped. `*end` (when not null) gets the position after it.
int ReadBoundedInteger(const char* text, int low, int high, int* value, const char** end = nullptr);

// ReadBoundedInteger for the value of a configuration keyword: `fallback` when there is no
// number, and "%s: %s %s is out of range, using %d\n" (MyName, keyword, the number as written,
// the value used) on standard error when it had to be clamped.
int ConfigInteger(const char* text, int low, int high, int fallback, const char* keyword);

// The same for a number already read (an XParseGeometry size or position): the value kept
// within [low, high], with the same message when it had to be changed.
int ConfigBounded(long long value, int low, int high, const char* keyword);

// A packet word read as a signed number and kept within [low, high].
int PacketInteger(BriskWord word, int low, int high);

// A window size that X can take: within 1 .. X_MAX_SIZE. When it had to be lowered,
// "%s: %s of %lld pixels is more than X accepts, using %d\n" (MyName, what) on standard error.
int WindowSizeForX(long long size, const char* what);

// Descriptors select() can wait on lie below FD_SETSIZE. For one that does not, prints
// "%s: descriptor %d cannot be waited on\n" (MyName) and returns false; a module then ends
// with status 1 rather than write past its descriptor sets.
bool DescriptorCanBeWaitedOn(int descriptor);
