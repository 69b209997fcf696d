#include "tolvane/core/launch.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/text.hpp"

namespace tolvane {

namespace {

// Fixed point with four decimals and a point, whatever the locale says.
std::string seconds_text(double seconds) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                      std::chars_format::fixed, 4);
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

LaunchOutcome run_launch(const LaunchPlan& plan) {
    // The browser's own identity: nothing of a profile reaches its command line.
    const std::optional<std::string> user_agent =
        plan.own_identity ? std::nullopt : std::optional<std::string>(plan.user_agent);
    static const std::vector<std::string> NO_ARGUMENTS;
    const std::vector<std::string>& extra_args = plan.own_identity ? NO_ARGUMENTS : plan.extra_args;

    LaunchOutcome outcome;
    outcome.started = std::chrono::steady_clock::now();
    outcome.result = launch_browser_as(plan.browser, plan.url, user_agent, extra_args,
                                       plan.own_identity ? std::nullopt : plan.browser_data);
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - outcome.started;
    const std::string timing = "Launch timing => " + seconds_text(elapsed.count()) + "s";
    const LaunchResult& result = outcome.result;
    Report& report = outcome.report;

    if (result.ok) {
        report.status = "Launched " + plan.browser + " with " + plan.profile_name;
        report.line("Launch OK: browser=" + plan.browser + " profile=" + plan.profile_name,
                    LogTag::good);
        report.line("UA => " + user_agent.value_or("(the browser's own)"), LogTag::muted);
        report.line("CMD => " + join_with_spaces(result.command), LogTag::muted);
        report.line(timing, LogTag::muted);
        if (result.profile_path && !result.profile_path->empty())
            report.line("Firefox temp profile => " + *result.profile_path, LogTag::muted);
        if (result.data_folder) {
            report.line("Browser data => " + *result.data_folder +
                            (result.data_folder_from_extra_args
                                 ? " (the --user-data-dir of Extra Args, in place of the "
                                   "profile's own browser data)"
                                 : ""),
                        LogTag::muted);
        }
        if (result.changed_since_start)
            report.line(changed_since_start_warning(plan.browser, plan.profile_name), LogTag::warn);
        // The browser started, yet may not carry the identity: say so rather than imply it.
        const StartChecks checks = check_start(plan.browser, user_agent, result);
        if (checks.warning)
            report.line(*checks.warning, LogTag::warn);
        if (checks.client_hints_note)
            report.line(*checks.client_hints_note, LogTag::muted);
    } else {
        report.status = "Launch failed.";
        report.line(result.message, LogTag::warn);
        report.line(timing, LogTag::muted);
        // Not on PATH, yet installed where a user may not think to look.
        if (!find_browser(plan.browser)) {
            if (const auto hint = flatpak_hint(plan.browser))
                report.line(*hint, LogTag::muted);
        }
        report.error = result.message;
    }
    return outcome;
}

}  // namespace tolvane
