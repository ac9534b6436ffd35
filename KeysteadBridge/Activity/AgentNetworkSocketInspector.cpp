#include "KeysteadBridge/Activity/AgentNetworkSocketInspector.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "Platform/ProcessInfo/ProcNet.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>

namespace quorvel {

namespace procnet = platform::procnet;

namespace {

// The tables of each namespace met in one inspection, read when a socket
// of a process living there is first looked up.
struct NamespaceTables {
    std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, procnet::SocketEntry>> byNamespace;

    const procnet::SocketEntry* find(std::int32_t pid, std::uint64_t inode) {
        const std::uint64_t space = procnet::networkNamespace("/proc", pid).value_or(0);
        auto found = byNamespace.find(space);
        if (found == byNamespace.end()) {
            std::unordered_map<std::uint64_t, procnet::SocketEntry> entries;
            for (const procnet::SocketEntry& entry : procnet::readSocketTables("/proc", pid)) {
                entries.emplace(entry.inode, entry);
            }
            found = byNamespace.emplace(space, std::move(entries)).first;
        }
        const auto entry = found->second.find(inode);
        return entry == found->second.end() ? nullptr : &entry->second;
    }
};

std::optional<std::string> cleaned(std::string_view text, std::size_t limit) {
    std::string out = stripControlCharacters(text, false);
    const std::optional<std::string> trimmed = nonEmptyTrimmed(out);
    if (!trimmed) {
        return std::nullopt;
    }
    std::string kept = stripControlCharacters(*trimmed, false);
    if (kept.empty()) {
        return std::nullopt;
    }
    return boundedText(kept, limit);
}

} // namespace

AgentNetworkSocketInspector::SocketLister AgentNetworkSocketInspector::systemLister() {
    auto tables = std::make_shared<NamespaceTables>();
    return [tables](std::int32_t pid, std::int64_t limit,
                    std::error_code& error) -> std::optional<AgentNetworkSocketBatch> {
        const std::optional<procnet::DescriptorListing> listing = procnet::listDescriptors(
            "/proc", pid, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)), error);
        if (!listing) {
            return std::nullopt;
        }
        AgentNetworkSocketBatch batch;
        batch.wasTruncated = static_cast<std::int64_t>(listing->count) > limit;
        for (const auto& [fd, inode] : listing->sockets) {
            const procnet::SocketEntry* entry = tables->find(pid, inode);
            if (entry == nullptr) {
                continue;
            }
            AgentNetworkSocketMetadata socket;
            socket.fileDescriptor = fd;
            socket.socketGeneration = inode;
            socket.transport = entry->transport == procnet::Transport::tcp ? AgentNetworkSocketTransport::tcp
                                                                           : AgentNetworkSocketTransport::udp;
            socket.remoteAddress =
                entry->isIPv6
                    ? AgentNetworkIPAddress::ipv6({entry->remoteAddress.begin(), entry->remoteAddress.end()})
                    : AgentNetworkIPAddress::ipv4(
                          {entry->remoteAddress.begin(), entry->remoteAddress.begin() + 4});
            socket.remotePort = entry->remotePort;
            socket.isListening = entry->isListening();
            batch.sockets.push_back(std::move(socket));
        }
        return batch;
    };
}

std::optional<std::string> AgentNetworkSocketInspector::addressText(const AgentNetworkIPAddress& address) {
    if (address.family == AgentNetworkIPAddress::Family::ipv4 && address.bytes.size() == 4) {
        return std::to_string(address.bytes[0]) + "." + std::to_string(address.bytes[1]) + "." +
               std::to_string(address.bytes[2]) + "." + std::to_string(address.bytes[3]);
    }
    if (address.family == AgentNetworkIPAddress::Family::ipv6 && address.bytes.size() == 16) {
        char text[INET6_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text) == nullptr) {
            return std::nullopt;
        }
        return std::string(text);
    }
    return std::nullopt;
}

std::map<std::string, std::int64_t>
AgentNetworkSocketInspector::processDepths(const std::vector<InjectedProcessTreeSample>& samples) {
    std::map<std::string, std::int64_t> depths;
    if (samples.empty()) {
        return depths;
    }
    std::unordered_map<std::int32_t, const InjectedProcessTreeSample*> byPID;
    for (const InjectedProcessTreeSample& sample : samples) {
        byPID.emplace(sample.pid, &sample);
    }
    depths[samples.front().identityKey()] = 0;
    for (const InjectedProcessTreeSample& sample : samples) {
        // The chain up to a process of known depth, then down again.
        std::vector<const InjectedProcessTreeSample*> chain;
        std::set<std::int32_t> onChain;
        const InjectedProcessTreeSample* current = &sample;
        std::int64_t base = 0;
        bool known = false;
        while (true) {
            if (const auto found = depths.find(current->identityKey()); found != depths.end()) {
                base = found->second;
                known = true;
                break;
            }
            if (!onChain.insert(current->pid).second) {
                break;
            }
            chain.push_back(current);
            const auto parent = byPID.find(current->ppid);
            if (parent == byPID.end()) {
                break;
            }
            current = parent->second;
        }
        if (!known) {
            // The top of the chain has no parent among the samples (or
            // closes a loop): it is at 0, and stays unstored.
            base = 0;
            if (!chain.empty()) {
                chain.pop_back();
            }
        }
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
            base += 1;
            depths[(*link)->identityKey()] = base;
        }
    }
    return depths;
}

AgentNetworkInspectionResult
AgentNetworkSocketInspector::inspect(const std::vector<InjectedProcessTreeSample>& samples, platform::Date at,
                                     std::int64_t processLimit, std::int64_t socketBudget) {
    return inspect(samples, at, processLimit, socketBudget, systemLister());
}

AgentNetworkInspectionResult
AgentNetworkSocketInspector::inspect(const std::vector<InjectedProcessTreeSample>& samples, platform::Date at,
                                     std::int64_t processLimit, std::int64_t socketBudget,
                                     const SocketLister& lister) {
    AgentNetworkInspectionResult result;
    bool partial = false;
    const std::size_t taken =
        std::min(samples.size(), static_cast<std::size_t>(std::max<std::int64_t>(processLimit, 0)));
    partial = samples.size() > taken;
    const std::vector<InjectedProcessTreeSample> inspected(
        samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
    std::int64_t budget = std::max<std::int64_t>(socketBudget, 0);
    const std::map<std::string, std::int64_t> depths = processDepths(inspected);
    for (const InjectedProcessTreeSample& sample : inspected) {
        if (budget <= 0) {
            partial = true;
            break;
        }
        std::error_code error;
        std::optional<AgentNetworkSocketBatch> batch = lister(sample.pid, budget, error);
        if (!batch) {
            result.failedProcessIdentityKeys.push_back(sample.identityKey());
            partial = true;
            continue;
        }
        if (static_cast<std::int64_t>(batch->sockets.size()) > budget) {
            batch->sockets.resize(static_cast<std::size_t>(budget));
            partial = true;
        }
        partial = partial || batch->wasTruncated;
        const std::string key = sample.identityKey();
        const auto depth = depths.find(key);
        for (const AgentNetworkSocketMetadata& socket : batch->sockets) {
            const std::optional<std::string> address = addressText(socket.remoteAddress);
            if (socket.isListening || socket.remotePort == 0 || !address ||
                socket.transport == AgentNetworkSocketTransport::unsupported) {
                continue;
            }
            const bool tcp = socket.transport == AgentNetworkSocketTransport::tcp;
            AgentNetworkSocketObservation observation;
            observation.connectionID = key + ":" + std::to_string(socket.fileDescriptor) + ":" +
                                       std::to_string(socket.socketGeneration) + ":" + *address + ":" +
                                       std::to_string(socket.remotePort) + (tcp ? ":tcp" : ":udp");
            observation.observedAt = at;
            observation.pid = sample.pid;
            observation.processStartTime = sample.startTime;
            observation.executable = cleaned(sample.executable, 1024);
            observation.depth = depth == depths.end() ? 0 : std::max<std::int64_t>(depth->second, 0);
            observation.remoteAddress = cleaned(*address, 256).value_or("unknown");
            observation.remotePort = socket.remotePort;
            observation.networkProtocol = tcp ? AgentNetworkProtocol::tcp : AgentNetworkProtocol::udp;
            result.observations.push_back(AgentNetworkSocketObservation::make(std::move(observation)));
        }
        budget -= static_cast<std::int64_t>(batch->sockets.size());
    }
    std::sort(result.failedProcessIdentityKeys.begin(), result.failedProcessIdentityKeys.end());
    result.coverage = partial ? AgentNetworkCaptureCoverage::partial : AgentNetworkCaptureCoverage::observed;
    return result;
}

} // namespace quorvel
