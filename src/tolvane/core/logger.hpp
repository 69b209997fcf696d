// The per-session log file: one time-stamped line per console message.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>

namespace tolvane {

class SessionLogger {
  public:
    using Clock = std::function<std::time_t()>;

    // Creates log_dir (with parents) and fixes the file name from the local time.
    // Throws std::filesystem::filesystem_error when the folder cannot be made.
    explicit SessionLogger(std::filesystem::path log_dir, Clock clock = {});

    // Appends "[YYYY-MM-DD HH:MM:SS] message\n", opening and closing the file.
    // Throws std::filesystem::filesystem_error naming the file on any failure.
    void write(std::string_view message) const;

    std::filesystem::path log_dir;
    std::filesystem::path path;

  private:
    Clock clock_;
};

}  // namespace tolvane
