#include "tolvane/ui/rules_model.hpp"

#include <algorithm>

#include <QSize>

#include "tolvane/core/library.hpp"
#include "tolvane/ui/qt_text.hpp"

namespace tolvane {

namespace {

// The text a rule shows: its pattern as stored, or the pattern's text form when it is not a
// string. `scratch` holds the converted text while the view is used.
std::string_view rule_text(const Json& rule, std::string& scratch) {
    const Json* pattern = member(rule, "pattern");
    if (pattern != nullptr && pattern->is_string())
        return pattern->get_ref<const std::string&>();
    scratch = text_of(pattern);
    return scratch;
}

}  // namespace

bool RulesModel::same_rows(const Json* profiles, std::vector<std::string>& names) const {
    std::size_t row = 0;
    std::string scratch;
    for (const Json& profile : *profiles) {
        const Json* rules = rules_of(profile);
        if (rules == nullptr || rules->empty())
            continue;
        names.push_back(text_of(member(profile, "name")));
        const auto owner = static_cast<std::uint32_t>(names.size() - 1);
        for (const Json& rule : *rules) {
            if (row >= rows_.size() || rows_[row].profile != owner ||
                pattern_view(static_cast<int>(row)) != rule_text(rule, scratch)) {
                return false;
            }
            ++row;
        }
    }
    return row == rows_.size();
}

void RulesModel::rebuild(const Json& library) {
    const Json* profiles = profiles_of(library);

    // Most edits leave the rows as they were (a new profile has no rules; a saved one keeps
    // them). Then only renamed profiles' rows are announced, which spares the view a relayout.
    std::vector<std::string> names;
    if (profiles != nullptr && same_rows(profiles, names) && names.size() == names_.size()) {
        for (std::uint32_t owner = 0; owner < names.size(); ++owner) {
            if (names[owner] == names_[owner])
                continue;
            names_[owner] = std::move(names[owner]);
            // A profile's rows are consecutive.
            const auto by_owner = [](const Row& row, std::uint32_t value) {
                return row.profile < value;
            };
            const auto first = std::lower_bound(rows_.begin(), rows_.end(), owner, by_owner);
            const auto last = std::lower_bound(first, rows_.end(), owner + 1, by_owner);
            if (first != last) {
                Q_EMIT dataChanged(index(static_cast<int>(first - rows_.begin()), 1),
                                   index(static_cast<int>(last - rows_.begin()) - 1, 1));
            }
        }
        return;
    }

    beginResetModel();
    rows_.clear();
    patterns_.clear();
    names_.clear();
    if (profiles != nullptr) {
        std::size_t count = 0;
        for (const Json& profile : *profiles) {
            if (const Json* rules = rules_of(profile))
                count += rules->size();
        }
        rows_.reserve(count);
        std::string scratch;
        for (const Json& profile : *profiles) {
            const Json* rules = rules_of(profile);
            if (rules == nullptr || rules->empty())
                continue;
            names_.push_back(text_of(member(profile, "name")));
            const auto owner = static_cast<std::uint32_t>(names_.size() - 1);
            for (const Json& rule : *rules) {
                const std::string_view text = rule_text(rule, scratch);
                rows_.push_back(
                    Row{patterns_.size(), static_cast<std::uint32_t>(text.size()), owner});
                patterns_.append(text);
            }
        }
    }
    endResetModel();
}

std::string_view RulesModel::pattern_view(int row) const {
    const Row& entry = rows_.at(static_cast<std::size_t>(row));
    return std::string_view(patterns_).substr(entry.offset, entry.length);
}

std::string_view RulesModel::profile_view(int row) const {
    return names_.at(rows_.at(static_cast<std::size_t>(row)).profile);
}

std::string RulesModel::pattern(int row) const {
    return std::string(pattern_view(row));
}

std::string RulesModel::profile(int row) const {
    return std::string(profile_view(row));
}

int RulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RulesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant RulesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const std::string_view text =
            index.column() == 0 ? pattern_view(index.row()) : profile_view(index.row());
        return to_qstring(text);
    }
    if (role == Qt::SizeHintRole)
        return QSize(0, ROW_HEIGHT);
    return {};
}

QVariant RulesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return section == 0 ? tr("Pattern") : tr("Profile");
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    return {};
}

}  // namespace tolvane
