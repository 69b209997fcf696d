// The browser table and what follows from it: how a found executable is packaged, where each
// packaging keeps its data and its temporary Firefox profiles, and the check after a launch.
#include "tolvane/core/browser_table.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/env.hpp"
#include "../support/files.hpp"
#include "../support/temp_folder.hpp"
#include "../support/wait.hpp"
#include "tolvane/core/browser.hpp"
#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/launch_check.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::Installation;
using tolvane::Packaging;
using tolvane::testing::ScopedEnv;
using tolvane::testing::write_file;

// Gives each test a private folder tree holding a made-up home and temp folder, and starts it with
// the environment variables that steer browser paths unset. Tests build small scripts and symlinks
// in that tree, pass their paths to the library, and compare the packaging, folders, hints or
// warnings that come back. The environment overrides in a test body are locals, so they end before
// the fixture's own do, and the values unwind in reverse order.
class BrowserTableTest : public ::testing::Test {
  protected:
    // Declared first and so destroyed last, after the members below that describe or use the tree.
    tolvane::testing::TempFolder temp_{"/tmp/tolvane-table-"};
    void SetUp() override {
        root = temp_.path();
        home = root / "home";
        // Only the home and tmp folders are made up front. Folders that a test expects the library
        // to create must not exist yet.
        fs::create_directories(home);
        fs::create_directories(root / "tmp");
    }
    void TearDown() override {
        // Only those still running: a collected pid may already belong to someone else.
        for (const pid_t pid : started) {
            // No status means the child had not ended when asked, so its pid is still its own and
            // can be signalled. This ends the scripts that would otherwise sleep for a minute
            // after the test.
            if (!tolvane::finished_child_status(pid))
                kill(pid, SIGKILL);
        }
    }

    // Writes a file the owner can run and returns its path, so that a call can sit directly in an
    // initialiser. The permissions go on after the text because writing alone does not make the
    // file executable.
    fs::path program(const fs::path& path, const std::string& text) {
        write_file(path, text);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Takes the link first and the target second, the reverse of create_symlink. The target is
    // stored as given: it need not exist, and a relative one is resolved from the link's own
    // folder. The path returned is the link's, not the target's.
    fs::path link(const fs::path& path, const fs::path& target) {
        fs::create_directories(path.parent_path());
        fs::create_symlink(target, path);
        return path;
    }

    fs::path root;
    fs::path home;
    // Pids of launched scripts, added as soon as each launch is known to have worked, so that
    // TearDown reaches them even when a later assertion leaves the test early.
    std::vector<pid_t> started;
    // With no value given, these five keep the settings of whoever runs the tests from moving the
    // expected paths. A test that needs one puts its own ScopedEnv on top.
    ScopedEnv home_env{"HOME", std::nullopt};
    ScopedEnv tmp_env{"TMPDIR", std::nullopt};
    ScopedEnv xdg_config{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv xdg_data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv chrome_home{"CHROME_CONFIG_HOME", std::nullopt};
};

// Checks the table against the candidate map in both directions: each table name must be in the
// map with the same executables in the same order, and the equal sizes then leave no room for
// additional names in the map.
TEST_F(BrowserTableTest, TheWindowsNamesAndTheCandidatesComeFromTheTable) {
    std::vector<std::string> names;
    for (const tolvane::BrowserInfo& info : tolvane::browser_table()) {
        names.emplace_back(info.name);
        const auto entry = tolvane::BROWSER_CANDIDATES.find(info.name);
        // Has to be an ASSERT, since the next check dereferences the iterator.
        ASSERT_NE(entry, tolvane::BROWSER_CANDIDATES.end()) << info.name;
        EXPECT_EQ(entry->second,
                  std::vector<std::string>(info.executables.begin(), info.executables.end()));
        // Compares addresses, so the lookup must return the table's own entry rather than a copy.
        // The loop variable has to stay a reference for this to hold.
        EXPECT_EQ(tolvane::browser_info(info.name), &info);
    }
    // The order is part of the check as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{"chromium", "chrome", "brave", "firefox"}));
    EXPECT_EQ(tolvane::BROWSER_CANDIDATES.size(), names.size());
    // Lookup is case-sensitive, and an unknown name gives a null pointer.
    EXPECT_EQ(tolvane::browser_info("Firefox"), nullptr);
    EXPECT_EQ(tolvane::browser_info("firefox")->builder, tolvane::CommandBuilder::firefox);
}

// Packaging has to be worked out from links and script text alone, as nothing here is run. Each
// script below differs from a recognised one in a single respect, or shows another way of writing
// the same hand-over.
TEST_F(BrowserTableTest, PackagingIsReadFromTheExecutableFound) {
    const fs::path snap = program(root / "usr/bin/snap", "#!/bin/sh\nexit 0\n");
    // The literal is split because a hex escape takes in as many hex digits as follow it. Written
    // as one piece, the E of ELF would become part of the escape.
    const fs::path native = program(root / "usr/lib/chromium/chromium",
                                    "\x7f"
                                    "ELF binary");
    const fs::path firefox_stub =
        program(root / "usr/bin/firefox", "#!/bin/sh\nexec /snap/bin/firefox \"$@\"\n");
    // The exec line here is indented, quoted, preceded by a check and aimed at an app name with a
    // dot. The expected sandbox is still chromium, the part before the dot.
    const fs::path chromium_stub = program(root / "usr/bin/chromium-browser",
                                           "#!/bin/sh\n# Transitional package\n"
                                           "if ! [ -x /snap/bin/chromium ]; then\n"
                                           "  echo missing >&2\n  exit 1\nfi\n"
                                           "    exec '/snap/bin/chromium.launcher' \"$@\"\n");
    // Several options stand between run and the application id, and one of them,
    // --command=firefox, also names a program. The sandbox expected is org.mozilla.firefox, not an
    // option's value.
    const fs::path flatpak_script =
        program(root /
                    "share/flatpak/app/org.mozilla.firefox/x86_64/stable/abc/export/bin/"
                    "org.mozilla.firefox",
                "#!/bin/sh\nexec /usr/bin/flatpak run --branch=stable --arch=x86_64 "
                "--command=firefox --file-forwarding org.mozilla.firefox @@u \"$@\" @@\n");
    const fs::path exported =
        link(root / "share/flatpak/exports/bin/org.mozilla.firefox", flatpak_script);
    // The shortest form: flatpak without a folder, and the id straight after run.
    const fs::path flatpak_run =
        program(root / "bin/run-flatpak", "#!/bin/sh\nexec flatpak run org.chromium.Chromium\n");
    const fs::path other_exec =
        program(root / "bin/wrapper", "#!/bin/sh\nexec /usr/lib/x \"$@\"\n");
    // The snap is named only in a comment, while the line that takes effect runs something else,
    // so a plain search of the text would give the wrong answer.
    const fs::path commented =
        program(root / "bin/commented", "#!/bin/sh\n# exec /snap/bin/firefox\nexec /opt/ff\n");
    // Holds the same exec line as a snap stub but lacks the #! start, which is enough to make it
    // native.
    const fs::path not_a_script = program(root / "bin/binary", "exec /snap/bin/firefox\n");
    // The exec line comes right at the start, so nothing but the 100000 characters of padding sets
    // this file apart from a real stub.
    const fs::path huge = program(
        root / "bin/huge", "#!/bin/sh\nexec /snap/bin/firefox\n" + std::string(100000, '#') + "\n");

    struct Case {
        const char* label;
        fs::path executable;
        Packaging packaging;
        std::string sandbox;
    };
    // The links are created while this list is being built. As an example, home/bin/chromium leads
    // to snap/bin/chromium, which leads to usr/bin/snap: the final target shows it is a snap, and
    // the name of the link pointing there gives the sandbox. The file snap itself, reached without
    // such a link, is native. A missing file, a bare name and a link to itself must all come back
    // as native too, rather than throw or hang.
    const std::vector<Case> cases = {
        {"snap link", link(root / "snap/bin/chromium", snap), Packaging::snap, "chromium"},
        {"snap link, relative", link(root / "snap/bin/firefox", "../../usr/bin/snap"),
         Packaging::snap, "firefox"},
        {"snap app with a dot", link(root / "snap/bin/chromium.chromedriver", snap),
         Packaging::snap, "chromium"},
        {"user's link to the snap link",
         link(root / "home/bin/chromium", root / "snap/bin/chromium"), Packaging::snap, "chromium"},
        {"stub that execs the snap", firefox_stub, Packaging::snap, "firefox"},
        {"stub with a check first, quoted", chromium_stub, Packaging::snap, "chromium"},
        {"link to a stub", link(root / "bin/firefox", firefox_stub), Packaging::snap, "firefox"},
        {"flatpak export link", exported, Packaging::flatpak, "org.mozilla.firefox"},
        {"link to the flatpak export", link(root / "home/.local/bin/firefox", exported),
         Packaging::flatpak, "org.mozilla.firefox"},
        {"script that runs a flatpak", flatpak_run, Packaging::flatpak, "org.chromium.Chromium"},
        {"native program", native, Packaging::native, ""},
        {"link to a native program", link(root / "usr/bin/chromium", native), Packaging::native,
         ""},
        {"a file named snap itself", snap, Packaging::native, ""},
        {"link to something else named like snap", link(root / "bin/x", root / "bin/snapshot"),
         Packaging::native, ""},
        {"script that execs another program", other_exec, Packaging::native, ""},
        {"only a comment names the snap", commented, Packaging::native, ""},
        {"no #! line", not_a_script, Packaging::native, ""},
        {"too large to be a stub", huge, Packaging::native, ""},
        {"missing file", root / "nothing/here", Packaging::native, ""},
        {"bare name", "chromium", Packaging::native, ""},
        {"link loop", link(root / "loop/a", root / "loop/a"), Packaging::native, ""},
    };
    // The label goes into each failure message, as the line number would be the same for every
    // row.
    for (const Case& c : cases) {
        const Installation found = tolvane::installation_of(c.executable.string());
        EXPECT_EQ(found.packaging, c.packaging) << c.label;
        EXPECT_EQ(found.sandbox, c.sandbox) << c.label;
    }
}

TEST_F(BrowserTableTest, DataFolderFollowsBrowserPackagingAndChannel) {
    // The content does not matter for these three. Both channel cases go through a link with the
    // ordinary name, google-chrome or brave-browser, so the channel can only come from the path
    // the link leads to.
    const fs::path chrome_beta = program(root / "opt/google/chrome-beta/google-chrome-beta", "x");
    const fs::path brave_nightly =
        program(root / "opt/brave.com/brave-nightly/brave-browser-nightly", "x");
    const fs::path brave_stable = program(root / "opt/brave.com/brave/brave-browser", "x");
    // A default Installation counts as native with no sandbox and no channel.
    const Installation native{};
    const auto installed = [](const fs::path& path) {
        return tolvane::installation_of(path.string());
    };
    // Neither this folder nor the next is created: the answer is a path worked out from the
    // settings, whether or not it exists.
    const fs::path config = root / "xdg";
    const fs::path chrome_config = root / "chrome-home";
    // No value for an environment field means the variable is unset. No value for expected means
    // that no folder is known and the call must say so instead of guessing.
    struct Case {
        const char* label;
        std::string browser;
        Installation installation;
        std::optional<std::string> chrome_config_home;
        std::optional<std::string> xdg_config_home;
        std::optional<fs::path> expected;
    };
    // For native Chromium and Chrome, CHROME_CONFIG_HOME comes before XDG_CONFIG_HOME, which comes
    // before .config in the home folder. With both set, the chromium case gives
    // chrome-home/chromium, not xdg/chromium. Brave skips the first variable. The snap and flatpak
    // cases set variables too, yet expect paths under the home folder, because the sandbox has its
    // own area. A snap called ungoogled yields nothing even though chromium was asked for.
    const std::vector<Case> cases = {
        {"chromium, HOME", "chromium", native, std::nullopt, std::nullopt,
         home / ".config/chromium"},
        {"chromium, XDG", "chromium", native, std::nullopt, config.string(), config / "chromium"},
        {"chromium, CHROME_CONFIG_HOME wins", "chromium", native, chrome_config.string(),
         config.string(), chrome_config / "chromium"},
        {"chrome", "chrome", native, std::nullopt, std::nullopt, home / ".config/google-chrome"},
        {"chrome, CHROME_CONFIG_HOME", "chrome", native, chrome_config.string(), std::nullopt,
         chrome_config / "google-chrome"},
        {"chrome beta channel", "chrome",
         installed(link(root / "usr/bin/google-chrome", chrome_beta)), std::nullopt, std::nullopt,
         home / ".config/google-chrome-beta"},
        {"brave ignores CHROME_CONFIG_HOME", "brave", native, chrome_config.string(), std::nullopt,
         home / ".config/BraveSoftware/Brave-Browser"},
        {"brave, XDG", "brave", installed(brave_stable), chrome_config.string(), config.string(),
         config / "BraveSoftware/Brave-Browser"},
        {"brave nightly channel", "brave",
         installed(link(root / "usr/bin/brave-browser", brave_nightly)), std::nullopt, std::nullopt,
         home / ".config/BraveSoftware/Brave-Browser-Nightly"},
        {"snap chromium ignores the environment", "chromium",
         Installation{Packaging::snap, "chromium", ""}, chrome_config.string(), config.string(),
         home / "snap/chromium/common/chromium"},
        {"snap brave", "brave", Installation{Packaging::snap, "brave", ""}, std::nullopt,
         config.string(), home / "snap/brave/current/.config/BraveSoftware/Brave-Browser"},
        {"another snap under the chromium name", "chromium",
         Installation{Packaging::snap, "ungoogled", ""}, std::nullopt, std::nullopt, std::nullopt},
        {"flatpak chromium", "chromium",
         Installation{Packaging::flatpak, "org.chromium.Chromium", ""}, chrome_config.string(),
         std::nullopt, home / ".var/app/org.chromium.Chromium/config/chromium"},
        {"firefox has no such folder", "firefox", native, std::nullopt, std::nullopt, std::nullopt},
        {"name not in the table", "vivaldi", native, std::nullopt, std::nullopt, std::nullopt},
    };
    ScopedEnv home_set("HOME", home.string());
    for (const Case& c : cases) {
        // Made inside the loop so that one case's settings end before the next case begins.
        ScopedEnv chrome("CHROME_CONFIG_HOME", c.chrome_config_home);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        const std::optional<std::string> folder =
            tolvane::default_data_folder(c.browser, c.installation);
        EXPECT_EQ(folder,
                  c.expected ? std::optional<std::string>(c.expected->string()) : std::nullopt)
            << c.label;
    }
}

TEST_F(BrowserTableTest, LaunchCheckLooksWhereTheFoundChromiumKeepsItsLock) {
    ScopedEnv home_set("HOME", home.string());
    // Set to a folder that only a native Chromium would use, so a wrong packaging shows up as a
    // wrong path.
    ScopedEnv chrome("CHROME_CONFIG_HOME", (root / "elsewhere").string());
    const fs::path snap = program(root / "usr/bin/snap", "#!/bin/sh\nexit 0\n");
    const fs::path snap_chromium = link(root / "snap/bin/chromium", snap);
    const std::string own = (root / "own").string();
    EXPECT_EQ(tolvane::chromium_data_folder("chromium", {snap_chromium.string(), "--user-agent=x"}),
              (home / "snap/chromium/common/chromium").string());
    // A --user-data-dir on the command line wins over the folder the packaging implies, wherever
    // it stands among the arguments.
    EXPECT_EQ(tolvane::chromium_data_folder(
                  "chromium", {snap_chromium.string(), "--user-data-dir=" + own, "--user-agent=x"}),
              own);
    EXPECT_EQ(tolvane::chromium_data_folder("chromium", {"/usr/bin/chromium"}),
              (root / "elsewhere/chromium").string());
}

// The profile's place must follow from the packaging when the command is built, and the clean-up
// must later search the same places without being told which were used.
TEST_F(BrowserTableTest, SnapFirefoxGetsItsProfileInItsOwnAreaAndTheCleanUpFindsIt) {
    ScopedEnv home_set("HOME", home.string());
    ScopedEnv tmp("TMPDIR", (root / "tmp").string());
    program(root / "usr/bin/snap", "#!/bin/sh\nexit 0\n");
    link(root / "snap/bin/firefox", root / "usr/bin/snap");
    // This script is read, not run: the /snap/bin/firefox in its text is what marks it as a snap.
    const fs::path stub =
        program(root / "usr/bin/firefox", "#!/bin/sh\nexec /snap/bin/firefox \"$@\"\n");
    // Called below with the same arguments as the stub, so only the packaging can account for the
    // different profile folder.
    const fs::path native = program(root / "native/firefox", "#!/bin/sh\nexit 0\n");

    const auto [snap_command, snap_profile] =
        tolvane::firefox_command(stub.string(), "http://x/", "Agent/1", {});
    // The checks that follow dereference the optional, so the test has to stop here if no profile
    // was made.
    ASSERT_TRUE(snap_profile);
    const fs::path common = home / "snap/firefox/common";
    EXPECT_EQ(fs::path(*snap_profile).parent_path(), common);
    EXPECT_TRUE(fs::exists(fs::path(*snap_profile) / "user.js"));
    // The common folder did not exist before the call, so its mode comes from the library. Both it
    // and the profile must be open to the owner alone. The mask leaves out the set-id and sticky
    // bits.
    EXPECT_EQ(fs::status(common).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(*snap_profile).permissions() & fs::perms::all, fs::perms::owner_all);

    const auto [native_command, native_profile] =
        tolvane::firefox_command(native.string(), "http://x/", "Agent/1", {});
    ASSERT_TRUE(native_profile);
    EXPECT_EQ(fs::path(*native_profile).parent_path(), root / "tmp");

    // The order is fixed: the temp folder, then the snap area, then the flatpak area. The last is
    // listed although nothing has created it.
    EXPECT_EQ(tolvane::firefox_profile_parents(),
              (std::vector<std::string>{(root / "tmp").string(), common.string(),
                                        (home / ".var/app/org.mozilla.firefox").string()}));
    // Past their grace time and never locked: stale in both places, and both are cleaned.
    for (const std::string& profile : {*snap_profile, *native_profile}) {
        const fs::path marker = fs::path(profile) / std::string(tolvane::FIREFOX_PROFILE_MARKER);
        // Five seconds beyond the grace time, so the marker is clearly too old without the test
        // having to wait.
        const timespec past{std::time(nullptr) - tolvane::FIREFOX_PROFILE_GRACE_SECONDS - 5, 0};
        // utimensat takes the access time first and the modification time second; both are set
        // back.
        const timespec times[2] = {past, past};
        ASSERT_EQ(utimensat(AT_FDCWD, marker.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // The count covers one profile from each parent folder. Only the profiles go: the snap's
    // common folder must survive, as the last check shows.
    EXPECT_EQ(tolvane::remove_stale_firefox_profiles(), 2U);
    EXPECT_FALSE(fs::exists(*snap_profile));
    EXPECT_FALSE(fs::exists(*native_profile));
    EXPECT_TRUE(fs::is_directory(common));
}

// The hint depends on a launcher being present under XDG_DATA_HOME, so it is asked for before and
// after the file is made. Chromium, whose launcher is absent, and a name outside the table both
// give no hint.
TEST_F(BrowserTableTest, FlatpakHintNamesTheLauncherOnlyWhenThereIsOne) {
    ScopedEnv home_set("HOME", home.string());
    ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
    EXPECT_EQ(tolvane::flatpak_hint("firefox"), std::nullopt);
    const fs::path launcher =
        program(root / "data/flatpak/exports/bin/org.mozilla.firefox", "#!/bin/sh\n");
    EXPECT_EQ(tolvane::flatpak_launcher("firefox"), launcher.string());
    const std::optional<std::string> hint = tolvane::flatpak_hint("firefox");
    ASSERT_TRUE(hint);
    EXPECT_NE(hint->find(launcher.string()), std::string::npos) << *hint;
    EXPECT_NE(hint->find("~/.local/bin/firefox"), std::string::npos) << *hint;
    EXPECT_EQ(tolvane::flatpak_hint("chromium"), std::nullopt);
    EXPECT_EQ(tolvane::flatpak_hint("vivaldi"), std::nullopt);
}

// Following the hint must make the browser found: the link bears the first name the browser's
// name is searched for, which for chrome and brave is not the browser's name.
TEST_F(BrowserTableTest, FlatpakHintNamesTheFirstExecutableOfEachFamily) {
    ScopedEnv home_set("HOME", home.string());
    ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
    const fs::path bin = root / "home/.local/bin";
    fs::create_directories(bin);
    // PATH holds this one empty folder, so a browser can be found only through a link the loop
    // itself creates.
    ScopedEnv path("PATH", bin.string());
    struct Row {
        std::string browser;
        std::string flatpak;
        std::string executable;
    };
    const std::vector<Row> rows = {
        {"chromium", "org.chromium.Chromium", "chromium"},
        {"chrome", "com.google.Chrome", "google-chrome"},
        {"brave", "com.brave.Browser", "brave-browser"},
        {"firefox", "org.mozilla.firefox", "firefox"},
    };
    // A browser added to the table without a row here fails at this point, instead of going
    // untested.
    ASSERT_EQ(rows.size(), tolvane::browser_table().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.browser);
        const fs::path launcher =
            program(root / "data/flatpak/exports/bin" / row.flatpak, "#!/bin/sh\n");
        // Compares the whole message, because the user is meant to copy its command. For brave,
        // the link name in it is brave-browser, while the sentence begins with brave.
        EXPECT_EQ(tolvane::flatpak_hint(row.browser),
                  row.browser + " is installed as a flatpak (" + launcher.string() +
                      "). To launch it from Tolvane, link it as " + row.executable +
                      " into a folder on PATH, e.g. ln -s " + launcher.string() + " ~/.local/bin/" +
                      row.executable);
        // Done as the hint says, the browser is found, and found as a flatpak.
        EXPECT_EQ(tolvane::find_browser(row.browser), std::nullopt);
        // Does what the ln command in the hint does, but in the test's own folder on PATH.
        fs::create_symlink(launcher, bin / row.executable);
        const std::optional<std::string> found = tolvane::find_browser(row.browser);
        // The result is the link's path, not the launcher's. installation_of then follows the link
        // itself to recognise the flatpak and its id.
        ASSERT_EQ(found, (bin / row.executable).string());
        EXPECT_EQ(tolvane::installation_of(*found).packaging, Packaging::flatpak);
        EXPECT_EQ(tolvane::installation_of(*found).sandbox, row.flatpak);
    }
}

// Polls a watch as the window does until it is done; the limit only bounds a hang.
std::optional<std::string> watch_until_done(tolvane::LaunchWatch& watch, double pretend_seconds) {
    std::optional<std::string> warning;
    // The same pretended elapsed time is passed at each poll, so a case can stand at a time limit
    // straight away, while the real waiting is only for the child process to act.
    tolvane::testing::eventually([&] {
        // A poll with nothing to report gives no value, so the warning is kept here rather than
        // lost when a later poll is quiet.
        if (auto said = watch.poll(pretend_seconds))
            warning = said;
        return watch.done();
    });
    EXPECT_TRUE(watch.done());
    return warning;
}

TEST_F(BrowserTableTest, WatchSaysWhenTheBrowserEndedOrNeverOpenedItsProfile) {
    ScopedEnv home_set("HOME", home.string());
    ScopedEnv tmp("TMPDIR", (root / "tmp").string());
    const fs::path bin = root / "bin";
    // The test folder comes first so that its firefox is found ahead of an installed one. The
    // system folders stay because the scripts need touch, ln and sleep.
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    // A stand-in Firefox that does with the profile it is given what the case says.
    const auto firefox = [&](const std::string& body) {
        fs::remove(bin / "firefox");
        // The script takes its second argument as the profile folder, so these cases depend on
        // where the launch command puts the profile path.
        program(bin / "firefox", "#!/bin/sh\nprofile=$2\n" + body + "\n");
    };
    struct Case {
        const char* label;
        std::string browser;
        std::string body;  // for firefox; a whole script for the others
        double pretend_seconds;
        std::optional<std::string> warning_holds;  // none: no warning at all
    };
    // Exit status 0 without a warning is right for the Chromium family, where a start may hand its
    // address to a running browser and end. For firefox the sign is .parentlock: once it exists,
    // ending early is fine, and without it both ending and running on past the limit bring a
    // warning. The exec before sleep keeps the shell's pid, so the pid written into the lock link
    // and the one TearDown kills are that of the sleeping process.
    const std::vector<Case> cases = {
        {"chromium-family start that fails", "failing", "exit 3", 1.0, "(exit status 3)"},
        {"chromium-family crash", "failing", "kill -SEGV $$", 1.0, "(killed by signal 11)"},
        {"hand-over to a running browser", "failing", "exit 0", 1.0, std::nullopt},
        {"still running after the early-exit time", "failing", "exec sleep 60",
         tolvane::EARLY_EXIT_SECONDS, std::nullopt},
        {"firefox that opens its profile and runs", "firefox",
         "touch \"$profile/.parentlock\"; ln -s 127.0.0.1:+$$ \"$profile/lock\"; exec sleep 60",
         1.0, std::nullopt},
        {"firefox that opened its profile and ended", "firefox",
         "touch \"$profile/.parentlock\"; exit 0", 1.0, std::nullopt},
        {"firefox that cannot read its profile and ends", "firefox", "exit 1", 1.0,
         "without opening its prepared profile"},
        {"firefox that never opens its profile", "firefox", "exec sleep 60",
         tolvane::FIREFOX_PROFILE_OPEN_SECONDS, "has not opened its prepared profile"},
    };
    int stand_ins = 0;
    for (const Case& c : cases) {
        std::string browser = c.browser;
        if (browser == "firefox") {
            firefox(c.body);
        } else {
            browser = program(bin / ("stand-in-" + std::to_string(++stand_ins)),
                              "#!/bin/sh\n" + c.body + "\n")
                          .string();
        }
        const tolvane::LaunchResult result =
            tolvane::launch_browser(browser, "http://127.0.0.1:9/", "Agent/1", {});
        ASSERT_TRUE(result.ok) << c.label << ": " << result.message;
        ASSERT_GT(result.pid, 0) << c.label;
        started.push_back(result.pid);
        tolvane::LaunchWatch watch(browser, result);
        // Even when the script has already ended, a new watch is not done until it has been
        // polled.
        ASSERT_FALSE(watch.done()) << c.label;
        const std::optional<std::string> warning = watch_until_done(watch, c.pretend_seconds);
        if (!c.warning_holds) {
            EXPECT_EQ(warning, std::nullopt) << c.label;
        } else {
            ASSERT_TRUE(warning) << c.label;
            EXPECT_NE(warning->find(*c.warning_holds), std::string::npos)
                << c.label << ": " << *warning;
            // Only a launch with a prepared profile has this path, and then the warning must name
            // the folder and say first that the User-Agent was not applied.
            if (result.profile_path) {
                EXPECT_NE(warning->find(*result.profile_path), std::string::npos) << *warning;
                // A match at position 0 means that the warning begins with this text.
                EXPECT_EQ(warning->rfind("User-Agent not applied: firefox", 0), 0U) << *warning;
            }
        }
        // Said once: a done watch stays quiet.
        EXPECT_EQ(watch.poll(c.pretend_seconds + 100), std::nullopt) << c.label;
    }
}

TEST_F(BrowserTableTest, NothingToWatchAfterAFailedLaunch) {
    // This folder is never created, so the search for chromium finds nothing and the launch fails
    // before a process exists.
    ScopedEnv path("PATH", (root / "empty").string());
    const tolvane::LaunchResult result = tolvane::launch_browser("chromium", "", "", {});
    ASSERT_FALSE(result.ok);
    // Zero stands for no process. The watch built from such a result has to be done from the start
    // and stay silent when polled.
    EXPECT_EQ(result.pid, 0);
    tolvane::LaunchWatch watch("chromium", result);
    EXPECT_TRUE(watch.done());
    EXPECT_EQ(watch.poll(1.0), std::nullopt);
}

}  // namespace
