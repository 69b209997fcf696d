#include "tolvane/core/own_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>

#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/command_line.hpp"
#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/launch_check.hpp"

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
        // A lock that cannot be had for any reason but another launch holding it cannot
        // order the launches; it must not make this one wait.
        const bool locked =
            !lock || flock(lock.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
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

}  // namespace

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

void note_own_start(OwnDataStart& start, int pid) noexcept {
    if (!start.start_lock)
        return;
    // Until its Firefox locks the profile, a launch that comes next waits for it.
    try {
        write_file_atomically(start.starting_file, ".starting-", std::to_string(pid), 0600,
                              {"Cannot note the start in", "Cannot note the start in"});
    } catch (...) {
        // The browser runs; a launch that comes next may then not wait for it.
    }
    start.start_lock.reset();
}

}  // namespace tolvane
