// What a screen reader finds in the real window: every input announced by its label.
#include <functional>
#include <map>

#include <QAccessible>
#include <QApplication>

#include "test_support.hpp"

namespace tolvane::testing {
namespace {

bool is_input(QAccessible::Role role) {
    switch (role) {
        case QAccessible::EditableText:
        case QAccessible::ComboBox:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::List:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::Button:
        case QAccessible::ButtonMenu:
            return true;
        default:
            return false;
    }
}

class AccessibilityTest : public AppTest {
  protected:
    struct Found {
        QObject* object;
        QAccessible::Role role;
        std::string name;
        std::string label;  // the text of the first label the input is labelled by
    };

    // Every input reachable from the window through Qt's accessibility tree. An input's own
    // parts (a table's cells, a selector's list) are announced with it and not walked.
    std::vector<Found> inputs() const {
        std::vector<Found> found;
        const std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                                         int depth) {
            if (node == nullptr || !node->isValid() || depth > 40)
                return;
            if (node->state().invisible)
                return;
            if (is_input(node->role())) {
                std::string label;
                // The first is the input's own label; the panel around it may follow.
                const auto labels = node->relations(QAccessible::Label);
                if (!labels.isEmpty())
                    label = labels.front().first->text(QAccessible::Name).toStdString();
                found.push_back({node->object(), node->role(),
                                 node->text(QAccessible::Name).toStdString(), label});
                return;
            }
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i), depth + 1);
        };
        walk(QAccessible::queryAccessibleInterface(window.get()), 0);
        return found;
    }
};

TEST_F(AccessibilityTest, EveryInputIsAnnouncedByItsLabel) {
    write_library(R"({"profiles": [{"name": "Work", "rules": [{"pattern": "a.test"}]}]})");
    WindowParts& tolvane = start();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    const std::map<QObject*, std::string> expected = {
        {tolvane.browser_combo, "Browser"},
        {tolvane.url_entry, "Target URL"},
        {tolvane.profile_combo, "Profile"},
        {tolvane.new_profile_button, "New Profile"},
        {tolvane.profile_name_entry, "Profile Name"},
        {tolvane.ua_entry, "User-Agent"},
        {tolvane.extra_args_entry, "Extra Args"},
        {tolvane.notes_entry, "Notes"},
        {tolvane.opens_in_combo, "Opens links in"},
        {tolvane.own_data_checkbox, "Own browser data"},
        {tolvane.save_button, "Save Profile"},
        {tolvane.delete_button, "Delete Profile"},
        {tolvane.export_button, "Export Profiles"},
        {tolvane.import_button, "Import Profiles"},
        {tolvane.launch_button, "Launch"},
        {tolvane.rule_pattern_entry, "Domain pattern"},
        {tolvane.rule_profile_combo, "Profile"},
        {tolvane.add_rule_button, "Add Rule"},
        {tolvane.delete_rule_button, "Delete Selected"},
        {tolvane.match_button, "Match URL"},
        {tolvane.rules_tree, "Rules Engine"},
        {tolvane.links_checkbox, "Tolvane opens links from other applications"},
        {tolvane.asking_checkbox, "Ask where links no rule knows open"},
        {tolvane.logging_checkbox, "Enable System Logging"},
        {tolvane.log_text, "Console / Session Log"},
    };
    // The fields under a label of their own, which must be linked to it.
    const std::map<QObject*, std::string> labelled = {
        {tolvane.browser_combo, "Browser"},      {tolvane.url_entry, "Target URL"},
        {tolvane.profile_combo, "Profile"},      {tolvane.profile_name_entry, "Profile Name"},
        {tolvane.ua_entry, "User-Agent"},        {tolvane.extra_args_entry, "Extra Args"},
        {tolvane.notes_entry, "Notes"},          {tolvane.rule_pattern_entry, "Domain pattern"},
        {tolvane.rule_profile_combo, "Profile"}, {tolvane.opens_in_combo, "Opens links in"},
    };
    const std::vector<Found> found = inputs();
    std::map<QObject*, std::string> named;
    for (const Found& input : found) {
        const QString kind = input.object != nullptr
                                 ? QString::fromLatin1(input.object->metaObject()->className())
                                 : QStringLiteral("?");
        EXPECT_FALSE(input.name.empty())
            << "an unnamed " << kind.toStdString() << " (role 0x" << std::hex << input.role << ")";
        // On Linux Qt gives a selector its entry as name and the label as a relation, which
        // is what a screen reader speaks first.
        named[input.object] = input.role == QAccessible::ComboBox ? input.label : input.name;
        if (labelled.contains(input.object)) {
            EXPECT_EQ(input.label, labelled.at(input.object)) << "label of " << input.name;
        }
    }
    // Each input by its own label, not the title of the panel around it.
    EXPECT_EQ(named, expected);
}

// The controls the window gained for identities and links say, when the pointer rests on them,
// what they do and where what they change is kept, in one sentence each.
TEST_F(AccessibilityTest, EveryAddedControlExplainsItselfAndWhereItsDataLives) {
    write_library(R"({"profiles": [{"name": "Work"}]})");
    WindowParts& tolvane = start();
    const std::string profiles = profiles_path().string();
    const std::string state = state_path().string();
    const struct {
        const QWidget* control;
        std::string where;
    } controls[] = {
        {tolvane.opens_in_combo, profiles},
        {tolvane.own_data_checkbox, (folder / "browser-data").string()},
        {tolvane.links_checkbox, (folder / "replaced-browser.txt").string()},
        {tolvane.asking_checkbox, state},
        {tolvane.logging_checkbox, state},
    };
    for (const auto& [control, where] : controls) {
        const std::string tip = control->toolTip().toStdString();
        SCOPED_TRACE(control->objectName().toStdString() + ": " + tip);
        EXPECT_NE(tip.find(where), std::string::npos);
        ASSERT_FALSE(tip.empty());
        EXPECT_EQ(tip.back(), '.');
        // One sentence: no full stop before its end but those inside the paths it names.
        std::string rest = tip.substr(0, tip.size() - 1);
        for (const std::string& path : {profiles, state, folder.string()}) {
            for (std::size_t at; (at = rest.find(path)) != std::string::npos;)
                rest.erase(at, path.size());
        }
        EXPECT_EQ(rest.find(". "), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvane::testing
