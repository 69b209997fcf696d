// The command line a browser is started with, and reading one as Chromium reads it.
#include "tolvane/core/command_line.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// The order is fixed: program, User-Agent switch, extra arguments, URL. Whole vectors are
// compared, so a moved, split or dropped argument fails.
TEST(BrowserCommand, ChromiumCommandShapes) {
    struct Case {
        const char* label;
        std::string url;
        std::string user_agent;
        Args extra;
        Args expected;
    };
    const std::string exe = "/opt/b/chromium";
    // Each element is one argument, so spaces and quotes stay as they are with no quoting added.
    // An extra --user-agent=other is kept after the built one, and since the last such switch wins
    // when read, it is the one that takes effect.
    const std::vector<Case> cases = {
        {"everything",
         "https://example.com/",
         "Mozilla/5.0 (X11; Linux x86_64) Test/1.0",
         {"--incognito", "--window-size=800,600"},
         {exe, "--user-agent=Mozilla/5.0 (X11; Linux x86_64) Test/1.0", "--incognito",
          "--window-size=800,600", "https://example.com/"}},
        {"empty User-Agent keeps the switch",
         "https://example.com/",
         "",
         {},
         {exe, "--user-agent=", "https://example.com/"}},
        {"empty URL adds nothing", "", "UA", {"--a"}, {exe, "--user-agent=UA", "--a"}},
        {"shortest", "", "", {}, {exe, "--user-agent="}},
        {"URL passed unchanged, no scheme added",
         "example.com/a b?x=1&y=2",
         "UA",
         {},
         {exe, "--user-agent=UA", "example.com/a b?x=1&y=2"}},
        {"extra arguments kept as given, empty ones too",
         "u",
         "a \"b\" 'c'",
         {"", "two words", "--user-agent=other"},
         {exe, "--user-agent=a \"b\" 'c'", "", "two words", "--user-agent=other", "u"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(tolvane::chromium_command(exe, c.url, c.user_agent, c.extra), c.expected);
    }
}

// The browser's own identity: no User-Agent switch at all, where an empty User-Agent still
// sends an empty one; and no temporary profile for Firefox, so none is made.
TEST(BrowserCommand, WithoutAUserAgentTheBrowserKeepsItsOwn) {
    struct Case {
        const char* label;
        std::string browser;
        std::string url;
        // Three states matter: nullopt leaves the switch out, an empty text gives "--user-agent=",
        // and any other text is its value.
        std::optional<std::string> user_agent;
        Args extra;
        Args expected;  // after the program
    };
    const std::string url = "https://example.com/";
    // The name is compared exactly, so "Firefox" is treated like a Chromium browser and gets the
    // switch, while "firefox" with an empty User-Agent gets the URL alone.
    const std::vector<Case> cases = {
        {"chromium, own identity", "chromium", url, std::nullopt, {}, {url}},
        {"chrome, own identity", "chrome", url, std::nullopt, {}, {url}},
        {"brave, own identity, no URL", "brave", "", std::nullopt, {}, {}},
        {"a program by path, own identity", "/opt/b/program", url, std::nullopt, {}, {url}},
        {"firefox, own identity", "firefox", url, std::nullopt, {}, {url}},
        {"extra arguments are the caller's to give",
         "chromium",
         url,
         std::nullopt,
         {"--x"},
         {"--x", url}},
        {"chromium, empty User-Agent", "chromium", url, "", {}, {"--user-agent=", url}},
        {"chromium, a User-Agent", "chromium", url, "UA", {"--x"}, {"--user-agent=UA", "--x", url}},
        {"firefox, empty User-Agent", "firefox", url, "", {}, {url}},
        {"Firefox is not firefox", "Firefox", url, "", {}, {"--user-agent=", url}},
    };
    // The same path is used for every row, so any difference between the commands comes from the
    // browser's name and not from the program's path.
    const std::string exe = "/opt/b/program";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const tolvane::BrowserCommand built =
            tolvane::browser_command(c.browser, exe, c.url, c.user_agent, c.extra);
        Args expected = {exe};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(built.command, expected);
        // This holds for every row, also for firefox with an empty User-Agent, where there is no
        // identity to write into a profile.
        EXPECT_EQ(built.profile, std::nullopt);
    }
}

TEST(ChromiumSwitches, ReadAsTheBrowserReadsThem) {
    struct Case {
        const char* label;
        Args arguments;
        // nullopt means the switch is absent, while an empty text means it is there without a
        // value. "--user-agent" and "--user-agent=" both read as the latter.
        std::optional<std::string> expected;
    };
    // The first argument is the program and is skipped even if it looks like a switch. Reading
    // stops at "--", so of a before it and b after it the result is a, although the last switch
    // would otherwise win.
    const std::vector<Case> cases = {
        {"absent", {"/b", "--no-sandbox", "http://x/"}, std::nullopt},
        {"value with spaces", {"/b", "--user-agent=A B (C)"}, "A B (C)"},
        {"empty value", {"/b", "--user-agent="}, ""},
        {"bare switch", {"/b", "--user-agent"}, ""},
        {"last one wins", {"/b", "--user-agent=first", "--x", "--user-agent=second"}, "second"},
        {"single dash", {"/b", "-user-agent=one"}, "one"},
        {"longer name is another switch", {"/b", "--user-agent-x=no"}, std::nullopt},
        {"program name is no switch", {"--user-agent=prog"}, std::nullopt},
        {"nothing after -- is a switch", {"/b", "--user-agent=a", "--", "--user-agent=b"}, "a"},
        {"a URL is no switch", {"/b", "user-agent=x"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The name is given without dashes, as one dash and two are both accepted in front of it.
        EXPECT_EQ(tolvane::chromium_switch_value(c.arguments, "user-agent"), c.expected) << c.label;
    }
}

// Two rules work together: a later --enable-features list replaces an earlier one instead of
// adding to it, and a feature that is disabled stays off whichever switch comes first.
TEST(ChromiumClientHints, BlankOnlyWhenTheLastFeatureSwitchesSaySo) {
    struct Case {
        const char* label;
        Args arguments;  // after the program
        bool blank;
    };
    // An entry's name ends at "<" or ":", so "UACHOverrideBlank:a/1" still counts. The rest must
    // match whole, which is why a longer name at either end does not. With the feature in one list
    // and "Other" in the next, only "Other" is left, so the result is false.
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"enabled", {"--enable-features=UACHOverrideBlank"}, true},
        {"one of several", {"--enable-features=A,UACHOverrideBlank,B"}, true},
        {"with a field trial", {"--enable-features=UACHOverrideBlank<Study.Group"}, true},
        {"with parameters", {"--enable-features=UACHOverrideBlank:a/1"}, true},
        {"single dash", {"-enable-features=UACHOverrideBlank"}, true},
        {"a longer name", {"--enable-features=UACHOverrideBlankX"}, false},
        {"a name ending in it", {"--enable-features=NoUACHOverrideBlank"}, false},
        {"a later list without it",
         {"--enable-features=UACHOverrideBlank", "--enable-features=Other"},
         false},
        {"a later list with it",
         {"--enable-features=Other", "--enable-features=UACHOverrideBlank"},
         true},
        {"disabled after",
         {"--enable-features=UACHOverrideBlank", "--disable-features=UACHOverrideBlank"},
         false},
        {"disabled before",
         {"--disable-features=UACHOverrideBlank", "--enable-features=UACHOverrideBlank"},
         false},
        {"another feature disabled",
         {"--enable-features=UACHOverrideBlank", "--disable-features=UserAgentClientHint"},
         true},
        {"after the end of switches", {"--", "--enable-features=UACHOverrideBlank"}, false},
        {"inside the URL", {"http://127.0.0.1/--enable-features=UACHOverrideBlank"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The function takes a complete command line, so the program goes in front; the rows list
        // only what follows it.
        Args command = {"/usr/bin/chromium"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(tolvane::chromium_blanks_client_hints(command), c.blank);
    }
}

}  // namespace
