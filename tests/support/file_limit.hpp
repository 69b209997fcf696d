// A full disk without filling one: a child process whose files cannot grow past a limit.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tolvane::testing {

// Runs `body` in a child whose files cannot grow past `limit` bytes (a write past it fails
// with EFBIG instead of raising SIGXFSZ); the child's exit status is body's result, -1 when
// it did not exit normally.
inline int in_child_with_file_limit(rlim_t limit, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace tolvane::testing
