#include "tolvane/tk_grid.hpp"

#include <algorithm>

#include <QEvent>
#include <QGridLayout>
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

}  // namespace tolvane
