// A stand-in for a browser that is already running: the compiled idle_process helper, kept
// alive with the given arguments until the end of the test and then ended by its pid.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files.hpp"

extern char** environ;

namespace tolvane::testing {

class IdleProcess {
  public:
    // With `join_title` the helper rewrites its title into one text, as browsers do.
    IdleProcess(const std::vector<std::string>& arguments, bool join_title) {
        std::vector<std::string> env_texts;
        for (char** e = environ; *e != nullptr; ++e)
            env_texts.emplace_back(*e);
        if (join_title)
            env_texts.emplace_back("TOLVANE_JOIN_TITLE=1");
        std::vector<char*> env;
        for (auto& text : env_texts)
            env.push_back(text.data());
        env.push_back(nullptr);
        std::vector<std::string> argv_texts = arguments;
        argv_texts.insert(argv_texts.begin(), std::string(TEST_HELPER_DIR) + "/idle_process");
        std::vector<char*> argv;
        for (auto& text : argv_texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv.front(), nullptr, nullptr, argv.data(), env.data()) != 0)
            pid_ = -1;
        // Until its title is final, /proc shows something a check would misread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string cmdline = read_file("/proc/" + std::to_string(pid_) + "/cmdline");
            const bool ready = cmdline.find(argv_texts.back()) != std::string::npos &&
                               (!join_title || cmdline.find('\0') + 1 >= cmdline.size());
            if (ready)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~IdleProcess() { end(); }
    IdleProcess(const IdleProcess&) = delete;
    IdleProcess& operator=(const IdleProcess&) = delete;

    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace tolvane::testing
