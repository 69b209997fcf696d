// The logging switch: the state document, the session log file and the console.
#include <QScrollBar>

#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

// Clicks the logging switch of a real window and compares three records of what follows: the state
// document, the session log file and the console. The fixture flips the switch and reads the log
// back; each test starts a window, acts on it and then checks those records. Library and state
// text must be written before start(), which reads them. An expected log line is this time stamp
// pattern followed by the escaped message.
const char* const STAMP = "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\] ";

// Puts a backslash before each character that is special in a regular expression, so a message
// matches only itself: "Ready." becomes "Ready\." and its dot no longer stands for any character.
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

class LoggingTest : public AppTest {
  protected:
    void toggle() {
        QCheckBox* box = app->logging_checkbox;
        // The indicator sits at the left edge of the check button.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }

    // The one session log file, or an empty path when there is not exactly one.
    std::filesystem::path log_file() const {
        const auto files = files_in(log_dir());
        return files.size() == 1 ? files[0] : std::filesystem::path();
    }

    // Reads the file anew on each call, so a result kept in a variable does not grow with the log;
    // tests call it again after further actions.
    std::vector<std::string> log_lines() const { return lines_of(read_file(log_file())); }

    static void expect_logged(const std::string& line, const std::string& message) {
        EXPECT_TRUE(matches(line, STAMP + escaped(message))) << line;
    }
};

TEST_F(LoggingTest, TickingAndClearingTheSwitch) {
    WindowParts& tolvane = start();
    pick(tolvane.browser_combo, 2);  // shown, but not what the switch records
    toggle();

    ASSERT_TRUE(tolvane.logging_checkbox->isChecked());
    EXPECT_TRUE(tolvane.session().logging_enabled());
    EXPECT_EQ(read_file(state_path()), to_json_text(Json{{"last_browser", "chromium"},
                                                         {"last_url", DEFAULT_URL},
                                                         {"logging_enabled", true}}));
    const std::filesystem::path file = log_file();
    // Stops the test here when there is no log file or more than one, since the name taken from it
    // is used in the checks below.
    ASSERT_FALSE(file.empty());
    const std::string name = file.filename().string();
    EXPECT_TRUE(matches(name, "tolvane_[0-9]{8}_[0-9]{6}\\.log")) << name;
    EXPECT_EQ(console().back().text, "System logging enabled: " + name);
    EXPECT_EQ(console().back().colour, GOOD_COLOUR);
    EXPECT_EQ(status_text(), "Ready.");
    // The message announcing the log is also its first line, so the log must be open before that
    // message is sent.
    ASSERT_EQ(log_lines().size(), 1u);
    expect_logged(log_lines()[0], "System logging enabled: " + name);

    click(tolvane.new_profile_button);
    pick(tolvane.profile_combo, 0);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    expect_logged(lines[1], "New profile created.");
    expect_logged(lines[2], "Selected profile: New Profile");

    toggle();
    EXPECT_FALSE(tolvane.logging_checkbox->isChecked());
    EXPECT_EQ(tolvane.session().logger(), nullptr);
    EXPECT_EQ(read_file(state_path()), to_json_text(Json{{"last_browser", "chromium"},
                                                         {"last_url", DEFAULT_URL},
                                                         {"logging_enabled", false}}));
    EXPECT_EQ(console().back().text, "System logging disabled.");
    EXPECT_EQ(console().back().colour, WARN_COLOUR);
    // Still the text from the new profile click: flipping the switch speaks through the console
    // and leaves the status line alone.
    EXPECT_EQ(status_text(), "Profile created.");
    lines = log_lines();
    ASSERT_EQ(lines.size(), 4u);
    // The farewell is logged too, so it has to be sent before the logger is dropped.
    expect_logged(lines[3], "System logging disabled.");

    // Later messages reach only the console.
    click(tolvane.new_profile_button);
    EXPECT_EQ(console().back().text, "New profile created.");
    // Compares with the copy read just after switching off. A second log file would fail this as
    // well, because log_file() then finds no single file.
    EXPECT_EQ(log_lines(), lines);
}

TEST_F(LoggingTest, TheSwitchWritesOnlyItsOwnKey) {
    struct Case {
        const char* label;
        const char* state;
        Json after;  // the state document after one click
    };
    const std::vector<Case> cases = {
        {"keys that the file lacks stay absent", R"({"last_url": "https://s.test", "x": 1})",
         Json{{"last_url", "https://s.test"}, {"x", 1}, {"logging_enabled", true}}},
        {"a string that counts as on is cleared in its place",
         R"({"logging_enabled": "no", "last_browser": "brave"})",
         Json{{"logging_enabled", false}, {"last_browser", "brave"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(log_dir());
        write_state(c.state);
        start();
        toggle();
        // Compared as text, so key order and layout count along with the values.
        EXPECT_EQ(read_file(state_path()), to_json_text(c.after));
        EXPECT_EQ(app->logging_checkbox->isChecked(), c.after["logging_enabled"].get<bool>());
    }
}

TEST_F(LoggingTest, StartUpRestoresTheSwitchWithoutWritingTheState) {
    struct Case {
        const char* value;  // JSON text of logging_enabled, nullptr: no such key
        bool on;
    };
    // Any non-empty string or array counts as on, whatever it holds: "false" and [0] both tick the
    // switch. Zero, the empty string, null, the empty array and a missing key leave it off.
    const std::vector<Case> cases = {
        {"true", true}, {R"("false")", true}, {"1", true},     {"[0]", true}, {"false", false},
        {"0", false},   {R"("")", false},     {"null", false}, {"[]", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "missing");
        // Logs of earlier cases must go: log_file() needs exactly one file, and the cases that are
        // off expect no log folder at all.
        std::filesystem::remove_all(log_dir());
        const std::string state =
            c.value
                ? std::string("{\"last_browser\":\"brave\",\"logging_enabled\":") + c.value + "}"
                : std::string("{\"last_browser\":\"brave\"}");
        write_state(state);
        WindowParts& tolvane = start();

        EXPECT_EQ(tolvane.logging_checkbox->isChecked(), c.on);
        EXPECT_EQ(tolvane.session().logging_enabled(), c.on);
        // The state was written compactly and without last_url, so a start that saved it again
        // with other spacing or added keys would show here.
        EXPECT_EQ(read_file(state_path()), state);
        EXPECT_EQ(tolvane.browser_combo->text().toStdString(), "brave");
        EXPECT_EQ(status_text(), "Ready.");
        const auto lines = console();
        if (!c.on) {
            EXPECT_FALSE(std::filesystem::exists(log_dir()));
            // The library is empty: the first steps follow.
            ASSERT_EQ(lines.size(), 1u + first_step_lines());
            EXPECT_TRUE(lines[0].text.starts_with("Tolvane initialized on ")) << lines[0].text;
            continue;
        }
        const std::filesystem::path file = log_file();
        ASSERT_FALSE(file.empty());
        const std::string restored = "System logging restored: " + file.filename().string();
        // The restored and initialized messages, then the first steps.
        ASSERT_EQ(lines.size(), 2u + first_step_lines());
        EXPECT_EQ(lines[0].text, restored);
        EXPECT_EQ(lines[0].colour, GOOD_COLOUR);
        EXPECT_TRUE(lines[1].text.starts_with("Tolvane initialized on ")) << lines[1].text;
        EXPECT_EQ(lines[1].colour, MUTED_COLOUR);
        const auto logged = log_lines();
        // The first steps reach the console but not the log, so the file holds two lines however
        // many of them there are.
        ASSERT_EQ(logged.size(), 2u);
        expect_logged(logged[0], restored);
        expect_logged(logged[1], lines[1].text);
    }
}

TEST_F(LoggingTest, AMessageWithLineBreaksFillsSeveralLinesButIsStampedOnce) {
    // In a raw string the \n stays two characters; the JSON parser turns it into the line break
    // inside the name.
    write_library(R"({"profiles": [{"name": "First\nSecond"}]})");
    WindowParts& tolvane = start();
    toggle();
    pick(tolvane.profile_combo, 0);

    const auto lines = console();
    // Keeps size() - 2 below from wrapping round to a huge index.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].text, "Selected profile: First");
    EXPECT_EQ(lines[lines.size() - 2].colour, ACCENT_COLOUR);
    EXPECT_EQ(lines.back().text, "Second");
    EXPECT_EQ(lines.back().colour, ACCENT_COLOUR);
    const auto logged = log_lines();
    // One line from switching on, then two from the single selection message; its second line
    // carries no stamp.
    ASSERT_EQ(logged.size(), 3u);
    expect_logged(logged[1], "Selected profile: First");
    EXPECT_EQ(logged[2], "Second");
}

TEST_F(LoggingTest, TextTypedIntoTheConsoleStaysThereOnly) {
    write_library(R"({"profiles": [{"name": "Work"}]})");
    WindowParts& tolvane = start();
    toggle();
    tolvane.log_text->moveCursor(QTextCursor::End);
    QTest::keyClicks(tolvane.log_text, "typed");
    pick(tolvane.profile_combo, 0);

    // The message follows the typed text on its line, in its own colour.
    EXPECT_EQ(console().back().text, "typedSelected profile: Work");
    const auto logged = log_lines();
    // Switching on and the selection make two lines. The log takes the message itself, not the
    // console's text, so "typed" is missing from it.
    ASSERT_EQ(logged.size(), 2u);
    expect_logged(logged[1], "Selected profile: Work");
}

TEST_F(LoggingTest, EachMessageScrollsTheConsoleToItsEnd) {
    write_library(R"({"profiles": [{"name": "Work"}]})");
    WindowParts& tolvane = start();
    window->show();
    // The scroll range depends on the laid-out size of the console, so the window has to be on
    // screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Picking the same profile again still adds a message, which fills the console beyond its
    // visible height.
    for (int i = 0; i < 80; ++i)
        pick(tolvane.profile_combo, 0);
    QScrollBar* scroll = tolvane.log_text->verticalScrollBar();
    // With nothing to scroll, value and maximum would both be 0 and the next check would prove
    // nothing.
    ASSERT_GT(scroll->maximum(), 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
    scroll->setValue(0);  // the user scrolls back
    pick(tolvane.profile_combo, 0);
    EXPECT_EQ(scroll->value(), scroll->maximum());
}

}  // namespace
}  // namespace tolvane::testing
