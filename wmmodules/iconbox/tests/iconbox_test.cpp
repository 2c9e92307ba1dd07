// BriskIconBox under wmhost on Xvfb: arguments and mask, items for real windows, rules, desks,
// sorting, the frame, click kinds, bindings, a client's shaped icon window, idling and the end.
#include <gtest/gtest.h>
// gtest before the X headers: Xlib's None macro breaks gtest's templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"
#include "wmhost/testing.h"
#include "wmlib/module.h"

using namespace std::chrono_literals;

namespace {

const std::string kData = TEST_DATA_DIR;
// wmhost does not move the box to another desk when desks change.
const std::string kSticky = "Style \"BriskIconBox\" Sticky\n";

struct Rect {
    Window w = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

Rect GeometryOf(Display* d, Window w) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth)) return {};
    return {w, x, y, static_cast<int>(width), static_cast<int>(height), testkit::is_viewable(d, w)};
}

// A button event sent straight to a window, with the time a real server would have stamped.
void SendButton(Display* d, Window w, int type, unsigned int button, Time time) {
    XButtonEvent ev{};
    ev.type = type;
    ev.display = d;
    ev.window = w;
    ev.root = DefaultRootWindow(d);
    ev.x = ev.y = 5;
    ev.button = button;
    ev.time = time;
    ev.same_screen = True;
    if (type == ButtonRelease) ev.state = Button1Mask << (button - 1);
    XSendEvent(d, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
               reinterpret_cast<XEvent*>(&ev));
}

// A top-level window of the test's own with the hints given, mapped under wmhost.
Window MapClient(Display* d, const char* name, XWMHints& hints) {
    const Window w =
        XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 120, 80, 0, 0, 0x808080);
    XStoreName(d, w, name);
    XSetWMHints(d, w, &hints);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

class IconBox : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(x_.get(), nullptr) << "no X server";
        trap_ = std::make_unique<testkit::XErrorTrap>(x_);
        XFontStruct* f = XLoadQueryFont(x_, "fixed");
        ASSERT_NE(f, nullptr);
        label_h_ = f->ascent + f->descent + 6;
        XFreeFont(x_, f);
    }
    void TearDown() override {
        host_.reset();
        apps_.clear();
    }

    // Starts the box and waits until it shows the window list.
    bool Start(const std::string& config, std::vector<std::string> wmhost_args = {}) {
        wmhost::Options o;
        o.config_text = kSticky + config;
        o.wmhost_args = {"--icon-path", kData, "--pixmap-path", kData};
        o.wmhost_args.insert(o.wmhost_args.end(), wmhost_args.begin(), wmhost_args.end());
        host_ = std::make_unique<wmhost::Host>(testkit::bin_path("BriskIconBox"),
                                               std::vector<std::string>{}, o);
        if (!host_->ok() || !host_->expect("Send_WindowList", 10s)) return false;
        auto w = testkit::wait_for_window(x_, "BriskIconBox", 10s);
        if (!w) return false;
        box_ = *w;
        if (!testkit::poll_until([&] { return testkit::is_viewable(x_, box_); }, 5s)) return false;
        for (Window c : testkit::children_of(x_, box_)) {
            const auto grand = testkit::children_of(x_, c);
            if (grand.size() == 1) area_ = grand[0];
        }
        return area_ != 0;
    }

    wmhost::TestApp& App(std::vector<std::string> args) {
        apps_.push_back(std::make_unique<wmhost::TestApp>(args));
        return *apps_.back();
    }

    // The mapped label windows of the icon area, left to right, top to bottom.
    std::vector<Rect> Labels() {
        std::vector<Rect> out;
        for (Window c : testkit::children_of(x_, area_)) {
            Rect r = GeometryOf(x_, c);
            if (r.viewable && r.height == label_h_) out.push_back(r);
        }
        std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
            return std::tie(a.y, a.x) < std::tie(b.y, b.x);
        });
        return out;
    }
    bool LabelsAre(size_t n) {
        return testkit::poll_until([&] { return Labels().size() == n; }, 5s);
    }
    // The icon window above a label: the mapped child whose cell is the label's.
    std::optional<Rect> IconAbove(const Rect& label) {
        for (Window c : testkit::children_of(x_, area_)) {
            Rect r = GeometryOf(x_, c);
            if (r.viewable && r.height != label_h_ && r.y < label.y && r.x >= label.x &&
                r.x < label.x + label.width)
                return r;
        }
        return std::nullopt;
    }

    pid_t ModulePid() {
        std::istringstream in(host_->request("modules"));
        int index = -1;
        pid_t pid = -1;
        in >> index >> pid;
        return pid;
    }

    // A press at the scroll bar's origin and its release at (x, y) of the bar.
    void DragBar(Window bar, int x, int y) {
        XButtonEvent ev{};
        ev.type = ButtonPress;
        ev.window = bar;
        ev.button = 1;
        ev.same_screen = True;
        XSendEvent(x_, bar, True, ButtonPressMask, reinterpret_cast<XEvent*>(&ev));
        ev.type = ButtonRelease;
        ev.x = x;
        ev.y = y;
        XSendEvent(x_, bar, True, ButtonReleaseMask, reinterpret_cast<XEvent*>(&ev));
        XFlush(x_);
    }

    void Click(Window w, std::initializer_list<int> types, Time start = 1000) {
        Time t = start;
        for (int type : types)
            SendButton(x_, w, type, 1, t += 40);
        XFlush(x_);
    }

    testkit::XConnection x_;
    std::unique_ptr<testkit::XErrorTrap> trap_;
    std::unique_ptr<wmhost::Host> host_;
    std::vector<std::unique_ptr<wmhost::TestApp>> apps_;
    Window box_ = 0, area_ = 0;
    int label_h_ = 0;
};

TEST(IconBoxArguments, WrongCountsAreRefused) {
    const std::string box = testkit::bin_path("BriskIconBox");
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {box, "1", "2", "3", "4"}, {box, "1", "2", "3", "4", "5", "6", "7"}}) {
        const auto r = testkit::run(argv, 5s);
        EXPECT_EQ(r.exit_code, 1) << argv.size();
        EXPECT_EQ(r.err, "BriskIconBox Version 2.2.4 should only be executed by brisk!\n");
    }
}

TEST_F(IconBox, MaskFollowsTheConfigurationReadBeforeIt) {
    struct Case {
        std::string config;
        unsigned long mask;
    } cases[] = {
        {"", 0x3C7FA4},
        {"*BriskIconBoxHilightFocusWin\n", 0x3C7FA4 | PktFocusChange},
        {"*BriskIconBoxResolution desk\n", 0x3C7FA4 | PktNewDesk},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Start(c.config)) << (host_ ? host_->log() : "");
        EXPECT_EQ(host_->mask(), c.mask) << c.config;
        const auto frames = host_->frames();
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames[0].text, "Send_ConfigInfo");
        EXPECT_EQ(frames[1].text.rfind("SET_MASK ", 0), 0u);
        host_.reset();
    }
}

TEST_F(IconBox, WmIconSizeIsSetOnTheRoot) {
    ASSERT_TRUE(Start("*BriskIconBoxSetWMIconSize\n*BriskIconBoxMaxIconSize 32x24\n"));
    XIconSize* sizes = nullptr;
    int count = 0;
    ASSERT_TRUE(XGetIconSizes(x_, DefaultRootWindow(x_.get()), &sizes, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(sizes[0].min_width, 36);
    EXPECT_EQ(sizes[0].max_width, 36);
    EXPECT_EQ(sizes[0].min_height, 28);
    EXPECT_EQ(sizes[0].max_height, 28);
    EXPECT_EQ(sizes[0].width_inc, 0);
    XFree(sizes);
}

TEST_F(IconBox, ItemsOnlyForWindowsWithoutIconsOfTheirOwn) {
    auto& app = App({"--name", "editor"});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(Start("*BriskIconBoxMouse 1 Click Iconify\n"));
    ASSERT_TRUE(LabelsAre(1)) << host_->log();

    // A window the manager draws an icon for, and a transient, come before a good one.
    auto add = [&](std::uint32_t id, std::uint32_t flags, const std::string& name) {
        std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
        body[0] = body[1] = id;
        body[8] = flags;
        host_->inject(PktAddWindow, body);
        for (unsigned long t : {PktWindowName, PktIconName, PktResClass, PktResName})
            host_->inject(t, {id, id, 0}, name);
    };
    add(0x7000001, 0, "has-icon");
    add(0x7000002, FlagNoIcon | FlagTransient, "transient");
    add(0x7000003, FlagNoIcon, "listed");
    ASSERT_TRUE(LabelsAre(2)) << host_->log();

    // Each label acts for its own window: a click sends Iconify with the client's id.
    std::vector<std::uint32_t> clicked;
    for (const Rect& label : Labels()) {
        host_->clear();
        Click(label.w, {ButtonPress, ButtonRelease});
        auto f = host_->expect("Iconify", 3s);
        ASSERT_TRUE(f) << host_->log();
        clicked.push_back(f->window);
    }
    std::sort(clicked.begin(), clicked.end());
    EXPECT_EQ(clicked, (std::vector<std::uint32_t>{app.window(), 0x7000003}));
    // wmhost iconified the real window, and the label says so.
    EXPECT_TRUE(app.wait_for("unmap", 5s));

    // Gone again when the window goes.
    host_->inject(PktDestroyWindow, {0x7000003, 0x7000003, 0});
    EXPECT_TRUE(LabelsAre(1));
}

TEST_F(IconBox, RulesPickFilesAndADashHides) {
    // editor: a bitmap by rule; mail: the default rule's XPM; hideme: no item at all.
    auto& editor = App({"--name", "editor"});
    auto& mail = App({"--name", "mail", "--class", "mail,Mail"});
    auto& hide = App({"--name", "hideme"});
    ASSERT_TRUE(editor.ok() && mail.ok() && hide.ok());
    ASSERT_TRUE(Start("*BriskIconBox \"*\" default.xpm\n*BriskIconBox \"edit*\" box.xbm\n"
                      "*BriskIconBox \"hide*\" -\n*BriskIconBoxSortIcons\n"
                      "*BriskIconBoxPlacement Left Top\n"));
    ASSERT_TRUE(LabelsAre(2)) << host_->log();
    const auto labels = Labels();
    // Sorted by icon name: editor, then mail.
    auto first = IconAbove(labels[0]), second = IconAbove(labels[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->width, 4 + 8);   // the 8x8 bitmap plus the margin
    EXPECT_EQ(second->width, 4 + 12); // the 12x12 XPM
    EXPECT_LT(labels[0].x, labels[1].x);
    EXPECT_EQ(labels[0].y, labels[1].y);
}

TEST_F(IconBox, TheWindowManagersIconFileIsShown) {
    auto& app = App({"--name", "terminal"});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(Start("Style \"terminal\" Icon term.xpm\n"));
    ASSERT_TRUE(LabelsAre(1));
    auto icon = IconAbove(Labels()[0]);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 4 + 16);
    // The XPM's transparent colour shapes the icon window.
    int bounding = 0, clip = 0, xb = 0, yb = 0, xc = 0, yc = 0;
    unsigned wb = 0, hb = 0, wc = 0, hc = 0;
    ASSERT_TRUE(
        XShapeQueryExtents(x_, icon->w, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc));
    EXPECT_TRUE(bounding);

    // A window that arrives later gets it as well.
    auto& late = App({"--name", "terminal"});
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(LabelsAre(2));
    ASSERT_TRUE(testkit::poll_until(
        [&] {
            auto l = Labels();
            for (const Rect& r : l)
                if (auto i = IconAbove(r); !i || i->width != 20) return false;
            return true;
        },
        5s));
}

TEST_F(IconBox, UnreadableIconFileLeavesALabelAndAnEmptyIcon) {
    auto& app = App({"--name", "broken"});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(Start("*BriskIconBox \"broken\" broken.xpm\n"));
    ASSERT_TRUE(LabelsAre(1)) << host_->log();
    auto icon = IconAbove(Labels()[0]);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 4 + 48); // the whole icon part, a relief with nothing in it
    EXPECT_TRUE(testkit::poll_until(
        [&] { return host_->log().find("Problem reading pixmap ") != std::string::npos; }, 3s))
        << host_->log();
    EXPECT_TRUE(host_->process().running());
}

TEST_F(IconBox, LabelsOnlyAndABackgroundPicture) {
    auto& app = App({"--name", "editor"});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(Start("*BriskIconBoxMaxIconSize 60x0\n*BriskIconBoxPixmap box.xbm\n"
                      "*BriskIconBoxPlacement Left Top\n"));
    ASSERT_TRUE(LabelsAre(1));
    // No icon windows at all; the label is the whole cell, 64 wide.
    std::vector<Window> mapped;
    for (Window c : testkit::children_of(x_, area_))
        if (testkit::is_viewable(x_, c)) mapped.push_back(c);
    EXPECT_EQ(mapped.size(), 1u);
    EXPECT_EQ(Labels()[0].width, 64);
    // The bitmap is drawn in the Fore and Back colours behind the cells.
    const testkit::Image img = testkit::grab(x_, area_, 0, 0, 8, 8);
    ASSERT_FALSE(img.empty());
    std::set<uint32_t> colours(img.pixels.begin(), img.pixels.end());
    EXPECT_EQ(colours, (std::set<uint32_t>{0x82dfe3, 0x5f9ea0}));
}

TEST_F(IconBox, PerDeskModeAndDesk10000) {
    auto& app = App({"--name", "editor"});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(Start("*BriskIconBoxResolution Desk\n"));
    ASSERT_TRUE(LabelsAre(1));
    host_->inject(PktNewDesk, {10000});
    // Stored, but the box is not rebuilt: the desk-0 item stays.
    EXPECT_FALSE(testkit::poll_until([&] { return Labels().empty(); }, 400ms));
    host_->inject(PktNewDesk, {1});
    EXPECT_TRUE(LabelsAre(0));
    host_->inject(PktNewDesk, {0});
    EXPECT_TRUE(LabelsAre(1));

    // The window moving to another desk takes its item along.
    std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
    body[0] = body[1] = app.window();
    body[7] = 2;
    body[8] = FlagNoIcon;
    host_->inject(PktConfigureWindow, body);
    EXPECT_TRUE(LabelsAre(0));
    body[8] = FlagNoIcon | FlagSticky; // sticky: shown on every desk
    host_->inject(PktConfigureWindow, body);
    EXPECT_TRUE(LabelsAre(1));
}

TEST_F(IconBox, HiddenScrollBarsNarrowTheWindow) {
    struct Case {
        std::string config;
        int dw, dh;
        size_t children; // holder, bars and arrows
    } cases[] = {
        {"", 0, 0, 7},
        {"*BriskIconBoxHideSC Vertical\n", -(9 + 6 + 4), 0, 4},
        {"*BriskIconBoxHideSC Horizontal\n", 0, -(9 + 6 + 4), 4},
    };
    int base_w = 0, base_h = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(Start(c.config));
        const Rect r = GeometryOf(x_, box_);
        if (c.config.empty()) {
            base_w = r.width;
            base_h = r.height;
            // 6 by 1 cells of 4 + 48 + 8 wide: the view plus the frame and one bar.
            EXPECT_EQ(base_w, 8 + 60 * 6 - 1 + 2 * 8 + 9 + 6 + 8);
        }
        EXPECT_EQ(r.width - base_w, c.dw) << c.config;
        EXPECT_EQ(r.height - base_h, c.dh) << c.config;
        EXPECT_EQ(testkit::children_of(x_, box_).size(), c.children) << c.config;
        host_.reset();
    }
}

// Numbers past what a box can be are brought into range with a message; a box wider than X
// takes is the widest it accepts. None of them overflows on the way.
TEST_F(IconBox, OversizedNumbersGiveTheLargestBoxXAccepts) {
    struct Case {
        const char* config;
        int width; // 0: any width X takes
        const char* message;
    } cases[] = {
        {"*BriskIconBoxGeometry 100000000x1\n", 65535,
         "BriskIconBox: Geometry width 100000000 is out of range, using 4096"},
        {"*BriskIconBoxGeometry 4000x1\n", 65535,
         "BriskIconBox: box width of 240046 pixels is more than X accepts, using 65535"},
        // Six cells of 4 + 4096 + 4096 with 4096 before them: 53271 and the frame.
        {"*BriskIconBoxMaxIconSize 4294967295x4294967295\n*BriskIconBoxPadding 2000000000\n", 53310,
         "BriskIconBox: Padding 2000000000 is out of range, using 4096"},
        {"*BriskIconBoxFrameWidth 99999999999 99999999999\n*BriskIconBoxSBWidth 3000000000\n"
         "*BriskIconBoxLines 99999999999\n",
         0, "BriskIconBox: SBWidth 3000000000 is out of range, using 4096"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_TRUE(Start(c.config)) << host_->log();
        const Rect r = GeometryOf(x_, box_);
        if (c.width) {
            EXPECT_EQ(r.width, c.width);
        }
        EXPECT_LE(r.width, 65535);
        EXPECT_LE(r.height, 65535);
        EXPECT_NE(host_->log().find(c.message), std::string::npos) << host_->log();
        EXPECT_FALSE(host_->module_exit(0ms).has_value()) << host_->log();
        host_.reset();
    }
}

// An area longer than X can place cells in (positions are 16-bit signed) is cut at the largest
// position: the cells that fit sit where they belong, the others stay past the end instead of
// wrapping round onto them, the area scrolls to its real end, and a message says so once.
TEST_F(IconBox, AnIconAreaTooLongForXIsCutWhereXCanStillPlaceCells) {
    constexpr int kLimit = 32767, kItems = 17;
    struct Case {
        const char* config;
        bool down; // cells go downwards (else across)
    } cases[] = {
        {"*BriskIconBoxPlacement Left Top\n*BriskIconBoxMaxIconSize 48x4000\n", true},
        {"*BriskIconBoxPlacement Top Left\n*BriskIconBoxMaxIconSize 4000x48\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ASSERT_TRUE(
            Start(std::string("*BriskIconBoxGeometry 1x1\n*BriskIconBoxLines 1\n") + c.config))
            << host_->log();
        for (std::uint32_t i = 0; i < kItems; ++i) {
            std::vector<std::uint32_t> body(CONFIGURE_BODY_WORDS, 0);
            body[0] = body[1] = 0x7100000 + i;
            body[8] = FlagNoIcon;
            host_->inject(PktAddWindow, body);
            for (unsigned long t : {PktWindowName, PktIconName, PktResClass, PktResName})
                host_->inject(t, {body[0], body[0], 0}, "item" + std::to_string(i));
        }
        ASSERT_TRUE(LabelsAre(kItems)) << host_->log();

        // Cells of 4 + 4000 + 8 along the long side (and the label's height when downwards).
        const int cell = 4 + 4000 + 8 + (c.down ? label_h_ : 0);
        const int view = 8 + cell - 1;
        const int across = 8 + (c.down ? 4 + 48 + 8 : 4 + label_h_ - 6 + 48 + 8 + 6) - 1;
        ASSERT_GT(8 + kItems * cell - 1, 65535);
        // Said when the first item past the limit comes, not again for those after it.
        int first_cut = 8 + cell - 1;
        while (first_cut <= kLimit)
            first_cut += cell;
        const Rect area = GeometryOf(x_, area_);
        EXPECT_EQ(c.down ? area.height : area.width, kLimit);
        EXPECT_EQ(c.down ? area.width : area.height, across);

        // Inside the area, the cells in order from the start; nothing else.
        std::vector<int> inside;
        for (const Rect& r : Labels()) {
            const int at = c.down ? r.y - (4 + 4000) : r.x;
            if ((c.down ? r.y : r.x) < kLimit) inside.push_back(at);
        }
        std::sort(inside.begin(), inside.end());
        ASSERT_GE(inside.size(), 7u);
        for (size_t n = 0; n < inside.size(); ++n)
            EXPECT_EQ(inside[n], 8 + static_cast<int>(n) * cell) << n;

        const std::string what = c.down ? "height" : "width";
        const std::string message = "BriskIconBox: icon area " + what + " of " +
                                    std::to_string(first_cut) +
                                    " pixels is more than X accepts, using 32767\n";
        const std::string log = host_->log();
        const auto first = log.find(message);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find("icon area " + what, first + message.size()), std::string::npos) << log;

        // Dragging the bar far past its end scrolls to the area's last view.
        Window bar = 0;
        for (Window w : testkit::children_of(x_, box_)) {
            const Rect r = GeometryOf(x_, w);
            if (c.down ? (r.width == 9 && r.height > 9) : (r.height == 9 && r.width > 9)) bar = w;
        }
        ASSERT_NE(bar, 0u);
        DragBar(bar, c.down ? 0 : 30000, c.down ? 30000 : 0);
        EXPECT_TRUE(testkit::poll_until(
            [&] {
                const Rect r = GeometryOf(x_, area_);
                return (c.down ? r.y : r.x) == -(kLimit - view);
            },
            3s))
            << GeometryOf(x_, area_).x << "," << GeometryOf(x_, area_).y;
        EXPECT_FALSE(host_->module_exit(0ms).has_value()) << host_->log();
        host_.reset();
    }
}

TEST_F(IconBox, PlacementFillsFromTheChosenEdges) {
    auto& a = App({"--name", "alpha"});
    auto& b = App({"--name", "bravo"});
    ASSERT_TRUE(a.ok() && b.ok());
    // Cells of 60 by 79 in an area of 367 by 86 (one line of six), labels 52 below a cell's top.
    struct Case {
        std::string placement;
        std::vector<std::pair<int, int>> labels; // (x, y), sorted
    } cases[] = {
        {"Left Top", {{8, 60}, {68, 60}}},
        {"Right Top", {{247, 60}, {307, 60}}},
        {"Left Bottom", {{8, 59}, {68, 59}}},
        // Columns of six down from the top: the second cell is below the first.
        {"Top Left", {{8, 60}, {8, 60 + 79}}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Start("*BriskIconBoxPlacement " + c.placement + "\n"));
        ASSERT_TRUE(LabelsAre(2)) << c.placement;
        std::vector<std::pair<int, int>> got;
        for (const Rect& r : Labels())
            got.emplace_back(r.x, r.y);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.labels) << c.placement;
        host_.reset();
    }
}

TEST_F(IconBox, ArrowsAndBarsScroll) {
    auto& a = App({"--name", "alpha"});
    auto& b = App({"--name", "bravo"});
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(Start("*BriskIconBoxGeometry 1x1\n*BriskIconBoxPlacement Left Top\n"));
    ASSERT_TRUE(LabelsAre(2));
    // The arrows are the bar-wide squares; left and right share the lowest row.
    std::vector<Rect> arrows;
    for (Window c : testkit::children_of(x_, box_)) {
        Rect r = GeometryOf(x_, c);
        if (r.width == 9 && r.height == 9) arrows.push_back(r);
    }
    ASSERT_EQ(arrows.size(), 4u);
    std::sort(arrows.begin(), arrows.end(),
              [](const Rect& l, const Rect& r) { return std::tie(l.y, l.x) < std::tie(r.y, r.x); });
    const Rect right = arrows[3], left = arrows[2];
    Window hbar = 0;
    for (Window c : testkit::children_of(x_, box_)) {
        Rect r = GeometryOf(x_, c);
        if (r.height == 9 && r.width > 9) hbar = c;
    }
    ASSERT_NE(hbar, 0u);
    auto area_x = [&] { return GeometryOf(x_, area_).x; };
    const int cell = 60, view = 8 + cell - 1, area = 8 + 6 * cell - 1;

    Click(right.w, {ButtonPress, ButtonRelease});
    EXPECT_TRUE(testkit::poll_until([&] { return area_x() == -cell; }, 3s)) << area_x();
    Click(left.w, {ButtonPress, ButtonRelease});
    Click(left.w, {ButtonPress, ButtonRelease}); // clamped at the start
    EXPECT_TRUE(testkit::poll_until([&] { return area_x() == 0; }, 3s)) << area_x();

    // Dragging the bar: a release at x scrolls to x times the area over the view.
    DragBar(hbar, 20, 0);
    EXPECT_TRUE(testkit::poll_until([&] { return area_x() == -(20 * area / view); }, 3s))
        << area_x();
}

TEST_F(IconBox, ResizingFitsWholeCellsAndMovesTheBars) {
    ASSERT_TRUE(Start(""));
    // Three columns and two rows of cells (60 by 79), plus the frame and the bars (39 each way).
    const int w = 8 + 3 * 60 - 1 + 39, h = 8 + 2 * 79 - 1 + 39;
    XResizeWindow(x_, box_, w + 25, h + 30); // the odd pixels are no whole cell
    XSync(x_, False);
    Window holder = testkit::parent_of(x_, area_);
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            const Rect r = GeometryOf(x_, holder);
            return r.width == 8 + 3 * 60 - 1 && r.height == 8 + 2 * 79 - 1;
        },
        3s))
        << GeometryOf(x_, holder).width << "x" << GeometryOf(x_, holder).height;
    // The vertical bar sits right of the new view, as long as the view less two arrows.
    bool found = false;
    for (Window c : testkit::children_of(x_, box_)) {
        const Rect r = GeometryOf(x_, c);
        if (r.width == 9 && r.height > 9) {
            found = true;
            EXPECT_EQ(r.x, 8 + (8 + 3 * 60 - 1) + 6 + 6);
            EXPECT_EQ(r.height, 8 + 2 * 79 - 1 - 18);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(IconBox, NegativePositionsCountFromTheFarEdges) {
    ASSERT_TRUE(Start("*BriskIconBoxGeometry 2x1-0-0\n"));
    const Rect r = GeometryOf(x_, box_);
    const int w = 8 + 2 * 60 - 1 + 39, h = 8 + 79 - 1 + 39;
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    EXPECT_EQ(r.x, DisplayWidth(x_.get(), 0) - w);
    EXPECT_EQ(r.y, DisplayHeight(x_.get(), 0) - h);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x_, box_, &hints, &supplied));
    EXPECT_TRUE(hints.flags & USPosition);
    EXPECT_EQ(hints.win_gravity, SouthEastGravity);
    EXPECT_EQ(hints.width_inc, 60);
    EXPECT_EQ(hints.height_inc, 79);
    EXPECT_EQ(hints.min_width, 60 + 8 + 39 - 1);
}

TEST_F(IconBox, UnknownFontAndColoursAreReportedAndReplaced) {
    auto& app = App({"--name", "editor"});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(Start("*BriskIconBoxFont no-such-font-at-all\n*BriskIconBoxBack not-a-colour\n"));
    // The labels are in "fixed", the size the test expects.
    ASSERT_TRUE(LabelsAre(1)) << host_->log();
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            return host_->log().find("BriskIconBox: can't parse not-a-colour") != std::string::npos;
        },
        3s))
        << host_->log();
    EXPECT_TRUE(host_->process().running());
}

TEST_F(IconBox, DeleteWindowEndsTheBox) {
    ASSERT_TRUE(Start(""));
    testkit::send_delete_window(x_, box_);
    EXPECT_EQ(host_->module_exit(2s), 0);
}

TEST_F(IconBox, ClickKindsByTheEventsThatFollowAPress) {
    const std::string bindings = "*BriskIconBoxMouse 1 Click Single\n"
                                 "*BriskIconBoxMouse 1 DoubleClick Double\n"
                                 "*BriskIconBoxMouse 1 Press Immediate\n";
    auto& app = App({"--name", "editor"});
    ASSERT_TRUE(app.ok());
    struct Case {
        int click_time;
        std::vector<int> events;
        std::string want; // empty: no binding has that kind
    } cases[] = {
        {150, {ButtonPress}, "Immediate"},
        {150, {ButtonPress, ButtonRelease}, "Single"},
        {150, {ButtonPress, ButtonRelease, ButtonPress, ButtonRelease}, "Double"},
        {150, {ButtonPress, ButtonRelease, ButtonPress}, ""},
        {0, {ButtonPress, ButtonRelease}, "Immediate"},
    };
    int running = -1;
    for (const auto& c : cases) {
        if (c.click_time != running) {
            host_.reset();
            ASSERT_TRUE(Start(bindings, {"--click-time", std::to_string(c.click_time)}));
            ASSERT_TRUE(LabelsAre(1));
            running = c.click_time;
        }
        host_->clear();
        Time t = 5000;
        for (int type : c.events)
            SendButton(x_, Labels()[0].w, type, 1, t += 30);
        XFlush(x_);
        if (c.want.empty()) {
            EXPECT_TRUE(host_->expect_none("*", 500ms)) << c.events.size();
        } else {
            auto f = host_->expect(c.want, 3s);
            ASSERT_TRUE(f) << c.want << host_->log();
            EXPECT_EQ(f->window, app.window());
            // A release left over from a click time of 0 selects nothing.
            EXPECT_TRUE(host_->expect_none("*", 300ms)) << c.want;
        }
    }
}

TEST_F(IconBox, ClientIconWindowIsTakenInWithItsShape) {
    testkit::XConnection client;
    Display* d = client.get();
    const Window root = DefaultRootWindow(d);
    const Window icon = XCreateSimpleWindow(d, root, 0, 0, 32, 32, 0, 0, 0xff0000);
    // A mask with only the left half set.
    const Pixmap mask = XCreatePixmap(d, root, 32, 32, 1);
    GC gc = XCreateGC(d, mask, 0, nullptr);
    XSetForeground(d, gc, 0);
    XFillRectangle(d, mask, gc, 0, 0, 32, 32);
    XSetForeground(d, gc, 1);
    XFillRectangle(d, mask, gc, 0, 0, 16, 32);
    XFreeGC(d, gc);
    XWMHints hints{};
    hints.flags = IconWindowHint | IconMaskHint;
    hints.icon_window = icon;
    hints.icon_mask = mask;
    const Window w = MapClient(d, "iconic-client", hints);

    ASSERT_TRUE(Start(""));
    ASSERT_TRUE(testkit::poll_until([&] { return testkit::parent_of(x_, icon) == area_; }, 5s))
        << host_->log();
    ASSERT_TRUE(testkit::poll_until([&] { return testkit::is_viewable(x_, icon); }, 5s));
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x_, icon, ShapeBounding, &count, &ordering);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].x, 2); // at half the margin
    EXPECT_EQ(rects[0].width, 16);
    XFree(rects);
    // Another listed window's icon window never becomes an item of its own.
    EXPECT_EQ(Labels().size(), 1u);

    // When the box goes, the client gets its icon window back.
    host_->close_module();
    EXPECT_EQ(host_->module_exit(2s), 0);
    EXPECT_TRUE(testkit::poll_until([&] { return testkit::parent_of(x_, icon) == root; }, 2s));
    XDestroyWindow(d, w);
    XDestroyWindow(d, icon);
    XFreePixmap(d, mask);
    XSync(d, False);
}

TEST_F(IconBox, NewIconPixmapHintReplacesTheDefaultIcon) {
    testkit::XConnection client;
    Display* d = client.get();
    const Window root = DefaultRootWindow(d);
    XWMHints none{};
    none.flags = InputHint;
    none.input = True;
    const Window w = MapClient(d, "changing", none);

    ASSERT_TRUE(Start("*BriskIconBox \"*\" default.xpm\n"));
    ASSERT_TRUE(LabelsAre(1));
    auto icon_width = [&] {
        auto i = IconAbove(Labels()[0]);
        return i ? i->width : 0;
    };
    EXPECT_EQ(icon_width(), 4 + 12);

    const Pixmap pixmap = XCreatePixmap(d, root, 20, 20, DefaultDepth(d, DefaultScreen(d)));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetForeground(d, gc, 0x00ff00);
    XFillRectangle(d, pixmap, gc, 0, 0, 20, 20);
    XFreeGC(d, gc);
    XWMHints hints{};
    hints.flags = IconPixmapHint;
    hints.icon_pixmap = pixmap;
    XSetWMHints(d, w, &hints);
    XSync(d, False);
    EXPECT_TRUE(testkit::poll_until([&] { return icon_width() == 4 + 20; }, 3s)) << icon_width();
    // The box drew its own copy: green survives the client freeing its pixmap.
    XFreePixmap(d, pixmap);
    XSync(d, False);
    auto i = IconAbove(Labels()[0]);
    ASSERT_TRUE(i);
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            const testkit::Image img = testkit::grab(x_, i->w);
            return !img.empty() && img.at(12, 12) == 0x00ff00;
        },
        3s));
    XDestroyWindow(d, w);
    XSync(d, False);
}

TEST_F(IconBox, KeysStepThroughItemsAndScrollThemIntoView) {
    auto& a = App({"--name", "alpha"});
    auto& b = App({"--name", "bravo"});
    ASSERT_TRUE(a.ok() && b.ok());
    // One cell in view, so the second item has to be scrolled to.
    ASSERT_TRUE(Start("*BriskIconBoxGeometry 1x1\n*BriskIconBoxSortIcons IconName\n"
                      "*BriskIconBoxPlacement Left Top\n*BriskIconBoxKey F1 Next\n"
                      "*BriskIconBoxKey F2 Iconify\n*BriskIconBoxKey F3 Prev\n"));
    ASSERT_TRUE(LabelsAre(2));
    auto area_x = [&] { return GeometryOf(x_, area_).x; };
    struct Step {
        KeySym key;
        std::uint32_t iconified; // 0: no command expected
        int scrolled;            // area x after the key, in cells
    };
    const int cell = 4 + 48 + 8;
    const Step steps[] = {
        {XK_F2, a.window(), 0},                 // nothing hilighted: the first item
        {XK_F1, 0, 0},                          // alpha
        {XK_F1, 0, -1},                         // bravo, scrolled into view
        {XK_F2, b.window(), -1}, {XK_F1, 0, 0}, // wraps to alpha and scrolls back
        {XK_F3, 0, -1},                         // back before the first: the last
    };
    for (const auto& s : steps) {
        host_->clear();
        testkit::send_key(x_, box_, s.key);
        if (s.iconified) {
            auto f = host_->expect("Iconify", 3s);
            ASSERT_TRUE(f);
            EXPECT_EQ(f->window, s.iconified);
            // wmhost toggles; the next Iconify of the same window would bring it back.
        }
        EXPECT_TRUE(testkit::poll_until([&] { return area_x() == s.scrolled * cell; }, 3s))
            << "key " << s.key << " area x " << area_x();
    }
}

TEST_F(IconBox, ALongLabelShowsInFullOnlyWhileHilighted) {
    const std::string name = "a label far longer than its cell";
    auto& app = App({"--name", "notes", "--icon-name", name});
    ASSERT_TRUE(app.ok());
    ASSERT_TRUE(Start("*BriskIconBoxHilightFocusWin\n*BriskIconBoxIconHiBack #ffff00\n"));
    ASSERT_TRUE(LabelsAre(1));
    XFontStruct* f = XLoadQueryFont(x_, "fixed");
    ASSERT_NE(f, nullptr);
    const int full = XTextWidth(f, name.c_str(), static_cast<int>(name.size())) + 8;
    XFreeFont(x_, f);
    auto label = [&] { return Labels().empty() ? Rect{} : Labels()[0]; };
    auto yellow = [&](const Rect& r) {
        const testkit::Image img = testkit::grab(x_, r.w);
        // Below the text and above the relief.
        return !img.empty() && img.at(r.width / 2, r.height - 3) == 0xffff00;
    };
    EXPECT_EQ(label().width, 4 + 48);
    EXPECT_FALSE(yellow(label()));

    // The pointer on the label hilights it; leaving takes the hilight away.
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x_, label().w, DefaultRootWindow(x_.get()), 10, 5, &rx, &ry, &child);
    testkit::xtest_move(x_, rx, ry);
    EXPECT_TRUE(testkit::poll_until([&] { return label().width == full; }, 3s)) << label().width;
    // In the first cell it stays inside the box rather than being cut at the left edge.
    EXPECT_EQ(label().x, 0);
    EXPECT_TRUE(testkit::poll_until([&] { return yellow(label()); }, 3s));
    testkit::xtest_move(x_, 1000, 1000);
    EXPECT_TRUE(testkit::poll_until([&] { return label().width == 4 + 48; }, 3s));

    // So does the focus, with HilightFocusWin.
    host_->inject(PktFocusChange, {app.window(), app.window(), 0, 0, 0});
    EXPECT_TRUE(testkit::poll_until([&] { return label().width == full; }, 3s));
    host_->inject(PktFocusChange, {0, 0, 0, 0, 0});
    EXPECT_TRUE(testkit::poll_until([&] { return label().width == 4 + 48; }, 3s));
}

TEST_F(IconBox, RunsOnAPseudoColorScreen) {
    wmhost::Options o;
    o.config_text = kSticky + "*BriskIconBox \"*\" default.xpm\n";
    o.wmhost_args = {"--icon-path", kData, "--pixmap-path", kData};
    o.env["DISPLAY"] = testkit::shared_xvfb().screen_name(1);
    host_ = std::make_unique<wmhost::Host>(testkit::bin_path("BriskIconBox"),
                                           std::vector<std::string>{}, o);
    ASSERT_TRUE(host_->ok());
    ASSERT_TRUE(host_->expect("Send_WindowList", 10s)) << host_->log();
    auto w = testkit::wait_for_window(x_, "BriskIconBox", 10s, 1);
    ASSERT_TRUE(w) << host_->log();
    ASSERT_TRUE(testkit::poll_until([&] { return testkit::is_viewable(x_, *w); }, 5s));
    // The frame's relief is drawn in colours allocated from the 8-bit colormap.
    EXPECT_TRUE(testkit::poll_until(
        [&] {
            const testkit::Image img = testkit::grab(x_, *w);
            return !img.empty() && testkit::count_colours(img) >= 3;
        },
        3s));
    EXPECT_TRUE(host_->process().running());
}

TEST_F(IconBox, EmptyBoxIdlesAndEndsWithThePipe) {
    ASSERT_TRUE(Start("*BriskIconBoxKey F1 Next\n*BriskIconBoxKey F2 Iconify\n"
                      "*BriskIconBoxKey F3 Prev\n"));
    ASSERT_TRUE(LabelsAre(0));
    for (KeySym k : {XK_F1, XK_F2, XK_F3})
        testkit::send_key(x_, box_, k);
    EXPECT_TRUE(host_->expect_none("Iconify*", 300ms));
    const pid_t pid = ModulePid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(host_->process().running());

    // Nothing arrives for a few seconds: the box must sleep in select, not spin.
    const long before = testkit::cpu_ticks(pid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(3s); // the measuring period, not a wait for something
    EXPECT_LE(testkit::cpu_ticks(pid) - before, 2);

    host_->close_module();
    EXPECT_EQ(host_->module_exit(1s), 0);
}

} // namespace
