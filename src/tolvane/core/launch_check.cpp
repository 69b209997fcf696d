#include "tolvane/core/launch_check.hpp"

#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/identity.hpp"
#include "tolvane/core/posix_io.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <sstream>

namespace tolvane {

namespace {

// Files under /proc can vanish mid-read when their process ends; that reads as no text at
// all, which every caller takes as "nothing known".
std::string read_whole_file(const std::string& path) {
    return read_regular_file(path).value_or(std::string());
}

std::optional<long long> parse_number(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty())
        return std::nullopt;
    return value;
}

std::string host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return "";
    return buffer;
}

// When the process started, in seconds since the epoch, from its stat line and the boot time.
std::optional<double> process_start_time(int pid) {
    const std::string stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may hold anything, so count fields after its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 3 (state) is the first after the name; the start time is field 22.
    for (int number = 3; number <= 22; ++number) {
        if (!(fields >> field))
            return std::nullopt;
    }
    const std::optional<long long> ticks = parse_number(field);
    std::istringstream system(read_whole_file("/proc/stat"));
    std::string line;
    std::optional<long long> boot;
    while (std::getline(system, line)) {
        if (line.rfind("btime ", 0) == 0)
            boot = parse_number(line.substr(6));
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || ticks_per_second <= 0)
        return std::nullopt;
    return static_cast<double>(*boot) +
           static_cast<double>(*ticks) / static_cast<double>(ticks_per_second);
}

std::vector<std::string> split_at_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A browser that rewrote its process title shows one text, its arguments joined by spaces.
// The User-Agent holds spaces itself, so it is matched as the last "--user-agent=" switch
// followed by the end or by the next switch.
bool joined_title_has_user_agent(std::string_view title, std::string_view user_agent) {
    constexpr std::string_view SWITCH = " --user-agent=";
    const std::size_t last = title.rfind(SWITCH);
    if (last == std::string_view::npos)
        return false;
    const std::string_view rest = title.substr(last + SWITCH.size());
    if (rest.substr(0, user_agent.size()) != user_agent)
        return false;
    const std::string_view after = rest.substr(user_agent.size());
    return after.empty() || after.substr(0, 2) == " -";
}

}  // namespace

std::optional<std::string> chromium_default_data_folder(std::string_view browser) {
    return default_data_folder(browser, Installation{});
}

std::optional<std::string> chromium_data_folder(std::string_view browser,
                                                const std::vector<std::string>& command) {
    const std::optional<std::string> given = chromium_switch_value(command, "user-data-dir");
    if (!given || given->empty()) {
        // A snap or flatpak keeps its data in its own area, whatever the environment says.
        return default_data_folder(
            browser, command.empty() ? Installation{} : installation_of(command.front()));
    }
    // The browser inherits our working folder, so a relative folder means the same to both.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(*given, ignored);
    return absolute.empty() ? *given : absolute.lexically_normal().string();
}

std::optional<RunningBrowser> chromium_running_on(const std::string& data_folder) {
    const std::string lock = (std::filesystem::path(data_folder) / "SingletonLock").string();
    struct stat link_info {};
    if (lstat(lock.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode))
        return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(lock.c_str(), target.data(), target.size());
    if (length <= 0)
        return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    const std::size_t dash = target.rfind('-');
    if (dash == std::string::npos || target.substr(0, dash) != host_name())
        return std::nullopt;
    const std::optional<long long> pid = parse_number(target.substr(dash + 1));
    if (!pid || *pid <= 0 || *pid > INT_MAX)
        return std::nullopt;
    const int process = static_cast<int>(*pid);
    // A browser that crashed leaves its lock behind, and its pid may since belong to another
    // process; the process that took the lock was running before the lock was made.
    const std::optional<double> started = process_start_time(process);
    const double locked = static_cast<double>(link_info.st_mtim.tv_sec) +
                          static_cast<double>(link_info.st_mtim.tv_nsec) / 1e9;
    constexpr double BOOT_TIME_ROUNDING = 2.0;  // btime has whole seconds, ticks 10 ms
    if (!started || *started > locked + BOOT_TIME_ROUNDING)
        return std::nullopt;
    const std::string cmdline = read_whole_file("/proc/" + std::to_string(process) + "/cmdline");
    if (cmdline.empty())
        return std::nullopt;  // gone, or a kernel thread
    return RunningBrowser{process, split_at_nul(cmdline)};
}

bool runs_with_user_agent(const std::vector<std::string>& running_command,
                          std::string_view user_agent) {
    if (running_command.size() == 1)
        return joined_title_has_user_agent(running_command.front(), user_agent);
    const std::optional<std::string> value = chromium_switch_value(running_command, "user-agent");
    return value && *value == user_agent;
}

bool is_printable_ascii(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E)
            return false;
    }
    return true;
}

std::string already_running_warning(std::string_view browser) {
    return "User-Agent not applied: " + std::string(browser) +
           " is already running on this data folder and keeps the User-Agent it started "
           "with. Close it, or give this profile its own --user-data-dir=FOLDER in Extra Args. "
           "Or tick \"Own browser data\" for this profile to give it a browser of its own.";
}

std::string non_ascii_warning(std::string_view browser) {
    return "User-Agent not applied: " + std::string(browser) +
           " sends no User-Agent that holds characters outside ASCII.";
}

namespace {

// What the checks at the start look at, looked up once: the User-Agent the browser was
// given and the browser already running on the data folder the launch uses.
struct StartFacts {
    std::string sent;
    std::optional<RunningBrowser> running;
    // The running browser is the identity's own, on its own data: what it was started with
    // is told by the launch itself (changed_since_start), not by this check.
    bool own_instance = false;
};

// None for a launch that no identity check concerns: one that did not start, one that gives
// no User-Agent, and a Firefox, which gets a profile of its own every time.
std::optional<StartFacts> start_facts(const std::string& browser,
                                      const std::optional<std::string>& user_agent,
                                      const LaunchResult& result) {
    if (!result.ok || !user_agent || result.command.empty() ||
        command_builder_of(browser) == CommandBuilder::firefox) {
        return std::nullopt;
    }
    StartFacts facts;
    // Extra Args may set the switch again; the browser takes the last one.
    facts.sent = chromium_switch_value(result.command, "user-agent").value_or(*user_agent);
    facts.own_instance = result.data_folder && !result.data_folder_from_extra_args;
    if (const std::optional<std::string> folder = chromium_data_folder(browser, result.command))
        facts.running = chromium_running_on(*folder);
    return facts;
}

std::optional<std::string> warning_for(const std::string& browser, const StartFacts& facts) {
    // A fault in the profile itself: no browser state would change it.
    if (!is_printable_ascii(facts.sent))
        return non_ascii_warning(browser);
    if (facts.running && !facts.own_instance &&
        !runs_with_user_agent(facts.running->command, facts.sent))
        return already_running_warning(browser);
    return std::nullopt;
}

// The command line whose switches decide the hints a page gets. A launch into a browser that
// already runs on the data folder only opens a tab there, so that browser's own switches count.
// None when that browser carries another User-Agent: the launch warning already says the
// identity did not arrive, and the hints belong to the other one.
std::optional<std::vector<std::string>> deciding_command(const StartFacts& facts,
                                                         const std::vector<std::string>& launched) {
    if (!facts.running)
        return launched;
    const std::vector<std::string>& running = facts.running->command;
    if (!runs_with_user_agent(running, facts.sent))
        return std::nullopt;
    if (running.size() != 1)
        return running;
    // A browser that rewrote its process title left one string; its switches are the words.
    std::vector<std::string> words;
    std::string_view title = running.front();
    while (!title.empty()) {
        const std::size_t space = title.find(' ');
        if (space != 0)
            words.emplace_back(title.substr(0, space));
        if (space == std::string_view::npos)
            break;
        title.remove_prefix(space + 1);
    }
    return words;
}

// The advice must work with what Extra Args already hold: a second --enable-features would
// silently replace the user's own list, since Chromium reads only the last one.
std::string client_hints_advice(const std::string& browser,
                                const std::vector<std::string>& deciding,
                                const std::vector<std::string>& launched) {
    // Extra Args already ask for blank hints, but the browser that got the tab started
    // without them.
    if (chromium_blanks_client_hints(launched))
        return "close the " + browser + " already running on this data folder and launch again";
    const auto enabled = chromium_switch_value(deciding, "enable-features");
    const auto disabled = chromium_switch_value(deciding, "disable-features");
    const bool enabled_already = enabled && chromium_lists_feature(*enabled, BLANK_HINTS_FEATURE);
    if (disabled && chromium_lists_feature(*disabled, BLANK_HINTS_FEATURE)) {
        return enabled_already ? "remove UACHOverrideBlank from --disable-features in Extra Args"
                               : "remove UACHOverrideBlank from --disable-features and add it to "
                                 "--enable-features in Extra Args";
    }
    if (enabled)
        return "add UACHOverrideBlank to the last --enable-features in Extra Args";
    return "add --enable-features=UACHOverrideBlank to Extra Args";
}

std::optional<std::string> note_for(const std::string& browser, const StartFacts& facts,
                                    const std::vector<std::string>& launched) {
    const std::string_view brand = client_hint_brand_of(browser);
    if (brand.empty())
        return std::nullopt;
    const std::optional<std::vector<std::string>> deciding = deciding_command(facts, launched);
    if (!deciding || chromium_blanks_client_hints(*deciding))
        return std::nullopt;
    const ImpliedIdentity identity = implied_identity(facts.sent);
    const bool other_platform =
        identity.platform && identity.platform->name != this_machine_platform();
    const bool other_browser =
        identity.family == BrowserFamily::firefox || identity.family == BrowserFamily::safari;
    if (!other_platform && !other_browser)
        return std::nullopt;
    return "Client hints still say " + std::string(brand) + " on " +
           std::string(this_machine_platform()) + "; " +
           client_hints_advice(browser, *deciding, launched) + " to send them empty.";
}

}  // namespace

StartChecks check_start(const std::string& browser, const std::optional<std::string>& user_agent,
                        const LaunchResult& result) noexcept {
    // The browser did start; a check that fails has nothing to say.
    StartChecks checks;
    std::optional<StartFacts> facts;
    try {
        facts = start_facts(browser, user_agent, result);
    } catch (...) {
    }
    if (!facts)
        return checks;
    try {
        checks.warning = warning_for(browser, *facts);
    } catch (...) {
    }
    try {
        checks.client_hints_note = note_for(browser, *facts, result.command);
    } catch (...) {
    }
    return checks;
}

std::optional<std::string> launch_warning(const std::string& browser, const std::string& user_agent,
                                          const LaunchResult& result) noexcept {
    return check_start(browser, user_agent, result).warning;
}

std::optional<std::string> client_hints_note(const std::string& browser,
                                             const std::string& user_agent,
                                             const LaunchResult& result) noexcept {
    return check_start(browser, user_agent, result).client_hints_note;
}

namespace {

std::string seconds_after_start(double seconds) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text.imbue(std::locale::classic());
    text << std::max(seconds, 0.0) << " s after its start";
    return text.str();
}

std::string how_it_ended(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

bool ended_in_failure(int status) {
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

}  // namespace

std::string early_exit_warning(std::string_view browser, double seconds, int status) {
    return std::string(browser) + " ended " + seconds_after_start(seconds) + " (" +
           how_it_ended(status) +
           ") and opened no page. Its own message, if it gave one, is on Tolvane's standard "
           "error.";
}

std::string firefox_profile_unopened_warning(std::string_view browser, const std::string& profile,
                                             std::optional<double> ended_after,
                                             std::optional<int> status) {
    std::string text = "User-Agent not applied: " + std::string(browser);
    if (ended_after && status) {
        text += " ended " + seconds_after_start(*ended_after) + " (" + how_it_ended(*status) +
                ") without opening its prepared profile " + profile + ".";
    } else {
        text += " has not opened its prepared profile " + profile + " within " +
                std::to_string(static_cast<int>(FIREFOX_PROFILE_OPEN_SECONDS)) +
                " seconds; it may still be starting (its pages then carry the User-Agent), or "
                "it may not be allowed to read that folder.";
    }
    return text;
}

std::string firefox_unreachable_warning(std::string_view browser, const std::string& profile) {
    return "The link did not reach the identity's " + std::string(browser) +
           ": a Firefox runs on " + profile +
           " but does not answer, so the one started to hand the link over was ended. Close "
           "that Firefox and open the link again.";
}

LaunchWatch::LaunchWatch(std::string browser, const LaunchResult& result)
    : browser_(std::move(browser)),
      pid_(result.pid),
      profile_(result.profile_path && !result.profile_path->empty() ? result.profile_path
                                                                    : std::nullopt),
      done_(!result.ok || result.pid <= 0) {
    if (result.hands_over && result.data_folder && result.failed_locks_before) {
        handing_over_to_ = result.data_folder;
        failed_locks_before_ = *result.failed_locks_before;
    }
}

std::optional<std::string> LaunchWatch::poll(double seconds_since_start) noexcept {
    if (done_)
        return std::nullopt;
    try {
        const std::optional<int> status = finished_child_status(pid_);
        if (handing_over_to_ && !status) {
            // A Firefox that found the profile locked and nobody answering waits on a dialog
            // for as long as it is left there; the profile's failed-lock count tells at once.
            const bool refused = firefox_failed_locks(*handing_over_to_) != failed_locks_before_;
            if (!refused && seconds_since_start < FIREFOX_HAND_OVER_SECONDS)
                return std::nullopt;
            done_ = true;
            if (firefox_profile_holder(*handing_over_to_) == pid_)
                return std::nullopt;  // the running one closed meanwhile; this one took over
            kill(pid_, SIGKILL);
            return firefox_unreachable_warning(browser_, *handing_over_to_);
        }
        if (profile_) {
            // Firefox locks a profile within moments of reading it; the lock files stay
            // behind after it ends, so a quick run that did use the profile still counts.
            if (firefox_profile_opened(*profile_)) {
                done_ = true;
                return std::nullopt;
            }
            if (status) {
                done_ = true;
                return firefox_profile_unopened_warning(browser_, *profile_, seconds_since_start,
                                                        status);
            }
            if (seconds_since_start >= FIREFOX_PROFILE_OPEN_SECONDS) {
                done_ = true;
                return firefox_profile_unopened_warning(browser_, *profile_, std::nullopt,
                                                        std::nullopt);
            }
            return std::nullopt;
        }
        if (status) {
            done_ = true;
            // A Chromium-family browser that hands the URL to the one already running ends
            // at once with success: that is no failure.
            if (ended_in_failure(*status))
                return early_exit_warning(browser_, seconds_since_start, *status);
            return std::nullopt;
        }
        if (seconds_since_start >= EARLY_EXIT_SECONDS)
            done_ = true;
        return std::nullopt;
    } catch (...) {
        done_ = true;  // the browser did start; a check that fails has nothing to say
        return std::nullopt;
    }
}

}  // namespace tolvane
