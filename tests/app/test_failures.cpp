// Writes that fail: the action stops right after its change in memory, reports nothing,
// and the window goes on working. Tests run as root, so a folder standing where a file
// must be written is what makes a write fail.
#include <functional>

#include "../support/stderr_capture.hpp"
#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

using Rows = std::vector<std::pair<std::string, std::string>>;

class FailuresTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // Needs `folder` from the base fixture, so the base set-up goes first. The fake chromium
        // is the one browser the tests add, and PATH is pointed at its folder.
        browsers = std::make_unique<FakeBrowsers>(folder / "bin");
        browsers->add("chromium");
        path = std::make_unique<ScopedEnv>("PATH", browsers->bin().string());
    }

    void TearDown() override {
        // Dropped before the base class tears down, the reverse of the order in SetUp().
        path.reset();
        AppTest::TearDown();
    }

    // The file has to go first, since create_directories() doesn't replace a regular file. Missing
    // parent folders are created too, so this also works before anything was saved. The folder
    // stays empty, which lets a test lift the obstacle with a plain remove().
    static void put_folder_at(const std::filesystem::path& file) {
        std::filesystem::remove(file);
        std::filesystem::create_directories(file);
    }

    std::unique_ptr<FakeBrowsers> browsers;
    std::unique_ptr<ScopedEnv> path;
};

TEST_F(FailuresTest, NewProfileOnAnUnwritableLibraryKeepsTheProfileInMemoryOnly) {
    // Placed before start(), so the program comes up with no library to read and the new profile
    // is the first one, at index 0.
    put_folder_at(profiles_path());
    TolvaneApp& tolvane = start();
    // Created after start(), so the text holds what the click wrote to stderr and nothing from the
    // start-up.
    CerrCapture captured;
    click(tolvane.new_profile_button);
    const std::string reported = captured.text();

    EXPECT_NE(reported.find(profiles_path().string()), std::string::npos) << reported;
    // The profile is in the data while the selector and the name field below are still empty: the
    // write comes between the change in memory and the refresh of the widgets.
    EXPECT_EQ(tolvane.profiles_data, library_json({new_profile_json()}));
    EXPECT_EQ(tolvane.current_profile_index, 0u);
    EXPECT_EQ(tolvane.profile_combo->count(), 0);
    EXPECT_EQ(tolvane.profile_name_entry->text().toStdString(), "");
    EXPECT_EQ(console().size(), 1u);
    EXPECT_EQ(status_text(), "Ready.");
    EXPECT_TRUE(dialogs.boxes.empty());

    std::filesystem::remove(profiles_path());
    click(tolvane.new_profile_button);
    // The failed profile was never rolled back, so this click stores two. Both carry the same
    // name, and the selector lists both.
    EXPECT_EQ(read_file(profiles_path()),
              to_json_text(library_json({new_profile_json(), new_profile_json()})));
    EXPECT_EQ(combo_entries(tolvane.profile_combo),
              (std::vector<std::string>{"New Profile", "New Profile"}));
    EXPECT_EQ(console().back().text, "New profile created.");
    EXPECT_EQ(status_text(), "Profile created.");
}

TEST_F(FailuresTest, EveryLibraryChangeStopsAtAFailedWrite) {
    // Two profiles, one with a rule, so that deleting, renaming and removing a rule each have
    // something to act on and leave a result that differs from the start.
    const Json library = library_json({profile_json("A", "ua-a", {}, "", rules_json({"a.test"})),
                                       profile_json("B", "ua-b", {}, "")});
    const Json pack = library_json({profile_json("P", "ua-p", {}, "")});
    write_file(folder / "pack.json", to_json_text(pack));

    struct Case {
        const char* label;
        int picked;  // the profile selected before the action
        // These capture `this` and read `app` when called, because start() runs again for every
        // case and an app reference taken here would be out of date.
        std::function<void()> act;
        // Builds the expected library from `library` or `pack`, which the lambdas hold by
        // reference; both have to outlive `cases`.
        std::function<Json()> in_memory;
        // Adding to A and B selects index 2, and deleting index 1 falls back to 0. An import keeps
        // the picked index 1, although the library in memory then holds just P, because the action
        // stops before the selection is updated.
        std::size_t index;  // current_profile_index afterwards
    };
    const std::vector<Case> cases = {
        {"New Profile", 0, [this] { click(app->new_profile_button); },
         [&] {
             Json j = library;
             j["profiles"].push_back(new_profile_json());
             return j;
         },
         2},
        {"Save Profile", 0,
         [this] {
             app->profile_name_entry->setText("Renamed");
             click(app->save_button);
         },
         [&] {
             Json j = library;
             j["profiles"][0]["name"] = "Renamed";
             return j;
         },
         0},
        {"Delete Profile", 1, [this] { click(app->delete_button); },
         [&] {
             Json j = library;
             j["profiles"].erase(1);
             return j;
         },
         0},
        {"Add Rule", 0,
         [this] {
             // The rule goes to the profile chosen in this selector, so it is picked before the
             // button is clicked.
             pick(app->rule_profile_combo, 0);
             app->rule_pattern_entry->setText("new.test");
             click(app->add_rule_button);
         },
         [&] {
             Json j = library;
             j["profiles"][0]["rules"].push_back(Json{{"pattern", "new.test"}});
             return j;
         },
         0},
        {"Delete Selected", 0,
         [this] {
             select_rows({0});
             click(app->delete_rule_button);
         },
         [&] {
             Json j = library;
             j["profiles"][0]["rules"] = Json::array();
             return j;
         },
         0},
        {"Import Profiles", 1,
         [this] {
             // The answer is queued before the click, since the file dialog asks for it while the
             // click is being handled.
             dialogs.open_answers.push_back(
                 QString::fromStdString((folder / "pack.json").string()));
             click(app->import_button);
         },
         [&] { return pack; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the previous case left behind, including the library file its last step
        // stored.
        std::filesystem::remove_all(folder / "profiles");
        write_library(to_json_text(library));
        TolvaneApp& tolvane = start();
        pick(tolvane.profile_combo, c.picked);
        // Comes after start() and the pick: the program must first load the real library, and only
        // the write made by the action may fail.
        put_folder_at(profiles_path());
        // Taken after the pick and just before the action, so any later difference is the action's
        // own doing.
        const auto console_before = console_texts();
        const std::string shown_before = tolvane.profile_combo->text().toStdString();
        c.act();

        const Json expected = c.in_memory();
        EXPECT_EQ(tolvane.profiles_data, expected);
        EXPECT_EQ(tolvane.current_profile_index, c.index);
        // Nothing after the write ran: the widgets still show the library as it was.
        EXPECT_EQ(combo_entries(tolvane.profile_combo), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(tolvane.profile_combo->text().toStdString(), shown_before);
        EXPECT_EQ(table_rows(), (Rows{{"a.test", "A"}}));
        EXPECT_EQ(console_texts(), console_before);
        EXPECT_EQ(status_text(), "Ready.");
        EXPECT_TRUE(dialogs.boxes.empty());
        // The failed write neither removed nor replaced the folder in its way.
        EXPECT_TRUE(std::filesystem::is_directory(profiles_path()));

        // The next change that can be written stores this one too.
        std::filesystem::remove(profiles_path());
        click(tolvane.new_profile_button);
        // Builds on the state after the failed action. The "New Profile" case ends with four
        // profiles, A, B and two new ones, and the "Import Profiles" case with P and one new one.
        Json stored = expected;
        stored["profiles"].push_back(new_profile_json());
        EXPECT_EQ(read_file(profiles_path()), to_json_text(stored));
        EXPECT_EQ(console().back().text, "New profile created.");
        EXPECT_EQ(status_text(), "Profile created.");
    }
}

TEST_F(FailuresTest, AnUnwritableStateDocumentStopsLaunchAndTheSwitch) {
    write_library(to_json_text(library_json({profile_json("Work", "UA", {}, "")})));
    put_folder_at(state_path());
    TolvaneApp& tolvane = start();
    // The spaces around the address are there to be trimmed: the state below holds it without
    // them.
    tolvane.url_entry->setText(" https://typed.test ");
    click(tolvane.launch_button);

    // Browser and address are already recorded in memory when the write fails, but the status
    // stays at "Ready." because the launch went no further.
    EXPECT_EQ(tolvane.state, (Json{{"last_browser", "chromium"},
                                   {"last_url", "https://typed.test"},
                                   {"logging_enabled", false}}));
    EXPECT_EQ(console().size(), 1u);
    EXPECT_EQ(status_text(), "Ready.");
    EXPECT_TRUE(dialogs.boxes.empty());

    QCheckBox* box = tolvane.logging_checkbox;
    // Clicks near the left edge, on the indicator. QTest would otherwise click the widget's
    // centre, which misses when the box is wider than its indicator and text, as a check box
    // reacts only there.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(tolvane.state["logging_enabled"], true);
    // The state is written before the logger is created, so the failed write leaves the box
    // checked and the setting on with no logger and no log folder.
    EXPECT_EQ(tolvane.logger, nullptr);
    EXPECT_FALSE(std::filesystem::exists(log_dir()));
    EXPECT_EQ(console().size(), 1u);

    // Once the state can be written, the next launch starts the only browser.
    std::filesystem::remove(state_path());
    click(tolvane.launch_button);
    EXPECT_EQ(browsers->wait_for("chromium").size(), 1u);
    // Exactly one record also shows that the first click, whose state write failed, started no
    // browser.
    EXPECT_EQ(browsers->records("chromium").size(), 1u);
    EXPECT_EQ(status_text(), "Launched chromium with Work");
    // The file now holds the changes of both failed actions: the address from the launch and the
    // setting from the switch.
    EXPECT_EQ(read_file(state_path()), to_json_text(Json{{"last_browser", "chromium"},
                                                         {"last_url", "https://typed.test"},
                                                         {"logging_enabled", true}}));
}

TEST_F(FailuresTest, AnUnwritableSessionLogStopsEachActionAfterItsConsoleLine) {
    write_library(to_json_text(library_json({profile_json("Work", "UA", {}, "")})));
    TolvaneApp& tolvane = start();
    QCheckBox* box = tolvane.logging_checkbox;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    const auto files = files_in(log_dir());
    ASSERT_EQ(files.size(), 1u);
    // Swapping the file by its path makes the next line fail only because the logger opens the
    // file for each write. A logger that kept it open would go on writing to the removed file.
    put_folder_at(files[0]);

    click(tolvane.new_profile_button);
    EXPECT_EQ(console().back().text, "New profile created.");
    EXPECT_EQ(status_text(), "Ready.");
    // The library was saved and the selector refilled before the log line was tried, so a failing
    // log costs only the steps after the console line, here the status text.
    EXPECT_EQ(read_file(profiles_path()),
              to_json_text(library_json({profile_json("Work", "UA", {}, ""), new_profile_json()})));
    EXPECT_EQ(tolvane.profile_combo->count(), 2);

    // Selects Work, the profile the launch line below has to name; the one just created stands at
    // index 1.
    pick(tolvane.profile_combo, 0);
    click(tolvane.launch_button);
    EXPECT_EQ(console().back().text, "Launch requested: browser=chromium profile=Work");
    EXPECT_EQ(status_text(), "Ready.");
    EXPECT_TRUE(std::filesystem::exists(state_path()));

    // Switching off stores the setting and prints its line first. The log write then fails before
    // the logger is released, which is why it is still there below.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(console().back().text, "System logging disabled.");
    EXPECT_EQ(parse(read_file(state_path()))["logging_enabled"], false);
    EXPECT_NE(tolvane.logger, nullptr);  // the failing logger stays active

    tolvane.url_entry->setText("https://m.test");
    click(tolvane.match_button);
    EXPECT_EQ(console().back().text, "Rule match for https://m.test: Work");
    EXPECT_EQ(status_text(), "Ready.");
    EXPECT_TRUE(dialogs.boxes.empty());
    // The earlier launch stopped at its log line, after saving the state but before starting the
    // browser.
    EXPECT_TRUE(browsers->records("chromium").empty());
}

}  // namespace
}  // namespace tolvane::testing
