// Export Profiles and Import Profiles, with the file dialogs answered by the test.
#include "../support/packs.hpp"
#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

using Rows = std::vector<std::pair<std::string, std::string>>;

// Exercises exporting and importing profiles by queuing the answer a file dialog will give,
// clicking the button and then comparing files, session, widgets, console and status line. An
// answer has to be queued before the click that opens the dialog; with none queued, the dialog
// counts as cancelled. The `dialogs` object also records the requests and message boxes that the
// tests inspect. The tests share the library built here, whose extra members show whether data
// outside the form survives.
class PacksTest : public AppTest {
  protected:
    // A library with members the program does not know, at the top and in its profiles.
    static Json library() {
        Json first = profile_json("Alpha", "ua-a", {"--a"}, "one", rules_json({"*.a.test"}));
        first["extra"] = Json{{"nested", Json::array({1, 2})}};
        Json result = Json::object();
        // Insertion order counts, because the tests compare the text of whole files: "version" has
        // to come out before "profiles" and "author" after it, which is not alphabetical order.
        result["version"] = "2";
        result["profiles"] = Json::array({first, profile_json("Beta", "ua-b", {}, "two")});
        result["author"] = "Ünïcode";
        return result;
    }

    QString path_in_folder(const std::string& name) const {
        return QString::fromStdString((folder / name).string());
    }
};

// Exports what the session holds, not what the form shows, and checks that the export leaves the
// library file, the state file and the form alone.
TEST_F(PacksTest, ExportWritesTheLibraryAsHeld) {
    write_library(to_json_text(library()));
    WindowParts& tolvane = start();
    // Typed but not saved, so it must not appear in the pack, and must still be in the form
    // afterwards.
    tolvane.profile_name_entry->setText("unsaved edit");
    // The target lies in a subfolder and has a space in its name, so both must come through into
    // the file system and the console line.
    const QString target = path_in_folder("packs/out pack.json");
    dialogs.save_answers.push_back(target);
    click(tolvane.export_button);

    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, "save");
    EXPECT_EQ(dialogs.requests[0].title, "Export profiles");
    EXPECT_EQ(dialogs.requests[0].default_suffix, "json");
    EXPECT_EQ(dialogs.requests[0].filter, "JSON (*.json)");
    EXPECT_EQ(dialogs.requests[0].initial_name, "tolvane_profiles.json");
    EXPECT_EQ(read_file(folder / "packs" / "out pack.json"), to_json_text(library()));
    EXPECT_EQ(console().back().text, "Exported profiles to: " + target.toStdString());
    EXPECT_EQ(console().back().colour, MUTED_COLOUR);
    EXPECT_EQ(status_text(), "Profiles exported.");
    EXPECT_EQ(read_file(profiles_path()), to_json_text(library()));
    EXPECT_FALSE(std::filesystem::exists(state_path()));
    EXPECT_EQ(tolvane.profile_name_entry->text().toStdString(), "unsaved edit");

    // An existing pack is replaced; an empty library exports an empty list.
    click(tolvane.delete_button);
    click(tolvane.delete_button);
    dialogs.save_answers.push_back(target);
    click(tolvane.export_button);
    EXPECT_EQ(read_file(folder / "packs" / "out pack.json"),
              "{\n  \"version\": \"2\",\n  \"profiles\": [],\n  \"author\": \"Ünïcode\"\n}\n");
}

TEST_F(PacksTest, CancelledDialogsDoNothing) {
    write_library(to_json_text(library()));
    WindowParts& tolvane = start();
    // No answer is queued for either button, so both dialogs end without a path.
    click(tolvane.export_button);
    click(tolvane.import_button);
    ASSERT_EQ(dialogs.requests.size(), 2u);
    EXPECT_EQ(dialogs.requests[1].kind, "open");
    EXPECT_EQ(dialogs.requests[1].title, "Import profiles");
    EXPECT_EQ(dialogs.requests[1].filter, "JSON (*.json)");
    EXPECT_EQ(console().size(), 1u);
    EXPECT_EQ(status_text(), "Ready.");
    EXPECT_TRUE(dialogs.boxes.empty());
    // The library is still alone in its folder: a cancelled import makes no copy of it.
    EXPECT_EQ(files_in(folder / "profiles").size(), 1u);
    EXPECT_EQ(read_file(profiles_path()), to_json_text(library()));
}

// Starts from a state in which a partial import would show: the second profile is current, the
// rule selector has a choice and the notes hold unsaved text. Each bad pack must leave all of it
// untouched.
TEST_F(PacksTest, AnInvalidPackChangesNothing) {
    write_library(to_json_text(library()));
    write_state("{\"last_browser\":\"brave\"}");
    WindowParts& tolvane = start();
    pick(tolvane.profile_combo, 1);
    pick(tolvane.rule_profile_combo, 0);
    tolvane.notes_entry->setText("unsaved");
    const auto console_before = console_texts();
    for (const InvalidPack& c : invalid_packs()) {
        SCOPED_TRACE(c.label);
        // Emptied in each round so that the count of one box below belongs to this pack alone.
        dialogs.boxes.clear();
        const std::filesystem::path pack = folder / "pack.json";
        std::filesystem::remove(pack);
        // A case without content leaves the path without a file, so a missing pack goes through
        // the same checks as a malformed one. Removing the file first keeps the previous round's
        // pack from standing in for it.
        if (c.content)
            write_file(pack, *c.content);
        dialogs.open_answers.push_back(QString::fromStdString(pack.string()));
        click(tolvane.import_button);

        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, "error");
        EXPECT_EQ(dialogs.boxes[0].title, "Tolvane");
        EXPECT_EQ(dialogs.boxes[0].text, "Invalid profile pack.");
        EXPECT_EQ(read_file(profiles_path()), to_json_text(library()));
        EXPECT_EQ(tolvane.session().library(), library());
        EXPECT_EQ(tolvane.session().current_profile_index(), 1u);
        EXPECT_EQ(combo_entries(tolvane.profile_combo),
                  (std::vector<std::string>{"Alpha", "Beta"}));
        EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "Beta");
        EXPECT_EQ(tolvane.notes_entry->text().toStdString(), "unsaved");
        EXPECT_EQ(table_rows(), (Rows{{"*.a.test", "Alpha"}}));
        // The message box is the only report of the failure; no console line is added.
        EXPECT_EQ(console_texts(), console_before);
        EXPECT_EQ(status_text(), "Ready.");
    }
    EXPECT_EQ(read_file(state_path()), "{\"last_browser\":\"brave\"}");
}

TEST_F(PacksTest, AValidPackReplacesTheLibraryWhole) {
    write_library(to_json_text(library()));
    write_state("{\"last_browser\":\"brave\",\"logging_enabled\":0}");
    WindowParts& tolvane = start();
    // Beta is chosen in both selectors on purpose: the import must move the profile selector to
    // position 0 but leave the rule selector's text as it is.
    pick(tolvane.profile_combo, 1);
    pick(tolvane.rule_profile_combo, 1);
    tolvane.url_entry->setText("https://typed.test");

    // Written by hand: compact, with a duplicate member and members of its own.
    const std::string pack_text =
        R"({"profiles":[{"name":"Gamma","user_agent":"ua-g","extra_args":["--g","--h"],)"
        R"("notes":"n","rules":[{"pattern":"*.g.test"},{"pattern":"g.test"}]},)"
        R"({"name":"Delta","rules":[{"pattern":"d.test"}]}],"source":"pack","source":"hand"})";
    write_file(folder / "in.json", pack_text);
    // Created after the application has started, so it counts only the writes of the import.
    WriteCounter writes(profiles_path());
    dialogs.open_answers.push_back(path_in_folder("in.json"));
    click(tolvane.import_button);

    // Same content as the pack except for the duplicate member: of "source":"pack" and
    // "source":"hand" the later one wins, and it is kept once.
    const Json expected =
        parse(R"({"profiles":[{"name":"Gamma","user_agent":"ua-g","extra_args":["--g","--h"],)"
              R"("notes":"n","rules":[{"pattern":"*.g.test"},{"pattern":"g.test"}]},)"
              R"({"name":"Delta","rules":[{"pattern":"d.test"}]}],"source":"hand"})");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(writes.take(), 1);
    // The library file is written out in the program's own layout; the pack's compact text is not
    // copied byte for byte.
    EXPECT_EQ(read_file(profiles_path()), to_json_text(expected));
    EXPECT_EQ(tolvane.session().library(), expected);
    EXPECT_EQ(tolvane.session().current_profile_index(), 0u);
    const std::vector<std::string> names = {"Gamma", "Delta"};
    EXPECT_EQ(combo_entries(tolvane.profile_combo), names);
    EXPECT_EQ(combo_entries(tolvane.rule_profile_combo), names);
    EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "Gamma");
    EXPECT_EQ(tolvane.rule_profile_combo->text().toStdString(), "Beta");
    EXPECT_EQ(tolvane.profile_name_entry->text().toStdString(), "Gamma");
    EXPECT_EQ(tolvane.ua_entry->text().toStdString(), "ua-g");
    EXPECT_EQ(tolvane.extra_args_entry->text().toStdString(), "--g --h");
    EXPECT_EQ(tolvane.notes_entry->text().toStdString(), "n");
    // Rows follow the order of the profiles and, within a profile, of its rules, so Gamma's two
    // patterns come before Delta's one.
    EXPECT_EQ(table_rows(),
              (Rows{{"*.g.test", "Gamma"}, {"g.test", "Gamma"}, {"d.test", "Delta"}}));
    // The confirmation, then the name of the copy of the library it replaced.
    const auto lines = console();
    // Guards the index below: the size is unsigned, so subtracting 2 from 0 or 1 would wrap round
    // to a huge position.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text,
              "Imported profiles from: " + (folder / "in.json").string());
    EXPECT_EQ(lines[lines.size() - 2].colour, GOOD_COLOUR);
    const std::string kept_prefix = "Previous library kept as default_profiles.json.before-import-";
    // Only the start of the copy's name is fixed; the full line is printed if even that differs.
    EXPECT_TRUE(lines.back().text.starts_with(kept_prefix)) << lines.back().text;
    EXPECT_EQ(lines.back().colour, MUTED_COLOUR);
    EXPECT_EQ(status_text(), "Profiles imported.");
    EXPECT_EQ(read_file(state_path()), "{\"last_browser\":\"brave\",\"logging_enabled\":0}");
    EXPECT_EQ(tolvane.url_entry->text().toStdString(), "https://typed.test");
    EXPECT_EQ(tolvane.browser_combo->text().toStdString(), "brave");

    // The old name in the rules panel's selector now names nothing.
    tolvane.rule_pattern_entry->setText("x.test");
    // The selector still reads "Beta", which the imported library lacks, so adding a rule is
    // refused with a box. It is the first box of the test, since the import raised none.
    click(tolvane.add_rule_button);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Profile not found: Beta");
}

TEST_F(PacksTest, AnEmptyPackEmptiesTheLibraryAndKeepsTheForm) {
    write_library(to_json_text(library()));
    WindowParts& tolvane = start();
    write_file(folder / "empty.json", R"({"profiles": []})");
    dialogs.open_answers.push_back(path_in_folder("empty.json"));
    click(tolvane.import_button);
    // Nothing of the old library is merged in: "version" and "author" are gone because the pack
    // doesn't have them.
    EXPECT_EQ(read_file(profiles_path()), "{\n  \"profiles\": []\n}\n");
    EXPECT_EQ(tolvane.profile_combo->count(), 0);
    EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "");
    // With no profile to show, the form isn't refilled and goes on showing the deleted library's
    // first profile, while the selector and the table are emptied.
    EXPECT_EQ(tolvane.profile_name_entry->text().toStdString(), "Alpha");
    EXPECT_TRUE(table_rows().empty());
    EXPECT_EQ(status_text(), "Profiles imported.");
}

TEST_F(PacksTest, ExportThenImportGivesTheSameLibraryBack) {
    write_library(to_json_text(library()));
    WindowParts& tolvane = start();
    pick(tolvane.profile_combo, 1);
    const QString pack = path_in_folder("round.json");
    dialogs.save_answers.push_back(pack);
    click(tolvane.export_button);
    // Deleting Beta makes the library differ from the pack; without this step the import would
    // have nothing to restore and the test would prove little.
    click(tolvane.delete_button);
    dialogs.open_answers.push_back(pack);
    click(tolvane.import_button);
    EXPECT_EQ(read_file(profiles_path()), to_json_text(library()));
    // The file comes back whole but the selection does not: Beta was current at the time of the
    // export, and the import selects position 0.
    EXPECT_EQ(tolvane.session().current_profile_index(), 0u);
    EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "Alpha");
}

}  // namespace
}  // namespace tolvane::testing
