// Helpers of the widget tests beyond the basic fixture and tests/support/: console colours,
// stand-in browsers on a private PATH, and a watch that counts how often a document is written.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QComboBox>

#include "../support/env.hpp"
#include "../support/files.hpp"
#include "../support/profiles.hpp"
#include "../support/wait.hpp"
#include "test_support.hpp"
#include "tolvane/core/link_handler.hpp"
#include "tolvane/core/storage.hpp"

// Kept apart from other helper headers linked into the same test binary.
namespace tolvane::testing::widgets {

inline constexpr const char* ACCENT_COLOUR = "#ff3b3b";
inline constexpr const char* GOOD_COLOUR = "#4cff88";
inline constexpr const char* WARN_COLOUR = "#ffcc66";
inline constexpr const char* MUTED_COLOUR = "#93a1b1";

// The lines a start with an empty library adds after the start-up line (first_steps).
inline std::size_t first_step_lines() {
    return first_steps(Json::object(), false).size();
}

inline Json parse(const std::string& text) {
    return Json::parse(text);
}

inline std::vector<std::string> combo_entries(const QComboBox* combo) {
    std::vector<std::string> entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.push_back(combo->itemText(i).toStdString());
    return entries;
}

// Stand-in browsers: the compiled argument recorder (tests/helpers/argv_recorder) linked
// under each browser's name into a folder that becomes the whole search path. Every run
// leaves one record in that folder, kept whole (any byte but NUL, line breaks included).
class FakeBrowsers {
  public:
    explicit FakeBrowsers(const std::filesystem::path& bin)
        : bin_(bin), record_dir_("TOLVANE_RECORD_DIR") {
        std::filesystem::create_directories(bin_);
        ::setenv("TOLVANE_RECORD_DIR", bin_.c_str(), 1);
    }

    std::filesystem::path add(const std::string& name) {
        const std::filesystem::path program = bin_ / name;
        std::filesystem::remove(program);  // adding a name twice replaces the first
        std::filesystem::create_symlink(std::filesystem::path(TEST_HELPER_DIR) / "argv_recorder",
                                        program);
        return program;
    }

    const std::filesystem::path& bin() const { return bin_; }

    // The arguments (after the program itself) of every run of `name` so far.
    std::vector<std::vector<std::string>> records(const std::string& name) const {
        std::vector<std::vector<std::string>> found;
        for (const auto& file : files_in(bin_)) {
            if (file.extension() != ".rec")
                continue;
            const std::string data = read_file(file);
            std::vector<std::string> argv;
            std::string current;
            for (std::size_t i = data.find('\n') + 1; i < data.size(); ++i) {
                if (data[i] == '\0') {
                    argv.push_back(current);
                    current.clear();
                } else {
                    current += data[i];
                }
            }
            if (!argv.empty() && std::filesystem::path(argv[0]).filename() == name)
                found.emplace_back(argv.begin() + 1, argv.end());
        }
        return found;
    }

    // Waits, within a generous bound, until `name` has left at least `count` records.
    std::vector<std::vector<std::string>> wait_for(const std::string& name,
                                                   std::size_t count = 1) const {
        std::vector<std::vector<std::string>> found;
        eventually(
            [&] {
                found = records(name);
                return found.size() >= count;
            },
            std::chrono::seconds(10));
        return found;
    }

  private:
    std::filesystem::path bin_;
    EnvGuard record_dir_;
};

// Counts completed writes of one document: each save lands by a rename into its folder.
class WriteCounter {
  public:
    explicit WriteCounter(const std::filesystem::path& document)
        : name_(document.filename().string()) {
        std::filesystem::create_directories(document.parent_path());
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) {
            ::inotify_add_watch(fd_, document.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        }
    }
    ~WriteCounter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Writes seen since the last call.
    int take() {
        int writes = 0;
        alignas(inotify_event) char buffer[8192];
        while (true) {
            const ssize_t size = ::read(fd_, buffer, sizeof buffer);
            if (size <= 0)
                break;
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name)
                    ++writes;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return writes;
    }

  private:
    std::string name_;
    int fd_ = -1;
};

inline bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

}  // namespace tolvane::testing::widgets
