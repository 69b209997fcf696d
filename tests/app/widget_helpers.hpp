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
#include "test_support.hpp"
#include "tolvane/storage.hpp"

// Kept apart from other helper headers linked into the same test binary.
namespace tolvane::testing::widgets {

inline constexpr const char* ACCENT_COLOUR = "#ff3b3b";
inline constexpr const char* GOOD_COLOUR = "#4cff88";
inline constexpr const char* WARN_COLOUR = "#ffcc66";
inline constexpr const char* MUTED_COLOUR = "#93a1b1";

inline Json parse(const std::string& text) {
    return Json::parse(text);
}

inline std::vector<std::string> combo_entries(const QComboBox* combo) {
    std::vector<std::string> entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.push_back(combo->itemText(i).toStdString());
    return entries;
}

// Stand-in browsers: shell scripts in a folder that becomes the whole search path. Each run
// records its arguments, one per line, in "{script}.{pid}.args", written under another name
// first and renamed, so a record is never seen half-written.
class FakeBrowsers {
  public:
    explicit FakeBrowsers(const std::filesystem::path& bin) : bin_(bin) {
        std::filesystem::create_directories(bin_);
    }

    std::filesystem::path add(const std::string& name) {
        const std::filesystem::path script = bin_ / name;
        write_file(script,
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.$$.part\"\n"
                   "/bin/mv \"$0.$$.part\" \"$0.$$.args\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    }

    const std::filesystem::path& bin() const { return bin_; }

    // The argument records of `name` so far.
    std::vector<std::vector<std::string>> records(const std::string& name) const {
        std::vector<std::vector<std::string>> found;
        const std::string prefix = name + ".";
        for (const auto& file : files_in(bin_)) {
            const std::string base = file.filename().string();
            if (base.starts_with(prefix) && base.ends_with(".args")) {
                found.push_back(lines_of(read_file(file)));
            }
        }
        return found;
    }

    // Waits, within a generous bound, until `name` has left at least `count` records.
    std::vector<std::vector<std::string>> wait_for(const std::string& name,
                                                   std::size_t count = 1) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto found = records(name);
        while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            found = records(name);
        }
        return found;
    }

  private:
    std::filesystem::path bin_;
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
