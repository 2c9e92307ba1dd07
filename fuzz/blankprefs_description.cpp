// A display's description file, as a package installs it or a user writes one.
#include "blankprefs_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::blankprefs_places();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gnome_config_drop_all();
    blankprefs_reset();
    const std::string path = saver_data_dir() + "fuzz.desktop";
    std::filesystem::remove(path);
    fuzz::put_file("share/prefhall/.data/fuzz.desktop", fuzz::text(data, size));
    screensaver_load();
    if (auto e = read_description(path)) fuzz::blankprefs_use(*e);
    gnome_config_drop_all();
    return 0;
}
