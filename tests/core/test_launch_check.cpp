// The checks around a launch: whether a Chromium-family launch can carry its User-Agent (its
// data folder, the singleton lock of a browser already running on it, the warning the Launch
// action shows), the note on client hints that still name the real browser, and the wording
// of the watch's lines after the start.
#include "tolvane/core/launch_check.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/env.hpp"
#include "../support/idle_browser.hpp"
#include "../support/temp_folder.hpp"
#include "../support/user_agents.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::testing::CHROME_ANDROID;
using tolvane::testing::CHROME_LINUX;
using tolvane::testing::CHROME_WINDOWS;
using tolvane::testing::FIREFOX_LINUX;
using tolvane::testing::FIREFOX_WINDOWS;
using tolvane::testing::IdleProcess;
using tolvane::testing::SAFARI_IPHONE;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempFolder;
using Args = std::vector<std::string>;

// The name this machine has in a planted lock's "host-pid" target. The buffer is zeroed and its
// last byte is withheld from gethostname, so the text stays terminated even for a name of full
// length.
std::string host() {
    char buffer[HOST_NAME_MAX + 1] = {};
    gethostname(buffer, sizeof buffer - 1);
    return buffer;
}

// Gives each test its own temporary HOME with the two config variables cleared, so the default
// data folder lies under root and a lock there is one the test planted. A browser the user really
// has open can't change a result.
class LaunchCheckTest : public ::testing::Test {
  protected:
    // Declared first and so destroyed last: the folder outlasts the paths and environment settings
    // below that refer to it.
    tolvane::testing::TempFolder temp_{"/tmp/tolvane-check-"};
    void SetUp() override {
        root = temp_.path();
        // The settings are made here rather than in member initializers because HOME needs root,
        // which is assigned on the line above.
        home = std::make_unique<ScopedEnv>("HOME", root.c_str());
        xdg = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", nullptr);
        chrome_home = std::make_unique<ScopedEnv>("CHROME_CONFIG_HOME", nullptr);
        // Where the lookup for "chromium" ends with this HOME and no config variable set; the
        // "home" row of the first test pins that down. Tests that plant a lock here rely on it.
        default_folder = root / ".config" / "chromium";
        fs::create_directories(default_folder);
    }
    // Ends the settings in the reverse order of their making, while the temporary folder still
    // exists. Member destruction would come to the same order, as temp_ is declared before them.
    void TearDown() override {
        chrome_home.reset();
        xdg.reset();
        home.reset();
    }

    // Makes a folder look taken by a browser. The lock is a symbolic link whose target is plain
    // text such as "myhost-4711"; no file of that name has to exist. It can be called again on the
    // same folder to replace the lock.
    static void plant_lock(const fs::path& folder, const std::string& target) {
        fs::create_directories(folder);
        // create_symlink throws if the name is taken, so the old lock goes first. Removing a
        // missing file is no error, and for a link the link itself is removed.
        fs::remove(folder / "SingletonLock");
        fs::create_symlink(target, folder / "SingletonLock");
    }

    // The result of a successful Chromium launch without starting anything: the command line comes
    // from the same chromium_command the program offers, so the checks read switches in their real
    // form and order. The last field, the prepared profile's path, stays empty as it belongs to
    // Firefox.
    static tolvane::LaunchResult launched(const std::string& user_agent, const Args& extra = {}) {
        return {true, "Launch OK",
                tolvane::chromium_command("/usr/bin/chromium", "http://127.0.0.1:1/", user_agent,
                                          extra),
                std::nullopt};
    }

    fs::path root;
    fs::path default_folder;
    // Held by pointer so that they can be created in SetUp, once root is known, and ended in
    // TearDown.
    std::unique_ptr<ScopedEnv> home, xdg, chrome_home;
};

// Pins the order of the lookup: CHROME_CONFIG_HOME first, then a non-empty XDG_CONFIG_HOME, then
// .config under HOME, with the browser's own subfolder appended. With "/c/home" and "/x/cfg" both
// set, chromium gets "/c/home/chromium". A name outside the family has no default folder and gives
// nullopt, not a guess.
TEST_F(LaunchCheckTest, DefaultDataFolderFollowsTheBrowsersOwnLookup) {
    struct Case {
        const char* label;
        const char* chrome_config_home;
        const char* xdg_config_home;
        const char* browser;
        std::optional<std::string> expected;  // relative to root when it starts with '.'
    };
    const std::string r = root.string();
    const std::vector<Case> cases = {
        {"home", nullptr, nullptr, "chromium", r + "/.config/chromium"},
        {"xdg", nullptr, "/x/cfg", "chromium", "/x/cfg/chromium"},
        {"empty xdg means home", nullptr, "", "chromium", r + "/.config/chromium"},
        {"chrome config home wins", "/c/home", "/x/cfg", "chromium", "/c/home/chromium"},
        {"chrome", nullptr, "/x/cfg", "chrome", "/x/cfg/google-chrome"},
        {"brave", nullptr, nullptr, "brave", r + "/.config/BraveSoftware/Brave-Browser"},
        {"unknown name", nullptr, nullptr, "vivaldi", std::nullopt},
        {"firefox is not of the family", nullptr, nullptr, "firefox", std::nullopt},
    };
    for (const Case& c : cases) {
        // These lie over the fixture's settings for one row and end with it, so a row can't
        // inherit the variables of the one before.
        ScopedEnv chrome("CHROME_CONFIG_HOME", c.chrome_config_home);
        ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config_home);
        EXPECT_EQ(tolvane::chromium_default_data_folder(c.browser), c.expected) << c.label;
    }
}

// The data folder is read from the finished command line, where the last --user-data-dir counts. A
// relative one is resolved against the working folder and normalised, so "rel/../dir" becomes cwd
// + "/dir", while the absolute "/data/two/" keeps its slash. An empty value falls back to the
// default folder.
TEST_F(LaunchCheckTest, DataFolderOfACommandLine) {
    // Taken at run time, since the expected path of the relative row depends on where the test
    // program was started.
    const std::string cwd = fs::current_path().string();
    struct Case {
        const char* label;
        Args extra;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"default", {"--no-sandbox"}, default_folder.string()},
        {"given", {"--user-data-dir=/data/one"}, "/data/one"},
        {"last given", {"--user-data-dir=/data/one", "--user-data-dir=/data/two/"}, "/data/two/"},
        {"relative to the working folder", {"--user-data-dir=rel/../dir"}, cwd + "/dir"},
        {"empty means default", {"--user-data-dir="}, default_folder.string()},
    };
    for (const Case& c : cases) {
        // The program and the empty URL play no part here; the name "chromium" picks the default
        // folder, and the switches may override it.
        const auto command = tolvane::chromium_command("/b", "", "UA", c.extra);
        EXPECT_EQ(tolvane::chromium_data_folder("chromium", command), c.expected) << c.label;
    }
}

// A lock counts when it is a symbolic link, names this machine and a well-formed pid, and that
// process is alive and was started before the lock was made. The test first shows a lock that
// meets all of this, then breaks one condition at a time.
TEST_F(LaunchCheckTest, RunningBrowserIsTheLiveProcessThatTookTheLock) {
    // The second argument picks the form of the process's command line: false keeps the arguments
    // apart, true joins them into one string, as a browser that rewrites its title shows them.
    IdleProcess browser({"--user-agent=Running UA", "--no-sandbox"}, false);
    // Stops here if the process did not start: the lock targets below are built from this pid and
    // would otherwise be refused for the wrong reason.
    ASSERT_GT(browser.pid(), 0);
    const std::string me = host() + "-" + std::to_string(browser.pid());

    plant_lock(default_folder, me);
    const auto running = tolvane::chromium_running_on(default_folder.string());
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->pid, browser.pid());
    // The command is read from the live process, so its last element is the last switch given
    // above. Later checks compare the User-Agent found in this command.
    EXPECT_EQ(running->command.back(), "--no-sandbox");

    struct Case {
        const char* label;
        std::string target;
    };
    // The first row keeps the live pid, so the host name alone must rule it out. "12ab" must be
    // refused as a whole and not read as pid 12, and the long number doesn't fit a pid_t, so it
    // must not wrap round to some other process.
    const std::vector<Case> not_running = {
        {"another machine", "other-host.example-" + std::to_string(browser.pid())},
        {"no pid", host() + "-"},
        {"not a number", host() + "-12ab"},
        {"no dash", "nodash"},
        {"pid out of range", host() + "-99999999999999"},
    };
    for (const Case& c : not_running) {
        plant_lock(default_folder, c.target);
        EXPECT_FALSE(tolvane::chromium_running_on(default_folder.string())) << c.label;
    }

    // A lock made before the process started names a pid that was reused.
    plant_lock(default_folder, me);
    // One billion seconds after the epoch lies in 2001, well before the idle process started.
    // Access and modification time are both set.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    // AT_SYMLINK_NOFOLLOW puts the times on the link itself. Its target is text and no existing
    // file, so following it would fail.
    ASSERT_EQ(utimensat(AT_FDCWD, (default_folder / "SingletonLock").c_str(), old_times,
                        AT_SYMLINK_NOFOLLOW),
              0);
    EXPECT_FALSE(tolvane::chromium_running_on(default_folder.string())) << "reused pid";

    // A lock file that is no link, and a crashed browser's lock.
    fs::remove(default_folder / "SingletonLock");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the check. It is the same text the accepted link had; the kind of file is the one
    // difference.
    std::ofstream(default_folder / "SingletonLock") << me;
    EXPECT_FALSE(tolvane::chromium_running_on(default_folder.string())) << "plain file";
    // A fresh link has a current time again, which leaves the ended process as the one reason for
    // the refusal below.
    plant_lock(default_folder, me);
    browser.end();
    EXPECT_FALSE(tolvane::chromium_running_on(default_folder.string())) << "process gone";
}

// A running browser's command comes either as separate arguments or as one string joined by
// spaces. In the joined form a value may itself hold spaces, so the wanted text must be followed
// by the next " --" switch or the end: "A B" matches in "--user-agent=A B --no-sandbox" but not in
// "--user-agent=A B C --no-sandbox". A browser started without the switch differs from one given
// an empty value, even when the wanted text is empty.
TEST(RunningUserAgent, ComparedByteForByteInBothTitleForms) {
    struct Case {
        const char* label;
        Args running;
        std::string wanted;
        bool same;
    };
    const std::vector<Case> cases = {
        {"same", {"/b", "--user-agent=A (B) \"q\" \\", "--x"}, "A (B) \"q\" \\", true},
        {"other", {"/b", "--user-agent=A", "--x"}, "B", false},
        {"prefix is not the same", {"/b", "--user-agent=Agent 2"}, "Agent", false},
        {"started without one", {"/b", "--x"}, "", false},
        {"empty and empty", {"/b", "--user-agent="}, "", true},
        {"last switch counts", {"/b", "--user-agent=A", "--user-agent=B"}, "A", false},
        {"joined, same", {"/b --user-agent=A B --no-sandbox http://x/"}, "A B", true},
        {"joined, same at the end", {"/b --x --user-agent=A B"}, "A B", true},
        {"joined, longer", {"/b --user-agent=A B C --no-sandbox"}, "A B", false},
        {"joined, other", {"/b --user-agent=Z --no-sandbox"}, "A", false},
        {"joined, none", {"/b --no-sandbox"}, "A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolvane::runs_with_user_agent(c.running, c.wanted), c.same) << c.label;
}

// Accepted bytes run from space (0x20) to tilde (0x7E), and the empty string passes. The refused
// list holds the neighbours on both sides, 0x1F and 0x7F, as well as bytes with the high bit set,
// whether or not they form valid UTF-8.
TEST(UserAgentText, PrintableAsciiOnly) {
    EXPECT_TRUE(tolvane::is_printable_ascii(""));
    EXPECT_TRUE(tolvane::is_printable_ascii(" !\"#~ Mozilla/5.0 (X11; Linux x86_64) \\"));
    const std::vector<std::string> refused = {
        "Ü", "caf\xC3\xA9", "tab\there", "a\x7F", std::string("\x1F"), "\xFF", "line\nbreak"};
    for (const std::string& text : refused) {
        EXPECT_FALSE(tolvane::is_printable_ascii(text)) << text;
    }
}

// The warning is judged from the command line and from the browser holding the lock: it appears
// when the User-Agent can't be sent at all, or when a running browser keeps a different one.
TEST_F(LaunchCheckTest, WarningOnlyWhenTheIdentityCannotArrive) {
    // Quotes, a backslash, brackets and spaces are included to show that the comparison with the
    // running process takes the text as it stands, without shell quoting or escapes.
    const std::string browser_ua = "Mozilla/5.0 (Running; \"quoted\") \\ end";
    // Two browsers with the same User-Agent, one for each form of command line. Both stay alive
    // for the whole table, and a row chooses between them by the pid in its lock.
    IdleProcess plain({"--user-agent=" + browser_ua, "--no-sandbox", "http://127.0.0.1:1/"}, false);
    IdleProcess joined({"--user-agent=" + browser_ua, "--no-sandbox"}, true);
    ASSERT_GT(plain.pid(), 0);
    ASSERT_GT(joined.pid(), 0);
    // Holds no lock, so a launch pointed here starts a browser of its own even while the default
    // folder is taken.
    const fs::path own = root / "own-data";
    fs::create_directories(own);

    // The wording is compared with literal text once, below, and the table then reuses these
    // strings.
    const std::string running = tolvane::already_running_warning("chromium");
    const std::string non_ascii = tolvane::non_ascii_warning("chromium");
    EXPECT_EQ(running,
              "User-Agent not applied: chromium is already running on this data folder and "
              "keeps the User-Agent it started with. Close it, or give this profile its own "
              "--user-data-dir=FOLDER in Extra Args. Or tick \"Own browser data\" for this "
              "profile to give it a browser of its own.");
    EXPECT_EQ(non_ascii,
              "User-Agent not applied: chromium sends no User-Agent that holds characters "
              "outside ASCII.");

    struct Case {
        const char* label;
        pid_t lock_holder;  // 0: no lock
        std::string user_agent;
        Args extra;
        std::optional<std::string> expected;
    };
    // In the row where Extra Args repeat the running User-Agent, the plan says "Other UA" but the
    // last switch on the command line agrees with the running browser, so nothing is said. Text
    // outside printable ASCII takes precedence over a running browser, and a control character
    // gets the same line. That literal is split because "\x01B" would be read as the single byte
    // 0x1B.
    const std::vector<Case> cases = {
        {"cold start", 0, "Other UA", {}, std::nullopt},
        {"running, other UA", plain.pid(), "Other UA", {}, running},
        {"running, title joined, other UA", joined.pid(), "Other UA", {}, running},
        {"running, same UA", plain.pid(), browser_ua, {}, std::nullopt},
        {"running, title joined, same UA", joined.pid(), browser_ua, {}, std::nullopt},
        {"running, own data folder",
         plain.pid(),
         "Other UA",
         {"--user-data-dir=" + own.string()},
         std::nullopt},
        {"Extra Args set the running UA again",
         plain.pid(),
         "Other UA",
         {"--user-agent=" + browser_ua},
         std::nullopt},
        {"non-ASCII, cold", 0, "Mozilla/5.0 Ünïcode", {}, non_ascii},
        {"non-ASCII, running", plain.pid(), "Mozilla/5.0 Ünïcode", {}, non_ascii},
        {"control character",
         0,
         "A\x01"
         "B",
         {},
         non_ascii},
    };
    for (const Case& c : cases) {
        // Clears the previous row's lock; otherwise the cold rows would find a browser still
        // holding the folder.
        fs::remove(default_folder / "SingletonLock");
        if (c.lock_holder != 0)
            plant_lock(default_folder, host() + "-" + std::to_string(c.lock_holder));
        EXPECT_EQ(
            tolvane::launch_warning("chromium", c.user_agent, launched(c.user_agent, c.extra)),
            c.expected)
            << c.label;
    }

    // Only Chromium-family launches that started are judged.
    plant_lock(default_folder, host() + "-" + std::to_string(plain.pid()));
    // The lock is held and the User-Agent differs, which would give a warning for a launch that
    // started. Here ok is false and the command is empty, so there is nothing to judge.
    tolvane::LaunchResult failed{false, "chromium not found", {}, std::nullopt};
    EXPECT_EQ(tolvane::launch_warning("chromium", "Other", failed), std::nullopt);
    // The same kind of non-ASCII text that is warned about for chromium gives nothing for firefox.
    tolvane::LaunchResult firefox{true, "Launch OK", {"/usr/bin/firefox", "http://x/"}, "/tmp/p"};
    EXPECT_EQ(tolvane::launch_warning("firefox", "Ünïcode", firefox), std::nullopt);
    // Another family names itself, with its own default folder.
    const fs::path brave_folder = root / ".config" / "BraveSoftware" / "Brave-Browser";
    // The name passed to launch_warning selects the default folder to look in: the command made by
    // launched() still names the chromium program, yet the lock in Brave's folder is the one that
    // counts.
    plant_lock(brave_folder, host() + "-" + std::to_string(plain.pid()));
    EXPECT_EQ(tolvane::launch_warning("brave", "Other", launched("Other")),
              tolvane::already_running_warning("brave"));
    EXPECT_NE(tolvane::already_running_warning("brave").find(" brave is already running"),
              std::string::npos);
}

// A note is due when the User-Agent names a system or browser at odds with the real one, the
// launch started, and the hints are not already blanked. One that names nothing, such as "Test
// Agent/1.0", contradicts nothing.
TEST(ChromiumClientHints, NoteExactlyWhenTheHintsContradictTheProfile) {
    // No browser of this machine's user runs on the data folder these launches name.
    const TempFolder temp("/tmp/tolvane-identity-");
    // These end before temp does, since locals are destroyed in reverse order, so HOME doesn't
    // outlive its folder.
    const ScopedEnv home("HOME", temp.path().c_str());
    const ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    const ScopedEnv chrome_home("CHROME_CONFIG_HOME", nullptr);
    const std::string add = "add --enable-features=UACHOverrideBlank to Extra Args";
    // Builds the full expected line from the two parts that vary between rows: the brand the
    // browser reports and what the user has to change.
    const auto note = [](const std::string& brand, const std::string& advice) {
        return "Client hints still say " + brand + " on Linux; " + advice + " to send them empty.";
    };
    struct Case {
        const char* label;
        std::string browser;
        std::string user_agent;
        Args extra;
        bool ok;
        std::optional<std::string> expected;
    };
    // The advice depends on the feature switches already present. With none, the whole switch is
    // to be added; with another --enable-features, the name joins the last list, as a second
    // switch would displace the first. A feature both enabled and disabled counts as disabled, so
    // it must leave --disable-features, and one that is just disabled needs both changes.
    const std::vector<Case> cases = {
        {"Firefox on Windows in chromium",
         "chromium",
         FIREFOX_WINDOWS,
         {},
         true,
         note("Chromium", add)},
        {"Chrome on Windows in chrome",
         "chrome",
         CHROME_WINDOWS,
         {},
         true,
         note("Google Chrome", add)},
        {"Chrome on Android", "chromium", CHROME_ANDROID, {}, true, note("Chromium", add)},
        {"Firefox on Linux: another browser",
         "chromium",
         FIREFOX_LINUX,
         {},
         true,
         note("Chromium", add)},
        {"Safari on an iPhone", "chromium", SAFARI_IPHONE, {}, true, note("Chromium", add)},
        {"Chrome on Linux agrees", "chromium", CHROME_LINUX, {}, true, std::nullopt},
        {"names nothing", "chromium", "Test Agent/1.0", {}, true, std::nullopt},
        {"no User-Agent", "chromium", "", {}, true, std::nullopt},
        {"hints already blank",
         "chromium",
         FIREFOX_WINDOWS,
         {"--enable-features=UACHOverrideBlank"},
         true,
         std::nullopt},
        {"own feature list",
         "chromium",
         FIREFOX_WINDOWS,
         {"--enable-features=Foo"},
         true,
         note("Chromium", "add UACHOverrideBlank to the last --enable-features in Extra Args")},
        {"enabled and disabled",
         "chromium",
         FIREFOX_WINDOWS,
         {"--enable-features=UACHOverrideBlank", "--disable-features=UACHOverrideBlank"},
         true,
         note("Chromium", "remove UACHOverrideBlank from --disable-features in Extra Args")},
        {"only disabled",
         "chromium",
         FIREFOX_WINDOWS,
         {"--disable-features=A,UACHOverrideBlank"},
         true,
         note("Chromium",
              "remove UACHOverrideBlank from --disable-features and add it to --enable-features "
              "in Extra Args")},
        {"brave blanks its hints itself", "brave", FIREFOX_WINDOWS, {}, true, std::nullopt},
        {"firefox sends none", "firefox", CHROME_WINDOWS, {}, true, std::nullopt},
        {"a browser by path", "/opt/other/browser", FIREFOX_WINDOWS, {}, true, std::nullopt},
        {"launch failed", "chromium", FIREFOX_WINDOWS, {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A failed launch keeps the default, empty command, as there was no process to start.
        tolvane::LaunchResult result;
        result.ok = c.ok;
        result.message = c.ok ? "Launch OK" : "chromium not found";
        if (c.ok) {
            // Nothing is run, so the path need not exist. The same builder serves the firefox and
            // by-path rows, which therefore carry a --user-agent switch too and still get no note.
            result.command = tolvane::chromium_command(
                "/usr/bin/" + c.browser, "http://127.0.0.1:1/", c.user_agent, c.extra);
        }
        EXPECT_EQ(tolvane::client_hints_note(c.browser, c.user_agent, result), c.expected);
    }
}

// A launch into a browser that already runs on the data folder only opens a tab: that
// browser's switches decide, and a browser with another identity is the warning's business.
TEST(ChromiumClientHints, TheBrowserAlreadyRunningDecides) {
    // Set up by hand with its own folder, since this test does not use the fixture.
    const TempFolder temp("/tmp/tolvane-identity-");
    const fs::path root = temp.path();
    const ScopedEnv home("HOME", root.c_str());
    const ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    const ScopedEnv chrome_home("CHROME_CONFIG_HOME", nullptr);
    const fs::path folder = root / ".config" / "chromium";
    fs::create_directories(folder);
    // This array hides the host() function inside the test, so the lock targets below turn it into
    // a std::string before joining it.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);

    const std::string blank = "--enable-features=UACHOverrideBlank";
    // The first three share the User-Agent of the launches below and differ in whether the hints
    // are blanked and in the form of the command line. The fourth has another identity.
    const IdleProcess plain({"--user-agent=" + FIREFOX_WINDOWS, "--no-sandbox"}, false);
    const IdleProcess blanking({"--user-agent=" + FIREFOX_WINDOWS, blank, "--no-sandbox"}, false);
    const IdleProcess joined({"--user-agent=" + FIREFOX_WINDOWS, blank, "--no-sandbox"}, true);
    const IdleProcess other({"--user-agent=" + CHROME_LINUX, "--no-sandbox"}, false);
    for (const IdleProcess* process : {&plain, &blanking, &joined, &other})
        ASSERT_GT(process->pid(), 0);

    const std::string add = "Client hints still say Chromium on Linux; add " + blank +
                            " to Extra Args to send them empty.";
    struct Case {
        const char* label;
        pid_t lock_holder;  // 0: nothing runs on the folder
        Args extra;
        std::optional<std::string> expected;
    };
    // When the lock holder has the same User-Agent, its switches count and the launch's don't: if
    // it blanks the hints there is no note, even though the launch lacks the switch. If it
    // doesn't, adding the switch to the launch can't help, so the advice changes to closing it. A
    // separate --user-data-dir leads away from the lock, and the launch's own switches decide
    // again.
    const std::vector<Case> cases = {
        {"nothing running", 0, {}, add},
        {"nothing running, launch blanks", 0, {blank}, std::nullopt},
        {"running without blanking", plain.pid(), {}, add},
        {"running without blanking, launch asks for it",
         plain.pid(),
         {blank},
         "Client hints still say Chromium on Linux; close the chromium already running on this "
         "data folder and launch again to send them empty."},
        {"running with blanking, launch without", blanking.pid(), {}, std::nullopt},
        {"running with blanking, title joined", joined.pid(), {}, std::nullopt},
        {"running with another identity", other.pid(), {}, std::nullopt},
        {"own data folder", plain.pid(), {"--user-data-dir=" + (root / "own").string()}, add},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row starts from a free folder, so a holder from an earlier row can't decide for it.
        fs::remove(folder / "SingletonLock");
        if (c.lock_holder != 0) {
            fs::create_symlink(std::string(host) + "-" + std::to_string(c.lock_holder),
                               folder / "SingletonLock");
        }
        // The User-Agent is the same in each row; what varies is the lock holder and the extra
        // switches.
        const tolvane::LaunchResult result{
            true, "Launch OK",
            tolvane::chromium_command("/usr/bin/chromium", "http://127.0.0.1:1/", FIREFOX_WINDOWS,
                                      c.extra),
            std::nullopt};
        EXPECT_EQ(tolvane::client_hints_note("chromium", FIREFOX_WINDOWS, result), c.expected);
    }
}

// A launch in the browser's own identity gives the browser no User-Agent: nothing can fail to
// arrive, and the client hints are the browser's own, so the checks at the start say nothing
// where the same launch with a User-Agent gets its lines.
TEST_F(LaunchCheckTest, NoUserAgentNoIdentityCheck) {
    IdleProcess running({"--user-agent=Running UA", "--no-sandbox"}, false);
    ASSERT_GT(running.pid(), 0);
    struct Case {
        const char* label;
        bool lock_held;
        std::string user_agent;  // what the same launch with a User-Agent would give
        bool warned;
        bool noted;
    };
    // Each row sets off one check and leaves the other silent. "Other UA" and the non-ASCII text
    // name no system or browser for the hints to contradict, while the Firefox one is plain ASCII
    // and meets no lock.
    const std::vector<Case> cases = {
        {"already running with another", true, "Other UA", true, false},
        {"non-ASCII", false,
         "Mozilla/5.0 \xC3\x9C"
         "n\xC3\xAF",
         true, false},
        {"client hints name Chromium", false, FIREFOX_WINDOWS, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(default_folder / "SingletonLock");
        if (c.lock_held)
            plant_lock(default_folder, host() + "-" + std::to_string(running.pid()));
        // First the launch with a User-Agent, to show that the conditions of this row do give a
        // line. Without it, the silence checked further down would prove little.
        const tolvane::StartChecks given =
            tolvane::check_start("chromium", c.user_agent, launched(c.user_agent));
        EXPECT_EQ(given.warning.has_value(), c.warned);
        EXPECT_EQ(given.client_hints_note.has_value(), c.noted);
        // check_start must pass on exactly what the two separate checks say, so the wording is
        // compared as well as the presence.
        EXPECT_EQ(given.warning,
                  tolvane::launch_warning("chromium", c.user_agent, launched(c.user_agent)));
        EXPECT_EQ(given.client_hints_note,
                  tolvane::client_hints_note("chromium", c.user_agent, launched(c.user_agent)));

        // Built with nullopt for the User-Agent, which leaves the switch out of the command. That
        // differs from an empty string, which is still a User-Agent that was given.
        const tolvane::LaunchResult own{
            true, "Launch OK",
            tolvane::browser_command("chromium", "/usr/bin/chromium", "http://127.0.0.1:1/",
                                     std::nullopt, {})
                .command,
            std::nullopt};
        // The lock of the first row is still in place here, so the missing User-Agent is what
        // keeps the warning away, not a free folder.
        const tolvane::StartChecks none = tolvane::check_start("chromium", std::nullopt, own);
        EXPECT_EQ(none.warning, std::nullopt);
        EXPECT_EQ(none.client_hints_note, std::nullopt);
    }
}

TEST(LaunchWatchLines, SayWhatIsKnownAndNoMore) {
    // Just text for the messages; no such folder is made or looked for by this test.
    const std::string profile = "/tmp/tolvane-firefox-AbC123";
    struct Case {
        const char* label;
        std::string said;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ended at once", tolvane::early_exit_warning("chromium", 0.44, 1 << 8),
         "chromium ended 0.4 s after its start (exit status 1) and opened no page. Its own "
         "message, if it gave one, is on Tolvane's standard error."},
        {"killed", tolvane::early_exit_warning("brave", 2.0, SIGSEGV),
         "brave ended 2.0 s after its start (killed by signal 11) and opened no page. Its own "
         "message, if it gave one, is on Tolvane's standard error."},
        {"Firefox ended without its profile",
         tolvane::firefox_profile_unopened_warning("firefox", profile, 1.26, 1 << 8),
         "User-Agent not applied: firefox ended 1.3 s after its start (exit status 1) without "
         "opening its prepared profile /tmp/tolvane-firefox-AbC123."},
        // Still running: it may be slow rather than shut out, and a slow one takes the
        // User-Agent once it opens the profile.
        {"Firefox still without its profile",
         tolvane::firefox_profile_unopened_warning("firefox", profile, std::nullopt, std::nullopt),
         "User-Agent not applied: firefox has not opened its prepared profile "
         "/tmp/tolvane-firefox-AbC123 within 30 seconds; it may still be starting (its pages "
         "then carry the User-Agent), or it may not be allowed to read that folder."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.said, c.expected) << c.label;
}

}  // namespace
