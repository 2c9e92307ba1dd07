// The parts of the task bar that need no X server: button layout, configuration lines, the
// mailbox check, clock texts and the command sender's frames.
#include <gtest/gtest.h>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "taskbar.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "wmlib/wire.h"

namespace {

// Builds a bar at x 0, y 0 with n buttons titled w0, w1 and so on, so a title still tells a
// button's original index after others are renamed or removed. The step in a.tw is the one for the
// final count, and the same limit has to go to InitArray and to each AddButton.
ButtonArray ArrayOf(int n, int width, const Rows& rows, int limit) {
    ButtonArray a;
    InitArray(a, 0, 0, width, rows.RowHeight, limit);
    for (int i = 0; i < n; ++i)
        AddButton(a, "w" + std::to_string(i), nullptr, 0, rows, limit);
    return a;
}

// One row of the layout table: the inputs, then the expected step and the expected position of the
// last button. The last button is enough to show where a row wrapped, because earlier buttons fill
// the places before it.
struct LayoutCase {
    int buttons, rows, width, limit;
    int step;           // button width: the step from one button to the next
    int last_x, last_y; // where the last button sits
};

// With one row the step is width / n, held between 32 and the limit: 600 / 7 gives 85, so the
// seventh button starts at 6 * 85 = 510. With two rows, ten buttons give 600 / (10 / 2 + 1) = 100;
// six fit in the first row, and the tenth is the fourth of the second row, at x 300 and RH + 2
// down. Three buttons in two rows would get 300, which the limit cuts to 180, so all three stay in
// the first row.
TEST(Layout, ButtonWidthsAndRowsForACountOfButtons) {
    const int RH = 21;
    const LayoutCase cases[] = {
        {1, 1, 600, 180, 180, 0, 0},
        {2, 1, 600, 180, 180, 180, 0},
        {6, 1, 600, 180, 100, 500, 0},
        {7, 1, 600, 180, 85, 510, 0},
        // Too many for the bar: never narrower than 32, and they run past its end.
        {40, 1, 600, 180, 32, 39 * 32, 0},
        // Two rows: W / (n / r + 1).
        {10, 2, 600, 180, 100, 300, RH + 2},
        {3, 2, 600, 180, 180, 360, 0},
        {2, 2, 600, 500, 300, 300, 0},
        // A limit below the floor still gives 32.
        {1, 1, 600, 10, 32, 0, 0},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buttons << " buttons, " << c.rows << " rows");
        const Rows rows{c.rows, RH};
        const ButtonArray a = ArrayOf(c.buttons, c.width, rows, c.limit);
        EXPECT_EQ(a.tw, c.step);
        const auto rects = LayoutButtons(a, rows);
        ASSERT_EQ(static_cast<int>(rects.size()), c.buttons);
        EXPECT_EQ(rects.back().x, c.last_x);
        EXPECT_EQ(rects.back().y, c.last_y);
        // The drawn button is 3 pixels narrower than the step, which leaves the gap to the next
        // one.
        EXPECT_EQ(rects.back().w, c.step - 3);
    }
}

TEST(Layout, TitleCutFindsTheSameCutAsCountingDownInFewMeasurements) {
    // Characters 1 to 9 pixels wide, some of them 0 wide (as a font may have).
    const size_t n = 60000;
    std::vector<int> prefix(n + 1, 0);
    // The widths repeat 0, 9, 8 down to 1, since 7919 ends in 9. prefix[k] is then the width of
    // the first k characters and never falls as k grows, which a search by halving depends on.
    for (size_t i = 0; i < n; ++i)
        prefix[i + 1] = prefix[i] + static_cast<int>((i * 7919) % 10);
    for (int room : {-5, 0, 1, 4, 97, 500, 12345, prefix[n] - 1, prefix[n], prefix[n] + 10}) {
        // The plain reference answer: the longest prefix that fits. Zero-width characters at the
        // cut are kept, so room 0 gives 1 and not 0, because prefix[1] is still 0. A negative room
        // fits nothing and stops at 0.
        size_t linear = n;
        while (linear > 0 && prefix[linear] > room)
            --linear;
        int calls = 0;
        // The measuring callback counts its calls, so the test checks the cost as well as the
        // answer. Counting down could take up to 60000 measurements for a title of this length.
        const size_t cut = LongestFittingPrefix(n, room, [&](size_t k) {
            ++calls;
            return prefix[k];
        });
        EXPECT_EQ(cut, linear) << room;
        EXPECT_LE(calls, 17) << room; // log2(60001) rounded up
    }
    EXPECT_EQ(LongestFittingPrefix(0, 10, [](size_t) { return 0; }), 0u);
}

// Zero or negative heights, and a row height of 0, still give one row. Two rows of 21 need 21 * 2
// + 2 = 44 pixels, the 2 being the space between rows.
TEST(Layout, RowsNeverDropToZero) {
    EXPECT_EQ(RowsForHeight(0, 21), 1);
    EXPECT_EQ(RowsForHeight(-50, 21), 1);
    EXPECT_EQ(RowsForHeight(21, 21), 1);
    EXPECT_EQ(RowsForHeight(21 * 2 + 2, 21), 2);
    EXPECT_EQ(RowsForHeight(40, 0), 1);
    // A layout with rows 0 must not divide by zero either.
    const ButtonArray a = ArrayOf(5, 600, Rows{0, 21}, 180);
    // Rows 0 is laid out as a single row: 600 / 5 = 120.
    EXPECT_EQ(a.tw, 120);
}

TEST(Layout, LocateHitsTheDrawnPartOfAButtonOnly) {
    const Rows rows{2, 20};
    ButtonArray a;
    InitArray(a, 50, 0, 300, 20, 180);
    for (int i = 0; i < 4; ++i)
        AddButton(a, "b", nullptr, 0, rows, 180);
    ASSERT_EQ(a.tw, 100); // 300 / (4 / 2 + 1)
    // The bar starts at x 50, so buttons start at 50, 150 and 250, and the fourth wraps to x 50 in
    // the second row, 22 pixels down. Both far edges count as hits: x 147 and y 20 still belong to
    // button 0.
    EXPECT_EQ(WhichButton(a, rows, 50, 5), 0);
    EXPECT_EQ(WhichButton(a, rows, 147, 20), 0); // x + tw - 3, the bottom line
    EXPECT_EQ(WhichButton(a, rows, 148, 5), -1); // the gap between buttons
    EXPECT_EQ(WhichButton(a, rows, 150, 5), 1);
    EXPECT_EQ(WhichButton(a, rows, 60, 30), 3); // second row
    EXPECT_EQ(WhichButton(a, rows, 49, 5), -1);
    EXPECT_EQ(WhichButton(a, rows, 351, 5), -1);
}

TEST(Buttons, RadioUpdateAndRemoveMarkWhatMustBeRedrawn) {
    const Rows rows{1, 20};
    ButtonArray a = ArrayOf(4, 400, rows, 100);
    // Freshly added buttons are already marked for redrawing, so the marks are cleared first;
    // otherwise the checks below could not tell what RadioButton itself marked.
    for (auto& b : a.buttons)
        b.needsupdate = false;
    a.buttons[3].state = BUTTON_DOWN;
    RadioButton(a, 1, BUTTON_BRIGHT);
    EXPECT_EQ(a.buttons[1].state, BUTTON_BRIGHT);
    EXPECT_EQ(a.buttons[3].state, BUTTON_UP);
    EXPECT_FALSE(a.buttons[0].needsupdate); // already up: left alone
    EXPECT_TRUE(a.buttons[3].needsupdate);
    // Index -1 matches no button, so this is the way to release all of them at once.
    RadioButton(a, -1, BUTTON_UP);
    for (const auto& b : a.buttons)
        EXPECT_EQ(b.state, BUTTON_UP);

    for (auto& b : a.buttons)
        b.needsupdate = false;
    // UpdateButton returns 1 for an index that exists, whether or not anything changed, and -1 for
    // one that does not. A state of -1 means keep the present state.
    EXPECT_EQ(UpdateButton(a, 2, "w2", -1), 1); // same title, no state: nothing to redraw
    EXPECT_FALSE(a.buttons[2].needsupdate);
    EXPECT_EQ(UpdateButton(a, 2, "renamed", -1), 1);
    EXPECT_TRUE(a.buttons[2].needsupdate);
    EXPECT_EQ(UpdateButton(a, 9, "x", 1), -1);

    for (auto& b : a.buttons)
        b.needsupdate = false;
    RemoveButton(a, 9, rows, 100); // no such button
    EXPECT_EQ(a.count(), 4);
    // The button renamed above moves from index 2 to 1. Every remaining button is marked, even
    // button 0, which keeps both its place and its step of 100.
    RemoveButton(a, 1, rows, 100);
    ASSERT_EQ(a.count(), 3);
    EXPECT_EQ(a.buttons[1].title, "renamed");
    for (const auto& b : a.buttons)
        EXPECT_TRUE(b.needsupdate);
}

// Indexes shift with each insertion and removal, so the window id is what identifies a button.
// Code that holds an index across such a change has to look it up again with FindButtonByWindow.
TEST(Buttons, InsertedButtonsKeepTheirWindowAndMarkTheButtonsThatMove) {
    const Rows rows{1, 20};
    ButtonArray a;
    InitArray(a, 0, 0, 720, 20, 180); // room for four at the full step
    InsertButton(a, 0, 0x200, "b", nullptr, BUTTON_UP, rows, 180);
    InsertButton(a, 5, 0x300, "c", nullptr, BUTTON_BRIGHT, rows, 180); // past the end: appended
    for (auto& b : a.buttons)
        b.needsupdate = false;
    InsertButton(a, 0, 0x100, "a", nullptr, BUTTON_UP, rows, 180);
    ASSERT_EQ(a.count(), 3);
    EXPECT_EQ(a.tw, 180);
    for (const auto& b : a.buttons)
        EXPECT_TRUE(b.needsupdate) << b.title; // all moved, or new
    EXPECT_EQ(FindButtonByWindow(a, 0x100), 0);
    EXPECT_EQ(FindButtonByWindow(a, 0x200), 1);
    EXPECT_EQ(FindButtonByWindow(a, 0x300), 2);
    EXPECT_EQ(a.buttons[2].state, BUTTON_BRIGHT);
    EXPECT_EQ(FindButtonByWindow(a, 0x400), -1);

    for (auto& b : a.buttons)
        b.needsupdate = false;
    // The fourth button brings the step to 720 / 4 = 180, exactly the limit, so the step does not
    // change and the buttons before the new one need no redraw.
    InsertButton(a, 3, 0x400, "d", nullptr, BUTTON_UP, rows, 180);
    EXPECT_EQ(a.tw, 180);
    EXPECT_FALSE(a.buttons[2].needsupdate); // before the new one, and the same step
    EXPECT_TRUE(a.buttons[3].needsupdate);
    RemoveButton(a, FindButtonByWindow(a, 0x200), rows, 180);
    EXPECT_EQ(FindButtonByWindow(a, 0x300), 1);
    EXPECT_EQ(FindButtonByWindow(a, 0x200), -1);
}

// Entries are found by id or by name, and -1 is the answer for no match. Deleting an entry moves
// the later ones down, so an index is good only until the next deletion.
TEST(ItemList, FindsRenamesAndDeletesByIdAndName) {
    ItemList l;
    l.AppendById(0x100, 0x10);
    l.AppendById(0x200, 0x10010);
    l.AppendByName("clock", kSwallowAwaited);
    EXPECT_EQ(l.FindById(0x200), 1);
    EXPECT_EQ(l.FindByName("clock"), 2);
    EXPECT_EQ(l.FindByName("Clock"), -1); // exact, case-sensitive
    // The entry was added by name alone and gets its id here. Passing -1 for the flags leaves them
    // as they were, so kSwallowAwaited survives; SetFlagsById treats -1 the same way.
    EXPECT_EQ(l.SetIdFlagsByName("clock", 0x300, -1), 2);
    EXPECT_EQ(l.FlagsById(0x300), kSwallowAwaited);
    EXPECT_EQ(l.SetFlagsById(0x100, -1), 0);
    EXPECT_EQ(l.FlagsByIndex(0), 0x10);
    EXPECT_EQ(l.DeleteById(0x100), 0);
    EXPECT_EQ(l.IdByIndex(0), 0x200);
    EXPECT_EQ(l.IdByIndex(5), -1);
    EXPECT_EQ(l.DeleteById(0x999), -1);
    EXPECT_EQ(l.FlagsById(0x999), -1);
}

// ------------------------------------------------------------------------------------------
// Configuration lines.

const std::string kName = "*BriskTaskBar";

// Feeds the lines in order into one configuration that starts from its defaults, so a field that
// no line touches shows its default value.
TaskBarConfig Parse(std::initializer_list<const char*> lines) {
    TaskBarConfig c;
    for (const char* l : lines)
        ParseConfigLine(c, kName, l);
    return c;
}

// Whatever follows the matched keyword is the value, so Fontish sets the font to begin with "ish".
// Blanks before the value and at the line's end are dropped, while those inside it stay. Since the
// first matching prefix wins, the order in which keywords are tried is part of the behaviour.
// Lines for another module and unknown keywords change nothing.
TEST(Config, KeywordsMatchAsPrefixesInOrderWithoutRegardToCase) {
    const TaskBarConfig c = Parse({
        "  *BriskTaskBarFontish  -misc-fixed-*  \n", // Font followed by more letters
        "*brisktaskbarSELFONT 9x15\n",
        "*BriskTaskBarFore red\n",
        "*BriskTaskBarBack  gray80\n",
        "*BriskTaskBarAutoSticky\n", // AutoStick, tried before AutoHide
        "*BriskTaskBarUseIconNames\n",
        "*BriskTaskBarUpdateInterval   5\n",
        "*BriskTaskBarButtonWidth 50\n", // with the module name: no effect
        "ButtonWidth 100\n",
        "IconPath /a:/b\n",
        "PixmapPath /p\n",
        "*OtherModuleFont 5x7\n",
        "*BriskTaskBarUnknownThing yes\n",
    });
    EXPECT_EQ(c.font, "ish  -misc-fixed-*");
    EXPECT_EQ(c.selfont, "9x15");
    EXPECT_EQ(c.fore, "red");
    EXPECT_EQ(c.back, "gray80");
    EXPECT_TRUE(c.AutoStick);
    EXPECT_FALSE(c.AutoHide);
    EXPECT_TRUE(c.UseIconNames);
    EXPECT_EQ(c.UpdateInterval, 5);
    EXPECT_EQ(c.ButtonWidth, 100);
    EXPECT_EQ(c.IconPath, "/a:/b");
    EXPECT_EQ(c.PixmapPath, "/p");
}

TEST(Config, FlagsActionsAndIntervals) {
    TaskBarConfig c = Parse({"*BriskTaskBarAutoHide\n"});
    EXPECT_TRUE(c.AutoHide);
    // AutoHide turns on AutoStick as well, but not the other way round, as the previous test
    // shows.
    EXPECT_TRUE(c.AutoStick);

    // Click numbers start at 1 and the action array at 0, so Click2 lands in action[1]. Click9 has
    // no slot and is dropped, leaving the defaults of the other buttons in place.
    c = Parse({"*BriskTaskBarAction Click2 Close\n", "*BriskTaskBarAction  enter Focus\n",
               "*BriskTaskBarAction Click9 Nope\n"});
    EXPECT_EQ(c.action[0], "Iconify -1, Raise, Focus");
    EXPECT_EQ(c.action[1], "Close");
    EXPECT_EQ(c.action[2], "Nop");
    EXPECT_EQ(c.enter_action, "Focus");

    // The interval is stored as written and raised to at least 1 only when it is asked for; with
    // no line at all it is 30.
    EXPECT_EQ(EffectiveUpdateInterval(Parse({"*BriskTaskBarUpdateInterval 0\n"})), 1);
    EXPECT_EQ(EffectiveUpdateInterval(Parse({"*BriskTaskBarUpdateInterval -3\n"})), 1);
    EXPECT_EQ(EffectiveUpdateInterval(Parse({})), 30);
}

TEST(Config, NumbersBeyondRangeAreKeptInIt) {
    struct Case {
        const char* line;
        // A pointer to member lets one table check different fields of the configuration.
        int TaskBarConfig::*field;
        int want;
    } cases[] = {
        {"*BriskTaskBarUpdateInterval 99999999999\n", &TaskBarConfig::UpdateInterval, INT_MAX},
        {"*BriskTaskBarUpdateInterval -99999999999\n", &TaskBarConfig::UpdateInterval, INT_MIN},
        {"ButtonWidth 4294967396\n", &TaskBarConfig::ButtonWidth, INT_MAX},
        // The X bell takes -100 to 100 percent; beyond that it refuses the request.
        {"*BriskTaskBarBellVolume 1000\n", &TaskBarConfig::BellVolume, 100},
        {"*BriskTaskBarBellVolume -2147483649\n", &TaskBarConfig::BellVolume, -100},
        {"*BriskTaskBarBellVolume 55\n", &TaskBarConfig::BellVolume, 55},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parse({c.line}).*c.field, c.want) << c.line;
    EXPECT_EQ(EffectiveUpdateInterval(Parse({"*BriskTaskBarUpdateInterval -99999999999\n"})), 1);
}

TEST(Config, ValuesThatEndAtTheLineEndKeepTheirLastCharacter) {
    // Only a newline that is there is dropped; a value-less keyword reads nothing past the line.
    TaskBarConfig c = Parse({"*BriskTaskBarGeometry +0-0\n", "*BriskTaskBarClockFormat %H:%M"});
    EXPECT_EQ(c.geometry, "+0-0");
    EXPECT_EQ(c.ClockFormat, "%H:%M");
    c = Parse({"*BriskTaskBarGeometry", "*BriskTaskBarMailbox", "*BriskTaskBarBellVolume"});
    EXPECT_EQ(c.geometry, "");
    EXPECT_EQ(c.mailpath, "");
    c = Parse({"*BriskTaskBarGeometry\n"});
    EXPECT_EQ(c.geometry, "");
}

TEST(Config, GoodiesAndStartKeywords) {
    TaskBarConfig c = Parse({
        "*BriskTaskBarBellVolume 70\n",
        "*BriskTaskBarMailbox /tmp/box\n",
        "*BriskTaskBarStatusFont 6x13\n",
        "*BriskTaskBarTipsFore blue\n",
        "*BriskTaskBarTipsBack pink\n",
        "*BriskTaskBarMailCommand Exec mutt\n",
        "*BriskTaskBarIgnoreOldMail\n",
        "*BriskTaskBarShowTips\n",
        "*BriskTaskBarStartName Go\n",
        "*BriskTaskBarStartMenu Apps\n",
        "*BriskTaskBarStartIcon go.xpm\n",
    });
    EXPECT_EQ(c.BellVolume, 70);
    EXPECT_EQ(c.mailpath, "/tmp/box");
    EXPECT_FALSE(c.NoMailCheck);
    EXPECT_EQ(c.StatusFont, "6x13");
    EXPECT_EQ(c.TipsFore, "blue");
    EXPECT_EQ(c.TipsBack, "pink");
    EXPECT_EQ(c.MailCommand, "Exec mutt");
    EXPECT_TRUE(c.IgnoreOldMail);
    EXPECT_TRUE(c.ShowTips);
    EXPECT_EQ(c.StartName, "Go");
    EXPECT_EQ(c.StartMenu, "Apps");
    EXPECT_EQ(c.StartIcon, "go.xpm");
    // The word none, in any case, switches the mail check off instead of naming a file.
    EXPECT_TRUE(Parse({"*BriskTaskBarMailbox nOnE\n"}).NoMailCheck);
}

// The command is Exec or Module, a blank and the rest of the line unchanged, newline included; the
// second blank is the one that followed the keyword. The name is the text after the first quote up
// to the next one, or up to the end of the line if there is none. A request without a usable name
// is still stored, with an empty name.
TEST(Config, SwallowRequestsKeepTheRestOfTheLineAndFindTheName) {
    const TaskBarConfig c = Parse({
        "*BriskTaskBarSwallow \"xclock\" -digital\n",
        "*BriskTaskBarSwallowModule \"Pager\" BriskPager 0 0\n",
        "*BriskTaskBarSwallow \"open-ended\n",
        "*BriskTaskBarSwallow xload\n",
        "*BriskTaskBarSwallow \"\" nothing\n",
    });
    ASSERT_EQ(c.swallow.size(), 5u);
    EXPECT_EQ(c.swallow[0].command, "Exec  \"xclock\" -digital\n");
    EXPECT_EQ(c.swallow[0].name, "xclock");
    EXPECT_EQ(c.swallow[1].command, "Module  \"Pager\" BriskPager 0 0\n");
    EXPECT_EQ(c.swallow[1].name, "Pager");
    EXPECT_EQ(c.swallow[2].name, "open-ended\n");
    EXPECT_EQ(c.swallow[3].name, "");
    EXPECT_EQ(c.swallow[4].name, "");
}

// ------------------------------------------------------------------------------------------
// Mailbox flags from the file's size and times.

void SetTimes(const std::string& path, time_t atime, time_t mtime) {
    const timespec t[2] = {{atime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

TEST(Mail, FlagsFollowSizeAndTimes) {
    testkit::TempDir dir("mail");
    const std::string box = dir.file("box");
    // One state is carried through all the steps, because newmail depends on the size seen by the
    // previous check. The order of the steps therefore matters.
    MailState m;

    CheckMailbox(m, box.c_str()); // missing: empty, no message
    EXPECT_FALSE(m.anymail || m.unreadmail || m.newmail);

    ASSERT_TRUE(testkit::write_file(box, ""));
    CheckMailbox(m, box.c_str());
    EXPECT_FALSE(m.anymail);

    ASSERT_TRUE(testkit::write_file(box, "From a\n\nhello\n"));
    SetTimes(box, 1000, 2000); // written after it was last read
    m.mailcleared = true;
    CheckMailbox(m, box.c_str());
    EXPECT_TRUE(m.anymail);
    EXPECT_TRUE(m.unreadmail);
    EXPECT_TRUE(m.newmail);
    EXPECT_FALSE(m.mailcleared); // new mail brings the icon back

    CheckMailbox(m, box.c_str()); // same size: unread, but not new any more
    EXPECT_TRUE(m.unreadmail);
    EXPECT_FALSE(m.newmail);

    SetTimes(box, 3000, 2000); // read since
    CheckMailbox(m, box.c_str());
    EXPECT_TRUE(m.anymail);
    EXPECT_FALSE(m.unreadmail);
    EXPECT_FALSE(m.newmail);

    SetTimes(box, 2000, 2000); // equal times count as unread
    CheckMailbox(m, box.c_str());
    EXPECT_TRUE(m.unreadmail);

    unlink(box.c_str());
    // When the box disappears the remembered size goes back to 0 along with the flags.
    CheckMailbox(m, box.c_str());
    EXPECT_FALSE(m.anymail);
    EXPECT_EQ(m.lastsize, 0);
}

// ------------------------------------------------------------------------------------------
// Clock texts.

TEST(Clock, FormatsLeadingZeroAndOverlongTexts) {
    struct tm t {};
    // tm counts years from 1900 and months from 0, so this is 7 March 2026, 09:05. The weekday has
    // to be set by hand because formatting does not work it out from the date.
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_wday = 6;
    EXPECT_EQ(ClockText(std::nullopt, t), "09:05"); // the default keeps its zero
    // With a configured format, a zero at the very start of the text becomes a blank. Zeros
    // further in stay, as in "[05]" and in the month of " 7.03.".
    EXPECT_EQ(ClockText(std::string("%H:%M"), t), " 9:05");
    EXPECT_EQ(ClockText(std::string("%d.%m."), t), " 7.03.");
    EXPECT_EQ(ClockText(std::string("[%M]"), t), "[05]");
    // The full text would have 40 characters; the first 23 are what is left. An empty format,
    // unlike an absent one, gives an empty text and not the default clock.
    const std::string cut = ClockText(std::string("%A %d %B %Y, %H:%M:%S o'clock"), t);
    EXPECT_EQ(cut, "Saturday 07 March 2026,");
    EXPECT_EQ(ClockText(std::string(""), t), "");
}

// ------------------------------------------------------------------------------------------
// The command sender, over a real pipe.

std::vector<wmwire::Frame> FramesOf(const char* text, unsigned long window) {
    int p[2];
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_EQ(pipe(p), 0);
    // The sender writes to the global fd[0], so it has to point at the pipe's write end before the
    // call. That descriptor is closed below, and each call here sets a new one.
    fd[0] = p[1];
    SendCommandList(text, window);
    // The write end must be closed before the read loop, or the last read would wait for more data
    // instead of returning 0.
    close(p[1]);
    wmwire::FrameDecoder decoder;
    std::uint8_t buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        decoder.feed(buf, static_cast<size_t>(n));
    close(p[0]);
    std::vector<wmwire::Frame> out;
    while (auto f = decoder.next())
        out.push_back(*f);
    // No bytes left over means the sender wrote whole frames only.
    EXPECT_EQ(decoder.pending_bytes(), 0u);
    return out;
}

// The text is split at commas alone: blanks after a comma stay in the command, and empty parts are
// sent too, so "A,,B," makes four frames. Each frame carries the same window. A null text sends
// nothing.
TEST(Commands, CommaSeparatedPartsBecomeOneFrameEach) {
    auto f = FramesOf("Iconify -1, Raise, Focus", 0x1234);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].text, "Iconify -1");
    EXPECT_EQ(f[1].text, " Raise");
    EXPECT_EQ(f[2].text, " Focus");
    for (const auto& x : f) {
        EXPECT_EQ(x.window, 0x1234u);
        EXPECT_EQ(x.trailer, 1u);
    }
    f = FramesOf("A,,B,", 7);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[1].text, "");
    EXPECT_EQ(f[3].text, "");
    EXPECT_EQ(FramesOf("Nop", 0).size(), 1u);
    EXPECT_TRUE(FramesOf(nullptr, 0).empty());
}

} // namespace
