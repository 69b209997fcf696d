// Grid weights that behave like Tk's: each row or column gets its natural size plus a
// weighted share of the space left over (or minus a weighted share of the shortfall).
// Qt's own stretch factors divide the whole space proportionally instead, which
// would not give the window its designed proportions.
#pragma once

#include <vector>

#include <QObject>

class QGridLayout;
class QWidget;

namespace tolvane {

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

}  // namespace tolvane
