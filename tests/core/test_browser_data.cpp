// Identities with their own browser data: the folder below the application folder (made on
// first use, private, never through a link, never removed), the command lines that use it,
// Firefox's persistent profile and its preferences, the plans that choose it, and what is said
// when a link goes to the identity's browser already running.
#include "tolvane/core/browser_data.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/launch.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/launcher.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/session.hpp"

#include "../support/env.hpp"
#include "../support/files.hpp"
#include "../support/idle_browser.hpp"
#include "../support/profiles.hpp"
#include "../support/recording_browser.hpp"
#include "../support/temp_folder.hpp"
#include "../support/wait.hpp"
#include "link_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
namespace support = tolvane::testing;
using support::ArgvRecorders;
using support::ScopedEnv;
using Args = std::vector<std::string>;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class BrowserDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::canonical(temp.path());
        bin = root / "bin";
        app = root / "Tolvane";
        fs::create_directories(bin);
        fs::create_directories(app);
        fs::create_directories(root / "tmp");
    }

    BrowserDataFolder data(const std::string& family, const std::string& name = "Work") const {
        return BrowserDataFolder{app.string(), name, family};
    }

    LaunchPlan plan(const std::string& browser, const std::string& user_agent,
                    const Args& extra = {}) const {
        LaunchPlan planned{browser, "https://example.com/", user_agent, extra, "Work"};
        planned.browser_data = data(browser);
        return planned;
    }

    // Writes the application folder's library with one profile for *.example.com.
    void write_library(const Json& profile) const {
        fs::create_directories(app / "profiles");
        support::write_file(app / "profiles" / "default_profiles.json",
                            support::library_json({profile}).dump(2));
    }

    support::TempFolder temp;
    fs::path root;
    fs::path bin;
    fs::path app;
    ScopedEnv home{"HOME", temp.path().string()};
    ScopedEnv xdg_config{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv chrome_config{"CHROME_CONFIG_HOME", nullptr};
    ScopedEnv tmpdir{"TMPDIR", (temp.path() / "tmp").string()};
    ScopedEnv path{"PATH", (temp.path() / "bin").string()};
    ArgvRecorders recorders{temp.path() / "records"};
};

Json work_profile(const Json& browser_data, const Json& browser = Json()) {
    Json profile = support::profile_json("Work", "UA work", {"--x"}, "",
                                         support::rules_json({"*.example.com"}));
    if (!browser.is_null())
        profile["browser"] = browser;
    if (!browser_data.is_null())
        profile["browser_data"] = browser_data;
    return profile;
}

// Each family's command line without own data (as ever), with it, and with a --user-data-dir
// of Extra Args that wins over it; the console names the folder the browser uses.
TEST_F(BrowserDataTest, CommandLinesOfEachFamily) {
    const std::string url = "https://example.com/";
    const fs::path extra_folder = root / "mine";
    struct Row {
        std::string browser;
        std::string executable;
        bool own_data;
        Args extra;
        Args expected_tail;  // after the program
        std::optional<std::string> used;
        bool folder_made;
    };
    const std::string chromium_dir = (app / "browser-data/Work/chromium").string();
    const std::string chrome_dir = (app / "browser-data/Work/chrome").string();
    const std::string brave_dir = (app / "browser-data/Work/brave").string();
    const std::string firefox_dir = (app / "browser-data/Work/firefox").string();
    const std::vector<Row> rows = {
        {"chromium", "chromium", false, {"--x"}, {"--user-agent=UA", "--x", url}, {}, false},
        {"chromium",
         "chromium",
         true,
         {"--x"},
         {"--user-agent=UA", "--user-data-dir=" + chromium_dir, "--x", url},
         chromium_dir,
         true},
        {"chrome",
         "google-chrome",
         true,
         {},
         {"--user-agent=UA", "--user-data-dir=" + chrome_dir, url},
         chrome_dir,
         true},
        {"brave",
         "brave-browser",
         true,
         {"--lang=de"},
         {"--user-agent=UA", "--user-data-dir=" + brave_dir, "--lang=de", url},
         brave_dir,
         true},
        {"chromium",
         "chromium",
         true,
         {"--user-data-dir=" + extra_folder.string()},
         {"--user-agent=UA", "--user-data-dir=" + chromium_dir,
          "--user-data-dir=" + extra_folder.string(), url},
         extra_folder.string(),
         false},
        {"firefox",
         "firefox",
         true,
         {"--x"},
         {"--profile", firefox_dir, "--x", url},
         firefox_dir,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.browser + (row.own_data ? " with own data" : "") +
                     (row.extra.empty() ? "" : " " + row.extra.front()));
        fs::remove_all(app / "browser-data");
        const fs::path program = bin / row.executable;
        if (!fs::exists(program))
            ArgvRecorders::install(program);
        LaunchPlan planned = plan(row.browser, "UA", row.extra);
        if (!row.own_data)
            planned.browser_data.reset();
        const LaunchOutcome outcome = run_launch(planned);
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        Args command = {program.string()};
        command.insert(command.end(), row.expected_tail.begin(), row.expected_tail.end());
        EXPECT_EQ(outcome.result.command, command);
        EXPECT_EQ(recorders.wait_for(program), std::vector<Args>{command});
        EXPECT_EQ(outcome.result.data_folder, row.used);
        EXPECT_EQ(fs::exists(app / "browser-data" / "Work" / row.browser), row.folder_made);
        std::vector<std::string> muted;
        for (const ReportLine& line : outcome.report.lines) {
            if (line.text.rfind("Browser data => ", 0) == 0)
                muted.push_back(line.text);
        }
        if (!row.used) {
            EXPECT_TRUE(muted.empty());
        } else if (row.folder_made) {
            EXPECT_EQ(muted, std::vector<std::string>{"Browser data => " + *row.used});
        } else {
            EXPECT_EQ(muted, std::vector<std::string>{
                                 "Browser data => " + *row.used +
                                 " (the --user-data-dir of Extra Args, in place of the profile's "
                                 "own browser data)"});
        }
        recorders.clear();
    }
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "no temporary Firefox profile";
}

// Made on first use, readable by the user alone whatever the umask says; a later launch uses
// what is there and leaves the browser's files alone.
TEST_F(BrowserDataTest, FolderIsPrivateAndMadeOnFirstUse) {
    const mode_t old_mask = umask(0);
    const fs::path program = ArgvRecorders::install(bin / "chromium");
    const fs::path folder = app / "browser-data/Work/chromium";
    EXPECT_FALSE(fs::exists(app / "browser-data"));
    ASSERT_TRUE(run_launch(plan("chromium", "UA")).result.ok);
    umask(old_mask);
    for (const fs::path& made : {app / "browser-data", app / "browser-data/Work", folder})
        EXPECT_EQ(mode_of(made), 0700u) << made;
    support::write_file(folder / "Cookies", "kept");
    ASSERT_TRUE(run_launch(plan("chromium", "UA")).result.ok);
    EXPECT_EQ(support::read_file(folder / "Cookies"), "kept");
    EXPECT_EQ(recorders.wait_for(program, 2).size(), 2u);
}

// A link planted anywhere below the application folder leads nowhere: nothing is started and
// nothing is made at the link's target.
TEST_F(BrowserDataTest, ALinkOnTheWayIsRefused) {
    const fs::path program = ArgvRecorders::install(bin / "chromium");
    const fs::path elsewhere = root / "elsewhere";
    struct Row {
        const char* label;
        fs::path link;
    };
    const std::vector<Row> rows = {
        {"browser-data", app / "browser-data"},
        {"the identity's folder", app / "browser-data/Work"},
        {"the family's folder", app / "browser-data/Work/chromium"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(app / "browser-data");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        fs::create_directories(row.link.parent_path());
        fs::create_directory_symlink(elsewhere, row.link);
        const LaunchOutcome outcome = run_launch(plan("chromium", "UA"));
        EXPECT_FALSE(outcome.result.ok);
        EXPECT_EQ(outcome.result.message, "chromium was not started: its browser data folder " +
                                              row.link.string() +
                                              " is a symbolic link, which Tolvane does not "
                                              "follow there");
        EXPECT_EQ(outcome.report.error, outcome.result.message);
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    EXPECT_TRUE(recorders.runs(program).empty());
}

// A name no launch can use: the window and the link handler name the profile and why, start
// nothing and make nothing.
TEST_F(BrowserDataTest, UnusableNamesStartAndMakeNothing) {
    const fs::path program = ArgvRecorders::install(bin / "chromium");
    struct Row {
        Json browser_data;
        Json browser;
        std::string why;
    };
    const std::vector<Row> rows = {
        {"../escape", Json(),
         "its browser_data \"../escape\" holds \"/\" or \"\\\", so it is "
         "not one folder name"},
        {"", Json(), "its browser_data \"\" is empty"},
        {".", Json(), "its browser_data \".\" is \".\", not a folder name"},
        {"..", Json(), "its browser_data \"..\" is \"..\", not a folder name"},
        {".hidden", Json(), "its browser_data \".hidden\" starts with \".\""},
        {"a\\b", Json(),
         "its browser_data \"a\\b\" holds \"/\" or \"\\\", so it is not one "
         "folder name"},
        {std::string(101, 'w'), Json(),
         "its browser_data \"" + std::string(101, 'w') + "\" is longer than 100 bytes"},
        {"tab\there", Json(), "its browser_data \"tab\there\" holds a control character"},
        {5, Json(), "its browser_data 5 is not a folder name"},
        {"Work", "opera",
         "its browser \"opera\" is not one of chromium, chrome, brave and firefox"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        fs::remove_all(app);
        write_library(work_profile(row.browser_data, row.browser));
        const std::vector<std::string> before = support::folder_snapshot(app);

        Session session(app);
        Report report;
        EXPECT_EQ(session.plan_launch("chromium", "https://www.example.com/", report),
                  std::nullopt);
        const std::string sentence = "Profile \"Work\" cannot be launched: " + row.why + ".";
        EXPECT_EQ(report.error, sentence);
        EXPECT_EQ(report.lines, (std::vector<ReportLine>{{sentence, LogTag::warn}}));

        const std::string link = "https://www.example.com/";
        const LinkDecision decision = decide_link(app, support::views_of({link}));
        EXPECT_EQ(decision.plan, std::nullopt);
        EXPECT_EQ(decision.refusal, LinkRefusal::profile);
        EXPECT_EQ(decision.message, "Tolvane did not open \"" + link +
                                        "\": the profile \"Work\" cannot be launched: " + row.why +
                                        ".");
        EXPECT_EQ(support::folder_snapshot(app), before);
    }
    // No folder named after a browser that is not one of the families.
    fs::remove_all(app);
    write_library(work_profile("Work"));
    Session session(app);
    Report report;
    EXPECT_EQ(session.plan_launch("/opt/other/browser", "https://www.example.com/", report),
              std::nullopt);
    EXPECT_EQ(report.error,
              "Profile \"Work\" cannot be launched: its own browser data is kept "
              "for chromium, chrome, brave and firefox, not for "
              "\"/opt/other/browser\".");
    EXPECT_FALSE(fs::exists(app / "browser-data"));
    EXPECT_TRUE(recorders.runs(program).empty());
}

// The window launches in its Browser selector's browser, the link handler in the profile's own
// browser when it names one, else in the last launch's; both with the profile's own data.
TEST_F(BrowserDataTest, PlansPickTheBrowserAndTheFolder) {
    const std::string link = "https://www.example.com/";
    struct Row {
        Json browser;
        Json browser_data;
        std::string last_browser;
        std::string planned;
        std::optional<BrowserDataFolder> folder;
    };
    const std::vector<Row> rows = {
        {Json(), Json(), "brave", "brave", std::nullopt},
        {"firefox", Json(), "brave", "firefox", std::nullopt},
        {" chrome ", Json(), "", "chrome", std::nullopt},
        {"", "Work", "firefox", "firefox", data("firefox")},
        {"chromium", "Work 2", "firefox", "chromium", data("chromium", "Work 2")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.planned);
        Json library = support::library_json({work_profile(row.browser_data, row.browser)});
        Json state = Json::object();
        if (!row.last_browser.empty())
            state["last_browser"] = row.last_browser;
        std::string refusal;
        const std::optional<LaunchPlan> planned =
            link_launch_plan(library, state, link, "www.example.com", app, refusal);
        ASSERT_TRUE(planned) << refusal;
        EXPECT_EQ(planned->browser, row.planned);
        EXPECT_EQ(planned->browser_data, row.folder);
        EXPECT_EQ(link_launch_plan(library, state, link, "www.example.com").browser, row.planned);
    }
    // A link no rule claims has no identity, so no own data either.
    std::string refusal;
    const auto own =
        link_launch_plan(support::library_json({work_profile("Work", "firefox")}), Json::object(),
                         "https://other.test/", "other.test", app, refusal);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->own_identity);
    EXPECT_EQ(own->browser_data, std::nullopt);

    // The window keeps its selector's browser.
    write_library(work_profile("Work", "firefox"));
    Session session(app);
    Report report;
    const std::optional<LaunchPlan> windowed = session.plan_launch("brave", link, report);
    ASSERT_TRUE(windowed);
    EXPECT_EQ(windowed->browser, "brave");
    EXPECT_EQ(windowed->browser_data, data("brave"));
}

// What a snap or flatpak browser cannot reach is said before anything starts.
TEST(PackagedBrowserFolders, HiddenOutsideHomeOrTemporaryIsRefused) {
    const Installation native{Packaging::native, "", ""};
    const Installation snap{Packaging::snap, "chromium", ""};
    const Installation flatpak{Packaging::flatpak, "org.mozilla.firefox", ""};
    const std::string home = "/home/me";
    const std::vector<std::string> temps = {"/tmp", "/var/tmp"};
    const std::string advice =
        "; move Tolvane's folder into a folder of your home that is not hidden, such as "
        "~/Tolvane";
    struct Row {
        const Installation* installation;
        std::string folder;
        std::optional<std::string> problem;
    };
    const std::vector<Row> rows = {
        {&native, "/home/me/.local/Tolvane/browser-data/W/chromium", std::nullopt},
        {&native, "/tmp/Tolvane/browser-data/W/chromium", std::nullopt},
        {&snap, "/home/me/Tolvane/browser-data/W/chromium", std::nullopt},
        {&flatpak, "/home/me/apps/Tolvane/browser-data/W/firefox", std::nullopt},
        {&snap, "/home/me/.local/Tolvane/browser-data/W/chromium",
         "it is a snap, which cannot use the folder /home/me/.local/Tolvane/browser-data/W/"
         "chromium inside the hidden folder .local" +
             advice},
        {&flatpak, "/home/me/Apps/.tolvane/browser-data/W/firefox",
         "it is a flatpak, which cannot use the folder /home/me/Apps/.tolvane/browser-data/W/"
         "firefox inside the hidden folder .tolvane" +
             advice},
        {&snap, "/opt/Tolvane/browser-data/W/chromium",
         "it is a snap, which cannot use the folder /opt/Tolvane/browser-data/W/chromium "
         "outside your home folder /home/me" +
             advice},
        {&snap, "/home/meow/Tolvane/browser-data/W/chromium",
         "it is a snap, which cannot use the folder /home/meow/Tolvane/browser-data/W/chromium "
         "outside your home folder /home/me" +
             advice},
        {&snap, "/tmp/Tolvane/browser-data/W/chromium",
         "it is a snap, which cannot use the folder /tmp/Tolvane/browser-data/W/chromium below "
         "the system's temporary folder /tmp" +
             advice},
        {&flatpak, "/var/tmp/T/browser-data/W/firefox",
         "it is a flatpak, which cannot use the folder /var/tmp/T/browser-data/W/firefox below "
         "the system's temporary folder /var/tmp" +
             advice},
    };
    for (const Row& row : rows)
        EXPECT_EQ(packaged_folder_problem(*row.installation, row.folder, home, temps), row.problem)
            << row.folder;
}

// The launch itself asks: a snap chromium with Tolvane in a hidden folder starts nothing and
// makes nothing.
TEST_F(BrowserDataTest, ASnapThatCannotReachTheFolderStartsNothing) {
    fs::create_directories(root / "usr/bin");
    const fs::path snap_program = ArgvRecorders::install(root / "usr/bin/snap");
    fs::create_directories(root / "snap/bin");
    fs::create_symlink(snap_program, root / "snap/bin/chromium");
    fs::create_symlink(root / "snap/bin/chromium", bin / "chromium");
    const fs::path hidden_app = root / ".hidden" / "Tolvane";
    fs::create_directories(hidden_app);
    LaunchPlan planned = plan("chromium", "UA");
    planned.browser_data->app_folder = hidden_app.string();
    const LaunchOutcome outcome = run_launch(planned);
    EXPECT_FALSE(outcome.result.ok);
    // Hidden, and below the temporary folder when the tests run there: the table above
    // holds each reason; here the launch has to ask at all.
    const std::string refused =
        "chromium was not started: it is a snap, which cannot use the "
        "folder " +
        (hidden_app / "browser-data/Work/chromium").string() + " ";
    EXPECT_EQ(outcome.result.message.rfind(refused, 0), 0u) << outcome.result.message;
    EXPECT_TRUE(fs::is_empty(hidden_app));
    EXPECT_TRUE(recorders.runs(snap_program).empty());
}

// The identity's preferences go into its Firefox profile before a start, and never while a
// Firefox runs on it; the overrides an earlier start left in prefs.js go with them.
TEST_F(BrowserDataTest, FirefoxPreferencesAreWrittenOnlyWhileItIsNotRunning) {
    const fs::path program = ArgvRecorders::install(bin / "firefox");
    const fs::path profile = app / "browser-data/Work/firefox";
    ASSERT_TRUE(run_launch(plan("firefox", "UA one")).result.ok);
    const std::string first = support::read_file(profile / "user.js");
    EXPECT_EQ(first.rfind("user_pref(\"general.useragent.override\", \"UA one\");\n", 0), 0u)
        << first;
    EXPECT_NE(first.find(firefox_quiet_start_prefs()), std::string::npos);
    EXPECT_EQ(mode_of(profile / "user.js"), 0600u);

    {
        const ScopedEnv hold("TOLVANE_HOLD_LOCK", (profile / ".parentlock").string());
        support::IdleProcess running({"--profile", profile.string()}, false);
        ASSERT_TRUE(support::eventually([&] { return firefox_profile_in_use(profile.string()); }));
        const LaunchOutcome outcome = run_launch(plan("firefox", "UA two"));
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        EXPECT_TRUE(outcome.result.hands_over);
        EXPECT_EQ(support::read_file(profile / "user.js"), first) << "not touched while it runs";
    }

    support::write_file(profile / "prefs.js",
                        "// Mozilla User Preferences\n"
                        "user_pref(\"browser.startup.page\", 3);\n"
                        "user_pref(\"general.useragent.override\", \"UA one\");\n"
                        "user_pref(\"general.platform.override\", \"Win32\");\n"
                        "user_pref(\"general.oscpu.override\", \"Windows NT 10.0\");\n"
                        "user_pref(\"general.appversion.override\", \"5.0 (Windows)\");\n"
                        "user_pref(\"privacy.donottrackheader.enabled\", true);\n");
    const LaunchOutcome empty = run_launch(plan("firefox", ""));
    ASSERT_TRUE(empty.result.ok);
    EXPECT_FALSE(empty.result.hands_over);
    EXPECT_EQ(support::read_file(profile / "user.js"), firefox_quiet_start_prefs());
    EXPECT_EQ(support::read_file(profile / "prefs.js"),
              "// Mozilla User Preferences\n"
              "user_pref(\"browser.startup.page\", 3);\n"
              "user_pref(\"privacy.donottrackheader.enabled\", true);\n");
    EXPECT_EQ(recorders.wait_for(program, 3).size(), 3u);
}

// The clean-up of temporary profiles looks only at its own folders' direct entries: an
// identity's Firefox profile is never among them, even with the application folder in the
// temporary folder and a marker inside.
TEST_F(BrowserDataTest, TheTemporaryProfileCleanUpLeavesBrowserDataAlone) {
    ArgvRecorders::install(bin / "firefox");
    const fs::path tmp = root / "tmp";
    LaunchPlan planned = plan("firefox", "UA");
    planned.browser_data->app_folder = tmp.string();
    planned.browser_data->name = "tolvane-firefox-AbC123";
    ASSERT_TRUE(run_launch(planned).result.ok);
    const fs::path profile = tmp / "browser-data/tolvane-firefox-AbC123/firefox";
    support::write_file(profile / std::string(FIREFOX_PROFILE_MARKER), "");
    support::write_file(profile / "cookies.sqlite", "kept");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(profile / std::string(FIREFOX_PROFILE_MARKER), old);
    const std::vector<std::string> before = support::folder_snapshot(tmp / "browser-data");
    EXPECT_EQ(remove_stale_firefox_profiles(tmp.string()), 0u);
    remove_stale_firefox_profiles();
    ASSERT_TRUE(run_launch(planned).result.ok);
    EXPECT_EQ(support::read_file(profile / "cookies.sqlite"), "kept");
    EXPECT_TRUE(fs::exists(profile / std::string(FIREFOX_PROFILE_MARKER)));
    EXPECT_EQ(before.size(), support::folder_snapshot(tmp / "browser-data").size());
}

// A link into the identity's running browser: no "User-Agent not applied" (it is the
// identity's own browser), and a warn line only when the profile changed since it started.
TEST_F(BrowserDataTest, ALinkIntoTheRunningIdentityTellsWhatChangedSinceItStarted) {
    const fs::path program = ArgvRecorders::install(bin / "chromium");
    const fs::path folder = app / "browser-data/Work/chromium";
    ASSERT_TRUE(run_launch(plan("chromium", "UA old", {"--x"})).result.ok);
    support::IdleProcess running({"--user-agent=UA old", "--user-data-dir=" + folder.string()},
                                 false);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    fs::create_symlink(std::string(host) + "-" + std::to_string(running.pid()),
                       folder / "SingletonLock");
    const std::string changed = changed_since_start_warning("chromium", "Work");
    struct Row {
        const char* label;
        std::string user_agent;
        Args extra;
        std::optional<std::string> warning;
    };
    const std::vector<Row> rows = {
        {"unchanged", "UA old", {"--x"}, std::nullopt},
        {"User-Agent changed", "UA new", {"--x"}, changed},
        {"Extra Args changed", "UA old", {"--x", "--y"}, changed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const LaunchOutcome outcome = run_launch(plan("chromium", row.user_agent, row.extra));
        ASSERT_TRUE(outcome.result.ok);
        EXPECT_TRUE(outcome.result.hands_over);
        std::optional<std::string> warned;
        for (const ReportLine& line : outcome.report.lines) {
            if (line.tag == LogTag::warn) {
                EXPECT_FALSE(warned) << line.text;
                warned = line.text;
            }
        }
        EXPECT_EQ(warned, row.warning);
    }
    EXPECT_EQ(changed,
              "The link opened in the chromium of \"Work\", which is already running and keeps "
              "the User-Agent and Extra Args it was started with; the profile's changed ones "
              "apply once that browser is closed.");
    EXPECT_EQ(recorders.wait_for(program, 4).size(), 4u);
}

// A Firefox that holds the identity's profile and does not answer leaves the one started to
// hand the link over waiting on a dialog: the watch ends it by its pid and says so, at once
// when the profile counts a failed lock, else after FIREFOX_HAND_OVER_SECONDS.
TEST_F(BrowserDataTest, AWaitingFirefoxIsEndedAndTheUserTold) {
    fs::copy_file(fs::path(TEST_HELPER_DIR) / "idle_process", bin / "firefox");
    const fs::path profile = app / "browser-data/Work/firefox";
    ASSERT_FALSE(make_browser_data_folder(data("firefox")));
    const ScopedEnv hold("TOLVANE_HOLD_LOCK", (profile / ".parentlock").string());
    support::IdleProcess holder({"--profile", profile.string()}, false);
    ASSERT_TRUE(support::eventually([&] { return firefox_profile_in_use(profile.string()); }));
    const ScopedEnv no_hold("TOLVANE_HOLD_LOCK", nullptr);

    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "failed lock counted" : "only the time limit");
        const LaunchOutcome outcome = run_launch(plan("firefox", "UA"));
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        ASSERT_TRUE(outcome.result.hands_over);
        LaunchWatch watch("firefox", outcome.result);
        EXPECT_EQ(watch.poll(0.5), std::nullopt) << "still handing over";
        EXPECT_FALSE(watch.done());
        std::optional<std::string> said;
        if (counted) {
            support::write_file(profile / "Telemetry.FailedProfileLocks.txt", counted ? "1" : "");
            said = watch.poll(1.0);
        } else {
            EXPECT_EQ(watch.poll(FIREFOX_HAND_OVER_SECONDS - 0.5), std::nullopt);
            said = watch.poll(FIREFOX_HAND_OVER_SECONDS);
        }
        EXPECT_TRUE(watch.done());
        EXPECT_EQ(said, firefox_unreachable_warning("firefox", profile.string()));
        std::optional<int> status;
        ASSERT_TRUE(support::eventually([&] {
            status = finished_child_status(outcome.result.pid);
            return status.has_value();
        }));
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        fs::remove(profile / "Telemetry.FailedProfileLocks.txt");
    }
    EXPECT_EQ(firefox_unreachable_warning("firefox", "/p"),
              "The link did not reach the identity's firefox: a Firefox runs on /p but does not "
              "answer, so the one started to hand the link over was ended. Close that Firefox "
              "and open the link again.");
}

}  // namespace
