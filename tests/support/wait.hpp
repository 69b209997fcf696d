// Waiting for effects the program does not wait for itself (started browsers, reaping).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tolvane::testing {

// Polls `condition` until it holds or `limit` has passed; the limit is far above anything
// a working program needs, so it bounds a hang rather than paces the test.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace tolvane::testing
