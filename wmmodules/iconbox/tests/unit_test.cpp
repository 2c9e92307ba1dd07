// The icon box's configuration reader, icon-file rules and sorting, without a display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "iconbox.h"

// Feeds configuration lines to ParseConfigLine and checks the resulting Settings, then passes such
// Settings to ChooseIconFile and sorts a hand-built IconBox with SortItems. Parse applies its
// lines in order to one Settings object, so line order matters: later lines can add to or override
// what earlier ones left. The sorting test skips the parser and sets the sort fields directly,
// reusing one box so that each sort starts from the order the previous one left.
[[noreturn]] void DeadPipe(int) {
    std::exit(0);
}
void process_message(unsigned long, BriskWord*) {}

using namespace iconbox;

namespace {

// The null last argument means there is no display, so a Key line leaves no binding behind.
Settings Parse(const std::vector<std::string>& lines) {
    Settings s;
    for (const auto& l : lines)
        ParseConfigLine(s, "BriskIconBox", l.c_str(), nullptr);
    return s;
}

} // namespace

TEST(IconBoxConfig, KeywordValues) {
    // Values keep their last character whether or not the line ends in a newline.
    Settings s = Parse({"*BriskIconBoxGeometry 3x2-5+7\n", "*BriskIconBoxMaxIconSize 32x24",
                        "*briskiconboxPadding -3\n", "*BriskIconBoxFrameWidth 4 -1\n",
                        "*BriskIconBoxLines 0\n", "*BriskIconBoxSBWidth 2\n",
                        "*BriskIconBoxPlacement Right Top\n", "*BriskIconBoxHideSC Vertical\n",
                        "*BriskIconBoxFont  9x15  \n", "ClickTime 0\n", "ColorLimit 12\n",
                        "IconPath /a:/b\n"});
    EXPECT_EQ(s.columns, 3);
    EXPECT_EQ(s.rows, 2);
    EXPECT_EQ(s.geom_x, -5);
    EXPECT_EQ(s.geom_y, 7);
    // The sign is kept as a flag besides the value, since in X geometry a negative x offset counts
    // from the right edge and -0 differs from +0.
    EXPECT_TRUE(s.geom_flags & XNegative);
    EXPECT_EQ(s.max_icon_w, 32);
    EXPECT_EQ(s.max_icon_h, 24);
    // Out-of-range sizes are not stored as written: padding -3 and inner frame -1 end as 0, 0
    // lines as 1, and scroll bar width 2 as 5.
    EXPECT_EQ(s.padding, 0);
    EXPECT_EQ(s.outer_frame, 4);
    EXPECT_EQ(s.inner_frame, 0);
    EXPECT_EQ(s.lines, 1);
    EXPECT_EQ(s.sb_width, 5);
    EXPECT_EQ(s.primary, Direction::Right);
    EXPECT_EQ(s.secondary, Direction::Top);
    EXPECT_TRUE(s.hide_v);
    EXPECT_FALSE(s.hide_h);
    EXPECT_EQ(s.font, "9x15");
    EXPECT_EQ(s.click_time, 0);
    EXPECT_EQ(s.color_limit, 12);
    EXPECT_EQ(s.icon_path, "/a:/b");

    Settings labels = Parse({"*BriskIconBoxMaxIconSize 40x0\n"});
    EXPECT_TRUE(labels.labels_only);
    // A height of 0 selects labels only, and the width then comes out 4 larger than the 40 given,
    // while the 32 above is kept unchanged.
    EXPECT_EQ(labels.max_icon_w, 44);
}

TEST(IconBoxConfig, SortIconsWithoutValueAndTheLinesAfterIt) {
    struct Case {
        const char* line;
        SortKey sort;
    } cases[] = {{"*BriskIconBoxSortIcons\n", SortKey::IconName},
                 {"*BriskIconBoxSortIcons WindowName\n", SortKey::WindowName},
                 {"*BriskIconBoxSortIcons ResClass", SortKey::ResClass},
                 {"*BriskIconBoxSortIcons ResName\n", SortKey::ResName}};
    for (const auto& c : cases) {
        // The Placement line shows that a SortIcons line without a value does not swallow the line
        // after it.
        Settings s = Parse({c.line, "*BriskIconBoxPlacement Top Right\n"});
        EXPECT_EQ(s.sort, c.sort) << c.line;
        EXPECT_EQ(s.primary, Direction::Top) << c.line;
    }
}

TEST(IconBoxConfig, MouseBindingsAndRules) {
    Settings s = Parse({"*BriskIconBoxMouse 1 Click Iconify  \n",
                        "*BriskIconBoxMouse 3 DoubleClick Next, Raise\n",
                        "*BriskIconBoxMouse 5 Press Lower\n", "*BriskIconBoxMouse\n",
                        "*BriskIconBox \"xterm*\" term.xpm extra\n", "*BriskIconBox \"*\" a.xpm\n",
                        "*BriskIconBox no quotes here\n", "*BriskIconBox \"unclosed x.xpm\n",
                        "*BriskIconBox \"*\" b.xpm\n", "*BriskIconBoxKey F1 Next\n"});
    ASSERT_EQ(s.mouse.size(), 4u); // newest first
    EXPECT_EQ(s.mouse[3].button, 1);
    EXPECT_EQ(s.mouse[3].click_kind, 1);
    EXPECT_EQ(s.mouse[3].command, "Iconify");
    EXPECT_EQ(s.mouse[2].button, 3);
    EXPECT_EQ(s.mouse[2].click_kind, 2);
    EXPECT_EQ(s.mouse[2].command, "Next, Raise");
    // The "5 Press Lower" line still takes a place in the list, but with button and click kind 0.
    EXPECT_EQ(s.mouse[1].button, 0);
    EXPECT_EQ(s.mouse[1].click_kind, 0);
    EXPECT_EQ(s.mouse[0].command, "");
    // Rules keep file order, unlike the mouse bindings. The lines with no quotes or an unclosed
    // quote add nothing, which leaves three of five.
    ASSERT_EQ(s.rules.size(), 3u);
    EXPECT_EQ(s.rules[0].pattern, "xterm*");
    EXPECT_EQ(s.rules[0].file, "term.xpm");
    // This is an index into rules: both "*" lines stay in the list, at 1 and 2, and the second
    // takes over.
    EXPECT_EQ(s.default_rule, 2); // the last "*" line counts
    EXPECT_TRUE(s.keys.empty());  // no display to find key codes on
}

TEST(IconBoxRules, OrderDefaultRuleAndWindowManagerIcon) {
    struct Case {
        std::vector<std::string> lines;
        bool has_wm_icon;
        std::optional<std::string> want; // nullopt: the item's own file stays
    } cases[] = {
        {{"*BriskIconBox \"*\" d.xpm", "*BriskIconBox \"XTerm\" x.xpm"}, false, "x.xpm"},
        {{"*BriskIconBox \"*\" d.xpm", "*BriskIconBox \"XTerm\" x.xpm"}, true, "x.xpm"},
        // A default rule after the specific one takes its match away again.
        {{"*BriskIconBox \"XTerm\" x.xpm", "*BriskIconBox \"*\" d.xpm"}, false, "d.xpm"},
        {{"*BriskIconBox \"XTerm\" x.xpm", "*BriskIconBox \"*\" d.xpm"}, true, std::nullopt},
        {{"*BriskIconBox \"vi?\" v.xpm"}, false, "default.xpm"},
        {{"*BriskIconBox \"edi*\" -"}, false, "-"},
        {{}, false, "default.xpm"},
        {{}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Settings s = Parse(c.lines);
        IconItem item;
        // The names differ so that patterns can be told apart: "edi*" fits just the window name,
        // and "vi?" fits none of the three, so the fallback argument is returned.
        item.res_class = "XTerm";
        item.res_name = "xterm";
        item.window_name = "editor";
        if (c.has_wm_icon) {
            item.icon_file = "wm.xpm";
            // The flag must be cleared along with setting the file, or the item would still count
            // as having the default icon.
            item.iflags &= ~ItemDefaultIcon;
        }
        EXPECT_EQ(ChooseIconFile(s, item, std::string("default.xpm")), c.want)
            << (c.lines.empty() ? "no rules" : c.lines[0]) << " wm icon " << c.has_wm_icon;
    }
}

TEST(IconBoxSort, KeysShownItemsAndTies) {
    IconBox box;
    auto add = [&](const char* icon, const char* window, const char* res, int desk,
                   unsigned flags = 0) {
        auto i = std::make_unique<IconItem>();
        i->icon_name = icon;
        i->window_name = window;
        i->res_name = res;
        i->desk = desk;
        i->iflags |= flags;
        box.items.push_back(std::move(i));
    };
    // Joins the one-letter icon names, so "cabd" is the order before the first sort. The name is
    // dereferenced, so each item needs one.
    auto order = [&] {
        std::string out;
        for (auto& i : box.items)
            out += *i->icon_name;
        return out;
    };
    add("c", "x", "r2", 0);
    add("a", "z", "r1", 0);
    add("b", "y", "r1", 1);
    add("d", "w", "NoResource", 0, ItemNoResource);

    box.s.sort = SortKey::IconName;
    // The result tells whether the order changed, here from "cabd" to "abcd".
    EXPECT_TRUE(SortItems(box));
    EXPECT_EQ(order(), "abcd");
    EXPECT_FALSE(SortItems(box, box.items[1].get())); // already between its neighbours

    box.s.sort = SortKey::WindowName;
    SortItems(box);
    EXPECT_EQ(order(), "dcba");

    box.s.sort = SortKey::ResName; // no resource name first; ties by icon name
    SortItems(box);
    // With d in front, a and b share "r1" and fall back to icon names, and c follows with "r2".
    EXPECT_EQ(order(), "dabc");

    // Per desk: items not on the current desk sort before the shown ones.
    box.s.per_desk = true;
    box.desk = 1;
    box.s.sort = SortKey::IconName;
    SortItems(box);
    // Only b is on desk 1, so a, c and d come first, sorted by icon name among themselves.
    EXPECT_EQ(order(), "acdb");
}
