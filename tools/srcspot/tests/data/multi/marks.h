// Fixture: a program of several files, each printing the file address of its labelled
// statements with file and line, so that lookups can be checked against the lines that
// produced them.
#pragma once
#include <cstdint>

void report(const char* label, const void* where, const char* file, int line);

#define MARK(label) label: report(#label, &&label, __FILE__, __LINE__)
// The entry of a function, reported with the line that names it.
#define ENTRY(label, fn, line) report(label, reinterpret_cast<const void*>(fn), __FILE__, line)

// Defined here so that its code belongs to this header wherever it is used.
inline int scaled(int x, int by) {
    int r = x;
    MARK(header_inline);
    r *= by;
    return r;
}

int shapes_area(int w, int h);
int text_count(const char* s);
