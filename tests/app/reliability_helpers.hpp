// Helpers shared by the reliability tests of the window: capturing what actions report on
// the standard error stream, a recording stand-in browser, and reading back documents.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tolvane/storage.hpp"

namespace tolvane::testing {

// Collects everything written to std::cerr while it lives.
class CerrCapture {
  public:
    CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    std::string text() const { return buffer_.str(); }
    void clear() { buffer_.str({}); }

  private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Clicks a check button where a user would, in its middle.
inline void click_check_button(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton);
}

// Bounded polling for effects of processes the program does not wait for.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

inline std::optional<Json> read_document(const std::filesystem::path& path) {
    return load_json(path);
}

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

// Lines of a session log file, without their line feeds.
inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The one session log file in `folder` (empty path when there is none or several).
inline std::filesystem::path only_log_file(const std::filesystem::path& folder) {
    std::filesystem::path found;
    if (!std::filesystem::is_directory(folder))
        return found;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        found = entry.path();
        ++count;
    }
    return count == 1 ? found : std::filesystem::path();
}

// The kernel's own view of this process's resident memory, in kibibytes.
inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace tolvane::testing
