#include "tolvane/core/library_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "tolvane/core/library.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr long LOCK_RETRY_MS = 2;
// How often a writer looks again for a library a window is writing back.
constexpr long HOLDER_RETRY_MS = 10;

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

// What tells one version of a document's bytes from another; none when they could not be read.
std::size_t digest_of(std::string_view bytes) {
    return std::hash<std::string_view>{}(bytes);
}
std::optional<std::size_t> digest_of(const std::optional<std::string>& bytes) {
    return bytes ? std::optional<std::size_t>(digest_of(std::string_view(*bytes))) : std::nullopt;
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

LockBusy::LockBusy(const fs::path& app_folder, std::chrono::milliseconds waited)
    : std::runtime_error("another program has held the library's lock in " + app_folder.string() +
                         " for over " + std::to_string(waited.count()) + " ms") {}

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
        if (std::chrono::steady_clock::now() >= give_up)
            throw LockBusy(app_folder, patience);
        std::this_thread::sleep_for(std::chrono::milliseconds(LOCK_RETRY_MS));
    }
}

namespace {

// The byte of the application folder whose record lock marks a window's library.
struct flock holder_range(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

}  // namespace

LibraryHolder::LibraryHolder(const fs::path& app_folder) {
    fd_.reset(::open(app_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct flock range = holder_range(F_RDLCK);
    // Without it, a program that finds the library missing makes a new one, as before.
    if (fd_ && ::fcntl(fd_.get(), F_OFD_SETLK, &range) != 0)
        fd_.reset();
}

bool library_held_by_window(const fs::path& app_folder) {
    const UniqueFd fd(::open(app_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct flock range = holder_range(F_WRLCK);
    return fd && ::fcntl(fd.get(), F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

StoredDocument::StoredDocument(fs::path app_folder, fs::path path)
    : app_folder_(std::move(app_folder)), path_(std::move(path)) {}

namespace {

StoredDocument::Kind kind_of(const DocumentRead& read) {
    using Kind = StoredDocument::Kind;
    return !read.exists ? Kind::missing : read.regular ? Kind::file : Kind::other;
}

}  // namespace

void StoredDocument::take(const DocumentRead& read, const FileStamp& stamp) {
    seen_.stamp = stamp;
    seen_.kind = kind_of(read);
    if (seen_.kind == Kind::file)
        seen_.digest = digest_of(read.bytes);
    read_again_ = false;
}

bool StoredDocument::unchanged(const DocumentRead& now) const {
    const Kind kind = kind_of(now);
    return kind == seen_.kind && (kind != Kind::file || digest_of(now.bytes) == seen_.digest);
}

DocumentRead StoredDocument::read() {
    // The stamp first: a change that lands during the read is taken up at the next look.
    const FileStamp stamp = file_stamp(path_);
    DocumentRead read = read_document_bytes(path_);
    take(read, stamp);
    return read;
}

StoredDocument::Look StoredDocument::look() {
    Look look;
    const FileStamp stamp = file_stamp(path_);
    if (stamp == seen_.stamp && !read_again_)
        return look;
    const Seen before = seen_;
    look.read = read_document_bytes(path_);
    take(look.read, stamp);
    switch (seen_.kind) {
        case Kind::missing:
            look.change = before.kind == Kind::file ? Change::vanished : Change::none;
            break;
        case Kind::other:
            look.change = Change::not_a_file;
            break;
        case Kind::file:
            if (!seen_.digest || seen_.digest != before.digest)
                look.change = Change::changed;
            break;
    }
    return look;
}

StoredDocument::Commit StoredDocument::commit(std::string_view text,
                                              std::chrono::milliseconds patience) {
    // The slow part, writing and syncing the text, before the lock: other writers wait for a
    // read and a rename only.
    PendingWrite write(path_, text);
    {
        const LibraryLock lock(app_folder_, patience);
        // The same stamp is the same file (every writer renames a new one into place); another
        // stamp may still hold the same bytes.
        if (file_stamp(path_) != seen_.stamp && !unchanged(read_document_bytes(path_))) {
            read_again_ = true;
            return Commit::changed_meanwhile;
        }
        write.put_in_place();
        seen_.stamp = file_stamp(path_);
        seen_.kind = Kind::file;
        seen_.digest = digest_of(text);
    }
    write.finish();
    return Commit::written;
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
        StoredDocument document(app_folder, path);
        const auto give_up = std::chrono::steady_clock::now() + LibraryLock::PATIENCE;
        while (true) {
            DocumentRead read = document.read();
            if (!read.exists && library_held_by_window(app_folder)) {
                // A window shows the library that went and writes it back within a moment; a
                // library made here now would be taken up in its place.
                if (std::chrono::steady_clock::now() >= give_up) {
                    return not_kept + "the profile library " + path.string() +
                           " was removed, and the Tolvane window that shows it did not write "
                           "it back.";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(HOLDER_RETRY_MS));
                continue;
            }
            Json library = empty_library();
            if (read.exists) {
                parse_document(read);
                if (!read.value) {
                    return not_kept + "the profile library " + path.string() + " cannot be read (" +
                           (read.problem ? read.problem->describe() : std::string("unreadable")) +
                           ").";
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
            if (added == 0 || document.commit(to_json_text(library), LibraryLock::PATIENCE) ==
                                  StoredDocument::Commit::written) {
                return std::nullopt;
            }
            // Another writer came first: the patterns go onto what it wrote.
        }
    } catch (const fs::filesystem_error& error) {
        const fs::path& file = error.path1().empty() ? path : error.path1();
        return not_kept + "cannot write " + file.string() + " (" + error.code().message() + ").";
    } catch (const std::exception& error) {
        return not_kept + error.what() + ".";
    }
}

}  // namespace tolvane
