// volscope's arithmetic: levels from the stream, peaks, segments, scope columns and the stream
// manager's volumes, balances and texts.
#include <gtest/gtest.h>

#include <climits>

#include <array>
#include <cstdint>

#include "core.h"

namespace {
using Buffer = std::array<int16_t, VOLSCOPE_BUFFER_WORDS>;
}

// Left samples sit in even words and right ones in odd words. The sign is dropped, so -16384 reads
// 50 like 16384, and 327 is already enough for 1.
TEST(VolscopeLevels, LoudestSampleOfEachChannel) {
    struct Case {
        int word;
        int16_t value;
        int left, right;
    } cases[] = {
        {2, 16384, 50, 0},   {1024, 32767, 100, 0}, {3, -16384, 0, 50},
        {1023, 327, 0, 1},   {0, 32767, 0, 0},  // word 0 is never looked at
        {1025, 32767, 0, 0}, {4, -32768, 0, 0}, // past the words counted; the one that is not
    };
    for (const Case& c : cases) {
        // A fresh silent buffer holds one loud word at a time, and the results start at -1, so an
        // output left unset shows up as a mismatch.
        Buffer b{};
        b[size_t(c.word)] = c.value;
        int l = -1, r = -1;
        levels_from_buffer(b, l, r);
        EXPECT_EQ(l, c.left) << c.word << "=" << c.value;
        EXPECT_EQ(r, c.right) << c.word << "=" << c.value;
    }
}

TEST(VolscopeMeters, PeaksFallAndRiseByTheFalloff) {
    // Mode 1 lets the peak sink by the falloff with each call while the level stays at 0.
    int p = 90;
    for (int want : {87, 84, 81})
        EXPECT_EQ(p = next_peak(1, 0, p, 3), want);
    EXPECT_EQ(next_peak(1, 95, 80, 3), 95); // active: a louder level takes the peak at once
    // A full step would give 77, but the peak stops at the level.
    EXPECT_EQ(next_peak(1, 79, 80, 3), 79);
    // In mode 2 the peak also climbs by the falloff, instead of jumping to the level.
    p = 0;
    for (int want : {3, 6, 9})
        EXPECT_EQ(p = next_peak(2, 90, p, 3), want);
    // One step down from 51 would be 48; the peak stops at the level 50.
    EXPECT_EQ(next_peak(2, 50, 51, 3), 50);
    EXPECT_EQ(next_peak(2, 50, 50, 3), 50);
    // Mode 0 has no peak, whatever the previous one was.
    EXPECT_EQ(next_peak(0, 50, 70, 3), 0);

    EXPECT_EQ(lit_segments(100, 14), 14);
    EXPECT_EQ(lit_segments(50, 14), 7);
    // 7 * 14 / 100 is 0.98, and a segment lights only when it is fully reached.
    EXPECT_EQ(lit_segments(7, 14), 0);
    EXPECT_EQ(peak_segment(0, 14), 0);
    EXPECT_EQ(peak_segment(1, 14), 0);
    // 99 * 14 / 100 is 13.86, cut to 13. The next case would give 21 and is held at the segment
    // count.
    EXPECT_EQ(peak_segment(99, 14), 13);
    EXPECT_EQ(peak_segment(150, 14), 14);
}

TEST(VolscopeMeters, PercentStripFrames) {
    EXPECT_EQ(percent_frame(0, 10), 0);
    // A tenth of a frame would round down to 0, yet 1 percent already leaves the frame for zero.
    EXPECT_EQ(percent_frame(1, 10), 1);
    EXPECT_EQ(percent_frame(55, 10), 5);
    // 100 percent of ten frames would be index 10, one past the strip, so it is held at the last
    // frame.
    EXPECT_EQ(percent_frame(100, 10), 9);
}

// Counts and falloffs from a hand-edited theme or setting can be as large as an int goes.
TEST(VolscopeMeters, HugeCountsAndFalloffsDoNotWrap) {
    // Multiplying such counts by a percentage exceeds 32 bits: 50 * 100000000 is 5000000000. The
    // results must equal those of wider arithmetic, limited to the valid range.
    constexpr int big = INT32_MAX;
    struct Case {
        const char* what;
        int got, want;
    } cases[] = {
        {"lit of a huge meter", lit_segments(100, big), big},
        {"lit at half", lit_segments(50, 100000000), 50000000},
        {"peak of a huge meter", peak_segment(99, 100000000), 99000000},
        {"frame of a huge strip", percent_frame(100, big), big - 1},
        {"frame at 1 %", percent_frame(1, 1000000000), 10000000},
        {"active peak, huge falloff", next_peak(1, 0, 90, big), 0},
        {"active peak, negative falloff", next_peak(1, 0, 90, INT32_MIN), big},
        {"smooth rise, huge falloff", next_peak(2, 90, 10, big), 90},
        {"smooth fall, huge falloff", next_peak(2, 0, 90, big), 0},
        {"scope scale past the buffer", scope_frames_per_column(big, 200), 5},
        {"scope scale, many columns", scope_frames_per_column(1 << 30, 4), 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(VolscopeScope, FramesPerColumnAndColumnHeights) {
    // The scale asks for 10 frames per column, but 200 columns share 1024 frames, which leaves 5.
    // With 48 columns the requested 5 fit, and with 2000 there is not even one.
    EXPECT_EQ(scope_frames_per_column(10, 200), 5);
    EXPECT_EQ(scope_frames_per_column(5, 48), 5);
    EXPECT_EQ(scope_frames_per_column(3, 2000), 0);
    Buffer b{};
    for (int f = 0; f < 5; f++)
        b[size_t(2 * f)] = b[size_t(2 * f + 1)] = 32767;
    // Five full-scale frames reach the edge of a 16-pixel half height: 163835 / (5*65536/16).
    EXPECT_EQ(scope_column(b, 0, 5, 16), 7);
    // Column 1 covers frames 5 to 9, which are silent.
    EXPECT_EQ(scope_column(b, 1, 5, 16), 0);
    // Words 10 and 11 are frame 5, which is column 5 at one frame per column. An extent of 65536
    // makes one pixel equal one sample unit, so the average shows directly.
    b[10] = -32768, b[11] = 0; // (left + right) / 2 per frame
    EXPECT_EQ(scope_column(b, 5, 1, 65536), -16384);
    // Zero frames per column must give a level trace and not a division by zero.
    EXPECT_EQ(scope_column(b, 0, 0, 16), 0);
}

// The classes begin at 48, 64 and 80 pixels; the value just below a boundary belongs to the
// smaller class.
TEST(VolscopeScope, SizeClassesFromPanelPixels) {
    EXPECT_EQ(size_class_for_pixels(24), SIZE_TINY);
    EXPECT_EQ(size_class_for_pixels(47), SIZE_TINY);
    EXPECT_EQ(size_class_for_pixels(48), SIZE_STANDARD);
    EXPECT_EQ(size_class_for_pixels(64), SIZE_LARGE);
    EXPECT_EQ(size_class_for_pixels(79), SIZE_LARGE);
    EXPECT_EQ(size_class_for_pixels(80), SIZE_HUGE);
}

// The interval is 1000 / fps. At 1001 that would be 0 milliseconds, so the rate is held between 1
// and 1000 before dividing.
TEST(VolscopeFrames, TimerIntervalsStayAtLeastOneMillisecond) {
    const struct {
        int fps, fps_used, interval;
    } cases[] = {{10, 10, 100}, {20, 20, 50}, {40, 40, 25},     {1000, 1000, 1},
                 {1001, 1000, 1}, {5000, 1000, 1}, {INT_MAX, 1000, 1}, {0, 1, 1000},
                 {-5, 1, 1000},   {INT_MIN, 1, 1000}};
    for (const auto& c : cases) {
        EXPECT_EQ(usable_fps(c.fps), c.fps_used) << c.fps;
        EXPECT_EQ(frame_interval_ms(c.fps), c.interval) << c.fps;
    }
}

// In these words the lowest hex digit selects 8 or 16 bits, the next one the channels, and the
// higher digits the type.
TEST(VolscopeManager, FormatWords) {
    struct Case {
        uint32_t format;
        int bits, channels;
        const char* type;
    } cases[] = {
        {0x1021, 16, 2, "Play"},  {0x0021, 16, 2, "Monitor"}, {0x2011, 16, 1, "Record"},
        {0x0100, 8, 1, "Sample"}, {0x0220, 8, 2, "PCM"},      {0x0010, 8, 1, "Monitor"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_bits(c.format), c.bits) << std::hex << c.format;
        EXPECT_EQ(format_channels(c.format), c.channels) << std::hex << c.format;
        EXPECT_STREQ(stream_type_name(format_stream_type(c.format)), c.type)
            << std::hex << c.format;
    }
    // The two words differ only in the top digit, which tells a looping sample from a playing one.
    EXPECT_TRUE(format_sample_looping(0x2121));
    EXPECT_FALSE(format_sample_playing(0x2121));
    EXPECT_TRUE(format_sample_playing(0x1121));
}

TEST(VolscopeManager, VolumeAndBalanceScales) {
    // The volume is the louder of the two pans. The balance is negative when the left is louder:
    // 128 is half of 256, hence -50.
    EXPECT_EQ(volume_for(256, 128), 256);
    EXPECT_DOUBLE_EQ(balance_for(256, 128), -50);
    EXPECT_DOUBLE_EQ(balance_for(128, 256), 50);
    EXPECT_DOUBLE_EQ(balance_for(200, 200), 0);
    struct Pan {
        int left, right;
        double value;
        int want_left, want_right;
    };
    // The louder side takes the new volume and the other keeps its ratio: 256 and 128 at 128
    // become 128 and 64. Two zero pans have no ratio, so both get the value.
    for (Pan c : {Pan{256, 128, 128, 128, 64}, Pan{128, 256, 128, 64, 128},
                  Pan{200, 200, 100, 100, 100}, Pan{0, 0, 10, 10, 10}}) {
        int l, r;
        pans_for_volume(c.left, c.right, c.value, l, r);
        EXPECT_EQ(l, c.want_left) << c.left << "," << c.right << " volume " << c.value;
        EXPECT_EQ(r, c.want_right) << c.left << "," << c.right << " volume " << c.value;
    }
    // The louder pan stays as the base and the side away from the balance is reduced: 50 takes the
    // left from 200 to 100. Values near the middle, here 2 and -3, snap to equal pans.
    for (Pan c : {Pan{200, 200, 50, 100, 200}, Pan{200, 200, 2, 200, 200},
                  Pan{200, 200, -50, 200, 100}, Pan{100, 200, -3, 200, 200}}) {
        int l, r;
        pans_for_balance(c.left, c.right, c.value, l, r);
        EXPECT_EQ(l, c.want_left) << "balance " << c.value;
        EXPECT_EQ(r, c.want_right) << "balance " << c.value;
    }
}

TEST(VolscopeManager, SampleLengthTexts) {
    EXPECT_EQ(sample_length_text(88200, 44100, 16, 2, false), "88200");
    // 44100 frames of 4 bytes are 176400 bytes a second, so 88200 bytes last half a second.
    EXPECT_EQ(sample_length_text(88200, 44100, 16, 2, true), "0:00.5");
    EXPECT_EQ(sample_length_text(44100 * 4 * 75, 44100, 16, 2, true), "1:15.0");
    EXPECT_EQ(sample_length_text(1000, 0, 16, 2, true), "1000"); // nothing to divide by
    // Whatever a server answers: lengths past an int, rates and channels below one.
    EXPECT_EQ(sample_length_text(3000000000u, 44100, 16, 2, false), "3000000000");
    EXPECT_EQ(sample_length_text(UINT32_MAX, 1, 8, 1, true), "71582788:16.0");
    // A negative rate or channel count is treated like zero: the plain length is shown instead of
    // a time.
    EXPECT_EQ(sample_length_text(1000, -44100, 16, 2, true), "1000");
    EXPECT_EQ(sample_length_text(1000, 44100, 16, -2, true), "1000");
}

TEST(VolscopeManager, PansFromAServerAnswerOfAnyValue) {
    struct Pan {
        int left, right;
        double value;
        int want_left, want_right;
    };
    // Negative pans count as 0, so a pair without a positive side behaves like two zeros. A volume
    // beyond the range of an int is held at INT32_MAX.
    for (Pan c : {Pan{INT32_MIN, INT32_MAX, 100, 0, 100}, Pan{INT32_MAX, INT32_MIN, 100, 100, 0},
                  Pan{0, -5, 10, 10, 10}, Pan{-5, 0, 10, 10, 10},
                  Pan{INT32_MAX, INT32_MAX - 1, 1e12, INT32_MAX, INT32_MAX}}) {
        int l, r;
        pans_for_volume(c.left, c.right, c.value, l, r);
        EXPECT_EQ(l, c.want_left) << c.left << "," << c.right << " volume " << c.value;
        EXPECT_EQ(r, c.want_right) << c.left << "," << c.right << " volume " << c.value;
    }
    int l, r;
    // With both pans negative the louder one counts as 0, and no balance can raise it.
    pans_for_balance(INT32_MIN, -1, 50, l, r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    // The left pan is the base even at the top of the range, and the right becomes half of it,
    // rounded down, without overflow on the way.
    pans_for_balance(INT32_MAX, 5, -50, l, r);
    EXPECT_EQ(l, INT32_MAX);
    EXPECT_EQ(r, INT32_MAX / 2);
}
