// Where the program starts: the display check, Qt, the window on the folder that holds the
// executable, and the one place a failed start-up ends the program.
#include <iostream>

#include <QApplication>
#include <QMainWindow>

#include "tolvane/ui/app.hpp"
#include "tolvane/ui/display.hpp"
#include "tolvane/ui/icon.hpp"

namespace tolvane {

namespace fs = std::filesystem;

fs::path app_root() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        executable = fs::absolute("/proc/self/exe");
    const fs::path resolved = fs::weakly_canonical(executable, ec);
    return (ec ? executable : resolved).parent_path();
}

int main(int argc, char** argv) {
    std::string reason;
    if (!display_available(reason)) {
        std::cerr << APP_NAME << " cannot open its window: " << reason << std::endl;
        return 1;
    }
    ToolkitArguments toolkit_arguments(argc > 0 ? argv[0] : nullptr);
    QApplication application(toolkit_arguments.argc(), toolkit_arguments.argv());
    set_window_icon(application);
    QtDialogs dialogs;
    QMainWindow window;
    try {
        TolvaneApp app(&window, app_root(), dialogs);
        window.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::cerr << APP_NAME << ": start-up failed: " << error.what() << std::endl;
        return 1;
    } catch (...) {
        std::cerr << APP_NAME << ": start-up failed: unknown error" << std::endl;
        return 1;
    }
}

}  // namespace tolvane
