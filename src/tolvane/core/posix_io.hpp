// The few POSIX file helpers every writer shares: a descriptor that closes itself and a
// write that finishes the whole text.
#pragma once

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

// Reads `fd` to its end, going on after interrupted reads; nullopt on a read error.
std::optional<std::string> read_all(int fd);

}  // namespace tolvane
