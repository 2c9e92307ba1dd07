// Macros, command execution, history and completion: the parts of quickline without widgets.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libintl.h>
#include <set>

#include "quickline.h"

// Expands to a gettext call, so the text is looked up at each use, in the language in force at
// that moment.
#define _(s) gettext(s)

Quickline& quickline() {
    static Quickline q;
    return q;
}

// Macros

namespace {

#define SEARCH_SET "set 'search through quickline';gnome-moz-remote --newwin "
// By the time the shell runs this, expand_command has put the typed words in place of \1. Each sed
// loop replaces one character per round and repeats while a replacement was made. A typed plus
// must be encoded before blanks become plus signs, or the two could not be told apart: "a+b c"
// becomes "a%2Bb+c".
#define PLUS_ENCODED "$(echo '\\1'|sed -e ': p;s/+/%2B/;t p;: s;s/ /+/;t s;: q;s/\"/%22/;t q')"

// Each row is an extended regular expression and the shell command for it, where \1 is the first
// group. In a URL row, \( and \) are not group references: expand_command copies them as they
// stand, and the backslash keeps the shell from reading the parenthesis. Expansion stops at the
// first match, so a broad pattern placed before a narrower one hides it.
const char* const default_macros[][2] = {
    {"^(http://.*)$", "netscape -remote openURL\\(\\1\\) || netscape \\1"},
    {"^(ftp://.*)", "netscape -remote openURL\\(\\1\\) || netscape \\1"},
    {"^(www\\..*)$", "netscape -remote openURL\\(http://\\1\\) || netscape http://\\1"},
    {"^(ftp\\..*)$", "netscape -remote openURL\\(ftp://\\1\\) || netscape ftp://\\1"},
    {"^lynx: *(.*)$", "gnome-terminal -e \"sh -c 'lynx \\1'\""},
    {"^term: *(.*)$", "gnome-terminal -e \"sh -c '\\1'\""},
    {"^xterm: *(.*)$", "xterm -e sh -c '\\1'"},
    {"^nxterm: *(.*)$", "nxterm -e sh -c '\\1'"},
    {"^rxvt: *(.*)$", "rxvt -e sh -c '\\1'"},
    {"^less: *(.*)$", "\\1 | gless"},
    {"^av: *(.*)$",
     SEARCH_SET "http://search.example.com/cgi-bin/query?pg=q\\&kl=XX\\&q=" PLUS_ENCODED},
    {"^yahoo: *(.*)$", SEARCH_SET "http://directory.example.com/bin/query?p=" PLUS_ENCODED},
    {"^fm: *(.*)$",
     SEARCH_SET "http://software.example.com/search.php3?query=$(echo '\\1'|tr \" \" +)"},
    {"^dictionary: *(.*)$", SEARCH_SET "http://dictionary.example.com/cgi-bin/dict.pl?term=\\1"},
    {"^t$", "gnome-terminal"},
    {"^nx$", "nxterm"},
    {"^n$", "netscape"},
};
constexpr int default_macro_count = sizeof default_macros / sizeof default_macros[0];

} // namespace

// An index outside the table gives "" rather than null, and set_macro_pattern takes an empty
// pattern as a macro that never expands.
const char* default_macro_pattern(int index) {
    return index >= 0 && index < default_macro_count ? default_macros[index][0] : "";
}
const char* default_macro_command(int index) {
    return index >= 0 && index < default_macro_count ? default_macros[index][1] : "";
}

// Patterns must be changed through here, or the compiled form would no longer fit the text. When
// regcomp refuses a pattern, the text is kept but compiled stays null. expand_command then skips
// the macro, while literal_prefix, which reads the pattern text, can still find it.
void set_macro_pattern(Macro& macro, const std::string& pattern) {
    macro.pattern = pattern;
    macro.compiled.reset();
    if (pattern.empty()) return;
    regex_t re;
    int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED);
    if (rc != 0) {
        char why[200];
        regerror(rc, &re, why, sizeof why);
        fprintf(stderr, "quickline: macro pattern %s not used: %s\n", pattern.c_str(), why);
        return;
    }
    auto c = std::make_unique<CompiledRegex>();
    // This copies the struct, not the memory regcomp allocated behind it. The local re must
    // therefore not be passed to regfree here, as the stored copy goes on using that memory.
    c->re = re;
    macro.compiled = std::move(c);
}

// Rewrites the text by the first macro that matches, and by that one alone: the result is not
// expanded again. With the default rows, "term: ls -l" gives \1 as "ls -l" and becomes
// gnome-terminal -e "sh -c 'ls -l'". The text stays as typed when no macro matches, when the
// result is empty or when it grows past EXPANSION_MAX.
void expand_command(std::string& text) {
    constexpr size_t nmatch = 100;
    regmatch_t m[nmatch];
    const auto& macros = quickline().prop.macros;
    for (int i = 0; i < MACRO_COUNT; ++i) {
        const Macro& macro = macros[static_cast<size_t>(i)];
        if (!macro.compiled || regexec(&macro.compiled->re, text.c_str(), nmatch, m, 0) != 0)
            continue;
        fprintf(stderr, "%u: %s\n", static_cast<unsigned>(i), macro.pattern.c_str());
        std::string result;
        const std::string& cmd = macro.command;
        for (size_t k = 0; k < cmd.size(); ++k) {
            if (cmd[k] == '\\' && k + 1 < cmd.size() &&
                isdigit(static_cast<unsigned char>(cmd[k + 1]))) {
                size_t end = k + 1;
                unsigned long n = 0;
                while (end < cmd.size() && isdigit(static_cast<unsigned char>(cmd[end]))) {
                    // Further digits are skipped once n reaches 1000, so a long number cannot
                    // overflow. "\12345" stops at 1234, which is still beyond nmatch and so
                    // inserts nothing.
                    if (n < 1000) n = n * 10 + static_cast<unsigned long>(cmd[end] - '0');
                    ++end;
                }
                // A group that took no part in the match has rm_so of -1 and adds nothing.
                if (n < nmatch && m[n].rm_so >= 0 && m[n].rm_eo > 0)
                    result.append(text, static_cast<size_t>(m[n].rm_so),
                                  static_cast<size_t>(m[n].rm_eo - m[n].rm_so));
                // The loop's own ++k then moves on to the first character after the digits.
                k = end - 1;
            } else {
                result += cmd[k];
            }
            // Checked after each step, so a command that repeats a long group many times stops
            // growing soon after the limit.
            if (result.size() > EXPANSION_MAX) break;
        }
        if (result.size() > EXPANSION_MAX) {
            fprintf(stderr,
                    "quickline: the expansion is longer than %zu characters and is not used\n",
                    EXPANSION_MAX);
            return;
        }
        if (!result.empty()) text = result;
        return;
    }
}

namespace {

// The macro whose pattern, read literally, begins the text: the longest, the lowest number first.
const Macro* literal_prefix(const std::string& text) {
    const Macro* best = nullptr;
    for (const auto& m : quickline().prop.macros) {
        if (m.pattern.empty() || text.compare(0, m.pattern.size(), m.pattern) != 0) continue;
        // Without "$1" in its command, a macro counts only when the text is exactly its pattern,
        // with nothing after it.
        if (m.command.find("$1") == std::string::npos && text != m.pattern) continue;
        if (!best || m.pattern.size() > best->pattern.size()) best = &m;
    }
    return best;
}

} // namespace

// Since literal_prefix passes over empty patterns, 0 can only mean that no macro was found.
size_t prefix_length(const std::string& text) {
    const Macro* m = literal_prefix(text);
    return m ? m->pattern.size() : 0;
}

// Counts blanks but not tabs. Leading blanks count even without a macro, so "  ls" gives 2.
size_t prefix_length_Including_whithespaces(const std::string& text) {
    size_t n = prefix_length(text);
    while (n < text.size() && text[n] == ' ')
        ++n;
    return n;
}

// The pointer leads into the macro's own string and is good only until that pattern is changed.
const char* get_prefix(const std::string& text) {
    const Macro* m = literal_prefix(text);
    return m ? m->pattern.c_str() : nullptr;
}

// Children

namespace {

// Carries signals from the handlers to the main program: they write one byte to end 1, and end 0
// is what exec_signal_fd returns. Both are -1 while there is no pipe.
int signal_pipe[2] = {-1, -1};

// Several exits can be merged into one SIGCHLD, so it loops until no finished child is left, then
// writes a single 'c' for them all. The exit statuses are dropped. errno is put back because the
// interrupted code may be about to read it.
void on_sigchld(int) {
    int saved = errno;
    bool any = false;
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        any = true;
    if (any && signal_pipe[1] >= 0) {
        char c = 'c';
        ssize_t r = write(signal_pipe[1], &c, 1);
        (void)r;
    }
    errno = saved;
}

// The child in exec_command sends SIGALRM when the shell could not be started; the 'a' byte tells
// that apart from a finished child.
void on_sigalrm(int) {
    int saved = errno;
    if (signal_pipe[1] >= 0) {
        char c = 'a';
        ssize_t r = write(signal_pipe[1], &c, 1);
        (void)r;
    }
    errno = saved;
}

} // namespace

// Must run before exec_command: without a handler, the SIGALRM of a failed start would end the
// whole program. A repeated call keeps the existing pipe. Close-on-exec keeps the pipe out of the
// started commands, and non-blocking keeps a handler from hanging when the pipe is full. If no
// pipe can be made, children are still reaped but nothing is reported.
void init_exec_signal_handler() {
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        signal_pipe[0] = signal_pipe[1] = -1;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR each time
    // a command ends.
    sa.sa_flags = SA_NODEFER | SA_RESTART;
    sa.sa_handler = on_sigchld;
    sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_handler = on_sigalrm;
    sigaction(SIGALRM, &sa, nullptr);
}

int exec_signal_fd() {
    return signal_pipe[0];
}

// Expands a copy, so the caller's text stays as typed. The parent returns right after the fork
// without waiting; on_sigchld collects the child later.
void exec_command(const std::string& text) {
    std::string command = text;
    expand_command(command);
    show_message(_("starting..."));
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        show_message(_("fork error"));
        return;
    }
    if (pid == 0) {
        // The command starts with a clean signal state, not the applet's.
        struct sigaction dfl {};
        // An ignored signal stays ignored across exec. With SIGPIPE ignored, a command feeding a
        // pipe would not be ended by it when the reader quits.
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGCHLD, &dfl, nullptr);
        sigaction(SIGALRM, &dfl, nullptr);
        sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        // The set of blocked signals also survives exec, so it is emptied here.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv("/bin/sh", const_cast<char* const*>(argv));
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the parent.
        kill(parent, SIGALRM);
        _exit(0);
    }
}

// History

bool exists_history_entry(int i) {
    return i >= 0 && i < HISTORY_SIZE && quickline().history[static_cast<size_t>(i)].has_value();
}

// An empty slot and a stored empty string look the same here; exists_history_entry tells them
// apart. The reference follows the slot, so a later append can change what it shows.
const std::string& get_history_entry(int i) {
    static const std::string none;
    return exists_history_entry(i) ? *quickline().history[static_cast<size_t>(i)] : none;
}

void set_history_entry(int i, const std::string& text) {
    if (i >= 0 && i < HISTORY_SIZE) quickline().history[static_cast<size_t>(i)] = text;
}

// The newest command is in the last slot. With four slots holding a, b, c, d, appending b first
// gives empty, a, c, d and then a, c, d, b, so nothing else is lost. The text must not refer to a
// history slot, because the slots are moved before it is stored.
void append_history_entry(const std::string& text) {
    auto& h = quickline().history;
    // Equal older commands go; the slots below them close up.
    for (int i = HISTORY_SIZE - 1; i >= 0; --i) {
        if (!h[static_cast<size_t>(i)] || *h[static_cast<size_t>(i)] != text) continue;
        for (int k = i; k > 0; --k)
            h[static_cast<size_t>(k)] = std::move(h[static_cast<size_t>(k - 1)]);
        // A moved-from optional still counts as holding a value, so slot 0 has to be cleared
        // explicitly.
        h[0].reset();
    }
    for (int i = 0; i < HISTORY_SIZE - 1; ++i)
        h[static_cast<size_t>(i)] = std::move(h[static_cast<size_t>(i + 1)]);
    h[HISTORY_SIZE - 1] = text;
}

// Completion

namespace {

std::vector<std::string> build_program_list() {
    std::vector<std::string> out;
    const char* path = getenv("PATH");
    if (!path) return out;
    // A directory named twice in PATH is read once.
    std::set<std::string> seen;
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t colon = p.find(':', start);
        std::string dir =
            p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // After the last directory, start goes one past the size, which ends the loop.
        start = colon == std::string::npos ? p.size() + 1 : colon + 1;
        if (dir.empty() || !seen.insert(dir).second) continue;
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            struct stat st;
            std::string full = dir + "/" + e->d_name;
            // stat follows symbolic links, so a link to an executable file is listed too.
            if (stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & S_IXUSR))
                out.push_back(e->d_name);
        }
        closedir(d);
    }
    return out;
}

} // namespace

// The next completion then reads the PATH directories again; until this is called, newly installed
// programs go unnoticed.
void reset_program_list() {
    quickline().program_list.reset();
}

// Completes the word after a macro prefix and its blanks to the longest beginning shared by all
// matching programs. If "xt" matches xterm and xtrace, they part at the third letter, so the text
// stays "xt" and "not unique" is shown. The whole rest of the line is the word, so "ls -l" finds
// nothing unless a program has that name.
void cmd_completion(std::string& text) {
    if (text.empty()) {
        show_message(_("not unique"));
        return;
    }
    show_message(_("completing..."));
    auto& q = quickline();
    if (!q.program_list) q.program_list = build_program_list();
    size_t plen = prefix_length(text);
    size_t with_blanks = prefix_length_Including_whithespaces(text);
    std::string word = text.substr(with_blanks);
    std::vector<std::string> matches;
    for (const auto& name : *q.program_list)
        if (name.compare(0, word.size(), word) == 0) matches.push_back(name);
    std::sort(matches.begin(), matches.end());
    std::string common = matches.empty() ? std::string() : matches[0];
    for (size_t i = 1; i < matches.size(); ++i) {
        size_t n = 0;
        while (n < common.size() && n < matches[i].size() && common[n] == matches[i][n])
            ++n;
        common.resize(n);
    }
    // Also reached when the word is empty and the programs share no first letter. The text is left
    // as it was.
    if (common.empty()) {
        show_message(_("not found"));
        return;
    }
    // Puts the prefix and the same number of blanks back in front of the completed word.
    text = text.substr(0, plen) + std::string(with_blanks - plen, ' ') + common;
    show_message(matches.size() > 1 ? _("not unique") : _("completed"));
}

// Keys

namespace {

constexpr unsigned MOD_CONTROL = 1u << 2, MOD_ALT = 1u << 3, MOD_SUPER = 1u << 6;

bool in(unsigned k, std::initializer_list<unsigned> keys) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

void set_text(LineEdit& line, std::string text) {
    line.text = std::move(text);
    line.cursor = line.text.size();
}

} // namespace

// True means the key was dealt with here; false leaves the line untouched for the caller. The key
// groups for completion, history and running are tested before the modifiers, so they act whatever
// modifiers are held.
bool quickline_key(unsigned keyval, unsigned modifiers, LineEdit& line) {
    auto& q = quickline();
    if (in(keyval, {0xff09, 0xff89, 0xfe20})) {
        std::string copy = line.text;
        cmd_completion(copy);
        set_text(line, copy);
        return true;
    }
    if (in(keyval, {0xff52, 0xff97, 0xfe21, 0xfee2})) {
        // The unfinished line is saved only on leaving it, so further steps back do not overwrite
        // it with a history entry.
        if (q.history_position == HISTORY_LINE) q.saved_line = line.text;
        // Steps towards older entries and stops at an empty slot. For the first step to reach the
        // newest entry, HISTORY_LINE has to be one past the last slot.
        if (q.history_position > 0 && exists_history_entry(q.history_position - 1)) {
            --q.history_position;
            set_text(line, get_history_entry(q.history_position));
        } else {
            show_message(_("end of history list"));
        }
        return true;
    }
    if (in(keyval, {0xff54, 0xff99, 0xfe22, 0xfee3})) {
        if (q.history_position <= HISTORY_SIZE - 2) {
            ++q.history_position;
            set_text(line, get_history_entry(q.history_position));
        } else if (q.history_position == HISTORY_SIZE - 1) {
            // Stepping on from the newest entry brings back the line that was being typed.
            set_text(line, q.saved_line);
            q.history_position = HISTORY_LINE;
        } else {
            show_message(_("end of history list"));
        }
        return true;
    }
    if (in(keyval, {0xff0d, 0xff8d, 0xfe34, 0xfd1e})) {
        show_message(_("starting..."));
        std::string text = line.text;
        exec_command(text);
        // The history gets the line as typed, not its expansion, so a recalled line goes through
        // the macros again.
        append_history_entry(text);
        q.history_position = HISTORY_LINE;
        q.saved_line.clear();
        set_text(line, "");
        return true;
    }
    // Completing from the history replaces what follows the cursor, so it is only done at the
    // end of the line, and never for a key with Control, Alt or Super held (a shortcut).
    if (keyval >= 0x20 && keyval <= 0x7e && q.prop.autocomplete_history &&
        !(modifiers & (MOD_CONTROL | MOD_ALT | MOD_SUPER))) {
        size_t p = line.cursor;
        // Nothing is completed for the first character of a line, so at least two typed characters
        // have to match.
        if (p == 0 || p != line.text.size()) return false;
        std::string candidate = line.text.substr(0, p) + static_cast<char>(keyval);
        // Searches from the newest entry back and stops at the first empty slot, so the latest
        // matching command wins.
        for (int i = HISTORY_SIZE - 1; i >= 0 && exists_history_entry(i); --i) {
            const std::string& h = get_history_entry(i);
            if (h.size() < candidate.size()) continue;
            bool same = true;
            // Case is ignored, and the line then takes the spelling from the history: "N" followed
            // by "e" can become "netscape".
            for (size_t k = 0; k < candidate.size() && same; ++k)
                same = tolower(static_cast<unsigned char>(h[k])) ==
                       tolower(static_cast<unsigned char>(candidate[k]));
            if (!same) continue;
            line.text = h;
            line.cursor = p;
            show_message(_("autocompleted"));
            return true;
        }
        return false;
    }
    return false;
}
