// Finding a browser on PATH, building its command line and starting it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

struct LaunchResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> command;
    std::optional<std::string> profile_path;
    int pid = 0;  // the process started, 0 when none was
};

// Browser name -> executable names, in the order they are tried.
extern const std::map<std::string, std::vector<std::string>, std::less<>> BROWSER_CANDIDATES;

std::optional<std::string> find_browser(std::string_view name);

std::vector<std::string> chromium_command(const std::string& executable, const std::string& url,
                                          const std::string& user_agent,
                                          const std::vector<std::string>& extra_args);

// With a non-empty User-Agent this makes a private temporary Firefox profile whose
// user.js overrides the User-Agent, and returns its folder as the second value.
std::pair<std::vector<std::string>, std::optional<std::string>> firefox_command(
    const std::string& executable, const std::string& url, const std::string& user_agent,
    const std::vector<std::string>& extra_args);

// The wait status of a process launch_browser started, once it has finished and been
// collected; none while it runs (or when so many others finished since that it was forgotten).
std::optional<int> finished_child_status(int pid);

LaunchResult launch_browser(const std::string& browser, const std::string& url,
                            const std::string& user_agent,
                            const std::vector<std::string>& extra_args);

}  // namespace tolvane
