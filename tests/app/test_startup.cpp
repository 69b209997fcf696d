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
    ASSERT_EQ(console().size(), 1u);
    EXPECT_TRUE(console()[0].text.starts_with("Tolvane initialized on Linux "));
    EXPECT_EQ(console()[0].colour, "#93a1b1");
    EXPECT_FALSE(std::filesystem::exists(folder / "profiles"));
    EXPECT_FALSE(std::filesystem::exists(folder / "logs"));
}

}  // namespace
}  // namespace tolvane::testing
