// Stand-in browser for the reliability tests. Records how it was started into the folder
// named by TOLVANE_RECORD_DIR, one file per run (named after its pid and start time, as pids
// are reused): a first line
// "fds:" with its open descriptors, comma-separated and ascending, then every argv entry,
// argv[0] included, each followed by a NUL. Written aside and renamed into place, so a
// record is either complete or absent. Exits with TOLVANE_RECORD_EXIT_STATUS when that is set,
// so tests can stand in for a browser that fails after it started.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

int main(int argc, char** argv) {
    const char* folder = std::getenv("TOLVANE_RECORD_DIR");
    if (folder == nullptr)
        return 2;

    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 3;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const int fd = std::atoi(name.c_str());
        if (fd != own)
            fds.insert(fd);
    }
    closedir(dir);

    std::string record = "fds:";
    bool first = true;
    for (const int fd : fds) {
        if (!first)
            record += ',';
        record += std::to_string(fd);
        first = false;
    }
    record += '\n';
    for (int i = 0; i < argc; ++i) {
        record += argv[i];
        record += '\0';
    }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string base = std::string(folder) + "/" + std::to_string(getpid()) + "-" +
                             std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
    const std::string part = base + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file == nullptr)
        return 4;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written)
        return 5;
    if (std::rename(part.c_str(), (base + ".rec").c_str()) != 0)
        return 6;
    const char* status = std::getenv("TOLVANE_RECORD_EXIT_STATUS");
    return status == nullptr ? 0 : std::atoi(status);
}
