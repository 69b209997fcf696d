// Opening a link: tolvane-open against its floor (bench_open_floor), in turns, in one run.
// Each start is timed from just before posix_spawn to (a) the moment the stand-in browser
// runs (it writes its own CLOCK_MONOTONIC stamp into the file TOLVANE_STAMP_FILE names) and
// (b) the moment the program has returned to its caller (waitpid). This process is a child
// subreaper, so whatever a start leaves running (a watcher, the browser) comes back to it, and
// between starts every such process is waited for: a start never overlaps the one before.
// Usage: bench_open ROUNDS URL BROWSER (LABEL LIBRARY FLOOR OPEN)...
//   LIBRARY is the library file, FLOOR the floor program, OPEN a tolvane-open that lies in
//   the folder whose profiles/ holds LIBRARY. Prints one JSON line per LABEL.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.hpp"

#include <fstream>
#include <sstream>

extern char** environ;

namespace {

struct Sample {
    double browser = -1;   // seconds from the start to the browser running
    double returned = -1;  // seconds from the start to the program's return
};

const char* stamp_file() {
    return std::getenv("TOLVANE_STAMP_FILE");
}

Sample start_once(std::vector<std::string> argv_texts) {
    ::truncate(stamp_file(), 0);
    std::vector<char*> argv;
    for (std::string& text : argv_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    Sample sample;
    pid_t pid = 0;
    const std::int64_t started = bench::monotonic_ns();
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("bench_open: posix_spawn");
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::int64_t returned = bench::monotonic_ns();
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_open: %s did not start the browser (status %d)\n", argv[0],
                     status);
        std::exit(1);
    }
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(err[0]);
    // Everything the start left behind has ended: the browser has written its stamp.
    for (int other = 0; ::waitpid(-1, &other, 0) > 0;) {
    }
    std::ostringstream read;
    read << std::ifstream(stamp_file()).rdbuf();
    const std::string text = read.str();
    const std::size_t at = text.find("stamp ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "bench_open: no stamp from the browser of %s: %s\n", argv[0],
                     said.c_str());
        std::exit(1);
    }
    const std::int64_t stamp = std::strtoll(text.c_str() + at + 6, nullptr, 10);
    sample.browser = static_cast<double>(stamp - started) / 1e9;
    sample.returned = static_cast<double>(returned - started) / 1e9;
    return sample;
}

struct Case {
    std::string label;
    std::string library;
    std::string floor;
    std::string open;
    std::vector<double> floor_browser, floor_returned, open_browser, open_returned;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8 || (argc - 4) % 4 != 0) {
        std::fprintf(stderr,
                     "usage: bench_open ROUNDS URL BROWSER (LABEL LIBRARY FLOOR OPEN)...\n");
        return 2;
    }
    if (stamp_file() == nullptr) {
        std::fprintf(stderr, "bench_open: TOLVANE_STAMP_FILE names no file\n");
        return 2;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const int rounds = std::atoi(argv[1]);
    const std::string url = argv[2];
    const std::string browser = argv[3];
    std::vector<Case> cases;
    for (int i = 4; i < argc; i += 4)
        cases.push_back({argv[i], argv[i + 1], argv[i + 2], argv[i + 3], {}, {}, {}, {}});

    // Two rounds to warm the page cache and the loader, not kept.
    for (int round = -2; round < rounds; ++round) {
        for (Case& c : cases) {
            // The order alternates, so neither side always runs right after the other.
            const bool floor_first = round % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                const bool floor = (side == 0) == floor_first;
                const Sample sample = floor ? start_once({c.floor, c.library, browser, url})
                                            : start_once({c.open, url});
                if (round < 0)
                    continue;
                (floor ? c.floor_browser : c.open_browser).push_back(sample.browser);
                (floor ? c.floor_returned : c.open_returned).push_back(sample.returned);
            }
        }
    }
    for (const Case& c : cases) {
        std::printf(
            "{\"label\": \"%s\", \"runs\": %d, \"floor_browser\": %.9f, \"floor_returned\": %.9f, "
            "\"open_browser\": %.9f, \"open_returned\": %.9f}\n",
            c.label.c_str(), rounds, bench::median(c.floor_browser),
            bench::median(c.floor_returned), bench::median(c.open_browser),
            bench::median(c.open_returned));
    }
    return 0;
}
