// volscope's widgets in a real GTK main loop under Xvfb, against a soundhost in a private
// directory: skins and themes, the items they paint, the settings keys, the properties box and
// the stream manager.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "gnome/config.h"
#include "gnome/ui.h"
#include "manager.h"
#include "sound/client.h"
#include "sound_testing.h"
#include "testkit/mainloop.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/xvfb.h"
#include "volscope.h"

using namespace testkit;
using namespace std::chrono_literals;
using sound_testing::tone;

namespace {

constexpr uint32_t STEREO16 = SOUND_BITS16 | SOUND_STEREO;
const std::string THEMES = std::string(TEST_DATA_DIR) + "/themes/";

void iterate() { testkit::dispatch_pending(); }

// Runs the GTK main loop until cond holds or 15 seconds pass, so timers, resizes and redraws
// happen while a test waits. The result must be checked, because a timeout shows only as false.
bool settle(const std::function<bool()>& cond) {
    return testkit::run_main_loop_until(cond, 15s);
}

// A pixel of a pixmap as 0xRRGGBB.
uint32_t pixel(GdkPixmap* pm, int x, int y) {
    // With a null destination the call makes a new 1 by 1 pixbuf, which is owned here and released
    // below.
    GdkPixbuf* pb =
        gdk_pixbuf_get_from_drawable(nullptr, pm, gdk_colormap_get_system(), x, y, 0, 0, 1, 1);
    const guint8* p = gdk_pixbuf_get_pixels(pb);
    // Joins the red, green and blue bytes: FF, 20, 20 becomes 0xFF2020. The value has to be built
    // before the unref, since p points into the pixbuf.
    uint32_t v = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    g_object_unref(pb);
    return v;
}

// Message boxes that are open now, by their text.
std::vector<std::string> open_messages() {
    std::vector<std::string> out;
    // The list belongs to the caller but the windows in it do not, so only the list is freed at
    // the end.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && GTK_WIDGET_VISIBLE(GTK_WIDGET(l->data))) {
            gchar* text = nullptr;
            // g_object_get hands out a copy of the string, hence the g_free after it is stored.
            g_object_get(l->data, "text", &text, nullptr);
            out.push_back(text ? text : "");
            g_free(text);
        }
    g_list_free(all);
    return out;
}

// Destroys message boxes whether visible or not, unlike open_messages, which reports the visible
// ones. The walk runs over a list made for this call, so destroying a window does not upset it.
// The last step lets GTK finish the pending work.
void close_messages() {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(all);
    iterate();
}

// Gives each test its own home and socket directory. SetUp starts no server, because some tests
// need the applet to find none. A test that wants one calls start_server before build, as build
// already tries to connect.
struct VolscopeUi : ::testing::Test {
    std::unique_ptr<TempHome> home;
    std::unique_ptr<TempDir> sockets;
    std::string dir;
    // Members are destroyed in reverse order, so the child handle goes before the TempDir that
    // holds its sockets.
    Child server;
    GtkWidget* applet = nullptr;
    // Handed out by volscope_build and not freed by the fixture. It is null until build has run,
    // so theme and the calls that take md need build first.
    monitor_data* md = nullptr;

    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        // GTK is initialised once per process, so the result is kept in a static. If it fails,
        // later tests in the same process skip as well.
        static bool ready = [] {
            char name[] = "volscope";
            char* argv[] = {name, nullptr};
            unsetenv("PANELHOST_FD");
            return applet_widget_init(VOLSCOPE_APPLET_ID, VOLSCOPE_VERSION, 1, argv);
        }();
        if (!ready) GTEST_SKIP() << "GTK did not start";
        home = std::make_unique<TempHome>();
        sockets = std::make_unique<TempDir>("sound");
        dir = sockets->file("srv");
        // The server gets the same path through --socket-dir, which is how applet and server meet.
        // It must be set before build connects.
        setenv("SOUNDHOST_DIR", dir.c_str(), 1);
        // Forgets settings cached by an earlier test, which would otherwise be seen under the new
        // home.
        gnome_config_drop_all();
    }
    // An ASSERT here leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well. Waiting for the output line keeps build from connecting before the server
    // listens.
    void start_server() {
        server = Child({bin_path("soundhost"), "--socket-dir", dir});
        ASSERT_TRUE(server.wait_for_output("listening on", 15s)) << server.stderr_text();
    }
    void build() {
        applet = applet_widget_new(VOLSCOPE_APPLET_ID);
        md = volscope_build(APPLET_WIDGET(applet));
        iterate();
    }
    // Widgets go first, while the environment they were built in still stands, and pending events
    // are handled before the settings cache is dropped. The applet is null when a test skipped or
    // failed before build. GNOME_DATADIR is set by one test but cleared after each.
    void TearDown() override {
        close_messages();
        if (applet) gtk_widget_destroy(applet);
        iterate();
        gnome_config_drop_all();
        unsetenv("SOUNDHOST_DIR");
        unsetenv("GNOME_DATADIR");
    }
    // Asks the server at this path over a control connection of its own, which does not count
    // among the players. A failed request is recorded without stopping the test, so the result may
    // then be empty.
    SoundAllInfo info(const std::string& at) {
        SoundAllInfo all;
        int fd = sound_open_control(at);
        EXPECT_TRUE(sound_get_all_info(fd, all));
        sound_close(fd);
        return all;
    }
    // Only sets the fields; load_theme has to follow before the skin changes. An empty name
    // becomes a null theme, which selects the built-in skin. The string is made with g_strdup
    // because it is released with g_free.
    void theme(const std::string& name, int orient, int size_class) {
        md->orient = orient;
        md->size_class = size_class;
        g_free(md->theme);
        md->theme = name.empty() ? nullptr : g_strdup((THEMES + name).c_str());
    }
};

} // namespace

TEST_F(VolscopeUi, ThemeSectionsBySizeAndOrientationWithFallbacks) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(build());
    // Sizes tell which section was picked. The built-in skin turns with both fields: ORIENT_UP is
    // 18 by 48 at standard size but 48 by 18 at tiny, while ORIENT_RIGHT is 48 by 18 at large and
    // 18 by 48 at tiny.
    struct Case {
        const char* theme;
        int orient, size_class;
        int width, height; // what is shown
        const char* message;
    } cases[] = {
        {"full", ORIENT_UP, SIZE_STANDARD, 40, 20, ""},
        {"full", ORIENT_DOWN, SIZE_HUGE, 40, 20, ""}, // huge, large, then standard
        {"vonly", ORIENT_UP, SIZE_HUGE, 20, 40, ""},  // the other orientation at standard size
        {"tinyonly", ORIENT_UP, SIZE_TINY, 30, 12, ""},
        // Standard gives up at once: the built-in tall skin.
        {"tinyonly", ORIENT_UP, SIZE_STANDARD, 18, 48, "Failed to load theme"},
        {"broken", ORIENT_UP, SIZE_STANDARD, 18, 48, "Failed to load theme"},
        {"nodata", ORIENT_LEFT, SIZE_STANDARD, 48, 18, "Unable to open skin data file: "},
        {"", ORIENT_UP, SIZE_TINY, 48, 18, ""},
        {"", ORIENT_RIGHT, SIZE_TINY, 18, 48, ""},
        {"", ORIENT_RIGHT, SIZE_LARGE, 48, 18, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theme) + " " + std::to_string(c.orient) + " " +
                     std::to_string(c.size_class));
        theme(c.theme, c.orient, c.size_class);
        testing::internal::CaptureStdout();
        load_theme(md);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(md->skin, nullptr);
        EXPECT_EQ(md->skin->width, c.width);
        EXPECT_EQ(md->skin->height, c.height);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Finding an empty string succeeds in any output, so the cases that expect silence need
        // this separate check.
        if (!*c.message) {
            EXPECT_EQ(out, "");
        }
        // The skin changes at once, but the widget gets its new size from the main loop, so the
        // allocation has to be waited for.
        ASSERT_TRUE(settle([&] { return md->area->allocation.width == c.width; }))
            << md->area->allocation.width;
    }
    // A failed change keeps the skin that is shown.
    skin_data* shown = md->skin;
    testing::internal::CaptureStdout();
    // Zero reports the failure. Comparing pointers then shows that the old skin object itself
    // stayed, not an equal one loaded again.
    EXPECT_EQ(change_to_skin((THEMES + "broken").c_str(), md), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(md->skin, shown);
    // Items that are missing or too short are left out, the rest of the theme stays.
    theme("partial", ORIENT_UP, SIZE_STANDARD);
    load_theme(md);
    EXPECT_EQ(md->skin->width, 24);
    EXPECT_EQ(md->skin->status, nullptr);
    EXPECT_EQ(md->skin->meter_left, nullptr);
    EXPECT_EQ(md->skin->misc_left, nullptr);
    EXPECT_EQ(md->skin->scope, nullptr);
    for (int i = 0; i < 30; i++)
        update_display(md); // and drawing with them absent is quiet
}

TEST_F(VolscopeUi, ItemsPaintIntoTheSkin) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(build());
    theme("full", ORIENT_UP, SIZE_STANDARD);
    load_theme(md);
    skin_data* s = md->skin;
    ASSERT_NE(s->meter_left, nullptr);
    ASSERT_NE(s->meter_right, nullptr);
    // Numbers in a theme may carry C prefixes: 0x4 is 4 segments, and 034 below is octal, 3 * 8 +
    // 4 = 28.
    EXPECT_EQ(s->meter_right->segments, 4); // 0x4
    ASSERT_NE(s->misc_right, nullptr);
    EXPECT_EQ(s->misc_right->x, 28); // 034
    ASSERT_NE(s->scope, nullptr);
    EXPECT_EQ(s->scope->half_height, 8);
    ASSERT_NE(s->mask, nullptr); // the background's transparent corner

    // Meter at (2, 2): 4 segments of 2 pixels; level 50 lights two, the peak falls from 99 to 96.
    EXPECT_EQ(draw_vu_item(s->meter_left, 50, md), 1);
    EXPECT_EQ(s->meter_left->peak, 96);
    EXPECT_EQ(pixel(s->pixmap, 3, 2), 0x404040u);
    EXPECT_EQ(pixel(s->pixmap, 3, 4), 0xFF2020u);
    EXPECT_EQ(pixel(s->pixmap, 3, 6), 0x00C000u);
    EXPECT_EQ(pixel(s->pixmap, 3, 9), 0x00C000u);
    EXPECT_EQ(draw_vu_item(s->meter_left, 50, md), 1); // the peak still moves
    // Mode 0 switches the peak mark off. The first draw at level 0 still has lit segments to
    // clear, so its result is not checked; the second finds nothing left to change.
    set_vu_item_mode(s->meter_left, 0, 3);
    draw_vu_item(s->meter_left, 0, md);
    EXPECT_EQ(draw_vu_item(s->meter_left, 0, md), 0); // nothing moves any more
    EXPECT_EQ(pixel(s->pixmap, 3, 4), 0x404040u);

    // Percentage strip at (30, 10), 5 frames.
    EXPECT_EQ(draw_item_by_percent(s->misc_left, 50, md), 1);
    EXPECT_EQ(pixel(s->pixmap, 30, 10), 0x5A0000u);
    EXPECT_EQ(draw_item_by_percent(s->misc_left, 50, md), 0); // the same frame again
    EXPECT_EQ(draw_item(s->status, 3, md), 1);
    EXPECT_EQ(pixel(s->pixmap, 31, 3), 0x00FF00u);

    // Scope at (12, 2), 12 by 8: a flat trace runs along its middle row.
    draw_scope_item(s->scope, md, true);
    for (int x = 12; x < 24; x++) {
        EXPECT_EQ(pixel(s->pixmap, x, 6), 0xFFFFFFu) << x;
        EXPECT_EQ(pixel(s->pixmap, x, 3), 0x000000u) << x;
    }
    // A loud positive half moves the first columns up to the top.
    for (int i = 0; i < 60; i++)
        md->sample_buffer[i] = 32767;
    draw_scope_item(s->scope, md, false);
    // Five full-scale frames per column reach 163835 / (5 * 65536 / 8) = 3 above the middle.
    EXPECT_EQ(pixel(s->pixmap, 12, 3), 0xFFFFFFu);
    EXPECT_EQ(pixel(s->pixmap, 12, 6), 0x000000u);
    EXPECT_EQ(pixel(s->pixmap, 23, 6), 0xFFFFFFu);
}

TEST_F(VolscopeUi, SettingsKeysRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(build());
    const char* path = "/volscope.d/Applet_7/";
    // Nothing is stored under this path yet, so the checks below pin the defaults. An unset theme
    // or host is a null pointer, not an empty string.
    property_load(path, md);
    EXPECT_EQ(md->peak_mode, 1);
    EXPECT_EQ(md->falloff, 3);
    EXPECT_EQ(md->scope_scale, 5);
    EXPECT_TRUE(md->connect_points);
    EXPECT_EQ(md->fps, 10);
    EXPECT_EQ(md->theme, nullptr);
    EXPECT_EQ(md->host, nullptr);
    EXPECT_FALSE(md->monitor_input);

    md->peak_mode = 2, md->falloff = 7, md->scope_scale = 9, md->connect_points = false;
    md->fps = 25, md->monitor_input = true;
    md->theme = g_strdup("/usr/share/volscope/odd theme");
    // The file is read straight afterwards, so saving has to reach the disk and not just the
    // cache. The path's last part names the file under .gnome; connect_points is stored as
    // segments, and a null host as an empty value.
    property_save(path, md);
    const std::string file = read_file(home->home() + "/.gnome/volscope.d/Applet_7");
    for (const char* line :
         {"[volscope]\n", "peak=2\n", "falloff=7\n", "scale=9\n", "segments=0\n", "fps=25\n",
          "theme=/usr/share/volscope/odd theme\n", "host=\n", "monitor_input=1\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << file;

    // Without this the next load could be answered from memory and would prove nothing about the
    // file. Loading into a new monitor_data likewise keeps old field values from passing as loaded
    // ones.
    gnome_config_drop_all();
    monitor_data fresh;
    property_load(path, &fresh);
    EXPECT_EQ(fresh.peak_mode, 2);
    EXPECT_EQ(fresh.fps, 25);
    EXPECT_FALSE(fresh.connect_points);
    EXPECT_TRUE(fresh.monitor_input);
    EXPECT_STREQ(fresh.theme, "/usr/share/volscope/odd theme");
    // The empty value in the file comes back as null, so saving and loading an unset host changes
    // nothing.
    EXPECT_EQ(fresh.host, nullptr);
    // A loaded theme belongs to the monitor_data it was loaded into, and this one is a local that
    // no applet cleans up.
    g_free(fresh.theme);

    // A frame rate no timer can keep is read as the most there can be.
    gnome_config_set_int(std::string(path) + "volscope/fps", 5000);
    monitor_data fast;
    property_load(path, &fast);
    EXPECT_EQ(fast.fps, VOLSCOPE_MAX_FPS);
    g_free(fast.theme);
}

TEST_F(VolscopeUi, PropertiesApplyRestartsTheTimerAndReconnectsOnce) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(build());
    ASSERT_EQ(info(dir).players.size(), 1u);
    TempDir other_sockets("sound");
    const std::string other = other_sockets.file("srv");
    Child other_server({bin_path("soundhost"), "--socket-dir", other});
    ASSERT_TRUE(other_server.wait_for_output("listening on", 15s));

    property_show(APPLET_WIDGET(applet), md);
    ASSERT_NE(md->propwindow, nullptr);
    auto* box = GNOME_PROPERTY_BOX(md->propwindow);
    // Only the fps: a new timer, the same stream.
    const guint timer = md->frame_timer;
    // A reconnection would give the stream a new id, so an equal id after the apply shows that the
    // connection was left alone.
    const int stream_id = info(dir).players[0].id;
    // The p_ fields hold what the box has pending. They reach md on apply, once the box has been
    // told that something changed.
    md->p_fps = 20;
    gnome_property_box_changed(box);
    gnome_property_box_apply(box);
    EXPECT_EQ(md->fps, 20);
    EXPECT_NE(md->frame_timer, timer);
    ASSERT_EQ(info(dir).players.size(), 1u);
    EXPECT_EQ(info(dir).players[0].id, stream_id);

    // A new host, with changes on every page: one reconnection, to the new host.
    gtk_entry_set_text(GTK_ENTRY(md->host_entry), other.c_str());
    // The changed call marks the page that is current, so each page is turned to first. Three
    // marked pages would give stream id 2 or more on the new server if each one reconnected.
    for (int page = 0; page < 3; page++) {
        gtk_notebook_set_current_page(GTK_NOTEBOOK(box->notebook), page);
        gnome_property_box_changed(box);
    }
    gnome_property_box_apply(box);
    EXPECT_STREQ(md->host, other.c_str());
    SoundAllInfo there = info(other);
    ASSERT_EQ(there.players.size(), 1u);
    EXPECT_EQ(there.players[0].id, 1); // the first and only stream it ever had
    // The old server notices the closed stream in its own time, so its list is polled rather than
    // read once.
    EXPECT_TRUE(poll_until([&] { return info(dir).players.empty(); }, 15s));
    // Monitor input (set only in the configuration) reconnects with a record stream.
    md->p_monitor_input = true;
    gnome_property_box_changed(box);
    gnome_property_box_apply(box);
    ASSERT_TRUE(poll_until([&] { return info(other).players.size() == 1; }, 15s));
    there = info(other);
    EXPECT_EQ(there.players[0].format & SOUND_MASK_FUNC, SOUND_RECORD);
    EXPECT_EQ(there.players[0].name, "volume_meter_applet");

    // "None (default)" puts an empty theme into the entry: the built-in skin, stored empty.
    gtk_entry_set_text(GTK_ENTRY(md->theme_entry), (THEMES + "full").c_str());
    gnome_property_box_changed(box);
    gnome_property_box_apply(box);
    EXPECT_EQ(md->skin->width, 40);
    GtkWidget* list = nullptr;
    // Searches the widget tree for the theme list. It is a std::function so that it can call
    // itself, and its address travels as the user data because a C callback cannot be a capturing
    // lambda. If there were several lists, the last one found would win.
    std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
        if (GTK_IS_CLIST(w)) list = w;
        if (GTK_IS_CONTAINER(w))
            gtk_container_foreach(
                GTK_CONTAINER(w),
                [](GtkWidget* c, gpointer f) {
                    (*static_cast<std::function<void(GtkWidget*)>*>(f))(c);
                },
                &find);
    };
    find(md->propwindow);
    ASSERT_NE(list, nullptr);
    gchar* first = nullptr;
    // The text still belongs to the list and must not be freed.
    gtk_clist_get_text(GTK_CLIST(list), 0, 0, &first);
    EXPECT_STREQ(first, "None (default)");
    gtk_clist_select_row(GTK_CLIST(list), 0, 0);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(md->theme_entry)), "");
    // No changed call comes before this apply: choosing the row has to be enough for the empty
    // theme to take effect.
    gnome_property_box_apply(box);
    EXPECT_EQ(md->theme, nullptr);
    EXPECT_EQ(md->skin->width, 18);
    property_save("/volscope.d/Applet_1/", md);
    EXPECT_NE(read_file(home->home() + "/.gnome/volscope.d/Applet_1").find("theme=\n"),
              std::string::npos);
}

TEST_F(VolscopeUi, ThemeListHoldsDirectoriesWithThemedataSortedByName) {
    TempDir data("data");
    setenv("GNOME_DATADIR", data.path().c_str(), 1);
    EXPECT_TRUE(volscope_theme_list().empty()); // no volscope directory at all
    // The parent comes first because mkdir does not create it. Making b before a keeps creation
    // order from passing for sorting, and c gets no themedata, so it must be missing from the
    // list.
    for (const char* d : {"/volscope", "/volscope/b", "/volscope/a", "/volscope/c"})
        ASSERT_EQ(mkdir((data.path() + d).c_str(), 0755), 0);
    write_file(data.path() + "/volscope/b/themedata", "");
    write_file(data.path() + "/volscope/a/themedata", "");
    write_file(data.path() + "/volscope/themedata", ""); // a file, not a theme
    auto list = volscope_theme_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, "a");
    EXPECT_EQ(list[0].second, data.path() + "/volscope/a");
    EXPECT_EQ(list[1].first, "b");
}

TEST_F(VolscopeUi, WithoutAServerTheAppletSaysSoAndKeepsRunning) {
    ASSERT_NO_FATAL_FAILURE(build());
    EXPECT_EQ(md->status, STATUS_NONE);
    auto messages = open_messages();
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(messages[0].rfind("Cannot connect to the sound daemon.\n", 0), 0u) << messages[0];
    close_messages();
    // Resume or standby without a server do nothing; "Start" would run the server.
    for (int i = 0; i < 12; i++)
        update_display(md);
    EXPECT_EQ(md->status, STATUS_NONE);
    EXPECT_TRUE(open_messages().empty());

    // A server that comes and goes: running after a poll, then the lost-connection message.
    ASSERT_NO_FATAL_FAILURE(start_server());
    init_sound(md);
    for (int i = 0; i < 12; i++)
        update_display(md);
    EXPECT_EQ(md->status, STATUS_RUNNING);
    server.signal(SIGTERM);
    // The process must really be gone before the updates, or they might still find a working
    // connection.
    ASSERT_TRUE(server.wait_exit(15s).has_value());
    for (int i = 0; i < 12; i++)
        update_display(md);
    EXPECT_EQ(md->status, STATUS_NONE);
    EXPECT_EQ(md->stream_fd, -1);
    messages = open_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Volscope has lost the connection to the Esound daemon,\n", 0), 0u);
}

TEST_F(VolscopeUi, AStreamOnDescriptorZeroIsKept) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(build());
    // Drops the stream that build opened, so that init_sound makes a new one while descriptor 0 is
    // free.
    stop_sound(md);
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    // The system hands out the lowest free descriptor, so the next one opened is 0. Code that took
    // 0 for "no stream" would lose the connection here.
    close(0); // as under a panel that starts applets with standard input closed
    init_sound(md);
    // Both values are copied now because stop_sound resets them. The checks wait until standard
    // input is back, so a failing one cannot leave the process without it.
    const int fd = md->stream_fd, status = md->status;
    // Has to come before dup2, which would silently close the stream and leave md holding the
    // restored standard input.
    stop_sound(md);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(status, STATUS_STANDBY);
    EXPECT_TRUE(open_messages().empty());
}

TEST_F(VolscopeUi, AutoStandbyOffersStandbyButLeavesTheServerAlone) {
    server = Child({bin_path("soundhost"), "--socket-dir", dir, "--autostandby", "1"});
    ASSERT_TRUE(server.wait_for_output("listening on", 15s));
    ASSERT_NO_FATAL_FAILURE(build());
    // The condition updates the display itself, so the status advances with each try until the
    // server has put itself into standby.
    ASSERT_TRUE(settle([&] {
        update_display(md);
        return md->status == STATUS_AUTOSTANDBY;
    }));
    update_display(md);
    EXPECT_EQ(md->menu_status, STATUS_AUTOSTANDBY);
    EXPECT_TRUE(applet_widget_invoke_callback(APPLET_WIDGET(applet), "control"));
    int fd = sound_open_control(dir);
    // The mode is asked of the server over a separate connection, because the applet's own status
    // would not show whether the callback had changed it.
    EXPECT_EQ(sound_get_standby_mode(fd), SOUND_ON_AUTOSTANDBY);
    sound_close(fd);
}

TEST_F(VolscopeUi, StartWithoutAServerProgramEndsInTheConnectionMessage) {
    ASSERT_NO_FATAL_FAILURE(build());
    close_messages();
    TempDir empty("path");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", empty.path().c_str(), 1);
    // With an empty directory as PATH no server program can be found. The attempt to run it is
    // made inside this call, so PATH is put back right after; what remains is the timer that keeps
    // asking for a connection.
    esd_sound_control(md);
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_NE(md->start_timer, 0u);
    ASSERT_TRUE(settle([&] { return md->start_timer == 0; })); // three seconds of asking
    auto messages = open_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Cannot connect to the sound daemon.\n", 0), 0u);
    EXPECT_EQ(md->status, STATUS_NONE);
}

TEST_F(VolscopeUi, ManagerShowsNamesThatAreNotTextAsText) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(build());
    // FF and FE can never occur in UTF-8. Each is shown as the replacement character, whose bytes
    // are EF BF BD, so two of them are expected. The space after the escape also ends it.
    int play = sound_play_stream(STEREO16, 44100, dir, "bad\xff\xfe name");
    ASSERT_GE(play, 0);
    manager_window_show(md);
    ASSERT_NE(md->manager, nullptr);
    GtkCList* streams = GTK_CLIST(md->manager->stream_list);
    ASSERT_EQ(streams->rows, 2);
    gchar* t = nullptr;
    ASSERT_TRUE(gtk_clist_get_text(streams, 1, 1, &t) && t);
    EXPECT_EQ(std::string(t), "bad\xef\xbf\xbd\xef\xbf\xbd name");
    sound_close(play);
}

TEST_F(VolscopeUi, ManagerListsStreamsAndSamplesAndSetsPans) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(build());
    int play = sound_play_stream(STEREO16, 44100, dir, "tone");
    ASSERT_GE(play, 0);
    int ctl = sound_open_control(dir);
    // 22050 frames of two 16-bit channels are 22050 * 4 = 88200 bytes, or half a second at 44100.
    // The list shows the first as the size and, after the column is clicked, the second as 0:00.5.
    const int sample =
        sound_sample_cache(ctl, STEREO16 | SOUND_SAMPLE, 44100, "bell", tone(88200 / 4, 100, 100));
    ASSERT_GT(sample, 0);
    // Stream 2 is the tone, since the meter's own stream connected first and has id 1.
    ASSERT_TRUE(sound_set_stream_pan(ctl, 2, 256, 128));

    manager_window_show(md);
    manager_data* m = md->manager;
    ASSERT_NE(m, nullptr);
    GtkCList* streams = GTK_CLIST(m->stream_list);
    GtkCList* samples = GTK_CLIST(m->sample_list);
    GtkCList* server_rows = GTK_CLIST(m->server_list);
    auto text = [](GtkCList* l, int row, int col) {
        gchar* t = nullptr;
        return gtk_clist_get_text(l, row, col, &t) && t ? std::string(t) : std::string("?");
    };
    ASSERT_EQ(streams->rows, 2);
    const char* want[] = {"2", "tone", "Play", "44100", "16", "Stereo", "256,128"};
    for (int c = 0; c < 7; c++)
        EXPECT_EQ(text(streams, 1, c), want[c]) << c;
    EXPECT_EQ(text(streams, 0, 1), "volume_meter_applet");
    EXPECT_EQ(text(streams, 0, 2), "Monitor");
    ASSERT_EQ(server_rows->rows, 4);
    EXPECT_EQ(text(server_rows, 0, 0), "Esound version: 1");
    EXPECT_EQ(text(server_rows, 1, 0), "Output: 44100, 16 bits Stereo");
    EXPECT_EQ(text(server_rows, 2, 0), "Connected streams: 2");
    EXPECT_EQ(text(server_rows, 3, 0), "Cached samples: 1");
    ASSERT_EQ(samples->rows, 1);
    EXPECT_EQ(text(samples, 0, 2), "bell");
    EXPECT_EQ(text(samples, 0, 3), "88200");
    g_signal_emit_by_name(samples, "click_column", 3);
    EXPECT_EQ(text(samples, 0, 3), "0:00.5");
    EXPECT_STREQ(gtk_clist_get_column_title(samples, 3), "Time");

    // Selecting by hand fills the controls: volume 256, balance -50.
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(m->stream_controls.volume));
    // The signals are emitted directly, so the event argument is what makes them look like a click
    // by the user. One event serves both lists and is freed after the second.
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    g_signal_emit_by_name(streams, "select_row", 1, 0, click);
    EXPECT_EQ(m->selected_stream, gtk_clist_get_row_data(streams, 1));
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(m->stream_controls.volume)), 256);
    // The louder side gives the volume, 256. The right side is at half of it, which is a balance
    // of 50 to the left.
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(m->stream_controls.balance)), -50);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(m->stream_controls.name_entry)), "tone");
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(m->stream_controls.volume));
    // The balance stays at -50 while the volume halves, so left becomes 128 and right 64. The
    // server is asked first and the list row after it, as both follow from the main loop.
    gtk_range_set_value(GTK_RANGE(m->stream_controls.volume), 128);
    ASSERT_TRUE(settle([&] {
        SoundAllInfo all = info(dir);
        return all.players.size() == 2 && all.players[1].left_vol == 128 &&
               all.players[1].right_vol == 64;
    }));
    ASSERT_TRUE(settle([&] { return text(streams, 1, 6) == "128,64"; }));

    // A selected sample is played, and its balance sets the default pan.
    g_signal_emit_by_name(samples, "select_row", 0, 0, click);
    gdk_event_free(click);
    ASSERT_NE(m->selected_sample, nullptr);
    // True picks the sample rather than the stream. Balance 50 leaves the right side at 256 and
    // halves the left to 128, and the server has it by the time the call returns.
    manager_balance_moved(m, true, 50);
    EXPECT_EQ(info(dir).samples[0].left_vol, 128);
    EXPECT_EQ(info(dir).samples[0].right_vol, 256);

    // The selected stream goes: its row leaves, its controls empty.
    sound_close(play);
    // Waiting in the main loop lets the manager notice the change by itself; no refresh is called
    // here.
    ASSERT_TRUE(settle([&] { return streams->rows == 1; }));
    EXPECT_EQ(m->selected_stream, nullptr);
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(m->stream_controls.volume));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(m->stream_controls.name_entry)), "");
    ASSERT_TRUE(settle([&] { return text(server_rows, 2, 0) == "Connected streams: 1"; }));

    // A server that is gone leaves the lists as they are.
    server.signal(SIGTERM);
    ASSERT_TRUE(server.wait_exit(15s).has_value());
    manager_refresh(m);
    EXPECT_EQ(streams->rows, 1);
    // After this m must not be used, as the manager is closed and md no longer points to it.
    manager_window_close(md);
    EXPECT_EQ(md->manager, nullptr);
    sound_close(ctl);
}
