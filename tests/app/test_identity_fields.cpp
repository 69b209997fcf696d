// The profile form's two identity fields, "Opens links in" and "Own browser data": what
// selecting a profile shows, what Save, New Profile and Delete Profile make of them, and packs
// that carry them, odd values included, through Export and Import as read.
#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace widgets;

// What the two fields show.
struct Shown {
    std::string opens_in;
    bool own_data;
    bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& shown) {
    return out << "{" << shown.opens_in << ", " << (shown.own_data ? "ticked" : "unticked") << "}";
}

class IdentityFieldsTest : public AppTest {
  protected:
    Shown shown() const {
        return {app->opens_in_combo->text().toStdString(), app->own_data_checkbox->isChecked()};
    }

    // Picks profile `position` in the left panel's selector as a user does.
    void pick_profile(int position) { pick(app->profile_combo, position); }

    Json parse_stored() const { return parse(read_file(profiles_path())); }
    Json stored(std::size_t position) const { return parse_stored().at("profiles").at(position); }

    std::string data_folder(const std::string& name) const {
        return (folder / "browser-data" / name).string();
    }

    std::string stays_line(const std::string& profile, const std::string& name) const {
        return "Browser data of \"" + profile + "\" stays in " + data_folder(name) +
               "; delete that folder to forget its logins.";
    }

    // Every console line that says where browser data stays, with its colour.
    std::vector<std::pair<std::string, std::string>> stays_lines() const {
        std::vector<std::pair<std::string, std::string>> found;
        for (const ConsoleLine& line : console()) {
            if (line.text.starts_with("Browser data of"))
                found.emplace_back(line.text, line.colour);
        }
        return found;
    }
};

const char* const LAST_LAUNCH = "Last launch's browser";

// Each kind of value a library may hold, as the form shows it: a family by its entry, a hand
// edit as it is, and any browser_data but null as ticked (a launch is what refuses odd ones).
const char* const SHOWN_LIBRARY = R"({"profiles": [
    {"name": "Plain"},
    {"name": "Chromium", "browser": "chromium", "browser_data": "Chromium"},
    {"name": "Chrome", "browser": "chrome"},
    {"name": "Brave", "browser": " brave ", "browser_data": "B 2"},
    {"name": "Firefox", "browser": "firefox", "browser_data": "Firefox"},
    {"name": "Opera", "browser": "opera", "browser_data": "../escape"},
    {"name": "Numbers", "browser": 7, "browser_data": 7},
    {"name": "Nulls", "browser": null, "browser_data": null},
    {"name": "Blank", "browser": "  ", "browser_data": ""}]})";

TEST_F(IdentityFieldsTest, SelectingAProfileShowsItsBrowserAndData) {
    write_library(SHOWN_LIBRARY);
    WindowParts& tolvane = start();
    EXPECT_EQ(combo_entries(tolvane.opens_in_combo),
              (std::vector<std::string>{LAST_LAUNCH, "chromium", "chrome", "brave", "firefox"}));
    EXPECT_EQ(tolvane.opens_in_combo->accessibleName().toStdString(), "Opens links in");
    EXPECT_EQ(tolvane.own_data_checkbox->text().toStdString(), "Own browser data");
    EXPECT_EQ(shown(), (Shown{LAST_LAUNCH, false}));  // the first profile, at start-up

    struct Row {
        int position;
        Shown expected;
        int entry;  // the selector's entry, -1 for a text that is none of them
    };
    const std::vector<Row> rows = {
        {1, {"chromium", true}, 1},   {2, {"chrome", false}, 2},   {3, {"brave", true}, 3},
        {4, {"firefox", true}, 4},    {5, {"opera", true}, -1},    {6, {"7", true}, -1},
        {7, {LAST_LAUNCH, false}, 0}, {8, {LAST_LAUNCH, true}, 0}, {0, {LAST_LAUNCH, false}, 0},
        {4, {"firefox", true}, 4},    {2, {"chrome", false}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.position);
        pick_profile(row.position);
        EXPECT_EQ(shown(), row.expected);
        if (row.entry >= 0) {
            EXPECT_EQ(tolvane.opens_in_combo->currentIndex(), row.entry);
        }
    }
    // Looking changes nothing.
    EXPECT_EQ(parse_stored(), parse(SHOWN_LIBRARY));
}

TEST_F(IdentityFieldsTest, SaveStoresWhatTheFieldsShow) {
    struct Case {
        const char* label;
        std::string profile;  // the one profile of the library, before Save
        std::string new_name;
        int pick_entry;  // -1: the selector is left as it is
        std::optional<bool> tick;
        Json expected_browser;  // null: no member
        Json expected_data;
        bool stays;  // the console says where the folder stays
    };
    const std::vector<Case> cases = {
        {"a family and own data", R"({"name": "Work"})", "Work", 4, true, "firefox", "Work", false},
        {"a name that is no folder name", R"({"name": "Work"})", "../A/B", 1, true, "chromium",
         "-A-B", false},
        {"renamed, the folder stays", R"({"name": "Work", "browser": "brave",
                                          "browser_data": "Work"})",
         "Job", -1, std::nullopt, "brave", "Work", false},
        {"back to the last launch's browser, unticked",
         R"({"name": "Work", "browser": "brave", "browser_data": "Work"})", "Work", 0, false,
         nullptr, nullptr, true},
        {"odd values saved as they are shown", R"({"name": "Odd", "browser": "opera",
                                                    "browser_data": "../escape"})",
         "Odd", -1, std::nullopt, "opera", "../escape", false},
        {"a number kept ticked", R"({"name": "N", "browser_data": 7})", "N", -1, std::nullopt,
         nullptr, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_library(R"({"profiles": [)" + c.profile + "]}");
        WindowParts& tolvane = start();
        tolvane.profile_name_entry->setText(QString::fromStdString(c.new_name));
        if (c.pick_entry >= 0)
            pick(tolvane.opens_in_combo, c.pick_entry);
        if (c.tick)
            tolvane.own_data_checkbox->setChecked(*c.tick);
        click(tolvane.save_button);

        const Json profile = stored(0);
        EXPECT_EQ(profile.value("name", ""), c.new_name);
        EXPECT_EQ(profile.contains("browser") ? profile["browser"] : Json(), c.expected_browser);
        EXPECT_EQ(profile.contains("browser_data") ? profile["browser_data"] : Json(),
                  c.expected_data);
        const std::string shown_browser =
            c.expected_browser.is_string() ? c.expected_browser.get<std::string>() : LAST_LAUNCH;
        EXPECT_EQ(shown(), (Shown{shown_browser, !c.expected_data.is_null()}));
        EXPECT_EQ(status_text(), "Profile saved.");
        if (c.stays) {
            EXPECT_EQ(stays_lines(), (std::vector<std::pair<std::string, std::string>>{
                                         {stays_line(c.new_name, "Work"), MUTED_COLOUR}}));
            EXPECT_EQ(console().back().text, stays_line(c.new_name, "Work"));
        } else {
            EXPECT_TRUE(stays_lines().empty());
        }
        // Only a launch makes the folder.
        EXPECT_FALSE(fs::exists(folder / "browser-data"));
    }
}

TEST_F(IdentityFieldsTest, TwoProfilesTickedFromOneNameGetTwoFolders) {
    write_library(R"({"profiles": [{"name": "Work", "browser_data": "Work"}, {"name": "Work"}]})");
    WindowParts& tolvane = start();
    pick_profile(1);
    tolvane.own_data_checkbox->setChecked(true);
    click(tolvane.save_button);
    EXPECT_EQ(stored(1)["browser_data"], "Work 2");
    EXPECT_EQ(stored(0)["browser_data"], "Work");
}

TEST_F(IdentityFieldsTest, NewProfileStartsWithTheLastLaunchsBrowserUnticked) {
    write_library(R"({"profiles": [{"name": "Work", "browser": "firefox",
                                    "browser_data": "Work"}]})");
    WindowParts& tolvane = start();
    ASSERT_EQ(shown(), (Shown{"firefox", true}));
    click(tolvane.new_profile_button);
    EXPECT_EQ(shown(), (Shown{LAST_LAUNCH, false}));
    EXPECT_EQ(tolvane.opens_in_combo->currentIndex(), 0);
    EXPECT_EQ(stored(1), new_profile_json());

    // Saved as it starts, the new profile gains neither member; the first keeps both.
    click(tolvane.save_button);
    EXPECT_FALSE(stored(1).contains("browser"));
    EXPECT_FALSE(stored(1).contains("browser_data"));
    EXPECT_EQ(stored(0)["browser"], "firefox");
    EXPECT_EQ(stored(0)["browser_data"], "Work");
    pick_profile(0);
    EXPECT_EQ(shown(), (Shown{"firefox", true}));
    EXPECT_TRUE(stays_lines().empty());
}

TEST_F(IdentityFieldsTest, DeleteProfileLeavesTheDataAndSaysWhere) {
    write_library(R"({"profiles": [
        {"name": "Home", "browser": "chrome"},
        {"name": "Work", "browser": "firefox", "browser_data": "Work"},
        {"name": "Odd", "browser_data": "../escape"}]})");
    const fs::path cookies = folder / "browser-data" / "Work" / "firefox" / "cookies.sqlite";
    write_file(cookies, "logins");
    WindowParts& tolvane = start();

    pick_profile(2);
    click(tolvane.delete_button);  // a name that can be no folder: nothing to say
    EXPECT_TRUE(stays_lines().empty());
    EXPECT_EQ(shown(), (Shown{"firefox", true}));  // Work is selected now

    click(tolvane.delete_button);
    EXPECT_EQ(console().back().text, stays_line("Work", "Work"));
    EXPECT_EQ(console().back().colour, MUTED_COLOUR);
    EXPECT_EQ(console()[console().size() - 2].text, "Deleted profile: Work");
    EXPECT_EQ(stays_lines().size(), 1u);
    EXPECT_EQ(read_file(cookies), "logins");
    EXPECT_EQ(shown(), (Shown{"chrome", false}));  // Home is selected now
    EXPECT_EQ(parse_stored(), parse(R"({"profiles": [{"name": "Home", "browser": "chrome"}]})"));
}

// Odd values come in, are shown as well as they can be, and go out again byte for byte; the
// folders of the replaced library that the pack does not name are said to stay.
TEST_F(IdentityFieldsTest, PacksCarryBothFieldsAsRead) {
    write_library(R"({"profiles": [
        {"name": "Old", "browser": "firefox", "browser_data": "Old"},
        {"name": "Kept", "browser_data": "Kept"}]})");
    const std::string pack_text =
        R"({"profiles":[{"name":"Opera","browser":"opera","browser_data":"../escape",)"
        R"("rules":[{"pattern":"*.o.test"}]},{"name":"Seven","browser":7,"browser_data":7},)"
        R"({"name":"Kept","browser":"brave","browser_data":"Kept","colour":"red"}],"by":"hand"})";
    write_file(folder / "in.json", pack_text);
    WindowParts& tolvane = start();
    dialogs.open_answers.push_back(QString::fromStdString((folder / "in.json").string()));
    click(tolvane.import_button);

    EXPECT_EQ(status_text(), "Profiles imported.");
    EXPECT_EQ(parse_stored(), parse(pack_text));
    EXPECT_EQ(stays_lines(), (std::vector<std::pair<std::string, std::string>>{
                                 {stays_line("Old", "Old"), MUTED_COLOUR}}));
    EXPECT_EQ(shown(), (Shown{"opera", true}));
    pick_profile(1);
    EXPECT_EQ(shown(), (Shown{"7", true}));
    pick_profile(2);
    EXPECT_EQ(shown(), (Shown{"brave", true}));
    EXPECT_TRUE(dialogs.boxes.empty());

    dialogs.save_answers.push_back(QString::fromStdString((folder / "out.json").string()));
    click(tolvane.export_button);
    EXPECT_EQ(parse(read_file(folder / "out.json")), parse(pack_text));
    EXPECT_EQ(read_file(folder / "out.json"), read_file(profiles_path()));

    // Exported, then imported into a fresh folder: the fields show the same again.
    write_file(folder / "in.json", read_file(folder / "out.json"));
    write_library(R"({"profiles": []})");
    start();
    dialogs.open_answers.push_back(QString::fromStdString((folder / "in.json").string()));
    click(app->import_button);
    EXPECT_EQ(parse_stored(), parse(pack_text));
    EXPECT_EQ(shown(), (Shown{"opera", true}));
    EXPECT_TRUE(stays_lines().empty());
}

}  // namespace
}  // namespace tolvane::testing
