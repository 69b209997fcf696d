// Stand-in browser that reports the process state it inherited: process group, session,
// blocked and ignored signals (as /proc/self/status shows them), working folder, what its
// standard streams are and the value of TOLVANE_PROBE_VALUE. Writes "key=value" lines to the file
// named by its last argument, written aside and renamed into place so a reader never sees half of
// it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string out = argv[argc - 1];

    std::string sig_blocked = "?";
    std::string sig_ignored = "?";
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0)
                sig_blocked = line.substr(line.find_last_of("\t ") + 1);
            if (line.rfind("SigIgn:", 0) == 0)
                sig_ignored = line.substr(line.find_last_of("\t ") + 1);
        }
    }
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    const char* value = std::getenv("TOLVANE_PROBE_VALUE");
    std::string streams[3];
    for (int fd = 0; fd < 3; ++fd) {
        char target[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        streams[fd] =
            length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "(closed)";
    }

    const std::string tmp = out + ".part";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << "pgid=" << getpgrp() << '\n'
             << "sid=" << getsid(0) << '\n'
             << "sigblk=" << sig_blocked << '\n'
             << "sigign=" << sig_ignored << '\n'
             << "cwd=" << cwd << '\n'
             << "stdin=" << streams[0] << '\n'
             << "stdout=" << streams[1] << '\n'
             << "stderr=" << streams[2] << '\n'
             << "env=" << (value != nullptr ? value : "(unset)") << '\n';
        if (!file.flush())
            return 4;
    }
    return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 5;
}
