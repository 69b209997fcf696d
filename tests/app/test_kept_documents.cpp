// Nothing the user had is lost: a library or state document that cannot be used is kept
// beside itself before the first write, start-up says so, and an import keeps the library
// it replaces (the ten newest such copies).
#include <functional>
#include <regex>

#include "../support/unusable_documents.hpp"
#include "reliability_helpers.hpp"
#include "test_support.hpp"
#include "tolvane/core/kept_copies.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace widgets;
using namespace std::string_literals;

const Json WORKING_LIBRARY =
    library_json({profile_json("Work", "UA-W", {"--w"}, "n", rules_json({"*.example.com"}))});

class KeptDocuments : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        browsers = std::make_unique<FakeBrowsers>(folder / "bin");
        browsers->add("chromium");
        path = std::make_unique<ScopedEnv>("PATH", browsers->bin().string());
        write_file(pack_path(), to_json_text(library_json({profile_json("Imp", "UA-I", {}, "")})));
    }
    void TearDown() override {
        path.reset();
        AppTest::TearDown();
    }

    fs::path pack_path() const { return folder / "pack.json"; }

    // Starts the window; returns what start-up wrote on standard error.
    std::string start_reporting() {
        CerrCapture errors;
        start();
        return errors.text();
    }

    // The copy named by start-up's warning `line` about `document`, checked against the
    // whole sentence; empty when the line does not say what it must.
    fs::path copy_named(const ConsoleLine& line, const fs::path& document, const Kind& kind,
                        const std::string& name, const std::string& starting) {
        const std::string label = kind.said.starts_with("unreadable") ? "unreadable" : "unusable";
        const std::regex sentence(
            std::regex_replace(name + " " + kind.said, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                               R"(\$&)") +
            "; kept as (" + document.filename().string() + "\\." + label +
            "-[0-9]{8}_[0-9]{6}(-[0-9]+)?), starting with " + starting + "\\.");
        std::smatch found;
        EXPECT_EQ(line.colour, WARN_COLOUR);
        if (!std::regex_match(line.text, found, sentence)) {
            ADD_FAILURE() << "start-up said: " << line.text;
            return {};
        }
        return document.parent_path() / found[1].str();
    }

    // The first writing actions a user may take; each is run once per table row.
    struct Action {
        const char* label;
        bool writes_library;  // with the working library loaded
        bool writes_state;
        std::function<void(KeptDocuments&)> run;
    };
    static std::vector<Action> actions() {
        return {
            {"New Profile", true, false,
             [](KeptDocuments& t) { t.click(t.app->new_profile_button); }},
            {"Save Profile", true, false,
             [](KeptDocuments& t) {
                 t.app->profile_name_entry->setText(QStringLiteral("Saved"));
                 t.click(t.app->save_button);
             }},
            {"Delete Profile", true, false,
             [](KeptDocuments& t) { t.click(t.app->delete_button); }},
            {"Add Rule", true, false,
             [](KeptDocuments& t) {
                 t.app->rule_pattern_entry->setText("*.added.test");
                 t.app->rule_profile_combo->set_text(QStringLiteral("Work"));
                 t.click(t.app->add_rule_button);
             }},
            {"Import Profiles", true, false,
             [](KeptDocuments& t) {
                 t.dialogs.open_answers.push_back(QString::fromStdString(t.pack_path().string()));
                 t.click(t.app->import_button);
             }},
            {"Launch", false, true, [](KeptDocuments& t) { t.click(t.app->launch_button); }},
            {"logging switch", false, true,
             [](KeptDocuments& t) { click_check_button(t.app->logging_checkbox); }},
        };
    }

    // One row: `bytes` at `document`, the other document as given, start, act.
    void run_row(const fs::path& document, const Kind& kind, const std::string& name,
                 const std::string& starting, const Action& action, bool action_writes) {
        write_file(document, kind.bytes);
        const std::string reported = start_reporting();
        const auto lines = console();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].text.starts_with("Tolvane initialized on ")) << lines[0].text;
        const fs::path kept = copy_named(lines[1], document, kind, name, starting);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(reported, "Tolvane: " + lines[1].text + "\n");
        EXPECT_EQ(read_file(kept), kind.bytes) << "the copy differs from the file";

        {
            CerrCapture errors;
            action.run(*this);
            EXPECT_EQ(errors.text(), "") << "the action failed";
        }
        EXPECT_EQ(read_file(kept), kind.bytes) << "the copy changed";
        EXPECT_EQ(read_file(document) != kind.bytes, action_writes)
            << (action_writes ? "the action did not write the document"
                              : "the document changed without a write");
        if (action_writes) {
            EXPECT_TRUE(read_document(document).has_value()) << "the new document does not read";
        }
        // Exactly one copy of its kind, and no temporary file beside it.
        std::size_t copies = 0;
        for (const fs::path& file : files_in(document.parent_path())) {
            const std::string file_name = file.filename().string();
            EXPECT_EQ(file_name.find("tmp"), std::string::npos) << file_name;
            if (file_name.starts_with(document.filename().string() + ".un"))
                ++copies;
        }
        EXPECT_EQ(copies, 1u);
    }

    void reset_folder() {
        stop();
        fs::remove_all(folder / "profiles");
        fs::remove_all(log_dir());
        dialogs.open_answers.clear();
        dialogs.boxes.clear();
    }

    std::unique_ptr<FakeBrowsers> browsers;
    std::unique_ptr<ScopedEnv> path;
};

TEST_F(KeptDocuments, AnUnusableLibrarySurvivesTheFirstWritingAction) {
    for (const Kind& kind : LIBRARY_KINDS) {
        for (const Action& action : actions()) {
            SCOPED_TRACE(std::string(kind.label) + ", then " + action.label);
            reset_folder();
            // The library shows no profile, so only the actions that make one write it.
            const bool writes = action.label == "New Profile"s || action.label == "Save Profile"s ||
                                action.label == "Import Profiles"s;
            run_row(profiles_path(), kind, "Profile library", "an empty library", action, writes);
            if (action.label == "Import Profiles"s) {
                // The library that the import replaced is kept as well, and named.
                const auto lines = console();
                ASSERT_GE(lines.size(), 2u);
                const std::vector<fs::path> before =
                    kept_copies(profiles_path(), BEFORE_IMPORT_LABEL);
                ASSERT_EQ(before.size(), 1u);
                EXPECT_EQ(read_file(before[0]), kind.bytes);
                EXPECT_EQ(lines.back().text,
                          "Previous library kept as " + before[0].filename().string() + ".");
                EXPECT_EQ(lines.back().colour, MUTED_COLOUR);
            }
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(KeptDocuments, AnUnusableStateDocumentSurvivesTheFirstWritingAction) {
    for (const Kind& kind : STATE_KINDS) {
        for (const Action& action : actions()) {
            SCOPED_TRACE(std::string(kind.label) + ", then " + action.label);
            reset_folder();
            write_library(to_json_text(WORKING_LIBRARY));
            run_row(state_path(), kind, "State document", "the default state", action,
                    action.writes_state);
            EXPECT_EQ(read_file(profiles_path()) != to_json_text(WORKING_LIBRARY),
                      action.writes_library);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(KeptDocuments, BothDocumentsUnreadableGiveTwoLinesInOrder) {
    write_library(LIBRARY_KINDS[0].bytes);
    write_state(STATE_KINDS[1].bytes);
    const std::string reported = start_reporting();
    const auto lines = console();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].text.starts_with("Profile library unreadable (line 6, column 3: "));
    EXPECT_TRUE(lines[2].text.starts_with("State document unreadable (line 1, column 1: "));
    EXPECT_EQ(reported, "Tolvane: " + lines[1].text + "\nTolvane: " + lines[2].text + "\n");
    EXPECT_EQ(status_text(), "Ready.");
}

TEST_F(KeptDocuments, ASecondStartNeverOverwritesTheFirstCopy) {
    const std::string broken = LIBRARY_KINDS[0].bytes;
    write_library(broken);
    start_reporting();
    const std::vector<fs::path> first = kept_copies(profiles_path(), UNREADABLE_LABEL);
    ASSERT_EQ(first.size(), 1u);
    const std::string first_line = console()[1].text;

    // The same file again: the identical copy is named again, nothing new is made.
    start_reporting();
    EXPECT_EQ(console()[1].text, first_line);
    EXPECT_EQ(kept_copies(profiles_path(), UNREADABLE_LABEL), first);

    // Another broken file, perhaps within the same second: a new copy, the first untouched.
    const std::string other = "{\"profiles\": [{\"name\": \"Other\"},]}";
    write_library(other);
    start_reporting();
    const std::vector<fs::path> both = kept_copies(profiles_path(), UNREADABLE_LABEL);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], first[0]);
    EXPECT_EQ(read_file(both[0]), broken);
    EXPECT_EQ(read_file(both[1]), other);
    EXPECT_NE(console()[1].text.find("kept as " + both[1].filename().string() + ","),
              std::string::npos)
        << console()[1].text;

    // Once the library has been written, a start is quiet again and the copies stay.
    click(app->new_profile_button);
    start_reporting();
    EXPECT_EQ(console().size(), 1u);
    EXPECT_EQ(read_file(both[0]), broken);
    EXPECT_EQ(read_file(both[1]), other);
}

// Rules that are not a list can only be replaced by Add Rule; the file that held them is
// kept first and named after the confirmation.
TEST_F(KeptDocuments, AddRuleKeepsTheLibraryWhoseRulesItReplaces) {
    const std::string text = "{\"profiles\": [{\"name\": \"Work\", \"rules\": \"*.mine.test\"}]}";
    write_library(text);
    EXPECT_EQ(start_reporting(), "");
    EXPECT_EQ(console().size(), 1u);
    app->rule_pattern_entry->setText(QStringLiteral("*.added.test"));
    app->rule_profile_combo->set_text(QStringLiteral("Work"));
    click(app->add_rule_button);

    EXPECT_EQ(read_document(profiles_path()),
              parse(R"({"profiles": [{"name": "Work", "rules": [{"pattern": "*.added.test"}]}]})"));
    const std::vector<fs::path> kept = kept_copies(profiles_path(), UNUSABLE_LABEL);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), text);
    const auto lines = console();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Added rule: *.added.test -> Work");
    EXPECT_EQ(lines[2].text, "Previous library kept as " + kept[0].filename().string() + ".");
    EXPECT_EQ(lines[2].colour, MUTED_COLOUR);

    // A list needs no copy.
    click(app->add_rule_button);
    EXPECT_EQ(kept_copies(profiles_path(), UNUSABLE_LABEL), kept);
    EXPECT_EQ(console().back().text, "Added rule: *.added.test -> Work");
}

TEST_F(KeptDocuments, ImportsKeepTheTenNewestReplacedLibraries) {
    const fs::path profiles = folder / "profiles";
    // Bystanders that pruning must never touch.
    write_file(profiles / "default_profiles.json.unreadable-20260101_000000", "old copy");
    write_file(profiles / "my notes.txt", "notes");

    start();
    // With no library file yet there is nothing to keep.
    dialogs.open_answers.push_back(QString::fromStdString(pack_path().string()));
    click(app->import_button);
    EXPECT_EQ(console().back().text, "Imported profiles from: " + pack_path().string());
    EXPECT_TRUE(kept_copies(profiles_path(), BEFORE_IMPORT_LABEL).empty());

    std::vector<std::pair<fs::path, std::string>> made;  // each copy and what it must hold
    for (int i = 1; i <= 11; ++i) {
        SCOPED_TRACE("import " + std::to_string(i));
        const std::string replaced = read_file(profiles_path());
        const fs::path pack = folder / ("pack-" + std::to_string(i) + ".json");
        write_file(pack, to_json_text(
                             library_json({profile_json("P" + std::to_string(i), "UA", {}, "")})));
        dialogs.open_answers.push_back(QString::fromStdString(pack.string()));
        click(app->import_button);

        const auto lines = console();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2].text, "Imported profiles from: " + pack.string());
        const std::string prefix = "Previous library kept as ";
        ASSERT_TRUE(lines.back().text.starts_with(prefix)) << lines.back().text;
        EXPECT_EQ(lines.back().colour, MUTED_COLOUR);
        const std::string name =
            lines.back().text.substr(prefix.size(), lines.back().text.size() - prefix.size() - 1);
        EXPECT_TRUE(matches(name, R"(default_profiles\.json\.before-import-\d{8}_\d{6}(-\d+)?)"))
            << name;
        EXPECT_EQ(read_file(profiles / name), replaced);
        made.emplace_back(profiles / name, replaced);
        EXPECT_EQ(kept_copies(profiles_path(), BEFORE_IMPORT_LABEL).size(),
                  std::min<std::size_t>(made.size(), IMPORT_COPIES_KEPT));
    }
    // The eleventh import dropped the oldest copy, and only it.
    EXPECT_FALSE(fs::exists(made[0].first));
    std::vector<fs::path> expected;
    for (std::size_t i = 1; i < made.size(); ++i) {
        expected.push_back(made[i].first);
        EXPECT_EQ(read_file(made[i].first), made[i].second) << made[i].first;
    }
    EXPECT_EQ(kept_copies(profiles_path(), BEFORE_IMPORT_LABEL), expected);
    EXPECT_EQ(read_file(profiles / "default_profiles.json.unreadable-20260101_000000"), "old copy");
    EXPECT_EQ(read_file(profiles / "my notes.txt"), "notes");
    EXPECT_EQ(status_text(), "Profiles imported.");
}

}  // namespace
}  // namespace tolvane::testing
