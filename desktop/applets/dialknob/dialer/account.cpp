// The dial-up accounts and their gnome-config sections.
#include <algorithm>
#include <cstdio>

#include "dialer.h"
#include "gnome/config.h"

namespace {

// Owns the dial-up accounts in memory and copies them to and from numbered gnome-config sections.
// Accounts are handled by pointer: account_new or account_clone makes one, account_add hands it to
// the list, and from then on account_delete is the way to remove it. Adding and deleting tell the
// watchers, while changes to fields do not. account_save rewrites the sections from the list
// order, and account_load reads them back until a number is missing.
struct AccountStore {
    bool initialised = false;
    std::vector<DialAccount*> accounts; // __account_list
    std::vector<AccountWatcher> watchers;
};

// The store is built at first use, so it does not depend on the order in which static objects are
// set up.
AccountStore& store() {
    static AccountStore s;
    return s;
}

// Compares pointers, not contents, so a clone of a listed account is not listed.
bool listed(const DialAccount* account) {
    const auto& v = store().accounts;
    return std::find(v.begin(), v.end(), account) != v.end();
}

// Indexed by the entry type, so the order must follow the SE_ constants. The names are also the
// keys in the file, and changing one would lose stored script steps.
const char* const script_keys[] = {"SE_expect", "SE_send", "SE_send_user", "SE_send_password",
                                   "SE_user_input"};

// Entry 2 of "phone_number" gets the key "2,phone_number".
std::string numbered(int n, const char* base) {
    char key[64];
    snprintf(key, sizeof key, "%d,%s", n, base);
    return key;
}

std::string section_prefix(int i) {
    char p[64];
    snprintf(p, sizeof p, "/dialknob/%d,Account/", i);
    return p;
}

// Keys are relative, so the caller must have pushed the account's prefix. Numbers run from 0
// without gaps, which read_list relies on.
void write_list(const char* base, const std::vector<std::string>& list) {
    for (size_t n = 0; n < list.size(); ++n)
        gnome_config_set_string(numbered(static_cast<int>(n), base), list[n]);
}

std::vector<std::string> read_list(const char* base) {
    std::vector<std::string> list;
    for (int n = 0;; ++n) {
        bool def = false;
        std::string v = gnome_config_get_string_with_default(numbered(n, base), &def);
        // The flag, not the text, marks the end, so an empty string stored in the middle of a list
        // is read back as an entry.
        if (def) break;
        list.push_back(v);
    }
    return list;
}

std::string get_string(const char* key) {
    // The "=" gives gnome-config an empty default for a missing key.
    return gnome_config_get_string(std::string(key) + "=");
}

} // namespace

void __init_account() {
    store().initialised = true;
}

DialAccount* account_new() {
    return new DialAccount;
}

// Takes ownership. Adding the same pointer twice aborts, since account_delete would free it and
// leave the other entry dangling.
void account_add(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    if (listed(account)) g_error("account_add(): re-adding existing account");
    store().accounts.push_back(account);
    account_broadcast_watchers();
}

// Only for accounts that are not in the list, such as a clone that was dropped; a listed one
// aborts here.
void account_free(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    if (listed(account)) g_error("account_free(): tring to free active account");
    delete account;
}

// The copy has its own strings and lists, is unlocked even if the source is in use, and is not
// listed. The caller must pass it to account_add or account_free.
DialAccount* account_clone(const DialAccount* account) {
    g_return_val_if_fail(account != nullptr, nullptr);
    auto* copy = new DialAccount(*account);
    copy->locked = false;
    return copy;
}

// Returns false and changes nothing while the account is locked, so a link in use keeps its
// account. After true the pointer is dead; the watchers run last and see the list without it.
bool account_delete(DialAccount* account) {
    g_return_val_if_fail(account != nullptr, false);
    if (account->locked) return false;
    auto& v = store().accounts;
    auto it = std::find(v.begin(), v.end(), account);
    if (it == v.end()) g_error("account_delete(): deleting non-added account");
    v.erase(it);
    delete account;
    account_broadcast_watchers();
    return true;
}

const std::vector<DialAccount*>& account_list() {
    return store().accounts;
}

bool account_is_locked(const DialAccount* account) {
    g_return_val_if_fail(account != nullptr, false);
    return account->locked;
}

// False means somebody already holds the account. The lock is a plain flag without an owner, so
// account_unlock clears it whoever set it, and a second unlock changes nothing.
bool account_lock(DialAccount* account) {
    g_return_val_if_fail(account != nullptr, false);
    if (account->locked) return false;
    account->locked = true;
    return true;
}

void account_unlock(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    account->locked = false;
}

void account_add_watcher(AccountWatcher func) {
    g_return_if_fail(func != nullptr);
    store().watchers.push_back(func);
}

// Removes one entry; a function that was added twice still runs once per broadcast. An unknown
// function is ignored.
void account_remove_watcher(AccountWatcher func) {
    g_return_if_fail(func != nullptr);
    auto& w = store().watchers;
    if (auto it = std::find(w.begin(), w.end(), func); it != w.end()) w.erase(it);
}

void account_broadcast_watchers() {
    // A watcher may remove itself while it runs.
    std::vector<AccountWatcher> copy = store().watchers;
    for (AccountWatcher w : copy)
        w();
}

void account_phone_list_clear(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    account->phone_numbers.clear();
}
void account_dns_list_clear(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    account->dns_servers.clear();
}
void account_domain_list_clear(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    account->domains.clear();
}
void account_phone_list_append(DialAccount* account, const char* text) {
    g_return_if_fail(account != nullptr && text != nullptr);
    account->phone_numbers.emplace_back(text);
}
void account_dns_list_append(DialAccount* account, const char* text) {
    g_return_if_fail(account != nullptr && text != nullptr);
    account->dns_servers.emplace_back(text);
}
void account_domain_list_append(DialAccount* account, const char* text) {
    g_return_if_fail(account != nullptr && text != nullptr);
    account->domains.emplace_back(text);
}
void account_script_list_clear(DialAccount* account) {
    g_return_if_fail(account != nullptr);
    account->script.clear();
}
void account_script_list_append(DialAccount* account, int type, const char* text) {
    g_return_if_fail(account != nullptr);
    // Null text is accepted here, unlike in the other lists, because steps that send the user name
    // or password carry none.
    account->script.push_back(ScriptEntry{type, text ? text : ""});
}

// Old account sections are cleared before writing. With three accounts cut to two, "2,Account"
// would otherwise stay and come back on load, and so would the extra entries of a shortened list.
void account_save() {
    for (const std::string& section : gnome_config_sections("/dialknob")) {
        const std::string tail = ",Account";
        // ",Account" has 8 characters, so the test keeps the subtraction below from wrapping and
        // asks for something before the comma. "0,Account" matches; "applet", which holds the
        // animation speed, is kept.
        if (section.size() > 8 &&
            section.compare(section.size() - tail.size(), tail.size(), tail) == 0) {
            gnome_config_clean_section("/dialknob/" + section);
            gnome_config_private_clean_section("/dialknob/" + section);
        }
    }
    const auto& accounts = store().accounts;
    for (size_t i = 0; i < accounts.size(); ++i) {
        const DialAccount* a = accounts[i];
        const std::string prefix = section_prefix(static_cast<int>(i));
        // Until the pop below, plain key names land in this account's section. Each push needs its
        // pop, or the next account would be written under the wrong prefix.
        gnome_config_push_prefix(prefix);
        gnome_config_set_string("name", a->name);
        gnome_config_set_int("redial_attempts", a->redial_attempts);
        write_list("phone_number", a->phone_numbers);
        gnome_config_set_string("user", a->user);
        // The password goes to the owner-only store, never into the ordinary file.
        gnome_config_private_set_string(prefix + "passwd", a->passwd);
        gnome_config_set_string("remotename", a->remotename);
        gnome_config_set_string("ip", a->ip);
        gnome_config_set_string("remote", a->remote);
        gnome_config_set_string("mask", a->mask);
        write_list("dns_server", a->dns_servers);
        write_list("domain", a->domains);
        for (size_t n = 0; n < a->script.size(); ++n) {
            const ScriptEntry& e = a->script[n];
            if (e.type < SE_expect || e.type > SE_user_input) continue;
            // For these two steps the key alone carries the meaning: a user name step at place 3
            // becomes "3,SE_send_user" with an empty value.
            const bool textless = e.type == SE_send_user || e.type == SE_send_password;
            gnome_config_set_string(numbered(static_cast<int>(n), script_keys[e.type]),
                                    textless ? "" : e.text);
        }
        gnome_config_set_bool("default_route", a->default_route);
        gnome_config_set_bool("lock_device", a->lock_device);
        gnome_config_set_int("mtu", a->mtu);
        gnome_config_set_int("mru", a->mru);
        gnome_config_set_string("connect_program", a->connect_program);
        gnome_config_set_string("disconnect_program", a->disconnect_program);
        gnome_config_set_string("modem_init", a->modem_init);
        gnome_config_set_string("modem_device", a->modem_device);
        gnome_config_set_int("speed", a->speed);
        gnome_config_pop_prefix();
    }
    gnome_config_sync();
}

// Adds to the list and does not clear it first, so a second call would list each stored account
// again. Numbers after a gap are not read.
void account_load() {
    for (int i = 0;; ++i) {
        const std::string prefix = section_prefix(i);
        // The section test takes the path without the final slash, as "/dialknob/0,Account".
        if (!gnome_config_has_section(prefix.substr(0, prefix.size() - 1))) break;
        DialAccount* a = account_new();
        gnome_config_push_prefix(prefix);
        a->name = get_string("name");
        // The part after "=" is the default for a missing key, here 5 attempts; the numbers and
        // switches below work the same way.
        a->redial_attempts = gnome_config_get_int("redial_attempts=5");
        a->phone_numbers = read_list("phone_number");
        a->user = get_string("user");
        bool no_private = false;
        a->passwd = gnome_config_private_get_string_with_default(prefix + "passwd=", &no_private);
        // Accounts written before the password moved to the private store keep working.
        if (no_private) a->passwd = get_string("passwd");
        a->remotename = get_string("remotename");
        a->ip = get_string("ip");
        a->remote = get_string("remote");
        a->mask = get_string("mask");
        a->dns_servers = read_list("dns_server");
        a->domains = read_list("domain");
        for (int n = 0;; ++n) {
            int type = -1;
            std::string text;
            // The step's type is known only from its key name, so the five names are tried in turn
            // for place n and the first one found wins. When none exists the script has ended.
            for (int t = SE_expect; t <= SE_user_input && type < 0; ++t) {
                bool def = false;
                std::string v =
                    gnome_config_get_string_with_default(numbered(n, script_keys[t]), &def);
                if (!def) type = t, text = v;
            }
            if (type < 0) break;
            if (type == SE_send_user || type == SE_send_password) text.clear();
            a->script.push_back(ScriptEntry{type, text});
        }
        a->default_route = gnome_config_get_bool("default_route=TRUE");
        a->lock_device = gnome_config_get_bool("lock_device=TRUE");
        a->mtu = gnome_config_get_int("mtu=296");
        a->mru = gnome_config_get_int("mru=296");
        a->connect_program = get_string("connect_program");
        a->disconnect_program = get_string("disconnect_program");
        a->modem_init = get_string("modem_init");
        a->modem_device = get_string("modem_device");
        a->speed = gnome_config_get_int("speed=115200");
        gnome_config_pop_prefix();
        // Added only once it is filled in and the prefix is popped, because account_add runs the
        // watchers at once.
        account_add(a);
    }
}
