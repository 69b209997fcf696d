#include "tolvane/core/app_folder.hpp"

#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

fs::path executable_folder() {
    std::error_code ec;
    // The kernel names the file itself, every link on the way already resolved; asking
    // again, part by part, would only cost time in a program that must start fast.
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && executable.is_absolute())
        return executable.parent_path();
    const fs::path named = fs::absolute("/proc/self/exe");
    const fs::path resolved = fs::weakly_canonical(named, ec);
    return (ec ? named : resolved).parent_path();
}

}  // namespace tolvane
