/*
 * Keeps one static list of browser descriptions and answers questions from it: how to build a
 * browser's command line, how an executable on disk is packaged, and where the browser keeps its
 * data. Lookups by name share one linear search, and a name that is not listed gets a default or
 * nothing. Packaging is worked out from the file system, first by following links and then by
 * reading a small launcher script. The result goes to the data folder lookup, which takes a
 * different path for native, snap and flatpak. Environment variables are read again at each call,
 * so only the table and the map of names last between calls.
 */
#include "tolvane/core/browser_table.hpp"

#include "tolvane/core/posix_io.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tolvane {

namespace fs = std::filesystem;

// The table is a local static, so it is built at the first call. That lets BROWSER_CANDIDATES
// below, filled during static initialisation, use it without depending on the order in which
// globals are set up.
const std::vector<BrowserInfo>& browser_table() {
    static const std::vector<BrowserInfo> TABLE = {
        {.name = "chromium",
         .executables = {"chromium", "chromium-browser"},
         .builder = CommandBuilder::chromium,
         .client_hint_brand = "Chromium",
         .data_folder = "chromium",
         .reads_chrome_config_home = true,
         .channels = {},
         // The snap's launcher sets CHROME_CONFIG_HOME to its common folder.
         .snap = "chromium",
         .snap_data_folder = "common/chromium",
         .flatpak = "org.chromium.Chromium"},
        {.name = "chrome",
         .executables = {"google-chrome", "google-chrome-stable"},
         .builder = CommandBuilder::chromium,
         .client_hint_brand = "Google Chrome",
         .data_folder = "google-chrome",
         .reads_chrome_config_home = true,
         .channels = {{"chrome-beta", "google-chrome-beta"},
                      {"chrome-unstable", "google-chrome-unstable"},
                      {"chrome-canary", "google-chrome-canary"}},
         .snap = "",
         .snap_data_folder = "",
         .flatpak = "com.google.Chrome"},
        {.name = "brave",
         .executables = {"brave-browser", "brave"},
         .builder = CommandBuilder::chromium,
         .client_hint_brand = "",
         .data_folder = "BraveSoftware/Brave-Browser",
         .reads_chrome_config_home = false,
         .channels = {{"brave-beta", "BraveSoftware/Brave-Browser-Beta"},
                      {"brave-nightly", "BraveSoftware/Brave-Browser-Nightly"}},
         // A snap points XDG_CONFIG_HOME into its per-revision folder.
         .snap = "brave",
         .snap_data_folder = "current/.config/BraveSoftware/Brave-Browser",
         .flatpak = "com.brave.Browser"},
        {.name = "firefox",
         .executables = {"firefox"},
         .builder = CommandBuilder::firefox,
         .client_hint_brand = "",
         .data_folder = "",
         .reads_chrome_config_home = false,
         .channels = {},
         .snap = "firefox",
         .snap_data_folder = "",
         .flatpak = "org.mozilla.firefox"},
    };
    return TABLE;
}

// The pointer stays valid for the rest of the run, because the table is constant once built. Case
// counts: "Chrome" finds nothing, "chrome" does.
const BrowserInfo* browser_info(std::string_view name) {
    for (const BrowserInfo& info : browser_table()) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

// Being a map, it is sorted by name ("brave" comes first), so the window's order must be taken
// from browser_table(). std::less<> allows a lookup by string_view without making a string.
// Initialisers of globals elsewhere should call browser_table() instead, since this map may not be
// filled yet when they run.
const std::map<std::string, std::vector<std::string>, std::less<>> BROWSER_CANDIDATES = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> candidates;
    for (const BrowserInfo& info : browser_table())
        candidates.emplace(
            info.name, std::vector<std::string>(info.executables.begin(), info.executables.end()));
    return candidates;
}();

CommandBuilder command_builder_of(std::string_view browser) {
    const BrowserInfo* info = browser_info(browser);
    return info != nullptr ? info->builder : CommandBuilder::chromium;
}

// An empty result has two meanings that the caller cannot tell apart: the name is not listed, or
// the listed browser has no brand to name.
std::string_view client_hint_brand_of(std::string_view browser) {
    const BrowserInfo* info = browser_info(browser);
    return info != nullptr ? info->client_hint_brand : std::string_view();
}

namespace {

// Treats an unset variable like an empty one, and keeps a null pointer from reaching the
// std::string constructor.
std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A snap's name is what comes before the first dot of its command ("chromium.chromedriver").
std::string snap_name_of_command(std::string_view command) {
    // Without a dot, find gives npos and substr keeps the whole command, so "firefox" stays
    // "firefox".
    return std::string(command.substr(0, command.find('.')));
}

// Accepts two shapes: a launcher in a flatpak "exports/bin" folder, and the file such a launcher
// leads to, below "/flatpak/app/" with "export/bin" as its last two folders. installation_of takes
// the file name of a matching path as the application id.
bool is_flatpak_export(const fs::path& path) {
    const std::string text = path.string();
    return text.find("/flatpak/exports/bin/") != std::string::npos ||
           (text.find("/flatpak/app/") != std::string::npos &&
            path.parent_path().filename() == "bin" &&
            path.parent_path().parent_path().filename() == "export");
}

std::string unquoted(std::string word) {
    // A lone quote character is its own first and last character; the size check keeps it from
    // passing as a pair.
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') &&
        word.back() == word.front()) {
        return word.substr(1, word.size() - 2);
    }
    return word;
}

// A launcher script small enough to read at once; packaged stubs are a few lines long.
constexpr std::size_t SCRIPT_READ_LIMIT = 64 * 1024;

// What the script's `exec` line hands over to: /snap/bin/NAME, or `flatpak run … ID`.
std::optional<Installation> stub_target(const std::string& file) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type is
    // checked afterwards on the descriptor, so the file examined is the very file that is read.
    const UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return std::nullopt;
    struct stat info {};
    // The size is tested before reading, so a large browser binary is turned away without being
    // loaded. A file of exactly 65536 bytes still passes.
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > SCRIPT_READ_LIMIT) {
        return std::nullopt;
    }
    const std::optional<std::string> text = read_all(fd.get());
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    if (!text || text->rfind("#!", 0) != 0)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splitting at white space ignores indentation. Only a line whose first word is exec
        // counts, so "# exec ..." and "then exec ..." are passed over.
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "exec")
            continue;
        std::string program;
        if (!(words >> program))
            continue;
        program = unquoted(program);
        constexpr std::string_view SNAP_BIN = "/snap/bin/";
        // The size test asks for a name after the folder. `exec "/snap/bin/chromium" "$@"` gives
        // the snap "chromium"; the canonical path stays empty for installation_of to fill in.
        if (program.rfind(SNAP_BIN, 0) == 0 && program.size() > SNAP_BIN.size()) {
            return Installation{Packaging::snap,
                                snap_name_of_command(program.substr(SNAP_BIN.size())), ""};
        }
        if (fs::path(program).filename() == "flatpak") {
            std::string argument;
            if (!(words >> argument) || argument != "run")
                continue;
            // The first word after "run" that does not begin with a dash is taken as the
            // application id: `flatpak run --branch=stable org.mozilla.firefox "$@"` gives
            // org.mozilla.firefox. If there is none, the search goes on with the next line.
            while (words >> argument) {
                argument = unquoted(argument);
                if (!argument.empty() && argument.front() != '-')
                    return Installation{Packaging::flatpak, argument, ""};
            }
        }
    }
    return std::nullopt;
}

// The configuration folder of a native Chromium-family browser.
fs::path native_config_folder(bool reads_chrome_config_home) {
    // The order matters: CHROME_CONFIG_HOME, where the browser reads it, then XDG_CONFIG_HOME,
    // then ".config" below HOME. Without HOME this falls back to the temporary folder, not to the
    // password database as home_folder() does, so the two are not interchangeable.
    if (reads_chrome_config_home) {
        if (const char* chrome_home = std::getenv("CHROME_CONFIG_HOME"); chrome_home != nullptr)
            return chrome_home;
    }
    if (const std::string xdg = env_or_empty("XDG_CONFIG_HOME"); !xdg.empty())
        return xdg;
    std::string home = env_or_empty("HOME");
    if (home.empty())
        home = fs::temp_directory_path().string();
    return fs::path(home) / ".config";
}

// Needs the canonical path, because a link such as /usr/bin/google-chrome-beta only shows the
// folder "bin". For /opt/google/chrome-beta/google-chrome-beta the parent folder is "chrome-beta",
// which selects "google-chrome-beta"; a folder that matches no channel keeps the browser's main
// data folder.
std::string_view channel_data_folder(const BrowserInfo& info, const Installation& installation) {
    if (!installation.canonical.empty()) {
        const std::string folder =
            fs::path(installation.canonical).parent_path().filename().string();
        for (const BrowserChannel& channel : info.channels) {
            if (channel.install_folder == folder)
                return channel.data_folder;
        }
    }
    return info.data_folder;
}
}  // namespace

std::string home_folder() {
    if (std::string home = env_or_empty("HOME"); !home.empty())
        return home;
    // getpwuid hands out storage that later calls may overwrite, so the folder is copied into the
    // returned string. The final "/" means the result is not empty even without a password entry.
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

// Tries the cheapest evidence first: the chain of links, then the resolved path, then the script's
// content. The first match decides, and a file that matches nothing is native.
Installation installation_of(const std::string& executable) {
    Installation result;
    std::error_code error;
    // The error_code form does not throw for a missing file or a link cycle. The canonical path
    // then stays empty and the later steps that need it are skipped.
    const fs::path canonical = fs::canonical(executable, error);
    if (!error)
        result.canonical = canonical.string();

    // Walk the links one by one: the last link before a program named "snap" names the snap
    // (/snap/bin/chromium -> /usr/bin/snap), wherever the user linked that link from.
    fs::path current = executable;
    constexpr int MAX_LINKS = 40;  // what the kernel itself follows before ELOOP
    for (int step = 0; step < MAX_LINKS; ++step) {
        // Tested before asking whether the path is a link, so a launcher is recognised at whatever
        // step it turns up. A user's link google-chrome -> .../exports/bin/com.google.Chrome gives
        // the id com.google.Chrome, not the name of the user's link.
        if (is_flatpak_export(current)) {
            return Installation{Packaging::flatpak, current.filename().string(), result.canonical};
        }
        if (!fs::is_symlink(current, error))
            break;
        fs::path target = fs::read_symlink(current, error);
        if (error)
            break;
        // A relative target counts from the folder of the link, not from the working directory:
        // /usr/bin/a -> ../lib/b becomes /usr/bin/../lib/b.
        if (target.is_relative())
            target = current.parent_path() / target;
        // The name must come from the link, since the canonical path ends in "snap" for every such
        // command. A target that is itself a link is followed further instead.
        if (target.filename() == "snap" && !fs::is_symlink(target, error)) {
            return Installation{Packaging::snap, snap_name_of_command(current.filename().string()),
                                result.canonical};
        }
        current = target;
    }
    // The walk above follows links only in the last part of the path. The canonical path also
    // resolves linked folders, so a launcher reached through one is caught here.
    if (!result.canonical.empty() && is_flatpak_export(result.canonical)) {
        return Installation{Packaging::flatpak, canonical.filename().string(), result.canonical};
    }
    if (!result.canonical.empty()) {
        if (std::optional<Installation> stub = stub_target(result.canonical)) {
            stub->canonical = result.canonical;
            return *stub;
        }
    }
    return result;
}

std::optional<std::string> default_data_folder(std::string_view browser,
                                               const Installation& installation) {
    // Firefox has an empty data folder in the table, so it gets no answer under any packaging.
    const BrowserInfo* info = browser_info(browser);
    if (info == nullptr || info->data_folder.empty())
        return std::nullopt;
    switch (installation.packaging) {
        case Packaging::native:
            return (native_config_folder(info->reads_chrome_config_home) /
                    channel_data_folder(*info, installation))
                .string();
        case Packaging::snap:
            // The sandbox must be the very snap the table describes, because another snap's folder
            // has another name. For chromium the result is ~/snap/chromium/common/chromium.
            if (info->snap.empty() || installation.sandbox != info->snap ||
                info->snap_data_folder.empty()) {
                return std::nullopt;
            }
            return (fs::path(home_folder()) / "snap" / info->snap / info->snap_data_folder)
                .string();
        case Packaging::flatpak:
            // Flatpak points XDG_CONFIG_HOME into the application's own folder.
            if (info->flatpak.empty() || installation.sandbox != info->flatpak)
                return std::nullopt;
            // For chromium this gives ~/.var/app/org.chromium.Chromium/config/chromium.
            return (fs::path(home_folder()) / ".var/app" / info->flatpak / "config" /
                    info->data_folder)
                .string();
    }
    return std::nullopt;
}

std::optional<std::string> flatpak_launcher(std::string_view browser) {
    const BrowserInfo* info = browser_info(browser);
    if (info == nullptr || info->flatpak.empty())
        return std::nullopt;
    std::string data_home = env_or_empty("XDG_DATA_HOME");
    if (data_home.empty())
        data_home = (fs::path(home_folder()) / ".local/share").string();
    // The per-user installation comes before the system-wide one, so it wins when both hold the
    // browser.
    for (const fs::path& exports :
         {fs::path(data_home) / "flatpak/exports/bin", fs::path("/var/lib/flatpak/exports/bin")}) {
        const fs::path launcher = exports / info->flatpak;
        // access follows links, so an exported link whose target is gone is not reported as a
        // launcher.
        if (access(launcher.c_str(), X_OK) == 0)
            return launcher.string();
    }
    return std::nullopt;
}

std::optional<std::string> flatpak_hint(std::string_view browser) {
    const std::optional<std::string> launcher = flatpak_launcher(browser);
    if (!launcher)
        return std::nullopt;
    // The link must bear a name the browser is searched for, not the browser's own name:
    // "chrome" is looked for as google-chrome.
    const BrowserInfo* info = browser_info(browser);
    // info is not null here, since flatpak_launcher finds a launcher only for a listed browser.
    // front() relies on each table entry naming at least one executable; keep to that when adding
    // one.
    const std::string executable(info->executables.front());
    return std::string(browser) + " is installed as a flatpak (" + *launcher +
           "). To launch it from Tolvane, link it as " + executable +
           " into a folder on PATH, e.g. ln -s " + *launcher + " ~/.local/bin/" + executable;
}

}  // namespace tolvane
