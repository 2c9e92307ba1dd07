// Lightness scaling of bevel colours and wildcard matching of window names.
#include <gtest/gtest.h>

#include <string>

#include "testkit/xvfb.h"
#include "wmlib/picture.h"
#include "wmlib/shade.h"

namespace {

// The factor applies to saturation as well as lightness. Pure red has lightness 0.5 and saturation
// 1; halved, they are 0.25 and 0.5, which puts the channels at 0.375 and 0.125 of 65536, or 24576
// and 8192. Results above the range stop at 65535, as white does.
TEST(ScaleColorLightness, Table) {
    struct {
        unsigned short r, g, b;
        double k;
        unsigned short wr, wg, wb;
    } cases[] = {
        {0x8000, 0x8000, 0x8000, 1.4, 0xB333, 0xB333, 0xB333},
        {65535, 65535, 65535, 1.4, 65535, 65535, 65535},
        {0, 0, 0, 0.5, 0, 0, 0},
        {65535, 0, 0, 0.5, 24576, 8192, 8192},
        {0, 0, 65535, 0.5, 8192, 8192, 24576},
        {65535, 65535, 0, 1.0, 65535, 65535, 0},   // factor 1 keeps a colour
        {0x4000, 0x8000, 0xC000, 1.0, 0x4000, 0x8000, 0xC000},
    };
    for (const auto& c : cases) {
        // The colour is scaled in place, so copies keep the table's input for the failure message.
        unsigned short r = c.r, g = c.g, b = c.b;
        ScaleColorLightness(&r, &g, &b, c.k);
        EXPECT_EQ(r, c.wr) << c.r << " " << c.g << " " << c.b << " x" << c.k;
        EXPECT_EQ(g, c.wg) << c.r << " " << c.g << " " << c.b << " x" << c.k;
        EXPECT_EQ(b, c.wb) << c.r << " " << c.g << " " << c.b << " x" << c.k;
    }
}

TEST(ScalePixelBrightness, DarkerAndLighterPixels) {
    testkit::XConnection x;
    ASSERT_NE(x.get(), nullptr);
    // The pixel functions below take no display or colormap, so these have to be captured first.
    CapturePictureColormap(x, DefaultRootWindow(x.get()));
    const unsigned long grey = 0x808080;   // TrueColor: pixels are the colours
    // Channel 0x80 is 128: halved it is 0x40, and times 1.4 it is 179, or 0xb3.
    EXPECT_EQ(DarkenPixel(grey), 0x404040u);
    EXPECT_EQ(LightenPixel(grey), 0xb3b3b3u);
    EXPECT_EQ(LightenPixel(0xffffff), 0xffffffu);
}

TEST(WildcardMatches, Table) {
    // Case counts, and a backslash makes the next character literal. A null pattern matches any
    // text, while null text is matched by a lone star but not by "x*".
    struct {
        const char* pattern;
        const char* text;
        int want;
    } cases[] = {
        {"xterm*", "xterm", 1},     {"xterm*", "xterminal", 1}, {"x?erm", "xterm", 1},
        {"\\*", "*", 1},            {"\\*", "x", 0},            {"a**", "a", 0},
        {"*", "", 1},               {"", "", 1},                {"", "a", 0},
        {"*term", "xterm", 1},      {"*term", "xtermx", 0},     {"X*", "xterm", 0},
        {"a*b*c", "a-b-c", 1},      {"a*b*c", "a-c", 0},        {"??", "a", 0},
        {nullptr, "anything", 1},   {"*", nullptr, 1},          {"x*", nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatches(c.pattern, c.text), c.want)
            << (c.pattern ? c.pattern : "null") << " / " << (c.text ? c.text : "null");
}

TEST(WildcardMatches, ManyStarsAgainstALongNameAreAnsweredAtOnce) {
    // A pattern from a configuration line and a name any client may set: each star's tries
    // multiplied by the others' would take longer than any test waits.
    std::string pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    const std::string name(300, 'a');
    // The name has no b, so a matcher that retried every star would go through all the ways of
    // placing 30 of them before it could say no.
    EXPECT_EQ(WildcardMatches((pattern + "b").c_str(), name.c_str()), 0);
    EXPECT_EQ(WildcardMatches((pattern + "*").c_str(), name.c_str()), 1);
    // The question mark has to take the final b, so the stars before it must leave exactly one
    // character over.
    EXPECT_EQ(WildcardMatches((pattern + "?").c_str(), (name + "b").c_str()), 1);
}

} // namespace
