// A launch as the window and the link handler's watcher make it: attempt_launch, tried again
// every OWN_FIREFOX_RETRY_MS while the identity's browser is still starting.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

#include "tolvane/core/launch.hpp"
#include "tolvane/core/own_browser.hpp"

namespace tolvane::testing {

inline LaunchOutcome launch_when_ready(const LaunchPlan& plan) {
    const auto begun = std::chrono::steady_clock::now();
    while (true) {
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - begun;
        LaunchAttempt attempt = attempt_launch(plan, waited.count());
        if (!attempt.try_again)
            return std::move(attempt.outcome);
        std::this_thread::sleep_for(std::chrono::milliseconds(OWN_FIREFOX_RETRY_MS));
    }
}

}  // namespace tolvane::testing
