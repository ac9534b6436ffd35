/*
 * Reads the kernel's socket tables, descriptor links and child lists from a /proc folder and joins
 * them by inode. A table line tells the addresses, the owner and the inode of a socket; the links
 * in a process's fd folder tell which process holds that inode. tcpListener goes that whole way,
 * from a port to a table entry to processHoldingSocket, which walks the processes through
 * listDescriptors. Nothing is kept between calls, and processes may start or end during one, so a
 * result describes a moment that may have passed.
 */
#include "Platform/ProcessInfo/ProcNet.hpp"

#include "Platform/Files/FileIO.hpp"
#include "Platform/ProcessInfo/ProcFormat.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace quorvel::platform::procnet {

namespace {

// The default limit of readWhole, so that a huge table cannot take unbounded memory.
constexpr std::size_t maximumTableSize = 64u * 1024u * 1024u;

// Takes the next field off the front of `line`, so successive calls walk along the columns. Once
// nothing but blanks is left, it returns an empty view and empties the line; callers may therefore
// ask for more fields than a short line has and check only the ones they use.
std::string_view nextField(std::string_view& line) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    // Without a later blank the search gives npos, and the minimum turns that into the rest of the
    // line.
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

template <class Number>
bool hexNumber(std::string_view text, Number& value) {
    if (text.empty()) {
        return false;
    }
    // The width of Number is the range check: a value that does not fit in it is an error, not a
    // shortened number. No "0x" prefix is accepted.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it
// carries, as a socket of either family that talks to an IPv4 peer.
void unmapIPv4(std::array<std::uint8_t, 16>& address, bool& isIPv6) {
    constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (isIPv6 && std::equal(mappedPrefix.begin(), mappedPrefix.end(), address.begin())) {
        std::memmove(address.data(), address.data() + 12, 4);
        // The twelve bytes behind the IPv4 address must be 0, as for an address read from an IPv4
        // table. Comparing entries and the address test in tcpListener both look at the whole
        // array.
        std::fill(address.begin() + 4, address.end(), 0);
        isIPv6 = false;
    }
}

// "ADDRESS:PORT" as the kernel prints it: each 32-bit word of the address
// in the byte order of this machine, the port in host order.
bool endpoint(std::string_view text, bool ipv6, std::array<std::uint8_t, 16>& address, bool& isIPv6,
              std::uint16_t& port) {
    const std::size_t colon = text.find(':');
    const std::size_t digits = ipv6 ? 32 : 8;
    // The colon's place proves the address has exactly 8 or 32 digits, so the substr calls below
    // stay inside it; a missing colon is npos and fails the same test. The port may have at most
    // four digits.
    if (colon != digits || !hexNumber(text.substr(colon + 1), port) || text.size() - colon - 1 > 4) {
        return false;
    }
    address.fill(0);
    for (std::size_t word = 0; word < digits / 8; ++word) {
        std::uint32_t value = 0;
        if (!hexNumber(text.substr(word * 8, 8), value)) {
            return false;
        }
        // Copying the word's bytes as they lie in memory undoes the kernel's printing and leaves
        // network order. On a little-endian machine "0100007F:0050" becomes the bytes 127, 0, 0, 1
        // and port 80.
        std::memcpy(address.data() + word * 4, &value, 4);
    }
    isIPv6 = ipv6;
    unmapIPv4(address, isIPv6);
    return true;
}

// Reads a file to its end or to `limit` bytes. The caller is not told of a cut, so one that must
// know asks for a byte more than it wants, as boundedArguments does. An empty file gives an empty
// string; a failed open or read gives no value, even if some text had already arrived.
std::optional<std::string> readWhole(const std::string& path, std::size_t limit = maximumTableSize) {
    // Declared before the open and alive until the return, so the user's own group applies to the
    // open and to the reads alike.
    const UserGroupReading asUser;
    const files::Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.isOpen()) {
        return std::nullopt;
    }
    std::string text;
    char buffer[64 * 1024];
    bool cut = false;
    while (!cut) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        // The test comes after a whole buffer was added, so the text can briefly exceed the limit
        // before it is cut back. A file of exactly `limit` bytes is not cut.
        if (text.size() > limit) {
            text.resize(limit);
            cut = true;
        }
    }
    return text;
}

std::string processPath(const std::filesystem::path& procRoot, ProcessID pid, std::string_view name) {
    std::string path = procRoot.native();
    if (!path.ends_with('/')) {
        path += '/';
    }
    path += std::to_string(pid);
    path += '/';
    path += name;
    return path;
}

struct FolderCloser {
    // unique_ptr calls this only for a pointer that is not null, so a failed opendir needs no
    // check here.
    void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

} // namespace

std::vector<SocketEntry> parseSocketTable(std::string_view text, Transport transport, bool ipv6) {
    std::vector<SocketEntry> entries;
    // The search starts at the newline that ends the header, which skips the header itself. A text
    // without a newline has no entries.
    std::size_t offset = text.find('\n');
    while (offset != std::string_view::npos && offset < text.size()) {
        const std::size_t end = std::min(text.find('\n', offset + 1), text.size());
        std::string_view line = text.substr(offset + 1, end - offset - 1);
        // Advanced before any `continue` below, or a line that does not read would be looked at
        // forever.
        offset = end;
        SocketEntry entry;
        entry.transport = transport;
        const std::string_view slot = nextField(line);
        // A table line opens with its slot number and a colon, as in "0:". The empty rest after
        // the last newline fails here too.
        if (slot.empty() || slot.back() != ':') {
            continue;
        }
        // The local address's family is read but not kept: the entry's isIPv6 describes the remote
        // address alone. A mapped local address has still been turned into its four IPv4 bytes.
        bool localIPv6 = false;
        const std::string_view local = nextField(line);
        const std::string_view remote = nextField(line);
        const std::string_view state = nextField(line);
        if (!endpoint(local, ipv6, entry.localAddress, localIPv6, entry.localPort) ||
            !endpoint(remote, ipv6, entry.remoteAddress, entry.isIPv6, entry.remotePort) ||
            state.size() != 2 || !hexNumber(state, entry.state)) {
            continue;
        }
        // tx:rx queues, timer and retransmits, the uid, the timeout, then
        // the inode.
        for (int skipped = 0; skipped < 3; ++skipped) {
            (void)nextField(line);
        }
        const std::string_view uid = nextField(line);
        // The uid and the inode are decimal, unlike the hexadecimal addresses, ports and state
        // before them.
        const auto [uidEnd, uidError] = std::from_chars(uid.data(), uid.data() + uid.size(), entry.uid);
        if (uid.empty() || uidError != std::errc() || uidEnd != uid.data() + uid.size()) {
            continue;
        }
        (void)nextField(line);
        // The columns after the inode differ between the tables and are not read.
        const std::string_view inode = nextField(line);
        const auto [last, error] = std::from_chars(inode.data(), inode.data() + inode.size(), entry.inode);
        if (inode.empty() || error != std::errc() || last != inode.data() + inode.size()) {
            continue;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::optional<std::uint64_t> socketInode(std::string_view linkText) noexcept {
    constexpr std::string_view prefix = "socket:[";
    if (!linkText.starts_with(prefix) || !linkText.ends_with(']')) {
        return std::nullopt;
    }
    // A text that passed both tests is at least "socket:[]", nine characters, so the subtraction
    // cannot wrap. "socket:[4711]" has 13, which leaves 13 - 8 - 1 = 4 digits.
    const std::string_view digits = linkText.substr(prefix.size(), linkText.size() - prefix.size() - 1);
    std::uint64_t inode = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return inode;
}

// Works in two passes: the folder is read to its end for the count and the first `limit` numbers,
// then the links of those numbers are read. With a limit of 2 and five open descriptors, count is
// 5 while at most two links appear in the result.
std::optional<DescriptorListing> listDescriptors(const std::filesystem::path& procRoot, ProcessID pid,
                                                 std::size_t limit, std::error_code& error) {
    error.clear();
    const std::string folderPath = processPath(procRoot, pid, "fd");
    std::unique_ptr<DIR, FolderCloser> folder;
    {
        const UserGroupReading asUser;
        folder.reset(::opendir(folderPath.c_str()));
    }
    if (!folder) {
        error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
        return std::nullopt;
    }
    DescriptorListing listing;
    std::vector<std::int32_t> descriptors;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // has to be 0 before the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        std::int32_t fd = 0;
        const std::string_view name(entry->d_name);
        const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), fd);
        // This also passes over "." and "..", which are no descriptors.
        if (failed != std::errc() || end != name.data() + name.size()) {
            continue;
        }
        ++listing.count;
        if (descriptors.size() < limit) {
            descriptors.push_back(fd);
        }
    }
    if (errno != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    const UserGroupReading asUser;
    std::string link = folderPath + '/';
    // Everything before `base` stays in place while the number behind it changes. For
    // "/proc/7/fd/" it is 11, and the name handed to readlinkat is just "3", looked up in the
    // folder already open.
    const std::size_t base = link.size();
    std::array<char, 4096> target{};
    constexpr std::string_view deleted = " (deleted)";
    for (const std::int32_t fd : descriptors) {
        link.resize(base);
        link += std::to_string(fd);
        const ssize_t length =
            ::readlinkat(::dirfd(folder.get()), link.c_str() + base, target.data(), target.size());
        // A descriptor closed since the first pass has no link any more and is passed over, though
        // it stays in the count. A link that fills the buffer may have been cut, and half a path
        // would name another file.
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            continue;
        }
        const std::string_view text(target.data(), static_cast<std::size_t>(length));
        if (const auto inode = socketInode(text)) {
            listing.sockets.emplace_back(fd, *inode);
        } else if (text.starts_with('/') && !text.ends_with(deleted)) {
            listing.paths.emplace_back(text);
        }
    }
    return listing;
}

std::vector<ProcessID> childProcesses(const std::filesystem::path& procRoot, ProcessID pid) {
    std::vector<ProcessID> found;
    if (pid <= 0) {
        return found;
    }
    const std::string tasks = processPath(procRoot, pid, "task");
    std::unique_ptr<DIR, FolderCloser> folder(::opendir(tasks.c_str()));
    if (!folder) {
        return found;
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        // A thread's folder is named by its number; the first character is enough to leave out "."
        // and "..".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        const auto list = readWhole(tasks + '/' + entry->d_name + "/children", 1024 * 1024);
        // A thread may end between the listing and this read; the others still count.
        if (!list) {
            continue;
        }
        std::string_view text = *list;
        while (!text.empty()) {
            const std::size_t end = std::min(text.find(' '), text.size());
            ProcessID child = 0;
            const auto [last, error] = std::from_chars(text.data(), text.data() + end, child);
            if (error == std::errc() && last == text.data() + end && child > 0) {
                found.push_back(child);
            }
            // Removes the number and the blank behind it. "12 34 " shrinks to "34 " and then to
            // nothing; the minimum covers a last number without a blank.
            text.remove_prefix(std::min(end + 1, text.size()));
        }
    }
    return found;
}

std::vector<std::string> boundedArguments(const std::filesystem::path& procRoot, ProcessID pid,
                                          std::size_t limit) {
    if (pid <= 0) {
        return {};
    }
    // One byte more than the limit tells a record that was cut.
    const auto record = readWhole(processPath(procRoot, pid, "cmdline"), limit + 1);
    if (!record) {
        return {};
    }
    const bool cut = record->size() > limit;
    // The extra byte only answers whether there was more and is not parsed. With a limit of 4, the
    // record "ab\0cd\0" is read as five bytes, parsed as "ab\0c" and marked as cut, so "ab" is the
    // only argument.
    return procfs::parseArguments(std::string_view(*record).substr(0, limit), cut);
}

std::vector<SocketEntry> readSocketTable(const std::filesystem::path& procRoot, ProcessID pid,
                                         Transport transport, bool ipv6) {
    const char* name =
        transport == Transport::tcp ? (ipv6 ? "net/tcp6" : "net/tcp") : (ipv6 ? "net/udp6" : "net/udp");
    const auto text = readWhole(processPath(procRoot, pid, name));
    return text ? parseSocketTable(*text, transport, ipv6) : std::vector<SocketEntry>{};
}

// Looks through the IPv4 table first and opens the IPv6 one only when that had no match. The
// tables are those under the root's own net folder, not those of a chosen process. The port is in
// host order and the address in network order, as in SocketEntry.
std::optional<TCPListener> tcpListener(const std::filesystem::path& procRoot,
                                       const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
    std::optional<SocketEntry> found;
    for (const bool ipv6 : {false, true}) {
        const char* name = ipv6 ? "net/tcp6" : "net/tcp";
        const auto text = readWhole((procRoot / name).string());
        if (!text) {
            continue;
        }
        for (const SocketEntry& entry : parseSocketTable(*text, Transport::tcp, ipv6)) {
            // An IPv6 socket on every address takes the IPv4 ones too.
            const bool everyAddress = std::all_of(entry.localAddress.begin(), entry.localAddress.end(),
                                                  [](auto b) { return b == 0; });
            // The zero tail keeps an IPv6 address that merely begins with the same four bytes from
            // matching.
            const bool thisAddress = std::equal(address.begin(), address.end(), entry.localAddress.begin()) &&
                                     std::all_of(entry.localAddress.begin() + 4, entry.localAddress.end(),
                                                 [](auto b) { return b == 0; });
            if (entry.isListening() && entry.localPort == port && (everyAddress || thisAddress)) {
                found = entry;
                break;
            }
        }
        if (found) {
            break;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    // The owner comes from the table and is known even when the holder's descriptors may not be
    // read; the pid is then left empty.
    return TCPListener{found->uid, processHoldingSocket(procRoot, found->inode)};
}

std::optional<ProcessID> processHoldingSocket(const std::filesystem::path& procRoot, std::uint64_t socket) {
    // Read with readdir: processes come and go while the folder is read,
    // which ends a directory iterator.
    std::unique_ptr<DIR, FolderCloser> folder(::opendir(procRoot.c_str()));
    if (!folder) {
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name(entry->d_name);
        ProcessID pid = 0;
        const auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Leaves out the entries of /proc that are no processes, such as "self" or "net".
        if (name.empty() || bad != std::errc() || end != name.data() + name.size()) {
            continue;
        }
        std::error_code unreadable;
        // A process that has ended or belongs to another user fails here and is passed over. Only
        // sockets among a process's first 65536 descriptors can be found.
        const auto descriptors = listDescriptors(procRoot, pid, 65536, unreadable);
        if (!descriptors) {
            continue;
        }
        for (const auto& [descriptor, inode] : descriptors->sockets) {
            (void)descriptor;
            if (inode == socket) {
                // Several processes can hold one socket after a fork; the first in the folder's
                // order is the answer.
                return pid;
            }
        }
    }
    return std::nullopt;
}

// The entries come table by table: tcp, tcp6, udp, udp6.
std::vector<SocketEntry> readSocketTables(const std::filesystem::path& procRoot, ProcessID pid) {
    std::vector<SocketEntry> entries;
    for (const Transport transport : {Transport::tcp, Transport::udp}) {
        for (const bool ipv6 : {false, true}) {
            auto read = readSocketTable(procRoot, pid, transport, ipv6);
            entries.insert(entries.end(), read.begin(), read.end());
        }
    }
    return entries;
}

} // namespace quorvel::platform::procnet
