#include "QuorvelNativeHostCore/ToolProcess.hpp"

#include "QuorvelNativeHostCore/CLIErrors.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel {

namespace {

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

Pipe makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw CLIToolFailure(std::string("The command-line tool could not be started: ") +
                             std::strerror(errno));
    }
    return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// Every descriptor from 3 on closes at exec: the host's are close-on-exec
// already, and one inherited from the browser must not reach the child.
void closeOthersAtExec() {
#ifdef CLOSE_RANGE_CLOEXEC
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
}

// What the child needs, made before it exists, and where it leaves the
// error that kept the tool from starting: the child writes it into the
// host's own memory, which it borrows, before it leaves, and the host reads
// it once the child has run the tool or left, with no pipe to carry it.
struct ChildStart {
    int input;
    int output;
    int errors;
    int tool;
    char* const* argv;
    volatile int* failure;
};

// The child's pid, or minus the error. The child borrows the host's memory
// until it runs the tool (vfork): copying the host's page tables for a
// child that only execs, and the copies on write after, cost more than the
// tool's own start. Signals wait meanwhile, so no handler runs on the
// borrowed stack. A function of its own, so nothing of the caller's lives
// across the borrowing.
[[gnu::noinline]] pid_t startChild(const ChildStart& start) {
    sigset_t everything;
    sigset_t before;
    ::sigfillset(&everything);
    ::pthread_sigmask(SIG_SETMASK, &everything, &before);
    const pid_t child = ::vfork();
    if (child == 0) {
        if (::dup2(start.input, STDIN_FILENO) < 0 || ::dup2(start.output, STDOUT_FILENO) < 0 ||
            ::dup2(start.errors, STDERR_FILENO) < 0) {
            *start.failure = errno;
            ::_exit(127);
        }
        closeOthersAtExec();
        ::signal(SIGPIPE, SIG_DFL);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::fexecve(start.tool, start.argv, environ);
        *start.failure = errno;
        ::_exit(127);
    }
    const int failure = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return child < 0 ? -failure : child;
}

// Appends without leaving a copy behind in a freed buffer.
void appendWiping(std::string& text, const char* bytes, std::size_t count) {
    if (text.size() + count > text.capacity()) {
        std::string larger;
        larger.reserve(std::max(text.capacity() * 2, text.size() + count));
        larger.append(text);
        wipeText(text);
        text.swap(larger);
    }
    text.append(bytes, count);
}

std::int32_t waitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return WTERMSIG(status);
    }
    return -1;
}

} // namespace

ToolRun runTool(const TrustedTool& tool, const std::vector<std::string>& arguments,
                const ToolOutputLimits& limits) {
    // Everything the child uses is made before it exists: between fork and
    // exec only async-signal-safe calls.
    std::vector<std::string> words;
    words.push_back(tool.path.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null.isOpen()) {
        throw CLIToolFailure(std::string("The command-line tool could not be started: ") +
                             std::strerror(errno));
    }
    auto output = makePipe();
    auto errors = makePipe();

    volatile int startFailure = 0;
    const pid_t child = startChild({null.get(), output.write.get(), errors.write.get(), tool.descriptor.get(),
                                    argv.data(), &startFailure});
    if (child < 0) {
        throw CLIToolFailure(std::string("The command-line tool could not be started: ") +
                             std::strerror(-child));
    }
    output.write = FileDescriptor();
    errors.write = FileDescriptor();

    if (startFailure != 0) {
        (void)waitFor(child);
        throw CLIToolFailure(std::string("The command-line tool could not be started: ") +
                             std::strerror(startFailure));
    }

    ToolRun run;
    std::string standardOutput;
    bool tooLarge = false;
    pollfd watched[2] = {{output.read.get(), POLLIN, 0}, {errors.read.get(), POLLIN, 0}};
    char buffer[64 * 1024];
    // How much of the buffer a read has filled: only that is wiped, since
    // clearing all of it faulted in pages a short answer never touched.
    std::size_t used = 0;
    while ((watched[0].fd >= 0 || watched[1].fd >= 0) && !tooLarge) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int index = 0; index < 2; ++index) {
            if (watched[index].fd < 0 || watched[index].revents == 0) {
                continue;
            }
            const ssize_t count = ::read(watched[index].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                watched[index].fd = -1;
                continue;
            }
            const auto size = static_cast<std::size_t>(count);
            used = std::max(used, size);
            if (index == 0) {
                if (standardOutput.size() + size > limits.standardOutput) {
                    tooLarge = true;
                    break;
                }
                appendWiping(standardOutput, buffer, size);
            } else if (run.standardError.size() < limits.standardError) {
                run.standardError.append(buffer,
                                         std::min(size, limits.standardError - run.standardError.size()));
            }
        }
    }
    ::explicit_bzero(buffer, used);
    if (tooLarge) {
        ::kill(child, SIGKILL);
        (void)waitFor(child);
        wipeText(standardOutput);
        throw CLIToolFailure("The command-line tool wrote more than " +
                             std::to_string(limits.standardOutput) + " bytes.");
    }
    if (watched[0].fd < 0 && watched[1].fd < 0) {
        // Both read to their end: closed while the tool is still leaving
        // (its end closes before its exit is reported), not after.
        output.read = FileDescriptor();
        errors.read = FileDescriptor();
    }
    run.status = waitFor(child);
    run.standardOutput = SecretText(std::move(standardOutput));
    return run;
}

void startDetached(const std::filesystem::path& program) {
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const pid_t first = ::fork();
    if (first < 0) {
        return;
    }
    if (first == 0) {
        // The middle process leaves at once, so the program's parent is the
        // system's, not the host.
        if (::setsid() < 0 || ::fork() != 0) {
            ::_exit(0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
            ::dup2(null, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
#ifdef CLOSE_RANGE_CLOEXEC
        (void)::close_range(3, ~0U, 0);
#endif
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(path.c_str(), argv, environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace quorvel
