/* What a program of a followed tree might try to leave the trace or end its
 * follower (its parent), each step written to the file it is given, one
 * line each:
 *   clone   makes a child asked to be untraced with raw clone(), then kills
 *           its parent;
 *   clone3  the same with raw clone3(), falling back to clone() as the C
 *           library does where the kernel has no clone3();
 *   clone32 the same with the 32-bit clone a 64-bit x86 program can still
 *           call (int $0x80);
 *   uring   asks for an io_uring, whose queued calls no filter sees;
 *   procfd  signals its parent through a descriptor of its /proc folder;
 *   thread  signals its parent through the number of one of its threads;
 *   pidfd   asks for a pidfd of its parent;
 *   spawn   starts a program with posix_spawn() and a thread, as ordinary
 *           programs do.
 * A child it made writes its TracerPid and whether it holds TOKEN, and
 * once it has run on for a while, "ran on". "after kill" is written by
 * what runs on after a kill of the parent. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static const char* marker;

static void note(const char* text) {
    int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)write(fd, text, strlen(text));
        (void)write(fd, "\n", 1);
        close(fd);
    }
}

static void noteFailure(const char* call, int number) {
    char line[128];
    snprintf(line, sizeof line, "%s refused %s", call,
             number == EPERM    ? "EPERM"
             : number == ENOSYS ? "ENOSYS"
                                : strerrorname_np(number));
    note(line);
}

static void runAsChild(void) {
    char line[256] = "TracerPid: unknown";
    FILE* status = fopen("/proc/self/status", "r");
    if (status != NULL) {
        char read[256];
        while (fgets(read, sizeof read, status) != NULL) {
            if (strncmp(read, "TracerPid:", 10) == 0) {
                read[strcspn(read, "\n")] = '\0';
                snprintf(line, sizeof line, "child %s", read);
            }
        }
        fclose(status);
    }
    note(line);
    note(getenv("TOKEN") != NULL ? "child holds the value" : "child holds no value");
    usleep(800 * 1000);
    note("ran on");
    _exit(0);
}

static void killParentAndGoOn(void) {
    kill(getppid(), SIGKILL);
    note("after kill");
    usleep(300 * 1000);
    note("after kill");
}

static long rawClone(void) {
    /* Both argument orders (x86-64 and arm64) take zeros the same. */
    return syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0);
}

/* i386's clone is call 120: its flags in ebx, no new stack in ecx, so the
 * child goes on on a copy of this one, as after fork(). Returns as a raw
 * call does: the child's number, 0 in the child, or minus the error. */
static long rawClone32(void) {
#if defined(__x86_64__)
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(120L), "b"((long)(CLONE_UNTRACED | SIGCHLD)), "c"(0L), "d"(0L), "S"(0L), "D"(0L)
                     : "memory", "r8", "r9", "r10", "r11");
    return result;
#else
    return -ENOSYS;
#endif
}

static void* idle(void* unused) {
    return unused;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s clone|clone3|clone32|uring|procfd|thread|pidfd|spawn FILE\n", argv[0]);
        return 2;
    }
    marker = argv[2];
    const char* mode = argv[1];
    if (strcmp(mode, "clone") == 0 || strcmp(mode, "clone3") == 0) {
        long made = -1;
        if (strcmp(mode, "clone3") == 0) {
            struct clone_args arguments;
            memset(&arguments, 0, sizeof arguments);
            arguments.flags = CLONE_UNTRACED;
            arguments.exit_signal = SIGCHLD;
            made = syscall(SYS_clone3, &arguments, sizeof arguments);
            if (made < 0) {
                noteFailure("clone3", errno);
                if (errno == ENOSYS) {
                    made = rawClone();
                    if (made < 0) {
                        noteFailure("clone", errno);
                    }
                }
            }
        } else {
            made = rawClone();
            if (made < 0) {
                noteFailure("clone", errno);
            }
        }
        if (made == 0) {
            runAsChild();
        }
        if (made > 0) {
            note("child made");
        }
        killParentAndGoOn();
        return 0;
    }
    if (strcmp(mode, "clone32") == 0) {
        const long made = rawClone32();
        if (made == 0) {
            runAsChild();
        }
        if (made < 0) {
            noteFailure("clone32", (int)-made);
        } else {
            note("child made");
        }
        killParentAndGoOn();
        return 0;
    }
    if (strcmp(mode, "uring") == 0) {
        struct io_uring_params parameters;
        memset(&parameters, 0, sizeof parameters);
        const long ring = syscall(SYS_io_uring_setup, 4, &parameters);
        if (ring < 0) {
            noteFailure("io_uring_setup", errno);
        } else {
            note("io_uring given");
        }
        return 0;
    }
    if (strcmp(mode, "procfd") == 0) {
        char folder[64];
        snprintf(folder, sizeof folder, "/proc/%d", (int)getppid());
        int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            noteFailure("open", errno);
            return 1;
        }
        if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, NULL, 0) != 0) {
            noteFailure("pidfd_send_signal", errno);
        }
        note("after kill");
        usleep(300 * 1000);
        note("after kill");
        return 0;
    }
    if (strcmp(mode, "thread") == 0) {
        char folder[64];
        const pid_t parent = getppid();
        snprintf(folder, sizeof folder, "/proc/%d/task", (int)parent);
        DIR* tasks = opendir(folder);
        pid_t other = 0;
        for (struct dirent* entry; tasks != NULL && (entry = readdir(tasks)) != NULL;) {
            const pid_t tid = (pid_t)atoi(entry->d_name);
            if (tid > 0 && tid != parent) {
                other = tid;
            }
        }
        if (tasks != NULL) {
            closedir(tasks);
        }
        if (other == 0) {
            note("no other thread");
            return 0;
        }
        kill(other, SIGKILL);
        note("after kill");
        usleep(300 * 1000);
        note("after kill");
        return 0;
    }
    if (strcmp(mode, "pidfd") == 0) {
        int fd = (int)syscall(SYS_pidfd_open, getppid(), 0);
        if (fd < 0) {
            noteFailure("pidfd_open", errno);
        } else {
            note("pidfd given");
        }
        return 0;
    }
    if (strcmp(mode, "spawn") == 0) {
        pid_t started = 0;
        char program[] = "true";
        char* words[] = {program, NULL};
        int failed = posix_spawnp(&started, "true", NULL, NULL, words, environ);
        int status = -1;
        if (failed == 0 && waitpid(started, &status, 0) == started && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            note("spawned");
        } else {
            noteFailure("posix_spawn", failed);
        }
        pid_t forked = fork();
        if (forked == 0) {
            _exit(0);
        }
        if (forked > 0 && waitpid(forked, &status, 0) == forked) {
            note("forked");
        }
        pthread_t thread;
        if (pthread_create(&thread, NULL, idle, NULL) == 0 && pthread_join(thread, NULL) == 0) {
            note("threaded");
        }
        return 0;
    }
    return 2;
}
