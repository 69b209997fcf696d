// The document rules without a window: what each action of a Session changes in memory and
// on disk, and the report the window shows for it. The texts are the window's own; its tests
// (tests/app) check the same words through the widgets.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "../support/env.hpp"
#include "../support/launch.hpp"
#include "../support/packs.hpp"
#include "../support/profiles.hpp"
#include "session_fixture.hpp"
#include "tolvane/core/kept_copies.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

using SessionTest = SessionFolderTest;

// The library file start-up kept aside as unusable: one copy holding exactly `original`, or
// no copy at all.
void expect_kept_unusable(const fs::path& library, const std::optional<std::string>& original) {
    const std::vector<fs::path> kept = kept_copies(library, UNUSABLE_LABEL);
    ASSERT_EQ(kept.size(), original ? 1u : 0u);
    if (original) {
        EXPECT_EQ(read_file(kept[0]), *original);
    }
}

std::optional<Json> parse(const std::string& text) {
    return parse_json_text(text);
}

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

const char* const TIMING = "Launch timing => [0-9]+\\.[0-9]{4}s";
const char* const LOG_NAME = "tolvane_[0-9]{8}_[0-9]{6}\\.log";

// ---- New Profile -----------------------------------------------------------------------------

TEST_F(SessionTest, NewProfileAppendsAndKeepsEverythingElse) {
    const Json keep = *parse(R"({"name": "Keep", "x": 1, "rules": [{"pattern": "a", "y": 2}]})");
    struct Case {
        const char* label;
        std::optional<std::string> library;  // none: no file
        Json expected;
        bool kept_unusable;  // start-up kept the file aside before the first write
    };
    const std::vector<Case> cases = {
        {"no library file", std::nullopt, library_json({new_profile_json()}), false},
        {"a library without profiles gets them last", R"({"format": 1})",
         Json{{"format", 1}, {"profiles", Json::array({new_profile_json()})}}, false},
        {"members after profiles stay after them", R"({"profiles": [], "meta": {"by": "hand"}})",
         Json{{"profiles", Json::array({new_profile_json()})}, {"meta", {{"by", "hand"}}}}, false},
        {"other profiles keep their extra members", R"({"profiles": [{"name": "Keep", "x": 1,
            "rules": [{"pattern": "a", "y": 2}]}]})",
         library_json({keep, new_profile_json()}), false},
        {"profiles that are not a list are replaced in their place",
         R"({"profiles": {"name": "Mine"}, "notes": "mine"})",
         Json{{"profiles", Json::array({new_profile_json()})}, {"notes", "mine"}}, true},
        {"a top level that is not an object", R"([{"name": "Mine"}])",
         library_json({new_profile_json()}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Session& s = start_on(c.library);
        const Report report = s.new_profile();

        expect_report(report, {"Profile created.", {{"New profile created.", LogTag::good}}});
        EXPECT_EQ(s.library(), c.expected);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(c.expected));
        EXPECT_EQ(s.current_profile_index(), c.expected["profiles"].size() - 1);
        EXPECT_EQ(s.profile_names().back(), "New Profile");
        EXPECT_FALSE(fs::exists(state_path()));
        expect_kept_unusable(profiles_path(), c.kept_unusable ? c.library : std::nullopt);
    }
}

TEST_F(SessionTest, NewProfileOnAnEmptyLibraryWritesTheDocumentedFile) {
    Session& s = start();
    s.new_profile();
    EXPECT_EQ(read_file(profiles_path()), NEW_PROFILE_LIBRARY_TEXT);
    // A second one is selected by its own position, not by its (equal) name.
    s.new_profile();
    EXPECT_EQ(s.current_profile_index(), 1u);
    EXPECT_EQ(s.profile_names(), (std::vector<std::string>{"New Profile", "New Profile"}));
}

// ---- Save Profile ----------------------------------------------------------------------------

TEST_F(SessionTest, SaveProfileStoresTheFormOverTheCurrentProfile) {
    const Json old_rules = *parse(R"([{"pattern": "*.old.test", "comment": "kept"},
                                      {"pattern": "old.test"}])");
    const std::string two = R"({"format": 2, "profiles": [
        {"name": "Other", "user_agent": "ua-o", "rules": [{"pattern": "*.other.test"}]},
        {"colour": "red", "name": "Old", "user_agent": "ua", "extra_args": ["a b", "c"],
         "notes": "n", "rules": [{"pattern": "*.old.test", "comment": "kept"},
                                 {"pattern": "old.test"}]}], "trailer": true})";
    const Json other = parse(two)->at("profiles").at(0);
    const auto in_two = [&](const Json& saved) {
        Json library = *parse(two);
        library["profiles"] = Json::array({other, saved});
        return library;
    };
    const ProfileForm typed{"Typed", "typed ua", "--typed", "typed notes"};
    const Json typed_profile = profile_json("Typed", "typed ua", {"--typed"}, "typed notes");
    struct Case {
        const char* label;
        std::optional<std::string> library;  // none: no file
        std::size_t picked;
        ProfileForm form;
        Json expected;
        std::size_t index;
        std::string name;    // as the line names it
        bool kept_unusable;  // start-up kept the file aside
    };
    const std::vector<Case> cases = {
        {"texts trimmed, arguments split, rules kept, other members dropped",
         two,
         1,
         {"\u3000\u00a0Work Profile\u2003\t", "\u2028 UA/2.0 (X11; Linux) \u205f",
          "\u0085 --a \u1680\u2000 --b=c\u200a\u3000d", "\u202f Note  text \u2029"},
         in_two(profile_json("Work Profile", "UA/2.0 (X11; Linux)", {"--a", "--b=c", "d"},
                             "Note  text", old_rules)),
         1,
         "Work Profile",
         false},
        {"a blank name is stored as Unnamed Profile",
         two,
         1,
         {" \t\u00a0", "", "   ", ""},
         in_two(profile_json(UNNAMED_PROFILE, "", {}, "", old_rules)),
         1,
         UNNAMED_PROFILE,
         false},
        {"the first profile, its rules kept",
         two,
         0,
         {"First", "u", "", ""},
         [&] {
             Json library = *parse(two);
             library["profiles"][0] =
                 profile_json("First", "u", {}, "", rules_json({"*.other.test"}));
             return library;
         }(),
         0,
         "First",
         false},
        {"a profile without rules gets an empty list",
         R"({"profiles": [{"notes": "only notes", "z": 0}]})",
         0,
         {"", "", "", "only notes"},
         library_json({profile_json(UNNAMED_PROFILE, "", {}, "only notes")}),
         0,
         UNNAMED_PROFILE,
         false},
        {"no library: a new profile takes the form", std::nullopt, 0, typed,
         library_json({typed_profile}), 0, "Typed", false},
        {"a library without profiles", R"({"format": 1})", 0, typed,
         Json{{"format", 1}, {"profiles", Json::array({typed_profile})}}, 0, "Typed", false},
        {"an empty list of profiles", R"({"profiles": [], "x": [1]})", 0, typed,
         Json{{"profiles", Json::array({typed_profile})}, {"x", {1}}}, 0, "Typed", false},
        {"profiles that are not a list", R"({"profiles": {"name": "Mine"}, "notes": "mine"})", 0,
         typed, Json{{"profiles", Json::array({typed_profile})}, {"notes", "mine"}}, 0, "Typed",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Session& s = start_on(c.library, c.picked);
        const Report report = s.save_profile(c.form);

        expect_report(report, {"Profile saved.", {{"Saved profile: " + c.name, LogTag::good}}});
        EXPECT_EQ(s.library(), c.expected);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(c.expected));
        EXPECT_EQ(s.current_profile_index(), c.index);
        EXPECT_FALSE(fs::exists(state_path()));
        expect_kept_unusable(profiles_path(), c.kept_unusable ? c.library : std::nullopt);
    }
}

// The window's Save on an empty library: New Profile first, then its values fill the form,
// which is what is saved.
TEST_F(SessionTest, SaveWithoutAProfileMakesOneFirst) {
    struct Case {
        std::optional<std::string> library;
        bool has_profile;
        Json expected;  // after New Profile and Save
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, library_json({new_profile_json()})},
        {R"({"format": 1})", false,
         Json{{"format", 1}, {"profiles", Json::array({new_profile_json()})}}},
        {R"({"profiles": []})", false, library_json({new_profile_json()})},
        {R"({"profiles": {"name": "Mine"}})", false, library_json({new_profile_json()})},
        {R"({"profiles": [{"name": "Here"}]})", true,
         library_json({profile_json("Here", "", {}, "")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library.value_or("no file"));
        Session& s = start_on(c.library);
        ASSERT_EQ(s.has_profile_to_save(), c.has_profile);
        if (!c.has_profile) {
            expect_report(s.new_profile(),
                          {"Profile created.", {{"New profile created.", LogTag::good}}});
        }
        const Json* shown = s.profile_at(s.current_profile_index());
        ASSERT_NE(shown, nullptr);
        const ProfileForm form = form_of(*shown);
        const std::string name = form.name;
        expect_report(s.save_profile(form),
                      {"Profile saved.", {{"Saved profile: " + name, LogTag::good}}});
        EXPECT_EQ(read_file(profiles_path()), to_json_text(c.expected));
    }
}

// Save makes a profile first, as one step the window shows before it reads its form: New
// Profile whole, and only when there is no profile to save into.
TEST_F(SessionTest, MakingAProfileToSaveRunsNewProfileOnlyWhenThereIsNone) {
    struct Case {
        std::optional<std::string> library;
        std::size_t picked;
        bool makes;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, true},
        {R"({"format": 1})", 0, true},
        {R"({"profiles": []})", 0, true},
        {R"({"profiles": {"name": "Mine"}})", 0, true},
        {R"([{"name": "Mine"}])", 0, true},
        {R"({"profiles": [{"name": "Here"}, {"name": "There"}]})", 1, false},
        {R"({"profiles": [{}]})", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library.value_or("no file"));
        Session& s = start_on(c.library, c.picked);
        const Json before = s.library();
        const std::optional<Report> made = s.make_profile_to_save();
        ASSERT_EQ(made.has_value(), c.makes);
        if (made) {
            expect_report(*made, {"Profile created.", {{"New profile created.", LogTag::good}}});
            EXPECT_EQ(s.profile_names(), std::vector<std::string>{"New Profile"});
            EXPECT_EQ(read_file(profiles_path()), to_json_text(s.library()));
        } else {
            EXPECT_EQ(s.library(), before);
            EXPECT_EQ(read_file(profiles_path()), *c.library);
        }
        EXPECT_EQ(s.current_position(), std::optional<std::size_t>(c.picked));
        EXPECT_FALSE(s.make_profile_to_save().has_value()) << "a second profile was made";
        EXPECT_EQ(s.library().at("profiles").size(), c.makes ? 1u : before.at("profiles").size());
    }
}

// ---- Delete Profile and selection ----------------------------------------------------------

TEST_F(SessionTest, DeleteProfileSelectsThePreviousOne) {
    const std::vector<Json> three = {
        profile_json("A", "ua-a", {"--a"}, "first", rules_json({"a.test"})),
        profile_json("B", "ua-b", {"--b"}, "second", rules_json({"b.test"})),
        profile_json("C", "ua-c", {}, "third"),
    };
    Json nameless = three[2];
    nameless.erase("name");
    struct Case {
        std::vector<Json> library;
        std::size_t picked;
        std::vector<std::size_t> left;  // positions in `library` that remain
        std::size_t index;              // the current profile afterwards
        std::string deleted;            // as the line names it
    };
    const std::vector<Case> cases = {
        {three, 0, {1, 2}, 0, "A"},  {three, 1, {0, 2}, 0, "B"},
        {three, 2, {0, 1}, 1, "C"},  {{three[0], nameless}, 1, {0}, 0, UNNAMED_PROFILE},
        {{three[1]}, 0, {}, 0, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("deleting " + c.deleted + " at " + std::to_string(c.picked));
        clear_folder();
        write_library(to_json_text(library_json(c.library)));
        Session& s = start();
        ASSERT_TRUE(s.select_profile(c.picked));
        const Report report = s.delete_profile();

        std::vector<Json> left;
        for (std::size_t position : c.left)
            left.push_back(c.library[position]);
        expect_report(report,
                      {"Profile deleted.", {{"Deleted profile: " + c.deleted, LogTag::warn}}});
        EXPECT_EQ(s.library(), library_json(left));
        EXPECT_EQ(read_file(profiles_path()), to_json_text(library_json(left)));
        EXPECT_EQ(s.current_profile_index(), c.index);
    }
}

TEST_F(SessionTest, DeleteProfileOnAnEmptyLibraryReportsNothing) {
    for (const std::optional<std::string>& library : std::vector<std::optional<std::string>>{
             std::nullopt, R"({"profiles": []})", R"({"other": 1})"}) {
        SCOPED_TRACE(library.value_or("no file"));
        Session& s = start_on(library);
        const Json before = s.library();
        expect_empty_report(s.delete_profile());
        EXPECT_EQ(s.library(), before);
        if (library) {
            EXPECT_EQ(read_file(profiles_path()), *library);
        } else {
            EXPECT_FALSE(fs::exists(profiles_path()));
        }
    }
}

TEST_F(SessionTest, SelectingAProfileOutsideTheLibraryChangesNothing) {
    write_library(
        to_json_text(library_json({profile_json("A", "", {}, ""), profile_json("B", "", {}, "")})));
    Session& s = start();
    struct Step {
        std::size_t position;
        bool selected;
        std::size_t index;  // afterwards
    };
    for (const Step& step : std::vector<Step>{
             {1, true, 1}, {2, false, 1}, {0, true, 0}, {static_cast<std::size_t>(-1), false, 0}}) {
        SCOPED_TRACE(step.position);
        EXPECT_EQ(s.select_profile(step.position), step.selected);
        EXPECT_EQ(s.current_profile_index(), step.index);
        EXPECT_EQ(s.profile_at(step.position) != nullptr, step.selected);
    }
}

// ---- Add Rule, Delete Rule, Match ------------------------------------------------------------

// ---- An identity's browser data is never deleted ----------------------------------------------

// Delete Profile, unticking "Own browser data" at Save and an import that drops a folder's last
// mention each say, in one muted line per folder, where the data stays; the folder and every
// file in it are left as they were. Only a usable name can have become a folder, so odd values
// say nothing.
TEST_F(SessionTest, DroppingAFolderOfBrowserDataSaysWhereItStaysAndDeletesNothing) {
    enum class Action { delete_profile, save, import };
    struct Case {
        const char* label;
        std::string library;
        std::size_t picked;
        Action action;
        ProfileForm form;                                        // for Save
        std::string pack;                                        // for Import
        std::vector<std::pair<std::string, std::string>> stays;  // profile, folder
    };
    const std::string work_and_home = R"({"profiles": [
        {"name": "Work", "browser": "firefox", "browser_data": "Work"},
        {"name": "Home"}]})";
    const std::string odd = R"({"profiles": [
        {"name": "Escape", "browser_data": "../escape"}, {"name": "Seven", "browser_data": 7},
        {"name": "Null", "browser_data": null}, {"name": "Empty", "browser_data": ""}]})";
    const std::string four = R"({"profiles": [
        {"name": "A", "browser_data": "A"}, {"name": "B", "browser_data": "Shared"},
        {"name": "C", "browser_data": "Gone"}, {"name": "D", "browser_data": "Gone"},
        {"name": "E", "browser_data": "../up"}]})";
    const ProfileForm unticked{"Job", "", "", "", "firefox", false};
    const ProfileForm ticked{"Job", "", "", "", "", true};
    const std::vector<Case> cases = {
        {"deleting a profile with its own data",
         work_and_home,
         0,
         Action::delete_profile,
         {},
         "",
         {{"Work", "Work"}}},
        {"deleting a profile without", work_and_home, 1, Action::delete_profile, {}, "", {}},
        {"deleting \"../escape\"", odd, 0, Action::delete_profile, {}, "", {}},
        {"deleting 7", odd, 1, Action::delete_profile, {}, "", {}},
        {"deleting null", odd, 2, Action::delete_profile, {}, "", {}},
        {"deleting an empty name", odd, 3, Action::delete_profile, {}, "", {}},
        {"unticking, renamed", work_and_home, 0, Action::save, unticked, "", {{"Job", "Work"}}},
        {"keeping it ticked", work_and_home, 0, Action::save, ticked, "", {}},
        {"ticking it", work_and_home, 1, Action::save, ticked, "", {}},
        {"unticked without any", work_and_home, 1, Action::save, unticked, "", {}},
        {"unticking \"../escape\"", odd, 0, Action::save, unticked, "", {}},
        {"importing over folders the pack does not name",
         four,
         0,
         Action::import,
         {},
         R"({"profiles": [{"name": "New", "browser_data": "Shared"}]})",
         {{"A", "A"}, {"C", "Gone"}}},
        {"importing a pack that names them all",
         four,
         0,
         Action::import,
         {},
         R"({"profiles": [{"browser_data": "Gone"}, {"browser_data": "A"},
                          {"browser_data": "Shared"}]})",
         {}},
        {"importing over a library without any",
         R"({"profiles": [{"name": "X"}]})",
         0,
         Action::import,
         {},
         R"({"profiles": []})",
         {}},
    };
    const fs::path data = folder / BROWSER_DATA_FOLDER;
    const std::vector<fs::path> files = {data / "Work" / "firefox" / "cookies.sqlite",
                                         data / "A" / "chromium" / "Default" / "Cookies",
                                         data / "Gone" / "brave" / "Local State",
                                         folder / "escape" / "kept"};
    const fs::path pack = folder / "pack.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const fs::path& file : files)
            write_file(file, "data of " + file.string());
        write_file(pack, c.pack);
        Session& s = start_on(c.library, c.picked);
        Report report;
        switch (c.action) {
            case Action::delete_profile:
                report = s.delete_profile();
                break;
            case Action::save:
                report = s.save_profile(c.form);
                break;
            case Action::import:
                report = s.import_library(pack, "pack.json");
                break;
        }
        ASSERT_TRUE(report.status.has_value());
        std::vector<ReportLine> expected;
        for (const auto& [profile, name] : c.stays) {
            expected.push_back({"Browser data of \"" + profile + "\" stays in " +
                                    (data / name).string() +
                                    "; delete that folder to forget its logins.",
                                LogTag::muted});
        }
        // The lines close the report, after what the action itself says.
        ASSERT_GE(report.lines.size(), expected.size() + 1);
        const std::vector<ReportLine> last(report.lines.end() - std::ssize(expected),
                                           report.lines.end());
        EXPECT_EQ(last, expected);
        for (const ReportLine& line : report.lines) {
            if (line.text.starts_with("Browser data of")) {
                EXPECT_NE(std::find(expected.begin(), expected.end(), line), expected.end())
                    << line.text;
            }
        }
        for (const fs::path& file : files)
            EXPECT_EQ(read_file(file), "data of " + file.string()) << file;
    }
}

// Ticking "Own browser data" names a folder no profile names and none lies at, or, when the
// profile's name is exactly that of a folder no profile names, takes that folder over and says
// so: a renamed or re-imported identity finds its logins again.
TEST_F(SessionTest, TickingOwnBrowserDataSkipsFoldersThereOrTakesOverTheProfilesOwn) {
    struct Case {
        const char* label;
        std::string library;
        std::vector<std::string> folders;  // below browser-data/
        std::string named;
        bool taken_over;
    };
    const std::string fresh = R"({"profiles": [{"name": "Work"}]})";
    const std::string named_elsewhere =
        R"({"profiles": [{"name": "Work"}, {"name": "Old", "browser_data": "Work"}]})";
    const std::vector<Case> cases = {
        {"no folder there", fresh, {}, "Work", false},
        {"its own folder, no profile names it", fresh, {"Work"}, "Work", true},
        {"another profile names it", named_elsewhere, {"Work"}, "Work 2", false},
        {"the next one lies there too", named_elsewhere, {"Work", "Work 2"}, "Work 3", false},
        {"a folder with that name comes next", named_elsewhere, {"Work 2"}, "Work 3", false},
    };
    const fs::path data = folder / BROWSER_DATA_FOLDER;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(data);
        for (const std::string& name : c.folders)
            write_file(data / name / "firefox" / "cookies.sqlite", "logins of " + name);
        Session& s = start_on(c.library, 0);
        const Report report = s.save_profile(ProfileForm{"Work", "", "", "", "firefox", true});
        EXPECT_EQ(member(profiles_of(s.library())->at(0), "browser_data")->get<std::string>(),
                  c.named);
        const ReportLine taken{"Browser data of \"Work\" => " + (data / c.named).string() +
                                   ", a folder already there that no profile named: its logins "
                                   "and history are this profile's now.",
                               LogTag::good};
        EXPECT_EQ(std::count(report.lines.begin(), report.lines.end(), taken),
                  c.taken_over ? 1 : 0);
        EXPECT_EQ(report.lines.size(), c.taken_over ? 2u : 1u);
        for (const std::string& name : c.folders)
            EXPECT_EQ(read_file(data / name / "firefox" / "cookies.sqlite"), "logins of " + name);
    }
}

TEST_F(SessionTest, AddRuleRefusesMissingInputAndUnknownProfiles) {
    const std::string library =
        R"({"profiles": [{"name": "Work", "rules": []}, {"user_agent": "nameless"}]})";
    struct Case {
        const char* pattern;
        const char* profile;
        ExpectedReport expected;
    };
    const std::string required = "Rule pattern and target profile are required.";
    const std::vector<Case> cases = {
        {"", "Work", {std::nullopt, {}, required, std::nullopt}},
        {" \u3000\t\u00a0\u2028", "Work", {std::nullopt, {}, required, std::nullopt}},
        {"*.work.test", "", {std::nullopt, {}, required, std::nullopt}},
        {"*.work.test", " \t", {std::nullopt, {}, required, std::nullopt}},
        {"", "", {std::nullopt, {}, required, std::nullopt}},
        {"*.test", "Job", {std::nullopt, {}, std::nullopt, "Profile not found: Job"}},
        {"*.test", " Job\u3000", {std::nullopt, {}, std::nullopt, "Profile not found: Job"}},
        {"*.test", "work", {std::nullopt, {}, std::nullopt, "Profile not found: work"}},
        // A profile without a name is offered as "Unnamed Profile"; none is called that.
        {"*.test",
         UNNAMED_PROFILE,
         {std::nullopt, {}, std::nullopt, "Profile not found: Unnamed Profile"}},
    };
    write_library(library);
    Session& s = start();
    const Json before = s.library();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " -> " + c.profile);
        expect_report(s.add_rule(c.pattern, c.profile), c.expected);
        EXPECT_EQ(s.library(), before);
        EXPECT_EQ(read_file(profiles_path()), library);
    }
}

TEST_F(SessionTest, AddRuleAppendsTheTrimmedPatternToTheFirstProfileOfThatName) {
    const std::string library = R"({"profiles": [
        {"name": "Work", "rules": [{"pattern": "*.work.test", "note": 1}]},
        {"name": "Home", "user_agent": "ua-home", "colour": "green"},
        {"name": "Home", "rules": []}], "meta": 7})";
    write_library(library);
    Session& s = start();
    ASSERT_TRUE(s.select_profile(2));
    Json expected = *parse(library);
    struct Step {
        const char* pattern;
        const char* profile;
        const char* stored;
        std::size_t into;  // the profile that receives it
    };
    const std::vector<Step> steps = {
        {"  *.shop.test\u00a0\u3000", "Home", "*.shop.test", 1},  // no rules yet: added last
        {"*.shop.test", " Home ", "*.shop.test", 1},              // an equal rule is added again
        {"\tmail.work.test ", "Work", "mail.work.test", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.pattern);
        const Report report = s.add_rule(step.pattern, step.profile);
        Json& rules = expected["profiles"][step.into]["rules"];
        if (rules.is_null())
            rules = Json::array();
        rules.push_back(Json{{"pattern", step.stored}});
        const std::string name = expected["profiles"][step.into]["name"];
        expect_report(
            report, {"Rule added.",
                     {{std::string("Added rule: ") + step.stored + " -> " + name, LogTag::good}}});
        EXPECT_EQ(s.library(), expected);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(expected));
        EXPECT_EQ(s.current_profile_index(), 2u);
    }
    // A profile that had no rules gets them after its other members.
    std::vector<std::string> keys;
    for (const auto& [key, value] : s.library()["profiles"][1].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "user_agent", "colour", "rules"}));
    EXPECT_TRUE(kept_copies(profiles_path(), UNUSABLE_LABEL).empty());
}

// Rules that are not a list can only be replaced; the library file that held them is kept
// first and named after the confirmation.
TEST_F(SessionTest, AddRuleKeepsTheLibraryWhoseRulesItReplaces) {
    struct Case {
        const char* label;
        const char* rules;  // JSON text of the member; nullptr: no such member
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a string", R"("*.mine.test")", true},
        {"an object", R"({"pattern": "*.mine.test"})", true},
        {"a number", "42", true},
        {"false", "false", true},
        {"null counts as no rules", "null", false},
        {"no rules member", nullptr, false},
        {"an empty list", "[]", false},
    };
    const Json stored = *parse(R"({"profiles": [{"name": "Work",
                                                  "rules": [{"pattern": "*.added.test"}]}]})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_folder();
        const std::string text =
            c.rules != nullptr
                ? std::string(R"({"profiles": [{"name": "Work", "rules": )") + c.rules + "}]}"
                : std::string(R"({"profiles": [{"name": "Work"}]})");
        write_library(text);
        Session& s = start();
        ASSERT_TRUE(s.start_notices().empty()) << "a rule list of another kind is no reason to "
                                                  "keep the library at start-up";
        const Report report = s.add_rule("*.added.test", "Work");

        EXPECT_EQ(s.library(), stored);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(stored));
        const std::vector<fs::path> kept = kept_copies(profiles_path(), UNUSABLE_LABEL);
        ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
        std::vector<ReportLine> lines = {{"Added rule: *.added.test -> Work", LogTag::good}};
        if (c.kept) {
            EXPECT_EQ(read_file(kept[0]), text);
            lines.push_back(
                {"Previous library kept as " + kept[0].filename().string() + ".", LogTag::muted});
        }
        expect_report(report, {"Rule added.", lines});

        // Now that the rules are a list, nothing more is kept.
        expect_report(s.add_rule("*.added.test", "Work"),
                      {"Rule added.", {{"Added rule: *.added.test -> Work", LogTag::good}}});
        EXPECT_EQ(kept_copies(profiles_path(), UNUSABLE_LABEL), kept);
    }
}

TEST_F(SessionTest, DeleteRuleRemovesEveryEqualRuleOfTheFirstProfileOfThatName) {
    const std::string library = R"({"profiles": [
        {"name": "A", "rules": [{"pattern": "p1"}, {"pattern": "p2"},
                                {"pattern": "p1", "extra": true}, {"note": "no pattern"},
                                {"pattern": ""}]},
        {"name": "B", "rules": [{"pattern": "p1"}, {"pattern": "p2"}], "x": 1},
        {"name": "A", "rules": [{"pattern": "p2"}, {"pattern": "p9"}]},
        {"name": "C"},
        {"user_agent": "nameless", "rules": [{"pattern": "p1"}]}], "meta": "kept"})";
    struct Case {
        const char* label;
        const char* pattern;
        const char* profile;
        std::size_t changed;  // the profile that loses rules
        Json rules;           // its rules afterwards
    };
    const Json a_rules = parse(library)->at("profiles").at(0).at("rules");
    const auto a_keeping = [&](std::initializer_list<std::size_t> positions) {
        Json rules = Json::array();
        for (std::size_t position : positions)
            rules.push_back(a_rules[position]);
        return rules;
    };
    const std::vector<Case> cases = {
        {"every equal pattern goes, extra members or not", "p1", "A", 0, a_keeping({1, 3, 4})},
        {"only the named profile loses the rule", "p1", "B", 1, rules_json({"p2"})},
        {"a missing pattern counts as empty", "", "A", 0, a_keeping({0, 1, 2})},
        {"the second A is never reached", "p9", "A", 0, a_rules},
        {"missing rules become an empty list", "p1", "C", 3, Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_folder();
        write_library(library);
        Session& s = start();
        ASSERT_TRUE(s.select_profile(1));
        const Report report = s.delete_rule(c.pattern, c.profile);

        Json expected = *parse(library);
        expected["profiles"][c.changed]["rules"] = c.rules;
        expect_report(
            report,
            {"Rule deleted.",
             {{std::string("Deleted rule: ") + c.pattern + " -> " + c.profile, LogTag::warn}}});
        EXPECT_EQ(s.library(), expected);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(expected));
        EXPECT_EQ(s.current_profile_index(), 1u);
    }
}

TEST_F(SessionTest, DeleteRuleOfAProfileThatIsNotThereDoesNothing) {
    const std::string library =
        R"({"profiles": [{"name": "A", "rules": [{"pattern": "p1"}]},
                         {"user_agent": "nameless", "rules": [{"pattern": "p2"}]}]})";
    write_library(library);
    Session& s = start();
    const Json before = s.library();
    for (const char* profile : {"", "Nobody", "a", UNNAMED_PROFILE}) {
        SCOPED_TRACE(profile);
        expect_empty_report(s.delete_rule("p1", profile));
        EXPECT_EQ(s.library(), before);
        EXPECT_EQ(read_file(profiles_path()), library);
    }
}

TEST_F(SessionTest, MatchReportsTheResolvedProfileAndWritesNothing) {
    const std::string two = R"({"profiles": [
        {"name": "A", "rules": [{"pattern": "*.a.test"}, {"pattern": "*"}]},
        {"name": "B", "rules": [{"pattern": "shop.test"}]},
        {"name": "C", "rules": []}]})";
    const std::string only_a = R"({"profiles": [
        {"name": "A", "rules": [{"pattern": "*.a.test"}]},
        {"name": "B", "rules": [{"pattern": "shop.test"}]},
        {"name": "C"}]})";
    const auto matched = [](const std::string& url, const std::string& name) {
        return ExpectedReport{"Matched profile: " + name,
                              {{"Rule match for " + url + ": " + name, LogTag::good}}};
    };
    const auto none = [](const std::string& url) {
        return ExpectedReport{"No matching profile.",
                              {{"Rule match for " + url + ": no profile available", LogTag::warn}}};
    };
    struct Case {
        const char* label;
        std::optional<std::string> library;
        std::size_t picked;
        std::string url;
        ExpectedReport expected;
    };
    const std::vector<Case> cases = {
        {"the first profile with a matching rule wins", two, 2, "https://shop.test/x",
         matched("https://shop.test/x", "A")},
        {"a later narrow rule matches when no earlier one does", only_a, 2, "https://shop.test/x",
         matched("https://shop.test/x", "B")},
        {"no match falls back to the current profile", only_a, 1, "https://other.test/",
         matched("https://other.test/", "B")},
        {"the URL is trimmed in the message", only_a, 2, " \u3000https://m.a.test/p?q=1\t\u00a0",
         matched("https://m.a.test/p?q=1", "A")},
        {"an empty library", std::nullopt, 0, "https://x.test", none("https://x.test")},
        {"a current profile without members", R"({"profiles": [{"name": "A"}, {}]})", 1,
         "https://x.test", none("https://x.test")},
        {"a current profile without a name", R"({"profiles": [{"user_agent": "u"}]})", 0,
         "https://x.test", matched("https://x.test", UNNAMED_PROFILE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Session& s = start_on(c.library, c.picked);
        expect_report(s.match(c.url), c.expected);
        EXPECT_EQ(fs::exists(profiles_path()), c.library.has_value());
        if (c.library) {
            EXPECT_EQ(read_file(profiles_path()), *c.library);
        }
        EXPECT_FALSE(fs::exists(state_path()));
    }
}

// ---- Export and Import -----------------------------------------------------------------------

TEST_F(SessionTest, ExportWritesTheLibraryAsHeld) {
    Json held = library_value();
    held["author"] = "Ünïcode";
    write_library(to_json_text(held));
    Session& s = start();
    struct Step {
        const char* label;
        fs::path target;
        std::string shown;
    };
    const std::vector<Step> steps = {
        {"into a folder that does not exist yet", folder / "packs" / "out pack.json",
         "~/packs/out pack.json"},
        {"over an existing pack", folder / "packs" / "out pack.json", "out pack.json"},
        {"beside the library", profiles_folder() / "pack.json",
         (profiles_folder() / "pack.json").string()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        expect_report(
            s.export_library(step.target, step.shown),
            {"Profiles exported.", {{"Exported profiles to: " + step.shown, LogTag::muted}}});
        EXPECT_EQ(read_file(step.target), to_json_text(held));
        EXPECT_EQ(s.library(), held);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(held));
        EXPECT_FALSE(fs::exists(state_path()));
    }
    // What is held is exported, not what the file says.
    s.select_profile(1);
    s.delete_profile();
    s.delete_profile();
    const fs::path empty = folder / "empty.json";
    s.export_library(empty, "empty.json");
    EXPECT_EQ(read_file(empty),
              "{\n  \"profiles\": [],\n  \"top\": \"kept\",\n  \"author\": "
              "\"Ünïcode\"\n}\n");
}

TEST_F(SessionTest, AnInvalidPackChangesNothing) {
    write_library(LIBRARY_TEXT);
    write_state(R"({"last_browser":"brave"})");
    Session& s = start();
    ASSERT_TRUE(s.select_profile(1));
    const fs::path pack = folder / "pack.json";
    for (const InvalidPack& c : invalid_packs()) {
        SCOPED_TRACE(c.label);
        fs::remove(pack);
        if (c.content)
            write_file(pack, *c.content);
        expect_report(s.import_library(pack, pack.string()),
                      {std::nullopt, {}, std::nullopt, "Invalid profile pack."});
        EXPECT_EQ(s.library(), library_value());
        EXPECT_EQ(s.current_profile_index(), 1u);
        EXPECT_EQ(read_file(profiles_path()), LIBRARY_TEXT);
        EXPECT_TRUE(kept_copies(profiles_path(), BEFORE_IMPORT_LABEL).empty());
    }
    EXPECT_EQ(read_file(state_path()), R"({"last_browser":"brave"})");
}

TEST_F(SessionTest, AValidPackReplacesTheLibraryWholeAndKeepsTheOldOne) {
    // Written by hand: compact, with a duplicate member and members of its own.
    const std::string pack_text =
        R"({"profiles":[{"name":"Gamma","user_agent":"ua-g","extra_args":["--g","--h"],)"
        R"("rules":[{"pattern":"*.g.test"}]},{"name":"Delta"}],"source":"pack","source":"hand"})";
    const Json expected =
        *parse(R"({"profiles":[{"name":"Gamma","user_agent":"ua-g","extra_args":["--g","--h"],)"
               R"("rules":[{"pattern":"*.g.test"}]},{"name":"Delta"}],"source":"hand"})");
    struct Case {
        const char* label;
        std::optional<std::string> library;  // none: no file, so nothing to keep
        std::optional<std::string> state;
    };
    const std::vector<Case> cases = {
        {"a library to keep", LIBRARY_TEXT, R"({"last_browser":"brave","logging_enabled":0})"},
        {"no library file", std::nullopt, std::nullopt},
        {"an empty library", R"({"profiles": []})", std::nullopt},
    };
    const fs::path pack = folder / "in.json";
    write_file(pack, pack_text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Session& s = start_on(c.library, 0, c.state);
        s.select_profile(1);
        const Report report = s.import_library(pack, "shown/in.json");

        EXPECT_EQ(s.library(), expected);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(expected));
        EXPECT_EQ(s.current_profile_index(), 0u);
        EXPECT_EQ(s.profile_names(), (std::vector<std::string>{"Gamma", "Delta"}));
        const std::vector<fs::path> kept = kept_copies(profiles_path(), BEFORE_IMPORT_LABEL);
        ASSERT_EQ(kept.size(), c.library ? 1u : 0u);
        std::vector<ReportLine> lines = {{"Imported profiles from: shown/in.json", LogTag::good}};
        if (c.library) {
            EXPECT_EQ(read_file(kept[0]), *c.library);
            EXPECT_TRUE(matches(kept[0].filename().string(),
                                R"(default_profiles\.json\.before-import-\d{8}_\d{6})"))
                << kept[0];
            lines.push_back(
                {"Previous library kept as " + kept[0].filename().string() + ".", LogTag::muted});
        }
        expect_report(report, {"Profiles imported.", lines});
        // The state is not the import's business.
        EXPECT_EQ(fs::exists(state_path()), c.state.has_value());
        if (c.state) {
            EXPECT_EQ(read_file(state_path()), *c.state);
        }
    }
}

TEST_F(SessionTest, ImportsKeepOnlyTheNewestReplacedLibraries) {
    // Bystanders that pruning must never touch.
    write_file(profiles_folder() / "default_profiles.json.unreadable-20260101_000000", "old copy");
    write_file(profiles_folder() / "my notes.txt", "notes");
    write_library(R"({"profiles": [], "n": 0})");
    Session& s = start();
    std::vector<std::pair<fs::path, std::string>> made;  // each copy and what it must hold
    const std::size_t imports = IMPORT_COPIES_KEPT + 2;
    for (std::size_t i = 1; i <= imports; ++i) {
        SCOPED_TRACE("import " + std::to_string(i));
        const std::string replaced = read_file(profiles_path());
        const fs::path pack = folder / ("pack-" + std::to_string(i) + ".json");
        write_file(pack, to_json_text(Json{{"profiles", Json::array()}, {"n", i}}));
        const Report report = s.import_library(pack, pack.string());
        ASSERT_EQ(report.lines.size(), 2u);
        const std::string prefix = "Previous library kept as ";
        const std::string& line = report.lines[1].text;
        ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(".")) << line;
        const fs::path copy =
            profiles_folder() / line.substr(prefix.size(), line.size() - prefix.size() - 1);
        EXPECT_EQ(read_file(copy), replaced);
        made.emplace_back(copy, replaced);
        EXPECT_EQ(kept_copies(profiles_path(), BEFORE_IMPORT_LABEL).size(),
                  std::min(made.size(), IMPORT_COPIES_KEPT));
    }
    // The oldest copies went, and only they.
    std::vector<fs::path> expected;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (i < made.size() - IMPORT_COPIES_KEPT) {
            EXPECT_FALSE(fs::exists(made[i].first)) << made[i].first;
        } else {
            expected.push_back(made[i].first);
            EXPECT_EQ(read_file(made[i].first), made[i].second) << made[i].first;
        }
    }
    EXPECT_EQ(kept_copies(profiles_path(), BEFORE_IMPORT_LABEL), expected);
    EXPECT_EQ(read_file(profiles_folder() / "default_profiles.json.unreadable-20260101_000000"),
              "old copy");
    EXPECT_EQ(read_file(profiles_folder() / "my notes.txt"), "notes");
}

// ---- Launch ----------------------------------------------------------------------------------

const Json WORK =
    profile_json("Work", " UA Work/1.0 (X11; Linux x86_64) ",
                 {"--incognito", "--window-size=800,600"}, "work", rules_json({"*.work.test"}));
const Json HOME = profile_json("Home", "UA Home", {"--home"}, "home", rules_json({"home.test"}));

TEST_F(SessionTest, NoProfileMeansNoPlanAndNoStateWrite) {
    for (const std::optional<std::string>& library : std::vector<std::optional<std::string>>{
             std::nullopt, R"({"profiles": []})", R"({"profiles": {"name": "Work"}})"}) {
        SCOPED_TRACE(library.value_or("no file"));
        Session& s = start_on(library);
        const Json state = s.state();
        Report report;
        EXPECT_FALSE(s.plan_launch("chromium", "https://x.test", report).has_value());
        expect_report(report, {std::nullopt, {}, std::nullopt, "No profile available to launch."});
        EXPECT_FALSE(fs::exists(state_path()));
        EXPECT_EQ(s.state(), state);
    }
}

TEST_F(SessionTest, PlanLaunchRecordsBrowserUrlAndLoggingInTheState) {
    const std::string url = "https://app.work.test/path?q=1&r=2";
    struct Case {
        const char* label;
        std::optional<std::string> state;  // none: no state file
        std::size_t picked;
        std::string browser, typed_url;
        Json expected_state;
        LaunchPlan plan;
    };
    const LaunchPlan work_plan{"chromium",
                               url,
                               "UA Work/1.0 (X11; Linux x86_64)",
                               {"--incognito", "--window-size=800,600"},
                               "Work"};
    const std::vector<Case> cases = {
        {"default state, the rule wins over the current profile", std::nullopt, 1, "chromium",
         "  " + url + " \u3000",
         Json{{"last_browser", "chromium"}, {"last_url", url}, {"logging_enabled", false}},
         work_plan},
        {"extra keys keep their places",
         R"({"theme": "dark", "last_browser": "firefox", "w": [1]})", 1, "chromium", url,
         Json{{"theme", "dark"},
              {"last_browser", "chromium"},
              {"w", {1}},
              {"last_url", url},
              {"logging_enabled", false}},
         work_plan},
        {"logging on is recorded as true",
         R"({"logging_enabled": "yes"})",
         0,
         " my-browser\u00a0",
         "https://home.test",
         Json{{"logging_enabled", true},
              {"last_browser", "my-browser"},
              {"last_url", "https://home.test"}},
         {"my-browser", "https://home.test", "UA Home", {"--home"}, "Home"}},
        {"no rule matches: the current profile",
         std::nullopt,
         1,
         "firefox",
         "https://none.test",
         Json{{"last_browser", "firefox"},
              {"last_url", "https://none.test"},
              {"logging_enabled", false}},
         {"firefox", "https://none.test", "UA Home", {"--home"}, "Home"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_folder();
        write_library(to_json_text(library_json({WORK, HOME})));
        if (c.state)
            write_state(*c.state);
        Session& s = start();
        if (c.picked > 0) {
            ASSERT_TRUE(s.select_profile(c.picked));
        }
        Report report;
        const std::optional<LaunchPlan> plan = s.plan_launch(c.browser, c.typed_url, report);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->browser, c.plan.browser);
        EXPECT_EQ(plan->url, c.plan.url);
        EXPECT_EQ(plan->user_agent, c.plan.user_agent);
        EXPECT_EQ(plan->extra_args, c.plan.extra_args);
        EXPECT_EQ(plan->profile_name, c.plan.profile_name);
        expect_report(
            report,
            {std::nullopt,
             {{"Launch requested: browser=" + c.plan.browser + " profile=" + c.plan.profile_name,
               LogTag::accent}}});
        EXPECT_EQ(s.state(), c.expected_state);
        EXPECT_EQ(read_file(state_path()), to_json_text(c.expected_state));
        EXPECT_EQ(s.last_browser(), c.plan.browser);
        EXPECT_EQ(s.last_url(), c.plan.url);
        // The launch changes neither the library nor its file.
        EXPECT_EQ(read_file(profiles_path()), to_json_text(library_json({WORK, HOME})));
    }
}

TEST_F(SessionTest, ABrowserNotOnThePathIsReportedAsAFailedLaunch) {
    fs::create_directories(folder / "bin");
    const ScopedEnv path("PATH", (folder / "bin").string());
    const ScopedEnv home("HOME", folder.string());
    const ScopedEnv data("XDG_DATA_HOME", (folder / "data").string());
    for (const char* browser : {"chrome", "chromium", "firefox", "my-browser"}) {
        SCOPED_TRACE(browser);
        const LaunchPlan plan{browser, "https://x.test", "UA", {"--a"}, "Work"};
        const LaunchOutcome outcome = launch_when_ready(plan);
        const std::string message = std::string(browser) + " not found";
        EXPECT_FALSE(outcome.result.ok);
        EXPECT_EQ(outcome.result.pid, 0);
        EXPECT_EQ(outcome.report.status, "Launch failed.");
        EXPECT_EQ(outcome.report.error, message);
        EXPECT_EQ(outcome.report.warning, std::nullopt);
        ASSERT_EQ(outcome.report.lines.size(), 2u);
        EXPECT_EQ(outcome.report.lines[0], (ReportLine{message, LogTag::warn}));
        EXPECT_TRUE(matches(outcome.report.lines[1].text, TIMING)) << outcome.report.lines[1].text;
        EXPECT_EQ(outcome.report.lines[1].tag, LogTag::muted);
    }
}

// ---- The session log -------------------------------------------------------------------------

TEST_F(SessionTest, TheLoggingSwitchWritesTheStateAndOpensTheLog) {
    struct Case {
        const char* label;
        std::optional<std::string> state;
        Json on;   // the state after switching on
        Json off;  // and off again
    };
    const std::vector<Case> cases = {
        {"default state", std::nullopt,
         Json{{"last_browser", "chromium"}, {"last_url", DEFAULT_URL}, {"logging_enabled", true}},
         Json{{"last_browser", "chromium"}, {"last_url", DEFAULT_URL}, {"logging_enabled", false}}},
        {"keys that the file lacks stay absent", R"({"last_url": "https://s.test", "x": 1})",
         Json{{"last_url", "https://s.test"}, {"x", 1}, {"logging_enabled", true}},
         Json{{"last_url", "https://s.test"}, {"x", 1}, {"logging_enabled", false}}},
        {"a value of another kind is replaced in its place",
         R"({"logging_enabled": "no", "last_browser": "brave"})",
         Json{{"logging_enabled", true}, {"last_browser", "brave"}},
         Json{{"logging_enabled", false}, {"last_browser", "brave"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clear_folder();
        if (c.state)
            write_state(*c.state);
        Session& s = start();
        // Switching on: the state first, then a logger whose file begins with its first line.
        const Report on = s.set_logging(true);
        EXPECT_TRUE(s.logging_enabled());
        ASSERT_NE(s.logger(), nullptr);
        const fs::path file = s.logger()->path;
        EXPECT_EQ(file.parent_path(), log_dir());
        EXPECT_TRUE(matches(file.filename().string(), LOG_NAME)) << file;
        expect_report(on,
                      {std::nullopt,
                       {{"System logging enabled: " + file.filename().string(), LogTag::good}}});
        EXPECT_EQ(s.state(), c.on);
        EXPECT_EQ(read_file(state_path()), to_json_text(c.on));

        s.record("one line");
        const Report off = s.set_logging(false);
        EXPECT_FALSE(s.logging_enabled());
        expect_report(off, {std::nullopt, {{"System logging disabled.", LogTag::warn}}});
        EXPECT_EQ(s.state(), c.off);
        EXPECT_EQ(read_file(state_path()), to_json_text(c.off));
        // The log stays open for the line that says it was switched off.
        ASSERT_NE(s.logger(), nullptr);
        s.record("System logging disabled.");
        s.close_log();
        EXPECT_EQ(s.logger(), nullptr);
        s.record("not logged");

        const std::vector<std::string> lines = file_lines(file);
        ASSERT_EQ(lines.size(), 2u);
        const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )";
        EXPECT_TRUE(matches(lines[0], stamp + "one line")) << lines[0];
        EXPECT_TRUE(matches(lines[1], stamp + "System logging disabled\\.")) << lines[1];
    }
}

TEST_F(SessionTest, RecordWithoutALogWritesNothing) {
    Session& s = start();
    s.record("nowhere");
    EXPECT_FALSE(fs::exists(log_dir()));
    EXPECT_FALSE(fs::exists(profiles_folder()));
}

TEST_F(SessionTest, StartUpRestoresTheSwitchWithoutWritingTheState) {
    struct Case {
        const char* value;  // JSON text of logging_enabled; nullptr: no such key
        bool on;
    };
    const std::vector<Case> cases = {
        {"true", true}, {R"("false")", true}, {"1", true},     {"[0]", true}, {"false", false},
        {"0", false},   {R"("")", false},     {"null", false}, {"[]", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "missing");
        clear_folder();
        const std::string state =
            c.value != nullptr
                ? std::string(R"({"last_browser":"brave","logging_enabled":)") + c.value + "}"
                : std::string(R"({"last_browser":"brave"})");
        write_state(state);
        Session& s = start();
        EXPECT_EQ(s.logging_enabled(), c.on);
        EXPECT_EQ(s.last_browser(), "brave");
        EXPECT_EQ(s.last_url(), DEFAULT_URL);
        const std::optional<Report> restored = s.restore_logging();
        EXPECT_EQ(read_file(state_path()), state);
        if (!c.on) {
            EXPECT_FALSE(restored.has_value());
            EXPECT_EQ(s.logger(), nullptr);
            EXPECT_FALSE(fs::exists(log_dir()));
            continue;
        }
        ASSERT_TRUE(restored.has_value());
        ASSERT_NE(s.logger(), nullptr);
        EXPECT_TRUE(fs::is_directory(log_dir()));
        expect_report(
            *restored,
            {std::nullopt,
             {{"System logging restored: " + s.logger()->path.filename().string(), LogTag::good}}});
    }
}

// ---- Failures put into words -----------------------------------------------------------------

TEST(FailureReport, NamesTheFileAndTheReasonOrTheAction) {
    const std::string eisdir = std::strerror(EISDIR);
    const std::string enotdir = std::strerror(ENOTDIR);
    const auto code = [](int error) { return std::error_code(error, std::generic_category()); };
    const fs::filesystem_error with_path("cannot write", "/home/u/profiles/default_profiles.json",
                                         code(EISDIR));
    const fs::filesystem_error with_two("cannot rename", "/home/u/profiles/x.tmp-1",
                                        "/home/u/profiles/default_profiles.json", code(ENOTDIR));
    const fs::filesystem_error relative("cannot write", "state.json", code(EISDIR));
    const fs::filesystem_error folder_only("cannot create", "/home/u/profiles/", code(ENOTDIR));
    const fs::filesystem_error without_path("cannot write", code(EISDIR));
    const std::runtime_error other("the disk ran away");
    const std::system_error system(code(EISDIR), "cannot open it");
    struct Case {
        const char* label;
        const char* action;
        const std::exception& error;
        std::string line;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"a file error with a path", "New profile", with_path,
         "Could not write /home/u/profiles/default_profiles.json: " + eisdir,
         "Could not write default_profiles.json: " + eisdir + "."},
        {"the first of two paths is named", "Save profile", with_two,
         "Could not write /home/u/profiles/x.tmp-1: " + enotdir,
         "Could not write x.tmp-1: " + enotdir + "."},
        {"a path without a folder", "Launch", relative, "Could not write state.json: " + eisdir,
         "Could not write state.json: " + eisdir + "."},
        {"a path without a file name is named whole", "Import", folder_only,
         "Could not write /home/u/profiles/: " + enotdir,
         "Could not write /home/u/profiles/: " + enotdir + "."},
        {"a file error without a path", "Export", without_path,
         std::string("Export stopped: ") + without_path.what(), "Export stopped."},
        {"another exception", "Match URL", other, "Match URL stopped: the disk ran away",
         "Match URL stopped."},
        {"a system error", "Add rule", system, std::string("Add rule stopped: ") + system.what(),
         "Add rule stopped."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expect_report(failure_report(c.action, c.error), {c.status, {{c.line, LogTag::warn}}});
    }
    expect_report(failure_report("Delete rule"),
                  {"Delete rule stopped.", {{"Delete rule stopped: unknown error", LogTag::warn}}});
}

}  // namespace
}  // namespace tolvane::testing
