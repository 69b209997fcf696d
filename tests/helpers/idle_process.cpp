// Stand-in for a running browser: stays alive (at most two minutes) with the arguments it was
// given, so its /proc/PID/cmdline can be read. With TOLVANE_JOIN_TITLE=1 it joins its
// arguments into one title, as browsers that rewrite their process title do. With
// TOLVANE_HOLD_LOCK=FILE it holds a write lock on FILE, as Firefox does on .parentlock,
// and creates FILE.ready once the lock is held.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (const char* join = std::getenv("TOLVANE_JOIN_TITLE"); join && std::strcmp(join, "1") == 0) {
        char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
        for (char* p = argv[0]; p < end; ++p) {
            if (*p == '\0')
                *p = ' ';
        }
    }
    if (const char* file = std::getenv("TOLVANE_HOLD_LOCK")) {
        const int fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0)
            return 3;
        const int ready =
            open((std::string(file) + ".ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (ready >= 0)
            close(ready);
    }
    for (int i = 0; i < 1200; ++i)
        usleep(100000);
    return 0;
}
