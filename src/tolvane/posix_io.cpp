#include "tolvane/posix_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tolvane {

void UniqueFd::reset(int fd) {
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
    return ::close(release()) == 0 ? 0 : errno;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace tolvane
