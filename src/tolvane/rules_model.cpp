#include "tolvane/rules_model.hpp"

#include <QSize>

#include "tolvane/library.hpp"

namespace tolvane {

void RulesModel::rebuild(const Json& library) {
    beginResetModel();
    rows_.clear();
    names_.clear();
    if (const Json* profiles = profiles_of(library)) {
        for (const Json& profile : *profiles) {
            const Json* rules = rules_of(profile);
            if (rules == nullptr || rules->empty()) continue;
            names_.push_back(text_of(member(profile, "name")));
            const auto owner = static_cast<std::uint32_t>(names_.size() - 1);
            for (const Json& rule : *rules) {
                rows_.push_back(Row{text_of(member(rule, "pattern")), owner});
            }
        }
    }
    endResetModel();
}

const std::string& RulesModel::pattern(int row) const {
    return rows_.at(static_cast<std::size_t>(row)).pattern;
}

const std::string& RulesModel::profile(int row) const {
    return names_.at(rows_.at(static_cast<std::size_t>(row)).profile);
}

int RulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RulesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RulesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const std::string& text = index.column() == 0 ? pattern(index.row()) : profile(index.row());
        return QString::fromStdString(text);
    }
    if (role == Qt::SizeHintRole) return QSize(0, ROW_HEIGHT);
    return {};
}

QVariant RulesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return section == 0 ? tr("Pattern") : tr("Profile");
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
}

}  // namespace tolvane
