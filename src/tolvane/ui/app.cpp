#include "tolvane/ui/app.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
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
#include <QPushButton>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "tolvane/core/browser.hpp"
#include "tolvane/core/browser_table.hpp"
#include "tolvane/ui/display.hpp"
#include "tolvane/ui/icon.hpp"
#include "tolvane/core/identity.hpp"
#include "tolvane/core/keep.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/ui/qt_text.hpp"
#include "tolvane/ui/readonly_combo.hpp"
#include "tolvane/core/rules.hpp"
#include "tolvane/ui/rules_model.hpp"
#include "tolvane/core/text.hpp"
#include "tolvane/ui/theme.hpp"
#include "tolvane/ui/tk_layout.hpp"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

const char* const PACK_FILTER = "JSON (*.json)";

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

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty() || &part != &parts.front())
            joined += ' ';
        joined += part;
    }
    return joined;
}

// Fixed point with four decimals and a point, whatever the locale says.
std::string seconds_text(double seconds) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds,
                                      std::chars_format::fixed, 4);
    return std::string(buffer.data(), result.ptr);
}

std::string system_and_release() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return std::string(names.sysname) + " " + names.release;
}

}  // namespace

fs::path app_root() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        executable = fs::absolute("/proc/self/exe");
    const fs::path resolved = fs::weakly_canonical(executable, ec);
    return (ec ? executable : resolved).parent_path();
}

template <class Action>
void TolvaneApp::guarded(const char* name, Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        std::cerr << APP_NAME << ": " << name << " stopped: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << APP_NAME << ": " << name << " stopped: unknown error" << std::endl;
    }
}

TolvaneApp::TolvaneApp(QMainWindow* root_window, const fs::path& app_folder, Dialogs& dialogs)
    : QObject(nullptr),
      ROOT(app_folder),
      PROFILES_PATH(app_folder / "profiles" / "default_profiles.json"),
      STATE_PATH(app_folder / "profiles" / "tolvane_state.json"),
      LOG_DIR(app_folder / "logs"),
      root(root_window),
      dialogs_(dialogs) {
    root->setWindowTitle(
        QStringLiteral("%1 v%2").arg(QLatin1String(APP_NAME), QLatin1String(APP_VERSION)));
    root->resize(1280, 860);
    root->setMinimumSize(1080, 760);
    QPalette window_palette = root->palette();
    window_palette.setColor(QPalette::Window, QColor(BG));
    root->setPalette(window_palette);
    root->setAutoFillBackground(true);
    apply_dark_palette(*qApp);

    logger.reset();
    logging_enabled = false;
    Json empty_library = Json::object();
    empty_library["profiles"] = Json::array();
    // Read as load_json reads; a file that cannot be used is kept aside before any write.
    library_kept_ = KeptDocument::open(PROFILES_PATH, std::move(empty_library),
                                       library_shape_problem, std::time(nullptr));
    profiles_data = std::move(library_kept_.value);
    Json default_state = Json::object();
    default_state["last_browser"] = "chromium";
    default_state["last_url"] = DEFAULT_URL;
    default_state["logging_enabled"] = false;
    state_kept_ = KeptDocument::open(STATE_PATH, std::move(default_state), state_shape_problem,
                                     std::time(nullptr));
    state = std::move(state_kept_.value);
    current_profile_index = 0;

    _configure_styles();
    _build_ui();
    _load_profile_list();
    _restore_state();
    if (logging_enabled)
        _enable_logger(true);
    log(std::string(APP_NAME) + " initialized on " + system_and_release(), LogTag::muted);
    for (const std::string& notice : {library_kept_.notice("Profile library", "an empty library"),
                                      state_kept_.notice("State document", "the default state")}) {
        if (notice.empty())
            continue;
        std::cerr << APP_NAME << ": " << notice << std::endl;
        log(notice, LogTag::warn);
    }
}

TolvaneApp::~TolvaneApp() = default;

void TolvaneApp::_configure_styles() {
    apply_dark_style(*qApp);
}

QPushButton* TolvaneApp::button(const char* text, void (TolvaneApp::*action)(), const char* name) {
    auto* widget = new QPushButton(QString::fromUtf8(text));
    widget->setObjectName(QString::fromUtf8(name));
    widget->setAutoDefault(false);
    connect(widget, &QPushButton::clicked, this,
            [this, action, name] { guarded(name, [this, action] { (this->*action)(); }); });
    return widget;
}

void TolvaneApp::_build_ui() {
    auto* shell = new QWidget(root);
    shell->setObjectName(QStringLiteral("shell"));
    root->setCentralWidget(shell);
    auto* grid = new QGridLayout(shell);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    // Both rows have weight 1; the console asks for more height than the top panels.
    new TkGrid(shell, grid, Qt::Vertical,
               {{scaled(TOP_ROW_HEIGHT), 1}, {scaled(CONSOLE_ROW_HEIGHT), 1}});

    profile_names_ = new QStringListModel(this);
    _build_left(shell, grid);
    _build_right(shell, grid);
    _build_bottom(shell, grid);

    const std::array<QWidget*, 21> chain = {
        browser_combo,   url_entry,          profile_combo, new_profile_button, profile_name_entry,
        ua_entry,        extra_args_entry,   notes_entry,   save_button,        delete_button,
        export_button,   import_button,      launch_button, rule_pattern_entry, rule_profile_combo,
        add_rule_button, delete_rule_button, match_button,  rules_tree,         logging_checkbox,
        log_text};
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TolvaneApp::_build_left(QWidget* shell, QGridLayout* outer) {
    QGroupBox* box = panel("Rorazezu Razur", shell);
    place(outer, box, 0, 0, QMargins(0, 0, 8, 8));
    QGridLayout* grid = panel_grid(box);
    new TkGrid(box, grid, Qt::Horizontal,
               {{combo_natural_width() + 8, 1}, {entry_natural_width(), 1}});
    const QMargins left_field(0, 4, 8, 10);
    const QMargins right_field(0, 4, 0, 10);

    QLabel* browser_label = label("Browser", box);
    grid->addWidget(browser_label, 0, 0, Qt::AlignLeft);
    browser_combo = new ReadOnlyCombo(box);
    name_by_label(browser_label, browser_combo);
    for (const BrowserInfo& info : browser_table())
        browser_combo->addItem(qs(std::string(info.name)));
    browser_combo->select(0);
    make_field_width_free(browser_combo);
    place(grid, browser_combo, 1, 0, left_field);
    url_entry = labelled_entry(grid, box, "Target URL", 0, 1, right_field);
    url_entry->setText(qs(DEFAULT_URL));

    QLabel* profile_label = label("Profile", box);
    grid->addWidget(profile_label, 2, 0, Qt::AlignLeft);
    profile_combo = new ReadOnlyCombo(box);
    name_by_label(profile_label, profile_combo);
    profile_combo->setModel(profile_names_);
    make_field_width_free(profile_combo);
    connect(profile_combo, &ReadOnlyCombo::picked, this, [this](int position) {
        guarded("select profile", [this, position] { on_profile_selected(position); });
    });
    place(grid, profile_combo, 3, 0, left_field);
    new_profile_button = button("New Profile", &TolvaneApp::new_profile, "new_profile");
    place(grid, new_profile_button, 3, 1, right_field);

    profile_name_entry = labelled_entry(grid, box, "Profile Name", 4, 0, left_field);
    ua_entry = labelled_entry(grid, box, "User-Agent", 4, 1, right_field);
    extra_args_entry = labelled_entry(grid, box, "Extra Args", 6, 0, left_field);
    notes_entry = labelled_entry(grid, box, "Notes", 6, 1, right_field);

    auto* bar = new QWidget(box);
    bar->setObjectName(QStringLiteral("bar"));
    QGridLayout* bar_grid = bare_grid(bar);
    save_button = button("Save Profile", &TolvaneApp::save_current_profile, "save_profile");
    delete_button = button("Delete Profile", &TolvaneApp::delete_current_profile, "delete_profile");
    export_button = button("Export Profiles", &TolvaneApp::export_profiles, "export_profiles");
    import_button = button("Import Profiles", &TolvaneApp::import_profiles, "import_profiles");
    launch_button = button("Launch", &TolvaneApp::launch, "launch");
    lay_out_button_bar(bar, bar_grid,
                       {save_button, delete_button, export_button, import_button, launch_button});
    place(grid, bar, 8, 0, QMargins(0, 8, 0, 0), 2);
    grid->setRowStretch(9, 1);  // extra height stays empty below the buttons
}

void TolvaneApp::_build_right(QWidget* shell, QGridLayout* outer) {
    QGroupBox* box = panel("Rules Engine", shell);
    place(outer, box, 0, 1, QMargins(0, 0, 0, 8));
    QGridLayout* grid = panel_grid(box);
    new TkGrid(box, grid, Qt::Horizontal,
               {{entry_natural_width() + 8, 3}, {combo_natural_width(), 1}});
    grid->setRowStretch(3, 1);

    rule_pattern_entry = labelled_entry(grid, box, "Domain pattern", 0, 0, QMargins(0, 4, 8, 8));
    QLabel* rule_profile_label = label("Profile", box);
    grid->addWidget(rule_profile_label, 0, 1, Qt::AlignLeft);
    rule_profile_combo = new ReadOnlyCombo(box);
    name_by_label(rule_profile_label, rule_profile_combo);
    rule_profile_combo->setModel(profile_names_);
    make_field_width_free(rule_profile_combo);
    place(grid, rule_profile_combo, 1, 1, QMargins(0, 4, 0, 8));

    auto* bar = new QWidget(box);
    bar->setObjectName(QStringLiteral("bar"));
    QGridLayout* bar_grid = bare_grid(bar);
    add_rule_button = button("Add Rule", &TolvaneApp::add_rule, "add_rule");
    delete_rule_button = button("Delete Selected", &TolvaneApp::delete_rule, "delete_rule");
    match_button = button("Match URL", &TolvaneApp::test_rule_match, "match_url");
    lay_out_button_bar(bar, bar_grid, {add_rule_button, delete_rule_button, match_button});
    place(grid, bar, 2, 0, QMargins(0, 0, 0, 8), 2);

    rules_model = new RulesModel(this);
    rules_tree = new QTreeView(box);
    rules_tree->setObjectName(QStringLiteral("rules_tree"));
    rules_tree->setAccessibleName(box->title());  // no label of its own: the panel's title
    rules_tree->setModel(rules_model);
    rules_tree->setRootIsDecorated(false);
    rules_tree->setItemsExpandable(false);
    rules_tree->setIndentation(0);
    rules_tree->setUniformRowHeights(true);
    rules_tree->setAllColumnsShowFocus(true);
    rules_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rules_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    rules_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rules_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rules_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rules_tree->header()->setSectionsMovable(false);
    // Qt marks only clickable sections as under the pointer; clicks sort nothing.
    rules_tree->header()->setSectionsClickable(true);
    rules_tree->header()->setStretchLastSection(true);
    rules_tree->header()->setDefaultAlignment(Qt::AlignCenter);
    new ColumnRatio(rules_tree);
    make_field_width_free(rules_tree);
    grid->addWidget(rules_tree, 3, 0, 1, 2);
}

void TolvaneApp::_build_bottom(QWidget* shell, QGridLayout* outer) {
    QGroupBox* box = panel("Console / Session Log", shell);
    outer->addWidget(box, 1, 0, 1, 2);
    QGridLayout* grid = panel_grid(box);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    auto* status_row = new QWidget(box);
    status_row->setObjectName(QStringLiteral("bar"));
    status_row->setMinimumHeight(scaled(23));  // as tall as the check button's own cell
    auto* row = new QHBoxLayout(status_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(label("Status", status_row));
    status_label = label("Ready.", status_row);
    status_label->setObjectName(QStringLiteral("status"));
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(status_label, 1);
    logging_checkbox = new QCheckBox(QStringLiteral("Enable System Logging"), status_row);
    connect(logging_checkbox, &QCheckBox::clicked, this, [this](bool checked) {
        logging_enabled = checked;
        guarded("toggle logging", [this] { toggle_logging(); });
    });
    row->addWidget(logging_checkbox);
    place(grid, status_row, 0, 0, QMargins(0, 0, 0, 8));

    log_text = new QPlainTextEdit(box);
    log_text->setObjectName(QStringLiteral("console"));
    log_text->setAccessibleName(box->title());
    // Consolas where it exists; otherwise fontconfig picks its stand-in, as it would for Tk.
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(14);  // ten points, as the rest of the window
    log_text->setFont(font);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_text->document()->setDocumentMargin(1);
    make_field_width_free(log_text);
    grid->addWidget(log_text, 1, 0);
}

void TolvaneApp::_load_profile_list() {
    QStringList names;
    const Json* profiles = profiles_of(profiles_data);
    if (profiles != nullptr) {
        names.reserve(static_cast<qsizetype>(profiles->size()));
        for (const Json& profile : *profiles)
            names.push_back(qs(display_name(profile)));
    }
    // Both selectors share one list; the rules panel keeps whatever text it shows.
    profile_names_->setStringList(names);
    if (!names.isEmpty()) {
        const std::size_t position =
            std::min(current_profile_index, static_cast<std::size_t>(names.size() - 1));
        profile_combo->select(static_cast<int>(position));
        current_profile_index = position;
        populate_profile_form(position);
    } else {
        profile_combo->set_text(QString());
    }
    refresh_rules_tree();
}

void TolvaneApp::_restore_state() {
    const Json* browser = member(state, "last_browser");
    browser_combo->set_text(browser != nullptr ? qs(text_of(browser)) : QStringLiteral("chromium"));
    const Json* url = member(state, "last_url");
    set_field(url_entry, url != nullptr ? text_of(url) : std::string(DEFAULT_URL));
    const Json* enabled = member(state, "logging_enabled");
    logging_enabled = enabled != nullptr && truth_of(*enabled);
    logging_checkbox->setChecked(logging_enabled);  // not a click: toggle_logging stays quiet
}

void TolvaneApp::_enable_logger(bool initial) {
    logger = std::make_unique<SessionLogger>(LOG_DIR);
    log(std::string(initial ? "System logging restored: " : "System logging enabled: ") +
            logger->path.filename().string(),
        LogTag::good);
}

void TolvaneApp::toggle_logging() {
    state_for_writing()["logging_enabled"] = logging_enabled;
    save_json(STATE_PATH, state);
    if (logging_enabled) {
        _enable_logger(false);
    } else {
        log("System logging disabled.", LogTag::warn);
        logger.reset();
    }
}

void TolvaneApp::populate_profile_form(std::size_t index) {
    const Json* profiles = profiles_of(profiles_data);
    if (profiles == nullptr || index >= profiles->size())
        return;
    const Json& profile = (*profiles)[index];
    set_field(profile_name_entry, text_of(member(profile, "name")));
    set_field(ua_entry, text_of(member(profile, "user_agent")));
    set_field(extra_args_entry, join(arguments_of(member(profile, "extra_args"))));
    set_field(notes_entry, text_of(member(profile, "notes")));
}

void TolvaneApp::on_profile_selected(int position) {
    const Json* profiles = profiles_of(profiles_data);
    if (position < 0 || profiles == nullptr ||
        static_cast<std::size_t>(position) >= profiles->size()) {
        return;
    }
    current_profile_index = static_cast<std::size_t>(position);
    populate_profile_form(current_profile_index);
    log("Selected profile: " + utf8(profile_name_entry->text()), LogTag::accent);
}

Json& TolvaneApp::profiles_for_writing() {
    return tolvane::profiles_for_writing(profiles_data);
}

Json& TolvaneApp::state_for_writing() {
    state_kept_.before_write(std::time(nullptr));
    if (!state.is_object())
        state = Json::object();
    return state;
}

void TolvaneApp::write_library() {
    library_kept_.before_write(std::time(nullptr));
    save_json(PROFILES_PATH, profiles_data);
}

void TolvaneApp::new_profile() {
    Json& profiles = profiles_for_writing();
    profiles.push_back(new_profile_value());
    current_profile_index = profiles.size() - 1;
    write_library();
    _load_profile_list();
    log("New profile created.", LogTag::good);
    status("Profile created.");
}

void TolvaneApp::save_current_profile() {
    if (profiles_for_writing().empty())
        new_profile();
    const ProfileForm form{utf8(profile_name_entry->text()), utf8(ua_entry->text()),
                           utf8(extra_args_entry->text()), utf8(notes_entry->text())};
    Json& profiles = profiles_for_writing();
    const std::size_t position = clamped_position(current_profile_index, profiles.size());
    profiles[position] = profile_from_form(form, profiles[position]);
    current_profile_index = position;
    const std::string name = text_of(member(profiles[position], "name"));

    write_library();
    _load_profile_list();
    status("Profile saved.");
    log("Saved profile: " + name, LogTag::good);
}

void TolvaneApp::delete_current_profile() {
    Json* profiles = profiles_of(profiles_data);
    if (profiles == nullptr || profiles->empty())
        return;
    const std::size_t position = clamped_position(current_profile_index, profiles->size());
    const std::string name = display_name((*profiles)[position]);
    profiles->erase(profiles->begin() + static_cast<std::ptrdiff_t>(position));
    current_profile_index = position_after_delete(current_profile_index);
    write_library();
    _load_profile_list();
    status("Profile deleted.");
    log("Deleted profile: " + name, LogTag::warn);
}

void TolvaneApp::refresh_rules_tree() {
    rules_model->rebuild(profiles_data);
    rules_tree->selectionModel()->clear();
}

Json* TolvaneApp::find_profile_by_name(const std::string& name) {
    return find_profile(profiles_data, name);
}

void TolvaneApp::add_rule() {
    const std::string pattern = trim(utf8(rule_pattern_entry->text()));
    const std::string name = trim(utf8(rule_profile_combo->text()));
    if (pattern.empty() || name.empty()) {
        dialogs_.show_warning(root, dialog_title(),
                              QStringLiteral("Rule pattern and target profile are required."));
        return;
    }
    Json* profile = find_profile_by_name(name);
    if (profile == nullptr) {
        dialogs_.show_error(root, dialog_title(), qs("Profile not found: " + name));
        return;
    }
    // Rules that are not a list are replaced: the library file that held them is kept first.
    const Json* rules = member(*profile, "rules");
    fs::path kept;
    if (rules != nullptr && !rules->is_null() && !rules->is_array())
        kept = keep_current_file(PROFILES_PATH, UNUSABLE_LABEL, std::time(nullptr));
    append_rule(*profile, pattern);
    write_library();
    refresh_rules_tree();
    log("Added rule: " + pattern + " -> " + name, LogTag::good);
    if (!kept.empty())
        log("Previous library kept as " + kept.filename().string() + ".", LogTag::muted);
    status("Rule added.");
}

void TolvaneApp::delete_rule() {
    const QModelIndexList selected = rules_tree->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    int top = selected.front().row();
    for (const QModelIndex& index : selected)
        top = std::min(top, index.row());
    const std::string pattern = rules_model->pattern(top);
    const std::string name = rules_model->profile(top);

    Json* profile = find_profile_by_name(name);
    if (profile == nullptr)
        return;
    remove_rules(*profile, pattern);
    write_library();
    refresh_rules_tree();
    log("Deleted rule: " + pattern + " -> " + name, LogTag::warn);
    status("Rule deleted.");
}

Json* TolvaneApp::resolve_profile_for_url(const std::string& url) {
    return resolve_profile(profiles_data, url, current_profile_index);
}

void TolvaneApp::test_rule_match() {
    const std::string url = trim(utf8(url_entry->text()));
    const Json* profile = resolve_profile_for_url(url);
    if (profile != nullptr && profile->is_object() && !profile->empty()) {
        const std::string name = display_name(*profile);
        log("Rule match for " + url + ": " + name, LogTag::good);
        status("Matched profile: " + name);
    } else {
        log("Rule match for " + url + ": no profile available", LogTag::warn);
        status("No matching profile.");
    }
}

void TolvaneApp::export_profiles() {
    const std::optional<QString> file = dialogs_.ask_save_file(
        root, QStringLiteral("Export profiles"), QStringLiteral("json"),
        QString::fromUtf8(PACK_FILTER), QStringLiteral("tolvane_profiles.json"));
    if (!file || file->isEmpty())
        return;
    save_json(path_of(*file), profiles_data);
    log("Exported profiles to: " + utf8(*file), LogTag::muted);
    status("Profiles exported.");
}

void TolvaneApp::import_profiles() {
    const std::optional<QString> file = dialogs_.ask_open_file(
        root, QStringLiteral("Import profiles"), QString::fromUtf8(PACK_FILTER));
    if (!file || file->isEmpty())
        return;
    std::optional<Json> pack = load_json(path_of(*file));
    if (!pack || !is_profile_pack(*pack)) {
        dialogs_.show_error(root, dialog_title(), QStringLiteral("Invalid profile pack."));
        return;
    }
    // The import replaces the whole library: what the file held before is kept first.
    const fs::path previous =
        keep_current_file(PROFILES_PATH, BEFORE_IMPORT_LABEL, std::time(nullptr));
    profiles_data = std::move(*pack);
    write_library();
    prune_kept_copies(PROFILES_PATH, BEFORE_IMPORT_LABEL, IMPORT_COPIES_KEPT);
    current_profile_index = 0;
    _load_profile_list();
    log("Imported profiles from: " + utf8(*file), LogTag::good);
    if (!previous.empty())
        log("Previous library kept as " + previous.filename().string() + ".", LogTag::muted);
    status("Profiles imported.");
}

void TolvaneApp::launch() {
    const std::string url = trim(utf8(url_entry->text()));
    const Json* profile = resolve_profile_for_url(url);
    if (profile == nullptr) {
        dialogs_.show_error(root, dialog_title(),
                            QStringLiteral("No profile available to launch."));
        return;
    }
    const std::string browser = trim(utf8(browser_combo->text()));
    const std::string user_agent = trim(text_of(member(*profile, "user_agent")));
    const std::vector<std::string> extra_args = arguments_of(member(*profile, "extra_args"));
    const std::string name = display_name(*profile);

    Json& saved = state_for_writing();
    saved["last_browser"] = browser;
    saved["last_url"] = url;
    saved["logging_enabled"] = logging_enabled;
    save_json(STATE_PATH, state);

    log("Launch requested: browser=" + browser + " profile=" + name, LogTag::accent);
    const auto started = std::chrono::steady_clock::now();
    const LaunchResult result = launch_browser(browser, url, user_agent, extra_args);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const std::string timing = "Launch timing => " + seconds_text(elapsed.count()) + "s";

    if (result.ok) {
        status("Launched " + browser + " with " + name);
        log("Launch OK: browser=" + browser + " profile=" + name, LogTag::good);
        log("UA => " + user_agent, LogTag::muted);
        log("CMD => " + join(result.command), LogTag::muted);
        log(timing, LogTag::muted);
        if (result.profile_path && !result.profile_path->empty()) {
            log("Firefox temp profile => " + *result.profile_path, LogTag::muted);
        }
        // The browser started, yet may not carry the identity: say so rather than imply it.
        if (const auto warning = launch_warning(browser, user_agent, result))
            log(*warning, LogTag::warn);
        if (const auto note = client_hints_note(browser, user_agent, result))
            log(*note, LogTag::muted);
        watch_launch(browser, result, started);
    } else {
        status("Launch failed.");
        log(result.message, LogTag::warn);
        log(timing, LogTag::muted);
        // Not on PATH, yet installed where a user may not think to look.
        if (!find_browser(browser)) {
            if (const auto hint = flatpak_hint(browser))
                log(*hint, LogTag::muted);
        }
        dialogs_.show_error(root, dialog_title(), qs(result.message));
    }
}

// What a launch shows at once cannot say whether the browser stayed up and took what was
// prepared for it; its watch tells within seconds, and says so only when it did not.
void TolvaneApp::watch_launch(const std::string& browser, const LaunchResult& result,
                              std::chrono::steady_clock::time_point started) {
    LaunchWatch watch(browser, result);
    if (watch.done())
        return;
    launch_watches_.push_back({std::move(watch), started});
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
        // The status line said "Launched" moments ago; it must not go on saying so.
        if (const auto warning = pending.watch.poll(elapsed.count())) {
            status("Launch failed.");
            log(*warning, LogTag::warn);
        }
    }
    std::erase_if(launch_watches_,
                  [](const PendingLaunch& pending) { return pending.watch.done(); });
    if (launch_watches_.empty())
        launch_watch_timer_->stop();
}

void TolvaneApp::status(const std::string& message) {
    status_label->setText(qs(message));
}

void TolvaneApp::log(const std::string& message, LogTag tag) {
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

    QTextCursor end(log_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(qs(message) + QLatin1Char('\n'), format);
    QScrollBar* scroll = log_text->verticalScrollBar();
    scroll->setValue(scroll->maximum());

    if (logger)
        logger->write(message);
}

int main(int argc, char** argv) {
    std::string reason;
    if (!display_available(reason)) {
        std::cerr << APP_NAME << " cannot open its window: " << reason << std::endl;
        return 1;
    }
    ToolkitArguments toolkit_arguments(argc > 0 ? argv[0] : nullptr);
    QApplication application(toolkit_arguments.argc(), toolkit_arguments.argv());
    set_window_icon(application);
    QtDialogs dialogs;
    QMainWindow window;
    try {
        TolvaneApp app(&window, app_root(), dialogs);
        window.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::cerr << APP_NAME << ": start-up failed: " << error.what() << std::endl;
        return 1;
    }
}

}  // namespace tolvane
