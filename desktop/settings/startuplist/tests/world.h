#pragma once
// One session manager and one protocol connection for a whole test binary, as the program has:
// the master client and the protocol exist once per process.
#include <X11/SM/SMlib.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "gsm.h"
#include "rig.h"
#include "testkit/xvfb.h"

namespace rig {

struct World {
    testkit::TempDir home{"startuplist"};
    std::unique_ptr<Manager> manager;
    GnomeClient* master = nullptr;
    GsmProtocol* protocol = nullptr;
    std::string self; // this process's client handle
    std::string why;  // when there is no protocol
};

// Made on first use and taken down at exit, after every test: the manager is told to quit and its
// home is removed.
inline World& world() {
    static const std::unique_ptr<World> w = [] {
        auto w = std::make_unique<World>();
        signal(SIGPIPE, SIG_IGN);
        if (!testkit::shared_xvfb().ok()) {
            w->why = "no Xvfb";
            return w;
        }
        int argc = 1;
        char name[] = "startuplist_tests";
        char* args[] = {name, nullptr};
        char** argv = args;
        if (!gtk_init_check(&argc, &argv)) {
            w->why = "GTK did not start";
            return w;
        }
        w->manager = std::make_unique<Manager>(w->home.path());
        if (!w->manager->ok()) {
            w->why = "sessionmgr did not start: " + w->manager->child().stderr_text();
            return w;
        }
        setenv("HOME", w->home.path().c_str(), 1); // nothing of this run lands in the user's
        setenv("ICEAUTHORITY", (w->home.path() + "/.ICEauthority").c_str(), 1);
        setenv("SESSION_MANAGER", w->manager->address().c_str(), 1);
        unsetenv("DESKTOP_AUTOSTART_ID");
        w->master = gnome_master_client();
        if (!w->master) {
            w->why = "no master client";
            return w;
        }
        w->self = gnome_client_get_id(w->master);
        w->protocol = gsm_protocol_new(w->master);
        if (!w->protocol) w->why = "no protocol";
        return w;
    }();
    return *w;
}

// Until every answer the manager had for us is handled and every command that handling sent is in
// the manager's log: the manager answers in order, so the answer to a question asked now comes
// after all of them.
inline bool settled() {
    World& w = world();
    if (!w.protocol || !w.manager->wait_idle()) return false;
    bool answered = false;
    gulong h = g_signal_connect(w.protocol, "last_session",
                                G_CALLBACK(+[](GsmProtocol*, const char*, bool* a) { *a = true; }),
                                &answered);
    gsm_protocol_get_last_session(w.protocol);
    bool ok = settle([&] { return answered; });
    g_signal_handler_disconnect(w.protocol, h);
    iterate();
    return ok;
}

// The commands logged since the mark, without the questions settled() asked.
inline std::vector<std::string> commands_since(size_t from) {
    std::vector<std::string> out;
    for (auto& c : world().manager->commands(from))
        if (c != "GetLastSession") out.push_back(c);
    return out;
}

// Warnings of the operations' argument checks, collected instead of printed.
struct Warnings {
    std::vector<std::string> seen;
    guint handler;
    Warnings() {
        handler = g_log_set_handler(
            nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
                static_cast<Warnings*>(data)->seen.emplace_back(message);
            },
            this);
    }
    ~Warnings() { g_log_remove_handler(nullptr, handler); }
};

} // namespace rig
