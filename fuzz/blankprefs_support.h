#pragma once
// blankprefs with its home and its data folder in the private folder.
#include "blankprefs.h"
#include "fuzz_support.h"
#include "gnome/config.h"

#include <filesystem>

namespace fuzz {

inline void blankprefs_places() {
    const std::string home = private_dir() + "/home", share = private_dir() + "/share";
    setenv("HOME", home.c_str(), 1);
    setenv("GNOME_DATADIR", share.c_str(), 1);
    setenv("LANGUAGE", "de", 1);
    std::filesystem::create_directories(home + "/.gnome");
    std::filesystem::create_directories(saver_data_dir());
}

// What the page does with a display's description once it is read: its arguments, the ranges
// and colours of their controls, and the command lines for the daemon.
inline void blankprefs_use(saver_entry& e) {
    init_screensaver_data(&e);
    for (const saver_arg& a : e.arguments) {
        (void)saver_key_name(a.Name);
        if (a.ValType) {
            (void)parse_range(*a.ValType);
            (void)color_default(*a.ValType);
        }
    }
    Blankprefs& b = blankprefs();
    if (auto command = daemon_command(b, &e)) (void)command_words(*command);
    (void)dpms_arguments(b);
    if (e.args) (void)split_blanks(*e.args);
}

} // namespace fuzz
