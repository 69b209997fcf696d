// Whether a window can be opened at all, asked before Qt is started.
#pragma once

#include <string>
#include <vector>

namespace tolvane {

// Qt aborts (and dumps core) when its platform cannot start. This asks the same
// question first and, when the answer is no, says why in one sentence. A reachable
// Wayland compositor (WAYLAND_DISPLAY) or X server (DISPLAY) is enough.
bool display_available(std::string& reason);

// The platform Qt should start on when the user has not chosen one (QT_QPA_PLATFORM):
// "wayland;xcb" on a Wayland session, so the window is native there and still opens
// through XWayland when Qt's Wayland plugin is missing; empty to leave it to Qt.
std::string session_platform();

// The command line QApplication gets. The program takes no arguments, so none of the
// user's reach Qt (no -reverse, -style or -platform from outside): only the program's
// name and the platform of the session.
class ToolkitArguments {
  public:
    explicit ToolkitArguments(const char* program);
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;

    // QApplication keeps references to both for its whole life.
    int& argc() { return argc_; }
    char** argv() { return pointers_.data(); }

  private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
    int argc_ = 0;
};

}  // namespace tolvane
