// Configuration lines, button records and the layout, without a window manager.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "lantern.h"
#include "wmlib/module.h"
#include "wmlib/support.h"

// These tests feed configuration lines to a lantern and check the button records, the layout
// numbers and the command text that result. Each Parsed object resets a lantern, points the global
// fd[0] at its own pipe and parses its lines in order, so a test can look at the records or read
// back what was sent. The two functions ahead of the namespace stand in for the module's own: one
// ends the process with status 3, the other ignores its packet.
[[noreturn]] void DeadPipe(int) {
    std::exit(3);
}
void process_message(unsigned long, BriskWord*) {}

namespace {

// A lantern reading lines, with its command frames going to a pipe the test can read.
struct Parsed {
    // Since fd is global, frames go to the Parsed built last. An older one that is still alive can
    // only return what was written before that.
    Lantern l;
    int pipe_fds[2] = {-1, -1};
    explicit Parsed(const std::vector<std::string>& lines) {
        if (!MyName) SetMyNameFromPath("/x/BriskLantern");
        // The write end stays open while frames() reads, so a blocking read would hang once the
        // pipe is drained. Non-blocking, it returns -1 and the loop ends.
        EXPECT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
        fd[0] = pipe_fds[1];
        ResetButtons(l);
        for (const auto& line : lines)
            ParseConfigLine(l, line);
    }
    ~Parsed() {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // Both ends are closed by now, and a later write must not land in some other file that has
        // been given the same number.
        fd[0] = -1;
    }
    // Texts of the frames written so far.
    std::vector<std::string> frames() {
        std::vector<std::string> out;
        std::string data;
        char buffer[4096];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            data.append(buffer, n);
        size_t at = 0;
        // A frame is 4 bytes that are skipped, a 4-byte length, the text and 4 trailing bytes.
        // "Exec xload" has 10 characters, so the next frame starts 8 + 10 + 4 = 22 bytes further
        // on.
        while (at + 8 <= data.size()) {
            uint32_t len = 0;
            std::memcpy(&len, data.data() + at + 4, 4);
            out.push_back(data.substr(at + 8, len));
            at += 8 + len + 4;
        }
        return out;
    }
};

// Titles run b0, b1 and so on. They have to differ, because a repeated title replaces the earlier
// button instead of adding one.
std::vector<std::string> Buttons(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i)
        lines.push_back("*BriskLantern b" + std::to_string(i) + " icon.xpm Exec b" +
                        std::to_string(i));
    return lines;
}

} // namespace

// The count that is not given is rounded up: 5 buttons in 2 rows need 3 columns. When both are
// given rows win, so 7 buttons with 2 and 2 become 2 by 4. Zero, negative or missing values act as
// if unset, which gives one column, while 10 rows for 3 buttons stay 10.
TEST(Layout, RowsAndColumnsFromTheSettings) {
    struct Case {
        int buttons;
        std::vector<std::string> settings;
        int rows, columns;
    } cases[] = {
        {5, {"*BriskLanternRows 2"}, 2, 3},
        {5, {"*BriskLanternColumns 2"}, 3, 2},
        {5, {}, 5, 1},
        {1, {}, 1, 1},
        {7, {"*BriskLanternRows 2", "*BriskLanternColumns 2"}, 2, 4},
        {4, {"*BriskLanternRows 0"}, 4, 1},
        {4, {"*BriskLanternRows -3"}, 4, 1},
        {4, {"*BriskLanternColumns -1"}, 4, 1},
        {4, {"*BriskLanternRows"}, 4, 1},
        {3, {"*BriskLanternRows 10"}, 10, 1},
    };
    for (const auto& c : cases) {
        // Settings go ahead of the buttons, so the shape can't be settled while parsing.
        // ComputeRowsColumns does it once the count is known.
        auto lines = c.settings;
        for (auto& b : Buttons(c.buttons))
            lines.push_back(b);
        Parsed p(lines);
        ComputeRowsColumns(p.l);
        EXPECT_EQ(p.l.rows, c.rows) << c.buttons << " " << ::testing::PrintToString(c.settings);
        EXPECT_EQ(p.l.columns, c.columns)
            << c.buttons << " " << ::testing::PrintToString(c.settings);
    }
}

// The bar is 64 by 128 on a 1280 by 1024 screen. "-5+0" gives x = -5 + 1280 - 64 - 1 = 1210 and an
// eastern gravity, while "-0+0" gives 1214 and stays NorthWest: minus zero counts from the far
// edge but does not change the gravity.
TEST(Layout, GeometryPlacement) {
    struct Case {
        const char* geometry;
        int x, y, gravity;
    } cases[] = {
        {"-0+0", 1280 - 64 - 2, 0, NorthWestGravity},
        {"+10+20", 10, 20, NorthWestGravity},
        {"-5+0", -5 + 1280 - 64 - 1, 0, NorthEastGravity},
        {"+0-3", 0, -3 + 1024 - 128 - 2, SouthWestGravity},
        {"-1-1", -1 + 1280 - 64 - 1, -1 + 1024 - 128 - 2, SouthEastGravity},
        {"+0-0", 0, 1024 - 128 - 2, NorthWestGravity},
        {"+7", 7, 0, NorthWestGravity},
    };
    for (const auto& c : cases) {
        Parsed p({std::string("*BriskLanternGeometry ") + c.geometry});
        p.l.screen_width = 1280;
        p.l.screen_height = 1024;
        int x, y, g;
        PlaceBar(p.l, 64, 128, &x, &y, &g);
        EXPECT_EQ(x, c.x) << c.geometry;
        EXPECT_EQ(y, c.y) << c.geometry;
        EXPECT_EQ(g, c.gravity) << c.geometry;
    }
    Parsed none({"*BriskLanternGeometry 64x64"});
    // A geometry with a size but no position must still write both coordinates. Starting them at 1
    // shows that the zeros come from PlaceBar.
    int x = 1, y = 1, g = 0;
    PlaceBar(none.l, 64, 64, &x, &y, &g);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(Definitions, FolderRecordsCountDownAndNeverMeetTheBar) {
    Parsed p({"*BriskLantern Tools folder.xpm Folder", "*BriskLantern a a.xpm Exec a",
              "*BriskLantern b b.xpm Exec b", "*BriskLantern c c.xpm Exec c",
              "*BriskLantern ~Folder", "*BriskLantern xterm term.xpm Exec xterm"});
    EXPECT_EQ(p.l.count, 2);
    EXPECT_EQ(p.l.folder_count, 1);
    const BarFolder& f = p.l.folders[0];
    EXPECT_EQ(f.count, 3);
    // Folder buttons take records downwards from 99, so a, b and c land in 99, 98 and 97, and
    // first names the lowest. The bar fills upwards from 0 with Tools and xterm.
    EXPECT_EQ(f.first, 97);
    EXPECT_EQ(p.l.buttons[99].title, "a");
    EXPECT_EQ(p.l.buttons[97].title, "c");
    EXPECT_EQ(p.l.buttons[0].folder, 0);
    EXPECT_EQ(p.l.buttons[1].folder, -1);
    EXPECT_EQ(*p.l.buttons[1].action, "Exec xterm");

    // 100 records in all: a line that would take a record of the other kind is dropped.
    std::vector<std::string> lines = {"*BriskLantern F f.xpm Folder"};
    for (int i = 0; i < 60; ++i)
        lines.push_back("*BriskLantern f" + std::to_string(i) + " x Exec");
    lines.push_back("*BriskLantern ~Folder");
    for (auto& b : Buttons(60))
        lines.push_back(b);
    Parsed full(lines);
    EXPECT_EQ(full.l.folders[0].count, 60);
    // The 60 folder buttons hold records 99 to 40. The folder's own button takes record 0, so 39
    // of the 60 later buttons fit in 1 to 39 and the other 21 are dropped.
    EXPECT_EQ(full.l.count, 40);
    EXPECT_EQ(full.l.next_folder_record, 40);

    // Beyond 100 top-level buttons lines are ignored.
    Parsed many(Buttons(105));
    EXPECT_EQ(many.l.count, 100);
}

TEST(Definitions, FolderIsKnownByItsFieldNotByLowerCaseText) {
    Parsed p(
        {"*BriskLantern x x.xpm folder", "*BriskLantern y y.xpm Folder", "*BriskLantern ~Folder"});
    EXPECT_EQ(p.l.buttons[0].folder, -1);
    EXPECT_EQ(p.l.buttons[1].folder, 0);
    // A "~Folder" with no folder open changes nothing.
    Parsed stray({"*BriskLantern ~Folder", "*BriskLantern a a.xpm Exec a"});
    EXPECT_EQ(stray.l.folder_count, 0);
    EXPECT_EQ(stray.l.count, 1);
}

TEST(Definitions, SwallowLines) {
    Parsed p({"*BriskLantern clock c.xpm Swallow \"xclock\" xclock -digital",
              "*BriskLantern mod m.xpm MaxSwallow \"pager\" Module BriskPager 0 0",
              "*BriskLantern empty e.xpm swallow \"\" xeyes", "*BriskLantern F f.xpm Folder",
              "*BriskLantern inner i.xpm Swallow \"inner\" xload",
              "*BriskLantern one o.xpm Exec one", "*BriskLantern ~Folder"});
    // Swallow commands are sent while parsing, in line order, and a command that is not a Module
    // gets "Exec " put in front. The plain "Exec one" button sends nothing at this stage.
    EXPECT_EQ(p.frames(), (std::vector<std::string>{"Exec xclock -digital", "Module BriskPager 0 0",
                                                    "Exec xeyes", "Exec xload"}));
    const BarButton& clock = p.l.buttons[0];
    EXPECT_FALSE(clock.action);
    EXPECT_EQ(clock.swallow, SwallowWaitName);
    EXPECT_EQ(*clock.hangon, "xclock");
    EXPECT_EQ(p.l.buttons[1].maxsize, 1);
    EXPECT_EQ(p.l.buttons[1].module, 1);
    // With an empty window name the command is still sent, but the button waits for no window.
    EXPECT_EQ(p.l.buttons[2].swallow, SwallowNone);
    EXPECT_FALSE(p.l.buttons[2].hangon);
    // The swallowing line inside the folder took a record but is not one of its buttons.
    EXPECT_EQ(p.l.folders[0].count, 1);
    // Two records are gone, 99 and 98, although the folder counts one button.
    EXPECT_EQ(p.l.next_folder_record, 98);
}

// The two cases go in opposite directions, so state left over from either kind of button would
// show: the size and module flags and the window name in the first, the action in the second.
TEST(Definitions, ARedefinedTitleReplacesTheWholeButton) {
    struct Case {
        const char* first;
        const char* second;
        bool swallows;
    } cases[] = {
        {"*BriskLantern Dup red.xpm MaxSwallow \"dupwin\" Module BriskPager 0 0",
         "*BriskLantern Dup blue.xpm Nop redefined", false},
        {"*BriskLantern Dup red.xpm Exec one", "*BriskLantern Dup blue.xpm Swallow \"w\" xload",
         true},
    };
    for (const auto& c : cases) {
        Parsed p({c.first, c.second});
        // Stops the test here if the second line added a button, since the checks below look only
        // at record 0.
        ASSERT_EQ(p.l.count, 1) << c.second;
        const BarButton& b = p.l.buttons[0];
        EXPECT_EQ(b.title, "Dup");
        EXPECT_EQ(b.icon_count, 1);
        EXPECT_EQ(*b.icons[0].file, "blue.xpm");
        EXPECT_EQ(b.maxsize, 0) << c.second;
        EXPECT_EQ(b.module, 0) << c.second;
        EXPECT_EQ(b.up, 1);
        EXPECT_EQ(b.folder, -1);
        if (c.swallows) {
            EXPECT_FALSE(b.action);
            EXPECT_EQ(b.swallow, SwallowWaitName);
            EXPECT_EQ(*b.hangon, "w");
        } else {
            EXPECT_EQ(*b.action, "Nop redefined");
            EXPECT_EQ(b.swallow, SwallowNone) << c.second;
            EXPECT_FALSE(b.hangon) << c.second;
        }
    }
}

TEST(Definitions, IconsTitlesAndValues) {
    // The second "a" line leaves one icon and its own action. Blanks around values are trimmed, a
    // texture type without a value becomes 255, and the unknown Bogus line does not keep the Rows
    // line after it from being read.
    Parsed p({"*BriskLantern a one.xpm,two.xbm,three.xpm,four.xpm   Exec   xterm  \t",
              "*BriskLantern a again.xpm Exec rxvt", "*BriskLanternPixmap   back.xpm  ",
              "IconPath /a:/b", "*BriskLanternNoPushes", "*BriskLanternAnimate",
              "*BriskLanternAnimateMain", "*BriskLanternTextureType", "*BriskLanternMaxColors 4",
              "*BriskLanternBogus 1", "*BriskLanternRows 3"});
    const BarButton& a = p.l.buttons[0];
    EXPECT_EQ(p.l.count, 1);
    EXPECT_EQ(a.icon_count, 1);
    EXPECT_EQ(*a.icons[0].file, "again.xpm");
    EXPECT_EQ(*a.action, "Exec rxvt");
    EXPECT_EQ(*p.l.pixmap_file, "back.xpm");
    EXPECT_EQ(*p.l.icon_path, "/a:/b");
    EXPECT_FALSE(p.l.push);
    EXPECT_TRUE(p.l.animate);
    EXPECT_TRUE(p.l.animate_main);
    EXPECT_EQ(p.l.texture_type, 255);
    EXPECT_EQ(p.l.max_colors, 4);
    EXPECT_EQ(p.l.rows, 3);

    Parsed three({"*BriskLantern a one.xpm,,two.xpm,three.xpm,four.xpm Exec x"});
    // Empty names between commas are skipped and at most three icons are kept, so three.xpm is the
    // last and four.xpm is dropped.
    EXPECT_EQ(three.l.buttons[0].icon_count, 3);
    EXPECT_EQ(*three.l.buttons[0].icons[2].file, "three.xpm");
    // "Animate" followed by a blank and an M is not the folder animation.
    Parsed am({"*BriskLanternAnimate Main"});
    EXPECT_FALSE(am.l.animate);
}
