#include "tolvane/core/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tolvane/core/posix_io.hpp"

namespace tolvane {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A file error carries the path on its own, so that a report can name the log file.
[[noreturn]] void fail_on(const std::filesystem::path& file, int error, const char* what) {
    throw std::filesystem::filesystem_error(what, file,
                                            std::error_code(error, std::generic_category()));
}

std::string local_stamp(std::time_t when, const char* format) {
    std::tm local{};
    errno = 0;
    if (::localtime_r(&when, &local) == nullptr) {
        // localtime_r need not set errno; a time it cannot convert is out of its range.
        fail(errno != 0 ? errno : EOVERFLOW, "cannot read the local time");
    }
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    if (length == 0)
        fail(EOVERFLOW, "cannot format the local time");
    return std::string(buffer, length);
}

}  // namespace

SessionLogger::SessionLogger(std::filesystem::path dir, Clock now_source)
    : log_dir(std::move(dir)), clock_(std::move(now_source)) {
    std::filesystem::create_directories(log_dir);
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    path = log_dir / ("tolvane_" + local_stamp(now, "%Y%m%d_%H%M%S") + ".log");
}

void SessionLogger::write(std::string_view message) const {
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    // Built by appending: GCC 12 gives a false -Wrestrict warning for "[" + string in Release.
    std::string line(1, '[');
    line.append(local_stamp(now, "%Y-%m-%d %H:%M:%S"));
    line.append("] ");
    line.append(message);
    line.push_back('\n');

    // Opened and closed per line so that every message is with the kernel once write()
    // returns, and nothing stays open while logging is switched off or the program is killed.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
        const int error = errno;
        fail_on(path, error, "cannot open session log");
    }
    if (!write_all(fd.get(), line)) {
        const int error = errno;
        fd.reset();
        fail_on(path, error, "cannot write session log");
    }
    // On Linux the descriptor is gone even when close() reports EINTR, so only a real
    // error (such as a delayed write failure) is worth reporting.
    const int error = fd.close();
    if (error != 0 && error != EINTR)
        fail_on(path, error, "cannot close session log");
}

}  // namespace tolvane
