#pragma once
// For tests that run a GLib or GTK main loop in their own process: dispatching what is pending,
// and waiting for a condition while the loop runs (so that replies, timers and redraws happen
// meanwhile). Header-only, so the test kit itself needs no GLib.
#include <glib.h>

#include "testkit/poll.h"

namespace testkit {

inline void dispatch_pending() {
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

inline bool run_main_loop_until(const std::function<bool()>& condition,
                                std::chrono::milliseconds deadline,
                                std::chrono::milliseconds interval = 10ms) {
    return poll_until(
        [&] {
            dispatch_pending();
            return condition();
        },
        deadline, interval);
}

} // namespace testkit
