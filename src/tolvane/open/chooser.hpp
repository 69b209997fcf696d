// tolvane-choose: the small window that asks where a link no rule knows opens. It reads one
// request (choice.hpp) on its standard input, shows the link's host and the link, the profiles
// in library order and "Your browser", and writes one answer on its standard output. Everything
// it shows comes in the request: it reads no document and loads nothing to start quickly.
//
// Keys: with nothing typed, 1-9 open the link in the first nine profiles, 0 in "Your browser",
// as the numbers beside them say; the arrow keys move the highlight and Enter opens the
// highlighted entry ("Your browser" at the start); typing narrows the list to the profiles
// whose names hold what is typed, digits included once a name is begun (the numbers are
// hidden meanwhile), Backspace widens it again; Escape, or closing the window, opens nothing.
// A double click opens an entry, a click highlights it. "Remember for" and its options answer
// to Alt and their underlined letter, which no other key uses; when one of them keeps a
// "from" rule, a line says that it takes the links of later profiles' sites too.
#pragma once

#include <optional>
#include <vector>

#include <QDialog>
#include <QString>

#include "tolvane/core/choice.hpp"

class QApplication;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTreeView;
class QVBoxLayout;

namespace tolvane {

// The window's title, em dash included.
QString chooser_title();

// The main window's dark theme (theme.hpp) with the chooser's own rules added to the one style
// sheet, before any chooser window is made.
void apply_chooser_style(QApplication& app);

class ChooserWindow : public QDialog {
  public:
    explicit ChooserWindow(ChoiceRequest request, QWidget* parent = nullptr);

    // What the user chose: nothing until an entry is opened, and after Escape or closing.
    const ChoiceAnswer& answer() const { return answer_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void build_entries();
    void build_remember_row(QWidget* parent, QVBoxLayout* column);
    bool handle_key(QKeyEvent* event);
    void open_row(int row);
    void open_highlighted();
    void narrow(const QString& typed);
    void show_remembered_patterns();
    void bring_to_front();
    int your_browser_row() const;
    // The digit that opens a row: 1-9 for the first nine profiles, none for the rest, 0 for
    // "Your browser".
    QString key_of_row(int row) const;

    ChoiceRequest request_;
    ChoiceAnswer answer_;
    QString typed_;
    bool activation_asked_ = false;
    bool forwarding_arrow_ = false;

    QTreeView* entries_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QLabel* narrowed_label_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QButtonGroup* remember_choice_ = nullptr;
    QLabel* patterns_label_ = nullptr;
};

// The widgets of a chooser window, by object name, for programs that drive it as a user does:
// the widget tests and the screenshot tool. A missing widget throws.
struct ChooserParts {
    explicit ChooserParts(const QWidget& window);

    QLabel* host;
    QLineEdit* link;
    QTreeView* entries;
    QLabel* narrowed;
    QCheckBox* remember;
    std::vector<QRadioButton*> remember_options;  // in the request's order; none for one option
    QLabel* patterns;
    QLabel* application_note;  // none unless an option keeps a "from" rule
    QPushButton* open;
    QPushButton* cancel;
};

// The whole of tolvane-choose: reads the request, shows the window, writes the answer and
// ends the process at once (CHOOSE_ANSWERED); returns CHOOSE_BAD_REQUEST or CHOOSE_NO_WINDOW
// when there is no window to show.
int choose_main(int argc, char** argv);

}  // namespace tolvane
