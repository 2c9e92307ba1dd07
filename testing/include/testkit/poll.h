#pragma once
// Waiting for a condition instead of sleeping for a guessed time.
#include <chrono>
#include <functional>

namespace testkit {

using namespace std::chrono_literals;

// Calls `condition` until it holds or `deadline` has passed; returns whether it held.
bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds interval = 10ms);

} // namespace testkit
