#pragma once
// The shell's entry, shared by the plain, hook and OpenGL builds of main.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <string>
#include <vector>

struct ShellSetup {
    const char** class_name;           // &display_class
    const char* const* defaults;       // display_defaults
    const XrmOptionDescRec* options;   // display_options
    void (*run)(Display*, Window);     // display_run
    Visual* (*visual_choice)(Screen*); // visual of a new window
};

// The framework's options and defaults followed by the display's.
struct MergedTables {
    std::vector<XrmOptionDescRec> options; // rows plus the empty end row
    int count = 0;                         // rows without the end row
    std::vector<std::string> default_texts;
    std::vector<const char*> defaults; // pointers into default_texts, then nullptr
};

MergedTables assemble_option_tables(const char* class_name, const char* const* defaults,
                                    const XrmOptionDescRec* options);
std::string build_banner(const char* class_name);
std::string usage_text(const char* class_name, const MergedTables& tables, const char* argument);

[[noreturn]] void shell_main(int argc, char** argv, const ShellSetup& setup);
