#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/posix_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <ctime>
#include <filesystem>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

// Deep enough for any profile Firefox makes, shallow enough never to run out of descriptors.
constexpr int MAX_DEPTH = 64;

// Names of a folder's entries; the folder is read through its own descriptor.
std::optional<std::vector<std::string>> entry_names(int folder_fd) {
    const int copy = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::nullopt;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return std::nullopt;
    }
    rewinddir(dir);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

int open_folder_at(int parent_fd, const std::string& name) {
    return openat(parent_fd, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// Empties the folder open as `folder_fd`. Links are removed as links; sub-folders are
// opened without following links and checked to be the very entry that was inspected.
bool empty_folder(int folder_fd, dev_t device, int depth) {
    if (depth > MAX_DEPTH)
        return false;
    const std::optional<std::vector<std::string>> names = entry_names(folder_fd);
    if (!names)
        return false;
    bool all_gone = true;
    for (const std::string& name : *names) {
        struct stat info {};
        if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            all_gone = all_gone && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (info.st_dev != device) {
                all_gone = false;  // a mount point: not ours to empty
                continue;
            }
            const UniqueFd child(open_folder_at(folder_fd, name));
            struct stat opened {};
            if (!child || fstat(child.get(), &opened) != 0 || opened.st_dev != info.st_dev ||
                opened.st_ino != info.st_ino) {
                all_gone = false;
                continue;
            }
            if (!empty_folder(child.get(), device, depth + 1)) {
                all_gone = false;
                continue;
            }
            if (unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                all_gone = false;
        } else if (unlinkat(folder_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            all_gone = false;
        }
    }
    return all_gone;
}

bool has_profile_name(std::string_view name) {
    if (name.size() != FIREFOX_PROFILE_PREFIX.size() + 6 ||
        name.substr(0, FIREFOX_PROFILE_PREFIX.size()) != FIREFOX_PROFILE_PREFIX) {
        return false;
    }
    for (const char c : name.substr(FIREFOX_PROFILE_PREFIX.size())) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0)
            return false;
    }
    return true;
}

bool process_runs(long long pid) {
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool in_use_at(int folder_fd) {
    // Firefox holds a write lock on .parentlock for as long as it runs; the lock dies with
    // the process, so a crash never leaves it behind.
    const UniqueFd parent_lock(
        openat(folder_fd, ".parentlock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (parent_lock) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (fcntl(parent_lock.get(), F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK)
            return true;
    }
    // The "lock" link reads "address:+pid". It outlives a crashed Firefox, so only a running
    // process counts.
    char target[PATH_MAX] = {};
    const ssize_t length = readlinkat(folder_fd, "lock", target, sizeof target - 1);
    if (length > 0) {
        const std::string_view text(target, static_cast<std::size_t>(length));
        const std::size_t plus = text.rfind('+');
        long long pid = 0;
        if (plus != std::string_view::npos) {
            const char* first = text.data() + plus + 1;
            const char* last = text.data() + text.size();
            const auto [stop, error] = std::from_chars(first, last, pid);
            if (error == std::errc() && stop == last && process_runs(pid))
                return true;
        }
    }
    return false;
}

bool has_firefox_lock_files(int folder_fd) {
    struct stat info {};
    return fstatat(folder_fd, ".parentlock", &info, AT_SYMLINK_NOFOLLOW) == 0 ||
           fstatat(folder_fd, "lock", &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// One candidate below the parent folder: removed only when every check holds.
bool remove_if_stale(int parent_fd, const std::string& name) {
    if (!has_profile_name(name))
        return false;
    struct stat entry {};
    if (fstatat(parent_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(entry.st_mode) || entry.st_uid != geteuid()) {
        return false;
    }
    const UniqueFd folder(open_folder_at(parent_fd, name));
    struct stat opened {};
    if (!folder || fstat(folder.get(), &opened) != 0 || opened.st_dev != entry.st_dev ||
        opened.st_ino != entry.st_ino) {
        return false;
    }
    struct stat marker {};
    const std::string marker_name(FIREFOX_PROFILE_MARKER);
    if (fstatat(folder.get(), marker_name.c_str(), &marker, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(marker.st_mode) || marker.st_uid != geteuid()) {
        return false;
    }
    if (in_use_at(folder.get()))
        return false;
    if (!has_firefox_lock_files(folder.get()) &&
        std::time(nullptr) - marker.st_mtime < FIREFOX_PROFILE_GRACE_SECONDS) {
        return false;  // made moments ago; its Firefox may still be starting
    }
    if (!empty_folder(folder.get(), opened.st_dev, 0))
        return false;
    return unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

std::string firefox_quiet_start_prefs() {
    return "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
           "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
           "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
           "user_pref(\"startup.homepage_welcome_url.additional\", \"\");\n"
           "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
           "user_pref(\"datareporting.policy.dataSubmissionPolicyBypassNotification\", true);\n"
           "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
           "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n";
}

bool firefox_profile_in_use(const std::string& folder) {
    const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    return fd && in_use_at(fd.get());
}

bool firefox_profile_opened(const std::string& folder) {
    const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    return fd && (in_use_at(fd.get()) || has_firefox_lock_files(fd.get()));
}

std::size_t remove_stale_firefox_profiles(const std::string& parent) {
    const UniqueFd parent_fd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!parent_fd)
        return 0;
    const std::optional<std::vector<std::string>> names = entry_names(parent_fd.get());
    if (!names)
        return 0;
    std::size_t removed = 0;
    for (const std::string& name : *names) {
        if (remove_if_stale(parent_fd.get(), name))
            ++removed;
    }
    return removed;
}

std::size_t remove_stale_firefox_profiles() noexcept {
    std::size_t removed = 0;
    try {
        for (const std::string& parent : firefox_profile_parents()) {
            try {
                removed += remove_stale_firefox_profiles(parent);
            } catch (...) {
                // one place that cannot be cleaned must not keep the others from it
            }
        }
    } catch (...) {
    }
    return removed;
}

}  // namespace tolvane
