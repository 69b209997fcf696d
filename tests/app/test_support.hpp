// Shared fixture for widget tests: the real TolvaneApp in a temporary application
// folder, with dialogs answered by the test and widgets found by their object names. Built on the
// helpers in tests/support/.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>

#include "../support/files.hpp"
#include "../support/temp_folder.hpp"
#include "tolvane/core/storage.hpp"
#include "tolvane/ui/app.hpp"
#include "tolvane/ui/window_parts.hpp"

namespace tolvane::testing {

// Answers file dialogs from queues and records every message box.
class FakeDialogs : public Dialogs {
  public:
    struct Box {
        std::string kind;  // "warning" or "error"
        std::string title;
        std::string text;
    };
    struct FileRequest {
        std::string kind;  // "save" or "open"
        std::string title;
        std::string default_suffix;
        std::string filter;
        std::string initial_name;
    };

    std::deque<std::optional<QString>> save_answers;
    std::deque<std::optional<QString>> open_answers;
    std::vector<Box> boxes;
    std::vector<FileRequest> requests;

    std::optional<QString> ask_save_file(QWidget*, const QString& title, const QString& suffix,
                                         const QString& filter, const QString& initial) override {
        requests.push_back({"save", title.toStdString(), suffix.toStdString(), filter.toStdString(),
                            initial.toStdString()});
        return take(save_answers);
    }
    std::optional<QString> ask_open_file(QWidget*, const QString& title,
                                         const QString& filter) override {
        requests.push_back({"open", title.toStdString(), "", filter.toStdString(), ""});
        return take(open_answers);
    }
    // An empty queue answers like a cancelled dialog.
    static std::optional<QString> take(std::deque<std::optional<QString>>& answers) {
        if (answers.empty())
            return std::nullopt;
        const bool chosen = answers.front().has_value();
        const QString file = chosen ? *answers.front() : QString();
        answers.pop_front();
        if (!chosen)
            return std::nullopt;
        return file;
    }

    void show_warning(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"warning", title.toStdString(), text.toStdString()});
    }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"error", title.toStdString(), text.toStdString()});
    }
};

// Lets the event loop run until `condition` holds, for `limit_ms` at most: a bound on a hang,
// not a pace. False when it never held. (QTRY_VERIFY would fail only for QTest's own runner,
// silently for GoogleTest.)
inline bool settles(const std::function<bool()>& condition, int limit_ms) {
    QDeadlineTimer deadline(limit_ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

struct ConsoleLine {
    std::string text;
    std::string colour;  // "#rrggbb"
};

// A fresh application folder per test; start() builds the window on it.
class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        temp.emplace("/tmp/tolvane-app-");
        folder = temp->path();
    }

    void TearDown() override {
        stop();
        temp.reset();
    }

    std::filesystem::path profiles_path() const {
        return folder / "profiles" / "default_profiles.json";
    }
    std::filesystem::path state_path() const { return folder / "profiles" / "tolvane_state.json"; }
    std::filesystem::path log_dir() const { return folder / "logs"; }

    void write_library(const std::string& text) { write_file(profiles_path(), text); }
    void write_state(const std::string& text) { write_file(state_path(), text); }

    // Starts the window on `folder`; the test reaches its widgets by their object names.
    WindowParts& start() {
        stop();
        window = std::make_unique<QMainWindow>();
        running = std::make_unique<TolvaneApp>(window.get(), folder, dialogs);
        app = std::make_unique<WindowParts>(*window, *running);
        return *app;
    }

    // Closes the window as quitting does.
    void stop() {
        app.reset();
        running.reset();
        window.reset();
    }

    // Presses a real button the way a user does.
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Picks entry `index` of a read-only selector the way a user does.
    void pick(ReadOnlyCombo* combo, int index) {
        combo->setCurrentIndex(index);  // what the popup does before it reports the pick
        emit combo->activated(index);
    }

    void select_rows(std::initializer_list<int> rows) {
        QItemSelectionModel* selection = app->rules_tree->selectionModel();
        selection->clearSelection();
        for (int row : rows) {
            selection->select(app->rules_model->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    std::vector<ConsoleLine> console() const {
        std::vector<ConsoleLine> lines;
        const QTextDocument* document = app->log_text->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (!block.next().isValid() && block.text().isEmpty())
                break;  // after the last \n
            QColor colour;
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                colour = fragment.fragment().charFormat().foreground().color();
                break;
            }
            lines.push_back({block.text().toStdString(), colour.name().toStdString()});
        }
        return lines;
    }

    std::vector<std::string> console_texts() const {
        std::vector<std::string> texts;
        for (const auto& line : console())
            texts.push_back(line.text);
        return texts;
    }

    std::string status_text() const { return app->status_label->text().toStdString(); }

    std::vector<std::pair<std::string, std::string>> table_rows() const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int row = 0; row < app->rules_model->rowCount(); ++row) {
            rows.emplace_back(app->rules_model->pattern(row), app->rules_model->profile(row));
        }
        return rows;
    }

    std::optional<TempFolder> temp;
    std::filesystem::path folder;
    FakeDialogs dialogs;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<TolvaneApp> running;
    std::unique_ptr<WindowParts> app;  // the running window's widgets
};

}  // namespace tolvane::testing
