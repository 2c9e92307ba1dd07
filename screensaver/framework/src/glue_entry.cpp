// The adapter bound to the display's own description.
#include <algorithm>

#include "glue_internal.h"

const char* display_defaults[kGlueTableSize];
XrmOptionDescRec display_options[kGlueTableSize];

void glue_build_tables() {
    static GlueTables tables; // the rows point into it for the whole run
    tables = glue_build_tables_from(display_class, display_defaults_text, display_option_spec);
    std::copy(tables.options.begin(), tables.options.end(), display_options);
    std::copy(tables.defaults.begin(), tables.defaults.end(), display_defaults);
}

void glue_load_variables() {
    glue_load_variables_from(display_option_spec);
}

void glue_run(Display* display, Window window, bool writable, bool uniform, bool smooth,
              bool bright, GlueHook init, GlueHook draw, GlueHook release) {
    glue_run_with(display_option_spec, display, window, writable, uniform, smooth, bright, init,
                  draw, release);
}
