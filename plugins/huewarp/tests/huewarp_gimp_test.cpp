// End to end: the real host in batch mode, driven by Script-Fu, runs the built plug-in. One host
// start serves every non-interactive check; their results land in pictures and a results file.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "gimp_batch.h"
#include "huewarp_core.h"
#include "testkit/poll.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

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
            // Red climbs and green falls through all 256 values in each row. Blue steps by 3,
            // which shares no factor with 256, so it also meets every value once a row.
            px[0] = std::uint8_t(x);
            px[1] = std::uint8_t(255 - x);
            px[2] = std::uint8_t(x * 3 + y * 50);
            // The remainder plus one keeps alpha between 1 and 255. No pixel is fully transparent,
            // so the check never depends on whether colour under zero alpha survives saving and
            // loading.
            if (channels == 4) px[3] = std::uint8_t((x + 17 * y) % 255 + 1);
        }
    return p;
}

std::vector<std::uint8_t> record_bytes(const HueWarpSettings& s, std::size_t size) {
    const HueWarpStored rec = huewarp_store(s);
    // A size beyond the record leaves zeros at the end, which is how the 40-byte case is made; a
    // smaller size would cut the record short.
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &rec, std::min(size, sizeof rec));
    return bytes;
}

// Expected pixel: what the transform makes of the input's first three bytes, the rest as it was.
void expect_mapped(const Picture& in, const Picture& out, const HueWarpSettings& s, int x0, int y0,
                   int x1, int y1, const char* what) {
    // A failed assertion leaves only this helper, before a pixel is read, so a picture that failed
    // to load is never indexed.
    ASSERT_EQ(out.width, in.width) << what;
    ASSERT_EQ(out.height, in.height) << what;
    ASSERT_EQ(out.channels, in.channels) << what;
    int wrong = 0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const std::uint8_t* a = in.at(x, y);
            const std::uint8_t* b = out.at(x, y);
            std::int16_t r = a[0], g = a[1], bl = a[2];
            // The right and bottom edges are exclusive, as in the selection bounds that the
            // preview functions take.
            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
            if (inside) transform(&r, &g, &bl, s.redstretch, s.greenstretch, s.bluestretch, s);
            // The casts keep the low byte of results that may be negative. The fourth entry is a
            // filler for RGB pictures, whose loop ends after three channels.
            const std::uint8_t want[4] = {std::uint8_t(r), std::uint8_t(g), std::uint8_t(bl),
                                          in.channels == 4 ? a[3] : std::uint8_t(0)};
            // Every wrong byte is counted but only the first eight are described, so a broken
            // mapping does not flood the log.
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
        // The host run is shared by all tests of the suite, so it lives in static members and is
        // built once here.
        batch_ = new GimpBatch();
        // The tests are then skipped one by one in SetUp, which looks at the same message.
        if (!batch_->missing().empty()) return;
        const std::string rgba = batch_->file("gradient-rgba.png");
        const std::string rgb = batch_->file("gradient-rgb.png");
        ASSERT_TRUE(write_picture(gradient(4), rgba));
        ASSERT_TRUE(write_picture(gradient(3), rgb));
        const HueWarpSettings stored =
            settings(64.0, 127.5, 32.0, MODE_NONE, MODE_SINE, MODE_COSINE);
        // With all modes none this record would leave the picture unchanged, so wrongly accepting
        // it looks nothing like using the defaults.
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
        // This call comes first, before the script stores any record, so last values must fall
        // back to the defaults. The zero arguments must be ignored: stretch 0 with mode 0 would
        // turn the picture black.
        script += "(mapped \"fresh-last\" " + s(rgb) + " " + f("fresh-last.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-WITH-LAST-VALS i l 0 0 0 0 0 0)))\n";
        // Three different stretches and three different modes, so arguments landing in the wrong
        // channel change the picture.
        script += "(mapped \"full\" " + s(rgba) + " " + f("full.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-NONINTERACTIVE i l 127 64 100 0 1 2)))\n";
        // Stretches above 127 do not fit a signed byte and arrive as negative numbers.
        script += "(mapped \"signed\" " + s(rgb) + " " + f("signed.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-NONINTERACTIVE i l 128 200 0 0 1 0)))\n";
        script += "(mapped \"modes\" " + s(rgb) + " " + f("modes.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-NONINTERACTIVE i l 127 127 127 3 200 2)))\n";
        // The rectangle is given as x, y, width and height: 40 1 100 2 covers columns 40 to 139
        // and rows 1 and 2.
        script += "(mapped \"select\" " + s(rgba) + " " + f("select.png") +
                  " (lambda (i l) (gimp-image-select-rectangle i CHANNEL-OP-REPLACE 40 1 100 2)"
                  " (plug-in-huewarp RUN-NONINTERACTIVE i l 127 127 127 1 0 1)))\n";
        // The record is planted under the plug-in's data name, spelled with underscores, while the
        // procedure is called with dashes.
        script += "(gimp-procedural-db-set-data \"plug_in_huewarp\" 36 " +
                  scheme_bytes(record_bytes(stored, 36)) + ")\n";
        script += "(mapped \"stored\" " + s(rgb) + " " + f("stored.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-WITH-LAST-VALS i l 0 0 0 0 0 0)))\n";
        // This replaces the valid record under the same name, so the next run cannot pick up the
        // older one.
        script += "(gimp-procedural-db-set-data \"plug_in_huewarp\" 40 " +
                  scheme_bytes(record_bytes(other, 40)) + ")\n";
        script += "(mapped \"wrong-size\" " + s(rgb) + " " + f("wrong-size.png") +
                  " (lambda (i l) (plug-in-huewarp RUN-WITH-LAST-VALS i l 0 0 0 0 0 0)))\n";
        // The nine parameters are read back by index, 0 to 8. The grey image is tried last inside
        // status-of, which turns the failure into a reported result so that the script goes on.
        // Closing the port makes sure that the results reach the file.
        script += R"SCM(
(report "info" (gimp-procedural-db-proc-info "plug-in-huewarp"))
(let loop ((i 0))
  (when (< i 9)
    (report "arg" (gimp-procedural-db-proc-arg "plug-in-huewarp" i))
    (loop (+ i 1))))
(let* ((img (car (gimp-image-new 16 4 GRAY)))
       (layer (car (gimp-layer-new img 16 4 GRAY-IMAGE "grey" 100 NORMAL-MODE))))
  (gimp-image-insert-layer img layer 0 0)
  (gimp-drawable-fill layer FILL-WHITE)
  (report "grey" (status-of (lambda () (plug-in-huewarp RUN-NONINTERACTIVE img layer 128 128 128 0 1 2))))
  (report "grey-pixel" (vector->list (cadr (gimp-drawable-get-pixel layer 3 2)))))
(close-output-port out)
)SCM";
        result_ = new testkit::RunResult(batch_->run(script, 90s));
        // Read only after the host has ended, when the script is done writing.
        results_ = testkit::read_file(batch_->file("results.txt"));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete batch_;
        result_ = nullptr;
        batch_ = nullptr;
    }
    void SetUp() override {
        // The skip has to come first, because result_ is null when the host was never started.
        if (!batch_->missing().empty()) GTEST_SKIP() << batch_->missing();
        ASSERT_EQ(result_->exit_code, 0) << result_->err;
        // The plug-in is a process of its own, so a complaint there need not change the host's
        // exit code; its text has to be looked for.
        ASSERT_FALSE(sanitizer_complained(result_->err)) << result_->err;
    }
    static Picture load(const std::string& name) {
        Picture p;
        // On failure the caller gets an empty picture, which the size checks in expect_mapped then
        // reject.
        EXPECT_TRUE(read_picture(batch_->file(name), p)) << name;
        return p;
    }
    static bool reported(const std::string& line) {
        // Any part of the file may match, so a test can look for the end of a message without
        // spelling out what comes before it.
        return results_.find(line) != std::string::npos;
    }

    static GimpBatch* batch_;
    static testkit::RunResult* result_;
    static std::string results_;
};

GimpBatch* HueWarpInGimp::batch_ = nullptr;
testkit::RunResult* HueWarpInGimp::result_ = nullptr;
std::string HueWarpInGimp::results_;

TEST_F(HueWarpInGimp, RegistersOneImageProcedureWithNineParameters) {
    // The three numbers at the end are the procedure's type, its nine parameters and its zero
    // return values.
    EXPECT_TRUE(reported("(\"info\" (\"HueWarp Color Transformation Plug-In\" "
                         "\"No help yet. Just try it and you'll see!\" \"The huewarp authors\" "
                         "\"The huewarp authors\" \"1th May 1997\" 1 9 0))"))
        << results_;
    // The leading number is the host's parameter type; the stretches and modes share type 2, the
    // 8-bit integer.
    const char* const args[] = {
        "(0 \"run-mode\" \"Interactive, non-interactive\")",
        "(13 \"image\" \"Input image\")",
        "(16 \"drawable\" \"Input drawable\")",
        "(2 \"redstretch\" \"Red component stretching factor (0-128)\")",
        "(2 \"greenstretch\" \"Green component stretching factor (0-128)\")",
        "(2 \"bluestretch\" \"Blue component stretching factor (0-128)\")",
        "(2 \"redmode\" \"Red application mode (0:SIN;1:COS;2:NONE)\")",
        "(2 \"greenmode\" \"Green application mode (0:SIN;1:COS;2:NONE)\")",
        "(2 \"bluemode\" \"Blue application mode (0:SIN;1:COS;2:NONE)\")",
    };
    for (const char* a : args)
        EXPECT_TRUE(reported(std::string("(\"arg\" ") + a + ")")) << a << "\n" << results_;
    // The host writes its plug-in registry into the batch run's own settings folder. The menu
    // label, menu path and image types are checked there.
    const std::string pluginrc = testkit::read_file(batch_->file("gimp/pluginrc"));
    const auto at = pluginrc.find("(proc-def \"plug_in_huewarp\"");
    // This has to stop the test, since substr throws on a position past the end.
    ASSERT_NE(at, std::string::npos) << pluginrc;
    // Only the first 400 characters of the entry are searched, to keep later entries out of the
    // match. Longer texts in the registration could push the menu path beyond that.
    const std::string def = pluginrc.substr(at, 400);
    EXPECT_NE(def.find("\"Hue Warp\""), std::string::npos) << def;
    EXPECT_NE(def.find("(menu-path \"<Image>/Filters/Colors\")"), std::string::npos) << def;
    EXPECT_NE(def.find("\"RGB*\""), std::string::npos) << def;
}

TEST_F(HueWarpInGimp, GradientMapsEveryValueAndKeepsAlpha) {
    EXPECT_TRUE(reported("(\"full\" (\"ok\" (#t)))")) << results_;
    // At stretch 127 the sine peaks at value 192 with 254, so this picture stays clear of the cap.
    expect_mapped(gradient(4), load("full.png"), settings(127, 64, 100, 0, 1, 2), 0, 0, 256, 4,
                  "full");
}

// Green value 128 at stretch -56 through the cosine gives -112, which is stored as 144.
TEST_F(HueWarpInGimp, StretchArgumentsAreSignedBytes) {
    // 128 and 200 arrive as -128 and -56: the results wrap through the low 8 bits.
    expect_mapped(gradient(3), load("signed.png"), settings(-128, -56, 0, 0, 1, 0), 0, 0, 256, 4,
                  "signed");
}

TEST_F(HueWarpInGimp, UnknownModesLeaveTheirChannelAlone) {
    EXPECT_TRUE(reported("(\"modes\" (\"ok\" (#t)))")) << results_;
    // The argument 200 reaches the plug-in as -56, so the unknown modes are tried on both sides of
    // the valid range.
    expect_mapped(gradient(3), load("modes.png"), settings(127, 127, 127, 3, -56, 2), 0, 0, 256, 4,
                  "modes");
    const Picture out = load("modes.png");
    const Picture in = gradient(3);
    // The direct comparison with the input does not rest on the transform, which the check above
    // shares with the plug-in.
    EXPECT_EQ(std::memcmp(out.data.data(), in.data.data(), in.data.size()), 0);
}

TEST_F(HueWarpInGimp, PixelsOutsideARectangleSelectionStayAsTheyWere) {
    // Rows 0 and 3 and the columns on both sides must equal the input, alpha included.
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
    // The right size is part of the record's contract: a record of another length is dropped whole
    // and the defaults apply.
    expect_mapped(gradient(3), load("wrong-size.png"), HueWarpSettings{}, 0, 0, 256, 4,
                  "40-byte record");
}

TEST_F(HueWarpInGimp, GreyImageFailsWithTheExecutionErrorAndStaysUnchanged) {
    EXPECT_TRUE(reported("Procedure execution of plug-in-huewarp failed\")")) << results_;
    // The other message would mean that the host had turned the call down for its arguments; here
    // the plug-in has to run and report failure itself.
    EXPECT_FALSE(reported("invalid input arguments")) << results_;
    // White is 255, the fill from before the call.
    EXPECT_TRUE(reported("(\"grey-pixel\" (255))")) << results_;
}

} // namespace

namespace {

// 256 x 128, so that the preview has something to show in both directions.
Picture photo() {
    Picture p{256, 128, 3, {}};
    p.data.resize(std::size_t(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint8_t* px = &p.data[(std::size_t(y) * p.width + x) * 3];
            px[0] = std::uint8_t(x);
            px[1] = std::uint8_t(y * 2);
            // The lowest value is 255 - 127 - 63 = 65, so blue falls smoothly and never wraps.
            px[2] = std::uint8_t(255 - x / 2 - y / 2);
        }
    return p;
}

std::uint32_t rgb_of(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// The stored record as the results file shows it: ("tag" ("ok" (36 #(b0 b1 ...)))).
std::optional<HueWarpSettings> stored_in(const std::string& results, const std::string& tag) {
    // The length is part of the search text, so a record of any size but 36 counts as absent.
    const auto at = results.find("(\"" + tag + "\" (\"ok\" (36 #(");
    if (at == std::string::npos) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    const char* p = results.c_str() + results.find("#(", at) + 2;
    while (*p && *p != ')') {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // Without this a character that is not a number would leave p in place and loop forever.
        if (end == p) break;
        bytes.push_back(std::uint8_t(v));
        p = end;
    }
    // The size check in huewarp_load also turns down a list that broke off early.
    return huewarp_load(bytes);
}

// The process that owns a window: each run of the plug-in is a process of its own, while the
// server may hand a later one the same window id.
long window_pid(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The -1 stands for any failure: no such window, no property, or one of another shape.
    long pid = -1;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    // Xlib hands 32-bit properties over as an array of longs, hence the cast above to unsigned
    // long. The buffer is freed even if its shape was wrong.
    if (data) XFree(data);
    return pid;
}

// One host start: the dialog is first closed by the window manager, then opened again,
// changed from the keyboard and accepted.
TEST(HueWarpInteractive, DialogClosedLeavesTheImageAndOkAppliesAndStores) {
    GimpBatch batch;
    if (!batch.missing().empty()) GTEST_SKIP() << batch.missing();
    testkit::Xvfb& x = testkit::shared_xvfb();
    ASSERT_TRUE(x.ok());
    testkit::XConnection dpy;
    ASSERT_TRUE(write_picture(photo(), batch.file("photo.png")));

    auto f = [&](const std::string& n) { return scheme_string(batch.file(n)); };
    std::string script = scheme_prelude(batch.file("results.txt"));
    // Both dialogs work on the same layer in one host session. Asking for the stored data after
    // the first must raise an error, since a closed dialog stores nothing.
    script += "(define loaded (load-png " + f("photo.png") + "))\n" + R"SCM(
(define img (car loaded))
(define layer (cadr loaded))
(report "closed" (status-of (lambda () (plug-in-huewarp RUN-INTERACTIVE img layer 0 0 0 0 0 0))))
(report "closed-data" (status-of (lambda () (gimp-procedural-db-get-data "plug_in_huewarp"))))
)SCM";
    // The layer is saved before the second run, which will change it.
    script += "(save-png img layer " + f("closed.png") + ")\n" + R"SCM(
(report "ok" (status-of (lambda () (plug-in-huewarp RUN-INTERACTIVE img layer 0 0 0 0 0 0))))
(report "ok-data" (status-of (lambda () (gimp-procedural-db-get-data "plug_in_huewarp"))))
)SCM";
    script += "(save-png img layer " + f("ok.png") + ")\n(close-output-port out)\n";
    // The host is started without waiting for it, because the script blocks in each dialog until
    // this test answers it.
    testkit::Child gimp = batch.start(script);

    auto first = testkit::wait_for_window(dpy, "HueWarp", 60s);
    ASSERT_TRUE(first) << gimp.stderr_text();
    // The preview shows the image through the default curves.
    const Picture src = photo();
    const PreviewSize size = huewarp_preview_size(0, 0, 256, 128);
    std::vector<std::uint32_t> corners;
    // Two opposite corners are worked out from the source. The top left pixel 0, 0, 255 becomes 0,
    // 128, 131 by the default curves.
    for (auto [i, j] : {std::pair{0, 0}, std::pair{size.width - 1, size.height - 1}}) {
        const std::uint8_t* p =
            src.at(huewarp_sample(i, 0, 256, size.width), huewarp_sample(j, 0, 128, size.height));
        std::int16_t r = p[0], g = p[1], b = p[2];
        HueWarpSettings d;
        transform(&r, &g, &b, d.redstretch, d.greenstretch, d.bluestretch, d);
        const std::uint8_t mapped[3] = {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
        corners.push_back(rgb_of(mapped));
    }
    testkit::Image shot;
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            shot = testkit::grab(dpy, *first);
            if (shot.empty()) return false;
            std::size_t found = 0;
            // The preview's place in the window is not known here, so each colour may be found
            // anywhere in the grab.
            for (std::uint32_t c : corners)
                found += std::find(shot.pixels.begin(), shot.pixels.end(), c) != shot.pixels.end();
            return found == corners.size();
        },
        10s));
    testkit::save_png(shot, std::string(TEST_BUILD_DIR) + "/huewarp-dialog.png");
    // The owner is read while the window still exists; afterwards there would be nothing to
    // compare the second dialog with.
    const long first_pid = window_pid(dpy, *first);
    ASSERT_GT(first_pid, 0);
    testkit::send_delete_window(dpy, *first);
    // The closed dialog may still be listed while it goes away, and the new one may go away
    // under us: a window that is gone when asked about is no error.
    testkit::XErrorTrap trap(dpy);

    std::optional<Window> second;
    ASSERT_TRUE(testkit::poll_until(
        [&] {
            second = testkit::find_window(dpy, "HueWarp");
            // A window that has gone gives -1, which also differs from the first process, so the
            // number must be positive as well.
            return second && window_pid(dpy, *second) > 0 && window_pid(dpy, *second) != first_pid;
        },
        30s))
        << gimp.stderr_text();
    // The X server refuses the focus to a window that is not viewable.
    ASSERT_TRUE(testkit::poll_until([&] { return testkit::is_viewable(dpy, *second); }, 10s));
    // No window manager: give the dialog the keyboard, then from OK go back to the blue modes,
    // pick Cosine, and come forward to OK again.
    XSetInputFocus(dpy, *second, RevertToParent, CurrentTime);
    // Keys go to whichever window has the focus, so none is sent until the server confirms the
    // change.
    ASSERT_TRUE(testkit::poll_until(
        [&] {
            Window focus;
            int revert;
            XGetInputFocus(dpy, &focus, &revert);
            return focus == *second;
        },
        5s));
    testkit::xtest_key(dpy, XK_Tab, true);
    // Blue starts on sine and cosine is the next button, so one step to the right selects it.
    testkit::xtest_key(dpy, XK_Right);
    testkit::xtest_key(dpy, XK_Tab);
    testkit::xtest_key(dpy, XK_Return);

    auto code = gimp.wait_exit(60s);
    // Without an exit code the results and pictures may be unfinished, so nothing below is read.
    ASSERT_TRUE(code) << gimp.stderr_text();
    EXPECT_EQ(*code, 0) << gimp.stderr_text();
    EXPECT_FALSE(sanitizer_complained(gimp.stderr_text())) << gimp.stderr_text();
    const std::string results = testkit::read_file(batch.file("results.txt"));
    EXPECT_NE(results.find("(\"closed\" (\"ok\" (#t)))"), std::string::npos) << results;
    EXPECT_NE(results.find("(\"closed-data\" (\"error\""), std::string::npos) << results;
    EXPECT_NE(results.find("(\"ok\" (\"ok\" (#t)))"), std::string::npos) << results;

    Picture closed, ok;
    ASSERT_TRUE(read_picture(batch.file("closed.png"), closed));
    EXPECT_EQ(closed.data, src.data);
    // The defaults with one change are what the keys should have produced; the stored record and
    // the saved picture are both held against it.
    HueWarpSettings chosen;
    chosen.bluemode = MODE_COSINE;
    const auto stored = stored_in(results, "ok-data");
    ASSERT_TRUE(stored) << results;
    EXPECT_EQ(stored->redstretch, 128.0);
    EXPECT_EQ(stored->redmode, MODE_COSINE);
    EXPECT_EQ(stored->greenmode, MODE_SINE);
    EXPECT_EQ(stored->bluemode, MODE_COSINE);
    ASSERT_TRUE(read_picture(batch.file("ok.png"), ok));
    expect_mapped(src, ok, chosen, 0, 0, 256, 128, "accepted dialog");
}

} // namespace
