// The launcher under hostile input: arguments that a shell would interpret, candidates that
// are not runnable programs, and many short-lived browsers in a row.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/files.hpp"
#include "../support/processes.hpp"
#include "../support/wait.hpp"
#include "tolvane/browser.hpp"

namespace {

using namespace tolvane::testing;
namespace fs = std::filesystem;
using namespace std::string_literals;
using Args = std::vector<std::string>;

const fs::path RECORDER = fs::path(TEST_HELPER_DIR) / "argv_recorder";

struct Record {
    std::string fds;
    Args argv;
};

Record parse_record(const std::string& data) {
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
    return record;
}

class LauncherAbuse : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolvane-abuse-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        records_ = root_ / "records";
        bin_ = root_ / "bin";
        fs::create_directories(records_);
        fs::create_directories(bin_);
        if (const char* path = std::getenv("PATH"))
            old_path_ = path;
        ::setenv("PATH", bin_.c_str(), 1);
        ::setenv("TOLVANE_RECORD_DIR", records_.c_str(), 1);
    }

    void TearDown() override {
        if (old_path_) {
            ::setenv("PATH", old_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        ::unsetenv("TOLVANE_RECORD_DIR");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The recorder under a browser's executable name on PATH (a link: the search keeps it).
    fs::path install_recorder(const std::string& name) {
        const fs::path link = bin_ / name;
        fs::create_symlink(RECORDER, link);
        return link;
    }

    std::vector<fs::path> record_files() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(records_)) {
            if (entry.path().extension() == ".rec")
                files.push_back(entry.path());
        }
        return files;
    }

    // Waits for exactly one new record, returns it and clears the folder for the next one.
    std::optional<Record> take_single_record() {
        if (!eventually([&] { return !record_files().empty(); }))
            return std::nullopt;
        const auto files = record_files();
        if (files.size() != 1)
            return std::nullopt;
        Record record = parse_record(read_file(files.front()));
        fs::remove(files.front());
        return record;
    }

    fs::path marker(const std::string& name) const { return root_ / name; }

    fs::path root_;
    fs::path records_;
    fs::path bin_;
    std::optional<std::string> old_path_;
};

// Every shell metacharacter and quoting form, in each of the three places a launch puts
// text from a profile or the window: none of it may be interpreted.
TEST_F(LauncherAbuse, ShellSyntaxReachesTheBrowserAsPlainText) {
    const fs::path chromium = install_recorder("chromium");
    const fs::path firefox = install_recorder("firefox");
    const std::string touch = "touch " + marker("pwned").string();
    const std::vector<std::string> hostile = {
        "a b  c",
        "\"double\" 'single'",
        "x & " + touch,
        "x; " + touch,
        "x && " + touch + " || " + touch,
        "$(" + touch + ")",
        "`" + touch + "`",
        "x | " + touch,
        "> " + marker("redirected").string(),
        "line one\n" + touch + "\nline three",
        "$HOME ${PATH} $$ $0 ~ * ?",
        "\\\\\" \\' \\n",
        "Привет 😀 שלום e\u0301 \u2028 \u200f",
        "\t\v\f\r",
        "-",
        "--",
        "",
    };
    int launches = 0;
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        const Args extra = {text, "--plain", text + text};
        const std::string url = "https://example.com/?q=" + text;

        // Chromium family: the User-Agent is glued to its switch as one argument.
        tolvane::LaunchResult result = tolvane::launch_browser("chromium", url, text, extra);
        ASSERT_TRUE(result.ok) << result.message;
        Args expected = {chromium.string(), "--user-agent=" + text};
        expected.insert(expected.end(), extra.begin(), extra.end());
        expected.push_back(url);
        EXPECT_EQ(result.command, expected);
        std::optional<Record> record = take_single_record();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->argv, expected);
        ++launches;

        // Firefox without a User-Agent: the arguments and the URL only.
        result = tolvane::launch_browser("firefox", url, "", extra);
        ASSERT_TRUE(result.ok) << result.message;
        expected = {firefox.string()};
        expected.insert(expected.end(), extra.begin(), extra.end());
        expected.push_back(url);
        record = take_single_record();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->argv, expected);
        ++launches;
    }
    EXPECT_EQ(launches, static_cast<int>(hostile.size()) * 2);
    EXPECT_FALSE(fs::exists(marker("pwned")));
    EXPECT_FALSE(fs::exists(marker("redirected")));
}

// A NUL cannot travel in an argument list: the launch fails cleanly and starts nothing.
TEST_F(LauncherAbuse, NulAnywhereFailsWithoutStartingAnything) {
    install_recorder("chromium");
    struct Case {
        const char* label;
        std::string browser;
        std::string url;
        std::string user_agent;
        Args extra;
    };
    const std::vector<Case> cases = {
        {"URL", "chromium", "https://a.test/\0$(touch x)"s, "UA", {}},
        {"User-Agent", "chromium", "https://a.test/", "UA\0; rm -rf /"s, {}},
        {"extra argument", "chromium", "https://a.test/", "UA", {"ok", "\0"s}},
        {"browser name", "chromium\0evil"s, "https://a.test/", "UA", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tolvane::LaunchResult result =
            tolvane::launch_browser(c.browser, c.url, c.user_agent, c.extra);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.message.empty());
        EXPECT_NE(result.message, "Launch OK");
        EXPECT_TRUE(result.command.empty());
        EXPECT_EQ(result.profile_path, std::nullopt);
    }
    // One clean launch afterwards: it must be the only program that ever ran.
    ASSERT_TRUE(tolvane::launch_browser("chromium", "https://a.test/", "", {}).ok);
    ASSERT_TRUE(take_single_record().has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(record_files().empty());
}

// Things standing where a browser is looked for that are not runnable programs.
TEST_F(LauncherAbuse, CandidatesThatAreNotProgramsFailCleanly) {
    const fs::path touched = marker("ran-through-a-shell");
    const std::string script_body = "touch " + touched.string() + "\n";
    struct Case {
        const char* label;
        std::function<void(const fs::path& bin)> make;
        std::string browser;
        bool found;  // whether the search yields a file at all
    };
    const std::vector<Case> cases = {
        {"a folder of that name", [](const fs::path& bin) { fs::create_directory(bin / "brave"); },
         "brave", false},
        {"a script without #! line",
         [&](const fs::path& bin) {
             std::ofstream(bin / "chromium") << script_body;
             fs::permissions(bin / "chromium", fs::perms::owner_all);
         },
         "chromium", true},
        {"a file without the execute bit",
         [&](const fs::path& bin) {
             std::ofstream(bin / "firefox") << "#!/bin/sh\n" << script_body;
             fs::permissions(bin / "firefox", fs::perms::owner_read | fs::perms::owner_write);
         },
         "firefox", false},
        {"an empty executable file",
         [](const fs::path& bin) {
             std::ofstream(bin / "google-chrome").flush();
             fs::permissions(bin / "google-chrome", fs::perms::owner_all);
         },
         "chrome", true},
        {"a dangling link",
         [](const fs::path& bin) { fs::create_symlink(bin / "nowhere", bin / "brave-browser"); },
         "brave", false},
        {"shell syntax as the browser name", [](const fs::path&) {},
         "chromium; touch " + touched.string(), false},
        {"command substitution as the browser name", [](const fs::path&) {},
         "$(touch " + touched.string() + ")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.make(bin_);
        const tolvane::LaunchResult result =
            tolvane::launch_browser(c.browser, "https://example.com/", "UA", {"--x"});
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.command.empty());
        EXPECT_EQ(result.profile_path, std::nullopt);
        if (c.found) {
            EXPECT_NE(result.message, c.browser + " not found");
            EXPECT_NE(result.message, "Launch OK");
        } else {
            EXPECT_EQ(result.message, c.browser + " not found");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(touched));
}

// A folder or a non-executable file early on PATH must not hide a real program later on.
TEST_F(LauncherAbuse, UnrunnableEntriesEarlierOnPathAreSkipped) {
    const fs::path early = root_ / "early";
    fs::create_directories(early / "chromium");
    std::ofstream(early / "chromium-browser") << "#!/bin/sh\nexit 0\n";
    ::setenv("PATH", (early.string() + ":" + bin_.string()).c_str(), 1);
    const fs::path real = install_recorder("chromium-browser");

    const tolvane::LaunchResult result = tolvane::launch_browser("chromium", "u", "", {});
    ASSERT_TRUE(result.ok) << result.message;
    const std::optional<Record> record = take_single_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->argv, (Args{real.string(), "--user-agent=", "u"}));
}

// Many short-lived browsers: each gets exactly its arguments and only the standard streams,
// and none stays behind as a zombie.
TEST_F(LauncherAbuse, HundredQuickLaunchesLeaveNoZombieAndLeakNoDescriptor) {
    const fs::path chromium = install_recorder("chromium");
    // Descriptors the test holds open without close-on-exec, as careless code might.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    const int high_fd = ::dup2(null_fd, 150);
    ASSERT_EQ(high_fd, 150);

    std::string standard;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            standard += (standard.empty() ? "" : ",") + std::to_string(fd);
    }

    constexpr int LAUNCHES = 100;
    std::map<std::string, Args> expected;  // by URL
    for (int i = 0; i < LAUNCHES; ++i) {
        const std::string url = "https://example.com/" + std::to_string(i) + "?a=1&b=$(x)";
        const Args extra = {"--n=" + std::to_string(i), "`id`"};
        const tolvane::LaunchResult result = tolvane::launch_browser("chromium", url, "UA", extra);
        ASSERT_TRUE(result.ok) << i << ": " << result.message;
        expected[url] = {chromium.string(), "--user-agent=UA", extra[0], extra[1], url};
    }
    for (const int fd : {pipe_fds[0], pipe_fds[1], null_fd, high_fd})
        ::close(fd);

    ASSERT_TRUE(eventually([&] { return record_files().size() == LAUNCHES; }))
        << record_files().size() << " of " << LAUNCHES << " browsers reported";
    std::set<std::string> seen;
    for (const fs::path& file : record_files()) {
        const Record record = parse_record(read_file(file));
        EXPECT_EQ(record.fds, "fds:" + standard) << file;
        ASSERT_FALSE(record.argv.empty());
        const auto wanted = expected.find(record.argv.back());
        ASSERT_NE(wanted, expected.end()) << record.argv.back();
        EXPECT_EQ(record.argv, wanted->second);
        seen.insert(record.argv.back());
    }
    EXPECT_EQ(seen.size(), expected.size());

    // Every browser has finished (its record is there); once collected it leaves /proc.
    eventually([] {
        for (const ChildProcess& child : children_of_this_process()) {
            if (child.state == 'Z')
                return false;
        }
        return true;
    });
    std::string zombies;
    for (const ChildProcess& child : children_of_this_process()) {
        if (child.state == 'Z')
            zombies += std::to_string(child.pid) + " ";
    }
    EXPECT_EQ(zombies, "");
}

}  // namespace
