// Text crossing between the documents and the widgets keeps every character, above all a
// leading U+FEFF, which Qt's own UTF-8 conversion takes for a byte order mark and drops.
#include "test_support.hpp"
#include "tolvane/ui/qt_text.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

using Rows = std::vector<std::pair<std::string, std::string>>;

const char* const BOM = "\xEF\xBB\xBF";

// Names that Qt's plain conversion would change, and a control that it keeps.
const std::vector<std::string> NAMES = {
    std::string(BOM) + "Work",
    std::string(BOM) + BOM + "Twice",
    std::string(BOM),
    "Mid" + std::string(BOM) + "dle",
    std::string(BOM) + "\xF0\x9F\x98\x80 " + "\xE2\x80\x8B",  // astral and zero-width after it
    "Plain",
};

TEST(TextConversion, KeepsEveryCharacterBothWays) {
    for (const std::string& text : NAMES) {
        SCOPED_TRACE(text);
        const QString shown = to_qstring(text);
        EXPECT_EQ(to_utf8(shown), text);
        // The length in UTF-16 units proves the leading U+FEFF is a character of the string.
        EXPECT_EQ(shown.startsWith(QChar(0xFEFF)), text.starts_with(BOM));
    }
    // Not a byte order mark to drop anywhere else either, and none is added on the way out.
    EXPECT_EQ(to_utf8(QString(QChar(0xFEFF))), BOM);
    EXPECT_EQ(to_utf8(QString()), "");
    EXPECT_EQ(to_qstring("").size(), 0);
    // A sequence cut at the end is not held back: it shows as one replacement character.
    const QString cut = to_qstring("ab\xE2\x80");
    ASSERT_GT(cut.size(), 2);
    EXPECT_EQ(cut.left(2), QStringLiteral("ab"));
    EXPECT_EQ(cut.mid(2), QString(cut.size() - 2, QChar(0xFFFD)));
}

class TextCrossingTest : public AppTest {
  protected:
    std::string text_of_cell(int row, int column) const {
        return to_utf8(app->rules_model->data(app->rules_model->index(row, column), Qt::DisplayRole)
                           .toString());
    }
};

TEST_F(TextCrossingTest, AProfileNameKeepsALeadingFeffThroughEveryWidget) {
    std::vector<Json> profiles;
    for (const std::string& name : NAMES)
        profiles.push_back(profile_json(name, BOM + std::string("ua"), {}, BOM + std::string("n"),
                                        rules_json({"seed.test"})));
    write_library(to_json_text(library_json(profiles)));
    write_state(to_json_text(Json{{"last_browser", BOM + std::string("brave")},
                                  {"last_url", BOM + std::string("https://seed.test")},
                                  {"logging_enabled", false}}));
    WindowParts& tolvane = start();

    EXPECT_EQ(to_utf8(tolvane.browser_combo->text()), BOM + std::string("brave"));
    EXPECT_EQ(to_utf8(tolvane.url_entry->text()), BOM + std::string("https://seed.test"));
    ASSERT_EQ(tolvane.rules_model->rowCount(), static_cast<int>(NAMES.size()));
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(text_of_cell(static_cast<int>(i), 0), "seed.test");
        EXPECT_EQ(text_of_cell(static_cast<int>(i), 1), NAMES[i]);
    }
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        const std::string& name = NAMES[i];
        const int position = static_cast<int>(i);
        SCOPED_TRACE("profile " + std::to_string(i));
        EXPECT_EQ(to_utf8(tolvane.profile_combo->itemText(position)), name);
        EXPECT_EQ(to_utf8(tolvane.rule_profile_combo->itemText(position)), name);

        // Picked in the profile selector: the form and the console show it whole.
        pick(tolvane.profile_combo, position);
        EXPECT_EQ(to_utf8(tolvane.profile_combo->text()), name);
        EXPECT_EQ(to_utf8(tolvane.profile_name_entry->text()), name);
        EXPECT_EQ(to_utf8(tolvane.ua_entry->text()), BOM + std::string("ua"));
        EXPECT_EQ(to_utf8(tolvane.notes_entry->text()), BOM + std::string("n"));
        EXPECT_EQ(console_texts().back(), "Selected profile: " + name);

        // Picked in the rules panel: Add Rule finds the profile and files the rule under it.
        dialogs.boxes.clear();
        pick(tolvane.rule_profile_combo, position);
        EXPECT_EQ(to_utf8(tolvane.rule_profile_combo->text()), name);
        const std::string pattern = BOM + std::string("rule") + std::to_string(i) + ".test";
        tolvane.rule_pattern_entry->setText(to_qstring(pattern));
        click(tolvane.add_rule_button);
        ASSERT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text;
        const Json stored = Json::parse(read_file(profiles_path()));
        EXPECT_EQ(stored["profiles"][i]["rules"].back()["pattern"], pattern);
        EXPECT_EQ(console_texts().back(), "Added rule: " + pattern + " -> " + name);

        // Saved from the form: the name and texts stay as they were.
        click(tolvane.save_button);
        const Json saved = Json::parse(read_file(profiles_path()));
        EXPECT_EQ(saved["profiles"][i]["name"], name);
        EXPECT_EQ(saved["profiles"][i]["user_agent"], BOM + std::string("ua"));
        EXPECT_EQ(saved["profiles"][i]["notes"], BOM + std::string("n"));
    }
    // The new rules show in the table, the last of each profile, with their owner's name.
    const Rows rows = table_rows();
    for (int row = 0; row < app->rules_model->rowCount(); ++row) {
        EXPECT_EQ(text_of_cell(row, 0), rows[static_cast<std::size_t>(row)].first);
        EXPECT_EQ(text_of_cell(row, 1), rows[static_cast<std::size_t>(row)].second);
    }
    EXPECT_EQ(rows.size(), 2 * NAMES.size());
}

}  // namespace
}  // namespace tolvane::testing
