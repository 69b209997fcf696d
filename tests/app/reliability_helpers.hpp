// Helpers of the window's reliability tests beyond tests/support/: reading back documents
// and session logs, and the process's own memory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/files.hpp"
#include "../support/recording_browser.hpp"
#include "../support/stderr_capture.hpp"
#include "../support/wait.hpp"
#include "test_support.hpp"
#include "tolvane/core/storage.hpp"

namespace tolvane::testing {

// Clicks a check button where a user would, in its middle.
inline void click_check_button(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton);
}

inline std::optional<Json> read_document(const std::filesystem::path& path) {
    return load_json(path);
}

// The one session log file in `folder` (empty path when there is none or several).
inline std::filesystem::path only_log_file(const std::filesystem::path& folder) {
    std::filesystem::path found;
    if (!std::filesystem::is_directory(folder))
        return found;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        found = entry.path();
        ++count;
    }
    return count == 1 ? found : std::filesystem::path();
}

// The kernel's own view of this process's resident memory, in kibibytes.
inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace tolvane::testing
