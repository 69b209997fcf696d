// The browsers as Ubuntu ships them: firefox and chromium are snaps, found as Ubuntu's stub
// script and as /snap/bin/chromium, confined to a /tmp of their own and to the non-hidden part
// of the home, with HOME moved below ~/snap. These cases run inside tests/real/snap/enter.sh,
// which lays the machine out so around the real Debian browsers.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ios>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>

#include "real_env.hpp"
#include "tolvane/core/firefox_profiles.hpp"

namespace tolvane::real {
namespace {

namespace fs = std::filesystem;

// The snap's private /tmp as the machine sees it; every run of the snap shares it.
fs::path snap_private_tmp(const std::string& snap) {
    return fs::path("/tmp/snap-private-tmp") / ("snap." + snap) / "tmp";
}

std::string snap_revision(const std::string& snap) {
    std::error_code error;
    return fs::read_symlink(fs::path("/snap") / snap / "current", error).string();
}

// The nearest process above this one that runs in another mount namespace: enter.sh as it was
// started, seeing the machine as it is.
std::optional<pid_t> outside_the_simulation() {
    const auto namespace_of = [](pid_t pid) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", error);
    };
    const fs::path own = namespace_of(getpid());
    for (pid_t pid = getppid(); pid > 0;) {
        const fs::path theirs = namespace_of(pid);
        if (!theirs.empty() && theirs != own)
            return pid;
        const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            break;
        pid = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
    }
    return std::nullopt;
}

bool same_folder(const fs::path& one, const fs::path& other) {
    std::error_code error;
    return fs::equivalent(one, other, error);
}

bool is_below(const fs::path& path, const fs::path& folder) {
    const std::string relative = fs::path(path).lexically_relative(folder).string();
    return !relative.empty() && relative.rfind("..", 0) != 0;
}

// The browser that locks `folder`, once it has: a cold start takes the lock a while after
// the process starts.
std::optional<RunningBrowser> wait_for_lock(const fs::path& folder, pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        const auto running = chromium_running_on(folder.string());
        if (running && running->pid == pid)
            return running;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return chromium_running_on(folder.string());
}

// What the window's watch says about a launch, polled as the window polls it, until it knows.
std::optional<std::string> watched(const std::string& browser, const Launch& launch) {
    LaunchWatch watch(browser, launch.result);
    std::optional<std::string> warning;
    const auto give_up = launch.started + std::chrono::seconds(180);
    while (!watch.done() && std::chrono::steady_clock::now() < give_up) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - launch.started)
                .count();
        if (std::optional<std::string> said = watch.poll(seconds)) {
            EXPECT_FALSE(warning) << "a second warning: " << *said;
            warning = said;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(watch.done()) << browser << ": the watch never came to an end";
    return warning;
}

class RealSnapTest : public RealBrowserTest {
  protected:
    void SetUp() override {
        prepare_snap_case();
        if (IsSkipped() || HasFatalFailure())
            return;
        RealBrowserTest::SetUp();
    }

    // A snap's process sees its private tree as /tmp, and nothing of the machine's /tmp but
    // the X server's sockets: not Tolvane's own temporary folder.
    void expect_private_tmp(const std::string& snap, pid_t pid) const {
        const fs::path its_root = fs::path("/proc") / std::to_string(pid) / "root";
        EXPECT_TRUE(same_folder(its_root / "tmp", snap_private_tmp(snap))) << snap;
        EXPECT_FALSE(same_folder(its_root / "tmp", "/tmp")) << snap;
        EXPECT_TRUE(fs::is_directory(temp)) << temp;
        EXPECT_FALSE(fs::exists(its_root / temp.relative_path())) << snap << ": " << temp;
        EXPECT_TRUE(same_folder(its_root / "tmp/.X11-unix", "/tmp/.X11-unix")) << snap;
    }

    fs::path chromium_snap_folder() const { return home / "snap/chromium/common/chromium"; }
    fs::path firefox_snap_common() const { return home / "snap/firefox/common"; }
};

TEST_F(RealSnapTest, TheMachineIsLaidOutAsUbuntus) {
    struct Row {
        const char* label;
        std::optional<std::string> found;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"firefox", find_browser("firefox"), "/usr/bin/firefox"},
        {"chromium", find_browser("chromium"), "/snap/bin/chromium"},
        {"native firefox-esr", find_browser("firefox-esr"), std::nullopt},
        {"native chromium", find_browser("/usr/bin/chromium"), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.found, row.expected) << row.label;
    for (const char* snap : {"firefox", "chromium"}) {
        EXPECT_EQ(fs::read_symlink(fs::path("/snap/bin") / snap), "/usr/bin/snap") << snap;
        EXPECT_FALSE(snap_revision(snap).empty()) << snap;
    }

    // Tolvane, the shell and the suite see the machine's own /tmp, a checkout in it included;
    // only the snaps' private trees in it are the run's own, and closed to all but root.
    const std::optional<pid_t> outside = outside_the_simulation();
    ASSERT_TRUE(outside) << "no process above this one runs outside the simulation";
    const fs::path machine = fs::path("/proc") / std::to_string(*outside) / "root";
    EXPECT_TRUE(same_folder("/tmp", machine / "tmp"));
    const fs::path private_trees = snap_private_tmp("firefox").parent_path().parent_path();
    EXPECT_FALSE(same_folder(private_trees, machine / private_trees.relative_path()));
    const fs::perms mode = fs::status(private_trees).permissions();
    EXPECT_TRUE(mode == fs::perms::owner_all)
        << private_trees << " has mode " << std::oct << static_cast<unsigned>(mode);
}

TEST_F(RealSnapTest, FirefoxColdStartCarriesTheIdentityFromAFolderTheSnapSees) {
    for (const std::string& user_agent : {LINUX_CHROME_UA, QUOTES_UA}) {
        const std::string label = user_agent.substr(0, 40);
        const Launch launch = this->launch("firefox", user_agent);
        ASSERT_TRUE(launch.result.ok) << label << ": " << launch.result.message;
        const Seen seen = seen_by_server(launch, "snap firefox");
        ASSERT_TRUE(seen.page) << label << ": no request reached the server";
        EXPECT_EQ(seen.page->user_agent, user_agent) << label;
        ASSERT_TRUE(seen.report) << label << ": the page's script did not report";
        EXPECT_EQ(query_value(seen.report->path, "ua"), user_agent) << label;
        EXPECT_EQ(launch.warning, std::nullopt) << label;
        expect_private_tmp("firefox", launch.pid);
        ASSERT_TRUE(launch.result.profile_path) << label;
        const fs::path profile = *launch.result.profile_path;
        EXPECT_TRUE(is_below(profile, firefox_snap_common())) << profile;
        EXPECT_TRUE(firefox_profile_in_use(profile.string())) << profile;
        EXPECT_EQ(watched("firefox", launch), std::nullopt) << label;
        // The stub script and the snap exec the browser: the pid started is Firefox's.
        EXPECT_EQ(launch.result.pid, launch.pid) << label;
        end_browser(launch.pid);
    }
}

TEST_F(RealSnapTest, ChromiumColdStartLocksTheSnapsFolder) {
    const Launch launch = chromium(LINUX_CHROME_UA);
    ASSERT_TRUE(launch.result.ok) << launch.result.message;
    const Seen seen = seen_by_server(launch, "snap chromium");
    ASSERT_TRUE(seen.page) << "no request reached the server";
    EXPECT_EQ(seen.page->user_agent, LINUX_CHROME_UA);
    ASSERT_TRUE(seen.report) << "the page's script did not report";
    EXPECT_EQ(query_value(seen.report->path, "ua"), LINUX_CHROME_UA);
    EXPECT_EQ(launch.warning, std::nullopt);
    EXPECT_EQ(watched("chromium", launch), std::nullopt);
    expect_private_tmp("chromium", launch.pid);

    // The snap keeps the pid and the host name, so its lock names the process we started,
    // which runs from the snap's own tree.
    const auto running = wait_for_lock(chromium_snap_folder(), launch.pid);
    ASSERT_TRUE(running) << "no lock in " << chromium_snap_folder();
    EXPECT_EQ(running->pid, launch.pid);
    EXPECT_EQ(
        fs::read_symlink("/proc/" + std::to_string(launch.pid) + "/exe"),
        fs::path("/snap/chromium") / snap_revision("chromium") / "usr/lib/chromium-browser/chrome");
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".config/chromium/SingletonLock")));
}

TEST_F(RealSnapTest, ChromiumAlreadyRunningWarnsExactlyWhenTheIdentityIsLost) {
    // Its own folder must be one the snap may use: a non-hidden one of the home.
    const fs::path own_folder = home / "chromium-own";
    struct Row {
        const char* label;
        std::string user_agent;
        std::vector<std::string> extra;
        std::string server_sees;
        std::optional<std::string> warning;
        bool hands_over;  // the launched process gives its page to the running one and ends
    };
    const std::vector<Row> rows = {
        {"cold start", LINUX_CHROME_UA, {}, LINUX_CHROME_UA, std::nullopt, false},
        {"same identity launched again", LINUX_CHROME_UA, {}, LINUX_CHROME_UA, std::nullopt, true},
        {"already running, other User-Agent",
         FIREFOX_WINDOWS_UA,
         {},
         LINUX_CHROME_UA,
         already_running_warning("chromium"),
         true},
        {"own --user-data-dir",
         FIREFOX_WINDOWS_UA,
         {"--user-data-dir=" + own_folder.string()},
         FIREFOX_WINDOWS_UA,
         std::nullopt,
         false},
        {"own folder running, other User-Agent",
         QUOTES_UA,
         {"--user-data-dir=" + own_folder.string()},
         FIREFOX_WINDOWS_UA,
         already_running_warning("chromium"),
         true},
    };
    // Found as /snap/bin/chromium, and as Ubuntu's stub script where /snap/bin is not on PATH
    // (a session started without the snap's profile.d lines).
    struct Finding {
        const char* label;
        std::string path;
        std::string program;
    };
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const std::vector<Finding> findings = {
        {"/snap/bin", path, "/snap/bin/chromium"},
        {"stub script", "/usr/local/bin:/usr/bin:/bin", "/usr/bin/chromium-browser"},
    };
    for (const Finding& finding : findings) {
        ScopedEnv search("PATH", finding.path);
        ASSERT_EQ(find_browser("chromium"), finding.program) << finding.label;
        for (const Row& row : rows) {
            const std::string label = std::string(finding.label) + ", " + row.label;
            const Launch launch = chromium(row.user_agent, row.extra);
            ASSERT_TRUE(launch.result.ok) << label << ": " << launch.result.message;
            const Seen seen = seen_by_server(launch, "snap chromium");
            ASSERT_TRUE(seen.page) << label << ": no request reached the server";
            EXPECT_EQ(seen.page->user_agent, row.server_sees) << label;
            EXPECT_EQ(launch.warning, row.warning) << label;
            // Ending at once after handing the page over is no failure.
            if (row.hands_over) {
                EXPECT_EQ(watched("chromium", launch), std::nullopt) << label;
            }
        }
        EXPECT_TRUE(chromium_running_on(chromium_snap_folder().string()))
            << finding.label << ": " << chromium_snap_folder();
        EXPECT_TRUE(chromium_running_on(own_folder.string()))
            << finding.label << ": " << own_folder;
        end_all_browsers();
    }
}

// Brave and Chrome are not installed here; a stand-in that locks the folder each of them
// takes shows where the check must look. Brave, unlike Chrome, ignores CHROME_CONFIG_HOME.
TEST_F(RealSnapTest, BraveAndChromeAreLookedForWhereTheyLock) {
    const fs::path bin = root / "bin";
    fs::create_directories(bin);
    for (const char* name : {"brave-browser", "google-chrome"})
        fs::create_symlink(fs::path(TEST_HELPER_DIR) / "chromium_family_standin", bin / name);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    struct Case {
        const char* label;
        std::string browser;
        std::optional<std::string> chrome_config_home;
        std::optional<std::string> xdg_config_home;
        fs::path locked;
    };
    const std::vector<Case> cases = {
        {"brave, CHROME_CONFIG_HOME and XDG_CONFIG_HOME", "brave", (root / "chrome").string(),
         (root / "xdg").string(), root / "xdg/BraveSoftware/Brave-Browser"},
        {"brave, CHROME_CONFIG_HOME only", "brave", (root / "chrome").string(), std::nullopt,
         home / ".config/BraveSoftware/Brave-Browser"},
        {"chrome, CHROME_CONFIG_HOME and XDG_CONFIG_HOME", "chrome", (root / "chrome").string(),
         (root / "xdg").string(), root / "chrome/google-chrome"},
        {"chrome, XDG_CONFIG_HOME", "chrome", std::nullopt, (root / "xdg").string(),
         root / "xdg/google-chrome"},
        {"chrome, HOME", "chrome", std::nullopt, std::nullopt, home / ".config/google-chrome"},
    };
    for (const Case& c : cases) {
        ScopedEnv chrome_home("CHROME_CONFIG_HOME", c.chrome_config_home);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        const Launch first = launch(c.browser, LINUX_CHROME_UA);
        ASSERT_TRUE(first.result.ok) << c.label << ": " << first.result.message;
        EXPECT_EQ(first.warning, std::nullopt) << c.label;
        ASSERT_TRUE(wait_for_lock(c.locked, first.pid)) << c.label << ": no lock in " << c.locked;

        struct Again {
            std::string user_agent;
            std::optional<std::string> warning;
        };
        for (const Again& again : {Again{LINUX_CHROME_UA, std::nullopt},
                                   Again{QUOTES_UA, already_running_warning(c.browser)}}) {
            const Launch next = launch(c.browser, again.user_agent);
            ASSERT_TRUE(next.result.ok) << c.label << ": " << next.result.message;
            EXPECT_EQ(next.warning, again.warning) << c.label << ", " << again.user_agent;
            end_browser(next.pid);
        }
        end_browser(first.pid);
    }
}

// Launches that say "Launch OK" and yet bring no page: the watch tells, and the case itself
// fails with the browser's own words instead of waiting out the whole wait.
TEST_F(RealSnapTest, LaunchesThatFailAfterStartingAreTold) {
    // As root, chromium refuses to start without --no-sandbox; the snap runs it all the same.
    std::vector<std::string> args = chromium_extra_args();
    std::erase(args, "--no-sandbox");
    const Launch unsandboxed = launch("chromium", LINUX_CHROME_UA, args);
    ASSERT_TRUE(unsandboxed.result.ok) << unsandboxed.result.message;
    const std::optional<std::string> said = watched("chromium", unsandboxed);
    ASSERT_TRUE(said) << "no warning for a chromium that ended at once";
    const std::string tail = early_exit_warning("chromium", 0, 0)
                                 .substr(early_exit_warning("chromium", 0, 0).find(") and "));
    EXPECT_EQ(said->rfind("chromium ended ", 0), 0U) << *said;
    EXPECT_NE(said->find("(exit status "), std::string::npos) << *said;
    EXPECT_TRUE(said->ends_with(tail)) << *said;
    EXPECT_NONFATAL_FAILURE(seen_by_server(unsandboxed, "snap chromium"),
                            "Running as root without --no-sandbox is not supported");

    // A Firefox that cannot read the profile prepared for it stays up on its "Profile
    // Missing" notice. Here Tolvane's HOME is a hidden folder of the home the snap runs
    // for, so the snap's area Tolvane writes to is out of the snap's reach.
    const fs::path other_home = home / ".other-home";
    fs::create_directories(other_home);
    ScopedEnv snap_home("SNAP_REAL_HOME", home.string());
    ScopedEnv tolvane_home("HOME", other_home.string());
    const Launch unreadable = launch("firefox", LINUX_CHROME_UA);
    ASSERT_TRUE(unreadable.result.ok) << unreadable.result.message;
    ASSERT_TRUE(unreadable.result.profile_path);
    EXPECT_TRUE(is_below(*unreadable.result.profile_path, other_home))
        << *unreadable.result.profile_path;
    EXPECT_EQ(watched("firefox", unreadable),
              firefox_profile_unopened_warning("firefox", *unreadable.result.profile_path,
                                               std::nullopt, std::nullopt));
    EXPECT_TRUE(alive(unreadable.pid)) << "Firefox should still show why it cannot start";
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(RealSnapTest, NoTemporaryFirefoxProfileOutlivesTheNextLaunch) {
    // Wherever a profile could be left: the snap's folder, the snap's private /tmp (kept
    // between runs), and Tolvane's own temporary folder.
    const auto left_in = [&](const fs::path& folder) { return temporary_profiles(folder).size(); };
    std::optional<std::string> previous;
    for (const std::string& user_agent : {LINUX_CHROME_UA, QUOTES_UA}) {
        const Launch launch = this->launch("firefox", user_agent);
        ASSERT_TRUE(launch.result.ok) << launch.result.message;
        const Seen seen = seen_by_server(launch, "snap firefox");
        ASSERT_TRUE(seen.page) << "no request reached the server";
        EXPECT_EQ(seen.page->user_agent, user_agent);
        ASSERT_TRUE(launch.result.profile_path);
        if (previous) {
            EXPECT_FALSE(fs::exists(*previous)) << *previous;
        }
        EXPECT_EQ(left_in(firefox_snap_common()), 1U);
        EXPECT_EQ(left_in(snap_private_tmp("firefox")), 0U);
        EXPECT_EQ(left_in(temp), 0U);
        previous = launch.result.profile_path;
        end_browser(launch.pid);
    }

    // A profile whose Firefox still runs survives the next launch, and goes once it ends.
    const Launch running = launch("firefox", LINUX_CHROME_UA);
    ASSERT_TRUE(seen_by_server(running, "snap firefox").page);
    const Launch second = launch("firefox", FIREFOX_WINDOWS_UA);
    const Seen seen = seen_by_server(second, "snap firefox");
    ASSERT_TRUE(seen.page);
    EXPECT_EQ(seen.page->user_agent, FIREFOX_WINDOWS_UA);
    ASSERT_TRUE(running.result.profile_path);
    EXPECT_TRUE(firefox_profile_in_use(*running.result.profile_path));
    EXPECT_FALSE(fs::exists(*previous)) << *previous;
    EXPECT_EQ(left_in(firefox_snap_common()), 2U);

    end_browser(running.pid);
    end_browser(second.pid);
    EXPECT_EQ(remove_stale_firefox_profiles(), 2U);
    EXPECT_EQ(left_in(firefox_snap_common()), 0U);
    EXPECT_EQ(left_in(snap_private_tmp("firefox")), 0U);
}

}  // namespace
}  // namespace tolvane::real
