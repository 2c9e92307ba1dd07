// A configuration file of the desktop layer as a user or an older version left it: every
// section and key read and taken as each type, one key added, the file written back and read
// again. What could be read before must read the same after: a rewrite loses nothing.
#include "fuzz_support.h"
#include "gnome/config.h"

#include <cstdlib>
#include <map>

namespace {

using Contents = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Names a path can reach: no separator of the path syntax in them.
bool addressable(const std::string& name) {
    return !name.empty() && name.find_first_of("/=") == std::string::npos;
}

Contents read_file(const std::string& file) {
    Contents c;
    for (const std::string& s : gnome_config_sections("=" + file + "=/")) {
        if (!addressable(s)) continue;
        c[s] = gnome_config_section_contents("=" + file + "=/" + s + "/");
    }
    return c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("HOME", fuzz::private_dir().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = fuzz::put_file("desktop.conf", fuzz::text(data, size));
    gnome_config_drop_all();
    const Contents before = read_file(file);
    for (const auto& [section, keys] : before)
        for (const auto& [key, value] : keys) {
            if (!addressable(key)) continue;
            const std::string path = "=" + file + "=/" + section + "/" + key;
            bool def = false;
            (void)gnome_config_get_string_with_default(path, &def);
            (void)gnome_config_get_int(path);
            (void)gnome_config_get_bool(path);
            (void)gnome_config_get_float(path);
            (void)gnome_config_get_vector(path);
            (void)gnome_config_get_translated_string(path);
            (void)gnome_config_decode_vector(value);
        }
    gnome_config_set_string("=" + file + "=/fuzz added/key", "value");
    if (!gnome_config_sync_file("=" + file + "=")) return 0;
    gnome_config_drop_all();
    Contents after = read_file(file), kept = before;
    after.erase("fuzz added");
    kept.erase("fuzz added");
    if (after != kept) std::abort();
    gnome_config_drop_all();
    return 0;
}
