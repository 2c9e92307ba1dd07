// The stored settings in the user's home (any text: an older version, a hand edit), loaded and
// applied to a display whose arguments they hold.
#include "blankprefs_support.h"

namespace {

const char kDescription[] =
    "[Desktop Entry]\nName=Argued\nTryExec=argued\n"
    "[Screensaver Data]\nWindowIdCommand=-window-id\nRootCommand=-root\nDefaultFlags=-fast\n"
    "[Arg1]\nName=speed\nType=Range\nValType=I[1-10]=3\nLabel=Speed\nLeftLabel=slow\n"
    "RightLabel=fast\nFlag=-speed\n"
    "[Arg2]\nName=text\nType=Entry\nFlag=-text\nLabel=Text\n";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::blankprefs_places();
    fuzz::put_file("share/prefhall/.data/argued.desktop", kDescription);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::put_file("home/.gnome/Screensaver", fuzz::text(data, size));
    gnome_config_drop_all();
    blankprefs_reset();
    screensaver_load();
    if (auto e = read_description(saver_data_dir() + "argued.desktop")) fuzz::blankprefs_use(*e);
    (void)daemon_command(blankprefs(), &blankprefs().random_entry);
    gnome_config_drop_all();
    return 0;
}
