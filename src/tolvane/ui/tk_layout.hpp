// The window laid out the way Tk lays out its grid: natural sizes from the font, outer
// padding per cell, and weights that share out only the space left over.
#pragma once

#include <initializer_list>
#include <vector>

#include <QMargins>
#include <QObject>
#include <QPointer>

class QGridLayout;
class QGroupBox;
class QHeaderView;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class QWidget;

namespace tolvane {

// Grid weights that behave like Tk's: each row or column gets its natural size plus a
// weighted share of the space left over (or minus a weighted share of the shortfall).
// Qt's own stretch factors divide the whole space proportionally instead, which
// would not give the window its designed proportions.
class TkGrid : public QObject {
    Q_OBJECT

  public:
    struct Track {
        int natural;
        int weight;
    };

    // Watches `owner` and sets the stretch factors of `grid` whenever it is resized.
    // Widgets in the grid should ignore their size hints along `orientation`.
    TkGrid(QWidget* owner, QGridLayout* grid, Qt::Orientation orientation,
           std::vector<Track> tracks);

    // The size each track gets out of `available` pixels.
    static std::vector<int> allocate(const std::vector<Track>& tracks, int available);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void apply();

    QWidget* owner_;
    QGridLayout* grid_;
    Qt::Orientation orientation_;
    std::vector<Track> tracks_;
};

// ---- Cells, panels and fields laid out the way Tk's grid lays out the design.

// The design's sizes are for a font 16 pixels high; natural sizes follow the real font.
inline constexpr double DESIGN_FONT_HEIGHT = 16.0;

// Natural heights of the window's two rows in the design: the top panels, and the console
// (which asks for more than the panels, so a taller window favours neither).
inline constexpr int TOP_ROW_HEIGHT = 371;
inline constexpr int CONSOLE_ROW_HEIGHT = 465;

// The rules table's columns start at these widths and keep their ratio at any width.
inline constexpr int PATTERN_COLUMN_WIDTH = 260;
inline constexpr int PROFILE_COLUMN_WIDTH = 140;

// A themed Tk button: 8 pixels of padding and a 2-pixel border on each side of its text.
inline constexpr int BUTTON_PADDING = 8;
inline constexpr int BUTTON_BORDER = 2;

// `pixels` of the design in the real font.
int scaled(double pixels);

// Natural widths of an entry and of a selector (an entry plus its arrow box).
int entry_natural_width();
int combo_natural_width();

// A button is at least eleven digits wide, like a themed Tk button.
int button_natural_width(const QPushButton* button);

// A cell of the grid with Tk-style outer padding (left, top, right, bottom).
void place(QGridLayout* grid, QWidget* widget, int row, int column, QMargins padding,
           int column_span = 1, Qt::Alignment alignment = {});

// A grid without margins or spacing.
QGridLayout* bare_grid(QWidget* owner);

// The grid inside a titled panel.
QGridLayout* panel_grid(QGroupBox* box);

// A plain-text label.
QLabel* label(const char* text, QWidget* parent);

// A titled panel in the window's look.
QGroupBox* panel(const char* title, QWidget* parent);

// A text field that keeps texts of any length.
QLineEdit* entry(QWidget* parent);

// Long texts must never widen the window: the widget takes the width its cell gives.
void make_field_width_free(QWidget* widget);

// A screen reader announces a field by its label. The name is set as well as the buddy: Qt
// names a selector by its current entry and a field without one by the panel around it.
void name_by_label(QLabel* caption, QWidget* field);

// A label with its field below it, as every field of the window is laid out.
QLineEdit* labelled_entry(QGridLayout* grid, QWidget* box, const char* text, int row, int column,
                          QMargins padding);

// One row of buttons, weight 1 each, 6 pixels between them.
void lay_out_button_bar(QWidget* bar, QGridLayout* grid,
                        std::initializer_list<QPushButton*> buttons);

// Keeps the two columns of `table` in their starting proportion, PATTERN_COLUMN_WIDTH to
// PROFILE_COLUMN_WIDTH, whatever width the table gets.
class ColumnRatio : public QObject {
    Q_OBJECT

  public:
    explicit ColumnRatio(QTreeView* table);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* viewport_;             // compared only: it may be half torn down with the table
    QPointer<QHeaderView> header_;  // gone before the viewport's last events
};

}  // namespace tolvane
