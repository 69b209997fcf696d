// The floor for start-up: a bare Qt window of the same size with a few ordinary widgets, no
// theme and no data, shown and timed to its first painted frame like the real one.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

#include "bench_util.hpp"
#include "paint_probe.hpp"

int main(int /*argc*/, char** argv) {
    const std::int64_t entry = bench::monotonic_ns();
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    QMainWindow window;
    bench::FirstFrameProbe probe(&window, entry);
    window.setWindowTitle(QStringLiteral("floor"));
    window.resize(1280, 860);

    auto* shell = new QWidget(&window);
    window.setCentralWidget(shell);
    auto* grid = new QGridLayout(shell);
    grid->addWidget(new QLabel(QStringLiteral("Browser"), shell), 0, 0);
    auto* combo = new QComboBox(shell);
    combo->addItems({QStringLiteral("one"), QStringLiteral("two")});
    grid->addWidget(combo, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Target URL"), shell), 0, 1);
    grid->addWidget(new QLineEdit(QStringLiteral("https://example.com"), shell), 1, 1);
    grid->addWidget(new QLineEdit(shell), 2, 0);
    grid->addWidget(new QLineEdit(shell), 2, 1);
    grid->addWidget(new QPushButton(QStringLiteral("Save"), shell), 3, 0);
    grid->addWidget(new QPushButton(QStringLiteral("Launch"), shell), 3, 1);
    auto* model = new QStandardItemModel(0, 2, shell);
    auto* tree = new QTreeView(shell);
    tree->setModel(model);
    grid->addWidget(tree, 4, 0, 1, 2);
    auto* console = new QPlainTextEdit(shell);
    console->appendPlainText(QStringLiteral("ready"));
    grid->addWidget(console, 5, 0, 1, 2);

    window.show();
    probe.mark_shown();
    return QApplication::exec();
}
