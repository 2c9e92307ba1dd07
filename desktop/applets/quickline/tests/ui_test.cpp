// quickline's widgets in a real GTK main loop under Xvfb: layouts by panel size, status texts,
// the settings dialog and the settings keys.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <sys/stat.h>

#include "gnome/config.h"
#include "gnome/ui.h"
#include "quickline.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/mainloop.h"
#include "testkit/xvfb.h"
#include "ui.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Runs quickline's widgets inside the test process, on a virtual display and with GTK's real main
// loop. The fixture gives each test a new home, empty settings and a top-level applet, and sends
// it the size signal a panel would send. Tests then act through signals, dialogs and made-up key
// events and look at allocations, labels, screenshots and the settings file. Layouts, timers and
// child processes need the loop to run, so results that come later are awaited with settle instead
// of being read at once.
void iterate() { testkit::dispatch_pending(); }

// Keeps GTK working while it waits, for at most 10 seconds; a sleeping poll would hold up the very
// redraws and timers it waits for.
bool settle(const std::function<bool()>& cond) {
    return testkit::run_main_loop_until(cond, 10s);
}

// Owns the temporary home and the applet of one test; the settings and the widget record are
// process-wide and are reset or rebuilt around it.
struct QuicklineUiTest : ::testing::Test {
    std::unique_ptr<TempHome> home;
    GtkWidget* applet = nullptr;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        // GTK is started once per process; the static keeps the result for the tests that follow.
        static bool ready = [] {
            char name[] = "quickline";
            char* argv[] = {name, nullptr};
            // Without this variable the applet comes up as a top-level window of its own instead
            // of looking for a panel.
            unsetenv("PANELHOST_FD");
            return applet_widget_init("quickline_applet", QUICKLINE_VERSION, 1, argv);
        }();
        if (!ready) GTEST_SKIP() << "GTK did not start";
        home = std::make_unique<TempHome>();
        // Configuration kept in memory from the previous test's home must go before the applet
        // starts with the new one.
        gnome_config_drop_all();
        quickline() = Quickline{};
        applet = applet_widget_new("quickline_applet");
        quickline_start(APPLET_WIDGET(applet));
        iterate(); // the first orientation and size of a top-level applet
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no applet to destroy.
        if (applet) gtk_widget_destroy(applet);
        iterate();
        gnome_config_drop_all();
    }
    // Sends the panel's signal and waits until the new height has been allocated. An ASSERT that
    // fails in here ends this helper, not the test that called it.
    void size(int s) {
        g_signal_emit_by_name(applet, "change_pixel_size", s);
        ASSERT_TRUE(settle([&] { return applet->allocation.height == s; }))
            << applet->allocation.height;
    }
    std::string label() { return gtk_label_get_text(GTK_LABEL(quickline_ui().message_label)); }
};

} // namespace

TEST_F(QuicklineUiTest, LayoutsBySize) {
    struct Case {
        int size;
        bool flat, frame;
        int entry_height;
        // At 24 pixels the fixed width is 148 - 17 = 131; the frame at 30 pixels takes 10 more and
        // leaves 121.
        int entry_width; // -1: not fixed
    } cases[] = {{24, true, false, 24, 131}, {30, true, true, 24, 121}, {48, false, true, 24, -1}};
    std::vector<Image> shots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        size(c.size);
        auto& u = quickline_ui();
        EXPECT_EQ(quickline().prop.flat_layout, c.flat);
        EXPECT_EQ(quickline().prop.show_frame, c.frame);
        EXPECT_EQ(quickline().prop.cmd_line_y, c.entry_height);
        gint rw, rh;
        // The request is what the layout asked for and the allocation below is what GTK gave; the
        // two may differ in a small panel.
        gtk_widget_get_size_request(u.entry_command, &rw, &rh);
        EXPECT_EQ(rh, c.entry_height);
        EXPECT_EQ(rw, c.entry_width);
        // The frames' shadows take their share of a small panel.
        int frames = c.frame ? 8 : 0;
        // With frames, 30 pixels leave min(24, 30 - 8) = 22 for the entry. At 24 without frames
        // and at 48 with them it gets its full 24.
        ASSERT_TRUE(settle([&] {
            return u.entry_command->allocation.height == std::min(c.entry_height, c.size - frames);
        })) << u.entry_command->allocation.height;
        EXPECT_EQ(applet->allocation.width, 148);
        if (c.entry_width > 0) {
            EXPECT_EQ(u.entry_command->allocation.width, c.entry_width);
            // Flat: the buttons stand beside the entry.
            EXPECT_GE(u.browser_button->allocation.x,
                      u.entry_command->allocation.x + c.entry_width);
        } else {
            // In the stacked layout the entry has the row to itself: 148 - 8 = 140, with the
            // buttons and the label below.
            EXPECT_EQ(u.entry_command->allocation.width, applet->allocation.width - 8) << "stacked";
            EXPECT_GE(u.message_label->allocation.y,
                      u.entry_command->allocation.y + c.entry_height);
        }
        XConnection x;
        Window w = GDK_WINDOW_XID(applet->window);
        // X can't read the contents of a window that is not viewable, so this comes before the
        // first grab.
        ASSERT_TRUE(settle([&] { return is_viewable(x, w); }));
        // Drawn once the expose of the new layout has been handled.
        Image shot;
        // The result is not used here: after a timeout the checks below report the last picture
        // taken.
        settle([&] {
            shot = grab(x, w);
            return count_colours(shot) > 2;
        });
        ASSERT_EQ(shot.height, c.size);
        EXPECT_GT(count_colours(shot), 2u);
        save_png(shot,
                 std::string(TEST_BUILD_DIR) + "/quickline-" + std::to_string(c.size) + ".png");
        shots.push_back(shot);
    }
    // Both of these are flat layouts; the picture must still change with the size and the frame.
    EXPECT_GT(differing_pixels(shots[0], shots[1]), 0u);
}

TEST_F(QuicklineUiTest, BrowserAndHistoryPicturesShowAtEverySize) {
    XConnection x;
    for (int s : {24, 30, 48, 64}) {
        SCOPED_TRACE(s);
        size(s);
        auto& u = quickline_ui();
        Window w = GDK_WINDOW_XID(applet->window);
        ASSERT_TRUE(settle([&] { return is_viewable(x, w); }));
        auto shot_of = [&](GtkWidget* button) {
            gint bx = 0, by = 0;
            // The grab reads the applet's window, so the button's corner has to be expressed in
            // the applet's coordinates first.
            gtk_widget_translate_coordinates(button, applet, 0, 0, &bx, &by);
            return grab(x, w, bx, by, button->allocation.width, button->allocation.height);
        };
        // Counts pixels whose red, green and blue are all zero; the mask drops the top byte, which
        // is not part of the colour.
        auto black = [](const Image& im) {
            size_t n = 0;
            for (uint32_t p : im.pixels)
                n += (p & 0xffffff) == 0;
            return n;
        };
        Image browser, history;
        // Drawn once the expose of the new layout has been handled. The whole dot (21 pixels)
        // and the whole triangle (16) are seen, and the two buttons differ.
        EXPECT_TRUE(settle([&] {
            // Both buttons are grabbed again on each try, so the comparison never mixes pictures
            // from before and after a redraw.
            browser = shot_of(u.browser_button);
            history = shot_of(u.history_button);
            return browser.width == history.width && browser.height == history.height &&
                   black(browser) >= 21 && black(history) >= 16 &&
                   differing_pixels(browser, history) >= 5;
        })) << black(browser) << " " << black(history) << " "
            << differing_pixels(browser, history);
        save_png(browser, std::string(TEST_BUILD_DIR) + "/quickline-browser-" +
                              std::to_string(s) + ".png");
        save_png(history, std::string(TEST_BUILD_DIR) + "/quickline-history-" +
                              std::to_string(s) + ".png");
    }
}

TEST_F(QuicklineUiTest, SizesFromNonNumericOrSmallWidthsStayWhatGtkTakes) {
    size(24);
    auto& u = quickline_ui();
    // Less the 17 pixels beside the entry, these widths give -17, -12 and 13. The first two must
    // not reach GTK as negative numbers, where -1 would mean "not fixed".
    for (int width : {0, 5, 30}) {
        SCOPED_TRACE(width);
        quickline().prop.normal_size_x = width;
        // The width was written straight into the settings; the layout takes it up only when it is
        // built again.
        redraw_applet();
        iterate();
        // -2 is no value GTK reports for a request, so it would show that the call filled nothing
        // in.
        gint rw = -2, rh = -2;
        gtk_widget_get_size_request(u.entry_command, &rw, &rh);
        // GTK makes a request of 0 one of 1.
        EXPECT_EQ(rw, std::max(width - 17, 1));
        gtk_widget_get_size_request(applet, &rw, &rh);
        // The applet's own width has nothing taken off: 0 becomes 1, while 5 and 30 stay.
        EXPECT_EQ(rw, std::max(width, 1));
    }
}

TEST_F(QuicklineUiTest, FlatLayoutShowsMessagesInAWindowAndTheClockIsOff) {
    size(24);
    auto& u = quickline_ui();
    show_message("size changed");
    // The flat layout has no room for a label, so the text gets a window of its own.
    ASSERT_NE(u.message_window, nullptr);
    EXPECT_EQ(u.message_window->allocation.height, 20);
    // The status text lasts two seconds; settle runs the timer that removes the window and clears
    // the pointer.
    EXPECT_TRUE(settle([&] { return u.message_window == nullptr; })); // gone after 2 seconds

    size(48);
    show_message("stacked");
    EXPECT_EQ(label(), "stacked");
    // After the text has run out the label holds one blank, not an empty string.
    EXPECT_TRUE(settle([&] { return label() == " "; }));
}

TEST_F(QuicklineUiTest, ClockFormats) {
    Prop& p = quickline().prop;
    struct Case {
        bool time, date;
        // Anchored at both ends, so a stray separator would fail: the " - " belongs only where
        // time and date are both shown, and with neither the text is empty.
        const char* pattern;
    } cases[] = {{true, true, "^[0-9]{2}:[0-9]{2} - [0-9]{2}\\. [A-Z][a-z]{2}$"},
                 {true, false, "^[0-9]{2}:[0-9]{2}$"},
                 {false, true, "^[0-9]{2}\\. [A-Z][a-z]{2}$"},
                 {false, false, "^$"}};
    for (const auto& c : cases) {
        p.show_time = c.time;
        p.show_date = c.date;
        regex_t re;
        // REG_NOSUB because only match or no match matters; no groups are read.
        ASSERT_EQ(regcomp(&re, c.pattern, REG_EXTENDED | REG_NOSUB), 0);
        EXPECT_EQ(regexec(&re, clock_text().c_str(), 0, nullptr, 0), 0) << clock_text();
        regfree(&re);
    }
}

TEST_F(QuicklineUiTest, SaveSessionWritesTheKeysPrivately) {
    append_history_entry("make clean");
    // The highest value a colour part can have, to show that it gets through saving and loading.
    quickline().prop.cmd_line_color_fg_r = 65535;
    // Starts as TRUE so that the FALSE checked below can only come from the applet's handler.
    gboolean r = TRUE;
    g_signal_emit_by_name(applet, "save_session", "/x/", "/panel/", &r);
    EXPECT_FALSE(r);
    // The file lies in the home directory and does not depend on the two prefixes passed with the
    // signal.
    std::string file = home->home() + "/.gnome/quickline";
    std::string text = read_file(file);
    // Macro keys count from 01, so macro_pattern_07 is macros[6], while history keys count from 00
    // like their slots. Empty macros and history slots are written as well, with nothing after the
    // equals sign.
    for (const char* line :
         {"[quickline]\nversion=1.2.1\nshow_time=true\nshow_date=false\n", "normal_size_x=148\n",
          "cmd_line_color_fg_r=65535\n", "macro_pattern_07=^xterm: *(.*)$\n",
          "macro_command_07=xterm -e sh -c '\\1'\n", "macro_pattern_99=\n",
          "history_49=make clean\n", "history_00=\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file, which holds the commands that were typed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // And back: settings, macros and the history.
    quickline() = Quickline{};
    // The state was emptied just before, so what the checks find has come from the file.
    load_session();
    EXPECT_EQ(quickline().prop.cmd_line_color_fg_r, 65535);
    EXPECT_EQ(get_history_entry(49), "make clean");
    // history_48 was written with an empty value and must come back as no entry, not as an empty
    // command.
    EXPECT_FALSE(exists_history_entry(48));
    // Loading has to compile the patterns too, not just copy their text, or no macro would work
    // after a restart.
    EXPECT_TRUE(quickline().prop.macros[6].compiled);
    EXPECT_FALSE(quickline().prop.macros[50].compiled);
}

namespace {
// Searches depth first and returns the first widget of T's type, with the given button label
// unless that is null. T only supplies get_type(): the result is really the GtkWidget, so cast it
// back and don't use it as a T.
template <typename T> T* find_widget(GtkWidget* w, const char* label) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, T::get_type())) {
        if (!label) return reinterpret_cast<T*>(w);
        if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
            g_str_equal(gtk_button_get_label(GTK_BUTTON(w)), label))
            return reinterpret_cast<T*>(w);
    }
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    T* found = nullptr;
    for (GList* l = kids; l && !found; l = l->next)
        found = find_widget<T>(GTK_WIDGET(l->data), label);
    // Frees the list that was made for this call; the widgets in it belong to their container.
    g_list_free(kids);
    return found;
}
// Only a tag that carries the GTK type for find_widget; no object of it exists.
struct CheckButton {
    static GType get_type() { return GTK_TYPE_CHECK_BUTTON; }
};
// The same kind of tag, for colour buttons.
struct ColourButton {
    static GType get_type() { return GTK_TYPE_COLOR_BUTTON; }
};
} // namespace

TEST_F(QuicklineUiTest, PropertiesClockChangeSavesWithoutRebuilding) {
    size(48);
    applet_widget_invoke_callback(APPLET_WIDGET(applet), "properties");
    auto& u = quickline_ui();
    ASSERT_NE(u.properties, nullptr);
    // Remembered to tell a rebuilt layout from a kept one: rebuilding makes a new entry.
    GtkWidget* entry_before = u.entry_command;
    auto* date = find_widget<CheckButton>(u.properties, "Show date");
    ASSERT_NE(date, nullptr);
    // Setting the state emits the button's toggled signal, just as a click would, so the dialog
    // hears of the change.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(date), TRUE);
    gnome_property_box_apply(GNOME_PROPERTY_BOX(u.properties));
    EXPECT_EQ(label(), "time & date on");
    EXPECT_EQ(u.entry_command, entry_before);
    // Apply writes the file at once, without waiting for the session to be saved.
    EXPECT_NE(read_file(home->home() + "/.gnome/quickline").find("show_date=true\n"),
              std::string::npos);

    // A colour part of 65535 is a colour, not "unchanged".
    GtkWidget* colours =
        gtk_widget_get_parent(GTK_WIDGET(find_widget<ColourButton>(u.properties, nullptr)));
    ASSERT_NE(colours, nullptr);
    GtkWidget* fg = nullptr; // the button that shows the text colour
    GList* kids = gtk_container_get_children(GTK_CONTAINER(colours));
    for (GList* l = kids; l; l = l->next) {
        GdkColor c;
        if (!GTK_IS_COLOR_BUTTON(l->data)) continue;
        gtk_color_button_get_color(GTK_COLOR_BUTTON(l->data), &c);
        // 64613 is the default of the text colour's parts; the background's are 0, so red alone
        // tells the buttons apart.
        if (c.red == 64613) fg = GTK_WIDGET(l->data);
    }
    g_list_free(kids);
    ASSERT_NE(fg, nullptr);
    // The first field is the pixel value, which is not used here; the three colour parts follow.
    GdkColor white{0, 65535, 65535, 65535};
    gtk_color_button_set_color(GTK_COLOR_BUTTON(fg), &white);
    // GTK emits color-set only when the user picks a colour, so after setting it in code the
    // signal is sent by hand.
    g_signal_emit_by_name(fg, "color-set");
    // A different value in the settings shows that apply really writes: if 65535 were taken for
    // "unchanged", the 1 would remain.
    quickline().prop.cmd_line_color_fg_r = 1;
    gnome_property_box_apply(GNOME_PROPERTY_BOX(u.properties));
    EXPECT_EQ(quickline().prop.cmd_line_color_fg_r, 65535);
    EXPECT_NE(u.entry_command, entry_before); // a colour rebuilds the layout
    gtk_widget_destroy(u.properties);
    // Destroying the dialog must clear the stored pointer, or it would go on naming a widget that
    // is gone.
    EXPECT_EQ(u.properties, nullptr);
}

TEST_F(QuicklineUiTest, HistoryListRunsTheChosenCommandUnchanged) {
    size(48);
    auto& u = quickline_ui();
    // With no history there is just a message and no window.
    show_history_signal(nullptr, nullptr, nullptr);
    EXPECT_EQ(label(), "history list empty");
    EXPECT_EQ(u.history_window, nullptr);
    TempDir dir("ql");
    // A command that is not text is shown as text, and runs as it was typed.
    append_history_entry("echo 'one\xff' >" + testkit::shell_quote(dir.file("m")));
    append_history_entry("echo two");
    show_history_signal(nullptr, nullptr, nullptr);
    ASSERT_NE(u.history_window, nullptr);
    // Goes down from the window through its single child to the scrolled window, which holds the
    // list.
    GtkWidget* scrolled = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(u.history_window))));
    GtkCList* clist = GTK_CLIST(gtk_bin_get_child(GTK_BIN(scrolled)));
    EXPECT_EQ(clist->rows, 2);
    gchar* shown = nullptr;
    ASSERT_TRUE(gtk_clist_get_text(clist, 0, 0, &shown) && shown);
    // The byte 0xff is not valid UTF-8, so the list shows U+FFFD, whose UTF-8 form is ef bf bd, in
    // its place.
    EXPECT_EQ(std::string(shown), "echo 'one\xef\xbf\xbd' >" + testkit::shell_quote(dir.file("m")));
    // Row 0 is the older command. Selecting it runs the command and closes the window, so clist
    // must not be used after this line.
    gtk_clist_select_row(clist, 0, 0);
    EXPECT_EQ(u.history_window, nullptr);
    // The output holds the raw byte, so the command came from the history and not from the text in
    // the list.
    EXPECT_TRUE(settle([&] { return read_file(dir.file("m")) == "one\xff\n"; }));
    EXPECT_EQ(get_history_entry(49), "echo two"); // not appended again
}

TEST(QuicklineShell, QuotesFileNames) {
    // The leading :: picks quickline's own function; testkit has one of the same name, and a plain
    // call would be ambiguous.
    EXPECT_EQ(::shell_quote("/opt/my prog"), "'/opt/my prog'");
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote is
    // added and a new one is opened: 'it' \' 's;rm'.
    EXPECT_EQ(::shell_quote("it's;rm"), "'it'\\''s;rm'");
}

namespace {
// A key press through GTK's own dispatch: our handler first, then the entry's.
void press(GtkWidget* entry, guint keyval, guint state = 0) {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free gives up a reference to the event's window, so the event needs one of its
    // own.
    ev->key.window = GDK_WINDOW(g_object_ref(entry->window));
    ev->key.keyval = keyval;
    ev->key.state = state;
    ev->key.time = GDK_CURRENT_TIME;
    // Only plain characters carry text. Up is 0xff52, above 0x7f, and gets an empty string of
    // length 0.
    gchar text[2] = {static_cast<gchar>(keyval < 0x7f ? keyval : 0), 0};
    // Must be allocated with GLib because gdk_event_free frees it.
    ev->key.string = g_strdup(text);
    ev->key.length = text[0] ? 1 : 0;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    // GTK's key bindings look at the hardware keycode as well as the keyval; the first key that
    // gives this keyval is enough.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0)
        ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    // Delivered straight to the entry without passing through the X server, so its effects can be
    // checked as soon as this returns.
    gtk_widget_event(entry, ev);
    gdk_event_free(ev);
}
} // namespace

TEST_F(QuicklineUiTest, KeyTricksInTheEntry) {
    size(48);
    append_history_entry("make clean");
    GtkWidget* e = quickline_ui().entry_command;
    gtk_widget_grab_focus(e);
    press(e, 'm');
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e)), "m"); // cursor was at 0: typed plainly
    press(e, 'a');
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e)), "make clean");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(e)), 2); // after the a
    EXPECT_EQ(label(), "autocompleted");
    press(e, 'k'); // inside the line: typed, nothing completed or lost
    // The cursor stood after "ma", so the k goes between "ma" and "ke clean".
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e)), "makke clean");

    gtk_entry_set_text(GTK_ENTRY(e), "typed");
    press(e, GDK_KEY_Up);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e)), "make clean");
    // "make clean" has 10 characters: a line taken from the history puts the cursor at its end.
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(e)), 10);
    // GTK would use an unhandled Up to move the focus to another widget.
    EXPECT_TRUE(gtk_widget_is_focus(e));
    press(e, GDK_KEY_Down);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e)), "typed");
    press(e, GDK_KEY_Tab); // completion keeps the focus in the entry
    EXPECT_TRUE(gtk_widget_is_focus(e));
}

TEST_F(QuicklineUiTest, ChosenFileRunsAsOneProgramEvenWithBlanksInItsName) {
    TempDir dir("ql");
    // The blank and the semicolon would make an unquoted shell line fall apart into "my" with an
    // argument, and a second command "x".
    std::string program = dir.file("my prog;x");
    // The script finds its directory from $0 and leaves the marker there, so the marker shows that
    // the whole path was run.
    write_file(program, "#!/bin/sh\necho started >\"$(dirname \"$0\")/marker\"\n");
    chmod(program.c_str(), 0755);
    show_file_browser_signal(nullptr, nullptr);
    GtkWidget* selector = nullptr;
    // The dialog is looked for by type among all top-level windows; the list is ours to free, the
    // windows are not.
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_SELECTION(l->data)) selector = GTK_WIDGET(l->data);
    g_list_free(tops);
    ASSERT_NE(selector, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(selector)), "Start program");
    gtk_file_selection_set_filename(GTK_FILE_SELECTION(selector), program.c_str());
    gtk_button_clicked(GTK_BUTTON(GTK_FILE_SELECTION(selector)->ok_button));
    EXPECT_TRUE(settle([&] { return read_file(dir.file("marker")) == "started\n"; }));
    // Kept as the plain path, without the quotes that the shell needed.
    EXPECT_EQ(quickline().last_file, program);
}

TEST_F(QuicklineUiTest, MacrosChangedInTheDialogAreCompiledAndSaved) {
    size(48);
    applet_widget_invoke_callback(APPLET_WIDGET(applet), "properties");
    auto& u = quickline_ui();
    ASSERT_NE(u.properties, nullptr);
    // The entries of the Macros page, in row order: pattern, command, pattern, command...
    std::vector<GtkEntry*> entries;
    // A std::function because the lambda calls itself for each container it meets.
    std::function<void(GtkWidget*)> collect = [&](GtkWidget* w) {
        // Macro entries are told apart by their length limit; GTK reports 0 for an entry without
        // one.
        if (GTK_IS_ENTRY(w) && gtk_entry_get_max_length(GTK_ENTRY(w)) >= 25)
            entries.push_back(GTK_ENTRY(w));
        if (!GTK_IS_CONTAINER(w)) return;
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = kids; l; l = l->next)
            collect(GTK_WIDGET(l->data));
        g_list_free(kids);
    };
    collect(gtk_notebook_get_nth_page(GTK_NOTEBOOK(GNOME_PROPERTY_BOX(u.properties)->notebook), 1));
    // 99 macros with two entries each make 198, so macros[i] has its pattern at 2 * i and its
    // command right after it.
    ASSERT_EQ(entries.size(), 2u * MACRO_COUNT);
    EXPECT_STREQ(gtk_entry_get_text(entries[0]), "^(http://.*)$");
    gtk_notebook_set_current_page(GTK_NOTEBOOK(GNOME_PROPERTY_BOX(u.properties)->notebook), 1);
    // Index 20 is entry 40 and, since the keys count from 1, macro_pattern_21 in the file.
    gtk_entry_set_text(entries[2 * 20], "^go (.*)$");
    gtk_entry_set_text(entries[2 * 20 + 1], "run \\1");
    gtk_entry_set_text(entries[2 * 14], ""); // macro 15 ("^t$") emptied
    gtk_button_clicked(GTK_BUTTON(GNOME_PROPERTY_BOX(u.properties)->ok_button));
    EXPECT_EQ(u.properties, nullptr); // OK applies and closes

    std::string line = "go home";
    expand_command(line);
    // The group (.*) takes "home", which replaces \1 in the new command.
    EXPECT_EQ(line, "run home");
    // An emptied pattern must also lose its compiled form, or the old "^t$" would go on matching.
    EXPECT_FALSE(quickline().prop.macros[14].compiled);
    line = "t";
    expand_command(line);
    // The default macro made "gnome-terminal" of this line; with its pattern gone the line stays.
    EXPECT_EQ(line, "t");
    std::string keys = read_file(home->home() + "/.gnome/quickline");
    EXPECT_NE(keys.find("macro_pattern_21=^go (.*)$\nmacro_command_21=run \\1\n"),
              std::string::npos);
    // The emptied pattern is stored as an empty value under its key, so the change is in the file
    // as well.
    EXPECT_NE(keys.find("macro_pattern_15=\n"), std::string::npos);
}
