#include "tolvane/core/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>

#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/posix_io.hpp"

namespace tolvane {

namespace {

namespace fs = std::filesystem;

// How long a launch into an identity's Firefox waits for one that is still starting. A
// launch from the window waits as well: a second Firefox started meanwhile would only show
// "already running, but is not responding".
constexpr double OWN_FIREFOX_WAIT_SECONDS = FIREFOX_START_SECONDS + 10.0;
constexpr long WAIT_STEP_MS = 100;

void sleep_for_ms(long milliseconds) {
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    ::nanosleep(&pause, nullptr);
}

// What a launch in an identity's own data found and prepared before the start.
struct OwnDataStart {
    std::optional<std::string> refusal;  // "<browser> was not started: " follows
    std::optional<std::string> given;    // the folder the command line names
    std::string used;                    // the folder the browser will use
    bool from_extra_args = false;
    bool hands_over = false;
    bool changed = false;
    std::optional<std::string> failed_locks_before;
    UniqueFd start_lock;  // held from the look at the profile to the start
    std::string starting_file;
};

// A Firefox of the identity that Tolvane started moments ago and that has not locked its
// profile yet: the file beside the profile names its pid, written at its start.
bool firefox_starting(const std::string& starting_file) {
    const std::optional<std::string> text = read_regular_file(starting_file);
    struct stat info {};
    if (!text || lstat(starting_file.c_str(), &info) != 0 ||
        static_cast<double>(std::time(nullptr) - info.st_mtime) >= FIREFOX_START_SECONDS) {
        return false;
    }
    int pid = 0;
    const auto [stop, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
    if (error != std::errc() || pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM))
        return false;
    // Ended but not yet collected by the process that started it: not starting any more.
    const std::string stat =
        read_regular_file("/proc/" + std::to_string(pid) + "/stat").value_or(std::string());
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ||
           (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

// Takes the identity's start lock, looks at its Firefox and decides: hand the link over, or
// start it (the lock then stays held until the start is written down). A Firefox still
// starting is waited for, as long as OWN_FIREFOX_WAIT_SECONDS, with the lock let go meanwhile.
void settle_own_firefox(const BrowserDataFolder& data, const std::string& user_agent,
                        OwnDataStart& start) {
    const std::string lock_file =
        (fs::path(data.identity_folder()) / (data.family + ".lock")).string();
    start.starting_file = (fs::path(data.identity_folder()) / (data.family + ".starting")).string();
    const auto begun = std::chrono::steady_clock::now();
    while (true) {
        UniqueFd lock(open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        const bool locked = lock && flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - begun;
        const bool out_of_time = waited.count() >= OWN_FIREFOX_WAIT_SECONDS;
        if (locked || out_of_time) {
            const bool in_use = firefox_profile_in_use(data.path());
            if (in_use && (firefox_profile_takes_links(data.path()) || out_of_time)) {
                start.hands_over = true;
                start.failed_locks_before = firefox_failed_locks(data.path());
                return;
            }
            if (!in_use && (!firefox_starting(start.starting_file) || out_of_time)) {
                write_firefox_identity_prefs(data.path(), user_agent);
                start.start_lock = std::move(lock);
                return;
            }
        }
        lock.reset();
        sleep_for_ms(WAIT_STEP_MS);
    }
}

OwnDataStart prepare_own_data(const std::string& browser, const std::string& executable,
                              const std::optional<std::string>& user_agent,
                              const std::vector<std::string>& extra_args,
                              const BrowserDataFolder& data) {
    OwnDataStart start;
    const std::string folder = data.path();
    start.given = folder;
    start.used = folder;
    const bool firefox = command_builder_of(browser) == CommandBuilder::firefox;
    if (!firefox) {
        std::vector<std::string> extra = {executable};
        extra.insert(extra.end(), extra_args.begin(), extra_args.end());
        if (const auto own = chromium_switch_value(extra, "user-data-dir"); own && !own->empty()) {
            // The user's own folder wins; the identity's is not made for a launch that
            // would not use it.
            start.from_extra_args = true;
            start.used = chromium_data_folder(browser, extra).value_or(*own);
            return start;
        }
    }
    if (auto problem = packaged_folder_problem(installation_of(executable), folder)) {
        start.refusal = std::move(problem);
        return start;
    }
    if (auto problem = make_browser_data_folder(data)) {
        start.refusal = std::move(problem);
        return start;
    }
    const StartedWith now{user_agent.value_or(std::string()), extra_args};
    if (firefox) {
        try {
            settle_own_firefox(data, now.user_agent, start);
        } catch (const std::exception& error) {
            start.refusal = "its Firefox preferences cannot be written in " + folder + " (" +
                            error.what() + ")";
            return start;
        }
    } else {
        start.hands_over = chromium_running_on(folder).has_value();
    }
    if (start.hands_over) {
        const std::optional<StartedWith> recorded = recorded_start(data);
        start.changed = recorded && *recorded != now;
    } else {
        record_started_with(data, now);
    }
    return start;
}

}  // namespace

std::optional<std::string> find_browser(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    if (const BrowserInfo* info = browser_info(name); info != nullptr)
        return find_executable(
            std::vector<std::string>(info->executables.begin(), info->executables.end()));
    return find_executable({std::string(name)});
}

LaunchResult launch_browser(const std::string& browser, const std::string& url,
                            const std::string& user_agent,
                            const std::vector<std::string>& extra_args) {
    return launch_browser_as(browser, url, user_agent, extra_args);
}

LaunchResult launch_browser_as(const std::string& browser, const std::string& url,
                               const std::optional<std::string>& user_agent,
                               const std::vector<std::string>& extra_args) {
    return launch_browser_as(browser, url, user_agent, extra_args, std::nullopt);
}

LaunchResult launch_browser_as(const std::string& browser, const std::string& url,
                               const std::optional<std::string>& user_agent,
                               const std::vector<std::string>& extra_args,
                               const std::optional<BrowserDataFolder>& own_data) {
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

        OwnDataStart own;
        if (own_data) {
            own = prepare_own_data(browser, *executable, user_agent, extra_args, *own_data);
            if (own.refusal)
                return LaunchResult{
                    false, browser + " was not started: " + *own.refusal, {}, std::nullopt};
        }
        if (command_builder_of(browser) == CommandBuilder::firefox)
            remove_stale_firefox_profiles();
        built = browser_command(browser, *executable, url, user_agent, extra_args, own.given);
        const pid_t pid = start_program(built.command);
        started = true;
        if (own.start_lock) {
            // Until its Firefox locks the profile, a launch that comes next waits for it.
            try {
                write_file_atomically(own.starting_file, ".starting-", std::to_string(pid), 0600,
                                      {"Cannot note the start in", "Cannot note the start in"});
            } catch (...) {
                // The browser runs; a launch that comes next may then not wait for it.
            }
        }
        LaunchResult result{true, "Launch OK", std::move(built.command), std::move(built.profile),
                            pid};
        if (own_data) {
            result.data_folder = own.used;
            result.data_folder_from_extra_args = own.from_extra_args;
            result.hands_over = own.hands_over;
            result.changed_since_start = own.changed;
            result.failed_locks_before = std::move(own.failed_locks_before);
        }
        return result;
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
