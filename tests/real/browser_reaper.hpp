// The browsers a test starts are children of the test process (the launcher spawns them);
// this finds each one's pid right after the launch and ends it, with every process it forked,
// by pid. The test process is a child subreaper, so a browser's helpers that outlive it come
// back to us instead of escaping to init.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::real {

// /proc files of a process that ends mid-read fail with ESRCH; read them without exceptions.
inline std::string read_proc_file(const std::string& path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return content;
}

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
};

inline std::vector<ProcessInfo> all_processes() {
    std::vector<ProcessInfo> result;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return result;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = read_proc_file("/proc/" + name + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        ProcessInfo info;
        info.pid = static_cast<pid_t>(std::stol(name));
        info.state = stat[close + 2];
        info.parent = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
        result.push_back(info);
    }
    closedir(proc);
    return result;
}

inline std::set<pid_t> children_of(pid_t parent) {
    std::set<pid_t> children;
    for (const ProcessInfo& info : all_processes()) {
        if (info.parent == parent)
            children.insert(info.pid);
    }
    return children;
}

// `root` and everything below it, parents before children.
inline std::vector<pid_t> tree_of(pid_t root) {
    const std::vector<ProcessInfo> processes = all_processes();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const ProcessInfo& info : processes) {
            if (info.parent == tree[i])
                tree.push_back(info.pid);
        }
    }
    return tree;
}

inline bool alive(pid_t pid) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The browsers started and not yet ended; any other child of ours is an orphan of one.
inline std::set<pid_t>& started_browsers() {
    static std::set<pid_t> browsers;
    return browsers;
}

inline void reap_finished() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Asks the browser to close (both families save and release their profile on SIGTERM),
// then kills by pid whatever of its tree is left, and any orphan it left with us.
inline void end_browser(pid_t pid, std::chrono::seconds grace = std::chrono::seconds(20)) {
    if (pid <= 0)
        return;
    started_browsers().erase(pid);
    std::vector<pid_t> tree = tree_of(pid);
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (alive(pid) && std::chrono::steady_clock::now() < deadline) {
        reap_finished();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int round = 0; round < 50; ++round) {
        std::set<pid_t> left;
        for (pid_t member : tree) {
            for (pid_t below : tree_of(member)) {
                if (alive(below))
                    left.insert(below);
            }
        }
        for (pid_t orphan : children_of(getpid())) {
            if (started_browsers().count(orphan) != 0)
                continue;
            for (pid_t below : tree_of(orphan)) {
                if (alive(below))
                    left.insert(below);
            }
        }
        if (left.empty())
            break;
        for (pid_t member : left)
            kill(member, SIGKILL);
        tree.assign(left.begin(), left.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reap_finished();
    }
    reap_finished();
}

inline void end_all_browsers() {
    while (!started_browsers().empty())
        end_browser(*started_browsers().begin());
}

}  // namespace tolvane::real
