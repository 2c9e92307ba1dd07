// blankprefs without a display: stored settings, description files and their arguments, and
// the command lines it builds for the daemon, xset and the previews.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "blankprefs.h"
#include "gnome/config.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using namespace testkit;
namespace fs = std::filesystem;

namespace {

// The tests call the blankprefs functions in this process and compare the values, lists and
// command lines they return. The fixture resets the shared Blankprefs object, the configuration
// and the language before each test, so the order of tests doesn't matter. A test then writes a
// settings file with store() or copies a description file with install(), calls the loader and
// checks the result. Expectations on command lines start from the defaults of a fresh object: 20
// minutes, priority 10, no password and no power management.
const std::string data = TEST_DATA_DIR;

struct BlankprefsCore : ::testing::Test {
    TempHome home;
    TempDir datadir{"share"};
    // The environment is set before saver_data_dir() is asked for its path, and the directory must
    // exist before install() copies into it.
    void SetUp() override {
        gnome_config_drop_all();
        blankprefs_reset();
        setenv("GNOME_DATADIR", datadir.path().c_str(), 1);
        setenv("LANGUAGE", "C", 1);
        fs::create_directories(saver_data_dir());
    }
    // Some tests switch LANGUAGE to "de" halfway, and the whole program shares one environment, so
    // both variables are removed again.
    void TearDown() override {
        gnome_config_drop_all();
        unsetenv("GNOME_DATADIR");
        unsetenv("LANGUAGE");
    }
    // Just the file name of the fixture is kept, so "order/b.desktop" lands beside the others as
    // b.desktop. Returns the full path of the copy, ready for read_description.
    std::string install(const std::string& fixture) {
        std::string to = saver_data_dir() + fs::path(fixture).filename().string();
        fs::copy_file(data + "/" + fixture, to, fs::copy_options::overwrite_existing);
        return to;
    }
    // The configuration is dropped after the write, so the next read takes the new text and not
    // values read earlier in the test.
    void store(const std::string& text) {
        fs::create_directories(home.home() + "/.gnome");
        write_file(home.home() + "/.gnome/Screensaver", text);
        gnome_config_drop_all();
    }
};

// Keeps the order of the list, so comparing names checks the order of the arguments as well.
std::vector<std::string> names(const std::list<saver_arg>& args) {
    std::vector<std::string> out;
    for (const auto& a : args)
        out.push_back(a.Name);
    return out;
}

} // namespace

TEST_F(BlankprefsCore, StoredSettingsAreReadWithDefaultsAndClamps) {
    // Nothing has been stored yet, so this load shows the value each missing key falls back to.
    screensaver_load();
    Blankprefs& b = blankprefs();
    EXPECT_EQ(b.ss_priority, 10);
    EXPECT_EQ(b.waitmins, 20);
    EXPECT_EQ(b.dpmsmins, 20);
    EXPECT_FALSE(b.dpms);
    EXPECT_FALSE(b.password);
    EXPECT_EQ(b.screensaver, std::string(random_screensaver)) << "no mode is the random choice";

    // 12000 lies above the upper bound of 9999 and 0 below the lower bound of 1 for dpmsmins, so
    // both ends of the clamp are reached.
    store("[Default]\nnice=-5\nwaitmins=12000\ndpmsmins=0\ndpms=true\npassword=true\n"
          "mode=Attraction\n");
    screensaver_load();
    EXPECT_EQ(b.ss_priority, -5) << "priority is not clamped";
    EXPECT_EQ(b.waitmins, 9999);
    EXPECT_EQ(b.dpmsmins, 1);
    EXPECT_TRUE(b.dpms);
    EXPECT_TRUE(b.password);
    EXPECT_EQ(b.screensaver, std::string("Attraction"));
    EXPECT_EQ(b.sd, nullptr);

    // "NONE" has to come back as it was stored: it is a choice of its own and must not turn into
    // the random one.
    for (const char* mode : {"NONE", "RANDOM SCREENSAVER"}) {
        store(std::string("[Default]\nmode=") + mode + "\n");
        screensaver_load();
        EXPECT_EQ(b.screensaver, std::string(mode));
    }
}

TEST_F(BlankprefsCore, DescriptionFilesInByteOrderHiddenOnesLeftOut) {
    // b is installed before a, so the expected order can't come from the order of creation. The
    // .bak file is listed although its name doesn't end in .desktop, while readme.txt is not.
    for (const char* f : {"order/b.desktop", "order/a.desktop", "order/.x.desktop",
                          "order/notes.desktop.bak", "order/readme.txt"})
        install(f);
    EXPECT_EQ(description_files(saver_data_dir()),
              (std::vector<std::string>{"a.desktop", "b.desktop", "notes.desktop.bak"}));
    // A directory that doesn't exist gives an empty list, not an error.
    EXPECT_TRUE(description_files(datadir.file("missing/")).empty());
}

TEST_F(BlankprefsCore, DescriptionKeysAndTranslatedName) {
    std::string file = install("args.desktop");
    auto e = read_description(file);
    EXPECT_EQ(e->file, file);
    EXPECT_EQ(e->Name, std::string("Argued"));
    EXPECT_EQ(e->TryExec, std::string("argued"));
    EXPECT_EQ(e->WindowIdCommand, std::string("-window-id"));
    EXPECT_EQ(e->RootCommand, std::string("-root"));
    EXPECT_EQ(e->Demo, std::string("argued -demo"));
    EXPECT_EQ(e->Icon, saver_data_dir() + "argued.png") << "relative to the description files";
    EXPECT_EQ(e->Author, std::string("Somebody"));
    EXPECT_FALSE(e->ExtendedComment);
    EXPECT_FALSE(e->args) << "arguments load later";

    // The language is looked up again on each read, so the same file now yields its German name.
    setenv("LANGUAGE", "de", 1);
    gnome_config_drop_all();
    EXPECT_EQ(read_description(file)->Name, std::string("Umstritten"));
}

// init_screensaver_data fills in what read_description leaves out: the argument string and the
// list of arguments. The list runs backwards, so "text", listed last, comes first in the file.
TEST_F(BlankprefsCore, ArgumentSectionsValidOnesKeptInReverseOrder) {
    auto e = read_description(install("args.desktop"));
    init_screensaver_data(e.get());
    EXPECT_EQ(e->args, std::string("argued -fast -x 3")) << "TryExec and DefaultFlags";
    // Half-described arguments (no RightLabel, no Flag2, an unknown Type) are dropped.
    EXPECT_EQ(names(e->arguments),
              (std::vector<std::string>{"broken", "ratio", "tint", "glow", "speed", "text"}));
    // Index 4 of the expected names above is "speed".
    const saver_arg& speed = *std::next(e->arguments.begin(), 4);
    EXPECT_EQ(speed.type, ArgType::LRange);
    EXPECT_EQ(speed.ValType, std::string("I[1-10]=3"));
    EXPECT_EQ(speed.Label, std::string("Speed"));

    // A localized label wins over the plain one wherever it stands in the section.
    setenv("LANGUAGE", "de", 1);
    init_screensaver_data(e.get());
    EXPECT_EQ(std::next(e->arguments.begin(), 4)->Label, std::string("Geschwindigkeit"));
    // The second call must replace the old list. Had it put new arguments in front of the old
    // ones, the last element would still carry the label from the first call.
    EXPECT_EQ(e->arguments.back().Label, std::string("Nachricht"));
}

// The section is the entry's Name. A stored string replaces the one built from TryExec and
// DefaultFlags, and ARGS wins over args when both are present.
TEST_F(BlankprefsCore, ArgumentStringStoredUnderEitherKeyName) {
    auto e = read_description(install("args.desktop"));
    store("[Argued]\nargs=argued -by-hand\n");
    init_screensaver_data(e.get());
    EXPECT_EQ(e->args, std::string("argued -by-hand"));
    store("[Argued]\nargs=argued -by-hand\nARGS=argued -written\n");
    init_screensaver_data(e.get());
    EXPECT_EQ(e->args, std::string("argued -written")) << "what the dialog wrote is read back";
}

// Feeds keys straight to apply_arg_key, in the order a section would list them. The language list
// is in order of preference, so "de" beats the plain key, which counts as "C", whichever comes
// first. With an empty list not even a matching translation is taken.
TEST_F(BlankprefsCore, KeyRuleEarliestLanguageWins) {
    const std::vector<std::string> de_c{"de", "C"};
    // An empty `label` or `name` means that no key was accepted.
    struct Case {
        std::vector<std::pair<std::string, std::string>> keys;
        std::vector<std::string> langs;
        std::string label, name;
    } cases[] = {
        {{{"Label", "plain"}, {"Label[de]", "deutsch"}}, de_c, "deutsch", ""},
        {{{"Label[de]", "deutsch"}, {"Label", "plain"}}, de_c, "deutsch", ""},
        {{{"Label", "first"}, {"Label", "second"}}, de_c, "first", ""},
        {{{"Label[fr]", "francais"}, {"Label", "plain"}}, de_c, "plain", ""},
        {{{"Label[de]", "deutsch"}}, {}, "", ""},
        {{{"Name", "n"}, {"Name[de]", "nd"}, {"Label", "l"}}, de_c, "l", "nd"},
        {{{"Name[de]", "nd"}, {"Name", "n"}}, {"C"}, "", "n"},
    };
    for (const auto& c : cases) {
        // A fresh argument for each case, since apply_arg_key compares a key with what earlier
        // calls left in it.
        saver_arg a;
        int i = 0;
        for (const auto& [k, v] : c.keys)
            apply_arg_key(a, k, v, i++, c.langs);
        EXPECT_EQ(a.Label.value_or(""), c.label) << c.keys.front().first;
        EXPECT_EQ(a.Name, c.name);
    }
    // Keys without translations follow the opposite rule to labels: of two Flag keys the second
    // stays, while of two equal Label keys the first does.
    saver_arg a;
    apply_arg_key(a, "Type", "Check", 0, de_c);
    apply_arg_key(a, "Type", "Knob", 1, de_c);
    EXPECT_EQ(a.type, ArgType::Check) << "an unknown type changes nothing";
    apply_arg_key(a, "Flag", "-a", 2, de_c);
    apply_arg_key(a, "Flag", "-b", 3, de_c);
    EXPECT_EQ(a.Flag, std::string("-b")) << "plain keys: the later one";
}

// An integer range gets an upper limit one above the written one, so I[1-10] ends at 11. Without a
// default it starts at the low end, and a default outside the range, such as -4 for 0 to 100000,
// is kept. "R" and an empty type give 0 to 1 in steps of 0.1; other text gives 0 to 10 starting at
// 5.
TEST_F(BlankprefsCore, RangeValueTypes) {
    struct Case {
        std::string valtype;
        bool integer;
        double value, lower, upper, step, page_size;
    } cases[] = {
        {"I[1-10]=3", true, 3, 1, 11, 1, 1},
        {"I[1-10]", true, 1, 1, 11, 1, 1},
        {"I[0-100000]=-4", true, -4, 0, 100001, 1, 1},
        {"R", false, 0.5, 0, 1, 0.1, 0.1},
        {"", false, 0.5, 0, 1, 0.1, 0.1},
        {"Real", false, 5, 0, 10, 1, 1},
        // Malformed integer ranges are real ranges rather than failures.
        {"I[5-", false, 5, 0, 10, 1, 1},
        {"I[a-3]", false, 5, 0, 10, 1, 1},
        {"I[-3-4]", false, 5, 0, 10, 1, 1},
        {"I[9-2]", false, 5, 0, 10, 1, 1},
        {"I[1-10]=x", false, 5, 0, 10, 1, 1},
        {"I[99999999999-3]", false, 5, 0, 10, 1, 1},
    };
    for (const auto& c : cases) {
        RangeSpec r = parse_range(c.valtype);
        EXPECT_EQ(r.integer, c.integer) << c.valtype;
        EXPECT_DOUBLE_EQ(r.value, c.value) << c.valtype;
        EXPECT_DOUBLE_EQ(r.lower, c.lower) << c.valtype;
        EXPECT_DOUBLE_EQ(r.upper, c.upper) << c.valtype;
        EXPECT_DOUBLE_EQ(r.step, c.step) << c.valtype;
        EXPECT_DOUBLE_EQ(r.page_size, c.page_size) << c.valtype;
    }
    // The colour is everything after "C=", further equals signs included. Without that prefix the
    // result is empty.
    EXPECT_EQ(color_default("C=#102030"), "#102030");
    EXPECT_EQ(color_default("C=a=b"), "a=b");
    EXPECT_EQ(color_default("#102030"), "");
}

TEST_F(BlankprefsCore, DaemonCommandLines) {
    Blankprefs& b = blankprefs();
    saver_entry e;
    // With no argument string set, the program comes from TryExec.
    e.TryExec = "attraction";
    e.RootCommand = "-root";
    EXPECT_FALSE(daemon_command(b, nullptr)) << "no display";
    EXPECT_EQ(daemon_command(b, &e),
              std::string("nocturne -no-splash -timeout 20 -nice 10 -xrm \"*programs:\t"
                          "attraction -root\""));
    b.password = true;
    b.ss_priority = 19;
    b.waitmins = 5;
    // The argument string now takes the place of TryExec, and -root still follows it. Priority 19
    // gives a niceness of 20 - 19 = 1.
    e.args = "attraction -glow -points 8";
    EXPECT_EQ(daemon_command(b, &e),
              std::string("nocturne -no-splash -timeout 5 -nice 1 -lock-mode -xrm "
                          "\"*programs:\tattraction -glow -points 8 -root\""));
    // The random choice is recognised by its address, so b.random_entry itself has to be passed,
    // not a copy.
    EXPECT_EQ(daemon_command(b, &b.random_entry),
              std::string("nocturne -no-splash -timeout 5 -nice 1 -lock-mode"))
        << "the daemon keeps its own programs";
    // 20 + 100000 is 100020, of which the first four characters are kept.
    b.ss_priority = -100000;
    EXPECT_EQ(daemon_command(b, &b.random_entry),
              std::string("nocturne -no-splash -timeout 5 -nice 1000 -lock-mode"))
        << "four characters at most";
    b.waitmins = 0;
    EXPECT_FALSE(daemon_command(b, &e)) << "a wait of 0 leaves the daemon stopped";
}

// Stored commands are split, not interpreted: a semicolon stays part of its word and $(id) is
// plain text. Unclosed quotes give no words at all, which start_daemon reports instead of running
// a part of the command.
TEST_F(BlankprefsCore, StoredCommandsRunAsWordsWithoutAShell) {
    EXPECT_EQ(
        command_words("nocturne -no-splash -timeout 20 -nice 10"),
        (std::vector<std::string>{"nocturne", "-no-splash", "-timeout", "20", "-nice", "10"}));
    EXPECT_EQ(command_words("nocturne -timeout 5 &"),
              (std::vector<std::string>{"nocturne", "-timeout", "5"}));
    EXPECT_EQ(command_words("nocturne -timeout 5&"),
              (std::vector<std::string>{"nocturne", "-timeout", "5"}));
    EXPECT_EQ(command_words("nocturne -xrm \"*programs:\tattraction -root\""),
              (std::vector<std::string>{"nocturne", "-xrm", "*programs:\tattraction -root"}));
    EXPECT_EQ(command_words("nocturne; touch x $(id)"),
              (std::vector<std::string>{"nocturne;", "touch", "x", "$(id)"}));
    EXPECT_TRUE(command_words("nocturne -xrm \"unclosed").empty());
    EXPECT_TRUE(command_words("").empty());

    // Text an entry argument puts into the program line reaches the daemon as it was typed.
    Blankprefs& b = blankprefs();
    saver_entry e;
    // Holds all four characters that need escaping: quote, backslash, dollar and backquote.
    // daemon_command escapes them and command_words must undo exactly that.
    e.args = "attraction -text \"a b; $(touch x) `id` \\\"";
    e.RootCommand = "-root";
    auto words = command_words(*daemon_command(b, &e));
    // Six words for the program, its splash, timeout and nice options, then -xrm and its resource.
    // An ASSERT, because the next lines index into the vector.
    ASSERT_EQ(words.size(), 8u);
    EXPECT_EQ(words[6], "-xrm");
    EXPECT_EQ(words[7], "*programs:\tattraction -text \"a b; $(touch x) `id` \\\" -root");
}

TEST_F(BlankprefsCore, PowerManagementAndPreviewWords) {
    Blankprefs& b = blankprefs();
    // With power management off the minutes play no part.
    EXPECT_EQ(dpms_arguments(b), (std::vector<std::string>{"xset", "-dpms"}));
    b.dpms = true;
    b.waitmins = 10;
    b.dpmsmins = 5;
    // (5 + 10) * 60 = 900 seconds, for all three power states.
    EXPECT_EQ(dpms_arguments(b), (std::vector<std::string>{"xset", "dpms", "900", "900", "900"}));

    // Each single blank separates, so two in a row leave an empty word between them. Quotes are
    // not involved here, unlike in command_words.
    EXPECT_EQ(split_blanks("attraction  -delay 5 -window-id 0x1"),
              (std::vector<std::string>{"attraction", "", "-delay", "5", "-window-id", "0x1"}));
    EXPECT_EQ(split_blanks("x"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(saver_key_name("a/b=c[d]"), "a_b_c_d_");
    EXPECT_EQ(saver_key_name(".."), "_");
    EXPECT_EQ(saver_key_name("Glow Blots"), "Glow Blots");
    // Names that would land among the general settings or on the argument string.
    const struct {
        std::string name, section, arg;
    } names[] = {{"Default", "_Default", "Default"}, {"Attraction", "Attraction", "Attraction"},
                 {"args", "args", "_args"},          {"ARGS", "ARGS", "_ARGS"},
                 {"Args", "Args", "_Args"},          {"a/b", "a_b", "a_b"},
                 {"", "_", "_"},                     {"default", "default", "default"}};
    for (const auto& n : names) {
        EXPECT_EQ(saver_section_name(n.name), n.section) << n.name;
        EXPECT_EQ(saver_arg_key(n.name), n.arg) << n.name;
    }
}

TEST_F(BlankprefsCore, OutsideProgramsThatCannotRun) {
    // 127 is what the forked child exits with when exec fails. The next line shows that a
    // program's own status comes through unchanged.
    EXPECT_EQ(run_and_wait({"/nonexistent/program"}), 127);
    EXPECT_EQ(run_and_wait({"sh", "-c", "exit 3"}), 3);
    // Fails although the first fork worked, because the errno of the failed exec comes back
    // through the pipe.
    EXPECT_FALSE(run_detached({"/nonexistent/program"}));
    std::string marker = home.work() + "/ran";
    // With sh -c the word after the script becomes $0, so the path needs no quoting inside the
    // script. The shell records who its parent is.
    ASSERT_TRUE(run_detached({"sh", "-c", "echo $PPID > \"$0\"", marker}));
    // Nothing waits for a detached program, so the file is polled. It is tested for content
    // because the redirection creates it before echo writes.
    EXPECT_TRUE(
        testkit::poll_until([&] { return !read_file(marker).empty(); }, std::chrono::seconds(10)));
    // Detached: not our child, adopted elsewhere.
    EXPECT_NE(std::stoi(read_file(marker)), getpid());
}
