// The "Rules Engine" panel: Add Rule, Delete Selected and Match URL through the real widgets.
#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Drives the rule table and the URL matching through a real window on a temporary folder, then
// compares the library file, console, status line and table with what the action should have left.
// The tests write a library first and call start() after it, since the window is built on that
// folder; widgets are then set, and a click runs the action. The console keeps growing while a
// window lives, so checks look at its last line or at the lines a single click added. For refused
// actions, a snapshot taken just before the click is compared with one taken after it.
class RulesPanelTest : public AppTest {
  protected:
    // How Match URL's grey line about a fallback begins; where the link would go depends on
    // the desktop (test_link_switch.cpp).
    static constexpr const char* UNMATCHED =
        "No rule matched: the selected profile. A link from another application would go to ";

    // Presses Match URL; the console lines it added.
    std::vector<ConsoleLine> said_by_match(WindowParts& tolvane) {
        // The count before the click marks where the new lines begin: with 4 lines before and 6
        // after, the last 2 are returned.
        const std::size_t before = console().size();
        click(tolvane.match_button);
        // console() returns a fresh vector on each call, so one named copy has to supply both
        // iterators below.
        const std::vector<ConsoleLine> lines = console();
        // The minimum keeps the start inside the vector if the console came out shorter than
        // before; the result is then empty instead of an iterator past the end.
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())),
                lines.end()};
    }

    // Everything an action that does nothing must leave alone.
    struct Snapshot {
        // The raw text of the file, so even a rewrite that changes only spacing or member order
        // counts as a change.
        std::string library;
        std::vector<std::string> console;
        std::string status;
        Rows rows;
        std::string form_name;
        std::string combo_text;
    };

    // The values fill Snapshot by position. Several members are plain strings, so a swapped pair
    // would still compile; keep this order equal to the declaration.
    Snapshot snapshot() const {
        return {read_file(profiles_path()),
                console_texts(),
                status_text(),
                table_rows(),
                app->profile_name_entry->text().toStdString(),
                app->profile_combo->text().toStdString()};
    }

    // EXPECT rather than ASSERT lets one run report every member that differs. Console lines are
    // compared by text only, not by colour.
    void expect_unchanged(const Snapshot& before) const {
        const Snapshot now = snapshot();
        EXPECT_EQ(now.library, before.library);
        EXPECT_EQ(now.console, before.console);
        EXPECT_EQ(now.status, before.status);
        EXPECT_EQ(now.rows, before.rows);
        EXPECT_EQ(now.form_name, before.form_name);
        EXPECT_EQ(now.combo_text, before.combo_text);
    }

    bool any_row_selected() const {
        return !app->rules_tree->selectionModel()->selectedRows().isEmpty();
    }
};

// One library serves all four cases because a refused rule must not write to it; only the window
// is rebuilt for each.
TEST_F(RulesPanelTest, AddRuleWarnsAboutMissingInput) {
    write_library(to_json_text(library_json({profile_json("Work", "ua", {}, "")})));
    struct Case {
        const char* label;
        const char* pattern;
        bool pick_profile;
    };
    // The second pattern is not empty, but consists of an ideographic space, a tab, a no-break
    // space and a line separator, so trimming ASCII blanks alone would let it through. The last
    // case lacks both inputs and must still raise a single box.
    const std::vector<Case> cases = {
        {"empty pattern", "", true},
        {"pattern of Unicode white space", " \u3000\t\u00a0\u2028", true},
        {"no profile picked", "*.work.test", false},
        {"nothing at all", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The dialogs object belongs to the fixture and outlives the windows, so boxes from the
        // previous case would otherwise be counted again.
        dialogs.boxes.clear();
        WindowParts& tolvane = start();
        if (c.pick_profile)
            pick(tolvane.rule_profile_combo, 0);
        tolvane.rule_pattern_entry->setText(QString::fromStdString(c.pattern));
        // Taken after the fields are filled, so that only effects of the click can make a
        // difference.
        const Snapshot before = snapshot();
        click(tolvane.add_rule_button);
        // ASSERT stops the test here, because the next lines index the first box.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "warning");
        EXPECT_EQ(dialogs.boxes[0].title, "Tolvane");
        EXPECT_EQ(dialogs.boxes[0].text, "Rule pattern and target profile are required.");
        expect_unchanged(before);
    }
}

TEST_F(RulesPanelTest, AddRuleRefusesANameThatNoProfileCarries) {
    // The selector keeps the text the user picked even after that profile was renamed; a
    // profile without a name is offered as "Unnamed Profile", which no profile is called.
    struct Case {
        int picked;
        const char* rename_to;  // saved over the picked profile's name first, or nullptr
        const char* message;
    };
    // The first case picks "Work" as target, then saves that profile as "Job", leaving the
    // selector with a name that is gone. The second picks the placeholder shown for the nameless
    // profile; no rename is needed for the lookup to fail.
    for (const Case& c : std::vector<Case>{{0, "Job", "Profile not found: Work"},
                                           {1, nullptr, "Profile not found: Unnamed Profile"}}) {
        SCOPED_TRACE(c.message);
        // Written again for each case, since the save in the first one changes the stored name.
        write_library(
            R"({"profiles": [{"name": "Work", "rules": []}, {"user_agent": "nameless"}]})");
        dialogs.boxes.clear();
        WindowParts& tolvane = start();
        pick(tolvane.rule_profile_combo, c.picked);
        if (c.rename_to != nullptr) {
            tolvane.profile_name_entry->setText(c.rename_to);
            click(tolvane.save_button);
        }
        tolvane.rule_pattern_entry->setText("*.test");
        // Must follow the save: saving changes the library, which would otherwise show up as a
        // change made by Add Rule.
        const Snapshot before = snapshot();
        click(tolvane.add_rule_button);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].title, "Tolvane");
        EXPECT_EQ(dialogs.boxes[0].text, c.message);
        expect_unchanged(before);
    }
}

TEST_F(RulesPanelTest, AddRuleAppendsTheTrimmedPattern) {
    // The members "note", "colour" and "meta" mean nothing to the rules panel; they are there to
    // show that adding a rule keeps them. Two profiles share the name "Home" to show which one a
    // name leads to.
    const std::string library = R"({"profiles": [
        {"name": "Work", "rules": [{"pattern": "*.work.test", "note": 1}]},
        {"name": "Home", "user_agent": "ua-home", "colour": "green"},
        {"name": "Home", "rules": []},
        {"name": "Last", "rules": [{"pattern": "last.test"}]}], "meta": 7})";
    write_library(library);
    WindowParts& tolvane = start();
    // An edit left unsaved in the form, checked at the end: adding rules must neither store it nor
    // reload the form over it.
    tolvane.profile_name_entry->setText("unsaved");
    // The expected library is edited in step with the window. The steps build on each other
    // without a restart, so their order matters.
    Json expected = parse(library);

    // picked is the position in the selector and into the position in the library. They differ in
    // the last step, where entry 2 is the second "Home" but the rule lands in profile 1.
    struct Step {
        int picked;
        const char* typed;
        const char* stored;
        std::size_t into;  // the profile that receives it
    };
    const std::vector<Step> steps = {
        {1, "  *.shop.test\u00a0\u3000", "*.shop.test", 1},  // no rules yet: added last
        {1, "*.shop.test", "*.shop.test", 1},                // an equal rule is added again
        {0, "\tmail.work.test ", "mail.work.test", 0},
        {2, "dup.test", "dup.test", 1},  // the second "Home" is never reached
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        pick(tolvane.rule_profile_combo, step.picked);
        tolvane.rule_pattern_entry->setText(QString::fromStdString(step.typed));
        click(tolvane.add_rule_button);
        // Indexing a missing member creates it as null at the end of the object, which is the case
        // for "Home" in the first step; the null is then turned into an empty array before the
        // rule is appended.
        Json& rules = expected["profiles"][step.into]["rules"];
        if (rules.is_null())
            rules = Json::array();
        rules.push_back(Json{{"pattern", step.stored}});
        // The whole text is compared, so the layout and the order of members have to agree as well
        // as the values.
        EXPECT_EQ(read_file(profiles_path()), to_json_text(expected));
        const std::string name = expected["profiles"][step.into]["name"];
        EXPECT_EQ(console().back().text, std::string("Added rule: ") + step.stored + " -> " + name);
        EXPECT_EQ(console().back().colour, GOOD_COLOUR);
        EXPECT_EQ(status_text(), "Rule added.");
        // The entry keeps what was typed, blanks included; trimming applies only to the stored
        // rule.
        EXPECT_EQ(tolvane.rule_pattern_entry->text().toStdString(), step.typed);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    // A profile that had no rules gets them after its other members.
    const Json stored = parse(read_file(profiles_path()));
    const Json& home = stored["profiles"][1];
    // Collected in stored order. An alphabetical order would put "colour" first, so this also
    // shows that members are not sorted.
    std::vector<std::string> keys;
    for (const auto& [key, value] : home.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "user_agent", "colour", "rules"}));

    // Rows follow the profiles and, within one, its rules. The repeated pattern has two rows, and
    // the second "Home" has none because it received nothing.
    EXPECT_EQ(table_rows(), (Rows{{"*.work.test", "Work"},
                                  {"mail.work.test", "Work"},
                                  {"*.shop.test", "Home"},
                                  {"*.shop.test", "Home"},
                                  {"dup.test", "Home"},
                                  {"last.test", "Last"}}));
    EXPECT_EQ(tolvane.profile_name_entry->text().toStdString(), "unsaved");
    EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "Work");

    // The new rule counts at once for Match URL.
    tolvane.url_entry->setText("https://a.shop.test/x");
    // "Work" is still the selected profile, so a fallback would name it; the answer "Home" can
    // only come from the rule just added.
    click(tolvane.match_button);
    EXPECT_EQ(console().back().text, "Rule match for https://a.shop.test/x: Home");
}

TEST_F(RulesPanelTest, DeleteSelectedRemovesEveryEqualRuleOfTheFirstProfileOfThatName) {
    // The first "A" holds "p1" twice, once with an extra member, plus one rule without a pattern
    // and one with an empty pattern. "p1" and "p2" also occur in other profiles, which shows
    // whether a deletion spreads beyond its target.
    const std::string library = R"({"profiles": [
        {"name": "A", "rules": [{"pattern": "p1"}, {"pattern": "p2"},
                                {"pattern": "p1", "extra": true}, {"note": "no pattern"},
                                {"pattern": ""}]},
        {"name": "B", "rules": [{"pattern": "p1"}, {"pattern": "p2"}], "x": 1},
        {"name": "A", "rules": [{"pattern": "p2"}, {"pattern": "p9"}]},
        {"user_agent": "nameless", "rules": [{"pattern": "p1"}]}], "meta": "kept"})";
    // Rows: 0 A p1, 1 A p2, 2 A p1, 3 A "", 4 A "", 5 B p1, 6 B p2, 7 A p2, 8 A p9, 9 "" p1.
    struct Case {
        const char* label;
        std::vector<int> selected;  // in the order the user selected them
        std::size_t profile;        // the profile that loses rules
        std::vector<int> kept;      // positions of its rules that stay
        std::string line;
    };
    // Selecting row 6 and then row 1 acts on row 1, so "p2" leaves "A" and stays in "B". Row 3 has
    // no pattern and row 4 an empty one; both go together, leaving positions 0, 1 and 2. Row 8
    // holds "p9", which the first "A" does not have, so all five of its rules stay.
    const std::vector<Case> cases = {
        {"every equal pattern goes, extra members or not",
         {0},
         0,
         {1, 3, 4},
         "Deleted rule: p1 -> A"},
        {"the topmost selected row counts", {6, 1}, 0, {0, 2, 3, 4}, "Deleted rule: p2 -> A"},
        {"only the named profile loses the rule", {5}, 1, {1}, "Deleted rule: p1 -> B"},
        {"a missing pattern counts as empty", {3}, 0, {0, 1, 2}, "Deleted rule:  -> A"},
        {"a row of the second A acts on the first A",
         {7},
         0,
         {0, 2, 3, 4},
         "Deleted rule: p2 -> A"},
        {"a row of the second A whose pattern the first lacks",
         {8},
         0,
         {0, 1, 2, 3, 4},
         "Deleted rule: p9 -> A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_library(library);
        WindowParts& tolvane = start();
        // Makes "B" the open profile, with an unsaved edit, so the checks below can tell whether a
        // deletion in "A" or "B" moves the selection or reloads the form.
        pick(tolvane.profile_combo, 1);
        tolvane.ua_entry->setText("unsaved");
        // The selection model is used directly because select_rows() takes a braced list, while
        // these rows come from a vector. Rows are added one by one to keep the order in which the
        // user selected them.
        QItemSelectionModel* selection = tolvane.rules_tree->selectionModel();
        for (int row : c.selected) {
            selection->select(tolvane.rules_model->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        click(tolvane.delete_rule_button);

        Json expected = parse(library);
        Json& rules = expected["profiles"][c.profile]["rules"];
        // The kept rules are gathered in a separate array first, because rules refers to the very
        // array they are read from.
        Json kept = Json::array();
        for (int position : c.kept)
            kept.push_back(rules[static_cast<std::size_t>(position)]);
        rules = kept;
        EXPECT_EQ(read_file(profiles_path()), to_json_text(expected));
        EXPECT_EQ(console().back().text, c.line);
        EXPECT_EQ(console().back().colour, WARN_COLOUR);
        EXPECT_EQ(status_text(), "Rule deleted.");
        EXPECT_FALSE(any_row_selected());
        // Ten rows, less the rules the profile had (five in the first "A", two in "B"), plus those
        // kept. Deleting "p1" from "A" gives 10 - 5 + 3 = 8; from "B" it gives 10 - 2 + 1 = 9.
        EXPECT_EQ(static_cast<std::size_t>(tolvane.rules_model->rowCount()),
                  10 - (c.profile == 0 ? 5 : 2) + c.kept.size());
        EXPECT_EQ(tolvane.ua_entry->text().toStdString(), "unsaved");
        EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "B");
        EXPECT_EQ(tolvane.session().current_profile_index(), 1u);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(RulesPanelTest, DeleteSelectedWithoutAUsableRowDoesNothing) {
    write_library(R"({"profiles": [{"name": "A", "rules": [{"pattern": "p1"}]},
                                    {"user_agent": "nameless", "rules": [{"pattern": "p2"}]}]})");
    WindowParts& tolvane = start();
    // The case without a selection has to come first: both run in the same window, and the second
    // leaves a row selected.
    for (const std::vector<int>& selected : {std::vector<int>{}, std::vector<int>{1}}) {
        SCOPED_TRACE(selected.empty() ? "no row selected" : "row of a profile without a name");
        for (int row : selected)
            select_rows({row});
        // Follows the selection, so that only the click is measured.
        const Snapshot before = snapshot();
        click(tolvane.delete_rule_button);
        expect_unchanged(before);
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

TEST_F(RulesPanelTest, MatchUrlReportsTheResolvedProfile) {
    // The "*" in "A" matches shop.test before the exact rule in "B" is reached, so the order of
    // profiles decides and not how narrow a pattern is.
    const std::string two = R"({"profiles": [
        {"name": "A", "rules": [{"pattern": "*.a.test"}, {"pattern": "*"}]},
        {"name": "B", "rules": [{"pattern": "shop.test"}]},
        {"name": "C", "rules": []}]})";
    // The same profiles without the "*", so that shop.test reaches "B" and other.test matches
    // nothing.
    const std::string only_a = R"({"profiles": [
        {"name": "A", "rules": [{"pattern": "*.a.test"}]},
        {"name": "B", "rules": [{"pattern": "shop.test"}]},
        {"name": "C"}]})";
    struct Case {
        const char* label;
        const char* library;  // nullptr: no file
        int picked;           // -1: leave the selection alone
        const char* url;
        const char* line;
        const char* colour;
        const char* status;
        bool fallback = false;
    };
    // Where a rule should match, "C" is selected, which has no rules; a result of "A" or "B"
    // therefore cannot be the fallback. The library pointers refer into the two strings above,
    // which must outlive this list.
    const std::vector<Case> cases = {
        {"the first profile with a matching rule wins", two.c_str(), 2, "https://shop.test/x",
         "Rule match for https://shop.test/x: A", GOOD_COLOUR, "Matched profile: A"},
        {"a later narrow rule matches when no earlier one does", only_a.c_str(), 2,
         "https://shop.test/x", "Rule match for https://shop.test/x: B", GOOD_COLOUR,
         "Matched profile: B"},
        {"no match falls back to the selected profile", only_a.c_str(), 1, "https://other.test/",
         "Rule match for https://other.test/: B", GOOD_COLOUR, "Matched profile: B", true},
        {"the URL is trimmed in the message", only_a.c_str(), 2,
         " \u3000https://m.a.test/p?q=1\t\u00a0", "Rule match for https://m.a.test/p?q=1: A",
         GOOD_COLOUR, "Matched profile: A"},
        {"an empty library", nullptr, -1, "https://x.test",
         "Rule match for https://x.test: no profile available", WARN_COLOUR,
         "No matching profile."},
        {"a selected profile without members", R"({"profiles": [{"name": "A"}, {}]})", 1,
         "https://x.test", "Rule match for https://x.test: no profile available", WARN_COLOUR,
         "No matching profile."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous case's library, which the case without a file depends on; a state
        // file would lie in the same folder.
        std::filesystem::remove_all(folder / "profiles");
        if (c.library != nullptr)
            write_library(c.library);
        WindowParts& tolvane = start();
        if (c.picked >= 0)
            pick(tolvane.profile_combo, c.picked);
        tolvane.url_entry->setText(QString::fromStdString(c.url));
        // Shows that matching neither saves nor resets a form edit.
        tolvane.profile_name_entry->setText("unsaved");
        const std::string library_before = read_file(profiles_path());
        const std::vector<ConsoleLine> said = said_by_match(tolvane);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0].text, c.line);
        EXPECT_EQ(said[0].colour, c.colour);
        // A fallback is told apart in grey: where the link from another application would go.
        EXPECT_EQ(said.size(), c.fallback ? 2u : 1u);
        // The size check above does not stop the test, so the size is tested again before the
        // second line is read.
        if (c.fallback && said.size() == 2) {
            EXPECT_TRUE(said[1].text.starts_with(UNMATCHED)) << said[1].text;
            EXPECT_EQ(said[1].colour, MUTED_COLOUR);
        }
        EXPECT_EQ(status_text(), c.status);
        EXPECT_EQ(tolvane.url_entry->text().toStdString(), c.url);
        EXPECT_EQ(tolvane.profile_name_entry->text().toStdString(), "unsaved");
        EXPECT_EQ(read_file(profiles_path()), library_before);
        // Matching is a dry run: it leaves no state file behind, just as it leaves the library
        // text alone.
        EXPECT_FALSE(std::filesystem::exists(state_path()));
        EXPECT_TRUE(dialogs.boxes.empty());
    }
}

// A pattern with a path and a "from" rule are added, shown and deleted like any pattern. Match
// URL holds a path rule against the Target URL's path; the window has no application that
// opened its URL, so a "from" rule never matches there.
TEST_F(RulesPanelTest, PathAndFromRulesAreAddedMatchedAndDeletedLikeAnyPattern) {
    write_library(R"({"profiles": [{"name": "Chat", "rules": []}, {"name": "Work", "rules": []},
                                    {"name": "Other", "rules": []}]})");
    WindowParts& tolvane = start();
    // "Other" has no rules, so its name in a result can only mean that nothing matched.
    pick(tolvane.profile_combo, 2);
    const std::vector<std::pair<const char*, int>> added = {{"from chat", 0},
                                                            {"github.com/our-company/*", 1}};
    for (const auto& [pattern, profile] : added) {
        pick(tolvane.rule_profile_combo, profile);
        tolvane.rule_pattern_entry->setText(pattern);
        click(tolvane.add_rule_button);
        EXPECT_EQ(status_text(), "Rule added.");
    }
    EXPECT_EQ(table_rows(), (Rows{{"from chat", "Chat"}, {"github.com/our-company/*", "Work"}}));

    // The "*" may stand for nothing, so the bare folder matches. The ".." leads out of the folder
    // to /other/, and "our-company-fake" lacks the slash the pattern requires, so both fall back.
    // The host chat.example does not satisfy "from chat", which is about the opening application.
    const std::vector<std::pair<std::string, std::string>> matches = {
        {"https://github.com/our-company/repo/issues", "Work"},
        {"https://github.com/our-company/", "Work"},
        {"https://github.com/our-company/../other/", "Other"},
        {"https://github.com/our-company-fake/", "Other"},
        {"https://chat.example/", "Other"},
    };
    for (const auto& [url, profile] : matches) {
        tolvane.url_entry->setText(QString::fromStdString(url));
        const std::vector<ConsoleLine> said = said_by_match(tolvane);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0].text, "Rule match for " + url + ": " + profile);
        // "Other" is the selected profile, used when no rule matched.
        EXPECT_EQ(said.size(), profile == "Other" ? 2u : 1u) << url;
    }

    select_rows({0});
    click(tolvane.delete_rule_button);
    EXPECT_EQ(console().back().text, "Deleted rule: from chat -> Chat");
    // Row 0 again: with the first rule gone, the remaining one has moved up, and it needs a new
    // selection.
    select_rows({0});
    click(tolvane.delete_rule_button);
    EXPECT_EQ(console().back().text, "Deleted rule: github.com/our-company/* -> Work");
    EXPECT_TRUE(table_rows().empty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(RulesPanelTest, MatchUrlUsesTheStoredProfileNotTheForm) {
    write_library(to_json_text(library_json({profile_json("Stored", "ua", {}, "")})));
    WindowParts& tolvane = start();
    // Typed but never saved, so the stored name and the form's name differ and the console shows
    // which of them was used. The URL entry is left at its default.
    tolvane.profile_name_entry->setText("Typed but not saved");
    const std::vector<ConsoleLine> said = said_by_match(tolvane);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0].text, std::string("Rule match for ") + DEFAULT_URL + ": Stored");
    EXPECT_EQ(status_text(), "Matched profile: Stored");
}

}  // namespace
}  // namespace tolvane::testing
