#pragma once
// Typed getters for the display's X resources: program_name.<name>, class display_class.<class>.
// A malformed value prints one fixed message on standard error and gives zero, false, or for a
// pixel black (classes ending in "Background") or white.
#include <X11/Xlib.h>
#include <optional>
#include <string>

std::optional<std::string> res_string(const char* name, const char* class_name);
bool res_boolean(const char* name, const char* class_name);
int res_integer(const char* name, const char* class_name);
double res_float(const char* name, const char* class_name);
unsigned long res_pixel(const char* name, const char* class_name, Display* display,
                        Colormap colormap);

// H:MM:SS, :MM:SS, M:SS, :SS or a bare number (seconds when `bare_is_seconds`, else minutes);
// -1 when invalid (with a message unless `silent`).
int parse_interval(const char* text, bool bare_is_seconds, bool silent);
// Seconds; 0 when missing or invalid.
int res_interval(const char* name, const char* class_name, bool bare_is_seconds);
int res_interval_seconds(const char* name, const char* class_name);
int res_interval_minutes(const char* name, const char* class_name);
