// One window per application folder: a second start on the folder (./run.sh, the desktop entry)
// hands its launch to the window that runs, which comes to the front, and ends. The two meet on
// a local socket named from the folder, in the user's runtime folder (or, without one, in the
// application folder), that only the user can reach.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <QObject>

#include "tolvane/core/posix_io.hpp"

class QSocketNotifier;
class QWidget;

namespace tolvane {

// Where the window of `app_folder` listens: `runtime_folder` (XDG_RUNTIME_DIR) when given, else
// the application folder. None when the path is too long for a socket.
std::optional<std::filesystem::path> window_socket_path(const std::filesystem::path& app_folder,
                                                        const char* runtime_folder);

// What a start on an application folder found.
struct WindowClaim {
    bool handed_over = false;  // a window runs there and took this start: end now
    UniqueFd listening;        // else the socket this start listens on, when it could make one
    std::filesystem::path socket;
};
// Hands `startup_id` and `activation_token` (either may be empty) to the window listening at
// `socket`, or else listens there itself. A socket left by a window that ended is replaced.
// Needs no display, and costs a connect when no window runs.
WindowClaim claim_window(const std::filesystem::path& socket, const std::string& startup_id,
                         const std::string& activation_token);

// Brings `window` to the front whenever a later start hands its launch over; removes the
// socket when the window ends.
class WindowDoor : public QObject {
    Q_OBJECT

  public:
    WindowDoor(WindowClaim claim, QWidget* window);
    ~WindowDoor() override;

  private:
    void accept();
    void read(int fd, QSocketNotifier* notifier);

    UniqueFd listening_;
    std::filesystem::path socket_;
    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
    std::map<int, std::string> messages_;  // what each start has sent so far
};

// Raises and activates `window` for a launch named by `startup_id` (X11) or `activation_token`
// (Wayland): the launch the desktop began for the second start ends here.
void bring_to_front(QWidget* window, const std::string& startup_id,
                    const std::string& activation_token);

}  // namespace tolvane
