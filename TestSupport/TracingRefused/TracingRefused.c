// Runs its arguments as a program on a machine that lets no process trace
// another: `quorvel-test-tracing-refused PROGRAM [ARGUMENT...]`.

#include "TracingRefusal.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: quorvel-test-tracing-refused PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    if (quorvelRefuseTracing() != 0) {
        fprintf(stderr, "quorvel-test-tracing-refused: %s\n", strerror(errno));
        return 1;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "quorvel-test-tracing-refused: %s: %s\n", argv[1], strerror(errno));
    return 127;
}
