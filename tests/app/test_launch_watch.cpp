// What the window says after the launch lines: a browser that ended at once, a Firefox that
// never opened the profile prepared for it, and where a browser installed only as a flatpak is.
#include <functional>
#include <string>
#include <vector>

#include "../support/env.hpp"
#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

class LaunchWatchTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        bin = folder / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(folder / "tmp");
        // Nothing but the stand-ins: the machine's own browsers must not be found.
        path = std::make_unique<ScopedEnv>("PATH", bin.string());
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", (folder / "tmp").string());
        data_home = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (folder / "data").string());
    }

    void TearDown() override {
        data_home.reset();
        tmpdir.reset();
        path.reset();
        AppTest::TearDown();
    }

    // A stand-in browser on PATH that runs `body` as a shell script.
    void stand_in(const std::string& name, const std::string& body) {
        const std::filesystem::path program = bin / name;
        std::filesystem::remove(program);
        write_file(program, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // Launches with the given browser and returns the index of the first console line after
    // the launch lines.
    std::size_t launch_with(WindowParts& tolvane, int browser) {
        pick(tolvane.browser_combo, browser);
        const std::size_t before = console().size();
        click(tolvane.launch_button);
        return before;
    }

    std::vector<ConsoleLine> warnings() const {
        std::vector<ConsoleLine> found;
        for (const ConsoleLine& line : console()) {
            if (line.colour == WARN_COLOUR)
                found.push_back(line);
        }
        return found;
    }

    std::filesystem::path bin;
    std::unique_ptr<ScopedEnv> path;
    std::unique_ptr<ScopedEnv> tmpdir;
    std::unique_ptr<ScopedEnv> data_home;
};

TEST_F(LaunchWatchTest, ABrowserThatEndsAtOnceIsReportedAfterTheLaunchLines) {
    struct Case {
        const char* label;
        int browser;
        std::string name;
        std::string body;
        std::string warning_pattern;
    };
    const std::vector<Case> cases = {
        {"chromium that cannot start", 0, "chromium", "echo 'No usable sandbox!' >&2; exit 1",
         "chromium ended [0-9]+\\.[0-9] s after its start \\(exit status 1\\) and opened no "
         "page\\. Its own message, if it gave one, is on Tolvane's standard error\\."},
        {"firefox that cannot read its profile", 3, "firefox", "exit 1",
         "User-Agent not applied: firefox ended [0-9]+\\.[0-9] s after its start \\(exit "
         "status 1\\) without opening its prepared profile .*/tolvane-firefox-[A-Za-z0-9]{6}\\."},
    };
    write_library(to_json_text(library_json({profile_json("Work", "UA Work", {}, "")})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        stand_in(c.name, c.body);
        WindowParts& tolvane = start();
        const std::size_t before = launch_with(tolvane, c.browser);
        const std::size_t launch_lines = console().size() - before;
        EXPECT_EQ(status_text(), "Launched " + c.name + " with Work");
        QTRY_VERIFY_WITH_TIMEOUT(console().size() > before + launch_lines, 20000);
        const auto lines = console();
        ASSERT_EQ(lines.size(), before + launch_lines + 1);
        EXPECT_TRUE(matches(lines.back().text, c.warning_pattern)) << lines.back().text;
        EXPECT_EQ(lines.back().colour, WARN_COLOUR);
        EXPECT_EQ(status_text(), "Launch failed.");
    }
}

// The watch's line always goes to the console, but takes the status over only while nothing
// else has set it since that launch: a status the user has since caused stays.
TEST_F(LaunchWatchTest, ALateWarningTakesTheStatusOnlyWhileNothingElseHasSetIt) {
    struct Case {
        const char* label;
        std::function<void(WindowParts&)> between;
        std::string status;  // once the warning is in the console
        std::size_t boxes;
    };
    const std::vector<Case> cases = {
        {"nothing in between", [](WindowParts&) {}, "Launch failed.", 0},
        {"Match URL", [this](WindowParts& t) { click(t.match_button); }, "Matched profile: Work",
         0},
        {"a later launch", [this](WindowParts& t) { launch_with(t, 2); },
         "Launched brave with Work", 0},
        {"New Profile", [this](WindowParts& t) { click(t.new_profile_button); }, "Profile created.",
         0},
        // These say something, but not in the status line.
        {"a profile picked", [this](WindowParts& t) { pick(t.profile_combo, 1); }, "Launch failed.",
         0},
        {"Add Rule without a pattern", [this](WindowParts& t) { click(t.add_rule_button); },
         "Launch failed.", 1},
    };
    const std::string library = to_json_text(library_json(
        {profile_json("Work", "UA Work", {}, ""), profile_json("Home", "UA Home", {}, "")}));
    // Ends in failure, late enough for the action in between to come first.
    stand_in("chromium", "sleep 2; exit 1");
    stand_in("brave-browser", "exit 0");  // hands over: no warning of its own
    const std::string warning =
        "chromium ended [0-9]+\\.[0-9] s after its start \\(exit status 1\\) and opened no "
        "page\\. Its own message, if it gave one, is on Tolvane's standard error\\.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_library(library);
        dialogs.boxes.clear();
        WindowParts& tolvane = start();
        launch_with(tolvane, 0);
        ASSERT_EQ(status_text(), "Launched chromium with Work");
        c.between(tolvane);
        QTRY_VERIFY_WITH_TIMEOUT(!warnings().empty(), 20000);
        QTest::qWait(600);  // two more polls: nothing else may come
        const auto said = warnings();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(matches(said[0].text, warning)) << said[0].text;
        EXPECT_EQ(console().back().text, said[0].text);
        EXPECT_EQ(status_text(), c.status);
        EXPECT_EQ(dialogs.boxes.size(), c.boxes);
    }
}

TEST_F(LaunchWatchTest, ABrowserThatHandsOverOrRunsOnGetsNoWarning) {
    write_library(to_json_text(library_json({profile_json("Work", "UA Work", {}, "")})));
    WindowParts& tolvane = start();
    // Ends at once with success, as a browser does that passes the page to the one running;
    // then a Firefox that opens its profile and stays.
    stand_in("chromium", "exit 0");
    launch_with(tolvane, 0);
    stand_in("firefox", "touch \"$2/.parentlock\"; ln -s 127.0.0.1:+$$ \"$2/lock\"; exec sleep 30");
    launch_with(tolvane, 3);
    // A failing start launched last: once its warning shows, the watches of the two before
    // it have had every chance to speak.
    stand_in("brave-browser", "exit 2");
    launch_with(tolvane, 2);
    QTRY_VERIFY_WITH_TIMEOUT(!warnings().empty(), 20000);
    QTest::qWait(600);  // two more polls of every watch still running
    const auto said = warnings();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].text.starts_with("brave ended ")) << said[0].text;
    EXPECT_EQ(status_text(), "Launch failed.");
    // The Firefox stand-in keeps running; end it by its profile lock's pid.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "tmp")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path() / "lock", error);
        if (!error && target.find('+') != std::string::npos)
            ::kill(std::stoi(target.substr(target.find('+') + 1)), SIGKILL);
    }
}

TEST_F(LaunchWatchTest, AMissingBrowserWithAFlatpakGetsAHint) {
    write_library(to_json_text(library_json({profile_json("Work", "UA Work", {}, "")})));
    const std::filesystem::path launcher = folder / "data/flatpak/exports/bin/org.mozilla.firefox";
    write_file(launcher, "#!/bin/sh\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "flatpak installed" : "no flatpak either");
        if (!installed)
            std::filesystem::remove(launcher);
        dialogs.boxes.clear();
        WindowParts& tolvane = start();
        const std::size_t before = launch_with(tolvane, 3);
        const auto lines = console();
        ASSERT_EQ(lines.size(), before + (installed ? 4u : 3u));
        EXPECT_EQ(lines[before + 1].text, "firefox not found");
        EXPECT_EQ(lines[before + 1].colour, WARN_COLOUR);
        if (installed) {
            EXPECT_EQ(lines[before + 3].text,
                      "firefox is installed as a flatpak (" + launcher.string() +
                          "). To launch it from Tolvane, link it as firefox into a folder on "
                          "PATH, e.g. ln -s " +
                          launcher.string() + " ~/.local/bin/firefox");
            EXPECT_EQ(lines[before + 3].colour, MUTED_COLOUR);
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, "firefox not found");
    }
}

}  // namespace
}  // namespace tolvane::testing
