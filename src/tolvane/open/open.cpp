#include "tolvane/open/open.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tolvane/core/app_folder.hpp"
#include "tolvane/core/launch.hpp"
#include "tolvane/core/launch_check.hpp"
#include "tolvane/core/launcher.hpp"
#include "tolvane/core/library.hpp"
#include "tolvane/core/library_file.hpp"
#include "tolvane/core/link.hpp"
#include "tolvane/core/own_browser.hpp"
#include "tolvane/core/posix_io.hpp"
#include "tolvane/open/ask.hpp"
#include "tolvane/open/desktop_entry.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace tolvane {

namespace {

namespace fs = std::filesystem;

// The dialog's icon: nothing was opened, or the page opened with something to know.
enum class Tone { error, warning };

// How long the lines for the caller may take to go out, in all: a caller that does not read
// its end of the pipe must not hold us, nor, through us, the link.
constexpr int CALLER_WRITE_MS = 250;

// The lines for the caller's standard error, written at once so that they arrive together.
// A caller that stopped reading loses them; the dialog still says them.
void write_lines(int fd, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "tolvane-open: " + line + "\n";
    if (!text.empty())
        (void)write_within(fd, text, CALLER_WRITE_MS);
}

void write_to_stderr(const std::vector<std::string>& lines) {
    write_lines(STDERR_FILENO, lines);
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

// A paragraph for standard error or a dialog: each of its lines made printable, the line
// breaks kept (a browser's last output is several lines).
std::string printable_paragraph(std::string_view text) {
    std::string paragraph;
    while (true) {
        const std::size_t newline = text.find('\n');
        paragraph += printable_line(text.substr(0, newline));
        if (newline == std::string_view::npos)
            return paragraph;
        paragraph += '\n';
        text.remove_prefix(newline + 1);
    }
}

void tell_user(const fs::path& folder, Tone tone, const std::vector<std::string>& lines) {
    std::vector<std::string> printable;
    for (const std::string& line : lines)
        printable.push_back(printable_line(line));
    write_to_stderr(printable);
    show_dialog(folder, tone, printable);
}

// Where a link goes: the earlier handler's desktop entries, tried first (the first usable one
// takes the link), else the plan's browser.
struct Destination {
    LaunchPlan plan;
    std::vector<std::string> entries;
};

// What the chooser adds to what the launch says: why it could not ask (before the launch's
// own warnings), a rule that was not kept (after them).
struct ChooserLines {
    std::vector<std::string> notes;
    std::vector<std::string> after;
};

// What was started for the link: the plan's browser, or the earlier handler's desktop entry.
struct Started {
    LaunchOutcome outcome;
    std::string name;                // the browser, or the entry's name without ".desktop"
    std::string entry;               // the desktop entry started; empty for the browser
    std::vector<std::string> notes;  // what went wrong on the way to the browser
    // Nothing started yet: the identity's browser is still starting (attempt_launch).
    bool try_again = false;
};

// Which link was opened how: the line above the warnings of a launch that went ahead.
std::string opened_line(const LaunchPlan& plan, const Started& started) {
    if (!started.entry.empty()) {
        return "Tolvane opened \"" + shown_link(plan.url) + "\" with " + started.entry +
               ", the handler of links before Tolvane.";
    }
    const std::string identity =
        plan.own_identity ? std::string(OWN_IDENTITY) : "the profile \"" + plan.profile_name + "\"";
    return "Tolvane opened \"" + shown_link(plan.url) + "\" in " + plan.browser + " with " +
           identity + ".";
}

// What the user is told about a launch: nothing when it went as planned; else which link,
// which browser and identity, and every line the window would show as a warning.
std::vector<std::string> launch_lines(const LaunchPlan& plan, const ChooserLines& chooser,
                                      const Started& started) {
    const LaunchOutcome& outcome = started.outcome;
    std::vector<std::string> warnings = chooser.notes;
    warnings.insert(warnings.end(), started.notes.begin(), started.notes.end());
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
    } else if (!warnings.empty() || !chooser.after.empty()) {
        lines.push_back(opened_line(plan, started));
    }
    lines.insert(lines.end(), warnings.begin(), warnings.end());
    lines.insert(lines.end(), chooser.after.begin(), chooser.after.end());
    return lines;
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

// The last lines a program printed, in bounded memory however much it prints.
class LastLines {
  public:
    static constexpr std::size_t KEPT_LINES = 6;
    static constexpr std::size_t KEPT_LINE_BYTES = 240;

    void add(std::string_view bytes) {
        for (const char c : bytes) {
            if (c == '\n') {
                end_line();
            } else if (partial_.size() < KEPT_LINE_BYTES) {
                partial_ += c;
            } else {
                cut_ = true;
            }
        }
    }

    // The lines kept, the unfinished one last, each printable; blank ones left out.
    std::vector<std::string> lines() const {
        std::vector<std::string> kept(lines_.begin(), lines_.end());
        if (const std::string last = shown(partial_, cut_); !last.empty())
            kept.push_back(last);
        if (kept.size() > KEPT_LINES)
            kept.erase(kept.begin());
        return kept;
    }

  private:
    static std::string shown(const std::string& line, bool cut) {
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\r' || text.back() == ' '))
            text.remove_suffix(1);
        if (text.empty())
            return {};
        return printable_line(text) + (cut ? "..." : "");
    }

    void end_line() {
        if (std::string line = shown(partial_, cut_); !line.empty()) {
            lines_.push_back(std::move(line));
            if (lines_.size() > KEPT_LINES)
                lines_.pop_front();
        }
        partial_.clear();
        cut_ = false;
    }

    std::deque<std::string> lines_;
    std::string partial_;
    bool cut_ = false;
};

// The read end of the pipe the launched program writes its output to.
class OutputReader {
  public:
    explicit OutputReader(int fd) : fd_(fd) {}
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;
    ~OutputReader() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Waits up to `milliseconds` for output (a child's end cuts the wait short), then reads
    // what is there without waiting again.
    void read_for(int milliseconds) {
        if (fd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return;
        }
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, milliseconds) > 0)
            read_available();
    }

    void read_available() {
        while (fd_ >= 0) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0)
                return;
            read_once(Keep::last_lines);
        }
    }

    // Reads and drops everything until every writer has let go, so that the program never
    // writes into a pipe nobody reads (EPIPE, or SIGPIPE for one that does not ignore it).
    void drain() {
        while (fd_ >= 0)
            read_once(Keep::nothing);
    }

    std::vector<std::string> last_lines() const { return last_.lines(); }

  private:
    enum class Keep { last_lines, nothing };

    // One read; the pipe is closed at its end or on an error.
    void read_once(Keep keep) {
        char buffer[4096];
        ssize_t got = 0;
        do {
            got = ::read(fd_, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        if (keep == Keep::last_lines)
            last_.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    }

    int fd_;
    LastLines last_;
};

// The module beside us that speaks to GIO, loaded (with GIO) only when a link needs it.
struct DesktopModule {
    explicit DesktopModule(const fs::path& folder) {
        void* module = ::dlopen((folder / DESKTOP_ENTRY_MODULE).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) {
            usable =
                reinterpret_cast<DesktopEntryUsable>(::dlsym(module, DESKTOP_ENTRY_USABLE_SYMBOL));
            launch =
                reinterpret_cast<LaunchDesktopEntry>(::dlsym(module, LAUNCH_DESKTOP_ENTRY_SYMBOL));
            name = reinterpret_cast<DesktopEntryName>(::dlsym(module, DESKTOP_ENTRY_NAME_SYMBOL));
        }
        if (usable == nullptr || launch == nullptr || name == nullptr) {
            const char* reason = ::dlerror();
            problem = reason != nullptr ? reason : "its module is incomplete";
        }
    }
    bool loaded() const { return problem.empty(); }
    // The first of `entries` the desktop still has.
    std::optional<std::string> first_usable(const std::vector<std::string>& entries) const {
        return first_usable_entry(entries,
                                  [&](const std::string& id) { return usable(id.c_str()) == 1; });
    }

    DesktopEntryUsable usable = nullptr;
    LaunchDesktopEntry launch = nullptr;
    DesktopEntryName name = nullptr;
    std::string problem;
};

// What the browser gets as its standard streams: /dev/null as its input, the pipe the watcher
// reads as its output and error.
struct BrowserStreams {
    int null = -1;
    int output = -1;
};

// The earlier handler's entry, when one is usable: loaded from the module beside us (GIO is
// loaded with it, only now), asked which entry the desktop still has, and started. False when
// there is none or it could not be started; `started.notes` then says why.
bool start_handler_of_before(const fs::path& folder, const Destination& to,
                             const BrowserStreams& streams, Started& started) {
    if (to.entries.empty())
        return false;
    const DesktopModule module(folder);
    if (!module.loaded()) {
        started.notes.push_back("The handler of links before Tolvane (" + to.entries.front() +
                                ") could not be asked: " + module.problem + "; the link went to " +
                                to.plan.browser + " instead.");
        return false;
    }
    const std::optional<std::string> entry = module.first_usable(to.entries);
    if (!entry)
        return false;
    TolvaneEntryLaunch launched{};
    started.outcome.started = std::chrono::steady_clock::now();
    const int result =
        module.launch(entry->c_str(), to.plan.url.c_str(), streams.null, streams.output, &launched);
    if (result != TOLVANE_ENTRY_STARTED) {
        started.notes.push_back(*entry + " could not open the link (" + launched.message +
                                "); it went to " + to.plan.browser + " instead.");
        return false;
    }
    adopt_child(launched.pid);
    started.entry = *entry;
    started.name = entry->substr(0, entry->size() - std::strlen(".desktop"));
    started.outcome.result.ok = true;
    started.outcome.result.pid = launched.pid;
    return true;
}

// One try at starting the plan's browser on `streams`; this process's own streams stay as
// they are.
void try_browser(const LaunchPlan& plan, const BrowserStreams& streams, double waited_seconds,
                 Started& started) {
    LaunchAttempt attempt = attempt_launch(
        plan, waited_seconds, StandardStreams{streams.null, streams.output, streams.output});
    started.try_again = attempt.try_again;
    if (!attempt.try_again)
        started.outcome = std::move(attempt.outcome);
    started.name = plan.browser;
}

// Runs a step of the launch; one that throws ends the launch as failed, saying why.
template <typename Step>
void stopping_on_error(Started& started, Step step) {
    const auto stop = [&started](const std::string& why) {
        started.try_again = false;
        started.outcome.result.ok = false;
        started.outcome.result.message = "the launch stopped" + why;
    };
    try {
        step();
    } catch (const std::exception& error) {
        stop(std::string(": ") + error.what());
    } catch (...) {
        stop("");
    }
}

// What the watcher needs to ask where a link no rule knows opens: the documents and the
// decision as tolvane-open read them, and the opener, found before the caller let go (the way
// up from the watcher ends once tolvane-open has returned).
struct Asking {
    const LinkDocuments* documents;
    const LinkDecision* decision;
    std::optional<OpenerRule> opener;
};

// What "Your browser" opens in: the earlier handler's entry by the name menus show, else the
// last launch's browser with its own identity.
std::string your_browser_label(const fs::path& folder, const std::vector<std::string>& entries,
                               const Json& state) {
    if (!entries.empty()) {
        const DesktopModule module(folder);
        if (module.loaded()) {
            if (const std::optional<std::string> entry = module.first_usable(entries)) {
                char name[256];
                if (module.name(entry->c_str(), name, sizeof name) == 1)
                    return name;
            }
        }
    }
    return own_identity_label(state);
}

// ---- The watcher's steps: ask, remember, plan, launch, wait, watch

// The chooser's answer, with the request it answers; no answer when the chooser could not
// be shown (`problem` says why).
struct Asked {
    std::optional<ChoiceAnswer> answer;
    LinkChoice choice;
    std::string problem;
};

// Ask: the chooser, asked where the link opens. The request is made while the chooser starts.
Asked ask_where(const fs::path& folder, const Asking& asking,
                const std::vector<std::string>& entries) {
    Asked asked;
    asked.answer = ask_where_to_open(
        folder,
        [&] {
            asked.choice = link_choice(*asking.documents, *asking.decision,
                                       your_browser_label(folder, entries, asking.documents->state),
                                       asking.opener);
            return asked.choice.request;
        },
        asked.problem);
    return asked;
}

// Remember: when the user ticked "Remember for", the rule is added to the library. None when
// it was kept (or none was asked for); else the sentence that says why not.
std::optional<std::string> remember_answer(const fs::path& folder, const LinkDocuments& documents,
                                           const LinkChoice& choice, const ChoiceAnswer& answer) {
    if (!answer.remember)
        return std::nullopt;
    RememberedRule rule;
    rule.patterns = choice.request.remember.at(*answer.remember).patterns;
    if (answer.open == ChoiceAnswer::Open::profile) {
        rule.position = choice.positions.at(answer.profile);
        rule.profile = (*profiles_of(documents.library))[*rule.position];
    }
    return remember_rule(folder, rule);
}

// Plan: where the answer sends the link. "Your browser" keeps the unclaimed link's way; a
// profile gets its own plan, and none (`refusal` says why) when it cannot be launched.
std::optional<Destination> plan_answer(const fs::path& folder, const LinkDocuments& documents,
                                       const LinkChoice& choice, const ChoiceAnswer& answer,
                                       const Destination& unclaimed, std::string& refusal) {
    if (answer.open != ChoiceAnswer::Open::profile)
        return unclaimed;
    std::optional<LaunchPlan> chosen = chosen_profile_plan(
        documents, choice.positions.at(answer.profile), unclaimed.plan.url, folder, refusal);
    if (!chosen)
        return std::nullopt;
    return Destination{std::move(*chosen), {}};
}

// The three steps for a link no rule knows. A chooser that cannot be shown leaves the link to
// go where it went before there was one. None when nothing is to open: the user said so, or
// the chosen profile cannot be launched (a dialog says why).
std::optional<Destination> follow_the_chooser(const fs::path& folder, const Asking& asking,
                                              const Destination& unclaimed, ChooserLines& said) {
    const Asked asked = ask_where(folder, asking, unclaimed.entries);
    if (!asked.answer) {
        said.notes.push_back("Tolvane could not ask where the link opens (" + asked.problem +
                             "), so it went where such links went before.");
        return unclaimed;
    }
    if (asked.answer->open == ChoiceAnswer::Open::nothing)
        return std::nullopt;
    if (std::optional<std::string> not_kept =
            remember_answer(folder, *asking.documents, asked.choice, *asked.answer)) {
        said.after.push_back(std::move(*not_kept));
    }
    std::string refusal;
    std::optional<Destination> planned =
        plan_answer(folder, *asking.documents, asked.choice, *asked.answer, unclaimed, refusal);
    if (!planned) {
        std::vector<std::string> lines = {printable_line(refusal)};
        for (const std::string& line : said.after)
            lines.push_back(printable_line(line));
        show_dialog(folder, Tone::error, lines);
    }
    return planned;
}

// Launch: the earlier handler's entry when one is usable, else one try at the plan's browser.
Started launch_once(const fs::path& folder, const Destination& to, const BrowserStreams& streams) {
    Started started;
    stopping_on_error(started, [&] {
        if (!start_handler_of_before(folder, to, streams, started))
            try_browser(to.plan, streams, 0.0, started);
    });
    return started;
}

// Wait: while the identity's browser is still starting, the plan's browser is tried again a
// moment apart, until it is started or refused.
Started wait_for_start(const LaunchPlan& plan, const BrowserStreams& streams, Started started) {
    const auto begun = std::chrono::steady_clock::now();
    stopping_on_error(started, [&] {
        while (started.try_again) {
            std::this_thread::sleep_for(std::chrono::milliseconds(OWN_FIREFOX_RETRY_MS));
            const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - begun;
            try_browser(plan, streams, waited.count(), started);
        }
    });
    return started;
}

// Watch: what can only be known later (the browser ended at once, Firefox did not open its
// profile), asked at once (a browser that handed the link to one already running has usually
// ended by now) and then while the browser's output is read, and told in the dialog.
void watch_launch(const fs::path& folder, const LaunchPlan& plan, const Started& started,
                  OutputReader& reader) {
    LaunchWatch watch(started.name, started.outcome.result);
    watch.read_output_with([&reader] {
        reader.read_available();
        return reader.last_lines();
    });
    while (true) {
        const std::chrono::duration<double> elapsed =
            std::chrono::steady_clock::now() - started.outcome.started;
        if (const auto warning = watch.poll(elapsed.count())) {
            show_dialog(
                folder, Tone::warning,
                {printable_line(opened_line(plan, started)), printable_paragraph(*warning)});
        }
        if (watch.done())
            return;
        reader.read_for(LAUNCH_WATCH_INTERVAL_MS);
    }
}

// ---- The watcher

// The caller as the watcher holds it: its standard error, and the pipe on which tolvane-open
// waits to hear whether the link is on its way. It is let go once: what the start has to say
// goes to its standard error first (so that it comes before the caller's own output), then
// the word, and both are closed; the caller sees their end once tolvane-open has returned.
class Caller {
  public:
    Caller(int errors, int report_fd) : errors_(errors), report_fd_(report_fd) {}
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    void let_go(bool started, const std::vector<std::string>& lines) {
        if (report_fd_ < 0)
            return;
        if (errors_ >= 0) {
            write_lines(errors_, lines);
            ::close(errors_);
        }
        const char word = started ? '1' : '0';
        write_all(report_fd_, std::string_view(&word, 1));
        ::close(report_fd_);
        errors_ = report_fd_ = -1;
    }

  private:
    int errors_;
    int report_fd_;
};

// What tolvane-open hands its watcher, all of it in the memory the two share.
struct WatcherTask {
    const fs::path* folder;
    const LaunchPlan* plan;
    const std::vector<std::string>* entries;
    const Asking* asking;  // none: the link goes to `plan` (after `entries`) without asking
    int report_fd;         // the watcher's end of the pipe tolvane-open waits on
    int report_read_end;   // tolvane-open's end
};

// The watcher: a process of its own session that starts the browser, tells the caller over
// `report_fd` whether it started, and stays as long as the checks that take seconds need
// (the browser's end can only be collected by the process that started it), then as long as
// the browser writes to its output. The browser gets none of the caller's streams: its
// standard input is /dev/null, its output and error a pipe read here. The caller's standard
// error is written to once, with what the start has to say, and let go before the caller
// hears that the browser started; later warnings go to the dialog alone. A link to an
// identity's browser that is still starting is waited for here, after the caller has heard
// that the link is on its way and been let go: nothing of the wait is the caller's. So is the
// chooser, for a link no rule knows: the caller is let go before it shows.
[[noreturn]] void run_watcher(const WatcherTask& task) {
    ::setsid();
    if (task.report_fd > 3)
        ::close_range(3, static_cast<unsigned>(task.report_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(task.report_fd) + 1, ~0U, 0);
    Caller caller(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3), task.report_fd);
    // Our own standard streams become /dev/null: nothing we start gets the caller's, and a
    // caller reading tolvane-open's output sees its end as soon as tolvane-open returns.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            ::dup2(null, fd);
    }
    int output[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0)
        output[0] = output[1] = -1;
    // Without a pipe the browser's output goes where ours does: /dev/null.
    const BrowserStreams streams{null, output[1] >= 0 ? output[1] : null};
    const fs::path& folder = *task.folder;

    Destination to{*task.plan, *task.entries};
    ChooserLines said;
    if (task.asking != nullptr) {
        caller.let_go(true, {});
        std::optional<Destination> chosen = follow_the_chooser(folder, *task.asking, to, said);
        if (!chosen)
            ::_exit(0);
        to = std::move(*chosen);
    }
    Started started = launch_once(folder, to, streams);
    if (started.try_again) {
        // The identity's browser is still starting: the caller hears that the link is on its
        // way and is let go before the wait, which is ours alone. What the launch then has to
        // say goes to the dialog.
        caller.let_go(true, {});
        started = wait_for_start(to.plan, streams, std::move(started));
    }
    if (output[1] >= 0)
        ::close(output[1]);
    OutputReader reader(output[0]);
    const bool ok = started.outcome.result.ok;
    std::vector<std::string> lines;
    for (const std::string& line : launch_lines(to.plan, said, started))
        lines.push_back(printable_line(line));
    caller.let_go(ok, lines);
    if (!lines.empty())
        show_dialog(folder, ok ? Tone::warning : Tone::error, lines);
    if (ok)
        watch_launch(folder, to.plan, started, reader);
    // Nothing is left to tell; what remains is the browser's output, read to its end under a
    // name of its own, so that one can tell a watcher still checking from one that only reads.
    ::prctl(PR_SET_NAME, "tolvane-output", 0, 0, 0);
    reader.drain();
    ::_exit(0);
}

// ---- Handing the link to the watcher

// The watcher's stack: as large as a main thread's, taken from memory only as it is used,
// above a page that faults instead of letting an overflow write into other memory.
constexpr std::size_t WATCHER_STACK_BYTES = std::size_t{8} << 20;

// The watcher's first frame. What it did not foresee ends it quietly: its streams are
// /dev/null by then, and a caller still waiting hears that nothing started.
int watcher_main(void* task) {
    const WatcherTask& given = *static_cast<const WatcherTask*>(task);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    ::close(given.report_read_end);
    try {
        run_watcher(given);
    } catch (...) {
        ::_exit(OPEN_NOT_STARTED);
    }
}

// Ends this process without a watcher: nothing was started, and the user is told why.
[[noreturn]] void not_started(const fs::path& folder, const LaunchPlan& plan,
                              const std::string& why) {
    tell_user(folder, Tone::error, {not_opened_line(plan.url, why)});
    ::_exit(OPEN_NOT_STARTED);
}

// Starts the watcher and ends this process as soon as the watcher says whether the link is on
// its way, with that as the exit status.
//
// The watcher is a process that shares our memory (clone with CLONE_VM, as posix_spawn's child
// does) rather than a copy of it: on this project's two-core machine a fork of tolvane-open
// runs its child 1.2 to 1.9 ms later, spent copying the tables of the address space, and the
// browser started that much later; a shared one runs within 0.3 to 0.6 ms
// (docs/performance.md). The watcher runs on a stack of its own and carries on with this
// thread's data (errno, the allocator's cache), as a vfork child does; so from the clone on
// this process uses nothing of it. It waits for the watcher's word and ends, without returning
// through its callers (whose frames hold what the watcher reads) and without allocating; only
// when the watcher ended without a word is it alone again, and says so.
[[noreturn]] void hand_over_to_watcher(const fs::path& folder, const LaunchPlan& plan,
                                       const std::vector<std::string>& entries,
                                       const Asking* asking) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        not_started(folder, plan,
                    std::string("cannot prepare the launch (") + std::strerror(errno) + ")");
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    void* stack = ::mmap(nullptr, guard + WATCHER_STACK_BYTES, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED || ::mprotect(stack, guard, PROT_NONE) != 0)
        not_started(folder, plan,
                    std::string("cannot prepare the launch (") + std::strerror(errno) + ")");
    char* const bottom = static_cast<char*>(stack) + guard;
    WatcherTask task{&folder, &plan, &entries, asking, report[1], report[0]};
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer is told of the stack the watcher moves to, as of a fiber's.
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, bottom, WATCHER_STACK_BYTES);
#endif
    const pid_t watcher =
        ::clone(watcher_main, bottom + WATCHER_STACK_BYTES, CLONE_VM | SIGCHLD, &task);
    if (watcher < 0)
        not_started(folder, plan,
                    std::string("cannot prepare the launch (") + std::strerror(errno) + ")");
    ::close(report[1]);
    char word = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &word, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) {
        // Ends by the system calls themselves. The kernel would clear the thread id that glibc
        // keeps in the memory we share (set_tid_address) as we end, and the watcher, carrying
        // on with this thread's data, goes on using it. And _exit is a call that does not
        // return, before which an AddressSanitizer build cleans up the stack it takes this
        // thread to be on: the watcher's by now.
        ::syscall(SYS_set_tid_address, nullptr);
        ::syscall(SYS_exit_group, word == '1' ? OPEN_STARTED : OPEN_NOT_STARTED);
    }
    not_started(folder, plan, "the launch stopped before it could start the browser");
}

// Everything but the end of the process; `documents` lives in the caller's frame. A link that
// is to be opened does not come back: the watcher takes it over.
int open_link(int argc, char** argv, LinkDocuments& documents) {
    try {
        const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const fs::path folder = executable_folder();
        OpenerLookup opener;
        const LinkDecision decision = decide_link(folder, arguments, documents, opener);
        if (!decision.plan) {
            tell_user(folder, Tone::error, {decision.message});
            if (decision.refusal == LinkRefusal::profile)
                return OPEN_NOT_STARTED;
            return decision.refusal == LinkRefusal::documents ? OPEN_DOCUMENTS_UNUSABLE
                                                              : OPEN_LINK_REFUSED;
        }
        // The earlier handler gave this very link back: the browser takes it, not a loop.
        const char* handed_over = std::getenv(HANDED_OVER_VARIABLE);
        const bool came_back = handed_over != nullptr && decision.plan->url == handed_over;
        // Without a display no chooser can show: the link goes where it went before.
        std::optional<Asking> asking;
        if (decision.ask && !came_back && names_a_display()) {
            const Opener* found = opener.opener();
            asking = Asking{
                &documents, &decision,
                opener_rule(found != nullptr ? std::optional<Opener>(*found) : std::nullopt)};
        }
        const std::vector<std::string> entries =
            came_back ? std::vector<std::string>() : decision.earlier_entries;
        hand_over_to_watcher(folder, *decision.plan, entries, asking ? &*asking : nullptr);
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
    // A caller that stopped reading costs a line, never the dialog that says it nor the exit
    // status. Whatever this process starts gets the default disposition back.
    ::signal(SIGPIPE, SIG_IGN);
    fill_standard_streams();
    LinkDocuments documents;
    const int status = open_link(argc, argv, documents);
    // Ends without taking the documents apart: for a large library that takes longer than
    // opening the link did, and the system takes the memory back at once. Nothing is
    // buffered (every line went out with write()).
    ::_exit(status);
}

}  // namespace tolvane
