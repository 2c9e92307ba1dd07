#pragma once
// The task bar logs to /dev/console. Tests give the whole test process a private mount namespace
// in which /dev/console is a scratch file, so the machine's console is never written.
#include <string>

namespace taskbar_test {

struct Console {
    bool redirected = false;  // /dev/console is our file in this process's namespace
    bool safe = false;        // redirected, or the real console cannot be opened by us anyway
    std::string why;          // when not redirected
    std::string path;         // the file behind /dev/console
    std::string text() const; // what was logged so far
};

// Set up on first use, before any thread or child exists.
const Console& console();

} // namespace taskbar_test
