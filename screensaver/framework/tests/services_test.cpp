// The framework's X services in this process against the test kit's Xvfb: visual selection,
// colours in a real 8-bit colormap that is (nearly) full, the erase transitions and the screen
// grab.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstring>

#include "ssframework/framework.h"
#include "testkit/poll.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

// Calls the framework's functions directly and compares their results, their warnings on stderr
// and the pixels on screen with what is expected. The framework reads globals that this code has
// to supply: the class and program name here, and the resource database that use_resources()
// installs. Each test opens its own display connection, but the X server is shared, so whatever a
// test does to the root window has to be undone before the next one. Screen 0 is the 24-bit
// TrueColor screen and screen 1 the 8-bit PseudoColor one.
const char* display_class = "Test";
// The comma expression sets program_name during static initialisation, before any test runs. The
// name starts the expected warnings ("test: ...") and the resource names ("test.good").
static const bool program_named = (program_name = "test", true);

using namespace testkit;
using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// SetUp opens the connection and TearDown gives back the connection and the resource database, so
// no resource set by one test reaches another.
class Services : public testing::Test {
  protected:
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "Xvfb could not be started";
        dpy_ = shared_xvfb().open(0);
        ASSERT_NE(dpy_, nullptr);
        XrmInitialize();
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when dpy_ is still null. The global
        // is reset because the next test would otherwise see a freed database.
        if (resource_database) XrmDestroyDatabase(resource_database);
        resource_database = nullptr;
        if (dpy_) XCloseDisplay(dpy_);
    }
    // Call this at most once per test: TearDown frees just the database installed last.
    void use_resources(const char* text) { resource_database = XrmGetStringDatabase(text); }
    Screen* screen(int n) { return ScreenOfDisplay(dpy_, n); }

    // Creates and maps a borderless window and waits up to 5 s for it to become viewable. The
    // caller destroys it. With black_background false the window has no background at all, so
    // clearing it leaves its pixels as they were.
    Window window(int x, int y, int width, int height, bool black_background = true,
                  int screen_number = 0) {
        XSetWindowAttributes a{};
        a.background_pixel = BlackPixel(dpy_, screen_number);
        // Keeps a window manager from moving or framing the window, so its position on the screen
        // is exactly the one asked for.
        a.override_redirect = True;
        // The server reads just the attributes named in the mask, so both background fields can be
        // filled in while one of them takes effect.
        unsigned long mask = CWOverrideRedirect | (black_background ? CWBackPixel : CWBackPixmap);
        a.background_pixmap = None;
        Window w = XCreateWindow(dpy_, RootWindow(dpy_, screen_number), x, y,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, mask, &a);
        XMapWindow(dpy_, w);
        XSync(dpy_, False);
        poll_until([&] { return is_viewable(dpy_, w); }, 5s);
        return w;
    }

    Display* dpy_ = nullptr;
};

// ---- visuals ---------------------------------------------------------------------------------

TEST_F(Services, VisualKeywords) {
    Screen* s0 = screen(0);
    Screen* s1 = screen(1);
    Visual* truecolor = visual_from_spec(s0, "TrueColor", false, true);
    ASSERT_NE(truecolor, nullptr);
    EXPECT_EQ(class_of_visual(s0, truecolor), TrueColor);
    EXPECT_EQ(visual_from_spec(s0, "truecolor", false, true), truecolor);
    EXPECT_EQ(depth_of_visual(s0, truecolor), 24);

    VisualID id = XVisualIDFromVisual(DefaultVisualOfScreen(s0));
    // A visual can be given by its id as well as by keyword, in hexadecimal or in decimal.
    char hex[32], decimal[32];
    snprintf(hex, sizeof hex, "0x%lx", id);
    snprintf(decimal, sizeof decimal, "%lu", id);
    EXPECT_EQ(visual_from_spec(s0, hex, false, true), DefaultVisualOfScreen(s0));
    EXPECT_EQ(visual_from_spec(s0, decimal, false, true), DefaultVisualOfScreen(s0));

    // An unknown keyword falls back to the default visual, while an unknown id or a missing
    // monochrome visual gives null. The keyword is reported in lower case.
    CaptureStderr();
    EXPECT_EQ(visual_from_spec(s0, "Purple", false, true), DefaultVisualOfScreen(s0));
    EXPECT_EQ(visual_from_spec(s0, "0x7777", false, true), nullptr);
    EXPECT_EQ(visual_from_spec(s1, "mono", false, true), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "test: unrecognized visual \"purple\".\n"
                                   "test: no visual with id 0x7777.\n"
                                   "test: no monochrome visuals.\n");

    // The 8-bit screen: PseudoColor default, no deep TrueColor to prefer.
    EXPECT_EQ(class_of_visual(s1, best_visual(s1, false, false)), PseudoColor);
    EXPECT_EQ(class_of_visual(s1, best_visual(s1, true, false)), PseudoColor);
    EXPECT_EQ(class_of_visual(s0, best_visual(s0, false, false)), TrueColor);
    // The third argument decides between the two grey classes: false gives StaticGray, true gives
    // GrayScale, whose cells can be written.
    EXPECT_EQ(class_of_visual(s1, visual_from_spec(s1, "gray", false, false)), StaticGray);
    EXPECT_EQ(class_of_visual(s1, visual_from_spec(s1, "grey", true, false)), GrayScale);
    EXPECT_EQ(class_of_visual(s1, visual_from_spec(s1, "color", false, false)), PseudoColor);
    EXPECT_TRUE(visual_has_writable_cells(s1, DefaultVisualOfScreen(s1)));
    EXPECT_FALSE(visual_has_writable_cells(s0, DefaultVisualOfScreen(s0)));
    EXPECT_EQ(cells_of_visual(s1, DefaultVisualOfScreen(s1)), 256);
    EXPECT_EQ(index_of_screen(s1), 1);
    Visual* gl = visual_from_spec(s0, "gl", false, true);
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(class_of_visual(s0, gl), TrueColor);
    // The result may be another visual than the one passed in, so class and depth are compared
    // instead of the pointers.
    Visual* similar = similar_visual(s0, truecolor);
    EXPECT_EQ(class_of_visual(s0, similar), TrueColor);
    EXPECT_EQ(depth_of_visual(s0, similar), 24);

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print_visual_info(out, s1, DefaultVisualOfScreen(s1), true);
    print_visual_info(out, s1, DefaultVisualOfScreen(s1), false);
    // The memory stream's buffer is complete once the stream is closed, so text must not be read
    // before this. The buffer then belongs to the test, which frees it.
    fclose(out);
    char expected[160];
    unsigned v1 = static_cast<unsigned>(XVisualIDFromVisual(DefaultVisualOfScreen(s1)));
    snprintf(expected, sizeof expected,
             "0x%02x (PseudoColor, depth:  8, cmap: 256)\n0x%02x (PseudoColor, depth:  8, cmap: "
             "default)\n",
             v1, v1);
    EXPECT_STREQ(text, expected);
    free(text);

    // Xrm keeps trailing blanks as part of a value, so the lookup has to cope with "StaticColor
    // ".
    use_resources("test.visualID:\tStaticColor  \n");
    EXPECT_EQ(class_of_visual(s1, default_visual_choice(s1)), StaticColor);
}

// ---- colours in a real PseudoColor colormap ----------------------------------------------------

TEST_F(Services, RampsAndColormapsInANearlyFullColormap) {
    Screen* s1 = screen(1);
    Visual* visual = DefaultVisualOfScreen(s1);
    // A private colormap starts with all 256 cells free, whatever other clients hold in the
    // default one. That makes the counts below exact: 256 - 216 = 40.
    Colormap cmap = XCreateColormap(dpy_, RootWindowOfScreen(s1), visual, AllocNone);
    // Leave exactly 40 cells free.
    std::vector<unsigned long> taken(216);
    ASSERT_TRUE(XAllocColorCells(dpy_, cmap, False, nullptr, 0, taken.data(), 216));

    std::vector<XColor> colors(200);
    // n goes in as the number of colours wanted and comes back as the number obtained, so it is
    // set again before each call.
    int n = 200;
    CaptureStderr();
    build_color_ramp(dpy_, cmap, 0, 1, 1, 359, 1, 1, colors.data(), n, false, true, false);
    EXPECT_EQ(GetCapturedStderr(), "test: wanted 200 colors; got 39.\n");
    EXPECT_EQ(n, 39);
    // Gives the cells back, so the next ramp starts from 40 free cells again.
    release_colors(dpy_, cmap, colors.data(), n);

    n = 200;
    CaptureStderr();
    build_color_ramp(dpy_, cmap, 0, 1, 1, 359, 1, 1, colors.data(), n, false, true, true);
    // The text does not matter here, but the capture has to be ended: gtest allows one stderr
    // capture at a time.
    GetCapturedStderr();
    ASSERT_EQ(n, 39);
    // The writable cells hold the ramp's colours.
    std::vector<XColor> stored(colors.begin(), colors.begin() + n);
    // Replaces the copied colours with what the server holds for the same pixels, so the loop
    // compares the request with the real cells.
    XQueryColors(dpy_, cmap, stored.data(), n);
    // Compares the upper 8 of 16 bits, as the server may round a colour to the precision of the
    // screen.
    for (int i = 0; i < n; i++)
        EXPECT_EQ(stored[i].red >> 8, colors[i].red >> 8) << i;
    // Rotating writable cells moves the colours through the same pixels.
    unsigned short first_red = colors[0].red;
    shift_color_cells(dpy_, cmap, colors.data(), n, 1);
    // Asks the server and not the array: after a shift by one, the second pixel must show the
    // colour the first one had.
    XColor probe{};
    probe.pixel = colors[1].pixel;
    XQueryColor(dpy_, cmap, &probe);
    EXPECT_EQ(probe.red >> 8, first_red >> 8);
    release_colors(dpy_, cmap, colors.data(), n);

    // Random writable colours get all 40 cells in halving chunks.
    n = 100;
    // The flag goes in as a wish and comes back as what was achieved: true after the random
    // colormap, false once no cell is left.
    bool writable = true;
    CaptureStderr();
    build_random_colormap(dpy_, visual, cmap, colors.data(), n, true, true, writable, true);
    EXPECT_EQ(GetCapturedStderr(), "test: wanted 100 writable colors; got 40.\n");
    // These 40 colours are not released on purpose, because the next step needs a full colormap.
    EXPECT_EQ(n, 40);
    EXPECT_TRUE(writable);

    // Now full: writable cells fail, read-only ones too.
    n = 30;
    writable = true;
    CaptureStderr();
    build_smooth_colormap(dpy_, visual, cmap, colors.data(), n, true, writable, true);
    // (A two-point path is a ramp, which reports its own read-only shortfall first.)
    std::string err = GetCapturedStderr();
    const std::string last = "test: wanted 30 writable colors; got 0 read-only colors.\n";
    // Without this check a shorter message would make the unsigned subtraction below wrap around,
    // and substr() would throw.
    ASSERT_GE(err.size(), last.size());
    EXPECT_EQ(err.substr(err.size() - last.size()), last);
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(writable);
    // Freeing the colormap also frees the cells still allocated in it.
    XFreeColormap(dpy_, cmap);
}

TEST_F(Services, PixelResourcesFallBackToBlackOrWhite) {
    use_resources("test.good:\tred \t\ntest.bad:\tnot-a-colour\n");
    Colormap cmap = DefaultColormap(dpy_, 0);
    XColor red{};
    XParseColor(dpy_, cmap, "red", &red);
    // Allocating the same red here yields the pixel that res_pixel() should return.
    XAllocColor(dpy_, cmap, &red);
    EXPECT_EQ(res_pixel("good", "Foreground", dpy_, cmap), red.pixel);
    CaptureStderr();
    // A value that cannot be parsed is reported, and the class name then picks the colour: black
    // for Background, white for Foreground.
    EXPECT_EQ(res_pixel("bad", "Background", dpy_, cmap), BlackPixel(dpy_, 0));
    EXPECT_EQ(res_pixel("bad", "Foreground", dpy_, cmap), WhitePixel(dpy_, 0));
    EXPECT_EQ(GetCapturedStderr(),
              "test: can't parse color not-a-colour\ntest: can't parse color not-a-colour\n");
    // A missing resource is treated alike: TextBackground gives black, Ground gives white.
    EXPECT_EQ(res_pixel("missing", "TextBackground", dpy_, cmap), BlackPixel(dpy_, 0));
    EXPECT_EQ(res_pixel("missing", "Ground", dpy_, cmap), WhitePixel(dpy_, 0));
}

// ---- erasing ---------------------------------------------------------------------------------

double black_share(Display* dpy, Window w) {
    Image image = grab(dpy, w);
    size_t black = 0;
    // The mask drops the bits above the 24 colour bits.
    for (uint32_t p : image.pixels)
        black += (p & 0xffffff) == 0;
    // A failed grab counts as 0, not as 0/0, so it fails the checks that expect a black window.
    return image.pixels.empty() ? 0 : static_cast<double>(black) / image.pixels.size();
}

TEST_F(Services, EveryEraseModeLeavesTheWindowBlack) {
    // From a single pixel to a wide, flat strip, so that modes which divide the window into parts
    // also meet sizes too small to divide.
    struct Size {
        int width, height;
    } sizes[] = {{1, 1}, {7, 5}, {13, 40}, {200, 150}, {640, 31}};
    // A fixed seed makes the run repeatable.
    seed_random(5);
    XGCValues values{};
    values.foreground = BlackPixel(dpy_, 0);
    // Otherwise each copy made with this GC would put an exposure event into the queue, which
    // nobody reads here.
    values.graphics_exposures = False;
    GC black = XCreateGC(dpy_, RootWindow(dpy_, 0), GCForeground | GCGraphicsExposures, &values);
    GC white = XCreateGC(dpy_, RootWindow(dpy_, 0), 0, nullptr);
    XSetForeground(dpy_, white, WhitePixel(dpy_, 0));
    for (const Size& size : sizes) {
        for (bool own_pattern_only : {true, false}) {
            // Without a background the final clear does nothing, so only the pattern blackens.
            Window w = window(300, 300, size.width, size.height, !own_pattern_only);
            for (int mode = 0; mode <= 10; mode++) {
                // Each mode starts from white, or it would profit from the black left by the one
                // before. The rectangle is larger than any of the sizes and is clipped to the
                // window.
                XFillRectangle(dpy_, w, white, 0, 0, 1000, 1000);
                XSync(dpy_, False);
                erase_with_mode(dpy_, w, black, size.width, size.height, mode, 0);
                double share = black_share(dpy_, w);
                // With a background the result must be black to the last pixel. Without one, just
                // the two wide sizes are checked, mode 1 is left out, and a few leftovers are
                // allowed: of 200 x 150 = 30000 pixels, fewer than 900 may stay.
                if (!own_pattern_only) {
                    EXPECT_EQ(share, 1.0) << size.width << "x" << size.height << " mode " << mode;
                } else if (size.width >= 200 && mode != 1) {
                    EXPECT_GT(share, 0.97) << size.width << "x" << size.height << " mode " << mode;
                }
            }
            XDestroyWindow(dpy_, w);
        }
    }
    XFreeGC(dpy_, black);
    XFreeGC(dpy_, white);
}

TEST_F(Services, AnimatedEraseReadsItsResources) {
    use_resources("test.eraseMode:\t8  \ntest.eraseSpeed:\t0\n");
    Window w = window(10, 10, 120, 90);
    GC white = XCreateGC(dpy_, w, 0, nullptr);
    XSetForeground(dpy_, white, WhitePixel(dpy_, 0));
    XFillRectangle(dpy_, w, white, 0, 0, 120, 90);
    auto t0 = std::chrono::steady_clock::now();
    // The call takes no mode or speed, so both have to come from the resources set above.
    erase_window_animated(dpy_, w);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s); // speed 0: no pauses
    EXPECT_EQ(black_share(dpy_, w), 1.0);
    XFreeGC(dpy_, white);
    XDestroyWindow(dpy_, w);
}

// ---- grabbing --------------------------------------------------------------------------------

// Paints a pattern that differs at every pixel of a 64-pixel tile into the root's background.
Pixmap patterned_root(Display* dpy) {
    Window root = RootWindow(dpy, 0);
    Pixmap tile = XCreatePixmap(dpy, root, 64, 64, static_cast<unsigned>(DefaultDepth(dpy, 0)));
    GC gc = XCreateGC(dpy, tile, 0, nullptr);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Red is x * 4, green y * 4 and blue x + y; the point (10, 5) gets 0x28140f. Red and
            // green alone tell any two points of the tile apart, so even a shift by one pixel
            // shows in a comparison.
            XSetForeground(
                dpy, gc,
                static_cast<unsigned long>((x * 4) << 16 | (y * 4) << 8 | ((x + y) & 0xff)));
            XDrawPoint(dpy, tile, gc, x, y);
        }
    XFreeGC(dpy, gc);
    XSetWindowBackgroundPixmap(dpy, root, tile);
    // Setting a background changes nothing on the screen until the window is cleared.
    XClearWindow(dpy, root);
    XSync(dpy, False);
    // The caller owns the tile and has to free it.
    return tile;
}

// Puts back a black root. The server is shared, so a pattern left behind would show up in later
// tests.
void reset_root(Display* dpy) {
    XSetWindowBackground(dpy, RootWindow(dpy, 0), BlackPixel(dpy, 0));
    XClearWindow(dpy, RootWindow(dpy, 0));
    XSync(dpy, False);
}

TEST_F(Services, GrabOfTheRealRootBecomesItsBackground) {
    // The longest waits a window grab may take, so that skipping them shows on a busy machine.
    use_resources("test.grabWindowDelay:\t20\ntest.grabRootDelay:\t20\n");
    Window root = RootWindow(dpy_, 0);
    Pixmap tile = patterned_root(dpy_);
    Image before = grab(dpy_, root, 0, 0, 300, 200);
    // Drop the tile: only the grab can bring the pattern back.
    XSetWindowBackground(dpy_, root, BlackPixel(dpy_, 0));
    // The pattern is still visible now, because the root has not been cleared since its background
    // changed. That visible copy is what the grab has to read.
    XFreePixmap(dpy_, tile);
    auto t0 = std::chrono::steady_clock::now();
    grab_screen(screen(0), root);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s); // no wait on the real root
    // The clear repaints the root from its background, which brings the pattern back just if the
    // grab installed it there.
    XClearWindow(dpy_, root);
    XSync(dpy_, False);
    Image after = grab(dpy_, root, 0, 0, 300, 200);
    EXPECT_EQ(differing_pixels(before, after), 0u);
    // Two blank images would also be equal, so the picture must be shown to hold the pattern.
    EXPECT_GT(count_colours(after), 1000u);
    reset_root(dpy_);
}

TEST_F(Services, GrabIntoAWindowKeepsTheScreenUnderIt) {
    use_resources("test.grabWindowDelay:\t25\n"); // out of range: the default wait
    Pixmap tile = patterned_root(dpy_);
    // Exactly the area the window is about to cover, so the two images can be compared pixel by
    // pixel.
    Image under = grab(dpy_, RootWindow(dpy_, 0), 100, 80, 240, 160);
    Window w = window(100, 80, 240, 160);
    GC red = XCreateGC(dpy_, w, 0, nullptr);
    XSetForeground(dpy_, red, 0xff0000);
    // Red does not occur in the pattern, so any part of the window the grab fails to replace
    // counts as a difference.
    XFillRectangle(dpy_, w, red, 0, 0, 240, 160);
    XSync(dpy_, False);
    EXPECT_FALSE(draws_on_virtual_root(screen(0), w));
    EXPECT_FALSE(is_saver_window(dpy_, w));
    auto t0 = std::chrono::steady_clock::now();
    grab_screen(screen(0), w);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 66ms);
    EXPECT_TRUE(is_viewable(dpy_, w));
    Image inside = grab(dpy_, w);
    EXPECT_EQ(differing_pixels(under, inside), 0u);

    // The saver's window waits longer and is recognised by its property.
    Window saver = window(400, 300, 100, 100);
    const char version[] = "1.0";
    // The length 3 leaves out the terminating zero of "1.0".
    XChangeProperty(dpy_, saver, XInternAtom(dpy_, "_NOCTURNE_VERSION", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(version), 3);
    XSync(dpy_, False);
    EXPECT_TRUE(is_saver_window(dpy_, saver));
    t0 = std::chrono::steady_clock::now();
    grab_screen(screen(0), saver);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
    // Polled, since the window may need a moment to be viewable again after the grab.
    EXPECT_TRUE(poll_until([&] { return is_viewable(dpy_, saver); }, 5s));
    XFreeGC(dpy_, red);
    XDestroyWindow(dpy_, w);
    XDestroyWindow(dpy_, saver);
    // The tile is still the root's background here. The server keeps its storage until
    // reset_root() replaces it.
    XFreePixmap(dpy_, tile);
    reset_root(dpy_);
}

} // namespace
