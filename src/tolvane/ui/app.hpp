// The window: start-up, layout, and the wiring of every user action to the session.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/link_handler.hpp"
#include "tolvane/core/session.hpp"
#include "tolvane/core/version.hpp"
#include "tolvane/ui/dialogs.hpp"

class QCheckBox;
class QFileSystemWatcher;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProcess;
class QPushButton;
class QTreeView;
class QStringListModel;
class QTimer;
class QWidget;

namespace tolvane {

class DesktopEntryNames;
class ReadOnlyCombo;
class RulesModel;

inline constexpr const char* APP_NAME = "Tolvane";
inline constexpr const char* APP_VERSION = VERSION;

// The folder that holds the running executable, every symbolic link resolved.
std::filesystem::path app_root();

// Builds the window on the real application folder and runs until it is closed.
int main(int argc, char** argv);

// The window: it builds the widgets, wires each to its action, hands what the user entered
// to the session, and shows what the session reports.
class TolvaneApp : public QObject {
    Q_OBJECT

  public:
    // Runs the whole start-up. Throws when a session log that was switched on cannot be
    // reopened; the caller ends the program then.
    TolvaneApp(QMainWindow* root, const std::filesystem::path& app_folder, Dialogs& dialogs);
    ~TolvaneApp() override;

    // The documents as the window's actions left them.
    const Session& session() const { return session_; }

  protected:
    // Asks the desktop which entries open web links once the first frame is painted, and
    // again whenever the window is activated: another program may have changed them.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Runs one user action; nothing it throws crosses the event loop, and what stopped it
    // is shown in the window as well as on standard error. Afterwards the window shows the
    // documents as the session holds them (show_documents), whatever the action stored. An
    // action that met the lock held by another writer runs again from the event loop, until
    // the lock's patience has passed.
    template <class Action>
    void guarded(const char* name, Action&& action);
    void run_guarded(const char* name, const std::function<void()>& action,
                     std::chrono::steady_clock::time_point first_try);
    QPushButton* button(const char* text, void (TolvaneApp::*action)(), const char* name);

    void build_ui();
    void build_left(QWidget* shell, QGridLayout* grid);
    void build_right(QWidget* shell, QGridLayout* grid);
    void build_bottom(QWidget* shell, QGridLayout* grid);
    // How the form follows a change of the profile it shows: a reload leaves the fields the user
    // edited, and every field whose stored value did not change, as they are; after Save it
    // shows what was stored.
    enum class FormFill { reload, stored };
    // The one place the window learns of a change of the documents, its own actions' or another
    // program's: the profile list, the rules table and the form when the library or the current
    // profile changed, the ask switch when the state changed. Nothing is set again that did not
    // change.
    void show_documents(FormFill fill = FormFill::reload);
    void show_form(bool other_profile, FormFill fill);
    void restore_state();
    void toggle_logging(bool checked);
    void toggle_asking(bool checked);
    // Asks the desktop which entries open http and https links, one query after the other
    // beside the event loop; a question asked while one runs is asked again after it.
    void ask_desktop_about_links();
    void run_link_query();
    void link_query_ended(QProcess* query, bool answered);
    // Shows the desktop's last answer: the links switch, and the ask switch, which does
    // nothing while Tolvane is not the handler.
    void show_link_handlers();
    // Runs add-to-menu.sh beside the event loop to make Tolvane the handler or give the links
    // back, then asks the desktop again, so the switch shows what is true.
    void toggle_link_handler(bool checked);
    void handler_switch_ended(bool started, int exit_status);
    // Watches the application folder and its profiles folder, so that a change another
    // program makes to the documents shows within a moment.
    void watch_library();
    // Takes up another program's change of the documents (and writes back a library that was
    // removed); show_documents shows it.
    void sync_library();
    // Whether the form differs from the stored profile it was last filled from.
    bool unsaved_edits() const;
    ProfileForm form_in_window() const;
    // Sets the fields that differ from `form`, and only those: a field set again loses its
    // cursor, selection and undo.
    void fill_form(const ProfileForm& form);
    void on_profile_selected(int position);
    void new_profile();
    void save_current_profile();
    void delete_current_profile();
    void refresh_rules_tree();
    void change_rules(const std::function<Report()>& change);
    void add_rule();
    void delete_rule();
    void test_rule_match();
    void export_profiles();
    void import_profiles();
    void launch();
    struct WaitingLaunch {
        LaunchPlan plan;
        std::chrono::steady_clock::time_point first_try;
    };
    // One try at a planned launch, which never waits: none when the identity's Firefox is
    // still starting, and the launch is to be tried again from a timer beside the event loop.
    std::optional<LaunchOutcome> try_launch(const WaitingLaunch& launch);
    void report_launch(const std::string& browser, const LaunchOutcome& outcome);
    void retry_waiting_launches();
    void watch_launch(const std::string& browser, const LaunchResult& result,
                      std::chrono::steady_clock::time_point started);
    void poll_launch_watches();

    // Shows a report: status, console lines (each also into the session log), message box.
    void show(const Report& report);
    void status(const std::string& message);
    // Adds a console line; `to_log` also appends it to the session log.
    void log(const std::string& message, LogTag tag, bool to_log = true);

    QMainWindow* const root_;
    Dialogs& dialogs_;
    Session session_;
    QStringListModel* profile_names_ = nullptr;

    // Widgets, in the order they are built (also the Tab order). Each has an object name.
    ReadOnlyCombo* browser_combo_ = nullptr;
    QLineEdit* url_entry_ = nullptr;
    ReadOnlyCombo* profile_combo_ = nullptr;
    QPushButton* new_profile_button_ = nullptr;
    QLineEdit* profile_name_entry_ = nullptr;
    QLineEdit* ua_entry_ = nullptr;
    QLineEdit* extra_args_entry_ = nullptr;
    QLineEdit* notes_entry_ = nullptr;
    ReadOnlyCombo* opens_in_combo_ = nullptr;
    QCheckBox* own_data_checkbox_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* import_button_ = nullptr;
    QPushButton* launch_button_ = nullptr;
    QLineEdit* rule_pattern_entry_ = nullptr;
    ReadOnlyCombo* rule_profile_combo_ = nullptr;
    QPushButton* add_rule_button_ = nullptr;
    QPushButton* delete_rule_button_ = nullptr;
    QPushButton* match_button_ = nullptr;
    QTreeView* rules_tree_ = nullptr;
    RulesModel* rules_model_ = nullptr;
    QLabel* status_label_ = nullptr;
    QCheckBox* links_checkbox_ = nullptr;
    QCheckBox* asking_checkbox_ = nullptr;
    QCheckBox* logging_checkbox_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;

    struct PendingLaunch {
        LaunchWatch watch;
        std::chrono::steady_clock::time_point started;
        std::uint64_t status_changes;  // status_changes_ once the launch had set the status
    };
    std::vector<PendingLaunch> launch_watches_;
    QTimer* launch_watch_timer_ = nullptr;
    // Launches waiting for an identity's Firefox that is still starting.
    std::vector<WaitingLaunch> waiting_launches_;
    QTimer* waiting_launch_timer_ = nullptr;
    // What the window shows of the session's documents (Session::library_version, selection,
    // state_version), and the stored profile the form was last filled from.
    std::optional<std::uint64_t> shown_library_;
    std::uint64_t shown_selection_ = 0;
    std::optional<std::uint64_t> shown_state_;
    std::optional<ProfileForm> form_filled_from_;
    bool kept_form_said_ = false;  // the console said that the form of a gone profile stays
    QFileSystemWatcher* library_watcher_ = nullptr;
    QTimer* library_sync_timer_ = nullptr;  // gathers a burst of folder events into one look
    // The desktop's last answer about links; none until it has answered.
    std::optional<LinkHandlers> link_handlers_;
    bool asked_desktop_ = false;  // once the first frame was painted
    QProcess* link_query_ = nullptr;
    std::vector<std::string> link_answers_;  // one per scheme asked so far
    bool link_query_again_ = false;
    // add-to-menu.sh while it runs, what it was asked to do and the browser Tolvane replaced.
    QProcess* handler_switch_ = nullptr;
    bool taking_over_ = false;
    std::optional<std::string> replaced_before_;
    std::unique_ptr<DesktopEntryNames> desktop_entries_;
    // How often the status line was set: a watch's late line may take the status over only
    // while nothing else has set it since its launch.
    std::uint64_t status_changes_ = 0;
};

}  // namespace tolvane
