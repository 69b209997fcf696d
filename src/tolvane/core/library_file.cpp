#include "tolvane/core/library_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tolvane/core/library.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr long LOCK_RETRY_MS = 2;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Whether two objects hold the same members in the same order, leaving out `skipped`.
bool same_members_except(const Json& a, const Json& b,
                         std::initializer_list<std::string_view> skipped) {
    if (!a.is_object() || !b.is_object())
        return false;
    const auto kept = [&](const auto& entry) {
        return std::find(skipped.begin(), skipped.end(), std::string_view(entry.first)) ==
               skipped.end();
    };
    auto x = a.get_ref<const Json::object_t&>().begin();
    auto y = b.get_ref<const Json::object_t&>().begin();
    const auto x_end = a.get_ref<const Json::object_t&>().end();
    const auto y_end = b.get_ref<const Json::object_t&>().end();
    while (true) {
        while (x != x_end && !kept(*x))
            ++x;
        while (y != y_end && !kept(*y))
            ++y;
        if (x == x_end || y == y_end)
            return x == x_end && y == y_end;
        if (x->first != y->first || x->second != y->second)
            return false;
        ++x;
        ++y;
    }
}

bool holds_pattern(const Json* rules, std::string_view pattern) {
    return rules != nullptr && std::any_of(rules->begin(), rules->end(), [&](const Json& rule) {
               return pattern_of(rule) == std::optional<std::string_view>(pattern);
           });
}

}  // namespace

fs::path library_path_in(const fs::path& app_folder) {
    return app_folder / "profiles" / "default_profiles.json";
}

FileStamp file_stamp(const fs::path& path) noexcept {
    FileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified_ns = nanoseconds(info.st_mtim);
    stamp.changed_ns = nanoseconds(info.st_ctim);
    return stamp;
}

LibraryLock::LibraryLock(const fs::path& app_folder, std::chrono::milliseconds patience) {
    fd_.reset(::open(app_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_)
        return;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            fd_.reset();  // a folder that cannot be locked orders nothing; the write goes on
            return;
        }
        if (std::chrono::steady_clock::now() >= give_up) {
            throw std::runtime_error("another program has held the library's lock in " +
                                     app_folder.string() + " for over " +
                                     std::to_string(patience.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_RETRY_MS));
    }
}

std::optional<std::size_t> locate_profile(const Json& library, const Json& shown,
                                          std::size_t position) {
    const Json* profiles = profiles_of(library);
    if (profiles == nullptr || !is_profile(shown))
        return std::nullopt;
    if (position < profiles->size()) {
        const Json& there = (*profiles)[position];
        const auto named_alike = [&](const Json& profile) {
            return is_profile(profile) && name_of(profile) == name_of(shown);
        };
        // Edited elsewhere, it is still the one the user saw when its name says so beyond
        // doubt: a name other profiles share proves nothing, and a renamed profile is taken
        // for another one (a save then adds the form rather than overwrite someone's work).
        if (same_members_except(there, shown, {"rules"}) ||
            (named_alike(there) &&
             std::count_if(profiles->begin(), profiles->end(), named_alike) == 1)) {
            return position;
        }
    }
    for (std::size_t at = 0; at < profiles->size(); ++at) {
        if (same_members_except((*profiles)[at], shown, {"rules"}))
            return at;
    }
    return std::nullopt;
}

std::optional<std::string> remember_rule(const fs::path& app_folder, const RememberedRule& rule) {
    const fs::path path = library_path_in(app_folder);
    const std::string not_kept = "The rule was not kept: ";
    try {
        LibraryLock lock(app_folder);
        DocumentRead read = read_document(path);
        Json library = empty_library();
        if (read.exists) {
            if (!read.value) {
                return not_kept + "the profile library " + path.string() + " cannot be read (" +
                       (read.problem ? read.problem->describe() : std::string("unreadable")) + ").";
            }
            library = std::move(*read.value);
            if (const std::optional<std::string> shape = library_shape_problem(library))
                return not_kept + "the profile library " + path.string() + " cannot be used (" +
                       *shape + ").";
        }
        std::size_t added = 0;
        if (!rule.position) {
            if (your_browser_append_replaces(library))
                return not_kept + "the library's \"" + YOUR_BROWSER_MEMBER +
                       "\" member is not a list.";
            for (const std::string& pattern : rule.patterns) {
                if (holds_pattern(your_browser_rules_of(library), pattern))
                    continue;
                append_your_browser_rule(library, pattern);
                ++added;
            }
        } else {
            const std::optional<std::size_t> at =
                locate_profile(library, rule.profile, *rule.position);
            if (!at)
                return not_kept + "the profile \"" + display_name(rule.profile) +
                       "\" is no longer in the library.";
            Json& profile = (*profiles_of(library))[*at];
            if (append_replaces_rules(profile))
                return not_kept + "the rules of the profile \"" + display_name(profile) +
                       "\" are not a list.";
            for (const std::string& pattern : rule.patterns) {
                if (holds_pattern(rules_of(profile), pattern))
                    continue;
                append_rule(profile, pattern);
                ++added;
            }
        }
        if (added > 0)
            save_json(path, library);
        return std::nullopt;
    } catch (const fs::filesystem_error& error) {
        const fs::path& file = error.path1().empty() ? path : error.path1();
        return not_kept + "cannot write " + file.string() + " (" + error.code().message() + ").";
    } catch (const std::exception& error) {
        return not_kept + error.what() + ".";
    }
}

}  // namespace tolvane
