// The window controller: start-up, layout, and every user action.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "tolvane/ui/dialogs.hpp"
#include "tolvane/core/keep.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/logger.hpp"
#include "tolvane/core/storage.hpp"
#include "tolvane/core/version.hpp"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class QStringListModel;
class QTimer;
class QWidget;

namespace tolvane {

class ReadOnlyCombo;
class RulesModel;

inline constexpr const char* APP_NAME = "Tolvane";
inline constexpr const char* APP_VERSION = VERSION;
inline constexpr const char* DEFAULT_URL = "https://example.com";

// The colour of a console line, by what the line reports.
enum class LogTag { accent, good, warn, muted };

// The folder that holds the running executable, every symbolic link resolved.
std::filesystem::path app_root();

// Builds the window on the real application folder and runs until it is closed.
int main(int argc, char** argv);

class TolvaneApp : public QObject {
    Q_OBJECT

  public:
    // Runs the whole start-up. Throws when a session log that was switched on cannot be
    // reopened; the caller ends the program then.
    TolvaneApp(QMainWindow* root, const std::filesystem::path& app_folder, Dialogs& dialogs);
    ~TolvaneApp() override;

    const std::filesystem::path ROOT;
    const std::filesystem::path PROFILES_PATH;
    const std::filesystem::path STATE_PATH;
    const std::filesystem::path LOG_DIR;

    QMainWindow* const root;
    std::unique_ptr<SessionLogger> logger;
    bool logging_enabled = false;
    Json profiles_data;
    Json state;
    std::size_t current_profile_index = 0;

    // Widgets, in the order they are built (also the Tab order).
    ReadOnlyCombo* browser_combo = nullptr;
    QLineEdit* url_entry = nullptr;
    ReadOnlyCombo* profile_combo = nullptr;
    QPushButton* new_profile_button = nullptr;
    QLineEdit* profile_name_entry = nullptr;
    QLineEdit* ua_entry = nullptr;
    QLineEdit* extra_args_entry = nullptr;
    QLineEdit* notes_entry = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* import_button = nullptr;
    QPushButton* launch_button = nullptr;
    QLineEdit* rule_pattern_entry = nullptr;
    ReadOnlyCombo* rule_profile_combo = nullptr;
    QPushButton* add_rule_button = nullptr;
    QPushButton* delete_rule_button = nullptr;
    QPushButton* match_button = nullptr;
    QTreeView* rules_tree = nullptr;
    RulesModel* rules_model = nullptr;
    QLabel* status_label = nullptr;
    QCheckBox* logging_checkbox = nullptr;
    QPlainTextEdit* log_text = nullptr;

    void _configure_styles();
    void _build_ui();
    void _build_left(QWidget* shell, QGridLayout* grid);
    void _build_right(QWidget* shell, QGridLayout* grid);
    void _build_bottom(QWidget* shell, QGridLayout* grid);
    void _load_profile_list();
    void _restore_state();
    void _enable_logger(bool initial = false);
    void toggle_logging();
    void populate_profile_form(std::size_t index);
    void on_profile_selected(int position);
    void new_profile();
    void save_current_profile();
    void delete_current_profile();
    void refresh_rules_tree();
    void add_rule();
    void delete_rule();
    Json* find_profile_by_name(const std::string& name);
    Json* resolve_profile_for_url(const std::string& url);
    void test_rule_match();
    void export_profiles();
    void import_profiles();
    void launch();
    void status(const std::string& message);
    void log(const std::string& message, LogTag tag = LogTag::accent);

  private:
    // Runs one user action; nothing it throws crosses the event loop.
    template <class Action>
    void guarded(const char* name, Action&& action);
    QPushButton* button(const char* text, void (TolvaneApp::*action)(), const char* name);
    void watch_launch(const std::string& browser, const LaunchResult& result,
                      std::chrono::steady_clock::time_point started);
    void poll_launch_watches();
    Json& profiles_for_writing();
    Json& state_for_writing();
    void write_library();

    Dialogs& dialogs_;
    KeptDocument library_kept_;  // the library as start-up found it, kept aside if unusable
    KeptDocument state_kept_;
    QStringListModel* profile_names_ = nullptr;

    struct PendingLaunch {
        LaunchWatch watch;
        std::chrono::steady_clock::time_point started;
    };
    static constexpr int LAUNCH_WATCH_INTERVAL_MS = 250;
    std::vector<PendingLaunch> launch_watches_;
    QTimer* launch_watch_timer_ = nullptr;
};

}  // namespace tolvane
