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

#include "../support/child_processes.hpp"
#include "../support/env.hpp"
#include "../support/files.hpp"
#include "../support/recording_browser.hpp"
#include "../support/temp_folder.hpp"
#include "../support/wait.hpp"
#include "tolvane/core/browser.hpp"

namespace {

using namespace tolvane::testing;
namespace fs = std::filesystem;
using namespace std::string_literals;
using Args = std::vector<std::string>;

const fs::path RECORDER = fs::path(TEST_HELPER_DIR) / "argv_recorder";

using Record = ArgvRecord;

class LauncherAbuse : public ::testing::Test {
  protected:
    tolvane::testing::TempFolder temp_{"/tmp/tolvane-abuse-"};
    void SetUp() override {
        root_ = temp_.path();
        records_ = root_ / "records";
        bin_ = root_ / "bin";
        fs::create_directories(records_);
        fs::create_directories(bin_);
        if (const char* path = std::getenv("PATH"))
            old_path_ = path;
        ::setenv("PATH", bin_.c_str(), 1);
        ::setenv("TOLVANE_RECORD_DIR", records_.c_str(), 1);
        // Firefox profile folders land here, where the test can see them.
        tmpdir_.emplace("TMPDIR");
        fs::create_directories(root_ / "tmp");
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    }

    void TearDown() override {
        tmpdir_.reset();
        if (old_path_) {
            ::setenv("PATH", old_path_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        ::unsetenv("TOLVANE_RECORD_DIR");
    }

    // The recorder under a browser's executable name on PATH (a link: the search keeps it).
    fs::path install_recorder(const std::string& name) { return install_recorder(bin_, name); }
    static fs::path install_recorder(const fs::path& folder, const std::string& name) {
        const fs::path link = folder / name;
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
        Record record = parse_argv_record(read_file(files.front()));
        fs::remove(files.front());
        return record;
    }

    fs::path marker(const std::string& name) const { return root_ / name; }

    fs::path root_;
    fs::path records_;
    fs::path bin_;
    std::optional<std::string> old_path_;
    std::optional<EnvGuard> tmpdir_;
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

// Hostile text everywhere at once, through every name of the Chromium family and through a
// name Firefox is not known by: one argument each, in order, byte for byte.
TEST_F(LauncherAbuse, HostileArgumentsTogetherReachEveryBrowserVerbatim) {
    const fs::path names = root_ / "names";
    fs::create_directories(names);
    ::setenv("PATH", names.c_str(), 1);
    const fs::path shell_marker = marker("shell-was-here");
    const std::string touch = "touch " + shell_marker.string();
    const std::string user_agent =
        "Mozilla/5.0 (X11; Linux x86_64) \"q\" 'q' $(" + touch + ") & ; | `" + touch + "`";
    const std::string url = "https://example.com/a b?x=1&y=2;z=$(" + touch + ")#frag";
    const Args extra = {"--flag=a b",
                        "",
                        "   ",
                        "'",
                        "\"",
                        "\\",
                        "$HOME",
                        "*",
                        "$(" + touch + ")",
                        "`" + touch + "`",
                        "a;" + touch,
                        "a&&" + touch,
                        "a|" + touch,
                        "> " + shell_marker.string(),
                        "line1\nline2",
                        "tab\there",
                        "\u00fcn\u00efc\u00f6d\u00e9 \u2713 \U0001F600",
                        "\xff\xfe",
                        "-",
                        "--"};
    struct Case {
        std::string browser;
        std::string executable;
    };
    const std::vector<Case> cases = {
        {"chromium", "chromium-browser"},
        {"chrome", "google-chrome-stable"},
        {"brave", "brave"},
        {"vivaldi", "vivaldi"},
        {"Firefox", "Firefox"},
    };
    for (const auto& c : cases)
        install_recorder(names, c.executable);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.browser);
        const fs::path program = names / c.executable;
        Args expected = {program.string(), "--user-agent=" + user_agent};
        expected.insert(expected.end(), extra.begin(), extra.end());
        expected.push_back(url);

        const tolvane::LaunchResult result =
            tolvane::launch_browser(c.browser, url, user_agent, extra);
        EXPECT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.message, "Launch OK");
        EXPECT_EQ(result.command, expected);
        EXPECT_EQ(result.profile_path, std::nullopt);
        const std::optional<Record> record = take_single_record();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->argv, expected);
    }
    EXPECT_FALSE(fs::exists(shell_marker));
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "a Firefox profile was made";
}

// A NUL cannot travel in an argument list: the launch fails cleanly and starts nothing, in
// any of the places a launch puts text, for both families of browser.
TEST_F(LauncherAbuse, NulAnywhereFailsWithoutStartingAnything) {
    const fs::path chromium = install_recorder("chromium");
    const fs::path firefox = install_recorder("firefox");
    const std::string refused = "Cannot pass an argument that contains a NUL character";
    struct Case {
        const char* label;
        std::string browser;
        std::string url;
        std::string user_agent;
        Args extra;
        std::optional<std::string> message;  // none: any failure report
    };
    const std::vector<Case> cases = {
        {"in the URL", "chromium", "https://a/\0b"s, "UA", {}, refused},
        {"in the User-Agent", "chromium", "https://a/", "U\0A"s, {}, refused},
        {"in an extra argument", "chromium", "https://a/", "UA", {"--ok", "--x=\0y"s}, refused},
        {"a lone NUL", "chromium", "", "", {"\0"s}, refused},
        {"firefox, in the URL", "firefox", "https://a/\0b"s, "UA", {}, refused},
        {"firefox, in the User-Agent", "firefox", "https://a/", "U\0A"s, {}, refused},
        {"firefox, in an extra argument", "firefox", "https://a/", "UA", {"\0"s}, refused},
        {"firefox without User-Agent", "firefox", "https://a/", "", {"a\0"s}, refused},
        {"URL with shell syntax after it",
         "chromium",
         "https://a.test/\0$(touch x)"s,
         "UA",
         {},
         std::nullopt},
        {"User-Agent with shell syntax after it",
         "chromium",
         "https://a.test/",
         "UA\0; rm -rf /"s,
         {},
         std::nullopt},
        {"a last extra argument", "chromium", "https://a.test/", "UA", {"ok", "\0"s}, std::nullopt},
        {"browser name", "chromium\0evil"s, "https://a.test/", "UA", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tolvane::LaunchResult result =
            tolvane::launch_browser(c.browser, c.url, c.user_agent, c.extra);
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.message.empty());
        EXPECT_NE(result.message, "Launch OK");
        if (c.message) {
            EXPECT_EQ(result.message, *c.message);
        }
        EXPECT_TRUE(result.command.empty());
        EXPECT_EQ(result.profile_path, std::nullopt);
    }
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "a Firefox profile was left";

    // One clean launch of each afterwards: they must be the only programs that ever ran.
    for (const fs::path& program : {chromium, firefox}) {
        SCOPED_TRACE(program.filename().string());
        ASSERT_TRUE(
            tolvane::launch_browser(program.filename().string(), "https://a.test/", "", {}).ok);
        const std::optional<Record> record = take_single_record();
        ASSERT_TRUE(record.has_value());
        ASSERT_FALSE(record->argv.empty());
        EXPECT_EQ(record->argv[0], program.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(record_files().empty());
}

// Things standing where a browser is looked for that are not runnable programs: not found at
// all, or found and reported with the system's reason and the path.
TEST_F(LauncherAbuse, CandidatesThatAreNotProgramsFailCleanly) {
    const fs::path touched = marker("ran-through-a-shell");
    const std::string script_body = "touch " + touched.string() + "\n";
    const auto write_program = [](const fs::path& path, const std::string& content,
                                  fs::perms mode) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        fs::permissions(path, mode);
    };
    const fs::path interpreter = bin_ / "not-an-interpreter";
    write_program(interpreter, "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::string label;
        std::function<void(const fs::path& bin)> make;
        std::string browser;
        bool found;           // whether the search yields a file at all
        std::string message;  // exact report; empty: any failure but "not found"
    };
    std::vector<Case> cases = {
        {"a folder of that name", [](const fs::path& bin) { fs::create_directory(bin / "brave"); },
         "brave", false, "brave not found"},
        {"a file without the execute bit",
         [&](const fs::path& bin) {
             write_program(bin / "firefox", "#!/bin/sh\n" + script_body,
                           fs::perms::owner_read | fs::perms::owner_write);
         },
         "firefox", false, "firefox not found"},
        {"an empty executable file",
         [&](const fs::path& bin) {
             write_program(bin / "google-chrome", "", fs::perms::owner_all);
         },
         "chrome", true, ""},
        {"a dangling link",
         [](const fs::path& bin) { fs::create_symlink(bin / "nowhere", bin / "brave-browser"); },
         "brave", false, "brave not found"},
        {"shell syntax as the browser name", [](const fs::path&) {},
         "chromium; touch " + touched.string(), false,
         "chromium; touch " + touched.string() + " not found"},
        {"command substitution as the browser name", [](const fs::path&) {},
         "$(touch " + touched.string() + ")", false, "$(touch " + touched.string() + ") not found"},
    };
    // Programs the system refuses to start, each as either family of browser.
    struct Unrunnable {
        const char* label;
        std::string content;
        std::string error;
    };
    const std::vector<Unrunnable> unrunnable = {
        {"script without #! line", script_body, "Exec format error"},
        {"binary garbage",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         "Exec format error"},
        {"missing interpreter", "#!/nonexistent/tolvane/interpreter\n",
         "No such file or directory"},
        {"interpreter without execute bits", "#!" + interpreter.string() + "\n",
         "Permission denied"},
    };
    for (const Unrunnable& u : unrunnable) {
        for (const std::string browser : {"chromium", "firefox"}) {
            cases.push_back({std::string(u.label) + " as " + browser,
                             [&write_program, u, browser](const fs::path& bin) {
                                 write_program(bin / browser, u.content, fs::perms::owner_all);
                             },
                             browser, true, u.error + ": " + (bin_ / browser).string()});
        }
    }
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
        if (!c.message.empty()) {
            EXPECT_EQ(result.message, c.message);
        }
        // The Firefox profile made for a failed start is gone again.
        EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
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
// and none stays behind as a zombie, whether it is found on PATH or named by its path, and
// whether it ends well or fails.
TEST_F(LauncherAbuse, HundredQuickLaunchesLeaveNoZombieAndLeakNoDescriptor) {
    struct Case {
        const char* label;
        bool by_path;             // the browser name is the program's own path, not a PATH name
        const char* exit_status;  // what the stand-in browser exits with
    };
    const Case cases[] = {
        {"chromium on PATH, ending well", false, "0"},
        {"a program named by its path, failing with status 3", true, "3"},
    };
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path on_path = install_recorder("chromium");
    const fs::path by_path = install_recorder(elsewhere, "browser");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const fs::path& file : record_files())
            fs::remove(file);
        ScopedEnv exit_status("TOLVANE_RECORD_EXIT_STATUS", c.exit_status);
        const fs::path program = c.by_path ? by_path : on_path;
        const std::string browser = c.by_path ? by_path.string() : "chromium";

        // Descriptors the test holds open without close-on-exec, as careless code might.
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(null_fd, 0);
        const int high_fd = ::dup2(null_fd, c.by_path ? 200 : 150);
        ASSERT_GE(high_fd, 150);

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
            const tolvane::LaunchResult result = tolvane::launch_browser(browser, url, "UA", extra);
            ASSERT_TRUE(result.ok) << i << ": " << result.message;
            expected[url] = {program.string(), "--user-agent=UA", extra[0], extra[1], url};
        }
        for (const int fd : {pipe_fds[0], pipe_fds[1], null_fd, high_fd})
            ::close(fd);

        ASSERT_TRUE(eventually([&] { return record_files().size() == LAUNCHES; }))
            << record_files().size() << " of " << LAUNCHES << " browsers reported";
        std::set<std::string> seen;
        for (const fs::path& file : record_files()) {
            const Record record = parse_argv_record(read_file(file));
            EXPECT_EQ(record.fds, "fds:" + standard) << file;
            ASSERT_FALSE(record.argv.empty());
            const auto wanted = expected.find(record.argv.back());
            ASSERT_NE(wanted, expected.end()) << record.argv.back();
            EXPECT_EQ(record.argv, wanted->second);
            seen.insert(record.argv.back());
        }
        EXPECT_EQ(seen.size(), expected.size());

        // Every browser has finished (its record is there); once collected it leaves /proc.
        eventually([] { return zombies_among(children_of_this_process()).empty(); });
        const auto children = children_of_this_process();
        EXPECT_TRUE(zombies_among(children).empty()) << describe(children);
    }
}

}  // namespace
