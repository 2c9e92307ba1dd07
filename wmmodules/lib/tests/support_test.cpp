// Allocation, string helpers, size-hint clamping and the small system routines.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"
#include "testkit/xvfb.h"
#include "wmlib/module.h"
#include "wmlib/support.h"

namespace {

// Takes over a malloc'd string and frees it. Null becomes "(null)", which keeps it distinct from
// an empty result.
std::string Take(char* s) {
    std::string out = s ? s : "(null)";
    std::free(s);
    return out;
}

TEST(Safemalloc, ZeroAndNegativeSizesGiveABlock) {
    for (int n : {0, -5, 1, 100}) {
        void* p = safemalloc(n);
        ASSERT_NE(p, nullptr);
        // malloc(0) may return null or a block that must not be written to. This write needs at
        // least one real byte, also for sizes 0 and -5.
        static_cast<char*>(p)[0] = 'x';
        std::free(p);
    }
}

TEST(Strings, CatCopyTrimCompare) {
    // Null parts count as empty, and the result is not freed by the caller.
    EXPECT_STREQ(CatString3("a", nullptr, "c"), "ac");
    EXPECT_STREQ(CatString3(nullptr, nullptr, nullptr), "");
    const std::string big(250, 'b');
    // 1 + 250 + 8 is 259 characters, over the limit of 255, and the answer is null rather than a
    // shortened string.
    EXPECT_EQ(CatString3("a", big.c_str(), "12345678"), nullptr);
    EXPECT_NE(CatString3("a", big.c_str(), "1234"), nullptr);   // 255 characters still fit
    const std::string max(255, 'm');
    EXPECT_NE(CatString3(max.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(CatString3(max.c_str(), "m", nullptr), nullptr);

    // CopyString ends at the first newline and drops the blanks around what it took. CopyTrimmed
    // counts a newline as a blank to skip at the front but keeps later ones, so "\n  after" gives
    // an empty string from the first and "after" from the second.
    struct {
        const char* in;
        const char* copy_string;
        const char* copy_trimmed;
    } cases[] = {
        {"  Exec xterm  \nmore", "Exec xterm", "Exec xterm  \nmore"},
        {"\n  after", "", "after"},
        {"plain", "plain", "plain"},
        {"  \t ", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        char* s = nullptr;
        CopyString(&s, c.in);
        EXPECT_EQ(Take(s), c.copy_string) << c.in;
        EXPECT_EQ(Take(CopyTrimmed(c.in)), c.copy_trimmed) << c.in;
    }
    // An address that cannot be used shows two things: null input still stores null, and the old
    // value is overwritten without being freed or read.
    char* none = reinterpret_cast<char*>(1);
    CopyString(&none, nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CopyTrimmed(nullptr), nullptr);

    // Null equals null but not the empty string, and a prefix such as Icon is not equal to the
    // longer word.
    EXPECT_EQ(StringsEqualNoCase(nullptr, nullptr), 1);
    EXPECT_EQ(StringsEqualNoCase(nullptr, ""), 0);
    EXPECT_EQ(StringsEqualNoCase("", nullptr), 0);
    EXPECT_EQ(StringsEqualNoCase("IconPath", "iconpath"), 1);
    EXPECT_EQ(StringsEqualNoCase("Icon", "IconPath"), 0);
}

TEST(System, FdWidthAndName) {
    EXPECT_GT(GetFdWidth(), 2);
    // 1024 is the number of descriptors an fd_set holds on Linux.
    EXPECT_LE(GetFdWidth(), 1024);
    // The system name is appended to what the buffer already holds, so the buffer must be a
    // terminated string beforehand.
    char name[64] = "sys:";
    EXPECT_EQ(SystemNameFromUname(name, 10), 0);
    EXPECT_STREQ(name, "sys:Linux");
    char cut[8] = "";
    // A limit of 2 lets two characters through, with the terminator after them.
    SystemNameFromUname(cut, 2);
    EXPECT_STREQ(cut, "Li");
}

TEST(ClampSizeToHints, Table) {
    // With base 5 and increment 10, width 37 holds three whole steps and becomes 5 + 30 = 35.
    // Without a base size the minimum takes its place: width 17 with minimum 6 and increment 4
    // becomes 6 + 8 = 14, and height 5 rises to 6.
    struct Case {
        const char* what;
        long flags;
        int min_w, min_h, max_w, max_h, inc_w, inc_h, base_w, base_h;
        int min_ax, min_ay, max_ax, max_ay;
        int w, h;
        int want_w, want_h;
    } cases[] = {
        {"no hints", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 37, 20, 37, 20},
        {"raised to 1x1", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -4, 1, 1},
        {"capped at 10000", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20000, 5, 10000, 5},
        {"increments from the base", PResizeInc | PBaseSize, 0, 0, 0, 0, 10, 10, 5, 5, 0, 0, 0,
         0, 37, 37, 35, 35},
        {"minimum is the base", PResizeInc | PMinSize, 6, 6, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 17,
         5, 14, 6},
        {"maximum", PMaxSize, 0, 0, 50, 40, 0, 0, 0, 0, 0, 0, 0, 0, 80, 80, 50, 40},
        {"zero increments", PResizeInc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33, 44, 33, 44},
        {"too narrow for 1:1", PAspect, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 50, 100, 100, 100},
        {"too wide for 1:1", PAspect, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 100, 50, 100, 100},
        {"narrow, width at its maximum", PAspect | PMaxSize, 0, 0, 60, 500, 0, 0, 0, 0, 1, 1, 1,
         1, 50, 100, 50, 50},
        {"zero aspect values", PAspect, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 100, 50, 100},
        {"zero aspect denominators", PAspect, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 50, 100, 50,
         100},
    };
    for (const auto& c : cases) {
        // A hint counts only if its flag is set: most rows have a maximum of 0 without PMaxSize
        // and are not cut down to it.
        XSizeHints h{};
        h.flags = c.flags;
        h.min_width = c.min_w, h.min_height = c.min_h, h.max_width = c.max_w, h.max_height = c.max_h;
        h.width_inc = c.inc_w, h.height_inc = c.inc_h, h.base_width = c.base_w, h.base_height = c.base_h;
        // An aspect is x over y, width to height. At 1:1 a 50x100 window is too narrow and widens
        // to 100x100, but with a maximum width of 60 it cannot, so its height drops to 50 instead.
        // Aspects with a zero denominator leave the size alone, as there is nothing to divide by.
        h.min_aspect = {c.min_ax, c.min_ay};
        h.max_aspect = {c.max_ax, c.max_ay};
        int w = c.w, hh = c.h;
        ClampSizeToHints(&h, &w, &hh);
        EXPECT_EQ(w, c.want_w) << c.what;
        EXPECT_EQ(hh, c.want_h) << c.what;
    }
}

TEST(Numbers, BoundedIntegersNeverOverflow) {
    struct Case {
        const char* text;
        int low, high;
        int want_result;  // 0 no number, 1 as written, 2 clamped
        int want_value;   // -12345: left untouched
        size_t want_used; // characters taken
    } cases[] = {
        {"  42 rest", INT_MIN, INT_MAX, 1, 42, 4},
        {"-7x", INT_MIN, INT_MAX, 1, -7, 2},
        {"+5", INT_MIN, INT_MAX, 1, 5, 2},
        {"2147483647", INT_MIN, INT_MAX, 1, INT_MAX, 10},
        {"2147483648", INT_MIN, INT_MAX, 2, INT_MAX, 10},
        {"-2147483649", INT_MIN, INT_MAX, 2, INT_MIN, 11},
        {"99999999999999999999999999", INT_MIN, INT_MAX, 2, INT_MAX, 26},
        {"-99999999999999999999999999", 0, 10, 2, 0, 27},
        {"11", 0, 10, 2, 10, 2},
        {"-1", 0, 10, 2, 0, 2},
        {"abc", 0, 10, 0, -12345, 0},
        {"- 3", 0, 10, 0, -12345, 0},
        {"", 0, 10, 0, -12345, 0},
    };
    for (const auto& c : cases) {
        // A value no row expects from a successful read, so it shows that a failed one does not
        // write to its output.
        int value = -12345;
        const char* end = nullptr;
        EXPECT_EQ(ReadBoundedInteger(c.text, c.low, c.high, &value, &end), c.want_result) << c.text;
        EXPECT_EQ(value, c.want_value) << c.text;
        // The count includes leading blanks, so "  42 rest" uses 4. A clamped number is still
        // taken to its last digit, 26 of them for the long row of nines, and a failed read takes
        // nothing, not even the sign in "- 3".
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.want_used) << c.text;
    }
    int untouched = 3;
    EXPECT_EQ(ReadBoundedInteger(nullptr, 0, 10, &untouched), 0);
    EXPECT_EQ(untouched, 3);

    // The unsigned word is read as signed before clamping: all bits set is -1, and 0x80000000 is
    // negative and so lands on the low bound, not the high one.
    EXPECT_EQ(PacketInteger(0xffffffffu, INT_MIN, INT_MAX), -1);
    EXPECT_EQ(PacketInteger(0x7fffffffu, 0, 1000), 1000);
    EXPECT_EQ(PacketInteger(0x80000000u, 0, 1000), 0);
    EXPECT_EQ(PacketInteger(500, 0, 1000), 500);
}

TEST(Numbers, ChangedValuesAreReported) {
    const auto r = RunInChild(
        [] {
            // The last part of the path becomes the name in front of the messages.
            SetMyNameFromPath("/usr/lib/brisk/ToyModule");
            // Out of range gives the nearest bound and a message, while text that is no number
            // gives the default 7 without one.
            Report("rows " + std::to_string(ConfigInteger(" 2000000000", 0, 32767, 7, "Rows")));
            Report("kept " + std::to_string(ConfigInteger(" 12", 0, 32767, 7, "Rows")));
            Report("none " + std::to_string(ConfigInteger(" x", 0, 32767, 7, "Rows")));
            // This value has to stay unsigned. Read as signed it would be -1 and clamp to 0
            // instead of 32767.
            Report("size " + std::to_string(ConfigBounded(4294967295u, 0, 32767, "MaxIconSize")));
            // X carries window sizes in 16 bits, so 65535 is the largest. Zero is not a valid size
            // either, and -3 is raised to 1 with no message.
            Report("wide " + std::to_string(WindowSizeForX(65536, "bar height")));
            Report("fits " + std::to_string(WindowSizeForX(65535, "bar height")));
            Report("least " + std::to_string(WindowSizeForX(-3, "bar height")));
        },
        true);
    EXPECT_NE(r.report.find("ToyModule: Rows 2000000000 is out of range, using 32767\nrows 32767\n"
                            "kept 12\nnone 7\n"),
              std::string::npos)
        << r.report;
    EXPECT_NE(r.report.find("ToyModule: MaxIconSize 4294967295 is out of range, using 32767\n"
                            "size 32767\n"),
              std::string::npos)
        << r.report;
    EXPECT_NE(r.report.find("ToyModule: bar height of 65536 pixels is more than X accepts, "
                            "using 65535\nwide 65535\nfits 65535\nleast 1\n"),
              std::string::npos)
        << r.report;
}

TEST(Descriptors, OnlyThoseSelectCanTakeAreWaitedOn) {
    const auto r = RunInChild(
        [] {
            SetMyNameFromPath("ToyModule");
            // The number alone decides, and none of these needs to be open. An fd_set has room for
            // 0 to FD_SETSIZE - 1, and setting a bit outside that would write beyond the set.
            for (int d : {0, FD_SETSIZE - 1, FD_SETSIZE, 5000, -1})
                Report(std::to_string(d) + (DescriptorCanBeWaitedOn(d) ? " yes" : " no"));
        },
        true);
    EXPECT_EQ(r.report, "0 yes\n" + std::to_string(FD_SETSIZE - 1) + " yes\n" +
                            "ToyModule: descriptor 1024 cannot be waited on\n1024 no\n"
                            "ToyModule: descriptor 5000 cannot be waited on\n5000 no\n"
                            "ToyModule: descriptor -1 cannot be waited on\n-1 no\n");
}

TEST(GetColor, AllocatesOrSaysWhy) {
    testkit::shared_xvfb();
    const auto r = RunInChild(
        [] {
            SetMyNameFromPath("/usr/lib/brisk/ToyModule");
            // GetColor takes just a name, so the display and root window globals are set before it
            // is called.
            dpy = XOpenDisplay(nullptr);
            if (!dpy) return Report("no display");
            Root = DefaultRootWindow(dpy);
            Report("white " + std::to_string(GetColor("white")));
            // A name that does not parse is reported and gives pixel 0, and the process carries
            // on.
            Report("bad " + std::to_string(GetColor("no-such-colour")));
            nocolor("alloc", "red");
        },
        true);
    // 16777215 is 0xffffff, so the display must be TrueColor with 8 bits a channel.
    EXPECT_NE(r.report.find("white 16777215\n"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("ToyModule: can't parse no-such-colour\nbad 0\n"), std::string::npos)
        << r.report;
    EXPECT_NE(r.report.find("ToyModule: can't alloc red\n"), std::string::npos);
}

} // namespace
