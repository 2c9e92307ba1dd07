// wmhost: a small window manager that runs window-manager modules, for trying them by hand and
// for their tests.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "host.h"

namespace {

// Turns the command line into a wmhost::Settings, builds one Host from it, starts that host, then
// starts the module if one was named, and hands over to the host's run loop, whose result becomes
// the exit status. The text below is printed for --help, and after an unknown option or a missing
// value. Options are read from left to right up to "--" or the first word without a leading dash;
// what remains is the module and its arguments. A bad command line ends with status 2, a host or
// module that fails to start with status 1.
const char* kUsage =
    "usage: wmhost [options] [--] [MODULE [ARG...]]\n"
    "\n"
    "A small stand-in window manager. It runs window-manager modules the way the real one does\n"
    "(two pipes; argv = MODULE, write fd, read fd, config file, 0, 0, ARG...), answers their\n"
    "Send_ConfigInfo and Send_WindowList requests, honours SET_MASK, follows the top-level windows\n"
    "of $DISPLAY without reparenting them, and performs the commands the modules send: Exec,\n"
    "Module, Iconify, Raise, Lower, Focus, Move, Desk, GotoPage, Scroll, MoveToDesk, DeskTopSize,\n"
    "Style, Close, Delete, Destroy. Every other command is recorded.\n"
    "\n"
    "options:\n"
    "  --config FILE        configuration lines sent to modules (each line, then IconPath,\n"
    "                       PixmapPath, ClickTime and ColorLimit unless the file has them); the\n"
    "                       host itself reads its Style, DeskTopSize and DefaultIcon lines\n"
    "  --icon-path PATH     IconPath line (default empty)\n"
    "  --pixmap-path PATH   PixmapPath line (default empty)\n"
    "  --click-time MS      ClickTime line (default 150)\n"
    "  --color-limit N      ColorLimit line (default 0)\n"
    "  --desks CxR          desktop size in pages (default 3x3)\n"
    "  --module-path DIRS   where Module NAME is looked for first (default: wmhost's directory)\n"
    "  --colors F,B,HF,HB   text, background, highlight text, highlight background colours\n"
    "  --control SOCKET     accept scripting requests on this Unix socket\n"
    "  --stdin              accept scripting requests on standard input (replies on stdout);\n"
    "                       end of input ends the host\n"
    "  --no-x               run without an X server (pipes and packets only)\n"
    "  --no-manage          connect to X but leave window management to someone else\n"
    "  --help               this text\n"
    "\n"
    "Scripting requests (send \"help\" for the full list): packet, expect, expect-none, frames,\n"
    "clear, command, windows, state, modules, mask, start, close, wait-exit, flood, counts,\n"
    "record, quit.\n";

// Finds the directory of the running program, which main uses as the default module path. The
// /proc link is tried first because argv[0] may be a bare name found through PATH. For example
// /opt/wm/wmhost gives /opt/wm, while a plain wmhost taken from argv[0] has no slash and gives the
// current directory.
std::string own_directory(const char* argv0) {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : argv0;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

int main(int argc, char** argv) {
    wmhost::Settings s;
    s.module_path = own_directory(argv[0]);
    int i = 1;
    // Moves i onto the option's value, so that the loop's own ++i then goes on to the next option.
    // The word is taken as it stands, even with a leading dash. When no word is left this exits
    // with status 2 instead of returning.
    auto value = [&](const char* option) -> const char* {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "wmhost: %s needs a value\n%s", option, kUsage);
            std::exit(2);
        }
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.empty() || a[0] != '-') break;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--config") {
            s.config_file = value("--config");
        } else if (a == "--icon-path") {
            s.icon_path = value("--icon-path");
        } else if (a == "--pixmap-path") {
            s.pixmap_path = value("--pixmap-path");
        } else if (a == "--click-time") {
            s.click_time = std::atoi(value("--click-time"));
        } else if (a == "--color-limit") {
            s.color_limit = std::atoi(value("--color-limit"));
        } else if (a == "--desks") {
            // Both numbers are read as decimal, so 0x3 means 0 columns by 3 rows and fails the
            // range check, while a bare 3 fails because only one number was read.
            if (std::sscanf(value("--desks"), "%dx%d", &s.desk_columns, &s.desk_rows) != 2 ||
                s.desk_columns < 1 || s.desk_rows < 1) {
                std::fprintf(stderr, "wmhost: --desks wants COLUMNSxROWS\n");
                return 2;
            }
        } else if (a == "--module-path") {
            s.module_path = value("--module-path");
        } else if (a == "--colors") {
            std::string list = value("--colors");
            std::vector<std::string> parts;
            for (size_t pos = 0;;) {
                const size_t comma = list.find(',', pos);
                // After the last comma the length is npos, which takes the rest of the string.
                // Empty pieces are kept and counted, so the check for four below counts commas,
                // not filled-in names.
                parts.push_back(list.substr(pos, comma == std::string::npos ? comma : comma - pos));
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
            if (parts.size() != 4) {
                std::fprintf(stderr, "wmhost: --colors wants four colours\n");
                return 2;
            }
            s.fore = parts[0];
            s.back = parts[1];
            s.hilight_fore = parts[2];
            s.hilight_back = parts[3];
        } else if (a == "--control") {
            s.control_path = value("--control");
        } else if (a == "--stdin") {
            s.stdin_control = true;
        } else if (a == "--no-x") {
            s.use_x = false;
        } else if (a == "--no-manage") {
            s.manage = false;
        } else {
            std::fprintf(stderr, "wmhost: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    wmhost::Host host(s);
    if (!host.start()) return 1;
    if (i < argc) {
        // With "wmhost --no-x -- Mod a b", i stands at Mod and args becomes a and b. The host has
        // to be started before the module is.
        const std::vector<std::string> args(argv + i + 1, argv + argc);
        if (host.start_module(host.find_module(argv[i]), args) < 0) return 1;
    }
    return host.run();
}
