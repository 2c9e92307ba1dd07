#pragma once
// Configuration keys in INI files under $HOME/.gnome/ (and $HOME/.gnome_private/ for secrets).
//
// A path is "/file/section/key[=default]" (file relative to the store directory) or
// "=/absolute/file=/section/key[=default]". A path that starts with neither '/' nor '=' is
// appended to the innermost pushed prefix. Values are kept byte for byte; numbers are written
// and read in the C locale whatever the user's locale is. Changes live in memory until
// gnome_config_sync().
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/types.h>

std::string gnome_config_get_string(std::string_view path);
std::string gnome_config_get_string_with_default(std::string_view path, bool* def);
std::string gnome_config_get_translated_string(std::string_view path);
std::string gnome_config_get_translated_string_with_default(std::string_view path, bool* def);
int gnome_config_get_int(std::string_view path);
int gnome_config_get_int_with_default(std::string_view path, bool* def);
bool gnome_config_get_bool(std::string_view path);
bool gnome_config_get_bool_with_default(std::string_view path, bool* def);
double gnome_config_get_float(std::string_view path);
double gnome_config_get_float_with_default(std::string_view path, bool* def);
std::vector<std::string> gnome_config_get_vector(std::string_view path);
std::vector<std::string> gnome_config_get_vector_with_default(std::string_view path, bool* def);

// Setters return false (and store nothing) for a path without file, section or key, and for a
// key or value that the line-based file cannot hold (a line break).
bool gnome_config_set_string(std::string_view path, std::string_view value);
bool gnome_config_set_translated_string(std::string_view path, std::string_view value);
bool gnome_config_set_int(std::string_view path, int value);
bool gnome_config_set_bool(std::string_view path, bool value);
bool gnome_config_set_float(std::string_view path, double value);
bool gnome_config_set_vector(std::string_view path, const std::vector<std::string>& value);

// The same in the private store: its directory is made 0700 and its files 0600.
std::string gnome_config_private_get_string(std::string_view path);
std::string gnome_config_private_get_string_with_default(std::string_view path, bool* def);
int gnome_config_private_get_int(std::string_view path);
bool gnome_config_private_get_bool(std::string_view path);
bool gnome_config_private_set_string(std::string_view path, std::string_view value);
bool gnome_config_private_set_int(std::string_view path, int value);
bool gnome_config_private_set_bool(std::string_view path, bool value);
void gnome_config_private_clean_key(std::string_view path);
void gnome_config_private_clean_section(std::string_view path);

bool gnome_config_has_section(std::string_view path);
// Section names of the file in "/file" or "/file/"; keys and values of "/file/section/". A
// section named with '/' or '=' cannot be named in a path: it is kept in the file as it is but
// not listed, and no path reaches it.
std::vector<std::string> gnome_config_sections(std::string_view path);
std::vector<std::pair<std::string, std::string>>
gnome_config_section_contents(std::string_view path);

void gnome_config_clean_key(std::string_view path);
void gnome_config_clean_section(std::string_view path);
void gnome_config_clean_file(std::string_view path);

// Forgets every unsynced change (files are read again on next use).
void gnome_config_drop_all();
void gnome_config_drop_file(std::string_view path);
// Writes every changed file (atomically: a new file renamed over the old one). False if one
// could not be written; the change is then kept for the next sync.
bool gnome_config_sync();
bool gnome_config_sync_file(std::string_view path);

// Files that hold what the user would not share (a command history): created with this mode.
void gnome_config_set_file_mode(std::string_view path, mode_t mode);

void gnome_config_push_prefix(std::string_view prefix);
void gnome_config_pop_prefix();

// Languages tried for translated keys, best first, ending with "C" (from LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG; "de_DE.UTF-8" gives "de_DE.UTF-8", "de_DE", "de").
std::vector<std::string> gnome_i18n_get_language_list();

// Vector encoding of the files: elements separated by blanks, blanks and backslashes escaped.
std::string gnome_config_encode_vector(const std::vector<std::string>& value);
std::vector<std::string> gnome_config_decode_vector(std::string_view text);
