// The application folder: where the executable itself lies, links resolved. Every program of
// Tolvane reads and keeps its documents there, so the window and the link handler that lie
// side by side share one library however either was started.
#pragma once

#include <filesystem>

namespace tolvane {

// The folder of the running executable, with every link on the way resolved.
std::filesystem::path executable_folder();

}  // namespace tolvane
