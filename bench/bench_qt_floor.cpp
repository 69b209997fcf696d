// The floor for start-up: a plain Qt window of the same size with the same kinds and number
// of widgets as Tolvane's (three titled panels, eleven labels, three selectors, six entries,
// nine buttons, a two-column table, a check box and a text console), no theme and no data,
// shown and timed to its first painted frame like the real one.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTreeView>

#include "bench_util.hpp"
#include "paint_probe.hpp"

namespace {

// The buttons share a bar of their own that spans both grid columns, so five of them in one row
// don't set the width of the columns above.
void add_buttons(QGridLayout* grid, QWidget* parent, int row,
                 std::initializer_list<const char*> texts) {
    auto* bar = new QWidget(parent);
    auto* layout = new QHBoxLayout(bar);
    for (const char* text : texts)
        layout->addWidget(new QPushButton(QString::fromLatin1(text), bar));
    grid->addWidget(bar, row, 0, 1, 2);
}

// Takes two grid rows, the label at `row` and the field at `row + 1`, so callers step by two: a
// call with row 4 fills 4 and 5, and the next free row is 6. `parent` owns both widgets; the
// returned pointer is only for filling the field.
QLineEdit* add_entry(QGridLayout* grid, QWidget* parent, const char* text, int row, int column) {
    grid->addWidget(new QLabel(QString::fromLatin1(text), parent), row, column);
    auto* entry = new QLineEdit(parent);
    grid->addWidget(entry, row + 1, column);
    return entry;
}

QComboBox* add_combo(QGridLayout* grid, QWidget* parent, const char* text, int row, int column) {
    grid->addWidget(new QLabel(QString::fromLatin1(text), parent), row, column);
    auto* combo = new QComboBox(parent);
    grid->addWidget(combo, row + 1, column);
    return combo;
}

}  // namespace

int main(int /*argc*/, char** argv) {
    const std::int64_t entry = bench::monotonic_ns();
    // Qt sees only the program name. QApplication keeps a reference to this count, so it must live
    // as long as `application`.
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QMainWindow window;
    // The probe starts a timer, so it comes after `application`, and it must be watching the
    // window before the first paint. It ends the run with status 2 when BENCH_T0_NS is not set.
    bench::FirstFrameProbe probe(&window, entry);
    window.setWindowTitle(QStringLiteral("floor"));
    window.resize(1280, 860);

    auto* shell = new QWidget(&window);
    window.setCentralWidget(shell);
    auto* outer = new QGridLayout(shell);
    // One empty model serves both Profile selectors.
    auto* names = new QStringListModel(shell);

    auto* left = new QGroupBox(QStringLiteral("Left"), shell);
    outer->addWidget(left, 0, 0);
    auto* grid = new QGridLayout(left);
    add_combo(grid, left, "Browser", 0, 0)->addItems({"chromium", "chrome", "brave", "firefox"});
    add_entry(grid, left, "Target URL", 0, 1)->setText(QStringLiteral("https://example.com"));
    add_combo(grid, left, "Profile", 2, 0)->setModel(names);
    // Row 3 puts the button level with the Profile selector, whose label is in row 2.
    grid->addWidget(new QPushButton(QStringLiteral("New Profile"), left), 3, 1);
    add_entry(grid, left, "Profile Name", 4, 0);
    add_entry(grid, left, "User-Agent", 4, 1);
    add_entry(grid, left, "Extra Args", 6, 0);
    add_entry(grid, left, "Notes", 6, 1);
    add_buttons(grid, left, 8, {"Save Profile", "Delete Profile", "Export", "Import", "Launch"});

    auto* right = new QGroupBox(QStringLiteral("Right"), shell);
    outer->addWidget(right, 0, 1);
    // Only the pointer moves on; the first layout still belongs to `left`.
    grid = new QGridLayout(right);
    add_entry(grid, right, "Domain pattern", 0, 0);
    add_combo(grid, right, "Profile", 0, 1)->setModel(names);
    add_buttons(grid, right, 2, {"Add Rule", "Delete Selected", "Match URL"});
    auto* model = new QStandardItemModel(0, 2, right);
    model->setHorizontalHeaderLabels({QStringLiteral("Pattern"), QStringLiteral("Profile")});
    auto* tree = new QTreeView(right);
    tree->setModel(model);
    grid->addWidget(tree, 3, 0, 1, 2);

    auto* bottom = new QGroupBox(QStringLiteral("Bottom"), shell);
    outer->addWidget(bottom, 1, 0, 1, 2);
    auto* column = new QVBoxLayout(bottom);
    auto* status = new QWidget(bottom);
    auto* row = new QHBoxLayout(status);
    row->addWidget(new QLabel(QStringLiteral("Status"), status));
    // The stretch of 1 gives this label the spare width and pushes the check box to the right
    // edge.
    row->addWidget(new QLabel(QStringLiteral("Ready."), status), 1);
    row->addWidget(new QCheckBox(QStringLiteral("Logging"), status));
    column->addWidget(status);
    auto* console = new QPlainTextEdit(bottom);
    console->appendPlainText(QStringLiteral("ready"));
    column->addWidget(console);

    window.show();
    // Must come before exec: the report runs from a zero timer in the event loop and would
    // otherwise use a shown time of 0.
    probe.mark_shown();
    // The run normally ends in here, when the probe prints its line and exits the process.
    return QApplication::exec();
}
