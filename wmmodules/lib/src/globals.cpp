/*
 * Defines the globals modules share and fills the module name from the program path.
 */
#include "wmlib/module.h"

#include <cstring>

#include "wmlib/support.h"

char* MyName = nullptr;
int fd[2] = {-1, -1};
int x_fd = -1;
int fd_width = 0;
Display* dpy = nullptr;
Window Root = 0;

void SetMyNameFromPath(const char* argv0) {
    const char* base = argv0 ? std::strrchr(argv0, '/') : nullptr;
    // "/a/Pager" gives "Pager"; a name without a slash stays whole.
    base = base ? base + 1 : (argv0 ? argv0 : "");
    const size_t n = std::strlen(base);
    MyName = static_cast<char*>(safemalloc(static_cast<int>(n + 1)));
    std::memcpy(MyName, base, n + 1);
}
