#include "tolvane/core/app_folder.hpp"

#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

fs::path executable_folder() {
    std::error_code ec;
    // The kernel's link already names the file itself, not a link that was started.
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        executable = fs::absolute("/proc/self/exe");
    const fs::path resolved = fs::weakly_canonical(executable, ec);
    return (ec ? executable : resolved).parent_path();
}

}  // namespace tolvane
