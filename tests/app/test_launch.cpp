// The Launch button with stand-in browsers on a private search path: what reaches the
// browser, what is recorded in the state document, and what the console and status show.
#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>

#include "../support/idle_browser.hpp"
#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

// The point is escaped and exactly four decimals are required, so "0.0123s" matches while
// "0,0123s" does not. A failed search for the browser still ends with this line.
const char* const TIMING = "Launch timing => [0-9]+\\.[0-9]{4}s";

class LaunchTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        browsers = std::make_unique<FakeBrowsers>(folder / "bin");
        std::filesystem::create_directories(folder / "tmp");
        path = std::make_unique<ScopedEnv>("PATH", browsers->bin().string());
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", (folder / "tmp").string());
    }

    // The two overrides are dropped in the reverse order of their creation, and before the base
    // class's own teardown.
    void TearDown() override {
        tmpdir.reset();
        path.reset();
        AppTest::TearDown();
    }

    // The CMD line is expected to show the full path found on PATH, not the bare name, so expected
    // lines are built with this.
    std::string executable(const std::string& name) const {
        return (browsers->bin() / name).string();
    }

    // Forgets earlier runs of the stand-in browsers and their temporary profiles.
    void clear_records() {
        for (const auto& file : files_in(browsers->bin())) {
            if (file.extension() == ".rec")
                std::filesystem::remove(file);
        }
        // Temporary Firefox profiles are directories, hence remove_all. A later check that this
        // folder is empty depends on it.
        for (const auto& file : files_in(folder / "tmp"))
            std::filesystem::remove_all(file);
    }

    // The console lines written since `from`.
    std::vector<ConsoleLine> console_since(std::size_t from) const {
        // One copy is taken so that both iterators come from the same vector. The start is clamped
        // to its size: with from = 7 and 5 lines the result is empty instead of running past the
        // end.
        const auto lines = console();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                lines.end()};
    }

    // Parts are joined with single spaces and no quoting, as the CMD line is expected to show
    // them. An empty argument therefore leaves two spaces in a row: "a", "", "b" gives "a  b".
    static std::string joined(const std::string& first, const std::vector<std::string>& rest) {
        std::string text = first;
        for (const std::string& part : rest)
            text += " " + part;
        return text;
    }

    std::unique_ptr<FakeBrowsers> browsers;
    std::unique_ptr<ScopedEnv> path;
    std::unique_ptr<ScopedEnv> tmpdir;
};

// Work's rule matches the URL; Home is the profile shown in the form.
const Json WORK =
    profile_json("Work", " UA Work/1.0 (X11; Linux x86_64) ",
                 {"--incognito", "--window-size=800,600"}, "work", rules_json({"*.work.test"}));
// This rule does not match the app.work.test address used below, so a launch with Home's values
// would mean that the form's selection had won over the URL.
const Json HOME = profile_json("Home", "UA Home", {"--home"}, "home", rules_json({"home.test"}));

// The form shows Home with unsaved edits while the URL belongs to Work. The expected values come
// from Work as stored in the library, which tells resolving by URL apart from reading the form.
TEST_F(LaunchTest, ChromiumStartsWithTheResolvedProfileAndTheStateIsRecorded) {
    struct Case {
        const char* label;
        const char* state;  // nullptr: no state file
        // Compared as text, so key order counts: a key already in the file keeps its place and
        // gets the new value, and missing ones are appended as last_browser, last_url,
        // logging_enabled. From a file with just last_url, that key stays first and the other two
        // follow.
        Json expected;
    };
    // The query holds ? and &, which a shell would treat specially; the address must still arrive
    // as one unchanged argument.
    const std::string url = "https://app.work.test/path?q=1&r=2";
    const std::vector<Case> cases = {
        {"default state", nullptr,
         Json{{"last_browser", "chromium"}, {"last_url", url}, {"logging_enabled", false}}},
        {"extra keys keep their places",
         R"({"theme": "dark", "last_browser": "firefox", "w": [1]})",
         Json{{"theme", "dark"},
              {"last_browser", "chromium"},
              {"w", {1}},
              {"last_url", url},
              {"logging_enabled", false}}},
        {"a state with only last_url", R"({"last_url": "https://old.test"})",
         Json{{"last_url", url}, {"last_browser", "chromium"}, {"logging_enabled", false}}},
    };
    browsers->add("chromium");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Files the previous case left in the profiles folder go first, so they cannot influence
        // this one.
        std::filesystem::remove_all(folder / "profiles");
        clear_records();
        write_library(to_json_text(library_json({WORK, HOME})));
        if (c.state != nullptr)
            write_state(c.state);
        WindowParts& tolvane = start();
        pick(tolvane.browser_combo, 0);
        // Row 1 is Home, the second profile in the library written above.
        pick(tolvane.profile_combo, 1);
        // Neither edit is saved. If the launch read the form, "EDITED, NOT SAVED" or "--edited"
        // would turn up in the recorded arguments.
        tolvane.ua_entry->setText("EDITED, NOT SAVED");
        tolvane.extra_args_entry->setText("--edited");
        // The padding includes U+3000, an ideographic space, so trimming has to know Unicode white
        // space and not just ASCII blanks. Both the argument and last_url are expected without it.
        tolvane.url_entry->setText(QString::fromStdString("  " + url + " \u3000"));
        // Taken after the form is filled in, so that lines written by start-up or by the picks are
        // not counted as the launch's.
        const std::size_t before = console().size();
        click(tolvane.launch_button);

        // The browser is a separate process and writes its record in its own time, so the test has
        // to wait for it. The size is asserted because records[0] is read next.
        const auto records = browsers->wait_for("chromium");
        ASSERT_EQ(records.size(), 1u);
        // The stored User-Agent has a blank at either end; here it is expected trimmed, and as a
        // single argument despite its inner spaces and parentheses.
        const std::vector<std::string> args = {"--user-agent=UA Work/1.0 (X11; Linux x86_64)",
                                               "--incognito", "--window-size=800,600", url};
        EXPECT_EQ(records[0], args);
        EXPECT_EQ(read_file(state_path()), to_json_text(c.expected));

        const auto lines = console_since(before);
        // Asserted, not merely expected: the checks below index up to lines[4] and would read past
        // the end of a shorter list.
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].text, "Launch requested: browser=chromium profile=Work");
        EXPECT_EQ(lines[0].colour, ACCENT_COLOUR);
        EXPECT_EQ(lines[1].text, "Launch OK: browser=chromium profile=Work");
        EXPECT_EQ(lines[1].colour, GOOD_COLOUR);
        EXPECT_EQ(lines[2].text, "UA => UA Work/1.0 (X11; Linux x86_64)");
        EXPECT_EQ(lines[2].colour, MUTED_COLOUR);
        EXPECT_EQ(lines[3].text, "CMD => " + joined(executable("chromium"), args));
        EXPECT_EQ(lines[3].colour, MUTED_COLOUR);
        // The duration differs from run to run, so this line is matched by pattern where the
        // others are compared exactly.
        EXPECT_TRUE(matches(lines[4].text, TIMING)) << lines[4].text;
        EXPECT_EQ(lines[4].colour, MUTED_COLOUR);
        EXPECT_EQ(status_text(), "Launched chromium with Work");
        EXPECT_TRUE(dialogs.boxes.empty());
        // The launch changes neither the form nor the library.
        EXPECT_EQ(tolvane.ua_entry->text().toStdString(), "EDITED, NOT SAVED");
        EXPECT_EQ(read_file(profiles_path()), to_json_text(library_json({WORK, HOME})));
    }
}

TEST_F(LaunchTest, WhatReachesTheBrowserFollowsTheStoredProfile) {
    struct Case {
        const char* label;
        Json profile;
        const char* url;  // as typed
        // The typed text after trimming. White space alone becomes an empty string, which is
        // stored in the state but adds no argument.
        const char* stored_url;
        std::vector<std::string> args;
        // The name shown in the console and status; a profile without one is reported as "Unnamed
        // Profile".
        std::string name;
        std::string user_agent;
    };
    // Edge cases of the argument list: a profile without a User-Agent still yields a bare
    // "--user-agent=", an empty stored argument is kept as an argument of its own, and an argument
    // containing a space is not split. The third URL starts with U+2003, an em space, which must
    // be trimmed.
    const std::vector<Case> cases = {
        {"an empty URL adds no argument",
         profile_json("Work", "UA", {"--a"}, ""),
         " \t ",
         "",
         {"--user-agent=UA", "--a"},
         "Work",
         "UA"},
        {"a profile without name, user agent or arguments",
         parse(R"({"notes": "bare"})"),
         "https://x.test/",
         "https://x.test/",
         {"--user-agent=", "https://x.test/"},
         "Unnamed Profile",
         ""},
        {"stored arguments are passed as they are",
         profile_json("Spaces", "A B (C)", {"--user-data-dir=/tmp/a b", ""}, ""),
         "\u2003https://x.test/?a=1&b=2",
         "https://x.test/?a=1&b=2",
         {"--user-agent=A B (C)", "--user-data-dir=/tmp/a b", "", "https://x.test/?a=1&b=2"},
         "Spaces",
         "A B (C)"},
    };
    browsers->add("chromium");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_records();
        // With a single profile in the library there is no other one to launch, so none of these
        // cases needs a matching rule.
        write_library(to_json_text(library_json({c.profile})));
        WindowParts& tolvane = start();
        tolvane.url_entry->setText(QString::fromStdString(c.url));
        const std::size_t before = console().size();
        click(tolvane.launch_button);

        const auto records = browsers->wait_for("chromium");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], c.args);
        const Json state = parse(read_file(state_path()));
        EXPECT_EQ(state["last_url"], c.stored_url);
        const auto lines = console_since(before);
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].text, "Launch requested: browser=chromium profile=" + c.name);
        EXPECT_EQ(lines[1].text, "Launch OK: browser=chromium profile=" + c.name);
        EXPECT_EQ(lines[2].text, "UA => " + c.user_agent);
        EXPECT_EQ(lines[3].text, "CMD => " + joined(executable("chromium"), c.args));
        EXPECT_EQ(status_text(), "Launched chromium with " + c.name);
    }
}

// With a User-Agent, Firefox gets a prepared profile folder instead of a --user-agent option, and
// a sixth console line names that folder. Without one there is neither folder nor line.
TEST_F(LaunchTest, FirefoxReportsItsTemporaryProfileOnlyWhenItHasAUserAgent) {
    struct Case {
        const char* label;
        const char* user_agent;
        bool profile_line;
    };
    browsers->add("firefox");
    const std::string url = "https://fox.test/";
    for (const Case& c : std::vector<Case>{{"with a user agent", "UA Fox/1.0", true},
                                           {"without a user agent", "", false}}) {
        SCOPED_TRACE(c.label);
        clear_records();
        write_library(
            to_json_text(library_json({profile_json("Fox", c.user_agent, {"-private"}, "")})));
        WindowParts& tolvane = start();
        pick(tolvane.browser_combo, 3);
        tolvane.url_entry->setText(QString::fromStdString(url));
        const std::size_t before = console().size();
        click(tolvane.launch_button);

        const auto records = browsers->wait_for("firefox");
        ASSERT_EQ(records.size(), 1u);
        const std::vector<std::string>& args = records[0];
        // Checked first because back() on an empty vector is undefined.
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.back(), url);
        EXPECT_EQ(std::count(args.begin(), args.end(), "-private"), 1);
        // Holds in both cases: the option used for the Chromium family must not reach Firefox.
        EXPECT_EQ(std::count_if(args.begin(), args.end(),
                                [](const std::string& a) { return a.starts_with("--user-agent"); }),
                  0);

        const auto lines = console_since(before);
        ASSERT_EQ(lines.size(), c.profile_line ? 6u : 5u);
        EXPECT_EQ(lines[0].text, "Launch requested: browser=firefox profile=Fox");
        EXPECT_EQ(lines[1].text, "Launch OK: browser=firefox profile=Fox");
        EXPECT_EQ(lines[2].text, std::string("UA => ") + c.user_agent);
        EXPECT_EQ(lines[3].text, "CMD => " + joined(executable("firefox"), args));
        EXPECT_TRUE(matches(lines[4].text, TIMING)) << lines[4].text;
        EXPECT_EQ(status_text(), "Launched firefox with Fox");
        if (c.profile_line) {
            const std::string prefix = "Firefox temp profile => ";
            // Asserted before the prefix is cut off below; substr throws if the line is shorter
            // than the prefix.
            ASSERT_TRUE(lines[5].text.starts_with(prefix)) << lines[5].text;
            EXPECT_EQ(lines[5].colour, MUTED_COLOUR);
            const std::filesystem::path profile = lines[5].text.substr(prefix.size());
            EXPECT_EQ(profile.parent_path(), folder / "tmp");
            // The folder has to outlive the launch itself, since the browser that was started
            // still uses it.
            EXPECT_TRUE(std::filesystem::is_directory(profile));
            // The path in the console must be the very one handed to the browser, as an argument
            // of its own and not repeated.
            EXPECT_EQ(std::count(args.begin(), args.end(), profile.string()), 1);
        } else {
            // Here the whole vector is known in advance, as no generated folder name appears in
            // it. The empty tmp folder shows that no profile was prepared and then left unused.
            EXPECT_EQ(args, (std::vector<std::string>{"-private", url}));
            EXPECT_TRUE(files_in(folder / "tmp").empty());
        }
    }
}

// The argument vector stays the profile's own; the console adds one muted line exactly when
// the launched browser's client hints still contradict the profile's User-Agent.
TEST_F(LaunchTest, ClientHintsNoteOnlyWhenTheHintsContradictTheProfile) {
    // Contradicts a Chromium browser on Linux in both platform and browser name; chrome_linux
    // below agrees with it in both.
    const std::string firefox_windows =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0";
    const std::string chrome_linux =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/126.0.0.0 Safari/537.36";
    const std::string add = "add --enable-features=UACHOverrideBlank to Extra Args";
    // Builds the full expected sentence, for example "Client hints still say Chromium on Linux;
    // add --enable-features=UACHOverrideBlank to Extra Args to send them empty."
    const auto note = [](const std::string& brand, const std::string& advice) {
        return "Client hints still say " + brand + " on Linux; " + advice + " to send them empty.";
    };
    struct Case {
        const char* label;
        int browser;          // row of the browser box
        std::string program;  // the name it is found by
        std::string user_agent;
        std::vector<std::string> extra;
        // Empty when no note may appear.
        std::optional<std::string> note;
    };
    // The feature cases pin down how the switches combine: a name in --disable-features beats the
    // same name in --enable-features, and of two --enable-features lists the last one counts. So
    // UACHOverrideBlank followed by a list with just Other leaves the hints on, and the advice
    // names the switch that has to change.
    const std::vector<Case> cases = {
        {"chromium, Windows profile",
         0,
         "chromium",
         firefox_windows,
         {"--x"},
         note("Chromium", add)},
        {"chrome, Windows profile",
         1,
         "google-chrome",
         firefox_windows,
         {},
         note("Google Chrome", add)},
        {"hints blanked in Extra Args",
         0,
         "chromium",
         firefox_windows,
         {"--enable-features=Other,UACHOverrideBlank"},
         std::nullopt},
        {"blanking switched off again",
         0,
         "chromium",
         firefox_windows,
         {"--enable-features=UACHOverrideBlank", "--disable-features=UACHOverrideBlank"},
         note("Chromium", "remove UACHOverrideBlank from --disable-features in Extra Args")},
        {"a later feature list replaces the blanking",
         0,
         "chromium",
         firefox_windows,
         {"--enable-features=UACHOverrideBlank", "--enable-features=Other"},
         note("Chromium", "add UACHOverrideBlank to the last --enable-features in Extra Args")},
        {"profile agrees with chromium on Linux", 0, "chromium", chrome_linux, {}, std::nullopt},
        {"profile names no platform or browser", 0, "chromium", "UA Plain", {}, std::nullopt},
        {"brave blanks its hints itself", 2, "brave-browser", firefox_windows, {}, std::nullopt},
        {"firefox sends no hints", 3, "firefox", chrome_linux, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_records();
        browsers->add(c.program);
        write_library(to_json_text(library_json({profile_json("Id", c.user_agent, c.extra, "")})));
        WindowParts& tolvane = start();
        pick(tolvane.browser_combo, c.browser);
        tolvane.url_entry->setText(QStringLiteral("https://id.test/"));
        const std::size_t before = console().size();
        click(tolvane.launch_button);

        const auto records = browsers->wait_for(c.program);
        ASSERT_EQ(records.size(), 1u);
        // Firefox is left out because its arguments include a temporary profile folder whose name
        // is not known beforehand.
        if (c.program != "firefox") {
            std::vector<std::string> args = {"--user-agent=" + c.user_agent};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            args.push_back("https://id.test/");
            EXPECT_EQ(records[0], args);
        }
        const auto lines = console_since(before);
        // A lower bound, because the total varies: the note adds a line, and so does Firefox's
        // temporary profile.
        ASSERT_GE(lines.size(), 5u);
        std::vector<std::string> notes;
        for (const ConsoleLine& line : lines) {
            // Notes are collected by prefix over all the new lines, so a repeated note or one with
            // the wrong wording fails as well.
            if (line.text.starts_with("Client hints"))
                notes.push_back(line.text);
        }
        if (c.note) {
            EXPECT_EQ(notes, std::vector<std::string>{*c.note});
            EXPECT_EQ(lines.back().text, *c.note);
            EXPECT_EQ(lines.back().colour, MUTED_COLOUR);
        } else {
            // The streamed front() is evaluated only when the expectation fails, and then the list
            // is not empty.
            EXPECT_TRUE(notes.empty()) << notes.front();
        }
    }
}

// The name is not one of the listed browsers, so it serves as the program name itself. The box
// shows it untouched, with its blank and no-break space; trimming happens at launch, and the
// trimmed name is written back.
TEST_F(LaunchTest, ABrowserNameFromTheStateIsTrimmedAndSearchedAsItself) {
    browsers->add("my-browser");
    write_library(to_json_text(library_json({profile_json("Work", "UA", {}, "")})));
    write_state(R"({"last_browser": " my-browser\u00a0", "last_url": "https://w.test"})");
    WindowParts& tolvane = start();
    EXPECT_EQ(tolvane.browser_combo->text().toStdString(), " my-browser\u00a0");
    click(tolvane.launch_button);

    const auto records = browsers->wait_for("my-browser");
    ASSERT_EQ(records.size(), 1u);
    // The URL field is not set in this test: the address comes from last_url in the state file.
    EXPECT_EQ(records[0], (std::vector<std::string>{"--user-agent=UA", "https://w.test"}));
    EXPECT_EQ(read_file(state_path()), to_json_text(Json{{"last_browser", "my-browser"},
                                                         {"last_url", "https://w.test"},
                                                         {"logging_enabled", false}}));
    EXPECT_EQ(status_text(), "Launched my-browser with Work");
}

// The state is saved before the program is searched for, so a failed launch still remembers the
// chosen browser and URL.
TEST_F(LaunchTest, AMissingBrowserIsReportedAfterTheStateIsWritten) {
    write_library(to_json_text(library_json({WORK})));
    write_state(R"({"keep": 1})");
    WindowParts& tolvane = start();
    pick(tolvane.browser_combo, 1);
    const std::size_t before = console().size();
    click(tolvane.launch_button);

    EXPECT_EQ(status_text(), "Launch failed.");
    const auto lines = console_since(before);
    // Request, warning and timing: the OK, UA and CMD lines are absent when nothing was started.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Launch requested: browser=chrome profile=Work");
    EXPECT_EQ(lines[0].colour, ACCENT_COLOUR);
    EXPECT_EQ(lines[1].text, "chrome not found");
    EXPECT_EQ(lines[1].colour, WARN_COLOUR);
    EXPECT_TRUE(matches(lines[2].text, TIMING)) << lines[2].text;
    EXPECT_EQ(lines[2].colour, MUTED_COLOUR);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].title, "Tolvane");
    EXPECT_EQ(dialogs.boxes[0].text, "chrome not found");
    // The unknown key "keep" survives in first place, and the URL is the form's default because
    // nothing was typed.
    EXPECT_EQ(read_file(state_path()), to_json_text(Json{{"keep", 1},
                                                         {"last_browser", "chrome"},
                                                         {"last_url", DEFAULT_URL},
                                                         {"logging_enabled", false}}));
}

TEST_F(LaunchTest, NoProfileMeansNoLaunchAndNoStateWrite) {
    // The cast gives both list elements the type const char*; a plain nullptr beside a string
    // literal would not compile here. The case without a library has to come first, since the
    // other one writes a file that is not removed.
    for (const char* library : {static_cast<const char*>(nullptr), R"({"profiles": []})"}) {
        SCOPED_TRACE(library ? library : "no library");
        dialogs.boxes.clear();
        browsers->add("chromium");
        if (library != nullptr)
            write_library(library);
        WindowParts& tolvane = start();
        // Nothing may be added after this point: without a profile the click ends in the error
        // box, before the request line, the status change and the state write.
        const std::size_t at_start = console().size();
        click(tolvane.launch_button);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].title, "Tolvane");
        EXPECT_EQ(dialogs.boxes[0].text, "No profile available to launch.");
        EXPECT_FALSE(std::filesystem::exists(state_path()));
        EXPECT_EQ(console().size(), at_start);
        EXPECT_EQ(status_text(), "Ready.");
        EXPECT_TRUE(browsers->records("chromium").empty());
    }
}

TEST_F(LaunchTest, TwoPressesStartTwoBrowsersAndWriteTheStateTwice) {
    browsers->add("chromium");
    write_library(to_json_text(library_json({HOME})));
    WindowParts& tolvane = start();
    // Created after start(), so that writes made during start-up are not counted with those of the
    // two presses.
    WriteCounter writes(state_path());
    ASSERT_TRUE(writes.ok());
    click(tolvane.launch_button);
    // Pressed again without waiting for the first browser; the second press must be neither
    // ignored nor merged with the first.
    click(tolvane.launch_button);
    EXPECT_EQ(browsers->wait_for("chromium", 2).size(), 2u);
    EXPECT_EQ(writes.take(), 2);
}

TEST_F(LaunchTest, TheTimingUsesAPointUnderAGermanLocale) {
    struct LocaleGuard {
        // With a null locale, setlocale just reports the current one. The name is copied because a
        // later call may overwrite the returned text, and the destructor restores it even when the
        // test returns early through a skip or a failed assertion.
        std::string previous = std::setlocale(LC_ALL, nullptr);
        ~LocaleGuard() { std::setlocale(LC_ALL, previous.c_str()); }
    } guard;
    // A null result means the locale is unavailable and nothing was changed. Skipping is right
    // then, because under a point locale the test would pass without proving anything.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");  // the locale really uses a comma
    browsers->add("chromium");
    write_library(to_json_text(library_json({HOME})));
    WindowParts& tolvane = start();
    const std::size_t before = console().size();
    click(tolvane.launch_button);
    const auto lines = console_since(before);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(matches(lines[4].text, TIMING)) << lines[4].text;
    browsers->wait_for("chromium");
}

// A pack is outside input: odd identity values are imported as read, and Launch refuses them
// with the profile's name and the reason, starting nothing and making no folder.
TEST_F(LaunchTest, AnImportedPackWithOddIdentityValuesIsRefusedAtLaunch) {
    browsers->add("chromium");
    struct Case {
        const char* profile;  // the pack's one profile, which the rule *.odd.test picks
        // A fragment looked for inside the message. The offending value appears there as JSON
        // would write it: strings in quotes, the number 7 bare.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {R"({"name": "Odd", "browser_data": "../escape"})", "its browser_data \"../escape\""},
        {R"({"name": "Odd", "browser_data": ".hidden"})", "its browser_data \".hidden\""},
        {R"({"name": "Odd", "browser_data": ""})", "its browser_data \"\""},
        {R"({"name": "Odd", "browser_data": 7})", "its browser_data 7"},
        {R"({"name": "Odd", "browser": "opera"})", "its browser \"opera\""},
        {R"({"name": "Odd", "browser_data": "Odd", "extra_args": ["--user-data-dir="]})",
         "its Extra Args hold \"--user-data-dir=\", which names no folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Json profile = Json::parse(c.profile);
        // Together with last_url in the state below, this makes the URL resolve to the pack's
        // profile without anything being typed.
        profile["rules"] = rules_json({"*.odd.test"});
        const std::string pack = to_json_text(Json{{"profiles", Json::array({profile})}});
        write_file(folder / "pack.json", pack);
        // The library starts out empty, so after the import its file must equal the pack byte for
        // byte, odd values included.
        write_library(R"({"profiles": []})");
        write_state(R"({"last_url": "https://www.odd.test/"})");
        clear_records();
        // Cleared before the import, so the single box expected later also shows that the import
        // raised none.
        dialogs.boxes.clear();
        WindowParts& tolvane = start();
        // The answer to the file dialog has to be queued before the click that opens the dialog.
        dialogs.open_answers.push_back(QString::fromStdString((folder / "pack.json").string()));
        click(tolvane.import_button);
        EXPECT_EQ(read_file(profiles_path()), pack);

        click(tolvane.launch_button);
        EXPECT_EQ(status_text(), "Launch failed.");
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        const std::string& text = dialogs.boxes[0].text;
        EXPECT_TRUE(text.starts_with("Profile \"Odd\" cannot be launched: ")) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        bool said = false;
        // The console is searched as a whole, since the import may have written lines of its own;
        // the text must equal the dialog's and carry the warning colour.
        for (const ConsoleLine& line : console())
            said = said || (line.text == text && line.colour == WARN_COLOUR);
        EXPECT_TRUE(said) << text;
        EXPECT_TRUE(browsers->records("chromium").empty());
        EXPECT_FALSE(std::filesystem::exists(folder / "browser-data"));
        // Where "../escape" would lead from the browser-data folder: browser-data/../escape is
        // escape, directly under the test's folder.
        EXPECT_FALSE(std::filesystem::exists(folder / "escape"));
        EXPECT_EQ(read_file(profiles_path()), pack);
    }
}

// A launch into the identity's Firefox while that Firefox is still starting (it holds its
// profile's lock, its session not restored yet) waits beside the window: the click returns,
// the status and console say it waits, other actions run meanwhile, and once that Firefox
// takes links the launch hands the link to it and says so as any launch does.
TEST_F(LaunchTest, AWaitForTheIdentitysFirefoxLeavesTheWindowResponsive) {
    browsers->add("firefox");
    Json work = WORK;
    // This value names the identity's own folder, so its Firefox profile lies at
    // browser-data/Work/firefox.
    work["browser_data"] = "Work";
    write_library(to_json_text(library_json({work, HOME})));
    const std::filesystem::path profile = folder / "browser-data" / "Work" / "firefox";
    std::filesystem::create_directories(profile);
    // Optional, so that the process can be started inside the block below and still live on after
    // it.
    std::optional<IdleProcess> starting;
    {
        // Set just while the idle process starts, so that this process inherits it and the
        // programs started later do not.
        const ScopedEnv hold("TOLVANE_HOLD_LOCK", (profile / ".parentlock").string());
        starting.emplace(std::vector<std::string>{"--profile", profile.string()}, false);
    }
    // The other process takes the lock in its own time. Going on before its ready file exists
    // could let the launch find the profile unlocked.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(profile / ".parentlock.ready"); }));
    std::filesystem::create_symlink("127.0.0.1:+" + std::to_string(starting->pid()),
                                    profile / "lock");

    WindowParts& tolvane = start();
    pick(tolvane.browser_combo, 3);
    const std::string url = "https://app.work.test/";
    tolvane.url_entry->setText(QString::fromStdString(url));
    const std::size_t before = console().size();
    click(tolvane.launch_button);
    // Checked straight after the click, with no event processing in between, so the click itself
    // must have returned while the launch was pending.
    EXPECT_EQ(status_text(), "Waiting for firefox of Work to start...");
    const auto waiting = console_since(before);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].text, "Launch requested: browser=firefox profile=Work");
    EXPECT_EQ(waiting[1].text,
              "Launch waits: the firefox of \"Work\" is still starting; the link goes to it once "
              "it takes links.");
    EXPECT_EQ(waiting[1].colour, MUTED_COLOUR);

    // The window handles its events and runs another action while the launch waits.
    bool timer_fired = false;
    // The timer fires only if the event loop of this thread runs; a launch that blocked the window
    // would hold it up.
    QTimer::singleShot(300, [&] { timer_fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timer_fired, 20000);
    click(tolvane.match_button);
    EXPECT_EQ(status_text(), "Matched profile: Work");
    // Still no start: until that Firefox is ready the link must not be passed on.
    EXPECT_TRUE(browsers->records("firefox").empty());

    // This file is the signal the launch waits for: it marks the session windows as restored,
    // while the lock is still held.
    write_file(profile / "sessionCheckpoints.json",
               R"({"profile-after-change":true,"sessionstore-windows-restored":true})");
    // Polls with events running until the wait ends. The launch then takes over the status, which
    // the Match press had changed meanwhile.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(status_text()),
                              QString("Launched firefox with Work"), 20000);
    const auto records = browsers->wait_for("firefox");
    ASSERT_EQ(records.size(), 1u);
    // The link is handed over by running firefox on the same profile folder, with the profile's
    // extra arguments and the URL, and without a --user-agent option.
    EXPECT_EQ(records[0], (std::vector<std::string>{"--profile", profile.string(), "--incognito",
                                                    "--window-size=800,600", url}));
    const auto lines = console_since(before);
    ASSERT_GE(lines.size(), 5u);
    // Index 3, because one further line stands between the two waiting lines checked above and
    // this one.
    EXPECT_EQ(lines[3].text, "Launch OK: browser=firefox profile=Work");
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace tolvane::testing
