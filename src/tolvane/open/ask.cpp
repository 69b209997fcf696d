#include "tolvane/open/ask.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tolvane/core/posix_io.hpp"

extern char** environ;

namespace tolvane {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An answer is one short line; anything longer is a chooser gone wrong.
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024;
// Reading the request is the first thing the chooser does, before any window; a chooser that
// has not taken it by then never will.
constexpr auto REQUEST_TIME_LIMIT = std::chrono::seconds(60);

std::string system_error(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::optional<Pipe> make_pipe(std::string& problem) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        problem = system_error("cannot make a pipe for the chooser", errno);
        return std::nullopt;
    }
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Starts `program` with `input` as its standard input and `output` as its standard output;
// its standard error is ours. It gets the default disposition of every signal, an empty
// signal mask and no other descriptor of ours, as the launcher starts a browser. Kept to this
// one function so that it can become a call of the launcher once that starts programs with
// standard streams of the caller's choosing. None, with `problem` set, when it cannot start.
std::optional<pid_t> start_with_streams(const fs::path& program, int input, int output,
                                        std::string& problem) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (const int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) {
        problem = system_error("cannot prepare the chooser's start", rc);
        return std::nullopt;
    }
    if (const int rc = ::posix_spawnattr_init(&attributes); rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        problem = system_error("cannot prepare the chooser's start", rc);
        return std::nullopt;
    }
    sigset_t empty_mask;
    sigset_t all_signals;
    ::sigemptyset(&empty_mask);
    ::sigfillset(&all_signals);
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    int rc = ::posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    if (rc == 0)
        rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigmask(&attributes, &empty_mask);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&attributes, &all_signals);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = 0;
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    if (rc == 0)
        rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        problem = "cannot start " + path + " (" + std::strerror(rc) + ")";
        return std::nullopt;
    }
    return pid;
}

// Keeps SIGPIPE from ending the process while it writes to a chooser that may have gone:
// blocked in this thread for the object's life, and a SIGPIPE that our writes raised taken
// back before the old mask returns. One that was pending already is left for its owner.
class SigpipeBlock {
  public:
    SigpipeBlock() {
        sigset_t pipe_only;
        ::sigemptyset(&pipe_only);
        ::sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        ::sigemptyset(&pending);
        was_pending_ = ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_) == 0;
    }
    ~SigpipeBlock() {
        if (!blocked_)
            return;
        sigset_t pipe_only;
        ::sigemptyset(&pipe_only);
        ::sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        ::sigemptyset(&pending);
        if (!was_pending_ && ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t previous_{};
    bool was_pending_ = false;
    bool blocked_ = false;
};

// A descriptor that becomes readable when `pid` ends, so that a grandchild holding the
// chooser's output open cannot keep us waiting; none where the kernel lacks pidfd_open, and
// the end of the output alone then tells.
UniqueFd watch_end_of(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

// How the chooser ended, in words.
std::string ending(int status) {
    if (WIFEXITED(status))
        return "the chooser ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        return "the chooser was ended by signal " + std::to_string(WTERMSIG(status)) +
               (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
    }
    return "the chooser ended";
}

// Writes the request and reads the answer at once, so that neither side waits on a full pipe.
// Returns what the chooser wrote; `problem` is set when it must be ended instead.
struct Exchange {
    std::string output;
    std::string problem;
};

Exchange exchange(pid_t pid, UniqueFd input, UniqueFd output, std::string_view request) {
    Exchange result;
    ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(output.get(), F_SETFL, ::fcntl(output.get(), F_GETFL) | O_NONBLOCK);
    const UniqueFd ended = watch_end_of(pid);
    bool has_ended = false;
    const Clock::time_point request_deadline = Clock::now() + REQUEST_TIME_LIMIT;
    std::size_t written = 0;
    const auto read_available = [&] {
        char buffer[4096];
        while (output) {
            const ssize_t got = ::read(output.get(), buffer, sizeof buffer);
            if (got > 0) {
                result.output.append(buffer, static_cast<std::size_t>(got));
                if (result.output.size() > MAX_ANSWER_BYTES) {
                    result.problem = "the chooser wrote more than an answer";
                    return;
                }
            } else if (got == 0) {
                output.reset();
            } else if (errno != EINTR) {
                if (errno != EAGAIN)
                    output.reset();
                return;
            }
        }
    };

    while (output && !has_ended && result.problem.empty()) {
        pollfd watched[3];
        nfds_t count = 0;
        const auto watch = [&](const UniqueFd& fd, short events) -> pollfd* {
            if (!fd)
                return nullptr;
            watched[count] = pollfd{fd.get(), events, 0};
            return &watched[count++];
        };
        pollfd* const to_chooser = watch(input, POLLOUT);
        pollfd* const from_chooser = watch(output, POLLIN);
        pollfd* const end = watch(ended, POLLIN);
        int timeout = -1;
        if (input) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(request_deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const int ready = ::poll(watched, count, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            result.problem = system_error("cannot wait for the chooser", errno);
            break;
        }
        if (ready == 0) {
            result.problem = "the chooser did not take its request";
            break;
        }
        if (to_chooser != nullptr && to_chooser->revents != 0) {
            const ssize_t put =
                ::write(input.get(), request.data() + written, request.size() - written);
            if (put > 0)
                written += static_cast<std::size_t>(put);
            // EPIPE: the chooser ended or closed its input without reading it all; what it
            // says and how it ended tell the rest.
            if ((put < 0 && errno != EINTR && errno != EAGAIN) || written == request.size())
                input.reset();
        }
        if (from_chooser != nullptr && from_chooser->revents != 0)
            read_available();
        if (end != nullptr && end->revents != 0) {
            has_ended = true;
            // What it wrote before it ended is in the pipe; whoever else holds the pipe's
            // write end is not waited for.
            read_available();
        }
    }
    return result;
}

}  // namespace

std::optional<ChoiceAnswer> ask_where_to_open(const fs::path& folder,
                                              const std::function<ChoiceRequest()>& make_request,
                                              std::string& problem) {
    // The pipe to the chooser first: when our standard streams are closed it takes the lowest
    // descriptors, so no file action below overwrites a descriptor it has yet to copy (and one
    // copied onto itself loses its close-on-exec, as POSIX has it).
    std::optional<Pipe> to_chooser = make_pipe(problem);
    if (!to_chooser)
        return std::nullopt;
    std::optional<Pipe> from_chooser = make_pipe(problem);
    if (!from_chooser)
        return std::nullopt;
    const SigpipeBlock sigpipe_blocked;
    const std::optional<pid_t> pid =
        start_with_streams(folder / CHOOSER_PROGRAM, to_chooser->read_end.get(),
                           from_chooser->write_end.get(), problem);
    // Only the chooser holds these ends now, so that its end is the end of the pipes.
    to_chooser->read_end.reset();
    from_chooser->write_end.reset();
    if (!pid)
        return std::nullopt;

    // Made while the chooser loads its libraries and opens its window, which takes longer.
    const ChoiceRequest request = make_request();
    const std::string request_text = choice_request_text(request);
    Exchange exchanged = exchange(*pid, std::move(to_chooser->write_end),
                                  std::move(from_chooser->read_end), request_text);
    if (!exchanged.problem.empty())
        ::kill(*pid, SIGKILL);
    int status = 0;
    pid_t collected = 0;
    do {
        collected = ::waitpid(*pid, &status, 0);
    } while (collected < 0 && errno == EINTR);
    if (!exchanged.problem.empty()) {
        problem = exchanged.problem;
        return std::nullopt;
    }
    // ECHILD: the process ignores SIGCHLD, so the kernel kept no status; a whole valid answer
    // then has to speak for itself.
    if (collected == *pid && !(WIFEXITED(status) && WEXITSTATUS(status) == CHOOSE_ANSWERED)) {
        problem = ending(status);
        return std::nullopt;
    }
    if (collected < 0 && errno != ECHILD) {
        problem = system_error("cannot learn how the chooser ended", errno);
        return std::nullopt;
    }
    std::string answer_problem;
    std::optional<ChoiceAnswer> answer =
        read_choice_answer(exchanged.output, request, answer_problem);
    if (!answer)
        problem = "the chooser gave no valid answer: " + answer_problem;
    return answer;
}

}  // namespace tolvane
