// The two documents as more than one program writes them: the window's actions, a second
// window, and tolvane-open when it keeps the chooser's answer as a rule. Every writer applies its
// change to the document as it stands on disk and puts it in place under a lock that is held for
// a read and a rename only, so no program ever writes over what another wrote since it read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/posix_io.hpp"
#include "tolvane/core/storage.hpp"

namespace tolvane {

// The library's document below an application folder.
std::filesystem::path library_path_in(const std::filesystem::path& app_folder);

// What tells one version of a file from another: every write replaces the file by a rename,
// so a change by anyone gives a new inode (and a new change time). Links are followed.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::filesystem::path& path) noexcept;

// A lock another writer held for longer than the caller would wait.
class LockBusy : public std::runtime_error {
  public:
    LockBusy(const std::filesystem::path& app_folder, std::chrono::milliseconds waited);
};

// One writer's hold on the documents while it checks and replaces one: an exclusive flock on
// the application folder itself, which every writer can open (a read-only one too) and nothing
// ever replaces, so no lock file is left beside the documents. A folder that cannot be opened
// gives no lock, and the write that follows fails and says why; a lock that another writer
// holds longer than `patience` (a hung program) throws LockBusy. Writers hold it for a read
// and a rename, so a wait is short.
class LibraryLock {
  public:
    // What a writer beside the window waits before it gives up on a hung one.
    static constexpr std::chrono::milliseconds PATIENCE{2000};
    // What the window's thread waits at most, one frame: beyond it, the window tries again
    // from its event loop until PATIENCE has passed.
    static constexpr std::chrono::milliseconds FRAME{16};

    explicit LibraryLock(const std::filesystem::path& app_folder,
                         std::chrono::milliseconds patience = PATIENCE);
    bool held() const { return static_cast<bool>(fd_); }

  private:
    UniqueFd fd_;
};

// A window's claim on the library it shows, for as long as it runs: a shared lock (an open file
// description's record lock, which never meets the flock above) on the application folder. A
// program that finds the library missing while a window holds one leaves it to the window to
// write back what it shows, rather than make a new library the window would then take up.
class LibraryHolder {
  public:
    explicit LibraryHolder(const std::filesystem::path& app_folder);

  private:
    UniqueFd fd_;
};
// Whether a window (of any process, this one too) holds the library of `app_folder`.
bool library_held_by_window(const std::filesystem::path& app_folder);

// One document as every writer goes through it: what this writer last read or wrote, what
// stands on disk now, and a write that lands only on the document its change was made on.
class StoredDocument {
  public:
    StoredDocument(std::filesystem::path app_folder, std::filesystem::path path);

    // What stands at the path.
    enum class Kind { missing, file, other };

    const std::filesystem::path& path() const { return path_; }
    // Whether something stood at the path when this writer last looked.
    bool on_disk() const { return seen_.kind != Kind::missing; }

    // Reads what stands at the path (read_document_bytes; nothing is parsed) and takes it as
    // the version the next change is made on.
    DocumentRead read();

    enum class Change {
        none,        // the same file, or one with the same bytes (put back, touched, written
                     // again unchanged): nothing to take up
        changed,     // other bytes: `read` holds them
        vanished,    // the file went
        not_a_file,  // something else stands at the path
    };
    struct Look {
        Change change = Change::none;
        DocumentRead read;
    };
    // What changed since the last look, read or write: one stat when the file is the same, a
    // read of its bytes when it only looks changed. Bytes are compared with the last document
    // read or written here, whatever stood at the path in between.
    Look look();

    enum class Commit {
        written,           // `text` is the document now
        changed_meanwhile  // another writer replaced the document since it was read: nothing
                           // was written, and the change is to be made again on the new one
    };
    // Writes `text` beside the document and syncs it, then, under the lock, puts it in place
    // if the document is still the version last read or written here; the folder is synced
    // after the lock is let go. Throws LockBusy when another writer holds the lock longer than
    // `patience`, and std::filesystem::filesystem_error when the text cannot be written; the
    // document is as it was then.
    Commit commit(std::string_view text, std::chrono::milliseconds patience);

  private:
    struct Seen {
        FileStamp stamp;
        Kind kind = Kind::missing;
        // Of the last document's bytes; none when they could not be read, or before any was.
        std::optional<std::size_t> digest;
    };
    void take(const DocumentRead& read, const FileStamp& stamp);
    // Whether what stands at the path now is what was last seen there.
    bool unchanged(const DocumentRead& now) const;

    std::filesystem::path app_folder_;
    std::filesystem::path path_;
    Seen seen_;
    bool read_again_ = false;  // a write found another version: the next look reads it
};

// Where a profile shown earlier stands in `library` now: the same place when the profile there
// is still the one shown (only its rules changed, or its name is the same and no other profile
// bears it); else the first place that holds it with only its rules changed (another program
// moved it). None when it is gone, renamed, or edited out of recognition.
std::optional<std::size_t> locate_profile(const Json& library, const Json& shown,
                                          std::size_t position);

// The chooser's answer to keep: the patterns for one profile (as the chooser listed it: its
// position and value then), or for the user's own browser.
struct RememberedRule {
    std::optional<std::size_t> position;  // none: the user's own browser
    Json profile = Json::object();        // the profile as the chooser showed it
    std::vector<std::string> patterns;
};

// Appends the patterns to the library on disk (those the list holds already are not added
// twice), as it stands when it is written. A library missing while a window holds one is
// waited for, up to LibraryLock::PATIENCE, as that window writes it back. None when they are
// kept; else the sentence that says why not (the library cannot be read or used, the profile is
// gone, the file cannot be written, a window did not write back its library), and the library
// is left as it was.
std::optional<std::string> remember_rule(const std::filesystem::path& app_folder,
                                         const RememberedRule& rule);

}  // namespace tolvane
