// Where the program starts: the display check, Qt, the window on the folder that holds the
// executable, and the one place a failed start-up ends the program.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QMainWindow>

#include "tolvane/ui/app.hpp"
#include "tolvane/ui/display.hpp"
#include "tolvane/ui/icon.hpp"
#include "tolvane/ui/one_window.hpp"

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

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string reason;
    if (!display_available(reason)) {
        std::cerr << APP_NAME << " cannot open its window: " << reason << std::endl;
        return 1;
    }
    const fs::path app_folder = app_root();
    // A window already open on this folder comes to the front in place of a second one.
    WindowClaim claim;
    if (const std::optional<fs::path> socket =
            window_socket_path(app_folder, std::getenv("XDG_RUNTIME_DIR"))) {
        claim = claim_window(*socket, environment("DESKTOP_STARTUP_ID"),
                             environment("XDG_ACTIVATION_TOKEN"));
    }
    if (claim.handed_over)
        return 0;
    ToolkitArguments toolkit_arguments(argc > 0 ? argv[0] : nullptr);
    QApplication application(toolkit_arguments.argc(), toolkit_arguments.argv());
    set_window_icon(application);
    QtDialogs dialogs;
    QMainWindow window;
    try {
        TolvaneApp app(&window, app_folder, dialogs);
        WindowDoor door(std::move(claim), &window);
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
