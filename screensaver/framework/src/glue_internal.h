#pragma once
// The adapter's work on an explicit description, so it can be checked without a display
// program around it.
#include <deque>
#include <string>
#include <vector>

#include "ssframework/hooks.h"

struct GlueTables {
    std::deque<std::string> strings;       // owns the texts the rows point at
    std::vector<XrmOptionDescRec> options; // ends with an empty row
    std::vector<const char*> defaults;     // ends with nullptr
};

// The adapter's tables have room for this many rows and default lines (with their ends).
constexpr int kGlueTableSize = 100;

GlueTables glue_build_tables_from(const char* class_name, const char* defaults_text,
                                  const GlueOptionSpec& spec);
void glue_load_variables_from(const GlueOptionSpec& spec);
[[noreturn]] void glue_run_with(const GlueOptionSpec& spec, Display* display, Window window,
                                bool writable, bool uniform, bool smooth, bool bright,
                                GlueHook init, GlueHook draw, GlueHook release);
