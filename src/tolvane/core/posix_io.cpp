/*
 * Reads and writes whole files and streams by descriptor for the rest of the core. Reads go
 * through read_file, which opens, checks the type on the open descriptor and hands it to read_all.
 * A replacement runs from temporary_name through write_temporary_beside and rename_temporary to
 * sync_folder, and that order is what keeps the target whole. Failures travel as errno or a
 * returned code until throw_file_error turns them into exceptions, so errno is saved before any
 * cleanup call that could change it.
 */
#include "tolvane/core/posix_io.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <system_error>

namespace tolvane {

void UniqueFd::reset(int fd) {
    // Being given the descriptor already held must not close it, or the object would keep a number
    // that is no longer open.
    if (fd_ >= 0 && fd_ != fd) {
        const int saved = errno;  // a close in cleanup must not hide the error being reported
        ::close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

int UniqueFd::close() {
    if (fd_ < 0)
        return 0;
    // Ownership is given up before the close, so the destructor cannot close the same number again
    // after a failure.
    return ::close(release()) == 0 ? 0 : errno;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // Zero bytes taken sets no errno and would loop forever if retried, so it is reported
            // as a failure with a code of its own.
            if (put == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool write_within(int fd, std::string_view text, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // Until the stream takes more, or the time is up.
    const auto ready = [&] {
        while (true) {
            // The time left is worked out again on each round, so interruptions cannot stretch the
            // limit. The cast drops fractions: 0.9 ms left counts as 0, and the time is up.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd writable{fd, POLLOUT, 0};
            const int got = ::poll(&writable, 1, static_cast<int>(left.count()));
            if (got < 0 && errno == EINTR)
                continue;
            // A pipe whose reader has gone can report an error together with POLLOUT, so being
            // writable alone is not enough.
            return got > 0 && (writable.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
        }
    };
    // Every descriptor is first taken for a socket. ENOTSOCK from the first send shows otherwise
    // before any byte has gone out, and the same chunk is then retried through poll and write.
    bool socket = true;
    while (!text.empty()) {
        // With a PIPE_BUF of 4096, a text of 10000 bytes goes out in chunks of at most 4096, 4096
        // and 1808.
        const std::size_t chunk = std::min<std::size_t>(text.size(), PIPE_BUF);
        ssize_t put = -1;
        if (socket) {
            // Both flags hold for this call alone: no waiting, and EPIPE instead of a SIGPIPE when
            // the peer is gone.
            put = ::send(fd, text.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (put < 0 && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
        } else if (ready()) {
            // A pipe that polls writable has room for PIPE_BUF bytes: this write does not wait.
            put = ::write(fd, text.data(), chunk);
        } else {
            return false;
        }
        if (put < 0 && errno == EINTR)
            continue;
        // Only a full socket waits here, after its send was refused. Other streams have already
        // waited before their write, so EAGAIN from them ends in the failure below.
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && socket) {
            if (!ready())
                return false;
            continue;
        }
        if (put <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::optional<std::string> read_all(int fd) {
    // Read straight into the string, sized from the file; one spare byte lets the first
    // short read show the end.
    // Files under /proc give their size as 0, so those start from a page.
    struct stat info {};
    const std::size_t expected =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    // A file of 100 bytes gets a buffer of 101: the first read can fill 100, and the second still
    // has a byte of room to return 0 without growing the buffer.
    std::string data(expected > 0 ? expected + 1 : 4096, '\0');
    std::size_t used = 0;
    for (;;) {
        // A read into no room would return 0 and look like the end of the file, so a full buffer
        // grows first.
        if (used == data.size())
            data.resize(data.size() * 2);
        const ssize_t got = ::read(fd, data.data() + used, data.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    data.resize(used);
    return data;
}

void throw_file_error(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

FileRead read_file(const std::filesystem::path& path) {
    FileRead read;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        read.error = errno;
        return read;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        read.error = errno;
        return read;
    }
    read.type = info.st_mode & S_IFMT;
    if (!S_ISREG(info.st_mode))
        return read;
    read.bytes = read_all(fd.get());
    if (!read.bytes)
        read.error = errno;
    return read;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    FileRead read = read_file(path);
    if (read.bytes)
        return std::move(read.bytes);
    if (read.error != 0)
        errno = read.error;
    else
        errno = read.type == S_IFDIR ? EISDIR : EINVAL;
    return std::nullopt;
}

std::optional<mode_t> regular_file_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Keeps the set-id and sticky bits beside the permissions but drops the file type: 0100644
    // becomes 0644.
    return info.st_mode & 07777;
}

std::uint64_t random_value() noexcept {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    // No random bytes (an old kernel, a seccomp filter, an entropy pool not yet ready): mix
    // what differs between writers and between calls (splitmix64's finaliser).
    static std::atomic<std::uint64_t> calls{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    value = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
            static_cast<std::uint64_t>(now.tv_nsec);
    // The pid goes into the upper half, to separate processes that read the same clock value.
    value ^= static_cast<std::uint64_t>(::getpid()) << 32;
    // The count separates calls within one process even when the clock has not moved. Relaxed
    // order is enough, since only distinct counts matter.
    value += (calls.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

void sync_folder(const std::filesystem::path& folder) noexcept {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

namespace {

// The digits run from the lowest up: a value of 0x2F, pid 1234 and prefix ".starting-" give
// ".starting-1234-f200000000000000". The name lies in the target's own folder because a rename
// cannot cross file systems.
std::filesystem::path temporary_name(const std::filesystem::path& target, std::string_view prefix) {
    const std::uint64_t value = random_value();
    char suffix[17];
    for (int i = 0; i < 16; ++i)
        suffix[i] = "0123456789abcdef"[(value >> (4 * i)) & 0xF];
    suffix[16] = '\0';
    std::string name(prefix);
    name.append(std::to_string(::getpid())).append("-").append(suffix);
    return folder_of(target) / name;
}

}  // namespace

std::filesystem::path write_temporary_beside(const std::filesystem::path& target,
                                             std::string_view prefix, std::string_view bytes,
                                             std::optional<mode_t> mode,
                                             const WriteMessages& messages) {
    std::filesystem::path temporary;
    UniqueFd fd;
    // O_EXCL refuses a name that exists, so each round draws a new one. Any other error would only
    // repeat, and ends the loop with its errno intact for the throw.
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temporary = temporary_name(target, prefix);
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd)
        throw_file_error(messages.cannot_create, target, errno);
    // Set while the file is still empty, so the content is written after the change of mode.
    if (mode)
        ::fchmod(fd.get(), *mode);  // best effort: the umask's bits are no worse a start

    int error = 0;
    // The content is synced before the caller renames the file; otherwise a crash could leave the
    // target's name on a file whose data never reached the disk.
    if (!write_all(fd.get(), bytes)) {
        error = errno;
    } else if (::fsync(fd.get()) != 0) {
        error = errno;
    }
    // Closed on every path, but its error counts only when nothing failed earlier, so the first
    // cause is the one reported.
    const int close_error = fd.close();
    if (error == 0)
        error = close_error;
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw_file_error(messages.cannot_write, target, error);
    }
    return temporary;
}

void rename_temporary(const std::filesystem::path& temporary, const std::filesystem::path& target,
                      const WriteMessages& messages) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, because the unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throw_file_error(messages.cannot_write, target, error);
    }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view prefix,
                           std::string_view bytes, std::optional<mode_t> mode,
                           const WriteMessages& messages) {
    // If making the temporary throws, the rename is never reached and the target stays untouched.
    rename_temporary(write_temporary_beside(target, prefix, bytes, mode, messages), target,
                     messages);
    // Comes after the rename, since it is the changed folder entry that has to reach the disk.
    sync_folder(folder_of(target));
}

}  // namespace tolvane
