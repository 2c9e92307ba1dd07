/*
 * Repeats a check with a pause between tries until it holds or time runs out.
 */
#include "testkit/poll.h"

#include <thread>

namespace testkit {

bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds interval) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        // One last check after the final sleep.
        if (std::chrono::steady_clock::now() >= end) return condition();
        std::this_thread::sleep_for(interval);
    }
}

} // namespace testkit
