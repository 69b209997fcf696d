#include "tolvane/ui/app.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/own_browser.hpp"
#include "tolvane/ui/desktop_entries.hpp"
#include "tolvane/ui/qt_text.hpp"
#include "tolvane/ui/readonly_combo.hpp"
#include "tolvane/ui/rules_model.hpp"
#include "tolvane/ui/theme.hpp"
#include "tolvane/ui/tk_layout.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

const char* const PACK_FILTER = "JSON (*.json)";

// How soon an action that met another writer's lock runs again.
constexpr int LOCK_RETRY_MS = 10;

// The "Opens links in" entry that stands for a profile without a browser of its own.
const char* const LAST_LAUNCH_BROWSER = "Last launch's browser";

QString qs(const std::string& text) {
    return to_qstring(text);
}
std::string utf8(const QString& text) {
    return to_utf8(text);
}
fs::path path_of(const QString& file) {
    return fs::path(QFile::encodeName(file).toStdString());
}

// Message boxes carry the program's name.
QString dialog_title() {
    return QLatin1String(APP_NAME);
}

// Text set by the program is shown from its start, not scrolled to its end.
void set_field(QLineEdit* field, const std::string& text) {
    field->setText(qs(text));
    field->setCursorPosition(0);
}

std::string system_and_release() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return std::string(names.sysname) + " " + names.release;
}

}  // namespace

template <class Action>
void TolvaneApp::guarded(const char* name, Action&& action) {
    run_guarded(name, std::function<void()>(std::forward<Action>(action)),
                std::chrono::steady_clock::now());
}

void TolvaneApp::run_guarded(const char* name, const std::function<void()>& action,
                             std::chrono::steady_clock::time_point first_try) {
    Report failure;
    try {
        action();
        show_documents();
        return;
    } catch (const LockBusy&) {
        if (std::chrono::steady_clock::now() - first_try < LibraryLock::PATIENCE) {
            // Another writer holds the lock: the action runs again from the event loop, which
            // goes on meanwhile, rather than hold the window beyond a frame.
            QTimer::singleShot(LOCK_RETRY_MS, this, [this, name, action, first_try] {
                run_guarded(name, action, first_try);
            });
            try {
                show_documents();
            } catch (...) {
                std::cerr << APP_NAME << ": " << name << ": the documents could not be shown"
                          << std::endl;
            }
            return;
        }
        const LockBusy busy(session_.app_folder(), LibraryLock::PATIENCE);
        std::cerr << APP_NAME << ": " << name << " stopped: " << busy.what() << std::endl;
        failure = failure_report(name, busy);
    } catch (const std::exception& error) {
        std::cerr << APP_NAME << ": " << name << " stopped: " << error.what() << std::endl;
        failure = failure_report(name, error);
    } catch (...) {
        std::cerr << APP_NAME << ": " << name << " stopped: unknown error" << std::endl;
        failure = failure_report(name);
    }
    // Shown, never written to the session log: that log may be what failed. What the action
    // stored before it stopped shows too; a change its write did not store waits in memory for
    // the next one, unseen.
    try {
        show_documents();
        if (failure.status)
            status(*failure.status);
        for (const ReportLine& line : failure.lines)
            log(line.text, line.tag, false);
    } catch (...) {
        std::cerr << APP_NAME << ": " << name << ": the failure could not be shown" << std::endl;
    }
}

TolvaneApp::TolvaneApp(QMainWindow* root, const fs::path& app_folder, Dialogs& dialogs)
    : QObject(nullptr), root_(root), dialogs_(dialogs), session_(app_folder) {
    root_->setWindowTitle(
        QStringLiteral("%1 v%2").arg(QLatin1String(APP_NAME), QLatin1String(APP_VERSION)));
    root_->resize(1280, 860);
    root_->setMinimumSize(1080, 760);
    QPalette window_palette = root_->palette();
    window_palette.setColor(QPalette::Window, QColor(BG));
    root_->setPalette(window_palette);
    root_->setAutoFillBackground(true);
    apply_dark_palette(*qApp);
    apply_dark_style(*qApp);

    // The window's thread waits for the lock one frame at most; run_guarded tries again.
    session_.set_lock_patience(LibraryLock::FRAME);
    build_ui();
    show_documents();
    restore_state();
    watch_library();
    if (const std::optional<Report> restored = session_.restore_logging())
        show(*restored);
    log(std::string(APP_NAME) + " initialized on " + system_and_release(), LogTag::muted);
    const std::vector<std::string> notices = session_.start_notices();
    for (const std::string& notice : notices) {
        std::cerr << APP_NAME << ": " << notice << std::endl;
        log(notice, LogTag::warn);
    }
    // Advice, not a record of what happened: it stays out of the session log.
    for (const std::string& step : first_steps(session_.library(), !notices.empty()))
        log(step, LogTag::muted, false);

    // The desktop is asked once the window's first frame is up (eventFilter).
    root_->installEventFilter(this);
}

TolvaneApp::~TolvaneApp() {
    // A query is only a question; a switch half done would leave the desktop half changed.
    if (link_query_ != nullptr) {
        link_query_->disconnect(this);
        link_query_->kill();
        link_query_->waitForFinished(5000);
    }
    if (handler_switch_ != nullptr) {
        handler_switch_->disconnect(this);
        handler_switch_->waitForFinished(120000);
    }
}

bool TolvaneApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched != root_)
        return QObject::eventFilter(watched, event);
    // The first frame is flushed in the pass that paints it; a zero timer runs after it, so
    // the desktop's tools never hold up the window's start.
    if (event->type() == QEvent::Paint && !asked_desktop_) {
        asked_desktop_ = true;
        QTimer::singleShot(0, this, [this] {
            guarded("Ask the desktop about links", [this] { ask_desktop_about_links(); });
        });
    }
    // A query already running started moments ago: its answer is fresh.
    if (event->type() == QEvent::WindowActivate && asked_desktop_ && link_query_ == nullptr)
        guarded("Ask the desktop about links", [this] { ask_desktop_about_links(); });
    return QObject::eventFilter(watched, event);
}

QPushButton* TolvaneApp::button(const char* text, void (TolvaneApp::*action)(), const char* name) {
    auto* widget = new QPushButton(QString::fromUtf8(text));
    widget->setObjectName(QString::fromUtf8(name));
    widget->setAutoDefault(false);
    connect(widget, &QPushButton::clicked, this,
            [this, action, text] { guarded(text, [this, action] { (this->*action)(); }); });
    return widget;
}

void TolvaneApp::build_ui() {
    auto* shell = new QWidget(root_);
    shell->setObjectName(QStringLiteral("shell"));
    root_->setCentralWidget(shell);
    auto* grid = new QGridLayout(shell);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    // Both rows have weight 1; the console asks for more height than the top panels.
    new TkGrid(shell, grid, Qt::Vertical,
               {{scaled(TOP_ROW_HEIGHT), 1}, {scaled(CONSOLE_ROW_HEIGHT), 1}});

    profile_names_ = new QStringListModel(this);
    build_left(shell, grid);
    build_right(shell, grid);
    build_bottom(shell, grid);

    const std::array<QWidget*, 25> chain = {browser_combo_,
                                            url_entry_,
                                            profile_combo_,
                                            new_profile_button_,
                                            profile_name_entry_,
                                            ua_entry_,
                                            extra_args_entry_,
                                            notes_entry_,
                                            opens_in_combo_,
                                            own_data_checkbox_,
                                            save_button_,
                                            delete_button_,
                                            export_button_,
                                            import_button_,
                                            launch_button_,
                                            rule_pattern_entry_,
                                            rule_profile_combo_,
                                            add_rule_button_,
                                            delete_rule_button_,
                                            match_button_,
                                            rules_tree_,
                                            links_checkbox_,
                                            asking_checkbox_,
                                            logging_checkbox_,
                                            log_text_};
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TolvaneApp::build_left(QWidget* shell, QGridLayout* outer) {
    QGroupBox* box = panel(APP_NAME, shell);
    place(outer, box, 0, 0, QMargins(0, 0, 8, 8));
    QGridLayout* grid = panel_grid(box);
    new TkGrid(box, grid, Qt::Horizontal,
               {{combo_natural_width() + 8, 1}, {entry_natural_width(), 1}});
    const QMargins left_field(0, 4, 8, 10);
    const QMargins right_field(0, 4, 0, 10);

    QLabel* browser_label = label("Browser", box);
    grid->addWidget(browser_label, 0, 0, Qt::AlignLeft);
    browser_combo_ = new ReadOnlyCombo(box);
    browser_combo_->setObjectName(QStringLiteral("browser_combo"));
    name_by_label(browser_label, browser_combo_);
    for (const BrowserInfo& info : browser_table())
        browser_combo_->addItem(qs(std::string(info.name)));
    browser_combo_->select(0);
    make_field_width_free(browser_combo_);
    place(grid, browser_combo_, 1, 0, left_field);
    url_entry_ = labelled_entry(grid, box, "Target URL", 0, 1, right_field);
    url_entry_->setObjectName(QStringLiteral("url_entry"));
    url_entry_->setText(qs(DEFAULT_URL));

    QLabel* profile_label = label("Profile", box);
    grid->addWidget(profile_label, 2, 0, Qt::AlignLeft);
    profile_combo_ = new ReadOnlyCombo(box);
    profile_combo_->setObjectName(QStringLiteral("profile_combo"));
    name_by_label(profile_label, profile_combo_);
    profile_combo_->setModel(profile_names_);
    make_field_width_free(profile_combo_);
    connect(profile_combo_, &ReadOnlyCombo::picked, this, [this](int position) {
        guarded("Profile", [this, position] { on_profile_selected(position); });
    });
    place(grid, profile_combo_, 3, 0, left_field);
    new_profile_button_ = button("New Profile", &TolvaneApp::new_profile, "new_profile");
    place(grid, new_profile_button_, 3, 1, right_field);

    profile_name_entry_ = labelled_entry(grid, box, "Profile Name", 4, 0, left_field);
    profile_name_entry_->setObjectName(QStringLiteral("profile_name_entry"));
    ua_entry_ = labelled_entry(grid, box, "User-Agent", 4, 1, right_field);
    ua_entry_->setObjectName(QStringLiteral("ua_entry"));
    extra_args_entry_ = labelled_entry(grid, box, "Extra Args", 6, 0, left_field);
    extra_args_entry_->setObjectName(QStringLiteral("extra_args_entry"));
    notes_entry_ = labelled_entry(grid, box, "Notes", 6, 1, right_field);
    notes_entry_->setObjectName(QStringLiteral("notes_entry"));

    // The identity's two fields share one row, its label beside the selector: the panel has
    // room below the buttons for one more row, not for a row of labels above it.
    auto* opens_in = new QWidget(box);
    opens_in->setObjectName(QStringLiteral("bar"));
    auto* opens_in_row = new QHBoxLayout(opens_in);
    opens_in_row->setContentsMargins(0, 0, 0, 0);
    opens_in_row->setSpacing(scaled(8));
    QLabel* opens_in_label = label("Opens links in", opens_in);
    opens_in_row->addWidget(opens_in_label);
    opens_in_combo_ = new ReadOnlyCombo(opens_in);
    opens_in_combo_->setObjectName(QStringLiteral("opens_in_combo"));
    name_by_label(opens_in_label, opens_in_combo_);
    opens_in_combo_->addItem(QString::fromUtf8(LAST_LAUNCH_BROWSER));
    for (const std::string_view family : PROFILE_BROWSERS)
        opens_in_combo_->addItem(qs(std::string(family)));
    opens_in_combo_->select(0);
    make_field_width_free(opens_in_combo_);
    opens_in_combo_->setToolTip(
        qs("The browser that links this profile's rules claim open in (Launch uses the Browser "
           "selector instead), saved with the profile in " +
           session_.profiles_path().string() + "."));
    opens_in_row->addWidget(opens_in_combo_, 1);
    make_field_width_free(opens_in);
    place(grid, opens_in, 8, 0, QMargins(0, 0, 8, 0));
    own_data_checkbox_ = new QCheckBox(QStringLiteral("Own browser data"), box);
    own_data_checkbox_->setObjectName(QStringLiteral("own_data_checkbox"));
    own_data_checkbox_->setToolTip(
        qs("Starts this profile's browser on logins, cookies and history of its own, kept in " +
           (session_.app_folder() / "browser-data").string() +
           " apart from your own browser's and every other profile's."));
    place(grid, own_data_checkbox_, 8, 1, QMargins(0, 0, 0, 0), 1,
          Qt::AlignLeft | Qt::AlignVCenter);

    auto* bar = new QWidget(box);
    bar->setObjectName(QStringLiteral("bar"));
    QGridLayout* bar_grid = bare_grid(bar);
    save_button_ = button("Save Profile", &TolvaneApp::save_current_profile, "save_profile");
    delete_button_ =
        button("Delete Profile", &TolvaneApp::delete_current_profile, "delete_profile");
    export_button_ = button("Export Profiles", &TolvaneApp::export_profiles, "export_profiles");
    import_button_ = button("Import Profiles", &TolvaneApp::import_profiles, "import_profiles");
    launch_button_ = button("Launch", &TolvaneApp::launch, "launch");
    lay_out_button_bar(
        bar, bar_grid,
        {save_button_, delete_button_, export_button_, import_button_, launch_button_});
    place(grid, bar, 9, 0, QMargins(0, 8, 0, 0), 2);
    grid->setRowStretch(10, 1);  // extra height stays empty below the buttons
}

void TolvaneApp::build_right(QWidget* shell, QGridLayout* outer) {
    QGroupBox* box = panel("Rules Engine", shell);
    place(outer, box, 0, 1, QMargins(0, 0, 0, 8));
    QGridLayout* grid = panel_grid(box);
    new TkGrid(box, grid, Qt::Horizontal,
               {{entry_natural_width() + 8, 3}, {combo_natural_width(), 1}});
    grid->setRowStretch(3, 1);

    rule_pattern_entry_ = labelled_entry(grid, box, "Domain pattern", 0, 0, QMargins(0, 4, 8, 8));
    rule_pattern_entry_->setObjectName(QStringLiteral("rule_pattern_entry"));
    // A tooltip, so the panel keeps its size: the three forms a pattern may take.
    rule_pattern_entry_->setToolTip(
        QStringLiteral("A host:  *.example.com\nA host and a path:  github.com/our-company/*\n"
                       "Links an application opens:  from thunderbird"));
    QLabel* rule_profile_label = label("Profile", box);
    grid->addWidget(rule_profile_label, 0, 1, Qt::AlignLeft);
    rule_profile_combo_ = new ReadOnlyCombo(box);
    rule_profile_combo_->setObjectName(QStringLiteral("rule_profile_combo"));
    name_by_label(rule_profile_label, rule_profile_combo_);
    rule_profile_combo_->setModel(profile_names_);
    make_field_width_free(rule_profile_combo_);
    place(grid, rule_profile_combo_, 1, 1, QMargins(0, 4, 0, 8));

    auto* bar = new QWidget(box);
    bar->setObjectName(QStringLiteral("bar"));
    QGridLayout* bar_grid = bare_grid(bar);
    add_rule_button_ = button("Add Rule", &TolvaneApp::add_rule, "add_rule");
    delete_rule_button_ = button("Delete Selected", &TolvaneApp::delete_rule, "delete_rule");
    match_button_ = button("Match URL", &TolvaneApp::test_rule_match, "match_url");
    lay_out_button_bar(bar, bar_grid, {add_rule_button_, delete_rule_button_, match_button_});
    place(grid, bar, 2, 0, QMargins(0, 0, 0, 8), 2);

    rules_model_ = new RulesModel(this);
    rules_tree_ = new QTreeView(box);
    rules_tree_->setObjectName(QStringLiteral("rules_tree"));
    rules_tree_->setAccessibleName(box->title());  // no label of its own: the panel's title
    rules_tree_->setModel(rules_model_);
    rules_tree_->setRootIsDecorated(false);
    rules_tree_->setItemsExpandable(false);
    rules_tree_->setIndentation(0);
    rules_tree_->setUniformRowHeights(true);
    rules_tree_->setAllColumnsShowFocus(true);
    rules_tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rules_tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    rules_tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rules_tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rules_tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rules_tree_->header()->setSectionsMovable(false);
    // Qt marks only clickable sections as under the pointer; clicks sort nothing.
    rules_tree_->header()->setSectionsClickable(true);
    rules_tree_->header()->setStretchLastSection(true);
    rules_tree_->header()->setDefaultAlignment(Qt::AlignCenter);
    new ColumnRatio(rules_tree_);
    make_field_width_free(rules_tree_);
    grid->addWidget(rules_tree_, 3, 0, 1, 2);
}

void TolvaneApp::build_bottom(QWidget* shell, QGridLayout* outer) {
    QGroupBox* box = panel("Console / Session Log", shell);
    outer->addWidget(box, 1, 0, 1, 2);
    QGridLayout* grid = panel_grid(box);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(2, 1);

    // The switches about links from other applications share a row of their own: the status
    // row has no room for them beside the status text.
    auto* links_row = new QWidget(box);
    links_row->setObjectName(QStringLiteral("bar"));
    links_row->setMinimumHeight(scaled(23));
    auto* switches = new QHBoxLayout(links_row);
    switches->setContentsMargins(0, 0, 0, 0);
    switches->setSpacing(0);
    links_checkbox_ =
        new QCheckBox(QStringLiteral("Tolvane opens links from other applications"), links_row);
    links_checkbox_->setObjectName(QStringLiteral("links_checkbox"));
    links_checkbox_->setToolTip(
        qs("Makes Tolvane the desktop's handler of http and https links, as ./run.sh "
           "--default-browser does, and notes the browser it replaces in " +
           (session_.app_folder() / REPLACED_BROWSER_FILE).string() +
           ", which gets the links back when you untick it."));
    connect(links_checkbox_, &QCheckBox::clicked, this, [this](bool checked) {
        guarded("Tolvane opens links from other applications",
                [this, checked] { toggle_link_handler(checked); });
    });
    switches->addWidget(links_checkbox_);
    switches->addSpacing(scaled(16));  // two switches, not one
    asking_checkbox_ =
        new QCheckBox(QStringLiteral("Ask where links no rule knows open"), links_row);
    asking_checkbox_->setObjectName(QStringLiteral("asking_checkbox"));
    connect(asking_checkbox_, &QCheckBox::clicked, this, [this](bool checked) {
        guarded("Ask where links no rule knows open", [this, checked] { toggle_asking(checked); });
    });
    switches->addWidget(asking_checkbox_);
    switches->addStretch(1);
    place(grid, links_row, 0, 0, QMargins(0, 0, 0, 8));

    auto* status_row = new QWidget(box);
    status_row->setObjectName(QStringLiteral("bar"));
    status_row->setMinimumHeight(scaled(23));  // as tall as the check button's own cell
    auto* row = new QHBoxLayout(status_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(label("Status", status_row));
    row->addSpacing(scaled(6));  // two words, not one
    status_label_ = label("Ready.", status_row);
    status_label_->setObjectName(QStringLiteral("status"));
    status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(status_label_, 1);
    logging_checkbox_ = new QCheckBox(QStringLiteral("Enable System Logging"), status_row);
    logging_checkbox_->setObjectName(QStringLiteral("logging_checkbox"));
    logging_checkbox_->setToolTip(
        qs("Appends every console line, after its local time, to a new file in " +
           session_.log_dir().string() + "; the switch is kept in " +
           session_.state_path().string() + "."));
    connect(logging_checkbox_, &QCheckBox::clicked, this, [this](bool checked) {
        guarded("Enable System Logging", [this, checked] { toggle_logging(checked); });
    });
    row->addWidget(logging_checkbox_);
    place(grid, status_row, 1, 0, QMargins(0, 0, 0, 8));

    log_text_ = new QPlainTextEdit(box);
    log_text_->setObjectName(QStringLiteral("console"));
    log_text_->setAccessibleName(box->title());
    // Consolas where it exists; otherwise fontconfig picks its stand-in, as it would for Tk.
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(14);  // ten points, as the rest of the window
    log_text_->setFont(font);
    log_text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_text_->document()->setDocumentMargin(1);
    make_field_width_free(log_text_);
    grid->addWidget(log_text_, 2, 0);
}

void TolvaneApp::show_documents(FormFill fill) {
    const bool library_changed = shown_library_ != session_.library_version();
    const bool other_profile = shown_selection_ != session_.selection();
    if (library_changed || other_profile || fill == FormFill::stored) {
        QStringList names;
        for (const std::string& name : session_.profile_names())
            names.push_back(qs(name));
        // Both selectors share one list; the rules panel keeps whatever text it shows.
        if (names != profile_names_->stringList())
            profile_names_->setStringList(names);
        show_form(other_profile, fill);
        if (library_changed)
            refresh_rules_tree();
        shown_library_ = session_.library_version();
        shown_selection_ = session_.selection();
    }
    if (shown_state_ != session_.state_version()) {
        asking_checkbox_->setChecked(session_.asking_for_unclaimed_links());  // stays quiet
        shown_state_ = session_.state_version();
    }
}

void TolvaneApp::show_form(bool other_profile, FormFill fill) {
    if (const std::optional<std::string>& gone = session_.gone_profile()) {
        if (unsaved_edits()) {
            // What the user typed for a profile another program removed or renamed stays, for
            // Save to store as a new profile; the selector names the profile the form is of.
            profile_combo_->set_text(qs(*gone));
            if (!kept_form_said_)
                log(kept_form_line(*gone), LogTag::warn);
            kept_form_said_ = true;
            return;
        }
        // Nothing typed: the form follows the list to the profile now in that place.
        if (const std::optional<std::size_t> position = session_.current_position())
            session_.select_profile(*position);
        other_profile = true;
    }
    kept_form_said_ = false;
    const std::optional<std::size_t> position = session_.current_position();
    if (!position) {
        profile_combo_->set_text(QString());
        return;
    }
    profile_combo_->select(static_cast<int>(*position));
    const ProfileForm stored = form_of(*session_.profile_at(*position));
    const bool follow_edits = !other_profile && fill == FormFill::reload && form_filled_from_;
    fill_form(follow_edits ? form_after_reload(form_in_window(), *form_filled_from_, stored)
                           : stored);
    form_filled_from_ = stored;
}

void TolvaneApp::restore_state() {
    browser_combo_->set_text(qs(session_.last_browser()));
    set_field(url_entry_, session_.last_url());
    logging_checkbox_->setChecked(session_.logging_enabled());  // not a click: stays quiet
    asking_checkbox_->setChecked(session_.asking_for_unclaimed_links());
    show_link_handlers();
}

void TolvaneApp::toggle_logging(bool checked) {
    // The box shows what is stored: a switch that could not be stored springs back.
    logging_checkbox_->setChecked(session_.logging_enabled());
    const Report report = session_.set_logging(checked);
    logging_checkbox_->setChecked(session_.logging_enabled());
    show(report);
    if (!checked)
        session_.close_log();
}

void TolvaneApp::toggle_asking(bool checked) {
    asking_checkbox_->setChecked(session_.asking_for_unclaimed_links());
    const Report report = session_.set_asking_for_unclaimed_links(checked);
    asking_checkbox_->setChecked(session_.asking_for_unclaimed_links());
    show(report);
}

void TolvaneApp::ask_desktop_about_links() {
    if (link_query_ != nullptr) {
        link_query_again_ = true;
        return;
    }
    // The switch asks once it is done.
    if (handler_switch_ != nullptr)
        return;
    link_answers_.clear();
    run_link_query();
}

void TolvaneApp::run_link_query() {
    const std::vector<std::string> command = handler_query(WEB_SCHEMES.at(link_answers_.size()));
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments.push_back(qs(command[i]));
    auto* query = new QProcess(this);
    link_query_ = query;
    query->setProgram(qs(command.front()));
    query->setArguments(arguments);
    query->setStandardInputFile(QProcess::nullDevice());
    query->setStandardErrorFile(QProcess::nullDevice());
    connect(query, &QProcess::finished, this, [this, query](int status, QProcess::ExitStatus how) {
        guarded("Ask the desktop about links", [this, query, status, how] {
            link_query_ended(query, how == QProcess::NormalExit && status == 0);
        });
    });
    connect(query, &QProcess::errorOccurred, this, [this, query](QProcess::ProcessError error) {
        // Without xdg-utils nothing opens links through Tolvane: the answer is "none".
        if (error == QProcess::FailedToStart)
            guarded("Ask the desktop about links",
                    [this, query] { link_query_ended(query, false); });
    });
    query->start();
}

void TolvaneApp::link_query_ended(QProcess* query, bool answered) {
    if (query != link_query_)
        return;
    link_answers_.push_back(
        answered ? handler_in_answer(utf8(QString::fromLocal8Bit(query->readAllStandardOutput())))
                 : std::string());
    query->deleteLater();
    link_query_ = nullptr;
    if (link_answers_.size() < WEB_SCHEMES.size()) {
        run_link_query();
        return;
    }
    link_handlers_ = LinkHandlers{link_answers_.at(0), link_answers_.at(1)};
    show_link_handlers();
    if (link_query_again_) {
        link_query_again_ = false;
        ask_desktop_about_links();
    }
}

void TolvaneApp::show_link_handlers() {
    const bool tolvane = link_handlers_ && link_handlers_->tolvane();
    if (handler_switch_ == nullptr) {
        links_checkbox_->setChecked(tolvane);
        links_checkbox_->setEnabled(true);
    }
    // Until the desktop has answered, the ask switch stays usable; its stored value is kept
    // either way.
    const bool asking_matters = !link_handlers_ || tolvane;
    asking_checkbox_->setEnabled(asking_matters);
    asking_checkbox_->setToolTip(
        asking_matters
            ? qs("Instead of going to the browser you had before, a link from another "
                 "application that no rule knows opens a small chooser that asks where it "
                 "opens; the switch is kept in " +
                 session_.state_path().string() + ".")
            : QString::fromUtf8(ASKING_NEEDS_HANDLER));
}

void TolvaneApp::toggle_link_handler(bool checked) {
    if (handler_switch_ != nullptr)
        return;
    if (desktop_entries_ == nullptr)
        desktop_entries_ = std::make_unique<DesktopEntryNames>(session_.app_folder());
    taking_over_ = checked;
    // Read before the script runs: giving the links back removes the note.
    replaced_before_ =
        replaced_browser(session_.app_folder(), "https:", desktop_entries_->entries());
    const std::string missing = handler_script_missing(session_.app_folder());
    if (!missing.empty()) {
        show(handler_switch_failed(checked, replaced_before_, missing));
        show_link_handlers();
        return;
    }
    const std::vector<std::string> command = handler_switch_command(session_.app_folder(), checked);
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments.push_back(qs(command[i]));
    auto* script = new QProcess(this);
    handler_switch_ = script;
    script->setProgram(QFile::decodeName(command.front().c_str()));
    script->setArguments(arguments);
    script->setStandardInputFile(QProcess::nullDevice());
    connect(script, &QProcess::finished, this, [this](int status, QProcess::ExitStatus how) {
        guarded("Tolvane opens links from other applications", [this, status, how] {
            handler_switch_ended(true, how == QProcess::NormalExit ? status : -1);
        });
    });
    connect(script, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            guarded("Tolvane opens links from other applications",
                    [this] { handler_switch_ended(false, -1); });
    });
    links_checkbox_->setEnabled(false);
    status(handler_switch_status(checked, replaced_before_));
    script->start();
}

void TolvaneApp::handler_switch_ended(bool started, int exit_status) {
    QProcess* script = handler_switch_;
    if (script == nullptr)
        return;
    handler_switch_ = nullptr;
    script->deleteLater();
    const std::string errors = utf8(QString::fromLocal8Bit(script->readAllStandardError()));
    if (!started) {
        show(handler_switch_failed(taking_over_, replaced_before_, utf8(script->errorString())));
    } else if (exit_status != 0) {
        show(handler_switch_failed(taking_over_, replaced_before_,
                                   handler_script_failure(errors, exit_status)));
    } else {
        // Taking over, the note the script just wrote names what it replaced.
        const std::optional<std::string> before =
            taking_over_
                ? replaced_browser(session_.app_folder(), "https:", desktop_entries_->entries())
                : replaced_before_;
        show(taking_over_ ? handler_taken_over(before) : handler_given_back(before));
        // What the script noted on its way (a path xdg-open cannot run, a desktop setting it
        // could not make) matters though it succeeded.
        for (const QString& note : QString::fromStdString(errors).split(QLatin1Char('\n'))) {
            if (!note.trimmed().isEmpty())
                log(utf8(note.trimmed()), LogTag::muted);
        }
    }
    // The switch shows what the desktop says now, not what was asked for.
    links_checkbox_->setEnabled(true);
    links_checkbox_->setChecked(link_handlers_ && link_handlers_->tolvane());
    ask_desktop_about_links();
}

void TolvaneApp::watch_library() {
    library_sync_timer_ = new QTimer(this);
    library_sync_timer_->setSingleShot(true);
    library_sync_timer_->setInterval(50);
    connect(library_sync_timer_, &QTimer::timeout, this,
            [this] { guarded("Reload library", [this] { sync_library(); }); });
    library_watcher_ = new QFileSystemWatcher(this);
    // The folder: every writer here renames a new file into place. The application folder is
    // watched as well, for a profiles folder that does not exist yet. And the documents
    // themselves, for a program that writes one in place (an editor); a watch on a file ends
    // when another file is renamed over it, and is made again.
    const auto watch_folders = [this] {
        for (const fs::path& folder :
             {session_.app_folder(), session_.profiles_path().parent_path()}) {
            const QString name = QFile::decodeName(folder.c_str());
            if (!library_watcher_->directories().contains(name) && fs::is_directory(folder))
                library_watcher_->addPath(name);
        }
        for (const fs::path& document : {session_.profiles_path(), session_.state_path()}) {
            const QString name = QFile::decodeName(document.c_str());
            if (!library_watcher_->files().contains(name) && fs::is_regular_file(document))
                library_watcher_->addPath(name);
        }
    };
    watch_folders();
    const auto look = [this, watch_folders] {
        watch_folders();
        library_sync_timer_->start();
    };
    connect(library_watcher_, &QFileSystemWatcher::directoryChanged, this, look);
    connect(library_watcher_, &QFileSystemWatcher::fileChanged, this, look);
}

void TolvaneApp::sync_library() {
    show(session_.sync_library().report);
    show(session_.sync_state());
}

ProfileForm TolvaneApp::form_in_window() const {
    const QString opens_in = opens_in_combo_->text();
    return ProfileForm{
        utf8(profile_name_entry_->text()),
        utf8(ua_entry_->text()),
        utf8(extra_args_entry_->text()),
        utf8(notes_entry_->text()),
        opens_in == QString::fromUtf8(LAST_LAUNCH_BROWSER) ? std::string() : utf8(opens_in),
        own_data_checkbox_->isChecked()};
}

bool TolvaneApp::unsaved_edits() const {
    return form_filled_from_ && form_in_window() != *form_filled_from_;
}

void TolvaneApp::fill_form(const ProfileForm& form) {
    const auto put = [](QLineEdit* field, const std::string& text) {
        const QString value = qs(text);
        if (field->text() != value)
            set_field(field, text);
    };
    put(profile_name_entry_, form.name);
    put(ua_entry_, form.user_agent);
    put(extra_args_entry_, form.extra_args);
    put(notes_entry_, form.notes);
    if (form_in_window().browser != form.browser) {
        const auto family =
            std::find(PROFILE_BROWSERS.begin(), PROFILE_BROWSERS.end(), form.browser);
        if (form.browser.empty()) {
            opens_in_combo_->select(0);
        } else if (family != PROFILE_BROWSERS.end()) {
            opens_in_combo_->select(static_cast<int>(family - PROFILE_BROWSERS.begin()) + 1);
        } else {
            opens_in_combo_->set_text(qs(form.browser));  // a hand edit, shown as it is
        }
    }
    own_data_checkbox_->setChecked(form.own_browser_data);
}

void TolvaneApp::on_profile_selected(int position) {
    if (position < 0 || !session_.select_profile(static_cast<std::size_t>(position)))
        return;
    show_documents();
    log("Selected profile: " + utf8(profile_name_entry_->text()), LogTag::accent);
}

void TolvaneApp::new_profile() {
    show(session_.new_profile());
}

void TolvaneApp::save_current_profile() {
    // The profile Save makes first is shown, and fills the form, before the form is read.
    if (const std::optional<Report> made = session_.make_profile_to_save()) {
        show_documents();
        show(*made);
    }
    const Report report = session_.save_profile(form_in_window());
    show_documents(FormFill::stored);
    show(report);
}

void TolvaneApp::delete_current_profile() {
    show(session_.delete_profile());
}

void TolvaneApp::refresh_rules_tree() {
    rules_model_->rebuild(session_.library());
    rules_tree_->selectionModel()->clear();
}

void TolvaneApp::change_rules(const std::function<Report()>& change) {
    show(change());
}

void TolvaneApp::add_rule() {
    change_rules([this] {
        return session_.add_rule(utf8(rule_pattern_entry_->text()),
                                 utf8(rule_profile_combo_->text()));
    });
}

void TolvaneApp::delete_rule() {
    const QModelIndexList selected = rules_tree_->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    int top = selected.front().row();
    for (const QModelIndex& index : selected)
        top = std::min(top, index.row());
    change_rules([this, top] {
        return rules_model_->is_your_browser(top)
                   ? session_.delete_your_browser_rule(rules_model_->pattern(top))
                   : session_.delete_rule(rules_model_->pattern(top), rules_model_->profile(top));
    });
}

void TolvaneApp::test_rule_match() {
    const std::string url = utf8(url_entry_->text());
    show(session_.match(url));
    if (desktop_entries_ == nullptr)
        desktop_entries_ = std::make_unique<DesktopEntryNames>(session_.app_folder());
    const std::optional<std::size_t> current = session_.current_position();
    if (!current)
        return;
    if (const std::optional<std::string> line =
            unclaimed_link_line(session_.library(), session_.state(), url, *current, link_handlers_,
                                session_.app_folder(), desktop_entries_->entries()))
        log(*line, LogTag::muted);
}

void TolvaneApp::export_profiles() {
    const std::optional<QString> file = dialogs_.ask_save_file(
        root_, QStringLiteral("Export profiles"), QStringLiteral("json"),
        QString::fromUtf8(PACK_FILTER), QStringLiteral("tolvane_profiles.json"));
    if (!file || file->isEmpty())
        return;
    // Guarded on its own, so that a try again beside the event loop does not ask again.
    guarded("Export Profiles",
            [this, file = *file] { show(session_.export_library(path_of(file), utf8(file))); });
}

void TolvaneApp::import_profiles() {
    const std::optional<QString> file = dialogs_.ask_open_file(
        root_, QStringLiteral("Import profiles"), QString::fromUtf8(PACK_FILTER));
    if (!file || file->isEmpty())
        return;
    guarded("Import Profiles",
            [this, file = *file] { show(session_.import_library(path_of(file), utf8(file))); });
}

void TolvaneApp::launch() {
    Report requested;
    const std::optional<LaunchPlan> plan =
        session_.plan_launch(utf8(browser_combo_->text()), utf8(url_entry_->text()), requested);
    show(requested);
    if (!plan)
        return;
    WaitingLaunch launch{std::move(*plan), std::chrono::steady_clock::now()};
    if (std::optional<LaunchOutcome> outcome = try_launch(launch)) {
        report_launch(launch.plan.browser, *outcome);
        return;
    }
    // The identity's Firefox is still starting: the window goes on, and a timer tries again.
    show(waiting_report(launch.plan));
    waiting_launches_.push_back(std::move(launch));
    if (waiting_launch_timer_ == nullptr) {
        waiting_launch_timer_ = new QTimer(this);
        waiting_launch_timer_->setInterval(OWN_FIREFOX_RETRY_MS);
        connect(waiting_launch_timer_, &QTimer::timeout, this,
                [this] { guarded("Launch", [this] { retry_waiting_launches(); }); });
    }
    waiting_launch_timer_->start();
}

std::optional<LaunchOutcome> TolvaneApp::try_launch(const WaitingLaunch& launch) {
    const std::chrono::duration<double> waited =
        std::chrono::steady_clock::now() - launch.first_try;
    LaunchAttempt attempt = attempt_launch(launch.plan, waited.count());
    if (attempt.try_again)
        return std::nullopt;
    return std::move(attempt.outcome);
}

void TolvaneApp::report_launch(const std::string& browser, const LaunchOutcome& outcome) {
    show(outcome.report);
    if (outcome.result.ok)
        watch_launch(browser, outcome.result, outcome.started);
}

void TolvaneApp::retry_waiting_launches() {
    // A launch leaves the list before it is reported: whatever the report meets, it is never
    // started twice.
    for (std::size_t i = 0; i < waiting_launches_.size();) {
        std::optional<LaunchOutcome> outcome = try_launch(waiting_launches_[i]);
        if (!outcome) {
            ++i;
            continue;
        }
        const std::string browser = waiting_launches_[i].plan.browser;
        waiting_launches_.erase(waiting_launches_.begin() + static_cast<std::ptrdiff_t>(i));
        report_launch(browser, *outcome);
    }
    if (waiting_launches_.empty())
        waiting_launch_timer_->stop();
}

// What a launch shows at once cannot say whether the browser stayed up and took what was
// prepared for it; its watch tells within seconds, and says so only when it did not.
void TolvaneApp::watch_launch(const std::string& browser, const LaunchResult& result,
                              std::chrono::steady_clock::time_point started) {
    LaunchWatch watch(browser, result);
    if (watch.done())
        return;
    launch_watches_.push_back({std::move(watch), started, status_changes_});
    if (launch_watch_timer_ == nullptr) {
        launch_watch_timer_ = new QTimer(this);
        launch_watch_timer_->setInterval(LAUNCH_WATCH_INTERVAL_MS);
        connect(launch_watch_timer_, &QTimer::timeout, this,
                [this] { guarded("check launched browser", [this] { poll_launch_watches(); }); });
    }
    launch_watch_timer_->start();
}

void TolvaneApp::poll_launch_watches() {
    const auto now = std::chrono::steady_clock::now();
    for (PendingLaunch& pending : launch_watches_) {
        const std::chrono::duration<double> elapsed = now - pending.started;
        if (const auto warning = pending.watch.poll(elapsed.count())) {
            // The status line still saying "Launched" must not go on saying so; one that has
            // since told of something else is left to say it.
            if (pending.status_changes == status_changes_)
                status("Launch failed.");
            log(*warning, LogTag::warn);
        }
    }
    std::erase_if(launch_watches_,
                  [](const PendingLaunch& pending) { return pending.watch.done(); });
    if (launch_watches_.empty())
        launch_watch_timer_->stop();
}

void TolvaneApp::show(const Report& report) {
    if (report.status)
        status(*report.status);
    for (const ReportLine& line : report.lines)
        log(line.text, line.tag);
    if (report.warning)
        dialogs_.show_warning(root_, dialog_title(), qs(*report.warning));
    if (report.error)
        dialogs_.show_error(root_, dialog_title(), qs(*report.error));
}

void TolvaneApp::status(const std::string& message) {
    status_label_->setText(qs(message));
    ++status_changes_;
}

void TolvaneApp::log(const std::string& message, LogTag tag, bool to_log) {
    const char* colour = ACCENT;
    switch (tag) {
        case LogTag::accent:
            colour = ACCENT;
            break;
        case LogTag::good:
            colour = ACCENT_2;
            break;
        case LogTag::warn:
            colour = WARN;
            break;
        case LogTag::muted:
            colour = MUTED;
            break;
    }
    QTextCharFormat format;
    format.setForeground(QColor(QLatin1String(colour)));

    QTextCursor end(log_text_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(qs(message) + QLatin1Char('\n'), format);
    QScrollBar* scroll = log_text_->verticalScrollBar();
    scroll->setValue(scroll->maximum());

    if (to_log)
        session_.record(message);
}

}  // namespace tolvane
