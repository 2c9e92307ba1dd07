// The small preview beside the list, the random choice's placard, and the full-screen preview.
#include <gdk/gdkx.h>
#include <libintl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "blankprefs.h"

#define _(s) gettext(s)

namespace {

constexpr const char* display_dir = "/usr/X11R6/lib/nocturne";

std::string window_id_text(GdkWindow* w) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(GDK_WINDOW_XID(w)));
    return std::string(buf).substr(0, 10);
}

std::string preview_path() {
    const char* old = getenv("PATH");
    return old ? std::string(old) + ":" + display_dir : std::string(display_dir);
}

// Where `name` is found along `path` (searched as a shell would); the name itself when it holds
// a '/' or is found nowhere (its exec then fails as it should).
std::string find_program(const std::string& name, const std::string& path) {
    if (name.find('/') != std::string::npos) return name;
    size_t start = 0;
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos
                                                                        : colon - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return name;
}

// Forks a preview child running `words`; its id, or 0 when the fork failed. Everything the child
// needs (its environment, the program's file) is made before the fork: the child only executes.
pid_t start_preview(const std::vector<std::string>& words, int failure_status) {
    if (words.empty()) return 0;
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const std::string path = preview_path();
    const std::string program = find_program(words[0], path);
    std::vector<std::string> env{"PATH=" + path};
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid < 0 ? 0 : pid;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(failure_status);
}

// Waits for a signalled child; one that outlives the grace time is killed, so that a display
// that ignores SIGTERM cannot hang the page.
void reap(pid_t pid) {
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::seconds(5);
    while (true) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return; // ended, or reaped already
        if (clock::now() > give_up) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PangoLayout* placard_layout(GtkWidget* w) {
    return gtk_widget_create_pango_layout(w, _(random_screensaver));
}

void draw_placard(GtkWidget* w) {
    Blankprefs& b = blankprefs();
    PangoLayout* layout = placard_layout(w);
    int baseline = pango_layout_get_baseline(layout) / PANGO_SCALE;
    gdk_draw_layout(w->window, w->style->white_gc, b.placard_x, b.placard_y - baseline, layout);
    g_object_unref(layout);
}

int placard_width(GtkWidget* w) {
    PangoLayout* layout = placard_layout(w);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    return width;
}

int font_descent(GtkWidget* w) {
    PangoFontMetrics* m =
        pango_context_get_metrics(gtk_widget_get_pango_context(w), w->style->font_desc, nullptr);
    int d = pango_font_metrics_get_descent(m) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    return d;
}

gboolean move_placard(gpointer) {
    Blankprefs& b = blankprefs();
    GtkWidget* w = b.monitor;
    if (!GTK_WIDGET_REALIZED(w)) return TRUE;
    fill_monitor_black();
    int descent = font_descent(w);
    long long r1 = random(), r2 = random();
    b.placard_x = static_cast<int>((w->allocation.width - placard_width(w)) * r1 / 2147483648LL);
    b.placard_y = static_cast<int>((w->allocation.height - descent) * r2 / 2147483648LL + descent);
    draw_placard(w);
    return TRUE;
}

void stop_placard() {
    Blankprefs& b = blankprefs();
    if (b.placard_timeout) g_source_remove(b.placard_timeout);
    b.placard_timeout = 0;
}

} // namespace

std::vector<std::string> split_blanks(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t blank = text.find(' ', start);
        out.push_back(
            text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return out;
}

GtkWidget* make_monitor() {
    Blankprefs& b = blankprefs();
    GtkWidget* frame = gtk_frame_new(_("Screen Saver Demo"));
    GtkWidget* inner = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(inner), GTK_SHADOW_IN);
    gtk_container_set_border_width(GTK_CONTAINER(inner), 4);
    b.monitor = gtk_drawing_area_new();
    gtk_widget_set_size_request(b.monitor, 200, 150);
    // What the server uncovers before anyone draws is black, as the previews are.
    GdkColor black{0, 0, 0, 0};
    gtk_widget_modify_bg(b.monitor, GTK_STATE_NORMAL, &black);
    gtk_container_add(GTK_CONTAINER(inner), b.monitor);
    gtk_container_add(GTK_CONTAINER(frame), inner);
    return frame;
}

void fill_monitor_black() {
    GtkWidget* w = blankprefs().monitor;
    if (!w || !GTK_WIDGET_REALIZED(w)) return;
    gdk_draw_rectangle(w->window, w->style->black_gc, TRUE, 0, 0, w->allocation.width,
                       w->allocation.height);
}

void end_small_preview(bool wait) {
    Blankprefs& b = blankprefs();
    ChildSignalsBlocked blocked;
    pid_t pid = b.small_child;
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (wait) reap(pid);
    b.small_child = 0;
}

void launch_miniview(saver_entry* e) {
    Blankprefs& b = blankprefs();
    end_small_preview(true);
    GtkWidget* w = b.monitor;
    if (e == &b.random_entry) {
        srandom(static_cast<unsigned>(time(nullptr)));
        fill_monitor_black();
        if (GTK_WIDGET_REALIZED(w)) {
            b.placard_x = (w->allocation.width - placard_width(w)) / 2;
            b.placard_y = w->allocation.height / 2;
            draw_placard(w);
        }
        stop_placard();
        b.placard_timeout = g_timeout_add(3000, move_placard, nullptr);
        return;
    }
    stop_placard();
    if (!e) {
        fill_monitor_black();
        return;
    }
    if (!e->Demo || !GTK_WIDGET_REALIZED(w)) return;
    std::string text = *e->Demo + " ";
    if (e->WindowIdCommand) text += *e->WindowIdCommand + " " + window_id_text(w->window);
    std::vector<std::string> words = split_blanks(text);
    // The blank before a window id that is not there is no word of its own.
    if (!e->WindowIdCommand && words.size() > 1 && words.back().empty()) words.pop_back();
    // Reaped before its id is kept, it would leave a stale id to be signalled later.
    ChildSignalsBlocked blocked;
    b.small_child = start_preview(words, 0);
}

gboolean monitor_expose_callback(GtkWidget* w, GdkEventExpose*, gpointer) {
    Blankprefs& b = blankprefs();
    if (b.first_expose) {
        b.first_expose = false;
        fill_monitor_black();
        select_entry(b.startup_entry, true);
        if (b.list) gtk_clist_moveto(GTK_CLIST(b.list), b.remembered_row, -1, 0.5, 0);
    }
    if (b.sd == &b.random_entry) {
        fill_monitor_black();
        draw_placard(w);
    }
    return FALSE;
}

namespace {

gboolean full_screen_pressed(GtkWidget*, GdkEvent*, gpointer) {
    Blankprefs& b = blankprefs();
    ChildSignalsBlocked blocked;
    pid_t pid = b.full_child;
    if (pid > 0) {
        kill(pid, SIGKILL);
        b.full_child = 0;
    }
    // A display that ended by itself, or never started, leaves the window over the screen all
    // the same: the press must still take it away.
    if (b.full_window && gdk_window_is_visible(b.full_window)) gdk_window_hide(b.full_window);
    return FALSE;
}

void full_dialog_gone(GtkWidget* dialog, gpointer) {
    Blankprefs& b = blankprefs();
    if (b.full_dialog != dialog) return;
    // Nothing would be left to take the key press that ends the preview.
    full_screen_pressed(dialog, nullptr, nullptr);
    if (b.full_window) {
        gdk_window_hide(b.full_window);
        gdk_window_set_user_data(b.full_window, nullptr);
    }
    b.full_dialog = nullptr;
}

} // namespace

void full_screen_preview(saver_entry* e) {
    Blankprefs& b = blankprefs();
    if (!e->dialog) return;
    if (b.full_child > 0) return; // one at a time; the first press ends it
    if (!b.full_window) {
        GdkScreen* screen = gdk_screen_get_default();
        GdkWindowAttr attr{};
        attr.window_type = GDK_WINDOW_TEMP; // override-redirect: no window manager in between
        attr.wclass = GDK_INPUT_OUTPUT;
        attr.x = 0;
        attr.y = 0;
        attr.width = gdk_screen_get_width(screen);
        attr.height = gdk_screen_get_height(screen);
        attr.event_mask = GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK;
        b.full_window =
            gdk_window_new(gdk_screen_get_root_window(screen), &attr, GDK_WA_X | GDK_WA_Y);
        GdkColor black{0, 0, 0, 0};
        gdk_rgb_find_color(gdk_drawable_get_colormap(b.full_window), &black);
        gdk_window_set_background(b.full_window, &black);
    }
    GtkWidget* dialog = e->dialog;
    if (!g_object_get_data(G_OBJECT(dialog), "full-screen-routed")) {
        g_object_set_data(G_OBJECT(dialog), "full-screen-routed", GINT_TO_POINTER(1));
        g_signal_connect(dialog, "key_press_event", G_CALLBACK(full_screen_pressed), nullptr);
        g_signal_connect(dialog, "button_press_event", G_CALLBACK(full_screen_pressed), nullptr);
        g_signal_connect(dialog, "destroy", G_CALLBACK(full_dialog_gone), nullptr);
    }
    gtk_widget_add_events(dialog, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
    b.full_dialog = dialog;
    gdk_window_show(b.full_window);
    gdk_window_set_user_data(b.full_window, dialog);
    gdk_flush();
    std::string text = e->args.value_or("") + " " + e->WindowIdCommand.value_or("") + " " +
                       window_id_text(b.full_window);
    ChildSignalsBlocked blocked;
    b.full_child = start_preview(split_blanks(text), 1);
}
