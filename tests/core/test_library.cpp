// Library entries and the edits the window's actions make, without any widget: every shape a
// hand-edited file or an imported pack may hold, read and changed without throwing.
#include "tolvane/core/library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using tolvane::Json;

// The expectations below compare dumped text, so they rest on Json keeping members in the order
// they were written: {"x":1,"profiles":[],"y":2} must not come back sorted by key.
Json parse(const char* text) {
    return Json::parse(text);
}

// No folder lies below browser-data/.
bool nothing_on_disk(const std::string&) {
    // Passed as the disk lookup to profile_from_form and new_browser_data_name. With false for any
    // name, only the library's own entries can make a folder name count as taken, which leaves the
    // numbering in those tests independent of the machine.
    return false;
}

// A missing name and a null name differ: without the member, or when the entry is not an object,
// the fallback is shown, while null and "" both show as empty text. Values of other types appear
// as their compact JSON, so 42 gives "42" and ["a", 1] gives ["a",1] without the space.
TEST(Library, DisplayNameOfEveryShape) {
    struct Case {
        const char* profile;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {R"({"name": "Work"})", "Work"},
        {R"({"name": ""})", ""},
        {R"({"name": null})", ""},
        {R"({"name": 42})", "42"},
        {R"({"name": ["a", 1]})", R"(["a",1])"},
        {R"({"user_agent": "x"})", "Unnamed Profile"},
        {R"({})", "Unnamed Profile"},
        {R"([])", "Unnamed Profile"},
        {R"("Work")", "Unnamed Profile"},
        {R"(null)", "Unnamed Profile"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolvane::display_name(parse(c.profile)), c.shown) << c.profile;
    // The rows above spell the fallback out, so this ties the constant to the same characters;
    // EXPECT_STREQ compares the text, where EXPECT_EQ on two C strings would compare addresses.
    EXPECT_STREQ(tolvane::UNNAMED_PROFILE, "Unnamed Profile");
}

TEST(Library, NewProfileHasFiveMembersInWrittenOrder) {
    const Json profile = tolvane::new_profile_value();
    // Comparing the dump as one string pins the member order and the compact spelling along with
    // the values, so reordering or adding a member in new_profile_value fails here.
    EXPECT_EQ(profile.dump(),
              R"({"name":"New Profile","user_agent":"Mozilla/5.0 (X11; Linux x86_64) )"
              R"(AppleWebKit/537.36 (KHTML, like Gecko) Chrome/145.0.0.0 Safari/537.36",)"
              R"("extra_args":[],"notes":"Freshly forged identity.","rules":[]})");
}

// A "profiles" value that is not a list is replaced by an empty one at the same position, so in
// the third row it stays between x and y. A document that is not an object has no members to keep
// and becomes {"profiles":[]} as a whole.
TEST(Library, ProfilesForWritingKeepsEveryOtherMember) {
    struct Case {
        const char* library;
        const char* after;
    };
    const std::vector<Case> cases = {
        {R"({"profiles": [{"name": "A"}]})", R"({"profiles":[{"name":"A"}]})"},
        {R"({})", R"({"profiles":[]})"},
        {R"({"x": 1, "profiles": {"name": "A"}, "y": 2})", R"({"x":1,"profiles":[],"y":2})"},
        {R"({"profiles": null})", R"({"profiles":[]})"},
        {R"({"profiles": "A"})", R"({"profiles":[]})"},
        {R"([1, 2])", R"({"profiles":[]})"},
        {R"("text")", R"({"profiles":[]})"},
        {R"(null)", R"({"profiles":[]})"},
    };
    for (const Case& c : cases) {
        Json library = parse(c.library);
        Json& profiles = tolvane::profiles_for_writing(library);
        EXPECT_TRUE(profiles.is_array()) << c.library;
        profiles.push_back(1);  // the reference points into the library itself
        // The same 1 goes into the expected document. If profiles_for_writing returned a reference
        // to a copy, the push above would not reach the library and the two dumps would differ by
        // that element.
        Json expected = parse(c.after);
        expected["profiles"].push_back(1);
        EXPECT_EQ(library.dump(), expected.dump()) << c.library;
    }
}

// The stored entry is built afresh from the form, and here the previous entry contributes its
// rules alone: a missing member becomes [], while null or an object is carried over unchanged.
// White space includes Unicode kinds such as U+00A0, U+2003 and U+3000. A blank name is stored as
// "Unnamed Profile", although display_name shows a stored "" as it is.
TEST(Library, ProfileFromFormTrimsSplitsAndKeepsRules) {
    struct Case {
        const char* what;
        tolvane::ProfileForm form;
        const char* previous;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"plain texts",
         {"Work", "UA/1", "--a --b", "n"},
         R"({"rules": [{"pattern": "*.x"}]})",
         R"({"name":"Work","user_agent":"UA/1","extra_args":["--a","--b"],"notes":"n",)"
         R"("rules":[{"pattern":"*.x"}]})"},
        {"white space trimmed, arguments split at any run of it",
         {" \t Work\u3000", "\u00a0UA ", "  --a\t\n--b\u2003--c  ", "  n  "},
         R"({})",
         R"({"name":"Work","user_agent":"UA","extra_args":["--a","--b","--c"],"notes":"n",)"
         R"("rules":[]})"},
        {"blank name stored as Unnamed Profile",
         {" \u2028 ", "", "", ""},
         R"({"name": "Old"})",
         R"({"name":"Unnamed Profile","user_agent":"","extra_args":[],"notes":"","rules":[]})"},
        {"rules of any shape kept as they are",
         {"A", "", "", ""},
         R"({"rules": {"odd": true}})",
         R"({"name":"A","user_agent":"","extra_args":[],"notes":"","rules":{"odd":true}})"},
        {"null rules kept",
         {"A", "", "", ""},
         R"({"rules": null})",
         R"({"name":"A","user_agent":"","extra_args":[],"notes":"","rules":null})"},
        {"previous entry not an object",
         {"A", "", "", ""},
         R"("just text")",
         R"({"name":"A","user_agent":"","extra_args":[],"notes":"","rules":[]})"},
        {"other members of the previous entry dropped",
         {"A", "", "", ""},
         R"({"extra": 1, "rules": [], "name": "B"})",
         R"({"name":"A","user_agent":"","extra_args":[],"notes":"","rules":[]})"},
    };
    // These forms leave browser and own_browser_data at their defaults, so no browser or
    // browser_data member may appear in the result, and the empty library has no folder names to
    // avoid.
    for (const Case& c : cases)
        EXPECT_EQ(tolvane::profile_from_form(c.form, parse(c.previous), tolvane::empty_library(),
                                             nothing_on_disk)
                      .dump(),
                  c.stored)
            << c.what;
}

// Both identity members are written just when they say something: browser when its trimmed text is
// not empty, browser_data when the form asks for own data. In the first row the previous entry has
// both and the stored one has neither, so clearing the fields drops them instead of leaving stale
// values.
TEST(Library, IdentityFieldsThroughTheForm) {
    struct Case {
        const char* what;
        tolvane::ProfileForm form;
        const char* previous;
        const char* library;
        const char* stored;
    };
    // Builds a form whose user agent, arguments and notes are empty, so the rows differ in nothing
    // but the name and the two identity fields, which are set after the four texts.
    const auto form = [](const char* name, const char* browser, bool own) {
        tolvane::ProfileForm f{name, "", "", ""};
        f.browser = browser;
        f.own_browser_data = own;
        return f;
    };
    // A previous browser_data value wins over making a new name: "Work" survives the rename to
    // "Office", and "../escape" is stored back unrepaired. A new name is made just when there is
    // none, and then against the library: "Work" and "Work 2" are taken, so the result is "Work
    // 3".
    const std::vector<Case> cases = {
        {"last launch's browser, no own data: exactly the five members", form("Work", "", false),
         R"({"browser": "firefox", "browser_data": "Work"})", R"({"profiles": []})",
         R"({"name":"Work","user_agent":"","extra_args":[],"notes":"","rules":[]})"},
        {"a family and a new folder named after the profile", form("Work", " firefox ", true),
         R"({})", R"({"profiles": []})",
         R"({"name":"Work","user_agent":"","extra_args":[],"notes":"","rules":[],)"
         R"("browser":"firefox","browser_data":"Work"})"},
        {"renaming keeps the folder", form("Office", "chromium", true),
         R"({"name": "Work", "browser_data": "Work"})",
         R"({"profiles": [{"browser_data": "Office"}]})",
         R"({"name":"Office","user_agent":"","extra_args":[],"notes":"","rules":[],)"
         R"("browser":"chromium","browser_data":"Work"})"},
        {"an odd folder value is kept as read while ticked", form("Work", "", true),
         R"({"browser_data": "../escape"})", R"({"profiles": []})",
         R"({"name":"Work","user_agent":"","extra_args":[],"notes":"","rules":[],)"
         R"("browser_data":"../escape"})"},
        {"a name another profile's folder has gets a number", form("Work", "", true), R"({})",
         R"({"profiles": [{"browser_data": "Work"}, {"browser_data": "Work 2"}]})",
         R"({"name":"Work","user_agent":"","extra_args":[],"notes":"","rules":[],)"
         R"("browser_data":"Work 3"})"},
        {"a hand-edited browser name is stored back as shown", form("Work", "opera", false),
         R"({})", R"({"profiles": []})",
         R"({"name":"Work","user_agent":"","extra_args":[],"notes":"","rules":[],)"
         R"("browser":"opera"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            tolvane::profile_from_form(c.form, parse(c.previous), parse(c.library), nothing_on_disk)
                .dump(),
            c.stored)
            << c.what;
    }
}

// The reverse direction of profile_from_form. The browser text is trimmed on reading, and
// own_browser_data tells whether the entry names a folder at all, with null counting as no folder.
TEST(Library, IdentityFieldsReadBackIntoTheForm) {
    const tolvane::ProfileForm shown =
        tolvane::form_of(parse(R"({"name": "W", "browser": " brave ", "browser_data": "W"})"));
    EXPECT_EQ(shown.browser, "brave");
    EXPECT_TRUE(shown.own_browser_data);
    const tolvane::ProfileForm plain = tolvane::form_of(parse(R"({"browser_data": null})"));
    EXPECT_EQ(plain.browser, "");
    EXPECT_FALSE(plain.own_browser_data);
}

// There are three outcomes. A missing, null or blank browser is no choice and no problem; a known
// name is returned trimmed; anything else is refused with an empty browser and a problem text. The
// comparison is case-sensitive, so "Firefox" is refused where "firefox" is accepted.
TEST(Library, BrowserChoiceOfEveryShape) {
    struct Case {
        const char* profile;
        const char* browser;
        bool refused;
    };
    const std::vector<Case> cases = {
        {R"({})", "", false},
        {R"({"browser": null})", "", false},
        {R"({"browser": "  "})", "", false},
        {R"({"browser": "firefox"})", "firefox", false},
        {R"({"browser": " chrome\t"})", "chrome", false},
        {R"({"browser": "Firefox"})", "", true},
        {R"({"browser": "/usr/bin/evil"})", "", true},
        {R"({"browser": 3})", "", true},
        {R"({"browser": ["firefox"]})", "", true},
    };
    for (const Case& c : cases) {
        const tolvane::BrowserChoice choice = tolvane::browser_choice_of(parse(c.profile));
        EXPECT_EQ(choice.browser, c.browser) << c.profile;
        // An empty browser alone cannot tell "nothing chosen" from "refused", since both return
        // "". The problem text is what separates them, so callers have to look at it before
        // falling back to another browser.
        EXPECT_EQ(!choice.problem.empty(), c.refused) << c.profile << ": " << choice.problem;
    }
}

// A usable name has to be a single path component: no slash or backslash, no leading dot, no
// control character, valid UTF-8 and not empty. Dots inside are fine, as in "a..b". The length
// limit lies between the two rows of x: 100 pass and 101 do not.
TEST(Library, BrowserDataNamesThatAreOneFolder) {
    struct Case {
        std::string name;
        bool usable;
    };
    // The names are std::string because one holds a NUL, at which a C string would end. The
    // literal with \xbc is split in two because a hex escape takes in any hex digits that follow,
    // and the c of "cher" is one.
    const std::vector<Case> cases = {
        {"Work", true},
        {"Work 2", true},
        {"B\xc3\xbc"
         "cher",
         true},
        {"a..b", true},
        {std::string(100, 'x'), true},
        {std::string(101, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"../escape", false},
        {"a/b", false},
        {"a\\b", false},
        {".hidden", false},
        {"tab\there", false},
        {"new\nline", false},
        {"c1\xc2\x85", false},
        {"bad\xff", false},
        {"nul" + std::string(1, '\0') + "x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!tolvane::browser_data_name_problem(c.name), c.usable) << c.name;
        // Built from the string directly, because raw control characters and the invalid byte \xff
        // could not stand in JSON text for parse to read.
        const Json profile = {{"browser_data", c.name}};
        const tolvane::BrowserDataChoice choice = tolvane::browser_data_of(profile);
        // Both functions have to agree on each name: browser_data_of gives either a name or a
        // problem for a string, never both and never neither.
        EXPECT_EQ(choice.name.has_value(), c.usable) << c.name;
        EXPECT_EQ(choice.problem.empty(), c.usable) << c.name;
    }
    // A number is a problem, since it is a value that cannot name a folder. Null is treated like a
    // missing member, with neither a name nor a problem.
    EXPECT_FALSE(tolvane::browser_data_of(parse(R"({"browser_data": 7})")).problem.empty());
    EXPECT_FALSE(tolvane::browser_data_of(parse(R"({"browser_data": null})")).name);
    EXPECT_TRUE(tolvane::browser_data_of(parse(R"({"browser_data": null})")).problem.empty());
}

// Leading dots and blanks are dropped, then separators and control characters become "-":
// "../../etc" loses its first two dots and the rest, "/../etc", turns into "-..-etc". If nothing
// is left the name is "profile". Entries that are not objects, or whose browser_data is not a
// string, take no name, so the last row needs just one step to "Work 2".
TEST(Library, NewBrowserDataNamesAreUsableAndUnique) {
    struct Case {
        std::string profile_name;
        const char* library;
        std::string made;
    };
    const std::vector<Case> cases = {
        {"Work", R"({"profiles": []})", "Work"},
        {"../../etc", R"({"profiles": []})", "-..-etc"},
        {"...hidden", R"({})", "hidden"},
        {"a/b\\c", R"({})", "a-b-c"},
        {"", R"({})", "profile"},
        {" . ", R"({})", "profile"},
        {"tab\tname", R"({})", "tab-name"},
        {"Work", R"({"profiles": [{"browser_data": "Work"}, "odd", {"browser_data": 3}]})",
         "Work 2"},
    };
    for (const Case& c : cases) {
        const std::string made =
            tolvane::new_browser_data_name(c.profile_name, parse(c.library), nothing_on_disk);
        EXPECT_EQ(made, c.made) << c.profile_name;
        // The made name is put through the same check that browser_data_of agrees with, so a name
        // produced here can be read back from the entry later.
        EXPECT_FALSE(tolvane::browser_data_name_problem(made)) << made;
    }
    // A long name is cut on a character's edge and still leaves room for a number.
    std::string long_name;
    // Sixty characters of two bytes each make 120 bytes. A cut between the two bytes of one
    // character would leave a lone \xc3, which is not valid UTF-8 and would be reported as a
    // problem below.
    for (int i = 0; i < 60; ++i)
        long_name += "\xc3\xbc";
    const std::string made =
        tolvane::new_browser_data_name(long_name, parse(R"({})"), nothing_on_disk);
    EXPECT_FALSE(tolvane::browser_data_name_problem(made)) << made;
    // The number is added after a space, so the cut has to stop early enough for a suffix such as
    // " 99", three more bytes, to keep the whole name within the limit.
    EXPECT_FALSE(tolvane::browser_data_name_problem(made + " 99")) << made;
}

// With folders on disk: a new name skips every folder already there, except the profile's
// own name when no profile uses it: that folder is taken over (a renamed or re-imported
// identity finds its data again). Anything else made from the name never lands on a folder.
TEST(Library, NewBrowserDataNamesSkipFoldersOnDiskOrTakeOverTheProfilesOwn) {
    struct Case {
        const char* profile_name;
        const char* library;
        std::vector<std::string> on_disk;
        const char* made;
    };
    // A number is skipped when either side has it: with "Work" in the library and "Work 2" only on
    // disk, the result is "Work 3". Taking over applies to the unnumbered name alone, and only if
    // making it changed nothing: "a/b" becomes "a-b", which is on disk, so it moves on to "a-b 2".
    const std::vector<Case> cases = {
        {"Work", R"({})", {}, "Work"},
        {"Work", R"({})", {"Work"}, "Work"},  // taken over
        {"Work", R"({"profiles": [{"browser_data": "Work"}]})", {"Work"}, "Work 2"},
        {"Work", R"({"profiles": [{"browser_data": "Work"}]})", {"Work", "Work 2"}, "Work 3"},
        {"Work", R"({"profiles": [{"browser_data": "Work"}]})", {"Work 2"}, "Work 3"},
        {"a/b", R"({})", {"a-b"}, "a-b 2"},  // not the profile's name exactly
        {".hidden", R"({})", {"hidden"}, "hidden 2"},
        {"", R"({})", {"profile"}, "profile 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile_name);
        // Stands in for the look below browser-data/, answering true for the names in the row. It
        // refers to c, so it must not be kept beyond this pass of the loop.
        const auto on_disk = [&](const std::string& name) {
            return std::find(c.on_disk.begin(), c.on_disk.end(), name) != c.on_disk.end();
        };
        EXPECT_EQ(tolvane::new_browser_data_name(c.profile_name, parse(c.library), on_disk),
                  c.made);
    }
}

// The two helpers are separate steps. clamped_position limits to the last index, so 9 of 5 gives
// 4. position_after_delete steps back by one and stops at 0, where an unsigned 0 - 1 would wrap to
// a huge index. It does not know the count, so 9 becomes 8, still beyond a list of 5 until it is
// clamped.
TEST(Library, PositionsOfTheCurrentProfile) {
    struct Case {
        std::size_t current;
        std::size_t count;
        std::size_t clamped;
        std::size_t after_delete;
    };
    const std::vector<Case> cases = {
        {0, 1, 0, 0}, {0, 5, 0, 0}, {3, 5, 3, 2}, {4, 5, 4, 3}, {9, 5, 4, 8}, {1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tolvane::clamped_position(c.current, c.count), c.clamped)
            << c.current << " of " << c.count;
        EXPECT_EQ(tolvane::position_after_delete(c.current), c.after_delete) << c.current;
    }
}

// The first match wins, so "Work" finds index 4 and not 5. Case and trailing blanks count, and
// only a string name matches: "42" does not find the number 42, and the fallback text does not
// find an entry without a name. An empty name is an ordinary string and can be found, here at
// index 7.
TEST(Library, FindProfileMatchesStringNamesExactly) {
    Json library = parse(R"({"profiles": [
        "Work", {"name": 42}, {"name": "work"}, {"name": "Work "}, {"name": "Work", "n": 1},
        {"name": "Work", "n": 2}, {"notes": "Unnamed Profile"}, {"name": ""}]})");
    struct Case {
        const char* name;
        int expected;  // index into profiles, -1 for none
    };
    const std::vector<Case> cases = {
        {"Work", 4}, {"work", 2},    {"Work ", 3}, {"42", -1}, {"Unnamed Profile", -1},
        {"", 7},     {"Nobody", -1},
    };
    for (const Case& c : cases) {
        // as_const selects the overload for a const library; the call at the end of the loop uses
        // the one for a library that may be changed. Both must return the same address.
        const Json* found = tolvane::find_profile(std::as_const(library), c.name);
        if (c.expected < 0) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            // Comparing addresses, not values, shows that the result points at the entry inside
            // the library, so an edit through it changes the library and not a copy.
            EXPECT_EQ(found, &library["profiles"][static_cast<std::size_t>(c.expected)]) << c.name;
        }
        EXPECT_EQ(tolvane::find_profile(library, c.name), found) << c.name;
    }
    // Where "profiles" is missing or is not a list, nothing is found, even when the value is
    // itself an object with the wanted name.
    for (const char* text : {R"({})", R"({"profiles": {"name": "Work"}})", R"([])", R"(null)"}) {
        Json odd = parse(text);
        EXPECT_EQ(tolvane::find_profile(odd, "Work"), nullptr) << text;
    }
}

// Existing list entries stay whatever their type, and the new rule goes to the end. Rules that are
// null, text or an object are replaced by a list holding just the new rule, in the member's old
// position, so "rules" still comes before "name" in the third row.
TEST(Library, AppendRuleMakesTheRulesAList) {
    struct Case {
        const char* profile;
        const char* after;
    };
    const std::vector<Case> cases = {
        {R"({"name": "A", "rules": [{"pattern": "a"}]})",
         R"({"name":"A","rules":[{"pattern":"a"},{"pattern":"*.x"}]})"},
        {R"({"name": "A"})", R"({"name":"A","rules":[{"pattern":"*.x"}]})"},
        {R"({"rules": null, "name": "A"})", R"({"rules":[{"pattern":"*.x"}],"name":"A"})"},
        {R"({"rules": "a", "name": "A"})", R"({"rules":[{"pattern":"*.x"}],"name":"A"})"},
        {R"({"rules": {"pattern": "a"}})", R"({"rules":[{"pattern":"*.x"}]})"},
        {R"({"rules": [1, null, "b"]})", R"({"rules":[1,null,"b",{"pattern":"*.x"}]})"},
    };
    for (const Case& c : cases) {
        Json profile = parse(c.profile);
        tolvane::append_rule(profile, "*.x");
        EXPECT_EQ(profile.dump(), c.after) << c.profile;
    }
}

// The comparison uses a pattern's text as the rules table shows it, not its type: "5" removes both
// 5 and "5", and "" removes rules whose pattern is missing or null. Entries that are not objects
// stay. Missing or null rules become an empty list, but text or an object is left alone, unlike in
// append_rule, which replaces it.
TEST(Library, RemoveRulesTakesOnlyObjectRulesWithThePattern) {
    struct Case {
        const char* profile;
        const char* pattern;
        const char* after;
    };
    const std::vector<Case> cases = {
        {R"({"rules": [{"pattern": "a"}, {"pattern": "b"}, {"pattern": "a"}]})", "a",
         R"({"rules":[{"pattern":"b"}]})"},
        {R"({"rules": [{"pattern": "a"}]})", "z", R"({"rules":[{"pattern":"a"}]})"},
        {R"({"rules": ["a", {"pattern": "a"}, ["a"]]})", "a", R"({"rules":["a",["a"]]})"},
        {R"({"rules": [{"pattern": 5}, {"pattern": "5"}]})", "5", R"({"rules":[]})"},
        {R"({"rules": [{}, {"pattern": null}, {"pattern": "x"}]})", "",
         R"({"rules":[{"pattern":"x"}]})"},
        {R"({"name": "A"})", "a", R"({"name":"A","rules":[]})"},
        {R"({"rules": null})", "a", R"({"rules":[]})"},
        {R"({"rules": "a"})", "a", R"({"rules":"a"})"},
        {R"({"rules": {"pattern": "a"}})", "a", R"({"rules":{"pattern":"a"}})"},
    };
    for (const Case& c : cases) {
        Json profile = parse(c.profile);
        tolvane::remove_rules(profile, c.pattern);
        EXPECT_EQ(profile.dump(), c.after) << c.profile << " without " << c.pattern;
    }
}

// Being an object is enough for is_profile; has_members also wants at least one member. The two
// differ for {} alone, while {"": null} passes both because neither the key nor the value is
// judged.
TEST(Library, WhatCountsAsAProfileAndWhatMatchURLCanName) {
    struct Case {
        const char* entry;
        bool profile;  // is_profile: can be resolved to
        bool named;    // has_members: Match URL names it
    };
    const std::vector<Case> cases = {
        {R"({"name": "Work"})", true, true},
        {R"({"rules": []})", true, true},
        {R"({"": null})", true, true},
        {R"({})", true, false},
        {R"([])", false, false},
        {R"(["name"])", false, false},
        {R"("Work")", false, false},
        {R"(0)", false, false},
        {R"(null)", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tolvane::is_profile(parse(c.entry)), c.profile) << c.entry;
        EXPECT_EQ(tolvane::has_members(parse(c.entry)), c.named) << c.entry;
    }
}

// A rule's pattern as resolution matches it, and as the rules table shows it (which Delete
// Selected compares): the two differ exactly for rules and patterns of other types.
TEST(Library, PatternForMatchingAndForTheTable) {
    struct Case {
        const char* rule;
        std::optional<std::string> matched;  // none: matches nothing
        std::string shown;
    };
    // A missing pattern and a null one look the same in the table, as empty text, but not to
    // matching: the missing one is the pattern "", the null one matches nothing. A bare "*" is not
    // an object and so has no pattern, even though its text looks like one.
    const std::vector<Case> cases = {
        {R"({"pattern": "*.shop.test"})", "*.shop.test", "*.shop.test"},
        {R"({"pattern": ""})", "", ""},
        {R"({"comment": "no pattern"})", "", ""},
        {R"({"pattern": null})", std::nullopt, ""},
        {R"({"pattern": 5})", std::nullopt, "5"},
        {R"({"pattern": ["*"]})", std::nullopt, R"(["*"])"},
        {R"({"pattern": {"": ""}})", std::nullopt, R"({"":""})"},
        {R"({"pattern": false})", std::nullopt, "false"},
        {R"("*")", std::nullopt, ""},
        {R"([{"pattern": "*"}])", std::nullopt, ""},
        {R"(null)", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const Json rule = parse(c.rule);
        // The result is a view and owns no characters, so the rule is held in a variable that
        // outlives the comparisons instead of being parsed inside the call.
        const std::optional<std::string_view> matched = tolvane::pattern_of(rule);
        EXPECT_EQ(matched.has_value(), c.matched.has_value()) << c.rule;
        // EXPECT_EQ does not end the test when it fails, so both sides are checked again before
        // they are dereferenced.
        if (matched && c.matched) {
            EXPECT_EQ(*matched, *c.matched) << c.rule;
        }
        std::string scratch;
        EXPECT_EQ(tolvane::pattern_text(rule, scratch), c.shown) << c.rule;
    }
}

// The rows of the rules table, straight from the library: the Profile cell once per profile
// that has rows, then one Pattern cell per entry of its rules.
TEST(Library, RuleRowsOfEveryShape) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* library;
        Rows rows;
    };
    // In the second library the names are missing, null and 7. The first two give an empty Profile
    // cell, so the table does not use the "Unnamed Profile" fallback of display_name. The third
    // has three entries, 5, "b" and null, and each keeps a row: "5" for the number and empty text
    // for the two that are not objects.
    const std::vector<Case> cases = {
        {R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
                          {"name": "B", "rules": []}, {"name": "C", "rules": [{"pattern": "c"}]}]})",
         {{"A", "a1"}, {"A", "a2"}, {"C", "c"}}},
        {R"({"profiles": [{"rules": [{}]}, {"name": null, "rules": [{"pattern": null}]},
                          {"name": 7, "rules": [{"pattern": 5}, "b", null]}]})",
         {{"", ""}, {"", ""}, {"7", "5"}, {"7", ""}, {"7", ""}}},
        {R"({"profiles": ["x", [], {"name": "R", "rules": {"pattern": "y"}},
                          {"name": "S", "rules": "z"}, {"name": "T"}]})",
         {}},
        {R"({"profiles": [{"name": "A", "rules": [{"pattern": "a"}]},
                          {"name": "A", "rules": [{"pattern": "a"}]}]})",
         {{"A", "a"}, {"A", "a"}}},
        {R"({"profiles": []})", {}},
        {R"({"profiles": "none"})", {}},
        {R"({"other": [{"rules": [{"pattern": "a"}]}]})", {}},
        {R"([{"name": "A", "rules": [{"pattern": "a"}]}])", {}},
        {R"(null)", {}},
    };
    for (const Case& c : cases) {
        const Json library = parse(c.library);
        const tolvane::RuleRows view(library);
        Rows rows;
        std::vector<std::string> groups;
        // The walk returns true when neither callback stopped it, which includes libraries that
        // have no rows at all.
        EXPECT_TRUE(view.walk(
            [&](std::string name) {
                groups.push_back(std::move(name));
                return true;
            },
            [&](std::string_view pattern) {
                // Depends on the group callback having run before the first pattern of its
                // profile; otherwise back() would read an empty vector or pair the pattern with
                // the previous profile.
                rows.emplace_back(groups.back(), std::string(pattern));
                return true;
            }))
            << c.library;
        EXPECT_EQ(rows, c.rows) << c.library;
        // The size counts patterns and not groups, so the first library gives 3 for its two
        // profiles with rows, and it has to agree with what a full walk visits.
        EXPECT_EQ(view.size(), c.rows.size()) << c.library;
    }
}

// Either callback ends the walk by returning false, and walk then returns false itself. The item
// it was called with has already been delivered, so it still appears in what was seen.
TEST(Library, RuleRowsWalkStopsWhereItIsTold) {
    const Json library = parse(R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"},
        {"pattern": "a2"}]}, {"name": "B", "rules": [{"pattern": "b"}]}]})");
    const tolvane::RuleRows view(library);
    std::vector<std::string> seen;
    const auto group = [&](std::string name) {
        seen.push_back("group " + name);
        return name != "B";
    };
    // Stopped by a pattern: "a1" is recorded and refused, so neither "a2" nor the group B is
    // reached.
    EXPECT_FALSE(view.walk(group, [&](std::string_view pattern) {
        seen.push_back(std::string(pattern));
        return pattern != "a1";
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"group A", "a1"}));
    seen.clear();
    // The same view starts again from the beginning, this time stopped by a group: "group B" is
    // recorded and refused, and its pattern "b" is never delivered.
    EXPECT_FALSE(view.walk(group, [&](std::string_view pattern) {
        seen.push_back(std::string(pattern));
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"group A", "a1", "a2", "group B"}));
}

// Tells beforehand whether append_rule would discard something. Missing or null rules hold nothing
// to lose, so they do not count as replaced, but 0 and false do: what matters is the type, not
// whether the value is empty.
TEST(Library, AppendReplacesOnlyRulesOfAnotherKind) {
    struct Case {
        const char* profile;
        bool replaces;
    };
    const std::vector<Case> cases = {
        {R"({"rules": [{"pattern": "a"}]})", false},
        {R"({"rules": []})", false},
        {R"({"name": "A"})", false},
        {R"({"rules": null})", false},
        {R"({"rules": "a"})", true},
        {R"({"rules": {"pattern": "a"}})", true},
        {R"({"rules": 0})", true},
        {R"({"rules": false})", true},
    };
    for (const Case& c : cases) {
        const Json profile = parse(c.profile);
        EXPECT_EQ(tolvane::append_replaces_rules(profile), c.replaces) << c.profile;
        // What the append leaves is a list with the rule at its end, either way.
        Json appended = profile;
        tolvane::append_rule(appended, "*.x");
        // Taking the last element shows the position too: in the first row the old rule "a" must
        // still come before the new one.
        EXPECT_EQ(appended["rules"].back(), parse(R"({"pattern": "*.x"})")) << c.profile;
    }
}

// The documents of a missing file, and the state read as well as its shape allows.
TEST(Library, DefaultDocumentsAndTheStateOfEveryShape) {
    EXPECT_EQ(tolvane::empty_library().dump(), R"({"profiles":[]})");
    EXPECT_EQ(tolvane::default_state().dump(),
              R"({"last_browser":"chromium","last_url":"https://example.com",)"
              R"("logging_enabled":false})");
    struct Case {
        const char* state;
        const char* browser;
        const char* url;
        bool logging;
    };
    // A missing member gives the default, but a null one is read as empty text, so last_browser is
    // "chromium" in one case and "" in the other. Other types become their JSON text.
    // logging_enabled goes by whether the value is empty or zero: 0 and {} are off, while [0] and
    // even the text "false" are on.
    const std::vector<Case> cases = {
        {R"({"last_browser": "firefox", "last_url": "https://a.test/", "logging_enabled": true})",
         "firefox", "https://a.test/", true},
        {R"({})", "chromium", "https://example.com", false},
        {R"({"last_browser": null, "last_url": "", "logging_enabled": "false"})", "", "", true},
        {R"({"last_browser": 3, "last_url": ["u"], "logging_enabled": 0})", "3", R"(["u"])", false},
        {R"({"logging_enabled": {}})", "chromium", "https://example.com", false},
        {R"({"logging_enabled": [0]})", "chromium", "https://example.com", true},
        {R"([])", "chromium", "https://example.com", false},
        {R"("state")", "chromium", "https://example.com", false},
        {R"(null)", "chromium", "https://example.com", false},
    };
    for (const Case& c : cases) {
        const Json state = parse(c.state);
        EXPECT_EQ(tolvane::last_browser_of(state), c.browser) << c.state;
        EXPECT_EQ(tolvane::last_url_of(state), c.url) << c.state;
        EXPECT_EQ(tolvane::logging_enabled_of(state), c.logging) << c.state;
        EXPECT_EQ(tolvane::state_shape_problem(state).has_value(), !state.is_object()) << c.state;

        // Writing keeps an object as it is, members in their order, and replaces anything else.
        Json written = state;
        Json& writable = tolvane::state_for_writing(written);
        // The reference is to the document itself and not to a member, unlike the one from
        // profiles_for_writing.
        EXPECT_EQ(&writable, &written) << c.state;
        // A state that is not an object becomes an empty one, without the defaults filled in; the
        // readers above supply those for members that are missing.
        EXPECT_EQ(written, state.is_object() ? state : Json::object()) << c.state;
    }
}

// Only the presence of the exact, case-sensitive key in a top-level object is tested. The value
// may be null, text or an object, so a true answer does not promise that there is a list to import
// from.
TEST(Library, ProfilePackIsAnObjectWithProfiles) {
    struct Case {
        const char* document;
        bool pack;
    };
    const std::vector<Case> cases = {
        {R"({"profiles": []})", true},
        {R"({"profiles": null})", true},
        {R"({"profiles": "x", "other": 1})", true},
        {R"({"profiles": {}})", true},
        {R"({})", false},
        {R"({"Profiles": []})", false},
        {R"([{"profiles": []}])", false},
        {R"("profiles")", false},
        {R"(null)", false},
        {R"(0)", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolvane::is_profile_pack(parse(c.document)), c.pack) << c.document;
}

}  // namespace
