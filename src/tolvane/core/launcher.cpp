#include "tolvane/core/launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tolvane {

namespace {

// --- The PATH search -------------------------------------------------------------------------

// What the C library itself falls back to when PATH is not set at all.
constexpr const char* DEFAULT_SEARCH_PATH = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// Empty entries are kept: POSIX reads them as the current folder.
std::vector<std::string> search_folders() {
    const char* env = std::getenv("PATH");
    const std::string_view path = env != nullptr ? env : DEFAULT_SEARCH_PATH;
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = path.find(':', start);
        if (colon == std::string_view::npos) {
            folders.emplace_back(path.substr(start));
            break;
        }
        folders.emplace_back(path.substr(start, colon - start));
        start = colon + 1;
    }
    return folders;
}

std::string join_path(const std::string& folder, const std::string& name) {
    // "./name" rather than a bare "name", so the result still reads as a path and is
    // never looked up on PATH a second time by anything it is handed to.
    if (folder.empty())
        return "./" + name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// --- Reaping ---------------------------------------------------------------------------------
// Browsers are never waited for, yet a finished one must not linger as a zombie while
// the program runs. Only the pids started here are collected: a waitpid(-1) would steal the
// exit status of children that other code is waiting for.

constexpr std::size_t CHILD_SLOTS = 4096;
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

std::array<std::atomic<pid_t>, CHILD_SLOTS> g_children{};
// One past the highest slot ever used, so a signal does not walk all 4096 slots.
std::atomic<std::size_t> g_slots_end{0};

// The wait statuses of the children collected last, so a check after a launch can tell how
// its browser ended. A ring: the oldest records give way first.
constexpr std::size_t EXIT_SLOTS = 256;
struct ExitRecord {
    std::atomic<pid_t> pid{0};
    std::atomic<int> status{0};
};
std::array<ExitRecord, EXIT_SLOTS> g_exits{};
std::atomic<std::size_t> g_next_exit{0};

void record_exit(pid_t pid, int status) noexcept {
    ExitRecord& record = g_exits[g_next_exit.fetch_add(1, std::memory_order_acq_rel) % EXIT_SLOTS];
    // Cleared first, so a reader never pairs the new status with the slot's old pid.
    record.pid.store(0, std::memory_order_release);
    record.status.store(status, std::memory_order_release);
    record.pid.store(pid, std::memory_order_release);
}

struct sigaction g_previous_action {};
std::atomic<bool> g_chain_previous{false};

// Runs both from the signal handler and from normal code, possibly interrupting itself:
// a slot is cleared only by compare-exchange, so a pid stored meanwhile is never lost.
void reap_our_children() noexcept {
    const std::size_t end = g_slots_end.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < end; ++i) {
        pid_t pid = g_children[i].load(std::memory_order_acquire);
        if (pid <= 0)
            continue;
        int status = 0;
        pid_t result = 0;
        do {
            result = waitpid(pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        // ECHILD: someone else collected it already; the slot is stale either way.
        if (result == pid)
            record_exit(pid, status);
        if (result == pid || (result < 0 && errno == ECHILD)) {
            g_children[i].compare_exchange_strong(pid, 0, std::memory_order_acq_rel);
        }
    }
}

void on_child_signal(int signal_number, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    reap_our_children();
    if (g_chain_previous.load(std::memory_order_acquire)) {
        const struct sigaction& previous = g_previous_action;
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            if (previous.sa_sigaction != nullptr) {
                previous.sa_sigaction(signal_number, info, context);
            }
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal_number);
        }
    }
    errno = saved_errno;
}

void install_child_reaper() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction previous {};
        if (sigaction(SIGCHLD, nullptr, &previous) != 0)
            return;
        const bool uses_siginfo = (previous.sa_flags & SA_SIGINFO) != 0;
        // With SIGCHLD ignored or SA_NOCLDWAIT the kernel already discards finished children.
        if (!uses_siginfo && previous.sa_handler == SIG_IGN)
            return;
        if ((previous.sa_flags & SA_NOCLDWAIT) != 0)
            return;
        const bool has_function =
            uses_siginfo ? previous.sa_sigaction != nullptr : previous.sa_handler != SIG_DFL;

        g_previous_action = previous;
        g_chain_previous.store(has_function, std::memory_order_release);

        struct sigaction action {};
        action.sa_sigaction = on_child_signal;
        action.sa_mask = previous.sa_mask;
        action.sa_flags = SA_SIGINFO | SA_RESTART | (previous.sa_flags & SA_ONSTACK);
        // A chained handler that asked for stop notifications keeps getting them.
        if (!has_function || (previous.sa_flags & SA_NOCLDSTOP) != 0) {
            action.sa_flags |= SA_NOCLDSTOP;
        }
        sigaction(SIGCHLD, &action, nullptr);
    });
}

void remember_child(pid_t pid) {
    for (std::size_t i = 0; i < CHILD_SLOTS; ++i) {
        pid_t expected = 0;
        if (g_children[i].load(std::memory_order_relaxed) != 0)
            continue;
        // Publish the new end first so that a concurrent pass cannot skip the slot for good.
        std::size_t end = g_slots_end.load(std::memory_order_acquire);
        while (end < i + 1 &&
               !g_slots_end.compare_exchange_weak(end, i + 1, std::memory_order_acq_rel)) {
        }
        if (g_children[i].compare_exchange_strong(expected, pid, std::memory_order_acq_rel)) {
            break;
        }
    }
    // The child may have finished before its pid was stored, with its SIGCHLD already spent.
    reap_our_children();
}

// --- Starting --------------------------------------------------------------------------------

struct SpawnFileActions {
    posix_spawn_file_actions_t actions{};
    SpawnFileActions() {
        if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
            throw std::system_error(rc, std::generic_category(), "Cannot prepare the launch");
        }
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes{};
    SpawnAttributes() {
        if (const int rc = posix_spawnattr_init(&attributes); rc != 0) {
            throw std::system_error(rc, std::generic_category(), "Cannot prepare the launch");
        }
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void check_setup(int rc) {
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "Cannot prepare the launch");
}

}  // namespace

bool contains_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::optional<std::string> find_executable(const std::vector<std::string>& candidates) {
    const std::vector<std::string> folders = search_folders();
    for (const std::string& candidate : candidates) {
        // No file name holds a NUL; the C calls would silently cut the name short.
        if (candidate.empty() || contains_nul(candidate))
            continue;
        if (candidate.find('/') != std::string::npos) {
            if (is_executable_file(candidate))
                return candidate;
            continue;
        }
        for (const std::string& folder : folders) {
            std::string path = join_path(folder, candidate);
            if (is_executable_file(path))
                return path;
        }
    }
    return std::nullopt;
}

namespace {

void put_stream(posix_spawn_file_actions_t& actions, int from, int to) {
    if (from >= 0)
        check_setup(posix_spawn_file_actions_adddup2(&actions, from, to));
}

pid_t spawn(const std::vector<std::string>& command, bool detached,
            const StandardStreams& streams = {}) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& argument : command) {
        if (contains_nul(argument))
            throw std::invalid_argument(NUL_ARGUMENT_MESSAGE);
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnFileActions file_actions;
    if (detached) {
        check_setup(posix_spawn_file_actions_addopen(&file_actions.actions, STDIN_FILENO,
                                                     "/dev/null", O_RDONLY, 0));
        check_setup(posix_spawn_file_actions_addopen(&file_actions.actions, STDOUT_FILENO,
                                                     "/dev/null", O_WRONLY, 0));
        check_setup(
            posix_spawn_file_actions_adddup2(&file_actions.actions, STDOUT_FILENO, STDERR_FILENO));
    }
    put_stream(file_actions.actions, streams.input, STDIN_FILENO);
    put_stream(file_actions.actions, streams.output, STDOUT_FILENO);
    put_stream(file_actions.actions, streams.error, STDERR_FILENO);
    check_setup(posix_spawn_file_actions_addclosefrom_np(&file_actions.actions, 3));

    SpawnAttributes attributes;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    // Every signal to its default. Only an ignored one would survive exec, yet naming just
    // those costs more: glibc's child then asks the kernel for each other disposition instead
    // of setting it, and finding the ignored ones takes a system call per signal here
    // (docs/performance.md has the measure).
    sigset_t all_signals;
    sigfillset(&all_signals);
    check_setup(posix_spawnattr_setsigmask(&attributes.attributes, &empty_mask));
    check_setup(posix_spawnattr_setsigdefault(&attributes.attributes, &all_signals));
    const short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                           (detached ? POSIX_SPAWN_SETSID : 0));
    check_setup(posix_spawnattr_setflags(&attributes.attributes, flags));

    install_child_reaper();

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, command.front().c_str(), &file_actions.actions,
                               &attributes.attributes, argv.data(), environ);
    if (rc != 0) {
        throw std::runtime_error(std::generic_category().message(rc) + ": " + command.front());
    }
    remember_child(pid);
    return pid;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& command, const StandardStreams& streams) {
    return spawn(command, false, streams);
}

pid_t start_detached_program(const std::vector<std::string>& command) {
    return spawn(command, true);
}

void adopt_child(pid_t pid) {
    if (pid <= 0)
        return;
    install_child_reaper();
    remember_child(pid);
}

std::optional<int> finished_child_status(int pid) {
    if (pid <= 0)
        return std::nullopt;
    reap_our_children();
    for (const ExitRecord& record : g_exits) {
        if (record.pid.load(std::memory_order_acquire) != pid)
            continue;
        const int status = record.status.load(std::memory_order_acquire);
        if (record.pid.load(std::memory_order_acquire) == pid)
            return status;
    }
    return std::nullopt;
}

}  // namespace tolvane
