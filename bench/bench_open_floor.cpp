// The floor for tolvane-open: the least a link handler of the same build must do. It reads
// the same library with load_json and starts the same stand-in browser, found on PATH, on
// the link, then returns; no gate, no rules, no state, no watcher.
// Usage: bench_open_floor LIBRARY BROWSER URL
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>

#include "tolvane/core/storage.hpp"

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const auto library = tolvane::load_json(std::filesystem::path(argv[1]));
    if (!library)
        return 3;
    char* arguments[] = {argv[2], argv[3], nullptr};
    pid_t pid = 0;
    return posix_spawnp(&pid, argv[2], nullptr, nullptr, arguments, environ) == 0 ? 0 : 1;
}
