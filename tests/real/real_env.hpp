// What every real-browser test shares: a private HOME (and XDG folders, TMPDIR) so no user
// data is touched, the loopback server, launches through launch_browser with each started
// browser's pid noted, and the end of every browser at the end of the test.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/env.hpp"
#include "loopback_server.hpp"
#include "processes.hpp"
#include "tolvane/browser.hpp"
#include "tolvane/launch_check.hpp"

namespace tolvane::real {

using tolvane::testing::ScopedEnv;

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
    bool cold = true;  // no browser of the family ran on the data folder before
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

class RealBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolvane-real-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        home = root / "home";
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
            {"TMPDIR", (root / "tmp").string()},
            {"CHROME_CONFIG_HOME", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"MOZ_CRASHREPORTER_DISABLE", "1"},
        };
        for (const auto& [name, value] : values)
            env.push_back(std::make_unique<ScopedEnv>(name, value));
        server = std::make_unique<LoopbackServer>();
    }

    void TearDown() override {
        end_all_browsers();
        server.reset();
        env.clear();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Launches as the Launch action does and notes the pid of the process it started.
    Launch launch(const std::string& browser, const std::string& user_agent,
                  std::vector<std::string> extra_args = {}) {
        Launch launch;
        launch.page = "/page/" + std::to_string(++launches_);
        if (browser != "firefox") {
            const auto folder = chromium_data_folder(
                browser, chromium_command(browser, "", user_agent, extra_args));
            launch.cold = !folder || !chromium_running_on(*folder);
        }
        const std::set<pid_t> before = children_of(getpid());
        launch.started = std::chrono::steady_clock::now();
        launch.result = launch_browser(browser, server->url(launch.page), user_agent, extra_args);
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

    Seen seen_by_server(const Launch& launch, const std::string& family) {
        Seen result;
        result.page = server->wait_for(launch.page);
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

    std::filesystem::path root;
    std::filesystem::path home;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::unique_ptr<LoopbackServer> server;

  private:
    int launches_ = 0;
};

}  // namespace tolvane::real
