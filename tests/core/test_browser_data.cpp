// Identities with their own browser data: the folder below the application folder (made on
// first use, private, never through a link, never removed), the command lines that use it,
// Firefox's persistent profile and its preferences, the plans that choose it, and what is said
// when a link goes to the identity's browser already running.
#include "tolvane/core/browser_data.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/launch.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/launcher.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/own_browser.hpp"
#include "tolvane/core/posix_io.hpp"
#include "tolvane/core/session.hpp"
#include "tolvane/core/text.hpp"

#include "../support/env.hpp"
#include "../support/files.hpp"
#include "../support/idle_browser.hpp"
#include "../support/launch.hpp"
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

// What a Firefox writes into its profile once its start is over: from then on it takes links.
void finish_start(const fs::path& profile) {
    // Both keys stand in one JSON object, as one write of the file. Tests that call this want a
    // launch to hand its link over at once; tests that leave it out want a Firefox that holds the
    // profile but is still starting.
    support::write_file(profile / "sessionCheckpoints.json",
                        "{\"profile-after-change\":true,\"sessionstore-windows-restored\":true}");
}

// lstat reads the entry itself, so a symbolic link would show its own mode and not its target's.
// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0700 also fails when one of those is set. If lstat fails, the test is marked as failed and goes
// on with the zeroed struct, which gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Gives each test a private tree with three folders: "bin" as the whole PATH, "Tolvane" as the
// application folder and "tmp" as TMPDIR. HOME is the tree itself. No browser of the machine is
// found through PATH; a test has to put a program into "bin" before it can launch one.
class BrowserDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The canonical form has no symbolic link in it, so paths built from root can be compared
        // as text with what a launch reports. That also leaves the links a test plants as the only
        // ones on the way to a data folder.
        root = fs::canonical(temp.path());
        bin = root / "bin";
        app = root / "Tolvane";
        fs::create_directories(bin);
        fs::create_directories(app);
        fs::create_directories(root / "tmp");
    }

    // Names a folder without making it: application folder, identity name and browser family are
    // joined later as browser-data/<name>/<family>. For "chromium" and the default name that is
    // browser-data/Work/chromium.
    BrowserDataFolder data(const std::string& family, const std::string& name = "Work") const {
        return BrowserDataFolder{app.string(), name, family};
    }

    // The browser name is used as the family too, so this fits the four family names and no
    // program path. Own data is set in every plan made here; a test that wants none resets
    // browser_data, and one that wants another place changes its fields before launching.
    LaunchPlan plan(const std::string& browser, const std::string& user_agent,
                    const Args& extra = {}) const {
        LaunchPlan planned{browser, "https://example.com/", user_agent, extra, "Work"};
        planned.browser_data = data(browser);
        return planned;
    }

    // Writes the application folder's library with one profile for *.example.com.
    void write_library(const Json& profile) const {
        // Several tests delete the whole application folder between rows. create_directories makes
        // the missing parents as well, so this call also brings the application folder back.
        fs::create_directories(app / "profiles");
        support::write_file(app / "profiles" / "default_profiles.json",
                            support::library_json({profile}).dump(2));
    }

    // Must stay the first member. The environment variables and the recorders below are
    // initialised from temp.path(), and members are built in the order of their declaration and
    // destroyed in reverse, so the folder exists before them and outlives them.
    support::TempFolder temp;
    fs::path root;
    fs::path bin;
    fs::path app;
    // The variables are set while the fixture is built, before SetUp makes the folders they name.
    // That is early enough because nothing is launched until the test body runs. The nullptr ones
    // are meant to be unset, so settings of the user running the tests don't steer where a
    // browser's data is looked for.
    ScopedEnv home{"HOME", temp.path().string()};
    ScopedEnv xdg_config{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv chrome_config{"CHROME_CONFIG_HOME", nullptr};
    ScopedEnv tmpdir{"TMPDIR", (temp.path() / "tmp").string()};
    ScopedEnv path{"PATH", (temp.path() / "bin").string()};
    ArgvRecorders recorders{temp.path() / "records"};
};

// A null Json leaves the key out of the profile, while an empty string is written as it is. The
// difference matters: a missing browser_data means no own data, but "" is a name that is refused
// as empty. The default Extra Args are {"--x"}, which some tests replace.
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
    // expected_tail is compared word for word, order included. used is the folder the launch
    // reports and is none without own data. folder_made is about the identity's own folder, so it
    // is false when Extra Args send the browser elsewhere, even though a folder is in use.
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
    // The profile's --user-data-dir stands before the Extra Args, so one among them comes later
    // and wins: with both on the line, the browser uses "mine" and browser-data/Work/chromium
    // isn't made. Firefox gets its folder through --profile and has no User-Agent on its command
    // line; that goes into the profile's preferences.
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
        // Three rows use chromium, so a folder left by an earlier one would make folder_made look
        // true for a row that made nothing.
        fs::remove_all(app / "browser-data");
        const fs::path program = bin / row.executable;
        // The recorder is installed once for a program, though several rows may launch it.
        if (!fs::exists(program))
            ArgvRecorders::install(program);
        LaunchPlan planned = plan(row.browser, "UA", row.extra);
        if (!row.own_data)
            planned.browser_data.reset();
        const LaunchOutcome outcome = support::launch_when_ready(planned);
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        Args command = {program.string()};
        command.insert(command.end(), row.expected_tail.begin(), row.expected_tail.end());
        EXPECT_EQ(outcome.result.command, command);
        // The command in the result is what the launch says it ran; the record is what the program
        // received. Comparing with a list of one command also shows that the program ran once for
        // this row.
        EXPECT_EQ(recorders.wait_for(program), std::vector<Args>{command});
        EXPECT_EQ(outcome.result.data_folder, row.used);
        EXPECT_EQ(fs::exists(app / "browser-data" / "Work" / row.browser), row.folder_made);
        std::vector<std::string> muted;
        for (const ReportLine& line : outcome.report.lines) {
            // rfind with position 0 can match at the start of the text only, so this is a "starts
            // with" test and skips lines that mention the words further on.
            if (line.text.rfind("Browser data => ", 0) == 0)
                muted.push_back(line.text);
        }
        // Three cases: no line at all without own data, the plain folder when the identity's own
        // is used, and the folder with its reason when Extra Args replaced it. The lists are
        // compared whole, so a second such line would fail too.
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
        // Without this the next row for the same program would find this row's run in the records,
        // and its comparison with a single command would fail.
        recorders.clear();
    }
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "no temporary Firefox profile";
}

// Made on first use, readable by the user alone whatever the umask says; a later launch uses
// what is there and leaves the browser's files alone.
TEST_F(BrowserDataTest, FolderIsPrivateAndMadeOnFirstUse) {
    // With a mask of 0 the system takes nothing away from the mode asked for, so folders made with
    // the usual 0777 would come out open to everyone. Reading 0700 below therefore shows that the
    // launch asks for it. The mask belongs to the whole process, which is why it is put back.
    const mode_t old_mask = umask(0);
    const fs::path program = ArgvRecorders::install(bin / "chromium");
    const fs::path folder = app / "browser-data/Work/chromium";
    EXPECT_FALSE(fs::exists(app / "browser-data"));
    ASSERT_TRUE(support::launch_when_ready(plan("chromium", "UA")).result.ok);
    umask(old_mask);
    for (const fs::path& made : {app / "browser-data", app / "browser-data/Work", folder})
        EXPECT_EQ(mode_of(made), 0700u) << made;
    // Stands for data the browser keeps between runs. The second launch meets a folder that
    // already exists, and must neither empty it nor write over this file.
    support::write_file(folder / "Cookies", "kept");
    ASSERT_TRUE(support::launch_when_ready(plan("chromium", "UA")).result.ok);
    EXPECT_EQ(support::read_file(folder / "Cookies"), "kept");
    EXPECT_EQ(recorders.wait_for(program, 2).size(), 2u);
}

// Folders made before Tolvane used them (by hand, by an unpacked archive) may be open to others;
// each step is closed to 0700 before the browser gets it, and the files in it are left alone.
TEST_F(BrowserDataTest, AnOpenFolderThereIsMadePrivate) {
    const fs::path program = ArgvRecorders::install(bin / "chromium");
    const fs::path folder = app / "browser-data/Work/chromium";
    // All three levels are checked, since access to the innermost folder also depends on the ones
    // above it. The application folder itself is not in the list.
    const std::vector<fs::path> steps = {app / "browser-data", app / "browser-data/Work", folder};
    // The modes open the folders in different ways: 0755 lets group and others read, 0770 gives
    // the group everything, 0707 gives others everything and the group nothing. The trace below
    // prints them in decimal, so a failure shows 493, 504 or 455.
    for (const mode_t mode : {mode_t{0755}, mode_t{0770}, mode_t{0707}}) {
        SCOPED_TRACE(std::to_string(mode));
        fs::remove_all(app / "browser-data");
        fs::create_directories(folder);
        support::write_file(folder / "Cookies", "kept");
        // chmod sets the mode exactly, whereas the mode create_directories leaves depends on the
        // umask of whoever runs the tests.
        for (const fs::path& step : steps)
            ASSERT_EQ(chmod(step.c_str(), mode), 0);
        ASSERT_TRUE(support::launch_when_ready(plan("chromium", "UA")).result.ok);
        for (const fs::path& step : steps)
            EXPECT_EQ(mode_of(step), 0700u) << step;
        EXPECT_EQ(support::read_file(folder / "Cookies"), "kept");
    }
    // The records aren't cleared between the modes, so the three launches add up to three runs.
    EXPECT_EQ(recorders.wait_for(program, 3).size(), 3u);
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
    // The link is planted at a different depth in each row, and the message has to name that very
    // step. With the link at browser-data/Work it ends there and doesn't go on to the chromium
    // folder below.
    const std::vector<Row> rows = {
        {"browser-data", app / "browser-data"},
        {"the identity's folder", app / "browser-data/Work"},
        {"the family's folder", app / "browser-data/Work/chromium"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // remove_all deletes a symbolic link itself and doesn't go into its target, so clearing
        // the last row's link leaves "elsewhere" to the next line.
        fs::remove_all(app / "browser-data");
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        // Only the steps above the link are made as real folders. For the first row that is the
        // application folder, which exists already; for the last it is browser-data/Work.
        fs::create_directories(row.link.parent_path());
        fs::create_directory_symlink(elsewhere, row.link);
        const LaunchOutcome outcome = support::launch_when_ready(plan("chromium", "UA"));
        EXPECT_FALSE(outcome.result.ok);
        EXPECT_EQ(outcome.result.message, "chromium was not started: its browser data folder " +
                                              row.link.string() +
                                              " is a symbolic link, which Tolvane does not "
                                              "follow there");
        EXPECT_EQ(outcome.report.error, outcome.result.message);
        // An empty target shows that the refusal comes before anything is made through the link; a
        // folder made first and checked afterwards would leave "chromium" or "Work" in here.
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
    // The names go as far as the rule: 101 letters are one byte over the limit of 100, and the
    // number 5 is shown without quotes because it isn't a string. In the last row the name is fine
    // and the browser is at fault, as "opera" has no family folder.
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
        // Taken after the library is written and before either route plans, so the comparison at
        // the end of the row covers both the window's session and the link handler.
        const std::vector<std::string> before = support::folder_snapshot(app);

        Session session(app);
        Report report;
        // The browser chosen in the window is chromium in all rows, a good one. The refusal
        // therefore comes from the profile, even in the "opera" row, where the window would not
        // have used the profile's browser.
        EXPECT_EQ(session.plan_launch("chromium", "https://www.example.com/", report),
                  std::nullopt);
        const std::string sentence = "Profile \"Work\" cannot be launched: " + row.why + ".";
        EXPECT_EQ(report.error, sentence);
        // The whole list is compared: the user gets this one warn line and no half-finished launch
        // report around it.
        EXPECT_EQ(report.lines, (std::vector<ReportLine>{{sentence, LogTag::warn}}));

        const std::string link = "https://www.example.com/";
        // The same reason has to reach the user by the second route, inside the link handler's own
        // sentence. The refusal kind tells this case apart from a link that is itself unusable.
        const LinkDecision decision = support::decide_command_line(app, {link});
        EXPECT_EQ(decision.plan, std::nullopt);
        EXPECT_EQ(decision.refusal, LinkRefusal::profile);
        EXPECT_EQ(decision.message, "Tolvane did not open \"" + link +
                                        "\": the profile \"Work\" cannot be launched: " + row.why +
                                        ".");
        EXPECT_EQ(support::folder_snapshot(app), before);
    }
    // No folder named after a browser that is not one of the families.
    fs::remove_all(app);
    // This profile names no browser and its data name is good, so the program chosen in the window
    // is the only thing left that can be refused.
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

// Extra Args that would take an identity away from its own data refuse the launch in the
// window and for a link, naming the profile and the argument as written; everything else
// starts on the identity's folder, or on a --user-data-dir that names a folder, as said.
TEST_F(BrowserDataTest, ExtraArgsAgainstOwnData) {
    const std::string mine = (root / "mine").string();
    const std::string never_chromium =
        "which names no folder, so chromium would open on your own browser data instead of its "
        "own";
    const std::string other_profile =
        "which would open firefox on another profile than its own browser data";
    const std::string no_links =
        "which would keep its firefox from taking the next links, so they would find its "
        "browser data locked";
    // refused_because holds the argument in quotes and the reason, just as they appear in the
    // message, and decides which half of the loop body runs. used counts only for rows that
    // launch, so the refused ones leave it empty.
    struct Row {
        std::string browser;
        Args extra;
        std::optional<std::string> refused_because;  // none: it launches
        std::string used;                            // the folder it launches on
    };
    const std::string own_chromium = (app / "browser-data/Work/chromium").string();
    const std::string own_firefox = (app / "browser-data/Work/firefox").string();
    // For chromium the last --user-data-dir decides: a folder followed by an empty one is refused,
    // an empty one followed by a folder launches on that folder. One dash counts like two, and
    // what follows a bare "--" isn't read as a switch. For firefox the case of the letters doesn't
    // matter either, so "--PROFILE=" is caught. Switches of the other browser are let through,
    // such as "-P" for chromium.
    const std::vector<Row> rows = {
        {"chromium", {"--user-data-dir="}, "\"--user-data-dir=\", " + never_chromium, ""},
        {"chromium", {"--user-data-dir"}, "\"--user-data-dir\", " + never_chromium, ""},
        {"chromium", {"-user-data-dir="}, "\"-user-data-dir=\", " + never_chromium, ""},
        {"chromium",
         {"--user-data-dir=" + mine, "--user-data-dir="},
         "\"--user-data-dir=\", " + never_chromium,
         ""},
        {"chromium", {"--user-data-dir=" + mine}, std::nullopt, mine},
        {"chromium", {"--user-data-dir=", "--user-data-dir=" + mine}, std::nullopt, mine},
        {"chromium", {"--lang=de", "--", "--user-data-dir="}, std::nullopt, own_chromium},
        {"chromium", {"--new-instance", "-P"}, std::nullopt, own_chromium},
        {"firefox", {"--profile", mine}, "\"--profile\", " + other_profile, ""},
        {"firefox", {"-profile", mine}, "\"-profile\", " + other_profile, ""},
        {"firefox", {"--PROFILE=" + mine}, "\"--PROFILE=" + mine + "\", " + other_profile, ""},
        {"firefox", {"-P"}, "\"-P\", " + other_profile, ""},
        {"firefox", {"-p", "default"}, "\"-p\", " + other_profile, ""},
        {"firefox", {"-ProfileManager"}, "\"-ProfileManager\", " + other_profile, ""},
        {"firefox", {"--new-instance"}, "\"--new-instance\", " + no_links, ""},
        {"firefox", {"-no-remote"}, "\"-no-remote\", " + no_links, ""},
        {"firefox", {"--private-window", "--user-data-dir="}, std::nullopt, own_firefox},
    };
    ArgvRecorders::install(bin / "chromium");
    ArgvRecorders::install(bin / "firefox");
    const std::string link = "https://www.example.com/";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.browser + " " + join_with_spaces(row.extra));
        fs::remove_all(app);
        Json profile = work_profile("Work", row.browser);
        // Takes the place of the "--x" that work_profile puts in, so the row's arguments are the
        // only ones judged.
        profile["extra_args"] = row.extra;
        write_library(profile);

        Session session(app);
        Report report;
        // The window is given the row's browser and the link handler finds the same one in the
        // profile. Both should come to the same verdict for the same saved profile.
        const std::optional<LaunchPlan> windowed = session.plan_launch(row.browser, link, report);
        const LinkDecision decision = support::decide_command_line(app, {link});
        if (row.refused_because) {
            const std::string why = "its Extra Args hold " + *row.refused_because;
            EXPECT_EQ(windowed, std::nullopt);
            EXPECT_EQ(report.error, "Profile \"Work\" cannot be launched: " + why + ".");
            EXPECT_EQ(report.status, "Launch failed.");
            EXPECT_EQ(report.lines, (std::vector<ReportLine>{{*report.error, LogTag::warn}}));
            EXPECT_EQ(decision.plan, std::nullopt);
            EXPECT_EQ(decision.refusal, LinkRefusal::profile);
            EXPECT_EQ(decision.message, "Tolvane did not open \"" + link +
                                            "\": the profile \"Work\" cannot be launched: " + why +
                                            ".");
            // The refusal falls while planning, before any step that would make the folder. The
            // row ends here, as there is no plan to launch.
            EXPECT_FALSE(fs::exists(app / "browser-data"));
            continue;
        }
        ASSERT_TRUE(windowed) << report.error.value_or("");
        ASSERT_TRUE(decision.plan) << decision.message;
        // The link handler's plan is the one launched. Its reported folder tells whether the
        // identity's own data or the folder from Extra Args was used.
        const LaunchOutcome outcome = support::launch_when_ready(*decision.plan);
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        EXPECT_EQ(outcome.result.data_folder, row.used);
    }
}

// One folder holds one identity: two profiles naming the same browser data are both refused,
// each sentence naming the other, in the window and for a link; nothing is made.
TEST_F(BrowserDataTest, TwoProfilesOnOneFolderAreRefused) {
    ArgvRecorders::install(bin / "chromium");
    Json work = work_profile("Shared", "chromium");
    Json home_profile =
        support::profile_json("Home", "UA home", {}, "", support::rules_json({"home.test"}));
    home_profile["browser_data"] = "Shared";
    // Has no browser_data and stands first in the library, so a check that took a missing name for
    // a shared one would trip over it. It is planned at the end, after both refusals.
    Json unticked = support::profile_json("Plain", "UA", {}, "", support::rules_json({"p.test"}));
    fs::create_directories(app / "profiles");
    support::write_file(app / "profiles/default_profiles.json",
                        support::library_json({unticked, work, home_profile}).dump(2));
    const std::string reason =
        "names the same browser data \"Shared\", and two identities on one folder would share "
        "their logins; give one of them a folder of its own (untick \"Own browser data\", save, "
        "tick it, save).";
    struct Row {
        std::string link;
        std::string profile;
        std::string other;
    };
    // The same pair is asked from both sides, since the profile that claims the link must be the
    // one refused and the other the one named. If only the later of the two were refused, the Work
    // row would get a plan.
    for (const Row& row : {Row{"https://www.example.com/", "Work", "Home"},
                           Row{"https://home.test/", "Home", "Work"}}) {
        SCOPED_TRACE(row.profile);
        const std::string sentence = "Profile \"" + row.profile +
                                     "\" cannot be launched: the profile \"" + row.other + "\" " +
                                     reason;
        Session session(app);
        Report report;
        EXPECT_EQ(session.plan_launch("chromium", row.link, report), std::nullopt);
        EXPECT_EQ(report.error, sentence);
        const LinkDecision decision = support::decide_command_line(app, {row.link});
        EXPECT_EQ(decision.refusal, LinkRefusal::profile);
        EXPECT_EQ(decision.message, "Tolvane did not open \"" + row.link + "\": the profile \"" +
                                        row.profile + "\" cannot be launched: the profile \"" +
                                        row.other + "\" " + reason);
    }
    // A profile without own data is not concerned.
    Session session(app);
    Report report;
    EXPECT_TRUE(session.plan_launch("chromium", "https://p.test/", report)) << *report.error;
    EXPECT_FALSE(fs::exists(app / "browser-data"));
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
    // The profile's browser comes first, with blanks around it ignored, so " chrome " plans
    // chrome. An empty one counts as none and falls back to last_browser: "" with "firefox" plans
    // firefox. The data folder follows the browser that was planned, so that row expects the
    // firefox folder of "Work".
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
        // The key is left out and not written as empty, like the state before any launch was
        // remembered.
        if (!row.last_browser.empty())
            state["last_browser"] = row.last_browser;
        std::string refusal;
        const std::optional<LaunchPlan> planned =
            link_launch_plan(library, state, link, "www.example.com", app, refusal);
        ASSERT_TRUE(planned) << refusal;
        EXPECT_EQ(planned->browser, row.planned);
        EXPECT_EQ(planned->browser_data, row.folder);
    }
    // A link no rule claims has no identity, so no own data either.
    std::string refusal;
    // The profile claims *.example.com and the link goes to other.test. The plan still exists, but
    // it must not pick up the data folder of a profile whose rules don't match.
    const auto own =
        link_launch_plan(support::library_json({work_profile("Work", "firefox")}), Json::object(),
                         "https://other.test/", "other.test", app, refusal);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->own_identity);
    EXPECT_EQ(own->browser_data, std::nullopt);

    // The window keeps its selector's browser.
    write_library(work_profile("Work", "firefox"));
    // The profile says firefox and the window says brave. The window wins, and the folder goes
    // with it to browser-data/Work/brave, so an identity has separate data for each family it is
    // launched in.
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
    // Native browsers pass wherever the folder is. For packaged ones the reason depends on the
    // place: /tmp/Tolvane is also outside the home, yet the message speaks of the temporary
    // folder, so that reason goes first. /home/meow begins with the same letters as /home/me but
    // isn't inside it, which a plain comparison of text prefixes would get wrong.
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
    // Builds the chain a snap command has: bin/chromium links to snap/bin/chromium, which links to
    // usr/bin/snap. The launcher has to look at where the links lead, as the name found in PATH is
    // plain "chromium". The recorder sits at the end of the chain and would note a run.
    fs::create_directories(root / "usr/bin");
    const fs::path snap_program = ArgvRecorders::install(root / "usr/bin/snap");
    fs::create_directories(root / "snap/bin");
    fs::create_symlink(snap_program, root / "snap/bin/chromium");
    fs::create_symlink(root / "snap/bin/chromium", bin / "chromium");
    const fs::path hidden_app = root / ".hidden" / "Tolvane";
    fs::create_directories(hidden_app);
    LaunchPlan planned = plan("chromium", "UA");
    // Only the application folder moves. The name and family stay, so the folder in question is
    // .hidden/Tolvane/browser-data/Work/chromium.
    planned.browser_data->app_folder = hidden_app.string();
    const LaunchOutcome outcome = support::launch_when_ready(planned);
    EXPECT_FALSE(outcome.result.ok);
    // Hidden, and below the temporary folder when the tests run there: the table above
    // holds each reason; here the launch has to ask at all.
    const std::string refused =
        "chromium was not started: it is a snap, which cannot use the "
        "folder " +
        (hidden_app / "browser-data/Work/chromium").string() + " ";
    // Compares the beginning of the message only, because the reason that follows depends on where
    // the temporary tree lies on this machine.
    EXPECT_EQ(outcome.result.message.rfind(refused, 0), 0u) << outcome.result.message;
    EXPECT_TRUE(fs::is_empty(hidden_app));
    EXPECT_TRUE(recorders.runs(snap_program).empty());
}

// The identity's preferences go into its Firefox profile before a start, and never while a
// Firefox runs on it; the overrides an earlier start left in prefs.js go with them.
TEST_F(BrowserDataTest, FirefoxPreferencesAreWrittenOnlyWhileItIsNotRunning) {
    const fs::path program = ArgvRecorders::install(bin / "firefox");
    const fs::path profile = app / "browser-data/Work/firefox";
    // Starts on a profile that doesn't exist yet, so user.js comes from this launch alone. Its
    // first line must be the User-Agent override and the quiet start preferences must be in it
    // somewhere.
    ASSERT_TRUE(support::launch_when_ready(plan("firefox", "UA one")).result.ok);
    const std::string first = support::read_file(profile / "user.js");
    EXPECT_EQ(first.rfind("user_pref(\"general.useragent.override\", \"UA one\");\n", 0), 0u)
        << first;
    EXPECT_NE(first.find(firefox_quiet_start_prefs()), std::string::npos);
    EXPECT_EQ(mode_of(profile / "user.js"), 0600u);

    {
        // The child inherits this variable, which tells it which file to lock, so it has to be set
        // before the process is made. At the end of the block both go, the process first, and the
        // launch after it must find the profile free again.
        const ScopedEnv hold("TOLVANE_HOLD_LOCK", (profile / ".parentlock").string());
        support::IdleProcess running({"--profile", profile.string()}, false);
        // The child takes its lock some time after it was started. Launching before that would
        // test a profile that looks free.
        ASSERT_TRUE(support::eventually([&] { return firefox_profile_in_use(profile.string()); }));
        finish_start(profile);
        const LaunchOutcome outcome = support::launch_when_ready(plan("firefox", "UA two"));
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        EXPECT_TRUE(outcome.result.hands_over);
        // The User-Agent changed from "UA one" to "UA two", so a launch that wrote the preferences
        // anyway would show here. The running Firefox takes the link and keeps the preferences it
        // began with.
        EXPECT_EQ(support::read_file(profile / "user.js"), first) << "not touched while it runs";
    }

    // Mixes four identity overrides with two settings of the user's own. Firefox keeps in prefs.js
    // what user.js once set, so dropping an override from user.js isn't enough to end it.
    support::write_file(profile / "prefs.js",
                        "// Mozilla User Preferences\n"
                        "user_pref(\"browser.startup.page\", 3);\n"
                        "user_pref(\"general.useragent.override\", \"UA one\");\n"
                        "user_pref(\"general.platform.override\", \"Win32\");\n"
                        "user_pref(\"general.oscpu.override\", \"Windows NT 10.0\");\n"
                        "user_pref(\"general.appversion.override\", \"5.0 (Windows)\");\n"
                        "user_pref(\"privacy.donottrackheader.enabled\", true);\n");
    // An empty User-Agent means no override: user.js shrinks to the quiet start preferences, and
    // the four general.* lines leave prefs.js while the others keep their text and order.
    const LaunchOutcome empty = support::launch_when_ready(plan("firefox", ""));
    ASSERT_TRUE(empty.result.ok);
    EXPECT_FALSE(empty.result.hands_over);
    EXPECT_EQ(support::read_file(profile / "user.js"), firefox_quiet_start_prefs());
    EXPECT_EQ(support::read_file(profile / "prefs.js"),
              "// Mozilla User Preferences\n"
              "user_pref(\"browser.startup.page\", 3);\n"
              "user_pref(\"privacy.donottrackheader.enabled\", true);\n");
    // The launch that handed over counts too, as it also runs the program to pass the link on:
    // first start, hand-over, start without User-Agent.
    EXPECT_EQ(recorders.wait_for(program, 3).size(), 3u);
}

// A Firefox of the identity that Tolvane started moments ago has not taken its profile yet: a
// launch that comes now waits for it and hands the link over, rather than starting a second
// Firefox that would only find the profile locked.
TEST_F(BrowserDataTest, ALaunchWaitsForTheIdentitysFirefoxStillStarting) {
    const fs::path program = ArgvRecorders::install(bin / "firefox");
    const fs::path profile = app / "browser-data/Work/firefox";
    // A false result means the folder could be made; a value would be the reason why not. The test
    // needs the folder before any launch so that it can put files of its own there.
    ASSERT_FALSE(make_browser_data_folder(data("firefox")));
    // Text that no launch would write. If it is still there at the end, no launch took the profile
    // for free and prepared it for a start.
    support::write_file(profile / "user.js", "as the running one has it\n");
    // Stands for the Firefox started moments ago; it takes the profile's lock once its lock
    // file is renamed into place (the lock goes with the file).
    const fs::path staged = profile / "staged-parentlock";
    std::optional<support::IdleProcess> starting;
    {
        // The process locks the staged file and not .parentlock, so it runs on the profile while
        // the profile still looks unlocked. The variable is gone after the block, and the program
        // launched later doesn't inherit it.
        const ScopedEnv hold("TOLVANE_HOLD_LOCK", staged.string());
        starting.emplace(Args{"--profile", profile.string()}, false);
    }
    ASSERT_TRUE(support::eventually([&] { return fs::exists(staged.string() + ".ready"); }));
    // The file stands beside the profile folder, not in it, and holds the pid as decimal digits.
    // It is how a later launch learns that a Firefox is on its way. The process must be alive, as
    // its pid is what the launch waits on.
    support::write_file(app / "browser-data/Work/firefox.starting",
                        std::to_string(starting->pid()));
    // Written early on purpose: from now on the missing lock is the one thing that keeps the
    // launch waiting, so the rename below is enough to release it.
    finish_start(profile);

    // Set by the launching thread and read by this one while both run, hence atomic. outcome needs
    // no such care because it is read only after join.
    std::atomic<bool> returned = false;
    std::optional<LaunchOutcome> outcome;
    std::thread launch([&] {
        outcome = support::launch_when_ready(plan("firefox", "UA"));
        returned = true;
    });
    // A launch that didn't wait would be back well within 1.5 seconds. The check has to come
    // before the rename, since afterwards the launch may return at any moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(returned) << "waits while the identity's Firefox is starting";
    fs::rename(staged, profile / ".parentlock");
    launch.join();
    ASSERT_TRUE(outcome && outcome->result.ok);
    EXPECT_TRUE(outcome->result.hands_over);
    EXPECT_EQ(support::read_file(profile / "user.js"), "as the running one has it\n");
    // One run, the one that hands the link over. A second Firefox started on the profile would
    // show up as another.
    EXPECT_EQ(recorders.wait_for(program).size(), 1u);
}

// An attempt says "try again" wherever the launch has to wait, having started, written and
// recorded nothing; once the time is up it goes ahead: a Firefox that holds the profile gets
// the link, else one is started.
TEST_F(BrowserDataTest, AnAttemptNeverWaitsAndGoesAheadOnceTheTimeIsUp) {
    const fs::path program = ArgvRecorders::install(bin / "firefox");
    const fs::path profile = app / "browser-data/Work/firefox";
    const fs::path identity = app / "browser-data/Work";
    // Keeps a lock request from the surrounding environment away from the processes below, above
    // all the second row's Firefox, which must run without holding the profile.
    const ScopedEnv no_hold("TOLVANE_HOLD_LOCK", nullptr);
    struct Row {
        const char* label;
        bool holds_profile;         // a Firefox has locked the profile, not yet taking links
        bool launched_moments_ago;  // a Firefox Tolvane started has not locked it yet
        bool start_lock_held;       // another launch is deciding right now
        bool hands_over_at_last;
    };
    // The last column follows from the first: a link can be handed over only to a Firefox that has
    // the profile's lock. In the other two rows nobody holds it when the time is up, so a new one
    // is started.
    const std::vector<Row> rows = {
        {"still starting, profile locked", true, false, false, true},
        {"started moments ago, profile not locked yet", false, true, false, false},
        {"another launch holds the start lock", false, false, true, false},
    };
    std::size_t started = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(app / "browser-data");
        ASSERT_FALSE(make_browser_data_folder(data("firefox")));
        support::write_file(profile / "user.js", "as it was\n");
        // Made beforehand so that the snapshots can stay equal: an attempt that opens the lock
        // file finds it there and adds nothing to the folder.
        support::write_file(identity / "firefox.lock", "");  // left by an earlier launch
        std::optional<support::IdleProcess> firefox;
        if (row.holds_profile) {
            const ScopedEnv hold("TOLVANE_HOLD_LOCK", (profile / ".parentlock").string());
            firefox.emplace(Args{"--profile", profile.string()}, false);
            ASSERT_TRUE(
                support::eventually([&] { return firefox_profile_in_use(profile.string()); }));
            // Firefox on Unix marks a profile in use with a symbolic link named "lock" whose
            // target is an address, ":+" and the pid. It needs the process to exist first, as the
            // pid is part of it.
            fs::create_symlink("127.0.0.1:+" + std::to_string(firefox->pid()), profile / "lock");
        } else if (row.launched_moments_ago) {
            firefox.emplace(Args{"--profile", profile.string()}, false);
            support::write_file(identity / "firefox.starting", std::to_string(firefox->pid()));
        }
        // Declared outside the if so that the lock lasts through all attempts of the row and goes
        // with the descriptor at the end. A flock belongs to the opened file, so an attempt that
        // opens the file anew is kept out even within the same process.
        UniqueFd start_lock;
        if (row.start_lock_held) {
            start_lock = UniqueFd(open((identity / "firefox.lock").c_str(), O_RDWR));
            ASSERT_EQ(flock(start_lock.get(), LOCK_EX | LOCK_NB), 0);
        }
        const std::vector<std::string> before = support::folder_snapshot(app);
        // The time already waited is passed in, so no test time goes by: the values run from the
        // first attempt to half a second before the limit. All of them must say "try again".
        for (const double waited : {0.0, 1.0, OWN_FIREFOX_WAIT_SECONDS - 0.5}) {
            const LaunchAttempt attempt = attempt_launch(plan("firefox", "UA"), waited);
            EXPECT_TRUE(attempt.try_again) << waited;
            EXPECT_FALSE(attempt.outcome.result.ok);
        }
        EXPECT_EQ(support::folder_snapshot(app), before) << "nothing written while it waits";
        // Not one attempt may have run the program, so the count is still that of the earlier
        // rows. The records are kept across rows and started keeps step with them.
        EXPECT_EQ(recorders.runs(program).size(), started);

        // Exactly at the limit the answer changes. In the third row the start lock is still held
        // by the test at this point, and the launch goes ahead in spite of it.
        const LaunchAttempt last = attempt_launch(plan("firefox", "UA"), OWN_FIREFOX_WAIT_SECONDS);
        EXPECT_FALSE(last.try_again);
        ASSERT_TRUE(last.outcome.result.ok) << last.outcome.result.message;
        EXPECT_EQ(last.outcome.result.hands_over, row.hands_over_at_last);
        // Compares two truths: user.js is unchanged if and only if the link was handed over. In
        // the first row both are true; in the other two a Firefox is started and the text has been
        // replaced.
        EXPECT_EQ(support::read_file(profile / "user.js") == "as it was\n", row.hands_over_at_last)
            << "the preferences are written only for a Firefox started on them";
        EXPECT_EQ(recorders.wait_for(program, ++started).size(), started);
    }

    // A Firefox that finished its start takes the link at once.
    fs::remove_all(app / "browser-data");
    ASSERT_FALSE(make_browser_data_folder(data("firefox")));
    const ScopedEnv hold("TOLVANE_HOLD_LOCK", (profile / ".parentlock").string());
    support::IdleProcess running({"--profile", profile.string()}, false);
    ASSERT_TRUE(support::eventually([&] { return firefox_profile_in_use(profile.string()); }));
    fs::create_symlink("127.0.0.1:+" + std::to_string(running.pid()), profile / "lock");
    finish_start(profile);
    // A waited time of 0 is enough here. The difference from the first row is finish_start: the
    // profile is locked in both, but this Firefox takes links already.
    const LaunchAttempt ready = attempt_launch(plan("firefox", "UA"), 0.0);
    EXPECT_FALSE(ready.try_again);
    EXPECT_TRUE(ready.outcome.result.hands_over);
}

// The clean-up of temporary profiles looks only at its own folders' direct entries: an
// identity's Firefox profile is never among them, even with the application folder in the
// temporary folder and a marker inside.
TEST_F(BrowserDataTest, TheTemporaryProfileCleanUpLeavesBrowserDataAlone) {
    ArgvRecorders::install(bin / "firefox");
    const fs::path tmp = root / "tmp";
    LaunchPlan planned = plan("firefox", "UA");
    // Puts the identity's data straight into the folder that the clean-up goes through, under a
    // name shaped like a temporary profile's. What protects it is its place: the clean-up meets
    // "browser-data" there and doesn't look inside.
    planned.browser_data->app_folder = tmp.string();
    planned.browser_data->name = "tolvane-firefox-AbC123";
    ASSERT_TRUE(support::launch_when_ready(planned).result.ok);
    const fs::path profile = tmp / "browser-data/tolvane-firefox-AbC123/firefox";
    support::write_file(profile / std::string(FIREFOX_PROFILE_MARKER), "");
    support::write_file(profile / "cookies.sqlite", "kept");
    // Two hours of age take away the excuse that the marker was too fresh to be cleaned up.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    fs::last_write_time(profile / std::string(FIREFOX_PROFILE_MARKER), old);
    const std::vector<std::string> before = support::folder_snapshot(tmp / "browser-data");
    // First with the folder given, where the count can be checked, then without one; TMPDIR names
    // the same folder here. The launch that follows must leave the profile standing as well.
    EXPECT_EQ(remove_stale_firefox_profiles(tmp.string()), 0u);
    remove_stale_firefox_profiles();
    ASSERT_TRUE(support::launch_when_ready(planned).result.ok);
    EXPECT_EQ(support::read_file(profile / "cookies.sqlite"), "kept");
    EXPECT_TRUE(fs::exists(profile / std::string(FIREFOX_PROFILE_MARKER)));
    // Only the number of entries is compared, because the launch in between may write its
    // preferences again.
    EXPECT_EQ(before.size(), support::folder_snapshot(tmp / "browser-data").size());
}

// Chromiums started at once on one folder can each take it for their own: a launch that
// comes while the identity's Chromium, started moments ago, has not taken its singleton lock
// yet waits for it and then hands the link over; one that ended without the lock, or has not
// taken it within CHROMIUM_LOCK_SECONDS, is taken for gone and the launch starts another.
TEST_F(BrowserDataTest, AChromiumStartedMomentsAgoIsWaitedForUntilItHoldsItsData) {
    // A copy of the idle helper takes the browser's place, since the test needs processes that
    // stay alive after the launch. A recorder would leave nothing to wait for.
    fs::copy_file(fs::path(TEST_HELPER_DIR) / "idle_process", bin / "chromium");
    const fs::path folder = app / "browser-data/Work/chromium";
    const fs::path starting = app / "browser-data/Work/chromium.starting";
    // The buffer is zeroed and one byte is held back, so the name ends with a null byte even if
    // gethostname has to cut it short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // Expects a real start and no hand-over, and checks that the new pid was written to
    // chromium.starting, which is what later launches go by. The caller has to end the process it
    // gets back.
    const auto start = [&] {
        const LaunchOutcome outcome = support::launch_when_ready(plan("chromium", "UA"));
        EXPECT_TRUE(outcome.result.ok) << outcome.result.message;
        EXPECT_FALSE(outcome.result.hands_over);
        EXPECT_EQ(support::read_file(starting), std::to_string(outcome.result.pid));
        return static_cast<pid_t>(outcome.result.pid);
    };
    // The browsers are children of this test. Without waitpid a killed one would stay as a zombie
    // whose pid still exists, and a launch could take it for running.
    const auto end = [](pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    };

    const pid_t first = start();
    ASSERT_GT(first, 0);
    for (const double waited : {0.0, 1.0})
        EXPECT_TRUE(attempt_launch(plan("chromium", "UA"), waited).try_again) << waited;
    // Chromium's singleton lock is a symbolic link to "<host>-<pid>" that need not lead to a file.
    // With it in place the first browser counts as holding its data, and the very next attempt
    // hands over without any time waited.
    fs::create_symlink(std::string(host) + "-" + std::to_string(first), folder / "SingletonLock");
    const LaunchAttempt ready = attempt_launch(plan("chromium", "UA"), 0.0);
    ASSERT_FALSE(ready.try_again);
    EXPECT_TRUE(ready.outcome.result.hands_over);
    // The program that hands the link over is the idle helper as well and wouldn't end by itself.
    if (ready.outcome.result.pid > 0)
        end(ready.outcome.result.pid);

    // The file chromium.starting still names the first browser. As that one is dead and its lock
    // is gone, start() must get a new process at once and not wait for the old one.
    end(first);
    fs::remove(folder / "SingletonLock");
    const pid_t second = start();
    ASSERT_GT(second, 0);
    EXPECT_TRUE(attempt_launch(plan("chromium", "UA"), 0.0).try_again);
    // Sets the file's times back by CHROMIUM_LOCK_SECONDS, so the limit is reached without
    // sleeping. The second browser is still alive and has no lock; its age alone makes the launch
    // start a third.
    const timespec past{std::time(nullptr) - static_cast<time_t>(CHROMIUM_LOCK_SECONDS), 0};
    const timespec times[2] = {past, past};
    ASSERT_EQ(utimensat(AT_FDCWD, starting.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    const pid_t third = start();
    EXPECT_NE(third, second);
    // Both are still running here, as the launch that gave up on the second didn't end it.
    for (const pid_t pid : {second, third})
        end(pid);
}

// A link into the identity's running browser: no "User-Agent not applied" (it is the
// identity's own browser), and a warn line only when the profile changed since it started.
TEST_F(BrowserDataTest, ALinkIntoTheRunningIdentityTellsWhatChangedSinceItStarted) {
    const fs::path program = ArgvRecorders::install(bin / "chromium");
    const fs::path folder = app / "browser-data/Work/chromium";
    // This start is the one that fixes the User-Agent and Extra Args later launches are compared
    // with. The recorder plays no running browser, so the idle process made next does, and the
    // lock link with its pid makes the launches below hand over.
    ASSERT_TRUE(support::launch_when_ready(plan("chromium", "UA old", {"--x"})).result.ok);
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
    // A change of either the User-Agent or the Extra Args is enough for the warning. The second
    // row changes the first alone, the third adds "--y" and keeps "UA old".
    const std::vector<Row> rows = {
        {"unchanged", "UA old", {"--x"}, std::nullopt},
        {"User-Agent changed", "UA new", {"--x"}, changed},
        {"Extra Args changed", "UA old", {"--x", "--y"}, changed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const LaunchOutcome outcome =
            support::launch_when_ready(plan("chromium", row.user_agent, row.extra));
        ASSERT_TRUE(outcome.result.ok);
        EXPECT_TRUE(outcome.result.hands_over);
        // Collects the one warn line that is allowed. A second one fails inside the loop, and in
        // the unchanged row any warn line fails the comparison after it.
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
    // One start and three hand-overs, each of which runs the program once.
    EXPECT_EQ(recorders.wait_for(program, 4).size(), 4u);
}

// A Firefox that holds the identity's profile and does not answer leaves the one started to
// hand the link over waiting on a dialog: the watch ends it by its pid and says so, at once
// when the profile counts a failed lock, else after FIREFOX_HAND_OVER_SECONDS.
TEST_F(BrowserDataTest, AWaitingFirefoxIsEndedAndTheUserTold) {
    fs::copy_file(fs::path(TEST_HELPER_DIR) / "idle_process", bin / "firefox");
    const fs::path profile = app / "browser-data/Work/firefox";
    ASSERT_FALSE(make_browser_data_folder(data("firefox")));
    // The order of the two variables matters. The holder inherits the lock request; the "firefox"
    // launched later is a copy of the same helper, so the request is taken away again before the
    // first launch and that process stays idle without the lock.
    const ScopedEnv hold("TOLVANE_HOLD_LOCK", (profile / ".parentlock").string());
    support::IdleProcess holder({"--profile", profile.string()}, false);
    ASSERT_TRUE(support::eventually([&] { return firefox_profile_in_use(profile.string()); }));
    // Makes the holder look ready for links, so the launch hands over right away and the waiting
    // is left to the watch.
    finish_start(profile);
    const ScopedEnv no_hold("TOLVANE_HOLD_LOCK", nullptr);

    // The round with the counted lock comes first and removes its file, so the second has nothing
    // to go by but the time.
    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "failed lock counted" : "only the time limit");
        const LaunchOutcome outcome = support::launch_when_ready(plan("firefox", "UA"));
        ASSERT_TRUE(outcome.result.ok) << outcome.result.message;
        ASSERT_TRUE(outcome.result.hands_over);
        LaunchWatch watch("firefox", outcome.result);
        // The seconds are told to the watch and not slept. Half a second in, with no failed lock
        // counted, there is nothing to say yet and the started Firefox is left running.
        EXPECT_EQ(watch.poll(0.5), std::nullopt) << "still handing over";
        EXPECT_FALSE(watch.done());
        std::optional<std::string> said;
        if (counted) {
            support::write_file(profile / "Telemetry.FailedProfileLocks.txt", counted ? "1" : "");
            said = watch.poll(1.0);
        } else {
            // Half a second before the limit the watch is still silent; at the limit itself it
            // speaks. In the other round the counter file brings the same sentence after one
            // second.
            EXPECT_EQ(watch.poll(FIREFOX_HAND_OVER_SECONDS - 0.5), std::nullopt);
            said = watch.poll(FIREFOX_HAND_OVER_SECONDS);
        }
        EXPECT_TRUE(watch.done());
        EXPECT_EQ(said, firefox_unreachable_warning("firefox", profile.string()));
        std::optional<int> status;
        // The process is killed by the watch but its end may take a moment to show, so the status
        // is asked for until there is one.
        ASSERT_TRUE(support::eventually([&] {
            status = finished_child_status(outcome.result.pid);
            return status.has_value();
        }));
        // Ended by SIGKILL and not by an exit of its own, which shows that it was the watch that
        // stopped it. The holder isn't touched and still has the profile for the next round.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        fs::remove(profile / "Telemetry.FailedProfileLocks.txt");
    }
    EXPECT_EQ(firefox_unreachable_warning("firefox", "/p"),
              "The link did not reach the identity's firefox: a Firefox runs on /p but does not "
              "answer, so the one started to hand the link over was ended. Close that Firefox "
              "and open the link again.");
}

}  // namespace
