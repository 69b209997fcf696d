#include "tolvane/ui/readonly_combo.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QWheelEvent>

#include "tolvane/ui/theme.hpp"

namespace tolvane {

namespace {
constexpr int BORDER_WIDTH = 2;
constexpr int ARROW_BOX_WIDTH = 12;  // the arrow's own 2-pixel border included
constexpr int TEXT_PADDING = BORDER_WIDTH + 5;
}  // namespace

ReadOnlyCombo::ReadOnlyCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    connect(this, &QComboBox::activated, this, [this](int index) {
        text_ = itemText(index);
        update();
        Q_EMIT picked(index);
    });
}

void ReadOnlyCombo::set_text(const QString& text) {
    text_ = text;
    update();
}

void ReadOnlyCombo::select(int index) {
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
    text_ = itemText(index);
    update();
}

// As tall as an entry: the text line, 3 pixels of padding above and below, and the border.
QSize ReadOnlyCombo::sizeHint() const {
    return {
        fontMetrics().horizontalAdvance(QLatin1Char('0')) * 20 + 2 * TEXT_PADDING + ARROW_BOX_WIDTH,
        fontMetrics().height() + 2 * 3 + 2 * BORDER_WIDTH + 1};
}

QSize ReadOnlyCombo::minimumSizeHint() const {
    return {ARROW_BOX_WIDTH * 3, sizeHint().height()};
}

// The wheel must not change a selection behind the user's back.
void ReadOnlyCombo::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

// Drawn by hand so the field shows text_ rather than the current entry, in the
// flat look of the rest of the window: field, 1-pixel border, boxed arrow.
void ReadOnlyCombo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor border(BORDER);
    painter.fillRect(rect(), border);
    const QRect field = rect().adjusted(BORDER_WIDTH, BORDER_WIDTH, -BORDER_WIDTH, -BORDER_WIDTH);
    const QRect arrow_box(field.right() + 1 - ARROW_BOX_WIDTH + BORDER_WIDTH, field.top(),
                          ARROW_BOX_WIDTH - BORDER_WIDTH, field.height());
    painter.fillRect(field.adjusted(0, 0, -ARROW_BOX_WIDTH, 0), QColor(BG_ALT));
    painter.fillRect(arrow_box, QColor(BG_ALT));
    const QPointF centre = QRectF(arrow_box).center();
    QPainterPath triangle;
    triangle.moveTo(centre.x() - 3.5, centre.y() - 1.5);
    triangle.lineTo(centre.x() + 3.5, centre.y() - 1.5);
    triangle.lineTo(centre.x(), centre.y() + 2.0);
    triangle.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(triangle, QColor(FG));
    painter.setRenderHint(QPainter::Antialiasing, false);

    const QRect text_rect = rect().adjusted(TEXT_PADDING, 0, -(ARROW_BOX_WIDTH + TEXT_PADDING), 0);
    const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, text_rect.width());
    if (hasFocus() && !shown.isEmpty()) {
        // Keyboard focus shows as selected text, as in a read-only Tk selector.
        const int height = fontMetrics().height();
        painter.fillRect(QRect(text_rect.left(), text_rect.center().y() - height / 2 + 1,
                               fontMetrics().horizontalAdvance(shown), height),
                         border);
    }
    painter.setPen(QColor(FG));
    painter.setFont(font());
    painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace tolvane
