// One browser launch, from a browser's name to a running process: the name is looked up in
// the browser table and found on PATH (launcher), the command line is built (command_line,
// with the Firefox profile from firefox_profiles), and the launcher starts it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/command_line.hpp"
#include "tolvane/core/launcher.hpp"

namespace tolvane {

struct LaunchResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> command;
    std::optional<std::string> profile_path;
    int pid = 0;  // the process started, 0 when none was
    // An identity's own browser data: the folder the browser uses (the identity's, or the
    // --user-data-dir of Extra Args, which wins over it), and what was found there.
    std::optional<std::string> data_folder{};
    bool data_folder_from_extra_args = false;
    // The identity's browser already ran on its folder: the link is handed to it.
    bool hands_over = false;
    // ... and it was started with another User-Agent or other Extra Args than the profile's.
    bool changed_since_start = false;
    // A Firefox handing over: the profile's failed-lock counter before the start, to tell at
    // once that it found the profile held by a Firefox that does not answer.
    std::optional<std::string> failed_locks_before{};
};

// The executable a browser name stands for: the table's executable names for a browser it
// knows, else the name itself, found as find_executable finds it.
std::optional<std::string> find_browser(std::string_view name);

// Starts the browser. With a User-Agent (an empty one included: it is sent as such) it carries
// that identity; with none it keeps its own, without a --user-agent switch and, for Firefox,
// in the user's own profile. `data_folder` is a data folder of its own (an identity's browser
// data, made and prepared by prepare_own_data): Chromium gets --user-data-dir and Firefox the
// folder as its profile. The browser gets `streams` as its standard streams (start_program).
LaunchResult launch_browser(const std::string& browser, const std::string& url,
                            const std::optional<std::string>& user_agent,
                            const std::vector<std::string>& extra_args,
                            const std::optional<std::string>& data_folder = std::nullopt,
                            const StandardStreams& streams = {});

}  // namespace tolvane
