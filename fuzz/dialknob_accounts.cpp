// The dial-up accounts as they are stored (the part of the input before the first form feed is
// the ordinary file, the rest the owner-only one holding the passwords): loaded, turned into
// what goes to the modem (the login script's lines, the numbers dialled, the initialisation)
// and to pppd, saved and loaded again. The second load must give back exactly the first.
#include "dialer.h"
#include "fuzz_support.h"
#include "gnome/config.h"

#include <cstdio>
#include <filesystem>

namespace {

// The first field that differs, or null.
const char* differs(const DialAccount& a, const DialAccount& b) {
    auto scripts = [](const DialAccount& x) {
        std::vector<std::pair<int, std::string>> v;
        for (const ScriptEntry& e : x.script)
            v.push_back({e.type, e.text});
        return v;
    };
#define FUZZ_FIELD(f) \
    if (!(a.f == b.f)) return #f
    FUZZ_FIELD(name);
    FUZZ_FIELD(redial_attempts);
    FUZZ_FIELD(phone_numbers);
    FUZZ_FIELD(user);
    FUZZ_FIELD(passwd);
    FUZZ_FIELD(remotename);
    FUZZ_FIELD(ip);
    FUZZ_FIELD(remote);
    FUZZ_FIELD(mask);
    FUZZ_FIELD(dns_servers);
    FUZZ_FIELD(domains);
    FUZZ_FIELD(default_route);
    FUZZ_FIELD(lock_device);
    FUZZ_FIELD(mtu);
    FUZZ_FIELD(mru);
    FUZZ_FIELD(connect_program);
    FUZZ_FIELD(disconnect_program);
    FUZZ_FIELD(modem_init);
    FUZZ_FIELD(modem_device);
    FUZZ_FIELD(speed);
#undef FUZZ_FIELD
    if (scripts(a) != scripts(b)) return "script";
    return nullptr;
}

void forget_accounts() {
    while (!account_list().empty())
        account_delete(account_list().back());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string home = fuzz::private_dir() + "/home";
    setenv("HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "/.gnome");
    std::filesystem::create_directories(home + "/.gnome_private");
    dialknoblib_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto [shared, secret] = fuzz::split(fuzz::text(data, size), '\f');
    fuzz::put_file("home/.gnome/dialknob", shared);
    fuzz::put_file("home/.gnome_private/dialknob", secret);
    gnome_config_drop_all();
    forget_accounts();
    account_load();
    std::vector<DialAccount*> first;
    for (DialAccount* a : account_list()) {
        for (const ScriptEntry& e : a->script)
            (void)modem_line_text(e.text);
        for (const std::string& n : a->phone_numbers)
            (void)modem_line_text(n);
        (void)modem_line_text(a->modem_init);
        (void)modem_line_text(a->user);
        (void)modem_line_text(a->passwd);
        (void)pppd_arguments(a, fuzz::private_dir() + "/socket");
        first.push_back(account_clone(a));
    }
    account_save();
    if (!gnome_config_sync()) std::abort();
    gnome_config_drop_all();
    forget_accounts();
    account_load();
    const auto& again = account_list();
    if (again.size() != first.size()) std::abort();
    for (size_t i = 0; i < first.size(); ++i) {
        if (const char* field = differs(*first[i], *again[i])) {
            std::fprintf(stderr, "account %zu: %s not read back as saved\n", i, field);
            std::abort();
        }
        account_free(first[i]);
    }
    forget_accounts();
    gnome_config_drop_all();
    return 0;
}
