/* Stand-in browser for the link measure: the first thing it does is write the time it runs
   (CLOCK_MONOTONIC, shared by every process) to its standard error, which it inherits from
   whoever started the launch; then it ends. Linked statically, so it costs as little as a
   start can and both sides of the measure pay the same. */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int length = snprintf(line, sizeof line, "stamp %lld\n",
                                (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    if (length > 0)
        (void)!write(STDERR_FILENO, line, (size_t)length);
    return 0;
}
