#include "tolvane/core/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

#include "tolvane/core/posix_io.hpp"

namespace tolvane {

namespace {

// `file` is the log the time stamp is for (its folder while the name is not fixed yet).
std::string local_stamp(std::time_t when, const char* format, const std::filesystem::path& file) {
    std::tm local{};
    errno = 0;
    if (::localtime_r(&when, &local) == nullptr) {
        // localtime_r need not set errno; a time it cannot convert is out of its range.
        throw_file_error("cannot read the local time for session log " + file.string(), file,
                         errno != 0 ? errno : EOVERFLOW);
    }
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    if (length == 0) {
        throw_file_error("cannot format the local time for session log " + file.string(), file,
                         EOVERFLOW);
    }
    return std::string(buffer, length);
}

}  // namespace

SessionLogger::SessionLogger(std::filesystem::path dir, Clock now_source)
    : log_dir(std::move(dir)), clock_(std::move(now_source)) {
    std::filesystem::create_directories(log_dir);
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    path = log_dir / ("tolvane_" + local_stamp(now, "%Y%m%d_%H%M%S", log_dir) + ".log");
}

void SessionLogger::write(std::string_view message) const {
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    // Built by appending: GCC 12 gives a false -Wrestrict warning for "[" + string in Release.
    std::string line(1, '[');
    line.append(local_stamp(now, "%Y-%m-%d %H:%M:%S", path));
    line.append("] ");
    line.append(message);
    line.push_back('\n');

    // Opened and closed per line so that every message is with the kernel once write()
    // returns, and nothing stays open while logging is switched off or the program is killed.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
        const int error = errno;
        throw_file_error("cannot open session log " + path.string(), path, error);
    }
    if (!write_all(fd.get(), line)) {
        const int error = errno;
        fd.reset();
        throw_file_error("cannot write session log " + path.string(), path, error);
    }
    // On Linux the descriptor is gone even when close() reports EINTR, so only a real
    // error (such as a delayed write failure) is worth reporting.
    const int error = fd.close();
    if (error != 0 && error != EINTR)
        throw_file_error("cannot close session log " + path.string(), path, error);
}

}  // namespace tolvane
