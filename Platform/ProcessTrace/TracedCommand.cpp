#include "Platform/ProcessTrace/TracedCommand.hpp"
#include "Platform/ProcessTrace/TraceeReads.hpp"

#include "Platform/ProcessInfo/ProcNet.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

extern char** environ;

namespace quorvel::platform {

namespace {

using namespace tracee;

// The most of a program's argument record read at its start, as the
// process-table sampler reads it.
constexpr std::size_t maximumArgumentBytes = 64 * 1024;
// How long a child may take to say it is ready: the wait allows for a
// loaded machine.
constexpr auto handshakeTimeout = std::chrono::seconds(5);

// A tree whose follower is killed dies with it: it never runs on, with
// what it was given, where nothing records it.
constexpr unsigned long traceOptions = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                                       PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL |
                                       PTRACE_O_TRACESECCOMP;

#if defined(__x86_64__)
constexpr std::uint32_t filterArchitecture = AUDIT_ARCH_X86_64;
constexpr bool filterAvailable = true;
#elif defined(__aarch64__)
constexpr std::uint32_t filterArchitecture = AUDIT_ARCH_AARCH64;
constexpr bool filterAvailable = true;
#else
constexpr std::uint32_t filterArchitecture = 0;
constexpr bool filterAvailable = false;
#endif

// The tree's filter, a small program of labelled jumps: each jump names
// the label it goes to, resolved once the program is whole.
class FilterProgram {
public:
    enum Label : unsigned {
        native,
        allow,
        notify,
        refuse,
        unimplemented,
        cloneFlags,
        sendAddress,
        openFlagsSecond,
        openFlagsThird,
        firstNamesFollower,
        secondNamesFollower,
        labels
    };

    void statement(std::uint16_t code, std::uint32_t value) { code_.push_back(BPF_STMT(code, value)); }
    // A jump to `whenTrue` where the test holds, else to the next.
    void jumpIf(std::uint16_t test, std::uint32_t value, Label whenTrue) {
        jumps_.push_back({code_.size(), whenTrue, std::nullopt});
        code_.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0));
    }
    void branch(std::uint16_t test, std::uint32_t value, Label whenTrue, Label whenFalse) {
        jumps_.push_back({code_.size(), whenTrue, whenFalse});
        code_.push_back(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0));
    }
    void place(Label label) { at_[label] = code_.size(); }

    std::vector<sock_filter> resolved() && {
        for (const Jump& jump : jumps_) {
            code_[jump.index].jt = static_cast<std::uint8_t>(at_[jump.whenTrue] - jump.index - 1);
            code_[jump.index].jf =
                jump.whenFalse ? static_cast<std::uint8_t>(at_[*jump.whenFalse] - jump.index - 1) : 0;
        }
        return std::move(code_);
    }

private:
    struct Jump {
        std::size_t index;
        Label whenTrue;
        std::optional<Label> whenFalse;
    };
    std::vector<sock_filter> code_;
    std::vector<Jump> jumps_;
    std::array<std::size_t, labels> at_{};
};

// The tree's filter. Nothing of the tree leaves the trace: a new process
// asked to be untraced is refused, and clone3, whose flags sit in memory
// the filter cannot read, is answered as a kernel without it would be (the
// C library then makes the process with clone, whose flags it can read).
// With a listener, connect() goes to it, and so does a datagram sent to an
// address (sendto() with one, and sendmsg() and sendmmsg(), whose address
// sits in memory the filter cannot read), and every call that may signal
// the follower (the process `follower`) or one of its threads, or reach
// into it: the follower decides on each. Without one, the calls on
// the follower that can be told apart here are refused. Calls of another
// architecture (a 64-bit program may still make 32-bit ones) and io_uring,
// whose queued connects and signals the filter never sees, are answered as
// a kernel without them would. Everything else runs untouched.
std::vector<sock_filter> treeFilter(std::uint32_t follower, bool listening) {
    constexpr std::uint32_t lowWordOfFirst = offsetof(seccomp_data, args);
    constexpr std::uint32_t lowWordOfSecond = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
    constexpr std::uint32_t lowWordOfThird = offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t);
    constexpr std::uint32_t lowWordOfFifth = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);
    using enum FilterProgram::Label;
    const FilterProgram::Label onTheFollower = listening ? notify : refuse;
    FilterProgram program;
    program.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program.branch(BPF_JEQ, filterArchitecture, native, unimplemented);
    program.place(native);
    program.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // x32's calls share the architecture and carry this bit in their number.
    program.jumpIf(BPF_JGE, __X32_SYSCALL_BIT, unimplemented);
#endif
    program.jumpIf(BPF_JEQ, __NR_clone, cloneFlags);
    program.jumpIf(BPF_JEQ, __NR_clone3, unimplemented);
    for (const long call : {__NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register}) {
        program.jumpIf(BPF_JEQ, static_cast<std::uint32_t>(call), unimplemented);
    }
    if (listening) {
        program.jumpIf(BPF_JEQ, __NR_connect, notify);
        // sendmsg() is the tracer's (sendFilter): the child hands this
        // filter's listener on with one.
        program.jumpIf(BPF_JEQ, __NR_sendto, sendAddress);
        program.jumpIf(BPF_JEQ, __NR_sendmmsg, notify);
        // A file opened to be written, or renamed into place: its path is
        // read while the call waits. One opened only to be read passes.
        program.jumpIf(BPF_JEQ, __NR_openat, openFlagsThird);
        program.jumpIf(BPF_JEQ, __NR_openat2, notify);
        program.jumpIf(BPF_JEQ, __NR_renameat2, notify);
#if defined(__NR_renameat)
        program.jumpIf(BPF_JEQ, __NR_renameat, notify);
#endif
#if defined(__NR_open)
        program.jumpIf(BPF_JEQ, __NR_open, openFlagsSecond);
        program.jumpIf(BPF_JEQ, __NR_creat, notify);
        program.jumpIf(BPF_JEQ, __NR_rename, notify);
#endif
        // A thread's number names its whole process to these: each is
        // looked at, whatever it names.
        for (const long call :
             {__NR_kill, __NR_tkill, __NR_rt_sigqueueinfo, __NR_pidfd_open, __NR_pidfd_send_signal,
              __NR_ptrace, __NR_process_vm_readv, __NR_process_vm_writev}) {
            program.jumpIf(BPF_JEQ, static_cast<std::uint32_t>(call), notify);
        }
    } else {
        for (const long call : {__NR_kill, __NR_tkill, __NR_rt_sigqueueinfo, __NR_pidfd_open,
                                __NR_process_vm_readv, __NR_process_vm_writev}) {
            program.jumpIf(BPF_JEQ, static_cast<std::uint32_t>(call), firstNamesFollower);
        }
        program.jumpIf(BPF_JEQ, __NR_ptrace, secondNamesFollower);
    }
    // These name the process first and then one of its threads.
    program.jumpIf(BPF_JEQ, __NR_tgkill, firstNamesFollower);
    program.jumpIf(BPF_JEQ, __NR_rt_tgsigqueueinfo, firstNamesFollower);
    program.statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);

    program.place(cloneFlags);
    // The flags in the low word of the first argument (both architectures
    // are little-endian).
    program.statement(BPF_LD | BPF_W | BPF_ABS, lowWordOfFirst);
    program.branch(BPF_JSET, CLONE_UNTRACED, refuse, allow);
    program.place(sendAddress);
    // A send on a connected socket names no address, and costs nothing more.
    program.statement(BPF_LD | BPF_W | BPF_ABS, lowWordOfFifth);
    program.jumpIf(BPF_JSET, ~0U, notify);
    program.statement(BPF_LD | BPF_W | BPF_ABS, lowWordOfFifth + sizeof(std::uint32_t));
    program.branch(BPF_JSET, ~0U, notify, allow);
    program.place(openFlagsSecond);
    program.statement(BPF_LD | BPF_W | BPF_ABS, lowWordOfSecond);
    program.branch(BPF_JSET, writingOpenFlags, notify, allow);
    program.place(openFlagsThird);
    program.statement(BPF_LD | BPF_W | BPF_ABS, lowWordOfThird);
    program.branch(BPF_JSET, writingOpenFlags, notify, allow);
    program.place(firstNamesFollower);
    program.statement(BPF_LD | BPF_W | BPF_ABS, lowWordOfFirst);
    program.branch(BPF_JEQ, follower, onTheFollower, allow);
    program.place(secondNamesFollower);
    program.statement(BPF_LD | BPF_W | BPF_ABS, lowWordOfSecond);
    program.branch(BPF_JEQ, follower, onTheFollower, allow);
    program.place(notify);
    program.statement(BPF_RET | BPF_K, listening ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW);
    program.place(unimplemented);
    program.statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
    program.place(refuse);
    program.statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    program.place(allow);
    program.statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return std::move(program).resolved();
}

// The filter set once the tree is followed, over the first: sendmsg(), whose
// address the first cannot read, stops its caller for the follower to read
// it. It comes second, as the child hands the first's listener on with a
// sendmsg() of its own, and only once the tree is followed: without a
// tracer the call would fail.
std::vector<sock_filter> sendFilter() {
    FilterProgram program;
    using enum FilterProgram::Label;
    program.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program.branch(BPF_JEQ, filterArchitecture, native, allow);
    program.place(native);
    program.statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    program.branch(BPF_JEQ, __NR_sendmsg, notify, allow);
    program.place(notify);
    program.statement(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    program.place(allow);
    program.statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return std::move(program).resolved();
}

// Whether `signal` would end this process as it is set up now.
bool endsThisProcess(int signal) noexcept {
    if (signal == SIGKILL) {
        return true;
    }
    struct sigaction current {};
    if (signal <= 0 || ::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
        return false;
    }
    switch (signal) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        return false;
    default:
        return true;
    }
}

// The command while it can still be signalled: cleared at its exit stop,
// before it is collected and its number can be taken by another process.
volatile sig_atomic_t gForwardTo = 0;

// Once the command has ended, the processes of its tree that still run:
// each slot cleared as its process stops to end, so that a number in it
// names no other once collected. What does not fit is handed on by the
// follow itself.
constexpr std::size_t survivorSlots = 256;
std::array<volatile sig_atomic_t, survivorSlots> gSurvivors{};
// A terminate or hang-up that came once the command had ended.
volatile sig_atomic_t gForSurvivors = 0;

void forwardSignal(int number) {
    if (gForwardTo > 0) {
        ::kill(static_cast<pid_t>(gForwardTo), number);
        return;
    }
    for (const volatile sig_atomic_t& survivor : gSurvivors) {
        if (survivor > 0) {
            ::kill(static_cast<pid_t>(survivor), number);
        }
    }
    gForSurvivors = number;
}

// A terminal's stop reaches the command too, and this process stops once
// the command has; stopping at once would leave the command's own stop to
// be handed on only after the job was continued.
void awaitCommandsStop(int) {}

void closeQuietly(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool writeAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The child's half: "ready" (or "ready, but not to be followed"), and the
// listener beside it when there is one.
void sendReady(int socket, int listener, bool followable) noexcept {
    char byte = followable ? 'r' : 'n';
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (listener >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
    }
    while (::sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

struct Ready {
    // The listener the child sent, or -1.
    int listener = -1;
    bool followable = true;
};

// The parent's half: none when the child never said it was ready.
std::optional<Ready> receiveReady(int socket) noexcept {
    pollfd wait{socket, POLLIN, 0};
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(handshakeTimeout);
    int ready = 0;
    while ((ready = ::poll(&wait, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    if (ready <= 0) {
        return std::nullopt;
    }
    char byte = 0;
    iovec part{&byte, 1};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (got != 1 || (byte != 'r' && byte != 'n')) {
        return std::nullopt;
    }
    int listener = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&listener, CMSG_DATA(header), sizeof(int));
        }
    }
    return Ready{listener, byte == 'r'};
}

// The child between fork and exec: system calls only, the parent may have
// threads. Signals stay blocked until the program starts, so none can stop
// the child while its parent waits for a byte from it.
[[noreturn]] void runChild(const TracedLaunch& launch, const std::vector<sock_filter>& filter,
                           const std::vector<sock_filter>& followedFilter, char* const* argv,
                           char* const* envp, int control, int failure, const sigset_t& original) noexcept {
    if (launch.trace) {
        // A child of a process closed to others is closed too, and the
        // kernel lets no process of the user follow it; it opens itself
        // only until it is followed. Its connect() calls go to a listener
        // from before: the parent answers them whether it follows the
        // child or not. A tree whose filter cannot be set could leave the
        // trace: it is not followed, and its record says it was sampled.
        (void)::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        int listener = -1;
        bool filtered = true;
        if (!filter.empty()) {
            const sock_fprog program{static_cast<unsigned short>(filter.size()),
                                     const_cast<sock_filter*>(filter.data())};
            const long set =
                ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
                    ? -1
                    : ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                launch.watchConnections ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program);
            filtered = set >= 0;
            listener = filtered && launch.watchConnections ? static_cast<int>(set) : -1;
        }
        sendReady(control, listener, filtered);
        if (listener >= 0) {
            ::close(listener);
        }
        char go = 0;
        while (::read(control, &go, 1) < 0 && errno == EINTR) {
        }
        if (go == 't' && filtered && !followedFilter.empty()) {
            const sock_fprog program{static_cast<unsigned short>(followedFilter.size()),
                                     const_cast<sock_filter*>(followedFilter.data())};
            (void)::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
        }
        (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    ::execvpe(argv[0], argv, envp);
    const int why = errno;
    (void)writeAll(failure, &why, sizeof why);
    ::_exit(127);
}

// A held call let go on (Linux 5.5) and a range of descriptors closed at
// once (5.9) came late: an older kernel's tree is sampled for connections.
bool kernelLetsHeldCallsGoOn() noexcept {
    utsname names{};
    if (::uname(&names) != 0) {
        return false;
    }
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(names.release, "%u.%u", &major, &minor) != 2) {
        return false;
    }
    return major > 5 || (major == 5 && minor >= 9);
}

bool isStopSignal(int signal) noexcept {
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

void resume(pid_t tid, int signal) noexcept {
    (void)::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
}

// pidfd_send_signal() to the process group of the one named (Linux 6.9).
constexpr std::uint64_t signalProcessGroup = 1U << 2;

// What stands in for the watch where there is none to answer the tree's
// held calls: while the command runs, where no watch could be started, and
// after it for what the follower could not follow and outlives it. Their
// calls go to the listener, which must go on letting them through. A child
// made from a process with threads, it makes only system calls.
void leaveKeeper(int listener, std::size_t requestSize, std::size_t responseSize) noexcept {
    const pid_t keeper = ::fork();
    if (keeper != 0) {
        return;
    }
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU}) {
        ::signal(signal, SIG_IGN);
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    ::dup2(listener, 3);
    (void)::syscall(SYS_close_range, 4U, ~0U, 0U);
    alignas(std::max_align_t) std::array<char, 1024> request{};
    alignas(std::max_align_t) std::array<char, 1024> response{};
    if (requestSize > request.size() || responseSize > response.size()) {
        ::_exit(1);
    }
    for (;;) {
        pollfd wait{3, POLLIN, 0};
        if (::poll(&wait, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::_exit(1);
        }
        if ((wait.revents & POLLIN) == 0) {
            ::_exit(0);
        }
        std::memset(request.data(), 0, request.size());
        auto* seen = reinterpret_cast<seccomp_notif*>(request.data());
        if (::ioctl(3, SECCOMP_IOCTL_NOTIF_RECV, seen) != 0) {
            continue;
        }
        std::memset(response.data(), 0, response.size());
        auto* answer = reinterpret_cast<seccomp_notif_resp*>(response.data());
        answer->id = seen->id;
        answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        (void)::ioctl(3, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }
}

// What the connection watch shares with the follow that started it. The
// follow ends without waiting for the watch to wind down: the watch owns its
// descriptors, and reaches the follow's sink only under `lock` while `over`
// is false.
struct ConnectionWatch {
    int listener = -1;
    int stopRead = -1;
    std::mutex lock;
    bool over = false;

    ConnectionWatch() = default;
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;
    ~ConnectionWatch() {
        closeQuietly(listener);
        closeQuietly(stopRead);
    }
};

// The processes seen and the sink they are told to, shared by the follow
// and the connection watch: `lock` keeps the sink's calls one at a time and
// guards the start times.
struct SeenProcesses {
    ProcessInfo table;
    std::mutex lock;
    // Start times of the processes seen, kept until their end.
    std::map<pid_t, std::uint64_t> startTimes;
    const TracedCommand::EventSink& sink;

    explicit SeenProcesses(const TracedCommand::EventSink& to) : sink(to) {}

    void tell(TraceEvent event) {
        const std::lock_guard guard(lock);
        sink(event);
    }

    // Called under `lock`.
    std::uint64_t startTimeLocked(pid_t pid) {
        if (const auto known = startTimes.find(pid); known != startTimes.end()) {
            return known->second;
        }
        const auto facts = table.startAndParent(pid);
        const std::uint64_t start = facts ? facts->startTime : 0;
        startTimes[pid] = start;
        return start;
    }

    std::uint64_t startTimeOf(pid_t pid) {
        const std::lock_guard guard(lock);
        return startTimeLocked(pid);
    }

    void forget(pid_t pid) {
        const std::lock_guard guard(lock);
        startTimes.erase(pid);
    }

    // Whether a send of the process to the connection's destination is the
    // first of its socket's there: a socket that sends datagrams to one
    // address again and again reaches it once, as a connect() would.
    bool firstSendTo(pid_t pid, std::uint64_t start, const TracedConnection& connection) {
        const std::lock_guard guard(lock);
        return sentTo.insert({pid, start, connection.descriptor, connection.address, connection.port}).second;
    }

private:
    // The sockets' destinations told from a send: the process, its start,
    // the descriptor, the address and port.
    std::set<std::tuple<pid_t, std::uint64_t, int, std::string, std::uint16_t>> sentTo;
};

// The signals this process takes while it follows the command: SIGTERM and
// SIGHUP handed on, SIGINT and SIGQUIT ignored, and a terminal's stops
// awaited when the tree is traced. Gives what was there before.
std::map<int, struct sigaction> takeSignals(pid_t root, bool traced) {
    struct sigaction forward {
    }, ignore{}, hold{};
    forward.sa_handler = forwardSignal;
    ignore.sa_handler = SIG_IGN;
    hold.sa_handler = awaitCommandsStop;
    std::map<int, struct sigaction> previous;
    const auto install = [&](int signal, const struct sigaction& action) {
        struct sigaction before {};
        ::sigaction(signal, &action, &before);
        previous.emplace(signal, before);
    };
    gForwardTo = root;
    install(SIGTERM, forward);
    install(SIGHUP, forward);
    install(SIGINT, ignore);
    install(SIGQUIT, ignore);
    if (traced) {
        install(SIGTSTP, hold);
        install(SIGTTIN, hold);
        install(SIGTTOU, hold);
    }
    return previous;
}

void giveBackSignals(const std::map<int, struct sigaction>& previous) {
    for (const auto& [signal, action] : previous) {
        ::sigaction(signal, &action, nullptr);
    }
}

// The sizes the kernel gives a held call's notice and its answer.
struct NoticeSizes {
    std::size_t request = sizeof(seccomp_notif);
    std::size_t response = sizeof(seccomp_notif_resp);
};

NoticeSizes noticeSizes() {
    NoticeSizes sizes;
    seccomp_notif_sizes kernel{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &kernel) == 0) {
        sizes.request = std::max<std::size_t>(sizes.request, kernel.seccomp_notif);
        sizes.response = std::max<std::size_t>(sizes.response, kernel.seccomp_notif_resp);
    }
    return sizes;
}

// One held connect() on the watch's side: told to the sink when traced, then
// let go on.
class ConnectionWatcher {
public:
    ConnectionWatcher(std::shared_ptr<ConnectionWatch> watch, bool traced, SeenProcesses& seen,
                      const TracedCommand::Beside& beside, NoticeSizes sizes)
        : watch_(std::move(watch)), traced_(traced), seen_(seen), beside_(beside),
          request_(sizes.request / sizeof(std::max_align_t) + 1),
          response_(sizes.response / sizeof(std::max_align_t) + 1) {}

    void run() {
        const bool besides = traced_ && beside_.call && beside_.every.count() > 0;
        next_ = std::chrono::steady_clock::now() + beside_.every;
        for (;;) {
            const int timeout = besides ? callBeside() : -1;
            std::array<pollfd, 2> waits{{{watch_->listener, POLLIN, 0}, {watch_->stopRead, POLLIN, 0}}};
            const int ready = ::poll(waits.data(), waits.size(), timeout);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (ready == 0) {
                continue;
            }
            if (waits[1].revents != 0 || (waits[0].revents & POLLIN) == 0) {
                return;
            }
            takeNotice();
        }
    }

private:
    // Calls the work beside when it is due; gives the milliseconds until it
    // is due again.
    int callBeside() {
        if (std::chrono::steady_clock::now() >= next_) {
            const std::lock_guard guard(watch_->lock);
            if (!watch_->over) {
                beside_.call();
            }
            next_ = std::chrono::steady_clock::now() + beside_.every;
        }
        const int timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(next_ - std::chrono::steady_clock::now()).count());
        return std::max(timeout, 0);
    }

    void takeNotice() {
        std::memset(request_.data(), 0, request_.size() * sizeof(std::max_align_t));
        auto* seen = reinterpret_cast<seccomp_notif*>(request_.data());
        if (::ioctl(watch_->listener, SECCOMP_IOCTL_NOTIF_RECV, seen) != 0) {
            return;
        }
        const auto call = seen->data.nr;
        const bool sends = call == __NR_sendto || call == __NR_sendmmsg;
        if (writesAFile(call)) {
            std::optional<WrittenFile> written = writtenFileOf(*seen);
            if (written && traced_) {
                tellWrite(static_cast<pid_t>(seen->pid), std::move(*written));
            }
            letGoOn(seen->id);
            return;
        }
        if (call != __NR_connect && !sends) {
            answerCallOnTheFollower(*seen);
            return;
        }
        // Read while the call waits, so the socket is still there.
        std::vector<TracedConnection> connections;
        if (sends) {
            connections =
                destinationsOf(static_cast<pid_t>(seen->pid), seen->data.nr, argumentsOf(seen->data.args));
        } else if (std::optional<TracedConnection> connection = connectionOf(*seen)) {
            connections.push_back(std::move(*connection));
        }
        const bool current =
            connections.empty() || ::ioctl(watch_->listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &seen->id) == 0;
        // Told before the call goes on: once it has, the command can
        // end, and the follow end, before a connection told after it.
        if (current && traced_) {
            for (TracedConnection& connection : connections) {
                tellConnection(static_cast<pid_t>(seen->pid), std::move(connection), sends);
            }
        }
        std::memset(response_.data(), 0, response_.size() * sizeof(std::max_align_t));
        auto* answer = reinterpret_cast<seccomp_notif_resp*>(response_.data());
        answer->id = seen->id;
        answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        (void)::ioctl(watch_->listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }

    // A call that may reach the follower. A signal that would end this
    // process ends its sender first, while its call is held: once the
    // follower is gone the tree dies with it, and the sender would
    // otherwise run on for a moment, free of the record, with what it was
    // given; a group it was sent to gets it from here. A signal that would
    // stop the follower is refused. A handle to the
    // follower, which could signal it unseen, and a look into it or a
    // trace of it are refused. Anything else goes on as asked.
    void answerCallOnTheFollower(const seccomp_notif& seen) {
        std::memset(response_.data(), 0, response_.size() * sizeof(std::max_align_t));
        auto* answer = reinterpret_cast<seccomp_notif_resp*>(response_.data());
        answer->id = seen.id;
        const auto sender = static_cast<pid_t>(seen.pid);
        const auto& arguments = seen.data.args;
        const auto number = [](std::uint64_t argument) {
            return static_cast<pid_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(argument)));
        };
        bool onFollower = false;
        // A group the signal goes to as kill() names it, the follower in it.
        std::optional<pid_t> group;
        int signal = 0;
        switch (seen.data.nr) {
        case __NR_pidfd_open:
        case __NR_process_vm_readv:
        case __NR_process_vm_writev:
        case __NR_ptrace: {
            const pid_t named = number(seen.data.nr == __NR_ptrace ? arguments[1] : arguments[0]);
            if (namesThisProcess(named)) {
                answer->error = -EPERM;
                (void)::ioctl(watch_->listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
                return;
            }
            break;
        }
        case __NR_kill: {
            const pid_t named = number(arguments[0]);
            signal = static_cast<int>(arguments[1]);
            if (named > 0) {
                onFollower = namesThisProcess(named);
            } else if (named == -1) {
                onFollower = true;
                group = -1;
            } else {
                const pid_t ofGroup = named == 0 ? ::getpgid(sender) : -named;
                onFollower = ofGroup > 0 && ofGroup == ::getpgrp();
                group = -ofGroup;
            }
            break;
        }
        case __NR_tkill:
        case __NR_rt_sigqueueinfo:
            onFollower = namesThisProcess(number(arguments[0]));
            signal = static_cast<int>(arguments[1]);
            break;
        case __NR_tgkill:
        case __NR_rt_tgsigqueueinfo:
            onFollower = namesThisProcess(number(arguments[0]));
            signal = static_cast<int>(arguments[2]);
            break;
        case __NR_pidfd_send_signal:
            signal = static_cast<int>(arguments[1]);
            if (const auto named = processOfDescriptor(sender, static_cast<int>(arguments[0]))) {
                if ((arguments[3] & signalProcessGroup) != 0) {
                    const pid_t ofGroup = ::getpgid(*named);
                    onFollower = ofGroup > 0 && ofGroup == ::getpgrp();
                    group = -ofGroup;
                } else {
                    onFollower = *named == ::getpid();
                }
            }
            break;
        default:
            break;
        }
        // A stop would hold the follower while the tree it should follow
        // waits on it, or runs on where it is not held: refused, as a call
        // on the follower is where no listener decides.
        if (traced_ && onFollower && isStopSignal(signal)) {
            answer->error = -EPERM;
            (void)::ioctl(watch_->listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
            return;
        }
        if (traced_ && onFollower && endsThisProcess(signal)) {
            (void)::kill(sender, SIGKILL);
            if (group) {
                (void)::kill(*group, signal);
            }
            (void)::kill(::getpid(), SIGKILL);
        }
        answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        (void)::ioctl(watch_->listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }

    void letGoOn(std::uint64_t id) {
        std::memset(response_.data(), 0, response_.size() * sizeof(std::max_align_t));
        auto* answer = reinterpret_cast<seccomp_notif_resp*>(response_.data());
        answer->id = id;
        answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        (void)::ioctl(watch_->listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }

    void tellWrite(pid_t caller, WrittenFile written) {
        TraceEvent event;
        event.kind = TraceEvent::Kind::wrote;
        event.at = std::chrono::system_clock::now();
        event.pid = processOf(caller);
        event.writtenPath = std::move(written.path);
        event.writtenFrom = written.from;
        const std::lock_guard guard(watch_->lock);
        if (!watch_->over) {
            event.startTime = seen_.startTimeOf(event.pid);
            seen_.tell(std::move(event));
        }
    }

    // A socket that sends datagrams to the same address again and again is
    // told once for it: the first send reaches it as a connect() would.
    void tellConnection(pid_t caller, TracedConnection connection, bool sent) {
        TraceEvent event;
        event.kind = TraceEvent::Kind::connected;
        event.at = std::chrono::system_clock::now();
        event.pid = processOf(caller);
        const std::lock_guard guard(watch_->lock);
        if (watch_->over) {
            return;
        }
        event.startTime = seen_.startTimeOf(event.pid);
        if (sent && !seen_.firstSendTo(event.pid, event.startTime, connection)) {
            return;
        }
        event.connection = std::move(connection);
        seen_.tell(std::move(event));
    }

    std::shared_ptr<ConnectionWatch> watch_;
    bool traced_;
    SeenProcesses& seen_;
    const TracedCommand::Beside& beside_;
    std::vector<std::max_align_t> request_;
    std::vector<std::max_align_t> response_;
    std::chrono::steady_clock::time_point next_;
};

// The connection watch as the follow starts and ends it: it runs beside the
// process events until the command has ended; the pipe's closing tells it
// to stop.
struct WatchRun {
    std::shared_ptr<ConnectionWatch> watch;
    std::thread thread;
    int stopWrite = -1;
    NoticeSizes sizes;
};

void startWatch(WatchRun& run, int& listener, bool traced, SeenProcesses& seen,
                const TracedCommand::Beside& beside) {
    if (listener < 0) {
        return;
    }
    run.sizes = noticeSizes();
    auto watch = std::make_shared<ConnectionWatch>();
    int stop[2] = {-1, -1};
    watch->listener = ::fcntl(listener, F_DUPFD_CLOEXEC, 0);
    if (watch->listener < 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
        // Nothing here can watch: the tree's connect() calls go on
        // through the process left for them.
        watch.reset();
        leaveKeeper(listener, run.sizes.request, run.sizes.response);
        closeQuietly(listener);
        return;
    }
    watch->stopRead = stop[0];
    run.stopWrite = stop[1];
    run.watch = watch;
    run.thread = std::thread([watcher = ConnectionWatcher(std::move(watch), traced, seen, beside,
                                                          run.sizes)]() mutable { watcher.run(); });
}

void endWatch(WatchRun& run, int& listener) {
    if (run.thread.joinable()) {
        // From here on the watch only lets calls through until it sees the
        // pipe closed. It is the listener's only reader until the keeper is
        // made, so a notice it was woken for is still there to take and its
        // wait always ends: joined before the keeper, as it holds the
        // caller's sink and its interval.
        {
            const std::lock_guard guard(run.watch->lock);
            run.watch->over = true;
        }
        closeQuietly(run.stopWrite);
        run.thread.join();
    }
    if (listener >= 0) {
        pollfd users{listener, POLLIN, 0};
        const bool inUse = ::poll(&users, 1, 0) == 0 || (users.revents & POLLIN) != 0;
        if (inUse) {
            leaveKeeper(listener, run.sizes.request, run.sizes.response);
        }
        closeQuietly(listener);
    }
}

int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An untraced command: waited for, signals handed on until it has ended.
int awaitUntraced(pid_t root) {
    for (;;) {
        // Seen ended but not yet collected: its number is still the
        // command's, so a signal handed on meanwhile reaches no other.
        siginfo_t seen{};
        if (::waitid(P_PID, static_cast<id_t>(root), &seen, WEXITED | WNOWAIT) == 0) {
            break;
        }
        if (errno != EINTR) {
            break;
        }
    }
    gForwardTo = 0;
    int status = 0;
    while (::waitpid(root, &status, 0) < 0 && errno == EINTR) {
    }
    return statusOf(status);
}

// A traced command's tree, followed from one kernel report to the next
// until the command and every process of its tree have ended: what
// outlives the command is followed to its end as the command was, never
// let go untraced with what it was given.
class TreeFollow {
public:
    TreeFollow(pid_t root, SeenProcesses& seen) : root_(root), seen_(seen), tasks_{{root, root}} {
        announced_.insert(root);
    }

    TracedCommand::Ending run() {
        gForSurvivors = 0;
        for (volatile sig_atomic_t& slot : gSurvivors) {
            slot = 0;
        }
        for (;;) {
            if (rootStatus_ && tasks_.empty()) {
                break;
            }
            handOnToSurvivors();
            int status = 0;
            const pid_t tid = ::waitpid(-1, &status, __WALL);
            if (tid < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                exited(tid, status);
            } else if (WIFSTOPPED(status)) {
                stopped(tid, status);
            }
        }
        TracedCommand::Ending ending;
        ending.status = rootStatus_.value_or(0);
        ending.survivors.assign(survivors_.begin(), survivors_.end());
        return ending;
    }

private:
    // A terminate or hang-up sent to this process once the command has
    // ended reaches what still runs of its tree, as it reached the command
    // before. Sent from the thread that collects them: no number here is
    // given again before it is collected.
    void handOnToSurvivors() {
        const int signal = gForSurvivors;
        if (signal == 0 || !rootStatus_) {
            return;
        }
        gForSurvivors = 0;
        std::set<pid_t> processes;
        for (const auto& [tid, process] : tasks_) {
            processes.insert(process);
        }
        for (const pid_t process : processes) {
            if (!slotOf(process)) {
                (void)::kill(process, signal);
            }
        }
    }

    // The signal handler hands a terminate on to the processes in a slot
    // at once, whatever the follow waits for meanwhile.
    std::optional<std::size_t> slotOf(pid_t process) const {
        for (std::size_t slot = 0; slot < gSurvivors.size(); ++slot) {
            if (gSurvivors[slot] == process) {
                return slot;
            }
        }
        return std::nullopt;
    }
    void takeSlot(pid_t process) {
        if (slotOf(process)) {
            return;
        }
        for (volatile sig_atomic_t& slot : gSurvivors) {
            if (slot == 0) {
                slot = process;
                return;
            }
        }
    }

    // The exit: a thread or process gone for good.
    void exited(pid_t tid, int status) {
        if (const auto slot = slotOf(tid)) {
            gSurvivors[*slot] = 0;
        }
        const auto found = tasks_.find(tid);
        const pid_t process = found == tasks_.end() ? tid : found->second;
        if (found != tasks_.end()) {
            tasks_.erase(found);
        }
        if (process == tid) {
            TraceEvent event;
            event.kind = TraceEvent::Kind::exited;
            event.at = std::chrono::system_clock::now();
            event.pid = tid;
            event.startTime = seen_.startTimeOf(tid);
            event.status = statusOf(status);
            if (const auto held = openAtExit_.find(tid); held != openAtExit_.end()) {
                event.openPaths = std::move(held->second);
                openAtExit_.erase(held);
            }
            seen_.tell(std::move(event));
            seen_.forget(tid);
        }
        if (tid == root_ && !rootStatus_) {
            rootStatus_ = statusOf(status);
            // What still runs outlives the command: followed on to its end.
            for (const auto& [other, group] : tasks_) {
                survivors_.insert(group);
                takeSlot(group);
            }
        }
    }

    // The stop: a signal on its way, a stop of the thread, or an event.
    void stopped(pid_t tid, int status) {
        track(tid);
        const int signal = WSTOPSIG(status);
        const int event = status >> 16;
        if (event == PTRACE_EVENT_STOP) {
            // A group stop names its stop signal; the other stops of a
            // seized process (a new child's first, an interruption) name
            // SIGTRAP.
            if (isStopSignal(signal)) {
                // Stopped as it would be untraced, until continued.
                (void)::ptrace(PTRACE_LISTEN, tid, nullptr, nullptr);
                if (tid == root_) {
                    ::raise(SIGSTOP);
                }
                return;
            }
            resume(tid, 0);
        } else if (event == 0) {
            // A signal on its way: handed on as sent.
            resume(tid, signal);
        } else {
            told(tid, event);
            resume(tid, 0);
        }
    }

    // The event: a new thread or process, a program started, an exit begun.
    void told(pid_t tid, int event) {
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            unsigned long made = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &made) == 0) {
                const auto newTid = static_cast<pid_t>(made);
                track(newTid);
                if (tasks_[newTid] == newTid) {
                    announce(newTid, tasks_[tid]);
                }
            }
        } else if (event == PTRACE_EVENT_EXEC) {
            executed(tid);
        } else if (event == PTRACE_EVENT_SECCOMP) {
            sent(tid);
        } else if (event == PTRACE_EVENT_EXIT) {
            if (tid == root_) {
                gForwardTo = 0;
            }
            // Its descriptors are closed only once it goes on.
            if (tasks_[tid] == tid) {
                openAtExit_[tid] = openPathsOf(tid);
                // Its number is still its own here: no signal of the
                // handler's reaches another once it is collected.
                if (const auto slot = slotOf(tid)) {
                    gSurvivors[*slot] = 0;
                }
            }
        }
    }

    void executed(pid_t tid) {
        unsigned long former = 0;
        if (::ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &former) == 0 && static_cast<pid_t>(former) != tid) {
            tasks_.erase(static_cast<pid_t>(former));
        }
        tasks_[tid] = tid;
        TraceEvent started;
        started.kind = TraceEvent::Kind::executed;
        started.at = std::chrono::system_clock::now();
        started.pid = tid;
        started.startTime = seen_.startTimeOf(tid);
        // Never the environment: it holds the injected values.
        started.arguments = procnet::boundedArguments("/proc", tid, maximumArgumentBytes);
        started.workingDirectory = linkOf(tid, "cwd");
        started.executablePath = linkOf(tid, "exe");
        started.openPaths = openPathsOf(tid);
        seen_.tell(std::move(started));
    }

    // A sendmsg() held for its address (sendFilter): each destination it
    // names is told as a connection, once for its socket.
    void sent(pid_t tid) {
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_SECCOMP) {
            return;
        }
        const pid_t process = tasks_[tid];
        for (TracedConnection& connection :
             destinationsOf(tid, static_cast<long>(info.seccomp.nr), argumentsOf(info.seccomp.args))) {
            TraceEvent event;
            event.kind = TraceEvent::Kind::connected;
            event.at = std::chrono::system_clock::now();
            event.pid = process;
            event.startTime = seen_.startTimeOf(process);
            if (seen_.firstSendTo(process, event.startTime, connection)) {
                event.connection = std::move(connection);
                seen_.tell(std::move(event));
            }
        }
    }

    void announce(pid_t pid, std::optional<pid_t> parent) {
        if (!announced_.insert(pid).second) {
            return;
        }
        TraceEvent event;
        event.kind = TraceEvent::Kind::spawned;
        event.at = std::chrono::system_clock::now();
        event.pid = pid;
        const auto facts = seen_.table.startAndParent(pid);
        event.parent = facts ? facts->parent : parent.value_or(0);
        // A number the system gave again names a new process.
        seen_.forget(pid);
        event.startTime = seen_.startTimeOf(pid);
        seen_.tell(std::move(event));
    }

    void track(pid_t tid) {
        if (tasks_.contains(tid)) {
            return;
        }
        const pid_t process = processOf(tid);
        tasks_[tid] = process;
        if (process == tid && tid != root_) {
            announce(tid, std::nullopt);
        }
        if (rootStatus_) {
            takeSlot(process);
        }
    }

    const pid_t root_;
    SeenProcesses& seen_;
    // Every thread the kernel reports, with the process it belongs to.
    std::map<pid_t, pid_t> tasks_;
    std::set<pid_t> announced_;
    std::optional<int> rootStatus_;
    // The processes still running when the command ended.
    std::set<pid_t> survivors_;
    // What each process held open at its exit stop, until it is collected.
    std::map<pid_t, std::vector<std::string>> openAtExit_;
};

} // namespace

struct TracedCommand::State {
    TracedLaunch launch;
    pid_t child = -1;
    bool traced = false;
    int listener = -1;
    int failure = -1;
    bool followed = false;
    std::optional<int> startFailure;
    bool startKnown = false;

    void readStartFailure() {
        if (startKnown) {
            return;
        }
        startKnown = true;
        int why = 0;
        ssize_t got = 0;
        while ((got = ::read(failure, &why, sizeof why)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof why)) {
            startFailure = why;
        }
    }
};

TracedCommand::TracedCommand(TracedLaunch launch) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.launch = std::move(launch);
    state.launch.watchConnections =
        state.launch.watchConnections && filterAvailable && kernelLetsHeldCallsGoOn();
    if (state.launch.command.empty()) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "no command to start");
    }
    std::vector<char*> argv;
    for (std::string& word : state.launch.command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The environment is made before the fork: the child makes system
    // calls only.
    std::vector<std::string> added;
    for (const auto& [name, value] : state.launch.environment) {
        std::string entry = name + "=";
        entry.append(value.view());
        added.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced =
            std::any_of(state.launch.environment.begin(), state.launch.environment.end(),
                        [&](const auto& variable) { return text.starts_with(variable.first + "="); });
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    for (std::string& entry : added) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int control[2] = {-1, -1};
    int failure[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
        throw std::system_error(errno, std::generic_category(), "start traced command");
    }
    if (::pipe2(failure, O_CLOEXEC) != 0) {
        const int why = errno;
        ::close(control[0]);
        ::close(control[1]);
        throw std::system_error(why, std::generic_category(), "start traced command");
    }
    // Made here, for the child makes system calls only.
    const std::vector<sock_filter> filter =
        state.launch.trace && filterAvailable
            ? treeFilter(static_cast<std::uint32_t>(::getpid()), state.launch.watchConnections)
            : std::vector<sock_filter>{};
    const std::vector<sock_filter> followedFilter =
        state.launch.trace && filterAvailable && state.launch.watchConnections ? sendFilter()
                                                                               : std::vector<sock_filter>{};
    sigset_t all;
    sigset_t original;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &original);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(control[0]);
        ::close(failure[0]);
        runChild(state.launch, filter, followedFilter, argv.data(), envp.data(), control[1], failure[1],
                 original);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &original, nullptr);
    for (std::string& entry : added) {
        secureWipe(entry);
    }
    ::close(control[1]);
    ::close(failure[1]);
    if (child < 0) {
        ::close(control[0]);
        ::close(failure[0]);
        throw std::system_error(forkError, std::generic_category(), "start traced command");
    }
    state.child = child;
    state.failure = failure[0];
    if (state.launch.trace) {
        if (const auto ready = receiveReady(control[0])) {
            state.listener = ready->listener;
            state.traced = ready->followable &&
                           ::ptrace(PTRACE_SEIZE, child, nullptr, reinterpret_cast<void*>(traceOptions)) == 0;
        }
        const char go = state.traced ? 't' : 'u';
        (void)::send(control[0], &go, 1, MSG_NOSIGNAL);
    }
    ::close(control[0]);
}

TracedCommand::~TracedCommand() {
    closeQuietly(state_->listener);
    closeQuietly(state_->failure);
    if (!state_->followed && state_->child > 0) {
        // Never followed: collect it here, so it leaves no zombie.
        int status = 0;
        while (::waitpid(state_->child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::int32_t TracedCommand::pid() const noexcept {
    return state_->child;
}

bool TracedCommand::followsProcesses() const noexcept {
    return state_->traced;
}

bool TracedCommand::seesConnections() const noexcept {
    return state_->traced && state_->listener >= 0;
}

std::optional<int> TracedCommand::awaitStart() {
    if (state_->traced) {
        return std::nullopt;
    }
    state_->readStartFailure();
    return state_->startFailure;
}

TracedCommand::Ending TracedCommand::follow(const EventSink& sink, const Beside& beside) {
    State& state = *state_;
    state.followed = true;
    SeenProcesses seen(sink);
    const pid_t root = state.child;
    const auto previous = takeSignals(root, state.traced);
    WatchRun watch;
    startWatch(watch, state.listener, state.traced, seen, beside);
    Ending ending;
    if (state.traced) {
        ending = TreeFollow(root, seen).run();
    } else {
        ending.status = awaitUntraced(root);
    }
    endWatch(watch, state.listener);
    gForwardTo = 0;
    giveBackSignals(previous);
    state.readStartFailure();
    ending.startFailure = state.startFailure;
    closeQuietly(state.failure);
    return ending;
}

} // namespace quorvel::platform
