// The values list and the parameters dialog in a real GTK main loop under Xvfb.
#include <gtest/gtest.h>

#include "perfscroll.h"
#include "testkit/mainloop.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/xvfb.h"
#include "ui.h"

using namespace testkit;
using namespace std::chrono_literals;

namespace {

// Calls the UI functions directly in the test process and reads the results back out of the GTK
// widgets. The fixture resets the program's global state, loads a configuration of three
// parameters and copies the chart into the slider, so a change made through a dialog can be
// followed into both. No timers run here; a test writes a history slot itself and asks for a
// refresh. Events are dispatched by hand, because no main loop is running to do it.
void iterate() { testkit::dispatch_pending(); }

// The text belongs to the list, so it is copied into the result. A missing row or a cell without
// text gives "?", which makes a comparison fail with a readable value instead of building a string
// from null.
std::string cell(GtkWidget* list, int row, int column) {
    gchar* text = nullptr;
    if (!gtk_clist_get_text(GTK_CLIST(list), row, column, &text) || !text) return "?";
    return text;
}

// Visits the parent before its children and the children in container order. The tests rely on
// this: the lists of a dialog come out in page order, so lists[1] belongs to the second parameter.
template <class Found> void each_widget(GtkWidget* w, Found found) {
    found(w);
    if (!GTK_IS_CONTAINER(w)) return;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* l = kids; l; l = l->next)
        each_widget(GTK_WIDGET(l->data), found);
    // The caller owns the list of children but not the widgets in it, so only the links are freed.
    g_list_free(kids);
}

struct UiTest : ::testing::Test {
    TempDir dir{"perfscroll"};
    GtkWidget* window = nullptr;
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
        // GTK is started once for the process. The static keeps the answer, so the tests after the
        // first reuse it, or skip for the same reason.
        static bool ready = [] {
            int argc = 1;
            char name[] = "perfscroll";
            char* args[] = {name, nullptr};
            char** argv = args;
            return gtk_init_check(&argc, &argv);
        }();
        if (!ready) GTEST_SKIP() << "GTK did not start";
        // Only the chart state is reset here. The UI state lives on between tests, so a test that
        // opens the values list has to close it again.
        perfscroll() = Perfscroll{};
        std::string f = dir.file("test.conf");
        write_file(f, "identifier CPU\ncolor #ff0000\nmaximum 100\nequation 1\n"
                      "identifier Net\nscale log\nequation 2\nfilename /proc/net/dev\n"
                      "identifier Ok\nlights red, green\nequation 3\n");
        perfscroll().settings.config_file = f;
        perfscroll().chart.ring_size = 4;
        ASSERT_FALSE(load_config(perfscroll().chart));
        copy_for_slider(perfscroll().chart, perfscroll().slider);
        // The list and the dialog read the slot at chart.current. With a ring of 4 the slots are 0
        // to 3, so slot 2 is valid, and its 1234.5 is shown as " 1.23K".
        perfscroll().chart.current = 2;
        perfscroll().chart.params[0]->history[2] = 1234.5f;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(window);
        iterate();
    }
    void TearDown() override {
        if (window) gtk_widget_destroy(window);
        iterate();
    }
};

} // namespace

TEST_F(UiTest, ValuesListRowsAndToggle) {
    PerfscrollUi& ui = perfscroll_ui();
    toggle_values_list(window);
    ASSERT_NE(ui.values_window, nullptr);
    GtkWidget* list = ui.values_list;
    ASSERT_EQ(GTK_CLIST(list)->rows, 3);
    // The last column shows the scale: a light gives "*", a logarithmic trace "log" and a linear
    // one "-". Only CPU has a history value and a maximum set, hence the plain zeros and ones
    // below it.
    const char* want[3][4] = {{"CPU", " 1.23K", " 100.", "-"},
                              {"Net", " 0.00", " 1.00", "log"},
                              {"Ok", " 0.00", " 1.00", "*"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cell(list, r, c), want[r][c]) << r << "," << c;
    // A chart tick rebuilds the open list.
    perfscroll().chart.params[0]->history[2] = 5;
    refresh_values_list();
    EXPECT_EQ(cell(list, 0, 1), " 5.00");
    toggle_values_list(window);
    iterate();
    EXPECT_EQ(ui.values_window, nullptr);
    EXPECT_EQ(ui.values_list, nullptr);
}

TEST_F(UiTest, ConfigurationTextsThatAreNotTextAreShownAsText) {
    // The literal is split because a hex escape takes every hex digit that follows, and the "e" is
    // one. The byte 0xff cannot occur in UTF-8 and is expected back as U+FFFD, the bytes ef bf bd.
    perfscroll().chart.params[1]->name = "N\xff" "et";
    perfscroll().chart.params[1]->filename = "/proc/\xfe";
    toggle_values_list(window);
    ASSERT_NE(perfscroll_ui().values_list, nullptr);
    EXPECT_EQ(cell(perfscroll_ui().values_list, 1, 0), "N\xef\xbf\xbd" "et");
    toggle_values_list(window);
    GtkWidget* dialog = params_dialog(window);
    std::vector<GtkWidget*> lists;
    each_widget(dialog, [&](GtkWidget* w) {
        if (GTK_IS_CLIST(w)) lists.push_back(w);
    });
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(cell(lists[1], 0, 1), "N\xef\xbf\xbd" "et");
    EXPECT_EQ(cell(lists[1], 2, 1), "/proc/\xef\xbf\xbd");
    // The list sits in the page box and the box in the notebook, so one parent up is the page and
    // two up is the notebook that knows its tab.
    GtkWidget* tab = gtk_notebook_get_tab_label(
        GTK_NOTEBOOK(gtk_widget_get_parent(gtk_widget_get_parent(lists[1]))),
        gtk_widget_get_parent(lists[1]));
    ASSERT_TRUE(tab && GTK_IS_LABEL(tab));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(tab))), "N\xef\xbf\xbd" "et");
    gtk_widget_destroy(dialog);
}

TEST_F(UiTest, ParametersDialogPagesAndActive) {
    chart_data& chart = perfscroll().chart;
    GtkWidget* dialog = params_dialog(window);
    gtk_widget_show_all(dialog);
    iterate();
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window));
    std::vector<GtkWidget*> lists;
    each_widget(dialog, [&](GtkWidget* w) {
        if (GTK_IS_CLIST(w)) lists.push_back(w);
    });
    ASSERT_EQ(lists.size(), 3u);
    const char* rows[][2] = {{"Identifier", "Net"},
                             {"Color", ""},
                             {"Filename", "/proc/net/dev"},
                             {"Pattern", ""},
                             {"Equation", "2"},
                             {"Expected range", " 0.00 ...  1.00"},
                             {"Displayed range", " 0.00 ...  1.00"},
                             {"Current value", " 0.00"}};
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(cell(lists[1], r, 0), rows[r][0]);
        EXPECT_EQ(cell(lists[1], r, 1), rows[r][1]);
    }
    EXPECT_EQ(cell(lists[0], 1, 1), "#ff0000");
    EXPECT_EQ(cell(lists[0], 5, 1), " 0.00 ...  100.");

    auto checks = params_check_buttons(dialog);
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checks[1])));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[1]), FALSE);
    EXPECT_EQ(chart.params[1]->active, 1);      // nothing until applied
    gtk_dialog_response(GTK_DIALOG(dialog), 1); // Apply
    EXPECT_EQ(chart.params[1]->active, 0);
    EXPECT_EQ(perfscroll().slider.params[1]->active, 0);
    EXPECT_EQ(chart.params[0]->active, 1);

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[1]), TRUE);
    GtkWidget* watched = dialog;
    // GObject sets the watched pointer to null when the dialog is disposed of, so the test can see
    // the closing without touching a dead widget.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&watched));
    gtk_dialog_response(GTK_DIALOG(dialog), 2); // Cancel: closes, changes nothing
    EXPECT_EQ(watched, nullptr);
    EXPECT_EQ(chart.params[1]->active, 0);

    // Each dialog applies its own buttons; OK applies and closes.
    dialog = params_dialog(window);
    checks = params_check_buttons(dialog);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checks[1])));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[1]), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[2]), FALSE);
    watched = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&watched));
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
    EXPECT_EQ(watched, nullptr);
    EXPECT_EQ(chart.params[1]->active, 1);
    EXPECT_EQ(chart.params[2]->active, 0);
    EXPECT_EQ(perfscroll().slider.params[2]->active, 0);
}
