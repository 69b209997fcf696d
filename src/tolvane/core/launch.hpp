// A launch from a recorded plan to every line it has to say at once: the browser is started
// and what is checked at its start is put into the report. What can only be known later (the
// browser ended at once, Firefox did not open its profile) comes from a LaunchWatch. A launch
// never waits: while the identity's browser is still starting it says so, and its caller (the
// window's timer, the link handler's watcher) tries again.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tolvane/core/browser.hpp"
#include "tolvane/core/browser_data.hpp"
#include "tolvane/core/report.hpp"

namespace tolvane {

// A launch the state has recorded, ready to start.
struct LaunchPlan {
    std::string browser;
    std::string url;
    std::string user_agent;
    std::vector<std::string> extra_args;
    std::string profile_name;
    // The browser's own identity: no User-Agent switch, no extra arguments, and Firefox in
    // the user's own profile (a link that no rule claims). user_agent and extra_args are
    // then not used.
    bool own_identity = false;
    // The identity's own browser data; none: the browser's default data. Not used for the
    // browser's own identity.
    std::optional<BrowserDataFolder> browser_data{};
};

struct LaunchOutcome {
    Report report;
    LaunchResult result;
    std::chrono::steady_clock::time_point started;
};

// One try at a launch, which never waits.
struct LaunchAttempt {
    // The identity's browser is still starting, or another launch is starting it: nothing was
    // started or made. Try again after OWN_FIREFOX_RETRY_MS.
    bool try_again = false;
    LaunchOutcome outcome;  // what became of the launch, when it is not to be tried again
};

// Starts the browser and says what became of it: the status, the console lines and, when
// nothing was started, the error box; or, while the identity's browser is still starting, that
// the launch is to be tried again. `waited_seconds` is how long the caller has been trying
// this launch; from OWN_FIREFOX_WAIT_SECONDS on it goes ahead whatever it finds. The browser
// gets `streams` as its standard streams (start_program).
LaunchAttempt attempt_launch(const LaunchPlan& plan, double waited_seconds,
                             const StandardStreams& streams = {});

// What is said while a launch waits: the status, and a muted line for the console.
Report waiting_report(const LaunchPlan& plan);

}  // namespace tolvane
