// The program's icon and its name on the desktop.
#pragma once

class QApplication;

namespace tolvane {

// Tolvane's icon (compiled in, so the bare executable has it too) on every window, and
// "tolvane" as the desktop file name, so a Wayland compositor or a task bar matches the
// window to the menu entry tolvane.desktop.
void set_window_icon(QApplication& app);

}  // namespace tolvane
