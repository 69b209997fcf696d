// Links from other applications as the window shows them: the desktop's answers read, the
// switch's script and what it says, where a link no rule claims would go, and the first steps.
#include "tolvane/core/link_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/files.hpp"
#include "../support/temp_folder.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/link.hpp"

namespace tolvane {
namespace {

using namespace tolvane::testing;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The desktop's answers

TEST(LinkHandlerTest, AnAnswerNamesTheEntryOnItsFirstLine) {
    // Each pair holds the raw output and the entry expected from it. Blanks around the name are
    // trimmed, later lines are ignored, and an empty or blank answer gives an empty string, so "no
    // handler" needs no separate error value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tolvane-open.desktop\n", "tolvane-open.desktop"},
        {"  firefox-esr.desktop \n", "firefox-esr.desktop"},
        {"a.desktop\nb.desktop\n", "a.desktop"},
        {"", ""},
        {"\n", ""},
    };
    for (const auto& [output, entry] : cases)
        EXPECT_EQ(handler_in_answer(output), entry) << output;
}

TEST(LinkHandlerTest, TolvaneIsTheHandlerOnlyOfBothSchemes) {
    struct Case {
        std::string http, https;
        bool tolvane;
    };
    // Both schemes must name exactly LINK_HANDLER_ENTRY. One of the two is not enough, two empty
    // answers do not count as a match, and a similar name such as tolvane.desktop is refused.
    const std::vector<Case> cases = {
        {LINK_HANDLER_ENTRY, LINK_HANDLER_ENTRY, true},
        {LINK_HANDLER_ENTRY, "firefox-esr.desktop", false},
        {"firefox-esr.desktop", LINK_HANDLER_ENTRY, false},
        {"", "", false},
        {"tolvane.desktop", "tolvane.desktop", false},
    };
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside LinkHandlers{...} would otherwise split the macro's arguments.
    for (const Case& c : cases)
        EXPECT_EQ((LinkHandlers{c.http, c.https}.tolvane()), c.tolvane) << c.http << " " << c.https;

    // The two entries differ so that the answer of of() shows which scheme it read.
    const LinkHandlers handlers{"plain.desktop", "secure.desktop"};
    // The scheme is matched whatever its case, and a link typed without one, such as a.test, is
    // answered with the https entry.
    const std::map<std::string, std::string> by_link = {
        {"http://a.test/", "plain.desktop"},
        {"HTTP://a.test/", "plain.desktop"},
        {"https://a.test/", "secure.desktop"},
        {"a.test", "secure.desktop"},
    };
    for (const auto& [link, entry] : by_link)
        EXPECT_EQ(handlers.of(link), entry) << link;
    // The query is an argument list, with the scheme appended to x-scheme-handler/ as its last
    // element.
    EXPECT_EQ(handler_query("https"),
              (std::vector<std::string>{"xdg-mime", "query", "default", "x-scheme-handler/https"}));
}

// ---------------------------------------------------------------------------------------------
// The switch's script

TEST(LinkHandlerTest, TheSwitchRunsTheScriptOfTheApplicationFolder) {
    const TempFolder temp;
    // The space checks that the script's path stays one element of the command, whole and without
    // quoting.
    const fs::path folder = temp.path() / "with space";
    fs::create_directories(folder);
    EXPECT_EQ(
        handler_switch_command(folder, true),
        (std::vector<std::string>{(folder / "add-to-menu.sh").string(), "--default-browser"}));
    EXPECT_EQ(handler_switch_command(folder, false),
              (std::vector<std::string>{(folder / "add-to-menu.sh").string(),
                                        "--restore-default-browser"}));

    // The result is the message to show, and an empty string means the script can run. The checks
    // follow the folder through three states, so their order matters: no script, a script without
    // execute permission, and one that its owner may execute.
    EXPECT_NE(handler_script_missing(folder).find("there is no add-to-menu.sh to run in " +
                                                  folder.string()),
              std::string::npos);
    write_file(folder / "add-to-menu.sh", "#!/bin/sh\n");
    EXPECT_NE(handler_script_missing(folder), "") << "a script that cannot run is no script";
    // This replaces the file's permissions with read, write and execute for the owner; the execute
    // bit is what turns the message into an empty string.
    fs::permissions(folder / "add-to-menu.sh", fs::perms::owner_all);
    EXPECT_EQ(handler_script_missing(folder), "");
}

TEST(LinkHandlerTest, AFailureSaysTheScriptsLastWords) {
    struct Case {
        std::string errors;
        int status;
        std::string reason;
    };
    // The reason is the last line that is not blank. The script's own "add-to-menu.sh: " prefix is
    // dropped, while another program's, such as "touch: ", stays because it tells who failed. With
    // no output the exit status is named instead, so 3 gives "ended with exit status 3". An escape
    // byte comes out as the visible text \x1b, so the output cannot colour or control what
    // displays it.
    const std::vector<Case> cases = {
        {"add-to-menu.sh: xdg-settings could not make Tolvane the desktop's web browser\n"
         "touch: cannot touch '/home/u/.config/mimeapps.list': Read-only file system\n",
         1, "touch: cannot touch '/home/u/.config/mimeapps.list': Read-only file system"},
        {"add-to-menu.sh: xdg-settings and xdg-mime are missing: install xdg-utils\n\n  \n", 1,
         "xdg-settings and xdg-mime are missing: install xdg-utils"},
        {"", 3, "add-to-menu.sh ended with exit status 3"},
        {"a line\x1b[31m red\n", 1, "a line\\x1b[31m red"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handler_script_failure(c.errors, c.status), c.reason) << c.errors;
}

// ---------------------------------------------------------------------------------------------
// Names and what the switch says

// The desktop of these cases: what it still has, and the names its menus show.
DesktopEntries desktop(std::map<std::string, std::string> names,
                       std::vector<std::string> gone = {}) {
    DesktopEntries entries;
    // Both lambdas capture by value because they outlive this function's parameters. An id counts
    // as usable unless it is listed in gone, even when it has no name.
    entries.usable = [gone](const std::string& id) {
        return std::find(gone.begin(), gone.end(), id) == gone.end();
    };
    entries.name = [names](const std::string& id) -> std::optional<std::string> {
        const auto found = names.find(id);
        // A missing name is not a missing entry: the id can still be usable, and callers then fall
        // back to showing the id.
        if (found == names.end())
            return std::nullopt;
        return found->second;
    };
    return entries;
}

// The scheme lines hold lists that end in semicolons and are tried from left to right, while
// default-web-browser holds a single entry that serves as the fallback. The line starting with #
// is not an entry.
const char* const NOTE =
    "# What add-to-menu.sh --default-browser replaced; --restore-default-browser puts it back.\n"
    "default-web-browser=firefox-esr.desktop\n"
    "x-scheme-handler/http=old.desktop;\n"
    "x-scheme-handler/https=gone.desktop;chromium.desktop;\n";

TEST(LinkHandlerTest, TheReplacedBrowserIsTheFirstNotedEntryTheDesktopStillHas) {
    const TempFolder temp;
    const DesktopEntries entries =
        desktop({{"firefox-esr.desktop", "Firefox ESR"}, {"chromium.desktop", "Chromium"}},
                {"gone.desktop"});
    // This has to run before the note is written: without a note there is no replaced browser to
    // name.
    EXPECT_EQ(replaced_browser(temp.path(), "https://a.test/", entries), std::nullopt);

    write_file(temp.path() / REPLACED_BROWSER_FILE, NOTE);
    // The https list is gone.desktop, then chromium.desktop. The first is no longer usable, so the
    // second is taken and shown by its name.
    EXPECT_EQ(replaced_browser(temp.path(), "https://a.test/", entries), "Chromium");
    // An entry without a name shows its id.
    EXPECT_EQ(replaced_browser(temp.path(), "http://a.test/", entries), "old");
    // With old.desktop gone the http list has nothing left, so the answer comes from
    // default-web-browser.
    EXPECT_EQ(replaced_browser(temp.path(), "http://a.test/",
                               desktop({{"firefox-esr.desktop", "Firefox ESR"}}, {"old.desktop"})),
              "Firefox ESR");
    // When neither the scheme's list nor the fallback is still usable, the result is empty rather
    // than the name of a browser that is gone.
    EXPECT_EQ(
        replaced_browser(temp.path(), "https://a.test/",
                         desktop({}, {"gone.desktop", "chromium.desktop", "firefox-esr.desktop"})),
        std::nullopt);
}

TEST(LinkHandlerTest, TheSwitchSaysWhatHappened) {
    // Returns the report's only line. Any other count gives a "?" line that equals no expected
    // text, so each use also checks that there is exactly one line, and an empty report is never
    // indexed.
    const auto line = [](const Report& report) {
        return report.lines.size() == 1 ? report.lines[0] : ReportLine{"?", LogTag::accent};
    };
    EXPECT_EQ(line(handler_taken_over("Firefox ESR")),
              (ReportLine{"Links from other applications now open with Tolvane; before: Firefox "
                          "ESR.",
                          LogTag::good}));
    EXPECT_EQ(line(handler_taken_over(std::nullopt)).text,
              "Links from other applications now open with Tolvane; before: none.");
    // Giving the links back is tagged warn even though it succeeded; only taking them over is
    // good.
    EXPECT_EQ(line(handler_given_back("Firefox ESR")),
              (ReportLine{"Links from other applications go to Firefox ESR again.", LogTag::warn}));
    EXPECT_EQ(line(handler_given_back(std::nullopt)).text,
              "Links from other applications go to the browser your desktop picks again.");
    // The reason is passed without a full stop and the sentence adds one.
    EXPECT_EQ(line(handler_switch_failed(true, "Firefox ESR", "mkdir: Permission denied")),
              (ReportLine{"Links from other applications could not be handed to Tolvane: mkdir: "
                          "Permission denied.",
                          LogTag::warn}));
    // A reason that already ends in a full stop does not get a second one.
    EXPECT_EQ(line(handler_switch_failed(false, "Firefox ESR", "no link.")).text,
              "Links from other applications could not be given back to Firefox ESR: no link.");
    // The status is a shorter text that leaves the reason out.
    EXPECT_EQ(handler_switch_failed(true, std::nullopt, "x").status,
              "Links were not handed to Tolvane.");
}

// ---------------------------------------------------------------------------------------------
// Match URL: where a link no rule claims would go

TEST(LinkHandlerTest, MatchUrlSaysWhereALinkNoRuleClaimsWouldGo) {
    const TempFolder temp;
    write_file(temp.path() / REPLACED_BROWSER_FILE, NOTE);
    const TempFolder bare;  // Tolvane made the handler with nothing to replace
    // The order matters because the cases select a profile by index: 0 is Work, 1 is Home and 2 is
    // an empty object. The your_browser rules stand outside the profiles.
    const Json library = Json::parse(R"({"profiles": [
        {"name": "Work", "rules": [{"pattern": "*.corp.test"}]},
        {"name": "Home", "rules": []},
        {}],
      "your_browser": [{"pattern": "news.test"}]})");
    // gone.desktop heads the note's https list, so the browser Tolvane replaced resolves to
    // Chromium here.
    const DesktopEntries entries =
        desktop({{"chromium.desktop", "Chromium"}, {"brave.desktop", "Brave"}}, {"gone.desktop"});
    const LinkHandlers tolvane{LINK_HANDLER_ENTRY, LINK_HANDLER_ENTRY};
    const LinkHandlers brave{"brave.desktop", "brave.desktop"};
    const LinkHandlers nothing{"", ""};
    const std::string said =
        "No rule matched: the selected profile. A link from another application would go to ";
    struct Case {
        const char* what;
        std::string url;
        std::size_t current;
        bool asking;
        // None means the desktop has not answered yet, while two empty strings mean it answered
        // that there is no handler. Both end in the same words.
        std::optional<LinkHandlers> handlers;
        fs::path folder;
        std::optional<std::string> line;  // after `said`; none: no line
    };
    const std::vector<Case> cases = {
        {"a rule matched", "https://mail.corp.test/", 1, true, tolvane, temp.path(), std::nullopt},
        {"Tolvane's, not asking", "https://shop.test/", 1, false, tolvane, temp.path(),
         "Chromium."},
        {"Tolvane's, asking", " https://shop.test/ ", 1, true, tolvane, temp.path(),
         "the chooser, which asks where it opens."},
        {"a rule of your browser knows it", "https://news.test/", 1, true, tolvane, temp.path(),
         "Chromium."},
        {"nothing was replaced", "https://shop.test/", 1, false, tolvane, bare.path(),
         "chromium, its own identity."},
        {"another browser is the handler", "https://shop.test/", 1, true, brave, temp.path(),
         "Brave."},
        {"no handler at all", "https://shop.test/", 0, false, nothing, temp.path(),
         "the browser your desktop picks."},
        {"the desktop has not answered yet", "https://shop.test/", 0, true, std::nullopt,
         temp.path(), "the browser your desktop picks."},
        // The window matches the letters as typed; a link's host is read in lower case.
        {"a link's reading claims it", "https://WWW.CORP.TEST/", 1, true, tolvane, temp.path(),
         "the profile \"Work\"."},
        {"the selected profile is empty", "https://shop.test/", 2, true, tolvane, temp.path(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Adds the case's description to any failure inside the loop body, which would otherwise
        // not tell which row failed.
        SCOPED_TRACE(c.what);
        Json state = Json::object();
        state[ASK_UNCLAIMED_MEMBER] = c.asking;
        const std::optional<std::string> line =
            unclaimed_link_line(library, state, c.url, c.current, c.handlers, c.folder, entries);
        // Cases that expect no line stop here, since c.line is dereferenced below and must hold a
        // value.
        if (!c.line) {
            EXPECT_EQ(line, std::nullopt);
            continue;
        }
        EXPECT_EQ(line, said + *c.line);
    }
    // Index 0 points at nothing in an empty profile list, and the answer is no line rather than an
    // access out of range.
    EXPECT_EQ(unclaimed_link_line(Json::parse(R"({"profiles": []})"), Json::object(),
                                  "https://a.test/", 0, tolvane, temp.path(), entries),
              std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The first start

TEST(LinkHandlerTest, FirstStepsOnlyForAnEmptyLibrary) {
    const std::vector<std::string> steps = first_steps(Json::parse(R"({"profiles": []})"), false);
    // An ASSERT rather than an EXPECT, because the lines below index the steps and must not run on
    // a shorter list.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_NE(steps[0].find("New Profile"), std::string::npos);
    EXPECT_NE(steps[1].find("Add Rule"), std::string::npos);
    EXPECT_NE(steps[2].find("\"Tolvane opens links from other applications\""), std::string::npos);
    // A library without a profiles member is treated like one whose list is empty.
    EXPECT_EQ(first_steps(Json::object(), false), steps) << "no library at all";
    // A single profile is enough to end the first steps, even one without rules.
    EXPECT_EQ(first_steps(Json::parse(R"({"profiles": [{"name": "A"}]})"), false).size(), 0u);
    // The second argument tells that a library was kept aside. It suppresses the steps although
    // the list is empty, since an empty list then does not prove a first start.
    EXPECT_EQ(first_steps(Json::parse(R"({"profiles": []})"), true).size(), 0u)
        << "the library kept aside may hold profiles";
}

}  // namespace
}  // namespace tolvane
