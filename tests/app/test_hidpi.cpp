// The window at any scale factor: the same layout in logical pixels, rows and borders scaled
// with it (borders in whole device pixels, also at 1.5), nothing cut. ctest runs this
// suite again with QT_SCALE_FACTOR=2 and 1.5 (app_hidpi_*); at the plain scale it runs with the
// other tests.
#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>

#include "test_support.hpp"

namespace tolvane::testing {
namespace {

class HiDpiTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        write_library(R"({"profiles": [{"name": "Work", "rules": [{"pattern": "a.test"},
                                                               {"pattern": "b.test"}]}]})");
        start();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
        ratio = window->devicePixelRatioF();
    }

    // The window as drawn, in device pixels.
    QImage picture() const { return window->grab().toImage(); }

    // The device pixel where logical point `point` of `widget` begins.
    QPoint device(const QWidget* widget, QPoint point) const {
        const QPoint at = widget->mapTo(window.get(), point);
        return {static_cast<int>(std::lround(at.x() * ratio)),
                static_cast<int>(std::lround(at.y() * ratio))};
    }

    // Colours of `steps` device pixels from `from`, one device pixel at a time by (dx, dy).
    static std::vector<std::string> run(const QImage& image, QPoint from, int dx, int dy,
                                        int steps) {
        std::vector<std::string> colours;
        for (int i = 0; i < steps; ++i) {
            colours.push_back(
                image.pixelColor(from.x() + i * dx, from.y() + i * dy).name().toStdString());
        }
        return colours;
    }

    double ratio = 1.0;
};

std::size_t leading(const std::vector<std::string>& colours, const std::string& colour) {
    std::size_t count = 0;
    while (count < colours.size() && colours[count] == colour)
        ++count;
    return count;
}

TEST_F(HiDpiTest, TheScaleAskedForIsTheScaleDrawn) {
    const char* asked = std::getenv("QT_SCALE_FACTOR");
    const double expected = asked != nullptr && *asked != '\0' ? std::atof(asked) : 1.0;
    EXPECT_DOUBLE_EQ(ratio, expected);
    const QImage image = picture();
    // The whole window is drawn at the finer grain, none of it cut off.
    EXPECT_EQ(image.width(), static_cast<int>(std::lround(window->width() * ratio)));
    EXPECT_EQ(image.height(), static_cast<int>(std::lround(window->height() * ratio)));
    EXPECT_EQ(window->size(), QSize(1280, 860));
}

// Borders stay solid lines of whole device pixels, fields flat right up to them: a blended
// pixel between the two would be a blurred edge.
TEST_F(HiDpiTest, BordersAreSharpWholePixelLines) {
    const QImage image = picture();
    struct Edge {
        const char* what;
        const QWidget* widget;
        double width;  // logical pixels
        const char* inside;
    };
    const std::vector<Edge> edges = {
        {"entry", app->rule_pattern_entry, 2, "#0b1017"},
        {"button", app->save_button, 2, "#121821"},
        {"selector", app->browser_combo, 2, "#0b1017"},
        {"table", app->rules_tree, 2, "#0b1017"},
        {"table heading", app->rules_tree->header()->viewport(), 2, "#121821"},
        {"console", app->log_text, 1, "#0b1017"},
    };
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.what);
        const int middle = edge.widget->height() / 2;
        const auto across = run(image, device(edge.widget, QPoint(0, middle)), 1, 0, 12);
        const std::size_t border = leading(across, "#990000");
        // A fractional width rounds to a neighbouring whole pixel count.
        EXPECT_GE(border, static_cast<std::size_t>(std::floor(edge.width * ratio)));
        EXPECT_LE(border, static_cast<std::size_t>(std::ceil(edge.width * ratio)));
        ASSERT_LT(border, across.size());
        EXPECT_EQ(across[border], edge.inside);
        // The bottom edge, read upwards from the last device pixel of the widget.
        const QPoint below =
            device(edge.widget, QPoint(edge.widget->width() / 3, edge.widget->height()));
        const auto up = run(image, below - QPoint(0, 1), 0, -1, 12);
        const std::size_t bottom = leading(up, "#990000");
        EXPECT_GE(bottom, static_cast<std::size_t>(std::floor(edge.width * ratio)));
        EXPECT_LE(bottom, static_cast<std::size_t>(std::ceil(edge.width * ratio)));
        ASSERT_LT(bottom, up.size());
        EXPECT_EQ(up[bottom], edge.inside);
    }
}

// The rules table's rows keep the design's 24 pixels: 48 device pixels at twice the scale.
TEST_F(HiDpiTest, TableRowsScaleWithTheWindow) {
    app->rules_tree->selectionModel()->select(
        app->rules_model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QApplication::processEvents();
    const QImage image = picture();
    const QWidget* viewport = app->rules_tree->viewport();
    const QRect first = app->rules_tree->visualRect(app->rules_model->index(0, 1));
    EXPECT_EQ(first.height(), 24);
    const auto down =
        run(image, device(viewport, QPoint(first.right() - 3, first.top())), 0, 1, 60);
    EXPECT_EQ(leading(down, "#990000"), static_cast<std::size_t>(std::lround(24 * ratio)));
    EXPECT_EQ(down[static_cast<std::size_t>(std::lround(24 * ratio))], "#0b1017");
}

// The layout in logical pixels is the one of the plain scale: panels in the same places, the
// columns sharing the width 3 to 2, fields as tall as at 1x.
TEST_F(HiDpiTest, TheLayoutKeepsItsProportions) {
    const auto box_of = [](const QWidget* widget) {
        return qobject_cast<const QGroupBox*>(widget->parentWidget());
    };
    const QGroupBox* left = box_of(app->url_entry);
    const QGroupBox* right = box_of(app->rule_pattern_entry);
    const QGroupBox* bottom = box_of(app->log_text);
    ASSERT_TRUE(left && right && bottom);
    const auto in_window = [this](const QWidget* widget) {
        return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    };
    EXPECT_EQ(in_window(left).left(), 12);
    EXPECT_EQ(in_window(right).right(), 1280 - 12 - 1);
    EXPECT_EQ(in_window(bottom).bottom(), 860 - 12 - 1);
    const double share = double(left->width() + 8) / (left->width() + 8 + right->width());
    EXPECT_NEAR(share, 0.6, 0.02);
    // Fields where they are at the plain scale, as tall and as wide (one pixel either way for
    // the font's rounding at the finer grain).
    struct Place {
        const QWidget* widget;
        QRect at_1x;
    };
    const std::vector<Place> places = {
        {app->url_entry, QRect(396, 67, 349, 27)},
        {app->browser_combo, QRect(25, 67, 363, 27)},
        {app->opens_in_combo, QRect(132, 280, 256, 27)},
        {app->save_button, QRect(25, 315, 138, 29)},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.widget->metaObject()->className());
        const QRect now = in_window(place.widget);
        EXPECT_NEAR(now.x(), place.at_1x.x(), 1);
        EXPECT_NEAR(now.y(), place.at_1x.y(), 1);
        EXPECT_NEAR(now.width(), place.at_1x.width(), 1);
        EXPECT_NEAR(now.height(), place.at_1x.height(), 1);
    }
}

// Every text of the window fits its widget: no label, button or heading is cut short.
TEST_F(HiDpiTest, NoTextIsCut) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (label == app->status_label)
            continue;  // the status line takes any width its row leaves
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
        EXPECT_LE(label->fontMetrics().height(), label->height()) << label->text().toStdString();
    }
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 2 * 2, button->width())
            << button->text().toStdString();
    }
    for (const QCheckBox* box : {app->links_checkbox, app->asking_checkbox, app->logging_checkbox,
                                 app->own_data_checkbox}) {
        EXPECT_LE(box->sizeHint().width(), box->width()) << box->text().toStdString();
        EXPECT_LE(box->sizeHint().height(), box->height()) << box->text().toStdString();
    }
    const QHeaderView* header = app->rules_tree->header();
    for (int section = 0; section < 2; ++section) {
        const QString title =
            app->rules_model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_LE(header->fontMetrics().horizontalAdvance(title), header->sectionSize(section));
    }
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->parentWidget() == nullptr)
            continue;
        const QRect inside = widget->parentWidget()->rect();
        EXPECT_TRUE(inside.contains(widget->geometry()))
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
}

}  // namespace
}  // namespace tolvane::testing
