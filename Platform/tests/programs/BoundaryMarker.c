/* Loaded with LD_PRELOAD, leaves a file at $QUORVEL_BOUNDARY_MARKER: proof
 * that the dynamic loader ran code of the user's choosing in the program. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveMarker(void) {
    const char* path = getenv("QUORVEL_BOUNDARY_MARKER");
    if (path == NULL) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = write(fd, "preloaded\n", 10);
        (void)written;
        close(fd);
    }
}
