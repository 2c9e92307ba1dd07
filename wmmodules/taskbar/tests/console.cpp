#include "console.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "testkit/process.h"

namespace taskbar_test {

namespace {

Console SetUp() {
    Console c;
    char dir[] = "/tmp/taskbar-console-XXXXXX";
    if (!mkdtemp(dir)) {
        c.why = std::string("mkdtemp: ") + std::strerror(errno);
    } else {
        c.path = std::string(dir) + "/console";
        testkit::write_file(c.path, "");
        if (unshare(CLONE_NEWNS) != 0) {
            c.why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            c.why = std::string("making mounts private: ") + std::strerror(errno);
        } else if (mount(c.path.c_str(), "/dev/console", nullptr, MS_BIND, nullptr) != 0) {
            c.why = std::string("bind mount on /dev/console: ") + std::strerror(errno);
        } else {
            c.redirected = true;
        }
    }
    // Without the namespace a module could still write to the real console if we may open it.
    c.safe = c.redirected || access("/dev/console", W_OK) != 0;
    return c;
}

} // namespace

std::string Console::text() const {
    return redirected ? testkit::read_file(path) : "";
}

const Console& console() {
    // The scratch file goes when the test process ends; the mount goes with its namespace.
    static const struct Holder {
        Console c = SetUp();
        ~Holder() {
            if (c.path.empty()) return;
            unlink(c.path.c_str());
            rmdir(c.path.substr(0, c.path.rfind('/')).c_str());
        }
    } holder;
    return holder.c;
}

} // namespace taskbar_test
