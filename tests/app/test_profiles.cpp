// The profile selector and form: New, Save, Delete and picking a profile, checked through
// the widgets, the console, the status line and the bytes of the library file.
#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

using ProfilesTest = AppTest;

// Drives the profile form the way a user would and checks each command in several places at once:
// library file, session, both selectors, form, rules table, console and status line. fill_form()
// types into the four fields, a click or a pick runs the command, and form_of() reads the fields
// back as one FormState to compare. A library, where a test needs one, is written before start(),
// and tests with several cases start the application anew for each. The current profile is a
// position, not a name, and form, Save and Delete all follow it.
struct FormState {
    std::string name, user_agent, extra_args, notes;
    // Compares the four strings member by member, which lets EXPECT_EQ take whole forms.
    bool operator==(const FormState&) const = default;
};

// Lets GoogleTest print the fields in a failure message; without it the object would appear as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const FormState& form) {
    return out << "{" << form.name << " | " << form.user_agent << " | " << form.extra_args << " | "
               << form.notes << "}";
}

// The values fill FormState by position. All four are strings, so a changed order here or in the
// struct would still compile and silently swap fields.
FormState form_of(const WindowParts& app) {
    return {app.profile_name_entry->text().toStdString(), app.ua_entry->text().toStdString(),
            app.extra_args_entry->text().toStdString(), app.notes_entry->text().toStdString()};
}

// Only changes the text of the fields; nothing reaches the session or the file until a button is
// clicked.
void fill_form(WindowParts& app, const FormState& form) {
    app.profile_name_entry->setText(QString::fromStdString(form.name));
    app.ua_entry->setText(QString::fromStdString(form.user_agent));
    app.extra_args_entry->setText(QString::fromStdString(form.extra_args));
    app.notes_entry->setText(QString::fromStdString(form.notes));
}

TEST_F(ProfilesTest, NewProfileOnAnEmptyLibraryWritesTheDocumentedFile) {
    WindowParts& tolvane = start();
    // Starting up may write console lines of its own, so the test counts from here and expects
    // exactly one more.
    const std::size_t at_start = console().size();
    // The pattern field belongs to the rules panel, so its text must outlive the creation of a
    // profile.
    tolvane.rule_pattern_entry->setText("typed");
    click(tolvane.new_profile_button);

    EXPECT_EQ(read_file(profiles_path()), NEW_PROFILE_LIBRARY_TEXT);
    EXPECT_EQ(combo_entries(tolvane.profile_combo), std::vector<std::string>{"New Profile"});
    EXPECT_EQ(combo_entries(tolvane.rule_profile_combo), std::vector<std::string>{"New Profile"});
    EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "New Profile");
    // The new profile is listed in both selectors but chosen only in the profile selector; the
    // rule selector stays blank.
    EXPECT_EQ(tolvane.rule_profile_combo->text().toStdString(), "");
    EXPECT_EQ(form_of(tolvane),
              (FormState{"New Profile", NEW_PROFILE_UA, "", "Freshly forged identity."}));
    EXPECT_TRUE(table_rows().empty());
    EXPECT_EQ(tolvane.rule_pattern_entry->text().toStdString(), "typed");
    ASSERT_EQ(console().size(), at_start + 1);
    EXPECT_EQ(console()[at_start].text, "New profile created.");
    EXPECT_EQ(console()[at_start].colour, GOOD_COLOUR);
    EXPECT_EQ(status_text(), "Profile created.");
    EXPECT_FALSE(std::filesystem::exists(state_path()));
}

// Adds a profile to libraries of different shapes and compares the whole file, so a lost member or
// a changed order fails the test.
TEST_F(ProfilesTest, NewProfileAppendsAndKeepsEverythingElse) {
    struct Case {
        const char* label;
        std::string library;
        Json expected;
    };
    // The members "x" and "y" are there to be carried along: adding a profile must not rewrite the
    // ones already stored.
    const Json keep = parse(R"({"name": "Keep", "x": 1, "rules": [{"pattern": "a", "y": 2}]})");
    const std::vector<Case> cases = {
        {"library without profiles gets them last", R"({"format": 1})",
         Json{{"format", 1}, {"profiles", Json::array({new_profile_json()})}}},
        {"members after profiles stay after them", R"({"profiles": [], "meta": {"by": "hand"}})",
         Json{{"profiles", Json::array({new_profile_json()})}, {"meta", {{"by", "hand"}}}}},
        {"other profiles keep their extra members",
         R"({"profiles": [{"name": "Keep", "x": 1, "rules": [{"pattern": "a", "y": 2}]}]})",
         library_json({keep, new_profile_json()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_library(c.library);
        WindowParts& tolvane = start();
        click(tolvane.new_profile_button);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(c.expected));
        // The new profile goes to the end and becomes current. In the last case the list grows to
        // 2 entries, so position 1 is expected; in the other two it is 0.
        const std::size_t last = c.expected["profiles"].size() - 1;
        EXPECT_EQ(tolvane.session().current_profile_index(), last);
        EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "New Profile");
        EXPECT_EQ(tolvane.profile_combo->currentIndex(), static_cast<int>(last));
        EXPECT_EQ(form_of(tolvane),
                  (FormState{"New Profile", NEW_PROFILE_UA, "", "Freshly forged identity."}));
        EXPECT_EQ(console().back().text, "New profile created.");
        EXPECT_EQ(status_text(), "Profile created.");
    }
}

// Saves different inputs over the second of two profiles and checks that the stored values are
// cleaned up and nothing else in the library moves.
TEST_F(ProfilesTest, SaveProfileStoresTheFormAsTheDesignSays) {
    // `typed` goes into the form; `name`, `user_agent`, `extra_args` and `notes` are what must be
    // stored. `shown_args` is the arguments field after saving, with the stored pieces joined by
    // one space each.
    struct Case {
        const char* label;
        FormState typed;
        std::string name, user_agent;
        std::vector<std::string> extra_args;
        std::string notes;
        std::string shown_args;
    };
    // In the first case the arguments break at each run of white space, giving "--a", "--b=c" and
    // "d". Name, user agent and notes are trimmed at the ends only, so the double space inside
    // "Note  text" stays.
    const std::vector<Case> cases = {
        {"Unicode white space is trimmed and split",
         {"\u3000\u00a0Work Profile\u2003\t", "\u2028 UA/2.0 (X11; Linux) \u205f",
          "\u0085 --a \u1680\u2000 --b=c\u200a\u3000d\u001f", "\u202f Note  text \u2029"},
         "Work Profile",
         "UA/2.0 (X11; Linux)",
         {"--a", "--b=c", "d"},
         "Note  text",
         "--a --b=c d"},
        {"a blank name is stored as Unnamed Profile",
         {" \t\u00a0", "", "   ", ""},
         "Unnamed Profile",
         "",
         {},
         "",
         ""},
        {"zero width space is not white space",
         {"\u200bZero\u200b", "u\u200b", "x\u200by", "\u200b"},
         "\u200bZero\u200b",
         "u\u200b",
         {"x\u200by"},
         "\u200b",
         "x\u200by"},
        {"text beyond ASCII is written as itself",
         {"Пётр 🦊", "Mozilla/5.0 (Ü)", "--lang=de-AT  --title=Café", "日本"},
         "Пётр 🦊",
         "Mozilla/5.0 (Ü)",
         {"--lang=de-AT", "--title=Café"},
         "日本",
         "--lang=de-AT --title=Café"},
    };
    // The neighbour has a "colour" member too, and keeps it, because saving touches only the
    // current profile.
    const Json other = parse(
        R"({"name": "Other", "user_agent": "ua-o", "extra_args": ["--o"], "notes": "",
            "rules": [{"pattern": "*.other.test"}], "colour": "blue"})");
    const Json old_rules = parse(R"([{"pattern": "*.old.test", "comment": "kept"},
                                     {"pattern": "old.test"}])");
    Json old = Json::object();
    old["colour"] = "red";
    old["name"] = "Old";
    old["user_agent"] = "ua";
    // The first argument holds a space. The form shows the two arguments as "a b c", so the border
    // between them can't be seen there.
    old["extra_args"] = Json::array({"a b", "c"});
    old["notes"] = "n";
    old["rules"] = old_rules;
    Json library = Json::object();
    // One member before the list and one after it, to check that saving keeps both in their
    // places.
    library["format"] = 2;
    library["profiles"] = Json::array({other, old});
    library["trailer"] = true;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_library(to_json_text(library));
        WindowParts& tolvane = start();
        pick(tolvane.profile_combo, 1);
        // Makes sure the stored profile is loaded in the form before it is overwritten, so later
        // matches can't come from a form that was never filled.
        ASSERT_EQ(form_of(tolvane), (FormState{"Old", "ua", "a b c", "n"}));
        pick(tolvane.rule_profile_combo, 1);
        fill_form(tolvane, c.typed);
        click(tolvane.save_button);

        Json expected = library;
        // Saving builds the profile afresh from the form and its old rules. The "colour" member of
        // the old one is dropped and the member order becomes that of profile_json(), while the
        // rules keep even their "comment".
        expected["profiles"][1] =
            profile_json(c.name, c.user_agent, c.extra_args, c.notes, old_rules);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(expected));
        EXPECT_EQ(form_of(tolvane), (FormState{c.name, c.user_agent, c.shown_args, c.notes}));
        const std::vector<std::string> names = {"Other", c.name};
        EXPECT_EQ(combo_entries(tolvane.profile_combo), names);
        EXPECT_EQ(combo_entries(tolvane.rule_profile_combo), names);
        EXPECT_EQ(tolvane.profile_combo->text().toStdString(), c.name);
        // Both lists show the new name, but the text chosen in the rule selector isn't changed and
        // still gives the old one.
        EXPECT_EQ(tolvane.rule_profile_combo->text().toStdString(), "Old");
        EXPECT_EQ(tolvane.session().current_profile_index(), 1u);
        // The rows of the saved profile appear under its new name at once; the patterns and their
        // order stay.
        EXPECT_EQ(table_rows(),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"*.other.test", "Other"}, {"*.old.test", c.name}, {"old.test", c.name}}));
        EXPECT_EQ(console().back().text, "Saved profile: " + c.name);
        EXPECT_EQ(console().back().colour, GOOD_COLOUR);
        EXPECT_EQ(status_text(), "Profile saved.");
    }
}

// A profile with just notes and an unknown member gets the full set of members when saved: the
// blank name becomes "Unnamed Profile", an empty rule list is added and "z" disappears.
TEST_F(ProfilesTest, SaveProfileGivesAProfileWithoutRulesAnEmptyList) {
    write_library(R"({"profiles": [{"notes": "only notes", "z": 0}]})");
    WindowParts& tolvane = start();
    EXPECT_EQ(form_of(tolvane), (FormState{"", "", "", "only notes"}));
    click(tolvane.save_button);
    EXPECT_EQ(read_file(profiles_path()),
              to_json_text(library_json({profile_json("Unnamed Profile", "", {}, "only notes")})));
    EXPECT_EQ(combo_entries(tolvane.profile_combo), std::vector<std::string>{"Unnamed Profile"});
}

// With no profile to save into, Save first creates one, which refills the form, and then saves
// that form. The typed text is therefore lost, and "Typed" appears nowhere in the file.
TEST_F(ProfilesTest, SaveProfileOnAnEmptyLibraryRunsNewProfileFirst) {
    struct Case {
        const char* label;
        const char* library;  // nullptr: no file
        Json expected;
    };
    // The case without a file has to come first, as nothing removes the library between rounds.
    const std::vector<Case> cases = {
        {"no library file", nullptr, library_json({new_profile_json()})},
        {"library without profiles", R"({"format": 1})",
         Json{{"format", 1}, {"profiles", Json::array({new_profile_json()})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.library != nullptr)
            write_library(c.library);
        WindowParts& tolvane = start();
        fill_form(tolvane, {"Typed", "typed ua", "--typed", "typed notes"});
        // Set up after start(), so that only the writes caused by the click are counted.
        WriteCounter writes(profiles_path());
        ASSERT_TRUE(writes.ok());
        const std::size_t before = console().size();
        click(tolvane.save_button);

        // One write for the creation and one for the save.
        EXPECT_EQ(writes.take(), 2);
        EXPECT_EQ(read_file(profiles_path()), to_json_text(c.expected));
        EXPECT_EQ(form_of(tolvane),
                  (FormState{"New Profile", NEW_PROFILE_UA, "", "Freshly forged identity."}));
        const auto lines = console();
        // Both steps leave their line in this order, while the status line, which holds a single
        // text, ends with the one from saving.
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_EQ(lines[before].text, "New profile created.");
        EXPECT_EQ(lines[before].colour, GOOD_COLOUR);
        EXPECT_EQ(lines[before + 1].text, "Saved profile: New Profile");
        EXPECT_EQ(lines[before + 1].colour, GOOD_COLOUR);
        EXPECT_EQ(status_text(), "Profile saved.");
    }
    EXPECT_EQ(read_file(profiles_path()),
              to_json_text(Json{{"format", 1}, {"profiles", Json::array({new_profile_json()})}}));
}

TEST_F(ProfilesTest, DeleteProfileSelectsThePreviousOne) {
    const std::vector<Json> three = {
        profile_json("A", "ua-a", {"--a"}, "first", rules_json({"a.test"})),
        profile_json("B", "ua-b", {"--b", "--bb"}, "second", rules_json({"b.test"})),
        profile_json("C", "ua-c", {}, "third", rules_json({"c.test", "*.c.test"})),
    };
    struct Case {
        int picked;
        // Together with `selected`, this describes the outcome by position alone; names, rows and
        // form are worked out from it below.
        std::vector<int> left;  // positions in `three` that remain
        std::size_t selected;   // position in the remaining list
    };
    // The selection moves to the position before the deleted one, but not below 0. Deleting 2
    // selects 1, which is B; deleting 1 selects 0, which is A; deleting 0 stays at 0, where B has
    // moved up.
    for (const Case& c : std::vector<Case>{{0, {1, 2}, 0}, {1, {0, 2}, 0}, {2, {0, 1}, 1}}) {
        SCOPED_TRACE("deleting position " + std::to_string(c.picked));
        write_library(to_json_text(library_json(three)));
        WindowParts& tolvane = start();
        pick(tolvane.profile_combo, c.picked);
        // The edit must neither be stored nor turn up in the console message, which names the
        // profile as stored.
        tolvane.profile_name_entry->setText("unsaved edit");
        click(tolvane.delete_button);

        std::vector<Json> left;
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> rows;
        // Builds the expected file, selector entries and table rows from the untouched definitions
        // of the remaining profiles, in their original order.
        for (int position : c.left) {
            const Json& profile = three[static_cast<std::size_t>(position)];
            left.push_back(profile);
            names.push_back(profile["name"]);
            for (const Json& rule : profile["rules"])
                rows.emplace_back(rule["pattern"], profile["name"]);
        }
        EXPECT_EQ(read_file(profiles_path()), to_json_text(library_json(left)));
        EXPECT_EQ(tolvane.session().current_profile_index(), c.selected);
        EXPECT_EQ(combo_entries(tolvane.profile_combo), names);
        EXPECT_EQ(combo_entries(tolvane.rule_profile_combo), names);
        const Json& shown = left[c.selected];
        EXPECT_EQ(tolvane.profile_combo->text().toStdString(), shown["name"].get<std::string>());
        std::string args;
        for (const Json& argument : shown["extra_args"]) {
            // Puts a space before each argument but the first, as the form does: B's list gives
            // "--b --bb" and C's empty list gives an empty string.
            args += (args.empty() ? "" : " ") + argument.get<std::string>();
        }
        EXPECT_EQ(form_of(tolvane),
                  (FormState{shown["name"], shown["user_agent"], args, shown["notes"]}));
        EXPECT_EQ(table_rows(), rows);
        const std::string deleted = three[static_cast<std::size_t>(c.picked)]["name"];
        EXPECT_EQ(console().back().text, "Deleted profile: " + deleted);
        EXPECT_EQ(console().back().colour, WARN_COLOUR);
        EXPECT_EQ(status_text(), "Profile deleted.");
    }
}

// The profile has no name, so this also covers what is shown in its place. Members outside the
// list, here "keep", stay in the file.
TEST_F(ProfilesTest, DeletingTheOnlyProfileLeavesTheFormAsItWas) {
    write_library(R"({"profiles": [{"user_agent": "ua-x", "extra_args": ["--x", "--y"],
                                     "notes": "nameless", "rules": [{"pattern": "x.test"}]}],
                      "keep": "me"})");
    WindowParts& tolvane = start();
    pick(tolvane.rule_profile_combo, 0);
    tolvane.profile_name_entry->setText("Edited");
    click(tolvane.delete_button);

    EXPECT_EQ(read_file(profiles_path()), "{\n  \"profiles\": [],\n  \"keep\": \"me\"\n}\n");
    // No profile is left to load, so the form keeps its content, unsaved name included.
    EXPECT_EQ(form_of(tolvane), (FormState{"Edited", "ua-x", "--x --y", "nameless"}));
    EXPECT_EQ(tolvane.profile_combo->count(), 0);
    EXPECT_EQ(tolvane.rule_profile_combo->count(), 0);
    EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "");
    // The rule selector keeps its text although its list is empty, unlike the profile selector,
    // which is cleared.
    EXPECT_EQ(tolvane.rule_profile_combo->text().toStdString(), "Unnamed Profile");
    EXPECT_TRUE(table_rows().empty());
    // 0 is also the position reported when there are no profiles, so this value alone doesn't mean
    // that a profile exists.
    EXPECT_EQ(tolvane.session().current_profile_index(), 0u);
    EXPECT_EQ(console().back().text, "Deleted profile: Unnamed Profile");
    EXPECT_EQ(console().back().colour, WARN_COLOUR);
    EXPECT_EQ(status_text(), "Profile deleted.");
}

TEST_F(ProfilesTest, DeleteProfileOnAnEmptyLibraryDoesNothing) {
    // The cast gives the null pointer the same type as the string literals; a braced list in a
    // range-based for must have a single element type.
    for (const char* library :
         {static_cast<const char*>(nullptr), "{\"profiles\": []}", "{\"other\": 1}"}) {
        SCOPED_TRACE(library ? library : "no file");
        // Clears the folder before each round, so that no library left from another round is
        // found.
        std::filesystem::remove_all(folder / "profiles");
        if (library != nullptr)
            write_library(library);
        WindowParts& tolvane = start();
        const std::size_t at_start = console().size();
        fill_form(tolvane, {"n", "u", "a", "o"});
        click(tolvane.delete_button);
        // The click leaves no trace: no console line, no box, and the status from the start is
        // still there.
        EXPECT_EQ(console().size(), at_start);
        EXPECT_EQ(status_text(), "Ready.");
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(form_of(tolvane), (FormState{"n", "u", "a", "o"}));
        if (library == nullptr) {
            // Deleting from nothing must not create a library file either.
            EXPECT_FALSE(std::filesystem::exists(profiles_path()));
        } else {
            // The bytes are exactly those written before the start. The file is not laid out anew,
            // and a library without "profiles" doesn't gain the member.
            EXPECT_EQ(read_file(profiles_path()), library);
        }
    }
}

// Two profiles share the name "Dup" and a third has none, so only the position tells which one was
// picked.
TEST_F(ProfilesTest, PickingAProfileRefillsTheFormByPosition) {
    const std::string library = R"({"profiles": [
        {"name": "Dup", "user_agent": "ua-1", "extra_args": ["--one"]},
        {"name": "Dup", "user_agent": "ua-2", "notes": "second"},
        {"user_agent": "ua-3", "notes": "nameless"}]})";
    write_library(library);
    WindowParts& tolvane = start();
    click(tolvane.new_profile_button);  // gives the status line a text of its own
    // Taken after the new profile was written, as the text that the picks below must leave
    // unchanged.
    const std::string after_new = read_file(profiles_path());
    pick(tolvane.profile_combo, 0);  // back to the first profile
    ASSERT_EQ(combo_entries(tolvane.profile_combo),
              (std::vector<std::string>{"Dup", "Dup", "Unnamed Profile", "New Profile"}));
    // Counted after the pick above, which has already added a line of its own.
    const std::size_t before = console().size();

    struct Step {
        int picked;
        FormState edit;  // typed before the pick, never stored
        FormState shown;
        std::string combo_text;
        std::string line;
    };
    // The second step picks the entry that is already current, and the form must be refilled all
    // the same. The third shows the nameless profile three ways: "Unnamed Profile" in the
    // selector, but blank both in the form and in the console line.
    const std::vector<Step> steps = {
        {1, {"x", "x", "x", "x"}, {"Dup", "ua-2", "", "second"}, "Dup", "Selected profile: Dup"},
        {1, {"y", "y", "y", "y"}, {"Dup", "ua-2", "", "second"}, "Dup", "Selected profile: Dup"},
        {2,
         {"z", "z", "z", "z"},
         {"", "ua-3", "", "nameless"},
         "Unnamed Profile",
         "Selected profile: "},
        {0, {"w", "w", "w", "w"}, {"Dup", "ua-1", "--one", ""}, "Dup", "Selected profile: Dup"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        fill_form(tolvane, step.edit);
        pick(tolvane.profile_combo, step.picked);
        EXPECT_EQ(tolvane.session().current_profile_index(), static_cast<std::size_t>(step.picked));
        EXPECT_EQ(form_of(tolvane), step.shown);
        EXPECT_EQ(tolvane.profile_combo->text().toStdString(), step.combo_text);
        const auto lines = console();
        // Each pick adds exactly one line, so after step 2, the third one, the count is `before` +
        // 3.
        ASSERT_EQ(lines.size(), before + i + 1);
        EXPECT_EQ(lines.back().text, step.line);
        EXPECT_EQ(lines.back().colour, ACCENT_COLOUR);
        // Still the text from the creation of the profile: picking reports to the console and
        // leaves the status line alone.
        EXPECT_EQ(status_text(), "Profile created.");
    }
    // Text typed before a pick is discarded. Neither the library nor a state file is written by
    // picking.
    EXPECT_EQ(read_file(profiles_path()), after_new);
    EXPECT_FALSE(std::filesystem::exists(state_path()));

    // The second "Dup" is the one that goes when it is the one picked.
    pick(tolvane.profile_combo, 1);
    click(tolvane.delete_button);
    const Json stored = parse(read_file(profiles_path()));
    // Four profiles less one. The first "Dup", with "ua-1", stays at position 0 and the nameless
    // one moves up to 1; deletion by name could have removed the wrong "Dup".
    ASSERT_EQ(stored["profiles"].size(), 3u);
    EXPECT_EQ(stored["profiles"][0]["user_agent"], "ua-1");
    EXPECT_EQ(stored["profiles"][1]["user_agent"], "ua-3");
}

// Two profiles alike in every field can be told apart only by position, so a save that searched by
// name could hit the wrong one.
TEST_F(ProfilesTest, TwoNewProfilesAreSelectedByTheirOwnPositions) {
    WindowParts& tolvane = start();
    click(tolvane.new_profile_button);
    click(tolvane.new_profile_button);
    ASSERT_EQ(combo_entries(tolvane.profile_combo),
              (std::vector<std::string>{"New Profile", "New Profile"}));
    EXPECT_EQ(tolvane.session().current_profile_index(), 1u);
    // Goes back to the first, as the second creation left position 1 current.
    pick(tolvane.profile_combo, 0);
    tolvane.notes_entry->setText("first one");
    click(tolvane.save_button);
    const Json stored = parse(read_file(profiles_path()));
    EXPECT_EQ(stored["profiles"][0]["notes"], "first one");
    // The twin keeps its original notes, which shows that the save reached position 0 alone.
    EXPECT_EQ(stored["profiles"][1]["notes"], "Freshly forged identity.");
    EXPECT_EQ(tolvane.profile_combo->currentIndex(), 0);
}

}  // namespace
}  // namespace tolvane::testing
