#include "tolvane/core/launch.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/own_browser.hpp"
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

LaunchAttempt attempt_launch(const LaunchPlan& plan, double waited_seconds,
                             const StandardStreams& streams) {
    // The browser's own identity: nothing of a profile reaches its command line.
    const std::optional<std::string> user_agent =
        plan.own_identity ? std::nullopt : std::optional<std::string>(plan.user_agent);
    static const std::vector<std::string> NO_ARGUMENTS;
    const std::vector<std::string>& extra_args = plan.own_identity ? NO_ARGUMENTS : plan.extra_args;

    LaunchAttempt attempt;
    LaunchOutcome& outcome = attempt.outcome;
    outcome.started = std::chrono::steady_clock::now();
    // A launch that launch_browser refuses anyway (browser not found, a NUL) makes nothing.
    std::optional<OwnDataStart> own;
    if (plan.browser_data && !plan.own_identity && !contains_nul(plan.url) &&
        !(user_agent && contains_nul(*user_agent)) &&
        std::none_of(extra_args.begin(), extra_args.end(),
                     [](const std::string& arg) { return contains_nul(arg); })) {
        if (const std::optional<std::string> executable = find_browser(plan.browser)) {
            own = prepare_own_data(plan.browser, *executable, user_agent, extra_args,
                                   *plan.browser_data, waited_seconds);
        }
    }
    if (own && own->try_again) {
        attempt.try_again = true;
        return attempt;
    }
    if (own && own->refusal) {
        outcome.result = LaunchResult{
            false, plan.browser + " was not started: " + *own->refusal, {}, std::nullopt};
    } else {
        outcome.result = launch_browser(plan.browser, plan.url, user_agent, extra_args,
                                        own ? own->given : std::nullopt, streams);
    }
    if (own && outcome.result.ok) {
        note_own_start(*own, outcome.result.pid);
        outcome.result.data_folder = own->used;
        outcome.result.data_folder_from_extra_args = own->from_extra_args;
        outcome.result.hands_over = own->hands_over;
        outcome.result.changed_since_start = own->changed;
        outcome.result.failed_locks_before = own->failed_locks_before;
    }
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
    return attempt;
}

Report waiting_report(const LaunchPlan& plan) {
    Report report;
    report.status = "Waiting for " + plan.browser + " of " + plan.profile_name + " to start...";
    report.line("Launch waits: the " + plan.browser + " of \"" + plan.profile_name +
                    "\" is still starting; the link goes to it once it takes links.",
                LogTag::muted);
    return report;
}

}  // namespace tolvane
