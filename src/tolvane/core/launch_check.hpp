// Whether a launch can carry its User-Agent to the browser, and the warning when it cannot.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/browser.hpp"

namespace tolvane {

// The value Chromium itself takes for `--name=` from an argument list: the last occurrence
// wins, "-name=" counts as well, and nothing after a bare "--" is a switch.
std::optional<std::string> chromium_switch_value(const std::vector<std::string>& arguments,
                                                 std::string_view name);

// The data folder a Chromium-family browser uses when no --user-data-dir is given, found
// the way the browser finds it (CHROME_CONFIG_HOME, else XDG_CONFIG_HOME, else
// $HOME/.config). None for a browser name whose folder is not known.
std::optional<std::string> chromium_default_data_folder(std::string_view browser);

// The data folder a Chromium-family command line makes the browser use.
std::optional<std::string> chromium_data_folder(std::string_view browser,
                                                const std::vector<std::string>& command);

struct RunningBrowser {
    int pid = 0;
    std::vector<std::string> command;  // from /proc/PID/cmdline
};

// The browser that holds the folder's singleton lock ("host-pid") on this machine, when it
// still runs and is the process that took the lock (not a later process given the same pid).
std::optional<RunningBrowser> chromium_running_on(const std::string& data_folder);

// Whether a running browser's command line sets exactly this User-Agent.
bool runs_with_user_agent(const std::vector<std::string>& running_command,
                          std::string_view user_agent);

// True when every byte is printable ASCII (space to tilde).
bool is_printable_ascii(std::string_view text);

std::string already_running_warning(std::string_view browser);
std::string non_ascii_warning(std::string_view browser);

// The one warning a successful launch deserves when its User-Agent cannot reach the browser,
// or none. Looks only at Chromium-family launches; Firefox gets its own profile every time.
std::optional<std::string> launch_warning(const std::string& browser, const std::string& user_agent,
                                          const LaunchResult& result) noexcept;

// A browser that ends this soon after its start, with a failure, did not start.
inline constexpr double EARLY_EXIT_SECONDS = 10.0;
// Firefox locks the profile it was given within seconds of its start, also cold and on a
// slow machine; one that has not after this long cannot read it (or shows why it cannot).
inline constexpr double FIREFOX_PROFILE_OPEN_SECONDS = 30.0;

std::string early_exit_warning(std::string_view browser, double seconds, int status);
std::string firefox_profile_unopened_warning(std::string_view browser, const std::string& profile,
                                             std::optional<double> ended_after,
                                             std::optional<int> status);

// What the launch lines cannot know yet: whether the browser stayed up and took what was
// prepared for it. The window polls it for a few seconds after a launch; it gives at most
// one warning, and is done once it knows.
class LaunchWatch {
  public:
    LaunchWatch(std::string browser, const LaunchResult& result);
    std::optional<std::string> poll(double seconds_since_start) noexcept;
    bool done() const { return done_; }

  private:
    std::string browser_;
    int pid_ = 0;
    std::optional<std::string> profile_;
    bool done_ = true;
};

}  // namespace tolvane
