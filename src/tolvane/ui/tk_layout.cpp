#include "tolvane/ui/tk_layout.hpp"

#include <algorithm>
#include <limits>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvane {

TkGrid::TkGrid(QWidget* owner, QGridLayout* grid, Qt::Orientation orientation,
               std::vector<Track> tracks)
    : QObject(owner),
      owner_(owner),
      grid_(grid),
      orientation_(orientation),
      tracks_(std::move(tracks)) {
    owner_->installEventFilter(this);
    apply();
}

std::vector<int> TkGrid::allocate(const std::vector<Track>& tracks, int available) {
    int natural = 0;
    int weights = 0;
    for (const Track& track : tracks) {
        natural += track.natural;
        weights += track.weight;
    }
    const int spare = available - natural;
    std::vector<int> sizes;
    sizes.reserve(tracks.size());
    int handed_out = 0;
    int weight_seen = 0;
    for (const Track& track : tracks) {
        // Hand out the spare space by cumulative weight so rounding never loses a pixel.
        int share = 0;
        if (weights > 0) {
            weight_seen += track.weight;
            const int upto = spare * weight_seen / weights;
            share = upto - handed_out;
            handed_out = upto;
        }
        sizes.push_back(std::max(1, track.natural + share));
    }
    return sizes;
}

bool TkGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

void TkGrid::apply() {
    const QMargins margins = grid_->contentsMargins();
    const QRect area = owner_->contentsRect();
    const int available = orientation_ == Qt::Horizontal
                              ? area.width() - margins.left() - margins.right()
                              : area.height() - margins.top() - margins.bottom();
    const std::vector<int> sizes = allocate(tracks_, available);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (orientation_ == Qt::Horizontal) {
            grid_->setColumnStretch(static_cast<int>(i), sizes[i]);
        } else {
            grid_->setRowStretch(static_cast<int>(i), sizes[i]);
        }
    }
}

// A cell of the grid with Tk-style outer padding (left, top, right, bottom).
void place(QGridLayout* grid, QWidget* widget, int row, int column, QMargins padding,
           int column_span, Qt::Alignment alignment) {
    if (padding.isNull()) {
        grid->addWidget(widget, row, column, 1, column_span, alignment);
        return;
    }
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(padding);
    cell->setSpacing(0);
    cell->addWidget(widget, 0, alignment);
    grid->addLayout(cell, row, column, 1, column_span);
}

QGridLayout* bare_grid(QWidget* owner) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

QLabel* label(const char* text, QWidget* parent) {
    auto* widget = new QLabel(QString::fromUtf8(text), parent);
    widget->setTextFormat(Qt::PlainText);
    return widget;
}

QGroupBox* panel(const char* title, QWidget* parent) {
    auto* box = new QGroupBox(QString::fromUtf8(title), parent);
    box->setObjectName(QStringLiteral("panel"));
    return box;
}

QGridLayout* panel_grid(QGroupBox* box) {
    auto* grid = new QGridLayout(box);
    // With the 2-pixel border (and the frame's own pixel at the sides): 13 pixels inside.
    grid->setContentsMargins(10, 12, 10, 10);
    grid->setSpacing(0);
    return grid;
}

// A line edit cuts its text at 32767 characters by default; a User-Agent or notes from a
// pack may be longer, and Save Profile must never shorten what it stores.
QLineEdit* entry(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setMaxLength(std::numeric_limits<int>::max());
    return field;
}

void make_field_width_free(QWidget* widget) {
    // Long texts must never widen the window: fields take the width their cell gives.
    widget->setMinimumWidth(40);
    widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
}

namespace {

// Natural sizes follow the font; the design's font measures DESIGN_FONT_HEIGHT pixels.
double font_scale() {
    return QFontMetrics(QApplication::font()).height() / DESIGN_FONT_HEIGHT;
}

}  // namespace

int scaled(double pixels) {
    return static_cast<int>(pixels * font_scale() + 0.5);
}
int entry_natural_width() {
    return scaled(195);
}
int combo_natural_width() {
    return entry_natural_width() + scaled(14);
}

// A button is at least eleven digits wide, like a themed Tk button.
int button_natural_width(const QPushButton* button) {
    const QFontMetrics metrics(button->font());
    return std::max(metrics.horizontalAdvance(button->text()),
                    11 * metrics.horizontalAdvance(QLatin1Char('0'))) +
           2 * BUTTON_PADDING + 2 * BUTTON_BORDER;
}

void name_by_label(QLabel* caption, QWidget* field) {
    caption->setBuddy(field);
    field->setAccessibleName(caption->text());
}

// A label with its field below it, as every field of the window is laid out.
QLineEdit* labelled_entry(QGridLayout* grid, QWidget* box, const char* text, int row, int column,
                          QMargins padding) {
    QLabel* caption = label(text, box);
    grid->addWidget(caption, row, column, Qt::AlignLeft);
    QLineEdit* field = entry(box);
    name_by_label(caption, field);
    make_field_width_free(field);
    place(grid, field, row + 1, column, padding);
    return field;
}

// One row of buttons, weight 1 each, 6 pixels between them.
void lay_out_button_bar(QWidget* bar, QGridLayout* grid,
                        std::initializer_list<QPushButton*> buttons) {
    std::vector<TkGrid::Track> tracks;
    int column = 0;
    for (QPushButton* widget : buttons) {
        const bool last = column + 1 == static_cast<int>(buttons.size());
        widget->setParent(bar);
        make_field_width_free(widget);
        place(grid, widget, 0, column, QMargins(0, 0, last ? 0 : 6, 0));
        tracks.push_back({button_natural_width(widget) + (last ? 0 : 6), 1});
        ++column;
    }
    new TkGrid(bar, grid, Qt::Horizontal, std::move(tracks));
}

ColumnRatio::ColumnRatio(QTreeView* table)
    : QObject(table), viewport_(table->viewport()), header_(table->header()) {
    header_->resizeSection(0, PATTERN_COLUMN_WIDTH);
    header_->resizeSection(1, PROFILE_COLUMN_WIDTH);
    viewport_->installEventFilter(this);
}

bool ColumnRatio::eventFilter(QObject* watched, QEvent* event) {
    // The viewport still gets events while the table is being destroyed, so the table itself
    // is never asked anything here.
    if (event->type() == QEvent::Resize && watched == viewport_ && header_ != nullptr) {
        const int width = static_cast<QWidget*>(watched)->width();
        header_->resizeSection(
            0, width * PATTERN_COLUMN_WIDTH / (PATTERN_COLUMN_WIDTH + PROFILE_COLUMN_WIDTH));
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvane
