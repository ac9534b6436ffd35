#pragma once

#include "KeysteadBridge/Activity/AgentNetworkActivity.hpp"
#include "KeysteadBridge/Activity/InjectedProcessTree.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace quorvel {

enum class AgentNetworkSocketTransport { tcp, udp, unsupported };

struct AgentNetworkIPAddress {
    enum class Family { ipv4, ipv6, unsupported };
    Family family = Family::unsupported;
    std::vector<std::uint8_t> bytes{};

    static AgentNetworkIPAddress ipv4(std::vector<std::uint8_t> bytes) {
        return {Family::ipv4, std::move(bytes)};
    }
    static AgentNetworkIPAddress ipv6(std::vector<std::uint8_t> bytes) {
        return {Family::ipv6, std::move(bytes)};
    }
    bool operator==(const AgentNetworkIPAddress&) const = default;
};

struct AgentNetworkSocketMetadata {
    std::int32_t fileDescriptor = 0;
    // Tells apart two sockets behind one descriptor number: the socket's
    // inode.
    std::uint64_t socketGeneration = 0;
    AgentNetworkSocketTransport transport = AgentNetworkSocketTransport::unsupported;
    AgentNetworkIPAddress remoteAddress{};
    std::uint16_t remotePort = 0;
    bool isListening = false;
    bool operator==(const AgentNetworkSocketMetadata&) const = default;
};

struct AgentNetworkSocketBatch {
    std::vector<AgentNetworkSocketMetadata> sockets{};
    bool wasTruncated = false;
};

struct AgentNetworkInspectionResult {
    std::vector<AgentNetworkSocketObservation> observations{};
    AgentNetworkCaptureCoverage coverage = AgentNetworkCaptureCoverage::observed;
    // Sorted by their text.
    std::vector<std::string> failedProcessIdentityKeys{};
};

// The connected TCP and UDP sockets of the processes of one sample, from
// /proc and with the rights of the user alone: a process of another user,
// or one that made itself non-dumpable, cannot be looked into and makes the
// picture partial, as every limit that cuts it does. No traffic is seen.
namespace AgentNetworkSocketInspector {

inline constexpr std::int64_t standardProcessLimit = 256;
inline constexpr std::int64_t standardSocketBudget = 4096;

// Lists a process's sockets, at most `limit` descriptors; fails with the
// reason the process cannot be looked into.
using SocketLister = std::function<std::optional<AgentNetworkSocketBatch>(
    std::int32_t pid, std::int64_t limit, std::error_code& error)>;

// The system's lister: reads each network namespace's tables at most once.
SocketLister systemLister();
// The same, for one watcher's every inspection: a socket once found in the
// tables is not looked up again while it lives (see SocketResolver).
SocketLister rememberingSystemLister();

AgentNetworkInspectionResult inspect(const std::vector<InjectedProcessTreeSample>& samples, platform::Date at,
                                     std::int64_t processLimit = standardProcessLimit,
                                     std::int64_t socketBudget = standardSocketBudget);
AgentNetworkInspectionResult inspect(const std::vector<InjectedProcessTreeSample>& samples, platform::Date at,
                                     std::int64_t processLimit, std::int64_t socketBudget,
                                     const SocketLister& lister);

std::optional<std::string> addressText(const AgentNetworkIPAddress& address);
// Depth below the first sample by identity key; a process whose parent is
// not among the samples is at 0.
std::map<std::string, std::int64_t> processDepths(const std::vector<InjectedProcessTreeSample>& samples);

} // namespace AgentNetworkSocketInspector

} // namespace quorvel
