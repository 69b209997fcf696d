#include "tolvane/ui/theme.hpp"

#include <vector>

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeView>

namespace tolvane {

namespace {

// Room above a panel's frame for its title.
constexpr int PANEL_TITLE_MARGIN = 21;

// Qt's style sheet draws borders with antialiasing on. At a fractional scale (1.5) a widget at
// an odd logical position starts half-way into a device pixel, and its border gets a blended
// pixel on either side. The sheet therefore keeps the borders' widths but draws them
// transparent, and this filter draws them after the widget, aliased, so every edge falls on a
// whole device pixel. At whole scales the result is the same pixels the sheet would draw.
class CrispBorders : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || watched == painting_)
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const Borders borders = borders_of(widget);
        if (borders.width == 0)
            return false;
        // The widget paints first, through its own filters (a header's viewport is painted by
        // the header's), then its borders on top.
        QWidget* const outer = painting_;
        painting_ = widget;
        QCoreApplication::sendEvent(widget, event);
        painting_ = outer;
        QPainter painter(widget);
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QColor colour(BORDER);
        const int width = borders.width;
        for (const QRect& frame : borders.frames) {
            painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), width), colour);
            painter.fillRect(QRect(frame.left(), frame.bottom() + 1 - width, frame.width(), width),
                             colour);
            painter.fillRect(QRect(frame.left(), frame.top(), width, frame.height()), colour);
            painter.fillRect(QRect(frame.right() + 1 - width, frame.top(), width, frame.height()),
                             colour);
        }
        return true;
    }

  private:
    QWidget* painting_ = nullptr;  // the widget whose paint event this filter passes on

    struct Borders {
        std::vector<QRect> frames;
        int width = 0;
    };

    // The widgets whose borders the sheet below leaves transparent, and how wide they are.
    static Borders borders_of(QWidget* widget) {
        if (qobject_cast<QLineEdit*>(widget) != nullptr ||
            qobject_cast<QPushButton*>(widget) != nullptr ||
            qobject_cast<QTreeView*>(widget) != nullptr) {
            return {{widget->rect()}, 2};
        }
        if (qobject_cast<QPlainTextEdit*>(widget) != nullptr &&
            widget->objectName() == QLatin1String("console")) {
            return {{widget->rect()}, 1};
        }
        if (auto* box = qobject_cast<QGroupBox*>(widget);
            box != nullptr && box->objectName() == QLatin1String("panel")) {
            // The frame lies below the title's margin.
            return {{widget->rect().adjusted(0, PANEL_TITLE_MARGIN, 0, 0)}, 2};
        }
        // A header draws its sections on its viewport, each in its own frame.
        if (auto* header = qobject_cast<QHeaderView*>(widget->parentWidget());
            header != nullptr && widget == header->viewport()) {
            Borders sections{{}, 2};
            for (int index = 0; index < header->count(); ++index) {
                if (header->isSectionHidden(index))
                    continue;
                const int at = header->sectionViewportPosition(index);
                const int size = header->sectionSize(index);
                sections.frames.push_back(header->orientation() == Qt::Horizontal
                                              ? QRect(at, 0, size, widget->height())
                                              : QRect(0, at, widget->width(), size));
            }
            return sections;
        }
        return {};
    }
};

}  // namespace

void apply_dark_palette(QApplication& app) {
    QPalette palette;
    const QColor bg(BG), bg_alt(BG_ALT), panel(PANEL), fg(FG), border(BORDER), muted(MUTED);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, bg);
        palette.setColor(group, QPalette::WindowText, fg);
        palette.setColor(group, QPalette::Base, bg_alt);
        palette.setColor(group, QPalette::AlternateBase, bg_alt);
        palette.setColor(group, QPalette::Text, fg);
        palette.setColor(group, QPalette::Button, panel);
        palette.setColor(group, QPalette::ButtonText, fg);
        palette.setColor(group, QPalette::BrightText, fg);
        palette.setColor(group, QPalette::Highlight, border);
        palette.setColor(group, QPalette::HighlightedText, fg);
        palette.setColor(group, QPalette::ToolTipBase, bg_alt);
        palette.setColor(group, QPalette::ToolTipText, fg);
        palette.setColor(group, QPalette::PlaceholderText, muted);
        palette.setColor(group, QPalette::Light, border);
        palette.setColor(group, QPalette::Midlight, border);
        palette.setColor(group, QPalette::Mid, border);
        palette.setColor(group, QPalette::Dark, border);
        palette.setColor(group, QPalette::Shadow, bg);
        palette.setColor(group, QPalette::Link, QColor(ACCENT));
    }
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    app.setPalette(palette);
}

void apply_dark_style(QApplication& app) {
    // A missing Fusion style is passed over: the sheet below still gives the look.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    apply_dark_palette(app);  // setStyle resets the palette to the style's own
    // Ten points at the 100 dpi the design was drawn at: 14 pixels, a 17-pixel line.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    font.setStyleHint(QFont::SansSerif);
    app.setFont(font);

    QString sheet = QStringLiteral(R"(
QMainWindow, QDialog, QMessageBox, QFileDialog { background: @BG; color: @FG; }
QWidget#shell, QWidget#bar { background: @BG; }
QGroupBox#panel {
    background: @BG; color: @FG; border: 2px solid transparent;
    margin-top: @TITLE_MARGINpx; padding: 0px;
}
QGroupBox#panel::title {
    subcontrol-origin: margin; subcontrol-position: top left;
    left: -2px; top: 0px; padding: 0px; color: @FG; background: @BG;
}
QLabel { background: transparent; color: @FG; border: 0px; }
QGroupBox#panel QLabel { min-height: 17px; }
QPushButton {
    background: @PANEL; color: @FG; border: 2px solid transparent; padding: 4px 8px;
    outline: none;
}
QPushButton:hover, QPushButton:pressed { background: @BG_ALT; color: @FG; }
QLineEdit {
    background: @BG_ALT; color: @FG; border: 2px solid transparent; padding: 3px 5px 2px 5px;
    selection-background-color: @BORDER; selection-color: @FG;
}
QComboBox {
    background: @BG_ALT; color: @FG; border: 2px solid @BORDER; padding: 3px 5px;
    combobox-popup: 0;
}
QComboBox QAbstractItemView {
    background: @BG; color: @FG; border: 1px solid @BORDER; outline: 0px;
    selection-background-color: @BORDER; selection-color: @FG;
}
QCheckBox { background: @BG; color: @FG; spacing: 4px; }
QCheckBox::indicator {
    width: 9px; height: 9px; border: 1px solid #b4b6b8; background: @BG_ALT;
}
QCheckBox::indicator:checked { background: @BORDER; }
QCheckBox:disabled { color: @MUTED; }
QCheckBox::indicator:disabled { border-color: @MUTED; }
QTreeView {
    background: @BG_ALT; color: @FG; border: 2px solid transparent; outline: 0px;
    selection-background-color: @BORDER; selection-color: @FG;
}
QTreeView::item { border: 0px; padding-left: 4px; }
QTreeView::item:selected { background: @BORDER; color: @FG; }
QHeaderView { background: @BG_ALT; border: 0px; }
QHeaderView::section {
    background: @PANEL; color: @FG; border: 2px solid transparent; padding: 2px 5px;
    font-weight: bold;
}
QHeaderView::section:hover { background: @BG_ALT; }
QPlainTextEdit#console {
    background: @BG_ALT; color: @FG; border: 1px solid transparent; padding: 1px;
    selection-background-color: @BORDER; selection-color: @FG;
}
QScrollBar { background: @BG_ALT; }
QToolTip { background: @BG_ALT; color: @FG; border: 1px solid @BORDER; }
)");
    sheet.replace(QLatin1String("@TITLE_MARGIN"), QString::number(PANEL_TITLE_MARGIN));
    // Longer names first so that @BG does not eat the start of @BG_ALT.
    for (const auto& [name, value] :
         {std::pair{"@BG_ALT", BG_ALT}, std::pair{"@BG", BG}, std::pair{"@PANEL", PANEL},
          std::pair{"@FG", FG}, std::pair{"@BORDER", BORDER}, std::pair{"@MUTED", MUTED}}) {
        sheet.replace(QLatin1String(name), QLatin1String(value));
    }
    app.setStyleSheet(sheet);
    const auto filter_name = QStringLiteral("crisp-borders");
    if (app.findChild<QObject*>(filter_name, Qt::FindDirectChildrenOnly) == nullptr) {
        auto* filter = new CrispBorders(&app);
        filter->setObjectName(filter_name);
        app.installEventFilter(filter);
    }
}

}  // namespace tolvane
