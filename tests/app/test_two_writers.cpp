// The window beside a second writer of the library (the link chooser remembering answers): it
// shows what the other program wrote within a moment, keeps the form's unsaved edits, and its
// own actions never write over a rule it did not load.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QDeadlineTimer>

#include "test_support.hpp"
#include "tolvane/core/kept_copies.hpp"
#include "tolvane/core/library_file.hpp"

extern char** environ;

namespace tolvane::testing {
namespace {

const char* const TWO_PROFILES = R"({"profiles": [
  {"name": "Work", "user_agent": "W", "extra_args": [], "notes": "", "rules": [{"pattern": "corp.test"}]},
  {"name": "Home", "user_agent": "H", "extra_args": [], "notes": "", "rules": []}]})";

Json library_on_disk(const std::filesystem::path& folder) {
    return Json::parse(read_file(library_path_in(folder)));
}

// Every pattern of the library on disk with where it stands: a profile's name, or
// YOUR_BROWSER_NAME.
std::multimap<std::string, std::string> rules_on_disk(const std::filesystem::path& folder) {
    std::multimap<std::string, std::string> rules;
    const Json library = library_on_disk(folder);
    for (const Json& profile : library["profiles"]) {
        for (const Json& rule : profile.value("rules", Json::array()))
            rules.emplace(rule["pattern"].get<std::string>(), profile["name"].get<std::string>());
    }
    for (const Json& rule : library.value(YOUR_BROWSER_MEMBER, Json::array()))
        rules.emplace(rule["pattern"].get<std::string>(), YOUR_BROWSER_NAME);
    return rules;
}

class TwoWritersTest : public AppTest {
  protected:
    // Runs the event loop until `done` holds, for up to `ms`. (QTRY_* would end a GoogleTest
    // test early and unseen when it times out.)
    template <class Condition>
    static bool eventually(Condition&& done, int ms = 5000) {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    // The indicator sits at the left edge of the check button.
    static void click_checkbox(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    bool table_has(const std::string& pattern, const std::string& profile) const {
        const auto rows = table_rows();
        return std::find(rows.begin(), rows.end(), std::make_pair(pattern, profile)) != rows.end();
    }

    int row_of(const std::string& pattern, const std::string& profile) const {
        const auto rows = table_rows();
        const auto found = std::find(rows.begin(), rows.end(), std::make_pair(pattern, profile));
        return found == rows.end() ? -1 : static_cast<int>(found - rows.begin());
    }

    std::optional<std::string> remember(std::optional<std::size_t> position,
                                        std::vector<std::string> patterns) {
        const Json shown = library_on_disk(folder);
        RememberedRule rule;
        rule.position = position;
        if (position)
            rule.profile = shown["profiles"][*position];
        rule.patterns = std::move(patterns);
        return remember_rule(folder, rule);
    }
};

TEST_F(TwoWritersTest, ShowsAnotherProgramsRulesAtOnceAndKeepsThemThroughItsOwnActions) {
    write_library(TWO_PROFILES);
    start();
    // An edit the user has not saved yet, in the profile shown.
    app->ua_entry->setText(QStringLiteral("typed, not saved"));

    ASSERT_EQ(remember(0, {"wiki.corp.test"}), std::nullopt);
    ASSERT_EQ(remember(std::nullopt, {"news.test"}), std::nullopt);
    ASSERT_TRUE(eventually([&] { return table_has("wiki.corp.test", "Work"); }, 5000));
    ASSERT_TRUE(eventually([&] { return table_has("news.test", "Your browser"); }, 5000));
    EXPECT_EQ(app->profile_combo->text().toStdString(), "Work");
    EXPECT_EQ(app->ua_entry->text().toStdString(), "typed, not saved");
    const std::vector<std::string> lines = console_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Profile library changed by another program; reloaded."),
              lines.end());

    // The window's own actions, each on the library as it stands: the remembered rules stay.
    pick(app->profile_combo, 1);
    app->notes_entry->setText(QStringLiteral("saved"));
    click(app->save_button);
    app->rule_pattern_entry->setText(QStringLiteral("home.test"));
    pick(app->rule_profile_combo, 1);
    click(app->add_rule_button);
    select_rows({row_of("corp.test", "Work")});
    click(app->delete_rule_button);
    EXPECT_EQ(
        rules_on_disk(folder),
        (std::multimap<std::string, std::string>{
            {"wiki.corp.test", "Work"}, {"home.test", "Home"}, {"news.test", "Your browser"}}));

    // A rule of the user's own browser goes with Delete Selected like any other, and only it,
    // even beside a profile of that name.
    click(app->new_profile_button);
    app->profile_name_entry->setText(QStringLiteral("Your browser"));
    click(app->save_button);
    app->rule_pattern_entry->setText(QStringLiteral("news.test"));
    pick(app->rule_profile_combo, 2);
    click(app->add_rule_button);
    const int your_browser_row = static_cast<int>(table_rows().size()) - 1;
    ASSERT_EQ(table_rows()[static_cast<std::size_t>(your_browser_row)],
              std::make_pair(std::string("news.test"), std::string("Your browser")));
    ASSERT_TRUE(app->rules_model->is_your_browser(your_browser_row));
    ASSERT_FALSE(app->rules_model->is_your_browser(your_browser_row - 1));
    select_rows({your_browser_row});
    click(app->delete_rule_button);
    const Json library = library_on_disk(folder);
    EXPECT_EQ(library[YOUR_BROWSER_MEMBER], Json::array());
    EXPECT_EQ(library["profiles"][2]["rules"], Json::parse(R"([{"pattern": "news.test"}])"));
    EXPECT_EQ(library, app->session().library());
}

TEST_F(TwoWritersTest, TheSelectionFollowsAMovedProfileWithItsEdits) {
    write_library(TWO_PROFILES);
    start();
    pick(app->profile_combo, 1);  // Home
    app->notes_entry->setText(QStringLiteral("unsaved"));

    // Another program puts a profile first: Home is still selected, one place further, and
    // the edit stays.
    Json library = library_on_disk(folder);
    library["profiles"].insert(library["profiles"].begin(), Json{{"name", "First"}});
    save_json(profiles_path(), library);
    ASSERT_TRUE(eventually([&] { return app->profile_combo->count() == 3; }, 5000))
        << app->profile_combo->count();
    EXPECT_EQ(app->profile_combo->text().toStdString(), "Home");
    EXPECT_EQ(app->notes_entry->text().toStdString(), "unsaved");
    click(app->save_button);
    EXPECT_EQ(library_on_disk(folder)["profiles"][2]["notes"], "unsaved");
    EXPECT_EQ(library_on_disk(folder)["profiles"].size(), 3u);
}

// The profile whose form holds unsaved edits goes (another program removed or renamed it): the
// form stays as typed, the console says so, and Save stores it as a new profile. Without edits,
// the form follows the list.
TEST_F(TwoWritersTest, TheFormOfAProfileAnotherProgramRemovedOrRenamedIsSavedAsANewOne) {
    struct Case {
        const char* what;
        std::function<void(Json&)> change;    // of the library on disk, by another program
        std::vector<std::string> after_save;  // the profiles' names
    };
    const std::vector<Case> cases = {
        {"removed", [](Json& library) { library["profiles"].erase(1); }, {"Work", "Home"}},
        {"renamed",
         [](Json& library) { library["profiles"][1]["name"] = "House"; },
         {"Work", "House", "Home"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_library(TWO_PROFILES);
        start();
        pick(app->profile_combo, 1);  // Home
        app->notes_entry->setText(QStringLiteral("unsaved"));
        Json library = library_on_disk(folder);
        c.change(library);
        save_json(profiles_path(), library);
        const auto said = [this](const std::string& line) {
            const std::vector<std::string> lines = console_texts();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        ASSERT_TRUE(eventually(
            [&] { return said("The profile \"Home\" was changed or removed by another program."); },
            5000));
        EXPECT_TRUE(
            said("The form keeps what you typed for \"Home\"; Save stores it as a new "
                 "profile."));
        EXPECT_EQ(app->profile_name_entry->text().toStdString(), "Home");
        EXPECT_EQ(app->notes_entry->text().toStdString(), "unsaved");
        EXPECT_EQ(app->profile_combo->text().toStdString(), "Home");
        EXPECT_EQ(library_on_disk(folder), library);  // nothing written yet

        click(app->save_button);
        const Json saved = library_on_disk(folder);
        std::vector<std::string> names;
        for (const Json& profile : saved["profiles"])
            names.push_back(profile["name"].get<std::string>());
        EXPECT_EQ(names, c.after_save);
        EXPECT_EQ(saved["profiles"].back()["notes"], "unsaved");
        EXPECT_EQ(saved["profiles"].back()["user_agent"], "H");
        EXPECT_TRUE(said("The form was saved as a new profile."));
        EXPECT_EQ(app->profile_combo->text().toStdString(), "Home");
        EXPECT_EQ(app->profile_combo->currentIndex(), static_cast<int>(names.size()) - 1);
    }
}

// Without edits, a form whose profile went shows the profile now in its place.
TEST_F(TwoWritersTest, AnUneditedFormOfAProfileThatWentFollowsTheList) {
    write_library(TWO_PROFILES);
    start();
    pick(app->profile_combo, 1);  // Home
    Json library = library_on_disk(folder);
    library["profiles"].erase(1);
    save_json(profiles_path(), library);
    ASSERT_TRUE(eventually([&] { return app->profile_combo->count() == 1; }, 5000))
        << app->profile_combo->count();
    EXPECT_EQ(app->profile_combo->text().toStdString(), "Work");
    EXPECT_EQ(app->profile_name_entry->text().toStdString(), "Work");
    EXPECT_EQ(app->ua_entry->text().toStdString(), "W");
    click(app->save_button);
    EXPECT_EQ(library_on_disk(folder), library);
}

// Typing goes on through a reload: the field typed in is not set again (its text, cursor and
// undo stay), and a field the user left shows what another program stored in it.
TEST_F(TwoWritersTest, TypingThroughAReloadKeepsTheTextInOrderAndItsUndo) {
    struct Case {
        const char* what;
        QLineEdit* WindowParts::*typed;
        std::function<void(Json&)> change;  // of Work, by another program
        QLineEdit* WindowParts::*followed;  // a field that shows the change, or none
        std::string followed_text;
    };
    const std::vector<Case> cases = {
        {"a rule remembered for the profile, typing notes", &WindowParts::notes_entry,
         [](Json& work) {
             work["rules"].push_back({{"pattern", "wiki.corp.test"}});
         },
         nullptr, ""},
        {"a rule remembered for the profile, typing its name", &WindowParts::profile_name_entry,
         [](Json& work) {
             work["rules"].push_back({{"pattern", "wiki.corp.test"}});
         },
         nullptr, ""},
        {"its User-Agent stored elsewhere, typing notes", &WindowParts::notes_entry,
         [](Json& work) { work["user_agent"] = "W2"; }, &WindowParts::ua_entry, "W2"},
        {"its notes stored elsewhere, typing in them", &WindowParts::notes_entry,
         [](Json& work) { work["notes"] = "stored elsewhere"; }, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_library(TWO_PROFILES);
        start();
        QLineEdit* field = (*app).*c.typed;
        const std::string stored = field->text().toStdString();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, QStringLiteral("meeting notes"));

        Json library = library_on_disk(folder);
        c.change(library["profiles"][0]);
        save_json(profiles_path(), library);
        ASSERT_TRUE(eventually([&] { return app->session().library() == library; }, 5000));
        QTest::keyClicks(field, QStringLiteral(" 2pm"));

        EXPECT_EQ(field->text().toStdString(), stored + "meeting notes 2pm");
        EXPECT_EQ(field->cursorPosition(), field->text().size());
        if (c.followed != nullptr) {
            EXPECT_EQ(((*app).*c.followed)->text().toStdString(), c.followed_text);
        }
        EXPECT_TRUE(field->isUndoAvailable());
        while (field->isUndoAvailable())
            field->undo();
        EXPECT_EQ(field->text().toStdString(), stored);
    }
}

// A library removed while the window runs, then a rule remembered by another program (as
// tolvane-open keeps the chooser's answer): the window writes back the library it shows, and
// the rule joins it, so the profiles and the rule are both on disk.
TEST_F(TwoWritersTest, ALibraryRemovedWhileTheWindowRunsComesBackWithARememberedRule) {
    write_library(TWO_PROFILES);
    start();
    std::filesystem::remove(profiles_path());
    const std::string helper = std::string(TEST_HELPER_DIR) + "/remember_rules";
    std::vector<std::string> args = {helper, folder.string(), "0", "1"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t writer = 0;
    ASSERT_EQ(posix_spawn(&writer, helper.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = -1;
    // The window's event loop runs meanwhile: it is what writes the library back.
    ASSERT_TRUE(eventually([&] { return waitpid(writer, &status, WNOHANG) == writer; }, 20000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(rules_on_disk(folder), (std::multimap<std::string, std::string>{
                                         {"corp.test", "Work"}, {"w0-0.test", "Your browser"}}));
    EXPECT_EQ(library_on_disk(folder)["profiles"].size(), 2u);
    ASSERT_TRUE(eventually([&] { return table_has("w0-0.test", "Your browser"); }, 5000));
    EXPECT_EQ(app->profile_combo->count(), 2);
    EXPECT_EQ(app->session().library(), library_on_disk(folder));
    const std::vector<std::string> lines = console_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The library file was removed by another program; Tolvane wrote back the "
                        "library it shows."),
              lines.end());
}

// Another writer of the state (a second window) turns the ask switch on: this window's own
// writes of the state leave it on, and its box shows it.
TEST_F(TwoWritersTest, AnotherWritersAskSwitchStaysThroughTheWindowsOwnStateWrites) {
    start();
    ASSERT_FALSE(app->asking_checkbox->isChecked());
    Session second(folder);
    second.set_asking_for_unclaimed_links(true);
    click_checkbox(app->logging_checkbox);
    const Json state = Json::parse(read_file(state_path()));
    EXPECT_EQ(state.value(ASK_UNCLAIMED_MEMBER, false), true);
    EXPECT_EQ(state.value("logging_enabled", false), true);
    ASSERT_TRUE(eventually([&] { return app->asking_checkbox->isChecked(); }, 5000));
    EXPECT_EQ(app->session().state(), state);
}

// Delete pressed before the window saw that another program removed the selected profile:
// nothing is deleted, and the window shows the library as it now is and says why.
TEST_F(TwoWritersTest, DeleteOfAProfileAnotherProgramRemovedShowsTheLibraryAsItIs) {
    write_library(TWO_PROFILES);
    start();
    pick(app->profile_combo, 1);  // Home
    Json library = library_on_disk(folder);
    library["profiles"].erase(1);
    save_json(profiles_path(), library);
    app->delete_button->click();
    EXPECT_EQ(app->profile_combo->count(), 1);
    EXPECT_EQ(library_on_disk(folder), library);
    const std::vector<std::string> lines = console_texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The profile \"Home\" was changed or removed by another program."),
              lines.end());
}

TEST_F(TwoWritersTest, ALibraryLeftUnreadableIsKeptAndTheWindowGoesOn) {
    write_library(TWO_PROFILES);
    start();
    const std::string broken = "{\"profiles\": [";
    write_library(broken);
    const auto said = [this] {
        const std::vector<std::string> lines = console_texts();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Profile library unreadable") != std::string::npos;
        });
    };
    ASSERT_TRUE(eventually([&] { return said(); }, 5000));
    EXPECT_EQ(app->profile_combo->count(), 2);
    ASSERT_EQ(kept_copies(profiles_path(), UNREADABLE_LABEL).size(), 1u);
    EXPECT_EQ(read_file(kept_copies(profiles_path(), UNREADABLE_LABEL)[0]), broken);

    app->rule_pattern_entry->setText(QStringLiteral("home.test"));
    pick(app->rule_profile_combo, 1);
    click(app->add_rule_button);
    EXPECT_EQ(status_text(), "Rule added.");
    EXPECT_EQ(library_on_disk(folder), app->session().library());
    EXPECT_EQ(app->session().library()["profiles"].size(), 2u);
}

TEST_F(TwoWritersTest, TheAskSwitchIsStoredAndRestored) {
    start();
    ASSERT_FALSE(app->asking_checkbox->isChecked());
    click_checkbox(app->asking_checkbox);
    EXPECT_TRUE(app->asking_checkbox->isChecked());
    EXPECT_EQ(Json::parse(read_file(state_path())).value(ASK_UNCLAIMED_MEMBER, false), true);
    EXPECT_EQ(console().back().text, "Links no rule knows now ask where they open.");
    start();
    EXPECT_TRUE(app->asking_checkbox->isChecked());
    click_checkbox(app->asking_checkbox);
    EXPECT_EQ(Json::parse(read_file(state_path())).value(ASK_UNCLAIMED_MEMBER, true), false);
    EXPECT_EQ(console().back().text, "Links no rule knows go to your browser again.");
}

// Several programs remembering rules at once (200 in all) while the window adds and deletes
// rules and saves profiles: afterwards every rule is where the last action on it put it, and
// the window shows the library on disk.
TEST_F(TwoWritersTest, StressSeveralRememberingProgramsBesideTheWindowsActions) {
    write_library(TWO_PROFILES);
    start();
    constexpr int WRITERS = 4;
    constexpr int EACH = 50;
    const std::string helper = std::string(TEST_HELPER_DIR) + "/remember_rules";
    std::vector<pid_t> writers;
    for (int writer = 0; writer < WRITERS; ++writer) {
        std::vector<std::string> args = {helper, folder.string(), std::to_string(writer),
                                         std::to_string(EACH)};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        writers.push_back(pid);
    }

    std::multimap<std::string, std::string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string pattern = "s" + std::to_string(i) + ".test";
        app->rule_pattern_entry->setText(QString::fromStdString(pattern));
        pick(app->rule_profile_combo, 1);
        click(app->add_rule_button);
        expected.emplace(pattern, "Home");
        if (i % 5 == 4) {
            const std::string earlier = "s" + std::to_string(i - 2) + ".test";
            const int row = row_of(earlier, "Home");
            ASSERT_GE(row, 0) << earlier;
            select_rows({row});
            click(app->delete_rule_button);
            expected.erase(earlier);
        }
        if (i % 7 == 0) {
            pick(app->profile_combo, 0);
            app->ua_entry->setText(QString::fromStdString("W" + std::to_string(i)));
            click(app->save_button);
        }
        QTest::qWait(2);
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    expected.emplace("corp.test", "Work");
    for (int writer = 0; writer < WRITERS; ++writer) {
        for (int i = 0; i < EACH; ++i) {
            expected.emplace("w" + std::to_string(writer) + "-" + std::to_string(i) + ".test",
                             i % 4 == 3 ? "Your browser" : (i % 2 == 0 ? "Work" : "Home"));
        }
    }
    EXPECT_EQ(rules_on_disk(folder), expected);
    EXPECT_EQ(library_on_disk(folder)["profiles"][0]["user_agent"], "W35");
    ASSERT_TRUE(eventually([&] { return table_rows().size() == expected.size(); }, 5000))
        << table_rows().size();
    EXPECT_EQ(app->session().library(), library_on_disk(folder));
}

}  // namespace
}  // namespace tolvane::testing
