// volscope in panelhost under Xvfb, watching a soundhost in a private directory: a stream that
// the test plays lights the meters, the menu puts the server into standby and back, and starts
// a server when there is none.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>

#include "panelhost_testing.h"
#include "sound/client.h"
#include "sound_testing.h"
#include "testkit/poll.h"
#include "testkit/process.h"
#include "testkit/tempdir.h"
#include "testkit/x.h"
#include "testkit/xvfb.h"

using namespace testkit;
using namespace std::chrono_literals;
using sound_testing::tone;

namespace {

constexpr uint32_t STEREO16 = SOUND_BITS16 | SOUND_STEREO;

// Colours of the built-in skin.
constexpr uint32_t LIT_GREEN = 0x00A502, PEAK_GREEN = 0x00FF10, LIT_YELLOW = 0xA9AD5F,
                   PEAK_RED = 0xF72525, STANDBY = 0xA9AD5F, RUNNING = 0x00A502,
                   NO_SERVER = 0x9E1717;

bool has_colour(const Image& img, int x, int y, int w, int h, uint32_t colour) {
    for (int j = y; j < y + h && j < img.height; j++)
        for (int i = x; i < x + w && i < img.width; i++)
            if (img.at(i, j) == colour) return true;
    return false;
}

struct VolscopePanel : ::testing::Test {
    TempHome home;
    TempDir sockets{"sound"};
    std::string dir = sockets.file("srv");
    Child server, panel;
    panelhost_testing::Geometry g;

    void start_server() {
        server = Child({bin_path("soundhost"), "--socket-dir", dir});
        ASSERT_TRUE(server.wait_for_output("listening on", 15s)) << server.stderr_text();
    }
    void start_panel() {
        ChildOptions o;
        o.pipe_stdin = true;
        o.env["HOME"] = home.home();
        o.env["SOUNDHOST_DIR"] = dir;
        const char* path = getenv("PATH");
        const std::string bin = bin_path("soundhost");
        o.env["PATH"] = bin.substr(0, bin.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin");
        panel = Child({bin_path("panelhost"), "--size", "48", bin_path("volscope")}, o);
        ASSERT_TRUE(panel.wait_for_output("embedded", 20s))
            << panel.stdout_text() << panel.stderr_text();
        ASSERT_TRUE(panelhost_testing::wait_for_geometry(
            panel, g, [](const auto& a) { return a.width == 18 && a.height == 48; }, 20s))
            << g.width << "x" << g.height << "\n"
            << panel.stdout_text() << panel.stderr_text();
    }
    void SetUp() override {
        if (!shared_xvfb().ok()) GTEST_SKIP() << "no Xvfb";
    }
    void TearDown() override {
        // A server that the applet started is not the test's child: end it by its id.
        const pid_t p = server_pid();
        if (p > 0 && p != server.pid()) kill(p, SIGTERM);
    }
    Image shot(XConnection& x11) {
        return grab(x11, DefaultRootWindow(x11.get()), g.x, g.y, g.width, g.height);
    }
    // Waits until the applet shows what `wanted` asks for, doing `step` between looks.
    bool wait_for_look(
        XConnection& x11, const std::function<bool(const Image&)>& wanted,
        const std::function<void()>& step = [] {}) {
        return poll_until(
            [&] {
                step();
                return wanted(shot(x11));
            },
            20s, 20ms);
    }
    bool control_item_reads(const std::string& label) {
        return poll_until(
            [&] {
                const size_t mark = panel.stdout_text().size();
                panel.write_stdin("items\n");
                if (!poll_until(
                        [&] {
                            return panel.stdout_text().find("end\n", mark) != std::string::npos;
                        },
                        5s))
                    return false;
                return panel.stdout_text().find("item\tcontrol\t" + label + "\n", mark) !=
                       std::string::npos;
            },
            20s, 100ms);
    }
    // Message boxes open where the applet sits (there is no window manager); closes them.
    std::vector<Window> dialogs(XConnection& x11) {
        std::vector<Window> out;
        auto own = find_window(x11.get(), "panelhost - volscope");
        for (Window w : mapped_toplevels(x11.get()))
            if (!own || w != *own) out.push_back(w);
        return out;
    }
    bool dismiss_dialogs(XConnection& x11) {
        for (Window w : dialogs(x11))
            send_delete_window(x11.get(), w);
        return poll_until([&] { return dialogs(x11).empty(); }, 15s);
    }
    // The process behind the socket, as the kernel reports the peer.
    pid_t server_pid() {
        int fd = sound_open_control(dir);
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool ok = fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        sound_close(fd);
        return ok ? cred.pid : -1;
    }
    SoundStandbyMode server_mode() {
        int fd = sound_open_control(dir);
        SoundStandbyMode m = sound_get_standby_mode(fd);
        sound_close(fd);
        return m;
    }
};

} // namespace

TEST_F(VolscopePanel, PlayedStreamDrivesTheMetersAndSilenceLetsThemFall) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(start_panel());
    XConnection x11;
    // Left meter at (1, 1), right at (10, 1), 7 by 42; the status light at (1, 45).
    ASSERT_TRUE(wait_for_look(x11, [](const Image& i) {
        return has_colour(i, 1, 45, 16, 2, RUNNING);
    })) << panel.stderr_text();

    int play = sound_play_stream(STEREO16, 44100, dir, "tone");
    ASSERT_GE(play, 0);
    const auto block = tone(2205, 16384, 32767); // left at 50, right at 100
    auto keep_playing = [&] {
        send(play, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    ASSERT_TRUE(wait_for_look(
        x11,
        [](const Image& i) {
            return has_colour(i, 1, 1, 7, 42, LIT_GREEN) &&
                   has_colour(i, 1, 1, 7, 42, PEAK_GREEN) &&
                   !has_colour(i, 1, 1, 7, 42, LIT_YELLOW) &&
                   has_colour(i, 10, 1, 7, 42, LIT_YELLOW) && has_colour(i, 10, 1, 7, 42, PEAK_RED);
        },
        keep_playing))
        << panel.stderr_text();
    save_png(shot(x11), std::string(TEST_BUILD_DIR) + "/volscope-playing.png");

    sound_close(play);
    // With the stream silent the levels drop to nothing; the peaks follow later.
    EXPECT_TRUE(wait_for_look(x11, [](const Image& i) {
        return !has_colour(i, 1, 1, 7, 42, LIT_GREEN) && !has_colour(i, 10, 1, 16, 42, LIT_YELLOW);
    })) << panel.stderr_text();
    EXPECT_TRUE(wait_for_look(x11, [](const Image& i) {
        return !has_colour(i, 10, 1, 7, 42, PEAK_RED) && !has_colour(i, 1, 1, 7, 42, PEAK_GREEN);
    }));
}

TEST_F(VolscopePanel, VerticalPanelGetsTheWideSkinAndSettingsAreSaved) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(start_panel());
    XConnection x11;
    ASSERT_TRUE(panelhost_testing::request(panel, "orient left", "ok"));
    ASSERT_TRUE(panelhost_testing::wait_for_geometry(
        panel, g, [](const auto& a) { return a.width == 48; }, 20s)) // the host keeps its height
        << g.width << "x" << g.height;
    // The grey frame, and the status light standing at (1, 1), 2 by 16.
    EXPECT_TRUE(wait_for_look(x11, [](const Image& i) {
        return i.at(20, 9) == 0x878787 && has_colour(i, 1, 1, 2, 16, RUNNING);
    }));
    save_png(shot(x11), std::string(TEST_BUILD_DIR) + "/volscope-vertical.png");
    for (const char* back : {"back color #336699", "back pixmap /nonexistent.png", "back none"})
        ASSERT_TRUE(panelhost_testing::request(panel, back, "ok"));
    ASSERT_TRUE(panelhost_testing::request(panel, "save", "saved"));
    const std::string keys = read_file(home.home() + "/.gnome/panelhost.d/Applet_1");
    EXPECT_NE(keys.find("[volscope]\npeak=1\nfalloff=3\nscale=5\nsegments=1\nfps=10\ntheme=\n"
                        "host=\nmonitor_input=0\n"),
              std::string::npos)
        << keys;
    ASSERT_TRUE(panelhost_testing::request(panel, "menu manager", "invoked\tmanager"));
    EXPECT_TRUE(wait_for_window(x11, "Volscope - Manager", 15s));
    ASSERT_TRUE(panelhost_testing::request(panel, "menu properties", "invoked\tproperties"));
    EXPECT_TRUE(wait_for_window(x11, "Volscope Applet Settings", 15s));
    ASSERT_TRUE(panelhost_testing::request(panel, "menu about", "invoked\tabout"));
    EXPECT_TRUE(wait_for_window(x11, "Volscope Applet", 15s));
    // Leaving the panel with all three open tears them down with the applet.
    ASSERT_TRUE(panelhost_testing::request(panel, "remove", "exited 0")) << panel.stderr_text();
}

TEST_F(VolscopePanel, MenuPutsTheServerIntoStandbyAndResumesIt) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(start_panel());
    XConnection x11;
    ASSERT_TRUE(control_item_reads("Place Esound in standby")) << panel.stdout_text();
    ASSERT_TRUE(panelhost_testing::request(panel, "menu control", "invoked\tcontrol"));
    EXPECT_TRUE(poll_until([&] { return server_mode() == SOUND_ON_STANDBY; }, 15s));
    ASSERT_TRUE(control_item_reads("Resume Esound")) << panel.stdout_text();
    EXPECT_TRUE(
        wait_for_look(x11, [](const Image& i) { return has_colour(i, 1, 45, 16, 2, STANDBY); }));
    ASSERT_TRUE(panelhost_testing::request(panel, "menu control", "invoked\tcontrol"));
    EXPECT_TRUE(poll_until([&] { return server_mode() == SOUND_RUNNING; }, 15s));
    EXPECT_TRUE(control_item_reads("Place Esound in standby"));
    // The monitor stream stayed connected across standby.
    int fd = sound_open_control(dir);
    SoundAllInfo all;
    ASSERT_TRUE(sound_get_all_info(fd, all));
    sound_close(fd);
    ASSERT_EQ(all.players.size(), 1u);
    EXPECT_EQ(all.players[0].name, "volume_meter_applet");
}

TEST_F(VolscopePanel, StartsAServerWhenThereIsNoneAndNoticesWhenItGoes) {
    ASSERT_NO_FATAL_FAILURE(start_panel());
    XConnection x11;
    // "Cannot connect to the sound daemon."
    ASSERT_TRUE(poll_until([&] { return !dialogs(x11).empty(); }, 15s));
    ASSERT_TRUE(dismiss_dialogs(x11));
    EXPECT_TRUE(
        wait_for_look(x11, [](const Image& i) { return has_colour(i, 1, 45, 16, 2, NO_SERVER); }));
    ASSERT_TRUE(control_item_reads("Start Esound")) << panel.stdout_text();
    ASSERT_TRUE(panelhost_testing::request(panel, "menu control", "invoked\tcontrol"));
    // The applet's server runs in the panel's process group, which the test ends.
    ASSERT_TRUE(poll_until([&] { return server_mode() == SOUND_RUNNING; }, 20s));
    ASSERT_TRUE(control_item_reads("Place Esound in standby")) << panel.stdout_text();
    EXPECT_TRUE(
        wait_for_look(x11, [](const Image& i) { return has_colour(i, 1, 45, 16, 2, RUNNING); }));

    int fd = sound_open_control(dir);
    SoundAllInfo all;
    ASSERT_TRUE(sound_get_all_info(fd, all));
    sound_close(fd);
    ASSERT_EQ(all.players.size(), 1u); // the applet's monitor stream

    // The server the applet started goes away: the applet says so and offers a start again.
    pid_t started = server_pid();
    ASSERT_GT(started, 0);
    ASSERT_EQ(kill(started, SIGTERM), 0);
    ASSERT_TRUE(poll_until([&] { return !dialogs(x11).empty(); }, 15s)); // "lost the connection"
    ASSERT_TRUE(dismiss_dialogs(x11));
    EXPECT_TRUE(control_item_reads("Start Esound"));
    EXPECT_TRUE(
        wait_for_look(x11, [](const Image& i) { return has_colour(i, 1, 45, 16, 2, NO_SERVER); }));
    ASSERT_TRUE(panelhost_testing::request(panel, "remove", "exited 0")) << panel.stderr_text();
}
