// The transform, the stored record and the preview geometry as plain functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "huewarp_core.h"

using namespace huewarp;

namespace {

// The expected value is an int because a negative stretch gives results below zero, which no
// unsigned byte could hold.
struct ChannelCase {
    int value;
    double stretch;
    std::int32_t mode;
    int expected; // the 16-bit result before the 8-bit store
};

TEST(HueWarpTransform, ChannelEdgeValues) {
    // The sine rows fit stretch * (1 + sin((value / 128 - 1) * pi)) and the cosine rows the same
    // with cos, cut to a whole number and capped at 255. Value 255 at stretch 128 gives 128 *
    // 1.0245 = 131.1, so 131. The stretch loses its fraction first: 192 with 100.7 must give 200,
    // while 2 * 100.7 would give 201. Modes other than sine and cosine hand the value back.
    const ChannelCase cases[] = {
        {64, 128, MODE_SINE, 0},
        {128, 128, MODE_SINE, 128},
        {192, 128, MODE_SINE, 255}, // 256 clamped
        {0, 128, MODE_SINE, 128},
        {255, 128, MODE_SINE, 131},
        {128, 128, MODE_COSINE, 255},
        {0, 128, MODE_COSINE, 0},
        {64, 128, MODE_COSINE, 128},
        {255, 128, MODE_COSINE, 0},
        {77, 0, MODE_NONE, 77},
        {200, 128, MODE_NONE, 200},
        {128, 100.7, MODE_SINE, 100},
        {192, 100.7, MODE_SINE, 200},
        {192, 100.0, MODE_SINE, 200},
        {128, 0.99, MODE_COSINE, 0},
        {192, -128, MODE_SINE, -256},
        {128, -128, MODE_SINE, -128},
        {64, -128, MODE_SINE, 0},
        {0, -128, MODE_COSINE, 0},
        {10, 128, 3, 10},
        {10, 128, -1, 10},
        {10, 128, -56, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(huewarp_channel(c.value, c.stretch, c.mode), c.expected)
            << "value " << c.value << " stretch " << c.stretch << " mode " << c.mode;
}

TEST(HueWarpTransform, ResultsStayInTheirRangeForEveryValue) {
    for (int v = 0; v < 256; ++v) {
        for (std::int32_t mode : {MODE_SINE, MODE_COSINE}) {
            const int up = huewarp_channel(v, 128, mode);
            EXPECT_GE(up, 0);
            EXPECT_LE(up, 255);
            // A negative stretch mirrors the curve below zero and may reach -256, which only the
            // later 8-bit store folds back into a byte.
            const int down = huewarp_channel(v, -128, mode);
            EXPECT_GE(down, -256);
            EXPECT_LE(down, 0);
        }
    }
}

TEST(HueWarpTransform, DamagedStretchesGiveDefinedResults) {
    // Converting a NaN or an oversized double straight to an integer is undefined in C++. No
    // result is pinned here; the calls only have to return, without a complaint in a sanitizer
    // build.
    for (double s : {1e300, -1e300, std::nan(""), 1e6}) {
        (void)huewarp_channel(200, s, MODE_SINE);
        (void)huewarp_channel(200, s, MODE_COSINE);
    }
    EXPECT_EQ(huewarp_channel(100, std::nan(""), MODE_NONE), 100);
}

TEST(HueWarpTransform, PixelUsesEachChannelsOwnStretchAndMode) {
    HueWarpSettings modes;
    modes.redmode = MODE_COSINE;
    modes.greenmode = MODE_SINE;
    modes.bluemode = MODE_NONE;
    std::int16_t r = 128, g = 192, b = 33;
    // Each channel would show a mix-up. Green at 192 peaks at twice its own stretch, 2 * 64 = 128,
    // but would be capped at 255 with red's 128; blue must ignore its stretch of 0.
    transform(&r, &g, &b, 128, 64, 0, modes);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 33);
}

TEST(HueWarpTransform, TablesAndRowMappingAgreeWithTheTransformAndKeepAlpha) {
    HueWarpSettings s;
    s.redstretch = -128;
    s.greenstretch = 100.7;
    s.bluestretch = 128;
    s.bluemode = MODE_NONE;
    const HueWarpTables t = huewarp_tables(s);
    // Filling the target with 0xEE makes a byte that the row mapping fails to write stand out.
    std::vector<std::uint8_t> src(256 * 4), dest(256 * 4, 0xEE);
    for (int v = 0; v < 256; ++v) {
        src[v * 4] = std::uint8_t(v);
        // Green runs backwards, so red and green differ in every pixel and a swapped table cannot
        // pass unnoticed.
        src[v * 4 + 1] = std::uint8_t(255 - v);
        src[v * 4 + 2] = std::uint8_t(v);
        src[v * 4 + 3] = std::uint8_t(v ^ 0x5A);
    }
    huewarp_map_row(t, src.data(), dest.data(), 256, 4);
    for (int v = 0; v < 256; ++v) {
        // The transform works in place on 16-bit values. The casts below keep the low byte, as the
        // tables must: red at stretch -128 turns 128 into -128, stored as 128.
        std::int16_t r = std::int16_t(v), g = std::int16_t(255 - v), b = std::int16_t(v);
        transform(&r, &g, &b, s.redstretch, s.greenstretch, s.bluestretch, s);
        EXPECT_EQ(dest[v * 4], std::uint8_t(r)) << v;
        EXPECT_EQ(dest[v * 4 + 1], std::uint8_t(g)) << v;
        EXPECT_EQ(dest[v * 4 + 2], std::uint8_t(v)) << v;
        EXPECT_EQ(dest[v * 4 + 3], std::uint8_t(v ^ 0x5A)) << v;
    }
}

TEST(HueWarpStored, RoundTripsThrough36BytesInOrder) {
    HueWarpSettings s{12.5, 64.0, 100.0, MODE_NONE, MODE_COSINE, MODE_SINE};
    const HueWarpStored rec = huewarp_store(s);
    std::uint8_t bytes[36];
    std::memcpy(bytes, &rec, 36);
    double red;
    std::int32_t bluemode;
    std::memcpy(&red, bytes, 8);
    // Three doubles fill bytes 0 to 23 and three 32-bit modes follow, so the last mode starts at
    // 24 + 2 * 4 = 32. Copying with memcpy avoids a misaligned read from the byte array.
    std::memcpy(&bluemode, bytes + 32, 4);
    EXPECT_EQ(red, 12.5);
    EXPECT_EQ(bluemode, MODE_SINE);
    auto back = huewarp_load(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->greenstretch, 64.0);
    EXPECT_EQ(back->redmode, MODE_NONE);
    EXPECT_EQ(back->greenmode, MODE_COSINE);
}

TEST(HueWarpStored, OtherSizesAreRefused) {
    // Forty bytes is what the same six fields take when a struct is padded to a multiple of eight,
    // so a padded record must not pass for a stored one.
    std::vector<std::uint8_t> bytes(40, 0);
    EXPECT_FALSE(huewarp_load(bytes));
    EXPECT_FALSE(huewarp_load(std::span(bytes).first(35)));
    EXPECT_FALSE(huewarp_load({}));
    EXPECT_TRUE(huewarp_load(std::span(bytes).first(36)));
}

TEST(HueWarpProgress, SelectionFromRow200StartsAtZeroAndApproachesOne) {
    std::vector<double> shown;
    for (int y = 200; y < 345; ++y)
        if (auto p = huewarp_progress(y, 200, 345)) shown.push_back(*p);
    // Of the 145 rows only 200, 210 and so on up to 340 report.
    ASSERT_EQ(shown.size(), 15u);
    EXPECT_EQ(shown.front(), 0.0);
    EXPECT_DOUBLE_EQ(shown.back(), 140.0 / 145.0);
    for (std::size_t i = 1; i < shown.size(); ++i)
        EXPECT_GT(shown[i], shown[i - 1]);
    // Rows between the tenths stay quiet.
    EXPECT_FALSE(huewarp_progress(205, 203, 300));
    // Reporting rows are multiples of ten in the drawable, not counted from the selection's top,
    // while the fraction is relative to the selection: (210 - 203) / (300 - 203).
    EXPECT_DOUBLE_EQ(*huewarp_progress(210, 203, 300), 7.0 / 97.0);
}

TEST(HueWarpPreview, SizeKeepsAspectWithin128AndAtLeastTwo) {
    struct Case {
        int w, h, pw, ph;
    } cases[] = {
        {1000, 500, 128, 64}, {1, 1, 2, 2},         {500, 1000, 64, 128}, {100, 50, 100, 50},
        {128, 128, 128, 128}, {300, 300, 128, 128}, {1000, 1, 128, 2},    {1, 1000, 2, 128},
        {256, 3, 128, 2},     {3, 2, 3, 2},
    };
    for (const auto& c : cases) {
        // The selection starts away from the origin, so using an end coordinate as a size would
        // fail. Small selections are not enlarged, and a side that would shrink below two is
        // raised to two, since the sampling divides by the preview size less one.
        const PreviewSize p = huewarp_preview_size(10, 20, 10 + c.w, 20 + c.h);
        EXPECT_EQ(p.width, c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(p.height, c.ph) << c.w << "x" << c.h;
    }
}

TEST(HueWarpPreview, SamplingSpansTheSelectionEndToEnd) {
    // 1000 wide in 128 columns: first and last columns hit the selection's edges.
    EXPECT_EQ(huewarp_sample(0, 100, 1100, 128), 100);
    EXPECT_EQ(huewarp_sample(127, 100, 1100, 128), 1099);
    // The step is (width - 1) / (columns - 1): 64 * 999 / 127 = 503.4, cut to 503, so column 64
    // reads x = 603.
    EXPECT_EQ(huewarp_sample(64, 100, 1100, 128), 100 + int(64.0 * 999 / 127));
    // A single pixel is sampled twice.
    EXPECT_EQ(huewarp_sample(0, 7, 8, 2), 7);
    EXPECT_EQ(huewarp_sample(1, 7, 8, 2), 7);
    int last = -1;
    for (int i = 0; i < 128; ++i) {
        const int x = huewarp_sample(i, 0, 300, 128);
        EXPECT_GE(x, last);
        EXPECT_LT(x, 300);
        last = x;
    }
}

} // namespace
