// End to end: the real host in batch mode, driven by Script-Fu, runs the built plug-in. One host
// start serves every non-interactive check; their results land in pictures and a results file.
#include <gtest/gtest.h>

#include <cstring>

#include "gimp_batch.h"
#include "huewarp_core.h"

using namespace huewarp;
using namespace huewarp_test;
using namespace std::chrono_literals;

namespace {

// 256 wide so that every byte value passes through each channel; several rows so that the
// selection has rows outside it above and below.
Picture gradient(int channels) {
    Picture p{256, 4, channels, {}};
    p.data.resize(std::size_t(p.width) * p.height * channels);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* px = &p.data[(std::size_t(y) * p.width + x) * channels];
            px[0] = std::uint8_t(x);
            px[1] = std::uint8_t(255 - x);
            px[2] = std::uint8_t(x * 3 + y * 50);
            if (channels == 4) px[3] = std::uint8_t((x + 17 * y) % 255 + 1);
        }
    return p;
}

std::vector<std::uint8_t> record_bytes(const HueWarpSettings& s, std::size_t size) {
    const HueWarpStored rec = huewarp_store(s);
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &rec, std::min(size, sizeof rec));
    return bytes;
}

// Expected pixel: what the transform makes of the input's first three bytes, the rest as it was.
void expect_mapped(const Picture& in, const Picture& out, const HueWarpSettings& s, int x0, int y0,
                   int x1, int y1, const char* what) {
    ASSERT_EQ(out.width, in.width) << what;
    ASSERT_EQ(out.height, in.height) << what;
    ASSERT_EQ(out.channels, in.channels) << what;
    int wrong = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const std::uint8_t* a = in.at(x, y);
            const std::uint8_t* b = out.at(x, y);
            std::int16_t r = a[0], g = a[1], bl = a[2];
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (inside) transform(&r, &g, &bl, s.redstretch, s.greenstretch, s.bluestretch, s);
            const std::uint8_t want[4] = {std::uint8_t(r), std::uint8_t(g), std::uint8_t(bl),
                                          in.channels == 4 ? a[3] : std::uint8_t(0)};
            for (int c = 0; c < in.channels; ++c)
                if (b[c] != want[c] && wrong++ < 8)
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " channel " << c
                                  << " is " << int(b[c]) << ", expected " << int(want[c])
                                  << (inside ? "" : " (outside the selection)");
        }
    EXPECT_EQ(wrong, 0) << what;
}

HueWarpSettings settings(double rs, double gs, double bs, int rm, int gm, int bm) {
    return HueWarpSettings{rs, gs, bs, rm, gm, bm};
}

class HueWarpInGimp : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        batch_ = new GimpBatch();
        if (!batch_->missing().empty()) return;
        const std::string rgba = batch_->file("gradient-rgba.png");
        const std::string rgb = batch_->file("gradient-rgb.png");
        ASSERT_TRUE(write_picture(gradient(4), rgba));
        ASSERT_TRUE(write_picture(gradient(3), rgb));
        const HueWarpSettings stored = settings(64.0, 127.5, 32.0, MODE_NONE, MODE_SINE, MODE_COSINE);
        const HueWarpSettings other = settings(1.0, 2.0, 3.0, MODE_NONE, MODE_NONE, MODE_NONE);

        auto s = [](const std::string& t) { return scheme_string(t); };
        auto f = [](const std::string& n) { return scheme_string(batch_->file(n)); };
        std::string script = scheme_prelude(batch_->file("results.txt"));
        // (name file-in script-args): run the procedure on a fresh load and save the outcome.
        script += R"SCM(
(define (mapped name in out-path call)
  (let* ((loaded (load-png in)) (img (car loaded)) (layer (cadr loaded)))
    (report name (status-of (lambda () (call img layer))))
    (save-png img layer out-path)
    (gimp-image-delete img)))
)SCM";
        script += "(mapped \"fresh-last\" " + s(rgb) + " " + f("fresh-last.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-WITH-LAST-VALS i l 0 0 0 0 0 0)))\n";
        script += "(mapped \"full\" " + s(rgba) + " " + f("full.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-NONINTERACTIVE i l 127 64 100 0 1 2)))\n";
        script += "(mapped \"signed\" " + s(rgb) + " " + f("signed.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-NONINTERACTIVE i l 128 200 0 0 1 0)))\n";
        script += "(mapped \"modes\" " + s(rgb) + " " + f("modes.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-NONINTERACTIVE i l 127 127 127 3 200 2)))\n";
        script += "(mapped \"select\" " + s(rgba) + " " + f("select.png") +
                  " (lambda (i l) (gimp-image-select-rectangle i CHANNEL-OP-REPLACE 40 1 100 2)"
                  " (plug-in-huewarp RUN-NONINTERACTIVE i l 127 127 127 1 0 1)))\n";
        script += "(gimp-procedural-db-set-data \"plug_in_huewarp\" 36 " +
                  scheme_bytes(record_bytes(stored, 36)) + ")\n";
        script += "(mapped \"stored\" " + s(rgb) + " " + f("stored.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-WITH-LAST-VALS i l 0 0 0 0 0 0)))\n";
        script += "(gimp-procedural-db-set-data \"plug_in_huewarp\" 40 " +
                  scheme_bytes(record_bytes(other, 40)) + ")\n";
        script += "(mapped \"wrong-size\" " + s(rgb) + " " + f("wrong-size.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-WITH-LAST-VALS i l 0 0 0 0 0 0)))\n";
        script += R"SCM(
(let* ((img (car (gimp-image-new 16 4 GRAY)))
       (layer (car (gimp-layer-new img 16 4 GRAY-IMAGE "grey" 100 NORMAL-MODE))))
  (gimp-image-insert-layer img layer 0 0)
  (gimp-drawable-fill layer FILL-WHITE)
  (report "grey" (status-of (lambda () (plug-in-huewarp RUN-NONINTERACTIVE img layer 128 128 128 0 1 2))))
  (report "grey-pixel" (vector->list (cadr (gimp-drawable-get-pixel layer 3 2)))))
(close-output-port out)
)SCM";
        result_ = new testkit::RunResult(batch_->run(script, 90s));
        results_ = testkit::read_file(batch_->file("results.txt"));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete batch_;
        result_ = nullptr;
        batch_ = nullptr;
    }
    void SetUp() override {
        if (!batch_->missing().empty()) GTEST_SKIP() << batch_->missing();
        ASSERT_EQ(result_->exit_code, 0) << result_->err;
        ASSERT_FALSE(sanitizer_complained(result_->err)) << result_->err;
    }
    static Picture load(const std::string& name) {
        Picture p;
        EXPECT_TRUE(read_picture(batch_->file(name), p)) << name;
        return p;
    }
    static bool reported(const std::string& line) {
        return results_.find(line) != std::string::npos;
    }

    static GimpBatch* batch_;
    static testkit::RunResult* result_;
    static std::string results_;
};

GimpBatch* HueWarpInGimp::batch_ = nullptr;
testkit::RunResult* HueWarpInGimp::result_ = nullptr;
std::string HueWarpInGimp::results_;

TEST_F(HueWarpInGimp, GradientMapsEveryValueAndKeepsAlpha) {
    EXPECT_TRUE(reported("(\"full\" (\"ok\" (#t)))")) << results_;
    expect_mapped(gradient(4), load("full.png"), settings(127, 64, 100, 0, 1, 2), 0, 0, 256, 4,
                  "full");
}

TEST_F(HueWarpInGimp, StretchArgumentsAreSignedBytes) {
    // 128 and 200 arrive as -128 and -56: the results wrap through the low 8 bits.
    expect_mapped(gradient(3), load("signed.png"), settings(-128, -56, 0, 0, 1, 0), 0, 0, 256, 4,
                  "signed");
}

TEST_F(HueWarpInGimp, UnknownModesLeaveTheirChannelAlone) {
    EXPECT_TRUE(reported("(\"modes\" (\"ok\" (#t)))")) << results_;
    expect_mapped(gradient(3), load("modes.png"), settings(127, 127, 127, 3, -56, 2), 0, 0, 256, 4,
                  "modes");
    const Picture out = load("modes.png");
    const Picture in = gradient(3);
    EXPECT_EQ(std::memcmp(out.data.data(), in.data.data(), in.data.size()), 0);
}

TEST_F(HueWarpInGimp, PixelsOutsideARectangleSelectionStayAsTheyWere) {
    expect_mapped(gradient(4), load("select.png"), settings(127, 127, 127, 1, 0, 1), 40, 1, 140, 3,
                  "select");
}

TEST_F(HueWarpInGimp, LastValuesUseTheStoredRecordOrTheDefaults) {
    EXPECT_TRUE(reported("(\"fresh-last\" (\"ok\" (#t)))")) << results_;
    expect_mapped(gradient(3), load("fresh-last.png"), HueWarpSettings{}, 0, 0, 256, 4,
                  "nothing stored");
    expect_mapped(gradient(3), load("stored.png"),
                  settings(64.0, 127.5, 32.0, MODE_NONE, MODE_SINE, MODE_COSINE), 0, 0, 256, 4,
                  "36-byte record");
    expect_mapped(gradient(3), load("wrong-size.png"), HueWarpSettings{}, 0, 0, 256, 4,
                  "40-byte record");
}

TEST_F(HueWarpInGimp, GreyImageFailsWithTheExecutionErrorAndStaysUnchanged) {
    EXPECT_TRUE(reported("Procedure execution of plug-in-huewarp failed\")")) << results_;
    EXPECT_FALSE(reported("invalid input arguments")) << results_;
    EXPECT_TRUE(reported("(\"grey-pixel\" (255))")) << results_;
}

} // namespace
