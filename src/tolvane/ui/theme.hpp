// The dark palette and the look of every widget.
#pragma once

#include <QString>

class QApplication;

namespace tolvane {

inline constexpr const char* BG = "#05070a";
inline constexpr const char* BG_ALT = "#0b1017";
inline constexpr const char* PANEL = "#121821";
inline constexpr const char* FG = "#e8edf2";
inline constexpr const char* MUTED = "#93a1b1";
inline constexpr const char* ACCENT = "#ff3b3b";
inline constexpr const char* ACCENT_2 = "#4cff88";
inline constexpr const char* WARN = "#ffcc66";
inline constexpr const char* BORDER = "#990000";

// Colours for everything the toolkit draws on our behalf: drop-down lists,
// message boxes and file dialogs.
void apply_dark_palette(QApplication& app);

// Fusion plus one style sheet: flat BORDER lines, paddings and row heights. The lines are drawn
// on whole device pixels, so they stay sharp at fractional scales too.
void apply_dark_style(QApplication& app);

}  // namespace tolvane
