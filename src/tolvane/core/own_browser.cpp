#include "tolvane/core/own_browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// A browser of the identity that Tolvane started less than `seconds` ago and that has not
// locked its data yet: the file beside the data names its pid, written at its start.
bool launched_moments_ago(const std::string& starting_file, double seconds) {
    const std::optional<std::string> text = read_regular_file(starting_file);
    struct stat info {};
    if (!text || lstat(starting_file.c_str(), &info) != 0 ||
        static_cast<double>(std::time(nullptr) - info.st_mtime) >= seconds) {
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

// The identity's browser, as one look finds it.
enum class OwnInstance {
    takes_links,  // runs on the data and takes links
    starting,     // a Firefox that holds the profile but has not finished its start, or is ending
    launched,     // Tolvane started it moments ago and it has not locked the data yet
    absent,       // none runs there
};

// `lock_readable`: a flatpak's Chromium writes its own namespace's pid into its lock, so no
// Chromium started there is ever seen to hold its folder, and none is waited for.
OwnInstance look_at_own_instance(bool firefox, bool lock_readable, const BrowserDataFolder& data,
                                 const std::string& starting_file) {
    if (firefox) {
        switch (firefox_profile_use(data.path())) {
            case FirefoxProfileUse::takes_links:
                return OwnInstance::takes_links;
            case FirefoxProfileUse::starting:
            case FirefoxProfileUse::closing:
                return OwnInstance::starting;
            case FirefoxProfileUse::none:
                break;
        }
    } else if (chromium_running_on(data.path())) {
        // A Chromium takes links from the moment it holds its singleton lock.
        return OwnInstance::takes_links;
    } else if (!lock_readable) {
        return OwnInstance::absent;
    }
    return launched_moments_ago(starting_file,
                                firefox ? FIREFOX_START_SECONDS : CHROMIUM_LOCK_SECONDS)
               ? OwnInstance::launched
               : OwnInstance::absent;
}

// What a launch does about what it found.
enum class OwnStep {
    hand_over,  // start a browser that gives the link to the running one
    start,      // start the identity's browser
    wait,       // look again shortly
};

// A Firefox that is still starting takes no link yet (nor one that is ending), and a second
// one started meanwhile only finds the profile locked; so it is waited for, until the time is
// up: then a Firefox that holds the profile gets the link (the watch tells when it does not
// answer), and one that never locked it is taken for gone. A browser started moments ago that
// has not locked its data yet is waited for too: Chromiums started at once on one folder can
// each take it for their own.
OwnStep next_step(OwnInstance found, bool out_of_time) {
    switch (found) {
        case OwnInstance::takes_links:
            return OwnStep::hand_over;
        case OwnInstance::starting:
            return out_of_time ? OwnStep::hand_over : OwnStep::wait;
        case OwnInstance::launched:
            return out_of_time ? OwnStep::start : OwnStep::wait;
        case OwnInstance::absent:
            break;
    }
    return OwnStep::start;
}

// Whether this launch may look at the identity's browser: the start lock orders launches that
// come at once. A lock that cannot be had for any reason but another launch holding it cannot
// order them, and must not make this one wait.
enum class StartLock { ours, held_by_another, unusable };

StartLock take_start_lock(const std::string& lock_file, UniqueFd& lock) {
    lock = UniqueFd(open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock)
        return StartLock::unusable;
    if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
        return StartLock::ours;
    const bool held = errno == EWOULDBLOCK;
    lock.reset();
    return held ? StartLock::held_by_another : StartLock::unusable;
}

// One look at the identity's browser under its start lock, and the decision: hand the link
// over, or start it (the lock then stays held until the start is written down; a Firefox's
// profile gets the identity's preferences first), or try again.
void settle_own_instance(bool firefox, bool lock_readable, const BrowserDataFolder& data,
                         const std::string& user_agent, double waited_seconds,
                         OwnDataStart& start) {
    const std::string lock_file =
        (fs::path(data.identity_folder()) / (data.family + ".lock")).string();
    start.starting_file = (fs::path(data.identity_folder()) / (data.family + ".starting")).string();
    const bool out_of_time = waited_seconds >= OWN_FIREFOX_WAIT_SECONDS;
    UniqueFd lock;
    if (take_start_lock(lock_file, lock) == StartLock::held_by_another && !out_of_time) {
        start.try_again = true;
        return;
    }
    switch (next_step(look_at_own_instance(firefox, lock_readable, data, start.starting_file),
                      out_of_time)) {
        case OwnStep::hand_over:
            start.hands_over = true;
            if (firefox)
                start.failed_locks_before = firefox_failed_locks(data.path());
            return;
        case OwnStep::start:
            if (firefox)
                write_firefox_identity_prefs(data.path(), user_agent);
            start.start_lock = std::move(lock);
            return;
        case OwnStep::wait:
            start.try_again = true;
            return;
    }
}

}  // namespace

OwnDataStart prepare_own_data(const std::string& browser, const std::string& executable,
                              const std::optional<std::string>& user_agent,
                              const std::vector<std::string>& extra_args,
                              const BrowserDataFolder& data, double waited_seconds) {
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
    const Installation installation = installation_of(executable);
    if (auto problem = packaged_folder_problem(installation, folder)) {
        start.refusal = std::move(problem);
        return start;
    }
    if (auto problem = make_browser_data_folder(data)) {
        start.refusal = std::move(problem);
        return start;
    }
    const StartedWith now{user_agent.value_or(std::string()), extra_args};
    try {
        settle_own_instance(firefox, firefox || installation.packaging != Packaging::flatpak, data,
                            now.user_agent, waited_seconds, start);
    } catch (const std::exception& error) {
        start.refusal = (firefox ? "its Firefox preferences cannot be written in "
                                 : "its browser data cannot be looked at in ") +
                        folder + " (" + error.what() + ")";
        return start;
    }
    if (start.try_again)
        return start;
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
