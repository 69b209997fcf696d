// The moment before and after an identity's browser starts on its own data: the folder is
// made and checked, the browser already running there is found (the link then goes to it), a
// browser of the identity that is still starting is said to be so (the launch is tried again),
// and Firefox's profile gets the identity's preferences while no Firefox runs on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tolvane/core/browser_data.hpp"
#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/posix_io.hpp"

namespace tolvane {

// What a launch in an identity's own data found and prepared before the start.
struct OwnDataStart {
    std::optional<std::string> refusal;  // in words that follow "<browser> was not started: "
    std::optional<std::string> given;    // the folder the command line names
    std::string used;                    // the folder the browser will use
    bool from_extra_args = false;        // Extra Args' --user-data-dir wins over the identity's
    bool hands_over = false;             // the identity's browser runs: the link goes to it
    bool changed = false;                // ... started with another User-Agent or other Extra Args
    std::optional<std::string> failed_locks_before;  // Firefox handing over: see LaunchWatch
    UniqueFd start_lock;        // held from the look at the identity's data to the noted start
    std::string starting_file;  // where that start is noted
    // Nothing was decided: the identity's browser is still starting, or another launch holds
    // its start lock. Try again shortly (OWN_FIREFOX_RETRY_MS).
    bool try_again = false;
};

// How long a launch into an identity's Firefox waits, in all, for one that is still
// starting; past that it goes ahead as if that one had finished (the watch then tells a
// Firefox that did not answer). And how often it looks again meanwhile (either family).
inline constexpr double OWN_FIREFOX_WAIT_SECONDS = FIREFOX_START_SECONDS + 10.0;
inline constexpr int OWN_FIREFOX_RETRY_MS = 100;

// A Chromium takes its data's singleton lock within half a second of its start (0.35 to
// 0.45 s measured on this project's loaded two-core machine); one Tolvane started that has
// not taken it after this long is taken for gone, and the launch that waited for it goes ahead.
inline constexpr double CHROMIUM_LOCK_SECONDS = 10.0;

// Before a launch of `browser` (found as `executable`) in the identity's data: refuses a folder
// a snap or flatpak cannot reach, makes the folder, and looks at the identity's browser
// already running there. One that runs gets the link. Where the launch has to wait, `try_again`
// says so and nothing else is done: a browser Tolvane started moments ago that has not locked
// its data yet (launches that come at once start one browser, not several on one folder; a
// flatpak's Chromium, whose lock names a pid of its own sandbox, is never waited for), or a
// Firefox that is still starting or is ending (its link would otherwise reach nobody). Else
// the start lock stays held for note_own_start, and Firefox's profile gets the identity's
// preferences. `waited_seconds` is how long the caller has been trying; from
// OWN_FIREFOX_WAIT_SECONDS on, the launch goes ahead whatever it finds. A --user-data-dir in
// Extra Args wins: nothing is made then.
OwnDataStart prepare_own_data(const std::string& browser, const std::string& executable,
                              const std::optional<std::string>& user_agent,
                              const std::vector<std::string>& extra_args,
                              const BrowserDataFolder& data, double waited_seconds);

// After the start: notes the started browser's pid for the launches that come next, and lets
// go of the start lock.
void note_own_start(OwnDataStart& start, int pid) noexcept;

}  // namespace tolvane
