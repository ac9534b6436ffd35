// quorvel-foreground PROGRAM [ARGUMENT...]
//
// Runs a background role by hand, the way the service manager would, while
// keeping it in the foreground of a terminal. The role only runs when the
// service manager started its process (its parent is process 1 or the
// user's systemd), so this program does not start it as its own child: an
// intermediate process starts it and exits at once, and the system's
// reaper (process 1, or the user's systemd where it is the subreaper)
// becomes its parent, as it would for a service. Only after that does the
// program run, in a session of its own, with this program's environment,
// standard output and standard error, and no standard input.
//
// This program then watches it through a process descriptor: Ctrl-C (or
// SIGTERM, SIGHUP) asks it to stop with SIGTERM, a second one kills it. The
// exit status is 0 when the program ended because it was asked to, 1 when
// it ended by itself or could not be started.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* name = "quorvel-foreground";

void say(const std::string& message) {
    const std::string line = std::string(name) + ": " + message + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string lastError() {
    return std::strerror(errno);
}

// The parent of `pid` as /proc tells it; -1 when it cannot be read.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) {
        return -1;
    }
    // After ") " come the state and the parent.
    const auto parentStart = line.find(' ', close + 2);
    if (parentStart == std::string::npos) {
        return -1;
    }
    return static_cast<pid_t>(std::strtol(line.c_str() + parentStart + 1, nullptr, 10));
}

// The C library of Debian 12 declares these without C linkage, so they are
// called through the kernel's numbers.
int openProcess(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int signalProcess(int process, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0));
}

bool readAll(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t count = ::read(fd, bytes + got, size - got);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(count);
    }
    return true;
}

void writeAll(int fd, const void* buffer, std::size_t size) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t count = ::write(fd, bytes, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
}

// In the grandchild: waits until the intermediate process is gone, then
// becomes the program. Never returns.
[[noreturn]] void becomeProgram(char** argv, int gate, int report, const sigset_t& original) {
    // The gate opens (its writer closes) once the intermediate has exited.
    char ignored = 0;
    while (::read(gate, &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(gate);
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
    }
    ::execve(argv[0], argv, environ);
    const int failure = errno;
    writeAll(report, &failure, sizeof failure);
    ::_exit(127);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        say("usage: quorvel-foreground /absolute/path/to/program [argument...]");
        return 2;
    }

    sigset_t stopping;
    sigset_t original;
    ::sigemptyset(&stopping);
    ::sigaddset(&stopping, SIGINT);
    ::sigaddset(&stopping, SIGTERM);
    ::sigaddset(&stopping, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &stopping, &original);
    const int signals = ::signalfd(-1, &stopping, SFD_CLOEXEC);

    // gate: this program to the grandchild; pidPipe: the intermediate tells
    // the grandchild's pid; report: the grandchild's exec failure (closed on
    // exec when it succeeds).
    int gate[2];
    int pidPipe[2];
    int report[2];
    if (signals < 0 || ::pipe2(gate, O_CLOEXEC) != 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        say("cannot prepare: " + lastError());
        return 1;
    }

    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        say("cannot start: " + lastError());
        return 1;
    }
    if (intermediate == 0) {
        const pid_t program = ::fork();
        if (program == 0) {
            ::close(gate[1]);
            ::close(pidPipe[0]);
            ::close(pidPipe[1]);
            ::close(report[0]);
            becomeProgram(argv + 1, gate[0], report[1], original);
        }
        writeAll(pidPipe[1], &program, sizeof program);
        ::_exit(program < 0 ? 1 : 0);
    }
    ::close(gate[0]);
    ::close(pidPipe[1]);
    ::close(report[1]);

    pid_t program = -1;
    const bool told = readAll(pidPipe[0], &program, sizeof program);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (!told || program <= 0) {
        say("cannot start " + std::string(argv[1]));
        return 1;
    }
    // Held before the gate opens, so the descriptor names this very process.
    const int process = openProcess(program);
    ::close(gate[1]);
    int failure = 0;
    if (readAll(report[0], &failure, sizeof failure)) {
        errno = failure;
        say("cannot run " + std::string(argv[1]) + ": " + lastError());
        return 1;
    }
    if (process < 0) {
        say("cannot watch process " + std::to_string(program) + ": " + lastError());
        return 1;
    }
    say("started " + std::string(argv[1]) + " as process " + std::to_string(program) +
        ", whose parent is process " + std::to_string(parentOf(program)) + "; Ctrl-C stops it");

    bool asked = false;
    while (true) {
        pollfd watched[2] = {{process, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            say("cannot watch process " + std::to_string(program) + ": " + lastError());
            return 1;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            say("process " + std::to_string(program) + (asked ? " stopped" : " ended by itself"));
            return asked ? 0 : 1;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            signalfd_siginfo received{};
            (void)readAll(signals, &received, sizeof received);
            const int signal = asked ? SIGKILL : SIGTERM;
            say(asked ? "killing process " + std::to_string(program)
                      : "stopping process " + std::to_string(program));
            signalProcess(process, signal);
            asked = true;
        }
    }
}
