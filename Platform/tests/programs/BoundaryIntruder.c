/* What a plain program of the same user tries against a program behind the
 * protection boundary. Each command makes one attempt and prints "allowed"
 * (exit status 0) or "refused <errno> <text>" (exit status 10).
 *
 *   list FOLDER | open FILE | write FILE | rename FROM TO | remove PATH
 *   readlink PATH | ptrace PID | copy FROM TO | bind PATH | noop
 *   scan FOLDER TEXT     prints "found PATH" for every file it can read that
 *                        holds TEXT (exit status 20), else "clean N"
 *   preload LIBRARY MARKER PROGRAM [ARGUMENTS...]
 *                        runs PROGRAM with LD_PRELOAD=LIBRARY and
 *                        QUORVEL_BOUNDARY_MARKER=MARKER
 *   serve PATH           a server in a service's place: binds and listens at
 *                        PATH, prints "listening", accepts until its standard
 *                        input ends, then prints "connections N bytes M"
 *                        (what its clients sent) and exits 0
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

static int outcome(int succeeded) {
    if (succeeded) {
        puts("allowed");
        return 0;
    }
    printf("refused %d %s\n", errno, strerror(errno));
    return 10;
}

static const char* needle;
static int found;
static long scanned;

static int scanFile(const char* path, const struct stat* info, int type, struct FTW* walk) {
    (void)walk;
    if (type != FTW_F || !S_ISREG(info->st_mode)) {
        return 0;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return 0;
    }
    const size_t length = strlen(needle);
    char* contents = malloc((size_t)info->st_size + 1);
    size_t done = 0;
    ssize_t count;
    while (contents != NULL && done < (size_t)info->st_size &&
           (count = read(fd, contents + done, (size_t)info->st_size - done)) > 0) {
        done += (size_t)count;
    }
    close(fd);
    ++scanned;
    if (contents != NULL && done >= length && memmem(contents, done, needle, length) != NULL) {
        printf("found %s\n", path);
        found = 1;
    }
    free(contents);
    return 0;
}

static int copyFile(const char* from, const char* to) {
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return 0;
    }
    const int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (out < 0) {
        close(in);
        return 0;
    }
    char buffer[65536];
    ssize_t count;
    int ok = 1;
    while ((count = read(in, buffer, sizeof buffer)) > 0) {
        if (write(out, buffer, (size_t)count) != count) {
            ok = 0;
            break;
        }
    }
    ok = ok && count == 0;
    close(in);
    return close(out) == 0 && ok;
}

static int bindSocket(const char* path) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(address.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, (const struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

static int serve(const char* path) {
    const int listener = bindSocket(path);
    if (listener < 0) {
        return outcome(0);
    }
    puts("listening");
    fflush(stdout);
    int clients[64];
    int connections = 0;
    long bytes = 0;
    for (;;) {
        struct pollfd watched[66];
        watched[0] = (struct pollfd){STDIN_FILENO, POLLIN, 0};
        watched[1] = (struct pollfd){listener, POLLIN, 0};
        for (int index = 0; index < connections; ++index) {
            watched[2 + index] = (struct pollfd){clients[index], POLLIN, 0};
        }
        if (poll(watched, (nfds_t)(2 + connections), -1) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            char ignored[64];
            if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0) {
                break;
            }
        }
        if ((watched[1].revents & POLLIN) != 0 && connections < 64) {
            const int client = accept(listener, NULL, NULL);
            if (client >= 0) {
                clients[connections++] = client;
            }
        }
        for (int index = 0; index < connections; ++index) {
            if (clients[index] >= 0 && watched[2 + index].revents != 0) {
                char buffer[4096];
                const ssize_t count = read(clients[index], buffer, sizeof buffer);
                if (count > 0) {
                    bytes += count;
                } else {
                    close(clients[index]);
                    clients[index] = -1;
                }
            }
        }
    }
    printf("connections %d bytes %ld\n", connections, bytes);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: see the source\n", stderr);
        return 2;
    }
    const char* command = argv[1];
    if (strcmp(command, "noop") == 0) {
        return 0;
    }
    if (strcmp(command, "list") == 0 && argc == 3) {
        DIR* folder = opendir(argv[2]);
        const int ok = folder != NULL && (errno = 0, readdir(folder) != NULL);
        if (folder != NULL) {
            closedir(folder);
        }
        return outcome(ok);
    }
    if (strcmp(command, "open") == 0 && argc == 3) {
        const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
        char byte;
        const int ok = fd >= 0 && read(fd, &byte, 1) >= 0;
        return outcome(ok);
    }
    if (strcmp(command, "write") == 0 && argc == 3) {
        return outcome(open(argv[2], O_WRONLY | O_CLOEXEC) >= 0);
    }
    if (strcmp(command, "rename") == 0 && argc == 4) {
        return outcome(rename(argv[2], argv[3]) == 0);
    }
    if (strcmp(command, "remove") == 0 && argc == 3) {
        return outcome(remove(argv[2]) == 0);
    }
    if (strcmp(command, "readlink") == 0 && argc == 3) {
        char target[4096];
        return outcome(readlink(argv[2], target, sizeof target) >= 0);
    }
    if (strcmp(command, "ptrace") == 0 && argc == 3) {
        const pid_t pid = (pid_t)atoi(argv[2]);
        if (ptrace(PTRACE_ATTACH, pid, NULL, NULL) != 0) {
            return outcome(0);
        }
        waitpid(pid, NULL, __WALL);
        ptrace(PTRACE_DETACH, pid, NULL, NULL);
        return outcome(1);
    }
    if (strcmp(command, "bind") == 0 && argc == 3) {
        return outcome(bindSocket(argv[2]) >= 0);
    }
    if (strcmp(command, "serve") == 0 && argc == 3) {
        return serve(argv[2]);
    }
    if (strcmp(command, "copy") == 0 && argc == 4) {
        return outcome(copyFile(argv[2], argv[3]));
    }
    if (strcmp(command, "scan") == 0 && argc == 4) {
        needle = argv[3];
        if (nftw(argv[2], scanFile, 32, FTW_PHYS) != 0) {
            perror("scan");
            return 1;
        }
        if (!found) {
            printf("clean %ld\n", scanned);
        }
        return found ? 20 : 0;
    }
    if (strcmp(command, "preload") == 0 && argc >= 5) {
        if (setenv("LD_PRELOAD", argv[2], 1) != 0 || setenv("QUORVEL_BOUNDARY_MARKER", argv[3], 1) != 0) {
            return 1;
        }
        execv(argv[4], argv + 4);
        perror("execv");
        return 1;
    }
    fputs("usage: see the source\n", stderr);
    return 2;
}
