/*
 * Looks at the processes below a root process and folds what it sees into a run. A look first
 * gathers a topology of pid, parent and start time, then reads executables and arguments for just
 * the root's tree. `sample` takes the topology from the whole process table, while
 * InjectedProcessTreeChildrenSampler walks down the children lists and carries its last topology
 * and known arguments to the next look under a mutex. `apply` matches samples to nodes by identity
 * key and returns a changed copy of the run, with the nodes that are new or have started a
 * program.
 */
#include "KeysteadBridge/Activity/InjectedProcessTreeSampler.hpp"

#include "KeysteadBridge/Activity/AgentCommandProcessMonitor.hpp"
#include "Platform/ProcessInfo/ProcNet.hpp"
#include "Platform/ProcessInfo/ProcessInfo.hpp"

#include <deque>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace {

std::string lastComponent(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

// The name comes from the first argument, so it is what the process was started as; without
// arguments it is "unknown".
InjectedProcessDetail systemDetail(std::int32_t pid) {
    InjectedProcessDetail detail;
    detail.arguments = InjectedProcessTreeSampler::processArguments(pid);
    detail.executable = detail.arguments.empty() ? "unknown" : lastComponent(detail.arguments.front());
    return detail;
}

// Gives nothing for a process that ended since it was listed or is a zombie. Otherwise the start
// is boot time plus ticks in whole seconds: boot at 1700000000 and 12345 ticks at 100 a second
// give 1700000123.
std::optional<InjectedProcessTopologySample> topologyOf(const platform::ProcessInfo& table,
                                                        std::int32_t pid) {
    const auto stat = table.stat(pid);
    const auto boot = table.bootTime();
    if (!stat || !boot || stat->hasExited()) {
        return std::nullopt;
    }
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t perSecond = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 100;
    return InjectedProcessTopologySample{pid, stat->parent, *boot + stat->startTicks / perSecond};
}

} // namespace

// The qualified call reaches the function of the enclosing namespace; without `quorvel::` this one
// would call itself.
std::vector<std::int32_t> InjectedProcessTreeSampler::listAllProcessIdentifiers() {
    // Process 1 is nobody's injected command.
    return quorvel::listAllProcessIdentifiers();
}

std::vector<InjectedProcessTopologySample> InjectedProcessTreeSampler::topologySamples() {
    const platform::ProcessInfo table;
    std::vector<InjectedProcessTopologySample> topology;
    for (const std::int32_t pid : listAllProcessIdentifiers()) {
        if (auto sample = topologyOf(table, pid)) {
            topology.push_back(*sample);
        }
    }
    return topology;
}

std::vector<std::string> InjectedProcessTreeSampler::processArguments(std::int32_t pid) {
    // Never the environment: it holds the injected values.
    return platform::procnet::boundedArguments("/proc", pid, maximumArgumentBytes);
}

std::vector<InjectedProcessTreeSampleWithDepth>
InjectedProcessTreeSampler::descendants(std::int32_t rootPID,
                                        const std::vector<InjectedProcessTreeSample>& samples) {
    std::vector<InjectedProcessTreeSampleWithDepth> result;
    const auto root =
        std::find_if(samples.begin(), samples.end(),
                     [&](const InjectedProcessTreeSample& sample) { return sample.pid == rootPID; });
    if (root == samples.end()) {
        return result;
    }
    // Grouping children by parent once spares the walk a search of all samples per process. The
    // pointers lead into `samples`, which must stay unchanged meanwhile. The root is left out so
    // that it cannot appear below itself.
    std::unordered_map<std::int32_t, std::vector<const InjectedProcessTreeSample*>> children;
    for (const InjectedProcessTreeSample& sample : samples) {
        if (sample.pid != rootPID) {
            children[sample.ppid].push_back(&sample);
        }
    }
    result.emplace_back(*root, 0);
    std::deque<std::pair<std::int32_t, std::int64_t>> queue{{rootPID, 0}};
    std::unordered_set<std::string> seen{root->identityKey()};
    while (!queue.empty()) {
        const auto [pid, depth] = queue.front();
        queue.pop_front();
        const auto found = children.find(pid);
        if (found == children.end()) {
            continue;
        }
        for (const InjectedProcessTreeSample* child : found->second) {
            // Drops a process listed twice and ends the walk if parents form a loop.
            if (!seen.insert(child->identityKey()).second) {
                continue;
            }
            result.emplace_back(*child, depth + 1);
            queue.emplace_back(child->pid, depth + 1);
        }
    }
    return result;
}

// The tree is cut out before `details` is asked, so arguments are not read for the whole table.
// Where `details` gives nothing, "unknown" and no arguments remain. Depths are dropped;
// `descendants` over the result yields them again.
std::vector<InjectedProcessTreeSample>
InjectedProcessTreeSampler::samples(std::int32_t rootPID,
                                    const std::vector<InjectedProcessTopologySample>& topology,
                                    const DetailProvider& details) {
    std::vector<InjectedProcessTreeSample> plain;
    plain.reserve(topology.size());
    for (const InjectedProcessTopologySample& entry : topology) {
        plain.push_back({entry.pid, entry.ppid, entry.startTime, "unknown", {}});
    }
    std::vector<InjectedProcessTreeSample> result;
    for (auto& [sample, depth] : descendants(rootPID, plain)) {
        if (const std::optional<InjectedProcessDetail> detail = details(sample.pid)) {
            sample.executable = detail->executable;
            sample.arguments = detail->arguments;
        }
        result.push_back(std::move(sample));
    }
    return result;
}

std::vector<InjectedProcessTreeSample>
InjectedProcessTreeSampler::samples(std::int32_t rootPID,
                                    const std::vector<InjectedProcessTopologySample>& topology) {
    return samples(rootPID, topology, [](std::int32_t pid) -> std::optional<InjectedProcessDetail> {
        return systemDetail(pid);
    });
}

std::vector<InjectedProcessTreeSample> InjectedProcessTreeSampler::sample(std::int32_t rootPID) {
    return samples(rootPID, topologySamples());
}

std::vector<InjectedProcessTreeSample> InjectedProcessTreeChildrenSampler::operator()(std::int32_t rootPID) {
    const std::lock_guard guard(mutex_);
    const platform::ProcessInfo table;
    std::vector<InjectedProcessTopologySample> topology;
    std::set<std::int32_t> found;
    if (const auto root = topologyOf(table, rootPID)) {
        topology.push_back(*root);
        found.insert(rootPID);
        // `topology` is its own queue: children are appended while the index moves on, until no
        // process adds one. An index is used because appending may move the elements and would
        // invalidate an iterator.
        for (std::size_t next = 0; next < topology.size(); ++next) {
            for (const std::int32_t child : platform::procnet::childProcesses("/proc", topology[next].pid)) {
                if (found.contains(child)) {
                    continue;
                }
                // Between the list and this reading the child may have ended and its pid gone to
                // another process, so it counts only if it still names the process being walked as
                // its parent.
                if (const auto sample = topologyOf(table, child);
                    sample && sample->ppid == topology[next].pid) {
                    found.insert(child);
                    topology.push_back(*sample);
                }
            }
        }
        // One more pass over what the lists may have missed; whatever hangs
        // below such a process is found at the next look.
        for (const InjectedProcessTopologySample& before : last_) {
            // Parents stand before their children in `last_`, so a process put back lets its
            // remembered child through too: with 10, 11 and 12 in a chain and 11 missed, 11 goes
            // in first and then 12.
            if (found.contains(before.pid) || !found.contains(before.ppid)) {
                continue;
            }
            // The fresh reading must equal the old one, which tells a reused pid by its start time
            // and a process handed to a new parent by its ppid.
            if (const auto again = topologyOf(table, before.pid); again && *again == before) {
                found.insert(before.pid);
                topology.push_back(*again);
            }
        }
    }
    last_ = topology;
    std::vector<InjectedProcessTreeSample> result = InjectedProcessTreeSampler::samples(
        rootPID, topology, [&](std::int32_t pid) -> std::optional<InjectedProcessDetail> {
            const auto entry = std::find_if(topology.begin(), topology.end(),
                                            [&](const auto& sample) { return sample.pid == pid; });
            // The start time is part of the key, so a new process under an old pid does not
            // inherit the earlier one's arguments.
            const std::string key = processIdentityKey(pid, entry == topology.end() ? 0 : entry->startTime);
            if (const auto kept = details_.find(key); kept != details_.end()) {
                return kept->second;
            }
            return systemDetail(pid);
        });
    // A fork that has not run its program yet shows its parent's arguments;
    // those are not kept, so the look after its exec() reads its own.
    std::map<std::string, InjectedProcessDetail> kept;
    std::unordered_map<std::int32_t, const InjectedProcessTreeSample*> byPID;
    for (const InjectedProcessTreeSample& sample : result) {
        byPID.emplace(sample.pid, &sample);
    }
    for (const InjectedProcessTreeSample& sample : result) {
        const auto parent = byPID.find(sample.ppid);
        // A child that truly runs the same command line as its parent is not kept either, and is
        // read again at the next look. A process whose parent is outside the result is kept at
        // once.
        if (parent != byPID.end() && parent->second->arguments == sample.arguments) {
            continue;
        }
        kept.emplace(sample.identityKey(), InjectedProcessDetail{sample.executable, sample.arguments});
    }
    // Replaced, not added to, so ended processes drop out and the map stays as small as the tree.
    details_ = std::move(kept);
    return result;
}

InjectedProcessTreeApplyResult
InjectedProcessTreeMerger::apply(const InjectedProcessTreeRun& run,
                                 const std::vector<InjectedProcessTreeSampleWithDepth>& samples,
                                 platform::Date at) {
    std::vector<InjectedProcessTreeNode> nodes = run.nodes;
    // These positions stay right because nodes are only replaced in place or appended until the
    // sort, which must therefore come last.
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t position = 0; position < nodes.size(); ++position) {
        index.emplace(nodes[position].identityKey(), position);
    }
    std::unordered_set<std::string> present;
    bool rootSampled = false;
    for (const auto& [sample, depth] : samples) {
        present.insert(sample.identityKey());
        rootSampled = rootSampled || sample.pid == run.rootPID;
    }
    const auto isRoot = [&](const InjectedProcessTreeNode& node) {
        return node.pid == run.rootPID && node.depth == 0;
    };
    // A node of the sample, alive and seen now.
    const auto nodeOf = [&](const InjectedProcessTreeSample& sample, std::int64_t depth,
                            const platform::Uuid& id, platform::Date firstSeenAt) {
        return InjectedProcessTreeNode::make({.id = id,
                                              .runID = run.id,
                                              .pid = sample.pid,
                                              .ppid = sample.ppid,
                                              .startTime = sample.startTime,
                                              .executable = sample.executable,
                                              .arguments = sample.arguments,
                                              .depth = depth,
                                              .firstSeenAt = firstSeenAt,
                                              .lastSeenAt = at,
                                              .exitStatus = std::nullopt});
    };
    InjectedProcessTreeApplyResult result;
    for (const auto& [sample, depth] : samples) {
        const std::string key = sample.identityKey();
        std::optional<std::size_t> match;
        if (const auto found = index.find(key); found != index.end()) {
            match = found->second;
        } else if (sample.pid == run.rootPID && depth == 0) {
            // A root recorded as "500:0" has no equal key once its sample says "500:1700000123",
            // so at depth 0 the pid alone is enough.
            for (std::size_t position = 0; position < nodes.size(); ++position) {
                if (isRoot(nodes[position])) {
                    match = position;
                    break;
                }
            }
        }
        if (match && nodes[*match].identityKey() == key) {
            InjectedProcessTreeNode& node = nodes[*match];
            node.lastSeenAt = at;
            // If an earlier look missed the process, the 0 given then is taken back.
            node.exitStatus.reset();
            if (isUnstartedFork(node, nodes)) {
                // Cleaned through `make` before comparing, because the node holds cleaned text;
                // raw arguments could differ from it at each look and be reported as a start again
                // and again.
                InjectedProcessTreeNode ran = node;
                ran.executable = sample.executable;
                ran.arguments = sample.arguments;
                ran = InjectedProcessTreeNode::make(std::move(ran));
                if (ran.arguments != node.arguments || ran.executable != node.executable) {
                    node.executable = ran.executable;
                    node.arguments = ran.arguments;
                    result.startedProgramNodes.push_back(node);
                }
            }
            continue;
        }
        if (match) {
            InjectedProcessTreeNode& node = nodes[*match];
            // Only the root gets here. The old key is erased before the node is overwritten, as it
            // is computed from the node. The id and first-seen time stay, and the node is not
            // reported as new.
            index.erase(node.identityKey());
            node = nodeOf(sample, depth, node.id, node.firstSeenAt);
            index[key] = *match;
            continue;
        }
        // Skips rather than stops: once 4096 nodes are reached, later samples may still match
        // existing nodes, whose `lastSeenAt` must move on.
        if (nodes.size() >= InjectedProcessTreeRun::maximumNodes) {
            continue;
        }
        nodes.push_back(nodeOf(sample, depth, platform::Uuid::random(), at));
        index[key] = nodes.size() - 1;
        result.newlySeenNodes.push_back(nodes.back());
    }
    for (InjectedProcessTreeNode& node : nodes) {
        if (present.contains(node.identityKey())) {
            continue;
        }
        // A root still without its start time may match no key although its pid was sampled; it is
        // not counted as gone.
        if (isRoot(node) && node.startTime == 0 && rootSampled) {
            continue;
        }
        // A node that already has a status keeps it along with its `lastSeenAt`. The 0 says that
        // the process is gone, not how it ended; an empty sample gives it to all nodes still open.
        if (!node.exitStatus) {
            node.exitStatus = 0;
            node.lastSeenAt = at;
        }
    }
    sortInNodeOrder(nodes);
    result.run = run;
    result.run.nodes = std::move(nodes);
    return result;
}

} // namespace quorvel
