#include "tolvane/rules_model.hpp"

#include <algorithm>

#include <QSize>

#include "tolvane/library.hpp"

namespace tolvane {

void RulesModel::rebuild(const Json& library) {
    std::vector<Row> rows;
    std::string patterns;
    std::vector<std::string> names;
    if (const Json* profiles = profiles_of(library)) {
        std::size_t count = 0;
        for (const Json& profile : *profiles) {
            if (const Json* rules = rules_of(profile)) count += rules->size();
        }
        rows.reserve(count);
        patterns.reserve(patterns_.size());
        std::string converted;
        for (const Json& profile : *profiles) {
            const Json* rules = rules_of(profile);
            if (rules == nullptr || rules->empty()) continue;
            names.push_back(text_of(member(profile, "name")));
            const auto owner = static_cast<std::uint32_t>(names.size() - 1);
            for (const Json& rule : *rules) {
                const Json* pattern = member(rule, "pattern");
                std::string_view text;
                if (pattern != nullptr && pattern->is_string()) {
                    text = pattern->get_ref<const std::string&>();
                } else {
                    converted = text_of(pattern);
                    text = converted;
                }
                rows.push_back(
                    Row{patterns.size(), static_cast<std::uint32_t>(text.size()), owner});
                patterns.append(text);
            }
        }
    }

    // Most edits leave the rows as they were (a new profile has no rules; a saved one keeps
    // them). Then only the names are refreshed, which spares the view a full relayout.
    const bool same_rows = rows.size() == rows_.size() && patterns == patterns_ &&
                           std::equal(rows.begin(), rows.end(), rows_.begin(),
                                      [](const Row& a, const Row& b) {
                                          return a.offset == b.offset && a.length == b.length &&
                                                 a.profile == b.profile;
                                      });
    if (same_rows && names.size() == names_.size()) {
        for (std::uint32_t owner = 0; owner < names.size(); ++owner) {
            if (names[owner] == names_[owner]) continue;
            names_[owner] = std::move(names[owner]);
            // A profile's rows are consecutive: announce just those.
            const auto by_owner = [](const Row& row, std::uint32_t value) {
                return row.profile < value;
            };
            const auto first = std::lower_bound(rows_.begin(), rows_.end(), owner, by_owner);
            const auto last = std::lower_bound(first, rows_.end(), owner + 1, by_owner);
            if (first != last) {
                emit dataChanged(index(static_cast<int>(first - rows_.begin()), 1),
                                 index(static_cast<int>(last - rows_.begin()) - 1, 1));
            }
        }
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    patterns_ = std::move(patterns);
    names_ = std::move(names);
    endResetModel();
}

std::string_view RulesModel::pattern_view(int row) const {
    const Row& entry = rows_.at(static_cast<std::size_t>(row));
    return std::string_view(patterns_).substr(entry.offset, entry.length);
}

std::string_view RulesModel::profile_view(int row) const {
    return names_.at(rows_.at(static_cast<std::size_t>(row)).profile);
}

std::string RulesModel::pattern(int row) const { return std::string(pattern_view(row)); }

std::string RulesModel::profile(int row) const { return std::string(profile_view(row)); }

int RulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RulesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant RulesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const std::string_view text =
            index.column() == 0 ? pattern_view(index.row()) : profile_view(index.row());
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
