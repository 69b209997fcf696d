#include "tolvane/open/chooser.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include "tolvane/core/posix_io.hpp"
#include "tolvane/ui/display.hpp"
#include "tolvane/ui/icon.hpp"
#include "tolvane/ui/qt_text.hpp"
#include "tolvane/ui/rules_model.hpp"
#include "tolvane/ui/theme.hpp"

namespace tolvane {

namespace {

// A request lists every profile of a library; even 100,000 rules' worth of names is far below.
constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024 * 1024;
// Rows the list shows before it scrolls.
constexpr int VISIBLE_ROWS = 10;
constexpr int WINDOW_WIDTH = 560;
constexpr int HOST_PIXELS = 22;
// The letter of "&Remember for"; the options' letters are chosen around it.
constexpr char REMEMBER_LETTER = 'r';

const QString DASH = QStringLiteral(" \u2014 ");

// What the style sheet of the main window does not cover: the radio buttons drawn like its
// check box, and the chooser's own labels, the line that tells what typing found in the tone
// its "tone" property names.
QString chooser_sheet() {
    QString sheet = QStringLiteral(R"(
QRadioButton { background: transparent; color: @FG; spacing: 4px; }
QRadioButton::indicator {
    width: 9px; height: 9px; border: 1px solid #b4b6b8; border-radius: 5px; background: @BG_ALT;
}
QRadioButton::indicator:checked { background: @BORDER; }
QLabel#chooser_hint, QLabel#chooser_patterns, QLabel#chooser_narrowed,
QLabel#chooser_application_note { color: @MUTED; }
QLabel#chooser_narrowed[tone="found"] { color: @ACCENT_2; }
QLabel#chooser_narrowed[tone="none"] { color: @WARN; }
)");
    for (const auto& [name, value] :
         {std::pair{"@BG_ALT", BG_ALT}, std::pair{"@FG", FG}, std::pair{"@BORDER", BORDER},
          std::pair{"@MUTED", MUTED}, std::pair{"@ACCENT_2", ACCENT_2}, std::pair{"@WARN", WARN}}) {
        sheet.replace(QLatin1String(name), QLatin1String(value));
    }
    return sheet;
}

// A label's colour by the sheet's rule for `tone`; the sheet reads the property when the
// label is polished again.
void set_tone(QLabel* label, const char* tone) {
    if (label->property("tone").toString() == QLatin1String(tone))
        return;
    label->setProperty("tone", QString::fromLatin1(tone));
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// A label's text with `&` before the letter that Alt takes it by, the letter chosen from the
// initials of its words, the last word first ("the whole &domain", "links from &Thunderbird"),
// then from its other letters; none when every letter is taken. `taken` gains the letter.
QString with_mnemonic(const QString& label, std::set<QChar>& taken) {
    QString escaped = label;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    std::vector<qsizetype> candidates;
    for (qsizetype i = label.size() - 1; i >= 0; --i) {
        if (label[i].isLetter() && (i == 0 || label[i - 1].isSpace()))
            candidates.push_back(i);
    }
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i].isLetter())
            candidates.push_back(i);
    }
    for (const qsizetype at : candidates) {
        const QChar letter = label[at].toLower();
        if (letter.unicode() > 0x7f || taken.count(letter) != 0)
            continue;
        taken.insert(letter);
        // Every `&` before this place has doubled.
        const auto before = label.left(at).count(QLatin1Char('&'));
        escaped.insert(at + before, QLatin1Char('&'));
        return escaped;
    }
    return escaped;
}

QString joined_patterns(const std::vector<std::string>& patterns) {
    QString text;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i > 0)
            text += i + 1 == patterns.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        text += to_qstring(patterns[i]);
    }
    return text;
}

// The whole link, selectable, in a field that shows it elided in the middle while it is not
// being looked at; with the focus it holds the whole link, selected, ready to be copied.
class LinkField : public QLineEdit {
  public:
    LinkField(QString link, QWidget* parent) : QLineEdit(parent), link_(std::move(link)) {
        setReadOnly(true);
        setToolTip(QStringLiteral("The whole link: click it to select it"));
    }

  protected:
    void focusInEvent(QFocusEvent* event) override {
        QLineEdit::focusInEvent(event);
        setText(link_);
        // After the click that gave the focus has placed the cursor.
        QTimer::singleShot(0, this, [this] {
            if (hasFocus())
                selectAll();
        });
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        show_elided();
    }
    void resizeEvent(QResizeEvent* event) override {
        QLineEdit::resizeEvent(event);
        if (!hasFocus())
            show_elided();
    }

  private:
    void show_elided() {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        // QLineEdit keeps a margin of its own on either side of the text.
        setText(fontMetrics().elidedText(link_, Qt::ElideMiddle, room.width() - 6));
        setCursorPosition(0);
    }

    QString link_;
};

// Qt 6.4 on X11 takes DESKTOP_STARTUP_ID from the environment, and ends the launch it names
// ("remove: ID=...") once a window is shown, but does not name the launch on the window
// (_NET_STARTUP_ID): the property a window manager ties a new window to the click that started
// it by, and so lets it take the focus from the application clicked in. Set here, before the
// window is mapped, through the libxcb that Qt's X platform has loaded (linking it would load
// it on Wayland too).
void name_the_launch(QWidget& window, const QByteArray& startup_id) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || startup_id.isEmpty())
        return;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (xcb == nullptr)
        return;
    const auto intern =
        reinterpret_cast<decltype(&xcb_intern_atom)>(::dlsym(xcb, "xcb_intern_atom"));
    const auto reply_of =
        reinterpret_cast<decltype(&xcb_intern_atom_reply)>(::dlsym(xcb, "xcb_intern_atom_reply"));
    const auto change =
        reinterpret_cast<decltype(&xcb_change_property)>(::dlsym(xcb, "xcb_change_property"));
    const auto flush = reinterpret_cast<decltype(&xcb_flush)>(::dlsym(xcb, "xcb_flush"));
    if (intern != nullptr && reply_of != nullptr && change != nullptr && flush != nullptr) {
        xcb_connection_t* connection = x11->connection();
        const auto atom = [&](const char* name) -> xcb_atom_t {
            xcb_intern_atom_reply_t* reply =
                reply_of(connection,
                         intern(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                         nullptr);
            const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
            std::free(reply);
            return found;
        };
        const xcb_atom_t property = atom("_NET_STARTUP_ID");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        if (property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
            change(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                   property, utf8, 8, static_cast<std::uint32_t>(startup_id.size()),
                   startup_id.constData());
            flush(connection);
        }
    }
    ::dlclose(xcb);
}

}  // namespace

QString chooser_title() {
    return QStringLiteral("Tolvane \u2014 Open link");
}

void apply_chooser_style(QApplication& app) {
    apply_dark_style(app);
    // One sheet for the whole program: a window with a sheet of its own would have every
    // widget in it styled twice over, which costs the start more than the rules are worth.
    app.setStyleSheet(app.styleSheet() + chooser_sheet());
}

ChooserWindow::ChooserWindow(ChoiceRequest request, QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
    setWindowTitle(chooser_title());
    // A window of its own on the task bar, not a dialog of some other window.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);

    auto* host = new QLabel(this);
    host->setObjectName(QStringLiteral("chooser_host"));
    QFont large = host->font();
    large.setPixelSize(HOST_PIXELS);
    large.setBold(true);
    host->setFont(large);
    const QString host_text = to_qstring(request_.host);
    host->setText(QFontMetrics(large).elidedText(host_text, Qt::ElideMiddle, WINDOW_WIDTH - 40));
    host->setToolTip(host_text);
    host->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(host);

    auto* link = new LinkField(to_qstring(request_.link), this);
    link->setObjectName(QStringLiteral("chooser_link"));
    column->addWidget(link);
    column->addSpacing(8);

    auto* heading = new QHBoxLayout();
    heading->addWidget(new QLabel(QStringLiteral("Open in"), this));
    heading->addStretch(1);
    narrowed_label_ = new QLabel(this);
    narrowed_label_->setObjectName(QStringLiteral("chooser_narrowed"));
    heading->addWidget(narrowed_label_);
    column->addLayout(heading);

    build_entries();
    column->addWidget(entries_);
    build_remember_row(this, column);

    auto* hint = new QLabel(
        QStringLiteral("1\u20139 and 0 open at once \u00b7 \u2191\u2193 and Enter \u00b7 type to "
                       "narrow \u00b7 Esc opens nothing"),
        this);
    hint->setObjectName(QStringLiteral("chooser_hint"));
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("chooser_cancel"));
    auto* open = new QPushButton(QStringLiteral("Open"), this);
    open->setObjectName(QStringLiteral("chooser_open"));
    for (QPushButton* button : {cancel, open}) {
        button->setMinimumWidth(96);
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(open, &QPushButton::clicked, this, [this] { open_highlighted(); });

    setTabOrder(entries_, link);
    // As wide as the row of remember options needs, and no narrower than a comfortable read.
    const int width = std::max(WINDOW_WIDTH, minimumSizeHint().width());
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height());
    entries_->setFocus(Qt::OtherFocusReason);
    narrow(QString());
}

void ChooserWindow::build_entries() {
    model_ = new QStandardItemModel(0, 2, this);
    const auto add_row = [this](const QString& text) {
        auto* key_item = new QStandardItem(key_of_row(model_->rowCount()));
        key_item->setForeground(QColor(MUTED));
        key_item->setTextAlignment(Qt::AlignCenter);
        auto* text_item = new QStandardItem(text);
        for (QStandardItem* item : {key_item, text_item}) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // The rows of the main window's rules table.
            item->setSizeHint(QSize(0, RulesModel::ROW_HEIGHT));
        }
        model_->appendRow({key_item, text_item});
    };
    for (std::size_t i = 0; i < request_.profiles.size(); ++i) {
        const ChoiceProfile& profile = request_.profiles[i];
        QString text = to_qstring(profile.name);
        if (!profile.detail.empty())
            text += DASH + to_qstring(profile.detail);
        add_row(text);
    }
    QString yours = QStringLiteral("Your browser");
    if (!request_.your_browser.empty())
        yours += DASH + to_qstring(request_.your_browser);
    add_row(yours);

    entries_ = new QTreeView(this);
    entries_->setObjectName(QStringLiteral("chooser_entries"));
    entries_->setModel(model_);
    entries_->setHeaderHidden(true);
    entries_->setRootIsDecorated(false);
    entries_->setItemsExpandable(false);
    entries_->setUniformRowHeights(true);
    entries_->setAllColumnsShowFocus(true);
    entries_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    entries_->setSelectionMode(QAbstractItemView::SingleSelection);
    entries_->setSelectionBehavior(QAbstractItemView::SelectRows);
    entries_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    entries_->setTextElideMode(Qt::ElideRight);
    entries_->header()->setStretchLastSection(true);
    entries_->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    entries_->header()->resizeSection(
        0, entries_->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 20);
    const int rows = std::min(model_->rowCount(), VISIBLE_ROWS);
    entries_->ensurePolished();
    const int row_height = std::max(entries_->sizeHintForRow(0), entries_->fontMetrics().height());
    entries_->setFixedHeight(rows * row_height + 2 * entries_->frameWidth() + 4);
    entries_->installEventFilter(this);
    connect(entries_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { open_row(index.row()); });
}

void ChooserWindow::build_remember_row(QWidget* parent, QVBoxLayout* column) {
    const std::vector<RememberOption>& options = request_.remember;
    if (options.empty())
        return;  // nothing to remember by: no row at all
    auto* row = new QHBoxLayout();
    row->setSpacing(14);
    remember_ = new QCheckBox(parent);
    remember_->setObjectName(QStringLiteral("chooser_remember"));
    remember_->installEventFilter(this);
    row->addWidget(remember_);
    std::set<QChar> taken{QLatin1Char(REMEMBER_LETTER)};
    if (options.size() == 1) {
        // One way alone is said in the check button's own words.
        remember_->setText(
            QStringLiteral("&Remember for ") +
            to_qstring(options.front().label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    } else {
        remember_->setText(QStringLiteral("&Remember for"));
        remember_choice_ = new QButtonGroup(parent);
        for (std::size_t i = 0; i < options.size(); ++i) {
            auto* option =
                new QRadioButton(with_mnemonic(to_qstring(options[i].label), taken), parent);
            option->setObjectName(QStringLiteral("chooser_remember_%1").arg(i));
            option->setChecked(i == 0);
            option->installEventFilter(this);
            remember_choice_->addButton(option, static_cast<int>(i));
            row->addWidget(option);
            // Picking a way to remember by is asking to remember.
            connect(option, &QRadioButton::toggled, this, [this](bool on) {
                if (on)
                    remember_->setChecked(true);
                show_remembered_patterns();
            });
        }
    }
    row->addStretch(1);
    column->addSpacing(4);
    column->addLayout(row);
    patterns_label_ = new QLabel(parent);
    patterns_label_->setObjectName(QStringLiteral("chooser_patterns"));
    patterns_label_->setTextFormat(Qt::PlainText);
    column->addWidget(patterns_label_);
    // A "from" rule takes the application's links ahead of the host rules of later profiles,
    // which a user choosing it may not expect.
    const auto by_application =
        std::find_if(options.begin(), options.end(), remembers_by_application);
    if (by_application != options.end()) {
        auto* note = new QLabel(QStringLiteral("A rule for ") + to_qstring(by_application->label) +
                                    QStringLiteral(" also takes links later profiles\u2019 "
                                                   "rules name."),
                                parent);
        note->setObjectName(QStringLiteral("chooser_application_note"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        column->addWidget(note);
    }
    connect(remember_, &QCheckBox::toggled, this, [this] { show_remembered_patterns(); });
    show_remembered_patterns();
}

void ChooserWindow::show_remembered_patterns() {
    if (patterns_label_ == nullptr)
        return;
    const std::size_t chosen =
        remember_choice_ != nullptr ? static_cast<std::size_t>(remember_choice_->checkedId()) : 0;
    const std::vector<std::string>& patterns = request_.remember.at(chosen).patterns;
    const QString text = joined_patterns(patterns);
    const QString rule = patterns.size() == 1 ? QStringLiteral("rule ") : QStringLiteral("rules ");
    patterns_label_->setText(remember_->isChecked()
                                 ? QStringLiteral("Adds the ") + rule + text
                                 : QStringLiteral("Would add the ") + rule + text);
}

int ChooserWindow::your_browser_row() const {
    return static_cast<int>(request_.profiles.size());
}

QString ChooserWindow::key_of_row(int row) const {
    if (row == your_browser_row())
        return QStringLiteral("0");
    return row < 9 ? QString::number(row + 1) : QString();
}

void ChooserWindow::narrow(const QString& typed) {
    typed_ = typed;
    int first_match = -1;
    for (int row = 0; row < your_browser_row(); ++row) {
        const bool shown =
            typed_.isEmpty() || to_qstring(request_.profiles[static_cast<std::size_t>(row)].name)
                                    .contains(typed_, Qt::CaseInsensitive);
        entries_->setRowHidden(row, QModelIndex(), !shown);
        if (shown && first_match < 0)
            first_match = row;
    }
    for (int row = 0; row <= your_browser_row(); ++row)
        model_->item(row, 0)->setText(typed_.isEmpty() ? key_of_row(row) : QString());
    // Typing picks the first profile it names; with nothing typed, or nothing found, Enter
    // does what it did before Tolvane asked.
    const int highlighted =
        !typed_.isEmpty() && first_match >= 0 ? first_match : your_browser_row();
    entries_->selectionModel()->setCurrentIndex(
        model_->index(highlighted, 1),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    entries_->scrollTo(model_->index(highlighted, 1));

    const QString quoted = QStringLiteral("\u201c") + typed_ + QStringLiteral("\u201d");
    if (typed_.isEmpty()) {
        narrowed_label_->setText(QStringLiteral("type a name to narrow the list"));
        set_tone(narrowed_label_, "hint");
    } else if (first_match >= 0) {
        narrowed_label_->setText(QStringLiteral("names holding ") + quoted +
                                 QStringLiteral(" (Backspace widens)"));
        set_tone(narrowed_label_, "found");
    } else {
        narrowed_label_->setText(QStringLiteral("no profile name holds ") + quoted);
        set_tone(narrowed_label_, "none");
    }
}

void ChooserWindow::open_row(int row) {
    if (row < 0 || row > your_browser_row())
        return;
    answer_ = ChoiceAnswer{};
    if (row == your_browser_row()) {
        answer_.open = ChoiceAnswer::Open::your_browser;
    } else {
        answer_.open = ChoiceAnswer::Open::profile;
        answer_.profile = static_cast<std::size_t>(row);
    }
    if (remember_ != nullptr && remember_->isChecked()) {
        answer_.remember = remember_choice_ != nullptr
                               ? static_cast<std::size_t>(remember_choice_->checkedId())
                               : 0;
    }
    accept();
}

void ChooserWindow::open_highlighted() {
    const QModelIndex current = entries_->currentIndex();
    if (current.isValid() && !entries_->isRowHidden(current.row(), QModelIndex()))
        open_row(current.row());
}

bool ChooserWindow::handle_key(QKeyEvent* event) {
    // Alt and Ctrl keys belong to the check buttons' letters and to copying the link.
    if ((event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) != Qt::NoModifier)
        return false;
    switch (event->key()) {
        case Qt::Key_Escape:
            reject();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            open_highlighted();
            return true;
        case Qt::Key_Backspace:
            if (!typed_.isEmpty()) {
                QString shorter = typed_;
                shorter.chop(shorter.size() >= 2 && shorter.back().isLowSurrogate() ? 2 : 1);
                narrow(shorter);
            }
            return true;
        default:
            break;
    }
    const QString text = event->text();
    // Once a name is being typed, a digit is part of it ("Client 1"): the numbers are shown,
    // and open their entries, only while the whole list is.
    if (typed_.isEmpty() && text.size() == 1 && text[0] >= QLatin1Char('0') &&
        text[0] <= QLatin1Char('9')) {
        const int digit = text[0].unicode() - '0';
        if (digit == 0)
            open_row(your_browser_row());
        else if (digit <= your_browser_row())
            open_row(digit - 1);
        return true;
    }
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isPrint() && !c.isSurrogate())
            return false;
    }
    // A blank alone narrows nothing; the list may take it.
    if (typed_.isEmpty() && text.trimmed().isEmpty())
        return false;
    narrow(typed_ + text);
    return true;
}

void ChooserWindow::keyPressEvent(QKeyEvent* event) {
    if (handle_key(event)) {
        event->accept();
        return;
    }
    // The arrows move the highlight wherever the focus is, unless a button took them; one the
    // list itself passed on (at its top or bottom) goes no further.
    const int key = event->key();
    const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
                       key == Qt::Key_PageDown;
    if (arrow && !forwarding_arrow_) {
        forwarding_arrow_ = true;
        QCoreApplication::sendEvent(entries_, event);
        forwarding_arrow_ = false;
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ChooserWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == entries_ && event->type() == QEvent::KeyPress)
        return handle_key(static_cast<QKeyEvent*>(event));
    // Alt and a check button's letter acts at once, not after the pressed look Qt shows for
    // a tenth of a second: a digit typed right after it must find the option set.
    if (event->type() == QEvent::Shortcut && watched->isWidgetType()) {
        if (watched == remember_) {
            remember_->toggle();
            return true;
        }
        if (auto* option = qobject_cast<QRadioButton*>(watched)) {
            option->setChecked(true);
            remember_->setChecked(true);
            return true;
        }
    }
    if (watched == windowHandle() && event->type() == QEvent::Expose && !activation_asked_ &&
        windowHandle()->isExposed()) {
        activation_asked_ = true;
        QTimer::singleShot(0, this, [this] { bring_to_front(); });
    }
    return QDialog::eventFilter(watched, event);
}

void ChooserWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWindow* window = windowHandle())
        window->installEventFilter(this);
}

// On X11, Qt takes DESKTOP_STARTUP_ID itself: it puts it on the window (_NET_STARTUP_ID), from
// which the window manager reads the time of the click that opened the link, ends the launch
// with it once the window is shown, and, the window being modal, asks for the focus. Qt 6.4 on
// Wayland asks for the focus only when told to activate a window, and then hands over
// XDG_ACTIVATION_TOKEN; a window that is only shown never asks. So the window asks, once it is
// on screen (the compositor knows no window before). A caller that runs on X11 (XWayland)
// passes DESKTOP_STARTUP_ID alone; compositors take that as the token too, as GTK hands it.
void ChooserWindow::bring_to_front() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        qEnvironmentVariableIsEmpty("XDG_ACTIVATION_TOKEN") &&
        !qEnvironmentVariableIsEmpty("DESKTOP_STARTUP_ID")) {
        qputenv("XDG_ACTIVATION_TOKEN", qgetenv("DESKTOP_STARTUP_ID"));
    }
    raise();
    activateWindow();
}

ChooserParts::ChooserParts(const QWidget& window) {
    const auto find = [&window]<typename Widget>(Widget*& slot, const char* name) {
        slot = window.findChild<Widget*>(QString::fromLatin1(name));
        if (slot == nullptr)
            throw std::logic_error(std::string("the chooser has no ") + name);
    };
    find(host, "chooser_host");
    find(link, "chooser_link");
    find(entries, "chooser_entries");
    find(narrowed, "chooser_narrowed");
    find(open, "chooser_open");
    find(cancel, "chooser_cancel");
    remember = window.findChild<QCheckBox*>(QStringLiteral("chooser_remember"));
    patterns = window.findChild<QLabel*>(QStringLiteral("chooser_patterns"));
    application_note = window.findChild<QLabel*>(QStringLiteral("chooser_application_note"));
    for (int i = 0;; ++i) {
        auto* option =
            window.findChild<QRadioButton*>(QStringLiteral("chooser_remember_%1").arg(i));
        if (option == nullptr)
            break;
        remember_options.push_back(option);
    }
}

int choose_main(int argc, char** argv) {
    (void)argc;
    // Qt would abort without a display; whoever asked falls back on its own.
    std::string reason;
    if (!display_available(reason)) {
        std::cerr << "tolvane-choose: " << reason << std::endl;
        return CHOOSE_NO_WINDOW;
    }
    // Qt takes it out of the environment as it starts on X11.
    const QByteArray startup_id = qgetenv("DESKTOP_STARTUP_ID");
    ToolkitArguments toolkit_arguments(argv[0]);
    QApplication application(toolkit_arguments.argc(), toolkit_arguments.argv());
    set_desktop_file_name();
    apply_chooser_style(application);
    // The request is read once Qt is up: whoever starts the chooser may still be making it.
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::cerr << "tolvane-choose: cannot read the request on standard input." << std::endl;
            return CHOOSE_BAD_REQUEST;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MAX_REQUEST_BYTES) {
            std::cerr << "tolvane-choose: the request is larger than 16 MiB." << std::endl;
            return CHOOSE_BAD_REQUEST;
        }
    }
    std::string problem;
    std::optional<ChoiceRequest> request = read_choice_request(text, problem);
    if (!request) {
        std::cerr << "tolvane-choose: " << problem << "." << std::endl;
        return CHOOSE_BAD_REQUEST;
    }
    ChooserWindow window(std::move(*request));
    name_the_launch(window, startup_id);
    // Once the window is on screen: the SVG icon is not worth a later window.
    QTimer::singleShot(0, &application, [&application] { set_window_icon(application); });
    // Modal, so that Qt asks for the focus as it maps the window on X11 as well.
    window.exec();
    const bool answered = write_all(STDOUT_FILENO, choice_answer_text(window.answer()));
    if (!answered)
        std::cerr << "tolvane-choose: cannot write the answer on standard output." << std::endl;
    // The caller waits for this process to end before it opens the link: taking Qt apart
    // (the window, fonts, the connection to the display) would only make it wait longer.
    // Nothing is left to flush: the answer went out with write(), std::cerr is unbuffered.
    ::_exit(answered ? CHOOSE_ANSWERED : CHOOSE_NO_WINDOW);
}

}  // namespace tolvane
