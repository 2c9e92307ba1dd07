// History, macro expansion, completion and the entry's keys, without widgets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include "quickline.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using namespace testkit;
using namespace std::chrono_literals;

// Checks the core functions directly, with a recording show_message in place of the status
// display. The fixture gives each test a new Quickline and the default macros, because that state
// is one object per process. Keys go in as raw keysyms with a LineEdit, and the tests compare the
// resulting text, cursor, history position and recorded messages. Commands run in real child
// shells, so their effects are awaited by polling files or the signal pipe. Tests that change PATH
// must reset the program list too, since completion builds it once and keeps it.
std::vector<std::string> shown;
// Keeps a copy of each text in order, so a test can tell the first message of an operation from
// its last.
void show_message(const char* text) {
    shown.push_back(text);
}

namespace {

struct QuicklineCore : ::testing::Test {
    void SetUp() override {
        // A new object drops the history, the saved line, the settings and the program list that
        // the previous test left behind.
        quickline() = Quickline{};
        for (int i = 0; i < MACRO_COUNT; ++i) {
            // Goes through set_macro_pattern because writing the pattern field alone would leave
            // compiled null, and the macro would not be used.
            set_macro_pattern(quickline().prop.macros[static_cast<size_t>(i)],
                              default_macro_pattern(i));
            quickline().prop.macros[static_cast<size_t>(i)].command = default_macro_command(i);
        }
        shown.clear();
    }
    // Skips slots without an entry and keeps slot order, so the result runs from the oldest
    // command to the newest.
    std::vector<std::string> history() {
        std::vector<std::string> out;
        for (int i = 0; i < HISTORY_SIZE; ++i)
            if (exists_history_entry(i)) out.push_back(get_history_entry(i));
        return out;
    }
    bool key(unsigned keyval, LineEdit& line, unsigned modifiers = 0) {
        return quickline_key(keyval, modifiers, line);
    }
};

// expand_command edits its argument in place; the copy leaves the caller's text for comparison.
std::string expanded(const std::string& text) {
    std::string t = text;
    expand_command(t);
    return t;
}

} // namespace

TEST_F(QuicklineCore, HistoryKeepsOneCopyOfEachCommandNewestLast) {
    for (const char* c : {"ls", "pwd", "ls"})
        append_history_entry(c);
    // The second ls moves the command instead of adding it: pwd ends in slot 48 and ls in slot 49,
    // with slot 47 still empty.
    EXPECT_EQ(history(), (std::vector<std::string>{"pwd", "ls"}));
    EXPECT_TRUE(exists_history_entry(49));
    EXPECT_FALSE(exists_history_entry(47));

    // 51 different commands for 50 slots: pwd and ls are pushed out first, then cmd0.
    for (int i = 0; i < 51; ++i)
        append_history_entry("cmd" + std::to_string(i));
    auto h = history();
    ASSERT_EQ(h.size(), 50u);
    EXPECT_EQ(h.front(), "cmd1"); // cmd0, the oldest, went with the 51st
    EXPECT_EQ(h.back(), "cmd50");
}

TEST_F(QuicklineCore, UpAndDownWalkTheHistoryAndComeBackToTheTypedLine) {
    for (const char* c : {"ls", "pwd", "ls"})
        append_history_entry(c);
    LineEdit line{"typed", 5};
    // 0xff52 is Up. It goes from position 50, the typed line, to slot 49, the newest entry.
    EXPECT_TRUE(key(0xff52, line));
    EXPECT_EQ(line.text, "ls");
    EXPECT_TRUE(key(0xff97, line)); // KP_Up
    EXPECT_EQ(line.text, "pwd");
    // Both entries have been visited, so the text stays at the oldest one. The key still counts as
    // handled, which keeps it from the entry's own handling.
    EXPECT_TRUE(key(0xff52, line));
    EXPECT_EQ(shown.back(), "end of history list");
    EXPECT_EQ(line.text, "pwd");
    EXPECT_TRUE(key(0xff54, line));
    EXPECT_EQ(line.text, "ls");
    EXPECT_TRUE(key(0xfe22, line)); // ISO_Move_Line_Down
    EXPECT_EQ(line.text, "typed");
    EXPECT_EQ(quickline().history_position, HISTORY_LINE);
    // Emptied so that the comparison below sees just the message of one more Down at the typed
    // line.
    shown.clear();
    EXPECT_TRUE(key(0xff54, line));
    EXPECT_EQ(shown, (std::vector<std::string>{"end of history list"}));
}

TEST_F(QuicklineCore, ReturnRunsAppendsAndResetsThePosition) {
    TempDir dir("ql");
    for (int i = 0; i < 30; ++i)
        append_history_entry("c" + std::to_string(i));
    LineEdit line;
    // 30 entries fill slots 20 to 49, so five steps up from 50 all find one and end at 45.
    for (int i = 0; i < 5; ++i)
        key(0xff52, line);
    EXPECT_EQ(quickline().history_position, 45);
    line.text = "echo ran >" + shell_quote(dir.file("marker"));
    line.cursor = line.text.size();
    // Return is pressed while the position is still 45; without the reset, the next Up would go on
    // from there instead of from the newest entry.
    EXPECT_TRUE(key(0xff0d, line));
    EXPECT_EQ(line.text, "");
    EXPECT_EQ(quickline().history_position, HISTORY_LINE);
    EXPECT_EQ(quickline().saved_line, "");
    EXPECT_EQ(get_history_entry(49), "echo ran >" + shell_quote(dir.file("marker")));
    // The shell runs beside the test, so the marker may appear some time after the key returns.
    EXPECT_TRUE(poll_until([&] { return read_file(dir.file("marker")) == "ran\n"; }, 10s));
    EXPECT_EQ(shown.front(), "starting...");
    // Collects children that have already ended; WNOHANG makes the loop stop instead of waiting
    // for one that is still running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(QuicklineCore, MacroExpansionTable) {
    Macro& m = quickline().prop.macros[20];
    set_macro_pattern(m, "^(a)(b)$");
    // A reference takes all its digits: \10 is group 10, which does not exist and gives nothing.
    // For "ab" that makes "b" + "a" = "ba"; read as \1 and a 0 it would be "baa0".
    m.command = "\\2\\1\\10";
    Macro& empty = quickline().prop.macros[21];
    set_macro_pattern(empty, "^same$");
    // Has the same pattern as the macro before it, so "same" would turn into "never" if the search
    // went on after the empty command.
    Macro& later = quickline().prop.macros[22];
    set_macro_pattern(later, "^same$");
    later.command = "never";
    // The rows other than "ab" and "same" rely on the default macros. "tt" stays as it is because
    // the pattern for "t" is anchored at both ends.
    struct Case {
        const char* line;
        const char* result;
    } cases[] = {
        {"www.example.org",
         "netscape -remote openURL\\(http://www.example.org\\) || netscape http://www.example.org"},
        {"xterm: top", "xterm -e sh -c 'top'"},
        {"t", "gnome-terminal"},
        {"tt", "tt"},
        {"ab", "ba"},
        {"same", "same"}, // an empty command leaves the line; no later macro is tried
        {"lynx: x", "gnome-terminal -e \"sh -c 'lynx x'\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expanded(c.line), c.result) << c.line;
}

TEST_F(QuicklineCore, ReferencesOutOfRangeAndOverlongExpansions) {
    Macro& m = quickline().prop.macros[0];
    set_macro_pattern(m, "^(x*)(y)?$");
    // Four cases in one command: a group that took no part in the match, a number above the group
    // count, a number too large for an int, and a backslash without digits. The first three give
    // nothing, the last stays as written.
    m.command = "[\\2][\\100][\\999999999999999999999][\\q]";
    EXPECT_EQ(expanded("xx"), "[][][][\\q]");
    // The expansion has a cap: a longer one is not run, the line stays as typed.
    m.command = std::string(600, 'a') + "\\1\\1";
    // 600 + 2 * 300 = 1200 characters, above EXPANSION_MAX (1000).
    std::string line(300, 'x');
    EXPECT_EQ(expanded(line), line);
    m.command = "\\1\\1";
    // 2 * 400 = 800 stays below the cap. The result may be longer than COMMAND_MAX, which limits
    // what is typed and not what it expands to.
    EXPECT_EQ(expanded(std::string(400, 'x')), std::string(800, 'x'));
    // A pattern that does not compile is kept as text and never used.
    set_macro_pattern(m, "^(unclosed");
    EXPECT_EQ(m.pattern, "^(unclosed");
    EXPECT_FALSE(m.compiled);
    // The line equals the pattern's text and the command is still \1\1, so use of the macro in any
    // form would change the line.
    EXPECT_EQ(expanded("^(unclosed"), "^(unclosed");
}

TEST_F(QuicklineCore, LiteralPrefix) {
    Macro& a = quickline().prop.macros[30];
    set_macro_pattern(a, "go:");
    a.command = "run $1";
    Macro& b = quickline().prop.macros[31];
    set_macro_pattern(b, "go:go");
    b.command = "other $1";
    Macro& c = quickline().prop.macros[32];
    set_macro_pattern(c, "plain");
    c.command = "no dollar";
    // "go:" is 3 characters; the three blanks after it count only in the second function, which
    // gives 6.
    EXPECT_EQ(prefix_length("go:   xt"), 3u);
    EXPECT_EQ(prefix_length_Including_whithespaces("go:   xt"), 6u);
    // Both "go:" and "go:go" begin this line. The longer one is expected although it comes later
    // in the array.
    EXPECT_STREQ(get_prefix("go:gox"), "go:go");
    // The command of "plain" has no $ to take the rest of a line, so it is a prefix only when it
    // is the whole line.
    EXPECT_EQ(get_prefix("plainer"), nullptr);
    EXPECT_STREQ(get_prefix("plain"), "plain");
    EXPECT_EQ(prefix_length("ls"), 0u);
}

namespace {
void make_program(const std::string& path, mode_t mode = 0755) {
    write_file(path, "#!/bin/sh\n");
    // Sets the exact mode, whatever the umask left on the new file.
    chmod(path.c_str(), mode);
}
} // namespace

TEST_F(QuicklineCore, CompletionTable) {
    TempDir a("path-a"), b("path-b");
    make_program(a.file("xterm"));
    make_program(a.file("xtetris"));
    make_program(a.file("xtext"), 0644); // not executable
    mkdir(a.file("xtedir").c_str(), 0755);
    make_program(b.file("xtetris"));
    make_program(b.file("zcat2"));
    make_program(b.file("zcat2x"));
    Macro& go = quickline().prop.macros[40];
    // With $1 in its command, "go:" is a prefix: completion sets it and the blanks after it aside
    // and works on the rest of the line.
    set_macro_pattern(go, "go:");
    go.command = "run $1";
    // The text grows to the longest start that the matching names share: "zc" fits zcat2 and
    // zcat2x and becomes "zcat2", while xterm and xtetris share no more than "xte". "completed"
    // needs a single match, so "zcat2" is still "not unique".
    struct Case {
        std::string path;
        const char* text;
        const char* result;
        const char* message;
    } cases[] = {
        {a.path(), "xte", "xte", "not unique"},
        {a.path() + ":/nonexistent", "xterm", "xterm", "completed"},
        {a.path() + "::" + b.path(), "xtet", "xtetris", "not unique"}, // one name, two directories
        {b.path(), "zc", "zcat2", "not unique"},
        {b.path(), "zcat2x", "zcat2x", "completed"},
        {a.path(), "nothing", "nothing", "not found"},
        {b.path(), "go:  zcat2", "go:  zcat2", "not unique"},
        {b.path() + ":" + b.path(), "zcat2", "zcat2", "not unique"}, // a directory read once
    };
    const char* old_path = getenv("PATH");
    // A copy is needed because setenv may replace the storage getenv points to; an unset PATH
    // gives a null pointer, which a string can't be built from.
    std::string saved = old_path ? old_path : "";
    for (const auto& c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        // Without this, later rows would be completed from the programs of the first row's PATH.
        reset_program_list();
        shown.clear();
        std::string text = c.text;
        cmd_completion(text);
        EXPECT_EQ(text, c.result) << c.path << " " << c.text;
        EXPECT_EQ(shown.back(), c.message) << c.path << " " << c.text;
        EXPECT_EQ(shown.front(), "completing...");
    }
    // The list is built once: later changes of PATH are not seen.
    setenv("PATH", a.path().c_str(), 1);
    // No name in the new PATH starts with "zc", so "zcat2" can only come from the list built for
    // the last row.
    std::string t = "zc";
    cmd_completion(t);
    EXPECT_EQ(t, "zcat2");
    shown.clear();
    std::string empty;
    cmd_completion(empty);
    // An empty line gets its answer at once, without "completing..." before it.
    EXPECT_EQ(shown, (std::vector<std::string>{"not unique"}));
    setenv("PATH", saved.c_str(), 1);
    // Drops the names from the temporary directories so that the next completion reads the
    // restored PATH.
    reset_program_list();
}

TEST_F(QuicklineCore, TabKeysComplete) {
    TempDir a("path-a");
    make_program(a.file("xterm"));
    std::string saved = getenv("PATH");
    setenv("PATH", a.path().c_str(), 1);
    reset_program_list();
    // Tab, the keypad's Tab and ISO_Left_Tab, which X sends for Shift+Tab.
    for (unsigned k : {0xff09u, 0xff89u, 0xfe20u}) {
        // The cursor stands inside the text, yet the whole of "xt" is completed and the cursor
        // goes to the end.
        LineEdit line{"xt", 1};
        EXPECT_TRUE(key(k, line));
        EXPECT_EQ(line.text, "xterm");
        EXPECT_EQ(line.cursor, 5u);
    }
    setenv("PATH", saved.c_str(), 1);
    reset_program_list();
}

TEST_F(QuicklineCore, AutomaticCompletionFromTheHistory) {
    append_history_entry("Make clean");
    append_history_entry("ls");
    LineEdit line;
    EXPECT_FALSE(key('m', line)); // cursor at 0: typed plainly
    line = {"m", 1};
    // The text before the cursor and the new key make "ma", which matches "Make clean" without
    // regard to case; the entry's own spelling replaces the line.
    EXPECT_TRUE(key('a', line));
    EXPECT_EQ(line.text, "Make clean");
    EXPECT_EQ(line.cursor, 1u); // the caller's step right puts it after the a
    EXPECT_EQ(shown.back(), "autocompleted");

    line = {"q", 1};
    EXPECT_FALSE(key('x', line));
    EXPECT_EQ(line.text, "q");
    // Inside the line nothing is completed and nothing after the cursor is lost.
    line = {"mxyz", 1};
    EXPECT_FALSE(key('a', line));
    EXPECT_EQ(line.text, "mxyz");
    // Shortcuts are not typing.
    line = {"m", 1};
    // Bit 2 is Control and bit 3 is Mod1, usually Alt.
    EXPECT_FALSE(key('a', line, 1u << 2));
    EXPECT_FALSE(key('a', line, 1u << 3));
    EXPECT_TRUE(key('A', line, 1u << 0)); // Shift is typing
    quickline().prop.autocomplete_history = false;
    line = {"m", 1};
    EXPECT_FALSE(key('a', line));
    // Keys outside the table are left to the entry.
    EXPECT_FALSE(key(0xff51, line));
}

TEST_F(QuicklineCore, ChildrenAreReportedAndStartWithACleanSignalState) {
    init_exec_signal_handler();
    TempDir dir("ql");
    // A shell that starts and ends with an error still reports 'c'; 'a' is for a child that could
    // not start the shell at all.
    exec_command("exit 3");
    char c = 0;
    ASSERT_TRUE(poll_until([&] { return read(exec_signal_fd(), &c, 1) == 1; }, 10s));
    EXPECT_EQ(c, 'c');
    // The command runs with default signal handling and an empty mask, whatever the applet has.
    exec_command("grep -E '^Sig(Blk|Ign)' /proc/self/status >" + shell_quote(dir.file("sig")));
    // SigIgn comes after SigBlk in the status file, so once it can be read the SigBlk line is
    // there too.
    ASSERT_TRUE(poll_until(
        [&] { return read_file(dir.file("sig")).find("SigIgn") != std::string::npos; }, 10s));
    // Sixteen hexadecimal zeros are a mask of 64 signals with none blocked.
    EXPECT_NE(read_file(dir.file("sig")).find("SigBlk:\t0000000000000000"), std::string::npos)
        << read_file(dir.file("sig"));
    // Later tests in this process should not run with the handlers installed above.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
}
