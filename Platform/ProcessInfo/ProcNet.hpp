#pragma once

#include "Platform/ProcessInfo/ProcessTable.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The children and sockets of processes as /proc shows them to their own user: the
// descriptor links of /proc/PID/fd ("socket:[INODE]") and the kernel's
// tables of the process's network namespace (/proc/PID/net/tcp and its
// siblings), which name each socket by the same inode.
namespace quorvel::platform::procnet {

enum class Transport { tcp, udp };

// One line of a socket table.
struct SocketEntry {
    std::uint64_t inode = 0;
    Transport transport = Transport::tcp;
    // In network order; an IPv4 address, or an IPv4-mapped IPv6 one
    // (::ffff:a.b.c.d), is `isIPv6` false with its four bytes first.
    std::array<std::uint8_t, 16> remoteAddress{};
    bool isIPv6 = false;
    std::uint16_t remotePort = 0;
    std::array<std::uint8_t, 16> localAddress{};
    std::uint16_t localPort = 0;
    // The kernel's state number: 0x0A is a TCP socket that listens.
    std::uint8_t state = 0;
    // The user the socket belongs to.
    std::uint32_t uid = 0;

    bool isListening() const noexcept { return transport == Transport::tcp && state == 0x0A; }
    friend bool operator==(const SocketEntry&, const SocketEntry&) = default;
};

// The lines of one table after its header; a line that does not read is
// skipped. `ipv6` tells the tcp6/udp6 form (four host-order words per
// address) from the tcp/udp one (one host-order word).
std::vector<SocketEntry> parseSocketTable(std::string_view text, Transport transport, bool ipv6);

// The inode of a descriptor link's text "socket:[INODE]"; none for other
// files.
std::optional<std::uint64_t> socketInode(std::string_view linkText) noexcept;

// The descriptor links of one process.
struct DescriptorListing {
    // Every descriptor the process has open.
    std::size_t count = 0;
    // The socket inodes among the first `limit` descriptors, in the
    // folder's order.
    std::vector<std::pair<std::int32_t, std::uint64_t>> sockets;
    // The paths the others among them name in the folder tree (the links
    // that start with "/"), a deleted file's left out, in the same order.
    std::vector<std::string> paths;
};

// Fails with the reason the folder cannot be read: EACCES for another
// user's process or one that made itself non-dumpable, ENOENT for one that
// has ended.
std::optional<DescriptorListing> listDescriptors(const std::filesystem::path& procRoot, ProcessID pid,
                                                 std::size_t limit, std::error_code& error);

// The children of every thread of the process, as the kernel lists them in
// /proc/PID/task/TID/children; empty when none can be read. The kernel does
// not promise the lists while processes fork and end, so a child may be
// missing from one look.
std::vector<ProcessID> childProcesses(const std::filesystem::path& procRoot, ProcessID pid);

// The arguments of /proc/PID/cmdline from at most `limit` bytes of it; the
// one the limit cuts, and any that is not UTF-8, left out.
std::vector<std::string> boundedArguments(const std::filesystem::path& procRoot, ProcessID pid,
                                          std::size_t limit);

// One table of the namespace the process lives in (tcp, tcp6, udp or udp6);
// empty when it cannot be read.
std::vector<SocketEntry> readSocketTable(const std::filesystem::path& procRoot, ProcessID pid,
                                         Transport transport, bool ipv6);

// Who listens for TCP on `port` of the IPv4 address `address`, or of every
// address: the socket's owner, whom the tables name to every user, and the
// process that holds it, where this user may look into it. None when no
// socket listens there.
struct TCPListener {
    std::uint32_t uid = 0;
    std::optional<ProcessID> pid;
    friend bool operator==(const TCPListener&, const TCPListener&) = default;
};
std::optional<TCPListener> tcpListener(const std::filesystem::path& procRoot,
                                       const std::array<std::uint8_t, 4>& address, std::uint16_t port);

// The process of this user that holds the socket of that inode, where this
// user may look into it.
std::optional<ProcessID> processHoldingSocket(const std::filesystem::path& procRoot, std::uint64_t socket);

// The four tables; a table that cannot be read adds nothing.
std::vector<SocketEntry> readSocketTables(const std::filesystem::path& procRoot, ProcessID pid);

} // namespace quorvel::platform::procnet
