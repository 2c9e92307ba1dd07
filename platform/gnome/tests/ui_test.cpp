// Property box emission order, request dialog answers, stock names and help lookup under Xvfb.
#include <gtest/gtest.h>

#include "gnome/ui.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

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
    gtk_notebook_set_current_page(GTK_NOTEBOOK(box->notebook), 2);
    gnome_property_box_changed(box);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(box->notebook), 0);
    gnome_property_box_changed(box);
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(box->apply_button));
    gtk_button_clicked(GTK_BUTTON(box->apply_button));
    EXPECT_EQ(pages, (std::vector<int>{0, 2, -1}));
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(box->apply_button));
    pages.clear();
    gtk_button_clicked(GTK_BUTTON(box->apply_button)); // nothing changed: only the final -1
    EXPECT_EQ(pages, (std::vector<int>{-1}));

    std::vector<int> help;
    g_signal_connect(w, "help", G_CALLBACK(record_page), &help);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(box->notebook), 1);
    gtk_button_clicked(GTK_BUTTON(box->help_button));
    EXPECT_EQ(help, (std::vector<int>{1}));
    gtk_widget_destroy(w);
}

namespace {
struct Answer {
    bool called = false;
    std::string text;
    bool cancelled = false;
};
void got_answer(const char* a, gpointer p) {
    auto* r = static_cast<Answer*>(p);
    r->called = true;
    r->cancelled = a == nullptr;
    if (a) r->text = a;
}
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
    EXPECT_STREQ(gtk_entry_get_text(e), "abcde");
    gtk_widget_activate(GTK_WIDGET(e));
    EXPECT_TRUE(ok.called);
    EXPECT_EQ(ok.text, "abcde");

    Answer cancel;
    d = gnome_request_dialog(false, "Name:", "x", 0, got_answer, &cancel, nullptr);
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
    EXPECT_EQ(gnome_help_file_path("quickline_applet", "index.html#QUICKLINE-PREFS"),
              data.file("gnome/help/quickline_applet/C/index.html"));
    EXPECT_EQ(gnome_help_file_path("quickline_applet", "missing.html"), "");
    EXPECT_EQ(gnome_help_file_path("quickline_applet", "../../../etc/passwd"), "");
    unsetenv("GNOME_DATADIR");
}
