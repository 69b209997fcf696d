// The one file layer every reader and writer of the core goes through: a descriptor that
// closes itself, whole reads and writes, a regular file read by its descriptor, and the
// temporary-file-then-rename write that leaves either the old document or the new one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Owns one file descriptor and closes it when it goes out of scope. -1 means none.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1);
    // Closes now and reports how: 0, or the errno close() gave (the descriptor is gone
    // either way on Linux, even after EINTR).
    int close();

  private:
    int fd_ = -1;
};

// Writes all of `text` to `fd`, going on after interrupted or partial writes. False with
// errno set when the text could not be written whole (EIO for a write that made no progress).
bool write_all(int fd, std::string_view text);

// Writes `text` to `fd`, a stream another process reads (a pipe, a socket, a terminal), and
// gives up once `limit_ms` have passed: false when not all of it went out by then, or the
// stream is gone. It never waits on a reader that stopped reading, and never changes the
// stream's flags, which the descriptor shares with every process that holds it. A socket is
// written without waiting; anything else gets chunks of at most PIPE_BUF, each written only
// once the stream takes it whole. The caller ignores SIGPIPE.
bool write_within(int fd, std::string_view text, int limit_ms);

// Reads `fd` to its end, going on after interrupted reads; nullopt on a read error.
std::optional<std::string> read_all(int fd);

// Throws std::filesystem::filesystem_error saying `what` about `path`, for errno `error`, so
// that a caller can name both the file and the reason.
[[noreturn]] void throw_file_error(const std::string& what, const std::filesystem::path& path,
                                   int error);

// The folder `path` names its entry in; "." for a bare name, so it can always be opened.
std::filesystem::path folder_of(const std::filesystem::path& path);

// What reading the file at a path found.
struct FileRead {
    std::optional<std::string> bytes;  // a regular file's content, to its end
    mode_t type = 0;                   // S_IFMT bits of what was opened; 0 if nothing was
    int error = 0;                     // errno of the open, fstat or read that failed
};

// Opens `path` (links followed) and only then looks at what it is, so the file read is the
// file checked. Opening neither blocks on a FIFO nor adopts a terminal; only a regular file
// is read. No bytes and error 0 for anything that is not a regular file.
FileRead read_file(const std::filesystem::path& path);

// The content of the regular file at `path`. nullopt with errno set otherwise: the failed
// call's errno, EISDIR for a folder, EINVAL for anything else that is not a regular file.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Permission bits of the regular file at `path` (links followed); nullopt for anything else.
std::optional<mode_t> regular_file_mode(const std::filesystem::path& path);

// A random number for a file name. Never throws: a broken random source falls back to the
// clock and the process id, which still tells concurrent writers apart.
std::uint64_t random_value() noexcept;

// Makes the names created, renamed or removed in `folder` durable. A folder that cannot be
// opened or synced changes nothing for the caller: the files themselves are already written.
void sync_folder(const std::filesystem::path& folder) noexcept;

// What a failed temporary write says about its target.
struct WriteMessages {
    const char* cannot_create;  // no temporary file could be made
    const char* cannot_write;   // writing, syncing or closing it failed
};

// Writes `bytes` to a new file beside `target` named "{prefix}{pid}-{16 hex digits}", synced
// and closed, and returns its path. The pid lets a later writer tell a leftover of a killed
// process from a live write. `mode`, when given, replaces the umask's permission bits. On
// failure nothing is left behind and filesystem_error naming `target` is thrown.
std::filesystem::path write_temporary_beside(const std::filesystem::path& target,
                                             std::string_view prefix, std::string_view bytes,
                                             std::optional<mode_t> mode,
                                             const WriteMessages& messages);

// Puts a temporary of write_temporary_beside in the place of `target` by a rename. On failure
// the temporary is removed and filesystem_error naming `target` is thrown. The folder is not
// synced: the caller does that (sync_folder) once it can afford the wait.
void rename_temporary(const std::filesystem::path& temporary, const std::filesystem::path& target,
                      const WriteMessages& messages);

// Replaces `target` with `bytes` in one step: a temporary beside it (as above) renamed over
// it, then the folder synced. A reader sees the old content or the new, never a part of
// either; after a failure the old content is still there and no temporary is left.
void write_file_atomically(const std::filesystem::path& target, std::string_view prefix,
                           std::string_view bytes, std::optional<mode_t> mode,
                           const WriteMessages& messages);

}  // namespace tolvane
