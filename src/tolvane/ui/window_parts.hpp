// The window's widgets, found by their object names, for programs that drive the window the
// way a user does: the widget tests, the benchmarks and the screenshot tool. A widget that
// cannot be found is an error at once, not a null pointer later.
#pragma once

#include <stdexcept>
#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include "tolvane/ui/app.hpp"
#include "tolvane/ui/readonly_combo.hpp"
#include "tolvane/ui/rules_model.hpp"

namespace tolvane {

// Takes a one-time snapshot of the window: the constructor looks up each widget by type and object
// name, and the public pointers then stay fixed, while session() asks the app afresh on every
// call. The pointers are borrowed, so an instance must not be used after its window or app is
// gone.
class WindowParts {
  public:
    // The window must already be built, with a model set on its rules table, because every lookup
    // runs here. A failed lookup throws from the initialiser list, so no half-filled object ever
    // exists.
    WindowParts(const QWidget& window, const TolvaneApp& app)
        : browser_combo(find<ReadOnlyCombo>(window, "browser_combo")),
          url_entry(find<QLineEdit>(window, "url_entry")),
          profile_combo(find<ReadOnlyCombo>(window, "profile_combo")),
          new_profile_button(find<QPushButton>(window, "new_profile")),
          profile_name_entry(find<QLineEdit>(window, "profile_name_entry")),
          ua_entry(find<QLineEdit>(window, "ua_entry")),
          extra_args_entry(find<QLineEdit>(window, "extra_args_entry")),
          notes_entry(find<QLineEdit>(window, "notes_entry")),
          opens_in_combo(find<ReadOnlyCombo>(window, "opens_in_combo")),
          own_data_checkbox(find<QCheckBox>(window, "own_data_checkbox")),
          save_button(find<QPushButton>(window, "save_profile")),
          delete_button(find<QPushButton>(window, "delete_profile")),
          export_button(find<QPushButton>(window, "export_profiles")),
          import_button(find<QPushButton>(window, "import_profiles")),
          launch_button(find<QPushButton>(window, "launch")),
          rule_pattern_entry(find<QLineEdit>(window, "rule_pattern_entry")),
          rule_profile_combo(find<ReadOnlyCombo>(window, "rule_profile_combo")),
          add_rule_button(find<QPushButton>(window, "add_rule")),
          delete_rule_button(find<QPushButton>(window, "delete_rule")),
          match_button(find<QPushButton>(window, "match_url")),
          rules_tree(find<QTreeView>(window, "rules_tree")),
          rules_model(qobject_cast<RulesModel*>(rules_tree->model())),
          status_label(find<QLabel>(window, "status")),
          links_checkbox(find<QCheckBox>(window, "links_checkbox")),
          asking_checkbox(find<QCheckBox>(window, "asking_checkbox")),
          logging_checkbox(find<QCheckBox>(window, "logging_checkbox")),
          log_text(find<QPlainTextEdit>(window, "console")),
          app_(&app) {
        // The model is reached through the table, not by object name, so find() cannot vouch for
        // it. The cast gives null both when the table has no model and when its model is of
        // another class.
        if (rules_model == nullptr)
            throw std::logic_error("the rules table shows no rules model");
    }

    // The documents as the window's actions left them.
    const Session& session() const { return app_->session(); }

    ReadOnlyCombo* browser_combo;
    QLineEdit* url_entry;
    ReadOnlyCombo* profile_combo;
    QPushButton* new_profile_button;
    QLineEdit* profile_name_entry;
    QLineEdit* ua_entry;
    QLineEdit* extra_args_entry;
    QLineEdit* notes_entry;
    ReadOnlyCombo* opens_in_combo;
    QCheckBox* own_data_checkbox;
    QPushButton* save_button;
    QPushButton* delete_button;
    QPushButton* export_button;
    QPushButton* import_button;
    QPushButton* launch_button;
    QLineEdit* rule_pattern_entry;
    ReadOnlyCombo* rule_profile_combo;
    QPushButton* add_rule_button;
    QPushButton* delete_rule_button;
    QPushButton* match_button;
    // Must stay declared before rules_model: members are initialised in declaration order, and
    // rules_model's initialiser dereferences this pointer.
    QTreeView* rules_tree;
    RulesModel* rules_model;
    QLabel* status_label;
    QCheckBox* links_checkbox;
    QCheckBox* asking_checkbox;
    QCheckBox* logging_checkbox;
    // The object name can differ from the field's: this one is looked up as "console", save_button
    // as "save_profile". Renaming a widget in the window therefore means changing the string in
    // the constructor.
    QPlainTextEdit* log_text;

  private:
    template <class Widget>
    static Widget* find(const QWidget& window, const char* name) {
        // findChild searches all descendants, not just direct children, and matches type as well
        // as name: a QLabel named "launch" would not satisfy find<QPushButton>, and the error
        // would still say that no widget has that name.
        auto* found = window.findChild<Widget*>(QString::fromLatin1(name));
        if (found == nullptr)
            throw std::logic_error(std::string("the window has no widget named ") + name);
        return found;
    }

    const TolvaneApp* app_;
};

}  // namespace tolvane
