// Configuration keys in a private HOME: paths, defaults, types, files on disk.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <sys/stat.h>

#include "gnome/config.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Drives the gnome_config calls through slash-separated paths whose last two parts are section and
// key, and checks both the values returned and the exact bytes left on disk. Setters change a
// state held in memory, gnome_config_sync writes it to files under the home folder, and
// gnome_config_drop_all forgets it so that the next read must parse the file again. That state is
// shared by the whole process, so the fixture drops it after each test, while TempHome supplies
// the folders. The mode helper answers 0 when stat fails, which lets a test use 0 for a file that
// is gone.
mode_t mode_of(const std::string& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

struct ConfigTest : ::testing::Test {
    TempHome home;
    void TearDown() override { gnome_config_drop_all(); }
};

} // namespace

TEST_F(ConfigTest, WritesTheGoldenFileAndReadsItBack) {
    // The stored text has single backslashes, a double space and a trailing space, the parts that
    // trimming or a wrong escape would lose on the way back.
    EXPECT_TRUE(gnome_config_set_string("/golden/General/name", "C:\\temp\\new  two  spaces "));
    EXPECT_TRUE(gnome_config_set_int("/golden/General/count", -42));
    EXPECT_TRUE(gnome_config_set_bool("/golden/General/ok", true));
    EXPECT_TRUE(gnome_config_set_float("/golden/General/ratio", 0.1));
    // The space, the backslash and the empty last item must not be taken for separators: three
    // items go in and three must come out.
    EXPECT_TRUE(gnome_config_set_vector("/golden/General/list", {"a b", "c\\d", ""}));
    EXPECT_TRUE(gnome_config_set_string("/golden/Other/name", "x"));
    // The language decides which variant the translated setter writes. German is stored beside the
    // plain value instead of over it, which is why section Other holds two entries below.
    setenv("LANGUAGE", "de", 1);
    EXPECT_TRUE(gnome_config_set_translated_string("/golden/Other/name", "y"));
    unsetenv("LANGUAGE");
    ASSERT_TRUE(gnome_config_sync());
    EXPECT_EQ(read_file(home.home() + "/.gnome/golden"), read_file(TEST_DATA_DIR "/golden.ini"));

    // Without this drop the reads below could be answered from memory and would prove nothing
    // about parsing the file.
    gnome_config_drop_all();
    EXPECT_EQ(gnome_config_get_string("/golden/General/name"), "C:\\temp\\new  two  spaces ");
    // Text after the equals sign is the default for a missing key; getting -42 and not 7 shows
    // that the stored value wins.
    EXPECT_EQ(gnome_config_get_int("/golden/General/count=7"), -42);
    EXPECT_TRUE(gnome_config_get_bool("/golden/General/ok=false"));
    EXPECT_DOUBLE_EQ(gnome_config_get_float("/golden/General/ratio"), 0.1);
    EXPECT_EQ(gnome_config_get_vector("/golden/General/list"),
              (std::vector<std::string>{"a b", "c\\d", ""}));
    EXPECT_EQ(gnome_config_sections("/golden/"), (std::vector<std::string>{"General", "Other"}));
    EXPECT_EQ(gnome_config_section_contents("/golden/Other/").size(), 2u);
}

TEST_F(ConfigTest, DefaultsAndTheDefaultWasUsedFlag) {
    bool def = false;
    // Only the first equals sign splits the path: the key is "missing" and the default is "a=b/c",
    // whose own equals sign and slash are left alone.
    EXPECT_EQ(gnome_config_get_string_with_default("/app/s/missing=a=b/c", &def), "a=b/c");
    EXPECT_TRUE(def);
    EXPECT_EQ(gnome_config_get_int_with_default("/app/s/n=12", &def), 12);
    EXPECT_TRUE(def);
    EXPECT_FALSE(gnome_config_get_bool("/app/s/b"));
    gnome_config_set_int("/app/s/n", 3);
    EXPECT_EQ(gnome_config_get_int_with_default("/app/s/n=12", &def), 3);
    EXPECT_FALSE(def);
    // Numbers beyond int saturate instead of wrapping round to a small value.
    gnome_config_set_string("/app/s/big", "4294967296");
    // 4294967296 is 2 to the power 32, so its low 32 bits are zero and plain narrowing would give
    // 0 here.
    EXPECT_EQ(gnome_config_get_int("/app/s/big"), INT_MAX);
    gnome_config_set_string("/app/s/big", "-99999999999");
    EXPECT_EQ(gnome_config_get_int("/app/s/big"), INT_MIN);
    // A stored empty text is a value, not a missing key.
    gnome_config_set_string("/app/s/e", "");
    EXPECT_EQ(gnome_config_get_string_with_default("/app/s/e=full", &def), "");
    EXPECT_FALSE(def);
}

TEST_F(ConfigTest, PrefixesAndAbsoluteFiles) {
    gnome_config_push_prefix("/quickline/");
    // Prefix and relative path join to /quickline/quickline/version: file quickline, section
    // quickline, key version.
    gnome_config_set_string("quickline/version", "1.2.1");
    // A file outside the home store is written between two equals signs, with the section after
    // it. The newest prefix is used alone, not appended to the one below, and popping it brings
    // the older one back.
    gnome_config_push_prefix("=" + home.work() + "/theme=/Skin/");
    gnome_config_set_int("width", 5);
    EXPECT_EQ(gnome_config_get_int("width=1"), 5);
    gnome_config_pop_prefix();
    EXPECT_EQ(gnome_config_get_string("quickline/version"), "1.2.1");
    gnome_config_pop_prefix();
    ASSERT_TRUE(gnome_config_sync());
    EXPECT_EQ(read_file(home.home() + "/.gnome/quickline"), "[quickline]\nversion=1.2.1\n\n");
    EXPECT_EQ(read_file(home.work() + "/theme"), "[Skin]\nwidth=5\n\n");
    EXPECT_EQ(gnome_config_get_int("=" + home.work() + "/theme=/Skin/width"), 5);

    // The file part of a path may hold directories: the last two parts are section and key.
    gnome_config_push_prefix("/panel.d/default/Applet_1/");
    // The full path is /panel.d/default/Applet_1/volscope/width; splitting from the end gives key
    // width, section volscope and file panel.d/default/Applet_1. The test makes no such folders,
    // so the library has to create them.
    gnome_config_set_int("volscope/width", 7);
    gnome_config_pop_prefix();
    ASSERT_TRUE(gnome_config_sync());
    EXPECT_EQ(read_file(home.home() + "/.gnome/panel.d/default/Applet_1"),
              "[volscope]\nwidth=7\n\n");
    EXPECT_EQ(gnome_config_sections("/panel.d/default/Applet_1/"),
              (std::vector<std::string>{"volscope"}));
}

TEST_F(ConfigTest, TranslatedKeysFollowTheLanguageList) {
    mkdir((home.home() + "/.gnome").c_str(), 0755);
    write_file(home.home() + "/.gnome/t", "[s]\nk=plain\nk[de]=deutsch\nk[pt_BR]=brasil\n");
    // No key is tagged de_DE.UTF-8, so that case falls back to k[de]. The list fr:de finds nothing
    // for fr and moves on to de, and fr alone ends at the untagged key.
    struct Case {
        const char* language;
        const char* expected;
    } cases[] = {
        {"de_DE.UTF-8", "deutsch"}, {"pt_BR", "brasil"}, {"fr:de", "deutsch"}, {"fr", "plain"}};
    for (const auto& c : cases) {
        // The variable changes between reads without a drop, so the language must be looked up
        // anew for each call.
        setenv("LANGUAGE", c.language, 1);
        EXPECT_EQ(gnome_config_get_translated_string("/t/s/k"), c.expected) << c.language;
    }
    unsetenv("LANGUAGE");
}

TEST_F(ConfigTest, CleanDropAndBadInput) {
    gnome_config_set_string("/f/a/k1", "1");
    gnome_config_set_string("/f/a/k2", "2");
    gnome_config_set_string("/f/b/k", "3");
    ASSERT_TRUE(gnome_config_sync());
    gnome_config_clean_key("/f/a/k1");
    gnome_config_clean_section("/f/b/");
    // Cleaning shows in memory at once, before any sync.
    EXPECT_FALSE(gnome_config_has_section("/f/b/"));
    gnome_config_drop_all(); // unsynced cleaning is forgotten
    EXPECT_EQ(gnome_config_get_string("/f/a/k1"), "1");
    EXPECT_TRUE(gnome_config_has_section("/f/b/"));
    gnome_config_clean_file("/f");
    ASSERT_TRUE(gnome_config_sync());
    // The zero comes from a failing stat: syncing a cleaned file removes it instead of leaving an
    // empty one.
    EXPECT_EQ(mode_of(home.home() + "/.gnome/f"), 0u);

    // Texts a line-based file cannot hold are refused and nothing is stored.
    EXPECT_FALSE(gnome_config_set_string("/f/a/k", "two\nlines"));
    // Either outcome passes: the setter may refuse a path that carries a default, or accept it and
    // store "a" under plain k. Only success without that stored value fails.
    EXPECT_FALSE(gnome_config_set_string("/f/a/k=x", "a") &&
                 gnome_config_get_string("/f/a/k") != "a");
    EXPECT_FALSE(gnome_config_set_string("/f/a/", "no key"));
    EXPECT_FALSE(gnome_config_set_string("/../a/k", "escape"));
    // The name between the equals signs must be an absolute path.
    EXPECT_FALSE(gnome_config_set_string("=relative=/a/k", "v"));
}

TEST_F(ConfigTest, PrivateStoreIsClosedBeforeTheSecretIsWritten) {
    gnome_config_private_set_string("/dialknob/0,Account/password", "s3cret");
    ASSERT_TRUE(gnome_config_sync());
    EXPECT_EQ(mode_of(home.home() + "/.gnome_private"), 0700u);
    EXPECT_EQ(mode_of(home.home() + "/.gnome_private/dialknob"), 0600u);
    EXPECT_EQ(gnome_config_private_get_string("/dialknob/0,Account/password"), "s3cret");
    // The same path in the ordinary store yields its default, so the two stores do not see each
    // other's keys.
    EXPECT_EQ(gnome_config_get_string("/dialknob/0,Account/password=none"), "none");
    // A directory left open by someone else is closed again.
    chmod((home.home() + "/.gnome_private").c_str(), 0755);
    // A further key gives the sync something to write after the folder's mode was loosened.
    gnome_config_private_set_int("/dialknob/0,Account/n", 1);
    ASSERT_TRUE(gnome_config_sync());
    EXPECT_EQ(mode_of(home.home() + "/.gnome_private"), 0700u);
}

TEST_F(ConfigTest, FileModeAskedForByTheCaller) {
    // The mode is requested by file path alone, before the file exists, and must hold once the
    // sync creates it.
    gnome_config_set_file_mode("/history/", 0600);
    gnome_config_set_string("/history/h/0", "ls");
    ASSERT_TRUE(gnome_config_sync());
    EXPECT_EQ(mode_of(home.home() + "/.gnome/history"), 0600u);
}

// Numbers keep a dot under a locale whose decimal separator is a comma.
TEST_F(ConfigTest, NumbersInTheCLocaleUnderACommaLocale) {
    TempDir locales("locales");
    // The locale is built into a temporary folder that LOCPATH makes the C library search. The
    // exit code is not asserted, because setlocale below decides whether the test can run.
    auto made = run({"localedef", "-i", "de_DE", "-f", "UTF-8", locales.file("de_DE.UTF-8")}, 60s);
    setenv("LOCPATH", locales.path().c_str(), 1);
    const char* got = setlocale(LC_ALL, "de_DE.UTF-8");
    if (!got) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no comma locale: localedef gave " << made.exit_code << " " << made.err;
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f", 2.5);
    EXPECT_STREQ(buf, "2,5"); // the locale really is a comma locale
    gnome_config_set_float("/n/s/f", 2.5);
    gnome_config_set_float("/n/s/g", -1e-7);
    ASSERT_TRUE(gnome_config_sync());
    EXPECT_EQ(read_file(home.home() + "/.gnome/n"), "[s]\nf=2.5\ng=-1e-07\n\n");
    // The values are parsed again while the comma locale is still active; a locale-dependent
    // parser would stop at the dot and read 2.5 as 2.
    gnome_config_drop_all();
    EXPECT_DOUBLE_EQ(gnome_config_get_float("/n/s/f"), 2.5);
    EXPECT_DOUBLE_EQ(gnome_config_get_float("/n/s/g"), -1e-7);
    // The locale belongs to the process, so later tests would inherit the comma if it stayed set.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

// Files that were not written by us: read what can be read, keep the rest of the file on write.
TEST_F(ConfigTest, SectionsThatNoPathCanNameAreKeptButNotReached) {
    const std::string file = home.work() + "/saver.desktop";
    write_file(file, "[Arg]\nName=first\n[Arg/x]\nName=slash\n[a=b]\nName=equals\n"
                     "[Arg2]\nName=second\n");
    const std::string f = "=" + file + "=";
    EXPECT_EQ(gnome_config_sections(f), (std::vector<std::string>{"Arg", "Arg2"}));
    // In "/a=b/Name" the first equals sign after the file part starts the default, so the lookup
    // is for "/a" and returns "b/Name". Extra slashes, as in Arg/x/Name, reach neither section
    // Arg/x nor a key of Arg.
    struct Case {
        std::string path, expected;
    } cases[] = {
        {f + "/Arg/Name=none", "first"},      {f + "/Arg2/Name=none", "second"},
        {f + "/Arg/x/Name=none", "none"},     {f + "/a=b/Name", "b/Name"},
        {f + "/Arg/Name/extra=none", "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gnome_config_get_string(c.path), c.expected) << c.path;
    EXPECT_TRUE(gnome_config_section_contents(f + "/Arg/x/").empty());
    EXPECT_FALSE(gnome_config_has_section(f + "/Arg/x/"));
    EXPECT_FALSE(gnome_config_set_string(f + "/Arg/x/Name", "changed"));
    // Whatever else is written, the file keeps them as they were.
    ASSERT_TRUE(gnome_config_set_string(f + "/Arg2/Label", "Second"));
    ASSERT_TRUE(gnome_config_sync());
    // Saving adds a blank line after each section but keeps their order, including the two that
    // cannot be addressed.
    EXPECT_EQ(read_file(file), "[Arg]\nName=first\n\n[Arg/x]\nName=slash\n\n[a=b]\n"
                               "Name=equals\n\n[Arg2]\nName=second\nLabel=Second\n\n");
}

TEST_F(ConfigTest, ForeignAndDamagedFiles) {
    mkdir((home.home() + "/.gnome").c_str(), 0755);
    // Mixes a key before any section, raw bytes, a header without its closing bracket, a
    // 100000-character line and a repeated section; none may stop the parser from reaching what
    // follows.
    std::string junk = "no section=here\n\x01\x02\xff binary\n[ok]\nkey = spaced value\n# "
                       "comment\n[unclosed\nx=1\n" +
                       std::string(100000, 'L') + "\n[ok]\nlater=2\n";
    write_file(home.home() + "/.gnome/foreign", junk);
    // The space before the equals sign is dropped from the key, while the one after it stays in
    // the value.
    EXPECT_EQ(gnome_config_get_string("/foreign/ok/key"), " spaced value");
    // A header lacking its bracket still opens a section, so x is found there and the default 5 is
    // not used.
    EXPECT_EQ(gnome_config_get_int("/foreign/unclosed/x=5"), 1);
    EXPECT_EQ(gnome_config_get_string("/foreign/ok/later=none"), "2"); // the two [ok] are one
    EXPECT_EQ(gnome_config_get_string("/foreign/none/key=d"), "d");
    gnome_config_set_string("/foreign/ok/new", "v");
    ASSERT_TRUE(gnome_config_sync());
    gnome_config_drop_all();
    EXPECT_EQ(gnome_config_get_string("/foreign/ok/key"), " spaced value");
    EXPECT_EQ(gnome_config_get_string("/foreign/ok/new"), "v");
    EXPECT_EQ(gnome_config_get_int("/foreign/unclosed/x"), 1);
}

TEST_F(ConfigTest, CarriageReturnsInValuesAreReadAndWrittenBack) {
    // Written with CR LF line ends, or with a return inside a value: what is read, a program
    // stores again (as it does when it saves all its settings), and nothing is lost.
    mkdir((home.home() + "/.gnome").c_str(), 0755);
    // Only the line feed ends a line. The header is still recognised as s despite its return, and
    // the return after "value" becomes part of that value.
    write_file(home.home() + "/.gnome/crlf", "[s]\r\nend=value\r\ninside=a\rb\n");
    const std::string end = gnome_config_get_string("/crlf/s/end");
    const std::string inside = gnome_config_get_string("/crlf/s/inside");
    EXPECT_EQ(end, "value\r");
    EXPECT_EQ(inside, "a\rb");
    // Emptying the section first means that the values read at the end can only come from the two
    // setters.
    gnome_config_clean_section("/crlf/s/");
    EXPECT_TRUE(gnome_config_set_string("/crlf/s/end", end));
    EXPECT_TRUE(gnome_config_set_string("/crlf/s/inside", inside));
    ASSERT_TRUE(gnome_config_sync());
    gnome_config_drop_all();
    EXPECT_EQ(gnome_config_get_string("/crlf/s/end"), "value\r");
    EXPECT_EQ(gnome_config_get_string("/crlf/s/inside"), "a\rb");
}
