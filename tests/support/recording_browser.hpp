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

#include "env.hpp"
#include "files.hpp"
#include "wait.hpp"

namespace tolvane::testing {

// One run of the argument recorder: the "fds:" line and argv, argv[0] included.
struct ArgvRecord {
    std::string fds;
    std::vector<std::string> argv;
};

inline ArgvRecord parse_argv_record(const std::string& data) {
    ArgvRecord record;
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
    return record;
}

// The completed records in `folder`, in no particular order.
inline std::vector<ArgvRecord> argv_records_in(const std::filesystem::path& folder) {
    std::vector<ArgvRecord> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".rec")
            found.push_back(parse_argv_record(read_file(entry.path())));
    }
    return found;
}

// The argument recorder copied to any path, under any name and with any mode, for tests that
// choose their own search path. All copies leave their records in one folder; a run is told
// apart by the path it was started as (argv[0]).
class ArgvRecorders {
  public:
    explicit ArgvRecorders(std::filesystem::path records)
        : dir_(std::move(records)), record_dir_("TOLVANE_RECORD_DIR") {
        std::filesystem::create_directories(dir_);
        ::setenv("TOLVANE_RECORD_DIR", dir_.c_str(), 1);
    }

    // A copy rather than a link, so the mode is the program's own.
    static std::filesystem::path install(
        const std::filesystem::path& program,
        std::filesystem::perms mode = std::filesystem::perms::owner_all |
                                      std::filesystem::perms::group_read |
                                      std::filesystem::perms::group_exec |
                                      std::filesystem::perms::others_read |
                                      std::filesystem::perms::others_exec) {
        std::filesystem::copy_file(std::filesystem::path(TEST_HELPER_DIR) / "argv_recorder",
                                   program, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(program, mode);
        return program;
    }

    // The argv of every finished run of `program` so far.
    std::vector<std::vector<std::string>> runs(const std::filesystem::path& program) const {
        std::vector<std::vector<std::string>> found;
        for (auto& record : argv_records_in(dir_)) {
            if (!record.argv.empty() && record.argv[0] == program.string())
                found.push_back(std::move(record.argv));
        }
        return found;
    }

    // Waits, within a generous bound, for `count` runs of `program`.
    std::vector<std::vector<std::string>> wait_for(const std::filesystem::path& program,
                                                   std::size_t count = 1) const {
        std::vector<std::vector<std::string>> found;
        eventually(
            [&] {
                found = runs(program);
                return found.size() >= count;
            },
            std::chrono::seconds(10));
        return found;
    }

    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove(entry.path());
    }

  private:
    std::filesystem::path dir_;
    EnvGuard record_dir_;
};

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

    using Record = ArgvRecord;

    std::vector<Record> records() const { return argv_records_in(dir_); }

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
