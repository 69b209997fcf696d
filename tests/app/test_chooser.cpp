// The chooser window (tolvane-choose) offscreen, driven by its keys and the mouse as a user
// drives it; every key goes to the widget that has the keyboard focus.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>

#include "../support/choice_print.hpp"
#include "tolvane/open/chooser.hpp"

namespace {

using tolvane::ChoiceAnswer;
using tolvane::ChoiceRequest;
using Open = ChoiceAnswer::Open;

const std::string LONG_LINK =
    "https://a.b.example.co.uk:8080/orders/2026/12/receipts?session=" + std::string(180, 'q') +
    "&return=%2Faccount%2Foverview#the-end";

ChoiceRequest sample_request() {
    ChoiceRequest request;
    request.link = LONG_LINK;
    request.host = "a.b.example.co.uk:8080";
    request.profiles = {{"Work", "firefox, own data"},
                        {"Shopping", "chromium, own data"},
                        {"Research", "firefox"},
                        {"Old work", ""}};
    request.your_browser = "Firefox ESR";
    request.remember = {{"this site", {"a.b.example.co.uk:8080"}},
                        {"the whole domain", {"example.co.uk:8080", "*.example.co.uk:8080"}},
                        {"links from Thunderbird", {"from org.mozilla.Thunderbird"}}};
    return request;
}

ChoiceAnswer profile(std::size_t index, std::optional<std::size_t> remember = std::nullopt) {
    return {Open::profile, index, remember};
}
ChoiceAnswer your_browser(std::optional<std::size_t> remember = std::nullopt) {
    return {Open::your_browser, 0, remember};
}
const ChoiceAnswer NOTHING{};

// A key as a user presses it: the key and what it holds down with it.
struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// One chooser on screen, active, with the keyboard focus where the window put it.
class Chooser {
  public:
    explicit Chooser(ChoiceRequest request = sample_request())
        : window(std::move(request)), parts(window) {
        window.show();
        // Nobody activates it but the window itself.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget* focus() {
        QWidget* focused = QApplication::focusWidget();
        return focused != nullptr ? focused : &window;
    }
    void press(const std::vector<Press>& keys) {
        for (const Press& key : keys)
            QTest::keyClick(focus(), key.key, key.modifiers);
    }
    void type(const char* text) { QTest::keyClicks(focus(), QString::fromUtf8(text)); }

    // The entries the list shows, top to bottom, and the one highlighted.
    std::vector<std::string> shown() const {
        std::vector<std::string> rows;
        const auto* model = parts.entries->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (!parts.entries->isRowHidden(row, QModelIndex()))
                rows.push_back(model->index(row, 1).data().toString().toStdString());
        }
        return rows;
    }
    // The number beside each entry, top to bottom, hidden entries included.
    std::vector<std::string> keys() const {
        std::vector<std::string> numbers;
        const auto* model = parts.entries->model();
        for (int row = 0; row < model->rowCount(); ++row)
            numbers.push_back(model->index(row, 0).data().toString().toStdString());
        return numbers;
    }
    std::string highlighted() const {
        return parts.entries->currentIndex().siblingAtColumn(1).data().toString().toStdString();
    }
    bool still_asking() const { return window.isVisible(); }

  private:
    // As tolvane-choose does, before the window is made.
    struct Styled {
        Styled() { tolvane::apply_chooser_style(*qApp); }
    } styled_;

  public:
    tolvane::ChooserWindow window;
    tolvane::ChooserParts parts;
};

const std::vector<std::string> ALL_ENTRIES = {
    "Work \u2014 firefox, own data", "Shopping \u2014 chromium, own data",
    "Research \u2014 firefox", "Old work", "Your browser \u2014 Firefox ESR"};

TEST(ChooserWindow, ShowsTheHostTheLinkAndTheEntriesNumbered) {
    Chooser chooser;
    EXPECT_EQ(chooser.window.windowTitle(), QStringLiteral("Tolvane \u2014 Open link"));
    EXPECT_EQ(chooser.parts.host->text(), QStringLiteral("a.b.example.co.uk:8080"));
    EXPECT_EQ(chooser.shown(), ALL_ENTRIES);
    EXPECT_EQ(chooser.keys(), (std::vector<std::string>{"1", "2", "3", "4", "0"}));
    // Enter alone does what Tolvane did before it asked.
    EXPECT_EQ(chooser.highlighted(), "Your browser \u2014 Firefox ESR");
    EXPECT_EQ(QApplication::focusWidget(), chooser.parts.entries);

    // Past nine profiles the rest have no number and stay within reach of the arrows.
    ChoiceRequest many = sample_request();
    for (int i = 5; i <= 12; ++i)
        many.profiles.push_back({"P" + std::to_string(i), ""});
    Chooser crowded(many);
    EXPECT_EQ(crowded.parts.entries->model()->index(8, 0).data().toString(), QStringLiteral("9"));
    EXPECT_EQ(crowded.parts.entries->model()->index(9, 0).data().toString(), QString());
    crowded.press({{Qt::Key_Up}, {Qt::Key_Enter}});
    EXPECT_EQ(crowded.window.answer(), profile(11));
}

TEST(ChooserWindow, KeysOpenTheLinkOrNothing) {
    const struct {
        std::vector<Press> keys;
        std::optional<ChoiceAnswer> answer;  // none: the window still asks
    } cases[] = {
        {{{Qt::Key_1}}, profile(0)},
        {{{Qt::Key_4}}, profile(3)},
        {{{Qt::Key_0}}, your_browser()},
        {{{Qt::Key_5}}, std::nullopt},  // no fifth profile
        {{{Qt::Key_Return}}, your_browser()},
        {{{Qt::Key_Enter}}, your_browser()},
        {{{Qt::Key_Up}, {Qt::Key_Return}}, profile(3)},
        {{{Qt::Key_Up}, {Qt::Key_Up}, {Qt::Key_Up}, {Qt::Key_Up}, {Qt::Key_Up}, {Qt::Key_Return}},
         profile(0)},
        {{{Qt::Key_Home}, {Qt::Key_Down}, {Qt::Key_Return}}, profile(1)},
        {{{Qt::Key_Down}, {Qt::Key_Return}}, your_browser()},
        {{{Qt::Key_Escape}}, NOTHING},
        {{{Qt::Key_Up}, {Qt::Key_Escape}}, NOTHING},
    };
    for (const auto& c : cases) {
        Chooser chooser;
        chooser.press(c.keys);
        if (!c.answer) {
            EXPECT_TRUE(chooser.still_asking());
            EXPECT_EQ(chooser.window.answer(), NOTHING);
            continue;
        }
        EXPECT_FALSE(chooser.still_asking());
        EXPECT_EQ(chooser.window.answer(), *c.answer);
        EXPECT_EQ(chooser.window.result(),
                  c.answer->open == Open::nothing ? QDialog::Rejected : QDialog::Accepted);
    }
}

TEST(ChooserWindow, TypingNarrowsTheListAndBackspaceWidensIt) {
    Chooser chooser;
    chooser.type("sh");
    EXPECT_EQ(chooser.shown(), (std::vector<std::string>{"Shopping \u2014 chromium, own data",
                                                         "Your browser \u2014 Firefox ESR"}));
    EXPECT_EQ(chooser.highlighted(), "Shopping \u2014 chromium, own data");
    EXPECT_TRUE(chooser.parts.narrowed->text().contains(QStringLiteral("\u201csh\u201d")));
    chooser.press({{Qt::Key_Return}});
    EXPECT_EQ(chooser.window.answer(), profile(1));

    // Any case; the first name holding the letters is highlighted, the arrows go on from it.
    Chooser upper;
    upper.type("WOR");
    EXPECT_EQ(upper.shown(), (std::vector<std::string>{"Work \u2014 firefox, own data", "Old work",
                                                       "Your browser \u2014 Firefox ESR"}));
    EXPECT_EQ(upper.highlighted(), "Work \u2014 firefox, own data");
    upper.press({{Qt::Key_Down}, {Qt::Key_Return}});
    EXPECT_EQ(upper.window.answer(), profile(3));

    // Nothing found: "Your browser" alone, and said so; Backspace widens step by step.
    Chooser none;
    none.type("zq");
    EXPECT_EQ(none.shown(), (std::vector<std::string>{"Your browser \u2014 Firefox ESR"}));
    EXPECT_TRUE(none.parts.narrowed->text().contains(QStringLiteral("no profile")));
    none.press({{Qt::Key_Backspace}});
    EXPECT_EQ(none.shown().size(), 1U);
    none.type(" w");  // "z w"
    EXPECT_EQ(none.shown().size(), 1U);
    none.press({{Qt::Key_Backspace}, {Qt::Key_Backspace}, {Qt::Key_Backspace}});
    EXPECT_EQ(none.shown(), ALL_ENTRIES);
    EXPECT_EQ(none.highlighted(), "Your browser \u2014 Firefox ESR");
    none.press({{Qt::Key_Backspace}});  // nothing left to take back
    EXPECT_TRUE(none.still_asking());

    // Once a name is begun, a digit is typed into it, and the numbers, which no longer open
    // anything, are not shown; they come back with the whole list.
    Chooser numbered;
    numbered.type("sh");
    EXPECT_EQ(numbered.keys(), (std::vector<std::string>{"", "", "", "", ""}));
    numbered.press({{Qt::Key_1}});
    EXPECT_TRUE(numbered.still_asking());
    EXPECT_EQ(numbered.shown(), (std::vector<std::string>{"Your browser \u2014 Firefox ESR"}));
    EXPECT_TRUE(numbered.parts.narrowed->text().contains(QStringLiteral("\u201csh1\u201d")));
    numbered.press({{Qt::Key_Backspace}, {Qt::Key_Backspace}, {Qt::Key_Backspace}});
    EXPECT_EQ(numbered.keys(), (std::vector<std::string>{"1", "2", "3", "4", "0"}));
    numbered.press({{Qt::Key_1}});
    EXPECT_EQ(numbered.window.answer(), profile(0));
}

// Names with digits in them, listed so that a digit read as a shortcut opens another one.
TEST(ChooserWindow, ANameWithADigitIsTypedWhole) {
    ChoiceRequest clients = sample_request();
    clients.profiles = {{"Client 3", ""}, {"Client 2", ""}, {"Client 1", ""}};
    const struct {
        const char* typed;
        std::vector<Press> then;
        ChoiceAnswer answer;
    } cases[] = {
        {"client 1", {{Qt::Key_Return}}, profile(2)},
        {"client 3", {{Qt::Key_Return}}, profile(0)},
        {"2", {}, profile(1)},  // nothing typed before it: the number shown beside Client 2
        {"t 3", {{Qt::Key_Return}}, profile(0)},
        {"client 1", {{Qt::Key_R, Qt::AltModifier}, {Qt::Key_Return}}, profile(2, 0)},
        {"client 1", {{Qt::Key_T, Qt::AltModifier}, {Qt::Key_Return}}, profile(2, 2)},
        {"client 10", {{Qt::Key_Return}}, your_browser()},  // no such name: Enter as before
    };
    for (const auto& c : cases) {
        Chooser chooser(clients);
        chooser.type(c.typed);
        // A name typed opens nothing by itself; a digit typed first opens at once.
        EXPECT_EQ(chooser.still_asking(), !c.then.empty()) << c.typed;
        if (std::string(c.typed) == "client 1") {
            EXPECT_EQ(chooser.shown(),
                      (std::vector<std::string>{"Client 1", "Your browser \u2014 Firefox ESR"}));
        }
        chooser.press(c.then);
        EXPECT_FALSE(chooser.still_asking()) << c.typed;
        EXPECT_EQ(chooser.window.answer(), c.answer) << c.typed;
    }
}

TEST(ChooserWindow, ClosingOrCancellingOpensNothing) {
    Chooser closed;
    closed.type("!");  // a character other than a digit narrows, it opens nothing
    EXPECT_TRUE(closed.still_asking());
    closed.window.close();
    EXPECT_FALSE(closed.still_asking());
    EXPECT_EQ(closed.window.answer(), NOTHING);
    EXPECT_EQ(closed.window.result(), QDialog::Rejected);

    Chooser cancelled;
    QTest::mouseClick(cancelled.parts.cancel, Qt::LeftButton);
    EXPECT_FALSE(cancelled.still_asking());
    EXPECT_EQ(cancelled.window.answer(), NOTHING);
}

TEST(ChooserWindow, RememberForEachOptionByKeyboard) {
    {
        Chooser chooser;
        EXPECT_EQ(chooser.parts.remember->text(), QStringLiteral("&Remember for"));
        std::vector<QString> labels;
        for (QRadioButton* option : chooser.parts.remember_options)
            labels.push_back(option->text());
        EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("this &site"),
                                                QStringLiteral("the whole &domain"),
                                                QStringLiteral("links from &Thunderbird")}));
    }
    const struct {
        std::vector<Press> keys;
        std::optional<std::size_t> remember;
        const char* patterns;
    } cases[] = {
        {{}, std::nullopt, "Would add the rule a.b.example.co.uk:8080"},
        {{{Qt::Key_R, Qt::AltModifier}}, 0, "Adds the rule a.b.example.co.uk:8080"},
        {{{Qt::Key_R, Qt::AltModifier}, {Qt::Key_R, Qt::AltModifier}}, std::nullopt, nullptr},
        {{{Qt::Key_S, Qt::AltModifier}}, 0, nullptr},
        {{{Qt::Key_D, Qt::AltModifier}},
         1,
         "Adds the rules example.co.uk:8080 and *.example.co.uk:8080"},
        {{{Qt::Key_T, Qt::AltModifier}}, 2, "Adds the rule from org.mozilla.Thunderbird"},
        {{{Qt::Key_T, Qt::AltModifier}, {Qt::Key_D, Qt::AltModifier}}, 1, nullptr},
        {{{Qt::Key_D, Qt::AltModifier}, {Qt::Key_R, Qt::AltModifier}},
         std::nullopt,
         "Would add the rules example.co.uk:8080 and *.example.co.uk:8080"},
    };
    for (const auto& c : cases) {
        Chooser chooser;
        chooser.press(c.keys);
        if (c.patterns != nullptr) {
            EXPECT_EQ(chooser.parts.patterns->text().toStdString(), c.patterns);
        }
        // Typed at once: the option is set the moment its key is pressed, and the letters
        // and digits still do what they do.
        chooser.type("s");
        chooser.press({{Qt::Key_Return}});
        EXPECT_EQ(chooser.window.answer(), profile(1, c.remember));
    }
    Chooser remembered;
    remembered.press({{Qt::Key_D, Qt::AltModifier}, {Qt::Key_0}});
    EXPECT_EQ(remembered.window.answer(), your_browser(1));
}

TEST(ChooserWindow, TheRememberRowOffersWhatTheRequestHas) {
    ChoiceRequest site_only = sample_request();
    site_only.remember.resize(1);
    Chooser one(site_only);
    ASSERT_NE(one.parts.remember, nullptr);
    EXPECT_EQ(one.parts.remember->text(), QStringLiteral("&Remember for this site"));
    EXPECT_TRUE(one.parts.remember_options.empty());
    one.press({{Qt::Key_R, Qt::AltModifier}, {Qt::Key_2}});
    EXPECT_EQ(one.window.answer(), profile(1, 0));

    ChoiceRequest nothing_to_remember = sample_request();
    nothing_to_remember.remember.clear();
    Chooser none(nothing_to_remember);
    EXPECT_EQ(none.parts.remember, nullptr);
    EXPECT_EQ(none.parts.patterns, nullptr);
    none.press({{Qt::Key_R, Qt::AltModifier}, {Qt::Key_2}});
    EXPECT_EQ(none.window.answer(), profile(1));

    // Options of the caller's own get letters that none of the others has.
    ChoiceRequest more = sample_request();
    more.remember.push_back({"links from Thunar & Co", {"from org.xfce.Thunar"}});
    more.remember.push_back({"this site", {"x"}});
    Chooser letters(more);
    ASSERT_EQ(letters.parts.remember_options.size(), 5U);
    EXPECT_EQ(letters.parts.remember_options[3]->text(),
              QStringLiteral("links from Thunar && &Co"));
    EXPECT_EQ(letters.parts.remember_options[4]->text(), QStringLiteral("t&his site"));
    letters.press({{Qt::Key_C, Qt::AltModifier}, {Qt::Key_H, Qt::AltModifier}, {Qt::Key_3}});
    EXPECT_EQ(letters.window.answer(), profile(2, 4));
}

// A "from" rule takes the application's links whatever their host, ahead of the host rules of
// the profiles after its own: the chooser says so where it offers one, and only there.
TEST(ChooserWindow, ARuleForAnApplicationSaysWhatElseItTakes) {
    Chooser offered;
    ASSERT_NE(offered.parts.application_note, nullptr);
    EXPECT_EQ(offered.parts.application_note->text(),
              QStringLiteral("A rule for links from Thunderbird also takes links later "
                             "profiles\u2019 rules name."));
    EXPECT_TRUE(offered.parts.application_note->isVisible());
    EXPECT_EQ(offered.parts.application_note->palette().color(QPalette::WindowText),
              offered.parts.patterns->palette().color(QPalette::WindowText));

    ChoiceRequest hosts_only = sample_request();
    hosts_only.remember.pop_back();
    Chooser not_offered(hosts_only);
    EXPECT_EQ(not_offered.parts.application_note, nullptr);
}

TEST(ChooserWindow, TheWholeLinkCanBeSelectedAndCopied) {
    Chooser chooser;
    QLineEdit* link = chooser.parts.link;
    const QString whole = QString::fromStdString(LONG_LINK);
    // Elided in the middle, within the field: its start and its end are seen.
    EXPECT_NE(link->text(), whole);
    EXPECT_TRUE(link->text().startsWith(QStringLiteral("https://a.b.example.co.uk:8080/")));
    EXPECT_TRUE(link->text().endsWith(QStringLiteral("#the-end")));
    EXPECT_TRUE(link->text().contains(QChar(0x2026)));
    EXPECT_LT(link->fontMetrics().horizontalAdvance(link->text()), link->width());

    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(20, link->height() / 2));
    QTRY_COMPARE(link->selectedText(), whole);
    EXPECT_EQ(link->text(), whole);
    QTest::keyClick(chooser.focus(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), whole);

    // Back in the list, the field shows the short form again and the keys work as before.
    chooser.parts.entries->setFocus(Qt::TabFocusReason);
    EXPECT_NE(link->text(), whole);
    chooser.press({{Qt::Key_3}});
    EXPECT_EQ(chooser.window.answer(), profile(2));
}

TEST(ChooserWindow, TheMouseOpensAnEntry) {
    const auto centre_of = [](Chooser& chooser, int row) {
        return chooser.parts.entries->visualRect(chooser.parts.entries->model()->index(row, 1))
            .center();
    };
    Chooser clicked;
    QWidget* viewport = clicked.parts.entries->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre_of(clicked, 2));
    EXPECT_TRUE(clicked.still_asking());
    EXPECT_EQ(clicked.highlighted(), "Research \u2014 firefox");
    QTest::mouseClick(clicked.parts.remember, Qt::LeftButton);
    QTest::mouseClick(clicked.parts.open, Qt::LeftButton);
    EXPECT_EQ(clicked.window.answer(), profile(2, 0));

    Chooser double_clicked;
    viewport = double_clicked.parts.entries->viewport();
    // A double click as the window system delivers it: a click, then the second press.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre_of(double_clicked, 1));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, centre_of(double_clicked, 1));
    EXPECT_EQ(double_clicked.window.answer(), profile(1));
}

}  // namespace
