// The window's own pieces on their own, without the window: the rules table model's
// signals, the weighted grid's arithmetic and the read-only selector's notifications.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>

#include "tolvane/ui/readonly_combo.hpp"
#include "tolvane/ui/rules_model.hpp"
#include "tolvane/ui/tk_layout.hpp"

namespace {

using tolvane::Json;
using tolvane::ReadOnlyCombo;
using tolvane::RulesModel;
using tolvane::TkGrid;

std::vector<std::pair<std::string, std::string>> rows_of(const RulesModel& model) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.emplace_back(model.pattern(row), model.profile(row));
    return rows;
}

struct Range {
    int first_row;
    int first_column;
    int last_row;
    int last_column;
    bool operator==(const Range&) const = default;
};

TEST(RulesModelSignals, RebuildAnnouncesOnlyWhatChanged) {
    const char* const start = R"({"profiles": [
        {"name": "A", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
        {"name": "B", "rules": []},
        {"name": "C", "rules": [{"pattern": "c1"}]}]})";
    struct Case {
        const char* what;
        const char* next;
        int resets;
        std::vector<Range> changed;
    };
    const std::vector<Case> cases = {
        {"the same library", start, 0, {}},
        {"a profile without rules added",
         R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
             {"name": "B", "rules": []}, {"name": "C", "rules": [{"pattern": "c1"}]},
             {"name": "New Profile", "rules": []}]})",
         0,
         {}},
        {"a profile without rules renamed",
         R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
             {"name": "B2", "rules": []}, {"name": "C", "rules": [{"pattern": "c1"}]}]})",
         0,
         {}},
        {"the first profile renamed",
         R"({"profiles": [{"name": "A2", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
             {"name": "B", "rules": []}, {"name": "C", "rules": [{"pattern": "c1"}]}]})",
         0,
         {{0, 1, 1, 1}}},
        {"the last profile renamed",
         R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
             {"name": "B", "rules": []}, {"name": 7, "rules": [{"pattern": "c1"}]}]})",
         0,
         {{2, 1, 2, 1}}},
        {"both renamed",
         R"({"profiles": [{"name": "X", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
             {"name": "B", "rules": []}, {"name": "Y", "rules": [{"pattern": "c1"}]}]})",
         0,
         {{0, 1, 1, 1}, {2, 1, 2, 1}}},
        {"a rule added",
         R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"}, {"pattern": "a2"}]},
             {"name": "B", "rules": []},
             {"name": "C", "rules": [{"pattern": "c1"}, {"pattern": "c2"}]}]})",
         1,
         {}},
        {"a rule removed",
         R"({"profiles": [{"name": "A", "rules": [{"pattern": "a2"}]},
             {"name": "B", "rules": []}, {"name": "C", "rules": [{"pattern": "c1"}]}]})",
         1,
         {}},
        {"a pattern changed",
         R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"}, {"pattern": "A2"}]},
             {"name": "B", "rules": []}, {"name": "C", "rules": [{"pattern": "c1"}]}]})",
         1,
         {}},
        {"a rule moved to the profile before",
         R"({"profiles": [{"name": "A", "rules": [{"pattern": "a1"}]},
             {"name": "B", "rules": [{"pattern": "a2"}]},
             {"name": "C", "rules": [{"pattern": "c1"}]}]})",
         1,
         {}},
        {"profiles gone", R"({"profiles": "none"})", 1, {}},
    };
    for (const Case& c : cases) {
        RulesModel model;
        model.rebuild(Json::parse(start));
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);

        const Json next = Json::parse(c.next);
        model.rebuild(next);

        EXPECT_EQ(resets.count(), c.resets) << c.what;
        std::vector<Range> ranges;
        for (const QList<QVariant>& arguments : changed) {
            const auto top_left = arguments.at(0).value<QModelIndex>();
            const auto bottom_right = arguments.at(1).value<QModelIndex>();
            ranges.push_back(
                {top_left.row(), top_left.column(), bottom_right.row(), bottom_right.column()});
        }
        EXPECT_EQ(ranges, c.changed) << c.what;
        EXPECT_EQ(inserted.count() + removed.count() + layout.count(), 0) << c.what;

        // Whatever was announced, the rows now are those of a model built afresh.
        RulesModel fresh;
        fresh.rebuild(next);
        EXPECT_EQ(rows_of(model), rows_of(fresh)) << c.what;
    }
}

TEST(RulesModelSignals, ShapesOfEveryKindPassTheModelChecks) {
    RulesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const char* library :
         {R"({"profiles": [{"name": "A", "rules": [{"pattern": "a"}, "b", {"pattern": 5}]}]})",
          R"({"profiles": [{"rules": [{}]}, "x", {"name": null, "rules": {"pattern": "y"}}]})",
          R"([])", R"({"profiles": [{"name": "A", "rules": [{"pattern": "a"}]}]})",
          R"({"profiles": [{"name": "A", "rules": [{"pattern": "a"}]}]})", R"(null)"}) {
        model.rebuild(Json::parse(library));
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.data(model.index(row, 0), Qt::DisplayRole).toString().toStdString(),
                      model.pattern(row))
                << library;
        }
    }
}

TEST(TkGridAllocation, SizesOutOfTheAvailableSpace) {
    struct Case {
        const char* what;
        std::vector<TkGrid::Track> tracks;
        int available;
        std::vector<int> sizes;
    };
    const std::vector<Case> cases = {
        {"exactly natural", {{100, 1}, {50, 1}}, 150, {100, 50}},
        {"spare split evenly", {{100, 1}, {100, 1}}, 300, {150, 150}},
        {"spare split by weight", {{100, 3}, {50, 1}}, 190, {130, 60}},
        {"shortfall split evenly", {{100, 1}, {100, 1}}, 150, {75, 75}},
        {"shortfall split by weight", {{100, 3}, {100, 1}}, 160, {70, 90}},
        {"rounding keeps every spare pixel", {{10, 1}, {10, 1}, {10, 1}}, 31, {10, 10, 11}},
        {"rounding keeps every pixel short", {{10, 1}, {10, 1}, {10, 1}}, 29, {10, 10, 9}},
        {"rounding over odd weights", {{0, 2}, {0, 3}, {0, 2}}, 100, {28, 43, 29}},
        {"zero weights keep natural sizes", {{100, 0}, {50, 0}}, 400, {100, 50}},
        {"zero weights keep natural sizes when short", {{100, 0}, {50, 0}}, 10, {100, 50}},
        {"only weighted tracks grow", {{100, 0}, {50, 1}}, 200, {100, 100}},
        {"never below one pixel", {{10, 1}, {10, 1}}, -100, {1, 1}},
        {"no tracks", {}, 100, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TkGrid::allocate(c.tracks, c.available), c.sizes) << c.what;
}

class ReadOnlyComboSignals : public ::testing::Test {
  protected:
    void SetUp() override { combo.addItems({"chromium", "chrome", "brave", "firefox"}); }

    // What the popup does when the user picks an entry.
    void user_picks(int index) {
        combo.setCurrentIndex(index);
        emit combo.activated(index);
    }

    ReadOnlyCombo combo;
};

TEST_F(ReadOnlyComboSignals, OnlyAUsersPickIsReported) {
    QSignalSpy picked(&combo, &ReadOnlyCombo::picked);

    combo.select(2);
    combo.set_text(QStringLiteral("edited-by-hand"));
    combo.select(2);
    EXPECT_EQ(picked.count(), 0);

    user_picks(1);
    user_picks(1);  // the entry already selected is still a pick
    user_picks(3);
    ASSERT_EQ(picked.count(), 3);
    EXPECT_EQ(picked.at(0).at(0).toInt(), 1);
    EXPECT_EQ(picked.at(1).at(0).toInt(), 1);
    EXPECT_EQ(picked.at(2).at(0).toInt(), 3);
}

TEST_F(ReadOnlyComboSignals, TextFollowsSelectSetTextAndPicks) {
    struct Step {
        const char* what;
        int select;            // -1: not this
        const char* set_text;  // nullptr: not this
        int pick;              // -1: not this
        const char* shown;
        int current;
    };
    const std::vector<Step> steps = {
        {"select", 2, nullptr, -1, "brave", 2},
        {"a text no entry has", -1, "gone profile", -1, "gone profile", 2},
        {"an empty text", -1, "", -1, "", 2},
        {"a pick", -1, nullptr, 0, "chromium", 0},
        {"set_text keeps the selection", -1, "x", -1, "x", 0},
        {"select replaces a text set before", 3, nullptr, -1, "firefox", 3},
    };
    for (const Step& step : steps) {
        if (step.select >= 0)
            combo.select(step.select);
        if (step.set_text != nullptr)
            combo.set_text(QString::fromUtf8(step.set_text));
        if (step.pick >= 0)
            user_picks(step.pick);
        EXPECT_EQ(combo.text().toStdString(), step.shown) << step.what;
        EXPECT_EQ(combo.currentIndex(), step.current) << step.what;
    }
}

TEST_F(ReadOnlyComboSignals, WheelChangesNothing) {
    combo.select(1);
    QSignalSpy picked(&combo, &ReadOnlyCombo::picked);
    QSignalSpy activated(&combo, &QComboBox::activated);
    QSignalSpy index_changed(&combo, &QComboBox::currentIndexChanged);
    for (const int delta : {-120, 120}) {
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&combo, &wheel);
    }
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(combo.text().toStdString(), "chrome");
    EXPECT_EQ(picked.count() + activated.count() + index_changed.count(), 0);
}

}  // namespace
