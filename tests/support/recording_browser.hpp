// The one stand-in browser: the compiled argument recorder (tests/helpers/argv_recorder),
// which keeps every argument byte for byte, line breaks included.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files.hpp"

namespace tolvane::testing {

// Installs tests/helpers/argv_recorder as "chromium" on a PATH of its own; each start
// leaves one record (descriptors and argv) in records().
class RecordingBrowser {
  public:
    explicit RecordingBrowser(const std::filesystem::path& base)
        : bin_(base / "bin"), dir_(base / "records") {
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(dir_);
        std::filesystem::create_symlink(std::filesystem::path(TEST_HELPER_DIR) / "argv_recorder",
                                        bin_ / "chromium");
        if (const char* path = std::getenv("PATH"))
            old_path_ = path;
        ::setenv("PATH", bin_.c_str(), 1);
        ::setenv("TOLVANE_RECORD_DIR", dir_.c_str(), 1);
    }
    ~RecordingBrowser() {
        if (old_path_) {
            ::setenv("PATH", old_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        ::unsetenv("TOLVANE_RECORD_DIR");
    }
    RecordingBrowser(const RecordingBrowser&) = delete;
    RecordingBrowser& operator=(const RecordingBrowser&) = delete;

    std::filesystem::path executable() const { return bin_ / "chromium"; }

    struct Record {
        std::string fds;
        std::vector<std::string> argv;
    };

    std::vector<Record> records() const {
        std::vector<Record> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().extension() != ".rec")
                continue;
            const std::string data = read_file(entry.path());
            Record record;
            const std::size_t newline = data.find('\n');
            record.fds = data.substr(0, newline);
            std::string current;
            for (std::size_t i = newline + 1; i < data.size(); ++i) {
                if (data[i] == '\0') {
                    record.argv.push_back(current);
                    current.clear();
                } else {
                    current += data[i];
                }
            }
            found.push_back(std::move(record));
        }
        return found;
    }

    std::size_t count() const {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.path().extension() == ".rec")
                ++n;
        }
        return n;
    }

    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove(entry.path());
        }
    }

  private:
    std::filesystem::path bin_;
    std::filesystem::path dir_;
    std::optional<std::string> old_path_;
};

// The "fds:" line a started program should report: the standard streams this process has
// open, and nothing else.
inline std::string standard_streams_record() {
    std::string record = "fds:";
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1)
            continue;
        if (record.size() > 4)
            record += ',';
        record += std::to_string(fd);
    }
    return record;
}

}  // namespace tolvane::testing
