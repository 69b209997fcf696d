// The spawn and the reaper: finding a program on PATH, starting it as a browser must be
// started, and collecting it once it ends. Knows nothing of browsers, identities or profiles.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

inline constexpr const char* NUL_ARGUMENT_MESSAGE =
    "Cannot pass an argument that contains a NUL character";

bool contains_nul(std::string_view text);

// The first candidate that is an executable file, tried in the candidates' order: a name with
// a slash at that path, any other name in each folder of PATH in turn (an empty entry is the
// current folder; without PATH, the C library's own default). Empty names and names holding a
// NUL are skipped.
std::optional<std::string> find_executable(const std::vector<std::string>& candidates);

// The descriptors a started program gets as its standard input, output and error (each
// above 2); -1 leaves that stream as it is in this process. This process's own streams stay
// as they are.
struct StandardStreams {
    int input = -1;
    int output = -1;
    int error = -1;
};

// Starts command[0] (a path, not searched for) with the rest as arguments, and returns its pid.
// The program gets only the standard streams (`streams` where they name any), the default
// disposition for every signal and an empty signal mask, so nothing this program has open,
// ignores or blocks leaks into it. It is never waited for, yet collected once it ends. Throws
// when it cannot be started.
pid_t start_program(const std::vector<std::string>& command, const StandardStreams& streams = {});

// Starts command[0] as start_program does, for a program that lives on after whatever we
// were doing for our caller: in a session of its own and with /dev/null for its standard
// streams, so that a caller reading our output sees its end when we end. Throws when it
// cannot be started.
pid_t start_detached_program(const std::vector<std::string>& command);

// Collects `pid`, a child of this process that other code started and does not wait for,
// as start_program's are: its end is kept for finished_child_status.
void adopt_child(pid_t pid);

// The wait status of a process start_program started, once it has finished and been
// collected; none while it runs (or when so many others finished since that it was forgotten).
std::optional<int> finished_child_status(int pid);

}  // namespace tolvane
