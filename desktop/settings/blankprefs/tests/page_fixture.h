#pragma once
// The blankprefs page in this test process, in a window of its own under the test kit's Xvfb,
// with a private HOME, description files in a private data directory, the real daemon stand-in
// on PATH and an xset stand-in that logs what it is asked (the test server has no DPMS).
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "blankprefs.h"
#include "gnome/config.h"
#include "testkit/mainloop.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

namespace page_testing {

using namespace testkit;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline void iterate() { testkit::dispatch_pending(); }

inline bool settle(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 15s) {
    return run_main_loop_until(cond, deadline);
}

struct PageTest : ::testing::Test {
    std::unique_ptr<TempHome> home;
    std::unique_ptr<TempDir> share;
    std::unique_ptr<TempDir> tools;
    std::string old_path;
    GtkWidget* capplet = nullptr;

    static bool gtk_ready() {
        static bool ready = [] {
            if (!shared_xvfb().ok()) return false;
            unsetenv("CAPPLETHOST_FD");
            unsetenv("CAPPLETHOST_SOCKET");
            char name[] = "blankprefs";
            char* argv[] = {name, nullptr};
            return gnome_capplet_init("blankprefs", BLANKPREFS_VERSION, 1, argv) ==
                   CAPPLET_INIT_NORMAL;
        }();
        return ready;
    }

    void SetUp() override {
        if (!gtk_ready()) GTEST_SKIP() << "no Xvfb or GTK did not start";
        home = std::make_unique<TempHome>();
        share = std::make_unique<TempDir>("share");
        tools = std::make_unique<TempDir>("tools");
        setenv("GNOME_DATADIR", share->path().c_str(), 1);
        setenv("LANGUAGE", "C", 1);
        setenv("NOCTURNE_LOG", tools->file("nocturne.log").c_str(), 1);
        setenv("XSET_LOG", tools->file("xset.log").c_str(), 1);
        write_file(tools->file("xset"), "#!/bin/sh\necho \"$*\" >> \"$XSET_LOG\"\n");
        fs::permissions(tools->file("xset"), fs::perms::owner_all);
        old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        std::string bin = bin_path("nocturne");
        bin = bin.substr(0, bin.rfind('/'));
        setenv("PATH", (tools->path() + ":" + bin + ":" + old_path).c_str(), 1);
        fs::create_directories(saver_data_dir());
        gnome_config_drop_all();
        blankprefs_reset();
    }

    void TearDown() override {
        if (!tools) return; // skipped before anything was set up
        // Dialogs hold pointers into the entries that the reset below frees.
        for (auto& e : blankprefs().entries)
            if (e->dialog) gtk_widget_destroy(e->dialog);
        if (capplet) gtk_widget_destroy(capplet);
        capplet = nullptr;
        iterate();
        Blankprefs& b = blankprefs();
        if (b.full_child > 0) kill(b.full_child, SIGKILL);
        if (b.full_window) gdk_window_destroy(b.full_window);
        b.full_window = nullptr;
        if (b.placard_timeout) g_source_remove(b.placard_timeout);
        b.placard_timeout = 0;
        // A daemon still on its way up would miss the exit request and stay for the next test.
        poll_until(
            [&] {
                return count(daemon_log(), "argv \"nocturne\"") ==
                       count(daemon_log(), "started on") + count(daemon_log(), "refused");
            },
            15s);
        stop_daemon();
        signal(SIGCHLD, SIG_DFL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        blankprefs_reset();
        gnome_config_drop_all();
        if (!old_path.empty()) setenv("PATH", old_path.c_str(), 1);
        unsetenv("GNOME_DATADIR");
        unsetenv("LANGUAGE");
    }

    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Waits until `n` daemons have come up (their windows exist) in this test.
    bool daemons_up(size_t n) {
        return poll_until([&] { return count(daemon_log(), "started on") >= n; }, 15s);
    }

    // A description file of the collection's displays, or one of the test fixtures.
    void install(const std::string& file) {
        const std::string shipped =
            std::string(TEST_DATA_DIR) + "/../../data/prefhall/.data/" + file;
        const std::string fixture = std::string(TEST_DATA_DIR) + "/" + file;
        fs::copy_file(fs::exists(shipped) ? shipped : fixture,
                      saver_data_dir() + fs::path(file).filename().string(),
                      fs::copy_options::overwrite_existing);
    }
    void store(const std::string& text) {
        fs::create_directories(home->home() + "/.gnome");
        write_file(home->home() + "/.gnome/Screensaver", text);
        gnome_config_drop_all();
    }
    std::string stored() { return read_file(home->home() + "/.gnome/Screensaver"); }
    std::string daemon_log() { return read_file(tools->file("nocturne.log")); }
    std::string xset_log() { return read_file(tools->file("xset.log")); }

    // What main does for an interactive run.
    void start_page() {
        screensaver_load();
        capplet = capplet_widget_new();
        build_page(capplet);
        install_sig_child();
        connect_page_signals(capplet);
        gtk_widget_show_all(capplet);
        ASSERT_TRUE(settle([&] { return !blankprefs().first_expose; }))
            << "the preview area was never exposed";
    }

    GtkCList* list() { return GTK_CLIST(blankprefs().list); }
    int row_named(const std::string& text) {
        for (int r = 0; r < list()->rows; ++r) {
            gchar* t = nullptr;
            if (gtk_clist_get_text(list(), r, 0, &t) && t && text == t) return r;
        }
        return -1;
    }
    int selected_row() { return list()->selection ? GPOINTER_TO_INT(list()->selection->data) : -1; }
    void click_row(const std::string& text) {
        int r = row_named(text);
        ASSERT_GE(r, 0) << text;
        gtk_clist_select_row(list(), r, 0);
        iterate();
    }
    std::string setup_label() { return gtk_label_get_text(GTK_LABEL(blankprefs().setup_label)); }
    bool setup_sensitive() { return GTK_WIDGET_SENSITIVE(blankprefs().setup_button); }
    bool changed() { return CAPPLET_WIDGET(capplet)->changed; }
    void host(const char* signal) {
        g_signal_emit_by_name(capplet, signal);
        iterate();
    }
};

} // namespace page_testing
