#include "tolvane/core/browser.hpp"
#include "tolvane/core/browser_table.hpp"
#include "tolvane/core/firefox_profiles.hpp"
#include "tolvane/core/identity.hpp"

#include "tolvane/core/posix_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tolvane {

const std::map<std::string, std::vector<std::string>, std::less<>> BROWSER_CANDIDATES = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> candidates;
    for (const BrowserInfo& info : browser_table())
        candidates.emplace(
            info.name, std::vector<std::string>(info.executables.begin(), info.executables.end()));
    return candidates;
}();

namespace {

// What the C library itself falls back to when PATH is not set at all.
constexpr const char* DEFAULT_SEARCH_PATH = "/usr/local/bin:/usr/bin:/bin";

constexpr const char* NUL_ARGUMENT_MESSAGE =
    "Cannot pass an argument that contains a NUL character";

bool contains_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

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

// ---------------------------------------------------------------------------------------------
// Firefox has no command-line switch for the User-Agent, so it gets a throw-away profile whose
// user.js sets the override preference. The value is written as a JS string literal that uses
// printable ASCII only, so nothing in a User-Agent can end the literal or start a new line.

void append_unit_escape(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += HEX[(unit >> shift) & 0xFU];
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp >= 0x20 && cp <= 0x7E) {
        if (cp == U'\\' || cp == U'"')
            out += '\\';
        out += static_cast<char>(cp);
    } else if (cp >= 0x10000) {
        const char32_t offset = cp - 0x10000;
        append_unit_escape(out, 0xD800U + static_cast<unsigned>(offset >> 10));
        append_unit_escape(out, 0xDC00U + static_cast<unsigned>(offset & 0x3FFU));
    } else {
        append_unit_escape(out, static_cast<unsigned>(cp));
    }
}

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF are invalid. Each maximal
// invalid subpart becomes one U+FFFD, the replacement practice Unicode recommends.
std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    const std::size_t size = text.size();
    auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = byte_at(i);
        if (lead < 0x80) {
            append_code_point(out, lead);
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1FU;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0FU;
            if (lead == 0xE0)
                low = 0xA0;  // overlong
            if (lead == 0xED)
                high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07U;
            if (lead == 0xF0)
                low = 0x90;  // overlong
            if (lead == 0xF4)
                high = 0x8F;  // past U+10FFFF
        } else {
            append_code_point(out, 0xFFFD);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool valid = true;
        for (int k = 1; k < length; ++k, ++next) {
            if (next >= size || byte_at(next) < low || byte_at(next) > high) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (byte_at(next) & 0x3FU);
            low = 0x80;
            high = 0xBF;
        }
        // On failure the offending byte is not consumed: it may start the next character.
        append_code_point(out, valid ? cp : char32_t{0xFFFD});
        i = next;
    }
    out += '"';
    return out;
}

// The User-Agent line comes first; then what the User-Agent implies for navigator.platform,
// oscpu and appVersion, so that a page (and its frames and workers) sees one platform.
std::string firefox_user_js(const std::string& user_agent) {
    std::string text =
        "user_pref(\"general.useragent.override\", " + js_string_literal(user_agent) + ");\n";
    for (const auto& [name, value] : firefox_identity_prefs(user_agent))
        text += "user_pref(" + js_string_literal(name) + ", " + js_string_literal(value) + ");\n";
    return text + firefox_quiet_start_prefs();
}

void remove_folder(const std::string& folder) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void write_new_file(const std::string& path, const std::string& content) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "Cannot create " + path);
    if (!write_all(fd.get(), content)) {
        const int error = errno;
        fd.reset();
        throw std::system_error(error, std::generic_category(), "Cannot write " + path);
    }
    if (const int error = fd.close(); error != 0)
        throw std::system_error(error, std::generic_category(), "Cannot write " + path);
}

// The snap's own folder may not exist before its first run; the browser itself would make it
// the same way, private to the user.
void make_private_folders(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::is_directory(folder))
        return;
    make_private_folders(folder.parent_path());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "Cannot create " + folder.string());
    }
}

std::string make_firefox_profile(const std::string& user_agent, const std::string& parent_folder) {
    const std::filesystem::path parent = parent_folder;
    make_private_folders(parent);
    std::string pattern = (parent / (std::string(FIREFOX_PROFILE_PREFIX) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "Cannot create a temporary Firefox profile in " + parent.string());
    }
    const std::string folder = pattern;
    try {
        // mkdtemp honours the umask; the profile must be private whatever the umask says.
        if (chmod(folder.c_str(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot protect " + folder);
        }
        write_new_file(folder + "/user.js", firefox_user_js(user_agent));
        write_new_file(folder + "/" + std::string(FIREFOX_PROFILE_MARKER), "");
    } catch (...) {
        remove_folder(folder);
        throw;
    }
    return folder;
}

// ---------------------------------------------------------------------------------------------
// Reaping. Browsers are never waited for, yet a finished one must not linger as a zombie while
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

// ---------------------------------------------------------------------------------------------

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

// Starts command[0] (a path, not searched for) with the rest as arguments. The browser gets
// only the standard streams, the default disposition for every signal and an empty signal
// mask, so nothing this program has open or blocked leaks into it.
pid_t start_process(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& argument : command) {
        if (contains_nul(argument))
            throw std::invalid_argument(NUL_ARGUMENT_MESSAGE);
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnFileActions file_actions;
    check_setup(posix_spawn_file_actions_addclosefrom_np(&file_actions.actions, 3));

    SpawnAttributes attributes;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t all_signals;
    sigfillset(&all_signals);
    check_setup(posix_spawnattr_setsigmask(&attributes.attributes, &empty_mask));
    check_setup(posix_spawnattr_setsigdefault(&attributes.attributes, &all_signals));
    check_setup(posix_spawnattr_setflags(&attributes.attributes,
                                         POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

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

std::optional<std::string> find_browser(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    std::vector<std::string> candidates;
    if (const auto entry = BROWSER_CANDIDATES.find(name); entry != BROWSER_CANDIDATES.end()) {
        candidates = entry->second;
    } else {
        candidates.emplace_back(name);
    }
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

std::vector<std::string> chromium_command(const std::string& executable, const std::string& url,
                                          const std::string& user_agent,
                                          const std::vector<std::string>& extra_args) {
    std::vector<std::string> command;
    command.reserve(extra_args.size() + 3);
    command.push_back(executable);
    command.push_back("--user-agent=" + user_agent);
    command.insert(command.end(), extra_args.begin(), extra_args.end());
    if (!url.empty())
        command.push_back(url);
    return command;
}

std::pair<std::vector<std::string>, std::optional<std::string>> firefox_command(
    const std::string& executable, const std::string& url, const std::string& user_agent,
    const std::vector<std::string>& extra_args) {
    std::optional<std::string> profile;
    if (!user_agent.empty())
        profile =
            make_firefox_profile(user_agent, firefox_profile_parent(installation_of(executable)));
    try {
        std::vector<std::string> command;
        command.reserve(extra_args.size() + 5);
        command.push_back(executable);
        if (profile) {
            // --new-instance: a Firefox already running would otherwise open the URL in its
            // own profile and the User-Agent would be lost.
            command.insert(command.end(), {"--profile", *profile, "--new-instance"});
        }
        command.insert(command.end(), extra_args.begin(), extra_args.end());
        if (!url.empty())
            command.push_back(url);
        return {std::move(command), std::move(profile)};
    } catch (...) {
        if (profile)
            remove_folder(*profile);
        throw;
    }
}

LaunchResult launch_browser(const std::string& browser, const std::string& url,
                            const std::string& user_agent,
                            const std::vector<std::string>& extra_args) {
    std::optional<std::string> profile;
    bool started = false;
    try {
        const std::optional<std::string> executable = find_browser(browser);
        if (!executable)
            return LaunchResult{false, browser + " not found", {}, std::nullopt};

        // Checked before anything is built, so a refused launch leaves no profile folder.
        if (contains_nul(url) || contains_nul(user_agent) ||
            std::any_of(extra_args.begin(), extra_args.end(),
                        [](const std::string& arg) { return contains_nul(arg); })) {
            return LaunchResult{false, NUL_ARGUMENT_MESSAGE, {}, std::nullopt};
        }

        std::vector<std::string> command;
        const BrowserInfo* info = browser_info(browser);
        if (info != nullptr && info->builder == CommandBuilder::firefox) {
            remove_stale_firefox_profiles();
            auto built = firefox_command(*executable, url, user_agent, extra_args);
            command = std::move(built.first);
            profile = std::move(built.second);
        } else {
            command = chromium_command(*executable, url, user_agent, extra_args);
        }
        const pid_t pid = start_process(command);
        started = true;
        return LaunchResult{true, "Launch OK", std::move(command), std::move(profile), pid};
    } catch (const std::exception& error) {
        // Once the browser runs, the profile folder is its own and must stay.
        if (profile && !started)
            remove_folder(*profile);
        return LaunchResult{false, error.what(), {}, std::nullopt};
    } catch (...) {
        if (profile && !started)
            remove_folder(*profile);
        return LaunchResult{false, "Unknown failure while starting " + browser, {}, std::nullopt};
    }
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
