/*
 * Finds out which application handed a link to the current process and turns the answer into names
 * and a rule pattern. find_opener combines the evidence: it takes an id from the cgroup text,
 * falls back on the desktop entries in the environments of the process and its ancestors, and
 * looks separately for the nearest ancestor program that is not a helper. The parsers work on text
 * passed in, while read_process and opener_of_this_process fetch that text from /proc and feed it
 * to them. Input that cannot be read or parsed becomes an empty optional or an empty string, so a
 * lookup goes on with whatever else is known. OpenerLookup runs the search at most once and keeps
 * the result together with its lowered names.
 */
#include "tolvane/core/opener.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <deque>
#include <utility>

#include "tolvane/core/text.hpp"

namespace tolvane {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

// Far more than any real way up; it only bounds a walk through a /proc that changes under it.
constexpr std::size_t MAX_ANCESTORS = 64;

bool starts_with(std::string_view text, std::string_view start) {
    // substr clamps its count to the text's length, so a text shorter than the prefix just
    // compares unequal.
    return text.substr(0, start.size()) == start;
}

bool ends_with(std::string_view text, std::string_view end) {
    // The size test has to come first: the sizes are unsigned, and the subtraction would wrap for
    // a text shorter than the ending.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string_view file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // A path that ends in a slash gives an empty name.
    return slash == NONE ? path : path.substr(slash + 1);
}

// The value of a hexadecimal digit in either case, or -1 for any other character, which callers
// test before they use the value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char l = ascii_lower(c);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// systemd's escapes in a unit name: "\xNN" for a byte, everything else as it stands.
std::string unescaped_unit_text(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A sequence that is cut short or has a non-hex digit is copied unchanged, backslash
        // included; is_plausible_opener_name then refuses the id because of that backslash.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
            // "\x2d" gives 2 * 16 + 13 = 45, which is "-". The index then skips three characters
            // here and one more in the loop header.
            out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_shell(std::string_view name) {
    static constexpr std::array<std::string_view, 10> SHELLS = {
        "sh", "dash", "bash", "zsh", "ksh", "mksh", "fish", "tcsh", "csh", "busybox"};
    return std::find(SHELLS.begin(), SHELLS.end(), name) != SHELLS.end();
}

// Programs that run a script named on their command line ("python3.11", "perl5.36" too).
bool is_interpreter(std::string_view name) {
    if (is_shell(name))
        return true;
    static constexpr std::array<std::string_view, 8> FAMILIES = {"python", "perl", "ruby", "lua",
                                                                 "tclsh",  "wish", "php",  "node"};
    return std::any_of(FAMILIES.begin(), FAMILIES.end(), [&](std::string_view family) {
        if (!starts_with(name, family))
            return false;
        // What follows the family name must be digits and dots, or "js" for "nodejs". A bare
        // "python" passes too, because all_of holds for an empty rest, while "pythonista" does
        // not.
        const std::string_view version = name.substr(family.size());
        return std::all_of(version.begin(), version.end(),
                           [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) ||
               version == "js";
    });
}

// A file that is one of a process's descriptors ("bash <(...)" runs "bash /dev/fd/63"): what
// is read from it has no name of its own.
bool is_descriptor_path(std::string_view path) {
    if (path == "/dev/stdin" || starts_with(path, "/dev/fd/") ||
        starts_with(path, "/proc/self/fd/"))
        return true;
    if (!starts_with(path, "/proc/"))
        return false;
    // Handles "/proc/PID/fd/N": "/proc/1234/fd/63" becomes "1234/fd/63" here, four digits are
    // counted, and the rest starts with "/fd/". At least one digit is required.
    path.remove_prefix(6);
    const std::size_t digits =
        std::find_if(path.begin(), path.end(), [](char c) { return c < '0' || c > '9'; }) -
        path.begin();
    return digits > 0 && starts_with(path.substr(digits), "/fd/");
}

// The script an interpreter runs: its first argument that is not an option, unless an option
// that runs code of its own ("-c", "-m", "-e") comes first, or the script is read from a
// descriptor.
std::optional<std::string_view> script_of(const std::vector<std::string>& arguments) {
    const auto script = [](std::string_view path) -> std::optional<std::string_view> {
        if (is_descriptor_path(path))
            return std::nullopt;
        return file_name(path);
    };
    // Starts at 1 because argument 0 is the interpreter itself. Other options and empty arguments
    // are stepped over until something decides the matter.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // After "--" the next argument is the script even if it starts with a dash; with nothing
        // after it there is no script.
        if (argument == "--")
            return i + 1 < arguments.size() ? script(arguments[i + 1]) : std::nullopt;
        if (argument == "-c" || argument == "-m" || argument == "-e" || argument == "-E" ||
            argument == "-" || argument == "--command")
            return std::nullopt;
        if (!argument.empty() && argument.front() != '-')
            return script(argument);
    }
    return std::nullopt;
}

// The last dot-separated part of a reverse-domain id; a last part "desktop" (flatpak's
// "org.telegram.desktop") gives the one before it.
std::string_view short_id(std::string_view id) {
    const std::size_t dot = id.rfind('.');
    if (dot == NONE)
        return id;
    const std::string_view last = id.substr(dot + 1);
    if (equal_ignoring_ascii_case(last, "desktop") && dot > 0) {
        // For "org.telegram.desktop" the last dot is at 12 and the one before at 3, so 8
        // characters from position 4 are returned: "telegram". An id with a single dot, such as
        // "foo.desktop", has no part between two dots and gives "desktop".
        const std::size_t before = id.rfind('.', dot - 1);
        if (before != NONE)
            return id.substr(before + 1, dot - before - 1);
    }
    return last;
}

// One line of /proc/PID/cgroup: "hierarchy:controllers:path".
struct CgroupLine {
    std::string_view hierarchy;
    std::string_view controllers;
    std::string_view path;
};

// Only the first two colons split the line, so the path may hold colons of its own. The views
// point into the caller's text and must not outlive it.
std::optional<CgroupLine> cgroup_line(std::string_view line) {
    const std::size_t first = line.find(':');
    if (first == NONE)
        return std::nullopt;
    const std::size_t second = line.find(':', first + 1);
    if (second == NONE)
        return std::nullopt;
    return CgroupLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                      line.substr(second + 1)};
}

// The innermost application unit of a cgroup path that is not Tolvane's own.
std::optional<std::string> app_id_of_path(std::string_view path) {
    // Goes from the last path component towards the root, so the deepest unit with a usable id
    // wins. Components that are no application unit, or are Tolvane's own, are cut off and the
    // search moves to their parent.
    while (!path.empty()) {
        const std::size_t slash = path.rfind('/');
        const std::string_view unit = slash == NONE ? path : path.substr(slash + 1);
        if (std::optional<std::string> id = app_id_of_unit(unit); id && !is_own_id(*id))
            return id;
        if (slash == NONE)
            break;
        path = path.substr(0, slash);
    }
    return std::nullopt;
}

// A file of /proc read whole (they report no size); none when it cannot be read.
std::optional<std::string> read_proc_file(const std::string& path) {
    constexpr std::size_t LIMIT = 1 << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    // The limit is tested before each read, so the text can pass it by less than one buffer. A
    // longer file is returned cut off, not refused.
    while (text.size() < LIMIT) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // An error midway drops what was already read, so a caller gets no text that ends early
        // because of a failure.
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// "a\0\0b\0" gives "a", "" and "b": empty parts in the middle are kept so that arguments hold
// their positions, the final NUL adds no empty part, and a last part without a NUL is still taken.
std::vector<std::string> nul_separated(std::string_view text) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t end = text.find('\0');
        parts.emplace_back(text.substr(0, end));
        if (end == NONE)
            break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

std::optional<pid_t> pid_of(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be one positive number in the range of pid_t. "12x", "0", an empty
    // text and an overflowing number all give none.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::string> Opener::names() const {
    std::vector<std::string> all;
    const auto add = [&all](std::string_view name) {
        // The comparison minds case, so "Thunderbird" from the id and "thunderbird" from the
        // program are both kept. An id without dots equals its short form and is added once.
        if (!name.empty() && std::find(all.begin(), all.end(), name) == all.end())
            all.emplace_back(name);
    };
    add(id);
    add(short_id(id));
    add(executable);
    return all;
}

// Wraps each special character in a set of its own: "app[1]" becomes "app[[]1]". A "]" needs no
// wrapping, since no set is open where it stands.
std::string exact_pattern(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Both names read from processes and ids from units pass through here before they are used, so a
// change widens or narrows what find_opener and opener_rule accept.
bool is_plausible_opener_name(std::string_view name) {
    constexpr std::size_t LONGEST = 255;
    if (name.empty() || name.size() > LONGEST || name.front() == '.' || name.front() == '-' ||
        name.front() == ' ' || name.back() == ' ')
        return false;
    bool letter = false;
    for (const char c : name) {
        // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers,
        // so the range tests use the unsigned value.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
        // A byte past ASCII belongs to a letter of some script, as far as a name goes.
        letter = letter || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z') || byte >= 0x80;
    }
    // The answer waits for the end of the loop because a forbidden character can follow the first
    // letter.
    return letter;
}

std::optional<OpenerRule> opener_rule(const std::optional<Opener>& opener) {
    if (!opener)
        return std::nullopt;
    if (is_plausible_opener_name(opener->id)) {
        // The short form is only for display; the pattern keeps the full id.
        // "org.mozilla.Thunderbird" shows "Thunderbird" and stores "from org.mozilla.Thunderbird".
        // Where the short form is not plausible, as "3" in "org.example.3", the full id is shown
        // instead.
        const std::string_view short_name = short_id(opener->id);
        return OpenerRule{
            std::string(is_plausible_opener_name(short_name) ? short_name : opener->id),
            "from " + exact_pattern(opener->id)};
    }
    if (is_plausible_opener_name(opener->executable))
        return OpenerRule{opener->executable, "from " + exact_pattern(opener->executable)};
    return std::nullopt;
}

// Strips the unit name from both ends. "app-gnome-org.mozilla.Thunderbird-1234.scope" loses "app-"
// and ".scope", then "-1234" at its last dash, then "gnome-" at its first, which leaves
// "org.mozilla.Thunderbird".
std::optional<std::string> app_id_of_unit(std::string_view unit) {
    if (!starts_with(unit, "app-"))
        return std::nullopt;
    std::string_view rest = unit.substr(4);
    bool slice = false;
    if (ends_with(rest, ".service")) {
        rest.remove_suffix(8);
        // A service puts its random part after "@"; without one, find gives npos and the whole
        // text stays.
        rest = rest.substr(0, rest.find('@'));
    } else if (ends_with(rest, ".scope")) {
        rest.remove_suffix(6);
        // The random part of a scope must go before the launcher is looked for: in "firefox-1234",
        // which has no launcher, the dash would otherwise be taken for the launcher's and "1234"
        // would be left as the id.
        if (const std::size_t dash = rest.rfind('-'); dash != NONE)
            rest = rest.substr(0, dash);
    } else if (ends_with(rest, ".slice")) {
        rest.remove_suffix(6);
        slice = true;
    } else {
        return std::nullopt;
    }
    // The id's own dashes are escaped, so a dash left ends the launcher's name.
    if (const std::size_t dash = rest.find('-'); dash != NONE)
        rest.remove_prefix(dash + 1);
    // Unescaping comes after the dashes have been used as separators. Done earlier, an escaped
    // dash inside the id would split it.
    std::string id = unescaped_unit_text(rest);
    if (!is_plausible_opener_name(id) || (slice && id.find('.') == NONE))
        return std::nullopt;
    return id;
}

std::optional<std::string> app_id_of_cgroups(std::string_view cgroup_file) {
    // Two passes over the whole text give the unified hierarchy priority wherever its line stands
    // in the file; the "name=systemd" line counts only if the first pass finds no id.
    for (const bool unified : {true, false}) {
        std::string_view text = cgroup_file;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::optional<CgroupLine> line = cgroup_line(text.substr(0, end));
            // The text moves on before any of the tests below can skip the line, which is what
            // lets the loop end.
            text = end == NONE ? std::string_view() : text.substr(end + 1);
            if (!line)
                continue;
            const bool wanted = unified ? line->hierarchy == "0" && line->controllers.empty()
                                        : line->controllers == "name=systemd";
            if (!wanted)
                continue;
            if (std::optional<std::string> id = app_id_of_path(line->path))
                return id;
        }
    }
    return std::nullopt;
}

std::string desktop_entry_id(std::string_view path) {
    std::string_view name = file_name(path);
    if (ends_with(name, ".desktop"))
        name.remove_suffix(8);
    return std::string(name);
}

bool is_own_id(std::string_view id) {
    return starts_with(id, "tolvane-open");
}

std::string program_name(const ProcessFacts& process) {
    std::string_view executable = process.executable;
    // Linux appends this mark to the exe link's target when the program file has been removed, for
    // instance by an upgrade while it runs.
    if (ends_with(executable, " (deleted)"))
        executable.remove_suffix(10);
    std::string_view name = file_name(executable);
    if (name.empty() && !process.arguments.empty())
        name = file_name(process.arguments.front());
    // Lets a script count under its own name: with "/bin/sh" as executable and "/usr/bin/xdg-open"
    // as first argument the result is "xdg-open", which is_helper_program knows. An interpreter
    // with no script to name keeps its own name.
    if (is_interpreter(name)) {
        if (const std::optional<std::string_view> script = script_of(process.arguments))
            name = *script;
    }
    return std::string(name);
}

bool is_helper_program(std::string_view name) {
    static constexpr std::array<std::string_view, 30> HELPERS = {"xdg-open",
                                                                 "gio",
                                                                 "gio-launch-desktop",
                                                                 "gvfs-open",
                                                                 "gnome-open",
                                                                 "kde-open",
                                                                 "kde-open5",
                                                                 "kde-open6",
                                                                 "kioclient",
                                                                 "kioclient5",
                                                                 "kioclient6",
                                                                 "kfmclient",
                                                                 "exo-open",
                                                                 "mimeopen",
                                                                 "run-mailcap",
                                                                 "sensible-browser",
                                                                 "x-www-browser",
                                                                 "www-browser",
                                                                 "tolvane-open",
                                                                 "env",
                                                                 "nohup",
                                                                 "setsid",
                                                                 "timeout",
                                                                 "stdbuf",
                                                                 "nice",
                                                                 "ionice",
                                                                 "chrt",
                                                                 "taskset",
                                                                 "flock",
                                                                 "xargs"};
    // The names must match exactly. A shell that runs a script usually arrives here under the
    // script's name, so the shell test catches interactive shells and "sh -c" commands.
    return is_shell(name) || std::find(HELPERS.begin(), HELPERS.end(), name) != HELPERS.end();
}

bool ends_the_way_up(pid_t pid, std::string_view name) {
    static constexpr std::array<std::string_view, 10> ENDS = {
        "init", "systemd", "dbus-daemon",    "dbus-broker", "dbus-broker-launch",
        "snap", "snapd",   "flatpak-portal", "kthreadd",    "flatpak-session-helper"};
    // The prefix test also takes in portal backends with a suffix, such as
    // "xdg-desktop-portal-gtk".
    return pid <= 1 || starts_with(name, "xdg-desktop-portal") ||
           std::find(ENDS.begin(), ENDS.end(), name) != ENDS.end();
}

std::optional<Opener> find_opener(std::string_view cgroup_file, pid_t self,
                                  const ProcessReader& read) {
    // The way up, read as far as it is asked for: way[0] is `self`. A deque, so that a process
    // read further up leaves those below where they are.
    std::deque<std::pair<pid_t, std::optional<ProcessFacts>>> way;
    // Returns step i of the way up, reading parents on demand. Each process is read at most once,
    // as a failed read is stored too. A null pointer means the way ends: at the ancestor limit,
    // above process 1, at a parent of 0 or at a process that could not be read.
    const auto at = [&](std::size_t i) -> const std::pair<pid_t, std::optional<ProcessFacts>>* {
        while (way.size() <= i) {
            if (way.size() >= MAX_ANCESTORS)
                return nullptr;
            pid_t pid = self;
            if (!way.empty()) {
                if (!way.back().second || way.back().first <= 1)
                    return nullptr;
                pid = way.back().second->parent;
            }
            if (pid <= 0)
                return nullptr;
            way.emplace_back(pid, read(pid));
        }
        return way[i].second ? &way[i] : nullptr;
    };

    Opener opener;
    if (std::optional<std::string> id = app_id_of_cgroups(cgroup_file))
        opener.id = std::move(*id);

    // The entry GIO named for the nearest process that has one, when it was named for that
    // process or one above it: an entry an unrelated process passed on says nothing.
    for (std::size_t i = 0; opener.id.empty(); ++i) {
        const auto* step = at(i);
        // The search goes up only past entries skipped by the continue below; a process without an
        // entry ends it.
        if (step == nullptr || step->second->launched_entry.empty())
            break;
        const ProcessFacts& facts = *step->second;
        // The starting process is exempt from this test, which is about its ancestors.
        if (i > 0 && ends_the_way_up(step->first, program_name(facts)))
            break;
        std::string id = desktop_entry_id(facts.launched_entry);
        // An entry launched for `self` describes the handler's own start, whatever its id, so the
        // parent's entry is tried next. The same goes for Tolvane's own id at any step.
        if (is_own_id(id) || (i == 0 && facts.launched_pid == self))
            continue;
        // Without a recorded process id the entry is taken as it is. With one, that process must
        // be found from step i upwards: if the parent 480 carries an entry launched as 450, it
        // counts when 450 is met higher up, before or at the point where the way ends.
        bool named_here = !facts.launched_pid.has_value();
        for (std::size_t j = i; !named_here; ++j) {
            const auto* above = at(j);
            if (above == nullptr)
                break;
            named_here = above->first == *facts.launched_pid;
            if (ends_the_way_up(above->first, program_name(*above->second)))
                break;
        }
        if (named_here && is_plausible_opener_name(id))
            opener.id = std::move(id);
        // The first entry that is not skipped decides. If it is rejected, older entries further up
        // are not tried.
        break;
    }

    // Runs even when an id is already known, so that both fields can be filled. It starts at the
    // parent, and the first program that is no helper settles the search: if its name is not
    // plausible, the executable stays empty.
    for (std::size_t i = 1;; ++i) {
        const auto* step = at(i);
        if (step == nullptr)
            break;
        std::string name = program_name(*step->second);
        if (ends_the_way_up(step->first, name))
            break;
        if (is_helper_program(name))
            continue;
        if (is_plausible_opener_name(name))
            opener.executable = std::move(name);
        break;
    }

    if (opener.id.empty() && opener.executable.empty())
        return std::nullopt;
    return opener;
}

std::optional<ProcessFacts> process_facts(std::string_view stat, std::string_view executable,
                                          std::string_view cmdline, std::string_view environ) {
    // The name ends at the last ")": it may hold ") " itself.
    const std::size_t name_end = stat.rfind(')');
    // Four characters lie between the name and the parent's number: the bracket, a blank, the
    // one-letter state and another blank. In "1234 (a) b) S 1200 1" the last bracket is the one
    // after "b", and the rest begins at "1200".
    if (name_end == NONE || name_end + 4 >= stat.size())
        return std::nullopt;
    std::string_view rest = stat.substr(name_end + 4);
    const std::optional<pid_t> parent = pid_of(rest.substr(0, rest.find(' ')));
    // pid_of refuses 0, yet 0 is the real parent of process 1 and of kthreadd. It is accepted here
    // and stored as 0, where the walk in find_opener stops.
    if (!parent && rest.substr(0, 2) != "0 ")
        return std::nullopt;
    ProcessFacts facts;
    facts.parent = parent.value_or(0);
    facts.executable = std::string(executable);
    facts.arguments = nul_separated(cmdline);
    for (const std::string& entry : nul_separated(environ)) {
        constexpr std::string_view FILE = "GIO_LAUNCHED_DESKTOP_FILE=";
        constexpr std::string_view PID = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
        // The "=" in both prefixes matters, since one variable's name is the start of the other's.
        if (starts_with(entry, FILE))
            facts.launched_entry = entry.substr(FILE.size());
        else if (starts_with(entry, PID))
            facts.launched_pid = pid_of(std::string_view(entry).substr(PID.size()));
    }
    return facts;
}

std::optional<ProcessFacts> read_process(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const std::optional<std::string> stat = read_proc_file(folder + "/stat");
    // Only the stat file is required. The exe link, cmdline and environ can be refused for another
    // user's process, and each then counts as empty.
    if (!stat)
        return std::nullopt;
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target.data(), target.size());
    // readlink adds no closing NUL and cuts a long target without an error, so a result that fills
    // the buffer may be incomplete and is treated as unreadable.
    const std::string_view executable =
        length > 0 && static_cast<std::size_t>(length) < target.size()
            ? std::string_view(target.data(), static_cast<std::size_t>(length))
            : std::string_view();
    return process_facts(*stat, executable,
                         read_proc_file(folder + "/cmdline").value_or(std::string()),
                         read_proc_file(folder + "/environ").value_or(std::string()));
}

std::optional<Opener> opener_of_this_process() {
    const std::optional<std::string> cgroups = read_proc_file("/proc/self/cgroup");
    // An unreadable cgroup file is passed as an empty text, which names no unit, and the search
    // falls through to the environment and the ancestors.
    return find_opener(cgroups.value_or(std::string()), ::getpid(), read_process);
}

OpenerLookup::OpenerLookup() : find_(opener_of_this_process) {}

OpenerLookup::OpenerLookup(Find find) : find_(std::move(find)) {}

const Opener* OpenerLookup::opener() {
    if (!asked_) {
        // Set before the search, so one that finds nothing, or throws, is not run again. The
        // pointer returned below refers to the member and lives no longer than this object.
        asked_ = true;
        if (find_)
            opener_ = find_();
        if (opener_) {
            // Lowering can make two names equal, so the same text may stand in the list twice.
            for (const std::string& name : opener_->names())
                lowered_.push_back(ascii_lowered(name));
        }
    }
    return opener_ ? &*opener_ : nullptr;
}

const std::vector<std::string>& OpenerLookup::lowered_names() {
    // Called for its effect of filling lowered_ on first use; the pointer it returns is not
    // needed.
    opener();
    return lowered_;
}

}  // namespace tolvane
