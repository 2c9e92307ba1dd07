// The dialog in this process on the test kit's X server, driven with real input through XTEST
// and a real GTK main loop.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include <cstring>
#include <vector>

#include "huewarp_dialog.h"
#include "testkit/poll.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

#include <X11/keysym.h>

using namespace huewarp;
using namespace std::chrono_literals;

namespace {

// Test and dialog share one thread, so nothing in the dialog moves unless the test lets GTK work.
// Each poll first handles what is queued and then asks the condition; the result is false if the
// deadline passes first.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5s) {
    return testkit::poll_until(
        [&] {
            // The FALSE keeps an iteration from blocking when the queue turns out to be empty,
            // which would defeat the deadline.
            while (gtk_events_pending())
                gtk_main_iteration_do(FALSE);
            return condition();
        },
        deadline);
}

void pump() {
    // The condition never holds, so this always spends the full 100 ms. It is for moments with no
    // state to wait on.
    pump_until([] { return false; }, 100ms);
}

// Where a widget's middle is on the screen.
void widget_centre(GtkWidget* w, int& x, int& y) {
    // Buttons in GTK 2 have no visible window of their own: their allocation counts from the
    // window they share, whose origin is added here. An origin of 100, an offset of 20 and a width
    // of 60 give 150. The widget must be realized, or its window is null.
    gint ox = 0, oy = 0;
    gdk_window_get_origin(w->window, &ox, &oy);
    x = ox + w->allocation.x + w->allocation.width / 2;
    y = oy + w->allocation.y + w->allocation.height / 2;
}

GtkWidget* button_labelled(GtkWidget* dialog, const char* label) {
    // The list belongs to the caller and is freed below, while the widgets in it stay with the
    // container. Only the action area is searched; the label must match exactly, and null comes
    // back if none does.
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(dialog)->action_area));
    GtkWidget* found = nullptr;
    for (GList* b = buttons; b; b = b->next)
        if (GTK_IS_BUTTON(b->data) && !g_strcmp0(gtk_button_get_label(GTK_BUTTON(b->data)), label))
            found = GTK_WIDGET(b->data);
    g_list_free(buttons);
    return found;
}

// A 1000 x 500 selection at (10, 20) of a drawable whose pixels tell where they are.
void pixel_at(int x, int y, std::uint8_t rgb[3]) {
    // The casts keep the low byte, so the far corner (1009, 519) becomes 241, 7, 248.
    rgb[0] = std::uint8_t(x);
    rgb[1] = std::uint8_t(y);
    rgb[2] = std::uint8_t(x + y);
}
// The right and bottom edges are exclusive, so the last pixel is (1009, 519).
const SelectionBounds kBounds{10, 20, 1010, 520};

class HueWarpDialogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The server must be up before GTK starts, because gtk_init_check takes the display from
        // the environment here.
        testkit::shared_xvfb();
        // The local static keeps GTK's start to once per process, even if the suite is set up
        // again.
        static bool ready = gtk_init_check(nullptr, nullptr);
        gtk_ready_ = ready;
    }
    void SetUp() override {
        if (!gtk_ready_) GTEST_SKIP() << "GTK cannot open the test display";
        dpy_ = std::make_unique<testkit::XConnection>();
        // The dialog writes the user's choices straight into settings_, which the tests read while
        // it is open. The sampler also logs each coordinate it is asked for.
        dlg_ = huewarp_dialog_open(settings_, kBounds, [this](int x, int y, std::uint8_t rgb[3]) {
            sampled_.push_back({x, y});
            pixel_at(x, y, rgb);
        });
        ASSERT_TRUE(pump_until([&] { return dlg_->maindlg && GTK_WIDGET_MAPPED(dlg_->maindlg); }));
        // No window manager here: hand the dialog the keyboard ourselves.
        gdk_window_focus(dlg_->maindlg->window, GDK_CURRENT_TIME);
        ASSERT_TRUE(
            pump_until([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(dlg_->maindlg)); }));
        // The pointer away from every widget, so that no tooltip covers the preview.
        testkit::xtest_move(*dpy_, 1, 1);
    }
    void TearDown() override {
        // A test that ran finish() has left maindlg null and needs no second loop; a skipped test
        // has no dialog at all.
        if (dlg_ && dlg_->maindlg) {
            close_later();
            huewarp_dialog_main(*dlg_);
        }
        // Late events are drained here so that they do not reach the next test.
        pump();
    }

    // Closes the dialog from inside its main loop, as a person would, so its quit has a loop.
    void close_later() {
        // Queued before the loop starts, the idle call runs once inside it. The pointer is checked
        // at that time because the dialog may have closed by then.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* d = static_cast<HueWarpDialog*>(data);
                if (d->maindlg) gtk_widget_destroy(d->maindlg);
                return FALSE;
            },
            dlg_.get());
    }

    void click(GtkWidget* w) {
        int x, y;
        widget_centre(w, x, y);
        // The click goes through the X server and takes effect only when GTK next handles events,
        // so callers wait for its result or run finish().
        testkit::xtest_click(*dpy_, x, y);
    }
    // Runs the dialog's own main loop to its end; a dialog that never ends fails the test.
    int finish() {
        // Destroying the dialog after 15 seconds lets the main loop return, so a stuck dialog
        // costs one failure and not the whole run.
        guint guard = g_timeout_add(
            15000,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<HueWarpDialog*>(data);
                ADD_FAILURE() << "dialog still open";
                if (d->maindlg) gtk_widget_destroy(d->maindlg);
                return FALSE;
            },
            dlg_.get());
        const int flag = huewarp_dialog_main(*dlg_);
        // The timer holds a pointer to this dialog and must not outlive the call, or it could fire
        // during a later test.
        g_source_remove(guard);
        return flag;
    }
    testkit::Image grab_preview() {
        GtkWidget* p = dlg_->preview;
        const Window w = GDK_WINDOW_XID(p->window);
        // A widget without its own window is drawn into its parent's, so the grab then starts at
        // its allocation and not at 0, 0.
        const bool own_window = !GTK_WIDGET_NO_WINDOW(p);
        return testkit::grab(*dpy_, w, own_window ? 0 : p->allocation.x,
                             own_window ? 0 : p->allocation.y, dlg_->size.width, dlg_->size.height);
    }
    std::uint32_t shown(int i, int j) const {
        // Rows are packed at three bytes a pixel with no padding. The result is 0xRRGGBB, the form
        // the grabbed image is compared in; this reads the dialog's buffer, not the screen.
        const std::uint8_t* p = &dlg_->transformed[(std::size_t(j) * dlg_->size.width + i) * 3];
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
    std::string entry_text(int c) const {
        return gtk_entry_get_text(GTK_ENTRY(dlg_->channel[c].entry));
    }
    double scale_value(int c) const {
        return gtk_adjustment_get_value(GTK_ADJUSTMENT(dlg_->channel[c].adjustment));
    }

    static bool gtk_ready_;
    std::unique_ptr<testkit::XConnection> dpy_;
    // Members are destroyed in reverse order, so the dialog goes before the settings and the
    // sample log that it uses.
    HueWarpSettings settings_;
    std::vector<std::pair<int, int>> sampled_;
    std::unique_ptr<HueWarpDialog> dlg_;
};
bool HueWarpDialogTest::gtk_ready_ = false;

TEST_F(HueWarpDialogTest, PreviewSamplesTheSelectionAndShowsTheTransform) {
    ASSERT_EQ(dlg_->size.width, 128);
    ASSERT_EQ(dlg_->size.height, 64);
    // One sample per preview pixel, row by row from the top left to the bottom right of the
    // selection.
    ASSERT_EQ(sampled_.size(), 128u * 64u);
    EXPECT_EQ(sampled_.front(), std::make_pair(10, 20));
    EXPECT_EQ(sampled_.back(), std::make_pair(1009, 519));
    // Defaults: red through the cosine, green and blue through the sine, all at 128.
    for (int j : {0, 31, 63})
        for (int i : {0, 50, 127}) {
            std::uint8_t src[3];
            pixel_at(huewarp_sample(i, 10, 1010, 128), huewarp_sample(j, 20, 520, 64), src);
            const std::uint32_t want =
                std::uint32_t(std::uint8_t(huewarp_channel(src[0], 128, 1))) << 16 |
                std::uint32_t(std::uint8_t(huewarp_channel(src[1], 128, 0))) << 8 |
                std::uint8_t(huewarp_channel(src[2], 128, 0));
            EXPECT_EQ(shown(i, j), want) << i << "," << j;
        }
    // Drawing lags behind the buffer. Two opposite corners tell when the picture has arrived, and
    // only then is every pixel compared.
    testkit::Image img;
    ASSERT_TRUE(pump_until([&] {
        img = grab_preview();
        return !img.empty() && img.at(0, 0) == shown(0, 0) && img.at(127, 63) == shown(127, 63);
    }));
    std::size_t same = 0;
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 128; ++i)
            same += img.at(i, j) == shown(i, j);
    EXPECT_EQ(same, 128u * 64u);
}

TEST_F(HueWarpDialogTest, ChoosingNoneShowsTheRedChannelUnchanged) {
    // The radio buttons follow the mode numbers: index 1 is cosine and index 2 is none.
    click(dlg_->channel[0].radio[2]);
    ASSERT_TRUE(pump_until([&] { return settings_.redmode == MODE_NONE; }));
    EXPECT_TRUE(dlg_->do_rednone);
    EXPECT_FALSE(dlg_->do_redcosinus);
    EXPECT_EQ(settings_.greenmode, MODE_SINE);
    // Red is the first of every three bytes.
    for (std::size_t k = 0; k < dlg_->source.size(); k += 3)
        ASSERT_EQ(dlg_->transformed[k], dlg_->source[k]) << k;
    EXPECT_TRUE(pump_until([&] {
        testkit::Image img = grab_preview();
        return !img.empty() && (img.at(5, 5) >> 16) == dlg_->source[(5 * 128 + 5) * 3];
    }));
    click(dlg_->channel[2].radio[1]);
    ASSERT_TRUE(pump_until([&] { return settings_.bluemode == MODE_COSINE; }));
}

TEST_F(HueWarpDialogTest, TypedStretchWithinRangeMovesTheScale) {
    GtkWidget* entry = dlg_->channel[0].entry;
    gtk_widget_grab_focus(entry);
    // With the whole text selected, the first typed key replaces the old number instead of adding
    // to it.
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    pump();
    testkit::xtest_text(*dpy_, "64.5");
    ASSERT_TRUE(pump_until([&] { return entry_text(0) == "64.5"; }));
    EXPECT_EQ(settings_.redstretch, 64.5);
    EXPECT_EQ(scale_value(0), 64.5);
    // Stray text and numbers past the scale's end are left alone.
    testkit::xtest_text(*dpy_, "x");
    ASSERT_TRUE(pump_until([&] { return entry_text(0) == "64.5x"; }));
    EXPECT_EQ(settings_.redstretch, 64.5);
    // Setting the text emits the entry's change signal before the call returns, so the checks need
    // no pumping.
    gtk_entry_set_text(GTK_ENTRY(entry), "200");
    EXPECT_EQ(settings_.redstretch, 64.5);
    EXPECT_EQ(scale_value(0), 64.5);
    gtk_entry_set_text(GTK_ENTRY(entry), "-1");
    EXPECT_EQ(settings_.redstretch, 64.5);
    // The upper end itself is accepted, and the green entry must not follow red's.
    gtk_entry_set_text(GTK_ENTRY(entry), "128");
    EXPECT_EQ(settings_.redstretch, 128.0);
    EXPECT_EQ(entry_text(1), "128.00");
}

TEST_F(HueWarpDialogTest, MovingTheScaleRewritesTheEntry) {
    gtk_widget_grab_focus(dlg_->channel[1].scale);
    pump();
    const std::uint32_t before = shown(64, 32);
    // One arrow key moves the scale by 1, and Home goes to its lower end.
    testkit::xtest_key(*dpy_, XK_Left);
    ASSERT_TRUE(pump_until([&] { return settings_.greenstretch == 127.0; }));
    EXPECT_EQ(entry_text(1), "127.00");
    testkit::xtest_key(*dpy_, XK_Home);
    ASSERT_TRUE(pump_until([&] { return settings_.greenstretch == 0.0; }));
    EXPECT_EQ(entry_text(1), "0.00");
    EXPECT_NE(shown(64, 32), before);
    // A stretch of 0 makes the sine result 0 for any input, so the green byte must vanish.
    EXPECT_EQ((shown(64, 32) >> 8) & 0xFF, 0u);
}

TEST_F(HueWarpDialogTest, OkSetsTheRunFlag) {
    // The click waits in the event queue until finish() starts the loop, so the dialog's quit
    // finds a loop to end.
    click(dlg_->ok);
    EXPECT_EQ(finish(), 1);
    EXPECT_EQ(dlg_->maindlg, nullptr);
}

TEST_F(HueWarpDialogTest, ReturnPressesOk) {
    // Focus has not been moved since the dialog opened, so OK must answer Return from the start.
    testkit::xtest_key(*dpy_, XK_Return);
    EXPECT_EQ(finish(), 1);
}

TEST_F(HueWarpDialogTest, CancelLeavesTheFlagClear) {
    GtkWidget* cancel = button_labelled(dlg_->maindlg, "Cancel");
    ASSERT_TRUE(cancel);
    click(cancel);
    EXPECT_EQ(finish(), 0);
}

TEST_F(HueWarpDialogTest, WindowManagerCloseLeavesTheFlagClear) {
    testkit::send_delete_window(*dpy_, GDK_WINDOW_XID(dlg_->maindlg->window));
    EXPECT_EQ(finish(), 0);
}

TEST_F(HueWarpDialogTest, AboutBoxHidesAndComesBackAndGoesWithTheDialog) {
    GtkWidget* about = button_labelled(dlg_->maindlg, "About...");
    ASSERT_TRUE(about);
    click(about);
    ASSERT_TRUE(pump_until([&] { return dlg_->logodlg && GTK_WIDGET_MAPPED(dlg_->logodlg); }));
    ASSERT_TRUE(testkit::find_window(*dpy_, "About Hue Warp"));
    // Closing the box only hides it, so this pointer stays usable and later openings must show the
    // same widget.
    GtkWidget* box = dlg_->logodlg;
    testkit::send_delete_window(*dpy_, GDK_WINDOW_XID(box->window));
    ASSERT_TRUE(pump_until([&] { return !GTK_WIDGET_MAPPED(box); }));
    EXPECT_EQ(dlg_->logodlg, box);
    click(about);
    ASSERT_TRUE(pump_until([&] { return GTK_WIDGET_MAPPED(box); }));
    EXPECT_EQ(dlg_->logodlg, box);
    GtkWidget* ok = button_labelled(box, "OK");
    ASSERT_TRUE(ok);
    click(ok);
    ASSERT_TRUE(pump_until([&] { return !GTK_WIDGET_MAPPED(box); }));
    huewarp_logo_dialog(*dlg_);
    ASSERT_TRUE(pump_until([&] { return GTK_WIDGET_MAPPED(box); }));
    // Here the box is visible and the main dialog is destroyed under it; logodlg must be cleared
    // too, or it would dangle.
    close_later();
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(dlg_->logodlg, nullptr);
}

} // namespace
