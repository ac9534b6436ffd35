/*
 * Checks the reading of socket tables and descriptor links, first on text built here and then on
 * the live /proc of the test process. The two sources meet at the socket's inode: a descriptor
 * link names it, and the table row with the same inode gives the address, state and owner. The
 * live tests open real sockets and files, so the order of opening, listing and closing decides
 * what can be found. The last test gives the stat parser process names that look like further
 * fields.
 */
#include "Platform/ProcessInfo/ProcFormat.hpp"
#include "Platform/ProcessInfo/ProcNet.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace quorvel::platform::procnet {
namespace {

std::string textOf(const SocketEntry& entry) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(entry.isIPv6 ? AF_INET6 : AF_INET, entry.remoteAddress.data(), text, sizeof text);
    return text;
}

// The kernel's tables open with a line of column names, so the tables built here do too.
const std::string tcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string tcp6Header =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// The words of each address are this machine's byte order, as the kernel
// prints them; the lines are built the same way.
std::string word(const std::array<std::uint8_t, 4>& bytes) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    // Eight hex digits and the final NUL.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

TEST(ProcNetTests, SocketTablesReadIPv4IPv6AndMappedAddresses) {
    // ipv6 picks the table a line is put in, and expectedIPv6 is how the parsed entry must
    // describe itself. The two differ for IPv4 addresses mapped into IPv6.
    struct Case {
        bool ipv6;
        std::string remote;
        std::uint16_t port;
        // The kernel's state number in hex: 01 is established, 06 is time-wait and 0A is
        // listening, the one state for which listening is true below.
        std::string state;
        std::string expectedText;
        bool expectedIPv6;
        bool listening;
    };
    const std::array<std::uint8_t, 4> zero{0, 0, 0, 0};
    const std::array<std::uint8_t, 4> loopback{127, 0, 0, 1};
    // The third word of a mapped address ::ffff:a.b.c.d; the IPv4 address is the fourth word.
    const std::array<std::uint8_t, 4> mappedPrefix{0, 0, 0xff, 0xff};
    const std::array<std::uint8_t, 4> ten{10, 0, 0, 1};
    const std::array<std::uint8_t, 4> ipv6One{0, 0, 0, 1};
    const std::array<std::uint8_t, 4> fe80{0xfe, 0x80, 0, 0};
    const std::array<std::uint8_t, 4> doc{0x20, 0x01, 0x0d, 0xb8};
    const std::array<std::uint8_t, 4> seven{0, 0, 0, 7};
    const std::vector<Case> cases = {
        {false, word(loopback), 0x0CEA, "01", "127.0.0.1", false, false},
        {false, word(zero), 0, "0A", "0.0.0.0", false, true},
        {false, word({192, 0, 2, 7}), 443, "06", "192.0.2.7", false, false},
        {true, word(zero) + word(zero) + word(zero) + word(ipv6One), 8080, "01", "::1", true, false},
        {true, word(zero) + word(zero) + word(mappedPrefix) + word(ten), 5432, "01", "10.0.0.1", false,
         false},
        {true, word(zero) + word(zero) + word(mappedPrefix) + word(loopback), 80, "01", "127.0.0.1", false,
         false},
        {true, word(fe80) + word(zero) + word(zero) + word(ipv6One), 22, "01", "fe80::1", true, false},
        {true, word(doc) + word(zero) + word(zero) + word(seven), 443, "01", "2001:db8::7", true, false},
        {true, word(zero) + word(zero) + word(zero) + word(zero), 0, "0A", "::", true, true},
    };
    for (const Case& entry : cases) {
        const std::string local =
            entry.ipv6 ? word(zero) + word(zero) + word(zero) + word(ipv6One) : word(loopback);
        char port[5];
        // Ports are printed as plain numbers, without the byte order of the address words: 0x0CEA
        // is 3306, and the local 1F90 is 8080.
        std::snprintf(port, sizeof port, "%04X", entry.port);
        const std::string line =
            "   0: " + local + ":1F90 " + entry.remote + ":" + port + " " + entry.state +
            " 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0000000000000000 "
            "20 4 30 10 -1\n";
        const auto parsed =
            parseSocketTable((entry.ipv6 ? tcp6Header : tcpHeader) + line, Transport::tcp, entry.ipv6);
        // Has to stop the test on failure, since parsed[0] of an empty result would be undefined.
        ASSERT_EQ(parsed.size(), 1u) << line;
        EXPECT_EQ(textOf(parsed[0]), entry.expectedText) << line;
        EXPECT_EQ(parsed[0].isIPv6, entry.expectedIPv6) << line;
        EXPECT_EQ(parsed[0].remotePort, entry.port) << line;
        EXPECT_EQ(parsed[0].localPort, 0x1F90) << line;
        EXPECT_EQ(parsed[0].isListening(), entry.listening) << line;
        EXPECT_EQ(parsed[0].inode, 4242u) << line;
        EXPECT_EQ(parsed[0].uid, 1000u) << line;
    }
}

TEST(ProcNetTests, LinesThatDoNotReadAreSkipped) {
    // These lines end too early, have a G among the hex digits, have no number for the inode, lack
    // the leading slot column, or put an address of 32 digits into the IPv4 table, where 8 are
    // expected.
    for (const std::string line :
         {"   0: 0100007F:0CEA\n", "   0: 0100007G:0CEA 00000000:0000 0A x x x x 0 0 5\n",
          "   0: 0100007F:0CEA 00000000:0000 0A 0:0 0:0 0 1000 0 notanumber\n",
          "0100007F:0CEA 00000000:0000 0A 0:0 0:0 0 1000 0 7\n",
          "   0: 00000000000000000000000001000000:0CEA 00000000:0000 0A 0:0 0:0 0 0 0 0 9\n"}) {
        EXPECT_TRUE(parseSocketTable(tcpHeader + line, Transport::tcp, false).empty()) << line;
    }
    EXPECT_TRUE(parseSocketTable("", Transport::udp, false).empty());
}

TEST(ProcNetTests, DescriptorLinksNameTheirSocketInodes) {
    EXPECT_EQ(socketInode("socket:[123456]"), 123456u);
    // The whole text has to match: the socket prefix, at least one digit, nothing but digits, and
    // the closing bracket.
    for (const char* text : {"pipe:[12]", "socket:[]", "socket:[12", "/dev/null", "socket:[1x]"}) {
        EXPECT_FALSE(socketInode(text)) << text;
    }
}

// A socket this process opens shows in its own descriptors and tables.
TEST(ProcNetTests, AListeningSocketOfThisProcessIsFoundThroughItsDescriptor) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero from the initialiser, so the kernel picks a free one and the test cannot
    // collide with a running service. getsockname below asks which it was.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::error_code error;
    const auto listing = listDescriptors("/proc", ::getpid(), 100'000, error);
    ASSERT_TRUE(listing) << error.message();
    // Each socket is a pair of descriptor number and inode. The descriptor finds the pair, and its
    // inode then finds the table row.
    const auto socket = std::find_if(listing->sockets.begin(), listing->sockets.end(),
                                     [&](const auto& entry) { return entry.first == listener; });
    ASSERT_NE(socket, listing->sockets.end());
    const auto tables = readSocketTables("/proc", ::getpid());
    const auto entry = std::find_if(tables.begin(), tables.end(),
                                    [&](const SocketEntry& found) { return found.inode == socket->second; });
    ASSERT_NE(entry, tables.end());
    EXPECT_TRUE(entry->isListening());
    EXPECT_EQ(entry->uid, ::getuid());
    // Whoever asks who holds the port learns its owner and, here, the
    // process.
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);
    EXPECT_EQ(tcpListener("/proc", {127, 0, 0, 1}, port), (TCPListener{::getuid(), ::getpid()}));
    EXPECT_FALSE(tcpListener("/proc", {127, 0, 0, 2}, port));
    ::close(listener);
    // The answer comes from the current tables, so closing the socket is enough to make the
    // listener disappear.
    EXPECT_FALSE(tcpListener("/proc", {127, 0, 0, 1}, port));
    // This number lies far above the highest process number Linux hands out, so there is no such
    // folder in /proc.
    EXPECT_FALSE(listDescriptors("/proc", 0x7ffffff0, 10, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// A file it holds open is listed by its path; one deleted meanwhile is not.
TEST(ProcNetTests, TheFilesAProcessHoldsOpenAreListedByTheirPaths) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string kept = (folder / ("held-" + std::to_string(::getpid()))).string();
    const std::string gone = kept + "-gone";
    const int keptFile = ::open(kept.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // The second file loses its name right after both are open, but its descriptor stays valid.
    // The kernel then shows the link's target with " (deleted)" behind it.
    const int goneFile = ::open(gone.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(keptFile, 0);
    ASSERT_GE(goneFile, 0);
    ::unlink(gone.c_str());
    std::error_code error;
    // The listing has to be taken while both descriptors are open. The cleanup comes before the
    // checks, so a failed ASSERT leaves neither file behind.
    const auto listing = listDescriptors("/proc", ::getpid(), 100'000, error);
    ::close(keptFile);
    ::close(goneFile);
    ::unlink(kept.c_str());
    ASSERT_TRUE(listing) << error.message();
    EXPECT_EQ(std::count(listing->paths.begin(), listing->paths.end(), kept), 1);
    for (const std::string& path : listing->paths) {
        EXPECT_EQ(path.find("-gone"), std::string::npos) << path;
        // Links of pipes and sockets read like "pipe:[12]", so a leading slash shows that the list
        // holds file paths alone.
        EXPECT_EQ(path.front(), '/');
    }
    EXPECT_FALSE(listDescriptors("/proc", 0x7ffffff0, 10, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(ProcNetTests, StatLinesOfZombiesAndStrangeNamesRead) {
    struct Case {
        std::string line;
        std::int32_t parent;
        char state;
        bool exited;
    };
    // Continues each line from field 9 on, which puts 4711 in field 22, the start.
    const std::string tail = " 0 0 0 0 0 0 0 0 0 20 0 1 0 4711 0 0";
    // In the fourth line the name is ") Z 1 2 3", which looks like an exited process with parent
    // 1. Reading on from the last ")" gives state R and parent 9. Z and X are the states that
    // count as exited.
    for (const Case& entry : std::vector<Case>{
             {"40 (sleep) S 39 40 40 0 -1" + tail, 39, 'S', false},
             {"41 (my prog (x)) Z 39 41 41 0 -1" + tail, 39, 'Z', true},
             {"42 (a) b) X 7 1 1 0 -1" + tail, 7, 'X', true},
             {"43 () Z 1 2 3) R 9 43 43 0 -1" + tail, 9, 'R', false},
             {"44 (tab\tname) D 8 44 44 0 -1" + tail, 8, 'D', false},
         }) {
        const auto stat = procfs::parseStat(entry.line);
        ASSERT_TRUE(stat) << entry.line;
        EXPECT_EQ(stat->parent, entry.parent) << entry.line;
        EXPECT_EQ(stat->state, entry.state) << entry.line;
        EXPECT_EQ(stat->hasExited(), entry.exited) << entry.line;
        EXPECT_EQ(stat->startTicks, 4711u) << entry.line;
    }
}

} // namespace
} // namespace quorvel::platform::procnet
