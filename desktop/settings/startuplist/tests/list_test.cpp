// The client list, its editor and change log, and the program's two windows, in a real GTK main
// loop under Xvfb with real input, against sessionmgr.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <sys/stat.h>

#include "startuplist.h"
#include "testkit/x.h"
#include "world.h"

using namespace rig;
using namespace std::chrono_literals;

namespace {

// A row outside the list has no text type either, so passing on the -1 of a failed find_row gives
// "<pixmap>" and a failed comparison.
std::string cell(GtkCList* clist, int row, int col) {
    gchar* text = nullptr;
    if (gtk_clist_get_cell_type(clist, row, col) != GTK_CELL_TEXT) return "<pixmap>";
    gtk_clist_get_text(clist, row, col, &text);
    return text ? text : "";
}

// Column 3 holds the command as shown, and the match is exact: "ten" does not find "ten -v". The
// other columns are the order (0), the style icon (1) and the state icon (2).
int find_row(GtkCList* clist, const std::string& command) {
    for (int i = 0; i < clist->rows; ++i)
        if (cell(clist, i, 3) == command) return i;
    return -1;
}

// The list keeps ownership of the row. A test that uses it after the line is taken away has to
// hold its own reference.
GsmClientRow* row_of(GtkCList* clist, const std::string& command) {
    int at = find_row(clist, command);
    return at < 0 ? nullptr : static_cast<GsmClientRow*>(gtk_clist_get_row_data(clist, at));
}

// Returns the pixmap without a new reference, or null if the cell has none. Tests compare these
// pointers to tell icons apart.
GdkPixmap* pixmap_at(GtkCList* clist, int row, int col) {
    GdkPixmap* pm = nullptr;
    GdkBitmap* mask = nullptr;
    gtk_clist_get_pixmap(clist, row, col, &pm, &mask);
    return pm;
}

// Real clicks through the X server at a widget's middle (or a point inside a window).
void click_at(GdkWindow* window, int x, int y) {
    // XTest takes screen coordinates, so the window's own origin is added to the point.
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    testkit::xtest_click(GDK_WINDOW_XDISPLAY(window), ox + x, oy + y);
}
void click(GtkWidget* w) {
    // GTK gives a widget a width of 1 until its layout is done, so a larger width means the
    // position below is real. A failed assertion here ends just this helper, not the calling test.
    ASSERT_TRUE(settle([&] { return gtk_widget_get_mapped(w) && w->allocation.width > 1; }));
    // The allocation is relative to w->window for widgets that draw in their parent's window, as
    // buttons do. A widget with a window of its own needs click_at instead.
    click_at(w->window, w->allocation.x + w->allocation.width / 2,
             w->allocation.y + w->allocation.height / 2);
}
// Rows are one pixel apart. With a row height of 16, row 2 is clicked at y = 2 * 17 + 8 = 42. This
// holds while the list is not scrolled.
void click_row(GtkCList* clist, int row) {
    click_at(clist->clist_window, 10, row * (clist->row_height + 1) + clist->row_height / 2);
}

// Tests share one manager, so each has to leave it as it was found. The members vector lists the
// handles that TearDown removes; a test that removes a client itself takes it out, and one that
// causes a new client adds it.
struct ListTest : ::testing::Test {
    Manager* mgr = nullptr;
    std::vector<std::string> members;
    GtkWidget* window = nullptr;
    GsmClientList* list = nullptr;
    GtkCList* clist = nullptr;
    int dirty = 0;
    int initialized = 0;
    int started = 0;

    void SetUp() override {
        World& w = world();
        // The skip leaves mgr null. TearDown still runs after a skipped SetUp, which is why it
        // checks mgr before using it.
        if (!w.protocol) GTEST_SKIP() << w.why;
        mgr = w.manager.get();
    }
    void TearDown() override {
        // The window goes first, so the list is no longer on show while the members are being
        // removed.
        if (window) gtk_widget_destroy(window);
        if (!mgr) return;
        for (const auto& m : members)
            mgr->ask({"remove", m});
        EXPECT_TRUE(settled());
        iterate();
    }
    // Puts a client into the manager, with the command cut at single spaces. For "ten -v" the loop
    // takes "ten" from 0 to 3, then "-v" from 4 to 6, and stops at 7. An empty command still gives
    // one empty word.
    void member(const std::string& handle, int order, int hint, const std::string& state,
                const std::string& command) {
        std::vector<std::string> f{"member", handle, std::to_string(order), std::to_string(hint),
                                   state};
        for (size_t at = 0, sp; at <= command.size(); at = sp + 1) {
            sp = command.find(' ', at);
            if (sp == std::string::npos) sp = command.size();
            f.push_back(command.substr(at, sp - at));
        }
        // On failure the helper returns here, so a handle the manager did not accept is not kept
        // for removal.
        ASSERT_TRUE(mgr->ask(f));
        members.push_back(handle);
    }
    // The list with its editor in a window of its own, not yet showing a session.
    void make_list() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 500, 300);
        GtkWidget* box = gtk_vbox_new(FALSE, 4);
        list = GSM_CLIENT_LIST(gsm_client_list_new());
        clist = GTK_CLIST(list);
        gtk_box_pack_start(GTK_BOX(box), gsm_client_list_get_editor(list), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(list), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs.
        // The counters are connected before a session is shown, so no early signal is missed.
        g_signal_connect(list, "dirty", G_CALLBACK(+[](GsmClientList*, int* n) { ++*n; }), &dirty);
        g_signal_connect(list, "initialized", G_CALLBACK(+[](GsmClientList*, int* n) { ++*n; }),
                         &initialized);
        g_signal_connect(list, "started", G_CALLBACK(+[](GsmClientList*, int* n) { ++*n; }),
                         &started);
        gtk_widget_show_all(window);
    }
    void show_live() {
        make_list();
        gsm_client_list_live_session(list);
        // The list can be complete before the last messages are dealt with, so the test also
        // settles before it looks at rows or marks the command log.
        ASSERT_TRUE(settle([&] { return initialized == 1; })) << "the live session is complete";
        ASSERT_TRUE(settled());
        iterate();
    }
    GsmClientEditor* editor() { return list->editor; }
    // Goes through the spin button, so the editor's own change handling runs instead of the client
    // being written directly.
    void set_order(int order) {
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(editor()->spin_button), order);
        iterate();
    }
    // Takes a position in the menu, not a protocol hint: position 2 is sent as hint 3.
    void set_style(int style) {
        gtk_option_menu_set_history(GTK_OPTION_MENU(editor()->option_menu), style);
        iterate();
    }
    void select(const std::string& command) {
        int at = find_row(clist, command);
        ASSERT_GE(at, 0) << command;
        gtk_clist_select_row(clist, at, 0);
        iterate();
    }
};

} // namespace

TEST_F(ListTest, RowsSortByOrderAndShowStyleAndState) {
    member("r7", 7, 2, "Connected", "seven");
    member("r10", 10, 0, "Start", "ten");
    member("r99", 99, 3, "Unknown", "ninety-nine");
    show_live();
    // The session must hold at least one client besides the three added here. The positions below
    // expect such clients to sort between orders 10 and 99.
    ASSERT_GE(clist->rows, 4);
    int seven = find_row(clist, "seven"), ten = find_row(clist, "ten");
    int last = find_row(clist, "ninety-nine");
    EXPECT_EQ(seven, 0);
    EXPECT_EQ(ten, 1);
    EXPECT_EQ(last, clist->rows - 1);
    // Orders are shown with at least two digits, so 7 reads "07".
    EXPECT_EQ(cell(clist, seven, 0), "07");
    EXPECT_EQ(cell(clist, ten, 0), "10");
    for (int i = 0; i < clist->rows; ++i) {
        auto* row = static_cast<GsmClientRow*>(gtk_clist_get_row_data(clist, i));
        ASSERT_NE(row, nullptr);
        // Each row records its own position, and that has to agree with the list after sorting.
        EXPECT_EQ(row->row, i);
        EXPECT_EQ(gtk_clist_get_cell_type(clist, i, 1), GTK_CELL_PIXMAP);
        EXPECT_EQ(gtk_clist_get_cell_type(clist, i, 2), GTK_CELL_PIXMAP);
    }
    // Different styles and states, different icons.
    EXPECT_NE(pixmap_at(clist, seven, 1), pixmap_at(clist, ten, 1));
    EXPECT_NE(pixmap_at(clist, seven, 2), pixmap_at(clist, ten, 2));
    // The last line is the one selected and in the editor.
    ASSERT_NE(clist->selection, nullptr);
    EXPECT_EQ(GPOINTER_TO_INT(clist->selection->data), last);
    EXPECT_EQ(GSM_CLIENT(editor()->client)->handle, std::string("r99"));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(editor()->spin_button)), 99);
    // The menu is not in hint order: hint 3 is at position 2.
    EXPECT_EQ(gtk_option_menu_get_history(GTK_OPTION_MENU(editor()->option_menu)), 2); // Trash

    // Kept so that the wait below can see the icon change. Rows in the same state share one
    // pixmap, so comparing pointers is enough afterwards.
    GdkPixmap* starting = pixmap_at(clist, ten, 2);
    ASSERT_TRUE(mgr->ask({"state", "r10", "Connected"}));
    ASSERT_TRUE(settle([&] { return pixmap_at(clist, ten, 2) != starting; }));
    EXPECT_EQ(pixmap_at(clist, ten, 2), pixmap_at(clist, seven, 2)); // both running
    // A new command replaces the text in place; a new order moves the line.
    ASSERT_TRUE(mgr->ask({"change", "r10", "CloneCommand", "ten", "-v"}));
    ASSERT_TRUE(settle([&] { return find_row(clist, "ten -v") == 1; }));
    ASSERT_TRUE(mgr->ask({"change", "r10", "_GSM_Priority", "3"}));
    // Order 3 sorts ahead of 7, so the line moves from position 1 to 0 and "seven" moves down.
    ASSERT_TRUE(settle([&] { return find_row(clist, "ten -v") == 0; }));
    EXPECT_EQ(cell(clist, 0, 0), "03");
    EXPECT_EQ(dirty, 0); // the manager's changes are not the user's

    testkit::XConnection x;
    testkit::Image shot;
    // A window that is not painted yet has few colours, so the grab is repeated until there are
    // more than four.
    ASSERT_TRUE(settle([&] {
        shot = testkit::grab(x, GDK_WINDOW_XID(window->window));
        return testkit::count_colours(shot) > 4;
    }));
    testkit::save_png(shot, std::string(TEST_BUILD_DIR) + "/startuplist-list.png");
    // The manager's removal takes the line away.
    ASSERT_TRUE(mgr->ask({"remove", "r7"}));
    ASSERT_TRUE(settle([&] { return find_row(clist, "seven") < 0; }));
    EXPECT_EQ(find_row(clist, "ten -v"), 0);
}

TEST_F(ListTest, CommandsThatAreNotTextAreShownAsText) {
    // The bytes 0xff and 0xfe cannot occur in UTF-8. Each is shown as one replacement character,
    // U+FFFD, whose bytes are ef bf bd, so two bad bytes give two of them.
    member("rb", 20, 0, "Connected", "bad\xff\xfe -x");
    show_live();
    EXPECT_GE(find_row(clist, "bad\xef\xbf\xbd\xef\xbf\xbd -x"), 0);
    for (int i = 0; i < clist->rows; ++i)
        EXPECT_TRUE(g_utf8_validate(cell(clist, i, 3).c_str(), -1, nullptr)) << cell(clist, i, 3);
}

TEST_F(ListTest, SelectingARowLoadsTheEditorWithoutAChange) {
    member("sel", 12, 1, "Connected", "selectme");
    show_live();
    int at = find_row(clist, "selectme");
    ASSERT_GE(at, 0);
    // Marked before the click, so the final check also covers whatever the selection itself might
    // have sent.
    size_t from = mgr->mark();
    click_row(clist, at);
    ASSERT_TRUE(
        settle([&] { return editor()->client && editor()->client->handle == std::string("sel"); }));
    EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(editor()->spin_button)), 12);
    // Hint 1 is at menu position 3.
    EXPECT_EQ(gtk_option_menu_get_history(GTK_OPTION_MENU(editor()->option_menu)), 3);
    // Loading the editor sets the same widgets that the user changes, so this checks that filling
    // them in is not logged as a change.
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(list->log, nullptr);
    // A real step of the spin button is a change of the selected client.
    GtkWidget* spin = editor()->spin_button;
    // The spin button has its own window, so the point is given relative to that, near its right
    // edge and top.
    click_at(spin->window, spin->allocation.width - 4, 3); // the up arrow
    ASSERT_TRUE(settle([&] { return GSM_CLIENT(row_of(clist, "selectme"))->order == 13; }));
    ASSERT_TRUE(settled());
    // Checked again after settling: one click must be one step, from 12 to 13, with no repeat
    // following.
    EXPECT_EQ(GSM_CLIENT(row_of(clist, "selectme"))->order, 13);
    EXPECT_EQ(dirty, 1);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(commands_since(from).empty()); // nothing is sent before Try
}

TEST_F(ListTest, TwoOrderChangesRevertToTheFirstSavedOrder) {
    member("twice", 10, 0, "Connected", "twice");
    show_live();
    select("twice");
    size_t from = mgr->mark();
    // The order goes from 10 to 30 to 40. The log must keep one entry whose saved order is 10, so
    // the revert goes back to 10 and not to 30.
    set_order(30);
    set_order(40);
    GsmClientRow* row = row_of(clist, "twice");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(GSM_CLIENT(row)->order, 40);
    EXPECT_EQ(cell(clist, row->row, 0), "40");
    EXPECT_EQ(row->change, GSM_CHANGE_MODIFIED);
    EXPECT_EQ(row->saved_order, 10);
    EXPECT_EQ(g_slist_length(list->log), 1u);
    gsm_client_list_revert_changes(list);
    EXPECT_EQ(GSM_CLIENT(row)->order, 10);
    EXPECT_EQ(cell(clist, row->row, 0), "10");
    EXPECT_EQ(row->change, GSM_CHANGE_UNCHANGED);
    EXPECT_EQ(list->log, nullptr);
    ASSERT_TRUE(settled());
    // Neither change was committed, so undoing them is a local matter and the manager must hear
    // nothing.
    EXPECT_TRUE(commands_since(from).empty()) << ::testing::PrintToString(commands_since(from));
}

TEST_F(ListTest, TryThenRevertSendsTheRestoredValues) {
    member("styled", 15, 2, "Connected", "styled");
    show_live();
    select("styled");
    size_t from = mgr->mark();
    // The client starts at hint 2 and order 15; menu position 2 makes it hint 3, and the order
    // becomes 25. Both old values have to come back later.
    set_style(2); // Trash
    set_order(25);
    gsm_client_list_commit_changes(list);
    EXPECT_TRUE(mgr->wait_command(from, "ChangeProperties\tstyled\tRestartStyleHint=3"));
    EXPECT_TRUE(mgr->wait_command(from, "ChangeProperties\tstyled\t_GSM_Priority=25"));
    // OK right after Try: already sent, nothing more.
    size_t after_try = mgr->mark();
    gsm_client_list_commit_changes(list);
    ASSERT_TRUE(settled());
    // rfind with position 0 tests for a prefix. Just ChangeProperties is ruled out here; other
    // commands would not fail the test.
    for (const auto& c : commands_since(after_try))
        EXPECT_EQ(c.rfind("ChangeProperties", 0), std::string::npos) << c;
    gsm_client_list_revert_changes(list);
    // The manager already has the new values, so this revert has to send the old ones, unlike the
    // revert of changes that were not committed.
    EXPECT_TRUE(mgr->wait_command(after_try, "ChangeProperties\tstyled\tRestartStyleHint=2"));
    EXPECT_TRUE(mgr->wait_command(after_try, "ChangeProperties\tstyled\t_GSM_Priority=15"));
    // The manager's own reports of the sent values may come after the revert; its report of
    // the restored ones comes last.
    GsmClientRow* row = row_of(clist, "styled");
    ASSERT_TRUE(settled());
    // A late report may briefly set the order to 25 again, so the test waits for 15 instead of
    // checking once.
    EXPECT_TRUE(settle([&] { return GSM_CLIENT(row)->order == 15; })) << GSM_CLIENT(row)->order;
    EXPECT_EQ(GSM_CLIENT(row)->style, 1);
}

TEST_F(ListTest, RemoveTryRevertAddsTheProgramBack) {
    member("gone", 20, 1, "Connected", "gone --now");
    show_live();
    select("gone --now");
    GsmClientRow* row = row_of(clist, "gone --now");
    // The test goes on using this row after its line has left the list, so it holds a reference
    // until the end.
    g_object_ref(row);
    size_t from = mgr->mark();
    gsm_client_list_remove_selection(list);
    EXPECT_EQ(find_row(clist, "gone --now"), -1);
    EXPECT_EQ(row->row, GSM_ROW_REMOVED);
    EXPECT_EQ(dirty, 1);
    gsm_client_list_commit_changes(list);
    ASSERT_TRUE(mgr->wait_command(from, "RemoveClient\tgone"));
    // The revert must come after the manager's own removal event, so that it deals with a client
    // the manager has really dropped.
    ASSERT_TRUE(settle([&] { return GSM_CLIENT(row)->gone; })) << "the manager's Remove event";
    // The manager no longer has "gone", so TearDown must not ask for its removal.
    members.clear();
    gsm_client_list_revert_changes(list);
    EXPECT_GE(find_row(clist, "gone --now"), 0);
    EXPECT_TRUE(mgr->wait_command(
        from, "AddClient\tRestartCommand=gone,--now\tRestartStyleHint=1\t_GSM_Priority=20"));
    // The program comes back as a new client. Its handle has to differ from the old one, and that
    // new handle is what TearDown has to remove.
    ASSERT_TRUE(settle(
        [&] { return GSM_CLIENT(row)->handle && std::string(GSM_CLIENT(row)->handle) != "gone"; }));
    members.push_back(GSM_CLIENT(row)->handle);
    g_object_unref(row);
}

TEST_F(ListTest, ARevertAfterANewChangeUndoesOnlyThatChange) {
    member("first", 30, 0, "Connected", "first");
    member("second", 40, 0, "Connected", "second");
    show_live();
    select("first");
    size_t sent = mgr->mark();
    set_order(31);
    gsm_client_list_commit_changes(list);
    ASSERT_TRUE(mgr->wait_command(sent, "ChangeProperties\tfirst\t_GSM_Priority=31"));
    ASSERT_TRUE(settled());
    // A fresh mark, so that the first client's committed change does not count in the final check.
    size_t from = mgr->mark();
    select("second");
    // A change after a commit starts a new change set. Reverting takes the second client from 41
    // back to 40 and leaves the first at 31, which was already sent.
    set_order(41);
    EXPECT_EQ(dirty, 2);
    gsm_client_list_revert_changes(list);
    EXPECT_EQ(GSM_CLIENT(row_of(clist, "first"))->order, 31);
    EXPECT_EQ(GSM_CLIENT(row_of(clist, "second"))->order, 40);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(commands_since(from).empty()) << ::testing::PrintToString(commands_since(from));
}

TEST_F(ListTest, AddedProgramsStayUntilRemovedAndUnsentOnesLeaveNoTrace) {
    show_live();
    int rows = clist->rows;
    // An unbalanced quote cannot be split into words, and blanks alone contain none. Both are
    // refused without adding a line or raising "dirty".
    EXPECT_FALSE(gsm_client_list_add_program(list, "xeyes \"unbalanced"));
    EXPECT_FALSE(gsm_client_list_add_program(list, "   "));
    EXPECT_EQ(clist->rows, rows);
    EXPECT_EQ(dirty, 0);

    // Added, then removed before Try: nothing to send.
    size_t from = mgr->mark();
    ASSERT_TRUE(gsm_client_list_add_program(list, "xeyes -fg 'dark red'"));
    // The order of 50 is the one gsm_client_init gives a new client.
    EXPECT_EQ(cell(clist, find_row(clist, "xeyes -fg 'dark red'"), 0), "50");
    select("xeyes -fg 'dark red'");
    gsm_client_list_remove_selection(list);
    EXPECT_EQ(find_row(clist, "xeyes -fg 'dark red'"), -1);
    // Adding and then removing an unsent program cancels out, so the log is empty and the commit
    // that follows has nothing to send.
    EXPECT_EQ(list->log, nullptr);
    gsm_client_list_commit_changes(list);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(commands_since(from).empty()) << ::testing::PrintToString(commands_since(from));

    // Added and sent: the line outlives the change log and can be removed later.
    ASSERT_TRUE(gsm_client_list_add_program(list, "xlogo"));
    gsm_client_list_commit_changes(list);
    ASSERT_TRUE(mgr->wait_command(
        from, "AddClient\tRestartCommand=xlogo\tRestartStyleHint=0\t_GSM_Priority=50"));
    GsmClientRow* row = row_of(clist, "xlogo");
    // The handle is null until the manager answers AddClient, and the removal further down needs
    // it.
    ASSERT_TRUE(settle([&] { return GSM_CLIENT(row)->handle != nullptr; }));
    // Copied as a string, because the row may be gone by the time the last command is checked.
    std::string handle = GSM_CLIENT(row)->handle;
    select("xlogo");
    set_order(49); // a new change set forgets the sent one
    // Discarding forgets the log without undoing anything, so the order stays 49 and the line
    // remains.
    gsm_client_list_discard_changes(list);
    ASSERT_EQ(row_of(clist, "xlogo"), row);
    EXPECT_EQ(GSM_CLIENT(row)->order, 49);
    select("xlogo");
    gsm_client_list_remove_selection(list);
    gsm_client_list_commit_changes(list);
    // The add is no longer in the log, so this removal does not cancel out as the earlier one did
    // and has to reach the manager. That also clears up the client, which was not put in members.
    EXPECT_TRUE(mgr->wait_command(from, "RemoveClient\t" + handle));
}

TEST_F(ListTest, StartingASavedSessionCountsItsClientsUp) {
    // The fields after the session's name are the handle, order, hint, state and command, so this
    // gives two inactive clients, "boot-b1" and "boot-b2".
    for (const char* h : {"b1", "b2"})
        ASSERT_TRUE(
            mgr->ask({"saved", "Boot", h, "10", "0", "Inactive", std::string("boot-") + h}));
    make_list();
    gsm_client_list_saved_session(list, "Boot");
    ASSERT_TRUE(settle([&] { return initialized == 1; }));
    // An exact count works here, since a saved session shows just its own clients and not those
    // already running.
    EXPECT_EQ(clist->rows, 2);
    EXPECT_GE(find_row(clist, "boot-b1"), 0);
    EXPECT_GE(find_row(clist, "boot-b2"), 0);
    GsmSession* shown = list->session;
    size_t from = mgr->mark();
    gsm_client_list_start_session(list);
    // Two different things are called started. The list's own count is 2 as soon as the call
    // returns; the fixture's counter goes up when the "started" signal arrives.
    EXPECT_EQ(list->started, 2);
    ASSERT_TRUE(settle([&] { return started == 1; })) << "every client runs";
    EXPECT_TRUE(mgr->wait_command(from, "StartSession\t" + std::string(shown->handle)));
    // Starting the session brought these clients into the shared manager, so their handles are
    // noted for TearDown.
    for (int i = 0; i < 2; ++i)
        members.push_back(GSM_CLIENT(gtk_clist_get_row_data(clist, i))->handle);
}

// ---- The windows ---------------------------------------------------------------------------

struct WindowTest : ListTest {
    StartupList ui;
    void SetUp() override {
        ListTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to check for
        // itself.
        if (!mgr) return;
        ui.protocol = world().protocol;
    }
    void TearDown() override {
        // The pointer is cleared when the window goes, so a window that a test has already closed
        // is not destroyed twice.
        if (ui.app) gtk_widget_destroy(ui.app);
        ListTest::TearDown();
    }
    bool sensitive(GtkWidget* w) { return gtk_widget_is_sensitive(w); }
};

TEST_F(WindowTest, MainWindowTryRevertAndOk) {
    member("mw", 33, 0, "Connected", "mainwin");
    startuplist_build_main_window(ui);
    gtk_widget_show_all(ui.app);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ui.app)), "Session Properties");
    auto* l = GSM_CLIENT_LIST(ui.client_list);
    ASSERT_TRUE(settle([&] { return find_row(GTK_CLIST(l), "mainwin") >= 0; }));
    ASSERT_TRUE(settled());
    // With no changes there is nothing to try, revert or accept, while Cancel has to work from the
    // start.
    for (GtkWidget* b : {ui.try_button, ui.revert_button, ui.ok_button})
        EXPECT_FALSE(sensitive(b));
    EXPECT_TRUE(sensitive(ui.cancel_button));
    gtk_clist_select_row(GTK_CLIST(l), find_row(GTK_CLIST(l), "mainwin"), 0);
    ASSERT_TRUE(settle([&] { return sensitive(ui.remove_button); }));

    size_t from = mgr->mark();
    click(ui.remove_button);
    ASSERT_TRUE(settle([&] { return sensitive(ui.try_button); }));
    EXPECT_TRUE(sensitive(ui.revert_button));
    EXPECT_TRUE(sensitive(ui.ok_button));
    EXPECT_EQ(find_row(GTK_CLIST(l), "mainwin"), -1);
    click(ui.try_button);
    ASSERT_TRUE(mgr->wait_command(from, "RemoveClient\tmw"));
    // Try leaves nothing to send but still something to undo, so the two buttons now differ.
    EXPECT_FALSE(sensitive(ui.try_button));
    EXPECT_TRUE(sensitive(ui.revert_button));
    members.clear();
    click(ui.revert_button);
    // The removal has been sent, so reverting it has to add the program again with its command,
    // hint and order of 33.
    ASSERT_TRUE(mgr->wait_command(
        from, "AddClient\tRestartCommand=mainwin\tRestartStyleHint=0\t_GSM_Priority=33"));
    EXPECT_FALSE(sensitive(ui.try_button));
    EXPECT_FALSE(sensitive(ui.revert_button));
    ASSERT_TRUE(settle([&] { return find_row(GTK_CLIST(l), "mainwin") >= 0; }));
    GsmClient* back = GSM_CLIENT(row_of(GTK_CLIST(l), "mainwin"));
    // The added program gets a new handle. The test waits for it because the commands and the
    // cleanup below use it.
    ASSERT_TRUE(settle([&] { return back->handle && std::string(back->handle) != "mw"; }));
    members.push_back(back->handle);

    // A change, Try, then OK: nothing more is sent, and the main loop ends.
    gtk_clist_select_row(GTK_CLIST(l), find_row(GTK_CLIST(l), "mainwin"), 0);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(l->editor->spin_button), 34);
    ASSERT_TRUE(settle([&] { return sensitive(ui.try_button); }));
    click(ui.try_button);
    ASSERT_TRUE(mgr->wait_command(from, "ChangeProperties\t" + std::string(back->handle) +
                                            "\t_GSM_Priority=34"));
    ASSERT_TRUE(settle([&] { return !sensitive(ui.try_button); }));
    size_t after_try = mgr->mark();
    struct Ok {
        StartupList* ui;
        int tries = 0;
    } ok{&ui};
    // Ends the main loop after 20 seconds, so that an OK button that fails to do so does not hang
    // the test run.
    guint guard = g_timeout_add(
        20000,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return FALSE;
        },
        nullptr);
    // gtk_main blocks, so the click has to come from a callback inside the loop. Returning FALSE
    // makes the timer fire once.
    g_timeout_add(
        50,
        [](gpointer d) -> gboolean {
            auto* ok = static_cast<Ok*>(d);
            if (ok->tries++ == 0) click(ok->ui->ok_button);
            return FALSE;
        },
        &ok);
    gtk_main();
    g_source_remove(guard);
    ASSERT_TRUE(settled());
    // OK commits as well, but Try has already sent order 34, so it must not be sent a second time.
    for (const auto& c : commands_since(after_try))
        EXPECT_EQ(c.rfind("ChangeProperties", 0), std::string::npos) << c;
}

TEST_F(WindowTest, ChooserShowsTheLastSessionAndStartsIt) {
    for (const char* s : {"Alpha", "Beta"})
        ASSERT_TRUE(mgr->ask(
            {"saved", s, std::string("c-") + s, "40", "0", "Inactive", std::string("prog-") + s}));
    ASSERT_TRUE(mgr->ask({"last", "Beta"}));
    // Marked before the chooser is built, because building it leads to the ReadSession checked
    // below without a click.
    size_t from = mgr->mark();
    startuplist_build_chooser(ui);
    gtk_widget_show_all(ui.app);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ui.app)), "Session Chooser");
    gint handle_size = 0;
    gtk_widget_style_get(ui.paned, "handle-size", &handle_size, nullptr);
    EXPECT_EQ(handle_size, 10);
    auto* l = GSM_CLIENT_LIST(ui.client_list);
    // No click: the last session is chosen and its programs shown.
    ASSERT_TRUE(settle([&] { return find_row(GTK_CLIST(l), "prog-Beta") >= 0; }));
    EXPECT_TRUE(mgr->wait_command(from, "ReadSession\tBeta"));
    // The chosen session is a selected row, and column 0 of this list holds the session's name.
    GtkCList* sessions = GTK_CLIST(ui.session_list);
    ASSERT_NE(sessions->selection, nullptr);
    EXPECT_EQ(cell(sessions, GPOINTER_TO_INT(sessions->selection->data), 0), "Beta");
    // Choosing another.
    int alpha = -1;
    for (int i = 0; i < sessions->rows; ++i)
        if (cell(sessions, i, 0) == "Alpha") alpha = i;
    ASSERT_GE(alpha, 0);
    // A real click, so the chooser's own selection handling replaces the programs shown. The check
    // that "prog-Beta" is gone makes sure the lists are not merged.
    click_row(sessions, alpha);
    ASSERT_TRUE(settle([&] { return find_row(GTK_CLIST(l), "prog-Alpha") >= 0; }));
    EXPECT_EQ(find_row(GTK_CLIST(l), "prog-Beta"), -1);
    // Copied before Start is clicked, as the command check below needs the handle of the session
    // shown at this point.
    std::string handle = l->session->handle;

    click(ui.start_button);
    ASSERT_TRUE(mgr->wait_command(from, "StartSession\t" + handle));
    // gsm_session_start sends the name just when no session was live yet, and it does so ahead of
    // StartSession.
    EXPECT_TRUE(mgr->wait_command(from, "SetSessionName\tAlpha"));
    // After Start there is no going back: the session list is gone, both buttons are disabled and
    // the left side shows gnome_foot instead.
    EXPECT_EQ(ui.session_list, nullptr);
    EXPECT_FALSE(sensitive(ui.start_button));
    EXPECT_FALSE(sensitive(ui.cancel_login_button));
    // The child of the left pane is a viewport, so the widget looked for is one level further
    // down.
    GtkWidget* inside = gtk_bin_get_child(GTK_BIN(ui.left));
    ASSERT_TRUE(GTK_IS_VIEWPORT(inside));
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(inside)), ui.gnome_foot);
    ASSERT_TRUE(settled());
    // Starting Alpha put its client into the shared manager, so it has to be removed at the end.
    members.push_back(GSM_CLIENT(gtk_clist_get_row_data(GTK_CLIST(l), 0))->handle);
}

TEST_F(WindowTest, CancelRevertsAndLeavesAndHelpOpensTheDocument) {
    testkit::TempDir data("startuplist-data");
    std::string doc_dir = data.path() + "/gnome/help/session/C";
    ASSERT_EQ(system(("mkdir -p '" + doc_dir + "'").c_str()), 0);
    ASSERT_TRUE(testkit::write_file(doc_dir + "/index.html", "<html></html>\n"));
    std::string opened = data.file("opened");
    std::string browser = data.file("browser");
    // Stands in for a browser: it writes its first argument to a file, which lets the test read
    // the address it was given.
    ASSERT_TRUE(testkit::write_file(browser, "#!/bin/sh\necho \"$1\" > '" + opened + "'\n"));
    ASSERT_EQ(chmod(browser.c_str(), 0755), 0);
    setenv("GNOME_DATADIR", data.path().c_str(), 1);
    setenv("GNOME_HELP_BROWSER", browser.c_str(), 1);

    member("cx", 44, 0, "Connected", "cancelme");
    startuplist_build_main_window(ui);
    gtk_widget_show_all(ui.app);
    auto* l = GSM_CLIENT_LIST(ui.client_list);
    ASSERT_TRUE(settle([&] { return find_row(GTK_CLIST(l), "cancelme") >= 0; }));
    click(ui.help_button);
    // The script runs as a separate process, so the test waits until its file has content.
    EXPECT_TRUE(settle([&] { return !testkit::read_file(opened).empty(); }));
    EXPECT_EQ(testkit::read_file(opened), "file://" + doc_dir + "/index.html\n");
    // The environment belongs to the whole test process, so both variables are taken out again
    // before later tests run.
    unsetenv("GNOME_HELP_BROWSER");
    unsetenv("GNOME_DATADIR");

    ASSERT_TRUE(settled());
    size_t from = mgr->mark();
    gtk_clist_select_row(GTK_CLIST(l), find_row(GTK_CLIST(l), "cancelme"), 0);
    // Changes the order from 44 to 3 without committing it, so that Cancel has something to undo.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(l->editor->spin_button), 3);
    ASSERT_TRUE(settle([&] { return sensitive(ui.try_button); }));
    guint guard = g_timeout_add(
        20000,
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return FALSE;
        },
        nullptr);
    // The idle callback runs once gtk_main is going, so the Cancel click can end that loop.
    g_idle_add(
        [](gpointer d) -> gboolean {
            click(static_cast<StartupList*>(d)->cancel_button);
            return FALSE;
        },
        &ui);
    gtk_main();
    g_source_remove(guard);
    // Leaving the loop does not destroy the window, so the list can still be read: Cancel has put
    // back 44.
    EXPECT_EQ(GSM_CLIENT(row_of(GTK_CLIST(l), "cancelme"))->order, 44);
    EXPECT_FALSE(sensitive(ui.try_button));
    ASSERT_TRUE(settled());
    // The change was not sent before Cancel, so undoing it must not send anything either.
    EXPECT_TRUE(commands_since(from).empty()) << ::testing::PrintToString(commands_since(from));
}
