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
};

// The executable a browser name stands for: the table's executable names for a browser it
// knows, else the name itself, found as find_executable finds it.
std::optional<std::string> find_browser(std::string_view name);

// Starts the browser with the User-Agent (an empty one included: it is sent as such).
LaunchResult launch_browser(const std::string& browser, const std::string& url,
                            const std::string& user_agent,
                            const std::vector<std::string>& extra_args);

// The same with the User-Agent left to choice: with none the browser keeps its own identity,
// without a --user-agent switch and, for Firefox, in the user's own profile.
LaunchResult launch_browser_as(const std::string& browser, const std::string& url,
                               const std::optional<std::string>& user_agent,
                               const std::vector<std::string>& extra_args);

}  // namespace tolvane
