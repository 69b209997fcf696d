// The children of the test process, as the kernel lists them.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"

namespace tolvane::testing {

struct ChildProcess {
    pid_t pid;
    char state;  // as in /proc/PID/stat: 'Z' for a zombie
};

// Every process in /proc whose parent is this process.
inline std::vector<ChildProcess> children_of_this_process() {
    std::vector<ChildProcess> children;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = read_file(std::filesystem::path("/proc") / name / "stat");
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = '?';
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == self)
            children.push_back({static_cast<pid_t>(std::stol(name)), state});
    }
    ::closedir(proc);
    return children;
}

inline std::string describe(const std::vector<ChildProcess>& children) {
    std::string text;
    for (const auto& child : children)
        text += std::to_string(child.pid) + ":" + child.state + " ";
    return text;
}

inline std::vector<ChildProcess> zombies_among(const std::vector<ChildProcess>& children) {
    std::vector<ChildProcess> zombies;
    for (const auto& child : children) {
        if (child.state == 'Z')
            zombies.push_back(child);
    }
    return zombies;
}

}  // namespace tolvane::testing
