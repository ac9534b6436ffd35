/*
 * Turns a sample of processes into observations of their connected TCP and UDP sockets, with a
 * verdict on how complete the picture is. inspect takes the processes in sample order and asks a
 * lister for the sockets of one process at a time. The system listers take descriptors and inodes
 * from /proc and have a SocketResolver match the inodes to table entries. The resolver lives as
 * long as its lister, so what one process's lookup read also serves the next. One socket budget is
 * shared by the whole inspection, so earlier samples are served first, and processDepths says how
 * far a process stands below the first one.
 */
#include "KeysteadBridge/Activity/AgentNetworkSocketInspector.hpp"

#include "KeysteadBridge/Activity/AgentCommandRedactor.hpp"
#include "Platform/ProcessInfo/ProcNet.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace procnet = platform::procnet;
using namespace std::chrono_literals;

namespace {

// Finds the table entries of sockets by their inodes, namespace by
// namespace. A table lists every socket of its namespace, thousands on a
// busy machine, so a table is read only for inodes not known yet, one table
// after another until all are found, and every entry read is kept. For one
// inspection the four tables are read at most once per namespace. Kept
// across inspections (`remember`), what a socket was found to be stays known
// while it lives, as a connected TCP socket's remote end never changes; one
// without a remote end, which a later connect() may give one, is looked up
// again after a second; and the tables are read at most four times a second,
// so sockets of other families (which no table lists) cost no read each.
class SocketResolver {
public:
    explicit SocketResolver(bool remember) : remember_(remember) {}

    // The answer has one element per inode, in the order asked, because the lister pairs it by
    // index with the descriptors. An empty element means that no entry is known for that inode at
    // this moment.
    std::vector<std::optional<procnet::SocketEntry>> resolve(std::int32_t pid,
                                                             const std::vector<std::uint64_t>& inodes) {
        const auto now = std::chrono::steady_clock::now();
        // 0 stands for a namespace that could not be told; table() does not take it for this
        // process's own.
        const std::uint64_t id = procnet::networkNamespace("/proc", pid).value_or(0);
        Space& space = spaces_[id];
        // Pruning starts only above the threshold and drops what nobody asked for in the last 10
        // seconds. Entries read along with a table count as wanted at the time of that read, so
        // the map can stay above the threshold for a while.
        if (space.known.size() > maximumKnown) {
            std::erase_if(space.known,
                          [&](const auto& entry) { return now - entry.second.lastWanted > 10s; });
        }
        std::unordered_set<std::uint64_t> wanted;
        for (const std::uint64_t inode : inodes) {
            const auto found = space.known.find(inode);
            if (found == space.known.end()) {
                wanted.insert(inode);
                continue;
            }
            found->second.lastWanted = now;
            const auto& entry = found->second.entry;
            // Until the second has passed, the stored entry is still the answer. An inode stored
            // without an entry does not come here, so it is not looked up again.
            if (remember_ && entry && entry->remotePort == 0 && !entry->isListening() &&
                now - found->second.resolvedAt > 1s) {
                wanted.insert(inode);
            }
        }
        // Without memory, a complete round over the tables bars further reads in this namespace.
        // With memory, time decides: an unknown inode asked for 100 ms after the last read gets an
        // empty answer, and a call 250 ms or more after that read may look for it.
        const bool mayRead = remember_ ? now - space.lastRead >= 250ms : !space.readAll;
        if (!wanted.empty() && mayRead) {
            space.lastRead = now;
            space.readAll = true;
            for (const procnet::Transport transport : {procnet::Transport::tcp, procnet::Transport::udp}) {
                for (const bool ipv6 : {false, true}) {
                    if (wanted.empty()) {
                        // Stopping early leaves later tables unread, so a later call must still be
                        // allowed to read for inodes that are unknown then. The break leaves the
                        // address family loop alone; the udp round then stops at this same check.
                        space.readAll = false;
                        break;
                    }
                    for (const procnet::SocketEntry& entry : table(id, pid, transport, ipv6)) {
                        wanted.erase(entry.inode);
                        // Entries nobody asked for are stored too, which lets the next process of
                        // this namespace be answered without a read. A newer entry replaces the
                        // older one, and with it a remote end that connect() has set since.
                        space.known[entry.inode] = {entry, now, now};
                    }
                }
            }
            // Another family (a Unix socket) is in no table.
            for (const std::uint64_t inode : wanted) {
                // Storing the empty answer keeps these inodes from being wanted again. An inode
                // that was looked up again but has left the tables loses its old entry here.
                space.known[inode] = {std::nullopt, now, now};
            }
        }
        std::vector<std::optional<procnet::SocketEntry>> entries;
        entries.reserve(inodes.size());
        for (const std::uint64_t inode : inodes) {
            const auto found = space.known.find(inode);
            // An inode still missing from the map was wanted while no read was allowed. It is
            // answered as empty but not stored so, and stays open for a later call.
            entries.push_back(found == space.known.end() ? std::nullopt : found->second.entry);
        }
        return entries;
    }

private:
    // This process's own namespace answers through the socket diagnostics,
    // another through its tables in /proc.
    std::vector<procnet::SocketEntry> table(std::uint64_t space, std::int32_t pid,
                                            procnet::Transport transport, bool ipv6) {
        // Both identifiers are 0 when neither namespace could be told, and two unknowns must not
        // pass for the same namespace. When the diagnostics give no answer, the /proc table is
        // read instead.
        if (space != 0 && space == ownSpace_) {
            if (auto entries = procnet::readSocketDiagnostics(transport, ipv6)) {
                return std::move(*entries);
            }
        }
        return procnet::readSocketTable("/proc", pid, transport, ipv6);
    }

    // The size above which resolve() starts to prune, not a hard cap.
    static constexpr std::size_t maximumKnown = 16384;
    // What a lookup found for one inode. An empty entry means looked for and not found, while an
    // inode absent from the map has not been looked for or was pruned.
    struct Known {
        std::optional<procnet::SocketEntry> entry;
        std::chrono::steady_clock::time_point resolvedAt;
        std::chrono::steady_clock::time_point lastWanted;
    };
    struct Space {
        std::unordered_map<std::uint64_t, Known> known;
        std::chrono::steady_clock::time_point lastRead{};
        // True once a round went through the tables without stopping early; it decides about
        // reading only when nothing is remembered.
        bool readAll = false;
    };
    bool remember_;
    std::uint64_t ownSpace_ = procnet::ownNetworkNamespace().value_or(0);
    std::unordered_map<std::uint64_t, Space> spaces_;
};

// Makes text fit for an observation: control characters go, then outer blanks, and the rest is
// bounded by the limit. Text with nothing left gives no value rather than an empty string.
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

namespace {

// Copies of the returned function share one resolver through the pointer, and so its memory. The
// resolver changes its maps without a lock, so calls through these copies must not overlap.
AgentNetworkSocketInspector::SocketLister listerWith(std::shared_ptr<SocketResolver> resolver) {
    return [resolver](std::int32_t pid, std::int64_t limit,
                      std::error_code& error) -> std::optional<AgentNetworkSocketBatch> {
        const std::optional<procnet::DescriptorListing> listing = procnet::listDescriptors(
            "/proc", pid, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)), error);
        if (!listing) {
            return std::nullopt;
        }
        AgentNetworkSocketBatch batch;
        // A listing that counts more than the limit marks the batch as cut, for instance a count
        // of 5000 under a limit of 4096.
        batch.wasTruncated = static_cast<std::int64_t>(listing->count) > limit;
        std::vector<std::uint64_t> inodes;
        for (const auto& [fd, inode] : listing->sockets) {
            inodes.push_back(inode);
        }
        const std::vector<std::optional<procnet::SocketEntry>> entries = resolver->resolve(pid, inodes);
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const std::optional<procnet::SocketEntry>& entry = entries[index];
            // A socket without a table entry, such as a Unix socket, is left out without marking
            // the batch as truncated.
            if (!entry) {
                continue;
            }
            AgentNetworkSocketMetadata socket;
            socket.fileDescriptor = listing->sockets[index].first;
            socket.socketGeneration = entry->inode;
            socket.transport = entry->transport == procnet::Transport::tcp ? AgentNetworkSocketTransport::tcp
                                                                           : AgentNetworkSocketTransport::udp;
            // The entry holds both families in one array, with an IPv4 address in the first four
            // bytes. The copied length matters, as addressText accepts exactly 4 or 16 bytes.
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

} // namespace

// Each call makes a fresh resolver, so nothing is carried over unless the caller keeps the
// returned lister.
AgentNetworkSocketInspector::SocketLister AgentNetworkSocketInspector::systemLister() {
    return listerWith(std::make_shared<SocketResolver>(false));
}

// The memory belongs to the returned lister: a watcher has to keep it and pass it to each
// inspection, as a second call starts with an empty one.
AgentNetworkSocketInspector::SocketLister AgentNetworkSocketInspector::rememberingSystemLister() {
    return listerWith(std::make_shared<SocketResolver>(true));
}

// Gives no text for an unsupported family or a byte count that does not fit the family; inspect
// then skips the socket.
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

// Climbs from a sample to an ancestor of known depth, then numbers the chain on the way down, so
// later climbs can stop early. With A first, B its child and C the child of B, starting at C gives
// the chain C, B, stops at A with 0, and stores B as 1 and C as 2.
std::map<std::string, std::int64_t>
AgentNetworkSocketInspector::processDepths(const std::vector<InjectedProcessTreeSample>& samples) {
    std::map<std::string, std::int64_t> depths;
    if (samples.empty()) {
        return depths;
    }
    std::unordered_map<std::int32_t, const InjectedProcessTreeSample*> byPID;
    for (const InjectedProcessTreeSample& sample : samples) {
        // Parents are found by pid; if a pid occurs twice, the first sample with it is kept.
        byPID.emplace(sample.pid, &sample);
    }
    // The first sample is the root by definition, even when its own parent is among the samples.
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
            // Parent links that form a loop would otherwise keep the climb going forever.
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
                // For R without a sampled parent and its child S, the chain is S, R; R is taken
                // off and S gets 1. inspect reads the missing key of R as 0.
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

// Limits and failures do not stop the result from being returned; they lower its coverage to
// partial. Observations keep the order of the samples.
AgentNetworkInspectionResult
AgentNetworkSocketInspector::inspect(const std::vector<InjectedProcessTreeSample>& samples, platform::Date at,
                                     std::int64_t processLimit, std::int64_t socketBudget,
                                     const SocketLister& lister) {
    AgentNetworkInspectionResult result;
    bool partial = false;
    // A negative limit counts as 0. With 300 samples and a limit of 256, the first 256 are
    // inspected and the result is partial.
    const std::size_t taken =
        std::min(samples.size(), static_cast<std::size_t>(std::max<std::int64_t>(processLimit, 0)));
    partial = samples.size() > taken;
    const std::vector<InjectedProcessTreeSample> inspected(
        samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(taken));
    std::int64_t budget = std::max<std::int64_t>(socketBudget, 0);
    // Depths come from the inspected samples alone, so a process whose parent fell beyond the
    // limit counts as having none.
    const std::map<std::string, std::int64_t> depths = processDepths(inspected);
    for (const InjectedProcessTreeSample& sample : inspected) {
        // Partial here means that a process was left unlooked at; a budget used up exactly by the
        // last process does not lead here.
        if (budget <= 0) {
            partial = true;
            break;
        }
        std::error_code error;
        std::optional<AgentNetworkSocketBatch> batch = lister(sample.pid, budget, error);
        // A process that cannot be looked into costs no budget, and the ones after it are still
        // tried.
        if (!batch) {
            result.failedProcessIdentityKeys.push_back(sample.identityKey());
            partial = true;
            continue;
        }
        // A lister passed in by the caller may return more than it was asked for; the cut keeps
        // the budget from going below 0.
        if (static_cast<std::int64_t>(batch->sockets.size()) > budget) {
            batch->sockets.resize(static_cast<std::size_t>(budget));
            partial = true;
        }
        partial = partial || batch->wasTruncated;
        const std::string key = sample.identityKey();
        const auto depth = depths.find(key);
        for (const AgentNetworkSocketMetadata& socket : batch->sockets) {
            const std::optional<std::string> address = addressText(socket.remoteAddress);
            // Sockets without a remote end are no connections, and leaving them out does not make
            // the result partial.
            if (socket.isListening || socket.remotePort == 0 || !address ||
                socket.transport == AgentNetworkSocketTransport::unsupported) {
                continue;
            }
            const bool tcp = socket.transport == AgentNetworkSocketTransport::tcp;
            AgentNetworkSocketObservation observation;
            // The inode keeps two connections apart when a descriptor number is reused, and the
            // process's identity key keeps equal numbers of different processes apart.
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
        // Listening and unconnected sockets are charged too: from a budget of 4096, a process with
        // 100 sockets, 60 of them listening, leaves 3996.
        budget -= static_cast<std::int64_t>(batch->sockets.size());
    }
    std::sort(result.failedProcessIdentityKeys.begin(), result.failedProcessIdentityKeys.end());
    result.coverage = partial ? AgentNetworkCaptureCoverage::partial : AgentNetworkCaptureCoverage::observed;
    return result;
}

} // namespace quorvel
