// Start-up of the real window to its first painted frame, the way the program's own main
// does it, on the application folder given as the only argument.
#include <filesystem>
#include <iostream>
#include <string>

#include <QApplication>
#include <QMainWindow>

#include "bench_util.hpp"
#include "paint_probe.hpp"
#include "tolvane/ui/app.hpp"
#include "tolvane/ui/dialogs.hpp"
#include "tolvane/ui/display.hpp"

int main(int argc, char** argv) {
    const std::int64_t entry = bench::monotonic_ns();
    if (argc != 2) {
        std::cerr << "usage: bench_startup APP_FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::string reason;
    if (!tolvane::display_available(reason)) {
        std::cerr << reason << std::endl;
        return 1;
    }
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    tolvane::QtDialogs dialogs;
    QMainWindow window;
    bench::FirstFrameProbe probe(&window, entry);
    tolvane::TolvaneApp app(&window, folder, dialogs);
    window.show();
    probe.mark_shown();
    return QApplication::exec();
}
