#include "tolvane/open/open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvane/core/app_folder.hpp"
#include "tolvane/core/launch.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/launcher.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/posix_io.hpp"

namespace tolvane {

namespace {

namespace fs = std::filesystem;

// The dialog's icon: nothing was opened, or the page opened with something to know.
enum class Tone { error, warning };

// One write for all lines, so that they arrive together even when the browser writes to
// the same standard error.
void write_to_stderr(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "tolvane-open: " + line + "\n";
    // A caller that stopped reading loses the lines; the dialog still says them.
    (void)write_all(STDERR_FILENO, text);
}

bool names_a_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// Starts tolvane-message on the lines and returns at once: the dialog stays until the user
// closes it, apart from us and our caller. Where it cannot be shown, standard error has it.
void show_dialog(const fs::path& folder, Tone tone, const std::vector<std::string>& lines) {
    if (!names_a_display())
        return;
    std::vector<std::string> command = {(folder / MESSAGE_PROGRAM).string(),
                                        tone == Tone::error ? "error" : "warning"};
    command.insert(command.end(), lines.begin(), lines.end());
    try {
        start_detached_program(command);
    } catch (const std::exception&) {
        // The lines are on standard error already.
    }
}

void tell_user(const fs::path& folder, Tone tone, const std::vector<std::string>& lines) {
    std::vector<std::string> printable;
    for (const std::string& line : lines)
        printable.push_back(printable_line(line));
    write_to_stderr(printable);
    show_dialog(folder, tone, printable);
}

// Which link was opened how: the line above the warnings of a launch that went ahead.
std::string opened_line(const LaunchPlan& plan) {
    const std::string identity =
        plan.own_identity ? std::string(OWN_IDENTITY) : "the profile \"" + plan.profile_name + "\"";
    return "Tolvane opened \"" + shown_link(plan.url) + "\" in " + plan.browser + " with " +
           identity + ".";
}

// What the user is told about a launch: nothing when it went as planned; else which link,
// which browser and identity, and every line the window would show as a warning.
std::vector<std::string> launch_lines(const LaunchPlan& plan, const LaunchOutcome& outcome) {
    std::vector<std::string> warnings;
    for (const ReportLine& line : outcome.report.lines) {
        if (line.tag == LogTag::warn)
            warnings.push_back(line.text);
    }
    std::vector<std::string> lines;
    if (!outcome.result.ok) {
        // The first warning of a failed launch is its reason.
        lines.push_back(not_opened_line(
            plan.url, warnings.empty() ? outcome.result.message : warnings.front()));
        if (!warnings.empty())
            warnings.erase(warnings.begin());
    } else if (!warnings.empty()) {
        lines.push_back(opened_line(plan));
    }
    lines.insert(lines.end(), warnings.begin(), warnings.end());
    return lines;
}

void sleep_ms(long milliseconds) {
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    ::nanosleep(&pause, nullptr);
}

// Standard input and output of the caller are let go: the browser gets /dev/null for both,
// so that a caller reading our output sees its end as soon as we return.
void let_go_of_input_and_output() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (null > STDERR_FILENO)
        ::close(null);
}

// A caller may start us with a standard stream closed; whatever is opened next would take
// its place and be written to as if it were one (or be closed as one).
void fill_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// The watcher: a process of its own session that starts the browser, tells the caller over
// `report_fd` whether it started, and stays as long as the checks that take seconds need
// (the browser's end can only be collected by the process that started it). It keeps
// standard error for the later warnings and lets go of everything else the caller gave.
[[noreturn]] void run_watcher(const fs::path& folder, const LaunchPlan& plan, int report_fd) {
    ::setsid();
    ::signal(SIGPIPE, SIG_IGN);  // a caller that stopped reading costs a line, not the watch
    let_go_of_input_and_output();
    if (report_fd > 3)
        ::close_range(3, static_cast<unsigned>(report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(report_fd) + 1, ~0U, 0);

    LaunchOutcome outcome;
    try {
        outcome = run_launch(plan);
    } catch (const std::exception& error) {
        outcome.result.ok = false;
        outcome.result.message = std::string("the launch stopped: ") + error.what();
    } catch (...) {
        outcome.result.ok = false;
        outcome.result.message = "the launch stopped";
    }
    std::vector<std::string> lines;
    for (const std::string& line : launch_lines(plan, outcome))
        lines.push_back(printable_line(line));
    // On standard error before the caller goes on, so that they come before its own output.
    write_to_stderr(lines);
    const char started = outcome.result.ok ? '1' : '0';
    write_all(report_fd, std::string_view(&started, 1));
    ::close(report_fd);
    if (!lines.empty())
        show_dialog(folder, outcome.result.ok ? Tone::warning : Tone::error, lines);

    if (outcome.result.ok) {
        LaunchWatch watch(plan.browser, outcome.result);
        // Asked at once as well: a browser that handed the link to one already running
        // has usually ended by now, and the caller's standard error is let go sooner.
        while (true) {
            const std::chrono::duration<double> elapsed =
                std::chrono::steady_clock::now() - outcome.started;
            if (const auto warning = watch.poll(elapsed.count()))
                tell_user(folder, Tone::warning, {opened_line(plan), *warning});
            if (watch.done())
                break;
            // A browser that ends wakes us at once: SIGCHLD cuts the sleep short.
            sleep_ms(LAUNCH_WATCH_INTERVAL_MS);
        }
    }
    ::_exit(0);
}

// Starts the watcher and waits only until it says whether the browser started.
int launch_detached(const fs::path& folder, const LaunchPlan& plan) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        tell_user(folder, Tone::error,
                  {not_opened_line(plan.url, std::string("cannot prepare the launch (") +
                                                 std::strerror(errno) + ")")});
        return OPEN_NOT_STARTED;
    }
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(pipe_fds[0]);
        run_watcher(folder, plan, pipe_fds[1]);
    }
    const int fork_error = errno;
    ::close(pipe_fds[1]);
    if (watcher < 0) {
        ::close(pipe_fds[0]);
        tell_user(folder, Tone::error,
                  {not_opened_line(plan.url, std::string("cannot prepare the launch (") +
                                                 std::strerror(fork_error) + ")")});
        return OPEN_NOT_STARTED;
    }
    char started = 0;
    ssize_t got = 0;
    do {
        got = ::read(pipe_fds[0], &started, 1);
    } while (got < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    if (got != 1) {
        tell_user(
            folder, Tone::error,
            {not_opened_line(plan.url, "the launch stopped before it could start the browser")});
        return OPEN_NOT_STARTED;
    }
    return started == '1' ? OPEN_STARTED : OPEN_NOT_STARTED;
}

// Everything but the end of the process; `documents` lives in the caller's frame.
int open_link(int argc, char** argv, LinkDocuments& documents) {
    try {
        const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const fs::path folder = executable_folder();
        const LinkDecision decision = decide_link(folder, arguments, documents);
        if (!decision.plan) {
            tell_user(folder, Tone::error, {decision.message});
            if (decision.refusal == LinkRefusal::profile)
                return OPEN_NOT_STARTED;
            return decision.refusal == LinkRefusal::documents ? OPEN_DOCUMENTS_UNUSABLE
                                                              : OPEN_LINK_REFUSED;
        }
        return launch_detached(folder, *decision.plan);
    } catch (const std::exception& error) {
        write_to_stderr(
            {printable_line(std::string("Tolvane did not open the link: ") + error.what() + ".")});
        return OPEN_NOT_STARTED;
    } catch (...) {
        write_to_stderr({"Tolvane did not open the link: unknown error."});
        return OPEN_NOT_STARTED;
    }
}

}  // namespace

void open_main(int argc, char** argv) {
    fill_standard_streams();
    LinkDocuments documents;
    const int status = open_link(argc, argv, documents);
    // Ends without taking the documents apart: for a large library that takes longer than
    // opening the link did, and the system takes the memory back at once. Nothing is
    // buffered (every line went out with write()).
    ::_exit(status);
}

}  // namespace tolvane
