/*
 * Reads what a waiting system call of another process refers to, through two channels: text and
 * links under /proc, and the process's memory through readFromProcess. The call decoders pick
 * arguments by call number, fetch the address or path those arguments point at, then combine it
 * with a descriptor link or socket protocol from /proc. Failed reads come back as an empty
 * optional, an empty vector or false rather than as exceptions, so callers cannot tell an
 * unreadable value from an absent one. Nothing is cached between calls, so a result describes the
 * process only at the moment of reading, which is why the thread has to be held meanwhile.
 */
#include "Platform/ProcessTrace/TraceeReads.hpp"

#include "Platform/ProcessInfo/ProcNet.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quorvel::platform::tracee {

namespace {

// The most descriptors of one process read at its start or end.
constexpr std::size_t maximumOpenPaths = 256;

} // namespace

// The process a thread belongs to.
pid_t processOf(pid_t tid) {
    // The Tgid line of a thread's status holds its process's id. When the file cannot be opened,
    // has no such line or holds no number there, the thread id itself is returned, so the result
    // alone does not show that the thread exists.
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Tgid:")) {
            try {
                return static_cast<pid_t>(std::stol(line.substr(5)));
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return tid;
}

std::optional<std::string> linkOf(pid_t pid, const char* name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    std::array<char, 4096> target{};
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    // readlink() neither terminates the text nor reports truncation, so a result that fills the
    // whole buffer counts as cut off and is dropped.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    std::string text(target.data(), static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    // The kernel adds this suffix to the link of a removed file. Taking it off gives the path the
    // file had: "/tmp/a (deleted)" becomes "/tmp/a".
    if (text.ends_with(deleted)) {
        text.resize(text.size() - deleted.size());
    }
    return text;
}

std::vector<std::string> openPathsOf(pid_t pid) {
    std::error_code unread;
    auto listing = procnet::listDescriptors("/proc", pid, maximumOpenPaths, unread);
    // The error code is not passed on: a process whose descriptors cannot be listed looks the same
    // as one with no open paths.
    return listing ? std::move(listing->paths) : std::vector<std::string>{};
}

// Whether a number a call names is this process or one of its threads.
bool namesThisProcess(pid_t number) {
    // The own process id is compared first, which spares reading /proc. Zero and negative numbers,
    // which calls such as kill() use for groups of processes, never match.
    return number > 0 && (number == ::getpid() || processOf(number) == ::getpid());
}

// The process a descriptor of `holder` names as a pidfd: a pidfd's own, or
// that of a folder of /proc, which the call takes as one too.
std::optional<pid_t> processOfDescriptor(pid_t holder, int descriptor) {
    if (descriptor < 0) {
        return std::nullopt;
    }
    const std::string where = "/proc/" + std::to_string(holder);
    const std::string number = std::to_string(descriptor);
    // A pidfd has no path, so its link text is this fixed name; the process it refers to is found
    // in its fdinfo entry instead.
    if (linkOf(holder, ("fd/" + number).c_str()) == std::optional<std::string>("anon_inode:[pidfd]")) {
        std::ifstream info(where + "/fdinfo/" + number);
        std::string line;
        while (std::getline(info, line)) {
            if (line.starts_with("Pid:")) {
                try {
                    const auto pid = static_cast<pid_t>(std::stol(line.substr(4)));
                    // The kernel writes -1 here once the process is gone and 0 when it is not
                    // visible from this pid namespace; both give none.
                    return pid > 0 ? std::optional(processOf(pid)) : std::nullopt;
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }
    // Opened again through the holder's descriptor, wherever /proc is.
    const int folder =
        ::open((where + "/fd/" + number).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folder < 0) {
        return std::nullopt;
    }
    // Opened relative to the folder just obtained, so the status read belongs to that very folder
    // even if its path could not be resolved from here.
    const int status = ::openat(folder, "status", O_RDONLY | O_CLOEXEC);
    ::close(folder);
    if (status < 0) {
        return std::nullopt;
    }
    std::array<char, 4096> text{};
    std::size_t filled = 0;
    // Reads until end of file or a full buffer, and tries again after an interrupting signal. The
    // last byte is never filled, so the zero there ends the text for strtol() below. Another error
    // stops the loop, and what was read so far is still searched.
    for (ssize_t got = 0; filled < text.size() - 1 &&
                          (got = ::read(status, text.data() + filled, text.size() - 1 - filled)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(status);
    const std::string_view read(text.data(), filled);
    // The leading newline ties the match to the start of a line. The pattern is six characters
    // long, so the number is parsed from at + 6; strtol() skips the tab before it and returns 0
    // when no digits follow, which gives none.
    const std::size_t at = read.find("\nTgid:");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto pid = static_cast<pid_t>(std::strtol(text.data() + at + 6, nullptr, 10));
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

bool readFromProcess(pid_t tid, std::uint64_t from, void* into, std::size_t length) {
    iovec local{into, length};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(from)), length};
    // process_vm_readv() may copy only part of the range when a later page is not mapped. Only a
    // full copy counts as success, and after false the buffer may hold a partial one. A length of
    // zero is refused without a call.
    return length > 0 && ::process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

// The address at `from` in the thread's memory, of `length` bytes, as the
// socket `descriptor` of the thread's is asked to reach it: none where it
// is no TCP or UDP socket's.
std::optional<TracedConnection> connectionAt(pid_t tid, int descriptor, std::uint64_t from,
                                             std::uint64_t length) {
    sockaddr_storage address{};
    // The length comes from the traced thread, so it is capped at the size of the local buffer.
    // Fewer bytes than the family field needs cannot be interpreted at all; a shorter address
    // leaves the rest of the buffer zero.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof address);
    if (size < sizeof(sa_family_t) || !readFromProcess(tid, from, &address, size)) {
        return std::nullopt;
    }
    TracedConnection connection;
    connection.descriptor = descriptor;
    std::array<char, INET6_ADDRSTRLEN> text{};
    // The family alone is not enough: the given length must cover the whole structure. An AF_INET6
    // address passed with 16 bytes gives none, as sockaddr_in6 takes 28.
    if (address.ss_family == AF_INET && size >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address, sizeof ipv4);
        if (::inet_ntop(AF_INET, &ipv4.sin_addr, text.data(), text.size()) == nullptr) {
            return std::nullopt;
        }
        // Ports are stored in network byte order: the bytes 0x01 0xBB become 443.
        connection.port = ntohs(ipv4.sin_port);
    } else if (address.ss_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &address, sizeof ipv6);
        const bool mapped = IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr);
        // An IPv4 address mapped into IPv6 sits in the last four bytes, 12 to 15. Printing just
        // those gives the same text as an AF_INET address would, so both spellings of one
        // destination compare alike.
        const void* bytes = mapped ? static_cast<const void*>(&ipv6.sin6_addr.s6_addr[12]) : &ipv6.sin6_addr;
        if (::inet_ntop(mapped ? AF_INET : AF_INET6, bytes, text.data(), text.size()) == nullptr) {
            return std::nullopt;
        }
        connection.port = ntohs(ipv6.sin6_port);
    } else {
        return std::nullopt;
    }
    connection.address = text.data();
    const std::string socket =
        "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(connection.descriptor);
    std::array<char, 32> protocol{};
    // Asks the kernel for the protocol name of the socket behind the descriptor's link; this fails
    // for anything that is not a socket. One byte is held back so the name stays terminated.
    const ssize_t named =
        ::getxattr(socket.c_str(), "system.sockprotoname", protocol.data(), protocol.size() - 1);
    if (named <= 0) {
        return std::nullopt;
    }
    const std::string_view name(protocol.data());
    // Prefixes are compared because the IPv6 sockets report "UDPv6" and "TCPv6".
    if (name.starts_with("UDP")) {
        connection.datagram = true;
    } else if (!name.starts_with("TCP")) {
        return std::nullopt;
    }
    return connection;
}

std::optional<TracedConnection> connectionOf(const seccomp_notif& request) {
    // Takes the arguments in the order of connect(): descriptor, address, length. The call number
    // is not checked here, so the caller has to pass a request of that shape.
    return connectionAt(static_cast<pid_t>(request.pid), static_cast<int>(request.data.args[0]),
                        request.data.args[1], request.data.args[2]);
}

// The most messages of one sendmmsg() whose addresses are read.
constexpr std::size_t maximumMessagesRead = 64;

// Where a held send goes: each address it names once, as a datagram's,
// or as a TCP connection's where the send also connects (TCP Fast Open). A
// send to a connected socket names none, and one that is neither gives
// none either.
std::vector<TracedConnection> destinationsOf(pid_t tid, long call, const CallArguments& arguments) {
    const auto descriptor = static_cast<int>(arguments[0]);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> addresses;
    std::uint64_t flags = 0;
    // Each branch collects pairs of address pointer and length, plus the flags, from where that
    // call keeps them. A call of another kind leaves the list empty and so gives no destinations.
    if (call == __NR_sendto) {
        addresses.emplace_back(arguments[4], arguments[5]);
        flags = arguments[3];
    } else if (call == __NR_sendmsg) {
        msghdr message{};
        if (readFromProcess(tid, arguments[1], &message, sizeof message)) {
            addresses.emplace_back(reinterpret_cast<std::uintptr_t>(message.msg_name), message.msg_namelen);
        }
        flags = arguments[2];
    } else if (call == __NR_sendmmsg) {
        // The count is narrowed to unsigned, as the kernel takes it, before the cap, so stray
        // upper register bits cannot enlarge it and the allocation stays bounded.
        std::vector<mmsghdr> messages(std::min<std::size_t>(
            static_cast<std::size_t>(static_cast<unsigned>(arguments[2])), maximumMessagesRead));
        if (!messages.empty() &&
            readFromProcess(tid, arguments[1], messages.data(), messages.size() * sizeof(mmsghdr))) {
            for (const mmsghdr& message : messages) {
                addresses.emplace_back(reinterpret_cast<std::uintptr_t>(message.msg_hdr.msg_name),
                                       message.msg_hdr.msg_namelen);
            }
        }
        flags = arguments[3];
    }
    std::vector<TracedConnection> found;
    for (const auto& [from, length] : addresses) {
        // A null pointer means the message names no address.
        if (from == 0) {
            continue;
        }
        std::optional<TracedConnection> connection = connectionAt(tid, descriptor, from, length);
        // A TCP address counts only with MSG_FASTOPEN, since without it the send does not connect.
        // Several messages to one destination leave a single entry: three datagrams to the same
        // address and port give one.
        if (connection && (connection->datagram || (flags & MSG_FASTOPEN) != 0) &&
            std::find(found.begin(), found.end(), *connection) == found.end()) {
            found.push_back(std::move(*connection));
        }
    }
    return found;
}

// A path the thread names at `from`, read while its call waits: none where
// it cannot be read whole. Read a page at a time, as its end may be where
// the thread's memory ends.
std::optional<std::string> pathAt(pid_t tid, std::uint64_t from) {
    constexpr std::size_t page = 4096;
    std::array<char, PATH_MAX> text{};
    std::size_t filled = 0;
    while (filled < text.size()) {
        const std::uint64_t at = from + filled;
        // Each read stops at the next 4096-byte boundary. From an address 4000 bytes into a page,
        // the first read takes 96 bytes and the second the remaining 4000 of PATH_MAX, so a string
        // ending just before unmapped memory is still read.
        const std::size_t size =
            std::min<std::size_t>(page - static_cast<std::size_t>(at % page), text.size() - filled);
        if (!readFromProcess(tid, at, text.data() + filled, size)) {
            return std::nullopt;
        }
        const auto* end = static_cast<const char*>(std::memchr(text.data() + filled, '\0', size));
        if (end != nullptr) {
            return std::string(text.data(), static_cast<std::size_t>(end - text.data()));
        }
        filled += size;
    }
    // PATH_MAX bytes without a terminator are no path the kernel would accept.
    return std::nullopt;
}

// `path` as the thread named it from the folder `folder` (a descriptor of
// its, or AT_FDCWD), made absolute.
std::optional<std::string> absolutePath(pid_t tid, std::int64_t folder, std::string path) {
    if (path.empty() || path.front() == '/') {
        return path.empty() ? std::nullopt : std::optional(std::move(path));
    }
    const std::optional<std::string> base =
        folder == AT_FDCWD ? linkOf(tid, "cwd") : linkOf(tid, ("fd/" + std::to_string(folder)).c_str());
    if (!base) {
        return std::nullopt;
    }
    // Only joins the two texts: "." and ".." parts and links stay in the result. The slash is left
    // out when the folder is the root, so "a" becomes "/a" and not "//a".
    return (base->ends_with('/') ? *base : *base + "/") + path;
}

// The file a held open for writing, or rename, names: none for a call
// that cannot change one, or whose path cannot be read.
std::optional<WrittenFile> writtenFileOf(const seccomp_notif& request) {
    const auto tid = static_cast<pid_t>(request.pid);
    const auto& arguments = request.data.args;
    // A folder descriptor is a 32-bit int in a 64-bit argument. Taking the low half and extending
    // its sign turns 0xFFFFFF9C into -100, so it matches AT_FDCWD whatever the upper half holds.
    const auto signedOf = [](std::uint64_t argument) {
        return static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(argument)));
    };
    std::int64_t folder = AT_FDCWD;
    std::uint64_t name = 0;
    // Starts as a writing flag so that the renames, which carry no open flags, pass the check
    // below.
    std::uint64_t flags = O_WRONLY;
    switch (request.data.nr) {
    case __NR_openat:
        folder = signedOf(arguments[0]);
        name = arguments[1];
        flags = arguments[2];
        break;
    case __NR_openat2: {
        // The flags are the first 64-bit field of the open_how structure the third argument points
        // at, so reading eight bytes is enough.
        std::uint64_t how = 0;
        if (!readFromProcess(tid, arguments[2], &how, sizeof how)) {
            return std::nullopt;
        }
        folder = signedOf(arguments[0]);
        name = arguments[1];
        flags = how;
        break;
    }
    case __NR_renameat2:
#if defined(__NR_renameat)
    case __NR_renameat:
#endif
        // For a rename the new name matters, as that is the file being put in place; the old
        // folder and name come first in the arguments and are skipped.
        folder = signedOf(arguments[2]);
        name = arguments[3];
        break;
#if defined(__NR_open)
    case __NR_open:
        name = arguments[0];
        flags = arguments[1];
        break;
    case __NR_creat:
        name = arguments[0];
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case __NR_rename:
        name = arguments[1];
        break;
#endif
    default:
        return std::nullopt;
    }
    // O_RDONLY is 0, so a plain read has none of these bits. O_CREAT counts even with reading
    // only, as the open may then make the file.
    if ((flags & writingOpenFlags) == 0) {
        return std::nullopt;
    }
    std::optional<std::string> named = pathAt(tid, name);
    std::optional<std::string> path = named ? absolutePath(tid, folder, std::move(*named)) : std::nullopt;
    if (!path) {
        return std::nullopt;
    }
    WrittenFile written{std::move(*path), 0};
    struct stat before {};
    // An append without truncation keeps the existing contents, so what is new starts at the
    // current size: 120 for a log of 120 bytes. In the other cases the start stays 0. This has to
    // run before the call goes on, or the size would include new data.
    if ((flags & O_APPEND) != 0 && (flags & O_TRUNC) == 0 && ::stat(written.path.c_str(), &before) == 0 &&
        S_ISREG(before.st_mode)) {
        written.from = static_cast<std::uint64_t>(before.st_size);
    }
    return written;
}

// Lists the same calls as the switch in writtenFileOf, and the two have to stay in step. It looks
// at the number alone, so it is also true for an openat() that only reads. Some architectures lack
// the older calls, hence the conditions.
bool writesAFile(long call) noexcept {
    switch (call) {
    case __NR_openat:
    case __NR_openat2:
    case __NR_renameat2:
#if defined(__NR_renameat)
    case __NR_renameat:
#endif
#if defined(__NR_open)
    case __NR_open:
    case __NR_creat:
    case __NR_rename:
#endif
        return true;
    default:
        return false;
    }
}

} // namespace quorvel::platform::tracee
