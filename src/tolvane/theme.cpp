#include "tolvane/theme.hpp"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace tolvane {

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
    background: @BG; color: @FG; border: 2px solid @BORDER;
    margin-top: 21px; padding: 0px;
}
QGroupBox#panel::title {
    subcontrol-origin: margin; subcontrol-position: top left;
    left: -2px; top: 0px; padding: 0px; color: @FG; background: @BG;
}
QLabel { background: transparent; color: @FG; border: 0px; }
QGroupBox#panel QLabel { min-height: 17px; }
QPushButton {
    background: @PANEL; color: @FG; border: 2px solid @BORDER; padding: 4px 8px;
    outline: none;
}
QPushButton:hover, QPushButton:pressed { background: @BG_ALT; color: @FG; }
QLineEdit {
    background: @BG_ALT; color: @FG; border: 2px solid @BORDER; padding: 3px 5px 2px 5px;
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
QTreeView {
    background: @BG_ALT; color: @FG; border: 2px solid @BORDER; outline: 0px;
    selection-background-color: @BORDER; selection-color: @FG;
}
QTreeView::item { border: 0px; padding-left: 4px; }
QTreeView::item:selected { background: @BORDER; color: @FG; }
QHeaderView { background: @BG_ALT; border: 0px; }
QHeaderView::section {
    background: @PANEL; color: @FG; border: 2px solid @BORDER; padding: 2px 5px;
    font-weight: bold;
}
QHeaderView::section:hover { background: @BG_ALT; }
QPlainTextEdit#console {
    background: @BG_ALT; color: @FG; border: 1px solid @BORDER; padding: 1px;
    selection-background-color: @BORDER; selection-color: @FG;
}
QScrollBar { background: @BG_ALT; }
QToolTip { background: @BG_ALT; color: @FG; border: 1px solid @BORDER; }
)");
    // Longer names first so that @BG does not eat the start of @BG_ALT.
    for (const auto& [name, value] :
         {std::pair{"@BG_ALT", BG_ALT}, std::pair{"@BG", BG}, std::pair{"@PANEL", PANEL},
          std::pair{"@FG", FG}, std::pair{"@BORDER", BORDER}}) {
        sheet.replace(QLatin1String(name), QLatin1String(value));
    }
    app.setStyleSheet(sheet);
}

}  // namespace tolvane
