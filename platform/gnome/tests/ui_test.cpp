// Property box emission order, request dialog answers, stock names and help lookup under Xvfb.
#include <gtest/gtest.h>

#include "gnome/app.h"
#include "gnome/ui.h"
#include <gdk/gdkkeysyms.h>
#include <sys/stat.h>

#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Runs widgets on a virtual X display and operates them from code, by clicking buttons, activating
// entries and menu items, then compares what the callbacks recorded. The callbacks receive a
// pointer to a local variable of the test, so widgets must not call back after that variable is
// gone. Help lookup and the data folder are steered through environment variables, which the tests
// unset at their end because the process shares them. Tests that need widgets are skipped when the
// display or GTK is unavailable.
struct UiTest : ::testing::Test {
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        static bool initialised = gtk_init_check(nullptr, nullptr);
        if (!initialised) GTEST_SKIP() << "gtk_init failed";
    }
};

void record_page(GnomePropertyBox*, gint page, gpointer data) {
    static_cast<std::vector<int>*>(data)->push_back(page);
}

} // namespace

TEST_F(UiTest, PropertyBoxEmitsApplyPerChangedPageThenMinusOne) {
    GtkWidget* w = gnome_property_box_new();
    auto* box = GNOME_PROPERTY_BOX(w);
    for (const char* name : {"General", "Macros", "Other"})
        gnome_property_box_append_page(box, gtk_label_new(name), gtk_label_new(name));
    gtk_widget_show(w);
    std::vector<int> pages;
    g_signal_connect(w, "apply", G_CALLBACK(record_page), &pages);
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(box->apply_button));
    // A change is recorded against the page showing at that moment, so the page has to be switched
    // before each call.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(box->notebook), 2);
    gnome_property_box_changed(box);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(box->notebook), 0);
    gnome_property_box_changed(box);
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(box->apply_button));
    gtk_button_clicked(GTK_BUTTON(box->apply_button));
    // Pages were changed in the order 2, 0 but are applied in ascending order. The closing -1
    // tells the handler that all pages are done.
    EXPECT_EQ(pages, (std::vector<int>{0, 2, -1}));
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(box->apply_button));
    pages.clear();
    // This call emits the clicked signal directly, so it works although the button is insensitive
    // by now.
    gtk_button_clicked(GTK_BUTTON(box->apply_button)); // nothing changed: only the final -1
    EXPECT_EQ(pages, (std::vector<int>{-1}));

    std::vector<int> help;
    g_signal_connect(w, "help", G_CALLBACK(record_page), &help);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(box->notebook), 1);
    gtk_button_clicked(GTK_BUTTON(box->help_button));
    // Help reports the page being shown, here 1, whether or not it was changed.
    EXPECT_EQ(help, (std::vector<int>{1}));
    gtk_widget_destroy(w);
}

namespace {
// A separate called flag tells "no callback yet" apart from an empty answer.
struct Answer {
    bool called = false;
    std::string text;
    bool cancelled = false;
};
// A null text means that the dialog was cancelled; otherwise the text is copied, so the result
// does not depend on the pointer afterwards.
void got_answer(const char* a, gpointer p) {
    auto* r = static_cast<Answer*>(p);
    r->called = true;
    r->cancelled = a == nullptr;
    if (a) r->text = a;
}
// Searches depth first and stops at the first entry, since the dialog does not hand out its inner
// widgets. The child list belongs to the caller and is freed here, but the widgets in it are not.
GtkEntry* find_entry(GtkWidget* w) {
    if (GTK_IS_ENTRY(w)) return GTK_ENTRY(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    GtkEntry* found = nullptr;
    for (GList* l = kids; l && !found; l = l->next)
        found = find_entry(GTK_WIDGET(l->data));
    g_list_free(kids);
    return found;
}
} // namespace

TEST_F(UiTest, RequestDialogHidesInputLimitsLengthAndReportsCancel) {
    Answer ok;
    GtkWidget* d = gnome_request_dialog(true, "Password:", "", 5, got_answer, &ok, nullptr);
    GtkEntry* e = find_entry(d);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(gtk_entry_get_visibility(e));
    gtk_entry_set_text(e, "abcdefgh");
    // The limit of 5 given above also cuts text set from code: eight letters become "abcde".
    EXPECT_STREQ(gtk_entry_get_text(e), "abcde");
    // Activating the entry answers the dialog just as pressing Enter would.
    gtk_widget_activate(GTK_WIDGET(e));
    EXPECT_TRUE(ok.called);
    EXPECT_EQ(ok.text, "abcde");

    Answer cancel;
    d = gnome_request_dialog(false, "Name:", "x", 0, got_answer, &cancel, nullptr);
    // The callback must have run by the time destroy returns, because the flags are checked
    // straight afterwards.
    gtk_widget_destroy(d); // closed without an answer
    EXPECT_TRUE(cancel.called);
    EXPECT_TRUE(cancel.cancelled);
}

TEST_F(UiTest, StockNamesAndHelpLookup) {
    EXPECT_STREQ(gnome_stock_menu_to_gtk("Menu_Properties"), GTK_STOCK_PROPERTIES);
    EXPECT_STREQ(gnome_stock_menu_to_gtk("Menu_About"), GTK_STOCK_ABOUT);
    EXPECT_EQ(gnome_stock_menu_to_gtk("NoSuchIcon"), nullptr);

    TempDir data("data");
    ASSERT_EQ(run({"mkdir", "-p", data.file("gnome/help/quickline_applet/C")}, 5s).exit_code, 0);
    write_file(data.file("gnome/help/quickline_applet/C/index.html"), "<html></html>");
    setenv("GNOME_DATADIR", data.path().c_str(), 1);
    // The part from the hash sign on is left out when the file is looked up and does not appear in
    // the returned path.
    EXPECT_EQ(gnome_help_file_path("quickline_applet", "index.html#QUICKLINE-PREFS"),
              data.file("gnome/help/quickline_applet/C/index.html"));
    // An empty string stands for "no such help file".
    EXPECT_EQ(gnome_help_file_path("quickline_applet", "missing.html"), "");
    EXPECT_EQ(gnome_help_file_path("quickline_applet", "../../../etc/passwd"), "");
    unsetenv("GNOME_DATADIR");
}

// Without the variable the data is looked for in share/ beside the program's own folder, which
// is where both the build tree and an installed copy keep it.
TEST(DataDir, BesideTheProgramUnlessTheVariableSaysOtherwise) {
    const std::string beside = bin_path("") + "/../share";
    struct stat st;
    if (stat(beside.c_str(), &st) != 0)
        GTEST_SKIP() << "this build made no data folder (" << beside << ")";
    unsetenv("GNOME_DATADIR");
    // Resolving both paths removes the ".." and any links, so different spellings of one folder
    // compare equal. The buffers are allocated by realpath and freed below.
    char* got = realpath(gnome_datadir().c_str(), nullptr);
    char* want = realpath(beside.c_str(), nullptr);
    ASSERT_TRUE(got && want);
    EXPECT_STREQ(got, want);
    free(got);
    free(want);
    setenv("GNOME_DATADIR", "/somewhere/else", 1);
    EXPECT_EQ(gnome_datadir(), "/somewhere/else");
    unsetenv("GNOME_DATADIR");
}

namespace {
void count_call(GtkWidget*, gpointer data) {
    ++*static_cast<int*>(data);
}
} // namespace

TEST_F(UiTest, ApplicationWindowMenusAcceleratorsAndHelpEntries) {
    TempDir data("data");
    ASSERT_EQ(run({"mkdir", "-p", data.file("gnome/help/perfscroll/C")}, 5s).exit_code, 0);
    write_file(data.file("gnome/help/perfscroll/C/index.html"), "<html></html>");
    write_file(data.file("browser"), "#!/bin/sh\necho \"$1\" >\"$(dirname \"$0\")/opened\"\n");
    chmod(data.file("browser").c_str(), 0755);
    setenv("GNOME_DATADIR", data.path().c_str(), 1);
    setenv("GNOME_HELP_BROWSER", data.file("browser").c_str(), 1);

    int exits = 0;
    // Each menu array is closed by an End entry. The submenus are defined before the menu bar
    // because it points to them.
    const GnomeUIInfo file_menu[] = {
        {GnomeUIInfoType::Item, "E_xit", "Terminate the program", count_call, nullptr, GDK_KEY_x,
         GDK_CONTROL_MASK, nullptr},
        {GnomeUIInfoType::End, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0), nullptr}};
    const GnomeUIInfo help_menu[] = {
        {GnomeUIInfoType::Item, "_About", nullptr, count_call, nullptr, 0, GdkModifierType(0),
         nullptr},
        {GnomeUIInfoType::Separator, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0),
         nullptr},
        {GnomeUIInfoType::HelpEntries, "perfscroll", nullptr, nullptr, nullptr, 0,
         GdkModifierType(0), nullptr},
        {GnomeUIInfoType::End, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0), nullptr}};
    const GnomeUIInfo menubar[] = {
        {GnomeUIInfoType::Subtree, "_File", nullptr, nullptr, file_menu, 0, GdkModifierType(0),
         nullptr},
        {GnomeUIInfoType::Subtree, "_Help", nullptr, nullptr, help_menu, 0, GdkModifierType(0),
         nullptr},
        {GnomeUIInfoType::End, nullptr, nullptr, nullptr, nullptr, 0, GdkModifierType(0), nullptr}};
    GnomeApp* app = gnome_app_new("perfscroll", "Perfscroll Viewer");
    // The counter's address is passed as the callback data for the menus, so Exit and About both
    // raise the same number, first to 1 and then to 2.
    gnome_app_create_menus(app, menubar, &exits);
    gnome_app_set_contents(app, gtk_drawing_area_new());
    gtk_widget_show(app->window);
    EXPECT_EQ(gnome_app_from_window(app->window), app);
    // Items are found by their labels joined with slashes, with the mnemonic underscores kept.
    ASSERT_NE(gnome_app_find_menu_item(app, "_File/E_xit"), nullptr);
    EXPECT_EQ(gnome_app_find_menu_item(app, "_File/Nothing"), nullptr);

    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(app->window), GDK_KEY_x, GDK_CONTROL_MASK));
    EXPECT_EQ(exits, 1);
    gtk_menu_item_activate(GTK_MENU_ITEM(gnome_app_find_menu_item(app, "_Help/_About")));
    EXPECT_EQ(exits, 2);

    GList* items = gtk_container_get_children(GTK_CONTAINER(
        gtk_menu_item_get_submenu(GTK_MENU_ITEM(gnome_app_find_menu_item(app, "_Help")))));
    // The three are About, the separator and the single entry that HelpEntries produced for
    // perfscroll; index 2 is that last one.
    ASSERT_EQ(g_list_length(items), 3u);
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
    g_list_free(items);
    // The browser runs as its own process, and the shell creates the file before echo fills it, so
    // the wait is for content and not for mere existence.
    EXPECT_TRUE(poll_until([&] { return !read_file(data.file("opened")).empty(); }, 10s));
    EXPECT_EQ(read_file(data.file("opened")),
              "file://" + data.file("gnome/help/perfscroll/C/index.html") + "\n");
    gtk_widget_destroy(app->window);
    unsetenv("GNOME_DATADIR");
    unsetenv("GNOME_HELP_BROWSER");
}
