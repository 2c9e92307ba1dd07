// The commands a trial sends and the lines a commit writes, from the editor's settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "settings.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"

namespace {

using Lines = std::vector<std::string>;

TEST(DeskSize, OnlyTwoPositiveNumbersAroundAnXAreTaken) {
    // A nullopt in sent means the text is refused. A blank before the first number is skipped, yet
    // one before the x is not allowed. 4294967297 is 2^32 + 1, which would read as 1 if it wrapped
    // in 32 bits.
    struct Case {
        const char* typed;
        std::optional<std::string> sent;
    } cases[] = {
        {"3x3", "3x3"},
        {"10x2", "10x2"},
        {"33", std::nullopt},
        {"axb", std::nullopt},
        {"", std::nullopt},
        {"3x", std::nullopt},
        {"0x3", std::nullopt},
        {"-1x2", std::nullopt},
        // Only the numbers travel: whatever follows them never reaches the window manager.
        {"2x2; Exec rm", "2x2"},
        {" 4x5", "4x5"},
        // Numbers past an int are refused rather than read wrapped.
        {"99999999999x3", std::nullopt},
        {"3x4294967297", std::nullopt},
        {"3 x3", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseDeskSize(c.typed), c.sent) << c.typed;
    EXPECT_EQ(NormaliseDeskSize(nullptr), std::nullopt);
}

TEST(TestCommands, NothingSetSendsNothing) {
    EXPECT_TRUE(TestCommands(EditorSettings{}, std::nullopt).empty());
}

// Focus modes 0 and 1 bring a recapture by themselves, 2 and -1 do not; either default colour
// brings one whatever the mode.
TEST(TestCommands, RecaptureFollowsFocusAndDefaultColoursOnly) {
    struct Case {
        int focus;
        bool fore, back;
        bool recapture;
    } cases[] = {
        {-1, false, false, false}, {0, false, false, true}, {1, false, false, true},
        {2, false, false, false},  {2, true, false, true},  {-1, false, true, true},
    };
    for (const auto& c : cases) {
        EditorSettings s;
        s.focus_mode = c.focus;
        if (c.fore) s.default_fore = {1, 2, 3};
        if (c.back) s.default_back = {1, 2, 3};
        const Lines lines = TestCommands(s, std::nullopt);
        // Recapture has to come last, after the styles it applies, so the test looks just there.
        // The empty check comes first because back() on an empty vector is undefined.
        const bool has = !lines.empty() && lines.back() == "Recapture";
        EXPECT_EQ(has, c.recapture) << c.focus << c.fore << c.back;
    }
}

// Values picked to show the conversion to four hex digits a channel: 65535.9 is cut to ffff
// instead of rounding up to a fifth digit, 4660 is 1234, 43981 is abcd, and 1 is padded to 0001.
EditorSettings Everything() {
    EditorSettings s;
    s.focus_mode = 1;
    s.colormap_focus = 0;
    s.edge_scroll = 1;
    s.default_fore = {65535.9f, 0, 4660};
    s.default_back = {0, 65535, 0};
    s.hilight_fore = {1, 2, 3};
    s.hilight_back = {43981, 0, 65535};
    return s;
}

TEST(TestCommands, AllSettingsInTrialOrder) {
    const Lines expected = {
        "Style \"*\" ClickToFocus\n",
        "ColormapFocus FollowsMouse",
        "DeskTopSize 3x2\n",
        "Style \"*\" ForeColor #ffff00001234",
        "Style \"*\" BackColor #0000ffff0000",
        "HilightColor #000100020003 #abcd0000ffff",
        "EdgeScroll 100 100",
        "Recapture",
    };
    EXPECT_EQ(TestCommands(Everything(), "3x2"), expected);
}

// Unlike the trial commands, each line here ends in a newline, because WriteConfigFile puts the
// strings into the file as they are.
TEST(ConfigFileLines, EdgeScrollBeforeColoursAndNoRecapture) {
    const Lines expected = {
        "Style \"*\" ClickToFocus\n",
        "ColormapFocus FollowsMouse\n",
        "DeskTopSize 3x2\n",
        "EdgeScroll 100 100\n",
        "Style \"*\" ForeColor #ffff00001234\n",
        "Style \"*\" BackColor #0000ffff0000\n",
        "HilightColor #000100020003 #abcd0000ffff\n",
    };
    EXPECT_EQ(ConfigFileLines(Everything(), "3x2"), expected);
}

// One highlight colour is set per round, and neither function may emit half a HilightColor line.
TEST(ConfigFileLines, HilightNeedsBothColours) {
    for (bool fore : {false, true}) {
        EditorSettings s;
        (fore ? s.hilight_fore : s.hilight_back) = {1, 1, 1};
        EXPECT_TRUE(TestCommands(s, std::nullopt).empty());
        EXPECT_TRUE(ConfigFileLines(s, std::nullopt).empty());
    }
}

TEST(ConfigFilePath, HomeOrThePasswordEntryNeverTheRoot) {
    testkit::TempHome home;
    EXPECT_EQ(ConfigFilePath(), home.home() + "/.briskrc-config");
    // An unset HOME and an empty one are treated alike. Pasting the file name onto an empty HOME
    // would give a path in the root directory.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
        const std::string path = ConfigFilePath();
        EXPECT_NE(path, "/.briskrc-config");
        // Searching backwards from position 0 can match only at the start, so this asks for an
        // absolute path.
        EXPECT_NE(path.rfind("/", 0), std::string::npos);
        // The suffix is 16 characters long; the size test keeps the subtraction from wrapping on a
        // shorter path.
        EXPECT_EQ(path.size() > 16 ? path.substr(path.size() - 16) : path, "/.briskrc-config");
    }
}

TEST(WriteConfigFile, WritesTruncatesAndReportsFailure) {
    testkit::TempDir dir;
    const std::string path = dir.file("rc");
    // The old content is longer than the new, so any remainder would show if the file were not
    // truncated.
    ASSERT_TRUE(testkit::write_file(path, "an old and much longer content\n"));
    ASSERT_TRUE(WriteConfigFile(path, {"a\n", "b\n"}));
    EXPECT_EQ(testkit::read_file(path), "a\nb\n");
    EXPECT_FALSE(WriteConfigFile(dir.file("missing/rc"), {"a\n"}));
    EXPECT_FALSE(WriteConfigFile("", {"a\n"}));
    // This device can be opened but refuses the data with a full-disk error. So short a text may
    // stay in a stdio buffer until the flush or close, so those results count too. Systems without
    // the device skip the check.
    if (std::FILE* full = std::fopen("/dev/full", "w")) {
        std::fclose(full);
        EXPECT_FALSE(WriteConfigFile("/dev/full", {"a\n"}));
    }
}

} // namespace
