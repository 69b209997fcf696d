// The dark theme as drawn: pixels of the window rendered offscreen, row heights, the
// console's font and the order in which Tab moves the focus.
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>

#include <set>

#include "test_support.hpp"
#include "widget_helpers.hpp"

namespace tolvane::testing {
namespace {

using namespace widgets;

// Checks the drawn window by rendering it offscreen and reading pixels, geometry and font widths
// back. The tests start the application and, apart from the font test, show the window; they then
// move the pointer, the focus or a switch's enabled state and let pending events run before
// measuring. picture() takes a snapshot of the whole window, and colour_at() translates a point in
// a widget's own coordinates into a pixel of that snapshot, so several widgets can be judged from
// one image. A snapshot doesn't follow later changes, so a new state needs a new picture().
class LookTest : public AppTest {
  protected:
    // Lower case matters here: colours are compared as text, and QColor::name() gives "#rrggbb"
    // with lower-case digits.
    static constexpr const char* FG_COLOUR = "#e8edf2";
    static constexpr const char* MUTED = "#93a1b1";

    // Returns void because ASSERT_TRUE can only be used in a function without a return value.
    void show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Lets events still queued after the exposure run, so that layout and painting have
        // settled before a test measures.
        QApplication::processEvents();
    }

    // Renders the window and its children anew on each call.
    QImage picture() const { return window->grab().toImage(); }

    // The colour drawn at `point` of `widget`, as "#rrggbb".
    std::string colour_at(const QImage& image, const QWidget* widget, QPoint point) const {
        // `window` must be the widget itself or one of its ancestors for mapTo() to work. The
        // result serves directly as an image pixel, which presumes one image pixel per widget
        // unit.
        const QPoint at = widget->mapTo(window.get(), point);
        return image.pixelColor(at).name().toStdString();
    }
};

// Reads all probes from one picture, taken after the selection is in place, so the selected and
// the plain row are seen in the same state of the window.
TEST_F(LookTest, ThemeColoursAreDrawn) {
    write_library(R"({"profiles": [{"name": "Work", "rules": [{"pattern": "a.test"},
                                                           {"pattern": "b.test"}]}]})");
    WindowParts& tolvane = start();
    show();
    // Only row 0 is selected; row 1 stays plain for the contrast.
    select_rows({0});
    QApplication::processEvents();
    const QImage image = picture();
    ASSERT_FALSE(image.isNull());

    QLineEdit* entry = tolvane.rule_pattern_entry;  // empty, so its middle is bare field
    const int middle = entry->height() / 2;
    struct Probe {
        const char* what;
        const QWidget* widget;
        QPoint point;
        const char* colour;
    };
    // visualRect() answers in the coordinates of the tree's viewport, so the row probes below name
    // the viewport as their widget, not the tree. With the tree itself, the header and frame would
    // shift the points.
    const QRect selected = tolvane.rules_tree->visualRect(tolvane.rules_model->index(0, 1));
    const QRect plain = tolvane.rules_tree->visualRect(tolvane.rules_model->index(1, 1));
    const QWidget* viewport = tolvane.rules_tree->viewport();
    const std::vector<Probe> probes = {
        {"window background", window.get(), QPoint(4, 4), "#05070a"},
        {"button face", tolvane.save_button, QPoint(4, tolvane.save_button->height() / 2),
         "#121821"},
        {"entry field", entry, QPoint(entry->width() / 2, middle), "#0b1017"},
        {"entry border, left edge", entry, QPoint(0, middle), "#990000"},
        {"entry border, top edge", entry, QPoint(entry->width() / 2, 0), "#990000"},
        {"button border", tolvane.save_button, QPoint(0, tolvane.save_button->height() / 2),
         "#990000"},
        {"selected table row", viewport, QPoint(selected.right() - 3, selected.center().y()),
         "#990000"},
        {"other table row", viewport, QPoint(plain.right() - 3, plain.center().y()), "#0b1017"},
        {"console background", tolvane.log_text,
         QPoint(tolvane.log_text->width() - 10, tolvane.log_text->height() - 10), "#0b1017"},
        {"console border", tolvane.log_text, QPoint(0, tolvane.log_text->height() / 2), "#990000"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong colour, each
    // under its `what`.
    for (const Probe& probe : probes) {
        EXPECT_EQ(colour_at(image, probe.widget, probe.point), probe.colour) << probe.what;
    }
}

// A column heading under the pointer turns BG_ALT like a button; the other stays PANEL.
TEST_F(LookTest, AHeadingUnderThePointerLightsUpLikeAButton) {
    write_library(R"({"profiles": [{"name": "Work", "rules": [{"pattern": "b.test"},
                                                           {"pattern": "a.test"}]}]})");
    WindowParts& tolvane = start();
    show();
    QHeaderView* header = tolvane.rules_tree->header();
    // Inside each section, clear of its centred title and of its 2-pixel border.
    const auto spot = [header](int section) {
        // The section position already allows for horizontal scrolling and is relative to the
        // header's viewport, the widget to which the points are passed for both reading and
        // pointer moves.
        return QPoint(header->sectionViewportPosition(section) + 6, header->height() / 2);
    };
    // Takes a fresh picture per call and reads both headings from it, so the pair describes a
    // single moment.
    const auto heading_colours = [&] {
        const QImage image = picture();
        return std::pair{colour_at(image, header->viewport(), spot(0)),
                         colour_at(image, header->viewport(), spot(1))};
    };
    // A button in the same window shows the hover colour the heading must match.
    QTest::mouseMove(tolvane.save_button, QPoint(4, tolvane.save_button->height() / 2));
    QApplication::processEvents();
    // ThemeColoursAreDrawn expects "#121821" at this same spot of the button; the pointer resting
    // on it is what changes the colour to "#0b1017".
    EXPECT_EQ(
        colour_at(picture(), tolvane.save_button, QPoint(4, tolvane.save_button->height() / 2)),
        "#0b1017");

    QTest::mouseMove(tolvane.log_text, QPoint(20, 20));  // away from the table
    QApplication::processEvents();
    EXPECT_EQ(heading_colours(), std::pair(std::string("#121821"), std::string("#121821")));
    // Going from heading 0 to heading 1 also tests that the first one lets go: in the second round
    // `first` must be back at "#121821" while `second` is "#0b1017".
    for (const int section : {0, 1}) {
        SCOPED_TRACE(section);
        QTest::mouseMove(header->viewport(), spot(section));
        QApplication::processEvents();
        const auto [first, second] = heading_colours();
        EXPECT_EQ(first, section == 0 ? "#0b1017" : "#121821");
        EXPECT_EQ(second, section == 1 ? "#0b1017" : "#121821");
    }
    // A heading reacts to the pointer only: a click neither sorts nor selects.
    for (const int section : {0, 1})
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, spot(section));
    EXPECT_FALSE(header->isSortIndicatorShown());
    EXPECT_TRUE(tolvane.rules_tree->selectionModel()->selectedRows().isEmpty());

    // The clicks left the pointer on heading 1. Moving it away must restore both headings, so no
    // pressed or hovered look stays behind.
    QTest::mouseMove(tolvane.log_text, QPoint(20, 20));
    QApplication::processEvents();
    EXPECT_EQ(heading_colours(), std::pair(std::string("#121821"), std::string("#121821")));
}

// Checks the height of each row and the distance between row tops separately, since rows of 24
// pixels with a gap between them would pass the first check alone.
TEST_F(LookTest, RulesTableRowsAre24PixelsHigh) {
    write_library(R"({"profiles": [{"name": "Work", "rules": [{"pattern": "a.test"},
                                     {"pattern": "b.test"}, {"pattern": "c.test"}]}]})");
    WindowParts& tolvane = start();
    show();
    ASSERT_EQ(tolvane.rules_model->rowCount(), 3);
    // -1 stands for "no row before this one", so the distance is first checked at row 1. With a
    // first top of 0, the next two must be 24 and 48.
    int previous_top = -1;
    for (int row = 0; row < 3; ++row) {
        const QRect rect = tolvane.rules_tree->visualRect(tolvane.rules_model->index(row, 0));
        EXPECT_EQ(rect.height(), 24) << "row " << row;
        if (previous_top >= 0) {
            EXPECT_EQ(rect.top() - previous_top, 24) << "row " << row;
        }
        previous_top = rect.top();
    }
}

TEST_F(LookTest, TheConsoleUsesAMonospaceFont) {
    WindowParts& tolvane = start();
    // Every character as wide as every other, measured on the font actually used.
    const QFontMetrics metrics(tolvane.log_text->font());
    // QFontInfo names the font that was really matched, which may differ from the family asked
    // for; it appears only in the failure message.
    const std::string family = QFontInfo(tolvane.log_text->font()).family().toStdString();
    // Ten zeros set the reference width. Repeating a character ten times makes a small difference
    // per character add up to one that shows in whole pixels.
    const int width = metrics.horizontalAdvance(QStringLiteral("0000000000"));
    for (const char* sample : {"iiiiiiiiii", "WWWWWWWWWW", "..........", "mmmmmmmmmm"}) {
        EXPECT_EQ(metrics.horizontalAdvance(QString::fromLatin1(sample)), width)
            << sample << " in " << family;
    }
}

// "Status" and the status text are two words: a few pixels of background between them.
TEST_F(LookTest, TheStatusWordStandsApartFromTheStatusText) {
    WindowParts& tolvane = start();
    show();
    const QLabel* caption = nullptr;
    // Looks among the status label's siblings for the caption by its text. Staying with direct
    // children of the shared parent keeps both x() values in the same coordinates.
    for (const QLabel* label :
         tolvane.status_label->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->text() == QStringLiteral("Status"))
            caption = label;
    }
    ASSERT_NE(caption, nullptr);
    // Measures to the end of the drawn word, not of the label, which may be wider than its text. A
    // caption at x 10 whose text is 40 wide ends at 50, so a status text at 56 leaves a gap of 6.
    const int caption_ends =
        caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
    const int gap = tolvane.status_label->x() - caption_ends;
    EXPECT_GE(gap, 4);
    EXPECT_LE(gap, 10);
    EXPECT_EQ(tolvane.status_label->y(), caption->y());
}

// The switches about links share a row that keeps room, at the window's smallest width, for one
// more switch as long as the one still to come.
TEST_F(LookTest, TheRowOfLinkSwitchesHasRoomForOneMore) {
    WindowParts& tolvane = start();
    // Set before show(), so the window is first laid out at its smallest size. The assertion on
    // 1080 stops the test if that size is not what the free room below was meant for.
    window->resize(window->minimumSize());
    show();
    ASSERT_EQ(window->width(), 1080);
    const QWidget* row = tolvane.links_checkbox->parentWidget();
    // A common parent is what makes the positions of the two switches comparable.
    ASSERT_EQ(row, tolvane.asking_checkbox->parentWidget());
    EXPECT_LT(tolvane.links_checkbox->x(), tolvane.asking_checkbox->x());
    // This switch has no parent and is never shown; polishing it has the style applied before its
    // size is asked for.
    QCheckBox later(QStringLiteral("Links inside identities follow the rules"));
    later.ensurePolished();
    // QRect::right() is the last column inside the rectangle, hence the + 1. A switch at x 300 and
    // 200 wide has right() 499, so in a row 1000 wide 500 pixels are free.
    const int free = row->width() - (tolvane.asking_checkbox->geometry().right() + 1);
    EXPECT_GE(free, 16 + later.sizeHint().width());
    // The logging switch keeps its place at the right end of the status row.
    EXPECT_NE(tolvane.logging_checkbox->parentWidget(), row);
    // For the same reason the last column of the parent is its width minus 1.
    EXPECT_EQ(tolvane.logging_checkbox->geometry().right(),
              tolvane.logging_checkbox->parentWidget()->width() - 1);
}

// A switch that does nothing for now (the ask switch while Tolvane is not the handler) is
// drawn in the muted grey, its label and its box; usable, in the ordinary colours.
TEST_F(LookTest, AGreyedSwitchIsDrawnMuted) {
    WindowParts& tolvane = start();
    show();
    QCheckBox* box = tolvane.asking_checkbox;
    // Gathers the colour of every pixel of the switch from one picture. Smoothed edges add blends
    // of their own, so the checks ask whether a colour occurs in the set and don't compare whole
    // sets.
    const auto colours_of = [this, box] {
        const QImage image = picture();
        std::set<std::string> colours;
        for (int x = 0; x < box->width(); ++x) {
            for (int y = 0; y < box->height(); ++y)
                colours.insert(colour_at(image, box, QPoint(x, y)));
        }
        return colours;
    };
    // The state is set by hand, so the outcome doesn't depend on what the application chose when
    // it started.
    box->setEnabled(true);
    QApplication::processEvents();
    const std::set<std::string> usable = colours_of();
    EXPECT_TRUE(usable.contains(FG_COLOUR));
    EXPECT_FALSE(usable.contains(MUTED));
    box->setEnabled(false);
    QApplication::processEvents();
    const std::set<std::string> greyed = colours_of();
    EXPECT_TRUE(greyed.contains(MUTED));
    EXPECT_FALSE(greyed.contains(FG_COLOUR));
}

// Presses Tab once per step and compares the focused widget with the next entry of the chain. A
// widget added to the window's tab order needs its place in this list too.
TEST_F(LookTest, TabFollowsTheOrderOfCreation) {
    WindowParts& tolvane = start();
    show();
    // focusWidget() has nothing to report unless a window of the application is active, so
    // activation comes before any focus check.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::vector<std::pair<const char*, QWidget*>> chain = {
        {"browser", tolvane.browser_combo},
        {"url", tolvane.url_entry},
        {"profile", tolvane.profile_combo},
        {"New Profile", tolvane.new_profile_button},
        {"name", tolvane.profile_name_entry},
        {"user agent", tolvane.ua_entry},
        {"extra args", tolvane.extra_args_entry},
        {"notes", tolvane.notes_entry},
        {"opens links in", tolvane.opens_in_combo},
        {"own browser data", tolvane.own_data_checkbox},
        {"Save Profile", tolvane.save_button},
        {"Delete Profile", tolvane.delete_button},
        {"Export Profiles", tolvane.export_button},
        {"Import Profiles", tolvane.import_button},
        {"Launch", tolvane.launch_button},
        {"pattern", tolvane.rule_pattern_entry},
        {"rule profile", tolvane.rule_profile_combo},
        {"Add Rule", tolvane.add_rule_button},
        {"Delete Selected", tolvane.delete_rule_button},
        {"Match URL", tolvane.match_button},
        {"rules table", tolvane.rules_tree},
        {"links switch", tolvane.links_checkbox},
        {"asking switch", tolvane.asking_checkbox},
        {"logging switch", tolvane.logging_checkbox},
        {"console", tolvane.log_text},
    };
    chain.front().second->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), chain.front().second);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        // The key goes to the widget that holds the focus now, so each step builds on the one
        // before having landed correctly.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, chain[i].second)
            << "after " << chain[i - 1].first << " expected " << chain[i].first << ", got "
            << (focused ? focused->metaObject()->className() : "nothing");
        // Stops at the first wrong step: the rest would only repeat the same shift, and with no
        // focused widget the next key press would get a null pointer.
        if (focused != chain[i].second)
            break;
    }
}

}  // namespace
}  // namespace tolvane::testing
