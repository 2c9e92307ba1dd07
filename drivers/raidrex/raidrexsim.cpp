// raidrexsim: loads Raidrex against a modelled controller in virtual time, kills a drive
// and rebuilds it through /proc/rd/c0/user_command, and shows what an administrator sees.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "linux22/host.h"
#include "linux22/prochost.h"
#include "linux22hw/raidctl.h"
#include "raidrex.h"

namespace host = linux22::host;

namespace {

// The heading is printed after the read succeeds, so a file that cannot be read leaves no trace in
// the output.
void show(const char* path) {
    std::string text;
    if (host::proc_read(path, &text) == 0) std::printf("$ cat %s\n%s", path, text.c_str());
}

// The text goes through user memory because the write handler takes a user pointer. Just the n
// characters are passed: neither the terminator nor the newline a real echo would add reaches the
// driver.
void command(const char* text) {
    size_t n = strlen(text);
    auto* user = static_cast<char*>(host::user_alloc(n + 1));
    memcpy(user, text, n);
    std::printf("$ echo '%s' > /proc/rd/c0/user_command\n", text);
    host::proc_write("/proc/rd/c0/user_command", user, n);
    host::user_free(user);
}

// *seen is an offset into the whole log, so each call prints what was added since the last. The
// log must not be cleared between calls: substr throws when the offset lies past the end.
void log_since(size_t* seen) {
    const std::string& log = host::log();
    std::fputs(log.substr(*seen).c_str(), stdout);
    *seen = log.size();
}

} // namespace

int main(int argc, char** argv) {
    int type = 1;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            std::puts("usage: raidrexsim [--type 1|2|3]\n"
                      "Loads the Raidrex driver in the user-space kernel against a modelled RAID "
                      "controller,\n"
                      "kills physical drive 0:1, rebuilds it through /proc/rd/c0/user_command and "
                      "prints the\n"
                      "kernel log and the /proc/rd files on the way. Time is virtual: minutes pass "
                      "at once.");
            return 0;
        }
        if (strcmp(argv[i], "--type") == 0) {
            if (i + 1 == argc) {
                std::fputs("raidrexsim: --type needs a controller type: 1, 2 or 3\n", stderr);
                return 2;
            }
            const char* value = argv[++i];
            // The length test comes first, so an empty value or "12" is refused before the digit
            // is looked at. '2' - '0' then gives 2.
            if (strlen(value) != 1 || value[0] < '1' || value[0] > '3') {
                std::fprintf(stderr,
                             "raidrexsim: unknown controller type '%s' for --type (accepted: 1, "
                             "2 or 3)\n",
                             value);
                return 2;
            }
            type = value[0] - '0';
            continue;
        }
        std::fprintf(stderr, "raidrexsim: unknown argument '%s' (try --help)\n", argv[i]);
        return 2;
    }
    host::reset();
    linux22hw::RaidControllerConfig config;
    config.type = type;
    // 64000 blocks at 1000 a second make a rebuild of 64 seconds: still running after the first 30
    // seconds below, over once 90 have passed.
    config.drives[0].blocks = 64000;
    config.rebuild_blocks_per_second = 1000;
    // The model has to exist before insmod, so that the driver finds a controller when it loads.
    auto model = std::make_unique<linux22hw::RaidController>(config);
    size_t seen = 0;
    std::puts("# insmod raidrex");
    if (host::insmod("raidrex") != 0) {
        log_since(&seen);
        std::fputs("raidrexsim: the driver did not load\n", stderr);
        return 1;
    }
    log_since(&seen);
    show("/proc/rd/status");
    command("kill 0:1");
    show("/proc/rd/c0/user_command");
    host::run_for_ticks(1000);
    log_since(&seen);
    show("/proc/rd/status");
    command("rebuild 0:1");
    show("/proc/rd/c0/user_command");
    host::run_for_ticks(30 * HZ);
    log_since(&seen);
    host::run_for_ticks(60 * HZ);
    log_since(&seen);
    show("/proc/rd/status");
    show("/proc/rd/c0/current_status");
    std::puts("# rmmod raidrex");
    host::rmmod("raidrex");
    log_since(&seen);
    // The model goes after rmmod, because the driver still flushes the controller's cache while
    // unloading.
    model.reset();
    return 0;
}
