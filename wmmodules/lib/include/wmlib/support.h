#pragma once
// Small routines every module links: allocation that cannot fail, string building and trimming,
// colour allocation, the select() width, size-hint clamping and the system name.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
