// Links clicked anywhere on the desktop, opened through Tolvane. The application folder is
// installed as a user installs it (cmake --install, into a path that holds a space), made
// the handler of web links with the command the README gives (its add-to-menu.sh
// --default-browser), and every link goes through the desktop's own openers: Debian's xdg-open
// with no desktop set and under GNOME, and GLib's gio. What the loopback server receives
// proves the identity; what tolvane-open says goes to the opener's standard error and into
// its dialog, read here from the dialog's window.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link_test.hpp"

namespace tolvane::real {
namespace {

// --- Turning it on and off, with a stand-in browser: the real openers, the real tolvane-open ---

TEST_F(RealLinkTest, EveryOpenerReachesTheFolderAndRestoreGivesBackWhatWasThere) {
    const fs::path bin = root / "bin";
    const fs::path records = root / "records";
    fs::create_directories(bin);
    fs::create_directories(records);
    // The browser the user chose before: an entry of their own, and the one $BROWSER names,
    // which xdg-open falls back to.
    write_recorder(bin / "other-browser", records / "other-browser");
    write_recorder(bin / "elsewhere", records / "elsewhere");
    // A folder of a plain name, besides the fixture's one with a space.
    const fs::path plain_app = root / "plain" / "Tolvane";
    install(plain_app);

    struct Row {
        const char* label;
        fs::path folder;
        bool home_with_space;
        std::optional<std::string> desktop;  // when registering
        bool had_a_choice;                   // the user had chosen a browser before
        bool twice = false;                  // turned on a second time
    };
    const std::vector<Row> rows = {
        {"plain folder", plain_app, false, std::nullopt, true, true},
        {"folder with a space", app, false, std::nullopt, true},
        {"registered under GNOME", app, false, "GNOME", true},
        {"nothing chosen before", app, false, std::nullopt, false},
        {"home with a space", plain_app, true, std::nullopt, true},
    };
    const fs::path recorded = records / "tolvane";
    ScopedEnv record_dir("TOLVANE_RECORD_DIR", recorded.string());
    int row_number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A home of the row's own.
        const fs::path row_home =
            root / (std::string(row.home_with_space ? "home of row " : "home-of-row-") +
                    std::to_string(++row_number));
        const fs::path data = row_home / ".local/share";
        const fs::path config = row_home / ".config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        ScopedEnv home_env("HOME", row_home.string());
        ScopedEnv data_env("XDG_DATA_HOME", data.string());
        ScopedEnv config_env("XDG_CONFIG_HOME", config.string());
        fs::remove_all(recorded);
        fs::create_directories(recorded);
        write_documents(row.folder, library_json({}),
                        (fs::path(TEST_HELPER_DIR) / "argv_recorder").string());
        if (row.had_a_choice) {
            std::ofstream(data / "applications" / "other-browser.desktop")
                << "[Desktop Entry]\nType=Application\nName=Other browser\nExec="
                << (bin / "other-browser").string()
                << " %u\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n";
            const Ran chose =
                xdg({"xdg-settings", "set", "default-web-browser", "other-browser.desktop"});
            ASSERT_EQ(chose.status, 0) << shown(chose);
        }
        const std::string before = default_web_browser();
        const std::string mimeapps_before = file_text(config / "mimeapps.list");
        EXPECT_EQ(before, row.had_a_choice ? "other-browser.desktop" : "chromium.desktop");

        // Turned on, and again: the second run keeps what the first replaced.
        const std::set<fs::path> aside = {logs, records};
        const auto files_before = files_below(root, aside);
        EnvChanges registering;
        if (row.desktop)
            registering.emplace_back("XDG_CURRENT_DESKTOP", *row.desktop);
        const Ran first = add_to_menu(row.folder, "--default-browser", registering);
        ASSERT_EQ(first.status, 0) << shown(first);
        const std::string remembered = file_text(row.folder / "replaced-browser.txt");
        EXPECT_NE(remembered.find("default-web-browser=" + before + "\n"), std::string::npos)
            << remembered;
        if (row.twice) {
            const Ran second = add_to_menu(row.folder, "--default-browser", registering);
            ASSERT_EQ(second.status, 0) << shown(second);
            EXPECT_EQ(file_text(row.folder / "replaced-browser.txt"), remembered);
        }

        // Nothing but these was written.
        const fs::path entry = data / "applications" / HANDLER;
        const fs::path link = data / "tolvane" / "tolvane-open";
        const std::set<std::string> written = {entry.string(), link.string(),
                                               (config / "mimeapps.list").string(),
                                               (row.folder / "replaced-browser.txt").string()};
        for (const auto& [file, stamp] : files_below(root, aside)) {
            const auto found = files_before.find(file);
            if (found == files_before.end() || found->second != stamp) {
                EXPECT_EQ(written.count(file), 1U) << "also written: " << file;
            }
        }
        EXPECT_EQ(fs::read_symlink(link), row.folder / "tolvane-open");
        const std::string entry_text = file_text(entry);
        EXPECT_NE(entry_text.find("\nNoDisplay=true\n"), std::string::npos) << entry_text;
        EXPECT_NE(entry_text.find("\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"),
                  std::string::npos)
            << entry_text;
        const Ran valid = xdg({"desktop-file-validate", entry.string()});
        EXPECT_EQ(valid.status, 0) << shown(valid);
        // Only web links changed hands: a local page still opens where it did.
        const Ran html = xdg({"xdg-mime", "query", "default", "text/html"});
        EXPECT_EQ(first_line(html.out),
                  row.had_a_choice ? "other-browser.desktop" : "chromium.desktop");
        // Where the link's path needs quoting, xdg-open without a desktop cannot run it, and
        // the user is told.
        const std::string note = file_text(first.errors);
        EXPECT_EQ(note.find("needs quoting") != std::string::npos, row.home_with_space) << note;
        if (!row.home_with_space) {
            EXPECT_EQ(default_web_browser(), HANDLER);
        }

        // Every opener; http and https take turns, so each opener has both over the rows.
        for (Opener opener : ALL_OPENERS) {
            const bool reaches = !(row.home_with_space && opener == Opener::xdg_open);
            const int index = static_cast<int>(opener);
            const std::string url = std::string((index + row_number) % 2 ? "https" : "http") +
                                    "://127.0.0.1:9/row-" + std::to_string(row_number) +
                                    "/opener-" + std::to_string(index);
            SCOPED_TRACE(std::string(name_of(opener)) + ", " + url);
            // Where the link does not reach Tolvane, it goes to $BROWSER, not to a browser
            // of the system.
            const Ran opened =
                open_with(opener, url,
                          {{"BROWSER", (bin / "elsewhere").string()},
                           {"XDG_DATA_DIRS", (root / "no-system-entries").string()}});
            if (!reaches) {
                EXPECT_TRUE(waits_for_line(records / "elsewhere", url)) << shown(opened);
                continue;
            }
            EXPECT_EQ(opened.status, 0) << shown(opened);
            bool arrived = false;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!arrived && std::chrono::steady_clock::now() < give_up) {
                for (const auto& record : fs::directory_iterator(recorded)) {
                    if (file_text(record.path()).find(url) != std::string::npos)
                        arrived = true;
                }
                if (!arrived)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(arrived) << "tolvane-open did not start the browser; " << shown(opened);
        }
        adopt_new_processes();

        // Turned off: the handler chosen before is back, the user's list as it was.
        const Ran restored = add_to_menu(row.folder, "--restore-default-browser");
        ASSERT_EQ(restored.status, 0) << shown(restored);
        EXPECT_EQ(default_web_browser(), before);
        EXPECT_EQ(file_text(config / "mimeapps.list"), mimeapps_before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_FALSE(fs::exists(row.folder / "replaced-browser.txt"));
        if (row.had_a_choice) {
            // xdg-open with no desktop splits the data folders at white space, so under a home
            // with a space it finds none of the user's own entries, Tolvane's or another's.
            const std::string url = "http://127.0.0.1:9/after-" + std::to_string(row_number);
            const Ran after = open_with(row.home_with_space ? Opener::gio : Opener::xdg_open, url);
            EXPECT_EQ(after.status, 0) << shown(after);
            EXPECT_TRUE(waits_for_line(records / "other-browser", url)) << shown(after);
        }
    }
}

// --- Real browsers ----------------------------------------------------------------------------

TEST_F(RealLinkTest, ChromiumLinksWithARuleCarryItsIdentity) {
    chromium_links_with_a_rule();
    // Turned off again: the handler of before (here the system's own) is back.
    const std::string before = file_text(app / "replaced-browser.txt");
    const Ran restored = add_to_menu(app, "--restore-default-browser");
    ASSERT_EQ(restored.status, 0) << shown(restored);
    EXPECT_NE(before.find("default-web-browser=" + default_web_browser() + "\n"), std::string::npos)
        << before;
    EXPECT_NE(default_web_browser(), HANDLER);
}

TEST_F(RealLinkTest, ChromiumOfTheUserTakesEveryLinkAndTheUserIsTold) {
    chromium_links_into_the_users_chromium();
}

TEST_F(RealLinkTest, FirefoxLinkWithARuleCarriesItsIdentity) {
    write_documents(app, work_library(FIREFOX_WINDOWS_UA, {}), "firefox");
    make_default_browser(app);
    const LinkOpened opened = open_link(Opener::xdg_open_gnome, *server, "firefox");
    ASSERT_TRUE(opened.request) << shown(opened.ran);
    EXPECT_EQ(opened.request->user_agent, FIREFOX_WINDOWS_UA);
    const auto report = server->wait_for("/report/" + opened.page.substr(6));
    ASSERT_TRUE(report) << "the page's script did not report";
    EXPECT_EQ(query_value(report->path, "ua"), FIREFOX_WINDOWS_UA);
    EXPECT_EQ(temporary_profiles(temp).size(), 1U);
    EXPECT_TRUE(dialogs_about(server->url(opened.page)).empty());
    EXPECT_EQ(tolvane_lines(file_text(opened.ran.errors)), "");
}

// No rule: Firefox opens the link as the user's own Firefox, with its own profile (made by a
// first start, as any user's is) and its own User-Agent.
TEST_F(RealLinkTest, FirefoxLinkWithoutARuleOpensInTheUsersOwnProfile) {
    write_documents(app, work_library(FIREFOX_WINDOWS_UA, {}), "firefox");
    make_default_browser(app);
    // The user's first start, with nothing of Tolvane: it makes the profile and shows the
    // User-Agent Firefox sends of its own.
    const std::optional<std::string> firefox = find_browser("firefox");
    ASSERT_TRUE(firefox);
    const Ran first_start = run_command({*firefox, "--headless", "--screenshot",
                                         (root / "first.png").string(), unmatched->url("/first")},
                                        logs, {}, std::chrono::seconds(90));
    ASSERT_EQ(first_start.status, 0) << shown(first_start);
    const std::optional<Request> first = unmatched->wait_for("/first", std::chrono::seconds(5));
    ASSERT_TRUE(first && first->user_agent) << "the first start sent nothing";
    const std::string own_ua = *first->user_agent;
    // The profile this installation of Firefox took for its own.
    const fs::path profiles = home / ".config/mozilla/firefox";
    const std::string installs = file_text(profiles / "installs.ini");
    const std::size_t named = installs.find("\nDefault=");
    ASSERT_NE(named, std::string::npos) << installs;
    const std::string name = first_line(installs.substr(named + 9));
    const std::optional<fs::path> own_profile = profiles / name;
    ASSERT_TRUE(fs::is_directory(*own_profile)) << *own_profile;
    // A user's profile is past its first-run pages.
    std::ofstream(*own_profile / "user.js") << firefox_quiet_start_prefs();

    const LinkOpened opened = open_link(Opener::gio, *unmatched, "firefox");
    ASSERT_TRUE(opened.request) << shown(opened.ran);
    EXPECT_EQ(opened.request->user_agent, own_ua);
    EXPECT_NE(own_ua, FIREFOX_WINDOWS_UA);
    EXPECT_TRUE(firefox_profile_in_use(own_profile->string())) << *own_profile;
    EXPECT_TRUE(temporary_profiles(temp).empty());
    EXPECT_TRUE(dialogs_about(unmatched->url(opened.page)).empty());
    EXPECT_EQ(tolvane_lines(file_text(opened.ran.errors)), "");
}

// --- The snap chromium of Ubuntu, in its simulation (tests/real/snap/enter.sh) ---------------

class RealSnapLinkTest : public RealLinkTest {
  protected:
    void SetUp() override {
        prepare_snap_case();
        if (IsSkipped() || HasFatalFailure())
            return;
        RealLinkTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(find_browser("chromium"), "/snap/bin/chromium");
    }
};

TEST_F(RealSnapLinkTest, ChromiumLinksWithARuleCarryItsIdentity) {
    chromium_links_with_a_rule();
}

TEST_F(RealSnapLinkTest, ChromiumOfTheUserTakesEveryLinkAndTheUserIsTold) {
    chromium_links_into_the_users_chromium();
}

}  // namespace
}  // namespace tolvane::real
