// The page in a real GTK main loop: the list and its selection, the minutes entries and checks,
// the settings dialog, and what Try, OK, Revert and Cancel store and run (seen in the stored
// keys and in the daemon stand-in's log).
#include "page_fixture.h"

using namespace page_testing;

namespace {

// Helpers that drive the page's widgets through the GTK calls a user's action would end in, so the
// page's own signal handlers run. Each test first writes its files and stored keys, then calls
// start_page(), which reads them, and only then touches widgets.
struct Page : PageTest {
    void insert(GtkWidget* entry, const std::string& text) {
        // The position is the end of the present text, so the new text is appended: inserting "5"
        // into "20" gives "205". A test that wants a fresh value must delete the old text first.
        gint pos = static_cast<gint>(strlen(gtk_entry_get_text(GTK_ENTRY(entry))));
        gtk_editable_insert_text(GTK_EDITABLE(entry), text.c_str(), static_cast<gint>(text.size()),
                                 &pos);
    }
    std::string entry_text(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }
    bool daemon_started_with(const std::string& argv_line) {
        // A plain substring search in the whole log of this test. An expected line that ends in a
        // newline therefore also proves that no further argument followed.
        return poll_until([&] { return daemon_log().find(argv_line) != std::string::npos; }, 15s);
    }
    saver_arg& arg(saver_entry* e, const std::string& name) {
        for (auto& a : e->arguments)
            if (a.Name == name) return a;
        // A missing name is recorded as a failure, and the first argument is returned only because
        // a reference must refer to something. The entry must have at least one argument.
        ADD_FAILURE() << "no argument " << name;
        return e->arguments.front();
    }
    void respond(GtkWidget* dialog, int button) {
        // The response handler runs inside this call and may destroy the dialog, so the caller
        // must not use its old pointer afterwards unless it knows the dialog stays. In these tests
        // 1 stores and closes, and 0 starts the full-screen preview.
        gtk_dialog_response(GTK_DIALOG(dialog), button);
        iterate();
    }
};

} // namespace

TEST_F(Page, ListFromTheDescriptionFilesWithTheStoredChoice) {
    for (const char* f : {"order/b.desktop", "order/a.desktop", "order/.x.desktop",
                          "order/notes.desktop.bak", "attraction.desktop"})
        install(f);
    // This has to come before start_page(), which loads the stored choice while it builds the
    // list.
    store("[Default]\nmode=Attraction\n");
    start_page();
    // Two fixed rows come first, then the displays. Five files were installed but only four give a
    // row, so 2 + 4 = 6.
    ASSERT_EQ(list()->rows, 6);
    std::vector<std::string> rows;
    for (int r = 0; r < 6; ++r) {
        gchar* t = nullptr;
        gtk_clist_get_text(list(), r, 0, &t);
        rows.push_back(t);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"No Screensaver", "Random Screensaver", "Ay",
                                              "Attraction", "Bee", "Notes"}));
    EXPECT_EQ(selected_row(), 3);
    // The row data is the entry's own address, which is how a selected row leads back to its
    // entry. Comparing pointers shows that it is the same object and not one with an equal name.
    EXPECT_EQ(blankprefs().sd, gtk_clist_get_row_data(list(), 3));
    EXPECT_EQ(setup_label(), "Attraction Settings...");
    EXPECT_TRUE(setup_sensitive());
    EXPECT_FALSE(changed()) << "the start-up selection is no change";

    click_row("Ay");
    // Selecting a row updates the page's state at once, but nothing reaches the file until the
    // host sends "ok".
    EXPECT_EQ(blankprefs().screensaver, std::string("Ay"));
    EXPECT_FALSE(setup_sensitive()) << "nothing to set";
    EXPECT_TRUE(changed());
    click_row("Random Screensaver");
    EXPECT_EQ(setup_label(), "Random Settings");
    // The random choice has an entry of its own inside the page's state, outside the entries read
    // from files.
    EXPECT_EQ(blankprefs().sd, &blankprefs().random_entry);
    click_row("No Screensaver");
    // No screen saver is held as a null name, not as a word. The word NONE appears only in the
    // stored keys.
    EXPECT_FALSE(blankprefs().screensaver);
    EXPECT_EQ(setup_label(), "Settings...");
}

TEST_F(Page, AFileWithoutNameEndsTheListAMissingChoiceSelectsNothing) {
    for (const char* f : {"noname/a.desktop", "noname/b.desktop", "noname/c.desktop"})
        install(f);
    store("[Default]\nmode=Third\n");
    ::testing::internal::CaptureStderr();
    // The files are read in here, so the capture of stderr has to be started before this call and
    // is collected right after it.
    start_page();
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The two fixed rows and the one from a.desktop make 3. The file c.desktop comes after the one
    // that ends the scan, so it adds no row.
    EXPECT_EQ(list()->rows, 3) << "a.desktop, then b.desktop without a name ends the scan";
    EXPECT_NE(said.find("b.desktop has no Name"), std::string::npos)
        << "the user is told why: " << said;
    // With no row matching the stored name there is no current entry. Code that uses the current
    // entry has to allow for null.
    EXPECT_EQ(blankprefs().sd, nullptr);
    EXPECT_FALSE(setup_sensitive());
}

TEST_F(Page, MinutesTakeDigitsOnly) {
    start_page();
    Blankprefs& b = blankprefs();
    EXPECT_EQ(entry_text(b.min_entry), "20");
    // Each text is refused as a whole, not filtered: "12a" leaves "20" and does not turn it into
    // "2012". A refused text must not mark the page as changed either.
    for (const char* bad : {"x", "12a", "-3", " 4"}) {
        insert(b.min_entry, bad);
        EXPECT_EQ(entry_text(b.min_entry), "20") << bad;
    }
    EXPECT_FALSE(changed());
    gtk_editable_delete_text(GTK_EDITABLE(b.min_entry), 0, -1);
    // An emptied entry counts as 0 minutes, so the number follows the text even in the middle of
    // an edit.
    EXPECT_EQ(b.waitmins, 0);
    // The entry is empty here, so the first four digits fit and the fifth is dropped. Unlike a
    // text with a wrong character, one that is too long is shortened and kept.
    insert(b.min_entry, "12345");
    EXPECT_EQ(entry_text(b.min_entry), "1234") << "four characters";
    EXPECT_EQ(b.waitmins, 1234);
    EXPECT_TRUE(changed());
    insert(b.dpmsmin, "5");
    // The entry started at "20" and the digit was appended, which gives 205.
    EXPECT_EQ(b.dpmsmins, 205) << "no range while editing";
}

TEST_F(Page, ChecksSliderAndRevert) {
    store("[Default]\nnice=4\n");
    start_page();
    Blankprefs& b = blankprefs();
    // The minutes for the monitor's power saving can be edited only while its check is on. The row
    // has to follow the check on a click and also on a revert.
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(b.dpmsmin_row));
    gtk_button_clicked(GTK_BUTTON(b.dpmscheck));
    EXPECT_TRUE(b.dpms);
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(b.dpmsmin_row));
    gtk_button_clicked(GTK_BUTTON(b.pword));
    EXPECT_TRUE(b.password);
    // The slider gives a real number and the priority is whole: 15.7 becomes 15, cut off and not
    // rounded to 16.
    gtk_range_set_value(GTK_RANGE(b.nice_scale), 15.7);
    EXPECT_EQ(b.ss_priority, 15);
    EXPECT_TRUE(changed());

    // The mark is cleared by hand, so that a TRUE after the revert could only come from the
    // refresh. Setting the checks and the slider from code emits the same signals as a user does,
    // and the page must not take those for edits.
    CAPPLET_WIDGET(capplet)->changed = FALSE;
    host("revert");
    EXPECT_FALSE(b.password);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b.pword)));
    EXPECT_FALSE(b.dpms);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b.dpmscheck)));
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(b.dpmsmin_row));
    // The stored nice=4 comes back, while the keys that were not in the file return to their
    // defaults.
    EXPECT_EQ(b.ss_priority, 4);
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(b.nice_scale)), 4);
    EXPECT_FALSE(changed()) << "a refresh is no change";
    // The next user toggle still works from the reverted state.
    gtk_button_clicked(GTK_BUTTON(b.pword));
    // A click flips the button, and the page's value has to flip with it. If the revert had left
    // the two out of step, one of these two checks would fail.
    EXPECT_TRUE(b.password);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b.pword)));
    EXPECT_EQ(stored(), "[Default]\nnice=4\n") << "revert writes nothing";
}

TEST_F(Page, OkStoresAndRestartsTheDaemonTryOnlyRestarts) {
    install("attraction.desktop");
    start_page();
    Blankprefs& b = blankprefs();
    click_row("Attraction");
    // Without this the 7 would be appended to the default and give "207".
    gtk_editable_delete_text(GTK_EDITABLE(b.min_entry), 0, -1);
    insert(b.min_entry, "7");
    gtk_button_clicked(GTK_BUTTON(b.pword));

    host("try");
    // Each part comes from one setting: 7 from the minutes entry, 10 from the default priority,
    // -lock-mode from the password check and the -xrm resource from the selected display. The
    // closing newline pins the end of the line.
    ASSERT_TRUE(daemon_started_with(
        "argv \"nocturne\" \"-no-splash\" \"-timeout\" \"7\" \"-nice\" \"10\" \"-lock-mode\" "
        "\"-xrm\" \"*programs:\\tattraction -points 8 -root\"\n"))
        << daemon_log();
    // The power saving check is still off, so xset is asked to switch it off and is given no
    // times.
    EXPECT_EQ(xset_log(), "-dpms\n");
    EXPECT_EQ(stored(), "") << "try stores nothing";
    // The first daemon must be up before OK, since one still starting could miss the request to
    // exit.
    ASSERT_TRUE(daemons_up(1)) << daemon_log();

    gtk_button_clicked(GTK_BUTTON(b.dpmscheck));
    host("ok");
    const std::string keys = stored();
    for (const char* k : {"nice=10\n", "waitmins=7\n", "dpmsmins=20\n", "dpms=true\n",
                          "password=true\n", "mode=Attraction\n",
                          "command=nocturne -no-splash -timeout 7 -nice 10 -lock-mode -xrm "
                          "\"*programs:\tattraction -points 8 -root\"\n"})
        EXPECT_NE(keys.find(k), std::string::npos) << k << "\n" << keys;
    // The power saving minutes count from the start of the screen saver, and xset takes seconds:
    // (7 + 20) * 60 = 1620, the same for all three stages. The first line is still the one from
    // Try.
    EXPECT_EQ(xset_log(), "-dpms\ndpms 1620 1620 1620\n");
    // The first daemon was told to go before the second one started.
    const std::string log = daemon_log();
    EXPECT_NE(log.find("exit (exit command)"), std::string::npos) << log;
    EXPECT_TRUE(daemons_up(2)) << log;
    // Every start in this test succeeded: no daemon was turned away because of the one before it.
    EXPECT_EQ(count(daemon_log(), "refused"), 0u) << daemon_log();
}

TEST_F(Page, OkWithoutAProgramLeavesTheDaemonStopped) {
    install("attraction.desktop");
    store("[Default]\nmode=Attraction\ncommand=nocturne -timeout 9\n");
    start_page();
    Blankprefs& b = blankprefs();
    // A wait of 0: stopped, and the stored command stays.
    gtk_editable_delete_text(GTK_EDITABLE(b.min_entry), 0, -1);
    // The entry was emptied first, so its text is exactly "0". Appended to the default it would
    // have read "200", a valid wait.
    insert(b.min_entry, "0");
    host("ok");
    EXPECT_NE(stored().find("command=nocturne -timeout 9\n"), std::string::npos) << stored();
    // The page still asks a running daemon to exit, although it has no new one to start.
    EXPECT_NE(daemon_log().find("\"nocturne-command\" \"-exit\""), std::string::npos);
    EXPECT_EQ(daemon_log().find("nocturne["), std::string::npos) << "no daemon ran";

    // No screen saver: both keys say so, and revert then starts nothing.
    click_row("No Screensaver");
    host("ok");
    EXPECT_NE(stored().find("mode=NONE\n"), std::string::npos) << stored();
    EXPECT_NE(stored().find("command=NONE\n"), std::string::npos) << stored();
    host("revert");
    // The stored NONE leads back to the first row, the one without a display.
    EXPECT_EQ(selected_row(), 0);
    EXPECT_EQ(daemon_log().find("nocturne["), std::string::npos) << daemon_log();
}

TEST_F(Page, RandomChoiceStoredAndSelectedAgainOnRevert) {
    install("attraction.desktop");
    start_page();
    click_row("Random Screensaver");
    host("ok");
    EXPECT_NE(stored().find("mode=RANDOM SCREENSAVER\n"), std::string::npos) << stored();
    // The default wait of 20 minutes and priority 10, with no display named. The newline after the
    // 10 is what shows that no resource follows.
    EXPECT_NE(stored().find("command=nocturne -no-splash -timeout 20 -nice 10\n"),
              std::string::npos)
        << "no -xrm: the daemon keeps its own programs\n"
        << stored();
    // This choice is never stored, so the revert has something to undo: the selection must go from
    // Attraction back to row 1.
    click_row("Attraction");
    host("revert");
    EXPECT_EQ(selected_row(), 1);
    EXPECT_EQ(blankprefs().sd, &blankprefs().random_entry);
    ASSERT_TRUE(daemon_started_with("argv \"nocturne\" \"-no-splash\" \"-timeout\" \"20\" "
                                    "\"-nice\" \"10\"\n"))
        << daemon_log();
}

TEST_F(Page, SettingsDialogShowsStoredValuesAndBuildsTheArgumentString) {
    install("args.desktop");
    // The file's picture, named relative to the description files.
    Image picture;
    picture.width = picture.height = 12;
    // One value per pixel, 12 * 12 = 144, all of the same colour.
    picture.pixels.assign(144, 0x3070c0);
    ASSERT_TRUE(save_png(picture, saver_data_dir() + "argued.png"));
    // Only the text has a stored value. The speed and the ratio checked below therefore come from
    // the defaults in the description file.
    store("[Default]\nmode=Argued\n\n[Argued]\ntext=stored words\n");
    start_page();
    Blankprefs& b = blankprefs();
    saver_entry* e = b.sd;
    ASSERT_TRUE(e);
    ASSERT_TRUE(setup_sensitive());
    gtk_button_clicked(GTK_BUTTON(b.setup_button));
    ASSERT_TRUE(e->dialog);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(e->dialog)), "Argued");
    bool has_picture = false;
    // A std::function, because the lambda has to call itself by name to walk down the widget tree.
    std::function<void(GtkWidget*)> look = [&](GtkWidget* w) {
        if (GTK_IS_IMAGE(w)) has_picture = true;
        if (GTK_IS_CONTAINER(w)) {
            // GTK returns a new list here. The list is freed below, but the widgets in it still
            // belong to their container.
            GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* k = kids; k; k = k->next)
                look(GTK_WIDGET(k->data));
            g_list_free(kids);
        }
    };
    look(e->dialog);
    EXPECT_TRUE(has_picture);
    {
        XConnection x;
        // The picture is taken over a separate X connection, so the window has to be named by its
        // X id and not by its GDK object.
        Window w = GDK_WINDOW_XID(e->dialog->window);
        Image shot;
        // The main loop has to run while the test waits, because the dialog is drawn by handlers
        // in this same process. More than four colours rules out a window that is mapped but still
        // blank.
        EXPECT_TRUE(settle([&] {
            shot = grab(x, w);
            return count_colours(shot) > 4;
        })) << "the dialog is drawn";
        save_png(shot, std::string(TEST_BUILD_DIR) + "/blankprefs-dialog.png");
    }
    EXPECT_FALSE(setup_sensitive()) << "one dialog per display";
    gtk_button_clicked(GTK_BUTTON(b.setup_button));

    // The arguments keep pointers to their widgets, which are valid only while the dialog is open.
    EXPECT_EQ(entry_text(arg(e, "text").widget), "stored words");
    GtkAdjustment* speed = gtk_range_get_adjustment(GTK_RANGE(arg(e, "speed").widget));
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(speed), 3);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_lower(speed), 1);
    // A GTK range cannot go past its upper bound less the page size, so the highest speed a user
    // can reach is this difference and not the upper bound itself.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(speed) - gtk_adjustment_get_page_size(speed), 10);
    EXPECT_FALSE(gtk_scale_get_draw_value(GTK_SCALE(arg(e, "speed").widget)));
    EXPECT_TRUE(gtk_scale_get_draw_value(GTK_SCALE(arg(e, "ratio").widget)));
    GtkAdjustment* ratio = gtk_range_get_adjustment(GTK_RANGE(arg(e, "ratio").widget));
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(ratio), 0.5);

    gtk_range_set_value(GTK_RANGE(arg(e, "ratio").widget), 0.3);
    gtk_button_clicked(GTK_BUTTON(arg(e, "glow").widget));
    // A check contributes its flag alone, with no value after it, and the text is updated at the
    // click and not only when the dialog is stored.
    EXPECT_EQ(arg(e, "glow").text, "-glow");
    respond(e->dialog, 1);
    EXPECT_FALSE(e->dialog);
    EXPECT_TRUE(setup_sensitive());
    // The kinds of argument are written differently: real ranges with six decimals, so 0.3 becomes
    // 0.300000, the whole-number speed without any, a check as its bare flag, and the text in
    // double quotes so that its space does not split it.
    const std::string expected = "argued -broken 5.000000 -ratio 0.300000 -tint #102030 -glow "
                                 "-speed 3 -text \"stored words\"";
    EXPECT_EQ(e->args, expected);
    // The configuration calls see values held in memory, while stored() reads the file. That
    // difference shows that the dialog's OK keeps the values for the page but leaves writing them
    // to the page's OK.
    EXPECT_EQ(gnome_config_get_string("/Screensaver/Argued/ARGS"), expected);
    EXPECT_EQ(stored().find("ARGS"), std::string::npos) << "nothing synced before OK";

    // Reopened, the dialog shows what was stored; closing it by the window stores nothing.
    gtk_button_clicked(GTK_BUTTON(b.setup_button));
    ASSERT_TRUE(e->dialog);
    // The value has been through the configuration's text form, so it is compared with a small
    // tolerance.
    EXPECT_NEAR(gtk_range_get_value(GTK_RANGE(arg(e, "ratio").widget)), 0.3, 1e-9);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(arg(e, "glow").widget)));
    gtk_range_set_value(GTK_RANGE(arg(e, "ratio").widget), 0.9);
    // Closing by the window gives no response 1, so the 0.9 just set must be lost. The entry's
    // dialog pointer still has to be cleared, or the settings button would stay off.
    gtk_widget_destroy(e->dialog);
    iterate();
    EXPECT_FALSE(e->dialog);
    EXPECT_TRUE(setup_sensitive());
    EXPECT_NEAR(gnome_config_get_float("/Screensaver/Argued/ratio"), 0.3, 1e-9);

    host("ok");
    EXPECT_NE(stored().find("ARGS=" + expected + "\n"), std::string::npos) << stored();
    // The command key puts the whole resource in double quotes, so the quotes around the text are
    // written with a backslash. Without that the resource would end at "-text".
    EXPECT_NE(stored().find("\\\"stored words\\\" -root\"\n"), std::string::npos)
        << "the quotes of the entry stay inside the daemon's resource\n"
        << stored();
}

// Every label, button and title under a widget, with the texts they show.
void collect_texts(GtkWidget* w, std::vector<std::string>& out) {
    // The text is copied into the list, so it stays usable after the widget is gone. Frames and
    // windows may have no title and return null, from which a std::string must not be built; hence
    // the checks below.
    if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_FRAME(w) && gtk_frame_get_label(GTK_FRAME(w)))
        out.push_back(gtk_frame_get_label(GTK_FRAME(w)));
    if (GTK_IS_WINDOW(w) && gtk_window_get_title(GTK_WINDOW(w)))
        out.push_back(gtk_window_get_title(GTK_WINDOW(w)));
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* k = kids; k; k = k->next)
            collect_texts(GTK_WIDGET(k->data), out);
        g_list_free(kids);
    }
}

TEST_F(Page, AHostileDescriptionNeitherReachesTheGeneralSettingsNorBreaksTheDialog) {
    // Named like the general settings, with arguments named like them and like the argument
    // string, argument sections that no path can name, words no line can hold and bytes that
    // are not text.
    const std::string comment(20000, 'w');
    // The bytes ff and fe never occur in UTF-8, and c3 announces a second byte that 28, an opening
    // bracket, cannot be.
    write_file(saver_data_dir() + "default.desktop",
               "[Desktop Entry]\nName=Default\nTryExec=hostile\n[Screensaver Data]\n"
               "Author=Bad \xff\xfe author\nExtendedComment=" + comment + "\n"
               "[Arg1]\nName=waitmins\nType=Entry\nValType=20\nFlag=-wait\n"
               "Label=Label \xc3\x28 broken\n"
               "[Arg2]\nName=command\nType=Entry\nValType=kept\nFlag=-command\n"
               "[Arg3]\nName=args\nType=Entry\nValType=a\nFlag=-args\n"
               "[Arg4]\nName=ARGS\nType=Entry\nValType=A\nFlag=-ARGS\n"
               "[Arg/x]\nName=slashed\nType=Entry\nValType=s\nFlag=-slashed\n");
    // The display's name and the group of the general settings are the same word here, so a value
    // stored under the plain name would overwrite waitmins or command.
    store("[Default]\nmode=Default\nwaitmins=20\ncommand=NONE\n");
    start_page();
    Blankprefs& b = blankprefs();
    saver_entry* e = b.sd;
    ASSERT_TRUE(e);
    ASSERT_EQ(e->Name, "Default");
    std::vector<std::string> args;
    for (const auto& a : e->arguments)
        args.push_back(a.Name);
    // The expected order is the reverse of the file's. The argument string checked further down
    // has the same order.
    EXPECT_EQ(args, (std::vector<std::string>{"ARGS", "args", "command", "waitmins"}))
        << "each argument section once, the unnamable one left out";

    gtk_button_clicked(GTK_BUTTON(b.setup_button));
    ASSERT_TRUE(e->dialog);
    gtk_entry_set_text(GTK_ENTRY(arg(e, "waitmins").widget), "0");
    gtk_entry_set_text(GTK_ENTRY(arg(e, "command").widget), "rm -rf x");
    gtk_entry_set_text(GTK_ENTRY(arg(e, "args").widget), "lower");
    gtk_entry_set_text(GTK_ENTRY(arg(e, "ARGS").widget), "upper");
    iterate();
    GtkRequisition size;
    // This asks for the size the dialog wants, not the one it has, so the result does not depend
    // on the window being shown.
    gtk_widget_size_request(e->dialog, &size);
    EXPECT_LT(size.width, 2000);
    EXPECT_LT(size.height, 2000);
    std::vector<std::string> texts;
    collect_texts(e->dialog, texts);
    collect_texts(b.capplet, texts);
    // GTK expects UTF-8 in every text it shows, so broken bytes must have been replaced before
    // they reach a widget.
    for (const auto& t : texts)
        EXPECT_TRUE(g_utf8_validate(t.c_str(), -1, nullptr)) << t;
    // Each of the two bad bytes is replaced by a replacement character of its own, ef bf bd in
    // UTF-8, and the good text around them is kept.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Bad \xef\xbf\xbd\xef\xbf\xbd author"),
              texts.end());
    respond(e->dialog, 1);

    // The general keys are as they were. The display's values go to a group with an underscore in
    // front, so the two never share a key.
    EXPECT_EQ(gnome_config_get_string("/Screensaver/Default/waitmins"), "20");
    EXPECT_EQ(gnome_config_get_string("/Screensaver/Default/command"), "NONE");
    EXPECT_EQ(gnome_config_get_string("/Screensaver/_Default/waitmins"), "0");
    EXPECT_EQ(gnome_config_get_string("/Screensaver/_Default/command"), "rm -rf x");
    // The display's own argument string is its own, too.
    const std::string expected =
        "hostile -ARGS \"upper\" -args \"lower\" -command \"rm -rf x\" -wait \"0\"";
    EXPECT_EQ(gnome_config_get_string("/Screensaver/_Default/ARGS"), expected);
    // Within the display's group, ARGS is taken by the composed argument string, so an argument of
    // that name also gets an underscore. The lower-case name gets one too, though it differs in
    // case.
    EXPECT_EQ(gnome_config_get_string("/Screensaver/_Default/_ARGS"), "upper");
    EXPECT_EQ(gnome_config_get_string("/Screensaver/_Default/_args"), "lower");
    host("ok");
    EXPECT_NE(stored().find("[Default]\nmode=Default\nwaitmins=20\n"), std::string::npos)
        << stored();
}

TEST_F(Page, RevertAndPageSignalsCloseHideAndShowTheDialog) {
    install("args.desktop");
    store("[Default]\nmode=Argued\n");
    start_page();
    Blankprefs& b = blankprefs();
    gtk_button_clicked(GTK_BUTTON(b.setup_button));
    GtkWidget* dialog = b.sd->dialog;
    ASSERT_TRUE(dialog);
    settle([&] { return GTK_WIDGET_VISIBLE(dialog); });
    // Hiding must keep the dialog alive: the same pointer is checked after both signals, and a
    // dialog built anew would not be found through it.
    host("page_hidden");
    EXPECT_FALSE(GTK_WIDGET_VISIBLE(dialog));
    host("page_shown");
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(dialog));
    gtk_range_set_value(GTK_RANGE(arg(b.sd, "speed").widget), 9);
    // Cancel destroys the dialog, so the local pointer is no longer valid from here on. The check
    // goes through the entry instead.
    host("cancel");
    EXPECT_FALSE(b.sd->dialog);
    EXPECT_TRUE(setup_sensitive());
    EXPECT_EQ(gnome_config_get_string("/Screensaver/Argued/speed"), "") << "nothing kept";
}

TEST_F(Page, HelpOpensTheGuideWhenItIsThere) {
    // The fixture points the data directory at this private share directory and sets the language
    // to C, which gives the path its "C" part.
    const std::string guide = share->path() + "/gnome/help/prefhall/C/desktop-intro.html";
    fs::create_directories(fs::path(guide).parent_path());
    write_file(guide, "<html></html>\n");
    write_file(tools->file("browser"), "#!/bin/sh\necho \"$*\" > \"$XSET_LOG.browser\"\n");
    fs::permissions(tools->file("browser"), fs::perms::owner_all);
    setenv("GNOME_HELP_BROWSER", tools->file("browser").c_str(), 1);
    start_page();
    host("help");
    // The browser runs as a process of its own, so its file may appear some time after the signal
    // has been handled.
    EXPECT_TRUE(poll_until(
        [&] {
            return read_file(tools->file("xset.log.browser")) ==
                   "file://" + guide + "#PREFHALLSCREEN\n";
        },
        10s))
        << read_file(tools->file("xset.log.browser"));
    unsetenv("GNOME_HELP_BROWSER");
}

TEST_F(Page, HelpWithoutTheGuideSaysSo) {
    start_page();
    XConnection x;
    host("help");
    EXPECT_TRUE(settle([&] {
        for (GList *l = gtk_window_list_toplevels(), *i = l; i; i = i->next)
            if (GTK_IS_MESSAGE_DIALOG(i->data) && GTK_WIDGET_VISIBLE(i->data)) {
                gchar* text = nullptr;
                // This returns a new copy of the text, which has to be freed after the comparison.
                g_object_get(i->data, "text", &text, nullptr);
                bool found = text && std::string(text).find("No help is available") == 0;
                g_free(text);
                if (found) {
                    // The dialog is closed here so that it does not stay for later tests. The
                    // search must stop at once, because the list may still point to windows that
                    // went with it.
                    gtk_widget_destroy(GTK_WIDGET(i->data));
                    g_list_free(l);
                    return true;
                }
            }
        return false;
    }));
}

TEST_F(Page, RealRangesGoToTheDisplayWithADecimalPointInAnyLocale) {
    // A locale whose decimal separator is a comma, built into a private directory.
    TempDir locales("locales");
    // The system need not have this locale installed, so the test builds it, and is skipped where
    // that cannot be done.
    if (run({"localedef", "-i", "de_DE", "-f", "UTF-8", locales.file("de_DE.utf8")}, 60s)
            .exit_code != 0)
        GTEST_SKIP() << "localedef cannot build de_DE";
    // The C library looks for locales here, so it must be set before setlocale() is called.
    setenv("LOCPATH", locales.path().c_str(), 1);
    // The locale belongs to the whole process. A destructor puts it back on every way out,
    // including a skip or a failed assertion, and runs before the directory is removed because it
    // was declared later.
    struct Restore {
        ~Restore() {
            setlocale(LC_NUMERIC, "C");
            unsetenv("LOCPATH");
        }
    } restore;
    if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "the built locale does not load";

    install("args.desktop");
    // Nothing stored: the real range starts at its default of one half.
    store("[Default]\nmode=Argued\n");
    start_page();
    saver_entry* e = blankprefs().sd;
    ASSERT_TRUE(e);
    gtk_button_clicked(GTK_BUTTON(blankprefs().setup_button));
    ASSERT_TRUE(e->dialog);
    // Formatted by the current locale this would read 0,500000, which a display program would not
    // take as one half.
    EXPECT_EQ(arg(e, "ratio").text, "-ratio 0.500000");
    // This is called directly, without a response, so the dialog stays open and is left to the
    // fixture to destroy.
    store_screensaver_data(e);
    EXPECT_NE(e->args->find(" -ratio 0.500000"), std::string::npos) << *e->args;
    EXPECT_EQ(gnome_config_get_string("/Screensaver/Argued/ratio"), "0.5");
}

TEST_F(Page, RevertForgetsDialogValuesThatWereNeverKept) {
    install("args.desktop");
    store("[Default]\nmode=Argued\n");
    start_page();
    Blankprefs& b = blankprefs();
    saver_entry* e = b.sd;
    // A copy, because the dialog's OK replaces the entry's string.
    const std::string kept = *e->args;
    gtk_button_clicked(GTK_BUTTON(b.setup_button));
    ASSERT_TRUE(e->dialog);
    gtk_range_set_value(GTK_RANGE(arg(e, "speed").widget), 9);
    respond(e->dialog, 1); // the dialog's OK stores for the page, nothing is synced yet
    ASSERT_NE(e->args->find("-speed 9"), std::string::npos) << *e->args;
    host("revert");
    // The argument string must be rebuilt from what is in the file. The entry itself survives the
    // revert, so its pointer is still usable.
    EXPECT_EQ(*e->args, kept);
    host("ok");
    EXPECT_EQ(stored().find("-speed 9"), std::string::npos) << stored();
    // The restored string has to reach the command key as well. A leftover would otherwise be run
    // by the daemon although the page no longer showed it.
    EXPECT_NE(stored().find("*programs:\t" + kept + " -root"), std::string::npos) << stored();
}
