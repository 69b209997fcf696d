// A read-only selector that shows any text the program gives it.
#pragma once

#include <QComboBox>
#include <QString>

namespace tolvane {

// QComboBox without an editor can only show one of its entries. This one keeps its own
// text, so a hand-edited browser name or the name of a profile that has since gone stays
// visible. The user can only pick an entry; only a pick raises `picked`, also when the
// entry picked is the one already selected. Setting the text from code raises nothing.
class ReadOnlyCombo : public QComboBox {
    Q_OBJECT

  public:
    explicit ReadOnlyCombo(QWidget* parent = nullptr);

    QString text() const { return text_; }
    void set_text(const QString& text);
    void select(int index);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void picked(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    QString text_;
};

}  // namespace tolvane
