// The application a link came from, for the rules written "from NAME": what the desktop tells
// the programs it starts, read back from /proc by the link handler.
//
// Three sources, in this order:
//   1. the systemd unit the desktop starts each application in, from /proc/self/cgroup
//      ("app-gnome-org.mozilla.Thunderbird-1234.scope": "org.mozilla.Thunderbird"); every
//      process the application starts stays in it, however it was started;
//   2. the desktop entry GIO names in the environment of the programs it starts
//      (GIO_LAUNCHED_DESKTOP_FILE, with GIO_LAUNCHED_DESKTOP_FILE_PID the process it started),
//      of the nearest process on the way up that has one;
//   3. the program of the nearest ancestor that is not a helper on the way (xdg-open, gio,
//      kde-open, shells, ...).
// Where the way up ends before an application (the caller let go and the process was handed
// to init or systemd, a portal or D-Bus started it), nothing is known of it, and no "from"
// rule matches. Tolvane's own entry (tolvane-open, which GIO names when it starts the
// handler) is never the opener.
//
// The readings are pure functions of the texts /proc gives, tested with sample lines and
// process chains; the reading of /proc itself is the thin layer at the end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The application that handed a link over, as far as it is known; at least one is set.
struct Opener {
    std::string id;          // its application id: a desktop entry's name without ".desktop"
    std::string executable;  // the name of its program

    // The names a "from" rule is held against, each once: the id, the id without its
    // reverse-domain prefix ("Thunderbird" of "org.mozilla.Thunderbird"), the program's name.
    std::vector<std::string> names() const;

    bool operator==(const Opener&) const = default;
};

// What to offer a user who wants to remember an opener: the name to show ("Thunderbird") and
// the rule to store for it, "from " and its most specific name (the id, else the program's
// name) written so that it matches that name alone. None when nothing is known, or nothing
// known is a plausible name (is_plausible_opener_name).
struct OpenerRule {
    std::string shown;
    std::string pattern;
};
std::optional<OpenerRule> opener_rule(const std::optional<Opener>& opener);

// Whether `name` can be what an application id or a program is called, and so worth a rule
// "from NAME": at most 255 bytes, with a letter in it, no "/" or "\\", no control character,
// not starting with "." or "-" and not starting or ending with a blank. Not a number (the
// "3" of a script that bash read from /dev/fd/3), not a path, not empty.
bool is_plausible_opener_name(std::string_view name);

// A pattern that matches exactly `text` (case aside): "*", "?" and "[" written as one-member
// sets.
std::string exact_pattern(std::string_view text);

// ---- Readings of what /proc gives

// The application id of a systemd unit that follows the desktops' naming of applications:
// "app[-LAUNCHER]-ID[@RANDOM].service", "app[-LAUNCHER]-ID-RANDOM.scope" or
// "app[-LAUNCHER]-ID.slice", with the "-" of the id escaped as "\x2d" (and other \xNN escapes
// undone). None for any other unit, and for a slice whose id has no dot (the slice of a
// launcher, "app-gnome.slice").
std::optional<std::string> app_id_of_unit(std::string_view unit);

// The application id of the innermost application unit in the text of /proc/PID/cgroup: the
// unified hierarchy's line ("0::/...") first, then the "name=systemd" one. Tolvane's own
// units are passed over. None when no line names one.
std::optional<std::string> app_id_of_cgroups(std::string_view cgroup_file);

// A desktop entry's id from its path: the file name without ".desktop".
std::string desktop_entry_id(std::string_view path);

// Whether an application id is Tolvane's own link handler ("tolvane-open", or any id that
// starts so).
bool is_own_id(std::string_view id);

// What one process shows, as /proc gives it.
struct ProcessFacts {
    pid_t parent = 0;
    std::string executable;              // the target of /proc/PID/exe; empty when unreadable
    std::vector<std::string> arguments;  // /proc/PID/cmdline
    std::string launched_entry;          // GIO_LAUNCHED_DESKTOP_FILE of its environment
    std::optional<pid_t> launched_pid;   // GIO_LAUNCHED_DESKTOP_FILE_PID, when a number
};
using ProcessReader = std::function<std::optional<ProcessFacts>(pid_t)>;

// A process's facts from the texts /proc gives for it: its stat file ("PID (NAME) STATE PARENT
// ...", where NAME may hold anything, spaces and ")" included), the target of its exe link, its
// cmdline and environ files (NUL-separated). None when the stat text cannot be read so.
std::optional<ProcessFacts> process_facts(std::string_view stat, std::string_view executable,
                                          std::string_view cmdline, std::string_view environ);

// The name a process goes by: its executable's file name ("(deleted)" aside); for an
// interpreter (a shell, python, perl, ...) running a script, the script's file name; the
// first argument's file name when the executable cannot be read.
std::string program_name(const ProcessFacts& process);

// Programs that pass a link on for someone else: the openers (xdg-open, gio, kde-open, ...),
// GIO's launcher, shells and the small programs that run another (env, nohup, setsid, ...).
bool is_helper_program(std::string_view name);

// Where the way up says nothing of an application: init (process 1), systemd, D-Bus, the
// desktop portals, snapd's launcher.
bool ends_the_way_up(pid_t pid, std::string_view name);

// The opener of the process `self` from the text of its /proc/PID/cgroup and its way up,
// read process by process through `read` (only as far as needed). None when nothing can be
// known.
std::optional<Opener> find_opener(std::string_view cgroup_file, pid_t self,
                                  const ProcessReader& read);

// ---- The thin layer

// One process from /proc (stat, exe, cmdline, environ); none when it is gone.
std::optional<ProcessFacts> read_process(pid_t pid);

// The opener of this process.
std::optional<Opener> opener_of_this_process();

// The opener, looked for the first time a rule asks and kept for the next: links without a
// "from" rule never pay for it.
class OpenerLookup {
  public:
    using Find = std::function<std::optional<Opener>()>;
    // This process's opener (opener_of_this_process).
    OpenerLookup();
    explicit OpenerLookup(Find find);

    // The opener; nullptr when nothing can be known.
    const Opener* opener();
    // Its names with ASCII letters in lower case, as "from" rules are matched against them;
    // empty when nothing can be known.
    const std::vector<std::string>& lowered_names();
    // Whether it was looked for.
    bool asked() const { return asked_; }

  private:
    Find find_;
    bool asked_ = false;
    std::optional<Opener> opener_;
    std::vector<std::string> lowered_;
};

}  // namespace tolvane
