// Previews with the collection's real display programs drawing into the page's windows: the
// small preview replaced on every selection, the random choice's placard, and the full-screen
// preview ended by a click.
#include <fstream>

#include "page_fixture.h"

using namespace page_testing;

namespace {

struct Preview : PageTest {
    XConnection x;
    Window monitor() { return GDK_WINDOW_XID(blankprefs().monitor->window); }
    Image shot() { return grab(x, monitor()); }
    static bool gone(pid_t pid) {
        // Signal 0 sends nothing and only asks whether the process exists. One that has ended but
        // was not waited for still exists, so this alone is not enough.
        if (kill(pid, 0) != 0) return true;
        // Ended but not yet collected by whoever is its parent now.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The program's name stands in brackets and may itself contain brackets or spaces, so the
        // last closing one is searched for. In "123 (attraction) Z 1" the state is two characters
        // after it. If the file has vanished in the meantime there is no bracket, and the process
        // counts as gone.
        size_t close = text.rfind(')');
        return close == std::string::npos || text.substr(close + 2, 1) == "Z";
    }
    // The command line once the child has replaced itself with the display program.
    static std::string command_line(pid_t pid, const std::string& program) {
        std::string text;
        poll_until(
            [&] {
                text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
                // The kernel ends each argument with a zero byte. Turned into spaces, the line
                // also ends in a space, which the callers' expected texts include.
                for (char& c : text)
                    if (c == '\0') c = ' ';
                // Between fork and exec the child still has the command line of this test, so the
                // text is read again until it begins with the program. After the time limit the
                // last text read is returned, for the caller's message.
                return text.rfind(program + " ", 0) == 0;
            },
            10s);
        return text;
    }
    bool drawing_changes() {
        Image first = shot();
        return settle([&] {
            Image now = shot();
            // A single colour means that the area is merely cleared, so both conditions are
            // needed: something is drawn, and it differs from the first picture by more than a few
            // pixels.
            return count_colours(now) > 1 && differing_pixels(first, now) > 20;
        });
    }
    bool all_black() {
        return settle([&] {
            Image s = shot();
            // The check for an empty picture comes first, because only then is there a pixel at 0,
            // 0 to look at.
            return !s.empty() && count_colours(s) == 1 && s.at(0, 0) == 0;
        });
    }
};

} // namespace

TEST_F(Preview, TheSelectedDisplayDrawsAndIsReplacedOnEverySelection) {
    for (const char* f : {"attraction.desktop", "glowblots.desktop", "nodemo.desktop"})
        install(f);
    store("[Default]\nmode=Attraction\n");
    start_page();
    Blankprefs& b = blankprefs();
    const pid_t first = b.small_child;
    ASSERT_GT(first, 0) << "the first expose starts the stored choice's preview";
    char id[16];
    // The page passes its window to the display program in this hexadecimal form.
    snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(monitor()));
    EXPECT_EQ(command_line(first, "attraction"),
              std::string("attraction -delay 20000 -window-id ") + id + " ");
    ASSERT_TRUE(drawing_changes()) << "attraction draws into the preview area";
    save_png(shot(), std::string(TEST_BUILD_DIR) + "/blankprefs-preview-attraction.png");

    click_row("Glow Blots");
    // Checked without waiting: the old program must already have ended when the selection returns,
    // or two programs could draw into the same window.
    EXPECT_TRUE(gone(first)) << "ended and waited for before the next one starts";
    const pid_t second = b.small_child;
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_NE(command_line(second, "glowblots").find("glowblots -delay 20000 -window-id"),
              std::string::npos);
    ASSERT_TRUE(drawing_changes());

    // No Demo: the previous preview ends, the area keeps what it shows.
    click_row("Quiet");
    EXPECT_TRUE(gone(second));
    EXPECT_EQ(b.small_child, 0);

    click_row("Attraction");
    const pid_t third = b.small_child;
    ASSERT_GT(third, 0);
    // Revert ends the preview; with the selection unchanged the same display comes back.
    store("[Default]\nmode=Attraction\ncommand=NONE\n");
    host("revert");
    EXPECT_TRUE(gone(third));
    ASSERT_GT(b.small_child, 0);
    EXPECT_NE(command_line(b.small_child, "attraction").find("-window-id"), std::string::npos);
    ASSERT_TRUE(drawing_changes());
    const pid_t fourth = b.small_child;
    click_row("No Screensaver");
    EXPECT_TRUE(gone(fourth));
    EXPECT_TRUE(all_black());
    // No timer may be left, or a placard would later be drawn over the black area.
    EXPECT_EQ(b.placard_timeout, 0u);
}

TEST_F(Preview, ADisplayFoundAlongThePathRunsWithTheDisplayDirectoryAddedToIt) {
    const std::string out = tools->file("probe.out");
    write_file(tools->file("pathprobe"),
               "#!/bin/sh\nprintf '%s\\n' \"$PATH\" \"$*\" > \"" + out + "\"\n");
    fs::permissions(tools->file("pathprobe"), fs::perms::owner_all);
    write_file(saver_data_dir() + "probe.desktop",
               "[Desktop Entry]\nName=Probe\nTryExec=pathprobe\n[Screensaver Data]\n"
               "Demo=pathprobe -demo\nWindowIdCommand=-window-id\n");
    const std::string path = getenv("PATH");
    store("[Default]\nmode=NONE\n");
    start_page();
    click_row("Probe");
    // The file can be seen half written, so this waits for the second newline. With no newline at
    // all, the inner search gives npos, whose successor is 0, and the outer search fails as well.
    ASSERT_TRUE(poll_until([&] { return read_file(out).find('\n', read_file(out).find('\n') + 1) !=
                                        std::string::npos; },
                           15s));
    char id[16];
    snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(monitor()));
    // The display directory is added at the end, so a program of the same name earlier along the
    // path still wins.
    EXPECT_EQ(read_file(out), path + ":/usr/X11R6/lib/nocturne\n-demo -window-id " + id + "\n");
    EXPECT_EQ(getenv("PATH"), path) << "blankprefs' own PATH stays as it was";
}

TEST_F(Preview, RandomChoiceShowsAPlacardThatMoves) {
    // No mode is stored at all, and the page then takes the random choice.
    store("[Default]\n");
    start_page();
    Blankprefs& b = blankprefs();
    EXPECT_EQ(b.sd, &b.random_entry);
    EXPECT_NE(b.placard_timeout, 0u);
    Image centred;
    ASSERT_TRUE(settle([&] {
        centred = shot();
        return count_colours(centred) > 1;
    }));
    // The text sits around the middle at first.
    int lit_rows_middle = 0;
    for (int y = 0; y < centred.height; ++y)
        for (int x0 = 0; x0 < centred.width; ++x0)
            if (centred.at(x0, y) != 0) {
                // A row counts once, at its first lit pixel. The band reaches a little further up
                // than down: for a height of 100 it covers rows 31 to 55.
                if (y > centred.height / 2 - 20 && y <= centred.height / 2 + 5) ++lit_rows_middle;
                break;
            }
    EXPECT_GT(lit_rows_middle, 3);
    EXPECT_TRUE(settle([&] { return differing_pixels(centred, shot()) > 20; }, 15s))
        << "the placard jumps every 3 seconds";

    click_row("No Screensaver");
    EXPECT_EQ(b.placard_timeout, 0u);
    EXPECT_TRUE(all_black());
}

TEST_F(Preview, FullScreenPreviewEndsAtAClickTheDialogStays) {
    install("attraction.desktop");
    store("[Default]\nmode=Attraction\n");
    start_page();
    Blankprefs& b = blankprefs();
    saver_entry* e = b.sd;
    gtk_button_clicked(GTK_BUTTON(b.setup_button));
    ASSERT_TRUE(e->dialog);
    ASSERT_TRUE(settle([&] { return GTK_WIDGET_MAPPED(e->dialog); }));
    // Response 0 is the dialog's preview button, which leaves the dialog open.
    gtk_dialog_response(GTK_DIALOG(e->dialog), 0);
    iterate();
    const pid_t child = b.full_child;
    ASSERT_GT(child, 0);
    const std::string words = command_line(child, "attraction");
    EXPECT_EQ(words.rfind("attraction -delay 10000 -points 8 -noglow -window-id 0x", 0), 0u)
        << words;
    Window full = GDK_WINDOW_XID(b.full_window);
    ASSERT_TRUE(settle([&] { return is_viewable(x, full); }));
    XWindowAttributes a;
    XGetWindowAttributes(x, full, &a);
    // The window manager leaves such a window alone, so it can cover the whole screen without a
    // frame.
    EXPECT_TRUE(a.override_redirect);
    EXPECT_EQ(a.width, DisplayWidth(x.get(), 0));
    ASSERT_TRUE(settle([&] { return count_colours(grab(x, full)) > 1; }))
        << "the display draws over the screen";

    // The click goes through the X server to whatever window is there, so this also shows that the
    // full-screen window receives it.
    xtest_click(x, 100, 100);
    EXPECT_TRUE(settle([&] { return !is_viewable(x, full); }));
    EXPECT_TRUE(settle([&] { return gone(child); }));
    EXPECT_EQ(b.full_child, 0);
    EXPECT_TRUE(e->dialog) << "the dialog stays open";
    EXPECT_NE(gnome_config_get_string("/Screensaver/Attraction/ARGS"), "")
        << "Preview stored the dialog's values first";
}

TEST_F(Preview, FullScreenWindowGoesAtAPressAfterItsDisplayEndedByItself) {
    install("nodemo.desktop");
    store("[Default]\nmode=Quiet\n");
    start_page();
    Blankprefs& b = blankprefs();
    saver_entry* e = b.sd;
    ASSERT_TRUE(e);
    // A program that is done at once, and one that cannot be run at all.
    for (const char* args : {"true", "no-such-display-program"}) {
        SCOPED_TRACE(args);
        // The dialog survives the first round and is used again in the second.
        if (!e->dialog) make_dialog(e);
        ASSERT_TRUE(settle([&] { return GTK_WIDGET_MAPPED(e->dialog); }));
        // The arguments are replaced after the dialog is made and the preview is started directly.
        // A preview asked for through the dialog would first store the dialog's values over them.
        e->args = args;
        full_screen_preview(e);
        ASSERT_TRUE(b.full_window);
        Window full = GDK_WINDOW_XID(b.full_window);
        // Both must hold together: the child is gone, yet the window is still shown and waits for
        // a press.
        ASSERT_TRUE(settle([&] { return is_viewable(x, full) && b.full_child == 0; }))
            << "the display ended and was reaped";
        xtest_click(x, 100, 100);
        EXPECT_TRUE(settle([&] { return !is_viewable(x, full); }))
            << "the window no longer covers the screen";
        EXPECT_TRUE(e->dialog) << "the dialog stays open";
    }
}
