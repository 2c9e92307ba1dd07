// dialknob's picture, menu and dialogs in a real GTK main loop under Xvfb, with links raised
// through the stand-in pppd and scripted modems.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include "applet.h"
#include "dial_rig.h"
#include "gnome/config.h"
#include "gnome/ui.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace dial_rig;
using namespace testkit;

namespace {

// Each wait in these tests has a limit: 20 seconds unless the caller gives another, as the waits
// that need the modem to have been dialled do with 40. The result says whether the condition came
// true, so a caller that ignores it carries on after a timeout.
bool settle(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 20s) {
    return pump_until(cond, deadline);
}

// Searches the widget and then its children, depth first. The whole label text must match, not a
// part of it, so a message that ends in a newline has to be given with that newline.
bool label_in(GtkWidget* w, const std::string& text) {
    if (GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w))) return true;
    if (!GTK_IS_CONTAINER(w)) return false;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    bool found = false;
    for (GList* k = kids; k && !found; k = k->next)
        found = label_in(GTK_WIDGET(k->data), text);
    // This frees only the list cells; the child widgets still belong to their container.
    g_list_free(kids);
    return found;
}

// A shown window that says `text`, or nullptr.
GtkWidget* window_saying(const std::string& text) {
    // The list is ours to free, but it holds no references to the windows. The pointer returned is
    // therefore borrowed and good only until that window is destroyed.
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l && !found; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && label_in(GTK_WIDGET(l->data), text))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

// Gives the first entry found depth first, or nullptr, so a dialog with several entries would
// yield just one of them.
GtkEntry* entry_in(GtkWidget* w) {
    if (GTK_IS_ENTRY(w)) return GTK_ENTRY(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    GtkEntry* found = nullptr;
    for (GList* k = kids; k && !found; k = k->next)
        found = entry_in(GTK_WIDGET(k->data));
    g_list_free(kids);
    return found;
}

// Lists the items in menu order as label text and sensitivity. An item whose child is not a label,
// or that has no child, appears with an empty text instead of being left out, so the size still
// counts it.
std::vector<std::pair<std::string, bool>> items_of(GtkWidget* menu) {
    std::vector<std::pair<std::string, bool>> out;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* k = kids; k; k = k->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(k->data));
        out.emplace_back(GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "",
                         gtk_widget_get_sensitive(GTK_WIDGET(k->data)));
    }
    g_list_free(kids);
    return out;
}

// A test adds its accounts first, then calls build(), then works the menu through raise() and
// lower(). The dialler and the applet widget are plain pointers that TearDown releases by hand, in
// an order that matters.
struct DialknobUi : ::testing::Test {
    std::unique_ptr<TempHome> home;
    std::unique_ptr<Places> places;
    GtkWidget* applet = nullptr;
    Dialer* d = nullptr;
    // One modem per add_account() call, in the same order, so modems[1] serves the second account.
    // Holding them by pointer keeps a reference to one modem valid when the vector grows.
    std::vector<std::unique_ptr<ScriptedModem>> modems;

    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        // A static initialiser runs once per process, so GTK is started by the first test and
        // later tests reuse the stored result. The variable is removed first so that an inherited
        // value cannot reach the init call.
        static bool ready = [] {
            char name[] = "dialknob";
            char* argv[] = {name, nullptr};
            unsetenv("PANELHOST_FD");
            return applet_widget_init("PPP_Applet", DIALKNOB_VERSION, 1, argv);
        }();
        if (!ready) GTEST_SKIP() << "GTK did not start";
        // Each test gets a fresh home before the configuration is dropped and the library is
        // initialised, so settings written by one test do not carry over to the next.
        home = std::make_unique<TempHome>();
        places = std::make_unique<Places>();
        gnome_config_drop_all();
        dialknoblib_init();
    }
    // Links are stopped and waited for while the dialler still exists, because an ending link may
    // still report to it; the accounts go last. It does not clear `d` or `applet`, so a test that
    // calls it directly must do so before the framework calls it again.
    void TearDown() override {
        for (DialAccount* a : account_list())
            connect_stop(a);
        // connect_stop() only begins the end of a link: connect_pid() can stay nonzero for a while
        // afterwards, so every account is polled until it reads 0.
        settle([] {
            for (DialAccount* a : account_list())
                if (connect_pid(a)) return false;
            return true;
        });
        dialer_free(d);
        if (applet) gtk_widget_destroy(applet);
        settle([] { return true; });
        // The front is fetched anew each time because deleting shortens the list. Unlocking comes
        // first since a test may finish with its account still locked.
        while (!account_list().empty()) {
            account_unlock(account_list().front());
            account_delete(account_list().front());
        }
        gnome_config_drop_all();
    }
    // Gives the account a scripted modem of its own, but does not start it. The test starts it
    // after queueing any dial answers; a modem without answers leaves the dial hanging, which some
    // tests want.
    DialAccount* add_account(const std::string& name) {
        DialAccount* a = account_new();
        a->name = name;
        a->lock_device = false;
        a->phone_numbers = {"5550000"};
        modems.push_back(std::make_unique<ScriptedModem>());
        a->modem_device = modems.back()->device();
        account_add(a);
        return a;
    }
    // The pixmap is taken as the sign that the drawing area has been exposed, which picture()
    // relies on. A failed assertion here returns from build() only, not from the test that called
    // it.
    void build() {
        applet = applet_widget_new("PPP_Applet");
        d = dialer_new(APPLET_WIDGET(applet));
        ASSERT_TRUE(settle([&] { return d->backing_pixmap != nullptr; })) << "never exposed";
    }
    // The items are looked up by key on the current menu at each call, so no test depends on their
    // position or keeps a stale pointer.
    GtkWidget* raise() { return GTK_WIDGET(g_object_get_data(G_OBJECT(d->menu), "raise_item")); }
    GtkWidget* lower() { return GTK_WIDGET(g_object_get_data(G_OBJECT(d->menu), "lower_item")); }
    // Reads the window over a second X connection, so it sees what has reached the server and not
    // what the applet is about to draw. That is why the tests poll it instead of comparing once.
    Image picture() {
        XConnection x11;
        return grab(x11, GDK_WINDOW_XID(d->drawing_area->window));
    }
    // Cuts one square frame out of a strip whose frames lie side by side: pixel x of frame 2 is
    // column 2 * DIALKNOB_SIZE + x. If the file does not load, the test is marked failed and the
    // result is filled with zeros, so it still has the full size.
    Image picture_file(const char* name, int frame) {
        auto full = load_png(gnome_pixmap_file(name));
        EXPECT_TRUE(full.has_value()) << name;
        Image out;
        out.width = out.height = DIALKNOB_SIZE;
        for (int y = 0; y < DIALKNOB_SIZE; ++y)
            for (int x = 0; x < DIALKNOB_SIZE; ++x)
                out.pixels.push_back(full ? full->at(frame * DIALKNOB_SIZE + x, y) : 0);
        return out;
    }
};

} // namespace

// No account gives an insensitive placeholder, one account is selected outright and gets no
// submenu, and two leave Raise insensitive until one is chosen.
TEST_F(DialknobUi, MenuFollowsTheAccounts) {
    struct Case {
        int accounts;
        bool raise_sensitive;
        std::vector<std::pair<std::string, bool>> submenu; // empty: no "Select Account"
    } cases[] = {{0, false, {{"No available hosts to dial", false}}},
                 {1, true, {}},
                 {2, false, {{"acct-0", true}, {"acct-1", true}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accounts);
        for (int i = 0; i < c.accounts; ++i)
            add_account("acct-" + std::to_string(i));
        build();
        EXPECT_EQ(gtk_widget_get_sensitive(raise()), c.raise_sensitive);
        EXPECT_FALSE(gtk_widget_get_sensitive(lower()));
        auto top = items_of(d->menu);
        if (c.submenu.empty()) {
            EXPECT_EQ(d->account_menu, nullptr);
            EXPECT_EQ(top.size(), 2u);
            EXPECT_EQ(d->selected_account, account_list().front());
        } else {
            ASSERT_EQ(top.size(), 3u);
            EXPECT_EQ(top[2].first, "Select Account");
            EXPECT_EQ(items_of(d->account_menu), c.submenu);
        }
        // Activating submenu item 1 must select account_list()[1], which ties the menu order to
        // the list order.
        if (c.accounts == 2) {
            GList* kids = gtk_container_get_children(GTK_CONTAINER(d->account_menu));
            gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(kids, 1)));
            g_list_free(kids);
            EXPECT_EQ(d->selected_account, account_list()[1]);
            EXPECT_TRUE(gtk_widget_get_sensitive(raise()));
        }
        // Deletes this case's accounts so that the next case counts from zero. The pointers are
        // cleared afterwards because the framework runs TearDown once more at the end.
        TearDown();
        d = nullptr;
        applet = nullptr;
    }
}

// The byte ff cannot occur in UTF-8, so the menu shows U+FFFD in its place, which is the bytes ef
// bf bd. The rest of the name stays as it was.
TEST_F(DialknobUi, AccountNamesThatAreNotTextAreShownAsText) {
    add_account("plain");
    add_account("bad\xff name");
    build();
    EXPECT_EQ(items_of(d->account_menu),
              (std::vector<std::pair<std::string, bool>>{{"plain", true},
                                                         {"bad\xef\xbf\xbd name", true}}));
}

// The origin is 100,200 and the menu 80 by 60. Up subtracts the menu height, 200 - 60 = 140, and
// left its width, 100 - 80 = 20; down and right add 48. The other coordinate stays at the origin.
TEST_F(DialknobUi, MenuBesideTheApplet) {
    const struct {
        PanelOrientType o;
        int x, y;
    } cases[] = {{ORIENT_UP, 100, 140},
                 {ORIENT_DOWN, 100, 248},
                 {ORIENT_LEFT, 20, 200},
                 {ORIENT_RIGHT, 148, 200}};
    for (const auto& c : cases) {
        int x = 0, y = 0;
        dialer_menu_position(c.o, 100, 200, 80, 60, &x, &y);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.x, c.y)) << c.o;
    }
}

TEST_F(DialknobUi, RaiseAnimatesUntilConnectedThenLower) {
    if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
    DialAccount* a = add_account("Home");
    // An empty expectation does not hold the login up.
    a->script = {{SE_expect, ""}, {SE_user_input, "One-time password:"}};
    ScriptedModem& modem = *modems.back();
    modem.dial_answers.push_back({{"\r\nCONNECT 115200\r\n"}});
    modem.start();
    build();
    EXPECT_EQ(d->animation_speed, DIALKNOB_DEFAULT_SPEED);
    const Image first = picture_file("dialknob-animation.png", 0);
    EXPECT_TRUE(settle([&] { return differing_pixels(picture(), first) == 0; }));

    // The checks that follow do not wait: activating Raise must switch the menu, take the lock and
    // start the timer before it returns. Link state 1 is an attempt under way, 2 a raised link and
    // 0 none.
    gtk_menu_item_activate(GTK_MENU_ITEM(raise()));
    EXPECT_FALSE(gtk_widget_get_sensitive(raise()));
    EXPECT_TRUE(gtk_widget_get_sensitive(lower()));
    EXPECT_TRUE(account_is_locked(a));
    EXPECT_NE(d->timer, 0u);
    EXPECT_EQ(d->link_state, 1);
    // The knob turns.
    EXPECT_TRUE(settle([&] { return differing_pixels(picture(), first) > 50; }));

    // The login asks the user, with hidden input.
    ASSERT_TRUE(settle([&] { return d->input_dialog != nullptr; }, 40s));
    EXPECT_NE(window_saying("One-time password:"), nullptr);
    GtkEntry* entry = entry_in(d->input_dialog);
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(gtk_entry_get_visibility(entry));
    EXPECT_EQ(gtk_entry_get_max_length(entry), 100);
    gtk_entry_set_text(entry, "4711");
    gtk_dialog_response(GTK_DIALOG(d->input_dialog), GTK_RESPONSE_OK);
    EXPECT_TRUE(settle([&] { return d->input_dialog == nullptr; }));

    // Being connected also ends the animation, so both conditions are awaited together before the
    // filled picture is compared.
    ASSERT_TRUE(settle([&] { return d->link_state == 2 && d->timer == 0; }, 40s))
        << places->pppd_log();
    // The answer typed in the dialog reaches the modem followed by a carriage return.
    EXPECT_NE(modem.received().find("4711\r"), std::string::npos);
    EXPECT_TRUE(d->filled);
    EXPECT_TRUE(settle(
        [&] { return differing_pixels(picture(), picture_file("dialknob-filled.png", 0)) == 0; }));

    // Lower frees the menu and the account at once, while the process behind the link needs time
    // to end; only the latter is waited for.
    gtk_menu_item_activate(GTK_MENU_ITEM(lower()));
    EXPECT_TRUE(gtk_widget_get_sensitive(raise()));
    EXPECT_FALSE(account_is_locked(a));
    ASSERT_TRUE(settle([&] { return d->link_state == 0 && connect_pid(a) == 0; }));
    EXPECT_EQ(d->frame, 0);
    EXPECT_TRUE(settle([&] { return differing_pixels(picture(), first) == 0; }));
    // An end the user asked for must not be reported as a death of the daemon.
    EXPECT_EQ(window_saying("The pppd daemon died unexpectedly."), nullptr);
}

TEST_F(DialknobUi, LowerWhileDiallingAndRaiseTooSoon) {
    if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
    DialAccount* a = add_account("Slow");
    ScriptedModem& modem = *modems.back();
    modem.start(); // never answers the dial
    build();
    gtk_menu_item_activate(GTK_MENU_ITEM(raise()));
    // Waiting until the modem has seen the number makes sure that Lower interrupts the dialling
    // itself and not the set-up before it.
    ASSERT_TRUE(settle([&] { return !modem.dialled().empty(); }, 40s));
    gtk_menu_item_activate(GTK_MENU_ITEM(lower()));
    EXPECT_TRUE(gtk_widget_get_sensitive(raise()));
    EXPECT_TRUE(settle([&] { return d->timer == 0; }));
    EXPECT_EQ(d->frame, 0);

    // The old attempt is still ending.
    ASSERT_NE(connect_pid(a), 0);
    // Raise is sensitive again although the old process is still there. The attempt is refused
    // with a message and must not leave the account locked.
    gtk_menu_item_activate(GTK_MENU_ITEM(raise()));
    EXPECT_TRUE(settle([&] { return window_saying("Account already connected.") != nullptr; }));
    EXPECT_FALSE(account_is_locked(a));
    ASSERT_TRUE(settle([&] { return connect_pid(a) == 0 && d->link_state == 0; }));
    EXPECT_TRUE(gtk_widget_get_sensitive(raise()));

    // A locked account is somebody else's link.
    account_lock(a);
    gtk_menu_item_activate(GTK_MENU_ITEM(raise()));
    EXPECT_TRUE(
        settle([&] { return window_saying("That account is already in use.\n") != nullptr; }));
    EXPECT_EQ(connect_pid(a), 0);
}

TEST_F(DialknobUi, TheMenuBelongsToTheRaisedLink) {
    if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
    DialAccount* first = add_account("First");
    DialAccount* second = add_account("Second");
    for (auto& m : modems)
        m->start(); // neither answers the dial
    build();
    // Activates the submenu item directly by index, so index 0 is the first account and 1 the
    // second.
    auto choose = [&](int index) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(d->account_menu));
        gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(kids, index)));
        g_list_free(kids);
    };
    choose(0);
    gtk_menu_item_activate(GTK_MENU_ITEM(raise()));
    ASSERT_NE(connect_pid(first), 0);
    // Choosing another account while the link is in use offers no second Raise.
    choose(1);
    EXPECT_FALSE(gtk_widget_get_sensitive(raise()));
    EXPECT_TRUE(gtk_widget_get_sensitive(lower()));
    // Lower ends the raised link, with its login question.
    dialer_callback(first, DIAL_INPUT_REQUEST, "Token:", d);
    ASSERT_NE(d->input_dialog, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(lower()));
    EXPECT_FALSE(account_is_locked(first));
    EXPECT_EQ(d->input_dialog, nullptr);
    EXPECT_EQ(window_saying("Token:"), nullptr);
    ASSERT_TRUE(gtk_widget_get_sensitive(raise()));

    // The first link goes down while the second is dialling: the menu stays with the second.
    gtk_menu_item_activate(GTK_MENU_ITEM(raise()));
    EXPECT_TRUE(account_is_locked(second));
    ASSERT_TRUE(settle([&] { return connect_pid(first) == 0; }));
    EXPECT_FALSE(gtk_widget_get_sensitive(raise()));
    EXPECT_TRUE(gtk_widget_get_sensitive(lower()));
    // The end of the first link must not stop the animation that now belongs to the second.
    EXPECT_NE(d->timer, 0u);

    // The second modem's line goes dead: the link ends without a word, and its account is free.
    ASSERT_TRUE(settle([&] { return !modems[1]->dialled().empty(); }, 40s));
    // Destroying the modem closes its end of the line in the middle of the dial.
    modems[1].reset();
    ASSERT_TRUE(settle([&] { return connect_pid(second) == 0; }));
    EXPECT_FALSE(account_is_locked(second));
    EXPECT_TRUE(gtk_widget_get_sensitive(raise()));
    EXPECT_FALSE(gtk_widget_get_sensitive(lower()));
    EXPECT_TRUE(settle([&] { return d->timer == 0; }));
    EXPECT_EQ(window_saying("The pppd daemon died unexpectedly."), nullptr);
}

TEST_F(DialknobUi, AnimationSpeedProperty) {
    add_account("One");
    build();
    EXPECT_EQ(d->animation_speed, DIALKNOB_DEFAULT_SPEED);
    dialer_show_properties(d);
    GtkWidget* box = d->properties_box;
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "PPP Applet Properties");
    auto* scale = GTK_RANGE(g_object_get_data(G_OBJECT(box), "speed_scale"));
    EXPECT_EQ(gtk_range_get_value(scale), 50);
    gtk_range_set_value(scale, 20);
    EXPECT_EQ(d->animation_speed, DIALKNOB_DEFAULT_SPEED); // not before Apply
    gnome_property_box_apply(GNOME_PROPERTY_BOX(box));
    EXPECT_EQ(d->animation_speed, 20);
    EXPECT_NE(read_file(home->home() + "/.gnome/dialknob").find("animation_speed=20"),
              std::string::npos);
    dialer_show_properties(d); // raised, not a second one
    EXPECT_EQ(d->properties_box, box);
    gtk_widget_destroy(box);
    EXPECT_EQ(d->properties_box, nullptr);

    // The frame timer is due within its interval of being started.
    auto due_in = [&] {
        GSource* timer = g_main_context_find_source_by_id(nullptr, d->timer);
        return timer ? g_source_get_ready_time(timer) - g_get_monotonic_time() : -1;
    };
    start_animation(d);
    EXPECT_GT(due_in(), 0);
    EXPECT_LE(due_in(), 20000);
    ASSERT_TRUE(settle([&] { return d->frame >= 10; }));
    stop_animation(d);
    // The animation winds down through the main loop instead of stopping inside the call, so the
    // timer and the frame are polled until both are 0.
    EXPECT_TRUE(settle([&] { return d->timer == 0 && d->frame == 0; }));

    // A stored 0 means the default.
    gnome_config_set_int("/dialknob/applet/animation_speed", 0);
    // The dialler is built anew so that it reads the stored value. The first pair is released here
    // because build() overwrites both pointers.
    dialer_free(d);
    gtk_widget_destroy(applet);
    build();
    EXPECT_EQ(d->animation_speed, DIALKNOB_DEFAULT_SPEED);
    start_animation(d);
    // More than 50000 left shows that the interval is longer than 50 milliseconds, so neither the
    // earlier 20 nor the stored 0 is in use.
    EXPECT_GT(due_in(), 50000);
    EXPECT_LE(due_in(), 100000);
}

TEST_F(DialknobUi, CancelledInputLowersTheLink) {
    if (!getenv("DIALKNOB_TEST_PPPD")) GTEST_SKIP() << "the stand-in pppd was not built";
    DialAccount* a = add_account("Token");
    a->script = {{SE_user_input, "Token:"}};
    ScriptedModem& modem = *modems.back();
    modem.dial_answers.push_back({{"\r\nCONNECT 115200\r\n"}});
    modem.start();
    build();
    gtk_menu_item_activate(GTK_MENU_ITEM(raise()));
    ASSERT_TRUE(settle([&] { return d->input_dialog != nullptr; }, 40s));
    gtk_dialog_response(GTK_DIALOG(d->input_dialog), GTK_RESPONSE_CANCEL);
    // Without an answer the login cannot go on: the link ends instead of waiting for ever.
    EXPECT_TRUE(gtk_widget_get_sensitive(raise()));
    EXPECT_FALSE(account_is_locked(a));
    ASSERT_TRUE(settle([&] { return connect_pid(a) == 0 && d->link_state == 0; }));
    // The cancelled login must never have got as far as a raised link.
    EXPECT_EQ(places->pppd_log().find("link up"), std::string::npos);
    EXPECT_EQ(window_saying("The pppd daemon died unexpectedly."), nullptr);
}
