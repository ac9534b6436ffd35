/* Runs until its standard input ends, so a test decides how long it lives. */
#include <unistd.h>

int main(void) {
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
