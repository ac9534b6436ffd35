// quorvel-test-terminal PROGRAM [ARGUMENT...]
//
// A terminal application for tests: runs PROGRAM in a new pseudo-terminal
// that is its controlling terminal, passes standard input to the terminal
// and what the terminal shows to standard output, and exits with PROGRAM's
// exit status (1 when it could not run it, 128 plus the signal that ended
// it). Plain POSIX, so the tests see a real terminal and a real session.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const char* bytes, ssize_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: quorvel-test-terminal PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0 ||
        ::ptsname(terminal) == nullptr) {
        std::perror("quorvel-test-terminal: pseudo-terminal");
        return 1;
    }
    const char* device = ::ptsname(terminal);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("quorvel-test-terminal: fork");
        return 1;
    }
    if (child == 0) {
        // A session of its own, whose controlling terminal is the new one.
        ::setsid();
        const int side = ::open(device, O_RDWR);
        if (side < 0 || ::ioctl(side, TIOCSCTTY, 0) != 0) {
            std::perror("quorvel-test-terminal: terminal");
            ::_exit(1);
        }
        ::dup2(side, STDIN_FILENO);
        ::dup2(side, STDOUT_FILENO);
        ::dup2(side, STDERR_FILENO);
        if (side > STDERR_FILENO) {
            ::close(side);
        }
        ::execvp(argv[1], argv + 1);
        std::perror("quorvel-test-terminal: exec");
        ::_exit(1);
    }
    std::signal(SIGPIPE, SIG_IGN);
    bool inputOpen = true;
    char buffer[4096];
    while (true) {
        pollfd watched[2] = {{terminal, POLLIN, 0},
                             {STDIN_FILENO, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
        if (::poll(watched, inputOpen ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[0].revents != 0) {
            const ssize_t count = ::read(terminal, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            // EIO: every process let go of the terminal.
            if (count <= 0 || !writeAll(STDOUT_FILENO, buffer, count)) {
                break;
            }
        }
        if (inputOpen && watched[1].revents != 0) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                // The end of the input, as a person's Ctrl-D.
                inputOpen = false;
                const char endOfFile = 4;
                (void)writeAll(terminal, &endOfFile, 1);
            } else if (!writeAll(terminal, buffer, count)) {
                break;
            }
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
