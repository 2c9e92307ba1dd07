// The scripting interface: one request per line, one reply per request.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host.h"

namespace wmhost {

// The two wrappers forward to wmwire, so the text of requests and the text of replies go through
// one pair of escape functions. Replies depend on it: a reply is a single line, while frame texts
// can end in a newline.
std::string escape_text(const std::string& text) { return wmwire::EscapeText(text); }
std::string unescape_text(const std::string& text) { return wmwire::UnescapeText(text); }

namespace {

// The text ends in a newline, so the help request can append it to the output as it stands and
// then close the answer with a line holding a single dot. A new request verb needs an entry here
// as well as a branch in control_request.
const char* kHelp =
    "requests (one per line; the reply is one line starting with ok, error or timeout, but\n"
    "help, frames, windows and modules answer their lines and end with a line .):\n"
    "  packet [to=N] [force] TYPE WORD... [\"TEXT]  send a packet (TYPE a name like NewDesk\n"
    "                                   or a number; TEXT runs to the end of the line, C escapes)\n"
    "  expect MS [to=N] [window=W] GLOB  wait up to MS ms for a frame whose text (without its\n"
    "                                   final newline) matches GLOB; each frame matches once\n"
    "  expect-none MS [to=N] [window=W] GLOB  ok when no such frame comes within MS ms\n"
    "  frames [since=SEQ]               every recorded frame: SEQ MODULE WINDOW P|R TEXT, then .\n"
    "  clear                            let no earlier frame match an expectation\n"
    "  command [as=N] [window=W] TEXT  perform a command as if module N (or no module) sent it\n"
    "  windows                          WINDOW DESK X Y WIDTH HEIGHT FLAGS ID NAME, then .\n"
    "  state                            desk, viewport, largest viewport and focus\n"
    "  modules                          INDEX PID running|exit=CODE PATH, then .\n"
    "  mask [N]                         the message mask of module N\n"
    "  start PATH ARG...                start another module\n"
    "  close [N]                        close the pipes to module N\n"
    "  wait-exit MS [N]                 wait for module N to end: ok CODE (-SIGNAL when killed)\n"
    "  flood N COUNT TYPE WORD...       send COUNT copies of a packet to module N\n"
    "  counts [N]                       frames and packets of module N so far\n"
    "  record on|off                    keep frames for expectations (on) or only count them\n"
    "  quit                             end the host\n";

// Breaks on runs of blanks, so empty words cannot occur and a blank line gives an empty vector.
// Requests whose argument may hold significant blanks cut it from the original line instead.
std::vector<std::string> split(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Base 0 lets the prefix choose the notation: 0x10 is 16, 010 is 8 and 10 is ten. The whole string
// has to be a number, so 12x is refused, and errno is cleared first because strtoul reports
// overflow there and does not reset it on success. The empty string needs its own test, since it
// would otherwise pass as 0.
bool parse_number(const std::string& s, unsigned long* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *v = std::strtoul(s.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// Words of a packet; negative numbers are taken as their 32-bit two's complement.
bool parse_word(const std::string& s, BriskWord* w) {
    // A leading minus takes the signed path, so -1 becomes the word with all bits set. A lone
    // minus converts nothing and leaves end on the minus itself, which the test of *end refuses.
    if (!s.empty() && s[0] == '-') {
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 0);
        if (*end) return false;
        *w = static_cast<BriskWord>(v);
        return true;
    }
    unsigned long v = 0;
    if (!parse_number(s, &v)) return false;
    *w = static_cast<BriskWord>(v);
    return true;
}

// Folds a waitpid status into one number for the modules and wait-exit replies. An exit with 3
// gives 3 and a death by signal 9 gives -9, so the sign tells the two apart; -1000 lies outside
// both ranges and marks a status that is neither.
int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

// Gives the line format shared by frames, expect and a failed expect-none, for example 12 0 0x40 P
// followed by the escaped text. P stands for a frame that perform carried out and R for one that
// was just recorded.
std::string frame_line(const FrameRecord& r) {
    char head[64];
    std::snprintf(head, sizeof head, "%llu %d 0x%x %c ", static_cast<unsigned long long>(r.seq),
                  r.module, r.window, r.performed ? 'P' : 'R');
    return head + escape_text(r.text);
}

// A negative module number or an unset window means no restriction on that field, and all the
// given restrictions must hold together.
bool frame_matches(const FrameRecord& r, const Control& c) {
    if (c.module >= 0 && r.module != c.module) return false;
    if (c.window && r.window != *c.window) return false;
    std::string text = r.text;
    // A single final newline is taken off a copy, so patterns need not mention it while the
    // recorded text keeps it. With flags 0 a star also matches slashes and leading dots, and the
    // pattern has to cover the whole text: Send* matches SendText but Text does not.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return fnmatch(c.pattern.c_str(), text.c_str(), 0) == 0;
}

} // namespace

bool Host::open_control() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its terminating zero, hence >= rather than >. Where sun_path has 108
    // bytes, a path of 107 characters is the longest accepted, and the strcpy below relies on this
    // test.
    if (settings_.control_path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "wmhost: control path too long: %s\n", settings_.control_path.c_str());
        return false;
    }
    std::strcpy(addr.sun_path, settings_.control_path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return false;
    // A socket file left by an earlier host would make bind fail with an address in use, so the
    // name is removed first.
    unlink(settings_.control_path.c_str());
    // Whoever can connect can make the host run commands: the socket is its owner's alone.
    const mode_t old_mask = umask(077);
    const int bound = bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The mask belongs to the whole process, so it is put back right after bind and before the
    // result is examined; files created later, by the host or its children, keep their usual
    // modes.
    umask(old_mask);
    if (bound != 0 || listen(listen_fd_, 8) != 0) {
        std::fprintf(stderr, "wmhost: cannot listen on %s: %s\n", settings_.control_path.c_str(),
                     std::strerror(errno));
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    return true;
}

void Host::accept_control() {
    for (;;) {
        // The listening socket is non-blocking, so the loop takes connections until accept4 has
        // none left and fails. Without SOCK_NONBLOCK there, the loop would stall the whole host
        // once the queue was empty.
        const int s = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s < 0) return;
        auto c = std::make_unique<Control>();
        // A socket serves both directions under one descriptor, unlike the standard input control,
        // which reads from 0 and writes to 1. The cleanup in run closes in_fd alone for this
        // reason.
        c->in_fd = c->out_fd = s;
        controls_.push_back(std::move(c));
    }
}

void Host::control_readable(Control& c) {
    char buffer[4096];
    // One read per round is enough: poll reports the descriptor again while bytes remain. The
    // bytes are just collected here; process_control cuts them into lines later in the same round.
    const ssize_t n = read(c.in_fd, buffer, sizeof buffer);
    if (n > 0) {
        c.input.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The control is marked and not removed, because run still holds indices into controls_
        // for this round. It is erased at the end of a round once its output is empty, so replies
        // already queued can still be delivered.
        c.closing = true;
        // Standard input ending is the hand user's way to end the session.
        if (c.in_fd == 0) quit_ = true;
    }
}

void Host::control_writable(Control& c) {
    while (!c.output.empty()) {
        const ssize_t n = write(c.out_fd, c.output.data(), c.output.size());
        if (n > 0) {
            // A write may take part of the output; the sent part is cut off the front and the rest
            // is tried again. If the peer is not reading, EAGAIN ends the loop with the remainder
            // kept, and run then polls for POLLOUT.
            c.output.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno != EAGAIN) {
                // After a real error nothing more can be delivered. The output has to be dropped
                // as well, since run does not erase a closing control that still has some.
                c.output.clear();
                c.closing = true;
            }
            return;
        }
    }
}

// Queues the line without writing it; control_writable sends it later. That lets check_wait answer
// a control from inside module handling without blocking on its client.
void Host::reply(Control& c, const std::string& text) { c.output += text + "\n"; }

void Host::process_control(Control& c) {
    // Requests are taken strictly in turn. While one waits, the lines behind it stay in c.input,
    // so replies come in the order of the requests; run calls this every round, which picks those
    // lines up again once the wait is over. A line without its newline also stays until the rest
    // arrives.
    while (c.wait == Control::Wait::Idle && !quit_) {
        const size_t nl = c.input.find('\n');
        if (nl == std::string::npos) return;
        std::string line = c.input.substr(0, nl);
        c.input.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        control_request(c, line);
    }
}

// Tries to finish the pending request and returns true when the control is idle afterwards. It is
// called when a wait begins, when a frame is recorded, when a child ends, and with timed_out set
// once the deadline has passed. A false result leaves the wait in place.
bool Host::check_wait(Control& c, bool timed_out) {
    switch (c.wait) {
    case Control::Wait::Idle: return true;
    case Control::Wait::Frame:
        // c.scanned remembers how far this wait has looked, so each call examines just the frames
        // added since the last one. This holds as long as frames_ grows at the end and nothing is
        // removed from it.
        for (; c.scanned < frames_.size(); ++c.scanned) {
            FrameRecord& r = frames_[c.scanned];
            if (r.consumed || !frame_matches(r, c)) continue;
            // Marking the frame keeps a later expect from matching it again. When two controls
            // wait for the same frame, the one checked first takes it and the other goes on
            // waiting.
            r.consumed = true;
            reply(c, "ok " + frame_line(r));
            c.wait = Control::Wait::Idle;
            return true;
        }
        if (!timed_out) return false;
        reply(c, "timeout");
        break;
    case Control::Wait::NoFrame:
        for (; c.scanned < frames_.size(); ++c.scanned) {
            FrameRecord& r = frames_[c.scanned];
            if (r.consumed || !frame_matches(r, c)) continue;
            // An unwanted frame ends the wait at once instead of at the deadline. It is not marked
            // consumed, so a following expect can still match it. For this kind of wait the
            // timeout is the good outcome and is answered with ok.
            reply(c, "error got " + frame_line(r));
            c.wait = Control::Wait::Idle;
            return true;
        }
        if (!timed_out) return false;
        reply(c, "ok");
        break;
    case Control::Wait::Exit: {
        // The index was checked when the request was read, and it stays valid because closing a
        // module leaves it in modules_.
        const Module& m = *modules_[static_cast<size_t>(c.module)];
        if (m.wait_status) {
            reply(c, "ok " + std::to_string(exit_code(*m.wait_status)));
        } else {
            if (!timed_out) return false;
            reply(c, "timeout");
        }
        break;
    }
    }
    c.wait = Control::Wait::Idle;
    return true;
}

void Host::control_request(Control& c, const std::string& line) {
    std::vector<std::string> w = split(line);
    // A blank line gets no reply at all, so a client counting replies must not count it.
    if (w.empty()) return;
    const std::string verb = w[0];
    // Reads an optional module number from word at, defaulting to module 0. The range test also
    // covers the default: close with no argument is refused while no module has been started, and
    // with two modules close 2 is refused.
    auto module_arg = [&](size_t at, int* index) {
        unsigned long v = 0;
        if (at >= w.size()) {
            *index = 0;
        } else if (!parse_number(w[at], &v)) {
            return false;
        } else {
            *index = static_cast<int>(v);
        }
        return *index >= 0 && static_cast<size_t>(*index) < modules_.size();
    };

    if (verb == "help") {
        c.output += kHelp;
        reply(c, ".");
    } else if (verb == "packet") {
        // The text starts at the first double quote and runs to the end of the line.
        const size_t quote = line.find('"');
        std::optional<std::string> text;
        if (quote != std::string::npos) {
            // The text is cut from the original line, so its blanks survive, and w is split again
            // from the part before the quote. For packet to=1 NewDesk 3 "a b" the words end at 3
            // and the text is a b. One closing quote is dropped if present, and this happens
            // before the escapes are undone.
            std::string t = line.substr(quote + 1);
            if (!t.empty() && t.back() == '"') t.pop_back();
            text = unescape_text(t);
            w = split(line.substr(0, quote));
        }
        int only = -1;
        bool force = false;
        size_t i = 1;
        // Options are recognised only ahead of the type; the first other word ends the loop and is
        // the type.
        for (; i < w.size(); ++i) {
            if (w[i].rfind("to=", 0) == 0) {
                unsigned long v = 0;
                if (!parse_number(w[i].substr(3), &v)) return reply(c, "error bad module");
                only = static_cast<int>(v);
            } else if (w[i] == "force") {
                force = true;
            } else {
                break;
            }
        }
        if (i >= w.size()) return reply(c, "error packet needs a type");
        unsigned long type = wmwire::PacketTypeFromName(w[i]);
        // A name lookup giving 0 means the word is not a known name, so it is tried as a number.
        if (!type && !parse_number(w[i], &type)) return reply(c, "error unknown type " + w[i]);
        std::vector<BriskWord> words;
        for (++i; i < w.size(); ++i) {
            BriskWord v = 0;
            if (!parse_word(w[i], &v)) return reply(c, "error bad word " + w[i]);
            words.push_back(v);
        }
        const int n = broadcast(type, words, text ? &*text : nullptr, only, force);
        // The count is of modules the packet was queued for. ok 0 is a normal answer, for instance
        // when no mask admits the type or to= names a module that does not exist.
        reply(c, "ok " + std::to_string(n));
    } else if (verb == "expect" || verb == "expect-none") {
        unsigned long ms = 0;
        if (w.size() < 2 || !parse_number(w[1], &ms))
            return reply(c, "error usage: " + verb + " MS GLOB");
        // The pattern is the rest of the line verbatim, so leading blanks can be matched.
        size_t pos = line.find(w[1]) + w[1].size() + 1;
        // A Control is reused from request to request, so restrictions of an earlier expect have
        // to be cleared before the new ones are read.
        c.module = -1;
        c.window.reset();
        // Takes to= and window= in either order, stepping one blank at a time. The first word that
        // is neither starts the pattern, and so does a to= whose number cannot be read. In expect
        // 500 to=1 Move *, the pattern is Move * with its blank.
        for (;;) {
            const size_t end = line.find(' ', pos);
            const std::string word = line.substr(pos, end == std::string::npos ? end : end - pos);
            unsigned long v = 0;
            if (word.rfind("to=", 0) == 0 && parse_number(word.substr(3), &v)) {
                c.module = static_cast<int>(v);
            } else if (word.rfind("window=", 0) == 0 && parse_number(word.substr(7), &v)) {
                c.window = static_cast<BriskWord>(v);
            } else {
                break;
            }
            if (end == std::string::npos) {
                pos = line.size();
                break;
            }
            pos = end + 1;
        }
        c.pattern = pos < line.size() ? line.substr(pos) : std::string();
        c.wait = verb == "expect" ? Control::Wait::Frame : Control::Wait::NoFrame;
        // The scan restarts at the oldest frame, so a frame that arrived before this request still
        // counts unless it was consumed. That spares clients a race between causing a frame and
        // asking for it; clear is the way to leave the old ones out.
        c.scanned = 0;
        c.deadline = Clock::now() + std::chrono::milliseconds(ms);
        // The answer may already be among the recorded frames, and then the reply is queued now
        // and the next line can be taken in the same pass.
        check_wait(c, false);
    } else if (verb == "frames") {
        unsigned long since = 0;
        if (w.size() > 1 && w[1].rfind("since=", 0) == 0) parse_number(w[1].substr(6), &since);
        // The comparison is strict, so a client can pass the last number it saw and receive just
        // the newer frames. Consumed frames are listed too, since the flag affects expectations
        // alone.
        for (const auto& r : frames_)
            if (r.seq > since) c.output += frame_line(r) + "\n";
        reply(c, ".");
    } else if (verb == "clear") {
        for (auto& r : frames_) r.consumed = true;
        reply(c, "ok");
    } else if (verb == "command") {
        // The 8 covers the word command and the one blank after it, so further blanks belong to
        // the text. For a bare command the sum is 8 but the line has 7 characters; the min keeps
        // substr inside the line and gives an empty text.
        std::string rest = line.substr(std::min(line.size(), line.find("command") + 8));
        BriskWord window = 0;
        int as = -1;
        // The prefixes are read in this fixed order, as= before window=. In the other order, as=
        // would become part of the command text.
        if (rest.rfind("as=", 0) == 0) {
            const size_t sp = rest.find(' ');
            unsigned long v = 0;
            if (!parse_number(rest.substr(3, sp == std::string::npos ? sp : sp - 3), &v) ||
                v >= modules_.size())
                return reply(c, "error no such module");
            as = static_cast<int>(v);
            rest = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
        }
        if (rest.rfind("window=", 0) == 0) {
            const size_t sp = rest.find(' ');
            unsigned long v = 0;
            if (!parse_number(rest.substr(7, sp == std::string::npos ? sp : sp - 7), &v))
                return reply(c, "error bad window");
            window = static_cast<BriskWord>(v);
            rest = sp == std::string::npos ? std::string() : rest.substr(sp + 1);
        }
        // A temporary module with index -1 stands in as the sender when no as= was given, so
        // perform has an object to work on. It lives until the end of this request.
        Module none;
        none.index = -1;
        Module& sender = as >= 0 ? *modules_[static_cast<size_t>(as)] : none;
        const std::string text = unescape_text(rest);
        const bool performed = perform(sender, window, text);
        if (settings_.record) {
            FrameRecord r;
            // The command gets a sequence number from the same counter as the modules' frames, so
            // it appears at its place in the frames listing. It is stored under module -1 even
            // when as= named a sender.
            r.seq = next_seq_++;
            r.module = -1;
            r.window = window;
            r.text = text;
            r.performed = performed;
            r.consumed = true;   // the test itself sent it; nothing to wait for
            frames_.push_back(std::move(r));
        }
        reply(c, performed ? "ok performed" : "ok recorded");
    } else if (verb == "windows") {
        for (const auto& cw : windows_) {
            char head[160];
            std::snprintf(head, sizeof head, "0x%lx %d %d %d %d %d 0x%x %u ", cw->w, cw->desk,
                          cw->x, cw->y, cw->width, cw->height, cw->flags, cw->id);
            c.output += head + escape_text(cw->name) + "\n";
        }
        reply(c, ".");
    } else if (verb == "state") {
        char text[160];
        std::snprintf(text, sizeof text, "ok desk=%d vx=%d vy=%d vxmax=%d vymax=%d focus=0x%lx",
                      desk_, vx_, vy_, vx_max_, vy_max_, focus_);
        reply(c, text);
    } else if (verb == "modules") {
        for (const auto& m : modules_) {
            const std::string state =
                m->running() ? "running" : "exit=" + std::to_string(exit_code(*m->wait_status));
            c.output += std::to_string(m->index) + " " + std::to_string(m->pid) + " " + state +
                        " " + m->path + "\n";
        }
        reply(c, ".");
    } else if (verb == "mask") {
        int index = 0;
        if (!module_arg(1, &index)) return reply(c, "error no such module");
        reply(c, "ok " + std::to_string(modules_[static_cast<size_t>(index)]->mask));
    } else if (verb == "start") {
        if (w.size() < 2) return reply(c, "error usage: start PATH ARG...");
        // The path is used as written, without the directory search of find_module. The number in
        // the reply is the index the other requests take.
        const int index = start_module(w[1], std::vector<std::string>(w.begin() + 2, w.end()));
        reply(c, index < 0 ? "error cannot start " + w[1] : "ok " + std::to_string(index));
    } else if (verb == "close") {
        int index = 0;
        if (!module_arg(1, &index)) return reply(c, "error no such module");
        close_module(*modules_[static_cast<size_t>(index)]);
        reply(c, "ok");
    } else if (verb == "wait-exit") {
        unsigned long ms = 0;
        int index = 0;
        if (w.size() < 2 || !parse_number(w[1], &ms) || !module_arg(2, &index))
            return reply(c, "error usage: wait-exit MS [N]");
        c.module = index;
        c.wait = Control::Wait::Exit;
        c.deadline = Clock::now() + std::chrono::milliseconds(ms);
        // The module may have ended before the request came; no further child signal would then
        // report it, so the stored status is looked at straight away.
        check_wait(c, false);
    } else if (verb == "flood") {
        int index = 0;
        unsigned long count = 0;
        if (w.size() < 4 || !module_arg(1, &index) || !parse_number(w[2], &count))
            return reply(c, "error usage: flood N COUNT TYPE WORD...");
        unsigned long type = wmwire::PacketTypeFromName(w[3]);
        if (!type && !parse_number(w[3], &type)) return reply(c, "error unknown type " + w[3]);
        std::vector<BriskWord> words;
        for (size_t i = 4; i < w.size(); ++i) {
            BriskWord v = 0;
            if (!parse_word(w[i], &v)) return reply(c, "error bad word " + w[i]);
            words.push_back(v);
        }
        Module& m = *modules_[static_cast<size_t>(index)];
        // The packet is encoded once and repeated by module_writable, which also adds to the
        // packet count as copies are queued. The reply comes back before the flood is sent, and a
        // new flood replaces what was left of an earlier one.
        m.flood_packet = wmwire::EncodePacket(type, words);
        m.flood_left = count;
        reply(c, "ok");
    } else if (verb == "counts") {
        int index = 0;
        if (!module_arg(1, &index)) return reply(c, "error no such module");
        const Module& m = *modules_[static_cast<size_t>(index)];
        // pending is the number of bytes queued but not yet written to the pipe. Flood copies that
        // are not queued yet appear in neither pending nor packets.
        reply(c, "ok frames=" + std::to_string(m.frames) + " packets=" +
                     std::to_string(m.packets) +
                     " pending=" + std::to_string(m.out.size() - m.out_offset));
    } else if (verb == "record") {
        if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) return reply(c, "error usage: record on|off");
        // With recording off, handle_frame stores nothing and wakes no waiting control, so an
        // expect can then match just the frames recorded earlier.
        settings_.record = w[1] == "on";
        reply(c, "ok");
    } else if (verb == "quit") {
        reply(c, "ok");
        // The reply is written before quit_ is set, and process_control takes no further line from
        // this control once it is.
        control_writable(c);
        quit_ = true;
    } else {
        reply(c, "error unknown request " + verb + " (try help)");
    }
}

} // namespace wmhost
