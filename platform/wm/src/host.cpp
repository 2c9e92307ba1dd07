// Modules, their pipes and the commands they send.
#include "host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "wmlib/tokens.h"

namespace wmhost {

namespace {

Host* g_signal_host = nullptr;   // the signal handlers' only way back into the loop

// Does no more than write a byte, because few functions may be called inside a signal handler; run
// reads the pipe and does the actual work. errno is restored so that the code interrupted between
// a system call and its error check still sees its own value.
void on_signal(int sig) {
    if (!g_signal_host) return;
    const int saved = errno;
    const char byte = sig == SIGCHLD ? 'c' : 'q';
    [[maybe_unused]] ssize_t n = write(g_signal_host->signal_pipe_[1], &byte, 1);
    errno = saved;
}

// Adds the flag to the ones already set, as F_SETFL replaces the whole set.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Leaves a child only the descriptors it must have: standard ones and `keep`.
void close_other_descriptors(std::vector<int> keep) {
    // The gaps between kept descriptors are closed from low to high, which needs sorted input.
    // With keep 9 and 5, the ranges closed are 3 to 4, 6 to 8 and 10 upwards. Neighbouring or
    // repeated numbers leave no gap, and the > test skips the call for them.
    std::sort(keep.begin(), keep.end());
    unsigned int from = 3;
    for (int k : keep) {
        if (k < 3) continue;
        if (static_cast<unsigned>(k) > from) close_range(from, static_cast<unsigned>(k) - 1, 0);
        from = static_cast<unsigned>(k) + 1;
    }
    close_range(from, UINT_MAX, 0);
}

// Blocked and ignored signals stay so across exec, and the host ignores SIGPIPE, so a child would
// otherwise inherit that. Until the exec, the host's own handlers would also write into the pipe
// shared with the parent.
void reset_child_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
}

// What every child of the host starts with, before its exec: default signals, input from
// /dev/null and no descriptors of the host but `keep`.
void prepare_child(std::vector<int> keep) {
    reset_child_signals();
    // With its own input a child cannot take request lines from the host's standard input. If open
    // itself returned 0, dup2 changes nothing and the descriptor must stay open, hence the test
    // before close.
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) {
        dup2(null_fd, 0);
        if (null_fd > 2) close(null_fd);
    }
    close_other_descriptors(std::move(keep));
}

// Compares without regard to case and asks for a word boundary: Style matches style "x" and a bare
// STYLE, but not StyleSheet.
bool starts_with_word(const std::string& text, const char* word) {
    const size_t n = std::strlen(word);
    if (text.size() < n || strncasecmp(text.c_str(), word, n) != 0) return false;
    return text.size() == n || std::isspace(static_cast<unsigned char>(text[n]));
}

} // namespace

Host::Host(Settings settings) : settings_(std::move(settings)) {}

Host::~Host() {
    // run has normally closed the modules already; close_module may be called again, since it
    // skips descriptors that are -1.
    for (auto& m : modules_) close_module(*m);
    if (display_) XCloseDisplay(display_);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(settings_.control_path.c_str());
    }
    for (int f : signal_pipe_)
        if (f >= 0) close(f);
    g_signal_host = nullptr;
}

bool Host::start() {
    // The pipe must exist and g_signal_host must be set before the handlers are installed, because
    // a signal can arrive right after sigaction. Both ends are non-blocking: the handler must not
    // hang on a full pipe, and run reads it until it is empty.
    if (pipe2(signal_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_signal_host = this;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    // Writing to a module or client that has gone then fails with EPIPE, which the write loops
    // handle by closing, instead of killing the host.
    signal(SIGPIPE, SIG_IGN);

    // The styles are read first because a DeskTopSize line can change the desk size that the
    // viewport limits below are computed from.
    read_config_styles();
    if (settings_.use_x && !open_x()) return false;
    // The viewport is the top left corner of the visible part, so its limit is one screen less
    // than the desk. Three columns on a screen 1000 wide give 2000, and a single column gives 0.
    vx_max_ = (settings_.desk_columns - 1) * screen_width_;
    vy_max_ = (settings_.desk_rows - 1) * screen_height_;
    if (!settings_.control_path.empty() && !open_control()) return false;
    if (settings_.stdin_control) {
        auto c = std::make_unique<Control>();
        c->in_fd = 0;
        c->out_fd = 1;
        // run must not block in a read of standard input, which would stop the modules as well.
        set_nonblocking(0);
        controls_.push_back(std::move(c));
    }
    return true;
}

std::string Host::find_module(const std::string& name) const {
    // A name with a slash is taken as a path and returned unchecked; start_module tests it later.
    if (name.find('/') != std::string::npos) return name;
    // The configured module directories come before those of PATH, so a module there wins over a
    // program of the same name elsewhere. Empty parts are skipped, and an empty result means
    // nothing was found.
    std::string dirs = settings_.module_path;
    if (const char* path = std::getenv("PATH")) dirs += std::string(":") + path;
    size_t pos = 0;
    // For /a:/b the parts start at 0 and 3; the last one has no colon, so the end of the string
    // serves as one and pos becomes 6, past the size of 5, which ends the loop.
    while (pos <= dirs.size()) {
        size_t colon = dirs.find(':', pos);
        if (colon == std::string::npos) colon = dirs.size();
        const std::string dir = dirs.substr(pos, colon - pos);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        pos = colon + 1;
    }
    return {};
}

int Host::start_module(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty() || access(path.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "wmhost: cannot run module %s\n", path.c_str());
        return -1;
    }
    int to_module[2], from_module[2];
    // With close-on-exec set, children started by other calls do not hold on to these pipes. A
    // stray copy of a write end would keep its reader from ever seeing the end of file.
    if (pipe2(to_module, O_CLOEXEC) != 0) return -1;
    if (pipe2(from_module, O_CLOEXEC) != 0) {
        close(to_module[0]);
        close(to_module[1]);
        return -1;
    }
    // The module's view: argv[1] is where it writes, argv[2] where it reads.
    std::vector<std::string> argv = {path, std::to_string(from_module[1]),
                                     std::to_string(to_module[0]), settings_.config_file, "0",
                                     "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    // The pointers refer to the strings in argv, so argv must not change after this loop. All of
    // it is built before the fork, leaving the child little to do before its exec.
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        prepare_child({from_module[1], to_module[0]});
        // The module's own two ends were opened close-on-exec, so the flag is cleared in the
        // child, where it affects no one else. Their numbers are the ones passed in argv.
        fcntl(from_module[1], F_SETFD, 0);
        fcntl(to_module[0], F_SETFD, 0);
        execv(argp[0], argp.data());
        std::fprintf(stderr, "wmhost: cannot run module %s: %s\n", argp[0], std::strerror(errno));
        // _exit leaves out the exit handlers and buffered output copied from the host. A failed
        // exec therefore shows up later as exit code 127, while start_module has already returned
        // an index.
        _exit(127);
    }
    // The parent gives up the child's ends on success and on failure alike. If it kept them, it
    // would not see the end of file when the module goes, nor an error when writing to it.
    close(from_module[1]);
    close(to_module[0]);
    if (pid < 0) {
        close(from_module[0]);
        close(to_module[1]);
        return -1;
    }
    auto m = std::make_unique<Module>();
    // The index is the position in modules_, and packets, replies and waits all rely on that.
    // Ended modules therefore stay in the vector.
    m->index = static_cast<int>(modules_.size());
    m->pid = pid;
    m->path = path;
    m->args = args;
    m->to_fd = to_module[1];
    m->from_fd = from_module[0];
    set_nonblocking(m->to_fd);
    set_nonblocking(m->from_fd);
    modules_.push_back(std::move(m));
    return static_cast<int>(modules_.size()) - 1;
}

// Closes the pipes without touching the process, whose status reap_children collects later. Queued
// bytes and the rest of a flood are dropped, and the -1 descriptors keep run from polling the
// module and send_packet from queuing more. Calling it twice does no harm.
void Host::close_module(Module& m) {
    if (m.to_fd >= 0) close(m.to_fd);
    if (m.from_fd >= 0) close(m.from_fd);
    m.to_fd = m.from_fd = -1;
    m.out.clear();
    m.out_offset = 0;
    m.flood_left = 0;
}

// Appends the words to the queue as raw bytes in the machine's own order and writes nothing
// itself. A packet for a closed module is dropped without being counted.
void Host::send_packet(Module& m, const std::vector<BriskWord>& packet) {
    if (m.to_fd < 0) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.data());
    m.out.insert(m.out.end(), bytes, bytes + packet.size() * sizeof(BriskWord));
    ++m.packets;
}

int Host::broadcast(unsigned long type, std::span<const BriskWord> words, const std::string* text,
                    int only, bool force) {
    const BriskWord stamp = static_cast<BriskWord>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
    const std::vector<BriskWord> packet = wmwire::EncodePacket(type, words, text, stamp);
    int reached = 0;
    for (auto& m : modules_) {
        // A negative only addresses all modules. force skips the mask, which send_config_info uses
        // to answer whatever the module has selected; otherwise the type has to share a bit with
        // the mask.
        if (only >= 0 && m->index != only) continue;
        if (!force && !(m->mask & type)) continue;
        // send_packet would ignore a closed module too, but the test is needed here to keep it out
        // of the returned count.
        if (m->to_fd < 0) continue;
        send_packet(*m, packet);
        ++reached;
    }
    return reached;
}

void Host::module_writable(Module& m) {
    for (;;) {
        // Once all queued bytes are written, the queue is reset and refilled from the flood if one
        // is left. A refill happens only at this point, so ordinary packets queued meanwhile go
        // out before the next batch and no packet is cut in two.
        if (m.out_offset == m.out.size()) {
            m.out.clear();
            m.out_offset = 0;
            if (m.flood_left == 0) return;
            // Refill from the flood in batches so a long flood never sits in memory whole.
            const std::uint64_t batch = std::min<std::uint64_t>(m.flood_left, 4096);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.flood_packet.data());
            const size_t size = m.flood_packet.size() * sizeof(BriskWord);
            m.out.reserve(batch * size);
            for (std::uint64_t i = 0; i < batch; ++i) m.out.insert(m.out.end(), bytes, bytes + size);
            m.flood_left -= batch;
            m.packets += batch;
        }
        const ssize_t n = write(m.to_fd, m.out.data() + m.out_offset, m.out.size() - m.out_offset);
        if (n > 0) {
            // Advancing an offset avoids shifting the remaining bytes after every partial write.
            // The bytes before out_offset are already sent, and run treats the queue as empty when
            // the offset equals the size.
            m.out_offset += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            close_module(m);   // the module has gone away
            return;
        }
    }
}

void Host::module_readable(Module& m) {
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(m.from_fd, buffer, sizeof buffer);
        if (n > 0) {
            m.decoder.feed(buffer, static_cast<size_t>(n));
            // One read can hold several frames or a part of one, so the decoder is asked until it
            // has no complete frame, and it is kept in the module from read to read.
            while (auto frame = m.decoder.next()) {
                handle_frame(m, *frame);
                // Performing a frame can close the module that sent it. The remaining frames are
                // then left alone, and the descriptor must not be read again.
                if (m.from_fd < 0) return;
            }
            if (m.decoder.broken()) {
                std::fprintf(stderr, "wmhost: module %d sent a frame too long to trust; closing\n",
                             m.index);
                close_module(m);
                return;
            }
            // A read that did not fill the buffer has most likely emptied the pipe, so another
            // call is spared; if more has come meanwhile, poll reports it in the next round.
            if (static_cast<size_t>(n) < sizeof buffer) return;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            close_module(m);
            return;
        }
    }
}

void Host::handle_frame(Module& m, const wmwire::Frame& frame) {
    ++m.frames;
    ++frames_total_;
    // The command is carried out before the frame is recorded, so a client whose expect matches it
    // gets its reply after the effects have taken place. The frame is counted even when recording
    // is off.
    const bool performed = perform(m, frame.window, frame.text);
    if (settings_.record) {
        FrameRecord r;
        r.seq = next_seq_++;
        r.module = m.index;
        r.window = frame.window;
        r.text = frame.text;
        r.performed = performed;
        frames_.push_back(std::move(r));
        // Waiting controls are checked as soon as the frame is stored, before the next frame is
        // performed. The record must be in frames_ by then, since check_wait looks nowhere else.
        for (auto& c : controls_)
            if (c->wait != Control::Wait::Idle) check_wait(*c, false);
    }
}

void Host::send_config_info(Module& m) {
    // The file is read anew for each module that asks, so a module sees its contents at that time.
    // Without a file, just the built-in settings below are sent.
    std::vector<std::string> lines;
    if (!settings_.config_file.empty()) {
        std::ifstream in(settings_.config_file);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    auto has_line = [&](const char* keyword) {
        for (const auto& l : lines)
            if (starts_with_word(trim(l), keyword)) return true;
        return false;
    };
    // The host's own value is added just for keywords the file does not set. A file with an
    // IconPath line keeps it and gets the other three appended after its own lines.
    std::vector<std::string> globals;
    if (!has_line("IconPath")) globals.push_back("IconPath " + settings_.icon_path);
    if (!has_line("PixmapPath")) globals.push_back("PixmapPath " + settings_.pixmap_path);
    if (!has_line("ClickTime")) globals.push_back("ClickTime " + std::to_string(settings_.click_time));
    if (!has_line("ColorLimit"))
        globals.push_back("ColorLimit " + std::to_string(settings_.color_limit));
    lines.insert(lines.end(), globals.begin(), globals.end());
    const BriskWord none[3] = {0, 0, 0};
    for (const auto& l : lines) {
        const std::string text = l + "\n";
        broadcast(PktConfigInfo, none, &text, m.index, true);
    }
    // The end packet follows the last line through the same queue, so the module receives it after
    // all the settings. It is sent even if there were no lines from a file.
    broadcast(PktEndConfigInfo, {}, nullptr, m.index, true);
}

void Host::read_config_styles() {
    if (settings_.config_file.empty()) return;
    std::ifstream in(settings_.config_file);
    // An unreadable file is reported but does not stop start; the host then runs with the settings
    // it was given.
    if (!in) {
        std::fprintf(stderr, "wmhost: cannot read %s\n", settings_.config_file.c_str());
        return;
    }
    for (std::string line; std::getline(in, line);) {
        const std::string t = trim(line);
        if (starts_with_word(t, "Style")) {
            apply_style_line(t);
        } else if (starts_with_word(t, "DeskTopSize")) {
            int c = 0, r = 0;
            // 11 is the length of DeskTopSize, and the scan skips the blanks after it. DeskTopSize
            // 3x2 gives three columns and two rows. Anything without two positive numbers leaves
            // the former size in place, and of several valid lines the last one counts.
            if (std::sscanf(t.c_str() + 11, "%dx%d", &c, &r) == 2 && c > 0 && r > 0) {
                settings_.desk_columns = c;
                settings_.desk_rows = r;
            }
        } else if (starts_with_word(t, "DefaultIcon")) {
            default_icon_ = trim(t.substr(11));
        }
    }
}

// Style "pattern" Option, Option ...
void Host::apply_style_line(const std::string& line) {
    // Skips the 5 letters of Style, which the caller has already matched. The token functions
    // return the place to go on from and hand over an allocated string, which is freed here once
    // copied. A line without a pattern adds no style.
    const char* p = line.c_str() + 5;
    char* pattern = nullptr;
    p = TakeNextToken(p, &pattern);
    if (!pattern) return;
    Style s;
    s.pattern = pattern;
    std::free(pattern);
    for (;;) {
        char* option = nullptr;
        p = NextCommaToken(p, &option);
        if (!option) break;
        const std::string o = option;
        std::free(option);
        auto is = [&](const char* name) { return strcasecmp(o.c_str(), name) == 0; };
        // Takes the token after the current option as its value and moves the shared p on, so the
        // loop does not mistake the value for an option. A missing value becomes an empty string.
        auto take_value = [&]() -> std::string {
            char* v = nullptr;
            p = NextCommaToken(p, &v);
            std::string value = v ? v : "";
            std::free(v);
            return value;
        };
        // A style records both the flags to set and the flags to clear, so a flag in neither is
        // left as it is. Each of these two options also withdraws its opposite: in Sticky,
        // Slippery the later word wins.
        if (is("Sticky")) s.set_flags |= FlagSticky, s.clear_flags &= ~FlagSticky;
        else if (is("Slippery")) s.clear_flags |= FlagSticky, s.set_flags &= ~FlagSticky;
        else if (is("WindowListSkip")) s.set_flags |= FlagWindowListSkip;
        else if (is("WindowListHit")) s.clear_flags |= FlagWindowListSkip;
        else if (is("StickyIcon")) s.set_flags |= FlagStickyIcon;
        else if (is("SlipperyIcon")) s.clear_flags |= FlagStickyIcon;
        else if (is("ClickToFocus"))
            s.set_flags |= FlagClickToFocus, s.clear_flags |= FlagSloppyFocus;
        else if (is("SloppyFocus"))
            s.set_flags |= FlagSloppyFocus, s.clear_flags |= FlagClickToFocus;
        else if (is("MouseFocus")) s.clear_flags |= FlagClickToFocus | FlagSloppyFocus;
        else if (is("Icon")) s.icon = take_value();
        else if (is("MiniIcon")) s.mini_icon = take_value();
    }
    // Styles are kept in the order of the file, so whoever goes through styles_ sees earlier lines
    // first.
    styles_.push_back(std::move(s));
}

void Host::exec_command(const std::string& command) {
    const pid_t pid = fork();
    if (pid == 0) {
        // It stays in the host's process group, so ending a test's host group ends it too.
        prepare_child({});
        // The shell's process is not entered in modules_, so its status is collected by
        // reap_children and then forgotten. If fork fails, the command is simply not run.
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

void Host::reap_children() {
    int status = 0;
    pid_t pid;
    // Several children ending close together may raise a single SIGCHLD, so all that have ended
    // are collected. WNOHANG makes the call return when the others are still running.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        for (auto& m : modules_) {
            if (m->pid != pid) continue;
            // The status is stored before the waits are checked, because check_wait reads it from
            // the module.
            m->wait_status = status;
            for (auto& c : controls_)
                if (c->wait == Control::Wait::Exit) check_wait(*c, false);
        }
    }
}

int Host::run() {
    while (!quit_) {
        // Xlib buffers requests; without the flush they could sit there while poll sleeps.
        if (display_) XFlush(display_);
        std::vector<pollfd> fds;
        enum Kind { Signal, X, Listen, ModRead, ModWrite, CtlRead, CtlWrite };
        // Runs parallel to fds and says what each entry belongs to. It holds indices because
        // modules and controls may be added while the results are handled; both vectors grow at
        // the end, and controls are removed only after that loop.
        std::vector<std::pair<Kind, size_t>> what;
        auto add = [&](int f, short events, Kind k, size_t i) {
            fds.push_back({f, events, 0});
            what.emplace_back(k, i);
        };
        add(signal_pipe_[0], POLLIN, Signal, 0);
        if (display_) add(ConnectionNumber(display_), POLLIN, X, 0);
        if (listen_fd_ >= 0) add(listen_fd_, POLLIN, Listen, 0);
        for (size_t i = 0; i < modules_.size(); ++i) {
            Module& m = *modules_[i];
            if (m.from_fd >= 0) add(m.from_fd, POLLIN, ModRead, i);
            // Writability is asked for only when there is something to send. An empty pipe is
            // writable nearly all the time, so poll would otherwise return at once in every round.
            if (m.to_fd >= 0 && (m.out_offset < m.out.size() || m.flood_left > 0))
                add(m.to_fd, POLLOUT, ModWrite, i);
        }
        int timeout = -1;
        const auto now = Clock::now();
        for (size_t i = 0; i < controls_.size(); ++i) {
            Control& c = *controls_[i];
            if (c.in_fd >= 0 && !c.closing) add(c.in_fd, POLLIN, CtlRead, i);
            if (!c.output.empty()) add(c.out_fd, POLLOUT, CtlWrite, i);
            if (c.wait != Control::Wait::Idle) {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
                // The cast drops the fraction of a millisecond, so 1 is added to avoid waking just
                // before the deadline and looping until it passes: 2.7 ms left gives a timeout of
                // 3. An overdue wait is clamped to 0, since a negative timeout means no limit.
                const int t = static_cast<int>(std::clamp<long long>(ms + 1, 0, INT_MAX));
                timeout = timeout < 0 ? t : std::min(timeout, t);
            }
        }
        // Xlib may have read events into its own queue already; the socket is then quiet and poll
        // would sleep although there is work.
        if (display_ && XPending(display_)) timeout = 0;
        const int ready = poll(fds.data(), fds.size(), timeout);
        // An interrupted poll is no failure. The loop over fds is skipped as ready is negative,
        // but the steps after it still run, and the signal's byte is found in the next round.
        if (ready < 0 && errno != EINTR) {
            std::perror("wmhost: poll");
            return 1;
        }
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const auto [kind, index] = what[i];
            switch (kind) {
            case Signal: {
                char bytes[64];
                ssize_t n;
                // The pipe is emptied before the children are reaped. In the opposite order, the
                // byte of a child ending between the two steps could be swallowed and its status
                // left uncollected.
                while ((n = read(signal_pipe_[0], bytes, sizeof bytes)) > 0)
                    for (ssize_t k = 0; k < n; ++k)
                        if (bytes[k] == 'q') quit_ = true;
                reap_children();
                break;
            }
            case X: break;   // handled below, together with already queued events
            case Listen: accept_control(); break;
            case ModRead:
                // An earlier entry of the same round may have closed this module, so the
                // descriptor is looked at again before use.
                if (modules_[index]->from_fd >= 0) module_readable(*modules_[index]);
                break;
            case ModWrite:
                if (modules_[index]->to_fd >= 0) module_writable(*modules_[index]);
                break;
            case CtlRead: control_readable(*controls_[index]); break;
            case CtlWrite: control_writable(*controls_[index]); break;
            }
        }
        if (display_) x_readable();
        // Packets queued while handling input go out at once where the pipe has room.
        for (auto& m : modules_)
            if (m->to_fd >= 0 && m->out_offset < m->out.size()) module_writable(*m);
        for (auto& c : controls_) {
            // The deadline comes first, so a control whose wait has just run out can take its next
            // request in the same round. Packets that request queues leave with the next poll,
            // which then asks for POLLOUT.
            if (c->wait != Control::Wait::Idle && Clock::now() >= c->deadline) check_wait(*c, true);
            process_control(*c);
            if (!c->output.empty()) control_writable(*c);
        }
        std::erase_if(controls_, [](const std::unique_ptr<Control>& c) {
            if (!c->closing || !c->output.empty()) return false;
            // Descriptors 0 and 1 are the host's own standard ones and stay open.
            if (c->in_fd > 1) close(c->in_fd);
            return true;
        });
    }
    for (auto& m : modules_) close_module(*m);
    // Modules end on the closed pipe; give them a moment before the host goes.
    const auto until = Clock::now() + std::chrono::seconds(2);
    // Waits up to two seconds, looking every 10 ms and leaving as soon as no module runs. poll
    // without descriptors serves as the sleep. Modules still running afterwards are killed.
    for (;;) {
        reap_children();
        const bool any = std::any_of(modules_.begin(), modules_.end(),
                                     [](const auto& m) { return m->running(); });
        if (!any || Clock::now() > until) break;
        poll(nullptr, 0, 10);
    }
    for (auto& m : modules_)
        if (m->running()) kill(m->pid, SIGKILL);
    reap_children();
    return exit_status_;
}

} // namespace wmhost
