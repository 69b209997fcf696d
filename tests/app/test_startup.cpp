#include <QGroupBox>

#include "test_support.hpp"

namespace tolvane::testing {
namespace {

using StartupTest = AppTest;

TEST_F(StartupTest, FirstStartInAnEmptyFolderCreatesNothing) {
    WindowParts& tolvane = start();
    EXPECT_EQ(window->windowTitle().toStdString(), std::string("Tolvane v") + VERSION);
    EXPECT_EQ(window->size(), QSize(1280, 860));
    EXPECT_EQ(window->minimumSize(), QSize(1080, 760));
    EXPECT_EQ(tolvane.browser_combo->text().toStdString(), "chromium");
    EXPECT_EQ(tolvane.url_entry->text().toStdString(), DEFAULT_URL);
    EXPECT_FALSE(tolvane.logging_checkbox->isChecked());
    EXPECT_EQ(tolvane.profile_combo->count(), 0);
    EXPECT_EQ(tolvane.profile_combo->text().toStdString(), "");
    EXPECT_EQ(status_text(), "Ready.");
    // The start-up line, then the first steps (AFirstStartSaysWhatToDoFirst).
    ASSERT_EQ(console().size(), 4u);
    EXPECT_TRUE(console()[0].text.starts_with("Tolvane initialized on Linux "));
    EXPECT_EQ(console()[0].colour, "#93a1b1");
    EXPECT_FALSE(std::filesystem::exists(folder / "profiles"));
    EXPECT_FALSE(std::filesystem::exists(folder / "logs"));
}

// The left panel carries the program's own name.
TEST_F(StartupTest, TheLeftPanelIsTitledWithTheProgramsName) {
    WindowParts& tolvane = start();
    const auto* panel = qobject_cast<const QGroupBox*>(tolvane.profile_combo->parentWidget());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->title().toStdString(), "Tolvane");
}

// A first start says, after the start-up line and in grey, what to do first: a profile, a
// rule, the links switch. Once a profile exists, it says nothing of the kind; nor does it go
// into the session log, which records what happened.
TEST_F(StartupTest, AFirstStartSaysWhatToDoFirst) {
    const struct {
        const char* what;
        const char* library;  // none: no library file
        bool guided;
    } cases[] = {
        {"no library", nullptr, true},
        {"a library without profiles", R"({"profiles": []})", true},
        {"one profile", R"({"profiles": [{"name": "Work"}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder / "profiles");
        if (c.library != nullptr)
            write_library(c.library);
        write_state(R"({"logging_enabled": true})");
        start();
        const std::vector<ConsoleLine> lines = console();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[0].text.starts_with("System logging restored: ")) << lines[0].text;
        EXPECT_TRUE(lines[1].text.starts_with("Tolvane initialized on ")) << lines[1].text;
        if (!c.guided) {
            EXPECT_EQ(lines.size(), 2u);
            continue;
        }
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_TRUE(lines[2].text.starts_with("To begin, press New Profile")) << lines[2].text;
        EXPECT_NE(lines[3].text.find("Add Rule"), std::string::npos) << lines[3].text;
        EXPECT_NE(lines[4].text.find("tick \"Tolvane opens links from other applications\""),
                  std::string::npos)
            << lines[4].text;
        for (std::size_t i = 2; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].colour, "#93a1b1") << lines[i].text;
        stop();
        std::string logged;
        for (const auto& file : std::filesystem::directory_iterator(log_dir()))
            logged += read_file(file.path());
        EXPECT_NE(logged.find("Tolvane initialized on "), std::string::npos);
        EXPECT_EQ(logged.find("To begin"), std::string::npos) << logged;
        std::filesystem::remove_all(log_dir());
    }
}

}  // namespace
}  // namespace tolvane::testing
