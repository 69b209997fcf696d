// Helpers shared by the widget tests beyond the basic fixture: expected document texts,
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

#include "test_support.hpp"
#include "tolvane/storage.hpp"

// Kept apart from other helper headers linked into the same test binary.
namespace tolvane::testing::widgets {

inline constexpr const char* ACCENT_COLOUR = "#ff3b3b";
inline constexpr const char* GOOD_COLOUR = "#4cff88";
inline constexpr const char* WARN_COLOUR = "#ffcc66";
inline constexpr const char* MUTED_COLOUR = "#93a1b1";

inline constexpr const char* NEW_PROFILE_UA =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/145.0.0.0 Safari/537.36";

// The library file after one press of "New Profile" on an empty library, byte for byte.
inline constexpr const char* NEW_PROFILE_LIBRARY_TEXT =
    "{\n"
    "  \"profiles\": [\n"
    "    {\n"
    "      \"name\": \"New Profile\",\n"
    "      \"user_agent\": \"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/145.0.0.0 Safari/537.36\",\n"
    "      \"extra_args\": [],\n"
    "      \"notes\": \"Freshly forged identity.\",\n"
    "      \"rules\": []\n"
    "    }\n"
    "  ]\n"
    "}\n";

inline Json parse(const std::string& text) {
    return Json::parse(text);
}

inline Json rules_json(std::initializer_list<const char*> patterns) {
    Json rules = Json::array();
    for (const char* pattern : patterns)
        rules.push_back(Json{{"pattern", pattern}});
    return rules;
}

// A profile with the five members in the order the program writes them.
inline Json profile_json(const std::string& name, const std::string& user_agent,
                         std::vector<std::string> extra_args, const std::string& notes,
                         Json rules = Json::array()) {
    Json profile = Json::object();
    profile["name"] = name;
    profile["user_agent"] = user_agent;
    profile["extra_args"] = std::move(extra_args);
    profile["notes"] = notes;
    profile["rules"] = std::move(rules);
    return profile;
}

inline Json new_profile_json() {
    return profile_json("New Profile", NEW_PROFILE_UA, {}, "Freshly forged identity.");
}

inline Json library_json(std::vector<Json> profiles) {
    Json library = Json::object();
    library["profiles"] = Json::array();
    for (Json& profile : profiles)
        library["profiles"].push_back(std::move(profile));
    return library;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::vector<std::string> combo_entries(const QComboBox* combo) {
    std::vector<std::string> entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.push_back(combo->itemText(i).toStdString());
    return entries;
}

// Every file directly inside `folder`, sorted by name.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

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
