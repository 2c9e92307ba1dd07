// The framework's computations without a display program around them: random numbers, colour
// arithmetic and the allocation ladder (against an allocator that runs out), splines, resource
// getters, option tables and the adapter's generated tables.
#include <gtest/gtest.h>

#include <X11/Xresource.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "colors_internal.h"
#include "glue_internal.h"
#include "shell.h"
#include "ssframework/framework.h"

// Compares computed results with fixed tables, or with properties such as mirrored entries where
// exact values matter less. FakeCells takes the place of a colormap, so ramps, paths and whole
// colormaps can run out of cells at a chosen count and their requests can be checked. The
// sequences that the random tests compare are drawn in forked children, which leaves this
// process's generator as it was. The getters read the global resource_database under program_name;
// their fixture sets both before each test and destroys the database afterwards. Messages are
// checked by capturing standard error.
const char* display_class = "Test";
// Messages start with the program name; the getters look resources up under it.
static const bool program_named = (program_name = "test", true);

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// ---- random and sleep ------------------------------------------------------------------------

// The numbers a fresh child of this process draws after seeding (by `draw`, given the
// position in the sequence; random_u32 by default).
std::vector<uint32_t> sequence_in_child(
    uint32_t seed,
    const std::function<uint32_t(size_t)>& draw = [](size_t) { return random_u32(); }) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The child starts with a copy of this process's generator state, so two calls with no draw
    // between them begin from the same state and differ only by their seed.
    pid_t pid = fork();
    if (pid == 0) {
        seed_random(seed);
        uint32_t numbers[50];
        for (size_t i = 0; i < std::size(numbers); i++)
            numbers[i] = draw(i);
        ssize_t written = write(fds[1], numbers, sizeof numbers);
        // _exit leaves without running the inherited exit handlers or flushing copied output
        // buffers, so the child neither prints twice nor goes on with the test run.
        _exit(written == sizeof numbers ? 0 : 1);
    }
    // The parent's copy of the write end must be closed before reading. Otherwise a child that
    // died early would never produce an end of file, and the loop below would wait for ever.
    close(fds[1]);
    std::vector<uint32_t> numbers(50);
    size_t got = 0;
    // A pipe may hand over the 200 bytes in several pieces, so reading goes on until all have
    // arrived; an early end or an error leaves got short and fails the check below.
    while (got < sizeof(uint32_t) * 50) {
        ssize_t n = read(fds[0], reinterpret_cast<char*>(numbers.data()) + got,
                         sizeof(uint32_t) * 50 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(got, sizeof(uint32_t) * 50);
    return numbers;
}

TEST(Random, SameSeedFromTheSameStateGivesTheSameSequence) {
    std::vector<uint32_t> a = sequence_in_child(12345), b = sequence_in_child(12345);
    std::vector<uint32_t> c = sequence_in_child(12346), zero = sequence_in_child(0);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, zero); // 0 is replaced by a seed from the clock and the process id
    EXPECT_GT(std::set<uint32_t>(a.begin(), a.end()).size(), 45u);
}

TEST(Random, RndIsTheRemainderOfTheNextNumber) {
    const int ranges[] = {1, 7, 100, 2147483647, 0, -5};
    std::vector<uint32_t> raw = sequence_in_child(4242);
    std::vector<uint32_t> drawn = sequence_in_child(
        4242, [&](size_t i) { return static_cast<uint32_t>(rnd(ranges[i % std::size(ranges)])); });
    // A call takes one number; an empty range gives 0 and takes none.
    size_t next = 0;
    // next advances only for positive ranges. Draws 0 to 3 use raw[0] to raw[3], draws 4 and 5
    // have the ranges 0 and -5 and use nothing, and draw 6 goes on with raw[4].
    for (size_t i = 0; i < drawn.size(); i++) {
        const int n = ranges[i % std::size(ranges)];
        EXPECT_EQ(drawn[i], n > 0 ? raw[next++] % static_cast<uint32_t>(n) : 0u) << n;
    }
}

TEST(Sleep, ZeroReturnsAtOnceAndAPauseLastsAtLeastItsLength) {
    auto t0 = std::chrono::steady_clock::now();
    sleep_microseconds(0);
    auto t1 = std::chrono::steady_clock::now();
    // The pause is longer than a second so that losing the whole second would show: only 0.2 s
    // would pass and the lower bound would fail. The upper bound leaves half a second for a busy
    // machine.
    sleep_microseconds(1200000);
    auto t2 = std::chrono::steady_clock::now();
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(20));
    EXPECT_GE(t2 - t1, std::chrono::microseconds(1200000));
    EXPECT_LT(t2 - t1, std::chrono::milliseconds(1700));
}

// ---- colours ---------------------------------------------------------------------------------

TEST(Hsv, ConversionTable) {
    // Components are cut down, not rounded: hue 15 is a quarter of the way through a 60-degree
    // sextant, and 65535 * 0.25 = 16383.75 gives 16383. Hues wrap, so 360 equals 0 and -120 equals
    // 240, and a saturation of 1.5 counts as 1.
    struct Case {
        int h;
        double s, v;
        unsigned short r, g, b;
    } cases[] = {
        {0, 1, 1, 65535, 0, 0},
        {360, 1, 1, 65535, 0, 0},
        {120, 1, 1, 0, 65535, 0},
        {240, 1, 1, 0, 0, 65535},
        {0, 1.5, 1, 65535, 0, 0},
        {0, 0, 1, 65535, 65535, 65535},
        {-120, 1, 1, 0, 0, 65535},
        {60, 1, 0.5, 32767, 32767, 0},
        // A quarter into each sextant, where the rising and the falling component differ.
        {15, 1, 1, 65535, 16383, 0},
        {75, 1, 1, 49151, 65535, 0},
        {135, 1, 1, 0, 65535, 16383},
        {195, 1, 1, 0, 49151, 65535},
        {255, 1, 1, 16383, 0, 65535},
        {315, 1, 1, 65535, 0, 49151},
    };
    for (const Case& c : cases) {
        unsigned short r, g, b;
        hsv_to_rgb16(c.h, c.s, c.v, r, g, b);
        EXPECT_EQ(r, c.r) << c.h << " " << c.s << " " << c.v;
        EXPECT_EQ(g, c.g) << c.h;
        EXPECT_EQ(b, c.b) << c.h;
    }
    int h;
    double s, v;
    rgb16_to_hsv(0, 65535, 0, h, s, v);
    EXPECT_EQ(h, 120);
    EXPECT_DOUBLE_EQ(s, 1.0);
    EXPECT_DOUBLE_EQ(v, 1.0);
    rgb16_to_hsv(65535, 0, 65535, h, s, v);
    EXPECT_EQ(h, 300);
    // A grey has no hue of its own; the conversion reports hue 0 and saturation 0 for it.
    rgb16_to_hsv(1000, 1000, 1000, h, s, v);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(s, 0);
}

// A colormap with a fixed number of free cells; every request is logged.
class FakeCells : public ColorCells {
  public:
    explicit FakeCells(int free_cells) : free_(free_cells) {}
    // Hands out one cell, or refuses without changing anything. Pixel numbers rise from 100 and
    // are not reused after a free, while free_ + live_ keeps the starting count across allocations
    // and frees.
    bool alloc_color(XColor& color) override {
        if (free_ <= 0) return false;
        free_--;
        color.pixel = next_pixel_++;
        live_++;
        return true;
    }
    // All or nothing: a request larger than what is free takes no cells. It is logged before that
    // test, so refused attempts also appear in writable_requests.
    bool alloc_cells(unsigned long* pixels, int n) override {
        writable_requests.push_back(n);
        if (n > free_) return false;
        for (int i = 0; i < n; i++)
            pixels[i] = next_pixel_++;
        free_ -= n;
        live_ += n;
        return true;
    }
    // Only the count matters here; the pixels themselves are not looked at. Freeing more than was
    // allocated would show as a negative live().
    void free_pixels(unsigned long*, int n) override {
        free_ += n;
        live_ -= n;
    }
    // Replaces the previous batch, so stored holds just the colours of the last call.
    void store_colors(XColor* colors, int n) override { stored.assign(colors, colors + n); }
    int live() const { return live_; }
    std::vector<int> writable_requests;
    std::vector<XColor> stored;

  private:
    int free_;
    int live_ = 0;
    unsigned long next_pixel_ = 100;
};

TEST(ColorRamp, ClosedRampMirrorsItsSteps) {
    FakeCells cells(0);
    XColor colors[10];
    int n = 10;
    // Allocation is switched off by the second flag from the end, which is why a colormap without
    // free cells still leaves n at 10.
    colors_impl::build_color_ramp(cells, 0, 1, 1, 300, 1, 1, colors, n, true, false, false);
    EXPECT_EQ(n, 10);
    // Entries 6 to 9 run back along 4 to 1. Entries 0 and 5 are the two ends and have no partner.
    for (int k = 6; k < 10; k++) {
        EXPECT_EQ(colors[k].red, colors[10 - k].red) << k;
        EXPECT_EQ(colors[k].green, colors[10 - k].green) << k;
        EXPECT_EQ(colors[k].blue, colors[10 - k].blue) << k;
    }
    // Six distinct steps: entry 5 (hue 250) is the far end and differs from entry 4 (hue 200).
    EXPECT_NE(colors[5].blue + colors[5].red * 3, colors[4].blue + colors[4].red * 3);
}

// A closed ramp normally has a second, mirrored half, for which an array of one entry has no room.
// The count must stay 1 and exactly one cell may be taken.
TEST(ColorRamp, TinyClosedRampStaysInsideItsArray) {
    FakeCells cells(10);
    XColor colors[1] = {};
    int n = 1;
    colors_impl::build_color_ramp(cells, 0, 1, 1, 180, 1, 1, colors, n, true, true, false);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(cells.live(), 1);
}

TEST(ColorRamp, LadderShrinksTheCountUntilItFits) {
    // The step shrinks with the count: 20 at 171 and 200, 10 at 170, 5 at 100, 3 at 75, 2 at 25
    // and 1 at 10. From 2 the ladder goes straight to 0, which means giving up.
    EXPECT_EQ(colors_impl::next_ladder_count(200), 180);
    EXPECT_EQ(colors_impl::next_ladder_count(171), 151);
    EXPECT_EQ(colors_impl::next_ladder_count(170), 160);
    EXPECT_EQ(colors_impl::next_ladder_count(100), 95);
    EXPECT_EQ(colors_impl::next_ladder_count(75), 72);
    EXPECT_EQ(colors_impl::next_ladder_count(25), 23);
    EXPECT_EQ(colors_impl::next_ladder_count(10), 9);
    EXPECT_EQ(colors_impl::next_ladder_count(2), 0);

    FakeCells writable(97);
    std::vector<XColor> colors(200);
    int n = 200;
    CaptureStderr();
    colors_impl::build_color_ramp(writable, 0, 1, 1, 359, 1, 1, colors.data(), n, false, true,
                                  true);
    std::string err = GetCapturedStderr();
    // With 97 cells free, 100 is still refused and 95 is the first count that fits. Each rung is
    // one request for the whole count, since writable cells are asked for in one block.
    std::vector<int> expected = {200, 180, 160, 150, 140, 130, 120, 110, 100, 95};
    EXPECT_EQ(writable.writable_requests, expected);
    EXPECT_EQ(n, 95);
    EXPECT_EQ(writable.stored.size(), 95u);
    EXPECT_EQ(err, "test: wanted 200 writable colors; got 95.\n");

    FakeCells read_only(97);
    // n is both the wish and the result, so it has to be set again after the previous ramp left 95
    // in it.
    n = 200;
    CaptureStderr();
    // Read-only cells are taken one by one, so an attempt at 100 gets 97 before it is refused.
    // Unless these were returned, the attempt at 95 would find none left.
    colors_impl::build_color_ramp(read_only, 0, 1, 1, 359, 1, 1, colors.data(), n, false, true,
                                  false);
    GetCapturedStderr();
    EXPECT_EQ(n, 95);
    EXPECT_EQ(read_only.live(), 95); // failed attempts gave their cells back

    FakeCells full(0);
    n = 200;
    CaptureStderr();
    // With nothing free the ladder runs down to 0; the shortfall is still reported against the 200
    // first asked for.
    colors_impl::build_color_ramp(full, 0, 1, 1, 359, 1, 1, colors.data(), n, false, true, false);
    EXPECT_EQ(GetCapturedStderr(), "test: wanted 200 colors; got 0.\n");
    EXPECT_EQ(n, 0);
}

TEST(ColorPath, ThreePointsFillTheCountAndStayOnTheirEdges) {
    FakeCells cells(1000);
    const int h[3] = {0, 120, 240};
    const double s[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    std::vector<XColor> colors(60);
    int n = 60;
    colors_impl::build_color_path(cells, 3, h, s, v, colors.data(), n, true, false);
    // The three edges each span 120 degrees of hue and share the 60 colours, about 20 apiece. The
    // range allows for a small loss when the shares are made whole numbers.
    EXPECT_GE(n, 58);
    EXPECT_LE(n, 60);
    // The count reported back must match the cells held, or the caller would later free too many
    // or too few.
    EXPECT_EQ(cells.live(), n);
    unsigned short r, g, b;
    // The path starts exactly on its first control point, so entry 0 is the pure red of hue 0.
    hsv_to_rgb16(0, 1, 1, r, g, b);
    EXPECT_EQ(colors[0].red, r);
    EXPECT_EQ(colors[0].green, g);

    // One point has no length to spread colours over.
    int one = 10;
    colors_impl::build_color_path(cells, 1, h, s, v, colors.data(), one, true, false);
    EXPECT_EQ(one, 0);
}

TEST(WholeColormaps, RandomColoursNeverReachFullComponentAndReadOnlyFallback) {
    seed_random(42);
    FakeCells cells(1000);
    std::vector<XColor> colors(500);
    int n = 500;
    bool writable = false;
    colors_impl::build_random_colormap(cells, false, colors.data(), n, false, true, writable,
                                       false);
    EXPECT_EQ(n, 500);
    for (const XColor& c : colors) {
        EXPECT_LT(c.red, 65535);
        EXPECT_LT(c.green, 65535);
        EXPECT_LT(c.blue, 65535);
    }
    // Writable cells asked for on a visual without them: read-only colours, flag cleared.
    FakeCells more(1000);
    n = 50;
    writable = true;
    colors_impl::build_smooth_colormap(more, false, colors.data(), n, true, writable, false);
    EXPECT_FALSE(writable);
    EXPECT_GT(n, 40);
    // The visual is considered before the colormap is asked: not even one refused request for
    // writable cells may appear.
    EXPECT_TRUE(more.writable_requests.empty());
    // Writable cells that run out fall back to read-only for the count first asked for.
    FakeCells none_writable(30);
    n = 20;
    writable = true;
    colors_impl::build_uniform_colormap(none_writable, true, colors.data(), n, true, writable,
                                        false);
    // The 20 colours fit within the 30 free cells, so the flag stays set and n keeps its value.
    EXPECT_TRUE(writable);
    EXPECT_EQ(n, 20);
}

TEST(WholeColormaps, ShiftRotatesColoursAndKeepsPixels) {
    FakeCells cells(0);
    XColor colors[4];
    for (int i = 0; i < 4; i++) {
        colors[i] = XColor{};
        colors[i].pixel = 10u + static_cast<unsigned>(i);
        colors[i].red = static_cast<unsigned short>(i * 1000);
    }
    // A shift by 1 moves each colour one entry up and the last one round to the front: red 0,
    // 1000, 2000, 3000 becomes 3000, 0, 1000, 2000. Pixels stay in place because they name the
    // cells whose contents change.
    colors_impl::shift_color_cells(cells, colors, 4, 1);
    EXPECT_EQ(colors[0].red, 3000);
    EXPECT_EQ(colors[1].red, 0);
    EXPECT_EQ(colors[0].pixel, 10u);
    // A shift by the full length is a complete turn and changes nothing; the shift by -1 after it
    // undoes the first one.
    colors_impl::shift_color_cells(cells, colors, 4, 4);
    EXPECT_EQ(colors[0].red, 3000);
    colors_impl::shift_color_cells(cells, colors, 4, -1);
    EXPECT_EQ(colors[0].red, 0);
}

TEST(WritableCells, ChunksHalveUntilNothingMoreFits) {
    FakeCells cells(13);
    unsigned long pixels[40];
    int n = 40;
    colors_impl::alloc_writable_cells(cells, pixels, n);
    EXPECT_EQ(n, 13);
    // Of 13 free cells, 40 and 20 are refused and 10 is granted, leaving 3. Then 10 and 5 are
    // refused, 2 is granted, another 2 is refused, 1 is granted, and the last 1 is refused, which
    // ends the search. A size is tried again after a success and halved after a refusal.
    std::vector<int> expected = {40, 20, 10, 10, 5, 2, 2, 1, 1};
    EXPECT_EQ(cells.writable_requests, expected);
}

// ---- splines ---------------------------------------------------------------------------------

TEST(Splines, ThreePointsOpenAndClosed) {
    auto s = spline_create(3);
    double xs[3] = {10, 200, 400}, ys[3] = {10, 300, 20};
    for (int i = 0; i < 3; i++)
        s->control_x[i] = xs[i], s->control_y[i] = ys[i];
    spline_compute_open(*s);
    ASSERT_GT(s->n_points, 4u);
    // An open curve starts and ends exactly on its outer control points.
    EXPECT_EQ(s->points[0].x, 10);
    EXPECT_EQ(s->points[0].y, 10);
    EXPECT_EQ(s->points[s->n_points - 1].x, 400);
    EXPECT_EQ(s->points[s->n_points - 1].y, 20);
    spline_compute_closed(*s);
    ASSERT_GT(s->n_points, 4u);
    // A closed curve repeats its first point at the end, so drawing the points as connected lines
    // leaves no gap.
    EXPECT_EQ(s->points[0].x, s->points[s->n_points - 1].x);
    EXPECT_EQ(s->points[0].y, s->points[s->n_points - 1].y);
    XRectangle r;
    spline_bounds(*s, r);
    EXPECT_GT(r.width, 100);
    // These are the bounds of the closed curve computed last; it must not reach beyond the
    // rightmost control point at 400.
    EXPECT_LT(r.x + r.width, 401);
}

TEST(Splines, CoincidentPointsAndPolygon) {
    auto s = spline_create(4);
    for (int i = 0; i < 4; i++)
        s->control_x[i] = 50, s->control_y[i] = 50;
    spline_compute_closed(*s); // must terminate
    for (unsigned i = 0; i < s->n_points; i++)
        EXPECT_EQ(s->points[i].x, 50);
    double xs[4] = {0, 100, 100, 0}, ys[4] = {0, 0, 100, 100};
    for (int i = 0; i < 4; i++)
        s->control_x[i] = xs[i], s->control_y[i] = ys[i];
    spline_polygon_only(*s);
    // The four corners are followed by a copy of the first, which makes five points.
    ASSERT_EQ(s->n_points, 5u);
    EXPECT_EQ(s->points[4].x, 0);
    EXPECT_EQ(s->points[4].y, 0);
    EXPECT_EQ(s->points[2].x, 100);
}

TEST(Splines, EmptySplineGrowsWhenPointsAreAppended) {
    auto empty = spline_create(0);
    auto three = spline_create(3);
    three->control_x = {0, 1000, 2000};
    three->control_y = {0, 900, 0};
    spline_compute_open(*three);
    ASSERT_GT(three->n_points, 8u);
    // The first append has to make room in a spline created for no points, and the second has to
    // go on after the existing points instead of overwriting them.
    spline_append(*empty, *three);
    spline_append(*empty, *three);
    EXPECT_EQ(empty->n_points, 2 * three->n_points);
    // n_points is the number in use; the vector may be larger, so its size must not be taken for
    // the point count.
    EXPECT_GE(empty->points.size(), empty->n_points);
    auto one = spline_create(1);
    one->control_x[0] = 5;
    spline_polygon_only(*one);
    EXPECT_EQ(one->n_points, 2u);
    spline_polygon_only(*empty); // no control points: nothing to close
    XRectangle r;
    spline_bounds(*empty, r);
    // The appended points reached far to the right, so a width of 0 shows that the polygon call
    // replaced them with nothing.
    EXPECT_EQ(r.width, 0);
}

// ---- resource getters ------------------------------------------------------------------------

class Getters : public testing::Test {
  protected:
    void SetUp() override {
        XrmInitialize();
        program_name = "test";
        // Xrm drops white space before a value but keeps what follows it, so the getters must cope
        // with the trailing blanks and tabs here. The last entry is filed under the class name
        // Test, for the lookup by class.
        resource_database = XrmGetStringDatabase("test.yes:\tYes\t \n"
                                                 "test.one:\t1\n"
                                                 "test.hex:\t 0x1F\n"
                                                 "test.junk:\t12abc\n"
                                                 "test.minus:\t-5\n"
                                                 "test.trailing:\t100     \n"
                                                 "test.bigHex:\t0xFFFFFFFF\n"
                                                 "test.float:\t 2.5  \n"
                                                 "test.badFloat:\t2.5x\n"
                                                 "test.word:\tsome text\n"
                                                 "Test.Shared:\tTrue\n");
    }
    void TearDown() override {
        XrmDestroyDatabase(resource_database);
        // Cleared so that a later lookup cannot reach the destroyed database.
        resource_database = nullptr;
    }
};

TEST_F(Getters, TypedValuesAndTheirMessages) {
    EXPECT_TRUE(res_boolean("yes", "Boolean"));
    EXPECT_TRUE(res_boolean("anything", "Shared")); // found by class
    EXPECT_FALSE(res_boolean("missing", "Boolean"));
    CaptureStderr();
    EXPECT_FALSE(res_boolean("one", "Boolean"));
    EXPECT_EQ(GetCapturedStderr(), "test: one must be boolean, not 1.\n");

    EXPECT_EQ(res_integer("hex", "Integer"), 31);
    EXPECT_EQ(res_integer("minus", "Integer"), -5);
    EXPECT_EQ(res_integer("trailing", "Integer"), 100);
    // All 32 bits set read as a signed int are -1; the value is neither refused nor limited to the
    // largest int.
    EXPECT_EQ(res_integer("bigHex", "Integer"), -1);
    EXPECT_EQ(res_integer("missing", "Integer"), 0);
    CaptureStderr();
    // One stray character spoils the whole value: the result is 0, not the leading 12.
    EXPECT_EQ(res_integer("junk", "Integer"), 0);
    EXPECT_EQ(GetCapturedStderr(), "test: junk must be an integer, not 12abc.\n");

    EXPECT_DOUBLE_EQ(res_float("float", "Float"), 2.5);
    CaptureStderr();
    EXPECT_DOUBLE_EQ(res_float("badFloat", "Float"), 0.0);
    EXPECT_EQ(GetCapturedStderr(), "test: badFloat must be a float, not 2.5x.\n");

    EXPECT_EQ(res_string("word", "Word").value_or("?"), "some text");
    // The empty optional lets callers tell a missing resource from one whose text is empty.
    EXPECT_FALSE(res_string("missing", "Word").has_value());
}

TEST_F(Getters, Intervals) {
    // The flag decides the unit of a bare number only: 90 is 90 seconds with it and 90 * 60 = 5400
    // without, while ":45" is 45 seconds either way. With colons the fields add up, as in 1:02:03
    // = 3600 + 120 + 3 = 3723. The leading field may exceed 59, as in 90:00, but later ones may
    // not, and a field of three digits counts as malformed.
    struct Case {
        const char* text;
        bool seconds;
        int result;
        const char* message;
    } cases[] = {
        {"90", true, 90, ""},
        {"90", false, 5400, ""},
        {"90:00", true, 5400, ""},
        {" 1 : 02 : 03 ", true, 3723, ""},
        {":05:00", true, 300, ""},
        {":45", false, 45, ""},
        {"1:90", true, -1, "test: seconds > 59 in \"1:90\".\n"},
        {"1:60", true, -1, "test: seconds > 59 in \"1:60\".\n"},
        {"1:59", true, 119, ""},
        {"1:60:00", true, -1, "test: minutes > 59 in \"1:60:00\".\n"},
        {"1:123", true, -1, "test: invalid time interval specification \"1:123\".\n"},
        {"ten", true, -1, "test: invalid time interval specification \"ten\".\n"},
        {"", true, -1, "test: invalid time interval specification \"\".\n"},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        EXPECT_EQ(parse_interval(c.text, c.seconds, false), c.result) << c.text;
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.text;
    }
    CaptureStderr();
    // The last argument silences the message; the result is still -1.
    EXPECT_EQ(parse_interval("junk", true, true), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    // Both getters return seconds; the name tells how a bare number is read, so 100 minutes give
    // 6000. A missing resource gives 0, unlike malformed text given to parse_interval, which gives
    // -1.
    EXPECT_EQ(res_interval_minutes("trailing", "Time"), 6000);
    EXPECT_EQ(res_interval_seconds("missing", "Time"), 0);
}

// ---- option tables ---------------------------------------------------------------------------

TEST(OptionTables, FrameworkRowsFirstAndDotLinesGetTheClass) {
    const char* defaults[] = {".background:\tblack", "*delay:\t10", nullptr};
    XrmOptionDescRec options[] = {option_row("-delay", ".delay", XrmoptionSepArg), {}};
    MergedTables t = assemble_option_tables("Penetrate", defaults, options);
    // Seven framework rows and the display's one. The count leaves out the null row that ends the
    // table, which is checked at index 8.
    ASSERT_EQ(t.count, 8);
    EXPECT_STREQ(t.options[0].option, "-root");
    EXPECT_STREQ(t.options[6].option, "-window-id");
    EXPECT_STREQ(t.options[7].option, "-delay");
    EXPECT_EQ(t.options[8].option, nullptr);
    // Six framework lines, the display's two and the closing null. A line starting with a dot gets
    // the class in front, while one starting with an asterisk is kept as it is.
    ASSERT_EQ(t.defaults.size(), 9u);
    EXPECT_STREQ(t.defaults[0], "Penetrate.root:\t\tfalse");
    EXPECT_STREQ(t.defaults[1], "*geometry:\t\t600x480");
    EXPECT_STREQ(t.defaults[6], "Penetrate.background:\tblack");
    EXPECT_STREQ(t.defaults[7], "*delay:\t10");
    EXPECT_EQ(t.defaults[8], nullptr);
}

TEST(OptionTables, HookDescriptionBecomesOptionsAndDefaults) {
    XrmOptionDescRec rows[] = {
        option_row("-depth", ".tetrafract.maxDepth", XrmoptionSepArg),
        option_row("+spin", ".tetrafract.spin", XrmoptionNoArg, "False"),
    };
    float speed = 0;
    int depth = 0;
    GlueVariable vars[] = {{&depth, "maxDepth", "MaxDepth", "5", GlueVarType::Int},
                           {&speed, "speed", "Speed", "", GlueVarType::Float}};
    GlueOptionSpec spec{2, rows, 2, vars, nullptr};
    // "count" only inside another name still offers -count; "size" is absent.
    const char* text = "*discount:\t\t1\n*wireframe:\tFalse\t\n*delay:\t8000\ntrailing";
    // The hook's own name is cut from each specifier, so ".tetrafract.maxDepth" becomes
    // ".maxDepth", and "+spin" turns into "-no-spin". Lines in the text decide which standard
    // options are offered: wireframe brings a pair, and the missing size brings none.
    GlueTables t = glue_build_tables_from("Tetrafract", text, spec);
    std::vector<std::string> options, specifiers;
    for (const XrmOptionDescRec& r : t.options)
        if (r.option) options.push_back(r.option), specifiers.push_back(r.specifier);
    std::vector<std::string> expected_options = {"-depth", "-no-spin",   "-count",
                                                 "-delay", "-wireframe", "-no-wireframe"};
    EXPECT_EQ(options, expected_options);
    EXPECT_EQ(specifiers[0], ".maxDepth");
    EXPECT_EQ(specifiers[1], ".spin");
    EXPECT_EQ(specifiers[2], ".count");
    EXPECT_EQ(t.options[2].argKind, XrmoptionSepArg);
    EXPECT_STREQ(t.options[4].value, "True");
    EXPECT_EQ(t.options.back().option, nullptr);
    std::vector<std::string> defaults;
    for (const char* d : t.defaults)
        if (d) defaults.push_back(d);
    // The class's two colours come first, then the lines of the text, then the defaults of the
    // variables. Text after the last newline is not a complete line and is dropped, while the tab
    // after False is kept.
    std::vector<std::string> expected_defaults = {"Tetrafract.background: black",
                                                  "Tetrafract.foreground: white",
                                                  "*discount:\t\t1",
                                                  "*wireframe:\tFalse\t",
                                                  "*delay:\t8000",
                                                  "*maxDepth: 5"};
    EXPECT_EQ(defaults, expected_defaults);
    EXPECT_EQ(t.defaults.back(), nullptr);
}

TEST(OptionTables, UsageWrapsAtSeventyEightColumns) {
    XrmOptionDescRec options[] = {{}};
    MergedTables t = assemble_option_tables("Abc", nullptr, options);
    std::string help = usage_text("Abc", t, "-help");
    std::string bogus = usage_text("Abc", t, "-x");
    // The banner is taken from the framework, so this test checks the layout around it and not its
    // wording.
    std::string head = build_banner("Abc") + "\n     http://nocturne.example.org/\n\n";
    EXPECT_EQ(help, head + "Options include: -root, -window, -mono, -install, -noinstall, \n"
                           "\t\t -visual <arg>, -window-id <arg>.\n");
    // 24 is the length of the expected line with its newline. It stands between the shared head
    // and the option list, and does not appear when -help was asked for.
    EXPECT_EQ(bogus.substr(head.size(), 24), "Unrecognised option: -x\n");
}

} // namespace
