// Stand-in browser that reports which file descriptors it was started with.
// Writes one descriptor number per line, ascending, to the file named by its last argument.
// The file appears complete or not at all (written aside, then renamed into place).
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string out = argv[argc - 1];

    // Listed before the output file is opened, so that file does not show up in the list.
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

    const std::string tmp = out + ".part";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        for (const int fd : fds)
            file << fd << '\n';
        if (!file.flush())
            return 4;
    }
    return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 5;
}
