// The rows of the rules table: one per rule, profile by profile in library order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QAbstractTableModel>

#include "tolvane/storage.hpp"

namespace tolvane {

// Holds only the two texts of each row, copied from the library at each rebuild, so the
// table shows what it was built from even if the library changes before the next rebuild.
// Qt strings are made only for the rows on screen.
class RulesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void rebuild(const Json& library);

    const std::string& pattern(int row) const;
    const std::string& profile(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static constexpr int ROW_HEIGHT = 24;

private:
    struct Row {
        std::string pattern;
        std::uint32_t profile;  // index into names_
    };
    std::vector<Row> rows_;
    std::vector<std::string> names_;
};

}  // namespace tolvane
