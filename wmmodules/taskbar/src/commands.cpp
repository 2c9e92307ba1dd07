// The console log and the module's own command sender.
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "taskbar.h"

namespace {
FILE* console = nullptr;
}

void OpenConsole(const char* name) {
    // No controlling terminal may come of it: the module is a background child.
    const int f = open("/dev/console", O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    console = f >= 0 ? fdopen(f, "w") : nullptr;
    if (!console) {
        if (f >= 0) close(f);
        fprintf(stderr, "%s: cannot open console\n", name);
    }
}

void ConsoleMessage(const char* format, ...) {
    FILE* out = console ? console : stderr;
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fflush(out);
}

void SendCommandList(const char* text, unsigned long window) {
    if (!text) return;
    for (;;) {
        const char* comma = strchr(text, ',');
        const std::string part = comma ? std::string(text, comma) : std::string(text);
        SendText(fd, part.c_str(), window);
        if (!comma) break;
        text = comma + 1;
    }
}
