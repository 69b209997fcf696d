#include "tolvane/core/browser.hpp"

#include <algorithm>
#include <exception>

#include "tolvane/core/firefox_profiles.hpp"

namespace tolvane {

std::optional<std::string> find_browser(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    if (const BrowserInfo* info = browser_info(name); info != nullptr)
        return find_executable(
            std::vector<std::string>(info->executables.begin(), info->executables.end()));
    return find_executable({std::string(name)});
}

LaunchResult launch_browser(const std::string& browser, const std::string& url,
                            const std::optional<std::string>& user_agent,
                            const std::vector<std::string>& extra_args,
                            const std::optional<std::string>& data_folder,
                            const StandardStreams& streams) {
    BrowserCommand built;
    bool started = false;
    try {
        const std::optional<std::string> executable = find_browser(browser);
        if (!executable)
            return LaunchResult{false, browser + " not found", {}, std::nullopt};

        // Checked before anything is built, so a refused launch leaves no profile folder.
        if (contains_nul(url) || (user_agent && contains_nul(*user_agent)) ||
            std::any_of(extra_args.begin(), extra_args.end(),
                        [](const std::string& arg) { return contains_nul(arg); })) {
            return LaunchResult{false, NUL_ARGUMENT_MESSAGE, {}, std::nullopt};
        }

        if (command_builder_of(browser) == CommandBuilder::firefox)
            remove_stale_firefox_profiles();
        built = browser_command(browser, *executable, url, user_agent, extra_args, data_folder);
        const pid_t pid = start_program(built.command, streams);
        started = true;
        return LaunchResult{true, "Launch OK", std::move(built.command), std::move(built.profile),
                            pid};
    } catch (const std::exception& error) {
        // Once the browser runs, the profile folder is its own and must stay.
        if (built.profile && !started)
            discard_firefox_profile(*built.profile);
        return LaunchResult{false, error.what(), {}, std::nullopt};
    } catch (...) {
        if (built.profile && !started)
            discard_firefox_profile(*built.profile);
        return LaunchResult{false, "Unknown failure while starting " + browser, {}, std::nullopt};
    }
}

}  // namespace tolvane
