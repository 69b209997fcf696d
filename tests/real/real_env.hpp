// What every real-browser test shares: a private HOME (and XDG folders, TMPDIR) so no user
// data is touched, the loopback server, launches through launch_browser with each started
// browser's pid noted, and the end of every browser at the end of the test.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/env.hpp"
#include "../support/temp_folder.hpp"
#include "browser_reaper.hpp"
#include "loopback_server.hpp"
#include "tolvane/core/browser.hpp"
#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/launch_check.hpp"

namespace tolvane::real {

using tolvane::testing::ScopedEnv;

// User-Agents more than one suite launches with.
inline const std::string LINUX_CHROME_UA =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Tolvane/1.0 "
    "Safari/537.36";
inline const std::string QUOTES_UA =
    R"(Quotes "double" 'single' \back\slashes\ (nested (parens)) ;,)";
inline const std::string FIREFOX_WINDOWS_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0";

// The temporary Firefox profiles directly inside `folder` (none when it does not exist).
inline std::vector<std::filesystem::path> temporary_profiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().rfind(std::string(FIREFOX_PROFILE_PREFIX), 0) == 0)
            found.push_back(entry->path());
    }
    return found;
}

// What a user puts into Extra Args to run chromium quietly here: as root it refuses to start
// without --no-sandbox, and without the others it keeps dialling Google's services.
inline std::vector<std::string> chromium_extra_args() {
    std::vector<std::string> args = {"--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-quic",
                                     "--password-store=basic"};
    if (geteuid() == 0)
        args.insert(args.begin(), "--no-sandbox");
    return args;
}

struct Launch {
    LaunchResult result;
    std::optional<std::string> warning;  // what the Launch action adds to the console
    pid_t pid = 0;
    std::string page;  // the page path this launch opens
    std::chrono::steady_clock::time_point started;
    bool cold = true;              // no browser of the family ran on the data folder before
    std::filesystem::path errors;  // what the started browser wrote to its standard error
};

// The page request of a launch, and the page's own report of what it saw.
struct Seen {
    std::optional<Request> page;
    std::optional<Request> report;
};

// Seconds from launch to first request, by family, for the summary printed at the end.
inline std::map<std::string, std::vector<double>>& first_request_times() {
    static std::map<std::string, std::vector<double>> times;
    return times;
}

// Points the process's standard error at a file while it lives, so a browser started meanwhile
// inherits the file instead of the console.
class StderrToFile {
  public:
    explicit StderrToFile(const std::filesystem::path& file)
        : saved_(dup(STDERR_FILENO)),
          file_(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        std::fflush(stderr);
        if (saved_ >= 0 && file_ >= 0)
            dup2(file_, STDERR_FILENO);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        if (saved_ >= 0 && file_ >= 0)
            dup2(saved_, STDERR_FILENO);
        if (file_ >= 0)
            close(file_);
        if (saved_ >= 0)
            close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

  private:
    int saved_;
    int file_;
};

// The last lines of a file, for a failure message.
inline std::string tail_of(const std::filesystem::path& file, std::size_t lines = 30) {
    std::ifstream in(file);
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(line);
        if (kept.size() > lines)
            kept.erase(kept.begin());
    }
    std::string text;
    for (const std::string& line : kept)
        text += "    " + line + "\n";
    return text.empty() ? "    (nothing)\n" : text;
}

class RealBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = root_folder_.emplace(root_parent / "tolvane-real-").path();
        home = root / "home";
        temp = root / "tmp";
        if (!temp_parent.empty())
            temp = temp_folder_.emplace(temp_parent / "tolvane-real-tmp-").path();
        for (const char* sub : {"home/.config", "home/.cache", "home/.local/share",
                                "home/.local/state", "run", "tmp"}) {
            std::filesystem::create_directories(root / sub);
        }
        chmod((root / "run").c_str(), 0700);
        const std::map<std::string, std::optional<std::string>> values = {
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_STATE_HOME", (home / ".local/state").string()},
            {"XDG_RUNTIME_DIR", (root / "run").string()},
            {"TMPDIR", temp.string()},
            {"CHROME_CONFIG_HOME", std::nullopt},
            {"MOZ_CRASHREPORTER_DISABLE", "1"},
        };
        for (const auto& [name, value] : values)
            env.push_back(std::make_unique<ScopedEnv>(name, value));
        if (!session_bus)
            env.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "disabled:"));
        server = std::make_unique<LoopbackServer>();
    }

    void TearDown() override {
        end_all_browsers();
        server.reset();
        env.clear();
        temp_folder_.reset();
        root_folder_.reset();
    }

    // Launches as the Launch action does and notes the pid of the process it started.
    Launch launch(const std::string& browser, const std::string& user_agent,
                  std::vector<std::string> extra_args = {}) {
        Launch launch;
        launch.page = "/page/" + std::to_string(++launches_);
        if (browser != "firefox") {
            // The found program, so a snap's own folder is the one looked at.
            const auto folder = chromium_data_folder(
                browser, chromium_command(find_browser(browser).value_or(browser), "", user_agent,
                                          extra_args));
            launch.cold = !folder || !chromium_running_on(*folder);
        }
        const std::set<pid_t> before = children_of(getpid());
        launch.errors = root / ("launch-" + std::to_string(launches_) + ".stderr");
        launch.started = std::chrono::steady_clock::now();
        {
            const StderrToFile capture(launch.errors);
            launch.result =
                launch_browser(browser, server->url(launch.page), user_agent, extra_args);
        }
        launch.warning = launch_warning(browser, user_agent, launch.result);
        for (pid_t child : children_of(getpid())) {
            if (before.count(child) == 0 && started_browsers().count(child) == 0) {
                launch.pid = child;
                started_browsers().insert(child);
            }
        }
        return launch;
    }

    Launch chromium(const std::string& user_agent, std::vector<std::string> more = {}) {
        std::vector<std::string> args = chromium_extra_args();
        args.insert(args.end(), more.begin(), more.end());
        return launch("chromium", user_agent, args);
    }

    // Waits for the launch's page request. A browser that ends first fails the case at once
    // with its own words, instead of after the whole wait. A launch into a running browser
    // ends too, with success, once that browser has taken the page, so its request follows
    // soon; when the exit status is not known, a few seconds tell the two apart.
    Seen seen_by_server(const Launch& launch, const std::string& family) {
        constexpr auto WAIT = std::chrono::seconds(90);
        constexpr auto AFTER_THE_END = std::chrono::seconds(5);
        Seen result;
        std::optional<std::chrono::steady_clock::time_point> ended;
        while (!result.page) {
            result.page = server->wait_for(launch.page, std::chrono::seconds(1));
            const auto now = std::chrono::steady_clock::now();
            if (result.page || now - launch.started > WAIT)
                break;
            if (!ended && launch.pid > 0 && !alive(launch.pid))
                ended = now;
            const std::optional<int> status = finished_child_status(launch.pid);
            const bool failed = status && (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0);
            if (ended && (failed || now - *ended > AFTER_THE_END)) {
                std::ostringstream message;
                message << std::fixed << std::setprecision(1) << family << " (pid " << launch.pid
                        << ") ended within "
                        << std::chrono::duration<double>(*ended - launch.started).count()
                        << " s of its launch";
                if (status && WIFEXITED(*status))
                    message << " with exit status " << WEXITSTATUS(*status);
                else if (status && WIFSIGNALED(*status))
                    message << " killed by signal " << WTERMSIG(*status);
                message << " and no request reached the server; its standard error ends with:\n"
                        << tail_of(launch.errors);
                ADD_FAILURE() << message.str();
                return result;
            }
        }
        if (result.page) {
            const double seconds =
                std::chrono::duration<double>(result.page->at - launch.started).count();
            first_request_times()[family +
                                  (launch.cold ? ", cold start" : ", into the running browser")]
                .push_back(seconds);
            result.report = server->wait_for("/report/" + launch.page.substr(6));
        }
        return result;
    }

    // Called first by the SetUp of the snap cases, which run only inside
    // tests/real/snap/enter.sh: skipped where the machine cannot simulate the snap, failed
    // outside the simulation. The snap sees none of the machine's /tmp, so the test's folder
    // is made in /var/tmp; Tolvane's own TMPDIR stays in /tmp, where it is on Ubuntu. The
    // caller goes on only when neither IsSkipped() nor HasFatalFailure().
    void prepare_snap_case() {
        if (const char* reason = std::getenv("TOLVANE_SNAP_UNAVAILABLE"))
            GTEST_SKIP() << "no snap simulation here (" << reason << ")";
        ASSERT_NE(std::getenv("TOLVANE_SNAP_SIMULATION"), nullptr)
            << "these cases need the machine laid out as Ubuntu's: run them under "
               "tests/real/snap/enter.sh";
        root_parent = "/var/tmp";
        temp_parent = "/tmp";
    }

    // The browsers see the session bus the test runs under (dbus-run-session), as on a desktop,
    // instead of none; a fixture may choose it before SetUp.
    bool session_bus = false;
    // Where the test's folder is made; a fixture may choose another before SetUp.
    std::filesystem::path root_parent = "/tmp";
    // When set, TMPDIR is a folder of its own below it instead of one below `root`.
    std::filesystem::path temp_parent;
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path temp;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::unique_ptr<LoopbackServer> server;

  private:
    // Made in SetUp, since a fixture may choose root_parent and temp_parent before it.
    std::optional<tolvane::testing::TempFolder> root_folder_;
    std::optional<tolvane::testing::TempFolder> temp_folder_;
    int launches_ = 0;
};

}  // namespace tolvane::real
