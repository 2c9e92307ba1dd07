// Displays drawing on the root window: the picture tileshift takes from the screen, and a
// two-dimensional display on the root. A binary of its own, so that its X server's root is
// nobody else's.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <map>
#include <memory>

#include "display_run.h"

using namespace testkit;
using namespace displays_test;

namespace {

// Runs displays with -root and reads the root window back. For tileshift the root is first painted
// with squares of different colours, and the grabs that follow are checked to be a rearrangement
// of those squares; attraction only has to show motion. The tests share one root, so TearDown
// gives it a black background again. The tile size here serves as the side of the painted squares
// and as both the grid size and the increment passed to tileshift.
constexpr int kTile = 64;

class RootDisplays : public testing::Test {
  protected:
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "Xvfb could not be started";
        dpy_ = std::make_unique<XConnection>();
        ASSERT_NE(dpy_->get(), nullptr);
    }
    // GoogleTest calls this even after SetUp has skipped or failed, hence the null checks. A new
    // background does not show until the window is cleared.
    void TearDown() override {
        if (!dpy_ || !dpy_->get()) return;
        XSetWindowBackground(dpy(), DefaultRootWindow(dpy()), BlackPixel(dpy(), 0));
        XClearWindow(dpy(), DefaultRootWindow(dpy()));
        XSync(dpy(), False);
    }
    Display* dpy() { return dpy_->get(); }
    std::unique_ptr<XConnection> dpy_;
};

// Column 2, row 1 gives 0x302880. No square is black, so black can stand for the hole. A column or
// row of 28 would overflow its byte.
uint32_t square_colour(int column, int row) {
    return static_cast<uint32_t>(0x20 + column * 8) << 16 |
           static_cast<uint32_t>(0x20 + row * 8) << 8 | 0x80;
}

TEST_F(RootDisplays, TileshiftLeavesAPermutationOfTheScreenWithOneHole) {
    Window root = DefaultRootWindow(dpy());
    XWindowAttributes a{};
    XGetWindowAttributes(dpy(), root, &a);
    const int columns = a.width / kTile, rows = a.height / kTile;
    ASSERT_EQ(a.width % kTile, 0);
    ASSERT_EQ(a.height % kTile, 0);
    // A root of uniquely coloured squares, one per tile of the grid.
    Pixmap picture = XCreatePixmap(dpy(), root, static_cast<unsigned>(a.width),
                                   static_cast<unsigned>(a.height), static_cast<unsigned>(a.depth));
    GC gc = XCreateGC(dpy(), picture, 0, nullptr);
    std::map<uint32_t, int> original;
    for (int c = 0; c < columns; c++)
        for (int r = 0; r < rows; r++) {
            XSetForeground(dpy(), gc, square_colour(c, r));
            XFillRectangle(dpy(), picture, gc, c * kTile, r * kTile, kTile, kTile);
            original[square_colour(c, r)] = r * columns + c;
        }
    XSetWindowBackgroundPixmap(dpy(), root, picture);
    XClearWindow(dpy(), root);
    XFreeGC(dpy(), gc);
    XFreePixmap(dpy(), picture);
    // The child has a connection of its own, so the server must have finished the painting before
    // the child starts and takes its picture.
    XSync(dpy(), False);

    Child child = start_display("tileshift", {"-root", "-grid-size", std::to_string(kTile), "-ibw",
                                              "0", "-increment", std::to_string(kTile), "-delay",
                                              "0", "-delay2", "100000"});
    // Between moves every tile's centre shows one of the squares, each once, and one black
    // hole; wait for a picture that has moved a few tiles.
    std::string last;
    bool permuted = poll_until(
        [&] {
            Image image = grab(dpy(), root);
            if (image.empty()) return false;
            std::map<uint32_t, int> seen;
            int holes = 0, moved = 0;
            for (int c = 0; c < columns; c++)
                for (int r = 0; r < rows; r++) {
                    uint32_t p = image.at(c * kTile + kTile / 2, r * kTile + kTile / 2) & 0xffffff;
                    if (p == 0) {
                        holes++;
                        continue;
                    }
                    auto it = original.find(p);
                    // A foreign colour, or one met a second time (the post-increment then yields
                    // 1), rejects only this grab, and the polling goes on.
                    if (it == original.end() || seen[p]++) return false;
                    // With 16 columns, the square painted at column 2, row 1 has index 18; found
                    // at any other place it counts as moved.
                    moved += it->second != r * columns + c;
                }
            last = std::to_string(holes) + " holes, " + std::to_string(moved) + " moved";
            return holes == 1 && moved >= 3;
        },
        40s, 50ms);
    EXPECT_TRUE(permuted) << last << "; " << child.stderr_text();
    child.kill_and_wait();
    EXPECT_TRUE(clean_report(child.stderr_text())) << child.stderr_text();
}

TEST_F(RootDisplays, AttractionOnTheRoot) {
    Child child = start_display("attraction", {"-root"});
    // Two grabs must differ, so a still picture on the root does not pass.
    EXPECT_TRUE(shows_animation(dpy(), DefaultRootWindow(dpy()), 20s));
    EXPECT_TRUE(child.running()) << child.stderr_text();
    child.kill_and_wait();
    EXPECT_TRUE(clean_report(child.stderr_text())) << child.stderr_text();
}

} // namespace
