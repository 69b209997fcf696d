/* Stand-in browser for the link measure: the first thing it does is write the time it runs
   (CLOCK_MONOTONIC, shared by every process) to the file named by TOLVANE_STAMP_FILE, which
   the measure reads (the standard error it inherits is not the caller's: tolvane-open gives
   its browser a pipe of its own); then it ends. Linked statically, so it costs as little as a
   start can and both sides of the measure pay the same. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int length = snprintf(line, sizeof line, "stamp %lld\n",
                                (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    const char* file = getenv("TOLVANE_STAMP_FILE");
    const int fd = file != NULL ? open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (length > 0 && fd >= 0)
        (void)!write(fd, line, (size_t)length);
    return 0;
}
